// The user agent against a scripted peer on loopback, with its timers on a
// clock the tests advance: registration, authentication, resends and
// time-outs, reconnects, keep-alive, unregistration, and the safe handling
// of what a peer may send.

#include <gtest/gtest.h>

#include <memory>

#include "phone/SipCall.h"
#include "phone/SipVoip.h"
#include "phone/tests/ua_fixture.h"
#include "platform/core/cp1251.h"
#include "platform/core/tests/free_port.h"
#include "session/DigestAuth.h"

namespace {

class SipVoipTest : public TUAFixture {};

const char* kChallenge = "WWW-Authenticate: Digest realm=\"kyv\", nonce=\"abc123\", qop=\"auth\"\r\n";

TEST_F(SipVoipTest, ServerText)
{
    struct Row {
        const char* text;
        const char* host;
        int port;
    } rows[] = {{"pbx:5070", "pbx", 5070}, {"pbx", "pbx", 5060}, {"pbx:abc", "pbx", 5060}, {"pbx:0", "pbx", 5060}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        ua->SetServer(r.text);
        EXPECT_EQ(ua->ServerHost(), r.host);
        EXPECT_EQ(ua->ServerPort(), r.port);
    }
    const std::string before = ua->Account().CallID;
    ua->SetServer("pbx");
    EXPECT_EQ(ua->Account().CallID, before);
    ua->SetServer("pbx:5071");
    EXPECT_NE(ua->Account().CallID, before);
    EXPECT_TRUE(ua->Account().CallID.ends_with("@pbx:5071"));
}

TEST_F(SipVoipTest, ChallengeThenOk)
{
    const TSipMsg r1 = GoOnline();
    EXPECT_EQ(r1.FindHeader("Authorization"), nullptr);
    EXPECT_EQ(r1.HeaderValue("Expires"), "124");
    EXPECT_NE(r1.HeaderValue("Call-ID"), ua->Account().CallID);  // the job's own
    ReplyAndWait(r1, 401, "Unauthorized", kChallenge);
    const TSipMsg r2 = peer.Expect("REGISTER");
    EXPECT_EQ(r2.HeaderValue("Call-ID"), r1.HeaderValue("Call-ID"));
    EXPECT_EQ(r2.CSeqNumber, r1.CSeqNumber + 1);
    const std::string auth = r2.HeaderValue("Authorization");
    ASSERT_TRUE(auth.starts_with("Digest username=\"101\", realm=\"kyv\", nonce=\"abc123\", uri=\"sip:127.0.0.1\""));
    // The peer checks the digest as a registrar would.
    auto param = [&](const std::string& n) {
        std::string v = auth.substr(auth.find(" " + n + "=") + n.size() + 2);
        v = v.substr(0, v.find(','));
        if (v.front() == '"') v = v.substr(1, v.size() - 2);
        return v;
    };
    EXPECT_EQ(param("response"), Md5Hex(Md5Hex("101:kyv:pw") + ":abc123:" + param("nc") + ":" + param("cnonce") +
                                       ":auth:" + Md5Hex("REGISTER:sip:127.0.0.1")));
    ReplyAndWait(r2, 200, "OK");
    EXPECT_TRUE(ua->Registered());
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].code, 0);
    EXPECT_EQ(done[0].status, W("В сети"));
    // The next registration is another job with another Call-ID.
    clock.Advance(120000);
    TSipMsg keep;
    ASSERT_TRUE(peer.Next(keep));  // keep-alive at 40 s
    ASSERT_TRUE(peer.Next(keep));  // and 80 s
    const TSipMsg r3 = peer.Expect("REGISTER");
    EXPECT_NE(r3.HeaderValue("Call-ID"), r1.HeaderValue("Call-ID"));
}

TEST_F(SipVoipTest, ChallengedTwiceGivesUp)
{
    const TSipMsg r1 = GoOnline();
    ReplyAndWait(r1, 401, "Unauthorized", kChallenge);
    const TSipMsg r2 = peer.Expect("REGISTER");
    ReplyAndWait(r2, 401, "Unauthorized", kChallenge);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].code, 401);
    EXPECT_EQ(done[0].text, W("Ошибка при авторизации"));
    EXPECT_FALSE(ua->Registered());
    EXPECT_FALSE(ua->ReconnectPending());
    clock.Advance(60000);
    EXPECT_TRUE(peer.Quiet());
}

// No answer: sends at 0, 2, 4, 6 s, 408 at 8 s, reconnects 3, 13 and 23 s
// after each failure.
TEST_F(SipVoipTest, SilenceResendsTimesOutAndReconnects)
{
    std::vector<std::pair<int64_t, TSipMsg>> sent;
    const TSipMsg first = GoOnline();
    sent.push_back({clock.NowMs(), first});
    const int64_t t0 = clock.NowMs();
    std::vector<int64_t> failures;
    for (int step = 0; step < 90; ++step) {
        clock.Advance(1000);
        TSipMsg m;
        while (peer.Next(m, 20)) sent.push_back({clock.NowMs(), m});
        if (done.size() > failures.size()) failures.push_back(clock.NowMs() - t0);
    }
    ASSERT_GE(failures.size(), 3u);
    EXPECT_EQ(failures[0], 8000);
    EXPECT_EQ(failures[1], 8000 + 3000 + 8000);
    EXPECT_EQ(failures[2], 19000 + 13000 + 8000);
    for (const auto& d : done) EXPECT_EQ(d.code, 408);
    std::vector<int64_t> times;
    for (const auto& s : sent) times.push_back(s.first - t0);
    const std::vector<int64_t> want = {0, 2000, 4000, 6000, 11000, 13000, 15000, 17000, 32000, 34000, 36000, 38000,
                                       63000, 65000, 67000, 69000};
    ASSERT_GE(times.size(), want.size());
    times.resize(want.size());
    EXPECT_EQ(times, want);
    // Resends repeat the request; a new job has its own Call-ID.
    EXPECT_EQ(sent[1].second.AsText(), sent[0].second.AsText());
    EXPECT_EQ(sent[3].second.HeaderValue("CSeq"), sent[0].second.HeaderValue("CSeq"));
    EXPECT_NE(sent[4].second.HeaderValue("Call-ID"), sent[0].second.HeaderValue("Call-ID"));
    EXPECT_EQ(sent[4].second.CSeqNumber, sent[0].second.CSeqNumber + 1);
}

TEST_F(SipVoipTest, BusyLocalPortMovesOnByTwo)
{
    int base = 0;
    std::unique_ptr<TTestUdp> busy;
    for (int i = 0; i < 100 && base == 0; ++i) {
        const int p = FreeLoopbackPort();
        if (p == 0 || !ReserveTestPort(p + 2) || !LoopbackPortBindable("127.0.0.1", p + 2)) continue;
        busy = std::make_unique<TTestUdp>(p);
        if (busy->Bound()) base = p;
    }
    ASSERT_NE(base, 0);
    ua->SetLocalPort(base);
    const TSipMsg r = GoOnline();
    EXPECT_EQ(ua->LocalPort(), base + 2);
    EXPECT_NE(r.HeaderValue("Via").find(":" + std::to_string(base + 2) + ";"), std::string::npos);
    EXPECT_EQ(r.HeaderValue("Contact"), "<sip:101@127.0.0.1:" + std::to_string(base + 2) + ">");
}

TEST_F(SipVoipTest, KeepAliveAndReRegistration)
{
    Register();
    clock.Advance(39999);
    EXPECT_TRUE(peer.Quiet(50));
    clock.Advance(1);
    TSipMsg m;
    ASSERT_TRUE(peer.Next(m));
    EXPECT_EQ(peer.Raw, "Content-Length: 0\r\n\r\n");
    clock.Advance(40000);
    ASSERT_TRUE(peer.Next(m));
    EXPECT_EQ(peer.Raw, "Content-Length: 0\r\n\r\n");
    clock.Advance(40000);  // 120 s after the registration
    const TSipMsg r = peer.Expect("REGISTER");
    ReplyAndWait(r, 200, "OK");
    EXPECT_TRUE(ua->Registered());
    // Any received message restarts the keep-alive period.
    clock.Advance(30000);
    SendAndWait(PeerRequest("OPTIONS", "opt1", 1));
    peer.Expect("");  // the answer
    clock.Advance(30000);
    EXPECT_TRUE(peer.Quiet(50));
}

TEST_F(SipVoipTest, OfflineUnregistersWithExpiresZero)
{
    Register();
    int closed_states = 0;
    ua->OnStateChanged = [&](TSIPvoip* u) { closed_states += !u->Active(); };
    ua->SetActive(false);
    EXPECT_FALSE(ua->Registered());
    const TSipMsg off = peer.Expect("REGISTER");
    EXPECT_EQ(off.HeaderValue("Expires"), "0");
    EXPECT_EQ(off.HeaderValue("Contact"), "<sip:101@127.0.0.1:" + std::to_string(ua->LocalPort()) + ">");
    ReplyAndWait(off, 200, "OK");
    EXPECT_GE(closed_states, 1);
    // The endpoint closes once unregistered: nothing more goes out.
    PumpFor(100);
    clock.Advance(200000);
    EXPECT_TRUE(peer.Quiet());
}

TEST_F(SipVoipTest, OfflineWithoutPasswordSendsNothing)
{
    ua->Account().Password.clear();
    const TSipMsg r = GoOnline();
    ReplyAndWait(r, 200, "OK");
    ua->SetActive(false);
    EXPECT_FALSE(ua->Registered());
    EXPECT_TRUE(peer.Quiet());
}

TEST_F(SipVoipTest, RequestsOutsideCallsGetFinalAnswers)
{
    Register();
    struct Row {
        const char* method;
        int code;  // 0: no answer
    } rows[] = {{"OPTIONS", 200}, {"INFO", 481}, {"REFER", 481}, {"BYE", 200},
                {"CANCEL", 200},  {"SUBSCRIBE", 501}, {"ACK", 0}};
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.method);
        SendAndWait(PeerRequest(r.method, "x" + std::to_string(++n), 1));
        TSipMsg a;
        if (r.code == 0) {
            EXPECT_FALSE(peer.Next(a, 200));
            continue;
        }
        ASSERT_TRUE(peer.Next(a));
        EXPECT_EQ(a.StatusCode, r.code);
        EXPECT_EQ(a.HeaderValue("Call-ID"), "x" + std::to_string(n));
        EXPECT_EQ(a.HeaderValues("Via").size(), 2u);  // every Via, in order
        if (r.code == 200 && std::string(r.method) == "OPTIONS") {
            EXPECT_NE(a.HeaderValue("Allow").find("INVITE"), std::string::npos);
        }
        if (r.code == 501) {
            EXPECT_FALSE(a.HeaderValue("Allow").empty());
        }
    }
    // A message for another user is dropped without an answer.
    const size_t before = in.size();
    peer.SendRaw(PeerRequest("OPTIONS", "other", 1, "<sip:555@127.0.0.1>", "<sip:556@127.0.0.1>;tag=t"));
    ASSERT_TRUE(Handled(before));
    EXPECT_TRUE(in.back().StartLine.starts_with("IGNORED*****************OPTIONS"));
    EXPECT_TRUE(peer.Quiet());
}

// Only the server's address and port speak; an empty datagram ends nothing.
TEST_F(SipVoipTest, StrangersAndEmptyDatagramsAreDropped)
{
    Register();
    TTestUdp stranger;
    const size_t before = in.size();
    ASSERT_TRUE(stranger.SendTo(ua->LocalPort(), PeerRequest("BYE", "s1", 1)));
    ASSERT_TRUE(stranger.SendTo(ua->LocalPort(), ""));
    peer.SendRaw("");
    SendAndWait(PeerRequest("OPTIONS", "s2", 1));
    ASSERT_EQ(in.size(), before + 1);
    EXPECT_EQ(in.back().HeaderValue("Call-ID"), "s2");
    TSipMsg a;
    ASSERT_TRUE(peer.Next(a));
    EXPECT_EQ(a.HeaderValue("Call-ID"), "s2");
    std::string d;
    EXPECT_FALSE(stranger.Receive(d, 100));
}

// A message the socket refuses (larger than any datagram) did not go out:
// it is not reported as sent, its CSeq is not used up, the log says so, and
// the registration is renewed as after any endpoint error.
TEST_F(SipVoipTest, RefusedSendIsNotReportedAsSent)
{
    Register();
    std::vector<std::string> out;
    ua->OnMessageOut = [&](const TSipMsg& m) { out.push_back(m.StartLine); };
    const int next = ua->Account().Commands.Find("INFO").Next;
    TSipMsg big;
    BuildInfo(ua->Account(), big, "sip:102@127.0.0.1", std::string(70000, '5'));
    ua->Send(big);
    EXPECT_TRUE(out.empty()) << "reported as sent: " << out.front();
    EXPECT_EQ(ua->Account().Commands.Find("INFO").Next, next);
    EXPECT_FALSE(ua->Registered());
    EXPECT_TRUE(ua->ReconnectPending());
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.back(), "send: \"INFO sip:102@127.0.0.1 SIP/2.0\" was not sent");
    // A message that fits still goes out, and the reconnect registers anew.
    TSipMsg small;
    BuildInfo(ua->Account(), small, "sip:102@127.0.0.1", "5");
    ua->Send(small);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(peer.Expect("INFO").CSeqNumber, next) << "the refused message used up no number";
    clock.Advance(ua->ReconnectInterval());
    const TSipMsg r = peer.Expect("REGISTER");
    ReplyAndWait(r, 200, "OK");
    EXPECT_TRUE(ua->Registered());
}

TEST_F(SipVoipTest, FloodBeyondTheQueueIsDroppedAndCounted)
{
    Register();
    // The GUI thread is not pumped: the receive thread fills the queue. One
    // datagram at a time, so the socket's own buffer drops nothing.
    const int kSent = 100;
    for (int i = 0; i < kSent; ++i) {
        peer.SendRaw(PeerRequest("OPTIONS", std::string("f").append(std::to_string(i)), 1));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ua->QueuedCount() + ua->DroppedCount() < static_cast<size_t>(i + 1) &&
               std::chrono::steady_clock::now() < end)
            QThread::msleep(1);
    }
    EXPECT_EQ(ua->QueuedCount(), TSIPvoip::kInQueueCapacity);
    EXPECT_EQ(ua->DroppedCount(), kSent - TSIPvoip::kInQueueCapacity);
    const size_t before = in.size();
    PumpUntil([&] { return in.size() == before + TSIPvoip::kInQueueCapacity; });
    ASSERT_EQ(in.size(), before + TSIPvoip::kInQueueCapacity);
    for (size_t i = 0; i < TSIPvoip::kInQueueCapacity; ++i)
        EXPECT_EQ(in[before + i].HeaderValue("Call-ID"), std::string("f").append(std::to_string(i)));
}

// A challenge to a BYE whose call is gone gets one answer per Call-ID, and
// none when that BYE carried credentials.
TEST_F(SipVoipTest, UnmatchedByeChallengeAnsweredOnce)
{
    Register();
    auto challenge = [&](const std::string& callid, const std::string& auth) {
        std::string t = "SIP/2.0 407 Proxy Authentication Required\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=b\r\n"
                        "To: <sip:200@127.0.0.1>;tag=far\r\nFrom: <sip:101@127.0.0.1>;tag=me\r\nCall-ID: " +
                        callid + "\r\nCSeq: 5 BYE\r\n" + auth +
                        "Proxy-Authenticate: Digest realm=\"kyv\", nonce=\"n\"\r\nContent-Length: 0\r\n\r\n";
        SendAndWait(t);
    };
    challenge("gone1", "");
    const TSipMsg bye = peer.Expect("BYE");
    EXPECT_EQ(bye.HeaderValue("Call-ID"), "gone1");
    EXPECT_EQ(bye.HeaderValue("To"), "<sip:200@127.0.0.1>;tag=far");
    EXPECT_TRUE(bye.HeaderValue("Proxy-Authorization").starts_with("Digest "));
    // The same challenge again (to our authorised BYE): no loop.
    challenge("gone1", "");
    EXPECT_TRUE(peer.Quiet());
    challenge("gone2", "");
    peer.Expect("BYE");
    // A 401 to something else is dropped.
    SendAndWait("SIP/2.0 401 Unauthorized\r\nTo: <sip:101@127.0.0.1>\r\nCall-ID: zz\r\nCSeq: 1 INFO\r\n"
                "Content-Length: 0\r\n\r\n");
    EXPECT_TRUE(peer.Quiet());
}

TEST_F(SipVoipTest, CredentialsNeverInLogText)
{
    const TSipMsg r1 = GoOnline();
    std::vector<std::string> out;
    ua->OnMessageOut = [&](const TSipMsg& m) { out.push_back(SipLogText(m)); };
    ReplyAndWait(r1, 401, "Unauthorized", kChallenge);
    const TSipMsg r2 = peer.Expect("REGISTER");
    const std::string response = r2.HeaderValue("Authorization");
    ASSERT_FALSE(response.empty());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NE(out[0].find("Authorization: <hidden>"), std::string::npos);
    EXPECT_EQ(out[0].find("Digest"), std::string::npos);
    for (const auto& l : logs) EXPECT_EQ(l.find("Digest"), std::string::npos) << l;
}

}  // namespace
