/*
 * Keeps pointer lists in order by binary search and inserts each new item where the search ends.
 * Both sorted classes share SortedSearch and differ in the comparison they hand it: TSortList
 * calls its compare function, TSortStrKeys compares key texts taken from the items. The search
 * relies on the list already being in that same order, so changing the compare function, a stored
 * item's sort value, or the order through the plain Add and Insert of TSortList breaks later
 * lookups.
 */
#include "SDK/SortLists.h"

#include <algorithm>

#include "platform/core/cp1251.h"

namespace {

std::string NoCompareFunc() { return W("Функция сравнения не назначена"); }

[[noreturn]] void IndexError(long long index) {
  throw ESortListError("List index out of bounds (" + std::to_string(index) +
                       ")");
}

// Insert means before Index, Append after the last item, and Found an item that compares equal.
enum class TSearchKind { Insert, Append, Found };

struct TSearchResult {
  TSearchKind Kind;
  int Index;  // for Insert and Found; -1 for Found after a failure
};

// Binary search over a sorted range of `count` items. `compare(i)` compares
// the sought item with item i. An exception inside ends the search with
// "found at -1".
template <class Compare>
TSearchResult SortedSearch(int count, Compare compare) {
  // Without this, high would start at -1 and be compared.
  if (count == 0) return {TSearchKind::Append, count};
  try {
    int low = 0, high = count - 1;
    while (true) {
      int c = compare(low);
      if (c < 0) return {TSearchKind::Insert, low};
      if (c == 0) return {TSearchKind::Found, low};
      c = compare(high);
      if (c > 0) return {TSearchKind::Append, count};
      if (c == 0) return {TSearchKind::Found, high};
      // Both ends have been ruled out by now, so the sought item lies strictly between two
      // neighbours and belongs at high.
      if (high - low < 2) return {TSearchKind::Insert, high};
      // The ends are at least two apart, so middle differs from both and each pass narrows the
      // range. Seeking 35 in 10, 20, 30, 40, 50: 30 at index 2 becomes low, 40 at index 3 becomes
      // high, and the answer is Insert at 3.
      const int middle = low + (high - low) / 2;
      c = compare(middle);
      if (c == 0) return {TSearchKind::Found, middle};
      if (c < 0)
        high = middle;
      else
        low = middle;
    }
  } catch (...) {
    // Each caller turns the -1 into its own failure: AddSorted and AddUnique raise an index error
    // from it, FindIndex answers -1 and Find answers nullptr.
    return {TSearchKind::Found, -1};
  }
}

}  // namespace

// ------------------------------------------------------------- TSortList

void* TSortList::Items(int index) const {
  if (index < 0 || index >= Count()) IndexError(index);
  return FItems[index];
}

int TSortList::Add(void* item) {
  FItems.push_back(item);
  return Count() - 1;
}

void TSortList::Insert(int index, void* item) {
  // An index equal to Count is allowed and appends.
  if (index < 0 || index > Count()) IndexError(index);
  FItems.insert(FItems.begin() + index, item);
}

void TSortList::Delete(int index) {
  if (index < 0 || index >= Count()) IndexError(index);
  FItems.erase(FItems.begin() + index);
}

int TSortList::IndexOf(void* item) const {
  auto it = std::find(FItems.begin(), FItems.end(), item);
  return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

void TSortList::AddSorted(void* item) {
  if (!FCompare) throw ESortListError(NoCompareFunc());
  TSearchResult r = SortedSearch(
      Count(), [&](int i) { return FCompare(item, FItems[i]); });
  if (r.Kind == TSearchKind::Append)
    Add(item);
  else
    Insert(r.Index, item);
}

int TSortList::AddUnique(void* item, void*& existing) {
  if (!FCompare) throw ESortListError(NoCompareFunc());
  TSearchResult r = SortedSearch(
      Count(), [&](int i) { return FCompare(item, FItems[i]); });
  switch (r.Kind) {
    case TSearchKind::Found:
      // After a failed search Items raises here, before existing is assigned.
      existing = Items(r.Index);
      return -1;
    case TSearchKind::Insert:
      Insert(r.Index, item);
      return r.Index;
    case TSearchKind::Append:
      break;
  }
  return Add(item);
}

int TSortList::FindIndex(void* item) const {
  if (!FCompare) throw ESortListError(NoCompareFunc());
  TSearchResult r = SortedSearch(
      Count(), [&](int i) { return FCompare(item, FItems[i]); });
  return r.Kind == TSearchKind::Found ? r.Index : -1;
}

void TSortList::FreeAllAndClear(void (*release)(void*)) {
  // Each entry is released, so the list must not hold the same pointer twice, and release must not
  // change the list during the loop.
  for (void* item : FItems) {
    try {
      if (release) release(item);
    } catch (...) {
      // The list is emptied anyway; one bad item must not keep the rest.
    }
  }
  FItems.clear();
}

// ---------------------------------------------------------- TSortStrKeys

void* TSortStrKeys::Items(int index) const {
  if (index < 0 || index >= Count()) IndexError(index);
  return FItems[index];
}

int TSortStrKeys::Add(void* item) {
  if (!FKeyFunc) throw ESortListError(NoCompareFunc());
  std::string key;
  // The new item's key is taken once, outside the search, which is what gives its failure an
  // answer of its own.
  try {
    FKeyFunc(item, key);
  } catch (...) {
    return -3;
  }
  TSearchResult r = SortedSearch(Count(), [&](int i) {
    std::string other;
    FKeyFunc(FItems[i], other);
    // Compares byte by byte as unsigned values, so "B" sorts before "a".
    return key.compare(other);
  });
  switch (r.Kind) {
    case TSearchKind::Found:
      return -1;
    case TSearchKind::Insert:
      FItems.insert(FItems.begin() + r.Index, item);
      return r.Index;
    case TSearchKind::Append:
      break;
  }
  FItems.push_back(item);
  return Count() - 1;
}

void* TSortStrKeys::Find(const std::string& key) const {
  // A lookup without a key function finds nothing, whereas Add raises.
  if (!FKeyFunc) return nullptr;
  TSearchResult r = SortedSearch(Count(), [&](int i) {
    std::string other;
    FKeyFunc(FItems[i], other);
    return key.compare(other);
  });
  if (r.Kind != TSearchKind::Found || r.Index < 0) return nullptr;
  return FItems[r.Index];
}

void TSortStrKeys::Remove(void* item) {
  // Matches the pointer and not the key, so it works even when the item's key has changed since it
  // was added.
  auto it = std::find(FItems.begin(), FItems.end(), item);
  if (it != FItems.end()) FItems.erase(it);
}
