/*
 * Runs a periodic callback from a worker thread, with timer and worker tied by a shared block that
 * Stop can still use once the worker is gone. Starting creates a worker and publishes it in
 * FWorker; the worker waits out the interval, then calls Tick directly or through Synchronize.
 * Stopping withdraws FWorker, clears the timer pointer in the shared block, and only then sets the
 * stop flag and wakes the wait.
 */
#include "SDK/ThreadTimer.h"

#include "platform/msg/msg.h"

namespace {
std::atomic<int> g_live_workers{0};
}  // namespace

// ---- TThreadTimer -------------------------------------------------------

TThreadTimer::TThreadTimer(TComponent* AOwner) : TComponent(AOwner) {}

TThreadTimer::~TThreadTimer()
{
    Stop();
}

void TThreadTimer::SetEnabled(bool Value)
{
    if (Value == FEnabled.load()) return;
    // Stored before Start, which makes no worker while the flag is false. On disabling, Tick
    // refuses from here on, even before Stop has run.
    FEnabled = Value;
    if (Value)
        Start();
    else
        Stop();
}

void TThreadTimer::SetInterval(uint32_t Value)
{
    FInterval = Value;
    // The wait in progress is not woken: if 200 is set during a 1000 ms wait, that wait keeps its
    // 1000 ms and the next one takes 200.
    if (TTimedThread* worker = FWorker.load()) worker->SetInterval(Value);
}

void TThreadTimer::SetThreadedCall(bool Value)
{
    FThreadedCall = Value;
    if (TTimedThread* worker = FWorker.load()) worker->SetThreadedCall(Value);
}

void TThreadTimer::Start()
{
    Stop();
    if (!FEnabled.load()) return;
    auto* worker = new TTimedThread(FInterval, FThreadedCall, this);
    worker->FreeOnTerminate = true;
    // Published before the thread runs, because Tick drops calls from a worker that is not the one
    // in FWorker.
    FWorker = worker;
    worker->Start();
}

void TThreadTimer::Stop()
{
    // Taking the pointer out first makes a repeated Stop do nothing and lets Tick reject a late
    // call from this worker.
    TTimedThread* worker = FWorker.exchange(nullptr);
    if (!worker) return;
    try {
        worker->Stop();
    } catch (...) {
    }
}

void TThreadTimer::Tick(TTimedThread* Thread)
{
    if (Thread != FWorker.load() || !FEnabled.load()) return;
    OnTimer(static_cast<TObject*>(this));
}

// ---- TTimedThread -------------------------------------------------------

TTimedThread::TTimedThread(uint32_t AInterval, bool AThreadedCall, TThreadTimer* ATimer)
    : FShared(std::make_shared<TShared>()), FInterval(AInterval), FThreadedCall(AThreadedCall)
{
    FShared->timer = ATimer;
    ++g_live_workers;
}

TTimedThread::~TTimedThread()
{
    --g_live_workers;
}

int TTimedThread::LiveCount()
{
    return g_live_workers.load();
}

void TTimedThread::Stop()
{
    // Once `stop` is set the worker may end and free itself at any moment,
    // so only the shared part is used from here on.
    const std::shared_ptr<TShared> shared = FShared;
    {
        // The mutex is recursive so that OnTimer, running on the worker with the lock held, can
        // stop its own timer without deadlock.
        std::lock_guard<std::recursive_mutex> lock(shared->tick_mutex);
        shared->timer = nullptr;
    }
    shared->stop = true;
    shared->wake.SetEvent();
}

void TTimedThread::Execute()
{
    const std::shared_ptr<TShared> shared = FShared;
    while (!Terminated() && !shared->stop.load()) {
        // Only a timeout leads to a tick; a signal goes back to the loop condition, which sees the
        // stop flag.
        if (shared->wake.WaitFor(FInterval.load()) == wrSignaled) continue;
        if (Terminated() || shared->stop.load()) break;
        if (FThreadedCall.load()) {
            std::lock_guard<std::recursive_mutex> lock(shared->tick_mutex);
            try {
                if (shared->timer) shared->timer->Tick(this);
            } catch (...) {
                HandleMsgException(std::current_exception());
            }
            continue;
        }
        try {
            // On the GUI thread, where the timer is stopped and freed: a
            // timer that went meanwhile has cleared the pointer.
            Synchronize([this, &shared] {
                TThreadTimer* timer = nullptr;
                {
                    std::lock_guard<std::recursive_mutex> lock(shared->tick_mutex);
                    timer = shared->timer;
                }
                try {
                    if (timer) timer->Tick(this);
                } catch (...) {
                    HandleMsgException(std::current_exception());
                }
            });
        } catch (...) {
            // The GUI thread no longer runs synchronized calls (the
            // application is ending): this tick is lost.
        }
    }
}

void TTimedThread::DoTerminate()
{
    TThread::DoTerminate();
    // Cleared last, so Running() still answers true during the inherited part.
    FRunning = false;
}
