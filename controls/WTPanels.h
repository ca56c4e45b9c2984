#pragma once
// The bordered panel (frame lines on chosen sides, plain or two-colour
// gradient fill, an optional shadow strip at the top), the splitter with a
// dotted grip, and the label with an image in front of its text; and the
// two colour helpers with which other windows take over a header panel's
// look while visual styles are on.
//
// GUI thread only.

#include <string>

#include "platform/ui/extctrls.h"
#include "platform/ui/stdctrls.h"

enum TSide { sdLeft, sdTop, sdRight, sdBottom };
using TSides = TSet<TSide>;
enum TFillType { ftDefault, ftVGradient, ftHGradient };

// The header panels' frame blue and fill, which visual styles replace.
inline constexpr TColor kHeaderFrameColor = 0x733C00;
inline constexpr TColor kHeaderFillColor = 0xECC2BC;

// clBackground for the header frame blue while visual styles are in use,
// otherwise the colour itself.
TColor GetThemedFrameColor(TColor FrameColor);
// For the header fill while visual styles are in use: the themed frame
// colour blended 70 % toward clWindow; otherwise the fill itself.
TColor GetThemedHeaderColor(TColor FrameColor, TColor FillColor);

// ---------------------------------------------------------------- TBrdPanel

class TBrdPanel : public TPanel {
public:
    explicit TBrdPanel(TComponent* AOwner = nullptr);

    TSides BevelSides() const { return FBevelSides; }
    void SetBevelSides(TSides s) { FBevelSides = s; Invalidate(); }
    TColor BorderColor() const { return FBorderColor; }
    void SetBorderColor(TColor c) { FBorderColor = c; Invalidate(); }
    TColor FrameColor() const { return FFrameColor; }
    void SetFrameColor(TColor c) { FFrameColor = c; Invalidate(); }
    TSides BorderSides() const { return FBorderSides; }
    // Realigns the children (with a parent) and repaints.
    void SetBorderSides(TSides s);
    TColor ColorEnd() const { return FColorEnd; }
    void SetColorEnd(TColor c) { FColorEnd = c; Invalidate(); }
    TFillType FillType() const { return FFillType; }
    void SetFillType(TFillType t) { FFillType = t; Invalidate(); }
    // A strip of that many pixels at the top with a shadow fading into the
    // fill; the children stay below it.
    int TopIndent() const { return FTopIndent; }
    void SetTopIndent(int v);

    TNotifyEvent OnColorChanged;
    TNotifyEvent OnPaint;

protected:
    // Lets descendants move the caption or change its flags; called only
    // when there is a caption.
    virtual void GetTextRect(TRect& Rect, unsigned& Flags);
    void Paint() override;
    void EraseBackground(TCanvas*) override {}
    void AdjustClientRect(TRect& Rect) override;
    void ColorChanged() override;

private:
    TSides FBevelSides = {sdLeft, sdTop, sdRight, sdBottom};
    TColor FBorderColor = clBtnFace;
    TColor FFrameColor = clBlack;
    TSides FBorderSides;
    TColor FColorEnd = clWhite;
    TFillType FFillType = ftDefault;
    int FTopIndent = 0;
};

// Draws the frame lines of the sides in Sides along R and shrinks R by one
// pixel on each of them (the panel's and the label's frames).
void DrawSideLines(TCanvas* Canvas, TRect& R, TSides Sides, TColor Color);

// ---------------------------------------------------------------- TWTSplitter

// A splitter with ten dots in its middle, drawn while it is enabled.
class TWTSplitter : public TSplitter {
public:
    explicit TWTSplitter(TComponent* AOwner = nullptr) : TSplitter(AOwner) {}
    // Grip dots: colours of one dot.
    static constexpr TColor kDotLight = 0xD8E9EC;

protected:
    void Paint() override;
};

// Draws the grip of a splitter with the given alignment in client area C.
void DrawSplitterGrip(TCanvas* Canvas, const TRect& C, TAlign Align);

// ---------------------------------------------------------------- TLabelWithImage

class TLabelWithImage : public TLabel {
public:
    explicit TLabelWithImage(TComponent* AOwner = nullptr);
    ~TLabelWithImage() override;

    int Margin() const { return FMargin; }
    void SetMargin(int v);
    int ImageMargin() const { return FImageMargin; }
    // Negative values are ignored.
    void SetImageMargin(int v);
    TSides BorderSides() const { return FBorderSides; }
    void SetBorderSides(TSides s);
    TColor BorderColor() const { return FBorderColor; }
    void SetBorderColor(TColor c);
    int ImageIndex() const { return FImageIndex; }
    void SetImageIndex(int v);
    TImageList* ImageList() const { return FImageList; }
    void SetImageList(TImageList* List);
    bool HasImage() const { return FImageIndex >= 0 && FImageList; }

    // The label's own sizing; the label's setters of these run it.
    void SetAutoSize(bool v) { TLabel::SetAutoSize(v); AdjustBoundsImage(); }
    void SetWordWrap(bool v) { TLabel::SetWordWrap(v); AdjustBoundsImage(); }
    void AdjustBoundsImage();

    // Where the last paint put the image and the text (for tests and
    // descendants): image top-left (-1 when none was drawn) and text
    // rectangle.
    TPoint LastImagePos() const { return FLastImagePos; }
    TRect LastTextRect() const { return FLastTextRect; }

protected:
    void Paint() override;
    void TextChanged() override;
    void FontChanged() override;
    void Resize() override;
    void Notification(TComponent* AComponent, TOperation Operation) override;
    // Text drawing of the label: single line with an ellipsis while word
    // wrap is off; embossed when disabled; DT_CALCRECT only measures.
    virtual void DoDrawText(TCanvas* Canvas, TRect& Rect, unsigned Flags);

private:
    void Changed();
    int FMargin = 0;
    int FImageMargin = 2;
    TSides FBorderSides;
    TColor FBorderColor = clBlack;
    int FImageIndex = -1;
    TImageList* FImageList = nullptr;
    int FResizeLevel = 0;
    TPoint FLastImagePos{-1, -1};
    TRect FLastTextRect;
};
