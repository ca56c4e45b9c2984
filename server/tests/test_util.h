// Small file helpers shared by the server's tests.
#pragma once

#include <string>

#include "platform/core/tests/read_file.h"

// Occurrences of `what` in `text`, overlapping ones included.
inline int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}
