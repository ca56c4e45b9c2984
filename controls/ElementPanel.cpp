// Image panels and catalogue element panels.

#include "controls/ElementPanel.h"

#include <QApplication>

#include <algorithm>

#include "controls/WTButtons.h"
#include "platform/ui/forms.h"

namespace {

constexpr TColor kDefaultFrame = 0x733C00;

unsigned HorizontalFlag(TAlignment a)
{
    return a == taRightJustify ? DT_RIGHT : a == taCenter ? DT_CENTER : DT_LEFT;
}

bool InRect(const TRect& r, int x, int y) { return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom; }

// The drop mark's two chevrons (down) or a right-pointing double chevron
// over three dots (list style), in the line colour, centred in r.
void DrawDropMarkGlyph(TCanvas* c, const TRect& r, bool listStyle, TColor lines)
{
    const int cx = (r.Left + r.Right) / 2, cy = (r.Top + r.Bottom) / 2;
    c->Pen->Color = lines;
    c->Pen->Width = 1;
    c->Pen->Style = psSolid;
    // Offsets -2 and -1 make one chevron two pixels thick, 2 and 3 the other. With cy = 10 the
    // tips of the down version lie at y = 9, 10, 13 and 14.
    for (int i : {-2, -1, 2, 3}) {
        if (!listStyle) {
            c->Polyline({{cx - 2, cy + i - 1}, {cx, cy + i + 1}, {cx + 3, cy + i - 2}});
        } else {
            const int x = cx + i;
            c->Polyline({{x - 1, cy - 3}, {x + 1, cy - 1}, {x - 2, cy + 2}});
        }
    }
    if (listStyle) {
        const int y = (cy + r.Bottom) / 2 + 1;
        for (int dx : {-3, 0, 3})
            c->SetPixel(cx + dx, y, lines);
    }
}

}  // namespace

// ---------------------------------------------------------------- TImageBrdPanel

TImageBrdPanel::TImageBrdPanel(TComponent* AOwner) : TBrdPanel(AOwner)
{
    SetHeight(20);
    SetBorderSides({sdLeft, sdTop, sdRight, sdBottom});
    SetFrameColor(kDefaultFrame);
    SetAlignment(taLeftJustify);
    FColor = clWindow;
    FParentColor = false;
    SetBevelInner(bvNone);
    SetBevelOuter(bvNone);
    SetBorderWidth(0);
    AcquireGraphicControlManager();
}

TImageBrdPanel::~TImageBrdPanel()
{
    *FAlive = false;
    // A menu may still be open from DropMarkUp further up the stack. It is closed while
    // FDropDownMenu still points at it; the alive flag, already false, tells that call to leave
    // the panel alone.
    if (FDropDownMenu)
        FDropDownMenu->CloseMenu();
    SetImages(nullptr);
    ReplaceComponentRef(FDropDownMenu, static_cast<TPopupMenu*>(nullptr));
    ReleaseGraphicControlManager(this);
}

bool TImageBrdPanel::HasImage() const { return FImages && FImageIndex >= 0 && FImageIndex < FImages->Count(); }

void TImageBrdPanel::SetImages(TImageList* images)
{
    ReplaceComponentRef(FImages, images);
    FWidthValid = false;
}

void TImageBrdPanel::SetImageIndex(int index)
{
    if (index == FImageIndex)
        return;
    FImageIndex = index;
    FWidthValid = false;
    Invalidate();
}

void TImageBrdPanel::SetImageSpacing(int v)
{
    if (v == FImageSpacing)
        return;
    FImageSpacing = v;
    FWidthValid = false;
    Invalidate();
}

void TImageBrdPanel::SetDropDownMenu(TPopupMenu* menu)
{
    ReplaceComponentRef(FDropDownMenu, menu);
    ShowDropMark(FDropDownMenu != nullptr);
}

void TImageBrdPanel::SetListDropMark(bool on)
{
    if (on == FListDropMark)
        return;
    FListDropMark = on;
    FWidthValid = false;
    Invalidate();
}

void TImageBrdPanel::ShowDropMark(bool show)
{
    if (show == DropMarkShown())
        return;
    FWidthValid = false;
    SetDropState(show ? FDropState | kDropMarkShown : FDropState & ~kDropMarkShown);
    // The mark may appear under a mouse that is not moving, so no mouse message would set the hot
    // flag.
    if (show)
        ReevaluateHot();
    Invalidate();
}

// Repaints just the mark, and nothing when the flags stay the same. The state before the change
// counts too, so a mark that has just been hidden is also erased.
void TImageBrdPanel::SetDropState(int state)
{
    if (state == FDropState)
        return;
    const bool wasShown = DropMarkShown();
    FDropState = state;
    if ((wasShown || DropMarkShown()) && WidgetAllocated())
        InvalidateRect(DropMarkRect());
}

TRect TImageBrdPanel::ClientArea()
{
    TRect r = Rect(0, 0, Width(), Height());
    AdjustClientRect(r);
    return r;
}

TRect TImageBrdPanel::DropMarkRect()
{
    TRect r = ClientArea();
    r.Left = r.Right - DropMarkWidth();
    return r;
}

// Takes the margins, image and mark off the client area in turn. With a client from 1 to 99,
// margin 2, image 16, spacing 2 and mark 12, the text gets 21 to 85. DT_NOPREFIX draws an
// ampersand in a caption as it stands.
void TImageBrdPanel::GetTextRect(TRect& Rect, unsigned& Flags)
{
    Rect = ClientArea();
    Rect.Left += FTextMargin;
    Rect.Right -= FTextMargin;
    if (HasImage())
        Rect.Left += FImageSpacing + FImages->Width();
    if (DropMarkShown())
        Rect.Right -= DropMarkWidth();
    Flags = HorizontalFlag(Alignment()) | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX;
}

int TImageBrdPanel::GetFrameWidth()
{
    int w = Caption().empty() ? 0 : 2 * FTextMargin;
    if (BorderSides().Contains(sdLeft))
        ++w;
    if (BorderSides().Contains(sdRight))
        ++w;
    if (DropMarkShown())
        w += DropMarkWidth();
    if (HasImage())
        w += FImageSpacing + FImages->Width();
    return w;
}

int TImageBrdPanel::GetTextWidth()
{
    // Measuring needs a canvas, so the result is kept until a change of caption, image, spacing or
    // mark clears FWidthValid. A bitmap supplies the canvas, so the panel need not have a window
    // yet.
    if (!FWidthValid) {
        int text = 0;
        if (!Caption().empty()) {
            TBitmap measure;
            measure.Canvas()->Font->Assign(*Font());
            text = measure.Canvas()->TextWidth(Caption());
        }
        FTextWidth = GetFrameWidth() + text;
        FWidthValid = true;
    }
    return FTextWidth;
}

int TImageBrdPanel::GetContentTextWidth() { return GetTextWidth(); }
TPopupMenu* TImageBrdPanel::GetDropDownMenu() { return FDropDownMenu; }

void TImageBrdPanel::DoChange()
{
    if (OnChange)
        OnChange(this);
}

void TImageBrdPanel::TextChanged()
{
    FWidthValid = false;
    TBrdPanel::TextChanged();
}

// Tests run in order of priority: outside the borders is nothing, the mark wins over image and
// text, and the image zone includes its spacing. With client.Left 1, image 16 and spacing 2, x up
// to 19 is the image.
int TImageBrdPanel::HitTest(TPoint screenPoint)
{
    const TPoint p = ScreenToClient(screenPoint);
    const TRect client = ClientArea();
    if (!InRect(client, p.X, p.Y))
        return kHitNone;
    if (DropMarkShown() && InRect(DropMarkRect(), p.X, p.Y))
        return kHitDropMark;
    if (HasImage() && p.X - client.Left <= FImages->Width() + FImageSpacing)
        return kHitImage;
    return kHitText;
}

void TImageBrdPanel::CloseMenu()
{
    if (!(FDropState & (kDropMenuDropped | kDropContextMenu)))
        return;
    if (TPopupMenu* m = GetDropDownMenu())
        m->CloseMenu();
    if (PopupMenu())
        PopupMenu()->CloseMenu();
}

void TImageBrdPanel::Paint()
{
    TBrdPanel::Paint();
    TCanvas* c = Canvas();
    const TRect client = ClientArea();
    if (HasImage())
        FImages->Draw(c, client.Left + FImageSpacing, (client.Top + client.Bottom - FImages->Height()) / 2,
                      FImageIndex, Enabled());
    if (!DropMarkShown())
        return;
    TColor fill = Color(), lines = clMenuText;
    // A held button alone does not light the mark. Dragging off it clears the hot flag in
    // MouseMove but leaves the pressed one, so the mark goes back to plain colours until the mouse
    // returns.
    const bool lit = FDropState & (kDropMenuDropped | kDropMarkHot);
    if (lit && (FDropState & kDropMarkPressed)) {
        fill = clActiveBorder;
        lines = clActiveCaption;
    } else if (FDropState & kDropMarkHot) {
        fill = clHighlight;
        lines = clHighlightText;
    }
    const TRect r = DropMarkRect();
    c->Brush->Style = bsSolid;
    c->Brush->Color = fill;
    c->FillRect(r);
    DrawDropMarkGlyph(c, r, FListDropMark, lines);
}

void TImageBrdPanel::Notification(TComponent* AComponent, TOperation Operation)
{
    TBrdPanel::Notification(AComponent, Operation);
    if (Operation != opRemove)
        return;
    if (AComponent == FImages) {
        FImages = nullptr;
        FWidthValid = false;
    }
    if (AComponent == FDropDownMenu) {
        FDropDownMenu = nullptr;
        if (!Destroying())
            ShowDropMark(false);
    }
}

// Works out the hot flag from the real cursor position, for moments when no mouse move arrives.
// FindDragTarget rules out the case where another control covers this panel at that point.
void TImageBrdPanel::ReevaluateHot()
{
    TPoint p;
    bool hot = false;
    if (GetCursorPos(p) && WidgetAllocated() && FindDragTarget(p) == this) {
        const TPoint q = ScreenToClient(p);
        hot = DropMarkShown() && InRect(DropMarkRect(), q.X, q.Y);
    }
    SetDropState(hot ? FDropState | kDropMarkHot : FDropState & ~kDropMarkHot);
}

void TImageBrdPanel::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    if (DropMarkShown()) {
        if (InRect(DropMarkRect(), X, Y))
            SetDropState(FDropState | kDropMarkHot | kDropMarkPressed);
        else
            SetDropState(FDropState & ~(kDropMarkHot | kDropMarkPressed));
    }
    TBrdPanel::MouseDown(Button, Shift, X, Y);
}

void TImageBrdPanel::MouseMove(TShiftState Shift, int X, int Y)
{
    TBrdPanel::MouseMove(Shift, X, Y);
    if (DropMarkShown()) {
        const bool inside = InRect(DropMarkRect(), X, Y);
        SetDropState(inside ? FDropState | kDropMarkHot : FDropState & ~kDropMarkHot);
    }
}

void TImageBrdPanel::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    TBrdPanel::MouseUp(Button, Shift, X, Y);
    if (Button == mbLeft && DropMarkShown())
        DropMarkUp(X, Y);
}

// Ends a press on the mark. A release outside cancels it, a release without a press is ignored,
// and a full press drops the menu with its right edge at the mark's lower right corner, then
// resets the flags.
void TImageBrdPanel::DropMarkUp(int x, int y)
{
    if (!InRect(DropMarkRect(), x, y)) {
        SetDropState(FDropState & ~(kDropMarkHot | kDropMarkPressed));
        return;
    }
    if (!(FDropState & kDropMarkPressed))
        return;
    if (WidgetAllocated())
        KillTimer(Handle(), kClickDropTimerId);
    if (TPopupMenu* menu = GetDropDownMenu()) {
        SetDropState(FDropState | kDropMarkHot | kDropMarkPressed | kDropMenuDropped);
        const TPopupAlignment saved = menu->Alignment();
        menu->SetAlignment(paRight);
        menu->SetPopupComponent(this);
        const TRect r = DropMarkRect();
        const TPoint at = ClientToScreen({r.Right, r.Bottom});
        // Popup returns only when the menu has closed, and a menu command may free this panel
        // meanwhile. The shared flag outlives the panel, so it can still be read afterwards.
        const std::shared_ptr<bool> alive = FAlive;
        // Undoes the changes on each way out of the block, exceptions included. The menu is
        // touched just when it is still the panel's current one, as a handler may have replaced or
        // freed it.
        struct Restore {
            TImageBrdPanel* self;
            TPopupMenu* menu;
            TPopupAlignment saved;
            std::shared_ptr<bool> alive;
            ~Restore()
            {
                if (!*alive)
                    return;
                if (self->GetDropDownMenu() == menu)
                    menu->SetAlignment(saved);
                self->SetDropState(self->FDropState & ~kDropMenuDropped);
            }
        } restore{this, menu, saved, alive};
        menu->Popup(at.X, at.Y);
        if (!*alive)
            return;
    }
    SetDropState(FDropState & ~kDropMarkPressed);
    ReevaluateHot();
}

void TImageBrdPanel::Click()
{
    if (WidgetAllocated())
        KillTimer(Handle(), kClickDropTimerId);
    const std::shared_ptr<bool> alive = FAlive;
    TBrdPanel::Click();
    if (!*alive || !ClickDropsDown)
        return;
    // A press on the drop mark drops the menu itself on release.
    if (FDropState & kDropMarkPressed)
        return;
    // With a double-click handler the first click has to wait: DblClick stops the timer, and if
    // none comes within the system's interval the timer drops the menu.
    if (OnDblClick)
        SetTimer(Handle(), kClickDropTimerId, uint32_t(QApplication::doubleClickInterval()));
    else
        DropDown();
}

void TImageBrdPanel::DblClick()
{
    if (WidgetAllocated())
        KillTimer(Handle(), kClickDropTimerId);
    TBrdPanel::DblClick();
}

// Imitates a press and release in the middle of the mark. The pressed flag has to be set first, as
// DropMarkUp ignores a release without it. Nothing may follow that call, since the panel can be
// gone by then.
void TImageBrdPanel::DropDown()
{
    if (!ClickDropsDown || !DropMarkShown())
        return;
    SetDropState(FDropState | kDropMarkPressed);
    const TRect r = DropMarkRect();
    DropMarkUp((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
}

void TImageBrdPanel::WndProc(TMessage& Message)
{
    switch (Message.Msg) {
    case WM_TIMER:
        if (Message.WParam == kClickDropTimerId) {
            // Timers repeat until killed, and the menu runs its own message loop, so stopping it
            // after DropDown would let it fire again.
            KillTimer(Handle(), kClickDropTimerId);
            DropDown();
            return;
        }
        break;
    case CM_MOUSEENTER:
        TBrdPanel::WndProc(Message);
        ReevaluateHot();
        if (TGraphicControlManager* m = GraphicControlManager())
            m->SetHotControl(this);
        return;
    case CM_MOUSELEAVE:
        TBrdPanel::WndProc(Message);
        SetDropState(FDropState & ~kDropMarkHot);
        if (TGraphicControlManager* m = GraphicControlManager())
            m->ReleaseHotControl(this);
        return;
    case WM_CONTEXTMENU: {
        SetDropState(FDropState | kDropContextMenu);
        const std::shared_ptr<bool> alive = FAlive;
        TBrdPanel::WndProc(Message);
        if (*alive)
            SetDropState(FDropState & ~kDropContextMenu);
        return;
    }
    default:
        break;
    }
    TBrdPanel::WndProc(Message);
}

// ---------------------------------------------------------------- TElementPanel

TElementPanel::TElementPanel(TComponent* AOwner) : TImageBrdPanel(AOwner) {}

void TElementPanel::SetElement(TBaseElement* element)
{
    if (element == FElement)
        return;
    FElement = element;
    CloseMenu();
    DoChange();
}

// An elementId of 0 stands for the whole catalogue: (0, 5) refreshes a panel whose element is in
// catalogue 5, (7, 5) just the one holding element 7 of it. A panel without an element ignores
// both.
void TElementPanel::ElementChanged(int elementId, int catalogId)
{
    if (FElement && (elementId == 0 || elementId == FElement->ID()) && catalogId == FElement->GetCatalogID())
        DoChange();
}

void TElementPanel::Notification(TComponent* AComponent, TOperation Operation)
{
    TImageBrdPanel::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FMenuItem)
        FMenuItem = nullptr;
}

// ---------------------------------------------------------------- TElementListPanel

TElementListPanel::TElementListPanel(TComponent* AOwner) : TImageBrdPanel(AOwner)
{
    FListDropMark = true;
    FListMenu = new TExPopupMenu(this);
    FListMenu->OnPopup = TNotifyEvent(this, &TElementListPanel::BuildListMenu);
}

TElementListPanel::~TElementListPanel()
{
    *FAlive = false;
    FListMenu->CloseMenu();
    FPanels.clear();
    FSpare.clear();
}

TElementPanel* TElementListPanel::GetItem(int i) const
{
    return i >= 0 && i < GetCount() ? FPanels[size_t(i)] : nullptr;
}

// Gives one panel per element: the one already shown, else a parked one that RemoveElement set
// aside, else a new one. A repeated element returns the same panel and changes nothing.
TElementPanel* TElementListPanel::AddElement(TBaseElement* element)
{
    for (TElementPanel* p : FPanels)
        if (p->Element() == element)
            return p;
    TElementPanel* panel = nullptr;
    auto spare = std::find_if(FSpare.begin(), FSpare.end(), [&](TElementPanel* p) { return p->Element() == element; });
    if (spare != FSpare.end()) {
        panel = *spare;
        FSpare.erase(spare);
        panel->OnChange = OnChange;
        FPanels.push_back(panel);
    } else {
        panel = new TElementPanel(this);
        panel->OnDblClick = OnDblClick;
        // Left-aligned controls are ordered by their left edge, so a large value puts the new
        // panel after the others. It stays hidden until ArrangePanels finds room.
        panel->SetLeft(1000);
        panel->SetVisible(false);
        panel->SetParent(this);
        panel->SetAlign(alLeft);
        panel->SetBorderSides({});
        panel->SetImages(FImages);
        // SetElement can fire the change event, but OnChange is still unset here, so the handler
        // runs once, at the DoChange call below, when the panel is set up.
        panel->SetElement(element);
        panel->OnChange = OnChange;
        FreeNotification(panel);
        if (OnChange) {
            panel->DoChange();
        } else {
            panel->SetCaption(GetElementName(element));
            panel->SetImageIndex(element && element->Catalog() ? element->Catalog()->ImageIndex : -1);
        }
        panel->SetPopupMenu(PopupMenu());
        panel->SetDropDownMenu(PopupMenu());
        FPanels.push_back(panel);
    }
    FWidthValid = false;
    UpdateCaption();
    ArrangePanels();
    return panel;
}

// Parks the panel in FSpare instead of freeing it and returns its old index, or -1 for an unknown
// element. Removing B from A, B, C returns 1, and C moves up to index 1.
int TElementListPanel::RemoveElement(TBaseElement* element)
{
    auto it = std::find_if(FPanels.begin(), FPanels.end(), [&](TElementPanel* p) { return p->Element() == element; });
    if (it == FPanels.end())
        return -1;
    const int index = int(it - FPanels.begin());
    TElementPanel* panel = *it;
    panel->CloseMenu();
    panel->SetVisible(false);
    FPanels.erase(it);
    FSpare.push_back(panel);
    if (panel->MenuItem())
        panel->MenuItem()->SetVisible(false);
    FWidthValid = false;
    UpdateCaption();
    ArrangePanels();
    return index;
}

void TElementListPanel::SetElements(const std::vector<TBaseElement*>& elements)
{
    CloseMenu();
    // Kept panels hold their places and new ones go to the end: a list showing A, B that is given
    // C, B ends as B, C.
    for (TBaseElement* e : elements)
        AddElement(e);
    std::vector<TBaseElement*> gone;
    for (TElementPanel* p : FPanels)
        if (std::find(elements.begin(), elements.end(), p->Element()) == elements.end())
            gone.push_back(p->Element());
    for (TBaseElement* e : gone)
        RemoveElement(e);
    ArrangePanels();
}

void TElementListPanel::SetCaptionText(const std::string& text)
{
    if (text == FEmptyText)
        return;
    FEmptyText = text;
    UpdateCaption();
}

void TElementListPanel::UpdateCaption() { SetCaption(FPanels.empty() ? FEmptyText : std::string()); }

void TElementListPanel::DoChange()
{
    for (TElementPanel* p : FPanels)
        p->DoChange();
    TImageBrdPanel::DoChange();
}

void TElementListPanel::ElementChanged(int elementId, int catalogId)
{
    for (TElementPanel* p : FPanels)
        p->ElementChanged(elementId, catalogId);
}

int TElementListPanel::GetTextWidth()
{
    int w = TImageBrdPanel::GetTextWidth();
    if (!FPanels.empty())
        w += FPanels.front()->GetTextWidth();
    return w;
}

int TElementListPanel::GetContentTextWidth()
{
    // GetTextWidth already holds the first panel, so the loop starts at 1; the mark is not needed
    // when all fit. Borders 2, mark 12 and panels of 50 and 40 give 64 + 40 - 12 = 92.
    int w = GetTextWidth();
    for (size_t i = 1; i < FPanels.size(); ++i)
        w += FPanels[i]->GetContentTextWidth();
    if (DropMarkShown())
        w -= DropMarkWidth();
    return w;
}

// Fits the panels from the left, squeezes the last one that still has room and hides the rest
// behind the mark. With width 100, borders 2, mark 12 and three panels of 45, the widths are 45
// and 41, and the third is hidden.
void TElementListPanel::ArrangePanels()
{
    // Changing the mark or the panels may lead back here through Resize.
    if (FArranging)
        return;
    FArranging = true;
    DisableAlign();
    int s = 0;
    // The last panel may shrink, so it is left out of the sum. The mark is settled before the
    // frame width is read because that width includes it.
    for (size_t i = 0; i + 1 < FPanels.size(); ++i)
        s += FPanels[i]->GetTextWidth();
    ShowDropMark(ClientArea().Width() - DropMarkWidth() < s);
    const int f = GetFrameWidth(), W = Width();
    int x = 0;
    for (TElementPanel* p : FPanels) {
        // A panel needs more than the mark's width. Once one fails, x stops growing, so those
        // after it fail too and the row has no gaps.
        const bool visible = DropMarkWidth() < W - f - x;
        if (visible && !p->Visible())
            p->SetLeft(x);
        p->SetVisible(visible);
        p->SetWidth(visible ? std::min(W - f - x, p->GetTextWidth()) : p->GetFrameWidth());
        if (visible)
            x += p->Width();
    }
    // Hidden panels are at the end, so the last one tells whether the mark is needed at all.
    ShowDropMark(!FPanels.empty() && !FPanels.back()->Visible());
    EnableAlign();
    FArranging = false;
}

void TElementListPanel::Resize()
{
    TImageBrdPanel::Resize();
    ArrangePanels();
}

void TElementListPanel::Notification(TComponent* AComponent, TOperation Operation)
{
    TImageBrdPanel::Notification(AComponent, Operation);
    if (Operation != opRemove)
        return;
    // A panel freed from outside leaves both lists.
    auto drop = [&](std::vector<TElementPanel*>& v) {
        v.erase(std::remove(v.begin(), v.end(), AComponent), v.end());
    };
    drop(FPanels);
    drop(FSpare);
    if (AComponent == FListMenu)
        FListMenu = nullptr;
}

void TElementListPanel::BuildListMenu(TObject*)
{
    FListMenu->Items()->Clear();
    FListMenu->SetImages(FImages);
    for (TElementPanel* p : FPanels) {
        auto* item = new TMenuItem(nullptr);
        item->SetCaption(p->Caption());
        item->SetImageIndex(p->ImageIndex());
        FListMenu->Items()->Add(item);
        auto* placeholder = new TMenuItem(nullptr);
        placeholder->SetCaption("-");
        item->Add(placeholder);
        item->OnClick = TNotifyEvent(this, &TElementListPanel::ListMenuClick);
        p->SetMenuItem(item);
        // Submenus are built with the menu, so each element's menu is
        // prepared now rather than when its submenu opens.
        PrepareItemMenu(item);
    }
    FListMenu->Loaded();
}

void TElementListPanel::ListMenuClick(TObject* Sender) { PrepareItemMenu(dynamic_cast<TMenuItem*>(Sender)); }

void TElementListPanel::PrepareItemMenu(TMenuItem* item)
{
    if (!item)
        return;
    for (TElementPanel* p : FPanels) {
        if (p->MenuItem() != item)
            continue;
        TPopupMenu* menu = p->GetDropDownMenu();
        if (!menu)
            return;
        // The element menu's OnPopup handler runs as if the menu were opening on this panel, and
        // may change the items, so the copy comes after it.
        menu->SetPopupComponent(p);
        if (menu->OnPopup)
            menu->OnPopup(menu);
        CopyMenuItems(menu->Items(), item);
        return;
    }
}

// Copies a menu tree level by level. Copies are matched to their source by pointer, so a repeated
// call updates them in place instead of adding doubles; an item without a match is appended.
void CopyMenuItems(TMenuItem* source, TMenuItem* target)
{
    if (!source || !target)
        return;
    for (int i = 0; i < source->Count(); ++i) {
        TMenuItem* from = source->Items(i);
        TCopyOfMenuItem* copy = nullptr;
        for (int j = 0; j < target->Count() && !copy; ++j)
            if (auto* c = dynamic_cast<TCopyOfMenuItem*>(target->Items(j)); c && c->Source == from)
                copy = c;
        if (copy) {
            copy->Clear();
        } else {
            copy = new TCopyOfMenuItem(nullptr);
            copy->Source = from;
            target->Add(copy);
        }
        copy->SetCaption(from->Caption());
        // The copy shares the handler, so Sender is then the copy and Source leads to the original
        // item.
        copy->OnClick = from->OnClick;
        copy->SetChecked(from->Checked());
        copy->SetVisible(from->Visible());
        copy->SetEnabled(from->Enabled());
        copy->SetImageIndex(from->ImageIndex());
        copy->OnAdvancedDrawItem = from->OnAdvancedDrawItem;
        copy->OnMeasureItem = from->OnMeasureItem;
        CopyMenuItems(from, copy);
    }
}

// ---------------------------------------------------------------- TLabelWithEllipsis

int TLabelWithEllipsis::FullTextWidth()
{
    if (!FFullWidthValid) {
        TBitmap measure;
        measure.Canvas()->Font->Assign(*Font());
        // Wrapped text is measured at the current width, single-line text without a limit. The
        // width is therefore an input, which is why Resize drops the cached value.
        TRect r{0, 0, WordWrap() ? Width() : 0, 0};
        measure.Canvas()->DrawText(Caption(), r, DT_CALCRECT | (WordWrap() ? DT_WORDBREAK : DT_SINGLELINE));
        FFullWidth = r.Width();
        FFullWidthValid = true;
    }
    return FFullWidth;
}

void TLabelWithEllipsis::TextChanged()
{
    FFullWidthValid = false;
    TLabel::TextChanged();
}

void TLabelWithEllipsis::FontChanged()
{
    FFullWidthValid = false;
    TLabel::FontChanged();
}

void TLabelWithEllipsis::Resize()
{
    FFullWidthValid = false;
    TLabel::Resize();
}

void TLabelWithEllipsis::Paint()
{
    if (OnBeforePaint)
        OnBeforePaint(this);
    TRect r = ClientRect();
    TCanvas* c = Canvas();
    if (!Transparent()) {
        c->Brush->Color = Color();
        c->Brush->Style = bsSolid;
        c->FillRect(r);
    }
    c->Brush->Style = bsClear;
    c->Font->Assign(*Font());
    unsigned flags = DrawFlags();
    // The ellipsis is asked for only when the text does not fit: a text of 120 in a label of 80
    // gets it, one of 80 does not.
    if (Width() < FullTextWidth())
        flags |= DT_END_ELLIPSIS;
    c->DrawText(Caption(), r, flags);
}
