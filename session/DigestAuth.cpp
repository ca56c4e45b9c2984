/*
 * Turns an HTTP Digest challenge into the matching authorization value. ParseDigestChallenge
 * splits the text into fields, BuildDigestAuthorization applies the attempt limit and supplies a
 * nonce count and cnonce, and BuildDigestAnswer hashes everything into the response.
 * BuildDigestAnswer takes the count and cnonce as arguments, so equal input gives an equal answer.
 * The state shared between calls is the atomic nonce counter; Attempts belongs to the caller, who
 * must carry it from one request to the next.
 */
#include "session/DigestAuth.h"

#include <atomic>
#include <cctype>
#include <cstdio>

#include "platform/core/format.h"
#include "platform/core/stringlist.h"
#include "protocol/crypto.h"

namespace {

// The nonce count is one counter for the whole process.
std::atomic<uint32_t> g_nonce_count{0};

bool SameText(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The first comma-separated entry of List that is one of the choices (any
// letter case), returned in lower case; empty when none is.
std::string FirstOf(std::string_view List, std::initializer_list<std::string_view> Choices)
{
    size_t at = 0;
    // With "<=" an empty last entry is looked at too; the step to end + 1 then passes the size and
    // ends the loop. The order of List decides, not that of Choices: "auth-int, auth" gives
    // "auth-int".
    while (at <= List.size()) {
        size_t end = List.find(',', at);
        if (end == std::string_view::npos) end = List.size();
        const std::string_view entry = TrimBlanks(List.substr(at, end - at));
        for (std::string_view c : Choices)
            if (SameText(entry, c)) return std::string(c);
        at = end + 1;
    }
    return std::string();
}

// Bytes as lower-case hexadecimal digits, two per byte.
std::string LowerHex(const uint8_t* p, size_t n)
{
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        s.push_back(kHex[p[i] >> 4]);
        s.push_back(kHex[p[i] & 15]);
    }
    return s;
}

// The algorithm and qop an answer uses, in lower case (empty when the
// challenge names none); false when a list is given but holds nothing we
// can answer.
bool ChooseAlgorithmAndQop(const TDigestChallenge& Ch, std::string& Algorithm, std::string& Qop)
{
    Algorithm.clear();
    Qop.clear();
    if (Ch.HasAlgorithm) {
        Algorithm = FirstOf(Ch.Algorithm, {"md5", "md5-sess"});
        if (Algorithm.empty()) return false;
    }
    if (Ch.HasQop) {
        Qop = FirstOf(Ch.Qop, {"auth", "auth-int"});
        if (Qop.empty()) return false;
    }
    return true;
}

// Unknown names are dropped and a repeated name overwrites the earlier value. The Has flags keep
// "given but empty" apart from "absent": qop="" sets HasQop, and ChooseAlgorithmAndQop then
// refuses the challenge.
void TakeItem(TDigestChallenge& ch, const std::string& name, const std::string& value)
{
    if (SameText(name, "realm")) {
        ch.Realm = value;
    } else if (SameText(name, "nonce")) {
        ch.Nonce = value;
    } else if (SameText(name, "qop")) {
        ch.Qop = value;
        ch.HasQop = true;
    } else if (SameText(name, "algorithm")) {
        ch.Algorithm = value;
        ch.HasAlgorithm = true;
    } else if (SameText(name, "opaque")) {
        ch.Opaque = value;
        ch.HasOpaque = true;
    } else if (SameText(name, "stale")) {
        ch.Stale = SameText(value, "true");
    }
}

}  // namespace

std::string Md5Hex(std::string_view Bytes)
{
    uint8_t d[16];
    kyv_md5(Bytes.data(), Bytes.size(), d);
    return LowerHex(d, sizeof d);
}

TDigestChallenge ParseDigestChallenge(std::string_view Challenge)
{
    TDigestChallenge ch;
    std::string name, value;
    bool in_value = false;   // after "="
    bool quoted = false;
    auto finish = [&]() {
        // The comma and blank after a closing quote each end an item that holds nothing; this test
        // skips them.
        if (!name.empty() || !value.empty()) TakeItem(ch, name, value);
        name.clear();
        value.clear();
        in_value = false;
    };
    // For realm="a b", qop=auth the closing quote stores realm as "a b", since blanks and commas
    // inside quotes are plain value characters; "auth" is stored by the finish after the loop.
    for (char c : Challenge) {
        if (quoted) {
            if (c == '"') {
                quoted = false;
                finish();
            } else {
                value.push_back(c);
            }
            continue;
        }
        if (c == ' ' || c == ',') {
            finish();
        } else if (c == '=') {
            in_value = true;
        } else if (c == '"') {
            quoted = true;
            in_value = true;
        } else if (in_value) {
            value.push_back(c);
        } else {
            name.push_back(c);
        }
    }
    finish();
    return ch;
}

bool BuildDigestAnswer(const TDigestChallenge& Ch, std::string_view User, std::string_view Password,
                       std::string_view EntityBody, std::string_view Method, std::string_view Uri, uint32_t Nc,
                       std::string_view CNonce, std::string& Answer)
{
    std::string algorithm, qop;
    if (!ChooseAlgorithmAndQop(Ch, algorithm, qop)) return false;
    char nc[9];
    // Eight digits and the terminating zero fill nc exactly: 26 gives "0000001a".
    std::snprintf(nc, sizeof nc, "%08x", Nc);
    // Without a qop no cnonce goes out, so none enters the digest either.
    if (qop.empty()) CNonce = std::string_view();

    std::string ha1 = Md5Hex(std::string(User) + ":" + Ch.Realm + ":" + std::string(Password));
    // The session variant hashes the first digest again with both nonces, so the order of these
    // two steps matters.
    if (algorithm == "md5-sess") ha1 = Md5Hex(ha1 + ":" + Ch.Nonce + ":" + std::string(CNonce));
    std::string a2 = std::string(Method) + ":" + std::string(Uri);
    // Only auth-int covers the entity body; with the other choices EntityBody has no effect on the
    // answer.
    if (qop == "auth-int") a2.append(":").append(Md5Hex(EntityBody));
    const std::string ha2 = Md5Hex(a2);
    std::string r = ha1 + ":" + Ch.Nonce + ":";
    if (!qop.empty()) r += std::string(nc) + ":" + std::string(CNonce) + ":" + qop + ":";
    r += ha2;
    const std::string response = Md5Hex(r);

    Answer = "Digest username=\"" + std::string(User) + "\", realm=\"" + Ch.Realm + "\", nonce=\"" + Ch.Nonce +
             "\", uri=\"" + std::string(Uri) + "\", response=\"" + response + "\"";
    // Without an algorithm in the challenge the plain MD5 form is used and the answer names none.
    if (Ch.HasAlgorithm) Answer += ", algorithm=" + algorithm;
    if (!qop.empty()) Answer += ", qop=" + qop + ", nc=" + nc + ", cnonce=\"" + std::string(CNonce) + "\"";
    if (Ch.HasOpaque) Answer += ", opaque=\"" + Ch.Opaque + "\"";
    return true;
}

bool BuildDigestAuthorization(std::string_view Challenge, std::string_view User, std::string_view Password,
                              int& Attempts, std::string& Answer, std::string_view EntityBody,
                              std::string_view Method, std::string_view Uri)
{
    const TDigestChallenge ch = ParseDigestChallenge(Challenge);
    // A stale nonce says nothing against the password, so that request is not counted. Attempts of
    // 0 or 1 is answered and 2 is refused, but 2 with stale becomes 1 and is answered. The
    // caller's count stays lowered even when false is returned.
    if (ch.Stale) --Attempts;
    if (Attempts > 1) return false;
    std::string algorithm, qop;
    // Checked before the random bytes are drawn and the counter moves, so a challenge that cannot
    // be answered uses up no nonce count.
    if (!ChooseAlgorithmAndQop(ch, algorithm, qop)) return false;
    // A tick count is guessable; the cnonce protects the client against a
    // chosen-plaintext server, so it comes from the random generator.
    std::string cnonce;
    if (ch.HasQop) {
        uint8_t r[8];
        // No cnonce from a weaker source is tried when the generator fails; the challenge then
        // goes unanswered.
        if (kyv_random_bytes(r, sizeof r) != 0) return false;
        cnonce = LowerHex(r, sizeof r);
    }
    // The count advances only for answers that carry it.
    const uint32_t nc = ch.HasQop ? ++g_nonce_count : 0;
    return BuildDigestAnswer(ch, User, Password, EntityBody, Method, Uri, nc, cnonce, Answer);
}
