/*
 * Runs periodic timers on one shared clock source. A timer enters the source's list when built and
 * leaves it when destroyed, so the source must outlive its timers. Starting a timer sets its due
 * time and calls Reschedule, which arms the single Qt timer; its time-out leads to RunDue, which
 * fires what is due and arms it again.
 */
#include "phone/SipTimers.h"

#include <QTimer>

#include <algorithm>
#include <ctime>

#include "platform/core/clock.h"

namespace {
uint64_t g_start_order = 0;  // GUI thread only
}

TSipTimerSource::~TSipTimerSource() = default;

int64_t TSipTimerSource::EarliestDue() const
{
    int64_t best = -1;
    for (const TSipTimer* t : FTimers)
        if (t->FRunning && (best < 0 || t->FDue < best)) best = t->FDue;
    return best;
}

void TSipTimerSource::RunDue()
{
    const int64_t now = NowMs();
    for (;;) {
        TSipTimer* next = nullptr;
        for (TSipTimer* t : FTimers)
            if (t->FRunning && t->FDue <= now &&
                (next == nullptr || t->FDue < next->FDue || (t->FDue == next->FDue && t->FOrder < next->FOrder)))
                next = t;
        if (next == nullptr) break;
        // The next period counts from this due time; the timer may be
        // stopped or freed by its handler, so nothing touches it after.
        next->FDue += std::max<uint32_t>(next->FInterval, 1);
        // With a 2000 ms period due at 10000, a pass at 10050 sets 12000, but a pass at 12500 sets
        // 14500: missed periods are skipped and the loop ends.
        if (next->FDue <= now) next->FDue = now + std::max<uint32_t>(next->FInterval, 1);  // fell behind
        next->FOrder = ++g_start_order;
        // Copied, since a handler that frees its own timer would otherwise destroy the function
        // while it runs.
        auto handler = next->FOnTimer;
        if (handler) handler();
    }
    Reschedule();
}

TSipTimer::TSipTimer(TSipTimerSource& Source, uint32_t IntervalMs, std::function<void()> OnTimer)
    : FSource(Source), FInterval(IntervalMs), FOnTimer(std::move(OnTimer))
{
    FSource.FTimers.push_back(this);
}

TSipTimer::~TSipTimer()
{
    auto& v = FSource.FTimers;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

void TSipTimer::Start()
{
    FRunning = true;
    FDue = FSource.NowMs() + std::max<uint32_t>(FInterval, 1);
    FOrder = ++g_start_order;
    FSource.Reschedule();
}

void TSipTimer::Stop()
{
    // Needs no Reschedule: an early wake finds nothing due and sets the Qt timer again.
    FRunning = false;
}

void TSipTimer::SetInterval(uint32_t Ms)
{
    FInterval = Ms;
    if (FRunning) Start();
}

TQtSipTimerSource::TQtSipTimerSource() : FTimer(new QTimer)
{
    FTimer->setSingleShot(true);
    QObject::connect(FTimer, &QTimer::timeout, [this] { RunDue(); });
}

TQtSipTimerSource::~TQtSipTimerSource() { delete FTimer; }

int64_t TQtSipTimerSource::NowMs() const { return static_cast<int64_t>(GetTickCount64()); }

int64_t TQtSipTimerSource::UnixNow() const { return static_cast<int64_t>(std::time(nullptr)); }

void TQtSipTimerSource::Reschedule()
{
    const int64_t due = EarliestDue();
    if (due < 0) {
        FTimer->stop();
        return;
    }
    const int64_t wait = std::max<int64_t>(0, due - NowMs());
    // Cut to one day so that it fits an int; the early wake only sets the timer again.
    FTimer->start(static_cast<int>(std::min<int64_t>(wait, 24 * 3600 * 1000)));
}

void TManualSipTimerSource::Advance(int64_t Ms)
{
    const int64_t target = FNow + Ms;
    for (;;) {
        const int64_t due = EarliestDue();
        if (due < 0 || due > target) break;
        // From 0, Advance(5000) fires a 2000 ms timer at 2000 and 4000 and ends at 5000.
        if (due > FNow) FNow = due;
        RunDue();
    }
    FNow = target;
}
