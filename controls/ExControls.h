#pragma once
// Small controls and drawing functions used throughout the client: the
// list box with a picture per item, stripes and moving items by mouse; the
// memo that reports losing the focus; colour blending and gradients; and
// two helpers for mouse-move handlers and effective hints.
//
// GUI thread only (the colour and gradient functions also run on a
// worker's own bitmap canvas).

#include <string>

#include "platform/ui/stdctrls.h"

// ---------------------------------------------------------------- functions

// Colour 1 at percent 0, colour 2 at 100 or more; between, each channel is
// c1 + round(percent x (c2 - c1) / 100), halves to even, on the RGB values.
// Percent 0 answers colour 1 as it was given (a system colour stays one).
TColor BlendColors(TColor Color1, TColor Color2, int Percent);
// One pen line per pixel row (direction 0, top to bottom) or column (1,
// left to right) from the start to the end colour; line i of n has
// round(start + i x (end - start) / (n - 1)) per channel, fewer than two
// lines the start colour. Other directions draw nothing.
void DrawGradientRect(TCanvas* Canvas, const TRect& Rect, TColor StartColor, TColor EndColor,
                      int Direction);
// Gives the handler to the control and, through windowed controls, every
// control inside it that has no mouse-move handler yet.
void SetMouseMoveHandlerDeep(TControl* Control, TMouseMoveEvent Handler);
// The hint the control effectively shows: the first control up the chain
// that does not take its show-hint setting from its parent decides (its
// own hint when it shows hints, the default otherwise); the default when
// every one takes it from its parent.
std::string GetEffectiveHint(const TControl* Control, const std::string& Default);

// ---------------------------------------------------------------- TImageListBox

using TGetItemImageIndexEvent = TEvent<TObject*, TObject*, int&>;
using TNotifyMoveIndexEvent = TEvent<TObject*, int, int, bool&>;

// An owner-drawn list box of fixed item height with a picture in front of
// each item's text (OnGetImageIndex, from the item's object), optional
// stripes, and items the user may drag to another place.
class TImageListBox : public TListBox {
public:
    explicit TImageListBox(TComponent* AOwner = nullptr);
    ~TImageListBox() override;

    TImageList* ImageList() const { return FImageList; }
    void SetImageList(TImageList* List);
    bool StripedRows() const { return FStripedRows; }
    void SetStripedRows(bool v);
    bool AllowItemMove() const { return FAllowItemMove; }
    // Off ends a drag in progress.
    void SetAllowItemMove(bool v);
    // The item being dragged, -1 when none.
    int DragIndex() const { return FDragIndex; }
    // Deletes the selected item and selects the one now at its place (the
    // new last one when it was the last); false when nothing is selected
    // or the deletion fails.
    bool DeleteSelected();
    // -1, or what OnGetImageIndex makes of the item's object.
    virtual int GetItemImageIndex(int Index);

    void DrawItem(int Index, TRect Rect, TOwnerDrawState State) override;

    TGetItemImageIndexEvent OnGetImageIndex;
    TNotifyMoveIndexEvent OnNotifyMoveIndex;
    TNotifyEvent OnBeforeVScroll;

    // Stripe colour of the even rows.
    static constexpr TColor kStripeColor = 0xEAEAEA;
    // Room the picture takes in front of the text.
    static constexpr int kImageShift = 18;

protected:
    void InitWidget() override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void DblClick() override;
    bool DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    // Moves the dragged item onto Target when the move is allowed.
    void MoveDragged(int Target);

    TImageList* FImageList = nullptr;
    bool FStripedRows = false;
    bool FAllowItemMove = false;
    int FDragIndex = -1;
    bool FWheelPending = false;  // the slider's move for a wheel turn is coming
};

// ---------------------------------------------------------------- TMemoKillFocus

// A memo that fires OnKillFocus after it has handled losing the focus.
class TMemoKillFocus : public TMemo {
public:
    explicit TMemoKillFocus(TComponent* AOwner = nullptr) : TMemo(AOwner) {}
    TNotifyEvent OnKillFocus;

protected:
    void WndProc(TMessage& Message) override;
};
