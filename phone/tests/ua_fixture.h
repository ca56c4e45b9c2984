// The user agent with its timers on a hand-driven clock, facing a scripted
// peer on loopback that plays the server.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "phone/SipCall.h"
#include "phone/SipVoip.h"
#include "phone/tests/sip_peer.h"
#include "platform/core/tests/free_port.h"

// Gives each test a fresh user agent for account 101 with two codecs, whose callbacks append
// handled messages, finished jobs and log lines to vectors the test can inspect. GoOnline points
// the agent at the peer and Register answers its REGISTER with 200. ReplyAndWait and SendAndWait
// let the peer send, then run the event loop until the list of handled messages has grown.
class TUAFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TQtTestApp::Start(false); }

    void SetUp() override
    {
        ua = std::make_unique<TSIPvoip>(&clock);
        auto& a = ua->Account();
        a.UserName = "101";
        a.Password = "pw";
        a.UserAgent = "Lumer Phone";
        ua->LocalSdp.Address = "127.0.0.1";
        ua->LocalSdp.AudioPort = FreeLoopbackPort();
        ua->LocalSdp.AddCodec(8, 2, "PCMA/8000/1");
        ua->LocalSdp.AddCodec(0, 3, "PCMU/8000/1");
        ua->SetLocalPort(FreeLoopbackPort());
        ua->OnMessageIn = [this](const TSipMsg& m) { in.push_back(m); };
        ua->OnJobDone = [this](TSipJob* j) { done.push_back({j->Code, j->Text, j->Status, j->IsCall()}); };
        ua->OnLog = [this](TSIPvoip*, const std::string& t) { logs.push_back(t); };
    }
    // The agent goes first: its callbacks write to in, done and logs, which as later members would
    // otherwise be destroyed before it.
    void TearDown() override { ua.reset(); }

    // Starts the user agent towards the peer and reads its first REGISTER.
    TSipMsg GoOnline()
    {
        ua->SetServer("127.0.0.1:" + std::to_string(peer.Port()));
        ua->SetActive(true);
        // Until the peer has received a datagram it knows no sender, and SendRaw falls back to
        // this port.
        peer.ua_port = ua->LocalPort();
        return peer.Expect("REGISTER");
    }
    // Waits until the user agent has handled N more messages.
    bool Handled(size_t Before, size_t N = 1)
    {
        return PumpUntil([&] { return in.size() >= Before + N; });
    }
    void ReplyAndWait(const TSipMsg& Req, int Code, const std::string& Reason, const std::string& Extra = "",
                      const std::string& Body = "")
    {
        // Counted before the send, so that the answer itself is what makes the list grow;
        // otherwise the wait could run to its ten-second bound.
        const size_t n = in.size();
        peer.Reply(Req, Code, Reason, Extra, Body);
        ASSERT_TRUE(Handled(n));
    }
    void SendAndWait(const std::string& Text)
    {
        const size_t n = in.size();
        peer.SendRaw(Text);
        ASSERT_TRUE(Handled(n));
    }
    void Register()
    {
        const TSipMsg r = GoOnline();
        ReplyAndWait(r, 200, "OK");
        ASSERT_TRUE(ua->Registered());
    }

    struct TDone {
        int code;
        std::string text, status;
        bool call;
    };
    TManualSipTimerSource clock;
    TSipPeer peer;
    std::unique_ptr<TSIPvoip> ua;
    std::vector<TSipMsg> in;
    std::vector<TDone> done;
    std::vector<std::string> logs;
};

