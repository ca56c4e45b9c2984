#pragma once
// TThreadTimer: a timer whose ticks come from a worker thread of its own
// instead of the GUI thread's event loop (the tray icon's animation runs on
// it, so it keeps its pace while the GUI thread is busy with other events).
//
// OnTimer runs on the GUI thread through Synchronize, unless ThreadedCall is
// set, in which case it runs on the worker thread and must not touch
// windows or wait for the GUI thread. Every enable starts a fresh worker;
// a stopped worker ends and frees itself, and a tick it still had pending
// is dropped because it is no longer the current worker.
//
// The properties are set on the GUI thread. An exception of OnTimer goes to
// the message exception handler (platform/msg/msg.h).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/core/object.h"
#include "platform/core/sync.h"
#include "platform/core/thread.h"

class TTimedThread;

class TThreadTimer : public TComponent {
public:
    // Disabled, 1000 ms, ticks on the GUI thread.
    explicit TThreadTimer(TComponent* AOwner = nullptr);
    ~TThreadTimer() override;

    bool Enabled() const { return FEnabled.load(); }
    // A change starts a new worker (true) or stops the current one (false).
    void SetEnabled(bool Value);
    uint32_t Interval() const { return FInterval; }
    // The running worker uses the new value from its next wait.
    void SetInterval(uint32_t Value);
    bool ThreadedCall() const { return FThreadedCall; }
    void SetThreadedCall(bool Value);

    // Stops the current worker, then starts a new one when enabled.
    void Start();
    // Stops the current worker, if any; failures are ignored.
    void Stop();

    TNotifyEvent OnTimer;

private:
    friend class TTimedThread;
    // From the worker: OnTimer, when it is still the current worker and the
    // timer is enabled.
    void Tick(TTimedThread* Thread);

    bool FThreadedCall = false;
    std::atomic<bool> FEnabled{false};
    uint32_t FInterval = 1000;
    std::atomic<TTimedThread*> FWorker{nullptr};
};

// The worker of a TThreadTimer. Frees itself when it ends; after Stop
// nobody touches it.
class TTimedThread : public TThread {
public:
    TTimedThread(uint32_t AInterval, bool AThreadedCall, TThreadTimer* ATimer);
    ~TTimedThread() override;

    // Ends the worker: it forgets its timer (waiting for a threaded tick
    // that runs now), and its wait is woken. May be called from the
    // worker's own tick.
    void Stop();
    void SetInterval(uint32_t Value) { FInterval = Value; }
    void SetThreadedCall(bool Value) { FThreadedCall = Value; }
    bool Running() const { return FRunning.load(); }

    // Workers alive in the process (they free themselves; tests wait for 0).
    static int LiveCount();

protected:
    void Execute() override;
    void DoTerminate() override;

private:
    // What Stop needs after the worker may have freed itself.
    struct TShared {
        TSimpleEvent wake{false, false};  // auto-reset
        std::atomic<bool> stop{false};
        std::recursive_mutex tick_mutex;  // held by a threaded tick
        TThreadTimer* timer = nullptr;    // guarded by tick_mutex
    };
    std::shared_ptr<TShared> FShared;
    std::atomic<uint32_t> FInterval;
    std::atomic<bool> FThreadedCall;
    std::atomic<bool> FRunning{true};
};
