// Command-line reading shared by the benchmark programs.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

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

// One "--name N" option of a program that takes only whole numbers.
struct int_option {
  const char* name;
  int lo;
  int hi;
  int* out;
};

// Reads argv as "--name N" pairs of `options` and "--help". Returns -1 when
// the program should go on, 0 after printing `usage` for --help, 2 after
// naming the first option that is unknown, lacks its value or has one out
// of range (as "<program>: bad option X" on stderr).
inline int parse_int_options(int argc, char** argv, const char* program, const char* usage,
                             std::initializer_list<int_option> options) {
  for (int i = 1; i < argc; ++i) {
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    bool taken = false;
    for (const int_option& o : options) {
      if (!strcmp(argv[i], o.name) && v && parse_int(v, o.lo, o.hi, o.out)) {
        taken = true;
        break;
      }
    }
    if (taken) {
      ++i;
    } else if (!strcmp(argv[i], "--help")) {
      printf("%s\n", usage);
      return 0;
    } else {
      fprintf(stderr, "%s: bad option %s\n", program, argv[i]);
      return 2;
    }
  }
  return -1;
}

}  // namespace bench
