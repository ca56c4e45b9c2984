/*
 * Turns groups of elements into numbers and back. A group is sorted and joined into a reference
 * text, IndexOfKey searches for that text, and AddKey appends it when it is new; the way back goes
 * through GetSet, which parses the text on first use and keeps the list. TDBListsOfElements
 * overrides AddKey to write the new text to a table, and TDBKeywords turns typed text into keyword
 * elements before taking the same path. Set Client before sets are resolved, and call SetBridge
 * before numbers are given out, because Load drops whatever was held in memory.
 */
#include "catalogue/ElementLists.h"

#include <algorithm>
#include <exception>

#include "SDK/ADOSimpleBridge.h"
#include "SDK/KYVEvents.h"
#include "platform/core/datetime.h"
#include "platform/core/format.h"

namespace {

// A set number read back from a table above this is taken for a damaged
// row and skipped, so one bad row cannot make us allocate without bound.
constexpr int kMaxSetIndex = 1 << 24;

// Sets are matched by text, so the same elements must always be joined in the same order: 2:1001
// and 1:17, given either way round, both become "1:17;2:1001". Without this sort one group could
// get two numbers.
void SortByRef(TElements& list)
{
    std::stable_sort(list.begin(), list.end(),
                     [](const TBaseElement* a, const TBaseElement* b) { return CompareElementRefs(a, b) < 0; });
}

}  // namespace

// ===========================================================================
// TElementList

int TElementList::Add(TBaseElement* element, bool unique)
{
    if (!element) return -1;
    if (unique) {
        const int i = IndexOf(element);
        if (i >= 0) return i;
    }
    FList.push_back(element);
    return Count() - 1;
}

int TElementList::AddList(const TElementList* other, bool unique)
{
    return other ? AddTList(other->FList, unique) : -1;
}

// With unique the result can be the place of an element that was there before: adding [C, A] to
// [A, B] appends C at 2, then finds A, and answers 0. Null entries are passed over and do not
// alter the result.
int TElementList::AddTList(const TElements& list, bool unique)
{
    int last = -1;
    for (TBaseElement* e : list) {
        if (e) last = Add(e, unique);
    }
    return last;
}

void TElementList::Delete(int index)
{
    if (index >= 0 && index < Count()) FList.erase(FList.begin() + index);
}

// Takes out the first occurrence only; a second copy of the same element stays in the list.
int TElementList::Remove(TBaseElement* element)
{
    const int i = IndexOf(element);
    if (i >= 0) Delete(i);
    return i;
}

TBaseElement* TElementList::GetItem(int index) const
{
    return index >= 0 && index < Count() ? FList[index] : nullptr;
}

int TElementList::IndexOf(const TBaseElement* element) const
{
    const auto it = std::find(FList.begin(), FList.end(), element);
    return it == FList.end() ? -1 : static_cast<int>(it - FList.begin());
}

// The order of the argument decides, not the order here: for a list holding [A, B], asking for [B,
// A] answers 1, the place of B.
int TElementList::IndexOfAny(const TElements& list) const
{
    if (FList.empty()) return -1;
    for (const TBaseElement* e : list) {
        const int i = IndexOf(e);
        if (i >= 0) return i;
    }
    return -1;
}

void TElementList::Sort(int (*compare)(const TBaseElement*, const TBaseElement*))
{
    if (!compare) return;
    // The three-way result is reduced to "less than" for the library sort. Being stable, it leaves
    // elements that compare equal in their former order.
    std::stable_sort(FList.begin(), FList.end(),
                     [compare](const TBaseElement* a, const TBaseElement* b) { return compare(a, b) < 0; });
}

std::string TElementList::JoinNames(std::string_view separator) const
{
    return JoinElementNames(FList, separator);
}

void TElementList::LoadRefs(TBaseCatalogClient* client, std::string_view text)
{
    // Cleared before the client is tested, so a null client leaves an empty list and not the
    // former content.
    FList.clear();
    if (client) client->ParseElementRefs(text, FList);
}

// ===========================================================================
// TListsOfElements

TListsOfElements::TListsOfElements()
{
    // Set 0 exists from the start, so the first AddKey answers 1.
    PutKey(0, {});
}

TListsOfElements::~TListsOfElements() = default;

// Both vectors grow together, since GetSet uses one index for the two. The element list stays null
// here and is made when first asked for.
int TListsOfElements::AddKey(const std::string& key)
{
    FKeys.push_back(key);
    FSets.emplace_back();
    return Count() - 1;
}

void TListsOfElements::DropLastKey()
{
    if (FKeys.empty()) return;
    FKeys.pop_back();
    FSets.pop_back();
}

// Gaps may appear when the table skips numbers: placing index 3 after index 0 gives Count() 4,
// with keys 1 and 2 empty. The next AddKey then answers 4, so a number missing from the middle is
// not handed out again.
void TListsOfElements::PutKey(int index, const std::string& key)
{
    if (index < 0) return;
    if (index >= Count()) {
        FKeys.resize(index + 1);
        FSets.resize(index + 1);
    }
    FKeys[index] = key;
    // The list was resolved from the former key, so it is dropped and GetSet builds a new one.
    // Pointers to it taken earlier end here.
    FSets[index].reset();
}

int TListsOfElements::IndexOfKey(const std::string& key)
{
    // Answered without a search, so empty keys that fill gaps are never matched and an empty group
    // is set 0.
    if (key.empty()) return 0;
    const auto it = std::find(FKeys.begin(), FKeys.end(), key);
    if (it != FKeys.end()) return static_cast<int>(it - FKeys.begin());
    // AddKey is virtual: in the table-backed class this call also writes the row, and can throw.
    return AddKey(key);
}

// Nulls are left out but duplicates are not: an element given twice is joined twice and makes a
// different key from the same element given once. Callers that want a true set must remove repeats
// first.
int TListsOfElements::IndexOfElements(const TElements& list)
{
    try {
        TElements sorted;
        for (TBaseElement* e : list) {
            if (e) sorted.push_back(e);
        }
        SortByRef(sorted);
        return IndexOfKey(JoinElementRefs(sorted, Separator));
    } catch (const std::exception&) {
        // A failed table write in AddKey also ends here, so callers must be ready for -1.
        // AddElement and RemoveElement have no such catch and let the exception through.
        return -1;
    }
}

int TListsOfElements::AddElement(int id, int catalog, int index)
{
    TElementList* set = GetSet(index);
    TBaseElement* e = Client ? Client->FindElement(id, catalog) : nullptr;
    // A bad index also comes back unchanged, because GetSet gives nullptr for it.
    if (!set || !e || set->IndexOf(e) >= 0) return index;
    // Work is done on a copy. The list of set `index` must go on matching its key, since others
    // may hold that number; the changed group gets a number of its own, or that of an equal set.
    TElements copy = set->GetList();
    copy.push_back(e);
    SortByRef(copy);
    return IndexOfKey(JoinElementRefs(copy, Separator));
}

int TListsOfElements::RemoveElement(int id, int catalog, int index)
{
    TElementList* set = GetSet(index);
    TBaseElement* e = Client ? Client->FindElement(id, catalog) : nullptr;
    if (!set || !e || set->IndexOf(e) < 0) return index;
    TElements copy = set->GetList();
    // Erasing keeps the order of the rest, so no new sort is made. Taking out the only element
    // leaves nothing to join, which leads to set 0.
    copy.erase(std::find(copy.begin(), copy.end(), e));
    return IndexOfKey(JoinElementRefs(copy, Separator));
}

std::string TListsOfElements::GetKey(int index) const
{
    return index >= 0 && index < Count() ? FKeys[index] : std::string();
}

// The list is held by pointer, so it stays in place when more sets are added; it ends when Clear,
// PutKey on its index or DropLastKey drops it.
TElementList* TListsOfElements::GetSet(int index)
{
    if (index < 0 || index >= Count()) return nullptr;
    if (!FSets[index]) {
        auto set = std::make_unique<TElementList>();
        try {
            // A load that throws is swallowed, and the list is stored with whatever it holds by
            // then, so it is not tried again on the next call. A null Client likewise stores an
            // empty list.
            set->LoadRefs(Client, FKeys[index]);
        } catch (...) {
        }
        FSets[index] = std::move(set);
    }
    return FSets[index].get();
}

// An empty set gives nullptr just as a bad index does.
TBaseElement* TListsOfElements::GetFirstElement(int index)
{
    TElementList* set = GetSet(index);
    return set ? set->First() : nullptr;
}

bool TListsOfElements::SetContains(const TBaseElement* element, int index)
{
    // Set 0 holds no elements, so it is answered without resolving a list.
    if (index <= 0) return false;
    TElementList* set = GetSet(index);
    return set && set->IndexOf(element) >= 0;
}

bool TListsOfElements::SetHasUser(int userId, int index)
{
    if (index <= 0) return false;
    TElementList* set = GetSet(index);
    if (!set) return false;
    for (const TBaseElement* e : set->GetList()) {
        // The id alone does not name an element, as other catalogues can use the same number; the
        // catalogue has to match too.
        if (e->ID() == userId && e->GetCatalogID() == kCatUsers) return true;
    }
    return false;
}

// Every set not yet resolved is resolved on the way, so the first call may be much slower than
// later ones. The numbers come out in ascending order.
void TListsOfElements::FindSetsWith(const TElements& elements, TIntIDs& out)
{
    out.clear();
    for (int i = 0; i < Count(); ++i) {
        TElementList* set = GetSet(i);
        if (set && set->IndexOfAny(elements) >= 0) out.push_back(i);
    }
}

std::string TListsOfElements::GetSetNames(int index, std::string_view separator)
{
    std::string out;
    TElementList* set = GetSet(index);
    if (!set) return out;
    for (const TBaseElement* e : set->GetList()) {
        // Caught per element, so a name that cannot be read leaves out that one name and the
        // others are still joined.
        try {
            AppendDelimited(out, e->GetName(), separator);
        } catch (...) {
        }
    }
    return out;
}

// Not even set 0 is left afterwards, so Load puts it back on each of its paths before numbers are
// given out.
void TListsOfElements::Clear()
{
    FKeys.clear();
    FSets.clear();
}

// ===========================================================================
// TDBListsOfElements

TDBListsOfElements::TDBListsOfElements() = default;

void TDBListsOfElements::SetBridge(TADOSimpleBridge* bridge)
{
    FBridge = bridge;
    Load();
}

void TDBListsOfElements::Load()
{
    Clear();
    if (!TADOSimpleBridge::IsConnected(FBridge)) {
        // Without a database the sets live in memory; set 0 must stay the
        // empty set so no group is ever given its number.
        PutKey(0, {});
        return;
    }
    if (FBridge->TableExists(TableName, IndexColumn)) {
        bool any = false;
        TBridgeSelect q(FBridge);
        q.Open(Format("SELECT %s, %s FROM %s ORDER BY %s ASC", IndexColumn, KeyColumn, TableName, IndexColumn));
        while (!q.Eof()) {
            const int64_t index = q.FieldAsInt64(0);
            if (index >= 0 && index <= kMaxSetIndex) {
                // Rows come in ascending order, so the vectors only grow, and a row's number is
                // its position: row 7 is set 7 even when row 6 is absent.
                PutKey(static_cast<int>(index), q.FieldAsString(1));
                any = true;
            }
            q.Next();
        }
        // The query is closed before AddKey may write to the same table.
        q.Close();
        if (!any) AddKey({});
        return;
    }
    FBridge->TryExecSQL(Format(" CREATE TABLE [%s] (   [%s]\tINTEGER NOT NULL,   [%s]\tINTEGER NOT NULL,   [%s]\tMEMO "
                               "NULL,  CONSTRAINT %sKEYS PRIMARY KEY (%s) );",
                               TableName, IndexColumn, PriorityColumn, KeyColumn, TableName, IndexColumn),
                        "keywordlist");
    // Clear left Count() at 0, so this writes the empty key as row 0. AddKey raises if the row
    // cannot be written.
    AddKey({});
}

int TDBListsOfElements::AddKey(const std::string& key)
{
    // The base class appends first because its answer is the number the row is stored under.
    // Unconnected, the set stays in memory only.
    const int index = TListsOfElements::AddKey(key);
    if (!TADOSimpleBridge::IsConnected(FBridge)) return index;
    try {
        FBridge->ExecSQL(Format("INSERT INTO %s (%s, %s, %s) VALUES (?, 0, ?)", TableName, IndexColumn, PriorityColumn,
                                KeyColumn),
                         {localdb::TDbValue(index), localdb::TDbValue(key)});
    } catch (...) {
        // A set number the table does not hold must not be given out: rows
        // would keep a number that means nothing after the next start.
        DropLastKey();
        throw;
    }
    return index;
}

// ===========================================================================
// TDBKeywords

TKeywordsCatalog* TDBKeywords::Keywords() const
{
    // Gives nullptr without a client and when the catalogue is of another class, so each caller
    // tests the result.
    return Client ? dynamic_cast<TKeywordsCatalog*>(Client->GetCatalog(kCatKeywords)) : nullptr;
}

int TDBKeywords::GetSetIndex(const std::string& text, bool asUsed)
{
    TKeywordsCatalog* keywords = Keywords();
    if (!keywords) return 0;
    TADOSimpleBridge* db = Client->Bridge();
    TElements collected;
    std::string rest = text, item;
    while (!rest.empty()) {
        CutListItem(rest, item);
        const std::string normalised = NormalizeKeyword(item);
        // An item made of punctuation only, such as "--", names no keyword. A text with nothing
        // else in it ends as set 0.
        if (normalised.empty()) continue;
        TBaseElement* e = keywords->FindKeyword(normalised);
        const int now = static_cast<int>(DateTimeToUnix(Now()));
        if (!e) {
            // A new keyword gets the id after that of the last item: 42 when the last is 41, and 1
            // in an empty catalogue.
            const int id = keywords->Count() > 0 ? keywords->GetItem(keywords->Count() - 1)->ID() + 1 : 1;
            const int state = asUsed ? 0 : 1;
            e = keywords->FindOrAddElement(id, item);
            // Assign also puts the keyword into the name index, so a repeat later in the same text
            // finds this element and makes no second one.
            e->Assign(item, {}, state);
            if (db)
                db->TryExecSQL("INSERT INTO ELEMENTS (EL_ID, EL_CAT_ID, EL_NAME, EL_CONTENT, EL_DATE, EL_STATE) "
                               "VALUES (?, ?, ?, ?, ?, ?)",
                               "addkeyword",
                               {localdb::TDbValue(id), localdb::TDbValue(kCatKeywords), localdb::TDbValue(item),
                                localdb::TDbValue(std::string()), localdb::TDbValue(now), localdb::TDbValue(state)});
            e->Changed();
        } else if (asUsed && e->IsDeleted()) {
            if (db)
                db->TryExecSQL("UPDATE ELEMENTS SET EL_DATE=?, EL_STATE=? WHERE EL_ID=? AND EL_CAT_ID=?", "addkeyword",
                               {localdb::TDbValue(now), localdb::TDbValue(0), localdb::TDbValue(e->ID()),
                                localdb::TDbValue(kCatKeywords)});
            e->Assign(item, {}, 0);
            e->Changed();
        }
        // Different spellings can give one element: "Plan,plan!" normalises to "plan" twice. It
        // must be collected once, since IndexOfElements keeps repeats.
        if (std::find(collected.begin(), collected.end(), e) == collected.end()) collected.push_back(e);
    }
    return IndexOfElements(collected);
}

TBaseElement* TDBKeywords::FindKeyword(std::string_view text) const
{
    TKeywordsCatalog* keywords = Keywords();
    return keywords ? keywords->FindKeyword(NormalizeKeyword(text)) : nullptr;
}

int TDBKeywords::ExtractUnknown(std::string& text, std::string_view separator) const
{
    std::string rest = text, item, kept;
    int count = 0;
    while (!rest.empty()) {
        CutListItem(rest, item);
        const std::string normalised = NormalizeKeyword(item);
        // Items with no usable characters are dropped from the text without being counted: with
        // "work" known, "Work,--,plan" becomes "plan" and the answer is 1.
        if (normalised.empty() || FindKeyword(item)) continue;
        AppendDelimited(kept, item, separator);
        ++count;
    }
    text = kept;
    return count;
}

void TDBKeywords::BeginUpdate()
{
    if (TKeywordsCatalog* keywords = Keywords()) keywords->BeginUpdate();
}

void TDBKeywords::EndUpdate()
{
    TKeywordsCatalog* keywords = Keywords();
    if (!keywords) return;
    // Read before the update is ended, as ending it may empty the list of changed elements. The
    // message goes out last, so receivers find the update finished.
    const bool changed = !keywords->ChangedElements().empty();
    keywords->EndUpdate();
    if (changed) SendBusMessage(RM_CATALOGSTORE_ENDCASH, 0, 0);
}

// ===========================================================================
// Keywords catalogue

TElementClass TKeywordsCatalog::GetElementClass() const
{
    return &ElementClassOf<TKeywordElement>;
}

TBaseElement* TKeywordsCatalog::FindKeyword(const std::string& normalised) const
{
    const auto it = std::lower_bound(FNameIndex.begin(), FNameIndex.end(), normalised,
                                     [](const auto& entry, const std::string& key) { return entry.first < key; });
    // The search stops at the first entry not less than the text, which may be another word: "cat"
    // among "car" and "cow" stops at "cow". Hence the test for equality.
    if (it == FNameIndex.end() || it->first != normalised) return nullptr;
    return it->second;
}

void TKeywordsCatalog::IndexKeyword(const std::string& normalised, TBaseElement* element)
{
    const auto it = std::lower_bound(FNameIndex.begin(), FNameIndex.end(), normalised,
                                     [](const auto& entry, const std::string& key) { return entry.first < key; });
    // The first element indexed under a text keeps it. Inserting at the place found keeps the
    // index sorted, which both searches depend on.
    if (it != FNameIndex.end() && it->first == normalised) return;
    FNameIndex.insert(it, {normalised, element});
}

void TKeywordElement::Assign(const std::string& name, const std::string& content, int state)
{
    FKeyword = name;
    const std::string normalised = NormalizeKeyword(name);
    // The base class gets the normalised text while GetName answers the typed one, so views show
    // the user's spelling and lookups ignore case and punctuation.
    TBaseElement::Assign(normalised, content, state);
    if (auto* keywords = dynamic_cast<TKeywordsCatalog*>(Catalog())) keywords->IndexKeyword(normalised, this);
}

std::string NormalizeKeyword(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Plain char may be signed, and then no byte would pass the 0xE0 test. As an example of
        // the whole loop, "C++ Dev-2" becomes "cdev2".
        unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c >= 0xE0) out += static_cast<char>(c);
    }
    return out;
}

// ===========================================================================
// TKeyList

void TKeyList::Add(std::string key, std::string value)
{
    // Keys are not checked for repeats. Find answers the earliest entry, so a later one with the
    // same key is reached only through GetItem.
    auto k = std::make_unique<TOneKey>();
    k->Key = std::move(key);
    k->Value = std::move(value);
    FItems.push_back(std::move(k));
}

TOneKey* TKeyList::GetItem(int index) const
{
    return index >= 0 && index < Count() ? FItems[index].get() : nullptr;
}

TOneKey* TKeyList::Find(std::string_view key) const
{
    for (const auto& k : FItems) {
        if (k->Key == key) return k.get();
    }
    return nullptr;
}

std::string TKeyList::GetValue(std::string_view key, std::string_view def) const
{
    const TOneKey* k = Find(key);
    // The default stands in for a missing key only; a key stored with an empty value gives the
    // empty text.
    return k ? k->Value : std::string(def);
}
