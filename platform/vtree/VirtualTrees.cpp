// Nodes, expansion, focus, selection, checks, sorting, type-ahead and the
// update lock of the virtual tree. The Qt classes and the painting are in
// VTQt.cpp.

#include "platform/vtree/VirtualTrees.h"

#include <QPointer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

#include "platform/core/clock.h"
#include "platform/ui/qtglue.h"
#include "platform/vtree/VTQt.h"

// ---------------------------------------------------------------- text helpers

unsigned char LowerCp1251(unsigned char c)
{
    // Adding 32 maps 0x41 to 0x61 here, and 0xC0..0xDF to 0xE0..0xFF below. Since 0xDF + 32 is
    // 0xFF, the sum still fits in the byte that is returned.
    if (c >= 'A' && c <= 'Z')
        return c + 32;
    if (c >= 0xC0 && c <= 0xDF)  // А..Я
        return c + 32;
    // The capitals outside the two ranges have no common distance to their small letters: 0xA8 to
    // 0xB8 is 16, 0x81 to 0x83 is 2. They are therefore looked up one by one, and a byte that is
    // not listed comes back unchanged.
    switch (c) {
    case 0xA8: return 0xB8;  // Ё
    case 0x80: return 0x90;  // Ђ
    case 0x81: return 0x83;  // Ѓ
    case 0x8A: return 0x9A;  // Љ
    case 0x8C: return 0x9C;  // Њ
    case 0x8D: return 0x9D;  // Ќ
    case 0x8E: return 0x9E;  // Ћ
    case 0x8F: return 0x9F;  // Џ
    case 0xA1: return 0xA2;  // Ў
    case 0xA3: return 0xBC;  // Ј
    case 0xA5: return 0xB4;  // Ґ
    case 0xAA: return 0xBA;  // Є
    case 0xAF: return 0xBF;  // Ї
    case 0xB2: return 0xB3;  // І
    case 0xBD: return 0xBE;  // Ѕ
    default: return c;
    }
}

// True when b is a prefix of a, ignoring case: "na" matches "Name". An empty b matches any text,
// and the length test comes first because the loop reads a[i] up to the length of b.
bool StartsTextCp1251(std::string_view a, std::string_view b)
{
    if (b.size() > a.size())
        return false;
    for (size_t i = 0; i < b.size(); ++i)
        if (LowerCp1251(static_cast<unsigned char>(a[i])) != LowerCp1251(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// ---------------------------------------------------------------- columns

void TVirtualTreeColumn::SetText(const std::string& s)
{
    // Like the other setters, this reports to FOwner without testing it, so the column must belong
    // to a list. TVirtualTreeColumns::Add sets the owner before it hands the column out.
    FText = s;
    FOwner->Changed();
}

void TVirtualTreeColumn::SetWidth(int w)
{
    // The upper bound is applied first and the lower one last, so the minimum wins if the two ever
    // conflict. With bounds 50 and 200, a request for 10 gives 50 and one for 500 gives 200.
    w = std::max(FMinWidth, std::min(FMaxWidth, w));
    // AutoFitColumns comes through here on a resize; an unchanged width ends without another
    // header update.
    if (w == FWidth)
        return;
    FWidth = w;
    FOwner->Changed();
}

void TVirtualTreeColumn::SetMinWidth(int w)
{
    // A column narrower than the new minimum is widened at once, so FWidth does not stay below
    // FMinWidth.
    FMinWidth = std::max(0, w);
    if (FWidth < FMinWidth)
        FWidth = FMinWidth;
    FOwner->Changed();
}

void TVirtualTreeColumn::SetMaxWidth(int w)
{
    // The maximum cannot drop below the minimum: with a minimum of 50, a request for 20 stores 50.
    // A column wider than the result is narrowed right away.
    FMaxWidth = std::max(FMinWidth, w);
    if (FWidth > FMaxWidth)
        FWidth = FMaxWidth;
    FOwner->Changed();
}

void TVirtualTreeColumn::SetAlignment(TAlignment a)
{
    FAlignment = a;
    FOwner->Changed();
}

void TVirtualTreeColumn::SetImageIndex(int i)
{
    FImageIndex = i;
    FOwner->Changed();
}

void TVirtualTreeColumn::SetOptions(TVTColumnOptions o)
{
    FOptions = o;
    FOwner->Changed();
}

void TVirtualTreeColumn::SetMargin(int m)
{
    FMargin = std::max(0, m);
    FOwner->Changed();
}

// Moves the column to another place while the positions stay a gapless run from 0 to n - 1 without
// duplicates. The columns between the old and the new place shift by one to close the gap. FItems
// keeps its order, so column indexes do not change.
void TVirtualTreeColumn::SetPosition(unsigned p)
{
    unsigned n = unsigned(FOwner->Count());
    if (n == 0)
        return;
    // A position past the end means the last place. The count was tested before, because n - 1
    // would wrap around to a huge unsigned value for an empty list.
    p = std::min(p, n - 1);
    unsigned old = FPosition;
    if (p == old)
        return;
    for (auto& c : FOwner->FItems) {
        if (c.get() == this)
            continue;
        // From 3 to 1, the columns at 1 and 2 move up to 2 and 3. From 0 to 2, the second branch
        // moves those at 1 and 2 down to 0 and 1.
        if (p < old && c->FPosition >= p && c->FPosition < old)
            ++c->FPosition;
        else if (p > old && c->FPosition > old && c->FPosition <= p)
            --c->FPosition;
    }
    FPosition = p;
    FOwner->Changed();
}

// Adds up the widths of the visible columns placed before this one. The result ignores horizontal
// scrolling, which ColumnFromPosition adds on its side, and -1 marks a hidden column.
int TVirtualTreeColumn::Left() const
{
    if (!Visible())
        return -1;
    int x = 0;
    for (auto& c : FOwner->FItems)
        if (c->Visible() && c->FPosition < FPosition)
            x += c->FWidth;
    return x;
}

TVirtualTreeColumns::~TVirtualTreeColumns() = default;

// An index out of range gives nullptr instead of failing; AutoFitColumns relies on this when
// FAutoSizeIndex names no column.
TVirtualTreeColumn* TVirtualTreeColumns::Items(int i) const
{
    return i >= 0 && i < Count() ? FItems[size_t(i)].get() : nullptr;
}

TVirtualTreeColumn* TVirtualTreeColumns::Add()
{
    auto c = std::make_unique<TVirtualTreeColumn>();
    c->FOwner = this;
    // The index is the column's slot in FItems, and other methods use it to look the column up
    // again. The position starts out equal to it but can change later through SetPosition.
    c->FIndex = Count();
    c->FPosition = unsigned(Count());
    FItems.push_back(std::move(c));
    Changed();
    // The list keeps ownership. The pointer survives later calls of Add, because the vector moves
    // the unique_ptr and not the column, and it ends with Clear.
    return FItems.back().get();
}

void TVirtualTreeColumns::Clear()
{
    FItems.clear();
    Changed();
}

void TVirtualTreeColumns::EndUpdate()
{
    // The first test makes a surplus call harmless, and the count is lowered only after it.
    // However many changes were made under the lock, the header hears of them once, and not at all
    // if there were none.
    if (FUpdateCount > 0 && --FUpdateCount == 0 && FPending)
        Changed();
}

void TVirtualTreeColumns::Changed()
{
    // Under the lock a change is merely noted, and EndUpdate calls this method again when the
    // count is back to zero.
    if (FUpdateCount > 0) {
        FPending = true;
        return;
    }
    FPending = false;
    // The tree pointer can be null because the header's destructor clears it before its column
    // list is destroyed.
    if (FHeader && FHeader->FTree)
        FHeader->FTree->HeaderChanged();
}

TColumnIndex TVirtualTreeColumns::ColumnFromPosition(unsigned p) const
{
    for (auto& c : FItems)
        if (c->FPosition == p)
            return c->FIndex;
    return InvalidColumn;
}

TColumnIndex TVirtualTreeColumns::ColumnFromPosition(TPoint clientPos) const
{
    TBaseVirtualTree* t = FHeader->Treeview();
    // Turns a client x into a distance from the left edge of the first column. Scrolled by 40, a
    // click at 10 gives 50; with columns 30 and 100 wide that lies in 30..129, the second column.
    int x = clientPos.X - (t->View() ? -t->View()->horizontalScrollBar()->value() : 0);
    for (TColumnIndex c : GetVisibleColumns()) {
        int l = FItems[size_t(c)]->Left();
        if (x >= l && x < l + FItems[size_t(c)]->FWidth)
            return c;
    }
    // A miss is told apart from a tree without columns: InvalidColumn for the first, NoColumn for
    // the second.
    return Count() == 0 ? NoColumn : InvalidColumn;
}

std::vector<TColumnIndex> TVirtualTreeColumns::GetVisibleColumns() const
{
    std::vector<TColumnIndex> v;
    for (auto& c : FItems)
        if (c->Visible())
            v.push_back(c->FIndex);
    // The indexes were gathered in creation order and are sorted by position, so callers get the
    // columns from left to right as the user has arranged them.
    std::sort(v.begin(), v.end(), [this](int a, int b) {
        return FItems[size_t(a)]->FPosition < FItems[size_t(b)]->FPosition;
    });
    return v;
}

TColumnIndex TVirtualTreeColumns::GetFirstVisibleColumn() const
{
    auto v = GetVisibleColumns();
    return v.empty() ? InvalidColumn : v.front();
}

TColumnIndex TVirtualTreeColumns::GetNextVisibleColumn(TColumnIndex c) const
{
    auto v = GetVisibleColumns();
    auto it = std::find(v.begin(), v.end(), c);
    // The iterator is advanced inside the condition. A column that is hidden or unknown is not in
    // the list and gives InvalidColumn, just as the last visible one does.
    if (it == v.end() || ++it == v.end())
        return InvalidColumn;
    return *it;
}

int TVirtualTreeColumns::TotalWidth() const
{
    int w = 0;
    for (auto& c : FItems)
        if (c->Visible())
            w += c->FWidth;
    return w;
}

// ---------------------------------------------------------------- header

TVTHeader::TVTHeader(TBaseVirtualTree* tree) : FTree(tree), FColumns(this) {}
TVTHeader::~TVTHeader() { FTree = nullptr; }

void TVTHeader::SetOptions(TVTHeaderOptions o)
{
    // Must be worked out before FOptions is overwritten: the columns are fitted when hoAutoResize
    // is switched on, not when it was on already.
    bool fit = o.Contains(hoAutoResize) && !FOptions.Contains(hoAutoResize);
    FOptions = o;
    FColumns.Changed();
    if (fit)
        AutoFitColumns();
}

void TVTHeader::SetAutoSizeIndex(TColumnIndex c)
{
    FAutoSizeIndex = c;
    if (FOptions.Contains(hoAutoResize))
        AutoFitColumns();
}

TColumnIndex TVTHeader::MainColumn() const
{
    if (FColumns.Count() == 0)
        return NoColumn;
    // FMainColumn is stored unchecked, so it may be set before its column exists. Until it names a
    // real column, column 0 stands in for it.
    return FMainColumn >= 0 && FMainColumn < FColumns.Count() ? FMainColumn : 0;
}

void TVTHeader::SetMainColumn(TColumnIndex c)
{
    FMainColumn = c;
    FColumns.Changed();
}

void TVTHeader::SetSortColumn(TColumnIndex c)
{
    if (c == FSortColumn)
        return;
    FSortColumn = c;
    FColumns.Changed();
    // With toAutoSort the tree is sorted at once, but not under an update lock. There the column
    // is just stored, and EndUpdate reads it if it has to sort after structure changes.
    if (FTree && FTree->AutoOptions().Contains(toAutoSort) && c > NoColumn && FTree->UpdateCount() == 0)
        FTree->SortTree(c, FSortDirection);
}

void TVTHeader::SetSortDirection(TSortDirection d)
{
    // Setting the same direction again returns here and therefore does not sort the tree a second
    // time.
    if (d == FSortDirection)
        return;
    FSortDirection = d;
    FColumns.Changed();
    if (FTree && FTree->AutoOptions().Contains(toAutoSort) && FSortColumn > NoColumn &&
        FTree->UpdateCount() == 0)
        FTree->SortTree(FSortColumn, d);
}

void TVTHeader::SetHeight(int h)
{
    FHeight = std::max(1, h);
    FColumns.Changed();
}

void TVTHeader::SetImages(TImageList* il)
{
    FImages = il;
    // Asks to be told when the image list is destroyed; TBaseVirtualTree::Notification then clears
    // this pointer, which would otherwise dangle.
    if (il && FTree)
        FTree->FreeNotification(il);
    FColumns.Changed();
}

// Gives one column the width the others leave free. With a client width of 500 and a total of 430,
// of which this column takes 120, the others need 310 and it gets 190.
void TVTHeader::AutoFitColumns()
{
    TVirtualTreeColumn* c = FColumns.Items(FAutoSizeIndex);
    if (!c || !c->Visible() || !FTree)
        return;
    int others = FColumns.TotalWidth() - c->Width();
    // If the others are wider than the client area, the request is negative and SetWidth raises it
    // to the column's minimum. The total may then be wider than the tree.
    c->SetWidth(FTree->ClientWidth() - others);
}

// ---------------------------------------------------------------- tree: nodes

TBaseVirtualTree::TBaseVirtualTree(TComponent* AOwner)
    : TWinControl(AOwner), FHeader(std::make_unique<TVTHeader>(this)), FRoot(new TVirtualNode)
{
    // The root is an invisible node that holds the top level. Marked as initialized and expanded
    // from the start, it is not offered to OnInitNode or OnInitChildren.
    FRoot->States = vsInitialized | vsChildrenInitialized | vsExpanded;
    FTabStop = true;
    FColor = clWindow;
    FParentColor = false;
    FWidth = 200;
    FHeight = 100;
    FCanvas = std::make_unique<TCanvas>();
}

TBaseVirtualTree::~TBaseVirtualTree()
{
    if (FEditor) {
        FEditor->removeEventFilter(FEditor);
        FEditor = nullptr;
    }
    // The view lets go of the nodes first; then every node is freed once,
    // while the tree can still answer about it.
    if (FView)
        FView->setModel(nullptr);
    for (PVirtualNode n : FRoot->Children) {
        n->Parent = FRoot;
        FreeSubtree(n);
    }
    FRoot->Children.clear();
    delete FRoot;
    FRoot = nullptr;
    if (FModel)
        FModel->disconnect();
}

// Creates a node and links it into its parent, without telling the model or firing events; that is
// the caller's part. An index past the end appends.
PVirtualNode TBaseVirtualTree::MakeNode(PVirtualNode Parent, uint32_t At, void* Data)
{
    auto* n = new TVirtualNode;
    n->Parent = Parent;
    n->Data = Data;
    At = std::min<uint32_t>(At, Parent->ChildCount());
    Parent->Children.insert(Parent->Children.begin() + At, n);
    Renumber(Parent, At);
    // The parent now counts as having its children made, so InitChildren will not ask
    // OnInitChildren for more of them.
    Parent->States |= vsHasChildren | vsChildrenInitialized;
    ++FTotalCount;
    return n;
}

// Restores the rule that Children[i]->Index equals i from the first changed slot onward. The
// sibling walks and the model rows built by TVTQtModel::Of depend on it, so it must run after each
// change to a child list that shifts nodes.
void TBaseVirtualTree::Renumber(PVirtualNode Parent, uint32_t From)
{
    for (uint32_t i = From; i < Parent->ChildCount(); ++i)
        Parent->Children[i]->Index = i;
}

PVirtualNode TBaseVirtualTree::AddChild(PVirtualNode Parent, void* UserData)
{
    return InsertNode(Parent ? Parent : FRoot, amAddChildLast, UserData);
}

PVirtualNode TBaseVirtualTree::InsertNode(PVirtualNode Node, TVTNodeAttachMode Mode, void* UserData)
{
    if (!Node)
        Node = FRoot;
    PVirtualNode parent = Node;
    uint32_t at = 0;
    // Turns the mode into a parent and a slot. The root has no parent and so no place before or
    // after it, and those requests return nullptr.
    switch (Mode) {
    case amInsertBefore:
        if (Node == FRoot) return nullptr;
        parent = Node->Parent;
        at = Node->Index;
        break;
    case amInsertAfter:
        if (Node == FRoot) return nullptr;
        parent = Node->Parent;
        at = Node->Index + 1;
        break;
    case amAddChildFirst: at = 0; break;
    case amAddChildLast: at = Node->ChildCount(); break;
    default: return nullptr;
    }
    // Qt wants row changes bracketed by begin and end calls around the actual change. Under an
    // update lock the model is not told; NotifyStructure marks the structure as pending and
    // EndUpdate resets the view.
    bool live = FModel && FUpdateCount == 0;
    if (live)
        FModel->beginInsertRows(IndexOf(parent), int(at), int(at));
    PVirtualNode n = MakeNode(parent, at, UserData);
    if (live)
        FModel->endInsertRows();
    NotifyStructure(parent, crChildAdded);
    // Runs after endInsertRows, because the model must know the new row before the layout changes.
    // It sorts just the siblings; the returned pointer stays good, but the node's Index may no
    // longer be the one it was inserted at.
    if (FUpdateCount == 0 && FAutoOptions.Contains(toAutoSort) && FHeader->SortColumn() > NoColumn)
        Sort(parent, FHeader->SortColumn(), FHeader->SortDirection());
    return n;
}

uint32_t TBaseVirtualTree::ChildCount(PVirtualNode Node) const
{
    return (Node ? Node : FRoot)->ChildCount();
}

void TBaseVirtualTree::SetChildCount(PVirtualNode Node, uint32_t n)
{
    PVirtualNode p = Node ? Node : FRoot;
    uint32_t have = p->ChildCount();
    if (n == have) {
        // An unchanged count still settles the question: a node set to 0 children is not asked
        // again by InitChildren.
        p->States |= vsChildrenInitialized;
        return;
    }
    if (n < have) {
        // Deletes from the back, so no siblings need renumbering, and under a lock, so the view is
        // reset once instead of losing the rows one by one.
        BeginUpdate();
        while (p->ChildCount() > n)
            DeleteNode(p->Children.back());
        EndUpdate();
        return;
    }
    bool live = FModel && FUpdateCount == 0;
    // The last row is inclusive: growing from 3 to 5 children announces rows 3 and 4.
    if (live)
        FModel->beginInsertRows(IndexOf(p), int(have), int(n - 1));
    p->Children.reserve(n);
    // The new nodes are left uninitialized. ValidateNode runs OnInitNode for them when they are
    // first needed, which keeps a large count cheap to set.
    for (uint32_t i = have; i < n; ++i) {
        auto* c = new TVirtualNode;
        c->Parent = p;
        c->Index = i;
        p->Children.push_back(c);
        ++FTotalCount;
    }
    p->States |= vsHasChildren | vsChildrenInitialized;
    if (live)
        FModel->endInsertRows();
    NotifyStructure(p, crChildAdded);
}

void** TBaseVirtualTree::GetNodeData(PVirtualNode Node) const
{
    if (!Node || Node == FRoot || FNodeDataSize <= 0)
        return nullptr;
    // Gives the address of the node's own data slot, so the caller can read or replace the
    // pointer. The address is good until the node is freed.
    return &Node->Data;
}

unsigned TBaseVirtualTree::GetNodeLevel(PVirtualNode Node) const
{
    unsigned l = 0;
    if (!Node || Node == FRoot)
        return 0;
    // Counts the parents below the root: a top-level node has level 0 and its child level 1.
    for (PVirtualNode p = Node->Parent; p && p != FRoot; p = p->Parent)
        ++l;
    return l;
}

// Runs OnInitNode for a node on first need and turns the handler's answers into flags. Parents are
// initialized first, so a handler can rely on the data of the parent it is given.
void TBaseVirtualTree::ValidateNode(PVirtualNode Node)
{
    if (!Node || Node == FRoot || Node->Has(vsInitialized))
        return;
    if (Node->Parent)
        ValidateNode(Node->Parent);
    // Set before the event, so a handler that asks about this same node, for instance through
    // HasChildren, does not start the initialization again.
    Node->States |= vsInitialized;
    TVirtualNodeInitStates st;
    if (Node->Has(vsHasChildren))
        st << ivsHasChildren;
    Guard([&] { DoInitNode(Node->Parent == FRoot ? nullptr : Node->Parent, Node, st); });
    // The set was seeded with the present state, so a handler that leaves it alone keeps the flag.
    // If the handler takes it out, the flag goes only when no child nodes exist.
    if (st.Contains(ivsHasChildren))
        Node->States |= vsHasChildren;
    else if (Node->Children.empty())
        Node->States &= uint16_t(~vsHasChildren);
    if (st.Contains(ivsDisabled))
        Node->States |= vsDisabled;
    // The count goes up only for a node that was not selected yet. FSelectedCount must match the
    // number of vsSelected flags, because the selection methods stop early when it is 0.
    if (st.Contains(ivsSelected) && !Node->Has(vsSelected)) {
        Node->States |= vsSelected;
        ++FSelectedCount;
    }
}

void TBaseVirtualTree::DoInitNode(PVirtualNode Parent, PVirtualNode Node, TVirtualNodeInitStates& States)
{
    OnInitNode(this, Parent, Node, States);
}

void TBaseVirtualTree::ReinitNode(PVirtualNode Node, bool Recursive)
{
    if (!Node)
        return;
    if (Node != FRoot) {
        // Clearing the flag makes ValidateNode ask the handler again. Existing children stay, and
        // so do earlier disabled and selected flags, since ValidateNode adds those but does not
        // remove them.
        Node->States &= uint16_t(~vsInitialized);
        ValidateNode(Node);
    }
    if (Recursive)
        for (PVirtualNode c : Node->Children)
            ReinitNode(c, true);
    InvalidateView();
}

// May run OnInitNode to get its answer. True can also mean a mere promise: the flag is set while
// the child nodes are still to be made by InitChildren.
bool TBaseVirtualTree::HasChildren(PVirtualNode Node)
{
    if (!Node)
        return false;
    ValidateNode(Node);
    return Node->Has(vsHasChildren) || !Node->Children.empty();
}

void TBaseVirtualTree::SetHasChildren(PVirtualNode Node, bool v)
{
    if (!Node)
        return;
    if (v)
        Node->States |= vsHasChildren;
    else {
        // Real children have to go before the flag does, otherwise the node would deny having
        // children while they are still linked to it.
        DeleteChildren(Node);
        Node->States &= uint16_t(~vsHasChildren);
    }
    InvalidateNode(Node);
}

// Makes the children a node has promised, at the first moment they are needed. A node without
// vsHasChildren, or with children already, does not cause an event.
void TBaseVirtualTree::InitChildren(PVirtualNode Node)
{
    if (!Node || Node->Has(vsChildrenInitialized))
        return;
    // Set ahead of the event, so the handler is asked once and a nested call from inside it
    // returns at once.
    Node->States |= vsChildrenInitialized;
    if (!Node->Has(vsHasChildren) || !Node->Children.empty())
        return;
    uint32_t count = 0;
    Guard([&] { OnInitChildren(this, Node, count); });
    if (count > 0)
        SetChildCount(Node, count);
    else
        Node->States &= uint16_t(~vsHasChildren);
}

// ---------------------------------------------------------------- deleting

void TBaseVirtualTree::ForgetNode(PVirtualNode Node)
{
    // Drops the tree's own references to a node about to be freed. A new member that remembers a
    // node must be cleared here too, or it would dangle. The focus is missing because DeleteNode
    // and Clear take it away beforehand, where they can also report it.
    if (Node->Has(vsSelected)) {
        Node->States &= uint16_t(~vsSelected);
        --FSelectedCount;
    }
    if (FRangeAnchor == Node) FRangeAnchor = nullptr;
    if (FDropTargetNode == Node) FDropTargetNode = nullptr;
    if (FHotNode == Node) FHotNode = nullptr;
    if (FLastSearchNode == Node) FLastSearchNode = nullptr;
    if (FMouseDownNode == Node) {
        FMouseDownNode = nullptr;
        FMouseDownHit = THitInfo{};
    }
    if (FEditNode == Node) {
        // The edit is dropped without OnEdited or OnEditCancelled, as the node is on its way out.
        // The line edit is deleted later because this may run inside one of its own events.
        FEditNode = nullptr;
        if (FEditor) {
            QLineEdit* e = FEditor;
            FEditor = nullptr;
            e->hide();
            e->deleteLater();
        }
    }
}

// Frees the node and its subtree, children first; OnFreeNode runs once for
// each. The node is already out of its parent's list.
void TBaseVirtualTree::FreeSubtree(PVirtualNode Node)
{
    // From here on DeleteNode ignores the node, so a handler of OnFreeNode that deletes it again
    // does no harm.
    Node->States |= vsDeleting;
    for (PVirtualNode c : Node->Children)
        FreeSubtree(c);
    Node->Children.clear();
    // Comes before the event: the handler can still read the node's data, but the tree no longer
    // counts the node as selected or keeps it as an anchor.
    ForgetNode(Node);
    Guard([&] { DoFreeNode(Node); });
    --FTotalCount;
    delete Node;
}

void TBaseVirtualTree::DoFreeNode(PVirtualNode Node) { OnFreeNode(this, Node); }

void TBaseVirtualTree::DeleteNode(PVirtualNode Node)
{
    if (!Node || Node == FRoot) {
        if (Node == FRoot)
            Clear();
        return;
    }
    if (Node->Has(vsDeleting))
        return;
    PVirtualNode parent = Node->Parent;
    // Has to be found out while the node is still linked, because IsAncestor follows the Parent
    // pointers. Focus anywhere inside the subtree is lost with it.
    bool focusGone = FFocusedNode && (FFocusedNode == Node || IsAncestor(Node, FFocusedNode));
    if (focusGone)
        FFocusedNode = nullptr;
    bool live = FModel && FUpdateCount == 0;
    // Kept in a variable since both the model call and the erase need the same row.
    uint32_t at = Node->Index;
    if (live)
        FModel->beginRemoveRows(IndexOf(parent), int(at), int(at));
    parent->Children.erase(parent->Children.begin() + at);
    Renumber(parent, at);
    if (live)
        FModel->endRemoveRows();
    // The memory is freed after endRemoveRows. Until then model indexes can still carry this
    // node's address as their internal pointer.
    FreeSubtree(Node);
    // A parent that lost its last child stops promising children and is no longer expanded. The
    // root is left out because it has to stay expanded for the walks.
    if (parent != FRoot && parent->Children.empty()) {
        parent->States &= uint16_t(~(vsHasChildren | vsExpanded));
    }
    NotifyStructure(parent, crChildDeleted);
    // Reported last, when the lists and the model agree again. OnFocusChanging is not asked, since
    // the node is gone whatever the answer.
    if (focusGone)
        Guard([&] { OnFocusChanged(this, nullptr, FFocusedColumn); });
}

void TBaseVirtualTree::DeleteChildren(PVirtualNode Node)
{
    if (!Node)
        return;
    if (Node == FRoot) {
        Clear();
        return;
    }
    // The lock turns many removals into a single view reset, and taking the last child each time
    // avoids renumbering the rest.
    BeginUpdate();
    while (!Node->Children.empty())
        DeleteNode(Node->Children.back());
    EndUpdate();
}

void TBaseVirtualTree::Clear()
{
    if (FRoot->Children.empty())
        return;
    // Done while the nodes still exist, so that OnEditCancelled gets a live node.
    CancelEditNode();
    bool focusGone = FFocusedNode != nullptr;
    FFocusedNode = nullptr;
    bool live = FModel && FUpdateCount == 0;
    if (live)
        FModel->beginResetModel();
    std::vector<PVirtualNode> all;
    // The list is emptied before the first node is freed. Handlers of OnFreeNode that walk the
    // tree meanwhile find it empty instead of meeting freed nodes.
    all.swap(FRoot->Children);
    for (PVirtualNode n : all)
        FreeSubtree(n);
    FSelectedCount = 0;
    if (live)
        FModel->endResetModel();
    NotifyStructure(FRoot, crChildDeleted);
    if (focusGone)
        Guard([&] { OnFocusChanged(this, nullptr, FFocusedColumn); });
}

void TBaseVirtualTree::MoveTo(PVirtualNode Node, PVirtualNode Target, TVTNodeAttachMode Mode)
{
    if (!Node || Node == FRoot || Mode == amNoWhere)
        return;
    if (!Target)
        Target = FRoot;
    if (Target == Node || IsAncestor(Node, Target))
        return;  // a node cannot go into itself
    PVirtualNode newParent = Target;
    uint32_t at = 0;
    // The slot is counted with the node still in its old place. A target of the root gives a null
    // parent for the before and after modes, which the next test turns away.
    switch (Mode) {
    case amInsertBefore: newParent = Target->Parent; at = Target->Index; break;
    case amInsertAfter: newParent = Target->Parent; at = Target->Index + 1; break;
    case amAddChildFirst: at = 0; break;
    default: at = Target->ChildCount(); break;
    }
    if (!newParent)
        return;
    PVirtualNode oldParent = Node->Parent;
    uint32_t from = Node->Index;
    // Both slots around the node mean it stays where it is. In A B C, moving B after A gives slot
    // 1 and moving B before C gives slot 2; with B at 1, neither changes anything.
    if (oldParent == newParent && (at == from || at == from + 1))
        return;
    bool live = FModel && FUpdateCount == 0;
    // Qt also counts the destination row before the removal, so the slot is passed on uncorrected.
    // If the model refuses the move, the lists are changed anyway and the view is reset below.
    if (live && !FModel->beginMoveRows(IndexOf(oldParent), int(from), int(from), IndexOf(newParent), int(at))) {
        live = false;
        FStructurePending = true;
    }
    oldParent->Children.erase(oldParent->Children.begin() + from);
    Renumber(oldParent, from);
    // Taking the node out moved the later siblings down by one. Moving A behind C in A B C D
    // starts with slot 3; after the removal it is 2, and the result is B C A D.
    if (oldParent == newParent && at > from)
        --at;
    newParent->Children.insert(newParent->Children.begin() + at, Node);
    Node->Parent = newParent;
    Renumber(newParent, at);
    newParent->States |= vsHasChildren | vsChildrenInitialized;
    // An emptied parent loses its children flag and its expansion, as in DeleteNode.
    if (oldParent != FRoot && oldParent->Children.empty())
        oldParent->States &= uint16_t(~(vsHasChildren | vsExpanded));
    if (live)
        FModel->endMoveRows();
    else if (FModel && FUpdateCount == 0)
        ResetView();
    NotifyStructure(Node, crNodeMoved);
}

// ---------------------------------------------------------------- walking

PVirtualNode TBaseVirtualTree::GetFirst() const
{
    return FRoot->Children.empty() ? nullptr : FRoot->Children.front();
}

// Follows the last child down to the deepest level and returns the node itself if it has no
// children. Children on that path are created as needed, so events can run although the method is
// const.
PVirtualNode TBaseVirtualTree::GetLast(PVirtualNode Node) const
{
    PVirtualNode n = Node ? Node : FRoot;
    auto* self = const_cast<TBaseVirtualTree*>(this);
    for (;;) {
        self->InitChildren(n);
        if (n->Children.empty())
            break;
        n = n->Children.back();
    }
    return n == FRoot ? nullptr : n;
}

PVirtualNode TBaseVirtualTree::GetNext(PVirtualNode Node) const
{
    if (!Node)
        return nullptr;
    // The walk covers collapsed branches too and creates their children on the way. Going through
    // the whole tree with it therefore builds every promised branch; GetNextVisible avoids that.
    const_cast<TBaseVirtualTree*>(this)->InitChildren(Node);
    if (!Node->Children.empty())
        return Node->Children.front();
    // With no children to enter, climbs until an ancestor, or the node itself, has a next sibling.
    // Arriving at the root means the walk is over.
    for (PVirtualNode n = Node; n && n != FRoot; n = n->Parent)
        if (n->Index + 1 < n->Parent->ChildCount())
            return n->Parent->Children[n->Index + 1];
    return nullptr;
}

PVirtualNode TBaseVirtualTree::GetPrevious(PVirtualNode Node) const
{
    if (!Node || Node == FRoot)
        return nullptr;
    if (Node->Index == 0)
        return Node->Parent == FRoot ? nullptr : Node->Parent;
    // In tree order, what comes before a node is the last descendant of its previous sibling, or
    // that sibling if it has none. A first child is preceded by its parent.
    return GetLast(Node->Parent->Children[Node->Index - 1]);
}

PVirtualNode TBaseVirtualTree::GetFirstChild(PVirtualNode Node) const
{
    PVirtualNode n = Node ? Node : FRoot;
    const_cast<TBaseVirtualTree*>(this)->InitChildren(n);
    return n->Children.empty() ? nullptr : n->Children.front();
}

PVirtualNode TBaseVirtualTree::GetLastChild(PVirtualNode Node) const
{
    PVirtualNode n = Node ? Node : FRoot;
    const_cast<TBaseVirtualTree*>(this)->InitChildren(n);
    return n->Children.empty() ? nullptr : n->Children.back();
}

PVirtualNode TBaseVirtualTree::GetNextSibling(PVirtualNode Node) const
{
    if (!Node || Node == FRoot || Node->Index + 1 >= Node->Parent->ChildCount())
        return nullptr;
    return Node->Parent->Children[Node->Index + 1];
}

PVirtualNode TBaseVirtualTree::GetPreviousSibling(PVirtualNode Node) const
{
    if (!Node || Node == FRoot || Node->Index == 0)
        return nullptr;
    return Node->Parent->Children[Node->Index - 1];
}

// Tells whether all ancestors are expanded, not whether the row is scrolled into sight.
bool TBaseVirtualTree::IsVisibleNode(PVirtualNode Node) const
{
    if (!Node || Node == FRoot)
        return false;
    for (PVirtualNode p = Node->Parent; p && p != FRoot; p = p->Parent)
        if (!p->Has(vsExpanded))
            return false;
    return true;
}

bool TBaseVirtualTree::IsAncestor(PVirtualNode Ancestor, PVirtualNode Node) const
{
    if (!Ancestor || !Node)
        return false;
    // Starts at the parent, so a node is not its own ancestor. The loop goes up through the root,
    // which makes the root an ancestor of the other nodes in the tree.
    for (PVirtualNode p = Node->Parent; p; p = p->Parent)
        if (p == Ancestor)
            return true;
    return false;
}

PVirtualNode TBaseVirtualTree::GetNextVisible(PVirtualNode Node) const
{
    if (!Node)
        return nullptr;
    // Children are entered only when expanded, and none are created: SetExpanded has made them
    // before it sets the flag.
    if (Node->Has(vsExpanded) && !Node->Children.empty())
        return Node->Children.front();
    for (PVirtualNode n = Node; n && n != FRoot; n = n->Parent)
        if (n->Index + 1 < n->Parent->ChildCount())
            return n->Parent->Children[n->Index + 1];
    return nullptr;
}

PVirtualNode TBaseVirtualTree::GetPreviousVisible(PVirtualNode Node) const
{
    if (!Node || Node == FRoot)
        return nullptr;
    if (Node->Index == 0)
        return Node->Parent == FRoot ? nullptr : Node->Parent;
    PVirtualNode n = Node->Parent->Children[Node->Index - 1];
    // Goes down through the open branches of the previous sibling, whose last open row is the one
    // directly above this node.
    while (n->Has(vsExpanded) && !n->Children.empty())
        n = n->Children.back();
    return n;
}

PVirtualNode TBaseVirtualTree::GetLastVisible() const
{
    PVirtualNode n = FRoot;
    // The root is let through by name, so the descent starts at the top level; below it only
    // expanded nodes are entered.
    while ((n == FRoot || n->Has(vsExpanded)) && !n->Children.empty())
        n = n->Children.back();
    return n == FRoot ? nullptr : n;
}

// ---------------------------------------------------------------- expansion

void TBaseVirtualTree::SetExpanded(PVirtualNode Node, bool v)
{
    if (!Node || Node == FRoot || Node->Has(vsExpanded) == v)
        return;
    if (v) {
        // May initialize the node first, since OnInitNode decides whether it has children to show.
        if (!HasChildren(Node))
            return;
        bool allowed = true;
        if (!Guard([&] { OnExpanding(this, Node, allowed); }) || !allowed)
            return;
        // After OnExpanding, so a handler can still add the children itself. If there are none in
        // the end, the node stays collapsed and OnExpanded is not fired.
        InitChildren(Node);
        if (Node->Children.empty())
            return;
        Node->States |= vsExpanded;
        // Without a lock the view follows at once. With one, the pending mark makes EndUpdate
        // reset the view.
        if (FView && FUpdateCount == 0)
            FView->setExpanded(IndexOf(Node), true);
        else
            FStructurePending = FStructurePending || FView;
        Guard([&] { OnExpanded(this, Node); });
    } else {
        bool allowed = true;
        if (!Guard([&] { OnCollapsing(this, Node, allowed); }) || !allowed)
            return;
        Node->States &= uint16_t(~vsExpanded);
        if (FView && FUpdateCount == 0)
            FView->setExpanded(IndexOf(Node), false);
        else
            FStructurePending = FStructurePending || FView;
        // Focus inside a collapsed branch moves up to the branch.
        if (FFocusedNode && IsAncestor(Node, FFocusedNode))
            ChangeFocus(Node, FFocusedColumn);
        Guard([&] { OnCollapsed(this, Node); });
    }
}

void TBaseVirtualTree::ApplyExpansion(PVirtualNode From, bool Expand)
{
    PVirtualNode stop = From == FRoot ? nullptr : GetNextSibling(From);
    if (From != FRoot && !stop)
        for (PVirtualNode p = From; p && p != FRoot && !stop; p = p->Parent)
            stop = GetNextSibling(p);
    // Checked once up front, so a large tree without handlers is spared a guarded call per node.
    const bool askExpand = OnExpanding.Assigned() || OnExpanded.Assigned();
    const bool askCollapse = OnCollapsing.Assigned() || OnCollapsed.Assigned();
    // An explicit stack replaces recursion. Children are pushed in reverse, so nodes are taken off
    // in the order they are displayed, with a parent handled before its children.
    std::vector<PVirtualNode> stack;
    if (From == FRoot)
        for (auto it = FRoot->Children.rbegin(); it != FRoot->Children.rend(); ++it)
            stack.push_back(*it);
    else
        stack.push_back(From);
    while (!stack.empty()) {
        PVirtualNode n = stack.back();
        stack.pop_back();
        if (Expand) {
            if (!n->Has(vsExpanded) && HasChildren(n)) {
                bool allowed = true;
                // A refusal skips the whole subtree, because the node's children have not been
                // pushed yet. The same holds for a refused collapse below.
                if (askExpand && (!Guard([&] { OnExpanding(this, n, allowed); }) || !allowed))
                    continue;
                InitChildren(n);
                if (n->Children.empty())
                    continue;
                n->States |= vsExpanded;
                if (askExpand)
                    Guard([&] { OnExpanded(this, n); });
            }
        } else if (n->Has(vsExpanded)) {
            bool allowed = true;
            if (askCollapse && (!Guard([&] { OnCollapsing(this, n, allowed); }) || !allowed))
                continue;
            n->States &= uint16_t(~vsExpanded);
            if (askCollapse)
                Guard([&] { OnCollapsed(this, n); });
        }
        // When collapsing, a child that is closed but has children is visited as well, since nodes
        // further down may still be expanded. Leaves are left out. When expanding, each child is
        // taken, as its own children may not have been made yet.
        for (auto it = n->Children.rbegin(); it != n->Children.rend(); ++it)
            if (Expand || (*it)->Has(vsExpanded) || !(*it)->Children.empty())
                stack.push_back(*it);
    }
}

void TBaseVirtualTree::FullExpand(PVirtualNode Node)
{
    PVirtualNode from = Node ? Node : FRoot;
    BeginUpdate();
    ApplyExpansion(from, true);
    // ApplyExpansion sets the flags without telling the view. This mark is what makes EndUpdate
    // reset it, even if no nodes were added.
    FStructurePending = true;
    EndUpdate();
}

void TBaseVirtualTree::FullCollapse(PVirtualNode Node)
{
    PVirtualNode from = Node ? Node : FRoot;
    BeginUpdate();
    ApplyExpansion(from, false);
    FStructurePending = true;
    EndUpdate();
    // Done after the lock has ended, so that the change of focus can scroll. The focus climbs to
    // the nearest ancestor that is still visible, at the latest to the top level.
    if (FFocusedNode && !IsVisibleNode(FFocusedNode)) {
        PVirtualNode n = FFocusedNode;
        while (n->Parent != FRoot && !IsVisibleNode(n))
            n = n->Parent;
        ChangeFocus(n, FFocusedColumn);
    }
}

bool TBaseVirtualTree::ScrollIntoView(PVirtualNode Node, bool Center)
{
    if (!Node || Node == FRoot)
        return false;
    // Opens closed ancestors through SetExpanded, so handlers are asked and may refuse.
    for (PVirtualNode p = Node->Parent; p && p != FRoot; p = p->Parent)
        if (!p->Has(vsExpanded))
            SetExpanded(p, true);
    // The result still says true here: the ancestors were handled, and just the scrolling is left
    // out without a view or under a lock.
    if (!FView || FUpdateCount > 0)
        return true;
    // In a tree without columns MainColumn gives NoColumn; the model index needs a real column, so
    // 0 is used instead.
    FView->scrollTo(IndexOf(Node, std::max(0, FHeader->MainColumn())),
                    Center ? QAbstractItemView::PositionAtCenter : QAbstractItemView::EnsureVisible);
    return true;
}

// ---------------------------------------------------------------- focus, selection

void TBaseVirtualTree::ChangeFocus(PVirtualNode Node, TColumnIndex Column)
{
    // The root stands for no focus, so handlers do not get to see it.
    if (Node == FRoot)
        Node = nullptr;
    if (Node == FFocusedNode && Column == FFocusedColumn)
        return;
    bool allowed = true;
    // Fired before anything has changed. A refusal or a failed handler leaves the focus as it was,
    // with no repaint and no OnFocusChanged.
    if (!Guard([&] { OnFocusChanging(this, FFocusedNode, Node, FFocusedColumn, Column, allowed); }) ||
        !allowed)
        return;
    PVirtualNode old = FFocusedNode;
    FFocusedNode = Node;
    FFocusedColumn = Column;
    InvalidateNode(old);
    if (Node) {
        // Brings the node into sight, which may expand its ancestors. Setting the focus can
        // therefore fire expansion events before OnFocusChanged.
        ScrollIntoView(Node, FSelectionOptions.Contains(toCenterScrollIntoView));
        InvalidateNode(Node);
    }
    Guard([&] { OnFocusChanged(this, Node, Column); });
}

void TBaseVirtualTree::SetFocusedNode(PVirtualNode Node) { ChangeFocus(Node, FFocusedColumn); }

void TBaseVirtualTree::SetFocusedColumn(TColumnIndex c) { ChangeFocus(FFocusedNode, c); }

void TBaseVirtualTree::SetSelected(PVirtualNode Node, bool v)
{
    if (!Node || Node == FRoot || Node->Has(vsSelected) == v)
        return;
    if (v && !FSelectionOptions.Contains(toMultiSelect) && FSelectedCount > 0) {
        // Without multiple selection the previous choice is cleared first. The walk can go on from
        // a node just deselected, because GetNextSelected uses its place in the tree and not its
        // flag.
        for (PVirtualNode n = GetFirstSelected(); n; n = GetNextSelected(n)) {
            n->States &= uint16_t(~vsSelected);
            InvalidateNode(n);
        }
        // Reset after the loop and not before, as GetFirstSelected returns nullptr at once when
        // the count is 0.
        FSelectedCount = 0;
    }
    if (v) {
        Node->States |= vsSelected;
        ++FSelectedCount;
    } else {
        Node->States &= uint16_t(~vsSelected);
        --FSelectedCount;
    }
    InvalidateNode(Node);
    Guard([&] { OnChange(this, Node); });
}

void TBaseVirtualTree::ClearSelection()
{
    if (FSelectedCount == 0)
        return;
    for (PVirtualNode n = GetFirstSelected(); n; n = GetNextSelected(n))
        n->States &= uint16_t(~vsSelected);
    FSelectedCount = 0;
    InvalidateView();
    // A null node in OnChange tells the handler that the selection changed as a whole.
    Guard([&] { OnChange(this, nullptr); });
}

void TBaseVirtualTree::SelectAll(bool VisibleOnly)
{
    if (!FSelectionOptions.Contains(toMultiSelect))
        return;
    // Without VisibleOnly the walk uses GetNext, which creates the children of collapsed nodes so
    // that they are selected too.
    for (PVirtualNode n = GetFirst(); n; n = VisibleOnly ? GetNextVisible(n) : GetNext(n))
        if (!n->Has(vsSelected)) {
            n->States |= vsSelected;
            ++FSelectedCount;
        }
    InvalidateView();
    Guard([&] { OnChange(this, nullptr); });
}

PVirtualNode TBaseVirtualTree::GetFirstSelected() const
{
    if (FSelectedCount == 0)
        return nullptr;
    // Needs two rounds at most: if the first node is not selected, GetNextSelected already jumps
    // to one that is.
    for (PVirtualNode n = GetFirst(); n; n = GetNextSelected(n))
        if (n->Has(vsSelected))
            return n;
    return nullptr;
}

PVirtualNode TBaseVirtualTree::GetNextSelected(PVirtualNode Node) const
{
    // Children not made yet cannot be selected: walk only what exists.
    auto next = [this](PVirtualNode n) -> PVirtualNode {
        if (!n->Children.empty())
            return n->Children.front();
        for (; n && n != FRoot; n = n->Parent)
            if (n->Index + 1 < n->Parent->ChildCount())
                return n->Parent->Children[n->Index + 1];
        return nullptr;
    };
    for (PVirtualNode n = Node ? next(Node) : nullptr; n; n = next(n))
        if (n->Has(vsSelected))
            return n;
    return nullptr;
}

std::vector<PVirtualNode> TBaseVirtualTree::GetSortedSelection() const
{
    // A snapshot in tree order, from top to bottom. It holds plain pointers, so deleting a node
    // makes its own entry and those of its descendants invalid.
    std::vector<PVirtualNode> v;
    for (PVirtualNode n = GetFirstSelected(); n; n = GetNextSelected(n))
        v.push_back(n);
    return v;
}

void TBaseVirtualTree::SetDisabled(PVirtualNode Node, bool v)
{
    if (!Node || Node == FRoot)
        return;
    if (v)
        Node->States |= vsDisabled;
    else
        Node->States &= uint16_t(~vsDisabled);
    InvalidateNode(Node);
}

void TBaseVirtualTree::SelectRange(PVirtualNode From, PVirtualNode To)
{
    if (!From || !To)
        return;
    // Which one comes first on screen.
    PVirtualNode a = From, b = To;
    // Looks for To below From; if it is not met, To is taken to be above. With From in row 4 and
    // To in row 1, the walk finds nothing and the range runs from 1 to 4, four nodes.
    for (PVirtualNode n = From; n; n = GetNextVisible(n))
        if (n == To) {
            a = From;
            b = To;
            goto ordered;
        }
    a = To;
    b = From;
ordered:
    for (PVirtualNode n = GetFirstSelected(); n; n = GetNextSelected(n))
        n->States &= uint16_t(~vsSelected);
    // The old selection is gone at this point, so the loop can count each node it marks without
    // testing its flag.
    FSelectedCount = 0;
    for (PVirtualNode n = a; n; n = GetNextVisible(n)) {
        n->States |= vsSelected;
        ++FSelectedCount;
        if (n == b)
            break;
    }
    InvalidateView();
    Guard([&] { OnChange(this, To); });
}

// ---------------------------------------------------------------- checks

void TBaseVirtualTree::SetCheckType(PVirtualNode Node, TCheckType t)
{
    if (!Node || Node == FRoot)
        return;
    Node->CheckType = t;
    InvalidateNode(Node);
}

// Changes and repaints one node without events or effects on relatives. The methods that pass a
// state up and down use it, so a cascade does not fire OnChecking and OnChecked for each node it
// reaches.
void TBaseVirtualTree::SetCheckStateRaw(PVirtualNode Node, TCheckState s)
{
    if (Node->CheckState != s) {
        Node->CheckState = s;
        InvalidateNode(Node);
    }
}

static bool IsChecked(TCheckState s) { return s == csCheckedNormal || s == csCheckedPressed; }
static bool IsUnchecked(TCheckState s) { return s == csUncheckedNormal || s == csUncheckedPressed; }

void TBaseVirtualTree::PropagateCheckDown(PVirtualNode Node, TCheckState s)
{
    for (PVirtualNode c : Node->Children) {
        if (c->CheckType != ctCheckBox && c->CheckType != ctTriStateCheckBox)
            continue;
        SetCheckStateRaw(c, s);
        // A plain check box takes the state but does not hand it on; only tri-state nodes do.
        // Nodes of another check type are skipped together with what is below them, and children
        // not created yet are not reached.
        if (c->CheckType == ctTriStateCheckBox)
            PropagateCheckDown(c, s);
    }
}

// Recomputes tri-state parents from their direct children, going up until a parent is of another
// type. Two checked children and one unchecked make the parent mixed; three checked ones make it
// checked.
void TBaseVirtualTree::UpdateParentCheck(PVirtualNode Node)
{
    for (PVirtualNode p = Node; p && p != FRoot && p->CheckType == ctTriStateCheckBox; p = p->Parent) {
        bool anyChecked = false, anyUnchecked = false, anyMixed = false;
        for (PVirtualNode c : p->Children) {
            if (c->CheckType != ctCheckBox && c->CheckType != ctTriStateCheckBox)
                continue;
            if (IsChecked(c->CheckState)) anyChecked = true;
            else if (IsUnchecked(c->CheckState)) anyUnchecked = true;
            else anyMixed = true;
        }
        // Without check boxes among the children there is nothing to derive a state from, so the
        // parent keeps its own.
        if (!anyChecked && !anyUnchecked && !anyMixed)
            break;
        TCheckState s = anyMixed || (anyChecked && anyUnchecked) ? csMixedNormal
                        : anyChecked                             ? csCheckedNormal
                                                                 : csUncheckedNormal;
        // The ancestors above depend on this node's state alone as far as this branch goes, so if
        // it does not change, neither do they.
        if (p->CheckState == s)
            break;
        SetCheckStateRaw(p, s);
    }
}

void TBaseVirtualTree::SetCheckState(PVirtualNode Node, TCheckState s)
{
    if (!Node || Node == FRoot || Node->CheckState == s)
        return;
    bool allowed = true;
    if (!Guard([&] { OnChecking(this, Node, s, allowed); }) || !allowed)
        return;
    SetCheckStateRaw(Node, s);
    if (FAutoOptions.Contains(toAutoTristateTracking)) {
        // A mixed state says nothing definite about the children, so it is not passed down. The
        // parents come last because UpdateParentCheck reads the state this node has just received.
        if (Node->CheckType == ctTriStateCheckBox && !(s == csMixedNormal || s == csMixedPressed))
            PropagateCheckDown(Node, s);
        UpdateParentCheck(Node->Parent);
    }
    Guard([&] { OnChecked(this, Node); });
}

void TBaseVirtualTree::ToggleCheck(PVirtualNode Node)
{
    if (!Node || Node == FRoot || Disabled(Node))
        return;
    switch (Node->CheckType) {
    case ctCheckBox:
    case ctTriStateCheckBox:
        // A mixed box does not count as checked, so the first toggle checks it and the next one
        // clears it.
        SetCheckState(Node, IsChecked(Node->CheckState) ? csUncheckedNormal : csCheckedNormal);
        break;
    case ctButton:
        // A button has no state to switch; the event is its whole effect.
        Guard([&] { OnChecked(this, Node); });
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------- sorting

int TBaseVirtualTree::DoCompare(PVirtualNode Node1, PVirtualNode Node2, TColumnIndex Column)
{
    // Starts as equal: if no handler answers, the stable sort leaves the nodes in their present
    // order.
    int r = 0;
    OnCompareNodes(this, Node1, Node2, Column, r);
    return r;
}

// A stable merge sort of sibling lists. The compare callbacks read each
// node's data, which for a long list lies all over memory: while two runs
// are merged, the nodes a few places ahead in each run and the data of the
// next ones are fetched early, so the reads of one step overlap the waits
// of the next instead of queueing behind them.
template <class Less>
void StableSortNodes(std::vector<PVirtualNode>& v, Less less)
{
    const size_t n = v.size();
    if (n < 2)
        return;
    // Runs small enough that their nodes and data stay in the cache while
    // they are sorted.
    constexpr size_t kRun = 1024;
    // With 3000 nodes this gives runs of 1024, 1024 and 952, each sorted by itself.
    for (size_t b = 0; b < n; b += kRun)
        std::stable_sort(v.begin() + long(b), v.begin() + long(std::min(n, b + kRun)), less);
    if (n <= kRun)
        return;
    std::vector<PVirtualNode> buffer(n);
    PVirtualNode* src = v.data();
    PVirtualNode* dst = buffer.data();
    constexpr size_t kNodeAhead = 16, kDataAhead = 8;
    // The node 16 places ahead is fetched first, so that eight steps later its Data pointer can be
    // read without a wait and what it points to fetched in turn. The bounds keep both reads inside
    // the run.
    const auto ahead = [&](size_t at, size_t end) {
        if (at + kNodeAhead < end)
            __builtin_prefetch(src[at + kNodeAhead]);
        if (at + kDataAhead < end)
            __builtin_prefetch(src[at + kDataAhead]->Data);
    };
    // The sorted runs double in length with each pass. For 3000 nodes, width 1024 merges the first
    // two runs and carries the third over, width 2048 merges the remaining two, and 4096 ends the
    // loop.
    for (size_t width = kRun; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            const size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) {
                ahead(i, mid);
                ahead(j, hi);
                // The right run wins only when strictly smaller. On a tie the left node goes
                // first, and this keeps the sort stable.
                if (less(src[j], src[i]))
                    dst[k++] = src[j++];
                else
                    dst[k++] = src[i++];
            }
            while (i < mid)
                dst[k++] = src[i++];
            while (j < hi)
                dst[k++] = src[j++];
        }
        std::swap(src, dst);
    }
    // The two buffers swap roles after each pass, so an odd number of passes leaves the result in
    // the helper buffer. 1500 nodes need one pass and are copied back; 3000 need two and are not.
    if (src != v.data())
        std::copy(src, src + n, v.data());
}

// Sorts a copy of each child list first, so a compare callback that raises
// leaves every list as it was; only then the lists and the view change.
void TBaseVirtualTree::SortChildren(PVirtualNode Node, TColumnIndex Column, TSortDirection Direction,
                                    bool Recursive)
{
    // Without a handler there is no order to sort by, except in a TVirtualStringTree, which goes
    // ahead without one.
    if (!OnCompareNodes.Assigned() && !dynamic_cast<TVirtualStringTree*>(this))
        return;
    std::vector<std::pair<PVirtualNode, std::vector<PVirtualNode>>> sorted;
    std::vector<PVirtualNode> todo{Node};
    const int sign = Direction == sdDescending ? -1 : 1;
    try {
        while (!todo.empty()) {
            PVirtualNode p = todo.back();
            todo.pop_back();
            if (p->ChildCount() > 1) {
                std::vector<PVirtualNode> v = p->Children;
                // The direction flips the sign of the comparison rather than the finished list, so
                // nodes that compare equal keep their order both ways.
                StableSortNodes(v, [&](PVirtualNode a, PVirtualNode b) { return sign * DoCompare(a, b, Column) < 0; });
                sorted.emplace_back(p, std::move(v));
            }
            // Goes through children that exist already; sorting does not create new ones. A list
            // with a single child needs no sorting but is still followed downward.
            if (Recursive)
                for (PVirtualNode c : p->Children)
                    if (!c->Children.empty())
                        todo.push_back(c);
        }
    } catch (...) {
        Application->HandleException(this);
        return;
    }
    if (sorted.empty())
        return;
    bool live = FModel && FUpdateCount == 0;
    // Must be sent before the lists change, so that views can prepare their persistent indexes.
    if (live)
        emit FModel->layoutAboutToBeChanged();
    for (auto& [p, v] : sorted) {
        p->Children = std::move(v);
        Renumber(p, 0);
    }
    if (live) {
        // Saved indexes still hold the old row but also the node's address. After Renumber, Of
        // builds the new index from the node: one that moved from row 5 to row 2 gets row 2 with
        // the same pointer. The view's expansion and current row thus stay with their nodes.
        QModelIndexList from = FModel->persistentIndexList();
        QModelIndexList to;
        to.reserve(from.size());
        for (const QModelIndex& i : from) {
            auto* n = static_cast<PVirtualNode>(i.internalPointer());
            to.push_back(FModel->Of(n, i.column()));
        }
        FModel->changePersistentIndexList(from, to);
        emit FModel->layoutChanged();
    } else if (FModel) {
        FStructurePending = true;
    }
}

void TBaseVirtualTree::Sort(PVirtualNode Node, TColumnIndex Column, TSortDirection Direction, bool)
{
    SortChildren(Node ? Node : FRoot, Column, Direction, false);
}

void TBaseVirtualTree::SortTree(TColumnIndex Column, TSortDirection Direction, bool)
{
    SortChildren(FRoot, Column, Direction, true);
}

// ---------------------------------------------------------------- type-ahead

int TBaseVirtualTree::DoIncrementalSearch(PVirtualNode Node, const std::string& Text)
{
    // The default means no match; FindIncremental takes 0 as a hit.
    int r = 1;
    OnIncrementalSearch(this, Node, Text, r);
    return r;
}

// Steps to the next search candidate in the chosen direction and wraps around at either end, so a
// search can begin anywhere and still reach the nodes before its start.
PVirtualNode TBaseVirtualTree::NextForSearch(PVirtualNode Node) const
{
    PVirtualNode n = Node;
    for (;;) {
        if (FSearchDirection == sdForward) {
            n = FIncrementalSearch == isVisibleOnly ? GetNextVisible(n) : GetNext(n);
            if (!n)
                n = GetFirst();
        } else {
            n = FIncrementalSearch == isVisibleOnly ? GetPreviousVisible(n) : GetPrevious(n);
            if (!n)
                n = FIncrementalSearch == isVisibleOnly ? GetLastVisible() : GetLast();
        }
        if (!n || FIncrementalSearch != isInitializedOnly || n->Has(vsInitialized))
            return n;
        // Back at the beginning without an initialized node: returning it ends the loop, which
        // could otherwise go round forever.
        if (n == Node)
            return n;
    }
}

PVirtualNode TBaseVirtualTree::FindIncremental(const std::string& Text, PVirtualNode StartNode)
{
    if (Text.empty() || FRoot->Children.empty())
        return nullptr;
    PVirtualNode start = StartNode ? StartNode : GetFirst();
    PVirtualNode n = start;
    bool ok = Guard([&] {
        // Tests the start node first and then goes once around the ring. A hit leaves the lambda
        // with n on the match; coming back to the start sets it to null.
        do {
            // The handler compares against the node's data, which OnInitNode may have yet to fill
            // in.
            ValidateNode(n);
            if (DoIncrementalSearch(n, Text) == 0)
                return;
            n = NextForSearch(n);
        } while (n && n != start);
        n = nullptr;
    });
    return ok ? n : nullptr;
}

PVirtualNode TBaseVirtualTree::TypeAhead(char Ch)
{
    if (FIncrementalSearch == isNone)
        return nullptr;
    int64_t now = int64_t(GetTickCount64());
    // Keys typed close together add up to one text. A pause longer than FSearchTimeout starts a
    // new one.
    if (now - FLastSearchTick > FSearchTimeout)
        FSearchBuffer.clear();
    FLastSearchTick = now;
    bool fresh = FSearchBuffer.empty();
    if (Ch == '\b') {
        if (!FSearchBuffer.empty())
            FSearchBuffer.pop_back();
        // After a backspace the shortened text is tried on the start node itself, as for a text
        // that grows.
        fresh = false;
    } else {
        FSearchBuffer.push_back(Ch);
    }
    if (FSearchBuffer.empty())
        return nullptr;
    PVirtualNode start = nullptr;
    switch (FSearchStart) {
    case ssAlwaysStartOver: start = GetFirst(); break;
    case ssLastHit: start = FLastSearchNode ? FLastSearchNode : FFocusedNode; break;
    case ssFocusedNode: start = FFocusedNode; break;
    }
    // A new search begins behind the focused node, so typing the same
    // letter again moves on; a longer text is tried on the focused node
    // first.
    if (start && fresh)
        start = NextForSearch(start);
    PVirtualNode found = FindIncremental(FSearchBuffer, start);
    if (found) {
        FLastSearchNode = found;
        // Needed with multiple selection, where SetSelected would add the hit to the nodes already
        // selected. Without a hit, selection and focus stay put, but the typed character remains
        // in the buffer.
        ClearSelection();
        SetSelected(found, true);
        FRangeAnchor = found;
        ChangeFocus(found, FFocusedColumn);
    }
    return found;
}

// ---------------------------------------------------------------- update lock

void TBaseVirtualTree::BeginUpdate()
{
    // Locks nest, and painting stops with the outermost one. Each call needs its own EndUpdate.
    if (FUpdateCount++ == 0 && FView)
        FView->viewport()->setUpdatesEnabled(false);
}

void TBaseVirtualTree::EndUpdate()
{
    if (FUpdateCount == 0)
        return;
    if (FUpdateCount > 1) {
        --FUpdateCount;
        return;
    }
    // Nodes added or deleted under the lock never reached the view's model,
    // so its persistent indexes may still name freed nodes: the pending sort
    // runs while the lock still holds (no row moves are announced) and the
    // view is reset afterwards.
    if (FStructurePending && FAutoOptions.Contains(toAutoSort) && FHeader->SortColumn() > NoColumn)
        SortChildren(FRoot, FHeader->SortColumn(), FHeader->SortDirection(), true);
    // Lowered to zero after the sort, so that the sort runs as locked while the reset and the
    // events below run unlocked.
    FUpdateCount = 0;
    if (FView)
        FView->viewport()->setUpdatesEnabled(true);
    if (FStructurePending) {
        // Cleared before the event, so changes a handler makes under a new lock are recorded
        // afresh. The single crAccumulated event stands for everything that happened under the
        // lock.
        FStructurePending = false;
        ResetView();
        Guard([&] { DoStructureChange(nullptr, crAccumulated); });
    } else {
        InvalidateView();
    }
}

void TBaseVirtualTree::NotifyStructure(PVirtualNode Node, TChangeReason Reason)
{
    if (FUpdateCount > 0) {
        // Single changes are not reported under a lock; the mark makes EndUpdate reset the view
        // and send one summary event.
        FStructurePending = true;
        return;
    }
    Guard([&] { DoStructureChange(Node == FRoot ? nullptr : Node, Reason); });
}

void TBaseVirtualTree::DoStructureChange(PVirtualNode Node, TChangeReason Reason)
{
    OnStructureChange(this, Node, Reason);
}

// ---------------------------------------------------------------- editing

bool TBaseVirtualTree::EditNode(PVirtualNode Node, TColumnIndex Column)
{
    if (!Node || Node == FRoot || !FMiscOptions.Contains(toEditable) || Disabled(Node))
        return false;
    // A running edit is accepted first, as there is one editor at a time. This happens before the
    // new node is asked about.
    EndEditNode();
    bool allowed = true;
    if (!Guard([&] { OnEditing(this, Node, Column, allowed); }) || !allowed)
        return false;
    // The cell has to be in sight before its rectangle is measured, since the editor is placed
    // there. An empty rectangle ends the attempt.
    ScrollIntoView(Node, false);
    Widget();
    TVTCellLayout l = CellLayout(Node, Column);
    if (l.Content.IsEmpty())
        return false;
    std::string text;
    if (!Guard([&] { text = DoGetEditText(Node, Column); }))
        return false;
    FEditNode = Node;
    FEditColumn = Column;
    // A child of the viewport, so the cell rectangle can be used directly as its geometry.
    FEditor = new QLineEdit(FView->viewport());
    FEditor->setFont(Font()->ToQFont());
    FEditor->setFrame(true);
    FEditor->setGeometry(ToQRect(l.Content));
    FEditor->setText(ToQString(text));
    FEditor->selectAll();
    struct Filter : QObject {
        TBaseVirtualTree* Tree;
        explicit Filter(TBaseVirtualTree* t, QObject* parent) : QObject(parent), Tree(t) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::KeyPress) {
                int k = static_cast<QKeyEvent*>(e)->key();
                if (k == Qt::Key_Return || k == Qt::Key_Enter) {
                    Tree->EndEditNode();
                    // Returning true keeps the key from going on to the line edit, which may
                    // already be hidden and waiting for deletion.
                    return true;
                }
                if (k == Qt::Key_Escape) {
                    Tree->CancelEditNode();
                    return true;
                }
            } else if (e->type() == QEvent::FocusOut) {
                // Ends when the focus stays elsewhere: a menu that started
                // the edit gives the focus back to the tree as it closes,
                // and the editor then takes it again.
                QTimer::singleShot(0, Tree->FView, [t = Tree, editor = QPointer<QLineEdit>(Tree->FEditor)] {
                    // The guarded pointer is null if the editor has been deleted meanwhile, and
                    // the comparison makes sure it is still the current one. A late check from an
                    // earlier edit thus cannot end a newer one.
                    if (editor && editor == t->FEditor && !editor->hasFocus())
                        t->EndEditNode();
                });
            }
            return false;
        }
    };
    // The editor is the filter's parent, so the filter is deleted along with it.
    FEditor->installEventFilter(new Filter(this, FEditor));
    FEditor->show();
    FEditor->setFocus();
    // Started from a menu, the edit gets the focus back once the menu has
    // closed and handed it to the window's previous focus.
    QTimer::singleShot(0, FEditor, [editor = FEditor] {
        // The editor is also the timer's context, so nothing runs once it is deleted. If the edit
        // ended before the timer fires, it is merely hidden, and this test keeps the focus from
        // going back to it.
        if (editor->isVisible())
            editor->setFocus();
    });
    return true;
}

void TBaseVirtualTree::EndEditNode() { EditorDone(true); }
void TBaseVirtualTree::CancelEditNode() { EditorDone(false); }

void TBaseVirtualTree::EditorDone(bool Accept)
{
    if (!FEditor)
        return;
    QLineEdit* e = FEditor;
    // Cleared before the editor is hidden. Hiding can take its focus away, and the focus handler
    // would otherwise see a current editor and end the edit again.
    FEditor = nullptr;
    PVirtualNode node = FEditNode;
    TColumnIndex col = FEditColumn;
    FEditNode = nullptr;
    std::string text = FromQString(e->text());
    e->hide();
    // Deleted later, because the call may come from the editor's own key event, which is still
    // being handled.
    e->deleteLater();
    if (FWidget && FWidget->isVisible())
        FWidget->setFocus();
    if (!node)
        return;
    if (Accept) {
        // Two separate guards: OnEdited is fired even if storing the text fails.
        Guard([&] { DoSetEditText(node, col, text); });
        Guard([&] { OnEdited(this, node, col); });
    } else {
        Guard([&] { OnEditCancelled(this, node, col); });
    }
    InvalidateNode(node);
}

// ---------------------------------------------------------------- look

void TBaseVirtualTree::SetImages(TImageList* il)
{
    if (ReplaceComponentRef(FImages, il))
        InvalidateView();
}

void TBaseVirtualTree::SetStateImages(TImageList* il)
{
    if (ReplaceComponentRef(FStateImages, il))
        InvalidateView();
}

void TBaseVirtualTree::Notification(TComponent* AComponent, TOperation Operation)
{
    TWinControl::Notification(AComponent, Operation);
    if (Operation != opRemove)
        return;
    // The same list may serve as normal, state and header images, so all three pointers are
    // checked independently when it is destroyed.
    if (AComponent == FImages) FImages = nullptr;
    if (AComponent == FStateImages) FStateImages = nullptr;
    if (AComponent == FHeader->FImages) FHeader->FImages = nullptr;
}

void TBaseVirtualTree::SetDefaultNodeHeight(int h)
{
    // At least one pixel, so a row does not get a height of zero or less. An existing view lays
    // out its rows again at once.
    FDefaultNodeHeight = std::max(1, h);
    if (FView) {
        FView->setUniformRowHeights(true);
        FView->doItemsLayout();
    }
}

void TBaseVirtualTree::SetIndent(int i)
{
    FIndent = std::max(0, i);
    if (FView)
        FView->setIndentation(FIndent);
}

void TBaseVirtualTree::SetPaintOptions(TVTPaintOptions o)
{
    FPaintOptions = o;
    if (FView)
        FView->setRootIsDecorated(o.Contains(toShowRoot));
    InvalidateView();
}

int TBaseVirtualTree::DoGetImageIndex(PVirtualNode Node, TVTImageKind Kind, TColumnIndex Column,
                                      bool& Ghosted)
{
    // Stays -1 if no handler supplies an index.
    int idx = -1;
    OnGetImageIndex(this, Node, Kind, Column, Ghosted, idx);
    return idx;
}

void TBaseVirtualTree::DoHintShow(THintInfo&) {}
void TBaseVirtualTree::DoResize()
{
    // The free width has changed with the tree, so the auto-size column takes up the difference.
    if (FHeader->Options().Contains(hoAutoResize))
        FHeader->AutoFitColumns();
}
