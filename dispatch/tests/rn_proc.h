// A kyvrn process for the end-to-end tests.
#pragma once

#include <string>
#include <vector>

#include "server/tests/kyvd_proc.h"

// kyvrn with its standard error captured in dir/kyvrn.stderr.
struct RnProc : ChildProc {
  void Start(const std::vector<std::string>& args, const std::string& dir) {
    StartProgram(KYVRN_PATH, args, dir, "kyvrn.stderr");
  }
};
