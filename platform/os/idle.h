#pragma once
// How long the user has not touched keyboard or mouse, and whether the
// desktop is locked, where the desktop tells.
//
// Idle time comes from the X screen-saver extension of the X display the
// process runs on ($DISPLAY). The X libraries are loaded by name when first
// needed, so a process without a display (or a system without them) simply
// has no idle detection.
//
// The lock state comes from the system bus: logind's LockedHint of our own
// session; when logind cannot tell, the session bus's screen saver
// (GetActive); when neither answers, the desktop counts as unlocked. The
// bus is asked through dbus-send with an argument list (no shell), each call
// bounded by a short timeout.
//
// Sources are interfaces so the users (the automatic away) run on fakes in
// tests. Each source belongs to one thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TIdleSource {
public:
    virtual ~TIdleSource() = default;
    // Milliseconds since the last keyboard or mouse input; false when the
    // display cannot tell now.
    virtual bool IdleMilliseconds(uint32_t& ms) = 0;
};

class TLockSource {
public:
    virtual ~TLockSource() = default;
    // Whether the user's desktop is locked; false also when nobody can
    // tell.
    virtual bool IsLocked() = 0;
};

// The idle time of an X display (nullptr: $DISPLAY). nullptr when there is
// no display name, the display does not open, the X libraries are missing
// or the server lacks the screen-saver extension.
std::unique_ptr<TIdleSource> os_x11_idle_source(const char* display = nullptr);

// The desktop's lock state through logind, then the screen saver.
std::unique_ptr<TLockSource> os_desktop_lock_source();

// Runs a program (argv[0] looked up in PATH, no shell) with no input and
// its errors discarded, and collects what it writes, at most `cap` bytes,
// for at most `timeoutMs` (then it is killed). True when it ran to an exit
// status of 0 in time.
bool os_run_capture(const std::vector<std::string>& argv, std::string& output, int timeoutMs,
                    size_t cap = 4096);

// The boolean of a dbus-send --print-reply=literal answer ("boolean true",
// "variant       boolean false"); false when there is none.
bool os_parse_dbus_boolean(std::string_view answer, bool& value);
