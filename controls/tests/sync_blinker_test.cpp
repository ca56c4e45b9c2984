// The common blink rhythm: phases handed to windows and reminders, the
// expiry timer on a hand-driven clock, the blinker's life.

#include "platform/ui/tests/ui_harness.h"

#include "SDK/gui/ImageRegistry.h"
#include "controls/SyncBlinker.h"
#include "platform/core/clock.h"
#include "platform/ui/controls.h"

namespace {

// Day number of 1 January 1970 in the TDateTime count, which the test clock adds to its seconds
// after turning them into days.
constexpr double kUnixEpochDays = 25569.0;
// Fits in 32 bits, so the cast to uint32_t in the WPARAM check below loses nothing.
constexpr int64_t kStart = 1'800'000'000;  // local seconds of the test clock

// A reminder due at Time (local seconds).
struct TFakeReminder : TSyncReminder {
    int64_t Time = 0;
    int64_t LastNow = 0;
    std::vector<bool> Phases;
    // An expired reminder raises the counter and leaves nearest alone; a future one can only lower
    // nearest. A time equal to now counts as expired. With offsets -5 and 60 the result is counter
    // 1 and nearest now + 60.
    void ReminderCheckExpiry(int64_t now, int64_t& nearest, int& counter) override
    {
        LastNow = now;
        if (Time <= now)
            ++counter;
        else if (Time < nearest)
            nearest = Time;
    }
    // The answer tells whether this reminder still needs blinking. It relies on the time of the
    // last expiry check, not on the clock, so moving Seconds changes nothing here until a check
    // has run.
    bool ReminderBlinkStep(bool phase) override
    {
        Phases.push_back(phase);
        return Time <= LastNow;
    }
};

// A window that records the blink messages it gets.
struct TBlinkWindow {
    std::vector<std::pair<WPARAM, LPARAM>> Got;
    // The handler captures this, so the object must stay at its address while the window exists.
    // Got is declared first and is therefore ready before a message can arrive.
    HWND Wnd = AllocateHWnd([this](TMessage& m) {
        if (m.Msg == kWM_SYNCBLINK)
            Got.push_back({m.WParam, m.LParam});
    });
    ~TBlinkWindow() { DeallocateHWnd(Wnd); }
    std::vector<LPARAM> Phases() const
    {
        std::vector<LPARAM> out;
        for (auto& g : Got)
            out.push_back(g.second);
        return out;
    }
};

// Stops its own blinking from its handler.
struct TSelfStopper : TObject {
    TSyncWndBlink Blink;
    int Ticks = 0;
    void Step(TObject*)
    {
        ++Ticks;
        // Unregisters while the blinker is still handing out the phase, which the blinker has to
        // survive.
        Blink.SetBlinking(false);
    }
};

class SyncBlinkerTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        uitest::UiTest::SetUp();
        // The lambda reads Seconds at each call, so a test moves time by assigning to it. kStart
        // gives 25569 + 20833.33 = 46402.33 days. It captures the fixture, hence the reset in
        // TearDown.
        SetClockForTests(nullptr, [this] { return kUnixEpochDays + double(Seconds) / 86400.0; });
    }
    void TearDown() override
    {
        SetClockForTests(nullptr, nullptr);
        uitest::UiTest::TearDown();
    }
    // Runs the timer's handler directly instead of waiting for the interval, then pumps events so
    // that the windows have their messages before the checks. A failed ASSERT here leaves Tick,
    // not the calling test.
    void Tick()
    {
        ASSERT_NE(SyncBlinker(), nullptr);
        SyncBlinker()->BlinkTimerFired(SyncBlinker()->BlinkTimer());
        uitest::ProcessEvents();
    }
    int64_t Seconds = kStart;
};

TEST_F(SyncBlinkerTest, WindowsAndRemindersBlinkInOnePhase)
{
    TBlinkWindow w1, w2;
    TSyncWndBlink b1(w1.Wnd), b2(w2.Wnd);
    TFakeReminder due;
    due.Time = kStart - 10;
    SyncBlinkerRegister(&due);
    b1.SetBlinking(true);
    b2.SetBlinking(true);
    // The clock passes through fractional days in a double; the way back must still give the exact
    // second.
    EXPECT_EQ(SyncBlinkNow(), kStart);
    // Gives the reminder its LastNow. While that is 0, the reminder would answer that it is not
    // expired.
    RecheckExpiry();
    ASSERT_NE(SyncBlinker(), nullptr);
    EXPECT_TRUE(SyncBlinker()->BlinkTimer()->Enabled());
    EXPECT_EQ(SyncBlinker()->BlinkTimer()->Interval(), kSyncBlinkIntervalMs);
    EXPECT_EQ(SyncBlinker()->AlarmImage(), GetResImageIndex("BTN_ALARMS", 1));
    for (int i = 0; i < 3; ++i)
        Tick();
    const std::vector<LPARAM> want = {1, 0, 1};
    EXPECT_EQ(w1.Phases(), want);
    EXPECT_EQ(w2.Phases(), want);
    EXPECT_EQ(due.Phases, (std::vector<bool>{true, false, true}));
    ASSERT_FALSE(w1.Got.empty());
    // WPARAM carries the time of the tick in seconds, LPARAM the phase.
    EXPECT_EQ(w1.Got[0].first, WPARAM(uint32_t(kStart)));
    EXPECT_TRUE(b1.Phase());

    // Stopped windows get nothing more; the blinker lives on for the reminder.
    b1.SetBlinking(false);
    b2.SetBlinking(false);
    Tick();
    EXPECT_EQ(w1.Got.size(), 3u);
    EXPECT_EQ(due.Phases.size(), 4u);
    SyncBlinkerUnregister(&due);
    EXPECT_EQ(SyncBlinker(), nullptr);
}

TEST_F(SyncBlinkerTest, ExpiryTimerWaitsForTheNearestReminder)
{
    struct Row {
        const char* name;
        std::vector<int64_t> offsets;  // reminder times from now, seconds
        bool armed;
        // Milliseconds; compared only when the row expects the timer to be armed.
        uint32_t interval;
        bool blinking;
    };
    // The wait is one second longer than the distance to the nearest future reminder: 180 s gives
    // (180 + 1) * 1000 = 181000 ms. Three days would give 259201000 ms and are cut to
    // kMaxExpiryWaitMs. Expired reminders start the blinking and do not shorten the wait.
    const Row rows[] = {
        {"nothing registered in the future", {}, false, 0, false},
        {"due in 3 minutes", {180}, true, 181000, false},
        {"the nearest of several", {600, 180, 3600}, true, 181000, false},
        {"one expired, one ahead", {-5, 60}, true, 61000, true},
        {"longer than one wait", {3 * 86400}, true, kMaxExpiryWaitMs, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Seconds = kStart;
        // Sized once, because the reminders are registered by address and must not move.
        std::vector<TFakeReminder> reminders(r.offsets.size());
        TFakeReminder anchor;  // keeps the blinker alive when the row has none
        // This time counts neither as expired nor as something to wait for, so the first row can
        // expect both timers to be off.
        anchor.Time = kNoReminderTime;
        SyncBlinkerRegister(&anchor);
        for (size_t i = 0; i < reminders.size(); ++i) {
            reminders[i].Time = kStart + r.offsets[i];
            SyncBlinkerRegister(&reminders[i]);
        }
        RecheckExpiry();
        TSyncBlinker* b = SyncBlinker();
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->ExpiryTimer()->Enabled(), r.armed);
        if (r.armed) {
            EXPECT_EQ(b->ExpiryTimer()->Interval(), r.interval);
        }
        EXPECT_EQ(b->BlinkTimer()->Enabled(), r.blinking);
        for (auto& rem : reminders)
            SyncBlinkerUnregister(&rem);
        SyncBlinkerUnregister(&anchor);
        EXPECT_EQ(SyncBlinker(), nullptr);
    }
}

TEST_F(SyncBlinkerTest, AnExpiredReminderStartsWithTheAlertHalf)
{
    TFakeReminder soon;
    soon.Time = kStart + 180;
    TSelfStopper once;
    once.Blink.OnBlink = TNotifyEvent(&once, &TSelfStopper::Step);
    // Not due yet, but its registration keeps the blinker alive once the other participant has
    // stopped itself.
    SyncBlinkerRegister(&soon);
    once.Blink.SetBlinking(true);
    Tick();  // hands out the alert half, the handler stops itself
    EXPECT_EQ(once.Ticks, 1);
    ASSERT_NE(SyncBlinker(), nullptr);
    // The blinker's phase is the half that the next tick hands out, so it is already false after
    // the alert half went out.
    EXPECT_FALSE(SyncBlinker()->Phase());
    Tick();  // nothing needs blinking: the timer stops by itself
    EXPECT_FALSE(SyncBlinker()->BlinkTimer()->Enabled());

    // One second past the due time, in line with the extra second in the timer's interval.
    Seconds = kStart + 181;  // the expiry timer fired
    SyncBlinker()->ExpiryTimerFired(SyncBlinker()->ExpiryTimer());
    EXPECT_TRUE(SyncBlinker()->BlinkTimer()->Enabled());
    EXPECT_TRUE(SyncBlinker()->Phase());
    // No future reminder is left, so there is nothing to wait for.
    EXPECT_FALSE(SyncBlinker()->ExpiryTimer()->Enabled());
    Tick();
    EXPECT_EQ(soon.Phases.back(), true);
    SyncBlinkerUnregister(&soon);
    EXPECT_EQ(SyncBlinker(), nullptr);
}

TEST_F(SyncBlinkerTest, ParticipantsComeAndGo)
{
    TSyncWndBlink nothing;  // neither window nor handler
    nothing.SetBlinking(true);
    EXPECT_FALSE(nothing.Active());
    EXPECT_EQ(SyncBlinker(), nullptr);

    TBlinkWindow w;
    {
        // The inner scope destroys the blink object before the window whose handle it uses.
        TSyncWndBlink b(w.Wnd);
        b.SetBlinking(true);
        TSyncBlinker* first = SyncBlinker();
        ASSERT_NE(first, nullptr);
        for (int i = 0; i < 4; ++i)
            Tick();
        EXPECT_EQ(w.Got.size(), 4u);
        EXPECT_TRUE(SyncBlinker()->BlinkTimer()->Enabled());
    }
    // Destroying it unregistered the last participant.
    EXPECT_EQ(SyncBlinker(), nullptr);

    // A participant that stops itself during its step, as the last one:
    // the blinker is freed after the tick.
    TSelfStopper s;
    s.Blink.OnBlink = TNotifyEvent(&s, &TSelfStopper::Step);
    s.Blink.SetBlinking(true);
    ASSERT_NE(SyncBlinker(), nullptr);
    EXPECT_TRUE(SyncBlinker()->Phase());
    // Called without Tick, so the checks see the state as soon as the handler returns, before
    // events are pumped.
    SyncBlinker()->BlinkTimerFired(SyncBlinker()->BlinkTimer());
    EXPECT_EQ(s.Ticks, 1);
    EXPECT_FALSE(s.Blink.Active());
    EXPECT_EQ(SyncBlinker(), nullptr);
}

// Exposes the form icon changer's state mapping.
struct TTestFormIconChanger : TFormIconChanger {
    using TFormIconChanger::TFormIconChanger;
    using TFormIconChanger::MapState;
};

TEST_F(SyncBlinkerTest, AlarmStateOnlyOnFormsTheUserIsNotLookingAt)
{
    TForm form;
    form.SetBounds(10, 10, 200, 100);
    TTestFormIconChanger changer(&form);
    form.Show();
    SetForegroundWindow(form.Handle());
    // Activation may arrive later than the call, and the mapping below depends on it.
    ASSERT_TRUE(uitest::WaitFor([&] { return GetForegroundWindow() == form.Handle(); }, 2000));
    // On the foreground form the alarm becomes the normal state; the alternate state passes
    // through unchanged.
    EXPECT_EQ(changer.MapState(TIconChanger::kAlarm), TIconChanger::kNormal);
    EXPECT_EQ(changer.MapState(TIconChanger::kAlternate), TIconChanger::kAlternate);
    form.SetWindowState(wsMinimized);
    EXPECT_EQ(changer.MapState(TIconChanger::kAlarm), TIconChanger::kAlarm);
    // Without a form there is nothing the user could be looking at, so the alarm stays an alarm.
    TTestFormIconChanger none(nullptr);
    EXPECT_EQ(none.MapState(TIconChanger::kAlarm), TIconChanger::kAlarm);
}

}  // namespace
