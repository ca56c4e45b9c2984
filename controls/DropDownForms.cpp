// Drop-down forms.

#include "controls/DropDownForms.h"

#include "SDK/gui/MessageHooks.h"
#include "controls/WTSplitButton.h"
#include "platform/ui/buttons.h"

namespace {

// The anchor whose popup was just closed by a press on that same anchor:
// the click that follows the press must not open the popup again.
TControl* g_lastClosedAnchor = nullptr;

// Shows an anchor pressed or raised: speed buttons and split buttons know
// how; other controls are left alone.
void PressAnchor(TControl* anchor, bool down)
{
    // A null anchor fails both casts, so callers may pass one without a test.
    if (auto* split = dynamic_cast<TWTSplitButton*>(anchor))
        split->SetDroppedDown(down);
    else if (auto* speed = dynamic_cast<TSpeedButton*>(anchor))
        speed->SetPressed(down);
}

}  // namespace

// ---------------------------------------------------------------- TFormDropDown

TFormDropDown::TFormDropDown(TComponent* AOwner) : TForm(AOwner)
{
    SetBorderStyle(bsNone);
    SetFormStyle(fsStayOnTop);
    // Key preview lets the form's KeyDown see Esc even when a control inside the content has the
    // focus.
    SetKeyPreview(true);
    TCustomForm* ownerForm = nullptr;
    // The popup belongs above the form that holds its owner; an owner that is no control, or sits
    // on no form, falls back to the active form.
    if (auto* c = dynamic_cast<TControl*>(AOwner))
        ownerForm = c->GetParentForm();
    if (!ownerForm)
        ownerForm = Screen->ActiveForm();
    if (ownerForm != this)
        SetPopupParent(ownerForm);
}

TFormDropDown::~TFormDropDown()
{
    ReleaseAnchor(false);
    // The content goes with the popup unless its opener took it back.
    while (ControlCount() > 0)
        delete Controls(ControlCount() - 1);
}

void TFormDropDown::ReleaseAnchor(bool anchorDestroying)
{
    if (!FAnchor)
        return;
    // The field is cleared before anything else happens, so a nested call during the release
    // returns at once.
    TControl* old = FAnchor;
    FAnchor = nullptr;
    if (FAnchorForm) {
        RemoveWindowHook(this, FAnchorForm,
                         THookMethod(this, &TFormDropDown::AnchorFormHook));
        FAnchorForm = nullptr;
    }
    // An anchor that is being destroyed must not be touched any more; only the hook on its form
    // had to go.
    if (anchorDestroying)
        return;
    // The handler is removed only while it is still this popup's own, so one that somebody set
    // later survives.
    if (old->OnMouseDown == TMouseEvent(this, &TFormDropDown::AnchorMouseDown))
        old->OnMouseDown = nullptr;
    RemoveFreeNotification(old);
    // An assigned OnReleaseAnchor takes over the job of raising the button.
    if (OnReleaseAnchor.Assigned())
        OnReleaseAnchor(this);
    else
        PressAnchor(old, false);
}

void TFormDropDown::SetAnchor(TControl* anchor)
{
    if (anchor == FAnchor)
        return;
    // The old anchor is released first, so its hook, handler and pressed look do not outlive the
    // change.
    ReleaseAnchor(false);
    if (!anchor)
        return;
    FAnchor = anchor;
    if (TCustomForm* form = anchor->GetParentForm()) {
        FAnchorForm = form;
        AddWindowHook(this, form, THookMethod(this, &TFormDropDown::AnchorFormHook));
    }
    PressAnchor(anchor, true);
    // Needed so that Notification hears of the anchor's destruction and the pointer does not
    // dangle.
    FreeNotification(anchor);
    anchor->OnMouseDown = TMouseEvent(this, &TFormDropDown::AnchorMouseDown);
}

// The anchor's form keeps its caption active while the popup has the
// focus.
void TFormDropDown::AnchorFormHook(THookComponent*, TComponent*, const THookContinuation& next,
                                   TMessage& message, int index)
{
    // The parameter is changed before next runs, so the handlers after this one already see the
    // caption as active.
    if (message.Msg == WM_NCACTIVATE)
        message.WParam = 1;
    next(index, message);
}

void TFormDropDown::AnchorMouseDown(TObject*, TMouseButton Button, TShiftState, int, int)
{
    if (Button != mbLeft)
        return;
    // Noted while FAnchor is still set, since releasing the anchor clears it. The click that
    // follows meets this mark in CanOpenDropDown.
    g_lastClosedAnchor = FAnchor;
    CloseWithResult(mrCancel);
}

void TFormDropDown::Notification(TComponent* AComponent, TOperation Operation)
{
    TForm::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FAnchor)
        ReleaseAnchor(true);
}

void TFormDropDown::CloseWithResult(TModalResult result)
{
    // Once DoClose has begun, further requests, such as the one caused by losing activation, are
    // ignored.
    if (FClosing)
        return;
    SetModalResult(result);
    Close();
}

void TFormDropDown::DoClose(TCloseAction& Action)
{
    TForm::DoClose(Action);
    Action = caFree;
    // Set before Hide, because hiding deactivates the window and WndProc would otherwise start a
    // second close. The opener is told last, when the popup is already out of sight but its
    // ModalResult can still be read.
    FClosing = true;
    Hide();
    if (auto* opener = dynamic_cast<TBaseDropDownCnt*>(Owner()))
        opener->CloseUp(ModalResult());
}

void TFormDropDown::KeyDown(uint16_t& Key, TShiftState Shift)
{
    TForm::KeyDown(Key, Shift);
    // Tested after the inherited handling, so if that clears the key the popup stays open.
    if (Key == VK_ESCAPE) {
        Key = 0;
        CloseWithResult(mrCancel);
    }
}

void TFormDropDown::WndProc(TMessage& Message)
{
    TForm::WndProc(Message);
    // Losing activation closes the popup with mrNone, which the opener can tell from the mrCancel
    // of Esc. A positive FKeepOpen holds the popup open, and the other two tests keep a popup that
    // is already going away from closing again.
    if (Message.Msg == WM_ACTIVATE && LoWord(Message.WParam) == WA_INACTIVE && FKeepOpen <= 0 &&
        !Destroying() && !FClosing)
        CloseWithResult(mrNone);
}

// ---------------------------------------------------------------- TBaseDropDownCnt

TBaseDropDownCnt::TBaseDropDownCnt(TComponent* AOwner) : TComponent(AOwner) {}

TBaseDropDownCnt::~TBaseDropDownCnt()
{
    // An open popup must not call back into a half-destroyed opener.
    if (FForm && !FForm->Destroying())
        FForm->Free();
}

void TBaseDropDownCnt::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation != opRemove)
        return;
    // The pointers are dropped as their objects go, so the destructor does not free a popup that
    // no longer exists.
    if (AComponent == FForm)
        FForm = nullptr;
    if (AComponent == FContent)
        FContent = nullptr;
    if (AComponent == FButton)
        FButton = nullptr;
}

void TBaseDropDownCnt::InitContent(TControl*) {}
// Without an override there is no content, and DropDown stops before making a popup.
TControl* TBaseDropDownCnt::CreateContent() { return nullptr; }
void TBaseDropDownCnt::CloseUp(TModalResult) {}

void TBaseDropDownCnt::DropDown()
{
    // Asked before any content is created, so a refused click leaves nothing to clean up.
    if (!CanOpenDropDown(FButton))
        return;
    TControl* content = CreateContent();
    if (!content)
        return;
    // The opener is passed as the owner because DoClose finds it through Owner() to call CloseUp.
    // PrepareContent runs inside this call, before FForm and FContent are updated, so it has to
    // work with the control it is given.
    TFormDropDown* form = ShowDropDownForm(this, FButton, content, FAlignment,
                                           TPrepareContentEvent(this, &TBaseDropDownCnt::PrepareContent));
    ReplaceComponentRef(FForm, form);
    ReplaceComponentRef(FContent, content);
}

// ---------------------------------------------------------------- TDropPanel

TDropPanel::TDropPanel(TComponent* AOwner) : TPanel(AOwner)
{
    SetBevelInner(bvNone);
    SetBevelOuter(bvRaised);
}

void TDropPanel::Paint()
{
    TPanel::Paint();
    TCanvas* c = Canvas();
    c->Pen->Color = clBlack;
    c->Pen->Style = psSolid;
    c->Pen->Width = 1;
    // The clear brush keeps Rectangle from filling over what the panel has just painted; only the
    // black frame is added.
    c->Brush->Style = bsClear;
    c->Rectangle(0, 0, Width(), Height());
}

// ---------------------------------------------------------------- functions

TFormDropDown* ShowDropDownForm(TComponent* owner, TControl* anchor, TControl* content,
                                int alignment, TPrepareContentEvent prepare)
{
    g_lastClosedAnchor = nullptr;
    auto* form = new TFormDropDown(owner);
    form->AfterConstruction();
    if (content) {
        // From here the popup owns the content in effect: its destructor deletes every control
        // still parented to it.
        content->SetParent(form);
        content->SetBounds(0, 0, content->Width(), content->Height());
    }
    form->SetAnchor(anchor);
    if (content) {
        // Preparation may resize the content, so the client size is taken afterwards, and the
        // placement below then uses the final form size.
        prepare(content);
        form->SetClientWidth(content->Width());
        form->SetClientHeight(content->Height());
    }
    PlaceDropDown(form, anchor, form->Width(), form->Height(), alignment);
    form->Show();
    return form;
}

TPoint CalcDropDownPos(const TRect& anchor, int w, int h, int alignment, const TRect& monitor)
{
    TPoint p{anchor.Left, anchor.Bottom};
    // For an anchor at 100 that is 80 wide and a popup 200 wide, right alignment gives 100 + 80 -
    // 200 = -20, which is then moved to the monitor's left edge; centring gives 100 - 60 = 40.
    if (alignment == kDropAlignRight)
        p.X += anchor.Width() - w;
    else if (alignment == kDropAlignCenter)
        p.X += (anchor.Width() - w) / 2;
    // Flips the popup above the anchor. With the anchor's bottom at 1060, its height 20, h = 100
    // and the monitor ending at 1080, Y becomes 1060 - 120 = 940, so the popup ends at the
    // anchor's top, 1040.
    if (p.Y + h > monitor.Bottom)
        p.Y -= h + anchor.Height();
    if (p.X < monitor.Left)
        p.X = monitor.Left;
    if (p.X + w > monitor.Right)
        p.X = monitor.Right - w;
    return p;
}

void PlaceDropDown(TCustomForm* popup, TControl* anchor, int w, int h, int alignment)
{
    if (!popup)
        return;
    // Without an anchor the popup is centred in the work area: 300 by 200 in 1920 by 1040 at the
    // origin lands at (810, 420).
    if (!anchor) {
        const TRect area = Screen->WorkAreaRect();
        popup->SetBounds(area.Left + (area.Width() - w) / 2, area.Top + (area.Height() - h) / 2, w,
                         h);
        return;
    }
    const TPoint corner = anchor->ClientToScreen({0, anchor->Height()});
    // The monitor is chosen by the anchor's lower left corner, where the popup is to hang; empty
    // bounds are replaced by the screen size.
    TRect monitor = Screen->MonitorFromPoint(corner).BoundsRect;
    if (monitor.IsEmpty())
        monitor = Bounds(0, 0, Screen->Width(), Screen->Height());
    const TRect anchorRect = Bounds(corner.X, corner.Y - anchor->Height(), anchor->Width(),
                                    anchor->Height());
    const TPoint p = CalcDropDownPos(anchorRect, w, h, alignment, monitor);
    popup->SetBounds(p.X, p.Y, w, h);
}

bool CanOpenDropDown(TControl* button)
{
    // A null button must pass by its own test, since it would otherwise equal the empty mark and
    // be refused.
    const bool can = !button || button != g_lastClosedAnchor;
    if (!can)
        PressAnchor(button, false);
    // The mark works for one question only, so the click after a refused one opens the popup
    // again.
    g_lastClosedAnchor = nullptr;
    return can;
}

TControl* LastClosedAnchor() { return g_lastClosedAnchor; }

void FitClientToChildren(TWinControl* control)
{
    if (!control)
        return;
    int w = 0, h = 0;
    for (int i = 0; i < control->ControlCount(); ++i) {
        TControl* c = control->Controls(i);
        // Hidden children do not count. Visible ones ending at (50, 20) and (110, 55) give a
        // client area of 110 by 55, and with none visible it becomes 0 by 0.
        if (!c->Visible())
            continue;
        w = std::max(w, c->Left() + c->Width());
        h = std::max(h, c->Top() + c->Height());
    }
    control->SetClientWidth(w);
    control->SetClientHeight(h);
}

void CloseParentForm(TControl* control, TModalResult result)
{
    if (!control)
        return;
    TCustomForm* form = control->GetParentForm();
    if (!form)
        return;
    // mrNone stands for "use the button's own result"; for a control that is not a button it stays
    // mrNone.
    if (result == mrNone)
        if (auto* button = dynamic_cast<TButton*>(control))
            result = button->ModalResult();
    // Popups go through CloseWithResult for its guard against closing twice.
    if (auto* popup = dynamic_cast<TFormDropDown*>(form)) {
        popup->CloseWithResult(result);
        return;
    }
    form->SetModalResult(result);
    form->Close();
}
