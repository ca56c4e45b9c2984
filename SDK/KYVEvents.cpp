/*
 * Carries numbered messages from whoever raises them to the OnBusMessage handlers of the
 * registered listeners. Sent messages enter Walk directly on the calling thread, while posted ones
 * pass through the dispatcher's hidden window and join the same walk in HandleWindowMessage.
 * AcquireHandler and ReleaseHandler count the users of the one dispatcher in g_handler; TBusy
 * postpones its deletion while a delivery or hourly tick is on the stack. The timers of
 * TKYVEventsEx bypass the listener list: a tick asks only its own owner, through SendEvent, and
 * the answer decides whether and when the timer runs again.
 */
#include "SDK/KYVEvents.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "SDK/UnitLog.h"
#include "platform/core/format.h"

namespace {

constexpr int64_t kMsPerHour = 3600000;
// The hourly tick comes this long after the full hour.
constexpr int64_t kHourTickDelaySecs = 5;
// The day flag compares the day of "now less six hours" with the last tick.
constexpr double kDayFlagShiftDays = 6.0 / 24.0;
// Reminder waits: exact within two hours, else two hours; 59 s when due.
constexpr int64_t kReminderExactSecs = 7201;
constexpr uint32_t kReminderLongMs = 7200000;
constexpr uint32_t kReminderDueMs = 59000;

TKYVHandler* g_handler = nullptr;          // GUI thread
// A copy of the dispatcher's window handle, so that PostBusMessage never has to read g_handler
// from another thread. Zero means there is nobody to post to.
std::atomic<HWND> g_handler_window{0};     // read by posting threads

struct TBusName {
    uint32_t msg;
    const char* name;
};

// RM_DATABASE_CHANGED has no name here: the log has always shown it by
// number (RM2006), and log readers look for that.
const TBusName kBusNames[] = {
    {RM_USER_CHANGING, "RM_USER_CHANGING"},
    {RM_USER_CHANGED, "RM_USER_CHANGED"},
    {RM_RIGHT_CHANGED, "RM_RIGHT_CHANGED"},
    {RM_TOTAL_CLOSE_STARTED, "RM_TOTAL_CLOSE_STARTED"},
    {RM_TOTAL_CLOSE, "RM_TOTAL_CLOSE"},
    {RM_HISTORY_SYNCH_DONE, "RM_HISTORY_SYNCH_DONE"},
    {RM_CATALOGSTORE_ENDCASH, "RM_CATALOGSTORE_ENDCASH"},
    {RM_USER_INFO_CHANGED, "RM_USER_INFO_CHANGED"},
    {RM_KYVSETTINGS_CHANGED, "RM_KYVSETTINGS_CHANGED"},
    {RM_IMAGE_CHANGED, "RM_IMAGE_CHANGED"},
    {RM_CATALOG_CHANGED, "RM_CATALOG_CHANGED"},
    {RM_USER_STATUS_CHANGED, "RM_USER_STATUS_CHANGED"},
    {RM_ONLINE_STATUS_CHANGED, "RM_ONLINE_STATUS_CHANGED"},
    {RM_KYVCENTER_ONLINE, "RM_KYVCENTER_ONLINE"},
    {RM_KYVCENTER_OFFLINE, "RM_KYVCENTER_OFFLINE"},
    {RM_KYVCENTER_STATE_CHANGED, "RM_KYVCENTER_STATE_CHANGED"},
    {RM_CONNECT_LOST, "RM_CONNECT_LOST"},
    {RM_CONNECT_FAILD, "RM_CONNECT_FAILD"},
    {RM_SESSION_STARTED, "RM_SESSION_STARTED"},
    {RM_ONLINEOBJ_LOADED, "RM_ONLINEOBJ_LOADED"},
    {RM_ONLINEOBJ_NOTLOADED, "RM_ONLINEOBJ_NOTLOADED"},
    {RM_ONLINEOBJ_CHANGED, "RM_ONLINEOBJ_CHANGED"},
    {RM_ONLINEOBJ_RCVED_NOTMOD, "RM_ONLINEOBJ_RCVED_NOTMOD"},
    {RM_ALLONLINEOBJRCVED, "RM_ALLONLINEOBJRCVED"},
    {RM_WEBSESSIONID_CHANGED, "RM_WEBSESSIONID_CHANGED"},
    {RM_USB_PHONE_CHANGED, "RM_USB_PHONE_CHANGED"},
    {RM_USER_WILL_BEE_OFFLINE, "RM_USER_WILL_BEE_OFFLINE"},
    {RM_TIMER_REMIND_UPDATE, "RM_TIMER_REMIND_UPDATE"},
    {RM_TERMINAL_PARAMS_CHANGED, "RM_TERMINAL_PARAMS_CHANGED"},
    {RM_OPTIONS_CHANGED, "RM_OPTIONS_CHANGED"},
    {RM_CALLHISTORY_UPDATE, "RM_CALLHISTORY_UPDATE"},
    {RM_GET_COUNT_ATTANTION_ON, "RM_GET_COUNT_ATTANTION_ON"},
    {RM_GO_ALL_ATTANTION_ON, "RM_GO_ALL_ATTANTION_ON"},
    {RM_RUN_COMMAND, "RM_RUN_COMMAND"},
    {RM_INFORMER_RUNNED, "RM_INFORMER_RUNNED"},
    {RM_INFORMER_UPDATE, "RM_INFORMER_UPDATE"},
    {RM_NEW_HOUR, "RM_NEW_HOUR"},
    {RM_UPDATE_HOTBTN_POPUP_MENU, "RM_UPDATE_HOTBTN_POPUP_MENU"},
};

}  // namespace

// ---- TKYVEvents ---------------------------------------------------------

TKYVEvents::TKYVEvents(TComponent* AOwner) : TComponent(AOwner)
{
    // Runs in the constructor body, where the object already counts as a TKYVEvents, so the
    // dynamic_cast in AcquireHandler succeeds and the listener is registered.
    FHandler = AcquireHandler(this);
}

TKYVEvents::~TKYVEvents()
{
    // A dispatcher freed earlier has set FHandler to nullptr, and then there is no registration or
    // user count left to give back.
    if (FHandler) ReleaseHandler(this);
}

void TKYVEvents::SetOnBusMessage(TBusMessageEvent Value)
{
    if (Value == FOnBusMessage) return;
    FOnBusMessage = Value;
    if (FOnBusMessage.Assigned()) SendEvent(RM_OPTIONS_CHANGED, 1, 0);
}

void TKYVEvents::DoBusMessage(TObject* Sender, TMessage& Message)
{
    if (FOnBusMessage.Assigned()) FOnBusMessage(Sender, Message);
}

LRESULT TKYVEvents::SendEvent(uint32_t Msg, WPARAM WParam, LPARAM LParam)
{
    TMessage message;
    message.Msg = Msg;
    message.WParam = WParam;
    message.LParam = LParam;
    DoBusMessage(this, message);
    return message.Result;
}

// ---- TKYVEventsEx -------------------------------------------------------

TKYVEventsEx::TKYVEventsEx(TComponent* AOwner) : TKYVEvents(AOwner) {}

// The flag is cleared before the timers go. A TimerFired still on the stack holds its own
// reference to the flag, sees false and returns without touching the destroyed timer or listener.
TKYVEventsEx::~TKYVEventsEx()
{
    *FAlive = false;
    FTimers.clear();
}

void TKYVEventsEx::StartTimer(intptr_t Id, uint32_t Milliseconds)
{
    // The timer is off while its interval changes, and enabling it comes last, so the new wait
    // starts with the new interval.
    TTimer* timer = FindTimer(Id, true);
    timer->SetEnabled(false);
    timer->SetInterval(Milliseconds);
    timer->SetEnabled(true);
}

void TKYVEventsEx::StartReminderTimer(uint32_t Seconds)
{
    // For example, 10 seconds give 10500 ms. The arithmetic is 32-bit unsigned, so Seconds must
    // not exceed 4294966 or the product wraps to a short wait.
    StartTimer(0, Seconds * 1000 + 500);
}

void TKYVEventsEx::StopTimer(intptr_t Id)
{
    if (TTimer* timer = FindTimer(Id, false)) timer->SetEnabled(false);
}

// Searches by Tag. The returned pointer stays valid while FTimers grows, because the vector moves
// only the owning pointers and not the timers themselves.
TTimer* TKYVEventsEx::FindTimer(intptr_t Id, bool Create)
{
    for (auto& timer : FTimers)
        if (timer->Tag == Id) return timer.get();
    if (!Create) return nullptr;
    auto timer = std::make_unique<TTimer>(nullptr);
    timer->SetEnabled(false);
    timer->Tag = Id;
    timer->SetOnTimer(TNotifyEvent(this, &TKYVEventsEx::TimerFired));
    FTimers.push_back(std::move(timer));
    return FTimers.back().get();
}

void TKYVEventsEx::TimerFired(TObject* Sender)
{
    auto* timer = dynamic_cast<TTimer*>(Sender);
    if (!timer) return;
    // The owner may free this listener (and its timers) from its handler.
    const std::shared_ptr<bool> alive = FAlive;
    try {
        const intptr_t id = timer->Tag;
        // Switched off before the owner is asked, which makes every firing one-shot. An answer of
        // 0 changes nothing further, so a StartTimer the owner calls from its handler stays in
        // effect.
        timer->SetEnabled(false);
        if (id != 0) {
            const LRESULT r = SendEvent(WM_TIMER, static_cast<WPARAM>(id), 0);
            if (!*alive) return;
            if (r == 1) {
                timer->SetEnabled(true);
            } else if (r > 1) {
                // An answer of 30000 means the next tick in 30 s; larger answers are capped at
                // what the 32-bit interval can hold.
                timer->SetInterval(static_cast<uint32_t>(std::min<LRESULT>(r, 0xFFFFFFFF)));
                timer->SetEnabled(true);
            }
            return;
        }
        const int64_t now = DateTimeToUnix(Now());
        const uint32_t due = static_cast<uint32_t>(SendEvent(RM_TIMER_REMIND_UPDATE, static_cast<WPARAM>(now), 0));
        if (!*alive) return;
        // A due time equal to now or earlier leaves the timer off. With now 1000 and due 1090 the
        // wait is 91000 ms. A due time 10000 s ahead gives the two-hour wait, after which the
        // owner is asked again.
        if (now < static_cast<int64_t>(due)) {
            timer->SetInterval(GetReminderInterval(now, due));
            timer->SetEnabled(true);
        }
    } catch (...) {
        // A failing owner leaves the timer as it is.
    }
}

// ---- TKYVHandler --------------------------------------------------------

// Keeps the dispatcher alive while it delivers or ticks: a release to 0
// meanwhile frees it once the outermost of these ends.
class TKYVHandler::TBusy {
public:
    explicit TBusy(TKYVHandler* h) : h_(h) { ++h_->FBusy; }
    ~TBusy()
    {
        // May delete the dispatcher, so a TBusy has to be the first local of a member function: it
        // is then destroyed last, after all use of the members.
        if (--h_->FBusy == 0 && h_->FFreePending) delete h_;
    }
    // A copy would lower FBusy twice for one increment.
    TBusy(const TBusy&) = delete;
    TBusy& operator=(const TBusy&) = delete;

private:
    TKYVHandler* h_;
};

TKYVHandler::TKYVHandler()
{
    FWindow = AllocateHWnd([this](TMessage& m) { HandleWindowMessage(m); });
    g_handler_window.store(FWindow);
    FHourTimer = std::make_unique<TTimer>(nullptr);
    FHourTimer->SetEnabled(false);
    FHourTimer->SetOnTimer(TNotifyEvent(this, &TKYVHandler::HourTimerFired));
    // Both steps precede the first tick: FLastTick needs a value for the day comparison, and the
    // still disabled timer makes that call only arm the timer without broadcasting.
    FLastTick = Now();
    HourTimerFired(FHourTimer.get());
}

TKYVHandler::~TKYVHandler()
{
    // The timer goes first so that no tick meets a half-destroyed dispatcher. Listeners are not
    // owned; clearing their FHandler keeps their destructors from releasing a dispatcher that is
    // gone.
    FHourTimer.reset();
    for (TKYVEvents* listener : FListeners) listener->FHandler = nullptr;
    FListeners.clear();
    // Compared before clearing: when deletion was postponed, a new dispatcher may already have
    // published its own window, which must stay. The same holds for g_handler below.
    if (g_handler_window.load() == FWindow) g_handler_window.store(0);
    DeallocateHWnd(FWindow);
    if (g_handler == this) g_handler = nullptr;
}

void TKYVHandler::AddListener(TKYVEvents* Listener)
{
    FListeners.push_back(Listener);
}

void TKYVHandler::RemoveListener(TKYVEvents* Listener)
{
    // Goes backwards so that an erase shifts only positions already checked.
    for (size_t i = FListeners.size(); i-- > 0;)
        if (FListeners[i] == Listener) FListeners.erase(FListeners.begin() + static_cast<std::ptrdiff_t>(i));
}

TKYVEvents* TKYVHandler::GetListener(int Index) const
{
    if (Index < 0 || Index >= ListenerCount()) return nullptr;
    return FListeners[static_cast<size_t>(Index)];
}

LRESULT TKYVHandler::Broadcast(uint32_t Msg, WPARAM WParam, LPARAM LParam)
{
    TMessage message;
    message.Msg = Msg;
    message.WParam = WParam;
    message.LParam = LParam;
    DeliverToAll(this, message);
    // Read from the local message, so it is valid even if the end of the walk freed the
    // dispatcher.
    return message.Result;
}

template <class Stop>
void TKYVHandler::Walk(TObject* Sender, TMessage& Message, Stop stop)
{
    TBusy busy(this);
    // The count is taken once and the list is read by index, because handlers may add or remove
    // listeners during the walk and so invalidate iterators.
    const size_t n = FListeners.size();
    // An answer is a change from this value, not simply a non-zero result.
    const LRESULT before = Message.Result;
    for (size_t i = 0; i < n; ++i) {
        // A listener that left the list shortens it; the position past its
        // end is skipped.
        if (i >= FListeners.size()) continue;
        TKYVEvents* listener = FListeners[i];
        try {
            listener->DoBusMessage(Sender, Message);
        } catch (...) {
            // Also skips the stop test, so a listener that throws never ends the walk, even if it
            // had already changed the result.
            continue;  // one listener's failure reaches nobody
        }
        if (stop(before, Message)) break;
    }
}

void TKYVHandler::DeliverToAll(TObject* Sender, TMessage& Message)
{
    Walk(Sender, Message, [](LRESULT, const TMessage&) { return false; });
}

void TKYVHandler::DeliverUntilAnswered(TObject* Sender, TMessage& Message)
{
    // With a result of 0 on entry, a second listener setting 5 ends the walk and the third is not
    // called.
    Walk(Sender, Message, [](LRESULT before, const TMessage& m) { return m.Result != before; });
}

void TKYVHandler::HandleWindowMessage(TMessage& Message)
{
    if (Message.Msg >= RM_FIRST && Message.Msg <= RM_LAST) {
        try {
            DeliverToAll(nullptr, Message);
        } catch (...) {
        }
        // No member is touched after the delivery, since the end of the walk may have freed the
        // dispatcher.
        return;
    }
    Message.Result = DefWindowProc(FWindow, Message.Msg, Message.WParam, Message.LParam);
}

void TKYVHandler::HourTimerFired(TObject* Sender)
{
    if (Sender != FHourTimer.get()) return;
    TBusy busy(this);
    const TDateTime now = Now();
    int hour = 0;
    const TDateTime next = GetNextFullHour(hour);
    // At 14:20:00 the next full hour is 2400 s away, so the timer waits 2405 s. The interval is
    // computed afresh on each tick, so delays do not add up.
    const int64_t wait_secs = DateTimeToUnix(next) - DateTimeToUnix(now) + kHourTickDelaySecs;
    FHourTimer->SetInterval(static_cast<uint32_t>(std::max<int64_t>(wait_secs, 1) * 1000));
    const int day_flag = std::trunc(now - kDayFlagShiftDays) != std::trunc(FLastTick) ? 1 : 0;
    if (FHourTimer->Enabled()) Broadcast(RM_NEW_HOUR, static_cast<WPARAM>(hour), day_flag);
    FHourTimer->SetEnabled(true);
    // Set after the broadcast, so a listener that reads LastTick during RM_NEW_HOUR still gets the
    // previous tick.
    FLastTick = now;
}

// ---- Free functions -----------------------------------------------------

TKYVHandler* AcquireHandler(TObject* Listener)
{
    if (!g_handler) g_handler = new TKYVHandler;
    // Counts every caller, while only a TKYVEvents joins the list. A nullptr caller thus keeps the
    // dispatcher alive without receiving events.
    ++g_handler->FUserCount;
    if (auto* listener = dynamic_cast<TKYVEvents*>(Listener)) g_handler->AddListener(listener);
    return g_handler;
}

void ReleaseHandler(TObject* Listener)
{
    TKYVHandler* handler = g_handler;
    if (!handler) return;
    try {
        --handler->FUserCount;
        if (auto* listener = dynamic_cast<TKYVEvents*>(Listener)) handler->RemoveListener(listener);
        if (handler->FUserCount > 0) return;
        // The globals are cleared before the deletion, so from here on raises find no dispatcher
        // and a new AcquireHandler makes a fresh one, even while the old one is finishing a walk.
        g_handler = nullptr;
        g_handler_window.store(0);
        // A walk or tick is still using the object further up the stack; the outermost TBusy
        // deletes it on its way out.
        if (handler->FBusy > 0)
            handler->FFreePending = true;
        else
            delete handler;
    } catch (...) {
    }
}

TKYVHandler* KYVHandler()
{
    return g_handler;
}

namespace {

// Delivers a message on the calling thread through `deliver` of the
// handler, if there is one; a handler's exception ends the delivery
// quietly, with the result set so far.
LRESULT SendThrough(void (TKYVHandler::*deliver)(TObject*, TMessage&), uint32_t Msg, WPARAM WParam,
                    LPARAM LParam)
{
    // Logged before delivery, so events raised by the handlers appear after the one that caused
    // them, and a message is logged even without a dispatcher.
    LogBusMessage(false, Msg, WParam, LParam);
    TMessage message;
    message.Msg = Msg;
    message.WParam = WParam;
    message.LParam = LParam;
    try {
        if (g_handler) (g_handler->*deliver)(nullptr, message);
    } catch (...) {
    }
    return message.Result;
}

}  // namespace

LRESULT SendBusMessage(uint32_t Msg, WPARAM WParam, LPARAM LParam)
{
    return SendThrough(&TKYVHandler::DeliverToAll, Msg, WParam, LParam);
}

LRESULT SendBusMessageUntilAnswered(uint32_t Msg, WPARAM WParam, LPARAM LParam)
{
    return SendThrough(&TKYVHandler::DeliverUntilAnswered, Msg, WParam, LParam);
}

bool PostBusMessage(uint32_t Msg, WPARAM WParam, LPARAM LParam)
{
    LogBusMessage(true, Msg, WParam, LParam);
    // Loaded once, so the test and the post use the same handle even if the dispatcher changes in
    // between.
    const HWND wnd = g_handler_window.load();
    if (wnd == 0) return false;
    return PostMessage(wnd, Msg, WParam, LParam);
}

std::string GetBusMessageName(uint32_t Msg)
{
    for (const TBusName& n : kBusNames)
        if (n.msg == Msg) return n.name;
    // An unlisted 3100 gives "RM2076"; the signed type lets numbers below 1024 come out negative,
    // as 1000 gives "RM-24".
    return Format("RM%d", static_cast<int64_t>(Msg) - 1024);
}

void LogBusMessage(bool Posted, uint32_t Msg, WPARAM WParam, LPARAM LParam)
{
    // The cast through intptr_t makes a WParam that was passed as -1 print as -1 instead of a huge
    // unsigned number.
    WriteLog(Format(Posted ? "POST %s w=%d l=%d" : "SEND %s w=%d l=%d", GetBusMessageName(Msg),
                    static_cast<int64_t>(static_cast<intptr_t>(WParam)), static_cast<int64_t>(LParam)),
             3);
}

TDateTime GetNextFullHour(int& Hour)
{
    const TDateTime now = Now();
    int min = 0, sec = 0, msec = 0;
    DecodeTime(now, Hour, min, sec, msec);
    const int64_t ms = DateTimeToMSecs(now);
    // The double remainder rounds down for negative times too: ms = -1 gives an hour start of
    // -3600000. At exactly 15:00:00.000 nothing is subtracted, and the answer is 16:00.
    const int64_t hour_start = ms - ((ms % kMsPerHour) + kMsPerHour) % kMsPerHour;
    return MSecsToDateTime(hour_start + kMsPerHour);
}

uint32_t GetReminderInterval(int64_t NowSecs, int64_t DueSecs)
{
    if (DueSecs <= NowSecs) return kReminderDueMs;
    const int64_t ahead = DueSecs - NowSecs;
    // The extra second carries the tick past the due second: 60 s ahead gives 61000 ms. The
    // longest exact wait is 7201000 ms for 7200 s ahead.
    if (ahead < kReminderExactSecs) return static_cast<uint32_t>((ahead + 1) * 1000);
    return kReminderLongMs;
}
