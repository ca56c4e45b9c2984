#pragma once
// A horizontal track bar (a slider with a position between Min and Max)
// for the settings dialog's transparency settings. Setting the position
// (by code or by the user) fires OnChange. GUI thread only.

#include "platform/ui/controls.h"

class QSlider;

class TTrackBar : public TWinControl {
public:
    explicit TTrackBar(TComponent* AOwner = nullptr);
    int Position() const { return FPosition; }
    // Limited to Min..Max; OnChange fires when the position moved.
    void SetPosition(int v);
    int Min() const { return FMin; }
    int Max() const { return FMax; }
    void SetRange(int Min, int Max);

    TNotifyEvent OnChange;

protected:
    QWidget* CreateWidget() override;
    void InitWidget() override;
    bool OwnsPaint() const override { return false; }

private:
    int FPosition = 0;
    int FMin = 0;
    int FMax = 10;
    bool FSync = false;
};
