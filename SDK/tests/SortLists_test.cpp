/*
 * Checks pointer lists and a notifier against literal expected states. The lists store untyped
 * pointers, so helpers cast them back and copy the values into vectors that compare as a whole,
 * while identity checks compare addresses. A sorted list needs its compare function before the
 * first add; a keyed list takes its key function in the constructor. Callbacks that have no
 * context parameter work through file-level globals, which a test must set before the call that
 * reads them.
 */
#include "SDK/SortLists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/core/cp1251.h"

namespace {

// Compares instead of returning x - y, because that difference can overflow, as it would for
// INT_MIN and 1. Both pointers must point to live ints.
int CompareInts(void* a, void* b) {
  int x = *static_cast<int*>(a), y = *static_cast<int*>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Throws a plain runtime_error while the tests expect ESortListError from the adds, so a pass
// shows that the list turned a foreign exception into its own type.
int CompareThrows(void*, void*) { throw std::runtime_error("compare"); }

std::vector<int> Values(const TSortList& list) {
  std::vector<int> out;
  for (int i = 0; i < list.Count(); ++i)
    out.push_back(*static_cast<int*>(list.Items(i)));
  return out;
}

TEST(SortLists, AddSortedKeepsOrder) {
  struct Row {
    const char* label;
    std::vector<int> added;
    std::vector<int> sorted;
  } rows[] = {
      {"none", {}, {}},
      {"one", {5}, {5}},
      {"ascending", {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
      {"descending", {5, 4, 3, 2, 1}, {1, 2, 3, 4, 5}},
      {"mixed", {3, 9, 1, 7, 5, 2, 8}, {1, 2, 3, 5, 7, 8, 9}},
      {"equals kept", {2, 1, 2, 1, 2}, {1, 1, 2, 2, 2}},
      {"negative", {0, -5, 5}, {-5, 0, 5}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    // The list keeps the addresses it is given, so the ints need storage that stays put while the
    // list is read. Copying also yields the non-const pointers that the const row can't.
    std::vector<int> store = r.added;
    TSortList list;
    list.SetCompareFunc(CompareInts);
    for (int& v : store) list.AddSorted(&v);
    EXPECT_EQ(Values(list), r.sorted);
  }
}

TEST(SortLists, EqualItemGoesBeforeTheFoundOne) {
  // The values are equal, so just the addresses tell the items apart. b lands before a, then c
  // before b, which gives c, b, a.
  int a = 7, b = 7, c = 7;
  TSortList list;
  list.SetCompareFunc(CompareInts);
  list.AddSorted(&a);
  list.AddSorted(&b);
  list.AddSorted(&c);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Items(0), &c);
  EXPECT_EQ(list.Items(1), &b);
  EXPECT_EQ(list.Items(2), &a);
}

TEST(SortLists, AddSortedManyMatchesSort) {
  std::vector<int> store;
  // A fixed seed makes the sequence repeatable, and unsigned arithmetic wraps modulo 2^32 by
  // definition. The first step gives 3554416254; without its low 8 bits, modulo 100, that is 38.
  // With 300 items and 100 possible values, duplicates are certain.
  unsigned x = 12345;
  for (int i = 0; i < 300; ++i) {
    x = x * 1103515245u + 12345u;
    store.push_back(static_cast<int>((x >> 8) % 100));
  }
  TSortList list;
  list.SetCompareFunc(CompareInts);
  for (int& v : store) list.AddSorted(&v);
  std::vector<int> want = store;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Values(list), want);
}

TEST(SortLists, AddUniqueAndFindIndex) {
  struct Row {
    int value;
    int unique;    // answer of AddUnique
    int existing;  // value handed back, 0 for none
    int found;     // FindIndex on the starting list
  } rows[] = {
      {5, 0, 0, -1},   {10, -1, 10, 0}, {15, 1, 0, -1}, {20, -1, 20, 1},
      {25, 2, 0, -1},  {30, -1, 30, 2}, {35, 3, 0, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.value);
    int start[] = {10, 20, 30};
    TSortList list;
    list.SetCompareFunc(CompareInts);
    for (int& v : start) list.AddSorted(&v);
    int value = r.value;
    // The lookup has to come before AddUnique, which inserts an absent value and would make it
    // findable.
    EXPECT_EQ(list.FindIndex(&value), r.found);
    void* existing = nullptr;
    EXPECT_EQ(list.AddUnique(&value, existing), r.unique);
    if (r.existing) {
      ASSERT_NE(existing, nullptr);
      EXPECT_EQ(*static_cast<int*>(existing), r.existing);
      // start is already ascending, so found indexes it too. The address proves that the listed
      // item came back, not the equal one offered.
      EXPECT_EQ(existing, &start[r.found]);
      EXPECT_EQ(list.Count(), 3);
    } else {
      EXPECT_EQ(existing, nullptr);
      EXPECT_EQ(list.Count(), 4);
      EXPECT_EQ(list.Items(r.unique), &value);
    }
  }
  TSortList empty;
  empty.SetCompareFunc(CompareInts);
  int v = 1;
  EXPECT_EQ(empty.FindIndex(&v), -1);
}

TEST(SortLists, MissingOrFailingCompare) {
  int one = 1, two = 2;
  void* existing = nullptr;
  {
    SCOPED_TRACE("no compare function");
    TSortList list;
    try {
      list.AddSorted(&one);
      FAIL() << "no exception";
    } catch (const ESortListError& e) {
      EXPECT_EQ(std::string(e.what()), W("Функция сравнения не назначена"));
    }
    EXPECT_THROW(list.AddUnique(&one, existing), ESortListError);
    EXPECT_THROW(list.FindIndex(&one), ESortListError);
    EXPECT_EQ(list.Count(), 0);
  }
  {
    SCOPED_TRACE("compare throws");
    TSortList list;
    list.SetCompareFunc(CompareThrows);
    list.AddSorted(&one);  // an empty list needs no comparison
    // A throwing comparison counts as not found here, whereas both adds below report it.
    EXPECT_EQ(list.FindIndex(&two), -1);
    EXPECT_THROW(list.AddSorted(&two), ESortListError);
    EXPECT_THROW(list.AddUnique(&two, existing), ESortListError);
    EXPECT_EQ(list.Count(), 1);
  }
}

int g_released = 0;
// Counts before it can throw, so the failing item is included and items 1, 2, 3 give 3. The
// counter is global because the callback receives just the item.
void ReleaseOrThrow(void* p) {
  ++g_released;
  if (*static_cast<int*>(p) == 2) throw std::runtime_error("bad item");
}

TEST(SortLists, FreeAllAndClear) {
  {
    SCOPED_TRACE("malloc blocks");
    TSortList list;
    list.SetCompareFunc(CompareInts);
    for (int v : {3, 1, 2}) {
      int* p = static_cast<int*>(std::malloc(sizeof(int)));
      *p = v;
      list.AddSorted(p);
    }
    list.FreeAllAndClear();  // the sanitizer build reports a leak otherwise
    EXPECT_EQ(list.Count(), 0);
  }
  {
    SCOPED_TRACE("a failing item does not stop the rest");
    int items[] = {1, 2, 3};
    TSortList list;
    for (int& v : items) list.Add(&v);
    g_released = 0;
    list.FreeAllAndClear(ReleaseOrThrow);
    EXPECT_EQ(g_released, 3);
    EXPECT_EQ(list.Count(), 0);
  }
}

TEST(SortLists, PlainListIndexes) {
  int a = 1;
  TSortList list;
  // In an empty list index 0 is valid for Insert but not for reading, and 1 is past the end even
  // for Insert.
  EXPECT_THROW(list.Items(0), ESortListError);
  EXPECT_THROW(list.Insert(1, &a), ESortListError);
  EXPECT_THROW(list.Delete(-1), ESortListError);
  list.Insert(0, &a);
  EXPECT_EQ(list.IndexOf(&a), 0);
  list.Delete(0);
  EXPECT_EQ(list.IndexOf(&a), -1);
}

struct TTag {
  std::string name;
  bool badKey;
};

void TagKey(void* item, std::string& key) {
  TTag* tag = static_cast<TTag*>(item);
  if (tag->badKey) throw std::runtime_error("no key");
  key = tag->name;
}

std::vector<std::string> Names(const TSortStrKeys& keys) {
  std::vector<std::string> out;
  for (int i = 0; i < keys.Count(); ++i)
    out.push_back(static_cast<TTag*>(keys.Items(i))->name);
  return out;
}

TEST(SortLists, SortStrKeysAdd) {
  TTag a{"a", false}, b{"b", false}, c{"c", false}, b2{"b", false},
      upperB{"B", false}, bad{"x", true}, z{"z", false}, ya{W("я"), false};
  struct Row {
    const char* label;
    TTag* item;
    int answer;
    std::vector<std::string> names;
  } rows[] = {
      {"first", &c, 0, {"c"}},
      {"before", &a, 0, {"a", "c"}},
      {"between", &b, 1, {"a", "b", "c"}},
      {"same key refused", &b2, -1, {"a", "b", "c"}},
      {"upper case sorts first", &upperB, 0, {"B", "a", "b", "c"}},
      {"key raises", &bad, -3, {"B", "a", "b", "c"}},
      {"cyrillic after latin", &ya, 4, {"B", "a", "b", "c", W("я")}},
      {"latin before cyrillic", &z, 4, {"B", "a", "b", "c", "z", W("я")}},
  };
  // One list serves the whole table, so the rows depend on their order. Keys compare by unsigned
  // byte: B (66) precedes a (97), and я, byte 255 in windows-1251, follows z (122). A repeated key
  // gives -1, a failing key of the new item -3.
  TSortStrKeys keys(TagKey);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(keys.Add(r.item), r.answer);
    EXPECT_EQ(Names(keys), r.names);
  }
}

TEST(SortLists, SortStrKeysFindRemoveClear) {
  TTag a{"alpha", false}, b{"beta", false}, c{"gamma", false};
  TSortStrKeys keys(TagKey);
  EXPECT_EQ(keys.Find("alpha"), nullptr);
  for (TTag* t : {&c, &a, &b}) keys.Add(t);
  struct Row {
    std::string key;
    void* item;
  } rows[] = {
      {"", nullptr},   {"alpha", &a},    {"beta", &b},  {"gamma", &c},
      {"Beta", nullptr}, {"bet", nullptr}, {"zeta", nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("'" + r.key + "'");
    EXPECT_EQ(keys.Find(r.key), r.item);
  }
  keys.Remove(&b);
  EXPECT_EQ(keys.Find("beta"), nullptr);
  EXPECT_EQ(keys.Count(), 2);
  keys.Remove(&b);  // not in the list: nothing happens
  EXPECT_EQ(keys.Count(), 2);
  keys.Clear();
  EXPECT_EQ(keys.Count(), 0);
  EXPECT_EQ(a.name, "alpha");  // items are not freed
}

TEST(SortLists, SortStrKeysFailures) {
  TTag a{"a", false}, c{"c", false};
  {
    SCOPED_TRACE("no key function");
    TSortStrKeys keys(nullptr);
    EXPECT_THROW(keys.Add(&a), ESortListError);
    EXPECT_EQ(keys.Find("a"), nullptr);
  }
  {
    SCOPED_TRACE("key of a listed item raises");
    TSortStrKeys keys(TagKey);
    keys.Add(&a);
    keys.Add(&c);
    // The key starts to fail after a was listed. Adding b has to read it and answers -1, not the
    // -3 for a failing key of the new item. Find then reports c as absent although it is still
    // listed.
    a.badKey = true;
    TTag b{"b", false};
    EXPECT_EQ(keys.Add(&b), -1);
    EXPECT_EQ(keys.Count(), 2);
    EXPECT_EQ(keys.Find("c"), nullptr);
  }
}

// A comparable method pointer as the client's notify handlers are.
struct TRecorder {
  std::vector<std::string> calls;
};
// Pairs an object with a function. Equality needs both halves, because removal goes by it: one1
// and one2 share the function, yet removing one1 must leave one2.
struct THandler {
  TRecorder* obj;
  void (*fn)(TRecorder*, int);
  void operator()(int sender) const { fn(obj, sender); }
  friend bool operator==(const THandler& x, const THandler& y) {
    return x.obj == y.obj && x.fn == y.fn;
  }
};
using TTestEvents = TNotifyEventsOf<THandler>;

void One(TRecorder* r, int s) { r->calls.push_back("one" + std::to_string(s)); }
void Two(TRecorder* r, int s) { r->calls.push_back("two" + std::to_string(s)); }
void Raises(TRecorder* r, int) {
  r->calls.push_back("raises");
  throw std::runtime_error("handler");
}

TTestEvents* g_events = nullptr;
THandler g_victim;
// Changes the list while Notify is walking it. The signature has no room for the list or the
// victim, hence the two globals.
void RemovesVictim(TRecorder* r, int) {
  r->calls.push_back("remover");
  g_events->Remove(g_victim);
}

TEST(SortLists, NotifyEvents) {
  TRecorder r1, r2;
  const THandler one1{&r1, One}, two1{&r1, Two}, one2{&r2, One},
      raises{&r1, Raises}, remover{&r1, RemovesVictim};
  struct Row {
    const char* label;
    std::vector<THandler> added;
    std::vector<THandler> removed;
    int count;
    std::vector<std::string> calls1, calls2;
  } rows[] = {
      {"none", {}, {}, 0, {}, {}},
      {"order kept", {two1, one1}, {}, 2, {"two7", "one7"}, {}},
      {"second raises, third runs", {one1, raises, two1}, {}, 3,
       {"one7", "raises", "two7"}, {}},
      {"twice registered, both removed", {one1, two1, one1}, {one1}, 1,
       {"two7"}, {}},
      {"same code, other object stays", {one1, one2}, {one1}, 1, {},
       {"one7"}},
      {"remove of unknown", {one1}, {two1}, 1, {"one7"}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    // The handlers point at these two recorders, so they outlive the rows and have to be emptied
    // for each.
    r1.calls.clear();
    r2.calls.clear();
    TTestEvents events;
    for (const THandler& h : r.added) events.Add(h);
    // Remove drops each equal registration, not just the first: one1, two1, one1 without one1
    // leaves a count of 1.
    for (const THandler& h : r.removed) events.Remove(h);
    EXPECT_EQ(events.Count(), r.count);
    events.Notify(7);
    EXPECT_EQ(r1.calls, r.calls1);
    EXPECT_EQ(r2.calls, r.calls2);
  }
  {
    SCOPED_TRACE("a registration removed meanwhile is skipped");
    r1.calls.clear();
    TTestEvents events;
    g_events = &events;
    g_victim = two1;
    // The remover goes first and the victim last, so the removal happens before the victim's turn.
    // one1 between them shows that no neighbour is skipped.
    events.Add(remover);
    events.Add(one1);
    events.Add(two1);
    events.Notify(1);
    EXPECT_EQ(r1.calls, (std::vector<std::string>{"remover", "one1"}));
    EXPECT_EQ(events.Count(), 2);
    // events is about to go out of scope, so the global must not keep its address.
    g_events = nullptr;
  }
}

}  // namespace

namespace {

struct Listener : TObject {
  std::vector<std::string>* calls = nullptr;
  std::string name;
  void Heard(TObject* sender) { calls->push_back(name + (sender == nullptr ? ":nil" : ":obj")); }
};

TEST(SortLists, NotifyListOfMethodPointers) {
  std::vector<std::string> calls;
  Listener a, b;
  // One shared log shows the order of calls across both objects.
  a.calls = b.calls = &calls;
  a.name = "a";
  b.name = "b";
  TNotifyEvents list;
  list.Add(TNotifyEvent(&a, &Listener::Heard));
  list.Add(TNotifyEvent(&b, &Listener::Heard));
  TObject sender;
  list.Notify(&sender);
  // A handler is removed by value: the same object and method.
  list.Remove(TNotifyEvent(&a, &Listener::Heard));
  list.Notify(static_cast<TObject*>(nullptr));
  EXPECT_EQ(calls, (std::vector<std::string>{"a:obj", "b:obj", "b:nil"}));
  EXPECT_EQ(list.Count(), 1);
}

}  // namespace
