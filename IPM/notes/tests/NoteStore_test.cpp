// The notes controller on a history database made from the client's
// script: note numbers and names, saves and deletes with their states, the
// update lock, loading, the column texts, the desktop and layout texts and
// the objects' values.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "IPM/messages/ElementComments.h"
#include "IPM/messages/tests/history_db.h"
#include "IPM/notes/ControlNotepad.h"
#include "IPM/notes/tests/notes_fixture.h"
#include "SDK/base64.h"
#include "platform/core/cp1251.h"
#include "session/OnlineObjects.h"

namespace {

using NoteStoreTest = NotesFixture;

// A note's number doubles as its creation second, so a clash is solved by counting up: with the
// clock at kNoteNow the three notes made here get +0, +1 and +2. Names follow another rule: the
// lowest free number after "Новая заметка" is taken, so the third note gets 1 again while 2 is
// still in use.
TEST_F(NoteStoreTest, NotesCreatedWithinOneSecondGetConsecutiveNumbersAndFreeNames)
{
    TOneNote* a = c_->CreateNote(kNoteYellow, 0, nullptr, nullptr);
    TOneNote* b = c_->CreateNote(kNoteBlue, 0, nullptr, nullptr);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->Id, kNoteNow);
    EXPECT_EQ(b->Id, kNoteNow + 1);
    EXPECT_EQ(a->Name, W("Новая заметка 1"));
    EXPECT_EQ(b->Name, W("Новая заметка 2"));
    // Rows: creation time equals the number, state 0, plain text, empty.
    EXPECT_EQ(h_.Value("SELECT NT_DATEADD FROM NOTES WHERE NT_ID=" + std::to_string(b->Id)), std::to_string(b->Id));
    EXPECT_EQ(h_.Value("SELECT NT_STATE FROM NOTES WHERE NT_ID=" + std::to_string(b->Id)), "0");
    EXPECT_EQ(h_.Value("SELECT NT_CNTTYPE FROM NOTES WHERE NT_ID=" + std::to_string(b->Id)), "1");
    // Each opened its editor, not minimised; only the coloured one wrote
    // its colour; the layout waits for the first save.
    ASSERT_EQ(opened_.size(), 2u);
    EXPECT_FALSE(opened_[0].second);
    EXPECT_EQ(objs_->GetObject(kNoteColoursTypeCode, true)->Tags().ReadValue(std::to_string(a->Id)), "1");
    // Blue leaves no tag at all, not merely an empty one, so a reader has to treat a note without
    // a colour tag as having the default colour.
    EXPECT_EQ(objs_->GetObject(kNoteColoursTypeCode, true)->Tags().FindTag(std::to_string(b->Id)), nullptr);
    // One layout change is pending from the creation; SaveNote writes the layout and sets the
    // counter back to 0.
    EXPECT_EQ(a->LayoutChanges, 1);

    // A deleted note's name is free again.
    c_->DeleteNote(a, false);
    TOneNote* third = c_->CreateNote(kNoteBlue, 0, nullptr, nullptr);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->Name, W("Новая заметка 1"));
    // The deleted note gives up its name but not its number: the third note gets kNoteNow + 2,
    // although the row of kNoteNow is already gone.
    EXPECT_EQ(third->Id, kNoteNow + 2);
}

TEST_F(NoteStoreTest, CreateWithoutDatabaseStoresNothing)
{
    // Without a database CreateNote has to give up before it touches the list or opens an editor,
    // so callers must be ready for a null result.
    c_->SetDatabase(nullptr);
    EXPECT_EQ(c_->CreateNote(0, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(c_->Notes().Count(), 0);
    EXPECT_TRUE(opened_.empty());
}

TEST_F(NoteStoreTest, SaveKeepsContentByteForByteAndMovesTheStates)
{
    // CreateNote takes the small position first and the large one second, while the layout text
    // puts the large one first. Distinct numbers make a swap visible: desktop 0, large 30,40 and
    // small 10,20 give "0:30:40:10:20".
    const TNotePoint small{10, 20}, large{30, 40};
    TOneNote* n = c_->CreateNote(kNoteGreen, 0, &small, &large);
    ASSERT_TRUE(n);
    // Quotes, a NUL and Cyrillic go through bound values unchanged.
    const std::string content = std::string("{\\rtf1 \"a\" 'b'") + '\0' + W(" тест}");
    ASSERT_TRUE(c_->SaveNote(n, 500, true, content, W("Имя \"в кавычках\""), kNoteRtf));
    EXPECT_EQ(n->State, kNoteToCreate) << "a first save of a new note";
    EXPECT_EQ(n->Size, static_cast<int>(content.size()));
    // Preset to a value that is no expected kind, so the check below shows that LoadNoteContent
    // really filled it in.
    uint8_t kind = 9;
    std::string back;
    ASSERT_TRUE(c_->LoadNoteContent(n->Id, kind, back));
    EXPECT_EQ(kind, kNoteRtf);
    EXPECT_EQ(back, content);
    EXPECT_EQ(h_.Value("SELECT NT_NAME FROM NOTES WHERE NT_ID=" + std::to_string(n->Id)), W("Имя \"в кавычках\""));
    // The first save wrote the layout.
    EXPECT_EQ(objs_->GetObject(kNoteLayoutTypeCode, true)->Tags().ReadValue(std::to_string(n->Id)), "0:30:40:10:20");
    EXPECT_EQ(n->LayoutChanges, 0);

    ASSERT_TRUE(c_->SaveNote(n, 600, true, "x", n->Name, kNotePlain));
    EXPECT_EQ(n->State, kNoteToUpdate) << "saved again: an update (a reader takes it as a create)";
    // Only the state in memory is set here, to start from a note in step. The save must then move
    // both copies, the object's and the row's, where 3 stands for kNoteToUpdate.
    n->State = kNoteInStep;
    ASSERT_TRUE(c_->SaveNote(n, 700, true, "y", n->Name, kNotePlain));
    EXPECT_EQ(n->State, kNoteToUpdate);
    EXPECT_EQ(h_.Value("SELECT NT_STATE FROM NOTES WHERE NT_ID=" + std::to_string(n->Id)), "3");
    // The third argument tells who made the change: true is a local edit that still has to be
    // sent, false is text received from the server, which leaves the note in step with nothing to
    // send.
    ASSERT_TRUE(c_->SaveNote(n, 800, false, "z", n->Name, kNotePlain));
    EXPECT_EQ(n->State, kNoteInStep) << "from the server";
    EXPECT_EQ(n->DateMod, 800);

    EXPECT_FALSE(c_->LoadNoteContent(12345, kind, back));
}

// SaveNote works on a row that CreateNote has already made and does not insert one. If the row is
// missing it must return false and leave the state alone, or memory would claim a pending change
// that the table does not hold.
TEST_F(NoteStoreTest, SaveOfANoteWithoutRowFails)
{
    auto* ghost = new TOneNote;
    ghost->Id = 42;
    c_->Notes().Add(ghost);
    EXPECT_FALSE(c_->SaveNote(ghost, 1, true, "x", "x", kNotePlain));
    EXPECT_EQ(ghost->State, kNoteNew);
}

TEST_F(NoteStoreTest, DeleteDropsAnUnsavedRowAndMarksASavedOneAndEmptiesTheTags)
{
    // Both notes are deleted below, but from different states: this one is still kNoteNew, while
    // the other has been saved and stands at kNoteToCreate. The state decides whether the row is
    // dropped or only marked.
    TOneNote* fresh = c_->CreateNote(kNoteRed, 0, nullptr, nullptr);
    TOneNote* saved = c_->CreateNote(kNoteRed, 0, nullptr, nullptr);
    ASSERT_TRUE(fresh && saved);
    ASSERT_TRUE(c_->SaveNote(saved, 10, true, "text", saved->Name, kNotePlain));
    TOnlineObjInfo* reminders = objs_->GetObject(kNoteRemindersTypeCode, true);
    // A reminder takes two tags of the same object: the time under the note's number and its text
    // under "xmsg" plus the number. A delete has to clear both.
    reminders->Tags().SetValue(std::to_string(saved->Id), "1766145600");
    reminders->Tags().SetValue("xmsg" + std::to_string(saved->Id), W("Позвонить"));
    objs_->GetObject(kNoteMarksTypeCode, true)->Tags().SetValue(std::to_string(saved->Id), "1;");

    // Asked and refused: nothing happens.
    std::vector<std::string> asked;
    // Confirm is asked when DeleteNote's second argument is true. A false answer must stop the
    // delete before the state, the row or the tags change.
    c_->Confirm = [&](const std::string& text) {
        asked.push_back(text);
        return false;
    };
    c_->DeleteNote(saved, true);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], W("Удалить заметку?"));
    EXPECT_EQ(saved->State, kNoteToCreate);

    c_->DeleteNote(fresh, false);
    // The object still goes to kNoteToDelete although its row is dropped, since BuildSendGroup
    // makes the delete record from that state.
    EXPECT_EQ(fresh->State, kNoteToDelete);
    EXPECT_EQ(h_.Count("NOTES WHERE NT_ID=" + std::to_string(fresh->Id)), 0) << "never saved: the row goes at once";

    c_->Confirm = [](const std::string&) { return true; };
    c_->DeleteNote(saved, true);
    EXPECT_EQ(saved->State, kNoteToDelete);
    // A saved note keeps its row, marked 5 for kNoteToDelete, so the pending delete is held in the
    // table until the server confirms it.
    EXPECT_EQ(h_.Value("SELECT NT_STATE FROM NOTES WHERE NT_ID=" + std::to_string(saved->Id)), "5");
    const std::string id = std::to_string(saved->Id);
    EXPECT_EQ(reminders->Tags().ReadValue(id), "");
    EXPECT_EQ(reminders->Tags().ReadValue("xmsg" + id), "");
    EXPECT_EQ(objs_->GetObject(kNoteMarksTypeCode, true)->Tags().ReadValue(id), "");
    EXPECT_EQ(objs_->GetObject(kNoteColoursTypeCode, true)->Tags().ReadValue(id), "");
    // The deleted note is skipped by the name search, which is what makes its name free for a new
    // note.
    EXPECT_FALSE(c_->Notes().FindLiveByName(saved->Name));
}

TEST_F(NoteStoreTest, ChangesUnderTheLockAreAnnouncedOnceAtTheEnd)
{
    TOneNote* n = c_->CreateNote(0, 0, nullptr, nullptr);
    ASSERT_TRUE(n);
    // Drops whatever the creation announced, so that the counts below start at zero.
    announced_.clear();
    c_->BeginUpdate();
    // The lock nests: two BeginUpdate calls need two EndUpdate calls, and the first EndUpdate must
    // stay silent. Colour and mark then arrive as one announcement that lists the note once, not
    // once per change.
    c_->BeginUpdate();
    n->SetColour(kNoteWhite);
    n->SetMark(2);
    c_->EndUpdate();
    EXPECT_TRUE(announced_.empty()) << "still locked";
    c_->EndUpdate();
    ASSERT_EQ(announced_.size(), 1u);
    EXPECT_EQ(announced_[0], std::vector<TOneNote*>{n});

    // Unlocked, every change is announced at once; a value that does not
    // change is not announced.
    announced_.clear();
    // The mark is already 2 from the locked part above, so this call changes nothing.
    n->SetMark(2);
    EXPECT_TRUE(announced_.empty());
    n->SetReminder(kLocalNow + 60);
    EXPECT_EQ(announced_.size(), 1u);
    // Desktop and positions are counted for writing, not announced.
    const int before = n->LayoutChanges;
    n->SetDesktop(7);
    n->SetPosition(1, TNotePoint{1, 2});
    n->SetPosition(1, TNotePoint{1, 2});
    // Three setter calls but only two changes: the desktop goes to 7 and the position to 1,2,
    // while the repeated position is not counted.
    EXPECT_EQ(n->LayoutChanges, before + 2);
    EXPECT_EQ(announced_.size(), 1u);
}

TEST_F(NoteStoreTest, LoadingTakesTheRowsInNumberOrderWithTheObjectsValues)
{
    // The rows go in out of order, so the order 100, 200, 300 checked below has to come from the
    // loading. The nine values are given by position and must match the column order of NOTES; for
    // row 200 they include change time 205, state 3, kind 1 and size 4.
    for (int id : {300, 100, 200})
        db_->ExecSQL("INSERT INTO NOTES VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)",
                     {int64_t(id), int64_t(id), int64_t(id + 5), int64_t(3), int64_t(1), int64_t(4),
                      std::string("n") + std::to_string(id), std::string(), std::string("text")});
    objs_->GetObject(kNoteColoursTypeCode, true)->Tags().SetValue("200", "3");
    objs_->GetObject(kNoteMarksTypeCode, true)->Tags().SetValue("200", W("2;важно"));
    objs_->GetObject(kNoteRemindersTypeCode, true)->Tags().SetValue("200", "1766145000");
    objs_->GetObject(kNoteLayoutTypeCode, true)->Tags().SetValue("200", "5:1:2:3:4");
    // The rows and tags above must be in place before this call, as the checks below look at what
    // loading picked up from them.
    Rebind();
    ASSERT_EQ(c_->Notes().Count(), 3);
    EXPECT_EQ(c_->Notes()[0]->Id, 100);
    EXPECT_EQ(c_->Notes()[2]->Id, 300);
    const TOneNote* n = c_->Notes().FindById(200);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->DateMod, 205);
    EXPECT_EQ(n->State, kNoteToUpdate);
    EXPECT_EQ(n->Size, 4);
    EXPECT_EQ(n->Name, "n200");
    EXPECT_EQ(n->Colour, 3);
    EXPECT_EQ(n->Mark, 2);
    EXPECT_EQ(n->Reminder, 1766145000);
    EXPECT_EQ(n->Desktop, 5);
    EXPECT_EQ(n->LargePos, (TNotePoint{1, 2}));
    EXPECT_EQ(n->SmallPos, (TNotePoint{3, 4}));
    EXPECT_EQ(c_->Notes().CountOnDesktop(5), 1);
    // Notes 100 and 300 have no layout tag and therefore count as lying on desktop 0.
    EXPECT_EQ(c_->Notes().CountOnDesktop(0), 2);
    ASSERT_FALSE(announced_.empty());
    EXPECT_EQ(announced_.back().size(), 3u) << "all loaded notes announced";
}

TEST_F(NoteStoreTest, ColumnTexts)
{
    TOneNote* n = c_->CreateNote(0, 0, nullptr, nullptr);
    ASSERT_TRUE(n);
    // Columns are picked by plain numbers: 1 name, 2 creation, 3 last change, 4 reminder, 5 size.
    EXPECT_EQ(c_->GetColumnText(n, 1), n->Name);
    EXPECT_EQ(c_->GetColumnText(n, 2), "12:00") << "created today at noon";
    EXPECT_EQ(c_->GetColumnText(n, 3), "") << "never modified";
    EXPECT_EQ(c_->GetColumnText(n, 4), "") << "no reminder";
    // 1536 bytes / 1024 = 1.5, shown with two decimals and a comma. The 20 bytes further down stay
    // below one kilobyte and are shown whole.
    n->Size = 1536;
    EXPECT_EQ(c_->GetColumnText(n, 5), W("1,50 Кб."));
    n->Size = 20;
    EXPECT_EQ(c_->GetColumnText(n, 5), W("20 б."));
    // The number is the creation second, so taking off 86400 gives the same clock time one day
    // earlier: noon yesterday.
    n->DateMod = n->Id - 86400;
    EXPECT_EQ(c_->GetColumnText(n, 3), W("Вчера 12:00"));
    n->Reminder = kLocalNow + 3600;
    EXPECT_EQ(c_->GetColumnText(n, 4), "13:00");
}

TEST_F(NoteStoreTest, OpenNoteReportsAMissingNote)
{
    std::vector<std::string> errors;
    // The third argument of OpenNote decides whether a missing note is reported. The result is
    // null in both cases, so the first call must leave this list empty.
    c_->ShowError = [&](const std::string& text) { errors.push_back(text); };
    EXPECT_EQ(c_->OpenNote(777, false, false), nullptr);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(c_->OpenNote(777, false, true), nullptr);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], W("Заметка под номером \"777\" не найдена. Возможно она была удалена"));
    TOneNote* n = c_->CreateNote(0, 0, nullptr, nullptr);
    opened_.clear();
    // The second argument asks for a minimised editor and reaches the opening callback unchanged,
    // as the flag recorded in opened_ shows.
    c_->OpenNote(n->Id, true, true);
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0].first, n);
    EXPECT_TRUE(opened_[0].second);
}

// ---- Desktop and layout texts ------------------------------------------------------

TEST(NoteTexts, LayoutTextsWithMissingAndBadNumbers)
{
    // The fields are desktop, large x, large y, small x, small y. A missing or unreadable desktop
    // becomes 0 and such a coordinate -1, without shifting its neighbours: "1::3" gives desktop 1,
    // large -1,3 and small -1,-1. A number too big for an int counts as unreadable, so
    // "99999999999:1" gives desktop 0 but still large x 1. A sixth field is ignored.
    struct Case {
        const char* Text;
        int Desktop, LX, LY, SX, SY;
    } cases[] = {
        {"5:1:2:3:4", 5, 1, 2, 3, 4},
        {"", 0, -1, -1, -1, -1},
        {"7", 7, -1, -1, -1, -1},
        {"7:10", 7, 10, -1, -1, -1},
        {"x:1:2:3:4", 0, 1, 2, 3, 4},
        {"1:2:3:4:5:6", 1, 2, 3, 4, 5},
        {"1::3", 1, -1, 3, -1, -1},
        {"99999999999:1", 0, 1, -1, -1, -1},
        {"-3:-1:-1:0:0", -3, -1, -1, 0, 0},
    };
    for (const Case& c : cases) {
        // A leftover value that has to be overwritten even for the empty text, so callers need not
        // clear the desktop first.
        int d = 123;
        TNotePoint l, s;
        LayoutFromText(c.Text, d, l, s);
        EXPECT_EQ(d, c.Desktop) << c.Text;
        EXPECT_EQ(l, (TNotePoint{c.LX, c.LY})) << c.Text;
        EXPECT_EQ(s, (TNotePoint{c.SX, c.SY})) << c.Text;
    }
    TOneNote n;
    n.Desktop = 12;
    n.LargePos = {1, 2};
    // Unset coordinates are written out as -1 and not left empty, so the text has all five fields.
    n.SmallPos = {-1, -1};
    EXPECT_EQ(LayoutToText(n), "12:1:2:-1:-1");
}

TEST(NoteTexts, DesktopTextsRoundTripAndLeaveDefaultsOut)
{
    TNoteDesktop d;
    d.Id = 1500;
    // The name contains both separators of the desktop text, ';' and '=', which is why names are
    // stored in base64. Its base64 ends in '=' padding, so a reader must split a pair at its first
    // '=' only.
    d.Name = W("Работа; и=дом");
    // View, column and direction still have their defaults and are left out; the name is written
    // regardless.
    EXPECT_EQ(DesktopToText(d), "txt=" + EncodeBase64(d.Name));
    d.ViewStyle = TViewStyle::vsReport;
    d.SortColumn = TNoteColumns::ncSize;
    d.SortDirection = -1;
    const std::string text = DesktopToText(d);
    EXPECT_EQ(text, "stl=vsReport;srtc=ncSize;srtd=-1;txt=" + EncodeBase64(d.Name));
    TNoteDesktop back;
    back.Id = 1500;
    DesktopFromText(text, back);
    EXPECT_EQ(back.Name, d.Name);
    EXPECT_EQ(back.ViewStyle, TViewStyle::vsReport);
    EXPECT_EQ(back.SortColumn, TNoteColumns::ncSize);
    EXPECT_EQ(back.SortDirection, -1);

    // The default desktop's own name is written empty and read back.
    TNoteDesktop def;
    // An empty text stands for the default name, so reading "txt=" into the default desktop
    // replaces even an old name with DefaultDesktopName().
    def.Name = DefaultDesktopName();
    EXPECT_EQ(DesktopToText(def), "txt=");
    TNoteDesktop defBack;
    defBack.Name = "old";
    DesktopFromText("txt=", defBack);
    EXPECT_EQ(defBack.Name, DefaultDesktopName());
}

TEST(NoteTexts, DesktopTextsWithBadPairsKeepTheDefaults)
{
    // Unknown words such as vsBig and unreadable numbers fall back to the default of that one
    // setting, and pairs without meaning are skipped. The direction is not limited to 1 and -1:
    // "srtd=2" is taken as 2. "QUJD" is base64 for "ABC".
    struct Case {
        const char* Text;
        TViewStyle Style;
        TNoteColumns Column;
        int Direction;
        std::string Name;
    } cases[] = {
        {"stl=vsBig;srtc=ncColour;srtd=x", TViewStyle::vsIcon, TNoteColumns::ncDateAdd, 1, "keep"},
        {"txt=!!!notbase64", TViewStyle::vsIcon, TNoteColumns::ncDateAdd, 1, "keep"},
        {"txt=QUJD", TViewStyle::vsIcon, TNoteColumns::ncDateAdd, 1, "ABC"},
        {"stl=vsList;;garbage;=;srtd=2", TViewStyle::vsList, TNoteColumns::ncDateAdd, 2, "keep"},
        {"", TViewStyle::vsIcon, TNoteColumns::ncDateAdd, 1, "keep"},
    };
    for (const Case& c : cases) {
        TNoteDesktop d;
        d.Id = 2000;
        d.Name = "keep";
        // The style and direction are set away from their defaults on purpose: reading must reset
        // settings the text does not name, even for an empty text. Only the name survives when no
        // readable one is given.
        d.ViewStyle = TViewStyle::vsReport;
        d.SortDirection = 5;
        DesktopFromText(c.Text, d);
        EXPECT_EQ(d.ViewStyle, c.Style) << c.Text;
        EXPECT_EQ(d.SortColumn, c.Column) << c.Text;
        EXPECT_EQ(d.SortDirection, c.Direction) << c.Text;
        EXPECT_EQ(d.Name, c.Name) << c.Text;
    }
}

TEST(NoteTexts, NewDesktopIdsAreAboveAThousandAndFree)
{
    TNoteDeskTops desks;
    const int a = desks.NewId();
    EXPECT_GT(a, 1000);
    // NewId does not reserve the number it returns; it becomes taken once a desktop is added under
    // it, so the next NewId has to differ.
    desks.Add(a, "A");
    const int b = desks.NewId();
    EXPECT_NE(a, b);
    EXPECT_GT(b, 1000);
    // A new desktop copies the default desktop's view and sort.
    desks.Default()->ViewStyle = TViewStyle::vsList;
    desks.Default()->SortColumn = TNoteColumns::ncCaption;
    TNoteDesktop* c = desks.Add(b, "B");
    EXPECT_EQ(c->ViewStyle, TViewStyle::vsList);
    EXPECT_EQ(c->SortColumn, TNoteColumns::ncCaption);
    // Adding under a number in use gives back the desktop already there, so two desktops cannot
    // share a number.
    EXPECT_EQ(desks.Add(b, "other"), c) << "the existing one";
    desks.MarkDeleted(desks.Default());
    // The three are the default desktop, A and B: MarkDeleted on the default one has no effect.
    EXPECT_EQ(desks.Live().size(), 3u) << "the default desktop is never deleted";
}

TEST_F(NoteStoreTest, DesktopsFollowTheServerObject)
{
    TOnlineObjInfo* o = objs_->GetObject(kNoteDesktopsTypeCode, true);
    TNoteDeskTops& desks = c_->Desktops();
    // This desktop has no tag in the server object, so applying the server's list must treat it as
    // deleted elsewhere.
    TNoteDesktop* mine = desks.Add(1500, "mine");
    (void)mine;
    o->Tags().PutTag("0", "stl=vsReport;txt=", 0);
    o->Tags().PutTag("2000", "txt=" + EncodeBase64(W("Дом")), 0);
    o->Tags().PutTag("abc", "txt=" + EncodeBase64("bad id"), 0);
    o->Tags().PutTag("xmsg1", "txt=" + EncodeBase64("not a desktop"), 0);
    // An empty value marks a deleted desktop, so none may be created for it.
    o->Tags().PutTag("3000", "", 0);
    const int changes = desks.ApplyServerList(o);
    // 2000 created, 1500 gone, the default desktop restyled.
    EXPECT_GT(changes, 0);
    ASSERT_TRUE(desks.FindById(2000));
    EXPECT_EQ(desks.FindById(2000)->Name, W("Дом"));
    EXPECT_FALSE(desks.FindById(1500));
    EXPECT_FALSE(desks.FindById(3000));
    // A desktop that disappears moves from the live list to DeletedList with its flag set:
    // FindById no longer returns it, but the object can still be reached.
    ASSERT_EQ(desks.DeletedList().size(), 1u);
    EXPECT_EQ(desks.DeletedList()[0]->Id, 1500);
    EXPECT_TRUE(desks.DeletedList()[0]->Deleted);
    EXPECT_EQ(desks.Default()->ViewStyle, TViewStyle::vsReport);
    EXPECT_EQ(desks.Default()->Name, DefaultDesktopName());
    EXPECT_EQ(desks.ApplyServerList(o), 0) << "applied again: no change";

    // Saving and deleting write the tags.
    c_->SaveDesktops(nullptr);
    EXPECT_EQ(o->Tags().ReadValue("0"), "stl=vsReport;txt=");
    c_->DeleteDesktop(desks.FindById(2000));
    // Deleting empties the tag, the same mark that kept desktop 3000 from being created above.
    EXPECT_EQ(o->Tags().ReadValue("2000"), "");
    EXPECT_FALSE(desks.FindById(2000));
}

}  // namespace

namespace {

TEST_F(NoteStoreTest, TheControllerMadeLastIsTheProcessWideOneAndTheFirstKeepsTheComments)
{
    EXPECT_EQ(NotepadController(), c_.get());
    TControlComments* comments = c_->Comments();
    ASSERT_TRUE(comments);
    EXPECT_EQ(ControlComments(), comments);
    {
        // While it lives, this controller becomes the process-wide one, and its destructor has to
        // hand that place back to the first. It borrows the comments and so must not free them.
        TControlNotepad second(nullptr);
        EXPECT_EQ(NotepadController(), &second);
        EXPECT_EQ(second.Comments(), comments) << "taken over, not made again";
    }
    EXPECT_EQ(NotepadController(), c_.get());
    EXPECT_EQ(ControlComments(), comments) << "still owned by the first";
    // The first controller made the comments and frees them here, so the local pointer is dangling
    // from now on and must not be used.
    c_.reset();
    EXPECT_EQ(NotepadController(), nullptr);
    EXPECT_EQ(ControlComments(), nullptr) << "freed with its owner";
}

}  // namespace
