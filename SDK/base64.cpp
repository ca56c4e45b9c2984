#include "SDK/base64.h"

#include <new>
#include <stdexcept>

namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr int kSkip = -1;  // not part of the alphabet: ignored
constexpr int kPad = -2;   // "=": the group ends early

int DecodeChar(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '=') return kPad;
  return kSkip;
}

// The encoder's own bookkeeping broke: a programming error, not bad input.
[[noreturn]] void Base64AssertFailed(const std::string& text) {
  throw std::logic_error(text + " (SDK/base64)");
}

}  // namespace

std::string EncodeBase64(std::string_view bytes) {
  const size_t n = bytes.size();
  const size_t expected = 4 * ((n + 2) / 3);
  std::string out(expected, '\0');
  size_t o = 0;
  for (size_t i = 0; i < n; i += 3) {
    if (o + 4 > expected)
      Base64AssertFailed("Calculated length exceeded (expected " +
                         std::to_string(expected) + ", about to go " +
                         std::to_string(o + 4) + " at offset " +
                         std::to_string(i) + " of " + std::to_string(n));
    const size_t left = n - i;
    const unsigned b0 = static_cast<unsigned char>(bytes[i]);
    const unsigned b1 = left > 1 ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    const unsigned b2 = left > 2 ? static_cast<unsigned char>(bytes[i + 2]) : 0;
    const unsigned group = (b0 << 16) | (b1 << 8) | b2;
    out[o++] = kAlphabet[(group >> 18) & 63];
    out[o++] = kAlphabet[(group >> 12) & 63];
    out[o++] = left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    out[o++] = left > 2 ? kAlphabet[group & 63] : '=';
  }
  if (o != expected)
    Base64AssertFailed("Calculated length not met (expected " +
                       std::to_string(expected) + ", finished at " +
                       std::to_string(o) + ", Bufsize = " + std::to_string(n));
  return out;
}

std::string DecodeBase64(std::string_view text) {
  try {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    int values[4];
    int count = 0;
    for (char c : text) {
      const int v = DecodeChar(c);
      if (v == kSkip) continue;
      values[count++] = v;
      if (count < 4) continue;
      count = 0;
      // A pad in the first two places gives no byte at all.
      if (values[0] == kPad || values[1] == kPad) break;
      out += static_cast<char>((values[0] << 2) | (values[1] >> 4));
      if (values[2] == kPad) break;
      out += static_cast<char>(((values[1] & 15) << 4) | (values[2] >> 2));
      if (values[3] == kPad) break;
      out += static_cast<char>(((values[2] & 3) << 6) | values[3]);
    }
    return out;
  } catch (const std::bad_alloc&) {
    return {};
  }
}
