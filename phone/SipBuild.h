#pragma once
// The builders of the phone's SIP requests and responses. Each fills an
// empty TSipMsg in a fixed header order from the account and dialog values
// of one user agent (TSipAccount), which the user agent owns. GUI thread
// (they read and the sends advance the account's CSeq counters).

#include <string>
#include <string_view>

#include "phone/SipMsg.h"

// What the builders take from the user agent.
struct TSipAccount {
    std::string ServerHost;
    int ServerPort = 5060;
    std::string UserName;
    std::string Password;        // never logged
    std::string DisplayName;
    std::string UserAgent;
    int LocalPort = 5063;
    std::string CallID;
    std::string FromTag;
    TSIPCommands Commands;
};

// The methods the phone accepts, for Allow.
inline constexpr const char* kSipAllowedMethods = "ACK, INVITE, BYE, CANCEL, REGISTER, REFER, INFO, OPTIONS";

std::string ViaHeader(const TSipAccount& A, std::string_view Branch);
std::string ContactHeader(const TSipAccount& A);
std::string FromHeader(const TSipAccount& A);

// Adds Authorization (401) or Proxy-Authorization (407) answering the
// challenge to Request; nothing for other codes or when the challenge
// cannot be answered. Request's body must be in place: qop=auth-int hashes
// it.
void AddAuthorization(const TSipAccount& A, const TSipMsg& Challenge, TSipMsg& Request);

// Requests. Ref is an optional reference message: a challenge adds
// credentials, its Call-ID is copied and (CANCEL, INFO, ACK) its Via's
// branch reused. Sdp, when given, becomes the INVITE's body.
void BuildRegister(TSipAccount& A, TSipMsg& M, const TSipMsg* Ref = nullptr);
void BuildInvite(TSipAccount& A, TSipMsg& M, std::string_view Uri, const TSipMsg* Ref = nullptr,
                 TSDPObj* Sdp = nullptr);
void BuildCancel(TSipAccount& A, TSipMsg& M, std::string_view Uri, const TSipMsg* Ref = nullptr);
void BuildInfo(TSipAccount& A, TSipMsg& M, std::string_view Uri, std::string_view Text,
               const TSipMsg* Ref = nullptr);
void BuildBye(TSipAccount& A, TSipMsg& M, std::string_view Uri, const TSipMsg* Ref = nullptr);
void BuildAck(TSipAccount& A, TSipMsg& M, std::string_view Uri, const TSipMsg* Ref = nullptr);
// A response to Request: every Via in order and, for INVITE, every
// Record-Route in order, so answers find their way back through proxies.
void BuildResponse(TSipAccount& A, TSipMsg& M, int Code, const TSipMsg& Request);
