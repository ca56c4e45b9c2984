// Tests of the completion port on real loopback sockets.
#include "platform/iocp/iocp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace {

using iocp::Completion;
using iocp::Overlapped;
using iocp::Port;

constexpr int kLongWaitMs = 10000;  // a completion that must come gets this long, so a fault fails instead of hanging
constexpr int kQuietWaitMs = 200;   // how long we listen for completions that must not come
constexpr uintptr_t kKey = 3;       // completion key of the socket under test
constexpr uintptr_t kListenKey = 1;

// Owns a descriptor; release() hands it to the port when the port closes it.
class Fd {
 public:
  Fd() : fd_(-1) {}
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    reset(o.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

uint16_t LocalPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  return ntohs(a.sin_port);
}

Fd TcpSocket() { return Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

// A socket bound to 127.0.0.1 on a free port; listening unless told not to.
Fd BoundSocket(bool listening) {
  Fd fd = TcpSocket();
  sockaddr_in a = Loopback(0);
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  if (listening) {
    EXPECT_EQ(::listen(fd.get(), SOMAXCONN), 0);
  }
  return fd;
}

void SetTimeouts(int fd) {
  timeval tv{kLongWaitMs / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// A blocking client connected to `port`, with send and receive time limits.
Fd ConnectTo(uint16_t port) {
  Fd fd = TcpSocket();
  sockaddr_in a = Loopback(port);
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << strerror(errno);
  SetTimeouts(fd.get());
  int one = 1;
  setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// A connected pair: `ours` goes to the port, `peer` is driven by the test.
struct Pair {
  Fd ours;
  Fd peer;
};

Pair MakePair() {
  Fd listener = BoundSocket(true);
  Pair p;
  p.peer = ConnectTo(LocalPort(listener.get()));
  p.ours = Fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  EXPECT_GE(p.ours.get(), 0);
  return p;
}

// Makes the send buffer of `fd` small and fills it (the peer must not read),
// so that a following Send has to wait.
void FillSendBuffer(int fd, int peer) {
  int small = 4096;
  setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::vector<char> junk(65536, 'x');
  for (;;) {
    ssize_t n = ::send(fd, junk.data(), junk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << strerror(errno);
      return;
    }
  }
}

// Waits until the socket reports one of `events` (the peer's doing has arrived).
void AwaitSocket(int fd, short events) {
  pollfd p{fd, events, 0};
  ASSERT_EQ(::poll(&p, 1, kLongWaitMs), 1);
}

// Reads until the peer closes; the last recv result (0 for an orderly end).
ssize_t DrainToEnd(int fd) {
  char buf[65536];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
  }
  return n;
}

unsigned char PatternByte(size_t i) { return static_cast<unsigned char>(i % 251 + i / 251); }

std::vector<unsigned char> Pattern(size_t n) {
  std::vector<unsigned char> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = PatternByte(i);
  return v;
}

std::unique_ptr<Port> NewPort() {
  auto port = Port::Create();
  EXPECT_NE(port, nullptr) << strerror(errno);
  return port;
}

// Every completion still coming within the quiet time.
std::vector<Completion> DrainQuiet(Port& port) {
  std::vector<Completion> got;
  Completion c;
  while (port.Wait(&c, kQuietWaitMs)) got.push_back(c);
  return got;
}

// ---------------------------------------------------------------------------

// A refused call returns -1 with the errno and its operation never completes.
TEST(IocpPort, RefusedCallsStartNothing) {
  struct Env {
    Port* port;
    Pair pair;           // pair.ours attached under kKey
    Fd loose;            // a socket never attached
    char buf[16];
    Overlapped other;    // operations that are accepted
    Overlapped refused;  // the operation that must be refused
  };
  struct Row {
    const char* name;
    std::function<int(Env&)> call;
    int expected_errno;
  };
  const Row rows[] = {
      {"Attach of descriptor -1", [](Env& e) { return e.port->Attach(-1, kKey); }, EBADF},
      {"Attach of an attached socket", [](Env& e) { return e.port->Attach(e.pair.ours.get(), kKey); }, EEXIST},
      {"Recv of 0 bytes", [](Env& e) { return e.port->Recv(e.pair.ours.get(), e.buf, 0, &e.refused); }, EINVAL},
      {"Recv on an unattached socket",
       [](Env& e) { return e.port->Recv(e.loose.get(), e.buf, 1, &e.refused); }, EBADF},
      {"second Recv while one waits",
       [](Env& e) {
         EXPECT_EQ(e.port->Recv(e.pair.ours.get(), e.buf, 1, &e.other), 0);
         return e.port->Recv(e.pair.ours.get(), e.buf, 1, &e.refused);
       },
       EBUSY},
      {"Send of 0 bytes", [](Env& e) { return e.port->Send(e.pair.ours.get(), e.buf, 0, &e.refused); }, EINVAL},
      {"second Send while one waits",
       [](Env& e) {
         FillSendBuffer(e.pair.ours.get(), e.pair.peer.get());
         EXPECT_EQ(e.port->Send(e.pair.ours.get(), e.buf, 1, &e.other), 0);
         return e.port->Send(e.pair.ours.get(), e.buf, 1, &e.refused);
       },
       EBUSY},
      {"Accept on an unattached socket", [](Env& e) { return e.port->Accept(e.loose.get(), &e.refused); }, EBADF},
      {"Connect on an unattached socket",
       [](Env& e) { return e.port->Connect(e.loose.get(), Loopback(1), &e.refused); }, EBADF},
      {"Disconnect of an unattached socket",
       [](Env& e) { return e.port->Disconnect(e.loose.get(), &e.refused); }, EBADF},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto port = NewPort();
    ASSERT_TRUE(port);
    Env env{port.get(), MakePair(), TcpSocket(), {}, {}, {}};
    ASSERT_EQ(port->Attach(env.pair.ours.get(), kKey), 0);
    errno = 0;
    EXPECT_EQ(row.call(env), -1);
    EXPECT_EQ(errno, row.expected_errno);
    for (const Completion& c : DrainQuiet(*port)) EXPECT_NE(c.ov, &env.refused);
    // A refused call leaves the descriptor open and in the caller's hands.
    EXPECT_NE(fcntl(env.loose.get(), F_GETFD), -1);
  }
}

// Ten accepts take ten of twelve connecting clients; the other two wait in
// the listen queue until accepts are posted again.
TEST(IocpPort, AcceptsTakeQueuedConnectionsAsPosted) {
  auto port = NewPort();
  ASSERT_TRUE(port);
  Fd listener = BoundSocket(true);
  ASSERT_EQ(port->Attach(listener.get(), kListenKey), 0);
  Overlapped ovs[10];
  for (Overlapped& ov : ovs) {
    ov.kind = iocp::kOpAccept;
    ASSERT_EQ(port->Accept(listener.get(), &ov), 0);
  }
  std::vector<Fd> clients;
  std::set<uint16_t> client_ports;
  for (int i = 0; i < 12; ++i) {
    clients.push_back(ConnectTo(LocalPort(listener.get())));
    client_ports.insert(LocalPort(clients.back().get()));
  }

  std::vector<Fd> accepted;
  std::set<uint16_t> seen_ports;
  std::set<Overlapped*> seen_ovs;
  auto take = [&](int count) {
    for (int i = 0; i < count; ++i) {
      Completion c;
      ASSERT_TRUE(port->Wait(&c, kLongWaitMs));
      EXPECT_EQ(c.key, kListenKey);
      EXPECT_EQ(c.error, 0);
      EXPECT_EQ(c.bytes, 0u);
      ASSERT_GE(c.ov, &ovs[0]);
      ASSERT_LE(c.ov, &ovs[9]);
      EXPECT_TRUE(seen_ovs.insert(c.ov).second) << "one accept completed twice";
      ASSERT_GE(c.ov->accepted_fd, 0);
      accepted.emplace_back(c.ov->accepted_fd);
      EXPECT_EQ(c.ov->peer.sin_family, AF_INET);
      EXPECT_EQ(ntohl(c.ov->peer.sin_addr.s_addr), INADDR_LOOPBACK);
      uint16_t peer_port = ntohs(c.ov->peer.sin_port);
      EXPECT_TRUE(client_ports.count(peer_port)) << peer_port;
      EXPECT_TRUE(seen_ports.insert(peer_port).second);
      // The new socket is the caller's to attach: still blocking, not inherited.
      EXPECT_EQ(fcntl(c.ov->accepted_fd, F_GETFL) & O_NONBLOCK, 0);
      EXPECT_NE(fcntl(c.ov->accepted_fd, F_GETFD) & FD_CLOEXEC, 0);
    }
  };
  take(10);
  EXPECT_TRUE(DrainQuiet(*port).empty()) << "a connection was accepted with no accept posted";

  seen_ovs.clear();
  ASSERT_EQ(port->Accept(listener.get(), &ovs[3]), 0);
  ASSERT_EQ(port->Accept(listener.get(), &ovs[7]), 0);
  take(2);
  EXPECT_EQ(seen_ovs, (std::set<Overlapped*>{&ovs[3], &ovs[7]}));
  EXPECT_EQ(seen_ports, client_ports);
  EXPECT_TRUE(DrainQuiet(*port).empty());
}

// Reads a block of exactly `size` bytes the way the server does: a receive
// for whatever is still missing, again after each partial completion.
// Returns the number of completions it took.
int ReadBlock(Port& port, int fd, unsigned char* block, size_t size, const std::function<void()>& before_wait) {
  Overlapped ov;
  ov.kind = iocp::kOpRead;
  size_t done = 0;
  int completions = 0;
  while (done < size) {
    EXPECT_EQ(port.Recv(fd, block + done, size - done, &ov), 0);
    if (before_wait) before_wait();
    Completion c;
    if (!port.Wait(&c, kLongWaitMs)) {
      ADD_FAILURE() << "no completion after " << done << " of " << size << " bytes";
      return completions;
    }
    ++completions;
    EXPECT_EQ(c.ov, &ov);
    EXPECT_EQ(c.key, kKey);
    EXPECT_EQ(c.error, 0);
    if (c.bytes == 0 || c.bytes > size - done) {
      ADD_FAILURE() << "receive completed with " << c.bytes << " bytes, " << size - done << " missing";
      return completions;
    }
    done += c.bytes;
  }
  return completions;
}

// The peer writes one byte at a time and waits for each to be taken: every
// completion carries one byte and the block comes together in order.
TEST(IocpPort, ExactReadFromOneByteWrites) {
  struct Row {
    const char* name;
    size_t size;
  };
  const Row rows[] = {{"1 byte", 1}, {"2 bytes", 2}, {"3 bytes", 3}, {"1500 bytes", 1500}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto port = NewPort();
    ASSERT_TRUE(port);
    Pair pair = MakePair();
    ASSERT_EQ(port->Attach(pair.ours.get(), kKey), 0);
    const std::vector<unsigned char> want = Pattern(row.size);
    std::vector<unsigned char> block(row.size);
    size_t written = 0;
    int completions = ReadBlock(*port, pair.ours.get(), block.data(), row.size, [&] {
      ASSERT_EQ(::send(pair.peer.get(), &want[written], 1, MSG_NOSIGNAL), 1);
      ++written;
    });
    EXPECT_EQ(completions, static_cast<int>(row.size));
    EXPECT_EQ(block, want);
  }
}

// The peer writes a stream of blocks in chunks that cut across them; each
// block is read exactly, without taking any byte of the next.
TEST(IocpPort, ExactReadsFromChunkedStream) {
  struct Row {
    const char* name;
    size_t chunk;
  };
  const Row rows[] = {{"chunks of 1 byte", 1}, {"chunks of 1499 bytes", 1499}, {"chunks of 64 KB", 65536}};
  const std::vector<size_t> blocks = {1, 5, 1500, 1501, 100000, 1};
  size_t total = 0;
  for (size_t b : blocks) total += b;
  const std::vector<unsigned char> want = Pattern(total);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto port = NewPort();
    ASSERT_TRUE(port);
    Pair pair = MakePair();
    ASSERT_EQ(port->Attach(pair.ours.get(), kKey), 0);
    std::thread writer([&] {
      for (size_t at = 0; at < total;) {
        size_t n = std::min(row.chunk, total - at);
        ssize_t w = ::send(pair.peer.get(), &want[at], n, MSG_NOSIGNAL);
        if (w <= 0) return;
        at += static_cast<size_t>(w);
      }
    });
    std::vector<unsigned char> got(total);
    size_t at = 0;
    for (size_t b : blocks) {
      ReadBlock(*port, pair.ours.get(), &got[at], b, nullptr);
      at += b;
    }
    writer.join();
    EXPECT_EQ(got, want);
    EXPECT_TRUE(DrainQuiet(*port).empty());
  }
}

// A 3 MB frame leaves through partial sends while the peer reads slowly;
// the peer gets every byte in order.
TEST(IocpPort, LargeSendFromPartialCompletions) {
  struct Row {
    const char* name;
    size_t piece;  // most bytes posted per Send
  };
  const Row rows[] = {{"pieces of 1500 bytes", 1500}, {"the whole rest each time", SIZE_MAX}};
  const size_t total = 3 * 1024 * 1024;
  const std::vector<unsigned char> frame = Pattern(total);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto port = NewPort();
    ASSERT_TRUE(port);
    Pair pair = MakePair();
    int small = 65536;
    setsockopt(pair.ours.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(pair.peer.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_EQ(port->Attach(pair.ours.get(), kKey), 0);

    std::vector<unsigned char> received;
    std::thread reader([&] {
      unsigned char buf[4096];
      for (int reads = 1; received.size() < total; ++reads) {
        ssize_t n = ::recv(pair.peer.get(), buf, sizeof buf, 0);
        if (n <= 0) return;
        received.insert(received.end(), buf, buf + n);
        if (reads % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    Overlapped ov;
    ov.kind = iocp::kOpSend;
    size_t sent = 0;
    int partial = 0;
    while (sent < total) {
      size_t ask = std::min(row.piece, total - sent);
      ASSERT_EQ(port->Send(pair.ours.get(), &frame[sent], ask, &ov), 0);
      Completion c;
      ASSERT_TRUE(port->Wait(&c, kLongWaitMs)) << "send stuck at " << sent;
      ASSERT_EQ(c.ov, &ov);
      ASSERT_EQ(c.key, kKey);
      ASSERT_EQ(c.error, 0);
      ASSERT_GE(c.bytes, 1u);
      ASSERT_LE(c.bytes, ask);
      if (c.bytes < ask) ++partial;
      sent += c.bytes;
    }
    reader.join();
    EXPECT_EQ(sent, total);
    EXPECT_TRUE(received == frame) << "peer got " << received.size() << " bytes";
    if (row.piece == SIZE_MAX) {
      EXPECT_GT(partial, 0) << "a 3 MB send cannot fit a 64 KB socket buffer";
    }
  }
}

// How the peer ended shows in the next operation, whether the operation was
// posted before or after the peer's end arrived.
TEST(IocpPort, PeerEndCompletesTheOperation) {
  enum class End { kClose, kReset };
  struct Row {
    const char* name;
    End end;
    bool post_first;  // the operation waits on epoll when the end arrives
    bool send;        // the operation is a Send (else a Recv)
    std::set<int> errors;
  };
  const Row rows[] = {
      {"close, receive posted after", End::kClose, false, false, {0}},
      {"close, receive waiting", End::kClose, true, false, {0}},
      {"reset, receive posted after", End::kReset, false, false, {ECONNRESET}},
      {"reset, receive waiting", End::kReset, true, false, {ECONNRESET}},
      {"reset, send posted after", End::kReset, false, true, {ECONNRESET, EPIPE}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto port = NewPort();
    ASSERT_TRUE(port);
    Pair pair = MakePair();
    ASSERT_EQ(port->Attach(pair.ours.get(), kKey), 0);
    char buf[64] = "data";
    Overlapped ov;
    auto post = [&] {
      return row.send ? port->Send(pair.ours.get(), buf, sizeof buf, &ov) : port->Recv(pair.ours.get(), buf, sizeof buf, &ov);
    };
    if (row.post_first) {
      ASSERT_EQ(post(), 0);
    }
    if (row.end == End::kReset) {
      linger hard{1, 0};
      setsockopt(pair.peer.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    pair.peer.reset();
    if (!row.post_first) {
      AwaitSocket(pair.ours.get(), row.end == End::kReset ? POLLERR : POLLIN);
      ASSERT_EQ(post(), 0);
    }
    Completion c;
    ASSERT_TRUE(port->Wait(&c, kLongWaitMs));
    EXPECT_EQ(c.ov, &ov);
    EXPECT_EQ(c.key, kKey);
    EXPECT_EQ(c.bytes, 0u);
    EXPECT_TRUE(row.errors.count(c.error)) << "error " << c.error << " " << strerror(c.error);
    EXPECT_TRUE(DrainQuiet(*port).empty());
  }
}

// An outgoing connect completes when the handshake is over, with the
// refusal of a port nobody listens on.
TEST(IocpPort, ConnectCompletesWithTheOutcome) {
  struct Row {
    const char* name;
    bool listening;
    int error;
  };
  const Row rows[] = {{"port that listens", true, 0}, {"bound port that does not listen", false, ECONNREFUSED}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto port = NewPort();
    ASSERT_TRUE(port);
    Fd target = BoundSocket(row.listening);
    Fd fd = TcpSocket();
    ASSERT_EQ(port->Attach(fd.get(), kKey), 0);
    Overlapped ov;
    ov.kind = iocp::kOpConnect;
    ASSERT_EQ(port->Connect(fd.get(), Loopback(LocalPort(target.get())), &ov), 0);
    Completion c;
    ASSERT_TRUE(port->Wait(&c, kLongWaitMs));
    EXPECT_EQ(c.ov, &ov);
    EXPECT_EQ(c.key, kKey);
    EXPECT_EQ(c.error, row.error) << strerror(c.error);
    if (!row.listening) continue;
    // The connection works: a byte sent through the port reaches the listener's side.
    Fd server(::accept4(target.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(server.get(), 0);
    SetTimeouts(server.get());
    char byte = 'k';
    ASSERT_EQ(port->Send(fd.get(), &byte, 1, &ov), 0);
    ASSERT_TRUE(port->Wait(&c, kLongWaitMs));
    EXPECT_EQ(c.bytes, 1u);
    char got = 0;
    EXPECT_EQ(::recv(server.get(), &got, 1, 0), 1);
    EXPECT_EQ(got, 'k');
  }
}

// Disconnect drops every other operation on the socket, including ones that
// finished but were not taken; only its own completion arrives, and the
// socket is closed.
TEST(IocpPort, DisconnectDropsEverythingElse) {
  struct Env {
    Port* port;
    Pair pair;        // pair.ours attached under kKey (connection rows)
    Fd listener;      // attached under kKey (listen row)
    Fd client;        // connected to the listener
    char buf[64];
    Overlapped ops[3];
  };
  struct Row {
    const char* name;
    bool listen;  // the socket ended is a listening socket
    std::function<void(Env&)> setup;
  };
  const Row rows[] = {
      {"receive waiting for data", false,
       [](Env& e) { ASSERT_EQ(e.port->Recv(e.pair.ours.get(), e.buf, sizeof e.buf, &e.ops[0]), 0); }},
      {"receive finished but not taken", false,
       [](Env& e) {
         ASSERT_EQ(::send(e.pair.peer.get(), "abc", 3, MSG_NOSIGNAL), 3);
         AwaitSocket(e.pair.ours.get(), POLLIN);
         ASSERT_EQ(e.port->Recv(e.pair.ours.get(), e.buf, sizeof e.buf, &e.ops[0]), 0);
       }},
      {"send and receive both waiting", false,
       [](Env& e) {
         FillSendBuffer(e.pair.ours.get(), e.pair.peer.get());
         ASSERT_EQ(e.port->Send(e.pair.ours.get(), e.buf, sizeof e.buf, &e.ops[0]), 0);
         ASSERT_EQ(e.port->Recv(e.pair.ours.get(), e.buf, sizeof e.buf, &e.ops[1]), 0);
       }},
      {"listen socket with a finished accept and two waiting", true,
       [](Env& e) {
         e.client = ConnectTo(LocalPort(e.listener.get()));
         for (Overlapped& ov : e.ops) ASSERT_EQ(e.port->Accept(e.listener.get(), &ov), 0);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto port = NewPort();
    ASSERT_TRUE(port);
    Env env{port.get(), row.listen ? Pair{} : MakePair(), row.listen ? BoundSocket(true) : Fd(), Fd(), {}, {}};
    Fd& ended = row.listen ? env.listener : env.pair.ours;
    ASSERT_EQ(port->Attach(ended.get(), kKey), 0);
    row.setup(env);
    if (HasFatalFailure()) return;

    Overlapped disc;
    disc.kind = iocp::kOpDisconnect;
    const int fd = ended.release();
    ASSERT_EQ(port->Disconnect(fd, &disc), 0);
    Completion c;
    ASSERT_TRUE(port->Wait(&c, kLongWaitMs));
    EXPECT_EQ(c.ov, &disc);
    EXPECT_EQ(c.key, kKey);
    EXPECT_EQ(c.bytes, 0u);
    EXPECT_EQ(c.error, 0);
    for (const Completion& late : DrainQuiet(*port)) {
      ADD_FAILURE() << "completion after Disconnect, kind " << (late.ov ? late.ov->kind : 0);
    }
    errno = 0;
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
    // The far side sees the end: the connection's peer, or the client whose
    // accepted socket was never handed out.
    EXPECT_EQ(DrainToEnd(row.listen ? env.client.get() : env.pair.peer.get()), 0);
    if (row.listen) {
      EXPECT_EQ(env.ops[0].accepted_fd, -1);
    }
  }
}

// Posts from many threads all arrive, each thread's in its own order.
TEST(IocpPort, PostsFromManyThreadsAllArrive) {
  constexpr int kThreads = 8;
  constexpr uint32_t kPerThread = 1000;
  auto port = NewPort();
  ASSERT_TRUE(port);
  Overlapped ovs[kThreads];
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (uint32_t i = 0; i < kPerThread; ++i) {
        if (port->Post(static_cast<uintptr_t>(100 + t), &ovs[t], i) != 0) ++refused;
      }
    });
  }
  uint32_t next[kThreads] = {};
  for (uint32_t n = 0; n < kThreads * kPerThread; ++n) {
    Completion c;
    ASSERT_TRUE(port->Wait(&c, kLongWaitMs)) << "after " << n << " posts";
    ASSERT_GE(c.key, 100u);
    ASSERT_LT(c.key, 100u + kThreads);
    const size_t t = c.key - 100;
    EXPECT_EQ(c.ov, &ovs[t]);
    EXPECT_EQ(c.error, 0);
    EXPECT_EQ(c.bytes, next[t]) << "thread " << t;
    next[t] = c.bytes + 1;
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(refused.load(), 0);
  for (uint32_t n : next) EXPECT_EQ(n, kPerThread);
  EXPECT_TRUE(DrainQuiet(*port).empty());
}

// Wait gives up when the time runs out and nothing happened; a post is
// taken even with no time to wait.
TEST(IocpPort, WaitTimesOut) {
  const int timeouts[] = {0, 1, 50};
  for (int ms : timeouts) {
    SCOPED_TRACE(ms);
    auto port = NewPort();
    ASSERT_TRUE(port);
    Completion c;
    EXPECT_FALSE(port->Wait(&c, ms));
    Overlapped ov;
    ASSERT_EQ(port->Post(9, &ov, 77), 0);
    ASSERT_TRUE(port->Wait(&c, 0));
    EXPECT_EQ(c.key, 9u);
    EXPECT_EQ(c.ov, &ov);
    EXPECT_EQ(c.bytes, 77u);
    EXPECT_FALSE(port->Wait(&c, ms));
  }
}

// Operations that keep finishing at once do not hold back a posted job
// result: a chain of immediate sends lets the post through.
TEST(IocpPort, ImmediateCompletionsDoNotStarvePosts) {
  constexpr int kChain = 1000;
  auto port = NewPort();
  ASSERT_TRUE(port);
  Pair pair = MakePair();
  ASSERT_EQ(port->Attach(pair.ours.get(), kKey), 0);
  char byte = 's';
  Overlapped send_ov, post_ov;
  ASSERT_EQ(port->Send(pair.ours.get(), &byte, 1, &send_ov), 0);
  ASSERT_EQ(port->Post(kKey, &post_ov, 0), 0);
  int sends = 0;
  bool posted_seen = false;
  while (sends < kChain && !posted_seen) {
    Completion c;
    ASSERT_TRUE(port->Wait(&c, kLongWaitMs));
    if (c.ov == &post_ov) {
      posted_seen = true;
    } else {
      ASSERT_EQ(c.ov, &send_ov);
      ASSERT_EQ(c.bytes, 1u);
      ++sends;
      ASSERT_EQ(port->Send(pair.ours.get(), &byte, 1, &send_ov), 0);
    }
  }
  EXPECT_TRUE(posted_seen) << "the post was still queued after " << sends << " immediate sends";
}

}  // namespace
