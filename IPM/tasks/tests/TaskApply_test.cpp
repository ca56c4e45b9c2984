// Replaying task records into a fresh task database: the rows they leave
// in TASKS, HISTORY and TASK_EDITED, and the batch lists the GUI thread
// takes over.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IPM/tasks/ControlTasks.h"
#include "IPM/tasks/ReadingSynchro.h"
#include "IPM/tasks/TaskApply.h"
#include "IPM/tasks/core/TaskRecord.h"
#include "IPM/tasks/TaskRecords.h"
#include "IPM/tasks/TaskThread.h"
#include "IPM/tasks/core/TaskXml.h"
#include "SDK/ADOSimpleBridge.h"
#include "catalogue/CatalogIDs.h"
#include "catalogue/ElementLists.h"
#include "catalogue/MsgsIDStorage.h"
#include "catalogue/tests/model_fixture.h"
#include "platform/core/cp1251.h"
#include "platform/core/datetime.h"
#include "platform/ui/tests/ui_harness.h"
#include "session/Jobs.h"

namespace {

// Builds task records, applies them to a newly opened database and checks the stored rows and the
// loaded task objects. The helpers make the record bytes; the fixture's Apply passes them to the
// applier, which writes the rows and fills a batch, then hands that batch to the controller, which
// updates the loaded tasks. Both steps run on the test's own thread except in the last test, where
// a worker thread does the writing. Every test gets its own controller and database, so record
// numbers can repeat between tests.
constexpr int kUser = 1002;
// Messages of two days ago (UTC): the read marks' age limit runs on the
// real clock. "Now" of the applier is a day later.
const uint32_t kT0 = static_cast<uint32_t>(DateTimeToUnix(Now())) - 2 * 86400;
const int64_t kNow = kT0 + 86400;
// A message of 15 December 2025, 10:00 UTC, for the date placeholders.
constexpr uint32_t kDecember = 1765792800;

// A query with no row gives -1, so a missing row can't pass for a stored 0; COUNT(*) does return a
// row and gives 0 when nothing matches.
int64_t Int(TADOSimpleBridge& b, const std::string& sql, const localdb::TDbParams& p = {})
{
  TBridgeSelect q(&b);
  q.Open(sql, p);
  return q.Eof() ? -1 : q.FieldAsInt64(0);
}

std::string Str(TADOSimpleBridge& b, const std::string& sql, const localdb::TDbParams& p = {})
{
  TBridgeSelect q(&b);
  q.Open(sql, p);
  return q.Eof() ? std::string("<none>") : q.FieldAsString(0);
}

std::string Xml(const std::vector<std::pair<int, TTaskXmlValue>>& fields)
{
  TXMLTaskMsg x;
  for (const auto& [i, v] : fields) x.SetTagValue(i, v);
  return x.XMLContent();
}

TTaskRecordIn Rec(int serverId, int number, std::string bytes, int sender, uint32_t time, bool own = false)
{
  TTaskRecordIn r;
  r.ServerId = serverId;
  r.Number = number;
  r.Bytes = std::move(bytes);
  r.SenderId = sender;
  r.Time = time;
  r.Own = own;
  return r;
}

// A new task of 1001 with the user as executor.
TTaskRecordIn NewTask(int number, int sender = 1001, bool own = false)
{
  // The parent reference is 0:0 because the record starts a task, so the task takes the record's
  // own address: number 10 becomes task 1:10. The customer stays 1001 even when another sender is
  // given.
  return Rec(1, number,
             BuildTaskRecord(0, 0, W("Отчёт"), 0, 0, kTaskRecNewTask,
                             Xml({{kTxmlCustomerId, int64_t{1001}},
                                  {kTxmlExecutorId, int64_t{kUser}},
                                  {kTxmlMessageText, W("Отчёт за год")}})),
             sender, kT0, own);
}

TTaskRecordIn Message(int number, int taskNumber, const std::string& xml, int sender, uint32_t time, bool own = false,
                      int kind = kTaskRecMessage, int itemNumber = 0)
{
  return Rec(1, number, BuildTaskRecord(1, taskNumber, "", itemNumber ? 1 : 0, itemNumber, kind, xml), sender, time,
             own);
}

class TaskApplyTest : public ::testing::Test {
 protected:
  // The data folder, catalogue client and user are set before TryOpenDB, and the applier is made
  // once the database is open. Its clock is replaced last, so its age checks count from kNow and
  // not from the moment the test runs.
  void SetUp() override
  {
    uitest::App();
    M.Client.GetOrCreateCatalog(kCatKeywords);
    for (int u : {1001, 1002, 1003}) M.AddBoth(kCatUsers, u, "user" + std::to_string(u), "");
    C.DataFolder = M.Folder + "/users/";
    C.SetCatalogClient(&M.Client);
    C.SetUserId(kUser);
    ASSERT_TRUE(C.TryOpenDB());
    A = C.MakeApplier();
    ASSERT_TRUE(A);
    A->NowUtc = [] { return kNow; };
  }
  // One batch through the worker's step and the GUI thread's.
  bool Apply(const std::vector<TTaskRecordIn>& records)
  {
    Batch.Clear();
    const bool ok = A->ApplyBatch(records, Batch);
    // The counts are taken here because TaskBatchDone takes the lists over; tests compare these
    // numbers after Apply, not the batch.
    NewCount = Batch.New.Count();
    ChangedCount = Batch.Changed.Count();
    DeferredCount = static_cast<int>(Batch.Deferred.size());
    C.OnTasksApplied = [this](const TTaskBatch& b) { AddedCount = b.Added.Count(); };
    C.TaskBatchDone(Batch);
    return ok;
  }
  TADOSimpleBridge& B() { return *C.Bridge(); }

  // Members are destroyed in reverse order: the applier goes before the controller that made it,
  // and the controller before the catalogue client it was given from M.
  kyv_model_test::TModelWithDb M;
  TControlTasks C;
  std::unique_ptr<TTaskApplier> A;
  TTaskBatch Batch;
  int NewCount = 0, ChangedCount = 0, DeferredCount = 0, AddedCount = 0;
};

TEST_F(TaskApplyTest, NewTaskThenAMessageWithAnItem)
{
  ASSERT_TRUE(Apply({NewTask(10)}));
  EXPECT_EQ(NewCount, 1);
  EXPECT_EQ(AddedCount, 1);
  ASSERT_NE(C.AllTasks().Find(1, 10), nullptr);
  EXPECT_EQ(Int(B(), "SELECT TASK_IS_NEW FROM TASKS WHERE TASK_NUMID=10"), 1);
  EXPECT_EQ(Int(B(), "SELECT TASK_MY FROM TASKS WHERE TASK_NUMID=10"), 3);
  EXPECT_EQ(Str(B(), "SELECT TASK_SUBJECT FROM TASKS WHERE TASK_NUMID=10"), W("Отчёт"));
  // Dates are stored as Unix seconds of local wall time, not UTC. At UTC+3, for example, the row
  // holds kT0 + 10800.
  const int64_t local = DateTimeToUnix(UnixToLocalDateTime(kT0));
  EXPECT_EQ(Int(B(), "SELECT TASK_DATE_CREATED FROM TASKS WHERE TASK_NUMID=10"), local);
  EXPECT_EQ(Int(B(), "SELECT COUNT(*) FROM HISTORY WHERE MSG_TASK_NUMID=10"), 1);

  // 1001 adds an item, names 1003 a participant and sets the stage.
  TXMLTaskMsg x;
  x.SetString(kTxmlMessageText, W("Пункт"));
  x.AddItemName(0, 0, "1.");
  x.SetString(kTxmlSpectators, "2:1003");
  x.SetInt(kTxmlNewStatus, 150);
  ASSERT_TRUE(Apply({Message(11, 10, x.XMLContent(), 1001, kT0 + 60)}));
  EXPECT_EQ(NewCount, 0);
  EXPECT_EQ(ChangedCount, 1);
  EXPECT_EQ(Str(B(), "SELECT MSG_PAR_NAME FROM HISTORY WHERE MSG_NUMID=11"), "1.");
  EXPECT_EQ(Int(B(), "SELECT MSG_PAR_STATUS FROM HISTORY WHERE MSG_NUMID=11"), kItemOpen);
  const TTaskMsg* t = C.AllTasks().Find(1, 10);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Stage, 150);
  EXPECT_EQ(t->Modified, local + 60);
  EXPECT_TRUE(t->IsNew);
  EXPECT_TRUE(t->Flags & kTaskFlagItemsChanged);
  // The participant set was resolved on the GUI thread and written.
  EXPECT_GT(t->SpectatorSet, 0);
  EXPECT_EQ(Int(B(), "SELECT TASK_SPECTATORID FROM TASKS WHERE TASK_NUMID=10"), t->SpectatorSet);
  EXPECT_TRUE(C.Spectators().SetHasUser(1003, t->SpectatorSet));

  // INFOMSG keeps the highest number taken.
  std::string packed;
  ASSERT_EQ(C.MsgsIDStorage().ReadLastIDs(static_cast<int>(kTaskMsgGroup), packed), 1);
  // Byte 4 of the packed text holds the low byte of the highest number, and 11 is 0x0b. One byte
  // is enough to compare because the numbers here stay below 256.
  EXPECT_EQ(packed.substr(4, 1), std::string(1, '\x0b'));
}

TEST_F(TaskApplyTest, OwnEchoAppliesOnce)
{
  ASSERT_TRUE(Apply({NewTask(10)}));
  C.ReadingSynchro().MarkRead(1, 10, kT0);
  ASSERT_EQ(C.ReadingSynchro().PendingCount(), 1);
  const std::string xml = Xml({{kTxmlMessageText, std::string("done")}, {kTxmlNewStatus, int64_t{200}}});
  // The user's own message, applied as sent and again as the server echoes it.
  ASSERT_TRUE(Apply({Message(11, 10, xml, kUser, kT0 + 5, true), Message(11, 10, xml, kUser, kT0 + 5, true)}));
  // Both copies came in one batch, so the second has to be recognised against a row written
  // earlier in the same batch, not just against earlier batches.
  EXPECT_EQ(Int(B(), "SELECT COUNT(*) FROM HISTORY WHERE MSG_NUMID=11"), 1);
  // Writing in a task counts as reading it: the user's message clears the flag in the row, the
  // pending mark and the flag of the loaded object.
  EXPECT_EQ(Int(B(), "SELECT TASK_IS_NEW FROM TASKS WHERE TASK_NUMID=10"), 0);
  EXPECT_EQ(C.ReadingSynchro().PendingCount(), 0) << "no read mark remains for the task";
  EXPECT_FALSE(C.AllTasks().Find(1, 10)->IsNew);

  // A new task echoed: one row, one object.
  ASSERT_TRUE(Apply({NewTask(20, kUser, true), NewTask(20, kUser, true)}));
  EXPECT_EQ(NewCount, 1);
  EXPECT_EQ(Int(B(), "SELECT COUNT(*) FROM TASKS WHERE TASK_NUMID=20"), 1);
  int objects = 0;
  for (int i = 0; i < C.AllTasks().Count(); ++i) objects += C.AllTasks().Item(i)->Number == 20;
  EXPECT_EQ(objects, 1);
}

TEST_F(TaskApplyTest, OldMessageDoesNotMakeTheTaskNewAndUnsubscribeKeepsTookPart)
{
  ASSERT_TRUE(Apply({NewTask(10)}));
  B().ExecSQL("UPDATE TASKS SET TASK_IS_NEW=0");
  C.LoadAllTasks();
  // 181 days before the applier's clock. The message has a higher number than the task but an old
  // time, and it is the time that keeps the task from becoming new.
  const uint32_t old = static_cast<uint32_t>(kNow - 181LL * 86400);
  ASSERT_TRUE(Apply({Message(11, 10, Xml({{kTxmlMessageText, std::string("old")}}), 1001, old)}));
  EXPECT_EQ(Int(B(), "SELECT TASK_IS_NEW FROM TASKS WHERE TASK_NUMID=10"), 0);
  ASSERT_TRUE(Apply({Message(12, 10, Xml({{kTxmlUnsubscribe, true}}), kUser, kT0 + 9)}));
  // The value was 3 after the new task. Unsubscribing clears bit 1 and leaves bit 2, so 3 becomes
  // 2 and not 0.
  EXPECT_EQ(Int(B(), "SELECT TASK_MY FROM TASKS WHERE TASK_NUMID=10"), 2);
}

TEST_F(TaskApplyTest, PublishedDraftGetsItsCreationDateNow)
{
  const std::string draft = Xml({{kTxmlState, int64_t{kTaskStateDraft}}, {kTxmlMessageText, std::string("d")}});
  ASSERT_TRUE(Apply({Rec(1, 30, BuildTaskRecord(0, 0, "d", 0, 0, kTaskRecNewTask, draft), kUser, kT0)}));
  ASSERT_TRUE(Apply({Rec(1, 31,
                         BuildTaskRecord(1, 30, "d", 0, 0, kTaskRecRootReplaced,
                                         Xml({{kTxmlState, int64_t{0}}, {kTxmlMessageText, std::string("d")}})),
                         kUser, kT0 + 3600)}));
  const int64_t local = DateTimeToUnix(UnixToLocalDateTime(kT0 + 3600));
  EXPECT_EQ(Int(B(), "SELECT TASK_DATE_CREATED FROM TASKS WHERE TASK_NUMID=30"), local);
  EXPECT_EQ(Int(B(), "SELECT TASK_DATE_MODIFY FROM TASKS WHERE TASK_NUMID=30"), local);
  EXPECT_EQ(C.AllTasks().Find(1, 30)->Created, local);
}

TEST_F(TaskApplyTest, AutomaticItemIsNamedAfterTheTemplatesItems)
{
  ASSERT_TRUE(Apply({NewTask(10)}));
  B().ExecSQL("UPDATE TASKS SET TASK_STATE=3 WHERE TASK_NUMID=10");
  // The template item "5." and an item "5.6." made from it earlier.
  B().ExecSQL("INSERT INTO HISTORY VALUES (1, 50, 1, 10, 1001, 0, ?, '5.', 70, 0, 0, 1003)",
              {Xml({{kTxmlMessageText, W("Отчёт за [Месяца+1], [квартал] квартал, [слово]")}})});
  // The INSERT names no columns, so its values follow the column order of HISTORY and have to
  // change with it.
  B().ExecSQL("INSERT INTO HISTORY VALUES (1, 51, 1, 10, 1001, 0, '', '5.6.', 100, 0, 0, 0)");
  // The record itself brings no XML and no sender; item 50 is named as its template, and the text
  // and executor come from there. The date is mid-month, so no time zone moves it into another
  // month or quarter.
  ASSERT_TRUE(Apply({Message(60, 10, "", 0, kDecember, false, kTaskRecAutoItem, 50)}));
  // The template's name "5." is the prefix and 5.6. is already taken below it, so the next item is
  // 5.7.
  EXPECT_EQ(Str(B(), "SELECT MSG_PAR_NAME FROM HISTORY WHERE MSG_NUMID=60"), "5.7.");
  EXPECT_EQ(Int(B(), "SELECT MSG_PAR_EXECUTORID FROM HISTORY WHERE MSG_NUMID=60"), 1003);
  TXMLTaskMsg stored;
  // [слово] is no known placeholder, so it has to come through unchanged. For the others, month 12
  // + 1 wraps to month 1, and the quarter is (12 - 1) / 3 + 1 = 4.
  stored.SetXMLContent(Str(B(), "SELECT MSG_XML FROM HISTORY WHERE MSG_NUMID=60"));
  // December: the next month in the tag's case, capitalised; quarter 4.
  EXPECT_EQ(stored.GetString(kTxmlMessageText), W("Отчёт за Января, 4 квартал, [слово]"));
  EXPECT_EQ(Int(B(), "SELECT TASK_STATE FROM TASKS WHERE TASK_NUMID=10"), 0) << "the task reopens";
}

TEST_F(TaskApplyTest, MessageEditKeepsThePreviousVersion)
{
  ASSERT_TRUE(Apply({NewTask(10)}));
  ASSERT_TRUE(Apply({Message(11, 10, Xml({{kTxmlMessageText, std::string("first")}}), kUser, kT0 + 1)}));
  TXMLTaskMsg edit;
  edit.SetEditedMessage(1, 11, "second");
  ASSERT_TRUE(Apply({Message(12, 10, edit.XMLContent(), kUser, kT0 + 2)}));
  EXPECT_EQ(Int(B(), "SELECT COUNT(*) FROM TASK_EDITED WHERE TE_ROOTNUMID=10"), 1);
  EXPECT_EQ(TaskXmlMessageText(Str(B(), "SELECT MSG_XML FROM HISTORY WHERE MSG_NUMID=11")), "second");
  // Someone else's message edited by 1003, who has no part: dropped.
  ASSERT_TRUE(Apply({Message(13, 10, [] {
                       TXMLTaskMsg e;
                       e.SetEditedMessage(1, 11, "third");
                       return e.XMLContent();
                     }(),
                             1003, kT0 + 3)}));
  // A refused record is put in Deferred and the batch still succeeds, so Apply returned true. The
  // checks below show that it changed neither the message nor the history.
  EXPECT_EQ(DeferredCount, 1);
  EXPECT_EQ(TaskXmlMessageText(Str(B(), "SELECT MSG_XML FROM HISTORY WHERE MSG_NUMID=11")), "second");
  EXPECT_EQ(Int(B(), "SELECT COUNT(*) FROM HISTORY WHERE MSG_NUMID=13"), 0);
}

TEST_F(TaskApplyTest, DeletesByRightAndOfUnloadedTasks)
{
  ASSERT_TRUE(Apply({NewTask(10), NewTask(20)}));
  const auto del = [](int number, int task, int sender) {
    return Rec(1, number, BuildTaskRecord(1, task, "", 0, 0, kTaskRecDelete, ""), sender, kT0 + 10);
  };
  // 1003 takes no part in task 10: ignored, its rows stay.
  ASSERT_TRUE(Apply({del(11, 10, 1003)}));
  EXPECT_EQ(DeferredCount, 1);
  EXPECT_EQ(Int(B(), "SELECT COUNT(*) FROM TASKS WHERE TASK_NUMID=10"), 1);
  EXPECT_EQ(C.AllTasks().Find(1, 10)->State, kTaskStateOpen);
  // Its author deletes it: rows gone, the loaded task marked.
  ASSERT_TRUE(Apply({del(12, 10, 1001)}));
  EXPECT_EQ(Int(B(), "SELECT COUNT(*) FROM TASKS WHERE TASK_NUMID=10"), 0);
  EXPECT_EQ(Int(B(), "SELECT COUNT(*) FROM HISTORY WHERE MSG_TASK_NUMID=10"), 0);
  EXPECT_EQ(C.AllTasks().Find(1, 10)->State, kTaskStateDeleted);
  // A task that is not loaded still loses its rows.
  C.AllTasks().Clear();
  // With the list empty there is no loaded object to consult, so this delete has to work from the
  // stored rows.
  ASSERT_TRUE(Apply({del(13, 20, 1001)}));
  EXPECT_EQ(Int(B(), "SELECT COUNT(*) FROM TASKS WHERE TASK_NUMID=20"), 0);
  EXPECT_EQ(Int(B(), "SELECT COUNT(*) FROM HISTORY WHERE MSG_TASK_NUMID=20"), 0);
}

TEST_F(TaskApplyTest, ShortRecordIsSkippedAndAFailedBatchRollsBack)
{
  std::string cut = NewTask(11).Bytes;
  // Losing the last three bytes leaves the record shorter than its contents need. The tasks before
  // and after it in the batch are still stored, which gives the two rows.
  cut.resize(cut.size() - 3);
  ASSERT_TRUE(Apply({NewTask(10), Rec(1, 11, cut, 1001, kT0), NewTask(12)}));
  EXPECT_EQ(Int(B(), "SELECT COUNT(*) FROM TASKS"), 2);
  std::string packed;
  ASSERT_EQ(C.MsgsIDStorage().ReadLastIDs(static_cast<int>(kTaskMsgGroup), packed), 1);
  EXPECT_EQ(static_cast<uint8_t>(packed[4]), 12);

  // TASKS gone: the message's HISTORY row is written, then its task update
  // fails; the whole batch goes back and the maxima stay at 12.
  B().ExecSQL("DROP TABLE TASKS");
  Batch.Clear();
  EXPECT_FALSE(A->ApplyBatch({Message(20, 10, Xml({{kTxmlMessageText, std::string("x")}}), 1001, kT0)}, Batch));
  EXPECT_EQ(Int(B(), "SELECT COUNT(*) FROM HISTORY WHERE MSG_NUMID=20"), 0);
  ASSERT_EQ(C.MsgsIDStorage().ReadLastIDs(static_cast<int>(kTaskMsgGroup), packed), 1);
  EXPECT_EQ(static_cast<uint8_t>(packed[4]), 12);
  // A failed batch must leave nothing for the GUI thread to take, or the loaded tasks would show a
  // change the database lacks.
  EXPECT_EQ(Batch.Changed.Count() + Batch.New.Count(), 0);
}

// The worker: an own record applied when its send completes, the server's
// pushed copy skipped, another user's message applied; each batch reaches
// the loaded tasks through the GUI thread.
TEST_F(TaskApplyTest, WorkerAppliesAnOwnRecordOnce)
{
  TTaskThread worker(C);
  // The clock is replaced before Start, while the worker can't be reading it yet.
  worker.Applier()->NowUtc = [] { return kNow; };
  worker.Start();
  const std::string record = NewTask(40, kUser, true).Bytes;
  auto* sent = new TSIPMJob(0, 0, kUser, kTaskMsgTypeCode, record, 0x7FFFFFFF);
  // The fields a server's answer would supply are filled in by hand, so the job looks like a
  // completed send.
  sent->ServerId = 1;
  sent->MsgNumber = 40;
  sent->Time = kT0;
  sent->Text = record;
  worker.AddJob(sent);
  // Waiting here makes sure the own record is applied before its pushed copy is queued, so the
  // copy meets a stored record.
  ASSERT_TRUE(uitest::WaitFor([&] { return C.AllTasks().Find(1, 40) != nullptr; }, 60000));
  const auto pushed = [](int number, const std::string& text, int sender, uint32_t time) {
    auto* job = new TRIPMJob;
    job->ServerId = 1;
    job->MsgNumber = static_cast<uint32_t>(number);
    job->Id = static_cast<uint32_t>(sender);
    job->TypeCode = kTaskMsgTypeCode;
    job->Time = time;
    job->Text = text;
    return job;
  };
  worker.AddJob(pushed(40, record, kUser, kT0));
  worker.AddJob(pushed(41, Message(41, 40, Xml({{kTxmlMessageText, std::string("ok")}}), 1001, kT0 + 1).Bytes, 1001,
                       kT0 + 1));
  ASSERT_TRUE(uitest::WaitFor(
      [&] { return Int(B(), "SELECT COUNT(*) FROM HISTORY WHERE MSG_NUMID=41") == 1 && worker.RecordsApplied() == 2; },
      60000));
  // The row is written on the worker before the loaded task is updated on this thread, so the
  // object needs a wait of its own.
  EXPECT_TRUE(uitest::WaitFor([&] { return C.AllTasks().Find(1, 40)->Modified == DateTimeToUnix(UnixToLocalDateTime(kT0 + 1)); }, 60000));
  EXPECT_EQ(worker.RecordsApplied(), 2) << "the pushed copy of the own record is skipped";
  EXPECT_EQ(Int(B(), "SELECT COUNT(*) FROM HISTORY WHERE MSG_TASK_NUMID=40"), 2);
}

}  // namespace
