#pragma once
// TGroupBox: the classic group box. An etched frame whose top runs through
// the middle of the caption; the caption sits 8 pixels from the left (from
// the right for right-to-left reading) on the box's colour. Its children
// are aligned below the caption, inside the frame.
//
// GUI thread only.

#include "platform/ui/controls.h"

class TGroupBox : public TCustomControl {
public:
    explicit TGroupBox(TComponent* AOwner = nullptr);
    // Right-to-left reading puts the caption at the right end.
    bool RightToLeft() const { return FRightToLeft; }
    void SetRightToLeft(bool on) { FRightToLeft = on; Invalidate(); }

protected:
    void Paint() override;
    void AdjustClientRect(TRect& Rect) override;
    void TextChanged() override;
    void FontChanged() override;
    // The height of "0" in the box's font.
    int CaptionHeight() const;

    bool FRightToLeft = false;
};
