#pragma once
// TNoteListView: the list control of the notes window. It shows items in
// one of four view styles: large icons and small icons, where each item
// sits at a position of its own (free placement, kept by the caller), a
// list in columns and a table with a header. Items without a position in
// an icon view are placed after the last placed item, row by row.
//
// View coordinates are client coordinates plus the scroll offset; item
// positions are the top left corners of their cells in view coordinates.
// The control owns its items. GUI thread only.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "IPM/notes/ControlNotepad.h"
#include "platform/ui/controls.h"
#include "platform/ui/graphics.h"

// A list item with an overlay image index.
class TExListItem {
public:
    std::string Caption;
    std::vector<std::string> SubItems;  // the table's columns 2...
    void* Data = nullptr;
    int ImageIndex = -1;
    int OverlayIndex = -1;
    bool Selected = false;
    // In the icon views: the cell's top left corner (view coordinates),
    // X < 0 while the item waits for automatic placement.
    TPoint Position{-1, -1};
};

struct TNoteListColumn {
    std::string Caption;
    int Width = 0;
};

class TNoteListView : public TCustomControl {
public:
    explicit TNoteListView(TComponent* AOwner = nullptr);
    ~TNoteListView() override;

    // Cell sizes of the views.
    static constexpr int kLargeCellW = 80, kLargeCellH = 68;
    static constexpr int kSmallCellW = 160, kSmallCellH = 20;
    static constexpr int kListCellW = 180, kRowH = 18, kHeaderH = 20;

    // ---- items
    int Count() const { return int(FItems.size()); }
    TExListItem* Items(int i) const { return FItems[i].get(); }
    TExListItem* Add();
    void Delete(TExListItem* item);
    void Clear();
    TExListItem* FindData(const void* data) const;
    // Repaints and lays out once, at the last EndUpdate.
    void BeginUpdate();
    void EndUpdate();

    // ---- selection
    TExListItem* ItemFocused() const { return FFocused; }
    void SetItemFocused(TExListItem* item);
    std::vector<TExListItem*> SelectedItems() const;
    int SelCount() const;
    void SelectOnly(TExListItem* item);
    void ClearSelection();

    // ---- views
    TViewStyle ViewStyle() const { return FViewStyle; }
    void SetViewStyle(TViewStyle style);
    bool IconView() const { return FViewStyle == TViewStyle::vsIcon || FViewStyle == TViewStyle::vsSmallIcon; }
    TImageList* LargeImages = nullptr;  // not owned
    TImageList* SmallImages = nullptr;  // not owned
    std::vector<TNoteListColumn> Columns;
    // Sorting by OnCompare in the list and table views while on.
    bool SortByData() const { return FSortByData; }
    void SetSortByData(bool on);
    // Sorts the items by OnCompare now (a stable sort).
    void AlphaSort();
    // Icon views: every item takes the cell of its place in item order.
    void Arrange();

    // ---- geometry (view coordinates)
    TPoint ScrollOffset() const { return FScroll; }
    void SetScrollOffset(TPoint p);
    TPoint ClientToView(TPoint p) const { return {p.X + FScroll.X, p.Y + FScroll.Y}; }
    TPoint ViewToClient(TPoint p) const { return {p.X - FScroll.X, p.Y - FScroll.Y}; }
    TRect ItemRect(const TExListItem* item) const;
    TRect IconRect(const TExListItem* item) const;
    TExListItem* ItemAt(TPoint view) const;
    // The table's column under a client point (0-based), -1 off the header.
    int HeaderColumnAt(TPoint client) const;
    // Moves an item in an icon view (a negative X: automatic placement).
    void SetItemPosition(TExListItem* item, TPoint pos);
    // Places the items that wait for a position.
    void PlacePending();

    // ---- events
    std::function<void(TExListItem*)> OnGetImageIndex;
    // (a, b) -> <0, 0, >0.
    std::function<int(TExListItem*, TExListItem*)> OnCompare;
    std::function<void(int column)> OnColumnClick;
    std::function<void(TExListItem*, bool selected)> OnSelectItem;
    // After an item is drawn: its icon rectangle in client coordinates.
    std::function<void(TCanvas*, TExListItem*, const TRect& icon)> OnItemDrawn;

protected:
    void Paint() override;
    void Resize() override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    bool DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) override;
    // The scroll bars' actions (WM_VSCROLL, WM_HSCROLL).
    void WndProc(TMessage& Message) override;

private:
    // Position of the n-th cell of an icon view or of the list view.
    TPoint CellPos(int n) const;
    int CellIndexOf(TPoint pos) const;
    int GridColumns() const;
    int ListRows() const;
    TPoint ContentExtent() const;
    void Changed();
    // The scroll bars follow the items' extent and the offset.
    void UpdateScrollBars();
    void ScrollAction(int bar, uint32_t code);
    void PaintItem(TCanvas* c, TExListItem* item, int row);

    std::vector<std::unique_ptr<TExListItem>> FItems;
    TExListItem* FFocused = nullptr;
    TViewStyle FViewStyle = TViewStyle::vsIcon;
    bool FSortByData = false;
    int FUpdate = 0;
    bool FDirty = false;
    TPoint FScroll{0, 0};
    TPoint FPress{-1, -1};
    bool FPressOnItem = false;
    bool FUpdatingBars = false;
};
