#pragma once
// TSIPvoip: the phone's SIP user agent. It talks to one registrar and proxy
// over one UDP signalling endpoint, keeps itself registered while it is
// wanted online, reconnects with a growing delay when it cannot, matches
// every received message to a job by Call-ID and turns an unmatched INVITE
// into an incoming call.
//
// Everything runs on the GUI thread except the first step of receiving: the
// endpoint's receive thread parses each datagram from the server and pushes
// it into a bounded ordered queue, from which the GUI thread handles the
// messages one at a time in arrival order. Nothing waits on the GUI thread,
// so closing the endpoint cannot deadlock against a delivery. Timers run on
// a TSipTimerSource, which tests replace by one they advance by hand.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "phone/SipBuild.h"
#include "phone/SipMsg.h"
#include "phone/SipTimers.h"
#include "phone/Telephony.h"
#include "phone/UDPClient.h"
#include "platform/msg/ordered_queue.h"

class TSIPvoip;
class TSipJobCallBase;
class TSipVisualInOut;

// One request and its answers: resends, time-out, authentication, result.
class TSipJob {
public:
    explicit TSipJob(TSIPvoip& UA);
    virtual ~TSipJob();
    TSipJob(const TSipJob&) = delete;
    TSipJob& operator=(const TSipJob&) = delete;

    virtual void TimedOut(const TSipMsg& Request);
    virtual void Authenticate(const TSipMsg& Challenge);
    virtual void SendRequest(TSipMsg& Request);
    virtual void HandleMessage(const TSipMsg& Msg);
    virtual void Start();
    virtual void Finish(int ACode, const std::string& AText);
    virtual bool IsCall() const { return false; }

    void SetStatus(const std::string& Text);
    bool ConfirmResend();

    TSIPvoip& UserAgent;
    std::string CallID;
    std::string RemoteTag;
    std::string ChallengedMethod;
    int Code = 0;
    std::string Text;
    bool Finished = false;      // Finish ran; the job waits to be freed
    std::unique_ptr<TSipMsg> LastRequest;
    int ResendCount = 0;
    TSipTimer ResendTimer;      // 2000 ms
    TSipTimer TimeoutTimer;     // 13000 ms
    int64_t StartTime = 0;
    std::string Status;
    std::function<void(TSipJob*)> OnStatus;
    std::string InfoBody;

private:
    void ResendTick();
};

class TSipJobRegister : public TSipJob {
public:
    using TSipJob::TSipJob;
    void Start() override;
    void HandleMessage(const TSipMsg& Msg) override;
    void Finish(int ACode, const std::string& AText) override;
};

class TSipJobRegisterOff : public TSipJob {
public:
    using TSipJob::TSipJob;
    void Start() override;
    void SendRequest(TSipMsg& Request) override;
    void HandleMessage(const TSipMsg& Msg) override;
};

// A message for a log: the start line and headers with the values of
// Authorization and Proxy-Authorization replaced, so no credential reaches
// a log at any level.
std::string SipLogText(const TSipMsg& Msg);

class TSIPvoip {
public:
    static constexpr uint32_t kKeepAliveMs = 40000;
    static constexpr uint32_t kReconnectMs = 60000;
    static constexpr int64_t kReRegisterSeconds = 120;
    static constexpr int kMaxReconnectCount = 100;
    // Received messages waiting for the GUI thread; the excess is dropped.
    static constexpr size_t kInQueueCapacity = 64;
    // Unanswered incoming calls beside the current one; more get 486.
    static constexpr int kMaxWaitingCalls = 4;
    // Call-IDs remembered for the once-only answer to a BYE challenge.
    static constexpr size_t kMaxByeMemory = 64;

    // Timers: the source to run on, nullptr for the program's own.
    explicit TSIPvoip(TSipTimerSource* Timers = nullptr);
    ~TSIPvoip();
    TSIPvoip(const TSIPvoip&) = delete;
    TSIPvoip& operator=(const TSIPvoip&) = delete;

    // Account and server.
    void SetServer(const std::string& Server);
    void SetActive(bool On);
    void SetLocalPort(int Port);
    TSipAccount& Account() { return FAcc; }
    const std::string& ServerHost() const { return FAcc.ServerHost; }
    int ServerPort() const { return FAcc.ServerPort; }
    int LocalPort() const { return FAcc.LocalPort; }
    bool Active() const { return FActive; }
    bool Registered() const { return FRegistered; }
    int64_t LastRegistered() const { return FLastRegistered; }
    int ReconnectCount() const { return static_cast<int>(FReconnectTimer.Tag); }
    bool ReconnectPending() const { return FReconnectTimer.Running(); }
    uint32_t ReconnectInterval() const { return FReconnectTimer.Interval(); }
    uint64_t DroppedCount() const { return FInQueue.Dropped(); }
    size_t QueuedCount() const { return FInQueue.Size(); }

    // Sends a message; a resend leaves the CSeq counters alone.
    void Send(TSipMsg& Msg, bool Resend = false);
    void SendResponse(int Code, const TSipMsg& Request, TSDPObj* Sdp = nullptr);

    int JobCount() const { return static_cast<int>(FJobs.size()); }
    TSipJob* Jobs(int Index) const { return FJobs[Index].get(); }
    TSipJob* FindJob(const std::string& CallID) const;
    TSipJobCallBase* CurrentCall() const { return FCurrentCall; }
    void SetCurrentCall(TSipJobCallBase* Call) { FCurrentCall = Call; }

    // Places a call to a number or SIP URI; digits after "#" follow as DTMF.
    void Call(const std::string& Number);
    void OnPhoneEvent(TPhoneState State);
    void UpdateWaitingCount();
    int CheckIncomingCall(const TSipMsg& Invite);
    void Log(const std::string& Text);

    // The job finished: bookkeeping, OnJobDone, removal (freed once the
    // handler that finished it has returned).
    void JobDone(TSipJob* Job);
    void AddJob(std::unique_ptr<TSipJob> Job);
    // Handles one received message on the GUI thread.
    void HandleMessage(const TSipMsg& Msg);

    TSDPObj LocalSdp;
    TTelephonyEvents& Telephony() { return *FTelephony; }
    TSipTimerSource& Timers() { return *FTimers; }

    // Creates the media object of a call; nullptr keeps the base one.
    std::function<std::unique_ptr<TSipVisualInOut>(TSipJobCallBase*)> MediaFactory;

    std::function<void(const TSipMsg&)> OnMessageIn;
    std::function<void(const TSipMsg&)> OnMessageOut;
    std::function<void(TSIPvoip*)> OnStateChanged;
    std::function<void(TSipJob*)> OnJobStarted;
    std::function<void(TSipJob*)> OnJobDone;
    std::function<void(TSipJob*, bool&)> OnResendConfirm;
    std::function<void(const TSipMsg&, int&)> OnIncomingInvite;
    std::function<void(TSIPvoip*, const std::string&)> OnLog;

    // Held by every entry point (timers, received messages, public calls):
    // finished jobs are freed only when the outermost entry has returned,
    // never under a handler of their own that is still running.
    struct TEntry {
        TSIPvoip& UA;
        explicit TEntry(TSIPvoip& U) : UA(U) { ++UA.FDepth; }
        ~TEntry()
        {
            if (--UA.FDepth == 0) UA.FreeDoneJobs();
        }
        TEntry(const TEntry&) = delete;
        TEntry& operator=(const TEntry&) = delete;
    };

private:
    friend class TSipJob;
    void Connect();
    void StateChanged();
    void ScheduleReconnect();
    void OnUDPClosed(TUDPClient* Sender);
    void OnUdpReceive(const char* Data, int Length, const std::string& IP, uint16_t Port);
    void KeepAliveTick();
    void HandleUnmatchedRequest(const TSipMsg& Msg);
    void HandleUnmatchedResponse(const TSipMsg& Msg);
    void IncomingInvite(const TSipMsg& Msg);
    void Remember(std::deque<std::string>& List, const std::string& CallID);
    void FreeDoneJobs();

    std::unique_ptr<TSipTimerSource> FOwnTimers;
    TSipTimerSource* FTimers;
    TSipAccount FAcc;
    bool FActive = false;
    bool FRegistered = false;
    int64_t FLastRegistered = 0;
    std::unique_ptr<TTelephonyEvents> FTelephony;
    std::vector<std::unique_ptr<TSipJob>> FJobs;
    std::vector<std::unique_ptr<TSipJob>> FDone;    // finished, freed by the outermost entry
    TSipJobCallBase* FCurrentCall = nullptr;
    TSipTimer FKeepAliveTimer;
    TSipTimer FReconnectTimer;
    int FDepth = 0;
    std::deque<std::string> FByeChallengesAnswered;  // Call-IDs, bounded
    std::deque<std::string> FByesWithCredentials;    // Call-IDs, bounded
    std::unique_ptr<TUDPClient> FEndpoint;
    TOrderedQueue FInQueue;
};
