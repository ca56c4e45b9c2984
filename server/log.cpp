#include "server/log.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/admin_records.h"
#include "protocol/commands.h"
#include "server/client_data.h"

std::atomic<int> kyv_debug{0};
std::atomic<bool> kyv_verbose{false};
std::atomic<int64_t> kyv_curtime{0};

namespace {

constexpr size_t kLogPathMax = 511;
constexpr size_t kThreadNameMax = 50;
constexpr size_t kPrefixMax = 199;
constexpr size_t kMessageMax = 2000;

std::mutex log_lock;          // held for every write, and while the descriptor is swapped or cut
int log_fd = -1;
std::string log_path;
int log_perm = 0640;
int64_t log_limit = 0;
thread_local char thread_name[kThreadNameMax + 1];

int open_log_file() {
  return ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, log_perm);
}

// Writes all of `s`, retrying short writes; failures are not reported.
void write_all(int fd, const char* s, size_t n) {
  while (n > 0 && fd >= 0) {
    ssize_t w = ::write(fd, s, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    s += w;
    n -= static_cast<size_t>(w);
  }
}

void emit(const std::string& line) {
  std::lock_guard<std::mutex> g(log_lock);
  write_all(log_fd, line.data(), line.size());
  if (kyv_verbose.load(std::memory_order_relaxed)) write_all(STDOUT_FILENO, line.data(), line.size());
}

}  // namespace

int64_t kyv_now() {
  // The precise clock: time() may lag a tick behind what the database reads.
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  int64_t t = static_cast<int64_t>(ts.tv_sec);
  kyv_curtime.store(t, std::memory_order_relaxed);
  return t;
}

int log_open(const char* path, int perm, int64_t limit) {
  std::lock_guard<std::mutex> g(log_lock);
  log_path.assign(path, strnlen(path, kLogPathMax));
  log_perm = perm;
  log_limit = limit;
  int fd = open_log_file();
  if (fd < 0) {
    fprintf(stderr, "fatal: log_open(): failed to open log file %s: %s\n", log_path.c_str(), strerror(errno));
    return -1;
  }
  if (log_fd >= 0) ::close(log_fd);
  log_fd = fd;
  return 0;
}

int log_reopen() {
  std::lock_guard<std::mutex> g(log_lock);
  int fd = open_log_file();
  if (fd < 0) {
    fprintf(stderr, "fatal: log_reopen(): failed to open log file %s: %s\n", log_path.c_str(), strerror(errno));
    return -1;
  }
  if (log_fd >= 0) ::close(log_fd);
  log_fd = fd;
  return 0;
}

void log_close() {
  std::lock_guard<std::mutex> g(log_lock);
  if (log_fd >= 0) ::close(log_fd);
  log_fd = -1;
}

int log_set_thread_name(const char* fmt, ...) {
  if (fmt == nullptr) return -1;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(thread_name, sizeof thread_name, fmt, ap);
  va_end(ap);
  // The system's name of the thread too (at most 15 bytes), so that tools
  // such as top -H and the benchmark tell the threads apart.
  const std::string os_name = (std::string("kyvd-") + thread_name).substr(0, 15);
  pthread_setname_np(pthread_self(), os_name.c_str());
  return 0;
}

void log_msg(const client_data* c, const char* fmt, ...) {
  time_t now = static_cast<time_t>(kyv_now());
  struct tm tmv;
  localtime_r(&now, &tmv);
  char date[64];
  strftime(date, sizeof date, "%a %b %d %H:%M:%S %Y", &tmv);

  char ctx[160] = "";
  if (c != nullptr) {
    const char* mark = c->repl_mark > 0 ? "+" : (c->repl_mark < 0 ? "-" : "");
    snprintf(ctx, sizeof ctx, " %d uid(%s%d) %s(%d:%d)", c->fd, mark, c->uid, kyv_cmd_name(c->cmd).c_str(), c->step,
             static_cast<int>(c->state.load(std::memory_order_relaxed)));
  }
  char prefix[512];
  snprintf(prefix, sizeof prefix, "%s [%s%s] ", date, thread_name[0] ? thread_name : "main", ctx);
  prefix[kPrefixMax] = '\0';  // the prefix is cut at 199 characters

  char msg[kMessageMax + 1];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);

  std::string line;
  line.reserve(strlen(prefix) + strlen(msg) + 2);
  line += prefix;
  line += msg;
  line += "\r\n";
  emit(line);
}

void log_dump(const void* bytes, size_t len) {
  int level = kyv_debug.load(std::memory_order_relaxed);
  if (level < 2 || bytes == nullptr || len == 0) return;
  const auto* p = static_cast<const unsigned char*>(bytes);
  const size_t shown = std::min(len, static_cast<size_t>(level) * 16);
  // Password records of the administrative messages travel inside many
  // frames (the dispatch daemon's, batches, stored messages sent on):
  // their data is shown as "**" wherever it stands.
  std::vector<bool> secret(shown, false);
  for (const auto& [at, n] : kyv_admin_secret_spans(bytes, len, shown))
    for (size_t k = at; k < at + n && k < shown; ++k) secret[k] = true;
  std::string out;
  for (size_t off = 0; off < shown; off += 16) {
    out += '\t';
    for (size_t i = 0; i < 16 && off + i < shown; ++i) {
      if (i == 0 || i == 8) out += "  ";
      char hex[4];
      if (secret[off + i]) snprintf(hex, sizeof hex, "** ");
      else snprintf(hex, sizeof hex, "%02x ", p[off + i]);
      out += hex;
    }
    out += "\r\n";
  }
  emit(out);
}

void log_rotate() {
  if (log_limit == 0) return;
  struct stat st;
  {
    std::lock_guard<std::mutex> g(log_lock);
    if (log_fd < 0 || fstat(log_fd, &st) != 0) return;
  }
  if (st.st_size <= log_limit) return;
  log_msg(nullptr, "Log file rotated");
  std::string old = log_path + ".old";
  bool renamed;
  {
    std::lock_guard<std::mutex> g(log_lock);
    ::unlink(old.c_str());
    renamed = ::rename(log_path.c_str(), old.c_str()) == 0;
    if (!renamed && log_fd >= 0) {
      // The old file could not be moved aside: start the log afresh in place.
      if (ftruncate(log_fd, 0) != 0) {
        // Nothing more to do: the log goes on growing, as a failed write would.
      }
    }
  }
  if (renamed) log_reopen();
  log_msg(nullptr, "Log file rotated");
}
