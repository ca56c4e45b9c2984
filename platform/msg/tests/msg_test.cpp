/*
 * Exercises posted and sent messages, numbered timers, the timer component and cross-thread calls
 * against a real Qt event loop. The thread that runs main owns the application object and so plays
 * the GUI thread. Posted messages and timer ticks wait until a test pumps the loop, which lets a
 * test free a window or stop a timer between cause and delivery. Window procedures write to
 * captured locals, and the tests read those once the pump or a join has returned. The last test
 * installs the Qt dispatcher and takes it away in its final block, so the order of its blocks
 * matters.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/core/thread.h"
#include "platform/msg/msg.h"
#include "platform/msg/qtsync.h"
#include "platform/msg/timer.h"

namespace {

// Runs the event loop until `done` holds or ten seconds passed; answers
// `done()`. The limit only keeps a broken test from hanging.
bool PumpUntil(const std::function<bool()>& done)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Asked once more, because the final pass may have met the condition just as the time ran out.
    return done();
}

// One delivery, recorded inside the window procedure so that the thread id is the receiver's and
// not the sender's.
struct TSeen {
    uint32_t msg;
    WPARAM w;
    LPARAM l;
    std::thread::id thread;
};

TEST(MsgPost, PostsFromAWorkerArriveInOrderOnTheGuiThread)
{
    std::vector<TSeen> seen;
    // The vector has no lock: this holds only while the procedure runs on the GUI thread, which
    // the thread check below confirms.
    HWND wnd = AllocateHWnd([&](TMessage& m) { seen.push_back({m.Msg, m.WParam, m.LParam, std::this_thread::get_id()}); });
    ASSERT_NE(wnd, 0u);
    constexpr int kCount = 2000;
    std::atomic<int> failed{0};
    std::thread worker([&] {
        // The second parameter runs from 0 down to -1999, so a sign lost on the way would show.
        for (int i = 0; i < kCount; ++i)
            if (!PostMessage(wnd, WM_USER + 5, static_cast<WPARAM>(i), -i)) ++failed;
    });
    // Joined before any pumping, so all 2000 posts must succeed without the receiver taking a
    // single message.
    worker.join();
    EXPECT_EQ(failed.load(), 0);
    ASSERT_TRUE(PumpUntil([&] { return seen.size() >= kCount; }));
    // The pump stops at 2000 or more; the exact count catches a message delivered twice.
    ASSERT_EQ(seen.size(), static_cast<size_t>(kCount));
    for (int i = 0; i < kCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].msg, WM_USER + 5);
        EXPECT_EQ(seen[i].w, static_cast<WPARAM>(i));
        EXPECT_EQ(seen[i].l, -i);
        EXPECT_EQ(seen[i].thread, std::this_thread::get_id());
    }
    DeallocateHWnd(wnd);
}

TEST(MsgPost, DeadAndUnknownHandles)
{
    // Shared by both windows, so a stray delivery to the freed one would raise the same count.
    int calls = 0;
    HWND first = AllocateHWnd([&](TMessage&) { ++calls; });
    // Posted, then the window is freed before the loop ran: dropped.
    ASSERT_TRUE(PostMessage(first, WM_USER, 1, 2));
    DeallocateHWnd(first);
    HWND second = AllocateHWnd([&](TMessage&) { ++calls; });
    EXPECT_NE(first, second) << "handles are never reused";

    struct Row {
        const char* name;
        HWND wnd;
        bool alive;
    };
    const Row rows[] = {
        {"no window", 0, false},
        {"freed window", first, false},
        {"never allocated", second + 1000, false},
        {"live window", second, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(IsWindow(r.wnd), r.alive);
        EXPECT_EQ(PostMessage(r.wnd, WM_USER, 0, 0), r.alive);
        // With a period of 1000 ms the live window's timer is killed by the next check long before
        // it is due, so no timer message adds to the count.
        EXPECT_EQ(SetTimer(r.wnd, 1, 1000) != 0, r.alive);
        EXPECT_EQ(KillTimer(r.wnd, 1), r.alive);
    }
    ASSERT_TRUE(PumpUntil([&] { return calls >= 1; }));
    // The pump stops at the first call; one more pass gives a wrongly kept message the chance to
    // show itself.
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1) << "only the post to the live window arrives";
    DeallocateHWnd(second);
    DeallocateHWnd(second);  // twice is harmless
    EXPECT_EQ(DefWindowProc(second, WM_USER, 1, 1), 0);
}

TEST(MsgSend, FromAWorkerRunsOnTheGuiThreadAndAnswers)
{
    std::thread::id ran_on;
    HWND wnd = AllocateHWnd([&](TMessage& m) {
        ran_on = std::this_thread::get_id();
        m.Result = static_cast<LRESULT>(m.WParam) + m.LParam;
    });
    // On the GUI thread: a direct call.
    EXPECT_EQ(SendMessage(wnd, WM_USER, 40, 2), 42);

    // Starts at -1, a value the procedure does not produce for these parameters, so an answer that
    // was never stored is noticed.
    std::atomic<LRESULT> answer{-1};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        answer = SendMessage(wnd, WM_USER, 1000, 7);
        done = true;
    });
    // The GUI thread has to pump before it joins: the worker sits in SendMessage until this thread
    // runs the procedure, so joining first would block both.
    EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(answer.load(), 1007);
    EXPECT_EQ(ran_on, std::this_thread::get_id());

    // A sender waiting on a window that is freed before its message ran
    // gets 0 instead of waiting for ever.
    HWND doomed = AllocateHWnd([&](TMessage& m) { m.Result = 99; });
    std::atomic<LRESULT> doomed_answer{-1};
    // From here until the window is freed this thread only sleeps and never pumps, so the message
    // is certain to be still waiting. An answer of 99 would mean that the procedure ran after all.
    std::thread waiter([&] { doomed_answer = SendMessage(doomed, WM_USER, 0, 0); });
    while (PendingSendCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    DeallocateHWnd(doomed);
    // No pumping here either: freeing the window must itself release the sender.
    waiter.join();
    EXPECT_TRUE(doomed_answer.load() == 0) << "freed before delivery answers 0";
    EXPECT_EQ(SendMessage(doomed, WM_USER, 0, 0), 0);
    DeallocateHWnd(wnd);
}

TEST(MsgTimer, NumberedTimersFireWithTheirId)
{
    std::vector<WPARAM> ids;
    // Declared before the procedure is made, because the lambda captures the variable by reference
    // and reads the handle only when a tick arrives.
    HWND wnd = 0;
    wnd = AllocateHWnd([&](TMessage& m) {
        if (m.Msg != WM_TIMER) return;
        ids.push_back(m.WParam);
        KillTimer(wnd, m.WParam);  // one tick each
    });
    EXPECT_EQ(SetTimer(wnd, 0, 10), 0u) << "id 0 is refused";
    EXPECT_EQ(SetTimer(wnd, 7, 10), 7u);
    EXPECT_EQ(SetTimer(wnd, 9, 20), 9u);
    ASSERT_TRUE(PumpUntil([&] { return ids.size() >= 2; }));
    ASSERT_EQ(ids.size(), 2u);
    // Both timers may be due within one pass of the loop, so the order of their ticks is not part
    // of the test.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids[0], 7u);
    EXPECT_EQ(ids[1], 9u);
    EXPECT_FALSE(KillTimer(wnd, 7)) << "already killed by the procedure";

    // Freeing the window stops its timers.
    EXPECT_EQ(SetTimer(wnd, 3, 10), 3u);
    DeallocateHWnd(wnd);
    QCoreApplication::processEvents();
    EXPECT_EQ(ids.size(), 2u);
}

TEST(MsgTimer, WindowFreedFromItsOwnProcedure)
{
    int calls = 0;
    HWND wnd = 0;
    wnd = AllocateHWnd([&](TMessage&) {
        ++calls;
        // Frees the window while its own procedure is still on the stack; the second post is
        // already queued by then.
        DeallocateHWnd(wnd);
    });
    ASSERT_TRUE(PostMessage(wnd, WM_USER, 0, 0));
    ASSERT_TRUE(PostMessage(wnd, WM_USER, 0, 0));
    ASSERT_TRUE(PumpUntil([&] { return calls >= 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1) << "the second message reached a freed window";
    EXPECT_FALSE(IsWindow(wnd));
}

struct TTimerProbe : TObject {
    int ticks = 0;
    TTimer* freeing = nullptr;
    void Tick(TObject* Sender)
    {
        ++ticks;
        // Armed only when the test sets the pointer. Clearing it after the delete is the signal
        // the test pumps for, and the timer is not touched again.
        if (freeing && Sender == freeing) {
            delete freeing;
            freeing = nullptr;
        }
    }
};

TEST(MsgTimer, TTimerComponent)
{
    TTimerProbe probe;
    TComponent owner;
    auto* timer = new TTimer(&owner);
    EXPECT_TRUE(timer->Enabled());
    EXPECT_EQ(timer->Interval(), 1000u);
    EXPECT_FALSE(timer->Running()) << "no handler yet";
    timer->SetInterval(10);
    timer->Tag = 12;
    timer->SetOnTimer(TNotifyEvent(&probe, &TTimerProbe::Tick));
    EXPECT_TRUE(timer->Running());
    ASSERT_TRUE(PumpUntil([&] { return probe.ticks >= 3; }));
    timer->SetEnabled(false);
    EXPECT_FALSE(timer->Running());
    // Taken after the timer stopped, so any later tick shows as a difference.
    const int ticks = probe.ticks;
    timer->SetInterval(0);
    timer->SetEnabled(true);
    EXPECT_FALSE(timer->Running()) << "interval 0 stays off";
    QCoreApplication::processEvents();
    EXPECT_EQ(probe.ticks, ticks);
    EXPECT_EQ(timer->Tag, 12);

    // A handler that frees its own timer.
    timer->SetInterval(10);
    // Enabled was still set, so the new interval alone restarted the timer. No tick can come
    // before the pump, so arming the probe here is early enough.
    probe.freeing = timer;
    ASSERT_TRUE(PumpUntil([&] { return probe.freeing == nullptr; }));
    // Deleting the timer also took it off its owner's list.
    EXPECT_EQ(owner.ComponentCount(), 0);
    QCoreApplication::processEvents();
}

class TSyncThread : public TThread {
public:
    std::thread::id ran_on;
    int answer = 0;
    bool raised = false;

protected:
    void Execute() override
    {
        try {
            // The worker waits while the GUI thread writes these fields, so they need no lock. If
            // the call is abandoned, the answer stays 0.
            Synchronize([this] {
                ran_on = std::this_thread::get_id();
                answer = 42;
            });
        } catch (const Exception&) {
            raised = true;
        }
    }
};

TEST(MsgSync, SynchronizeFromATThreadReachesTheGuiThread)
{
    ASSERT_TRUE(InstallQtSyncDispatcher());
    EXPECT_TRUE(QtSyncDispatcherActive());
    {
        // Run by the event loop.
        TSyncThread t;
        t.Start();
        ASSERT_TRUE(PumpUntil([&] { return t.Finished(); }));
        t.WaitFor();
        EXPECT_EQ(t.answer, 42);
        EXPECT_EQ(t.ran_on, std::this_thread::get_id());
        EXPECT_FALSE(t.raised);
    }
    {
        // Run while the GUI thread waits for the worker.
        TSyncThread t;
        t.Start();
        // Nothing pumps here, so WaitFor itself must run the worker's call; otherwise the two
        // threads would wait for each other.
        t.WaitFor();
        EXPECT_EQ(t.answer, 42);
        EXPECT_EQ(t.ran_on, std::this_thread::get_id());
    }
    {
        // Queue from a worker, and Synchronize on the GUI thread itself.
        std::atomic<int> order{0};
        int queued_at = 0;
        // Queue does not wait for its call to run, so this worker can be joined without pumping.
        // The queued call then takes number 2, after the direct one took 1.
        std::thread worker([&] { TThread::Queue(nullptr, [&] { queued_at = ++order; }); });
        worker.join();
        int direct_at = 0;
        TThread::Synchronize(nullptr, [&] { direct_at = ++order; });
        EXPECT_EQ(direct_at, 1) << "runs at once on the GUI thread";
        ASSERT_TRUE(PumpUntil([&] { return queued_at != 0; }));
        EXPECT_EQ(queued_at, 2);
    }
    {
        // The dispatcher goes while a worker waits: the worker is released
        // with an exception instead of hanging.
        TSyncThread t;
        t.Start();
        while (QtSyncPendingCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        UninstallQtSyncDispatcher();
        EXPECT_FALSE(QtSyncDispatcherActive());
        // The previous (default) dispatcher serves the waits from now on.
        while (!t.Finished()) CheckSynchronize(5);
        t.WaitFor();
        EXPECT_TRUE(t.raised);
        EXPECT_EQ(t.answer, 0);
        EXPECT_EQ(QtSyncPendingCount(), 0);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Made before the tests run and kept until they are over, since windows and timers need its
    // event loop.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
