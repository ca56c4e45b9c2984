/*
 * Checks the event and the recursive lock through what threads can observe: poll results, elapsed
 * time, how many waiters wake, and whether a second thread gets in. Most event checks poll with a
 * zero timeout, so they also show whether a wait used up the signal. The threaded tests hand over
 * through further events, atomics and joins instead of sleeps, so their results do not depend on
 * which thread runs first.
 */
#include "platform/core/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

TEST(SimpleEvent, InitialStateAndResetKind)
{
    struct Row {
        const char* name;
        bool manual, initial;
        TWaitResult first, second;
    } rows[] = {
        {"manual, set", true, true, wrSignaled, wrSignaled},
        {"auto, set", false, true, wrSignaled, wrTimeout},
        {"manual, clear", true, false, wrTimeout, wrTimeout},
        {"auto, clear", false, false, wrTimeout, wrTimeout},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TSimpleEvent e(r.manual, r.initial);
        // These two polls tell the reset kinds apart: a set auto event answers wrSignaled and then
        // wrTimeout because the first wait clears it, while a manual one stays set.
        EXPECT_EQ(e.WaitFor(0), r.first);
        EXPECT_EQ(e.WaitFor(0), r.second);
        e.SetEvent();
        EXPECT_EQ(e.WaitFor(0), wrSignaled);
        EXPECT_EQ(e.WaitFor(0), r.manual ? wrSignaled : wrTimeout);
        // No wait comes between the set and the reset, so the last poll shows that ResetEvent
        // clears a pending signal for both kinds.
        e.SetEvent();
        e.ResetEvent();
        EXPECT_EQ(e.WaitFor(0), wrTimeout);
    }
}

TEST(SimpleEvent, TimeOutDoesNotReturnEarly)
{
    TSimpleEvent e(true, false);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(e.WaitFor(30), wrTimeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(SimpleEvent, SetReleasesAWaitingThread)
{
    TSimpleEvent go(false, false);
    TSimpleEvent back(false, false);
    std::atomic<int> result{-1};
    std::thread t([&] {
        result = go.WaitFor(INFINITE);
        back.SetEvent();
    });
    // -1 means the worker has not got past its wait. It holds however late the thread starts,
    // because go is not set until the next line.
    EXPECT_EQ(result.load(), -1);
    go.SetEvent();
    EXPECT_EQ(back.WaitFor(INFINITE), wrSignaled);
    t.join();
    EXPECT_EQ(result.load(), wrSignaled);
}

TEST(SimpleEvent, AutoResetReleasesOneWaiterPerSet)
{
    TSimpleEvent e(false, false);
    TSimpleEvent woke(false, false);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&] {
            e.WaitFor(INFINITE);
            // Counted before woke is set, so whoever sees woke also sees the increment.
            ++released;
            woke.SetEvent();
        });
    e.SetEvent();
    ASSERT_EQ(woke.WaitFor(INFINITE), wrSignaled);
    // The signal was consumed by the one waiter it released.
    EXPECT_EQ(e.WaitFor(0), wrTimeout);
    EXPECT_EQ(released.load(), 1);
    // The second set frees the waiter that is still blocked; without it the joins would never
    // return.
    e.SetEvent();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released.load(), 2);
}

TEST(SimpleEvent, ManualResetReleasesEveryWaiter)
{
    TSimpleEvent e(true, false);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            if (e.WaitFor(INFINITE) == wrSignaled) ++released;
        });
    // A single set is enough even for a thread that reaches its wait later, because the event
    // stays signaled.
    e.SetEvent();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released.load(), 3);
}

TEST(CriticalSection, RecursiveAndExclusive)
{
    TCriticalSection cs;
    // The probe needs its own thread, since the owner's TryEnter succeeds through recursion. The
    // join makes the plain bool readable here.
    auto other_can_enter = [&cs] {
        bool got = false;
        std::thread t([&] {
            got = cs.TryEnter();
            if (got) cs.Leave();
        });
        t.join();
        return got;
    };
    cs.Enter();
    cs.Enter();
    // A successful TryEnter adds a level too, so the depth is now 3: after two Leaves the section
    // is still held, and only the third lets the other thread in.
    EXPECT_TRUE(cs.TryEnter());
    EXPECT_FALSE(other_can_enter());
    cs.Leave();
    cs.Leave();
    EXPECT_FALSE(other_can_enter());
    cs.Leave();
    EXPECT_TRUE(other_can_enter());
    {
        TCriticalSectionLock outer(cs);
        {
            TCriticalSectionLock inner(cs);
            EXPECT_FALSE(other_can_enter());
        }
        EXPECT_FALSE(other_can_enter());
    }
    EXPECT_TRUE(other_can_enter());
}

TEST(CriticalSection, GuardsACounter)
{
    TCriticalSection cs;
    // Deliberately not atomic: only the lock keeps increments from being lost, and 4 threads times
    // 20000 rounds must give exactly 80000.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int n = 0; n < 20000; ++n) {
                TCriticalSectionLock lock(cs);
                TCriticalSectionLock again(cs);
                ++counter;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 80000);
}

}  // namespace
