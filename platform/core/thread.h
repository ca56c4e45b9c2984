#pragma once
// Worker threads of the client and the hand-over of calls to the main (GUI)
// thread.
//
// Synchronize and Queue pass a call to the main thread through the bound
// TSyncDispatcher. Until the GUI layer binds its own, the default one keeps
// the calls in a queue that the main thread runs in CheckSynchronize. A call
// made on the main thread itself runs at once.

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/core/object.h"

// Where calls for the main thread go. Implementations must be thread-safe.
class TSyncDispatcher {
public:
    virtual ~TSyncDispatcher() = default;
    // Runs `call` on the main thread. With `wait` the caller returns after the
    // call ran, and an exception the call raised is raised again in the
    // caller; without it the call is only queued.
    virtual void RunOnMainThread(std::function<void()> call, bool wait) = 0;
    // The main thread waits for a worker (TThread::WaitFor): run calls that
    // are pending, waiting for one up to `timeout_ms`, so a worker that
    // synchronizes while it ends cannot dead-lock. The default sleeps.
    virtual void ProcessPending(int timeout_ms);
};

// Binds a dispatcher (not owned; it must outlive its binding); nullptr binds
// the default queue again. Answers the one bound before (nullptr for the
// default).
TSyncDispatcher* SetSyncDispatcher(TSyncDispatcher* dispatcher);

// Main thread only (raises Exception elsewhere): runs the calls waiting in the
// default queue, first waiting up to `timeout_ms` for one to arrive. Answers
// whether any call ran. An exception of a queued (not waited-for) call leaves
// here; the calls after it stay queued.
bool CheckSynchronize(int timeout_ms = 0);

// The main thread is the one that started the process; SetMainThread makes
// the calling thread the main one (for a GUI loop run elsewhere).
bool IsMainThread();
void SetMainThread();

// A worker thread. Derive, override Execute, construct, then Start(): the
// thread never starts from the constructor, because the derived part is not
// built yet there.
//
// Execute should return soon after Terminated() turns true. The owner
// terminates and waits for the thread before deleting it, unless
// FreeOnTerminate is set, in which case the thread deletes itself once
// Execute returned and OnTerminate ran, and nobody may touch the object
// after Start(). The destructor of a running thread terminates and waits,
// but by then the derived members are gone: a derived class whose Execute
// uses its members waits in its own destructor.
class TThread : public TObject {
public:
    TThread();
    ~TThread() override;
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Starts Execute on a new thread; raises Exception when already started.
    void Start();
    // Asks Execute to end (sets Terminated and calls TerminatedSet).
    void Terminate();
    bool Terminated() const { return terminated_.load(); }
    // Execute returned and OnTerminate ran.
    bool Finished() const;
    bool Started() const { return started_.load(); }
    // Waits until the thread ended and answers ReturnValue. On the main thread
    // it runs synchronized calls meanwhile. Raises Exception on the thread
    // itself or when the thread was never started.
    int WaitFor();
    int ReturnValue() const { return return_value_.load(); }
    // The exception that ended Execute, if one did.
    std::exception_ptr FatalException() const;
    std::thread::id ThreadID() const;

    std::atomic<bool> FreeOnTerminate{false};
    // Runs on the main thread (through Synchronize) after Execute returned,
    // with the thread as sender. Set before Start().
    TNotifyEvent OnTerminate;

    // Runs `call` on the main thread and waits for it (at once when called on
    // the main thread). `thread` may be nullptr.
    static void Synchronize(TThread* thread, std::function<void()> call);
    // Same without waiting.
    static void Queue(TThread* thread, std::function<void()> call);

protected:
    virtual void Execute() = 0;
    // Called on the worker after Execute; runs OnTerminate via Synchronize.
    virtual void DoTerminate();
    // Called by Terminate on the terminating thread, e.g. to set an event
    // Execute waits on.
    virtual void TerminatedSet() {}
    void Synchronize(std::function<void()> call) { Synchronize(this, std::move(call)); }
    void Queue(std::function<void()> call) { Queue(this, std::move(call)); }
    void SetReturnValue(int value) { return_value_.store(value); }

private:
    void Run();
    void WaitFinished();

    std::thread thread_;
    std::atomic<bool> started_{false};
    std::atomic<bool> terminated_{false};
    std::atomic<int> return_value_{0};
    mutable std::mutex mutex_;
    std::condition_variable finished_cv_;
    bool finished_ = false;           // guarded by mutex_
    std::exception_ptr fatal_;        // guarded by mutex_
    std::thread::id id_;              // guarded by mutex_
    std::mutex join_mutex_;           // one joiner at a time
};
