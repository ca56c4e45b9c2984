// What the service layer's tests and the daemons' service wrapper tests
// share: a private temporary folder, whole-file reads, an environment
// variable set for one scope, and a datagram socket standing in for
// systemd's notification socket.
#pragma once

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/tests/read_file.h"

namespace kyvsvc {

// A new folder under /tmp; "" when none could be made.
inline std::string make_temp_dir() {
  char dir[] = "/tmp/kyv-svc-XXXXXX";
  if (mkdtemp(dir) == nullptr) return std::string();
  return dir;
}

// The whole file; "" when it cannot be read.
// Sets or clears (value nullptr) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

// A datagram socket bound as systemd's notification socket is: at a path in
// a folder of its own, or at an abstract name ("@..."). name() is the text
// NOTIFY_SOCKET carries.
class NotifySocket {
 public:
  explicit NotifySocket(bool abstract = false) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    socklen_t len;
    if (abstract) {
      name_ = "@kyv-notify-test-" + std::to_string(getpid());
      memcpy(addr.sun_path + 1, name_.c_str() + 1, name_.size() - 1);
      len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size());
    } else {
      dir_ = make_temp_dir();
      name_ = dir_ + "/notify";
      memcpy(addr.sun_path, name_.c_str(), name_.size());
      len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size() + 1);
    }
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0;
  }
  ~NotifySocket() {
    close(fd_);
    if (!dir_.empty()) {
      unlink(name_.c_str());
      rmdir(dir_.c_str());
    }
  }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  bool bound() const { return bound_; }
  const std::string& name() const { return name_; }

  // The next datagram already queued, or "" when there is none.
  std::string Take() {
    char buf[512];
    ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }

  // Every datagram queued so far.
  std::vector<std::string> TakeAll() {
    std::vector<std::string> got;
    for (std::string one = Take(); !one.empty(); one = Take()) got.push_back(one);
    return got;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
  std::string dir_;
  std::string name_;
};

}  // namespace kyvsvc
