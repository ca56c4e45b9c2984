#pragma once
// TOnlineClient: the client's one session with the message server, with
// presence. Being online means the server has accepted the user's status
// text: the client goes online by sending its status as a message (type
// code 1, to its own user id), goes offline by dropping the connection, and
// when the connection is lost or refused sends the status again after a
// delay (3 s after a loss, 13 s when the connection could not be made, the
// reconnect interval after a refused status), sooner when the system
// reports the internet connection back. The server's refusals 11, 17, 44,
// 45 and 50 end the reconnection.
//
// It offers every incoming message to the registered server-message
// objects, starts their exchanges 20 s after each transition to online,
// keeps the web session id of the greeting and announces each change on the
// application event bus (all posted).
//
// Threads: GUI thread, except SetWebSessionId (any thread) and what the
// container documents.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/msg/timer.h"
#include "session/ClientContainer.h"

class TBaseSendKyvScrObject;

// State flags.
constexpr uint32_t kOnlineOffline = 0x01;
constexpr uint32_t kOnlineGoingOnline = 0x02;
constexpr uint32_t kOnlineReconnecting = 0x04;
constexpr uint32_t kOnlineOnline = 0x08;
constexpr uint32_t kOnlineGoingOffline = 0x10;
constexpr uint32_t kOnlineChanging = 0x20;
constexpr uint32_t kOnlineWantsOnline = 0x40;

// Delays of the reconnection, milliseconds.
constexpr uint32_t kReconnectAfterLossMs = 3000;
constexpr uint32_t kReconnectAfterFailMs = 13000;
constexpr uint32_t kDefaultReconnectIntervalMs = 60000;
// Delay between going online and starting the receivers' exchanges.
constexpr uint32_t kExchangeDelayMs = 20000;
// Polling period of the internet check.
constexpr uint32_t kInternetPollMs = 3000;

// Whether the system reports an internet connection: 1 yes, 0 no, -1 it
// cannot tell. Linux desktops offer no such call to the client, so the
// default answers -1 and reconnection relies on the timers; a test or a
// desktop layer may install a provider. Any thread.
void SetInternetStateProvider(std::function<int()> Provider);

// Polls the internet state every 3 s while switched on; fires OnConnected
// (and stops) when the connection is back. GUI thread.
class TInternetCheck : public TComponent {
public:
    explicit TInternetCheck(TComponent* AOwner = nullptr);
    // 1, 0 or -1 as the provider answers.
    int IsConnected() const;
    // Nothing when unchanged; switching on is skipped while IsConnected is
    // not 0.
    void SetPolling(bool On);
    bool Polling() const { return FTimer->Enabled(); }
    TNotifyEvent OnConnected;
    TTimer* Timer() const { return FTimer; }

private:
    void Tick(TObject* Sender);
    TTimer* FTimer;  // owned as a component
};

// (sender, var status text)
using TStatusTextEvent = TEvent<TObject*, std::string&>;

class TOnlineClient : public TIPMCClient {
public:
    // Offline, reconnection off, interval 60 s.
    explicit TOnlineClient(TComponent* AOwner = nullptr);
    ~TOnlineClient() override;

    bool IsOnline() override { return (FState & kOnlineOnline) != 0; }
    uint32_t State() const { return FState; }
    uint32_t PreviousState() const { return FPrevState; }

    // The wanted status when online, else empty.
    std::string GetStatusText() const;
    const std::string& WantedStatus() const { return FWantedStatus; }
    const std::string& SentStatus() const { return FSentStatus; }
    // Goes online with the text, changes the status while online, or goes
    // offline with an empty text.
    void SetStatusText(const std::string& Text);
    // SetStatusText when online, else only keeps the text for the next
    // connection.
    void ChangeStatusText(const std::string& Text);
    // Queues the status message; false without a wanted status or for the
    // no-user id.
    bool SendStatus();
    // The same message again, without completion handling or state events.
    bool ResendStatus();

    void SetAutoReconnect(bool On) { FAutoReconnect = On; }
    bool AutoReconnect() const { return FAutoReconnect; }
    void SetReconnectInterval(int Seconds);
    int GetReconnectInterval() const { return static_cast<int>(FReconnectIntervalMs / 1000); }
    uint32_t ReconnectIntervalMs() const { return FReconnectIntervalMs; }

    // Server-message objects, each at most once, in registration order.
    void RegisterObject(TBaseSendKyvScrObject* Object);
    void UnregisterObject(TBaseSendKyvScrObject* Object);
    void ClearReceivers();
    int ReceiverCount() const { return static_cast<int>(FReceivers.size()); }

    // Stores the greeting's session number and posts the change. Any thread.
    void SetWebSessionId(uint32_t Id);
    uint32_t WebSessionId() const { return FWebSessionId.load(); }

    // ---- Reactions (GUI thread) ----
    void StatusSent(TIdJob* Job);
    void ScheduleReconnect(bool WasOnline, TErrorKind Kind, uint32_t IntervalMs, int Code);
    void ReconnectTick(TObject* Sender);
    void ClientDisconnected(TIdBaseClient* Client) override;
    void ClientError(TIdBaseClient* Client, TErrorKind Kind, int Code) override;
    void DisconnectAll() override;
    void DispatchMessage(TIdJob* Job, bool& FreeAfterDelivery) override;

    void Notification(TComponent* AComponent, TOperation Operation) override;

    TStatusTextEvent OnBeforeStatusSend;
    TNotifyEvent OnConnecting;

    TTimer* ReconnectTimer() const { return FReconnectTimer; }
    TTimer* ExchangeTimer() const { return FExchangeTimer; }
    TInternetCheck* InternetCheck() const { return FInternetCheck; }

private:
    void NoteStatusLost();
    void SetOffline();
    void SetOnline();
    void ExchangeTick(TObject* Sender);
    void ForEachReceiver(const std::function<bool(TBaseSendKyvScrObject*)>& Call);

    std::vector<TBaseSendKyvScrObject*> FReceivers;
    uint32_t FState = kOnlineOffline;
    uint32_t FPrevState = kOnlineOffline;
    std::string FWantedStatus;
    std::string FSentStatus;
    // The connection ended while the status sent last was on its way: a
    // confirmation taken up after that end came from a server that has
    // forgotten the status with the connection.
    bool FStatusLost = false;
    const TIdJob* FStatusJob = nullptr;  // the status message sent last, until it is taken up
    bool FAutoReconnect = false;
    uint32_t FReconnectIntervalMs = kDefaultReconnectIntervalMs;
    TTimer* FReconnectTimer;        // owned as components
    TInternetCheck* FInternetCheck;
    TTimer* FExchangeTimer;
    std::atomic<uint32_t> FWebSessionId{0};
    bool FDestroying = false;
};

// The process-wide session: made by the first acquire; each call counts
// one user. The instance is owned by that count, not by Owner (a first
// owner's end must not free it under the other users). GUI thread.
TOnlineClient* AcquireOnlineClient(TComponent* Owner);
// One user less; freed when none is left.
void ReleaseOnlineClient();
// The instance exists and is online.
bool IsOnlineClientOnline();
