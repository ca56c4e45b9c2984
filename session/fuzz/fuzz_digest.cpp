// libFuzzer target for the Digest challenge of a proxy or registrar: the
// parameters are parsed and answered. A parsed value is made of the
// challenge's bytes, and an answer starts with the fields it was built
// from and a well-formed response digest.
//
// Input layout: byte 0 the nonce count, then the challenge's parameters
// (the header value without its scheme word).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "session/DigestAuth.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// A parsed value is made of bytes of the challenge, in their order: quotes
// and "=" are dropped, nothing is added.
void check_piece(const std::string& value, std::string_view challenge) {
  size_t at = 0;
  for (char c : value) {
    at = challenge.find(c, at);
    check(at != std::string_view::npos);
    ++at;
  }
}

bool is_hex_digest(std::string_view s) {
  if (s.size() != 32) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t nc = data[0];
  const std::string_view challenge(reinterpret_cast<const char*>(data) + 1, size - 1);

  const TDigestChallenge ch = ParseDigestChallenge(challenge);
  for (const std::string* v : {&ch.Realm, &ch.Nonce, &ch.Qop, &ch.Algorithm, &ch.Opaque}) check_piece(*v, challenge);
  if (!ch.HasQop) check(ch.Qop.empty());
  if (!ch.HasAlgorithm) check(ch.Algorithm.empty());
  if (!ch.HasOpaque) check(ch.Opaque.empty());

  std::string answer;
  if (BuildDigestAnswer(ch, "user", "pass word", "body", "CONNECT", "host:443", nc, "0a4f113b", answer)) {
    // The fields up to the response stand where the reader expects them.
    const std::string head = "Digest username=\"user\", realm=\"" + ch.Realm + "\", nonce=\"" + ch.Nonce +
                             "\", uri=\"host:443\", response=\"";
    check(answer.compare(0, head.size(), head) == 0);
    check(answer.size() >= head.size() + 33 && answer[head.size() + 32] == '"');
    check(is_hex_digest(std::string_view(answer).substr(head.size(), 32)));
  }
  int attempts = data[0] & 3;
  std::string full;
  BuildDigestAuthorization(challenge, "user", "pw", attempts, full, "", "REGISTER", "sip:host");
  return 0;
}
