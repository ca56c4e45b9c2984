#pragma once
// TFavElementsVTV: the phone's favourite contacts, a grid of named cells
// that the user fills by dragging contacts in and rearranges by dragging
// them around. The cells live in the user's server-kept object 70/3, one
// tag per favourite named by the element reference ("catalogue:id") whose
// value keeps "xy" (column x 150 and row x 17) and "gxy" (column and row),
// so the same favourites show on every computer of the user.
//
// Values come from the server: a cell outside the grid's bounds counts as
// not placed and gets the first free cell. GUI thread only.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/BaseCatalog.h"
#include "phone/ui/PhoneTexts.h"
#include "platform/core/object.h"
#include "platform/vtree/VirtualTrees.h"

class TExVSTree;
class TImageList;
class TOnlineObjInfo;
class TSyncTag;

// Type code of the favourites object (group 70, kind 3).
constexpr uint32_t kFavouritesTypeCode = (70u << 8) | 3u;
// The catalogues whose elements may be favourites: organisations, users
// and phone contacts.
bool IsFavouriteCatalog(int catalog);

class TPosElObj : public TObject {
public:
    int Row = -1;
    int Column = -1;
    TBaseElement* Element = nullptr;  // not owned
};

using TFavSelectEvent = TEvent<TObject*, TBaseElement*>;
using TFavImageEvent = TEvent<TObject*, TBaseElement*, int&, TVTImageKind>;
using TFavCallNumberEvent = TEvent<TObject*, TBaseElement*, const std::string&>;

class TFavElementsVTV : public TComponent {
public:
    explicit TFavElementsVTV(TComponent* AOwner = nullptr);
    ~TFavElementsVTV() override;

    // The state diode of a cell: drawn at the cell's right end.
    int CellStateImage(TPosElObj* Cell);
    // The view, for placing it in a window (owned here).
    TExVSTree* View() const { return FView; }
    // The model whose elements the tags name (nullptr: none found).
    void SetCatalog(TBaseCatalogClient* Model) { FModel = Model; }
    TOnlineObjInfo* Favourites() const { return FObject; }
    void SetFavourites(TOnlineObjInfo* Object);
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value) { FReadOnly = Value; }

    void Load();
    // Places the element: with a column or row below 0 the element keeps a
    // placed cell, else (with FirstFree) takes the first free one; with a
    // valid cell an occupant and everything below it in that column move
    // one row down. Answers the element's cell (nullptr when not placed).
    TPosElObj* Place(TBaseElement* Element, int Column, bool FirstFree, int Row);
    void Remove(TBaseElement* Element);
    void RemoveSelected();
    void DropDeleted(int CatalogId);
    bool RepaintIfShown(int ElementId, int CatalogId);
    TBaseElement* Selected() const;
    TPosElObj* FindCell(const TBaseElement* Element) const;
    TPosElObj* CellAt(int Column, int Row) const;
    // Rows 0.. and in each columns 0 and 1: the first without a cell;
    // false when all are taken.
    bool FirstFreeCell(int& Column, int& Row) const;
    int CellCount() const { return static_cast<int>(FCells.size()); }
    int ColumnsUsed() const { return FColCount; }
    int RowsUsed() const { return FRowCount; }

    // Drops elements at a cell: one under the other from there, pushing
    // occupants down; the accepted ones only. Answers how many were placed.
    int DropElements(const std::vector<TBaseElement*>& Elements, int Column, int Row);
    // The cell under a point of the view.
    void CellAtPoint(int X, int Y, int& Column, int& Row) const;

    void BeginUpdate();
    void EndUpdate();
    void LayoutColumns();

    TFavSelectEvent OnSelect;
    TFavImageEvent OnGetImageIndex;
    TFavCallNumberEvent OnCallNumber;

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    void Clear();
    void SaveCell(TPosElObj* Cell);
    void PlaceAt(TPosElObj* Cell, int Column, int Row);
    void GrowTo(int Column, int Row);
    TPosElObj* CellOfNode(PVirtualNode Node, TColumnIndex Column) const;
    void CollectDragged(TObject* Source, std::vector<TBaseElement*>& Out) const;
    int StateImageOf(TBaseElement* Element) const;

    void TreeGetText(TBaseVirtualTree*, PVirtualNode Node, TColumnIndex Column, TVTTextType Type, std::string& Text);
    void TreeGetImage(TBaseVirtualTree*, PVirtualNode Node, TVTImageKind Kind, TColumnIndex Column, bool& Ghosted,
                      int& Index);
    void TreeFocusChanging(TBaseVirtualTree*, PVirtualNode OldNode, PVirtualNode NewNode, TColumnIndex OldColumn,
                           TColumnIndex NewColumn, bool& Allowed);
    void TreeFocusChanged(TBaseVirtualTree*, PVirtualNode Node, TColumnIndex Column);
    void TreeMouseDown(TObject*, TMouseButton Button, TShiftState Shift, int X, int Y);
    void TreeMouseMove(TObject*, TShiftState Shift, int X, int Y);
    void TreeMouseUp(TObject*, TMouseButton Button, TShiftState Shift, int X, int Y);
    void TreeDragOver(TObject*, TObject* Source, int X, int Y, TDragState State, bool& Accept);
    void TreeDragDrop(TObject*, TObject* Source, int X, int Y);
    void TreeResize(TObject*);
    void TreeAfterCellPaint(TBaseVirtualTree*, TCanvas* Canvas, PVirtualNode Node, TColumnIndex Column,
                            TRect CellRect);

    std::vector<std::unique_ptr<TPosElObj>> FCells;
    TElements FDragged;
    int FColCount = 0;
    int FRowCount = 0;
    TOnlineObjInfo* FObject = nullptr;
    TExVSTree* FView = nullptr;  // owned as a component
    TPoint FMouseDown{0, 0};
    bool FDragArmed = false;
    std::unique_ptr<TImageList> FStateImages;
    bool FReadOnly = false;
    int FUpdateCount = 0;
    bool FLayingOut = false;
    TBaseCatalogClient* FModel = nullptr;
    bool FImagesHeld = false;
};
