/*
 * Exercises the message bus, where listeners register with one shared dispatcher that lives as
 * long as someone holds it. TListeners builds listeners whose owners append each delivery to a
 * common list and may answer through the message result, so tests read order, sender, parameters
 * and thread from that list. Sent messages are delivered inside the call, while posted ones need
 * PumpUntil to run the event loop. Most timer checks call the fired methods directly, and
 * clock-based ones set a fake clock, so they need no real waiting. Listeners and extra holds must
 * be gone when a test body ends, because TearDown expects no dispatcher.
 */
#include "SDK/KYVEvents.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include "SDK/UnitLog.h"
#include "platform/core/clock.h"
#include "platform/core/datetime.h"
#include "platform/msg/tests/qt_test_app.h"

namespace {

namespace fs = std::filesystem;

// The bus needs an event loop for posted events and timers.
class KYVEventsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TQtTestApp::Start(false); }
    static void TearDownTestSuite() { TQtTestApp::Stop(); }
    void TearDown() override
    {
        // The hourly test installs a clock that reads a local variable by reference, so it must
        // not stay in place after the test body.
        SetClockForTests(nullptr, nullptr);
        // The dispatcher is global. A leftover listener would also receive the next test's
        // messages and shift its counts.
        EXPECT_EQ(KYVHandler(), nullptr) << "a test left listeners behind";
    }

    // Runs the event loop until the condition holds or about ten seconds have passed. The
    // condition is evaluated again at the end, so a timeout returns false and the caller's
    // ASSERT_TRUE stops the test.
    static bool PumpUntil(const std::function<bool()>& done)
    {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return done();
    }
};

struct TSeen {
    int listener;
    TObject* sender;
    uint32_t msg;
    WPARAM w;
    LPARAM l;
    // Recorded to show that a message posted by a worker is delivered on the thread that runs the
    // event loop.
    std::thread::id thread;
};

// The owner of one listener: records what reached it and answers as told.
struct TOwner : TObject {
    int index = 0;
    // While this is null, deliveries are not recorded.
    std::vector<TSeen>* seen = nullptr;
    // May set the result, throw, or delete listeners.
    std::function<void(TMessage&)> answer;
    // Deleted by TListeners. A test that deletes it earlier must set it to null, or it would be
    // deleted twice.
    TKYVEvents* listener = nullptr;

    void OnBus(TObject* Sender, TMessage& Message)
    {
        // Recording comes before answering, so a listener that throws or frees itself still leaves
        // its entry.
        if (seen) seen->push_back({index, Sender, Message.Msg, Message.WParam, Message.LParam, std::this_thread::get_id()});
        if (answer) answer(Message);
    }
};

// Makes `n` listeners with their owners, in registration order.
struct TListeners {
    // Held by pointer because each listener's handler keeps the owner's raw address, which must
    // not change when the vector grows.
    std::vector<std::unique_ptr<TOwner>> owners;
    // One list for all owners, so its order is the delivery order across listeners.
    std::vector<TSeen> seen;

    explicit TListeners(int n, bool ex = false)
    {
        for (int i = 0; i < n; ++i) {
            auto owner = std::make_unique<TOwner>();
            owner->index = i;
            owner->listener = ex ? new TKYVEventsEx(nullptr) : new TKYVEvents(nullptr);
            owner->listener->SetOnBusMessage(TBusMessageEvent(owner.get(), &TOwner::OnBus));
            owner->seen = &seen;  // after the first RM_OPTIONS_CHANGED
            owners.push_back(std::move(owner));
        }
    }
    ~TListeners()
    {
        // Runs before the members are destroyed, so no listener outlives the owner its handler
        // points to.
        for (auto& o : owners) delete o->listener;
    }
    // The owners hold the address of this object's seen list, so a copy would have owners writing
    // into the other object.
    TListeners(const TListeners&) = delete;
    TListeners& operator=(const TListeners&) = delete;
};

TEST_F(KYVEventsTest, PostsFromAWorkerReachEveryListenerInOrder)
{
    EXPECT_FALSE(PostBusMessage(RM_IMAGE_CHANGED, 1, 1)) << "no dispatcher yet";
    TListeners ls(3);
    constexpr int kPosts = 50;
    std::thread worker([] {
        for (int i = 0; i < kPosts; ++i) EXPECT_TRUE(PostBusMessage(RM_IMAGE_CHANGED + (i % 2), i, -i));
    });
    // The worker ends before the loop is pumped, which shows that posting does not wait for
    // delivery. It also means that only this thread touches the list.
    worker.join();
    ASSERT_TRUE(PumpUntil([&] { return ls.seen.size() >= 3 * kPosts; }));
    ASSERT_EQ(ls.seen.size(), static_cast<size_t>(3 * kPosts));
    for (size_t k = 0; k < ls.seen.size(); ++k) {
        SCOPED_TRACE(k);
        const TSeen& s = ls.seen[k];
        // A post reaches all three listeners before the next one starts. Entry 7 is therefore post
        // 2 at listener 1, with w = 2 and l = -2.
        const int post = static_cast<int>(k / 3);
        EXPECT_EQ(s.listener, static_cast<int>(k % 3));
        EXPECT_EQ(s.msg, RM_IMAGE_CHANGED + (post % 2));
        EXPECT_EQ(s.w, static_cast<WPARAM>(post));
        EXPECT_EQ(s.l, -post);
        EXPECT_EQ(s.sender, nullptr);
        EXPECT_EQ(s.thread, std::this_thread::get_id());
    }
}

TEST_F(KYVEventsTest, WindowNumbersOutsideTheBusRangeReachNoListener)
{
    TListeners ls(2);
    // Must come after the listeners are made, since there is no dispatcher and so no window before
    // them.
    const HWND wnd = KYVHandler()->Window();
    struct Row {
        uint32_t msg;
        bool delivered;
    };
    // Both ends of the bus range are delivered; the numbers just outside it and WM_TIMER are
    // dropped.
    const Row rows[] = {{RM_FIRST - 1, false}, {RM_FIRST, true}, {RM_LAST, true}, {RM_LAST + 1, false}, {WM_TIMER, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.msg);
        ls.seen.clear();
        ASSERT_TRUE(PostMessage(wnd, r.msg, 7, 8));
        // A message that never arrives can't be waited for. Posts keep their order, so once the
        // marker is seen, the message in front of it has been delivered or dropped.
        ASSERT_TRUE(PostMessage(wnd, RM_FIRST + 1, 0, 0));  // a marker behind it
        ASSERT_TRUE(PumpUntil([&] { return !ls.seen.empty() && ls.seen.back().msg == RM_FIRST + 1; }));
        // Two listeners each record the marker, and the tested message as well if it passes: 2 or
        // 4 entries.
        const size_t expected = r.delivered ? 4 : 2;
        EXPECT_EQ(ls.seen.size(), expected);
        if (r.delivered) {
            EXPECT_EQ(ls.seen.front().msg, r.msg);
        }
    }
}

// A nonzero result ends the walk. An exception from a listener counts as no answer: it does not
// reach the sender, and the next listener is asked.
TEST_F(KYVEventsTest, SendUntilAnsweredStopsAtTheFirstAnswer)
{
    struct Row {
        const char* name;
        int answers[3];  // 0 leaves the result, -1 raises, else the result
        // Counts the listeners called, including one that raised: {-1, 22, 33} reaches 2.
        size_t reached;
        LRESULT result;
    };
    const Row rows[] = {
        {"nobody answers", {0, 0, 0}, 3, 0},
        {"first answers", {11, 22, 33}, 1, 11},
        {"second answers", {0, 22, 33}, 2, 22},
        {"a raising listener does not end the walk", {-1, 22, 33}, 2, 22},
        {"last answers", {0, 0, 33}, 3, 33},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TListeners ls(3);
        for (int i = 0; i < 3; ++i) {
            const int a = r.answers[i];
            ls.owners[i]->answer = [a](TMessage& m) {
                if (a < 0) throw Exception("listener failed");
                if (a > 0) m.Result = a;
            };
        }
        EXPECT_EQ(SendBusMessageUntilAnswered(RM_INFORMER_RUNNED, 2, 0), r.result);
        EXPECT_EQ(ls.seen.size(), r.reached);
        // Sent to all: every listener, the last result wins, no exception.
        ls.seen.clear();
        const LRESULT all = SendBusMessage(RM_TOTAL_CLOSE, 0, 0);
        EXPECT_EQ(ls.seen.size(), 3u);
        // Picks the last positive answer: {0, 22, 33} gives 33 and {0, 0, 0} gives 0.
        EXPECT_EQ(all, r.answers[2] > 0 ? r.answers[2] : (r.answers[1] > 0 ? r.answers[1] : (r.answers[0] > 0 ? r.answers[0] : 0)));
    }
    EXPECT_EQ(SendBusMessage(RM_TOTAL_CLOSE, 0, 0), 0) << "no dispatcher";
}

// A handler may delete its own listener or others during a delivery. Only listeners are deleted
// here; the owner, whose answer function is still running, stays alive in the list.
TEST_F(KYVEventsTest, AListenerFreeingItselfDuringDeliveryIsSafe)
{
    TListeners ls(3);
    TOwner* middle = ls.owners[1].get();
    middle->answer = [middle](TMessage&) {
        delete middle->listener;
        middle->listener = nullptr;
    };
    EXPECT_EQ(KYVHandler()->ListenerCount(), 3);
    SendBusMessage(RM_CATALOG_CHANGED, 1, 0);
    // The third listener moved into the freed position, which the walk had
    // passed: it is skipped this time.
    ASSERT_EQ(ls.seen.size(), 2u);
    EXPECT_EQ(ls.seen[0].listener, 0);
    EXPECT_EQ(ls.seen[1].listener, 1);
    EXPECT_EQ(KYVHandler()->ListenerCount(), 2);
    ls.seen.clear();
    SendBusMessage(RM_CATALOG_CHANGED, 2, 0);
    ASSERT_EQ(ls.seen.size(), 2u);
    EXPECT_EQ(ls.seen[1].listener, 2);

    // A listener frees itself and the other one: the dispatcher goes with
    // the last of them, once the walk is over.
    ls.owners[0]->answer = nullptr;
    // At this point the dispatcher holds listeners 0 and 2 only, so both deletions happen during
    // the walk's last call.
    ls.owners[2]->answer = [&](TMessage&) {
        delete ls.owners[0]->listener;
        ls.owners[0]->listener = nullptr;
        delete ls.owners[2]->listener;
        ls.owners[2]->listener = nullptr;
    };
    SendBusMessage(RM_CATALOG_CHANGED, 3, 0);
    EXPECT_EQ(KYVHandler(), nullptr);
}

// Handlers are compared by object as well as method: setting the same pair again sends nothing,
// while the same method on another owner does. Clearing sends nothing but forgets the old handler,
// so setting the first one again counts as new.
TEST_F(KYVEventsTest, OptionsChangedOnlyForANewHandler)
{
    std::vector<TSeen> seen;
    TOwner a, b;
    a.seen = &seen;
    b.seen = &seen;
    b.index = 1;
    auto* listener = new TKYVEvents(nullptr);
    struct Row {
        const char* name;
        TBusMessageEvent handler;
        // A running total over the rows so far, not the number caused by this row.
        size_t events;
    };
    const Row rows[] = {
        {"first handler", TBusMessageEvent(&a, &TOwner::OnBus), 1},
        {"same handler again", TBusMessageEvent(&a, &TOwner::OnBus), 1},
        {"another owner's handler", TBusMessageEvent(&b, &TOwner::OnBus), 2},
        {"cleared", TBusMessageEvent(), 2},
        {"cleared again", TBusMessageEvent(), 2},
        {"back to the first", TBusMessageEvent(&a, &TOwner::OnBus), 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        listener->SetOnBusMessage(r.handler);
        ASSERT_EQ(seen.size(), r.events);
        EXPECT_EQ(seen.back().msg, RM_OPTIONS_CHANGED);
        EXPECT_EQ(seen.back().w, 1u);
        EXPECT_EQ(seen.back().sender, listener) << "only the listener itself is reached";
    }
    // Must go before a and b leave scope, and lets the dispatcher end before TearDown looks.
    delete listener;
}

// When a numbered timer fires, its owner gets WM_TIMER with the number in w, and the result
// decides what follows: 0 or less leaves the timer stopped, 1 runs it again with the old interval,
// and a larger value becomes the new interval in milliseconds.
TEST_F(KYVEventsTest, NumberedTimersAskTheirOwner)
{
    TListeners ls(1, true);
    auto* ex = static_cast<TKYVEventsEx*>(ls.owners[0]->listener);
    struct Row {
        const char* name;
        LRESULT answer;
        bool enabled;
        uint32_t interval;
    };
    const Row rows[] = {
        {"0 stays stopped", 0, false, 300},
        {"1 runs again", 1, true, 300},
        {"5000 re-arms with 5000 ms", 5000, true, 5000},
        {"negative stays stopped", -3, false, 300},
        {"2 is an interval", 2, true, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ls.seen.clear();
        // Sets the interval back to 300, since an earlier row may have left 5000 behind.
        ex->StartTimer(9, 300);
        TTimer* timer = ex->FindTimer(9, false);
        ASSERT_NE(timer, nullptr);
        EXPECT_TRUE(timer->Enabled());
        ls.owners[0]->answer = [&](TMessage& m) { m.Result = r.answer; };
        // Called directly, so the row does not depend on real time; the loop is not pumped here
        // and the timer can't fire by itself.
        ex->TimerFired(timer);
        ASSERT_EQ(ls.seen.size(), 1u);
        EXPECT_EQ(ls.seen[0].msg, WM_TIMER);
        EXPECT_EQ(ls.seen[0].w, 9u);
        EXPECT_EQ(ls.seen[0].sender, ex);
        EXPECT_EQ(timer->Enabled(), r.enabled);
        EXPECT_EQ(timer->Interval(), r.interval);
    }
    EXPECT_EQ(ex->FindTimer(4, false), nullptr);
    ex->StopTimer(9);
    // Stopping only disables the timer, so it can still be found. A number that was never started
    // gives null, as 4 does above.
    EXPECT_FALSE(ex->FindTimer(9, false)->Enabled());

    // Through the event loop: one tick, then the owner stops it.
    ls.seen.clear();
    // Answering 0 keeps the timer from running on after its first tick, so the check of Enabled
    // below is not affected by later ones.
    ls.owners[0]->answer = [](TMessage& m) { m.Result = 0; };
    ex->StartTimer(3, 10);
    ASSERT_TRUE(PumpUntil([&] { return !ls.seen.empty(); }));
    EXPECT_EQ(ls.seen[0].w, 3u);
    EXPECT_FALSE(ex->FindTimer(3, false)->Enabled());
}

// The reminder uses timer 0. When it fires, the owner receives the current Unix time in w and
// answers with the due time, also in Unix seconds. A due time ahead re-arms the timer; one that is
// now or past leaves it stopped.
TEST_F(KYVEventsTest, ReminderTimerWaitsForTheDueTime)
{
    const TDateTime now = EncodeDate(2026, 3, 10) + EncodeTime(9, 0, 0, 0);
    // The clock stands still, so the time sent in w can be compared exactly.
    SetClockForTests(nullptr, [now] { return now; });
    const int64_t now_secs = DateTimeToUnix(now);
    TListeners ls(1, true);
    auto* ex = static_cast<TKYVEventsEx*>(ls.owners[0]->listener);
    struct Row {
        const char* name;
        int64_t due_in;  // seconds after now
        bool enabled;
        uint32_t interval;
    };
    const Row rows[] = {
        {"due 10 s ahead", 10, true, 11000},
        {"due 3 hours ahead", 3 * 3600, true, 7200000},
        {"due now", 0, false, 0},
        {"overdue", -60, false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ls.seen.clear();
        ex->StartReminderTimer(20);
        TTimer* timer = ex->FindTimer(0, false);
        ASSERT_NE(timer, nullptr);
        // The start interval is the given seconds plus half a second: 20 gives 20500 ms.
        EXPECT_EQ(timer->Interval(), 20500u);
        ls.owners[0]->answer = [&](TMessage& m) { m.Result = static_cast<LRESULT>(now_secs + r.due_in); };
        ex->TimerFired(timer);
        ASSERT_EQ(ls.seen.size(), 1u);
        EXPECT_EQ(ls.seen[0].msg, RM_TIMER_REMIND_UPDATE);
        EXPECT_EQ(static_cast<int64_t>(ls.seen[0].w), now_secs);
        EXPECT_EQ(timer->Enabled(), r.enabled);
        // Stopped rows carry 0 only as a filler, so their interval is not compared.
        if (r.enabled) {
            EXPECT_EQ(timer->Interval(), r.interval);
        }
    }
    ex->StopReminderTimer();
    EXPECT_FALSE(ex->FindTimer(0, false)->Enabled());
}

// The wait is one second longer than the distance: 10 s ahead gives 11000 ms. More than 7200 s
// ahead is capped at 7200000 ms, so 7200 gives 7201000 but 7201 gives less. A due time that is not
// ahead gives 59000.
TEST_F(KYVEventsTest, ReminderIntervals)
{
    struct Row {
        int64_t ahead;
        uint32_t ms;
    };
    const Row rows[] = {{-100, 59000}, {0, 59000}, {1, 2000}, {10, 11000}, {7199, 7200000},
                        {7200, 7201000}, {7201, 7200000}, {3 * 3600, 7200000}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.ahead);
        EXPECT_EQ(GetReminderInterval(1000000, 1000000 + r.ahead), r.ms);
    }
}

// Each tick broadcasts the hour in w and a flag in l that is 1 from hour 1 to 5 and 0 at the other
// hours tried. The lambda reads now by reference, so assigning to now moves the clock.
TEST_F(KYVEventsTest, HourlyTickCarriesTheDayFlagAtOneToFive)
{
    TDateTime now = EncodeDate(2026, 12, 16) + EncodeTime(22, 0, 5, 0);
    SetClockForTests(nullptr, [&now] { return now; });
    TListeners ls(1);
    TKYVHandler* handler = KYVHandler();
    ASSERT_NE(handler, nullptr);
    EXPECT_TRUE(ls.seen.empty()) << "the constructor's tick broadcasts nothing";
    EXPECT_TRUE(handler->HourTimer()->Enabled());
    EXPECT_EQ(handler->HourTimer()->Interval(), 3600000u);

    handler->HourTimerFired(nullptr);  // another timer: ignored
    EXPECT_TRUE(ls.seen.empty());

    struct Row {
        // Days after 16 December; the rows from hour 0 on belong to the next day.
        int day_offset;
        int hour;
        int min;
        LPARAM flag;
        uint32_t interval_ms;
    };
    const Row rows[] = {
        {0, 23, 0, 0, 3600000}, {1, 0, 0, 0, 3600000}, {1, 1, 0, 1, 3600000}, {1, 2, 0, 1, 3600000},
        {1, 3, 0, 1, 3600000},  {1, 4, 0, 1, 3600000}, {1, 5, 0, 1, 3600000}, {1, 6, 0, 0, 3600000},
        {1, 7, 30, 0, 1800000},  // late tick: waits only for the next hour
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.hour);
        ls.seen.clear();
        // The clock has to be moved first, because the tick takes the hour and its LastTick from
        // it. The five seconds do not shorten the wait: 7:30:05 still gives 30 full minutes.
        now = EncodeDate(2026, 12, 16 + r.day_offset) + EncodeTime(r.hour, r.min, 5, 0);
        handler->HourTimerFired(handler->HourTimer());
        ASSERT_EQ(ls.seen.size(), 1u);
        EXPECT_EQ(ls.seen[0].msg, RM_NEW_HOUR);
        EXPECT_EQ(ls.seen[0].sender, handler);
        EXPECT_EQ(ls.seen[0].w, static_cast<WPARAM>(r.hour));
        EXPECT_EQ(ls.seen[0].l, r.flag);
        EXPECT_EQ(handler->HourTimer()->Interval(), r.interval_ms);
        EXPECT_EQ(handler->LastTick(), now);
    }
    int hour = -1;
    now = EncodeDate(2026, 12, 31) + EncodeTime(23, 59, 59, 0);
    // The argument receives the current hour, 23, while the return value is the start of the next
    // one, here across the end of the year.
    EXPECT_EQ(GetNextFullHour(hour), EncodeDate(2027, 1, 1));
    EXPECT_EQ(hour, 23);
}

// A message without a name is shown as "RM" and its distance from WM_USER, which is 1024. So 100
// becomes "RM-924" and WM_USER itself "RM0".
TEST_F(KYVEventsTest, TraceNamesAndLogLines)
{
    struct Row {
        uint32_t msg;
        const char* name;
    };
    const Row rows[] = {{RM_DATABASE_CHANGED, "RM2006"}, {RM_USER_CHANGING, "RM_USER_CHANGING"},
                        {RM_NEW_HOUR, "RM_NEW_HOUR"}, {RM_UPDATE_HOTBTN_POPUP_MENU, "RM_UPDATE_HOTBTN_POPUP_MENU"},
                        {WM_USER, "RM0"}, {RM_LAST, "RM6000"}, {100, "RM-924"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(GetBusMessageName(r.msg), r.name);
    }

    std::string dir = (fs::temp_directory_path() / "kyv-bus-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so dir holds the real name afterwards.
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string path = dir + "/bus.log";
    TLogObject* log = AcquireLog();
    ASSERT_TRUE(log->Open(path, 600, ""));
    SendBusMessage(RM_DATABASE_CHANGED, 2, -1);
    EXPECT_FALSE(PostBusMessage(RM_HISTORY_SYNCH_DONE, 0, 0));  // no dispatcher: still traced
    // The log is released before the file is read back, and the directory is removed only after
    // that.
    ReleaseLog();
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Looks for a part of the text, so whatever else the log writes does not matter.
    EXPECT_NE(text.find("SEND RM2006 w=2 l=-1\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("POST RM_HISTORY_SYNCH_DONE w=0 l=0\r\n"), std::string::npos) << text;
    fs::remove_all(dir);
}

// The dispatcher counts its users, both plain holds and listeners: one hold and two listeners make
// 3. It stays while the count is above 0, even with no listener left.
TEST_F(KYVEventsTest, DispatcherLifetime)
{
    TKYVHandler* h = AcquireHandler(nullptr);  // the hub's own hold
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->UserCount(), 1);
    {
        TListeners ls(2);
        EXPECT_EQ(KYVHandler(), h);
        EXPECT_EQ(h->UserCount(), 3);
        EXPECT_EQ(ls.owners[0]->listener->Handler(), h);
        EXPECT_EQ(h->GetListener(1), ls.owners[1]->listener);
        // An index outside the list gives null at either end, so callers can probe without
        // checking the count.
        EXPECT_EQ(h->GetListener(2), nullptr);
        EXPECT_EQ(h->GetListener(-1), nullptr);
    }
    EXPECT_EQ(KYVHandler(), h) << "the hub's hold keeps it";
    EXPECT_EQ(h->ListenerCount(), 0);

    // Released to 0 while a listener still exists: the listener forgets it.
    auto* orphan = new TKYVEvents(nullptr);
    ReleaseHandler(nullptr);
    // The hold and the orphan made 2 users, so the second release ends the dispatcher. The
    // orphan's pointer is cleared, and deleting it afterwards finds no dispatcher to leave.
    ReleaseHandler(nullptr);
    EXPECT_EQ(KYVHandler(), nullptr);
    EXPECT_EQ(orphan->Handler(), nullptr);
    delete orphan;
    ReleaseHandler(nullptr);  // nothing without a dispatcher
    EXPECT_FALSE(PostBusMessage(RM_INFORMER_UPDATE, 0, 0));
}

}  // namespace
