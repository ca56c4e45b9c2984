#pragma once
// TWTrayIcon: one icon in the notification area (tray) with its tool tip,
// a still picture or an animation from an image list, click, double click
// and right click with their menus, and balloon tips.
//
// Every icon of the process shares one hidden window (TIconManager) that
// receives the tray's callbacks (message kWM_TRAYICON, WParam = the icon's
// id) and puts every visible icon back when a tray host appears again.
//
// GUI thread only: the animation steps on a GUI timer too, so a step never
// overlaps switching the animation off, a change of frames or destruction.

#include <cstdint>
#include <string>

#include "platform/msg/msg.h"
#include "platform/msg/timer.h"
#include "platform/ui/graphics.h"
#include "platform/ui/menus.h"
#include "platform/ui/tray.h"

// The tray's callback message of every icon.
inline constexpr uint32_t kWM_TRAYICON = 7512;
// Sent to the manager's window when a tray host appeared again.
inline constexpr uint32_t kWM_TASKBARCREATED = 49401;

// Balloon icon kinds of ShowBalloon.
inline constexpr int kBalloonNone = 0;
inline constexpr int kBalloonInfo = 1;
inline constexpr int kBalloonWarning = 2;
inline constexpr int kBalloonError = 3;

class TWTrayIcon;

// Adds the icon to the shared manager, creating the manager first.
void RegisterTrayIcon(TWTrayIcon* icon);
// Takes the icon out; the last one leaving frees the manager.
void UnregisterTrayIcon(TWTrayIcon* icon);
// The manager's window, 0 when no icon exists (tests post to it).
HWND TrayIconManagerWindow();

class TWTrayIcon : public TComponent {
public:
    explicit TWTrayIcon(TComponent* AOwner = nullptr);
    ~TWTrayIcon() override;

    // After streaming: a Visible icon is added to the tray.
    void Loaded();

    bool Visible() const { return FVisible; }
    void SetVisible(bool on);
    bool Animate() const { return FAnimate; }
    // On only with at least one frame in AnimateImages.
    void SetAnimate(bool on);
    TImageList* AnimateImages() const { return FAnimateImages; }
    void SetAnimateImages(TImageList* list);
    uint32_t AnimateInterval() const { return FAnimateInterval; }
    void SetAnimateInterval(uint32_t ms);
    const std::string& Hint() const { return FHint; }
    void SetHint(const std::string& text);
    // The still picture (owned); SetIcon copies the given one.
    TIcon* Icon() const { return FIcon.get(); }
    void SetIcon(TIcon* icon);
    TPopupMenu* PopupMenu() const { return FPopupMenu; }
    void SetPopupMenu(TPopupMenu* menu) { ReplaceComponentRef(FPopupMenu, menu); }
    TPopupMenu* DropDownMenu() const { return FDropDownMenu; }
    void SetDropDownMenu(TPopupMenu* menu) { ReplaceComponentRef(FDropDownMenu, menu); }

    // The icon's number in the tray (unique in the process).
    uint32_t IconId() const { return FData.ID; }
    // The animation frame shown now.
    int FrameIndex() const { return FFrameIndex; }
    // The picture last handed to the tray.
    const QImage& CurrentPicture() const { return FCurrent; }

    // Shows a balloon tip (the previous one is cleared first). kind: 0 none,
    // 1 information, 2 warning, 3 error; seconds 0..255. onClick becomes
    // OnBalloonClick. Answers the tray's answer.
    bool ShowBalloon(const std::string& title, const std::string& text, int kind,
                     int seconds, TNotifyEvent onClick);
    bool HideBalloon();

    // Re-reads the picture and hands it to the tray, when visible. Errors
    // are swallowed: the previous picture stays.
    void RefreshIcon();

    // The timers' handlers, public so tests can drive the clock by hand.
    void ClickTimerFired(TObject* Sender);
    void AnimateStep(TObject* Sender);
    TTimer* ClickTimer() const { return FClickTimer.get(); }
    TTimer* AnimateTimer() const { return FAnimateTimer.get(); }

    // One callback of the tray (what the manager's window received).
    void HandleTrayMessage(uint32_t what);
    // Takes the icon out of the tray and adds it again (a tray came back).
    void ReAddToTray();

    TNotifyEvent OnClick;
    TNotifyEvent OnBalloonClick;
    TNotifyEvent OnDblClick;

protected:
    // Fills the current picture: the frame while animating, else Icon.
    virtual void UpdateIcon();
    // Left click: DropDownMenu at the cursor, then OnClick.
    virtual void DoClick();
    // Right click: PopupMenu at the cursor; without one, OnClick.
    virtual void DoRightClick();
    void Notification(TComponent* AComponent, TOperation Operation) override;

    void SetCurrentPicture(const QImage& image) { FCurrent = image; }

private:
    bool NotifyShell(uint32_t message, uint32_t flags);
    void AddToTray();
    void DeleteFromTray();
    bool ModifyInTray();
    void SetShellVersion(bool on);
    bool PopupMenuAtCursor(TPopupMenu* menu);
    void DoDblClick();

    bool FVisible = false;
    bool FAnimate = false;
    TImageList* FAnimateImages = nullptr;
    uint32_t FAnimateInterval = 300;
    std::string FHint;
    std::unique_ptr<TIcon> FIcon;
    TPopupMenu* FPopupMenu = nullptr;
    TPopupMenu* FDropDownMenu = nullptr;

    int FFrameIndex = 0;
    QImage FCurrent;          // the picture handed to the tray
    TNotifyIconData FData;    // the record of the tray calls
    bool FShellVersion = false;
    std::unique_ptr<TTimer> FClickTimer;
    bool FButtonDown = false;   // button down seen
    bool FClickPending = false;
    bool FDblClickSeen = false;
    std::unique_ptr<TTimer> FAnimateTimer;
};
