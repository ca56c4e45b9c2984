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
struct TPostMsgRecord;

// Item status values of HISTORY.MSG_PAR_STATUS.
inline constexpr int kItemNone = 0;
inline constexpr int kItemPeriodicTemplate = 70;
inline constexpr int kItemPeriodicRule = 71;
inline constexpr int kItemOpen = 100;
inline constexpr int kItemDone = 200;

// One item line of a message's pars: parname, parstatus or parexctr, the
// message its id attribute names (HasId false without one) and the raw
// content.
struct TItemLine {
  std::string Name;
  bool HasId = false;
  int ServerId = 0;
  int Number = 0;
  std::string Content;
};
// The item lines of pars in the order written; other elements skipped.
std::vector<TItemLine> ReadItemLines(const std::string& pars);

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

// Stores a task message in HISTORY: the item it creates (its first item
// line without id) with status 100, or none. A replaced root message
// (kind 125) updates the root's row; any other message is inserted.
// `localTime` is the message's time as local wall time. False when no row
// was written.
bool WriteHistoryRow(TADOSimpleBridge& bridge, int serverId, int number, int taskServerId, int taskNumber,
                     int kind, const TXMLTaskMsg& xml, const std::string& xmlText, int senderId, int64_t localTime);

// A periodic item rule registered for an item (kind 126): the item message
// becomes an item of a periodic template (70) or an ordinary item (0), and
// the rule is stored under the item as a row of status 71 with its time as
// received (UTC). False when the rule's row was not written.
bool ApplyItemRule(TADOSimpleBridge& bridge, int serverId, int number, const TPostMsgRecord& record,
                   const TXMLTaskMsg& xml, int senderId, uint32_t utcTime);

// The task's item counts from HISTORY (items of status 100 and above, done
// ones 200 and above), written to its TASKS row; both 0 on an error.
void RecountItems(TADOSimpleBridge& bridge, int taskServerId, int taskNumber, int& total, int& done);

// The message of an automatic item (kind 127) made from the template item
// the record names: the template's message with its item lines replaced by
// the new item (the next free name after the template's, its executor),
// the date placeholders of its text expanded for `localTime`, and the task
// reopened when it is not open. The record's XML is replaced and its
// subject emptied. False (the record unchanged) when the task or the
// template item is not in the database.
bool BuildAutomaticItem(TADOSimpleBridge& bridge, TPostMsgRecord& record, int64_t localTime);
