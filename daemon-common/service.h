// The service wrapper both daemons run under.
//
// A daemon hands its service mode (option -k), its service name, the option
// tail an installed service is started with, and its application callback to
// service_command(). The callback is the one entry into the daemon:
//   app_control(APP_CONTROL_REOPEN_LOG) reopens the log,
//   app_control(APP_CONTROL_RUN) runs the daemon (returns only on failure,
//     or when a run ends on its own),
//   app_control(APP_CONTROL_STOP) and any other code ask it to stop.
//
// On Linux the service manager is systemd, or nobody:
//  - install writes a systemd unit whose ExecStart is this program with
//    " -k run" and the tail; remove stops the service and deletes the unit.
//  - run under systemd (NOTIFY_SOCKET set) stays in the foreground and tells
//    systemd the states the daemon reports; run by hand it detaches into the
//    background first, and the command the user typed ends once the daemon
//    reports running (exit code 0) or stops before running (non-zero).
//  - Stop, shutdown and parameter-change requests arrive as signals, not
//    through this wrapper. The daemon installs its own handler with
//    service_signals_start() (platform/service) once the run has begun,
//    i.e. inside app_control(APP_CONTROL_RUN) and before any other thread:
//    run mode forks to detach, and a thread started before the fork would
//    not exist in the daemon. In that handler SIGTERM and SIGINT stop the
//    daemon (and it reports APP_STATE_STOP_PENDING), SIGHUP is
//    app_control(APP_CONTROL_REOPEN_LOG).
//
// Every message of the wrapper goes to standard error, ended by a line
// break.
#pragma once

// Service modes (option -k: none, install, run, remove).
enum {
  SERVICE_NONE = 0,
  SERVICE_INSTALL = 1,
  SERVICE_RUN = 2,
  SERVICE_REMOVE = 3,
};

// Codes the wrapper and the daemon pass to the application callback.
enum {
  APP_CONTROL_REOPEN_LOG = 4,
  APP_CONTROL_RUN = 5,
  APP_CONTROL_STOP = 6,
};

// Application states for service_report_state().
enum {
  APP_STATE_RUNNING = 2,
  APP_STATE_START_PENDING = 5,
  APP_STATE_STOP_PENDING = 6,
  APP_STATE_STOPPED = 7,
};

// Runs the given service mode:
//  SERVICE_NONE: app_control(APP_CONTROL_RUN) in the console; its result.
//  SERVICE_INSTALL: installs the service "<own program> -k run<tail>";
//    0, or non-zero after a message naming what failed (22 when the own
//    program's path is unknown, 1 otherwise).
//  SERVICE_REMOVE: removes the service; 0 (also when it was not installed),
//    or 1 after a message.
//  SERVICE_RUN: runs app_control(APP_CONTROL_RUN) as a service (above) and
//    returns its result, or -1 when the process could not detach.
// Call it from the main thread before any other thread exists.
int service_command(int mode, const char* name, const char* tail, int (*app_control)(int code));

// Tells the service manager the daemon's state; does nothing unless the
// process runs in SERVICE_RUN mode. APP_STATE_RUNNING releases the waiting
// command with success, APP_STATE_STOPPED before running with failure.
// Any thread may call it.
void service_report_state(int app_state);
