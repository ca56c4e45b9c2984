#pragma once
// What the client's owner-drawn buttons share: the process-wide tracker of
// the hot control (the owner-drawn control under the mouse), which makes
// sure a hot control hears its mouse leave even when the mouse leaves in a
// way the window system does not report, and which tells the split buttons
// when the visual style changes; the layout of an image and a caption
// inside a button; the drop-down triangle; the tidying of a drop-down
// menu's separators; and the small steps of their properties and painting
// that every button takes the same way.
//
// The buttons themselves are TWTSpeedButton, TWTSplitButton and TWTButton
// (their own headers). GUI thread only.

#include <string>
#include <vector>

#include "platform/ui/buttons.h"
#include "platform/ui/menus.h"

// The theme-change notice sent to registered split buttons.
inline constexpr uint32_t CM_THEMECHANGED_NOTICE = CM_BASE + 200;  // $B0C8
// The tracker's timer: the hot control is checked once a second.
inline constexpr uintptr_t kHoverTimerId = 5001;
inline constexpr uint32_t kHoverTimerMs = 1000;

class TGraphicControlManager : public TComponent {
public:
    TGraphicControlManager();
    ~TGraphicControlManager() override;

    // Makes `control` the hot one: the previous hot control (if any) hears
    // CM_MOUSELEAVE first. Nothing when it already is the hot control.
    void SetHotControl(TControl* control);
    // Forgets the hot control when it is this one.
    void ReleaseHotControl(TControl* control);
    TControl* HotControl() const { return FHotControl; }
    // Registers a split button for theme-change notices.
    void AddSplitButton(TControl* button);
    void RemoveSplitButton(TControl* button);
    // Starts (when not running) or stops the hover timer.
    void SetHoverTimer(bool on);
    bool HoverTimerRunning() const { return FTimerId != 0; }
    int UserCount() const { return FUserCount; }
    HWND Handle() const { return FHandle; }

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    friend TGraphicControlManager* AcquireGraphicControlManager();
    friend void ReleaseGraphicControlManager(TControl* control);
    void WndProc(TMessage& Message);
    void HoverTimer();

    uintptr_t FTimerId = 0;
    TControl* FHotControl = nullptr;
    int FUserCount = 0;
    std::vector<TControl*> FSplitButtons;
    HWND FHandle = 0;
};

// The one manager: made by the first Acquire (every owner-drawn button's
// constructor), freed when the last user releases it.
TGraphicControlManager* AcquireGraphicControlManager();
// One user less; a hot `control` is forgotten and the timer stopped.
void ReleaseGraphicControlManager(TControl* control);
// The manager now, or nullptr.
TGraphicControlManager* GraphicControlManager();

// Places an image (imageSize) and a caption inside `client`: layout
// blGlyphLeft/Right/Top/Bottom, margin and spacing -1 for automatic. The
// image's top-left and the caption's rectangle come out, moved by the
// client's top-left and by `offset`; with clip the caption's rectangle
// stays inside the client. DT_RIGHT in `format` swaps left and right.
void CalcButtonLayout(const TFont* font, const TRect& client, TSize imageSize, TPoint offset,
                      const std::string& caption, bool showCaption, TButtonLayout layout,
                      int margin, int spacing, TPoint& imagePos, TRect& textRect,
                      unsigned format, bool clip);
// A box of the size centred in r (left- or top-aligned where it does not fit).
TRect CenterSizeInRect(const TRect& r, int width, int height);
// A filled triangle pointing down, `width` wide and width div 2 high,
// centred in r.
void DrawDropMark(TCanvas* canvas, const TRect& r, TColor color, int width);
// Hides leading, doubled and trailing separators among the item's sub-items
// and shows the separators between visible items.
void HideRedundantSeparators(TMenuItem* item);

// Sets a property field of `control` and repaints the control when the
// value changes; false when the field held `v` already.
template <class T>
bool SetPaintedProperty(TControl* control, T& field, T v)
{
    if (field == v)
        return false;
    field = v;
    control->Invalidate();
    return true;
}

// A button's share of a removal notice: forgets its image list and its
// drop-down menu when the removed component is one of them. True when the
// image list was forgotten (the button may want to repaint then).
template <class TMenuType>
bool ForgetRemovedButtonRefs(TComponent* AComponent, TOperation Operation, TImageList*& images,
                             TMenuType*& menu)
{
    if (Operation != opRemove)
        return false;
    const bool imagesGone = AComponent == images;
    if (imagesGone)
        images = nullptr;
    if (AComponent == menu)
        menu = nullptr;
    return imagesGone;
}

// The size of the pictures of `images` when the button shows picture
// `index` (index 0 or more); 0 x 0 without a list or a picture.
TSize ButtonImageSize(const TImageList* images, int index);
// Widens `r` (a content rectangle holding the caption) by the room a
// picture of `image` size takes beside or above the caption: the picture,
// the margins on both sides and the spacing (beside a caption, twice the
// spacing and 2).
void AddButtonImageExtent(TRect& r, TSize image, TButtonLayout layout, int margin, int spacing,
                          bool hasCaption);
// The screen point where `menu` opens below `control`: its left edge,
// centre or right edge by the menu's alignment.
TPoint DropDownMenuPoint(const TControl* control, const TPopupMenu* menu);
