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
#include <string>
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

std::unique_ptr<Port> NewPort(int send_threads = 0) {
  auto port = Port::Create(send_threads);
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
      // The new socket is the caller's to attach, already non-blocking.
      EXPECT_NE(fcntl(c.ov->accepted_fd, F_GETFL) & O_NONBLOCK, 0);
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

// Accepts re-posted one per completion, as the server keeps its number
// up, while connections come in ones and bursts: an accept posted after
// the queue was found empty waits for epoll's report instead of asking the
// kernel, and still takes every connection that arrives, none twice.
TEST(IocpPort, AcceptsPostedOnAnEmptyQueueTakeEveryLaterConnection) {
  struct Row {
    int pending;                // accepts kept posted
    std::vector<int> arrivals;  // connections made in each round
  };
  const Row rows[] = {{1, {1, 1, 1}}, {1, {3, 1, 2}}, {3, {1, 4, 1}}, {3, {3, 3}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pending);
    auto port = NewPort();
    ASSERT_TRUE(port);
    Fd listener = BoundSocket(true);
    ASSERT_EQ(port->Attach(listener.get(), kListenKey), 0);
    std::vector<Overlapped> ovs(static_cast<size_t>(row.pending));
    for (Overlapped& ov : ovs) {
      ov.kind = iocp::kOpAccept;
      ASSERT_EQ(port->Accept(listener.get(), &ov), 0);
    }
    EXPECT_TRUE(DrainQuiet(*port).empty()) << "an accept completed without a connection";
    std::vector<Fd> clients, accepted;
    std::set<uint16_t> client_ports, seen;
    for (int n : row.arrivals) {
      for (int i = 0; i < n; ++i) {
        clients.push_back(ConnectTo(LocalPort(listener.get())));
        client_ports.insert(LocalPort(clients.back().get()));
      }
      while (accepted.size() < clients.size()) {
        Completion c;
        ASSERT_TRUE(port->Wait(&c, kLongWaitMs)) << accepted.size() << " of " << clients.size() << " accepted";
        ASSERT_EQ(c.error, 0) << strerror(c.error);
        ASSERT_GE(c.ov->accepted_fd, 0);
        accepted.emplace_back(c.ov->accepted_fd);
        EXPECT_TRUE(seen.insert(ntohs(c.ov->peer.sin_port)).second) << "a connection was accepted twice";
        ASSERT_EQ(port->Accept(listener.get(), c.ov), 0);  // re-posted at once, mostly on an empty queue
      }
    }
    EXPECT_EQ(seen, client_ports);
    EXPECT_TRUE(DrainQuiet(*port).empty());
  }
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

// Gives the pair 64 KB socket buffers and reads `total` bytes at the peer
// on a thread of its own, pausing now and then, into *received (less when
// the stream ends first).
std::thread SlowReader(const Pair& pair, size_t total, std::vector<unsigned char>* received) {
  int small = 65536;
  setsockopt(pair.ours.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(pair.peer.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const int fd = pair.peer.get();
  return std::thread([fd, total, received] {
    unsigned char buf[4096];
    for (int reads = 1; received->size() < total; ++reads) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      received->insert(received->end(), buf, buf + n);
      if (reads % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
}

// A stream transform (as a connection's cipher), for sends that carry one.
struct Keystream {
  size_t at = 0;  // stream position of the next byte transformed
  static unsigned char Byte(size_t i) { return static_cast<unsigned char>(i * 7 + 3); }
  static void Apply(void* ctx, uint8_t* data, size_t n) {
    auto* k = static_cast<Keystream*>(ctx);
    for (size_t i = 0; i < n; ++i) data[i] ^= Byte(k->at++);
  }
};

// A 3 MB frame leaves through partial sends while the peer reads slowly;
// the peer gets every byte in order. With a transform handed with each send
// over the bytes not yet transformed, every byte is transformed once and in
// stream order, whether the send is made here or on a send thread, at once
// or after waiting for room, whole or in part.
TEST(IocpPort, LargeSendFromPartialCompletions) {
  struct Row {
    const char* name;
    size_t piece;  // most bytes posted per Send
  };
  const Row rows[] = {{"pieces of 1500 bytes", 1500}, {"the whole rest each time", SIZE_MAX}};
  const size_t total = 3 * 1024 * 1024;
  const std::vector<unsigned char> plain = Pattern(total);
  std::vector<unsigned char> transformed_plain(total);
  for (size_t i = 0; i < total; ++i) transformed_plain[i] = plain[i] ^ Keystream::Byte(i);
  for (bool transform : {false, true})
  for (int send_threads : {0, 2})
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name + std::string(send_threads ? ", on send threads" : "") +
                 (transform ? ", transformed" : ""));
    auto port = NewPort(send_threads);
    ASSERT_TRUE(port);
    Pair pair = MakePair();
    ASSERT_EQ(port->Attach(pair.ours.get(), kKey), 0);
    std::vector<unsigned char> received;
    std::thread reader = SlowReader(pair, total, &received);
    std::vector<unsigned char> frame = plain;
    Keystream key;
    Overlapped ov;
    ov.kind = iocp::kOpSend;
    size_t sent = 0, transformed = 0;
    int partial = 0;
    while (sent < total) {
      size_t ask = std::min(row.piece, total - sent);
      iocp::SendTransform tf;
      if (transform && sent + ask > transformed) {
        tf = {&Keystream::Apply, &key, frame.data() + transformed, sent + ask - transformed};
        transformed = sent + ask;
      }
      ASSERT_EQ(port->Send(pair.ours.get(), &frame[sent], ask, &ov, tf), 0);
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
    EXPECT_EQ(key.at, transform ? total : 0u);
    EXPECT_TRUE(received == (transform ? transformed_plain : plain)) << "peer got " << received.size() << " bytes";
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
  for (int send_threads : {0, 2})
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name + std::string(send_threads ? ", on send threads" : ""));
    auto port = NewPort(send_threads);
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

// An orderly close (Disconnect with a linger time) of a socket whose peer
// has sent bytes that were never read, and goes on sending: the peer still
// reads every byte sent to it and then the end of the stream, never a
// reset. The socket is closed once the peer closes too, or at the deadline
// when it does not; nothing completes for it after the end's completion.
TEST(IocpPort, OrderlyCloseDeliversEverythingThenTheEnd) {
  const std::vector<unsigned char> data = Pattern(1024 * 1024);
  for (int send_threads : {0, 2})
  for (bool peer_closes : {true, false}) {
    SCOPED_TRACE(std::string(peer_closes ? "the peer closes" : "the peer stays") +
                 (send_threads ? ", on send threads" : ""));
    auto port = NewPort(send_threads);
    ASSERT_TRUE(port);
    Pair pair = MakePair();
    // Room for the whole frame on our side, not on the peer's: most of it
    // is still queued here when the socket is ended.
    int room = 1 << 20, small = 65536;
    ASSERT_EQ(setsockopt(pair.ours.get(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room), 0);
    ASSERT_EQ(setsockopt(pair.peer.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    ASSERT_EQ(port->Attach(pair.ours.get(), kKey), 0);
    // Unread input, then a frame the peer has not read yet.
    const std::string junk(32768, 'j');
    ASSERT_EQ(::send(pair.peer.get(), junk.data(), junk.size(), MSG_NOSIGNAL), static_cast<ssize_t>(junk.size()));
    Overlapped send_ov, disc;
    send_ov.kind = iocp::kOpSend;
    disc.kind = iocp::kOpDisconnect;
    size_t sent = 0;
    while (sent < data.size()) {
      ASSERT_EQ(port->Send(pair.ours.get(), data.data() + sent, data.size() - sent, &send_ov), 0);
      Completion c;
      ASSERT_TRUE(port->Wait(&c, kLongWaitMs));
      ASSERT_EQ(c.ov, &send_ov);
      ASSERT_EQ(c.error, 0);
      sent += c.bytes;
    }
    const int fd = pair.ours.release();
    ASSERT_EQ(port->Disconnect(fd, &disc, peer_closes ? kLongWaitMs : 300), 0);
    Completion c;
    ASSERT_TRUE(port->Wait(&c, kLongWaitMs));
    EXPECT_EQ(c.ov, &disc);
    EXPECT_EQ(c.key, kKey);
    // The peer goes on sending for a while, then reads everything.
    ASSERT_EQ(::send(pair.peer.get(), junk.data(), junk.size(), MSG_NOSIGNAL), static_cast<ssize_t>(junk.size()));
    std::vector<unsigned char> got;
    unsigned char buf[65536];
    ssize_t n;
    while ((n = ::recv(pair.peer.get(), buf, sizeof buf, 0)) > 0) got.insert(got.end(), buf, buf + n);
    EXPECT_EQ(n, 0) << strerror(errno);
    EXPECT_TRUE(got == data) << got.size() << " bytes of " << data.size();
    if (peer_closes) pair.peer.reset();
    // Closed by the port: at the peer's end, or at the deadline.
    bool closed = false;
    for (int i = 0; i < 100 && !closed; ++i) {
      if (port->Wait(&c, 100)) ADD_FAILURE() << "completion after the end, kind " << (c.ov ? c.ov->kind : 0);
      closed = fcntl(fd, F_GETFD) == -1 && errno == EBADF;
    }
    EXPECT_TRUE(closed);
  }
}

// With send threads, a socket ended right after its send was handed over
// is closed, and its end completes, only once the send's call is over; the
// send itself never completes. Repeated so that the end meets the call
// before, during and after it runs.
TEST(IocpPort, DisconnectWaitsForTheSendOnASendThread) {
  auto port = NewPort(2);
  ASSERT_TRUE(port);
  const std::vector<unsigned char> frame = Pattern(256 * 1024);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Pair pair = MakePair();
    ASSERT_EQ(port->Attach(pair.ours.get(), kKey), 0);
    Overlapped send_ov, disc;
    send_ov.kind = iocp::kOpSend;
    disc.kind = iocp::kOpDisconnect;
    ASSERT_EQ(port->Send(pair.ours.get(), frame.data(), frame.size(), &send_ov), 0);
    if (round % 2 == 1) std::this_thread::sleep_for(std::chrono::microseconds(round * 5));
    const int fd = pair.ours.release();
    ASSERT_EQ(port->Disconnect(fd, &disc), 0);
    // The send's return is taken up only in Wait(): until then the socket
    // must stay open, whether or not the send thread has made its call.
    EXPECT_NE(fcntl(fd, F_GETFD), -1) << "closed while its send was out";
    Completion c;
    ASSERT_TRUE(port->Wait(&c, kLongWaitMs));
    ASSERT_EQ(c.ov, &disc);
    EXPECT_EQ(c.key, kKey);
    errno = 0;
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
    while (port->Wait(&c, 0)) ADD_FAILURE() << "completion after the end, kind " << (c.ov ? c.ov->kind : 0);
  }
}

// With send threads, a send that finds the socket buffer full completes once
// the peer has read, and many sockets' sends all arrive whole.
TEST(IocpPort, SendThreadsWaitForRoomAndKeepEachStream) {
  auto port = NewPort(3);
  ASSERT_TRUE(port);
  Pair full = MakePair();
  ASSERT_EQ(port->Attach(full.ours.get(), kKey), 0);
  FillSendBuffer(full.ours.get(), full.peer.get());
  Overlapped waiting;
  waiting.kind = iocp::kOpSend;
  const char late[] = "after the room came";
  ASSERT_EQ(port->Send(full.ours.get(), late, sizeof late, &waiting), 0);
  EXPECT_TRUE(DrainQuiet(*port).empty()) << "a send into a full buffer completed";

  constexpr int kSockets = 8;
  constexpr size_t kEach = 200 * 1024;
  const std::vector<unsigned char> frame = Pattern(kEach);
  std::vector<Pair> pairs(kSockets);
  std::vector<Overlapped> ovs(kSockets);
  std::vector<size_t> sent(kSockets, 0);
  std::vector<std::vector<unsigned char>> got(kSockets);
  std::vector<std::thread> readers;
  for (int i = 0; i < kSockets; ++i) {
    pairs[i] = MakePair();
    ASSERT_EQ(port->Attach(pairs[i].ours.get(), kKey + 1 + i), 0);
    ovs[i].kind = iocp::kOpSend;
    ovs[i].ctx = &sent[i];
    ASSERT_EQ(port->Send(pairs[i].ours.get(), frame.data(), kEach, &ovs[i]), 0);
    readers.emplace_back([&, i] {
      unsigned char buf[8192];
      while (got[i].size() < kEach) {
        ssize_t n = ::recv(pairs[i].peer.get(), buf, sizeof buf, 0);
        if (n <= 0) return;
        got[i].insert(got[i].end(), buf, buf + n);
      }
    });
  }
  // The full socket's peer reads everything, so its send finds room.
  std::thread drainer([&] {
    char buf[65536];
    std::string all;
    const std::string want(late, sizeof late);
    while (all.size() < want.size() || all.compare(all.size() - want.size(), want.size(), want) != 0) {
      ssize_t n = ::recv(full.peer.get(), buf, sizeof buf, 0);
      if (n <= 0) return;
      all.append(buf, static_cast<size_t>(n));
    }
  });
  int done = 0;
  bool late_done = false;
  while (done < kSockets || !late_done) {
    Completion c;
    ASSERT_TRUE(port->Wait(&c, kLongWaitMs)) << done << " streams done";
    ASSERT_EQ(c.error, 0);
    if (c.ov == &waiting) {
      EXPECT_EQ(c.bytes, sizeof late);
      late_done = true;
      continue;
    }
    auto* n = static_cast<size_t*>(c.ov->ctx);
    const int i = static_cast<int>(n - sent.data());
    *n += c.bytes;
    if (*n < kEach) {
      ASSERT_EQ(port->Send(pairs[i].ours.get(), frame.data() + *n, kEach - *n, c.ov), 0);
    } else {
      ++done;
    }
  }
  for (std::thread& t : readers) t.join();
  drainer.join();
  for (int i = 0; i < kSockets; ++i) EXPECT_TRUE(got[i] == frame) << "stream " << i << ": " << got[i].size() << " bytes";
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

// A burst of posts does not hold up what a socket brought meanwhile: the
// completions are handed out by turns, and the posts keep their order.
TEST(IocpPort, SocketCompletionsAreNotHeldBehindABurstOfPosts) {
  constexpr int kPosts = 200;
  auto port = NewPort();
  ASSERT_TRUE(port);
  Pair pair = MakePair();
  ASSERT_EQ(port->Attach(pair.ours.get(), kKey), 0);
  char byte = 0;
  Overlapped recv_ov;
  ASSERT_EQ(port->Recv(pair.ours.get(), &byte, 1, &recv_ov), 0);
  std::vector<Overlapped> posts(kPosts);
  for (Overlapped& ov : posts) ASSERT_EQ(port->Post(kKey, &ov, 0), 0);
  ASSERT_EQ(::send(pair.peer.get(), "r", 1, MSG_NOSIGNAL), 1);
  AwaitSocket(pair.ours.get(), POLLIN);

  int recv_at = -1;
  size_t next_post = 0;
  for (int taken = 0; taken < kPosts + 1; ++taken) {
    Completion c;
    ASSERT_TRUE(port->Wait(&c, kLongWaitMs)) << "after " << taken << " completions";
    if (c.ov == &recv_ov) {
      recv_at = taken;
      EXPECT_EQ(c.bytes, 1u);
    } else {
      ASSERT_LT(next_post, posts.size());
      EXPECT_EQ(c.ov, &posts[next_post]) << "posts out of order";
      ++next_post;
    }
  }
  EXPECT_EQ(byte, 'r');
  EXPECT_GE(recv_at, 0);
  EXPECT_LE(recv_at, 1) << "the receive waited behind the posts";
  EXPECT_TRUE(DrainQuiet(*port).empty());
}

// ---------------------------------------------------------------------------
// Read-ahead.

constexpr size_t kAheadSize = 16384;  // the port's read-ahead buffer

// Takes the next completion, which must be `ov`'s on kKey without an error;
// its byte count.
uint32_t TakeBytes(Port& port, Overlapped* ov) {
  Completion c;
  if (!port.Wait(&c, kLongWaitMs)) {
    ADD_FAILURE() << "no completion";
    return 0;
  }
  EXPECT_EQ(c.ov, ov);
  EXPECT_EQ(c.key, kKey);
  EXPECT_EQ(c.error, 0) << strerror(c.error);
  return c.bytes;
}

// Whether the kernel still holds unread bytes for the socket: asked through a
// second descriptor of it, without taking any.
bool KernelHoldsBytes(int fd) {
  char byte;
  ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n > 0;
}

// A frame as the server reads it: command byte, 4-byte length, body.
std::vector<unsigned char> Frame(unsigned char cmd, size_t body_len, size_t seed) {
  std::vector<unsigned char> f{cmd, static_cast<unsigned char>(body_len), static_cast<unsigned char>(body_len >> 8), 0, 0};
  for (size_t i = 0; i < body_len; ++i) f.push_back(PatternByte(seed + i));
  return f;
}

// Frames sent in one write arrive together; the first receive takes them
// all from the kernel (as many as its buffer holds), and the following
// receives of the frames' pieces are served from what the port kept: the
// kernel holds nothing more, yet each piece arrives whole and in order.
// More than a buffer's worth is read in turns, without waiting for an
// event that will not come.
TEST(IocpReadAhead, FramesOfOneWriteAreHandedOutInOrder) {
  struct Row {
    const char* name;
    int frames;
    size_t body;
  };
  const Row rows[] = {{"40 frames of 124-byte bodies", 40, 124},
                      {"300 frames of 1-byte bodies", 300, 1},
                      {"3 frames of 5000-byte bodies", 3, 5000},
                      {"150 frames of 200-byte bodies, more than a buffer", 150, 200}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto port = NewPort();
    ASSERT_TRUE(port);
    Pair pair = MakePair();
    ASSERT_EQ(port->Attach(pair.ours.get(), kKey), 0);
    std::vector<unsigned char> stream;
    for (int i = 0; i < row.frames; ++i) {
      std::vector<unsigned char> f = Frame(static_cast<unsigned char>(i), row.body, static_cast<size_t>(i) * 7);
      stream.insert(stream.end(), f.begin(), f.end());
    }
    const bool fits = stream.size() <= kAheadSize;
    // The first command byte's receive waits on epoll when the write comes.
    std::vector<unsigned char> got(stream.size());
    Overlapped ov;
    ov.kind = iocp::kOpRead;
    ASSERT_EQ(port->Recv(pair.ours.get(), &got[0], 1, &ov), 0);
    ASSERT_EQ(::send(pair.peer.get(), stream.data(), stream.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(stream.size()));
    ASSERT_EQ(TakeBytes(*port, &ov), 1u);
    size_t at = 1;
    for (int i = 0; i < row.frames; ++i) {
      const size_t pieces[] = {1, 4, row.body};
      for (size_t k = i == 0 ? 1 : 0; k < 3; ++k) {  // frame 0's command byte was taken above
        const size_t piece = pieces[k];
        if (fits) {
          ASSERT_EQ(port->Recv(pair.ours.get(), &got[at], piece, &ov), 0);
          ASSERT_EQ(TakeBytes(*port, &ov), piece) << "frame " << i;
          EXPECT_FALSE(KernelHoldsBytes(pair.ours.get())) << "the first receive left bytes in the kernel";
        } else {
          // A piece cut by the end of a buffer's worth comes in two receives.
          ASSERT_LE(ReadBlock(*port, pair.ours.get(), &got[at], piece, nullptr), 2) << "frame " << i;
          if (HasFailure()) return;
        }
        at += piece;
      }
    }
    EXPECT_EQ(got, stream);
    // Asking past the end waits for bytes that never come.
    char extra;
    ASSERT_EQ(port->Recv(pair.ours.get(), &extra, 1, &ov), 0);
    EXPECT_TRUE(DrainQuiet(*port).empty());
  }
}

// A receive larger than the read-ahead buffer gets bytes kept from an
// earlier receive first, then reads straight into the caller's buffer (so
// it can take more than the read-ahead buffer holds at once).
TEST(IocpReadAhead, LargeReceiveAfterKeptBytes) {
  auto port = NewPort();
  ASSERT_TRUE(port);
  Pair pair = MakePair();
  ASSERT_EQ(port->Attach(pair.ours.get(), kKey), 0);
  const size_t head = 100;
  const size_t total = head + 200000;
  const std::vector<unsigned char> want = Pattern(total);
  ASSERT_EQ(::send(pair.peer.get(), want.data(), head, MSG_NOSIGNAL), static_cast<ssize_t>(head));
  AwaitSocket(pair.ours.get(), POLLIN);
  std::vector<unsigned char> got(total);
  Overlapped ov;
  ASSERT_EQ(port->Recv(pair.ours.get(), &got[0], 10, &ov), 0);
  ASSERT_EQ(TakeBytes(*port, &ov), 10u);

  // 90 bytes are kept; the rest of the stream follows while the large
  // receives run.
  std::thread writer([&] {
    for (size_t at = head; at < total;) {
      ssize_t w = ::send(pair.peer.get(), &want[at], total - at, MSG_NOSIGNAL);
      if (w <= 0) return;
      at += static_cast<size_t>(w);
    }
  });
  size_t at = 10;
  uint32_t first = 0, largest = 0;
  while (at < total) {
    // On a fault the loop ends and the writer gives up at its send time limit.
    if (port->Recv(pair.ours.get(), &got[at], total - at, &ov) != 0) {
      ADD_FAILURE() << "Recv refused: " << strerror(errno);
      break;
    }
    uint32_t n = TakeBytes(*port, &ov);
    if (n == 0) break;
    if (first == 0) first = n;
    largest = std::max(largest, n);
    at += n;
  }
  writer.join();
  EXPECT_EQ(first, head - 10) << "kept bytes come first, alone";
  EXPECT_GT(largest, kAheadSize) << "a large receive went through the read-ahead buffer";
  EXPECT_TRUE(got == want);
}

// A close or reset that arrives behind bytes is delivered only after every
// one of them has been handed out, however small the receives.
TEST(IocpReadAhead, PeerEndAfterKeptBytes) {
  struct Row {
    const char* name;
    bool reset;
    bool post_first;  // a receive waits on epoll when bytes and end arrive
    std::set<int> errors;
  };
  const Row rows[] = {
      {"close, receive waiting", false, true, {0}},
      {"close, receive posted after", false, false, {0}},
      {"reset, receive waiting", true, true, {ECONNRESET}},
      {"reset, receive posted after", true, false, {ECONNRESET}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto port = NewPort();
    ASSERT_TRUE(port);
    Pair pair = MakePair();
    ASSERT_EQ(port->Attach(pair.ours.get(), kKey), 0);
    const std::vector<unsigned char> want = Pattern(37);
    std::vector<unsigned char> got(want.size());
    Overlapped ov;
    if (row.post_first) {
      ASSERT_EQ(port->Recv(pair.ours.get(), &got[0], 1, &ov), 0);
    }
    ASSERT_EQ(::send(pair.peer.get(), want.data(), want.size(), MSG_NOSIGNAL), static_cast<ssize_t>(want.size()));
    if (row.reset) {
      AwaitSocket(pair.ours.get(), POLLIN);  // the bytes are in before the reset
      linger hard{1, 0};
      setsockopt(pair.peer.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    pair.peer.reset();
    AwaitSocket(pair.ours.get(), row.reset ? POLLERR : POLLRDHUP);
    if (!row.post_first) {
      ASSERT_EQ(port->Recv(pair.ours.get(), &got[0], 1, &ov), 0);
    }
    ASSERT_EQ(TakeBytes(*port, &ov), 1u);
    for (size_t at = 1; at < want.size(); ++at) {
      ASSERT_EQ(port->Recv(pair.ours.get(), &got[at], 1, &ov), 0);
      ASSERT_EQ(TakeBytes(*port, &ov), 1u) << "byte " << at;
    }
    EXPECT_EQ(got, want);
    char more[8];
    ASSERT_EQ(port->Recv(pair.ours.get(), more, sizeof more, &ov), 0);
    Completion c;
    ASSERT_TRUE(port->Wait(&c, kLongWaitMs)) << "the end was never delivered";
    EXPECT_EQ(c.ov, &ov);
    EXPECT_EQ(c.bytes, 0u);
    EXPECT_TRUE(row.errors.count(c.error)) << "error " << c.error << " " << strerror(c.error);
    EXPECT_TRUE(DrainQuiet(*port).empty());
  }
}

// Disconnect drops kept bytes along with the socket: the socket that next
// gets the same descriptor number hears only its own peer.
TEST(IocpReadAhead, DisconnectDropsKeptBytes) {
  struct Row {
    const char* name;
    bool receive_not_taken;  // a receive served from kept bytes has finished but is not taken
  };
  const Row rows[] = {{"bytes kept", false}, {"bytes kept and a receive finished", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto port = NewPort();
    ASSERT_TRUE(port);
    Pair pair = MakePair();
    ASSERT_EQ(port->Attach(pair.ours.get(), kKey), 0);
    ASSERT_EQ(::send(pair.peer.get(), "abcdefgh", 8, MSG_NOSIGNAL), 8);
    AwaitSocket(pair.ours.get(), POLLIN);
    char buf[8];
    Overlapped ov;
    ASSERT_EQ(port->Recv(pair.ours.get(), buf, 1, &ov), 0);
    ASSERT_EQ(TakeBytes(*port, &ov), 1u);
    if (row.receive_not_taken) {
      ASSERT_EQ(port->Recv(pair.ours.get(), buf, 1, &ov), 0);
    }
    Pair next = MakePair();  // made while the number is taken, so it uses others
    const int fd = pair.ours.release();
    Overlapped disc;
    ASSERT_EQ(port->Disconnect(fd, &disc), 0);
    Completion c;
    ASSERT_TRUE(port->Wait(&c, kLongWaitMs));
    EXPECT_EQ(c.ov, &disc);
    EXPECT_TRUE(DrainQuiet(*port).empty());
    EXPECT_EQ(DrainToEnd(pair.peer.get()), 0);

    // The next connection gets the freed number; it must not see "bcdefgh".
    ASSERT_EQ(::dup2(next.ours.get(), fd), fd);
    next.ours.reset(fd);
    ASSERT_EQ(port->Attach(next.ours.get(), kKey), 0);
    char got[8] = {};
    EXPECT_FALSE(port->InputWaiting(next.ours.get()));
    ASSERT_EQ(port->Recv(next.ours.get(), got, sizeof got, &ov), 0);
    ASSERT_EQ(::send(next.peer.get(), "Z", 1, MSG_NOSIGNAL), 1);
    ASSERT_EQ(TakeBytes(*port, &ov), 1u);
    EXPECT_EQ(got[0], 'Z');
  }
}

// InputWaiting answers from the kept bytes and epoll's reports alone: it
// never takes bytes from the kernel, and what it reports is the next
// receive's.
TEST(IocpReadAhead, InputWaitingNeverReads) {
  auto port = NewPort();
  ASSERT_TRUE(port);
  Pair pair = MakePair();
  ASSERT_EQ(port->Attach(pair.ours.get(), kKey), 0);
  EXPECT_FALSE(port->InputWaiting(pair.ours.get()));

  // A one-byte receive waits on epoll; "hello" comes: the rest is kept.
  char got[16] = {};
  Overlapped ov;
  ASSERT_EQ(port->Recv(pair.ours.get(), got, 1, &ov), 0);
  EXPECT_FALSE(port->InputWaiting(pair.ours.get())) << "a receive is pending";
  ASSERT_EQ(::send(pair.peer.get(), "hello", 5, MSG_NOSIGNAL), 5);
  ASSERT_EQ(TakeBytes(*port, &ov), 1u);
  EXPECT_TRUE(port->InputWaiting(pair.ours.get())) << "kept bytes are waiting";
  ASSERT_EQ(port->Recv(pair.ours.get(), got + 1, sizeof got - 1, &ov), 0);
  ASSERT_EQ(TakeBytes(*port, &ov), 4u);
  EXPECT_EQ(std::string(got), "hello");
  EXPECT_FALSE(port->InputWaiting(pair.ours.get()));

  // Bytes arrive with no receive pending: waiting once epoll has said so,
  // and still in the kernel after the answer.
  ASSERT_EQ(::send(pair.peer.get(), "xy", 2, MSG_NOSIGNAL), 2);
  AwaitSocket(pair.ours.get(), POLLIN);
  EXPECT_TRUE(DrainQuiet(*port).empty());
  EXPECT_TRUE(port->InputWaiting(pair.ours.get()));
  EXPECT_TRUE(KernelHoldsBytes(pair.ours.get())) << "InputWaiting received";
  EXPECT_TRUE(port->InputWaiting(pair.ours.get()));
  ASSERT_EQ(port->Recv(pair.ours.get(), got, sizeof got, &ov), 0);
  ASSERT_EQ(TakeBytes(*port, &ov), 2u);
  EXPECT_EQ(std::string(got, 2), "xy");
  EXPECT_FALSE(port->InputWaiting(pair.ours.get()));
  EXPECT_TRUE(DrainQuiet(*port).empty()) << "InputWaiting completed something";

  Fd loose = TcpSocket();
  errno = 0;
  EXPECT_FALSE(port->InputWaiting(loose.get()));
  EXPECT_EQ(errno, EBADF);
}

// The peer's end, once epoll has reported it, counts as waiting: the next
// receive completes with it at once.
TEST(IocpReadAhead, InputWaitingSeesTheEnd) {
  struct Row {
    const char* name;
    bool reset;
    int error;
  };
  const Row rows[] = {{"close", false, 0}, {"reset", true, ECONNRESET}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto port = NewPort();
    ASSERT_TRUE(port);
    Pair pair = MakePair();
    ASSERT_EQ(port->Attach(pair.ours.get(), kKey), 0);
    char buf[4];
    Overlapped ov;
    ASSERT_EQ(port->Recv(pair.ours.get(), buf, sizeof buf, &ov), 0);
    ASSERT_EQ(::send(pair.peer.get(), "a", 1, MSG_NOSIGNAL), 1);
    ASSERT_EQ(TakeBytes(*port, &ov), 1u);
    EXPECT_FALSE(port->InputWaiting(pair.ours.get()));
    if (row.reset) {
      linger hard{1, 0};
      setsockopt(pair.peer.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    pair.peer.reset();
    AwaitSocket(pair.ours.get(), row.reset ? POLLERR : POLLRDHUP);
    EXPECT_TRUE(DrainQuiet(*port).empty());
    EXPECT_TRUE(port->InputWaiting(pair.ours.get()));
    ASSERT_EQ(port->Recv(pair.ours.get(), buf, sizeof buf, &ov), 0);
    Completion c;
    ASSERT_TRUE(port->Wait(&c, kLongWaitMs));
    EXPECT_EQ(c.ov, &ov);
    EXPECT_EQ(c.bytes, 0u);
    EXPECT_EQ(c.error, row.error) << strerror(c.error);
    EXPECT_TRUE(DrainQuiet(*port).empty());
  }
}

// A socket attached with its input watched from the start: whatever the
// peer did before the attach (bytes, its end, both) or does after the
// first receive was posted reaches that receive, although the port never
// asks the kernel before epoll reports.
TEST(IocpReadAhead, InputWatchedFromTheAttachMissesNothing) {
  struct Row {
    const char* name;
    const char* before;  // sent before the attach
    bool end_before;     // the peer ends before the attach
    const char* after;   // sent once the receive is posted
    const char* want;    // what the receives take, in order, before the end
    bool want_end;
  };
  const Row rows[] = {
      {"nothing yet", "", false, "later", "later", false},
      {"bytes before", "early", false, "", "early", false},
      {"bytes on both sides", "ab", false, "cd", "abcd", false},
      {"end before", "", true, "", "", true},
      {"bytes then end before", "last", true, "", "last", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto port = NewPort();
    ASSERT_TRUE(port);
    Pair pair = MakePair();
    if (row.before[0] != '\0') {
      const size_t n = strlen(row.before);
      ASSERT_EQ(::send(pair.peer.get(), row.before, n, MSG_NOSIGNAL), static_cast<ssize_t>(n));
    }
    if (row.end_before) pair.peer.reset();
    if (row.before[0] != '\0' || row.end_before) AwaitSocket(pair.ours.get(), POLLIN);
    ASSERT_EQ(port->Attach(pair.ours.get(), kKey, true), 0);
    EXPECT_NE(fcntl(pair.ours.get(), F_GETFL) & O_NONBLOCK, 0);

    std::string got;
    char buf[64];
    Overlapped ov;
    ASSERT_EQ(port->Recv(pair.ours.get(), buf, sizeof buf, &ov), 0);
    if (row.after[0] != '\0') {
      const size_t n = strlen(row.after);
      ASSERT_EQ(::send(pair.peer.get(), row.after, n, MSG_NOSIGNAL), static_cast<ssize_t>(n));
    }
    bool ended = false;
    for (;;) {
      Completion c;
      ASSERT_TRUE(port->Wait(&c, kLongWaitMs)) << "the receive never completed; got \"" << got << "\"";
      ASSERT_EQ(c.ov, &ov);
      ASSERT_EQ(c.error, 0) << strerror(c.error);
      if (c.bytes == 0) {
        ended = true;
        break;
      }
      got.append(buf, c.bytes);
      if (got.size() >= strlen(row.want) && !row.want_end) break;
      ASSERT_EQ(port->Recv(pair.ours.get(), buf, sizeof buf, &ov), 0);
    }
    EXPECT_EQ(got, row.want);
    EXPECT_EQ(ended, row.want_end);
    EXPECT_TRUE(DrainQuiet(*port).empty());
  }
}

// A receive waits on epoll, then one frame comes: the receive's single
// read takes the frame (short of the read-ahead buffer, so the kernel's
// queue is known empty) and a second receive takes the rest of it from the
// kept bytes.
void TakeOneFrameFromAShortRead(Port& port, const Pair& pair) {
  unsigned char buf[64];
  Overlapped ov;
  ASSERT_EQ(port.Recv(pair.ours.get(), buf, 1, &ov), 0);
  const std::vector<unsigned char> frame = Frame(9, 20, 0);
  ASSERT_EQ(::send(pair.peer.get(), frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
  ASSERT_EQ(TakeBytes(port, &ov), 1u);
  ASSERT_EQ(port.Recv(pair.ours.get(), buf + 1, frame.size() - 1, &ov), 0);
  ASSERT_EQ(TakeBytes(port, &ov), frame.size() - 1);
  EXPECT_EQ(std::vector<unsigned char>(buf, buf + frame.size()), frame);
}

// After a receive that emptied the kernel's queue the next receive waits
// for epoll instead of asking the kernel. Bytes or an end that arrive at
// any point around that receive's start must still complete it.
TEST(IocpReadAhead, NothingArrivingAfterAShortReadIsLost) {
  enum class When { kBeforeNextRecv, kAfterNextRecv };
  struct Row {
    const char* name;
    When when;
    bool end;  // the peer closes instead of sending
  };
  const Row rows[] = {
      {"frame in before the next receive starts", When::kBeforeNextRecv, false},
      {"frame in after the next receive starts", When::kAfterNextRecv, false},
      {"close in before the next receive starts", When::kBeforeNextRecv, true},
      {"close in after the next receive starts", When::kAfterNextRecv, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto port = NewPort();
    ASSERT_TRUE(port);
    Pair pair = MakePair();
    ASSERT_EQ(port->Attach(pair.ours.get(), kKey), 0);
    ASSERT_NO_FATAL_FAILURE(TakeOneFrameFromAShortRead(*port, pair));
    unsigned char buf[4];
    Overlapped ov;

    auto arrive = [&] {
      if (row.end) {
        pair.peer.reset();
        AwaitSocket(pair.ours.get(), POLLRDHUP);
      } else {
        ASSERT_EQ(::send(pair.peer.get(), "N", 1, MSG_NOSIGNAL), 1);
        AwaitSocket(pair.ours.get(), POLLIN);
      }
    };
    if (row.when == When::kBeforeNextRecv) arrive();
    ASSERT_EQ(port->Recv(pair.ours.get(), buf, 1, &ov), 0);
    if (row.when == When::kAfterNextRecv) arrive();
    Completion c;
    ASSERT_TRUE(port->Wait(&c, kLongWaitMs)) << "what arrived was lost";
    EXPECT_EQ(c.ov, &ov);
    EXPECT_EQ(c.error, 0);
    EXPECT_EQ(c.bytes, row.end ? 0u : 1u);
    if (!row.end) {
      EXPECT_EQ(buf[0], 'N');
    }
  }
}

// After a receive that emptied the kernel's queue, bytes that came are
// waiting only once the port has polled and epoll reported them; the next
// receive takes them.
TEST(IocpReadAhead, InputWaitingAfterAShortReadWaitsForEpoll) {
  auto port = NewPort();
  ASSERT_TRUE(port);
  Pair pair = MakePair();
  ASSERT_EQ(port->Attach(pair.ours.get(), kKey), 0);
  ASSERT_NO_FATAL_FAILURE(TakeOneFrameFromAShortRead(*port, pair));
  EXPECT_FALSE(port->InputWaiting(pair.ours.get()));

  ASSERT_EQ(::send(pair.peer.get(), "N", 1, MSG_NOSIGNAL), 1);
  AwaitSocket(pair.ours.get(), POLLIN);
  EXPECT_FALSE(port->InputWaiting(pair.ours.get())) << "epoll has not reported the byte yet";

  EXPECT_TRUE(DrainQuiet(*port).empty());
  EXPECT_TRUE(port->InputWaiting(pair.ours.get()));
  unsigned char buf[4];
  Overlapped ov;
  ASSERT_EQ(port->Recv(pair.ours.get(), buf, sizeof buf, &ov), 0);
  ASSERT_EQ(TakeBytes(*port, &ov), 1u);
  EXPECT_EQ(buf[0], 'N');
}

// Bytes and the close arrive together behind a receive waiting on epoll:
// the receive takes the bytes, and the close, whose event epoll has already
// reported, still completes the next receive.
TEST(IocpReadAhead, CloseBehindBytesOfOneEvent) {
  auto port = NewPort();
  ASSERT_TRUE(port);
  Pair pair = MakePair();
  ASSERT_EQ(port->Attach(pair.ours.get(), kKey), 0);
  char buf[64];
  Overlapped ov;
  ASSERT_EQ(port->Recv(pair.ours.get(), buf, sizeof buf, &ov), 0);
  // The port must not see the bytes before the close is there too: the
  // test's thread sends both before it lets the port look.
  ASSERT_EQ(::send(pair.peer.get(), "last words", 10, MSG_NOSIGNAL), 10);
  pair.peer.reset();
  AwaitSocket(pair.ours.get(), POLLRDHUP);
  ASSERT_EQ(TakeBytes(*port, &ov), 10u);
  EXPECT_EQ(std::string(buf, 10), "last words");
  ASSERT_EQ(port->Recv(pair.ours.get(), buf, sizeof buf, &ov), 0);
  Completion c;
  ASSERT_TRUE(port->Wait(&c, kLongWaitMs)) << "the close was lost";
  EXPECT_EQ(c.ov, &ov);
  EXPECT_EQ(c.bytes, 0u);
  EXPECT_EQ(c.error, 0);
}

// A peer that writes frames one by one, sometimes pausing, sometimes not,
// while the reader takes them piece by piece: every byte arrives in order
// and no receive is left waiting for an event that already passed.
TEST(IocpReadAhead, StreamOfFramesWithPausesArrivesWhole) {
  constexpr int kFrames = 3000;
  auto port = NewPort();
  ASSERT_TRUE(port);
  Pair pair = MakePair();
  ASSERT_EQ(port->Attach(pair.ours.get(), kKey), 0);
  std::vector<std::vector<unsigned char>> frames;
  std::vector<unsigned char> want;
  for (int i = 0; i < kFrames; ++i) {
    frames.push_back(Frame(static_cast<unsigned char>(i), static_cast<size_t>(i % 200), static_cast<size_t>(i)));
    want.insert(want.end(), frames.back().begin(), frames.back().end());
  }
  std::thread writer([&] {
    for (int i = 0; i < kFrames; ++i) {
      const auto& f = frames[static_cast<size_t>(i)];
      if (::send(pair.peer.get(), f.data(), f.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(f.size())) return;
      if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
      else if (i % 3 == 0) std::this_thread::yield();
    }
  });
  std::vector<unsigned char> got(want.size());
  size_t at = 0;
  for (int i = 0; i < kFrames; ++i) {
    const size_t body = frames[static_cast<size_t>(i)].size() - 5;
    for (size_t piece : {size_t{1}, size_t{4}, body}) {
      if (piece == 0) continue;
      ReadBlock(*port, pair.ours.get(), &got[at], piece, nullptr);
      if (HasFailure()) break;
      at += piece;
    }
    if (HasFailure()) break;
  }
  writer.join();
  EXPECT_EQ(at, want.size());
  EXPECT_TRUE(got == want);
}

// A position-keyed stream "cipher" for the receive transform: each byte is
// XORed with a running counter, so a byte transformed twice, skipped or out
// of order comes out wrong. Counts its calls.
struct CounterXor {
  uint8_t next = 0;
  int calls = 0;
  static void Run(void* ctx, uint8_t* data, size_t n) {
    auto* self = static_cast<CounterXor*>(ctx);
    ++self->calls;
    for (size_t i = 0; i < n; ++i) data[i] ^= self->next++;
  }
  void Apply(unsigned char* data, size_t n) { Run(this, data, n); }
};

// The receive transform set mid-stream (as a session's cipher starts after
// its login) runs once over every byte after that point, in order: over the
// bytes the port keeps read ahead at once, then over each read from the
// kernel, into the read-ahead buffer or straight into a large receive's
// buffer. The bytes taken before it stay as they came, and it runs over a
// buffer's worth at a time, not once per receive.
TEST(IocpReadAhead, ReceiveTransformRunsOnceOverEveryByteInOrder) {
  struct Row {
    const char* name;
    bool rest_with_head;  // the transformed bytes come in the head's write (kept when it is set)
    size_t piece;         // receives of the rest ask for this much (0: all that is missing)
    size_t rest;          // bytes after the point where the transform is set
  };
  const Row rows[] = {
      {"set before the rest arrives, read in frame pieces", false, 5, 2000},
      {"set over kept bytes, read in frame pieces", true, 5, 2000},
      {"set over kept bytes, then receives larger than the buffer", true, 0, 200000},
      {"set before the rest arrives, receives larger than the buffer", false, 0, 200000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto port = NewPort();
    ASSERT_TRUE(port);
    Pair pair = MakePair();
    ASSERT_EQ(port->Attach(pair.ours.get(), kKey), 0);
    const size_t head = 30;
    const std::vector<unsigned char> plain = Pattern(head + row.rest);
    std::vector<unsigned char> wire = plain;
    CounterXor sender;
    sender.Apply(&wire[head], row.rest);
    const size_t first_write = row.rest_with_head ? std::min(wire.size(), head + 1000) : head;
    ASSERT_EQ(::send(pair.peer.get(), wire.data(), first_write, MSG_NOSIGNAL), static_cast<ssize_t>(first_write));
    std::vector<unsigned char> got(wire.size());
    ASSERT_EQ(ReadBlock(*port, pair.ours.get(), &got[0], head, nullptr), 1);
    CounterXor receiver;
    ASSERT_EQ(port->SetRecvTransform(pair.ours.get(), iocp::RecvTransform{&CounterXor::Run, &receiver}), 0);
    std::thread writer([&] {
      for (size_t at = first_write; at < wire.size();) {
        ssize_t w = ::send(pair.peer.get(), &wire[at], wire.size() - at, MSG_NOSIGNAL);
        if (w <= 0) return;
        at += static_cast<size_t>(w);
      }
    });
    int receives = 0;
    for (size_t at = head; at < wire.size() && !HasFailure();) {
      const size_t ask = row.piece == 0 ? wire.size() - at : std::min(row.piece, wire.size() - at);
      receives += ReadBlock(*port, pair.ours.get(), &got[at], ask, nullptr);
      at += ask;
    }
    writer.join();
    EXPECT_TRUE(got == plain) << "a byte was transformed twice, skipped, or out of order";
    if (row.piece != 0) {
      EXPECT_LT(receiver.calls * 10, receives) << "the transform ran per receive";
    }
  }
  // A socket that is not attached is refused.
  auto port = NewPort();
  ASSERT_TRUE(port);
  CounterXor unused;
  errno = 0;
  EXPECT_EQ(port->SetRecvTransform(12345, iocp::RecvTransform{&CounterXor::Run, &unused}), -1);
  EXPECT_EQ(errno, EBADF);
}

// RecvKept takes a block at once only when the port keeps all of it and no
// receive is pending: then the bytes come in stream order (transformed,
// when a receive transform is set), with no completion and no system call;
// in every other case nothing is taken and the stream goes on unchanged
// through the next receive.
TEST(IocpReadAhead, RecvKeptTakesOnlyWholeKeptBlocks) {
  struct Row {
    const char* name;
    size_t kept;      // bytes the port keeps after a first one-byte receive
    size_t ask;       // what RecvKept asks for
    bool pending;     // a receive is pending when it asks
    bool transform;   // a receive transform is set over the kept bytes
    bool taken;
  };
  const Row rows[] = {
      {"exactly what is kept", 128, 128, false, false, true},
      {"less than is kept, the rest stays", 128, 4, false, false, true},
      {"more than is kept", 24, 25, false, false, false},
      {"nothing kept", 0, 1, false, false, false},
      {"a receive is pending", 0, 4, true, false, false},
      {"kept bytes run through the transform", 128, 100, false, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto port = NewPort();
    ASSERT_TRUE(port);
    Pair pair = MakePair();
    ASSERT_EQ(port->Attach(pair.ours.get(), kKey), 0);
    const std::vector<unsigned char> plain = Pattern(1 + row.kept);
    std::vector<unsigned char> wire = plain;
    CounterXor sender;
    if (row.transform) sender.Apply(&wire[1], row.kept);
    ASSERT_EQ(::send(pair.peer.get(), wire.data(), wire.size(), MSG_NOSIGNAL), static_cast<ssize_t>(wire.size()));
    AwaitSocket(pair.ours.get(), POLLIN);
    std::vector<unsigned char> got(plain.size() + 1, 0xEE);
    Overlapped ov;
    ASSERT_EQ(port->Recv(pair.ours.get(), &got[0], 1, &ov), 0);
    ASSERT_EQ(TakeBytes(*port, &ov), 1u);
    EXPECT_FALSE(KernelHoldsBytes(pair.ours.get())) << "the first receive left bytes in the kernel";
    CounterXor receiver;
    if (row.transform) {
      ASSERT_EQ(port->SetRecvTransform(pair.ours.get(), iocp::RecvTransform{&CounterXor::Run, &receiver}), 0);
    }
    Overlapped pending_ov;
    std::vector<unsigned char> later(64);
    if (row.pending) {
      // Nothing is kept: the receive waits for the peer's next bytes.
      ASSERT_EQ(port->Recv(pair.ours.get(), &later[0], later.size(), &pending_ov), 0);
    }
    const bool taken = port->RecvKept(pair.ours.get(), &got[1], row.ask);
    EXPECT_EQ(taken, row.taken);
    size_t at = 1;
    if (taken) {
      EXPECT_TRUE(std::equal(got.begin() + 1, got.begin() + 1 + static_cast<long>(row.ask), plain.begin() + 1))
          << "the block is not the stream's next bytes";
      at += row.ask;
    } else {
      EXPECT_EQ(got[1], 0xEE) << "a refused call wrote into the buffer";
    }
    if (row.pending) {
      ASSERT_EQ(::send(pair.peer.get(), "next", 4, MSG_NOSIGNAL), 4);
      ASSERT_EQ(TakeBytes(*port, &pending_ov), 4u);
      EXPECT_EQ(std::string(later.begin(), later.begin() + 4), "next");
      continue;
    }
    // Taking a block completes nothing; what is left comes by the next receive.
    if (at < plain.size()) {
      ASSERT_EQ(port->Recv(pair.ours.get(), &got[at], plain.size() - at, &ov), 0);
      ASSERT_EQ(TakeBytes(*port, &ov), plain.size() - at);
    }
    got.pop_back();
    EXPECT_TRUE(got == plain) << "bytes lost, doubled or out of order";
    EXPECT_TRUE(DrainQuiet(*port).empty()) << "RecvKept completed something";
  }
  // A socket that is not attached has nothing kept.
  auto port = NewPort();
  ASSERT_TRUE(port);
  char byte;
  EXPECT_FALSE(port->RecvKept(12345, &byte, 1));
}

// A socket marked with DelayAcks is read with the kernel's delayed
// acknowledgement asked for (the socket reads as TCP_QUICKACK off after the
// port's read), an unmarked one is left as the kernel has it; either way
// the bytes arrive whole and the peer's bytes end up acknowledged, by the
// timer when nothing goes back.
TEST(IocpReadAhead, DelayAcksAsksForDelayedAcknowledgements) {
  for (bool marked : {false, true}) {
    SCOPED_TRACE(marked ? "marked" : "not marked");
    auto port = NewPort();
    ASSERT_TRUE(port);
    Pair pair = MakePair();
    ASSERT_EQ(port->Attach(pair.ours.get(), kKey), 0);
    if (marked) {
      ASSERT_EQ(port->DelayAcks(pair.ours.get()), 0);
    }
    ASSERT_EQ(::send(pair.peer.get(), "0123456789", 10, MSG_NOSIGNAL), 10);
    AwaitSocket(pair.ours.get(), POLLIN);
    char got[10] = {};
    Overlapped ov;
    ASSERT_EQ(port->Recv(pair.ours.get(), got, 1, &ov), 0);
    ASSERT_EQ(TakeBytes(*port, &ov), 1u);
    int quick = -1;
    socklen_t len = sizeof quick;
    ASSERT_EQ(getsockopt(pair.ours.get(), IPPROTO_TCP, TCP_QUICKACK, &quick, &len), 0);
    EXPECT_EQ(quick, marked ? 0 : 1);
    ASSERT_TRUE(port->RecvKept(pair.ours.get(), got + 1, 9));
    EXPECT_EQ(std::string(got, 10), "0123456789");
    // Nothing is sent back: the peer's bytes are acknowledged all the same.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLongWaitMs);
    tcp_info info{};
    for (;;) {
      len = sizeof info;
      ASSERT_EQ(getsockopt(pair.peer.get(), IPPROTO_TCP, TCP_INFO, &info, &len), 0);
      if (info.tcpi_unacked == 0 || std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(info.tcpi_unacked, 0u) << "the peer's bytes were never acknowledged";
  }
  auto port = NewPort();
  ASSERT_TRUE(port);
  errno = 0;
  EXPECT_EQ(port->DelayAcks(12345), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
