/*
 * Keeps position and range in its own fields and mirrors them into a QSlider once the widget
 * exists. FSync mutes the slider's signal while code moves it, so OnChange comes once, from
 * SetPosition.
 */
#include "client/settings/TrackBar.h"

#include <QSlider>

#include <algorithm>

#include "platform/ui/qtbridge.h"

TTrackBar::TTrackBar(TComponent* AOwner) : TWinControl(AOwner)
{
    FTabStop = true;
    FWidth = 150;
    FHeight = 24;
}

QWidget* TTrackBar::CreateWidget() { return new TQtBridge<QSlider>(this, Qt::Horizontal); }

void TTrackBar::InitWidget()
{
    TWinControl::InitWidget();
    auto* s = static_cast<QSlider*>(FWidget);
    s->setRange(FMin, FMax);
    s->setValue(FPosition);
    QObject::connect(s, &QSlider::valueChanged, s, [this](int v) {
        if (FSync)
            return;
        FPosition = v;
        CallHandler(this, [this] { OnChange(this); });
    });
}

void TTrackBar::SetRange(int Min, int Max)
{
    FMin = Min;
    // std::clamp in SetPosition needs Min not above Max.
    FMax = std::max(Min, Max);
    if (FWidget) {
        FSync = true;
        static_cast<QSlider*>(FWidget)->setRange(FMin, FMax);
        FSync = false;
    }
    // Position 8 under a new range 0..5 moves to 5 and fires OnChange here.
    SetPosition(FPosition);
}

void TTrackBar::SetPosition(int v)
{
    v = std::clamp(v, FMin, FMax);
    if (v == FPosition)
        return;
    FPosition = v;
    if (FWidget) {
        FSync = true;
        static_cast<QSlider*>(FWidget)->setValue(v);
        FSync = false;
    }
    OnChange(this);
}
