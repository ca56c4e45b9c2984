/*
 * Keeps a vector of owned items and turns it into a scrolled, clickable view whose layout follows
 * from the view style, the item order, the client size and, in the two icon styles, each item's
 * own Position. Adding, deleting or moving an item and switching the style go through Changed,
 * which sorts, places waiting icons and updates the scroll bars, or only notes the need inside
 * BeginUpdate and EndUpdate. Painting and hit testing both start from ItemRect and account for
 * FScroll, so they agree on where an item is. Clicks change the selection, while scroll bars and
 * the wheel go through SetScrollOffset.
 */
#include "IPM/notes/ui/NoteListView.h"

#include <algorithm>

#include "platform/ui/messages.h"

TNoteListView::TNoteListView(TComponent* AOwner) : TCustomControl(AOwner)
{
    SetTabStop(true);
    SetColor(TColor(0xF3FFFF));
}

TNoteListView::~TNoteListView() = default;

// ---------------------------------------------------------------- items

TExListItem* TNoteListView::Add()
{
    auto* item = new TExListItem;
    // The list owns the item from here. Changed may sort it while it is still blank, so outside
    // BeginUpdate an OnCompare handler meets an item with null Data and an empty caption.
    FItems.emplace_back(item);
    // A sorted list may move it at once.
    Changed();
    // The pointer stays valid when the vector grows or is sorted, since only the owning unique_ptr
    // moves; it ends with Delete, Clear or the control.
    return item;
}

void TNoteListView::Delete(TExListItem* item)
{
    auto it = std::find_if(FItems.begin(), FItems.end(), [item](const auto& p) { return p.get() == item; });
    if (it == FItems.end())
        return;
    // Must come before the erase, which frees the item and would leave FFocused dangling.
    // OnSelectItem is not called for a selected item that is deleted.
    if (FFocused == item)
        FFocused = nullptr;
    FItems.erase(it);
    Changed();
}

void TNoteListView::Clear()
{
    FFocused = nullptr;
    FItems.clear();
    FScroll = {0, 0};
    Changed();
}

TExListItem* TNoteListView::FindData(const void* data) const
{
    // Returns the first match in the current item order, so with duplicate data a sort can change
    // the result; a null argument finds the first item without data.
    for (const auto& item : FItems)
        if (item->Data == data)
            return item.get();
    return nullptr;
}

void TNoteListView::BeginUpdate() { ++FUpdate; }

void TNoteListView::EndUpdate()
{
    // Only the outermost EndUpdate does the delayed work, and only if something changed meanwhile.
    // A call without a matching BeginUpdate leaves the counter at 0.
    if (FUpdate > 0 && --FUpdate == 0 && FDirty)
        Changed();
}

// The common end of item, position and style changes. The order matters: the scroll bars measure
// the items' extent, so sorting and placing must be finished first.
void TNoteListView::Changed()
{
    if (FUpdate > 0) {
        FDirty = true;
        return;
    }
    FDirty = false;
    // Icon views are left unsorted here because their layout comes from Position, not from the
    // order. The stable sort keeps items that compare equal in their previous order.
    if (FSortByData && !IconView() && OnCompare)
        std::stable_sort(FItems.begin(), FItems.end(),
                         [this](const auto& a, const auto& b) { return OnCompare(a.get(), b.get()) < 0; });
    if (IconView())
        PlacePending();
    UpdateScrollBars();
    Invalidate();
}

// ---------------------------------------------------------------- selection

void TNoteListView::SetItemFocused(TExListItem* item)
{
    // Moves the focus alone: selection flags stay as they are and OnSelectItem is not called.
    FFocused = item;
    Invalidate();
}

std::vector<TExListItem*> TNoteListView::SelectedItems() const
{
    // The result follows the item order, not the order in which the items were selected.
    std::vector<TExListItem*> out;
    for (const auto& item : FItems)
        if (item->Selected)
            out.push_back(item.get());
    return out;
}

int TNoteListView::SelCount() const
{
    return int(std::count_if(FItems.begin(), FItems.end(), [](const auto& p) { return p->Selected; }));
}

// Reports only real changes, deselections before the new selection. A null item deselects
// everything and drops the focus too. OnSelectItem runs inside the loop over FItems, so its
// handler must not add or delete items.
void TNoteListView::SelectOnly(TExListItem* item)
{
    for (const auto& other : FItems)
        if (other.get() != item && other->Selected) {
            other->Selected = false;
            if (OnSelectItem)
                OnSelectItem(other.get(), false);
        }
    if (item && !item->Selected) {
        item->Selected = true;
        if (OnSelectItem)
            OnSelectItem(item, true);
    }
    FFocused = item;
    Invalidate();
}

void TNoteListView::ClearSelection() { SelectOnly(nullptr); }

// ---------------------------------------------------------------- views

void TNoteListView::SetViewStyle(TViewStyle style)
{
    if (FViewStyle == style)
        return;
    // Item positions survive the switch, so returning to an icon view shows the icons where they
    // were; only the scroll offset starts again at the origin.
    FViewStyle = style;
    FScroll = {0, 0};
    Changed();
}

void TNoteListView::SetSortByData(bool on)
{
    // Switching off keeps the present order. Switching on in an icon view has no visible effect
    // until a list or table view is chosen.
    FSortByData = on;
    if (on)
        Changed();
}

void TNoteListView::AlphaSort()
{
    if (!OnCompare)
        return;
    // Works in any view and without SortByData. In an icon view it changes only the order, which
    // Arrange and the drawing use; the icons move when Arrange is called afterwards.
    std::stable_sort(FItems.begin(), FItems.end(),
                     [this](const auto& a, const auto& b) { return OnCompare(a.get(), b.get()) < 0; });
    Invalidate();
}

void TNoteListView::Arrange()
{
    if (!IconView())
        return;
    // Overwrites free placement: the n-th item goes to cell n, whatever position it had.
    for (int i = 0; i < Count(); ++i)
        FItems[i]->Position = CellPos(i);
    Invalidate();
}

// ---------------------------------------------------------------- geometry

int TNoteListView::GridColumns() const
{
    const int cell = FViewStyle == TViewStyle::vsIcon ? kLargeCellW : kSmallCellW;
    // At least one column even in a very narrow window, since CellPos divides by this number. A
    // client width of 404 gives 400 / 80 = 5 large columns.
    return std::max(1, (ClientWidth() - 4) / cell);
}

int TNoteListView::ListRows() const { return std::max(1, (ClientHeight() - 4) / kRowH); }

// Icon views fill row by row, the list view column by column. With 5 large columns, cell 7 is
// column 2 of row 1, at {162, 70}; with 10 list rows, cell 23 is row 3 of column 2, at {362, 56}.
TPoint TNoteListView::CellPos(int n) const
{
    switch (FViewStyle) {
    case TViewStyle::vsIcon: return {2 + (n % GridColumns()) * kLargeCellW, 2 + (n / GridColumns()) * kLargeCellH};
    case TViewStyle::vsSmallIcon:
        return {2 + (n % GridColumns()) * kSmallCellW, 2 + (n / GridColumns()) * kSmallCellH};
    case TViewStyle::vsList: return {2 + (n / ListRows()) * kListCellW, 2 + (n % ListRows()) * kRowH};
    case TViewStyle::vsReport: return {0, kHeaderH + n * kRowH};
    }
    return {0, 0};
}

// The cell of an icon view a position lies in, in row order.
int TNoteListView::CellIndexOf(TPoint pos) const
{
    const bool large = FViewStyle == TViewStyle::vsIcon;
    const int w = large ? kLargeCellW : kSmallCellW, h = large ? kLargeCellH : kSmallCellH;
    // Adding half a cell rounds to the nearest cell, so a freely dropped icon counts for the cell
    // it mostly covers. With 5 large columns {162, 70} gives column 200 / 80 = 2 and row 102 / 68
    // = 1, so 7 again. Positions right of the grid count as the last column.
    const int col = std::clamp((pos.X - 2 + w / 2) / w, 0, GridColumns() - 1);
    const int row = std::max(0, (pos.Y - 2 + h / 2) / h);
    return row * GridColumns() + col;
}

void TNoteListView::PlacePending()
{
    // Starts at -1 so that, with nothing placed yet, the first waiting item gets cell 0. If the
    // furthest placed item is in cell 7, the next ones get 8, 9 and so on; gaps before it are not
    // filled.
    int last = -1;
    for (const auto& item : FItems)
        if (item->Position.X >= 0)
            last = std::max(last, CellIndexOf(item->Position));
    for (const auto& item : FItems)
        if (item->Position.X < 0)
            item->Position = CellPos(++last);
}

void TNoteListView::SetItemPosition(TExListItem* item, TPoint pos)
{
    if (!item)
        return;
    // Only a negative X means waiting for placement, so an item dragged above the top edge is
    // brought back to Y = 0. With a negative X, Changed assigns a cell at once in an icon view,
    // unless an update is open.
    if (pos.X >= 0 && pos.Y < 0)
        pos.Y = 0;
    item->Position = pos;
    Changed();
}

TRect TNoteListView::ItemRect(const TExListItem* item) const
{
    TPoint p{0, 0};
    if (IconView()) {
        p = item->Position;
    } else {
        // Items do not know their index, so it is searched for. An item that is not in the list
        // ends up with a rectangle at the origin.
        for (int i = 0; i < Count(); ++i)
            if (FItems[i].get() == item)
                p = CellPos(i);
    }
    switch (FViewStyle) {
    case TViewStyle::vsIcon: return TRect(p.X, p.Y, p.X + kLargeCellW, p.Y + kLargeCellH);
    case TViewStyle::vsSmallIcon: return TRect(p.X, p.Y, p.X + kSmallCellW, p.Y + kSmallCellH);
    case TViewStyle::vsList: return TRect(p.X, p.Y, p.X + kListCellW, p.Y + kRowH);
    case TViewStyle::vsReport: {
        int w = 0;
        for (const TNoteListColumn& c : Columns)
            w += c.Width;
        // A row reaches at least across the client area, so a click to the right of the last
        // column still hits it.
        return TRect(p.X, p.Y, p.X + std::max(w, ClientWidth()), p.Y + kRowH);
    }
    }
    return TRect();
}

TRect TNoteListView::IconRect(const TExListItem* item) const
{
    const TRect r = ItemRect(item);
    if (FViewStyle == TViewStyle::vsIcon) {
        // Centres the 32-pixel icon in the 80-pixel cell, 24 pixels from its left edge. The other
        // views use a 16-pixel icon centred vertically.
        const int x = r.Left + (kLargeCellW - 32) / 2;
        return TRect(x, r.Top + 2, x + 32, r.Top + 34);
    }
    const int y = r.Top + (r.Height() - 16) / 2;
    return TRect(r.Left + 2, y, r.Left + 18, y + 16);
}

TExListItem* TNoteListView::ItemAt(TPoint view) const
{
    // The header stays at the top while the rows scroll beneath it, so the test goes back to
    // client coordinates; otherwise a row hidden under the header could be hit.
    if (FViewStyle == TViewStyle::vsReport && view.Y - FScroll.Y < kHeaderH)
        return nullptr;
    // The topmost item wins: later items are drawn over earlier ones.
    for (auto it = FItems.rbegin(); it != FItems.rend(); ++it) {
        TRect r = ItemRect(it->get());
        // The lowest 4 pixels of a large cell do not count as the item, which leaves a strip for
        // clicking between rows.
        if (FViewStyle == TViewStyle::vsIcon)
            r.Bottom = r.Top + kLargeCellH - 4;
        if (r.Contains(view))
            return it->get();
    }
    return nullptr;
}

int TNoteListView::HeaderColumnAt(TPoint client) const
{
    if (FViewStyle != TViewStyle::vsReport || client.Y < 0 || client.Y >= kHeaderH)
        return -1;
    // The header scrolls sideways with the table but not vertically. With widths 100 and 50 and a
    // scroll of 30, column 0 covers client X -30 to 69 and column 1 covers 70 to 119.
    int x = -FScroll.X;
    for (size_t i = 0; i < Columns.size(); ++i) {
        if (client.X >= x && client.X < x + Columns[i].Width)
            return int(i);
        x += Columns[i].Width;
    }
    return -1;
}

TPoint TNoteListView::ContentExtent() const
{
    if (FViewStyle == TViewStyle::vsReport) {
        int w = 0;
        // Counts the column widths alone, without the stretching to the client width that ItemRect
        // does.
        for (const TNoteListColumn& c : Columns)
            w += c.Width;
        return {w, kHeaderH + Count() * kRowH};
    }
    TPoint e{0, 0};
    for (const auto& item : FItems) {
        const TRect r = ItemRect(item.get());
        e.X = std::max(e.X, r.Right);
        e.Y = std::max(e.Y, r.Bottom);
    }
    return e;
}

void TNoteListView::SetScrollOffset(TPoint p)
{
    const TPoint e = ContentExtent();
    // The largest offset puts the end of the content at the edge of the client area: content 500
    // wide in a client area of 300 scrolls to 200 at most. Content that fits stays at 0.
    p.X = std::clamp(p.X, 0, std::max(0, e.X - ClientWidth()));
    p.Y = std::clamp(p.Y, 0, std::max(0, e.Y - ClientHeight()));
    if (p.X == FScroll.X && p.Y == FScroll.Y)
        return;
    FScroll = p;
    UpdateScrollBars();
    Invalidate();
}

void TNoteListView::UpdateScrollBars()
{
    // Showing or hiding a bar can change the client area and lead back here through Resize; the
    // flag stops that recursion.
    if (FUpdatingBars)
        return;
    FUpdatingBars = true;
    // Twice: a bar that appears takes room from the other direction.
    for (int pass = 0; pass < 2; ++pass) {
        const TPoint e = ContentExtent();
        // These arrays are indexed by the bar constants, SB_HORZ being 0 and SB_VERT 1.
        const int extent[2] = {e.X, e.Y};
        const int page[2] = {ClientWidth(), ClientHeight()};
        const int pos[2] = {FScroll.X, FScroll.Y};
        for (int bar : {SB_HORZ, SB_VERT}) {
            const bool show = extent[bar] > page[bar];
            TScrollInfo si;
            si.fMask = SIF_ALL;
            si.nMin = 0;
            // The range includes nMax, hence the -1. An extent of 500 and a page of 300 let the
            // thumb reach 499 - 300 + 1 = 200, the same limit as in SetScrollOffset.
            si.nMax = show ? extent[bar] - 1 : 0;
            si.nPage = uint32_t(std::max(0, page[bar]));
            si.nPos = show ? pos[bar] : 0;
            SetScrollInfo(bar, si, true);
            ShowScrollBar(bar, show);
        }
    }
    // Content that shrank pulls the offset back.
    const TPoint e = ContentExtent();
    FScroll.X = std::clamp(FScroll.X, 0, std::max(0, e.X - ClientWidth()));
    FScroll.Y = std::clamp(FScroll.Y, 0, std::max(0, e.Y - ClientHeight()));
    FUpdatingBars = false;
}

void TNoteListView::ScrollAction(int bar, uint32_t code)
{
    const int line = bar == SB_VERT ? kRowH : kListCellW / 4;
    const int page = bar == SB_VERT ? ClientHeight() : ClientWidth();
    int pos = bar == SB_VERT ? FScroll.Y : FScroll.X;
    switch (code) {
    case SB_LINEUP: pos -= line; break;
    case SB_LINEDOWN: pos += line; break;
    case SB_PAGEUP: pos -= page; break;
    case SB_PAGEDOWN: pos += page; break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: {
        TScrollInfo si;
        si.fMask = SIF_TRACKPOS;
        // The message carries only 16 bits of the thumb position, so the full value is read from
        // the scroll bar; if that fails, the offset stays.
        if (GetScrollInfo(bar, si))
            pos = si.nTrackPos;
        break;
    }
    case SB_TOP: pos = 0; break;
    // Simply a number beyond any real extent; SetScrollOffset cuts it down to the last valid
    // offset.
    case SB_BOTTOM: pos = 1 << 30; break;
    default: return;
    }
    SetScrollOffset(bar == SB_VERT ? TPoint(FScroll.X, pos) : TPoint(pos, FScroll.Y));
}

void TNoteListView::WndProc(TMessage& Message)
{
    if (Message.Msg == WM_VSCROLL || Message.Msg == WM_HSCROLL) {
        ScrollAction(Message.Msg == WM_VSCROLL ? SB_VERT : SB_HORZ, uint32_t(Message.WParam & 0xFFFF));
        return;
    }
    TCustomControl::WndProc(Message);
}

// ---------------------------------------------------------------- painting

void TNoteListView::PaintItem(TCanvas* c, TExListItem* item, int row)
{
    // Asked before each drawing, so the handler can set ImageIndex just in time; it has to come
    // before the index is used below.
    if (OnGetImageIndex)
        OnGetImageIndex(item);
    TRect r = ItemRect(item);
    r = TRect(r.Left - FScroll.X, r.Top - FScroll.Y, r.Right - FScroll.X, r.Bottom - FScroll.Y);
    TRect icon = IconRect(item);
    icon = TRect(icon.Left - FScroll.X, icon.Top - FScroll.Y, icon.Right - FScroll.X, icon.Bottom - FScroll.Y);
    const bool large = FViewStyle == TViewStyle::vsIcon;
    TImageList* images = large ? LargeImages : SmallImages;
    if (FViewStyle == TViewStyle::vsReport && row % 2 == 1) {
        c->Brush->Color = TColor(0xE8F8F8);
        c->Brush->Style = bsSolid;
        c->FillRect(r);
    }
    if (images && item->ImageIndex >= 0)
        images->Draw(c, icon.Left, icon.Top, item->ImageIndex);

    // The caption: under the icon (two lines at most) or beside it.
    TRect text = large ? TRect(r.Left + 2, icon.Bottom + 2, r.Right - 2, r.Bottom - 2)
                       : TRect(icon.Right + 4, r.Top, FViewStyle == TViewStyle::vsReport && !Columns.empty()
                                                               ? r.Left + Columns[0].Width - 2
                                                               : r.Right - 2,
                               r.Bottom);
    const unsigned flags = large ? DT_CENTER | DT_WORDBREAK | DT_END_ELLIPSIS | DT_NOPREFIX
                                 : DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX;
    // DT_CALCRECT draws nothing and only changes the rectangle it is given, so a copy is measured
    // and the text area itself stays intact.
    TRect measured = text;
    c->DrawText(item->Caption, measured, flags | DT_CALCRECT);
    TRect mark = text;
    if (large) {
        // The highlight hugs the centred caption with one pixel on each side. In a text area 76
        // wide, a caption 40 wide is marked from 17 to 59; the minimum keeps an overlong word from
        // widening it beyond the area.
        const int w = std::min(text.Width(), measured.Width());
        mark = TRect(text.Left + (text.Width() - w) / 2 - 1, text.Top, text.Left + (text.Width() + w) / 2 + 1,
                     std::min(text.Bottom, text.Top + measured.Height()));
    } else {
        mark.Right = std::min(text.Right, text.Left + measured.Width() + 2);
        mark.Left -= 1;
        mark.Top += 1;
        mark.Bottom -= 1;
    }
    if (item->Selected) {
        c->Brush->Color = clHighlight;
        c->Brush->Style = bsSolid;
        c->FillRect(mark);
        c->Font->SetColor(clHighlightText);
    } else {
        c->Font->SetColor(clWindowText);
    }
    c->Brush->Style = bsClear;
    c->DrawText(item->Caption, text, flags);
    if (item == FFocused && Focused())
        c->DrawFocusRect(mark);
    // Restores the colour before the other columns are drawn, as only the caption is highlighted
    // in a selected row.
    c->Font->SetColor(clWindowText);

    if (FViewStyle == TViewStyle::vsReport) {
        int x = r.Left;
        for (size_t i = 0; i < Columns.size(); ++i) {
            // Column 0 is the caption, so column i shows SubItems[i - 1]; an item with fewer
            // sub-items leaves the remaining cells empty.
            if (i > 0 && i - 1 < item->SubItems.size()) {
                TRect cell(x + 4, r.Top, x + Columns[i].Width - 4, r.Bottom);
                c->DrawText(item->SubItems[i - 1], cell, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
            }
            x += Columns[i].Width;
        }
    }
    // Runs last, so what the handler draws lies over the icon and the caption.
    if (OnItemDrawn)
        OnItemDrawn(c, item, icon);
}

void TNoteListView::Paint()
{
    TCanvas* c = Canvas();
    c->Font->Assign(*Font());
    c->Brush->Color = Color();
    c->Brush->Style = bsSolid;
    c->FillRect(ClientRect());
    for (int i = 0; i < Count(); ++i)
        PaintItem(c, FItems[i].get(), i);
    // The header is painted after the items so that it covers rows scrolled up beneath it.
    if (FViewStyle == TViewStyle::vsReport) {
        int x = -FScroll.X;
        for (const TNoteListColumn& col : Columns) {
            TRect r(x, 0, x + col.Width, kHeaderH);
            c->Brush->Color = clBtnFace;
            c->Brush->Style = bsSolid;
            c->FillRect(r);
            c->Pen->Color = clBtnShadow;
            c->MoveTo(r.Right - 1, r.Top + 2);
            c->LineTo(r.Right - 1, r.Bottom - 2);
            c->MoveTo(r.Left, r.Bottom - 1);
            c->LineTo(r.Right, r.Bottom - 1);
            c->Brush->Style = bsClear;
            TRect t(r.Left + 4, r.Top, r.Right - 4, r.Bottom);
            c->DrawText(col.Caption, t, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
            x += col.Width;
        }
        // Fills the header strip to the right of the last column when the columns are narrower
        // than the window.
        if (x < ClientWidth()) {
            c->Brush->Color = clBtnFace;
            c->Brush->Style = bsSolid;
            c->FillRect(TRect(x, 0, ClientWidth(), kHeaderH - 1));
            c->Pen->Color = clBtnShadow;
            c->MoveTo(x, kHeaderH - 1);
            c->LineTo(ClientWidth(), kHeaderH - 1);
        }
    }
}

void TNoteListView::Resize()
{
    TCustomControl::Resize();
    // A new size changes how much fits on a page and, in the list view, the rows per column; icons
    // keep their positions.
    UpdateScrollBars();
    Invalidate();
}

// ---------------------------------------------------------------- mouse

void TNoteListView::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    if (CanFocus() && !Focused())
        SetFocus();
    const int column = HeaderColumnAt({X, Y});
    // A press on the header leaves the selection alone and starts no item drag.
    if (column >= 0) {
        if (Button == mbLeft && OnColumnClick)
            OnColumnClick(column);
        TCustomControl::MouseDown(Button, Shift, X, Y);
        return;
    }
    TExListItem* hit = ItemAt(ClientToView({X, Y}));
    if (hit && Shift.Contains(ssCtrl) && Button == mbLeft) {
        hit->Selected = !hit->Selected;
        FFocused = hit;
        if (OnSelectItem)
            OnSelectItem(hit, hit->Selected);
        Invalidate();
    } else if (hit) {
        // A press on an item that is already selected keeps the rest of the selection, so several
        // items can be dragged together. Other buttons than the left one select here as well, but
        // on empty space they leave the selection as it is.
        if (!hit->Selected)
            SelectOnly(hit);
        FFocused = hit;
        Invalidate();
    } else if (Button == mbLeft) {
        ClearSelection();
    }
    FPress = {X, Y};
    FPressOnItem = hit && Button == mbLeft;
    TCustomControl::MouseDown(Button, Shift, X, Y);
}

void TNoteListView::MouseMove(TShiftState Shift, int X, int Y)
{
    // A drag starts when the button held on an item has moved a few pixels.
    if (FPressOnItem && Shift.Contains(ssLeft) && (std::abs(X - FPress.X) > 4 || std::abs(Y - FPress.Y) > 4)) {
        // Cleared first, so that one press starts at most one drag. The movement must exceed 4
        // pixels in either direction, which keeps a slightly shaky click from becoming a drag.
        FPressOnItem = false;
        BeginDrag(true);
    }
    TCustomControl::MouseMove(Shift, X, Y);
}

void TNoteListView::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    FPressOnItem = false;
    TCustomControl::MouseUp(Button, Shift, X, Y);
}

bool TNoteListView::DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos)
{
    // Only the sign of the delta counts: each call moves 3 rows, 54 pixels, up for a positive
    // delta. The list view has no vertical overflow to follow, so it moves sideways by 216 pixels
    // instead.
    const int step = (WheelDelta > 0 ? -1 : 1) * 3 * kRowH;
    if (FViewStyle == TViewStyle::vsList)
        SetScrollOffset({FScroll.X + step * 4, FScroll.Y});
    else
        SetScrollOffset({FScroll.X, FScroll.Y + step});
    TCustomControl::DoMouseWheel(Shift, WheelDelta, MousePos);
    return true;
}
