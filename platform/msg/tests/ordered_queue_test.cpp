// The ordered queue to the GUI thread: order, bound, freeing from an item.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/msg/msg.h"
#include "platform/msg/ordered_queue.h"

namespace {

bool PumpQueueUntil(const std::function<bool()>& done)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

TEST(OrderedQueue, ItemsFromAWorkerRunInOrderOnTheGuiThread)
{
    // The bound lies well above the 2000 items, because the worker pushes them all before the
    // first one runs.
    TOrderedQueue q(10000);
    std::vector<int> seen;
    bool off_thread = false;
    const auto gui = std::this_thread::get_id();
    std::thread worker([&] {
        for (int i = 0; i < 2000; ++i)
            ASSERT_TRUE(q.Push([&, i] {
                // Only noted here and checked at the end, so that one wrong thread does not report
                // 2000 failures.
                if (std::this_thread::get_id() != gui) off_thread = true;
                seen.push_back(i);
            }));
    });
    worker.join();
    ASSERT_TRUE(PumpQueueUntil([&] { return seen.size() == 2000; }));
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(seen[i], i);
    EXPECT_FALSE(off_thread);
    EXPECT_EQ(q.Dropped(), 0u);
}

TEST(OrderedQueue, BoundDropsAndCountsTheExcess)
{
    TOrderedQueue q(3);
    int ran = 0;
    // Nothing is pumped inside the loop, so the queue only fills: pushes 0, 1 and 2 are taken, 3
    // and 4 are refused and counted as dropped.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(q.Push([&] { ++ran; }), i < 3);
    EXPECT_EQ(q.Size(), 3u);
    EXPECT_EQ(q.Dropped(), 2u);
    ASSERT_TRUE(PumpQueueUntil([&] { return ran == 3; }));
    EXPECT_TRUE(q.Push([&] { ++ran; }));  // room again
    ASSERT_TRUE(PumpQueueUntil([&] { return ran == 4; }));
}

// An item that raises does not stop the next; an item may free its queue,
// and what was still queued then never runs.
TEST(OrderedQueue, RaisingItemsAndFreeingFromAnItem)
{
    std::vector<std::string> errors;
    // The handler is global and captures a local vector, so it must be reset before this test
    // returns.
    SetMsgExceptionHandler([&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            errors.push_back(x.what());
        }
    });
    auto* q = new TOrderedQueue(10);
    int ran = 0;
    q->Push([] { throw std::runtime_error("first"); });
    q->Push([&] { ++ran; });
    q->Push([&] {
        ++ran;
        // The closure still writes to its captured pointer after this delete, so the queue must
        // keep a running item alive beyond its own end. The null pointer then ends the pump.
        delete q;
        q = nullptr;
    });
    // Adds 100 so that a wrong run is plain to see: 102 instead of 2.
    q->Push([&] { ran += 100; });
    ASSERT_TRUE(PumpQueueUntil([&] { return q == nullptr; }));
    // Extra passes give a leftover wake-up of the freed queue time to surface.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    SetMsgExceptionHandler(nullptr);
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(errors, std::vector<std::string>{"first"});
}

}  // namespace
