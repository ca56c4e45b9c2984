/*
 * Carries out SIP requests as jobs and keeps the registration in step with the wanted online
 * state. AddJob lists a job and starts it; the job builds its request, keeps a copy for resending
 * and passes it to TSIPvoip::Send. A received message goes through the queue to HandleMessage,
 * which gives it to the job with the same Call-ID or else treats it as unmatched. A job ends
 * through Finish and JobDone, where a registration result decides whether Connect or
 * ScheduleReconnect runs next. Finished jobs wait in FDone until the outermost TEntry ends.
 */
#include "phone/SipVoip.h"

#include <algorithm>

#include "SDK/UnitLog.h"
#include "phone/SipCall.h"
#include "platform/core/cp1251.h"
#include "platform/core/format.h"
#include "platform/core/stringlist.h"

namespace {

// Changes A to Z alone; other bytes, such as Cyrillic letters in CP1251, stay as they are.
std::string LowerAscii(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

}  // namespace

std::string SipLogText(const TSipMsg& Msg)
{
    // Works on a copy, so the caller's message keeps its credentials.
    TSipMsg copy = Msg;
    for (auto& h : copy.Headers)
        if (h.NameIs("Authorization") || h.NameIs("Proxy-Authorization")) h.Value = "<hidden>";
    return copy.AsText();
}

// ---- TSipJob ----------------------------------------------------------------

TSipJob::TSipJob(TSIPvoip& UA)
    : UserAgent(UA),
      CallID(NewSipTag()),
      ResendTimer(UA.Timers(), 2000, [this] {
          // The tick may finish this job; the entry keeps the object alive until the tick has
          // returned.
          TSIPvoip::TEntry e(UserAgent);
          ResendTick();
      }),
      TimeoutTimer(UA.Timers(), 13000, [this] {
          TSIPvoip::TEntry e(UserAgent);
          TimeoutTimer.Stop();
          Finish(408, "timeout");
      })
{
    StartTime = UA.Timers().UnixNow();
    ResendTimer.Start();
    TimeoutTimer.Start();
}

TSipJob::~TSipJob() = default;

// Each new request sets the count to 0, so the ticks at 2, 4 and 6 s resend and the one at 8 s
// gives up. A refusal by ConfirmResend skips that resend but still counts.
void TSipJob::ResendTick()
{
    if (!LastRequest || Finished) {
        ResendTimer.Stop();
        return;
    }
    if (++ResendCount > 3) {
        ConfirmResend();
        ResendTimer.Stop();
        // A copy, because TimedOut is virtual and an override that sends another request would
        // replace LastRequest.
        const TSipMsg last = *LastRequest;
        TimedOut(last);
        return;
    }
    if (ConfirmResend()) UserAgent.Send(*LastRequest, true);
}

void TSipJob::TimedOut(const TSipMsg& Request)
{
    // SIP sends no answer to an ACK, so silence after one is not a failure.
    if (Request.CSeqMethod != "ACK") Finish(408, "timeout");
}

// Builds the challenged method anew from the challenge and sends it through SendRequest, which is
// virtual, so a derived job can adjust the retry too. The body of an INFO does not come back with
// the challenge and is taken from InfoBody.
void TSipJob::Authenticate(const TSipMsg& Challenge)
{
    TSipAccount& a = UserAgent.Account();
    const std::string method = Challenge.CSeqMethod;
    const std::string uri = UriOfHeader(Challenge.HeaderValue("To"));
    TSipMsg m;
    if (method == "REGISTER") BuildRegister(a, m, &Challenge);
    else if (method == "INVITE") BuildInvite(a, m, uri, &Challenge);
    else if (method == "BYE") BuildBye(a, m, uri, &Challenge);
    else if (method == "ACK") BuildAck(a, m, uri, &Challenge);
    else if (method == "CANCEL") BuildCancel(a, m, uri, &Challenge);
    else if (method == "INFO") BuildInfo(a, m, uri, InfoBody, &Challenge);
    else return;
    if (!m.CSeqMethod.empty()) SendRequest(m);
}

void TSipJob::SendRequest(TSipMsg& Request)
{
    if (Request.HeaderValue("Call-ID") != CallID) Request.SetHeader("Call-ID", CallID);
    // Once the far end's tag is known, requests must carry it to belong to the dialog:
    // "<sip:101@host>" becomes "<sip:101@host>;tag=ab12". A To that has a tag already is left
    // alone.
    if (!RemoteTag.empty()) {
        const std::string to = Request.HeaderValue("To");
        if (to.find(";tag=") == std::string::npos) Request.SetHeader("To", to + ";tag=" + RemoteTag);
    }
    if (!Request.CSeqMethod.empty()) {
        // Stored after the headers are settled and before sending, so a resend repeats the same
        // request and one that could not go out is tried again by the next tick.
        LastRequest = std::make_unique<TSipMsg>(Request);
        ResendCount = 0;
        ResendTimer.Start();
    }
    UserAgent.Send(Request);
}

void TSipJob::HandleMessage(const TSipMsg& Msg)
{
    // Any message for this job shows that the far end is answering, so both timers stop. Derived
    // classes call this first and then have to check Finished, as a repeated challenge ends the
    // job here.
    ResendCount = 0;
    ResendTimer.Stop();
    TimeoutTimer.Stop();
    // A challenge ends its transaction and opens no dialog: its To tag is
    // not the remote party's and must not go into the next request.
    const std::string to = Msg.HeaderValue("To");
    const size_t tag = to.find(";tag=");
    if (tag != std::string::npos && Msg.StatusCode != 401 && Msg.StatusCode != 407) RemoteTag = to.substr(tag + 5);
    switch (Msg.StatusCode) {
    case 100:
        // 100 only says that the request arrived: resending stays off, and the final answer gets
        // another 13 s.
        TimeoutTimer.Start();
        break;
    case 200:
        ChallengedMethod.clear();
        break;
    case 401:
    case 407:
        // Each method gets one authenticated retry. A second challenge to the same method means
        // that the credentials were refused, so the job ends with 401 or 407; a 200 in between
        // clears the memory.
        if (Msg.CSeqMethod != ChallengedMethod) {
            ChallengedMethod = Msg.CSeqMethod;
            Authenticate(Msg);
        } else {
            Finish(Msg.StatusCode, W("Ошибка при авторизации"));
        }
        break;
    default:
        break;
    }
}

void TSipJob::Start()
{
    StartTime = UserAgent.Timers().UnixNow();
    if (UserAgent.OnJobStarted) UserAgent.OnJobStarted(this);
}

void TSipJob::Finish(int ACode, const std::string& AText)
{
    // Only the first call counts; a late time-out or answer cannot change the result or report the
    // job twice.
    if (Finished) return;
    // A code set before Finish wins over the argument, and JobDone judges the job by that stored
    // code.
    if (Code == 0) {
        Code = ACode;
        Text = AText;
    }
    Finished = true;
    ResendTimer.Stop();
    TimeoutTimer.Stop();
    UserAgent.JobDone(this);
}

void TSipJob::SetStatus(const std::string& AText)
{
    if (AText == Status) return;
    Status = AText;
    if (OnStatus) OnStatus(this);
}

bool TSipJob::ConfirmResend()
{
    // Resending is allowed unless a hook sets this to false.
    bool allow = true;
    if (UserAgent.OnResendConfirm) UserAgent.OnResendConfirm(this, allow);
    return allow;
}

void TSipJobRegister::Start()
{
    TSipJob::Start();
    SetStatus(W("Соединение с сервером..."));
    TSipMsg m;
    BuildRegister(UserAgent.Account(), m);
    SendRequest(m);
}

void TSipJobRegister::HandleMessage(const TSipMsg& Msg)
{
    TSipJob::HandleMessage(Msg);
    if (!Finished && Msg.StatusCode == 200 && Msg.CSeqMethod == "REGISTER") Finish(0, "");
}

void TSipJobRegister::Finish(int ACode, const std::string& AText)
{
    // Checked here as well as in the base, or a second call would still change the status shown.
    if (Finished) return;
    SetStatus(ACode != 0 ? W("Не в сети") : W("В сети"));
    TSipJob::Finish(ACode, AText);
}

void TSipJobRegisterOff::Start()
{
    TSipJob::Start();
    SetStatus(W("Не в сети"));
    TSipMsg m;
    BuildRegister(UserAgent.Account(), m);
    SendRequest(m);
}

void TSipJobRegisterOff::SendRequest(TSipMsg& Request)
{
    // Done here rather than in Start, so the authenticated retry carries "Expires: 0" too; without
    // it the retry would register the phone again.
    if (Request.CSeqMethod == "REGISTER") {
        Request.SetHeader("Expires", "0");
        Request.SetHeader("Call-ID", CallID);
    }
    TSipJob::SendRequest(Request);
}

void TSipJobRegisterOff::HandleMessage(const TSipMsg& Msg)
{
    TSipJob::HandleMessage(Msg);
    if (!Finished && Msg.StatusCode == 200 && Msg.CSeqMethod == "REGISTER") Finish(0, "");
}

// ---- TSIPvoip ---------------------------------------------------------------

TSIPvoip::TSIPvoip(TSipTimerSource* Timers)
    : FOwnTimers(Timers ? nullptr : new TQtSipTimerSource),
      FTimers(Timers ? Timers : FOwnTimers.get()),
      FTelephony(std::make_unique<TTelephonyEvents>(*FTimers)),
      FKeepAliveTimer(*FTimers, kKeepAliveMs, [this] {
          // Like each entry, this holds back the freeing of jobs that finish during the tick.
          TEntry e(*this);
          KeepAliveTick();
      }),
      FReconnectTimer(*FTimers, kReconnectMs, [this] {
          TEntry e(*this);
          // Used as a one-shot timer: ScheduleReconnect starts it again if this attempt fails too.
          FReconnectTimer.Stop();
          if (FActive && !FRegistered) Connect();
      }),
      FEndpoint(std::make_unique<TUDPClient>()),
      FInQueue(kInQueueCapacity)
{
    FAcc.CallID = NewSipTag();
    FAcc.FromTag = NewSipTag();
    FTelephony->OnPhoneState = [this](TPhoneState s) { OnPhoneEvent(s); };
}

TSIPvoip::~TSIPvoip()
{
    // The hooks go first, so nothing below calls back into the owner. The endpoint is closed
    // before the queue is cleared, since its receive handler is what fills the queue with
    // functions that hold this object.
    OnMessageIn = nullptr;
    OnMessageOut = nullptr;
    OnStateChanged = nullptr;
    OnJobStarted = nullptr;
    OnJobDone = nullptr;
    OnResendConfirm = nullptr;
    OnIncomingInvite = nullptr;
    OnLog = nullptr;
    FEndpoint->OnClosed = nullptr;
    FEndpoint->Close();
    FInQueue.Clear();
    FCurrentCall = nullptr;
    FJobs.clear();
    FDone.clear();
    FTelephony->OnPhoneState = nullptr;
}

void TSIPvoip::Log(const std::string& Text)
{
    if (OnLog) OnLog(this, Text);
}

void TSIPvoip::SetServer(const std::string& Server)
{
    const size_t colon = Server.find(':');
    const std::string host = Server.substr(0, colon);
    // "pbx:5070" gives port 5070; "pbx", "pbx:abc" and "pbx:70000" all give 5060.
    int port = 5060;
    if (colon != std::string::npos && (!TryStrToInt(Server.substr(colon + 1), port) || port <= 0 || port > 65535))
        port = 5060;
    if (host == FAcc.ServerHost && port == FAcc.ServerPort) return;
    TEntry e(*this);
    FEndpoint->Close();
    FAcc.ServerHost = host;
    FAcc.ServerPort = port;
    FRegistered = false;
    FAcc.CallID = NewSipTag() + "@" + Server;
    Connect();
}

void TSIPvoip::SetActive(bool On)
{
    if (On == FActive) return;
    TEntry e(*this);
    FActive = On;
    // Going offline resets the reconnect count here, so the next time online begins with the short
    // delay again.
    StateChanged();
    FReconnectTimer.Stop();
    Connect();
}

void TSIPvoip::SetLocalPort(int Port)
{
    if (Port == FAcc.LocalPort) return;
    // Takes effect when Connect next sets up the endpoint.
    FAcc.LocalPort = Port;
    FEndpoint->Close();
}

// Compares the wanted state with the reached one and starts the job that closes the gap, or none
// if they agree. It can be called at any time: state changes, the reconnect timer and finished
// registrations all come through here.
void TSIPvoip::Connect()
{
    TEntry e(*this);
    try {
        if (FActive && !FEndpoint->Active()) {
            FEndpoint->Setup(FAcc.ServerHost, static_cast<uint16_t>(FAcc.ServerPort), true, true,
                             [this](TUDPClient*, const char* d, int n, const std::string& ip, uint16_t port) {
                                 OnUdpReceive(d, n, ip, port);
                             },
                             static_cast<uint16_t>(FAcc.LocalPort));
            FEndpoint->OnClosed = [this](TUDPClient* s) { OnUDPClosed(s); };
            // Going offline keeps the endpoint open for the unregistration;
            // it closes once that is done.
            FEndpoint->SetActive(true);
        }
        // Keeps the port really in use, so a later set-up asks for the same one.
        if (FEndpoint->Active()) FAcc.LocalPort = FEndpoint->LocalPort();
    } catch (const std::exception& x) {
        Log(std::string("connect: ") + x.what());
        FRegistered = false;
        if (FActive) ScheduleReconnect();
    }
    if (FActive == FRegistered) {
        // Offline, nothing registered and nothing running: nothing needs
        // the endpoint any more.
        if (!FActive && FJobs.empty()) FEndpoint->Close();
        return;
    }
    std::unique_ptr<TSipJob> job;
    if (FActive) {
        // One registration at a time: a reconnect while one runs waits for it.
        for (const auto& j : FJobs)
            if (dynamic_cast<TSipJobRegister*>(j.get()) && !j->Finished) return;
        job = std::make_unique<TSipJobRegister>(*this);
    } else if (FAcc.Password.empty()) {
        FRegistered = false;
        FEndpoint->Close();
        StateChanged();
        return;
    } else {
        job = std::make_unique<TSipJobRegisterOff>(*this);
        // Cleared before the job runs, so another Connect while offline does not start a second
        // unregistration.
        FRegistered = false;
        StateChanged();
    }
    AddJob(std::move(job));
}

void TSIPvoip::AddJob(std::unique_ptr<TSipJob> Job)
{
    TEntry e(*this);
    TSipJob* j = Job.get();
    // Listed before it starts, because JobDone ignores a job that is not in FJobs and a job may
    // finish inside Start.
    FJobs.push_back(std::move(Job));
    j->Start();
}

void TSIPvoip::StateChanged()
{
    if (!FActive || FRegistered) FReconnectTimer.Tag = 0;
    if (OnStateChanged) OnStateChanged(this);
}

void TSIPvoip::ScheduleReconnect()
{
    FReconnectTimer.Stop();
    if (FReconnectTimer.Tag < kMaxReconnectCount) ++FReconnectTimer.Tag;
    const intptr_t n = FReconnectTimer.Tag;
    // The delays are 3 s, 13 s, 23 s and so on, up to 993 s at the count of 100. StateChanged sets
    // the count back to 0 once the phone is registered or offline.
    FReconnectTimer.SetInterval(n <= 1 ? 3000u : static_cast<uint32_t>(n * 10000 - 7000));
    FReconnectTimer.Start();
}

void TSIPvoip::OnUDPClosed(TUDPClient* Sender)
{
    WriteLog("TSIPvoip.OnUDPClosed()", 0);
    // A close while offline is expected and must not start a reconnect.
    if (Sender != FEndpoint.get() || !FActive) return;
    TEntry e(*this);
    FRegistered = false;
    StateChanged();
    ScheduleReconnect();
}

void TSIPvoip::KeepAliveTick()
{
    FKeepAliveTimer.Stop();
    if (!FRegistered) return;
    // With no other traffic, the ticks 40 and 80 s after a registration send an empty message, and
    // the one at 120 s sends a new REGISTER.
    if (FTimers->UnixNow() - FLastRegistered < kReRegisterSeconds) {
        TSipMsg empty;
        Send(empty);
    } else {
        AddJob(std::make_unique<TSipJobRegister>(*this));
    }
}

void TSIPvoip::Send(TSipMsg& Msg, bool Resend)
{
    TEntry e(*this);
    // Started again only after a successful send, so the keep-alive counts from the last traffic.
    FKeepAliveTimer.Stop();
    try {
        if (FEndpoint->Active()) {
            if (!FEndpoint->SendText(Msg.AsWireText())) {
                // The socket refused the datagram (too large, no route, the
                // server's address unknown): nothing went out, so nothing is
                // reported as sent or counted, and the registration is
                // renewed as after any endpoint error.
                Log("send: \"" + Msg.StartLine + "\" was not sent");
                if (FActive) {
                    FRegistered = false;
                    StateChanged();
                    ScheduleReconnect();
                }
                return;
            }
            // HandleUnmatchedResponse looks these up, so a further challenge to this BYE gets no
            // answer.
            if (Msg.Method() == "BYE" && (Msg.FindHeader("Authorization") || Msg.FindHeader("Proxy-Authorization")))
                Remember(FByesWithCredentials, Msg.HeaderValue("Call-ID"));
            if (OnMessageOut) OnMessageOut(Msg);
            // Resends, responses and the empty keep-alive do not count: only a new request moves
            // its method's counter.
            if (!Resend && Msg.IsRequest() && !Msg.CSeqMethod.empty()) FAcc.Commands.Increment(Msg.CSeqMethod);
            FKeepAliveTimer.Start();
        } else {
            Log("UDP not Active \"" + Msg.StartLine + "\"");
            if (FActive) {
                FRegistered = false;
                StateChanged();
                ScheduleReconnect();
            }
        }
    } catch (const std::exception& x) {
        Log(std::string("send: ") + x.what());
    }
}

void TSIPvoip::SendResponse(int Code, const TSipMsg& Request, TSDPObj* Sdp)
{
    TSipMsg m;
    BuildResponse(FAcc, m, Code, Request);
    if (Request.Method() == "OPTIONS" || Code == 501) m.AddHeader("Allow", kSipAllowedMethods);
    if (Sdp != nullptr) PutSdpBody(*Sdp, m);
    Send(m);
}

TSipJob* TSIPvoip::FindJob(const std::string& CallID) const
{
    // A job moved to FDone is no longer found, so late messages for it are handled as unmatched.
    for (const auto& j : FJobs)
        if (j->CallID == CallID) return j.get();
    return nullptr;
}

// Runs on the receive thread. It therefore logs with WriteLog rather than through the OnLog hook
// and leaves everything but parsing to the queued function.
void TSIPvoip::OnUdpReceive(const char* Data, int Length, const std::string& IP, uint16_t Port)
{
    if (Length <= 0) return;
    // Signalling comes from the server only: anything else could end calls
    // or pose as the registrar.
    if (IP != FEndpoint->RemoteIP() || Port != FAcc.ServerPort) {
        WriteLog("SIP: datagram from " + IP + ":" + std::to_string(Port) + " dropped", 0);
        return;
    }
    auto msg = std::make_shared<TSipMsg>();
    msg->Parse(std::string_view(Data, static_cast<size_t>(Length)));
    const bool queued = FInQueue.Push([this, msg] {
        TEntry e(*this);
        try {
            HandleMessage(*msg);
        } catch (const std::exception& x) {
            Log(std::string("message: ") + x.what());
            // After an exception the state of the call and the registration is unknown, so the
            // call is ended and the phone registers again.
            if (FCurrentCall) FCurrentCall->Finish(-3, W("Внутренняя ошибка"));
            FRegistered = false;
            Connect();
        }
    });
    if (!queued) {
        const uint64_t n = FInQueue.Dropped();
        // True for 1, 2, 4, 8 and so on, so a flood of datagrams writes few log lines.
        if ((n & (n - 1)) == 0) WriteLog("SIP: receive queue full, " + std::to_string(n) + " dropped", 0);
    }
}

void TSIPvoip::HandleMessage(const TSipMsg& Msg)
{
    TEntry e(*this);
    FKeepAliveTimer.Start();
    // For user 101 this finds "<sip:101@" but not "<sip:1101@". A message that names the user in
    // neither To nor From is only shown to OnMessageIn, marked as ignored.
    const std::string key = "<sip:" + LowerAscii(FAcc.UserName) + "@";
    if (LowerAscii(Msg.HeaderValue("To")).find(key) == std::string::npos &&
        LowerAscii(Msg.HeaderValue("From")).find(key) == std::string::npos) {
        TSipMsg marked = Msg;
        marked.StartLine = "IGNORED*****************" + marked.StartLine;
        if (OnMessageIn) OnMessageIn(marked);
        return;
    }
    if (OnMessageIn) OnMessageIn(Msg);
    FAcc.Commands.Seen(Msg.CSeqMethod, Msg.CSeqNumber);
    // A missing Call-ID is looked up as "NULL", so it does not match a job by way of an empty
    // string.
    if (TSipJob* job = FindJob(Msg.HeaderValue("Call-ID", "NULL"))) {
        job->HandleMessage(Msg);
        return;
    }
    if (Msg.StatusCode == 0) HandleUnmatchedRequest(Msg);
    else HandleUnmatchedResponse(Msg);
}

// Every request but ACK gets a final answer.
void TSIPvoip::HandleUnmatchedRequest(const TSipMsg& Msg)
{
    const std::string method = Msg.Method();
    if (method == "ACK" || method.empty()) return;
    // BYE and CANCEL get 200 even though no call matches, so the sender can stop repeating them.
    // INFO and REFER need an existing call and get 481.
    if (method == "BYE" || method == "CANCEL" || method == "OPTIONS") SendResponse(200, Msg);
    else if (method == "INVITE") IncomingInvite(Msg);
    else if (method == "INFO" || method == "REFER") SendResponse(481, Msg);
    else SendResponse(501, Msg);
}

void TSIPvoip::Remember(std::deque<std::string>& List, const std::string& CallID)
{
    // Holds each Call-ID once and forgets the oldest beyond 64.
    if (std::find(List.begin(), List.end(), CallID) != List.end()) return;
    List.push_back(CallID);
    while (List.size() > kMaxByeMemory) List.pop_front();
}

// A challenge to a BYE whose call is gone: answered once per Call-ID, and
// never when that BYE carried credentials already, so two parties cannot
// keep each other busy.
void TSIPvoip::HandleUnmatchedResponse(const TSipMsg& Msg)
{
    if ((Msg.StatusCode != 401 && Msg.StatusCode != 407) || Msg.CSeqMethod != "BYE" || !Msg.FindHeader("To"))
        return;
    const std::string callid = Msg.HeaderValue("Call-ID");
    auto known = [&](const std::deque<std::string>& l) { return std::find(l.begin(), l.end(), callid) != l.end(); };
    if (known(FByeChallengesAnswered) || known(FByesWithCredentials)) {
        Log("BYE challenge for " + callid + " not answered again");
        return;
    }
    // Noted before sending, so even a failed attempt is not repeated.
    Remember(FByeChallengesAnswered, callid);
    const std::string to = Msg.HeaderValue("To");
    TSipMsg bye;
    BuildBye(FAcc, bye, UriOfHeader(to), &Msg);
    // The dialog's remote tag goes with it, or the far end knows no call.
    bye.SetHeader("To", to);
    Send(bye);
}

void TSIPvoip::JobDone(TSipJob* Job)
{
    TEntry e(*this);
    auto it = std::find_if(FJobs.begin(), FJobs.end(), [&](const auto& p) { return p.get() == Job; });
    // A job that has already been moved out is not counted a second time.
    if (it == FJobs.end()) return;
    if (dynamic_cast<TSipJobRegister*>(Job)) {
        const bool was = FRegistered;
        FRegistered = Job->Code == 0;
        if (FRegistered) FLastRegistered = FTimers->UnixNow();
        if (was != FRegistered) StateChanged();
        // A refused login is not retried, as the same password would be refused again; other
        // failures are.
        if (Job->Code != 0 && FActive && Job->Code != 401 && Job->Code != 407) ScheduleReconnect();
        // The user went offline while the REGISTER was running; if it succeeded, Connect now
        // unregisters.
        if (!FActive) Connect();
    } else if (dynamic_cast<TSipJobRegisterOff*>(Job)) {
        if (FActive) Connect();
        else if (FJobs.size() <= 1) FEndpoint->Detach();
    }
    if (OnJobDone) OnJobDone(Job);
    if (Job == FCurrentCall) FCurrentCall = nullptr;
    // Searched again, because Connect and OnJobDone may have added jobs, and a growing vector
    // invalidates the old iterator.
    it = std::find_if(FJobs.begin(), FJobs.end(), [&](const auto& p) { return p.get() == Job; });
    if (it != FJobs.end()) {
        // Moved, not destroyed: the job's own Finish is still running and called this method.
        FDone.push_back(std::move(*it));
        FJobs.erase(it);
    }
    UpdateWaitingCount();
}

void TSIPvoip::FreeDoneJobs()
{
    while (!FDone.empty()) {
        // Emptied into a local list first, so a destructor that finishes or frees other jobs does
        // not touch the list being cleared; the loop then takes what was added.
        auto done = std::move(FDone);
        done.clear();
    }
}

int TSIPvoip::CheckIncomingCall(const TSipMsg& Invite)
{
    // Stays 0 unless the hook sets another code.
    int code = 0;
    if (OnIncomingInvite) OnIncomingInvite(Invite, code);
    return code;
}
