// A bare epoll relay: the socket work of a personal message on the
// server's side and nothing else, as the benchmark's reference for the
// server's network thread. One thread reads each client's stream through a
// read-ahead buffer, takes whole frames, and for a C_SIPM sends the record
// on to its recipient as C_RIPM and a C_CIPM back to the sender; a
// recipient's C_CIPM is read and dropped. RC4 runs over every byte both
// ways, as on the server's sessions, and the sends are handed to send
// threads (by socket, so each socket's bytes stay in order), one wake-up per
// send thread per loop pass.
//
// A client connects, sends its user id (u32, plain) and gets one byte
// C_OK; from then on both directions are RC4-encrypted with the key
// relay_key gives for that id.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench/bench_load.h"
#include "bench/bench_net.h"
#include "protocol/commands.h"
#include "protocol/rc4.h"
#include "protocol/wire.h"

namespace bench {

// The RC4 key of the relay's session of user uid.
inline std::string relay_key(uint32_t uid) {
  std::string k = "relay-session-key";
  k.append(reinterpret_cast<const char*>(&uid), 4);
  return k;
}

// Run time of one thread of this process in nanoseconds (schedstat).
inline int64_t own_thread_ns(pid_t tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  int64_t ns = 0;
  f >> ns;
  return ns;
}

class BareRelay {
 public:
  ~BareRelay() { Stop(); }

  // Listens on a free loopback port and starts the relay thread and
  // `senders` send threads. False with the reason in *err.
  bool Start(int senders, std::string* err) {
    lfd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a = loopback_address(0);
    socklen_t len = sizeof a;
    if (lfd_ < 0 || ::bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(lfd_, 4096) != 0 ||
        getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      *err = std::string("relay listen: ") + strerror(errno);
      return false;
    }
    port_ = ntohs(a.sin_port);
    ep_ = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;  // the listen socket
    if (ep_ < 0 || epoll_ctl(ep_, EPOLL_CTL_ADD, lfd_, &ev) != 0) {
      *err = std::string("relay epoll: ") + strerror(errno);
      return false;
    }
    for (int i = 0; i < senders; ++i) senders_.push_back(std::make_unique<SendThread>());
    for (auto& s : senders_) s->th = std::thread([this, p = s.get()] { SendLoop(p); });
    relay_ = std::thread([this] { Loop(); });
    while (relay_tid_.load() == 0) std::this_thread::yield();
    return true;
  }

  void Stop() {
    if (!relay_.joinable()) return;
    stop_.store(true);
    relay_.join();
    for (auto& s : senders_) {
      {
        std::lock_guard<std::mutex> g(s->lock);
        s->stop = true;
      }
      s->cv.notify_one();
      s->th.join();
    }
    senders_.clear();
    conns_.clear();
    if (ep_ >= 0) ::close(ep_);
    if (lfd_ >= 0) ::close(lfd_);
    ep_ = lfd_ = -1;
  }

  int port() const { return port_; }
  // Run time so far of the relay thread, and of the send threads together.
  int64_t relay_ns() const { return own_thread_ns(relay_tid_.load()); }
  int64_t senders_ns() const {
    int64_t ns = 0;
    for (auto& s : senders_) ns += own_thread_ns(s->tid.load());
    return ns;
  }

 private:
  struct Conn {
    int fd = -1;
    uint32_t uid = 0;
    bool greeted = false;
    kyv_rc4 send{}, recv{};
    std::vector<char> in;  // read-ahead buffer, reused: bytes [head, tail) not yet taken
    size_t head = 0, tail = 0;
    ~Conn() {
      if (fd >= 0) ::close(fd);
    }
  };

  // One send thread: the relay fills `next` (bytes into one buffer, one
  // entry per send) during a loop pass and wakes the thread once.
  struct SendThread {
    struct Piece {
      int fd;
      size_t at, len;
    };
    std::mutex lock;
    std::condition_variable cv;
    std::string bytes, taking_bytes;
    std::vector<Piece> pieces, taking;
    bool stop = false, dirty = false;
    std::atomic<pid_t> tid{0};
    std::thread th;
  };

  void SendLoop(SendThread* s) {
    s->tid.store(static_cast<pid_t>(syscall(SYS_gettid)));
    for (;;) {
      {
        std::unique_lock<std::mutex> g(s->lock);
        s->cv.wait(g, [&] { return s->stop || !s->pieces.empty(); });
        if (s->stop) return;
        s->taking.swap(s->pieces);
        s->taking_bytes.swap(s->bytes);
        s->pieces.clear();
        s->bytes.clear();
      }
      for (const SendThread::Piece& p : s->taking) {
        size_t off = 0;
        while (off < p.len) {
          ssize_t w = ::send(p.fd, s->taking_bytes.data() + p.at + off, p.len - off, MSG_NOSIGNAL);
          if (w > 0) {
            off += static_cast<size_t>(w);
          } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd pf{p.fd, POLLOUT, 0};
            ::poll(&pf, 1, 100);
          } else {
            break;  // the peer is gone: the relay sees it on its side
          }
        }
      }
    }
  }

  // Queues an encrypted copy of bytes for the connection's send thread.
  void Post(Conn& c, const char* p, size_t n) {
    SendThread& s = *senders_[static_cast<size_t>(c.fd) % senders_.size()];
    if (!s.dirty) {
      s.dirty = true;
      dirty_.push_back(&s);
      s.lock.lock();
    }
    const size_t at = s.bytes.size();
    s.bytes.append(p, n);
    kyv_rc4_crypt(&c.send, reinterpret_cast<uint8_t*>(s.bytes.data() + at), n);
    s.pieces.push_back({c.fd, at, n});
  }

  // The end of a loop pass: each send thread that got work is woken once.
  void WakeSenders() {
    for (SendThread* s : dirty_) {
      s->dirty = false;
      s->lock.unlock();
      s->cv.notify_one();
    }
    dirty_.clear();
  }

  void Accept() {
    for (;;) {
      int fd = ::accept4(lfd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto c = std::make_unique<Conn>();
      c->fd = fd;
      c->in.resize(kLoadReadChunk);
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.ptr = c.get();
      epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev);
      pending_.push_back(std::move(c));
    }
  }

  void Drop(Conn& c) {
    epoll_ctl(ep_, EPOLL_CTL_DEL, c.fd, nullptr);
    ::shutdown(c.fd, SHUT_RDWR);
  }

  // Reads what the socket holds into the read-ahead buffer and takes every
  // whole frame from it.
  void Read(Conn& c) {
    if (c.head == c.tail) c.head = c.tail = 0;
    if (c.in.size() - c.tail < 4096) {
      memmove(c.in.data(), c.in.data() + c.head, c.tail - c.head);
      c.tail -= c.head;
      c.head = 0;
    }
    ssize_t n = ::recv(c.fd, c.in.data() + c.tail, c.in.size() - c.tail, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) return Drop(c);
    if (c.greeted) kyv_rc4_crypt(&c.recv, reinterpret_cast<uint8_t*>(c.in.data() + c.tail), static_cast<size_t>(n));
    c.tail += static_cast<size_t>(n);
    for (;;) {
      const char* p = c.in.data() + c.head;
      const size_t have = c.tail - c.head;
      if (!c.greeted) {
        if (have < 4) return;
        memcpy(&c.uid, p, 4);
        c.head += 4;
        const std::string k = relay_key(c.uid);
        kyv_rc4_init(&c.send, reinterpret_cast<const uint8_t*>(k.data()), k.size());
        kyv_rc4_init(&c.recv, reinterpret_cast<const uint8_t*>(k.data()), k.size());
        c.greeted = true;
        by_uid_[c.uid] = &c;
        const char ok = static_cast<char>(C_OK);
        ::send(c.fd, &ok, 1, MSG_NOSIGNAL);
        // Bytes after the id came encrypted.
        kyv_rc4_crypt(&c.recv, reinterpret_cast<uint8_t*>(c.in.data() + c.head), c.tail - c.head);
        continue;
      }
      if (have < 1) return;
      const uint8_t cmd = static_cast<uint8_t>(p[0]);
      if (cmd == C_CIPM) {
        if (have < 1 + KYV_RECORD_HEADER) return;
        c.head += 1 + KYV_RECORD_HEADER;  // a recipient's confirmation: nothing to do
        continue;
      }
      if (cmd != C_SIPM || have < 5) {
        if (cmd != C_SIPM) return Drop(c);
        return;
      }
      const uint32_t len = kyv_get_u32(p + 1);
      if ((len & 0x80000000u) != 0 || len < KYV_RECORD_HEADER || len > (1u << 20)) return Drop(c);
      if (have < 5 + len) {
        if (c.in.size() - c.head < 5 + len + 4096) c.in.resize(c.head + 2 * (5 + len) + 4096);
        return;
      }
      Relay(c, p, len);
      c.head += 5 + len;
    }
  }

  // A C_SIPM of `len` bytes at p: C_RIPM to the recipient (the sender in
  // header word 3) and C_CIPM to the sender.
  void Relay(Conn& from, const char* p, uint32_t len) {
    uint32_t w[6];
    for (int k = 0; k < 6; ++k) w[k] = kyv_get_u32(p + 5 + 4 * k);
    auto it = by_uid_.find(w[2]);
    if (it != by_uid_.end()) {
      frame_.assign(p, 5 + len);
      frame_[0] = static_cast<char>(C_RIPM);
      const uint32_t sender = from.uid;
      memcpy(frame_.data() + 5 + 8, &sender, 4);
      Post(*it->second, frame_.data(), frame_.size());
    }
    kyv_confirm k{{w[0], w[1], static_cast<uint32_t>(time(nullptr)), it == by_uid_.end() ? 43u : 0u, 7, w[1]}};
    char ack[1 + KYV_RECORD_HEADER];
    ack[0] = static_cast<char>(C_CIPM);
    const std::string words = kyv_confirm_encode(k);
    memcpy(ack + 1, words.data(), KYV_RECORD_HEADER);
    Post(from, ack, sizeof ack);
  }

  void Loop() {
    relay_tid_.store(static_cast<pid_t>(syscall(SYS_gettid)));
    epoll_event evs[256];
    while (!stop_.load(std::memory_order_relaxed)) {
      int n = epoll_wait(ep_, evs, 256, 50);
      for (int i = 0; i < n; ++i) {
        if (evs[i].data.ptr == nullptr) {
          Accept();
          continue;
        }
        Read(*static_cast<Conn*>(evs[i].data.ptr));
      }
      WakeSenders();
    }
    for (auto& c : pending_) conns_.push_back(std::move(c));
  }

  int lfd_ = -1, ep_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<pid_t> relay_tid_{0};
  std::thread relay_;
  std::vector<std::unique_ptr<SendThread>> senders_;
  std::vector<SendThread*> dirty_;
  std::vector<std::unique_ptr<Conn>> pending_, conns_;
  std::unordered_map<uint32_t, Conn*> by_uid_;
  std::string frame_;
};

// Connects a load connection to the relay as user uid: the id, the relay's
// C_OK, then RC4 both ways. False with the reason in *err.
inline bool relay_connect(int port, uint32_t uid, LoadConn* c, std::string* err) {
  c->fd = loopback_connect(port, /*non_blocking=*/false);
  char ok = 0;
  if (c->fd < 0 || ::send(c->fd, &uid, 4, MSG_NOSIGNAL) != 4 || ::recv(c->fd, &ok, 1, MSG_WAITALL) != 1 ||
      static_cast<uint8_t>(ok) != C_OK || !load_nonblocking(c->fd)) {
    *err = std::string("relay connection of ") + std::to_string(uid) + ": " + strerror(errno);
    return false;
  }
  const std::string k = relay_key(uid);
  kyv_rc4_init(&c->send, reinterpret_cast<const uint8_t*>(k.data()), k.size());
  kyv_rc4_init(&c->recv, reinterpret_cast<const uint8_t*>(k.data()), k.size());
  c->encrypted = true;
  return true;
}

}  // namespace bench
