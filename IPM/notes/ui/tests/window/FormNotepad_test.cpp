// The notes window against the real notes controller over a history
// database made from the client's script, on Qt's offscreen platform:
// tabs per desktop, the four view styles with their pictures and
// overlays, drops on another tab, the desktop commands and their rules,
// sorting in an icon view, creating by a double click.
#include "IPM/notes/ui/FormNotepad.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <functional>
#include <memory>

#include "IPM/messages/tests/history_db.h"
#include "IPM/notes/ui/FormSearchNotes.h"
#include "IPM/notes/ui/NoteForms.h"
#include "IPM/notes/ui/NoteListView.h"
#include "SDK/UnitIniFile.h"
#include "SDK/UnitPath.h"
#include "SDK/gui/Dialogs.h"
#include "SDK/gui/ImageRegistry.h"
#include "platform/ui/dialogs.h"
#include <filesystem>
#include "controls/ExPopupMenu.h"
#include "controls/SyncBlinker.h"
#include "controls/WTTabControl.h"
#include "platform/core/clock.h"
#include "platform/core/cp1251.h"
#include "platform/core/datetime.h"
#include "platform/msg/msg.h"
#include "platform/ui/tests/ui_harness.h"
#include "session/OnlineObjects.h"

namespace {

constexpr int64_t kLocalNow = 1766145600;  // 2025-12-19 12:00:00 on the local clock
// Fixed by hand, so that the layout texts compared below can be written out.
constexpr int kWorkDesk = 5000;

// Answers the next dialog the window opens (a message or an input box:
// a form other than the notes window with a "Message" or "Edit" control)
// while it lives: notes its caption and text, saves its picture when a
// name is given, then acts on it.
class TDialogAnswer {
public:
    // A modal dialog does not return to the test until it is answered, so the object must exist
    // before the command that opens the dialog. The timer fires inside the dialog's own event loop
    // and looks every 20 ms. It is a member, so the captured this cannot outlive it.
    TDialogAnswer(std::string shot, std::function<void(TForm*)> act) : FShot(std::move(shot)), FAct(std::move(act))
    {
        QObject::connect(&FTimer, &QTimer::timeout, [this] { Look(); });
        FTimer.start(20);
    }
    bool Seen = false;
    std::string Caption, Text;

private:
    // Finds the dialog by its label, "Message" in a message box or "Prompt" in an input box. The
    // notes window, hidden forms and forms without such a label are passed over.
    void Look()
    {
        for (int i = 0; i < Screen->FormCount() && !Seen; ++i) {
            auto* f = dynamic_cast<TForm*>(Screen->Forms(i));
            if (!f || f == NotepadForm() || !f->Visible())
                continue;
            auto* label = dynamic_cast<TLabel*>(f->FindComponent("Message"));
            if (!label)
                label = dynamic_cast<TLabel*>(f->FindComponent("Prompt"));
            if (!label)
                continue;
            // Set before the action and the picture, so a later tick cannot answer a second
            // dialog; one object serves one dialog.
            Seen = true;
            Caption = f->Caption();
            Text = label->Caption();
            // The picture comes before the action, which ends the dialog.
            if (!FShot.empty())
                uitest::SaveScreenshot(uitest::Render(f), FShot);
            FAct(f);
        }
    }
    std::string FShot;
    std::function<void(TForm*)> FAct;
    QTimer FTimer;
};

std::function<void(TForm*)> Press(TModalResult r)
{
    // Setting the modal result is what closes the dialog, just as its button would.
    return [r](TForm* f) { f->SetModalResult(r); };
}

std::function<void(TForm*)> Enter(std::string text)
{
    // The text is captured by value, since the action runs later, when the argument is gone.
    // Without an edit control the dialog is still accepted.
    return [text](TForm* f) {
        if (auto* edit = dynamic_cast<TEdit*>(f->FindComponent("Edit")))
            edit->SetText(text);
        f->SetModalResult(mrOk);
    };
}

// Each test gets its own history database, object container and controller, and opens the window
// when it has its notes ready. What is global, the clock and the dialog texts, is put back
// afterwards.
class NotepadWindowTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // The dialogs speak Russian as in the program.
        FSavedTexts = MsgDlgTexts();
        InstallRussianCaptions();
        SetClockForTests(nullptr, [] { return UnixToDateTime(kLocalNow); });
        Db = H.Open();
        Objects = std::make_unique<TOnlineObjContainer>();
        Objects->SetBridge(Db);
        C = std::make_unique<TControlNotepad>(Objects.get());
        InstallNoteFormHooks(C.get());
        C->Confirm = [](const std::string&) { return true; };
        C->ShowError = [](const std::string&) {};
        // Comes last, when the bridge, the window hooks and the answers to questions are already
        // in place.
        C->SetDatabase(Db);
    }
    // Takes things down from the user's side inwards: window, controller, container, database.
    // Each of them works with the next, so the order matters.
    void TearDown() override
    {
        FreeNotepad();
        // Lets the pending deletion of windows finish while the controller still exists.
        uitest::ProcessEvents();
        C.reset();
        Objects.reset();
        H.Close();
        SetClockForTests(nullptr, nullptr);
        MsgDlgTexts() = FSavedTexts;
        UiTest::TearDown();
    }
    TMsgDlgTexts FSavedTexts;

    // A saved note of a colour on a desktop, with positions when given.
    TOneNote* Note(const std::string& name, uint8_t colour, int desk, TNotePoint large = {}, TNotePoint small = {})
    {
        // CreateNote takes the small position first and the large one second, the reverse of this
        // helper. A position that is not set is passed as null, so the window chooses the place.
        TOneNote* n = C->CreateNote(colour, desk, small.Set() ? &small : nullptr, large.Set() ? &large : nullptr);
        EXPECT_NE(n, nullptr);
        // The note's id is passed as its modification time, which gives every note a different
        // one.
        EXPECT_TRUE(C->SaveNote(n, n->Id, true, "{\\rtf1 " + name + "}", name, kNoteRtf));
        return n;
    }
    // Adds the second desktop and saves the list, so that the desktops object holds it too. The
    // pointer belongs to the controller's list.
    TNoteDesktop* WorkDesk()
    {
        TNoteDesktop* d = C->Desktops().Add(kWorkDesk, W("Работа"));
        C->SaveDesktops(d);
        return d;
    }
    // Shows the window and runs the events, so that the tabs and items are there when it returns.
    TFormNotepad* Open()
    {
        ShowNotepad();
        uitest::ProcessEvents(20);
        TFormNotepad* f = NotepadForm();
        EXPECT_NE(f, nullptr);
        return f;
    }
    // Null when the note is not in the list shown, which the tests use to check that a note has
    // left.
    TExListItem* ItemOf(TFormNotepad* f, TOneNote* n) { return f->LVNotes->FindData(n); }
    // A tab's centre in the tab bar's coordinates.
    TPoint TabCentre(TFormNotepad* f, int i)
    {
        const TRect r = f->TabBar->TabRect(f->TabBar->Tabs(i));
        return {(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2};
    }
    // A desktop as its text in the desktops object reads.
    TNoteDesktop Stored(int id)
    {
        // Parsed from the stored text and not taken from the live list, so a test can tell a
        // change in memory from a saved one.
        TNoteDesktop d;
        d.Id = id;
        DesktopFromText(C->DesktopsObject()->Tags().ReadValue(std::to_string(id)), d);
        return d;
    }
    // The stored text reads desktop, large x and y, small x and y, with -1 for a place not set:
    // "0:2:2:-1:-1" is desktop 0, large place (2,2), no small place.
    std::string Layout(const TOneNote* n) { return C->LayoutObject()->Tags().ReadValue(std::to_string(n->Id)); }

    THistoryDb H;
    // A plain pointer obtained from H.Open; closing H ends its use, so the controller and the
    // container must be gone by then.
    TADOSimpleBridge* Db = nullptr;
    std::unique_ptr<TOnlineObjContainer> Objects;
    std::unique_ptr<TControlNotepad> C;
};

}  // namespace

// Goes through the four styles with the same five notes, then through both halves of the blink,
// then to a second desktop. Marks and reminders are spread so that each combination of picture and
// overlay occurs.
TEST_F(NotepadWindowTest, FourViewStylesWithPicturesAndOverlays)
{
    WorkDesk();
    const char* names[5] = {"Синяя: звонки", "Жёлтая: покупки", "Зелёная: идеи", "Красная: срочно", "Белая: разное"};
    TOneNote* notes[5];
    for (uint8_t c = 0; c < 5; ++c)
        notes[c] = Note(W(names[c]), c, 0);
    notes[1]->SetMark(1);
    notes[3]->SetMark(1);
    notes[3]->SetReminder(kLocalNow - 60);    // due
    notes[4]->SetReminder(kLocalNow + 3600);  // later
    Note(W("Отчёт за квартал"), 2, kWorkDesk);
    TFormNotepad* f = Open();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Caption(), W("Заметки"));

    ASSERT_EQ(f->TabBar->TabCount(), 2);
    EXPECT_EQ(f->TabBar->Tabs(0)->Caption(), W("Стол заметок"));
    EXPECT_EQ(f->TabBar->Tabs(1)->Caption(), W("Работа"));
    EXPECT_EQ(f->TabBar->Selected(), f->TabBar->Tabs(0));
    // The note on the second desktop is left out, so there are five items and not six.
    ASSERT_EQ(f->LVNotes->Count(), 5) << "only the current desktop's notes";

    const struct {
        TViewStyle Style;
        const char* Shot;
    } styles[] = {{TViewStyle::vsIcon, "notes_window_large_icons"},
                  {TViewStyle::vsSmallIcon, "notes_window_small_icons"},
                  {TViewStyle::vsList, "notes_window_list"},
                  {TViewStyle::vsReport, "notes_window_table"}};
    for (const auto& s : styles) {
        SCOPED_TRACE(s.Shot);
        // A null desktop keeps the current one and changes its style only.
        f->ShowDesktop(s.Style, nullptr);
        uitest::ProcessEvents(20);
        EXPECT_EQ(C->Desktops().Default()->ViewStyle, s.Style);
        ASSERT_EQ(f->LVNotes->Count(), 5);
        const QImage img = uitest::Render(f->LVNotes);
        const bool large = s.Style == TViewStyle::vsIcon;
        for (uint8_t c = 0; c < 5; ++c) {
            TExListItem* item = ItemOf(f, notes[c]);
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->Caption, W(names[c]));
            // In the large view the picture's name is built from mark and colour: the marked note
            // 3 needs ZZZ_NOTE_CA3_32, the unmarked note 0 ZZZ_NOTE_C0_32. The other styles take
            // the index from the controller.
            const int want = large ? f->LargeRegistry()->GetIconIndex(std::string(notes[c]->Mark == 1 ? "ZZZ_NOTE_CA"
                                                                                                       : "ZZZ_NOTE_C") +
                                                                      std::to_string(c) + "_32")
                                   : C->NoteImageIndex(notes[c]);
            EXPECT_EQ(item->ImageIndex, want) << int(c);
            // Only notes 3 and 4 have a reminder, so the other three must show -1, no overlay.
            EXPECT_EQ(item->OverlayIndex, notes[c]->Reminder ? AlarmImageIndex(large ? 1 : 2) : -1) << int(c);
        }
        // The red note's fill shows in its icon, left of the centre where
        // the overlay does not reach.
        const TRect icon = f->LVNotes->IconRect(ItemOf(f, notes[3]));
        const TColor px = uitest::PixelAt(img, icon.Left + (large ? 7 : 4), icon.Top + (large ? 13 : 7));
        // Much red alone would also fit a white background; a green part under 200 rules that out.
        EXPECT_GT(GetRValue(px), 200) << std::hex << px;
        EXPECT_LT(GetGValue(px), 200) << std::hex << px;
        // One note selected, as the user sees a chosen note.
        f->LVNotes->SelectOnly(ItemOf(f, notes[2]));
        uitest::SaveScreenshot(uitest::Render(f), s.Shot);
        f->LVNotes->ClearSelection();
    }
    // The style of the last round must have reached the stored desktop as well.
    EXPECT_EQ(Stored(0).ViewStyle, TViewStyle::vsReport);

    // The dark half of the blink hides the due reminder's overlay only.
    PostMessage(f->Handle(), kWM_SYNCBLINK, WPARAM(kLocalNow), 0);
    uitest::ProcessEvents(20);
    uitest::Render(f->LVNotes);
    // The last message parameter is the half of the blink: 0 dark, 1 lit. The due note loses its
    // overlay, while the one due in an hour keeps it.
    EXPECT_EQ(ItemOf(f, notes[3])->OverlayIndex, -1);
    EXPECT_EQ(ItemOf(f, notes[4])->OverlayIndex, AlarmImageIndex(2));
    PostMessage(f->Handle(), kWM_SYNCBLINK, WPARAM(kLocalNow), 1);
    uitest::ProcessEvents(20);
    uitest::Render(f->LVNotes);
    EXPECT_EQ(ItemOf(f, notes[3])->OverlayIndex, AlarmImageIndex(2));

    // The other tab lists its own desktop in its own style.
    f->TabBar->SetSelected(f->TabBar->Tabs(1));
    uitest::ProcessEvents(20);
    EXPECT_EQ(f->CurrentDesktop()->Id, kWorkDesk);
    EXPECT_EQ(f->LVNotes->Count(), 1);
    // The first desktop was left in the table style, so large icons here show that each desktop
    // has a style of its own.
    EXPECT_EQ(f->LVNotes->ViewStyle(), TViewStyle::vsIcon);
    uitest::SaveScreenshot(uitest::Render(f), "notes_window_second_desktop");
}

// Calls the drag handlers directly with chosen points, first the refused cases, then a real move.
// After that a second drag inside the list checks how a place is computed.
TEST_F(NotepadWindowTest, NoteDroppedOnAnotherTabIsPlacedAtTheEnd)
{
    WorkDesk();
    TOneNote* moved = Note("moved", 1, 0, {300, 100}, {200, 40});
    TOneNote* stays = Note("stays", 2, 0, {10, 10});
    TOneNote* w1 = Note("w1", 0, kWorkDesk, {2, 2});
    TOneNote* w2 = Note("w2", 0, kWorkDesk, {2 + TNoteListView::kLargeCellW, 2});
    TFormNotepad* f = Open();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->LVNotes->Count(), 2);
    EXPECT_EQ(ItemOf(f, moved)->Position, TPoint(300, 100)) << "stored position";
    f->LVNotes->SelectOnly(ItemOf(f, moved));

    // Drops are taken from the list only, onto a tab other than the selected one.
    bool accept = true;
    const TPoint own = TabCentre(f, 0), other = TabCentre(f, 1);
    // The flag goes in as true, so false can only come from the handler; the same holds the other
    // way for the accepted case below.
    f->TabBarDragOver(f->TabBar, f->LVNotes, own.X, own.Y, dsDragMove, accept);
    EXPECT_FALSE(accept);
    f->TabBarDragOver(f->TabBar, f->TabBar, other.X, other.Y, dsDragMove, accept);
    EXPECT_FALSE(accept);
    f->TabBarDragOver(f->TabBar, f->LVNotes, other.X, other.Y, dsDragMove, accept);
    EXPECT_TRUE(accept);
    f->TabBarDragDrop(f->TabBar, f->LVNotes, other.X, other.Y);
    uitest::ProcessEvents(20);
    EXPECT_EQ(moved->Desktop, kWorkDesk);
    // The old places belong to the desktop it left, so both are cleared and the new desktop gives
    // it one when it is shown.
    EXPECT_FALSE(moved->LargePos.Set());
    EXPECT_FALSE(moved->SmallPos.Set());
    EXPECT_EQ(ItemOf(f, moved), nullptr);
    EXPECT_NE(ItemOf(f, stays), nullptr);
    EXPECT_EQ(Layout(moved), "5000:-1:-1:-1:-1");

    // On its new desktop it follows the notes placed there.
    f->TabBar->SetSelected(f->TabBar->Tabs(1));
    uitest::ProcessEvents(20);
    ASSERT_EQ(f->LVNotes->Count(), 3);
    EXPECT_EQ(ItemOf(f, w1)->Position, TPoint(2, 2));
    EXPECT_EQ(ItemOf(f, w2)->Position, TPoint(2 + TNoteListView::kLargeCellW, 2));
    // The placed notes take the columns at 2 and 2 + width, so the next free one starts at 2 + 2 *
    // width in the same row.
    const TPoint end(2 + 2 * TNoteListView::kLargeCellW, 2);
    EXPECT_EQ(ItemOf(f, moved)->Position, end);
    EXPECT_EQ(moved->LargePos, (TNotePoint{end.X, end.Y})) << "the place is kept";
    // Only the large place is filled in, because only the large view has shown the note; the small
    // one stays at -1.
    EXPECT_EQ(Layout(moved), "5000:" + std::to_string(end.X) + ":2:-1:-1");

    // A drop on the list moves the selection by the way the mouse went.
    f->LVNotesMouseDown(f->LVNotes, mbLeft, {}, end.X + 10, end.Y + 10);
    // The press before this line fixed the start of the drag at (end.X + 10, end.Y + 10).
    f->LVNotes->SelectOnly(ItemOf(f, moved));
    f->LVNotesDragOver(f->LVNotes, f->LVNotes, 0, 0, dsDragMove, accept);
    EXPECT_TRUE(accept);
    f->LVNotesDragDrop(f->LVNotes, f->LVNotes, end.X + 60, end.Y + 110);
    uitest::ProcessEvents(20);
    // The move is the drop point less the press point: 60 - 10 = 50 across and 110 - 10 = 100
    // down, added to the old place.
    EXPECT_EQ(moved->LargePos, (TNotePoint{end.X + 50, end.Y + 100}));
    // Not in the list and table views.
    f->ShowDesktop(TViewStyle::vsList, nullptr);
    f->LVNotesDragOver(f->LVNotes, f->LVNotes, 0, 0, dsDragMove, accept);
    EXPECT_FALSE(accept);
}

// Tries the deletion three times: with a note on the desktop, then emptied and answered No, then
// answered Yes. Only the last may remove the tab.
TEST_F(NotepadWindowTest, DesktopWithNotesIsNotDeleted)
{
    WorkDesk();
    TOneNote* n = Note("work", 3, kWorkDesk);
    TFormNotepad* f = Open();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->CurrentDesktop()->Id, 0);

    // The menu is prepared for the second tab while the first is selected, so the command must act
    // on the tab that was clicked.
    f->PrepareDeskMenu(f->TabBar->Tabs(1));
    EXPECT_TRUE(f->miDeskDelete->Visible());
    EXPECT_TRUE(f->miDeskDelete->Enabled());
    EXPECT_EQ(f->miDeskDelete->Caption(), W("Удалить \"Работа\""));
    {
        TDialogAnswer warning("notes_window_desktop_not_empty", Press(mrOk));
        f->OnEvent(f->miDeskDelete);
        EXPECT_TRUE(warning.Seen);
        EXPECT_EQ(warning.Text, W("Удалите или переместите заметки стола"));
    }
    // The refusal also switches to that desktop, so the user sees the notes to be moved.
    EXPECT_EQ(f->CurrentDesktop()->Id, kWorkDesk) << "the window shows that desktop";
    EXPECT_EQ(f->TabBar->Selected(), f->TabBar->Tabs(1));
    EXPECT_EQ(f->LVNotes->Count(), 1);
    ASSERT_NE(C->Desktops().FindById(kWorkDesk), nullptr);
    EXPECT_FALSE(C->Desktops().FindById(kWorkDesk)->Deleted);

    // Emptied, it asks, and No keeps it.
    C->DeleteNote(n, false);
    f->PrepareDeskMenu(f->TabBar->Tabs(1));
    {
        TDialogAnswer no("", Press(mrNo));
        f->OnEvent(f->miDeskDelete);
        EXPECT_TRUE(no.Seen);
        EXPECT_EQ(no.Text, W("Удалить стол \"Работа\"?"));
    }
    // After No both tabs are still there, which the next attempt relies on.
    EXPECT_EQ(f->TabBar->TabCount(), 2);
    {
        TDialogAnswer yes("notes_window_delete_desktop", Press(mrYes));
        f->OnEvent(f->miDeskDelete);
        EXPECT_TRUE(yes.Seen);
    }
    EXPECT_EQ(f->TabBar->TabCount(), 1);
    EXPECT_EQ(f->CurrentDesktop()->Id, 0) << "the default desktop is shown first";
    EXPECT_EQ(C->Desktops().Live().size(), 1u);
    // An empty stored text is how the removal shows in the desktops object.
    EXPECT_EQ(C->DesktopsObject()->Tags().ReadValue(std::to_string(kWorkDesk)), "");
}

// The default desktop can be renamed but not deleted, and an empty name means something different
// for it than for others. The test ends by creating a third desktop.
TEST_F(NotepadWindowTest, DefaultDesktopRenamedNotDeleted)
{
    WorkDesk();
    TFormNotepad* f = Open();
    ASSERT_NE(f, nullptr);
    f->PrepareDeskMenu(f->TabBar->Tabs(0));
    EXPECT_TRUE(f->miDeskRename->Visible());
    EXPECT_TRUE(f->miDeskDelete->Visible());
    EXPECT_FALSE(f->miDeskDelete->Enabled());
    EXPECT_EQ(f->miDeskDelete->Caption(), W("Удалить"));
    // No dialog answer is waiting here, so a question would leave the test stuck in the dialog.
    f->OnEvent(f->miDeskDelete);  // refused without a question
    EXPECT_EQ(C->Desktops().Live().size(), 2u);
    // Without a tab under the mouse neither command has a target, so both are hidden.
    f->PrepareDeskMenu(nullptr);
    EXPECT_FALSE(f->miDeskRename->Visible());
    EXPECT_FALSE(f->miDeskDelete->Visible());

    struct TRow {
        const char* Case;
        int Tab;
        std::string Answer;
        bool Ok;
        std::string Want;  // the desktop's name afterwards
        const char* Shot;
    };
    // The rows build on each other and must stay in this order: the cancelled one expects "Мой
    // стол" because the row before it set that name.
    const TRow rows[] = {
            {"an empty name keeps the default name", 0, "", true, W("Стол заметок"), "notes_window_rename_desktop"},
            {"renamed", 0, W("Мой стол"), true, W("Мой стол"), ""},
            {"cancelled", 0, W("Другое"), false, W("Мой стол"), ""},
            {"an empty name gives the default name back", 0, "", true, W("Стол заметок"), ""},
            {"another desktop refuses an empty name", 1, "", true, W("Работа"), ""},
            {"another desktop renamed", 1, W("Дом"), true, W("Дом"), ""},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Case);
        f->PrepareDeskMenu(f->TabBar->Tabs(row.Tab));
        TDialogAnswer answer(row.Shot, row.Ok ? Enter(row.Answer) : Press(mrCancel));
        f->OnEvent(f->miDeskRename);
        EXPECT_TRUE(answer.Seen);
        EXPECT_EQ(answer.Caption, W("Укажите новое название"));
        // The live desktops stand in the order of their tabs, so one index serves both.
        const TNoteDesktop* d = C->Desktops().Live()[row.Tab].get();
        EXPECT_EQ(d->Name, row.Want);
        EXPECT_EQ(f->TabBar->Tabs(row.Tab)->Caption(), row.Want);
    }
    // What the other installations read.
    EXPECT_EQ(Stored(0).Name, W("Стол заметок"));
    EXPECT_EQ(Stored(kWorkDesk).Name, W("Дом"));

    // A new desktop from the create menu gets its tab and is shown.
    {
        TDialogAnswer create("notes_window_new_desktop", Enter(W("Проекты")));
        f->OnEvent(f->miCreateDesk);
        EXPECT_TRUE(create.Seen);
        EXPECT_EQ(create.Caption, W("Новый стол заметок"));
        EXPECT_EQ(create.Text, W("Введите название"));
    }
    ASSERT_EQ(f->TabBar->TabCount(), 3);
    EXPECT_EQ(f->TabBar->Tabs(2)->Caption(), W("Проекты"));
    EXPECT_EQ(f->TabBar->Selected(), f->TabBar->Tabs(2));
    EXPECT_EQ(f->CurrentDesktop()->Name, W("Проекты"));
    // A created desktop gets an id above 1000, well clear of the default's 0.
    EXPECT_GT(f->CurrentDesktop()->Id, 1000);
}

// In an icon view sorting is a single act that gives the notes new places; in the table it is a
// lasting order. The same menu item is used in both to show the difference.
TEST_F(NotepadWindowTest, SortingAnIconViewArrangesOnceAndKeepsThePlaces)
{
    TOneNote* c = Note("c", 0, 0, {400, 300});
    TOneNote* a = Note("a", 1, 0, {250, 150});
    TOneNote* b = Note("b", 2, 0, {20, 350});
    TFormNotepad* f = Open();
    ASSERT_NE(f, nullptr);
    // Called directly, since opening the menu is what brings its captions and enabled items up to
    // date.
    f->pMenuViewStyle->OnPopup(f->pMenuViewStyle);
    EXPECT_EQ(f->miSortBy->Caption(), W("Упорядочить по..."));
    // Places that were arranged once have no direction to reverse, so the item is off in icon
    // views.
    EXPECT_FALSE(f->miSortReverse->Enabled());

    f->OnEvent(f->miSort[0]);  // by name
    uitest::ProcessEvents(20);
    // Sorted by name the notes fill one row from (2,2), one cell width apart: a at 2, b at 2 + w,
    // c at 2 + 2 * w.
    const int w = TNoteListView::kLargeCellW;
    EXPECT_EQ(a->LargePos, (TNotePoint{2, 2}));
    EXPECT_EQ(b->LargePos, (TNotePoint{2 + w, 2}));
    EXPECT_EQ(c->LargePos, (TNotePoint{2 + 2 * w, 2}));
    EXPECT_EQ(Layout(a), "0:2:2:-1:-1");
    EXPECT_EQ(C->Desktops().Default()->SortColumn, TNoteColumns::ncCaption);
    EXPECT_EQ(C->Desktops().Default()->SortDirection, 1);
    uitest::SaveScreenshot(uitest::Render(f), "notes_window_arranged");

    // A note moved by hand keeps its place; the view is not sorted again.
    f->LVNotes->SetItemPosition(ItemOf(f, a), {300, 200});
    // Moving an item changes the list only; this message has the window write the places back to
    // the notes.
    PostMessage(f->Handle(), kWM_NOTES_KEEP_POSITIONS, 0, 0);
    // "0" sorts before the other names, so a new sort would put it first and push b along. The two
    // places checked next show that none took place.
    Note("0", 3, 0);
    uitest::ProcessEvents(20);
    EXPECT_EQ(a->LargePos, (TNotePoint{300, 200}));
    EXPECT_EQ(b->LargePos, (TNotePoint{2 + w, 2}));

    // In the table the same item flips the direction and the rows follow.
    f->ShowDesktop(TViewStyle::vsReport, nullptr);
    f->pMenuViewStyle->OnPopup(f->pMenuViewStyle);
    EXPECT_EQ(f->miSortBy->Caption(), W("Сортировать по..."));
    EXPECT_TRUE(f->miSort[0]->Checked());
    f->OnEvent(f->miSort[0]);
    // Choosing the column already in use turns 1 into -1, so the rows run c, b, a, 0.
    EXPECT_EQ(f->SortDirection(), -1);
    ASSERT_EQ(f->LVNotes->Count(), 4);
    EXPECT_EQ(f->LVNotes->Items(0)->Caption, "c");
    EXPECT_EQ(f->LVNotes->Items(3)->Caption, "0");
    f->pMenuViewStyle->OnPopup(f->pMenuViewStyle);
    EXPECT_TRUE(f->miSortReverse->Checked());
    // A click on another column keeps the direction.
    f->LVNotesColumnClick(4);  // size
    EXPECT_EQ(f->SortColumn(), TNoteColumns::ncSize);
    EXPECT_EQ(f->SortDirection(), -1);
}

// One double click on free space, one on a note, with the number of notes as the measure.
TEST_F(NotepadWindowTest, DoubleClickOnEmptySpaceCreatesANoteThere)
{
    Note("first", 1, 0, {2, 2});
    TFormNotepad* f = Open();
    ASSERT_NE(f, nullptr);
    const int before = C->Notes().Count();
    uitest::DblClick(f->LVNotes, {300, 200});
    uitest::ProcessEvents(20);
    ASSERT_EQ(C->Notes().Count(), before + 1);
    // A new note is added at the end, so the last one is the one just made.
    TOneNote* n = C->Notes()[C->Notes().Count() - 1];
    EXPECT_EQ(n->Colour, 0);
    EXPECT_EQ(n->Desktop, 0);
    // Both places get the clicked point, so the note stays there in either icon view.
    EXPECT_EQ(n->LargePos, (TNotePoint{300, 200}));
    EXPECT_EQ(n->SmallPos, (TNotePoint{300, 200}));
    ASSERT_NE(ItemOf(f, n), nullptr);
    EXPECT_EQ(ItemOf(f, n)->Position, TPoint(300, 200));

    // A double click on a note does not create one.
    uitest::DblClick(f->LVNotes, {10, 10});
    // The first note's place is (2,2), so the click at (10,10) falls on it.
    uitest::ProcessEvents(20);
    EXPECT_EQ(C->Notes().Count(), before + 1);
}

// Runs the note menu and the Delete key on real selections: enabling, recolouring, creating in a
// colour, and deleting one or several notes.
TEST_F(NotepadWindowTest, CommandsOnSelectedNotes)
{
    TOneNote* a = Note("a", 0, 0, {2, 2});
    TOneNote* b = Note("b", 0, 0, {2 + TNoteListView::kLargeCellW, 2});
    TFormNotepad* f = Open();
    ASSERT_NE(f, nullptr);

    // The note menu follows the focused note.
    f->LVNotes->ClearSelection();
    f->pMenuNote->OnPopup(f->pMenuNote);
    EXPECT_FALSE(f->miOpen->Enabled());
    EXPECT_FALSE(f->miColour[2]->Enabled());
    f->LVNotes->SelectOnly(ItemOf(f, a));
    f->pMenuNote->OnPopup(f->pMenuNote);
    EXPECT_TRUE(f->miShortcut->Enabled());
    EXPECT_TRUE(f->miColour[0]->Checked());
    EXPECT_FALSE(f->miColour[2]->Checked());

    f->OnEvent(f->miColour[2]);
    EXPECT_EQ(a->Colour, 2);
    // The new colour must be in the shared colours object too, not only in the note.
    EXPECT_EQ(C->ColoursObject()->Tags().ReadValue(std::to_string(a->Id)), "2");
    uitest::Render(f->LVNotes);
    EXPECT_EQ(ItemOf(f, a)->ImageIndex, f->LargeRegistry()->GetIconIndex("ZZZ_NOTE_C2_32"));

    // Creating from the menu in a colour, on the current desktop.
    f->OnEvent(f->miCreateColour[3]);
    TOneNote* red = C->Notes()[C->Notes().Count() - 1];
    EXPECT_EQ(red->Colour, 3);
    EXPECT_NE(ItemOf(f, red), nullptr);

    // Deleting asks once for one note and once for several.
    struct TRow {
        std::vector<TOneNote*> Selected;
        TModalResult Answer;
        const char* Question;
        bool Deleted;
    };
    // The refused deletions come first, so both notes are still alive for the last row, which
    // removes them.
    const TRow rows[] = {
            {{a}, mrNo, "Удалить заметку?", false},
            {{a, b}, mrNo, "Удалить заметки?", false},
            {{a, b}, mrYes, "Удалить заметки?", true},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Question);
        f->LVNotes->ClearSelection();
        for (TOneNote* n : row.Selected)
            ItemOf(f, n)->Selected = true;
        TDialogAnswer answer("", Press(row.Answer));
        // Does not return until the question is answered; the answer above does that from its
        // timer.
        uitest::Key(f->LVNotes, Qt::Key_Delete);
        EXPECT_TRUE(answer.Seen);
        EXPECT_EQ(answer.Text, W(row.Question));
        // The note objects stay readable after deletion, so their state can still be asked for.
        for (TOneNote* n : row.Selected)
            EXPECT_EQ(n->Live(), !row.Deleted);
    }
    EXPECT_EQ(ItemOf(f, a), nullptr);
    EXPECT_EQ(ItemOf(f, b), nullptr);
    // What remains is the note created from the colour menu.
    EXPECT_EQ(f->LVNotes->Count(), 1);

    // Escape closes the window, which is freed.
    uitest::Key(f->LVNotes, Qt::Key_Escape);
    uitest::ProcessEvents(20);
    EXPECT_EQ(NotepadForm(), nullptr);
}

// The save dialog is replaced by a hook that first records what it was offered and then chooses a
// path. The first run must leave both files, the second must report its failure.
TEST_F(NotepadWindowTest, ShortcutFromTheNoteMenu)
{
    TOneNote* n = Note(W("Купить: хлеб/молоко?"), 2, 0);
    TFormNotepad* f = Open();
    ASSERT_NE(f, nullptr);
    f->LVNotes->SelectOnly(ItemOf(f, n));
    const std::string folder = H.Dir;
    // The icon goes to the data folder: the test's own.
    SetCommandLineParams({"kyvcenter", "-DBPATH=" + folder});
    TSaveDialogRequest asked;
    SetSaveDialogHook([&](TSaveDialogRequest& r) {
        // Copied before the name is changed, so the suggestion itself can be checked.
        asked = r;
        r.FileName = folder + "/" + r.FileName + ".desktop";
        return true;
    });
    f->OnEvent(f->miShortcut);
    EXPECT_EQ(asked.Title, W("Укажите имя ярлыка"));
    // The colon, the slash and the question mark each become a blank. The colon was followed by a
    // blank already, hence the two in a row, and one is left at the end.
    EXPECT_EQ(asked.FileName, W("Купить  хлеб молоко "));
    EXPECT_EQ(asked.Filter, W("Ярлык") + "|*.desktop");
    // The window works with windows-1251 paths, while the file on disk has a UTF-8 name.
    EXPECT_TRUE(std::filesystem::exists(cp1251_to_utf8(folder + "/" + W("Купить  хлеб молоко ") + ".desktop")));
    EXPECT_TRUE(std::filesystem::exists(folder + "/notes/ZZZ_NOTE_C2.png"));

    // A folder that cannot be written: the failure in the system's words.
    SetSaveDialogHook([&](TSaveDialogRequest& r) {
        r.FileName = folder + "/missing/x.desktop";
        return true;
    });
    {
        // The folder "missing" does not exist, so the entry cannot be created there and an error
        // box must come up.
        TDialogAnswer error("", Press(mrOk));
        f->OnEvent(f->miShortcut);
        EXPECT_TRUE(error.Seen);
        EXPECT_EQ(error.Text, W("Не удалось создать ярлык \"") + folder + "/missing/x.desktop\"");
    }
    // The hook refers to locals of this test and must not outlive it; the command line is set back
    // for the same reason of being global.
    SetSaveDialogHook(nullptr);
    SetCommandLineParams({"kyvcenter"});
}

// Starts from an empty profile, gives the window another size, and opens it a second time to see
// whether the size was kept. The search window is checked in between.
TEST_F(NotepadWindowTest, PlaceKeptInTheProfileAndSearchByKey)
{
    SetProfileIniPath(H.Dir + "/profile.ini");
    TFormNotepad* f = Open();
    ASSERT_NE(f, nullptr);
    // Nothing is stored yet, so these are the window's own starting sizes.
    EXPECT_EQ(f->Width(), 786);
    EXPECT_EQ(f->Height(), 573);
    f->SetBounds(30, 40, 640, 480);
    uitest::ProcessEvents(20);

    // Ctrl+F opens the note search over the notes.
    uitest::Key(f->LVNotes, Qt::Key_F, Qt::ControlModifier);
    uitest::ProcessEvents(20);
    ASSERT_NE(NoteSearchWindow(), nullptr);
    NoteSearchWindow()->Close();
    uitest::ProcessEvents(20);

    f->Close();
    uitest::ProcessEvents(20);
    EXPECT_EQ(NotepadForm(), nullptr) << "freed when closed";
    TFormNotepad* again = Open();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->Width(), 640);
    EXPECT_EQ(again->Height(), 480);
    // The window goes before the profile, because closing stores its place there.
    FreeNotepad();
    FreeProfileIni();
}

// Changes the desktops behind the window's back and then calls the controller's notice by hand, as
// happens when they come from elsewhere.
TEST_F(NotepadWindowTest, TabsFollowTheDesktops)
{
    TNoteDesktop* work = WorkDesk();
    Note("w", 1, kWorkDesk);
    TFormNotepad* f = Open();
    ASSERT_NE(f, nullptr);
    f->TabBar->SetSelected(f->TabBar->Tabs(1));
    uitest::ProcessEvents(20);
    ASSERT_EQ(f->CurrentDesktop(), work);

    // A desktop that came from another installation gets a tab; a renamed
    // one its new caption, the current one stays selected.
    C->Desktops().Add(6000, W("Дом"));
    work->Name = W("Работа 2");
    // The open window must have set this notice; without it the call below would have nothing to
    // run.
    ASSERT_TRUE(C->OnDesktopsChanged);
    C->OnDesktopsChanged();
    ASSERT_EQ(f->TabBar->TabCount(), 3);
    EXPECT_EQ(f->TabBar->Tabs(1)->Caption(), W("Работа 2"));
    EXPECT_EQ(f->TabBar->Tabs(2)->Caption(), W("Дом"));
    // The selection follows the desktop through the rebuilding of the tabs, although its caption
    // has changed.
    EXPECT_EQ(f->TabBar->Selected(), f->TabBar->Tabs(1));
    EXPECT_EQ(f->LVNotes->Count(), 1);

    // The current desktop vanished there: the default desktop is shown.
    C->Desktops().MarkDeleted(work);
    C->OnDesktopsChanged();
    ASSERT_EQ(f->TabBar->TabCount(), 2);
    EXPECT_EQ(f->CurrentDesktop()->Id, 0);
    EXPECT_EQ(f->TabBar->Selected(), f->TabBar->Tabs(0));
    // The only note lies on the desktop that vanished, so the default one shows an empty list.
    EXPECT_EQ(f->LVNotes->Count(), 0);

    // The user changed: the window goes.
    ASSERT_TRUE(C->OnFreeWindow);
    C->OnFreeWindow();
    uitest::ProcessEvents(20);
    EXPECT_EQ(NotepadForm(), nullptr);
}

// Uses the real timers, so it waits for a result and does not count ticks. One reminder is due and
// one is not, and only the first may change.
TEST_F(NotepadWindowTest, DueReminderBlinksInTheWindow)
{
    TOneNote* due = Note("due", 3, 0, {2, 2});
    due->SetReminder(kLocalNow - 5);
    TOneNote* later = Note("later", 1, 0, {2 + TNoteListView::kLargeCellW, 2});
    later->SetReminder(kLocalNow + 3600);
    TFormNotepad* f = Open();
    ASSERT_NE(f, nullptr);
    // The reminder timer runs at once; the window joins the common blink
    // and the due reminder's alarm goes dark and lit in turn.
    bool dark = false, litAgain = false;
    // Lit counts only after dark has been seen, since the overlay may be lit at the start. The
    // wait ends after lit, dark and lit again, or fails after 20 seconds.
    ASSERT_TRUE(uitest::WaitFor(
            [&] {
                uitest::Render(f->LVNotes);
                const int overlay = ItemOf(f, due)->OverlayIndex;
                if (overlay < 0)
                    dark = true;
                else if (dark)
                    litAgain = true;
                // Checked on every poll, so even a short dark phase of the other note would be
                // noticed.
                EXPECT_EQ(ItemOf(f, later)->OverlayIndex, AlarmImageIndex(1)) << "not due: always shown";
                return litAgain;
            },
            20000))
            << "dark seen: " << dark;
    // The reminder moved into the future: the blinking stops lit.
    due->SetReminder(kLocalNow + 60);
    // The test clock stands still, so the reminder is now 60 seconds ahead and no longer due.
    // Stopping must leave the lit half in force, or the overlay would stay hidden.
    f->SetBlinking(false);
    uitest::Render(f->LVNotes);
    EXPECT_TRUE(C->RemindBlinkLit);
    EXPECT_EQ(ItemOf(f, due)->OverlayIndex, AlarmImageIndex(1));
}
