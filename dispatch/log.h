// The dispatch daemon's log and the few system primitives it is written
// against: a log file with per-thread names and debug levels, thread start
// at the lowest priority, the wait on one socket, the host resolver.
//
// Every function here may be called from any thread once log_open() ran.
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>

// Debug level (-d and the key `debug`): 0 start, stop, errors and warnings;
// 1 adds the debug lines; 2 and above add frame dumps of `level` lines and
// statement traces; 10 and above the database lock traces.
extern int log_debug_level;
// Echo every line to standard output as well (-V).
extern bool log_echo;

constexpr int kLogPathMax = 511;        // longest log file path kept
constexpr int kLogThreadNameMax = 50;   // longest thread name kept
constexpr int kLogPrefixMax = 99;       // longest line prefix (time and thread)
constexpr int kLogMessageMax = 2000;    // longest message behind the prefix

// Turns per-thread names on or off (on in the daemon). Call before log_open.
void log_set_thread_names(bool on);

// Opens (creates, appends to) the log file with the given permission and
// remembers both for log_reopen. 0, or -1 after
// "fatal: log_open(): failed to open log file %s: %s" on standard error.
int log_open(const char* path, int mode);

// Closes and opens the file again (the outside tool moved it away). 0 or -1
// after "fatal: log_reopen(): failed to open log file %s: %s".
int log_reopen();

// Names the calling thread in its log lines (at most 50 characters).
// Does nothing without per-thread names.
void log_set_thread_name(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// One line: local time, the thread's name ("main" without one) or the
// process id, the message (cut at 2000 characters), a line feed; written to
// the file in one write.
void log_msg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The same at debug level 1 and above; its prefix ends in '_'.
void log_msg_debug(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Hex dump of data at debug level 2 and above: 16 bytes a line, at most as
// many lines as the debug level. The data of password records shows as **.
void log_dump(const void* data, size_t size);

// Closes the file and forgets the calling thread's name.
void log_close();

// ---- Portability ----------------------------------------------------------

// Starts a detached thread running proc(arg) in the idle scheduling class.
// A thread that cannot be started ends the process: "Thread creation
// failed: %s" on standard error, exit code 1; a refused priority is only
// logged.
void thread_start(void* (*proc)(void*), void* arg);

// Waits until the socket is readable (or has an error or hang-up) for at
// most timeout_ms. 1 ready, 0 time-out. Time-outs above 1000 ms count whole
// seconds only. A wait that fails for any reason but an interrupt prints
// "res = %d, errno = %d, WSAGetLastError = %d" on standard output, sets
// socket_wait_failed and returns -1: the daemon's loops then end and the
// process stops in order.
int socket_wait_readable(int fd, int timeout_ms);
extern std::atomic<bool> socket_wait_failed;

// The first IPv4 address of a host name (network byte order) in *addr.
// true when found.
bool resolve_host(const char* name, uint32_t* addr);
