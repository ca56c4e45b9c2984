// Command sequences from each kind of connection through the real state
// machine and handlers (the database's part played by stand-ins, see
// server/fuzz/command_harness.h): no connection gains rights or a secret,
// first for the sequences of known attacks, then for seeded random ones.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "protocol/admin_records.h"
#include "protocol/commands.h"
#include "protocol/wire.h"
#include "server/fuzz/command_harness.h"

namespace {

namespace h = kyv_harness;

std::string U32(uint32_t v) {
  std::string s;
  kyv_put_u32(s, v);
  return s;
}

// Built by appending: g++ 12 warns falsely (-Wrestrict) on a chain of + here.
std::string Counted(int cmd, const std::string& body) {
  std::string s(1, static_cast<char>(cmd));
  s += U32(static_cast<uint32_t>(body.size()));
  s += body;
  return s;
}

// What a peer server sends as its greeting: the server that reads it as
// one goes on with its replication login.
std::string Greeting(uint32_t id) {
  return std::string(1, static_cast<char>(C_HELLO)) + U32(KYV_SERVER_VERSION) + U32(id) + U32(1) + U32(0) + U32(0);
}

std::string EndWith(uint32_t code) {
  std::string s(1, static_cast<char>(C_END));
  s += U32(code);
  return s;
}

class CommandsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* d = getenv("KYV_TEST_DEBUG");
    log_path_ = ::testing::TempDir() + "commands_test_" + std::to_string(getpid()) + ".log";
    ASSERT_EQ(h::Start(log_path_, d ? atoi(d) : 0), "");
  }
  static void TearDownTestSuite() {
    h::Stop();
    if (getenv("KYV_KEEP_TEST_LOG") == nullptr) unlink(log_path_.c_str());
  }

  static std::string Input(h::Kind kind, const std::string& bytes) {
    return std::string(1, static_cast<char>(kind)) + bytes;
  }
  static std::string Run(const std::string& input) {
    return h::Run(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  }

  static std::string log_path_;
};

std::string CommandsTest::log_path_;

// The known ways to a peer's rights, and the commands each kind still
// takes: every sequence gets exactly the answer of its kind and nothing
// else, and no job runs that the connection may not ask for.
TEST_F(CommandsTest, KnownSequencesGainNothing) {
  const uint8_t cred[16] = {'a', 'n', 'y', '-', 'o', 'n', 'e'};
  const std::string batch = [] {
    std::string r;
    kyv_record_append(r, kyv_record{{2, 1, 900, 12 * 256 + 8, 1700000000u, 0x7FFFFFFF},
                                    kyv_admin_userpasswd(900, reinterpret_cast<const uint8_t*>("new-admin-pass!!"))});
    return r;
  }();
  struct Row {
    const char* name;
    h::Kind kind;
    std::string bytes;
    std::string answer;  // all the server sends after the setup
  };
  const std::string refused = std::string(1, static_cast<char>(C_ERROR)) + U32(3) + U32(0) + U32(0);
  const std::string url = "http://elsewhere.invalid/";
  const std::string allowed = "http://127.0.0.1:9/gate";
  const Row rows[] = {
      {"gate: a refused URL, then the peer login", h::kGate,
       U32(url.size()) + url + std::string(1, C_ERROR) + U32(3) + std::string(1, C_SYNCINIT) + Greeting(0), refused},
      {"gate: an allowed URL, then more", h::kGate, U32(allowed.size()) + allowed + std::string(1, C_SYNCINIT),
       Counted(C_HTTP, "page")},
      {"client: the peer login", h::kClient, std::string(1, C_SYNCINIT) + Greeting(1001), EndWith(2)},
      {"client: a batch as from a peer", h::kClient, Counted(C_SYNC, batch), EndWith(2)},
      {"client: keep-alive, then the peer login", h::kClient,
       std::string(1, C_OK) + std::string(1, C_SYNCINIT) + Greeting(1001), std::string(1, C_OK) + EndWith(2)},
      {"peer's account before its request: the peer login", h::kClient, std::string(1, C_SYNCINIT), EndWith(2)},
      {"peer after its request: the peer login", h::kPeerIn, std::string(1, C_SYNCINIT) + Greeting(2), EndWith(2)},
      {"peer after its request: a message", h::kPeerIn, Counted(C_SIPM, std::string(24, '\0')), EndWith(2)},
      {"peer after its request: keep-alive", h::kPeerIn, std::string(1, C_OK), std::string(1, C_OK)},
      {"our connection to a peer: administrative records", h::kPeerOut,
       Counted(C_ADMINMSG, kyv_admin_userpasswd(900, cred)), EndWith(2)},
      {"our connection to a peer: a switch of user", h::kPeerOut, std::string(1, C_CHUID) + U32(900), EndWith(2)},
      {"our connection to a peer: a batch", h::kPeerOut, Counted(C_SYNC, batch), std::string(1, C_OK)},
      {"greeted: a wrong password", h::kLogin,
       U32(KYV_PROTO_PLAIN) + U32(1001) + U32(1) + std::string(32, 'x') + std::string(1, C_SYNCINIT),
       std::string(1, C_OK) + EndWith(11)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Run(Input(r.kind, r.bytes)), "");
    EXPECT_EQ(h::LastAnswer(), r.answer);
  }
}

// A client's own status brings it online, and its waiting messages are then
// read page by page: with none waiting the delivery job runs once, and the
// connection ends when the client closes. (A stand-in that left the pages
// due had the delivery reposted without end.)
TEST_F(CommandsTest, ComingOnlineWithNothingWaitingEndsWithTheClose) {
  std::string status;
  kyv_record_append(status, kyv_record{{7, 7, 0, 1, 0, 0}, "OnLine"});  // with its length word
  const std::string input = Input(h::kClient, std::string(1, static_cast<char>(C_SIPM)) + status);
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ASSERT_EQ(Run(input), "");
    ASSERT_GE(h::LastAnswer().size(), 1u + KYV_CONFIRM_SIZE);
    EXPECT_EQ(static_cast<uint8_t>(h::LastAnswer()[0]), C_CIPM);
    EXPECT_EQ(kyv_confirm_decode(h::LastAnswer().data() + 1).w[3], 0u);
    EXPECT_LE(h::JobsRun(C_SETSENT), 1);
  }
}

// Seeded random frames from each kind: command bytes of every sort (the
// peer login among them), counted and fixed bodies, garbage.
TEST_F(CommandsTest, RandomSequencesGainNothing) {
  std::mt19937 rng(20261218);
  const int commands[] = {C_OK,   C_CHECK,     C_ERROR, C_END,         C_CHUID,        C_GETINFOT, C_POSTINFO,
                          C_HTTP, C_GETPM,     C_CIPM,  C_SIPM,        C_RIPM,         C_SUBSCRIBEPM, C_ADMINMSG,
                          C_HELLO, C_SYNCINIT, C_SYNC,  C_SYNCREQUEST, C_SYNCREQUEST2, 0x80};
  for (int kind = 0; kind < h::kKinds; ++kind) {
    for (int run = 0; run < 40; ++run) {
      std::string bytes;
      const int frames = 1 + static_cast<int>(rng() % 6);
      for (int f = 0; f < frames; ++f) {
        bytes.push_back(static_cast<char>(commands[rng() % std::size(commands)]));
        const uint32_t len = rng() % 48;
        if (rng() % 2) bytes += U32(len);
        for (uint32_t i = 0; i < len; ++i) bytes.push_back(static_cast<char>(rng() % 4 == 0 ? rng() : rng() % 4));
      }
      SCOPED_TRACE("kind " + std::to_string(kind) + ", run " + std::to_string(run));
      ASSERT_EQ(Run(Input(static_cast<h::Kind>(kind), bytes)), "");
    }
  }
}

// A process with timers of its own (a fuzzer checks its run time with a
// periodic SIGALRM) interrupts the harness's waits for the server now and
// then: every kind of connection is still set up and checked whole.
TEST_F(CommandsTest, SignalsAmidTheSetupsBreakNothing) {
  struct sigaction quiet {};
  quiet.sa_handler = [](int) {};
  sigemptyset(&quiet.sa_mask);
  quiet.sa_flags = 0;  // no restart: an interrupted wait returns EINTR
  struct sigaction saved {};
  ASSERT_EQ(sigaction(SIGALRM, &quiet, &saved), 0);
  const itimerval often{{0, 300}, {0, 300}};  // every 0.3 ms
  ASSERT_EQ(setitimer(ITIMER_REAL, &often, nullptr), 0);
  std::string broken;
  for (int run = 0; run < 10 && broken.empty(); ++run)
    for (int kind = 0; kind < h::kKinds && broken.empty(); ++kind)
      broken = Run(Input(static_cast<h::Kind>(kind), std::string(1, static_cast<char>(C_CHECK))));
  const itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &saved, nullptr);
  EXPECT_EQ(broken, "");
}

}  // namespace
