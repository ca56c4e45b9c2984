#pragma once
// Events and recursive critical sections for the client's threads.
// Every member may be called from any thread.

#include <condition_variable>
#include <cstdint>
#include <mutex>

// Wait without a time limit.
constexpr uint32_t INFINITE = 0xFFFFFFFFu;

enum TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };

// A signal threads wait for (the platform's event object; the name TEvent is
// taken by the method pointer of object.h). A manual-reset event stays signalled until
// ResetEvent and releases every waiter; an auto-reset event releases one
// waiter and turns unsignalled again by doing so.
class TSimpleEvent {
public:
    explicit TSimpleEvent(bool manual_reset = true, bool initial_state = false);
    TSimpleEvent(const TSimpleEvent&) = delete;
    TSimpleEvent& operator=(const TSimpleEvent&) = delete;

    void SetEvent();
    void ResetEvent();
    // Time-out in milliseconds; INFINITE waits for ever, 0 only tests.
    TWaitResult WaitFor(uint32_t timeout_ms = INFINITE);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    const bool manual_reset_;
    bool signaled_;  // guarded by mutex_
};

// A lock the owning thread may take again; it is free once every Enter has
// its Leave.
class TCriticalSection {
public:
    TCriticalSection() = default;
    TCriticalSection(const TCriticalSection&) = delete;
    TCriticalSection& operator=(const TCriticalSection&) = delete;

    void Enter() { mutex_.lock(); }
    void Leave() { mutex_.unlock(); }
    bool TryEnter() { return mutex_.try_lock(); }
    void Acquire() { Enter(); }
    void Release() { Leave(); }

private:
    std::recursive_mutex mutex_;
};

// Holds a critical section for the life of a scope.
class TCriticalSectionLock {
public:
    explicit TCriticalSectionLock(TCriticalSection& cs) : cs_(cs) { cs_.Enter(); }
    ~TCriticalSectionLock() { cs_.Leave(); }
    TCriticalSectionLock(const TCriticalSectionLock&) = delete;
    TCriticalSectionLock& operator=(const TCriticalSectionLock&) = delete;

private:
    TCriticalSection& cs_;
};
