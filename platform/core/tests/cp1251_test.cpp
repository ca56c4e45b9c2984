/*
 * Checks the conversion between UTF-8 and windows-1251 at the level of strings and of single code
 * points. A table covers chosen characters and malformed input, a loop covers each of the 256 byte
 * values, and the last test builds the alphabet by arithmetic instead of from listed bytes. Going
 * to windows-1251 can lose data, since whatever has no form there becomes a question mark.
 */
#include "platform/core/cp1251.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Which ways a row is checked.
enum Way { kBoth, kToCp1251, kToUtf8 };

// A lossy row names one way only, because the way back gives another string: an emoji becomes "?",
// and "?" stays "?" in UTF-8.
struct ConvRow {
  const char* name;
  std::string utf8;    // UTF-8 side
  std::string cp1251;  // windows-1251 side
  Way way;
};

TEST(Cp1251, ConversionTable) {
  const ConvRow rows[] = {
      {"empty", "", "", kBoth},
      {"ascii", "Hello, world! 0~\x7f\x01", "Hello, world! 0~\x7f\x01", kBoth},
      {"nul byte kept", std::string("a\0b", 3), std::string("a\0b", 3), kBoth},
      {"first cyrillic A", "\xD0\x90", "\xC0", kBoth},
      {"last cyrillic ya", "\xD1\x8F", "\xFF", kBoth},
      {"word", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80",
       "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0", kBoth},
      {"capital yo", "\xD0\x81", "\xA8", kBoth},
      {"small yo", "\xD1\x91", "\xB8", kBoth},
      {"numero sign", "\xE2\x84\x96", "\xB9", kBoth},
      {"euro sign", "\xE2\x82\xAC", "\x88", kBoth},
      {"first of upper half (Dje)", "\xD0\x82", "\x80", kBoth},
      {"no-break space", "\xC2\xA0", "\xA0", kBoth},
      {"trade mark", "\xE2\x84\xA2", "\x99", kBoth},
      {"unassigned byte 0x98 to replacement", "\xEF\xBF\xBD", "\x98", kToUtf8},
      {"replacement char has no form", "\xEF\xBF\xBD", "?", kToCp1251},
      {"C1 control U+0098 has no form", "\xC2\x98", "?", kToCp1251},
      {"latin A macron has no form", "\xC4\x80", "?", kToCp1251},
      {"4-byte emoji is one question mark", "a\xF0\x9F\x98\x80z", "a?z", kToCp1251},
      {"truncated 2-byte at end", "x\xD0", "x?", kToCp1251},
      {"truncated 3-byte before ascii", "\xE2\x82" "A", "??A", kToCp1251},
      {"truncated 4-byte at end", "\xF0\x9F\x98", "???", kToCp1251},
      {"stray continuation byte", "\x80", "?", kToCp1251},
      {"overlong slash", "\xC0\xAF", "??", kToCp1251},
      {"overlong 3-byte", "\xE0\x80\xAF", "???", kToCp1251},
      {"surrogate half", "\xED\xA0\x80", "???", kToCp1251},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "????", kToCp1251},
      {"byte 0xFF", "\xFF", "?", kToCp1251},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.way != kToUtf8) {
      EXPECT_EQ(utf8_to_cp1251(r.utf8), r.cp1251);
      EXPECT_EQ(W(r.utf8), r.cp1251);
    }
    if (r.way != kToCp1251) {
      EXPECT_EQ(cp1251_to_utf8(r.cp1251), r.utf8);
    }
  }
}

// Every byte but the unassigned 0x98 survives cp1251 -> UTF-8 -> cp1251, so
// the table is a bijection on the 255 assigned bytes.
TEST(Cp1251, EveryByteRoundTrips) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const std::string one(1, static_cast<char>(b));
    const std::string utf8 = cp1251_to_utf8(one);
    if (b == 0x98) {
      EXPECT_EQ(utf8, "\xEF\xBF\xBD");
      EXPECT_EQ(utf8_to_cp1251(utf8), "?");
      EXPECT_EQ(unicode_to_cp1251(cp1251_to_unicode(0x98)), -1);
    } else {
      EXPECT_EQ(utf8_to_cp1251(utf8), one);
      EXPECT_EQ(unicode_to_cp1251(cp1251_to_unicode(static_cast<unsigned char>(b))), b);
    }
  }
}

TEST(Cp1251, WholeCyrillicAlphabet) {
  std::string cp;
  std::string utf8;
  // The counter is an int, since an 8-bit one could never exceed 0xFF and the loop would not end.
  for (int b = 0xC0; b <= 0xFF; ++b) cp += static_cast<char>(b);
  for (char32_t c = 0x0410; c <= 0x044F; ++c) {
    // Two-byte UTF-8: 0x0410 gives 0xC0 | 0x10 = D0 and 0x80 | 0x10 = 90. From 0x0440 on the lead
    // byte is D1.
    utf8 += static_cast<char>(0xC0 | (c >> 6));
    utf8 += static_cast<char>(0x80 | (c & 0x3F));
  }
  EXPECT_EQ(utf8_to_cp1251(utf8), cp);
  EXPECT_EQ(cp1251_to_utf8(cp), utf8);
}

}  // namespace
