#pragma once
// Tick counts and the process clock, with a hook so tests can drive time.
// Everything here may be called from any thread.

#include <cstdint>
#include <functional>

// Milliseconds since an arbitrary fixed point (the system's boot), monotonic.
// The 32-bit form wraps after about 49.7 days, as callers comparing tick
// differences in unsigned arithmetic expect.
uint32_t GetTickCount();
uint64_t GetTickCount64();

// Replaces the clocks for tests: `ms` answers the tick count (both forms;
// the 32-bit one is its low 32 bits) and `now` answers Now() (local
// date-time, days since 1899-12-30). Either may be nullptr to leave that
// clock on the system; SetClockForTests(nullptr, nullptr) restores both.
void SetClockForTests(std::function<int64_t()> ms, std::function<double()> now);

// The injected Now() value, when a test set one. Used by Now().
bool TestClockNow(double& value);
