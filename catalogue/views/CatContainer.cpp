/*
 * Builds, sorts and paints the element trees of the catalogue views and runs the one drop-down
 * tree they share. A tree node holds just a pointer to a row object, and a separate list owns that
 * object, so nodes must be cleared before the list is. BindTree hooks a tree's text, picture,
 * order and paint events to the container, whose callbacks fetch the row object back from the
 * node. The drop-down tree is made on first use, serves the view in OwnerView and reports a mouse
 * pick through OnClose. Bus messages come in through BusMessage and end in a reload or repaint of
 * the registered views.
 */
#include "catalogue/views/CatContainer.h"

#include <QAbstractScrollArea>
#include <QCursor>
#include <QFrame>
#include <QWidget>

#include "platform/vtree/VTQt.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "SDK/KYVEvents.h"
#include "SDK/gui/ImageRegistry.h"
#include "catalogue/Catalogs.h"
#include "catalogue/Tags.h"
#include "catalogue/views/BaseCatView.h"
#include "catalogue/views/CatControls.h"
#include "catalogue/views/FormGroupEdit.h"
#include "client/ExActions.h"
#include "platform/core/cp1251.h"
#include "platform/core/stringlist.h"

namespace {

// The captions are CP1251 bytes written as escapes, so the encoding of the source file cannot
// change them.
const char* const kEditCaption = "\xD0\xE5\xE4\xE0\xEA\xF2\xE8\xF0\xEE\xE2\xE0\xF2\xFC...";  // Редактировать...
const char* const kRecentCaption = "\xCD\xE5\xE4\xE0\xE2\xED\xEE \xEE\xF2\xEA\xF0\xFB\xF2\xFB\xE5";  // Недавно открытые
const char* const kEmptyCaption =
    "\xED\xE5\xF2 \xE0\xEA\xF2\xF3\xE0\xEB\xFC\xED\xFB\xF5 \xFD\xEB\xE5\xEC\xE5\xED\xF2\xEE\xE2";  // нет актуальных элементов
const char* const kDeletedSuffix = " (\xF3\xE4\xE0\xEB\xE5\xED)";  // " (удален)"

// A null row object gives null back, so callers can chain this onto GetTreeElementObject without a
// test in between.
TTreeElementObjectEx* AsEx(TTreeElementObject* o) { return dynamic_cast<TTreeElementObjectEx*>(o); }

// A node without a row object sorts as if its key were 0.
int SortKeyOf(const TTreeElementObject* o) { return o ? o->SortKey() : 0; }

TColor StyleColor(uint32_t c) { return TColor(c); }

}  // namespace

// ---------------------------------------------------------------- command elements

TCommandElement::TCommandElement(int number, const std::string& caption, int commandStyle)
    : TBaseElement(nullptr, number)
{
    // The caption becomes the element's name, which is what TreeGetText shows. A negative style
    // number, as the empty marker passes, leaves the command without a style.
    SetName(caption);
    if (commandStyle >= 0)
        SetCommandElementStyle(this, commandStyle);
}

// ---------------------------------------------------------------- tree functions

TTreeElementObject* GetTreeElementObject(TBaseVirtualTree* tree, PVirtualNode node)
{
    if (!tree || !node)
        return nullptr;
    void** data = tree->GetNodeData(node);
    if (!data || !*data)
        return nullptr;
    // The slot is an untyped pointer, so it is read as TObject first; the dynamic cast then gives
    // nullptr for an object of another class.
    return dynamic_cast<TTreeElementObject*>(static_cast<TObject*>(*data));
}

// Returns the object behind a node, or behind the focused node when none is given. A missing tree
// or node and an exception on the way both come back as nullptr, so the caller has one case to
// test.
TObject* GetTreeNodeObject(TBaseVirtualTree* tree, PVirtualNode node)
{
    try {
        if (!tree)
            return nullptr;
        if (!node)
            node = tree->FocusedNode();
        // A tree whose node data is not exactly one pointer wide keeps something else there, and
        // reading it as a pointer would give a wild address.
        if (!node || tree->NodeDataSize() != int(sizeof(void*)))
            return nullptr;
        void** data = tree->GetNodeData(node);
        return data ? static_cast<TObject*>(*data) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

// Adds one row to the drop-down tree. The returned object belongs to the tree's NodeObjects and
// dies with ClearRows, so callers may fill in its fields but must not delete or keep it.
TTreeElementObjectEx* AddTreeElementNode(TPopupTreeView* tree, TTreeElementObject* parent, TBaseElement* element,
                                         int sortKey)
{
    if (!tree)
        return nullptr;
    auto obj = std::make_unique<TTreeElementObjectEx>(parent, element);
    obj->SetSortKey(sortKey);
    if (element)
        obj->SortName = element->GetName();
    TTreeElementObjectEx* raw = obj.get();
    // The object gets its owner before the node that points to it exists, so a failing AddChild
    // leaves no dangling row. Moving the unique_ptr does not move the object, so raw stays valid.
    tree->NodeObjects.push_back(std::move(obj));
    // The parent's Node is read here, so a parent row has to be added before its children.
    raw->Node = tree->AddChild(parent ? parent->Node : nullptr, raw);
    return raw;
}

// Repaints the rows of one element, or the whole view when the element is null. The loop does not
// stop at the first match, because an element can have several rows, for example under two groups.
void RepaintElementInTree(TBaseVirtualTree* tree, TBaseElement* element)
{
    if (!tree)
        return;
    if (!element) {
        tree->InvalidateView();
        return;
    }
    for (PVirtualNode n = tree->GetFirstVisible(); n; n = tree->GetNextVisible(n))
        if (TTreeElementObject* o = GetTreeElementObject(tree, n); o && o->Element == element)
            tree->InvalidateNode(n);
}

// ---------------------------------------------------------------- TPopupTreeView

TPopupTreeView::TPopupTreeView(TBaseCatContainer* container) : TExVSTree(container), FContainer(container)
{
    // The tree starts hidden and empty; it is filled and placed before it is shown.
    SetVisible(false);
    if (container)
        container->BindTree(this);
    // One column that resizes itself to the full width of the list.
    Header()->Columns()->Add();
    Header()->SetAutoSizeIndex(0);
    Header()->SetOptions({hoAutoResize});
    SetSelectionOptions({toFullRowSelect});
    SetPaintOptions({toShowButtons, toShowRoot, toShowTreeLines, toHotTrack, toShowStaticText});
    SetMiscOptions({});
    SetIncrementalSearchEnabled(true);
    SetHintMode(hmTooltip);
    SetShowHint(true);
    // Painted as focused although it never takes the focus.
    SetUnfocusedSelectionColor(clHighlight);
    OnFocusChanged = TVTFocusChangeEvent(this, &TPopupTreeView::FocusMoved);
    // Opening and closing a row both change how many rows are shown, so both refit the window
    // through the same handler.
    OnExpanded = TVTChangeEvent(this, &TPopupTreeView::ExpandedEvent);
    OnCollapsed = TVTChangeEvent(this, &TPopupTreeView::ExpandedEvent);
}

TPopupTreeView::~TPopupTreeView()
{
    // The rows go before the objects they point to.
    Clear();
    NodeObjects.clear();
}

QWidget* TPopupTreeView::CreateWidget()
{
    QWidget* w = TExVSTree::CreateWidget();
    // A frameless tool window that stays on top, shows without activating and refuses the focus,
    // on X11 too. The keyboard thus stays with the view, which passes keys on through HandKey.
    w->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    w->setAttribute(Qt::WA_ShowWithoutActivating);
    w->setAttribute(Qt::WA_X11DoNotAcceptFocus);
    w->setFocusPolicy(Qt::NoFocus);
    return w;
}

void TPopupTreeView::InitWidget()
{
    TExVSTree::InitWidget();
    QWidget* w = Widget();
    w->setFocusPolicy(Qt::NoFocus);
    // Child widgets, such as the scroll bars, have focus policies of their own; with just the
    // outer widget set, a click on one of them could still take the focus from the view.
    for (QWidget* child : w->findChildren<QWidget*>())
        child->setFocusPolicy(Qt::NoFocus);
    // Rows are fitted to the width: no horizontal scroll bar takes a row's
    // place; a one-pixel border.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(View())) {
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setFrameStyle(QFrame::Box | QFrame::Plain);
        area->setLineWidth(1);
    }
}

void TPopupTreeView::Notification(TComponent* AComponent, TOperation Operation)
{
    TExVSTree::Notification(AComponent, Operation);
    if (Operation == opRemove) {
        // Button and OwnerView are borrowed. Without this reset, MouseUp would ask a destroyed
        // view whether a row can be picked.
        if (AComponent == Button)
            Button = nullptr;
        if (AComponent == OwnerView)
            OwnerView = nullptr;
    }
}

void TPopupTreeView::ClearRows()
{
    // Reset first: if clearing the nodes reports a focus change, FocusMoved then has no old node
    // to measure from and returns early.
    FLastFocused = nullptr;
    BeginUpdate();
    Clear();
    // The row objects go after the nodes that point to them. RecentNode refers to a row that is
    // now gone, so it is dropped as well.
    NodeObjects.clear();
    RecentNode = nullptr;
    EndUpdate();
}

void TPopupTreeView::DoInitNode(PVirtualNode Parent, PVirtualNode Node, TVirtualNodeInitStates& States)
{
    TExVSTree::DoInitNode(Parent, Node, States);
    // Enabled is turned into the node's disabled state here, at node initialisation. MouseMove
    // then does not focus the row and MouseUp does not pick it.
    if (auto* ex = AsEx(GetTreeElementObject(this, Node)); ex && !ex->Enabled)
        States << ivsDisabled;
}

void TPopupTreeView::FitHeight()
{
    int shown = 0;
    for (PVirtualNode n = GetFirstVisible(); n; n = GetNextVisible(n))
        ++shown;
    const int rowH = DefaultNodeHeight();
    // The 2 pixels are the border above and below. With rows of 18, RowCount 20 and 30 rows shown,
    // this is min(360, 540) + 2 = 362.
    int h = std::min(rowH * RowCount, rowH * shown) + 2;
    const TRect screen = Screen->MonitorFromPoint({Left(), Top()}).BoundsRect;
    // The list is cut at the bottom of its monitor but stays at least one row high. With 180
    // pixels left below Top, a height of 362 becomes 180; an empty list, at 0 + 2, becomes 20 with
    // rows of 18.
    h = std::max(rowH + 2, std::min(h, screen.Bottom - Top()));
    SetHeight(h);
}

// Measures the widest shown row. With an indent of 18, a row on level 1 with 100 pixels of text
// needs 100 + 2 * 18 = 136 plus the margins and 2, and a picture adds its width and 2 more.
int TPopupTreeView::NeededWidth()
{
    int widest = 0;
    for (PVirtualNode n = GetFirstVisible(); n; n = GetNextVisible(n)) {
        int w = GetNodeTextWidth(n, 0) + int(GetNodeLevel(n) + 1) * Indent() + Margin() + TextMargin() + 2;
        if (Images())
            w += Images()->Width() + 2;
        widest = std::max(widest, w);
    }
    // Frame and a vertical scroll bar when the rows do not all fit.
    return widest + 4 + (Header()->Columns()->Count() ? 18 : 0);
}

void TPopupTreeView::ExpandedEvent(TBaseVirtualTree*, PVirtualNode)
{
    // Rows expanded while the list is still hidden cause no refitting.
    if (!Visible())
        return;
    FitHeight();
    const int need = NeededWidth();
    // The width grows but does not shrink here, so closing a branch leaves the list as wide as it
    // was. Growth ends at the right edge of the monitor.
    if (need > Width()) {
        const TRect screen = Screen->MonitorFromPoint({Left(), Top()}).BoundsRect;
        SetWidth(std::min(need, screen.Right - Left()));
    }
}

void TPopupTreeView::FocusMoved(TBaseVirtualTree*, PVirtualNode node, TColumnIndex)
{
    PVirtualNode was = FLastFocused;
    // Stored before the early returns below, so the next move is measured from the row that last
    // had the focus, even if this one did not move the mouse.
    FLastFocused = node;
    if (!was || !node || was == node || !Visible() || !WidgetAllocated())
        return;
    // The mouse resting on a row follows the focus to the new row, so that
    // the row under the mouse stays the focused one.
    const QPoint global = QCursor::pos();
    const QPoint local = View()->viewport()->mapFromGlobal(global);
    // A mouse outside the list or below its last row is left where it is.
    if (!View()->viewport()->rect().contains(local) || !GetNodeAt(local.x(), local.y()))
        return;
    const TRect from = GetDisplayRect(was, NoColumn, false);
    const TRect to = GetDisplayRect(node, NoColumn, false);
    // A row without a displayed rectangle gives no distance to move by.
    if (from.Height() <= 0 || to.Height() <= 0)
        return;
    // The mouse moves by the distance between the two rows and keeps its place within the row:
    // from a row at 40 to one at 76 it goes 36 pixels down. Its column does not change.
    QCursor::setPos(global.x(), global.y() + (to.Top - from.Top));
}

// Hides the window but leaves the rows, OwnerView and OnClose as they are; UnregisterView shows
// the full clean-up.
void TPopupTreeView::HidePopup()
{
    SetVisible(false);
    if (WidgetAllocated())
        Widget()->hide();
}

void TPopupTreeView::HandKey(uint16_t key)
{
    // The list has no focus and so gets no keys from the system. The key is sent as a message to
    // run the tree's own key handling.
    Perform(WM_KEYDOWN, key, 0);
}

void TPopupTreeView::MouseDown(TMouseButton Btn, TShiftState Shift, int X, int Y)
{
    // Marks that the press began in the list; MouseUp needs this to accept the release as a pick.
    FPressInside = true;
    TExVSTree::MouseDown(Btn, Shift, X, Y);
}

void TPopupTreeView::MouseMove(TShiftState Shift, int X, int Y)
{
    TExVSTree::MouseMove(Shift, X, Y);
    // The row under the mouse is focused and selected.
    if (PVirtualNode n = GetNodeAt(X, Y); n && n != FocusedNode() && !Disabled(n)) {
        // Focus and selection are separate states: the pick takes the focused row, while
        // PaintNodeText colours the selected one. Both are moved together so that the highlighted
        // row is the one picked.
        SetFocusedNode(n);
        ClearSelection();
        SetSelected(n, true);
    }
}

void TPopupTreeView::MouseUp(TMouseButton Btn, TShiftState Shift, int X, int Y)
{
    // Read and reset before anything else, so a press that began outside the list, for instance on
    // a button, does not pick the row it is released over.
    const bool began = FPressInside;
    FPressInside = false;
    TExVSTree::MouseUp(Btn, Shift, X, Y);
    if (!began || Btn != mbLeft)
        return;
    THitInfo hit;
    GetHitTestInfoAt(X, Y, hit);
    // Just the label, the space to its right and the picture count as a pick. A click on the
    // expand button or the indent ends here.
    if (!hit.HitNode || !(hit.HitPositions.Contains(hiOnItemLabel) || hit.HitPositions.Contains(hiOnItemRight) ||
                          hit.HitPositions.Contains(hiOnNormalIcon)))
        return;
    TTreeElementObject* o = GetTreeElementObject(this, hit.HitNode);
    TBaseElement* e = o ? o->Element : nullptr;
    bool canPick = e != nullptr && Disabled(hit.HitNode) == false;
    // The caption of the recent group has an element but is not a choice, so a click falls through
    // to the toggle below. For other enabled rows the owning view has the last word.
    if (FContainer && e == FContainer->RecentGroupCommand())
        canPick = false;
    else if (canPick && OwnerView)
        canPick = OwnerView->CanPick(e);
    if (!canPick) {
        // A click on a row that cannot be picked opens or closes it instead, which suits group
        // rows; a row without an element ignores the click.
        if (e)
            ToggleNode(hit.HitNode);
        return;
    }
    // The focus is set before OnClose because the pick is read from the focused row. The flag
    // passed on tells whether the release lay inside the client area.
    SetFocusedNode(hit.HitNode);
    const TRect client = ClientRect();
    OnClose(this, X >= client.Left && X < client.Right && Y >= client.Top && Y < client.Bottom);
}

void TPopupTreeView::DoAfterPaint(TCanvas* Canvas)
{
    TExVSTree::DoAfterPaint(Canvas);
    // The lines that separate the groups of rows.
    for (PVirtualNode n = GetFirstVisible(); n; n = GetNextVisible(n)) {
        auto* ex = AsEx(GetTreeElementObject(this, n));
        if (!ex || !ex->LineBelow)
            continue;
        TRect r = GetDisplayRect(n, NoColumn, false);
        if (r.Height() <= 0)
            continue;
        Canvas->Pen->Color = clBlack;
        // Bottom lies just past the row, so the line takes the row's last pixel: a row from 18 to
        // 36 gets it at 35. Drawing after the cells keeps their backgrounds from covering it.
        Canvas->MoveTo(r.Left, r.Bottom - 1);
        Canvas->LineTo(r.Right, r.Bottom - 1);
    }
}

// ---------------------------------------------------------------- TBaseCatContainer

TBaseCatContainer::TBaseCatContainer(TComponent* owner)
    : TComponent(owner),
      FEditCmd(std::make_unique<TCommandElement>(kCmdEditFavourites, kEditCaption, 0)),
      FRecentCmd(std::make_unique<TCommandElement>(kCmdRecentGroup, kRecentCaption, 3)),
      FEmptyCmd(std::make_unique<TCommandElement>(kCmdEmptyMarker, kEmptyCaption, -1))
{
    // Joins the shared drag detection, so DetectDragObj is asked when a drag object is needed.
    // FActions records the acquired list, which the destructor has to release.
    AcquireExActionList(this)->Subscribers()->Subscribe(
        this, TDetectDragObjEvent(this, &TBaseCatContainer::DetectDragObj), TExActionEvent());
    FActions = true;
    FEvents = std::make_unique<TKYVEvents>();
    FEvents->SetOnBusMessage(TBusMessageEvent(this, &TBaseCatContainer::BusMessage));
}

TBaseCatContainer::~TBaseCatContainer()
{
    // The bus goes first, so no message can start a reload while the parts below are being taken
    // down.
    FEvents.reset();
    if (FEditor) {
        TFormGroupEdit* e = FEditor;
        // The pointer is cleared before the call, so the container no longer refers to the editor
        // while the editor lets go of it.
        FEditor = nullptr;
        e->ContainerGone();
    }
    // The loop runs over a copy, because a view that leaves its container changes FViews through
    // UnregisterView.
    for (TBaseCatView* v : std::vector<TBaseCatView*>(FViews))
        v->SetCatalogContainer(nullptr);
    // Deleted after the views, since UnregisterView still uses the tree. It is not left to the
    // base destructor, which runs when the container's own members are already gone.
    delete FPopup;
    FPopup = nullptr;
    if (FActions)
        ReleaseExActionList(this);
}

void TBaseCatContainer::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation != opRemove)
        return;
    // Clearing these pointers keeps the later null tests true: PopupTree and EditFavourites, for
    // example, make a new object once the old one is gone.
    if (AComponent == FClient)
        FClient = nullptr;
    if (AComponent == FImages)
        FImages = nullptr;
    if (AComponent == FPopup)
        FPopup = nullptr;
    if (AComponent == reinterpret_cast<TComponent*>(FEditor))
        FEditor = nullptr;
}

// Swaps the data source and moves the free notification with it, so the pointer is cleared when
// the current client dies. The views are not reloaded here; that takes a call to ReloadAllViews.
void TBaseCatContainer::SetCatalogClient(TBaseCatalogClient* client)
{
    if (client == FClient)
        return;
    if (FClient)
        FClient->RemoveFreeNotification(this);
    FClient = client;
    if (FClient)
        FClient->FreeNotification(this);
}

void TBaseCatContainer::SetImageList(TImageList* images)
{
    if (images == FImages)
        return;
    if (FImages)
        FImages->RemoveFreeNotification(this);
    FImages = images;
    if (FImages)
        FImages->FreeNotification(this);
    // Views and an existing drop-down tree are updated at once; a tree made later takes FImages in
    // PopupTree.
    for (TBaseCatView* v : FViews)
        v->SetImageList(images);
    if (FPopup)
        FPopup->SetImages(images);
}

// ---- recent and favourites

void TBaseCatContainer::AddRecent(TBaseElement* element)
{
    if (!element || element->GetCatalogID() <= 0)
        return;
    // Removing the old entry first makes a repeated element move to the front: adding C to A, B, C
    // gives C, A, B.
    FRecent.erase(std::remove(FRecent.begin(), FRecent.end(), element), FRecent.end());
    FRecent.insert(FRecent.begin(), element);
    const int cat = element->GetCatalogID();
    int seen = 0;
    for (auto it = FRecent.begin(); it != FRecent.end();) {
        // Entries of the added element's catalogue are counted from the newest on, and those past
        // kRecentPerCatalog are dropped. Entries of other catalogues do not count and stay, since
        // their number has not grown.
        if ((*it)->GetCatalogID() == cat && ++seen > kRecentPerCatalog)
            it = FRecent.erase(it);
        else
            ++it;
    }
}

std::string TBaseCatContainer::GetRecentText() const { return JoinElementRefs(FRecent, ','); }
std::string TBaseCatContainer::GetFavouritesText() const { return JoinElementRefs(FFavourites, ','); }

// Replaces the list with the elements named in the text, keeping the first of any repeats: A, B, A
// gives A, B. FClient is used unchecked here, so callers test it first.
void TBaseCatContainer::ParseRefs(const std::string& text, TElements& list)
{
    list.clear();
    TElements parsed;
    FClient->ParseElementRefs(text, parsed);
    std::unordered_set<TBaseElement*> seen;
    for (TBaseElement* e : parsed)
        if (e && !e->IsPlaceholder() && seen.insert(e).second)
            list.push_back(e);
}

void TBaseCatContainer::SetRecentText(const std::string& text)
{
    // Without a client the references cannot be resolved, and the list stays as it was.
    if (FClient)
        ParseRefs(text, FRecent);
}

void TBaseCatContainer::SetFavouritesText(const std::string& text)
{
    if (FClient)
        ParseRefs(text, FFavourites);
}

// Applies an edit of some favourites to the full list without losing the others. With favourites
// A, B, X, C, an old list A, B, C and a new list C, A, the loop gives C, A, B, X; then B, which is
// missing from the new list, is removed, leaving C, A, X. X was in neither list and stays.
void TBaseCatContainer::MergeFavourites(const TElements& oldList, const TElements& newList)
{
    TElements old = oldList;
    // The place for the next new element; the entries before it are those already placed from
    // newList.
    size_t pos = 0;
    for (TBaseElement* e : newList) {
        auto it = std::find(FFavourites.begin(), FFavourites.end(), e);
        if (it == FFavourites.end()) {
            FFavourites.insert(FFavourites.begin() + long(pos), e);
            ++pos;
        } else {
            size_t at = size_t(it - FFavourites.begin());
            if (at >= pos) {
                FFavourites.erase(it);
                FFavourites.insert(FFavourites.begin() + long(pos), e);
                ++pos;
            } else {
                // An entry before pos was placed earlier, so the element is repeated in newList.
                // It stays put, and the next one goes right after it.
                pos = at + 1;
            }
        }
        old.erase(std::remove(old.begin(), old.end(), e), old.end());
    }
    for (TBaseElement* e : old)
        FFavourites.erase(std::remove(FFavourites.begin(), FFavourites.end(), e), FFavourites.end());
}

// ---- views

TBaseCatView* TBaseCatContainer::GetView(int index) const
{
    return index >= 0 && index < int(FViews.size()) ? FViews[size_t(index)] : nullptr;
}

void TBaseCatContainer::RegisterView(TBaseCatView* view)
{
    // A view is listed once however often it registers, so it is not reloaded twice for one
    // message.
    if (view && std::find(FViews.begin(), FViews.end(), view) == FViews.end())
        FViews.push_back(view);
}

void TBaseCatContainer::UnregisterView(TBaseCatView* view)
{
    FViews.erase(std::remove(FViews.begin(), FViews.end(), view), FViews.end());
    // If the drop-down tree is serving the leaving view, it is hidden, detached and emptied;
    // otherwise a later click would call back into that view through OnClose.
    if (FPopup && FPopup->OwnerView == view) {
        FPopup->HidePopup();
        FPopup->OwnerView = nullptr;
        FPopup->OnClose = nullptr;
        FPopup->ClearRows();
    }
}

void TBaseCatContainer::ReloadAllViews()
{
    if (!FClient)
        return;
    // The copy keeps the loop valid when a reload registers or unregisters a view, and the catch
    // lets the remaining views reload after one fails.
    for (TBaseCatView* v : std::vector<TBaseCatView*>(FViews)) {
        try {
            v->Reload();
        } catch (...) {
        }
    }
}

// ---- pictures

int TBaseCatContainer::GetCatalogImageIndex(int catalog) const
{
    if (!FClient)
        return -1;
    TBaseCatalog* c = FClient->GetCatalog(catalog);
    return c ? c->ImageIndex : -1;
}

int TBaseCatContainer::GetElementImageIndex(TBaseElement* element)
{
    int index = -1;
    if (!element)
        return -1;
    if (auto* user = dynamic_cast<TUserElement*>(element)) {
        if (TResourceImages* reg = GetResourceImages())
            index = reg->GetImageIndex(user->GetStatusImageKey(), user->Status(), FImages);
    } else if (dynamic_cast<TCommandElement*>(element)) {
        index = -1;
    } else if (element->Catalog()) {
        index = element->Catalog()->ImageIndex;
    }
    // The event runs last and gets the index found so far, so a handler can replace the picture of
    // any kind of element, commands included, which have -1 up to here.
    OnGetElementImage(this, element, index);
    return index;
}

// ---- filling

void TBaseCatContainer::FillTree(TBaseCatView* view, TBaseVirtualTree* tree, TNodeObjects& nodeObjects,
                                 const TElements& elements, TTreeElementObject* parentObject)
{
    (void)view;
    if (!tree)
        return;
    std::unordered_set<const TBaseElement*> inList;
    inList.reserve(elements.size() * 2);
    inList.insert(elements.begin(), elements.end());
    // Group nodes made under a parent object, so a group shared by several
    // members gets one node per parent.
    std::unordered_map<const TTreeElementObject*, std::unordered_map<const TBaseElement*, TTreeElementObject*>> groups;
    // Elements already reached. One with several parents gets its row where the walk meets it
    // first.
    std::unordered_set<const TBaseElement*> walked;
    walked.reserve(elements.size() * 2);

    auto newNode = [&](TTreeElementObject* parent, TBaseElement* e) -> TTreeElementObject* {
        auto obj = std::make_unique<TTreeElementObject>(parent, e);
        obj->SortName = e->GetName();
        TTreeElementObject* raw = obj.get();
        nodeObjects.push_back(std::move(obj));
        raw->Node = tree->AddChild(parent ? parent->Node : nullptr, raw);
        return raw;
    };
    // Returns the existing row of a group under this parent or makes it. A group may turn up first
    // through a member and later as a list entry of its own; both must lead to the same row.
    auto groupNode = [&](TTreeElementObject* parent, TBaseElement* g) -> TTreeElementObject* {
        auto& under = groups[parent];
        if (auto it = under.find(g); it != under.end())
            return it->second;
        return under.emplace(g, newNode(parent, g)).first->second;
    };

    // Whether an ancestor (along every parent link, each visited once) is
    // listed: a loop in the links ends the walk. The common case, a short
    // chain of single parents, needs no set.
    std::vector<const TBaseElement*> stack, seen;
    auto hasListedAncestor = [&](const TBaseElement* e) {
        stack.assign(e->Parents().begin(), e->Parents().end());
        // The element itself counts as seen, so links that lead back to it end the walk.
        seen.assign(1, e);
        while (!stack.empty()) {
            const TBaseElement* p = stack.back();
            stack.pop_back();
            if (!p || std::find(seen.begin(), seen.end(), p) != seen.end())
                continue;
            seen.push_back(p);
            if (inList.count(p))
                return true;
            stack.insert(stack.end(), p->Parents().begin(), p->Parents().end());
        }
        return false;
    };

    // The element's node under the parent, inside its listed group chain.
    auto place = [&](TTreeElementObject* parent, TBaseElement* e) -> TTreeElementObject* {
        if (auto* grouped = dynamic_cast<TBaseElementCanBeeGrouped*>(e); grouped && grouped->Group()) {
            std::vector<TBaseElement*> chain;
            // Collects the groups from the inside out and stops at an unlisted group, at a
            // repeated one or at the element itself, so a loop of groups cannot run on.
            for (TBaseElement* g = grouped->Group();
                 g && inList.count(g) && std::find(chain.begin(), chain.end(), g) == chain.end() && g != e;) {
                chain.push_back(g);
                auto* gg = dynamic_cast<TBaseElementCanBeeGrouped*>(g);
                g = gg ? gg->Group() : nullptr;
            }
            // Rows are made from the outermost group inwards. For an element in G2, itself in G1,
            // the chain is G2, G1; G1 gets its row first, G2 goes below it and the element below
            // G2.
            for (auto it = chain.rbegin(); it != chain.rend(); ++it)
                parent = groupNode(parent, *it);
        }
        if (dynamic_cast<TBaseGroupedElement*>(e))
            return groupNode(parent, e);
        return newNode(parent, e);
    };

    // Walks the children (each element once): a listed child is placed
    // under the node, an unlisted one passes its children on to it.
    std::vector<std::pair<TTreeElementObject*, TBaseElement*>> work;
    auto walkChildren = [&](TTreeElementObject* node, TBaseElement* e) {
        // The children are pushed in reverse because the stack hands back the last one first; they
        // are thus placed in their own order. The explicit stack also keeps deep trees from using
        // up the call stack.
        for (auto it = e->Children().rbegin(); it != e->Children().rend(); ++it)
            work.emplace_back(node, *it);
        while (!work.empty()) {
            auto [at, child] = work.back();
            work.pop_back();
            if (!child || !walked.insert(child).second)
                continue;
            TTreeElementObject* next = at;
            if (inList.count(child) && child->IsVisible())
                next = place(at, child);
            for (auto it = child->Children().rbegin(); it != child->Children().rend(); ++it)
                work.emplace_back(next, *it);
        }
    };

    for (TBaseElement* e : elements) {
        if (!e || !e->IsVisible() || walked.count(e))
            continue;
        // An element below a listed ancestor is left to that ancestor's walk. With A and C listed
        // and A > B > C, C is skipped here and placed under A, as the unlisted B passes its child
        // on.
        if (hasListedAncestor(e))
            continue;
        walked.insert(e);
        TTreeElementObject* node = place(parentObject, e);
        walkChildren(node, e);
    }
}

// ---- callbacks

int TBaseCatContainer::CompareObjects(const TTreeElementObject* a, const TTreeElementObject* b) const
{
    // The sort key outranks everything else, so rows given different keys form blocks in which the
    // rules below decide the order.
    if (int d = CompareInts(SortKeyOf(a), SortKeyOf(b)))
        return d;
    const TBaseElement* ea = a ? a->Element : nullptr;
    const TBaseElement* eb = b ? b->Element : nullptr;
    // Rows without an element come before those with one; two such rows count as equal.
    if (!ea || !eb)
        return ea ? 1 : (eb ? -1 : 0);
    const int pa = ea->Catalog() ? ea->Catalog()->SortPriority : 0;
    const int pb = eb->Catalog() ? eb->Catalog()->SortPriority : 0;
    // The higher value comes first, so priority 5 stands above 2. An element without a catalogue
    // counts as 0.
    if (pa != pb)
        return pa > pb ? -1 : 1;
    if (ea->Priority() != eb->Priority())
        return ea->Priority() > eb->Priority() ? -1 : 1;
    // The name copied at row creation is used when both rows have one; otherwise the elements'
    // names are compared.
    if (!a->SortName.empty() && !b->SortName.empty())
        return Cp1251CompareText(a->SortName, b->SortName);
    return CompareElementNames(ea, eb);
}

void TBaseCatContainer::CompareNodes(TBaseVirtualTree* tree, PVirtualNode a, PVirtualNode b, TColumnIndex,
                                     int& result)
{
    result = CompareObjects(GetTreeElementObject(tree, a), GetTreeElementObject(tree, b));
}

void TBaseCatContainer::TreeGetText(TBaseVirtualTree* tree, PVirtualNode node, TColumnIndex, TVTTextType type,
                                    std::string& text)
{
    TTreeElementObject* o = GetTreeElementObject(tree, node);
    if (!o || !o->Element)
        return;
    auto* ex = AsEx(o);
    // Static text is asked for separately from the main text. Rows without the flag must answer
    // with an empty string here, or they would show extra text.
    if (type == ttStatic) {
        text = ex && ex->StaticText ? o->Element->GetName() : std::string();
        return;
    }
    // The path wins over a caption, and a caption over the element's name. The deleted mark is
    // added to whichever was chosen.
    if (ex && ex->ShowPath)
        text = GetElementPath(o->Element);
    else if (ex && !ex->Caption.empty())
        text = ex->Caption;
    else
        text = o->Element->GetName();
    if (o->Element->IsDeleted())
        text += kDeletedSuffix;
}

void TBaseCatContainer::TreeGetImageIndex(TBaseVirtualTree* tree, PVirtualNode node, TVTImageKind kind,
                                          TColumnIndex, bool&, int& index)
{
    if (kind != ikNormal && kind != ikSelected)
        return;
    TTreeElementObject* o = GetTreeElementObject(tree, node);
    if (!o || !o->Element)
        return;
    // A picture set on the row wins. Next comes the owning view, if it has a picture handler, and
    // last the container's own rule.
    if (auto* ex = AsEx(o); ex && ex->ImageIndex >= 0) {
        index = ex->ImageIndex;
        return;
    }
    if (auto* popup = dynamic_cast<TPopupTreeView*>(tree); popup && popup->OwnerView &&
                                                           popup->OwnerView->OnGetImageForElement.Assigned()) {
        index = popup->OwnerView->GetElementImageIndex(o->Element);
        return;
    }
    index = GetElementImageIndex(o->Element);
}

void TBaseCatContainer::ShortenNodeText(TBaseVirtualTree* tree, TCanvas* canvas, PVirtualNode node,
                                        TColumnIndex column, const std::string& text, int width, std::string& result,
                                        bool& done)
{
    // The event may shorten the text itself. If neither it nor the code below sets done, the tree
    // is left to shorten the text in its usual way.
    OnShortenText(tree, canvas, node, column, text, width, result, done);
    if (done)
        return;
    auto* ex = AsEx(GetTreeElementObject(tree, node));
    if (!ex || !ex->ShowPath || !ex->Element || !ex->Element->GetParent() || !canvas)
        return;
    // The path cut to the room left, then the element's own name whole.
    const std::string name = std::string("\\").append(ex->Element->GetName());
    const int nameW = canvas->TextWidth(name);
    std::string path = GetElementPath(ex->Element->GetParent());
    // With a width of 200 and a name 50 wide, the path may take 150 and loses characters until it
    // fits together with the dots. If the name alone is wider than the cell, room is negative and
    // just the dots remain before the name.
    const int room = width - nameW;
    const std::string ellipsis = "...";
    if (canvas->TextWidth(path) > room) {
        while (!path.empty() && canvas->TextWidth(path + ellipsis) > room)
            path.pop_back();
        path += ellipsis;
    }
    result = path + name;
    done = true;
}

void TBaseCatContainer::PaintNodeBackground(TBaseVirtualTree* tree, TCanvas* canvas, PVirtualNode node,
                                            TColumnIndex, TRect rect)
{
    TTreeElementObject* o = GetTreeElementObject(tree, node);
    if (!o || !o->Element || !canvas)
        return;
    const TStyleObj* style = o->Element->GetStyle();
    if (!style)
        return;
    // A colour counts when its flag is set and its value is not the "none" colour.
    if (style->Cat.HasBgColor && style->Cat.BgColor != kStyleColorNone) {
        canvas->Brush->Color = StyleColor(style->Cat.BgColor);
        canvas->FillRect(rect);
    }
    // The frame is drawn after the fill, which would otherwise cover it.
    if (style->Cat.HasBrdColor && style->Cat.BrdColor != kStyleColorNone) {
        canvas->Brush->Color = StyleColor(style->Cat.BrdColor);
        canvas->FrameRect(rect);
    }
}

void TBaseCatContainer::PaintNodeText(TBaseVirtualTree* tree, TCanvas* canvas, PVirtualNode node, TColumnIndex,
                                      TVTTextType)
{
    TTreeElementObject* o = GetTreeElementObject(tree, node);
    if (!o || !o->Element || !canvas)
        return;
    // The drop-down tree paints its selection as focused.
    const bool popupSelected = dynamic_cast<TPopupTreeView*>(tree) && tree->Selected(node);
    // Done before the style check, so a selected row without a style gets the highlight colour
    // too.
    if (popupSelected)
        canvas->Font->SetColor(clHighlightText);
    const TStyleObj* style = o->Element->GetStyle();
    if (!style)
        return;
    // Whether the selection is visible on this row. The drop-down tree has no focus but shows its
    // selection all the same, so it is tested by type. A visible selection keeps its own text
    // colour, as the style's might not be readable on it.
    const bool selectedShown =
        tree->Selected(node) && (tree->Focused() || !tree->PaintOptions().Contains(toHideSelection) ||
                                 dynamic_cast<TPopupTreeView*>(tree));
    if (style->Cat.HasFontColor && style->Cat.FontColor != kStyleColorNone && !selectedShown)
        canvas->Font->SetColor(StyleColor(style->Cat.FontColor));
    if (style->Cat.HasFontStyle && style->Cat.FontStyle) {
        // Style flags are added to the font's current ones; a flag missing from the style takes
        // nothing away.
        TFontStyles fs = canvas->Font->Style();
        if (style->Cat.FontStyle & kFontBold) fs << fsBold;
        if (style->Cat.FontStyle & kFontItalic) fs << fsItalic;
        if (style->Cat.FontStyle & kFontUnderline) fs << fsUnderline;
        if (style->Cat.FontStyle & kFontStrikeOut) fs << fsStrikeOut;
        canvas->Font->SetStyle(fs);
    }
}

// Clears the six handlers that BindTree sets, whoever assigned them. It needs no container, so a
// tree can be released without one.
void UnbindCatTree(TVirtualStringTree* tree)
{
    if (!tree)
        return;
    tree->OnGetText = nullptr;
    tree->OnGetImageIndex = nullptr;
    tree->OnCompareNodes = nullptr;
    tree->OnBeforeCellPaint = nullptr;
    tree->OnPaintText = nullptr;
    tree->OnShortenString = nullptr;
}

void TBaseCatContainer::BindTree(TVirtualStringTree* tree, bool unbind)
{
    if (!tree)
        return;
    if (unbind) {
        UnbindCatTree(tree);
        return;
    }
    // The handlers point to this container and replace earlier ones, so a tree that outlives the
    // container has to be unbound.
    tree->OnGetText = TVTGetTextEvent(this, &TBaseCatContainer::TreeGetText);
    tree->OnGetImageIndex = TVTGetImageEvent(this, &TBaseCatContainer::TreeGetImageIndex);
    tree->OnCompareNodes = TVTCompareEvent(this, &TBaseCatContainer::CompareNodes);
    tree->OnBeforeCellPaint = TVTCellPaintEvent(this, &TBaseCatContainer::PaintNodeBackground);
    tree->OnPaintText = TVTPaintText(this, &TBaseCatContainer::PaintNodeText);
    tree->OnShortenString = TVTShortenStringEvent(this, &TBaseCatContainer::ShortenNodeText);
}

TPopupTreeView* TBaseCatContainer::PopupTree()
{
    if (!FPopup) {
        FPopup = new TPopupTreeView(this);
        // Lets Notification clear FPopup if the tree is destroyed from elsewhere, after which the
        // next call makes a new one.
        FPopup->FreeNotification(this);
        FPopup->SetImages(FImages);
    }
    return FPopup;
}

// ---- drag objects

void TBaseCatContainer::DetectDragObj(TObject*, TObject* control, TDragBaseObj*& obj, bool& handled)
{
    auto* tree = dynamic_cast<TBaseVirtualTree*>(control);
    // Without a given control, the active one is tried. A control that is not a tree is left to
    // the other subscribers, as handled stays unset.
    if (!tree && !control)
        tree = dynamic_cast<TBaseVirtualTree*>(Screen->ActiveControl());
    if (!tree)
        return;
    TTreeElementObject* o = GetTreeElementObject(tree, tree->FocusedNode());
    // Command rows stand for actions, not for catalogue data, so they give no drag object.
    if (!o || !o->Element || dynamic_cast<TCommandElement*>(o->Element))
        return;
    handled = true;
    // An object already supplied is filled in rather than replaced.
    if (!obj)
        obj = new TDragBaseObj(this);
    obj->Caption = o->Element->GetName();
    obj->SetMainElement(o->Element);
}

// ---- bus

void TBaseCatContainer::BusMessage(TObject*, TMessage& message)
{
    if (message.Msg == RM_CATALOGSTORE_ENDCASH) {
        // The message carries a pointer to the changed records; a null pointer concerns each view.
        auto* records = reinterpret_cast<const TStoreRecordList*>(message.WParam);
        for (TBaseCatView* v : std::vector<TBaseCatView*>(FViews)) {
            try {
                // The loop ends at the first record that touches an active catalogue of the view.
                // A link record counts if either of its two catalogues is active, and a record of
                // another kind does not count.
                bool concerns = records == nullptr;
                if (records) {
                    for (TCustomCatalogStoreObject* r : *records) {
                        if (auto* el = dynamic_cast<TElementStoreObject*>(r))
                            concerns = v->IsCatalogActive(el->CatalogID);
                        else if (auto* ln = dynamic_cast<TLinkStoreObject*>(r))
                            concerns = v->IsCatalogActive(ln->CatalogID1) || v->IsCatalogActive(ln->CatalogID2);
                        else if (auto* cat = dynamic_cast<TCatalogStoreObject*>(r))
                            concerns = v->IsCatalogActive(cat->CatalogID);
                        if (concerns)
                            break;
                    }
                }
                if (concerns) {
                    // A tree keeps its scroll position across the reload.
                    auto* tree = dynamic_cast<TCatTree*>(v);
                    const int offset = tree ? tree->Tree()->OffsetY() : 0;
                    v->Reload();
                    if (tree)
                        tree->Tree()->SetOffsetY(offset);
                }
            } catch (...) {
            }
        }
    } else if (message.Msg == RM_IMAGE_CHANGED) {
        ImageChanged(int(message.WParam), int(message.LParam));
    }
}

void TBaseCatContainer::ImageChanged(int catalog, int id)
{
    // Just the users' pictures are followed; a change in another catalogue repaints nothing.
    if (catalog != kCatUsers)
        return;
    // With id 0, without a client or when the user is not found, the element is null, and
    // RepaintElementInTree then redraws the whole list.
    TBaseElement* element = id && FClient ? FClient->FindElement(id, kCatUsers) : nullptr;
    // The drop-down tree belongs to the container and not to a view, so it is repainted apart from
    // the loop below.
    if (FPopup && FPopup->Visible() && FPopup->OwnerView && FPopup->OwnerView->IsCatalogActive(kCatUsers)) {
        try {
            RepaintElementInTree(FPopup, element);
        } catch (...) {
        }
    }
    for (TBaseCatView* v : std::vector<TBaseCatView*>(FViews)) {
        try {
            v->ElementRepaint(this, element, kCatUsers);
        } catch (...) {
        }
    }
}

// ---- favourites editor

void TBaseCatContainer::EditFavourites(TBaseCatView* view)
{
    if (!view)
        return;
    if (!FEditor) {
        // One editor is kept and reused. It is created with the container's owner, so it can
        // outlive the container, which is why the destructor calls ContainerGone.
        FEditor = new TFormGroupEdit(Owner(), this);
    }
    std::string hint = view->GetFavouritesHint();
    FEditor->SetText(hint);
    // Run at each opening, so a reused editor takes on the catalogue sets and picture of the view
    // that asked.
    FEditor->Setup(this, view->Catalogs(), view->ActiveCatalogs(), view->ToggleCatalogs(), view->OwnImageIndex(),
                   nullptr, TNotifyEvent(), true);
}
