/*
 * Turns the account's values into SIP messages. A request builder lets Head clear the message and
 * write the leading headers, then adds Call-ID, CSeq and what the method needs, and puts the
 * credentials in after a body, because the digest may cover it. A response takes its routing and
 * dialog headers from the request it answers instead. Nothing is sent here.
 */
#include "phone/SipBuild.h"

#include "platform/core/format.h"
#include "session/DigestAuth.h"

// An rport without a value asks the receiver to answer to the port the packet came from, which
// matters behind address translation (RFC 3581).
std::string ViaHeader(const TSipAccount& A, std::string_view Branch)
{
    return Format("SIP/2.0/UDP %s:%d;branch=%s;rport", GetLocalIP(A.ServerHost, A.ServerPort), A.LocalPort,
                  Branch);
}

std::string ContactHeader(const TSipAccount& A)
{
    return Format("<sip:%s@%s:%d>", A.UserName, GetLocalIP(A.ServerHost, A.ServerPort), A.LocalPort);
}

std::string FromHeader(const TSipAccount& A)
{
    if (!A.DisplayName.empty())
        return Format("\"%s\" <sip:%s@%s:%d>;tag=%s", A.DisplayName, A.UserName, A.ServerHost, A.ServerPort,
                      A.FromTag);
    return Format("<sip:%s@%s>;tag=%s", A.UserName, A.ServerHost, A.FromTag);
}

void AddAuthorization(const TSipAccount& A, const TSipMsg& Challenge, TSipMsg& Request)
{
    const bool www = Challenge.StatusCode == 401;
    if (!www && Challenge.StatusCode != 407) return;
    const TSipOneTag* ch = Challenge.FindHeader(www ? "WWW-Authenticate" : "Proxy-Authenticate");
    if (ch == nullptr) return;
    // The scheme word goes; only Digest is answered.
    std::string_view v = ch->Value;
    const size_t sp = v.find(' ');
    if (sp == std::string_view::npos || NthWord(1, v) != "Digest") return;
    v.remove_prefix(sp + 1);
    int attempts = 0;
    // The digest uses Request's CSeq method and the URI from its start line, so both must be set
    // before this call.
    std::string answer;
    if (BuildDigestAuthorization(v, A.UserName, A.Password, attempts, answer, Request.Body, Request.CSeqMethod,
                                 NthWord(2, Request.StartLine)))
        Request.AddHeader(www ? "Authorization" : "Proxy-Authorization", answer);
}

namespace {

// The headers every request starts with: Via, Max-Forwards, Contact, To
// and From.
void Head(TSipAccount& A, TSipMsg& M, std::string_view Method, std::string_view Uri, std::string_view Branch,
          std::string_view To)
{
    M.Clear();
    M.StartLine = std::string(Method) + " " + std::string(Uri) + " SIP/2.0";
    M.AddHeader("Via", ViaHeader(A, Branch));
    M.AddHeader("Max-Forwards", "70");
    M.AddHeader("Contact", ContactHeader(A));
    M.AddHeader("To", To);
    M.AddHeader("From", FromHeader(A));
}

// A reference message wins, so a BYE on an incoming call carries the caller's Call-ID and not the
// account's own.
std::string CallIdOf(const TSipAccount& A, const TSipMsg* Ref)
{
    if (Ref == nullptr) return A.CallID;
    return Ref->HeaderValue("Call-ID", A.CallID);
}

// A CANCEL is matched to its INVITE by the Via branch, so the reference's branch is reused;
// without one a new tag is used.
std::string RefBranch(const TSipMsg* Ref)
{
    if (Ref != nullptr) {
        const std::string b = BranchOfVia(Ref->HeaderValue("Via"));
        if (!b.empty()) return b;
    }
    return NewSipTag();
}

std::string AngleTo(std::string_view Uri) { return std::string("<").append(Uri).append(">"); }

// A reference that is no challenge, such as the stored INVITE, has a status code other than 401
// and 407, so nothing is added.
void Credentials(const TSipAccount& A, const TSipMsg* Ref, TSipMsg& M)
{
    if (Ref != nullptr) AddAuthorization(A, *Ref, M);
}

}  // namespace

// The request URI names the server alone, while To is the account's own address, the one being
// registered. Expires asks for 124 seconds.
void BuildRegister(TSipAccount& A, TSipMsg& M, const TSipMsg* Ref)
{
    Head(A, M, "REGISTER", "sip:" + A.ServerHost, NewSipBranch(), "<sip:" + A.UserName + "@" + A.ServerHost + ">");
    M.AddHeader("Call-ID", A.CallID);
    M.AddHeader("User-Agent", A.UserAgent);
    M.AddHeader("CSeq", A.Commands.NextCSeq("REGISTER"));
    M.AddHeader("Expires", "124");
    M.AddHeader("Allow", kSipAllowedMethods);
    Credentials(A, Ref, M);
}

// A repeat with credentials is a new transaction too and takes a new branch. Ref's Call-ID is not
// used: the account's CallID must already be that of this call.
void BuildInvite(TSipAccount& A, TSipMsg& M, std::string_view Uri, const TSipMsg* Ref, TSDPObj* Sdp)
{
    Head(A, M, "INVITE", Uri, NewSipBranch(), AngleTo(Uri));
    M.AddHeader("Call-ID", A.CallID);
    M.AddHeader("User-Agent", A.UserAgent);
    M.AddHeader("CSeq", A.Commands.NextCSeq("INVITE"));
    M.AddHeader("Allow", kSipAllowedMethods);
    // The body goes in before the credentials: qop=auth-int hashes it.
    if (Sdp != nullptr) PutSdpBody(*Sdp, M);
    Credentials(A, Ref, M);
}

void BuildCancel(TSipAccount& A, TSipMsg& M, std::string_view Uri, const TSipMsg* Ref)
{
    Head(A, M, "CANCEL", Uri, RefBranch(Ref), AngleTo(Uri));
    M.AddHeader("Call-ID", CallIdOf(A, Ref));
    M.AddHeader("User-Agent", A.UserAgent);
    M.AddHeader("CSeq", A.Commands.NextCSeq("CANCEL"));
    M.AddHeader("Allow", kSipAllowedMethods);
    Credentials(A, Ref, M);
}

void BuildInfo(TSipAccount& A, TSipMsg& M, std::string_view Uri, std::string_view Text, const TSipMsg* Ref)
{
    Head(A, M, "INFO", Uri, RefBranch(Ref), AngleTo(Uri));
    M.AddHeader("Call-ID", CallIdOf(A, Ref));
    M.AddHeader("User-Agent", A.UserAgent);
    M.AddHeader("CSeq", A.Commands.NextCSeq("INFO"));
    M.AddHeader("Allow", kSipAllowedMethods);
    M.AddHeader("Content-Type", "application/dtmf");
    // Must come before Credentials, as qop=auth-int hashes the body.
    M.AppendBody(Text);
    Credentials(A, Ref, M);
}

void BuildBye(TSipAccount& A, TSipMsg& M, std::string_view Uri, const TSipMsg* Ref)
{
    Head(A, M, "BYE", Uri, NewSipBranch(), AngleTo(Uri));
    M.AddHeader("Call-ID", CallIdOf(A, Ref));
    M.AddHeader("User-Agent", A.UserAgent);
    M.AddHeader("CSeq", A.Commands.NextCSeq("BYE"));
    Credentials(A, Ref, M);
    // The digest does not cover headers like this one, so it can follow the credentials.
    M.AddHeader("Reason", "User Hung Up");
}

// To has no tag here; the caller adds the dialog's tag when it knows one.
void BuildAck(TSipAccount& A, TSipMsg& M, std::string_view Uri, const TSipMsg* Ref)
{
    Head(A, M, "ACK", Uri, RefBranch(Ref), AngleTo(Uri));
    M.AddHeader("Call-ID", CallIdOf(A, Ref));
    M.AddHeader("User-Agent", A.UserAgent);
    M.AddHeader("CSeq", A.Commands.NextCSeq("ACK"));
    Credentials(A, Ref, M);
}

void BuildResponse(TSipAccount& A, TSipMsg& M, int Code, const TSipMsg& Request)
{
    M.Clear();
    M.StartLine = "SIP/2.0 " + std::to_string(Code) + " " + SipStatusText(Code);
    const auto vias = Request.HeaderValues("Via");
    if (vias.empty()) M.AddHeader("Via", ViaHeader(A, NewSipBranch()));
    for (const auto& v : vias) M.AddHeader("Via", v);
    if (Request.CSeqMethod == "INVITE")
        for (const auto& r : Request.HeaderValues("Record-Route")) M.AddHeader("Record-Route", r);
    M.AddHeader("Max-Forwards", "70");
    M.AddHeader("Contact", ContactHeader(A));
    // Copied as they stand: a tag of ours must already be in the request's To, as none is added
    // here.
    M.AddHeader("To", Request.HeaderValue("To", "Unknown"));
    M.AddHeader("From", Request.HeaderValue("From", "Unknown"));
    M.AddHeader("Call-ID", Request.HeaderValue("Call-ID", A.CallID));
    M.AddHeader("CSeq", std::to_string(Request.CSeqNumber) + " " + Request.CSeqMethod);
    M.AddHeader("User-Agent", A.UserAgent);
}
