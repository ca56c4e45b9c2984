#include "platform/core/sync.h"

#include <chrono>

TSimpleEvent::TSimpleEvent(bool manual_reset, bool initial_state) : manual_reset_(manual_reset), signaled_(initial_state) {}

void TSimpleEvent::SetEvent()
{
    // Notified under the lock: a waiter that sees the signal may destroy the
    // event at once, so nothing of it may be touched after the unlock.
    std::lock_guard<std::mutex> lock(mutex_);
    signaled_ = true;
    // An auto-reset event hands the signal to one waiter; the others would
    // only wake to find it taken.
    if (manual_reset_) cv_.notify_all();
    else cv_.notify_one();
}

void TSimpleEvent::ResetEvent()
{
    std::lock_guard<std::mutex> lock(mutex_);
    signaled_ = false;
}

TWaitResult TSimpleEvent::WaitFor(uint32_t timeout_ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    auto ready = [this] { return signaled_; };
    if (timeout_ms == INFINITE) {
        cv_.wait(lock, ready);
    } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready)) {
        return wrTimeout;
    }
    if (!manual_reset_) signaled_ = false;
    return wrSignaled;
}
