#include "platform/msg/qtsync.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/core/call_queue.h"
#include "platform/core/format.h"
#include "platform/core/thread.h"
#include "platform/msg/msg.h"

namespace {

const QEvent::Type kRunQueueType = static_cast<QEvent::Type>(QEvent::registerEventType());

class TQtSyncDispatcher;

// Lives on the GUI thread as a child of the application; each event it gets
// runs the calls queued so far. Its destruction (with the application)
// closes the dispatcher.
class TPump : public QObject {
public:
    TPump(TQtSyncDispatcher& owner, QObject* parent) : QObject(parent), owner_(owner) {}
    ~TPump() override;

protected:
    bool event(QEvent* e) override;

private:
    TQtSyncDispatcher& owner_;
};

class TQtSyncDispatcher : public TSyncDispatcher {
public:
    void RunOnMainThread(std::function<void()> call, bool wait) override
    {
        if (OnGuiThread()) {
            call();
            return;
        }
        // The pump is looked up under its lock, so it cannot be freed between
        // the check and the post; a pump already gone posts nothing, and the
        // closing queue releases the call.
        const bool queued = queue_.Put(std::move(call), wait, [this] {
            std::lock_guard<std::mutex> lock(mutex_);
            if (pump_) QCoreApplication::postEvent(pump_, new QEvent(kRunQueueType));
        });
        if (!queued && wait) throw Exception("The application's main thread no longer runs synchronized calls");
    }

    void ProcessPending(int timeout_ms) override
    {
        queue_.WaitQueued(timeout_ms);
        RunQueued();
    }

    // GUI thread: runs the calls queued now (see TCallQueue::RunRound).
    void RunQueued() { queue_.RunRound(); }

    bool Install()
    {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app || app->thread() != QThread::currentThread()) return false;
        // Open before the pump exists, so no call is refused in between; one
        // put meanwhile runs on the pump's first event.
        queue_.Open();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (pump_) return true;
            gui_thread_ = std::this_thread::get_id();
            pump_ = new TPump(*this, app);
            QCoreApplication::postEvent(pump_, new QEvent(kRunQueueType));
        }
        SetMainThread();
        TSyncDispatcher* before = SetSyncDispatcher(this);
        if (before != this) previous_ = before;
        installed_ = true;
        return true;
    }

    void Uninstall()
    {
        if (!installed_.exchange(false)) return;
        SetSyncDispatcher(previous_);
        previous_ = nullptr;
        TPump* pump = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pump = pump_;
        }
        delete pump;  // closes through ~TPump
    }

    // The pump is going: nothing queued will run any more.
    void Close()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pump_ = nullptr;
        }
        queue_.Close("The application ended before a synchronized call could run");
    }

    int Pending() { return queue_.Size(); }

    bool Active()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return installed_.load() && pump_ != nullptr;
    }

private:
    bool OnGuiThread()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::this_thread::get_id() == gui_thread_;
    }

    // Closed while no pump runs it; an exception of a call nobody waits
    // for goes where every exception of the event loop goes.
    TCallQueue queue_{HandleMsgException, false};
    std::mutex mutex_;            // taken inside the queue's lock, never around it
    TPump* pump_ = nullptr;       // guarded by mutex_
    std::thread::id gui_thread_;  // guarded by mutex_
    TSyncDispatcher* previous_ = nullptr;  // GUI thread only
    std::atomic<bool> installed_{false};
};

TPump::~TPump()
{
    owner_.Close();
}

bool TPump::event(QEvent* e)
{
    if (e->type() != kRunQueueType) return QObject::event(e);
    owner_.RunQueued();
    return true;
}

// Lives until the process ends: a worker may still be inside
// RunOnMainThread after an uninstall.
TQtSyncDispatcher& Instance()
{
    static TQtSyncDispatcher* dispatcher = new TQtSyncDispatcher;
    return *dispatcher;
}

}  // namespace

bool InstallQtSyncDispatcher()
{
    return Instance().Install();
}

void UninstallQtSyncDispatcher()
{
    Instance().Uninstall();
}

bool QtSyncDispatcherActive()
{
    return Instance().Active();
}

int QtSyncPendingCount()
{
    return Instance().Pending();
}
