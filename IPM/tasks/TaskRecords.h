#pragma once
// Applying what task messages change in the task database beyond their own
// rows: item edits named by the item lines of a message, and edits of an
// earlier message's text (the earlier version kept in TASK_EDITED).
//
// Runs on whichever thread holds the work (the task worker for received
// records, the GUI thread for the schema upgrade); every statement takes
// the bridge's lock. Values go in as bound parameters.

#include <cstdint>
#include <string>
#include <vector>

class TADOSimpleBridge;
class TTaskMsg;
class TXMLTaskMsg;

// Item status values of HISTORY.MSG_PAR_STATUS.
inline constexpr int kItemNone = 0;
inline constexpr int kItemPeriodicTemplate = 70;
inline constexpr int kItemPeriodicRule = 71;
inline constexpr int kItemOpen = 100;
inline constexpr int kItemDone = 200;

// Applies the item lines of pars to the HISTORY rows of the items they
// name (name, status, executor). A line without id names the message
// itself (serverId, number); with idsRequired it is skipped. Each
// statement's failure is ignored.
void ApplyItemEdits(TADOSimpleBridge& bridge, int serverId, int number, bool idsRequired, const std::string& pars);

// Applies an edit of an earlier message of the task (taskServerId,
// taskNumber) carried by xml: the previous version goes to TASK_EDITED, the
// stored XML gets the new text. `task` (may be null) is the loaded task, so
// a root message whose first line was not the subject keeps the subject in
// its stored version. False when nothing was changed (no edited message,
// or a statement failed).
bool ApplyMessageEdit(TADOSimpleBridge& bridge, int taskServerId, int taskNumber, const TTaskMsg* task,
                      const TXMLTaskMsg& xml, int editorId, int64_t editTime);

// The name of the next automatic item made from a template item named
// `prefix`, given the item names the task has: the number after the prefix
// of the last of those names (sorted as text) plus one, not taken yet
// ("5." with "5." and "5.6." gives "5.7.").
std::string NextItemName(const std::string& prefix, const std::vector<std::string>& names);
// The same over the task's stored items.
std::string NextItemName(TADOSimpleBridge& bridge, const std::string& prefix, int taskServerId, int taskNumber);

// The date placeholders of an automatic item's text expanded relative to
// `base` (Unix seconds of local wall time): [число], [дата], [год],
// [месяц...], [день]/[дня]/[дне]/[дню] and [квартал], each with an optional
// "+N" or "-N" offset (days; years; months; quarters). Any other bracketed
// tag stays as it is.
std::string ExpandDatePlaceholders(int64_t base, const std::string& text);
