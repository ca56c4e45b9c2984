// The benchmarks' surroundings: child programs, the private MariaDB
// (scripts/mariadb-private) and the kyvd process under test.
//
// Everything started here is stopped by its owner's Stop() or destructor; a
// watcher process also stops the database and removes the work folder if
// the benchmark dies without its clean-up, and kyvd gets SIGTERM when its
// parent goes. Called from the main thread only.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_net.h"
#include "platform/core/tests/exec_args.h"
#include "platform/core/tests/free_port.h"
#include "platform/core/tests/read_file.h"

namespace bench {

constexpr int kKyvdStartWaitMs = 30000;  // kyvd connects to MySQL before it listens
constexpr int kKyvdStopWaitMs = 30000;   // an orderly stop drains the executers
constexpr int kPollStepMs = 20;
constexpr size_t kLogTailBytes = 2000;   // log shown with a failure

inline std::string tail_of(const std::string& text, size_t bytes = kLogTailBytes) {
  return text.size() <= bytes ? text : "..." + text.substr(text.size() - bytes);
}

// Runs argv[0] (searched in PATH) with standard input from stdin_path
// ("/dev/null" when empty); its standard output and error are returned in
// *output. The exit status, or -1 when it could not run or died by a signal.
inline int run_program(const std::vector<std::string>& argv, const std::string& stdin_path, std::string* output) {
  output->clear();
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) {
    *output = std::string("pipe: ") + strerror(errno);
    return -1;
  }
  const TExecArgs exec(argv);
  pid_t pid = fork();
  if (pid < 0) {
    *output = std::string("fork: ") + strerror(errno);
    close(pipefd[0]);
    close(pipefd[1]);
    return -1;
  }
  if (pid == 0) {
    int in = open(stdin_path.empty() ? "/dev/null" : stdin_path.c_str(), O_RDONLY);
    if (in < 0) _exit(126);
    dup2(in, 0);
    dup2(pipefd[1], 1);
    dup2(pipefd[1], 2);
    exec.ExecP();
    _exit(127);
  }
  close(pipefd[1]);
  char buf[4096];
  for (;;) {
    ssize_t n = read(pipefd[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output->append(buf, static_cast<size_t>(n));
  }
  close(pipefd[0]);
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

inline int free_port() { return FreeLoopbackPort(); }

// True when something accepts connections on 127.0.0.1:port.
inline bool port_accepts(int port) {
  const int fd = loopback_connect(port, /*non_blocking=*/false);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// One private MariaDB server in <work>/db for the whole run.
class PrivateDb {
 public:
  // `options`: server options (--name=value) for its command line.
  PrivateDb(std::string script, std::string dir, std::vector<std::string> options = {})
      : script_(std::move(script)), dir_(std::move(dir)), options_(std::move(options)) {}
  ~PrivateDb() { Stop(); }
  PrivateDb(const PrivateDb&) = delete;
  PrivateDb& operator=(const PrivateDb&) = delete;

  // Starts the server; false with the script's output in *err.
  bool Start(std::string* err) {
    std::string out;
    running_ = true;  // a failed start may leave a half-started server: Stop() cleans up
    std::vector<std::string> argv{script_, "start", dir_};
    argv.insert(argv.end(), options_.begin(), options_.end());
    if (run_program(argv, "", &out) != 0) {
      *err = "scripts/mariadb-private start failed:\n" + out;
      return false;
    }
    for (size_t at = 0; at < out.size();) {
      size_t end = out.find('\n', at);
      if (end == std::string::npos) end = out.size();
      std::string line = out.substr(at, end - at);
      if (line.rfind("KYV_DB_PORT=", 0) == 0) port_ = atoi(line.c_str() + 12);
      at = end + 1;
    }
    if (port_ <= 0) {
      *err = "scripts/mariadb-private start printed no port:\n" + out;
      return false;
    }
    return true;
  }

  void Stop() {
    if (!running_) return;
    running_ = false;
    std::string out;
    if (run_program({script_, "stop", dir_}, "", &out) != 0)
      fprintf(stderr, "kyvd_bench: WARNING: scripts/mariadb-private stop failed: %s\n", out.c_str());
  }

  // Runs the mariadb client with args (and standard input from a file);
  // false with its output in *out.
  bool Client(const std::vector<std::string>& args, const std::string& stdin_path, std::string* out) {
    std::vector<std::string> argv{script_, "sql", dir_};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, stdin_path, out) == 0;
  }

  int port() const { return port_; }

  // The server's process id (from its pid file), or 0 when unreadable.
  pid_t pid() const {
    std::ifstream f(dir_ + "/mariadbd.pid");
    long v = 0;
    return (f >> v) && v > 0 ? static_cast<pid_t>(v) : 0;
  }

 private:
  std::string script_, dir_;
  std::vector<std::string> options_;
  int port_ = 0;
  bool running_ = false;
};

// Starts a detached watcher that, once this process is gone, stops the
// private MariaDB in db_dir and removes work_dir. It covers a benchmark
// killed in the middle; after a normal end it finds nothing left to do.
inline void start_watcher(const std::string& script, const std::string& db_dir, const std::string& work_dir) {
  const std::string mine = std::to_string(getpid());
  pid_t pid = fork();
  if (pid != 0) return;  // the watcher is never waited for; it outlives us
  setsid();
  int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
  }
  execl("/bin/sh", "sh", "-c",
        "while kill -0 \"$1\" 2>/dev/null; do sleep 1; done; \"$2\" stop \"$3\"; rm -rf -- \"$4\"", "sh", mine.c_str(),
        script.c_str(), db_dir.c_str(), work_dir.c_str(), static_cast<char*>(nullptr));
  _exit(127);
}

// The kyvd under test, run in the foreground with its own folder (its
// configuration, log and captured output).
class KyvdProcess {
 public:
  ~KyvdProcess() { Kill(); }

  // Writes dir/kyv.conf with conf, starts kyvd and waits until it accepts
  // connections on port. False with the reason (and its output) in *err.
  bool Start(const std::string& kyvd, const std::string& dir, const std::string& conf, int port, std::string* err) {
    dir_ = dir;
    {
      std::ofstream f(dir + "/kyv.conf");
      f << conf;
      if (!f) {
        *err = "cannot write " + dir + "/kyv.conf";
        return false;
      }
    }
    std::string out_path = dir + "/kyvd.out";
    std::string conf_path = dir + "/kyv.conf";
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) {
      *err = std::string("fork: ") + strerror(errno);
      return false;
    }
    if (pid_ == 0) {
      // kyvd stops in order when the benchmark dies.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(125);
      int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int null = open("/dev/null", O_RDONLY);
      if (fd < 0 || null < 0 || chdir(dir.c_str()) != 0) _exit(126);
      dup2(null, 0);
      dup2(fd, 1);
      dup2(fd, 2);
      execl(kyvd.c_str(), kyvd.c_str(), "-c", conf_path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int waited = 0; waited < kKyvdStartWaitMs; waited += kPollStepMs) {
      if (!Alive()) {
        *err = "kyvd exited during its start (" + status_text_ + ")\n" + Output();
        return false;
      }
      if (port_accepts(port)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollStepMs));
    }
    *err = "kyvd did not accept connections within " + std::to_string(kKyvdStartWaitMs / 1000) + " s\n" + Output();
    Kill();
    return false;
  }

  // True while the process runs; once it is gone, status_text() says how
  // it ended.
  bool Alive() {
    if (pid_ <= 0) return false;
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == 0) return true;
    pid_ = -1;
    if (WIFEXITED(st)) {
      exit_code_ = WEXITSTATUS(st);
      status_text_ = "exit status " + std::to_string(exit_code_);
    } else if (WIFSIGNALED(st)) {
      exit_code_ = -1;
      status_text_ = std::string("killed by signal ") + strsignal(WTERMSIG(st));
    }
    return false;
  }

  // SIGTERM and a wait for the orderly stop; SIGKILL after the wait. True
  // when it stopped by itself with status 0.
  bool Stop(std::string* err) {
    if (!Alive()) {
      *err = "kyvd was no longer running (" + status_text_ + ")";
      return false;
    }
    kill(pid_, SIGTERM);
    for (int waited = 0; waited < kKyvdStopWaitMs; waited += kPollStepMs) {
      if (!Alive()) {
        if (exit_code_ == 0) return true;
        *err = "kyvd stopped with " + status_text_;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollStepMs));
    }
    Kill();
    *err = "kyvd did not stop within " + std::to_string(kKyvdStopWaitMs / 1000) + " s of SIGTERM and was killed";
    return false;
  }

  // The end of its log and of what it printed, for failure reports.
  std::string Output() const {
    return "--- kyv.log (end) ---\n" + tail_of(ReadFile(dir_ + "/kyv.log")) + "\n--- kyvd output (end) ---\n" +
           tail_of(ReadFile(dir_ + "/kyvd.out"));
  }

  const std::string& status_text() const { return status_text_; }
  pid_t pid() const { return pid_; }

 private:
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int exit_code_ = 0;
  std::string status_text_ = "running";
  std::string dir_;
};

}  // namespace bench
