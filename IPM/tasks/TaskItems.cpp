/*
 * Holds a task's history entries and the rules for the numbered items among them. The container
 * owns the entries in the order they were added, and their setters note real changes for the
 * history to redraw. Item numbers are free text such as "2a.", so comparing, suggesting, checking
 * and parsing them all work on strings, with digit runs read as numbers. ParseTypedItems splits
 * typed text into items and settles clashes with existing numbers, while the remaining functions
 * supply captions, bulk marking, link kinds, colours and the executor list.
 */
#include "IPM/tasks/TaskItems.h"

#include <algorithm>
#include <set>

#include "IPM/tasks/core/TaskXml.h"
#include "platform/core/cp1251.h"
#include "platform/core/format.h"
#include "platform/core/stringlist.h"
#include "platform/os/opener.h"

// The setters raise Changed only on a real difference and never clear it; TTaskHistory::Load
// resets it before applying a row.
void TTaskOneMsg::SetParStatus(int value)
{
  if (ParStatus != value) ParStatus = value, Changed = true;
}

void TTaskOneMsg::SetParName(const std::string& value)
{
  if (ParName != value) ParName = value, Changed = true;
}

void TTaskOneMsg::SetExecutorId(int value)
{
  if (ExecutorId != value) ExecutorId = value, Changed = true;
}

void TTaskOneMsg::SetModified(int64_t time, int userId)
{
  if (ModTime != time || ModUserId != userId) ModTime = time, ModUserId = userId, Changed = true;
}

void TTaskOneMsg::SetPeriodParams(const std::string& value)
{
  if (PeriodParams != value) PeriodParams = value, Changed = true;
}

TTaskOneMsg* TTaskOneMsgContainer::Item(int index) const
{
  return index >= 0 && index < Count() ? FItems[static_cast<size_t>(index)].get() : nullptr;
}

TTaskOneMsg* TTaskOneMsgContainer::Add(std::unique_ptr<TTaskOneMsg> entry)
{
  // The entry must not be null. Its index is taken before the append, when Count() is still the
  // position it will get. The returned pointer survives later additions, because growing the list
  // moves the owning pointers and not the entries.
  entry->Index = Count();
  FItems.push_back(std::move(entry));
  return FItems.back().get();
}

TTaskOneMsg* TTaskOneMsgContainer::Find(int serverId, int number) const
{
  for (const auto& e : FItems)
    if (e->SameId(serverId, number)) return e.get();
  return nullptr;
}

TTaskOneMsg* TTaskOneMsgContainer::FindByName(const std::string& name) const
{
  // Exact match over all entries, cancelled ones included. An empty name would hit the first
  // unnamed entry, so callers rule that out beforehand.
  for (const auto& e : FItems)
    if (e->ParName == name) return e.get();
  return nullptr;
}

std::string ItemLabel(const TTaskOneMsg& entry, const std::string& firstName, const std::string& lastName)
{
  std::string label = entry.ParName;
  if (label.empty() && entry.IsAutomatic()) label = std::to_string(entry.Number);
  if (entry.ExecutorId > 0 && (!firstName.empty() || !lastName.empty())) {
    std::string last = lastName;
    // A last name of 10 bytes stays whole, while one of 11 is cut to 9. "Anna", "Petrov" and item
    // "3." give "A.Petrov.3."; without a first name the label starts with the dot.
    if (last.size() > 10) last.resize(9);
    label = (firstName.empty() ? std::string() : firstName.substr(0, 1)) + "." + last + "." + label;
  }
  return label;
}

namespace {

bool IsPieceByte(unsigned char c)
{
  // In CP1251 the bytes from 0xC0 up are the Russian letters А to я.
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0xC0;
}

std::vector<std::string> NamePieces(const std::string& name)
{
  // "1.2a" gives "1", "2", "a". A closing separator leaves an empty last piece, so "2." gives "2"
  // and "", and even an empty name yields one piece.
  std::vector<std::string> pieces;
  std::string cur;
  for (unsigned char c : name) {
    if (IsPieceByte(c)) {
      // A run of digits and a run of letters are pieces of their own, so
      // "2a." sorts by its number 2.
      const bool digit = c >= '0' && c <= '9';
      if (!cur.empty() && digit != (cur.back() >= '0' && cur.back() <= '9')) {
        pieces.push_back(cur);
        cur.clear();
      }
      cur += static_cast<char>(c);
    } else {
      pieces.push_back(cur);
      cur.clear();
    }
  }
  pieces.push_back(cur);
  return pieces;
}

bool AllDigits(const std::string& s)
{
  // An empty piece is not a number, so it goes to the text comparison.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Two digit strings as numbers of any length: leading zeros aside, the
// longer is greater, then the text decides.
int CompareDigits(const std::string& a, const std::string& b)
{
  // A string of zeros has no other digit, and the search then returns npos. Clamping it to the
  // size makes "000" an empty number, equal to "0".
  const size_t za = std::min(a.find_first_not_of('0'), a.size());
  const size_t zb = std::min(b.find_first_not_of('0'), b.size());
  const std::string_view x = std::string_view(a).substr(za), y = std::string_view(b).substr(zb);
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  // At equal length the text order is the numeric order. "007" against "12" is settled before
  // this, as "7" is shorter than "12".
  return x.compare(y) < 0 ? -1 : x.compare(y) > 0 ? 1 : 0;
}

int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

int LeadingInteger(const std::string& name)
{
  int n = 0;
  for (char c : name) {
    if (c < '0' || c > '9') break;
    // The test comes before the multiplication: from at most 100000000 the next step reaches
    // 1000000009 at most, which fits an int even with the 1 that NextItemNumber adds.
    if (n > 100000000) break;  // a number this long names no real item
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

int CompareItemNames(const std::string& a, const std::string& b)
{
  const std::vector<std::string> pa = NamePieces(a), pb = NamePieces(b);
  for (size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    // Only two digit pieces compare as numbers, so "2.10" comes after "2.9"; a digit piece against
    // a letter piece compares as text.
    const int c = AllDigits(pa[i]) && AllDigits(pb[i]) ? CompareDigits(pa[i], pb[i])
                                                       : Sign(Cp1251CompareText(pa[i], pb[i]));
    if (c != 0) return c;
  }
  // When all shared pieces are equal the shorter name goes first: "2" before "2.", which has an
  // extra empty piece.
  return pa.size() == pb.size() ? 0 : pa.size() < pb.size() ? -1 : 1;
}

int CompareItemNumbers(const TTaskOneMsg& a, const TTaskOneMsg& b)
{
  // Automatic items stand before all others and run from the highest ids down, since they may have
  // no name to sort by.
  if (a.IsAutomatic() != b.IsAutomatic()) return a.IsAutomatic() ? -1 : 1;
  if (a.IsAutomatic()) {
    if (a.ServerId != b.ServerId) return a.ServerId > b.ServerId ? -1 : 1;
    if (a.Number != b.Number) return a.Number > b.Number ? -1 : 1;
    return 0;
  }
  return CompareItemNames(a.ParName, b.ParName);
}

std::vector<TTaskOneMsg*> PanelItems(const TTaskOneMsgContainer& entries)
{
  std::vector<TTaskOneMsg*> list;
  for (int i = 0; i < entries.Count(); ++i)
    if (TTaskOneMsg* e = entries.Item(i); e->IsItem() || e->IsAutomatic()) list.push_back(e);
  // The stable sort keeps items with equal names in history order.
  std::stable_sort(list.begin(), list.end(),
                   [](const TTaskOneMsg* x, const TTaskOneMsg* y) { return CompareItemNumbers(*x, *y) < 0; });
  return list;
}

void CountItems(const TTaskOneMsgContainer& entries, int& total, int& done)
{
  total = done = 0;
  for (int i = 0; i < entries.Count(); ++i) {
    const TTaskOneMsg* e = entries.Item(i);
    // Counts by IsItem alone, whereas PanelItems also lists automatic entries.
    if (!e->IsItem()) continue;
    ++total;
    if (e->IsDone()) ++done;
  }
}

std::string NextItemNumber(const TTaskOneMsgContainer& entries)
{
  int top = 0;
  // Every entry's name counts, cancelled ones too, so their numbers aren't offered again. "1.",
  // "2.5" and "a" give "3."; with no names the answer is "1.".
  for (int i = 0; i < entries.Count(); ++i) top = std::max(top, LeadingInteger(entries.Item(i)->ParName));
  return std::to_string(top + 1) + ".";
}

TItemNumberCheck CheckItemNumber(const std::string& input, int executorId, const std::string& oldNumber,
                                 int oldExecutorId, const TTaskOneMsgContainer& entries, std::string& number,
                                 std::string& error)
{
  error.clear();
  // Cuts the input at the first zero byte. Without one, find returns npos and the whole text
  // stays.
  number = std::string(TrimControls(std::string_view(input).substr(0, input.find('\0'))));
  // Tested before the other rules, so leaving everything as it was is never refused.
  if (number == oldNumber && executorId == oldExecutorId) return TItemNumberCheck::Unchanged;
  if (number.empty()) {
    error = W("Номер пункта не может быть пустым");
    return TItemNumberCheck::Refused;
  }
  if (number.size() > kMaxItemNumberLength) {
    error = W("Длина номера не должна превышать \"60\" символов");
    return TItemNumberCheck::Refused;
  }
  // Skipped when the number stays, or changing just the executor would find the item itself as a
  // duplicate.
  if (number != oldNumber && entries.FindByName(number)) {
    error = Format(W("Пункт \"%s\" уже существует"), number);
    return TItemNumberCheck::Refused;
  }
  return TItemNumberCheck::Valid;
}

bool AskItemNumber(std::string& number, int& executorId, const TTaskOneMsgContainer& entries,
                   const std::function<bool(std::string& number, int& executorId)>& dialog,
                   const std::function<void(const std::string& error)>& showError)
{
  const std::string oldNumber = number;
  const int oldExecutor = executorId;
  std::string input = number.empty() ? NextItemNumber(entries) : number;
  int executor = executorId;
  // Repeats until the input is valid, unchanged or abandoned. A refused input stays in the dialog
  // to be corrected, and the caller's number and executor are written only on success.
  for (;;) {
    if (!dialog || !dialog(input, executor)) return false;
    std::string cleaned, error;
    switch (CheckItemNumber(input, executor, oldNumber, oldExecutor, entries, cleaned, error)) {
      case TItemNumberCheck::Unchanged: return false;
      case TItemNumberCheck::Valid:
        number = cleaned;
        executorId = executor;
        return true;
      case TItemNumberCheck::Refused:
        if (showError) showError(error);
        break;
    }
  }
}

int ParseTypedItems(const std::string& text, TParsArr& items, std::string& before,
                    const TTaskOneMsgContainer& entries, bool& renumbered)
{
  items.clear();
  before.clear();
  renumbered = false;
  bool beforeStarted = false;
  size_t pos = 0;
  // The bound includes the end of the text, so a last line after a closing line break is still
  // read: "1. a" followed by a break gives the item text "a" plus that break. The test at the
  // loop's end stops it there.
  while (pos <= text.size()) {
    size_t eol = text.find("\r\n", pos);
    if (eol == std::string::npos) eol = text.size();
    const std::string line = text.substr(pos, eol - pos);
    pos = eol + 2;

    const size_t start = line.find_first_not_of(" \t");
    const size_t end = start == std::string::npos ? std::string::npos : line.find_first_of(" \t", start);
    std::string word;
    // The word is taken only if a blank follows it, so a line with nothing but "1." starts no
    // item.
    if (end != std::string::npos) word = line.substr(start, end - start);
    // "1. Fix" and "2a. Fix" start an item; "10 Fix" has no dot and doesn't.
    if (word.size() >= 2 && word[0] >= '0' && word[0] <= '9' && word.find('.') != std::string::npos) {
      const size_t rest = line.find_first_not_of(" \t", end);
      items.push_back({word, rest == std::string::npos ? std::string() : line.substr(rest)});
    } else if (!items.empty()) {
      // Once an item has begun, every line that starts no new one belongs to it, blank lines
      // included.
      items.back().Text += "\r\n" + line;
    } else {
      // A flag and not a test for empty text: a blank first line leaves the text empty, and its
      // line break would be lost.
      if (beforeStarted) before += "\r\n";
      before += line;
      beforeStarted = true;
    }
    if (eol == text.size()) break;
  }

  // Holds the names in the history and, as the loop goes on, the numbers already given to typed
  // items. The first to use a number keeps it.
  std::set<std::string> taken;
  for (int i = 0; i < entries.Count(); ++i)
    if (!entries.Item(i)->ParName.empty()) taken.insert(entries.Item(i)->ParName);
  for (size_t i = 0; i < items.size(); ++i) {
    if (taken.count(items[i].Number) == 0) {
      taken.insert(items[i].Number);
      continue;
    }
    // The replacement must not take a number a later line still holds.
    for (int n = 1;; ++n) {
      // With "1." in the history and "1.", "2." typed, the first item can't take "1." or the "2."
      // still to come and becomes "3."; the second keeps "2.".
      const std::string candidate = std::to_string(n) + ".";
      const bool later = std::any_of(items.begin() + static_cast<std::ptrdiff_t>(i) + 1, items.end(),
                                     [&](const TParRec& r) { return r.Number == candidate; });
      if (taken.count(candidate) == 0 && !later) {
        items[i].Number = candidate;
        break;
      }
    }
    taken.insert(items[i].Number);
    renumbered = true;
  }
  return static_cast<int>(items.size());
}

std::string TypedItemsCaption(const TParsArr& items, bool renumbered)
{
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) {
    // Checked before a number is added, so numbers are never cut in half. For "1.", "2." and so on
    // the text reaches 28 bytes after five, and a sixth becomes the dots.
    if (text.size() > 24) {
      text += "...";
      break;
    }
    if (i > 0) text += ", ";
    text += "\"" + items[i].Number + "\"";
  }
  if (renumbered) text += " *";
  return text;
}

std::string SendTypedItemsCaption(const TParsArr& items, bool renumbered, bool& enabled)
{
  enabled = !items.empty();
  if (items.empty()) return W("Отправить пункты...");
  return W(items.size() == 1 ? "Отправить пункт " : "Отправить пункты: ") + TypedItemsCaption(items, renumbered);
}

int MarkAllItems(bool allDone, TXMLTaskMsg& msg, const TTaskOneMsgContainer& entries)
{
  int count = 0;
  for (int i = 0; i < entries.Count(); ++i) {
    const TTaskOneMsg* e = entries.Item(i);
    if (!e->IsItem()) continue;
    // Relies on the order of the status values: items at or above done aren't sent again and keep
    // their status, while the opposite direction returns everything above open to open.
    if (allDone && e->ParStatus < kParStatusDone) {
      msg.AddItemStatus(e->ServerId, e->Number, kParStatusDone);
      ++count;
    } else if (!allDone && e->ParStatus > kParStatusOpen) {
      msg.AddItemStatus(e->ServerId, e->Number, kParStatusOpen);
      ++count;
    }
  }
  return count;
}

TTaskLinkKind ClassifyTaskLink(const std::string& link, std::string& rest)
{
  rest.clear();
  // Fills rest only on a match, so "?editedview=12" leaves "12" there, and outside or refused
  // links leave it empty.
  const auto after = [&](std::string_view prefix) {
    if (link.size() < prefix.size() || Cp1251CompareText(std::string_view(link).substr(0, prefix.size()), prefix) != 0)
      return false;
    rest = link.substr(prefix.size());
    return true;
  };
  if (after("#")) return TTaskLinkKind::Anchor;
  if (after("?editedview=")) return TTaskLinkKind::EditedView;
  if (after("keywordtasks:")) return TTaskLinkKind::Keyword;
  // Asked only after the program's own prefixes; whatever it doesn't allow is refused.
  if (os_outside_link_allowed(link)) return TTaskLinkKind::Outside;
  return TTaskLinkKind::Refused;
}

TColor TaskPaletteColour(int kind, bool flag, bool oldStyle)
{
  struct TPair {
    TColor off, on;
  };
  static const TPair kNormal[] = {
      {0x4B38FF, 0x90C954}, {0xFFFFFF, 0xFFFFFF}, {0xFFFFFF, 0xFFFFFF}, {0x4B38FF, 0x7E9A72},
      {0xD8DCFF, 0xD7F5CB}, {0xE7EBFF, 0xE6FFDC}, {0x4B38FF, 0x7E9A72}, {0xD6FFDB, 0xEEEEEE},
  };
  static const TPair kOld[] = {
      {0x4B38FF, 0x90C954}, {0xFFFFFF, 0xFFFFFF}, {0x4B38FF, 0x90C954}, {0xFFFFFF, 0xFFFFFF},
      {clWindow, clWindow}, {clWindow, clWindow}, {0x4B38FF, 0x7E9A72}, {clWindow, clWindow},
  };
  // Both tables have eight rows, and this bound must change along with them.
  if (kind < 0 || kind > 7) return clNone;
  const TPair& p = (oldStyle ? kOld : kNormal)[kind];
  return flag ? p.on : p.off;
}

std::vector<int> ItemExecutorChoices(const std::vector<int>& participants, int executorId, int customerId,
                                     const std::function<std::string(int userId)>& name)
{
  std::vector<int> ids;
  for (int id : participants)
    if (id > 0 && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  // The executor and customer are offered even when they aren't participants. Participants 7, 0,
  // 7, 3 with executor 3 and customer 9 give 7, 3, 9 before sorting.
  for (int id : {executorId, customerId})
    if (id > 0 && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  std::vector<std::pair<std::string, int>> named;
  // Each name is looked up once, before the sort. Without a lookup all names are empty and the
  // stable sort keeps the gathered order.
  for (int id : ids) named.emplace_back(name ? name(id) : std::string(), id);
  std::stable_sort(named.begin(), named.end(),
                   [](const auto& a, const auto& b) { return Cp1251CompareText(a.first, b.first) < 0; });
  ids.clear();
  for (const auto& n : named) ids.push_back(n.second);
  return ids;
}
