#pragma once
// Classic button drawing and the speed button: the three-dimensional edges
// and the push-button frame of the classic look (DrawEdge,
// DrawFrameControl), and TSpeedButton, a windowless tool-bar button that can
// stay down and belong to a group, with a glyph and a caption.
//
// GUI thread only.

#include <memory>

#include "platform/ui/controls.h"

// ---------------------------------------------------------------- edges

// Edge kinds: each is one ring of pixels; outer rings first.
inline constexpr unsigned BDR_RAISEDOUTER = 0x1;
inline constexpr unsigned BDR_SUNKENOUTER = 0x2;
inline constexpr unsigned BDR_RAISEDINNER = 0x4;
inline constexpr unsigned BDR_SUNKENINNER = 0x8;
inline constexpr unsigned EDGE_RAISED = BDR_RAISEDOUTER | BDR_RAISEDINNER;
inline constexpr unsigned EDGE_SUNKEN = BDR_SUNKENOUTER | BDR_SUNKENINNER;
inline constexpr unsigned EDGE_ETCHED = BDR_SUNKENOUTER | BDR_RAISEDINNER;
inline constexpr unsigned EDGE_BUMP = BDR_RAISEDOUTER | BDR_SUNKENINNER;
// Sides and options.
inline constexpr unsigned BF_LEFT = 0x1;
inline constexpr unsigned BF_TOP = 0x2;
inline constexpr unsigned BF_RIGHT = 0x4;
inline constexpr unsigned BF_BOTTOM = 0x8;
inline constexpr unsigned BF_RECT = BF_LEFT | BF_TOP | BF_RIGHT | BF_BOTTOM;
inline constexpr unsigned BF_MIDDLE = 0x800;   // fill the inside with the button face
inline constexpr unsigned BF_ADJUST = 0x2000;  // shrink the rectangle by the rings drawn

// Draws the edge rings on the chosen sides of r: a raised ring is light at
// the left and top and dark at the right and bottom, a sunken ring the other
// way round (outer ring: 3D light / dark shadow for raised, button shadow /
// highlight for sunken; inner ring: highlight / button shadow for raised,
// dark shadow / 3D light for sunken). With BF_ADJUST r shrinks by the rings
// drawn. Answers false when there is nothing to draw on.
bool DrawEdge(TCanvas* canvas, TRect& r, unsigned edge, unsigned flags);

inline constexpr unsigned DFC_BUTTON = 4;
inline constexpr unsigned DFCS_BUTTONPUSH = 0x10;
inline constexpr unsigned DFCS_ADJUSTRECT = 0x2000;
inline constexpr unsigned DFCS_PUSHED = 0x200;
inline constexpr unsigned DFCS_INACTIVE = 0x100;
inline constexpr unsigned DFCS_FLAT = 0x4000;

// The classic push-button frame (DFC_BUTTON with DFCS_BUTTONPUSH): a raised
// edge, or a sunken one with DFCS_PUSHED, around a face filled with the
// button-face colour. With DFCS_ADJUSTRECT r becomes the face inside the
// frame. Other kinds are not drawn (false).
bool DrawFrameControl(TCanvas* canvas, TRect& r, unsigned kind, unsigned state);

// ---------------------------------------------------------------- speed button

enum TButtonLayout { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };
enum TButtonState { bsUp, bsDisabled, bsDown, bsExclusive };

// A windowless button. With a group index other than 0 it toggles: a click
// puts it down and raises the other buttons of its group on the same parent
// (unless AllowAllUp, a down button stays down when clicked again). Flat
// buttons show their frame only under the mouse or while down.
class TSpeedButton : public TGraphicControl {
public:
    explicit TSpeedButton(TComponent* AOwner = nullptr);
    ~TSpeedButton() override;

    int GroupIndex() const { return FGroupIndex; }
    void SetGroupIndex(int v);
    bool Down() const { return FDown; }
    void SetDown(bool v);
    bool AllowAllUp() const { return FAllowAllUp; }
    void SetAllowAllUp(bool v);
    TButtonLayout Layout() const { return FLayout; }
    void SetLayout(TButtonLayout v);
    // Pixels between glyph and caption; -1 centres them both.
    int Spacing() const { return FSpacing; }
    void SetSpacing(int v);
    // Pixels from the edge to the glyph; -1 centres the content.
    int Margin() const { return FMargin; }
    void SetMargin(int v);
    bool Flat() const { return FFlat; }
    void SetFlat(bool v);
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool v);
    // The glyph: NumGlyphs pictures side by side (up, disabled, down,
    // exclusive); its bottom-left pixel's colour is transparent. Setting a
    // glyph whose width is a multiple of its height takes that many
    // pictures (at most 4); a missing disabled picture is drawn greyed.
    TBitmap* Glyph() { return FGlyph.get(); }
    void SetGlyph(TBitmap* bmp);
    int NumGlyphs() const { return FNumGlyphs; }
    void SetNumGlyphs(int n);

    TButtonState State() const { return FState; }
    // Shows the button pressed (a popup it opened is up) or lets it come
    // up again (staying down when it is Down in a group).
    void SetPressed(bool on);
    bool MouseInControl() const { return FMouseInControl; }

    void Click() override;

protected:
    void Paint() override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void WndProc(TMessage& Message) override;
    void EnabledChanged() override;
    // The glyph picture for the state, as an image (null when none).
    QImage GlyphImage(TButtonState state) const;

    TButtonState FState = bsUp;
    bool FMouseInControl = false;
    int FGroupIndex = 0;
    bool FDown = false;
    bool FAllowAllUp = false;
    TButtonLayout FLayout = blGlyphLeft;
    int FSpacing = 4;
    int FMargin = -1;
    bool FFlat = false;
    bool FTransparent = false;
    bool FDragging = false;
    int FNumGlyphs = 1;
    std::unique_ptr<TBitmap> FGlyph;

private:
    void UpdateExclusive();
};

// CM_BUTTONPRESSED: WParam the group index, LParam the TSpeedButton* now down.
