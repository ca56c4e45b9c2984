// Detaching a daemon started by hand into the background, with the start
// result handed back to the process the user started, so that the command
// line reports a failed start with a non-zero exit code.

#include "platform/service/service_manager.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace {

// Write end of the result pipe in the detached grandchild; -1 once reported.
std::atomic<int> g_detach_fd{-1};

// Points the given descriptors at /dev/null. Returns 0 or -1.
int detach_to_dev_null(std::initializer_list<int> fds) {
  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return -1;
  int rc = 0;
  for (int fd : fds) {
    if (dup2(null_fd, fd) < 0) rc = -1;
  }
  close(null_fd);
  return rc;
}

// The exit code the waiting process ends with for a reported result.
int detach_exit_code(int result) {
  if (result == 0) return 0;
  if (result > 0 && result < 256) return result;
  return 1;
}

// Writes the whole result word; EINTR is retried.
void detach_write_result(int fd, int code) {
  const char* p = reinterpret_cast<const char*>(&code);
  size_t left = sizeof code;
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// Reads the result word from the pipe. End of file before a whole word (the
// daemon ended without reporting) gives 1.
int detach_read_result(int fd) {
  int code = 0;
  char* p = reinterpret_cast<char*>(&code);
  size_t got = 0;
  while (got < sizeof code) {
    ssize_t n = read(fd, p + got, sizeof code - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 1;
    got += static_cast<size_t>(n);
  }
  return code;
}

}  // namespace

int service_detach() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  // Buffered output would otherwise be written once by every process.
  fflush(stdout);
  fflush(stderr);

  pid_t pid = fork();
  if (pid < 0) {
    int saved = errno;
    close(fds[0]);
    close(fds[1]);
    errno = saved;
    return -1;
  }
  if (pid > 0) {
    // The process the user started: wait for the daemon's start result.
    close(fds[1]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    _exit(detach_exit_code(detach_read_result(fds[0])));
  }

  // First child: a new session, then the grandchild that runs the daemon.
  close(fds[0]);
  if (setsid() < 0) {
    detach_write_result(fds[1], 1);
    _exit(1);
  }
  pid = fork();
  if (pid < 0) {
    detach_write_result(fds[1], 1);
    _exit(1);
  }
  if (pid > 0) _exit(0);

  detach_to_dev_null({STDIN_FILENO, STDOUT_FILENO});
  g_detach_fd.store(fds[1]);
  return 0;
}

void service_detach_done(int result) {
  int fd = g_detach_fd.exchange(-1);
  if (fd < 0) return;
  fflush(stderr);
  detach_write_result(fd, detach_exit_code(result));
  close(fd);
  detach_to_dev_null({STDERR_FILENO});
}
