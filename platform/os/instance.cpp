#include "platform/os/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr const char* kLockName = "lock";
constexpr const char* kSocketName = "socket";
constexpr int kBacklog = 8;

using TClock = std::chrono::steady_clock;

uint32_t get_u32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put_u32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(char((v >> (8 * i)) & 0xff));
}

void set_error(std::string* error, const std::string& call) {
  if (error) *error = call + ": " + std::strerror(errno);
}

// Fills a socket address for dir + kSocketName; false when the path does
// not fit sun_path.
bool socket_address(const std::string& dir, sockaddr_un* addr) {
  std::string path = dir + kSocketName;
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr->sun_path)) return false;
  std::memcpy(addr->sun_path, path.data(), path.size());
  return true;
}

// Milliseconds left until deadline, at least 0.
int ms_left(TClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
  return left > 0 ? int(left) : 0;
}

// Waits for fd to be ready for events until deadline. EINTR is not an
// error: the wait goes on with the time left.
bool wait_fd(int fd, short events, TClock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int r = poll(&p, 1, ms_left(deadline));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Writes all of data before deadline.
bool write_all(int fd, const char* data, size_t size, TClock::time_point deadline) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data += n;
      size -= size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_fd(fd, POLLOUT, deadline)) continue;
    return false;
  }
  return true;
}

// Reads exactly size bytes before deadline.
bool read_exact(int fd, uint8_t* data, size_t size, TClock::time_point deadline) {
  while (size > 0) {
    ssize_t n = recv(fd, data, size, MSG_DONTWAIT);
    if (n > 0) {
      data += n;
      size -= size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_fd(fd, POLLIN, deadline)) continue;
    return false;  // end of stream, error or time-out
  }
  return true;
}

// True when the process at the other end of fd runs as our user.
bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred)) return false;
  return cred.uid == geteuid();
}

// Connects fd (non-blocking) to addr. On failure *status is kNotListening
// when nothing is bound or nobody listens, else kNotAnswering.
bool connect_until(int fd, const sockaddr_un& addr, TClock::time_point deadline, THandOverStatus* status) {
  *status = THandOverStatus::kNotAnswering;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) return true;
  if (errno == ENOENT || errno == ECONNREFUSED) {
    *status = THandOverStatus::kNotListening;
    return false;
  }
  if (errno != EINPROGRESS || !wait_fd(fd, POLLOUT, deadline)) return false;
  int err = 0;
  socklen_t len = sizeof(err);
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

}  // namespace

TFrameRead os_handover_parse(const uint8_t* data, size_t size, THandOverFrame* frame, size_t* used) {
  if (size < kHandOverHeader) return TFrameRead::kNeedMore;
  uint32_t len = get_u32(data + 4);
  if (len > kHandOverMaxFrame - kHandOverHeader) return TFrameRead::kBad;
  if (size - kHandOverHeader < len) return TFrameRead::kNeedMore;
  frame->msg = get_u32(data);
  frame->payload.assign(reinterpret_cast<const char*>(data + kHandOverHeader), len);
  *used = kHandOverHeader + len;
  return TFrameRead::kWhole;
}

std::string os_handover_build(uint32_t msg, std::string_view payload) {
  if (payload.size() > kHandOverMaxFrame - kHandOverHeader) return {};
  std::string out;
  out.reserve(kHandOverHeader + payload.size());
  put_u32(&out, msg);
  put_u32(&out, uint32_t(payload.size()));
  out.append(payload);
  return out;
}

std::string os_instance_dir() {
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  if (!run || run[0] != '/') return {};
  std::string dir = run;
  if (dir.back() != '/') dir += '/';
  return dir + "kyvcenter/";
}

bool os_instance_folder_ok(const std::string& dir, bool create, std::string* error) {
  if (dir.empty()) {
    if (error) *error = "no runtime folder";
    return false;
  }
  if (create && mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    set_error(error, "mkdir " + dir);
    return false;
  }
  // Without the trailing '/', or lstat() would follow a link to a folder.
  std::string path = dir.back() == '/' && dir.size() > 1 ? dir.substr(0, dir.size() - 1) : dir;
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0) {
    set_error(error, "lstat " + dir);
    return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    if (error) *error = dir + ": not a private folder of this user";
    return false;
  }
  return true;
}

// ---- The running copy's listener ----

// Owns the listening socket and its thread. The thread waits on the socket
// and on a pipe whose write end Stop() closes.
struct TSingleInstance::TListener {
  int listen_fd = -1;
  int stop_read = -1;
  int stop_write = -1;
  THandOverHandler handler;
  std::thread thread;

  ~TListener() {
    if (stop_write >= 0) close(stop_write);
    if (thread.joinable()) thread.join();
    if (stop_read >= 0) close(stop_read);
    if (listen_fd >= 0) close(listen_fd);
  }

  // Accepts peers one at a time until the stop pipe closes.
  void Run() {
    for (;;) {
      pollfd p[2] = {{listen_fd, POLLIN, 0}, {stop_read, POLLIN, 0}};
      if (poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents) return;
      if (!(p[0].revents & POLLIN)) continue;
      int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        // Out of descriptors: the pending peer stays queued, so pause
        // instead of spinning on it. Other errors mean it gave up.
        if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      Serve(fd);
      close(fd);
    }
  }

  // One peer: same user, one whole frame within kHandOverReadMs, the
  // handler's answer back. Anything else is dropped without an answer.
  void Serve(int fd) {
    if (!peer_is_us(fd)) return;
    auto deadline = TClock::now() + std::chrono::milliseconds(kHandOverReadMs);
    uint8_t head[kHandOverHeader];
    if (!read_exact(fd, head, sizeof(head), deadline)) return;
    THandOverFrame frame;
    size_t used = 0;
    if (os_handover_parse(head, sizeof(head), &frame, &used) == TFrameRead::kBad) return;
    std::vector<uint8_t> buf(head, head + sizeof(head));
    buf.resize(kHandOverHeader + get_u32(head + 4));
    if (!read_exact(fd, buf.data() + kHandOverHeader, buf.size() - kHandOverHeader, deadline)) return;
    if (os_handover_parse(buf.data(), buf.size(), &frame, &used) != TFrameRead::kWhole) return;
    // Bytes after the frame make it malformed: one frame per connection.
    uint8_t extra;
    if (recv(fd, &extra, 1, MSG_DONTWAIT) > 0) return;
    // A throw here would end the whole client from a thread nobody watches;
    // the peer gets no answer and reports the copy as not answering.
    int32_t answer = 0;
    try {
      answer = handler(frame.msg, frame.payload);
    } catch (...) {
      return;
    }
    std::string out;
    put_u32(&out, uint32_t(answer));
    write_all(fd, out.data(), out.size(), TClock::now() + std::chrono::milliseconds(kHandOverReadMs));
  }
};

TSingleInstance::TSingleInstance(std::string dir) : dir_(std::move(dir)) {
  if (!dir_.empty() && dir_.back() != '/') dir_ += '/';
}

TSingleInstance::~TSingleInstance() {
  Stop();
  if (lock_fd_ >= 0) close(lock_fd_);  // releases the flock
}

TInstanceState TSingleInstance::Acquire() {
  if (lock_fd_ >= 0) return TInstanceState::kFirst;
  if (!os_instance_folder_ok(dir_, true)) return TInstanceState::kFailed;
  int fd = open((dir_ + kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return TInstanceState::kFailed;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    close(fd);
    return err == EWOULDBLOCK ? TInstanceState::kRunning : TInstanceState::kFailed;
  }
  lock_fd_ = fd;
  // The lock was free, so whoever made a socket here is gone.
  unlink((dir_ + kSocketName).c_str());
  return TInstanceState::kFirst;
}

bool TSingleInstance::Listen(THandOverHandler handler, std::string* error) {
  if (lock_fd_ < 0 || listener_) {
    if (error) *error = "lock not held or already listening";
    return false;
  }
  sockaddr_un addr{};
  if (!socket_address(dir_, &addr)) {
    if (error) *error = "socket path too long";
    return false;
  }
  auto l = std::make_unique<TListener>();
  l->handler = std::move(handler);
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    set_error(error, "pipe2");
    return false;
  }
  l->stop_read = pipe_fds[0];
  l->stop_write = pipe_fds[1];
  l->listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (l->listen_fd < 0) {
    set_error(error, "socket");
    return false;
  }
  unlink(addr.sun_path);
  if (bind(l->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    set_error(error, "bind");
    return false;
  }
  if (chmod(addr.sun_path, 0600) != 0 || listen(l->listen_fd, kBacklog) != 0) {
    set_error(error, "listen");
    unlink(addr.sun_path);
    return false;
  }
  TListener* raw = l.get();
  l->thread = std::thread([raw] { raw->Run(); });
  listener_ = std::move(l);
  return true;
}

void TSingleInstance::Stop() {
  if (!listener_) return;
  listener_.reset();
  unlink((dir_ + kSocketName).c_str());
}

// ---- The second copy's side ----

THandOverStatus os_hand_over(const std::string& dir_in, uint32_t msg, std::string_view payload,
                             int32_t* answer, int timeout_ms) {
  std::string dir = dir_in;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  if (!os_instance_folder_ok(dir, false)) return THandOverStatus::kRefused;
  std::string frame = os_handover_build(msg, payload);
  sockaddr_un addr{};
  if (frame.empty() || !socket_address(dir, &addr)) return THandOverStatus::kRefused;
  auto deadline = TClock::now() + std::chrono::milliseconds(timeout_ms);
  // Non-blocking, so a listener whose queue is full (a hung copy with many
  // starts waiting) cannot hold us past the deadline in connect().
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return THandOverStatus::kNotAnswering;
  THandOverStatus status = THandOverStatus::kNotAnswering;
  uint8_t buf[4];
  if (connect_until(fd, addr, deadline, &status)) {
    if (!peer_is_us(fd)) {
      status = THandOverStatus::kRefused;
    } else if (write_all(fd, frame.data(), frame.size(), deadline) && read_exact(fd, buf, sizeof(buf), deadline)) {
      *answer = int32_t(get_u32(buf));
      status = THandOverStatus::kAnswered;
    }
  }
  close(fd);
  return status;
}
