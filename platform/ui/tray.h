#pragma once
// The notification-area (tray) icons behind a replaceable backend, in the
// shape of the shell's notify-icon calls: add, modify, delete an icon
// identified by a number, with a tip, a picture and balloon texts. Clicks
// come back as the icon's callback message posted to its window:
// WParam = the icon's id, LParam = WM_LBUTTONDOWN, WM_LBUTTONUP,
// WM_LBUTTONDBLCLK, WM_RBUTTONUP or NIN_BALLOONUSERCLICK.
//
// The default backend uses QSystemTrayIcon; tests bind the recording fake.
// GUI thread only.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QImage>

#include "platform/msg/msg.h"

inline constexpr uint32_t NIM_ADD = 0;
inline constexpr uint32_t NIM_MODIFY = 1;
inline constexpr uint32_t NIM_DELETE = 2;
inline constexpr uint32_t NIM_SETVERSION = 4;
inline constexpr uint32_t NIF_MESSAGE = 0x01;
inline constexpr uint32_t NIF_ICON = 0x02;
inline constexpr uint32_t NIF_TIP = 0x04;
inline constexpr uint32_t NIF_INFO = 0x10;
inline constexpr uint32_t NIIF_NONE = 0;
inline constexpr uint32_t NIIF_INFO = 1;
inline constexpr uint32_t NIIF_WARNING = 2;
inline constexpr uint32_t NIIF_ERROR = 3;
inline constexpr uint32_t NIN_BALLOONUSERCLICK = 1029;  // WM_USER + 5

struct TNotifyIconData {
    uint32_t Flags = 0;          // NIF_* fields that are meant
    uint32_t ID = 0;             // the icon's number
    HWND Wnd = 0;                // where callbacks go
    uint32_t CallbackMessage = 0;
    QImage Icon;
    std::string Tip;             // windows-1251, at most 127 characters used
    std::string BalloonText;     // at most 255
    std::string BalloonTitle;    // at most 63
    uint32_t TimeoutOrVersion = 0;  // balloon time in ms, or the version
    uint32_t InfoFlags = NIIF_NONE;
};

class TTrayBackend {
public:
    virtual ~TTrayBackend() = default;
    // Carries out one notify-icon call; answers whether it succeeded.
    virtual bool NotifyIcon(uint32_t message, const TNotifyIconData& data) = 0;
    virtual bool Available() const = 0;
    // Whether the tray host reports double clicks. A StatusNotifier host
    // only reports "activate", which arrives as a click.
    virtual bool DoubleClicks() const { return true; }
};

// The bound backend (the Qt one unless a test bound another).
TTrayBackend* TrayBackend();
// Binds a backend (not owned); nullptr binds the Qt backend again.
void SetTrayBackend(TTrayBackend* backend);

// Called (on the GUI thread) when a tray host appears again after it went
// away, so the owners can put their visible icons back. One handler per
// process; nullptr removes it. TrayRestarted calls it (the Qt backend does
// when a StatusNotifier host registers; tests call it themselves).
void SetTrayRestartHandler(std::function<void()> handler);
void TrayRestarted();

// Shows a notification through the desktop's notification service
// (org.freedesktop.Notifications on the session bus), for when there is no
// tray to show a balloon. Texts are windows-1251. False when the service is
// missing or refused it. GUI thread.
bool NotifyDesktop(const std::string& title, const std::string& text, bool error, int timeoutMs);

// Records every call; answers Result. SimulateMouse posts the callback
// message as a click on the icon would.
class TRecordingTrayBackend : public TTrayBackend {
public:
    struct Call {
        uint32_t Message;
        TNotifyIconData Data;
    };
    bool NotifyIcon(uint32_t message, const TNotifyIconData& data) override;
    bool Available() const override { return true; }
    bool DoubleClicks() const override { return HostDoubleClicks; }
    std::vector<Call> Calls() const;
    void ClearCalls();
    // Posts the callback of icon id (its last known window and message).
    bool SimulateMouse(uint32_t id, uint32_t mouseMessage);
    bool Result = true;
    bool HostDoubleClicks = true;  // false plays a StatusNotifier host

private:
    mutable std::mutex FLock;  // the icon animation calls from a worker thread
    std::vector<Call> FCalls;
};
