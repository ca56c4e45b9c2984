#pragma once
// A queue of calls that other threads hand to one thread, which runs them in
// rounds.
//
// TThread::Synchronize and TThread::Queue reach the main thread through such
// a queue: the default dispatcher's, emptied by CheckSynchronize, and the Qt
// dispatcher's, emptied from the GUI thread's event loop. The two differ only
// in where an exception of a call nobody waits for goes, which the owner
// passes in.

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class TCallQueue {
public:
    // Receives the exception of a call nobody waits for (one put without
    // `wait`), on the thread running the round. It may raise: the round then
    // ends there and the calls after that one stay queued.
    using TUnwaitedError = std::function<void(std::exception_ptr)>;

    // A closed queue (`open` false) refuses calls until Open().
    explicit TCallQueue(TUnwaitedError on_unwaited_error, bool open = true);
    TCallQueue(const TCallQueue&) = delete;
    TCallQueue& operator=(const TCallQueue&) = delete;

    // Any thread except the one running rounds (it would wait for itself).
    // Queues `call`; `queued`, when given, runs under the queue's lock right
    // after, so what it does (e.g. waking the running thread) happens before
    // a Close can release the call. Without `wait` returns at once; with it
    // returns once the call ran, raising again the exception the call raised
    // (or the one Close released it with). False, queuing nothing, when the
    // queue is closed.
    bool Put(std::function<void()> call, bool wait, const std::function<void()>& queued = {});

    // Waits up to `timeout_ms` for a call when none is queued.
    void WaitQueued(int timeout_ms);

    // The running thread: runs the calls queued now, oldest first, and
    // answers whether any ran. Calls queued meanwhile wait for the next
    // round, so a call that queues another cannot hold the thread here.
    bool RunRound();

    // Refuses calls from now on. A queued call with a waiter releases the
    // waiter with Exception(`why`); one without is dropped.
    void Close(const std::string& why);
    // Accepts calls again.
    void Open();

    // Calls queued and not yet taken by a round. Any thread.
    int Size();

private:
    struct TItem {
        std::function<void()> call;
        bool wait = false;
        bool done = false;         // guarded by mutex_
        std::exception_ptr error;  // guarded by mutex_
    };

    const TUnwaitedError on_unwaited_error_;
    std::mutex mutex_;
    std::condition_variable queued_cv_;
    std::condition_variable done_cv_;
    std::deque<std::shared_ptr<TItem>> items_;  // guarded by mutex_
    bool open_;                                 // guarded by mutex_
};
