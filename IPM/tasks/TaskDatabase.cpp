// The user's task database: where it lives, opening (creating, making again
// a file too old to upgrade), bringing older files up to the current
// schema, and binding the stores that keep their data in it.

#include <filesystem>
#include <map>
#include <utility>

#include "IPM/tasks/ControlTasks.h"
#include "IPM/tasks/ReadingSynchro.h"
#include "IPM/tasks/TaskApply.h"
#include "IPM/tasks/TaskExchange.h"
#include "IPM/tasks/TaskRecords.h"
#include "IPM/tasks/core/TaskXml.h"
#include "SDK/ADOSimpleBridge.h"
#include "SDK/DbUpgrade.h"
#include "SDK/UnitLog.h"
#include "catalogue/ElementLists.h"
#include "catalogue/MsgsIDStorage.h"
#include "platform/core/cp1251.h"
#include "platform/core/format.h"
#include "session/OnlineObjects.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kTaskScript = "SQL_TASK";
constexpr const char* kTaskFileName = "task.dat";
// Keywords entered messages only from this time on; older texts have none.
constexpr int64_t kKeywordsSince = 1412575200;

void AddColumn(TADOSimpleBridge& b, const char* table, const char* columnAndType)
{
  b.ExecSQL(std::string("alter table ") + table + " ADD COLUMN " + columnAndType);
}

// Runs a statement whose failure the upgrade does not care about.
void TryExec(TADOSimpleBridge& b, const std::string& sql)
{
  b.TryExecSQL(sql, "task database upgrade");
}

// Replays the item lines and the edits of every stored message, for a file
// that gained the columns they fill.
void RebuildItemsAndEdits(TADOSimpleBridge& b, bool items, bool edits)
{
  struct TRow {
    int ser, num, taskSer, taskNum, sender;
    int64_t date;
    std::string xml;
  };
  std::vector<TRow> rows;
  {
    TBridgeSelect q(&b);
    q.Open("SELECT * FROM HISTORY ORDER BY MSG_DATE_CREATED");
    for (; !q.Eof(); q.Next())
      rows.push_back({q.FieldAsInteger(0), q.FieldAsInteger(1), q.FieldAsInteger(2), q.FieldAsInteger(3),
                      q.FieldAsInteger(4), q.FieldAsInt64(5), q.FieldAsString(6)});
  }
  for (const TRow& r : rows) {
    try {
      TXMLTaskMsg xml;
      xml.SetXMLContent(r.xml);
      if (items && xml.IsPresent(kTxmlPars)) ApplyItemEdits(b, r.ser, r.num, false, xml.GetString(kTxmlPars));
      if (edits && xml.IsPresent(kTxmlEditTaskMsg))
        ApplyMessageEdit(b, r.taskSer, r.taskNum, nullptr, xml, r.sender, r.date);
    } catch (const std::exception&) {
      // one message that cannot be replayed leaves the others
    }
  }
}

// Participant sets from the CUSERS rows of an old file, and item counts.
void FillSpectatorsAndCounts(TADOSimpleBridge& b, TDBListsOfElements* sets)
{
  std::vector<std::pair<std::pair<int, int>, std::string>> participants;
  {
    TBridgeSelect q(&b);
    q.Open("SELECT * FROM CUSERS WHERE C_TYPE=0 ORDER BY C_SERID, C_NUMID, C_USERID");
    for (; !q.Eof(); q.Next()) {
      const std::pair<int, int> id{q.FieldAsInteger(0), q.FieldAsInteger(1)};
      const std::string ref = "2:" + std::to_string(q.FieldAsInteger(2));
      if (participants.empty() || participants.back().first != id)
        participants.push_back({id, ref});
      else
        participants.back().second += ";" + ref;
    }
  }
  if (sets)
    for (const auto& [id, key] : participants)
      b.ExecSQL("UPDATE TASKS SET TASK_SPECTATORID=? WHERE TASK_SERID=? AND TASK_NUMID=?",
                {sets->IndexOfKey(key), id.first, id.second});
  std::map<std::pair<int, int>, std::pair<int, int>> counts;  // task -> (total, done)
  {
    TBridgeSelect q(&b);
    q.Open("SELECT MSG_TASK_SERID, MSG_TASK_NUMID, MSG_PAR_STATUS FROM HISTORY WHERE MSG_PAR_STATUS>0 "
           "ORDER BY MSG_TASK_SERID, MSG_TASK_NUMID");
    for (; !q.Eof(); q.Next()) {
      const int status = q.FieldAsInteger(2);
      auto& c = counts[{q.FieldAsInteger(0), q.FieldAsInteger(1)}];
      if (status > 99) ++c.first;
      if (status > 199) ++c.second;
    }
  }
  for (const auto& [id, c] : counts)
    if (c.first > 0)
      b.ExecSQL("UPDATE TASKS SET TASK_PARCOUNT=?, TASK_DONEPARCOUNT=? WHERE TASK_SERID=? AND TASK_NUMID=?",
                {c.first, c.second, id.first, id.second});
}

// Keyword sets of the stored messages; later messages of a task win.
void RebuildKeywordSets(TADOSimpleBridge& b, TDBKeywords* keywords)
{
  if (!keywords) return;
  struct TRow {
    int ser, num;
    std::string xml;
    bool used;
  };
  std::vector<TRow> rows;
  {
    TBridgeSelect q(&b);
    q.Open("SELECT HISTORY.MSG_TASK_SERID, HISTORY.MSG_TASK_NUMID, HISTORY.MSG_XML, TASKS.TASK_MY "
           "FROM HISTORY INNER JOIN TASKS ON HISTORY.MSG_TASK_SERID=TASKS.TASK_SERID AND "
           "HISTORY.MSG_TASK_NUMID=TASKS.TASK_NUMID WHERE HISTORY.MSG_DATE_CREATED>? AND HISTORY.MSG_XML LIKE ? "
           "ORDER BY HISTORY.MSG_TASK_SERID, HISTORY.MSG_TASK_NUMID, HISTORY.MSG_DATE_CREATED",
           {kKeywordsSince, "%<keywords>%"});
    for (; !q.Eof(); q.Next())
      rows.push_back({q.FieldAsInteger(0), q.FieldAsInteger(1), q.FieldAsString(2), q.FieldAsInteger(3) != 0});
  }
  for (const TRow& r : rows) {
    TXMLTaskMsg xml;
    xml.SetXMLContent(r.xml);
    if (!xml.IsPresent(kTxmlKeywords)) continue;
    const int set = keywords->GetSetIndex(xml.GetString(kTxmlKeywords), r.used);
    b.TryExecSQL("UPDATE TASKS SET TASK_KEYWORDS_ID=? WHERE TASK_SERID=? AND TASK_NUMID=?", "task keywords",
                 {set, r.ser, r.num});
  }
}

// Reminders set in the user's own messages of older versions move into the
// reminder object, dated as their messages, when the object has no copy of
// its own yet (its cache row was read and there was none).
void MigrateReminders(TADOSimpleBridge& b, TOnlineObjInfo* reminders, int userId)
{
  constexpr uint32_t kFresh = kObjMarkRowRead | kObjMarkNoRow;
  if (!reminders || (reminders->Marks & kFresh) != kFresh) return;
  reminders->BeginUpdate();
  try {
    int64_t newest = 0;
    TBridgeSelect q(&b);
    q.Open("SELECT * FROM HISTORY WHERE MSG_SENDER_ID=? ORDER BY MSG_DATE_CREATED", {userId});
    for (; !q.Eof(); q.Next()) {
      TXMLTaskMsg xml;
      xml.SetXMLContent(q.FieldAsString(6));
      if (!xml.IsPresent(kTxmlFlagRemind)) continue;
      const std::string key = TaskDisplayNumber(q.FieldAsInteger(2), q.FieldAsInteger(3));
      const std::string value =
          xml.GetInt(kTxmlFlagRemind) == 2 ? std::to_string(xml.GetInt(kTxmlDateRemind)) : std::string();
      const int64_t date = q.FieldAsInt64(5);
      reminders->Tags().SetValue(key, value);
      if (TSyncTag* tag = reminders->Tags().FindTag(key)) tag->Date = date;
      if (date > newest) newest = date;
    }
    reminders->ServerCounter = newest;
  } catch (const std::exception& e) {
    WriteLog(std::string("task reminders migration error ") + e.what());
  }
  reminders->EndUpdate();
}

bool RemoveDatabaseFile(const std::string& file)
{
  const fs::path path(cp1251_to_utf8(file));
  std::error_code ec;
  fs::remove(path, ec);
  if (ec || fs::exists(path)) return false;
  for (const char* suffix : {"-wal", "-shm"}) fs::remove(fs::path(path.string() + suffix), ec);
  return true;
}

}  // namespace

std::string TaskDatabaseFileName(const std::string& dataFolder, int userId)
{
  return dataFolder + (userId > 0 ? std::to_string(userId) : std::string("DemoUser")) + "/" + kTaskFileName;
}

bool UpgradeTaskDatabase(TADOSimpleBridge& b, TDBListsOfElements* sets, TDBKeywords* keywords,
                         TOnlineObjInfo* reminders, int userId)
{
  if (!b.TableExists("HISTORY", "MSG_XML")) return false;
  try {
    if (!b.TableExists("TASKS", "TASK_DATE_BEGIN")) AddColumn(b, "TASKS", "TASK_DATE_BEGIN integer null");
    MigrateReminders(b, reminders, userId);
    if (!DbHasTable(b, "TASK_READ_I", "TRI_SERID")) {
      try {
        DbCreateTableFromScript(b, "TASK_READ_I");
      } catch (const std::exception&) {
      }
    }
    bool items = false, edits = false;
    if (!b.TableExists("HISTORY", "MSG_PAR_NAME")) AddColumn(b, "HISTORY", "MSG_PAR_NAME VARCHAR(255) null");
    if (!b.TableExists("HISTORY", "MSG_PAR_STATUS")) {
      AddColumn(b, "HISTORY", "MSG_PAR_STATUS INTEGER null");
      items = true;
    }
    if (!b.TableExists("HISTORY", "MSG_MOD_DATE")) AddColumn(b, "HISTORY", "MSG_MOD_DATE INTEGER");
    if (!b.TableExists("HISTORY", "MSG_MOD_USERID")) {
      AddColumn(b, "HISTORY", "MSG_MOD_USERID INTEGER");
      edits = true;
    }
    if (!b.TableExists("HISTORY", "MSG_PAR_EXECUTORID")) {
      TryExec(b, "alter table HISTORY ADD COLUMN MSG_PAR_EXECUTORID INTEGER");
      items = true;
    }
    if (!DbHasTable(b, "TASK_EDITED", "TE_SERID")) {
      try {
        DbCreateTableFromScript(b, "TASK_EDITED");
      } catch (const std::exception&) {
      }
      edits = true;
    }
    if (items || edits) RebuildItemsAndEdits(b, items, edits);
    if (!b.TableExists("TASKS", "TASK_SPECTATORID")) {
      AddColumn(b, "TASKS", "TASK_SPECTATORID INTEGER NULL");
      AddColumn(b, "TASKS", "TASK_PARCOUNT INTEGER NULL");
      AddColumn(b, "TASKS", "TASK_DONEPARCOUNT INTEGER NULL");
      if (!DbHasTable(b, "ELLIST", "E_ID")) {
        try {
          DbCreateTableFromScript(b, "ELLIST");
        } catch (const std::exception&) {
        }
      }
      if (sets) sets->SetBridge(&b);
      FillSpectatorsAndCounts(b, sets);
    }
  } catch (const std::exception& e) {
    WriteLog(std::string("task database upgrade error ") + e.what());
    return false;
  }
  // Not part of the mandatory steps: a failure leaves the file usable.
  try {
    if (!b.TableExists("TASKS", "TASK_WATCHOFFID")) AddColumn(b, "TASKS", "TASK_WATCHOFFID INTEGER NULL");
    if (!b.TableExists("TASKS", "TASK_KEYWORDS_ID")) {
      AddColumn(b, "TASKS", "TASK_KEYWORDS_ID INTEGER NULL");
      if (keywords && keywords->Bridge() != &b) keywords->SetBridge(&b);
      RebuildKeywordSets(b, keywords);
    }
  } catch (const std::exception& e) {
    WriteLog(std::string("task database keywords update error ") + e.what());
  }
  return true;
}

// ---- TControlTasks: construction and the database -----------------------------------

TControlTasks::TControlTasks()
    : FIds(std::make_unique<TMsgsIDStorage>()),
      FElementSets(std::make_unique<TDBListsOfElements>()),
      FKeywords(std::make_unique<TDBKeywords>()),
      FReading(std::make_unique<TReadingSynchro>()),
      FAllTasks(std::make_unique<TTaskMsgContainer>(true)),
      FHung(std::make_unique<TTaskMsgContainer>(false))
{
  FKeywords->TableName = "KEYWORDLISTS";
  FElementSets->Load();
  FKeywords->Load();
  // A mark of another installation cleared a task's row flag: the loaded
  // task follows, and the list is told.
  FReading->OnTaskRead = [this](int serverId, int number) {
    TTaskMsg* task = nullptr;
    {
      std::lock_guard<std::recursive_mutex> lock(FTasksLock);
      task = FAllTasks->Find(serverId, number);
      if (task) task->IsNew = false;
    }
    if (task && OnTaskUpdated) OnTaskUpdated(*task);
  };
}

TControlTasks::~TControlTasks() { CloseDatabase(); }

void TControlTasks::SetUserId(int userId)
{
  if (userId == FUserId) return;
  CloseDatabase();
  FUserId = userId;
  if (OnTasksReplaced) OnTasksReplaced();
  FHung->Clear();
  FAllTasks->Clear();
  MarkRightsChanged();
  FReading->SetUserId(userId);
}

void TControlTasks::SetCatalogClient(TBaseCatalogClient* catalog)
{
  FCatalog = catalog;
  FElementSets->Client = catalog;
  FKeywords->Client = catalog;
  MarkRightsChanged();
}

void TControlTasks::Fail(const std::string& text)
{
  WriteLog(text);
  if (ShowError) ShowError(text);
}

void TControlTasks::CloseDatabase()
{
  // The exchange's worker applies into the database: it goes first.
  StopExchange();
  FReading->SetBridge(nullptr);
  FReading->Load();
  FIds->SetBridge(nullptr);
  FElementSets->SetBridge(nullptr);
  FKeywords->SetBridge(nullptr);
  FBridge.reset();
}

void TControlTasks::BindDatabase()
{
  // The file is a copy of what the server keeps, and the highest numbers
  // fetched are saved in each batch's own transaction: a commit lost to a
  // power cut only makes the next fetch ask again. So a commit waits for
  // no disk flush (the write-ahead log still keeps the file whole).
  try {
    FBridge->Db().Pragma("synchronous=NORMAL");
  } catch (const std::exception& e) {
    WriteLog(std::string("task database synchronous mode ") + e.what());
  }
  FReading->SetBridge(FBridge.get());
  FReading->SetMsgsIDStorage(FIds.get());
  FReading->SetUserId(FUserId);
  FReading->Load();
  FElementSets->SetBridge(FBridge.get());
  FIds->SetBridge(FBridge.get());
  // A new file gets the keyword sets too, so the keywords of the tasks it
  // receives are kept from the start.
  if (FKeywords->Bridge() != FBridge.get()) FKeywords->SetBridge(FBridge.get());
}

bool TControlTasks::TryOpenDB()
{
  CloseDatabase();
  const std::string file = TaskDatabaseFileName(DataFolder, FUserId);
  // A file too old to upgrade is removed and made again once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    FBridge = std::make_unique<TADOSimpleBridge>(file);
    FBridge->ScriptResource = kTaskScript;
    bool opened = false;
    if (OpenDatabase) {
      opened = OpenDatabase(*FBridge);
    } else {
      try {
        opened = FBridge->Connect();
      } catch (const std::exception&) {
        WriteLog(FBridge->GetErrorsText());
        opened = false;
      }
      if (!opened) Fail(FBridge->LastError() + ".\r\n" + W("Приложение закрывается."));
    }
    if (!opened) {
      FBridge.reset();
      return false;
    }
    if (FBridge->Created()) break;
    FKeywords->SetBridge(FBridge.get());
    // The reminder object as whoever keeps the reminders made it; none made
    // yet means nothing to move into.
    TOnlineObjInfo* reminders = OnlineObjects ? OnlineObjects->FindObject(kTaskRemindersTypeCode) : nullptr;
    if (UpgradeTaskDatabase(*FBridge, FElementSets.get(), FKeywords.get(), reminders, FUserId)) break;
    WriteLog("task database " + file + " is too old: made again");
    FKeywords->SetBridge(nullptr);
    FElementSets->SetBridge(nullptr);
    FBridge->SetFileName("none");
    FBridge->SetFileName(file);
    FBridge.reset();
    if (attempt == 1 || !RemoveDatabaseFile(file)) {
      Fail(W("Не удалось удалить устаревшую базу данных системы задач. Приложение закрывается"));
      return false;
    }
  }
  BindDatabase();
  return true;
}

bool TControlTasks::LoadTask(TTaskMsg& task, int serverId, int number)
{
  if (!TADOSimpleBridge::IsConnected(FBridge.get())) return false;
  try {
    TBridgeSelect q(FBridge.get());
    q.Open("SELECT * FROM TASKS WHERE TASK_SERID=? AND TASK_NUMID=?", {serverId, number});
    if (q.Eof()) return false;
    ReadTaskRow(q, task);
    return true;
  } catch (const std::exception& e) {
    WriteLog(std::string("LoadTask ") + e.what());
    return false;
  }
}

int TControlTasks::ReadAllTasks(TTaskMsgContainer& list, const std::function<bool()>& stop)
{
  if (!TADOSimpleBridge::IsConnected(FBridge.get())) return 0;
  try {
    TBridgeSelect q(FBridge.get());
    q.Open("SELECT * FROM TASKS");
    // The table's key keeps the rows unique, so each is added as it is.
    for (; !q.Eof() && !(stop && stop()); q.Next()) {
      auto task = std::make_unique<TTaskMsg>();
      try {
        ReadTaskRow(q, *task);
      } catch (const std::exception&) {
        WriteLog(Format(W("Не удалось добавить задачу id=%d:%d"), q.FieldAsInteger(0), q.FieldAsInteger(1)));
        continue;
      }
      list.Add(task.release());
    }
  } catch (const std::exception& e) {
    WriteLog(std::string("LoadAllTasks ") + e.what());
  }
  return list.Count();
}

void TControlTasks::TakeLoadedTasks(std::unique_ptr<TTaskMsgContainer> list)
{
  std::lock_guard<std::recursive_mutex> lock(FTasksLock);
  if (OnTasksReplaced) OnTasksReplaced();
  FHung->Clear();
  // The list object stays (views hold it); its tasks are exchanged.
  FAllTasks->Swap(*list);
}

int TControlTasks::LoadAllTasks()
{
  auto list = std::make_unique<TTaskMsgContainer>(true);
  ReadAllTasks(*list, nullptr);
  TakeLoadedTasks(std::move(list));
  return FAllTasks->Count();
}

bool TControlTasks::ApplyTaskDelete(int serverId, int number, int senderId)
{
  if (!TADOSimpleBridge::IsConnected(FBridge.get())) return false;
  TTaskMsg task;
  if (LoadTask(task, serverId, number)) {
    const int rights = TaskRightsFlagsFor(task, senderId);
    if (!(rights & (kTaskRightSender | 0x80))) {
      WriteLog(Format("task %d:%d delete from %d without the right: ignored", serverId, number, senderId));
      return false;
    }
  }
  if (!DeleteTaskRows(*FBridge, serverId, number)) return false;
  FReading->ClearMark(serverId, number);
  return true;
}
