// The flat tab bar.

#include "controls/WTTabControl.h"

#include <algorithm>

#include "controls/ExControls.h"
#include "platform/ui/forms.h"

namespace {

constexpr int kScrollButtonSize = 12;
// Added to a tab's measured width when close boxes are on. CloseBoxRect must fit the room this
// gives.
constexpr int kCloseBoxRoom = 15;
// Listed in the order of TBarColor, since FColors is indexed by it. A new colour needs its value
// at the same place here; a missing one at the end would silently become 0, which is black.
constexpr TColor kDefaultColors[TWTCustomTabBar::bcCount] = {
    clBtnFace, 0xC0C0C0, 0, 0x0000FF, 0xF4F4F4, 0xFFFFFF, 0, 0x5D5D5D, 0xADADAD, 0x868686, 0xD6D6D6, 0x99A8AC};

// The right and bottom edges are outside, so neighbouring rectangles never both claim a point, and
// an empty rectangle contains none.
bool InRect(const TRect& r, int x, int y) { return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom; }

// The 8 x 8 arrow of a scroll button: a black triangle on white (white is
// the glyph's transparent colour, taken from its bottom-left pixel).
void MakeArrowGlyph(TBitmap* glyph, bool left)
{
    glyph->SetSize(8, 8);
    TCanvas* c = glyph->Canvas();
    c->Brush->Style = bsSolid;
    c->Brush->Color = clWhite;
    c->FillRect({0, 0, 8, 8});
    c->Brush->Color = clBlack;
    c->Pen->Color = clBlack;
    if (left)
        c->Polygon({{4, 0}, {4, 6}, {1, 3}});
    else
        c->Polygon({{2, 0}, {2, 6}, {5, 3}});
}

}  // namespace

// ---------------------------------------------------------------- item

TWTTabBarItem::TWTTabBarItem(TWTCustomTabBar* bar) : FBar(bar) {}

TWTTabBarItem::~TWTTabBarItem()
{
    // The bar holds the free notification on the tab's behalf, so the bar must still be alive when
    // its tabs are destroyed.
    if (FBar && FPopupMenu)
        FBar->RemoveFreeNotification(FPopupMenu);
}

int TWTTabBarItem::Index() const { return FBar ? FBar->IndexOfTab(this) : -1; }

void TWTTabBarItem::SetIndex(int i)
{
    // Ignores a tab without a bar, its present place and an index out of range, so the list code
    // below can rely on both indexes.
    if (!FBar || i == Index() || i < 0 || i >= FBar->TabCount())
        return;
    auto& items = FBar->FItems;
    const int from = Index();
    // The pointer is moved out first so that erase drops an empty slot and not the tab. The index
    // counts in the final list: moving A in A B C D to 2 gives B C D, then B C A D.
    auto self = std::move(items[size_t(from)]);
    items.erase(items.begin() + from);
    items.insert(items.begin() + i, std::move(self));
    Changed();
}

void TWTTabBarItem::Changed()
{
    // The setters end here, so one changed property makes the bar check its selection, repaint,
    // raise OnChange and lay out its scroll buttons again.
    if (FBar)
        FBar->TabsChanged();
}

void TWTTabBarItem::SetCaption(const std::string& s)
{
    if (s == FCaption)
        return;
    FCaption = s;
    Changed();
}

bool TWTTabBarItem::Selected() const { return FBar && FBar->Selected() == this; }

void TWTTabBarItem::SetSelected(bool on)
{
    // Passing false does nothing. To clear the selection, call the bar's SetSelected with null.
    if (on && FBar)
        FBar->SetSelected(this);
}

bool TWTTabBarItem::Enabled() const
{
    // The stored flag is the starting value handed to the handler. The handler runs on each query,
    // including while measuring, painting and choosing a tab, so it should be quick and must not
    // change the tabs.
    bool v = FEnabled;
    if (OnGetEnabled)
        OnGetEnabled(const_cast<TWTTabBarItem*>(this), v);
    return v;
}

void TWTTabBarItem::SetEnabled(bool on)
{
    // Compares with the stored flag, not with what OnGetEnabled would report.
    if (on == FEnabled)
        return;
    FEnabled = on;
    Changed();
}

bool TWTTabBarItem::Modified() const
{
    bool v = FModified;
    if (OnGetModified)
        OnGetModified(const_cast<TWTTabBarItem*>(this), v);
    return v;
}

void TWTTabBarItem::SetModified(bool on)
{
    if (on == FModified)
        return;
    FModified = on;
    Changed();
}

void TWTTabBarItem::SetImageIndex(int i)
{
    if (i == FImageIndex)
        return;
    FImageIndex = i;
    Changed();
}

void TWTTabBarItem::SetVisible(bool on)
{
    if (on == FVisible)
        return;
    FVisible = on;
    // -1 marks the position as unknown; TabRect runs Layout when it meets this on a visible tab.
    FPosition = -1;
    Changed();
}

void TWTTabBarItem::SetPopupMenu(TPopupMenu* menu)
{
    if (menu == FPopupMenu)
        return;
    if (FBar && FPopupMenu)
        FBar->RemoveFreeNotification(FPopupMenu);
    // The old menu's notification is dropped before the pointer changes and the new one is asked
    // for after, so the bar hears when the current menu is freed and can clear it through
    // MenuNotification.
    FPopupMenu = menu;
    if (FBar && menu)
        FBar->FreeNotification(menu);
}

void TWTTabBarItem::MenuNotification(TComponent* AComponent)
{
    if (AComponent == FPopupMenu)
        FPopupMenu = nullptr;
}

void TWTTabBarItem::Assign(const TWTTabBarItem& other)
{
    // The fields are copied directly instead of through the setters, so the bar is told once at
    // the end. The menu is the exception, as its setter also moves the free notification. Owner
    // bar, place and selection are not copied.
    FCaption = other.FCaption;
    FEnabled = other.FEnabled;
    FModified = other.FModified;
    FImageIndex = other.FImageIndex;
    FVisible = other.FVisible;
    Hint = other.Hint;
    ShowHint = other.ShowHint;
    Tag = other.Tag;
    Data1 = other.Data1;
    Data2 = other.Data2;
    Data3 = other.Data3;
    OnGetModified = other.OnGetModified;
    OnGetEnabled = other.OnGetEnabled;
    SetPopupMenu(other.FPopupMenu);
    Changed();
}

// ---------------------------------------------------------------- bar

TWTCustomTabBar::TWTCustomTabBar(TComponent* AOwner)
    : TCustomControl(AOwner), FDisabledFont(std::make_unique<TFont>()), FBitmap(std::make_unique<TBitmap>())
{
    std::copy(std::begin(kDefaultColors), std::end(kDefaultColors), FColors);
    FColor = clWindow;
    FParentColor = false;
    FControlStyle >> csAcceptsControls;
    FControlStyle << csOpaque;
    FFont->SetColor(clWindowText);
    FDisabledFont->SetColor(clGrayText);
    // Disabled tabs are measured with this font, so a change to it can alter widths and needs the
    // full update, not just a repaint.
    FDisabledFont->OnChange = TNotifyEvent(this, +[](TWTCustomTabBar* self, TObject*) { self->TabsChanged(); });
}

TWTCustomTabBar::~TWTCustomTabBar()
{
    // Must come first: TabsChanged and UpdateScrollButtons return at once when it is set, so no
    // handler is called and no button is made while the bar is going away. The tabs are cleared
    // here, in the body, because their destructors still call the bar.
    FTearingDown = true;
    FSelected = FHotTab = FPressedCloseTab = FCloseHotTab = nullptr;
    SetImages(nullptr);
    FItems.clear();
}

// Gives null for an index out of range, which lets DeleteTab take the -1 of IndexOfTab without a
// check of its own.
TWTTabBarItem* TWTCustomTabBar::Tabs(int i) const { return i >= 0 && i < TabCount() ? FItems[size_t(i)].get() : nullptr; }

int TWTCustomTabBar::IndexOfTab(const TWTTabBarItem* tab) const
{
    for (int i = 0; i < TabCount(); ++i)
        if (FItems[size_t(i)].get() == tab)
            return i;
    return -1;
}

TWTTabBarItem* TWTCustomTabBar::AddTab(const std::string& caption)
{
    FItems.push_back(std::make_unique<TWTTabBarItem>(this));
    TWTTabBarItem* tab = FItems.back().get();
    // Set directly so that TabsChanged runs once, with the caption in place. If the bar must have
    // a selection and has none, that call also tries to select the first usable tab.
    tab->FCaption = caption;
    TabsChanged();
    return tab;
}

void TWTCustomTabBar::ItemRemoved(TWTTabBarItem* tab)
{
    // The bar keeps plain pointers to tabs in four places. Each must be cleared before a tab is
    // destroyed; a new pointer of this kind belongs here too.
    if (FSelected == tab)
        FSelected = nullptr;
    if (FHotTab == tab)
        FHotTab = nullptr;
    if (FPressedCloseTab == tab)
        FPressedCloseTab = nullptr;
    if (FCloseHotTab == tab)
        FCloseHotTab = nullptr;
}

void TWTCustomTabBar::DeleteTab(int i)
{
    TWTTabBarItem* tab = Tabs(i);
    if (!tab)
        return;
    ItemRemoved(tab);
    // The tab leaves the list before it is destroyed, so the list never holds a dying tab.
    // TabsChanged comes last and works on the shortened list.
    std::unique_ptr<TWTTabBarItem> gone = std::move(FItems[size_t(i)]);
    FItems.erase(FItems.begin() + i);
    gone.reset();
    TabsChanged();
}

void TWTCustomTabBar::SetImages(TImageList* images)
{
    if (ReplaceComponentRef(FImages, images) && !FTearingDown)
        TabsChanged();
}

void TWTCustomTabBar::SetBarColor(TBarColor which, TColor c)
{
    if (FColors[which] == c)
        return;
    FColors[which] = c;
    TabsChanged();
}

void TWTCustomTabBar::Notification(TComponent* AComponent, TOperation Operation)
{
    TCustomControl::Notification(AComponent, Operation);
    if (Operation != opRemove)
        return;
    if (AComponent == FImages) {
        FImages = nullptr;
        if (!FTearingDown)
            TabsChanged();
    }
    // The scroll buttons are owned components, so their removal is reported here as well and the
    // pointers must not outlive them.
    if (AComponent == FLeftButton)
        FLeftButton = nullptr;
    if (AComponent == FRightButton)
        FRightButton = nullptr;
    for (auto& item : FItems)
        item->MenuNotification(AComponent);
}

// ---- selection

bool TWTCustomTabBar::CanSelectTab(TWTTabBarItem* tab)
{
    // Allowed unless a handler says otherwise. The tab may be null, since clearing the selection
    // asks too.
    bool allow = true;
    if (OnTabSelecting)
        OnTabSelecting(this, tab, allow);
    return allow;
}

void TWTCustomTabBar::TabSelected(TWTTabBarItem* tab)
{
    if (OnTabSelected)
        OnTabSelected(this, tab);
}

void TWTCustomTabBar::SetSelected(TWTTabBarItem* tab)
{
    if (tab == FSelected)
        return;
    if (tab && (!tab->Visible() || !tab->Enabled()))
        return;
    if (!CanSelectTab(tab))
        return;
    // Set before scrolling and before OnTabSelected, so handlers see the new selection. Null skips
    // the visible and enabled test above and clears the selection.
    FSelected = tab;
    Invalidate();
    if (tab)
        ScrollIntoView(tab);
    TabSelected(tab);
}

TWTTabBarItem* TWTCustomTabBar::NextSelectable(int from) const
{
    // Looks to the right first, then back to the left, leaving out the start itself: from 2 among
    // five tabs the order is 3, 4, 1, 0. From -1 it is a plain search from the first tab, and the
    // second loop does not run.
    for (int i = from + 1; i < TabCount(); ++i)
        if (FItems[size_t(i)]->Visible() && FItems[size_t(i)]->Enabled())
            return FItems[size_t(i)].get();
    for (int i = std::min(from, TabCount()) - 1; i >= 0; --i)
        if (FItems[size_t(i)]->Visible() && FItems[size_t(i)]->Enabled())
            return FItems[size_t(i)].get();
    return nullptr;
}

void TWTCustomTabBar::ExamineSelection()
{
    // Repairs the selection after a change. A tab that can no longer be selected gives way to its
    // nearest usable neighbour, or to none when FAllowUnselected is set; a bar that needs a
    // selection but has none takes the first usable tab.
    TWTTabBarItem* sel = FSelected;
    if (sel && (!sel->Visible() || !sel->Enabled()))
        sel = FAllowUnselected ? nullptr : NextSelectable(IndexOfTab(sel));
    if (!FAllowUnselected && !sel)
        sel = NextSelectable(-1);
    if (sel != FSelected) {
        // A hidden or disabled tab cannot stay selected: without a
        // replacement the selection is cleared, whatever SetSelected says.
        TWTTabBarItem* old = FSelected;
        SetSelected(sel);
        // Reached when OnTabSelecting refused the replacement. The selection is cleared directly,
        // so OnTabSelected is not raised for it.
        if (FSelected == old && old && (!old->Visible() || !old->Enabled()))
            FSelected = nullptr;
    }
}

void TWTCustomTabBar::TabsChanged()
{
    if (FTearingDown)
        return;
    // The selection is put right first, so OnChange handlers find a valid one. The scroll buttons
    // come last, so the layout also takes in what a handler has changed.
    ExamineSelection();
    Invalidate();
    if (OnChange)
        OnChange(this);
    UpdateScrollButtons();
}

void TWTCustomTabBar::TabChanged(TObject*) { Invalidate(); }

// ---- layout

void TWTCustomTabBar::MeasureTab(TCanvas* canvas, TWTTabBarItem* tab)
{
    // The font must match the one DrawTab uses for this state, or the caption would not fit. With
    // close boxes and 16-pixel images, a caption 40 wide gives 40 + 10 + 15 + 18 = 83. The added
    // "Ag" gives an empty caption the height of a normal one.
    canvas->Font->Assign(tab->Enabled() ? *Font() : *FDisabledFont);
    int w = canvas->TextWidth(tab->Caption()) + 10;
    if (FCloseButton)
        w += kCloseBoxRoom;
    if (tab->ImageIndex() != -1 && FImages)
        w += FImages->Width() + 2;
    int h = canvas->TextHeight(tab->Caption() + "Ag") + 7;
    if (OnTabWidth)
        OnTabWidth(this, tab, w, 0);
    if (OnTabHeight)
        OnTabHeight(this, tab, h, 1);
    tab->FWidth = w;
    tab->FHeight = h;
}

void TWTCustomTabBar::Layout()
{
    TCanvas* canvas = FBitmap->Canvas();
    // FFirstShownTab counts visible tabs, not list indexes. Tabs before it are parked left of the
    // bar and x starts again at 0. With margin 2, widths 50, 60 and 70 and one tab scrolled off,
    // the positions are -63, 0 and 61, FContentRight is 132 and FTotalWidth 185.
    int x = FMargin, scrolled = 0, placed = 0;
    for (auto& item : FItems) {
        TWTTabBarItem* tab = item.get();
        if (!tab->Visible()) {
            tab->FPosition = -1;
            continue;
        }
        MeasureTab(canvas, tab);
        tab->FPosition = x;
        x += tab->FWidth + 1;  // one pixel of divider
        if (placed < FFirstShownTab) {
            scrolled += x;
            x = 0;
            tab->FPosition = -scrolled - 10;
        }
        ++placed;
    }
    FContentRight = x;
    FTotalWidth = scrolled + x;
    // Without scroll buttons the whole width is usable. With them, UpdateScrollButtons sets the
    // limit and it must be left alone here.
    if (!FLeftButton)
        FUsableWidth = ClientWidth();
}

TRect TWTCustomTabBar::TabRect(TWTTabBarItem* tab)
{
    // A hidden tab gets an empty rectangle, which InRect never matches.
    if (!tab || !tab->Visible())
        return {-1, -1, -1, -1};
    if (tab->FPosition == -1)
        Layout();
    // Tabs rest against the edge that faces the page: the top of a bottom bar, otherwise the
    // bottom. Tabs of different heights therefore line up there.
    if (Align() == alBottom)
        return {tab->FPosition, 0, tab->FPosition + tab->FWidth, tab->FHeight};
    const int ch = ClientHeight();
    return {tab->FPosition, ch - tab->FHeight, tab->FPosition + tab->FWidth, ch};
}

TRect TWTCustomTabBar::CloseBoxRect(TWTTabBarItem* tab)
{
    // A box 12 wide and 11 high, 5 in from the tab's top left corner. Drawing and mouse handling
    // both use it, so what is seen is what can be clicked.
    const TRect r = TabRect(tab);
    return {r.Left + 5, r.Top + 5, r.Left + 17, r.Top + 16};
}

TWTTabBarItem* TWTCustomTabBar::TabAtPos(int x, int y)
{
    // Lays out afresh, so the answer fits the present captions and scroll position. Points from
    // FUsableWidth on belong to the scroll buttons even if a tab reaches under them.
    Layout();
    if (FLeftButton && x >= FUsableWidth)
        return nullptr;
    for (auto& item : FItems)
        if (item->Visible() && InRect(TabRect(item.get()), x, y))
            return item.get();
    return nullptr;
}

void TWTCustomTabBar::FreeScrollButtons()
{
    delete FLeftButton;
    delete FRightButton;
    FLeftButton = FRightButton = nullptr;
}

void TWTCustomTabBar::UpdateScrollButtons()
{
    if (FTearingDown)
        return;
    Layout();
    const int cw = ClientWidth(), ch = ClientHeight();
    // Being scrolled counts as a need of its own. With a total of 185, a bar 150 wide and content
    // ending at 132, the rest fits, but the left arrow must stay to bring the first tab back. In a
    // bar 200 wide all tabs fit, so the scroll position goes back to 0.
    const bool needed = FTotalWidth >= cw && (FFirstShownTab > 0 || cw < FContentRight);
    if (!needed) {
        FreeScrollButtons();
        const bool changed = FFirstShownTab != 0;
        FFirstShownTab = 0;
        FUsableWidth = cw;
        // The positions were worked out with the old scroll offset, so they are redone once it has
        // been reset.
        if (changed)
            Layout();
        Invalidate();
        return;
    }
    // The pair is made once and then kept, being moved and enabled on later calls until it is no
    // longer needed. Testing the left button is enough, as both are made and freed together here.
    if (!FLeftButton) {
        auto make = [&](bool left) {
            auto* b = new TSpeedButton(this);
            b->SetParent(this);
            b->SetFlat(FlatScrollButtons);
            TBitmap glyph;
            MakeArrowGlyph(&glyph, left);
            b->SetGlyph(&glyph);
            b->OnClick = TNotifyEvent(this, +[](TWTCustomTabBar* self, TObject* s) { self->ScrollClick(s); });
            return b;
        };
        FLeftButton = make(true);
        FRightButton = make(false);
    }
    // In a bar 200 wide and 23 high the buttons go to x = 174 and 186 at y = 9, which makes the
    // usable width 172.
    FLeftButton->SetBounds(cw - 2 * kScrollButtonSize - 2, ch - kScrollButtonSize - 2, kScrollButtonSize,
                           kScrollButtonSize);
    FRightButton->SetBounds(cw - kScrollButtonSize - 2, ch - kScrollButtonSize - 2, kScrollButtonSize,
                            kScrollButtonSize);
    FUsableWidth = FLeftButton->Left() - 2;
    FLeftButton->SetEnabled(FFirstShownTab > 0);
    // Tabs that end under the buttons still need the right arrow.
    FRightButton->SetEnabled(FUsableWidth < FContentRight);
}

void TWTCustomTabBar::ScrollClick(TObject* Sender)
{
    // The left arrow stops at 0. The right one has no limit here; UpdateScrollButtons disables it
    // once the last tab ends within the usable width.
    if (Sender == FLeftButton && FFirstShownTab > 0)
        --FFirstShownTab;
    else if (Sender == FRightButton)
        ++FFirstShownTab;
    UpdateScrollButtons();
    Invalidate();
}

void TWTCustomTabBar::ScrollIntoView(TWTTabBarItem* tab)
{
    if (!tab || !tab->Visible())
        return;
    const int before = FFirstShownTab;
    Layout();
    // Each step needs a new layout, since it moves all the tabs. A tab wider than the bar never
    // fits: the loop scrolls it off to the left, and the step back below then leaves it starting
    // at 0. The bound on the tab count ends the loop for the last tab.
    while (TabRect(tab).Right > FUsableWidth && FFirstShownTab + 1 < TabCount()) {
        ++FFirstShownTab;
        Layout();
    }
    if (TabRect(tab).Left < 0 && FFirstShownTab > 0) {
        --FFirstShownTab;
        Layout();
    }
    if (FFirstShownTab != before) {
        UpdateScrollButtons();
        Invalidate();
    }
}

void TWTCustomTabBar::Resize()
{
    UpdateScrollButtons();
    TCustomControl::Resize();
}

// ---- painting

void TWTCustomTabBar::Paint()
{
    Layout();
    const int w = ClientWidth(), h = ClientHeight();
    if (w <= 0 || h <= 0)
        return;
    // Everything is composed in the off-screen bitmap and copied to the screen when finished,
    // which avoids flicker.
    FBitmap->SetSize(w, h);
    TCanvas* b = FBitmap->Canvas();
    b->Pen->Width = 1;
    b->Pen->Style = psSolid;
    // Compared as resolved colours, so a system colour and an equal plain value count as the same
    // and the gradient is skipped.
    if (ColorToRGB(Color()) == ColorToRGB(FColorEnd)) {
        b->Brush->Style = bsSolid;
        b->Brush->Color = Color();
        b->FillRect({0, 0, w, h});
    } else {
        DrawGradientRect(b, {0, 0, w, h}, Color(), FColorEnd, 0);
    }
    b->Brush->Style = bsClear;
    const TColor border = FColors[bcBorder], divide = FColors[bcControlDivide];
    auto line = [&](int x1, int y1, int x2, int y2, TColor c) {
        b->Pen->Color = c;
        b->MoveTo(x1, y1);
        b->LineTo(x2, y2);
    };
    // The divide colour goes on the edge facing the page, the border colour on the other three.
    if (Align() == alBottom) {
        line(0, h - 1, 0, -1, border);
        line(0, 0, w, 0, divide);
        line(w - 1, 0, w - 1, h, border);
        line(0, h - 1, w, h - 1, border);
    } else {
        line(0, h - 2, 0, -1, border);
        line(0, 0, w, 0, border);
        line(w - 1, 0, w - 1, h, border);
        line(0, h - 1, w, h - 1, divide);
    }
    int usable = w;
    if (FLeftButton) {
        // The part under the buttons goes to the screen as it is; tabs are
        // cut at the usable width.
        usable = FUsableWidth;
        // Has to happen before the tabs are drawn, or the part of a tab beyond the usable width
        // would show around the buttons.
        Canvas()->CopyRect({usable, 0, w, h}, b, {usable, 0, w, h});
    }
    for (auto& item : FItems) {
        TWTTabBarItem* tab = item.get();
        if (!tab->Visible())
            continue;
        const TRect r = TabRect(tab);
        // Skips tabs scrolled off to the left and those that start past the usable width.
        if (r.Right <= 0 || r.Left >= usable)
            continue;
        DrawTab(b, tab);
    }
    Canvas()->CopyRect({0, 0, usable, h}, b, {0, 0, usable, h});
}

void TWTCustomTabBar::DrawTab(TCanvas* c, TWTTabBarItem* tab)
{
    const TRect r = TabRect(tab);
    const bool selected = tab == FSelected;
    const bool enabled = tab->Enabled();
    c->Pen->Width = 1;
    c->Pen->Style = psSolid;
    auto line = [&](int x1, int y1, int x2, int y2, TColor col) {
        c->Pen->Color = col;
        c->MoveTo(x1, y1);
        c->LineTo(x2, y2);
    };
    if (selected) {
        c->Brush->Style = bsSolid;
        c->Brush->Color = FColors[bcTab];
        // The fill covers the bar's divide line below or above the tab, and no line is drawn on
        // that side, so the selected tab runs into the page.
        c->FillRect(r);
        const TColor fc = FColors[bcControlDivide];
        if (Align() == alBottom) {
            line(r.Left, r.Top, r.Left, r.Bottom - 1, fc);
            line(r.Left, r.Bottom - 1, r.Right - 1, r.Bottom - 1, fc);
            line(r.Right - 1, r.Bottom - 1, r.Right - 1, r.Top - 1, fc);
        } else {
            line(r.Left, r.Bottom, r.Left, r.Top, fc);
            line(r.Left, r.Top, r.Right - 1, r.Top, fc);
            line(r.Right - 1, r.Top, r.Right - 1, r.Bottom, fc);
        }
    }
    TRect text = r;
    if (FCloseButton) {
        const TColor boxBrush = selected ? FColors[bcCloseSelected] : FColors[bcClose];
        if (enabled && !selected && tab == FHotTab)
            line(r.Left, r.Top, r.Right - 2, r.Top, FColors[bcDivider]);
        TRect box = CloseBoxRect(tab);
        TRect drawn = box;
        // The box shrinks by a pixel on each side while it is pressed with the mouse over it.
        if (tab == FCloseHotTab)
            drawn = {box.Left + 1, box.Top + 1, box.Right - 1, box.Bottom - 1};
        c->Brush->Style = bsSolid;
        c->Brush->Color = boxBrush;
        c->Pen->Color = enabled ? FColors[bcCloseRect] : FColors[bcCloseRectDisabled];
        c->Rectangle(drawn);
        TColor cross;
        // Modified comes first, whatever the state. The selected colour is used for a selected tab
        // except while its close box is pressed.
        if (tab->Modified())
            cross = FColors[bcModifiedCross];
        else if (!selected || tab == FPressedCloseTab)
            cross = enabled ? FColors[bcCloseCross] : FColors[bcCloseCrossDisabled];
        else
            cross = FColors[bcCloseCrossSelected];
        line(box.Left + 3, box.Top + 3, box.Right - 3, box.Bottom - 3, cross);
        line(box.Left + 4, box.Top + 3, box.Right - 4, box.Bottom - 3, cross);
        line(box.Right - 4, box.Top + 3, box.Left + 2, box.Bottom - 3, cross);
        line(box.Right - 5, box.Top + 3, box.Left + 3, box.Bottom - 3, cross);
        if (tab->Modified()) {
            c->Brush->Color = boxBrush;
            // Blanks the middle of the cross, 2 by 3 pixels, so a modified tab shows four separate
            // strokes instead of a full cross.
            c->FillRect({box.Left + 5, box.Top + 4, box.Right - 5, box.Bottom - 4});
        }
        // What follows is laid out from left to right: image and caption start after the close
        // box, and the caption after the image.
        text.Left = box.Right;
    }
    text = {text.Left + 1, text.Top + 1, text.Right - 1, text.Bottom - 1};
    if (!FCloseButton)
        text.Left += 2;
    if (FImages && tab->ImageIndex() != -1) {
        FImages->Draw(c, text.Left, text.Top + (text.Height() - FImages->Height()) / 2, tab->ImageIndex(), enabled);
        text.Left += FImages->Width() + 2;
    }
    c->Font->Assign(enabled ? *Font() : *FDisabledFont);
    c->Brush->Style = bsClear;
    c->TextRect(text, text.Left + 1, text.Top + 3, tab->Caption());
    // The divider, unless this tab or the next visible one is selected.
    TWTTabBarItem* next = nullptr;
    // Hidden tabs are passed over, since the neighbour on screen decides about the divider. After
    // the last visible tab, next stays null.
    for (int i = IndexOfTab(tab) + 1; i < TabCount() && !next; ++i)
        if (FItems[size_t(i)]->Visible())
            next = FItems[size_t(i)].get();
    if (!selected && next != FSelected)
        line(r.Right - 1, r.Top + 3, r.Right - 1, r.Bottom - 3, FColors[bcDivider]);
}

// ---- mouse

bool TWTCustomTabBar::CanCloseTab(TWTTabBarItem* tab)
{
    // Asked when the close box is pressed, not when it is released, so a refusal keeps the box
    // from being shown as pressed at all.
    bool allow = true;
    if (OnTabClosing)
        OnTabClosing(this, tab, allow);
    return allow;
}

void TWTCustomTabBar::TabClosed(TWTTabBarItem* tab)
{
    // Hiding the tab first moves the selection while the tab still has its index, so a neighbour
    // takes over. DeleteTab alone would forget the selection and start again from the first tab.
    if (AutoFreeClosed)
        tab->SetVisible(false);
    // Deletes the tab after OnTabClosed has returned or thrown, so the handler can still use it.
    // The option is read again, so a handler can keep the tab by turning it off. If the handler
    // has deleted the tab itself, the lookup gives -1 and DeleteTab does nothing.
    struct FreeGuard {
        TWTCustomTabBar* bar;
        TWTTabBarItem* tab;
        ~FreeGuard()
        {
            if (bar->AutoFreeClosed)
                bar->DeleteTab(bar->IndexOfTab(tab));
        }
    } guard{this, tab};
    if (OnTabClosed)
        OnTabClosed(this, tab);
}

void TWTCustomTabBar::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    if (Button == mbLeft) {
        FPressedCloseTab = FCloseHotTab = nullptr;
        TWTTabBarItem* tab = TabAtPos(X, Y);
        // Must be noted before SetSelected changes it. With SelectBeforeClose, the click that
        // selects a tab does not also press its close box; a second click is needed.
        const bool wasSelected = tab && tab == FSelected;
        if (tab)
            SetSelected(tab);
        // The selection is tested again because it can be refused. CanCloseTab stands last, so its
        // handler is asked just for a real press on the box.
        if (tab && tab == FSelected && FCloseButton && (!SelectBeforeClose || wasSelected) &&
            InRect(CloseBoxRect(tab), X, Y) && CanCloseTab(tab)) {
            FPressedCloseTab = FCloseHotTab = tab;
        }
        Invalidate();
    } else if (Button == mbRight && RightClickSelect) {
        if (TWTTabBarItem* tab = TabAtPos(X, Y))
            SetSelected(tab);
    }
    TCustomControl::MouseDown(Button, Shift, X, Y);
}

void TWTCustomTabBar::MouseMove(TShiftState Shift, int X, int Y)
{
    Layout();
    TWTTabBarItem* under = TabAtPos(X, Y);
    const bool buttonHeld = Shift.Contains(ssLeft) || Shift.Contains(ssRight) || Shift.Contains(ssMiddle);
    // Hot tracking pauses while a button is held, so tabs do not light up during a drag.
    if (HotTracking && !buttonHeld && under != FHotTab) {
        FHotTab = under;
        Invalidate();
    }
    if (FCloseButton && FPressedCloseTab && Shift.Contains(ssLeft)) {
        // Dragging off the box lifts it and coming back presses it again, because FPressedCloseTab
        // remembers where the press began.
        TWTTabBarItem* hot = InRect(CloseBoxRect(FPressedCloseTab), X, Y) ? FPressedCloseTab : nullptr;
        if (hot != FCloseHotTab) {
            FCloseHotTab = hot;
            Invalidate();
        }
    }
    // A tab with ShowHint replaces the bar's own hint while the mouse is over it. The hint on show
    // is cancelled on a change, so it does not stay up with the previous tab's text.
    const std::string hint = under && under->ShowHint ? under->Hint : FBarHint;
    if (hint != Hint()) {
        SetHint(hint);
        Application->CancelHint();
    }
    TCustomControl::MouseMove(Shift, X, Y);
}

void TWTCustomTabBar::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    // A popup menu of the bar itself takes precedence over the tabs' menus. Popup expects screen
    // coordinates, hence the conversion.
    if (Button == mbRight && RightClickSelect && !PopupMenu()) {
        if (TWTTabBarItem* tab = TabAtPos(X, Y)) {
            SetSelected(tab);
            if (tab->PopupMenu()) {
                const TPoint p = ClientToScreen({X, Y});
                tab->PopupMenu()->Popup(p.X, p.Y);
            }
        }
    } else if (Button == mbLeft && FCloseHotTab && FCloseButton) {
        // Kept in a local and the fields cleared before TabClosed, which may delete the tab and
        // runs handlers that can call back into the bar.
        TWTTabBarItem* tab = FCloseHotTab;
        FPressedCloseTab = FCloseHotTab = nullptr;
        if (InRect(CloseBoxRect(tab), X, Y))
            TabClosed(tab);
    }
    // Releasing some other button also ends a pending press on a close box.
    FPressedCloseTab = FCloseHotTab = nullptr;
    Invalidate();
    TCustomControl::MouseUp(Button, Shift, X, Y);
}

void TWTCustomTabBar::WndProc(TMessage& Message)
{
    if (Message.Msg == WM_ERASEBKGND) {
        // Paint covers the whole client area, so erasing first would just cause flicker.
        Message.Result = 1;
        return;
    }
    TCustomControl::WndProc(Message);
}

TWTTabBar::TWTTabBar(TComponent* AOwner) : TWTCustomTabBar(AOwner)
{
    // The fields are set directly, so no setter runs and no resize is triggered during
    // construction.
    FAlign = alTop;
    FHeight = 23;
    FShowHint = false;
}
