// The conversation window over a task database filled as the server's
// records fill it, on the offscreen platform: what the refresh shows by
// the task's state and the user's part, the placement of a second window,
// and the module's open, find and close.
#include <gtest/gtest.h>

#include <filesystem>

#include <QPointer>
#include <QWidget>

#include "IPM/tasks/TaskApply.h"
#include "catalogue/Catalogs.h"
#include "catalogue/ElementLists.h"
#include "IPM/tasks/tests/task_list_fixture.h"
#include "IPM/messages/EditorDrop.h"
#include "IPM/tasks/ui/FormTaskNew.h"
#include "IPM/tasks/ui/FormTaskTyping.h"
#include "IPM/tasks/ui/TaskForms.h"
#include "IPM/tasks/ui/TaskStageBar.h"
#include "SDK/KYVEvents.h"
#include "SDK/gui/Dialogs.h"
#include "SDK/gui/HelpSystem.h"
#include "SDK/gui/ImageRegistry.h"
#include "IPM/tasks/TaskChangeSummary.h"
#include "client/ExActions.h"
#include "controls/AttentionMarks.h"
#include "controls/ElementPanel.h"
#include "controls/WTSpeedButton.h"
#include "richformat/RichEditManager.h"
#include "controls/WTRichEdit.h"
#include "controls/FormControllers.h"
#include "controls/ReminderCmp.h"
#include "platform/core/cp1251.h"
#include "platform/ui/clipbrd.h"
#include "platform/os/opener.h"
#include "catalogue/views/DirectoryPrompt.h"
#include "catalogue/views/PublicFolders.h"
#include "platform/ui/menus.h"
#include "platform/ui/stdctrls.h"
#include "platform/ui/tests/ui_harness.h"

namespace {

class TaskWindowTest : public uitest::UiTest, protected kyv_task_test::TTaskControlFixture {
 protected:
  void SetUp() override
  {
    uitest::UiTest::SetUp();
    Open({W("Петров Иван"), W("Сидорова Анна"), W("Кузнецов Олег")});
    TTaskWindowDialogs& d = TaskWindowDialogs();
    d.Show = [this](TCustomForm*, const std::string& text, bool) { Shown.push_back(text); };
    TaskWindowLayout() = TTaskWindowLayout{};
  }
  void TearDown() override
  {
    CloseAllTaskWindows();
    // A draft opens its form in place of a window.
    for (TFormTaskNew* f : OpenNewTaskForms())
      delete f;
    uitest::ProcessEvents(20);
    ResetTaskWindowDialogs();
    uitest::UiTest::TearDown();
  }
  // One more message of task 1:number from the customer: a new item
  // (name and text), or with another status the status line of the item
  // whose message number is text and the counts in name.
  void AddItem(int taskNumber, int number, const std::string& name, const std::string& text, int status = 100)
  {
    TXMLTaskMsg x;
    if (status == 100) {
      x.AddItemName(0, 0, name);
      x.SetString(kTxmlMessageText, text);
    } else {
      // A status line names the item by its message's id.
      x.AddItemStatus(1, std::stoi(text), status);
      x.SetString(kTxmlParLog, name);
    }
    Apply(taskNumber, number, 1001, x);
  }
  TFormTaskTyping* Show(TTaskMsg& t)
  {
    auto* w = dynamic_cast<TFormTaskTyping*>(ShowTaskWindow(C, &M.Client, t, false, false));
    uitest::ProcessEvents(30);
    return w;
  }
  TTaskMsg* Task(int number) { return C.AllTasks().Find(1, number); }
  // One more message of task 1:taskNumber from the sender, as the server
  // hands it over.
  void Apply(int taskNumber, int number, int sender, const TXMLTaskMsg& x) { Apply(C, taskNumber, number, sender, x); }
  // The same on the installation `to` (taskNumber 0: the record that
  // makes task 1:number).
  static void Apply(TControlTasks& to, int taskNumber, int number, int sender, const TXMLTaskMsg& x)
  {
    TTaskRecordIn r;
    r.ServerId = 1;
    r.Number = number;
    r.SenderId = sender;
    r.Time = 1'700'000'100u + uint32_t(number);
    r.Bytes = taskNumber == 0 ? BuildTaskRecord(0, 0, W("Задача"), 0, 0, kTaskRecNewTask, x.XMLContent())
                              : BuildTaskRecord(1, taskNumber, "", 0, 0, kTaskRecMessage, x.XMLContent());
    std::unique_ptr<TTaskApplier> a = to.MakeApplier();
    TTaskBatch batch;
    ASSERT_TRUE(a->ApplyBatch({r}, batch));
    to.TaskBatchDone(batch);
  }
  // At the window's default width every stage shows its caption whole,
  // inside the bar.
  static void ExpectWholeStages(TFormTaskTyping* w)
  {
    EXPECT_EQ(w->Width(), 625);
    TTaskStageBar* bar = w->StageBar;
    for (int i = 0; i < bar->ButtonCount(); ++i) {
      TStageButton* b = bar->Buttons(i);
      SCOPED_TRACE(b->Stage());
      if (!b->Visible())
        continue;
      EXPECT_GE(b->Width(), b->NaturalWidth());
      EXPECT_LE(b->Left() + b->Width(), bar->ClientWidth());
    }
  }
  std::vector<std::string> Shown;
};

// The executor's open task with two items and the customer's request for a
// deadline: items panel, deadline prompt, the stage bar's counts.
TEST_F(TaskWindowTest, OpenTaskWithItemsAndTheDeadlinePrompt)
{
  AddTask(1, W("Квартальный отчёт"), {W("Квартальный отчёт\r\nСобрать цифры по отделам"), W("Начните с продаж")});
  AddItem(1, 3, "1.", W("Продажи"));
  AddItem(1, 4, "2.", W("Расходы"));
  AddItem(1, 5, "1/2", "3", 200);
  TTaskMsg* t = Task(1);
  ASSERT_NE(t, nullptr);
  t->ExRight |= kExRightRequest;
  t->DateEnd = 0;
  TFormTaskTyping* w = Show(*t);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Caption(), TaskDisplayNumber(1, 1) + " " + W("Квартальный отчёт"));
  EXPECT_TRUE(w->pPars->Visible());
  EXPECT_EQ(w->StageBar->ItemTotal(), 2);
  EXPECT_EQ(w->StageBar->ItemsDone(), 1);
  EXPECT_TRUE(w->pSetDeadline->Visible()) << "the executor is asked for a deadline";
  EXPECT_FALSE(w->brdAttention->Visible());
  EXPECT_EQ(w->HeaderText(0), W("Петров Иван"));
  EXPECT_EQ(w->HeaderText(1), W("Сидорова Анна"));
  EXPECT_EQ(w->StageBar->MaxStage(), 200) << "executor rights without the customer's";
  EXPECT_FALSE(w->bSubscribe->Visible()) << "the executor takes part";
  ExpectWholeStages(w);
  uitest::SaveScreenshot(uitest::Render(w), "task_window_open_items_deadline");
  w->miCopyLink->Click();
  EXPECT_EQ(Clipboard()->AsText(), W("<Задача №") + TaskDisplayNumber(1, 1) + ">");
}

// The item menu of an entry follows it: an open item offers "done", a
// done one "not done" and the checks; the executor submenu lists the
// task's people with the item's own checked; the typed-items entry of
// the send menu names the numbers typed.
TEST_F(TaskWindowTest, ItemAndSendMenusFollowTheEntryAndTheText)
{
  AddTask(1, W("Квартальный отчёт"), {W("Квартальный отчёт")});
  AddItem(1, 3, "1.", W("Продажи"));
  AddItem(1, 4, "2.", W("Расходы"));
  AddItem(1, 5, "1/2", "3", 200);
  TTaskMsg* t = Task(1);
  ASSERT_NE(t, nullptr);
  TFormTaskTyping* w = Show(*t);
  ASSERT_NE(w, nullptr);
  const TTaskOneMsg* done = w->Entries().FindByName("1.");
  const TTaskOneMsg* open = w->Entries().FindByName("2.");
  ASSERT_TRUE(done && open);
  w->PrepareItemMenu(open, false);
  EXPECT_TRUE(w->miSetParDone->Visible() && w->miSetParDone->Enabled());
  EXPECT_FALSE(w->miSetParNotDone->Enabled());
  EXPECT_FALSE(w->miSetParTested->Visible());
  EXPECT_EQ(w->miMakePar->Caption(), W("Изменить номер пункта"));
  // The customer and the executor (no co-participants here).
  ASSERT_EQ(w->miSetParExctr->Count(), 2);
  EXPECT_FALSE(w->miSetParExctr->Items(0)->Checked());
  w->PrepareItemMenu(done, false);
  EXPECT_FALSE(w->miSetParDone->Enabled());
  EXPECT_TRUE(w->miSetParNotDone->Enabled());
  EXPECT_TRUE(w->miSetParTested->Visible() && w->miSetParTested->Enabled());
  // The subject line's menu edits the subject only.
  w->PrepareItemMenu(w->Entries().Item(0), true);
  EXPECT_EQ(w->miEditTaskMsg->Caption(), W("Редактировать тему задачи"));
  EXPECT_FALSE(w->miMakePar->Visible());
  // Without an entry every command is disabled.
  w->PrepareItemMenu(nullptr, false);
  EXPECT_FALSE(w->miEditTaskMsg->Enabled());

  w->SetEditorText(W("Ещё\r\n3. Налоги\r\n3. Пошлины"));
  w->PrepareSendMenu();
  EXPECT_TRUE(w->miSendParsedPars->Visible());
  EXPECT_NE(w->miSendParsedPars->Caption().find("\"3.\""), std::string::npos) << cp1251_to_utf8(w->miSendParsedPars->Caption());
  EXPECT_EQ(w->miSendParsedPars->Caption().substr(w->miSendParsedPars->Caption().size() - 2), " *")
      << "the repeated number was replaced";
}

// By state: postponed shows its label and the activation entry; closed
// disables sending and offers reopening.
TEST_F(TaskWindowTest, PostponedAndClosed)
{
  AddTask(1, W("Переговоры с банком"), {W("Переговоры с банком\r\nДоговориться о лимите")});
  TTaskMsg* t = Task(1);
  ASSERT_NE(t, nullptr);
  t->State = kTaskStatePostponed;
  t->DateStart = TaskLocalNow() + 3 * 86400;
  TFormTaskTyping* w = Show(*t);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->lPostponeStateMsg->Visible());
  EXPECT_EQ(w->lPostponeStateMsg->Caption().rfind(W("Отложена до \""), 0), 0u);
  EXPECT_TRUE(w->miActivateTask->Visible());
  EXPECT_EQ(w->DeadlineFlags(), 0);
  ExpectWholeStages(w);  // without items: the percentage steps too
  uitest::SaveScreenshot(uitest::Render(w), "task_window_postponed");

  // Postponed until a moment already past: the indicator's flag.
  t->DateStart = TaskLocalNow() - 60;
  w->RefreshTask();
  EXPECT_EQ(w->DeadlineFlags() & 4, 4);
  t->DateStart = 0;
  w->RefreshTask();
  EXPECT_EQ(w->lPostponeStateMsg->Caption(), W("Отложена бессрочно"));

  t->State = kTaskStateClosed;
  t->Stage = 210;
  w->RefreshTask();
  EXPECT_FALSE(w->bSendMsgTask->Enabled());
  EXPECT_TRUE(w->miOpenTask->Visible());
  EXPECT_FALSE(w->miCloseTask->Visible());
  EXPECT_FALSE(w->miActivateTask->Visible());
  EXPECT_EQ(w->StageBar->MaxStage(), -1000);
  uitest::SaveScreenshot(uitest::Render(w), "task_window_closed_offline");
}

// Passed deadlines set their flags and their markers blink: the work-out
// date while the stage is at most 96, the finish date below 200; a closed
// task blinks nothing.
TEST_F(TaskWindowTest, PassedDeadlinesBlinkTheirMarkers)
{
  AddTask(1, W("Сроки"), {W("Сроки")});
  TTaskMsg* t = Task(1);
  ASSERT_NE(t, nullptr);
  const int64_t past = TaskLocalNow() - 3600, future = TaskLocalNow() + 86400;
  struct Row {
    const char* name;
    int stage, state;
    int64_t begin, end;
    int flags;
  } rows[] = {
      {"work-out passed", 96, kTaskStateOpen, past, future, 1},
      {"work-out passed after it", 100, kTaskStateOpen, past, future, 0},
      {"finish passed", 150, kTaskStateOpen, 0, past, 2},
      {"both passed", 90, kTaskStateOpen, past, past, 3},
      {"finish passed, done", 200, kTaskStateOpen, 0, past, 0},
      {"closed", 90, kTaskStateClosed, past, past, 0},
  };
  TFormTaskTyping* w = Show(*t);
  ASSERT_NE(w, nullptr);
  const int alarm = GetResImageIndex("BTN_ALARMS", 1);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    t->Stage = r.stage;
    t->State = r.state;
    t->DateBegin = r.begin;
    t->DateEnd = r.end;
    w->UpdateDeadlines();
    EXPECT_EQ(w->DeadlineFlags(), r.flags);
    w->BlinkStep(true);
    if (r.flags & 1) {
      EXPECT_EQ(w->StageBar->MarkImage1(), alarm);
    }
    if (r.flags & 2) {
      EXPECT_EQ(w->StageBar->MarkImage2(), alarm);
    }
    w->BlinkStep(false);
    if (r.flags & 1) {
      EXPECT_EQ(w->StageBar->MarkImage1(), 0);
    }
    if (r.flags & 2) {
      EXPECT_EQ(w->StageBar->MarkImage2(), 0);
    }
  }
  EXPECT_EQ(w->StageBar->Mark2()->Hint(), W("Завершить до") + " \"" + SummaryDateText(past) + "\"");
}

// The customer of a done task whose executor lacks the customer's rights
// sees the attention panel.
TEST_F(TaskWindowTest, AttentionPanelForTheCustomerOfADoneTask)
{
  AddTask(1, W("Сверка остатков"), {W("Сверка остатков\r\nПроверить счета")});
  TTaskMsg* t = Task(1);
  ASSERT_NE(t, nullptr);
  t->CustomerId = 1002;
  t->ExecutorId = 1003;
  t->Stage = 200;
  TFormTaskTyping* w = Show(*t);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->brdAttention->Visible());
  EXPECT_EQ(w->StageBar->MaxStage(), 210);
  EXPECT_FALSE(w->pSetDeadline->Visible());
  uitest::SaveScreenshot(uitest::Render(w), "task_window_attention");
  // Given the customer's rights, the executor closes it himself: no panel.
  t->ExRight |= kExRightExecutorAsCustomer;
  w->RefreshTask();
  EXPECT_FALSE(w->brdAttention->Visible());
}

// One window per task; a second task's window takes over the first one's
// size and opens 12 pixels right and 24 below it; closing closes both
// the window and nothing else.
TEST_F(TaskWindowTest, OneWindowPerTaskAndTheCascade)
{
  AddTask(1, W("Первая"), {W("Первая")});
  AddTask(5, W("Вторая"), {W("Вторая")});
  TFormTaskTyping* first = Show(*Task(1));
  ASSERT_NE(first, nullptr);
  first->SetBounds(100, 80, 600, 500);
  uitest::ProcessEvents(20);
  EXPECT_EQ(Show(*Task(1)), first);
  TFormTaskTyping* second = Show(*Task(5));
  ASSERT_NE(second, nullptr);
  ASSERT_NE(second, first);
  EXPECT_EQ(second->Left(), first->Left() + 12);
  EXPECT_EQ(second->Top(), first->Top() + 24);
  EXPECT_EQ(second->Width(), first->Width());
  EXPECT_EQ(second->Height(), first->Height());
  EXPECT_EQ(FindTaskWindow(*Task(5)), second);
  QPointer<QWidget> alive(first->Widget());
  CloseTaskWindows(*Task(1));
  uitest::ProcessEvents(50);
  EXPECT_EQ(FindTaskWindow(*Task(1)), nullptr);
  EXPECT_EQ(FindTaskWindow(*Task(5)), second);
}

// A task waiting for its window gets it when it arrives open; one that
// arrives as a draft does not.
TEST_F(TaskWindowTest, AWaitingTaskOpensItsWindowOnArrival)
{
  C.OnTasksApplied = [this](const TTaskBatch& b) { TaskWindowsApplied(C, &M.Client, b, false); };
  C.OnOpenTaskWindow = [this](TTaskMsg& t) { ShowTaskWindow(C, &M.Client, t, false, false); };
  C.OpenOnArrival(1, 1);
  C.OpenOnArrival(1, 7);
  EXPECT_EQ(Task(1), nullptr);
  AddTask(1, W("Новая"), {W("Новая")});
  ASSERT_NE(Task(1), nullptr);
  EXPECT_NE(FindTaskWindow(*Task(1)), nullptr);
  AddTask(7, W("Ещё"), {W("Ещё")});
  ASSERT_NE(Task(7), nullptr);
  EXPECT_NE(FindTaskWindow(*Task(7)), nullptr);
  // Opened once: a later batch of the same task does not open it again.
  CloseTaskWindows(*Task(1));
  uitest::ProcessEvents(20);
  AddItem(1, 2, "1.", W("Пункт"));
  EXPECT_EQ(FindTaskWindow(*Task(1)), nullptr);
}

// The send button follows the task whichever reaches the window first:
// the completion of its own send or the batch that closes the task; a
// later batch that opens it again brings the button back. A second
// installation in the process (the customer's, with its own copy of the
// same task) closing its copy first changes nothing in this window: only
// this installation's batches refresh it.
TEST_F(TaskWindowTest, TheSendButtonFollowsTheClosingWhateverArrivesFirst)
{
  C.OnTasksApplied = [this](const TTaskBatch& b) { TaskWindowsApplied(C, &M.Client, b, false); };
  C.OnRefreshTaskWindow = [](TTaskMsg& t) { RefreshTaskWindow(t); };
  TControlTasks other;
  other.DataFolder = M.Folder + "/customer/";
  other.SetCatalogClient(&M.Client);
  other.SetUserId(1001);
  ASSERT_TRUE(other.TryOpenDB());
  other.OnTasksApplied = [&other, this](const TTaskBatch& b) { TaskWindowsApplied(other, &M.Client, b, false); };
  other.OnRefreshTaskWindow = [](TTaskMsg& t) { RefreshTaskWindow(t); };
  const auto state = [](int value) {
    TXMLTaskMsg x;
    x.SetInt(kTxmlState, value);
    return x;
  };
  struct Row {
    const char* name;
    bool completionFirst;
  };
  int number = 10;
  for (const Row& row : {Row{"completion, then the batch", true}, Row{"the batch, then the completion", false}}) {
    SCOPED_TRACE(row.name);
    const int task = number;
    TXMLTaskMsg first;
    first.SetInt(kTxmlCustomerId, 1001);
    first.SetInt(kTxmlExecutorId, 1002);
    first.SetString(kTxmlMessageText, W("Сверка остатков"));
    for (TControlTasks* c : {&C, &other}) Apply(*c, 0, task, 1001, first);
    ASSERT_NE(Task(task), nullptr);
    ASSERT_NE(other.AllTasks().Find(1, task), nullptr);
    TFormTaskTyping* w = Show(*Task(task));
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->Task(), Task(task));
    EXPECT_TRUE(w->bSendMsgTask->Enabled());

    // The customer's installation closes its copy first.
    Apply(other, task, task + 1, 1001, state(kTaskStateClosed));
    EXPECT_EQ(other.AllTasks().Find(1, task)->State, kTaskStateClosed);
    EXPECT_EQ(Task(task)->State, kTaskStateOpen);
    EXPECT_TRUE(w->bSendMsgTask->Enabled());

    if (row.completionFirst) w->SendCompleted(nullptr, false);
    Apply(task, task + 1, 1001, state(kTaskStateClosed));
    if (!row.completionFirst) w->SendCompleted(nullptr, false);
    ASSERT_EQ(Task(task)->State, kTaskStateClosed);
    EXPECT_FALSE(w->bSendMsgTask->Enabled());
    EXPECT_TRUE(w->miOpenTask->Visible());
    EXPECT_EQ(w->StageBar->MaxStage(), -1000);
    EXPECT_FALSE(w->Busy());

    Apply(task, task + 2, 1001, state(kTaskStateOpen));
    EXPECT_TRUE(w->bSendMsgTask->Enabled());
    EXPECT_FALSE(w->miOpenTask->Visible());
    number += 10;
  }
  CloseAllTaskWindows();
  uitest::ProcessEvents(20);
}

// The window's attention mark and reminder are kept in the user's
// server-kept objects under the task's number, where the controller reads
// them back for the task list.
TEST_F(TaskWindowTest, MarkAndReminderAreKeptWhereTheControllerReadsThem)
{
  AddTask(1, W("Пометки"), {W("Пометки")});
  TTaskMsg* t = Task(1);
  ASSERT_NE(t, nullptr);
  int updated = 0;
  C.OnTaskUpdated = [&](TTaskMsg&) { ++updated; };
  TFormTaskTyping* w = Show(*t);
  ASSERT_NE(w, nullptr);
  ASSERT_NE(w->Mark, nullptr);
  ASSERT_NE(w->Reminder, nullptr);
  w->Mark->SetMark(1, "", true);
  EXPECT_EQ(t->MarkKind, 1);
  EXPECT_GT(updated, 0) << "the list row follows";
  const int64_t when = TaskLocalNow() + 7200;
  w->Reminder->SetReminder("", when);
  EXPECT_EQ(t->Remind, when);
  // Read back by the controller from the objects.
  t->MarkKind = 0;
  t->Remind = 0;
  C.RefreshMarksAndReminders(nullptr);
  EXPECT_EQ(t->MarkKind, 1);
  EXPECT_EQ(t->Remind, when);
}

// Records what the element actions were asked to do.
struct TActionRecorder : TObject {
  std::vector<std::pair<std::string, TBaseElement*>> Runs;
  void Handle(TExAction* action, TComponent*, TDragBaseObj* obj, bool execute, bool& handled)
  {
    handled = true;
    action->SetVisible(true);
    action->SetEnabled(true);
    if (execute) Runs.emplace_back(action->Name(), obj ? obj->GetMainElement() : nullptr);
  }
};

// The header shows the people as element panels: presence picture, the
// user's hint, the history's colour for his name (grey once he stopped
// watching), the element menu, and the double click's two actions.
TEST_F(TaskWindowTest, HeaderShowsThePeopleAsElementPanels)
{
  AddTask(1, W("Лимиты"), {W("Лимиты")});
  TXMLTaskMsg spectators;
  spectators.SetString(kTxmlSpectators, "2:1003");
  Apply(1, 2, 1001, spectators);
  TFormTaskTyping* w = Show(*Task(1));
  ASSERT_NE(w, nullptr);
  auto* customer = dynamic_cast<TUserElement*>(M.Client.FindElement(1001, kCatUsers));
  auto* other = dynamic_cast<TUserElement*>(M.Client.FindElement(1003, kCatUsers));
  ASSERT_TRUE(customer && other);
  EXPECT_EQ(w->pCustomer->Element(), customer);
  EXPECT_EQ(w->pCustomer->ImageIndex(), GetResImageIndex(customer->GetStatusImageKey(), customer->Status()));
  EXPECT_GE(w->pCustomer->ImageIndex(), 0);
  EXPECT_EQ(w->pCustomer->Hint(), customer->GetHintText());
  ASSERT_EQ(w->pSpectators->GetCount(), 1);
  EXPECT_EQ(w->HeaderText(2), W("Кузнецов Олег"));
  EXPECT_EQ(w->HeaderText(3), W("Нет")) << "no category";
  // The priority's large picture: the first frame for a normal task.
  EXPECT_TRUE(w->lPriority->HasImage());
  EXPECT_EQ(w->lPriority->ImageList()->Width(), 20);
  EXPECT_EQ(w->lPriority->LastImagePos().X, w->lPriority->Margin());
  // The history's colours: another's principal red, one's own blue, a
  // co-participant brown.
  TKYVManager* m = GetKYVManager();
  ASSERT_NE(m, nullptr);
  const auto& styles = m->Styles->TextStyles;
  EXPECT_EQ(w->pCustomer->Font()->Color(), styles[size_t(m->RedBoldStyle)].Color);
  EXPECT_EQ(w->pExecutor->Font()->Color(), styles[size_t(m->BlueBoldStyle)].Color);
  TElementPanel* spectator = w->pSpectators->GetItem(0);
  EXPECT_EQ(spectator->Font()->Color(), styles[size_t(m->BrownBoldStyle)].Color);
  uitest::SaveScreenshot(uitest::Render(w), "task_window_header_people");

  // He stops watching: grey. A new presence: a new picture.
  TXMLTaskMsg off;
  off.SetBool(kTxmlWatchOff, true);
  Apply(1, 3, 1003, off);
  w->RefreshTask();
  EXPECT_EQ(w->pSpectators->GetItem(0)->Font()->Color(), clGrayText);
  const int before = w->pSpectators->GetItem(0)->ImageIndex();
  other->SetStatus(other->Status() == 1 ? 2 : 1);
  SendBusMessage(RM_IMAGE_CHANGED, kCatUsers, 1003);
  EXPECT_EQ(w->pSpectators->GetItem(0)->ImageIndex(), GetResImageIndex(other->GetStatusImageKey(), other->Status()));
  EXPECT_NE(w->pSpectators->GetItem(0)->ImageIndex(), before);

  // The element menu and the double click go to the element actions.
  TActionRecorder recorder;
  TExActionList* list = AcquireExActionList(&recorder);
  for (const char* name : {"actSendMessage", "actRunInformationByElement"}) list->RegisterAction(name, false);
  list->Subscribers()->Subscribe(&recorder, nullptr, TExActionEvent(&recorder, &TActionRecorder::Handle));
  struct TUnsubscribe {
    TActionRecorder* R;
    ~TUnsubscribe()
    {
      if (TExActionList* l = ExActionList()) l->Subscribers()->Unsubscribe(R);
      ReleaseExActionList(R);
    }
  } unsubscribe{&recorder};
  w->PrepareElementMenu(w->pCustomer);
  TMenuItem* send = nullptr;
  for (int i = 0; i < w->pMenuElement->Items()->Count(); ++i)
    if (auto* s = dynamic_cast<TMenuItemStaticAction*>(w->pMenuElement->Items()->Items(i));
        s && s->ActionName == "actSendMessage")
      send = s;
  ASSERT_NE(send, nullptr);
  EXPECT_TRUE(send->Visible());
  send->Click();
  ASSERT_EQ(recorder.Runs.size(), 1u);
  EXPECT_EQ(recorder.Runs[0].second, customer) << "the menu works on the clicked panel's user";
  const TRect area = w->pExecutor->ClientArea();
  const int mid = (area.Top + area.Bottom) / 2;
  w->HeaderPanelDblClick(w->pExecutor, w->pExecutor->ClientToScreen({area.Left + 6, mid}));
  const int text = area.Left + w->pExecutor->Images()->Width() + 12;
  w->HeaderPanelDblClick(w->pExecutor, w->pExecutor->ClientToScreen({text, mid}));
  ASSERT_EQ(recorder.Runs.size(), 3u);
  EXPECT_EQ(recorder.Runs[1].first, "actRunInformationByElement") << "on the picture";
  EXPECT_EQ(recorder.Runs[2].first, "actSendMessage") << "on the name";
  EXPECT_EQ(recorder.Runs[2].second, M.Client.FindElement(1002, kCatUsers));
}

// Many co-participants share the header's second row with the category:
// the row stays inside the header, and those that do not fit are behind
// the list's drop mark.
TEST_F(TaskWindowTest, ManyCoParticipantsStayInTheirRow)
{
  const char* names[] = {"Морозова Елена", "Волков Дмитрий", "Соколова Мария", "Лебедев Андрей", "Новикова Ольга"};
  std::string refs = "2:1003";
  for (int i = 0; i < 5; ++i) {
    M.AddBoth(kCatUsers, 1004 + i, W(names[i]), "");
    refs += ";2:" + std::to_string(1004 + i);
  }
  AddTask(1, W("Сводка"), {W("Сводка")});
  TXMLTaskMsg spectators;
  spectators.SetString(kTxmlSpectators, refs);
  Apply(1, 2, 1001, spectators);
  TFormTaskTyping* w = Show(*Task(1));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->pSpectators->GetCount(), 6);
  const int headerWidth = w->panelHeader->ClientWidth();
  EXPECT_LE(w->pSpectators->Left() + w->pSpectators->Width(), w->lHeader[3]->Left());
  EXPECT_LE(w->pCategory->Left() + w->pCategory->Width(), headerWidth);
  EXPECT_TRUE(w->pSpectators->DropMarkShown()) << "six names do not fit beside the category";
  // The captions and the category keep their full widths.
  for (TLabel* caption : w->lHeader) EXPECT_GE(caption->Width(), w->Canvas()->TextWidth(caption->Caption()));
  EXPECT_GE(w->pCategory->Width(), w->pCategory->GetTextWidth());
  int shown = 0;
  for (int i = 0; i < w->pSpectators->GetCount(); ++i) shown += w->pSpectators->GetItem(i)->Visible() ? 1 : 0;
  EXPECT_GT(shown, 0);
  EXPECT_LT(shown, 6);
  uitest::SaveScreenshot(uitest::Render(w->panelHeader), "task_window_header_many_people");
}

// One row of the header: natural widths while they fit, else in
// proportion with the last panel taking the rest.
TEST(TaskWindowHeader, RowWidthsFitOrScale)
{
  const int natural[4] = {60, 100, 80, 120};  // 360 wide, 24 in gaps
  struct Row {
    int room;
    std::vector<int> widths;
  } rows[] = {
      {384, {60, 100, 80, 120}},
      {500, {60, 100, 80, 120}},
      {383, {60, 100, 80, 119}},  // one short: scaled, the last takes the rest
      {204, {30, 50, 40, 60}},    // half
      {24, {0, 0, 0, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.room);
    EXPECT_EQ(HeaderRowWidths(natural, r.room), r.widths);
  }
  // The list panel grows into the free room, up to all its names, and
  // never below its natural width.
  EXPECT_EQ(HeaderRowWidths(natural, 434, 1, 130), (std::vector<int>{60, 130, 80, 120}));
  EXPECT_EQ(HeaderRowWidths(natural, 434, 1, 400), (std::vector<int>{60, 150, 80, 120}));
  EXPECT_EQ(HeaderRowWidths(natural, 434, 1, 50), (std::vector<int>{60, 100, 80, 120}));
  // Rounding never pushes the row past its room.
  const int odd[4] = {33, 77, 41, 99};
  const std::vector<int> w = HeaderRowWidths(odd, 151);
  EXPECT_EQ(w[0] + w[1] + w[2] + w[3], 151 - 24);
}

// The editor: smiley button, help topic, elements and text dropped from
// inside the program at the drop point.
TEST_F(TaskWindowTest, EditorTakesSmileysHelpAndDrops)
{
  M.AddBoth(kCatUsers, 1004, W("Морозова Елена"), W("<firstname>Елена</firstname><lastname>Морозова</lastname>"));
  TBaseElement* section = M.AddBoth(kCatSections, 21, W("Казначейство"), "");
  AddTask(1, W("Связи"), {W("Связи")});
  TFormTaskTyping* w = Show(*Task(1));
  ASSERT_NE(w, nullptr);
  ASSERT_NE(w->SBtnAddSmile, nullptr);
  EXPECT_EQ(w->SBtnAddSmile->Hint(), W("Добавить смайл"));
  EXPECT_TRUE(w->SBtnAddSmile->Visible());
  EXPECT_LE(w->SBtnAddSmile->Left() + w->SBtnAddSmile->Width(), w->panelRemind->Width());
  const int topic = HelpContextOf(w);
  ASSERT_GT(topic, 0);
  ASSERT_NE(HelpSystem(), nullptr);
  EXPECT_EQ(HelpSystem()->Topics[size_t(topic)].Path, "::/4.Task_system/6.Edit_Task.htm");

  TDragBaseObj obj;
  obj.SetMainElement(M.Client.FindElement(1004, kCatUsers));
  obj.AddElement(section);
  obj.AddElement(M.AddBoth(kCatKeywords, 31, W("отчёт"), ""));  // no link for other catalogues
  const std::string links = W("[url=about:1004]Елена Морозова[/url], [url=about:J21]Казначейство[/url]");
  EXPECT_EQ(DroppedText(&obj), links);
  bool accept = false;
  w->EditorDrop->DragOver(w->Editor, &obj, 1, 1, dsDragMove, accept);
  EXPECT_TRUE(accept);
  TDragBaseObj empty;
  w->EditorDrop->DragOver(w->Editor, &empty, 1, 1, dsDragMove, accept);
  EXPECT_FALSE(accept) << "nothing an editor takes";
  // Text lines win over elements.
  TDragBaseObj lines;
  lines.SetMainElement(section);
  lines.Strings.Add(W("первая"));
  lines.Strings.Add(W("вторая"));
  EXPECT_EQ(DroppedText(&lines), W("первая, вторая"));

  w->SetEditorText(W("Спросить"));
  uitest::ProcessEvents(10);
  // Dropped past the end of the line: after a blank.
  w->EditorDrop->DragDrop(w->Editor, &obj, w->Editor->Width() - 10, 8);
  EXPECT_EQ(w->GetEditorText(), W("Спросить ") + links);
  // At the start of the text: no blank.
  w->SetEditorText("");
  w->EditorDrop->DragDrop(w->Editor, &lines, 4, 4);
  EXPECT_EQ(w->GetEditorText(), W("первая, вторая"));
}

// A renamed user is shown under his new name once the bus tells of it.
TEST_F(TaskWindowTest, ARenamedUserIsShownAfterTheBusSaysSo)
{
  AddTask(1, W("Имена"), {W("Имена")});
  TFormTaskTyping* w = Show(*Task(1));
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->HeaderText(0), W("Петров Иван"));
  TBaseElement* user = M.Client.FindElement(1001, kCatUsers);
  ASSERT_NE(user, nullptr);
  user->SetName(W("Петров-Водкин Иван"));
  SendBusMessage(RM_IMAGE_CHANGED, kCatUsers, 1001);
  EXPECT_EQ(w->HeaderText(0), W("Петров-Водкин Иван"));
}

// With public folders set up the files button shows and opens the task's
// folder under the share.
TEST_F(TaskWindowTest, TheFilesButtonOpensTheTasksFolder)
{
  char tmpl[] = "/tmp/kyv-taskshare-XXXXXX";
  const std::string share = mkdtemp(tmpl);
  std::vector<std::string> opened;
  os_set_open_launcher([&](const std::vector<std::string>& argv) {
    opened.push_back(utf8_to_cp1251(argv.back()));
    return true;
  });
  SetDirectoryPrompt([](const std::string&, const std::string&, TMsgDlgType, TMsgDlgButtons) { return mrOk; });
  AddTask(1, W("Файлы"), {W("Файлы")});
  TFormTaskTyping* w = Show(*Task(1));
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(w->sbFiles->Visible()) << "no public folders yet";
  TPublicFiles* files = AcquirePublicFiles();
  files->SetCatalogClient(&M.Client);
  M.Client.GetOrCreateCatalog(kCatSettings)->BeginUpdate();
  M.AddBoth(kCatSettings, 50, "KYV_PUBLIC_FOLDERS",
            "<KYV_SETTINGS_TYPE>KYV_PUBLIC_FOLDERS</KYV_SETTINGS_TYPE><root_folder>" + share +
                "/</root_folder><allow_root_folder>1</allow_root_folder>");
  M.Client.GetOrCreateCatalog(kCatSettings)->EndUpdate();
  files->LoadFolderSettings();
  EXPECT_TRUE(w->sbFiles->Visible());
  w->sbFiles->Click();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_NE(opened[0].find(W("Задачи/") + TaskDisplayNumber(1, 1)), std::string::npos) << cp1251_to_utf8(opened[0]);
  files->SetCatalogClient(nullptr);
  ReleasePublicFiles();
  os_set_open_launcher(nullptr);
  SetDirectoryPrompt(nullptr);
  std::error_code ec;
  std::filesystem::remove_all(share, ec);
}

// The buttons and menus by the user's part in the task (1002 here).
TEST_F(TaskWindowTest, ButtonsAndMenusByTheUsersPart)
{
  AddTask(1, W("Роли"), {W("Роли")});
  TTaskMsg* t = Task(1);
  ASSERT_NE(t, nullptr);
  const int withMe = C.Spectators().AddElement(1002, kCatUsers, 0);
  struct Row {
    const char* name;
    int customer, executor, my, spectators;
    bool subscribe, unsubscribe, close, closeEnabled, becomeExecutor;
    int maxStage;
  } rows[] = {
      {"executor", 1001, 1002, 1, 0, false, false, true, false, false, 200},
      {"customer", 1002, 1003, 1, 0, false, false, true, true, false, 210},
      {"co-participant", 1001, 1003, 1, withMe, false, true, false, false, true, -1000},
      {"outsider", 1001, 1003, 0, 0, true, false, false, false, false, -1000},
  };
  TFormTaskTyping* w = Show(*t);
  ASSERT_NE(w, nullptr);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    t->CustomerId = r.customer;
    t->ExecutorId = r.executor;
    t->My = r.my;
    t->SpectatorSet = r.spectators;
    w->RefreshTask();
    EXPECT_EQ(w->bSubscribe->Visible(), r.subscribe);
    EXPECT_EQ(w->miUnsubscribe->Visible(), r.unsubscribe);
    EXPECT_EQ(w->miCloseTask->Visible(), r.close);
    EXPECT_EQ(w->miCloseTask->Enabled(), r.closeEnabled);
    EXPECT_EQ(w->miSetMeAsExcecutor->Visible(), r.becomeExecutor);
    EXPECT_EQ(w->StageBar->MaxStage(), r.maxStage);
    EXPECT_TRUE(w->miExSettings->Visible());
  }
}

// A co-participant who switched watching off gets neither a window nor a
// notice for new messages; with watching on the window opens minimised.
TEST_F(TaskWindowTest, WatchOffGetsNoWindowForNewMessages)
{
  AddTask(1, W("Наблюдение"), {W("Наблюдение")});
  TTaskMsg* t = Task(1);
  ASSERT_NE(t, nullptr);
  t->ExecutorId = 1003;  // 1002 only watches
  t->WatchOffSet = C.WatchOff().AddElement(1002, kCatUsers, 0);
  ASSERT_GT(t->WatchOffSet, 0);
  ASSERT_TRUE(C.TaskInSpectatorsOnly(*t, -1));
  TaskMessageArrived(C, &M.Client, *t, true);
  EXPECT_EQ(FindTaskWindow(*t), nullptr);
  t->WatchOffSet = 0;
  TaskMessageArrived(C, &M.Client, *t, true);
  auto* w = dynamic_cast<TFormTaskTyping*>(FindTaskWindow(*t));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->WindowState(), wsMinimized);
}

// Closing with typed text asks; No keeps the window and the text.
TEST_F(TaskWindowTest, ClosingWithTextAsksFirst)
{
  AddTask(1, W("Вопрос"), {W("Вопрос")});
  std::vector<std::string> asked;
  TaskWindowDialogs().Ask = [&](TCustomForm*, const std::string& text, TAskButtons) {
    asked.push_back(text);
    return TAnswer::No;
  };
  TFormTaskTyping* w = Show(*Task(1));
  ASSERT_NE(w, nullptr);
  w->SetEditorText(W("Черновой ответ"));
  QPointer<QWidget> alive(w->Widget());
  w->Close();
  uitest::ProcessEvents(20);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], W("Данные будут утеряны. Закрыть форму?"));
  ASSERT_TRUE(alive);
  EXPECT_EQ(w->GetEditorText(), W("Черновой ответ"));
  // Without text it closes at once.
  w->SetEditorText("");
  w->Close();
  EXPECT_TRUE(uitest::WaitFor([&] { return alive.isNull(); }, 5000));
  EXPECT_EQ(asked.size(), 1u);
}

// A draft opens no conversation window; a refused send keeps the text.
TEST_F(TaskWindowTest, DraftsOpenNoWindowAndARefusedSendKeepsTheText)
{
  AddTask(1, W("Черновик"), {W("Черновик")});
  TTaskMsg* t = Task(1);
  ASSERT_NE(t, nullptr);
  t->State = kTaskStateDraft;
  EXPECT_EQ(ShowTaskWindow(C, &M.Client, *t, false, false), nullptr);
  EXPECT_EQ(FindTaskWindow(*t), nullptr);
  t->State = kTaskStateOpen;
  TFormTaskTyping* w = Show(*t);
  ASSERT_NE(w, nullptr);
  // No session: the send cannot be queued, the text stays.
  w->SetEditorText(W("Вопрос по срокам"));
  Shown.clear();
  w->SendClick(false);
  EXPECT_EQ(w->GetEditorText(), W("Вопрос по срокам"));
  EXPECT_FALSE(w->Busy());
  ASSERT_EQ(Shown.size(), 1u);
  // Without text: "Не указано сообщение".
  w->SetEditorText("  ");
  Shown.clear();
  w->SendClick(false);
  ASSERT_EQ(Shown.size(), 1u);
  EXPECT_EQ(Shown[0], W("Не указано сообщение"));
}

// A message arriving for a task whose window is in the background flashes
// its taskbar button; one read elsewhere stops it.
TEST_F(TaskWindowTest, ArrivedMessagesFlashAndReadingStopsIt)
{
  AddTask(1, W("Отчёт"), {W("Отчёт")});
  TTaskMsg* t = Task(1);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(C.SetTaskIsNew(*t, true, false));
  auto* w = dynamic_cast<TFormTaskTyping*>(ShowTaskWindow(C, &M.Client, *t, true, true));
  ASSERT_NE(w, nullptr);
  uitest::ProcessEvents(20);
  EXPECT_TRUE(t->IsNew) << "a minimised window does not read the task";
  EXPECT_EQ(w->WindowState(), wsMinimized);
  EXPECT_TRUE(w->Flasher->Blinking()) << "opened minimised while unread";
  t->IsNew = false;
  TaskReadStateChanged(*t);
  EXPECT_FALSE(w->Flasher->Blinking());
  t->IsNew = true;
  TaskMessageArrived(C, &M.Client, *t, false);
  EXPECT_TRUE(w->Flasher->Blinking());
  w->MarkRead();
  EXPECT_FALSE(w->Flasher->Blinking());
  EXPECT_FALSE(t->IsNew);
}

}  // namespace

namespace {

// The window's X properties as xprop prints them.
std::string XProps(TCustomForm* form, const char* names)
{
  const std::string cmd = "xprop -id " + std::to_string(form->Widget()->winId()) + " " + names + " 2>/dev/null";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

bool Urgent(TCustomForm* form)
{
  const std::string props = XProps(form, "WM_HINTS _NET_WM_STATE");
  return props.find("urgent") != std::string::npos || props.find("DEMANDS_ATTENTION") != std::string::npos;
}

// Under a real X server with a window manager (openbox_run.sh): a task
// opened minimised while unread asks for attention on the taskbar; the
// user activating it marks it read.
TEST_F(TaskWindowTest, RealWindowFlashesWhileUnreadAndActivationReads)
{
  if (!std::getenv("KYV_OPENBOX")) GTEST_SKIP() << "needs a real X display with openbox (openbox_run.sh)";
  AddTask(1, W("Отчёт"), {W("Отчёт\r\nЦифры за месяц")});
  TTaskMsg* t = Task(1);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(C.SetTaskIsNew(*t, true, false));
  auto* w = dynamic_cast<TFormTaskTyping*>(ShowTaskWindow(C, &M.Client, *t, true, true));
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(uitest::WaitFor([&] { return w->Widget()->isVisible() && w->Widget()->winId() != 0; }, 5000));
  EXPECT_TRUE(uitest::WaitFor([&] { return Urgent(w); }, 10000)) << XProps(w, "WM_HINTS _NET_WM_STATE WM_STATE");
  EXPECT_TRUE(t->IsNew) << "a minimised window leaves the task unread";
  // The user brings the window up: restored and activated, it reads.
  w->SetWindowState(wsNormal);
  w->Show();
  w->BringToFront();
  ASSERT_TRUE(uitest::WaitFor([&] { return w->Widget()->isActiveWindow(); }, 10000));
  EXPECT_TRUE(uitest::WaitFor([&] { return !t->IsNew; }, 5000)) << "activation marks read";
  EXPECT_FALSE(w->Flasher->Blinking());
}

}  // namespace
