// The slot table under connections that never speak: the real kyvd, ten
// thousand silent connections on loopback, and a client that must still
// log in at once. Per source address only so many connections may wait for
// their login; when the table is nearly full the oldest of those waiting
// are ended first; logged-in connections are never ended for room.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <vector>

#include "protocol/commands.h"
#include "protocol/frame_reader.h"
#include "server/net.h"
#include "server/server.h"
#include "server/slots.h"
#include "server/tests/kyvd_fixture.h"
#include "server/tests/session.h"

namespace {

using steady = std::chrono::steady_clock;

constexpr int kSilent = 10000;        // silent connections of each flood
constexpr int kBatch = 100;           // connects in flight at once: below the listen backlog
constexpr int kBatchSeconds = 15;     // for the server to take up one batch, generously
constexpr uint32_t kUser = 3001;       // logs in during or after a flood
constexpr uint32_t kOtherUser = 3002;  // logged in before it
constexpr int kRights = 1 | 4;         // information messages; messages, history and objects
constexpr uint8_t kPassword[16] = {'s', 'l', 'o', 't', 's', '-', 'p', 'a', 's', 's', 'w', 'o', 'r', 'd', '!', '!'};
constexpr uint8_t kMachine[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

long long MsSince(steady::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - t0).count();
}

// Connections opened from one loopback address that never send a byte.
class SilentFlood {
 public:
  ~SilentFlood() {
    for (const Conn& c : conns_) ::close(c.fd);
  }

  // Opens n connections to port from source address `from`, kBatch at a
  // time; the next batch starts once the server has taken up the last one
  // (greeted or closed each connection), so the listen queue never
  // overflows. False with the reason when a socket cannot be made or the
  // server stops taking connections.
  bool Open(int port, const char* from, int n, std::string* why) {
    while (static_cast<int>(conns_.size()) < n) {
      size_t first = conns_.size();
      int batch = std::min(kBatch, n - static_cast<int>(first));
      for (int i = 0; i < batch; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return Fail(why, "socket() failed: " + std::string(strerror(errno)));
        int one = 1;
        // The port is chosen at connect(), per destination, so ten
        // thousand connections do not use up the local ports of the host.
        setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
        sockaddr_in src{};
        src.sin_family = AF_INET;
        inet_pton(AF_INET, from, &src.sin_addr);
        sockaddr_in dst{};
        dst.sin_family = AF_INET;
        dst.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
            (::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0 && errno != EINPROGRESS)) {
          int err = errno;
          ::close(fd);
          return Fail(why, "connect() failed: " + std::string(strerror(err)));
        }
        conns_.push_back(Conn{fd});
      }
      const auto deadline = steady::now() + std::chrono::seconds(kBatchSeconds);
      for (size_t i = first; i < conns_.size(); ++i) {
        for (;;) {
          LookAt(&conns_[i]);
          if (conns_[i].greeted || conns_[i].closed) break;
          long long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
          if (left <= 0)
            return Fail(why, "connection " + std::to_string(i) + " was not taken up: the server takes no more");
          pollfd p{conns_[i].fd, POLLIN, 0};
          poll(&p, 1, static_cast<int>(std::min(left, 1000LL)));
        }
      }
    }
    return true;
  }

  // Reads what the server has sent so far (its greeting) and notes which
  // connections it has closed.
  void Look() {
    for (Conn& c : conns_) LookAt(&c);
  }

  // Waits until the server has taken up every connection (greeted it or
  // closed it) and `done` holds; false when the time runs out first.
  template <typename Done>
  bool Settle(Done done, int timeout_s = 60) {
    for (int i = 0; i < timeout_s * 10; ++i) {
      Look();
      bool all = true;
      for (const Conn& c : conns_) all = all && (c.greeted || c.closed);
      if (all && done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  int size() const { return static_cast<int>(conns_.size()); }
  bool closed(int i) const { return conns_[static_cast<size_t>(i)].closed; }
  bool greeted(int i) const { return conns_[static_cast<size_t>(i)].greeted; }
  int Closed() const {
    int n = 0;
    for (const Conn& c : conns_) n += c.closed ? 1 : 0;
    return n;
  }

 private:
  struct Conn {
    int fd;
    bool greeted = false;  // bytes came from the server
    bool closed = false;   // the server has closed it
  };
  static void LookAt(Conn* c) {
    while (!c->closed) {
      char buf[64];
      ssize_t r = ::recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
      if (r > 0) {
        c->greeted = true;
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        c->closed = true;
      } else {
        break;
      }
    }
  }
  static bool Fail(std::string* why, const std::string& text) {
    *why = text;
    return false;
  }
  std::vector<Conn> conns_;
};

class SlotsTest : public kyvtest::KyvdFixture {
 protected:
  void SetUp() override {
    // The floods and kyvd (which inherits the limit) need more descriptors
    // than the usual soft limit.
    rlimit rl;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    rl.rlim_cur = rl.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
    ASSERT_GE(rl.rlim_cur, static_cast<rlim_t>(kSilent + 1000)) << "the hard descriptor limit is too low";
    kyvtest::KyvdFixture::SetUp();
    AddUser(kUser, kPassword, kRights);
    AddUser(kOtherUser, kPassword, kRights);
  }

  // A plain login of `uid`; its time in *ms.
  bool TimedLogin(Session* s, uint32_t uid, long long* ms) {
    auto t0 = steady::now();
    bool ok = s->Login(port_, uid, kPassword, kMachine);
    *ms = MsSince(t0);
    return ok;
  }
};

// The default cap: ten thousand silent connections from one address hold
// only the cap's worth of slots; the rest are refused at once, with a log
// line, and a client from another address logs in at once. A new connection
// from the flooded address is refused without a greeting.
TEST_F(SlotsTest, PerAddressCapRefusesTheExcess) {
  StartServer();
  SilentFlood flood;
  std::string why;
  const bool flooded = flood.Open(port_, "127.0.0.2", kSilent, &why);
  EXPECT_TRUE(flooded) << why;
  Session good;
  long long ms = 0;
  ASSERT_TRUE(TimedLogin(&good, kUser, &ms));
  EXPECT_LT(ms, 1000);
  ASSERT_TRUE(flooded);

  const int cap = KYV_DEFAULT_UNAUTH_PER_ADDRESS;
  ASSERT_TRUE(flood.Settle([&] { return flood.Closed() >= kSilent - cap; }))
      << flood.Closed() << " of " << kSilent << " closed";
  EXPECT_EQ(flood.Closed(), kSilent - cap);
  // The first ones were taken; the excess came later and got no greeting.
  for (int i = 0; i < cap; ++i) ASSERT_TRUE(flood.greeted(i) && !flood.closed(i)) << i;
  for (int i = cap; i < kSilent; ++i) ASSERT_TRUE(flood.closed(i) && !flood.greeted(i)) << i;

  TestClient late;
  ASSERT_TRUE(late.Connect(port_, "127.0.0.1"));  // from 127.0.0.1: taken
  std::string hello;
  EXPECT_TRUE(late.Read(21, &hello));
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in src{}, dst{};
  src.sin_family = dst.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.2", &src.sin_addr);
  inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
  dst.sin_port = htons(static_cast<uint16_t>(port_));
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src), 0);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst), 0);
  pollfd p{fd, POLLIN, 0};
  char b;
  EXPECT_EQ(poll(&p, 1, 10000), 1);
  EXPECT_EQ(::recv(fd, &b, 1, 0), 0) << "a connection over the cap got a greeting";
  ::close(fd);

  std::string log = Log();
  EXPECT_NE(log.find("WARNING: connection from 127.0.0.2 refused: 1024 connections from this address are waiting "
                     "for their login (max_unauth_per_address = 1024)"),
            std::string::npos)
      << log.substr(0, 4000);
  // A flood is not written line by line.
  EXPECT_LT(CountOf(log, "refused: 1024 connections"), 200);
}

// The cap switched off: the flood fills the table up to its reserve, and
// from there each new connection ends the oldest one still waiting for its
// login, with a log line. A client logged in before the flood keeps its
// session; one that comes after it, from the same address as the flood,
// logs in at once.
TEST_F(SlotsTest, NearlyFullTableEndsTheOldestWaitingFirst) {
  StartServer("max_unauth_per_address = 0\n");
  Session early;
  long long ms = 0;
  ASSERT_TRUE(TimedLogin(&early, kOtherUser, &ms));
  ASSERT_TRUE(early.GoOnline());

  SilentFlood flood;
  std::string why;
  const bool flooded = flood.Open(port_, "127.0.0.1", kSilent, &why);
  EXPECT_TRUE(flooded) << why;
  Session good;
  ASSERT_TRUE(TimedLogin(&good, kUser, &ms));
  EXPECT_LT(ms, 1000);
  ASSERT_TRUE(good.GoOnline());
  ASSERT_TRUE(flooded);

  // The session from before the flood was never a candidate.
  ASSERT_TRUE(early.Send(std::string(1, C_OK)));
  kyv_frame f;
  ASSERT_TRUE(early.Next(&f));
  EXPECT_EQ(f.cmd, C_OK);

  // Room stays for the reserve: the oldest are ended as the newest come.
  const int held_at_most = KYV_MAX_CONNECTS - KYV_SLOT_RESERVE;
  ASSERT_TRUE(flood.Settle([&] { return flood.Closed() >= kSilent - held_at_most; }))
      << flood.Closed() << " of " << kSilent << " closed";
  int ended = flood.Closed();
  EXPECT_LT(ended, kSilent - held_at_most + 50);
  // Exactly the oldest were ended, in the order they came.
  for (int i = 0; i < ended; ++i) ASSERT_TRUE(flood.closed(i)) << i << " of " << ended;
  for (int i = ended; i < kSilent; ++i) ASSERT_TRUE(flood.greeted(i) && !flood.closed(i)) << i;

  std::string log = Log();
  EXPECT_NE(log.find("WARNING: connection table nearly full ("), std::string::npos) << log.substr(0, 4000);
  EXPECT_NE(log.find("the oldest connection not logged in, from 127.0.0.1 for "), std::string::npos);
  EXPECT_EQ(log.find("connections from this address are waiting"), std::string::npos);
  EXPECT_LT(CountOf(log, "WARNING: connection table nearly full"), 200);
}

}  // namespace
