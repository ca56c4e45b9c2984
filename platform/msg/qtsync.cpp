#include "platform/msg/qtsync.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/core/format.h"
#include "platform/core/thread.h"
#include "platform/msg/msg.h"

namespace {

const QEvent::Type kRunQueueType = static_cast<QEvent::Type>(QEvent::registerEventType());

struct TQueuedCall {
    std::function<void()> call;
    bool wait = false;
    bool done = false;         // guarded by the dispatcher's mutex
    std::exception_ptr error;  // guarded by the dispatcher's mutex
};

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
        auto item = std::make_shared<TQueuedCall>();
        item->call = std::move(call);
        item->wait = wait;
        std::unique_lock<std::mutex> lock(mutex_);
        if (!pump_) {
            if (wait) throw Exception("The application's main thread no longer runs synchronized calls");
            return;
        }
        queue_.push_back(item);
        // Under the lock: the pump cannot be freed between the check and the
        // post.
        QCoreApplication::postEvent(pump_, new QEvent(kRunQueueType));
        queued_cv_.notify_all();
        if (!wait) return;
        done_cv_.wait(lock, [&] { return item->done; });
        if (item->error) std::rethrow_exception(item->error);
    }

    void ProcessPending(int timeout_ms) override
    {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (queue_.empty() && timeout_ms > 0)
                queued_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return !queue_.empty(); });
        }
        RunQueued();
    }

    // GUI thread: runs the calls queued now; calls queued meanwhile wait for
    // the next round, so a call that queues another cannot hold the loop.
    void RunQueued()
    {
        size_t budget = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            budget = queue_.size();
        }
        for (; budget > 0; --budget) {
            std::shared_ptr<TQueuedCall> item;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (queue_.empty()) return;
                item = queue_.front();
                queue_.pop_front();
            }
            std::exception_ptr error;
            try {
                item->call();
            } catch (...) {
                error = std::current_exception();
            }
            if (!item->wait) {
                if (error) HandleMsgException(error);
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            item->error = error;
            item->done = true;
            done_cv_.notify_all();
        }
    }

    bool Install()
    {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app || app->thread() != QThread::currentThread()) return false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (pump_) return true;
            gui_thread_ = std::this_thread::get_id();
            pump_ = new TPump(*this, app);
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
        std::lock_guard<std::mutex> lock(mutex_);
        pump_ = nullptr;
        for (auto& item : queue_) {
            if (!item->wait) continue;
            item->error = std::make_exception_ptr(
                Exception("The application ended before a synchronized call could run"));
            item->done = true;
        }
        queue_.clear();
        done_cv_.notify_all();
    }

    int Pending()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(queue_.size());
    }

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

    std::mutex mutex_;
    std::condition_variable queued_cv_;
    std::condition_variable done_cv_;
    std::deque<std::shared_ptr<TQueuedCall>> queue_;  // guarded by mutex_
    TPump* pump_ = nullptr;                           // guarded by mutex_
    std::thread::id gui_thread_;                      // guarded by mutex_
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
