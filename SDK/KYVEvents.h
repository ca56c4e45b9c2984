#pragma once
// The application event bus: the client's subsystems tell each other about
// application-wide events (user changes, session and presence, catalogue
// and option changes, the close sequence) as numbered messages between
// 3023 and 7024.
//
// An event is raised three ways: sent to every listener (SendBusMessage),
// sent until one listener answers (SendBusMessageUntilAnswered), or posted
// and delivered later by the GUI thread's event loop (PostBusMessage).
// Listeners are TKYVEvents components owned by forms and services; each
// hands every event to its owner's OnBusMessage. One process-wide
// dispatcher, TKYVHandler, keeps the listeners in registration order, owns
// a hidden window for posted events and raises RM_NEW_HOUR every hour.
//
// Threads: sending, the dispatcher, its listeners and their timers belong
// to the GUI thread and are not locked. PostBusMessage may be called from
// any thread. Every raise is written to the log at level 3.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/datetime.h"
#include "platform/core/object.h"
#include "platform/msg/msg.h"
#include "platform/msg/timer.h"

// ---- Bus message numbers ----------------------------------------------

constexpr uint32_t RM_FIRST = WM_USER + 1999;  // 3023
constexpr uint32_t RM_LAST = WM_USER + 6000;   // 7024

constexpr uint32_t RM_USER_CHANGING = 3024;
constexpr uint32_t RM_USER_CHANGED = 3025;
constexpr uint32_t RM_RIGHT_CHANGED = 3029;
constexpr uint32_t RM_DATABASE_CHANGED = 3030;
constexpr uint32_t RM_TOTAL_CLOSE_STARTED = 3033;
constexpr uint32_t RM_TOTAL_CLOSE = 3034;
constexpr uint32_t RM_HISTORY_SYNCH_DONE = 3036;
constexpr uint32_t RM_CATALOGSTORE_ENDCASH = 3042;
constexpr uint32_t RM_USER_INFO_CHANGED = 3044;
constexpr uint32_t RM_KYVSETTINGS_CHANGED = 3046;
constexpr uint32_t RM_IMAGE_CHANGED = 3049;
constexpr uint32_t RM_CATALOG_CHANGED = 3050;
constexpr uint32_t RM_USER_STATUS_CHANGED = 3064;
constexpr uint32_t RM_ONLINE_STATUS_CHANGED = 3065;
constexpr uint32_t RM_KYVCENTER_ONLINE = 3066;
constexpr uint32_t RM_KYVCENTER_OFFLINE = 3067;
constexpr uint32_t RM_KYVCENTER_STATE_CHANGED = 3068;
constexpr uint32_t RM_CONNECT_LOST = 3069;
constexpr uint32_t RM_CONNECT_FAILD = 3070;
constexpr uint32_t RM_SESSION_STARTED = 3071;
constexpr uint32_t RM_ONLINEOBJ_LOADED = 3072;
constexpr uint32_t RM_ONLINEOBJ_NOTLOADED = 3073;
constexpr uint32_t RM_ONLINEOBJ_CHANGED = 3074;
constexpr uint32_t RM_ONLINEOBJ_RCVED_NOTMOD = 3075;
constexpr uint32_t RM_ALLONLINEOBJRCVED = 3076;
constexpr uint32_t RM_WEBSESSIONID_CHANGED = 3084;
constexpr uint32_t RM_USB_PHONE_CHANGED = 3104;
constexpr uint32_t RM_USER_WILL_BEE_OFFLINE = 3124;
constexpr uint32_t RM_TIMER_REMIND_UPDATE = 3164;
constexpr uint32_t RM_TERMINAL_PARAMS_CHANGED = 4124;
constexpr uint32_t RM_OPTIONS_CHANGED = 4125;
constexpr uint32_t RM_CALLHISTORY_UPDATE = 4224;
constexpr uint32_t RM_GET_COUNT_ATTANTION_ON = 6024;
constexpr uint32_t RM_GO_ALL_ATTANTION_ON = 6025;
constexpr uint32_t RM_RUN_COMMAND = 6026;
constexpr uint32_t RM_INFORMER_RUNNED = 6029;
constexpr uint32_t RM_INFORMER_UPDATE = 6030;
constexpr uint32_t RM_NEW_HOUR = 6031;
constexpr uint32_t RM_UPDATE_HOTBTN_POPUP_MENU = 6034;

class TKYVHandler;

// The owner's handler: (sender, message). The sender is nullptr for sent
// and posted events, the dispatcher for RM_NEW_HOUR and the listener itself
// for its own SendEvent (first RM_OPTIONS_CHANGED, timer events).
using TBusMessageEvent = TEvent<TObject*, TMessage&>;

// A listener. Registers with the dispatcher (creating it when needed) in
// its constructor and leaves it in its destructor. GUI thread.
class TKYVEvents : public TComponent {
public:
    explicit TKYVEvents(TComponent* AOwner = nullptr);
    ~TKYVEvents() override;

    // The dispatcher this listener registered with; nullptr once the
    // dispatcher was freed.
    TKYVHandler* Handler() const { return FHandler; }

    const TBusMessageEvent& OnBusMessage() const { return FOnBusMessage; }
    // Assigning the handler it has already changes nothing. A new non-empty
    // handler at once gets SendEvent(RM_OPTIONS_CHANGED, 1, 0), so a new
    // owner reads its options immediately.
    void SetOnBusMessage(TBusMessageEvent Value);

    // Calls OnBusMessage when assigned.
    virtual void DoBusMessage(TObject* Sender, TMessage& Message);

    // Delivers one event to this listener alone, with itself as sender, and
    // answers its result. No other listener is reached.
    LRESULT SendEvent(uint32_t Msg, WPARAM WParam, LPARAM LParam);

private:
    friend class TKYVHandler;
    TKYVHandler* FHandler = nullptr;
    TBusMessageEvent FOnBusMessage;
};

// A listener that also owns numbered one-shot timers whose next firing its
// owner decides. When timer id (not 0) fires, the owner gets WM_TIMER
// (wparam id) through SendEvent and answers 0 to stop it, 1 to run it again
// with the same interval, or more than 1 as the next interval in ms. Timer
// 0 is the reminder timer: the owner gets RM_TIMER_REMIND_UPDATE (wparam:
// the local time as Unix seconds) and answers the next due time (same
// scale); the timer then waits GetReminderInterval(now, due) or stays off.
class TKYVEventsEx : public TKYVEvents {
public:
    explicit TKYVEventsEx(TComponent* AOwner = nullptr);
    ~TKYVEventsEx() override;

    // Finds or makes the timer, stops it, sets the interval and starts it.
    void StartTimer(intptr_t Id, uint32_t Milliseconds);
    // StartTimer(0, Seconds * 1000 + 500).
    void StartReminderTimer(uint32_t Seconds);
    // Stops that timer when it exists.
    void StopTimer(intptr_t Id);
    void StopReminderTimer() { StopTimer(0); }
    // The timer with this id (its Tag); with Create a missing one is made
    // (disabled). nullptr when missing and not created. Owned by this
    // listener.
    TTimer* FindTimer(intptr_t Id, bool Create);

    // The tick of one of the timers (the OnTimer of each). Exceptions are
    // swallowed.
    void TimerFired(TObject* Sender);

private:
    std::vector<std::unique_ptr<TTimer>> FTimers;  // made on first use
    // Cleared when this listener is freed, so a tick whose owner freed the
    // listener from its handler stops touching it.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

// The process-wide dispatcher. Made by the first AcquireHandler, freed when
// the last user released it. One still alive when the program ends is left
// to the process's end (its window and timers need the message layer,
// whose statics may already be gone then).
class TKYVHandler : public TComponent {
public:
    TKYVHandler();
    ~TKYVHandler() override;

    void AddListener(TKYVEvents* Listener);
    // Removes every entry of the listener.
    void RemoveListener(TKYVEvents* Listener);
    int ListenerCount() const { return static_cast<int>(FListeners.size()); }
    // nullptr for an index out of range.
    TKYVEvents* GetListener(int Index) const;

    // DeliverToAll with the dispatcher as sender; answers the result.
    LRESULT Broadcast(uint32_t Msg, WPARAM WParam, LPARAM LParam);
    // Every listener registered now, in registration order; one listener's
    // exception does not stop the walk. A listener leaving the list during
    // the walk makes the walk skip the position that fell out; one added
    // during the walk is not reached.
    void DeliverToAll(TObject* Sender, TMessage& Message);
    // The same walk, stopping right after the first listener that changed
    // the result.
    void DeliverUntilAnswered(TObject* Sender, TMessage& Message);

    // The hidden window's procedure: bus numbers go to every listener (no
    // sender), anything else to DefWindowProc.
    void HandleWindowMessage(TMessage& Message);
    HWND Window() const { return FWindow; }

    // The hourly tick: re-arms the timer for about 5 s after the next full
    // hour and, except on the first call, broadcasts RM_NEW_HOUR (hour, day
    // flag). Calls for another timer are ignored.
    void HourTimerFired(TObject* Sender);
    TTimer* HourTimer() const { return FHourTimer.get(); }
    TDateTime LastTick() const { return FLastTick; }
    int UserCount() const { return FUserCount; }

private:
    friend TKYVHandler* AcquireHandler(TObject* Listener);
    friend void ReleaseHandler(TObject* Listener);

    class TBusy;
    template <class Stop>
    void Walk(TObject* Sender, TMessage& Message, Stop stop);

    std::unique_ptr<TTimer> FHourTimer;
    TDateTime FLastTick = 0;
    std::vector<TKYVEvents*> FListeners;  // registration order, may repeat
    int FUserCount = 0;
    HWND FWindow = 0;
    int FBusy = 0;              // walks and hourly ticks running now
    bool FFreePending = false;  // released to 0 while busy: freed after
};

// The dispatcher; made when there is none. User count + 1; a TKYVEvents
// argument is appended to the listeners. The hub calls it once with nullptr
// at start-up so the dispatcher lives for the whole run. GUI thread.
TKYVHandler* AcquireHandler(TObject* Listener);
// User count - 1 and every entry of the listener removed; at 0 or less the
// dispatcher is freed (after the walk, when one is running). Nothing
// without a dispatcher. Exceptions are swallowed. GUI thread.
void ReleaseHandler(TObject* Listener);
// The dispatcher, nullptr when there is none.
TKYVHandler* KYVHandler();

// Sent to every listener (no sender); answers the result, 0 without a
// dispatcher. Exceptions are swallowed. GUI thread.
LRESULT SendBusMessage(uint32_t Msg, WPARAM WParam, LPARAM LParam);
// Sent until the first listener changes the result. GUI thread.
LRESULT SendBusMessageUntilAnswered(uint32_t Msg, WPARAM WParam, LPARAM LParam);
// Queued for the GUI thread's loop; any thread. False without a dispatcher
// or when posting failed.
bool PostBusMessage(uint32_t Msg, WPARAM WParam, LPARAM LParam);
// The constant's name ("RM_NEW_HOUR"); any other number gives "RM" and the
// number less 1024.
std::string GetBusMessageName(uint32_t Msg);
// "POST <name> w=<wparam> l=<lparam>" (or "SEND ...") to the log at level 3.
void LogBusMessage(bool Posted, uint32_t Msg, WPARAM WParam, LPARAM LParam);
// Hour := the current hour; answers the start of the next full hour.
TDateTime GetNextFullHour(int& Hour);
// Milliseconds until a reminder due at Due (both Unix seconds on the same
// clock): (Due - Now + 1) * 1000 when due within 7200 s, 7200000 when
// later, 59000 when not in the future.
uint32_t GetReminderInterval(int64_t NowSecs, int64_t DueSecs);
