/*
 * Runs the phone's calls from dialling or ringing to the final status. A message goes through the
 * base job and the shared call code first and then to the outgoing or incoming kind, which drives
 * call state, media session and answers. Ending takes two steps: HangUp stops the media and tells
 * the far end, while Finish sets status and times, often later, when the answer arrives. The user
 * agent owns the calls in FJobs; FCurrentCall merely points to the one that the phone's state
 * follows, and other incoming calls wait until the phone is ready.
 */
#include "phone/SipCall.h"

#include "SDK/UnitLog.h"
#include "platform/core/cp1251.h"

namespace {

// The answers that end a call. 401 and 407 are left out because they are challenges to be answered
// with credentials. The flag adds 488, which ends an outgoing call but not an incoming one.
bool IsCallErrorCode(int c, bool AllowsRefer487)
{
    return c == 400 || (c >= 402 && c <= 406) || (c >= 408 && c <= 411) || (c >= 413 && c <= 415) || c == 420 ||
           (c >= 480 && c <= (AllowsRefer487 ? 488 : 487)) || (c >= 500 && c <= 505);
}

// The tag of a From or To value, empty without one.
std::string TagOf(const std::string& Value)
{
    const size_t p = Value.find(";tag=");
    if (p == std::string::npos) return {};
    // 5 is the length of ";tag=": "<sip:a@b>;tag=x1;p=q" gives "x1".
    std::string t = Value.substr(p + 5);
    return t.substr(0, t.find(';'));
}

// An empty result makes Finish compose the status from the code number and the reason text.
std::string ShortCodeText(int Code)
{
    switch (Code) {
    case 402: return W("Необходима оплата");
    case 404: return W("Недоступен");
    case 408: return W("Не отвечает");
    case 486: return W("Занято");
    case 487: return W("Отмена (Вызов прерван)");
    case 503: return W("Сервис временно недоступен");
    default: return {};
    }
}

}  // namespace

// ---- TSipVisualInOut --------------------------------------------------------

bool TSipVisualInOut::IsCurrent() const
{
    return Job != nullptr && Job->UserAgent.CurrentCall() == Job;
}

void TSipVisualInOut::SetMuted(bool On)
{
    // Setting the same value again reports no status change.
    if (On == Muted) return;
    // The call's media threads read the flag while it runs.
    __atomic_store_n(&Muted, On, __ATOMIC_RELAXED);
    if (Job->OnStatus) Job->OnStatus(Job);
}

void TSipVisualInOut::Alerting()
{
    if (!IsCurrent()) return;
    if (Job->OnStatus) Job->OnStatus(Job);
    auto* in = dynamic_cast<TSipJobCallIn*>(Job);
    TTelephonyEvents& t = Job->UserAgent.Telephony();
    // An answered call does not ring, so Answer can call this just to report the status. The state
    // check keeps a phone that is already ringing from being started again.
    if (in != nullptr && !in->Answered && t.PhoneState() != tsCallIn) t.IncomingCall(UserOfUri(Job->RemoteUri));
}

// ---- TSipJobCallBase --------------------------------------------------------

TSipJobCallBase::TSipJobCallBase(TSIPvoip& UA, bool AIncoming) : TSipJob(UA), Incoming(AIncoming)
{
    // The factory may be unset or return nothing; the default object keeps Media non-null, which
    // the session code relies on.
    Media = UA.MediaFactory ? UA.MediaFactory(this) : nullptr;
    if (!Media) Media = std::make_unique<TSipVisualInOut>(this);
    // The agent's SDP is the template: a new session id is drawn there first, then copied, so the
    // call's own port and media choices do not change the template.
    ++UA.LocalSdp.SessionId;
    UA.LocalSdp.SessionVersion = UA.LocalSdp.SessionId;
    LocalSdp = UA.LocalSdp;
}

// The timer handlers use this object and the session uses Media and the socket, so the session is
// stopped while both still exist, and Media goes before RtpEndpoint. Exceptions are caught because
// one leaving a destructor ends the program.
TSipJobCallBase::~TSipJobCallBase()
{
    FByeTimer.reset();
    if (SessionActive) {
        SessionActive = false;
        try {
            Media->StopSession();
        } catch (const std::exception& e) {
            WriteLog(std::string("TSipJobCallBase.Destroy ") + e.what(), 0);
        }
    }
    FHangUpTimer.reset();
    Media.reset();
    RtpEndpoint.reset();
}

void TSipJobCallBase::Start()
{
    TSipJob::Start();
    // The two directions ask for different ports: with AudioPort 8000 or 8001 an incoming call
    // asks for 8001, an outgoing one for 8002.
    const int port = (UserAgent.LocalSdp.AudioPort / 2) * 2 + (Incoming ? 1 : 2);
    RtpEndpoint = std::make_unique<TUDPClient>();
    RtpEndpoint->Setup("", 0, true, true, nullptr, static_cast<uint16_t>(port));
    RtpEndpoint->Open();
    // Read back after Open, so that the SDP names the port the socket really has. An SDP body must
    // therefore be built after Start.
    LocalSdp.AudioPort = RtpEndpoint->LocalPort();
}

// A call that is not current keeps its state to itself, so a waiting or replaced call cannot
// disturb what the phone shows.
void TSipJobCallBase::SetCallState(TPhoneState State)
{
    CallState = State;
    if (UserAgent.CurrentCall() == this) UserAgent.Telephony().SetPhoneState(State);
}

void TSipJobCallBase::SessionStart()
{
    // Set before StartSession: if that throws, SessionEnd still stops what was begun.
    SessionActive = true;
    Media->StartSession();
    if (OnSessionStart) OnSessionStart(this);
}

// HangUp and Finish both come here for one call. The flag is cleared before StopSession, so the
// media is stopped once even if stopping throws.
void TSipJobCallBase::SessionEnd()
{
    if (SessionActive) {
        SessionActive = false;
        try {
            Media->StopSession();
            if (OnSessionEnd) OnSessionEnd(this);
        } catch (const std::exception& e) {
            WriteLog(std::string("SessionEnd.SP ") + e.what(), 0);
        }
    }
    // A separate try, so the socket is closed also when stopping the media failed.
    try {
        if (RtpEndpoint) RtpEndpoint->Close();
    } catch (const std::exception& e) {
        WriteLog(std::string("SessionEnd.udp ") + e.what(), 0);
    }
}

// A challenged INVITE is built anew with the call's SDP. It goes through the virtual SendRequest,
// so an outgoing call also stores it as its current INVITE.
void TSipJobCallBase::Authenticate(const TSipMsg& Challenge)
{
    if (Challenge.CSeqMethod != "INVITE") {
        TSipJob::Authenticate(Challenge);
        return;
    }
    TSipMsg m;
    BuildInvite(UserAgent.Account(), m, UriOfHeader(Challenge.HeaderValue("To")), &Challenge, &LocalSdp);
    SendRequest(m);
}

// Within a dialog the CSeq numbers of our requests must grow (RFC 3261
// 12.2.1.1): the counters are kept per method, so a BYE or INFO after an
// INVITE re-issued with credentials would carry a lower number and be
// refused with 500. Such a request takes the number after the call's last
// one, and its method's counter moves on from there.
void TSipJobCallBase::SendRequest(TSipMsg& Request)
{
    const std::string method = Request.Method();
    if (Request.IsRequest() && !Request.CSeqMethod.empty() && method != "ACK" && method != "CANCEL") {
        // With INVITEs 1 and 2 sent, a BYE numbered 1 goes out as 3. ACK, CANCEL and responses
        // skip this and leave FLastCSeq alone.
        if (Request.CSeqNumber <= FLastCSeq) {
            const int n = FLastCSeq + 1;
            Request.SetHeader("CSeq", std::to_string(n) + " " + Request.CSeqMethod);
            UserAgent.Account().Commands.Find(Request.CSeqMethod).Next = n;
        }
        FLastCSeq = Request.CSeqNumber;
    }
    TSipJob::SendRequest(Request);
}

// Requests every call handles alike; the answers to them and the 200 of a
// digit. BYE, CANCEL, INVITE and ACK are left to the call kinds.
void TSipJobCallBase::HandleMessage(const TSipMsg& Msg)
{
    TSipJob::HandleMessage(Msg);
    if (Finished) return;
    // The 200 to one digit releases the next, so a single INFO is open at a time and the digits
    // arrive in order.
    if (Msg.StatusCode == 200 && Msg.CSeqMethod == "INFO") {
        DtmfInFlight = false;
        SendNextDtmf();
        return;
    }
    if (Msg.StatusCode != 0) return;
    const std::string method = Msg.Method();
    if (method == "REFER") {
        // A transfer request is refused, and it also ends the call.
        UserAgent.SendResponse(488, Msg);
        HangUp();
    } else if (method == "INFO") {
        UserAgent.Log("INFO in call: " + Msg.Body.substr(0, 256));
        UserAgent.SendResponse(200, Msg);
    } else if (method == "OPTIONS") {
        UserAgent.SendResponse(200, Msg);
    } else if (method != "BYE" && method != "CANCEL" && method != "INVITE" && method != "ACK") {
        UserAgent.SendResponse(501, Msg);
    }
}

// The 200 goes out even for a BYE that is otherwise ignored, since the far end repeats it until
// answered.
void TSipJobCallBase::ReceivedBye(const TSipMsg& Msg)
{
    UserAgent.SendResponse(200, Msg);
    if (HangUpCount > 0 || FByeTimer) {
        UserAgent.Log("M_BYE IGNORED");
        return;
    }
    ScheduleFinishAfterBye();
}

// Ends the call kByeFinishMs after the far end's BYE instead of at once. A second request while
// the timer exists changes nothing.
void TSipJobCallBase::ScheduleFinishAfterBye()
{
    if (FByeTimer) {
        UserAgent.Log("RunByeKhack IGNORRED");
        return;
    }
    FByeTimer = std::make_unique<TSipTimer>(UserAgent.Timers(), kByeFinishMs, [this] {
        TSIPvoip::TEntry e(UserAgent);
        FByeTimer.reset();  // the timer's own handler runs on a copy
        // The user hung up during the delay, so that path finishes the call. Otherwise raising the
        // count makes a later HangUp do nothing.
        if (HangUpCount > 0) return;
        ++HangUpCount;
        SessionEnd();
        Finish(0, "");
    });
    FByeTimer->Start();
}

// The part both call kinds share. They test HangUpCount before calling it, and they send the BYE,
// CANCEL or refusal afterwards; the call is not finished here.
void TSipJobCallBase::HangUp()
{
    ++HangUpCount;
    if (FHangUpTimer) FHangUpTimer->Stop();
    SetCallState(tsCallEnd);
    EndedLocally = true;
    SessionEnd();
}

void TSipJobCallBase::Finish(int ACode, const std::string& AText)
{
    if (Finished) return;
    TSIPvoip::TEntry e(UserAgent);
    SessionEnd();
    // The first code wins: the -1 set for an unusable answer survives the later Finish from the
    // BYE's 200.
    if (Code == 0) {
        Code = ACode;
        Text = AText;
    }
    const std::string shortText = ShortCodeText(Code);
    // The state the call is in picks the wording. An error answer to an outgoing call has set
    // tsCallFailed beforehand and so lands in the default branch, which shows the code.
    switch (CallState) {
    case tsConnecting:
    case tsRingBack:
    case tsSessionStarted:
        SetCallState(tsCallFailed);
        SetStatus(!shortText.empty() ? shortText
                                     : W("Соединение завершено. Ошибка ") + std::to_string(Code) + " " + Text);
        break;
    case tsTalking:
        SetCallState(tsCallEnd);
        SetStatus(W("Разговор завершен"));
        break;
    case tsCallIn:
        SetStatus(W("Отказ"));
        SetCallState(tsCallEnd);
        break;
    default:
        // An incoming call refused before it was answered: the hang-up set
        // tsCallEnd already, and the user sees the refusal, not the code.
        if (Incoming && !Connected) {
            SetStatus(W("Отказ"));
            break;
        }
        if (Code != 0) SetStatus(!shortText.empty() ? shortText : W("Ошибка ") + std::to_string(Code) + " " + Text);
        else SetStatus(W("Разговор завершен"));
        break;
    }
    // TalkStart is 0 when nobody talked; equal start and end times then give a duration of 0.
    if (TalkStart != 0) {
        EndTime = UserAgent.Timers().UnixNow();
    } else {
        TalkStart = StartTime;
        EndTime = StartTime;
    }
    TSipJob::Finish(Code, Text);
}

// While a digit awaits its 200, new ones just join the queue; that answer sends them.
void TSipJobCallBase::SendDtmf(const std::string& Digits)
{
    DtmfQueue += Digits;
    if (!DtmfInFlight) SendNextDtmf();
}

void TSipJobCallBase::SendNextDtmf()
{
    if (DtmfQueue.empty()) {
        DtmfInFlight = false;
        // A hang-up timer with an empty queue means HangUpAfterDtmf was waiting for these digits,
        // so the call ends now rather than at the timeout.
        if (FHangUpTimer) {
            FHangUpTimer->Stop();
            HangUp();
        }
        return;
    }
    // Digits queued before the call is answered stay in the queue; the outgoing call comes back
    // here after its 200.
    if (CallState != tsTalking) return;
    DtmfInFlight = true;
    const char c = DtmfQueue[0];
    DtmfQueue.erase(0, 1);
    // Moving the digit from queue to DtmfSent keeps their sum equal to what was dialled, which
    // FeatureMode and TransferMode read.
    DtmfSent += c;
    // Digits go as themselves, the other keys as their event numbers.
    const char* code = nullptr;
    switch (c) {
    case '*': code = "10"; break;
    case '#': code = "11"; break;
    case 'A': code = "12"; break;
    case 'B': code = "13"; break;
    case 'C': code = "14"; break;
    case 'D': code = "15"; break;
    default: break;
    }
    const std::string body = code ? std::string(code) : std::string(1, c);
    InfoBody = body;
    TSipMsg m;
    BuildInfo(UserAgent.Account(), m, RemoteUri, body);
    SendRequest(m);
}

// Stops the audio at once but leaves the state at tsTalking, because SendNextDtmf sends in no
// other state.
void TSipJobCallBase::HangUpAfterDtmf()
{
    if (DtmfQueue.empty()) {
        HangUp();
        return;
    }
    // Limits the wait if an INFO is never answered. The timer must exist before SendNextDtmf runs,
    // which takes it as the sign that a hang-up is due.
    FHangUpTimer = std::make_unique<TSipTimer>(UserAgent.Timers(), kHangUpAfterDtmfMs, [this] {
        TSIPvoip::TEntry e(UserAgent);
        FHangUpTimer->Stop();
        HangUp();
    });
    FHangUpTimer->Start();
    SessionEnd();
    if (!DtmfInFlight) SendNextDtmf();
}

// Replays the call's digits, sent and queued. m is 1 after a single '#' and -1 after a '*' until
// the next '*'; n counts "##" pairs, and a '*' that opens clears it. The result is -1 while a '*'
// is open, 0 after an odd number of pairs and 1 otherwise: "##" gives 0, "####" gives 1, "##*"
// gives -1 and "##**" gives 1 again.
int TSipJobCallBase::FeatureMode() const
{
    int m = 0, n = 0;
    for (char c : DtmfSent + DtmfQueue) {
        if (c == '#') {
            if (m > 0) {
                m = 0;
                ++n;
            } else if (m == 0) {
                m = 1;
            }
        } else if (c == '*') {
            if (m < 0) m = 0;
            else {
                m = -1;
                n = 0;
            }
        } else if (m > 0) {
            m = 0;
        }
    }
    if (m < 0) return -1;
    return n % 2 == 0 ? 1 : 0;
}

// Applies just while FeatureMode is 0: "##9" gives 0, "##12" gives 1 and "##**" gives -1.
int TSipJobCallBase::TransferMode() const
{
    if (FeatureMode() != 0) return -1;
    const std::string d = DtmfSent + DtmfQueue;
    if (d.size() < 2) return -1;
    return d.ends_with("#9") ? 0 : 1;
}

// ---- TSipJobCallOut ---------------------------------------------------------

void TSipJobCallOut::Start()
{
    // Runs first because it opens the RTP socket, whose port the INVITE's SDP offers.
    TSipJobCallBase::Start();
    SetStatus(W("Соединение с сервером"));
    SetCallState(tsConnecting);
    TSipMsg m;
    BuildInvite(UserAgent.Account(), m, RemoteUri, nullptr, &LocalSdp);
    SendRequest(m);
}

void TSipJobCallOut::SendRequest(TSipMsg& Request)
{
    const std::string method = Request.Method();
    // A CANCEL must name the INVITE's To exactly, without a remote tag.
    std::string keep;
    if (method == "CANCEL") keep.swap(RemoteTag);
    TSipJobCallBase::SendRequest(Request);
    if (method == "CANCEL") RemoteTag.swap(keep);
    // A re-issued INVITE (with credentials) is the one CANCEL and ACK refer to.
    if (method == "INVITE") Invite = std::make_unique<TSipMsg>(Request);
}

void TSipJobCallOut::SendAck()
{
    if (!Invite) return;
    TSipMsg m;
    BuildAck(UserAgent.Account(), m, RemoteUri, Invite.get());
    if (!RemoteTag.empty()) m.SetHeader("To", "<" + RemoteUri + ">;tag=" + RemoteTag);
    // Sent directly and not through SendRequest, so the ACK passes none of the call's request
    // handling.
    UserAgent.Send(m);
}

void TSipJobCallOut::Authenticate(const TSipMsg& Challenge)
{
    if (Challenge.CSeqMethod == "INVITE") {
        // The challenge ends the INVITE's transaction: acknowledge it with
        // its own To tag, which belongs to no dialog of ours.
        const std::string tag = TagOf(Challenge.HeaderValue("To"));
        // The tag is lent to this one ACK and cleared before the new INVITE, which must start
        // without a remote tag. The ACK also has to precede that INVITE, because sending it
        // replaces Invite, whose branch the ACK takes.
        RemoteTag = tag;
        SendAck();
        RemoteTag.clear();
    }
    TSipJobCallBase::Authenticate(Challenge);
}

void TSipJobCallOut::HandleMessage(const TSipMsg& Msg)
{
    TSipJobCallBase::HandleMessage(Msg);
    if (Finished || Msg.StatusCode == 401 || Msg.StatusCode == 407) return;
    if (Msg.StatusCode == 0) {
        const std::string method = Msg.Method();
        if (method == "BYE") {
            ReceivedBye(Msg);
        } else if (method == "CANCEL") {
            UserAgent.SendResponse(200, Msg);
            Finish(0, "");
        } else if (method == "INVITE") {
            UserAgent.SendResponse(488, Msg);  // no re-negotiation of a call we placed
        }
        return;
    }
    const int code = Msg.StatusCode;
    if (code == 180) {
        // Early media from a 183 may already be playing; a later 180 must not turn the state back
        // to ringing.
        if (!SessionActive) {
            SetCallState(tsRingBack);
            SetStatus(W("Вызов абонента"));
            Got180 = true;
        }
    } else if (code == 183) {
        if (!Got200 && !Got180) SetStatus(W("Вызов абонента"));
        // A 183 with a body brings audio before the answer, such as announcements. If its SDP
        // cannot be read the call just goes on waiting for the 200.
        if (!Msg.Body.empty()) {
            if (CallState != tsTalking) SetCallState(tsSessionStarted);
            try {
                RemoteSdp.ParseBody(Msg);
                if (!SessionActive) SessionStart();
            } catch (const std::exception& e) {
                UserAgent.Log(std::string("183 SDP: ") + e.what());
            }
        } else if (CallState != tsTalking) {
            SetCallState(tsRingBack);
        }
    } else if (code == 200 && Msg.CSeqMethod == "INVITE") {
        if (Got200) {
            SendAck();  // the 200 again: our ACK was lost
            return;
        }
        // Set before the SDP is read: should that fail, HangUp sees an answered call and sends
        // BYE, not CANCEL.
        Got200 = true;
        SendAck();
        SetStatus(W("Разговор"));
        SetCallState(tsTalking);
        Connected = true;
        TalkStart = UserAgent.Timers().UnixNow();
        try {
            RemoteSdp.ParseBody(Msg);
            // Runs also when a 183 has started the session, so StartSession can be called twice in
            // one call, now with the SDP of the 200.
            SessionStart();
        } catch (const std::exception& e) {
            UserAgent.Log(std::string("200 SDP: ") + e.what());
            if (Code == 0) Code = -1;
            HangUp();
            return;
        }
        // Sends the digits that followed a '#' in the dialled number.
        SendNextDtmf();
    } else if (code == 200 && Msg.CSeqMethod == "BYE") {
        Finish(Code, Text);
    } else if (code == 200 && Msg.CSeqMethod == "CANCEL") {
        // The INVITE's own answer (487) follows; it ends the call.
        TimeoutTimer.Start();
    } else if (IsCallErrorCode(code, true)) {
        if (Msg.CSeqMethod == "INVITE") SendAck();  // only an INVITE's answer is acknowledged
        SetCallState(tsCallFailed);
        Finish(code, Msg.Reason);
    }
}

void TSipJobCallOut::HangUp()
{
    if (HangUpCount > 0) {
        UserAgent.Log("END IGNORED");
        return;
    }
    TSIPvoip::TEntry e(UserAgent);
    TSipJobCallBase::HangUp();
    TSipMsg m;
    // An INVITE without a final answer is cancelled, an answered one ended with BYE. Finish comes
    // later, with the 200 to the BYE or the 487 to the INVITE.
    if (!Invite || Got200) {
        BuildBye(UserAgent.Account(), m, RemoteUri);
    } else {
        BuildCancel(UserAgent.Account(), m, RemoteUri, Invite.get());
    }
    SendRequest(m);
}

// ---- TSipJobCallIn ----------------------------------------------------------

void TSipJobCallIn::Start()
{
    TSipJobCallBase::Start();
    Media->IncomingCall();
    SetStatus(W("Входящий звонок"));
}

void TSipJobCallIn::HandleMessage(const TSipMsg& Msg)
{
    TSipJobCallBase::HandleMessage(Msg);
    // The dialog's remote tag is the caller's From tag; the To of what
    // arrives carries our own.
    if (Invite) RemoteTag = TagOf(Invite->HeaderValue("From"));
    if (Finished) return;
    if (Msg.StatusCode == 0) {
        const std::string method = Msg.Method();
        if (method == "INVITE") {
            const bool repeat = Invite != nullptr;
            // A repeated INVITE replaces the stored one, so later responses refer to the newest,
            // but the media stays as agreed from the first.
            Invite = std::make_unique<TSipMsg>(Msg);
            RemoteTag = TagOf(Msg.HeaderValue("From"));
            RemoteUri = UriOfHeader(Msg.HeaderValue("From", "unknown"));
            if (!repeat) {
                RemoteSdp.ParseBody(Msg);
                LocalSdp.Intersect(RemoteSdp);
            }
            SetStatus(W("Входящий звонок от ") + UserOfUri(RemoteUri));
        } else if (method == "BYE") {
            ReceivedBye(Msg);
        } else if (method == "CANCEL") {
            UserAgent.SendResponse(200, Msg);
            // CANCEL and INVITE are two transactions: the 200 above answers the CANCEL, and the
            // unanswered INVITE still needs its own final answer.
            if (Invite && !Answered) UserAgent.SendResponse(487, *Invite);
            Finish(0, "");
        }
        return;
    }
    if (Msg.StatusCode == 200 && Msg.CSeqMethod == "BYE") {
        Finish(Code, Text);
    } else if (IsCallErrorCode(Msg.StatusCode, false) && Msg.CSeqMethod != "REFER") {
        Finish(Msg.StatusCode, Msg.Reason);
    }
}

void TSipJobCallIn::HangUp()
{
    if (HangUpCount > 0) {
        UserAgent.Log("END IGNORED");
        return;
    }
    TSIPvoip::TEntry e(UserAgent);
    TSipJobCallBase::HangUp();
    // Before the answer there is no conversation for a BYE to end. The INVITE is refused instead,
    // and the call finishes here since no reply has to be awaited.
    if (!Connected) {
        if (Invite) UserAgent.SendResponse(486, *Invite);
        Finish(486, W("Занят"));
        return;
    }
    TSipMsg m;
    // The stored INVITE is passed for the caller's Call-ID, which differs from the account's.
    BuildBye(UserAgent.Account(), m, RemoteUri, Invite.get());
    SendRequest(m);
}

void TSipJobCallIn::Answer()
{
    if (Answered || Finished || !Invite) return;
    TSIPvoip::TEntry e(UserAgent);
    // Set first, so that Alerting below does not ring this call again.
    Answered = true;
    TSipJobCallBase* other = UserAgent.CurrentCall();
    if (other != nullptr && other != this) {
        // The other call loses its current place before it is touched, so its hang-up does not set
        // the phone to tsCallEnd.
        UserAgent.SetCurrentCall(nullptr);
        auto* in = dynamic_cast<TSipJobCallIn*>(other);
        // An unanswered incoming call is kept and goes back to waiting; an outgoing or answered
        // one is hung up.
        if (in != nullptr && !in->Answered) in->Media->Alerting();
        else other->HangUp();
    }
    UserAgent.SetCurrentCall(this);
    Media->Alerting();
    TSipMsg ok;
    BuildResponse(UserAgent.Account(), ok, 200, *Invite);
    PutSdpBody(LocalSdp, ok);
    // A response, so the CSeq numbering in SendRequest leaves it alone.
    SendRequest(ok);
    SetCallState(tsTalking);
    SetStatus(W("Разговор"));
    TalkStart = UserAgent.Timers().UnixNow();
    Connected = true;
    SessionStart();
    // A displaced unanswered call now counts as waiting, and this one no longer does.
    UserAgent.UpdateWaitingCount();
}

// ---- the user agent's call handling ------------------------------------------

void TSIPvoip::Call(const std::string& Number)
{
    TEntry e(*this);
    if (FCurrentCall != nullptr) {
        FTelephony->SetPhoneState(tsCallFailed);
        return;
    }
    // A new Call-ID for the call, set before Start because the INVITE takes it from the account.
    FAcc.CallID = NewSipTag() + "@" + FAcc.ServerHost;
    auto job = std::make_unique<TSipJobCallOut>(*this);
    TSipJobCallOut* call = job.get();
    FCurrentCall = call;
    FJobs.push_back(std::move(job));
    try {
        const std::string user = UserOfUri(Number);
        const size_t hash = user.find('#');
        const std::string dialled = user.substr(0, hash);
        // "100#23" dials 100 and sends 2 and 3 once the call is answered.
        if (hash != std::string::npos) call->DtmfQueue = user.substr(hash + 1);
        call->RemoteUri = "sip:" + dialled + "@" + HostOfUri(Number);
        call->Start();
    } catch (const std::exception& x) {
        Log(std::string("call: ") + x.what());
        FTelephony->SetPhoneState(tsCallFailed);
        try {
            call->Finish(-2, W("Внутренняя ошибка"));
        } catch (...) {
        }
        // Without this the failed call would stay current and block the next one. FJobs still owns
        // the job.
        FCurrentCall = nullptr;
    }
}

void TSIPvoip::IncomingInvite(const TSipMsg& Msg)
{
    // The provisional answer goes first, so the caller stops repeating the INVITE while the checks
    // run.
    SendResponse(100, Msg);
    int waiting = 0;
    // Counts the ringing current call too, unlike UpdateWaitingCount.
    for (const auto& j : FJobs) {
        auto* in = dynamic_cast<TSipJobCallIn*>(j.get());
        if (in != nullptr && !in->Answered && !in->Finished) ++waiting;
    }
    if (waiting >= kMaxWaitingCalls) {
        SendResponse(486, Msg);
        return;
    }
    const int code = CheckIncomingCall(Msg);
    if (code != 0) {
        SendResponse(code, Msg);
        return;
    }
    TSipMsg inv = Msg;
    const std::string to = inv.HeaderValue("To");
    // Responses copy To as it stands, so putting our tag into the stored copy gives them the same
    // tag throughout the dialog.
    if (to.find(";tag=") == std::string::npos) inv.SetHeader("To", to + ";tag=" + FAcc.FromTag);
    auto job = std::make_unique<TSipJobCallIn>(*this);
    TSipJobCallIn* call = job.get();
    FJobs.push_back(std::move(job));
    const bool current = !FTelephony->IsBusy(false) && FCurrentCall == nullptr;
    if (current) FCurrentCall = call;
    try {
        call->CallID = inv.HeaderValue("Call-ID");
        // Comes before Start: it stores the INVITE and sets the remote address and SDP that the
        // rest of the call needs.
        call->HandleMessage(inv);
        call->Start();
        // Assigned directly, so the phone is not told here; IncomingCall does that for the current
        // call, the waiting count for others.
        call->CallState = tsCallIn;
        if (current) FTelephony->IncomingCall(UserOfUri(call->RemoteUri));
        else UpdateWaitingCount();
        SendResponse(180, inv);
    } catch (const std::exception& x) {
        Log(std::string("incoming call: ") + x.what());
        SendResponse(486, inv);
        call->Finish(-2, W("Внутренняя ошибка"));
    }
}

void TSIPvoip::UpdateWaitingCount()
{
    int n = 0;
    for (const auto& j : FJobs) {
        auto* in = dynamic_cast<TSipJobCallIn*>(j.get());
        if (in != nullptr && !in->Answered && !in->Finished && in != FCurrentCall) ++n;
    }
    FTelephony->SetWaitingCount(n);
}

void TSIPvoip::OnPhoneEvent(TPhoneState State)
{
    Log("phone=" + PhoneStateName(State));
    if (FTelephony->IsBusy(false) || State != tsReady) return;
    TSipJobCallIn* waiting = nullptr;
    // New calls are appended to FJobs, so the first match is the one that has waited longest.
    for (const auto& j : FJobs) {
        auto* in = dynamic_cast<TSipJobCallIn*>(j.get());
        if (in != nullptr && !in->Answered && !in->Finished) {
            waiting = in;
            break;
        }
    }
    // An ended call can stay current while its last answers are awaited; it gives way here so that
    // the waiting one can ring.
    if (waiting != nullptr && FCurrentCall != nullptr &&
        (FCurrentCall->CallState == tsCallFailed || FCurrentCall->CallState == tsCallEnd))
        FCurrentCall = nullptr;
    if (FCurrentCall == nullptr && waiting != nullptr) {
        FCurrentCall = waiting;
        waiting->Media->Alerting();
    }
    UpdateWaitingCount();
}
