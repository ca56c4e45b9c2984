/*
 * Reads a task's messages from the database and keeps them as entries that later loads compare
 * against. Load walks the rows oldest first, matches each to a kept entry by its two ids, and
 * returns just the entries that are new or now differ, so the window redraws no more than needed.
 * Automatic items need a second query, TaskPeriodParams, and an edited entry's versions come from
 * ChangeHistory. Database errors are logged and end in a shorter or empty result, not an
 * exception. The last two functions choose the style and text of a drawn entry.
 */
#include "IPM/tasks/TaskHistory.h"

#include <memory>

#include "IPM/tasks/TaskModel.h"
#include "IPM/tasks/core/TaskXml.h"
#include "SDK/ADOSimpleBridge.h"
#include "SDK/UnitLog.h"
#include "platform/core/cp1251.h"

namespace {

// Columns of a HISTORY row, by position.
enum : int {
  // These positions must follow the table's own column order, because Load selects with * and
  // reads by index; a column put in the middle of the table would shift every later read.
  kColSerId = 0,
  kColNumId,
  kColTaskSerId,
  kColTaskNumId,
  kColSender,
  kColCreated,
  kColXml,
  kColParName,
  kColParStatus,
  kColModDate,
  kColModUser,
  kColParExecutor,
};

std::string VersionText(const std::string& xml)
{
  std::string text = TaskXmlMessageText(xml);
  return text.empty() ? W("<пусто>") : text;
}

}  // namespace

std::vector<TTaskOneMsg*> TTaskHistory::Load(TADOSimpleBridge& bridge, const TTaskMsg& task)
{
  // The pointers stay owned by FEntries; the caller only borrows them.
  std::vector<TTaskOneMsg*> changed;
  FScroll = false;
  // The rights summary compares each message with the one before, so every
  // row passes through it in order, drawn or not.
  TTaskChangeSummary summary(FNames);
  // Carried from row to row: a message that doesn't name the customer or executor leaves the last
  // known one in force for its summary.
  int customer = 0, executor = 0;
  bool first = true;
  try {
    TBridgeSelect q(&bridge);
    // The two ids break ties between messages of the same date, so the order, and with it each
    // summary, is the same on every load.
    q.Open("SELECT * FROM HISTORY WHERE MSG_TASK_SERID=? AND MSG_TASK_NUMID=? "
           "ORDER BY MSG_DATE_CREATED asc, MSG_SERID asc, MSG_NUMID asc",
           {task.ServerId, task.Number});
    for (; !q.Eof(); q.Next(), first = false) {
      TXMLTaskMsg xml;
      xml.SetXMLContent(q.FieldAsString(kColXml));
      if (xml.IsPresent(kTxmlCustomerId)) customer = static_cast<int>(xml.GetInt(kTxmlCustomerId));
      if (xml.IsPresent(kTxmlExecutorId)) executor = static_cast<int>(xml.GetInt(kTxmlExecutorId));
      const int serverId = q.FieldAsInteger(kColSerId), number = q.FieldAsInteger(kColNumId);
      TTaskOneMsg* entry = FEntries.Find(serverId, number);
      const bool isNew = entry == nullptr;
      if (isNew) {
        auto made = std::make_unique<TTaskOneMsg>();
        made->ServerId = serverId;
        made->Number = number;
        made->SenderId = q.FieldAsInteger(kColSender);
        made->Created = q.FieldAsInt64(kColCreated);
        entry = FEntries.Add(std::move(made));
      }
      // Must come before the setters below. They only ever raise the flag, so a known entry starts
      // unchanged and one differing value marks it.
      entry->Changed = isNew;
      entry->SetParName(q.FieldAsString(kColParName));
      entry->SetExecutorId(q.FieldAsInteger(kColParExecutor));
      entry->SetParStatus(q.FieldAsInteger(kColParStatus));
      entry->SetModified(q.FieldAsInt64(kColModDate), q.FieldAsInteger(kColModUser));
      if (entry->IsAutomatic()) entry->SetPeriodParams(TaskPeriodParams(bridge, serverId, number));
      std::string text;
      const std::string line = summary.Summarize(xml, text, executor, customer, entry, first, FEntries);
      // The summary and text are compared as well, since they can differ while all the item values
      // stay the same.
      if (!entry->Changed && line == entry->Summary && text == entry->Text) continue;
      entry->Summary = line;
      entry->Text = text;
      entry->NoText = text.empty();
      entry->Changed = true;
      changed.push_back(entry);
      if (!isNew) continue;
      const bool own = entry->SenderId == FUserId;
      const bool edit = xml.IsPresent(kTxmlEditTaskMsg);
      // A new entry moves the view unless it is the user's own and is either an edit or an item
      // change without text. The user's own "ok" scrolls, their bare item change doesn't, and
      // anyone else's edit does.
      if (!(own && (edit || (text.empty() && xml.IsPresent(kTxmlPars))))) FScroll = true;
    }
  } catch (const std::exception& e) {
    WriteLog(std::string("task history: ") + e.what());
  }
  return changed;
}

std::string TaskPeriodParams(TADOSimpleBridge& bridge, int serverId, int number)
{
  try {
    TBridgeSelect q(&bridge);
    q.Open("SELECT TOP 1 MSG_XML FROM HISTORY WHERE MSG_TASK_SERID=? AND MSG_TASK_NUMID=? "
           "ORDER BY MSG_DATE_CREATED DESC",
           {serverId, number});
    if (q.Eof()) return {};
    TXMLTaskMsg xml;
    // Column 0 here, not kColXml: this query selects the message alone.
    xml.SetXMLContent(q.FieldAsString(0));
    return xml.GetString(kTxmlPeriodTaskParams);
  } catch (const std::exception& e) {
    WriteLog(std::string("item rule: ") + e.what());
    return {};
  }
}

std::vector<TEditedVersion> ChangeHistory(TADOSimpleBridge& bridge, int serverId, int number)
{
  std::vector<TEditedVersion> versions;
  try {
    TBridgeSelect q(&bridge);
    q.Open("SELECT TE_DATEPOST, TE_USERID, TE_CONTENT FROM TASK_EDITED WHERE TE_SERID=? AND TE_NUMID=? "
           "ORDER BY TE_DATEPOST",
           {serverId, number});
    for (; !q.Eof(); q.Next())
      versions.push_back({q.FieldAsInt64(0), q.FieldAsInteger(1), VersionText(q.FieldAsString(2))});
    TBridgeSelect c(&bridge);
    c.Open("SELECT MSG_MOD_DATE, MSG_SENDER_ID, MSG_XML FROM HISTORY WHERE MSG_SERID=? AND MSG_NUMID=?",
           {serverId, number});
    // A modification date of 0 means the entry was never edited, so the result is empty even if
    // older versions were collected above.
    if (c.Eof() || c.FieldAsInt64(0) == 0) return {};
    versions.push_back({c.FieldAsInt64(0), c.FieldAsInteger(1), VersionText(c.FieldAsString(2))});
  } catch (const std::exception& e) {
    WriteLog(std::string("change history: ") + e.what());
    // Drops a half-read list, so a failure can't pass for a history that lacks its current
    // version.
    versions.clear();
  }
  return versions;
}

TSenderStyle SenderLineStyle(int userId, int senderId, const TTaskMsg& task)
{
  const bool principal = senderId == task.CustomerId || senderId == task.ExecutorId;
  if (senderId == userId) return principal ? TSenderStyle::OwnPrincipal : TSenderStyle::OwnOther;
  return principal ? TSenderStyle::OthersPrincipal : TSenderStyle::OthersOther;
}

std::string EntrySummaryLine(const TTaskOneMsg& entry, const std::string& label, const std::string& ruleSentence)
{
  // The comma belongs to the tail, so an empty summary leaves none hanging. A cancelled item "3."
  // with the summary "x" gives " [b]3.[/b] (пункт отменен), x", while a plain entry gives "x"
  // alone.
  const std::string tail = entry.Summary.empty() ? std::string() : ", " + entry.Summary;
  if (entry.IsAutomatic()) return " [b]" + label + "[/b] " + W("(автозапуск ") + ruleSentence + ")" + tail;
  if (entry.IsCancelled()) return " [b]" + entry.ParName + "[/b] " + W("(пункт отменен)") + tail;
  return entry.Summary;
}
