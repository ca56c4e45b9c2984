#pragma once
// A private X server for tests: Xvfb on the display it picks itself
// (-displayfd), with its screen-saver extension, stopped with the object.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/os/idle.h"

extern char** environ;

namespace kyv_xvfb {

inline bool HaveProgram(const char* name)
{
    std::string out;
    return os_run_capture({"sh", "-c", std::string("command -v ") + name}, out, 5000) && !out.empty();
}

// An Xvfb of our own on the display it picks; stopped with the object.
class TXvfb {
public:
    TXvfb()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
                              nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        int rc = ::posix_spawnp(&FPid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            FPid = 0;
            ::close(fds[0]);
            return;
        }
        // The server writes its display number once it accepts clients.
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (!number.empty())
            Display = ":" + number;
    }
    ~TXvfb()
    {
        if (FPid > 0) {
            ::kill(FPid, SIGTERM);
            int status = 0;
            ::waitpid(FPid, &status, 0);
        }
    }
    std::string Display;

private:
    pid_t FPid = 0;
};

}  // namespace kyv_xvfb
