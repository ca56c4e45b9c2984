// Child processes of the end-to-end tests: any program of ours (the
// dispatch daemon's tests run kyvrn with it), and kyvd.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/tests/exec_args.h"
#include "server/tests/test_util.h"

inline bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A program of ours run as a child process in a folder, its standard
// output and error captured in a file there; killed if still running when
// the object ends.
struct ChildProc {
  pid_t pid = -1;
  std::string err_path;

  // Runs `program` with `args` in `dir`, output to dir/err_name, with the
  // "NAME=value" entries of `env` added to its environment.
  void StartProgram(const char* program, const std::vector<std::string>& args, const std::string& dir,
                    const std::string& err_name, const std::vector<std::string>& env = {}) {
    err_path = dir + "/" + err_name;
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    const TExecArgs exec(std::move(argv), env);
    pid = fork();
    if (pid == 0) {
      int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 2);
      dup2(fd, 1);
      if (chdir(dir.c_str()) != 0) _exit(120);
      exec.Exec();
      _exit(127);
    }
  }

  // Waits for the exit; the exit code, or -1 on a time-out or a signal.
  int Wait(int timeout_ms = 20000) {
    for (int waited = 0; waited < timeout_ms; waited += 20) {
      int st = 0;
      pid_t r = waitpid(pid, &st, WNOHANG);
      if (r == pid) {
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  std::string Stderr() const { return ReadFile(err_path); }

  ChildProc() = default;
  ChildProc(const ChildProc&) = delete;
  ChildProc& operator=(const ChildProc&) = delete;
  ~ChildProc() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// A kyvd process with its standard error captured in dir/stderr.txt.
struct Proc : ChildProc {
  void Start(const std::vector<std::string>& args, const std::string& dir,
             const std::vector<std::string>& env = {}) {
    StartProgram(KYVD_PATH, args, dir, "stderr.txt", env);
  }
};
