/*
 * Adds window behaviour to forms: quiet or activating display, a caption button, handing the
 * foreground on at close, flashing, and an opacity that follows activation and the mouse. The
 * caption button, focus and transparency controllers hook the form's messages and pass them on
 * with next(), mostly before they react themselves; the flashing controller works from a timer.
 * Controllers that store their form ask it for a free notification and clear the pointer when it
 * goes, so the later steps test it for null. The free functions at the top work on desktop
 * windows, and the focus controller uses them to choose and raise its target.
 */
#include "controls/FormControllers.h"

#include <QApplication>
#include <QCursor>
#include <QTimer>
#include <QWidget>

#include <cmath>

#include "platform/msg/msg.h"

namespace {

constexpr int kRenewFlashMs = 86400000;  // the flashing is renewed daily
// How long after the last mouse message the hover state is checked again.
constexpr int kHoverPollMs = 600;

}  // namespace

// ---------------------------------------------------------------- functions

// No desktop window manager composition calls on this system.
bool IsWindowsVistaOrLater() { return false; }
bool IsDwmCompositionEnabled() { return false; }
bool DwmDefWindowProcSafe(HWND, uint32_t, WPARAM, LPARAM, LRESULT&) { return false; }
long DwmSetWindowAttributeSafe(HWND, uint32_t, const void*, uint32_t) { return 0; }

// Shows the form, restoring it if minimised. The quiet way leaves the activation alone, the other
// ends by activating the form's window. A null form is ignored.
void PresentForm(TCustomForm* form, bool quietly)
{
    if (!form)
        return;
    QWidget* w = form->Widget();
    if (quietly) {
        // Disabled meanwhile, so showing cannot hand it the keyboard.
        const bool wasEnabled = w->isEnabled();
        // Both earlier values are kept and put back on the normal and the exception path, so a
        // form that was already disabled stays disabled.
        const bool wasQuiet = w->testAttribute(Qt::WA_ShowWithoutActivating);
        w->setEnabled(false);
        w->setAttribute(Qt::WA_ShowWithoutActivating, true);
        try {
            if (w->isMinimized())
                w->showNormal();
            if (!form->Visible())
                form->Show();
            else
                w->show();
        } catch (...) {
            w->setAttribute(Qt::WA_ShowWithoutActivating, wasQuiet);
            w->setEnabled(wasEnabled);
            throw;
        }
        w->setAttribute(Qt::WA_ShowWithoutActivating, wasQuiet);
        w->setEnabled(wasEnabled);
        return;
    }
    if (w->isMinimized())
        w->showNormal();
    if (!form->Visible())
        form->Show();
    DesktopActivateWindow(FormDesktopWindow(form));
}

bool IsTopMost(TCustomForm* form)
{
    return form && form->WidgetAllocated() &&
           form->Widget()->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

// Moves the form only when both x and y differ from -1, so (-1, -1) keeps its place; the size is
// kept in either case. A hidden form is shown first, then raised.
void RaiseWindow(TCustomForm* form, bool activate, int x, int y)
{
    if (!form)
        return;
    QWidget* w = form->Widget();
    if (x != -1 && y != -1)
        form->SetBounds(x, y, form->Width(), form->Height());
    if (!w->isVisible()) {
        const bool wasQuiet = w->testAttribute(Qt::WA_ShowWithoutActivating);
        // Without this, showing a hidden form could activate it although the caller passed
        // activate as false.
        w->setAttribute(Qt::WA_ShowWithoutActivating, !activate);
        w->show();
        w->setAttribute(Qt::WA_ShowWithoutActivating, wasQuiet);
    }
    w->raise();
    DesktopNoteRaised(form);
    if (activate)
        DesktopActivateWindow(FormDesktopWindow(form));
}

// Returns the first window listed after the form's own that belongs to another program, is visible
// and has a title. With the list A, form, own dialog, B it skips the dialog and returns B. When
// nothing fits, or the form itself is not in the list, the result is 0 and the title is empty.
TDesktopWindow FindNextAppWindow(TCustomForm* form, std::string& title)
{
    title.clear();
    const TDesktopWindow self = FormDesktopWindow(form);
    bool passed = false;
    for (const TDesktopWindowInfo& w : DesktopWindows()) {
        if (w.Id == self) {
            passed = true;
            continue;
        }
        if (passed && !w.Ours && w.Visible && !w.Title.empty()) {
            title = w.Title;
            return w.Id;
        }
    }
    return 0;
}

// ---------------------------------------------------------------- TAddBtnController

TAddBtnController::TAddBtnController(TComponent* AOwner) : TComponent(AOwner) {}

TAddBtnController::~TAddBtnController()
{
    if (FForm)
        RemoveWindowHook(this, FForm, THookMethod(this, &TAddBtnController::Hook));
}

void TAddBtnController::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FForm)
        FForm = nullptr;
}

// Leaves the old form completely before joining the new one. Rectangle, shown state and flags
// start afresh, so the button must be shown again for the new form.
void TAddBtnController::SetForm(TCustomForm* form)
{
    if (form == FForm)
        return;
    if (FForm) {
        FForm->RemoveFreeNotification(this);
        RemoveWindowHook(this, FForm, THookMethod(this, &TAddBtnController::Hook));
    }
    FRect = {-1, -1, -1, -1};
    FShown = false;
    FFlags = 0;
    FForm = form;
    if (FForm) {
        FForm->FreeNotification(this);
        AddWindowHook(this, FForm, THookMethod(this, &TAddBtnController::Hook));
    }
}

// Counts from the form's right edge, leaving room for one caption button to the right. If the
// frame were 4 and a button 18, a form 400 wide would give left = 400 - 4 - 36 = 360 and a
// rectangle from (360, 6) to (376, 20).
void TAddBtnController::CalcButtonRect()
{
    if (!FForm)
        return;
    const int left = FForm->Width() - kSizingFrame - kSmallCaptionButton * 2;
    FRect = Rect(left, kSizingFrame + 2, left + kSmallCaptionButton - 2,
                 kSizingFrame + kSmallCaptionButton - 2);
}

void TAddBtnController::SetButtonShown(bool shown)
{
    if (!FForm || shown == FShown)
        return;
    FShown = shown;
    // The rectangle must be set before SetFlags, which draws the button.
    if (shown)
        CalcButtonRect();
    SetFlags(shown ? 4 : 0);
}

// Bit 1 means pressed on the button, bit 2 pointer over it, bit 4 form active. Unchanged flags
// draw nothing, so mouse moves within the button cause no repaint.
void TAddBtnController::SetFlags(uint8_t flags)
{
    if (flags == FFlags)
        return;
    FFlags = flags;
    DrawButton();
}

// A press inside turns flags 4 into 7; a press outside clears bits 1 and 2 and leaves 4.
void TAddBtnController::ButtonDown(TPoint p)
{
    if (!FShown)
        return;
    SetFlags(FRect.Contains(p) ? uint8_t(FFlags | 1 | 2 | 4) : uint8_t(FFlags & ~3));
}

void TAddBtnController::ButtonUp(TPoint p)
{
    if (!FShown)
        return;
    if (FRect.Contains(p)) {
        // A click counts only if the press also began on the button. It is posted, not sent, so
        // the form handles it after this method has returned.
        if (FFlags & 1)
            PostMessage(FForm->Handle(), WM_ADDBTN_CLICKED, 0, 0);
        SetFlags(uint8_t(FFlags & ~3));
    } else {
        FFlags = uint8_t(FFlags & ~1);
    }
}

void TAddBtnController::ButtonMove(TPoint p)
{
    if (!FShown)
        return;
    SetFlags(FRect.Contains(p) ? uint8_t(FFlags | 2) : uint8_t(FFlags & ~2));
}

void TAddBtnController::Hook(THookComponent*, TComponent*, const THookContinuation& next,
                             TMessage& m, int index)
{
    next(index, m);
    if (!FShown)
        return;
    switch (m.Msg) {
    case WM_SIZE:
        // The button hangs on the right edge, so a new width moves it.
        CalcButtonRect();
        break;
    case WM_ACTIVATE:
        SetFlags(LoWord(m.WParam) != WA_INACTIVE ? uint8_t(FFlags | 4) : uint8_t(FFlags & ~4));
        break;
    case WM_LBUTTONUP:
        FFlags = uint8_t(FFlags & ~1);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------- TFocusController

TFocusController::TFocusController(TComponent* AOwner) : TComponent(AOwner) {}

TFocusController::~TFocusController()
{
    FPrevious = 0;
    if (FForm)
        RemoveWindowHook(this, FForm, THookMethod(this, &TFocusController::Hook));
}

void TFocusController::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FForm)
        FForm = nullptr;
}

void TFocusController::SetForm(TCustomForm* form)
{
    if (form == FForm)
        return;
    if (FForm) {
        FForm->RemoveFreeNotification(this);
        RemoveWindowHook(this, FForm, THookMethod(this, &TFocusController::Hook));
    }
    FForm = form;
    if (FForm) {
        // winId() makes Qt create the native window now if there is none yet, before the hook is
        // added.
        FForm->Widget()->winId();
        FForm->FreeNotification(this);
        AddWindowHook(this, FForm, THookMethod(this, &TFocusController::Hook));
    }
}

// Tries the window remembered at activation, then the next window of another program. Without a
// window manager, a remembered window that is not one of our forms is dropped in favour of the
// second choice.
void TFocusController::RestorePreviousFocus()
{
    if (!FForm)
        return;
    TDesktopWindow target = FPrevious;
    if (target && !FormOfDesktopWindow(target) && !DesktopHasWindowManager())
        target = 0;
    if (!target) {
        std::string title;
        target = FindNextAppWindow(FForm, title);
    }
    // The list is read anew because the remembered window may have been closed or hidden since; an
    // id no longer listed leaves this false.
    bool visible = false;
    for (const TDesktopWindowInfo& w : DesktopWindows())
        if (w.Id == target)
            visible = w.Visible;
    // Handing the foreground to the desktop itself has no counterpart
    // here: with no window to hand it to, the window manager decides.
    if (!target || !visible)
        return;
    if (TCustomForm* f = FormOfDesktopWindow(target))
        RaiseWindow(f, true, -1, -1);
    else
        DesktopActivateWindow(target);
}

void TFocusController::Hook(THookComponent*, TComponent*, const THookContinuation& next,
                            TMessage& m, int index)
{
    // Done before next(), while the form is still there: FindNextAppWindow needs it in the window
    // list as its starting point.
    if (m.Msg == WM_CLOSE)
        RestorePreviousFocus();
    next(index, m);
    if (m.Msg == WM_ACTIVATE && FForm) {
        const uint32_t state = LoWord(m.WParam);
        // Remembered on activation and forgotten on deactivation, so closing an inactive form goes
        // by the window order instead.
        FPrevious = state == WA_ACTIVE || state == WA_CLICKACTIVE ? DesktopPreviousActive(FForm) : 0;
    }
}

// ---------------------------------------------------------------- TBlinkingController

TBlinkingController::TBlinkingController(TComponent* AOwner) : TComponent(AOwner)
{
    // With an owner that is not a form this stays null, and Flash does nothing.
    FForm = dynamic_cast<TCustomForm*>(AOwner);
    if (FForm)
        FForm->FreeNotification(this);
    FTimer = new QTimer();
    FTimer->setSingleShot(false);
    QObject::connect(FTimer, &QTimer::timeout, FTimer, [this] { CallHandler(this, [this] { TimerFired(); }); });
}

TBlinkingController::~TBlinkingController()
{
    FTimer->stop();
    // Ends a running flash on the form. SetBlinking still uses the timer, so the timer is deleted
    // last.
    SetBlinking(false);
    delete FTimer;
}

void TBlinkingController::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FForm)
        FForm = nullptr;
}

void TBlinkingController::SetBlinking(bool on)
{
    if (on == FBlinking)
        return;
    FBlinking = on;
    // A form in front does not flash; handing the foreground to the
    // desktop first has no counterpart here, so the request is simply made.
    FTimer->stop();
    FTimer->setInterval(kRenewFlashMs);
    Flash(on);
    if (on)
        FTimer->start();
}

void TBlinkingController::Flash(bool on)
{
    if (!FForm)
        return;
    if (on)
        ++FFlashRequests;
    FForm->Flash(on);
}

void TBlinkingController::TimerFired()
{
    FTimer->stop();
    if (!FBlinking)
        return;
    // Switching off and on again makes a fresh request; the next interval counts from here.
    Flash(false);
    Flash(true);
    FTimer->start();
}

// ---------------------------------------------------------------- TTransparencyController

TTransparencyController::TTransparencyController(TComponent* AOwner) : TComponent(AOwner)
{
    FHover = new QTimer();
    FHover->setInterval(kHoverPollMs);
    QObject::connect(FHover, &QTimer::timeout, FHover,
                     [this] { CallHandler(this, [this] { HoverTimerFired(); }); });
}

TTransparencyController::~TTransparencyController()
{
    // Keeps SetEnabled from changing the form's opacity during destruction; the hook is still
    // removed.
    FDestroying = true;
    FHover->stop();
    SetEnabled(false);
    delete FHover;
}

TCustomForm* TTransparencyController::OwnerForm() const
{
    return dynamic_cast<TCustomForm*>(Owner());
}

void TTransparencyController::SetEnabled(bool on)
{
    // Switching on needs an owner that is a form; otherwise the controller stays off.
    if (on == FEnabled || (on && !OwnerForm()))
        return;
    FEnabled = on;
    if (TCustomForm* f = OwnerForm()) {
        if (on)
            AddWindowHook(this, f, THookMethod(this, &TTransparencyController::Hook));
        else
            RemoveWindowHook(this, f, THookMethod(this, &TTransparencyController::Hook));
    }
    if (!FDestroying)
        ApplyOpacity(false);
}

void TTransparencyController::SetActiveOpacity(int percent)
{
    if (percent == FActiveOpacity)
        return;
    FActiveOpacity = percent;
    ApplyOpacity(false);
}

void TTransparencyController::SetInactiveOpacity(int percent)
{
    if (percent == FInactiveOpacity)
        return;
    FInactiveOpacity = percent;
    ApplyOpacity(false);
}

// A form that is hidden or has no widget yet is not hovered, nor is one whose cursor position
// cannot be read.
bool TTransparencyController::IsHovered() const
{
    TCustomForm* f = OwnerForm();
    if (!f || !f->WidgetAllocated() || !f->Widget()->isVisible())
        return false;
    TPoint cursor;
    if (!GetCursorPos(cursor))
        return false;
    const TPoint p = cursor;
    if (!f->BoundsRect().Contains(p))
        return false;
    // The active form has nothing above it that matters; any other form
    // counts as hovered where no window above covers the point.
    if (FormDesktopWindow(f) == DesktopActiveWindow())
        return true;
    return TestWindowOverlap(f, &p);
}

void TTransparencyController::ApplyOpacity(bool deactivating)
{
    TCustomForm* f = OwnerForm();
    if (!f)
        return;
    const bool hovered = IsHovered();
    int opacity;
    // While deactivating, Active() is not asked; only the pointer can then keep the active
    // opacity.
    if (deactivating)
        opacity = hovered ? FActiveOpacity : FInactiveOpacity;
    else
        opacity = f->Active() || hovered ? FActiveOpacity : FInactiveOpacity;
    // Turns percent into 0 to 255, rounding down: 50 gives 127.5 and so 127. It is set before
    // blending is switched on, so the form does not appear with the old value.
    f->SetAlphaBlendValue(int(std::trunc(opacity / 100.0 * 255)));
    f->SetAlphaBlend(FEnabled);
}

// Catches a pointer that left without a leave message. The check repeats while the form is
// hovered; after that the opacity is set once and the timer rests until the next mouse message.
void TTransparencyController::HoverTimerFired()
{
    FHover->stop();
    if (IsHovered())
        FHover->start();
    else
        ApplyOpacity(false);
}

void TTransparencyController::Hook(THookComponent*, TComponent*, const THookContinuation& next,
                                   TMessage& m, int index)
{
    next(index, m);
    if (!FEnabled)
        return;
    switch (m.Msg) {
    case WM_ACTIVATE:
        ApplyOpacity(LoWord(m.WParam) == WA_INACTIVE);
        break;
    case WM_MOUSEMOVE:
    case CM_MOUSEENTER:
        ApplyOpacity(false);
        // start() on a running timer begins the interval again, so steady movement puts the check
        // off.
        FHover->start();
        break;
    case CM_MOUSELEAVE:
    case WM_MOUSELEAVE:
        ApplyOpacity(false);
        FHover->stop();
        break;
    default:
        break;
    }
}
