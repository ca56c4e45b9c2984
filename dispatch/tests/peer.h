// A scripted message server on loopback for the client library's tests:
// it accepts one connection and runs a script on its own thread, reading
// and writing exact byte counts, with RC4 when the script switches it on.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "protocol/commands.h"
#include "protocol/rc4.h"
#include "protocol/wire.h"

class ScriptPeer {
 public:
  // Each side of the scripted connection.
  struct Side {
    int fd = -1;
    bool encrypted = false;
    kyv_rc4 send{}, recv{};
    bool ok = true;  // false after a short read or a failed write

    void Encrypt(const uint8_t key[16]) {
      kyv_rc4_init(&send, key, 16);
      kyv_rc4_init(&recv, key, 16);
      encrypted = true;
    }
    // Writes bytes; with split > 0 they go out in pieces of that size with a
    // pause between, so the reader sees them arrive apart.
    void Write(std::string bytes, size_t split = 0) {
      if (encrypted) kyv_rc4_crypt(&send, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
      size_t off = 0;
      while (off < bytes.size()) {
        size_t n = split == 0 ? bytes.size() - off : std::min(split, bytes.size() - off);
        ssize_t w = ::send(fd, bytes.data() + off, n, MSG_NOSIGNAL);
        if (w <= 0) {
          ok = false;
          return;
        }
        off += static_cast<size_t>(w);
        if (split != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    void Byte(int b) { Write(std::string(1, static_cast<char>(b))); }
    void U32(uint32_t v) {
      std::string s;
      kyv_put_u32(s, v);
      Write(s);
    }
    std::string Read(size_t n) {
      std::string out(n, '\0');
      size_t got = 0;
      while (got < n) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) break;
        ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
      }
      if (got < n) {
        ok = false;
        out.resize(got);
      }
      if (encrypted) kyv_rc4_crypt(&recv, reinterpret_cast<uint8_t*>(out.data()), out.size());
      return out;
    }
    int ReadByte() {
      std::string b = Read(1);
      return b.size() == 1 ? static_cast<uint8_t>(b[0]) : -1;
    }
    uint32_t ReadU32() {
      std::string b = Read(4);
      return b.size() == 4 ? kyv_get_u32(b.data()) : 0xFFFFFFFFu;
    }
    // The greeting and the login answer up to the server's C_OK; returns the
    // protocol word the client asked for.
    uint32_t Greet(uint32_t* uid = nullptr) {
      std::string hello(1, static_cast<char>(C_HELLO));
      for (uint32_t w : {0x401u, 7u, 1234u, 0u, 0u}) kyv_put_u32(hello, w);
      Write(hello);
      std::string answer = Read(12);
      if (answer.size() != 12) return 0;
      if (uid != nullptr) *uid = kyv_get_u32(answer.data() + 4);
      Byte(C_OK);
      return kyv_get_u32(answer.data());
    }
  };

  ScriptPeer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_fd_, 4);
    socklen_t l = sizeof a;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &l);
    port_ = ntohs(a.sin_port);
  }
  ~ScriptPeer() {
    Join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
  }

  // Accepts the next connection on a thread and runs script on it; the
  // socket closes when the script returns.
  void Run(std::function<void(Side&)> script) {
    Join();
    thread_ = std::thread([this, script] {
      pollfd p{listen_fd_, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) return;
      Side s;
      s.fd = ::accept(listen_fd_, nullptr, nullptr);
      if (s.fd < 0) return;
      int one = 1;
      setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      script(s);
      ::close(s.fd);
    });
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }

 private:
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};
