// The rich-text formatting panel (see RTFPanel.h).

#include "richformat/RTFPanel.h"

#include "controls/FlatStyle.h"
#include "controls/WTSpeedButton.h"
#include "controls/WTSplitButton.h"
#include "richformat/ColorDropDown.h"

namespace {

// "8".."72" as the size box offers them.
const char* const kSizes = "8,9,10,11,12,14,18,20,22,24,26,28,36,48,72";

// A whole number >= 1, else 0 (empty text: -1).
int ParseSize(const std::string& text)
{
    // The -1 keeps an empty box apart from a bad entry: SizeCheck marks only 0 as an error, while
    // Apply takes neither.
    if (text.empty())
        return -1;
    // At most four digits reach the loop, so v stays at or below 9999 and cannot overflow; "12345"
    // gives 0.
    if (text.size() > 4)
        return 0;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        // "48" runs through v = 4 to 4 * 10 + 8 = 48. "0" also ends as 0 and so counts as a bad
        // entry.
        v = v * 10 + (c - '0');
    }
    return v;
}

// RGB for a system colour, as the edit stores colours.
TColor Resolved(TColor c) { return ColorToRGB(c); }

// Runs with the flag set and restores it, also on an exception.
class TUpdatingScope {
public:
    // FWas keeps the value found on entry, so scopes can nest: an inner one ends with the flag
    // still true for the outer one.
    explicit TUpdatingScope(bool& flag) : FFlag(flag), FWas(flag) { FFlag = true; }
    ~TUpdatingScope() { FFlag = FWas; }

private:
    bool& FFlag;
    bool FWas;
};

}  // namespace

// The handlers are set after the initial colours, and Apply and AutoColor return at once as long
// as Setup has bound no edit.
TRTFPanel::TRTFPanel(TComponent* AOwner) : TComponent(AOwner)
{
    TextColor = new TChooseColor(this);
    TextColor->SetColor(0x008000);
    BackColor = new TChooseColor(this);
    BackColor->BackgroundPalette = true;
    BackColor->SetColor(0x0000FF);
    TextColor->OnColorChosen = TNotifyEvent(this, &TRTFPanel::Apply);
    TextColor->OnColorAuto = TNotifyEvent(this, &TRTFPanel::AutoColor);
    BackColor->OnColorChosen = TNotifyEvent(this, &TRTFPanel::Apply);
    BackColor->OnColorAuto = TNotifyEvent(this, &TRTFPanel::AutoColor);
}

TRTFPanel::~TRTFPanel()
{
    // Unhooks only while the handler is still this panel's own; a handler that someone else has
    // set since then stays.
    if (FEdit && FEdit->OnSelectionChange == TNotifyEvent(this, &TRTFPanel::SelectionChange))
        FEdit->OnSelectionChange = nullptr;
}

// Clears each bound pointer when its control goes, so that later calls find nullptr and skip it.
// The controls are only compared here, not called.
void TRTFPanel::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation != opRemove)
        return;
    if (AComponent == FEdit)
        FEdit = nullptr;
    if (AComponent == FBold)
        FBold = nullptr;
    if (AComponent == FItalic)
        FItalic = nullptr;
    if (AComponent == FUnderline)
        FUnderline = nullptr;
    if (AComponent == FStrikeOut)
        FStrikeOut = nullptr;
    if (AComponent == FSizeBox)
        FSizeBox = nullptr;
}

void TRTFPanel::Setup(TRichEdit* edit, TWTSpeedButton* bold, TWTSpeedButton* italic, TWTSpeedButton* underline,
                      TWTSpeedButton* strikeOut, TWTSplitButton* textColor, TWTSplitButton* backColor,
                      TFSAltComboBox* sizeBox)
{
    // The flag is up for the whole binding: filling the size box may raise its events, and after
    // an earlier Setup the box can already carry this panel's handlers, which would format the
    // edit.
    TUpdatingScope scope(FUpdating);
    ReplaceComponentRef(FEdit, edit);
    if (FEdit)
        FEdit->OnSelectionChange = TNotifyEvent(this, &TRTFPanel::SelectionChange);
    ReplaceComponentRef(FBold, bold);
    ReplaceComponentRef(FItalic, italic);
    ReplaceComponentRef(FUnderline, underline);
    ReplaceComponentRef(FStrikeOut, strikeOut);
    // This loops over the arguments, so controls that were not supplied are skipped. AllowAllUp
    // lets a second click release a button, which is how a style is switched off.
    for (TWTSpeedButton* b : {bold, italic, underline, strikeOut})
        if (b) {
            b->SetAllowAllUp(true);
            b->OnClick = TNotifyEvent(this, &TRTFPanel::Apply);
        }
    TextColor->SetButton(textColor);
    BackColor->SetButton(backColor);
    ReplaceComponentRef(FSizeBox, sizeBox);
    if (FSizeBox) {
        FSizeBox->Items()->SetCommaText(kSizes);
        FSizeBox->SetText(FEdit ? std::to_string(FEdit->Font()->Size()) : std::string("12"));
        FSizeBox->OnSelect = TNotifyEvent(this, &TRTFPanel::Apply);
        FSizeBox->OnChange = TNotifyEvent(this, &TRTFPanel::SizeCheck);
        FSizeBox->OnKeyUp = TKeyEvent(this, &TRTFPanel::SizeKeyUp);
    }
}

// The caller must have checked FEdit. Only the attributes named in Mask change; the others in the
// selection keep their values.
void TRTFPanel::ApplyFormat(const TCharFormat2& format)
{
    // Nothing selected: the word at the caret takes the format.
    FEdit->SetSelCharFormat(format, FEdit->SelLength() != 0 ? SCF_SELECTION : SCF_SELECTION | SCF_WORD);
}

// One handler serves the buttons, the colour choosers and the size box; Sender decides which
// attribute is written. It does nothing while the panel itself is updating the controls.
void TRTFPanel::Apply(TObject* Sender)
{
    if (FUpdating || !FEdit)
        return;
    TCharFormat2 f;
    // The !b test matters when Sender and an unbound button are both nullptr and would otherwise
    // match. Each of the four bits has the same value as mask and as effect, so Mask = bit with
    // Effects = 0 switches the style off.
    auto style = [&](TWTSpeedButton* b, uint32_t bit) {
        if (Sender != b || !b)
            return false;
        f.Mask = bit;
        f.Effects = b->Down() ? bit : 0;
        ApplyFormat(f);
        return true;
    };
    if (style(FBold, CFM_BOLD) || style(FItalic, CFM_ITALIC) || style(FUnderline, CFM_UNDERLINE) ||
        style(FStrikeOut, CFM_STRIKEOUT))
        return;
    if (Sender == TextColor || Sender == BackColor) {
        auto* chooser = static_cast<TChooseColor*>(Sender);
        // MarkCurrent and CurrentColor were stored by UpdateState, so the choice is compared with
        // the format read last, and only if that colour was explicit.
        if (chooser->MarkCurrent && chooser->Color() == chooser->CurrentColor) {
            // The colour the text already has: back to automatic.
            AutoColor(Sender);
            return;
        }
        if (Sender == TextColor) {
            f.Mask = CFM_COLOR;
            f.TextColor = Resolved(chooser->Color());
        } else {
            f.Mask = CFM_BACKCOLOR;
            f.BackColor = Resolved(chooser->Color());
        }
        ApplyFormat(f);
        // Reads the new colour back into the chooser, so that choosing the same one again is
        // recognised as a repeat.
        UpdateState();
        return;
    }
    if (Sender == FSizeBox && FSizeBox) {
        int size = ParseSize(FSizeBox->Text());
        if (size > 0) {
            f.Mask = CFM_SIZE;
            // The height is in twentieths of a point: 12 becomes 240. The cap of 1638 gives 32760,
            // which still fits a signed 16-bit number; an entry of 9999 is applied as 1638.
            f.Height = std::min(size, 1638) * 20;
            ApplyFormat(f);
        }
        // Runs for refused entries too, so "abc" leaves the text alone and shows the error border.
        SizeCheck(FSizeBox);
    }
}

// The auto effect together with its mask bit removes the explicit colour, so no colour value is
// filled in.
void TRTFPanel::AutoColor(TObject* Sender)
{
    if (FUpdating || !FEdit)
        return;
    TCharFormat2 f;
    if (Sender == TextColor) {
        f.Mask = CFM_COLOR;
        f.Effects = CFE_AUTOCOLOR;
    } else if (Sender == BackColor) {
        f.Mask = CFM_BACKCOLOR;
        f.Effects = CFE_AUTOBACKCOLOR;
    } else {
        return;
    }
    ApplyFormat(f);
    UpdateState();
}

void TRTFPanel::SizeCheck(TObject*)
{
    if (!FSizeBox)
        return;
    int size = ParseSize(FSizeBox->Text());
    // An empty box (-1) keeps the normal border, because UpdateState itself empties it for mixed
    // sizes.
    FSizeBox->SetErrorBorder(size == 0 ? fsErrorBorder : fsNormalBorder);
}

// Typing only runs SizeCheck; Enter applies the typed size. Setting Key to 0 marks the key as
// handled.
void TRTFPanel::SizeKeyUp(TObject*, uint16_t& Key, TShiftState)
{
    if (Key == VK_RETURN) {
        Apply(FSizeBox);
        Key = 0;
    } else if (Key == VK_ESCAPE) {
        // Rewrites the box from the edit, which discards what was typed, before the focus goes
        // back.
        UpdateState();
        if (FEdit && FEdit->CanFocus())
            FEdit->SetFocus();
        Key = 0;
    }
}

void TRTFPanel::SelectionChange(TObject*)
{
    UpdateState();
    SizeCheck(FSizeBox);
}

void TRTFPanel::UpdateState()
{
    // Without a widget there is no selection format to read, so the controls stay as they are.
    if (!FEdit || !FEdit->WidgetAllocated())
        return;
    // SetDown and SetText below may raise the controls' events; the flag keeps Apply from writing
    // the format just read back into the edit.
    TUpdatingScope scope(FUpdating);
    // Mask tells which attributes are the same over the whole selection. A half-bold selection
    // lacks CFM_BOLD, so the bold button is shown up.
    TCharFormat2 f = FEdit->GetSelCharFormat();
    auto show = [&](TWTSpeedButton* b, uint32_t bit) {
        if (b)
            b->SetDown((f.Mask & bit) && (f.Effects & bit));
    };
    show(FBold, CFM_BOLD);
    show(FItalic, CFM_ITALIC);
    show(FUnderline, CFM_UNDERLINE);
    show(FStrikeOut, CFM_STRIKEOUT);
    if (FSizeBox) {
        // A height of 240 is shown as 12; mixed sizes leave the box empty.
        FSizeBox->SetText((f.Mask & CFM_SIZE) ? std::to_string(f.Height / 20) : std::string());
        FSizeBox->SetErrorBorder(fsNormalBorder);
    }
    // A colour is marked as current only if it is uniform and explicit. Otherwise MarkCurrent is
    // false, and Apply does not take a choice as a repeat.
    bool text = (f.Mask & CFM_COLOR) && !(f.Effects & CFE_AUTOCOLOR);
    TextColor->CurrentColor = text ? f.TextColor : kColorAuto;
    TextColor->MarkCurrent = text;
    bool back = (f.Mask & CFM_BACKCOLOR) && !(f.Effects & CFE_AUTOBACKCOLOR);
    BackColor->CurrentColor = back ? f.BackColor : kColorAuto;
    BackColor->MarkCurrent = back;
}

void SetRichEditSel(TRichEdit* edit, int start, int length)
{
    if (!edit)
        return;
    // The start goes first because setting it collapses the selection; the length then extends it
    // from there.
    edit->SetSelStart(start);
    edit->SetSelLength(length);
}

void MarkRichEditLink(TRichEdit* edit, int start, int length)
{
    if (!edit)
        return;
    // The selection stays on the link afterwards; a caller that needs the former one must save it.
    SetRichEditSel(edit, start, length);
    TCharFormat2 f;
    f.Mask = CFM_LINK;
    f.Effects = CFE_LINK;
    // SCF_WORD is left out, so a length of 0 does not spread the link to the word at the caret.
    edit->SetSelCharFormat(f, SCF_SELECTION);
}

std::string GetRichEditTextRange(TRichEdit* edit, int first, int last)
{
    // The range is first..last with last excluded, as the edit reports it.
    if (!edit || last <= first)
        return {};
    // The edit takes a start and a length: 5 to 9 asks for 4 characters from 5.
    return edit->GetTextRange(first, last - first);
}
