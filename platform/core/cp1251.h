#pragma once
// Conversion between windows-1251 (the system's text encoding in memory, on
// the wire and in the databases) and Unicode. This is the one conversion
// table of the project; every edge that needs UTF-8 or Unicode goes through
// it. None of these functions throws.

#include <string>
#include <string_view>

// Windows-1251 bytes to UTF-8. Bytes below 0x80 stay as they are; the
// unassigned byte 0x98 becomes U+FFFD (the replacement character).
std::string cp1251_to_utf8(std::string_view cp1251);

// UTF-8 to windows-1251. A character with no windows-1251 form becomes '?';
// every byte that is not part of a well-formed UTF-8 sequence (stray
// continuation bytes, truncated or overlong sequences, surrogates, code
// points above U+10FFFF) becomes one '?'.
std::string utf8_to_cp1251(std::string_view utf8);

// The system's Russian texts are written in the sources as UTF-8 literals;
// W() turns such a literal into the windows-1251 bytes the system works
// with. Same conversion as utf8_to_cp1251.
std::string W(std::string_view utf8_literal);

// One windows-1251 byte to its Unicode code point (U+FFFD for 0x98).
char32_t cp1251_to_unicode(unsigned char c);

// One Unicode code point to its windows-1251 byte, or -1 when it has none.
int unicode_to_cp1251(char32_t cp);
