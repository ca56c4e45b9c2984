#pragma once
// The entries of a task's history as the conversation window shows them,
// and the task's items (numbered sub-points): their states, labels, order,
// the next free number, the check of a number the user typed, items typed
// into the editor as numbered lines, and which links of the history are
// handled in process.
//
// Plain objects and functions, no widgets: the window draws what they
// answer. Texts are windows-1251. GUI thread (the owner's thread).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/color.h"

class TXMLTaskMsg;

// Item status values of a history entry.
inline constexpr int kParStatusAutomatic = 70;   // an automatic item
inline constexpr int kParStatusCancelled = 0;    // written on cancel
inline constexpr int kParStatusOpen = 100;
inline constexpr int kParStatusDone = 200;
inline constexpr int kParStatusNotChecked = 205;
inline constexpr int kParStatusChecked = 210;

// The longest item number accepted.
inline constexpr size_t kMaxItemNumberLength = 60;

// One entry of a task's history.
class TTaskOneMsg {
 public:
  int Index = 0;             // in the container
  int ServerId = 0;          // the message's id
  int Number = 0;
  int ParStatus = 0;         // item status (see kParStatus...)
  std::string ParName;       // item number as typed ("1.")
  int64_t Created = 0;       // the message's creation time (Unix seconds)
  int64_t ModTime = 0;       // Unix seconds; 0 never modified
  int ModUserId = 0;
  int SenderId = 0;
  int ExecutorId = 0;        // item executor
  std::string PeriodParams;  // rule text of an automatic item
  bool Changed = false;      // set by a setter that changed a value
  bool NoText = false;       // the message carried no text
  std::string Summary;       // what the message changed (the history line)
  std::string Text;          // the message text

  bool IsAutomatic() const { return ParStatus == kParStatusAutomatic; }
  // A named entry of status 100 or more.
  bool IsItem() const { return !ParName.empty() && ParStatus >= kParStatusOpen; }
  // A named entry that is neither an item nor automatic.
  bool IsCancelled() const { return !ParName.empty() && ParStatus < kParStatusOpen && !IsAutomatic(); }
  bool IsDone() const { return ParStatus >= kParStatusDone; }
  bool IsChecked() const { return ParStatus > 209; }
  bool Modified() const { return ModTime != 0; }
  bool SameId(int serverId, int number) const { return ServerId == serverId && Number == number; }

  // Setters that mark the entry changed when the value differs.
  void SetParStatus(int value);
  void SetParName(const std::string& value);
  void SetExecutorId(int value);
  void SetModified(int64_t time, int userId);
  void SetPeriodParams(const std::string& value);
};

// The history's entries in order; owns them.
class TTaskOneMsgContainer {
 public:
  int Count() const { return static_cast<int>(FItems.size()); }
  // nullptr out of range.
  TTaskOneMsg* Item(int index) const;
  // Appends, setting the entry's index; answers it.
  TTaskOneMsg* Add(std::unique_ptr<TTaskOneMsg> entry);
  // First entry of that message; nullptr when none.
  TTaskOneMsg* Find(int serverId, int number) const;
  // First entry of exactly that item name (case-sensitive); nullptr none.
  TTaskOneMsg* FindByName(const std::string& name) const;
  void Clear() { FItems.clear(); }

 private:
  std::vector<std::unique_ptr<TTaskOneMsg>> FItems;
};

// One item typed into the editor: its number and text.
struct TParRec {
  std::string Number;
  std::string Text;
};
using TParsArr = std::vector<TParRec>;

// The label of an item: its name (an automatic item without a name: the
// entry's number), prefixed, when its executor is a user, by the initial of
// his first name, ".", his last name (cut to 9 characters when longer than
// 10) and ".". Empty names mean no user.
std::string ItemLabel(const TTaskOneMsg& entry, const std::string& firstName, const std::string& lastName);

// The order of the items panel: below zero when a comes first.
// Automatic items first (by descending server id, then number), the others
// by their names: cut into pieces at every byte that is neither a digit, a
// Latin letter nor a windows-1251 letter, and between a run of digits and a
// run of letters; two all-digit pieces compare as
// numbers, others as text ignoring case; a name that ends first is lower.
int CompareItemNumbers(const TTaskOneMsg& a, const TTaskOneMsg& b);
int CompareItemNames(const std::string& a, const std::string& b);

// The entries of the items panel (items and automatic items) in panel
// order; not owned.
std::vector<TTaskOneMsg*> PanelItems(const TTaskOneMsgContainer& entries);
// Counts of the items (automatic ones aside) and of the done ones.
void CountItems(const TTaskOneMsgContainer& entries, int& total, int& done);

// The largest leading integer of the entries' item names plus one, with
// ".": "1." for none.
std::string NextItemNumber(const TTaskOneMsgContainer& entries);

// The check of an item number and executor the user gave in the item
// dialog.
enum class TItemNumberCheck {
  Valid,      // number holds the cleaned number
  Unchanged,  // nothing to do
  Refused,    // error holds the text; the dialog asks again
};
// The input is cut at a NUL byte and trimmed; blank, longer than 60
// characters, or a changed number that names an existing item is refused.
TItemNumberCheck CheckItemNumber(const std::string& input, int executorId, const std::string& oldNumber,
                                 int oldExecutorId, const TTaskOneMsgContainer& entries, std::string& number,
                                 std::string& error);

// The item dialog asked until its input is valid: number and executor in
// (an empty number becomes NextItemNumber) and out. dialog shows them and
// answers false when cancelled; showError tells a refusal before asking
// again. False when cancelled or nothing changed.
bool AskItemNumber(std::string& number, int& executorId, const TTaskOneMsgContainer& entries,
                   const std::function<bool(std::string& number, int& executorId)>& dialog,
                   const std::function<void(const std::string& error)>& showError);

// Items typed into the editor as numbered lines: a line whose first word
// (followed by a blank or tab) has at least two characters, begins with a
// digit and contains "." starts an item; other lines join the current
// item's text, or the text before the first item. Numbers repeating an
// earlier item's or an existing item's name become the first free "1.",
// "2.", ...; renumbered tells whether any did. Answers the count.
int ParseTypedItems(const std::string& text, TParsArr& items, std::string& before,
                    const TTaskOneMsgContainer& entries, bool& renumbered);
// The numbers in double quotes joined by ", " up to 24 characters, "..."
// when more follow, and " *" when numbers were replaced.
std::string TypedItemsCaption(const TParsArr& items, bool renumbered);
// The send menu's entry for the typed items: caption and whether enabled.
std::string SendTypedItemsCaption(const TParsArr& items, bool renumbered, bool& enabled);

// Item lines set on msg for every item: all done (each below 200 gets
// 200) or all not done (each above 100 gets 100). Answers how many.
int MarkAllItems(bool allDone, TXMLTaskMsg& msg, const TTaskOneMsgContainer& entries);

// What a click on a link of the history does.
enum class TTaskLinkKind {
  Anchor,      // "#<number>": jump to the entry
  EditedView,  // "?editedview=<number>": the entry's change history
  Keyword,     // "keywordtasks:<word>": the tasks of the keyword
  Outside,     // http, https, mailto: the desktop opener
  Refused,     // anything else from other users is not opened
};
// The kind and, for the in-process kinds, the text after the prefix.
TTaskLinkKind ClassifyTaskLink(const std::string& link, std::string& rest);

// The colours of the history and items panel by kind (0 label background
// and 1 label text in the panel, 2 and 3 in the history, 4 item header and
// 5 item text backgrounds, 6 toggle button caption, 7 panel background)
// and flag (done, checked, or for kind 7 a task past its open states);
// oldStyle is the profile's "oldstyle". clNone past kind 7.
TColor TaskPaletteColour(int kind, bool flag, bool oldStyle);

// The users offered as an item's executor: the task's co-participants, its
// executor and its customer, each once, sorted by name.
std::vector<int> ItemExecutorChoices(const std::vector<int>& participants, int executorId, int customerId,
                                     const std::function<std::string(int userId)>& name);
