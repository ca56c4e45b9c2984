// The server's log file: one line per event, stamped with the local time,
// the writing thread's name and, for a connection, its context. Every
// thread may write; lines never mix.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

struct client_data;

// Debug level (-d or the `debug` key) and the verbose flag (-V: lines are
// echoed to standard output too).
extern std::atomic<int> kyv_debug;
extern std::atomic<bool> kyv_verbose;

// The process-wide clock, UTC seconds: refreshed by every log line and by
// the main loop's tick. Server logic reads it instead of the system clock.
extern std::atomic<int64_t> kyv_curtime;
int64_t kyv_now();  // refreshes kyv_curtime and returns it

// Opens the log for appending (created with `perm` when missing). `limit`
// is the size above which log_rotate moves it aside (0: never).
// 0, or -1 after a message on standard error.
int log_open(const char* path, int perm, int64_t limit);
// Opens the same path again and swaps descriptors; on failure keeps the old
// one. 0 or -1.
int log_reopen();
void log_close();
// Names the calling thread in its log lines (cut at 50 characters).
int log_set_thread_name(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Writes one line; `c` adds the connection's context.
void log_msg(const client_data* c, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Hexadecimal dump of a frame at debug level 2 and above (level lines of 16
// bytes). The data of administrative password records is shown as "**".
void log_dump(const void* bytes, size_t len);
// Moves the log aside to "<path>.old" when it is larger than the limit.
void log_rotate();

// Shorthand for trace lines written only at a given debug level.
#define LOG_AT(level, c, ...)                              \
  do {                                                     \
    if (kyv_debug.load(std::memory_order_relaxed) >= (level)) log_msg((c), __VA_ARGS__); \
  } while (0)
