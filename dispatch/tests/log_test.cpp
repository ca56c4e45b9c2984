// The daemon's log: levels, line limits, thread names, dumps, and a log file
// that cannot be opened.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "dispatch/log.h"
#include "platform/core/tests/read_file.h"

namespace {

// Runs the daemon's log against a real file in a directory of its own and reads the text back once
// the log is closed. The open log and its debug level are shared by the whole process, so SetUp()
// turns thread names on and TearDown() closes the log and sets the level back to 0. Without that,
// one test's settings would reach the next.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::testing::TempDir() + "kyvrn_log_" + std::to_string(getpid());
    mkdir(dir_.c_str(), 0700);
    path_ = dir_ + "/kyvrn.log";
    unlink(path_.c_str());
    log_set_thread_names(true);
  }
  void TearDown() override {
    // Matters when an ASSERT stops a test early; after a full run no log is open, so the close has
    // to be harmless then.
    log_close();
    log_debug_level = 0;
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_, path_;
};

TEST_F(LogTest, LevelsDecideDebugLinesAndDumps) {
  const unsigned char frame[40] = {0x52, 0x01, 0x04};
  struct Row {
    int level;
    bool debug_line;
    int dump_lines;
  };
  const Row rows[] = {{0, false, 0}, {1, true, 0}, {2, true, 2}, {3, true, 3}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.level);
    // Each level starts without a file, so the searches below see this row's lines alone.
    unlink(path_.c_str());
    ASSERT_EQ(log_open(path_.c_str(), 0640), 0);
    log_debug_level = r.level;
    log_msg("plain line %d", 7);
    log_msg_debug("debug line");
    log_dump(frame, sizeof frame);
    log_close();
    std::string log = ReadFile(path_);
    EXPECT_NE(log.find(" [main] plain line 7\n"), std::string::npos) << log;
    EXPECT_EQ(log.find(" [main]_debug line\n") != std::string::npos, r.debug_line) << log;
    int dumps = 0;
    // A tab right after a newline marks one dump line. The 40 bytes give three lines at level 3
    // and two at level 2.
    for (size_t at = log.find("\n\t"); at != std::string::npos; at = log.find("\n\t", at + 1)) ++dumps;
    EXPECT_EQ(dumps, r.dump_lines) << log;
    if (r.dump_lines > 0) {
      EXPECT_NE(log.find("\t  52 01 04 00 00 00 00 00   00 00 "), std::string::npos) << log;
    }
  }
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(LogTest, LongMessagesAndThreadNamesAreCut) {
  ASSERT_EQ(log_open(path_.c_str(), 0640), 0);
  std::string long_text(2500, 'x');
  log_msg("%s", long_text.c_str());
  std::thread t([] {
    log_set_thread_name("%s", std::string(60, 'n').c_str());
    log_msg("from the thread");
    log_set_thread_name("(%d) client %d", 3, 1005);
    log_msg("renamed");
  });
  // The thread has to end before log_close(), or its lines could miss the file.
  t.join();
  log_close();
  std::string log = ReadFile(path_);
  size_t x = log.find('x');
  ASSERT_NE(x, std::string::npos);
  size_t end = log.find('\n', x);
  // The cut counts the message text without the line's prefix: 2500 characters go in, 2000 stay.
  EXPECT_EQ(end - x, 2000u);
  EXPECT_NE(log.find("[" + std::string(50, 'n') + "] from the thread\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[(3) client 1005] renamed\n"), std::string::npos) << log;
}

TEST_F(LogTest, UnopenableLogFileFails) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(log_open("/nonexistent/dir/kyvrn.log", 0640), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("fatal: log_open(): failed to open log file /nonexistent/dir/kyvrn.log: "), std::string::npos)
      << err;
}

TEST_F(LogTest, ReopenContinuesInANewFile) {
  ASSERT_EQ(log_open(path_.c_str(), 0640), 0);
  log_msg("before");
  std::string moved = path_ + ".1";
  // The open descriptor follows the renamed file, so only log_reopen() brings a new file at path_.
  ASSERT_EQ(rename(path_.c_str(), moved.c_str()), 0);
  ASSERT_EQ(log_reopen(), 0);
  log_msg("after");
  log_close();
  EXPECT_NE(ReadFile(moved).find("before"), std::string::npos);
  EXPECT_EQ(ReadFile(moved).find("after"), std::string::npos);
  EXPECT_NE(ReadFile(path_).find("after"), std::string::npos);
  // TearDown() unlinks path_ alone, and rmdir() fails on a directory that still holds a file.
  unlink(moved.c_str());
}

}  // namespace
