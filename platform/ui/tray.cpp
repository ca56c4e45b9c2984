// Tray icons over QSystemTrayIcon, and the recording fake.

#include "platform/ui/tray.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QVariantMap>
#include <QDBusServiceWatcher>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <map>

#include "platform/ui/messages.h"
#include "platform/ui/qtglue.h"

namespace {

// The D-Bus name of the StatusNotifier host registry. While it is there,
// QSystemTrayIcon shows its icons through it; otherwise through XEmbed.
const char* const kStatusNotifierWatcher = "org.kde.StatusNotifierWatcher";

// Keeps one QSystemTrayIcon per icon ID and translates Qt's signals into the callback message each
// icon's owner asked for. Signals look their icon up again by ID, so no handler holds a reference
// to an entry that may be gone.
class TQtTrayBackend : public TTrayBackend {
public:
    bool Available() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }

    // A StatusNotifier host sends "activate" for a click and never a double
    // click; an XEmbed tray sends both.
    bool DoubleClicks() const override
    {
        // Asked anew on each call, so the answer follows a host that starts or ends. Without a
        // session bus no StatusNotifier host can be reached, which leaves the tray that sends
        // double clicks.
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected() || !bus.interface())
            return true;
        return !bus.interface()->isServiceRegistered(QString::fromLatin1(kStatusNotifierWatcher));
    }

    // Answers false for an ID added twice, for changing, deleting or versioning an unknown ID, and
    // for an unknown message.
    bool NotifyIcon(uint32_t message, const TNotifyIconData& d) override
    {
        switch (message) {
        case NIM_ADD: {
            // Done with the first add, since only a program with icons has anything to put back.
            WatchHost();
            if (FIcons.count(d.ID))
                return false;
            auto icon = std::make_unique<QSystemTrayIcon>();
            Entry& e = FIcons[d.ID];
            uint32_t id = d.ID;
            QObject::connect(icon.get(), &QSystemTrayIcon::activated,
                             [this, id](QSystemTrayIcon::ActivationReason r) { Activated(id, r); });
            QObject::connect(icon.get(), &QSystemTrayIcon::messageClicked,
                             [this, id]() { Post(id, NIN_BALLOONUSERCLICK); });
            e.icon = std::move(icon);
            // The image and tip are set before show, so the icon doesn't appear blank first.
            Apply(e, d);
            e.icon->show();
            return true;
        }
        case NIM_MODIFY: {
            auto it = FIcons.find(d.ID);
            if (it == FIcons.end())
                return false;
            Apply(it->second, d);
            return true;
        }
        case NIM_DELETE:
            // Erasing the entry destroys the Qt icon, which takes it off the tray and ends its
            // signal connections.
            return FIcons.erase(d.ID) > 0;
        // Accepted for a known icon, but the version is not stored and changes nothing.
        case NIM_SETVERSION:
            return FIcons.count(d.ID) > 0;
        default:
            return false;
        }
    }

private:
    struct Entry {
        std::unique_ptr<QSystemTrayIcon> icon;
        HWND wnd = 0;
        uint32_t msg = 0;
    };

    // Only the fields named in Flags are taken over, so a modify that carries just a tip keeps the
    // image and the callback. Add and modify share this path.
    void Apply(Entry& e, const TNotifyIconData& d)
    {
        if (d.Flags & NIF_MESSAGE) {
            e.wnd = d.Wnd;
            e.msg = d.CallbackMessage;
        }
        // A null image leaves the present icon in place.
        if ((d.Flags & NIF_ICON) && !d.Icon.isNull())
            e.icon->setIcon(QIcon(QPixmap::fromImage(d.Icon)));
        // The cuts at 127, 63 and 255 are the text lengths of the platform's notify structure,
        // whose fields hold 128, 64 and 256 characters with the closing zero.
        if (d.Flags & NIF_TIP)
            e.icon->setToolTip(ToQString(d.Tip.substr(0, 127)));
        // An empty text shows no balloon, even with the flag set.
        if ((d.Flags & NIF_INFO) && !d.BalloonText.empty()) {
            QSystemTrayIcon::MessageIcon mi =
                d.InfoFlags == NIIF_INFO      ? QSystemTrayIcon::Information
                : d.InfoFlags == NIIF_WARNING ? QSystemTrayIcon::Warning
                : d.InfoFlags == NIIF_ERROR   ? QSystemTrayIcon::Critical
                                              : QSystemTrayIcon::NoIcon;
            e.icon->showMessage(ToQString(d.BalloonTitle.substr(0, 63)),
                                ToQString(d.BalloonText.substr(0, 255)), mi,
                                int(d.TimeoutOrVersion));
        }
    }

    // The message carries the icon's ID first and the event second, so one window can serve
    // several icons through one callback number. Nothing is posted for an icon already deleted or
    // one that never named a window.
    void Post(uint32_t id, uint32_t what)
    {
        auto it = FIcons.find(id);
        if (it != FIcons.end() && it->second.wnd)
            PostMessage(it->second.wnd, it->second.msg, id, LPARAM(what));
    }

    void Activated(uint32_t id, QSystemTrayIcon::ActivationReason r)
    {
        switch (r) {
        // Qt reports a click as one event, while owners may act on either the press or the
        // release, so both are posted in that order. Other reasons, such as a middle click, are
        // dropped.
        case QSystemTrayIcon::Trigger:
            Post(id, WM_LBUTTONDOWN);
            Post(id, WM_LBUTTONUP);
            break;
        case QSystemTrayIcon::DoubleClick:
            Post(id, WM_LBUTTONDBLCLK);
            break;
        case QSystemTrayIcon::Context:
            Post(id, WM_RBUTTONUP);
            break;
        default:
            break;
        }
    }

    // A StatusNotifier host that (re)appears knows nothing of icons shown
    // before: the owners are told to put theirs back. An XEmbed tray that
    // comes back is handled by Qt itself.
    void WatchHost()
    {
        // One watcher serves every icon. If the bus can't be reached now, FWatcher stays empty and
        // the next add tries again.
        if (FWatcher || !QCoreApplication::instance())
            return;
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return;
        FWatcher = std::make_unique<QDBusServiceWatcher>(
            QString::fromLatin1(kStatusNotifierWatcher), bus,
            QDBusServiceWatcher::WatchForRegistration);
        QObject::connect(FWatcher.get(), &QDBusServiceWatcher::serviceRegistered,
                         [](const QString&) { TrayRestarted(); });
    }

    std::map<uint32_t, Entry> FIcons;
    std::unique_ptr<QDBusServiceWatcher> FWatcher;
};

// Not owned: whoever binds a backend keeps it alive until another one, or null, is bound.
TTrayBackend* g_bound = nullptr;
std::function<void()> g_restart_handler;

}  // namespace

// The Qt backend is created on the first call, even if another one is bound, and is used again
// once null is bound.
TTrayBackend* TrayBackend()
{
    static TQtTrayBackend qt;
    return g_bound ? g_bound : &qt;
}

void SetTrayBackend(TTrayBackend* backend) { g_bound = backend; }

// Blocks the calling thread for up to 2 seconds while waiting for the notification service. True
// means that the service answered the call, not that anyone saw the message.
bool NotifyDesktop(const std::string& title, const std::string& text, bool error, int timeoutMs)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    // The notification standard wants this hint as a single byte, hence uchar: 2 is critical, 1
    // normal.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(error ? 2 : 1)));
    // Order and types must match the Notify signature exactly. The unsigned 0 asks for a new
    // notification instead of replacing an earlier one.
    call << QStringLiteral("kyvcenter") << uint(0) << QString() << ToQString(title)
         << ToQString(text) << QStringList() << hints << timeoutMs;
    QDBusMessage reply = bus.call(call, QDBus::Block, 2000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

void SetTrayRestartHandler(std::function<void()> handler) { g_restart_handler = std::move(handler); }

// Does nothing until a handler is set. The watcher above calls it whichever backend is bound.
void TrayRestarted()
{
    if (g_restart_handler)
        g_restart_handler();
}

// Records the call even when Result makes it fail, so tests can also see refused attempts.
bool TRecordingTrayBackend::NotifyIcon(uint32_t message, const TNotifyIconData& data)
{
    std::lock_guard<std::mutex> g(FLock);
    FCalls.push_back({message, data});
    return Result;
}

// Returns a copy taken under the lock, so the caller can walk it while other threads go on
// recording.
std::vector<TRecordingTrayBackend::Call> TRecordingTrayBackend::Calls() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FCalls;
}

void TRecordingTrayBackend::ClearCalls()
{
    std::lock_guard<std::mutex> g(FLock);
    FCalls.clear();
}

// Walks the whole record and keeps the last call for this ID that set a callback, so a later
// modify overrides the add. False if none named a window.
bool TRecordingTrayBackend::SimulateMouse(uint32_t id, uint32_t mouseMessage)
{
    HWND wnd = 0;
    uint32_t msg = 0;
    {
        std::lock_guard<std::mutex> g(FLock);
        for (const Call& c : FCalls)
            if (c.Data.ID == id && (c.Data.Flags & NIF_MESSAGE)) {
                wnd = c.Data.Wnd;
                msg = c.Data.CallbackMessage;
            }
    }
    // Posted with the lock already released, so the receiving side can call back into this object
    // without waiting on it.
    return wnd && PostMessage(wnd, msg, id, LPARAM(mouseMessage));
}
