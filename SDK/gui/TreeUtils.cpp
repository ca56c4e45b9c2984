// Tree utilities, expanded-node memory and column layout.

#include "SDK/gui/TreeUtils.h"

#include <charconv>

#include "SDK/StrFunctions.h"

// ---------------------------------------------------------------- enumerations

int StrToEnum(const std::string& Name, const TEnumType* Type)
{
    if (!Type || !Type->IsEnumeration)
        return -1;
    // An empty or all-blank name is refused before the comparison. Otherwise the match is exact,
    // including letter case and surrounding spaces.
    if (Name.find_first_not_of(' ') == std::string::npos)
        return -1;
    // The position in Names is the value, so the first name gives 0.
    for (size_t i = 0; i < Type->Names.size(); ++i)
        if (Type->Names[i] == Name)
            return int(i);
    return -1;
}

int StrToEnumDef(const std::string& Name, const TEnumType* Type, int Default)
{
    int v = StrToEnum(Name, Type);
    return v == -1 ? Default : v;
}

std::string EnumToStr(const TEnumType* Type, int Value)
{
    // Negative values are refused before the cast, which would turn them into huge indexes. With
    // three names 0 to 2 are accepted and 3 gives an empty string.
    if (!Type || !Type->IsEnumeration || Value < 0 || size_t(Value) >= Type->Names.size())
        return {};
    return Type->Names[size_t(Value)];
}

// ---------------------------------------------------------------- nodes

PVirtualNode FindNodeByIndex(TBaseVirtualTree* Tree, uint32_t Index, PVirtualNode Start)
{
    if (!Tree)
        return nullptr;
    PVirtualNode n = Start;
    // Without a start node the search covers the top level and begins at the nearer end: with 10
    // nodes, index 5 is sought from the first and index 6 from the last. With a start node only
    // its siblings are searched.
    if (!n)
        n = Index <= Tree->RootNodeCount() / 2 ? Tree->GetFirstChild(nullptr) : Tree->GetLastChild(nullptr);
    if (!n)
        return nullptr;
    // The direction is chosen once. An index beyond the last sibling runs off the end and gives
    // nullptr.
    const bool forward = n->Index < Index;
    while (n && n->Index != Index)
        n = forward ? Tree->GetNextSibling(n) : Tree->GetPreviousSibling(n);
    return n;
}

void UpdateTreeShowRoot(TBaseVirtualTree* Tree)
{
    // The cast also yields nullptr for a null tree, so this one test covers both cases.
    if (!dynamic_cast<TVirtualStringTree*>(Tree))
        return;
    // A node with children anywhere means a top-level node with children.
    bool any = false;
    for (PVirtualNode n : Tree->RootNode()->Children)
        if (n->Has(vsHasChildren) || n->ChildCount() > 0) {
            any = true;
            break;
        }
    TVTPaintOptions o = Tree->PaintOptions();
    // The options are written back only when the flag really changes.
    if (o.Contains(toShowRoot) != any)
        Tree->SetPaintOptions(any ? o << toShowRoot : o >> toShowRoot);
}

TObject* GetNodeObject(TBaseVirtualTree* Tree, PVirtualNode Node)
{
    try {
        // The node data must be exactly one pointer; data of another size belongs to a tree that
        // stores something else.
        if (!Tree || !Node || Tree->NodeDataSize() != int(sizeof(void*)))
            return nullptr;
        void** data = Tree->GetNodeData(Node);
        // The slot is read as TObject*, so it must have been filled with a TObject*. A pointer to
        // a derived class stored without conversion could have a different address.
        return data ? static_cast<TObject*>(*data) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

void SelectTreeNode(TBaseVirtualTree* Tree, PVirtualNode Node)
{
    if (!Tree)
        return;
    // The old selection goes first, so at most this one node ends up selected. With a null node
    // nothing is selected.
    Tree->ClearSelection();
    Tree->SetFocusedNode(Node);
    if (Node)
        Tree->SetSelected(Node, true);
}

void SelectNeighbourOfFocused(TBaseVirtualTree* Tree)
{
    if (!Tree || !Tree->FocusedNode())
        return;
    PVirtualNode f = Tree->FocusedNode();
    // The next node outside the focused branch: its own children go with it.
    PVirtualNode next = nullptr;
    // Climbs until some ancestor has a next sibling. With A holding A1 and A2, followed by B,
    // focus on A2 finds no sibling, goes up to A and takes B.
    for (PVirtualNode n = f; n && n != Tree->RootNode() && !next; n = n->Parent)
        next = Tree->GetNextSibling(n);
    // In the last branch there is nothing after, so the node before is taken. If there is none
    // either, the selection is cleared.
    SelectTreeNode(Tree, next ? next : Tree->GetPrevious(f));
}

static bool HasCheckBox(PVirtualNode n)
{
    // Radio buttons and nodes without a box do not count in the checks below.
    return n->CheckType == ctCheckBox || n->CheckType == ctTriStateCheckBox;
}

static bool IsCheckedNode(PVirtualNode n)
{
    // The pressed state is a checked box with the mouse button held on it. The mixed state of a
    // three-state box counts as not checked.
    return n->CheckState == csCheckedNormal || n->CheckState == csCheckedPressed;
}

bool AreAllRootsChecked(TBaseVirtualTree* Tree)
{
    if (!Tree)
        return false;
    bool any = false;
    // GetNext also descends into children, so boxes on every level count, not only those of
    // top-level nodes.
    for (PVirtualNode n = Tree->GetFirst(); n; n = Tree->GetNext(n)) {
        if (!HasCheckBox(n))
            continue;
        any = true;
        if (!IsCheckedNode(n))
            return false;
    }
    // False for a tree without check boxes, so "all checked" needs at least one box.
    return any;
}

void SetAllRootsChecked(TBaseVirtualTree* Tree, bool Checked)
{
    if (!Tree)
        return;
    Tree->BeginUpdate();
    // Walks the same nodes as AreAllRootsChecked, so after setting true that function agrees.
    for (PVirtualNode n = Tree->GetFirst(); n; n = Tree->GetNext(n))
        if (HasCheckBox(n))
            Tree->SetCheckState(n, Checked ? csCheckedNormal : csUncheckedNormal);
    Tree->EndUpdate();
}

bool AreAllChildrenChecked(TBaseVirtualTree* Tree, PVirtualNode Node)
{
    if (!Tree)
        return false;
    bool any = false;
    // Only direct children are visited, not deeper levels. A null node means the top level.
    for (PVirtualNode n = Tree->GetFirstChild(Node); n; n = Tree->GetNextSibling(n)) {
        if (!HasCheckBox(n))
            continue;
        any = true;
        if (!IsCheckedNode(n))
            return false;
    }
    return any;
}

void SetAllChildrenChecked(TBaseVirtualTree* Tree, PVirtualNode Node, bool Checked)
{
    if (!Tree)
        return;
    Tree->BeginUpdate();
    for (PVirtualNode n = Tree->GetFirstChild(Node); n; n = Tree->GetNextSibling(n))
        if (HasCheckBox(n))
            Tree->SetCheckState(n, Checked ? csCheckedNormal : csUncheckedNormal);
    Tree->EndUpdate();
}

// ---------------------------------------------------------------- expanded nodes

TExpandStorageElement* TExpandStorageElement::AddChild(intptr_t AKey)
{
    // The vector is made with the first child, so an element without expanded children carries
    // none; RestoreChildren tests for that.
    if (!Children)
        Children = std::make_unique<std::vector<std::unique_ptr<TExpandStorageElement>>>();
    Children->push_back(std::make_unique<TExpandStorageElement>(AKey));
    // The pointer stays good when the vector grows, because each element is allocated on its own.
    return Children->back().get();
}

TExpandStorage::TExpandStorage(TBaseVirtualTree* Tree, TExpandKeyFunc KeyFunc)
    : FTree(Tree), FKeyFunc(std::move(KeyFunc))
{
}

bool TExpandStorage::KeyOf(PVirtualNode Node, intptr_t& Key)
{
    // A node without an object, or a storage without a key function, has no key and cannot be
    // remembered or found again.
    TObject* obj = GetNodeObject(FTree, Node);
    if (!obj || !FKeyFunc)
        return false;
    Key = FKeyFunc(obj);
    return true;
}

void TExpandStorage::Save()
{
    FFocusPath.clear();
    FExpanded.clear();
    if (!FTree)
        return;
    for (PVirtualNode n = FTree->FocusedNode(); n && n != FTree->RootNode(); n = n->Parent) {
        // Climbing yields the keys from the leaf upwards, so each goes to the front. For C inside
        // B inside A the path grows as C, then B C, then A B C, the order in which Restore
        // descends.
        intptr_t k = 0;
        if (KeyOf(n, k))
            FFocusPath.insert(FFocusPath.begin(), k);
    }
    for (PVirtualNode n : FTree->RootNode()->Children) {
        intptr_t k = 0;
        // A collapsed node is not stored and its branch is not entered, so expanded nodes hidden
        // below it are forgotten.
        if (!n->Has(vsExpanded) || !KeyOf(n, k))
            continue;
        FExpanded.push_back(std::make_unique<TExpandStorageElement>(k));
        SaveChildren(n, FExpanded.back().get());
    }
}

void TExpandStorage::SaveChildren(PVirtualNode Node, TExpandStorageElement* Element)
{
    for (PVirtualNode c : Node->Children) {
        intptr_t k = 0;
        if (c->Has(vsExpanded) && KeyOf(c, k))
            SaveChildren(c, Element->AddChild(k));
    }
}

void TExpandStorage::RestoreChildren(PVirtualNode Parent,
                                     const std::vector<std::unique_ptr<TExpandStorageElement>>& Elements)
{
    for (const auto& e : Elements) {
        // Nodes are matched by key and not by pointer, so the state survives a refill of the tree.
        // A key that is gone is skipped with everything stored below it.
        for (PVirtualNode n = FTree->GetFirstChild(Parent); n; n = FTree->GetNextSibling(n)) {
            intptr_t k = 0;
            if (KeyOf(n, k) && k == e->Key) {
                // Expanded before descending, so that children supplied on expansion are there to
                // be matched.
                FTree->SetExpanded(n, true);
                if (e->Children)
                    RestoreChildren(n, *e->Children);
                // Only the first sibling with the key is restored.
                break;
            }
        }
    }
}

void TExpandStorage::Restore()
{
    if (!FTree)
        return;
    RestoreChildren(nullptr, FExpanded);
    PVirtualNode current = nullptr;
    // A key that is not found leaves current where it is, and the next key is sought under the
    // same node. If the focused node is gone, the focus lands on its nearest ancestor still there.
    for (intptr_t key : FFocusPath) {
        for (PVirtualNode n = FTree->GetFirstChild(current); n; n = FTree->GetNextSibling(n)) {
            intptr_t k = 0;
            if (KeyOf(n, k) && k == key) {
                current = n;
                break;
            }
        }
    }
    // The focus is restored once per Save, while FExpanded is kept, so a second Restore only
    // expands nodes again.
    FFocusPath.clear();
    if (current)
        SelectTreeNode(FTree, current);
}

// ---------------------------------------------------------------- column layout

namespace {

// The items of a ";"-list, up to the first empty one.
std::vector<std::string> ListItems(std::string value)
{
    std::vector<std::string> items;
    if (value.find_first_not_of(' ') == std::string::npos)
        return items;
    while (!value.empty()) {
        std::string token;
        ExtractToken(";", value, token);
        // "a;b;;c" gives a and b.
        if (token.empty())
            break;
        items.push_back(token);
    }
    return items;
}

bool ParseInt(const std::string& s, int& v)
{
    const char* b = s.data();
    const char* e = b + s.size();
    auto [p, ec] = std::from_chars(b, e, v);
    // The whole text must be a number: "12px", " 12", an empty string and a value too large for
    // int all fail.
    return ec == std::errc() && p == e;
}

int WidthAt(const std::vector<std::string>& widths, size_t i)
{
    int w = -1;
    // A missing or unreadable width gives -1 without raising, unlike an unreadable visibility.
    if (i >= widths.size() || !ParseInt(widths[i], w))
        return -1;
    return w;
}

// The visibility item i: absent (false), or visible / hidden; raises on a
// value that is not a number.
bool VisibilityAt(const std::vector<std::string>& vis, size_t i, bool& visible)
{
    if (i >= vis.size())
        return false;
    int v = 0;
    // The exception ends the loops in LoadTreeColumns, which catches it and keeps the columns done
    // so far.
    if (!ParseInt(vis[i], v))
        throw std::invalid_argument("visibility");
    visible = v != 0;
    return true;
}

void SetVisible(TVirtualTreeColumn* c, bool visible)
{
    TVTColumnOptions o = c->Options();
    c->SetOptions(visible ? o << coVisible : o >> coVisible);
}

}  // namespace

bool SaveTreeColumns(TBaseVirtualTree* Tree, const TEnumType* Type, TIniFile* Ini, const std::string& Name)
{
    if (!Tree || !Ini || (Type && !Type->IsEnumeration))
        return false;
    TVirtualTreeColumns* cols = Tree->Header()->Columns();
    std::string pos, width, vis;
    // Goes by position on screen, not by column index, so item p of each list describes the column
    // shown at place p. Columns A, B, C shown as C, A, B give "C;A;B" for the positions.
    for (int p = 0; p < cols->Count(); ++p) {
        TVirtualTreeColumn* c = cols->Items(cols->ColumnFromPosition(unsigned(p)));
        if (!c)
            continue;
        std::string sep = p > 0 ? ";" : "";
        width += sep + std::to_string(c->Width());
        // Loading takes every non-zero number as visible.
        vis += sep + (c->Visible() ? "-1" : "0");
        if (Type)
            pos += sep + EnumToStr(Type, c->Index());
    }
    bool ok = Ini->WriteString(Name, Name + "_pos", pos);
    // The write stands left of && so that it is done even when an earlier one failed.
    ok = Ini->WriteString(Name, Name + "_width", width) && ok;
    ok = Ini->WriteString(Name, Name + "_visibility", vis) && ok;
    return ok;
}

bool LoadTreeColumns(TBaseVirtualTree* Tree, const TEnumType* Type, TIniFile* Ini, const std::string& Name)
{
    if (!Tree || !Ini)
        return false;
    std::string posValue, widthValue, visValue;
    try {
        // Cleared first, so that the check after the reads sees only errors of these reads. On
        // failure the columns have not been touched yet.
        Ini->ClearLastError();
        posValue = Ini->ReadString(Name, Name + "_pos", "");
        widthValue = Ini->ReadString(Name, Name + "_width", "");
        visValue = Ini->ReadString(Name, Name + "_visibility", "");
        if (!Ini->LastError().empty())
            return false;
    } catch (...) {
        return false;
    }
    std::vector<std::string> names = ListItems(posValue);
    std::vector<std::string> widths = ListItems(widthValue);
    std::vector<std::string> vis = ListItems(visValue);
    TVirtualTreeColumns* cols = Tree->Header()->Columns();
    cols->BeginUpdate();
    try {
        if (!Type || names.empty()) {
            for (int i = 0; i < cols->Count(); ++i) {
                TVirtualTreeColumn* c = cols->Items(i);
                int w = WidthAt(widths, size_t(i));
                // A missing, unreadable or zero width leaves the column as it is.
                if (w > 0 && c->Options().Contains(coResizable))
                    c->SetWidth(w);
                bool visible = false;
                if (VisibilityAt(vis, size_t(i), visible))
                    SetVisible(c, visible);
            }
        } else {
            // Indexed by column, holding the place wanted for it, with -1 for a column the list
            // does not name. "C;A;B" for columns A, B, C gives 1, 2, 0.
            std::vector<int> wanted(size_t(cols->Count()), -1);
            for (size_t j = 0; j < names.size(); ++j) {
                int idx = StrToEnum(names[j], Type);
                TVirtualTreeColumn* c = cols->Items(idx);
                // A name without a column is passed over but still uses up its j, so widths and
                // visibility of later names stay matched.
                if (!c)
                    continue;
                if (c->Options().Contains(coResizable))
                    c->SetWidth(WidthAt(widths, j));
                bool visible = false;
                if (VisibilityAt(vis, j, visible))
                    SetVisible(c, visible);
                wanted[size_t(idx)] = int(j);
            }
            // Positions are set last and from left to right, because moving one column shifts
            // others. In the example C goes to 0, then A to 1, then B to 2.
            for (size_t j = 0; j < names.size(); ++j)
                for (size_t i = 0; i < wanted.size(); ++i)
                    if (wanted[i] == int(j))
                        cols->Items(int(i))->SetPosition(unsigned(j));
        }
    } catch (...) {
        // An unreadable value: what was applied so far stays.
    }
    // Reached after an exception too, so each BeginUpdate gets its EndUpdate.
    cols->EndUpdate();
    // True means the stored values could be read from the file, even if they were empty or only
    // partly applied.
    return true;
}
