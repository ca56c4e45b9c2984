#pragma once
// The answer to an HTTP Digest challenge (RFC 2617: MD5 and MD5-sess, qop
// "auth" and "auth-int"), for the proxy tunnel's "Proxy-Authenticate" and
// the phone's registrar. Any thread.

#include <cstdint>
#include <string>
#include <string_view>

// The parameters of a challenge that the answer uses.
struct TDigestChallenge {
    std::string Realm;
    std::string Nonce;
    std::string Qop;        // as given: a comma-separated list
    std::string Algorithm;  // as given: a comma-separated list
    std::string Opaque;
    bool HasQop = false;
    bool HasAlgorithm = false;
    bool HasOpaque = false;
    bool Stale = false;     // stale=true in any letter case
};

// Parses the challenge's parameters (the header value without its scheme
// word): outside quotes a blank or comma ends an item and "=" ends its
// name; a quote opens a value that the next quote closes.
TDigestChallenge ParseDigestChallenge(std::string_view Challenge);

// The answer for a parsed challenge with the given nonce count and cnonce
// (used only when a qop is chosen). False when the algorithm list names
// neither md5 nor md5-sess, or the qop list neither auth nor auth-int.
bool BuildDigestAnswer(const TDigestChallenge& Ch, std::string_view User, std::string_view Password,
                       std::string_view EntityBody, std::string_view Method, std::string_view Uri, uint32_t Nc,
                       std::string_view CNonce, std::string& Answer);

// Answers Challenge for the request Method Uri. Attempts is the caller's
// count of authorised requests already sent with this challenge: a stale
// nonce lowers it by one, and above 1 the challenge is refused (false).
// With a qop the nonce count is the next value of one process-wide counter
// and the cnonce 16 hexadecimal digits from the crypto library's random
// generator.
bool BuildDigestAuthorization(std::string_view Challenge, std::string_view User, std::string_view Password,
                              int& Attempts, std::string& Answer, std::string_view EntityBody,
                              std::string_view Method, std::string_view Uri);

// MD5 of bytes as 32 lower-case hexadecimal digits.
std::string Md5Hex(std::string_view Bytes);
