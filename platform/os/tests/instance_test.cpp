/*
 * Checks that one copy of the program owns a runtime folder and that later starts reach it through
 * a socket there. A copy must call Acquire and then Listen before os_hand_over can deliver a
 * message number and payload; the handler's int32_t goes back to the sender as the answer. The
 * fixture builds a temporary runtime folder, and Recorder keeps the delivered frames in got_ under
 * mu_, since the handler runs while the test's own thread waits for the answer. Well-formed
 * messages go through os_hand_over, malformed bytes through a plain socket client.
 */
#include "platform/os/instance.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

constexpr uid_t kNobody = 65534;

// Each test gets its own runtime folder, so its copies never meet others'.
class InstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kyv-run-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable string, and tmpl holds the real
    // folder name only after this call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    run_ = tmpl;
    setenv("XDG_RUNTIME_DIR", run_.c_str(), 1);
    // The folder name is derived from XDG_RUNTIME_DIR, so this has to come after setenv.
    dir_ = os_instance_dir();
    ASSERT_EQ(dir_, run_ + "/kyvcenter/");
  }
  void TearDown() override {
    unsetenv("XDG_RUNTIME_DIR");
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(run_, ec);
  }

  // A handler that records what arrived and answers `answer`.
  THandOverHandler Recorder(int32_t answer) {
    // The lambda keeps a pointer to the fixture, so a listener using it must not outlive the test.
    // The tests keep theirs as local variables for that reason.
    return [this, answer](uint32_t msg, const std::string& payload) {
      std::lock_guard<std::mutex> g(mu_);
      got_.push_back({msg, payload});
      return answer;
    };
  }
  // Returns a copy taken under the lock, so callers can inspect it while the handler goes on
  // appending.
  std::vector<THandOverFrame> Got() {
    std::lock_guard<std::mutex> g(mu_);
    return got_;
  }

  std::string run_;
  std::string dir_;
  std::mutex mu_;
  std::vector<THandOverFrame> got_;
};

// Connects to the listener in dir as a plain client; -1 on failure.
int raw_connect(const std::string& dir) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // dir must already end in a slash, as dir_ does. The path and its closing nul also have to fit
  // in sun_path.
  std::string path = dir + "socket";
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends bytes, half-closes and answers true when the listener closed the
// connection without writing an answer. A close with our bytes still unread
// comes as a reset.
bool dropped_without_answer(const std::string& dir, const std::string& bytes) {
  int fd = raw_connect(dir);
  if (fd < 0) return false;
  // A listener that neither answers nor closes makes recv fail after five seconds with an error
  // other than ECONNRESET, so the helper returns false instead of hanging.
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  // MSG_NOSIGNAL turns a write to an already closed connection into an error; a SIGPIPE would end
  // the test program.
  if (!bytes.empty()) (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  // Closing only the write side tells the listener that no more bytes follow, while an answer
  // could still be read here.
  shutdown(fd, SHUT_WR);
  char c;
  ssize_t n = recv(fd, &c, 1, 0);
  // errno is read before close, which may overwrite it. A recv result of 1 means an answer byte
  // came, and 0 an orderly close.
  bool reset = n < 0 && errno == ECONNRESET;
  close(fd);
  return n == 0 || reset;
}

// Writes the low byte first whatever the host's byte order: 1139 is 0x473 and becomes 73 04 00 00.
std::string le32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xff));
  return s;
}

TEST_F(InstanceTest, FirstCopyListensSecondHandsOver) {
  TSingleInstance first(dir_);
  ASSERT_EQ(first.Acquire(), TInstanceState::kFirst);
  // lstat does not follow links, so a symbolic link in place of the folder would not pass the mode
  // check.
  struct stat st{};
  ASSERT_EQ(lstat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Both objects live in one process, so the exclusion has to work between objects too. Plain
  // fcntl record locks alone would not give that, as they never conflict within a process.
  TSingleInstance second(dir_);
  EXPECT_EQ(second.Acquire(), TInstanceState::kRunning);
  // The hub is not set up yet: a second start finds nobody to talk to.
  int32_t answer = -7;
  EXPECT_EQ(os_hand_over(dir_, kHandOverCommandLine, "x ", &answer), THandOverStatus::kNotListening);

  ASSERT_TRUE(first.Listen(Recorder(int32_t(kHandOverCommandLine))));
  struct Row {
    const char* name;
    std::string payload;
    THandOverStatus status;
  };
  const size_t max_payload = kHandOverMaxFrame - kHandOverHeader;
  const Row rows[] = {
      {"empty command line", std::string(1, '\0'), THandOverStatus::kAnswered},
      {"two parameters", std::string("-user \xc8\xe2\xe0\xed ", 12) + '\0', THandOverStatus::kAnswered},
      {"largest payload", std::string(max_payload, 'a'), THandOverStatus::kAnswered},
      {"one past the cap", std::string(max_payload + 1, 'a'), THandOverStatus::kRefused},
  };
  // Counts the rows that should have reached the handler. The refused row skips the checks and
  // leaves the count at three, one frame for each answered row.
  size_t answered = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    answer = -7;
    ASSERT_EQ(os_hand_over(dir_, kHandOverCommandLine, row.payload, &answer), row.status);
    if (row.status != THandOverStatus::kAnswered) continue;
    EXPECT_EQ(answer, int32_t(kHandOverCommandLine));
    auto got = Got();
    ASSERT_EQ(got.size(), ++answered);
    EXPECT_EQ(got.back().msg, kHandOverCommandLine);
    EXPECT_EQ(got.back().payload, row.payload);
  }
}

TEST_F(InstanceTest, AnswerOtherThanAcceptedIsPassedBack) {
  TSingleInstance first(dir_);
  ASSERT_EQ(first.Acquire(), TInstanceState::kFirst);
  ASSERT_TRUE(first.Listen(Recorder(0)));
  int32_t answer = -7;
  // The status says only that an answer came; the handler's 0 travels separately in answer.
  // Starting from -7 shows that the 0 was really written.
  ASSERT_EQ(os_hand_over(dir_, 1174, "", &answer), THandOverStatus::kAnswered);
  EXPECT_EQ(answer, 0);
  ASSERT_EQ(Got().size(), 1u);
  EXPECT_EQ(Got()[0].msg, 1174u);
}

TEST_F(InstanceTest, SocketOfDeadCopyIsReplaced) {
  // A copy that dies while listening leaves its socket file behind.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Never deleted on purpose: _exit skips destructors and exit handlers, so the child ends like
    // a killed copy and its socket file stays.
    TSingleInstance* dead = new TSingleInstance(dir_);
    bool ok = dead->Acquire() == TInstanceState::kFirst && dead->Listen([](uint32_t, const std::string&) { return 0; });
    _exit(ok ? 0 : 1);
  }
  int wstatus = 0;
  ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
  ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
  ASSERT_TRUE(fs::exists(dir_ + "socket"));
  int32_t answer = -7;
  // The file is there but nobody accepts on it, which must read as not listening and not as a hung
  // copy.
  EXPECT_EQ(os_hand_over(dir_, kHandOverCommandLine, "", &answer), THandOverStatus::kNotListening);

  TSingleInstance next(dir_);
  ASSERT_EQ(next.Acquire(), TInstanceState::kFirst);
  // Acquire itself clears the stale socket, before Listen creates the new one.
  EXPECT_FALSE(fs::exists(dir_ + "socket"));
  ASSERT_TRUE(next.Listen(Recorder(int32_t(kHandOverCommandLine))));
  ASSERT_EQ(os_hand_over(dir_, kHandOverCommandLine, "-x ", &answer), THandOverStatus::kAnswered);
  EXPECT_EQ(answer, int32_t(kHandOverCommandLine));
}

TEST_F(InstanceTest, HungCopyIsReportedAfterTimeOut) {
  std::promise<void> release;
  // A shared_future can be copied into the handler, which then waits on its own copy.
  std::shared_future<void> released = release.get_future().share();
  TSingleInstance first(dir_);
  ASSERT_EQ(first.Acquire(), TInstanceState::kFirst);
  ASSERT_TRUE(first.Listen([released](uint32_t, const std::string&) {
    released.wait();
    return int32_t(kHandOverCommandLine);
  }));
  int32_t answer = -7;
  auto start = TClock::now();
  EXPECT_EQ(os_hand_over(dir_, kHandOverCommandLine, "", &answer, 300), THandOverStatus::kNotAnswering);
  auto took = TClock::now() - start;
  // The lower bound leaves 50 ms of slack under the 300 passed in, and the upper one allows for a
  // slow machine.
  EXPECT_GE(took, std::chrono::milliseconds(250));
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(answer, -7);
  // Lets the blocked handler return before first goes out of scope; otherwise it would still be
  // waiting while the listener is torn down.
  release.set_value();
}

TEST_F(InstanceTest, BadPeersAreDroppedAndListenerGoesOn) {
  TSingleInstance first(dir_);
  ASSERT_EQ(first.Acquire(), TInstanceState::kFirst);
  ASSERT_TRUE(first.Listen(Recorder(int32_t(kHandOverCommandLine))));
  const uint32_t past_cap = uint32_t(kHandOverMaxFrame - kHandOverHeader + 1);
  struct Row {
    const char* name;
    std::string bytes;
  };
  // A frame is the message number, the payload length and the payload. The 4 GB row matters
  // because adding an eight-byte header to 0xffffffff in 32 bits would wrap to 7 and slip under a
  // cap check.
  const Row rows[] = {
      {"nothing", ""},
      {"half a header", le32(1139).substr(0, 3)},
      {"length one past the cap", le32(1139) + le32(past_cap) + std::string(64, 'a')},
      {"length 4 GB", le32(1139) + le32(0xffffffffu)},
      {"payload shorter than its length", le32(1139) + le32(10) + "abc"},
      {"bytes after the frame", le32(1139) + le32(1) + "a" + "junk"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(dropped_without_answer(dir_, row.bytes));
  }
  EXPECT_TRUE(Got().empty());
  int32_t answer = -7;
  // The same listener must still serve a proper peer after all the bad ones.
  ASSERT_EQ(os_hand_over(dir_, kHandOverCommandLine, "ok", &answer), THandOverStatus::kAnswered);
  ASSERT_EQ(Got().size(), 1u);
  EXPECT_EQ(Got()[0].payload, "ok");
}

TEST_F(InstanceTest, OtherUsersConnectionIsDropped) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  TSingleInstance first(dir_);
  ASSERT_EQ(first.Acquire(), TInstanceState::kFirst);
  ASSERT_TRUE(first.Listen(Recorder(int32_t(kHandOverCommandLine))));
  // Open the way through the folder and socket rights so the peer check
  // is what stops the other user.
  ASSERT_EQ(chmod(run_.c_str(), 0711), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0711), 0);
  ASSERT_EQ(chmod((dir_ + "socket").c_str(), 0666), 0);
  std::string frame = os_handover_build(kHandOverCommandLine, "-evil ");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group goes first, since after setuid the process may no longer change it. Exit code 2
    // keeps a failed switch apart from a failed check.
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
    _exit(dropped_without_answer(dir_, frame) ? 0 : 1);
  }
  int wstatus = 0;
  ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
  // os_hand_over refuses a folder that others may enter, so the mode is put back before the
  // closing hand-over.
  ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 0);
  EXPECT_TRUE(Got().empty());
  int32_t answer = -7;
  ASSERT_EQ(os_hand_over(dir_, kHandOverCommandLine, "ok", &answer), THandOverStatus::kAnswered);
  EXPECT_EQ(Got().size(), 1u);
}

TEST_F(InstanceTest, UnsafeFolderIsRefused) {
  struct Row {
    const char* name;
    void (*make)(const std::string& run, const std::string& dir);
    bool needs_root;
  };
  // mkdir applies the umask; the usual 022 leaves both 0750 and 0701 as written.
  const Row rows[] = {
      {"group may read", [](const std::string&, const std::string& dir) { mkdir(dir.c_str(), 0750); }, false},
      {"others may enter", [](const std::string&, const std::string& dir) { mkdir(dir.c_str(), 0701); }, false},
      {"a plain file", [](const std::string&, const std::string& dir) { close(creat(dir.substr(0, dir.size() - 1).c_str(), 0600)); }, false},
      {"a link to a private folder",
       [](const std::string& run, const std::string& dir) {
         // The link's target is private and owned by this user, so only the link itself can cause
         // the refusal.
         mkdir((run + "/elsewhere").c_str(), 0700);
         (void)!symlink((run + "/elsewhere").c_str(), dir.substr(0, dir.size() - 1).c_str());
       },
       false},
      {"another owner",
       [](const std::string&, const std::string& dir) {
         mkdir(dir.c_str(), 0700);
         (void)!chown(dir.c_str(), kNobody, kNobody);
       },
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.needs_root && geteuid() != 0) continue;
    std::error_code ec;
    fs::remove_all(dir_, ec);
    // With its trailing slash dir_ can only name a folder, so a plain file or link left by the row
    // before is removed through the name without the slash.
    fs::remove(dir_.substr(0, dir_.size() - 1), ec);
    row.make(run_, dir_);
    TSingleInstance copy(dir_);
    EXPECT_EQ(copy.Acquire(), TInstanceState::kFailed);
    int32_t answer = -7;
    EXPECT_EQ(os_hand_over(dir_, kHandOverCommandLine, "", &answer), THandOverStatus::kRefused);
  }
  // No runtime folder at all.
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(os_instance_dir(), "");
  TSingleInstance none(os_instance_dir());
  EXPECT_EQ(none.Acquire(), TInstanceState::kFailed);
}

TEST_F(InstanceTest, FolderIsPrivateWhateverTheUmask) {
  // A umask of 0 strips nothing, so the modes below must come from the code itself. It is
  // process-wide, hence restored before any assertion can leave the test.
  mode_t old = umask(0);
  TSingleInstance first(dir_);
  TInstanceState state = first.Acquire();
  umask(old);
  ASSERT_EQ(state, TInstanceState::kFirst);
  struct stat st{};
  ASSERT_EQ(stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((dir_ + "lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
