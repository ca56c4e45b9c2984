// The server log: line layout, dumps, thread names and rotation.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "protocol/admin_records.h"
#include "server/log.h"
#include "server/tests/test_util.h"

namespace {

// Runs each test against a real log file in a directory of its own and judges the log by the bytes
// read back. The open log and kyv_debug are shared by the whole process, so each test starts at
// level 0 and opens the log itself with the size limit it needs; the teardown closes the log and
// resets the level, so that neither reaches the next test.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::testing::TempDir() + "log_test_" + std::to_string(getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    mkdir(dir_.c_str(), 0700);
    path_ = dir_ + "/kyv.log";
    kyv_debug.store(0);
  }
  void TearDown() override {
    log_close();
    kyv_debug.store(0);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string dir_, path_;
};

TEST_F(LogTest, LineHasDateThreadAndCrLf) {
  ASSERT_EQ(log_open(path_.c_str(), 0640, 0), 0);
  log_msg(nullptr, "hello %d", 5);
  // The thread names only itself: the line logged before it carries [main]. The join comes before
  // the file is read, so its line is already there.
  std::thread([] {
    log_set_thread_name("ex(%d)", 1);
    log_msg(nullptr, "from executer");
  }).join();
  std::string s = ReadFile(path_);
  EXPECT_NE(s.find(" [main] hello 5\r\n"), std::string::npos) << s;
  EXPECT_NE(s.find(" [ex(1)] from executer\r\n"), std::string::npos) << s;
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  // The umask may take bits away from 0640, so only bits beyond it count as an error: 0600 passes,
  // 0644 leaves 0004 and fails.
  EXPECT_EQ(st.st_mode & 0777 & ~0640, 0u);
}

TEST_F(LogTest, LongMessageIsCutAndStillEndsTheLine) {
  ASSERT_EQ(log_open(path_.c_str(), 0640, 0), 0);
  std::string big(5000, 'm');
  log_msg(nullptr, "%s", big.c_str());
  std::string s = ReadFile(path_);
  ASSERT_GE(s.size(), 2u);
  EXPECT_EQ(s.substr(s.size() - 2), "\r\n");
  // Four letters, because the "[main]" before the message holds an m too. From there to the
  // closing CR LF, 2000 of the 5000 characters are left.
  size_t ms = s.find("mmmm");
  ASSERT_NE(ms, std::string::npos);
  EXPECT_EQ(s.size() - 2 - ms, 2000u);
}

TEST_F(LogTest, DumpWritesAsManyLinesAsTheLevel) {
  ASSERT_EQ(log_open(path_.c_str(), 0640, 0), 0);
  unsigned char frame[100];
  for (int i = 0; i < 100; ++i) frame[i] = static_cast<unsigned char>(i);
  struct Row {
    int level;
    int lines;
  };
  // At 16 bytes a line the 100 bytes fill 7 lines, the last with 4 bytes, so level 9 gives 7 and
  // not 9. Level 1 still dumps nothing.
  for (Row r : {Row{0, 0}, Row{1, 0}, Row{2, 2}, Row{3, 3}, Row{9, 7}}) {
    SCOPED_TRACE(r.level);
    log_close();
    unlink(path_.c_str());
    ASSERT_EQ(log_open(path_.c_str(), 0640, 0), 0);
    kyv_debug.store(r.level);
    log_dump(frame, sizeof frame);
    std::string s = ReadFile(path_);
    int lines = 0;
    for (size_t p = 0; (p = s.find("\r\n", p)) != std::string::npos; p += 2) ++lines;
    EXPECT_EQ(lines, r.lines);
    if (r.level == 2) {
      // The whole file is compared, so this also shows that dump lines carry no date or thread
      // name.
      EXPECT_EQ(s,
                "\t  00 01 02 03 04 05 06 07   08 09 0a 0b 0c 0d 0e 0f \r\n"
                "\t  10 11 12 13 14 15 16 17   18 19 1a 1b 1c 1d 1e 1f \r\n");
    }
  }
}

// The data of a password record is hidden wherever the record stands in
// the frame; everything else, and records of other types, show.
TEST_F(LogTest, DumpHidesPasswordRecordsWhereverTheyStand) {
  const uint8_t cred[16] = {'c', 'r', 'e', 'd'};
  const std::string passwd = kyv_admin_userpasswd(1001, cred);  // 12 bytes of header, 16 of digest
  const std::string right = kyv_admin_userright(1001, 5);
  struct Row {
    const char* name;
    std::string frame;
    size_t digest_at;  // where the hidden bytes begin
    size_t hidden;     // how many are shown as "**"
  };
  // The offsets add up what stands before the digest: 5 leading bytes, a record of 16 and a header
  // of 12 give 33 in the second row. In the third, 20 bytes of the record are kept, 12 of them
  // header, which leaves 8 to hide.
  const Row rows[] = {
      {"a body of records", passwd + right, 12, 16},
      {"inside a frame, off the word boundary", std::string("\x2b\x38\0\0\0", 5) + right + passwd, 5 + 16 + 12, 16},
      {"cut by the end of the frame", std::string(3, 'a') + passwd.substr(0, 20), 15, 8},
      {"no password record", right + right, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    log_close();
    unlink(path_.c_str());
    ASSERT_EQ(log_open(path_.c_str(), 0640, 0), 0);
    // High enough for every row to be dumped whole: the longest frame, 49 bytes, needs 4 lines.
    kyv_debug.store(100);
    log_dump(r.frame.data(), r.frame.size());
    std::string shown;
    // Without the layout's white space, byte i stands at characters 2*i and 2*i+1.
    for (char ch : ReadFile(path_))
      if (ch != '\t' && ch != '\r' && ch != '\n' && ch != ' ') shown += ch;
    ASSERT_EQ(shown.size(), 2 * r.frame.size());
    for (size_t i = 0; i < r.frame.size(); ++i) {
      const bool hidden = i >= r.digest_at && i < r.digest_at + r.hidden;
      char hex[3];
      snprintf(hex, sizeof hex, "%02x", static_cast<uint8_t>(r.frame[i]));
      EXPECT_EQ(shown.substr(2 * i, 2), hidden ? "**" : hex) << "byte " << i;
    }
  }
}

TEST_F(LogTest, RotationMovesTheLogAside) {
  ASSERT_EQ(log_open(path_.c_str(), 0640, 100), 0);
  for (int i = 0; i < 5; ++i) log_msg(nullptr, "line %d of the old log", i);
  log_rotate();
  log_msg(nullptr, "after");
  std::string old = ReadFile(path_ + ".old");
  std::string cur = ReadFile(path_);
  EXPECT_NE(old.find("line 4 of the old log"), std::string::npos);
  EXPECT_NE(old.rfind("Log file rotated\r\n"), std::string::npos);
  EXPECT_EQ(cur.find("line 0"), std::string::npos);
  EXPECT_NE(cur.find("Log file rotated\r\n"), std::string::npos);
  EXPECT_NE(cur.find("after"), std::string::npos);
  // Below the limit nothing happens.
  log_rotate();
  // A second rotation would have moved "after" to the .old file.
  EXPECT_NE(ReadFile(path_).find("after"), std::string::npos);
}

TEST_F(LogTest, FailedRenameEmptiesTheLogInPlace) {
  // A directory named like the old log can be neither deleted nor replaced.
  ASSERT_EQ(mkdir((path_ + ".old").c_str(), 0700), 0);
  // The entry inside matters: an empty directory could still be removed.
  ASSERT_EQ(mkdir((path_ + ".old/keep").c_str(), 0700), 0);
  ASSERT_EQ(log_open(path_.c_str(), 0640, 100), 0);
  for (int i = 0; i < 5; ++i) log_msg(nullptr, "line %d", i);
  log_rotate();
  log_msg(nullptr, "goes on");
  std::string cur = ReadFile(path_);
  EXPECT_EQ(cur.find("line 0"), std::string::npos);
  EXPECT_NE(cur.find("Log file rotated"), std::string::npos);
  EXPECT_NE(cur.find("goes on"), std::string::npos);
}

TEST_F(LogTest, ZeroLimitNeverRotates) {
  ASSERT_EQ(log_open(path_.c_str(), 0640, 0), 0);
  for (int i = 0; i < 100; ++i) log_msg(nullptr, "line %d", i);
  log_rotate();
  // The first line is still there and no .old file exists, so the log was neither emptied nor
  // moved.
  EXPECT_NE(ReadFile(path_).find("line 0"), std::string::npos);
  struct stat st;
  EXPECT_NE(stat((path_ + ".old").c_str(), &st), 0);
}

TEST_F(LogTest, OpenFailureIsReported) {
  // The parent directory does not exist, and opening does not create it.
  EXPECT_EQ(log_open((dir_ + "/missing/kyv.log").c_str(), 0640, 0), -1);
}

}  // namespace
