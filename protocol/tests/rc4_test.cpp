#include "protocol/rc4.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> keystream(const std::vector<uint8_t>& key, size_t n) {
  kyv_rc4 st;
  kyv_rc4_init(&st, key.data(), key.size());
  std::vector<uint8_t> out(n, 0);
  kyv_rc4_crypt(&st, out.data(), out.size());
  return out;
}

// Key streams of the published RC4 test vectors (RFC 6229).
TEST(Rc4, Rfc6229Vectors) {
  struct Row {
    const char* name;
    std::vector<uint8_t> key;
    size_t offset;
    std::vector<uint8_t> expect;
  };
  const Row rows[] = {
      {"40-bit key, offset 0",
       {0x01, 0x02, 0x03, 0x04, 0x05},
       0,
       {0xb2, 0x39, 0x63, 0x05, 0xf0, 0x3d, 0xc0, 0x27, 0xcc, 0xc3, 0x52, 0x4a, 0x0a, 0x11, 0x18,
        0xa8}},
      {"40-bit key, offset 16",
       {0x01, 0x02, 0x03, 0x04, 0x05},
       16,
       {0x69, 0x82, 0x94, 0x4f, 0x18, 0xfc, 0x82, 0xd5, 0x89, 0xc4, 0x03, 0xa4, 0x7a, 0x0d, 0x09,
        0x19}},
      {"128-bit key, offset 0",
       {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
        0x10},
       0,
       {0x9a, 0xc7, 0xcc, 0x9a, 0x60, 0x9d, 0x1e, 0xf7, 0xb2, 0x93, 0x28, 0x99, 0xcd, 0xe4, 0x1b,
        0x97}},
      {"128-bit key, offset 16",
       {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
        0x10},
       16,
       {0x52, 0x48, 0xc4, 0x95, 0x90, 0x14, 0x12, 0x6a, 0x6e, 0x8a, 0x84, 0xf1, 0x1d, 0x1a, 0x9e,
        0x1c}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto ks = keystream(r.key, r.offset + r.expect.size());
    EXPECT_EQ(std::vector<uint8_t>(ks.begin() + r.offset, ks.end()), r.expect);
  }
}

// The state runs on across calls: any split of the data gives the same
// bytes as one byte a call, whichever routine each call's size chooses
// (small calls and large ones run different code), and decrypting with a
// second state restores the text.
TEST(Rc4, SplitCallsEqualOneByteCalls) {
  const uint8_t key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  std::string text(9000, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7 + i / 251);
  std::string bytewise = text;
  kyv_rc4 one;
  kyv_rc4_init(&one, key, sizeof key);
  for (size_t i = 0; i < bytewise.size(); ++i) kyv_rc4_crypt(&one, reinterpret_cast<uint8_t*>(bytewise.data()) + i, 1);
  ASSERT_NE(bytewise, text);

  const std::vector<std::vector<size_t>> splits = {
      {9000},                                      // one large call
      {0, 1, 5, 250, 255, 256, 233, 8000},         // small calls, then a large one
      {1023, 1024, 1025, 1, 5927},                 // on both sides of the switch of routine
      {4096, 3, 4096, 805},                        // large, small, large
  };
  for (const auto& pieces : splits) {
    std::string split = text;
    kyv_rc4 st;
    kyv_rc4_init(&st, key, sizeof key);
    size_t at = 0;
    for (size_t n : pieces) {
      kyv_rc4_crypt(&st, reinterpret_cast<uint8_t*>(split.data()) + at, n);
      at += n;
    }
    ASSERT_EQ(at, split.size());
    EXPECT_EQ(split, bytewise) << "split starting with " << pieces.front();
    // The state went on as the bytewise one did.
    EXPECT_EQ(0, memcmp(st.s, one.s, sizeof st.s));
    EXPECT_EQ(st.i, one.i);
    EXPECT_EQ(st.j, one.j);

    kyv_rc4 back;
    kyv_rc4_init(&back, key, sizeof key);
    kyv_rc4_crypt(&back, reinterpret_cast<uint8_t*>(split.data()), split.size());
    EXPECT_EQ(split, text);
  }
}

}  // namespace
