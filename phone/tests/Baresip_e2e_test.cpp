// Our user agent and a real baresip, both registered at a real kamailio on
// loopback: calls to baresip answered by it and hung up from either side,
// and baresip's calls to us answered and refused. baresip's own call
// events are checked too.

#include <gtest/gtest.h>

#include "phone/SipCall.h"
#include "phone/SipVoip.h"
#include "phone/tests/baresip_fixture.h"
#include "phone/tests/kamailio_fixture.h"
#include "phone/tests/phone_test_util.h"
#include "platform/core/cp1251.h"

namespace {

// Each test gets its own kamailio and our agent as 101, already registered; baresip logs in as 300
// inside the test, and its last argument says whether it answers by itself. SIP traffic needs the
// real event loop, but the agent's timers run on a manual clock, so a wait that depends on a timer
// must also call Tick.
class BaresipTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TQtTestApp::Start(false); }

    void SetUp() override
    {
        ASSERT_TRUE(k.Ready()) << k.Log();
        ua = std::make_unique<TSIPvoip>(&clock);
        ua->Account().UserName = "101";
        ua->Account().Password = "pw101";
        ua->Account().UserAgent = "Lumer Phone";
        ua->LocalSdp.Address = "127.0.0.1";
        ua->LocalSdp.AudioPort = FreeLoopbackPort();
        ua->LocalSdp.AddCodec(8, 2, "PCMA/8000/1");
        ua->LocalSdp.AddCodec(0, 3, "PCMU/8000/1");
        ua->SetLocalPort(FreeLoopbackPort());
        ua->OnJobDone = [this](TSipJob* j) {
            // Jobs that are not calls are left out, so codes[0] and codes[1] are the first and
            // second call.
            if (!j->IsCall()) return;
            codes.push_back(j->Code);
            statuses.push_back(j->Status);
        };
        ua->SetServer(k.Server());
        ua->SetActive(true);
        // A fatal failure in SetUp keeps the test body from running, so tests can rely on being
        // registered.
        ASSERT_TRUE(PumpUntil([&] { return ua->Registered(); })) << k.Log();
    }
    // Waits until baresip is registered at kamailio.
    bool PeerRegistered(TBaresip& B)
    {
        // Asks kamailio's location table, since it can route a call to 300 only once the contact
        // is stored there.
        return PumpUntil([&] { return k.Location().find("sip:300") != std::string::npos; }, 20000) || !B.Ready();
    }
    void Tick(int Ms) { clock.Advance(Ms); }

    TKamailio k{std::map<std::string, std::string>{{"101", "pw101"}, {"300", "pw300"}}};
    // Declared before ua, which is given its address, so that ua is destroyed first.
    TManualSipTimerSource clock;
    std::unique_ptr<TSIPvoip> ua;
    std::vector<int> codes;
    std::vector<std::string> statuses;
};

TEST_F(BaresipTest, CallBaresipAndHangUpFromEitherSide)
{
    TBaresip b("300", "pw300", k.Server(), true);
    ASSERT_TRUE(b.Ready()) << b.Log();
    ASSERT_TRUE(PeerRegistered(b)) << b.Log();
    ua->Call("sip:300@127.0.0.1");
    ASSERT_TRUE(PumpUntil([&] { return ua->Telephony().PhoneState() == tsTalking; })) << b.Log() << k.Log();
    ASSERT_TRUE(PumpUntil([&] { return b.Saw("CALL_ESTABLISHED"); })) << b.Events();
    ua->CurrentCall()->HangUp();
    ASSERT_TRUE(PumpUntil([&] { return codes.size() == 1; })) << k.Log();
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(statuses[0], W("Разговор завершен"));
    ASSERT_TRUE(PumpUntil([&] { return b.Saw("CALL_CLOSED"); })) << b.Events();

    // The phone is not ready for a new call until this time has passed on the manual clock.
    Tick(TTelephonyEvents::kReadyAgainMs);
    ua->Call("sip:300@127.0.0.1");
    ASSERT_TRUE(PumpUntil([&] { return ua->Telephony().PhoneState() == tsTalking; })) << b.Log();
    ASSERT_TRUE(b.Command("hangup"));
    ASSERT_TRUE(PumpUntil([&] {
        // After the other side hangs up, our call ends on a timer, so the clock must move while
        // waiting; the earlier hang-up of our own needed no tick.
        Tick(20);
        return codes.size() == 2;
    })) << b.Log() << k.Log();
    EXPECT_EQ(codes[1], 0);
    EXPECT_EQ(statuses[1], W("Разговор завершен"));
}

TEST_F(BaresipTest, CancelBeforeBaresipAnswers)
{
    TBaresip b("300", "pw300", k.Server(), false);
    ASSERT_TRUE(b.Ready()) << b.Log();
    ASSERT_TRUE(PeerRegistered(b)) << b.Log();
    ua->Call("sip:300@127.0.0.1");
    ASSERT_TRUE(PumpUntil([&] { return ua->Telephony().PhoneState() == tsRingBack; })) << b.Log() << k.Log();
    ASSERT_TRUE(PumpUntil([&] { return b.Saw("CALL_INCOMING"); })) << b.Events();
    // HangUp on an unanswered outgoing call cancels it, which ends as 487 instead of the 0 of a
    // finished talk.
    ua->CurrentCall()->HangUp();
    ASSERT_TRUE(PumpUntil([&] { return codes.size() == 1; })) << b.Log() << k.Log();
    EXPECT_EQ(codes[0], 487);
    EXPECT_EQ(statuses[0], W("Отмена (Вызов прерван)"));
    ASSERT_TRUE(PumpUntil([&] { return b.Saw("CALL_CLOSED"); })) << b.Events();
}

TEST_F(BaresipTest, BaresipCallsUsAnsweredAndRefused)
{
    TBaresip b("300", "pw300", k.Server(), false);
    ASSERT_TRUE(b.Ready()) << b.Log();
    ASSERT_TRUE(PeerRegistered(b)) << b.Log();
    ASSERT_TRUE(b.Command("dial", "sip:101@127.0.0.1"));
    ASSERT_TRUE(PumpUntil([&] { return ua->Telephony().PhoneState() == tsCallIn; })) << b.Log() << k.Log();
    EXPECT_EQ(ua->Telephony().Caller(), "300");
    // Answer belongs to the incoming kind of call, so the cast also checks that the current call
    // is one.
    auto* in = dynamic_cast<TSipJobCallIn*>(ua->CurrentCall());
    ASSERT_NE(in, nullptr);
    in->Answer();
    ASSERT_TRUE(PumpUntil([&] { return b.Saw("CALL_ESTABLISHED"); })) << b.Events() << b.Log();
    ASSERT_TRUE(b.Command("hangup"));
    ASSERT_TRUE(PumpUntil([&] {
        Tick(20);
        return codes.size() == 1;
    })) << b.Log();
    EXPECT_EQ(statuses[0], W("Разговор завершен"));

    Tick(TTelephonyEvents::kReadyAgainMs);
    // The first call already left a CALL_CLOSED in the events, so the checks below search only
    // from this offset on.
    const size_t closed = b.Events().size();
    ASSERT_TRUE(b.Command("dial", "sip:101@127.0.0.1"));
    ASSERT_TRUE(PumpUntil([&] { return ua->Telephony().PhoneState() == tsCallIn; })) << b.Log();
    // Hanging up before Answer refuses the call; the 486 must also show up in baresip's events.
    ua->CurrentCall()->HangUp();
    ASSERT_TRUE(PumpUntil([&] { return codes.size() == 2; }));
    EXPECT_EQ(codes[1], 486);
    EXPECT_EQ(statuses[1], W("Отказ"));
    ASSERT_TRUE(PumpUntil([&] { return b.Events().find("CALL_CLOSED", closed) != std::string::npos; }))
        << b.Events();
    EXPECT_NE(b.Events().find("486", closed), std::string::npos) << b.Events();
}

}  // namespace
