// A server that accepts and does not greet: the client library gives the
// greeting up after the greeting time-out (not the much longer idle limit),
// and kyvrn logs it and tries again as after any failed connection.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dispatch/dispatch.h"
#include "dispatch/kyvclient.h"
#include "dispatch/log.h"
#include "dispatch/tests/peer.h"
#include "protocol/commands.h"
#include "protocol/tests/login_vector.h"
#include "server/tests/kyvd_proc.h"
#include "server/tests/test_util.h"

namespace {

namespace lv = kyv_login_vector;
using steady = std::chrono::steady_clock;

long long MsSince(steady::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - t0).count();
}

std::string TestDir(const std::string& what) {
  std::string dir = ::testing::TempDir() + "kyvrn_greeting_" + what + "_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  return dir;
}

class GreetingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = TestDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    log_path_ = dir_ + "/log";
    ASSERT_EQ(log_open(log_path_.c_str(), 0600), 0);
    log_debug_level = 0;
  }
  void TearDown() override {
    log_close();
    kyv_greeting_ms = kKyvGreetingMs;
    kyv_idle_ms = kKyvIdleMs;
    std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
  std::string dir_, log_path_;
};

// The idle limit stays at its three minutes: only the greeting time-out can
// end these logins within the bounds below.
TEST_F(GreetingTest, MissingGreetingEndsTheLoginAfterTheTimeOut) {
  struct Row {
    const char* name;
    std::string sent;   // what the server writes after accepting
    int delay_ms;       // ... after this pause
    int expected;       // kyv_connect's result
  };
  std::string hello(1, static_cast<char>(C_HELLO));
  for (uint32_t w : {0x401u, 7u, 1234u, 0u, 0u}) kyv_put_u32(hello, w);
  const Row rows[] = {
      {"accepts and says nothing", "", 0, KYV_RN_IDLE},
      {"sends the command byte and four words", hello.substr(0, 17), 0, KYV_RN_IDLE},
      {"greets late but within the time-out", hello, 300, 0},
  };
  kyv_greeting_ms = 1500;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ScriptPeer peer;
    std::atomic<bool> closed_by_client{false};
    peer.Run([&](ScriptPeer::Side& s) {
      std::this_thread::sleep_for(std::chrono::milliseconds(r.delay_ms));
      if (!r.sent.empty()) s.Write(r.sent);
      if (r.sent.size() == hello.size()) {
        s.Read(12);
        s.Byte(C_OK);
        s.Read(32);
        s.Byte(C_OK);
      }
      // Silent from here: the client's close is what ends the wait.
      pollfd p{s.fd, POLLIN, 0};
      char b;
      if (poll(&p, 1, 20000) == 1 && ::recv(s.fd, &b, 1, 0) == 0) closed_by_client = true;
    });
    server_conn c;
    c.proto = KYV_PROTO_PLAIN;
    auto t0 = steady::now();
    EXPECT_EQ(kyv_connect(&c, "127.0.0.1", peer.port(), lv::authdata, nullptr), r.expected);
    long long took = MsSince(t0);
    if (r.expected == 0) {
      EXPECT_LT(took, 1400);
      kyv_drop(&c);
    } else {
      EXPECT_EQ(c.sock, -1);
      EXPECT_EQ(c.connected, 0);
      EXPECT_GE(took, 1400);  // the time-out, not an earlier give-up
      EXPECT_LT(took, 15000);  // far below the idle limit
    }
    peer.Join();
    EXPECT_TRUE(closed_by_client);
  }
  std::string log = ReadFile(log_path_);
  EXPECT_EQ(CountOf(log, "KYV_ERROR: no greeting from KYV server within 1500 ms"), 2) << log;
  EXPECT_EQ(log.find("idle time exceeded"), std::string::npos) << log;
}

// A listening socket whose connections are accepted and left silent.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    socklen_t l = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
    port_ = ntohs(a.sin_port);
  }
  ~SilentListener() {
    for (int c : accepted_) ::close(c);
    ::close(fd_);
  }
  // Accepts the next connection within timeout_ms; false when none came.
  bool Accept(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return false;
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return false;
    accepted_.push_back(c);
    return true;
  }
  // Waits until the peer closes the last accepted connection.
  bool ClosedByPeer(int timeout_ms) {
    pollfd p{accepted_.back(), POLLIN, 0};
    char b;
    return poll(&p, 1, timeout_ms) == 1 && ::recv(accepted_.back(), &b, 1, 0) == 0;
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> accepted_;
};

struct RnProc : ChildProc {
  void Start(const std::vector<std::string>& args, const std::string& dir) {
    StartProgram(KYVRN_PATH, args, dir, "kyvrn.stderr");
  }
};

// kyvrn against a server that accepts and never greets: after the greeting
// time-out it logs the missing greeting, closes, and connects again after
// the usual pause of a failed connection.
TEST_F(GreetingTest, KyvrnLogsTheMissingGreetingAndRetries) {
  SilentListener server;
  {
    std::ofstream f(dir_ + "/kyvrn.conf");
    f << "kyvserv = 127.0.0.1\nkyvport = " << server.port() << "\nkyvid = 500\nkyvpassword = secret\n"
      << "mysql_server = \"" << dir_ << "/no-such.sock\"\nmysql_user = root\nmysql_passwd = \"\"\n"
      << "mysql_db = web\nlu_rights = 1\nmode = none\ngreeting_timeout = 2\n"
      << "logfile = \"" << dir_ << "/kyvrn.log\"\n";
  }
  RnProc p;
  p.Start({"-c", dir_ + "/kyvrn.conf", "-m", "0"}, dir_);
  const std::string kyvrn_log = dir_ + "/kyvrn.log";
  ASSERT_TRUE(server.Accept(20000)) << p.Stderr();
  auto accepted = steady::now();
  ASSERT_TRUE(server.ClosedByPeer(30000)) << ReadFile(kyvrn_log);
  long long held = MsSince(accepted);
  EXPECT_GE(held, 1900);
  EXPECT_LT(held, 20000);
  std::string log;
  for (int i = 0; i < 200; ++i) {
    log = ReadFile(kyvrn_log);
    if (log.find("kyv_connect() failed") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(log.find("KYV_ERROR: no greeting from KYV server within 2000 ms"), std::string::npos) << log;
  EXPECT_NE(log.find("kyv_connect() failed: Idle time exceeded"), std::string::npos) << log;
  // The retry comes after the pause of any failed connection.
  ASSERT_TRUE(server.Accept((kRetryWait + 30) * 1000)) << ReadFile(kyvrn_log);
  EXPECT_GE(MsSince(accepted), kRetryWait * 1000);
  ASSERT_EQ(kill(p.pid, SIGTERM), 0);
  EXPECT_EQ(p.Wait(), 0) << p.Stderr();
  EXPECT_NE(ReadFile(kyvrn_log).find("KYVDispatch shutdown complete"), std::string::npos);
}

}  // namespace
