// The decisions of the conversation window before anything is sent: item
// progress, stage clicks, the send button, the simple actions, the
// acknowledgement and the completion of a send.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IPM/tasks/TaskRecords.h"
#include "IPM/tasks/TaskSending.h"
#include "IPM/tasks/core/TaskRecord.h"
#include "platform/core/cp1251.h"
#include "session/Jobs.h"

namespace {

// Answers questions from a script and records them.
struct TScript {
  // Used up from the front, one per question. Once it is empty, every further question is answered
  // with Cancel, so a test has to script each reply it depends on.
  std::vector<TAnswer> answers;
  std::vector<std::string> asked;
  // The returned callable holds a pointer to this script, so the script must outlive it. Each call
  // records the question before taking an answer, so asked also shows questions that ran out of
  // answers.
  TAskUser Ask()
  {
    return [this](const std::string& text, TAskButtons) {
      asked.push_back(text);
      if (answers.empty()) return TAnswer::Cancel;
      const TAnswer a = answers.front();
      answers.erase(answers.begin());
      return a;
    };
  }
};

// The acting user is 1002 in both variants. With executor false the task belongs to executor 1003,
// and user 1002 gets the customer's rights plus item management, although CustomerId stays 1001.
TTaskView View(int stage, int total = 0, int done = 0, bool executor = true)
{
  TTaskView v;
  v.UserId = 1002;
  v.Task.ServerId = 3;
  v.Task.Number = 17;
  v.Task.Stage = stage;
  v.Task.CustomerId = 1001;
  v.Task.ExecutorId = executor ? 1002 : 1003;
  // The executor's set leaves out kRightManageItems and the customer's rights. The refusals tested
  // below for creating items and for closing depend on that.
  v.Rights = executor ? (kRightExecutor | kRightPrincipal | kRightExecutorRights) : (kRightCustomer | kRightCustomerRights | kRightManageItems);
  v.ItemTotal = total;
  v.ItemDone = done;
  return v;
}

// Builds the item list that goes with a view's counts: the first done items have status 200, the
// rest 100. Items(3, 1) gives "1." at 200, then "2." and "3." at 100.
TTaskOneMsgContainer Items(int total, int done)
{
  TTaskOneMsgContainer c;
  for (int i = 0; i < total; ++i) {
    auto e = std::make_unique<TTaskOneMsg>();
    e->ServerId = 3;
    e->Number = 20 + i;
    e->ParName = std::to_string(i + 1) + ".";
    e->ParStatus = i < done ? 200 : 100;
    c.Add(std::move(e));
  }
  return c;
}

// The stage is 100 plus the finished share of 100, rounded down, after the add values are applied
// to the view's counts. For 2 items with 1 done and addTotal 1 the count is 1/3, so 133; for 3
// with 2 done and both adds -1 it is 1/2, so 150. With no items the stage is 100 and the text is
// empty, even when addTotal is -1.
TEST(TaskSending, ItemProgressStage)
{
  struct Row {
    int total, done, addTotal, addDone, stage;
    const char* text;
  };
  const Row rows[] = {
      {0, 0, 0, 0, 100, ""}, {0, 0, -1, 0, 100, ""}, {3, 1, 0, 0, 133, "1/3"}, {2, 0, 0, 1, 150, "1/2"},
      {2, 2, 0, 0, 200, "2/2"}, {2, 1, 1, 0, 133, "1/3"}, {3, 2, -1, -1, 150, "1/2"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.total) + "/" + std::to_string(r.done));
    std::string text;
    EXPECT_EQ(ItemProgressStage(View(100, r.total, r.done), r.addTotal, r.addDone, text), r.stage);
    EXPECT_EQ(text, r.text);
  }
}

// Each row is one click on a stage button, with the replies the user would give. The expected kind
// tells whether a message goes out, a dialog opens, the click is refused or nothing happens; the
// remaining columns check what the result carries.
TEST(TaskSending, StageClicks)
{
  struct Row {
    const char* name;
    TTaskView view;
    int stage;
    bool shift;
    std::vector<TAnswer> answers;
    TTaskAction::TKind kind;
    const char* error;
    int newStatus;  // -1: not set
    int mode;
    int marked;     // item status lines set to 200
  };
  // A task whose executor has been asked for a deadline: moving on to 150 is refused until one is
  // given, while a click on 96 passes without an error.
  TTaskView requested = View(96);
  requested.Task.ExRight = kExRightRequest;
  TTaskView closed = View(150);
  closed.Task.State = kTaskStateClosed;
  TTaskView postponed = View(150);
  postponed.Task.State = kTaskStatePostponed;
  // With items present, a click on execution sends the computed progress and not the plain 100. In
  // the first row 1 of 3 done gives 133, which differs from 96 and is sent; in the second 2 of 2
  // gives 200, which the task already has, so nothing is sent.
  const Row rows[] = {
      {"three items one done to execution", View(96, 3, 1), 100, false, {}, TTaskAction::Send, "", 133, 0, 0},
      {"all items done: execution is nothing", View(200, 2, 2), 100, false, {}, TTaskAction::Nothing, "", -1, 0, 0},
      {"no items: execution", View(96), 100, false, {}, TTaskAction::Send, "", 100, 0, 0},
      {"deadline asked", requested, 150, false, {}, TTaskAction::Refused, "Укажите срок выполнения и повторите попытку", -1, 0, 0},
      {"deadline asked, working out is fine", requested, 96, false, {}, TTaskAction::Nothing, "", -1, 0, 0},
      {"done with open items asks the executor", View(133, 3, 1), 200, false, {TAnswer::Yes}, TTaskAction::Send, "", 200, 0, 2},
      {"mark-all cancelled", View(133, 3, 1), 200, false, {TAnswer::Cancel}, TTaskAction::Nothing, "", -1, 0, 0},
      {"done with open items, not executor", View(133, 3, 1, false), 200, false, {}, TTaskAction::Refused, "Не все пункты выполнены", -1, 0, 0},
      {"checked with open items", View(133, 3, 1), 210, true, {}, TTaskAction::Refused, "Не все пункты выполнены", -1, 0, 0},
      {"checked asks to close: yes", View(200), 210, false, {TAnswer::Yes}, TTaskAction::EditParameters, "", -1, 3, 0},
      {"checked asks to close: no", View(200), 210, false, {TAnswer::No}, TTaskAction::Send, "", 210, 0, 0},
      {"checked asks to close: cancel", View(200), 210, false, {TAnswer::Cancel}, TTaskAction::Nothing, "", -1, 0, 0},
      {"checked with Shift", View(200), 210, true, {}, TTaskAction::Send, "", 210, 0, 0},
      {"closed task", closed, 200, false, {}, TTaskAction::Nothing, "", -1, 0, 0},
      {"same stage", View(150), 150, false, {}, TTaskAction::Nothing, "", -1, 0, 0},
      {"deadline marker without rights", View(150), -1, false, {}, TTaskAction::Refused,
       "У Вас нет прав редактировать параметры этой задачи", -1, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TScript script{r.answers, {}};
    // The items are built from the same counts as the view, so the totals in the view and the list
    // of lines cannot disagree within a row.
    const TTaskOneMsgContainer entries = Items(r.view.ItemTotal, r.view.ItemDone);
    const TTaskAction a = StageClick(r.view, r.stage, r.shift, false, entries, script.Ask());
    EXPECT_EQ(a.Kind, r.kind);
    EXPECT_EQ(a.Error, W(r.error));
    // Presence is tested before the value is read, so a message without a new status shows up as
    // -1 and cannot be mistaken for a real stage.
    EXPECT_EQ(a.Msg.IsPresent(kTxmlNewStatus) ? a.Msg.GetInt(kTxmlNewStatus) : -1, r.newStatus);
    // Mode has a meaning here only when the click leads to the parameters dialog, so rows of other
    // kinds are not compared on it.
    if (a.Kind == TTaskAction::EditParameters) {
      EXPECT_EQ(a.Mode, r.mode);
    }
    // Only items that were still open get a line. With 3 items and 1 done, marking all writes 2
    // lines, and the log then reads "3/3". Rows that mark nothing must yield no lines at all.
    EXPECT_EQ(ReadItemLines(a.Msg.GetString(kTxmlPars)).size(), static_cast<size_t>(r.marked));
    // Marking all carries the new counts (all done).
    if (r.marked > 0) {
      EXPECT_EQ(a.Msg.GetString(kTxmlParLog),
                std::to_string(r.view.ItemTotal) + "/" + std::to_string(r.view.ItemTotal));
    }
    // A leftover answer would mean that an expected question was never asked.
    EXPECT_TRUE(script.answers.empty());
  }

  // A postponed task at the same stage is reopened by the click, with the
  // editor's text.
  postponed.EditorText = "  go on ";
  // An empty script: a question here would be recorded in asked, which the last check of this test
  // requires to be empty.
  TScript none;
  const TTaskAction a = StageClick(postponed, 150, false, true, Items(0, 0), none.Ask());
  ASSERT_EQ(a.Kind, TTaskAction::Send);
  // The stage stays at 150, so only the state changes and no new status is written.
  EXPECT_FALSE(a.Msg.IsPresent(kTxmlNewStatus));
  EXPECT_EQ(a.Msg.GetInt(kTxmlState), kTaskStateOpen);
  // Presence and value are checked separately, because a start date of 0 must be written
  // explicitly and not merely read back as a default.
  EXPECT_TRUE(a.Msg.IsPresent(kTxmlDateStart));
  EXPECT_EQ(a.Msg.GetInt(kTxmlDateStart), 0);
  EXPECT_EQ(a.Msg.GetString(kTxmlMessageText), "  go on ");
  // The deadline marker with the right opens the parameters.
  EXPECT_EQ(StageClick(postponed, -1, false, true, Items(0, 0), none.Ask()).Kind, TTaskAction::OpenSettings);
  EXPECT_TRUE(none.asked.empty());
}

// Follows the send button through its checks in order: an empty text, the right to create items,
// the question about reopening, then the item dialog. The same view is altered step by step, so
// later parts rely on the text and state set earlier.
TEST(TaskSending, SendButton)
{
  TTaskOneMsgContainer entries = Items(2, 1);
  // Stands in for the item dialog. The list already holds "1." and "2.", so the offered number
  // must be "3."; returning true accepts it with executor 1003.
  const auto number = [](std::string& n, int& executor) {
    EXPECT_EQ(n, "3.");  // the next free number is offered
    executor = 1003;
    return true;
  };
  // Empty editors and items without the right are refused before asking.
  TTaskView v = View(150, 2, 1);
  // Formatting tags, blanks and line breaks alone do not count as a message.
  v.EditorText = " [b] [/b]\r\n";
  TScript s;
  EXPECT_EQ(SendButton(v, false, entries, s.Ask(), number).Error, W("Не указано сообщение"));
  v.EditorText = "text";
  // The second argument asks to send the text as an item. The view is the executor's, which lacks
  // kRightManageItems at this point.
  EXPECT_EQ(SendButton(v, true, entries, s.Ask(), number).Error,
            W("У Вас нет прав создавать пункты задачи. Обратитесь к заказчику"));
  EXPECT_TRUE(s.asked.empty());

  // A closed task asks to reopen: cancelling sends nothing, Yes adds state 0.
  v.Task.State = kTaskStateClosed;
  s.answers = {TAnswer::Cancel};
  EXPECT_EQ(SendButton(v, false, entries, s.Ask(), number).Kind, TTaskAction::Nothing);
  s.answers = {TAnswer::Yes};
  TTaskAction a = SendButton(v, false, entries, s.Ask(), number);
  ASSERT_EQ(a.Kind, TTaskAction::Send);
  EXPECT_EQ(a.Msg.GetInt(kTxmlState), kTaskStateOpen);
  EXPECT_EQ(a.Msg.GetString(kTxmlMessageText), "text");
  // One question for each of the two sends on the closed task. The refused attempts before them
  // added none.
  EXPECT_EQ(s.asked, (std::vector<std::string>{W("Задача будет \"Открыта\". Продолжить?"),
                                               W("Задача будет \"Открыта\". Продолжить?")}));

  // As an item: number, executor, and the stage of the items' progress.
  v.Task.State = kTaskStateOpen;
  v.Rights |= kRightManageItems;
  // The user has switched watching off and the subscribe offer is showing, so the send must also
  // carry the subscribe and watch-on marks checked below.
  v.WatchOff = true;
  v.SubscribeShown = true;
  a = SendButton(v, true, entries, s.Ask(), number);
  ASSERT_EQ(a.Kind, TTaskAction::Send);
  EXPECT_EQ(a.Msg.FirstItemName(), "3.");
  EXPECT_EQ(a.Msg.FirstItemExecutor(), 1003);
  // The new item counts as open before it is stored: 2 items with 1 done become 1/3, hence 133,
  // while the task itself stands at 150.
  EXPECT_EQ(a.Msg.GetInt(kTxmlNewStatus), 133);
  EXPECT_EQ(a.Msg.GetString(kTxmlParLog), "1/3");
  EXPECT_TRUE(a.Msg.IsPresent(kTxmlSubscribe));
  EXPECT_TRUE(a.Msg.IsPresent(kTxmlWatchOn));
  // The task is open again, so no state is sent along with the item.
  EXPECT_FALSE(a.Msg.IsPresent(kTxmlState));
  // The item dialog cancelled sends nothing.
  EXPECT_EQ(SendButton(v, true, entries, s.Ask(), [](std::string&, int&) { return false; }).Kind,
            TTaskAction::Nothing);
}

TEST(TaskSending, SimpleActionsAcknowledgeAndCompletion)
{
  TScript s;
  // The first call takes No and the second takes Yes. Switching watching back on asks nothing,
  // which is why only two questions are counted after three calls.
  s.answers = {TAnswer::No, TAnswer::Yes};
  EXPECT_EQ(WatchSwitchAction(true, s.Ask()).Kind, TTaskAction::Nothing);
  EXPECT_TRUE(WatchSwitchAction(true, s.Ask()).Msg.IsPresent(kTxmlWatchOff));
  EXPECT_TRUE(WatchSwitchAction(false, s.Ask()).Msg.IsPresent(kTxmlWatchOn));
  EXPECT_EQ(s.asked.size(), 2u);
  EXPECT_TRUE(SubscribeAction().Msg.IsPresent(kTxmlSubscribe));
  EXPECT_TRUE(UnsubscribeAction().Msg.IsPresent(kTxmlUnsubscribe));

  // Becoming executor: the former one joins the participants; at 80 the
  // stage becomes acknowledged.
  TTaskView v = View(80, 0, 0, false);
  s.answers = {TAnswer::Yes};
  // The list holds the present participants. Former executor 1003 is appended after 1004, each
  // written with the prefix "2:".
  TTaskAction a = BecomeExecutorAction(v, {1004}, s.Ask());
  ASSERT_EQ(a.Kind, TTaskAction::Send);
  EXPECT_EQ(a.Msg.GetInt(kTxmlExecutorId), 1002);
  EXPECT_EQ(a.Msg.GetString(kTxmlSpectators), "2:1004;2:1003");
  EXPECT_EQ(a.Msg.GetInt(kTxmlNewStatus), 90);
  v.Task.Stage = 150;
  s.answers = {TAnswer::Yes};
  // Here 1003 is already a participant, so the list does not change and is left out of the
  // message. Stage 150 is past the acknowledgement, so no status is sent either.
  a = BecomeExecutorAction(v, {1003}, s.Ask());
  EXPECT_FALSE(a.Msg.IsPresent(kTxmlSpectators));
  EXPECT_FALSE(a.Msg.IsPresent(kTxmlNewStatus));

  // The deadline prompt clears the request bit.
  v.Task.ExRight = kExRightRequest | kExRightParticipantsOnly;
  a = DeadlineAction(v, 1234567);
  EXPECT_EQ(a.Msg.GetInt(kTxmlDateEnd), 1234567);
  // Only the request bit goes; the participants-only bit set beside it has to survive.
  EXPECT_EQ(a.Msg.GetInt(kTxmlExRight), kExRightParticipantsOnly);
  // A date of 0 means that no deadline was chosen, so there is nothing to send.
  EXPECT_EQ(DeadlineAction(v, 0).Kind, TTaskAction::Nothing);

  // Closing needs the customer's rights; the other commands open their mode.
  EXPECT_EQ(ParameterCommand(View(150), TParamCommand::Close).Error,
            W("У Вас нет прав закрыть эту задачу! Пользуйтесь кнопками смены стадии выполнения"));
  // Mode 2 comes from the close command, whereas agreeing to close after a click on stage 210
  // gives mode 3.
  EXPECT_EQ(ParameterCommand(View(150, 0, 0, false), TParamCommand::Close).Mode, 2);
  EXPECT_EQ(ParameterCommand(View(150), TParamCommand::Open).Mode, 6);
  EXPECT_EQ(ParameterCommand(View(150), TParamCommand::Postpone).Mode, 4);

  // The executor acknowledges once, online, at 80-82 only.
  EXPECT_TRUE(NeedsAcknowledge(View(80), false));
  EXPECT_TRUE(NeedsAcknowledge(View(82), false));
  // The second argument says that the acknowledgement was already made, which stops a repeat while
  // the stage still reads 80.
  EXPECT_FALSE(NeedsAcknowledge(View(80), true));
  EXPECT_FALSE(NeedsAcknowledge(View(90), false));
  EXPECT_FALSE(NeedsAcknowledge(View(80, 0, 0, false), false));
  TTaskView offline = View(80);
  offline.Online = false;
  EXPECT_FALSE(NeedsAcknowledge(offline, false));
  EXPECT_EQ(AcknowledgeMessage().XMLContent().find("<newstatus>90</newstatus>") != std::string::npos, true);

  // Without a controller nothing is sent and there is no text.
  std::string error = "x";
  EXPECT_EQ(SendTaskMessage(nullptr, v, AcknowledgeMessage(), error, {}), 1);
  EXPECT_EQ(error, "");

  // The completion: text sends empty the editor; an unsubscribe closes the
  // window only when accepted.
  TSIPMJob job(0, 0, 1002, kTaskMsgTypeCode, "r", 1);
  // Marks the job as one that carried editor text; the completion reads this tag to decide whether
  // the editor may be emptied.
  job.StarterTag = kJobTagHasText;
  TSendCompletion c = TaskSendCompleted(&job, false, false);
  EXPECT_TRUE(c.ClearEditor);
  EXPECT_TRUE(c.EnableBusy);
  EXPECT_FALSE(c.CloseWindow);
  // The last argument marks an unsubscribe. The window is about to close, so its controls are not
  // enabled again.
  c = TaskSendCompleted(&job, false, true);
  EXPECT_TRUE(c.CloseWindow);
  EXPECT_FALSE(c.EnableBusy);
  // After a failure the window stays open, the typed text is kept and the controls come back for
  // another try. The job holds no error text of its own, so the general one is shown.
  c = TaskSendCompleted(&job, true, true);
  EXPECT_FALSE(c.CloseWindow);
  EXPECT_FALSE(c.ClearEditor);
  EXPECT_TRUE(c.EnableBusy);
  EXPECT_EQ(c.ErrorText, W("Неизвестная ошибка"));
}

}  // namespace
