/*
 * Shows the contact list in a second tree with check boxes and keeps the user's checks while the
 * list changes. Attach fills the tree and registers with the list, whose changes come back through
 * ContactListChanged and rebuild the tree. A rebuild deletes all nodes, so Fill first saves the
 * checks as user elements in CheckedElements and restores them from there. Each node's data slot
 * points to a heap-allocated TFilterContact, which the tree's free-node event deletes. Mouse
 * presses are remembered in FDownHit and acted on by the click and double-click handlers.
 */
#include "client/ContactChooser.h"

#include <algorithm>

#include "catalogue/Catalogs.h"

namespace {

// The pressed variant counts too: it is a checked box with the mouse button held on it.
bool IsChecked(TCheckState s)
{
    return s == csCheckedNormal || s == csCheckedPressed;
}

}  // namespace

TBaseContactsFilter::TBaseContactsFilter(TBaseContactList* list, TVirtualStringTree* tree)
    : FList(list), FTree(tree)
{
    // The data area of a node holds one pointer, to its TFilterContact; FilterOf reads it and
    // TreeFreeNode deletes what it points to.
    FTree->SetNodeDataSize(sizeof(void*));
    FTree->OnFreeNode = TVTFreeNodeEvent(this, &TBaseContactsFilter::TreeFreeNode);
    FTree->OnInitNode = TVTInitNodeEvent(this, &TBaseContactsFilter::TreeInitNode);
    FTree->OnGetText = TVTGetTextEvent(this, &TBaseContactsFilter::TreeGetText);
    FTree->OnPaintText = TVTPaintText(this, &TBaseContactsFilter::TreePaintText);
    FTree->OnCompareNodes = TVTCompareEvent(this, &TBaseContactsFilter::TreeCompare);
    FTree->OnMouseDown = TMouseEvent(this, &TBaseContactsFilter::TreeMouseDown);
    FTree->OnClick = TNotifyEvent(this, &TBaseContactsFilter::TreeClick);
    FTree->OnDblClick = TNotifyEvent(this, &TBaseContactsFilter::TreeDblClick);
    FTree->OnChecked = TVTChangeEvent(this, &TBaseContactsFilter::TreeChecked);
    if (FTree->Header()->Columns()->Count() == 0)
        FTree->Header()->Columns()->Add();
    FTree->Header()->SetAutoSizeIndex(0);
    FTree->Header()->SetOptions(FTree->Header()->Options() << hoAutoResize);
    TVTMiscOptions misc = FTree->MiscOptions();
    // A double click checks a group's members; it does not fold the group.
    misc << toCheckSupport;
    misc >> toToggleOnDblClick;
    FTree->SetMiscOptions(misc);
}

TBaseContactsFilter::~TBaseContactsFilter()
{
    // The tree must be cleared while OnFreeNode is still connected, as that event deletes the
    // TFilterContact objects. Unhooking first would leak them.
    Detach();
    FTree->OnFreeNode = nullptr;
    FTree->OnInitNode = nullptr;
    FTree->OnGetText = nullptr;
    FTree->OnPaintText = nullptr;
    FTree->OnCompareNodes = nullptr;
    FTree->OnMouseDown = nullptr;
    FTree->OnClick = nullptr;
    FTree->OnDblClick = nullptr;
    FTree->OnChecked = nullptr;
}

void TBaseContactsFilter::Attach()
{
    // Fills on every call, also when already attached; just the registration with the list is done
    // once.
    Fill();
    if (!FAttached) {
        FList->AttachChooser(this);
        FAttached = true;
    }
}

void TBaseContactsFilter::Detach()
{
    if (FAttached) {
        FList->DetachChooser(this);
        FAttached = false;
    }
    FTree->Clear();
    // The next Fill then takes CheckedElements as it stands. The checks in the tree are not
    // collected here, so a caller who wants them calls CollectChecked before Detach.
    FFilled = false;
}

void TBaseContactsFilter::ContactListChanged()
{
    Fill();
}

TFilterContact* TBaseContactsFilter::FilterOf(PVirtualNode node) const
{
    void** slot = node ? FTree->GetNodeData(node) : nullptr;
    return slot ? static_cast<TFilterContact*>(*slot) : nullptr;
}

// Group nodes fail the cast to TBaseUser and are passed over, as are users without an element. The
// result follows the order of the tree.
void TBaseContactsFilter::CollectChecked()
{
    CheckedElements.clear();
    for (PVirtualNode n = FTree->GetFirst(); n; n = FTree->GetNext(n)) {
        TFilterContact* f = FilterOf(n);
        auto* u = f ? dynamic_cast<TBaseUser*>(f->Contact) : nullptr;
        if (u && u->Element && IsChecked(FTree->CheckState(n)) &&
            std::find(CheckedElements.begin(), CheckedElements.end(), u->Element) == CheckedElements.end())
            CheckedElements.push_back(u->Element);
    }
}

// Builds the tree: each group with members, and below it its members with
// tri-state boxes, checked when their element was checked before.
void TBaseContactsFilter::Fill()
{
    // A tree not filled yet has no checks to keep: the elements set by the
    // caller stand.
    if (FFilled)
        CollectChecked();
    FTree->BeginUpdate();
    FTree->Clear();
    for (const auto& g : FList->Groups()) {
        if (g->Members.empty())
            continue;
        PVirtualNode gn = FTree->AddChild(nullptr);
        *FTree->GetNodeData(gn) = new TFilterContact(g.get(), gn);
        // Groups get no box; TreeClick relies on this to ignore them.
        FTree->SetCheckType(gn, ctNone);
        for (TBaseUser* m : g->Members) {
            PVirtualNode un = FTree->AddChild(gn);
            auto* f = new TFilterContact(m, un);
            *FTree->GetNodeData(un) = f;
            FTree->SetCheckType(un, ctTriStateCheckBox);
            // Checks are matched by element because the old nodes are gone by now. A user who is
            // new to the list starts unchecked unless the element was already in CheckedElements.
            bool checked = m->Element && std::find(CheckedElements.begin(), CheckedElements.end(), m->Element) !=
                                             CheckedElements.end();
            f->CheckState = checked ? csCheckedNormal : csUncheckedNormal;
            FTree->SetCheckState(un, f->CheckState);
        }
        FTree->SetExpanded(gn, true);
    }
    // Sorting once after the fill orders groups as well as members by name, so the list's own
    // group order does not carry over.
    FTree->SortTree(0, sdAscending);
    FTree->EndUpdate();
    FFilled = true;
}

void TBaseContactsFilter::TreeFreeNode(TBaseVirtualTree*, PVirtualNode node)
{
    void** slot = FTree->GetNodeData(node);
    if (slot) {
        delete static_cast<TFilterContact*>(*slot);
        *slot = nullptr;
    }
}

void TBaseContactsFilter::TreeInitNode(TBaseVirtualTree*, PVirtualNode, PVirtualNode node,
                                       TVirtualNodeInitStates& states)
{
    TFilterContact* f = FilterOf(node);
    if (f && dynamic_cast<TBaseGroup*>(f->Contact))
        states << ivsHasChildren;
}

std::string TBaseContactsFilter::NodeText(PVirtualNode node) const
{
    TFilterContact* f = FilterOf(node);
    if (!f)
        return {};
    if (auto* g = dynamic_cast<TBaseGroup*>(f->Contact))
        return g->Name;
    return TBaseContactList::GetName(f->Contact);
}

void TBaseContactsFilter::TreeGetText(TBaseVirtualTree*, PVirtualNode node, TColumnIndex, TVTTextType type,
                                      std::string& text)
{
    if (type == ttNormal)
        text = NodeText(node);
}

void TBaseContactsFilter::TreePaintText(TBaseVirtualTree*, TCanvas* canvas, PVirtualNode node, TColumnIndex,
                                        TVTTextType)
{
    TFilterContact* f = FilterOf(node);
    if (f && dynamic_cast<TBaseGroup*>(f->Contact))
        canvas->Font->SetStyle(TFontStyles{fsBold});
}

void TBaseContactsFilter::TreeCompare(TBaseVirtualTree*, PVirtualNode a, PVirtualNode b, TColumnIndex, int& result)
{
    if (a == b) {
        result = 0;
        return;
    }
    // Compares bytes, so case matters: "Zed" (Z is 90) comes before "adam" (a is 97). The result
    // is then narrowed to -1, 0 or 1.
    result = NodeText(a).compare(NodeText(b));
    result = result < 0 ? -1 : result > 0 ? 1 : 0;
}

void TBaseContactsFilter::TreeMouseDown(TObject*, TMouseButton button, TShiftState shift, int x, int y)
{
    // The second press of a double click is not recorded, so a double click acts on the node where
    // its first press landed.
    if (button == mbLeft && !shift.Contains(ssDouble))
        FTree->GetHitTestInfoAt(x, y, FDownHit);
}

// A click on the label of a checkable node toggles its box, as a click on
// the box does.
void TBaseContactsFilter::TreeClick(TObject*)
{
    PVirtualNode n = FDownHit.HitNode;
    // A click on the box itself is left to the tree, which toggles it; toggling again here would
    // undo that.
    if (!n || FTree->CheckType(n) == ctNone || FDownHit.HitPositions.Contains(hiOnItemCheckbox) ||
        !FDownHit.HitPositions.Contains(hiOnItemLabel))
        return;
    // A mixed box counts as unchecked and so becomes checked.
    FTree->SetCheckState(n, IsChecked(FTree->CheckState(n)) ? csUncheckedNormal : csCheckedNormal);
}

// A double click on a group checks all its members, or unchecks them all
// when all were checked.
void TBaseContactsFilter::TreeDblClick(TObject*)
{
    PVirtualNode n = FDownHit.HitNode;
    TFilterContact* f = FilterOf(n);
    if (!f || !dynamic_cast<TBaseGroup*>(f->Contact))
        return;
    // With two of three members checked, all is false and the three end up checked; a further
    // double click finds them all checked and clears them.
    bool all = true;
    for (PVirtualNode c : n->Children)
        if (!IsChecked(FTree->CheckState(c)))
            all = false;
    // Walks a copy of the children, so a handler set off by a check change cannot disturb the
    // loop.
    for (PVirtualNode c : std::vector<PVirtualNode>(n->Children))
        FTree->SetCheckState(c, all ? csUncheckedNormal : csCheckedNormal);
}

// Keeps the contact's copy of the state in step with the box, whether the user or the code changed
// it.
void TBaseContactsFilter::TreeChecked(TBaseVirtualTree*, PVirtualNode node)
{
    if (TFilterContact* f = FilterOf(node))
        f->CheckState = FTree->CheckState(node);
}
