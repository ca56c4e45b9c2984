// A loopback web server for tests: a Python script run in a folder of the
// test's, which writes the port(s) it listens on to the file "port" (written
// as "port.tmp" and renamed, so a reader never sees half of it).
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace kyvtest {

// Writes the script to dir/server.py and runs it with python3. Fills
// ports[0..count-1] from the port file (10 s at most) and answers the
// server's pid, or -1 when it did not come up (ports stay 0).
inline pid_t StartPyServer(const std::string& dir, const std::string& script, int count, int* ports)
{
    for (int i = 0; i < count; ++i)
        ports[i] = 0;
    std::ofstream(dir + "/server.py") << script;
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // no stray server when a test run is killed
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        execlp("python3", "python3", "server.py", static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int tries = 0; tries < 500; ++tries) {
        std::ifstream f(dir + "/port");
        bool ok = static_cast<bool>(f);
        for (int i = 0; ok && i < count; ++i)
            ok = static_cast<bool>(f >> ports[i]);
        if (ok)
            return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (int i = 0; i < count; ++i)
        ports[i] = 0;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// Stops a server StartPyServer started; pid becomes 0.
inline void StopPyServer(pid_t& pid)
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    pid = 0;
}

}  // namespace kyvtest
