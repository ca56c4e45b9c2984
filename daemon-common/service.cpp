// The service wrapper: install, remove and run a daemon as a service, and
// pass the daemon's states on to the service manager.

#include "daemon-common/service.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/service/service_manager.h"

namespace {

// What the wrapper knows of the current run; all fields under `lock`.
struct ServiceRun {
  std::mutex lock;
  bool active = false;     // running in SERVICE_RUN mode: states are passed on
  bool detached = false;   // a detached start: the user's command waits for the result
  bool released = false;   // the waiting command got its result
  bool running = false;    // the daemon reported APP_STATE_RUNNING
  bool stopped = false;    // the daemon reported APP_STATE_STOPPED
};

ServiceRun& service_run_state() {
  static ServiceRun run;
  return run;
}

// Ends the wait of the user's command with the start result (once).
void service_release_locked(ServiceRun& run, int result) {
  if (!run.detached || run.released) return;
  run.released = true;
  service_detach_done(result);
}

void service_notify_or_say(const char* text) {
  if (service_notify(text) != 0) {
    fprintf(stderr, "Could not notify the service manager of \"%s\": %s\n", text, strerror(errno));
  }
}

void service_report_state_locked(ServiceRun& run, int app_state) {
  switch (app_state) {
    case APP_STATE_START_PENDING:
      service_notify_or_say("STATUS=starting");
      break;
    case APP_STATE_RUNNING:
      run.running = true;
      service_notify_or_say("READY=1");
      service_release_locked(run, 0);
      break;
    case APP_STATE_STOP_PENDING:
      service_notify_or_say("STOPPING=1");
      break;
    case APP_STATE_STOPPED:
      run.stopped = true;
      service_notify_or_say("STATUS=stopped");
      if (!run.running) service_release_locked(run, 1);
      break;
    default:
      fprintf(stderr, "Got unexpected app control code %u\n", static_cast<unsigned>(app_state));
      break;
  }
}

// The command line systemd starts the service with: the program, quoted when
// its path holds blanks or quotes, " -k run" and the tail.
std::string service_exec_line(const std::string& exe, const char* tail) {
  std::string line;
  if (exe.find_first_of(" \t\"'") != std::string::npos) {
    line = "\"" + exe + "\"";
  } else {
    line = exe;
  }
  line += " -k run";
  if (tail != nullptr && tail[0] != '\0') {
    if (tail[0] != ' ') line += ' ';
    line += tail;
  }
  return line;
}

int service_install(const char* name, const char* tail) {
  std::string exe = service_own_executable();
  if (exe.empty()) {
    fprintf(stderr, "Could not find my own executable file, code %u\n", static_cast<unsigned>(errno));
    return 22;
  }
  std::string err;
  if (!service_manager_available(&err)) {
    fprintf(stderr, "Could not open Service Manager, code %u: %s\n", static_cast<unsigned>(errno),
            err.c_str());
    return 1;
  }
  // systemd starts services in "/": the folder of the installing command
  // keeps relative paths of the tail meaning what they meant here.
  char cwd[4096];
  const char* workdir = getcwd(cwd, sizeof cwd);
  std::string line = service_exec_line(exe, tail);
  if (service_unit_install(name, line.c_str(), &err, workdir) != 0) {
    fprintf(stderr, "Could not create Service, code %u: %s\n", static_cast<unsigned>(errno), err.c_str());
    return 1;
  }
  fprintf(stderr, "Service \"%s\" successfully installed\n", name);
  return 0;
}

int service_remove(const char* name) {
  std::string err;
  if (!service_manager_available(&err)) {
    fprintf(stderr, "Could not open Service Manager, code %u: %s\n", static_cast<unsigned>(errno),
            err.c_str());
    return 1;
  }
  if (service_unit_remove(name, &err) != 0) {
    fprintf(stderr, "Could not delete Service, code %u: %s\n", static_cast<unsigned>(errno), err.c_str());
    return 1;
  }
  fprintf(stderr, "Service \"%s\" successfully removed\n", name);
  return 0;
}

// Service mode: in the foreground under systemd, else detached. The result
// message is written before the waiting command is released, so a failed
// start is seen on the user's terminal.
int service_run(const char* name, int (*app_control)(int code)) {
  ServiceRun& run = service_run_state();
  const bool detach = !service_notify_enabled();
  if (detach && service_detach() != 0) {
    int code = errno;
    fprintf(stderr, "Service \"%s\" start failed with code %d\n", name, code);
    return -1;
  }
  {
    std::lock_guard<std::mutex> guard(run.lock);
    run.active = true;
    run.detached = detach;
    run.released = false;
    run.running = false;
    run.stopped = false;
  }

  int result = app_control(APP_CONTROL_RUN);

  if (result == 0) {
    fprintf(stderr, "Service \"%s\" started\n", name);
  } else {
    fprintf(stderr, "Service \"%s\" start failed with code %d\n", name, result);
  }
  std::lock_guard<std::mutex> guard(run.lock);
  service_release_locked(run, result);
  if (!run.stopped) service_report_state_locked(run, APP_STATE_STOPPED);
  run.active = false;
  return result;
}

}  // namespace

int service_command(int mode, const char* name, const char* tail, int (*app_control)(int code)) {
  if (name == nullptr) name = "";
  switch (mode) {
    case SERVICE_NONE:
      return app_control != nullptr ? app_control(APP_CONTROL_RUN) : -1;
    case SERVICE_INSTALL:
      return service_install(name, tail);
    case SERVICE_REMOVE:
      return service_remove(name);
    case SERVICE_RUN:
      return app_control != nullptr ? service_run(name, app_control) : -1;
    default:
      fprintf(stderr, "Unknown service mode %d\n", mode);
      return -1;
  }
}

void service_report_state(int app_state) {
  ServiceRun& run = service_run_state();
  std::lock_guard<std::mutex> guard(run.lock);
  if (!run.active) return;
  service_report_state_locked(run, app_state);
}
