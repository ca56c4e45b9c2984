/*
 * Turns received task records into rows of the task database and gathers in a TTaskBatch what the
 * GUI thread has to take over. ApplyBatch opens one transaction, and HandleTaskMessage decodes
 * each record and routes it by kind to the root, message, delete or rule handler. Records of a
 * batch build on each other: a later one finds the task object an earlier one left in Changed or
 * New. A right is checked before the handler writes anything, so a deferred record can be applied
 * from its start later. Set requests join the batch only after the statement for the task row has
 * succeeded.
 */
#include "IPM/tasks/TaskApply.h"

#include <algorithm>
#include <memory>

#include "IPM/tasks/ReadingSynchro.h"
#include "IPM/tasks/TaskRecords.h"
#include "IPM/tasks/core/TaskXml.h"
#include "SDK/ADOSimpleBridge.h"
#include "SDK/UnitLog.h"
#include "catalogue/CatalogIDs.h"
#include "catalogue/MsgsIDStorage.h"
#include "platform/core/cp1251.h"
#include "platform/core/datetime.h"
#include "platform/core/format.h"

namespace {

// A message older than this (seconds) counts as read.
constexpr int64_t kReadAge = 15552000;
// Counted in bytes, which are also characters here because the texts are windows-1251, so a cut
// can't split a character.
constexpr size_t kSubjectMax = 255;

// The result is local wall time in Unix form, as the date columns hold it. Read marks and the age
// limit work in UTC and take the message's own time instead.
int64_t LocalOf(uint32_t utc) { return DateTimeToUnix(UnixToLocalDateTime(utc)); }

std::string CutSubject(std::string s)
{
  if (s.size() > kSubjectMax) s.resize(kSubjectMax);
  return s;
}

// The subject of a skin_subject text: plain, on one line.
std::string PlainSubject(std::string text)
{
  // Done before TaskSubjectFromText runs, so that it gets the text as a single line. A CR LF pair
  // becomes two spaces.
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return CutSubject(TaskSubjectFromText(text));
}

}  // namespace

int MyValue(bool now, bool before) { return (now ? kTaskMyTakesPart : 0) | (before ? kTaskMyTookPart : 0); }

std::vector<int> RefListUserIds(const std::string& list)
{
  // Only references with the prefix "2:" and a positive number count. "2:1001;1:17" splits at
  // position 6 into "2:1001", which gives 1001, and "1:17", which is skipped, so the result is
  // {1001}. Repeated users stay repeated.
  std::vector<int> ids;
  size_t from = 0;
  // The bound includes size() itself: an empty list or one ending in ';' gives one last empty
  // piece, which the length test below drops.
  while (from <= list.size()) {
    const size_t sep = list.find(';', from);
    const size_t end = sep == std::string::npos ? list.size() : sep;
    const std::string_view ref = TrimControls(std::string_view(list).substr(from, end - from));
    int id = 0;
    if (ref.size() > 2 && ref.substr(0, 2) == "2:" && TryStrToInt(ref.substr(2), id) && id > 0) ids.push_back(id);
    if (sep == std::string::npos) break;
    from = sep + 1;
  }
  return ids;
}

bool RefListHasUser(const std::string& list, int userId)
{
  const std::vector<int> ids = RefListUserIds(list);
  return std::find(ids.begin(), ids.end(), userId) != ids.end();
}

bool SenderHoldsPlainRight(const TTaskMsg& task, int senderId)
{
  // False is not a refusal. The callers then put the record into Deferred, where the GUI thread
  // decides with the catalogue.
  return senderId == task.SenderId || senderId == task.CustomerId ||
         ((task.ExRight & kExRightExecutorAsCustomer) && senderId == task.ExecutorId);
}

bool DeleteTaskRows(TADOSimpleBridge& bridge, int serverId, int number)
{
  static const char* const kStatements[] = {
      "DELETE FROM TASKS WHERE TASK_SERID=? AND TASK_NUMID=?",
      "DELETE FROM HISTORY WHERE MSG_TASK_SERID=? AND MSG_TASK_NUMID=?",
      "DELETE FROM CUSERS WHERE C_SERID=? AND C_NUMID=?",
      "DELETE FROM TASK_READ_I WHERE TRI_SERID=? AND TRI_NUMID=?",
      "DELETE FROM TASK_EDITED WHERE TE_ROOTSERID=? AND TE_ROOTNUMID=?",
  };
  // The same two values are bound to each statement, so a new one needs exactly two placeholders,
  // server id first. Rows deleted before a failure are not restored here; that is left to a
  // surrounding transaction.
  for (const char* sql : kStatements)
    if (!bridge.TryExecSQL(sql, "task delete", {serverId, number})) return false;
  return true;
}

// ---- TTaskBatch -------------------------------------------------------------

TTaskMsg* TTaskBatch::Find(int serverId, int number) const
{
  if (TTaskMsg* t = New.Find(serverId, number)) return t;
  return Changed.Find(serverId, number);
}

void TTaskBatch::Clear()
{
  // New and Changed own their tasks, so pointers obtained from Find or ChangedCopy are dead after
  // this.
  New.Clear();
  Changed.Clear();
  Deleted.clear();
  SetRequests.clear();
  Deferred.clear();
  Added.Clear();
  Applied = 0;
}

// ---- ComposeTaskUpdate --------------------------------------------------------

std::string ComposeTaskUpdate(const TXMLTaskMsg& xml, TTaskUpdateContext& c, localdb::TDbParams& params)
{
  params.clear();
  std::string items;
  // Column text and value are added together, so the nth placeholder matches the nth value.
  // Anything pushed to params outside this helper before the WHERE values would shift all later
  // bindings.
  const auto item = [&](const char* column, localdb::TDbValue value) {
    if (!items.empty()) items += ", ";
    items += column;
    items += "=?";
    params.push_back(std::move(value));
  };
  const auto has = [&](int i) { return xml.IsPresent(i); };
  const int user = c.UserId;
  const auto request = [&](TTaskSetRequest::TKind kind, int userId, const std::string& text, bool asUsed) {
    c.SetRequests.push_back({c.TaskServerId, c.TaskNumber, kind, userId, text, asUsed});
  };

  const int stage = xml.GetNewStatus(80);
  // A status from 90 to 199 is not news by itself: an unread message from someone else carrying
  // only status 100 leaves TASK_IS_NEW as stored, while one carrying status 200 sets it.
  const bool significant = has(kTxmlMessageText) || has(kTxmlPars) || has(kTxmlState) || has(kTxmlExRight) ||
                           has(kTxmlEditTaskMsg) || has(kTxmlSkinSubject) ||
                           (has(kTxmlNewStatus) && (stage < 90 || stage >= 200));
  if (has(kTxmlState)) {
    item("TASK_STATE", xml.GetState(0));
    // Requested before the watch-off changes further down, because requests are carried out in
    // order: a message that changes the state and also switches watching off ends with its sender
    // in the emptied set.
    request(TTaskSetRequest::ClearWatchOff, 0, {}, false);
  }
  item("TASK_DATE_MODIFY", c.LocalTime);
  if (has(kTxmlParLog)) {
    // The text is "done/total": "3/7" stores 3 done of 7. A part that is not a number becomes 0,
    // so "x/7" stores 0 of 7, and a text without a slash stores 0 of 0.
    const std::string log = xml.GetString(kTxmlParLog);
    const size_t slash = log.find('/');
    int done = 0, total = 0;
    if (slash != std::string::npos) {
      if (!TryStrToInt(TrimControls(std::string_view(log).substr(0, slash)), done)) done = 0;
      if (!TryStrToInt(TrimControls(std::string_view(log).substr(slash + 1)), total)) total = 0;
    }
    item("TASK_PARCOUNT", total);
    item("TASK_DONEPARCOUNT", done);
  }
  if (has(kTxmlSkinSubject)) item("TASK_SUBJECT", PlainSubject(xml.GetString(kTxmlSkinSubject)));
  if (has(kTxmlCategoryId)) item("TASK_CATEGORY_ID", static_cast<int>(xml.GetInt(kTxmlCategoryId)));
  // Whoever is given a role leaves the watch-off set. If it is the current user, he takes part
  // from now on, which the TASK_MY step below writes.
  const auto rolePerson = [&](int person) {
    if (!c.TakesPart && person == user) c.TakesPart = c.TookPart = true;
    request(TTaskSetRequest::RemoveWatchOff, person, {}, false);
  };
  if (has(kTxmlCustomerId)) {
    const int customer = static_cast<int>(xml.GetInt(kTxmlCustomerId));
    item("TASK_CUSTOMER_ID", customer);
    rolePerson(customer);
  }
  bool newExecutor = false;
  if (has(kTxmlExecutorId)) {
    const int executor = static_cast<int>(xml.GetInt(kTxmlExecutorId));
    item("TASK_EXECUTOR_ID", executor);
    item("TASK_RESERVED", 1);
    rolePerson(executor);
    // Kept apart from `significant`, since a change of executor is news only to the user who
    // becomes the executor.
    newExecutor = executor == user;
  }
  if (has(kTxmlSpectators)) {
    const std::string text = xml.GetString(kTxmlSpectators);
    request(TTaskSetRequest::Spectators, 0, text, false);
    // A list naming the user makes him take part; a list without him leaves TakesPart as it was,
    // since he may have another role.
    if (!c.TakesPart) c.TakesPart = RefListHasUser(text, user);
  }
  if (has(kTxmlSubscribe)) {
    request(TTaskSetRequest::AddParticipant, c.SenderId, {}, false);
    if (c.SenderId == user) c.TakesPart = c.TookPart = true;
  } else if (has(kTxmlUnsubscribe)) {
    if (c.SenderId == user) {
      // TASK_MY is written here because the step below does so only for a user who takes part.
      // With TookPart set the value is 2: no longer in, but once was. The two writes exclude each
      // other, so the column appears once in the statement.
      c.TakesPart = false;
      item("TASK_MY", MyValue(false, c.TookPart));
    }
    request(TTaskSetRequest::RemoveParticipant, c.SenderId, {}, false);
  }
  if (has(kTxmlWatchOn))
    request(TTaskSetRequest::RemoveWatchOff, c.SenderId, {}, false);
  else if (has(kTxmlWatchOff))
    request(TTaskSetRequest::AddWatchOff, c.SenderId, {}, false);
  if (c.TakesPart) {
    // Taking part now implies having taken part, so the value written is 3. This must follow the
    // role, spectator and subscription steps, which settle TakesPart, and precede the keywords,
    // whose AsUsed depends on it.
    c.TookPart = true;
    item("TASK_MY", MyValue(true, true));
  }
  if (has(kTxmlKeywords))
    request(TTaskSetRequest::Keywords, 0, xml.GetString(kTxmlKeywords), MyValue(c.TakesPart, c.TookPart) != 0);
  // Being read or the user's own wins over any news in the message. When neither branch applies,
  // the column is left out and the row keeps its flag.
  if (c.Read || c.SenderId == user)
    item("TASK_IS_NEW", 0);
  else if (newExecutor || significant)
    item("TASK_IS_NEW", 1);
  if (has(kTxmlPriority)) item("TASK_PRIORITY", static_cast<int>(xml.GetInt(kTxmlPriority)));
  if (has(kTxmlDateStart)) item("TASK_DATE_START", xml.GetInt(kTxmlDateStart));
  if (has(kTxmlDateBegin)) item("TASK_DATE_BEGIN", xml.GetInt(kTxmlDateBegin));
  if (has(kTxmlDateEnd)) item("TASK_DATE_END", xml.GetInt(kTxmlDateEnd));
  if (has(kTxmlNewStatus)) item("TASK_STATUS", stage);
  if (has(kTxmlExRight)) item("TASK_EXTENDED_RIGHT", static_cast<int>(xml.GetInt(kTxmlExRight)));
  // The watch-off column follows from the set requests on the GUI thread.
  params.push_back(c.TaskServerId);
  // The key values come last, matching the two placeholders of the WHERE clause.
  params.push_back(c.TaskNumber);
  return "UPDATE TASKS SET " + items + " WHERE TASK_SERID=? AND TASK_NUMID=?";
}

// ---- TTaskApplier -------------------------------------------------------------

int64_t TTaskApplier::Now() const { return NowUtc ? NowUtc() : DateTimeToUnix(::Now()) ; }

bool TTaskApplier::ReadRow(int serverId, int number, TTaskMsg& task)
{
  TBridgeSelect q(&FBridge);
  q.Open("SELECT * FROM TASKS WHERE TASK_SERID=? AND TASK_NUMID=?", {serverId, number});
  // Without a row `task` is left untouched, so a caller can keep using what it held before.
  if (q.Eof()) return false;
  ReadTaskRow(q, task);
  return true;
}

void TTaskApplier::Refresh(TTaskMsg& task)
{
  // Flags is put back after the reload, so that kTaskFlagItemsChanged, which ApplyMessage sets
  // before its UPDATE, survives.
  const uint8_t flags = task.Flags;
  ReadRow(task.ServerId, task.Number, task);
  task.Flags = flags;
}

TTaskMsg* TTaskApplier::ChangedCopy(int serverId, int number, TTaskBatch& batch)
{
  // A copy already in the batch is reused, so the changes of several records to one task add up.
  // The first copy comes from the loaded object through FindLoaded. A task the batch itself made
  // is in New and gives nullptr here, which is why callers look there next.
  if (TTaskMsg* t = batch.Changed.Find(serverId, number)) return t;
  auto copy = std::make_unique<TTaskMsg>();
  if (!FindLoaded || !FindLoaded(serverId, number, *copy)) return nullptr;
  // Added before the release: if Add throws, the unique_ptr still frees the copy.
  batch.Changed.Add(copy.get());
  return copy.release();
}

bool TTaskApplier::ApplyBatch(const std::vector<TTaskRecordIn>& records, TTaskBatch& batch)
{
  TMaxShortMsgCnt maxima;
  try {
    // In a try of its own, because a failure here leaves no transaction for EndUpdate to close.
    FBridge.BeginUpdate();
  } catch (const std::exception& e) {
    WriteLog(std::string("task batch: ") + e.what());
    return false;
  }
  try {
    for (const TTaskRecordIn& in : records) {
      HandleTaskMessage(in, batch);
      // Counts deferred, dropped and unreadable records too: whatever HandleTaskMessage returns
      // from without an exception is taken, and its number goes into the maxima.
      ++batch.Applied;
      maxima.Add(0, static_cast<int>(kTaskMsgGroup), static_cast<uint32_t>(in.Number), in.ServerId);
    }
    // Only the numbers of records the batch took: with the batch rolled
    // back they stay where they were.
    if (Ids) Ids->SaveMaxCounts(maxima);
  } catch (const std::exception& e) {
    WriteLog(std::string("task batch rolled back: ") + e.what());
    FBridge.EndUpdate(false);
    // Emptied so that the GUI thread can't take over tasks and requests whose rows were rolled
    // back.
    batch.Clear();
    return false;
  }
  // The commit itself can fail, and this is reported by the result, not by an exception. The batch
  // is then as void as after a failure midway.
  if (!FBridge.EndUpdate()) {
    WriteLog("task batch rolled back: " + FBridge.LastError());
    batch.Clear();
    return false;
  }
  return true;
}

void TTaskApplier::HandleTaskMessage(const TTaskRecordIn& in, TTaskBatch& batch, bool rightChecked)
{
  TPostMsgRecord rec;
  const TTaskRecordRead read = ReadTaskRecord(in.Bytes, rec);
  if (read == TTaskRecordRead::Short) {
    WriteLog(Format("MsgError %d:%d", in.ServerId, in.Number));
    return;
  }
  // A record that was not decoded has no Kind(), so its fourth byte is taken, or 0 when there are
  // fewer than four. The cast keeps bytes above 127 positive where char is signed: 0xC8 gives 200,
  // not -56.
  const int kind = read == TTaskRecordRead::Ok ? rec.Kind() : (in.Bytes.size() >= 4 ? static_cast<uint8_t>(in.Bytes[3]) : 0);
  if (read == TTaskRecordRead::Other) {
    if (kind == kTaskRecReadMarks) {
      // This only queues the marks in the synchroniser's incoming list; the GUI thread applies
      // them later through ApplyIncoming.
      if (Reading) Reading->ApplyReadMarkRecord(in.SenderId, in.Bytes);
    } else if (StoreUnknown) {
      // A failure to store the comment is logged and goes no further, so it can't roll back the
      // task records of the same batch.
      try {
        StoreUnknown(in, kind);
      } catch (const std::exception& e) {
        WriteLog(std::string("task record to comments: ") + e.what());
      }
    }
    return;
  }
  switch (kind) {
    case kTaskRecNewTask:
    case kTaskRecNewTaskToo:
    case kTaskRecRootReplaced:
      ApplyRoot(in, rec, batch, rightChecked);
      break;
    case kTaskRecMessage:
    case kTaskRecMessageToo:
    case kTaskRecAutoItem:
      ApplyMessage(in, rec, batch, rightChecked);
      break;
    case kTaskRecDelete:
      ApplyDelete(in, rec, batch, rightChecked);
      break;
    case kTaskRecItemRule:
      ApplyRule(in, rec, batch);
      break;
    default:
      if (StoreUnknown) StoreUnknown(in, kind);
  }
}

void TTaskApplier::ApplyRoot(const TTaskRecordIn& in, TPostMsgRecord& rec, TTaskBatch& batch, bool rightChecked)
{
  const int kind = rec.Kind();
  TXMLTaskMsg xml;
  xml.SetXMLContent(rec.Xml);
  const int64_t local = LocalOf(in.Time);
  // A new task takes its id from the message that brought it. A replacement is a separate message
  // that names its task inside the record, so there the message id serves just for the history
  // row.
  const int taskSer = kind == kTaskRecRootReplaced ? rec.TaskServerId : in.ServerId;
  const int taskNum = kind == kTaskRecRootReplaced ? rec.TaskNumber : in.Number;

  // A task object: the batch's copy of a loaded or earlier-made task, else
  // a new one (the stored row of a task that is not loaded when replaced).
  std::unique_ptr<TTaskMsg> fresh;
  TTaskMsg* task = nullptr;
  bool found = false;  // a row to update
  if (kind == kTaskRecRootReplaced) {
    TTaskMsg row;
    // The stored row decides two things: whether the sender's right must be checked and whether an
    // UPDATE or an INSERT follows. A replacement of a task that is not stored passes without the
    // check and is inserted as new.
    const bool stored = ReadRow(taskSer, taskNum, row);
    if (stored && !rightChecked && !SenderHoldsPlainRight(row, in.SenderId)) {
      batch.Deferred.push_back(in);
      return;
    }
    task = ChangedCopy(taskSer, taskNum, batch);
    if (!task) task = batch.New.Find(taskSer, taskNum);
    if (!task && stored) {
      fresh = std::make_unique<TTaskMsg>(row);
      task = fresh.get();
    }
    found = stored;
  }
  if (!task) {
    fresh = std::make_unique<TTaskMsg>();
    task = fresh.get();
    task->Created = task->Modified = local;
  } else {
    task->Modified = local;
    // A draft that is issued counts as created now. The old State is needed here, so this must
    // stay before the fields are overwritten, and the relative due dates below start from the new
    // Created.
    if (task->State == kTaskStateDraft && xml.GetState(0) != kTaskStateDraft) task->Created = task->Modified;
  }
  task->ServerId = taskSer;
  task->Number = taskNum;
  task->Reserved = 0;
  task->SenderId = in.SenderId;
  // Unlike a message within a task, a root describes the whole task: these fields are overwritten
  // whether or not the XML carries them.
  task->Priority = static_cast<int>(xml.GetInt(kTxmlPriority));
  if (in.SenderId == FUserId) {
    task->IsNew = false;
    if (in.Own && Reading) Reading->ClearMark(taskSer, taskNum);
  } else {
    // Compared with the UTC time of the message, since marks are kept in UTC; `local` would be off
    // by the zone's offset.
    task->IsNew = !(Reading && Reading->IsRead(taskSer, taskNum, in.Time));
  }
  task->ExRight = static_cast<int>(xml.GetInt(kTxmlExRight));
  task->CustomerId = static_cast<int>(xml.GetInt(kTxmlCustomerId));
  task->ExecutorId = static_cast<int>(xml.GetInt(kTxmlExecutorId));
  task->CategoryId = static_cast<int>(xml.GetInt(kTxmlCategoryId));
  task->State = xml.GetState(0);
  task->Stage = LegacyTaskStage(xml.GetNewStatus(80));

  bool q = in.SenderId == FUserId || task->CustomerId == FUserId || task->ExecutorId == FUserId;
  std::vector<TTaskSetRequest> requests;
  // A replacement requests the participant set even without the field, so that the set of the
  // earlier root is not carried over.
  if (xml.IsPresent(kTxmlSpectators) || kind == kTaskRecRootReplaced) {
    const std::string text = xml.GetString(kTxmlSpectators);
    requests.push_back({taskSer, taskNum, TTaskSetRequest::Spectators, 0, text, false});
    if (!q) q = RefListHasUser(text, FUserId);
  }
  // Overrides the roles found above: a draft concerns its author alone. If the user is the
  // executor in someone else's draft, q goes from true to false and My becomes 0.
  if (task->State == kTaskStateDraft) q = in.SenderId == FUserId;
  task->My = MyValue(q, q);
  // Added after My is assigned, which would otherwise wipe the bit.
  if (task->State == kTaskStateTemplate && xml.GetBool(kTxmlPeriodTaskAllow)) task->My |= kTaskMyPeriodic;
  if (xml.IsPresent(kTxmlKeywords))
    requests.push_back({taskSer, taskNum, TTaskSetRequest::Keywords, 0, xml.GetString(kTxmlKeywords), q});
  task->DateStart = xml.GetInt(kTxmlDateStart);
  // A term in seconds wins over a fixed date and counts from Created: with Created 1000000 and
  // 86400 seconds the date is 1086400. Zero seconds means no date, not the moment of creation.
  const auto due = [&](int secIndex, int dateIndex) -> int64_t {
    if (!xml.IsPresent(secIndex)) return xml.GetInt(dateIndex);
    const int64_t sec = xml.GetInt(secIndex);
    return sec == 0 ? 0 : task->Created + sec;
  };
  task->DateBegin = due(kTxmlSecForBegin, kTxmlDateBegin);
  task->DateEnd = due(kTxmlSecForEnd, kTxmlDateEnd);
  task->Subject = CutSubject(rec.Subject.empty() ? TaskSubjectFromText(xml.GetString(kTxmlMessageText)) : rec.Subject);

  std::string sql;
  localdb::TDbParams params;
  if (found) {
    sql = "UPDATE TASKS SET TASK_IS_NEW=?, TASK_MY=?, TASK_EXTENDED_RIGHT=?,  TASK_PRIORITY=?, TASK_DATE_CREATED=?, "
          "TASK_DATE_MODIFY=?,  TASK_DATE_START=?, TASK_DATE_END=?, TASK_CATEGORY_ID=?,  TASK_RESERVED=?, "
          "TASK_SUBJECT=?, TASK_SENDER_ID=?,  TASK_CUSTOMER_ID=?, TASK_EXECUTOR_ID=?, TASK_STATE=?,  TASK_STATUS=?, "
          "TASK_DATE_BEGIN=?, TASK_SPECTATORID=?,  TASK_PARCOUNT=?, TASK_DONEPARCOUNT=?, TASK_WATCHOFFID=?,  "
          "TASK_KEYWORDS_ID=? WHERE TASK_SERID=? AND TASK_NUMID=?";
    params = {task->IsNew ? 1 : 0, task->My, task->ExRight, task->Priority, task->Created, task->Modified,
              task->DateStart, task->DateEnd, task->CategoryId, task->Reserved, task->Subject, task->SenderId,
              task->CustomerId, task->ExecutorId, task->State, task->Stage, task->DateBegin, task->SpectatorSet,
              task->ItemCount, task->DoneItemCount, task->WatchOffSet, task->KeywordSet, taskSer, taskNum};
  } else {
    // No column names are given, so the values must follow the column order of TASKS, and a column
    // added to the table breaks this statement. The two literal zeros fill the columns after the
    // priority; the UPDATE above leaves those alone.
    sql = "INSERT INTO TASKS VALUES (?,?,  ?,?,?,?, 0,0, ?,?,?,?, ?, ?,?, ?,?,?, ?,?,?, ?,?,?,?,?)";
    params = {taskSer, taskNum, task->IsNew ? 1 : 0, task->My, task->ExRight, task->Priority, task->Created,
              task->Modified, task->DateStart, task->DateEnd, task->CategoryId, task->Reserved, task->Subject,
              task->SenderId, task->CustomerId, task->ExecutorId, task->State, task->Stage, task->DateBegin,
              task->SpectatorSet, task->ItemCount, task->DoneItemCount, task->WatchOffSet, task->KeywordSet};
  }
  try {
    FBridge.ExecSQL(sql, params);
  } catch (const std::exception& e) {
    // One failed statement costs this record only: it is logged, no history row or set request
    // follows, and the batch goes on.
    WriteLog("ERROR ADOINSERTTASK " + std::string(e.what()) + " " + sql);
    WriteLogHex(sql.data(), sql.size(), "statement");
    // The row was not written: the batch's copy goes back to the row.
    if (!fresh) Refresh(*task);
    return;
  }
  if (fresh) {
    // A stored task that was not loaded is the GUI's to load now.
    batch.New.Add(fresh.release());
  }
  batch.SetRequests.insert(batch.SetRequests.end(), requests.begin(), requests.end());
  WriteHistoryRow(FBridge, in.ServerId, in.Number, taskSer, taskNum, kind, xml, rec.Xml, in.SenderId, local);
}

void TTaskApplier::ApplyMessage(const TTaskRecordIn& in, TPostMsgRecord& rec, TTaskBatch& batch, bool rightChecked)
{
  const int kind = rec.Kind();
  const int64_t local = LocalOf(in.Time);
  const int taskSer = rec.TaskServerId, taskNum = rec.TaskNumber;
  // Must run before the XML is parsed: it works on `rec`, whose Xml is read just below.
  if (kind == kTaskRecAutoItem) BuildAutomaticItem(FBridge, rec, local);
  TXMLTaskMsg xml;
  xml.SetXMLContent(rec.Xml);
  if (xml.IsPresent(kTxmlEditTaskMsg) && !rightChecked) {
    // An edit of a message: its author, or the task's author or customer.
    TTaskMsg row;
    // If the task has no stored row there is nothing to judge by, and the edit goes on without
    // deferral.
    if (ReadRow(taskSer, taskNum, row) && !SenderHoldsPlainRight(row, in.SenderId)) {
      int s = 0, n = 0;
      xml.GetEditedMessage(s, n);
      TBridgeSelect q(&FBridge);
      q.Open("SELECT MSG_SENDER_ID FROM HISTORY WHERE MSG_SERID=? AND MSG_NUMID=?", {s, n});
      // An edited message that is not in HISTORY has no known author, so the edit is deferred as
      // well.
      if (q.Eof() || q.FieldAsInteger(0) != in.SenderId) {
        batch.Deferred.push_back(in);
        return;
      }
    }
  }
  // Without its history row the message has no further effect: neither the items nor the task row
  // are touched.
  if (!WriteHistoryRow(FBridge, in.ServerId, in.Number, taskSer, taskNum, kind, xml, rec.Xml, in.SenderId, local))
    return;
  if (xml.IsPresent(kTxmlPars)) ApplyItemEdits(FBridge, in.ServerId, in.Number, true, xml.GetString(kTxmlPars));
  TTaskMsg* task = ChangedCopy(taskSer, taskNum, batch);
  if (!task) task = batch.New.Find(taskSer, taskNum);
  if (xml.IsPresent(kTxmlEditTaskMsg)) ApplyMessageEdit(FBridge, taskSer, taskNum, task, xml, in.SenderId, local);

  TTaskUpdateContext ctx;
  ctx.UserId = FUserId;
  ctx.SenderId = in.SenderId;
  ctx.LocalTime = local;
  ctx.TaskServerId = taskSer;
  ctx.TaskNumber = taskNum;
  // For a task neither loaded nor made by this batch, both values start as false, and the message
  // itself must show that the user takes part.
  if (task) {
    ctx.TakesPart = (task->My & kTaskMyTakesPart) != 0;
    ctx.TookPart = (task->My & kTaskMyTookPart) != 0;
    if (xml.IsPresent(kTxmlPars)) task->Flags |= kTaskFlagItemsChanged;
  }
  if (in.SenderId == FUserId && in.Own) {
    ctx.Read = true;
    if (Reading) Reading->ClearMark(taskSer, taskNum);
  } else if (static_cast<int64_t>(in.Time) + kReadAge < Now()) {
    // 15552000 seconds are 180 days. A message older than that is read whatever the marks say, so
    // the synchroniser is not asked.
    ctx.Read = true;
  } else {
    ctx.Read = Reading && Reading->IsRead(taskSer, taskNum, in.Time);
  }
  localdb::TDbParams params;
  const std::string sql = ComposeTaskUpdate(xml, ctx, params);
  // No updated row means the task is not stored; its set requests are then dropped, as there is no
  // row to write set numbers to.
  if (FBridge.ExecSQL(sql, params) > 0) {
    // The message has drawn the user into a task that was not loaded, for example by naming him
    // executor. Its row goes into New, so that the GUI thread gets the task.
    if (!task && ctx.TakesPart) {
      auto loaded = std::make_unique<TTaskMsg>();
      if (ReadRow(taskSer, taskNum, *loaded)) {
        task = loaded.get();
        batch.New.Add(loaded.release());
      }
    }
    if (task) {
      // Reads back what the statement has just written, so the copy needn't repeat the logic of
      // ComposeTaskUpdate.
      Refresh(*task);
      // A message with its own done/total counts has brought the row up to date, so the flag set
      // above for changed items is taken back. Item changes without counts leave it set.
      if (xml.IsPresent(kTxmlParLog)) task->Flags &= static_cast<uint8_t>(~kTaskFlagItemsChanged);
    }
    batch.SetRequests.insert(batch.SetRequests.end(), ctx.SetRequests.begin(), ctx.SetRequests.end());
  }
}

void TTaskApplier::ApplyDelete(const TTaskRecordIn& in, const TPostMsgRecord& rec, TTaskBatch& batch,
                               bool rightChecked)
{
  const int s = rec.TaskServerId, n = rec.TaskNumber;
  TTaskMsg row;
  // With no stored task row the check is skipped and the delete still runs, clearing what the
  // other tables hold for that id.
  if (!rightChecked && ReadRow(s, n, row) && !SenderHoldsPlainRight(row, in.SenderId)) {
    batch.Deferred.push_back(in);
    return;
  }
  // The object is marked, not removed, so later records of the batch and the GUI thread still find
  // it, now in the deleted state.
  if (TTaskMsg* task = ChangedCopy(s, n, batch)) task->State = kTaskStateDeleted;
  if (TTaskMsg* task = batch.New.Find(s, n)) task->State = kTaskStateDeleted;
  batch.Deleted.emplace_back(s, n);
  DeleteTaskRows(FBridge, s, n);
  // Deleting the TASK_READ_I rows doesn't reach the marks the synchroniser holds in memory; this
  // does.
  if (Reading) Reading->ClearMark(s, n);
}

void TTaskApplier::ApplyRule(const TTaskRecordIn& in, const TPostMsgRecord& rec, TTaskBatch& batch)
{
  // Looked up to make sure the task is known; its fields are not changed here. A loaded task still
  // enters Changed by this, while a task merely stored in the database counts as not found and the
  // rule is dropped.
  TTaskMsg* task = ChangedCopy(rec.TaskServerId, rec.TaskNumber, batch);
  if (!task) task = batch.New.Find(rec.TaskServerId, rec.TaskNumber);
  if (!task) {
    WriteLog(Format("ERROR TASK %d:%d not found", rec.TaskServerId, rec.TaskNumber));
    return;
  }
  TXMLTaskMsg xml;
  xml.SetXMLContent(rec.Xml);
  // Gets the message's UTC time, where the history row and the message edit get local time.
  ApplyItemRule(FBridge, in.ServerId, in.Number, rec, xml, in.SenderId, in.Time);
}
