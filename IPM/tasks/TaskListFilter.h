#pragma once
// What the task list's filters decide, apart from their controls: the state
// selection with its attention markers and extra buttons, the role modes
// of the users filter, the users and category tests, and the text search
// over the task history. The list's filter objects hold one of these and
// bind it to their buttons; tests and the benchmark use them directly.
//
// GUI thread (the search reads the task database through its bridge).
// Texts are windows-1251; the search folds case in windows-1251, so
// Cyrillic letters match in either case.

#include <cstdint>
#include <string>
#include <vector>

#include "IPM/tasks/TaskModel.h"

class TControlTasks;

// The classes of the state buttons, as bit numbers of a TStateSet.
enum TStateSetItem : int {
  ssOpened,
  ssPostponed,
  ssUnknown,
  ssClosed,
  ssDraft,
  ssSkin,
  ssHung,
  ssDeadline
};
using TStateSet = uint8_t;
constexpr TStateSet StateBit(TStateSetItem item) { return static_cast<TStateSet>(1u << item); }
// The five classes that are states of their own.
inline constexpr TStateSet kStateClasses = StateBit(ssOpened) | StateBit(ssPostponed) | StateBit(ssClosed) |
                                           StateBit(ssDraft) | StateBit(ssSkin);
inline constexpr TStateSet kExtraStates = StateBit(ssHung) | StateBit(ssDeadline);

// 0 ssOpened, 1 ssPostponed, 3 ssClosed, 10 ssDraft, 15 ssSkin, else
// ssUnknown.
TStateSetItem TaskStateClass(int state);

// The next selection after a click on a button of `item`: removed when
// selected; else added with Shift or Ctrl held, else the only one. The
// state buttons and the role buttons of the users filter share the rule.
uint8_t ToggleBySelection(uint8_t selection, int bit, bool shiftOrCtrl);

// The state filter's values.
class TTaskStateSelection {
 public:
  TStateSet Selection = StateBit(ssOpened);
  TStateSet Attention = 0;     // classes holding tasks that need attention
  TStateSet Available = 0;     // of ssHung, ssDeadline: their buttons usable
  bool Phase = false;          // the blink phase

  // The selection holds some of the five state classes but not all five.
  bool StateSelectionActive() const;
  // The state selection is active, or ssHung or ssDeadline is selected.
  bool IsActive() const;
  // Whether the task passes at local time `now`: with ssHung selected, its
  // hung flag alone; else with ssDeadline it must be overdue; then, with an
  // active state selection, its class must be selected.
  bool Matches(const TTaskMsg& task, int64_t now) const;
  // A click on a button; answers whether the selection changed.
  bool Click(TStateSetItem item, bool shiftOrCtrl);
  // Every state shown.
  void Reset() { Selection = 0; }
  // Follows whether hung tasks and overdue tasks exist: a missing kind
  // leaves the availability, the attention set and the selection.
  void UpdateExtra(bool hungTasks, bool overdueTasks);
  // The button of `item` shows its attention marker now.
  bool MarkerShown(TStateSetItem item) const { return Phase && (Attention & StateBit(item)) != 0; }
  // The extra panel with the hung and overdue buttons is shown.
  bool ExtraPanelShown() const { return Available != 0; }
};

// Overdue for the deadline button: postponed with its postponement
// reached; or not yet closed with its finish date reached below stage 200
// or its work-out date reached below stage 97.
bool TaskOverdueForFilter(const TTaskMsg& task, int64_t now);

// Role mode bits of the users filter.
inline constexpr int kRoleCustomers = 1;
inline constexpr int kRoleExecutors = 2;

// The users filter's role mode and whether a change must be applied.
class TTaskRoleMode {
 public:
  int Mode = 0;
  int LastApplied = 0;
  bool Click(int bit, bool shiftOrCtrl);
  // Sets the mode quietly (the buttons follow); true when it changed.
  bool Set(int mode);
  void Reset() { Mode = 0; }
  // A change is applied when the role mode moved since the last applied
  // one, else when the base rule says so; applying remembers the mode.
  bool ApplyChange(bool baseRuleApplies);
};

// What the users filter tests a task against.
struct TTaskUserFilter {
  std::vector<int> Users;          // the filter's users (sorted by Prepare)
  std::vector<int> SpectatorSets;  // participant sets holding one of them (sorted)
  int Mode = 0;                    // role mode
  // The working list for the participation switch: with it down and the
  // filter selecting exactly the current user, mode 0 becomes 3 (both
  // roles his); otherwise the current user is taken out of the list.
  void Prepare(bool onlyMine, int currentUser);
  bool Keeps(const TTaskMsg& task) const;
};

// What the category filter tests a task against: the categories picked,
// and the keyword sets holding one of the keywords picked.
struct TTaskCategoryFilter {
  std::vector<int> Categories;   // sorted
  bool HasKeywords = false;
  std::vector<int> KeywordSets;  // sorted
  bool Keeps(const TTaskMsg& task) const;
};

// The text search: the lower-cased search text found in the task's
// display number, a blank and its subject, or in the message text of one
// of its history messages.
bool TaskHeadMatches(const TTaskMsg& task, const std::string& lowerText);
bool TaskMessageXmlMatches(const std::string& xml, const std::string& lowerText);
// Searches the tasks of the controller (loaded tasks only) through its
// database; answers the tasks that match, each once, in the order of the
// database. An empty text finds nothing. A database error is logged and
// ends the search with what was found.
std::vector<TTaskMsg*> SearchTasksByText(TControlTasks& tasks, const std::string& text);
