// A note's desktop shortcut run while the client runs, in a real X window
// system with a window manager: the desktop's launcher (gio) starts the
// real program, which hands its command line to this running client
// through the single-instance socket, and the note's editor comes to the
// front over the notes window. Runs only under openbox_run.sh.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QMetaObject>
#include <QProcess>
#include <QWidget>
#include <filesystem>
#include <fstream>

#include "IPM/messages/tests/history_db.h"
#include "IPM/notes/ControlNotepad.h"
#include "IPM/notes/ui/NoteListView.h"
#include "controls/WTTabControl.h"
#include "IPM/notes/ui/FormNotepad.h"
#include "IPM/notes/ui/NoteForms.h"
#include "IPM/notes/ui/NoteShortcut.h"
#include "catalogue/BaseCatalog.h"
#include "client/tests/gui/HubTestEnv.h"
#include "session/Account.h"
#include "session/OnlineObjects.h"
#include "platform/core/cp1251.h"
#include "platform/os/instance.h"

namespace fs = std::filesystem;

namespace {

// The user of this run: the offline client files, the profile folder and the active trader must
// all carry the same id.
constexpr int kOwnId = 1001;

// Runs xdotool with the arguments; true when it succeeded.
bool XDo(const QStringList& args)
{
    // Blocks this thread for up to 20 seconds without running the application's event loop, so
    // callers pump events afterwards to let the window see the input. A program that cannot be
    // started also answers false.
    QProcess p;
    p.start("xdotool", args);
    return p.waitForFinished(20000) && p.exitCode() == 0;
}

QString Num(int v) { return QString::number(v); }

}  // namespace

TEST(NotepadRealWindow, ShortcutBringsTheNoteEditorForward)
{
    if (!std::getenv("KYV_OPENBOX"))
        GTEST_SKIP() << "needs a real X display with openbox (openbox_run.sh)";
    uitest::App();
    Application->ResetTerminated();
    TClientFolders folders("kyv_note_real");
    // The single-instance folder of this run, private to it.
    const std::string runtime = folders.Root + "/run";
    fs::create_directories(runtime);
    chmod(runtime.c_str(), 0700);
    // Processes started later inherit the environment, so the launched program looks for the
    // running copy in this same folder. It has to be set before os_instance_dir is asked below.
    TEnvVar xdgRuntime("XDG_RUNTIME_DIR", runtime);
    SetCommandLineParams({"kyvcenter"});
    const std::string data = GetDataFolder();
    WriteOfflineClientFiles(cp1251_to_utf8(data), kOwnId, "G", {});
    std::ofstream(cp1251_to_utf8(data) + std::to_string(kOwnId) + "/profile.ini") << "[Options]\r\nOnlineAtStart=0\r\n";

    TRecordingTrayBackend tray;
    TSilentHubPrompt prompt;
    TKYVForm* hub = MakeTestHub(&tray, &prompt);
    ASSERT_TRUE(hub->SetupFinished());
    hub->FRegContainer->SetActiveTrader(new TTrader(kOwnId, "0123456789abcdef", "", "anna"), true);
    TControlNotepad* notes = NotepadController();
    ASSERT_NE(notes, nullptr);
    // The database is not there as soon as the trader is set, and the notes below are created and
    // saved only once it is.
    ASSERT_TRUE(uitest::WaitFor([&] { return notes->Database() != nullptr; }, 10000)) << "the user's history database";
    TOneNote* note = notes->CreateNote(2, 0, nullptr, nullptr);
    ASSERT_NE(note, nullptr);
    ASSERT_TRUE(notes->SaveNote(note, note->Id, true, "{\\rtf1 x}", W("Ярлык на рабочем столе"), kNoteRtf));
    // The editor CreateNote opened goes; the notes window is in front.
    if (TForm* editor = FindNoteEditor(note->Id))
        editor->Close();
    uitest::ProcessEvents(50);
    // A precondition for the wait after the launch: an editor still open here would satisfy it at
    // once, without any hand-over.
    ASSERT_EQ(FindNoteEditor(note->Id), nullptr);
    ShowNotepad();
    // Fixes the starting state: the later check that the notes window is no longer active means
    // something only if it was active before.
    ASSERT_TRUE(uitest::WaitFor([] { return NotepadForm() && NotepadForm()->Widget()->isActiveWindow(); }, 10000));

    // This process is the running copy: it takes hand-overs as the entry does.
    const std::string dir = os_instance_dir();
    ASSERT_EQ(dir, runtime + "/kyvcenter/");
    TSingleInstance instance(dir);
    // Being first matters: the program started later must find this process as the running copy
    // and hand over to it instead of becoming the client itself.
    ASSERT_EQ(instance.Acquire(), TInstanceState::kFirst);
    std::string error;
    ASSERT_TRUE(instance.Listen(
            [hub](uint32_t msg, const std::string& payload) {
                int32_t answer = 0;
                // Runs the handler on the GUI thread and waits for it, so the local answer is
                // still alive and already filled when it is returned. This works only when the
                // callback comes from another thread; on the GUI thread itself the blocking call
                // would deadlock.
                QMetaObject::invokeMethod(
                        QCoreApplication::instance(), [&] { answer = hub->HandleCopyMessage(msg, payload); },
                        Qt::BlockingQueuedConnection);
                return answer;
            },
            &error))
            << error;

    const std::string entry = folders.Root + "/note.desktop";
    ASSERT_TRUE(WriteNoteShortcut(entry, KYVCENTER_PATH, note->Id, note->ColourIndex(), note->Name,
                                  data + "notes", error))
            << error;
    // Started detached because the GUI thread must stay free: the hand-over is answered by a call
    // queued to it, which runs while WaitFor handles events.
    ASSERT_TRUE(QProcess::startDetached("gio", {"launch", QString::fromStdString(entry)}));
    ASSERT_TRUE(uitest::WaitFor([&] { return FindNoteEditor(note->Id) != nullptr; }, 60000))
            << "the second start's command line opened the note";
    TForm* editor = FindNoteEditor(note->Id);
    EXPECT_TRUE(uitest::WaitFor([&] { return editor->Widget()->isActiveWindow(); }, 20000))
            << "the editor came to the front";
    EXPECT_FALSE(NotepadForm()->Widget()->isActiveWindow());
    EXPECT_EQ(editor->Caption(), W("Ярлык на рабочем столе"));
    uitest::SaveScreenshot(uitest::Render(editor), "notes_real_window_shortcut_editor");

    // The listener's callback holds a plain pointer to the hub, so listening stops before the hub
    // is freed.
    instance.Stop();
    FreeNotepad();
    editor->Close();
    uitest::ProcessEvents(50);
    FreeTestHub(hub);
}

TEST(NotepadRealWindow, NoteDraggedOntoAnotherTabMovesThere)
{
    if (!std::getenv("KYV_OPENBOX"))
        GTEST_SKIP() << "needs a real X display with openbox (openbox_run.sh)";
    uitest::App();
    THistoryDb h;
    TOnlineObjContainer objects;
    objects.SetBridge(h.Open());
    // Declared after the database and the object container it points to, so it is destroyed before
    // them.
    TControlNotepad notes(&objects);
    InstallNoteFormHooks(&notes);
    // Keeps CreateNote from opening an editor that would take the focus from the notes window. It
    // is assigned after the hooks are installed, so it stands whatever they set.
    notes.OpenEditor = [](TOneNote*, bool) -> TForm* { return nullptr; };
    notes.SetDatabase(h.Db.get());
    TNoteDesktop* work = notes.Desktops().Add(5000, W("Работа"));
    notes.SaveDesktops(work);
    const TNotePoint at{40, 30};
    TOneNote* note = notes.CreateNote(1, 0, &at, &at);
    ASSERT_NE(note, nullptr);
    ASSERT_TRUE(notes.SaveNote(note, note->Id, true, "x", "drag me", kNotePlain));

    ShowNotepad();
    TFormNotepad* f = NotepadForm();
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(uitest::WaitFor([&] { return f->Widget()->isActiveWindow(); }, 10000));
    uitest::ProcessEvents(200);
    TExListItem* item = f->LVNotes->FindData(note);
    ASSERT_NE(item, nullptr);
    const TRect icon = f->LVNotes->IconRect(item);
    // The icon's rectangle is in view coordinates, so its centre goes through client to screen
    // coordinates, which xdotool takes. The tab's rectangle below needs only the second step.
    const TPoint from = f->LVNotes->ClientToScreen(f->LVNotes->ViewToClient({(icon.Left + icon.Right) / 2,
                                                                             (icon.Top + icon.Bottom) / 2}));
    const TRect tab = f->TabBar->TabRect(f->TabBar->Tabs(1));
    const TPoint to = f->TabBar->ClientToScreen({(tab.Left + tab.Right) / 2, (tab.Top + tab.Bottom) / 2});

    // Pressed on the icon, moved in steps as a hand does, let go on the tab.
    ASSERT_TRUE(XDo({"mousemove", "--sync", Num(from.X), Num(from.Y)}));
    uitest::ProcessEvents(100);
    ASSERT_TRUE(XDo({"mousedown", "1"}));
    uitest::ProcessEvents(100);
    for (int i = 1; i <= 10; ++i) {
        // Multiplying before dividing makes the last step land exactly on the target: from 100 to
        // 155, step 1 gives 105 and step 10 gives 155. Dividing first would stop at 150.
        ASSERT_TRUE(XDo({"mousemove", Num(from.X + (to.X - from.X) * i / 10), Num(from.Y + (to.Y - from.Y) * i / 10)}));
        uitest::ProcessEvents(50);
    }
    ASSERT_TRUE(XDo({"mouseup", "1"}));
    // The drop is handled only when the release event is processed, so the result is waited for.
    EXPECT_TRUE(uitest::WaitFor([&] { return note->Desktop == 5000; }, 10000)) << "dropped on the tab";
    // The list still shows the tab the note came from, so the note must be gone from it.
    EXPECT_EQ(f->LVNotes->FindData(note), nullptr);
    EXPECT_FALSE(note->LargePos.Set());
    uitest::ProcessEvents(50);
    ASSERT_NE(notes.LayoutObject(), nullptr);
    // The stored layout must agree with the note in memory: the new desktop, then -1 for all four
    // coordinates.
    EXPECT_EQ(notes.LayoutObject()->Tags().ReadValue(std::to_string(note->Id)),
              "5000:-1:-1:-1:-1");
    // The window works on the local controller, so it is freed while that and the database still
    // exist.
    FreeNotepad();
    uitest::ProcessEvents(50);
}
