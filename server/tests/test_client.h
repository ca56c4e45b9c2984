// A blocking loopback client for the server's tests: raw frames, with RC4
// when the session is encrypted.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <algorithm>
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
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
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
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, timeout_ms) <= 0) return false;
      char buf[65536];
      size_t want = std::min(n - out->size(), sizeof buf);
      ssize_t r = ::recv(fd_, buf, want, 0);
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
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return -1;
    char buf[65536];
    ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
    if (r <= 0) return r == 0 ? 0 : -1;
    if (encrypted_) kyv_rc4_crypt(&recv_, reinterpret_cast<uint8_t*>(buf), static_cast<size_t>(r));
    out->append(buf, static_cast<size_t>(r));
    return static_cast<int>(r);
  }

  // Sends nothing more: the other side reads the end of the stream.
  void ShutdownSend() { ::shutdown(fd_, SHUT_WR); }

  // True when the server has closed the connection (nothing more arrives).
  bool ClosedByPeer(int timeout_ms = 10000) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char b;
    return ::recv(fd_, &b, 1, 0) == 0;
  }

  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool encrypted_ = false;
  kyv_rc4 send_{}, recv_{};
};

// A free port on loopback address `host`.
inline int FreePort(const char* host = "127.0.0.1") { return FreeLoopbackPort(host); }
