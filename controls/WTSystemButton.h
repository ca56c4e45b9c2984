#pragma once
// TWTSystemButton, a small windowless glyph button: a tooltip-style close
// cross, a vertical divider line, or a left or right scroll arrow. Drawn in
// the visual style when the style has the part, otherwise with glyphs of
// its own that light up under the mouse. The tab strip scrolls with its
// arrows; views put close buttons and dividers on their tool bars.
//
// GUI thread only.

#include "controls/WTButtons.h"

enum TSysButtonType { sbtTooltipClose, sbtDivider, sbtScrollLeft, sbtScrollRight };

// Draws the glyph of `kind` into r. `useStyles` lets the visual style draw
// it when one is on and has the part; the classic glyph is drawn otherwise
// (and whenever the styled drawing fails). Lit = held or hot; pressed =
// held and hot. A disabled glyph is grey and never lights up.
void DrawSystemGlyph(TCanvas* canvas, bool useStyles, TSysButtonType kind, bool held, bool hot,
                     bool enabled, const TRect& r);

class TWTSystemButton : public TGraphicControl {
public:
    explicit TWTSystemButton(TComponent* AOwner = nullptr);
    ~TWTSystemButton() override;

    TSysButtonType SysBtnType() const { return FSysBtnType; }
    void SetSysBtnType(TSysButtonType kind);
    bool Transparent() const { return FTransparent; }
    // A transparent button leaves what is behind it under its glyph.
    void SetTransparent(bool on);
    bool Hot() const { return FHot; }
    bool Held() const { return FHeld; }

protected:
    void Paint() override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void WndProc(TMessage& Message) override;

private:
    bool Inside(int x, int y) const { return x >= 0 && x < Width() && y >= 0 && y < Height(); }

    TSysButtonType FSysBtnType = sbtTooltipClose;
    bool FTransparent = true;
    bool FHot = false;   // the mouse is over the button
    bool FHeld = false;  // the left button went down on it and is still down
};
