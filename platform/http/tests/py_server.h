// A loopback web server for tests: a Python script run in a folder of the
// test's, which writes the port(s) it listens on to the file "port" (written
// as "port.tmp" and renamed, so a reader never sees half of it).
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/core/tests/exec_args.h"

namespace kyvtest {

// Writes the script to dir/server.py and runs it with python3. Fills
// ports[0..count-1] from the port file (10 s at most) and answers the
// server's pid, or -1 when it did not come up (ports stay 0).
inline pid_t StartPyServer(const std::string& dir, const std::string& script, int count, int* ports)
{
    for (int i = 0; i < count; ++i)
        ports[i] = 0;
    std::ofstream(dir + "/server.py") << script;
    const TExecArgs exec({"python3", "server.py"});
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // no stray server when a test run is killed
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        exec.ExecP();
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

// The start of a server script: a handler base with the pages every suite
// asks for, and serve(), which announces the ports and serves. A suite's
// script follows it with its own Handler(PagesHandler) whose do_GET tries
// its own paths and `self.common_page(p)`, and ends with serve(server, ...).
//   /hello     200 "hello, world", Content-Type windows-1251, X-Kyv-Test: one
//   /missing   404 "Nothing Here", body "no page"
//   /empty     200, no body
//   /short     announces 1000 bytes, sends 900 and closes
//   /size/N    N bytes "x"
//   /slow      announces 100 MiB, sends 1 KiB every 10 ms
//   /stall     answers nothing for 60 s
inline constexpr char kPyPagesScript[] = R"PY(
import http.server, os, time

class PagesHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, code, reason, body, headers=(), length=None):
        self.send_response(code, reason)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.end_headers()
        self.wfile.write(body)

    # Answers one of the common pages; False when p is none of them.
    def common_page(self, p):
        if p == "/hello":
            self.reply(200, "OK", b"hello, world",
                       [("Content-Type", "text/plain; charset=windows-1251"), ("X-Kyv-Test", "one")])
        elif p == "/missing":
            self.reply(404, "Nothing Here", b"no page")
        elif p == "/empty":
            self.reply(200, "OK", b"")
        elif p == "/short":
            self.reply(200, "OK", b"s" * 900, length=1000)
            self.close_connection = True
        elif p.startswith("/size/"):
            self.reply(200, "OK", b"x" * int(p[6:]))
        elif p == "/slow":
            self.send_response(200)
            self.send_header("Content-Length", str(100 * 1024 * 1024))
            self.end_headers()
            try:
                for _ in range(100 * 1024):
                    self.wfile.write(b"z" * 1024)
                    self.wfile.flush()
                    time.sleep(0.01)
            except OSError:
                pass
            self.close_connection = True
        elif p == "/stall":
            time.sleep(60)
            self.close_connection = True
        else:
            return False
        return True

# Writes the listening ports of `server` and of the `others` (already
# serving) to the file "port", then serves on `server` until killed.
def serve(server, *others):
    server.daemon_threads = True
    with open("port.tmp", "w") as f:
        f.write(" ".join(str(s.server_address[1]) for s in (server,) + others))
    os.rename("port.tmp", "port")
    server.serve_forever()
)PY";

// The web server of one test suite: a temporary folder, the script's
// process and the ports it announced.
struct TPyWebServer {
    static constexpr int kMaxPorts = 2;

    std::string dir;
    pid_t pid = 0;
    int ports[kMaxPorts] = {0, 0};

    // Makes the folder /tmp/kyv-<tag>-XXXXXX; false when it could not.
    bool MakeDir(const std::string& tag)
    {
        std::string name = "/tmp/kyv-" + tag + "-XXXXXX";
        if (mkdtemp(name.data()) == nullptr)
            return false;
        dir = name;
        return true;
    }

    // Runs the script in the folder (after MakeDir and whatever files it
    // needs there); false when fewer than `count` ports were announced.
    bool Start(const std::string& script, int count)
    {
        if (count < 1 || count > kMaxPorts)
            return false;
        pid = StartPyServer(dir, script, count, ports);
        return ports[0] != 0;
    }

    // Stops the server and removes the folder; "" or what went wrong.
    std::string Stop()
    {
        StopPyServer(pid);
        std::string error;
        if (!dir.empty() && std::system(("rm -rf '" + dir + "'").c_str()) != 0)
            error = "cannot remove " + dir;
        for (int& port : ports)
            port = 0;
        dir.clear();
        return error;
    }
};

}  // namespace kyvtest
