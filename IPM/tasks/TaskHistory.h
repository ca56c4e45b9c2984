#pragma once
// The history of one task as its conversation window shows it: the entries
// read from the task database's HISTORY rows in order, each with the
// summary of what its message changed; the rule text of automatic items;
// and the earlier versions of an edited entry for its change history.
//
// Runs on the GUI thread over the controller's bridge (every statement
// takes the bridge's lock); values are bound parameters.

#include <cstdint>
#include <string>
#include <vector>

#include "IPM/tasks/TaskChangeSummary.h"
#include "IPM/tasks/TaskItems.h"

class TADOSimpleBridge;
class TTaskMsg;

class TTaskHistory {
 public:
  TTaskHistory(TTaskSummaryNames names, int userId) : FNames(std::move(names)), FUserId(userId) {}

  // Reads the task's rows: known entries take the row's item values, new
  // ones are appended; the summary of each new or changed entry is made
  // again. Answers those entries (to draw) in history order. False from
  // ScrollToEnd unless a new entry asks the view to follow it.
  std::vector<TTaskOneMsg*> Load(TADOSimpleBridge& bridge, const TTaskMsg& task);
  bool ScrollToEnd() const { return FScroll; }
  TTaskOneMsgContainer& Entries() { return FEntries; }

 private:
  TTaskSummaryNames FNames;
  int FUserId;
  TTaskOneMsgContainer FEntries;
  bool FScroll = false;
};

// The rule text of an automatic item: period_task_params of the newest
// message filed under the item (it runs as a task of its own); "" when
// none.
std::string TaskPeriodParams(TADOSimpleBridge& bridge, int serverId, int number);

// One version of an edited entry: when, by whom, and its message text
// ("<пусто>" for none).
struct TEditedVersion {
  int64_t Time = 0;
  int UserId = 0;
  std::string Text;
};
// The earlier versions in order, then the current one last; empty for an
// entry never modified.
std::vector<TEditedVersion> ChangeHistory(TADOSimpleBridge& bridge, int serverId, int number);

// The text style of an entry's sender line: own or another's message, from
// one of the task's principals (customer or executor) or not.
enum class TSenderStyle { OwnPrincipal, OwnOther, OthersPrincipal, OthersOther };
TSenderStyle SenderLineStyle(int userId, int senderId, const TTaskMsg& task);

// An entry's summary line as BB-code: an automatic item's label and rule
// sentence ("(автозапуск ...)"), a cancelled item's name, else the summary
// alone. label is ItemLabel's text; ruleSentence the rule's description.
std::string EntrySummaryLine(const TTaskOneMsg& entry, const std::string& label, const std::string& ruleSentence);
