// A scripted SIP peer for the user agent's tests: a UDP socket on loopback
// that plays the server. It reads what the user agent sends and answers from
// tables of expected requests, filling the answers from the received
// Call-ID, tags, Via branch and CSeq.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "phone/SipMsg.h"
#include "phone/tests/phone_test_util.h"

class TSipPeer {
public:
    TSipPeer() = default;
    int Port() const { return udp_.Port(); }

    // The next datagram within the bound, parsed; false when none came.
    bool Next(TSipMsg& Msg, int BoundMs = 3000)
    {
        std::string d;
        if (!udp_.Receive(d, BoundMs, &from_)) return false;
        Raw = d;
        Msg.Parse(d);
        return true;
    }
    // The next datagram must be a request of Method.
    TSipMsg Expect(const std::string& Method, int BoundMs = 3000)
    {
        TSipMsg m;
        EXPECT_TRUE(Next(m, BoundMs)) << "no " << Method;
        EXPECT_EQ(m.Method(), Method) << m.StartLine;
        return m;
    }
    // Nothing arrives within the bound.
    bool Quiet(int BoundMs = 200)
    {
        TSipMsg m;
        return !Next(m, BoundMs);
    }
    // Answers Request with Code; ToTag is added to To when it has none.
    void Reply(const TSipMsg& Request, int Code, const std::string& Reason, const std::string& Extra = "",
               const std::string& Body = "", const std::string& ToTag = "peer-tag")
    {
        std::string t = "SIP/2.0 " + std::to_string(Code) + " " + Reason + "\r\n";
        for (const auto& v : Request.HeaderValues("Via")) t += "Via: " + v + "\r\n";
        std::string to = Request.HeaderValue("To");
        if (Code > 100 && to.find(";tag=") == std::string::npos && !ToTag.empty()) to += ";tag=" + ToTag;
        t += "To: " + to + "\r\n";
        t += "From: " + Request.HeaderValue("From") + "\r\n";
        t += "Call-ID: " + Request.HeaderValue("Call-ID") + "\r\n";
        t += "CSeq: " + Request.HeaderValue("CSeq") + "\r\n";
        t += Extra;
        t += "Content-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body;
        SendRaw(t);
    }
    void SendRaw(const std::string& Text) { EXPECT_TRUE(udp_.SendTo(from_ != 0 ? from_ : ua_port, Text)); }
    // The user agent's port, for requests sent before it spoke.
    int ua_port = 0;
    std::string Raw;

private:
    TTestUdp udp_;
    int from_ = 0;
};

// A request of the peer to the user agent.
inline std::string PeerRequest(const std::string& Method, const std::string& CallId, int CSeq,
                               const std::string& To = "<sip:101@127.0.0.1>",
                               const std::string& From = "<sip:200@127.0.0.1>;tag=caller",
                               const std::string& Extra = "", const std::string& Body = "")
{
    std::string t = Method + " sip:101@127.0.0.1 SIP/2.0\r\n";
    t += "Via: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK" + CallId + std::to_string(CSeq) + "\r\n";
    t += "Via: SIP/2.0/UDP 10.9.9.9:5060;branch=z9hG4bKfar\r\n";
    t += "Record-Route: <sip:127.0.0.1;lr>\r\n";
    t += "From: " + From + "\r\nTo: " + To + "\r\nCall-ID: " + CallId + "\r\n";
    t += "CSeq: " + std::to_string(CSeq) + " " + Method + "\r\n";
    t += "Contact: <sip:200@127.0.0.1>\r\n" + Extra;
    t += "Content-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body;
    return t;
}

inline const char* kPeerSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 40000 RTP/AVP 0 8 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n";
