/*
 * Keeps a model of elements in memory: named records with an id, flags, tagged content and parent
 * and child links, stored in numbered catalogues that a client owns. A catalogue sorts its
 * elements by id for binary search and gathers changed elements, announcing them at once or when
 * the last open update ends. The client opens and closes updates on all its catalogues together,
 * resolves references such as 12:345, merges documents with their skins and searches both database
 * and memory. Elements link to each other by plain pointers, valid only while their catalogues
 * live. The free functions compare, join and prune lists of elements.
 */
#include "catalogue/BaseCatalog.h"

#include <algorithm>
#include <cstdint>
#include <exception>

#include "SDK/ADOSimpleBridge.h"
#include "SDK/KYVEvents.h"
#include "SDK/StrFunctions.h"
#include "catalogue/Catalogs.h"
#include "catalogue/ElementLists.h"
#include "catalogue/PhoneContacts.h"
#include "platform/core/cp1251.h"
#include "platform/core/datetime.h"
#include "platform/core/format.h"
#include "platform/core/stringlist.h"
#include "protocol/commands.h"

namespace {

// The directory search stops reading rows once it has listed more than
// this many elements.
constexpr size_t kMaxSearchResults = 100;
// Local ids are counted from this instant (2009-11-01 00:00 at UTC+3).
constexpr int64_t kLocalIDEpoch = 1257022800;

bool Contains(const TElements& list, const TBaseElement* e)
{
    return std::find(list.begin(), list.end(), e) != list.end();
}

// Ignores null, so the result of a failed lookup can be passed in directly.
void AddOnce(TElements& list, TBaseElement* e)
{
    if (e && !Contains(list, e)) list.push_back(e);
}

// Removes the first occurrence only and keeps the order of the rest; the result tells whether
// there was one.
bool EraseOne(TElements& list, const TBaseElement* e)
{
    const auto it = std::find(list.begin(), list.end(), e);
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

// "column=n" for the SQL of one catalogue, "column IN (a, b)" for several.
std::string CatalogCondition(std::string_view column, const TIntIDs& catalogs)
{
    // The ids are integers turned into text, so they need no quoting. Callers must not pass an
    // empty list, since "IN ()" is not valid standard SQL.
    if (catalogs.size() == 1) return std::string(column) + "=" + std::to_string(catalogs[0]);
    return std::string(column) + " IN " + JoinIntIDs(catalogs);
}

}  // namespace

// ===========================================================================
// TBaseElement

TBaseElement::TBaseElement(TBaseCatalog* catalog, int id) : FCatalog(catalog), FID(id) {}

// Links are not undone: elements live as long as their catalogues, which
// are all freed together with the model.
TBaseElement::~TBaseElement() = default;

// FName must be set before this runs, because the priority may depend on it; Assign and Update
// both do so.
void TBaseElement::LoadContent(const std::string& content)
{
    SetStyleText(this, GetTagValue("el_style", content));
    FPriority = GetTagInt("el_priority", content, 0);
    // A name containing this fragment (Russian for "other") gets priority -100. An explicit
    // priority of 0 is treated like a missing one and does not prevent this.
    if (FPriority == 0 && Cp1251Lower(FName).find(W("проч")) != std::string::npos) FPriority = -100;
    // Any non-empty value hides the element, even "0"; without the tag it is shown again.
    SetFlag(kHidden, !GetTagValue("hide", content).empty());
}

// State 1 means deleted; any other value clears the mark.
void TBaseElement::SetState(int state)
{
    SetFlag(kDeleted, state == 1);
}

bool TBaseElement::IsDeleted() const
{
    return FFlags & kDeleted;
}

std::string TBaseElement::GetName() const
{
    return FName;
}

const TStyleObj* TBaseElement::GetStyle() const
{
    return FStyle.get();
}

std::string TBaseElement::GetDebugText() const
{
    std::string s = Format("%s asStr=%s DEL=%s", FName, GetElementRef(this), IsDeleted() ? "True" : "False");
    s.append("P").append(GetElementRef(GetParent())).append(" ");
    for (const TBaseElement* child : FChildren) s = Format("%s C%s", s, GetElementRef(child));
    return s;
}

// Takes the deleted mark from state and announces nothing; AddElement reports the change
// afterwards. Update, in contrast, clears the mark and announces by itself.
void TBaseElement::Assign(const std::string& name, const std::string& content, int state)
{
    SetState(state);
    FName = name;
    LoadContent(content);
}

// Only sets the mark: the object stays in its catalogue with its links, so pointers to it remain
// valid. A second call announces nothing.
void TBaseElement::Delete()
{
    if (IsDeleted()) return;
    SetState(1);
    Changed();
}

// Adding a parent again moves it instead of duplicating it: with parents A, B, adding B as first
// gives B, A. The first parent is the one GetParent returns and paths follow. The parent's child
// list keeps its order and holds this element once.
void TBaseElement::AddParent(TBaseElement* parent, bool asFirst)
{
    if (!parent) return;
    EraseOne(FParents, parent);
    if (asFirst)
        FParents.insert(FParents.begin(), parent);
    else
        FParents.push_back(parent);
    AddOnce(parent->FChildren, this);
}

void TBaseElement::RemoveParent(TBaseElement* parent)
{
    UnlinkParent(parent);
}

// Both sides must be undone together, or the parent would still list a child that no longer names
// it.
void TBaseElement::UnlinkParent(TBaseElement* parent)
{
    if (!parent) return;
    EraseOne(FParents, parent);
    EraseOne(parent->FChildren, this);
}

void TBaseElement::Update(const std::string& name, const std::string& content)
{
    FName = name;
    LoadContent(content);
    SetFlag(kDeleted, false);
    Changed();
}

void TBaseElement::Changed()
{
    if (FCatalog) FCatalog->ElementChanged(this);
}

int TBaseElement::GetCatalogID() const
{
    return FCatalog ? FCatalog->CatalogID() : 0;
}

// The complement is computed as int, hence the cast back to the width of the flags.
void TBaseElement::SetFlag(uint8_t bit, bool on)
{
    if (on)
        FFlags |= bit;
    else
        FFlags &= static_cast<uint8_t>(~bit);
}

bool TBaseElement::IsVisible() const
{
    return !IsHidden() && !IsDeleted();
}

TBaseElement* TBaseElement::GetParentAt(int i) const
{
    return i >= 0 && i < ParentCount() ? FParents[i] : nullptr;
}

TBaseElement* TBaseElement::GetParent() const
{
    return FParents.empty() ? nullptr : FParents.front();
}

TBaseElement* TBaseElement::GetChild(int i) const
{
    return i >= 0 && i < ChildCount() ? FChildren[i] : nullptr;
}

// Climbs through first parents only and stops at an element already met, so a loop of links cannot
// hang it. The result starts with the separator twice: for B under A and "/" it is "//A/B".
std::string TBaseElement::GetPath(std::string_view separator) const
{
    std::vector<const TBaseElement*> chain;
    for (const TBaseElement* e = this; e; e = e->GetParent()) {
        if (std::find(chain.begin(), chain.end(), e) != chain.end()) break;
        chain.push_back(e);
    }
    std::string path(separator);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        path += separator;
        path += (*it)->GetName();
    }
    return path;
}

void TBaseElement::SetStyle(std::unique_ptr<TStyleObj> style)
{
    FStyle = std::move(style);
}

// Creates the style on first use, whereas GetStyle returns null until there is one. The reference
// is good until SetStyle replaces the object.
TStyleObj& TBaseElement::EnsureStyle()
{
    if (!FStyle) FStyle = std::make_unique<TStyleObj>();
    return *FStyle;
}

// ===========================================================================
// Groups

void TBaseElementCanBeeGrouped::SetGroup(TBaseElement* group)
{
    if (group == FGroup) return;
    // Only a TBaseGroupedElement keeps a member list. Any other group is still stored in FGroup,
    // but has no list to update.
    if (auto* old = dynamic_cast<TBaseGroupedElement*>(FGroup)) EraseOne(old->FMembers, this);
    FGroup = group;
    if (auto* g = dynamic_cast<TBaseGroupedElement*>(group)) AddOnce(g->FMembers, this);
}

TBaseElement* TBaseGroupedElement::GetMember(int i) const
{
    return i >= 0 && i < MemberCount() ? FMembers[i] : nullptr;
}

// Leaves its own group first, so the outer group does not go on listing a deleted element. Its own
// members still point to it.
void TBaseGroupedElement::Delete()
{
    SetGroup(nullptr);
    TBaseElementCanBeeGrouped::Delete();
}

// ===========================================================================
// TBaseCatalog

TBaseCatalog::TBaseCatalog(TBaseCatalogClient* client, int number)
    : FClient(client), FCatalogID(number), FElementClass(&ElementClassOf<TBaseElement>)
{
}

// The catalogue owns its elements, so pointers to them held elsewhere end here.
TBaseCatalog::~TBaseCatalog()
{
    for (TBaseElement* e : FElements) delete e;
}

TElementClass TBaseCatalog::GetElementClass() const
{
    return FElementClass;
}

std::string TBaseCatalog::GetElementKey(const TBaseElement* element) const
{
    return element ? std::to_string(element->ID()) : std::string();
}

// A key that is not a number is looked up as id 0.
TBaseElement* TBaseCatalog::FindByKey(std::string_view key) const
{
    int id = 0;
    if (!TryStrToInt(key, id)) id = 0;
    return FindElement(id);
}

// Adds nothing here; SearchElements calls it on each catalogue, so a descendant can contribute
// matches of its own.
void TBaseCatalog::Search(TElements&, const std::string&) {}

void TBaseCatalog::SettingsChanged() {}

// The class is a function that makes the element, so changing it affects only elements created
// later. Without one, plain TBaseElement is used.
TBaseElement* TBaseCatalog::NewElement(int id)
{
    TElementClass cls = GetElementClass();
    if (!cls) cls = &ElementClassOf<TBaseElement>;
    return cls(this, id);
}

// Keeps FElements sorted by id, which FindElement relies on. It does not look for duplicates:
// callers check first that the id is free.
void TBaseCatalog::InsertElement(TBaseElement* element)
{
    const auto it = std::upper_bound(FElements.begin(), FElements.end(), element->ID(),
                                     [](int id, const TBaseElement* e) { return id < e->ID(); });
    FElements.insert(it, element);
}

// An element already known is overwritten in place. When a placeholder receives its real record,
// the object stays the same, so links made to it earlier still hold.
TBaseElement* TBaseCatalog::AddElement(int id, const std::string& name, int state, const std::string& content)
{
    TBaseElement* e = FindElement(id);
    if (e) {
        e->SetFlag(TBaseElement::kPlaceholder, false);
    } else {
        e = NewElement(id);
        InsertElement(e);
    }
    e->Assign(name, content, state);
    ElementChanged(e);
    return e;
}

// Returns an existing element even if it is deleted. A new one is a placeholder with the given
// name or a default one, until AddElement brings its record.
TBaseElement* TBaseCatalog::FindOrAddElement(int id, const std::string& name)
{
    if (TBaseElement* found = FindElement(id)) return found;
    TBaseElement* e = NewElement(id);
    e->SetName(name.empty() ? Format(W("Неизвестный %d"), id) : name);
    e->SetFlag(TBaseElement::kPlaceholder, true);
    InsertElement(e);
    // Called after the insertion, so a handler that looks up the id finds this element instead of
    // making another.
    if (FClient && FClient->OnUnknownElement().Assigned()) FClient->OnUnknownElement()(e);
    return e;
}

TBaseElement* TBaseCatalog::FindElement(int id) const
{
    const auto it = std::lower_bound(FElements.begin(), FElements.end(), id,
                                     [](const TBaseElement* e, int key) { return e->ID() < key; });
    if (it == FElements.end() || (*it)->ID() != id) return nullptr;
    return *it;
}

// Scans in id order and compares exactly, case included; of several live elements with the same
// name, the lowest id wins.
TBaseElement* TBaseCatalog::FindByName(std::string_view name) const
{
    for (TBaseElement* e : FElements) {
        if (e->Name() == name && !e->IsDeleted()) return e;
    }
    return nullptr;
}

TBaseElement* TBaseCatalog::GetItem(int index) const
{
    return index >= 0 && index < Count() ? FElements[index] : nullptr;
}

void TBaseCatalog::AssignElementsTo(TElements& list) const
{
    list.assign(FElements.begin(), FElements.end());
}

// Updates nest, and only the call that brings the count to zero announces the changes. A surplus
// call is clamped, so the count never stays negative.
void TBaseCatalog::EndUpdate()
{
    --FUpdateCount;
    if (FUpdateCount <= 0) {
        FUpdateCount = 0;
        DoChange();
    }
}

// Outside an update each change is announced at once; inside one, an element changed three times
// appears once, at the place of its first change.
void TBaseCatalog::ElementChanged(TBaseElement* element)
{
    if (!element) return;
    // A whole catalogue may change in one update (the first load): the set
    // keeps "each once" from costing a search of the list per element.
    if (FChangedSet.insert(element).second) FChanged.push_back(element);
    if (FUpdateCount == 0) DoChange();
}

// Tells the bus first, then OnChange. Both receive FChanged itself, which is emptied right after,
// so a listener that needs the elements later must copy the list.
void TBaseCatalog::DoChange()
{
    try {
        if (FChanged.empty()) return;
        SendBusMessage(RM_CATALOG_CHANGED, static_cast<WPARAM>(FCatalogID), reinterpret_cast<LPARAM>(&FChanged));
        if (OnChange.Assigned()) OnChange(this, FChanged);
    } catch (...) {
        // A listener's failure must not stop the model; the list is still
        // emptied so the next change starts afresh.
    }
    FChanged.clear();
    FChangedSet.clear();
}

// Uses the seconds since the local epoch as an id and steps upwards past ids of 1000 or less and
// ids this catalogue already holds. At 3600 seconds, with 3600 and 3601 taken, the result is 3602.
// The id is not reserved until an element is inserted with it.
int TBaseCatalog::GenerateElementID() const
{
    // Brings the number back into the positive 32-bit range: 0x80000000 becomes 1.
    const auto reduce = [](int64_t v) {
        while (v >= 0x80000000LL) v -= 0x7FFFFFFFLL;
        return v;
    };
    int64_t t = DateTimeToUnix(Now());
    if (t > kLocalIDEpoch) t -= kLocalIDEpoch;
    if (t < 0) t = 0;
    t = reduce(t);
    while (t <= 1000 || FindElement(static_cast<int>(t))) t = reduce(t + 1);
    return static_cast<int>(t);
}

// ===========================================================================
// TBaseCatalogClient

TBaseCatalogClient::TBaseCatalogClient(TComponent* owner) : TStoreCatalogClient(owner)
{
    // Slots start empty, and GetCatalog returns null until a catalogue is created there.
    FCatalogs.resize(kCatalogSlotCount);
    // Called here as the base version: a descendant that makes other
    // default catalogues calls its own after construction.
    TBaseCatalogClient::CreateDefaultCatalogs();
}

// The current user is an element owned by the users catalogue, so the pointer is dropped before
// the catalogues are freed.
TBaseCatalogClient::~TBaseCatalogClient()
{
    FCurrentUser = nullptr;
    FOnUnknownElement = nullptr;
    // The phone-contacts catalogue clears the process-wide reference itself
    // when it is freed here.
    FCatalogs.clear();
}

// Numbers not listed here get the plain catalogue class.
TCatalogClass TBaseCatalogClient::GetCatalogClass(int number) const
{
    switch (number) {
    case kCatUsers:
        return &CatalogClassOf<TCatalogUsers>;
    case kCatRegSkins:
    case kCatSkins:
        return &CatalogClassOf<TCatalogSkins>;
    case kCatCurrency:
        return &CatalogClassOf<TCatalogCurrencies>;
    case kCatSettings:
        return &CatalogClassOf<TCatalogSettings>;
    case kCatForums:
        return &CatalogClassOf<TCatalogForums>;
    case kCatKeywords:
        return &CatalogClassOf<TKeywordsCatalog>;
    case kCatBonds:
        return &CatalogClassOf<TCatalogBonds>;
    case kCatStocks:
        return &CatalogClassOf<TCatalogStocks>;
    default:
        return &CatalogClassOf<TBaseCatalog>;
    }
}

// Uses the results without a null check, so the numbers must lie within the accepted range.
// Element classes are set here, before any record arrives, because existing elements keep the
// class they were made with.
void TBaseCatalogClient::CreateDefaultCatalogs()
{
    GetOrCreateCatalog(kCatRegions)->SortPriority = 10;
    GetOrCreateCatalog(kCatOrgs)->SortPriority = 5;
    GetOrCreateCatalog(kCatPhoneContacts, &CatalogClassOf<TPhoneCntCatalog>);
    TBaseCatalog* sections = GetOrCreateCatalog(kCatSections);
    sections->SortPriority = 3;
    sections->SetElementClass(&ElementClassOf<TSectionElement>);
    GetOrCreateCatalog(kCatTasksCategory)->SetElementClass(&ElementClassOf<TTaskCategoryEl>);
}

std::string TBaseCatalogClient::GetElementDocument(const TBaseElement* element)
{
    if (!element) return {};
    return GetDocument(element->ID(), element->GetCatalogID());
}

TBaseCatalog* TBaseCatalogClient::GetCatalog(int number) const
{
    if (number < 0 || number >= SlotCount()) return nullptr;
    return FCatalogs[number].get();
}

// An existing catalogue is returned whatever cls says. Passing null or the plain class means
// "choose by number". A number above the range is logged and a negative one dropped silently; both
// return null.
TBaseCatalog* TBaseCatalogClient::GetOrCreateCatalog(int number, TCatalogClass cls)
{
    if (!IsCatalogNumberInRange(number)) {
        if (number >= 0) Log(Format("catalogue number %d out of range ignored", number));
        return nullptr;
    }
    if (TBaseCatalog* c = GetCatalog(number)) return c;
    // The slot list grows on demand, which moves the owning pointers but not the catalogues.
    if (number >= SlotCount()) FCatalogs.resize(number + 1);
    if (!cls || cls == &CatalogClassOf<TBaseCatalog>) cls = GetCatalogClass(number);
    FCatalogs[number].reset(cls(this, number));
    // A catalogue made inside a model update (records of a new catalogue)
    // joins it, so its changes are announced with the others at the end.
    for (int i = 0; i < FUpdateDepth; ++i) FCatalogs[number]->BeginUpdate();
    return FCatalogs[number].get();
}

TBaseElement* TBaseCatalogClient::FindElement(int id, int catalog) const
{
    const TBaseCatalog* c = GetCatalog(catalog);
    return c ? c->FindElement(id) : nullptr;
}

void TBaseCatalogClient::BeginUpdate()
{
    // The depth is remembered so that a catalogue created during the update can be brought to the
    // same level.
    ++FUpdateDepth;
    for (auto& c : FCatalogs) {
        if (c) c->BeginUpdate();
    }
}

void TBaseCatalogClient::EndUpdate()
{
    // Lowered before the loop, so a catalogue created by a handler during the outermost call
    // starts without an open update; if the loop then reaches it, the surplus EndUpdate is
    // clamped.
    if (FUpdateDepth > 0) --FUpdateDepth;
    for (size_t i = 0; i < FCatalogs.size(); ++i) {
        // A change handler may create catalogues; index, not iterators.
        if (FCatalogs[i]) FCatalogs[i]->EndUpdate();
    }
}

// Appends in the order of the given catalogues, by id within each, and does not check what list
// already holds.
void TBaseCatalogClient::CollectVisibleElements(TElements& list, const TIntIDs& catalogs) const
{
    for (int n : catalogs) {
        const TBaseCatalog* c = GetCatalog(n);
        if (!c) continue;
        for (int i = 0; i < c->Count(); ++i) {
            TBaseElement* e = c->GetItem(i);
            if (e->IsVisible()) list.push_back(e);
        }
    }
}

// Searches in three passes: the ELEMENTS table, the comments, and each catalogue's own Search.
// Each has its own handler for exceptions, so a failing pass does not lose the matches of the
// others.
void TBaseCatalogClient::SearchElements(TElements& list, const TIntIDs& catalogs, const std::string& text)
{
    if (text.empty() || catalogs.empty()) return;
    const std::string lower = Cp1251Lower(text);
    int asNumber = -1;
    // Only a plain non-negative number is also compared with ids, as a part of them: "12" finds id
    // 3120. A leading plus sign turns this off.
    const bool isNumber = TryStrToInt(lower, asNumber) && asNumber >= 0 && lower[0] != '+';
    try {
        TBridgeSelect q(Bridge());
        q.Open("SELECT EL_CAT_ID, EL_ID, EL_CONTENT, EL_NAME FROM ELEMENTS WHERE EL_STATE=0 AND " +
               CatalogCondition("EL_CAT_ID", catalogs));
        // The limit counts entries the caller already had in list. As it is tested before a row is
        // read, the list can reach 101.
        while (!q.Eof() && list.size() <= kMaxSearchResults) {
            const int cat = q.FieldAsInteger(0);
            const int id = q.FieldAsInteger(1);
            const std::string content = q.FieldAsString(2);
            const size_t edit = content.find("<edit ");
            // If there is an edit tag, only the content from there on is searched, so text in
            // front of it gives no match.
            const std::string values = edit == std::string::npos ? content : content.substr(edit);
            bool match = Cp1251Lower(q.FieldAsString(3)).find(lower) != std::string::npos ||
                         Cp1251Lower(values).find(lower) != std::string::npos;
            if (!match && isNumber) match = std::to_string(id).find(lower) != std::string::npos;
            if (match) {
                // A matching row counts only if its element is loaded and visible; the table alone
                // is not enough.
                TBaseElement* e = FindElement(id, cat);
                if (e && e->IsVisible()) list.push_back(e);
            }
            q.Next();
        }
    } catch (const std::exception& e) {
        Log(std::string("SearchElements ") + e.what());
    }
    try {
        SearchComments(list, catalogs, text);
    } catch (...) {
    }
    for (int n : catalogs) {
        try {
            if (TBaseCatalog* c = GetCatalog(n)) c->Search(list, lower);
        } catch (...) {
        }
    }
}

// Does nothing without a current user or an open history database. Exceptions go to the caller,
// which SearchElements catches. Comments on elements that are not loaded are skipped, as AddOnce
// ignores null.
void TBaseCatalogClient::SearchComments(TElements& list, const TIntIDs& catalogs, const std::string& text)
{
    if (text.empty() || catalogs.empty() || !CheckCurrentUser() || !TADOSimpleBridge::IsConnected(HistoryBridge))
        return;
    TBridgeSelect q(HistoryBridge);
    // The pattern goes in as a bound value, never pasted into the statement.
    q.Open("SELECT CM_ELID, CM_CATID FROM COMMENTS WHERE CM_SER_ID=0 AND CM_NUM_ID=0 AND CM_SYSID=0 AND " +
               CatalogCondition("CM_CATID", catalogs) + " AND CM_CONTENT LIKE ?",
           {localdb::TDbValue(MakeLikePattern(text, true))});
    while (!q.Eof()) {
        AddOnce(list, FindElement(q.FieldAsInteger(0), q.FieldAsInteger(1)));
        q.Next();
    }
}

// A selected element without children is taken whatever its catalogue; one with children
// contributes itself and those of its descendants that belong to the catalogue. With clear set,
// out must not be the same list as selection, which would be emptied before it is read.
void TBaseCatalogClient::CollectLeaves(int catalog, const TElements& selection, bool clear, TElements& out) const
{
    if (clear) out.clear();
    // Shared by the whole selection, so overlapping branches are walked only once.
    TElements walked;
    // Depth-first over the descendants; each element is walked once (links
    // may form loops or reach an element twice).
    const auto walk = [&](auto& self, TBaseElement* e) -> void {
        if (Contains(walked, e)) return;
        walked.push_back(e);
        if (e->GetCatalogID() == catalog) AddOnce(out, e);
        for (TBaseElement* child : e->Children()) self(self, child);
    };
    for (TBaseElement* e : selection) {
        if (!e) continue;
        if (e->ChildCount() == 0)
            AddOnce(out, e);
        else
            walk(walk, e);
    }
}

// Filters by catalogue again because CollectLeaves also returns childless elements of other
// catalogues. Works in a separate list, since the input is still needed while the result grows.
void TBaseCatalogClient::ExpandToCatalog(int catalog, TElements& list) const
{
    TElements all;
    CollectLeaves(catalog, list, true, all);
    list.clear();
    for (TBaseElement* e : all) {
        if (e->GetCatalogID() == catalog && !e->IsDeleted()) list.push_back(e);
    }
}

// "12:345" is element 345 of catalogue 12. Returns null if the colon is missing or first, or the
// catalogue is not a number or does not exist. With create, an unknown id becomes a placeholder; a
// missing catalogue is never created.
TBaseElement* TBaseCatalogClient::ElementByRef(std::string_view text, bool create)
{
    try {
        const size_t colon = text.find(':');
        if (colon == std::string_view::npos || colon < 1) return nullptr;
        int number = 0;
        if (!TryStrToInt(text.substr(0, colon), number)) return nullptr;
        TBaseCatalog* c = GetCatalog(number);
        if (!c) return nullptr;
        int id = 0;
        // An unreadable id becomes 0, for which no placeholder is made.
        if (!TryStrToInt(text.substr(colon + 1), id)) id = 0;
        TBaseElement* e = c->FindElement(id);
        if (!e && create && id != 0) e = c->FindOrAddElement(id);
        return e;
    } catch (...) {
        return nullptr;
    }
}

// Picks out runs of digits, minus signs and colons and ignores all else: "1:5, 2:-7" yields "1:5"
// and "2:-7". Runs that name no known element are skipped, and nothing is created.
void TBaseCatalogClient::ParseElementRefs(std::string_view text, TElements& list)
{
    const auto isRun = [](char c) { return (c >= '0' && c <= '9') || c == '-' || c == ':'; };
    size_t i = 0;
    while (i < text.size()) {
        if (!isRun(text[i])) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < text.size() && isRun(text[j])) ++j;
        AddOnce(list, ElementByRef(text.substr(i, j - i), false));
        i = j;
    }
}

// An explicit skin reference wins over a document type; with neither, the element's own content is
// returned unmerged.
std::string TBaseCatalogClient::GetDocument(int id, int catalog)
{
    const std::string content = ReadElementContent(id, catalog);
    const int skinCat = GetTagInt("skin_cat", content, 0);
    const int skinId = GetTagInt("skin_id", content, 0);
    if (skinCat > 0 && skinId > 0) return MergeSkinDocument(ReadElementContent(skinId, skinCat), content);
    if (HasTag("KYV_DE_DOCUMENT_TYPE", content)) {
        const std::string type = GetTagValue("KYV_DE_DOCUMENT_TYPE", content);
        // If the skin_cat tag is present, only that catalogue is searched; -1 stands for both skin
        // catalogues.
        const int where = HasTag("skin_cat", content) ? skinCat : -1;
        return MergeSkinDocument(GetSkinDocument(type, where), content);
    }
    return content;
}

// Looks among the loaded skins first, which needs only one content read, and falls back to
// searching stored content for the type. When both skin catalogues are asked, kCatRegSkins goes
// first.
std::string TBaseCatalogClient::GetSkinDocument(std::string_view documentType, int skinsCatalog)
{
    if (documentType.empty()) return {};
    TIntIDs where;
    if (skinsCatalog == -1) {
        for (int n : {kCatRegSkins, kCatSkins}) {
            if (GetCatalog(n)) where.push_back(n);
        }
    } else {
        where.push_back(skinsCatalog);
    }
    for (int n : where) {
        const auto* skins = dynamic_cast<const TCatalogSkins*>(GetCatalog(n));
        // A missing catalogue, or one of another class, leaves skins null and is passed over.
        if (const TSkinElement* skin = skins ? skins->FindByDocumentType(documentType) : nullptr)
            return ReadElementContent(skin->ID(), n);
    }
    std::string content;
    int cat = 0, id = 0;
    // The closing tag is part of the mark, so a type that merely begins with the wanted name does
    // not match.
    const std::string mark = "<KYV_DE_DOCUMENT_TYPE>" + std::string(documentType) + "</KYV_DE_DOCUMENT_TYPE>";
    if (FindElementByContent(where, mark, content, cat, id)) return content;
    return {};
}

// Makes el1 the parent and el2 the child; main puts this parent in front of the others. Both ends
// are resolved before the check, so a failed link may still leave a placeholder behind.
bool TBaseCatalogClient::AddLink(int el2, int cat2, bool main, int cat1, int el1)
{
    const auto resolve = [this](int id, int cat) -> TBaseElement* {
        // Organisations, users and sections may be named before their own
        // records arrive: they become placeholders the receiver asks for.
        if (cat == kCatOrgs || cat == kCatUsers || cat == kCatSections) {
            TBaseCatalog* c = GetOrCreateCatalog(cat);
            return c ? c->FindOrAddElement(id) : nullptr;
        }
        TBaseCatalog* c = GetCatalog(cat);
        return c ? c->FindElement(id) : nullptr;
    };
    TBaseElement* parent = resolve(el1, cat1);
    TBaseElement* child = resolve(el2, cat2);
    if (!parent || !child) {
        Log(Format("ErrLink[%d:%d=>%d:%d]", el1, cat1, el2, cat2));
        return false;
    }
    child->AddParent(parent, main);
    return true;
}

TUserElement* TBaseCatalogClient::GetCurrentUser()
{
    return CheckCurrentUser() ? FCurrentUser : nullptr;
}

// The cached pointer counts only while its id equals FCurrentUserID; otherwise the user is looked
// up again and, if unknown, created as a placeholder. Returns false for an id of 0 or less, for an
// element of another class and on any exception.
bool TBaseCatalogClient::CheckCurrentUser()
{
    try {
        if (FCurrentUser && FCurrentUser->ID() == FCurrentUserID) return true;
        FCurrentUser = nullptr;
        if (FCurrentUserID <= 0) return false;
        TBaseCatalog* users = GetOrCreateCatalog(kCatUsers);
        FCurrentUser = users ? dynamic_cast<TUserElement*>(users->FindOrAddElement(FCurrentUserID)) : nullptr;
        return FCurrentUser != nullptr;
    } catch (...) {
        return false;
    }
}

void TBaseCatalogClient::SetCurrentUserID(int id)
{
    FCurrentUserID = id;
    // The old pointer stays in place here, but its id no longer matches, so CheckCurrentUser drops
    // it on the next call.
    if (id <= 0) return;
    TBaseCatalog* users = GetOrCreateCatalog(kCatUsers);
    TBaseElement* e = users ? users->FindOrAddElement(id) : nullptr;
    FCurrentUser = dynamic_cast<TUserElement*>(e);
    // The flag keeps this user out of lists built with IsVisible, while lookups by id still find
    // it.
    if (e && id == KYV_NOBODY) {
        e->SetFlag(TBaseElement::kHidden, true);
        e->SetName(W("Демо режим"));
    }
}

// Placeholders may exist before a handler is attached, so those among organisations and users are
// reported to the new one now. Setting the same handler again repeats nothing.
void TBaseCatalogClient::SetOnUnknownElement(TUnknownElementEvent handler)
{
    if (handler == FOnUnknownElement) return;
    FOnUnknownElement = handler;
    if (!FOnUnknownElement.Assigned()) return;
    for (int n : {kCatOrgs, kCatUsers}) {
        TBaseCatalog* c = GetCatalog(n);
        if (!c) continue;
        // Goes by index and asks Count each time, so the loop stays valid if the handler adds
        // elements.
        for (int i = 0; i < c->Count(); ++i) {
            TBaseElement* e = c->GetItem(i);
            if (e->IsPlaceholder()) FOnUnknownElement(e);
        }
    }
}

// ===========================================================================
// Free functions

TBaseElement* AsBaseElement(TObject* object)
{
    return dynamic_cast<TBaseElement*>(object);
}

std::string GetElementName(const TBaseElement* element)
{
    return element ? element->GetName() : std::string();
}

// A name that already contains a quotation mark is returned as it is, which avoids nested quotes.
std::string GetQuotedElementName(const TBaseElement* element)
{
    if (!element) return {};
    const std::string name = element->GetName();
    if (name.find('"') != std::string::npos) return name;
    return "\"" + name + "\"";
}

std::string GetElementPath(const TBaseElement* element)
{
    return element ? element->GetPath("\\") : std::string();
}

void GetElementIDs(const TBaseElement* element, int& id, int& catalog)
{
    id = element ? element->ID() : 0;
    catalog = element ? element->GetCatalogID() : 0;
}

std::string JoinElementNames(const TElements& list, std::string_view separator)
{
    std::string out;
    for (const TBaseElement* e : list) {
        if (e) AppendDelimited(out, e->GetName(), separator);
    }
    return out;
}

// Null on either side compares as equal, so a list should be free of nulls before it is sorted
// with this.
int CompareElementNames(const TBaseElement* a, const TBaseElement* b)
{
    if (!a || !b) return 0;
    return Cp1251CompareText(a->GetName(), b->GetName());
}

int CompareElementIDs(const TBaseElement* a, const TBaseElement* b)
{
    return CompareInts(a ? a->ID() : 0, b ? b->ID() : 0);
}

// Orders by catalogue first, then by id; null counts as 0 in both.
int CompareElementRefs(const TBaseElement* a, const TBaseElement* b)
{
    const int c = CompareInts(a ? a->GetCatalogID() : 0, b ? b->GetCatalogID() : 0);
    return c != 0 ? c : CompareElementIDs(a, b);
}

// Follows first parents only, so an ancestor reachable just through a second parent is not found.
// The list of visited elements ends the walk if links form a loop.
bool IsAncestor(const TBaseElement* candidate, const TBaseElement* element)
{
    if (!candidate || !element) return false;
    std::vector<const TBaseElement*> seen;
    for (const TBaseElement* p = element->GetParent(); p; p = p->GetParent()) {
        if (p == candidate) return true;
        if (std::find(seen.begin(), seen.end(), p) != seen.end()) break;
        seen.push_back(p);
    }
    return false;
}

// Inserts at the front, so the topmost ancestor comes first and the direct parent last. The list
// also guards against loops: a parent already in it, even from an earlier call, ends the walk.
void CollectParentChain(TBaseElement* element, TElements& list)
{
    if (!element) return;
    for (TBaseElement* p = element->GetParent(); p && !Contains(list, p); p = p->GetParent())
        list.insert(list.begin(), p);
}

bool HasChild(const TBaseElement* element, const TBaseElement* child)
{
    return element && child && Contains(element->Children(), child);
}

// Moves the element's ancestors from list to elements, through all parents and groups. An ancestor
// that is not in list ends its branch, so those above it stay. Each step takes an entry out of
// list, which also ends the recursion when links form a loop.
void MoveAncestors(TBaseElement* element, TElements& list, TElements& elements, bool moveSelf)
{
    if (!element) return;
    if (moveSelf) {
        if (!EraseOne(list, element)) return;
        AddOnce(elements, element);
    }
    const TElements parents = element->Parents();
    for (TBaseElement* p : parents) MoveAncestors(p, list, elements, true);
    if (auto* g = dynamic_cast<TBaseElementCanBeeGrouped*>(element)) MoveAncestors(g->Group(), list, elements, true);
}

// Entries of present found in list are taken out of it. With useParents, one not found gives way
// to its first parent, if list holds that. Ancestors still in list then join, and list becomes a
// copy of present; both arguments change. For A under P, list {P, A, B} and present {A} give {A,
// P}.
void IntersectWithAncestors(TElements& list, TElements& present, bool useParents)
{
    // Erasing at i and appending never move the entries below i.
    for (int i = static_cast<int>(present.size()) - 1; i >= 0; --i) {
        TBaseElement* e = present[i];
        if (EraseOne(list, e)) continue;
        if (!useParents) continue;
        present.erase(present.begin() + i);
        TBaseElement* p = e ? e->GetParent() : nullptr;
        if (p && EraseOne(list, p)) AddOnce(present, p);
    }
    // MoveAncestors appends to present, so the loop runs over a copy.
    const TElements snapshot = present;
    for (TBaseElement* e : snapshot) MoveAncestors(e, list, present, false);
    list = present;
}

// Drops an element when its direct parent stands before it: P, C becomes P, while C, P stays. A
// grandparent alone does not count.
void RemoveNestedElements(TElements& list)
{
    // From the end, so each element is checked against every one that stood
    // before it in the list as given.
    for (size_t i = list.size(); i-- > 1;) {
        bool nested = false;
        for (size_t j = 0; j < i && !nested; ++j) nested = HasChild(list[j], list[i]);
        if (nested) list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

// Removes null entries as well and keeps the order of the rest.
void RemoveDeletedElements(TElements& list)
{
    list.erase(std::remove_if(list.begin(), list.end(), [](TBaseElement* e) { return !e || e->IsDeleted(); }),
               list.end());
}

bool IntIDsContain(int value, const TIntIDs& ids)
{
    return std::find(ids.begin(), ids.end(), value) != ids.end();
}

bool AddIntID(int value, TIntIDs& ids, bool unique)
{
    if (unique && IntIDsContain(value, ids)) return false;
    ids.push_back(value);
    return true;
}

// An empty list gives "()", which is why the searches return early when no catalogue is named.
std::string JoinIntIDs(const TIntIDs& ids)
{
    std::string s = "(";
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i) s += ", ";
        s += std::to_string(ids[i]);
    }
    return s + ")";
}

// Compares rather than subtracts, since a difference such as INT_MIN - 1 would overflow.
int CompareInts(int a, int b)
{
    if (a == b) return 0;
    return a > b ? 1 : -1;
}

void CutHead(std::string_view separator, std::string& text, std::string& head)
{
    ExtractToken(separator, text, head);
}

// Takes one item off the front, ending at a comma or semicolon: "a; b,c" gives "a" and leaves "
// b,c". Called until text is empty, it yields each item, but "a," ends after "a" without a final
// empty one.
void CutListItem(std::string& text, std::string& item)
{
    const size_t p = text.find_first_of(",;");
    if (p == std::string::npos) {
        item = TrimText(text);
        text.clear();
        return;
    }
    item = TrimText(std::string_view(text).substr(0, p));
    text.erase(0, p + 1);
}

// The separator depends on text being non-empty, so an empty first item leaves no trace, while an
// empty later one leaves its separator.
void AppendDelimited(std::string& text, std::string_view item, std::string_view separator)
{
    if (!text.empty()) text += separator;
    text += item;
}

std::string TrimText(std::string_view text)
{
    return std::string(TrimControls(text));
}

// Removes spaces and control characters. The unsigned cast matters: Cyrillic letters in cp1251 lie
// above 127 and, as negative chars, would count as below a space and be cut off.
std::string TrimLeftText(std::string_view text)
{
    size_t b = 0;
    while (b < text.size() && static_cast<unsigned char>(text[b]) <= ' ') ++b;
    return std::string(text.substr(b));
}
