#pragma once
// TControlAutoAway: watches the user's keyboard and mouse activity and the
// desktop lock and reports a presence state: present, away or not
// available. The application contact list makes the one detector of the
// process, sets its options, switches it on while the chosen presence is
// online or do-not-disturb and turns its changes into presence sent to the
// server. Others ask it how long the user has been idle.
//
// Idle time and lock come from platform/os (the X screen-saver extension,
// logind or the screen saver); a process without an X display has no idle
// detection. Both sources and the clock (GetTickCount, see
// platform/core/clock.h) can be replaced in tests.
//
// GUI thread only (timer ticks).

#include <cstdint>
#include <memory>

#include "platform/core/object.h"

class TTimer;
class TIdleSource;
class TLockSource;

class TControlAutoAway : public TObject {
public:
    enum { kPresent = 0, kAway = 1, kNotAvailable = 2 };

    // Timer intervals (ms): while away or not available; while present
    // with away on lock; otherwise.
    static constexpr uint32_t kAwayInterval = 5000;
    static constexpr uint32_t kLockInterval = 10000;
    static constexpr uint32_t kIdleInterval = 20000;

    // The desktop's sources.
    TControlAutoAway();
    // Given sources; either may be nullptr (no idle detection; never
    // locked).
    TControlAutoAway(std::unique_ptr<TIdleSource> idle, std::unique_ptr<TLockSource> lock);
    ~TControlAutoAway() override;
    TControlAutoAway(const TControlAutoAway&) = delete;
    TControlAutoAway& operator=(const TControlAutoAway&) = delete;

    int State() const { return FState; }
    bool Active() const { return FActive; }
    // A change stores, reschedules and evaluates at once.
    void SetActive(bool on);
    bool AwayOnIdle() const { return FAwayOnIdle; }
    void SetAwayOnIdle(bool on);
    bool AwayOnLock() const { return FAwayOnLock; }
    void SetAwayOnLock(bool on);
    // Plain settings read at the next evaluation.
    int AwayMinutes = 1;
    bool NotAvailableOnIdle = false;
    int NotAvailableMinutes = 2;
    bool LockedByServer = false;

    bool HasIdleDetection() const { return FIdle != nullptr; }
    // Milliseconds since the last keyboard or mouse input; `def` without
    // idle detection.
    uint32_t IdleTicks(uint32_t def) const;
    // The tick of the last input: now less the idle time, or now when the
    // display cannot tell.
    uint32_t LastInputTick() const;

    // One evaluation, as a timer tick runs it.
    void Evaluate();
    TTimer* Timer() const { return FTimer.get(); }

    // The state changed (sender: this).
    TNotifyEvent OnChange;

private:
    void Reschedule();
    void TimerTick(TObject* sender);

    int FState = kPresent;
    bool FActive = false;
    bool FBusy = false;
    std::unique_ptr<TTimer> FTimer;
    bool FAwayOnIdle = false;
    bool FAwayOnLock = false;
    std::unique_ptr<TIdleSource> FIdle;
    std::unique_ptr<TLockSource> FLock;
};
