// The image list box, the memo reporting focus loss, and colour blending
// and gradient drawing.

#include "controls/ExControls.h"

#include <QAbstractSlider>
#include <QListWidget>
#include <QScrollBar>
#include <QTimer>

#include <cmath>

namespace {

// Rounds to the nearest integer, halves to the even neighbour.
int RoundEven(double v) { return int(std::nearbyint(v)); }

int BlendChannel(int a, int b, int num, int den) { return a + RoundEven(double(num) * (b - a) / den); }

}  // namespace

TColor BlendColors(TColor Color1, TColor Color2, int Percent)
{
    // Both ends return the colour as it was passed, before any conversion. They also keep Percent
    // within 1 to 99 below, so a channel never leaves the range between its two ends.
    if (Percent <= 0)
        return Color1;
    if (Percent >= 100)
        return Color2;
    // A system colour holds an index and not channel values, so it has to be resolved before it is
    // split into red, green and blue.
    const TColor c1 = ColorToRGB(Color1), c2 = ColorToRGB(Color2);
    return RGB(BlendChannel(GetRValue(c1), GetRValue(c2), Percent, 100),
               BlendChannel(GetGValue(c1), GetGValue(c2), Percent, 100),
               BlendChannel(GetBValue(c1), GetBValue(c2), Percent, 100));
}

void DrawGradientRect(TCanvas* Canvas, const TRect& Rect, TColor StartColor, TColor EndColor,
                      int Direction)
{
    if (Direction != 0 && Direction != 1)
        return;
    // An empty or inverted rectangle gives n of 0 or less and returns before the pen is touched.
    const int n = Direction == 0 ? Rect.Height() : Rect.Width();
    if (n <= 0)
        return;
    const TColor s = ColorToRGB(StartColor), e = ColorToRGB(EndColor);
    // The canvas belongs to the caller, so the three pen properties changed here are put back
    // after the loop.
    const TColor savedPen = Canvas->Pen->Color;
    const TPenStyle savedStyle = Canvas->Pen->Style;
    const int savedWidth = Canvas->Pen->Width;
    Canvas->Pen->Style = psSolid;
    Canvas->Pen->Width = 1;
    for (int i = 0; i < n; ++i) {
        // Dividing by n - 1 makes the last line exactly the end colour: five lines from 0 to 100
        // get 0, 25, 50, 75 and 100. A single line would divide by zero, hence the separate case.
        Canvas->Pen->Color = n < 2 ? s
                                   : RGB(BlendChannel(GetRValue(s), GetRValue(e), i, n - 1),
                                         BlendChannel(GetGValue(s), GetGValue(e), i, n - 1),
                                         BlendChannel(GetBValue(s), GetBValue(e), i, n - 1));
        if (Direction == 0) {
            Canvas->MoveTo(Rect.Left, Rect.Top + i);
            Canvas->LineTo(Rect.Right, Rect.Top + i);
        } else {
            Canvas->MoveTo(Rect.Left + i, Rect.Top);
            Canvas->LineTo(Rect.Left + i, Rect.Bottom);
        }
    }
    Canvas->Pen->Color = savedPen;
    Canvas->Pen->Style = savedStyle;
    Canvas->Pen->Width = savedWidth;
}

void SetMouseMoveHandlerDeep(TControl* Control, TMouseMoveEvent Handler)
{
    if (!Control)
        return;
    // A handler already set is kept, but the walk still goes on into that control's children.
    if (!Control->OnMouseMove.Assigned())
        Control->OnMouseMove = Handler;
    if (auto* wc = dynamic_cast<TWinControl*>(Control))
        for (int i = 0; i < wc->ControlCount(); ++i)
            SetMouseMoveHandlerDeep(wc->Controls(i), Handler);
}

std::string GetEffectiveHint(const TControl* Control, const std::string& Default)
{
    // A null control falls straight through to the default. A control that shows hints but has an
    // empty hint returns that empty text, not the default.
    for (const TControl* c = Control; c; c = c->Parent())
        if (!c->ParentShowHint())
            return c->ShowHint() ? c->Hint() : Default;
    return Default;
}

// ---------------------------------------------------------------- TImageListBox

TImageListBox::TImageListBox(TComponent* AOwner) : TListBox(AOwner)
{
    SetStyle(lbOwnerDrawFixed);
}

TImageListBox::~TImageListBox() { SetImageList(nullptr); }

void TImageListBox::InitWidget()
{
    // The base call has to come first, because FWidget is used right below as the list widget it
    // created.
    TListBox::InitWidget();
    auto* list = static_cast<QListWidget*>(FWidget);
    // The slider announces an action before its value moves. A wheel turn
    // has been announced already, and the slider's own move for it is no
    // scroll of its own.
    QObject::connect(list->verticalScrollBar(), &QAbstractSlider::actionTriggered, list, [this](int) {
        if (FWheelPending) {
            // The flag is used up by one action, so the next scroll bar action is reported again.
            FWheelPending = false;
            return;
        }
        CallHandler(this, [this] { OnBeforeVScroll(this); });
    });
}

void TImageListBox::SetImageList(TImageList* List)
{
    if (ReplaceComponentRef(FImageList, List))
        Invalidate();
}

void TImageListBox::Notification(TComponent* AComponent, TOperation Operation)
{
    TListBox::Notification(AComponent, Operation);
    // The list is being freed elsewhere. Dropping the pointer keeps DrawItem from using it, and a
    // box that is itself being destroyed asks for no repaint.
    if (Operation == opRemove && AComponent == FImageList) {
        FImageList = nullptr;
        if (!Destroying())
            Invalidate();
    }
}

void TImageListBox::SetStripedRows(bool v)
{
    if (v == FStripedRows)
        return;
    FStripedRows = v;
    Invalidate();
}

void TImageListBox::SetAllowItemMove(bool v)
{
    FAllowItemMove = v;
    if (!v)
        FDragIndex = -1;
}

int TImageListBox::GetItemImageIndex(int Index)
{
    // Stays -1 for an index out of range, and also when the handler leaves it alone.
    int image = -1;
    if (Index >= 0 && Index < Count())
        OnGetImageIndex(this, Items()->Objects(Index), image);
    return image;
}

void TImageListBox::DrawItem(int Index, TRect Rect, TOwnerDrawState State)
{
    TCanvas* c = Canvas();
    // An unselected row takes a stripe or the plain colour: rows 0 and 2 are striped, 1 and 3
    // plain. A selected row without focus turns button grey with the normal text colour. A
    // selected row with focus keeps the brush and font the canvas came with.
    if (!State.Contains(odSelected)) {
        if (FStripedRows)
            c->Brush->Color = Index % 2 ? FColor : kStripeColor;
    } else if (!Focused()) {
        c->Brush->Color = clBtnFace;
        c->Font->SetColor(FFont->Color());
    }
    c->Brush->Style = bsSolid;
    // Fills the row before Rect is shifted, so the strip behind the picture gets the row's colour
    // as well.
    c->FillRect(Rect);
    const int image = GetItemImageIndex(Index);
    const bool hasImage = FImageList && image >= 0 && image < FImageList->Count();
    const TRect itemRect = Rect;
    if (hasImage)
        Rect.Left += kImageShift;
    TListBox::DrawItem(Index, Rect, State);
    if (hasImage) {
        c->Brush->Style = bsClear;
        // Uses the unshifted rectangle. A 16-pixel picture starts 2 pixels in and so ends at 18,
        // where the text area begins. In a row from 40 to 60 its top is (100 - 16) / 2 = 42.
        FImageList->Draw(c, itemRect.Left + 2, (itemRect.Top + itemRect.Bottom - 16) / 2, image, FEnabled);
    }
}

void TImageListBox::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    // Remembered for any button and even when moving is off. MouseMove checks for the left button
    // and MoveDragged decides about permission.
    FDragIndex = ItemAtPos({X, Y}, true);
    TListBox::MouseDown(Button, Shift, X, Y);
}

void TImageListBox::MouseMove(TShiftState Shift, int X, int Y)
{
    TListBox::MouseMove(Shift, X, Y);
    if (FDragIndex >= 0 && Shift.Contains(ssLeft))
        MoveDragged(ItemAtPos({X, Y}, true));
}

void TImageListBox::MoveDragged(int Target)
{
    if (Target < 0 || Target == FDragIndex || FDragIndex >= Count())
        return;
    // The setting is just the starting answer: the handler can refuse a move that is allowed, or
    // grant one while moving is off.
    bool allow = FAllowItemMove;
    OnNotifyMoveIndex(this, FDragIndex, Target, allow);
    if (!allow)
        return;
    const std::string s = Items()->Strings(FDragIndex);
    TObject* o = Items()->Objects(FDragIndex);
    // Text and object are read first because the deletion drops them. Target needs no correction
    // for the shortened list: moving A from 0 to 2 in A B C D leaves B C D, and inserting at 2
    // gives B C A D.
    Items()->Delete(FDragIndex);
    Items()->InsertObject(Target, s, o);
    SetItemIndex(Target);
    // The drag goes on from the new place, so one long drag can move the item several times.
    FDragIndex = Target;
}

void TImageListBox::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    TListBox::MouseUp(Button, Shift, X, Y);
    // Cleared after the base call, so code run from there can still read the dragged index.
    FDragIndex = -1;
}

void TImageListBox::DblClick()
{
    // Ends the drag first, so that whatever the double click starts does not find one still in
    // progress.
    FDragIndex = -1;
    TListBox::DblClick();
}

bool TImageListBox::DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos)
{
    OnBeforeVScroll(this);
    FWheelPending = true;
    // A wheel turn at the end of the range may move no slider. Without this reset the flag would
    // stay set and swallow the next real scroll. With FWidget as context the call is dropped if
    // the widget goes away first.
    if (FWidget)
        QTimer::singleShot(0, FWidget, [this] { FWheelPending = false; });
    return TListBox::DoMouseWheel(Shift, WheelDelta, MousePos);
}

bool TImageListBox::DeleteSelected()
{
    const int i = ItemIndex();
    if (i < 0 || i >= Count())
        return false;
    try {
        Items()->Delete(i);
    } catch (const std::exception&) {
        return false;
    }
    // Count is already one lower here. Deleting item 4 of 5 selects min(4, 3) = 3, and deleting
    // the sole item gives -1, no selection.
    SetItemIndex(std::min(i, Count() - 1));
    return true;
}

// ---------------------------------------------------------------- TMemoKillFocus

void TMemoKillFocus::WndProc(TMessage& Message)
{
    TMemo::WndProc(Message);
    if (Message.Msg == WM_KILLFOCUS)
        OnKillFocus(this);
}
