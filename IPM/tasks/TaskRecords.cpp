/*
 * Carries the effects of task messages into the HISTORY, TASKS and TASK_EDITED tables through the
 * bridge. Item lines are parsed out of a message's pars before the rows they name are updated, and
 * an edit stores the earlier version before it overwrites the text. An automatic item is only
 * built in memory here, from a template row, the stored item names and the date placeholders;
 * storing it is a separate step. Some statements address HISTORY by column name and others by
 * position, so the column order matters.
 */
#include "IPM/tasks/TaskRecords.h"

#include "IPM/tasks/TaskModel.h"
#include "IPM/tasks/core/TaskRecord.h"
#include "IPM/tasks/core/TaskXml.h"
#include "SDK/ADOSimpleBridge.h"
#include "SDK/BBCode.h"
#include "SDK/StrFunctions.h"
#include "platform/core/cp1251.h"
#include "platform/core/datetime.h"
#include "platform/core/format.h"
#include "platform/core/markup.h"
#include "platform/core/stringlist.h"

#include <algorithm>

namespace {

// The (server id, number) of an item line's id attribute: "id="s:n"".
bool ItemLineId(std::string attributes, int& serverId, int& number)
{
  // The by-value copy is used up attribute by attribute until an id turns up.
  while (!attributes.empty()) {
    std::string name, value;
    ExtractHtmlAttribute(attributes, name, value);
    if (name != "id") continue;
    const size_t colon = value.find(':');
    if (colon == std::string::npos) return false;
    int s = 0, n = 0;
    // A half that is no number becomes 0 and the line still counts as having an id: "7:x" gives 7
    // and 0. Only a missing colon makes the id invalid.
    if (!TryStrToInt(TrimControls(std::string_view(value).substr(0, colon)), s)) s = 0;
    if (!TryStrToInt(TrimControls(std::string_view(value).substr(colon + 1)), n)) n = 0;
    serverId = s;
    number = n;
    return true;
  }
  return false;
}

int IntOf(const std::string& text)
{
  // Unreadable text gives 0, which ApplyItemEdits then stores as status kItemNone or as executor
  // 0.
  int n = 0;
  return TryStrToInt(TrimControls(text), n) ? n : 0;
}

std::string FirstLine(const std::string& text)
{
  const size_t eol = text.find_first_of("\r\n");
  return eol == std::string::npos ? text : text.substr(0, eol);
}

}  // namespace

std::vector<TItemLine> ReadItemLines(const std::string& pars)
{
  std::vector<TItemLine> lines;
  std::string text = pars;
  std::string name, attributes, content, before;
  while (!text.empty()) {
    // A failed extraction does not end the loop, only empty text does, so each call has to shorten
    // the text.
    if (!ExtractXmlTag(text, name, attributes, content, false, before)) continue;
    if (name != "parname" && name != "parstatus" && name != "parexctr") continue;
    TItemLine line;
    line.Name = name;
    line.HasId = ItemLineId(attributes, line.ServerId, line.Number);
    line.Content = content;
    lines.push_back(std::move(line));
  }
  return lines;
}

void ApplyItemEdits(TADOSimpleBridge& bridge, int serverId, int number, bool idsRequired, const std::string& pars)
{
  for (const TItemLine& line : ReadItemLines(pars)) {
    if (!line.HasId && idsRequired) continue;
    // The fallback to the message's own ids is reached only when idsRequired is false.
    const int s = line.HasId ? line.ServerId : serverId, n = line.HasId ? line.Number : number;
    // Naming an item also sets it back to open, so a done item (200) returns to 100. Lines are
    // applied in written order, so a parstatus line for the same item has to come after its
    // parname line to last.
    if (line.Name == "parname")
      bridge.TryExecSQL("UPDATE HISTORY SET MSG_PAR_NAME=?, MSG_PAR_STATUS=? WHERE MSG_SERID=? AND MSG_NUMID=?",
                        "item name", {TaskXmlUnescape(line.Content, false), kItemOpen, s, n});
    else if (line.Name == "parstatus")
      bridge.TryExecSQL("UPDATE HISTORY SET MSG_PAR_STATUS=? WHERE MSG_SERID=? AND MSG_NUMID=?", "item status",
                        {IntOf(line.Content), s, n});
    else
      bridge.TryExecSQL("UPDATE HISTORY SET MSG_PAR_EXECUTORID=? WHERE MSG_SERID=? AND MSG_NUMID=?",
                        "item executor", {IntOf(line.Content), s, n});
  }
}

bool ApplyMessageEdit(TADOSimpleBridge& bridge, int taskServerId, int taskNumber, const TTaskMsg* task,
                      const TXMLTaskMsg& xml, int editorId, int64_t editTime)
{
  int serverId = 0, number = 0;
  xml.GetEditedMessage(serverId, number);
  if (serverId == 0 && number == 0) return false;
  int64_t prevTime = 0;
  int prevAuthor = 0;
  std::string oldXml;
  {
    TBridgeSelect q(&bridge);
    // Matching the task's ids as well keeps an edit from reaching a message of another task.
    q.Open("SELECT MSG_SENDER_ID, MSG_DATE_CREATED, MSG_XML, MSG_MOD_USERID, MSG_MOD_DATE  FROM HISTORY "
           "WHERE MSG_SERID=? AND MSG_NUMID=? AND  MSG_TASK_SERID=? AND MSG_TASK_NUMID=?",
           {serverId, number, taskServerId, taskNumber});
    if (q.Eof()) return false;
    oldXml = q.FieldAsString(2);
    // A zero MSG_MOD_DATE means the text was never edited, so the version about to be kept belongs
    // to the sender and the creation time. Otherwise it belongs to the last editor and the time of
    // that edit.
    if (q.FieldAsInt64(4) == 0) {
      prevAuthor = q.FieldAsInteger(0);
      prevTime = q.FieldAsInt64(1);
    } else {
      prevAuthor = q.FieldAsInteger(3);
      prevTime = q.FieldAsInt64(4);
    }
  }
  TXMLTaskMsg old;
  old.SetXMLContent(oldXml);
  std::string version = oldXml;
  // The root message's first line stood for the subject; when the subject
  // was given apart, the kept version carries it in front.
  if (task && serverId == taskServerId && number == taskNumber) {
    // With the subject "Report" and the stored text "Please send it", the kept version reads
    // "Report", a line break, then "Please send it". Only the TASK_EDITED copy gets this; the live
    // row is built from the old XML.
    const std::string oldText = old.GetString(kTxmlMessageText);
    if (FirstLine(oldText) != task->Subject) {
      TXMLTaskMsg withSubject;
      withSubject.SetXMLContent(oldXml);
      withSubject.SetString(kTxmlMessageText, task->Subject + "\r\n" + oldText);
      version = withSubject.XMLContent();
    }
  }
  // The old version must be stored first: if this insert fails, the text in HISTORY stays
  // untouched and nothing is lost.
  if (!bridge.TryExecSQL("INSERT INTO TASK_EDITED VALUES(?, ?, ?, ?, ?, ?, ?)", "edited version",
                         {taskServerId, taskNumber, serverId, number, prevTime, prevAuthor, version}))
    return false;
  // Only the message text is replaced, so the other elements of the stored XML survive the edit.
  old.SetString(kTxmlMessageText, xml.GetString(kTxmlNewTaskMessage));
  return bridge.TryExecSQL("UPDATE HISTORY SET MSG_XML=?, MSG_MOD_DATE=?, MSG_MOD_USERID=? WHERE MSG_SERID=? AND MSG_NUMID=?",
                           "edited message", {old.XMLContent(), editTime, editorId, serverId, number});
}

std::string NextItemName(const std::string& prefix, const std::vector<std::string>& names)
{
  std::vector<std::string> matching;
  for (const std::string& n : names)
    if (n.compare(0, prefix.size(), prefix) == 0) matching.push_back(n);
  // Text order puts "5.9." after "5.10.", so the last name need not hold the highest number. For
  // those two names the count starts at 10, finds "5.10." taken and ends at "5.11.".
  std::sort(matching.begin(), matching.end(),
            [](const std::string& a, const std::string& b) { return Cp1251CompareText(a, b) < 0; });
  int number = 1;
  if (!matching.empty()) {
    const std::string tail = matching.back().substr(prefix.size());
    int n = 0;
    // Digits are read up to the next dot, so the tail "6.2." gives 6. The template's own name
    // leaves an empty tail, which counts as 0 and makes the first item number 1.
    if (!TryStrToInt(std::string_view(tail).substr(0, tail.find('.')), n)) n = 0;
    number = n + 1;
  }
  // Exactly one dot separates prefix and number: for number 3, an empty prefix gives "3.", and
  // both "5" and "5." give "5.3.".
  const auto candidate = [&](int n) {
    if (prefix.empty()) return std::to_string(n) + ".";
    if (prefix.back() == '.') return prefix + std::to_string(n) + ".";
    return prefix + "." + std::to_string(n) + ".";
  };
  while (std::find(names.begin(), names.end(), candidate(number)) != names.end()) ++number;
  return candidate(number);
}

std::string NextItemName(TADOSimpleBridge& bridge, const std::string& prefix, int taskServerId, int taskNumber)
{
  std::vector<std::string> names;
  TBridgeSelect q(&bridge);
  q.Open("SELECT MSG_PAR_NAME FROM HISTORY WHERE MSG_TASK_SERID=? AND MSG_TASK_NUMID=?", {taskServerId, taskNumber});
  // Rows with an empty name belong to messages that create no item.
  for (; !q.Eof(); q.Next())
    if (!q.FieldAsString(0).empty()) names.push_back(q.FieldAsString(0));
  return NextItemName(prefix, names);
}

namespace {

// One placeholder's text; false when the tag is none (it then stays).
bool ExpandPlaceholder(TDateTime base, const std::string& tag, std::string& out)
{
  const std::string lower = Cp1251Lower(tag);
  const size_t sign = lower.find_first_of("+-");
  const std::string word = lower.substr(0, sign);
  int offset = 0;
  if (sign != std::string::npos) {
    const std::string number = lower.substr(sign + 1);
    // A sign needs a plain number after it: "+" alone or "+-3" makes the whole tag no placeholder,
    // and it stays in the text.
    if (!TryStrToInt(number, offset) || number.empty() || number[0] == '+' || number[0] == '-') return false;
    if (lower[sign] == '-') offset = -offset;
  }
  // The literals are UTF-8 while the tag is windows-1251, so W has to convert them before the
  // comparison.
  const auto starts = [&](const char* utf8) { return word.rfind(W(utf8), 0) == 0; };
  const auto inflect = [&](TDateTime date) {
    int y = 0, m = 0, d = 0;
    DecodeDate(date, y, m, d);
    std::string name;
    if (!InflectDatePartName(name, word, y, m, d) || name.empty()) return false;
    // The result follows the case of the tag's first letter. Small Cyrillic letters start at 0xE0
    // in windows-1251, so a tag beginning with byte 0xCC gets a capital and one beginning with
    // 0xEC a small letter.
    const auto first = static_cast<unsigned char>(tag[0]);
    const bool lowerFirst = (first >= 'a' && first <= 'z') || first >= 0xE0;
    name[0] = lowerFirst ? Cp1251LowerChar(name[0]) : Cp1251UpperChar(name[0]);
    out = name;
    return true;
  };
  if (starts("число")) {
    out = FormatDateTime("dd", IncDay(base, offset));
    return true;
  }
  if (starts("дата")) {
    out = FormatDateTime("dd mmmm yyyy", IncDay(base, offset));
    return true;
  }
  if (starts("год")) {
    out = FormatDateTime("yyyy", IncMonth(base, 12 * offset));
    return true;
  }
  if (starts("месяц")) return inflect(IncMonth(base, offset));
  // Only these exact forms count, so a longer word that merely begins with the same letters stays
  // as text. The form itself is passed on to choose the inflection.
  if (word == W("день") || word == W("дня") || word == W("дне") || word == W("дню")) return inflect(IncDay(base, offset));
  if (starts("квартал")) {
    int y = 0, m = 0, d = 0;
    DecodeDate(IncMonth(base, 3 * offset), y, m, d);
    // May gives (5 - 1) / 3 + 1 = 2; with "+1" the date first moves to August, which gives 3.
    out = std::to_string((m - 1) / 3 + 1);
    return true;
  }
  return false;
}

}  // namespace

std::string ExpandDatePlaceholders(int64_t base, const std::string& text)
{
  const TDateTime date = UnixToDateTime(base);
  std::string rest = text, tag, before, out;
  while (!rest.empty()) {
    SplitNextBBTag(rest, tag, 0, before);
    out += before;
    if (tag.empty()) break;  // no tag: the rest was the text before one
    std::string value;
    if (ExpandPlaceholder(date, tag, value))
      out += value;
    else
      out += "[" + tag + "]";
  }
  return out;
}

bool WriteHistoryRow(TADOSimpleBridge& bridge, int serverId, int number, int taskServerId, int taskNumber,
                     int kind, const TXMLTaskMsg& xml, const std::string& xmlText, int senderId, int64_t localTime)
{
  const std::string itemName = xml.FirstItemName();
  const int itemStatus = itemName.empty() ? kItemNone : kItemOpen;
  try {
    // The root message shares its ids with the task, so the task's ids are bound for both pairs
    // and the ids of the replacing message are not used.
    if (kind == kTaskRecRootReplaced)
      return bridge.ExecSQL("UPDATE HISTORY SET MSG_SENDER_ID=?, MSG_DATE_CREATED=?, MSG_XML=?,  MSG_PAR_NAME=?, "
                            "MSG_PAR_STATUS=?  WHERE MSG_SERID=? AND MSG_NUMID=? AND MSG_TASK_SERID=? AND "
                            "MSG_TASK_NUMID=?",
                            {senderId, localTime, xmlText, itemName, itemStatus, taskServerId, taskNumber,
                             taskServerId, taskNumber}) > 0;
    // Values go in by column position. The two literal zeros fill the modification columns, which
    // ApplyMessageEdit reads as never edited.
    return bridge.ExecSQL("INSERT INTO HISTORY VALUES(?,?,?,?,?,?, ?, ?, ?, 0,0,?)",
                          {serverId, number, taskServerId, taskNumber, senderId, localTime, xmlText, itemName,
                           itemStatus, xml.FirstItemExecutor()}) > 0;
  } catch (const std::exception&) {
    return false;
  }
}

bool ApplyItemRule(TADOSimpleBridge& bridge, int serverId, int number, const TPostMsgRecord& record,
                   const TXMLTaskMsg& xml, int senderId, uint32_t utcTime)
{
  // The outcome of this update is ignored; the result depends on the rule's row alone.
  bridge.TryExecSQL("UPDATE HISTORY SET MSG_PAR_STATUS=? WHERE MSG_SERID=? AND MSG_NUMID=?", "item rule",
                    {xml.GetBool(kTxmlPeriodTaskAllow) ? kItemPeriodicTemplate : kItemNone, record.ItemServerId,
                     record.ItemNumber});
  // The item's ids take the place of the task's ids in this row, which ties the rule to its item.
  return bridge.TryExecSQL("INSERT INTO HISTORY VALUES(?,?,?,?,?,?, ?, ?, ?, 0,0,?)", "item rule",
                           {serverId, number, record.ItemServerId, record.ItemNumber, senderId,
                            static_cast<int64_t>(utcTime), record.Xml, std::string(), kItemPeriodicRule, 0});
}

void RecountItems(TADOSimpleBridge& bridge, int taskServerId, int taskNumber, int& total, int& done)
{
  total = done = 0;
  try {
    // The bound is inclusive and open-ended, so the total includes done items while template (70)
    // and rule (71) rows stay out. Statuses 70, 100, 200 and 200 give a total of 3 with 2 done.
    const auto count = [&](int status) {
      TBridgeSelect q(&bridge);
      q.Open("SELECT COUNT(*) FROM HISTORY WHERE MSG_PAR_STATUS>=? AND MSG_TASK_SERID=? AND MSG_TASK_NUMID=?",
             {status, taskServerId, taskNumber});
      return q.FieldAsInteger(0);
    };
    total = count(kItemOpen);
    done = total > 0 ? count(kItemDone) : 0;
  } catch (const std::exception&) {
    // Clears a total already read when the second count fails, so the pair never disagrees.
    total = done = 0;
  }
  bridge.TryExecSQL("UPDATE TASKS SET TASK_PARCOUNT=?, TASK_DONEPARCOUNT=? WHERE TASK_SERID=? AND TASK_NUMID=?",
                    "item counts", {total, done, taskServerId, taskNumber});
}

bool BuildAutomaticItem(TADOSimpleBridge& bridge, TPostMsgRecord& record, int64_t localTime)
{
  int state = 0;
  std::string baseXml, templateName;
  int executor = 0;
  {
    TBridgeSelect q(&bridge);
    q.Open("SELECT TASK_STATE FROM TASKS WHERE TASK_SERID=? AND TASK_NUMID=?",
           {record.TaskServerId, record.TaskNumber});
    if (q.Eof()) return false;
    state = q.FieldAsInteger(0);
    q.Close();
    q.Open("SELECT * FROM HISTORY WHERE MSG_SERID=? AND MSG_NUMID=?", {record.ItemServerId, record.ItemNumber});
    if (q.Eof()) return false;
    // Positions follow the column order of the insert in WriteHistoryRow: 6 is the XML, 7 the item
    // name, 11 the executor.
    baseXml = q.FieldAsString(6);
    templateName = q.FieldAsString(7);
    executor = q.FieldAsInteger(11);
  }
  TXMLTaskMsg xml;
  xml.SetXMLContent(baseXml);
  // The template's own item line would name the new item after the
  // template: the new message carries the new item alone.
  xml.SetString(kTxmlPars, std::string());
  if (executor != 0) xml.AddItemExecutor(0, 0, executor);
  // The name is chosen from stored rows only, so a second item built before this one is stored
  // would get the same name.
  xml.AddItemName(0, 0, NextItemName(bridge, templateName, record.TaskServerId, record.TaskNumber));
  if (xml.IsPresent(kTxmlMessageText))
    xml.SetString(kTxmlMessageText, ExpandDatePlaceholders(localTime, xml.GetString(kTxmlMessageText)));
  if (state != 0) xml.SetInt(kTxmlState, 0);
  // The record is changed only after every lookup has succeeded, which keeps it intact on the
  // early returns.
  record.Subject.clear();
  record.Xml = xml.XMLContent();
  return true;
}
