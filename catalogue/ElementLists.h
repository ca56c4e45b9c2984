#pragma once
// Groups of catalogue elements: the plain element list that features pass
// around, numbered element sets (so a database column can hold a whole
// group as one integer), their table-backed form, the keywords catalogue
// whose sets are built from text the user types, and a small key/value
// list.
//
// Sets only grow: a set number, once given out, keeps its key for the life
// of its table. Set 0 is the empty set. The canonical key of a set is the
// references of its elements ordered by catalogue number and id, joined by
// the separator: "1:17;2:1001;2:1304".
//
// GUI thread, like the model.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/BaseCatalog.h"

class TADOSimpleBridge;

// A plain list of elements (not owned); the same element may appear twice
// unless added with the unique flag.
class TElementList : public TObject {
public:
    // nullptr gives -1; with `unique` an element already present gives its
    // index; otherwise appended, answering the new index.
    int Add(TBaseElement* element, bool unique = false);
    int AddUnique(TBaseElement* element) { return Add(element, true); }
    // Adds every element of the other list; the last index added, -1 when
    // none.
    int AddList(const TElementList* other, bool unique);
    int AddTList(const TElements& list, bool unique);
    void Clear() { FList.clear(); }
    void Delete(int index);  // ignored out of range
    int Remove(TBaseElement* element);  // the former index; -1 when absent
    int Count() const { return static_cast<int>(FList.size()); }
    TBaseElement* GetItem(int index) const;  // nullptr out of range
    TBaseElement* First() const { return GetItem(0); }
    int IndexOf(const TBaseElement* element) const;
    // The index of the first element of `list` found here; -1 when none.
    int IndexOfAny(const TElements& list) const;
    TElements& GetList() { return FList; }
    const TElements& GetList() const { return FList; }
    // Sorts by a compare function of BaseCatalog.h.
    void Sort(int (*compare)(const TBaseElement*, const TBaseElement*));
    std::string JoinNames(std::string_view separator) const;
    // Replaces the content by the elements referenced in the text.
    void LoadRefs(TBaseCatalogClient* client, std::string_view text);

private:
    TElements FList;
};

// Numbered element sets keyed by their canonical reference text.
class TListsOfElements : public TObject {
public:
    TListsOfElements();
    ~TListsOfElements() override;

    // Appends the key; answers its index.
    virtual int AddKey(const std::string& key);
    // 0 for an empty key; the index of an equal key; else AddKey.
    int IndexOfKey(const std::string& key);
    // The set made of these elements (any order); -1 on error.
    int IndexOfElements(const TElements& list);
    // The set made of set `index` plus that element; `index` when the
    // element is missing from the model or already in the set.
    int AddElement(int id, int catalog, int index);
    // The set made of set `index` without that element; `index` when the
    // element is missing or not in the set.
    int RemoveElement(int id, int catalog, int index);
    std::string GetKey(int index) const;  // empty for a bad index
    // The resolved elements of a set (made on first use, owned; references
    // to elements missing from the model are skipped); nullptr for a bad
    // index.
    TElementList* GetSet(int index);
    TBaseElement* GetFirstElement(int index);
    bool SetContains(const TBaseElement* element, int index);
    bool SetHasUser(int userId, int index);
    // The numbers of every set (the empty one included) holding any of the
    // elements.
    void FindSetsWith(const TElements& elements, TIntIDs& out);
    std::string GetSetNames(int index, std::string_view separator);
    // Frees every resolved list and empties the keys (set 0 included).
    void Clear();
    int Count() const { return static_cast<int>(FKeys.size()); }

    char Separator = ';';
    TBaseCatalogClient* Client = nullptr;

protected:
    // Places a key at an index (gaps filled with empty keys).
    void PutKey(int index, const std::string& key);
    // Takes back the key AddKey appended last (its write failed).
    void DropLastKey();

private:
    std::vector<std::string> FKeys;
    std::vector<std::unique_ptr<TElementList>> FSets;  // parallel to FKeys
};

// Sets kept in a table of a local database.
class TDBListsOfElements : public TListsOfElements {
public:
    TDBListsOfElements();

    // Keeps the bridge (not owned) and Load()s.
    void SetBridge(TADOSimpleBridge* bridge);
    TADOSimpleBridge* Bridge() const { return FBridge; }
    // Reads the sets of the table, creating the table when missing; set 0
    // is written when the table held no row.
    void Load();
    // Appends the key and writes it to the table; a database error raises.
    int AddKey(const std::string& key) override;

    std::string TableName = "ELLIST";
    std::string IndexColumn = "E_ID";
    std::string PriorityColumn = "E_PRIORITY";
    std::string KeyColumn = "E_LIST";

private:
    TADOSimpleBridge* FBridge = nullptr;
};

class TKeywordsCatalog;

// Sets of keywords (catalogue 11); the bridge is the owner's database, the
// catalogue database of the client receives new keywords.
class TDBKeywords : public TDBListsOfElements {
public:
    // The set of the keywords of a ","/";" separated text; unknown keywords
    // are made (state 0 when `asUsed`, else 1, stored in ELEMENTS); a used
    // keyword that was deleted is revived.
    int GetSetIndex(const std::string& text, bool asUsed);
    TBaseElement* FindKeyword(std::string_view text) const;
    // Keeps in the text the items that are not known keywords, joined by the
    // separator; answers how many.
    int ExtractUnknown(std::string& text, std::string_view separator) const;
    void BeginUpdate();
    // Ends the catalogue update; when keywords changed, RM_CATALOGSTORE_ENDCASH
    // (0, 0) so keyword views reload.
    void EndUpdate();

private:
    TKeywordsCatalog* Keywords() const;
    bool FHadChanges = false;
};

// Catalogue 11: keywords indexed by their normalised text.
class TKeywordsCatalog : public TBaseCatalog {
public:
    using TBaseCatalog::TBaseCatalog;
    TElementClass GetElementClass() const override;
    // The element indexed under that normalised text; nullptr when absent.
    TBaseElement* FindKeyword(const std::string& normalised) const;
    // Adds an index entry unless the text is indexed already.
    void IndexKeyword(const std::string& normalised, TBaseElement* element);

private:
    std::vector<std::pair<std::string, TBaseElement*>> FNameIndex;  // sorted
};

class TKeywordElement : public TBaseElement {
public:
    using TBaseElement::TBaseElement;
    // Keeps the typed keyword; the name field holds its normalised form.
    void Assign(const std::string& name, const std::string& content, int state) override;
    std::string GetName() const override { return FKeyword; }
    const std::string& Keyword() const { return FKeyword; }

private:
    std::string FKeyword;
};

// Latin capitals lowered, then every byte that is not a digit, a to z or a
// windows-1251 small Cyrillic letter (0xE0 to 0xFF) dropped.
std::string NormalizeKeyword(std::string_view text);

// A key/value list in insertion order.
class TOneKey : public TObject {
public:
    std::string Key;
    std::string Value;
};

class TKeyList : public TObject {
public:
    void Add(std::string key, std::string value);
    void Clear() { FItems.clear(); }
    int Count() const { return static_cast<int>(FItems.size()); }
    TOneKey* GetItem(int index) const;  // nullptr out of range
    // The first entry whose key equals the text exactly.
    TOneKey* Find(std::string_view key) const;
    std::string GetValue(std::string_view key, std::string_view def) const;

private:
    std::vector<std::unique_ptr<TOneKey>> FItems;
};
