/*
 * Checks EncodeBase64 and DecodeBase64 in both directions on fixed rows and generated bytes, then
 * the decoder alone on malformed text. Byte patterns and seed are fixed, so every run sees the
 * same input.
 */
#include "SDK/base64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(Base64, EncodeAndDecode) {
  struct Row {
    const char* name;
    std::string bytes, text;
  };
  // RFC 4648 test vectors and the three padding shapes.
  const Row rows[] = {
      {"empty", "", ""},
      {"one byte: two pads", "f", "Zg=="},
      {"two bytes: one pad", "fo", "Zm8="},
      {"three bytes: no pad", "foo", "Zm9v"},
      {"four bytes", "foob", "Zm9vYg=="},
      {"six bytes", "foobar", "Zm9vYmFy"},
      {"high bits and both special chars", "\xFB\xFF\xBF", "+/+/"},
      {"zeros", std::string(3, '\0'), "AAAA"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(EncodeBase64(r.bytes), r.text);
    EXPECT_EQ(DecodeBase64(r.text), r.bytes);
  }
}

TEST(Base64, EncodedLength) {
  std::string bytes;
  for (int n = 0; n <= 300; ++n) {
    SCOPED_TRACE(n);
    const std::string text = EncodeBase64(bytes);
    // Each started group of three bytes gives four characters: 4 bytes make (4 + 2) / 3 = 2
    // groups, so 8.
    EXPECT_EQ(text.size(), 4u * ((bytes.size() + 2) / 3));
    EXPECT_EQ(DecodeBase64(text), bytes);
    // Appending after the checks makes round n test exactly n bytes, starting from empty.
    bytes += static_cast<char>(n * 37 + 11);
  }
}

TEST(Base64, LenientDecoding) {
  struct Row {
    const char* name;
    // Input comes first here, unlike in EncodeAndDecode; rows fill by position, so swapped strings
    // would still compile.
    std::string text, bytes;
  };
  const Row rows[] = {
      {"only junk", " \r\n*", ""},
      {"line breaks and blanks skipped", "Zm9v\r\nYm\n Fy", "foobar"},
      {"incomplete last group dropped", "Zm9vYmE", "foo"},
      {"one value left over", "Zm9vY", "foo"},
      {"stops at first padded group", "Zg==Zm9v", "f"},
      {"two padded texts give the first", "Zm8=Zm9vYg==", "fo"},
      {"text after pad ignored", "Zm8=!!!!", "fo"},
      {"pad in the second place gives nothing", "Zm9vZ===", "foo"},
      {"pad first", "====Zm9v", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(DecodeBase64(r.text), r.bytes);
  }
}

TEST(Base64, LineBreaksEvery76) {
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 7);
  const std::string text = EncodeBase64(bytes);
  std::string wrapped;
  // 76 is a multiple of 4, so breaks fall between groups; LenientDecoding covers breaks inside
  // one.
  for (size_t i = 0; i < text.size(); i += 76)
    wrapped += text.substr(i, 76) + "\r\n";
  EXPECT_NE(wrapped, text);
  EXPECT_EQ(DecodeBase64(wrapped), bytes);
}

// Any text decodes without a crash to at most three bytes per four
// characters.
TEST(Base64, RandomTextIsBounded) {
  uint32_t seed = 777;
  for (int round = 0; round < 2000; ++round) {
    SCOPED_TRACE(round);
    std::string text;
    const int length = static_cast<int>((seed >> 8) % 50);
    for (int i = 0; i < length; ++i) {
      seed = seed * 1103515245u + 12345u;
      text += static_cast<char>(seed >> 16);
    }
    // Dividing first counts whole groups only: 7 characters allow 3 bytes, 3 allow none.
    EXPECT_LE(DecodeBase64(text).size(), text.size() / 4 * 3);
    // Without this extra step a zero length would leave the seed unchanged, and all later rounds
    // would be empty too.
    seed = seed * 1103515245u + 12345u;
  }
}

}  // namespace
