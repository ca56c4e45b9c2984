#pragma once
// Opening documents and links with the desktop's default program:
// `xdg-open` started with an argument list (no shell), never waited for.
//
// Text that came from other users or from servers may only open web and
// mail links (http, https, mailto); the program's own documents and links
// open whatever the desktop handles. Texts are windows-1251; the opener
// gets them as UTF-8.
//
// Any thread.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

enum class os_open_origin {
    own,      // the program's own files and addresses
    outside,  // from other users or from servers
};

// Starts a program with its argument list (argv[0] is the program name);
// answers whether it was started.
using os_open_launcher = std::function<bool(const std::vector<std::string>& argv)>;

// Whether a text from outside may go to the opener: its scheme is http,
// https or mailto (letter case ignored) and something follows it.
bool os_outside_link_allowed(std::string_view url);

// Told that the opener ran but could not open the target (no program for
// it, or the program failed): xdg-open ended with a code other than 0.
// Called on the thread that waited for the opener, never on the caller's.
using os_open_failed = std::function<void(const std::string& target)>;

// Opens the target with the desktop's default action. Refused (false):
// an empty target, one starting with '-' (it would read as an option), a
// text from outside that os_outside_link_allowed refuses, a target with
// control characters, or a failed start. A start that succeeded may still
// fail later: on_failed hears of it.
bool os_open_document(const std::string& target, os_open_origin origin, os_open_failed on_failed = {});

// Replaces how the opener is started (nullptr: xdg-open again); answers
// the launcher it replaces.
os_open_launcher os_set_open_launcher(os_open_launcher launcher);

// A fake for tests: while it lives, every start is recorded instead of run.
class os_open_recorder {
public:
    explicit os_open_recorder(bool succeed = true);
    ~os_open_recorder();
    os_open_recorder(const os_open_recorder&) = delete;
    os_open_recorder& operator=(const os_open_recorder&) = delete;
    // The argument lists of the starts, in order.
    const std::vector<std::vector<std::string>>& calls() const { return calls_; }

private:
    std::vector<std::vector<std::string>> calls_;
    bool succeed_;
    os_open_launcher saved_;
};
