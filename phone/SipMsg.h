#pragma once
// The text layer of the SIP phone: one SIP message (start line, ordered
// headers, body) with its parser and renderer, the SDP session description,
// the per-method CSeq counters and the small functions that cut SIP URIs and
// header values and make tags and branches.
//
// All text is windows-1251 in memory. A message goes out as UTF-8
// (AsWireText); a received datagram is parsed byte for byte and its start
// line and headers are then read as UTF-8 and turned into windows-1251
// (bytes that are not UTF-8 stay as they came). Any thread may use its own
// objects; nothing here shares state except the random source.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The address this machine uses to reach Host:Port: the local name of a UDP
// socket connected to it (no datagram is sent). Empty text when the host
// cannot be resolved or the socket fails. Called anew for every Via,
// Contact and local SDP address, so a changed route is followed.
std::string GetLocalIP(std::string_view Host, int Port);

// 10 upper-case hexadecimal digits from the crypto library's random source:
// From tags, Call-IDs and the branches of CANCEL, ACK and INFO.
std::string NewSipTag();
// 32 upper-case hexadecimal random digits, "-", the millisecond tick count:
// the branch of REGISTER, INVITE and BYE.
std::string NewSipBranch();

// The n-th (1-based) blank-separated word; empty when there are fewer.
std::string NthWord(int N, std::string_view Text);
// The URI inside "<...>" without its parameters, or the value whole when it
// holds no "<".
std::string UriOfHeader(std::string_view Value);
// The user part of a SIP URI (after "sip:", before "@").
std::string UserOfUri(std::string_view Uri);
// The part after the first "@"; empty without one.
std::string HostOfUri(std::string_view Uri);
// The branch parameter of a Via value; empty without one.
std::string BranchOfVia(std::string_view Value);
// "sip:" + Text unless it starts so, then "@" + Host when it holds no "@".
std::string MakeSipUri(std::string_view Text, std::string_view Host);
// Reason phrase of a response the phone sends ("CMD<code>" for others).
std::string SipStatusText(int Code);

// A received SIP text (UTF-8) in windows-1251. Well-formed UTF-8 sequences
// become their windows-1251 byte ('?' when there is none); every byte that
// is not part of one stays as it came, so nothing of a peer's Call-ID or
// tag is lost.
std::string SipUtf8ToCp1251(std::string_view Utf8);

// One header line.
struct TSipOneTag {
    std::string Name;
    std::string Value;
    bool NameIs(std::string_view AName) const;
};

// One SIP request or response.
class TSipMsg {
public:
    std::string StartLine;
    int StatusCode = 0;          // 0 request, -1 unreadable status code
    std::string Reason;
    int CSeqNumber = 0;
    std::string CSeqMethod;
    std::vector<TSipOneTag> Headers;
    std::string Body;

    void Clear();
    // Appends; a CSeq header (any case) also sets CSeqNumber and CSeqMethod
    // when its number reads.
    void AddHeader(std::string_view Name, std::string_view Value);
    // Replaces the first header of that name (any case), else appends.
    void SetHeader(std::string_view Name, std::string_view Value);
    // The first header of that name (any case), or nullptr. The pointer
    // lives until the headers change.
    const TSipOneTag* FindHeader(std::string_view Name) const;
    std::string HeaderValue(std::string_view Name, std::string_view Default = {}) const;
    // Every value of that name, in order (Via, Record-Route).
    std::vector<std::string> HeaderValues(std::string_view Name) const;
    void AppendBody(std::string_view Text);

    // The method of a request (first word of the start line); empty for a
    // response.
    std::string Method() const;
    bool IsRequest() const { return StatusCode == 0 && !StartLine.empty(); }

    std::string AsText() const;
    std::string AsWireText() const;
    // Parses a received datagram (see the unit's comment for the rules).
    void Parse(std::string_view Text);
};

struct TSDPCodec {
    int PayloadType = 0;
    int Preference = 0;
    std::string EncodingName;
};

// One SDP session description.
class TSDPObj {
public:
    std::vector<TSDPCodec> Codecs;
    int AudioPort = 0;
    std::string Address;
    std::string OriginUser;
    uint32_t SessionId = 0;
    uint32_t SessionVersion = 0;

    void AddCodec(int PayloadType, int Preference, std::string_view EncodingName);
    void Assign(const TSDPObj& Other) { *this = Other; }
    void Clear();
    const TSDPCodec* FindCodec(int PayloadType) const;
    int FirstPayload() const;
    // Keeps the remote's payloads (its order and names) that this one has.
    void Intersect(const TSDPObj& Remote);
    // Renders; OriginUser is normalised and SessionVersion raised by one.
    std::string AsText();
    // Parses; raises EConvertError for a port outside 1-65535 or a payload
    // type outside 0-127 on the m= line or after a=rtpmap:.
    void Parse(std::string_view Text);
    void ParseBody(const TSipMsg& Msg) { Parse(Msg.Body); }
};

// Content-Type application/sdp and the description's text as body.
void PutSdpBody(TSDPObj& Sdp, TSipMsg& Msg);

// The CSeq counters, one record per method.
struct TSIPCommandRec {
    std::string Method;
    int Next = 1;
    int MaxSeen = 0;
};

class TSIPCommands {
public:
    TSIPCommandRec& Find(std::string_view Method);
    void Increment(std::string_view Method) { ++Find(Method).Next; }
    // "<Next> <method>"; CANCEL and ACK take the number of the INVITE sent
    // last.
    std::string NextCSeq(std::string_view Method);
    // Records a received message's CSeq.
    void Seen(std::string_view Method, int Number);

    static constexpr size_t kMaxMethods = 32;

private:
    std::vector<TSIPCommandRec> FList;
};
