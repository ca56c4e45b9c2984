/*
 * Checks a document or link, builds an xdg-open argument list for it and starts that without
 * waiting. os_open_document takes the replaceable launcher if one is set and otherwise spawns the
 * program, with a detached thread to collect its exit status. The launcher is the shared state,
 * guarded by a mutex; os_open_recorder swaps itself in through it and puts the former one back
 * when destroyed. A set launcher gets no failure callback, so on_failed is heard only after a real
 * spawn.
 */
#include "platform/os/opener.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <mutex>
#include <thread>

#include "platform/core/cp1251.h"

extern char** environ;

namespace {

std::mutex g_lock;
os_open_launcher g_launcher;  // guarded by g_lock; empty: spawn

// Starts the program without a shell and reaps it from a detached thread,
// so no zombie is left and the caller never waits. An exit other than 0
// (or a signal) reaches on_failed with the target, from that thread.
bool spawn_detached(const std::vector<std::string>& argv, const std::string& target, os_open_failed on_failed)
{
    // The pointers borrow the strings in argv, which must stay unchanged until posix_spawnp
    // returns; the list has to end with a null pointer.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return false;
    std::thread([pid, target, on_failed = std::move(on_failed)] {
        int status = 0;
        int rc;
        while ((rc = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        // When waitpid itself fails, status tells nothing about the program, so no failure is
        // reported.
        const bool failed = rc == pid && !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        if (failed && on_failed)
            on_failed(target);
    }).detach();
    return true;
}

}  // namespace

bool os_outside_link_allowed(std::string_view url)
{
    static const std::string_view schemes[] = {"http://", "https://", "mailto:"};
    for (std::string_view s : schemes) {
        if (url.size() <= s.size())
            continue;
        bool same = true;
        for (size_t i = 0; i < s.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(url[i])) == s[i];
        if (same)
            return true;
    }
    return false;
}

bool os_open_document(const std::string& target, os_open_origin origin, os_open_failed on_failed)
{
    if (target.empty() || target[0] == '-')
        return false;
    for (char c : target)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    if (origin == os_open_origin::outside && !os_outside_link_allowed(target))
        return false;
    std::vector<std::string> argv = {"xdg-open", cp1251_to_utf8(target)};
    os_open_launcher launcher;
    {
        // The launcher is copied so that it runs with the lock released; it may then call
        // os_set_open_launcher itself without a deadlock.
        std::lock_guard<std::mutex> g(g_lock);
        launcher = g_launcher;
    }
    return launcher ? launcher(argv) : spawn_detached(argv, target, std::move(on_failed));
}

os_open_launcher os_set_open_launcher(os_open_launcher launcher)
{
    std::lock_guard<std::mutex> g(g_lock);
    std::swap(g_launcher, launcher);
    return launcher;
}

os_open_recorder::os_open_recorder(bool succeed) : succeed_(succeed)
{
    // The launcher keeps a pointer to this recorder, so nested recorders must be destroyed in
    // reverse order, or a saved launcher would point to a dead one.
    saved_ = os_set_open_launcher([this](const std::vector<std::string>& argv) {
        calls_.push_back(argv);
        return succeed_;
    });
}

os_open_recorder::~os_open_recorder() { os_set_open_launcher(saved_); }
