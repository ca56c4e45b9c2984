// Two of our user agents call each other through a real kamailio on
// loopback: the challenge of the INVITE, ringing, answer, digits as INFO
// (read back from kamailio's log, in order), hang-up from either side and a
// cancel before the answer.

#include <gtest/gtest.h>

#include "phone/SipCall.h"
#include "phone/SipVoip.h"
#include "phone/tests/kamailio_fixture.h"
#include "phone/tests/phone_test_util.h"
#include "platform/core/cp1251.h"

namespace {

class CallsE2ETest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TQtTestApp::Start(false); }

    struct TParty {
        std::unique_ptr<TSIPvoip> ua;
        std::vector<int> codes;
        std::vector<std::string> statuses;
    };

    void Online(TParty& P, const std::string& User)
    {
        P.ua = std::make_unique<TSIPvoip>(&clock);
        P.ua->Account().UserName = User;
        P.ua->Account().Password = "pw" + User;
        P.ua->Account().UserAgent = "Lumer Phone";
        P.ua->LocalSdp.Address = "127.0.0.1";
        P.ua->LocalSdp.AudioPort = FreeLoopbackPort();
        P.ua->LocalSdp.AddCodec(8, 2, "PCMA/8000/1");
        P.ua->LocalSdp.AddCodec(0, 3, "PCMU/8000/1");
        P.ua->SetLocalPort(FreeLoopbackPort());
        P.ua->OnJobDone = [&P](TSipJob* j) {
            if (!j->IsCall()) return;
            P.codes.push_back(j->Code);
            P.statuses.push_back(j->Status);
        };
        P.ua->SetServer(k.Server());
        P.ua->SetActive(true);
        ASSERT_TRUE(PumpUntil([&] { return P.ua->Registered(); })) << k.Log();
    }
    // A calls B; B rings.
    void Ring(TParty& A, TParty& B, const std::string& Number)
    {
        A.ua->Call(Number);
        ASSERT_TRUE(PumpUntil([&] { return B.ua->Telephony().PhoneState() == tsCallIn; })) << k.Log();
        ASSERT_TRUE(PumpUntil([&] { return A.ua->Telephony().PhoneState() == tsRingBack; }));
    }
    void Answer(TParty& A, TParty& B)
    {
        auto* in = dynamic_cast<TSipJobCallIn*>(B.ua->CurrentCall());
        ASSERT_NE(in, nullptr);
        in->Answer();
        ASSERT_TRUE(PumpUntil([&] { return A.ua->Telephony().PhoneState() == tsTalking; })) << k.Log();
        EXPECT_EQ(B.ua->Telephony().PhoneState(), tsTalking);
        // The caller's ACK reached the one called: its 200 is no longer resent.
        ASSERT_TRUE(PumpUntil([&] { return !B.ua->CurrentCall()->ResendTimer.Running(); })) << k.Log();
        ASSERT_NE(A.ua->CurrentCall(), nullptr);
        EXPECT_EQ(A.ua->CurrentCall()->MediaSdp().FirstPayload(), 8);
    }
    // Moves the shared clock while the event loop runs (the finishing of a
    // call 100 ms after a received BYE).
    void Tick(int Ms) { clock.Advance(Ms); }

    TKamailio k{std::map<std::string, std::string>{{"101", "pw101"}, {"102", "pw102"}}};
    TManualSipTimerSource clock;
    TParty a, b;
};

TEST_F(CallsE2ETest, CallDigitsAndHangUpFromEitherSide)
{
    ASSERT_TRUE(k.Ready()) << k.Log();
    Online(a, "101");
    Online(b, "102");
    Ring(a, b, "sip:102#7*@127.0.0.1");
    EXPECT_EQ(b.ua->Telephony().Caller(), "101");
    Answer(a, b);
    // The digits after "#" follow the answer; more typed during the call.
    a.ua->CurrentCall()->SendDtmf("19#");
    ASSERT_TRUE(PumpUntil([&] {
        const std::string log = k.Log();
        return log.find("body=[11]") != std::string::npos;
    })) << k.Log();
    {
        const std::string log = k.Log();
        std::vector<std::string> bodies;
        for (size_t p = log.find("body=["); p != std::string::npos; p = log.find("body=[", p + 1))
            bodies.push_back(log.substr(p + 6, log.find(']', p) - p - 6));
        EXPECT_EQ(bodies, (std::vector<std::string>{"7", "10", "1", "9", "11"}));
    }
    // The caller hangs up.
    a.ua->CurrentCall()->HangUp();
    ASSERT_TRUE(PumpUntil([&] {
        Tick(20);
        return a.codes.size() == 1 && b.codes.size() == 1;
    })) << k.Log();
    EXPECT_EQ(a.statuses[0], W("Разговор завершен"));
    EXPECT_EQ(b.statuses[0], W("Разговор завершен"));
    EXPECT_EQ(a.codes[0], 0);
    EXPECT_EQ(b.codes[0], 0);

    // Again, the one called hangs up.
    Tick(TTelephonyEvents::kReadyAgainMs);
    Ring(a, b, "sip:102@127.0.0.1");
    Answer(a, b);
    b.ua->CurrentCall()->HangUp();
    ASSERT_TRUE(PumpUntil([&] {
        Tick(20);
        return a.codes.size() == 2 && b.codes.size() == 2;
    })) << k.Log();
    EXPECT_EQ(a.codes[1], 0);
    EXPECT_EQ(b.statuses[1], W("Разговор завершен"));
}

TEST_F(CallsE2ETest, CancelBeforeTheAnswerAndRefusal)
{
    ASSERT_TRUE(k.Ready()) << k.Log();
    Online(a, "101");
    Online(b, "102");
    Ring(a, b, "sip:102@127.0.0.1");
    a.ua->CurrentCall()->HangUp();
    ASSERT_TRUE(PumpUntil([&] { return a.codes.size() == 1 && b.codes.size() == 1; })) << k.Log();
    EXPECT_EQ(a.codes[0], 487);
    EXPECT_EQ(a.statuses[0], W("Отмена (Вызов прерван)"));
    EXPECT_EQ(b.statuses[0], W("Отказ"));

    Tick(TTelephonyEvents::kReadyAgainMs);
    Ring(a, b, "sip:102@127.0.0.1");
    b.ua->CurrentCall()->HangUp();  // refused
    ASSERT_TRUE(PumpUntil([&] { return a.codes.size() == 2 && b.codes.size() == 2; })) << k.Log();
    EXPECT_EQ(a.codes[1], 486);
    EXPECT_EQ(a.statuses[1], W("Занято"));
    EXPECT_EQ(b.statuses[1], W("Отказ"));
    // Nobody of that number: 404 from the registrar.
    Tick(TTelephonyEvents::kReadyAgainMs);
    a.ua->Call("sip:555@127.0.0.1");
    ASSERT_TRUE(PumpUntil([&] { return a.codes.size() == 3; })) << k.Log();
    EXPECT_EQ(a.codes[2], 404);
    EXPECT_EQ(a.statuses[2], W("Недоступен"));
}

}  // namespace
