#pragma once
// The timers of the SIP user agent and its jobs, on a clock source that
// tests can advance by hand. The running program uses TQtSipTimerSource
// (the tick count, one Qt timer set to the earliest due time); tests use
// TManualSipTimerSource and move time forward with Advance, so the 2 s
// resends, the 8 s time-out, the 40 s keep-alive and the reconnect delays
// are checked exactly without waiting for them. GUI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TSipTimer;
class QTimer;

class TSipTimerSource {
public:
    virtual ~TSipTimerSource();
    // Milliseconds of a monotonic clock.
    virtual int64_t NowMs() const = 0;
    // Unix seconds of the wall clock.
    virtual int64_t UnixNow() const = 0;

protected:
    friend class TSipTimer;
    // Fires every timer that is due at NowMs(), the earliest first; a
    // handler may start, stop or free any timer, its own included.
    void RunDue();
    // The earliest due time of a running timer, or -1.
    int64_t EarliestDue() const;
    // The earliest due time may have changed.
    virtual void Reschedule() {}

private:
    std::vector<TSipTimer*> FTimers;
};

// A periodic timer: fires every Interval ms while running.
class TSipTimer {
public:
    TSipTimer(TSipTimerSource& Source, uint32_t IntervalMs, std::function<void()> OnTimer);
    ~TSipTimer();
    TSipTimer(const TSipTimer&) = delete;
    TSipTimer& operator=(const TSipTimer&) = delete;

    // (Re)starts a full period from now.
    void Start();
    void Stop();
    bool Running() const { return FRunning; }
    // A new period; a running timer restarts with it.
    void SetInterval(uint32_t Ms);
    uint32_t Interval() const { return FInterval; }

    intptr_t Tag = 0;  // free for the owner (the reconnect count)

private:
    friend class TSipTimerSource;
    TSipTimerSource& FSource;
    uint32_t FInterval;
    std::function<void()> FOnTimer;
    bool FRunning = false;
    int64_t FDue = 0;
    uint64_t FOrder = 0;  // start order, so timers due together fire as started
};

// The program's source: GetTickCount64 and time(), one Qt timer.
class TQtSipTimerSource : public TSipTimerSource {
public:
    TQtSipTimerSource();
    ~TQtSipTimerSource() override;
    int64_t NowMs() const override;
    int64_t UnixNow() const override;

protected:
    void Reschedule() override;

private:
    QTimer* FTimer;
};

// The tests' source: time moves only with Advance.
class TManualSipTimerSource : public TSipTimerSource {
public:
    explicit TManualSipTimerSource(int64_t UnixStart = 1700000000) : FUnixStart(UnixStart) {}
    int64_t NowMs() const override { return FNow; }
    int64_t UnixNow() const override { return FUnixStart + FNow / 1000; }
    // Moves time forward by Ms, firing every timer at its own due time.
    void Advance(int64_t Ms);

private:
    int64_t FNow = 0;
    int64_t FUnixStart;
};
