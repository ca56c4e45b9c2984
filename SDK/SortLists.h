#pragma once
// Three small containers used across the client: TSortList, a pointer list
// kept sorted by a compare function; TSortStrKeys, items kept sorted by a
// text key taken from each item; and TNotifyEventsOf, a multicast list of
// notify handlers. None of them locks: each is used on one thread.

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/object.h"

// Raised by the sorted lists: a missing compare or key function, or an index
// outside the list. what() is windows-1251 text.
class ESortListError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Negative, 0 or positive as the first item sorts before, with or after the
// second.
using TSortCompare = int (*)(void* item1, void* item2);

// A list of pointers kept in the order of its compare function. The items
// are not owned.
class TSortList {
public:
  void SetCompareFunc(TSortCompare compare) { FCompare = compare; }

  // Inserts the item at its sorted place; an item equal to one the search
  // finds goes before that one. Throws ESortListError without a compare
  // function, and when the compare function threw during the search.
  void AddSorted(void* item);
  // With an equal item in the list: existing := that item, answer -1 (the
  // list is unchanged). Otherwise the item is inserted at its place and the
  // answer is its index (existing is left alone). Throws as AddSorted.
  int AddUnique(void* item, void*& existing);
  // Index of an item equal to the given one; -1 when there is none or the
  // compare function threw. Throws without a compare function.
  int FindIndex(void* item) const;
  // Releases every item with `release` (the counterpart of the allocation
  // the items came from; std::free by default), ignoring a failure on one
  // item, and empties the list.
  void FreeAllAndClear(void (*release)(void*) = std::free);

  // The plain list operations. Index errors throw ESortListError.
  int Count() const { return static_cast<int>(FItems.size()); }
  void* Items(int index) const;
  int Add(void* item);
  void Insert(int index, void* item);
  void Delete(int index);
  int IndexOf(void* item) const;
  void Clear() { FItems.clear(); }

private:
  std::vector<void*> FItems;
  TSortCompare FCompare = nullptr;
};

// Gives the key text of an item.
using TSortKeyFunc = void (*)(void* item, std::string& key);

// Items kept sorted by their text key (ordinal, case-sensitive). The list is
// owned, the items are not.
class TSortStrKeys {
public:
  explicit TSortStrKeys(TSortKeyFunc keyFunc) : FKeyFunc(keyFunc) {}

  // -1 when an item with the same key exists (the new item is not added);
  // -3 when taking the new item's key threw; else the index where the item
  // was inserted. Throws ESortListError without a key function.
  int Add(void* item);
  // The item with exactly this key, or nullptr.
  void* Find(const std::string& key) const;
  // Takes the item out of the list (it is not freed).
  void Remove(void* item);
  void Clear() { FItems.clear(); }

  int Count() const { return static_cast<int>(FItems.size()); }
  void* Items(int index) const;

private:
  TSortKeyFunc FKeyFunc;
  std::vector<void*> FItems;
};

// A multicast list of notify handlers in registration order. Handler is a
// method pointer comparable by its code and object (operator==) and callable
// with the sender; the client's notify list is
// TNotifyEventsOf<TNotifyEvent>.
template <class Handler>
class TNotifyEventsOf {
public:
  int Count() const { return static_cast<int>(FEvents.size()); }

  // Appends a registration; the same handler may be registered twice.
  void Add(const Handler& handler) { FEvents.push_back(TEventObj{handler}); }

  // Removes every registration equal to the handler, scanning from the last.
  void Remove(const Handler& handler) {
    for (size_t i = FEvents.size(); i-- > 0;)
      if (FEvents[i].Event == handler) FEvents.erase(FEvents.begin() + i);
  }

  // Calls every handler with the sender in registration order. An exception
  // of a handler is swallowed and the next one still runs; registrations
  // removed by a handler meanwhile are skipped.
  template <class Sender>
  void Notify(Sender sender) {
    const size_t count = FEvents.size();
    for (size_t i = 0; i < count; ++i) {
      if (i >= FEvents.size()) continue;
      // A copy: the handler may remove its own registration while it runs.
      Handler event = FEvents[i].Event;
      try {
        event(sender);
      } catch (...) {
        // One failing listener must not keep the others from hearing.
      }
    }
  }

private:
  struct TEventObj {
    Handler Event;
  };
  std::vector<TEventObj> FEvents;
};

// The client's notify list: handlers of the form (TObject* sender).
using TNotifyEvents = TNotifyEventsOf<TNotifyEvent>;
