// Reminders, attention marks and the objects' changes through the notes
// controller's bus handler, and the hot bar's marks and notes menus.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "IPM/notes/ControlNotepad.h"
#include "IPM/notes/tests/notes_fixture.h"
#include "SDK/KYVEvents.h"
#include "controls/AttentionMarks.h"
#include "controls/TrayInformers.h"
#include "platform/core/cp1251.h"
#include "platform/ui/menus.h"
#include "platform/ui/tray.h"
#include "session/Jobs.h"

namespace {

// Sends bus messages straight to the notes controller and checks what follows in the notes, the
// tray informers, the opened editors and the menus. NoteMarksTest installs a recording tray and
// callbacks that collect events; NoteMenuTest adds a popup menu that receives the controller's
// items. Results gather in opened_ and blink_, so a test clears opened_ before a step that counts
// openings. Steps within a test build on each other's marks, reminders and sync state, so their
// order matters.
class NoteMarksTest : public NotesFixture {
protected:
    void SetUp() override
    {
        // The base goes first because c_ is used below, and the recording tray is set before the
        // informers are acquired. TearDown goes the opposite way, so the informers are released
        // while the tray is still there.
        NotesFixture::SetUp();
        SetTrayBackend(&tray_);
        AcquireInformers();
        c_->OpenRemindedMinimised = [this] { return openMinimised_; };
        c_->OnBlink = [this](bool on) { blink_.push_back(on); };
    }
    void TearDown() override
    {
        ReleaseInformers();
        SetTrayBackend(nullptr);
        NotesFixture::TearDown();
    }
    // The last parameter presets Result, as if another receiver of the same message had already
    // answered; the return value is what the controller made of it.
    LRESULT Bus(uint32_t msg, WPARAM w, LPARAM l, LRESULT result = 0)
    {
        TMessage m{};
        m.Msg = msg;
        m.WParam = w;
        m.LParam = l;
        m.Result = result;
        c_->OnBusMessage(m);
        return m.Result;
    }
    TOnlineObjInfo* Object(uint32_t type) { return objs_->GetObject(type, true); }
    // The object as merged from the server, announced.
    void Merged(uint32_t type)
    {
        TOnlineObjInfo* o = Object(type);
        // The flag is set only around the announcement. It tells the controller that the values
        // came from the server, and left on it would make later local changes look merged too.
        o->Flags |= kObjFlagMerging;
        Bus(RM_ONLINEOBJ_CHANGED, type, reinterpret_cast<LPARAM>(o));
        o->Flags &= ~kObjFlagMerging;
    }
    TOneNote* Note(const std::string& name)
    {
        TOneNote* n = c_->CreateNote(0, 0, nullptr, nullptr);
        // The note's own number serves as its date modified, which gives notes a fixed, repeatable
        // date.
        EXPECT_TRUE(c_->SaveNote(n, n->Id, true, "text", name, kNotePlain));
        return n;
    }
    bool InTray(int id) { return Informers() && Informers()->Find(0, kInformerNoteReminder, 1, id); }

    TRecordingTrayBackend tray_;
    bool openMinimised_ = true;
    std::vector<bool> blink_;
};

TEST_F(NoteMarksTest, ADueReminderRaisesTrayKind7OnceAndOpensTheEditorMinimised)
{
    TOneNote* due = Note("due");
    TOneNote* later = Note("later");
    // The tag "xmsg" plus the note's number holds the text that the tray notification shows.
    Object(kNoteRemindersTypeCode)->Tags().SetValue("xmsg" + std::to_string(due->Id), W("Позвонить"));
    due->SetReminder(kLocalNow - 60);
    later->SetReminder(kLocalNow + 600);
    opened_.clear();
    // The answer is the time of the nearest reminder still ahead; the one 60 seconds in the past
    // has fired and no longer counts.
    EXPECT_EQ(Bus(RM_TIMER_REMIND_UPDATE, kLocalNow, 0), kLocalNow + 600) << "asks again at the next reminder";
    ASSERT_TRUE(InTray(due->Id));
    EXPECT_EQ(Informers()->Find(0, kInformerNoteReminder, 1, due->Id)->Text, W("Позвонить"));
    EXPECT_FALSE(InTray(later->Id));
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0].first, due);
    EXPECT_TRUE(opened_[0].second) << "minimised";
    ASSERT_FALSE(blink_.empty());
    EXPECT_TRUE(blink_.back());

    // Once notified it stays quiet.
    Bus(RM_TIMER_REMIND_UPDATE, kLocalNow + 1, 0);
    EXPECT_EQ(opened_.size(), 1u);

    // Moved into the future: the tray notification goes; due again, it
    // fires again.
    due->SetReminder(kLocalNow + 3600);
    // SetReminder takes the notification away by itself, without a timer message in between.
    EXPECT_FALSE(InTray(due->Id));
    // Reminders now stand at +600 and +3600, so the nearer one is the answer, and with nothing due
    // the blinking stops.
    EXPECT_EQ(Bus(RM_TIMER_REMIND_UPDATE, kLocalNow, 0), kLocalNow + 600);
    EXPECT_FALSE(blink_.back());
    // At +4000 both reminders, +600 and +3600, are past and fire together. With none left ahead,
    // the answer is 7200 seconds after the time asked about.
    EXPECT_EQ(Bus(RM_TIMER_REMIND_UPDATE, kLocalNow + 4000, 0), kLocalNow + 4000 + 7200);
    EXPECT_TRUE(InTray(due->Id));
    EXPECT_TRUE(InTray(later->Id));

    // With the option off the editor is not opened.
    openMinimised_ = false;
    TOneNote* third = Note("third");
    // Long past at the +5000 check, so it fires there. The tray still gets it; only the editor
    // stays shut.
    third->SetReminder(kLocalNow);
    opened_.clear();
    Bus(RM_TIMER_REMIND_UPDATE, kLocalNow + 5000, 0);
    EXPECT_TRUE(InTray(third->Id));
    EXPECT_TRUE(opened_.empty());

    // Opening the notification opens the note.
    TOneInformer info;
    // The same triple of kind, 1 and note number that InTray searches for.
    info.Kind = kInformerNoteReminder;
    info.Id1 = 1;
    info.Id2 = third->Id;
    // The result 1 reports the message as handled. The same informer sent under the task kind gets
    // 0 below.
    EXPECT_EQ(Bus(RM_INFORMER_RUNNED, kInformerNoteReminder, reinterpret_cast<LPARAM>(&info)), 1);
    ASSERT_EQ(opened_.size(), 1u);
    // Opened by the user's click, the editor is not minimised.
    EXPECT_FALSE(opened_[0].second);
    EXPECT_EQ(Bus(RM_INFORMER_RUNNED, kInformerTaskReminder, reinterpret_cast<LPARAM>(&info)), 0);
}

TEST_F(NoteMarksTest, ShowAllMarkedIsDeferredUntilTheFirstSyncAnswer)
{
    TOneNote* marked = Note("marked");
    TOneNote* important = Note("important");
    marked->SetMark(1);
    important->SetMark(2);
    opened_.clear();
    // The answer is the lowest mark kind in use, here 1 of 1 and 2.
    EXPECT_EQ(Bus(RM_GET_COUNT_ATTANTION_ON, 0, 0), 1);
    // A preset 3 is lowered to 1. Once only kind 2 is left, a preset 1 stays 1, while 0 counts as
    // no answer yet and becomes 2.
    EXPECT_EQ(Bus(RM_GET_COUNT_ATTANTION_ON, 0, 0, 3), 1) << "lowered";
    marked->SetMark(0);
    EXPECT_EQ(Bus(RM_GET_COUNT_ATTANTION_ON, 0, 0, 1), 1) << "never raised";
    EXPECT_EQ(Bus(RM_GET_COUNT_ATTANTION_ON, 0, 0), 2);
    marked->SetMark(1);

    // Asks for kind 1 only. The note with mark 2 must stay closed, which the size check after the
    // answer proves.
    Bus(RM_GO_ALL_ATTANTION_ON, 1, 0);
    EXPECT_TRUE(opened_.empty()) << "before the first sync";
    TCustomShortMsgJob answer(0, std::string());
    // The job carries the controller's current generation, and handling it brings the controller
    // in step and runs the request held back above.
    answer.CallerValue = c_->Generation();
    bool free = true;
    c_->OnSyncAnswer(&answer, free);
    ASSERT_EQ(opened_.size(), 1u) << "only kind 1, right after the answer";
    EXPECT_EQ(opened_[0].first, marked);
    opened_.clear();
    Bus(RM_GO_ALL_ATTANTION_ON, 1, 0);
    EXPECT_EQ(opened_.size(), 1u) << "in step: at once";
}

TEST_F(NoteMarksTest, ObjectsMergedFromTheServerReachTheNotes)
{
    TOneNote* n = Note("n");
    const std::string id = std::to_string(n->Id);
    std::vector<int> refreshed;
    int tabs = 0, relisted = 0, marksButton = 0;
    c_->OnRefreshEditorControls = [&](int kind) { refreshed.push_back(kind); };
    c_->OnDesktopsChanged = [&] { ++tabs; };
    c_->OnLayoutChanged = [&] { ++relisted; };
    c_->OnUpdateMarksButton = [&] { ++marksButton; };

    // A local change of the marks only refreshes the button.
    Object(kNoteMarksTypeCode)->Tags().SetValue(id, W("3;позже"));
    EXPECT_EQ(n->Mark, 0);
    EXPECT_GT(marksButton, 0);
    Merged(kNoteMarksTypeCode);
    EXPECT_EQ(n->Mark, 3);
    EXPECT_EQ(refreshed, std::vector<int>{1});

    // No merge is announced here: setting the value alone reaches the note.
    Object(kNoteColoursTypeCode)->Tags().SetValue(id, "4");
    EXPECT_EQ(n->Colour, 4) << "colours follow every change";

    // Reminders behave like marks: the local value is ignored until the merge.
    Object(kNoteRemindersTypeCode)->Tags().SetValue(id, std::to_string(kLocalNow + 100));
    EXPECT_EQ(n->Reminder, 0);
    Merged(kNoteRemindersTypeCode);
    EXPECT_EQ(n->Reminder, kLocalNow + 100);

    // The key is the desktop's number. The merge creates the missing desktop, even with an empty
    // name.
    Object(kNoteDesktopsTypeCode)->Tags().SetValue("5000", "txt=");
    Merged(kNoteDesktopsTypeCode);
    EXPECT_EQ(tabs, 1);
    ASSERT_TRUE(c_->Desktops().FindById(5000));
    Merged(kNoteDesktopsTypeCode);
    EXPECT_EQ(tabs, 1) << "nothing changed";

    // Only three of the five layout numbers are given, so the small position falls back to -1 for
    // both coordinates.
    Object(kNoteLayoutTypeCode)->Tags().SetValue(id, "5000:10:20");
    Merged(kNoteLayoutTypeCode);
    EXPECT_EQ(relisted, 1);
    EXPECT_EQ(n->Desktop, 5000);
    EXPECT_EQ(n->LargePos, (TNotePoint{10, 20}));
    EXPECT_EQ(n->SmallPos, (TNotePoint{-1, -1}));
    EXPECT_EQ(n->LayoutChanges, 0) << "the server's values need no writing back";
    // Merging the same values again must not rebuild the list, so the counter stays at 1.
    Merged(kNoteLayoutTypeCode);
    EXPECT_EQ(relisted, 1);

    // Another object of the same type code is not ours.
    TOnlineObjInfo other(nullptr, kNoteMarksTypeCode, kSyncTagsLines);
    Bus(RM_ONLINEOBJ_LOADED, kNoteMarksTypeCode, reinterpret_cast<LPARAM>(&other));
    EXPECT_EQ(n->Mark, 3);
}

TEST_F(NoteMarksTest, OfflineAndUserChange)
{
    Note("x");
    TCustomShortMsgJob answer(0, std::string());
    answer.CallerValue = c_->Generation();
    bool free = true;
    c_->OnSyncAnswer(&answer, free);
    ASSERT_EQ(c_->SyncState(), kNotesSyncInStep);
    for (uint32_t msg : {RM_KYVCENTER_OFFLINE, RM_CONNECT_LOST, RM_CONNECT_FAILD}) {
        // Brings the controller back in step, so that each message is tested from the same state
        // and not from the one its predecessor left.
        c_->OnSyncAnswer(&answer, free);
        Bus(msg, 0, 0);
        EXPECT_EQ(c_->SyncState(), kNotesSyncNeeded) << msg;
    }
    int freed = 0;
    c_->OnFreeWindow = [&] { ++freed; };
    // A change of user closes the notes window and empties the list in memory.
    Bus(RM_USER_CHANGED, 1002, 0);
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(c_->Notes().Count(), 0);
    // The stored row survived, so binding the same database again brings the note back.
    c_->SetDatabase(db_);
    EXPECT_EQ(c_->Notes().Count(), 1) << "the same database binds again";
}

// ---- Hot-bar menus ------------------------------------------------------------

class NoteMenuTest : public NoteMarksTest {
protected:
    void SetUp() override
    {
        // The base makes the controller that the callback below is set on. In TearDown the menu
        // goes first, before the base part is taken down.
        NoteMarksTest::SetUp();
        menu_ = std::make_unique<TPopupMenu>();
        c_->AddHotMenuItem = [this](const std::string& name, const std::string& caption, TMenuItem* parent,
                                    TNotifyEvent click, int image) -> TMenuItem* {
            auto* item = new TMenuItem(menu_.get());
            // The name carries the note's or desktop's number, and the tests find items by it;
            // items without a name are left unnamed.
            if (!name.empty()) item->SetName(name);
            item->SetCaption(caption);
            item->OnClick = click;
            item->SetImageIndex(image);
            (parent ? parent : menu_->Items())->Add(item);
            return item;
        };
    }
    void TearDown() override
    {
        menu_.reset();
        NoteMarksTest::TearDown();
    }
    // Flattens one menu level into names, with "-" for separators, so that a whole level can be
    // compared at once.
    static std::vector<std::string> Names(TMenuItem* parent)
    {
        std::vector<std::string> out;
        for (int i = 0; i < parent->Count(); ++i)
            out.push_back(parent->Items(i)->IsLine() ? "-" : parent->Items(i)->Name());
        return out;
    }
    std::unique_ptr<TPopupMenu> menu_;
};

TEST_F(NoteMenuTest, NotesMenuByDesktopSortedByDateModified)
{
    TOneNote* b = Note("b");
    TOneNote* a = Note("a");
    // Both notes get the date 100, which leaves their numbers to decide the order. Captions would
    // put "a" first, so the test shows they are not used.
    ASSERT_TRUE(c_->SaveNote(b, 100, true, "t", "b", kNotePlain));
    ASSERT_TRUE(c_->SaveNote(a, 100, true, "t", "a", kNotePlain));
    TOneNote* gone = Note("gone");
    // A deleted note must be missing from the menu checked below.
    c_->DeleteNote(gone, false);
    c_->Desktops().Add(7000, W("Дом"));
    TOneNote* home = Note("home");
    home->SetDesktop(7000);
    home->SetReminder(kLocalNow + 60);
    EXPECT_GT(Bus(RM_UPDATE_HOTBTN_POPUP_MENU, 14, 0), 0);
    const std::string ida = std::to_string(a->Id), idb = std::to_string(b->Id);
    // Same date: by number (b was made first).
    EXPECT_EQ(Names(menu_->Items()),
              (std::vector<std::string>{"miCreateNoteInDesc_0", "-", "miOpenNoteByID_" + idb, "miOpenNoteByID_" + ida,
                                        "miNoteDesc_7000"}));
    // The submenu comes after the create item, the separator and the two notes.
    TMenuItem* sub = menu_->Items()->Items(4);
    EXPECT_EQ(sub->Caption(), W("Дом"));
    EXPECT_EQ(Names(sub), (std::vector<std::string>{"miCreateNoteInDesc_7000", "-",
                                                     "miOpenNoteByID_" + std::to_string(home->Id)}));
    EXPECT_EQ(menu_->Items()->Items(0)->Caption(), W("Создать заметку"));
    EXPECT_EQ(sub->Items(2)->Caption(), "home");

    // Clicks: open a note, create one on a desktop or on the default one.
    opened_.clear();
    sub->Items(2)->Click();
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0].first, home);
    sub->Items(0)->Click();
    // The home note and the one just created by the click.
    ASSERT_EQ(c_->Notes().CountOnDesktop(7000), 2);
    TMenuItem fake;
    fake.SetName("miCreateNoteInDesc_424242");
    // The real create handler on an item with a made-up name shows that the desktop number is
    // taken from the name of the clicked item.
    fake.OnClick = menu_->Items()->Items(0)->OnClick;
    const int before = c_->Notes().CountOnDesktop(0);
    fake.Click();
    EXPECT_EQ(c_->Notes().CountOnDesktop(0), before + 1) << "a missing desktop: the default one";
    fake.SetName("miOpenNoteByID_12x");
    opened_.clear();
    fake.Click();
    EXPECT_TRUE(opened_.empty());
}

TEST_F(NoteMenuTest, MarksMenuPutsEachKindInItsFolder)
{
    TMenuItem* important = nullptr;
    TMenuItem* later = nullptr;
    // Must come before the folders are fetched, since they belong to this menu.
    SetAttentionFolderMenu(menu_.get());
    important = GetAttentionFolderMenuItem(2);
    later = GetAttentionFolderMenuItem(3);
    ASSERT_TRUE(important && later);
    TOneNote* one = Note("one");
    TOneNote* three = Note("three");
    // A note without a mark, which must not turn up in the menu.
    Note("none");
    one->SetMark(1);
    three->SetMark(3);
    // Counted with the folders already in place, so the new items are expected from this position
    // on.
    const int top = menu_->Items()->Count();
    EXPECT_EQ(Bus(RM_UPDATE_HOTBTN_POPUP_MENU, 1, 0), 2);
    ASSERT_EQ(menu_->Items()->Count(), top + 2) << "kind 1 at the top level, and its separator";
    EXPECT_EQ(menu_->Items()->Items(top)->Name(), "miOpenNoteByID_" + std::to_string(one->Id));
    // A folder without notes gets no separator either.
    EXPECT_EQ(important->Count(), 0);
    // The note goes into its kind's folder and is followed by a separator there, as kind 1 is at
    // the top level.
    EXPECT_EQ(Names(later), (std::vector<std::string>{"miOpenNoteByID_" + std::to_string(three->Id), "-"}));
    // Withdraws the menu before TearDown destroys it, so that no pointer to it is left behind.
    SetAttentionFolderMenu(nullptr);
}

}  // namespace
