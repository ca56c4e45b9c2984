// TExVSTree: the client's extended virtual string tree.

#include "controls/ExVSTree.h"

#include <QScrollBar>
#include <QTimer>
#include "platform/vtree/VTQt.h"

#include <algorithm>

// Extends the virtual string tree with a message over an empty tree, room for a picture at the
// right end of a cell, type-ahead over the visible columns, a column that absorbs spare width, and
// its own tooltip window for node icons. The message flag is recomputed by the setters and by
// structure changes, and painting just reads it. Picture widths are asked from an event each time,
// for painting and for the cut-off test alike. The tooltip takes two hint requests: the first arms
// it and starts a short timer, the second shows it. Leaving the icon, turning the wheel or a
// timeout closes it again.
TExVSTree::TExVSTree(TComponent* AOwner) : TVirtualStringTree(AOwner) {}

TExVSTree::~TExVSTree()
{
    CloseOwnTooltip();
}

// ---------------------------------------------------------------- empty text

void TExVSTree::UpdateEmptyText()
{
    bool shown = !FHideEmptyText && RootNodeCount() == 0 && !FEmptyText.empty();
    // Repaints just when the answer changes, as this runs for every added or deleted node.
    if (shown != FEmptyTextShown) {
        FEmptyTextShown = shown;
        InvalidateView();
    }
}

void TExVSTree::SetEmptyText(const std::string& s)
{
    FEmptyText = s;
    UpdateEmptyText();
    // When one message replaces another the flag does not change and UpdateEmptyText asks for no
    // repaint, so the new words need this one.
    if (FEmptyTextShown)
        InvalidateView();
}

void TExVSTree::SetHideEmptyText(bool v)
{
    FHideEmptyText = v;
    UpdateEmptyText();
}

void TExVSTree::DoStructureChange(PVirtualNode Node, TChangeReason Reason)
{
    TVirtualStringTree::DoStructureChange(Node, Reason);
    // These are the reasons that can change the number of nodes; crAccumulated stands for a batch
    // of changes reported together.
    if (Reason == crAccumulated || Reason == crChildAdded || Reason == crChildDeleted)
        UpdateEmptyText();
}

// The message over an empty tree: word-wrapped in the client area less 2
// pixels on each side, the block centred both ways.
void TExVSTree::DoAfterPaint(TCanvas* C)
{
    if (!FEmptyTextShown || !FView)
        return;
    QWidget* vp = FView->viewport();
    TRect area = Rect(2, 2, vp->width() - 2, vp->height() - 2);
    if (area.IsEmpty())
        return;
    C->Font->Assign(*Font());
    C->Font->SetColor(EmptyTextColor);
    C->Brush->Style = bsClear;
    TRect block = area;
    // Measures without drawing: DT_CALCRECT writes the wrapped size into block, of which just
    // width and height are used.
    C->DrawText(FEmptyText, block, DT_CALCRECT | DT_WORDBREAK | DT_CENTER | DT_NOPREFIX);
    // A message larger than the area is limited to it, so it starts at the top left instead of at
    // a negative offset.
    int w = std::min(block.Width(), area.Width());
    int h = std::min(block.Height(), area.Height());
    // The + 1 puts an odd spare pixel on the left or top: an area of 101 and a block of 50 leave
    // 26 pixels before it and 25 after.
    TRect r = Bounds(area.Left + (area.Width() - w + 1) / 2, area.Top + (area.Height() - h + 1) / 2, w, h);
    C->DrawText(FEmptyText, r, DT_WORDBREAK | DT_CENTER | DT_NOPREFIX);
}

// ---------------------------------------------------------------- cells

int TExVSTree::PictureWidth(PVirtualNode Node, TColumnIndex Column)
{
    int width = 0, kind = 0;
    OnIsTherePicture(this, Node, Column, width, kind);
    // Without a handler the width stays 0, and a negative answer counts as no picture.
    return std::max(0, width);
}

void TExVSTree::DoBeforeCellContentPaint(TVTPaintInfo& PI)
{
    int w = 0;
    Guard([&] { w = PictureWidth(PI.Node, PI.Column); });
    if (w > 0) {
        PI.CellRect.Right -= w;
        // Keeps the text from running under the picture. The clamp stops the content from turning
        // inside out: content from 10 to 30 with a picture of 25 would end at 5, and ends at 10
        // with no width instead.
        PI.ContentRect.Right = std::max(PI.ContentRect.Left, PI.ContentRect.Right - w);
    }
}

// A cell with a picture counts as cut off when its text, the picture and a
// text margin do not fit the column; any failure leaves the plain answer.
bool TExVSTree::IsTextCut(PVirtualNode Node, TColumnIndex Column)
{
    try {
        int pic = PictureWidth(Node, Column);
        if (pic > 0) {
            int textW = GetNodeTextWidth(Node, Column);
            TVirtualTreeColumn* c = Header()->Columns()->Items(Column);
            // Without a column object the cell spans the whole client width.
            int colW = c ? c->Width() : ClientWidth();
            // With a text margin of 4, a text of 80 and a picture of 16 need 80 + 16 + 4 - 1 = 99
            // pixels: a column of 99 is enough, one of 98 cuts.
            if (textW + pic + TextMargin() - 1 > colW)
                return true;
        }
    } catch (...) {
    }
    return TVirtualStringTree::IsTextCut(Node, Column);
}

bool TExVSTree::ColumnIsEmpty(PVirtualNode Node, TColumnIndex Column)
{
    // The text gives the first answer, and the handler may overrule it either way.
    bool empty = Text(Node, Column).empty();
    Guard([&] { OnGetIsColumnEmpty(this, Node, Column, empty); });
    return empty;
}

int TExVSTree::GetMaxColumnWidth(TColumnIndex Column)
{
    int best = 0;
    const bool statics = PaintOptions().Contains(toShowStaticText);
    // Walks the whole tree and not just the nodes in view, so the cost grows with the node count.
    // An empty tree gives 0.
    for (PVirtualNode n = GetFirst(); n; n = GetNext(n)) {
        int staticW = 0;
        if (statics && n->Has(vsInitialized))
            staticW = GetNodeTextWidth(n, Column, ttStatic);
        // With a text of 60, a static text of 20 and both margins at 4, the node needs 60 + 20 + 4
        // + 4 + 2 = 90.
        int w = GetNodeTextWidth(n, Column, ttNormal) + staticW + Margin() + TextMargin() + 2;
        best = std::max(best, w);
    }
    return best;
}

// ---------------------------------------------------------------- type-ahead

void TExVSTree::SetIncrementalSearchEnabled(bool v)
{
    FIncrementalSearchEnabled = v;
    if (v) {
        SetIncrementalSearch(isAll);
        SetIncrementalSearchDirection(sdForward);
        SetIncrementalSearchStart(ssFocusedNode);
    } else {
        SetIncrementalSearch(isNone);
    }
}

// The visible columns are tried in display order; the first whose text
// starts with the typed text (case-insensitively) makes the match.
int TExVSTree::DoIncrementalSearch(PVirtualNode Node, const std::string& Text)
{
    if (!FIncrementalSearchEnabled)
        return TVirtualStringTree::DoIncrementalSearch(Node, Text);
    std::vector<TColumnIndex> cols = Header()->Columns()->GetVisibleColumns();
    // A tree without columns is searched through NoColumn. If columns exist but all are hidden,
    // the list stays empty and no node matches.
    if (Header()->Columns()->Count() == 0)
        cols.push_back(NoColumn);
    for (TColumnIndex c : cols) {
        // A fresh string per column, so a handler that leaves it alone does not pass on the
        // previous column's text.
        std::string s;
        OnGetText(this, Node, c, ttNormal, s);
        // The search expects 0 for a match and any other value for none.
        if (StartsTextCp1251(s, Text))
            return 0;
    }
    return 1;
}

// ---------------------------------------------------------------- own sizing

void TExVSTree::SetOwnAutoResize(bool v)
{
    FOwnAutoResize = v;
    TVTHeaderOptions o = Header()->Options();
    // Header sizing and own sizing would both set column widths, so one is switched off when the
    // other is on. Switching own sizing off turns the header's on, whatever it was before.
    if (v)
        o >> hoAutoResize;
    else
        o << hoAutoResize;
    Header()->SetOptions(o);
    if (v) {
        // No real width is -1, so the next call cannot take the early return.
        FLastWidth = -1;
        DoOwnAutoResize();
    }
}

void TExVSTree::DoResize()
{
    if (FOwnAutoResize)
        DoOwnAutoResize();
    else
        TVirtualStringTree::DoResize();
}

void TExVSTree::DoOwnAutoResize()
{
    TVirtualTreeColumns* cols = Header()->Columns();
    const int width = Width();
    const int clientW = ClientWidth();
    const bool vscroll = FView && FView->verticalScrollBar()->isVisibleTo(FView);
    const int total = cols->TotalWidth();
    // Nothing is done when width, scroll bar and column total are as before. If just the scroll
    // bar changed, the columns are refitted when they filled the old client width exactly: at 300
    // of 300, a bar taking 16 shrinks the column by 16, while a total of 350 is left alone.
    if (width == FLastWidth && ((vscroll == FLastVScroll && total == FLastTotalWidth) ||
                                (vscroll != FLastVScroll && total != FLastClientWidth)))
        return;
    FLastWidth = width;
    FLastClientWidth = clientW;
    FLastVScroll = vscroll;
    FLastTotalWidth = total;
    TVirtualTreeColumn* c = cols->Items(Header()->AutoSizeIndex());
    if (!c)
        c = cols->Items(Header()->MainColumn());
    if (!c)
        return;
    int widestOther = 0;
    for (TColumnIndex i : cols->GetVisibleColumns())
        if (i != c->Index())
            widestOther = std::max(widestOther, cols->Items(i)->Width());
    cols->BeginUpdate();
    // The column takes what the others leave, but never less than the widest of them. Client 500,
    // column 100 and total 350 give 250. With client 200 the sum is -50, so a widest other column
    // of 150 makes it 150.
    c->SetWidth(std::max(widestOther, clientW + c->Width() - total));
    cols->EndUpdate();
}

// ---------------------------------------------------------------- hints

void TExVSTree::CloseOwnTooltip()
{
    // Disarming as well makes the next icon hint wait through both steps again.
    FTooltipArmed = false;
    // Asking for Handle could create a window just to stop a timer, which must not happen during
    // destruction.
    if (HandleAllocated())
        KillTimer(Handle(), kTooltipTimer);
    if (FTooltip) {
        FTooltip->ReleaseHandle();
        delete FTooltip;
        FTooltip = nullptr;
    }
}

void TExVSTree::DoHintShow(THintInfo& Info)
{
    if (OnGetSpecialHint.Assigned()) {
        // The cursor position counts from the control's corner and the hit test from the
        // viewport's, so the offset between them is taken off.
        TPoint off = ViewportOffset();
        THitInfo hit;
        GetHitTestInfoAt(Info.CursorPos.X - off.X, Info.CursorPos.Y - off.Y, hit);
        std::string text;
        bool use = false;
        TColumnIndex col = hit.HitColumn == InvalidColumn ? NoColumn : hit.HitColumn;
        // Over empty space the handler is not asked; use stays false and the plain hint runs.
        if (hit.HitNode)
            OnGetSpecialHint(this, hit.HitNode, col, text, use);
        if (use && !hit.HitPositions.Contains(hiOnNormalIcon)) {
            CloseOwnTooltip();
            TVirtualStringTree::DoHintShow(Info);
        } else if (use && HintMode() == hmTooltip) {
            Info.HintStr.clear();  // our own window shows it
            if (!FTooltipArmed) {
                // The next request shows it; ask for one shortly.
                FTooltipArmed = true;
                if (!FTipRetry) {
                    // Created once and used again for later hints. The view is its parent and
                    // deletes it.
                    FTipRetry = new QTimer(View());
                    FTipRetry->setSingleShot(true);
                    QObject::connect(FTipRetry, &QTimer::timeout, View(), [] {
                        Application->ActivateHint(Mouse->CursorPos());
                    });
                }
                // A pause of 500 ms gives 101 ms; the + 1 keeps the interval above zero for very
                // short pauses.
                FTipRetry->start(Application->HintPause() / 5 + 1);
                return;
            }
            TRect r = GetDisplayRect(hit.HitNode, col, true);
            QPoint g = View()->viewport()->mapToGlobal(QPoint(r.Left, r.Top));
            // The window already stands at this row, so just its time is extended; building it
            // anew would make it flicker.
            if (FTooltip && FTooltip->Visible() && FTooltipTop == g.y()) {
                SetTimer(Handle(), kTooltipTimer, kTooltipTimeoutMs);
                return;
            }
            if (FTooltip) {
                FTooltip->ReleaseHandle();
                delete FTooltip;
                FTooltip = nullptr;
            }
            TCanvas measure;
            measure.Font->Assign(*Font());
            TSize ext = measure.TextExtent(text);
            FTooltip = new THintWindow(nullptr);
            FTooltip->Font()->Assign(*Font());
            // A text of 100 by 13 with a text margin of 4 gives a window of 100 + 6 + 8 + 2 = 116
            // by 19.
            FTooltip->ActivateHint(Bounds(g.x(), g.y(), ext.cx + 6 + 2 * TextMargin() + 2, ext.cy + 6), text);
            FTooltipTop = g.y();
            // The window has no owner, so CloseOwnTooltip has to delete it; this timer sees to
            // that when nothing else does.
            SetTimer(Handle(), kTooltipTimer, kTooltipTimeoutMs);
        } else {
            TVirtualStringTree::DoHintShow(Info);
        }
    } else {
        TVirtualStringTree::DoHintShow(Info);
    }
    // Runs last, so the handler sees the hint as the branches above left it. The early returns
    // skip it.
    Guard([&] { OnCorrectHint(this, Info); });
}

void TExVSTree::WndProc(TMessage& Message)
{
    if (Message.Msg == WM_TIMER && Message.WParam == kTooltipTimer) {
        CloseOwnTooltip();
        // This timer belongs to the tooltip and is not passed on; other timers go to the base
        // class.
        return;
    }
    TVirtualStringTree::WndProc(Message);
}

void TExVSTree::MouseMove(TShiftState Shift, int X, int Y)
{
    // The hit test is made just while a tooltip is shown or armed, which keeps ordinary mouse
    // moves cheap.
    if (FTooltip || FTooltipArmed) {
        THitInfo hit;
        GetHitTestInfoAt(X, Y, hit);
        if (!hit.HitPositions.Contains(hiOnNormalIcon))
            CloseOwnTooltip();
    }
    TVirtualStringTree::MouseMove(Shift, X, Y);
}

bool TExVSTree::DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos)
{
    // Closed before the rows scroll, or the window would stay beside a different node.
    CloseOwnTooltip();
    return TVirtualStringTree::DoMouseWheel(Shift, WheelDelta, MousePos);
}
