// The check box with linked controls.

#include "controls/WTCheckBox.h"

#include <QWidget>

#include "controls/DrawFunctions.h"
#include "controls/FlatStyle.h"
#include "platform/core/format.h"

// Keeps the enabled state of other controls in step with a check box, and sizes and paints the box
// itself. Clicks, loading and changes to the links lead to UpdateLinkedControls, which applies
// this rule to each linked control. Link changes pass through Changed, which holds them back while
// an update is open. A link saves its control's enabled state when it takes the control and, if
// the collection is set to restore, gives it back on letting go. Caption, font and parent changes
// recompute the automatic width.
bool LinkedControlEnabled(TWTLinkedControlsOptions O, bool C, bool E)
{
    // Inversion comes first, so the link flags judge the inverted values: with wtloLinkChecked and
    // wtloInvertChecked, an unchecked box enables the control.
    if (O.Contains(wtloInvertChecked)) C = !C;
    if (O.Contains(wtloInvertEnabled)) E = !E;
    const bool byChecked = O.Contains(wtloLinkChecked), byEnabled = O.Contains(wtloLinkEnabled);
    if (byChecked && byEnabled)
        return C && E;
    // With one link flag the other input is ignored. With neither flag the answer is false, so a
    // linked control without link options is disabled.
    return (byChecked && C) || (byEnabled && E);
}

// ---------------------------------------------------------------- TWTLinkedControl

TWTLinkedControl::TWTLinkedControl(TWTLinkedControls* Collection) : FCollection(Collection) {}

TWTLinkedControl::~TWTLinkedControl()
{
    TWTCheckBox* box = FCollection->Owner();
    // A control that is itself being destroyed is left untouched: there is no state worth
    // restoring.
    if (FControl && !FControl->Destroying()) {
        if (!box->Destroying())
            box->RemoveFreeNotification(FControl);
        if (FCollection->RestoreEnabled()) {
            try {
                FControl->SetEnabled(FSavedEnabled);
            } catch (...) {
                // The control may be half gone with its form; nothing to give back then.
            }
        }
    }
}

void TWTLinkedControl::SetControl(TControl* AControl)
{
    // Besides saving work, this protects FSavedEnabled: taking the same control again would save
    // the state the link has imposed, not the control's own.
    if (AControl == FControl)
        return;
    TWTCheckBox* box = FCollection->Owner();
    if (AControl == box)
        throw Exception("Cannot link to owner control");
    if (FControl) {
        if (!FControl->Destroying()) {
            box->RemoveFreeNotification(FControl);
            if (FCollection->RestoreEnabled())
                FControl->SetEnabled(FSavedEnabled);
        }
    }
    // A box being destroyed takes no new control, since it no longer acts on removal notices and
    // could not drop the pointer later.
    FControl = box->Destroying() ? nullptr : AControl;
    if (FControl) {
        // Read before Changed below, which may at once overwrite the control's enabled state.
        FSavedEnabled = FControl->Enabled();
        box->FreeNotification(FControl);
    }
    FCollection->Changed();
}

void TWTLinkedControl::SetOptions(TWTLinkedControlsOptions AOptions)
{
    if (AOptions == FOptions)
        return;
    FOptions = AOptions;
    FCollection->Changed();
}

void TWTLinkedControl::Assign(const TWTLinkedControl& Source)
{
    FCollection->BeginUpdate();
    SetControl(Source.Control());
    // Written directly rather than through SetOptions, so the Changed call below is needed when
    // only the options differ. The update bracket keeps the new control from being driven by the
    // old options.
    FOptions = Source.Options();
    FCollection->Changed();
    FCollection->EndUpdate();
}

// ---------------------------------------------------------------- TWTLinkedControls

TWTLinkedControls::~TWTLinkedControls()
{
    // Items first: they give their controls back while the box is whole
    // enough to answer Destroying().
    FUpdateCount = 1;
    FItems.clear();
}

TWTLinkedControl* TWTLinkedControls::Items(int i) const
{
    return i >= 0 && i < Count() ? FItems[size_t(i)].get() : nullptr;
}

TWTLinkedControl* TWTLinkedControls::Add()
{
    FItems.push_back(std::make_unique<TWTLinkedControl>(this));
    Changed();
    return FItems.back().get();
}

TWTLinkedControl* TWTLinkedControls::Add(TControl* Control, TWTLinkedControlsOptions Options)
{
    // Holds back the pass until the item has both options and control; up to three changes then
    // cause one pass.
    BeginUpdate();
    TWTLinkedControl* item = nullptr;
    try {
        item = Add();
        item->SetOptions(Options);
        item->SetControl(Control);
    } catch (...) {
        // SetControl throws when asked to link the owner box. The new item was appended last, so
        // Count() - 1 finds it, and the update count is balanced before the exception goes on.
        if (item)
            Delete(Count() - 1);
        EndUpdate();
        throw;
    }
    EndUpdate();
    return item;
}

void TWTLinkedControls::Delete(int i)
{
    if (i < 0 || i >= Count())
        return;
    // Erasing runs the item's destructor, which may restore the control's state. Changed follows,
    // so another link to the same control can impose its rule again.
    FItems.erase(FItems.begin() + i);
    Changed();
}

void TWTLinkedControls::Clear()
{
    FItems.clear();
    Changed();
}

void TWTLinkedControls::Assign(const TWTLinkedControls& Source)
{
    if (&Source == this)
        return;
    BeginUpdate();
    // The old items go before the setting is copied, so they restore their controls, or not, by
    // the rule they were linked under.
    FItems.clear();
    FRestoreEnabled = Source.RestoreEnabled();
    for (int i = 0; i < Source.Count(); ++i)
        Add()->Assign(*Source.Items(i));
    EndUpdate();
}

void TWTLinkedControls::EndUpdate()
{
    // Only the outermost EndUpdate passes a change on, and only if one was noted. The flag is
    // cleared first so that the pass starts clean.
    if (--FUpdateCount == 0 && FChangedInUpdate) {
        FChangedInUpdate = false;
        Changed();
    }
}

void TWTLinkedControls::Changed()
{
    if (FUpdateCount > 0) {
        FChangedInUpdate = true;
        return;
    }
    if (!FOwner->Destroying())
        FOwner->UpdateLinkedControls();
}

void TWTLinkedControls::ControlNotification(TComponent* AControl, TOperation Operation)
{
    if (FOwner->Destroying() || Operation != opRemove)
        return;
    // Several items may link the same control, so all are visited. Without the bracket, clearing
    // the first would start a pass that still reaches the dying control through the second.
    BeginUpdate();
    for (auto& item : FItems)
        if (item->Control() == AControl)
            item->SetControl(nullptr);
    EndUpdate();
}

// ---------------------------------------------------------------- TWTCheckBox

TWTCheckBox::TWTCheckBox(TComponent* AOwner) : TCheckBox(AOwner), FLinkedControls(this) {}

TWTCheckBox::~TWTCheckBox() = default;

void TWTCheckBox::SetAutoWidth(bool v)
{
    FAutoWidth = v;
    if (v)
        AdjustBounds();
}

void TWTCheckBox::SetAddWidth(int v)
{
    FAddWidth = v;
    AdjustBounds();
}

int TWTCheckBox::GetAutoWidth() const
{
    int w = kCheckMarkWidth;
    const std::string caption = Caption();
    if (!caption.empty()) {
        // A canvas of its own lets the width be measured outside painting, provided it carries the
        // control's font. DT_CALCRECT fills the rectangle without drawing.
        TCanvas c;
        c.Font->Assign(*FFont);
        TRect r;
        c.DrawText(caption, r, DT_CALCRECT | DT_SINGLELINE);
        w += r.Width() + 8;
    }
    // A caption 50 wide with FAddWidth 0 gives the mark's width plus 59; an empty caption gives
    // the mark's width plus 1.
    return w + FAddWidth + 1;
}

void TWTCheckBox::AdjustBounds()
{
    // Without a parent nothing is resized; SetParent calls again once there is one.
    if (FAutoWidth && FParent)
        SetWidth(GetAutoWidth());
}

void TWTCheckBox::SetParent(TWinControl* AParent)
{
    TCheckBox::SetParent(AParent);
    AdjustBounds();
}

void TWTCheckBox::TextChanged()
{
    AdjustBounds();
    TCheckBox::TextChanged();
    Invalidate();
}

void TWTCheckBox::FontChanged()
{
    TCheckBox::FontChanged();
    AdjustBounds();
}

void TWTCheckBox::UpdateLinkedControls()
{
    for (int i = 0; i < FLinkedControls.Count(); ++i) {
        TWTLinkedControl* item = FLinkedControls.Items(i);
        // When two items link the same control, the later one in the list decides its state.
        if (item->Control())
            item->Control()->SetEnabled(LinkedControlEnabled(item->Options(), Checked(), FEnabled));
    }
}

void TWTCheckBox::Loaded()
{
    TCheckBox::Loaded();
    UpdateLinkedControls();
}

void TWTCheckBox::Click()
{
    // Done before the inherited Click, so whatever that runs finds the linked controls already
    // updated and can still override them.
    UpdateLinkedControls();
    Invalidate();
    TCheckBox::Click();
}

void TWTCheckBox::Notification(TComponent* AComponent, TOperation Operation)
{
    TCheckBox::Notification(AComponent, Operation);
    if (!Destroying())
        FLinkedControls.ControlNotification(AComponent, Operation);
}

void TWTCheckBox::WndProc(TMessage& Message)
{
    // The key is only looked at here; the message goes on to the inherited handler in every case.
    if (Message.Msg == WM_KEYDOWN || Message.Msg == WM_SYSKEYDOWN || Message.Msg == CN_KEYDOWN)
        ShowKeyboardCues(this, uint16_t(Message.WParam));
    TCheckBox::WndProc(Message);
}

void TWTCheckBox::PaintBackground(TCanvas* c)
{
    c->Brush->Style = bsSolid;
    c->Brush->Color = FColor;
    c->FillRect(Rect(0, 0, FWidth, FHeight));
}

void TWTCheckBox::PaintControl(TCanvas* c)
{
    PaintBackground(c);
    DrawCheckBoxMark(c, 0, (FHeight - kCheckMarkWidth) / 2, State(), FEnabled);
    // Without a caption there is no focus rectangle either, as it is drawn around the text.
    if (FText.empty())
        return;
    c->Font->Assign(*FFont);
    c->Brush->Style = bsClear;
    TRect r = Rect(kCaptionLeft, 0, FWidth, FHeight);
    DrawStateText(c, FText, r, FEnabled, DT_SINGLELINE | DT_VCENTER);
    if (Focused()) {
        TRect calc;
        c->DrawText(FText, calc, DT_CALCRECT | DT_SINGLELINE);
        // The rectangle hugs the measured text: height 20 and text 13 give top 3, so it runs from
        // 2 to 17. Its right side is held within the control.
        const int top = (FHeight - calc.Height()) / 2;
        c->Brush->Style = bsSolid;
        c->DrawFocusRect(Rect(kCaptionLeft - 1, top - 1, std::min(FWidth, kCaptionLeft + calc.Width() + 1),
                              top + calc.Height() + 1));
    }
}

void TWTCheckBoxTransp::PaintBackground(TCanvas* c)
{
    if (!FParent) {
        TWTCheckBox::PaintBackground(c);
        return;
    }
    c->SaveState();
    // The parent paints shifted, so that for a control at 30, 12 its point 30, 12 lands on 0, 0.
    // The clip keeps that painting inside the control, and the restored state lifts it before the
    // mark and caption are drawn.
    c->IntersectClipRect(Rect(0, 0, FWidth, FHeight));
    FParent->PaintTo(c, -FLeft, -FTop);
    c->RestoreState();
}

void DrawCheckBoxMark(TCanvas* c, int X, int Y, TCheckBoxState State, bool Enabled)
{
    constexpr int n = TWTCheckBox::kCheckMarkWidth;
    const TRect box = Bounds(X, Y, n, n);
    c->Brush->Style = bsSolid;
    TColor markColor = Enabled ? clWindowText : clGrayText;
    if (ThemeServicesEnabled()) {
        c->Brush->Color = Enabled ? TColor(0x80511C) : clBtnShadow;
        c->FrameRect(box);
        TRect in = box;
        in.Inflate(-1, -1);
        c->Brush->Color = Enabled ? 0xF4F4F4 : clBtnFace;
        c->FillRect(in);
        if (Enabled) markColor = 0x21A121;
    } else {
        TRect r = box;
        // The classic sunken square: shadow and dark lines top-left,
        // highlight and light lines bottom-right.
        c->Pen->Style = psSolid;
        c->Pen->Width = 1;
        c->Pen->Color = clBtnShadow;
        // The end points lie one pixel beyond the box because the platform's lines leave out their
        // last point. The second ring repeats the scheme one pixel further in.
        c->Polyline({{r.Left, r.Bottom - 1}, {r.Left, r.Top}, {r.Right, r.Top}});
        c->Pen->Color = clBtnHighlight;
        c->Polyline({{r.Right - 1, r.Top}, {r.Right - 1, r.Bottom - 1}, {r.Left - 1, r.Bottom - 1}});
        r.Inflate(-1, -1);
        c->Pen->Color = cl3DDkShadow;
        c->Polyline({{r.Left, r.Bottom - 1}, {r.Left, r.Top}, {r.Right, r.Top}});
        c->Pen->Color = cl3DLight;
        c->Polyline({{r.Right - 1, r.Top}, {r.Right - 1, r.Bottom - 1}, {r.Left - 1, r.Bottom - 1}});
        r.Inflate(-1, -1);
        c->Brush->Color = Enabled && State != cbGrayed ? clWindow : clBtnFace;
        c->FillRect(r);
    }
    if (State == cbUnchecked)
        return;
    // Comes after both colour choices, so a grayed mark looks the same with or without a theme,
    // enabled or not.
    if (State == cbGrayed)
        markColor = clBtnShadow;
    // The check mark: a 7-pixel tick, three pixels thick.
    c->Pen->Color = markColor;
    const int x0 = X + 3, y0 = Y + 5;
    // The first pass runs from 3, 5 down to 6, 8 and up to 11, 3, relative to X and Y; the next
    // two repeat it one and two pixels lower, which gives the thickness.
    for (int i = 0; i < 3; ++i) {
        c->MoveTo(x0, y0 + i);
        c->LineTo(x0 + 3, y0 + 3 + i);
        c->LineTo(x0 + 8, y0 - 2 + i);
    }
}
