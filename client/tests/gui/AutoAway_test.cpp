// The automatic away on a test clock: idle and lock sources driven by the
// test, each timer tick run by hand, the state and the timer's schedule
// checked after it; and once over a real X display.

#include "client/AutoAway.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/clock.h"
#include "platform/msg/timer.h"
#include "platform/os/idle.h"
#include "platform/os/tests/xvfb_server.h"
#include "platform/ui/tests/ui_harness.h"

namespace {

// The desktop as the test sets it: the clock in ms, the tick of the last
// input and whether the screen is locked.
struct TDesk {
    int64_t now = 1'000'000;
    int64_t lastInput = 1'000'000;
    bool locked = false;
    bool idleFails = false;
    bool lockThrows = false;
    int lockQueries = 0;
};

class TFakeIdle : public TIdleSource {
public:
    explicit TFakeIdle(TDesk* d) : FDesk(d) {}
    bool IdleMilliseconds(uint32_t& ms) override
    {
        if (FDesk->idleFails)
            return false;
        ms = static_cast<uint32_t>(FDesk->now - FDesk->lastInput);
        return true;
    }

private:
    TDesk* FDesk;
};

class TFakeLock : public TLockSource {
public:
    explicit TFakeLock(TDesk* d) : FDesk(d) {}
    bool IsLocked() override
    {
        ++FDesk->lockQueries;
        if (FDesk->lockThrows)
            throw std::runtime_error("bus gone");
        return FDesk->locked;
    }

private:
    TDesk* FDesk;
};

class AutoAwayTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        SetClockForTests([this] { return Desk.now; }, nullptr);
    }
    void TearDown() override
    {
        SetClockForTests(nullptr, nullptr);
        UiTest::TearDown();
    }

    std::unique_ptr<TControlAutoAway> Make(bool withIdle = true)
    {
        auto a = std::make_unique<TControlAutoAway>(withIdle ? std::make_unique<TFakeIdle>(&Desk) : nullptr,
                                                    std::make_unique<TFakeLock>(&Desk));
        a->OnChange = TNotifyEvent(this, +[](AutoAwayTest* self, TObject* s) {
            self->Changes.push_back(static_cast<TControlAutoAway*>(s)->State());
        });
        return a;
    }
    // The clock moves on by ms without input, then the timer ticks.
    void Idle(TControlAutoAway& a, int64_t ms)
    {
        Desk.now += ms;
        a.Evaluate();
    }
    void Input() { Desk.lastInput = Desk.now; }

    TDesk Desk;
    std::vector<int> Changes;
};

TEST_F(AutoAwayTest, CreatedInactiveWithItsDefaults)
{
    auto a = Make();
    EXPECT_EQ(a->State(), 0);
    EXPECT_FALSE(a->Active());
    EXPECT_EQ(a->AwayMinutes, 1);
    EXPECT_EQ(a->NotAvailableMinutes, 2);
    EXPECT_FALSE(a->AwayOnIdle());
    EXPECT_FALSE(a->NotAvailableOnIdle);
    EXPECT_FALSE(a->AwayOnLock());
    EXPECT_FALSE(a->Timer()->Enabled());
    EXPECT_TRUE(a->HasIdleDetection());
}

// Away after 7 idle minutes, not available after 30, back at the first
// tick after input; the tick comes every 5 s while away.
TEST_F(AutoAwayTest, IdleGoesAwayThenNotAvailableThenBack)
{
    auto a = Make();
    a->AwayMinutes = 7;
    a->NotAvailableMinutes = 30;
    a->NotAvailableOnIdle = true;
    a->SetAwayOnIdle(true);
    a->SetActive(true);
    EXPECT_TRUE(a->Timer()->Enabled());
    EXPECT_EQ(a->Timer()->Interval(), TControlAutoAway::kIdleInterval);

    Idle(*a, 7 * 60000 - 1);
    EXPECT_EQ(a->State(), 0) << "one ms short of the limit";
    Idle(*a, 1);
    EXPECT_EQ(a->State(), 1);
    EXPECT_EQ(a->Timer()->Interval(), TControlAutoAway::kAwayInterval);
    EXPECT_TRUE(a->Timer()->Enabled());

    Idle(*a, 23 * 60000 - 1);
    EXPECT_EQ(a->State(), 1);
    Idle(*a, 1);
    EXPECT_EQ(a->State(), 2);
    EXPECT_EQ(a->Timer()->Interval(), TControlAutoAway::kAwayInterval);

    Input();
    Idle(*a, TControlAutoAway::kAwayInterval);
    EXPECT_EQ(a->State(), 0);
    EXPECT_EQ(a->Timer()->Interval(), TControlAutoAway::kIdleInterval);
    EXPECT_EQ(Changes, (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(a->IdleTicks(0), TControlAutoAway::kAwayInterval);
}

// Away on lock only: locking gives away at the next tick, which comes
// within 10 s; with not available on idle too, not available once the idle
// time passes its limit while locked.
TEST_F(AutoAwayTest, LockGoesAwayAndNotAvailableWhileLocked)
{
    auto a = Make();
    a->NotAvailableMinutes = 30;
    a->SetAwayOnLock(true);
    a->SetActive(true);
    EXPECT_EQ(a->Timer()->Interval(), TControlAutoAway::kLockInterval);
    EXPECT_TRUE(a->Timer()->Enabled());
    Idle(*a, 1000);
    EXPECT_EQ(a->State(), 0);

    Desk.locked = true;
    Idle(*a, TControlAutoAway::kLockInterval);
    EXPECT_EQ(a->State(), 1);

    a->NotAvailableOnIdle = true;
    Idle(*a, 30 * 60000 - 11000 - 1);
    EXPECT_EQ(a->State(), 1);
    Idle(*a, 1);
    EXPECT_EQ(a->State(), 2);

    Desk.locked = false;
    Input();
    Idle(*a, 5000);
    EXPECT_EQ(a->State(), 0);
    EXPECT_EQ(a->Timer()->Interval(), TControlAutoAway::kLockInterval);
}

TEST_F(AutoAwayTest, NotAvailableAloneNeverLeavesPresent)
{
    auto a = Make();
    a->NotAvailableOnIdle = true;
    a->NotAvailableMinutes = 1;
    a->SetActive(true);
    EXPECT_TRUE(a->Timer()->Enabled()) << "the not-available flag alone runs the timer";
    for (int i = 0; i < 10; ++i)
        Idle(*a, 60 * 60000);
    EXPECT_EQ(a->State(), 0);
    EXPECT_TRUE(Changes.empty());
    EXPECT_EQ(Desk.lockQueries, 0) << "the lock is asked only with away on lock";
}

TEST_F(AutoAwayTest, WithoutIdleDetectionIdleTimeIsZero)
{
    auto a = Make(false);
    EXPECT_FALSE(a->HasIdleDetection());
    EXPECT_EQ(a->IdleTicks(12345), 12345u);
    a->SetAwayOnIdle(true);
    a->SetActive(true);
    Idle(*a, 24 * 3600 * 1000);
    EXPECT_EQ(a->State(), 0);

    // A display that stops answering counts as fresh input.
    auto b = Make();
    b->SetAwayOnIdle(true);
    b->SetActive(true);
    Desk.idleFails = true;
    Idle(*b, 10 * 60000);
    EXPECT_EQ(b->State(), 0);
    EXPECT_EQ(b->LastInputTick(), static_cast<uint32_t>(Desk.now));
}

TEST_F(AutoAwayTest, DeactivationWhileAwayReportsPresentAtOnce)
{
    auto a = Make();
    a->SetAwayOnIdle(true);
    a->SetActive(true);
    Idle(*a, 60000);
    ASSERT_EQ(a->State(), 1);
    a->SetActive(false);
    EXPECT_EQ(a->State(), 0);
    EXPECT_FALSE(a->Timer()->Enabled());
    EXPECT_EQ(Changes, (std::vector<int>{1, 0}));
}

// The timer runs only while active with at least one option; the interval
// follows the state and the lock option.
TEST_F(AutoAwayTest, ScheduleFollowsOptions)
{
    struct Row {
        const char* name;
        bool active, idle, na, lock;
        bool enabled;
        uint32_t interval;
    };
    const Row rows[] = {
        {"inactive", false, true, true, true, false, TControlAutoAway::kLockInterval},
        {"no option", true, false, false, false, false, TControlAutoAway::kIdleInterval},
        {"idle", true, true, false, false, true, TControlAutoAway::kIdleInterval},
        {"lock", true, false, false, true, true, TControlAutoAway::kLockInterval},
        {"idle and lock", true, true, false, true, true, TControlAutoAway::kLockInterval},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto a = Make();
        a->NotAvailableOnIdle = r.na;
        a->SetAwayOnIdle(r.idle);
        a->SetAwayOnLock(r.lock);
        a->SetActive(r.active);
        EXPECT_EQ(a->Timer()->Enabled(), r.enabled);
        EXPECT_EQ(a->Timer()->Interval(), r.interval);
    }
}

TEST_F(AutoAwayTest, LockFailureEndsTheEvaluationPresent)
{
    auto a = Make();
    a->SetAwayOnLock(true);
    a->SetAwayOnIdle(true);
    a->SetActive(true);
    Desk.locked = true;
    Idle(*a, 1000);
    ASSERT_EQ(a->State(), 1);
    Desk.lockThrows = true;
    Idle(*a, 60 * 60000);
    EXPECT_EQ(a->State(), 0) << "an error in the lock test gives state 0";
}

}  // namespace

namespace {

// The detector on a real X display: its idle time grows while nobody
// types and starts again with a key press.
TEST(AutoAwayXvfbTest, IdleTimeOfARealDisplay)
{
    if (!kyv_xvfb::HaveProgram("Xvfb") || !kyv_xvfb::HaveProgram("xdotool"))
        GTEST_SKIP() << "Xvfb and xdotool are needed (scripts/install-deps)";
    kyv_xvfb::TXvfb x;
    ASSERT_FALSE(x.Display.empty()) << "Xvfb did not start";
    TControlAutoAway away(os_x11_idle_source(x.Display.c_str()), nullptr);
    ASSERT_TRUE(away.HasIdleDetection());
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    uint32_t idle = away.IdleTicks(0);
    EXPECT_GE(idle, 1000u);
    std::string out;
    ASSERT_TRUE(os_run_capture({"env", "DISPLAY=" + x.Display, "xdotool", "key", "shift"}, out, 10000));
    EXPECT_LT(away.IdleTicks(0), idle);
    EXPECT_LT(away.IdleTicks(0), 1000u);
}

}  // namespace
