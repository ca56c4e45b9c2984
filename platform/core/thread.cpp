/*
 * Runs a worker from start to end and routes its calls to the main thread. Start launches Run,
 * which calls Execute, then DoTerminate, and then either deletes the object or publishes the
 * result under mutex_ and wakes the waiters. Calls go to the bound dispatcher or, with none bound,
 * to a queue that the main thread empties. A main thread waiting for a worker keeps processing
 * such calls, because the worker may need one answered before it can finish.
 */
#include "platform/core/thread.h"

#include <chrono>

#include "platform/core/call_queue.h"
#include "platform/core/format.h"

namespace {

// Set during static initialisation, which runs on the process's first thread.
std::atomic<std::thread::id> g_main_thread{std::this_thread::get_id()};

// How often a main thread waiting for a worker looks at pending calls.
constexpr int kWaitPumpMs = 10;

// The queue the main thread empties in CheckSynchronize.
class TDefaultDispatcher : public TSyncDispatcher {
public:
    void RunOnMainThread(std::function<void()> call, bool wait) override
    {
        // Queueing here with wait set would block the main thread on a call only it can run. The
        // call therefore also overtakes any still queued.
        if (IsMainThread()) {
            call();
            return;
        }
        queue_.Put(std::move(call), wait);
    }

    void ProcessPending(int timeout_ms) override { Check(timeout_ms); }

    bool Check(int timeout_ms)
    {
        queue_.WaitQueued(timeout_ms);
        return queue_.RunRound();
    }

private:
    // A queued call's exception leaves CheckSynchronize, so the main thread
    // hears of it; the calls after it stay queued.
    TCallQueue queue_{[](std::exception_ptr error) { std::rethrow_exception(error); }};
};

TDefaultDispatcher& DefaultDispatcher()
{
    // Built on first use, which the language makes safe when several threads arrive together.
    static TDefaultDispatcher dispatcher;
    return dispatcher;
}

std::atomic<TSyncDispatcher*> g_bound{nullptr};

TSyncDispatcher& Dispatcher()
{
    // Read once, so a rebinding between the test and the use cannot turn the pointer into nullptr.
    TSyncDispatcher* d = g_bound.load();
    return d ? *d : DefaultDispatcher();
}

}  // namespace

void TSyncDispatcher::ProcessPending(int timeout_ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
}

TSyncDispatcher* SetSyncDispatcher(TSyncDispatcher* dispatcher)
{
    return g_bound.exchange(dispatcher);
}

bool CheckSynchronize(int timeout_ms)
{
    if (!IsMainThread()) throw Exception("CheckSynchronize called on a thread that is not the main thread");
    // Empties the default queue even while another dispatcher is bound, so calls queued before the
    // binding can still be run.
    return DefaultDispatcher().Check(timeout_ms);
}

bool IsMainThread()
{
    return std::this_thread::get_id() == g_main_thread.load();
}

void SetMainThread()
{
    g_main_thread.store(std::this_thread::get_id());
}

TThread::TThread() = default;

TThread::~TThread()
{
    // Not joinable means never started, already joined by WaitFor, or detached by Run; then there
    // is nothing to wait for.
    if (thread_.joinable()) {
        if (std::this_thread::get_id() == thread_.get_id()) {
            thread_.detach();  // deleted from its own Execute or OnTerminate
        } else {
            Terminate();
            // Comes before join because join alone would not process calls: a worker synchronizing
            // its OnTerminate would wait for the main thread, and the main thread for it.
            WaitFinished();
            thread_.join();
        }
    }
}

void TThread::Start()
{
    // The exchange lets exactly one caller through, even when two threads call Start together.
    if (started_.exchange(true)) throw Exception("Cannot call Start on a running or terminated thread");
    std::lock_guard<std::mutex> lock(mutex_);
    thread_ = std::thread([this] { Run(); });
    id_ = thread_.get_id();
}

void TThread::Terminate()
{
    // Set before the hook, so an Execute woken by TerminatedSet already sees Terminated() as true.
    terminated_.store(true);
    TerminatedSet();
}

bool TThread::Finished() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
}

std::exception_ptr TThread::FatalException() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return fatal_;
}

std::thread::id TThread::ThreadID() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return id_;
}

void TThread::Run()
{
    {
        // Start() stores the handle under this lock; wait for it so the
        // thread never sees a half-assigned thread_.
        std::lock_guard<std::mutex> lock(mutex_);
    }
    std::exception_ptr fatal;
    try {
        Execute();
    } catch (...) {
        fatal = std::current_exception();
    }
    try {
        DoTerminate();
    } catch (...) {
        // Execute's exception wins; one from OnTerminate is kept only when Execute ended normally.
        if (!fatal) fatal = std::current_exception();
    }
    // Read after DoTerminate, so OnTerminate can still set it. After the delete no member may be
    // touched, hence the return before the lock; finished_ is never set on this path.
    if (FreeOnTerminate.load()) {
        thread_.detach();
        delete this;
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    fatal_ = fatal;
    finished_ = true;
    finished_cv_.notify_all();
}

void TThread::DoTerminate()
{
    // Without a handler the main thread is not needed, so the worker can end while nobody pumps.
    if (OnTerminate) Synchronize(this, [this] { OnTerminate(static_cast<TObject*>(this)); });
}

void TThread::WaitFinished()
{
    // The main thread polls instead of blocking on the condition variable, which would leave
    // queued calls unanswered.
    if (IsMainThread()) {
        while (!Finished()) Dispatcher().ProcessPending(kWaitPumpMs);
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    finished_cv_.wait(lock, [this] { return finished_; });
}

int TThread::WaitFor()
{
    if (!started_.load()) throw Exception("Cannot wait for a thread that was not started");
    if (std::this_thread::get_id() == ThreadID()) throw Exception("A thread cannot wait for itself");
    WaitFinished();
    // Two threads may wait at once: the first joins, and the second then finds the handle no
    // longer joinable and just reads the value.
    std::lock_guard<std::mutex> lock(join_mutex_);
    if (thread_.joinable()) thread_.join();
    return ReturnValue();
}

void TThread::Synchronize(TThread*, std::function<void()> call)
{
    Dispatcher().RunOnMainThread(std::move(call), true);
}

void TThread::Queue(TThread*, std::function<void()> call)
{
    // The thread argument is ignored, so a queued call is not tied to its thread and may run after
    // that thread has ended.
    Dispatcher().RunOnMainThread(std::move(call), false);
}
