// The server log of one test, at debug level 2, in a file of its own that
// goes when the capture ends.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "server/log.h"
#include "server/tests/test_util.h"

namespace kyvtest {

class LogCapture {
 public:
  LogCapture() {
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = ::testing::TempDir() + "kyv_log_" + std::to_string(getpid()) + "_" + t->test_suite_name() + "_" +
            t->name() + ".log";
    unlink(path_.c_str());
    log_open(path_.c_str(), 0600, 0);
    kyv_debug.store(2);
  }
  ~LogCapture() {
    kyv_debug.store(0);
    log_close();
    unlink(path_.c_str());
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Text() const { return ReadFile(path_); }
  // Occurrences of a text in the log.
  int Count(const std::string& what) const { return CountOf(Text(), what); }

 private:
  std::string path_;
};

}  // namespace kyvtest
