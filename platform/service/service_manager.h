// The service manager's role on Linux.
//
// The daemons run either in the foreground under systemd (a unit file of
// Type=notify that this layer writes and removes) or detached into the
// background when started by hand with "-k run". Stop and reload requests
// arrive as signals: SIGTERM and SIGINT stop the daemon, SIGHUP reopens its
// log. The pieces here are independent of each other; daemon-common's
// service wrapper puts them together.
//
// Order that matters in a daemon's main:
//  1. service_detach() forks, and only the calling thread survives a fork:
//     it must run before any other thread is started.
//  2. service_signals_start() blocks the signals in the calling thread so
//     that every thread started later inherits the mask: call it after the
//     detach and before the first worker thread.
#pragma once

#include <string>

// ---- Signals ----------------------------------------------------------------

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread, ignores SIGPIPE
// (a peer that went away shows as EPIPE on the write instead), and starts one
// thread that waits for the blocked signals with sigwait and calls
// on_signal(signo) for each. The callback runs in that ordinary thread, so
// it may log and take locks; it must not call service_signals_stop().
// Returns 0, or -1 with errno (EINVAL: no callback; EBUSY: already started).
int service_signals_start(void (*on_signal)(int signo));

// Stops the signal thread and restores the signal mask that the calling
// thread had before service_signals_start(). Call it from the thread that
// started the signals. A signal that arrives while stopping may be dropped.
// Meant for tests and orderly shutdown; harmless when not started.
void service_signals_stop();

// ---- Detaching into the background ------------------------------------------

// Detaches the process from its terminal: fork, setsid, fork again, so the
// daemon runs in a grandchild that is no session leader and cannot regain a
// controlling terminal. Standard input and output go to /dev/null at once;
// standard error stays on the caller's terminal until the start result is
// reported, so the daemon's start-up messages still reach the user.
//
// The original process does not return: it waits until the grandchild calls
// service_detach_done() (or dies) and then ends with _exit(): 0 when the
// start succeeded, the reported code otherwise (1 when the grandchild ended
// without reporting). The intermediate child ends with _exit(0).
//
// The working directory is kept, so relative paths given on the command line
// keep their meaning.
//
// Returns 0 in the grandchild, or -1 with errno in the original process when
// the pipe or the first fork failed (the process is then not detached).
int service_detach();

// Reports the daemon's start result to the waiting original process and
// moves standard error to /dev/null. result 0 means started; a value from 1
// to 255 becomes the exit code of the original process, any other non-zero
// value exit code 1. Only the first call after service_detach() has an
// effect; without a detach it does nothing.
void service_detach_done(int result);

// ---- systemd notification ---------------------------------------------------

// True when the process was started by systemd with a notification socket
// (NOTIFY_SOCKET is set and not empty).
bool service_notify_enabled();

// Sends one notification datagram such as "READY=1", "STOPPING=1" or
// "STATUS=..." to the socket named by NOTIFY_SOCKET (a path, or an abstract
// name written with a leading '@'). Returns 0 when sent or when NOTIFY_SOCKET
// is not set, -1 with errno when the address is unusable or the send failed.
// Any thread may call it.
int service_notify(const char* text);

// ---- Unit files ----------------------------------------------------------------

// The folder unit files go to: $KYV_SYSTEMD_UNIT_DIR when set and not empty,
// else /etc/systemd/system.
std::string service_unit_dir();

// True when the unit folder exists. Otherwise false, errno ENOENT (or
// ENOTDIR) and *err (when given) says that systemd is not available here.
bool service_manager_available(std::string* err);

// Writes <unit dir>/<name>.service with Type=notify, the given command line
// as ExecStart, Restart=on-failure and WantedBy=multi-user.target; when
// workdir is given it becomes WorkingDirectory. The file is written to a
// temporary file in the same folder, given mode 0644 and renamed over an
// existing unit of that name. '%', '$' and '\' of the command line are
// escaped so that systemd passes them through unchanged; double quotes keep
// systemd's meaning (they group a word).
// When systemd runs on this machine and the default unit folder is used,
// "systemctl daemon-reload" follows.
// Returns 0, or -1 with errno and a plain reason in *err (when given).
int service_unit_install(const char* name, const char* exec_line, std::string* err,
                         const char* workdir = nullptr);

// Removes <unit dir>/<name>.service. When systemd runs and the default unit
// folder is used, the service is stopped and disabled first
// ("systemctl stop", "systemctl disable"; their failures are ignored, the
// service may not be running) and the manager is reloaded afterwards.
// A unit that does not exist counts as removed.
// Returns 0, or -1 with errno and a plain reason in *err (when given).
int service_unit_remove(const char* name, std::string* err);

// ---- Own program ------------------------------------------------------------

// The full path of the running program (from /proc/self/exe), or an empty
// text with errno when it cannot be read.
std::string service_own_executable();
