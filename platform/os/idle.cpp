/*
 * Answers how long the user has been idle, through X libraries opened at run time, and whether the
 * desktop is locked, by running dbus-send and reading its text. The idle source is handed out only
 * after a trial query has worked, and it owns both the display connection and the loaded
 * libraries. The lock source starts a child process for each question and remembers which services
 * failed to answer, so that it stops asking them. The child's output, its exit and the clean-up
 * after a time-out are handled in one helper with a single deadline.
 */
#include "platform/os/idle.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

// Handed to the child unchanged, so dbus-send finds the same session bus as this process.
extern char** environ;

namespace {

// ---------------------------------------------------------------- X11

// The few X calls we need, looked up in the libraries loaded by name.
struct TXssApi {
    // Both handles stay set when loading fails halfway; the destructor closes whatever was opened.
    void* x11 = nullptr;
    void* xss = nullptr;
    Display* (*OpenDisplay)(const char*) = nullptr;
    int (*CloseDisplay)(Display*) = nullptr;
    Window (*DefaultRoot)(Display*) = nullptr;
    int (*Free)(void*) = nullptr;
    Bool (*QueryExtension)(Display*, int*, int*) = nullptr;
    XScreenSaverInfo* (*AllocInfo)() = nullptr;
    Status (*QueryInfo)(Display*, Drawable, XScreenSaverInfo*) = nullptr;

    bool Load()
    {
        x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        // Opened only once libX11 is there, so a non-null xss means that both libraries are
        // loaded.
        xss = x11 ? ::dlopen("libXss.so.1", RTLD_NOW | RTLD_LOCAL) : nullptr;
        if (!xss)
            return false;
        OpenDisplay = reinterpret_cast<decltype(OpenDisplay)>(::dlsym(x11, "XOpenDisplay"));
        CloseDisplay = reinterpret_cast<decltype(CloseDisplay)>(::dlsym(x11, "XCloseDisplay"));
        DefaultRoot = reinterpret_cast<decltype(DefaultRoot)>(::dlsym(x11, "XDefaultRootWindow"));
        Free = reinterpret_cast<decltype(Free)>(::dlsym(x11, "XFree"));
        QueryExtension = reinterpret_cast<decltype(QueryExtension)>(::dlsym(xss, "XScreenSaverQueryExtension"));
        AllocInfo = reinterpret_cast<decltype(AllocInfo)>(::dlsym(xss, "XScreenSaverAllocInfo"));
        QueryInfo = reinterpret_cast<decltype(QueryInfo)>(::dlsym(xss, "XScreenSaverQueryInfo"));
        // All or nothing: after a true answer callers use every pointer without a null check.
        return OpenDisplay && CloseDisplay && DefaultRoot && Free && QueryExtension && AllocInfo && QueryInfo;
    }

    ~TXssApi()
    {
        // Closed in the reverse order of loading, since libXss itself uses libX11.
        if (xss)
            ::dlclose(xss);
        if (x11)
            ::dlclose(x11);
    }
};

class TX11IdleSource : public TIdleSource {
public:
    // Takes over the display as well as the library table. FApi is declared first and so is
    // initialised first; the allocation must go through it, because the parameter is empty after
    // the move.
    TX11IdleSource(std::unique_ptr<TXssApi> api, Display* display)
        : FApi(std::move(api)), FDisplay(display), FInfo(FApi->AllocInfo()) {}

    ~TX11IdleSource() override
    {
        if (FInfo)
            FApi->Free(FInfo);
        // Runs while the libraries are still loaded: FApi is a member and is destroyed only after
        // this body ends.
        FApi->CloseDisplay(FDisplay);
    }

    bool IdleMilliseconds(uint32_t& ms) override
    {
        // A failed allocation in the constructor surfaces here as "cannot tell", as does a query
        // that returns 0.
        if (!FInfo || !FApi->QueryInfo(FDisplay, FApi->DefaultRoot(FDisplay), FInfo))
            return false;
        ms = static_cast<uint32_t>(FInfo->idle);
        return true;
    }

private:
    std::unique_ptr<TXssApi> FApi;
    Display* FDisplay;
    XScreenSaverInfo* FInfo;
};

// ---------------------------------------------------------------- lock

// How long one question to the bus may take.
constexpr int kBusTimeoutMs = 2000;

// Each service is dropped for the lifetime of this object after its first failed question. Once
// both are dropped, IsLocked answers false without starting a process.
class TDesktopLockSource : public TLockSource {
public:
    bool IsLocked() override
    {
        bool locked = false;
        if (!FNoLogind) {
            // Ask tells whether there was an answer, and the answer itself is in locked. A clear
            // "not locked" from logind therefore returns at once and the screen saver is not
            // asked.
            if (Ask({"dbus-send", "--system", "--print-reply=literal", "--reply-timeout=2000",
                     "--dest=org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
                     "org.freedesktop.DBus.Properties.Get", "string:org.freedesktop.login1.Session",
                     "string:LockedHint"},
                    locked))
                return locked;
            // Not in a logind session (or no logind): it will not know later.
            FNoLogind = true;
        }
        if (!FNoScreenSaver) {
            if (Ask({"dbus-send", "--session", "--print-reply=literal", "--reply-timeout=2000",
                     "--dest=org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                     "org.freedesktop.ScreenSaver.GetActive"},
                    locked))
                return locked;
            FNoScreenSaver = true;
        }
        return false;
    }

private:
    static bool Ask(const std::vector<std::string>& argv, bool& value)
    {
        std::string out;
        // The process gets 2500 ms against the 2000 ms reply limit on its command line, so
        // dbus-send normally gives up by itself before it is killed. A first call where both
        // services stay silent can take about 5 seconds.
        return os_run_capture(argv, out, kBusTimeoutMs + 500) && os_parse_dbus_boolean(out, value);
    }

    bool FNoLogind = false;
    bool FNoScreenSaver = false;
};

// Uses the monotonic clock, so setting the system time neither shortens nor stretches a deadline.
// For example, 12 s and 345678901 ns give 12345.
int64_t MonotonicMs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

std::unique_ptr<TIdleSource> os_x11_idle_source(const char* display)
{
    // Only a null argument falls back to the environment; an empty name counts as no display.
    const char* name = display ? display : std::getenv("DISPLAY");
    if (!name || !*name)
        return nullptr;
    auto api = std::make_unique<TXssApi>();
    if (!api->Load())
        return nullptr;
    Display* d = api->OpenDisplay(name);
    if (!d)
        return nullptr;
    int event = 0, error = 0;
    if (!api->QueryExtension(d, &event, &error)) {
        // No source owns the connection yet, so it is closed by hand, while api still holds the
        // libraries. From the next step on the source's destructor does this.
        api->CloseDisplay(d);
        return nullptr;
    }
    auto source = std::make_unique<TX11IdleSource>(std::move(api), d);
    uint32_t ms = 0;
    // A trial query, so that a display which cannot tell the idle time is refused now and not at
    // the first real question.
    if (!source->IdleMilliseconds(ms))
        return nullptr;
    return source;
}

std::unique_ptr<TLockSource> os_desktop_lock_source()
{
    return std::make_unique<TDesktopLockSource>();
}

bool os_run_capture(const std::vector<std::string>& argv, std::string& output, int timeoutMs, size_t cap)
{
    output.clear();
    if (argv.empty())
        return false;
    int fds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child; the copy made by dup2 as
    // its standard output stays open.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    // These pointers refer to the caller's strings, which must stay unchanged until the spawn
    // returns. The list ends with a null pointer, as exec expects.
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // No child exists in this case, so only the read end is left to release.
    if (rc != 0) {
        ::close(fds[0]);
        return false;
    }
    // One deadline covers both reading and waiting for the exit: a program that writes for 1800 of
    // 2500 ms has 700 ms left to end.
    const int64_t deadline = MonotonicMs() + timeoutMs;
    bool timedOut = false;
    char buf[512];
    for (;;) {
        int64_t left = deadline - MonotonicMs();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Only a poll that returns 0 is a time-out; after another error the exit status still
            // decides.
            timedOut = n == 0;
            break;
        }
        ssize_t got = ::read(fds[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        // Beyond the cap the bytes are read and thrown away, so the child does not block on a full
        // pipe. With a cap of 4096 and 4000 bytes held, a read of 512 adds 96.
        size_t room = cap > output.size() ? cap - output.size() : 0;
        output.append(buf, std::min(room, size_t(got)));
    }
    ::close(fds[0]);
    // The output is closed; the program gets what is left of its time to
    // exit.
    int status = 0;
    pid_t done = 0;
    while (!timedOut) {
        // Does not block, and gives 0 while the child still runs, so the loop can watch the
        // deadline between short sleeps.
        done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR))
            break;
        if (MonotonicMs() >= deadline) {
            timedOut = true;
            break;
        }
        ::usleep(5000);
    }
    if (timedOut) {
        ::kill(pid, SIGKILL);
        // Waits for the killed child so that it does not remain as a zombie. Output collected
        // before the time-out stays in the caller's string, although the result is false.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return false;
    }
    return done == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool os_parse_dbus_boolean(std::string_view answer, bool& value)
{
    // Looks at the first "boolean" only, so a leading "variant" is skipped. For "boolean true" the
    // rest begins after 7 letters, at the space.
    size_t at = answer.find("boolean");
    if (at == std::string_view::npos)
        return false;
    std::string_view rest = answer.substr(at + 7);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
        rest.remove_prefix(1);
    // Compares just the start of the rest, so a line end after the word does no harm. When neither
    // word follows, value is left as it was.
    if (rest.substr(0, 4) == "true") {
        value = true;
        return true;
    }
    if (rest.substr(0, 5) == "false") {
        value = false;
        return true;
    }
    return false;
}
