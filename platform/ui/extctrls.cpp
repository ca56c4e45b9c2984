// The splitter.

#include "platform/ui/extctrls.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>

namespace {

// The drag line: a plain dark strip drawn by Qt's own painting.
class TSplitterLine : public QWidget {
public:
    // The line is a widget lying over the parent's contents, so mouse events must pass through it
    // to what is below.
    explicit TSplitterLine(QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(64, 64, 64));
    }
};

}  // namespace

// Starts as an upright bar, 3 pixels wide, for a left-aligned neighbour. The cursor is corrected
// in MouseMove if the alignment changes later.
TSplitter::TSplitter(TComponent* AOwner) : TGraphicControl(AOwner)
{
    FAlign = alLeft;
    FWidth = 3;
    FHeight = 100;
    FCursor = crHSplit;
}

TSplitter::~TSplitter() { HideLine(); }

// Finds the visible sibling with the same alignment whose edge meets the bar exactly: for alLeft,
// a control at 0 with width 200 matches a splitter at 200. A gap of one pixel means no match, and
// then no drag starts.
TControl* TSplitter::FindControl() const
{
    if (!FParent || FAlign == alNone || FAlign == alClient || FAlign == alCustom)
        return nullptr;
    for (int i = 0; i < FParent->ControlCount(); ++i) {
        TControl* c = FParent->Controls(i);
        if (c == this || !c->Visible() || c->Align() != FAlign)
            continue;
        bool touches = false;
        switch (FAlign) {
        case alLeft: touches = c->Left() + c->Width() == FLeft; break;
        case alRight: touches = c->Left() == FLeft + FWidth; break;
        case alTop: touches = c->Top() + c->Height() == FTop; break;
        case alBottom: touches = c->Top() == FTop + FHeight; break;
        default: break;
        }
        if (touches)
            return c;
    }
    return nullptr;
}

// On the right and bottom the control grows as the mouse moves towards lower coordinates, hence
// the sign change: from 200, a move of -30 gives 230. The lower bound is capped at FMaxSize
// because std::clamp needs its bounds in order.
int TSplitter::SizeAt(int X, int Y) const
{
    int delta = Vertical() ? X - FDownPos.X : Y - FDownPos.Y;
    if (FAlign == alRight || FAlign == alBottom)
        delta = -delta;
    return std::clamp(FStartSize + delta, std::min(FMinSize, FMaxSize), FMaxSize);
}

void TSplitter::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    TGraphicControl::MouseDown(Button, Shift, X, Y);
    if (Button != mbLeft || !FEnabled)
        return;
    FControl = FindControl();
    if (!FControl)
        return;
    // Lets Notification end the drag if the control is destroyed before the button is released.
    FreeNotification(FControl);
    FStartSize = Vertical() ? FControl->Width() : FControl->Height();
    // The control may grow by what the client-aligned sibling has beyond
    // its own minimum; without one, up to the parent's edge.
    int room = Vertical() ? FParent->ClientWidth() : FParent->ClientHeight();
    int used = 0;
    int clientSpare = -1;
    for (int i = 0; i < FParent->ControlCount(); ++i) {
        TControl* c = FParent->Controls(i);
        if (!c->Visible())
            continue;
        if (c->Align() == alClient)
            clientSpare = (Vertical() ? c->Width() : c->Height()) - FMinSize;
        else if (Vertical() && (c->Align() == alLeft || c->Align() == alRight))
            used += c->Width();
        else if (!Vertical() && (c->Align() == alTop || c->Align() == alBottom))
            used += c->Height();
    }
    // Without a client-aligned sibling, a parent 800 wide with a 200 panel and this 3 pixel bar
    // has 800 - 203 = 597 to spare, so the limit is 797. The maximum is never below the starting
    // size.
    FMaxSize = FStartSize + std::max(0, clientSpare >= 0 ? clientSpare : room - used);
    FDownPos = {X, Y};
    FNewSize = FStartSize;
    FDragging = true;
    if (FResizeStyle == rsLine)
        ShowLine();
}

void TSplitter::MouseMove(TShiftState Shift, int X, int Y)
{
    // The split cursor points across the bar, whichever side it is on.
    if (FCursor == crHSplit || FCursor == crVSplit)
        SetCursor(Vertical() ? crHSplit : crVSplit);
    TGraphicControl::MouseMove(Shift, X, Y);
    if (!FDragging)
        return;
    FNewSize = SizeAt(X, Y);
    if (FResizeStyle == rsUpdate)
        Apply();
    else if (FResizeStyle == rsLine)
        ShowLine();
}

// The size is taken again from the release point and applied for every resize style, so styles
// other than rsUpdate change the control only here. OnMoved comes last, once the drag state is
// cleared.
void TSplitter::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    TGraphicControl::MouseUp(Button, Shift, X, Y);
    if (!FDragging || Button != mbLeft)
        return;
    FNewSize = SizeAt(X, Y);
    FDragging = false;
    HideLine();
    Apply();
    if (FControl)
        RemoveFreeNotification(FControl);
    FControl = nullptr;
    OnMoved(this);
}

void TSplitter::Apply()
{
    if (!FControl)
        return;
    if (Vertical())
        FControl->SetWidth(FNewSize);
    else
        FControl->SetHeight(FNewSize);
}

// Creates the line on first use, then only moves it. The shift comes from the clamped size, so the
// line stops at the limits; for alRight and alBottom a growing control moves it backwards.
void TSplitter::ShowLine()
{
    if (!FParent || !FControl)
        return;
    QWidget* pw = FParent->Widget();
    if (!FLine)
        FLine = new TSplitterLine(pw);
    // BoundsRect is in the parent's client coordinates, while the line is placed in those of the
    // parent's widget.
    TPoint off = FParent->ClientOffset();
    int delta = FNewSize - FStartSize;
    TRect r = BoundsRect();
    if (FAlign == alLeft) r.Offset(delta, 0);
    else if (FAlign == alRight) r.Offset(-delta, 0);
    else if (FAlign == alTop) r.Offset(0, delta);
    else r.Offset(0, -delta);
    FLine->setGeometry(r.Left + off.X, r.Top + off.Y, r.Width(), r.Height());
    FLine->raise();
    FLine->show();
    FLine->update();
}

// Resetting the pointer makes repeated calls harmless and lets the next drag create a new line.
void TSplitter::HideLine()
{
    delete FLine;
    FLine = nullptr;
}

// Clearing FDragging as well makes the later MouseMove and MouseUp leave the vanished control
// alone.
void TSplitter::Notification(TComponent* AComponent, TOperation Operation)
{
    TGraphicControl::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FControl) {
        FControl = nullptr;
        FDragging = false;
        HideLine();
    }
}

void TSplitter::Paint()
{
    FCanvas->Brush->Color = FColor;
    FCanvas->Brush->Style = bsSolid;
    FCanvas->FillRect(ClientRect());
}
