// The spin edit: limits, stepping, the value types, typing rules, the
// decimal separator, read-only arrows, the arrows' clicks.

#include "platform/ui/tests/ui_harness.h"

#include "controls/FSSpinEdit.h"
#include "platform/ui/mask.h"

using uitest::PixelAt;

namespace {

// Exercises a spin edit on a real form through arrow clicks, typed keys and the exit message, and
// compares the resulting text, value and event counts. Make builds the form with its edit and
// counting handlers, and Free takes both down again. The beep count belongs to the test object,
// not to the Fixture, so it runs on when a test builds a second edit.
class FSSpinEditTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        uitest::UiTest::SetUp();
        SetMessageBeepHandler([this](uint32_t) { ++beeps; });
    }
    void TearDown() override
    {
        // The handler captures this test object, so it is removed before the object goes away.
        SetMessageBeepHandler(nullptr);
        uitest::UiTest::TearDown();
    }
    int beeps = 0;
};

struct Fixture {
    TForm* form = nullptr;
    TFSSpinEdit* edit = nullptr;
    int changes = 0, tops = 0, bottoms = 0;
};

// The type and limits are set before the text, and the handlers are attached after it, so this
// setup is not counted as changes. The caller releases the result with Free.
Fixture* Make(TValueType kind, double min, double max, const std::string& text)
{
    auto* f = new Fixture;
    f->form = NewForm<TForm>(nullptr);
    f->form->SetBounds(100, 100, 240, 80);
    f->edit = new TFSSpinEdit(f->form);
    f->edit->SetParent(f->form);
    f->edit->SetBounds(10, 10, 120, 21);
    f->edit->SetValueType(kind);
    f->edit->SetMinValue(min);
    f->edit->SetMaxValue(max);
    f->edit->SetText(text);
    f->edit->OnChange = TNotifyEvent(f, +[](Fixture* s, TObject*) { ++s->changes; });
    f->edit->OnTopClick = TNotifyEvent(f, +[](Fixture* s, TObject*) { ++s->tops; });
    f->edit->OnBottomClick = TNotifyEvent(f, +[](Fixture* s, TObject*) { ++s->bottoms; });
    f->form->Show();
    return f;
}

// The edit's events hold a raw pointer to the fixture, so the form goes first and the fixture
// after it.
void Free(Fixture* f)
{
    f->form->Free();
    delete f;
}

}  // namespace

TEST_F(FSSpinEditTest, SteppingAndLimits)
{
    struct Row {
        const char* name;
        TValueType kind;
        double min, max;
        const char* text;
        bool up;
        const char* want;
        int changes;
    };
    // The result is limited after the step: 25 down gives 24, which is cut to 10 as a single
    // change. Text that is no number starts from the minimum, so "abc" with minimum 5 goes up to
    // 6.
    const Row rows[] = {
        {"integer at the maximum stays", vtInteger, 0, 10, "10", true, "10", 0},
        {"integer steps up", vtInteger, 0, 10, "4", true, "5", 1},
        {"integer at the minimum stays", vtInteger, 0, 10, "0", false, "0", 0},
        {"equal limits: no limits", vtInteger, 0, 0, "-3", false, "-4", 1},
        {"above the maximum is pulled in", vtInteger, 0, 10, "25", false, "10", 1},
        {"not a number reads the minimum", vtInteger, 5, 10, "abc", true, "6", 1},
        {"hex FF + 1", vtHex, 0, 0, "FF", true, "100", 1},
        {"float with comma", vtFloat, 0, 0, "1,25", true, "2,25", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture* f = Make(row.kind, row.min, row.max, row.text);
        f->edit->DecimalSeparator = ',';
        // Drops whatever was counted before the click, so that the row measures the step alone.
        f->changes = 0;
        if (row.up)
            f->edit->UpClick(f->edit);
        else
            f->edit->DownClick(f->edit);
        EXPECT_EQ(f->edit->Text(), row.want);
        EXPECT_EQ(f->changes, row.changes);
        // The click event fires even when a limit leaves the text as it was.
        EXPECT_EQ(row.up ? f->tops : f->bottoms, 1);
        Free(f);
    }
}

TEST_F(FSSpinEditTest, ValuesOfEachType)
{
    Fixture* f = Make(vtHex, 0, 0, "0");
    f->edit->SetValue(255);
    EXPECT_EQ(f->edit->Text(), "FF");
    EXPECT_EQ(f->edit->Value(), 255);
    f->edit->SetText("ff");
    EXPECT_EQ(f->edit->Value(), 255);
    // One bad digit spoils the whole text: the value is 0, not the F before it.
    f->edit->SetText("FG");
    EXPECT_EQ(f->edit->Value(), 0);
    f->edit->DecimalSeparator = ',';
    f->edit->SetIncrement(0.4);
    f->edit->SetValueType(vtFloat);
    f->edit->SetValue(2.5);
    EXPECT_EQ(f->edit->Text(), "2,50");
    f->edit->SetDecimal(3);
    // Changing the number of decimals rewrites the text at once, without a new value being set.
    EXPECT_EQ(f->edit->Text(), "2,500");
    EXPECT_DOUBLE_EQ(f->edit->Increment(), 0.4);
    // Float to integer: the value rounds, the increment 0.4 becomes 1.
    f->edit->SetValueType(vtInteger);
    // The tie 2.5 ends at 2, so rounding halves upwards would fail here.
    EXPECT_EQ(f->edit->Text(), "2");
    EXPECT_DOUBLE_EQ(f->edit->Increment(), 1);
    // Limits round for the integer kinds when the text is no number.
    f->edit->SetMinValue(2.6);
    f->edit->SetMaxValue(9);
    f->edit->SetText("x");
    // The minimum 2.6 becomes 3; cutting off the fraction would give 2.
    EXPECT_EQ(f->edit->Value(), 3);
    Free(f);
}

TEST_F(FSSpinEditTest, TypingRules)
{
    Fixture* f = Make(vtFloat, 0, 0, "");
    f->edit->DecimalSeparator = ',';
    f->edit->SetFocus();
    // The typed point is turned into the current separator, without a beep.
    uitest::Type(f->edit, "12.5");
    EXPECT_EQ(f->edit->Text(), "12,5");
    uitest::Type(f->edit, ",");
    EXPECT_EQ(f->edit->Text(), "12,5");
    EXPECT_EQ(beeps, 1);
    // The first e and the 3 are taken as an exponent; the second E is refused with a beep.
    uitest::Type(f->edit, "e3E");
    EXPECT_EQ(f->edit->Text(), "12,5e3");
    EXPECT_EQ(beeps, 2);
    Free(f);

    f = Make(vtHex, 0, 0, "");
    f->edit->SetFocus();
    uitest::Type(f->edit, "aF9g");
    EXPECT_EQ(f->edit->Text(), "aF9");
    EXPECT_EQ(beeps, 3);
    f->edit->SetEditorEnabled(false);
    uitest::Type(f->edit, "1");
    uitest::Key(f->edit, Qt::Key_Backspace);
    EXPECT_EQ(f->edit->Text(), "aF9");
    // The typed 1 and the Backspace are each refused with a beep, on top of the three before.
    EXPECT_EQ(beeps, 5);
    // The arrow keys still step.
    uitest::Key(f->edit, Qt::Key_Up);
    // Stepping writes the number anew, so the typed lower-case a becomes a capital: AF9 + 1 = AFA.
    EXPECT_EQ(f->edit->Text(), "AFA");
    Free(f);
}

TEST_F(FSSpinEditTest, LeavingAndReadOnly)
{
    Fixture* f = Make(vtInteger, 1, 15, "40");
    // Leaving the edit (the focus moving on) limits the value.
    f->edit->Perform(CM_EXIT);
    EXPECT_EQ(f->edit->Text(), "15");
    // A pasted non-number reads as the minimum, which lies inside: left alone.
    f->edit->SetText("abc");
    f->edit->Perform(CM_EXIT);
    EXPECT_EQ(f->edit->Text(), "abc");
    EXPECT_EQ(f->edit->Value(), 1);
    f->edit->SetReadOnly(true);
    f->edit->SetText("7");
    f->changes = 0;
    f->edit->UpClick(f->edit);
    f->edit->DownClick(f->edit);
    EXPECT_EQ(f->edit->Text(), "7");
    // One beep for each refused arrow click; leaving the edit earlier made none.
    EXPECT_EQ(beeps, 2);
    EXPECT_EQ(f->changes, 0);
    EXPECT_EQ(f->tops + f->bottoms, 0);
    Free(f);
}

TEST_F(FSSpinEditTest, ArrowsClickAndLook)
{
    Fixture* f = Make(vtInteger, 0, 100, "10");
    TWTUpDown* arrows = f->edit->Button();
    EXPECT_EQ(arrows->Width(), 17);
    EXPECT_EQ(arrows->Left() + arrows->Width(), f->edit->ClientWidth() - 1);
    // A press in the upper half steps at once, before any release.
    QTest::mousePress(arrows->Widget(), Qt::LeftButton, Qt::NoModifier, QPoint(8, 3));
    EXPECT_EQ(f->edit->Text(), "11");
    // The arrows keep no count of their own; the number lives in the edit's text.
    EXPECT_EQ(arrows->Position(), 0);
    // Held: the auto-repeat steps again.
    EXPECT_TRUE(uitest::WaitFor([&] { return f->edit->Text() == "13"; }, 2000));
    QTest::mouseRelease(arrows->Widget(), Qt::LeftButton, Qt::NoModifier, QPoint(8, 3));
    // Read after the release, since one more repeat may have come in after 13 was seen. The text
    // must then stay the same for 300 ms, which shows that the repeat has stopped.
    const std::string held = f->edit->Text();
    QTest::qWait(300);
    EXPECT_EQ(f->edit->Text(), held);
    // Three pixels above the bottom edge is the down arrow, which takes one off the held value.
    uitest::Click(arrows, {8, arrows->Height() - 3});
    EXPECT_EQ(f->edit->Value() + 1, std::stoi(held));
    EXPECT_TRUE(f->edit->Modified());
    QImage img = uitest::Render(f->edit);
    EXPECT_EQ(PixelAt(img, arrows->Left() + 8, arrows->Top() + 4), clBlack);  // the up arrow's tip row
    uitest::SaveScreenshot(img, "spin_edit");
    f->edit->SetEnabled(false);
    EXPECT_FALSE(arrows->Enabled());
    uitest::SaveScreenshot(uitest::Render(f->edit), "spin_edit_disabled");
    Free(f);
}
