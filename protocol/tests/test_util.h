#pragma once
// Small builders shared by the protocol tests.

#include <cstdint>
#include <initializer_list>
#include <string>

#include "protocol/wire.h"

inline std::string kyv_test_words(std::initializer_list<uint32_t> ws) {
  std::string out;
  for (uint32_t w : ws) kyv_put_u32(out, w);
  return out;
}

// n bytes of a repeating, not very compressible pattern.
inline std::string kyv_test_bytes(size_t n, uint32_t seed = 1) {
  std::string out(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

inline std::string kyv_test_record(uint32_t w1, uint32_t type, const std::string& data) {
  kyv_record r{{w1, 2, 1001, type, 1700000000, 0}, data};
  std::string out;
  kyv_record_append(out, r);
  return out;
}
