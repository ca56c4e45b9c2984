// The time edit: refused keys, the nearest half-hour row, the list's
// placement and keys, and the paste check.

#include "platform/ui/tests/ui_harness.h"

#include <QLineEdit>
#include <QPainter>

#include "controls/WTDateEdit.h"
#include "platform/ui/clipbrd.h"

namespace {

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
    f.edit->SetBounds(20, 20, 121, 21);
    f.form->Show();
    f.edit->SetFocus();
    uitest::ProcessEvents();
    return f;
}

TEST(WTDateEditRules, KeysKeepHoursAndMinutesPossible)
{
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
    bool exact = true;
    EXPECT_EQ(NearestTimeRow({}, 0, exact), -1);
    // An unreadable row counts as midnight at the end.
    EXPECT_EQ(NearestTimeRow({"08:00", "xx"}, EncodeTime(20, 0, 0, 0), exact), 1);
}

TEST_F(WTDateEditTest, TypingTwoThenFourRefusesTheSecondDigit)
{
    Fixture f = MakeFixture();
    f.edit->SetText("00:00");
    f.edit->SetSelStart(0);
    uitest::Type(f.edit, "2");
    EXPECT_EQ(beeps, 0);
    uitest::Type(f.edit, "4");
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(f.edit->LineEdit()->displayText().left(2), QString("20"));
    f.edit->SetText("00:00");
    f.edit->SetSelStart(0);
    uitest::Type(f.edit, "19");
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
        TPoint editTop = f.edit->ClientToScreen({0, 0});
        EXPECT_LE(std::abs(rowTop.Y - editTop.Y), f.edit->Height())
            << "list top " << list->Top() << " widget y " << list->Widget()->y() << " row "
            << row.Top << " top index " << list->TopIndex() << " item h " << list->ItemHeight();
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
    struct H {
        int* n;
        bool* acc;
        void Up(TObject*, bool a) { ++*n; *acc = a; }
    } h{&closeUps, &lastAccept};
    f.edit->OnCloseUp = TCloseUpEvent(&h, &H::Up);
    f.edit->SetText("10:00");
    uitest::Key(f.edit, Qt::Key_Down);  // opens on 10:30
    uitest::Key(f.edit, Qt::Key_Down);  // 11:00
    uitest::Key(f.edit, Qt::Key_Escape);
    EXPECT_FALSE(f.edit->IsTimeListShown());
    EXPECT_EQ(closeUps, 1);
    EXPECT_FALSE(lastAccept);
    EXPECT_EQ(f.edit->LineEdit()->displayText(), QString("10:00"));
    uitest::Key(f.edit, Qt::Key_Down);
    uitest::Key(f.edit, Qt::Key_Down);
    uitest::Key(f.edit, Qt::Key_Return);
    EXPECT_EQ(closeUps, 2);
    EXPECT_TRUE(lastAccept);
    EXPECT_EQ(f.edit->LineEdit()->displayText(), QString("11:00"));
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
            void Can(TObject*, const std::string& t, bool& a) { *seen = t; a = *allow; }
        } h{&allow, &seen};
        if (r.handler)
            f.edit->OnNotifyCanPaste = TCanPasteEvent(&h, &H::Can);
        f.edit->SetText("00:00");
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
