#include "controls/MousePosChecker.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "controls/FormControllers.h"

namespace {

constexpr int kPollMs = 125;

}  // namespace

TMousePosChecker::TMousePosChecker(TComponent* AOwner) : TComponent(AOwner)
{
    FTimer = new QTimer();
    FTimer->setInterval(kPollMs);
    QObject::connect(FTimer, &QTimer::timeout, FTimer, [this] { PollTick(); });
}

TMousePosChecker::~TMousePosChecker()
{
    FTimer->stop();
    delete FTimer;
    if (FForm)
        RemoveWindowHook(this, FForm, THookMethod(this, &TMousePosChecker::Hook));
}

void TMousePosChecker::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FForm) {
        FForm = nullptr;
        SetEnabled(false);
    }
}

void TMousePosChecker::SetForm(TCustomForm* form)
{
    if (form == FForm)
        return;
    if (FForm) {
        FForm->RemoveFreeNotification(this);
        RemoveWindowHook(this, FForm, THookMethod(this, &TMousePosChecker::Hook));
    }
    FRestoreKind = rkNone;
    FNormalPos = {-1, -1};
    FForm = form;
    if (FForm) {
        FForm->FreeNotification(this);
        AddWindowHook(this, FForm, THookMethod(this, &TMousePosChecker::Hook));
    }
}

// The desktop's word on the active window (the window manager's, when one
// runs), which may be ahead of the focus events still on their way.
bool TMousePosChecker::FormIsActive() const
{
    return FForm && FForm->WidgetAllocated() && DesktopActiveWindow() == FormDesktopWindow(FForm);
}

void TMousePosChecker::SetEnabled(bool on)
{
    if (on == FEnabled)
        return;
    FRestoreKind = rkNone;
    FEnabled = on;
    if (on && FForm)
        FWasActive = FormIsActive();
    if (on)
        FTimer->start();
    else
        FTimer->stop();
}

void TMousePosChecker::Hook(THookComponent*, TComponent*, const THookContinuation& next,
                            TMessage& m, int index)
{
    // While the form is shown from the edge, notices are left to the poll:
    // the window system delivers those of the showing (and of the
    // activation handed back) after ShowAtEdge has returned, and taken here
    // they would end the shown state with the form still at the edge, never
    // to be put back. The poll reads the desktop's active window itself.
    const bool shown = FState == msShown || FState == msShownHovered;
    if (m.Msg == WM_ACTIVATE) {
        FWasActive = false;
        const bool active = LoWord(m.WParam) != WA_INACTIVE;
        if (!active && !shown)
            FState = msWatching;
        if (!FBusy && !shown) {
            FWasActive = active;
            if (active)
                FState = msActive;
        }
    }
    next(index, m);
}

TRect TMousePosChecker::EdgeStrip(bool& leftSide) const
{
    const TRect normal = Bounds(FNormalPos.X >= 0 ? FNormalPos.X : FForm->Left(),
                                FNormalPos.Y >= 0 ? FNormalPos.Y : FForm->Top(), FForm->Width(),
                                FForm->Height());
    const TRect wa = Screen->MonitorFromRect(normal).WorkareaRect;
    leftSide = 2 * (normal.Left + normal.Width() / 2) < wa.Left + wa.Right;
    const int left = leftSide ? wa.Left : wa.Right - EdgeWidth;
    return Rect(left, normal.Top, left + EdgeWidth, normal.Bottom);
}

TPoint TMousePosChecker::CheckCursor()
{
    TPoint target = {-1, -1};
    if (!FForm)
        return target;
    TPoint cursor;
    if (!GetCursorPos(cursor))
        return target;
    if (FState == msActive || FState == msShowRequested)
        return target;
    bool left = false;
    if (FState == msShown || FState == msShownHovered) {
        if (FormIsActive()) {
            // The user activated the shown form: it stays where it is.
            FState = msActive;
            FWasActive = true;
            return target;
        }
        if (!EdgeStrip(left).Contains(cursor)) {
            FState = msPutBack;
        } else {
            QWidget* under = QApplication::widgetAt(cursor.X, cursor.Y);
            FState = under && under->window() == FForm->Widget() ? msShownHovered : msShown;
        }
        return target;
    }
    FState = msWatching;
    if (FormIsActive()) {
        FState = msActive;
        return target;
    }
    if (GetKeyState(VK_LBUTTON) < 0 || GetKeyState(VK_RBUTTON) < 0)
        return target;
    // The normal placement is where the form stands when it is not shown
    // from the edge.
    FNormalPos = {FForm->Left(), FForm->Top()};
    const TRect strip = EdgeStrip(left);
    const TRect wa = Screen->MonitorFromRect(FForm->BoundsRect()).WorkareaRect;
    if (cursor.X >= wa.Left + EdgeWidth + 1 && cursor.X <= wa.Right - EdgeWidth - 1)
        return target;
    target = {left ? wa.Left : strip.Right - FForm->Width(), FNormalPos.Y};
    const bool hidden = !FForm->Visible() || !FForm->Widget()->isVisible();
    const bool minimised = !hidden && FForm->WindowState() == wsMinimized;
    if (strip.Contains(cursor) && (hidden || minimised || TestWindowOverlap(FForm, nullptr))) {
        FCovering = FindCoveringWindow(FForm);
        FState = msShowRequested;
    }
    return target;
}

void TMousePosChecker::PollTick()
{
    FTimer->stop();
    try {
        TPoint target = CheckCursor();
        if (FState == msShowRequested) {
            if (OnShowForm.Assigned())
                OnShowForm(FForm);
            else
                ShowAtEdge(target);
        } else if (FState == msPutBack) {
            PutBack();
        }
    } catch (...) {
        if (FEnabled)
            FTimer->start();
        Application->HandleException(this);
        return;
    }
    if (FEnabled)
        FTimer->start();
}

// Window-system notices of the showing (activation above all) are handled
// while busy, so that they leave the state alone.
static void SettleWindowEvents()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TMousePosChecker::ShowAtEdge(TPoint target)
{
    if (!FForm)
        return;
    FBusy = true;
    QWidget* w = FForm->Widget();
    const TDesktopWindow foreground = DesktopActiveWindow();
    try {
        if (FForm->Visible() && w->isVisible()) {
            if (FForm->WindowState() == wsMinimized) {
                w->setEnabled(false);
                try {
                    PresentForm(FForm, true);
                } catch (...) {
                    w->setEnabled(true);
                    throw;
                }
                w->setEnabled(true);
                FRestoreKind = rkMinimized;
            } else {
                FRestoreKind = rkCovered;
            }
            RaiseWindow(FForm, false, target.X, target.Y);
        } else {
            w->setEnabled(false);
            try {
                RaiseWindow(FForm, false, target.X, target.Y);
                PresentForm(FForm, true);
            } catch (...) {
                w->setEnabled(true);
                throw;
            }
            w->setEnabled(true);
            FRestoreKind = rkHidden;
        }
        SettleWindowEvents();
        // A desktop that activated the form anyway: the window the user
        // works in gets the activation back.
        if (foreground && DesktopActiveWindow() != foreground &&
            DesktopActiveWindow() == FormDesktopWindow(FForm)) {
            DesktopActivateWindow(foreground);
            SettleWindowEvents();
        }
        FState = msShown;
    } catch (...) {
        FBusy = false;
        throw;
    }
    FBusy = false;
}

void TMousePosChecker::PutBack()
{
    if (!FForm)
        return;
    FState = msWatching;
    const bool known = FNormalPos.X != -1 || FNormalPos.Y != -1;
    auto moveBack = [&] {
        if (known)
            FForm->SetBounds(FNormalPos.X, FNormalPos.Y, FForm->Width(), FForm->Height());
    };
    switch (FRestoreKind) {
    case rkMinimized:
        moveBack();
        FForm->Widget()->showMinimized();
        break;
    case rkHidden:
        moveBack();
        if (OnHideForm.Assigned())
            OnHideForm(FForm);
        else
            FForm->SetVisible(false);
        break;
    case rkCovered:
        moveBack();
        if (FCovering) {
            DesktopRestack(FormDesktopWindow(FForm), FCovering);
            FCovering = 0;
        } else {
            OnRestoreFocus(FForm);
        }
        break;
    default:
        break;
    }
    FRestoreKind = rkNone;
}
