// The owner-drawn tab strip.

#include "controls/WTTabs.h"

#include <QFontMetrics>
#include <QString>

#include <algorithm>

#include "platform/ui/forms.h"
#include "platform/ui/qtglue.h"

namespace {

// The 10 is the sum of what DrawTab takes off: one pixel of inset and four of margin on both
// sides.
constexpr int kTabPadding = 10;       // text inset of a tab, both sides together
constexpr int kCloseMarkWidth = 11;   // room a close mark takes
constexpr int kMinNoBlankText = 60;   // least width of a caption without blanks
constexpr int kDragThreshold = 8;
constexpr TColor kHighlightFill = 0x0A7CE5;
constexpr TColor kHighlightFrame = 0x0054A0;
constexpr TColor kCloseMarkPen = 0x808080;
constexpr TColor kCloseMarkHotPen = 0x000071;
constexpr unsigned kCaptionFormat = DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX;

TRect Inflated(TRect r, int dx, int dy) { return {r.Left - dx, r.Top - dy, r.Right + dx, r.Bottom + dy}; }
// Right and bottom edges are excluded, so two tabs sharing an edge never both claim a point on it.
bool InRect(const TRect& r, TPoint p) { return p.X >= r.Left && p.X < r.Right && p.Y >= r.Top && p.Y < r.Bottom; }

}  // namespace

// ---------------------------------------------------------------- tab

TWTCustomTab::TWTCustomTab(TWTCustomTabs* owner, int imageIndex, void*) : Owner(owner), FImageIndex(imageIndex) {}

// A linear search by address. It also gives -1 during Closing(), because CloseTab takes the tab
// out of the list while Owner is still set.
int TWTCustomTab::GetIndex() const
{
    if (!Owner)
        return -1;
    for (int i = 0; i < Owner->TabCount(); ++i)
        if (Owner->Tabs(i) == this)
            return i;
    return -1;
}

void TWTCustomTab::SetHighlighted(bool on)
{
    if (on == FHighlighted)
        return;
    FHighlighted = on;
    if (Owner)
        Owner->InvalidateTab(this, kTabPartWhole);
}

void TWTCustomTab::SetImageIndex(int index)
{
    if (index == FImageIndex)
        return;
    const bool hadImage = FImageIndex >= 0;
    FImageIndex = index;
    if (!Owner)
        return;
    // Gaining or losing the image changes the tab's width, so -1 to 3 needs a new measurement and
    // layout. Going from 2 to 5 keeps the width and repaints the image part alone.
    if (hadImage != (index >= 0)) {
        Measured = false;
        Owner->Relayout(false);
    } else {
        Owner->InvalidateTab(this, kTabPartImage);
    }
}

void TWTCustomTab::Measure(TCanvas* canvas)
{
    if (!Measured && canvas)
        Measure(QFontMetrics(canvas->Font->ToQFont()));
}

// Results are kept until Measured is cleared, so whatever changes the caption, font, images or
// close marks has to clear it. An owner is needed because the image list, the close mark setting
// and the row height live there.
void TWTCustomTab::Measure(const QFontMetrics& metrics)
{
    if (Measured || !Owner)
        return;
    Parts = kTabHasText;
    ExtraWidth = kTabPadding;
    const QString text = ToQString(Caption);
    TextWidth = metrics.horizontalAdvance(text);
    const qsizetype blank = text.indexOf(QChar(' '));
    // The least width is that of the first word, or at most 60 for a caption without blanks: one
    // 85 wide gets 60, one 40 wide keeps 40. Justified rows start from these widths.
    MinTextWidth = blank < 0 ? std::min(kMinNoBlankText, TextWidth) : metrics.horizontalAdvance(text.left(blank));
    int h = metrics.height();
    TImageList* images = Owner->Images();
    if (FImageIndex >= 0 && images) {
        Parts |= kTabHasImage;
        ExtraWidth += images->Width() + 2;
        h = std::max(h, images->Height());
    }
    // A single tab has no close mark. The width therefore depends on the tab count, and AddTab and
    // CloseTab remeasure when the count crosses between one and two.
    if (Owner->ShowCloseButtons() && Owner->TabCount() >= 2) {
        Parts |= kTabHasClose;
        ExtraWidth += kCloseMarkWidth;
    }
    // One height serves every row, so the tallest tab measured so far decides. A 15 pixel font
    // with a 16 pixel image gives 16 + 4 = 20.
    Owner->FRowHeight = std::max(Owner->FRowHeight, h + 4);
    Measured = true;
}

// ---------------------------------------------------------------- strip

TWTCustomTabs::TWTCustomTabs(TComponent* AOwner) : TCustomControl(AOwner), FBitmap(std::make_unique<TBitmap>())
{
    // The factory AddTab uses for new tabs. It must return a tab allocated with new, since the
    // strip takes ownership; replacing it lets a strip hold a derived tab class.
    TabClass = [](TWTCustomTabs* strip, int image, void* data) { return new TWTCustomTab(strip, image, data); };
    FControlStyle << csOpaque;
    FControlStyle >> csSetCaption;
    FHeight = 22;
    FDragMode = dmManual;
    FTabStop = true;
}

TWTCustomTabs::~TWTCustomTabs()
{
    SetPageList(nullptr);
    SetImages(nullptr);
    // The tabs are destroyed after this body, when the strip is already half gone. Clearing Owner
    // first makes their methods take the path for a tab without a strip.
    for (auto& t : FTabs)
        t->Owner = nullptr;
}

TWTCustomTab* TWTCustomTabs::Tabs(int i) const
{
    // Null for an index out of range, which callers rely on: Tabs(FTabIndex) with -1 means no
    // selection.
    return i >= 0 && i < TabCount() ? FTabs[size_t(i)].get() : nullptr;
}

void TWTCustomTabs::SetImages(TImageList* images)
{
    if (ReplaceComponentRef(FImages, images) && !Destroying())
        Relayout(true);
}

void TWTCustomTabs::Notification(TComponent* AComponent, TOperation Operation)
{
    TCustomControl::Notification(AComponent, Operation);
    if (Operation != opRemove)
        return;
    if (AComponent == FPageList)
        FPageList = nullptr;
    if (AComponent == FImages) {
        FImages = nullptr;
        if (!Destroying())
            Relayout(true);
    }
    // The strip owns its scroll buttons, but they can be freed on their own. TabArea and
    // ShowScrollButtons test these pointers for null, so they must not dangle.
    if (AComponent == FLeftButton)
        FLeftButton = nullptr;
    if (AComponent == FRightButton)
        FRightButton = nullptr;
}

int TWTCustomTabs::AddTab(const std::string& caption, int imageIndex, void* data)
{
    std::unique_ptr<TWTCustomTab> tab(TabClass(this, imageIndex, data));
    tab->Owner = this;
    tab->Caption = caption;
    tab->Measured = false;
    // Until a layout places it, the tab lies above the strip: with rows of 20 its top is -2000,
    // and InvalidateTab clips that to nothing. Paint and HitTest pass over it because it is
    // unmeasured.
    tab->Left = -100;
    tab->Row = -100;
    FTabs.push_back(std::move(tab));
    const int index = TabCount() - 1;
    // The first tab becomes selected by itself, which fires OnChange before OnTabsChanged. Under
    // an update lock the choice is left to EndUpdate.
    if (FUpdateLock == 0 && FTabIndex < 0 && !FTabs.empty())
        SetTabIndex(0);
    // The second tab gives the first one its close mark too.
    Relayout(FShowCloseButtons && TabCount() == 2);
    TabsChangedNotice();
    return index;
}

// Under a lock the notices are counted, and EndUpdate sends a single one: three tabs added in one
// update give one OnTabsChanged.
void TWTCustomTabs::TabsChangedNotice()
{
    if (FUpdateLock > 0) {
        ++FHeldTabsChanged;
        return;
    }
    if (OnTabsChanged)
        OnTabsChanged(this);
}

void TWTCustomTabs::Change()
{
    if (OnChange)
        OnChange(this);
}

void TWTCustomTabs::SetTabIndex(int index)
{
    // An index past the tabs would leave the strip pointing at nothing.
    if (index == FTabIndex || index < -1 || index >= TabCount())
        return;
    // The index is stored before OnChange, so the handler sees the new selection. It may also
    // change the tabs, which is why the tab is looked up again and tested afterwards. The update
    // lock does not hold OnChange back.
    FTabIndex = index;
    Change();
    if (TWTCustomTab* tab = Tabs(index)) {
        bool relayout = false;
        if (!FMultiLine) {
            // A tab cut off at either edge needs a layout, because LayoutNow does the scrolling
            // that brings it into view.
            const TRect r = TabRect(index);
            relayout = !tab->Measured || r.Left < 0 || r.Right >= TabArea().Width();
        } else if (FOpenSelectedTab) {
            // An open selected tab joins the page below it, so its row has to be the bottom one;
            // LayoutNow swaps the rows.
            relayout = tab->Row != FRowCount - 1;
        }
        if (relayout)
            Relayout(false);
    }
    Invalidate();
}

// Locks nest, and the outermost call does the work; a call without a lock is ignored.
void TWTCustomTabs::EndUpdate()
{
    if (FUpdateLock == 0 || --FUpdateLock > 0)
        return;
    if (FTabIndex < 0 && !FTabs.empty())
        SetTabIndex(0);
    if (FHeldTabsChanged > 0) {
        // Zeroed before the event, so that a handler starting its own update counts from nothing.
        FHeldTabsChanged = 0;
        if (OnTabsChanged)
            OnTabsChanged(this);
    }
    Invalidate();
}

// This merely records that a layout is due. LayoutNow does the work at the next paint, mouse press
// or scroll click, so many requests cost one layout. Pass true when something that enters the tab
// widths has changed.
void TWTCustomTabs::Relayout(bool remeasure)
{
    ++FLayoutPending;
    if (remeasure)
        for (auto& t : FTabs)
            t->Measured = false;
    if (FUpdateLock == 0)
        Invalidate();
}

void TWTCustomTabs::SetMultiLine(bool on)
{
    if (on == FMultiLine)
        return;
    FMultiLine = on;
    // Lets the next layout set the height once even in single-line mode. Without it, a strip of
    // three rows would stay that high after multi-line is switched off.
    FHeightFollowsRows = true;
    Relayout(false);
}

void TWTCustomTabs::SetJustifyRows(bool on)
{
    if (on == FJustifyRows)
        return;
    FJustifyRows = on;
    Relayout(false);
}

void TWTCustomTabs::SetShowCloseButtons(bool on)
{
    if (on == FShowCloseButtons)
        return;
    FShowCloseButtons = on;
    // Close marks are part of the measured width, so the old measurements no longer hold.
    Relayout(true);
}

void TWTCustomTabs::SetOpenSelectedTab(bool on)
{
    if (on == FOpenSelectedTab)
        return;
    FOpenSelectedTab = on;
    Relayout(false);
}

// The buttons are created as a pair when first needed and afterwards only shown or hidden. Showing
// them narrows TabArea, so callers must read the area after this call.
void TWTCustomTabs::ShowScrollButtons(bool show)
{
    const bool shown = FLeftButton && FLeftButton->Visible();
    if (show == shown)
        return;
    if (show && !FLeftButton) {
        FRightButton = new TWTSystemButton(this);
        FRightButton->SetSysBtnType(sbtScrollRight);
        FRightButton->SetAlign(alRight);
        FRightButton->SetVisible(false);
        FRightButton->SetParent(this);
        FRightButton->OnClick = TNotifyEvent(this, &TWTCustomTabs::ScrollClick);
        FLeftButton = new TWTSystemButton(this);
        FLeftButton->SetSysBtnType(sbtScrollLeft);
        FLeftButton->SetAlign(alLeft);
        FLeftButton->SetVisible(false);
        FLeftButton->SetParent(this);
        FLeftButton->OnClick = TNotifyEvent(this, &TWTCustomTabs::ScrollClick);
    }
    if (FLeftButton)
        FLeftButton->SetVisible(show);
    if (FRightButton)
        FRightButton->SetVisible(show);
}

// The aligned scroll buttons are placed inside this rectangle. The two pixels left at the bottom
// keep them off the line Paint draws at Height() - 1.
void TWTCustomTabs::AdjustClientRect(TRect& Rect)
{
    TCustomControl::AdjustClientRect(Rect);
    Rect.Top += 1;
    Rect.Bottom -= 2;
}

// The room left for tabs, in control coordinates. With a width of 300 and two visible buttons of
// 16, it runs from 17 to 283, one pixel clear of either button.
TRect TWTCustomTabs::TabArea() const
{
    TRect r{0, 0, Width(), Height()};
    if (FLeftButton && FLeftButton->Visible())
        r.Left += FLeftButton->Width() + 1;
    if (FRightButton && FRightButton->Visible())
        r.Right -= FRightButton->Width() + 1;
    return r;
}

// Relative to the corner of TabArea and already scrolled, which is also the coordinate system of
// the bitmap Paint draws into. An invalid index gives an empty rectangle.
TRect TWTCustomTabs::TabRect(int i) const
{
    const TWTCustomTab* t = Tabs(i);
    if (!t)
        return {};
    const int left = t->Left - FScrollOffset;
    return {left, t->Row * FRowHeight, left + t->Width, (t->Row + 1) * FRowHeight};
}

// The same rectangle in control coordinates, for mouse points and invalidation: Left 120 scrolled
// by 50 is 70 in TabRect, and 87 here when the area starts at 17.
TRect TWTCustomTabs::TabControlRect(int i) const
{
    const TRect a = TabArea();
    TRect r = TabRect(i);
    return {r.Left + a.Left, r.Top + a.Top, r.Right + a.Left, r.Bottom + a.Top};
}

void TWTCustomTabs::InvalidateTab(TWTCustomTab* tab, int part)
{
    if (!tab || tab->Owner != this)
        return;
    TRect r = TabControlRect(tab->GetIndex());
    if (part == kTabPartImage) {
        if (!(tab->Parts & kTabHasImage) || !FImages)
            return;
        r = {r.Left + 4, r.Top, r.Left + FImages->Width() + 5, r.Bottom};
    } else if (part == kTabPartClose) {
        if (!(tab->Parts & kTabHasClose))
            return;
        // DrawTab puts the mark between Right - 14 and Right - 5: one pixel of inset, four of
        // margin, nine of box. This span covers it and equals the one HitTest accepts.
        r = {r.Right - 14, r.Top, r.Right - 3, r.Bottom};
    }
    r.Left = std::max(r.Left, 0);
    r.Top = std::max(r.Top, 0);
    r.Right = std::min(r.Right, Width());
    r.Bottom = std::min(r.Bottom, Height());
    if (r.Right > r.Left && r.Bottom > r.Top)
        InvalidateRect(r);
}

// The order matters: measuring gives the total width, which decides on the scroll buttons, which
// decide the area, on which scrolling and rows depend. The height comes last because it needs the
// row count.
void TWTCustomTabs::LayoutNow()
{
    if (FLayoutPending == 0)
        return;
    FLayoutPending = 0;
    // The tabs may move under the mouse, so the old hot mark means nothing until the next mouse
    // move.
    FHotClose = -1;
    // The captions are drawn on this bitmap's canvas, so they are measured with its font.
    const QFontMetrics metrics(FBitmap->Canvas()->Font->ToQFont());
    int total = 0;
    for (auto& t : FTabs) {
        t->Measure(metrics);
        total += t->FullWidth();
    }
    ShowScrollButtons(!FMultiLine && Width() < total);
    const TRect area = TabArea();
    const int aw = area.Width();
    const bool scrolling = FLeftButton && FLeftButton->Visible();
    if (!scrolling || FTabIndex < 0) {
        FScrollOffset = 0;
    } else {
        int o = FScrollOffset;
        if (o > total)
            o = total - Width();
        o = std::max(o, 0);
        // Leaves no gap after the last tab: with a total of 500, an area of 266 and an offset of
        // 300, the offset goes back to 234.
        if (total < aw + o)
            o = total - aw;
        // Brings the selected tab into view, except right after a scroll click, which would
        // otherwise be undone at once. A tab from 280 to 340 in an area of 300 gives offset 341 -
        // 300 = 41 and ends at 299, inside the limit SetTabIndex tests.
        if (!FUserScrolled && Tabs(FTabIndex)) {
            int start = 0;
            for (int i = 0; i < FTabIndex; ++i)
                start += FTabs[size_t(i)]->FullWidth();
            const int end = start + FTabs[size_t(FTabIndex)]->FullWidth();
            if (o >= start)
                o = start;
            else if (end >= o + aw)
                o = end + 1 - aw;
        }
        FScrollOffset = o;
    }
    FUserScrolled = false;

    // Rows: full widths, or minimum widths when justified rows are to be
    // widened afterwards.
    const bool justify = FMultiLine && FJustifyRows && aw < total;
    int row = 0, x = 0;
    for (auto& t : FTabs) {
        const int w = justify ? t->MinWidth() : t->FullWidth();
        // With an area of 200, tabs of 90, 80 and 60 put the third on a new row, since 170 + 60
        // exceeds 200. Testing x > 0 lets a tab wider than the area take a row without leaving an
        // empty one before it.
        if (FMultiLine && x > 0 && x + w > aw) {
            ++row;
            x = 0;
        }
        t->Left = x;
        t->Width = w;
        t->Row = row;
        x += w;
    }
    FRowCount = row + 1;
    if (justify) {
        for (int r = 0; r < FRowCount; ++r) {
            std::vector<TWTCustomTab*> tabs;
            int sum = 0;
            for (auto& t : FTabs)
                if (t->Row == r) {
                    tabs.push_back(t.get());
                    sum += t->Width;
                }
            bool grown = true;
            // Hands out the spare room pixel by pixel in turn, none beyond its full width. Minimum
            // widths 60, 50, 40 with full widths 100, 52, 90 in an area of 200 end as 84, 52, 64.
            // When a round grows nothing, the row stays short and the loop ends.
            while (sum < aw && grown) {
                grown = false;
                for (TWTCustomTab* t : tabs) {
                    if (sum >= aw)
                        break;
                    if (t->Width < t->FullWidth()) {
                        ++t->Width;
                        ++sum;
                        grown = true;
                    }
                }
            }
            // The widths have changed, so the positions from the first pass no longer join up.
            int left = 0;
            for (TWTCustomTab* t : tabs) {
                t->Left = left;
                left += t->Width;
            }
        }
    }
    // Exchanges the selected tab's row with the bottom one and leaves the rest: of three rows with
    // the selection in row 0, rows 0 and 2 trade places. Positions within a row are kept.
    if (FMultiLine && FOpenSelectedTab && Tabs(FTabIndex)) {
        const int selRow = FTabs[size_t(FTabIndex)]->Row, bottom = FRowCount - 1;
        if (selRow != bottom)
            for (auto& t : FTabs) {
                if (t->Row == selRow)
                    t->Row = bottom;
                else if (t->Row == bottom)
                    t->Row = selRow;
            }
    }
    if (scrolling) {
        FLeftButton->SetEnabled(FScrollOffset > 0);
        const TRect last = TabRect(TabCount() - 1);
        FRightButton->SetEnabled(!(last.Left >= 0 && last.Right < aw));
    }
    // The strip sets its own height only when aligned to the top or bottom of a parent: at every
    // layout in multi-line mode, otherwise once after a mode change. Three rows of 20 make 60.
    if ((FHeightFollowsRows || FMultiLine) && Parent() && (Align() == alTop || Align() == alBottom)) {
        FHeightFollowsRows = false;
        const int h = FRowCount * FRowHeight;
        if (h != Height()) {
            SetHeight(h);
            FLayoutPending = 0;  // the resize asks again; this layout holds
        }
    }
}

void TWTCustomTabs::Paint()
{
    // Comes first because it can show the buttons and change the height, and everything below is
    // computed from those.
    LayoutNow();
    const TRect area = TabArea();
    TCanvas* c = Canvas();
    // Behind the scroll buttons: the strip's colour with the bottom line.
    if (area.Left > 0 || area.Right < Width()) {
        c->Brush->Style = bsSolid;
        c->Brush->Color = Color();
        c->FillRect({0, 0, area.Left, Height() - 1});
        c->FillRect({area.Right, 0, Width(), Height() - 1});
        c->Pen->Color = FLineColor;
        c->Pen->Width = 1;
        c->MoveTo(0, Height() - 1);
        c->LineTo(Width(), Height() - 1);
    }
    if (area.Width() <= 0 || area.Height() <= 0)
        return;
    // Drawing off screen avoids flicker, and the bitmap's size clips tabs that would run under the
    // scroll buttons.
    FBitmap->SetSize(area.Width(), area.Height());
    TCanvas* b = FBitmap->Canvas();
    b->Brush->Style = bsSolid;
    b->Brush->Color = Color();
    b->FillRect({0, 0, area.Width(), area.Height()});
    b->Pen->Color = FLineColor;
    b->Pen->Width = 1;
    b->Pen->Style = psSolid;
    b->MoveTo(0, area.Height() - 1);
    b->LineTo(area.Width(), area.Height() - 1);
    for (int i = 0; i < TabCount(); ++i) {
        const TRect r = TabRect(i);
        if (FTabs[size_t(i)]->Measured && r.Right > 0 && r.Left < area.Width())
            DrawTab(b, i);
    }
    c->CopyRect(area, b, {0, 0, area.Width(), area.Height()});
}

void TWTCustomTabs::DrawTab(TCanvas* c, int i)
{
    const TWTCustomTab* t = FTabs[size_t(i)].get();
    TRect tr = Inflated(TabRect(i), -1, -1);
    const bool selected = i == FTabIndex;
    c->Pen->Width = 1;
    c->Pen->Style = psSolid;
    if (selected) {
        // The selected tab's frame reaches one pixel further left than the inset; the step is
        // taken back below so that its contents line up with those of other tabs.
        tr.Left -= 1;
        c->Brush->Style = bsSolid;
        c->Brush->Color = FSelectedTabColor;
        c->Pen->Color = FLineColor;
        if (FOpenSelectedTab) {
            TRect fill = tr;
            fill.Bottom += 1;  // covers the bottom line under the tab
            c->FillRect(fill);
            c->Polyline({{tr.Left, fill.Bottom}, {tr.Left, tr.Top}, {tr.Right, tr.Top}, {tr.Right, fill.Bottom}});
        } else {
            c->Rectangle(tr);
        }
        // No divider after the last tab, before the selected one, whose frame already separates
        // them, or where the next tab is on another row.
        tr.Left += 1;
    } else if (i + 1 < TabCount() && i + 1 != FTabIndex && FTabs[size_t(i) + 1]->Row == t->Row) {
        c->Pen->Color = FDividerColor;
        c->MoveTo(tr.Right, tr.Top + 2);
        c->LineTo(tr.Right, tr.Bottom - 3);
    }
    if (t->Highlighted()) {
        c->Brush->Style = bsSolid;
        c->Brush->Color = kHighlightFill;
        c->Pen->Color = kHighlightFrame;
        c->Rectangle(Inflated(tr, -1, -1));
    }
    tr.Left += 4;
    tr.Right -= 4;
    if ((t->Parts & kTabHasImage) && FImages) {
        // An index outside the image list draws nothing, but the room stays reserved because
        // Measure counted it.
        if (t->ImageIndex() >= 0 && t->ImageIndex() < FImages->Count())
            FImages->Draw(c, tr.Left, (tr.Top + tr.Bottom - FImages->Height()) / 2, t->ImageIndex());
        tr.Left += FImages->Width() + 2;
    }
    if (t->Parts & kTabHasClose) {
        const TRect box{tr.Right - 9, tr.Top + 4, tr.Right, tr.Top + 13};
        const bool hot = i == FHotClose;
        c->Pen->Color = hot ? kCloseMarkHotPen : kCloseMarkPen;
        c->Brush->Style = bsSolid;
        c->Brush->Color = hot ? clWindow : Color();
        c->RoundRect(box.Left, box.Top, box.Right, box.Bottom, 2, 2);
        c->Pen->Width = 2;
        c->MoveTo(box.Left + 2, box.Top + 2);
        c->LineTo(box.Right - 3, box.Bottom - 3);
        c->MoveTo(box.Right - 3, box.Top + 2);
        c->LineTo(box.Left + 2, box.Bottom - 3);
        c->Pen->Width = 1;
        tr.Right -= kCloseMarkWidth;
    }
    c->Brush->Style = bsClear;
    // The text gets a copy, so that tr still holds the caption area for the focus rectangle.
    TRect text = tr;
    c->DrawText(t->Caption, text, kCaptionFormat);
    if (selected && Focused())
        c->DrawFocusRect(Inflated(tr, 1, -2));
}

// Both results are set on every path: a miss leaves index at -1, and a hit on the border of a tab
// gives the whole part. It works on the last layout and does not bring it up to date, so callers
// needing current positions run LayoutNow first.
bool TWTCustomTabs::HitTest(TPoint p, int& part, int& index) const
{
    part = kTabPartWhole;
    index = -1;
    const TRect area = TabArea();
    if (!InRect(area, p))
        return false;
    const TPoint q{p.X - area.Left, p.Y - area.Top};
    for (int i = 0; i < TabCount(); ++i) {
        const TRect r = TabRect(i);
        if (!FTabs[size_t(i)]->Measured || !InRect(r, q))
            continue;
        index = i;
        const TWTCustomTab* t = FTabs[size_t(i)].get();
        TRect in{r.Left + 4, r.Top, r.Right - 4, r.Bottom};
        if ((t->Parts & kTabHasImage) && FImages) {
            // The image is centred in the row: 16 high in a row of 24 gives dy 4 and accepts rows
            // 4 to 19.
            const int dy = (in.Height() - FImages->Height()) / 2;
            if (InRect({in.Left, in.Top + dy, in.Left + FImages->Width(), in.Bottom - dy}, q)) {
                part = kTabPartImage;
                return true;
            }
            in.Left += FImages->Width() + 2;
        }
        if (t->Parts & kTabHasClose) {
            if (InRect({in.Right - 10, in.Top + 1, in.Right + 1, in.Top + 13}, q)) {
                part = kTabPartClose;
                return true;
            }
            in.Right -= kCloseMarkWidth;
        }
        if ((t->Parts & kTabHasText) && InRect(in, q))
            part = kTabPartText;
        return true;
    }
    return false;
}

void TWTCustomTabs::CloseTab(int index)
{
    if (!Tabs(index))
        return;
    bool allow = true;
    if (OnTabClosing)
        OnTabClosing(this, index, allow);
    if (!allow)
        return;
    // Holds OnTabsChanged and repainting back until the list and the selection agree again.
    BeginUpdate();
    TWTCustomTab* selected = Tabs(FTabIndex);
    if (index == FTabIndex) {
        // The right neighbour takes over, or the left one when the last tab closes; for the only
        // tab this gives -1. SetTabIndex fires OnChange while the closing tab is still in the
        // list.
        const int next = index + 1 < TabCount() ? index + 1 : index - 1;
        SetTabIndex(next);
        selected = Tabs(next);
    }
    std::unique_ptr<TWTCustomTab> tab = std::move(FTabs[size_t(index)]);
    FTabs.erase(FTabs.begin() + index);
    tab->Closing();
    tab->Owner = nullptr;
    tab.reset();
    // Removal shifts the indexes, so the selection is found again by address: closing tab 1 of
    // three selects tab 2, which then becomes index 1. Setting the field directly avoids a second
    // OnChange.
    FTabIndex = -1;
    for (int i = 0; i < TabCount(); ++i)
        if (FTabs[size_t(i)].get() == selected)
            FTabIndex = i;
    if (FHotClose >= TabCount())
        FHotClose = -1;
    // The last remaining tab loses its close mark and must be measured again.
    Relayout(FShowCloseButtons && TabCount() == 1);
    TabsChangedNotice();
    // The strip is empty again: EndUpdate must not pick a tab.
    EndUpdate();
}

// Moves the offset alone; the caller requests the layout that clamps it. A right edge at 300 in an
// area of 266 adds 35, which puts it at 265.
void TWTCustomTabs::ScrollIntoView(int i)
{
    const TRect r = TabRect(i);
    const int aw = TabArea().Width();
    if (r.Left < 0)
        FScrollOffset += r.Left;
    else if (r.Right > aw)
        FScrollOffset += r.Right - aw + 1;
}

void TWTCustomTabs::ScrollClick(TObject* Sender)
{
    // The search below reads tab positions, so a pending layout has to be done first.
    LayoutNow();
    const int aw = TabArea().Width();
    auto fully = [&](int i) {
        const TRect r = TabRect(i);
        return r.Left >= 0 && r.Right <= aw;
    };
    int target = -1;
    if (Sender == FLeftButton && FScrollOffset > 0) {
        for (int i = 0; i < TabCount(); ++i) {
            const TRect r = TabRect(i);
            if (r.Right > 0 && r.Left < aw) {
                // A first visible tab that is cut off is completed; if it shows whole, the one
                // before it is fetched. The right button mirrors this from the other end: with
                // tabs of 100 in an area of 250, the first click completes tab 2 and moves the
                // offset to 51.
                target = fully(i) && i > 0 ? i - 1 : i;
                break;
            }
        }
    } else if (Sender == FRightButton && TabCount() > 0) {
        for (int i = TabCount() - 1; i >= 0; --i) {
            const TRect r = TabRect(i);
            if (r.Right > 0 && r.Left < aw) {
                target = fully(i) && i + 1 < TabCount() ? i + 1 : i;
                break;
            }
        }
    }
    if (target >= 0)
        ScrollIntoView(target);
    // Tells the next layout to keep this offset instead of returning to the selected tab.
    FUserScrolled = true;
    Relayout(false);
}

void TWTCustomTabs::WndProc(TMessage& Message)
{
    switch (Message.Msg) {
    case WM_ERASEBKGND:
        // Paint covers the whole control, so the background is reported as erased; erasing it
        // would flicker.
        Message.Result = 1;
        return;
    case WM_GETDLGCODE:
        // Without this answer a dialog would use the arrow keys to move the focus, and KeyDown
        // would not see them.
        Message.Result = 129;  // arrow keys and characters
        return;
    case CM_MOUSELEAVE:
        // No mouse move follows once the pointer has left, so the hot mark has to be cleared here.
        if (FHotClose >= 0) {
            TWTCustomTab* t = Tabs(FHotClose);
            FHotClose = -1;
            InvalidateTab(t, kTabPartClose);
        }
        break;
    default:
        break;
    }
    TCustomControl::WndProc(Message);
}

void TWTCustomTabs::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    LayoutNow();
    int part = 0, index = -1;
    const bool hit = HitTest({X, Y}, part, index);
    if (Button == mbLeft) {
        FDownPoint = {X, Y};
        // The close mark acts on the press itself and arms no drag.
        if (hit && part == kTabPartClose) {
            CloseTab(index);
        } else if (hit) {
            FDragArmed = true;
            SetTabIndex(index);
        }
        // The focus goes to the page list if it is a tab stop, else to the first control on the
        // active page that can take it, else to the strip.
        TWinControl* focus = nullptr;
        if (FPageList && FPageList->CanFocus()) {
            if (FPageList->TabStop())
                focus = FPageList;
            else if (TWTCustomPage* page = FPageList->ActivePage())
                for (int i = 0; i < page->ControlCount() && !focus; ++i)
                    if (auto* w = dynamic_cast<TWinControl*>(page->Controls(i)); w && w->CanFocus())
                        focus = w;
        }
        if (!focus && CanFocus())
            focus = this;
        if (focus)
            focus->SetFocus();
    } else if (Button == mbRight) {
        // A right click selects the tab wherever it was hit, the close mark included, and closes
        // nothing.
        if (hit)
            SetTabIndex(index);
        if (CanFocus())
            SetFocus();
        FDragArmed = false;
    }
    TCustomControl::MouseDown(Button, Shift, X, Y);
}

void TWTCustomTabs::MouseMove(TShiftState Shift, int X, int Y)
{
    if (FAllowTabDrag && FDragArmed && !Dragging()) {
        // Disarmed at once, so one press starts a drag at most once. The press has already
        // selected the tab, so the dragged tab is the one at FTabIndex.
        FDragArmed = false;
        BeginDrag(false, kDragThreshold);
    }
    if (FShowCloseButtons && !Dragging()) {
        int part = 0, index = -1;
        const bool hit = HitTest({X, Y}, part, index);
        const int hot = hit && part == kTabPartClose ? index : -1;
        if (hot != FHotClose) {
            TWTCustomTab* old = Tabs(FHotClose);
            FHotClose = hot;
            // Both the old and the new mark change colour; InvalidateTab ignores null, so either
            // may be missing.
            InvalidateTab(old, kTabPartClose);
            InvalidateTab(Tabs(hot), kTabPartClose);
        }
    }
    TCustomControl::MouseMove(Shift, X, Y);
}

void TWTCustomTabs::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    if (Button == mbLeft || Button == mbRight)
        FDragArmed = false;
    TCustomControl::MouseUp(Button, Shift, X, Y);
}

void TWTCustomTabs::KeyDown(uint16_t& Key, TShiftState Shift)
{
    constexpr uint16_t kEnd = 35, kHome = 36, kLeft = 37, kRight = 39;
    switch (Key) {
    case kEnd:
        if (TabCount() > 0)
            SetTabIndex(TabCount() - 1);
        break;
    case kHome:
        if (TabCount() > 0)
            SetTabIndex(0);
        break;
    case kLeft:
        if (FTabIndex > 0)
            SetTabIndex(FTabIndex - 1);
        break;
    case kRight:
        // With no selection the index is -1, so the right arrow picks tab 0. The keys stop at the
        // ends and do not wrap.
        if (FTabIndex + 1 < TabCount())
            SetTabIndex(FTabIndex + 1);
        break;
    default:
        break;
    }
    TCustomControl::KeyDown(Key, Shift);
}

void TWTCustomTabs::DblClick()
{
    if (FCloseOnImageDblClick) {
        TPoint p;
        // A double click carries no position, so the cursor is read and converted to the strip's
        // coordinates.
        GetCursorPos(p);
        p = ScreenToClient(p);
        int part = 0, index = -1;
        // Only the bottom row counts: in a strip 60 high with rows of 20, y must be at least 40.
        if (Height() - p.Y <= FRowHeight && HitTest(p, part, index) && part == kTabPartImage) {
            CloseTab(index);
            return;
        }
    }
    TCustomControl::DblClick();
}

int TWTCustomTabs::DropIndexAt(TPoint p, bool& before) const
{
    int part = 0, index = -1;
    if (!HitTest(p, part, index))
        return -1;
    const TRect r = TabControlRect(index);
    // A drop counts near the edges of a tab: 10 pixels at most, or a third of a narrow tab, so 8
    // for a width of 24. The middle gives -1 and leaves before untouched.
    const int zone = std::min(10, r.Width() / 3);
    if (p.X < r.Left + zone) {
        before = true;
        return index;
    }
    if (p.X >= r.Right - zone) {
        before = false;
        return index;
    }
    return -1;
}

// Turns the drop place into the index the tab has after DragDrop has removed and reinserted it.
// Moving tab 1 before tab 4 gives 3, because removal shifts tab 4 down; moving tab 3 after tab 0
// gives 1. A result equal to FTabIndex means no move.
int TWTCustomTabs::DropTarget(TPoint p) const
{
    bool before = false;
    const int raw = DropIndexAt(p, before);
    if (raw < 0 || raw == FTabIndex)
        return raw;
    if (before && raw > FTabIndex)
        return raw - 1;
    if (!before && raw <= FTabIndex)
        return raw + 1;
    return raw;
}

void TWTCustomTabs::DragOver(TObject* Source, int X, int Y, TDragState State, bool& Accept)
{
    // A pending layout means the tab positions are out of date, so no target is worked out from
    // them.
    if (Source == this && FTabIndex >= 0 && FLayoutPending == 0) {
        const int target = DropTarget({X, Y});
        if (target >= 0 && target != FTabIndex && target < TabCount()) {
            Accept = true;
            return;
        }
    }
    TCustomControl::DragOver(Source, X, Y, State, Accept);
}

void TWTCustomTabs::DragDrop(TObject* Source, int X, int Y)
{
    if (Source == this && FTabIndex >= 0 && FLayoutPending == 0) {
        const int to = DropTarget({X, Y});
        if (to >= 0 && to < TabCount() && to != FTabIndex) {
            bool allow = true;
            if (OnTabMoving)
                OnTabMoving(this, FTabIndex, to, allow);
            if (allow) {
                auto tab = std::move(FTabs[size_t(FTabIndex)]);
                FTabs.erase(FTabs.begin() + FTabIndex);
                FTabs.insert(FTabs.begin() + to, std::move(tab));
                // The same tab stays selected under its new index, so the field is set directly
                // and OnChange does not fire.
                FTabIndex = to;
                Relayout(false);
                Invalidate();
                return;
            }
        }
    }
    TCustomControl::DragDrop(Source, X, Y);
}

void TWTCustomTabs::Resize()
{
    // The width decides scrolling and row breaks, but the measured tab widths still hold.
    // LayoutNow resets this count after its own SetHeight.
    ++FLayoutPending;
    TCustomControl::Resize();
}

void TWTCustomTabs::DoEnter()
{
    TCustomControl::DoEnter();
    // The focus rectangle on the selected tab depends on Focused(), so gaining or losing the focus
    // needs a repaint.
    Invalidate();
}

void TWTCustomTabs::DoExit()
{
    TCustomControl::DoExit();
    Invalidate();
}
