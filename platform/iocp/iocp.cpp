// The completion port over epoll.
//
// Threads: everything except Post() runs on one thread, the thread that calls
// Wait() (the server's network thread): Attach, Recv, Send, Accept, Connect,
// Disconnect and Wait touch the socket table and the ready queue without a
// lock. Post() may be called from any thread; it only touches the posted
// queue, under post_mu_, and wakes Wait() through an eventfd.
//
// How an operation runs: the starting call tries the system call at once
// (a receive often finds its bytes already there, a send usually fits the
// socket buffer). Whatever finishes, successfully or not, goes into the ready
// queue, and Wait() hands it out later: no operation completes inside the
// call that started it. An operation that would block stays in the socket's
// record and the socket's epoll interest gains the matching direction.
//
// Epoll use: every socket is registered edge-triggered, so a socket that
// stays readable, writable or hung up while nothing is pending on it wakes
// the loop once per change and never spins. Interest is added when an
// operation has to wait, and dropped again the first time an event arrives
// for a direction with nothing pending; a connection that always has a
// receive posted therefore never needs another epoll_ctl call.
//
// Read-ahead: a receive does not ask the kernel for just the bytes the
// caller wants (the server reads a frame as command byte, length, body, so
// that would be three system calls a frame). A small receive fills the
// socket's read-ahead buffer with whatever has arrived and is served from
// it; following receives take the kept bytes without a system call. A
// buffer is borrowed from the port's pool when a receive needs one and goes
// back once its bytes are handed out, so an idle connection holds none.
//
// A receive that finds the buffer empty is not tried at once when the last
// receive on the socket emptied the kernel's queue (it got fewer bytes than
// it asked for, or none), EPOLLIN is still registered, and epoll has not
// reported an end (EPOLLRDHUP, EPOLLHUP, EPOLLERR) for the socket: every
// byte arriving after that receive wakes edge-triggered epoll anew, so the
// receive simply waits for the event; trying it would only find EAGAIN. An
// end that was already there when the queue was emptied does not wake
// epoll again, which is why an end reported by epoll turns this off.
// Accepts follow the same rule: once accept4 has found the listen queue
// empty, an accept posted before epoll reports the next connection just
// waits for that report (each arriving connection wakes edge-triggered
// epoll); the kernel would otherwise make and free a whole socket to
// answer EAGAIN.
//
// Send threads: with them, Send() hands the system call to one of them
// (chosen by the descriptor, so one socket's sends stay on one thread; a
// socket has at most one send pending anyway) and the result comes back
// through a queue of its own, signalled on the same eventfd as the posts.
// Only the descriptor, the buffer and the length cross over: the socket
// table stays the waiting thread's. A send that meets a full socket buffer
// comes back as such and waits for EPOLLOUT here, where it is retried on
// this thread. While a send is out on a thread its socket is not closed:
// Disconnect() leaves the close and its completion to the send's return.
//
// Lingering: a socket ended with a linger time (Disconnect) is no longer
// attached, but its entry stays marked as lingering while the port drains
// what its peer sends (edge-triggered EPOLLIN, read until EAGAIN each time),
// until the peer's end, an error or its deadline; then it is closed. The
// deadlines are kept in order, and Wait() wakes for the earliest.
//
// Refusals: a call is refused (-1 with errno, nothing will complete) only for
// what the port can tell without the system: an unattached socket (EBADF), a
// second receive, send or connect on the same socket (EBUSY, EALREADY), an
// empty buffer (EINVAL). Every failure of the system call itself reaches the
// caller as a completion with `error` set, so the caller has one place to
// handle a failed connection.
#include "platform/iocp/iocp.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace iocp {
namespace {

constexpr int kMaxEvents = 256;          // epoll events taken by one epoll_wait
constexpr int kTakesBeforePoll = 64;     // completions handed out in a row before epoll is asked again
constexpr size_t kMaxIoBytes = 0x7fffffff;  // one receive or send moves at most this, so the count fits `bytes`
constexpr size_t kReadAhead = 16384;     // bytes one read-ahead receive asks for
constexpr size_t kSpareBuffers = 256;    // read-ahead buffers the pool keeps for reuse (4 MB at most)
constexpr int kSendsPerWake = 8;         // sends handed to one send thread before the next one gets any
constexpr size_t kMaxLingering = 4096;   // sockets ended in an orderly close lingering at once
constexpr int kLingerReadsPerEvent = 64; // reads that drop a lingering socket's input per event
constexpr int64_t kAckDelayRenewMs = 20;  // a delayed ACK asked for this recently is not asked again

// Deadlines of lingering sockets, earliest first, with their descriptors.
using LingerMap = std::multimap<std::chrono::steady_clock::time_point, int>;

// What is pending on one attached socket.
struct Socket {
  bool attached = false;
  uintptr_t key = 0;                   // completion key given to Attach
  uint32_t armed = 0;                  // EPOLLIN / EPOLLOUT currently registered with epoll
  Overlapped* recv_ov = nullptr;       // pending receive, or none; never pending while bytes or an end are kept
  char* recv_buf = nullptr;
  size_t recv_len = 0;
  std::unique_ptr<char[]> ahead;       // read-ahead buffer, held only while it keeps bytes
  size_t ahead_pos = 0;                // kept bytes are ahead[ahead_pos, ahead_end)
  size_t ahead_end = 0;
  RecvTransform recv_tf;               // run over every byte read from the kernel from its setting on
  bool delay_acks = false;             // reads into the read-ahead buffer ask for a delayed ACK
  int64_t acks_asked_ms = -1;          // when that was last asked (coarse monotonic ms), -1 never
  bool drained = false;                // the last receive emptied the kernel's queue
  bool end_reported = false;           // epoll reported the peer's end or an error
  bool input_event = false;            // epoll reported input while no receive was pending; none read since
  bool accepts_drained = false;        // listening: the last accept found the queue empty, no event since
  Overlapped* send_ov = nullptr;       // pending send, or none
  const char* send_buf = nullptr;
  size_t send_len = 0;
  SendTransform send_tf;               // not yet run for the pending send
  bool send_away = false;              // the pending send's system call is on a send thread
  Overlapped* closing_ov = nullptr;    // a Disconnect() that waits for that call (the socket is detached)
  Overlapped* connect_ov = nullptr;    // pending connect, or none
  bool lingering = false;              // ended in an orderly close: input is dropped until the peer ends
  bool linger_over = false;            // and that is over, but a send thread's call still holds it open
  LingerMap::iterator linger_at;       // its deadline, while lingering and not over
  // Pending accepts, served oldest first (a list: only listening sockets
  // have any, and an empty deque would hold a block in every socket's entry).
  std::list<Overlapped*> accepts;
};

// A finished operation waiting to be taken by Wait().
struct Ready {
  int fd;           // socket the operation ran on; -1 for posts and disconnects, which are never purged
  int accepted_fd;  // socket made by a finished accept, closed if the completion is purged; else -1
  Completion c;
};

// Errors of accept4 that concern only the connection being accepted (it
// died in the queue, or the network under it went away): the listening
// socket is fine and the next queued connection can be taken.
bool accept_error_is_transient(int err) {
  switch (err) {
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EPERM:
    case EINTR:
      return true;
    default:
      return false;
  }
}

bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

// One send handed to a send thread, and what its system call gave.
struct SendCall {
  int fd;
  const char* buf;
  size_t len;
  SendTransform tf;  // run by the send thread before its call
  ssize_t result = 0;
  int error = 0;
};

// A send thread and its queue.
struct Sender {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<SendCall> queue;
  bool stopping = false;
  bool wake_due = false;  // waiting thread only: queued sends wait for this thread's wake-up
  std::thread thread;
};

class EpollPort final : public Port {
 public:
  EpollPort(int epoll_fd, int event_fd) : ep_(epoll_fd), ev_(event_fd) {}
  ~EpollPort() override;
  // Starts the send threads; false when one could not be started (those
  // that were are stopped again).
  bool StartSenders(int count);

  int Attach(int fd, uintptr_t key, bool watch_input) override;
  int Recv(int fd, void* buf, size_t len, Overlapped* ov) override;
  int Send(int fd, const void* buf, size_t len, Overlapped* ov, const SendTransform& tf) override;
  int SetRecvTransform(int fd, const RecvTransform& tf) override;
  int Accept(int listen_fd, Overlapped* ov) override;
  int Connect(int fd, const sockaddr_in& addr, Overlapped* ov) override;
  int Disconnect(int fd, Overlapped* ov, int linger_ms) override;
  int Post(uintptr_t key, Overlapped* ov, uint32_t bytes) override;
  bool Wait(Completion* out, int timeout_ms) override;

 private:
  Socket* find(int fd);
  void complete(int fd, const Socket& s, Overlapped* ov, uint32_t bytes, int error, int accepted_fd = -1);
  int set_interest(int fd, Socket& s, uint32_t want);
  void wait_for(int fd, Socket& s, uint32_t direction);
  template <typename Io>
  bool try_io(int fd, Socket& s, Overlapped*& ov, Io io);
  bool try_recv(int fd, Socket& s);
  static bool awaits_event(const Socket& s);
  ssize_t fill(int fd, Socket& s);
  void release_ahead(Socket& s);
  bool try_send(int fd, Socket& s);
  void serve_accepts(int fd, Socket& s);
  void finish_connect(int fd, Socket& s, uint32_t events);
  void on_events(int fd, uint32_t events);
  void drain_linger(int fd);
  void end_linger(int fd);
  void expire_lingers();
  int linger_wait(int timeout_ms) const;
  void take_posts();
  void take_sent();
  void signal_wait();
  void wake_senders();
  void sender_loop(Sender* w);
  void stop_senders();
  bool poll(int timeout_ms);
  bool InputWaiting(int fd) override;
  bool RecvKept(int fd, void* buf, size_t len) override;
  int DelayAcks(int fd) override;
  void StopSendThreads() override { stop_senders(); }

  const int ep_;                       // the epoll instance
  std::vector<Socket> sockets_;        // indexed by descriptor
  std::deque<Ready> ready_;            // finished socket operations, oldest first
  std::deque<Completion> posted_;      // posted completions taken from posts_, oldest first
  bool posted_turn_ = false;           // the next completion handed out is a posted one, if any waits
  int taken_since_poll_ = 0;           // completions handed out since epoll was last asked
  std::vector<std::unique_ptr<char[]>> spare_;  // read-ahead buffers not lent to a socket
  LingerMap lingers_;                  // deadlines of the sockets lingering and not over
  size_t lingering_ = 0;               // sockets lingering now

  std::mutex post_mu_;                 // guards the four fields below
  int ev_;                             // eventfd that wakes Wait() for posts; -1 once the port is going
  bool closing_ = false;               // the destructor has started: Post() refuses
  bool post_signalled_ = false;        // ev_ has been written since Wait() last drained posts_
  std::vector<Completion> posts_;      // posted completions not yet moved to posted_
  std::vector<Completion> drained_;    // network thread only: spare vector swapped with posts_

  std::vector<std::unique_ptr<Sender>> senders_;  // the send threads; none: sends run on the waiting thread
  std::vector<Sender*> wakes_;         // waiting thread only: send threads with sends queued since their wake-up
  size_t next_sender_ = 0;             // waiting thread only: the send thread that gets the next sends
  int sender_sends_ = 0;               // and how many it got since the last wake-up
  std::mutex sent_mu_;                 // guards sent_
  std::vector<SendCall> sent_;         // sends back from the send threads, not yet taken
  std::vector<SendCall> sent_taken_;   // waiting thread only: spare vector swapped with sent_
};

EpollPort::~EpollPort() {
  stop_senders();
  // Sockets whose end waited for a send thread, and lingering ones, are
  // closed now.
  for (size_t fd = 0; fd < sockets_.size(); ++fd)
    if (sockets_[fd].closing_ov || sockets_[fd].lingering) ::close(static_cast<int>(fd));
  {
    std::lock_guard<std::mutex> lock(post_mu_);
    closing_ = true;
    ::close(ev_);
    ev_ = -1;
  }
  ::close(ep_);
  // Sockets accepted for the caller but never handed out are ours to close.
  for (const Ready& r : ready_) {
    if (r.accepted_fd >= 0) ::close(r.accepted_fd);
  }
}

Socket* EpollPort::find(int fd) {
  if (fd < 0 || static_cast<size_t>(fd) >= sockets_.size() || !sockets_[fd].attached) return nullptr;
  return &sockets_[fd];
}

void EpollPort::complete(int fd, const Socket& s, Overlapped* ov, uint32_t bytes, int error, int accepted_fd) {
  ready_.push_back(Ready{fd, accepted_fd, Completion{s.key, ov, bytes, error}});
}

// Registers exactly `want` (a set of EPOLLIN / EPOLLOUT) for the socket.
// 0, or the errno of epoll_ctl.
int EpollPort::set_interest(int fd, Socket& s, uint32_t want) {
  if (want == s.armed) return 0;
  epoll_event e{};
  // EPOLLRDHUP comes with EPOLLIN so that an event tells whether the peer's
  // end had already arrived (see the read-ahead notes above).
  e.events = want | EPOLLET | ((want & EPOLLIN) ? static_cast<uint32_t>(EPOLLRDHUP) : 0u);
  e.data.fd = fd;
  if (epoll_ctl(ep_, EPOLL_CTL_MOD, fd, &e) != 0) return errno;
  s.armed = want;
  return 0;
}

// An operation in `direction` found the socket not ready: make sure epoll
// reports the socket's next change in that direction. Should epoll refuse,
// the operations waiting in that direction can never finish, so they fail now.
void EpollPort::wait_for(int fd, Socket& s, uint32_t direction) {
  int err = set_interest(fd, s, s.armed | direction);
  if (err == 0) return;
  if (direction == EPOLLIN) {
    if (s.recv_ov) complete(fd, s, s.recv_ov, 0, err);
    s.recv_ov = nullptr;
    for (Overlapped* ov : s.accepts) complete(fd, s, ov, 0, err);
    s.accepts.clear();
  } else {
    if (s.send_ov) complete(fd, s, s.send_ov, 0, err);
    s.send_ov = nullptr;
    if (s.connect_ov) complete(fd, s, s.connect_ov, 0, err);
    s.connect_ov = nullptr;
  }
}

// Tries the pending operation `ov` (the socket's recv_ov or send_ov) once
// through `io`, the receive or send call answering a byte count or -1 with
// errno. true when it finished (its completion is queued and `ov` cleared),
// false when the socket is not ready for it yet. An interrupted call is
// tried again.
template <typename Io>
bool EpollPort::try_io(int fd, Socket& s, Overlapped*& ov, Io io) {
  for (;;) {
    ssize_t n = io();
    int err = n < 0 ? errno : 0;
    if (n < 0 && err == EINTR) continue;
    if (n < 0 && would_block(err)) return false;
    complete(fd, s, ov, n < 0 ? 0 : static_cast<uint32_t>(n), err);
    ov = nullptr;
    return true;
  }
}

// Gives the socket's read-ahead buffer back to the pool (its bytes, if any,
// are dropped).
void EpollPort::release_ahead(Socket& s) {
  s.ahead_pos = s.ahead_end = 0;
  if (!s.ahead) return;
  if (spare_.size() < kSpareBuffers) spare_.push_back(std::move(s.ahead));
  s.ahead.reset();
}

// One receive into the socket's empty read-ahead buffer: the recv result,
// with errno. Bytes got are kept; the buffer goes back when none came.
ssize_t EpollPort::fill(int fd, Socket& s) {
  if (!s.ahead) {
    if (spare_.empty()) {
      s.ahead = std::make_unique_for_overwrite<char[]>(kReadAhead);
    } else {
      s.ahead = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  s.input_event = false;
  if (s.delay_acks) {
    // The kernel leaves this mode by itself once its delayed-ACK timer has
    // had to fire, which is at least its minimum delay (40 ms) after the
    // bytes it acknowledges came; asked again before a read unless that was
    // done moments ago. Should the mode have gone meanwhile all the same,
    // that read acknowledges at once, as it would without it.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    const int64_t now_ms = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    if (s.acks_asked_ms < 0 || now_ms - s.acks_asked_ms >= kAckDelayRenewMs) {
      int zero = 0;
      setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &zero, sizeof zero);
      s.acks_asked_ms = now_ms;
    }
  }
  ssize_t n;
  do {
    n = ::recv(fd, s.ahead.get(), kReadAhead, 0);
  } while (n < 0 && errno == EINTR);
  const int err = errno;
  // After an end the kernel has nothing more to announce, so only a receive
  // that got bytes short of the buffer, or EAGAIN, has emptied the queue.
  s.drained = n > 0 ? static_cast<size_t>(n) < kReadAhead : (n < 0 && would_block(err));
  if (n > 0) {
    s.ahead_pos = 0;
    s.ahead_end = static_cast<size_t>(n);
    if (s.recv_tf.fn != nullptr) s.recv_tf.fn(s.recv_tf.ctx, reinterpret_cast<uint8_t*>(s.ahead.get()), s.ahead_end);
  } else {
    release_ahead(s);
  }
  errno = err;
  return n;
}

// Whether asking the kernel would only meet EAGAIN: nothing is kept, the
// last receive emptied the kernel's queue, epoll watches for input and has
// reported none since, so bytes or an end that arrive are announced by its
// next event.
bool EpollPort::awaits_event(const Socket& s) {
  return s.ahead_pos == s.ahead_end && s.drained && !s.end_reported && (s.armed & EPOLLIN) &&
         !s.input_event;
}

// Tries the pending receive: from the kept bytes, else one system call
// (into the read-ahead buffer, or straight into the caller's buffer for a
// receive at least as large). false when the socket has nothing to read
// yet.
bool EpollPort::try_recv(int fd, Socket& s) {
  if (s.ahead_pos == s.ahead_end && s.recv_len >= kReadAhead) {
    s.input_event = false;
    return try_io(fd, s, s.recv_ov, [&] {
      ssize_t n = ::recv(fd, s.recv_buf, s.recv_len, 0);
      s.drained = n >= 0 ? (n > 0 && static_cast<size_t>(n) < s.recv_len) : would_block(errno);
      if (n > 0 && s.recv_tf.fn != nullptr)
        s.recv_tf.fn(s.recv_tf.ctx, reinterpret_cast<uint8_t*>(s.recv_buf), static_cast<size_t>(n));
      return n;
    });
  }
  if (s.ahead_pos == s.ahead_end) {
    ssize_t n = fill(fd, s);
    if (n < 0 && would_block(errno)) return false;
    if (n <= 0) {
      complete(fd, s, s.recv_ov, 0, n < 0 ? errno : 0);
      s.recv_ov = nullptr;
      return true;
    }
  }
  const size_t give = std::min(s.recv_len, s.ahead_end - s.ahead_pos);
  memcpy(s.recv_buf, s.ahead.get() + s.ahead_pos, give);
  s.ahead_pos += give;
  if (s.ahead_pos == s.ahead_end) release_ahead(s);
  complete(fd, s, s.recv_ov, static_cast<uint32_t>(give), 0);
  s.recv_ov = nullptr;
  return true;
}

// Tries the pending send; false when the socket buffer is full. A partial
// write finishes the send: the caller posts the rest.
bool EpollPort::try_send(int fd, Socket& s) {
  s.send_tf.Run();
  return try_io(fd, s, s.send_ov, [&] { return ::send(fd, s.send_buf, s.send_len, MSG_NOSIGNAL); });
}

// Gives queued connections to the pending accepts, oldest accept first,
// until one side runs out. Running out of descriptors (EMFILE, ENFILE) or
// memory fails only the accept at the head: the caller posts it again once
// it has room, and the connection waits in the listen queue meanwhile.
void EpollPort::serve_accepts(int fd, Socket& s) {
  s.input_event = false;
  s.accepts_drained = false;
  while (!s.accepts.empty()) {
    sockaddr_in peer{};
    socklen_t peer_len = sizeof peer;
    int nfd = ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    int err = nfd < 0 ? errno : 0;
    if (nfd < 0 && accept_error_is_transient(err)) continue;
    if (nfd < 0 && would_block(err)) {
      s.accepts_drained = true;
      wait_for(fd, s, EPOLLIN);
      return;
    }
    Overlapped* ov = s.accepts.front();
    s.accepts.pop_front();
    ov->accepted_fd = nfd;
    ov->peer = nfd >= 0 ? peer : sockaddr_in{};
    complete(fd, s, ov, 0, err, nfd);
    if (nfd < 0) {
      // Keep the others waiting; the next connection's event or the next
      // Accept() call tries again.
      if (!s.accepts.empty()) wait_for(fd, s, EPOLLIN);
      return;
    }
  }
}

// The socket of a pending connect reported a change: the connect has
// finished, with the error the socket holds.
void EpollPort::finish_connect(int fd, Socket& s, uint32_t events) {
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  if (err == 0 && !(events & EPOLLOUT)) {
    // Hung up without a stored error and never writable: ask whether a
    // connection is there at all.
    sockaddr_in peer{};
    socklen_t peer_len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) err = errno;
  }
  complete(fd, s, s.connect_ov, 0, err);
  s.connect_ov = nullptr;
}

// Serves what epoll reported for one socket. Input with nothing pending is
// noted and the interest kept (edge-triggered, so the socket reports only
// new arrivals): the next receive, or InputWaiting, then knows there is
// something to read, and a socket whose last receive emptied its queue is
// known to hold nothing without asking the kernel. An output direction
// that reported with nothing pending loses its interest, so the socket
// stays quiet until a send needs it again.
void EpollPort::on_events(int fd, uint32_t events) {
  Socket* s = find(fd);
  if (!s) {
    if (fd >= 0 && static_cast<size_t>(fd) < sockets_.size() && sockets_[fd].lingering && !sockets_[fd].linger_over)
      drain_linger(fd);
    return;
  }
  const bool hangup = events & (EPOLLERR | EPOLLHUP);
  if (hangup || (events & EPOLLRDHUP)) s->end_reported = true;
  uint32_t idle = 0;
  if ((events & (EPOLLIN | EPOLLRDHUP)) || hangup) {
    if (!s->recv_ov && s->accepts.empty()) s->input_event = true;
    if (s->recv_ov && !try_recv(fd, *s)) wait_for(fd, *s, EPOLLIN);
    if (!s->accepts.empty()) serve_accepts(fd, *s);
  }
  if ((events & EPOLLOUT) || hangup) {
    if ((!s->send_ov || s->send_away) && !s->connect_ov) idle |= EPOLLOUT;
    if (s->connect_ov) finish_connect(fd, *s, events);
    if (s->send_ov && !s->send_away && !try_send(fd, *s)) wait_for(fd, *s, EPOLLOUT);
  }
  if (s->armed & idle) set_interest(fd, *s, s->armed & ~idle);  // a failure only costs a spare wake-up
}

// Reads and drops what the peer of a lingering socket sent; its end, an
// error, or a socket that cannot be watched ends the lingering. A peer
// that keeps sending is read a bounded amount per event (its next bytes
// bring the next event) until its deadline.
void EpollPort::drain_linger(int fd) {
  char buf[16384];
  for (int i = 0; i < kLingerReadsPerEvent; ++i) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && would_block(errno)) return;
    break;
  }
  end_linger(fd);
}

// The lingering of a socket is over: it is closed, unless a send thread's
// call still uses it (take_sent closes it then).
void EpollPort::end_linger(int fd) {
  Socket& s = sockets_[static_cast<size_t>(fd)];
  lingers_.erase(s.linger_at);
  if (s.closing_ov) {
    s.linger_over = true;
    return;
  }
  epoll_ctl(ep_, EPOLL_CTL_DEL, fd, nullptr);
  ::close(fd);
  s = Socket{};
  --lingering_;
}

// Ends the lingering of sockets whose deadline has passed.
void EpollPort::expire_lingers() {
  const auto now = std::chrono::steady_clock::now();
  while (!lingers_.empty() && lingers_.begin()->first <= now) end_linger(lingers_.begin()->second);
}

// The wait for epoll, shortened to the earliest lingering deadline.
int EpollPort::linger_wait(int timeout_ms) const {
  if (lingers_.empty()) return timeout_ms;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(lingers_.begin()->first - std::chrono::steady_clock::now())
                  .count();
  const int until = static_cast<int>(std::clamp<decltype(left)>(left, 0, 1 << 30));
  return timeout_ms < 0 ? until : std::min(timeout_ms, until);
}

// Moves the posted completions into the ready queue, in posting order.
void EpollPort::take_posts() {
  uint64_t count;
  while (::read(ev_, &count, sizeof count) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard<std::mutex> lock(post_mu_);
    drained_.swap(posts_);
    post_signalled_ = false;
  }
  posted_.insert(posted_.end(), drained_.begin(), drained_.end());
  drained_.clear();
}

// Wakes Wait() through the eventfd unless it has been woken since it last
// drained; the caller holds post_mu_. false when the eventfd refused.
bool wake_locked(int ev, bool* signalled) {
  if (*signalled) return true;
  uint64_t one = 1;
  ssize_t n;
  do {
    n = ::write(ev, &one, sizeof one);
  } while (n < 0 && errno == EINTR);
  // EAGAIN means the counter is full, so Wait() is woken anyway.
  if (n < 0 && !would_block(errno)) return false;
  *signalled = true;
  return true;
}

void EpollPort::signal_wait() {
  std::lock_guard<std::mutex> lock(post_mu_);
  if (ev_ >= 0) wake_locked(ev_, &post_signalled_);
}

// A send thread: takes the calls queued for it, makes them, and hands the
// results back in one go.
void EpollPort::sender_loop(Sender* w) {
  pthread_setname_np(pthread_self(), "port-send");
  std::vector<SendCall> calls;
  for (;;) {
    {
      std::unique_lock<std::mutex> g(w->mu);
      w->cv.wait(g, [w] { return w->stopping || !w->queue.empty(); });
      if (w->stopping) return;
      calls.swap(w->queue);
    }
    for (SendCall& call : calls) {
      call.tf.Run();
      ssize_t n;
      do {
        n = ::send(call.fd, call.buf, call.len, MSG_NOSIGNAL | MSG_DONTWAIT);
      } while (n < 0 && errno == EINTR);
      call.result = n;
      call.error = n < 0 ? errno : 0;
    }
    {
      std::lock_guard<std::mutex> g(sent_mu_);
      sent_.insert(sent_.end(), calls.begin(), calls.end());
    }
    calls.clear();
    // The results are queued before the flag is looked at, and the waiting
    // thread clears the flag before it takes them: none is left unseen.
    signal_wait();
  }
}

bool EpollPort::StartSenders(int count) {
  try {
    for (int i = 0; i < count; ++i) {
      senders_.push_back(std::make_unique<Sender>());
      Sender* w = senders_.back().get();
      w->thread = std::thread([this, w] { sender_loop(w); });
    }
  } catch (const std::exception&) {
    stop_senders();
    return false;
  }
  return true;
}

// Wakes each send thread that got sends since it was last woken, once per
// pass of the waiting thread: before it asks epoll (it may sleep there),
// which it does at least every kTakesBeforePoll completions handed out, so
// a send waits at most that many completions' work of the caller. A wake-up
// of a sleeping thread costs the waker a system call and the other core an
// interrupt: one per pass, not one per few sends.
void EpollPort::wake_senders() {
  for (Sender* w : wakes_) {
    w->wake_due = false;
    w->cv.notify_one();
  }
  wakes_.clear();
  if (sender_sends_ > 0) next_sender_ = (next_sender_ + 1) % std::max<size_t>(senders_.size(), 1);
  sender_sends_ = 0;
}

// Stops and joins the send threads; calls still queued are dropped.
void EpollPort::stop_senders() {
  for (auto& w : senders_) {
    {
      std::lock_guard<std::mutex> g(w->mu);
      w->stopping = true;
    }
    w->cv.notify_one();
  }
  for (auto& w : senders_)
    if (w->thread.joinable()) w->thread.join();
  wakes_.clear();
  senders_.clear();
}

// Takes up the sends back from the send threads: each completes, or waits
// for room in the socket; a socket whose end waited for its send is closed
// and its end completes.
void EpollPort::take_sent() {
  {
    std::lock_guard<std::mutex> g(sent_mu_);
    sent_taken_.swap(sent_);
  }
  for (const SendCall& call : sent_taken_) {
    Socket& s = sockets_[static_cast<size_t>(call.fd)];
    if (s.closing_ov) {
      Overlapped* ov = s.closing_ov;
      const uintptr_t key = s.key;
      ready_.push_back(Ready{-1, -1, Completion{key, ov, 0, 0}});
      s.closing_ov = nullptr;
      if (s.lingering && !s.linger_over) continue;  // its deadline or its peer's end closes it
      if (s.lingering) --lingering_;
      epoll_ctl(ep_, EPOLL_CTL_DEL, call.fd, nullptr);
      s = Socket{};
      ::close(call.fd);
      continue;
    }
    s.send_away = false;
    if (!s.attached || !s.send_ov) continue;
    if (call.result < 0 && would_block(call.error)) {
      wait_for(call.fd, s, EPOLLOUT);
      continue;
    }
    complete(call.fd, s, s.send_ov, call.result < 0 ? 0 : static_cast<uint32_t>(call.result), call.error);
    s.send_ov = nullptr;
  }
  sent_taken_.clear();
}

// One epoll_wait, its events served. false when epoll itself failed.
bool EpollPort::poll(int timeout_ms) {
  wake_senders();
  epoll_event events[kMaxEvents];
  int n = epoll_wait(ep_, events, kMaxEvents, linger_wait(timeout_ms));
  expire_lingers();
  if (n < 0) return errno == EINTR;
  for (int i = 0; i < n; ++i) {
    if (events[i].data.fd == ev_) {
      take_posts();
      if (!senders_.empty()) take_sent();
    } else {
      on_events(events[i].data.fd, events[i].events);
    }
  }
  return true;
}

int EpollPort::SetRecvTransform(int fd, const RecvTransform& tf) {
  Socket* s = find(fd);
  if (s == nullptr) {
    errno = EBADF;
    return -1;
  }
  s->recv_tf = tf;
  if (tf.fn != nullptr && s->ahead_pos < s->ahead_end)
    tf.fn(tf.ctx, reinterpret_cast<uint8_t*>(s->ahead.get()) + s->ahead_pos, s->ahead_end - s->ahead_pos);
  return 0;
}

int EpollPort::Attach(int fd, uintptr_t key, bool watch_input) {
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  if (find(fd)) {
    errno = EEXIST;
    return -1;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  if (!(flags & O_NONBLOCK) && fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return -1;
  epoll_event e{};
  // No interest until an operation waits (hang-ups are reported anyway),
  // unless input is to be watched from the start.
  e.events = EPOLLET | (watch_input ? static_cast<uint32_t>(EPOLLIN | EPOLLRDHUP) : 0u);
  e.data.fd = fd;
  if (epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &e) != 0) {
    int err = errno;
    fcntl(fd, F_SETFL, flags);
    errno = err;
    return -1;
  }
  if (static_cast<size_t>(fd) >= sockets_.size()) sockets_.resize(static_cast<size_t>(fd) + 1);
  Socket& s = sockets_[fd];
  s = Socket{};
  s.attached = true;
  s.key = key;
  if (watch_input) {
    // Registered with input interest: bytes already queued were reported
    // by the registration itself, later ones by their arrival, so nothing
    // is there to read until epoll says so.
    s.armed = EPOLLIN;
    s.drained = true;
  }
  return 0;
}

int EpollPort::Recv(int fd, void* buf, size_t len, Overlapped* ov) {
  Socket* s = find(fd);
  if (!s) {
    errno = EBADF;
    return -1;
  }
  if (!buf || len == 0 || !ov) {
    errno = EINVAL;  // an empty receive could not be told from the peer closing
    return -1;
  }
  if (s->recv_ov) {
    errno = EBUSY;
    return -1;
  }
  s->recv_ov = ov;
  s->recv_buf = static_cast<char*>(buf);
  s->recv_len = std::min(len, kMaxIoBytes);
  if (awaits_event(*s)) return 0;  // the queue was empty at the last receive: the next bytes' event will come
  if (!try_recv(fd, *s)) wait_for(fd, *s, EPOLLIN);
  return 0;
}

bool EpollPort::InputWaiting(int fd) {
  Socket* s = find(fd);
  if (!s) {
    errno = EBADF;
    return false;
  }
  // No system call: the kept bytes and epoll's last report answer it.
  return s->ahead_pos < s->ahead_end || (s->input_event && !s->recv_ov);
}

int EpollPort::DelayAcks(int fd) {
  Socket* s = find(fd);
  if (s == nullptr) {
    errno = EBADF;
    return -1;
  }
  s->delay_acks = true;
  return 0;
}

bool EpollPort::RecvKept(int fd, void* buf, size_t len) {
  Socket* s = find(fd);
  if (s == nullptr || s->recv_ov != nullptr || len == 0 || buf == nullptr || s->ahead_end - s->ahead_pos < len)
    return false;
  memcpy(buf, s->ahead.get() + s->ahead_pos, len);
  s->ahead_pos += len;
  if (s->ahead_pos == s->ahead_end) release_ahead(*s);
  return true;
}

int EpollPort::Send(int fd, const void* buf, size_t len, Overlapped* ov, const SendTransform& tf) {
  Socket* s = find(fd);
  if (!s) {
    errno = EBADF;
    return -1;
  }
  if (!buf || len == 0 || !ov) {
    errno = EINVAL;  // a send completes with at least one byte
    return -1;
  }
  if (s->send_ov) {
    errno = EBUSY;
    return -1;
  }
  s->send_ov = ov;
  s->send_buf = static_cast<const char*>(buf);
  s->send_len = std::min(len, kMaxIoBytes);
  s->send_tf = tf;
  if (s->connect_ov) return 0;  // sent once connected
  if (!senders_.empty()) {
    // Any thread may make a socket's send: the socket has one at a time.
    // Filled one after the other, so a pass of few sends wakes one thread.
    if (sender_sends_ >= kSendsPerWake) {
      sender_sends_ = 0;
      next_sender_ = (next_sender_ + 1) % senders_.size();
    }
    ++sender_sends_;
    Sender& w = *senders_[next_sender_];
    bool wake = false;
    try {
      std::lock_guard<std::mutex> g(w.mu);
      wake = w.queue.empty();
      w.queue.push_back(SendCall{fd, s->send_buf, s->send_len, s->send_tf});
      s->send_away = true;
      s->send_tf = SendTransform{};  // the send thread runs it
    } catch (const std::bad_alloc&) {
      // No room to hand it over: it is made here.
    }
    if (s->send_away) {
      // Woken once the caller's turn ends (wake_senders): the sends of one
      // pass go to each thread with one wake-up.
      if (wake && !w.wake_due) {
        w.wake_due = true;
        wakes_.push_back(&w);
      }
      return 0;
    }
  }
  if (!try_send(fd, *s)) wait_for(fd, *s, EPOLLOUT);
  return 0;
}

int EpollPort::Accept(int listen_fd, Overlapped* ov) {
  Socket* s = find(listen_fd);
  if (!s) {
    errno = EBADF;
    return -1;
  }
  if (!ov) {
    errno = EINVAL;
    return -1;
  }
  ov->accepted_fd = -1;
  s->accepts.push_back(ov);
  // The queue was found empty and epoll, which reports every connection
  // that arrives since, has reported none: the accept waits for that
  // report. A system call would only meet EAGAIN, and the kernel makes
  // and frees a whole socket before it finds the queue empty.
  if (s->accepts_drained && !s->input_event && !s->end_reported && (s->armed & EPOLLIN)) return 0;
  serve_accepts(listen_fd, *s);
  return 0;
}

int EpollPort::Connect(int fd, const sockaddr_in& addr, Overlapped* ov) {
  Socket* s = find(fd);
  if (!s) {
    errno = EBADF;
    return -1;
  }
  if (!ov) {
    errno = EINVAL;
    return -1;
  }
  if (s->connect_ov) {
    errno = EALREADY;
    return -1;
  }
  s->end_reported = false;  // a hang-up reported for the unconnected socket is no end of this connection
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  int err = rc < 0 ? errno : 0;
  if (rc < 0 && (err == EINPROGRESS || err == EINTR)) {
    // The handshake goes on without us; the socket turns writable (or
    // reports an error) when it is over.
    s->connect_ov = ov;
    wait_for(fd, *s, EPOLLOUT);
    return 0;
  }
  complete(fd, *s, ov, 0, err);
  return 0;
}

// Purges the socket's finished but not yet taken completions, so the caller
// never hears of an operation on a socket it has ended. A connection
// accepted for a purged accept is closed here: nobody else knows of it.
int EpollPort::Disconnect(int fd, Overlapped* ov, int linger_ms) {
  Socket* s = find(fd);
  if (!s) {
    errno = EBADF;  // nothing was done: the descriptor is still the caller's
    return -1;
  }
  if (!ov) {
    errno = EINVAL;
    return -1;
  }
  const uintptr_t key = s->key;
  for (Ready& r : ready_) {
    if (r.fd == fd && r.accepted_fd >= 0) {
      ::close(r.accepted_fd);
      r.c.ov->accepted_fd = -1;
    }
  }
  ready_.erase(std::remove_if(ready_.begin(), ready_.end(), [fd](const Ready& r) { return r.fd == fd; }),
               ready_.end());

  release_ahead(*s);  // its kept bytes go with it
  const bool send_away = s->send_away;
  *s = Socket{};
  // An orderly close: the peer gets the end of the stream after every byte
  // sent, and the input watch stays on (edge-triggered: what is already
  // there is drained below). A socket that never connected has nothing to
  // wait for.
  bool linger = linger_ms > 0 && lingering_ < kMaxLingering && ::shutdown(fd, SHUT_WR) == 0;
  if (linger) {
    epoll_event e{};
    e.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    e.data.fd = fd;
    linger = epoll_ctl(ep_, EPOLL_CTL_MOD, fd, &e) == 0;
  }
  if (linger) {
    try {
      s->linger_at = lingers_.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(linger_ms), fd);
    } catch (const std::bad_alloc&) {
      linger = false;
    }
  }
  if (linger) {
    s->lingering = true;
    ++lingering_;
  } else {
    epoll_ctl(ep_, EPOLL_CTL_DEL, fd, nullptr);
    ::shutdown(fd, SHUT_RDWR);  // ENOTCONN for a socket that never connected is fine
  }
  if (send_away) {
    // A send thread may still be in its call on this socket (a call that
    // never blocks): the close and the end's completion wait for its return.
    s->key = key;
    s->closing_ov = ov;
  } else {
    ready_.push_back(Ready{-1, -1, Completion{key, ov, 0, 0}});
  }
  if (linger) {
    drain_linger(fd);
  } else if (!send_away) {
    ::close(fd);
  }
  return 0;
}

int EpollPort::Post(uintptr_t key, Overlapped* ov, uint32_t bytes) {
  std::lock_guard<std::mutex> lock(post_mu_);
  if (closing_) {
    errno = ESHUTDOWN;
    return -1;
  }
  posts_.push_back(Completion{key, ov, bytes, 0});
  if (!wake_locked(ev_, &post_signalled_)) {
    posts_.pop_back();
    return -1;
  }
  return 0;
}

// Hands out finished socket operations and posted completions by turns,
// each queue in its own order, so a burst of posts (the results of a group
// of jobs, each of which sends) does not hold up what the sockets brought
// meanwhile (the next requests, which make the next jobs), nor the other
// way round. After kTakesBeforePoll completions in a row epoll is asked
// without blocking, so operations that keep finishing at once (a long send
// into a roomy socket) cannot starve other sockets either.
bool EpollPort::Wait(Completion* out, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  // The clock is read only once the call may have to block: a completion
  // already waiting is handed out without it.
  Clock::time_point deadline{};
  bool timed = false;
  auto deadline_of = [&] {
    if (!timed) deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    timed = true;
    return deadline;
  };
  for (;;) {
    if (taken_since_poll_ < kTakesBeforePoll && !(ready_.empty() && posted_.empty())) {
      const bool post = !posted_.empty() && (posted_turn_ || ready_.empty());
      if (post) {
        *out = posted_.front();
        posted_.pop_front();
      } else {
        *out = ready_.front().c;
        ready_.pop_front();
      }
      posted_turn_ = !post;
      ++taken_since_poll_;
      return true;
    }
    int wait_ms = 0;
    if (ready_.empty() && posted_.empty()) {
      if (timeout_ms < 0) {
        wait_ms = -1;
      } else {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_of() - Clock::now()).count();
        wait_ms = static_cast<int>(std::max<decltype(left)>(left, 0));
      }
    }
    if (!poll(wait_ms)) return false;
    taken_since_poll_ = 0;
    if (ready_.empty() && posted_.empty() && timeout_ms >= 0 && Clock::now() >= deadline_of()) return false;
  }
}

}  // namespace

std::unique_ptr<Port> Port::Create(int send_threads) {
  int ep = epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) return nullptr;
  int ev = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.fd = ev;
  if (ev < 0 || epoll_ctl(ep, EPOLL_CTL_ADD, ev, &e) != 0) {
    int err = errno;
    if (ev >= 0) ::close(ev);
    ::close(ep);
    errno = err;
    return nullptr;
  }
  auto port = std::make_unique<EpollPort>(ep, ev);
  if (send_threads > 0 && !port->StartSenders(send_threads)) {
    errno = EAGAIN;
    return nullptr;
  }
  return port;
}

}  // namespace iocp
