/*
 * Drives the worker thread class through its life: start, terminate, wait, failure, self-deletion,
 * and the passing of calls to the main thread. The thread running the tests acts as the main
 * thread, so a worker that synchronizes moves on only while the test pumps the queue or sits in
 * WaitFor. A small subclass turns a lambda into Execute, and a log records who sent OnTerminate
 * and on which thread. The default queue and the dispatcher binding are process-wide, so tests
 * leave the queue empty and undo their binding.
 */
#include "platform/core/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/sync.h"

namespace {

// Runs a function as Execute.
class TFnThread : public TThread {
public:
    explicit TFnThread(std::function<void(TFnThread&)> body, TSimpleEvent* destroyed = nullptr)
        : body_(std::move(body)), destroyed_(destroyed) {}
    // Runs before the base destructor, so the event announces that deletion has begun, which is
    // the only sign a test gets from a thread that frees itself.
    ~TFnThread() override
    {
        if (destroyed_) destroyed_->SetEvent();
    }
    using TThread::Queue;
    using TThread::SetReturnValue;
    using TThread::Synchronize;

protected:
    void Execute() override { body_(*this); }

private:
    std::function<void(TFnThread&)> body_;
    TSimpleEvent* destroyed_;
};

// Records OnTerminate calls made through a method pointer.
struct TTerminateLog {
    std::vector<TObject*> senders;
    std::vector<bool> on_main;
    void ThreadDone(TObject* sender)
    {
        senders.push_back(sender);
        on_main.push_back(IsMainThread());
    }
};

// Pumps the default queue until `done` or the patience runs out.
void PumpUntil(const std::function<bool()>& done)
{
    // Each idle round waits up to 10 ms, so 3000 rounds give up after roughly 30 seconds. Giving
    // up is silent, which is why callers check their condition again afterwards.
    for (int i = 0; i < 3000 && !done(); ++i) CheckSynchronize(10);
}

TEST(Thread, TerminateAndWaitForAnswerReturnValue)
{
    TSimpleEvent running(true, false);
    TFnThread t([&](TFnThread& self) {
        running.SetEvent();
        while (!self.Terminated()) std::this_thread::yield();
        self.SetReturnValue(7);
    });
    EXPECT_FALSE(t.Started());
    t.Start();
    // Once this returns, the worker is inside Execute and loops until Terminate, so the Finished
    // check below cannot race with a quick end.
    ASSERT_EQ(running.WaitFor(INFINITE), wrSignaled);
    EXPECT_FALSE(t.Finished());
    t.Terminate();
    EXPECT_TRUE(t.Terminated());
    EXPECT_EQ(t.WaitFor(), 7);
    EXPECT_TRUE(t.Finished());
    EXPECT_EQ(t.WaitFor(), 7);  // a second wait answers at once
    EXPECT_FALSE(t.FatalException());
}

TEST(Thread, MisuseRaises)
{
    TFnThread t([](TFnThread&) {});
    EXPECT_THROW(t.WaitFor(), Exception);
    t.Start();
    // Raises whether or not the empty body has already ended, because the started flag is never
    // cleared.
    EXPECT_THROW(t.Start(), Exception);
    t.WaitFor();

    std::string inner;
    TFnThread self_wait([&](TFnThread& me) {
        // Caught inside the body; otherwise the exception would end Execute and be kept as
        // FatalException instead of reaching inner.
        try {
            me.WaitFor();
        } catch (const Exception& e) {
            inner = e.what();
        }
    });
    self_wait.Start();
    self_wait.WaitFor();
    EXPECT_FALSE(inner.empty());

    std::string from_worker;
    TFnThread pump([&](TFnThread&) {
        try {
            CheckSynchronize(0);
        } catch (const Exception& e) {
            from_worker = e.what();
        }
    });
    pump.Start();
    pump.WaitFor();
    EXPECT_FALSE(from_worker.empty());
}

TEST(Thread, ExceptionInExecuteIsKept)
{
    TFnThread t([](TFnThread&) { throw std::runtime_error("boom"); });
    t.Start();
    // WaitFor returns normally although Execute threw; the failure is reported only through
    // FatalException.
    t.WaitFor();
    ASSERT_TRUE(t.FatalException());
    EXPECT_THROW(std::rethrow_exception(t.FatalException()), std::runtime_error);
}

TEST(Thread, OnTerminateRunsOnMainThroughCheckSynchronize)
{
    TTerminateLog log;
    TFnThread t([](TFnThread&) {});
    t.OnTerminate = TNotifyEvent(&log, &TTerminateLog::ThreadDone);
    t.Start();
    // Finished turns true only after OnTerminate ran, and that call waits in the queue for this
    // thread, so merely spinning on Finished would hang.
    PumpUntil([&] { return t.Finished(); });
    ASSERT_TRUE(t.Finished());
    ASSERT_EQ(log.senders.size(), 1u);
    EXPECT_EQ(log.senders[0], static_cast<TObject*>(&t));
    EXPECT_TRUE(log.on_main[0]);
    t.WaitFor();
}

TEST(Thread, WaitForOnMainRunsOnTerminateWithoutDeadlock)
{
    TTerminateLog log;
    TFnThread t([](TFnThread&) {});
    t.OnTerminate = TNotifyEvent(&log, &TTerminateLog::ThreadDone);
    t.Start();
    t.WaitFor();  // does not pump explicitly: WaitFor must
    ASSERT_EQ(log.senders.size(), 1u);
    EXPECT_TRUE(log.on_main[0]);
}

TEST(Thread, FreeOnTerminateDeletesItself)
{
    struct Row {
        const char* name;
        bool with_on_terminate;
    } rows[] = {{"without OnTerminate", false}, {"with OnTerminate", true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Manual reset matters: the pump's polling wait sees the signal first, and an auto event
        // would be used up before the check that follows.
        TSimpleEvent destroyed(true, false);
        TTerminateLog log;
        // Owned by nobody after Start: the object may be gone at any moment, so the test looks
        // only at destroyed and log, which outlive it.
        auto* t = new TFnThread([](TFnThread&) {}, &destroyed);
        t->FreeOnTerminate = true;
        if (r.with_on_terminate) t->OnTerminate = TNotifyEvent(&log, &TTerminateLog::ThreadDone);
        t->Start();
        // Only the main thread can run OnTerminate, so pump until freed.
        PumpUntil([&] { return destroyed.WaitFor(0) == wrSignaled; });
        EXPECT_EQ(destroyed.WaitFor(0), wrSignaled);
        EXPECT_EQ(log.senders.size(), r.with_on_terminate ? 1u : 0u);
    }
}

TEST(Thread, SynchronizeWaitsForTheMainThread)
{
    int counter = 0;  // touched only on the main thread
    std::vector<int> seen;
    std::atomic<bool> all_on_main{true};
    TFnThread t([&](TFnThread& self) {
        for (int i = 0; i < 50; ++i) {
            int value = -1;
            self.Synchronize([&] {
                if (!IsMainThread()) all_on_main = false;
                // The worker can read value safely since Synchronize blocks it until this ran.
                // Round i = 0 stores 1 and round 49 stores 50, which gives the i + 1 checked at
                // the end.
                value = ++counter;
            });
            seen.push_back(value);  // the call ran before Synchronize returned
        }
    });
    t.Start();
    PumpUntil([&] { return t.Finished(); });
    t.WaitFor();
    EXPECT_TRUE(all_on_main.load());
    ASSERT_EQ(seen.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], i + 1);
}

TEST(Thread, SynchronizeRaisesTheCallsExceptionInTheWorker)
{
    std::string caught;
    TFnThread t([&](TFnThread& self) {
        try {
            self.Synchronize([] { throw EConvertError("bad value"); });
        } catch (const EConvertError& e) {
            caught = e.what();
        }
    });
    t.Start();
    // Waiting on the main thread also runs the queued call. Its exception goes back to the worker
    // that asked for it and does not leave WaitFor.
    t.WaitFor();
    EXPECT_EQ(caught, "bad value");
}

TEST(Thread, QueueDoesNotWaitAndKeepsOrder)
{
    std::vector<int> order;
    TFnThread t([&](TFnThread& self) {
        // i is captured by value because the calls run after the loop, and the thread itself, have
        // ended.
        for (int i = 1; i <= 3; ++i) self.Queue([&order, i] { order.push_back(i); });
    });
    t.Start();
    // Join without pumping: Queue must not have waited for the main thread.
    while (!t.Finished()) std::this_thread::yield();
    EXPECT_TRUE(order.empty());
    // One round runs all three waiting calls; the next one answers false because nothing is left.
    EXPECT_TRUE(CheckSynchronize(0));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(CheckSynchronize(0));
    t.WaitFor();
}

TEST(Thread, CallsOnTheMainThreadRunAtOnce)
{
    int ran = 0;
    TThread::Synchronize(nullptr, [&] { ++ran; });
    EXPECT_EQ(ran, 1);
    // On the main thread even Queue runs the call before returning, so ran is already 2 and the
    // queue stays empty.
    TThread::Queue(nullptr, [&] { ++ran; });
    EXPECT_EQ(ran, 2);
    EXPECT_FALSE(CheckSynchronize(0));
}

// A dispatcher standing in for the GUI layer's: runs the call in place.
class TRecordingDispatcher : public TSyncDispatcher {
public:
    void RunOnMainThread(std::function<void()> call, bool wait) override
    {
        waits.push_back(wait);
        // Here the call runs on the worker that made it, so the test's counter and list are read
        // only after WaitFor.
        call();
    }
    std::vector<bool> waits;
};

TEST(Thread, BoundDispatcherReceivesTheCalls)
{
    TRecordingDispatcher d;
    // The nullptr answer shows that the default queue was in use, so no earlier binding is
    // replaced.
    ASSERT_EQ(SetSyncDispatcher(&d), nullptr);
    int ran = 0;
    TFnThread t([&](TFnThread& self) {
        self.Synchronize([&] { ++ran; });
        self.Queue([&] { ++ran; });
    });
    t.Start();
    // This dispatcher keeps the inherited ProcessPending, so the main thread just sleeps between
    // looks at Finished.
    t.WaitFor();
    // Unbinds before d goes out of scope, as the binding holds only a pointer to it.
    EXPECT_EQ(SetSyncDispatcher(nullptr), &d);
    EXPECT_EQ(ran, 2);
    // Synchronize passes true and Queue passes false, in the order the worker made the calls.
    EXPECT_EQ(d.waits, (std::vector<bool>{true, false}));
    EXPECT_FALSE(CheckSynchronize(0));
}

}  // namespace
