// The tray icon component and the hidden window all icons share.

#include "controls/WTTrayIcon.h"

#include <QGuiApplication>
#include <QStyleHints>

#include <algorithm>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/forms.h"
#include "platform/ui/messages.h"

namespace {

// How long after the double-click time a pending click still waits for the
// second button press.
constexpr uint32_t kClickGraceMs = 300;
// The tray shows at most this much of the tool tip.
constexpr size_t kMaxTipChars = 127;
constexpr size_t kMaxBalloonText = 255;
constexpr size_t kMaxBalloonTitle = 63;
constexpr int kMaxBalloonSeconds = 255;

// Every tray icon's callbacks arrive at this window; it finds the icon by
// its id. At most one per process, alive while an icon exists.
struct TIconManager {
    HWND Window = 0;
    std::vector<TWTrayIcon*> Icons;  // not owned, in registration order
};

TIconManager* g_manager = nullptr;
uint32_t g_next_icon_id = 1;

TWTrayIcon* FindIcon(uint32_t id)
{
    if (!g_manager)
        return nullptr;
    for (TWTrayIcon* icon : g_manager->Icons)
        if (icon->IconId() == id)
            return icon;
    return nullptr;
}

// A tray host that appeared again knows none of our icons: each visible
// one is taken out and added again, and one that fails does not stop the
// rest. The list is copied because a re-add may run code that frees icons.
void ReAddVisibleIcons()
{
    if (!g_manager)
        return;
    std::vector<TWTrayIcon*> icons = g_manager->Icons;
    for (TWTrayIcon* icon : icons) {
        if (!FindIcon(icon->IconId()) || !icon->Visible())
            continue;
        try {
            icon->ReAddToTray();
        } catch (...) {
            // the next icon still comes back
        }
    }
}

// The manager window's procedure. It looks the manager up on each message
// because a handler it calls may free the last icon and with it the manager.
void ManagerWndProc(TMessage& m)
{
    if (m.Msg == kWM_TRAYICON) {
        if (TWTrayIcon* icon = FindIcon(uint32_t(m.WParam)))
            icon->HandleTrayMessage(uint32_t(m.LParam));
    } else if (m.Msg == kWM_TASKBARCREATED) {
        ReAddVisibleIcons();
    }
    m.Result = DefWindowProc(0, m.Msg, m.WParam, m.LParam);
}

uint32_t DoubleClickTimeMs()
{
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return uint32_t(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    return 400;
}

}  // namespace

void RegisterTrayIcon(TWTrayIcon* icon)
{
    if (!g_manager) {
        g_manager = new TIconManager;
        g_manager->Window = AllocateHWnd(&ManagerWndProc);
        SetTrayRestartHandler([] {
            if (g_manager)
                PostMessage(g_manager->Window, kWM_TASKBARCREATED, 0, 0);
        });
    }
    if (std::find(g_manager->Icons.begin(), g_manager->Icons.end(), icon) == g_manager->Icons.end())
        g_manager->Icons.push_back(icon);
}

void UnregisterTrayIcon(TWTrayIcon* icon)
{
    if (!g_manager)
        return;
    auto& icons = g_manager->Icons;
    icons.erase(std::remove(icons.begin(), icons.end(), icon), icons.end());
    if (icons.empty()) {
        SetTrayRestartHandler(nullptr);
        DeallocateHWnd(g_manager->Window);
        delete g_manager;
        g_manager = nullptr;
    }
}

HWND TrayIconManagerWindow() { return g_manager ? g_manager->Window : 0; }

TWTrayIcon::TWTrayIcon(TComponent* AOwner)
    : TComponent(AOwner), FIcon(std::make_unique<TIcon>())
{
    RegisterTrayIcon(this);
    FData.ID = g_next_icon_id++;
    FAnimateTimer = std::make_unique<TTimer>();
    FAnimateTimer->SetEnabled(false);
    FAnimateTimer->SetInterval(FAnimateInterval);
    FAnimateTimer->SetOnTimer(TNotifyEvent(this, &TWTrayIcon::AnimateStep));
    FClickTimer = std::make_unique<TTimer>();
    FClickTimer->SetEnabled(false);
    FClickTimer->SetInterval(DoubleClickTimeMs() + kClickGraceMs);
    FClickTimer->SetOnTimer(TNotifyEvent(this, &TWTrayIcon::ClickTimerFired));
}

TWTrayIcon::~TWTrayIcon()
{
    FAnimateTimer.reset();
    FClickTimer.reset();
    if (FVisible)
        DeleteFromTray();
    UnregisterTrayIcon(this);
}

void TWTrayIcon::Loaded()
{
    if (FVisible) {
        FVisible = false;
        SetVisible(true);
    }
}

void TWTrayIcon::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation != opRemove)
        return;
    if (AComponent == FPopupMenu)
        FPopupMenu = nullptr;
    if (AComponent == FDropDownMenu)
        FDropDownMenu = nullptr;
    if (AComponent == FAnimateImages) {
        // The list is going: stop showing its frames before forgetting it.
        if (FAnimate) {
            FAnimate = false;
            FAnimateTimer->SetEnabled(false);
        }
        FAnimateImages = nullptr;
        RefreshIcon();
    }
}

void TWTrayIcon::SetVisible(bool on)
{
    if (on == FVisible)
        return;
    if (on) {
        AddToTray();
        SetShellVersion(FShellVersion);
    } else {
        DeleteFromTray();
    }
}

void TWTrayIcon::SetAnimate(bool on)
{
    if (on == FAnimate)
        return;
    FAnimate = on && FAnimateImages && FAnimateImages->Count() > 0;
    FAnimateTimer->SetEnabled(FAnimate);
    RefreshIcon();
}

void TWTrayIcon::SetAnimateImages(TImageList* list)
{
    if (FAnimate)
        SetAnimate(false);
    ReplaceComponentRef(FAnimateImages, list);
}

void TWTrayIcon::SetAnimateInterval(uint32_t ms)
{
    if (ms == FAnimateInterval)
        return;
    FAnimateTimer->SetInterval(ms);
    FAnimateInterval = ms;
}

void TWTrayIcon::SetHint(const std::string& text)
{
    if (text == FHint)
        return;
    FHint = text;
    if (FVisible)
        NotifyShell(NIM_MODIFY, NIF_TIP);
}

void TWTrayIcon::SetIcon(TIcon* icon)
{
    if (icon)
        FIcon->Assign(*icon);
    else
        FIcon = std::make_unique<TIcon>();
    RefreshIcon();
}

void TWTrayIcon::UpdateIcon()
{
    if (FAnimate && FAnimateImages && FFrameIndex >= 0 && FFrameIndex < FAnimateImages->Count()) {
        QImage frame = FAnimateImages->Image(FFrameIndex);
        if (!frame.isNull()) {
            FCurrent = frame;
            return;
        }
    }
    FCurrent = FIcon->ToImage();
}

// Fills the record for one tray call and makes it. The tip goes along only
// when the flags name it.
bool TWTrayIcon::NotifyShell(uint32_t message, uint32_t flags)
{
    FData.Flags = flags;
    FData.Wnd = TrayIconManagerWindow();
    FData.CallbackMessage = kWM_TRAYICON;
    FData.Icon = FCurrent;
    if (flags & NIF_TIP)
        FData.Tip = FHint.substr(0, kMaxTipChars);
    return TrayBackend()->NotifyIcon(message, FData);
}

void TWTrayIcon::AddToTray()
{
    UpdateIcon();
    NotifyShell(NIM_ADD, NIF_MESSAGE | NIF_ICON | NIF_TIP);
    FVisible = true;
}

void TWTrayIcon::DeleteFromTray()
{
    NotifyShell(NIM_DELETE, NIF_MESSAGE | NIF_ICON | NIF_TIP);
    FVisible = false;
}

void TWTrayIcon::ReAddToTray()
{
    DeleteFromTray();
    AddToTray();
}

void TWTrayIcon::RefreshIcon()
{
    if (!FVisible)
        return;
    try {
        UpdateIcon();
        NotifyShell(NIM_MODIFY, NIF_ICON);
    } catch (...) {
        // the tray keeps the previous picture
    }
}

bool TWTrayIcon::ModifyInTray()
{
    if (!FVisible)
        return false;
    return TrayBackend()->NotifyIcon(NIM_MODIFY, FData);
}

void TWTrayIcon::SetShellVersion(bool on)
{
    FShellVersion = on;
    FData.TimeoutOrVersion = on ? 3 : 0;
    TrayBackend()->NotifyIcon(NIM_SETVERSION, FData);
}

bool TWTrayIcon::ShowBalloon(const std::string& title, const std::string& text, int kind,
                             int seconds, TNotifyEvent onClick)
{
    HideBalloon();
    FData.Flags |= NIF_INFO;
    FData.BalloonText = text.substr(0, kMaxBalloonText);
    FData.BalloonTitle = title.substr(0, kMaxBalloonTitle);
    FData.TimeoutOrVersion = uint32_t(std::clamp(seconds, 0, kMaxBalloonSeconds)) * 1000;
    FData.InfoFlags = kind >= kBalloonNone && kind <= kBalloonError ? uint32_t(kind) : NIIF_NONE;
    OnBalloonClick = onClick;
    bool result = ModifyInTray();
    FData.Flags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    return result;
}

bool TWTrayIcon::HideBalloon()
{
    FData.Flags |= NIF_INFO;
    FData.BalloonText.clear();
    return ModifyInTray();
}

bool TWTrayIcon::PopupMenuAtCursor(TPopupMenu* menu)
{
    if (!menu)
        return false;
    menu->SetPopupComponent(this);
    TPoint p;
    GetCursorPos(p);
    HWND wnd = TrayIconManagerWindow();
    menu->Popup(p.X, p.Y);
    // Lets the tray host see the menu ended, as a window message would.
    PostMessage(wnd, WM_USER, 0, 0);
    return true;
}

void TWTrayIcon::DoClick()
{
    PopupMenuAtCursor(FDropDownMenu);
    if (OnClick)
        OnClick(this);
}

void TWTrayIcon::DoRightClick()
{
    if (!PopupMenuAtCursor(FPopupMenu) && OnClick)
        OnClick(this);
}

// A modal dialog open anywhere comes to the front first, so the double
// click does not act behind it.
void TWTrayIcon::DoDblClick()
{
    FClickPending = false;
    FDblClickSeen = true;
    for (int i = Screen->FormCount() - 1; i >= 0; --i) {
        TCustomForm* f = Screen->Forms(i);
        if (f && f->FormState().Contains(fsModal)) {
            SetForegroundWindow(f->Handle());
            break;
        }
    }
    if (OnDblClick)
        OnDblClick(this);
}

// With an OnDblClick handler a click waits on the click timer (double-click
// time + a grace) for a second press; without one it is reported at button
// up. A StatusNotifier host reports no double click at all, only one
// activation per click: with an OnDblClick handler that activation is the
// double click, else it is the click.
void TWTrayIcon::HandleTrayMessage(uint32_t what)
{
    switch (what) {
    case WM_LBUTTONDOWN:
        if (OnDblClick)
            FClickTimer->SetEnabled(true);
        FButtonDown = true;
        break;
    case WM_LBUTTONUP:
        if (FButtonDown && OnDblClick && !TrayBackend()->DoubleClicks()) {
            FButtonDown = false;
            DoDblClick();
            break;
        }
        if (!FButtonDown)
            break;
        FButtonDown = false;
        // DoClick comes last: its handler may free the icon.
        FClickPending = FClickTimer->Enabled();
        if (!FClickPending)
            DoClick();
        break;
    case WM_LBUTTONDBLCLK:
        DoDblClick();
        break;
    case WM_RBUTTONUP:
        DoRightClick();
        break;
    case NIN_BALLOONUSERCLICK:
        if (OnBalloonClick)
            OnBalloonClick(this);
        break;
    default:
        break;
    }
}

void TWTrayIcon::ClickTimerFired(TObject*)
{
    FClickTimer->SetEnabled(false);
    if (!FDblClickSeen && FClickPending) {
        FClickPending = false;
        DoClick();
    }
    FDblClickSeen = false;
}

void TWTrayIcon::AnimateStep(TObject*)
{
    if (!FAnimateImages || FAnimateImages->Count() == 0)
        return;
    ++FFrameIndex;
    if (FFrameIndex >= FAnimateImages->Count())
        FFrameIndex = 0;
    RefreshIcon();
}
