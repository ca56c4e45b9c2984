#pragma once
// The one blink rhythm of the client. Everything that blinks (the tray
// icon's alert picture, expired reminders, flashing tabs and captions)
// registers with the process-wide TSyncBlinker and gets the same phase on
// each 600 ms tick. The blinker also checks reminders for expiry and sleeps
// until the nearest one is due instead of polling.
//
// Participants are reminders (TSyncReminder) and TSyncWndBlink objects,
// which call a handler or post kWM_SYNCBLINK to a window on each tick.
//
// GUI thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/msg/msg.h"
#include "platform/msg/timer.h"

// Posted to a blinking window on each tick: WParam = the low 32 bits of
// SyncBlinkNow(), LParam = the phase (1 the alert half, 0 the other).
inline constexpr uint32_t kWM_SYNCBLINK = 1342;

inline constexpr uint32_t kSyncBlinkIntervalMs = 600;
// "No reminder in the future."
inline constexpr int64_t kNoReminderTime = 4294967295LL;
// Longest expiry wait armed at once; a later reminder is re-checked then.
inline constexpr uint32_t kMaxExpiryWaitMs = 24u * 3600u * 1000u;

// Local wall-clock time in seconds since 1970-01-01 00:00 local (the local
// time read as if it were UTC), rounded to whole seconds. Reminder times use
// the same scale. Follows the test clock.
int64_t SyncBlinkNow();

// What the blinker asks of a reminder.
class TSyncReminder {
public:
    virtual ~TSyncReminder() = default;
    // Adds 1 to counter when the reminder needs blinking; lowers nearest to
    // its time when that lies after now.
    virtual void ReminderCheckExpiry(int64_t now, int64_t& nearest, int& counter) = 0;
    // One blink step; true while it still needs blinking.
    virtual bool ReminderBlinkStep(bool phase) = 0;
};

// A window (or a handler) that blinks in the common rhythm.
class TSyncWndBlink : public TObject {
public:
    explicit TSyncWndBlink(HWND window = 0);
    ~TSyncWndBlink() override;

    // Ignored when switched on without a window and without OnBlink.
    void SetBlinking(bool on);
    bool Active() const { return FActive; }
    bool Phase() const { return FPhase; }
    HWND Window() const { return FWindow; }
    // One tick: OnBlink when assigned, else kWM_SYNCBLINK to the window,
    // else the participant stops blinking.
    void BlinkStep(bool phase, int64_t now);

    TNotifyEvent OnBlink;

private:
    HWND FWindow = 0;
    bool FActive = false;
    bool FPhase = false;
};

class TSyncBlinker {
public:
    TSyncBlinker();
    ~TSyncBlinker();

    // The expiry check: counts what needs blinking, starts or stops the
    // blink timer and arms the expiry timer for the nearest future reminder.
    void CheckReminders();
    // The blink timer's tick.
    void BlinkTimerFired(TObject* Sender);
    void ExpiryTimerFired(TObject* Sender);

    bool Phase() const { return FPhase; }
    int AlarmImage() const { return FAlarmImage; }
    TTimer* BlinkTimer() const { return FBlinkTimer.get(); }
    TTimer* ExpiryTimer() const { return FExpiryTimer.get(); }
    const std::vector<TSyncReminder*>& Reminders() const { return FReminders; }
    const std::vector<TSyncWndBlink*>& Windows() const { return FWindows; }

private:
    friend void SyncBlinkerRegister(TSyncReminder*);
    friend void SyncBlinkerRegister(TSyncWndBlink*);
    friend void SyncBlinkerUnregister(TSyncReminder*);
    friend void SyncBlinkerUnregister(TSyncWndBlink*);
    void StartBlinking();

    std::vector<TSyncReminder*> FReminders;  // not owned, registration order
    std::vector<TSyncWndBlink*> FWindows;    // not owned, registration order
    std::unique_ptr<TTimer> FBlinkTimer;
    std::unique_ptr<TTimer> FExpiryTimer;
    bool FPhase = true;   // handed out on the next tick; true = alert half
    int FAlarmImage = -1;
    bool FInTick = false;       // a tick is walking the lists
    bool FFreePending = false;  // the lists emptied during the tick
};

// The process-wide blinker, nullptr while nobody is registered.
TSyncBlinker* SyncBlinker();
// Creates the blinker when needed and adds the participant once; an active
// window participant starts the blink timer.
void SyncBlinkerRegister(TSyncReminder* reminder);
void SyncBlinkerRegister(TSyncWndBlink* blink);
// Takes the participant out; the last one leaving frees the blinker.
void SyncBlinkerUnregister(TSyncReminder* reminder);
void SyncBlinkerUnregister(TSyncWndBlink* blink);
// The expiry check now, when a blinker exists (a reminder's time changed).
void RecheckExpiry();
