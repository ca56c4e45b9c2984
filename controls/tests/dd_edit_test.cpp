// The edit with a suggestion list: the list's height and placement, the
// arrow keys, Enter and the default button, text set by the program, and
// clicks in the list.

#include "platform/ui/tests/ui_harness.h"

#include <QWidget>

#include "controls/DDEdit.h"
#include "controls/tests/popup_list_checks.h"

namespace {

// Sends keys and mouse events to a live TDDEdit and checks the list, its current row and the
// edit's text after each of them. A test makes a Source and a Fixture on the stack, and
// MakeFixture ties the edit's and the button's events to these two objects, so both have to
// outlive the form, which is freed as the last step. Typed keys make the edit ask the source for
// rows, while text set by the program does not open the list. The row numbers follow from
// MakeSource: "a" finds rows 0 to 14.
class DDEditTest : public uitest::UiTest {};

// Names starting with the edit's text, from a fixed list of 15 that start
// with "a" and a few others.
struct Source {
    std::vector<std::string> names;
    void Items(TObject* sender, std::vector<std::string>& rows)
    {
        // The cast is unchecked, so this handler may be attached only to a TDDEdit. An empty text
        // gives no rows. The comparison is by bytes and minds case, and a name shorter than the
        // prefix simply does not match.
        std::string prefix = static_cast<TDDEdit*>(sender)->Text();
        for (const std::string& n : names)
            if (!prefix.empty() && n.compare(0, prefix.size(), prefix) == 0)
                rows.push_back(n);
    }
};

Source MakeSource()
{
    Source s;
    // The second letters run from a to o, so "a" finds 15 names, "ab" finds one and "abz" none;
    // the tests depend on these counts.
    for (int i = 0; i < 15; ++i)
        s.names.push_back(std::string("a") + std::string(1, char('a' + i)) + "\xe8\xec\xff");  // ..имя
    s.names.push_back("\xc8\xe2\xe0\xed\xee\xe2");  // Иванов
    s.names.push_back("\xc8\xe2\xe0\xed\xee\xe2\xe0");  // Иванова
    return s;
}

struct Fixture {
    TForm* form = nullptr;
    TDDEdit* edit = nullptr;
    TButton* ok = nullptr;
    // Tells whether Enter was used up by the list or went on to the default button.
    int defaultClicks = 0;
    void OkClick(TObject*) { ++defaultClicks; }
};

// The events keep the addresses of f and src, which is why both come in by reference and must not
// move while the form lives. A caller changes top to bring the form near the screen's edge.
void MakeFixture(Fixture& f, Source& src, int top = 100)
{
    f.form = NewForm<TForm>(nullptr);
    f.form->SetBounds(100, top, 300, 120);
    f.edit = new TDDEdit(f.form);
    f.edit->SetParent(f.form);
    f.edit->SetBounds(10, 10, 200, 21);
    f.edit->OnGetItems = TGetItemsEvent(&src, &Source::Items);
    f.ok = new TButton(f.form);
    f.ok->SetParent(f.form);
    f.ok->SetBounds(10, 60, 75, 25);
    f.ok->SetDefault(true);
    f.ok->OnClick = TNotifyEvent(&f, &Fixture::OkClick);
    f.form->Show();
    // Focus is set after Show, since a hidden form cannot give it, and pending events run so that
    // the first key finds the edit ready.
    f.edit->SetFocus();
    uitest::ProcessEvents();
}

TEST_F(DDEditTest, TypingShowsAtMostTenRowsBelowTheEdit)
{
    Source src = MakeSource();
    Fixture f;
    MakeFixture(f, src);
    uitest::Type(f.edit, "a");
    ASSERT_TRUE(f.edit->IsDroppedDown());
    TPopupListbox* list = f.edit->List();
    EXPECT_EQ(list->Count(), 15);
    EXPECT_EQ(list->ItemHeight(), 17);
    // All 15 rows are in the list, but its height stops at ten: 10 * 17 + 2 = 172.
    EXPECT_EQ(list->Height(), 10 * list->ItemHeight() + 2);
    EXPECT_EQ(list->Top(), f.edit->ClientToScreen({0, f.edit->Height()}).Y);
    EXPECT_EQ(list->Left(), f.edit->ClientToScreen({0, 0}).X);
    EXPECT_GE(list->Width(), f.edit->Width());
    // The list must take neither focus nor activation, or the next typed letter would no longer
    // reach the edit.
    EXPECT_TRUE(f.edit->Focused());
    EXPECT_FALSE(list->Widget()->isActiveWindow());
    uitest::SaveScreenshot(uitest::Render(list), "dd_edit_list");
    // Fewer rows: the list shrinks; no rows: it closes.
    uitest::Type(f.edit, "b");
    ASSERT_TRUE(f.edit->IsDroppedDown());
    // The pointer from the first opening is used again: further typing refills the same list. The
    // text is now "ab", so one row is left and the height is 17 + 2 = 19.
    EXPECT_EQ(list->Count(), 1);
    EXPECT_EQ(list->Height(), list->ItemHeight() + 2);
    // Makes the text "abz", which no name starts with.
    uitest::Type(f.edit, "z");
    EXPECT_FALSE(f.edit->IsDroppedDown());
    f.form->Free();
}

TEST_F(DDEditTest, OpensAboveAtTheScreenBottom)
{
    Source src = MakeSource();
    Fixture f;
    const int screenBottom = Screen->Monitors(0).BoundsRect.Bottom;
    // The form starts 100 above the screen's bottom and the edit ends at least 31 below the form's
    // top, so at most 69 remain where the list needs 172.
    MakeFixture(f, src, screenBottom - 100);
    uitest::Type(f.edit, "a");
    ASSERT_TRUE(f.edit->IsDroppedDown());
    TPopupListbox* list = f.edit->List();
    // Opened upwards, the list ends exactly where the edit begins and does not cover the typed
    // text.
    EXPECT_EQ(list->Top() + list->Height(), f.edit->ClientToScreen({0, 0}).Y);
    f.form->Free();
}

TEST_F(DDEditTest, ArrowKeysWalkTheRows)
{
    Source src = MakeSource();
    Fixture f;
    MakeFixture(f, src);
    // Setting the text by program keeps the list hidden, so the first arrow key meets a closed
    // list.
    f.edit->SetText("a");
    // Down with the list hidden opens it on the first row, Up on the last.
    uitest::Key(f.edit, Qt::Key_Down);
    ASSERT_TRUE(f.edit->IsDroppedDown());
    TPopupListbox* list = f.edit->List();
    EXPECT_EQ(list->ItemIndex(), 0);
    // Closes without taking the row, so the text is still "a" and Up opens the same 15 rows, the
    // last of them at index 14.
    f.edit->CloseUp(false);
    uitest::Key(f.edit, Qt::Key_Up);
    EXPECT_EQ(list->ItemIndex(), 14);
    // No row, -1, is a stop of its own between the last row and the first: Down goes from 14 to -1
    // and only then to 0, and Up takes the same way back.
    struct Step {
        Qt::Key key;
        int before, after;
    } steps[] = {
        {Qt::Key_Down, 14, -1}, {Qt::Key_Down, -1, 0}, {Qt::Key_Up, 0, -1},
        {Qt::Key_Up, -1, 14},   {Qt::Key_Up, 14, 13},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.before) + " -> " + std::to_string(s.after));
        // Each step sets its own start, so one failure does not upset the steps after it.
        list->SetItemIndex(s.before);
        uitest::Key(f.edit, s.key);
        EXPECT_EQ(list->ItemIndex(), s.after);
    }
    f.form->Free();
}

TEST_F(DDEditTest, EnterTakesTheRowAndNotTheDefaultButton)
{
    Source src = MakeSource();
    Fixture f;
    MakeFixture(f, src);
    int closeUps = 0;
    // Starts as false, so only a call that reports acceptance can make the check below pass.
    bool accepted = false;
    struct H {
        int* n;
        bool* a;
        void Up(TObject*, bool acc) { ++*n; *a = acc; }
    } h{&closeUps, &accepted};
    f.edit->OnCloseUp = TCloseUpEvent(&h, &H::Up);
    uitest::Type(f.edit, QString(QChar(0x0418)));  // И
    ASSERT_TRUE(f.edit->IsDroppedDown());
    // Two names match. The first Down goes from no row to row 0, the second to row 1, which is the
    // longer name expected after Enter.
    uitest::Key(f.edit, Qt::Key_Down);
    uitest::Key(f.edit, Qt::Key_Down);
    uitest::Key(f.edit, Qt::Key_Return);
    EXPECT_FALSE(f.edit->IsDroppedDown());
    EXPECT_EQ(f.edit->Text(), "\xc8\xe2\xe0\xed\xee\xe2\xe0");
    EXPECT_EQ(f.edit->SelStart(), 0);
    EXPECT_EQ(f.defaultClicks, 0);
    EXPECT_EQ(closeUps, 1);
    EXPECT_TRUE(accepted);
    // With the list closed, Enter goes to the default button again.
    uitest::Key(f.edit, Qt::Key_Return);
    EXPECT_EQ(f.defaultClicks, 1);
    f.form->Free();
}

TEST_F(DDEditTest, TextByProgramNeverOpensAndEmptyCloses)
{
    Source src = MakeSource();
    Fixture f;
    MakeFixture(f, src);
    f.edit->SetText("a");
    EXPECT_FALSE(f.edit->IsDroppedDown());
    // A typed letter opens the list, unlike SetText; without this step the empty text below would
    // have nothing to close.
    uitest::Type(f.edit, "c");
    ASSERT_TRUE(f.edit->IsDroppedDown());
    f.edit->SetText("");
    EXPECT_FALSE(f.edit->IsDroppedDown());
    f.form->Free();
}

TEST_F(DDEditTest, ReleaseOutsideTheListTakesNothing)
{
    // Both cases press on row 1 and both close the list. Only the text tells them apart: the row's
    // name when it was taken, the typed "a" when it was not.
    struct Row {
        const char* name;
        bool inside;
        std::string text;
    } rows[] = {
        {"release inside", true, "ab\xe8\xec\xff"},
        {"release outside", false, "a"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Source src = MakeSource();
        Fixture f;
        MakeFixture(f, src);
        uitest::Type(f.edit, "a");
        TPopupListbox* list = f.edit->List();
        ASSERT_TRUE(f.edit->IsDroppedDown());
        QWidget* w = uitest::MouseWidget(list);
        TRect row1 = list->ItemRect(1);
        QPoint press(row1.Left + 5, row1.Top + 3);
        QTest::mouseMove(w, press);
        QTest::mousePress(w, Qt::LeftButton, {}, press);
        // The press already marks the row, so taking it is left to the release.
        EXPECT_EQ(list->ItemIndex(), 1);
        // Keeps the same x and goes 40 below the list's lower edge, so the release misses every
        // row.
        QPoint release = r.inside ? press : QPoint(press.x(), list->Height() + 40);
        QTest::mouseRelease(w, Qt::LeftButton, {}, release);
        EXPECT_FALSE(f.edit->IsDroppedDown());
        EXPECT_EQ(f.edit->Text(), r.text);
        f.form->Free();
    }
}

}  // namespace

namespace {

TEST_F(DDEditTest, OpenListTakesItsOwnKeysToo)
{
    struct Row {
        const char* name;
        Qt::Key key;
        int startRow;
        int expectedRow;  // or popuplist::kRowAfter / kRowBefore the start row
        int caret;        // the edit's caret after the key; -1: unchecked
    } rows[] = {
        {"Home", Qt::Key_Home, 7, 0, 0},
        {"End", Qt::Key_End, 7, 14, 1},
        {"PageDown", Qt::Key_PageDown, 0, popuplist::kRowAfter, -1},
        {"PageUp", Qt::Key_PageUp, 14, popuplist::kRowBefore, -1},
        {"Right", Qt::Key_Right, 7, popuplist::kRowAfter, -1},
        {"Left", Qt::Key_Left, 7, popuplist::kRowBefore, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Source src = MakeSource();
        Fixture f;
        MakeFixture(f, src);
        uitest::Type(f.edit, "a");
        ASSERT_TRUE(f.edit->IsDroppedDown());
        TPopupListbox* list = f.edit->List();
        list->SetItemIndex(r.startRow);
        // The caret starts at the end opposite to the key's target, so that its move shows: Home
        // goes from 1 to 0, End from 0 to 1, the length of "a".
        f.edit->SetSelStart(r.key == Qt::Key_Home ? 1 : 0);
        f.edit->SetSelLength(0);
        uitest::Key(f.edit, r.key);
        ASSERT_TRUE(f.edit->IsDroppedDown());
        popuplist::ExpectRowInView(list, r.startRow, r.expectedRow);
        if (r.caret >= 0) {
            EXPECT_EQ(f.edit->SelStart(), r.caret);
        }
        // Enter takes the row the key went to.
        const std::string taken = list->Items()->Strings(list->ItemIndex());
        uitest::Key(f.edit, Qt::Key_Return);
        EXPECT_EQ(f.edit->Text(), taken);
        EXPECT_EQ(f.defaultClicks, 0);
        f.form->Free();
    }
}

TEST_F(DDEditTest, CancelModeFromAnotherControlCloses)
{
    struct Row {
        const char* name;
        int sender;  // 0 another control, 1 the edit, 2 the list
        bool closes;
    } rows[] = {{"other control", 0, true}, {"the edit", 1, false}, {"the list", 2, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Source src = MakeSource();
        Fixture f;
        MakeFixture(f, src);
        int closeUps = 0;
        // Starts as true, so the check for false passes only if the close really reported that
        // nothing was taken.
        bool accepted = true;
        struct H {
            int* n;
            bool* a;
            void Up(TObject*, bool acc) { ++*n; *a = acc; }
        } h{&closeUps, &accepted};
        f.edit->OnCloseUp = TCloseUpEvent(&h, &H::Up);
        uitest::Type(f.edit, "a");
        ASSERT_TRUE(f.edit->IsDroppedDown());
        // Marks a row so that a close which wrongly took it would show up as a changed text.
        f.edit->List()->SetItemIndex(2);
        // The casts give all the branches one pointer type, which the conditional expression
        // needs.
        TControl* sender = r.sender == 0 ? static_cast<TControl*>(f.ok)
                           : r.sender == 1 ? static_cast<TControl*>(f.edit)
                                           : static_cast<TControl*>(f.edit->List());
        // The message carries the pressed control in its last argument. The edit and its own list
        // belong to the open list and leave it alone; another control closes it without taking the
        // marked row.
        f.edit->Perform(CM_CANCELMODE, 0, LPARAM(sender));
        EXPECT_EQ(f.edit->IsDroppedDown(), !r.closes);
        EXPECT_EQ(closeUps, r.closes ? 1 : 0);
        if (r.closes) {
            EXPECT_FALSE(accepted);
        }
        EXPECT_EQ(f.edit->Text(), "a");
        f.form->Free();
    }
}

// A real press on another control of the form closes the open list without
// taking its row: the press reaches the edit as the cancel-mode notice.
TEST_F(DDEditTest, PressOnAnotherControlClosesTheList)
{
    Source src = MakeSource();
    Fixture f;
    MakeFixture(f, src);
    f.form->Widget()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.form->Widget()));
    // The window is active by now, and the edit is made the form's active control, so the press
    // below comes while the edit is the one in use.
    f.form->SetActiveControl(f.edit);
    uitest::Type(f.edit, "a");
    ASSERT_TRUE(f.edit->IsDroppedDown());
    f.edit->List()->SetItemIndex(2);
    // Only the press is sent before the checks, since the list has to close on the press and not
    // wait for the whole click.
    QTest::mousePress(uitest::MouseWidget(f.ok), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_FALSE(f.edit->IsDroppedDown());
    EXPECT_EQ(f.edit->Text(), "a");
    // Ends the click so that no mouse button is still held when the form is freed.
    QTest::mouseRelease(uitest::MouseWidget(f.ok), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    f.form->Free();
}

}  // namespace
