// The common blink rhythm and the reminders' expiry check.

#include "controls/SyncBlinker.h"

#include <algorithm>
#include <cmath>

#include "SDK/gui/ImageRegistry.h"
#include "platform/core/datetime.h"

namespace {

TSyncBlinker* g_blinker = nullptr;

// Days between 1899-12-30 and 1970-01-01.
constexpr double kUnixEpochDays = 25569.0;

template <class T>
bool Contains(const std::vector<T*>& list, T* item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

template <class T>
void Erase(std::vector<T*>& list, T* item)
{
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

// Frees the blinker once nobody is registered; inside a tick the free waits
// until the tick has finished walking the lists.
void FreeWhenEmpty()
{
    if (!g_blinker || !g_blinker->Reminders().empty() || !g_blinker->Windows().empty())
        return;
    TSyncBlinker* b = g_blinker;
    g_blinker = nullptr;
    delete b;
}

}  // namespace

int64_t SyncBlinkNow()
{
    return int64_t(std::llround((double(Now()) - kUnixEpochDays) * 86400.0));
}

TSyncWndBlink::TSyncWndBlink(HWND window) : FWindow(window) {}

TSyncWndBlink::~TSyncWndBlink()
{
    FWindow = 0;
    OnBlink = nullptr;
    SetBlinking(false);
}

void TSyncWndBlink::SetBlinking(bool on)
{
    if (on == FActive)
        return;
    if (on && !FWindow && !OnBlink)
        return;
    FActive = on;
    if (on)
        SyncBlinkerRegister(this);
    else
        SyncBlinkerUnregister(this);
}

void TSyncWndBlink::BlinkStep(bool phase, int64_t now)
{
    FPhase = phase;
    if (OnBlink)
        OnBlink(this);
    else if (FWindow)
        PostMessage(FWindow, kWM_SYNCBLINK, WPARAM(uint32_t(uint64_t(now))), phase ? 1 : 0);
    else
        SetBlinking(false);
}

TSyncBlinker::TSyncBlinker()
{
    FBlinkTimer = std::make_unique<TTimer>();
    FBlinkTimer->SetEnabled(false);
    FBlinkTimer->SetInterval(kSyncBlinkIntervalMs);
    FBlinkTimer->SetOnTimer(TNotifyEvent(this, &TSyncBlinker::BlinkTimerFired));
    FExpiryTimer = std::make_unique<TTimer>();
    FExpiryTimer->SetEnabled(false);
    FExpiryTimer->SetInterval(10000);
    FExpiryTimer->SetOnTimer(TNotifyEvent(this, &TSyncBlinker::ExpiryTimerFired));
    AddRefRecourceImages();
    FAlarmImage = GetResImageIndex("BTN_ALARMS", 1);
}

TSyncBlinker::~TSyncBlinker()
{
    FBlinkTimer.reset();
    FExpiryTimer.reset();
    RemoveRefRecourceImages();
}

// A blink that starts after a pause starts with the alert half.
void TSyncBlinker::StartBlinking()
{
    if (!FBlinkTimer->Enabled())
        FPhase = true;
    FBlinkTimer->SetEnabled(true);
}

void TSyncBlinker::CheckReminders()
{
    if (FInTick)
        return;  // a reminder changed its time during a tick: the tick counts it
    FExpiryTimer->SetEnabled(false);
    int64_t nearest = kNoReminderTime;
    const int64_t now = SyncBlinkNow();
    int counter = 0;
    std::vector<TSyncReminder*> reminders = FReminders;
    FInTick = true;
    for (TSyncReminder* r : reminders)
        if (Contains(FReminders, r))
            r->ReminderCheckExpiry(now, nearest, counter);
    FInTick = false;
    if (FFreePending) {
        FFreePending = false;
        if (FReminders.empty() && FWindows.empty()) {
            FreeWhenEmpty();  // frees this object: nothing after it
            return;
        }
    }
    for (TSyncWndBlink* w : FWindows)
        if (w->Active())
            ++counter;
    if (counter > 0)
        StartBlinking();
    else
        FBlinkTimer->SetEnabled(false);
    if (now < nearest && nearest < kNoReminderTime) {
        // One second after the reminder's time, so the check finds it due.
        const int64_t ms = (nearest - now) * 1000 + 1000;
        FExpiryTimer->SetInterval(uint32_t(std::min<int64_t>(ms, kMaxExpiryWaitMs)));
        FExpiryTimer->SetEnabled(true);
    }
}

void TSyncBlinker::ExpiryTimerFired(TObject*) { CheckReminders(); }

// One tick: every participant gets the same phase. A participant may
// unregister itself (or others) during its step, so the lists are walked
// over copies, and a blinker emptied meanwhile is freed after the walk.
void TSyncBlinker::BlinkTimerFired(TObject*)
{
    FBlinkTimer->SetEnabled(false);
    int counter = 0;
    const int64_t now = SyncBlinkNow();
    FInTick = true;
    std::vector<TSyncReminder*> reminders = FReminders;
    for (TSyncReminder* r : reminders)
        if (Contains(FReminders, r) && r->ReminderBlinkStep(FPhase))
            ++counter;
    std::vector<TSyncWndBlink*> windows = FWindows;
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        TSyncWndBlink* w = *it;
        if (Contains(FWindows, w) && w->Active()) {
            ++counter;
            w->BlinkStep(FPhase, now);
        }
    }
    FInTick = false;
    FPhase = !FPhase;
    if (FFreePending) {
        FFreePending = false;
        if (FReminders.empty() && FWindows.empty()) {
            FreeWhenEmpty();  // frees this object: nothing after it
            return;
        }
    }
    FBlinkTimer->SetEnabled(counter > 0);
}

TSyncBlinker* SyncBlinker() { return g_blinker; }

void SyncBlinkerRegister(TSyncReminder* reminder)
{
    if (!reminder)
        return;
    if (!g_blinker)
        g_blinker = new TSyncBlinker;
    if (!Contains(g_blinker->FReminders, reminder))
        g_blinker->FReminders.push_back(reminder);
}

void SyncBlinkerRegister(TSyncWndBlink* blink)
{
    if (!blink)
        return;
    if (!g_blinker)
        g_blinker = new TSyncBlinker;
    if (!Contains(g_blinker->FWindows, blink))
        g_blinker->FWindows.push_back(blink);
    if (blink->Active())
        g_blinker->StartBlinking();
}

namespace {

template <class T>
void UnregisterFrom(std::vector<T*>& list, T* item, bool inTick, bool& freePending)
{
    Erase(list, item);
    if (inTick)
        freePending = true;
    else
        FreeWhenEmpty();
}

}  // namespace

void SyncBlinkerUnregister(TSyncReminder* reminder)
{
    if (g_blinker)
        UnregisterFrom(g_blinker->FReminders, reminder, g_blinker->FInTick, g_blinker->FFreePending);
}

void SyncBlinkerUnregister(TSyncWndBlink* blink)
{
    if (g_blinker)
        UnregisterFrom(g_blinker->FWindows, blink, g_blinker->FInTick, g_blinker->FFreePending);
}

void RecheckExpiry()
{
    if (g_blinker)
        g_blinker->CheckReminders();
}
