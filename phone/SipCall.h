#pragma once
// The phone's calls: jobs of the user agent that live for a whole dialog.
// TSipJobCallOut for a call the user places, TSipJobCallIn for one that
// arrives, both on TSipJobCallBase, which owns the call's RTP endpoint, its
// copy of the local description, the remote one and a media object. Digits
// typed during a call go out as INFO requests, one digit each, each after
// the previous one's 200. GUI thread.

#include <memory>
#include <string>

#include "phone/SipVoip.h"
#include "platform/core/object.h"

// The media of a call. The base moves no voice: it only tells the window
// (the call's OnStatus) and rings the phone for the current call.
class TSipVisualInOut {
public:
    explicit TSipVisualInOut(TSipJobCallBase* Job) : Job(Job) {}
    virtual ~TSipVisualInOut() = default;
    virtual void StartSession() {}
    virtual void StopSession() {}
    virtual void Alerting();
    virtual void IncomingCall() {}
    bool IsCurrent() const;
    void SetMuted(bool On);

    TSipJobCallBase* Job;
    bool Muted = false;
};

class TSipJobCallBase : public TSipJob {
public:
    static constexpr uint32_t kHangUpAfterDtmfMs = 4000;
    static constexpr uint32_t kByeFinishMs = 100;

    TSipJobCallBase(TSIPvoip& UA, bool AIncoming);
    ~TSipJobCallBase() override;

    bool IsCall() const override { return true; }
    void Start() override;
    void HandleMessage(const TSipMsg& Msg) override;
    void Finish(int ACode, const std::string& AText) override;
    void Authenticate(const TSipMsg& Challenge) override;
    void SendRequest(TSipMsg& Request) override;
    virtual void HangUp();

    void SendDtmf(const std::string& Digits);
    void SendNextDtmf();
    void HangUpAfterDtmf();
    int FeatureMode() const;
    int TransferMode() const;
    TSDPObj& MediaSdp() { return Incoming ? LocalSdp : RemoteSdp; }
    void SetCallState(TPhoneState State);
    void SessionStart();
    void SessionEnd();
    void ScheduleFinishAfterBye();

    std::string RemoteUri;
    std::unique_ptr<TUDPClient> RtpEndpoint;
    TSDPObj RemoteSdp;
    TSDPObj LocalSdp;
    bool Incoming;
    bool SessionActive = false;
    std::function<void(TSipJobCallBase*)> OnSessionStart, OnSessionEnd;
    int64_t TalkStart = 0, EndTime = 0;
    bool EndedLocally = false;
    bool Connected = false;
    std::string DtmfQueue, DtmfSent;
    bool DtmfInFlight = false;
    std::unique_ptr<TSipVisualInOut> Media;
    TPhoneState CallState = tsReady;
    int HangUpCount = 0;
    // The catalogue element of the far end, when known (not owned).
    TObject* Element = nullptr;
    std::unique_ptr<TSipMsg> Invite;   // outgoing: the INVITE sent last; incoming: the received one

protected:
    // Answers a received BYE and finishes the call shortly after.
    void ReceivedBye(const TSipMsg& Msg);

private:
    int FLastCSeq = 0;  // the highest CSeq number this call sent in a new request
    std::unique_ptr<TSipTimer> FHangUpTimer;
    std::unique_ptr<TSipTimer> FByeTimer;
};

class TSipJobCallOut : public TSipJobCallBase {
public:
    explicit TSipJobCallOut(TSIPvoip& UA) : TSipJobCallBase(UA, false) {}
    void Start() override;
    void HandleMessage(const TSipMsg& Msg) override;
    void Authenticate(const TSipMsg& Challenge) override;
    void SendRequest(TSipMsg& Request) override;
    void HangUp() override;
    void SendAck();

    bool Got200 = false;
    bool Got180 = false;
};

class TSipJobCallIn : public TSipJobCallBase {
public:
    explicit TSipJobCallIn(TSIPvoip& UA) : TSipJobCallBase(UA, true) {}
    void Start() override;
    void HandleMessage(const TSipMsg& Msg) override;
    void HangUp() override;
    void Answer();

    bool Answered = false;
};
