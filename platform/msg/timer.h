#pragma once
// TTimer: a component that fires OnTimer every Interval milliseconds on the
// GUI thread, from the event loop.
//
// The timer runs while Enabled is set, Interval is not 0 and OnTimer is
// assigned; changing any of them restarts the period. Create, change and
// free it on the GUI thread. A handler may free its own timer. An exception
// of the handler goes to the message exception handler (platform/msg/msg.h).

#include <cstdint>

#include "platform/core/object.h"

class TTimerTicker;

class TTimer : public TComponent {
public:
    // Enabled, 1000 ms, no handler (so not running yet).
    explicit TTimer(TComponent* AOwner = nullptr);
    ~TTimer() override;

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value);
    uint32_t Interval() const { return FInterval; }
    void SetInterval(uint32_t Value);
    const TNotifyEvent& OnTimer() const { return FOnTimer; }
    void SetOnTimer(TNotifyEvent Value);

    // Free for the owner's use (the bus timers keep their id here).
    intptr_t Tag = 0;

    // Whether a Qt timer runs now (enabled, interval, handler).
    bool Running() const;

protected:
    // Fires OnTimer with the timer as sender.
    virtual void Timer();

private:
    friend class TTimerTicker;
    void UpdateTimer();

    bool FEnabled = true;
    uint32_t FInterval = 1000;
    TNotifyEvent FOnTimer;
    TTimerTicker* FTicker = nullptr;  // made on first start, GUI thread
};
