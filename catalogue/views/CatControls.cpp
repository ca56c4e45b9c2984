/*
 * Implements the input controls through which a user picks catalogue elements: an edit that
 * suggests names, a multiple-choice edit backed by check marks, an edit with a full tree below it,
 * and a caption panel with a check box. An element list enters through SetElementList, is sorted
 * into FLoaded and feeds the search index; typed text, picked rows and dropped objects then lead
 * back to elements and on to DoSelected or the check list. In list mode the text holds several
 * names and FPicked is its parsed form, brought up to date by ParseText. The controls change their
 * own text and rows while reacting to events, so FInChange, FTreeSelecting and FApplying mark such
 * changes and keep them from being taken for user input.
 */
#include "catalogue/views/CatControls.h"

#include <algorithm>
#include <unordered_set>

#include "SDK/gui/TreeUtils.h"
#include "catalogue/ElementLists.h"
#include "catalogue/views/CatSearch.h"
#include "client/ExActions.h"
#include "platform/core/stringlist.h"

namespace {

const char* const kAllCaption = "\xC2\xF1\xE5";  // Все
const char* const kListCaption = "\xD1\xEF\xE8\xF1\xEE\xEA \xFD\xEB\xE5\xEC\xE5\xED\xF2\xEE\xE2";  // Список элементов

// CurrentWord and PickSuggestion both cut tokens with this test; they must agree, or the
// suggestion replaces a different piece of text than the one searched for.
bool IsSeparator(char c) { return c == ',' || c == ';'; }

}  // namespace

// ---------------------------------------------------------------- TCatEdit

TCatEdit::TCatEdit(TComponent* owner) : TBaseCatView(owner)
{
    SetHeight(22);
    // The edit is created with this control as its owner component, so the destructor has nothing
    // to delete.
    FEdit = new TDDEdit(this);
    FEdit->SetParent(FClientPanel);
    FEdit->SetAlign(alClient);
    FEdit->OnListCreated = TListCreatedEvent(this, &TCatEdit::ListCreated);
    FEdit->OnGetItems = TGetItemsEvent(this, &TCatEdit::GetItems);
    FEdit->OnSelectItem = TSelectItemEvent(this, &TCatEdit::SelectItem);
    FEdit->OnCloseUp = TCloseUpEvent(this, &TCatEdit::CloseUp);
    FEdit->OnChange = TNotifyEvent(this, &TCatEdit::TextChanged);
    FEdit->OnExit = TNotifyEvent(this, &TCatEdit::EditExit);
    FEdit->OnDragOver = TDragOverEvent(this, &TCatEdit::EditDragOver);
    FEdit->OnDragDrop = TDragDropEvent(this, &TCatEdit::EditDragDrop);
}

TCatEdit::~TCatEdit() = default;

void TCatEdit::SetEmptyCaption(const std::string& text)
{
    FEmptyCaption = text;
    FEdit->SetEmptyCaption(text);
}

// Writes text without it counting as typing: TextChanged returns at once while FInChange is set,
// so FTyped stays as it was. The old flag value is restored because callers such as TextChanged
// already hold it.
void TCatEdit::SetEditText(const std::string& text)
{
    const bool was = FInChange;
    FInChange = true;
    FEdit->SetText(text);
    FInChange = was;
}

// Returns a position in FLoaded, negative when nothing matches. An exact match wins over a prefix,
// and an empty text never falls through to the prefix search.
int TCatEdit::FindByText(const std::string& text, bool exactOnly) const
{
    const int exact = Index().FindExact(text);
    if (exact >= 0 || exactOnly || text.empty())
        return exact;
    return Index().FindPrefix(text);
}

// The text to search for. In list mode it is the part from the last separator up to the caret:
// "Red, Gr" with the caret at 7 gives start 4 and the piece " Gr", trimmed to "Gr". Anything right
// of the caret is ignored, and the caret is clamped to the text length first.
std::string TCatEdit::CurrentWord() const
{
    std::string text = FEdit->Text();
    if (TextMode & 1) {
        const size_t caret = std::min(text.size(), size_t(std::max(0, FEdit->SelStart())));
        size_t start = caret;
        while (start > 0 && !IsSeparator(text[start - 1]))
            --start;
        text = text.substr(start, caret - start);
    }
    return TrimText(text);
}

// Fills the visible rows and FSuggested in step, so that row i stands for FSuggested[i].
// PickSuggestion relies on this when it gets only a row number; the two lists must never be
// filtered or sorted separately.
void TCatEdit::FillSuggestions(std::vector<std::string>& rows)
{
    std::vector<TSearchRow> found;
    Index().Search(CurrentWord(), found, [this](TBaseElement* e) { return CanPick(e); });
    FSuggested.clear();
    rows.clear();
    for (TSearchRow& r : found) {
        rows.push_back(std::move(r.Text));
        FSuggested.push_back(r.Element);
    }
}

void TCatEdit::GetItems(TObject*, std::vector<std::string>& rows) { FillSuggestions(rows); }

void TCatEdit::SelectItem(TObject*, int index, const std::vector<std::string>&) { PickSuggestion(index); }

// Takes over a suggested row; a row outside the last suggestions is ignored. In list mode the name
// replaces the token under the caret: "Red, Gr" with the caret at 7 and Green picked gives start
// 4, end 7 and the insert " Green, ", so the text becomes "Red, Green, " and the caret goes to 4 +
// 8 = 12, ready for the next name.
void TCatEdit::PickSuggestion(int row)
{
    if (row < 0 || row >= int(FSuggested.size()))
        return;
    TBaseElement* e = FSuggested[size_t(row)];
    if (FContainer)
        FContainer->AddRecent(e);
    if (!(TextMode & 1)) {
        SelectElement(e);
        return;
    }
    // FPicked holds each element once. The new one goes to the end even when its token stands in
    // the middle of the text; a later ParseText of typed text restores the text order.
    if (std::find(FPicked.begin(), FPicked.end(), e) == FPicked.end())
        FPicked.push_back(e);
    // The token around the caret is replaced by the name.
    std::string text = FEdit->Text();
    const size_t caret = std::min(text.size(), size_t(std::max(0, FEdit->SelStart())));
    size_t start = caret;
    while (start > 0 && !IsSeparator(text[start - 1]))
        --start;
    size_t end = caret;
    while (end < text.size() && !IsSeparator(text[end]))
        ++end;
    // The inserted name brings its own separator, so keeping the old one would leave an empty item
    // behind it.
    if (end < text.size())
        ++end;  // the separator after the token goes with it
    std::string insert(start > 0 ? " " : "");
    insert.append(e->GetName()).append(", ");
    text.replace(start, end - start, insert);
    SetEditText(text);
    FEdit->SetSelStart(int(start + insert.size()));
    FEdit->SetSelLength(0);
}

void TCatEdit::CloseUp(TObject*, bool accepted) { DropDownClosed(accepted); }

void TCatEdit::ListCreated(TObject*, TPopupListbox* list)
{
    list->SetWidth(Width());
    list->SetColor(PickListColor);
}

// Handles changes made by the user only. Clearing the text drops the picks and the selection at
// once. In list mode other changes wait for ParseText, while in single mode a text that exactly
// matches an element selects it.
void TCatEdit::TextChanged(TObject*)
{
    if (FInChange)
        return;
    FTyped = true;
    const std::string text = FEdit->Text();
    if (text.empty()) {
        FPicked.clear();
        if (FSelected) {
            FInChange = true;
            DoSelected(FEdit, nullptr);
            FInChange = false;
        }
        return;
    }
    if (TextMode & 1)
        return;
    const int i = FindByText(text, true);
    if (i >= 0 && FLoaded[size_t(i)] != FSelected) {
        // DoSelected rewrites the text with the element's own spelling. The flag keeps that from
        // coming back here, and the caret is then put at the end so that typing can go on.
        FInChange = true;
        DoSelected(FEdit, FLoaded[size_t(i)]);
        FInChange = false;
        FEdit->SetSelStart(int(FEdit->Text().size()));
        FEdit->SetSelLength(0);
    }
}

// Parsing has to come first, since the rewrite is built from FPicked. With bit 2 set the text is
// then replaced by the names really held, so unknown or half-typed names disappear when the edit
// is left.
void TCatEdit::EditExit(TObject*)
{
    if (TextMode & 1)
        ParseText();
    if (TextMode & 2) {
        if (TextMode & 1)
            SetEditText(JoinElementNames(FPicked, ", "));
        else
            SetEditText(FSelected ? FSelected->GetName() : std::string());
    }
}

// Makes FPicked follow the typed text. Entries before pos are confirmed, in text order; those from
// pos on are old picks not yet met. With FPicked {A, B, C} and the text "C, A", C is swapped to
// the front giving {C, B, A}, A is swapped next giving {C, A, B}, and the cut at pos 2 leaves {C,
// A}.
void TCatEdit::ParseText()
{
    if (!(TextMode & 1)) {
        FPicked.clear();
        return;
    }
    // Without typing since the last parse FPicked stands as it is. Parsing again could lose
    // elements that names alone do not tell apart.
    if (!FTyped)
        return;
    FTyped = false;
    std::string rest = FEdit->Text();
    size_t pos = 0;
    while (!rest.empty()) {
        std::string item;
        CutListItem(rest, item);
        if (item.empty())
            continue;
        const std::string norm = NormalizeName(item);
        if (norm.empty())
            continue;
        // Current picks are searched before FLoaded. A picked element therefore keeps its identity
        // when another one has the same normalised name, and it survives even if it is no longer
        // in the loaded list.
        size_t found = FPicked.size();
        for (size_t j = 0; j < FPicked.size(); ++j)
            if (NormalizeName(FPicked[j]->GetName()) == norm) {
                found = j;
                break;
            }
        if (found < FPicked.size()) {
            if (found > pos) {
                std::swap(FPicked[found], FPicked[pos]);
                ++pos;
            } else if (found == pos) {
                ++pos;
            }
            continue;  // before the position: a repetition
        }
        // A new name goes in at pos and pushes the unconfirmed picks to the right. A name that
        // matches nothing is skipped without a message.
        if (TBaseElement* e = FindElementByNormalizedName(FLoaded, item)) {
            FPicked.insert(FPicked.begin() + long(pos), e);
            ++pos;
        }
    }
    // What remains after pos was picked before but is no longer named in the text.
    if (pos < FPicked.size())
        FPicked.resize(pos);
}

// Replaces the offered elements. Null entries are dropped, and elements with equal names keep the
// order they came in. Only the pointers are kept, so the elements must outlive their stay in this
// list.
void TCatEdit::SetElementList(const TElements& list)
{
    // Sorted by name, each name read once.
    std::vector<std::pair<std::string, TBaseElement*>> named;
    named.reserve(list.size());
    for (TBaseElement* e : list)
        if (e)
            named.emplace_back(e->GetName(), e);
    std::stable_sort(named.begin(), named.end(),
                     [](const auto& a, const auto& b) { return Cp1251CompareText(a.first, b.first) < 0; });
    FLoaded.clear();
    FLoaded.reserve(named.size());
    for (auto& n : named)
        FLoaded.push_back(n.second);
    // The search texts are gathered when first needed.
    FIndex.Clear();
    // Index results are positions in FLoaded, so the old index is worthless as soon as the list
    // changes. Searches must go through Index(), which rebuilds it when this flag is set.
    FIndexStale = true;
}

const TQuickSearchIndex& TCatEdit::Index() const
{
    if (FIndexStale) {
        FIndex.Build(FLoaded);
        FIndexStale = false;
    }
    return FIndex;
}

// Typed text is parsed before the base class works on the list, so that FPicked already reflects
// what the user sees.
void TCatEdit::CorrectElementList(TElements& list, bool forPickList)
{
    ParseText();
    TBaseCatView::CorrectElementList(list, forPickList);
}

// In list mode a selection made while FInChange is set leaves the text alone; otherwise it is
// replaced by the element's name, or emptied for null. Only choices that come from the edit itself
// are added to the recent elements here.
void TCatEdit::DoSelected(TObject* ownerControl, TBaseElement* element)
{
    if (!(TextMode & 1) || !FInChange)
        SetEditText(element ? element->GetName() : std::string());
    if (ownerControl == FEdit && element && FContainer)
        FContainer->AddRecent(element);
    TBaseCatView::DoSelected(ownerControl, element);
}

void TCatEdit::EditDragOver(TObject* sender, TObject* source, int x, int y, TDragState state, bool& accept)
{
    DoTreeDragOver(sender, source, x, y, state, accept);
}

void TCatEdit::EditDragDrop(TObject* sender, TObject* source, int x, int y)
{
    DoTreeDragDrop(sender, source, x, y);
}

// ---------------------------------------------------------------- TCheckElements

TCheckElements::TCheckElements(TComponent* owner) : TComponent(owner) {}

// Takes the handlers off a tree that lives on, since they would otherwise call into a destroyed
// object.
TCheckElements::~TCheckElements() { SetTree(nullptr); }

void TCheckElements::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    // A tree destroyed first is just forgotten; there are no handlers left to clear on it.
    if (Operation == opRemove && AComponent == FTree)
        FTree = nullptr;
}

bool TCheckElements::IsChecked(const TBaseElement* element) const
{
    return element && std::find(FChecked.begin(), FChecked.end(), element) != FChecked.end();
}

// Only counts the change. It is reported by the EndUpdate that closes the outermost bracket, so it
// must be called inside one.
void TCheckElements::Changed()
{
    ++FChanges;
}

// Brackets nest, and only the outermost one reports, once, however many elements changed. A
// bracket without changes stays silent.
void TCheckElements::EndUpdate()
{
    if (FUpdateCount > 0)
        --FUpdateCount;
    if (FUpdateCount > 0 || FChanges == 0)
        return;
    // Reset before OnChange runs, so that changes made by the handler are counted and reported on
    // their own.
    FChanges = 0;
    RefreshStates();
    OnChange(this);
}

// Updates each row of the element, since one element can stand in several places of the tree.
void TCheckElements::ApplyToNodes(TBaseElement* element, bool checked)
{
    ForEachCheckNode([&](PVirtualNode n, TBaseElement* e) {
        if (e == element)
            FTree->SetCheckState(n, checked ? csCheckedNormal : csUncheckedNormal);
    });
}

// Asking for the state an element already has does nothing and fires nothing. New elements go to
// the end, so FChecked keeps the order of checking. Descendants are not touched; checking them is
// up to the caller.
void TCheckElements::SetElementChecked(TBaseElement* element, bool checked)
{
    if (!element || IsChecked(element) == checked)
        return;
    BeginUpdate();
    if (checked)
        FChecked.push_back(element);
    else
        FChecked.erase(std::remove(FChecked.begin(), FChecked.end(), element), FChecked.end());
    Changed();
    ApplyToNodes(element, checked);
    EndUpdate();
}

// Replaces the whole list and reports a change even if the new list equals the old one. It must
// hold no null pointers, because GetCheckedElements reads each entry.
void TCheckElements::SetCheckedList(const TElements& list)
{
    BeginUpdate();
    FChecked = list;
    Changed();
    EndUpdate();
}

// Mode 1 leaves out visible elements of other catalogues, mode 2 visible elements whose parent is
// checked as well; another mode returns everything. With P and its visible children A and B all
// checked, mode 2 gives just P. Invisible elements are kept in every mode.
void TCheckElements::GetCheckedElements(TElements& list, int mode) const
{
    list.clear();
    for (TBaseElement* e : FChecked) {
        if (mode == 1 && e->IsVisible() && e->GetCatalogID() != CatalogNumber)
            continue;
        if (mode == 2 && e->IsVisible() && IsChecked(e->GetParent()))
            continue;
        list.push_back(e);
    }
}

// Only the drop-down tree keeps its node objects where they can be searched here. For another kind
// of tree the answer is false, so StateOf then goes by membership alone and never yields a mixed
// state.
bool TCheckElements::IsInTree(TBaseElement* element) const
{
    auto* popup = dynamic_cast<TPopupTreeView*>(FTree);
    if (!popup || !element)
        return false;
    for (const auto& o : popup->NodeObjects)
        if (o->Element == element)
            return true;
    return false;
}

// A checked element is shown checked whatever its children are. Otherwise the state follows from
// the visible children that have rows: one of three checked gives mixed, three of three gives
// checked although the element itself is not in FChecked, and none gives unchecked. The path holds
// the elements being worked out, so a cycle ends as unchecked instead of recursing forever.
TCheckState TCheckElements::StateOf(TBaseElement* element, std::vector<const TBaseElement*>& path) const
{
    if (IsChecked(element))
        return csCheckedNormal;
    if (std::find(path.begin(), path.end(), element) != path.end())
        return csUncheckedNormal;
    path.push_back(element);
    int rows = 0, checked = 0;
    bool mixed = false;
    for (TBaseElement* c : element->Children()) {
        if (!c->IsVisible() || !IsInTree(c))
            continue;
        ++rows;
        TCheckState s = StateOf(c, path);
        if (s == csMixedNormal)
            mixed = true;
        else if (s == csCheckedNormal)
            ++checked;
    }
    // Removed again on the way back, because the same element may rightly be reached through
    // another branch.
    path.pop_back();
    if (rows == 0 || (!mixed && checked == 0))
        return csUncheckedNormal;
    if (mixed || checked < rows)
        return csMixedNormal;
    return csCheckedNormal;
}

void TCheckElements::InitNode(TBaseVirtualTree* tree, PVirtualNode, PVirtualNode node, TVirtualNodeInitStates& states)
{
    TTreeElementObject* o = GetTreeElementObject(tree, node);
    if (!o || !o->Element)
        return;
    if (std::find(Disabled.begin(), Disabled.end(), o->Element) != Disabled.end())
        states << ivsDisabled;
    // Command rows get no check box. ForEachCheckNode skips rows of type ctNone, so they also stay
    // out of later updates.
    if (dynamic_cast<TCommandElement*>(o->Element)) {
        tree->SetCheckType(node, ctNone);
        return;
    }
    tree->SetCheckType(node, ctTriStateCheckBox);
    std::vector<const TBaseElement*> path;
    node->CheckState = StateOf(o->Element, path);
}

// Recomputes all rows and not just the changed one, since a single check can alter the state of
// every ancestor. The states are written straight into the nodes, hence the explicit repaint.
void TCheckElements::RefreshStates()
{
    ForEachCheckNode([this](PVirtualNode n, TBaseElement* e) {
        std::vector<const TBaseElement*> path;
        n->CheckState = StateOf(e, path);
    });
    if (FTree)
        FTree->InvalidateView();
}

// Calls fn for the rows that have both an element and a check box. The walk goes on from the same
// node afterwards, so fn must not delete rows. The flag is restored, not cleared, to allow nested
// use.
void TCheckElements::ForEachCheckNode(const std::function<void(PVirtualNode, TBaseElement*)>& fn)
{
    if (!FTree)
        return;
    // The tree's own check events are not the user's.
    const bool was = FApplying;
    FApplying = true;
    for (PVirtualNode n = FTree->GetFirst(); n; n = FTree->GetNext(n))
        if (TTreeElementObject* o = GetTreeElementObject(FTree, n); o && o->Element && FTree->CheckType(n) != ctNone)
            fn(n, o->Element);
    FApplying = was;
}

// A click on a check box. A mixed result counts as unchecked.
void TCheckElements::NodeChecked(TBaseVirtualTree* tree, PVirtualNode node)
{
    if (FApplying)
        return;
    TTreeElementObject* o = GetTreeElementObject(tree, node);
    if (!o || !o->Element)
        return;
    const bool checked = tree->CheckState(node) == csCheckedNormal;
    SetElementChecked(o->Element, checked);
    // Needed even when the list did not change. A parent shown checked only because all its
    // children are is not in FChecked; a click that clears it changes nothing in the list, and
    // this call puts the derived state back.
    RefreshStates();
}

// Binds the check list to a tree, or to none with nullptr. It takes over the tree's OnInitNode and
// OnChecked and clears them when it lets go, so one tree can serve only one check list at a time.
void TCheckElements::SetTree(TBaseVirtualTree* tree)
{
    if (tree == FTree)
        return;
    if (FTree) {
        FTree->OnInitNode = nullptr;
        FTree->OnChecked = nullptr;
        FTree->RemoveFreeNotification(this);
    }
    FTree = tree;
    if (!FTree)
        return;
    FTree->FreeNotification(this);
    FTree->OnInitNode = TVTInitNodeEvent(this, &TCheckElements::InitNode);
    FTree->OnChecked = TVTChangeEvent(this, &TCheckElements::NodeChecked);
    // Membership decides every state: parents follow from it, not from
    // the tree's own tracking.
    FTree->SetAutoOptions(FTree->AutoOptions() - TVTAutoOptions{toAutoTristateTracking});
    if (!FTree->MiscOptions().Contains(toCheckSupport))
        FTree->SetMiscOptions(FTree->MiscOptions() + TVTMiscOptions{toCheckSupport});
    FTree->ReinitNode(nullptr, true);
    // Sets check type and state for the rows that already exist. The init states gathered here are
    // thrown away, so this pass does not disable a row. Row order does not matter, because StateOf
    // looks at elements and node objects, not at the states of other rows.
    for (PVirtualNode n = FTree->GetFirst(); n; n = FTree->GetNext(n)) {
        TVirtualNodeInitStates st;
        InitNode(FTree, n->Parent, n, st);
    }
    FTree->InvalidateView();
}

// ---------------------------------------------------------------- TCatGroup

TCatGroup::TCatGroup(TComponent* owner) : TCatEdit(owner), FChecks(std::make_unique<TCheckElements>())
{
    // Bit 1 makes the text a list of names, bit 2 has it rewritten from the held elements when the
    // edit is left.
    TextMode = 3;
    SetBounds(Left(), Top(), 150, 22);
    PickRowCount += 10;
    FChecks->OnChange = TNotifyEvent(this, &TCatGroup::ChecksChanged);
}

TCatGroup::~TCatGroup()
{
    // The drop-down tree belongs to the container and may outlive this control, so it is released
    // before anything here is destroyed.
    FChecks->SetTree(nullptr);
}

// Carries typed names over into the checks. FInChange is held meanwhile, as ChecksChanged would
// otherwise rewrite the text the checks are just being read from.
void TCatGroup::ParseText()
{
    // Only a typed text changes the checks; otherwise the checks stand.
    if (!FTyped)
        return;
    TCatEdit::ParseText();
    const bool was = FInChange;
    FInChange = true;
    FChecks->SetCheckedList(FPicked);
    FInChange = was;
}

// The checks are bound only once the base class has opened the list, and only while it is open,
// because the container's views share this one tree.
void TCatGroup::ShowPickList(TControl* button)
{
    TCatEdit::ShowPickList(button);
    if (TPopupTreeView* tree = GetOwnPopupTree(); tree && tree->Visible())
        FChecks->SetTree(tree);
}

void TCatGroup::ClosePickList(bool takeFocused)
{
    // Released before the list closes, so that the next view to open the shared tree does not
    // inherit this group's handlers.
    if (TPopupTreeView* tree = GetOwnPopupTree(); tree && FChecks->Tree() == tree)
        FChecks->SetTree(nullptr);
    TCatEdit::ClosePickList(takeFocused);
}

// Collects the element and its visible, offered, unchecked descendants with a stack, then checks
// them in reverse. For P with children A and B, and A1 under A, the order is P, A, A1, B, and they
// are checked as B, A1, A, P. The set stops cycles and repeated elements. A child already checked
// is skipped along with its branch, and the element itself is not tested, so the caller must do
// that.
void TCatGroup::CheckWithDescendants(TBaseElement* element)
{
    std::unordered_set<const TBaseElement*> seen;
    std::vector<TBaseElement*> stack{element};
    TElements order;
    while (!stack.empty()) {
        TBaseElement* e = stack.back();
        stack.pop_back();
        if (!seen.insert(e).second)
            continue;
        order.push_back(e);
        // Pushed last to first, so that the first child is the next one taken from the stack.
        for (auto it = e->Children().rbegin(); it != e->Children().rend(); ++it) {
            TBaseElement* c = *it;
            if (c->IsVisible() && IsOffered(c) && !FChecks->IsChecked(c))
                stack.push_back(c);
        }
    }
    // Children first, depth first.
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        FChecks->SetElementChecked(*it, true);
}

// A choice from the drop-down list or the search panel also checks the element with its
// descendants; a choice from another control does not. The base call puts the single name into the
// text, and the change reported by EndUpdate then writes the full list back.
void TCatGroup::DoSelected(TObject* ownerControl, TBaseElement* element)
{
    TCatEdit::DoSelected(ownerControl, element);
    if (FInChange || !element)
        return;
    const bool fromList = dynamic_cast<TPopupTreeView*>(ownerControl) || dynamic_cast<TCatSearchPanel*>(ownerControl);
    if (fromList && IsOffered(element) && !FChecks->IsChecked(element)) {
        FChecks->BeginUpdate();
        CheckWithDescendants(element);
        FChecks->EndUpdate();
    }
}

void TCatGroup::ChecksChanged(TObject*)
{
    if (FInChange)
        return;
    // Mode 2 keeps the text short: when a parent and its visible children are all checked, only
    // the parent is named. FPicked gets the same reduced list, while the check list keeps them
    // all.
    FChecks->GetCheckedElements(FPicked, 2);
    SetEditText(JoinElementNames(FPicked, ", "));
}

// Checked elements that are invisible are added to the list, each once, so that they are not lost
// from it. Visible checked ones that the base class left out stay out.
void TCatGroup::CorrectElementList(TElements& list, bool forPickList)
{
    TCatEdit::CorrectElementList(list, forPickList);
    std::unordered_set<const TBaseElement*> present(list.begin(), list.end());
    for (TBaseElement* e : FChecks->Checked())
        if (!e->IsVisible() && present.insert(e).second)
            list.push_back(e);
}

// Accepts the drag as soon as one of its elements is offered and not yet checked. The object built
// from the source is owned here and freed on return.
void TCatGroup::ViewDragOver(TObject*, TObject* source, bool& accept)
{
    accept = false;
    std::unique_ptr<TDragBaseObj> obj(BuildDragObj(source));
    if (!obj)
        return;
    for (int i = 0; i < obj->Count() && !accept; ++i)
        accept = IsOffered(obj->GetElement(i)) && !FChecks->IsChecked(obj->GetElement(i));
}

void TCatGroup::ViewDragDrop(TObject*, TObject* source)
{
    std::unique_ptr<TDragBaseObj> obj(BuildDragObj(source));
    if (!obj)
        return;
    // One bracket around the loop, so that dropping many elements reports a single change. Those
    // already checked are simply passed over.
    FChecks->BeginUpdate();
    for (int i = 0; i < obj->Count(); ++i)
        if (IsOffered(obj->GetElement(i)))
            FChecks->SetElementChecked(obj->GetElement(i), true);
    FChecks->EndUpdate();
}

// ---------------------------------------------------------------- TCatTree

void CollapseAllNodes(TBaseVirtualTree* tree)
{
    if (!tree)
        return;
    tree->BeginUpdate();
    for (PVirtualNode n = tree->GetFirst(); n; n = tree->GetNext(n))
        if (n->ChildCount() > 0)
            tree->SetExpanded(n, false);
    tree->EndUpdate();
}

TCatTree::TCatTree(TComponent* owner) : TCatEdit(owner)
{
    SetBevelOuter(bvLowered);
    SetHeight(230);
    FClientPanel->SetAlign(alTop);
    FClientPanel->SetHeight(27);
    FClientPanel->SetMargin(2);
    FClientPanel->SetBevelInner(bvRaised);
    FCaptionPanel = new TPanel(this);
    FCaptionPanel->SetParent(this);
    FCaptionPanel->SetAlign(alTop);
    // Both panels are aligned to the top, where the position decides the stacking; this puts the
    // caption below the edit.
    FCaptionPanel->SetTop(FClientPanel->Height());
    FCaptionPanel->SetHeight(18);
    FCaptionPanel->SetAlignment(taLeftJustify);
    FCaptionPanel->SetBevelOuter(bvNone);
    FCaptionPanel->SetVisible(false);
    FTreePanel = new TPanel(this);
    FTreePanel->SetParent(this);
    FTreePanel->SetAlign(alClient);
    FTreePanel->SetBevelOuter(bvNone);
    FTree = new TExVSTree(this);
    FTree->SetName("VirtualTree");
    FTree->SetParent(FTreePanel);
    FTree->SetAlign(alClient);
    FTree->Header()->Columns()->Add();
    FTree->Header()->SetAutoSizeIndex(0);
    FTree->Header()->SetOptions({hoAutoResize});
    SetupTree();
}

TCatTree::~TCatTree()
{
    if (FTree) {
        // The nodes point to the objects in FNodeObjects, so they have to go first.
        FTree->Clear();
    }
    FNodeObjects.clear();
}

void TCatTree::SetName(const std::string& name)
{
    TComponent::SetName(name);
    if (FTree)
        FTree->SetName("VirtualTree");
}

void TCatTree::SetupTree()
{
    FTree->OnFocusChanged = TVTFocusChangeEvent(this, &TCatTree::FocusChanged);
    FTree->OnCollapsed = TVTChangeEvent(this, &TCatTree::Collapsed);
    FTree->SetDragMode(dmManual);
    FTree->SetSelectionOptions({toRightClickSelect, toCenterScrollIntoView, toFullRowSelect});
    FTree->SetAutoOptions(FTree->AutoOptions() + TVTAutoOptions{toAutoSort});
    FTree->SetPaintOptions(FTree->PaintOptions() - TVTPaintOptions{toShowStaticText});
    FTree->SetHintMode(hmTooltip);
    FTree->SetShowHint(true);
    FTree->OnDragOver = TDragOverEvent(this, &TCatTree::TreeDragOver);
    FTree->OnDragDrop = TDragDropEvent(this, &TCatTree::TreeDragDrop);
}

void TCatTree::TreeDragOver(TObject* sender, TObject* source, int x, int y, TDragState state, bool& accept)
{
    DoTreeDragOver(sender, source, x, y, state, accept);
}

void TCatTree::TreeDragDrop(TObject* sender, TObject* source, int x, int y)
{
    DoTreeDragDrop(sender, source, x, y);
}

void TCatTree::SetTreeCaption(const std::string& text)
{
    FTreeCaption = text;
    FCaptionPanel->SetCaption(text.empty() ? text : std::string(" ").append(text));
    FCaptionPanel->SetVisible(!text.empty());
}

void TCatTree::SetImageList(TImageList* images)
{
    TCatEdit::SetImageList(images);
    if (FTree)
        FTree->SetImages(images);
}

// The control's own image and shortening handlers are set after BindTree so that they are the ones
// in force; each asks the container first and then adds its own part.
void TCatTree::ContainerChanged()
{
    if (!FTree)
        return;
    if (FContainer) {
        FContainer->BindTree(FTree);
        FTree->OnGetImageIndex = TVTGetImageEvent(this, &TCatTree::GetImageIndex);
        FTree->OnShortenString = TVTShortenStringEvent(this, &TCatTree::ShortenText);
    } else {
        UnbindCatTree(FTree);
    }
}

void TCatTree::ShortenText(TBaseVirtualTree* tree, TCanvas* canvas, PVirtualNode node, TColumnIndex column,
                           const std::string& text, int width, std::string& result, bool& done)
{
    if (FContainer)
        FContainer->ShortenNodeText(tree, canvas, node, column, text, width, result, done);
    // The tree never shortens a text itself: without the container's
    // answer the whole text is used.
    if (!done) {
        result = text;
        done = true;
    }
}

// State and overlay pictures are left alone. The control's own event comes last and can therefore
// override the picture the container chose.
void TCatTree::GetImageIndex(TBaseVirtualTree* tree, PVirtualNode node, TVTImageKind kind, TColumnIndex column,
                             bool& ghosted, int& index)
{
    if (kind != ikNormal && kind != ikSelected)
        return;
    if (FContainer)
        FContainer->TreeGetImageIndex(tree, node, kind, column, ghosted, index);
    if (TTreeElementObject* o = GetTreeElementObject(tree, node))
        OnGetImageForElement(this, o->Element, index);
}

// Rebuilds the rows while keeping open branches open. Nodes and node objects are all replaced, so
// the expanded rows are remembered by element address, which works only for elements that are the
// same objects in the new list. FTreeSelecting is held so that losing the focus during the rebuild
// does not change the selection.
void TCatTree::SetElementList(const TElements& list)
{
    TExpandStorage expand(FTree, [](TObject* o) -> intptr_t {
        auto* t = dynamic_cast<TTreeElementObject*>(o);
        return t ? reinterpret_cast<intptr_t>(t->Element) : 0;
    });
    expand.Save();
    TCatEdit::SetElementList(list);
    const bool was = FTreeSelecting;
    FTreeSelecting = true;
    FTree->BeginUpdate();
    // Nodes before objects: a node must not be left pointing to a freed object.
    FTree->Clear();
    FNodeObjects.clear();
    bool handled = false;
    if (FContainer) {
        // A handler that fills the tree itself sets handled, and the container's standard filling
        // is then skipped. Without a container the tree stays empty.
        FContainer->OnFillTree(this, FTree, handled, FNodeObjects, list);
        if (!handled)
            FContainer->FillTree(this, FTree, FNodeObjects, list, nullptr);
    }
    FTree->EndUpdate();
    FTree->SortTree(0, sdAscending);
    expand.Restore();
    FTreeSelecting = was;
    UpdateTreeShowRoot(FTree);
}

// Returns the first row of the element, which may have others; nullptr when it has none.
PVirtualNode TCatTree::FindNode(TBaseElement* element) const
{
    for (const auto& o : FNodeObjects)
        if (o->Element == element && o->Node)
            return o->Node;
    return nullptr;
}

void TCatTree::DoSelected(TObject* ownerControl, TBaseElement* element)
{
    // Lets the tree follow a selection made elsewhere. When the tree is the source its row is
    // already right, and the flag keeps the focus moves below from being taken for a new
    // selection.
    if (ownerControl != FTree && !FTreeSelecting) {
        const bool was = FTreeSelecting;
        FTreeSelecting = true;
        TTreeElementObject* focused = GetTreeElementObject(FTree, FTree->FocusedNode());
        if (element) {
            // A focused row that already shows the element is left as it is. The element may have
            // several rows, and FindNode would jump to the first.
            if (!focused || focused->Element != element) {
                if (PVirtualNode n = FindNode(element)) {
                    FTree->ClearSelection();
                    FTree->SetFocusedNode(n);
                    FTree->SetSelected(n, true);
                    FTree->ScrollIntoView(n, true);
                } else if (!KeepFocus) {
                    FTree->ClearSelection();
                    FTree->SetFocusedNode(nullptr);
                }
            }
        } else {
            FTree->ClearSelection();
            FTree->SetFocusedNode(nullptr);
        }
        FTreeSelecting = was;
    }
    TCatEdit::DoSelected(ownerControl, element);
}

void TCatTree::FocusChanged(TBaseVirtualTree*, PVirtualNode node, TColumnIndex)
{
    if (FTreeSelecting || Busy())
        return;
    TTreeElementObject* o = GetTreeElementObject(FTree, node);
    DoSelected(FTree, o ? o->Element : nullptr);
}

// When the focused row vanishes inside a collapsed branch, the focus moves up to the branch row.
// That raises FocusChanged, so the selected element normally changes along with it.
void TCatTree::Collapsed(TBaseVirtualTree*, PVirtualNode node)
{
    PVirtualNode focused = FTree->FocusedNode();
    if (focused && node != focused && FTree->IsAncestor(node, focused)) {
        FTree->SetFocusedNode(node);
        FTree->ClearSelection();
        FTree->SetSelected(node, true);
    }
}

void TCatTree::ExpandAll() { FTree->FullExpand(); }

// For a grouped element's row, finds the nearest element above it that is not grouped: with E
// above G1 above G2, G2 gives E. Returns nullptr for a row that is not a group or has no such
// element above it.
TBaseElement* TCatTree::GetGroupOwner(PVirtualNode node)
{
    TTreeElementObject* o = GetTreeElementObject(FTree, node);
    if (!o || !dynamic_cast<TBaseGroupedElement*>(o->Element))
        return nullptr;
    for (TTreeElementObject* p = o->ParentObject; p; p = p->ParentObject)
        if (p->Element && !dynamic_cast<TBaseGroupedElement*>(p->Element))
            return p->Element;
    return nullptr;
}

// Appends the elements of one catalogue from the node and everything below it, parents first; an
// element with several rows appears several times. An exception is swallowed at the level where it
// arises, so only the rest of that branch is missing.
void TCatTree::CollectCatalogUnder(PVirtualNode node, int catalog, TElements& list)
{
    try {
        TTreeElementObject* o = GetTreeElementObject(FTree, node);
        if (o && o->Element && o->Element->GetCatalogID() == catalog)
            list.push_back(o->Element);
        if (!node)
            return;
        for (PVirtualNode c : node->Children)
            CollectCatalogUnder(c, catalog, list);
    } catch (...) {
    }
}

// The same group can stand under several owners, so the row is chosen by both. A null owner
// matches a group row with no owning element above it.
bool TCatTree::FocusGroupInContext(TBaseElement* owner, TBaseElement* group)
{
    for (const auto& o : FNodeObjects) {
        if (o->Element != group || !o->Node)
            continue;
        if (GetGroupOwner(o->Node) != owner)
            continue;
        FTree->ClearSelection();
        FTree->SetFocusedNode(o->Node);
        FTree->SetSelected(o->Node, true);
        FTree->ScrollIntoView(o->Node, true);
        return true;
    }
    return false;
}

// Compares the selection with the one noted at the previous call. If both are groups but the
// focused row now has no owner, the earlier group is brought back under its earlier owner after
// the reload; if that row is gone, the owner is selected, or the group itself when it had none.
void TCatTree::Reload()
{
    TBaseElement* prev = FLastSelected;
    TBaseElement* prevOwner = FLastOwner;
    TBaseElement* cur = FSelected;
    // Read before the reload, which destroys the focused node.
    TBaseElement* curOwner = GetGroupOwner(FTree->FocusedNode());
    FLastSelected = cur;
    FLastOwner = curOwner;
    const bool groups = dynamic_cast<TBaseGroupedElement*>(prev) && dynamic_cast<TBaseGroupedElement*>(cur);
    if (groups && !curOwner) {
        // Handlers are detached so that they do not see the passing selections of the reload, only
        // the final one.
        auto saved = OnSelected;
        OnSelected = nullptr;
        ReloadElements();
        OnSelected = saved;
        if (!FocusGroupInContext(prevOwner, prev))
            DoSelected(nullptr, prevOwner ? prevOwner : prev);
        else
            TCatEdit::DoSelected(FTree, prev);
        return;
    }
    ReloadElements();
}

void TCatTree::ElementRepaint(TBaseCatContainer* container, TBaseElement* element, int catalog)
{
    TCatEdit::ElementRepaint(container, element, catalog);
    if (IsCatalogActive(catalog))
        RepaintElementInTree(FTree, element);
}

void TCatTree::DropDownClosed(bool accepted)
{
    // After a choice from the suggestions the keyboard goes on to the tree, where the element's
    // row is.
    if (accepted && FTree->CanFocus())
        FTree->SetFocus();
}

// ---------------------------------------------------------------- TCatPanel

TCatPanel::TCatPanel(TComponent* owner)
    : TBaseCatView(owner),
      FAll(std::make_unique<TCommandElement>(kCmdAll, kAllCaption, 2)),
      FList(std::make_unique<TBaseElement>(nullptr, 0))
{
    // A plain element, not a command: FillPickList uses it as the heading row above the elements.
    // The panel owns it and FAll, so neither may be used after the panel is gone.
    FList->SetName(kListCaption);
    SetCommandElementStyle(FList.get(), 1);
    SetBounds(Left(), Top(), 150, 22);
    FClientPanel->SetLeftMargin(4);
    FSearchButton->SetVisible(false);
    FCheck = new TCheckBox(this);
    FCheck->SetParent(FClientPanel);
    FCheck->SetAlign(alLeft);
    FCheck->SetWidth(18);
    FText = new TFSPanel(this);
    FText->SetParent(FClientPanel);
    FText->SetAlign(alClient);
    FText->SetCursor(crHandPoint);
    FText->SetAlignment(taLeftJustify);
    FText->OnClick = TNotifyEvent(this, &TCatPanel::TextClick);
    // The second click of a quick pair arrives as a double click; without this it would not toggle
    // the panel.
    FText->OnDblClick = TNotifyEvent(this, &TCatPanel::TextClick);
    PickRowCount += 10;
}

TCatPanel::~TCatPanel() = default;

void TCatPanel::SetEmptyCaption(const std::string& text)
{
    if (text == FEmptyCaption)
        return;
    FEmptyCaption = text;
    // With an element selected its name stays on show, and the new text appears once the selection
    // is cleared.
    if (!FSelected)
        FText->SetCaption(std::string(" ").append(text));
}

void TCatPanel::TextClick(TObject*) { SetPressed(!FPressed); }

void TCatPanel::SetPressed(bool pressed)
{
    if (pressed == FPressed)
        return;
    FPressed = pressed;
    // Raised after FPressed has changed but before the colours do, and only for a real change of
    // state.
    OnPressed(this);
    if (pressed) {
        FText->SetColorHighLight(TColor(10070188));
        FText->SetColorShadow(TColor(16777215));
    } else {
        FText->SetColorHighLight(TColor(8623776));
        FText->SetColorShadow(TColor(8623776));
    }
}

// The event is held back during the base call so that it runs just once, at the end, when the two
// extra rows are already in the tree. It is put back on an exception too.
void TCatPanel::FillPickList(TPopupTreeView* tree, TElements& list)
{
    auto saved = OnCorrectPickList;
    OnCorrectPickList = nullptr;
    try {
        TBaseCatView::FillPickList(tree, list);
    } catch (...) {
        OnCorrectPickList = saved;
        throw;
    }
    OnCorrectPickList = saved;
    if (tree && tree->OwnerView == this && tree->Button == FPickButton) {
        // Rows sort by key first, so -101 and -100 come in this order ahead of rows with the
        // default key 0. The dividing line is drawn only if elements follow.
        AddTreeElementNode(tree, nullptr, FAll.get(), -101);
        TTreeElementObjectEx* row = AddTreeElementNode(tree, nullptr, FList.get(), -100);
        row->LineBelow = !list.empty();
    }
    OnCorrectPickList(this, tree, list);
}

void TCatPanel::SelectCommand(TObject* owner, TCommandElement* command)
{
    if (command == FAll.get()) {
        // Reported straight to the handler with the command element as the choice. DoSelected is
        // not called, so the panel's selection, caption and check box stay unchanged, and the
        // handler must recognise this element.
        OnSelected(this, owner, FAll.get());
        return;
    }
    TBaseCatView::SelectCommand(owner, command);
}

void TCatPanel::DoSelected(TObject* ownerControl, TBaseElement* element)
{
    TBaseCatView::DoSelected(ownerControl, element);
    if (element) {
        FText->SetCaption(std::string(" ").append(element->GetName()));
        // Only a choice made through a control ticks the box; a selection set with no control
        // leaves it as it is, and so does clearing the selection.
        if (ownerControl)
            FCheck->SetChecked(true);
    } else {
        FText->SetCaption(std::string(" ").append(FEmptyCaption));
    }
}
