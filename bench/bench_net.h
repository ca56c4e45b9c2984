// Loopback sockets of the benchmarks' clients and relay.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace bench {

// 127.0.0.1:port (0: any free port, for a listen socket).
inline sockaddr_in loopback_address(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A new socket connected to 127.0.0.1:port with TCP_NODELAY: every frame
// goes out in one write, so a small confirmation never waits for the
// server's delayed acknowledgement and the figures do not measure the
// client's Nagle delay. With non_blocking the connect may still be under
// way (its end is reported as writable). The socket, or -1 with errno set.
inline int loopback_connect(int port, bool non_blocking) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (non_blocking ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const sockaddr_in a = loopback_address(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 && !(non_blocking && errno == EINPROGRESS)) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

}  // namespace bench
