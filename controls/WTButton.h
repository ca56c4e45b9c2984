#pragma once
// TWTButton, the client's push button: the platform's button (Default,
// Cancel, ModalResult and their keys kept) painted by the program: a soft
// gradient face in a rounded frame with smoothed corners, or the visual
// style's push button, an image with an overlay, the caption laid out by
// margin and spacing, a focus rectangle and an optional drop-down mark. A
// click can open a drop-down menu below or above the button.
//
// GUI thread only.

#include "controls/WTButtons.h"
#include "platform/ui/stdctrls.h"
#include "platform/ui/themes.h"

class TWTButton : public TButton {
public:
    explicit TWTButton(TComponent* AOwner = nullptr);
    ~TWTButton() override;

    bool SingleLine() const { return FSingleLine; }
    void SetSingleLine(bool v);
    int Margin() const { return FMargin; }
    void SetMargin(int v);
    int Spacing() const { return FSpacing; }
    void SetSpacing(int v);
    TPopupMenu* DropDownMenu() const { return FDropDownMenu; }
    void SetDropDownMenu(TPopupMenu* menu);
    bool DropDownUp() const { return FDropDownUp; }
    void SetDropDownUp(bool v) { FDropDownUp = v; }
    bool ShowDropMark() const { return FShowDropMark; }
    // Also forgets the cached automatic width.
    void SetShowDropMark(bool v);
    bool PaintParentBg() const { return FPaintParentBg; }
    void SetPaintParentBg(bool v);
    TImageList* Images() const { return FImages; }
    void SetImages(TImageList* list);
    int ImageIndex() const { return FImageIndex; }
    void SetImageIndex(int v);
    int OverlayImageIndex() const { return FOverlayImageIndex; }
    void SetOverlayImageIndex(int v);
    TButtonLayout Layout() const { return FLayout; }
    void SetLayout(TButtonLayout v);
    bool EndEllipsis() const { return FEndEllipsis; }
    void SetEndEllipsis(bool v) { FEndEllipsis = v; Invalidate(); }
    bool FillBackground() const { return FFillBackground; }
    void SetFillBackground(bool v) { FFillBackground = v; Invalidate(); }
    bool ShowFocusRect() const { return FShowFocusRect; }
    void SetShowFocusRect(bool v) { FShowFocusRect = v; Invalidate(); }
    int AddWidth() const { return FAddWidth; }
    void SetAddWidth(int v) { FAddWidth = v; }

    bool Hot() const { return FHot; }
    bool MenuShowing() const { return FMenuShowing; }

    // The width the content needs (cached until the font, the caption or
    // the drop mark changes).
    int GetAutoWidth();
    // The platform would switch the default-button style here; this
    // button only repaints when the look changes.
    void SetButtonStyle(bool ADefault);

    // The face: the visual style's push button with a theme, else the
    // classic gradient face; answers the content rectangle.
    virtual void DrawFace(TCanvas* canvas, HTHEME theme, bool pressed, bool hot, bool defaultLook,
                          bool enabled, TColor background, TRect& content, const TRect& item);
    // Paints the whole button into its canvas.
    virtual void DrawButton(const TRect& item, TOwnerDrawState state);

    void Click() override;

protected:
    bool OwnsPaint() const override { return true; }
    void WndProc(TMessage& Message) override;
    void Notification(TComponent* AComponent, TOperation Operation) override;
    void FontChanged() override;
    void TextChanged() override;

private:
    void CopyParentBackground(TCanvas* canvas);
    void ShowDropDownMenu();
    TCanvas* DrawCanvas() { return FCanvas.get(); }

    bool FSingleLine = true;
    int FMargin = -1;
    int FSpacing = 4;
    TPopupMenu* FDropDownMenu = nullptr;
    bool FDropDownUp = false;
    bool FShowDropMark = false;
    bool FPaintParentBg = false;
    TImageList* FImages = nullptr;
    int FImageIndex = -1;
    int FOverlayImageIndex = -1;
    TButtonLayout FLayout = blGlyphLeft;
    bool FEndEllipsis = true;
    bool FFillBackground = true;
    bool FShowFocusRect = true;
    int FAddWidth = 0;
    int FAutoWidth = 0;             // 0: to be computed
    bool FHot = false;              // the mouse is over the button
    bool FHeld = false;             // a mouse button is down on it
    bool FMenuShowing = false;
    bool FClickWhileMenu = false;   // the press that closes the open menu
};

// The classic face's look rows: pressed, hot, default and normal.
enum TWTButtonLook { blPressed, blHot, blDefault, blNormal };
// Paints the gradient face of one look into r (the frame's inside ring
// included), as DrawFace does for an enabled button.
void DrawWTButtonFace(TCanvas* canvas, const TRect& r, TWTButtonLook look);
