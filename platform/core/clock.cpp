/*
 * Answers tick counts and the test date-time from hooks kept in two globals under one mutex.
 * Readers copy the hook under the lock and call the copy; without a tick hook the monotonic system
 * clock answers.
 */
#include "platform/core/clock.h"

#include <mutex>
#include <time.h>

namespace {

std::mutex g_clock_mutex;
std::function<int64_t()> g_test_ms;   // guarded by g_clock_mutex
std::function<double()> g_test_now;   // guarded by g_clock_mutex

uint64_t SystemTicks()
{
    timespec ts{};
    // Whole milliseconds, the rest cut off: 12 s and 345678901 ns give 12345.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace

uint64_t GetTickCount64()
{
    std::function<int64_t()> ms;
    {
        std::lock_guard<std::mutex> lock(g_clock_mutex);
        ms = g_test_ms;
    }
    // The hook runs outside the lock so it may itself read other clocks.
    if (ms) return static_cast<uint64_t>(ms());
    return SystemTicks();
}

uint32_t GetTickCount()
{
    // A count of 4294967301 gives 5 here.
    return static_cast<uint32_t>(GetTickCount64() & 0xFFFFFFFFu);
}

void SetClockForTests(std::function<int64_t()> ms, std::function<double()> now)
{
    std::lock_guard<std::mutex> lock(g_clock_mutex);
    g_test_ms = std::move(ms);
    g_test_now = std::move(now);
}

bool TestClockNow(double& value)
{
    std::function<double()> now;
    {
        std::lock_guard<std::mutex> lock(g_clock_mutex);
        now = g_test_now;
    }
    // Without a hook value stays untouched.
    if (!now) return false;
    value = now();
    return true;
}
