// The service manager layer against the real system: notification datagrams
// to a socket the test binds, signals raised at the test process, a detach
// run in a child process, and unit files in a private folder.

#include "platform/service/service_manager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/service/tests/service_test_util.h"

namespace {

// Generous deadline for another process or thread to act; not a speed check.
constexpr auto kDeadline = std::chrono::seconds(20);

using kyvsvc::make_temp_dir;
using kyvsvc::NotifySocket;
using kyvsvc::ScopedEnv;

// Any stat failure gives false, not only a missing file; a directory counts as existing.
bool file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// ---- Notification -----------------------------------------------------------

TEST(ServiceNotify, SendsToPathAndAbstractSockets) {
  struct Row {
    const char* name;
    bool abstract;
    const char* text;
  };
  // Each row binds a socket of its own, so a datagram left over from one row cannot be taken for
  // the next row's.
  const Row rows[] = {
      {"path socket, ready", false, "READY=1"},
      {"path socket, status with blanks", false, "STATUS=waiting for the database"},
      {"abstract socket, stopping", true, "STOPPING=1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    NotifySocket sock(row.abstract);
    ASSERT_TRUE(sock.bound());
    ScopedEnv env("NOTIFY_SOCKET", sock.name().c_str());
    EXPECT_TRUE(service_notify_enabled());
    ASSERT_EQ(service_notify(row.text), 0) << strerror(errno);
    EXPECT_EQ(sock.Take(), row.text);
    // An empty second Take shows that one call sends exactly one datagram.
    EXPECT_EQ(sock.Take(), "");
  }
}

TEST(ServiceNotify, UnusableAddresses) {
  struct Row {
    const char* name;
    const char* env;  // nullptr: not set
    int expected;
    int expected_errno;
  };
  // 201 characters do not fit into sun_path (108 bytes on Linux), so the length check refuses the
  // path before any socket is opened.
  const std::string long_path = "/" + std::string(200, 'p');
  // The first two rows return 0 without sending. The relative name and the long path fail in the
  // address checks, while the last row passes them and gets its ENOENT from sendto, as no such
  // path exists.
  const Row rows[] = {
      {"not set: nothing to do", nullptr, 0, 0},
      {"empty: nothing to do", "", 0, 0},
      {"relative name", "notify", -1, EAFNOSUPPORT},
      {"path too long", long_path.c_str(), -1, ENAMETOOLONG},
      {"nobody listening", "/nonexistent/kyv/notify", -1, ENOENT},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedEnv env("NOTIFY_SOCKET", row.env);
    EXPECT_EQ(service_notify_enabled(), row.env != nullptr && row.env[0] != '\0');
    // Cleared so that an errno left by an earlier row cannot satisfy the check below.
    errno = 0;
    EXPECT_EQ(service_notify("READY=1"), row.expected);
    if (row.expected != 0) {
      EXPECT_EQ(errno, row.expected_errno);
    }
  }
}

// ---- Signals ----------------------------------------------------------------

std::mutex g_signal_lock;
std::condition_variable g_signal_cv;
// Filled by the signal thread and read by the test thread; hold g_signal_lock for every access.
std::vector<int> g_signals;

// Runs in the signal thread as ordinary code, not in a signal context, which is why it may take a
// mutex and grow a vector.
void record_signal(int signo) {
  std::lock_guard<std::mutex> guard(g_signal_lock);
  g_signals.push_back(signo);
  g_signal_cv.notify_all();
}

// With no new set given, pthread_sigmask changes nothing and only reports the mask. The answer
// holds for the calling thread alone.
bool signal_blocked(int signo) {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, signo) == 1;
}

TEST(ServiceSignals, DeliversEachSignalToTheCallback) {
  ASSERT_EQ(service_signals_start(record_signal), 0);
  EXPECT_TRUE(signal_blocked(SIGHUP));
  struct sigaction pipe_action {};
  sigaction(SIGPIPE, nullptr, &pipe_action);
  EXPECT_EQ(pipe_action.sa_handler, SIG_IGN);
  errno = 0;
  // The refused second start leaves the first one running, and the rows below rely on it.
  EXPECT_EQ(service_signals_start(record_signal), -1);
  EXPECT_EQ(errno, EBUSY);

  struct Row {
    const char* name;
    int signo;
  };
  const Row rows[] = {
      {"SIGHUP reopens the log", SIGHUP},
      {"SIGTERM stops", SIGTERM},
      {"SIGINT stops", SIGINT},
      {"SIGHUP again", SIGHUP},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    {
      // Emptied before the signal is raised, so only this row's signal can end the wait below.
      std::lock_guard<std::mutex> guard(g_signal_lock);
      g_signals.clear();
    }
    // The signal goes to the whole process and is taken by sigwait in the signal thread. Any other
    // thread must have it blocked: one that did not could receive SIGTERM with its default action,
    // which ends the test program.
    ASSERT_EQ(kill(getpid(), row.signo), 0);
    std::unique_lock<std::mutex> lock(g_signal_lock);
    // The predicate is tested before sleeping, so a callback that ran before this line is not
    // missed.
    ASSERT_TRUE(g_signal_cv.wait_for(lock, kDeadline, [] { return !g_signals.empty(); }));
    EXPECT_EQ(g_signals, std::vector<int>{row.signo});
  }

  // Joins the signal thread, so the callback cannot run after this returns, and puts back the mask
  // saved at the start. The checks below expect that mask to have had both signals unblocked.
  service_signals_stop();
  EXPECT_FALSE(signal_blocked(SIGHUP));
  EXPECT_FALSE(signal_blocked(SIGTERM));
  errno = 0;
  // The null callback is refused before the signal mask is touched, so no stop is needed
  // afterwards.
  EXPECT_EQ(service_signals_start(nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
}

// ---- Detaching --------------------------------------------------------------

// How the detached daemon of one run behaves.
enum class DetachEnd { kReport, kDieSilently };

// Writes the text to the path through a rename, so a reader never sees half.
void write_whole_file(const std::string& path, const std::string& text) {
  std::string temp = path + ".tmp";
  {
    // The inner block closes the stream, and so flushes it, before the rename makes the file
    // visible under its final name.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
  }
  rename(temp.c_str(), path.c_str());
}

// "1" when the descriptor is open on /dev/null, else "0".
std::string on_dev_null(int fd) {
  // Compares device numbers, as a descriptor carries no path. The character device test is needed
  // because st_rdev has meaning only for device files.
  struct stat a, b;
  if (fstat(fd, &a) != 0 || stat("/dev/null", &b) != 0) return "0";
  return a.st_rdev == b.st_rdev && S_ISCHR(a.st_mode) ? "1" : "0";
}

// The forked child's part: detach, note what the daemon sees, report.
[[noreturn]] void detach_child(const std::string& out_path, DetachEnd end, int result) {
  // 100 is no expected exit code in the table, so a failed detach shows up as a mismatch in the
  // test.
  if (service_detach() != 0) _exit(100);
  // Only the detached grandchild gets this far; the process forked by the test stays inside
  // service_detach() until it exits.
  std::string seen = "sid " + std::to_string(getsid(0)) + "\n" + "stdin " + on_dev_null(0) + "\n" +
                     "stdout " + on_dev_null(1) + "\n" + "stderr-before " + on_dev_null(2) + "\n";
  if (end == DetachEnd::kDieSilently) {
    write_whole_file(out_path, seen);
    // Ending without a report closes the last write end of the result pipe. The waiting process
    // then reads end of file and exits with 1. _exit also skips the exit handlers and buffers
    // copied from the test program.
    _exit(0);
  }
  service_detach_done(result);
  service_detach_done(99);  // only the first report counts
  seen += "stderr-after " + on_dev_null(2) + "\n";
  write_whole_file(out_path, seen);
  _exit(0);
}

// Polls because the grandchild is not the test's own child and cannot be waited for with waitpid.
// It writes the file after reporting, so the original process may well be gone before the file
// exists. Since the file appears by rename, its existence means it is complete.
std::string wait_for_file(const std::string& path) {
  auto until = std::chrono::steady_clock::now() + kDeadline;
  while (!file_exists(path) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ReadFile(path);
}

TEST(ServiceDetach, ParentEndsWithTheReportedResult) {
  struct Row {
    const char* name;
    DetachEnd end;
    int result;
    int expected_exit;
  };
  // Codes 1 to 255 pass through, other non-zero results become 1. Handing 256 straight to _exit
  // would keep only the low eight bits, giving 0, and a failed start would look like a success.
  const Row rows[] = {
      {"started", DetachEnd::kReport, 0, 0},
      {"failed with a code", DetachEnd::kReport, 3, 3},
      {"largest code", DetachEnd::kReport, 255, 255},
      {"code out of range", DetachEnd::kReport, 256, 1},
      {"negative result", DetachEnd::kReport, -1, 1},
      {"died without reporting", DetachEnd::kDieSilently, 0, 1},
  };
  std::string dir = make_temp_dir();
  ASSERT_FALSE(dir.empty());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string out_path = dir + "/seen";
    // A file left from an earlier row would end the wait at once with old contents.
    unlink(out_path.c_str());
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // detach_child does not return, so the child cannot run on into the checks and the remaining
    // rows.
    if (child == 0) detach_child(out_path, row.end, row.result);

    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), row.expected_exit);

    std::string seen = wait_for_file(out_path);
    ASSERT_FALSE(seen.empty());
    // setsid gave the daemon a new session, so the test's own session id must not appear. The line
    // break in the pattern keeps id 12 from matching "sid 123".
    EXPECT_EQ(seen.find("sid " + std::to_string(getsid(0)) + "\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("stdin 1\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("stdout 1\n"), std::string::npos) << seen;
    // Standard error is still the inherited one before the report, so this needs a test run whose
    // own standard error is not /dev/null.
    EXPECT_NE(seen.find("stderr-before 0\n"), std::string::npos) << seen;
    if (row.end == DetachEnd::kReport) {
      EXPECT_NE(seen.find("stderr-after 1\n"), std::string::npos) << seen;
    }
    unlink(out_path.c_str());
  }
  rmdir(dir.c_str());
}

// ---- Unit files ----------------------------------------------------------------

class ServiceUnit : public ::testing::Test {
 protected:
  // Points the unit folder at a private directory. As it is not the default folder, installing and
  // removing units here does not call systemctl.
  void SetUp() override {
    dir_ = make_temp_dir();
    ASSERT_FALSE(dir_.empty());
    env_ = std::make_unique<ScopedEnv>("KYV_SYSTEMD_UNIT_DIR", dir_.c_str());
  }
  // rmdir removes only an empty folder, so each test has to remove the units it installed.
  void TearDown() override {
    env_.reset();
    rmdir(dir_.c_str());
  }
  std::string dir_;
  std::unique_ptr<ScopedEnv> env_;
};

TEST_F(ServiceUnit, InstallWritesTheUnitAndRemoveDeletesIt) {
  struct Row {
    const char* name;
    const char* exec_line;
    const char* workdir;
    std::string expected_exec;
  };
  // In the second row the command line holds 100%/$HOME\x after C++ unescaping, and the unit must
  // hold 100%%/$$HOME\\x: each of the three special characters is doubled, while the double quotes
  // stay as they are.
  const Row rows[] = {
      {"quoted tail", "/usr/sbin/kyvd -k run -w \"/srv/kyv\" -c \"/srv/kyv/etc/kyv.conf\"", "/srv/kyv",
       "ExecStart=/usr/sbin/kyvd -k run -w \"/srv/kyv\" -c \"/srv/kyv/etc/kyv.conf\"\n"},
      {"specifiers and variables kept literal", "/opt/kyv/kyvd -k run -c \"/etc/100%/$HOME\\x\"", nullptr,
       "ExecStart=/opt/kyv/kyvd -k run -c \"/etc/100%%/$$HOME\\\\x\"\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string err;
    ASSERT_EQ(service_unit_install("KYVServer", row.exec_line, &err, row.workdir), 0) << err;
    std::string path = dir_ + "/KYVServer.service";
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    std::string text = ReadFile(path);
    EXPECT_NE(text.find(row.expected_exec), std::string::npos) << text;
    // The line breaks around the pattern require the setting to be a whole line, not part of
    // another value.
    EXPECT_NE(text.find("\nType=notify\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nRestart=on-failure\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nWantedBy=multi-user.target\n"), std::string::npos) << text;
    // Compares two truth values, so the row without a working directory also proves that the
    // setting is left out.
    EXPECT_EQ(text.find("WorkingDirectory=") != std::string::npos, row.workdir != nullptr) << text;
    if (row.workdir != nullptr) {
      EXPECT_NE(text.find(std::string("\nWorkingDirectory=") + row.workdir + "\n"), std::string::npos);
    }

    ASSERT_EQ(service_unit_remove("KYVServer", &err), 0) << err;
    EXPECT_FALSE(file_exists(path));
    // Removing what is not there counts as removed.
    EXPECT_EQ(service_unit_remove("KYVServer", &err), 0) << err;
  }
}

TEST_F(ServiceUnit, ReinstallReplacesTheUnit) {
  std::string err;
  ASSERT_EQ(service_unit_install("KYVDispatch", "/usr/sbin/kyvrn -k run", &err), 0) << err;
  // The second command line extends the first, so its -c tail is what tells the new unit from the
  // old one.
  ASSERT_EQ(service_unit_install("KYVDispatch", "/usr/sbin/kyvrn -k run -c \"/etc/b.conf\"", &err), 0) << err;
  std::string text = ReadFile(dir_ + "/KYVDispatch.service");
  EXPECT_NE(text.find("ExecStart=/usr/sbin/kyvrn -k run -c \"/etc/b.conf\"\n"), std::string::npos) << text;
  EXPECT_EQ(service_unit_remove("KYVDispatch", &err), 0) << err;
}

TEST_F(ServiceUnit, RefusesBadInput) {
  struct Row {
    const char* name;
    const char* unit;
    const char* exec_line;
    const char* workdir;
  };
  // Each row has one bad argument and valid others, so the EINVAL can be traced to it. A line
  // break is refused because the rest of the text would become a directive of its own in the unit
  // file.
  const Row rows[] = {
      {"empty name", "", "/usr/sbin/kyvd -k run", nullptr},
      {"slash in the name", "../KYVServer", "/usr/sbin/kyvd -k run", nullptr},
      {"blank in the name", "KYV Server", "/usr/sbin/kyvd -k run", nullptr},
      {"empty command line", "KYVServer", "", nullptr},
      {"line break in the command line", "KYVServer", "/usr/sbin/kyvd -k run\nExecStartPre=/bin/x", nullptr},
      {"relative working directory", "KYVServer", "/usr/sbin/kyvd -k run", "srv"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string err;
    errno = 0;
    EXPECT_EQ(service_unit_install(row.unit, row.exec_line, &err, row.workdir), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(err.empty());
  }
  // Nothing was written, not even a temporary file.
  std::string err;
  EXPECT_EQ(service_unit_remove("../x", &err), -1);
  // rmdir succeeds only on an empty folder, which makes it the proof that no file was left. The
  // folder is then created again for TearDown to remove.
  EXPECT_EQ(rmdir(dir_.c_str()), 0) << "unit folder not empty";
  mkdir(dir_.c_str(), 0700);
}

TEST(ServiceUnitNoSystemd, MissingUnitFolderIsAClearError) {
  struct Row {
    const char* name;
    bool install;
  };
  const Row rows[] = {
      {"install", true},
      {"remove", false},
  };
  // With the folder itself absent, removal fails too, although a missing unit in an existing
  // folder counts as removed.
  ScopedEnv env("KYV_SYSTEMD_UNIT_DIR", "/nonexistent/kyv/systemd/system");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string err;
    errno = 0;
    int rc = row.install ? service_unit_install("KYVServer", "/usr/sbin/kyvd -k run", &err)
                         : service_unit_remove("KYVServer", &err);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_NE(err.find("systemd is not available on this machine"), std::string::npos) << err;
  }
  std::string err;
  EXPECT_FALSE(service_manager_available(&err));
  EXPECT_EQ(service_unit_dir(), "/nonexistent/kyv/systemd/system");
}

TEST(ServiceUnitNoSystemd, DefaultFolderAndOwnProgram) {
  // nullptr stands for a variable that is not set, so the built-in default folder applies.
  ScopedEnv env("KYV_SYSTEMD_UNIT_DIR", nullptr);
  EXPECT_EQ(service_unit_dir(), "/etc/systemd/system");
  std::string exe = service_own_executable();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe.front(), '/');
  EXPECT_EQ(access(exe.c_str(), X_OK), 0) << exe;
  // Ties the test to the file name of its own executable; renaming the test program means changing
  // this text as well.
  EXPECT_NE(exe.find("platform_service_tests"), std::string::npos) << exe;
}

}  // namespace
