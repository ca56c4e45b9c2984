/*
 * Turns received SIP datagrams into message objects and back, does the same for SDP bodies, and
 * numbers outgoing requests. A received text is cut by SplitLines, its start line and headers pass
 * through SipUtf8ToCp1251, and AddHeader stores each header while keeping the parsed CSeq beside
 * the list. AsText and AsWireText take the opposite path. SDP uses the same line and word
 * splitting; PutSdpBody renders a description into a message's Body. TSIPCommands only reads a
 * counter in NextCSeq, so Increment has to follow once a number is used, and the numbers of ACK
 * and CANCEL depend on that.
 */
#include "phone/SipMsg.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/core/clock.h"
#include "platform/core/cp1251.h"
#include "platform/core/format.h"
#include "platform/core/stringlist.h"
#include "protocol/crypto.h"

namespace {

// Folds only A-Z, independent of the locale, so windows-1251 letters above 127 have to match byte
// for byte. Header names are compared through this.
bool SameTextAscii(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// Upper-case hexadecimal text of `n` random bytes. The random source never
// fails on a working system; should it, the tick count keeps tags distinct
// rather than handing out a constant.
std::string RandomHex(size_t n)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::vector<uint8_t> r(n);
    if (kyv_random_bytes(r.data(), n) != 0) {
        uint64_t t = GetTickCount64() ^ reinterpret_cast<uintptr_t>(&r);
        for (size_t i = 0; i < n; ++i) r[i] = static_cast<uint8_t>(t >> ((i % 8) * 8));
    }
    std::string s;
    for (uint8_t b : r) {
        // High half first, so n bytes give 2n digits: the byte 0x3F becomes "3F".
        s.push_back(kHex[b >> 4]);
        s.push_back(kHex[b & 15]);
    }
    return s;
}

// Splits at CR LF, LF or CR. A terminator at the very end opens no line.
std::vector<std::string_view> SplitLines(std::string_view t)
{
    // The pieces are views into the caller's text, which must outlive them. Empty lines are kept:
    // "a\r\n\r\nb" gives "a", "" and "b".
    std::vector<std::string_view> lines;
    size_t start = 0, i = 0;
    while (i < t.size()) {
        if (t[i] == '\r' || t[i] == '\n') {
            lines.push_back(t.substr(start, i - start));
            // CR LF counts as one terminator; without this step the LF would open an extra empty
            // line.
            if (t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n') ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    if (start < t.size()) lines.push_back(t.substr(start));
    return lines;
}

// Words split at blanks, leading blanks of each skipped.
std::vector<std::string_view> Words(std::string_view t)
{
    // The words point into t itself. The parsers below rely on this when they work out a word's
    // offset from its data pointer. Only the blank character separates; a tab stays inside a word.
    std::vector<std::string_view> w;
    size_t i = 0;
    while (i < t.size()) {
        while (i < t.size() && t[i] == ' ') ++i;
        if (i >= t.size()) break;
        size_t j = t.find(' ', i);
        if (j == std::string_view::npos) j = t.size();
        w.push_back(t.substr(i, j - i));
        i = j;
    }
    return w;
}

// A number of an SDP line within [lo, hi]; anything else is the conversion
// error the callers of the parser expect.
int SdpNumber(std::string_view w, int lo, int hi, const char* what)
{
    int v = 0;
    // The range is checked only after a successful conversion. At most 32 characters of the word
    // are quoted, so an overlong one from a peer does not swell the error text.
    if (!TryStrToInt(w, v) || v < lo || v > hi)
        throw EConvertError(std::string("SDP: invalid ") + what + " '" + std::string(w.substr(0, 32)) + "'");
    return v;
}

}  // namespace

std::string GetLocalIP(std::string_view Host, int Port)
{
    if (Host.empty() || Port <= 0 || Port > 65535) return {};
    addrinfo hints{};
    // IPv4 only: the casts to sockaddr_in and the text buffer below depend on this family.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    const std::string host(Host);
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return {};
    // The first address found is copied out, because the list is freed before the address is used.
    sockaddr_in peer = *reinterpret_cast<sockaddr_in*>(res->ai_addr);
    freeaddrinfo(res);
    peer.sin_port = htons(static_cast<uint16_t>(Port));
    std::string out;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    sockaddr_in local{};
    socklen_t len = sizeof local;
    // Connecting a UDP socket makes the system choose the route and bind a source address;
    // getsockname then reads that address. If either call fails, out stays empty and the socket is
    // still closed.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
        char buf[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &local.sin_addr, buf, sizeof buf)) out = buf;
    }
    ::close(fd);
    return out;
}

std::string NewSipTag() { return RandomHex(5); }

std::string NewSipBranch() { return RandomHex(16) + "-" + std::to_string(GetTickCount()); }

std::string NthWord(int N, std::string_view Text)
{
    const auto w = Words(Text);
    // N is tested for being below 1 before the cast, since a negative number would turn into a
    // huge size and 0 would index before the first word.
    if (N < 1 || static_cast<size_t>(N) > w.size()) return {};
    return std::string(w[N - 1]);
}

std::string UriOfHeader(std::string_view Value)
{
    const size_t lt = Value.find('<');
    if (lt == std::string_view::npos) return std::string(Value);
    std::string_view s = Value.substr(lt + 1);
    // Both cuts are needed: "<sip:7@pbx;x=1>" is ended by the semicolon, "<sip:7@pbx>;tag=a" by
    // the bracket after the first cut has removed the tag. Where a mark is absent, substr with
    // npos keeps the rest.
    s = s.substr(0, s.find(';'));
    s = s.substr(0, s.find('>'));
    return std::string(s);
}

std::string UserOfUri(std::string_view Uri)
{
    // "sip:201@pbx" gives "201". Without an "@" everything after "sip:" is returned.
    const size_t p = Uri.find("sip:");
    if (p != std::string_view::npos) Uri = Uri.substr(p + 4);
    return std::string(Uri.substr(0, Uri.find('@')));
}

std::string HostOfUri(std::string_view Uri)
{
    // A port or parameters stay attached: "sip:201@pbx:5060" gives "pbx:5060".
    const size_t p = Uri.find('@');
    return p == std::string_view::npos ? std::string() : std::string(Uri.substr(p + 1));
}

std::string BranchOfVia(std::string_view Value)
{
    const size_t p = Value.find("branch=");
    if (p == std::string_view::npos) return {};
    std::string_view s = Value.substr(p + 7);
    return std::string(s.substr(0, s.find(';')));
}

std::string MakeSipUri(std::string_view Text, std::string_view Host)
{
    // With the host "pbx", "201" becomes "sip:201@pbx", while "sip:201@other" is returned
    // unchanged.
    std::string s = Text.starts_with("sip:") ? std::string(Text) : "sip:" + std::string(Text);
    if (s.find('@') == std::string::npos) s += "@" + std::string(Host);
    return s;
}

std::string SipStatusText(int Code)
{
    switch (Code) {
    case 100: return "Trying";
    case 180: return "Ringing";
    case 183: return "Session Progress";
    case 200: return "OK";
    case 202: return "Accepted";
    case 481: return "Call/Transaction Does Not Exist";
    case 486: return "Busy Here";
    case 487: return "Request Terminated";
    case 488: return "Not Acceptable Here";
    case 501: return "Not Implemented";
    default: return "CMD" + std::to_string(Code);
    }
}

std::string SipUtf8ToCp1251(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // n counts the continuation bytes, cp collects the code point, and min is the smallest
        // value that needs this length. Bytes that cannot lead a sequence (80-C1, F5-FF) leave n
        // at 0 and are kept as they are. Example: D0 9F gives n = 1 and cp = 0x10, then 0x10 << 6
        // | 0x1F = 0x41F, one Cyrillic letter that becomes a single byte.
        size_t n = 0;
        char32_t cp = 0, min = 0;
        if (c >= 0xC2 && c <= 0xDF) { n = 1; cp = c & 0x1F; min = 0x80; }
        else if (c >= 0xE0 && c <= 0xEF) { n = 2; cp = c & 0x0F; min = 0x800; }
        else if (c >= 0xF0 && c <= 0xF4) { n = 3; cp = c & 0x07; min = 0x10000; }
        bool ok = n > 0;
        for (size_t k = 1; ok && k <= n; ++k) {
            if (i + k >= s.size()) { ok = false; break; }
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) { ok = false; break; }
            cp = (cp << 6) | (d & 0x3F);
        }
        // Refuses overlong forms, surrogates and values past the Unicode range. E0 80 80, for
        // instance, yields 0, below its minimum of 0x800.
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (!ok) {
            out.push_back(static_cast<char>(c));  // not UTF-8: kept as it came
            // Only the lead byte is consumed, so the bytes after it are examined afresh and a
            // valid sequence starting there is still found.
            ++i;
            continue;
        }
        const int b = unicode_to_cp1251(cp);
        out.push_back(b < 0 ? '?' : static_cast<char>(b));
        i += n + 1;
    }
    return out;
}

// ---- TSipMsg ----------------------------------------------------------------

bool TSipOneTag::NameIs(std::string_view AName) const { return SameTextAscii(Name, AName); }

void TSipMsg::Clear() { *this = TSipMsg(); }

void TSipMsg::AddHeader(std::string_view Name, std::string_view Value)
{
    if (SameTextAscii(Name, "CSeq")) {
        const std::string_view v = TrimBlanks(Value);
        const size_t sp = v.find(' ');
        int n = 0;
        // "314 INVITE" gives 314 and "INVITE". When the number does not read, both fields keep
        // their former values, but the header is stored all the same.
        if (TryStrToInt(v.substr(0, sp), n)) {
            CSeqNumber = n;
            CSeqMethod = sp == std::string_view::npos ? std::string() : std::string(TrimBlanks(v.substr(sp + 1)));
        }
    }
    Headers.push_back({std::string(Name), std::string(Value)});
}

void TSipMsg::SetHeader(std::string_view Name, std::string_view Value)
{
    for (size_t i = 0; i < Headers.size(); ++i) {
        if (!Headers[i].NameIs(Name)) continue;
        // Re-adding keeps CSeqNumber and CSeqMethod in step with a CSeq
        // header's text; the header keeps its place.
        TSipMsg probe;
        // The probe starts from the current values, so a new CSeq text without a readable number,
        // or a header of another name, leaves them unchanged.
        probe.CSeqNumber = CSeqNumber;
        probe.CSeqMethod = CSeqMethod;
        probe.AddHeader(Name, Value);
        CSeqNumber = probe.CSeqNumber;
        CSeqMethod = probe.CSeqMethod;
        Headers[i].Value = std::string(Value);
        return;
    }
    AddHeader(Name, Value);
}

const TSipOneTag* TSipMsg::FindHeader(std::string_view Name) const
{
    for (const auto& h : Headers)
        if (h.NameIs(Name)) return &h;
    return nullptr;
}

std::string TSipMsg::HeaderValue(std::string_view Name, std::string_view Default) const
{
    const TSipOneTag* h = FindHeader(Name);
    return h ? h->Value : std::string(Default);
}

std::vector<std::string> TSipMsg::HeaderValues(std::string_view Name) const
{
    std::vector<std::string> v;
    for (const auto& h : Headers)
        if (h.NameIs(Name)) v.push_back(h.Value);
    return v;
}

void TSipMsg::AppendBody(std::string_view Text)
{
    // CR LF goes between pieces only, none after the last: "a" then "b" gives "a\r\nb".
    if (Body.empty()) Body = std::string(Text);
    else Body += "\r\n" + std::string(Text);
}

std::string TSipMsg::Method() const
{
    // Also covers the unreadable marker -1, so a broken response is not taken for a request whose
    // method is its "SIP/..." word.
    if (StatusCode != 0) return {};
    return NthWord(1, StartLine);
}

std::string TSipMsg::AsText() const
{
    std::string t;
    if (!StartLine.empty()) t += StartLine + "\r\n";
    for (const auto& h : Headers) {
        // A stored length is left out whatever its case, because the line after the loop is
        // derived from the current Body; keeping both would send two.
        if (h.NameIs("Content-Length")) continue;
        t += h.Name + ": " + h.Value + "\r\n";
    }
    t += "Content-Length: " + std::to_string(Body.size()) + "\r\n\r\n";
    t += Body;
    return t;
}

std::string TSipMsg::AsWireText() const { return cp1251_to_utf8(AsText()); }

void TSipMsg::Parse(std::string_view Text)
{
    // Clearing first means that an empty text leaves an empty message, not the previous one.
    Clear();
    const auto lines = SplitLines(Text);
    if (lines.empty()) return;
    StartLine = SipUtf8ToCp1251(lines[0]);
    // A response starts with the protocol name, a request with its method; only the former carries
    // a status code.
    if (StartLine.starts_with("SIP")) {
        const auto w = Words(StartLine);
        int code = 0;
        // A status code is three digits (RFC 3261); anything else is
        // unreadable, so a peer cannot forge the unreadable marker or a
        // negative code.
        if (w.size() >= 2 && w[1].size() == 3 && TryStrToInt(w[1], code) && code >= 100 && code <= 699) {
            StatusCode = code;
            // The reason is the text after the code's blank.
            const size_t after = static_cast<size_t>(w[1].data() - StartLine.data()) + w[1].size();
            // In "SIP/2.0 486 Busy Here" the code starts at 8, so after is 11 and the reason is
            // taken from 12. For "SIP/2.0 200" after equals the length and the reason is empty.
            Reason = after < StartLine.size() ? StartLine.substr(after + 1) : std::string();
        } else {
            StatusCode = -1;
        }
    }
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string line = SipUtf8ToCp1251(lines[i]);
        // The first colon with a blank divides the line, so later colons, as in a URI or a port,
        // belong to the value. A line without it becomes a name with an empty value.
        const size_t sep = line.find(": ");
        std::string name, value;
        if (sep == std::string::npos) {
            name = line;
        } else {
            name = line.substr(0, sep);
            value = std::string(TrimControls(std::string_view(line).substr(sep + 2)));
        }
        AddHeader(name, value);
        if (name == "Content-Length") {
            int len = 0;
            // The number only decides whether there is a body: a positive one takes every
            // following line and puts CR LF back after each. This includes the empty line after
            // the headers, which TSDPObj::Parse passes over because it has no known key.
            if (TryStrToInt(TrimBlanks(value), len) && len > 0) {
                for (size_t k = i + 1; k < lines.size(); ++k) {
                    Body.append(lines[k]);
                    Body += "\r\n";
                }
            }
            return;
        }
    }
}

// ---- TSDPObj ----------------------------------------------------------------

void TSDPObj::AddCodec(int PayloadType, int Preference, std::string_view EncodingName)
{
    Codecs.push_back({PayloadType, Preference, std::string(EncodingName)});
}

void TSDPObj::Clear() { *this = TSDPObj(); }

const TSDPCodec* TSDPObj::FindCodec(int PayloadType) const
{
    for (const auto& c : Codecs)
        if (c.PayloadType == PayloadType) return &c;
    return nullptr;
}

// -1 lies outside the range 0-127 that Parse accepts, so it cannot be mistaken for a parsed
// payload type.
int TSDPObj::FirstPayload() const { return Codecs.empty() ? -1 : Codecs.front().PayloadType; }

void TSDPObj::Intersect(const TSDPObj& Remote)
{
    // Collected apart, because FindCodec searches Codecs, which must stay whole until the loop
    // ends. With 8, 0, 98 here and 0, 3, 8 from the remote the result is 0, 8. Nothing in common
    // leaves the list empty, and FirstPayload then returns -1.
    std::vector<TSDPCodec> kept;
    for (const auto& r : Remote.Codecs)
        if (FindCodec(r.PayloadType)) kept.push_back({r.PayloadType, 0, r.EncodingName});
    Codecs = std::move(kept);
}

std::string TSDPObj::AsText()
{
    // The o= line is divided by blanks, so an empty name or one with a blank would shift the
    // fields after it. "Front Desk" goes out as "Front_Desk".
    if (OriginUser.empty()) OriginUser = "-";
    for (char& c : OriginUser)
        if (c == ' ') c = '_';
    std::string t = "v=0\r\n";
    t += "o=" + OriginUser + " " + std::to_string(SessionId) + " " + std::to_string(SessionVersion) + " IN IP4 " +
         Address + "\r\n";
    t += "s=SIP Call\r\n";
    t += "c=IN IP4 " + Address + "\r\n";
    t += "t=0 0\r\n";
    t += "m=audio " + std::to_string(AudioPort) + " RTP/AVP";
    for (const auto& c : Codecs)
        if (!c.EncodingName.empty()) t.append(" ").append(std::to_string(c.PayloadType));
    t += "\r\n";
    for (const auto& c : Codecs) {
        // The same test as for the m= line, so each rtpmap line describes a payload listed there.
        if (c.EncodingName.empty()) continue;
        t += "a=rtpmap:" + std::to_string(c.PayloadType) + " " + c.EncodingName + "\r\n";
        if (c.PayloadType == 98) t += "a=fmtp:98 mode=30\r\n";
    }
    t += "a=rtcp:" + std::to_string(AudioPort) + "\r\n";
    t += "a=direction:both\r\n";
    t += "a=sendrecv\r\n";
    // Raised after use: the text just built carries the old number and the next rendering one
    // more. Rendering therefore changes the object, even when the text is only looked at.
    ++SessionVersion;
    return t;
}

void TSDPObj::Parse(std::string_view Text)
{
    // The former description is dropped first. If SdpNumber raises further down, the object keeps
    // what was read up to that line.
    Clear();
    for (std::string_view line : SplitLines(Text)) {
        const size_t eq = line.find('=');
        const std::string_view key = line.substr(0, eq);
        const std::string_view rest = eq == std::string_view::npos ? std::string_view() : line.substr(eq + 1);
        const auto w = Words(rest);
        if (key == "m") {
            if (!w.empty() && w[0] == "audio") {
                // In "audio 4000 RTP/AVP 0 8" the port is word 1 and the payload types start at
                // word 3. They are added without a name, which a later rtpmap line supplies.
                AudioPort = w.size() > 1 ? SdpNumber(w[1], 1, 65535, "port") : 0;
                if (w.size() > 2 && w[2] == "RTP/AVP")
                    for (size_t i = 3; i < w.size(); ++i) AddCodec(SdpNumber(w[i], 0, 127, "payload type"), 0, "");
            }
        } else if (key == "a") {
            if (rest.starts_with("rtpmap:")) {
                const std::string_view r = rest.substr(7);
                const size_t sp = r.find(' ');
                const int pt = SdpNumber(r.substr(0, sp), 0, 127, "payload type");
                // "8 PCMA/8000" names payload 8 only if an earlier m= line listed it; other rtpmap
                // lines change nothing, so the order of the lines matters.
                for (auto& c : Codecs)
                    if (c.PayloadType == pt) {
                        c.EncodingName = sp == std::string_view::npos ? std::string() : std::string(r.substr(sp + 1));
                        break;
                    }
            }
        } else if (key == "c") {
            // Both this line and o= set Address, and the later one wins. In the usual SDP order c=
            // follows o=, so the connection address prevails.
            Address = w.size() > 2 ? std::string(w[2]) : std::string();
        } else if (key == "o") {
            OriginUser = w.size() > 0 ? std::string(w[0]) : std::string();
            uint32_t n = 0;
            // Unlike a port or payload type, an id or version that does not read becomes 0 instead
            // of raising.
            SessionId = w.size() > 1 && TryStrToInt(w[1], n) ? n : 0;
            n = 0;
            SessionVersion = w.size() > 2 && TryStrToInt(w[2], n) ? n : 0;
            if (w.size() > 4 && w[4] == "IP4") {
                // The rest of the line after the address type.
                const size_t at = static_cast<size_t>(w[4].data() - rest.data()) + w[4].size();
                // For "- 5 7 IN IP4 host" word 4 is "IP4", and the trimmed remainder "host"
                // becomes the address.
                Address = std::string(TrimBlanks(rest.substr(at)));
            }
        }
    }
}

void PutSdpBody(TSDPObj& Sdp, TSipMsg& Msg)
{
    // SetHeader rather than AddHeader, so that filling the same message again does not leave two
    // Content-Type lines.
    Msg.SetHeader("Content-Type", "application/sdp");
    Msg.Body = Sdp.AsText();
}

// ---- TSIPCommands -----------------------------------------------------------

TSIPCommandRec& TSIPCommands::Find(std::string_view Method)
{
    // Method names are matched with case. An unknown one gets a record that starts at Next 1,
    // MaxSeen 0. The reference points into the vector and may dangle once a later call adds a
    // record, so it must not be held across calls.
    for (auto& r : FList)
        if (r.Method == Method) return r;
    FList.push_back({std::string(Method), 1, 0});
    return FList.back();
}

std::string TSIPCommands::NextCSeq(std::string_view Method)
{
    // Next - 1 is right only after the INVITE was counted: it goes out as "1 INVITE", Increment
    // makes Next 2, and its ACK reads "1 ACK".
    if (Method == "CANCEL" || Method == "ACK")
        return std::to_string(Find("INVITE").Next - 1) + " " + std::string(Method);
    return std::to_string(Find(Method).Next) + " " + std::string(Method);
}

void TSIPCommands::Seen(std::string_view Method, int Number)
{
    // Peers choose the method names; past the methods the phone knows of,
    // a flood of invented ones must not grow the list without end.
    if (Method.empty()) return;
    bool known = false;
    // Searched here by hand because Find would add the missing record. When the list is full, new
    // names are ignored while known ones are still updated.
    for (const auto& r : FList) known = known || r.Method == Method;
    if (!known && FList.size() >= kMaxMethods) return;
    TSIPCommandRec& r = Find(Method);
    // Only a higher number is stored, so a repeated or late message does not lower the mark.
    if (Number > r.MaxSeen) r.MaxSeen = Number;
}
