// Calls against the scripted peer with timers on a hand-driven clock:
// outgoing calls with DTMF, cancelling after a challenge, error answers,
// incoming calls refused, answered, waiting and capped, BYE and REFER.

#include <gtest/gtest.h>

#include "phone/tests/ua_fixture.h"
#include "platform/core/cp1251.h"

namespace {

// Each test plays the far end itself: it reads a request from the peer, answers it, and checks the
// next message, the phone state and the done list. Timers run on the fixture's clock, so nothing
// is resent or timed out until a test advances it.
class SipCallTest : public TUAFixture {
protected:
    // Null once no call is current, which the tests use to see that a call has really ended.
    TSipJobCallBase* Current() { return ua->CurrentCall(); }
    // An outgoing call brought to talking; answers the INVITE and reads the ACK.
    TSipMsg Talking(const std::string& Number, TSipMsg* Ack = nullptr)
    {
        // The order matters: 180 must show as ring-back before the 200 with SDP moves the phone to
        // talking. The INVITE is returned because later requests are checked against its Call-ID
        // and CSeq.
        ua->Call(Number);
        const TSipMsg inv = peer.Expect("INVITE");
        ReplyAndWait(inv, 100, "Trying");
        ReplyAndWait(inv, 180, "Ringing");
        EXPECT_EQ(ua->Telephony().PhoneState(), tsRingBack);
        ReplyAndWait(inv, 200, "OK", "Content-Type: application/sdp\r\n", kPeerSdp);
        const TSipMsg ack = peer.Expect("ACK");
        if (Ack) *Ack = ack;
        EXPECT_EQ(ua->Telephony().PhoneState(), tsTalking);
        return inv;
    }
};

TEST_F(SipCallTest, DigitsAfterHashFollowTheAnswerOneAtATime)
{
    Register();
    TSipMsg ack;
    // The part after the hash is not dialled: the INVITE goes to 123, and 4 and 5 wait as digits
    // until the call is answered.
    const TSipMsg inv = Talking("sip:123#45@127.0.0.1", &ack);
    EXPECT_EQ(inv.StartLine, "INVITE sip:123@127.0.0.1 SIP/2.0");
    EXPECT_NE(inv.HeaderValue("Call-ID"), ua->Account().CallID);
    EXPECT_EQ(inv.HeaderValue("Content-Type"), "application/sdp");
    EXPECT_EQ(ack.CSeqNumber, inv.CSeqNumber);
    EXPECT_EQ(BranchOfVia(ack.HeaderValue("Via")), BranchOfVia(inv.HeaderValue("Via")));
    // The tag comes from the peer's answer; from here on it must be in the To of each request we
    // send in this dialog.
    EXPECT_EQ(ack.HeaderValue("To"), "<sip:123@127.0.0.1>;tag=peer-tag");
    ASSERT_NE(Current(), nullptr);
    EXPECT_EQ(Current()->MediaSdp().FirstPayload(), 0);
    const TSipMsg i1 = peer.Expect("INFO");
    EXPECT_TRUE(peer.Raw.ends_with("Content-Length: 1\r\n\r\n4")) << peer.Raw;
    EXPECT_EQ(i1.HeaderValue("Content-Type"), "application/dtmf");
    EXPECT_EQ(i1.HeaderValue("To"), "<sip:123@127.0.0.1>;tag=peer-tag");
    EXPECT_EQ(i1.HeaderValue("Call-ID"), inv.HeaderValue("Call-ID"));
    // The 5 is held back until the INFO with the 4 is answered, so the digits cannot overtake each
    // other on UDP.
    EXPECT_TRUE(peer.Quiet());
    ReplyAndWait(i1, 200, "OK");
    const TSipMsg i2 = peer.Expect("INFO");
    EXPECT_TRUE(peer.Raw.ends_with("\r\n\r\n5")) << peer.Raw;
    EXPECT_EQ(i2.CSeqNumber, i1.CSeqNumber + 1);
    ReplyAndWait(i2, 200, "OK");
    EXPECT_TRUE(peer.Quiet());

    // Feature keys map to their codes.
    Current()->SendDtmf("*#A");
    // The body carries the event number, not the character: star is 10, hash is 11 and A is 12.
    // The loop answers each INFO, since the next one waits for that.
    for (const char* body : {"10", "11", "12"}) {
        const TSipMsg i = peer.Expect("INFO");
        EXPECT_TRUE(peer.Raw.ends_with(std::string("\r\n\r\n") + body)) << peer.Raw;
        ReplyAndWait(i, 200, "OK");
    }
    // Hanging up twice sends one BYE; its 200 ends the call.
    TSipJobCallBase* call = Current();
    call->HangUp();
    // The second call comes while the first BYE is still unanswered and must not send another.
    call->HangUp();
    const TSipMsg bye = peer.Expect("BYE");
    EXPECT_EQ(bye.HeaderValue("To"), "<sip:123@127.0.0.1>;tag=peer-tag");
    EXPECT_TRUE(peer.Quiet());
    ReplyAndWait(bye, 200, "OK");
    ASSERT_FALSE(done.empty());
    // The registration has left an entry in done as well; the call flag shows that the last one
    // belongs to the call.
    EXPECT_TRUE(done.back().call);
    EXPECT_EQ(done.back().status, W("Разговор завершен"));
    EXPECT_EQ(Current(), nullptr);
}

// The INVITE re-issued with credentials is the one the CANCEL and the ACKs
// name: its branch and its CSeq number.
TEST_F(SipCallTest, CancelAfterAChallengeNamesTheReissuedInvite)
{
    Register();
    ua->Call("sip:200@127.0.0.1");
    const TSipMsg inv1 = peer.Expect("INVITE");
    // The challenge ends the first INVITE's transaction: it is acknowledged under its own number,
    // and the call goes on with a second INVITE.
    ReplyAndWait(inv1, 407, "Proxy Authentication Required",
                 "Proxy-Authenticate: Digest realm=\"kyv\", nonce=\"n7\", qop=\"auth\"\r\n");
    const TSipMsg ack1 = peer.Expect("ACK");
    EXPECT_EQ(ack1.CSeqNumber, inv1.CSeqNumber);
    EXPECT_EQ(BranchOfVia(ack1.HeaderValue("Via")), BranchOfVia(inv1.HeaderValue("Via")));
    EXPECT_EQ(ack1.HeaderValue("To"), "<sip:200@127.0.0.1>;tag=peer-tag");
    const TSipMsg inv2 = peer.Expect("INVITE");
    EXPECT_EQ(inv2.CSeqNumber, inv1.CSeqNumber + 1);
    EXPECT_TRUE(inv2.HeaderValue("Proxy-Authorization").starts_with("Digest username=\"101\""));
    // The tag of the 407 must not be carried over: the new INVITE starts afresh, and no dialog
    // exists yet.
    EXPECT_EQ(inv2.HeaderValue("To"), "<sip:200@127.0.0.1>");
    EXPECT_EQ(inv2.HeaderValue("Call-ID"), inv1.HeaderValue("Call-ID"));
    // SIP allows a CANCEL only after a provisional answer, so the 100 has to arrive before the
    // hang-up.
    ReplyAndWait(inv2, 100, "Trying");
    Current()->HangUp();
    const TSipMsg cancel = peer.Expect("CANCEL");
    EXPECT_EQ(BranchOfVia(cancel.HeaderValue("Via")), BranchOfVia(inv2.HeaderValue("Via")));
    // A CANCEL takes the number of the INVITE it cancels instead of a new one; together with the
    // branch this lets the far end find the request.
    EXPECT_EQ(cancel.HeaderValue("CSeq"), std::to_string(inv2.CSeqNumber) + " CANCEL");
    EXPECT_EQ(cancel.HeaderValue("To"), "<sip:200@127.0.0.1>");
    ReplyAndWait(cancel, 200, "OK");
    EXPECT_TRUE(done.size() == 1);  // still waiting for the INVITE's answer
    // The 200 above answered only the CANCEL. The call ends with the INVITE's own final answer,
    // which must be acknowledged like any other.
    ReplyAndWait(inv2, 487, "Request Terminated");
    const TSipMsg ack2 = peer.Expect("ACK");
    EXPECT_EQ(ack2.CSeqNumber, inv2.CSeqNumber);
    EXPECT_EQ(BranchOfVia(ack2.HeaderValue("Via")), BranchOfVia(inv2.HeaderValue("Via")));
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done.back().code, 487);
    EXPECT_EQ(done.back().status, W("Отмена (Вызов прерван)"));
    EXPECT_EQ(ua->Telephony().PhoneState(), tsCallFailed);
    // The failed state is shown for a while and leaves by timer, so a test that goes on to another
    // call advances the clock first.
    clock.Advance(TTelephonyEvents::kReadyAgainMs);
    EXPECT_EQ(ua->Telephony().PhoneState(), tsReady);
    // The next call takes the number after the re-issued INVITE.
    ua->Call("sip:201@127.0.0.1");
    EXPECT_EQ(peer.Expect("INVITE").CSeqNumber, inv2.CSeqNumber + 1);
}

// Within a dialog our numbers grow: a BYE or INFO after an INVITE re-issued
// with credentials must not take its own method's lower count (a far end
// answers such a request 500).
TEST_F(SipCallTest, DialogNumbersGrowAfterAChallengedInvite)
{
    Register();
    ua->Call("sip:200#1@127.0.0.1");
    const TSipMsg inv1 = peer.Expect("INVITE");
    // This challenge has no qop, unlike the one in the test above, so the credentials are also
    // made in the older form.
    ReplyAndWait(inv1, 407, "Proxy Authentication Required",
                 "Proxy-Authenticate: Digest realm=\"kyv\", nonce=\"n8\"\r\n");
    peer.Expect("ACK");
    const TSipMsg inv2 = peer.Expect("INVITE");
    ReplyAndWait(inv2, 200, "OK", "Content-Type: application/sdp\r\n", kPeerSdp);
    EXPECT_EQ(peer.Expect("ACK").CSeqNumber, inv2.CSeqNumber);
    const TSipMsg info = peer.Expect("INFO");
    EXPECT_GT(info.CSeqNumber, inv2.CSeqNumber);
    ReplyAndWait(info, 200, "OK");
    Current()->HangUp();
    const TSipMsg bye = peer.Expect("BYE");
    // The whole chain must rise: INVITE, then INFO, then BYE, though each is a different method.
    EXPECT_GT(bye.CSeqNumber, info.CSeqNumber);
}

TEST_F(SipCallTest, ErrorAnswersEndTheCallWithTheirTexts)
{
    Register();
    struct Row {
        int code;
        // The first three codes have fixed texts, whatever the reason phrase, hence the X. 480 has
        // none, so its status is put together from the code and the peer's phrase.
        const char* status;
    } rows[] = {{486, "Занято"}, {404, "Недоступен"}, {503, "Сервис временно недоступен"},
                {480, "Ошибка 480 Unavailable"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.code);
        // Takes the phone out of the failed state that the previous row left behind.
        clock.Advance(TTelephonyEvents::kReadyAgainMs);
        ua->Call("sip:300@127.0.0.1");
        const TSipMsg inv = peer.Expect("INVITE");
        ReplyAndWait(inv, r.code, r.code == 480 ? "Unavailable" : "X");
        const TSipMsg ack = peer.Expect("ACK");
        EXPECT_EQ(ack.CSeqNumber, inv.CSeqNumber);
        EXPECT_EQ(done.back().code, r.code);
        EXPECT_EQ(done.back().status, W(r.status));
        EXPECT_EQ(ua->Telephony().PhoneState(), tsCallFailed);
        EXPECT_EQ(Current(), nullptr);
    }
    // A call while another is current fails at once, sending nothing.
    ua->Call("sip:300@127.0.0.1");
    peer.Expect("INVITE");
    ua->Call("sip:301@127.0.0.1");
    // The phone shows the failure of the second call although the first INVITE is still
    // unanswered.
    EXPECT_EQ(ua->Telephony().PhoneState(), tsCallFailed);
    EXPECT_TRUE(peer.Quiet());
}

TEST_F(SipCallTest, FarEndByeAndRefer)
{
    Register();
    const TSipMsg inv = Talking("sip:123@127.0.0.1");
    const std::string callid = inv.HeaderValue("Call-ID");
    // In requests from the far end the roles are swapped: our tag stands in To and the peer's in
    // From.
    const std::string to = "<sip:101@127.0.0.1>;tag=" + ua->Account().FromTag;
    // A transfer request is refused with 488, and the phone then ends the call itself with a BYE.
    SendAndWait(PeerRequest("REFER", callid, 9, to, "<sip:123@127.0.0.1>;tag=peer-tag"));
    TSipMsg a;
    ASSERT_TRUE(peer.Next(a));
    EXPECT_EQ(a.StatusCode, 488);
    const TSipMsg bye = peer.Expect("BYE");
    ReplyAndWait(bye, 200, "OK");
    EXPECT_EQ(Current(), nullptr);

    clock.Advance(TTelephonyEvents::kReadyAgainMs);
    const TSipMsg inv2 = Talking("sip:124@127.0.0.1");
    // An INFO from the far end is just acknowledged; the call goes on, as the BYE that follows
    // shows.
    SendAndWait(PeerRequest("INFO", inv2.HeaderValue("Call-ID"), 10, to, "<sip:124@127.0.0.1>;tag=peer-tag", "",
                            "Signal=1\r\n"));
    ASSERT_TRUE(peer.Next(a));
    EXPECT_EQ(a.StatusCode, 200);
    SendAndWait(PeerRequest("BYE", inv2.HeaderValue("Call-ID"), 11, to, "<sip:124@127.0.0.1>;tag=peer-tag"));
    ASSERT_TRUE(peer.Next(a));
    EXPECT_EQ(a.StatusCode, 200);
    ASSERT_NE(Current(), nullptr);  // finishes 100 ms later
    // The call object outlives its 200 to the BYE by this delay, so Current() turns null only
    // after the timer has run.
    clock.Advance(TSipJobCallBase::kByeFinishMs);
    EXPECT_EQ(Current(), nullptr);
    EXPECT_EQ(done.back().code, 0);
    EXPECT_EQ(done.back().status, W("Разговор завершен"));
    EXPECT_TRUE(peer.Quiet());
}

// Caller, tag and SDP are the same each time, so the Call-ID alone tells the calls of a test
// apart.
std::string Invite(const std::string& CallId, int CSeq = 1)
{
    return PeerRequest("INVITE", CallId, CSeq, "<sip:101@127.0.0.1>", "\"Caller\" <sip:200@127.0.0.1>;tag=caller",
                       "Content-Type: application/sdp\r\n", kPeerSdp);
}

TEST_F(SipCallTest, IncomingRefusedAndAnswered)
{
    Register();
    SendAndWait(Invite("in1"));
    TSipMsg a;
    ASSERT_TRUE(peer.Next(a));
    EXPECT_EQ(a.StatusCode, 100);
    ASSERT_TRUE(peer.Next(a));
    EXPECT_EQ(a.StatusCode, 180);
    // Our tag is already in the 180 and is the account's FromTag, the same one that our own
    // requests carry.
    EXPECT_EQ(a.HeaderValue("To"), "<sip:101@127.0.0.1>;tag=" + ua->Account().FromTag);
    // The route has to go back to the caller, so that later requests of the dialog pass through
    // the same proxy.
    EXPECT_EQ(a.HeaderValues("Record-Route"), std::vector<std::string>{"<sip:127.0.0.1;lr>"});
    EXPECT_EQ(ua->Telephony().PhoneState(), tsCallIn);
    EXPECT_EQ(ua->Telephony().Caller(), "200");
    ASSERT_NE(Current(), nullptr);
    EXPECT_EQ(Current()->Status, W("Входящий звонок"));
    // Hanging up a call that still rings is a refusal: a 486 to the INVITE, not a BYE, since
    // nothing was answered.
    Current()->HangUp();
    ASSERT_TRUE(peer.Next(a));
    EXPECT_EQ(a.StatusCode, 486);
    EXPECT_EQ(done.back().status, W("Отказ"));
    EXPECT_EQ(done.back().code, 486);

    clock.Advance(TTelephonyEvents::kReadyAgainMs);
    SendAndWait(Invite("in2"));
    // The two reads take the 100 and the 180 off the socket; otherwise the next read would find
    // them in place of the 200.
    ASSERT_TRUE(peer.Next(a));
    ASSERT_TRUE(peer.Next(a));
    auto* call = dynamic_cast<TSipJobCallIn*>(Current());
    ASSERT_NE(call, nullptr);
    call->Answer();
    TSipMsg ok;
    ASSERT_TRUE(peer.Next(ok));
    EXPECT_EQ(ok.StatusCode, 200);
    EXPECT_EQ(ok.HeaderValue("CSeq"), "1 INVITE");
    TSDPObj answer;
    answer.Parse(ok.Body);
    std::vector<int> pts;
    for (const auto& c : answer.Codecs) pts.push_back(c.PayloadType);
    EXPECT_EQ(pts, (std::vector<int>{0, 8}));  // the offer's order, what we have
    EXPECT_EQ(ua->Telephony().PhoneState(), tsTalking);
    // Resent every 2 s until the ACK.
    clock.Advance(2000);
    TSipMsg again;
    ASSERT_TRUE(peer.Next(again));
    // A resend must be the same message byte for byte, or the caller could take it for a different
    // answer.
    EXPECT_EQ(again.AsText(), ok.AsText());
    const std::string to = ok.HeaderValue("To");
    SendAndWait(PeerRequest("ACK", "in2", 1, to, "\"Caller\" <sip:200@127.0.0.1>;tag=caller"));
    // Ten seconds would hold five resends, so silence shows that the ACK stopped the timer.
    clock.Advance(10000);
    EXPECT_TRUE(peer.Quiet());
    // Our hang-up: BYE to the caller's dialog.
    call->HangUp();
    const TSipMsg bye = peer.Expect("BYE");
    // The From of the INVITE becomes the To of our BYE, with the caller's tag but without the
    // display name.
    EXPECT_EQ(bye.HeaderValue("To"), "<sip:200@127.0.0.1>;tag=caller");
    EXPECT_EQ(bye.HeaderValue("Call-ID"), "in2");
    ReplyAndWait(bye, 200, "OK");
    EXPECT_EQ(done.back().status, W("Разговор завершен"));
}

TEST_F(SipCallTest, UnacknowledgedAnswerTimesOut)
{
    Register();
    SendAndWait(Invite("in3"));
    TSipMsg a;
    peer.Next(a);
    peer.Next(a);
    dynamic_cast<TSipJobCallIn*>(Current())->Answer();
    int oks = 0;
    // The clock goes in steps of a second, with a short real wait before each, so that every
    // resend is read and counted in turn.
    for (int t = 0; t < 8; ++t) {
        while (peer.Next(a, 20)) oks += a.StatusCode == 200;
        clock.Advance(1000);
    }
    while (peer.Next(a, 20)) oks += a.StatusCode == 200;
    // The first 200 goes out at once and three more follow at 2, 4 and 6 s. By 8 s the call has
    // given up with 408 and sends no fifth.
    EXPECT_EQ(oks, 4);
    EXPECT_EQ(done.back().code, 408);
}

TEST_F(SipCallTest, WaitingCallsAreCountedAndCapped)
{
    Register();
    TSipMsg a;
    for (int i = 1; i <= TSIPvoip::kMaxWaitingCalls; ++i) {
        SendAndWait(Invite("w" + std::to_string(i)));
        ASSERT_TRUE(peer.Next(a));
        EXPECT_EQ(a.StatusCode, 100);
        ASSERT_TRUE(peer.Next(a));
        EXPECT_EQ(a.StatusCode, 180);
        // The first call is the current one and does not count as waiting, so after call i there
        // are i - 1.
        EXPECT_EQ(ua->Telephony().WaitingCount(), i - 1);
        EXPECT_EQ(Current()->CallID, "w1");
    }
    // The call over the limit still gets its 100, then 486 at once, without ringing or joining the
    // queue.
    SendAndWait(Invite("w-over"));
    ASSERT_TRUE(peer.Next(a));
    EXPECT_EQ(a.StatusCode, 100);
    ASSERT_TRUE(peer.Next(a));
    EXPECT_EQ(a.StatusCode, 486);
    EXPECT_EQ(a.HeaderValue("Call-ID"), "w-over");
    // The caller of the current call gives up; the next waiting call rings
    // once the phone is ready again.
    SendAndWait(PeerRequest("CANCEL", "w1", 1));
    // A CANCEL gives two answers: 200 to the CANCEL itself, then 487 to the INVITE it ends.
    ASSERT_TRUE(peer.Next(a));
    EXPECT_EQ(a.StatusCode, 200);
    ASSERT_TRUE(peer.Next(a));
    EXPECT_EQ(a.StatusCode, 487);
    clock.Advance(TTelephonyEvents::kReadyAgainMs);
    ASSERT_NE(Current(), nullptr);
    EXPECT_EQ(Current()->CallID, "w2");
    EXPECT_EQ(ua->Telephony().PhoneState(), tsCallIn);
    // The 2 depends on kMaxWaitingCalls being 4: three calls wait behind w1, and w2 has just left
    // the queue. A change of the limit changes this number.
    EXPECT_EQ(ua->Telephony().WaitingCount(), 2);
}

// Hanging up after digits: the queue goes out first, then the BYE; a peer
// that never answers the INFO gets the BYE when the 4 s run out.
TEST_F(SipCallTest, HangUpAfterTheDigits)
{
    Register();
    Talking("sip:123@127.0.0.1");
    TSipJobCallBase* call = Current();
    // Filling the queue directly sends nothing; HangUpAfterDtmf starts the digits, and the answer
    // to the last one releases the BYE.
    call->DtmfQueue = "12";
    call->HangUpAfterDtmf();
    const TSipMsg i1 = peer.Expect("INFO");
    ReplyAndWait(i1, 200, "OK");
    const TSipMsg i2 = peer.Expect("INFO");
    EXPECT_TRUE(peer.Raw.ends_with("\r\n\r\n2"));
    ReplyAndWait(i2, 200, "OK");
    const TSipMsg bye = peer.Expect("BYE");
    EXPECT_GT(bye.CSeqNumber, i2.CSeqNumber);  // numbers grow within the dialog
    ReplyAndWait(bye, 200, "OK");
    EXPECT_EQ(Current(), nullptr);

    clock.Advance(TTelephonyEvents::kReadyAgainMs);
    Talking("sip:124@127.0.0.1");
    Current()->DtmfQueue = "9";
    Current()->HangUpAfterDtmf();
    peer.Expect("INFO");
    // Stops one millisecond short of the limit: there may be INFO resends, but no BYE yet. The
    // next millisecond must bring it.
    clock.Advance(TSipJobCallBase::kHangUpAfterDtmfMs - 1);
    TSipMsg m;
    while (peer.Next(m, 50)) EXPECT_EQ(m.Method(), "INFO");  // resends only
    clock.Advance(1);
    // Further INFO resends may lie in front of the BYE, so everything that arrives is searched.
    bool bye_seen = false;
    while (peer.Next(m, 200)) bye_seen = bye_seen || m.Method() == "BYE";
    EXPECT_TRUE(bye_seen);
}

// The owner's policy refuses a call with its code; an answer whose SDP
// does not read ends the call with -1.
TEST_F(SipCallTest, PolicyRefusalAndUnreadableAnswer)
{
    Register();
    // The code is passed by reference: setting it refuses the call with that answer, leaving it
    // alone lets the call in.
    ua->OnIncomingInvite = [](const TSipMsg& m, int& code) {
        if (m.HeaderValue("From").find("200@") != std::string::npos) code = 603;
    };
    SendAndWait(Invite("pol1"));
    TSipMsg a;
    ASSERT_TRUE(peer.Next(a));
    EXPECT_EQ(a.StatusCode, 100);
    ASSERT_TRUE(peer.Next(a));
    EXPECT_EQ(a.StatusCode, 603);
    EXPECT_EQ(Current(), nullptr);
    // A refused call leaves no job behind, so it can neither ring nor take a waiting place.
    EXPECT_EQ(ua->JobCount(), 0);

    ua->Call("sip:125@127.0.0.1");
    const TSipMsg inv = peer.Expect("INVITE");
    // Port 99999 does not fit into 16 bits, so the SDP cannot be read although the answer is a
    // 200.
    ReplyAndWait(inv, 200, "OK", "Content-Type: application/sdp\r\n", "v=0\r\nm=audio 99999 RTP/AVP 0\r\n");
    // The far end believes the call is up after its 200, so it still has to get an ACK and then a
    // BYE.
    peer.Expect("ACK");
    const TSipMsg bye = peer.Expect("BYE");
    ReplyAndWait(bye, 200, "OK");
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done.back().code, -1);
}

TEST_F(SipCallTest, FeatureAndTransferModes)
{
    // Each row is the full digit history of a call. A first ## gives feature 0 and transfer 1, and
    // a second ## brings back 1 and -1. In ##5#9 the single hash after the 5 turns the transfer
    // from 1 to 0. One star gives feature -1, two give 1 again.
    struct Row {
        const char* digits;
        int feature, transfer;
    } rows[] = {{"", 1, -1},   {"##", 0, 1},   {"####", 1, -1}, {"*", -1, -1},
                {"##5#9", 0, 0}, {"##5", 0, 1}, {"**", 1, -1},  {"#5", 1, -1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.digits);
        // The call is never started: both modes are worked out from DtmfSent alone, so neither a
        // registration nor the peer is needed.
        TSipJobCallOut call(*ua);
        call.DtmfSent = r.digits;
        EXPECT_EQ(call.FeatureMode(), r.feature);
        EXPECT_EQ(call.TransferMode(), r.transfer);
    }
}

}  // namespace
