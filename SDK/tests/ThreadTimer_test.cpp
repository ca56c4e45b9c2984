/*
 * Checks when TThreadTimer delivers, drops or redirects its ticks, with the main thread under the
 * test's control. The fixture swaps in a dispatcher that queues a worker's call instead of running
 * it, so a test can wait until a tick is pending, change the timer, and only then let the tick
 * run. A counter bound to OnTimer records the number of ticks, the sender and the thread. Workers
 * outlive a stopped timer for a while, so teardown keeps running queued calls until the live count
 * is zero.
 */
#include "SDK/ThreadTimer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Holds the calls workers hand to the main thread until the test runs them,
// so a tick can be caught while it is pending.
class TManualDispatcher : public TSyncDispatcher {
public:
    void RunOnMainThread(std::function<void()> call, bool wait) override
    {
        // A main-thread caller runs its call at once: queueing it with wait set would block the
        // only thread that empties the queue.
        if (IsMainThread()) {
            call();
            return;
        }
        // Shared because a caller that does not wait returns while the queue still holds the item,
        // and a waiting caller reads done after RunPending has taken the item off the queue.
        auto item = std::make_shared<Item>();
        item->call = std::move(call);
        std::unique_lock<std::mutex> lock(mutex_);
        queue_.push_back(item);
        // WaitPending and the waiting workers share one condition variable, so notify_one could
        // wake a thread whose condition is still false.
        cv_.notify_all();
        if (wait) cv_.wait(lock, [&] { return item->done; });
    }

    // Waits up to ten seconds for a pending call; answers whether one came.
    bool WaitPending()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, 10s, [&] { return !queue_.empty(); });
    }

    size_t Pending()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return queue_.size();
    }

    // Runs the pending calls on this (main) thread; answers how many.
    int RunPending()
    {
        std::deque<std::shared_ptr<Item>> items;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Swapping the queue out lets the calls run without the mutex, so a call may itself
            // use the dispatcher; calls queued meanwhile stay for the next run.
            items.swap(queue_);
        }
        for (auto& item : items) {
            item->call();
            // done is set under the mutex, and only after the call has returned, so a waiting
            // worker can neither miss the wake-up nor go on early.
            std::lock_guard<std::mutex> lock(mutex_);
            item->done = true;
            cv_.notify_all();
        }
        return static_cast<int>(items.size());
    }

private:
    struct Item {
        std::function<void()> call;
        bool done = false;
    };
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::shared_ptr<Item>> queue_;
};

struct TTickCounter : TObject {
    std::atomic<int> ticks{0};
    std::atomic<TObject*> sender{nullptr};
    std::thread::id last_thread;
    // Guards last_thread, which is not atomic; ticks and sender can be polled without it.
    std::mutex mutex;
    void Tick(TObject* Sender)
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++ticks;
        sender = Sender;
        last_thread = std::this_thread::get_id();
    }
};

class ThreadTimerTest : public ::testing::Test {
protected:
    void SetUp() override { previous_ = SetSyncDispatcher(&dispatcher_); }
    void TearDown() override
    {
        // Workers end on their own; release any that waits on a tick.
        for (int i = 0; i < 10000 && TTimedThread::LiveCount() > 0; ++i) {
            dispatcher_.RunPending();
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(TTimedThread::LiveCount(), 0);
        // Restored last, since a live worker could still hand calls to dispatcher_.
        SetSyncDispatcher(previous_);
    }

    TManualDispatcher dispatcher_;
    TSyncDispatcher* previous_ = nullptr;
};

TEST_F(ThreadTimerTest, Defaults)
{
    TThreadTimer timer;
    EXPECT_FALSE(timer.Enabled());
    EXPECT_EQ(timer.Interval(), 1000u);
    EXPECT_FALSE(timer.ThreadedCall());
    timer.SetEnabled(false);
    EXPECT_EQ(TTimedThread::LiveCount(), 0) << "no worker while disabled";
}

TEST_F(ThreadTimerTest, APendingTickOfAStoppedWorkerIsDropped)
{
    struct Row {
        const char* name;
        bool enable_again;
    };
    const Row rows[] = {{"disabled", false}, {"disabled and enabled again", true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TTickCounter counter;
        TThreadTimer timer;
        timer.OnTimer = TNotifyEvent(&counter, &TTickCounter::Tick);
        timer.SetInterval(10);
        timer.SetEnabled(true);
        ASSERT_TRUE(dispatcher_.WaitPending());  // the worker waits on its tick
        timer.SetEnabled(false);
        if (r.enable_again) {
            timer.SetInterval(3600000);  // the new worker stays quiet
            timer.SetEnabled(true);
        }
        // Exactly one call is queued, the old worker's: at 3600000 ms, one hour, the new worker
        // adds none. The call still runs but must not reach the counter.
        EXPECT_EQ(dispatcher_.RunPending(), 1);
        EXPECT_EQ(counter.ticks.load(), 0) << "the old worker's tick is dropped";
        // Stops the hour-long worker of the second row. The loop below gives up after some ten
        // seconds, so a stopped worker must not sleep out its interval.
        timer.SetEnabled(false);
        for (int i = 0; i < 10000 && TTimedThread::LiveCount() > 0; ++i) {
            dispatcher_.RunPending();
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(TTimedThread::LiveCount(), 0) << "stopped workers free themselves";
    }
}

TEST_F(ThreadTimerTest, IntervalChangeAppliesFromTheNextWait)
{
    TTickCounter counter;
    TThreadTimer timer;
    timer.OnTimer = TNotifyEvent(&counter, &TTickCounter::Tick);
    timer.SetInterval(10);
    timer.SetEnabled(true);
    ASSERT_TRUE(dispatcher_.WaitPending());
    timer.SetInterval(3600000);
    EXPECT_EQ(dispatcher_.RunPending(), 1);
    EXPECT_EQ(counter.ticks.load(), 1) << "the current worker's tick runs";
    EXPECT_EQ(counter.sender.load(), &timer);
    EXPECT_EQ(counter.last_thread, std::this_thread::get_id()) << "synchronised with the main thread";
    // With the old 10 ms period, ticks would pile up here.
    std::this_thread::sleep_for(300ms);
    // Nobody runs the queue during the sleep, so even one further tick would still show as
    // pending.
    EXPECT_EQ(dispatcher_.Pending(), 0u);
    EXPECT_EQ(counter.ticks.load(), 1);
    timer.SetEnabled(false);
}

TEST_F(ThreadTimerTest, ThreadedCallRunsOnTheWorker)
{
    TTickCounter counter;
    {
        TThreadTimer timer;
        timer.OnTimer = TNotifyEvent(&counter, &TTickCounter::Tick);
        timer.SetInterval(5);
        timer.SetThreadedCall(true);
        timer.SetEnabled(true);
        for (int i = 0; i < 10000 && counter.ticks.load() < 3; ++i) std::this_thread::sleep_for(1ms);
        EXPECT_GE(counter.ticks.load(), 3);
        EXPECT_EQ(dispatcher_.Pending(), 0u) << "nothing goes through the main thread";
        // The worker may still be ticking, so last_thread needs the lock. Declared after the
        // timer, the lock is released before the timer's destructor runs.
        std::lock_guard<std::mutex> lock(counter.mutex);
        EXPECT_NE(counter.last_thread, std::this_thread::get_id());
    }
    // The timer is gone: no tick reaches the counter any more.
    const int ticks = counter.ticks.load();
    for (int i = 0; i < 10000 && TTimedThread::LiveCount() > 0; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(counter.ticks.load(), ticks);
}

}  // namespace
