/*
 * Checks how a call queue passes work from other threads to the thread that runs its rounds. In
 * these tests Put is called from helper threads, while the test thread builds the queue, runs
 * RunRound and calls Close and Open. An exception from a call nobody waits for goes to the handler
 * given at construction; one from a waited call goes back to the thread blocked in Put. The tests
 * wait on the queue size or join the helpers before each round, so the outcome does not depend on
 * thread timing.
 */
#include "platform/core/call_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/format.h"

namespace {

// Waits until `n` calls are queued (the workers put them).
void WaitSize(TCallQueue& q, int n)
{
    while (q.Size() < n) std::this_thread::yield();
}

TEST(CallQueue, RoundRunsOnlyWhatWasQueuedAtItsStart)
{
    std::vector<std::exception_ptr> unwaited;
    TCallQueue q([&](std::exception_ptr e) { unwaited.push_back(e); });
    EXPECT_FALSE(q.RunRound()) << "empty queue";
    std::vector<int> order;
    std::thread worker([&] {
        // The first call joins the thread that queues the third, so that Put surely happens while
        // the round is still running. The join would hang if Put had to wait for the round to end.
        q.Put([&] {
            order.push_back(1);
            // Queued from inside a round: waits for the next one.
            std::thread([&] { q.Put([&] { order.push_back(3); }, false); }).join();
        }, false);
        q.Put([&] { order.push_back(2); }, false);
    });
    worker.join();
    EXPECT_TRUE(q.RunRound());
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(q.Size(), 1);
    EXPECT_TRUE(q.RunRound());
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(unwaited.empty());
}

TEST(CallQueue, UnwaitedErrorGoesToTheHandler)
{
    struct Row {
        const char* name;
        bool handler_raises;
        int ran_after_first_round;
    } rows[] = {{"handler raises: the round ends, the rest stays", true, 1},
                {"handler keeps it: the round goes on", false, 2}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> seen;
        TCallQueue q([&](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                seen.push_back(ex.what());
            }
            if (r.handler_raises) std::rethrow_exception(e);
        });
        int ran = 0;
        std::thread([&] {
            q.Put([&] { ++ran; throw std::runtime_error("first"); }, false);
            q.Put([&] { ++ran; }, false);
        }).join();
        if (r.handler_raises)
            EXPECT_THROW(q.RunRound(), std::runtime_error);
        else
            EXPECT_TRUE(q.RunRound());
        EXPECT_EQ(ran, r.ran_after_first_round);
        EXPECT_EQ(seen, (std::vector<std::string>{"first"}));
        // In the raising row this round runs the call left behind and takes ran from 1 to 2. In
        // the other row nothing is left. A failed call that stayed queued would run again and make
        // it 3.
        q.RunRound();
        EXPECT_EQ(ran, 2);
    }
}

TEST(CallQueue, WaiterGetsTheCallsExceptionAndCloseReleasesWaiters)
{
    TCallQueue q([](std::exception_ptr e) { std::rethrow_exception(e); });
    std::string raised;
    std::thread waiter([&] {
        try {
            q.Put([] { throw EConvertError("bad value"); }, true);
        } catch (const EConvertError& e) {
            raised = e.what();
        }
    });
    // Without this wait the round could find an empty queue, and the waiter would then block in
    // Put with no further round to free it.
    WaitSize(q, 1);
    EXPECT_TRUE(q.RunRound());
    waiter.join();
    EXPECT_EQ(raised, "bad value");

    bool ran = false;
    std::string released;
    std::thread blocked([&] {
        try {
            q.Put([&] { ran = true; }, true);
        } catch (const Exception& e) {
            released = e.what();
        }
    });
    WaitSize(q, 1);
    std::thread([&] { q.Put([&] { ran = true; }, false); }).join();
    q.Close("gone");
    blocked.join();
    EXPECT_EQ(released, "gone");
    EXPECT_EQ(q.Size(), 0);
    std::thread([&] {
        // No round runs before the join, so a Put that waited here would hang the test.
        EXPECT_FALSE(q.Put([&] { ran = true; }, true)) << "closed: refused, not waited for";
        EXPECT_FALSE(q.Put([&] { ran = true; }, false));
    }).join();
    EXPECT_FALSE(q.RunRound());
    EXPECT_FALSE(ran);
    q.Open();
    std::thread([&] { EXPECT_TRUE(q.Put([&] { ran = true; }, false)); }).join();
    EXPECT_TRUE(q.RunRound());
    EXPECT_TRUE(ran);
}

}  // namespace
