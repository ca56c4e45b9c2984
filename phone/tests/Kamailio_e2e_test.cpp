// The user agent against a real kamailio on loopback: registration with
// digest authentication, re-registration, unregistration and a wrong
// password, checked in kamailio's location table too.

#include <gtest/gtest.h>

#include "phone/tests/kamailio_fixture.h"
#include "phone/tests/phone_test_util.h"
#include "phone/SipVoip.h"
#include "platform/core/cp1251.h"

namespace {

// The manual clock and the done list are shared state: keep-alive and refresh timers move only
// when a test advances the clock, and each finished job adds one entry to done. Network answers
// still arrive in real time, so the tests pump until a condition holds.
class KamailioTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TQtTestApp::Start(false); }

    std::unique_ptr<TSIPvoip> MakeUA(const std::string& User, const std::string& Password)
    {
        // The agent keeps using the fixture's clock and its callback writes to done, so it must go
        // first. It does, because each test holds it in a local variable, declared after the
        // TKamailio.
        auto ua = std::make_unique<TSIPvoip>(&clock);
        ua->Account().UserName = User;
        ua->Account().Password = Password;
        ua->Account().UserAgent = "Lumer Phone";
        ua->LocalSdp.Address = "127.0.0.1";
        ua->LocalSdp.AudioPort = FreeLoopbackPort();
        ua->LocalSdp.AddCodec(0, 3, "PCMU/8000/1");
        ua->SetLocalPort(FreeLoopbackPort());
        ua->OnJobDone = [this](TSipJob* j) { done.push_back({j->Code, j->Text, j->Status}); };
        return ua;
    }
    struct TDone {
        int code;
        std::string text, status;
    };
    TManualSipTimerSource clock;
    std::vector<TDone> done;
};

TEST_F(KamailioTest, RegisterReRegisterAndUnregister)
{
    TKamailio k(std::map<std::string, std::string>{{"101", "pw101"}});
    ASSERT_TRUE(k.Ready()) << k.Log();
    auto ua = MakeUA("101", "pw101");
    ua->SetServer(k.Server());
    ua->SetActive(true);
    ASSERT_TRUE(PumpUntil([&] { return ua->Registered(); })) << k.Log();
    EXPECT_EQ(done.back().status, W("В сети"));
    const std::string contact = "sip:101@127.0.0.1:" + std::to_string(ua->LocalPort());
    EXPECT_NE(k.Location().find(contact), std::string::npos) << k.Location();

    // 120 s later the phone registers again (keep-alives in between).
    clock.Advance(120000);
    // Registered() is already true here, so it could not show a refresh. The second entry in done
    // does: one for the first registration, one for this.
    ASSERT_TRUE(PumpUntil([&] { return done.size() == 2; })) << k.Log();
    EXPECT_EQ(done.back().code, 0);
    EXPECT_TRUE(ua->Registered());
    EXPECT_NE(k.Location().find(contact), std::string::npos);

    ua->SetActive(false);
    ASSERT_TRUE(PumpUntil([&] { return done.size() == 3; })) << k.Log();
    EXPECT_EQ(done.back().code, 0);
    EXPECT_FALSE(ua->Registered());
    // The flag only shows the phone's own view; the missing contact shows that the server dropped
    // the binding too.
    EXPECT_EQ(k.Location().find(contact), std::string::npos) << k.Location();
}

TEST_F(KamailioTest, WrongPassword)
{
    TKamailio k(std::map<std::string, std::string>{{"101", "pw101"}});
    ASSERT_TRUE(k.Ready()) << k.Log();
    auto ua = MakeUA("101", "wrong");
    ua->SetServer(k.Server());
    ua->SetActive(true);
    ASSERT_TRUE(PumpUntil([&] { return !done.empty(); })) << k.Log();
    EXPECT_EQ(done.back().code, 401);
    EXPECT_EQ(done.back().text, W("Ошибка при авторизации"));
    EXPECT_FALSE(ua->Registered());
    // A refused password must not be retried on a timer.
    EXPECT_FALSE(ua->ReconnectPending());
    // The search leaves out the port, so a binding of 101 at any address would fail the test.
    EXPECT_EQ(k.Location().find("sip:101@"), std::string::npos) << k.Location();
}

}  // namespace
