// The conversation window against the real kyvd on a private MariaDB: the
// customer 1001, the executor 1002 and the co-participant 1003 each have a
// task controller of their own (own data folder, own session) and open the
// task's window; every change goes through the window's road to the server
// and comes back through the controllers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "IPM/tasks/ControlTasks.h"
#include "IPM/tasks/ReadingSynchro.h"
#include "IPM/tasks/TaskApply.h"
#include "IPM/tasks/TaskExchange.h"
#include "IPM/tasks/TaskSending.h"
#include "IPM/tasks/core/TaskRecord.h"
#include "IPM/tasks/core/TaskXml.h"
#include "IPM/tasks/ui/FormTaskEdit.h"
#include "IPM/tasks/ui/FormTaskTyping.h"
#include "IPM/tasks/ui/TaskForms.h"
#include "IPM/tasks/ui/TaskStageBar.h"
#include "IPM/tasks/ui/tests/task_window_e2e_fixture.h"
#include "controls/FormControllers.h"
#include "controls/WTRichEdit.h"
#include "SDK/ADOSimpleBridge.h"
#include "catalogue/CatalogIDs.h"
#include "catalogue/tests/model_fixture.h"
#include "platform/core/cp1251.h"
#include "platform/core/datetime.h"
#include "platform/ui/menus.h"
#include "platform/ui/stdctrls.h"
#include "platform/ui/tests/ui_harness.h"
#include "session/OnlineClient.h"
#include "session/tests/e2e_fixture.h"

namespace {

const uint8_t kPass[16] = {'s', 'e', 'c', 'r', 'e', 't', '-', 'p', 'a', 's', 's', 'w', 'o', 'r', 'd', '!'};
const uint8_t kKey[16] = {0xA1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

int64_t Count(TADOSimpleBridge& b, const std::string& sql)
{
  TBridgeSelect q(&b);
  q.Open(sql);
  return q.Eof() ? -1 : q.FieldAsInt64(0);
}

using kyv_taskui_test::TInstall;
using kyv_taskui_test::TScript;

class TaskWindowE2ETest : public kyvsession::TSessionE2EFixture {
 protected:
  static void SetUpTestSuite()
  {
    uitest::App();
    kyvsession::TSessionE2EFixture::SetUpTestSuite();
  }
  void SetUp() override
  {
    kyvtest::KyvdFixture::SetUp();
    // The local databases' scripts from the source tree, wherever the
    // test runs from.
    SetSqlResourceFolder(std::string(KYV_SOURCE_DIR) + "/res/sql/");
    for (uint32_t u : {1001u, 1002u, 1003u}) AddUser(u, kPass, 1 | 4);
    Sql("INSERT INTO userinfomsgr (kyvid, type, right_) VALUES (1001, 101, 65535), (1002, 101, 65535), "
        "(1003, 101, 65535)");
    StartServer();
    Script.Install();
  }
  void TearDown() override
  {
    CloseAllTaskWindows();
    uitest::ProcessEvents(50);
    for (auto& i : installs_) i->Stop();
    installs_.clear();
    sessions_.clear();
    ResetTaskWindowDialogs();
    kyvtest::KyvdFixture::TearDown();
  }
  TInstall& Install(int user)
  {
    installs_.push_back(std::make_unique<TInstall>());
    TInstall& i = *installs_.back();
    i.Start(user, OnlineSession(static_cast<uint32_t>(user), kPass, kKey));
    EXPECT_TRUE(PumpEventsUntil([&] { return i.C.SyncDone(); }, 30000)) << Log();
    return i;
  }
  // 1001 makes a task for 1002 with 1003 as co-participant, through the
  // one road of the windows; answers its id once 1001 has stored it.
  std::pair<int, int> CreateTask(TInstall& customer, int exRight = 0)
  {
    TTaskView v;
    v.UserId = 1001;
    TXMLTaskMsg x;
    x.SetInt(kTxmlCustomerId, 1001);
    x.SetInt(kTxmlExecutorId, 1002);
    x.SetString(kTxmlSpectators, "2:1003");
    if (exRight) x.SetInt(kTxmlExRight, exRight);
    x.SetString(kTxmlMessageText, W("Квартальный отчёт\r\nСобрать цифры по отделам"));
    std::string error;
    EXPECT_EQ(SendTaskMessage(&customer.C, v, x, error, {}), 0) << error;
    EXPECT_TRUE(PumpEventsUntil([&] { return customer.C.AllTasks().Count() == 1; }, 30000)) << Log();
    const TTaskMsg* t = customer.C.AllTasks().Item(0);
    return t ? std::make_pair(t->ServerId, t->Number) : std::make_pair(0, 0);
  }
  // The steps most tests start with: 1001's installation makes the task
  // (for 1002, 1003 co-participant) and the viewer (1001 himself, or
  // another user on an installation of his own) opens its window; the
  // window is null when any step failed.
  struct TOpened {
    TInstall& Customer;
    TInstall& Viewer;
    int S, N;
    TFormTaskTyping* W;
  };
  TOpened OpenTask(int viewer, int exRight = 0)
  {
    TInstall& customer = Install(1001);
    TInstall& other = viewer == 1001 ? customer : Install(viewer);
    const auto [s, n] = CreateTask(customer, exRight);
    return {customer, other, s, n, s != 0 ? Window(other, s, n) : nullptr};
  }
  TFormTaskTyping* Window(TInstall& i, int s, int n)
  {
    TTaskMsg* t = nullptr;
    EXPECT_TRUE(PumpEventsUntil([&] { return (t = i.Task(s, n)) != nullptr; }, 30000)) << Log();
    if (!t) return nullptr;
    return dynamic_cast<TFormTaskTyping*>(ShowTaskWindow(i.C, &i.M.Client, *t, false, false));
  }
  int64_t HistoryCount(TInstall& i, const std::string& where)
  {
    return Count(*i.C.Bridge(), "SELECT COUNT(*) FROM HISTORY WHERE " + where);
  }

  TScript Script;
  std::vector<std::unique_ptr<TInstall>> installs_;
};

// With the option on, a task arriving for 1002 opens its window minimised
// and unread (the user has not seen it yet).
TEST_F(TaskWindowE2ETest, AnArrivingTaskOpensMinimisedWithTheOption)
{
  TInstall& customer = Install(1001);
  TInstall& executor = Install(1002);
  executor.EnsureWindow = true;
  const auto [s, n] = CreateTask(customer);
  ASSERT_NE(s, 0);
  TFormTaskTyping* w = nullptr;
  ASSERT_TRUE(PumpEventsUntil(
      [&] {
        TTaskMsg* t = executor.Task(s, n);
        w = t ? dynamic_cast<TFormTaskTyping*>(FindTaskWindow(*t)) : nullptr;
        return w != nullptr;
      },
      30000))
      << Log();
  EXPECT_EQ(w->WindowState(), wsMinimized);
  EXPECT_TRUE(executor.Task(s, n)->IsNew);
  EXPECT_TRUE(w->Flasher->Blinking());
}

// The executor's side: opening acknowledges once; items typed in the
// editor go as a group; item 1 done gives 150 (1/2); "Выполнено" with an
// open item asks to mark all.
TEST_F(TaskWindowE2ETest, ExecutorAcknowledgesOnceAndWorksThroughTheItems)
{
  auto [customer, executor, s, n, w] = OpenTask(1002);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(FindTaskWindow(*executor.Task(s, n)), w);
  // Opening it once more brings up the same window.
  EXPECT_EQ(ShowTaskWindow(executor.C, &executor.M.Client, *executor.Task(s, n), false, false), w);
  ASSERT_TRUE(PumpEventsUntil([&] { return executor.Task(s, n)->Stage == 90; }, 30000)) << Log();
  EXPECT_TRUE(w->Acknowledged());
  w->RefreshTask();
  w->MarkRead();
  uitest::ProcessEvents(200);
  EXPECT_EQ(HistoryCount(executor, "MSG_XML LIKE '%newstatus%'"), 1) << "acknowledged once";

  // Two typed items sent as items (the send menu's typed-items entry).
  w->SetEditorText(W("Разбивка работы\r\n1. Продажи\r\n2. Расходы"));
  w->miSendParsedPars->Click();
  ASSERT_TRUE(PumpEventsUntil([&] { return executor.Task(s, n)->ItemCount == 2 && !w->Busy(); }, 30000)) << Log();
  EXPECT_TRUE(w->GetEditorText().empty()) << "emptied once the server confirmed";
  ASSERT_TRUE(PumpEventsUntil([&] { return w->StageBar->ItemTotal() == 2; }, 30000));
  EXPECT_TRUE(w->pPars->Visible());

  // Item 1 done through its toggle button.
  const TTaskOneMsg* first = w->Entries().FindByName("1.");
  ASSERT_NE(first, nullptr);
  w->ToggleClick(*first, false);
  ASSERT_TRUE(PumpEventsUntil([&] { return executor.Task(s, n)->Stage == 150; }, 30000)) << Log();
  EXPECT_EQ(executor.Task(s, n)->DoneItemCount, 1);
  ASSERT_TRUE(PumpEventsUntil([&] { return w->StageBar->ItemsDone() == 1; }, 30000));
  uitest::SaveScreenshot(uitest::Render(w), "task_window_items");

  // "Выполнено" with item 2 open asks to mark all; Cancel sends nothing.
  const int64_t rows = HistoryCount(executor, "1=1");
  Script.Answers = {TAnswer::Cancel};
  w->StageClicked(200, false);
  EXPECT_TRUE(Script.WasAsked("Отметить все пункты выполненными?"));
  uitest::ProcessEvents(300);
  EXPECT_EQ(HistoryCount(executor, "1=1"), rows);
  // Yes marks item 2 with the stage.
  w->StageClicked(200, false);
  ASSERT_TRUE(PumpEventsUntil([&] { return executor.Task(s, n)->Stage == 200; }, 30000)) << Log();
  EXPECT_TRUE(PumpEventsUntil([&] { return HistoryCount(executor, "MSG_PAR_STATUS=200") == 2; }, 30000))
      << "item 2 marked done with the stage";
  EXPECT_TRUE(PumpEventsUntil([&] { return executor.Task(s, n)->DoneItemCount == 2; }, 30000));
  EXPECT_TRUE(PumpEventsUntil([&] { return w->StageBar->ItemsDone() == 2; }, 30000));
}

// The customer asks the executor for a deadline: the executor's window
// shows the prompt; the picked time goes out as the finish date with the
// request cleared, and the prompt goes away.
TEST_F(TaskWindowE2ETest, TheExecutorNamesTheAskedDeadline)
{
  auto [customer, executor, s, n, w] = OpenTask(1002, kExRightRequest);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(PumpEventsUntil([&] { return executor.Task(s, n)->Stage == 90; }, 30000)) << Log();
  ASSERT_TRUE(w->pSetDeadline->Visible());
  uitest::SaveScreenshot(uitest::Render(w), "task_window_deadline_prompt");
  // A start of execution is refused until the deadline is named.
  w->StageClicked(150, false);
  ASSERT_FALSE(Script.Shown.empty());
  EXPECT_EQ(Script.Shown.back(), W("Укажите срок выполнения и повторите попытку"));
  const int64_t day = (TaskLocalNow() / 86400 + 3) * 86400;
  w->DeadlinePicker->SetDateTime(UnixToDateTime(day));
  w->DeadlineTime->SetDateTime(UnixToDateTime(day + 18 * 3600));
  w->bSetDeadline->Click();
  ASSERT_TRUE(PumpEventsUntil([&] { return executor.Task(s, n)->DateEnd == day + 18 * 3600; }, 30000)) << Log();
  EXPECT_EQ(executor.Task(s, n)->ExRight & kExRightRequest, 0);
  ASSERT_TRUE(PumpEventsUntil([&] { return !w->pSetDeadline->Visible(); }, 30000));
  // The customer's copy follows.
  ASSERT_TRUE(PumpEventsUntil([&] { return customer.Task(s, n)->DateEnd == day + 18 * 3600; }, 30000)) << Log();
}

// The customer's side: "Проверено", "Закрыть задачу?" Yes gives the edit
// form in mode 3 and a closed task; sending to it asks first; mode 6
// reopens it.
TEST_F(TaskWindowE2ETest, CustomerChecksClosesAndReopens)
{
  auto [customer, viewer, s, n, w] = OpenTask(1001);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->StageBar->MaxStage(), 210);
  w->StageClicked(210, false);
  EXPECT_TRUE(Script.WasAsked("Закрыть задачу?"));
  ASSERT_EQ(Script.Modes, std::vector<int>{3});
  ASSERT_TRUE(PumpEventsUntil([&] { return customer.Task(s, n)->State == kTaskStateClosed; }, 30000)) << Log();
  EXPECT_EQ(customer.Task(s, n)->Stage, 210);
  ASSERT_TRUE(PumpEventsUntil([&] { return !w->bSendMsgTask->Enabled(); }, 30000));
  EXPECT_TRUE(w->miOpenTask->Visible());
  uitest::SaveScreenshot(uitest::Render(w), "task_window_closed");

  // A message to the closed task asks first; No keeps the text unsent.
  w->SetEditorText(W("Ещё одно замечание"));
  Script.Answers = {TAnswer::Cancel};
  w->SendClick(false);
  EXPECT_TRUE(Script.WasAsked("Задача будет \"Открыта\". Продолжить?"));
  EXPECT_EQ(w->GetEditorText(), W("Ещё одно замечание"));
  EXPECT_FALSE(w->Busy());

  // Reopening through the parameters menu: mode 6, with the editor's text
  // as its comment; the editor empties once the server took it.
  w->SetEditorText(W("Открываю снова"));
  w->miOpenTask->Click();
  ASSERT_EQ(Script.Modes.back(), 6);
  ASSERT_TRUE(PumpEventsUntil([&] { return customer.Task(s, n)->State == kTaskStateOpen; }, 30000)) << Log();
  ASSERT_TRUE(PumpEventsUntil([&] { return w->GetEditorText().empty(); }, 30000));
  EXPECT_EQ(Count(*customer.C.Bridge(), "SELECT COUNT(*) FROM HISTORY WHERE MSG_XML LIKE '%" + W("Открываю снова") + "%'"), 1);
  EXPECT_TRUE(w->miCloseTask->Visible());
}

// The customer postpones the task through the edit form (mode 4) and
// activates it again from the menu.
TEST_F(TaskWindowE2ETest, PostponedThroughTheFormAndActivatedAgain)
{
  auto [customer, viewer, s, n, w] = OpenTask(1001);
  ASSERT_NE(w, nullptr);
  const int64_t until = (TaskLocalNow() / 86400 + 5) * 86400 + 9 * 3600;
  Script.Edit = [&](TFormTaskEdit& f) {
    f.chDateStart->SetChecked(true);
    f.sbDateStart->SetDateTime(UnixToDateTime(until));
    f.tmDateStart->SetDateTime(UnixToDateTime(until));
    return f.OkClick();
  };
  w->miPostPone->Click();
  ASSERT_EQ(Script.Modes, std::vector<int>{4});
  ASSERT_TRUE(PumpEventsUntil([&] { return customer.Task(s, n)->State == kTaskStatePostponed; }, 30000)) << Log();
  EXPECT_EQ(customer.Task(s, n)->DateStart, until);
  ASSERT_TRUE(PumpEventsUntil([&] { return w->miActivateTask->Visible(); }, 30000));
  EXPECT_TRUE(w->lPostponeStateMsg->Visible());
  w->miActivateTask->Click();
  ASSERT_TRUE(PumpEventsUntil([&] { return customer.Task(s, n)->State == kTaskStateOpen; }, 30000)) << Log();
  EXPECT_EQ(customer.Task(s, n)->DateStart, 0);
  ASSERT_TRUE(PumpEventsUntil([&] { return !w->lPostponeStateMsg->Visible(); }, 30000));
}

// A co-participant stops taking part: the window closes only once the
// server confirmed; a failed send keeps the window and the text.
TEST_F(TaskWindowE2ETest, UnsubscribingClosesTheWindowAfterTheConfirmation)
{
  auto [customer, watcher, s, n, w] = OpenTask(1003);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(w->miUnsubscribe->Visible()) << "a co-participant who is not a principal";
  QPointer<QWidget> alive(w->Widget());
  w->miUnsubscribe->Click();
  EXPECT_TRUE(alive) << "still open while the send runs";
  EXPECT_TRUE(w->Busy());
  ASSERT_TRUE(PumpEventsUntil([&] { return alive.isNull(); }, 30000)) << Log();
  EXPECT_EQ(FindTaskWindow(*watcher.Task(s, n)), nullptr);
}

// The author edits his message through its item menu (the edit form as a
// text editor); the edit comes back and the entry shows the new text with
// its change history.
TEST_F(TaskWindowE2ETest, EditingAMessageThroughItsMenu)
{
  auto [customer, viewer, s, n, w] = OpenTask(1001);
  ASSERT_NE(w, nullptr);
  ASSERT_GT(w->Entries().Count(), 0);
  const TTaskOneMsg* first = w->Entries().Item(0);
  w->PrepareItemMenu(first, false);
  ASSERT_TRUE(w->miEditTaskMsg->Visible() && w->miEditTaskMsg->Enabled());
  const std::string edited = W("Квартальный отчёт\r\nСобрать цифры по отделам до пятницы");
  Script.Edit = [&](TFormTaskEdit& f) {
    EXPECT_EQ(f.State().Mode(), 0);
    f.Editor->SetText(edited);
    return f.OkClick();
  };
  w->miEditTaskMsg->Click();
  ASSERT_EQ(Script.Modes, std::vector<int>{0});
  ASSERT_TRUE(PumpEventsUntil([&] { return Count(*customer.C.Bridge(), "SELECT COUNT(*) FROM TASK_EDITED") == 1; },
                              30000))
      << Log();
  ASSERT_TRUE(PumpEventsUntil(
      [&] {
        const TTaskOneMsg* e = w->Entries().Item(0);
        return e && e->Text == edited && e->Modified();
      },
      30000));
  w->PrepareItemMenu(w->Entries().Item(0), false);
  EXPECT_TRUE(w->miShowChangeHistory->Visible());
}

// Offline, a send is refused with the offline text and the editor keeps
// what was typed.
TEST_F(TaskWindowE2ETest, OfflineSendKeepsTheText)
{
  auto [customer, viewer, s, n, w] = OpenTask(1001);
  ASSERT_NE(w, nullptr);
  customer.C.Exchange()->OnlineClient()->SetStatusText("");
  ASSERT_TRUE(PumpEventsUntil([&] { return !customer.C.Exchange()->OnlineClient()->IsOnline(); }, 30000));
  w->SetEditorText(W("Когда будет готово?"));
  w->SendClick(false);
  ASSERT_FALSE(Script.Shown.empty());
  EXPECT_EQ(Script.Shown.back(), W("Тивокс не в сети.\r\nДля выполнения операции войдите в сеть"));
  EXPECT_EQ(w->GetEditorText(), W("Когда будет готово?"));
  EXPECT_FALSE(w->Busy());
  EXPECT_TRUE(w->bSendMsgTask->Enabled());
}

// A co-participant switches watching off (asked first), then becomes the
// executor: the former executor stays as a co-participant.
TEST_F(TaskWindowE2ETest, ACoParticipantStopsWatchingThenBecomesExecutor)
{
  auto [customer, watcher, s, n, w] = OpenTask(1003);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(w->miWatchSwich->Visible() && w->miWatchSwich->Checked());
  w->miWatchSwich->Click();
  EXPECT_TRUE(Script.WasAsked("Внимание! Информирование в этой задаче будет приостановлено. Продолжить?"));
  ASSERT_TRUE(PumpEventsUntil([&] { return watcher.C.TaskInSpectatorsOnly(*watcher.Task(s, n), -1); }, 30000))
      << Log();
  ASSERT_TRUE(PumpEventsUntil([&] { return !w->miWatchSwich->Checked(); }, 30000));

  ASSERT_TRUE(w->miSetMeAsExcecutor->Visible());
  w->miSetMeAsExcecutor->Click();
  EXPECT_TRUE(Script.WasAsked("Вы уверены, что хотите стать исполнителем задачи?"));
  ASSERT_TRUE(PumpEventsUntil([&] { return watcher.Task(s, n)->ExecutorId == 1003; }, 30000)) << Log();
  ASSERT_TRUE(PumpEventsUntil([&] { return customer.Task(s, n)->ExecutorId == 1003; }, 30000)) << Log();
  ASSERT_TRUE(PumpEventsUntil([&] { return w->HeaderText(1) == W("Кузнецов Олег"); }, 30000));
  EXPECT_FALSE(w->miUnsubscribe->Visible()) << "a principal now";
  EXPECT_NE(w->HeaderText(2).find(W("Сидорова Анна")), std::string::npos)
      << "the former executor is a co-participant: " << cp1251_to_utf8(w->HeaderText(2));
}

// Read on the first installation through the window, not new on the
// second one that logs in afterwards.
TEST_F(TaskWindowE2ETest, ReadOnTheFirstInstallationNotNewOnTheSecond)
{
  TInstall& customer = Install(1001);
  TInstall& first = Install(1002);
  const auto [s, n] = CreateTask(customer);
  ASSERT_NE(s, 0);
  ASSERT_TRUE(PumpEventsUntil([&] { return first.Task(s, n) && first.Task(s, n)->IsNew; }, 30000)) << Log();
  TFormTaskTyping* w = Window(first, s, n);
  ASSERT_NE(w, nullptr);
  w->MarkRead();
  EXPECT_FALSE(first.Task(s, n)->IsNew);
  first.C.ReadingSynchro().Flush();
  ASSERT_TRUE(PumpEventsUntil([&] { return first.C.ReadingSynchro().PendingCount() == 0; }, 30000)) << Log();
  TInstall& second = Install(1002);
  ASSERT_TRUE(PumpEventsUntil([&] { return second.Task(s, n) != nullptr; }, 30000)) << Log();
  ASSERT_TRUE(PumpEventsUntil([&] { return !second.Task(s, n)->IsNew; }, 30000)) << "the first installation's mark";
}

// A close that reaches the window while its own message is on the way (the
// user's other installation closed the task): the send button stays off,
// also when the user reopens the task before the message's completion came
// (another control takes the busy state over); the reopening brings it
// back once both sends are done.
TEST_F(TaskWindowE2ETest, ACloseArrivingWhileAMessageIsOnTheWayKeepsSendOff)
{
  auto [customer, viewer, s, n, w] = OpenTask(1001);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(w->bSendMsgTask->Enabled());
  w->SetEditorText(W("Уточнение по срокам"));
  w->SendClick(false);
  ASSERT_TRUE(w->Busy());
  EXPECT_FALSE(w->bSendMsgTask->Enabled());

  // No events pumped: the message's completion cannot arrive before the
  // closing batch, which the controller takes over now.
  TXMLTaskMsg close;
  close.SetInt(kTxmlState, kTaskStateClosed);
  TTaskRecordIn r;
  r.ServerId = s;
  r.Number = n + 100000;
  r.SenderId = 1001;
  r.Time = static_cast<uint32_t>(time(nullptr));
  r.Bytes = BuildTaskRecord(s, n, "", 0, 0, kTaskRecMessage, close.XMLContent());
  std::unique_ptr<TTaskApplier> applier = customer.C.MakeApplier();
  TTaskBatch batch;
  ASSERT_TRUE(applier->ApplyBatch({r}, batch));
  customer.C.TaskBatchDone(batch);
  ASSERT_EQ(customer.Task(s, n)->State, kTaskStateClosed);
  EXPECT_FALSE(w->bSendMsgTask->Enabled());
  EXPECT_TRUE(w->miOpenTask->Visible());

  // Reopened while the message still runs: the edit form's send takes the
  // busy state over; the task is still closed here.
  w->miOpenTask->Click();
  ASSERT_FALSE(Script.Modes.empty());
  EXPECT_EQ(Script.Modes.back(), 6);
  EXPECT_TRUE(w->Busy());
  EXPECT_FALSE(w->bSendMsgTask->Enabled()) << "a closed task offers no send";

  ASSERT_TRUE(PumpEventsUntil(
      [&] { return !w->Busy() && customer.Task(s, n)->State == kTaskStateOpen && w->bSendMsgTask->Enabled(); },
      30000))
      << Log();
}

}  // namespace
