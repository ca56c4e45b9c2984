// The daemon's log file and its system primitives.
#include "dispatch/log.h"

#include "protocol/admin_records.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

// Appends timestamped lines to a log file, and also starts threads, waits on sockets and looks up
// IPv4 addresses. log_msg and log_msg_debug go through log_vline to log_write, while log_dump
// builds its own rows and calls log_write directly. Threads share one descriptor, used and
// replaced under log_file_lock. log_open must come before log_reopen, which reuses the path and
// mode it stored.
int log_debug_level = 0;
bool log_echo = false;
std::atomic<bool> socket_wait_failed{false};

namespace {

std::mutex log_file_lock;       // guards the descriptor against a reopen
int log_fd = -1;                // the open log file, -1 when closed
char log_path[kLogPathMax + 1];  // remembered for log_reopen
int log_mode = 0640;
bool log_thread_names = false;
thread_local std::string log_thread_name;  // empty: shown as "main"

// Opens the new file before closing the old one, so a failed reopen leaves logging on the previous
// descriptor.
int log_open_file(const char* who) {
  int fd = open(log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, log_mode);
  if (fd < 0) {
    fprintf(stderr, "fatal: %s(): failed to open log file %s: %s\n", who, log_path, strerror(errno));
    return -1;
  }
  std::lock_guard<std::mutex> g(log_file_lock);
  if (log_fd >= 0) close(log_fd);
  log_fd = fd;
  return 0;
}

// Writes a whole line to the file and, with the echo switch, to standard
// output. One write each, so lines of different threads never mix.
void log_write(const char* line, size_t n) {
  {
    // Held across the write so that a reopen cannot close the descriptor in the middle of it.
    std::lock_guard<std::mutex> g(log_file_lock);
    if (log_fd >= 0) {
      ssize_t w = write(log_fd, line, n);
      (void)w;
    }
  }
  if (log_echo) {
    ssize_t w = write(1, line, n);
    (void)w;
  }
}

// Formats prefix and message into one line and writes it.
void log_vline(bool debug, const char* fmt, va_list ap) {
  char when[64];
  time_t now = time(nullptr);
  struct tm tmv;
  localtime_r(&now, &tmv);
  strftime(when, sizeof when, "%a %b %d %H:%M:%S %Y", &tmv);

  char line[kLogPrefixMax + 1 + kLogMessageMax + 1 + 2];
  int p;
  char end = debug ? '_' : ' ';
  if (log_thread_names) {
    const char* name = log_thread_name.empty() ? "main" : log_thread_name.c_str();
    p = snprintf(line, kLogPrefixMax + 1, "%s [%s]%c", when, name, end);
  } else {
    p = snprintf(line, kLogPrefixMax + 1, "%s [%d]%c", when, static_cast<int>(getpid()), end);
  }
  if (p < 0) p = 0;
  // snprintf returns the length the text would have had, so a cut prefix must be clamped to what
  // was stored; the message length below needs the same.
  if (p > kLogPrefixMax) p = kLogPrefixMax;
  int m = vsnprintf(line + p, kLogMessageMax + 1, fmt, ap);
  if (m < 0) m = 0;
  if (m > kLogMessageMax) m = kLogMessageMax;
  // The newline replaces the terminating NUL, so the line is written by length.
  line[p + m] = '\n';
  log_write(line, static_cast<size_t>(p + m + 1));
}

}  // namespace

void log_set_thread_names(bool on) { log_thread_names = on; }

int log_open(const char* path, int mode) {
  snprintf(log_path, sizeof log_path, "%s", path);
  log_mode = mode;
  return log_open_file("log_open");
}

int log_reopen() { return log_open_file("log_reopen"); }

// Does nothing until log_set_thread_names(true) has run; the name belongs to the calling thread
// alone.
void log_set_thread_name(const char* fmt, ...) {
  if (!log_thread_names) return;
  char name[kLogThreadNameMax + 1];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(name, sizeof name, fmt, ap);
  va_end(ap);
  log_thread_name = name;
}

void log_msg(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  log_vline(false, fmt, ap);
  va_end(ap);
}

void log_msg_debug(const char* fmt, ...) {
  if (log_debug_level <= 0) return;
  va_list ap;
  va_start(ap, fmt);
  log_vline(true, fmt, ap);
  va_end(ap);
}

void log_dump(const void* data, size_t size) {
  if (log_debug_level < 2) return;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // The debug level doubles as the row limit: level 2 shows at most 2 rows, 32 bytes.
  size_t max_lines = static_cast<size_t>(log_debug_level);
  // The password digests of administrative records are never shown.
  const auto secrets = kyv_admin_secret_spans(p, size, max_lines * 16);
  const auto secret = [&](size_t i) {
    for (const auto& [at, len] : secrets)
      if (i >= at && i < at + len) return true;
    return false;
  };
  char line[128];
  // A full row takes 1 tab, 4 spaces, 16 * 3 characters and a newline, 54 of the 128 bytes.
  for (size_t at = 0, lines = 0; at < size && lines < max_lines; at += 16, ++lines) {
    int n = 0;
    line[n++] = '\t';
    for (size_t i = at; i < size && i < at + 16; ++i) {
      if ((i - at) % 8 == 0) {
        line[n++] = ' ';
        line[n++] = ' ';
      }
      if (secret(i))
        n += snprintf(line + n, sizeof line - static_cast<size_t>(n), "** ");
      else
        n += snprintf(line + n, sizeof line - static_cast<size_t>(n), "%02x ", p[i]);
    }
    line[n++] = '\n';
    log_write(line, static_cast<size_t>(n));
  }
}

void log_close() {
  log_thread_name.clear();
  std::lock_guard<std::mutex> g(log_file_lock);
  if (log_fd >= 0) close(log_fd);
  log_fd = -1;
}

void thread_start(void* (*proc)(void*), void* arg) {
  pthread_t th;
  // pthread calls return the error number instead of setting errno, hence strerror(r).
  int r = pthread_create(&th, nullptr, proc, arg);
  if (r != 0) {
    fprintf(stderr, "Thread creation failed: %s\n", strerror(r));
    exit(1);
  }
  // The served users' threads yield to everything else: the idle class.
  // A system that refuses it leaves the thread at the normal priority.
  sched_param sp{};
  // SCHED_IDLE accepts only static priority 0.
  sp.sched_priority = 0;
  r = pthread_setschedparam(th, SCHED_IDLE, &sp);
  if (r != 0) log_msg("WARNING: Setting sched priority failed: %s", strerror(r));
  // Detached last, because the handle must stay valid for the scheduling call even if the thread
  // has already finished.
  pthread_detach(th);
}

// Returns 1 when poll reports an event, which includes a hangup or socket error, 0 on time-out and
// -1 on failure.
int socket_wait_readable(int fd, int timeout_ms) {
  // Waits above one second are cut to whole seconds: 2500 becomes 2000, while 10 stays 10.
  if (timeout_ms > 1000) timeout_ms = timeout_ms / 1000 * 1000;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int res = poll(&p, 1, timeout_ms);
    if (res >= 0) return res > 0 ? 1 : 0;
    // A signal restarts the wait with the full time-out, so the total can exceed it.
    if (errno == EINTR) continue;
    // Saved first, since printf may change errno.
    int err = errno;
    printf("res = %d, errno = %d, WSAGetLastError = %d\n", res, err, err);
    fflush(stdout);
    socket_wait_failed = true;
    return -1;
  }
}

// Stores the first IPv4 result in network byte order; on failure *addr is left untouched.
bool resolve_host(const char* name, uint32_t* addr) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &res) != 0 || res == nullptr) return false;
  *addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(res);
  return true;
}
