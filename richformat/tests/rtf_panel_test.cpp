// The formatting panel driving a rich edit: styles on the word at the
// caret, colours (the current one back to automatic, "Авто"), the size box
// with its error frame, Enter and Escape, and the controls following the
// selection.

#include "rf_fixture.h"

#include "controls/FlatStyle.h"
#include "controls/WTSpeedButton.h"
#include "controls/WTSplitButton.h"
#include "controls/WTRichEdit.h"
#include "platform/core/cp1251.h"
#include "richformat/ColorDropDown.h"
#include "richformat/RTFPanel.h"

namespace {

// Drives the formatting panel through real controls on a shown form and reads the outcome back
// from the rich edit. Setup connects the edit, four style buttons, two colour buttons and the size
// box. From then on data runs both ways: clicks, Apply and Enter change the format of the
// selection, and a changed selection updates the controls. That second path needs events to be
// processed, so the tests call ProcessEvents before they look at a control after moving the
// selection.
class RTFPanelTest : public rftest::RFTest {
protected:
    void SetUp() override
    {
        rftest::RFTest::SetUp();
        Form = std::make_unique<TForm>(nullptr);
        Form->SetBounds(50, 50, 420, 200);
        auto button = [&](const std::string& caption, int x) {
            auto* b = new TWTSpeedButton(Form.get());
            b->SetParent(Form.get());
            b->SetCaption(caption);
            b->SetShowCaption(true);
            b->SetBounds(x, 4, 26, 24);
            // A toggle of its own: a group of one that may be all up.
            b->SetAllowAllUp(true);
            b->SetFreeGroupIndex(20);
            return b;
        };
        Bold = button(W("Ж"), 4);
        Italic = button(W("К"), 32);
        Underline = button(W("Ч"), 60);
        Strike = button(W("З"), 88);
        TextBtn = new TWTSplitButton(Form.get());
        TextBtn->SetParent(Form.get());
        TextBtn->SetCaption("A");
        TextBtn->SetBounds(120, 4, 44, 24);
        BackBtn = new TWTSplitButton(Form.get());
        BackBtn->SetParent(Form.get());
        BackBtn->SetCaption("a ");
        BackBtn->SetBounds(168, 4, 44, 24);
        Size = new TFSAltComboBox(Form.get());
        Size->SetParent(Form.get());
        Size->SetBounds(218, 4, 60, 24);
        Edit = new TWTRichEdit(Form.get());
        Edit->SetParent(Form.get());
        Edit->SetBounds(4, 34, 400, 150);
        Edit->SetText("one two three");
        Panel = new TRTFPanel(Form.get());
        // Setup takes every control at once, so the panel comes after all of them.
        Panel->Setup(Edit, Bold, Italic, Underline, Strike, TextBtn, BackBtn, Size);
        Form->Show();
        uitest::ProcessEvents();
    }
    void TearDown() override
    {
        // The controls were created with the form as owner and go with it, so the raw pointers of
        // the fixture are invalid from here on.
        Form.reset();
        rftest::RFTest::TearDown();
    }
    // Moves the selection as a side effect, so a test that goes on formatting has to select its
    // range again. In the result a Mask bit says that the attribute is the same over the whole
    // range, and only then does the Effects bit speak for all of it.
    TCharFormat2 FormatOf(int start, int length)
    {
        SetRichEditSel(Edit, start, length);
        return Edit->GetSelCharFormat();
    }
    std::unique_ptr<TForm> Form;
    TWTSpeedButton *Bold, *Italic, *Underline, *Strike;
    TWTSplitButton *TextBtn, *BackBtn;
    TFSAltComboBox* Size;
    TWTRichEdit* Edit;
    TRTFPanel* Panel;
};

TEST_F(RTFPanelTest, StyleButtonsFormatTheWordAtTheCaret)
{
    // Setup was given a new, empty box, so these sizes come from the panel.
    EXPECT_EQ(Size->Items()->Count(), 15);
    struct Case {
        TWTSpeedButton* button;
        uint32_t bit;
    };
    const Case cases[] = {{Bold, CFM_BOLD}, {Italic, CFM_ITALIC}, {Underline, CFM_UNDERLINE}, {Strike, CFM_STRIKEOUT}};
    // The cases share one edit and the styles add up from case to case; this does no harm, as each
    // case looks only at its own bit.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bit);
        TWTSpeedButton* b = c.button;
        Edit->SetSelStart(5);  // inside "two", nothing selected
        uitest::Click(b, {5, 5});
        EXPECT_TRUE(b->Down());
        // "two" occupies positions 4 to 6. The click was made with a bare caret at 5, so the whole
        // word around it must have changed.
        TCharFormat2 word = FormatOf(4, 3);
        EXPECT_TRUE((word.Mask & c.bit) && (word.Effects & c.bit));
        TCharFormat2 other = FormatOf(0, 3);
        EXPECT_FALSE(other.Effects & c.bit);
        // The controls follow the selection.
        SetRichEditSel(Edit, 4, 3);
        uitest::ProcessEvents();
        EXPECT_TRUE(b->Down());
        SetRichEditSel(Edit, 0, 3);
        uitest::ProcessEvents();
        EXPECT_FALSE(b->Down());
        // A mixed selection shows the button up; pressing it sets all.
        SetRichEditSel(Edit, 0, 7);
        uitest::ProcessEvents();
        EXPECT_FALSE(b->Down());
        uitest::Click(b, {5, 5});
        TCharFormat2 all = FormatOf(0, 7);
        EXPECT_TRUE((all.Mask & c.bit) && (all.Effects & c.bit));
    }
    uitest::SaveScreenshot(uitest::Render(Form.get()), "rtf_panel_bar");
}

TEST_F(RTFPanelTest, ColoursAndAutomatic)
{
    SetRichEditSel(Edit, 0, 3);
    Panel->TextColor->SetColor(clRed);
    // Apply is given the drop-down whose colour was set, and that tells it whether to change the
    // text or the background.
    Panel->Apply(Panel->TextColor);
    TCharFormat2 f = FormatOf(0, 3);
    EXPECT_TRUE(f.Mask & CFM_COLOR);
    EXPECT_FALSE(f.Effects & CFE_AUTOCOLOR);
    EXPECT_EQ(f.TextColor, clRed);
    uitest::ProcessEvents();
    EXPECT_TRUE(Panel->TextColor->MarkCurrent);
    EXPECT_EQ(Panel->TextColor->CurrentColor, clRed);
    // Picking the colour the text already has: automatic again.
    Panel->Apply(Panel->TextColor);
    f = FormatOf(0, 3);
    EXPECT_TRUE(f.Effects & CFE_AUTOCOLOR);
    // Background, then "Нет" (automatic).
    SetRichEditSel(Edit, 0, 3);
    Panel->BackColor->SetColor(0x00FFFF);
    Panel->Apply(Panel->BackColor);
    EXPECT_EQ(FormatOf(0, 3).BackColor, TColor(0x00FFFF));
    SetRichEditSel(Edit, 0, 3);
    Panel->AutoColor(Panel->BackColor);
    EXPECT_TRUE(FormatOf(0, 3).Effects & CFE_AUTOBACKCOLOR);
    // A mixed-colour selection marks nothing current.
    SetRichEditSel(Edit, 0, 3);
    Panel->TextColor->SetColor(clBlue);
    Panel->Apply(Panel->TextColor);
    // "one" is now blue while the rest of the range has kept its automatic colour.
    SetRichEditSel(Edit, 0, 7);
    uitest::ProcessEvents();
    EXPECT_FALSE(Panel->TextColor->MarkCurrent);
    EXPECT_EQ(Panel->TextColor->CurrentColor, kColorAuto);
}

TEST_F(RTFPanelTest, SizeBoxChecksAndApplies)
{
    struct Case {
        std::string text;
        TFrameState frame;
        int height;  // twips of "one" after Enter; 0: unchanged
    };
    // A point is 20 twips, so "14" gives 280 and "9" gives 180. Zero and letters get the error
    // frame; an empty box is no error but changes nothing either. The "9" has to stay last,
    // because the checks after the loop expect "one" to have that size.
    const Case cases[] = {
        {"14", fsNormalBorder, 280}, {"0", fsErrorBorder, 0},  {"abc", fsErrorBorder, 0},
        {"", fsNormalBorder, 0},     {"9", fsNormalBorder, 180},
    };
    // Untouched text shows the edit's own size.
    SetRichEditSel(Edit, 0, 3);
    uitest::ProcessEvents();
    EXPECT_EQ(Size->Text(), std::to_string(Edit->Font()->Size()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SetRichEditSel(Edit, 0, 3);
        // Read again for each case: after "14" the rejected entries must leave 280 in place, not
        // the original height.
        int before = Edit->GetSelCharFormat().Height;
        Size->SetText(c.text);
        Panel->SizeCheck(Size);
        EXPECT_EQ(Size->ErrorBorder(), c.frame);
        uint16_t key = VK_RETURN;
        Size->OnKeyUp(Size, key, TShiftState());
        // The key is passed by reference, and the handler sets it to 0 to mark it as consumed,
        // even when the entry was refused.
        EXPECT_EQ(key, 0);
        EXPECT_EQ(FormatOf(0, 3).Height, c.height ? c.height : before);
    }
    // Mixed sizes: an empty box; Escape restores the shown size.
    SetRichEditSel(Edit, 0, 7);
    uitest::ProcessEvents();
    EXPECT_EQ(Size->Text(), "");
    SetRichEditSel(Edit, 0, 3);
    uitest::ProcessEvents();
    EXPECT_EQ(Size->Text(), "9");
    // Only the text of the box changes here. Without Enter the size is not applied, so Escape can
    // return to the 9 of the selection.
    Size->SetText("40");
    uint16_t esc = VK_ESCAPE;
    Size->OnKeyUp(Size, esc, TShiftState());
    EXPECT_EQ(Size->Text(), "9");
}

TEST_F(RTFPanelTest, SmallEditFunctions)
{
    SetRichEditSel(Edit, 4, 3);
    EXPECT_EQ(Edit->SelText(), "two");
    EXPECT_EQ(GetRichEditTextRange(Edit, 4, 7), "two");
    // The third argument is an end position, not a length; a range that ends before it starts
    // gives an empty text.
    EXPECT_EQ(GetRichEditTextRange(Edit, 7, 4), "");
    MarkRichEditLink(Edit, 8, 5);
    TCharFormat2 f = FormatOf(8, 5);
    EXPECT_TRUE((f.Mask & CFM_LINK) && (f.Effects & CFE_LINK));
    int s = 0, e = 0;
    // Here 8 and 5 are start and length, while LinkAt reports start and end. Position 9 lies
    // inside "three", so it yields 8 and 13, the end being one past the last character.
    EXPECT_TRUE(Edit->LinkAt(9, s, e));
    EXPECT_EQ(s, 8);
    EXPECT_EQ(e, 13);
}

}  // namespace
