// The controller's single updates and reads on the GUI thread, the marks
// and reminders the server-kept objects give the loaded tasks, the bus
// events it answers and the worker's first load.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IPM/tasks/ControlTasks.h"
#include "IPM/tasks/TaskApply.h"
#include "IPM/tasks/TaskExchange.h"
#include "IPM/tasks/TaskThread.h"
#include "IPM/tasks/core/TaskRecord.h"
#include "IPM/tasks/core/TaskXml.h"
#include "SDK/ADOSimpleBridge.h"
#include "SDK/KYVEvents.h"
#include "catalogue/CatalogIDs.h"
#include "catalogue/tests/model_fixture.h"
#include "controls/TrayInformers.h"
#include "platform/core/cp1251.h"
#include "platform/core/datetime.h"
#include "platform/msg/msg.h"
#include "platform/ui/menus.h"
#include "platform/ui/tests/ui_harness.h"
#include "session/Jobs.h"
#include "session/OnlineObjects.h"

namespace {

constexpr int kUser = 1002;
const uint32_t kT0 = static_cast<uint32_t>(DateTimeToUnix(Now())) - 2 * 86400;

int64_t Int(TADOSimpleBridge& b, const std::string& sql)
{
  TBridgeSelect q(&b);
  q.Open(sql);
  return q.Eof() ? -1 : q.FieldAsInt64(0);
}

// A new task of 1001 for the user, then a message in it.
std::vector<TTaskRecordIn> TwoRecords(int number)
{
  TXMLTaskMsg task;
  task.SetInt(kTxmlCustomerId, 1001);
  task.SetInt(kTxmlExecutorId, kUser);
  task.SetString(kTxmlMessageText, W("Отчёт за год"));
  TXMLTaskMsg msg;
  msg.SetString(kTxmlMessageText, "second");
  std::vector<TTaskRecordIn> out(2);
  out[0].ServerId = 1;
  out[0].Number = number;
  out[0].SenderId = 1001;
  out[0].Time = kT0;
  out[0].Bytes = BuildTaskRecord(0, 0, W("Отчёт"), 0, 0, kTaskRecNewTask, task.XMLContent());
  out[1].ServerId = 1;
  out[1].Number = number + 1;
  out[1].SenderId = 1001;
  out[1].Time = kT0 + 5;
  out[1].Bytes = BuildTaskRecord(1, number, "", 0, 0, kTaskRecMessage, msg.XMLContent());
  return out;
}

class TaskControlTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    uitest::App();
    for (int u : {1001, 1002}) M.AddBoth(kCatUsers, u, "user" + std::to_string(u), "");
    C.DataFolder = M.Folder + "/users/";
    C.SetCatalogClient(&M.Client);
    C.OnlineObjects = &Objects;
    C.SetUserId(kUser);
    ASSERT_TRUE(C.TryOpenDB());
  }
  // Stores tasks 1:10 and 1:20 (each with a message) and loads them.
  void StoreTasks()
  {
    std::unique_ptr<TTaskApplier> a = C.MakeApplier();
    TTaskBatch batch;
    std::vector<TTaskRecordIn> records = TwoRecords(10);
    for (TTaskRecordIn& r : TwoRecords(20)) records.push_back(std::move(r));
    ASSERT_TRUE(a->ApplyBatch(records, batch));
    C.TaskBatchDone(batch);
    ASSERT_EQ(C.LoadAllTasks(), 2);
  }
  TTaskMsg& Task(int number) { return *C.AllTasks().Find(1, number); }

  kyv_model_test::TModelWithDb M;
  TOnlineObjContainer Objects;
  TControlTasks C;
};

TEST_F(TaskControlTest, SetTaskIsNewWritesTheRowAndTellsTheList)
{
  StoreTasks();
  ASSERT_TRUE(Task(10).IsNew);
  std::vector<int> told;
  C.OnTaskUpdated = [&](TTaskMsg& t) { told.push_back(t.Number); };
  ASSERT_TRUE(C.SetTaskIsNew(Task(10), false, true));
  EXPECT_FALSE(Task(10).IsNew);
  EXPECT_EQ(Int(*C.Bridge(), "SELECT TASK_IS_NEW FROM TASKS WHERE TASK_NUMID=10"), 0);
  EXPECT_EQ(Int(*C.Bridge(), "SELECT TASK_IS_NEW FROM TASKS WHERE TASK_NUMID=20"), 1) << "the other row stays";
  ASSERT_TRUE(C.SetTaskIsNew(Task(20), false, false));
  EXPECT_EQ(told, std::vector<int>{10}) << "told only when asked";
  // The flag survives a reload.
  C.LoadAllTasks();
  EXPECT_FALSE(Task(10).IsNew);
  // Without a database nothing changes and the answer says so.
  TControlTasks closed;
  TTaskMsg t = Task(20);
  t.IsNew = true;
  EXPECT_FALSE(closed.SetTaskIsNew(t, false, true));
  EXPECT_TRUE(t.IsNew);
}

TEST_F(TaskControlTest, GetMessageXmlReadsOneMessageOfOneTask)
{
  StoreTasks();
  const std::string xml = C.GetMessageXml(1, 11, 1, 10);
  TXMLTaskMsg x;
  x.SetXMLContent(xml);
  EXPECT_EQ(x.GetString(kTxmlMessageText), "second");
  EXPECT_EQ(C.GetMessageXml(1, 11, 1, 20), "") << "a message of another task";
  EXPECT_EQ(C.GetMessageXml(1, 99, 1, 10), "");
  TControlTasks closed;
  EXPECT_EQ(closed.GetMessageXml(1, 11, 1, 10), "");
}

// Marks and reminders are the objects' tags under the task's display
// number; only tasks whose value moved are reported.
TEST_F(TaskControlTest, MarksAndRemindersFollowTheServerKeptObjects)
{
  StoreTasks();
  TOnlineObjInfo* marks = Objects.GetObject(kTaskMarksTypeCode, true);
  TOnlineObjInfo* reminders = Objects.GetObject(kTaskRemindersTypeCode, true);
  const std::string a10 = TaskDisplayNumber(1, 10), a20 = TaskDisplayNumber(1, 20);
  marks->Tags().SetValue(a10, W("2;не забыть"));
  marks->Tags().SetValue(a20, "3");
  const int64_t later = TaskLocalNow() + 3600;
  reminders->Tags().SetValue(a20, std::to_string(later) + ";x");
  std::vector<std::vector<int>> reported;
  C.OnTasksRefreshed = [&](const std::vector<TTaskMsg*>& changed) {
    std::vector<int> n;
    for (const TTaskMsg* t : changed) n.push_back(t->Number);
    reported.push_back(n);
  };
  int hotButton = 0;
  C.OnUpdateHotButton = [&] { ++hotButton; };
  C.RefreshMarksAndReminders();
  EXPECT_EQ(Task(10).MarkKind, 2);
  EXPECT_EQ(Task(20).MarkKind, 3);
  EXPECT_EQ(Task(10).Remind, 0);
  EXPECT_EQ(Task(20).Remind, later);
  EXPECT_FALSE(Task(20).ReminderHandled);
  EXPECT_TRUE(C.MarksRefreshed() && C.RemindersRefreshed());
  EXPECT_EQ(hotButton, 1);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0], (std::vector<int>{10, 20}));
  // The smallest mark kind for the hot bar.
  TMessage m;
  m.Msg = RM_GET_COUNT_ATTANTION_ON;
  C.HandleBusMessage(m);
  EXPECT_EQ(m.Result, 2);
  m.Result = 1;  // another part has a smaller one
  C.HandleBusMessage(m);
  EXPECT_EQ(m.Result, 1);

  // Nothing moved: nothing reported. One mark moves: that task only, and
  // only the mark object is looked at.
  C.RefreshMarksAndReminders();
  EXPECT_EQ(reported.size(), 1u);
  marks->Tags().SetValue(a10, "");
  reminders->Tags().SetValue(a10, "123");
  C.RefreshMarksAndReminders(marks);
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_EQ(reported[1], std::vector<int>{10});
  EXPECT_EQ(Task(10).MarkKind, 0);
  EXPECT_EQ(Task(10).Remind, 0) << "the reminder object was not asked";
}

TEST_F(TaskControlTest, RunCommandsOpenTasksByNumberOrShowAKeyword)
{
  StoreTasks();
  std::vector<int> opened;
  std::vector<std::string> keywords;
  C.OnOpenTaskWindow = [&](TTaskMsg& t) { opened.push_back(t.Number); };
  C.OnShowTasksByKeyword = [&](const std::string& k) { keywords.push_back(k); };
  struct TCase {
    std::string text;
    LRESULT result;
  };
  const std::vector<TCase> cases = {
      {W("задача ") + TaskDisplayNumber(1, 20), 1},
      {W("ЗАДАЧА ") + TaskDisplayNumber(1, 10), 1},  // any case
      {W("задача ") + TaskDisplayNumber(1, 99), 1},  // not loaded: handled, nothing opens
      {"keywordtasks:" + W("отчёт"), 1},
      {"http://example.org/", 0},
  };
  for (const TCase& c : cases) {
    TMessage m;
    m.Msg = RM_RUN_COMMAND;
    m.LParam = reinterpret_cast<LPARAM>(&c.text);
    C.HandleBusMessage(m);
    EXPECT_EQ(m.Result, c.result) << cp1251_to_utf8(c.text);
  }
  EXPECT_EQ(opened, (std::vector<int>{20, 10}));
  EXPECT_EQ(keywords, std::vector<std::string>{W("отчёт")});
  // The tray's notice of a task (kind 6) opens it; a kind of messages does
  // not.
  TOneInformer info;
  info.Kind = 6;
  info.Id1 = 1;
  info.Id2 = 20;
  for (WPARAM kind : {WPARAM(6), WPARAM(0)}) {
    TMessage m;
    m.Msg = RM_INFORMER_RUNNED;
    m.WParam = kind;
    m.LParam = reinterpret_cast<LPARAM>(&info);
    C.HandleBusMessage(m);
  }
  EXPECT_EQ(opened, (std::vector<int>{20, 10, 20}));
}

// The hot-button menu lists the marked tasks under their mark's folder.
TEST_F(TaskControlTest, HotMenuListsMarkedTasks)
{
  StoreTasks();
  Objects.GetObject(kTaskMarksTypeCode, true)->Tags().SetValue(TaskDisplayNumber(1, 20), "1");
  C.RefreshMarksAndReminders();
  std::vector<std::string> items;
  C.AddHotMenuItem = [&](const std::string& name, const std::string& caption, TMenuItem*, TNotifyEvent,
                         int) -> TMenuItem* {
    items.push_back(name + "|" + caption);
    return reinterpret_cast<TMenuItem*>(&items);  // any non-null item
  };
  TMessage m;
  m.Msg = RM_UPDATE_HOTBTN_POPUP_MENU;
  m.WParam = 1;
  C.HandleBusMessage(m);
  EXPECT_EQ(m.Result, 1);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], "miOpenTaskMsg_" + TaskDisplayNumber(1, 20) + "|" + W("Отчёт"));
  EXPECT_EQ(items[1], "|-");
}

TEST_F(TaskControlTest, OfflineDeleteAndAttentionBeforeTheFirstSync)
{
  StoreTasks();
  std::string error;
  EXPECT_FALSE(C.RequestDeleteTask(Task(10), error));
  EXPECT_EQ(error, TaskOfflineErrorText());
  // No exchange yet: the attention pass only asks again in a minute.
  EXPECT_EQ(C.AttentionPass(1000000), 1000060);
  TMessage m;
  m.Msg = RM_TIMER_REMIND_UPDATE;
  m.WParam = 2000000;
  C.HandleBusMessage(m);
  EXPECT_EQ(m.Result, 2000060);
}

// The exchange's worker loads the stored tasks first and hands them over
// on the GUI thread; the marks follow at once. A new database stops the
// exchange before it closes the old one.
TEST_F(TaskControlTest, ExchangeWorkerLoadsTheStoredTasksFirst)
{
  StoreTasks();
  Objects.GetObject(kTaskMarksTypeCode, true)->Tags().SetValue(TaskDisplayNumber(1, 10), "2");
  C.AllTasks().Clear();
  C.StartExchange(nullptr);
  ASSERT_NE(C.Exchange(), nullptr);
  ASSERT_TRUE(uitest::WaitFor([&] { return C.Exchange()->Worker()->Loaded(); }, 60000));
  EXPECT_EQ(C.AllTasks().Count(), 2);
  EXPECT_EQ(Task(10).MarkKind, 2) << "marks refreshed after the first load";
  // An own send that completed is applied through the worker (a copy: the
  // delivery frees the job).
  TXMLTaskMsg x;
  x.SetString(kTxmlMessageText, "mine");
  TSIPMJob sent(0, 0, kUser, kTaskMsgTypeCode, BuildTaskRecord(1, 10, "", 0, 0, 0, x.XMLContent()), 0x7FFFFFFF);
  sent.ServerId = 1;
  sent.MsgNumber = 30;
  sent.Time = kT0 + 60;
  // The window that sent it hears of the completion first.
  std::vector<std::pair<WPARAM, LPARAM>> told;
  const HWND window = AllocateHWnd([&](TMessage& m) {
    if (m.Msg == kTaskJobDoneMsg) told.push_back({m.WParam, m.LParam});
  });
  sent.StarterWnd = window;
  C.OnTaskJobDone(&sent);
  // A send that failed is told with its error and never applied.
  TSIPMJob failed(0, 0, kUser, kTaskMsgTypeCode, BuildTaskRecord(1, 10, "", 0, 0, 0, x.XMLContent()), 0x7FFFFFFF);
  failed.ServerId = 1;
  failed.MsgNumber = 31;
  failed.SetUserError(7);
  failed.StarterWnd = window;
  C.OnTaskJobDone(&failed);
  DeallocateHWnd(window);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].first, reinterpret_cast<WPARAM>(&sent));
  EXPECT_EQ(told[0].second, 0);
  EXPECT_EQ(told[1].second, 7);
  EXPECT_FALSE(C.Exchange()->OwnJobDone(&failed));
  ASSERT_TRUE(uitest::WaitFor(
      [&] { return Int(*C.Bridge(), "SELECT COUNT(*) FROM HISTORY WHERE MSG_NUMID=30 AND MSG_TASK_NUMID=10") == 1; },
      60000));
  ASSERT_TRUE(C.TryOpenDB());
  EXPECT_EQ(C.Exchange(), nullptr);
}

}  // namespace
