// Small helpers shared by the tests of the server's data layer.
#pragma once

#include <time.h>

#include <cstdint>
#include <string>

#include "platform/core/cp1251.h"

namespace kyvtest {

// The precise clock, as the database reads it (time() may lag behind it by a
// tick at a second's boundary).
inline int64_t Now() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec);
}

inline std::string Hex(const std::string& bytes) {
  static const char d[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char ch : bytes) {
    out += d[ch >> 4];
    out += d[ch & 15];
  }
  return out;
}

// A SQL literal of any bytes.
inline std::string Lit(const std::string& bytes) { return bytes.empty() ? "''" : "UNHEX('" + Hex(bytes) + "')"; }

inline std::string N(int64_t v) { return std::to_string(v); }

// "m7", "e12": a prefix and a number.
inline std::string Numbered(const char* prefix, int64_t n) { return std::string(prefix).append(N(n)); }

// Every byte value, quotes, backslashes, zeros and cp1251 text.
inline std::string Hostile() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s + std::string("'\"\\\0\\'\0''\\\\;--", 15) + W("Привет, 'мир' \\ ёЁ");
}

}  // namespace kyvtest
