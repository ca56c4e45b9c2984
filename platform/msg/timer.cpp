#include "platform/msg/timer.h"

#include <QObject>
#include <QTimerEvent>

#include <algorithm>

#include "platform/msg/msg.h"

// The Qt object behind a TTimer. A timer freed from its own handler leaves
// its ticker to be deleted by the event loop, with `owner` cleared.
class TTimerTicker : public QObject {
public:
    explicit TTimerTicker(TTimer* owner) : owner_(owner) {}

    void Restart(uint32_t ms)
    {
        Stop();
        qt_id_ = startTimer(static_cast<int>(std::min<uint32_t>(ms, 0x7FFFFFFF)));
    }

    void Stop()
    {
        if (qt_id_ != 0) killTimer(qt_id_);
        qt_id_ = 0;
    }

    bool Running() const { return qt_id_ != 0; }

    // The owner goes: stop, and go now or once the running tick returned.
    void Release()
    {
        Stop();
        owner_ = nullptr;
        if (depth_ > 0)
            deleteLater();
        else
            delete this;
    }

protected:
    void timerEvent(QTimerEvent* e) override
    {
        if (e->timerId() != qt_id_ || !owner_) return;
        ++depth_;
        try {
            owner_->Timer();
        } catch (...) {
            HandleMsgException(std::current_exception());
        }
        --depth_;
    }

private:
    TTimer* owner_;
    int qt_id_ = 0;
    int depth_ = 0;
};

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) {}

TTimer::~TTimer()
{
    if (FTicker) FTicker->Release();
    FTicker = nullptr;
}

void TTimer::SetEnabled(bool Value)
{
    if (Value == FEnabled) return;
    FEnabled = Value;
    UpdateTimer();
}

void TTimer::SetInterval(uint32_t Value)
{
    if (Value == FInterval) return;
    FInterval = Value;
    UpdateTimer();
}

void TTimer::SetOnTimer(TNotifyEvent Value)
{
    FOnTimer = Value;
    UpdateTimer();
}

bool TTimer::Running() const
{
    return FTicker && FTicker->Running();
}

void TTimer::Timer()
{
    // Copied: the handler may free this timer.
    const TNotifyEvent handler = FOnTimer;
    handler(static_cast<TObject*>(this));
}

void TTimer::UpdateTimer()
{
    if (FTicker) FTicker->Stop();
    if (!FEnabled || FInterval == 0 || !FOnTimer.Assigned()) return;
    if (!FTicker) FTicker = new TTimerTicker(this);
    FTicker->Restart(FInterval);
}
