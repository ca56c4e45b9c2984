// A real X desktop for the client's end-to-end tests: a private Xvfb
// display with a window manager (openbox) and an XEmbed system tray
// (trayer), programs run against it, xdotool to find windows and type into
// them, and xwd to read the screen's pixels.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/tests/exec_args.h"

namespace kyvdesk {

// Runs a program found in PATH with `args` and `env`, waits at most
// timeout_ms and answers its exit code (-1 on a time-out or a signal) with
// its standard output in *out when given.
inline int RunCapture(const std::vector<std::string>& argv, std::string* out = nullptr,
                      const std::vector<std::string>& env = {}, int timeout_ms = 20000)
{
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0)
        return -1;
    const TExecArgs exec(argv, env);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        exec.ExecP();
        _exit(127);
    }
    close(pipefd[1]);
    fcntl(pipefd[0], F_SETFL, O_NONBLOCK);
    std::string text;
    int status = 0;
    bool ended = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < until) {
        char buf[65536];
        ssize_t r;
        while ((r = read(pipefd[0], buf, sizeof buf)) > 0)
            text.append(buf, static_cast<size_t>(r));
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            while ((r = read(pipefd[0], buf, sizeof buf)) > 0)
                text.append(buf, static_cast<size_t>(r));
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(pipefd[0]);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    if (out != nullptr)
        *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A background program of the desktop, killed when the object ends.
struct DeskProc {
    pid_t pid = -1;
    void Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& log_path)
    {
        const TExecArgs exec(argv, env);
        pid = fork();
        if (pid == 0) {
            const int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            exec.ExecP();
            _exit(127);
        }
    }
    bool Running() const { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
    // Exit code, -1 on a time-out (the process keeps running) or a signal.
    int Wait(int timeout_ms)
    {
        for (int waited = 0; waited <= timeout_ms; waited += 20) {
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    void Stop()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    ~DeskProc() { Stop(); }
};

// One 24-bit RGB picture.
struct Shot {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> rgb;  // 0xRRGGBB, row by row
    uint32_t At(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
};

// Reads xwd's ZPixmap output of a 24/32-bit TrueColor screen.
inline bool ParseXwd(const std::string& d, Shot* shot)
{
    auto be32 = [&](size_t off) -> uint32_t {
        if (off + 4 > d.size())
            return 0;
        const auto* p = reinterpret_cast<const uint8_t*>(d.data()) + off;
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    };
    if (d.size() < 100)
        return false;
    const uint32_t header = be32(0);
    const uint32_t format = be32(8);
    const int width = static_cast<int>(be32(16));
    const int height = static_cast<int>(be32(20));
    const uint32_t byte_order = be32(28);
    const uint32_t bpp = be32(44);
    const uint32_t line = be32(48);
    const uint32_t ncolors = be32(76);
    const uint32_t red_mask = be32(52 + 0 * 4 + 16);
    if (format != 2 || (bpp != 32 && bpp != 24) || width <= 0 || height <= 0)
        return false;
    (void)red_mask;
    const size_t data = header + static_cast<size_t>(ncolors) * 12;
    if (data + static_cast<size_t>(line) * height > d.size())
        return false;
    shot->width = width;
    shot->height = height;
    shot->rgb.assign(static_cast<size_t>(width) * height, 0);
    const auto* base = reinterpret_cast<const uint8_t*>(d.data()) + data;
    const size_t step = bpp / 8;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = base + static_cast<size_t>(y) * line + x * step;
            // LSBFirst (0): bytes B, G, R(, pad); MSBFirst: (pad,) R, G, B.
            const uint32_t v = byte_order == 0 ? (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0]
                                               : (uint32_t(p[step - 3]) << 16) | (uint32_t(p[step - 2]) << 8) |
                                                     p[step - 1];
            shot->rgb[static_cast<size_t>(y) * width + x] = v;
        }
    return true;
}

// Xvfb on a free display, openbox and trayer on it.
class Desktop {
public:
    // False when Xvfb could not start; the reason in *error.
    bool Start(const std::string& dir, std::string* error, bool tray = true)
    {
        dir_ = dir;
        int fds[2];
        if (pipe(fds) != 0) {
            *error = "pipe";
            return false;
        }
        {
            const TExecArgs exec({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24",
                                  "-nolisten", "tcp", "-noreset"});
            xvfb_.pid = fork();
            if (xvfb_.pid == 0) {
                close(fds[0]);
                const int null = open("/dev/null", O_WRONLY);
                dup2(null, 1);
                dup2(null, 2);
                exec.ExecP();
                _exit(127);
            }
        }
        close(fds[1]);
        std::string num;
        char ch;
        while (read(fds[0], &ch, 1) == 1 && ch != '\n')
            num += ch;
        close(fds[0]);
        if (num.empty()) {
            *error = "Xvfb did not start";
            return false;
        }
        display_ = ":" + num;
        wm_.Start({"openbox", "--sm-disable"}, Env(), dir + "/openbox.log");
        if (tray) {
            tray_.Start({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                         "--SetDockType", "true", "--transparent", "false", "--tint", "0xffffff"},
                        Env(), dir + "/trayer.log");
        }
        // The window manager and the tray take a moment to claim their
        // selections; wait until trayer's window exists.
        for (int i = 0; i < 200 && tray; ++i) {
            if (!FindWindows("--class", "trayer").empty())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    // DISPLAY for programs run on this desktop, plus extra entries.
    std::vector<std::string> Env(std::vector<std::string> extra = {}) const
    {
        extra.push_back("DISPLAY=" + display_);
        return extra;
    }
    const std::string& display() const { return display_; }

    // xdotool search: window ids (decimal) of visible windows matching.
    std::vector<std::string> FindWindows(const std::string& how, const std::string& what) const
    {
        std::string out;
        RunCapture({"xdotool", "search", "--onlyvisible", how, what}, &out, Env(), 5000);
        std::vector<std::string> ids;
        size_t pos = 0;
        while (pos < out.size()) {
            const size_t nl = out.find('\n', pos);
            const std::string id = out.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
            if (!id.empty())
                ids.push_back(id);
            if (nl == std::string::npos)
                break;
            pos = nl + 1;
        }
        return ids;
    }

    // Waits until a visible window whose name matches (a regular expression
    // of xdotool) exists; its id or "".
    std::string WaitWindow(const std::string& name, int timeout_ms) const
    {
        for (int waited = 0; waited <= timeout_ms; waited += 100) {
            const auto ids = FindWindows("--name", name);
            if (!ids.empty())
                return ids.back();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return {};
    }

    // Runs xdotool with the arguments; true on exit code 0.
    bool Xdotool(const std::vector<std::string>& args) const
    {
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunCapture(argv, nullptr, Env(), 10000) == 0;
    }

    // Presses and releases keys (xdotool names, e.g. "Return", "alt+Delete")
    // in a window as the keyboard would: the window is activated first and
    // both halves of each key go through the X test extension. xdotool's
    // --window would choose per half: the test extension while the window
    // has the focus, a sent event after. A key that closes its window (Enter
    // in a dialog) thus had its release sent as an event, the server kept
    // the key down, and its next press was never delivered.
    bool Key(const std::string& window, const std::string& keys) const
    {
        return Xdotool({"windowactivate", "--sync", window}) && Xdotool({"key", keys});
    }
    // Types text into a window the same way, a key every delay_ms.
    bool Type(const std::string& window, const std::string& text, int delay_ms) const
    {
        return Xdotool({"windowactivate", "--sync", window}) &&
               Xdotool({"type", "--delay", std::to_string(delay_ms), text});
    }

    // Position and size of a window on the screen.
    bool Geometry(const std::string& id, int* x, int* y, int* w, int* h) const
    {
        // xwininfo gives the window's place on the screen; xdotool's
        // geometry counts the window manager's frame twice.
        std::string out;
        if (RunCapture({"xwininfo", "-id", id}, &out, Env(), 5000) != 0)
            return false;
        auto value = [&](const char* key) {
            const size_t at = out.find(key);
            return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + std::strlen(key));
        };
        *x = value("Absolute upper-left X:");
        *y = value("Absolute upper-left Y:");
        *w = value("Width:");
        *h = value("Height:");
        return *w > 0 && *h > 0;
    }

    // The whole screen.
    bool Capture(Shot* shot) const
    {
        std::string out;
        if (RunCapture({"xwd", "-root", "-silent"}, &out, Env(), 10000) != 0)
            return false;
        return ParseXwd(out, shot);
    }

private:
    std::string dir_;
    std::string display_;
    DeskProc xvfb_;
    DeskProc wm_;
    DeskProc tray_;
};

}  // namespace kyvdesk
