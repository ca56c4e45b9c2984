// Digest answers (RFC 2617's worked example and the challenge rules) and
// the Basic answer of the proxy tunnel. Expected digests were computed
// outside this code (Python's hashlib).
#include "session/DigestAuth.h"

#include <gtest/gtest.h>

#include <string>

#include "session/IdBaseClient.h"

namespace {

// Checks the proxy and HTTP credentials as finished header values, from the lowest layer up. The
// pure functions take the nonce count and cnonce as arguments, so whole answers can be compared;
// BuildDigestAuthorization picks both itself and also judges the attempt count, so its tests look
// at single fields and at the counter. That count is shared by the whole process, and for that
// reason the tests never assume its starting value.
TEST(DigestAuth, Rfc2617WorkedExample)
{
    const TDigestChallenge ch = ParseDigestChallenge(
            "realm=\"testrealm@host.com\", qop=\"auth,auth-int\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
            "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
    std::string answer;
    // The empty fourth argument is the body. With count 1 and a given cnonce the answer is fully
    // determined; the count is written as eight hex digits, 00000001.
    ASSERT_TRUE(BuildDigestAnswer(ch, "Mufasa", "Circle Of Life", "", "GET", "/dir/index.html", 1, "0a4f113b", answer));
    EXPECT_EQ(answer,
              "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
              "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", "
              "response=\"6629fae49393a05397450978507c4ef1\", qop=auth, nc=00000001, cnonce=\"0a4f113b\", "
              "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
}

// Shows how algorithm and qop are chosen from what the server offers. A challenge without qop
// gives an answer without qop, nc and cnonce, and an offer with no usable entry is refused.
TEST(DigestAuth, ChallengeRules)
{
    struct Row {
        const char* name;
        const char* challenge;
        const char* method;
        const char* uri;
        const char* body;
        uint32_t nc;
        bool ok;
        const char* expect;  // the whole answer, or a part it must contain
        bool whole;
    };
    // "auth" wins over "auth-int" when both are offered, and the body enters the digest only when
    // "auth-int" stands alone. The row with count 11 shows that nc is hexadecimal: 0000000b.
    const Row rows[] = {
            {"realm and nonce only: no algorithm, no qop", "realm=\"r\", nonce=\"n1\"", "CONNECT", "/", "", 1, true,
             "Digest username=\"u\", realm=\"r\", nonce=\"n1\", uri=\"/\", "
             "response=\"2c69cfcc970c1ee17360d5647c14de21\"",
             true},
            {"unquoted algorithm at the very end", "realm=\"r\", nonce=\"n1\", algorithm=MD5-sess", "CONNECT", "/", "", 1,
             true,
             "Digest username=\"u\", realm=\"r\", nonce=\"n1\", uri=\"/\", "
             "response=\"8dba3b78c1a3bc0616aeee89b549b2e3\", algorithm=md5-sess",
             true},
            {"algorithm list without md5 is refused", "realm=\"r\", nonce=\"n1\", algorithm=\"SHA-256,SHA-512\"",
             "CONNECT", "/", "", 1, false, "", false},
            {"qop list without auth is refused", "realm=\"r\", nonce=\"n1\", qop=\"other\"", "CONNECT", "/", "", 1,
             false, "", false},
            {"auth,auth-int chooses auth", "realm=\"r\", nonce=\"n1\", qop=\"auth,auth-int\"", "CONNECT", "/", "", 1,
             true, ", qop=auth, nc=00000001,", false},
            {"auth-int alone hashes the body", "realm=\"r\",nonce=\"n1\",qop=\"auth-int\"", "POST", "/x", "body", 2,
             true, "response=\"990ceec759e7b288d7e80334ade1c192\", qop=auth-int, nc=00000002, cnonce=\"c0ffee\"",
             false},
            {"eleventh answer carries nc 0000000b", "realm=\"r\", nonce=\"n1\", qop=auth", "CONNECT", "/", "", 11, true,
             "nc=0000000b", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string answer;
        const bool ok = BuildDigestAnswer(ParseDigestChallenge(r.challenge), "u", "p", r.body, r.method, r.uri, r.nc,
                                          "c0ffee", answer);
        // Asserted, so an unexpected refusal stops before the text comparison and prints the
        // answer.
        ASSERT_EQ(ok, r.ok) << answer;
        if (!r.ok) continue;
        if (r.whole)
            EXPECT_EQ(answer, r.expect);
        else
            EXPECT_NE(answer.find(r.expect), std::string::npos) << answer;
    }
}

// Two attempts are allowed per set of credentials. The function does not count a successful answer
// itself, as 0 stays 0 and 1 stays 1; raising the number is left to the caller.
TEST(DigestAuth, AttemptsAndStaleNonce)
{
    struct Row {
        const char* name;
        const char* challenge;
        int attempts;
        bool ok;
        int attempts_after;
    };
    // A stale nonce says nothing against the password, so it takes one attempt back: 2 becomes 1
    // and the answer is built. The comparison ignores case, and stale=false leaves the refusal in
    // place.
    const Row rows[] = {
            {"first attempt", "realm=\"r\", nonce=\"n\"", 0, true, 0},
            {"second attempt", "realm=\"r\", nonce=\"n\"", 1, true, 1},
            {"third attempt refused", "realm=\"r\", nonce=\"n\"", 2, false, 2},
            {"third attempt with a stale nonce", "realm=\"r\", nonce=\"n\", stale=TRUE", 2, true, 1},
            {"stale=false does not count", "realm=\"r\", nonce=\"n\", stale=false", 2, false, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The count is changed through the reference, so each row works on a copy.
        int attempts = r.attempts;
        std::string answer;
        EXPECT_EQ(BuildDigestAuthorization(r.challenge, "u", "p", attempts, answer, "", "CONNECT", "/"), r.ok);
        EXPECT_EQ(attempts, r.attempts_after);
    }
}

// The process-wide nonce count advances by one per answer with a qop, and
// the cnonce is random hex, different each time.
TEST(DigestAuth, NonceCountAdvancesAndCnonceIsFresh)
{
    // Returns the text between key and the next comma or quote: from "nc=00000001, cnonce=" it
    // gives "00000001". A missing key gives an empty string, on which std::stoul throws, so the
    // test cannot pass by accident.
    auto field = [](const std::string& a, const std::string& key) {
        const size_t at = a.find(key);
        if (at == std::string::npos) return std::string();
        const size_t from = at + key.size();
        return a.substr(from, a.find_first_of(",\"", from) - from);
    };
    int attempts = 0;
    std::string a1, a2;
    ASSERT_TRUE(BuildDigestAuthorization("realm=\"r\", nonce=\"n\", qop=\"auth\"", "u", "p", attempts, a1, "", "GET",
                                         "/"));
    ASSERT_TRUE(BuildDigestAuthorization("realm=\"r\", nonce=\"n\", qop=\"auth\"", "u", "p", attempts, a2, "", "GET",
                                         "/"));
    // Read in base 16, as otherwise a count such as 0000000b would be cut at the first letter.
    const unsigned long nc1 = std::stoul(field(a1, "nc="), nullptr, 16);
    const unsigned long nc2 = std::stoul(field(a2, "nc="), nullptr, 16);
    // Only the step is compared, because other tests in the same process may already have advanced
    // the count.
    EXPECT_EQ(nc2, nc1 + 1);
    const std::string c1 = field(a1, "cnonce=\""), c2 = field(a2, "cnonce=\"");
    EXPECT_EQ(c1.size(), 16u);
    EXPECT_NE(c1, c2);
}

// In Basic credentials the first colon ends the user name, so a colon inside it would move the
// rest into the password. "a:b:c" therefore becomes "abc", and "abc:pw" encodes to YWJjOnB3.
TEST(BasicProxyAuthorization, ColonsLeaveTheUserName)
{
    struct Row {
        const char* name;
        const char* user;
        const char* challenge;
        const char* expect;
    };
    // Both rows expect the same answer: removing the colons gives exactly the plain user, and the
    // realm leaves no trace.
    const Row rows[] = {
            {"user with colons; the realm is not repeated", "a:b:c", "realm=\"kyv\"", "Basic YWJjOnB3"},
            {"plain user, no realm", "abc", "", "Basic YWJjOnB3"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(BasicProxyAuthorization(r.user, "pw", r.challenge), r.expect);
    }
}

}  // namespace
