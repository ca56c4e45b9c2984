// The service wrapper: console run, install and remove into a private unit
// folder, run under a notification socket the test binds (as systemd), and
// a detached run in a child process.

#include "daemon-common/service.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "platform/service/service_manager.h"
#include "platform/service/tests/service_test_util.h"

namespace {

constexpr int kPollSliceMs = 20000;  // a generous wait for a child process; not a speed check

using kyvsvc::make_temp_dir;
using kyvsvc::NotifySocket;
using kyvsvc::ScopedEnv;

// What the application callback of one row does when asked to run.
struct AppScript {
  // May include values that are no APP_STATE_ code, to reach the wrapper's branch for unexpected
  // states.
  std::vector<int> states;   // reported in this order
  int result = 0;            // returned from the run
  std::string marker;        // file written at the start of the run, when set
};

// The callback is a plain function that receives only a code, so its script has to be global. Each
// row that runs the daemon sets it before service_command().
AppScript g_script;
std::vector<int> g_codes;  // every code the wrapper passed to the callback

// Stands in for a daemon whose run ends on its own. In a detached run it executes in another
// process: what it adds to g_codes stays there, and the marker file is what the test can read.
int scripted_app(int code) {
  g_codes.push_back(code);
  if (code != APP_CONTROL_RUN) return 0;
  // The temporary stream closes the file before any state is reported. A reported state may
  // release the waiting command, so the marker must be complete by then.
  if (!g_script.marker.empty()) std::ofstream(g_script.marker) << getpid() << "\n";
  for (int state : g_script.states) service_report_state(state);
  return g_script.result;
}

TEST(ServiceCommand, ConsoleRunCallsTheAppAndReportsNothing) {
  struct Row {
    const char* name;
    int result;
  };
  const Row rows[] = {
      {"run succeeds", 0},
      {"run fails", -1},
      {"run fails with a code", 7},
  };
  NotifySocket sock;
  ASSERT_TRUE(sock.bound());
  // The environment looks like systemd's, yet SERVICE_NONE must stay silent:
  // service_report_state() returns early while no service run is active.
  ScopedEnv env("NOTIFY_SOCKET", sock.name().c_str());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // 99 is no known state. In service mode it would print a message; here the early return comes
    // first, so standard error stays empty.
    g_script = AppScript{{APP_STATE_START_PENDING, APP_STATE_RUNNING, 99}, row.result, ""};
    g_codes.clear();
    testing::internal::CaptureStderr();
    EXPECT_EQ(service_command(SERVICE_NONE, "KYVServer", "", scripted_app), row.result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(g_codes, std::vector<int>{APP_CONTROL_RUN});
    EXPECT_EQ(sock.TakeAll(), std::vector<std::string>{});
  }
}

TEST(ServiceCommand, InstallAndRemove) {
  std::string dir = make_temp_dir();
  ASSERT_FALSE(dir.empty());
  ScopedEnv env("KYV_SYSTEMD_UNIT_DIR", dir.c_str());
  // The expected lines use this path without quotes, which holds for a path free of blanks and
  // quotes; service_exec_line() quotes others.
  const std::string exe = service_own_executable();
  ASSERT_FALSE(exe.empty());

  struct Row {
    const char* name;
    const char* service;
    const char* tail;
    std::string expected_exec;
  };
  // The tails begin with a blank, and the wrapper adds one only when it is missing, so exactly one
  // stands after "run". The closing line feed in each expected text makes sure nothing follows the
  // tail.
  const Row rows[] = {
      {"no tail", "KYVDispatch", "", "ExecStart=" + exe + " -k run\n"},
      {"working directory and config file", "KYVServer", " -w \"/srv/kyv\" -c \"/srv/kyv/etc/kyv.conf\"",
       "ExecStart=" + exe + " -k run -w \"/srv/kyv\" -c \"/srv/kyv/etc/kyv.conf\"\n"},
      {"config file only", "KYVServer", " -c \"etc/kyv.conf\"", "ExecStart=" + exe + " -k run -c \"etc/kyv.conf\"\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    g_codes.clear();
    testing::internal::CaptureStderr();
    EXPECT_EQ(service_command(SERVICE_INSTALL, row.service, row.tail, scripted_app), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Service \"" + std::string(row.service) + "\" successfully installed\n");
    std::string unit = dir + "/" + row.service + ".service";
    std::string text = ReadFile(unit);
    EXPECT_NE(text.find(row.expected_exec), std::string::npos) << text;
    // The wrapper records the folder the install was called from, so relative paths such as
    // "etc/kyv.conf" keep their meaning when systemd starts the service.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_NE(text.find("\nWorkingDirectory=" + std::string(cwd) + "\n"), std::string::npos) << text;

    testing::internal::CaptureStderr();
    EXPECT_EQ(service_command(SERVICE_REMOVE, row.service, row.tail, scripted_app), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Service \"" + std::string(row.service) + "\" successfully removed\n");
    struct stat st;
    EXPECT_NE(stat(unit.c_str(), &st), 0);
    // Installing and removing must not enter the daemon at all.
    EXPECT_TRUE(g_codes.empty());
  }
  // rmdir() succeeds only on an empty folder, so this also checks that removal left nothing else
  // behind.
  EXPECT_EQ(rmdir(dir.c_str()), 0);
}

TEST(ServiceCommand, NoServiceManager) {
  struct Row {
    const char* name;
    int mode;
  };
  const Row rows[] = {
      {"install", SERVICE_INSTALL},
      {"remove", SERVICE_REMOVE},
  };
  ScopedEnv env("KYV_SYSTEMD_UNIT_DIR", "/nonexistent/kyv/systemd/system");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::internal::CaptureStderr();
    EXPECT_NE(service_command(row.mode, "KYVServer", " -c \"etc/kyv.conf\"", scripted_app), 0);
    std::string said = testing::internal::GetCapturedStderr();
    // rfind() from position 0 tests for a prefix, leaving the rest of the message free. Code 2 is
    // errno ENOENT, from the folder that does not exist.
    EXPECT_EQ(said.rfind("Could not open Service Manager, code 2: systemd is not available on this machine", 0),
              0u)
        << said;
    EXPECT_EQ(said.back(), '\n');
    EXPECT_EQ(said.find("successfully"), std::string::npos) << said;
  }
}

TEST(ServiceCommand, RunUnderSystemdTellsTheStates) {
  struct Row {
    const char* name;
    AppScript script;
    std::vector<std::string> expected_notes;
    std::string expected_stderr;
  };
  // The first script reports APP_STATE_STOPPED itself, and the wrapper must not send it twice. The
  // other two do not, so service_run() adds "STATUS=stopped" after the callback returns. The
  // "started" line is also written only then, which puts it after the message about 99.
  const Row rows[] = {
      {"start, run, stop",
       {{APP_STATE_START_PENDING, APP_STATE_RUNNING, APP_STATE_STOP_PENDING, APP_STATE_STOPPED}, 0, ""},
       {"STATUS=starting", "READY=1", "STOPPING=1", "STATUS=stopped"},
       "Service \"KYVServer\" started\n"},
      {"unexpected state",
       {{APP_STATE_RUNNING, 99}, 0, ""},
       {"READY=1", "STATUS=stopped"},
       "Got unexpected app control code 99\nService \"KYVServer\" started\n"},
      {"start fails",
       {{APP_STATE_START_PENDING}, -1, ""},
       {"STATUS=starting", "STATUS=stopped"},
       "Service \"KYVServer\" start failed with code -1\n"},
  };
  NotifySocket sock;
  ASSERT_TRUE(sock.bound());
  ScopedEnv env("NOTIFY_SOCKET", sock.name().c_str());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    g_script = row.script;
    g_codes.clear();
    // A run that detached would come back here in a forked process with another id; the fatal
    // check below stops it from going on with the tests.
    const pid_t before = getpid();
    testing::internal::CaptureStderr();
    int rc = service_command(SERVICE_RUN, "KYVServer", "", scripted_app);
    std::string said = testing::internal::GetCapturedStderr();
    ASSERT_EQ(getpid(), before) << "run under systemd must stay in the foreground";
    EXPECT_EQ(rc, row.script.result);
    EXPECT_EQ(said, row.expected_stderr);
    EXPECT_EQ(sock.TakeAll(), row.expected_notes);
    EXPECT_EQ(g_codes, std::vector<int>{APP_CONTROL_RUN});
  }
  // Once the run has returned, states are no longer passed on.
  service_report_state(APP_STATE_RUNNING);
  EXPECT_EQ(sock.TakeAll(), std::vector<std::string>{});
}

// Reads everything from the descriptor until every writer has closed it.
// Returns false when that did not happen in time.
bool read_to_end(int fd, std::string* out) {
  char buf[1024];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The time limit applies to each wait, not to the whole reading: every piece of output starts
    // it anew. Both a timeout (0) and an error (-1) give false.
    if (poll(&p, 1, kPollSliceMs) <= 0) return false;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes mean that the last writer has closed the pipe, the only successful end; a read
    // error gives false.
    if (n <= 0) return n == 0;
    out->append(buf, static_cast<size_t>(n));
  }
}

TEST(ServiceCommand, RunByHandDetachesAndReportsTheStart) {
  struct Row {
    const char* name;
    AppScript script;
    int expected_exit;
    const char* expected_stderr;  // the user's terminal sees exactly this
  };
  // A stop before running counts as failure: the last row exits with 1 although its callback
  // returns 0. Failure messages are written before the command is released and so reach the
  // terminal, while in the first and last rows the "started" line comes after the release and must
  // not appear there.
  const Row rows[] = {
      {"reaches running", {{APP_STATE_START_PENDING, APP_STATE_RUNNING}, 0, ""}, 0, ""},
      {"fails before running", {{APP_STATE_START_PENDING}, -1, ""}, 1,
       "Service \"KYVTest\" start failed with code -1\n"},
      {"fails with a code", {{}, 22, ""}, 22, "Service \"KYVTest\" start failed with code 22\n"},
      {"stops before running", {{APP_STATE_START_PENDING, APP_STATE_STOPPED}, 0, ""}, 1, ""},
  };
  std::string dir = make_temp_dir();
  ASSERT_FALSE(dir.empty());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Set before fork(), so the child and the daemon detached from it inherit the script.
    g_script = row.script;
    g_script.marker = dir + "/marker";
    // A marker left from an earlier row would make a run that never happened look real.
    unlink(g_script.marker.c_str());

    int err_pipe[2];
    ASSERT_EQ(pipe(err_pipe), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(err_pipe[0]);
      dup2(err_pipe[1], STDERR_FILENO);
      // Only standard error may keep the write end. With this extra descriptor open in the daemon,
      // the reader would not see the end of the pipe.
      close(err_pipe[1]);
      // Without a notification socket the wrapper takes the detaching path. Done in the child, it
      // leaves the test's own environment alone.
      unsetenv("NOTIFY_SOCKET");
      service_command(SERVICE_RUN, "KYVTest", "", scripted_app);
      // _exit() skips exit handlers and the flushing of stdio buffers, both copied from the test
      // process by fork().
      _exit(0);  // the detached daemon ends here; the waiting process ended in the wrapper
    }
    // The test's own copy of the write end must go first, or read_to_end() would wait for a writer
    // that is the test itself.
    close(err_pipe[1]);
    std::string said;
    // Read before waitpid(), so a child with much to say cannot block on a full pipe. The result
    // is checked only after the child has been collected.
    bool closed = read_to_end(err_pipe[0], &said);
    close(err_pipe[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(closed) << "the daemon kept the terminal's standard error";
    ASSERT_TRUE(WIFEXITED(status));
    // This is the exit code of the command the user typed; the detached daemon's own code is not
    // seen here.
    EXPECT_EQ(WEXITSTATUS(status), row.expected_exit);
    EXPECT_EQ(said, row.expected_stderr);

    // The run happened in another process than the one the user started.
    std::string marker = ReadFile(g_script.marker);
    ASSERT_FALSE(marker.empty());
    EXPECT_NE(std::stol(marker), static_cast<long>(child));
    unlink(g_script.marker.c_str());
  }
  rmdir(dir.c_str());
}

}  // namespace
