// systemd's readiness protocol: one datagram per state change to the
// socket named in NOTIFY_SOCKET.

#include "platform/service/service_manager.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

// Reads the environment on each call, so a change to NOTIFY_SOCKET shows at once.
bool service_notify_enabled() {
  const char* path = getenv("NOTIFY_SOCKET");
  return path != nullptr && path[0] != '\0';
}

int service_notify(const char* text) {
  const char* path = getenv("NOTIFY_SOCKET");
  if (path == nullptr || path[0] == '\0') return 0;
  if (text == nullptr) {
    errno = EINVAL;
    return -1;
  }

  // The zeroed address supplies both the leading NUL of an abstract name and the terminator of a
  // path; the copies below write neither.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  size_t len = strlen(path);
  socklen_t addr_len = 0;
  if (path[0] == '@') {
    // Abstract name: a NUL byte instead of the '@', no terminator counted.
    if (len > sizeof addr.sun_path) {
      errno = ENAMETOOLONG;
      return -1;
    }
    memcpy(addr.sun_path + 1, path + 1, len - 1);
    // The length marks where an abstract name ends: "@kyv" has len 4, counted as the NUL plus
    // three letters.
    addr_len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len);
  } else if (path[0] == '/') {
    // Equality is refused here, unlike above, because a path also needs room for its terminator.
    if (len >= sizeof addr.sun_path) {
      errno = ENAMETOOLONG;
      return -1;
    }
    memcpy(addr.sun_path, path, len);
    addr_len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len + 1);
  } else {
    errno = EAFNOSUPPORT;
    return -1;
  }

  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  size_t text_len = strlen(text);
  ssize_t sent;
  do {
    sent = sendto(fd, text, text_len, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), addr_len);
  } while (sent < 0 && errno == EINTR);
  // close() may overwrite errno, so the send's value is kept for the caller.
  int saved = errno;
  close(fd);
  if (sent < 0) {
    errno = saved;
    return -1;
  }
  if (static_cast<size_t>(sent) != text_len) {
    errno = EMSGSIZE;
    return -1;
  }
  return 0;
}
