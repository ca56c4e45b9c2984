#pragma once
// TWTSplitButton: a windowless button of two parts, the main part (a
// normal button) and a narrow drop-down part with an arrow at its right
// edge, which opens a menu. Drawn in the visual style's tool-bar split
// button look when styles are on, else flat with parts that rise under the
// mouse and sink when pressed. Drop-down forms show their anchor pressed
// through DroppedDown.
//
// GUI thread only.

#include "controls/WTButtons.h"

// Parts of the button under a point.
inline constexpr int kSplitPartNone = 0;
inline constexpr int kSplitPartMain = 1;
inline constexpr int kSplitPartDropDown = 2;

class TWTSplitButton : public TGraphicControl {
public:
    explicit TWTSplitButton(TComponent* AOwner = nullptr);
    ~TWTSplitButton() override;

    bool MainPartIsDropDown() const { return FMainPartIsDropDown; }
    void SetMainPartIsDropDown(bool v) { FMainPartIsDropDown = v; }
    bool AutoWidth() const { return FAutoWidth; }
    void SetAutoWidth(bool v);
    int Margin() const { return FMargin; }
    void SetMargin(int v);
    int Spacing() const { return FSpacing; }
    void SetSpacing(int v);
    bool Transparent() const { return !FControlStyle.Contains(csOpaque); }
    void SetTransparent(bool v);
    TPopupMenu* DropDownMenu() const { return FDropDownMenu; }
    void SetDropDownMenu(TPopupMenu* menu);
    TImageList* Images() const { return FImages; }
    void SetImages(TImageList* list);
    int ImageIndex() const { return FImageIndex; }
    void SetImageIndex(int v);
    int OverlayImageIndex() const { return FOverlayImageIndex; }
    void SetOverlayImageIndex(int v);
    TButtonLayout Layout() const { return FLayout; }
    void SetLayout(TButtonLayout v) { FLayout = v; Invalidate(); }
    bool SingleLine() const { return FSingleLine; }
    void SetSingleLine(bool v) { FSingleLine = v; Invalidate(); }
    bool EndEllipsis() const { return FEndEllipsis; }
    void SetEndEllipsis(bool v) { FEndEllipsis = v; Invalidate(); }
    int AddWidth() const { return FAddWidth; }
    void SetAddWidth(int v) { FAddWidth = v; AdjustBounds(); }
    bool DroppedDown() const { return FDroppedDown; }
    void SetDroppedDown(bool v);

    // State seen by tests and the drop-down forms.
    int PressedPart() const { return FPressedPart; }
    bool Hot() const { return FHot; }
    bool MenuShowing() const { return FMenuShowing; }

    // Width of the drop-down part: 13, or the theme's when wider (cached
    // until the visual style changes).
    int GetDropDownWidth();
    int GetAutoWidth();
    // The part under a client point (kSplitPart*).
    int HitTest(int X, int Y);
    virtual void CalcContentRect(TRect& r);

    void Click() override;
    void Loaded() override;

    TNotifyEvent OnBeforePaint;
    TNotifyEvent OnAfterPaint;

protected:
    void Paint() override;
    void WndProc(TMessage& Message) override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void FontChanged() override;
    void TextChanged() override;
    void Notification(TComponent* AComponent, TOperation Operation) override;
    virtual void AdjustBounds();

private:
    bool PaintStyled(TCanvas* c, TRect& r, bool lit);
    void PaintClassic(TCanvas* c, TRect& r, bool lit, TColor textColor);

    bool FMainPartIsDropDown = false;
    bool FAutoWidth = false;
    int FMargin = -1;
    int FSpacing = 4;
    TPopupMenu* FDropDownMenu = nullptr;
    TImageList* FImages = nullptr;
    int FImageIndex = -1;
    int FOverlayImageIndex = -1;
    TButtonLayout FLayout = blGlyphLeft;
    bool FSingleLine = true;
    bool FEndEllipsis = true;
    int FAddWidth = 0;
    bool FDroppedDown = false;
    int FDropDownWidth = -1;     // -1: to be computed
    int FPressedPart = kSplitPartNone;
    bool FHeld = false;          // the left button went down on us
    bool FHot = false;           // the mouse is over the button
    bool FMenuShowing = false;
    bool FSwallowClick = false;  // the press that closes the open menu
};
