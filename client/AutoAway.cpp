/*
 * Works out from idle time and the desktop lock whether the user is present, away or not
 * available, and reports a change through OnChange. While active, a timer calls Evaluate, which
 * stores a new state, notifies and sets the timer again. The switches also reset the timer,
 * because its interval depends on them and on the state.
 */
#include "client/AutoAway.h"

#include <exception>

#include "platform/core/clock.h"
#include "platform/msg/timer.h"
#include "platform/os/idle.h"

TControlAutoAway::TControlAutoAway() : TControlAutoAway(os_x11_idle_source(), os_desktop_lock_source()) {}

TControlAutoAway::TControlAutoAway(std::unique_ptr<TIdleSource> idle, std::unique_ptr<TLockSource> lock)
    : FTimer(std::make_unique<TTimer>()), FIdle(std::move(idle)), FLock(std::move(lock))
{
    FTimer->SetEnabled(false);
    FTimer->SetOnTimer(TNotifyEvent(this, &TControlAutoAway::TimerTick));
}

TControlAutoAway::~TControlAutoAway()
{
    FTimer->SetEnabled(false);
}

void TControlAutoAway::SetActive(bool on)
{
    if (FActive == on)
        return;
    FActive = on;
    Reschedule();
    // Evaluated at once rather than at the next tick, so switching off returns the state to
    // kPresent immediately.
    Evaluate();
}

void TControlAutoAway::SetAwayOnIdle(bool on)
{
    if (FAwayOnIdle == on)
        return;
    FAwayOnIdle = on;
    Reschedule();
}

void TControlAutoAway::SetAwayOnLock(bool on)
{
    if (FAwayOnLock == on)
        return;
    FAwayOnLock = on;
    Reschedule();
}

uint32_t TControlAutoAway::LastInputTick() const
{
    uint32_t now = GetTickCount();
    uint32_t idle = 0;
    // The subtraction may wrap below zero; subtracting the result from the tick count again still
    // gives the right idle time. Without a reading the user counts as active just now.
    if (FIdle && FIdle->IdleMilliseconds(idle))
        return now - idle;
    return now;
}

uint32_t TControlAutoAway::IdleTicks(uint32_t def) const
{
    if (!FIdle)
        return def;
    uint32_t last = LastInputTick();
    return GetTickCount() - last;
}

void TControlAutoAway::Reschedule()
{
    FTimer->SetEnabled(false);
    if (FState == kAway || FState == kNotAvailable)
        FTimer->SetInterval(kAwayInterval);
    else if (FAwayOnLock)
        FTimer->SetInterval(kLockInterval);
    else
        FTimer->SetInterval(kIdleInterval);
    FTimer->SetEnabled(FActive && (FAwayOnIdle || NotAvailableOnIdle || FAwayOnLock));
}

void TControlAutoAway::Evaluate()
{
    if (FBusy)
        return;
    FBusy = true;
    int state = kPresent;
    if (FActive) {
        bool locked = false;
        bool lockFailed = false;
        if (FAwayOnLock && FLock) {
            try {
                locked = FLock->IsLocked();
            } catch (const std::exception&) {
                // An unknown lock state counts as present, and idle time is not looked at in this
                // round.
                lockFailed = true;
            }
        }
        if (!lockFailed) {
            bool away = locked;
            try {
                uint32_t idle = GetTickCount() - LastInputTick();
                // With 7 minutes the limit is 420000 ms. A locked desktop is away already,
                // whatever the idle time.
                if (FAwayOnIdle && !locked)
                    away = idle >= static_cast<uint32_t>(AwayMinutes) * 60000u;
                state = away ? kAway : kPresent;
                // Not available builds on away: a lock alone gives kAway until the idle time also
                // reaches this limit.
                if (NotAvailableOnIdle && away && idle >= static_cast<uint32_t>(NotAvailableMinutes) * 60000u)
                    state = kNotAvailable;
            } catch (const std::exception&) {
                // The result found so far stands.
                state = away ? kAway : kPresent;
            }
        }
    }
    FBusy = false;
    if (state != FState) {
        // Stored before OnChange, so a handler that asks for the state sees the new one.
        FState = state;
        OnChange(this);
        Reschedule();
    }
}

void TControlAutoAway::TimerTick(TObject*)
{
    Evaluate();
}
