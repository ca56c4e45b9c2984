// Command-line reading shared by the benchmark programs.
#pragma once

#include <cerrno>
#include <cstdlib>

namespace bench {

// A whole decimal number within [lo, hi]; false otherwise.
inline bool parse_int(const char* s, int lo, int hi, int* out) {
  char* end = nullptr;
  errno = 0;
  long v = strtol(s, &end, 10);
  if (errno != 0 || end == s || *end != '\0' || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace bench
