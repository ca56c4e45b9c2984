#include "platform/msg/msg.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace {

class TMsgWindow;

// One row of the window table. The procedure lives here, not in the Qt
// object, so a procedure that frees its own window keeps running on a live
// std::function.
struct TWndEntry {
    TWndMethod proc;
    TMsgWindow* obj = nullptr;  // guarded by g_mutex; nullptr once freed
    int depth = 0;              // procedure calls running; GUI thread only
};

std::mutex g_mutex;
std::unordered_map<HWND, std::shared_ptr<TWndEntry>> g_windows;  // guarded by g_mutex
HWND g_last_handle = 0;                                           // guarded by g_mutex

std::atomic<int> g_pending_sends{0};

std::mutex g_handler_mutex;
TMsgExceptionHandler g_exception_handler;  // guarded by g_handler_mutex

const QEvent::Type kPostedType = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type kSentType = static_cast<QEvent::Type>(QEvent::registerEventType());

// The live entry of a handle, or nullptr.
std::shared_ptr<TWndEntry> FindEntry(HWND wnd)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_windows.find(wnd);
    if (it == g_windows.end() || !it->second->obj) return nullptr;
    return it->second;
}

// Runs the procedure on the window's thread; exceptions pass through.
void CallProc(const std::shared_ptr<TWndEntry>& entry, TMessage& message)
{
    struct TDepth {
        int& d;
        explicit TDepth(int& v) : d(v) { ++d; }
        ~TDepth() { --d; }
    } depth(entry->depth);
    if (entry->proc) entry->proc(message);
}

// A message sent from another thread: the sender waits on this until the
// window's thread ran the procedure, or dropped the message.
struct TSendState {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;     // guarded by mutex
    LRESULT result = 0;    // guarded by mutex

    void Finish(LRESULT value)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (done) return;
        result = value;
        done = true;
        --g_pending_sends;
        cv.notify_all();
    }
};

class TPostedEvent : public QEvent {
public:
    TPostedEvent(HWND wnd, const TMessage& message) : QEvent(kPostedType), Wnd(wnd), Message(message) {}
    HWND Wnd;
    TMessage Message;
};

// Qt deletes an event it never delivered (the window was freed, or the
// application went away), and the destructor then releases the sender with
// 0, so a sender never waits on a message nobody will run.
class TSentEvent : public QEvent {
public:
    TSentEvent(HWND wnd, const TMessage& message, std::shared_ptr<TSendState> state)
        : QEvent(kSentType), Wnd(wnd), Message(message), State(std::move(state)) {}
    ~TSentEvent() override { State->Finish(0); }
    HWND Wnd;
    TMessage Message;
    std::shared_ptr<TSendState> State;
};

// The Qt side of one window: receives its posted and sent messages and its
// timer ticks on the GUI thread.
class TMsgWindow : public QObject {
public:
    explicit TMsgWindow(HWND wnd, QObject* parent) : QObject(parent), Wnd(wnd) {}

    ~TMsgWindow() override
    {
        // Freed with the application (its parent) without DeallocateHWnd:
        // the handle dies here.
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_windows.find(Wnd);
        if (it != g_windows.end() && it->second->obj == this) g_windows.erase(it);
    }

    uintptr_t StartUserTimer(uintptr_t id, uint32_t ms)
    {
        StopUserTimer(id);
        const int qt_id = startTimer(static_cast<int>(std::min<uint32_t>(std::max(ms, kMinTimerIntervalMs), 0x7FFFFFFF)));
        if (qt_id == 0) return 0;
        by_qt_[qt_id] = id;
        by_user_[id] = qt_id;
        return id;
    }

    bool StopUserTimer(uintptr_t id)
    {
        auto it = by_user_.find(id);
        if (it == by_user_.end()) return false;
        killTimer(it->second);
        by_qt_.erase(it->second);
        by_user_.erase(it);
        return true;
    }

    void StopAllTimers()
    {
        for (auto& [qt_id, id] : by_qt_) killTimer(qt_id);
        by_qt_.clear();
        by_user_.clear();
    }

    const HWND Wnd;

protected:
    bool event(QEvent* e) override
    {
        if (e->type() == kPostedType) {
            auto* posted = static_cast<TPostedEvent*>(e);
            if (auto entry = FindEntry(posted->Wnd)) {
                try {
                    CallProc(entry, posted->Message);
                } catch (...) {
                    HandleMsgException(std::current_exception());
                }
            }
            return true;
        }
        if (e->type() == kSentType) {
            auto* sent = static_cast<TSentEvent*>(e);
            LRESULT result = 0;
            if (auto entry = FindEntry(sent->Wnd)) {
                try {
                    CallProc(entry, sent->Message);
                    result = sent->Message.Result;
                } catch (...) {
                    HandleMsgException(std::current_exception());
                }
            }
            sent->State->Finish(result);
            return true;
        }
        return QObject::event(e);
    }

    void timerEvent(QTimerEvent* e) override
    {
        auto it = by_qt_.find(e->timerId());
        if (it == by_qt_.end()) return;
        const uintptr_t id = it->second;
        // May free this window; nothing of `this` is used afterwards.
        auto entry = FindEntry(Wnd);
        if (!entry) return;
        TMessage message;
        message.Msg = WM_TIMER;
        message.WParam = id;
        try {
            CallProc(entry, message);
        } catch (...) {
            HandleMsgException(std::current_exception());
        }
    }

private:
    std::unordered_map<int, uintptr_t> by_qt_;    // Qt timer id -> our id
    std::unordered_map<uintptr_t, int> by_user_;  // our id -> Qt timer id
};

// The window object of a live handle on the calling thread, or nullptr.
TMsgWindow* WindowObject(HWND wnd)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_windows.find(wnd);
    return it == g_windows.end() ? nullptr : it->second->obj;
}

}  // namespace

HWND AllocateHWnd(TWndMethod proc)
{
    auto entry = std::make_shared<TWndEntry>();
    entry->proc = std::move(proc);
    QCoreApplication* app = QCoreApplication::instance();
    QObject* parent = (app && app->thread() == QThread::currentThread()) ? app : nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    const HWND wnd = ++g_last_handle;
    entry->obj = new TMsgWindow(wnd, parent);
    g_windows.emplace(wnd, std::move(entry));
    return wnd;
}

void DeallocateHWnd(HWND wnd)
{
    std::shared_ptr<TWndEntry> entry;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_windows.find(wnd);
        if (it == g_windows.end()) return;
        entry = it->second;
        g_windows.erase(it);
    }
    TMsgWindow* obj = entry->obj;
    entry->obj = nullptr;
    if (!obj) return;
    const bool own_thread = obj->thread() == QThread::currentThread();
    if (own_thread) obj->StopAllTimers();
    // A window freed from inside its own procedure (or from another thread)
    // goes once control is back in the event loop; its queued messages find
    // no handle and are dropped meanwhile.
    if (entry->depth > 0 || !own_thread)
        obj->deleteLater();
    else
        delete obj;
}

bool IsWindow(HWND wnd)
{
    return FindEntry(wnd) != nullptr;
}

LRESULT SendMessage(HWND wnd, uint32_t msg, WPARAM wparam, LPARAM lparam)
{
    TMessage message;
    message.Msg = msg;
    message.WParam = wparam;
    message.LParam = lparam;
    std::shared_ptr<TSendState> state;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_windows.find(wnd);
        if (it == g_windows.end() || !it->second->obj) return 0;
        TMsgWindow* obj = it->second->obj;
        if (obj->thread() != QThread::currentThread()) {
            state = std::make_shared<TSendState>();
            ++g_pending_sends;
            QCoreApplication::postEvent(obj, new TSentEvent(wnd, message, state));
        }
    }
    if (!state) {
        auto entry = FindEntry(wnd);
        if (!entry) return 0;
        CallProc(entry, message);
        return message.Result;
    }
    std::unique_lock<std::mutex> lock(state->mutex);
    state->cv.wait(lock, [&] { return state->done; });
    return state->result;
}

bool PostMessage(HWND wnd, uint32_t msg, WPARAM wparam, LPARAM lparam)
{
    TMessage message;
    message.Msg = msg;
    message.WParam = wparam;
    message.LParam = lparam;
    // Posting under the table lock: the window object cannot be freed
    // between the look-up and the post.
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_windows.find(wnd);
    if (it == g_windows.end() || !it->second->obj) return false;
    QCoreApplication::postEvent(it->second->obj, new TPostedEvent(wnd, message));
    return true;
}

int PendingSendCount()
{
    return g_pending_sends.load();
}

LRESULT DefWindowProc(HWND, uint32_t, WPARAM, LPARAM)
{
    return 0;
}

uintptr_t SetTimer(HWND wnd, uintptr_t id, uint32_t ms)
{
    if (id == 0) return 0;
    TMsgWindow* obj = WindowObject(wnd);
    if (!obj || obj->thread() != QThread::currentThread()) return 0;
    return obj->StartUserTimer(id, ms);
}

bool KillTimer(HWND wnd, uintptr_t id)
{
    TMsgWindow* obj = WindowObject(wnd);
    if (!obj || obj->thread() != QThread::currentThread()) return false;
    return obj->StopUserTimer(id);
}

void SetMsgExceptionHandler(TMsgExceptionHandler handler)
{
    std::lock_guard<std::mutex> lock(g_handler_mutex);
    g_exception_handler = std::move(handler);
}

void HandleMsgException(std::exception_ptr error)
{
    if (!error) return;
    TMsgExceptionHandler handler;
    {
        std::lock_guard<std::mutex> lock(g_handler_mutex);
        handler = g_exception_handler;
    }
    try {
        if (handler) {
            handler(error);
            return;
        }
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "unhandled exception in the event loop: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "unhandled exception in the event loop\n");
    }
}
