// The time edit: refused keys, the nearest half-hour row, the list's
// placement and keys, and the paste check.

#include "platform/ui/tests/ui_harness.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QPainter>

#include "controls/WTDateEdit.h"
#include "controls/tests/popup_list_checks.h"
#include "platform/ui/clipbrd.h"
#include "platform/ui/qtglue.h"

namespace {

// Counts the beeps of a test. The handler holds a pointer to the fixture, so TearDown must take it
// away before the fixture is destroyed. GoogleTest makes a new fixture for each test, so beeps
// starts at zero, but it adds up within one.
class WTDateEditTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        uitest::UiTest::SetUp();
        SetMessageBeepHandler([this](uint32_t) { ++beeps; });
    }
    void TearDown() override
    {
        SetMessageBeepHandler(nullptr);
        uitest::UiTest::TearDown();
    }
    int beeps = 0;
};

// The form owns the edit. Both are plain pointers that dangle after form->Free(), which the test
// has to call itself.
struct Fixture {
    TForm* form = nullptr;
    TWTDateEditWithBtn* edit = nullptr;
};

Fixture MakeFixture(int top = 100)
{
    Fixture f;
    f.form = NewForm<TForm>(nullptr);
    f.form->SetBounds(100, top, 260, 120);
    f.edit = new TWTDateEditWithBtn(f.form);
    f.edit->SetParent(f.form);
    // Only the size asked for: the edit grows to the least height its font needs (see
    // MinimumHeights), so the tests reckon from Width() and Height() and not from 121 and 21.
    f.edit->SetBounds(20, 20, 121, 21);
    f.form->Show();
    f.edit->SetFocus();
    uitest::ProcessEvents();
    return f;
}

TEST(WTDateEditRules, KeysKeepHoursAndMinutesPossible)
{
    // pos is the place in text where key is typed. A digit is refused when the hour would pass 23:
    // 2 at "04:00" would give 24, while 1 at "07:00" gives 17. Position 2 is the colon, where a 6
    // is refused just as it is for the tens of minutes at 3. With 24 already in the text, even a 0
    // for the minutes is refused.
    struct Row {
        const char* text;
        int pos;
        char key;
        bool allowed;
    } rows[] = {
        {"00:00", 0, '2', true},  {"04:00", 0, '2', false}, {"07:00", 0, '1', true},
        {"07:00", 0, '2', false}, {"00:00", 0, '3', false}, {"20:00", 1, '4', false},
        {"20:00", 1, '3', true},  {"10:00", 1, '9', true},  {"10:00", 3, '6', false},
        {"10:00", 3, '5', true},  {"10:00", 2, '6', false}, {"24:00", 3, '0', false},
        {"24:00", 4, '0', false}, {"23:50", 4, '9', true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.text) + " pos " + std::to_string(r.pos) + " key " + r.key);
        EXPECT_EQ(TimeKeyAllowed(r.text, r.pos, r.key), r.allowed);
    }
}

TEST_F(WTDateEditTest, NearestHalfHourRow)
{
    TWTDateEditWithBtn edit;
    const auto& rows = edit.DateStrings();
    ASSERT_EQ(rows.size(), 48u);
    EXPECT_EQ(rows.front(), "00:00");
    EXPECT_EQ(rows[1], "00:30");
    EXPECT_EQ(rows.back(), "23:30");
    // A tie goes to the earlier row: 9:15 gives 09:00. The day wraps: 23:50 is 20 minutes from
    // 23:30 but 10 from midnight, so it gives the first row, 00:00, while 23:40 stays at 23:30.
    // exact is true only for a time that is itself a row.
    struct Row {
        int h, m;
        const char* expected;
        bool exact;
    } cases[] = {
        {9, 10, "09:00", false}, {9, 20, "09:30", false}, {9, 15, "09:00", false},
        {23, 50, "00:00", false}, {23, 40, "23:30", false}, {10, 0, "10:00", true},
        {0, 0, "00:00", true},
    };
    for (const Row& c : cases) {
        SCOPED_TRACE(c.expected);
        bool exact = false;
        int i = NearestTimeRow(rows, EncodeTime(c.h, c.m, 0, 0), exact);
        ASSERT_GE(i, 0);
        EXPECT_EQ(rows[size_t(i)], c.expected);
        EXPECT_EQ(exact, c.exact);
    }
    // No rows give -1. With 08:00 and an unreadable row, 20:00 is 12 hours from the first and 4
    // from midnight at the end, so index 1 wins.
    bool exact = true;
    EXPECT_EQ(NearestTimeRow({}, 0, exact), -1);
    // An unreadable row counts as midnight at the end.
    EXPECT_EQ(NearestTimeRow({"08:00", "xx"}, EncodeTime(20, 0, 0, 0), exact), 1);
}

TEST_F(WTDateEditTest, TypingTwoThenFourRefusesTheSecondDigit)
{
    Fixture f = MakeFixture();
    f.edit->SetText("00:00");
    // The caret stands before the first digit. The 2 overwrites it and moves the caret on, so the
    // 4 would make hour 24 and is refused with a beep, leaving 20.
    f.edit->SetSelStart(0);
    uitest::Type(f.edit, "2");
    EXPECT_EQ(beeps, 0);
    uitest::Type(f.edit, "4");
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(f.edit->LineEdit()->displayText().left(2), QString("20"));
    f.edit->SetText("00:00");
    f.edit->SetSelStart(0);
    uitest::Type(f.edit, "19");
    // beeps is not reset, so an unchanged count means that both digits of 19 were taken.
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(f.edit->LineEdit()->displayText().left(2), QString("19"));
    f.edit->SetSelStart(3);
    uitest::Type(f.edit, "6");
    EXPECT_EQ(beeps, 2);
    f.form->Free();
}

TEST_F(WTDateEditTest, ListOpensOnNearestRowAndOverTheEdit)
{
    struct Row {
        const char* text;
        Qt::Key key;  // Qt::Key_unknown: the drop button
        const char* selected;
    } rows[] = {
        {"09:10", Qt::Key_unknown, "09:00"}, {"23:50", Qt::Key_unknown, "00:00"},
        {"10:00", Qt::Key_Down, "10:30"},    {"10:00", Qt::Key_Up, "09:30"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.text) + " " + r.selected);
        Fixture f = MakeFixture();
        f.edit->SetText(r.text);
        // The button opens the list on the nearest row; an arrow key opens it one row further in
        // its own direction, so Down at 10:00 selects 10:30 and Up 09:30.
        if (r.key == Qt::Key_unknown)
            uitest::Click(f.edit->DropButton(), {5, 5});
        else
            uitest::Key(f.edit, r.key);
        ASSERT_TRUE(f.edit->IsTimeListShown());
        TPopupListbox* list = f.edit->TimeList();
        ASSERT_GE(list->ItemIndex(), 0);
        EXPECT_EQ(list->Items()->Strings(list->ItemIndex()), r.selected);
        EXPECT_EQ(list->Width(), f.edit->Width() - 1);
        EXPECT_EQ(list->Height(), 24 * list->ItemHeight() + 2);
        // The selected row lies over the edit.
        TRect row = list->ItemRect(list->ItemIndex());
        TPoint rowTop = list->ClientToScreen(row.TopLeft());
        // Both tops are taken in screen coordinates, as each control counts from its own corner.
        // They may differ by up to one edit height.
        TPoint editTop = f.edit->ClientToScreen({0, 0});
        EXPECT_LE(std::abs(rowTop.Y - editTop.Y), f.edit->Height())
            << "list top " << list->Top() << " widget y " << list->Widget()->y() << " row "
            << row.Top << " top index " << list->TopIndex() << " item h " << list->ItemHeight();
        // The focus stays in the edit, which is why the tests send the list's keys to the edit.
        EXPECT_TRUE(f.edit->Focused());
        if (std::string(r.text) == "09:10") {
            uitest::SaveScreenshot(uitest::Render(list), "time_edit_list");
            uitest::SaveScreenshot(uitest::Render(f.form), "time_edit");
        }
        f.form->Free();
        uitest::ProcessEvents();
    }
}

TEST_F(WTDateEditTest, EnterAcceptsEscCancelsAndArrowsMove)
{
    Fixture f = MakeFixture();
    int closeUps = 0;
    bool lastAccept = false;
    // Receives OnCloseUp: counts the calls and keeps the last accept flag. It holds pointers to
    // the locals, which outlive the form freed at the end.
    struct H {
        int* n;
        bool* acc;
        void Up(TObject*, bool a) { ++*n; *acc = a; }
    } h{&closeUps, &lastAccept};
    f.edit->OnCloseUp = TCloseUpEvent(&h, &H::Up);
    f.edit->SetText("10:00");
    uitest::Key(f.edit, Qt::Key_Down);  // opens on 10:30
    uitest::Key(f.edit, Qt::Key_Down);  // 11:00
    // Escape still raises OnCloseUp, with false, and the row reached by the arrows is dropped.
    uitest::Key(f.edit, Qt::Key_Escape);
    EXPECT_FALSE(f.edit->IsTimeListShown());
    EXPECT_EQ(closeUps, 1);
    EXPECT_FALSE(lastAccept);
    EXPECT_EQ(f.edit->LineEdit()->displayText(), QString("10:00"));
    // The text is still 10:00, so the same two keys lead to 11:00 again: the first opens on 10:30,
    // the second moves on.
    uitest::Key(f.edit, Qt::Key_Down);
    uitest::Key(f.edit, Qt::Key_Down);
    uitest::Key(f.edit, Qt::Key_Return);
    EXPECT_EQ(closeUps, 2);
    EXPECT_TRUE(lastAccept);
    EXPECT_EQ(f.edit->LineEdit()->displayText(), QString("11:00"));
    // A time is a fraction of a day, 11:00 being 11 / 24, so it is compared with a tolerance; 1e-9
    // of a day is less than a tenth of a millisecond.
    EXPECT_NEAR(f.edit->TimeValue(), EncodeTime(11, 0, 0, 0), 1e-9);
    f.form->Free();
    uitest::ProcessEvents();
}

TEST_F(WTDateEditTest, PasteCheck)
{
    struct Row {
        const char* name;
        bool handler;
        bool clipboardText;
        bool allow;
        bool pasted;
    } rows[] = {
        {"no handler", false, true, true, true},
        {"handler says yes", true, true, true, true},
        {"handler says no", true, true, false, false},
        {"no text on the clipboard", true, false, true, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Fixture f = MakeFixture();
        if (r.clipboardText)
            Clipboard()->SetAsText("1230");
        else
            Clipboard()->Clear();
        bool allow = r.allow;
        std::string seen;
        struct H {
            bool* allow;
            std::string* seen;
            // The verdict goes back through the reference a; the text offered is kept so that the
            // test can see what the handler was asked about.
            void Can(TObject*, const std::string& t, bool& a) { *seen = t; a = *allow; }
        } h{&allow, &seen};
        if (r.handler)
            f.edit->OnNotifyCanPaste = TCanPasteEvent(&h, &H::Can);
        f.edit->SetText("00:00");
        // With everything selected the pasted digits replace the whole time, so a paste shows as a
        // text other than 00:00.
        f.edit->SelectAll();
        uitest::Key(f.edit, Qt::Key_V, Qt::ControlModifier);
        bool changed = f.edit->LineEdit()->displayText() != QString("00:00");
        EXPECT_EQ(changed, r.pasted && r.clipboardText);
        if (r.handler && r.clipboardText) {
            EXPECT_EQ(seen, "1230");
        }
        f.form->Free();
    }
}

}  // namespace

namespace {

TEST_F(WTDateEditTest, DropButtonHotAndPressed)
{
    Fixture f = MakeFixture();
    TWTSpinButton* b = f.edit->DropButton();
    EXPECT_EQ(b->FocusControl(), f.edit);
    EXPECT_EQ(b->Width(), f.edit->Height() - 3);
    QImage normal = uitest::Render(b);
    QTest::mouseMove(b->Widget(), QPoint(4, 4));
    // The enter notice is sent by hand, so the hot state does not hang on the simulated move being
    // turned into one.
    b->Perform(CM_MOUSEENTER);
    EXPECT_TRUE(b->Hot());
    QImage hot = uitest::Render(b);
    QTest::mousePress(b->Widget(), Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_TRUE(b->Pressed());
    QImage pressed = uitest::Render(b);
    QTest::mouseRelease(b->Widget(), Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_FALSE(b->Pressed());
    EXPECT_TRUE(f.edit->IsTimeListShown());  // the click dropped the list
    // Three different faces side by side for review.
    QImage all(normal.width() * 3 + 8, normal.height(), QImage::Format_RGB32);
    // Gaps of 4 pixels part the faces: with a button 18 wide they start at 0, 22 and 44 in a
    // picture 62 wide.
    all.fill(Qt::white);
    QPainter p(&all);
    p.drawImage(0, 0, normal);
    p.drawImage(normal.width() + 4, 0, hot);
    p.drawImage(2 * normal.width() + 8, 0, pressed);
    p.end();
    uitest::SaveScreenshot(all, "time_edit_button_states");
    EXPECT_NE(normal, hot);
    EXPECT_NE(hot, pressed);
    f.form->Free();
    uitest::ProcessEvents();
}

}  // namespace

namespace {

// The columns of the edit's text area (left of the button) that hold text
// pixels: dark ones on the window colour. {-1, -1} without text.
std::pair<int, int> TextColumns(TWTDateEditWithBtn* edit)
{
    // Without the focus: no caret among the text's pixels.
    edit->LineEdit()->clearFocus();
    uitest::ProcessEvents();
    QImage img = uitest::Render(edit);
    const int buttonLeft = edit->Width() - edit->Height();
    int first = -1, last = -1;
    // Starts inside the frame and stops before the button. One dark pixel is enough for a column,
    // so the break goes to the next; first is set once and last moves on. Both are inclusive, so
    // the text covers last - first + 1 columns.
    for (int x = 2; x < buttonLeft; ++x)
        for (int y = 3; y < edit->Height() - 3; ++y)
            if (qGray(img.pixel(x, y)) < 128) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
    return {first, last};
}

int FontLineHeight(TControl* c)
{
    // Measured on the control's current font, so expected heights follow whatever font the
    // platform supplies.
    return QFontMetrics(c->Font()->ToQFont()).height();
}

TEST_F(WTDateEditTest, AlignmentPlacesTheTextInItsRectangle)
{
    struct Row {
        const char* name;
        TAlignment alignment;
        Qt::Alignment qt;
    } rows[] = {
        {"left", taLeftJustify, Qt::AlignLeft},
        {"right", taRightJustify, Qt::AlignRight},
        {"centre", taCenter, Qt::AlignHCenter},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Fixture f = MakeFixture();
        f.edit->SetText("12:30");
        f.edit->SetAlignment(r.alignment);
        uitest::ProcessEvents();
        EXPECT_EQ(f.edit->Alignment(), r.alignment);
        EXPECT_EQ(f.edit->LineEdit()->alignment() & Qt::AlignHorizontal_Mask, r.qt);
        const int textWidth = QFontMetrics(f.edit->LineEdit()->font()).horizontalAdvance("12:30");
        auto [first, last] = TextColumns(f.edit);
        ASSERT_GE(first, 0);
        // The whole text shows, nothing of it scrolled away.
        EXPECT_NEAR(last - first + 1, textWidth, 3);
        const TRect text = f.edit->TextRect();
        const int buttonLeft = f.edit->Width() - f.edit->Height();
        // TextRect counts from the client area, which begins 2 pixels inside the edit, and ends 2
        // pixels before the button. With 121 by 21 the button starts at 100 and text.Right is 96.
        // TextColumns counts from the outer edge, hence the added 2 in the centred case.
        EXPECT_EQ(text.Right, buttonLeft - 2 - 2);  // client: inside the 2-pixel frame
        if (r.alignment == taLeftJustify)
            EXPECT_LE(first, 6);
        else if (r.alignment == taRightJustify)
            EXPECT_GE(last, buttonLeft - 2 - 5);
        else
            EXPECT_NEAR((first + last) / 2.0, 2 + (text.Left + text.Right) / 2.0, 3);
        EXPECT_LT(last, buttonLeft);
        uitest::SaveScreenshot(uitest::Render(f.form), std::string("time_edit_align_") + r.name);
        f.form->Free();
        uitest::ProcessEvents();
    }
}

TEST_F(WTDateEditTest, AutoSizeFitsTheTextAndTheButton)
{
    struct Row {
        const char* name;
        int fontSize;  // 0: the form's font
        const char* text;
    } rows[] = {
        {"form font", 0, "12:30"},
        {"larger font", 14, "12:30"},
        {"large font, blanks", 20, "0"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Fixture f = MakeFixture();
        if (r.fontSize)
            f.edit->Font()->SetSize(r.fontSize);
        f.edit->SetText(r.text);
        f.edit->SetAutoSize(true);
        uitest::ProcessEvents();
        const int fontHeight = FontLineHeight(f.edit);
        EXPECT_GE(f.edit->Height(), fontHeight + 6);
        // The edit can show more than the text that was set, as with "0", so the width is measured
        // on what is displayed.
        const std::string shown = FromQString(f.edit->LineEdit()->displayText());
        const int textWidth = QFontMetrics(f.edit->LineEdit()->font()).horizontalAdvance(ToQString(shown));
        EXPECT_EQ(f.edit->Width(), f.edit->AutoWidth());
        // The button is (height - 2) wide at x = width - height; the text
        // rectangle ends 2 pixels before it and holds the whole text.
        EXPECT_EQ(f.edit->DropButton()->Parent()->Left(), f.edit->Width() - f.edit->Height());
        EXPECT_EQ(f.edit->DropButton()->Parent()->Width(), f.edit->Height() - 2);
        const TRect text = f.edit->TextRect();
        // From the text's own width to 4 pixels more: narrower could not hold the text, wider
        // would leave needless room.
        EXPECT_GE(text.Right - text.Left, textWidth);
        EXPECT_LE(text.Right - text.Left, textWidth + 4);
        auto [first, last] = TextColumns(f.edit);
        ASSERT_GE(first, 0);
        // The ink lies within the advance by the glyphs' side bearings; a
        // character scrolled away would take far more.
        EXPECT_LE(last - first + 1, textWidth);
        // For an advance of 40 the ink must cover at least 40 - 2 - 4 = 34 columns.
        EXPECT_GE(last - first + 1, textWidth - 2 - textWidth / 10);
        EXPECT_LT(last, f.edit->Width() - f.edit->Height() - 1);
        uitest::SaveScreenshot(uitest::Render(f.form),
                               std::string("time_edit_autosize_") + std::to_string(r.fontSize));
        // Auto size off: the width stays as set.
        f.edit->SetAutoSize(false);
        f.edit->SetWidth(150);
        EXPECT_EQ(f.edit->Width(), 150);
        f.form->Free();
        uitest::ProcessEvents();
    }
}

TEST_F(WTDateEditTest, MinimumHeights)
{
    Fixture f = MakeFixture();
    auto* plain = new TWTDateMaskEdit(f.form);
    plain->SetParent(f.form);
    plain->SetBounds(20, 60, 121, 19);
    uitest::ProcessEvents();
    // The edit with the button: a font line + 4 border heights + 1 on
    // every resize.
    const int fontHeight = FontLineHeight(f.edit);
    // The rows go round the limit: far below, one below, exactly at it and above. Only too small a
    // height is changed.
    struct Row {
        int asked, expected;
    } rows[] = {{1, fontHeight + 5}, {fontHeight + 4, fontHeight + 5}, {fontHeight + 5, fontHeight + 5},
                {40, 40}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.asked);
        f.edit->SetHeight(r.asked);
        EXPECT_EQ(f.edit->Height(), r.expected);
        EXPECT_EQ(f.edit->DropButton()->Parent()->Height(), r.expected - 2);
    }
    // The plain edit: a font line + 6 after loading and on font changes,
    // not on a plain resize.
    plain->SetHeight(5);
    EXPECT_EQ(plain->Height(), 5);
    // Called by hand, as an edit built in code is not loaded. It is what brings the height from 5
    // up to the minimum.
    plain->Loaded();
    EXPECT_EQ(plain->Height(), FontLineHeight(plain) + 6);
    plain->Font()->SetSize(18);
    EXPECT_EQ(plain->Height(), FontLineHeight(plain) + 6);
    EXPECT_GT(plain->Height(), fontHeight + 6);
    // The minimum only raises: after 60 is set, a smaller font lowers the minimum but leaves the
    // height.
    plain->SetHeight(60);
    plain->Font()->SetSize(8);
    EXPECT_EQ(plain->Height(), 60);
    f.form->Free();
    uitest::ProcessEvents();
}

TEST_F(WTDateEditTest, CancelModeFromAnotherControlCloses)
{
    struct Row {
        const char* name;
        int sender;  // 0 another control, 1 the edit, 2 the list
        bool closes;
    } rows[] = {{"other control", 0, true}, {"the edit", 1, false}, {"the list", 2, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Fixture f = MakeFixture();
        auto* other = new TButton(f.form);
        other->SetParent(f.form);
        other->SetBounds(150, 20, 75, 25);
        f.edit->SetText("10:00");
        // 0 opens the list on the row nearest to the text, with no step up or down.
        ASSERT_TRUE(f.edit->DropTimeList(0));
        TControl* sender = r.sender == 0 ? static_cast<TControl*>(other)
                           : r.sender == 1 ? static_cast<TControl*>(f.edit)
                                           : static_cast<TControl*>(f.edit->TimeList());
        // The sender travels as a number in the message. Each of the three is turned into a
        // TControl* first, which also gives the conditional above one common type.
        f.edit->Perform(CM_CANCELMODE, 0, LPARAM(sender));
        EXPECT_EQ(f.edit->IsTimeListShown(), !r.closes);
        EXPECT_EQ(f.edit->LineEdit()->displayText(), QString("10:00"));
        f.form->Free();
        uitest::ProcessEvents();
    }
}

TEST_F(WTDateEditTest, OpenListTakesItsOwnKeysToo)
{
    // Home and End move both the list's row and the edit's caret: 47 is the last of the 48 rows,
    // and 5 the end of "10:00". A letter leaves the row where it was and the list open.
    struct Row {
        const char* name;
        Qt::Key key;
        int startRow;
        int expectedRow;  // or popuplist::kRowAfter / kRowBefore the start row
        int caret;        // the edit's caret after the key; -1: unchecked
    } rows[] = {
        {"Home", Qt::Key_Home, 20, 0, 0},
        {"End", Qt::Key_End, 20, 47, 5},
        {"PageDown", Qt::Key_PageDown, 20, popuplist::kRowAfter, -1},
        {"PageUp", Qt::Key_PageUp, 20, popuplist::kRowBefore, -1},
        {"a letter", Qt::Key_A, 20, 20, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Fixture f = MakeFixture();
        f.edit->SetText("10:00");
        ASSERT_TRUE(f.edit->DropTimeList(0));
        TPopupListbox* list = f.edit->TimeList();
        list->SetItemIndex(r.startRow);
        // The caret starts at the end opposite to the one the key leads to, so that a key the edit
        // did not act on would show.
        f.edit->SetSelStart(r.key == Qt::Key_Home ? 5 : 0);
        uitest::Key(f.edit, r.key);
        ASSERT_TRUE(f.edit->IsTimeListShown());
        popuplist::ExpectRowInView(list, r.startRow, r.expectedRow);
        if (r.caret >= 0) {
            EXPECT_EQ(f.edit->SelStart(), r.caret);
        }
        uitest::Key(f.edit, Qt::Key_Return);
        EXPECT_FALSE(f.edit->IsTimeListShown());
        f.form->Free();
        uitest::ProcessEvents();
    }
}

TEST_F(WTDateEditTest, ClickInTheListTakesTheRow)
{
    struct Row {
        const char* name;
        bool releaseInside;
        bool shownAfter;
        const char* text;
    } rows[] = {
        {"release on the row", true, false, "10:30"},
        {"release outside the list", false, true, "10:00"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Fixture f = MakeFixture();
        int closeUps = 0;
        bool accepted = false;
        struct H {
            int* n;
            bool* acc;
            void Up(TObject*, bool a) { ++*n; *acc = a; }
        } h{&closeUps, &accepted};
        f.edit->OnCloseUp = TCloseUpEvent(&h, &H::Up);
        f.edit->SetText("10:00");
        ASSERT_TRUE(f.edit->DropTimeList(0));
        TPopupListbox* list = f.edit->TimeList();
        ASSERT_EQ(list->Items()->Strings(list->ItemIndex()), "10:00");
        // The mouse moving over the next row selects it; the press keeps it.
        const int next = list->ItemIndex() + 1;
        TRect row = list->ItemRect(next);
        QPoint at(row.Left + 5, row.Top + 3);
        QWidget* w = uitest::MouseWidget(list);
        // Sent with no button down, so it is the hover alone that selects the next row.
        QMouseEvent move(QEvent::MouseMove, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(w, &move);
        EXPECT_EQ(list->ItemIndex(), next);
        QTest::mousePress(w, Qt::LeftButton, {}, at);
        EXPECT_EQ(list->ItemIndex(), next);
        // 40 pixels below the list: a release out there does not count as a choice, so the list
        // stays open, OnCloseUp is not raised and the text remains 10:00.
        QPoint release = r.releaseInside ? at : QPoint(at.x(), list->Height() + 40);
        QTest::mouseRelease(w, Qt::LeftButton, {}, release);
        uitest::ProcessEvents();
        EXPECT_EQ(f.edit->IsTimeListShown(), r.shownAfter);
        EXPECT_EQ(f.edit->LineEdit()->displayText(), QString(r.text));
        EXPECT_EQ(closeUps, r.shownAfter ? 0 : 1);
        if (!r.shownAfter) {
            EXPECT_TRUE(accepted);
            EXPECT_EQ(f.edit->TimeList(), nullptr);  // freed on close
            EXPECT_EQ(f.edit->SelStart(), 0);
        }
        f.form->Free();
        uitest::ProcessEvents();
    }
}

}  // namespace
