// Idle time from a real X server (Xvfb with its screen-saver extension),
// with xdotool as the user's hand; the bus answers' reader; the bounded
// program runner the lock test uses.

#include "platform/os/idle.h"
#include "platform/os/tests/xvfb_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using kyv_xvfb::HaveProgram;
using kyv_xvfb::TXvfb;

// Takes three readings from one source: at the start, after a pause and after a key press. Only
// the differences matter, so the server's starting idle time may be anything.
TEST(IdleTest, IdleTimeGrowsWithoutInputAndDropsAfterAKey)
{
    if (!HaveProgram("Xvfb") || !HaveProgram("xdotool"))
        GTEST_SKIP() << "Xvfb and xdotool are needed (scripts/install-deps)";
    TXvfb x;
    ASSERT_FALSE(x.Display.empty()) << "Xvfb did not start";
    auto idle = os_x11_idle_source(x.Display.c_str());
    ASSERT_NE(idle, nullptr) << "no screen-saver extension on " << x.Display;

    uint32_t first = 0;
    ASSERT_TRUE(idle->IdleMilliseconds(first));
    // The pause is 1500 ms but only 1000 ms of growth is demanded, which leaves 500 ms for timing
    // noise.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    uint32_t later = 0;
    ASSERT_TRUE(idle->IdleMilliseconds(later));
    EXPECT_GE(later, first + 1000) << "idle time grows while nobody types";

    std::string out;
    // env sets DISPLAY for xdotool alone, so the key goes to the test server and this process
    // keeps its own environment.
    ASSERT_TRUE(os_run_capture({"env", "DISPLAY=" + x.Display, "xdotool", "key", "shift"}, out, 10000));
    uint32_t after = 0;
    ASSERT_TRUE(idle->IdleMilliseconds(after));
    EXPECT_LT(after, later) << "a key press starts the idle time again";
    EXPECT_LT(after, 1000u);
}

TEST(IdleTest, NoDisplayMeansNoIdleDetection)
{
    EXPECT_EQ(os_x11_idle_source(""), nullptr);
    // A display nobody serves.
    EXPECT_EQ(os_x11_idle_source(":987"), nullptr);
    // The value is copied because the pointer from getenv may not survive unsetenv; it is put back
    // so that later tests in the process see it.
    const char* saved = std::getenv("DISPLAY");
    std::string keep = saved ? saved : "";
    ::unsetenv("DISPLAY");
    EXPECT_EQ(os_x11_idle_source(), nullptr);
    if (saved)
        ::setenv("DISPLAY", keep.c_str(), 1);
}

TEST(IdleTest, BusBooleanAnswers)
{
    // The value column counts only in rows where ok is true.
    struct Row {
        const char* name;
        const char* answer;
        bool ok, value;
    };
    const Row rows[] = {
        {"property", "   variant       boolean true\n", true, true},
        {"method", "   boolean false\n", true, false},
        {"empty", "", false, false},
        {"an error text", "Error org.freedesktop.DBus.Error.ServiceUnknown: none\n", false, false},
        {"boolean without a value", "boolean\n", false, false},
        {"another type", "   uint32 1\n", false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Starts as the opposite of the expected value, so a parser that answers true without
        // writing its result fails.
        bool v = !r.value;
        EXPECT_EQ(os_parse_dbus_boolean(r.answer, v), r.ok);
        if (r.ok) {
            EXPECT_EQ(v, r.value);
        }
    }
}

TEST(IdleTest, RunnerIsBoundedAndReportsFailure)
{
    std::string out;
    EXPECT_TRUE(os_run_capture({"printf", "abc"}, out, 5000));
    EXPECT_EQ(out, "abc");
    EXPECT_FALSE(os_run_capture({"false"}, out, 5000)) << "an exit status other than 0";
    EXPECT_FALSE(os_run_capture({"/nonexistent/program"}, out, 5000));
    EXPECT_FALSE(os_run_capture({}, out, 5000));
    // The limit is 300 ms and the program would run 30 s; a bound of 10 s tells the two apart even
    // on a slow machine.
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(os_run_capture({"sleep", "30"}, out, 300)) << "killed at its time limit";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // Passing the cap is no failure: 10000 bytes are produced, the first 100 kept, and the run
    // still succeeds.
    EXPECT_TRUE(os_run_capture({"head", "-c", "10000", "/dev/zero"}, out, 5000, 100));
    EXPECT_EQ(out.size(), 100u) << "output past the cap is dropped";
}

// Outside a desktop session nobody tells of a lock: unlocked.
TEST(IdleTest, LockWithoutABusIsUnlocked)
{
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string keep = saved ? saved : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    // Created only after the address points to a socket that does not exist, so a real session bus
    // cannot influence the answer.
    auto lock = os_desktop_lock_source();
    EXPECT_FALSE(lock->IsLocked());
    EXPECT_FALSE(lock->IsLocked()) << "asked again, still an answer";
    // A variable that was absent is removed again rather than set to empty, which programs may
    // treat differently.
    if (saved)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), 1);
    else
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
