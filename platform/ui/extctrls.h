#pragma once
// The splitter: a bar between an aligned control and the rest of its
// parent that the user drags to resize that control.
//
// GUI thread only.

#include "platform/ui/controls.h"

enum TResizeStyle { rsNone, rsLine, rsUpdate };

// Aligned left, right, top or bottom next to the control it resizes (the
// sibling with the same alignment whose edge touches the splitter). While
// the left button is down a dark line shows where the edge will go; it is
// a small window of its own above the siblings, moved and repainted as the
// mouse moves, so nothing is drawn by inverting the screen. On release the
// control gets its new size (rsUpdate resizes at every move instead), and
// OnMoved runs.
class TSplitter : public TGraphicControl {
public:
    explicit TSplitter(TComponent* AOwner = nullptr);
    ~TSplitter() override;

    // The smallest size the resized control and the parent's client-aligned
    // control may get.
    int MinSize() const { return FMinSize; }
    void SetMinSize(int v) { FMinSize = v < 1 ? 1 : v; }
    TResizeStyle ResizeStyle() const { return FResizeStyle; }
    void SetResizeStyle(TResizeStyle s) { FResizeStyle = s; }
    // The control the splitter resizes now (nullptr when none touches it).
    TControl* FindControl() const;
    // Whether a drag is going on, and where the line would put the edge:
    // the resized control's new width or height.
    bool Dragging() const { return FDragging; }
    int NewSize() const { return FNewSize; }

    TNotifyEvent OnMoved;

protected:
    void Paint() override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    bool Vertical() const { return FAlign == alLeft || FAlign == alRight; }
    // The new size for a mouse position (splitter coordinates), clamped.
    int SizeAt(int X, int Y) const;
    void ShowLine();
    void HideLine();
    void Apply();

    int FMinSize = 30;
    TResizeStyle FResizeStyle = rsLine;
    bool FDragging = false;
    TPoint FDownPos;
    int FStartSize = 0;
    int FNewSize = 0;
    int FMaxSize = 0;
    TControl* FControl = nullptr;
    QWidget* FLine = nullptr;  // the drag line, a child of the parent's widget
};
