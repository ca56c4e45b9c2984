/*
 * Keeps the user's wanted status text in force on the server across lost connections. Setting a
 * text queues a status message, and its completion settles the bits in FState: online, offline
 * with a retry planned, or another round because the text changed meanwhile. Failures and lost
 * connections start a timer, and a failed send may also start polling for the internet; both end
 * in the same tick, which sends the status again. Registered receivers get incoming messages
 * before the base class, are started a while after going online and are reset on going offline.
 * State changes belong to the GUI thread; callbacks on other threads are handed over first.
 */
#include "session/OnlineClient.h"

#include <algorithm>
#include <mutex>

#include "SDK/KYVEvents.h"
#include "session/ServerMessages.h"

namespace {

std::mutex gInternetLock;
std::function<int()> gInternetProvider;

// Neither variable is locked, so acquiring, releasing and querying the shared client must happen
// on one thread.
TOnlineClient* gOnlineClient = nullptr;
int gOnlineClientUsers = 0;

// Server refusals after which no reconnection is tried: wrong password, a
// client with this id already works, online in another connection, no
// right to go online, the application must be updated.
bool EndsReconnection(TErrorKind Kind, int Code)
{
    // The numbers count only for errors of the server: code 11 of another kind leaves reconnection
    // on.
    return Kind == esServer && (Code == 11 || Code == 17 || Code == 44 || Code == 45 || Code == 50);
}

}  // namespace

void SetInternetStateProvider(std::function<int()> Provider)
{
    std::lock_guard<std::mutex> lock(gInternetLock);
    gInternetProvider = std::move(Provider);
}

// ---------------------------------------------------------------------------
// TInternetCheck

TInternetCheck::TInternetCheck(TComponent* AOwner) : TComponent(AOwner), FTimer(new TTimer(this))
{
    FTimer->SetEnabled(false);
    FTimer->SetInterval(kInternetPollMs);
    FTimer->SetOnTimer(TNotifyEvent(this, &TInternetCheck::Tick));
}

int TInternetCheck::IsConnected() const
{
    // Copied under the lock but called outside it, so a slow provider blocks nobody and one that
    // sets a new provider does not deadlock. Without a provider the state is -1, unknown.
    std::function<int()> provider;
    {
        std::lock_guard<std::mutex> lock(gInternetLock);
        provider = gInternetProvider;
    }
    return provider ? provider() : -1;
}

void TInternetCheck::SetPolling(bool On)
{
    if (On == FTimer->Enabled())
        return;
    // Polling waits for a change from 0 to 1, so it starts only when the internet is known to be
    // down. With 1 or -1 the reconnect timer alone has to do.
    if (On && IsConnected() != 0)
        return;
    FTimer->SetEnabled(On);
}

void TInternetCheck::Tick(TObject* /*Sender*/)
{
    if (IsConnected() == 1) {
        // Stopped before the event, so that a handler which starts polling again is not undone
        // afterwards.
        SetPolling(false);
        OnConnected(this);
    }
}

// ---------------------------------------------------------------------------
// TOnlineClient

TOnlineClient::TOnlineClient(TComponent* AOwner)
    : TIPMCClient(AOwner),
      FReconnectTimer(new TTimer(this)),
      FInternetCheck(new TInternetCheck(this)),
      FExchangeTimer(new TTimer(this))
{
    FReconnectTimer->SetEnabled(false);
    FReconnectTimer->SetOnTimer(TNotifyEvent(this, &TOnlineClient::ReconnectTick));
    // Shares the handler with the reconnect timer: whichever fires first makes the attempt.
    FInternetCheck->OnConnected = TNotifyEvent(this, &TOnlineClient::ReconnectTick);
    FExchangeTimer->SetEnabled(false);
    FExchangeTimer->SetInterval(kExchangeDelayMs);
    FExchangeTimer->SetOnTimer(TNotifyEvent(this, &TOnlineClient::ExchangeTick));
}

TOnlineClient::~TOnlineClient()
{
    // Set before Shutdown, because connections ending in there call back into this object; the
    // flag keeps them from planning a reconnection or resetting receivers.
    FDestroying = true;
    Shutdown();
    for (auto* r : FReceivers) RemoveFreeNotification(r);
    FReceivers.clear();
}

std::string TOnlineClient::GetStatusText() const
{
    // The text is reported only once online; while going online or waiting to reconnect the answer
    // is empty.
    return (FState & kOnlineOnline) ? FWantedStatus : std::string();
}

void TOnlineClient::SetStatusText(const std::string& Text)
{
    // The same text is ignored only while it is in force or on its way. Offline, setting it again
    // is a new attempt.
    if (Text == FWantedStatus && (FState & (kOnlineOnline | kOnlineGoingOnline)))
        return;
    FWantedStatus = Text;
    // Forgets the last reported error, so that a new attempt failing for the same reason is
    // announced again by ScheduleReconnect.
    FLastErrorKind = esNone;
    FLastErrorCode = 0;
    if (Text.empty()) {
        DisconnectAll();
        return;
    }
    // A message is already under way; StatusSent will notice that the wanted text differs from the
    // sent one and send the newer.
    if (FState & kOnlineGoingOnline)
        return;
    uint32_t flag = IsOnline() ? kOnlineChanging : kOnlineGoingOnline;
    // The bit must be set before SendStatus, which reads it to decide whether to raise
    // OnConnecting.
    FState |= flag;
    if (!SendStatus())
        FState &= ~(kOnlineChanging | kOnlineGoingOnline);
}

void TOnlineClient::ChangeStatusText(const std::string& Text)
{
    // Offline, the text is only remembered for the next time the status is sent; this call never
    // starts going online.
    if (IsOnline())
        SetStatusText(Text);
    else
        FWantedStatus = Text;
}

bool TOnlineClient::SendStatus()
{
    if (FWantedStatus.empty() || UserId() == kNoUserId)
        return false;
    PostBusMessage(RM_KYVCENTER_STATE_CHANGED, UserId(), 0);
    // Keeps the wanted text as it was before the handler below ran, because StatusSent compares it
    // with FWantedStatus to find out whether the user changed it meanwhile.
    FSentStatus = FWantedStatus;
    FStatusLost = false;
    if (FState & (kOnlineGoingOnline | kOnlineReconnecting))
        OnConnecting(this);
    std::string text = FWantedStatus;
    OnBeforeStatusSend(this, text);
    // Only this message's outcome decides the state from now on: one sent
    // before it (on a connection since ended, or before going offline) may
    // still be taken up after it was sent.
    try {
        auto job = std::make_unique<TSIPMJob>(0, 0, UserId(), 1, text, 0, TJobEvent(this, &TOnlineClient::StatusSent));
        // Noted before Queue takes the job over, so the completion can be matched however early it
        // comes. The pointer is only compared, never followed.
        FStatusJob = job.get();
        if (Queue(std::move(job), "status"))
            return true;
    } catch (...) {
    }
    // Nothing was queued, so no completion will come. A pointer left here could match a later job
    // at the same address.
    FStatusJob = nullptr;
    return false;
}

bool TOnlineClient::ResendStatus()
{
    if (FWantedStatus.empty() || UserId() == kNoUserId)
        return false;
    std::string text = FWantedStatus;
    OnBeforeStatusSend(this, text);
    try {
        // Queued without a completion handler: the outcome changes neither FState nor FStatusJob,
        // so this repeats a status but cannot bring the client online.
        return Queue(std::make_unique<TSIPMJob>(0, 0, UserId(), 1, text, 0), "status");
    } catch (...) {
        return false;
    }
}

void TOnlineClient::SetReconnectInterval(int Seconds)
{
    if (Seconds < 0 || Seconds == GetReconnectInterval())
        return;
    // Takes effect the next time ScheduleReconnect is given this interval; a timer already running
    // keeps its own. 30 seconds are stored as 30000.
    FReconnectIntervalMs = static_cast<uint32_t>(Seconds) * 1000u;
}

void TOnlineClient::RegisterObject(TBaseSendKyvScrObject* Object)
{
    // A second entry for the same object would hand it each message twice.
    if (!Object || std::find(FReceivers.begin(), FReceivers.end(), Object) != FReceivers.end())
        return;
    FReceivers.push_back(Object);
    FreeNotification(Object);
}

void TOnlineClient::UnregisterObject(TBaseSendKyvScrObject* Object)
{
    auto it = std::find(FReceivers.begin(), FReceivers.end(), Object);
    if (it != FReceivers.end())
        FReceivers.erase(it);
}

void TOnlineClient::ClearReceivers()
{
    FReceivers.clear();
}

void TOnlineClient::Notification(TComponent* AComponent, TOperation Operation)
{
    TIPMCClient::Notification(AComponent, Operation);
    if (Operation != opRemove)
        return;
    for (auto it = FReceivers.begin(); it != FReceivers.end(); ++it) {
        // The component is on its way out, so it is compared by address and not called. Left in
        // the list, it would be called after its end.
        if (static_cast<TComponent*>(*it) == AComponent) {
            FReceivers.erase(it);
            break;
        }
    }
}

void TOnlineClient::SetWebSessionId(uint32_t Id)
{
    // exchange stores the new id and returns the old one in a single step, so a message is posted
    // only for a real change, even with several threads setting it.
    if (FWebSessionId.exchange(Id) != Id)
        PostBusMessage(RM_WEBSESSIONID_CHANGED, Id, 0);
}

// The completion of every status message.
void TOnlineClient::StatusSent(TIdJob* Job)
{
    if (Job != FStatusJob)
        return;  // an earlier status message: the state waits for the latest one
    FStatusJob = nullptr;
    // The bits as they were before this outcome; below they tell a first confirmation from a
    // changed text while online.
    FPrevState = FState;
    bool failed = Job->HasError();
    // Confirmed, but its connection has ended since (the end was taken up
    // first): the status is not online anywhere. As after a connection lost
    // while online, it goes out again on the next connection.
    const bool lost = !failed && FStatusLost && !FWantedStatus.empty();
    FStatusLost = false;
    if (lost) {
        // Taken before the bits change: it decides whether receivers must be reset and which
        // message ScheduleReconnect would post.
        const bool wasOnline = IsOnline();
        FState &= ~(kOnlineGoingOnline | kOnlineReconnecting | kOnlineChanging | kOnlineWantsOnline);
        // ReconnectTick acts only while this bit is set, so it must be on before a retry is
        // planned.
        FState |= kOnlineWantsOnline;
        if (wasOnline)
            SetOffline();
        else
            FState |= kOnlineOffline;
        ScheduleReconnect(wasOnline, esNone, kReconnectAfterLossMs, 0);
    } else if (failed) {
        bool wasOnline = IsOnline();
        if (wasOnline)
            SetOffline();
        FState &= ~(kOnlineGoingOnline | kOnlineReconnecting | kOnlineOnline | kOnlineChanging);
        FState |= kOnlineOffline | kOnlineWantsOnline;
        // With automatic reconnection off, the client stays offline until a status is set again.
        if (FAutoReconnect) {
            ScheduleReconnect(wasOnline, Job->ErrorKind(), FReconnectIntervalMs, Job->ErrorCode());
            FInternetCheck->SetPolling(true);
        }
    } else {
        FState &= ~(kOnlineGoingOnline | kOnlineReconnecting | kOnlineWantsOnline);
        if (!FWantedStatus.empty()) {
            // Only a change from offline to online announces the client and plans the receivers'
            // start; a new text while online does neither.
            if (!(FPrevState & kOnlineOnline))
                SetOnline();
            FState |= kOnlineOnline;
            FState &= ~(kOnlineChanging | kOnlineOffline);
        } else {
            FState &= ~kOnlineChanging;
            if (IsOnline())
                SetOffline();
            else
                FState |= kOnlineOffline;
        }
        // Example: "A" is sent and "B" set before it is confirmed. The texts differ, so no status
        // change is announced yet; the changing bit goes on, "B" is sent, and its confirmation
        // comes through here again.
        if (FSentStatus == FWantedStatus) {
            PostBusMessage(RM_ONLINE_STATUS_CHANGED, UserId(), 0);
        } else if (!FWantedStatus.empty()) {
            FState |= kOnlineChanging;
            if (!SendStatus())
                FState &= ~kOnlineChanging;
        }
    }
    // Connections are kept alive only while a confirmed, non-empty status stands.
    KeepAlive.store(!failed && !lost && !FWantedStatus.empty());
    PostBusMessage(RM_KYVCENTER_STATE_CHANGED, UserId(), 0);
}

// A status on its way when the connection ended: its confirmation, should
// one still be taken up, no longer counts.
void TOnlineClient::NoteStatusLost()
{
    // While another connection is active the message may still take effect, so it counts as lost
    // only when none is left.
    if (!ActiveClient() && (FState & (kOnlineGoingOnline | kOnlineChanging | kOnlineReconnecting)))
        FStatusLost = true;
}

void TOnlineClient::ScheduleReconnect(bool WasOnline, TErrorKind Kind, uint32_t IntervalMs, int Code)
{
    FReconnectTimer->SetEnabled(false);
    // Repeated retries failing with the same kind and code are announced once. A plain loss passes
    // code 0, which posts nothing but resets the memory, so the next failure is announced again.
    if (Code != 0 && (Kind != FLastErrorKind || Code != FLastErrorCode))
        PostBusMessage(WasOnline ? RM_CONNECT_LOST : RM_CONNECT_FAILD, static_cast<uintptr_t>(Kind), Code);
    FLastErrorKind = Kind;
    FLastErrorCode = Code;
    if (EndsReconnection(Kind, Code)) {
        // The timer is already off. With the text gone, a tick from the internet check ends in
        // SendStatus, which refuses an empty status.
        FWantedStatus.clear();
        return;
    }
    FReconnectTimer->SetInterval(IntervalMs);
    FReconnectTimer->SetEnabled(true);
}

void TOnlineClient::ReconnectTick(TObject* /*Sender*/)
{
    // Both triggers are switched off whichever fired, so the other cannot start a second attempt
    // beside this one.
    FInternetCheck->SetPolling(false);
    FReconnectTimer->SetEnabled(false);
    // The client may have come online or been taken offline on purpose since the timer was set.
    if (!IsOnline() && (FState & kOnlineWantsOnline)) {
        FState |= kOnlineReconnecting;
        if (!SendStatus())
            FState &= ~kOnlineReconnecting;
    }
}

void TOnlineClient::ClientDisconnected(TIdBaseClient* Client)
{
    if (!IsMainThread()) {
        TClientContainer::ClientDisconnected(Client);  // hands over to the GUI thread
        return;
    }
    bool wasOnline = IsOnline();
    TIPMCClient::ClientDisconnected(Client);
    // When the user goes offline or the client is closing, the end of a connection is intended and
    // must not lead to a reconnection.
    if (FDestroying || ShuttingDown() || (FState & kOnlineGoingOffline))
        return;
    NoteStatusLost();
    // Other connections still carry the status, so only the end of the last one matters.
    // SetOffline clears the online bit, so a further end reported later does not restart the
    // timer.
    if (wasOnline && !ActiveClient()) {
        FState &= ~(kOnlineGoingOnline | kOnlineReconnecting | kOnlineWantsOnline);
        FState |= kOnlineWantsOnline;
        SetOffline();
        ScheduleReconnect(true, esNone, kReconnectAfterLossMs, 0);
    }
}

void TOnlineClient::ClientError(TIdBaseClient* Client, TErrorKind Kind, int Code)
{
    if (!IsMainThread()) {
        TClientContainer::ClientError(Client, Kind, Code);  // hands over to the GUI thread
        return;
    }
    bool wasOnline = IsOnline();
    TIPMCClient::ClientError(Client, Kind, Code);
    if (FDestroying || ShuttingDown() || (FState & kOnlineGoingOffline))
        return;
    NoteStatusLost();
    if (ActiveClient())
        return;
    if (wasOnline) {
        FState &= ~(kOnlineGoingOnline | kOnlineReconnecting | kOnlineWantsOnline);
        FState |= kOnlineWantsOnline;
        SetOffline();
        ScheduleReconnect(true, Kind, kReconnectAfterLossMs, Code);
    } else if (!Connecting()) {
        FState &= ~(kOnlineGoingOnline | kOnlineReconnecting | kOnlineWantsOnline);
        FState |= kOnlineWantsOnline;
        ScheduleReconnect(false, Kind, kReconnectAfterFailMs, Code);
    }
}

void TOnlineClient::DisconnectAll()
{
    FWantedStatus.clear();
    FStatusLost = false;
    // A completion arriving after this no longer matches and is ignored, so it cannot put the
    // client back online.
    FStatusJob = nullptr;
    // Set before the base class closes the connections, so that ClientDisconnected and ClientError
    // return early.
    FState |= kOnlineGoingOffline;
    bool wasOnline = IsOnline();
    TIPMCClient::DisconnectAll();
    if (wasOnline)
        SetOffline();
    // Assigned as a whole: this drops the going-offline bit and the wish to be online, so a
    // reconnect timer still running ticks without effect.
    FState = kOnlineOffline;
    KeepAlive.store(false);
}

void TOnlineClient::DispatchMessage(TIdJob* Job, bool& FreeAfterDelivery)
{
    auto* rip = dynamic_cast<TRIPMJob*>(Job);
    // Jobs of other types end here and are not passed to the base class either.
    if (!rip)
        return;
    bool handled = false;
    // Receivers are asked only while the job is still to be freed after delivery. The first to set
    // handled ends the walk, and the base class gets what nobody handled.
    if (FreeAfterDelivery) {
        ForEachReceiver([&](TBaseSendKyvScrObject* r) {
            if (r->HandlesType(rip->MsgGroup))
                r->ProcessMessage(rip, FreeAfterDelivery, handled);
            return !handled;
        });
    }
    if (!handled)
        TIPMCClient::DispatchMessage(Job, FreeAfterDelivery);
}

// Walks a copy of the receivers, since a call may register or free one;
// those that left meanwhile are skipped. Call answers whether to go on.
void TOnlineClient::ForEachReceiver(const std::function<bool(TBaseSendKyvScrObject*)>& Call)
{
    const std::vector<TBaseSendKyvScrObject*> receivers = FReceivers;
    for (auto* r : receivers) {
        if (std::find(FReceivers.begin(), FReceivers.end(), r) == FReceivers.end())
            continue;
        if (!Call(r))
            break;
    }
}

void TOnlineClient::SetOffline()
{
    if (FDestroying)
        return;
    FPrevState = FState;
    // The state changes before the receivers are called, so one that asks during Reset already
    // finds the client offline.
    FState &= ~kOnlineOnline;
    FState |= kOnlineOffline;
    SetWebSessionId(0);
    PostBusMessage(RM_KYVCENTER_OFFLINE, UserId(), 0);
    ForEachReceiver([this](TBaseSendKyvScrObject* r) {
        // A receiver that throws must not keep those after it from being reset.
        try {
            r->Reset();
        } catch (const std::exception& e) {
            WriteLog(std::string("Reset ") + e.what());
        } catch (...) {
        }
        return true;
    });
}

void TOnlineClient::SetOnline()
{
    PostBusMessage(RM_KYVCENTER_ONLINE, UserId(), 0);
    // Switching off and on restarts the countdown, so going online twice within the delay starts
    // the receivers once.
    FExchangeTimer->SetEnabled(false);
    FExchangeTimer->SetEnabled(true);
}

void TOnlineClient::ExchangeTick(TObject* /*Sender*/)
{
    FExchangeTimer->SetEnabled(false);
    // The connection may have been lost during the delay; the next SetOnline starts the timer
    // anew.
    if (!IsOnline())
        return;
    ForEachReceiver([](TBaseSendKyvScrObject* r) {
        r->Start();
        return true;
    });
}

// ---------------------------------------------------------------------------

TOnlineClient* AcquireOnlineClient(TComponent* /*Owner*/)
{
    // The instance belongs to its users' count, not to the first owner, so
    // the owner's end cannot free it under the other users.
    if (!gOnlineClient)
        gOnlineClient = new TOnlineClient(nullptr);
    ++gOnlineClientUsers;
    return gOnlineClient;
}

void ReleaseOnlineClient()
{
    // A release without a matching acquire is ignored, so the count never becomes negative.
    if (gOnlineClientUsers <= 0)
        return;
    if (--gOnlineClientUsers == 0) {
        TOnlineClient* c = gOnlineClient;
        // Cleared before the delete, so code running during destruction that asks
        // IsOnlineClientOnline gets false instead of reaching a dying object.
        gOnlineClient = nullptr;
        delete c;
    }
}

bool IsOnlineClientOnline()
{
    return gOnlineClient && gOnlineClient->IsOnline();
}
