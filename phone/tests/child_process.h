// Starting and stopping the real SIP peers (kamailio, baresip) that the
// phone's end-to-end tests run as forked children with their output in a
// log file.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/core/tests/exec_args.h"

// Forks and execs Args with stdout and stderr going to the file LogPath
// (created 0600, truncated); with NullStdin the child reads /dev/null.
// The child's pid, or -1 when fork failed. Args is built before the fork
// because the child may call only async-signal-safe functions.
inline pid_t StartLoggedChild(const std::string& LogPath, const TExecArgs& Args, bool NullStdin)
{
    const int fd = ::open(LogPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fd, 1);
        dup2(fd, 2);
        if (NullStdin) {
            const int null = ::open("/dev/null", O_RDONLY);
            dup2(null, 0);
        }
        Args.Exec();
        _exit(127);
    }
    ::close(fd);
    return pid;
}

// Asks the child Pid to end (SIGTERM), gives it five seconds, then kills
// it; reaps it either way. Nothing for a pid of 0 or less.
inline void StopChild(pid_t Pid)
{
    if (Pid <= 0) return;
    kill(Pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(Pid, nullptr, WNOHANG) == Pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    kill(Pid, SIGKILL);
    waitpid(Pid, nullptr, 0);
}
