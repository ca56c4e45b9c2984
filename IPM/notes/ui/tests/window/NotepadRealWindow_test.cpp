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

#include "IPM/notes/ControlNotepad.h"
#include "IPM/notes/ui/FormNotepad.h"
#include "IPM/notes/ui/NoteForms.h"
#include "IPM/notes/ui/NoteShortcut.h"
#include "catalogue/BaseCatalog.h"
#include "client/tests/gui/HubTestEnv.h"
#include "session/Account.h"
#include "platform/core/cp1251.h"
#include "platform/os/instance.h"

namespace fs = std::filesystem;

namespace {

constexpr int kOwnId = 1001;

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
    ASSERT_TRUE(uitest::WaitFor([&] { return notes->Database() != nullptr; }, 10000)) << "the user's history database";
    TOneNote* note = notes->CreateNote(2, 0, nullptr, nullptr);
    ASSERT_NE(note, nullptr);
    ASSERT_TRUE(notes->SaveNote(note, note->Id, true, "{\\rtf1 x}", W("Ярлык на рабочем столе"), kNoteRtf));
    // The editor CreateNote opened goes; the notes window is in front.
    if (TForm* editor = FindNoteEditor(note->Id))
        editor->Close();
    uitest::ProcessEvents(50);
    ASSERT_EQ(FindNoteEditor(note->Id), nullptr);
    ShowNotepad();
    ASSERT_TRUE(uitest::WaitFor([] { return NotepadForm() && NotepadForm()->Widget()->isActiveWindow(); }, 10000));

    // This process is the running copy: it takes hand-overs as the entry does.
    const std::string dir = os_instance_dir();
    ASSERT_EQ(dir, runtime + "/kyvcenter/");
    TSingleInstance instance(dir);
    ASSERT_EQ(instance.Acquire(), TInstanceState::kFirst);
    std::string error;
    ASSERT_TRUE(instance.Listen(
            [hub](uint32_t msg, const std::string& payload) {
                int32_t answer = 0;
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
    ASSERT_TRUE(QProcess::startDetached("gio", {"launch", QString::fromStdString(entry)}));
    ASSERT_TRUE(uitest::WaitFor([&] { return FindNoteEditor(note->Id) != nullptr; }, 60000))
            << "the second start's command line opened the note";
    TForm* editor = FindNoteEditor(note->Id);
    EXPECT_TRUE(uitest::WaitFor([&] { return editor->Widget()->isActiveWindow(); }, 20000))
            << "the editor came to the front";
    EXPECT_FALSE(NotepadForm()->Widget()->isActiveWindow());
    EXPECT_EQ(editor->Caption(), W("Ярлык на рабочем столе"));
    uitest::SaveScreenshot(uitest::Render(editor), "notes_real_window_shortcut_editor");

    instance.Stop();
    FreeNotepad();
    editor->Close();
    uitest::ProcessEvents(50);
    FreeTestHub(hub);
}
