// A blocking loopback client for the server's tests: raw frames, with RC4
// when the session is encrypted.
#pragma once

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include "protocol/rc4.h"
#include "protocol/wire.h"
#include "platform/core/tests/free_port.h"

class TestClient {
 public:
  TestClient() = default;
  ~TestClient() { Close(); }
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  bool Connect(int port, const char* host = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host, &a.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
    // A signal (a fuzzer's timer, a profiler) can interrupt the connect,
    // which then goes on by itself: wait for its outcome.
    if (errno != EINTR) return false;
    if (PollFor(fd_, POLLOUT, 10000) <= 0) return false;
    int err = 0;
    socklen_t len = sizeof err;
    return getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
  }

  // poll() on one descriptor for `events` within timeout_ms, resumed after
  // a signal with the time left: a test process may have timers of its own
  // (a fuzzer's run limit), and a wait cut short by their signal must not
  // look like a silent peer. What poll() returns; 0 on time-out.
  static int PollFor(int fd, short events, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      pollfd p{fd, events, 0};
      const int r = ::poll(&p, 1, timeout_ms);
      if (r >= 0 || errno != EINTR) return r;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return 0;
      timeout_ms = static_cast<int>(left.count());
    }
  }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    encrypted_ = false;
  }

  // Takes over a connected socket (one a test accepted), in clear.
  void Adopt(int fd) {
    Close();
    fd_ = fd;
  }

  void Encrypt(const uint8_t key[16]) {
    kyv_rc4_init(&send_, key, 16);
    kyv_rc4_init(&recv_, key, 16);
    encrypted_ = true;
  }

  bool Send(std::string bytes) {
    if (encrypted_) kyv_rc4_crypt(&send_, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t w = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      off += static_cast<size_t>(w);
    }
    return true;
  }

  bool SendU32s(std::initializer_list<uint32_t> words, int cmd = -1) {
    std::string s;
    if (cmd >= 0) s.push_back(static_cast<char>(cmd));
    for (uint32_t w : words) kyv_put_u32(s, w);
    return Send(s);
  }

  // Reads exactly n bytes; false on close, error or time-out.
  bool Read(size_t n, std::string* out, int timeout_ms = 10000) {
    out->clear();
    while (out->size() < n) {
      if (PollFor(fd_, POLLIN, timeout_ms) <= 0) return false;
      char buf[65536];
      size_t want = std::min(n - out->size(), sizeof buf);
      ssize_t r = ::recv(fd_, buf, want, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      out->append(buf, static_cast<size_t>(r));
    }
    if (encrypted_) kyv_rc4_crypt(&recv_, reinterpret_cast<uint8_t*>(out->data()), out->size());
    return true;
  }

  int ReadByte(int timeout_ms = 10000) {
    std::string b;
    if (!Read(1, &b, timeout_ms)) return -1;
    return static_cast<uint8_t>(b[0]);
  }

  uint32_t ReadU32(int timeout_ms = 10000) {
    std::string b;
    if (!Read(4, &b, timeout_ms)) return 0xFFFFFFFFu;
    return kyv_get_u32(b.data());
  }

  // Reads what arrives within the time-out (decrypted) onto *out: the bytes
  // read, 0 once the other side has closed, -1 on time-out or error.
  int ReadSome(std::string* out, int timeout_ms) {
    if (PollFor(fd_, POLLIN, timeout_ms) <= 0) return -1;
    char buf[65536];
    ssize_t r;
    do r = ::recv(fd_, buf, sizeof buf, 0);
    while (r < 0 && errno == EINTR);
    if (r <= 0) return r == 0 ? 0 : -1;
    if (encrypted_) kyv_rc4_crypt(&recv_, reinterpret_cast<uint8_t*>(buf), static_cast<size_t>(r));
    out->append(buf, static_cast<size_t>(r));
    return static_cast<int>(r);
  }

  // Sends nothing more: the other side reads the end of the stream.
  void ShutdownSend() { ::shutdown(fd_, SHUT_WR); }

  // True when the server has closed the connection (nothing more arrives).
  bool ClosedByPeer(int timeout_ms = 10000) {
    if (PollFor(fd_, POLLIN, timeout_ms) <= 0) return false;
    char b;
    ssize_t r;
    do r = ::recv(fd_, &b, 1, 0);
    while (r < 0 && errno == EINTR);
    return r == 0;
  }

  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool encrypted_ = false;
  kyv_rc4 send_{}, recv_{};
};

// A free port on loopback address `host`.
inline int FreePort(const char* host = "127.0.0.1") { return FreeLoopbackPort(host); }
