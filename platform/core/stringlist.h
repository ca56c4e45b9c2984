#pragma once
// TStringList: an ordered list of windows-1251 texts, each with an optional
// TObject pointer (not owned), with the VCL's text forms (Text, CommaText,
// DelimitedText), name=value access, sorting and change events.
//
// Also the windows-1251 case folding the list compares with: Latin and
// Cyrillic letters (Russian, Ukrainian, Belarusian, Serbian, Macedonian);
// and the trimming of texts.
//
// A list is not locked: one thread at a time.

#include <string>
#include <string_view>
#include <vector>

#include "platform/core/format.h"
#include "platform/core/object.h"

// A text without its leading and trailing blanks (spaces and tabs).
inline std::string_view TrimBlanks(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// A text without its leading and trailing spaces and control characters
// (every byte up to ' ').
inline std::string_view TrimControls(std::string_view s)
{
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ')
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
        s.remove_suffix(1);
    return s;
}

// Upper/lower case of one windows-1251 byte; other bytes stay as they are.
char Cp1251UpperChar(char c);
char Cp1251LowerChar(char c);
std::string Cp1251Upper(std::string_view s);
std::string Cp1251Lower(std::string_view s);
// Case-insensitive comparison (<0, 0, >0): letters compare by their upper
// case; Cyrillic letters come after Latin ones and "Ё" sorts right after
// "Е". A shorter text that is a prefix of a longer one comes first.
int Cp1251CompareText(std::string_view a, std::string_view b);
bool Cp1251SameText(std::string_view a, std::string_view b);
// The order of Cp1251CompareText for maps and sets: keys that differ only in
// case are one key.
struct TCp1251TextLess {
    bool operator()(std::string_view a, std::string_view b) const { return Cp1251CompareText(a, b) < 0; }
};

// Bad index, or an operation the list's state forbids.
class EStringListError : public Exception {
public:
    using Exception::Exception;
};

enum TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList;
// Compare callback of CustomSort: items Index1 and Index2 of List, <0, 0, >0.
using TStringListSortCompare = int (*)(TStringList* List, int Index1, int Index2);

class TStringList : public TObject {
public:
    TStringList() = default;
    TStringList(const TStringList&) = delete;
    TStringList& operator=(const TStringList&) = delete;

    int Count() const { return static_cast<int>(FItems.size()); }
    // Item access; an index out of range raises EStringListError.
    const std::string& Strings(int Index) const;
    const std::string& operator[](int Index) const { return Strings(Index); }
    // Replaces an item; raises on a sorted list.
    void SetStrings(int Index, const std::string& S);
    TObject* Objects(int Index) const;
    void SetObjects(int Index, TObject* AObject);

    // Adds at the end, or at the sorted place of a sorted list (where
    // Duplicates decides: dupIgnore answers the existing index, dupError
    // raises). Answers the index of the item.
    int Add(const std::string& S);
    int AddObject(const std::string& S, TObject* AObject);
    void AddStrings(const TStringList& Strings);
    // Index may be Count (append); raises on a sorted list.
    void Insert(int Index, const std::string& S);
    void InsertObject(int Index, const std::string& S, TObject* AObject);
    void Delete(int Index);
    void Exchange(int Index1, int Index2);
    void Clear();
    // Copies the items and objects (not the events or the sort settings).
    void Assign(const TStringList& Source);

    // -1 when absent. Case-insensitive unless CaseSensitive is set.
    int IndexOf(std::string_view S) const;
    int IndexOfName(std::string_view Name) const;
    int IndexOfObject(const TObject* AObject) const;
    // Binary search of a sorted list: true when found; Index is the item (the
    // first of equal ones) or the place where S would go.
    bool Find(std::string_view S, int& Index) const;

    bool Sorted() const { return FSorted; }
    void SetSorted(bool Value);
    TDuplicates Duplicates() const { return FDuplicates; }
    void SetDuplicates(TDuplicates Value) { FDuplicates = Value; }
    bool CaseSensitive() const { return FCaseSensitive; }
    void SetCaseSensitive(bool Value);
    void Sort();
    void CustomSort(TStringListSortCompare Compare);

    // Every item followed by CR LF.
    std::string Text() const;
    // Splits on CR, LF and CR LF; a line break at the end adds no empty item.
    void SetText(std::string_view Value);
    // DelimitedText with ',' and '"'.
    std::string CommaText() const;
    void SetCommaText(std::string_view Value);
    char Delimiter() const { return FDelimiter; }
    void SetDelimiter(char Value) { FDelimiter = Value; }
    char QuoteChar() const { return FQuoteChar; }
    void SetQuoteChar(char Value) { FQuoteChar = Value; }
    // Items joined by Delimiter; an item holding a blank, a control
    // character, the quote or the delimiter is quoted with inner quotes
    // doubled. A single empty item gives two quote characters.
    std::string DelimitedText() const;
    // Items are separated by the delimiter or by blanks outside quotes.
    void SetDelimitedText(std::string_view Value);

    // The part before the first '=', empty without '='.
    std::string Names(int Index) const;
    // The part after "Name=" of the first item named Name, empty when none.
    std::string Values(std::string_view Name) const;
    // Sets "Name=Value" in place (or adds it); an empty value deletes it.
    void SetValues(std::string_view Name, std::string_view Value);
    // The part after the first '=' of item Index, empty without '='.
    std::string ValueFromIndex(int Index) const;

    // The whole file's bytes through SetText; false (list unchanged) when it
    // cannot be read.
    bool LoadFromFile(const std::string& FileName);
    // Text's bytes; a new file is created with mode 0600. False on failure.
    bool SaveToFile(const std::string& FileName) const;

    // Between BeginUpdate and the matching EndUpdate no change events fire;
    // the outermost pair fires OnChanging and OnChange once.
    void BeginUpdate();
    void EndUpdate();

    TNotifyEvent OnChange;
    TNotifyEvent OnChanging;

private:
    struct Item {
        std::string s;
        TObject* obj = nullptr;
    };
    int CompareStrings(std::string_view a, std::string_view b) const;
    std::string DelimitedWith(char Delim, char Quote) const;
    void SetDelimitedWith(std::string_view Value, char Delim, char Quote);
    void CheckIndex(int Index, int Limit) const;
    void InsertItem(int Index, const std::string& S, TObject* AObject);
    void Changing();
    void Changed();

    std::vector<Item> FItems;
    bool FSorted = false;
    bool FCaseSensitive = false;
    TDuplicates FDuplicates = dupIgnore;
    char FDelimiter = ',';
    char FQuoteChar = '"';
    int FUpdateCount = 0;
};
