#pragma once
// The client's in-memory model of the network's directory: typed catalogues
// (users, organisations, sections, regions, keywords, settings, forums,
// skins, currencies, market instruments, phone contacts...), each a list of
// elements sorted by id and joined into trees by parent and child links.
//
// One TBaseCatalogClient per process holds the catalogues in slots indexed
// by catalogue number. It is also the catalogue store (TStoreCatalogClient):
// it owns the local catalogue database and the update records the server
// sends. The model is filled from that database at start (LoadCache) and
// kept up to date by applying the written update records
// (ApplyStoreRecords).
//
// Threads: the model belongs to the GUI thread; nothing here locks. Only
// the store's worker-thread operations (decoding and writing records) run
// elsewhere, and they never touch the model.
//
// Ownership: the client owns its catalogues, a catalogue owns its elements,
// an element owns its style. Parent, child and group links never own.
// Elements are never removed while the client runs: a deletion only sets
// the deleted flag, so element pointers stay valid for the client's life.
//
// Texts are windows-1251.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "catalogue/CatalogIDs.h"
#include "catalogue/CatalogStore.h"
#include "catalogue/Tags.h"
#include "platform/core/object.h"

class TADOSimpleBridge;
class TBaseCatalog;
class TBaseCatalogClient;
class TBaseElement;
class TStyleObj;
class TUserElement;

// A plain (non-owning) list of elements.
using TElements = std::vector<TBaseElement*>;
// A dynamic array of integers (catalogue numbers, element ids).
using TIntIDs = std::vector<int>;

// The "class" of a catalogue or of its elements: a factory making one.
using TCatalogClass = TBaseCatalog* (*)(TBaseCatalogClient* client, int number);
using TElementClass = TBaseElement* (*)(TBaseCatalog* catalog, int id);

template <class T>
TBaseCatalog* CatalogClassOf(TBaseCatalogClient* client, int number)
{
    return new T(client, number);
}
template <class T>
TBaseElement* ElementClassOf(TBaseCatalog* catalog, int id)
{
    return new T(catalog, id);
}

// ---------------------------------------------------------------------------
// Elements

class TBaseElement : public TObject {
public:
    // Flag bits.
    static constexpr uint8_t kHidden = 1;
    static constexpr uint8_t kDeleted = 2;
    static constexpr uint8_t kPlaceholder = 4;

    // Flags 0, priority 0, no links. `catalog` may be nullptr (search keys).
    TBaseElement(TBaseCatalog* catalog, int id);
    ~TBaseElement() override;
    TBaseElement(const TBaseElement&) = delete;
    TBaseElement& operator=(const TBaseElement&) = delete;

    // Reads the content keys every element has: el_style, el_priority
    // (0 when missing or bad; 0 with "проч" in the lower-cased name gives
    // -100) and hide (a non-empty value hides the element).
    virtual void LoadContent(const std::string& content);
    // State 1 sets the deleted flag; any other value clears it.
    virtual void SetState(int state);
    virtual bool IsDeleted() const;
    // The name shown for the element (users: their display name).
    virtual std::string GetName() const;
    // The element's style, or nullptr (users and bonds fall back to a
    // catalogue style). Owned by the element or its catalogue.
    virtual const TStyleObj* GetStyle() const;
    // "%s asStr=%s DEL=%s" + "P<main parent ref> " + " C<child ref>"...,
    // for log lines.
    virtual std::string GetDebugText() const;
    // SetState(state), the name, then LoadContent(content).
    virtual void Assign(const std::string& name, const std::string& content, int state);
    // When not deleted yet: SetState(1) and Changed().
    virtual void Delete();
    // Links the parent (moved to the front as the main parent when asFirst)
    // and lists this element among its children once. Nothing for nullptr.
    virtual void AddParent(TBaseElement* parent, bool asFirst);
    // Removes the link both ways.
    virtual void RemoveParent(TBaseElement* parent);

    // Sets the name, loads the content, clears the deleted flag, Changed().
    void Update(const std::string& name, const std::string& content);
    // Reports the element to its catalogue's change list.
    void Changed();

    TBaseCatalog* Catalog() const { return FCatalog; }
    // The catalogue's number; 0 without a catalogue.
    int GetCatalogID() const;
    int ID() const { return FID; }
    // The stored name (not the display name).
    const std::string& Name() const { return FName; }
    void SetName(std::string name) { FName = std::move(name); }
    int Priority() const { return FPriority; }
    void SetPriority(int priority) { FPriority = priority; }
    uint8_t Flags() const { return FFlags; }
    void SetFlag(uint8_t bit, bool on);
    bool IsHidden() const { return FFlags & kHidden; }
    bool IsPlaceholder() const { return FFlags & kPlaceholder; }
    // Neither hidden nor deleted (by the virtual IsDeleted).
    bool IsVisible() const;

    int ParentCount() const { return static_cast<int>(FParents.size()); }
    TBaseElement* GetParentAt(int i) const;  // nullptr out of range
    TBaseElement* GetParent() const;         // the main parent or nullptr
    int ChildCount() const { return static_cast<int>(FChildren.size()); }
    TBaseElement* GetChild(int i) const;  // nullptr out of range
    const TElements& Parents() const { return FParents; }
    const TElements& Children() const { return FChildren; }

    // From the top of the main-parent chain down: separator + name for each
    // element, with one more separator in front; a loop stops the walk.
    std::string GetPath(std::string_view separator) const;

    // The style object (owned). SetStyleText (Tags.h) fills it.
    TStyleObj* Style() const { return FStyle.get(); }
    void SetStyle(std::unique_ptr<TStyleObj> style);
    // The style, made on first use.
    TStyleObj& EnsureStyle();

protected:
    // Links maintained by AddParent/RemoveParent; descendants that keep
    // extra links (groups) use these.
    void UnlinkParent(TBaseElement* parent);

private:
    TElements FParents;   // the first is the main parent
    TElements FChildren;
    int FPriority = 0;
    TBaseCatalog* FCatalog;
    int FID;
    std::string FName;
    std::unique_ptr<TStyleObj> FStyle;
    uint8_t FFlags = 0;
};

class TBaseGroupedElement;

// An element that may belong to one group (a second, single-valued tie
// beside the parent links).
class TBaseElementCanBeeGrouped : public TBaseElement {
public:
    using TBaseElement::TBaseElement;
    TBaseElement* Group() const { return FGroup; }
    // Leaves the former group's member list and joins the new one's (when it
    // is a TBaseGroupedElement). Nothing when unchanged.
    void SetGroup(TBaseElement* group);

private:
    TBaseElement* FGroup = nullptr;
};

class TBaseGroupedElement : public TBaseElementCanBeeGrouped {
public:
    using TBaseElementCanBeeGrouped::TBaseElementCanBeeGrouped;
    int MemberCount() const { return static_cast<int>(FMembers.size()); }
    TBaseElement* GetMember(int i) const;  // nullptr out of range
    // Leaves its own group first, then deletes as the base.
    void Delete() override;

private:
    friend class TBaseElementCanBeeGrouped;
    TElements FMembers;  // not owned
};

// ---------------------------------------------------------------------------
// Catalogues

// OnChange: (catalogue, the elements changed since the last notification).
using TCatalogChangeEvent = TEvent<TBaseCatalog*, const TElements&>;

class TBaseCatalog : public TObject {
public:
    // Image index -1, element class TBaseElement, sort priority 0, no
    // elements.
    TBaseCatalog(TBaseCatalogClient* client, int number);
    ~TBaseCatalog() override;
    TBaseCatalog(const TBaseCatalog&) = delete;
    TBaseCatalog& operator=(const TBaseCatalog&) = delete;

    // The class new elements are made with.
    virtual TElementClass GetElementClass() const;
    void SetElementClass(TElementClass cls) { FElementClass = cls; }
    // The element id as decimal text.
    virtual std::string GetElementKey(const TBaseElement* element) const;
    // FindElement of the key read as a decimal number (0 when not one).
    virtual TBaseElement* FindByKey(std::string_view key) const;
    // Adds matching elements to the list; nothing here.
    virtual void Search(TElements& list, const std::string& lowerText);
    // Told when the settings catalogue changed; nothing here.
    virtual void SettingsChanged();
    // Makes or reuses the element of that id (a placeholder of that id
    // becomes real), assigns it and reports it changed.
    virtual TBaseElement* AddElement(int id, const std::string& name, int state, const std::string& content);
    // The element of that id; when missing a placeholder named by the name
    // or "Неизвестный %d", told to the client's OnUnknownElement and not
    // reported as a change.
    virtual TBaseElement* FindOrAddElement(int id, const std::string& name = {});
    TBaseElement* FindOrAddByID(int id) { return FindOrAddElement(id); }
    // Binary search by id; nullptr when absent.
    virtual TBaseElement* FindElement(int id) const;
    // The first live element (id order) whose stored name equals the text
    // exactly.
    virtual TBaseElement* FindByName(std::string_view name) const;

    int Count() const { return static_cast<int>(FElements.size()); }
    TBaseElement* GetItem(int index) const;  // nullptr out of range
    void AssignElementsTo(TElements& list) const;

    // Change notification: elements reported inside BeginUpdate..EndUpdate
    // are announced once at the outermost EndUpdate; outside, at once.
    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();
    void ElementChanged(TBaseElement* element);
    // When elements changed: RM_CATALOG_CHANGED (wparam the number, lparam
    // a pointer to the TElements change list), then OnChange, then the list
    // is emptied. Exceptions are swallowed.
    virtual void DoChange();
    int UpdateCount() const { return FUpdateCount; }
    const TElements& ChangedElements() const { return FChanged; }

    // A new local id above 1000 that no element has (from the local time).
    int GenerateElementID() const;

    TBaseCatalogClient* Client() const { return FClient; }
    int CatalogID() const { return FCatalogID; }

    TCatalogChangeEvent OnChange;
    int ImageIndex = -1;
    int SortPriority = 0;

protected:
    // Inserts at the sorted place (after equal ids); the catalogue owns it.
    void InsertElement(TBaseElement* element);
    // Makes an element of the element class.
    TBaseElement* NewElement(int id);

private:
    TBaseCatalogClient* FClient;
    int FCatalogID;
    TElementClass FElementClass;
    std::vector<TBaseElement*> FElements;  // owned, sorted by id
    TElements FChanged;                    // not owned, each once
    std::unordered_set<TBaseElement*> FChangedSet;  // membership of FChanged
    int FUpdateCount = 0;
};

// ---------------------------------------------------------------------------
// The model

// (element): a placeholder element was made; the receiver asks the server
// for it.
using TUnknownElementEvent = TEvent<TBaseElement*>;

class TBaseCatalogClient : public TStoreCatalogClient {
public:
    // The store part, 59 empty slots, no current user, then
    // CreateDefaultCatalogs.
    explicit TBaseCatalogClient(TComponent* owner = nullptr);
    ~TBaseCatalogClient() override;

    // The catalogue class of a number (users, skins, currencies, settings,
    // forums, keywords, bonds, stocks; TBaseCatalog otherwise).
    virtual TCatalogClass GetCatalogClass(int number) const;
    // Regions (3), organisations (1), phone contacts (24), sections (10) and
    // task categories (6) with their priorities and element classes.
    virtual void CreateDefaultCatalogs();
    // GetDocument of the element; empty for nullptr.
    virtual std::string GetElementDocument(const TBaseElement* element);

    // The catalogue in that slot; nullptr outside the slots or when empty.
    TBaseCatalog* GetCatalog(int number) const;
    // The catalogue in that slot whatever its class; otherwise made with the
    // class (nullptr or the TBaseCatalog class: GetCatalogClass(number)),
    // growing the slots as needed. nullptr, with a log line, for a number
    // outside 0..kMaxCatalogNumber.
    TBaseCatalog* GetOrCreateCatalog(int number, TCatalogClass cls = nullptr);
    int SlotCount() const { return static_cast<int>(FCatalogs.size()); }
    TBaseElement* FindElement(int id, int catalog) const;

    // BeginUpdate/EndUpdate of every catalogue; a catalogue made in between
    // joins the update.
    void BeginUpdate();
    void EndUpdate();

    // Appends the visible elements of each created catalogue, in the order
    // given.
    void CollectVisibleElements(TElements& list, const TIntIDs& catalogs) const;
    // The directory search: database rows whose name, card values or id
    // match, then comments, then each catalogue's own Search.
    void SearchElements(TElements& list, const TIntIDs& catalogs, const std::string& text);
    // Elements whose general comment (history database) contains the text.
    void SearchComments(TElements& list, const TIntIDs& catalogs, const std::string& text);
    // The selection replaced by the live elements of the catalogue found
    // among it and its descendants.
    void ExpandToCatalog(int catalog, TElements& list) const;
    void CollectLeaves(int catalog, const TElements& selection, bool clear, TElements& out) const;

    // References (catalogue:id; "nil" for none).
    TBaseElement* ElementByRef(std::string_view text, bool create);
    void ParseElementRefs(std::string_view text, TElements& list);

    // Documents (card templates merged with element values).
    std::string GetDocument(int id, int catalog);
    std::string GetSkinDocument(std::string_view documentType, int skinsCatalog = -1);

    // The model's steps of an update pass; defined in CatalogStore.cpp
    // beside the records they read.
    // Fills the model from the catalogue database (at start, per section).
    void LoadCache(const TIntIDs& linkCatalogs1, const TIntIDs& linkCatalogs2, const TIntIDs& elementCatalogs);
    // Applies written update records to the model, in list order, each
    // under its own guard; then NotifyStoreApplied. GUI thread.
    void ApplyStoreRecords(const std::vector<TCustomCatalogStoreObject*>& pending);
    // RM_CATALOGSTORE_ENDCASH, wparam a pointer to the record list.
    void NotifyStoreApplied(const std::vector<TCustomCatalogStoreObject*>& pending);

    // Puts element 2 under element 1 (main: as first parent). Ends in
    // catalogues 1, 2 and 10 become placeholders when missing. False (and
    // an "ErrLink[...]" log line) when an end is missing.
    bool AddLink(int el2, int cat2, bool main, int cat1, int el1);

    int CurrentUserID() const { return FCurrentUserID; }
    // The current user's element when CheckCurrentUser holds, else nullptr.
    TUserElement* GetCurrentUser();
    bool CheckCurrentUser();
    // For an id above 0 the current user element becomes that user (a
    // placeholder when unknown; the demo id 10000 is hidden and named
    // "Демо режим").
    void SetCurrentUserID(int id);

    // Sets the handler; an assigned new handler is told at once of every
    // placeholder of catalogues 1 and 2.
    void SetOnUnknownElement(TUnknownElementEvent handler);
    const TUnknownElementEvent& OnUnknownElement() const { return FOnUnknownElement; }

    // Session number of the web links; set by the hub, cleared at the end
    // of a session.
    uint32_t WebSessionID = 0;
    // The signed-in user's history database (comment search); not owned.
    TADOSimpleBridge* HistoryBridge = nullptr;

private:
    std::vector<std::unique_ptr<TBaseCatalog>> FCatalogs;  // by number
    int FUpdateDepth = 0;  // nested BeginUpdate calls of the whole model
    int FCurrentUserID = 0;
    TUserElement* FCurrentUser = nullptr;
    TUnknownElementEvent FOnUnknownElement;
};

// ---------------------------------------------------------------------------
// Free functions (all accept nullptr for an element)

TBaseElement* AsBaseElement(TObject* object);
std::string GetElementName(const TBaseElement* element);
// The name in double quotes unless it already holds a double quote.
std::string GetQuotedElementName(const TBaseElement* element);
std::string GetElementPath(const TBaseElement* element);  // GetPath("\")
// (id, catalogue number); zeros for nullptr.
void GetElementIDs(const TBaseElement* element, int& id, int& catalog);
std::string JoinElementNames(const TElements& list, std::string_view separator);

// Sort orders: by name (case-insensitive, windows-1251), by id, by
// (catalogue number, id). Negative, 0 or positive.
int CompareElementNames(const TBaseElement* a, const TBaseElement* b);
int CompareElementIDs(const TBaseElement* a, const TBaseElement* b);
int CompareElementRefs(const TBaseElement* a, const TBaseElement* b);

// The candidate is on the element's chain of main parents.
bool IsAncestor(const TBaseElement* candidate, const TBaseElement* element);
// Inserts the main-parent chain at the front, stopping at one already there.
void CollectParentChain(TBaseElement* element, TElements& list);
bool HasChild(const TBaseElement* element, const TBaseElement* child);
void MoveAncestors(TBaseElement* element, TElements& list, TElements& elements, bool moveSelf);
void IntersectWithAncestors(TElements& list, TElements& present, bool useParents);
// Removes every element that is a direct child of an element before it.
void RemoveNestedElements(TElements& list);
void RemoveDeletedElements(TElements& list);

bool IntIDsContain(int value, const TIntIDs& ids);
bool AddIntID(int value, TIntIDs& ids, bool unique);
std::string JoinIntIDs(const TIntIDs& ids);  // "(a, b, c)"
int CompareInts(int a, int b);

// Text helpers.
// The head before the first separator; the text keeps what follows it
// (without a separator: the head is the whole text, the text empties).
void CutHead(std::string_view separator, std::string& text, std::string& head);
// The same for the first "," or ";", the item trimmed.
void CutListItem(std::string& text, std::string& item);
void AppendDelimited(std::string& text, std::string_view item, std::string_view separator);
std::string TrimText(std::string_view text);
std::string TrimLeftText(std::string_view text);
