// The SIP text layer: parsing, rendering, the URI and header functions, SDP,
// payload intersection and CSeq numbering.

#include <gtest/gtest.h>

#include <set>

#include "phone/SipBuild.h"
#include "phone/SipMsg.h"
#include "platform/core/cp1251.h"
#include "platform/core/format.h"
#include "session/DigestAuth.h"

namespace {

// Feeds literal text to the parsers and compares fields, then fills objects and compares the text
// they give, mostly from tables of input and expected result. LocalFour and Account return fresh
// objects by value, so no state passes from one test to another. Within a test, objects are often
// reused on purpose and the order of statements matters: rendering a TSDPObj raises its session
// version, and Commands.Increment decides which CSeq number the next builder writes. The build
// tests go from account to message, then feed parsed peer messages back in as the request to
// answer or the challenge to meet.
TEST(SipMsgParse, StatusLines)
{
    // A code of 0 means the start line is not a response at all, while -1 means it begins as a
    // response but has no usable code. Usable codes run from 100 to 699, so 099 and 700 both give
    // -1, and a sign in front is refused even where the digits would convert. A rejected line also
    // leaves Reason empty.
    struct Row {
        const char* text;
        int code;
        const char* reason;
    } rows[] = {
        {"SIP/2.0 486 Busy Here\r\n", 486, "Busy Here"},
        {"SIP/2.0 200 OK\r\n", 200, "OK"},
        {"SIP/2.0 OK 200\r\n", -1, ""},
        {"SIP/2.0\r\n", -1, ""},
        {"SIP/2.0 180\r\n", 180, ""},
        {"SIP/2.0 99999999999 Big\r\n", -1, ""},
        {"SIP/2.0 -01 Minus\r\n", -1, ""},
        {"SIP/2.0 +99 Plus\r\n", -1, ""},
        {"SIP/2.0 099 Low\r\n", -1, ""},
        {"SIP/2.0 700 High\r\n", -1, ""},
        {"SIP/2.0 699 Top\r\n", 699, "Top"},
        {"INVITE sip:1@h SIP/2.0\r\n", 0, ""},
        {"", 0, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        TSipMsg m;
        m.Parse(r.text);
        EXPECT_EQ(m.StatusCode, r.code);
        EXPECT_EQ(m.Reason, r.reason);
    }
}

TEST(SipMsgParse, HeaderLinesAndBody)
{
    // The Content-Length line ends the headers, wherever it stands, and what follows it is body.
    // In "body keeps the blank line" the rest is an empty line and "hello", each stored with CRLF,
    // hence "\r\nhello\r\n". A length of 0 or one that is not a number discards the rest instead.
    // Parsing matches the name by exact case, so "content-length" does not start a body.
    struct Row {
        const char* name;
        std::string text;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
    } rows[] = {
        {"no blank after colon", "OPTIONS x SIP/2.0\r\nVia:abc\r\n",
         {{"Via:abc", ""}}, ""},
        {"values trimmed, LF and CR ends", "SIP/2.0 200 OK\nTo:   <sip:a@b>  \rFrom: x\r\n",
         {{"To", "<sip:a@b>"}, {"From", "x"}}, ""},
        {"body keeps the blank line", "SIP/2.0 200 OK\r\nCall-ID: c1\r\nContent-Length: 5\r\n\r\nhello",
         {{"Call-ID", "c1"}, {"Content-Length", "5"}}, "\r\nhello\r\n"},
        {"Call-ID after a body's Content-Length is body",
         "SIP/2.0 200 OK\r\nContent-Length: 3\r\nCall-ID: c1\r\n\r\nabc",
         {{"Content-Length", "3"}}, "Call-ID: c1\r\n\r\nabc\r\n"},
        {"Content-Length 0 drops the rest", "SIP/2.0 200 OK\r\nContent-Length: 0\r\nCall-ID: c1\r\n\r\n",
         {{"Content-Length", "0"}}, ""},
        {"non-numeric length drops the rest", "SIP/2.0 200 OK\r\nContent-Length: x\r\nCall-ID: c1\r\n",
         {{"Content-Length", "x"}}, ""},
        {"lower-case content-length is a header", "SIP/2.0 200 OK\r\ncontent-length: 4\r\n\r\nabcd",
         {{"content-length", "4"}, {"", ""}, {"abcd", ""}}, ""},
        {"no Content-Length: blank line is a header", "BYE x SIP/2.0\r\nA: 1\r\n\r\nB: 2\r\n",
         {{"A", "1"}, {"", ""}, {"B", "2"}}, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        TSipMsg m;
        m.Parse(r.text);
        // Must be fatal: the loop below indexes m.Headers by the expected size and would read past
        // the end if fewer headers were parsed.
        ASSERT_EQ(m.Headers.size(), r.headers.size());
        for (size_t i = 0; i < r.headers.size(); ++i) {
            EXPECT_EQ(m.Headers[i].Name, r.headers[i].first);
            EXPECT_EQ(m.Headers[i].Value, r.headers[i].second);
        }
        EXPECT_EQ(m.Body, r.body);
    }
    TSipMsg m;
    m.Parse("SIP/2.0 200 OK\r\nContent-Length: 3\r\nCall-ID: c1\r\n\r\nabc");
    // The lookup ignores case, so null here means that Call-ID went into the body, not that its
    // spelling failed to match.
    EXPECT_EQ(m.FindHeader("call-id"), nullptr);
}

TEST(SipMsgParse, CSeqFields)
{
    // The values of a row are added one after another to the same message, so the fields show what
    // survives a later bad line. After "5 INFO" and "x REGISTER" both number and method stay at
    // the first value, yet both headers are stored. A lone "9" gives the number with an empty
    // method.
    struct Row {
        std::vector<std::string> values;
        int number;
        const char* method;
    } rows[] = {
        {{"7 INVITE"}, 7, "INVITE"},
        {{"  12   BYE  "}, 12, "BYE"},
        {{"5 INFO", "x REGISTER"}, 5, "INFO"},  // unreadable number keeps the previous
        {{"abc"}, 0, ""},
        {{"9"}, 9, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.values.front());
        TSipMsg m;
        for (const auto& v : r.values) m.AddHeader("cseq", v);
        EXPECT_EQ(m.CSeqNumber, r.number);
        EXPECT_EQ(m.CSeqMethod, r.method);
        EXPECT_EQ(m.Headers.size(), r.values.size());
    }
    TSipMsg m;
    m.AddHeader("CSeq", "1 INVITE");
    // Setting finds the existing header whatever its case, replaces the value in place and keeps
    // the first spelling of the name. It must also refresh the parsed CSeq fields, or they would
    // still say 1 INVITE.
    m.SetHeader("CSEQ", "4 ACK");
    EXPECT_EQ(m.CSeqNumber, 4);
    EXPECT_EQ(m.CSeqMethod, "ACK");
    ASSERT_EQ(m.Headers.size(), 1u);
    EXPECT_EQ(m.Headers[0].Name, "CSeq");
}

// Received headers are UTF-8; inside they are windows-1251, and bytes that
// are not UTF-8 come through unchanged.
TEST(SipMsgParse, HeadersTurnedIntoCp1251)
{
    const std::string display = "\"\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\" <sip:1@h>";  // "Иван" in UTF-8
    TSipMsg m;
    // In the Call-ID, \xff can never occur in UTF-8 and \xc3 needs a continuation byte that '(' is
    // not. The '(' also ends the hex escape; a 'b' directly after \xc3 would be read as one more
    // hex digit.
    m.Parse("INVITE sip:1@h SIP/2.0\r\nFrom: " + display + "\r\nCall-ID: a\xff\xc3(b\r\n");
    EXPECT_EQ(m.HeaderValue("From"), W("\"Иван\" <sip:1@h>"));
    EXPECT_EQ(m.HeaderValue("Call-ID"), "a\xff\xc3(b");
    // Two failures are kept apart: a well-formed character that windows-1251 lacks becomes "?",
    // while malformed bytes are passed on as they came.
    struct Row {
        std::string in, out;
    } rows[] = {
        {"", ""},
        {"abc", "abc"},
        {"\xe2\x82\xac", "\x88"},          // euro sign
        {"\xe4\xb8\xad", "?"},            // no windows-1251 form
        {"\xc0\xaf", "\xc0\xaf"},          // overlong: kept
        {"\xed\xa0\x80", "\xed\xa0\x80"},  // surrogate: kept
        {"\xd0", "\xd0"},                  // truncated at the end
    };
    for (const auto& r : rows) EXPECT_EQ(SipUtf8ToCp1251(r.in), r.out);
}

TEST(SipMsgRender, ContentLengthAndOrder)
{
    TSipMsg empty;
    // With no start line set, no empty first line is written. The same text is what the user agent
    // tests expect as the keep-alive datagram.
    EXPECT_EQ(empty.AsText(), "Content-Length: 0\r\n\r\n");

    TSipMsg m;
    m.StartLine = "INFO sip:1@h SIP/2.0";
    // Lengths set by the caller are dropped in either spelling, and one computed header is written
    // last. Each AppendBody call adds a line, joined by CRLF with none at the end, so "4\r\n5"
    // counts 1 + 2 + 1 = 4 bytes.
    m.AddHeader("Content-Length", "99");
    m.AddHeader("Via", "v");
    m.AddHeader("content-length", "1");
    m.AppendBody("4");
    m.AppendBody("5");
    EXPECT_EQ(m.AsText(), "INFO sip:1@h SIP/2.0\r\nVia: v\r\nContent-Length: 4\r\n\r\n4\r\n5");

    // The wire form is UTF-8 of the whole text.
    m.SetHeader("Via", W("Я"));
    EXPECT_NE(m.AsWireText().find("Via: \xD0\xAF\r\n"), std::string::npos);

    // Rendering and parsing again keeps the headers.
    TSipMsg back;
    back.Parse(m.AsWireText());
    EXPECT_EQ(back.StartLine, m.StartLine);
    EXPECT_EQ(back.HeaderValue("Via"), W("Я"));
    // The body does not come back byte for byte: parsing keeps the separating blank line and ends
    // each line with CRLF, so the 4 bytes sent become 8.
    EXPECT_EQ(back.Body, "\r\n4\r\n5\r\n");
}

TEST(SipUri, Functions)
{
    // in2 is the default host for MakeSipUri and the word number, counted from 1, for NthWord; the
    // other functions ignore it. UriOfHeader cuts parameters only inside angle brackets:
    // "<sip:101@pbx;user=phone>" loses them, but the bare "sip:101@pbx;tag=1" keeps its tag.
    struct Row {
        const char* fn;
        const char* in;
        const char* in2;
        const char* out;
    } rows[] = {
        {"UriOfHeader", "\"Ivan\" <sip:101@pbx;user=phone>;tag=abc", "", "sip:101@pbx"},
        {"UriOfHeader", "<sip:101@pbx>", "", "sip:101@pbx"},
        {"UriOfHeader", "sip:101@pbx;tag=1", "", "sip:101@pbx;tag=1"},
        {"UriOfHeader", "<sip:101@pbx", "", "sip:101@pbx"},
        {"UriOfHeader", "", "", ""},
        {"UserOfUri", "sip:101@pbx", "", "101"},
        {"UserOfUri", "101", "", "101"},
        {"UserOfUri", "sip:101", "", "101"},
        {"UserOfUri", "", "", ""},
        {"HostOfUri", "sip:101@pbx:5070", "", "pbx:5070"},
        {"HostOfUri", "sip:101", "", ""},
        {"BranchOfVia", "SIP/2.0/UDP 1.2.3.4:5063;branch=z9hG4bK1;rport", "", "z9hG4bK1"},
        {"BranchOfVia", "SIP/2.0/UDP h;branch=abc", "", "abc"},
        {"BranchOfVia", "SIP/2.0/UDP h", "", ""},
        {"MakeSipUri", "101", "pbx", "sip:101@pbx"},
        {"MakeSipUri", "sip:101@other", "pbx", "sip:101@other"},
        {"MakeSipUri", "sip:101", "pbx", "sip:101@pbx"},
        {"MakeSipUri", "101@h", "pbx", "sip:101@h"},
        {"NthWord", "  a  bb c", "2", "bb"},
        {"NthWord", "a b", "3", ""},
        {"NthWord", "a b", "0", ""},
        {"NthWord", "", "1", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.fn) + "(" + r.in + ")");
        const std::string f = r.fn;
        std::string got;
        // A function added to the table needs its own branch here. The last else takes any other
        // name as NthWord, and std::stoi throws when in2 is empty.
        if (f == "UriOfHeader") got = UriOfHeader(r.in);
        else if (f == "UserOfUri") got = UserOfUri(r.in);
        else if (f == "HostOfUri") got = HostOfUri(r.in);
        else if (f == "BranchOfVia") got = BranchOfVia(r.in);
        else if (f == "MakeSipUri") got = MakeSipUri(r.in, r.in2);
        else got = NthWord(std::stoi(r.in2), r.in);
        EXPECT_EQ(got, r.out);
    }
    EXPECT_EQ(SipStatusText(486), "Busy Here");
    EXPECT_EQ(SipStatusText(183), "Session Progress");
    // A code without a known text gives "CMD" and the number rather than an empty string.
    EXPECT_EQ(SipStatusText(603), "CMD603");
}

TEST(SipIds, TagsAndBranchesAreRandomHex)
{
    // Holds the tags of all 200 rounds, so one repeat fails the insert. Ten hex digits allow 2^40
    // values, which makes a chance repeat about 1 in 55 million.
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string t = NewSipTag();
        ASSERT_EQ(t.size(), 10u);
        EXPECT_EQ(t.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        EXPECT_TRUE(seen.insert(t).second);
        const std::string b = NewSipBranch();
        // The length is checked first because b[32] and substr(33) depend on it. More than 33
        // characters means 32 hex digits, the dash and at least one decimal digit.
        ASSERT_GT(b.size(), 33u);
        EXPECT_EQ(b.substr(0, 32).find_first_not_of("0123456789ABCDEF"), std::string::npos);
        EXPECT_EQ(b[32], '-');
        EXPECT_EQ(b.substr(33).find_first_not_of("0123456789"), std::string::npos);
    }
}

TEST(SipIds, LocalAddressTowardsTheServer)
{
    EXPECT_EQ(GetLocalIP("127.0.0.1", 5060), "127.0.0.1");
    EXPECT_EQ(GetLocalIP("localhost", 5060), "127.0.0.1");
    // Failure is reported as an empty string, not an exception: an empty host, a name that does
    // not resolve and port 0 all give it. The .invalid domain is reserved, so no real host can
    // make this case pass.
    EXPECT_EQ(GetLocalIP("", 5060), "");
    EXPECT_EQ(GetLocalIP("no-such-host.invalid", 5060), "");
    EXPECT_EQ(GetLocalIP("127.0.0.1", 0), "");
}

// The order of the AddCodec calls is the order of payloads on the m= line, 18 98 8 0, and several
// tests below rely on it.
TSDPObj LocalFour()
{
    TSDPObj s;
    s.Address = "10.0.0.5";
    s.AudioPort = 2004;
    s.SessionId = 7;
    s.SessionVersion = 7;
    s.AddCodec(18, 0, "G729a/8000");
    s.AddCodec(98, 1, "iLBC/8000");
    s.AddCodec(8, 2, "PCMA/8000/1");
    s.AddCodec(0, 3, "PCMU/8000/1");
    return s;
}

TEST(Sdp, Rendering)
{
    TSDPObj s = LocalFour();
    // The fields of the o= line are separated by spaces, so a space in the user name has to be
    // replaced or the numbers after it would shift.
    s.OriginUser = "Ivan Petrov";
    EXPECT_EQ(s.AsText(),
              "v=0\r\no=Ivan_Petrov 7 7 IN IP4 10.0.0.5\r\ns=SIP Call\r\nc=IN IP4 10.0.0.5\r\nt=0 0\r\n"
              "m=audio 2004 RTP/AVP 18 98 8 0\r\na=rtpmap:18 G729a/8000\r\na=rtpmap:98 iLBC/8000\r\n"
              "a=fmtp:98 mode=30\r\na=rtpmap:8 PCMA/8000/1\r\na=rtpmap:0 PCMU/8000/1\r\na=rtcp:2004\r\n"
              "a=direction:both\r\na=sendrecv\r\n");
    // AsText changes the object: it writes the current version and then raises it. The first call
    // printed 7, and the second, below, prints 8.
    EXPECT_EQ(s.SessionVersion, 8u);
    EXPECT_NE(s.AsText().find("o=Ivan_Petrov 7 8 "), std::string::npos);

    TSDPObj none;
    none.AudioPort = 2002;
    none.AddCodec(101, 0, "");  // no name: not offered
    const std::string t = none.AsText();
    EXPECT_NE(t.find("o=- 0 0 IN IP4 \r\n"), std::string::npos);
    EXPECT_NE(t.find("m=audio 2002 RTP/AVP\r\n"), std::string::npos);
    EXPECT_EQ(t.find("rtpmap"), std::string::npos);
    TSDPObj empty;
    // The result for an empty list has to be negative because 0 is itself a valid payload type,
    // PCMU.
    EXPECT_EQ(empty.FirstPayload(), -1);
}

TEST(Sdp, ParsingAndRoundTrip)
{
    TSDPObj a = LocalFour();
    a.OriginUser = "u";
    // Rendered once and kept, so the text carries version 7 while a itself has moved on to 8.
    const std::string text = a.AsText();
    TSDPObj b;
    b.Parse(text);
    EXPECT_EQ(b.AudioPort, 2004);
    EXPECT_EQ(b.Address, "10.0.0.5");
    EXPECT_EQ(b.OriginUser, "u");
    EXPECT_EQ(b.SessionId, 7u);
    EXPECT_EQ(b.SessionVersion, 7u);
    ASSERT_EQ(b.Codecs.size(), 4u);
    EXPECT_EQ(b.Codecs[1].EncodingName, "iLBC/8000");
    // The preference is not part of the text: iLBC was added with 1 and comes back as 0.
    EXPECT_EQ(b.Codecs[1].Preference, 0);
    EXPECT_EQ(b.FirstPayload(), 18);

    TSDPObj c;
    // One input covers the tolerant cases. An unreadable session id becomes 0, the largest 32-bit
    // version is kept, and the c= address wins over the one in o=. Payload 0 has no rtpmap and
    // stays nameless, payload 9 has one but is not on the m= line and is not added, and the
    // unknown last line is skipped.
    c.Parse("v=0\no=x abc 4294967295 IN IP4 1.2.3.4\nc=IN IP4 5.6.7.8\nm=audio 4000 RTP/AVP 0 101\n"
            "a=rtpmap:101 telephone-event/8000\na=rtpmap:9 G722/8000\na=fmtp:101 0-15\nzzz\n");
    EXPECT_EQ(c.SessionId, 0u);
    EXPECT_EQ(c.SessionVersion, 4294967295u);
    EXPECT_EQ(c.Address, "5.6.7.8");
    ASSERT_EQ(c.Codecs.size(), 2u);
    EXPECT_EQ(c.Codecs[0].EncodingName, "");
    EXPECT_EQ(c.Codecs[1].EncodingName, "telephone-event/8000");
    EXPECT_EQ(c.FindCodec(9), nullptr);

    // Numbers that matter to the call throw instead of falling back to 0. The rows sit on the
    // limits: ports 0 and 65536 fail on either side of 1 to 65535, and payloads -1 and 128 on
    // either side of 0 to 127.
    struct Bad {
        const char* text;
    } bad[] = {
        {"m=audio x RTP/AVP 0"},       {"m=audio 0 RTP/AVP 0"},      {"m=audio 65536 RTP/AVP 0"},
        {"m=audio 4000 RTP/AVP 0 x"},  {"m=audio 4000 RTP/AVP 128"}, {"m=audio 4000 RTP/AVP -1"},
        {"a=rtpmap:x PCMU/8000"},      {"a=rtpmap:300 X/8000"},
    };
    for (const auto& r : bad) {
        SCOPED_TRACE(r.text);
        TSDPObj s;
        EXPECT_THROW(s.Parse(r.text), EConvertError);
    }
    TSDPObj video;
    // The x and y would throw if the video line were read, so this shows it is skipped. The audio
    // line without RTP/AVP still gives its port but no codecs.
    video.Parse("m=video x RTP/AVP y\nm=audio 5000 TCP 0\n");
    EXPECT_EQ(video.AudioPort, 5000);
    EXPECT_TRUE(video.Codecs.empty());
}

TEST(Sdp, Intersection)
{
    // The offer decides the order. Local has 18 before 98, but an offer of "98 18" gives {98, 18}.
    // Payloads match by number even without an rtpmap, and 101, which local lacks, drops out.
    struct Row {
        const char* offer;
        std::vector<int> want;
    } rows[] = {
        {"m=audio 4000 RTP/AVP 0 8 101\na=rtpmap:0 PCMU/8000\na=rtpmap:8 PCMA/8000\n", {0, 8}},
        {"m=audio 4000 RTP/AVP 101\n", {}},
        {"m=audio 4000 RTP/AVP 98 18\n", {98, 18}},
        {"", {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.offer);
        TSDPObj local = LocalFour(), offer;
        offer.Parse(r.offer);
        local.Intersect(offer);
        std::vector<int> got;
        for (const auto& c : local.Codecs) got.push_back(c.PayloadType);
        EXPECT_EQ(got, r.want);
    }
    TSDPObj local = LocalFour(), offer;
    offer.Parse("m=audio 4000 RTP/AVP 0 8\na=rtpmap:0 PCMU/8000\n");
    local.Intersect(offer);
    // Names come from the offer too: the local "PCMU/8000/1" is replaced by "PCMU/8000", and
    // payload 8, offered without an rtpmap, ends up with an empty name.
    EXPECT_EQ(local.Codecs[0].EncodingName, "PCMU/8000");
    EXPECT_EQ(local.Codecs[1].EncodingName, "");
}

// Call-ID and tag are fixed so that headers can be compared literally. The command counters are
// new in each copy, which is why the first request in a test has CSeq 1.
TSipAccount Account()
{
    TSipAccount a;
    a.ServerHost = "127.0.0.1";
    a.ServerPort = 5060;
    a.UserName = "101";
    a.Password = "secret";
    a.UserAgent = "Lumer Phone";
    a.LocalPort = 5063;
    a.CallID = "CID1";
    a.FromTag = "FT";
    return a;
}

// Keeps order and repeats, so a comparison also catches a header that was written twice or left
// over.
std::vector<std::string> Names(const TSipMsg& m)
{
    std::vector<std::string> n;
    for (const auto& h : m.Headers) n.push_back(h.Name);
    return n;
}

TEST(SipBuild, HeaderOrderOfEveryRequest)
{
    TSipAccount a = Account();
    // The same message is filled by four builders in turn. The full name lists, and the INFO body
    // of just "4" after an SDP body, hold only if each builder clears what was there.
    TSipMsg m;
    using V = std::vector<std::string>;
    BuildRegister(a, m);
    EXPECT_EQ(m.StartLine, "REGISTER sip:127.0.0.1 SIP/2.0");
    // The parentheses around V{...} are needed: without them the preprocessor would take the
    // commas between the names as separate macro arguments.
    EXPECT_EQ(Names(m), (V{"Via", "Max-Forwards", "Contact", "To", "From", "Call-ID", "User-Agent", "CSeq",
                          "Expires", "Allow"}));
    EXPECT_EQ(m.HeaderValue("Contact"), "<sip:101@127.0.0.1:5063>");
    EXPECT_EQ(m.HeaderValue("From"), "<sip:101@127.0.0.1>;tag=FT");
    EXPECT_EQ(m.HeaderValue("To"), "<sip:101@127.0.0.1>");
    EXPECT_EQ(m.HeaderValue("CSeq"), "1 REGISTER");
    EXPECT_TRUE(m.HeaderValue("Via").starts_with("SIP/2.0/UDP 127.0.0.1:5063;branch="));
    EXPECT_TRUE(m.HeaderValue("Via").ends_with(";rport"));

    TSDPObj sdp = LocalFour();
    BuildInvite(a, m, "sip:102@127.0.0.1", nullptr, &sdp);
    EXPECT_EQ(Names(m), (V{"Via", "Max-Forwards", "Contact", "To", "From", "Call-ID", "User-Agent", "CSeq",
                          "Allow", "Content-Type"}));
    EXPECT_EQ(m.HeaderValue("Content-Type"), "application/sdp");
    EXPECT_TRUE(m.Body.starts_with("v=0\r\n"));

    BuildBye(a, m, "sip:102@127.0.0.1");
    EXPECT_EQ(Names(m), (V{"Via", "Max-Forwards", "Contact", "To", "From", "Call-ID", "User-Agent", "CSeq",
                          "Reason"}));
    EXPECT_EQ(m.HeaderValue("Reason"), "User Hung Up");

    BuildInfo(a, m, "sip:102@127.0.0.1", "4");
    EXPECT_EQ(Names(m), (V{"Via", "Max-Forwards", "Contact", "To", "From", "Call-ID", "User-Agent", "CSeq",
                          "Allow", "Content-Type"}));
    EXPECT_EQ(m.Body, "4");

    a.DisplayName = W("Иван");
    // With a display name the address includes port 5060, unlike the From of the REGISTER above.
    EXPECT_EQ(FromHeader(a), W("\"Иван\" <sip:101@127.0.0.1:5060>;tag=FT"));
}

// CANCEL and ACK take the number of the INVITE sent last; resends and
// responses do not advance it.
TEST(SipBuild, CSeqAfterResends)
{
    TSipAccount a = Account();
    TSipMsg invite, cancel, ack;
    BuildInvite(a, invite, "sip:102@h");
    EXPECT_EQ(invite.HeaderValue("CSeq"), "1 INVITE");
    a.Commands.Increment("INVITE");  // sent once; the two resends leave it
    TSipMsg in, resp;
    in.Parse("INVITE sip:101@h SIP/2.0\r\nVia: SIP/2.0/UDP p;branch=b1\r\nCSeq: 40 INVITE\r\n");
    BuildResponse(a, resp, 100, in);
    BuildResponse(a, resp, 180, in);
    // The peer's numbers are kept apart from our own: 40 goes to MaxSeen and Next stays 2, as the
    // second INVITE shows further down.
    a.Commands.Seen(in.CSeqMethod, in.CSeqNumber);
    EXPECT_EQ(resp.HeaderValue("CSeq"), "40 INVITE");
    // Increment has moved Next from 1 to 2, so CANCEL and ACK write Next - 1 = 1 and a new INVITE
    // writes 2. The CANCEL also repeats the branch of the INVITE, because a server finds the
    // transaction to cancel by it.
    BuildCancel(a, cancel, "sip:102@h", &invite);
    EXPECT_EQ(cancel.HeaderValue("CSeq"), "1 CANCEL");
    EXPECT_EQ(BranchOfVia(cancel.HeaderValue("Via")), BranchOfVia(invite.HeaderValue("Via")));
    EXPECT_EQ(cancel.HeaderValue("Call-ID"), "CID1");
    BuildAck(a, ack, "sip:102@h", &invite);
    EXPECT_EQ(ack.HeaderValue("CSeq"), "1 ACK");
    BuildInvite(a, invite, "sip:103@h");
    EXPECT_EQ(invite.HeaderValue("CSeq"), "2 INVITE");
    EXPECT_EQ(a.Commands.Find("INVITE").MaxSeen, 40);

    TSIPCommands c;
    // With no INVITE sent, Next is still 1, so the ACK number comes out as 0.
    EXPECT_EQ(c.NextCSeq("ACK"), "0 ACK");
    // A peer may invent any number of method names; a hundred of them must not push out or change
    // the INVITE entry.
    for (int i = 0; i < 100; ++i) c.Seen(std::string("X").append(std::to_string(i)), 1);
    EXPECT_EQ(c.Find("INVITE").Next, 1);
}

TEST(SipBuild, ResponsesCopyEveryViaAndRecordRoute)
{
    TSipAccount a = Account();
    TSipMsg in, resp;
    in.Parse("INVITE sip:101@h SIP/2.0\r\nRecord-Route: <sip:p2;lr>\r\nVia: SIP/2.0/UDP p1;branch=z1\r\n"
             "Via: SIP/2.0/UDP caller;branch=z2\r\nRecord-Route: <sip:p1;lr>\r\nTo: <sip:101@h>;tag=T\r\n"
             "From: <sip:102@h>;tag=F\r\nCall-ID: X\r\nCSeq: 3 INVITE\r\n");
    BuildResponse(a, resp, 200, in);
    EXPECT_EQ(resp.StartLine, "SIP/2.0 200 OK");
    // The order matters as much as the content: each proxy takes its own Via off the top, so the
    // response finds its way back through p1 to the caller.
    EXPECT_EQ(resp.HeaderValues("Via"), (std::vector<std::string>{"SIP/2.0/UDP p1;branch=z1",
                                                                   "SIP/2.0/UDP caller;branch=z2"}));
    EXPECT_EQ(resp.HeaderValues("Record-Route"), (std::vector<std::string>{"<sip:p2;lr>", "<sip:p1;lr>"}));
    EXPECT_EQ(resp.HeaderValue("To"), "<sip:101@h>;tag=T");
    EXPECT_EQ(resp.HeaderValue("Call-ID"), "X");

    TSipMsg bye;
    bye.Parse("BYE sip:101@h SIP/2.0\r\nRecord-Route: <sip:p1;lr>\r\nCSeq: 4 BYE\r\n");
    BuildResponse(a, resp, 200, bye);
    // Record-Route is copied for the INVITE but not for the BYE. This request also lacks To and
    // Call-ID, so "Unknown" and the account's own Call-ID fill in. The single Via shows that the
    // two from the earlier response are gone.
    EXPECT_TRUE(resp.HeaderValues("Record-Route").empty());
    EXPECT_EQ(resp.HeaderValue("To"), "Unknown");
    EXPECT_EQ(resp.HeaderValue("Call-ID"), "CID1");
    EXPECT_EQ(resp.HeaderValues("Via").size(), 1u);
}

// Credentials answer the challenge with the request's own body in place:
// with qop=auth-int the digest covers the SDP.
TEST(SipBuild, CredentialsCoverTheBody)
{
    TSipAccount a = Account();
    TSipMsg ch;
    ch.Parse("SIP/2.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Digest realm=\"r\", "
             "nonce=\"n1\", qop=\"auth-int\"\r\nCSeq: 1 INVITE\r\n");
    TSDPObj sdp = LocalFour();
    TSipMsg inv;
    BuildInvite(a, inv, "sip:102@h", &ch, &sdp);
    const std::string auth = inv.HeaderValue("Proxy-Authorization");
    ASSERT_FALSE(auth.empty());
    // The credentials come after the other headers, since an auth-int digest can be computed only
    // once the body is in place.
    EXPECT_EQ(inv.Headers.back().Name, "Proxy-Authorization");
    // Recompute the answer with the body and the cnonce and count sent.
    auto param = [&](const std::string& n) {
        // This is a plain substring search, so asking for "nonce" could stop inside "cnonce"; the
        // three names used below have no such clash. The value is cut at the next comma, and
        // quotes are removed only if present.
        const size_t p = auth.find(n + "=");
        std::string v = auth.substr(p + n.size() + 1);
        v = v.substr(0, v.find(','));
        if (!v.empty() && v.front() == '"') v = v.substr(1, v.size() - 2);
        return v;
    };
    const std::string ha1 = Md5Hex("101:r:secret");
    // The hash of the body is the part that auth-int adds; with qop=auth this string would end
    // after the URI.
    const std::string ha2 = Md5Hex("INVITE:sip:102@h:" + Md5Hex(inv.Body));
    EXPECT_EQ(param("response"),
              Md5Hex(ha1 + ":n1:" + param("nc") + ":" + param("cnonce") + ":auth-int:" + ha2));

    TSipMsg ch401;
    ch401.Parse("SIP/2.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n");
    TSipMsg reg;
    BuildRegister(a, reg, &ch401);
    EXPECT_TRUE(reg.HeaderValue("Authorization").starts_with("Digest username=\"101\""));
    EXPECT_EQ(reg.FindHeader("Proxy-Authorization"), nullptr);
    TSipMsg basic;
    basic.Parse("SIP/2.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n");
    // reg still holds the Digest credentials from the build before, so null here shows both that
    // they were cleared and that a Basic challenge gets no answer.
    BuildRegister(a, reg, &basic);
    EXPECT_EQ(reg.FindHeader("Authorization"), nullptr);
}

}  // namespace
