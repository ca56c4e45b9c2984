/*
 * Shows the chosen organisations, users and phone contacts as a grid of cells inside a virtual
 * tree, where a root node is a row and a header column is a column. The cells live in FCells, and
 * their lasting copy is a set of tags on FObject: the tag name is the element's reference, its
 * value the cell's place. Load builds the cells from the tags, while Place, Remove and the drops
 * change cells and tags together. The tree's events find their cell through CellOfNode and CellAt.
 * Changes are bracketed by BeginUpdate and EndUpdate, which may nest; the outermost EndUpdate sets
 * the row count and the column widths.
 */
#include "phone/ui/FavElements.h"

#include <QAbstractScrollArea>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "SDK/StrFunctions.h"
#include "SDK/UnitLog.h"
#include "SDK/gui/ImageRegistry.h"
#include "catalogue/CatalogIDs.h"
#include "catalogue/Catalogs.h"
#include "catalogue/PhoneContacts.h"
#include "catalogue/Tags.h"
#include "client/ExActions.h"
#include "controls/ExVSTree.h"
#include "platform/core/format.h"
#include "platform/ui/forms.h"
#include "session/OnlineObjects.h"

namespace {

// CellAtPoint divides by this height to find rows below the last node, so it must stay the height
// the tree draws with.
constexpr int kNodeHeight = 28;

}  // namespace

// Load, DropElements and CollectDragged filter through this test. Place does not repeat it, so its
// direct callers choose what they pass.
bool IsFavouriteCatalog(int catalog)
{
    return catalog == kCatOrgs || catalog == kCatUsers || catalog == kCatPhoneContacts;
}

// ---------------------------------------------------------------------------

TFavElementsVTV::TFavElementsVTV(TComponent* AOwner) : TComponent(AOwner)
{
    FView = new TExVSTree(this);
    FView->SetDefaultNodeHeight(kNodeHeight);
    FView->SetColor(TColor(16119027));
    FView->Font()->SetName("Arial Narrow");
    FView->Font()->SetHeight(-18);
    FView->Font()->SetStyle({fsBold});
    FView->Font()->SetColor(TColor(8158332));
    FView->SetTextMargin(1);
    FView->SetGridLineColor(TColor(14736598));
    TVTPaintOptions p;
    p << toShowHorzGridLines << toShowVertGridLines << toHideSelection;
    FView->SetPaintOptions(p);
    TVTSelectionOptions s;
    s << toExtendedFocus << toRightClickSelect << toCenterScrollIntoView;
    FView->SetSelectionOptions(s);
    TVTMiscOptions m = FView->MiscOptions();
    m << toGridExtensions;
    FView->SetMiscOptions(m);
    // The header is hidden, but its columns still carry the grid: LayoutColumns sets their widths
    // and CellAtPoint reads them.
    TVTHeaderOptions h = FView->Header()->Options();
    h >> hoVisible;
    FView->Header()->SetOptions(h);

    // Takes a reference on the shared images; FImagesHeld makes the destructor give it back.
    AddRefRecourceImages();
    FImagesHeld = true;
    FView->SetImages(GetResImageList());
    FStateImages = std::make_unique<TImageList>();
    // TreeAfterCellPaint places the picture by this 24 pixel size, so the two change together.
    FStateImages->SetSize(24, 24);
    AddBitmapFromResource("PHONE_DIOD_24X24", FStateImages.get());
    FView->SetStateImages(FStateImages.get());

    FView->OnGetText = TVTGetTextEvent(this, &TFavElementsVTV::TreeGetText);
    FView->OnGetImageIndex = TVTGetImageEvent(this, &TFavElementsVTV::TreeGetImage);
    FView->OnFocusChanging = TVTFocusChangingEvent(this, &TFavElementsVTV::TreeFocusChanging);
    FView->OnFocusChanged = TVTFocusChangeEvent(this, &TFavElementsVTV::TreeFocusChanged);
    FView->OnMouseDown = TMouseEvent(this, &TFavElementsVTV::TreeMouseDown);
    FView->OnMouseMove = TMouseMoveEvent(this, &TFavElementsVTV::TreeMouseMove);
    FView->OnMouseUp = TMouseEvent(this, &TFavElementsVTV::TreeMouseUp);
    FView->OnDragOver = TDragOverEvent(this, &TFavElementsVTV::TreeDragOver);
    FView->OnDragDrop = TDragDropEvent(this, &TFavElementsVTV::TreeDragDrop);
    FView->OnResize = TNotifyEvent(this, &TFavElementsVTV::TreeResize);
    FView->OnAfterCellPaint = TVTCellPaintEvent(this, &TFavElementsVTV::TreeAfterCellPaint);
    LayoutColumns();
}

TFavElementsVTV::~TFavElementsVTV()
{
    // The view is cut off from the text, image, focus, resize and paint handlers and from both
    // image lists before it is destroyed, so that its teardown does not call into an object
    // already half gone.
    if (FView) {
        FView->OnGetText = nullptr;
        FView->OnGetImageIndex = nullptr;
        FView->OnFocusChanging = nullptr;
        FView->OnFocusChanged = nullptr;
        FView->OnResize = nullptr;
        FView->OnAfterCellPaint = nullptr;
        FView->SetStateImages(nullptr);
        FView->SetImages(nullptr);
    }
    // The view goes here, while the members it used still exist; the shared images are released
    // after it.
    DestroyComponents();
    FView = nullptr;
    if (FImagesHeld) RemoveRefRecourceImages();
}

// Forgets a view or favourites object that is being destroyed, which is what the null checks
// elsewhere rely on. The cells stay: without FObject they can still be shown and moved, but
// SaveCell stores nothing.
void TFavElementsVTV::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation != opRemove) return;
    if (AComponent == FView) FView = nullptr;
    if (AComponent == FObject) FObject = nullptr;
}

// Changes the reference alone. The cells of the former object stay until Load is called.
void TFavElementsVTV::SetFavourites(TOnlineObjInfo* Object)
{
    ReplaceComponentRef(FObject, Object);
}

void TFavElementsVTV::BeginUpdate()
{
    // The outermost call alone reaches the view and the object; inner ones just count.
    if (FUpdateCount++ == 0) {
        if (FView) FView->BeginUpdate();
        if (FObject) FObject->BeginUpdate();
    }
}

void TFavElementsVTV::EndUpdate()
{
    // A call without its BeginUpdate is ignored, so the count cannot go below zero.
    if (FUpdateCount <= 0) return;
    if (--FUpdateCount == 0) {
        if (FObject) FObject->EndUpdate();
        if (FView) {
            // GrowTo leaves the node count alone during an update, so it is brought up to date
            // here, before the view is released.
            FView->SetRootNodeCount(static_cast<uint32_t>(FRowCount));
            FView->EndUpdate();
        }
        // Must follow the count reaching zero, since LayoutColumns returns at once during an
        // update.
        LayoutColumns();
    }
}

// Empties the grid in memory; the tags are kept, so a later Load can bring the cells back.
void TFavElementsVTV::Clear()
{
    FCells.clear();
    FColCount = 0;
    FRowCount = 0;
    if (FView) FView->SetRootNodeCount(0);
}

TPosElObj* TFavElementsVTV::FindCell(const TBaseElement* Element) const
{
    for (const auto& c : FCells)
        if (c->Element == Element) return c.get();
    return nullptr;
}

TPosElObj* TFavElementsVTV::CellAt(int Column, int Row) const
{
    // Unplaced cells hold -1, -1. Without this check a search for "no cell" would find one of
    // them.
    if (Column < 0 || Row < 0) return nullptr;
    for (const auto& c : FCells)
        if (c->Column == Column && c->Row == Row) return c.get();
    return nullptr;
}

// Searches the two leftmost columns row by row: (0,0), (1,0), (0,1) and so on. Further columns are
// filled by an explicit position. When both are full, the answer is false with -1, -1.
bool TFavElementsVTV::FirstFreeCell(int& Column, int& Row) const
{
    for (int r = 0; r < kFavMaxRows; ++r)
        for (int c = 0; c < 2; ++c)
            if (!CellAt(c, r)) {
                Column = c;
                Row = r;
                return true;
            }
    Column = -1;
    Row = -1;
    return false;
}

// The extents do not shrink when a cell is moved or removed; Clear resets them. A cell at column
// 3, row 5 needs at least 4 columns and 6 rows.
void TFavElementsVTV::GrowTo(int Column, int Row)
{
    FColCount = std::max(FColCount, Column + 1);
    FRowCount = std::max(FRowCount, Row + 1);
    if (FView && FUpdateCount == 0) FView->SetRootNodeCount(static_cast<uint32_t>(FRowCount));
}

void TFavElementsVTV::SaveCell(TPosElObj* Cell)
{
    if (!Cell || !Cell->Element || Cell->Column < 0 || Cell->Row < 0) return;
    // Comes before the FObject check, so a cell gets its row even when there is nowhere to store
    // it.
    GrowTo(Cell->Column, Cell->Row);
    if (!FObject) return;
    const std::string name = GetElementRef(Cell->Element);
    FObject->Tags().SetValue(name, WriteFavouriteCell(FObject->Tags().ReadValue(name), Cell->Column, Cell->Row));
}

void TFavElementsVTV::PlaceAt(TPosElObj* Cell, int Column, int Row)
{
    Cell->Column = Column;
    Cell->Row = Row;
    SaveCell(Cell);
}

// Puts an element at a position and answers its cell. A position out of range leaves a placed
// element where it is; otherwise FirstFree decides whether a free cell is looked for. The answer
// is null for a null element, or when a new element gets no place.
TPosElObj* TFavElementsVTV::Place(TBaseElement* Element, int Column, bool FirstFree, int Row)
{
    if (!Element) return nullptr;
    BeginUpdate();
    TPosElObj* cell = FindCell(Element);
    if (Column < 0 || Row < 0 || Column >= kFavMaxColumns || Row >= kFavMaxRows) {
        if (cell && cell->Column >= 0 && cell->Row >= 0) {
            EndUpdate();
            return cell;
        }
        if (!FirstFree || !FirstFreeCell(Column, Row)) {
            EndUpdate();
            return cell;
        }
    } else if (TPosElObj* occupant = CellAt(Column, Row); occupant && occupant != cell) {
        // Push the column down from here; the moved cell's own old place
        // is left first so it does not push itself.
        if (cell) {
            cell->Column = -1;
            cell->Row = -1;
        }
        std::vector<TPosElObj*> below;
        // Everything from Row down in this column moves, cells below a gap too, so gaps are kept.
        // With rows 2, 3 and 5 taken, a drop on row 2 moves them to 3, 4 and 6.
        for (const auto& c : FCells)
            if (c.get() != cell && c->Column == Column && c->Row >= Row) below.push_back(c.get());
        // Lowest first, so in that example 5 leaves for 6, then 3 for 4, then 2 for 3, and no two
        // share a row on the way.
        std::sort(below.begin(), below.end(), [](TPosElObj* a, TPosElObj* b) { return a->Row > b->Row; });
        for (TPosElObj* c : below)
            if (c->Row + 1 < kFavMaxRows) PlaceAt(c, c->Column, c->Row + 1);
    }
    // A new cell is made once its position is settled, so a refused Place leaves nothing behind in
    // FCells.
    if (!cell) {
        FCells.push_back(std::make_unique<TPosElObj>());
        cell = FCells.back().get();
        cell->Element = Element;
    }
    PlaceAt(cell, Column, Row);
    EndUpdate();
    return cell;
}

// Rebuilds the cells in two passes. The first seats those whose tag names a cell, the second gives
// the rest free cells. In a single pass an unplaced element could take a cell that a later tag
// claims. Without an object or a model the grid ends up empty.
void TFavElementsVTV::Load()
{
    BeginUpdate();
    Clear();
    if (FObject && FModel) {
        TSyncTags& tags = FObject->Tags();
        for (int i = 0; i < tags.Count(); ++i) {
            TSyncTag* tag = tags.GetTag(i);
            // An empty value is how Remove marks a favourite as gone.
            if (!IsFavouriteTag(tag->Name) || tag->Value.empty()) continue;
            TBaseElement* e = FModel->ElementByRef(tag->Name, false);
            // Elements skipped here keep their tags, so a later Load can show them once they
            // qualify.
            if (!e || e->IsPlaceholder() || e->IsDeleted() || !IsFavouriteCatalog(e->GetCatalogID())) continue;
            if (FindCell(e)) continue;
            int c = -1, r = -1;
            ReadFavouriteCell(tag->Value, c, r);
            FCells.push_back(std::make_unique<TPosElObj>());
            TPosElObj* cell = FCells.back().get();
            cell->Element = e;
            // Two tags may claim one cell: the later one waits for a free
            // cell like an unplaced one.
            if (c >= 0 && r >= 0 && !CellAt(c, r)) {
                cell->Column = c;
                cell->Row = r;
                GrowTo(c, r);
            }
        }
        for (const auto& cell : FCells) {
            if (cell->Column >= 0 && cell->Row >= 0) continue;
            int c = -1, r = -1;
            // PlaceAt writes the found cell into the tag, so loading can change FObject; it runs
            // after the walk over the tags has ended. If no cell is free, the element stays in
            // FCells unplaced and is not drawn.
            if (FirstFreeCell(c, r)) PlaceAt(cell.get(), c, r);
        }
    }
    EndUpdate();
}

// Leaves a hole: other cells keep their places and the row count stays. An element without a cell
// is ignored, its tag included.
void TFavElementsVTV::Remove(TBaseElement* Element)
{
    auto it = std::find_if(FCells.begin(), FCells.end(), [&](const auto& c) { return c->Element == Element; });
    if (it == FCells.end()) return;
    BeginUpdate();
    // An empty value removes the tag from the server's copy.
    if (FObject) FObject->Tags().SetValue(GetElementRef(Element), "");
    FCells.erase(it);
    EndUpdate();
    // The row count is unchanged, so the repaint is asked for explicitly.
    if (FView) FView->InvalidateView();
}

void TFavElementsVTV::RemoveSelected()
{
    if (TBaseElement* e = Selected()) Remove(e);
}

void TFavElementsVTV::DropDeleted(int CatalogId)
{
    // Collected first, because Remove erases from FCells and would break a loop running over it.
    std::vector<TBaseElement*> gone;
    for (const auto& c : FCells)
        if (c->Element && c->Element->GetCatalogID() == CatalogId && c->Element->IsDeleted())
            gone.push_back(c->Element);
    if (gone.empty()) return;
    BeginUpdate();
    for (TBaseElement* e : gone) Remove(e);
    EndUpdate();
}

// An ElementId of 0 stands for any element of the catalogue. The first match is enough, as the
// whole view is repainted.
bool TFavElementsVTV::RepaintIfShown(int ElementId, int CatalogId)
{
    for (const auto& c : FCells) {
        if (!c->Element || c->Element->GetCatalogID() != CatalogId) continue;
        if (ElementId != 0 && c->Element->ID() != ElementId) continue;
        if (FView) FView->InvalidateView();
        return true;
    }
    return false;
}

TPosElObj* TFavElementsVTV::CellOfNode(PVirtualNode Node, TColumnIndex Column) const
{
    if (!Node) return nullptr;
    return CellAt(Column, static_cast<int>(Node->Index));
}

// Follows the focused node and column, not the tree's selection; an empty cell or no focus gives
// null.
TBaseElement* TFavElementsVTV::Selected() const
{
    if (!FView) return nullptr;
    TPosElObj* c = CellOfNode(FView->FocusedNode(), FView->FocusedColumn());
    return c ? c->Element : nullptr;
}

void TFavElementsVTV::LayoutColumns()
{
    // Setting widths can raise the resize event, which leads back here; FLayingOut stops that
    // loop.
    if (!FView || FUpdateCount > 0 || FLayingOut) return;
    FLayingOut = true;
    const int width = std::max(1, FView->ClientRect().Width());
    const int n = std::max(1, width / kFavColumnWidth);
    const int w = width / n;
    auto* columns = FView->Header()->Columns();
    // Columns are added but not taken away. Those beyond n, needed for cells placed when the view
    // was wider, get the same width and lie past the right edge.
    columns->BeginUpdate();
    while (columns->Count() < n || columns->Count() < FColCount) columns->Add();
    for (int i = 0; i < columns->Count(); ++i) {
        TVirtualTreeColumn* c = columns->Items(i);
        c->SetMinWidth(1);
        // The first column takes the rounding remainder, so n columns fill the view exactly: width
        // 1000 with n = 3 gives 334, 333 and 333.
        c->SetWidth(i == 0 ? w + (width - n * w) : w);
    }
    columns->EndUpdate();
    FLayingOut = false;
}

// Turns a point into a cell position, which may be empty or lie beyond the current rows and
// columns, so that a drop can extend the grid. Place checks the upper limits.
void TFavElementsVTV::CellAtPoint(int X, int Y, int& Column, int& Row) const
{
    Column = -1;
    Row = -1;
    if (!FView) return;
    auto* columns = FView->Header()->Columns();
    int left = 0;
    for (int i = 0; i < columns->Count(); ++i) {
        const int w = columns->Items(i)->Width();
        if (X >= left && X < left + w) {
            Column = i;
            break;
        }
        left += w;
    }
    if (Column < 0) Column = std::max(0, X / kFavColumnWidth);
    PVirtualNode n = FView->GetNodeAt(X, Y);
    // With no rows yet this comes down to Y / 28, so Y = 60 gives row 2.
    Row = n ? static_cast<int>(n->Index) : std::max(0, FRowCount + (Y - FRowCount * kNodeHeight) / kNodeHeight);
    if (!n && FView->TopNode()) {
        // Below the last row: count whole node heights from the view's top.
        Row = std::max(FRowCount, Y / kNodeHeight);
    }
}

int TFavElementsVTV::DropElements(const std::vector<TBaseElement*>& Elements, int Column, int Row)
{
    int placed = 0;
    BeginUpdate();
    for (TBaseElement* e : Elements) {
        if (!e || !IsFavouriteCatalog(e->GetCatalogID())) continue;
        // Counting placed elements rather than list positions leaves no gap for a rejected one: A,
        // a null and B dropped on row 3 land on rows 3 and 4.
        if (Place(e, Column, false, Row + placed)) ++placed;
    }
    EndUpdate();
    // Waits until after EndUpdate, when the nodes for new rows exist. The column is set before the
    // node because Selected reads both. The focus goes to the row of the drop.
    if (FView && placed > 0) {
        for (PVirtualNode n = FView->GetFirst(); n; n = FView->GetNextSibling(n))
            if (static_cast<int>(n->Index) == Row) {
                FView->SetFocusedColumn(Column);
                FView->ClearSelection();
                FView->SetSelected(n, true);
                FView->SetFocusedNode(n);
                break;
            }
    }
    return placed;
}

// The order of the tests is the priority for a user: flag 8 wins over flag 4, and both over
// Status, so flags of 12 give picture 4. Other kinds of element get -1, which draws nothing.
int TFavElementsVTV::StateImageOf(TBaseElement* Element) const
{
    if (auto* contact = dynamic_cast<TPhoneCntElement*>(Element))
        return contact->Numbers() && contact->Numbers()->Count() > 0 ? 1 : 0;
    if (auto* user = dynamic_cast<TUserElement*>(Element)) {
        if (user->StatusFlags() & 8) return 4;
        if (user->StatusFlags() & 4) return 2;
        if (user->Status() == 0 || user->Status() == 2) return 1;
        return 0;
    }
    return -1;
}

void TFavElementsVTV::TreeGetText(TBaseVirtualTree*, PVirtualNode Node, TColumnIndex Column, TVTTextType Type,
                                  std::string& Text)
{
    Text.clear();
    if (Type != ttNormal) return;
    if (TPosElObj* c = CellOfNode(Node, Column); c && c->Element) Text = c->Element->GetName();
}

void TFavElementsVTV::TreeGetImage(TBaseVirtualTree*, PVirtualNode Node, TVTImageKind Kind, TColumnIndex Column,
                                   bool&, int& Index)
{
    TPosElObj* c = CellOfNode(Node, Column);
    if (!c || !c->Element) return;
    // A failing lookup or handler is logged here instead of breaking off the painting.
    try {
        if (Kind == ikState) {
            Index = CellStateImage(c);
        } else if (Kind == ikNormal || Kind == ikSelected) {
            int type = -1;
            if (auto* contact = dynamic_cast<TPhoneCntElement*>(c->Element)) {
                // A contact without numbers leaves type at -1, so Index keeps its incoming value
                // unless the handler below sets it.
                if (contact->Numbers() && contact->Numbers()->Count() > 0) type = contact->GetDefaultPhoneType();
            } else if (dynamic_cast<TUserElement*>(c->Element)) {
                std::string number;
                if (!GetElementDefaultPhone(c->Element->Catalog(), c->Element, number, type)) type = 2;
            }
            if (type >= 0) Index = GetResImageIndex("PHONE_TYPES", type);
            // The handler runs last and can replace the picture chosen above.
            OnGetImageIndex(this, c->Element, Index, Kind);
        }
    } catch (const std::exception& e) {
        WriteLog(std::string("VTV.OnTreeGetImageIndex ") + e.what());
    }
}

void TFavElementsVTV::TreeFocusChanging(TBaseVirtualTree*, PVirtualNode, PVirtualNode NewNode, TColumnIndex,
                                        TColumnIndex NewColumn, bool& Allowed)
{
    // Keeps the focus off empty cells. A null node is let through, or the focus could not be
    // cleared.
    Allowed = !NewNode || CellOfNode(NewNode, NewColumn) != nullptr;
}

void TFavElementsVTV::TreeFocusChanged(TBaseVirtualTree*, PVirtualNode, TColumnIndex) { OnSelect(this, Selected()); }

void TFavElementsVTV::TreeMouseDown(TObject*, TMouseButton Button, TShiftState, int X, int Y)
{
    if (Button == mbLeft) {
        FMouseDown = TPoint(X, Y);
        FDragArmed = !FReadOnly;
    } else if (Button == mbRight) {
        int c = -1, r = -1;
        CellAtPoint(X, Y, c, r);
        // Since empty cells refuse the focus, a right click on one would leave the former cell
        // selected; clearing it makes Selected answer null.
        if (!CellAt(c, r) && FView) {
            FView->ClearSelection();
            FView->SetFocusedNode(nullptr);
        }
    }
}

void TFavElementsVTV::TreeMouseMove(TObject*, TShiftState Shift, int X, int Y)
{
    if (FView) {
        int c = -1, r = -1;
        CellAtPoint(X, Y, c, r);
        FView->SetCursor(OnCallNumber && CellAt(c, r) ? crHandPoint : crDefault);
    }
    if (!FDragArmed || !Shift.Contains(ssLeft) || !FView) return;
    const int threshold = Mouse ? Mouse->DragThreshold() : 5;
    // The distance must exceed the threshold on one axis: with 5, a move of 5 pixels does nothing
    // and one of 6 starts the drag. Disarming first limits it to one drag per press.
    if (std::abs(X - FMouseDown.X) > threshold || std::abs(Y - FMouseDown.Y) > threshold) {
        FDragArmed = false;
        if (Selected()) FView->BeginDrag(true);
    }
}

void TFavElementsVTV::TreeMouseUp(TObject*, TMouseButton, TShiftState, int, int) { FDragArmed = false; }

// Gives the elements a drag carries, for both the hover test and the drop, so the two agree. A
// drag from this view carries its selected cell. From elsewhere, a main element of a suitable
// catalogue goes alone; otherwise the suitable ones are taken in order, without duplicates.
void TFavElementsVTV::CollectDragged(TObject* Source, std::vector<TBaseElement*>& Out) const
{
    Out.clear();
    if (Source == FView) {
        if (TBaseElement* e = Selected()) Out.push_back(e);
        return;
    }
    TDragBaseObj* obj = GetCurrentDragObj();
    if (!obj) return;
    if (TBaseElement* main = obj->HasMain ? obj->GetMainElement() : nullptr;
        main && IsFavouriteCatalog(main->GetCatalogID())) {
        Out.push_back(main);
        return;
    }
    for (int i = 0; i < obj->Count(); ++i) {
        TBaseElement* e = obj->GetElement(i);
        if (e && IsFavouriteCatalog(e->GetCatalogID()) && std::find(Out.begin(), Out.end(), e) == Out.end())
            Out.push_back(e);
    }
}

void TFavElementsVTV::TreeDragOver(TObject*, TObject* Source, int, int, TDragState, bool& Accept)
{
    if (FReadOnly) {
        Accept = false;
        return;
    }
    std::vector<TBaseElement*> list;
    CollectDragged(Source, list);
    Accept = !list.empty();
}

void TFavElementsVTV::TreeDragDrop(TObject*, TObject* Source, int X, int Y)
{
    if (FReadOnly || !FView) return;
    std::vector<TBaseElement*> list;
    CollectDragged(Source, list);
    // Drops come in the view's coordinates, cells are found in its rows'
    // area.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(FView->Widget())) {
        // With the rows' area starting at (1, 1), a drop at Y = 28 becomes 27 and stays in row 0
        // instead of falling into row 1.
        const QPoint off = area->viewport()->geometry().topLeft();
        X -= off.x();
        Y -= off.y();
    }
    int c = -1, r = -1;
    CellAtPoint(X, Y, c, r);
    DropElements(list, c, r);
}

void TFavElementsVTV::TreeResize(TObject*) { LayoutColumns(); }

// Shared by TreeGetImage and TreeAfterCellPaint, so both show the same state. The handler may
// replace the value, and -1 hides the picture.
int TFavElementsVTV::CellStateImage(TPosElObj* Cell)
{
    if (!Cell || !Cell->Element) return -1;
    int i = StateImageOf(Cell->Element);
    OnGetImageIndex(this, Cell->Element, i, ikState);
    return i;
}

void TFavElementsVTV::TreeAfterCellPaint(TBaseVirtualTree*, TCanvas* Canvas, PVirtualNode Node, TColumnIndex Column,
                                         TRect CellRect)
{
    TPosElObj* c = CellOfNode(Node, Column);
    if (!c || !FStateImages) return;
    try {
        const int i = CellStateImage(c);
        // An index outside the list is skipped. The 24 pixel picture ends 2 pixels before the
        // cell's right edge and is centred vertically: a cell 28 high leaves 2 above and below.
        if (i >= 0 && i < FStateImages->Count())
            FStateImages->Draw(Canvas, CellRect.Right - 26, CellRect.Top + (CellRect.Height() - 24) / 2, i);
    } catch (const std::exception& e) {
        WriteLog(std::string("VTV.OnTreeGetImageIndex ") + e.what());
    }
}
