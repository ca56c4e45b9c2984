/*
 * Folds and orders windows-1251 text through lookup tables and builds an ordered text list on that
 * comparison. Find, IndexOf and Sort share CompareStrings, so the binary search works only while
 * the items stand in the order it defines; a change of case sensitivity therefore sorts a sorted
 * list again. Edits run between Changing and Changed, which stay silent while FUpdateCount is
 * above zero, so a bulk load ends in one OnChange. The text parsers clear the items and pass each
 * piece to Add, which applies the sorting and duplicate rules to loaded text too.
 */
#include "platform/core/stringlist.h"

#include <algorithm>
#include <cerrno>
#include <array>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <numeric>
#include <unistd.h>

namespace {

// Upper-case pairs of windows-1251 outside the two regular Cyrillic rows:
// lower byte, upper byte.
constexpr unsigned char kExtraPairs[][2] = {
    {0x83, 0x81}, {0x90, 0x80}, {0x9A, 0x8A}, {0x9C, 0x8C}, {0x9D, 0x8D},
    {0x9E, 0x8E}, {0x9F, 0x8F}, {0xA2, 0xA1}, {0xB3, 0xB2}, {0xB4, 0xA5},
    {0xB8, 0xA8}, {0xBA, 0xAA}, {0xBC, 0xA3}, {0xBE, 0xBD}, {0xBF, 0xAF},
};

// Three tables indexed by byte value. Comparison folds a byte through upper first and then takes
// its weight from order, so only the weights of upper-case bytes matter there.
struct CaseTables {
    std::array<unsigned char, 256> upper{};
    std::array<unsigned char, 256> lower{};
    std::array<unsigned short, 256> order{};  // sort weight of an upper-case byte
    CaseTables()
    {
        // Start with each byte mapping to itself, so digits, signs and letters without a pair pass
        // through unchanged.
        for (int c = 0; c < 256; ++c)
            upper[c] = lower[c] = static_cast<unsigned char>(c);
        for (int c = 'a'; c <= 'z'; ++c) {
            upper[c] = static_cast<unsigned char>(c - 32);
            lower[c - 32] = static_cast<unsigned char>(c);
        }
        // The regular Cyrillic rows also lie 32 apart: 0xE0 folds to 0xC0 and 0xFF to 0xDF.
        for (int c = 0xE0; c <= 0xFF; ++c) {
            upper[c] = static_cast<unsigned char>(c - 32);
            lower[c - 32] = static_cast<unsigned char>(c);
        }
        for (auto& p : kExtraPairs) {
            upper[p[0]] = p[1];
            lower[p[1]] = p[0];
        }
        // Doubling leaves a free odd weight between neighbours. 0xC5 weighs 394 and 0xC6 weighs
        // 396, so 0xA8 can take 395 without moving another letter.
        for (int c = 0; c < 256; ++c)
            order[c] = static_cast<unsigned short>(c * 2);
        order[0xA8] = 0xC5 * 2 + 1;  // "Ё" right after "Е"
    }
};

const CaseTables& Tables()
{
    // Built on first use, so the case functions also work from the initialisers of static objects
    // elsewhere.
    static const CaseTables t;
    return t;
}

}  // namespace

char Cp1251UpperChar(char c)
{
    // Where char is signed, Cyrillic bytes are negative; without the cast they would index before
    // the table.
    return static_cast<char>(Tables().upper[static_cast<unsigned char>(c)]);
}

char Cp1251LowerChar(char c)
{
    return static_cast<char>(Tables().lower[static_cast<unsigned char>(c)]);
}

std::string Cp1251Upper(std::string_view s)
{
    std::string r(s);
    for (char& c : r)
        c = Cp1251UpperChar(c);
    return r;
}

std::string Cp1251Lower(std::string_view s)
{
    std::string r(s);
    for (char& c : r)
        c = Cp1251LowerChar(c);
    return r;
}

int Cp1251CompareText(std::string_view a, std::string_view b)
{
    const CaseTables& t = Tables();
    size_t n = std::min(a.size(), b.size());
    // The first differing weight decides. "abc" against "ABD" compares 134 with 136 at the third
    // byte and gives -1; length counts only when the shared part is equal.
    for (size_t i = 0; i < n; ++i) {
        int wa = t.order[t.upper[static_cast<unsigned char>(a[i])]];
        int wb = t.order[t.upper[static_cast<unsigned char>(b[i])]];
        if (wa != wb)
            return wa < wb ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool Cp1251SameText(std::string_view a, std::string_view b)
{
    // Folding maps one byte to one byte, so texts of different length cannot be equal and the size
    // test saves the scan.
    return a.size() == b.size() && Cp1251CompareText(a, b) == 0;
}

// ---- access ----------------------------------------------------------------

void TStringList::CheckIndex(int Index, int Limit) const
{
    // Limit is exclusive. InsertObject passes Count() + 1, which makes Index == Count() valid for
    // appending.
    if (Index < 0 || Index >= Limit)
        throw EStringListError("List index out of bounds (" + std::to_string(Index) + ")");
}

// The reference points into the list; copy the text if it must outlive a change to the items.
const std::string& TStringList::Strings(int Index) const
{
    CheckIndex(Index, Count());
    return FItems[static_cast<size_t>(Index)].s;
}

void TStringList::SetStrings(int Index, const std::string& S)
{
    if (FSorted)
        throw EStringListError("Operation not allowed on sorted list");
    // Checked before Changing, so a refused call fires no event.
    CheckIndex(Index, Count());
    Changing();
    FItems[static_cast<size_t>(Index)].s = S;
    Changed();
}

TObject* TStringList::Objects(int Index) const
{
    CheckIndex(Index, Count());
    return FItems[static_cast<size_t>(Index)].obj;
}

// Allowed on a sorted list, because objects take no part in the order.
void TStringList::SetObjects(int Index, TObject* AObject)
{
    CheckIndex(Index, Count());
    Changing();
    FItems[static_cast<size_t>(Index)].obj = AObject;
    Changed();
}

// ---- changes ---------------------------------------------------------------

int TStringList::Add(const std::string& S)
{
    return AddObject(S, nullptr);
}

int TStringList::AddObject(const std::string& S, TObject* AObject)
{
    int index = Count();
    // Find overwrites index even when it answers false, which turns it from the end position into
    // the sorted place. Under dupAccept the new item lands in front of its equals.
    if (FSorted && Find(S, index)) {
        // The item already there keeps its own object; AObject is not stored.
        if (FDuplicates == dupIgnore)
            return index;
        if (FDuplicates == dupError)
            throw EStringListError("String list does not allow duplicates");
    }
    InsertItem(index, S, AObject);
    return index;
}

void TStringList::AddStrings(const TStringList& Strings)
{
    BeginUpdate();
    // Iterates over a copy, so a list can be added to itself while FItems grows.
    for (const Item& it : std::vector<Item>(Strings.FItems))
        AddObject(it.s, it.obj);
    EndUpdate();
}

void TStringList::Insert(int Index, const std::string& S)
{
    InsertObject(Index, S, nullptr);
}

void TStringList::InsertObject(int Index, const std::string& S, TObject* AObject)
{
    if (FSorted)
        throw EStringListError("Operation not allowed on sorted list");
    CheckIndex(Index, Count() + 1);
    InsertItem(Index, S, AObject);
}

// Does no checking of its own: Index must lie in 0..Count() and, on a sorted list, must be the
// place Find gave.
void TStringList::InsertItem(int Index, const std::string& S, TObject* AObject)
{
    Changing();
    FItems.insert(FItems.begin() + Index, Item{S, AObject});
    Changed();
}

void TStringList::Delete(int Index)
{
    CheckIndex(Index, Count());
    Changing();
    // The object pointer is dropped with the item, but the object is not freed.
    FItems.erase(FItems.begin() + Index);
    Changed();
}

void TStringList::Exchange(int Index1, int Index2)
{
    CheckIndex(Index1, Count());
    CheckIndex(Index2, Count());
    Changing();
    std::swap(FItems[static_cast<size_t>(Index1)], FItems[static_cast<size_t>(Index2)]);
    Changed();
}

void TStringList::Clear()
{
    // An empty list fires no events.
    if (FItems.empty())
        return;
    Changing();
    FItems.clear();
    Changed();
}

void TStringList::Assign(const TStringList& Source)
{
    if (&Source == this)
        return;
    BeginUpdate();
    std::vector<Item> copy = Source.FItems;
    FItems.clear();
    // This list's own rules apply to the copied items: b, a, a assigned to a sorted list with
    // dupIgnore becomes a, b.
    for (const Item& it : copy)
        AddObject(it.s, it.obj);
    EndUpdate();
}

void TStringList::BeginUpdate()
{
    if (FUpdateCount++ == 0)
        Changing();
}

void TStringList::EndUpdate()
{
    // The count reaches zero before Changed looks at it, so the event gets through. A surplus
    // EndUpdate is ignored and cannot drive the count negative.
    if (FUpdateCount > 0 && --FUpdateCount == 0)
        Changed();
}

void TStringList::Changing()
{
    if (FUpdateCount == 0)
        OnChanging(this);
}

void TStringList::Changed()
{
    if (FUpdateCount == 0)
        OnChange(this);
}

// ---- search and order ------------------------------------------------------

int TStringList::CompareStrings(std::string_view a, std::string_view b) const
{
    // Plain byte order, which differs from the folded order for more than case: "Ё" (0xA8) comes
    // before "А" (0xC0) here.
    if (FCaseSensitive)
        return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    return Cp1251CompareText(a, b);
}

int TStringList::IndexOf(std::string_view S) const
{
    // Both branches answer the first of several equal items.
    if (FSorted) {
        int index = 0;
        return Find(S, index) ? index : -1;
    }
    for (int i = 0; i < Count(); ++i)
        if (CompareStrings(FItems[static_cast<size_t>(i)].s, S) == 0)
            return i;
    return -1;
}

int TStringList::IndexOfName(std::string_view Name) const
{
    // Scans even a sorted list, since the order is that of whole lines and not of names: "a b=1"
    // sorts before "a=2" because a space is less than '='. Lines without '=' do not match.
    for (int i = 0; i < Count(); ++i) {
        const std::string& s = FItems[static_cast<size_t>(i)].s;
        size_t eq = s.find('=');
        if (eq != std::string::npos &&
            CompareStrings(std::string_view(s).substr(0, eq), Name) == 0)
            return i;
    }
    return -1;
}

int TStringList::IndexOfObject(const TObject* AObject) const
{
    // Passing nullptr finds the first item without an object.
    for (int i = 0; i < Count(); ++i)
        if (FItems[static_cast<size_t>(i)].obj == AObject)
            return i;
    return -1;
}

bool TStringList::Find(std::string_view S, int& Index) const
{
    // Lower bound: the first item not less than S.
    int lo = 0, hi = Count();
    // Needs items ordered by CompareStrings. In a, c, c, e a search for c narrows hi to 2, then 1,
    // then lifts lo to 1: found at the first c. A search for d ends with lo at 3, not found, which
    // is where d belongs.
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (CompareStrings(FItems[static_cast<size_t>(mid)].s, S) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    // Set in both outcomes; it equals Count() when S belongs after the last item.
    Index = lo;
    return lo < Count() && CompareStrings(FItems[static_cast<size_t>(lo)].s, S) == 0;
}

void TStringList::SetSorted(bool Value)
{
    if (Value == FSorted)
        return;
    // Must order the items before Find may rely on FSorted. Equal items already present are kept,
    // whatever Duplicates says; switching off leaves the order as it is.
    if (Value)
        Sort();
    FSorted = Value;
}

void TStringList::SetCaseSensitive(bool Value)
{
    if (Value == FCaseSensitive)
        return;
    FCaseSensitive = Value;
    // The new flag changes what CompareStrings answers, so the old order may no longer suit Find.
    if (FSorted)
        Sort();
}

void TStringList::Sort()
{
    Changing();
    // Stable, so texts that compare equal, such as "b" and "B", keep their relative order.
    std::stable_sort(FItems.begin(), FItems.end(), [this](const Item& a, const Item& b) {
        return CompareStrings(a.s, b.s) < 0;
    });
    Changed();
}

void TStringList::CustomSort(TStringListSortCompare Compare)
{
    if (!Compare || FItems.size() < 2)
        return;
    // The callback reads items by index, so sort a permutation while the
    // list stays as it is, then rearrange once.
    std::vector<int> order(FItems.size());
    std::iota(order.begin(), order.end(), 0);
    // For items c, a, b the permutation 0, 1, 2 becomes 1, 2, 0. Compare must give a consistent
    // order, as the sort requires; items it calls equal keep their places.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return Compare(this, a, b) < 0; });
    std::vector<Item> sorted;
    sorted.reserve(FItems.size());
    for (int i : order)
        sorted.push_back(std::move(FItems[static_cast<size_t>(i)]));
    Changing();
    FItems = std::move(sorted);
    Changed();
}

// ---- text forms ------------------------------------------------------------

std::string TStringList::Text() const
{
    std::string r;
    // The last item gets its CR LF too, so a single empty item differs from an empty list and
    // SetText reads it back. An item that itself holds a line break comes back as several.
    for (const Item& it : FItems) {
        r += it.s;
        r += "\r\n";
    }
    return r;
}

void TStringList::SetText(std::string_view Value)
{
    BeginUpdate();
    FItems.clear();
    size_t p = 0;
    while (p < Value.size()) {
        size_t start = p;
        while (p < Value.size() && Value[p] != '\r' && Value[p] != '\n')
            ++p;
        Add(std::string(Value.substr(start, p - start)));
        // CR and then LF are skipped as one break, but LF followed by CR counts as two. "a", CR
        // LF, CR LF, "b" gives a, an empty item and b.
        if (p < Value.size() && Value[p] == '\r')
            ++p;
        if (p < Value.size() && Value[p] == '\n')
            ++p;
    }
    EndUpdate();
}

std::string TStringList::CommaText() const
{
    // Fixed characters, independent of Delimiter and QuoteChar.
    return DelimitedWith(',', '"');
}

void TStringList::SetCommaText(std::string_view Value)
{
    SetDelimitedWith(Value, ',', '"');
}

std::string TStringList::DelimitedText() const
{
    return DelimitedWith(FDelimiter, FQuoteChar);
}

void TStringList::SetDelimitedText(std::string_view Value)
{
    SetDelimitedWith(Value, FDelimiter, FQuoteChar);
}

std::string TStringList::DelimitedWith(char Delim, char Quote) const
{
    // Without this a single empty item would give the same empty text as an empty list.
    if (FItems.size() == 1 && FItems[0].s.empty())
        return std::string(2, Quote);
    std::string r;
    for (size_t i = 0; i < FItems.size(); ++i) {
        const std::string& s = FItems[i].s;
        if (i > 0)
            r += Delim;
        // The unsigned cast keeps Cyrillic bytes from counting as control characters where char is
        // signed.
        bool quote = std::any_of(s.begin(), s.end(), [&](char c) {
            return static_cast<unsigned char>(c) <= ' ' || c == Quote || c == Delim;
        });
        if (!quote) {
            r += s;
            continue;
        }
        // The items a b, c and d"e come out as "a b",c,"d""e".
        r += Quote;
        for (char c : s) {
            r += c;
            if (c == Quote)
                r += Quote;
        }
        r += Quote;
    }
    return r;
}

void TStringList::SetDelimitedWith(std::string_view Value, char Delim, char Quote)
{
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    // A NUL ends the text, as it always has for this form.
    size_t n = std::min(Value.size(), Value.find('\0'));
    size_t p = 0;
    BeginUpdate();
    FItems.clear();
    while (p < n && blank(Value[p]))
        ++p;
    while (p < n) {
        std::string item;
        // A quote opens a quoted item only at its start; inside an unquoted item, as in a"b, it is
        // an ordinary character.
        if (Value[p] == Quote) {
            // Quoted: up to the closing quote, a doubled quote stands for one.
            ++p;
            while (p < n) {
                if (Value[p] == Quote) {
                    // In "a""b" the pair adds one quote and reading goes on, giving a"b; a lone
                    // quote closes the item. If no closing quote comes, the item runs to the end
                    // of the text.
                    if (p + 1 < n && Value[p + 1] == Quote) {
                        item += Quote;
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item += Value[p++];
            }
        } else {
            // May be empty when p stands on a delimiter, so a,,b yields an empty middle item. The
            // delimiter step below then moves p on.
            size_t start = p;
            while (p < n && static_cast<unsigned char>(Value[p]) > ' ' && Value[p] != Delim)
                ++p;
            item.assign(Value.substr(start, p - start));
        }
        Add(item);
        // Blanks alone also end an item: a b,c gives three items, and a , b gives two.
        while (p < n && blank(Value[p]))
            ++p;
        if (p < n && Value[p] == Delim) {
            // A delimiter as the last character stands before one more, empty item: "a," gives a
            // and an empty text. The loop would end without adding it.
            if (p + 1 == n)
                Add(std::string());
            ++p;
            while (p < n && blank(Value[p]))
                ++p;
        }
    }
    EndUpdate();
}

// ---- name=value ------------------------------------------------------------

std::string TStringList::Names(int Index) const
{
    const std::string& s = Strings(Index);
    size_t eq = s.find('=');
    return eq == std::string::npos ? std::string() : s.substr(0, eq);
}

std::string TStringList::Values(std::string_view Name) const
{
    int i = IndexOfName(Name);
    // An absent name and an item such as "a=" both answer an empty text; use IndexOfName to tell
    // them apart.
    if (i < 0)
        return std::string();
    return ValueFromIndex(i);
}

void TStringList::SetValues(std::string_view Name, std::string_view Value)
{
    int i = IndexOfName(Name);
    // Deletes only the first item with this name; an absent name is no error.
    if (Value.empty()) {
        if (i >= 0)
            Delete(i);
        return;
    }
    std::string line = std::string(Name) + "=" + std::string(Value);
    if (i < 0) {
        Add(line);
    } else if (FSorted) {
        // SetStrings raises on a sorted list, and the new line may belong elsewhere: with a=1 and
        // a=5, setting a to 9 moves the line behind a=5. So it is removed and added again with its
        // object, and one OnChange covers both steps.
        BeginUpdate();
        TObject* obj = FItems[static_cast<size_t>(i)].obj;
        Delete(i);
        AddObject(line, obj);
        EndUpdate();
    } else {
        // Replaces only the text, so the item keeps its object.
        SetStrings(i, line);
    }
}

std::string TStringList::ValueFromIndex(int Index) const
{
    const std::string& s = Strings(Index);
    size_t eq = s.find('=');
    // Only the first '=' splits, so "a=b=c" has the value "b=c".
    return eq == std::string::npos ? std::string() : s.substr(eq + 1);
}

// ---- files -----------------------------------------------------------------

bool TStringList::LoadFromFile(const std::string& FileName)
{
    std::ifstream f(FileName, std::ios::binary);
    if (!f)
        return false;
    std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (f.bad())
        return false;
    // NUL bytes are kept as text here, unlike in SetDelimitedText, where one ends the input.
    SetText(data);
    return true;
}

bool TStringList::SaveToFile(const std::string& FileName) const
{
    // An existing file is emptied at once and keeps its mode. O_CLOEXEC keeps the descriptor from
    // programs started through exec.
    int fd = ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::string data = Text();
    size_t done = 0;
    bool ok = true;
    while (done < data.size()) {
        // write may take fewer bytes than asked: if 4096 of 10000 are taken, the next pass
        // continues at offset 4096.
        ssize_t w = ::write(fd, data.data() + done, data.size() - done);
        if (w < 0) {
            // A signal interrupted the call before anything was written, so the same bytes are
            // tried again.
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        done += static_cast<size_t>(w);
    }
    // Runs after a failed write too, so the descriptor is released. close can report a delayed
    // write error, which counts as failure.
    if (::close(fd) != 0)
        ok = false;
    return ok;
}
