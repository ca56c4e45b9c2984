#pragma once
// The virtual tree the client's tree and list views are built on.
//
// A tree holds nodes; each node carries one data pointer (the object it
// shows) and is asked about through callbacks: its text, image, check box,
// its order against a sibling, how a cell is painted. A node is initialised
// the first time it is needed (OnInitNode), its children the first time it
// is expanded (OnInitChildren), and freed once (OnFreeNode).
//
// On screen the tree is a QTreeView over a model of our nodes, with uniform
// rows and a delegate that paints each cell through TCanvas with the GDI
// rules. Selection, focus, checks, expansion, sorting and the type-ahead
// search live on our nodes; the view only lays out rows and scrolls. Row
// height is one value per tree (DefaultNodeHeight) and column widths are
// the header's, so nothing walks the rows to size a row or a column.
//
// Structure changes between BeginUpdate and EndUpdate are told to the view
// once, at the last EndUpdate, and to OnStructureChange once as
// crAccumulated.
//
// GUI thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/forms.h"

class QTimer;
class QLineEdit;
class TVTQtModel;
class TVTQtView;
class TVTQtDelegate;
class TBaseVirtualTree;

// Column index: 0..n-1; NoColumn for a tree without columns (the whole
// width is one column), InvalidColumn for "no column here".
using TColumnIndex = int;
inline constexpr TColumnIndex NoColumn = -1;
inline constexpr TColumnIndex InvalidColumn = -2;

enum TVirtualNodeState : uint16_t {
    vsInitialized = 1 << 0,
    vsChildrenInitialized = 1 << 1,
    vsHasChildren = 1 << 2,
    vsExpanded = 1 << 3,
    vsSelected = 1 << 4,
    vsDisabled = 1 << 5,
    vsDeleting = 1 << 6,
};

enum TVirtualNodeInitState { ivsDisabled, ivsHasChildren, ivsSelected };
using TVirtualNodeInitStates = TSet<TVirtualNodeInitState>;

enum TCheckType : uint8_t { ctNone, ctCheckBox, ctTriStateCheckBox, ctButton };
enum TCheckState : uint8_t {
    csUncheckedNormal, csUncheckedPressed, csCheckedNormal, csCheckedPressed, csMixedNormal,
    csMixedPressed
};

// One node. The tree owns it; code outside keeps a pointer only while the
// node lives (OnFreeNode says when it goes).
struct TVirtualNode {
    TVirtualNode* Parent = nullptr;       // the tree's root node for a top-level node
    std::vector<TVirtualNode*> Children;  // owned, in sibling order
    void* Data = nullptr;                 // the one data pointer
    uint32_t Index = 0;                   // position among its siblings
    uint16_t States = 0;                  // TVirtualNodeState bits
    TCheckType CheckType = ctNone;
    TCheckState CheckState = csUncheckedNormal;

    uint32_t ChildCount() const { return uint32_t(Children.size()); }
    bool Has(uint16_t s) const { return (States & s) != 0; }
};
using PVirtualNode = TVirtualNode*;

enum TVTTextType { ttNormal, ttStatic };
enum TVTImageKind { ikNormal, ikSelected, ikState, ikOverlay };
enum TSortDirection { sdAscending, sdDescending };
enum TChangeReason {
    crIgnore, crAccumulated, crChildAdded, crChildDeleted, crNodeAdded, crNodeCopied, crNodeMoved
};
enum TVTNodeAttachMode { amNoWhere, amInsertBefore, amInsertAfter, amAddChildFirst, amAddChildLast };
enum TVTHintMode { hmDefault, hmHint, hmHintAndDefault, hmTooltip };
enum TVTIncrementalSearch { isAll, isNone, isInitializedOnly, isVisibleOnly };
enum TVTSearchDirection { sdForward, sdBackward };
enum TVTSearchStart { ssAlwaysStartOver, ssLastHit, ssFocusedNode };

// Where a point of the client area falls.
enum THitPosition {
    hiAbove, hiBelow, hiNowhere, hiOnItem, hiOnItemButton, hiOnItemCheckbox, hiOnItemIndent,
    hiOnItemLabel, hiOnItemLeft, hiOnItemRight, hiOnNormalIcon, hiToLeft, hiToRight
};
using THitPositions = TSet<THitPosition>;
struct THitInfo {
    PVirtualNode HitNode = nullptr;
    THitPositions HitPositions;
    TColumnIndex HitColumn = InvalidColumn;
};

// Options, grouped as the tree's users set them.
enum TVTAutoOption { toAutoDropExpand, toAutoScroll, toAutoSort, toAutoTristateTracking,
                     toAutoDeleteMovedNodes, toAutoChangeScale };
enum TVTMiscOption { toCheckSupport, toEditable, toFullRepaintOnResize, toGridExtensions,
                     toInitOnSave, toToggleOnDblClick, toWheelPanning, toEditOnClick,
                     toEditOnDblClick };
enum TVTPaintOption { toShowButtons, toShowDropmark, toShowHorzGridLines, toShowRoot,
                      toShowTreeLines, toShowVertGridLines, toThemeAware, toHideSelection,
                      toShowStaticText, toHotTrack, toAlwaysHideSelection };
enum TVTSelectionOption { toExtendedFocus, toFullRowSelect, toMiddleClickSelect, toMultiSelect,
                          toRightClickSelect, toLevelSelectConstraint, toAlwaysSelectNode,
                          toCenterScrollIntoView };
using TVTAutoOptions = TSet<TVTAutoOption>;
using TVTMiscOptions = TSet<TVTMiscOption>;
using TVTPaintOptions = TSet<TVTPaintOption>;
using TVTSelectionOptions = TSet<TVTSelectionOption>;

// ---------------------------------------------------------------- header

enum TVTColumnOption { coAllowClick, coDraggable, coEnabled, coParentColor, coResizable,
                       coShowDropMark, coVisible, coAutoSpring, coFixed };
using TVTColumnOptions = TSet<TVTColumnOption>;
enum TVTHeaderOption { hoAutoResize, hoColumnResize, hoDblClickResize, hoDrag, hoHotTrack,
                       hoOwnerDraw, hoRestrictDrag, hoShowHint, hoShowImages, hoShowSortGlyphs,
                       hoVisible };
using TVTHeaderOptions = TSet<TVTHeaderOption>;

class TVTHeader;
class TVirtualTreeColumns;

// One header column. Index is its place in the column list (what callbacks
// get); Position is where it shows, left to right.
class TVirtualTreeColumn : public TObject {
public:
    TColumnIndex Index() const { return FIndex; }
    const std::string& Text() const { return FText; }
    void SetText(const std::string& s);
    const std::string& Hint() const { return FHint; }
    void SetHint(const std::string& s) { FHint = s; }
    int Width() const { return FWidth; }
    // Kept within MinWidth and MaxWidth (a width below the minimum, such as
    // -1, becomes the minimum).
    void SetWidth(int w);
    int MinWidth() const { return FMinWidth; }
    void SetMinWidth(int w);
    int MaxWidth() const { return FMaxWidth; }
    void SetMaxWidth(int w);
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment a);
    int ImageIndex() const { return FImageIndex; }
    void SetImageIndex(int i);
    TVTColumnOptions Options() const { return FOptions; }
    void SetOptions(TVTColumnOptions o);
    bool Visible() const { return FOptions.Contains(coVisible); }
    unsigned Position() const { return FPosition; }
    // Moves the column to display position p; the columns between shift.
    void SetPosition(unsigned p);
    int Margin() const { return FMargin; }
    void SetMargin(int m);
    int Spacing() const { return FSpacing; }
    void SetSpacing(int s) { FSpacing = s; }
    intptr_t Tag() const { return FTag; }
    void SetTag(intptr_t t) { FTag = t; }
    // Left edge in the tree's content (scrolled) coordinates; -1 hidden.
    int Left() const;

private:
    friend class TVirtualTreeColumns;
    friend class TVTHeader;
    friend class TBaseVirtualTree;
    TVirtualTreeColumns* FOwner = nullptr;
    TColumnIndex FIndex = 0;
    std::string FText, FHint;
    int FWidth = 50, FMinWidth = 10, FMaxWidth = 10000;
    TAlignment FAlignment = taLeftJustify;
    int FImageIndex = -1;
    TVTColumnOptions FOptions = {coAllowClick, coDraggable, coEnabled, coParentColor, coResizable,
                                 coShowDropMark, coVisible};
    unsigned FPosition = 0;
    int FMargin = 4, FSpacing = 3;
    intptr_t FTag = 0;
};

class TVirtualTreeColumns : public TObject {
public:
    explicit TVirtualTreeColumns(TVTHeader* header) : FHeader(header) {}
    ~TVirtualTreeColumns() override;
    int Count() const { return int(FItems.size()); }
    TVirtualTreeColumn* Items(int i) const;
    TVirtualTreeColumn* operator[](int i) const { return Items(i); }
    // A new column at the end (last position).
    TVirtualTreeColumn* Add();
    void Clear();
    // Column changes between BeginUpdate and EndUpdate reach the view once.
    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();
    // The column shown at display position p, or InvalidColumn.
    TColumnIndex ColumnFromPosition(unsigned p) const;
    TColumnIndex ColumnFromPosition(TPoint clientPos) const;
    TColumnIndex GetFirstVisibleColumn() const;
    TColumnIndex GetNextVisibleColumn(TColumnIndex c) const;
    // Visible columns in display order.
    std::vector<TColumnIndex> GetVisibleColumns() const;
    int TotalWidth() const;  // of the visible columns
    TVTHeader* Header() const { return FHeader; }

private:
    friend class TVirtualTreeColumn;
    friend class TVTHeader;
    void Changed();
    TVTHeader* FHeader;
    std::vector<std::unique_ptr<TVirtualTreeColumn>> FItems;
    int FUpdateCount = 0;
    bool FPending = false;
};

class TVTHeader : public TObject {
public:
    explicit TVTHeader(TBaseVirtualTree* tree);
    ~TVTHeader() override;
    TVirtualTreeColumns* Columns() { return &FColumns; }
    TVTHeaderOptions Options() const { return FOptions; }
    void SetOptions(TVTHeaderOptions o);
    // The column that takes the free width with hoAutoResize (-1: none).
    TColumnIndex AutoSizeIndex() const { return FAutoSizeIndex; }
    void SetAutoSizeIndex(TColumnIndex c);
    // The column holding the tree lines, buttons and checks.
    TColumnIndex MainColumn() const;
    void SetMainColumn(TColumnIndex c);
    TColumnIndex SortColumn() const { return FSortColumn; }
    void SetSortColumn(TColumnIndex c);
    TSortDirection SortDirection() const { return FSortDirection; }
    void SetSortDirection(TSortDirection d);
    int Height() const { return FHeight; }
    void SetHeight(int h);
    TImageList* Images() const { return FImages; }
    void SetImages(TImageList* il);
    TFont* Font() { return &FFont; }
    TBaseVirtualTree* Treeview() const { return FTree; }
    // Gives the auto-size column the width the others leave free.
    void AutoFitColumns();

private:
    friend class TVirtualTreeColumns;
    friend class TBaseVirtualTree;
    TBaseVirtualTree* FTree;
    TVirtualTreeColumns FColumns;
    TVTHeaderOptions FOptions = {hoColumnResize, hoDrag, hoShowSortGlyphs};
    TColumnIndex FAutoSizeIndex = -1;
    TColumnIndex FMainColumn = 0;
    TColumnIndex FSortColumn = NoColumn;
    TSortDirection FSortDirection = sdAscending;
    int FHeight = 19;
    TImageList* FImages = nullptr;
    TFont FFont;
};

// ---------------------------------------------------------------- events

using TVTInitNodeEvent = TEvent<TBaseVirtualTree*, PVirtualNode, PVirtualNode, TVirtualNodeInitStates&>;
using TVTInitChildrenEvent = TEvent<TBaseVirtualTree*, PVirtualNode, uint32_t&>;
using TVTFreeNodeEvent = TEvent<TBaseVirtualTree*, PVirtualNode>;
using TVTChangeEvent = TEvent<TBaseVirtualTree*, PVirtualNode>;
using TVTStructureChangeEvent = TEvent<TBaseVirtualTree*, PVirtualNode, TChangeReason>;
using TVTFocusChangingEvent =
    TEvent<TBaseVirtualTree*, PVirtualNode, PVirtualNode, TColumnIndex, TColumnIndex, bool&>;
using TVTFocusChangeEvent = TEvent<TBaseVirtualTree*, PVirtualNode, TColumnIndex>;
using TVTChangingEvent = TEvent<TBaseVirtualTree*, PVirtualNode, bool&>;
using TVTCheckChangingEvent = TEvent<TBaseVirtualTree*, PVirtualNode, TCheckState&, bool&>;
using TVTGetTextEvent =
    TEvent<TBaseVirtualTree*, PVirtualNode, TColumnIndex, TVTTextType, std::string&>;
using TVTGetImageEvent =
    TEvent<TBaseVirtualTree*, PVirtualNode, TVTImageKind, TColumnIndex, bool&, int&>;
using TVTCompareEvent = TEvent<TBaseVirtualTree*, PVirtualNode, PVirtualNode, TColumnIndex, int&>;
using TVTPaintText = TEvent<TBaseVirtualTree*, TCanvas*, PVirtualNode, TColumnIndex, TVTTextType>;
using TVTCellPaintEvent = TEvent<TBaseVirtualTree*, TCanvas*, PVirtualNode, TColumnIndex, TRect>;
using TVTGetHintEvent = TEvent<TBaseVirtualTree*, PVirtualNode, TColumnIndex, std::string&>;
using TVTHeaderClickEvent =
    TEvent<TVTHeader*, TColumnIndex, TMouseButton, TShiftState, int, int>;
using TVTIncrementalSearchEvent = TEvent<TBaseVirtualTree*, PVirtualNode, const std::string&, int&>;
using TVTEditChangingEvent = TEvent<TBaseVirtualTree*, PVirtualNode, TColumnIndex, bool&>;
using TVTEditChangeEvent = TEvent<TBaseVirtualTree*, PVirtualNode, TColumnIndex>;
using TVTNewTextEvent = TEvent<TBaseVirtualTree*, PVirtualNode, TColumnIndex, const std::string&>;
using TVTColumnEvent = TEvent<TVTHeader*, TColumnIndex>;
// (tree, dx, dy): the rows moved by that many pixels (negative: the view
// went down or right).
using TVTScrollEvent = TEvent<TBaseVirtualTree*, int, int>;
// (tree, canvas, node, column, text, width, result, done): the owner may
// shorten a text too wide for its cell itself; with done set the result is
// drawn as it is (no ellipsis added).
using TVTShortenStringEvent = TEvent<TBaseVirtualTree*, TCanvas*, PVirtualNode, TColumnIndex, const std::string&,
                                     int, std::string&, bool&>;

// What the painting of one cell works with; descendants may move the
// rectangles before the text is painted.
struct TVTPaintInfo {
    TCanvas* Canvas = nullptr;
    PVirtualNode Node = nullptr;
    TColumnIndex Column = NoColumn;
    TRect CellRect;     // the cell, less the indentation in the main column
    TRect ContentRect;  // where the text goes (after check box and image)
};

// Geometry of a cell's parts, in client coordinates.
struct TVTCellLayout {
    TRect Cell;
    TRect Button;  // expand button (main column; empty when none)
    TRect Check;
    TRect Image;
    TRect Content;
};

// ---------------------------------------------------------------- the tree

class TBaseVirtualTree : public TWinControl {
public:
    explicit TBaseVirtualTree(TComponent* AOwner = nullptr);
    ~TBaseVirtualTree() override;

    // ---- nodes
    PVirtualNode RootNode() const { return FRoot; }
    // A new last child (parent nullptr: a top-level node) carrying data.
    PVirtualNode AddChild(PVirtualNode Parent, void* UserData = nullptr);
    PVirtualNode InsertNode(PVirtualNode Node, TVTNodeAttachMode Mode, void* UserData = nullptr);
    // Frees the node and its subtree (OnFreeNode for each, children first).
    void DeleteNode(PVirtualNode Node);
    void DeleteChildren(PVirtualNode Node);
    void Clear();
    // Moves the node (with its subtree) to the target.
    void MoveTo(PVirtualNode Node, PVirtualNode Target, TVTNodeAttachMode Mode);
    uint32_t RootNodeCount() const { return FRoot->ChildCount(); }
    // Makes or drops top-level nodes (new ones are empty and initialised
    // on first use).
    void SetRootNodeCount(uint32_t n) { SetChildCount(nullptr, n); }
    uint32_t ChildCount(PVirtualNode Node) const;
    void SetChildCount(PVirtualNode Node, uint32_t n);
    uint32_t TotalCount() const { return FTotalCount; }
    // The node's data pointer slot (nullptr for no node or with
    // NodeDataSize 0). NodeDataSize is kept for the callers that check it:
    // a node holds one pointer.
    void** GetNodeData(PVirtualNode Node) const;
    int NodeDataSize() const { return FNodeDataSize; }
    void SetNodeDataSize(int n) { FNodeDataSize = n; }
    unsigned GetNodeLevel(PVirtualNode Node) const;
    bool HasChildren(PVirtualNode Node);
    void SetHasChildren(PVirtualNode Node, bool v);
    // Runs OnInitNode for a node not yet initialised (and its parents).
    void ValidateNode(PVirtualNode Node);
    void ReinitNode(PVirtualNode Node, bool Recursive);

    // Walking: depth-first over the whole tree (children initialised on
    // the way), siblings, or the nodes shown (every parent expanded).
    PVirtualNode GetFirst() const;
    PVirtualNode GetLast(PVirtualNode Node = nullptr) const;
    PVirtualNode GetNext(PVirtualNode Node) const;
    PVirtualNode GetPrevious(PVirtualNode Node) const;
    PVirtualNode GetFirstChild(PVirtualNode Node) const;
    PVirtualNode GetLastChild(PVirtualNode Node) const;
    PVirtualNode GetNextSibling(PVirtualNode Node) const;
    PVirtualNode GetPreviousSibling(PVirtualNode Node) const;
    PVirtualNode GetFirstVisible() const { return GetFirst(); }
    PVirtualNode GetNextVisible(PVirtualNode Node) const;
    PVirtualNode GetPreviousVisible(PVirtualNode Node) const;
    PVirtualNode GetLastVisible() const;
    bool IsVisibleNode(PVirtualNode Node) const;  // all parents expanded
    bool IsAncestor(PVirtualNode Ancestor, PVirtualNode Node) const;

    // ---- expansion
    bool Expanded(PVirtualNode Node) const { return Node && Node->Has(vsExpanded); }
    void SetExpanded(PVirtualNode Node, bool v);
    void ToggleNode(PVirtualNode Node) { SetExpanded(Node, !Expanded(Node)); }
    void FullExpand(PVirtualNode Node = nullptr);
    void FullCollapse(PVirtualNode Node = nullptr);
    // Expands the parents and scrolls the node into view.
    bool ScrollIntoView(PVirtualNode Node, bool Center);

    // ---- focus and selection
    PVirtualNode FocusedNode() const { return FFocusedNode; }
    void SetFocusedNode(PVirtualNode Node);
    TColumnIndex FocusedColumn() const { return FFocusedColumn; }
    void SetFocusedColumn(TColumnIndex c);
    bool Selected(PVirtualNode Node) const { return Node && Node->Has(vsSelected); }
    void SetSelected(PVirtualNode Node, bool v);
    void ClearSelection();
    void SelectAll(bool VisibleOnly);
    unsigned SelectedCount() const { return FSelectedCount; }
    PVirtualNode GetFirstSelected() const;
    PVirtualNode GetNextSelected(PVirtualNode Node) const;
    std::vector<PVirtualNode> GetSortedSelection() const;
    bool Disabled(PVirtualNode Node) const { return Node && Node->Has(vsDisabled); }
    void SetDisabled(PVirtualNode Node, bool v);

    // ---- checks
    TCheckType CheckType(PVirtualNode Node) const { return Node ? Node->CheckType : ctNone; }
    void SetCheckType(PVirtualNode Node, TCheckType t);
    TCheckState CheckState(PVirtualNode Node) const { return Node ? Node->CheckState : csUncheckedNormal; }
    // Sets the state as a click would (OnChecking may refuse; with
    // toAutoTristateTracking a tri-state node passes it to its tri-state
    // children and its parents follow); OnChecked afterwards.
    void SetCheckState(PVirtualNode Node, TCheckState s);
    // As the user's click on the box: the next state of the node's kind.
    void ToggleCheck(PVirtualNode Node);

    // ---- sorting and searching
    void Sort(PVirtualNode Node, TColumnIndex Column, TSortDirection Direction, bool DoInit = true);
    void SortTree(TColumnIndex Column, TSortDirection Direction, bool DoInit = true);
    TVTIncrementalSearch IncrementalSearch() const { return FIncrementalSearch; }
    void SetIncrementalSearch(TVTIncrementalSearch s) { FIncrementalSearch = s; }
    TVTSearchDirection IncrementalSearchDirection() const { return FSearchDirection; }
    void SetIncrementalSearchDirection(TVTSearchDirection d) { FSearchDirection = d; }
    TVTSearchStart IncrementalSearchStart() const { return FSearchStart; }
    void SetIncrementalSearchStart(TVTSearchStart s) { FSearchStart = s; }
    int IncrementalSearchTimeout() const { return FSearchTimeout; }
    void SetIncrementalSearchTimeout(int ms) { FSearchTimeout = ms; }
    // Runs one type-ahead step as typed characters do: the text typed so
    // far grows by Ch (a backspace drops the last one) and the first node
    // from the start that matches becomes focused and selected. Answers the
    // node found or nullptr.
    PVirtualNode TypeAhead(char Ch);
    // Searches for Text as the type-ahead does, without touching the typed
    // text; answers the match or nullptr.
    PVirtualNode FindIncremental(const std::string& Text, PVirtualNode StartNode);
    const std::string& SearchBuffer() const { return FSearchBuffer; }

    // ---- editing
    bool EditNode(PVirtualNode Node, TColumnIndex Column);
    bool IsEditing() const { return FEditor != nullptr; }
    void EndEditNode();
    void CancelEditNode();
    QLineEdit* Editor() const { return FEditor; }

    // ---- update lock
    void BeginUpdate();
    void EndUpdate();
    int UpdateCount() const { return FUpdateCount; }
    // Inside an update with the structure changed: the view's rows are
    // stale until EndUpdate, so nothing is painted or hit from them.
    bool ViewStale() const { return FUpdateCount > 0 && FStructurePending; }

    // ---- layout and look
    TVTHeader* Header() { return FHeader.get(); }
    TImageList* Images() const { return FImages; }
    void SetImages(TImageList* il);
    TImageList* StateImages() const { return FStateImages; }
    void SetStateImages(TImageList* il);
    int DefaultNodeHeight() const { return FDefaultNodeHeight; }
    void SetDefaultNodeHeight(int h);
    int Indent() const { return FIndent; }
    void SetIndent(int i);
    int Margin() const { return FMargin; }
    void SetMargin(int m) { FMargin = m; InvalidateView(); }
    int TextMargin() const { return FTextMargin; }
    void SetTextMargin(int m) { FTextMargin = m; InvalidateView(); }
    TVTAutoOptions AutoOptions() const { return FAutoOptions; }
    void SetAutoOptions(TVTAutoOptions o) { FAutoOptions = o; }
    TVTMiscOptions MiscOptions() const { return FMiscOptions; }
    void SetMiscOptions(TVTMiscOptions o) { FMiscOptions = o; InvalidateView(); }
    TVTPaintOptions PaintOptions() const { return FPaintOptions; }
    void SetPaintOptions(TVTPaintOptions o);
    TVTSelectionOptions SelectionOptions() const { return FSelectionOptions; }
    void SetSelectionOptions(TVTSelectionOptions o) { FSelectionOptions = o; InvalidateView(); }
    TVTHintMode HintMode() const { return FHintMode; }
    void SetHintMode(TVTHintMode m) { FHintMode = m; }
    TColor UnfocusedSelectionColor() const { return FUnfocusedSelectionColor; }
    void SetUnfocusedSelectionColor(TColor c) { FUnfocusedSelectionColor = c; InvalidateView(); }
    TColor GridLineColor() const { return FGridLineColor; }
    void SetGridLineColor(TColor c) { FGridLineColor = c; InvalidateView(); }
    int AutoScrollInterval() const { return FAutoScrollInterval; }
    void SetAutoScrollInterval(int ms) { FAutoScrollInterval = ms; }

    // ---- geometry (client coordinates of the rows' area)
    // The node at a point of the client area, or nullptr.
    PVirtualNode GetNodeAt(int X, int Y) const;
    void GetHitTestInfoAt(int X, int Y, THitInfo& HitInfo);
    // The node's row (whole width), or an empty rectangle when it is not
    // shown; with TextOnly the text's own rectangle in that column.
    TRect GetDisplayRect(PVirtualNode Node, TColumnIndex Column, bool TextOnly);
    TVTCellLayout CellLayout(PVirtualNode Node, TColumnIndex Column);
    // Top of the rows' area inside the control (below the header).
    int RowsTop() const;
    // The width the column needs to show its header caption whole: the
    // caption in the header's font, the style's margins, and the room of
    // the sort mark and the picture where they show. 0 for no column.
    int HeaderCaptionWidth(TColumnIndex Column);
    int OffsetY() const;
    void SetOffsetY(int y);
    PVirtualNode TopNode() const;
    void SetTopNode(PVirtualNode Node);
    void InvalidateNode(PVirtualNode Node);
    void InvalidateView();
    PVirtualNode DropTargetNode() const { return FDropTargetNode; }
    PVirtualNode HotNode() const { return FHotNode; }

    // ---- callbacks
    TVTInitNodeEvent OnInitNode;
    TVTInitChildrenEvent OnInitChildren;
    TVTFreeNodeEvent OnFreeNode;
    TVTChangeEvent OnChange;  // selection changed
    TVTStructureChangeEvent OnStructureChange;
    TVTFocusChangingEvent OnFocusChanging;
    TVTFocusChangeEvent OnFocusChanged;
    TVTChangingEvent OnExpanding, OnCollapsing;
    TVTChangeEvent OnExpanded, OnCollapsed;
    TVTCheckChangingEvent OnChecking;
    TVTChangeEvent OnChecked;
    TVTGetImageEvent OnGetImageIndex;
    TVTCompareEvent OnCompareNodes;
    TVTCellPaintEvent OnBeforeCellPaint, OnAfterCellPaint;
    TVTGetHintEvent OnGetHint;
    TVTHeaderClickEvent OnHeaderClick;
    // A right click on the header (column -1 beside the columns); X, Y in
    // the tree's coordinates. Only when assigned does the header take it.
    TVTHeaderClickEvent OnHeaderContextMenu;
    TVTColumnEvent OnColumnResize;
    // With hoDblClickResize: the divider right of the column was
    // double-clicked (the owner sizes the column).
    TVTColumnEvent OnColumnDividerDblClick;
    // The view scrolled (by the scroll bars, the wheel, the keys or code).
    TVTScrollEvent OnScroll;
    TVTIncrementalSearchEvent OnIncrementalSearch;
    TVTEditChangingEvent OnEditing;
    TVTEditChangeEvent OnEdited, OnEditCancelled;

    // For the Qt side.
    TVTQtView* View() { Widget(); return FView; }
    TCanvas* Canvas() { return FCanvas.get(); }
    PVirtualNode NodeOfRow(const class QModelIndex& idx) const;
    class QModelIndex IndexOf(PVirtualNode Node, int Column = 0) const;
    // Paints one cell through the canvas (the delegate's paint path).
    void PaintCell(TCanvas* Canvas, const TRect& CellRect, PVirtualNode Node, TColumnIndex Column,
                   bool HasFocusRow);
    // Paints the indentation of a row: tree lines and the expand button.
    void PaintIndent(TCanvas* Canvas, const TRect& Rect, PVirtualNode Node);

    // The rows' area: the viewport, below the header and inside the
    // frame and scroll bars.
    TRect ClientRect() const override;

protected:
    QWidget* CreateWidget() override;
    void InitWidget() override;
    bool OwnsPaint() const override { return false; }
    void WndProc(TMessage& Message) override;
    void DefaultHandler(TMessage& Message) override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void DblClick() override;
    void KeyDown(uint16_t& Key, TShiftState Shift) override;
    void KeyPress(char& Key) override;
    void DragOver(TObject* Source, int X, int Y, TDragState State, bool& Accept) override;
    void DragDrop(TObject* Source, int X, int Y) override;
    void DoEndDrag(TObject* Target, int X, int Y) override;
    void FontChanged() override;
    void ColorChanged() override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

    // Overridable steps.
    virtual void DoInitNode(PVirtualNode Parent, PVirtualNode Node, TVirtualNodeInitStates& States);
    virtual void DoFreeNode(PVirtualNode Node);
    virtual int DoCompare(PVirtualNode Node1, PVirtualNode Node2, TColumnIndex Column);
    virtual int DoGetImageIndex(PVirtualNode Node, TVTImageKind Kind, TColumnIndex Column, bool& Ghosted);
    virtual void DoStructureChange(PVirtualNode Node, TChangeReason Reason);
    // 0 when the node matches the typed text.
    virtual int DoIncrementalSearch(PVirtualNode Node, const std::string& Text);
    // The cell's content, after background, check box and image: the
    // string tree paints its text here.
    virtual void DoPaintContent(TVTPaintInfo& PaintInfo, bool Selected, bool Focused);
    // Called just before the content; may narrow the rectangles.
    virtual void DoBeforeCellContentPaint(TVTPaintInfo&) {}
    // Width the content of a cell needs (the string tree: its text).
    virtual int DoGetContentWidth(PVirtualNode, TColumnIndex) { return 0; }
    // The text shown while editing and taken back after.
    virtual std::string DoGetEditText(PVirtualNode, TColumnIndex) { return {}; }
    virtual void DoSetEditText(PVirtualNode, TColumnIndex, const std::string&) {}
    // The hint for a point (CM_HINTSHOW); descendants extend it.
    virtual void DoHintShow(THintInfo& Info);
    // The tree was resized (WM_SIZE), before the base's handling.
    virtual void DoResize();
    virtual void DoAutoScroll(int X, int Y);
    // The rows were painted; descendants draw over them (client
    // coordinates).
    virtual void DoAfterPaint(TCanvas*) {}
    virtual void HeaderChanged();

    // Calls a callback so that an exception goes to the application and
    // the tree stays whole; false when it raised.
    template <class F>
    bool Guard(F&& f)
    {
        try {
            f();
            return true;
        } catch (...) {
            Application->HandleException(this);
            return false;
        }
    }

    void ChangeFocus(PVirtualNode Node, TColumnIndex Column);
    void NotifyStructure(PVirtualNode Node, TChangeReason Reason);
    // The parts of a cell whose rectangle (less indentation) is Cell.
    TVTCellLayout LayoutIn(const TRect& Cell, PVirtualNode Node, TColumnIndex Column);
    bool IsMainColumn(TColumnIndex c) const { return c == FHeader->MainColumn(); }
    // The view's viewport position inside the control's widget.
    TPoint ViewportOffset() const;
    PVirtualNode FMouseDownNode = nullptr;
    THitInfo FMouseDownHit;

    // Own state.
    std::unique_ptr<TVTHeader> FHeader;
    TVirtualNode* FRoot;
    uint32_t FTotalCount = 0;
    int FNodeDataSize = int(sizeof(void*));
    PVirtualNode FFocusedNode = nullptr;
    TColumnIndex FFocusedColumn = NoColumn;
    PVirtualNode FRangeAnchor = nullptr;
    PVirtualNode FDropTargetNode = nullptr;
    PVirtualNode FHotNode = nullptr;
    PVirtualNode FLastSearchNode = nullptr;
    PVirtualNode FEditNode = nullptr;
    TColumnIndex FEditColumn = NoColumn;
    unsigned FSelectedCount = 0;
    int FUpdateCount = 0;
    bool FStructurePending = false;  // a change waits for EndUpdate
    TImageList* FImages = nullptr;
    TImageList* FStateImages = nullptr;
    int FDefaultNodeHeight = 18;
    int FIndent = 18;
    int FMargin = 4;
    int FTextMargin = 4;
    TVTAutoOptions FAutoOptions = {toAutoDropExpand, toAutoTristateTracking, toAutoScroll,
                                   toAutoDeleteMovedNodes};
    TVTMiscOptions FMiscOptions = {toToggleOnDblClick, toWheelPanning};
    TVTPaintOptions FPaintOptions = {toShowButtons, toShowDropmark, toShowRoot, toShowTreeLines,
                                     toThemeAware};
    TVTSelectionOptions FSelectionOptions;
    TVTHintMode FHintMode = hmDefault;
    TColor FUnfocusedSelectionColor = clBtnFace;
    TColor FGridLineColor = clBtnFace;
    TVTIncrementalSearch FIncrementalSearch = isNone;
    TVTSearchDirection FSearchDirection = sdForward;
    TVTSearchStart FSearchStart = ssFocusedNode;
    int FSearchTimeout = 1000;
    std::string FSearchBuffer;
    int64_t FLastSearchTick = 0;
    int FAutoScrollInterval = 1;
    int FAutoScrollY = 0;  // -1 up, 1 down, 0 none (while a drag is over us)
    QTimer* FAutoScrollTimer = nullptr;
    QLineEdit* FEditor = nullptr;
    TVTQtModel* FModel = nullptr;
    TVTQtView* FView = nullptr;
    bool FInHeaderSync = false;
    int FLastScrollX = 0, FLastScrollY = 0;  // scroll bar values OnScroll last told

private:
    friend class TVTQtModel;
    friend class TVTQtView;
    friend class TVTHeader;
    friend class TVirtualTreeColumns;
    PVirtualNode MakeNode(PVirtualNode Parent, uint32_t At, void* Data);
    void Renumber(PVirtualNode Parent, uint32_t From);
    void FreeSubtree(PVirtualNode Node);
    void ForgetNode(PVirtualNode Node);
    void InitChildren(PVirtualNode Node);
    void ApplyExpansion(PVirtualNode Node, bool Expand);
    void ResetView();
    void SyncHeader();
    void HeaderSectionClicked(int logical);
    void HeaderSectionResized(int logical, int newSize);
    void HeaderSectionMoved(int logical, int oldVisual, int newVisual);
    void HeaderHandleDoubleClicked(int logical);
    void ScrollBarMoved(bool vertical, int value);
    void SetCheckStateRaw(PVirtualNode Node, TCheckState s);
    void PropagateCheckDown(PVirtualNode Node, TCheckState s);
    void UpdateParentCheck(PVirtualNode Node);
    void SelectRange(PVirtualNode From, PVirtualNode To);
    void HandleClickOnNode(PVirtualNode Node, TShiftState Shift, TMouseButton Button);
    void AutoScrollStep();
    void EditorDone(bool Accept);
    void SortChildren(PVirtualNode Node, TColumnIndex Column, TSortDirection Direction, bool Recursive);
    PVirtualNode NextForSearch(PVirtualNode Node) const;
};

// The tree of texts: OnGetText gives each cell's text (and, with
// toShowStaticText, a grey static text behind it); OnPaintText adjusts
// the font before a text is drawn; type-ahead compares the typed text with
// the start of the focused column's text, case-insensitively in
// windows-1251; edited text comes back through OnNewText.
class TVirtualStringTree : public TBaseVirtualTree {
public:
    explicit TVirtualStringTree(TComponent* AOwner = nullptr);

    std::string Text(PVirtualNode Node, TColumnIndex Column);
    std::string StaticText(PVirtualNode Node, TColumnIndex Column);
    // The pixel width of the node's text in the column, in the tree's font
    // as OnPaintText adjusts it.
    int GetNodeTextWidth(PVirtualNode Node, TColumnIndex Column, TVTTextType Type = ttNormal);
    // Whether the cell's text does not fit its cell (a tooltip then shows
    // it whole).
    virtual bool IsTextCut(PVirtualNode Node, TColumnIndex Column);

    TVTGetTextEvent OnGetText;
    TVTPaintText OnPaintText;
    TVTNewTextEvent OnNewText;
    TVTShortenStringEvent OnShortenString;

protected:
    void DoPaintContent(TVTPaintInfo& PaintInfo, bool Selected, bool Focused) override;
    int DoIncrementalSearch(PVirtualNode Node, const std::string& Text) override;
    int DoGetContentWidth(PVirtualNode Node, TColumnIndex Column) override;
    std::string DoGetEditText(PVirtualNode Node, TColumnIndex Column) override;
    void DoSetEditText(PVirtualNode Node, TColumnIndex Column, const std::string& Text) override;
    void DoHintShow(THintInfo& Info) override;
    // Sets the canvas font for a text (tree font, selection colour) and
    // lets OnPaintText change it.
    void PrepareTextFont(TCanvas* Canvas, PVirtualNode Node, TColumnIndex Column, TVTTextType Type,
                         bool SelectedFocused);
    // Whether the column paints static texts (toShowStaticText, left aligned):
    // they are kept whole and the normal text is shortened before them.
    bool ShowsStaticText(TColumnIndex Column) const;
    std::unique_ptr<TCanvas> FMeasureCanvas;
};

// Case-insensitive windows-1251 comparison of the first n bytes of a with
// b: whether a starts with b, letters of any case (Cyrillic included)
// alike.
bool StartsTextCp1251(std::string_view a, std::string_view b);
// The lower-case form of one windows-1251 byte.
unsigned char LowerCp1251(unsigned char c);
