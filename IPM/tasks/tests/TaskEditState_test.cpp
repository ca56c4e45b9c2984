// The task edit form's state: panels and captions per mode, the stage
// choices, the change test, the watching question and the message of the
// changes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IPM/tasks/TaskEditState.h"
#include "platform/core/cp1251.h"

namespace {

TTaskMsg Task(int stage)
{
  TTaskMsg t;
  t.ServerId = 3;
  t.Number = 17;
  t.Stage = stage;
  t.CustomerId = 1001;
  t.ExecutorId = 1002;
  t.CategoryId = 7;
  t.Priority = 1;
  t.My = kTaskMyTakesPart;
  t.DateEnd = 5000;
  return t;
}

constexpr int kCustomer = kRightCustomer | kRightPrincipal | kRightCustomerRights | kRightManageItems;

TAskUser Answer(TAnswer a, int* asked)
{
  return [a, asked](const std::string&, TAskButtons) {
    ++*asked;
    return a;
  };
}

TEST(TaskEditState, ModesPanelsCaptionsAndStages)
{
  struct Row {
    int mode;
    const char* caption;
    bool params, stage, start, begin, end;
    int newState;
  };
  const Row rows[] = {
      {0, "Редактирование сообщения", false, false, false, false, false, 0},
      {1, "Изменение параметров задачи ", true, false, false, true, true, 0},
      {2, "Укажите стадию выполнения ", false, true, false, false, false, 3},
      {3, "Укажите стадию выполнения ", false, true, false, false, false, 3},
      {4, "Отложить задачу ", false, false, true, false, true, 1},
      {5, "Стадия выполнения задачи ", false, true, false, false, false, 0},
      {6, "Открыть задачу ", false, true, false, true, true, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.mode);
    TTaskEditState s;
    s.Setup(Task(150), r.mode, 1001, kCustomer, {}, "", 0, 0);
    EXPECT_EQ(s.Caption(), W(r.caption) + (r.mode ? TaskDisplayNumber(3, 17) : ""));
    EXPECT_EQ(s.ParamsShown, r.params);
    EXPECT_EQ(s.StageShown, r.stage);
    EXPECT_EQ(s.DateStartShown, r.start);
    EXPECT_EQ(s.DateBeginShown, r.begin);
    EXPECT_EQ(s.DateEndShown, r.end);
    EXPECT_EQ(s.NewState(), r.newState);
  }

  // Without items: seven choices, the stage's class checked.
  TTaskEditState s;
  s.Setup(Task(140), 5, 1001, kCustomer, {}, "", 0, 0);
  std::vector<int> values;
  for (const auto& c : s.Stages) values.push_back(c.Value);
  EXPECT_EQ(values, (std::vector<int>{96, 100, 125, 150, 175, 200, 210}));
  EXPECT_EQ(s.GetStage(), 150);
  EXPECT_EQ(s.Stages[1].Caption, W("Выполнение"));

  // Mode 3 with open items: "Проверено" is checked but disabled.
  s.Setup(Task(133), 3, 1001, kCustomer, {}, "", 3, 1);
  ASSERT_EQ(s.Stages.size(), 3u);
  EXPECT_EQ(s.Stages[1].Value, 133);
  EXPECT_EQ(s.Stages[1].Caption, W("Выполнение 1/3"));
  EXPECT_EQ(s.Stages[2].Caption, W("Проверено"));
  EXPECT_FALSE(s.Stages[2].Enabled);
  EXPECT_EQ(s.GetStage(), 210);
  s.Setup(Task(200), 3, 1001, kCustomer, {}, "", 2, 2);
  EXPECT_EQ(s.Stages[1].Caption, W("Выполнено 2/2"));
  EXPECT_TRUE(s.Stages[2].Enabled);
  // A task still assigned shows working-out at least.
  s.Setup(Task(80), 5, 1001, kCustomer, {}, "", 0, 0);
  EXPECT_EQ(s.GetStage(), 96);
  // Hidden stage panel: the task's stage.
  s.Setup(Task(125), 1, 1001, kCustomer, {}, "", 0, 0);
  EXPECT_EQ(s.GetStage(), 125);
}

TEST(TaskEditState, StageChanged)
{
  struct Row {
    int stage, total, done, chosenIndex;
    bool changed;
  };
  // With items the choices are 96, progress, 210; without them seven.
  const Row rows[] = {
      {150, 0, 0, 3, false}, {150, 0, 0, 4, true}, {133, 3, 1, 1, false},
      {140, 3, 1, 1, false},  // another progress below 200: no change
      {140, 3, 1, 0, true},   // back to working out
      {140, 3, 1, 2, true},   // checked
      {96, 3, 1, 1, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.stage) + " " + std::to_string(r.chosenIndex));
    TTaskEditState s;
    s.Setup(Task(r.stage), 5, 1001, kCustomer, {}, "", r.total, r.done);
    s.CheckedStage = r.chosenIndex;
    EXPECT_EQ(s.StageChanged(), r.changed);
  }
}

TEST(TaskEditState, BuildMessage)
{
  // No change in mode 1: no field at all.
  TTaskEditState s;
  s.Setup(Task(100), 1, 1001, kCustomer, {1003}, "a, b", 0, 0);
  int asked = 0;
  ASSERT_TRUE(s.OkClick(Answer(TAnswer::Cancel, &asked)));
  EXPECT_EQ(asked, 0);  // the customer still takes part
  EXPECT_TRUE(s.BuildMessage().IsEmpty());
  s.SetText("   ");
  EXPECT_TRUE(s.BuildMessage().IsEmpty());

  // Reassigning at 100 to someone else gives 80; to oneself keeps it.
  s.ExecutorId = 1003;
  const TXMLTaskMsg& m = s.BuildMessage();
  EXPECT_EQ(m.GetInt(kTxmlExecutorId), 1003);
  EXPECT_EQ(m.GetInt(kTxmlNewStatus), 80);
  TTaskEditState self;
  self.Setup(Task(100), 1, 1001, kCustomer, {}, "", 0, 0);
  self.ExecutorId = 1001;
  EXPECT_FALSE(self.BuildMessage().IsPresent(kTxmlNewStatus));
  EXPECT_EQ(self.BuildMessage().GetInt(kTxmlExecutorId), 1001);
  // Past execution a handover keeps the stage.
  TTaskEditState later;
  later.Setup(Task(150), 1, 1001, kCustomer, {}, "", 0, 0);
  later.ExecutorId = 1003;
  EXPECT_FALSE(later.BuildMessage().IsPresent(kTxmlNewStatus));

  // Each field only when it differs; co-participant sets compare as sets.
  TTaskEditState p;
  p.Setup(Task(100), 1, 1001, kCustomer, {1003, 1004}, "a, b", 0, 0);
  p.Spectators = {1004, 1003};
  p.Priority = 3;
  p.CategoryId = 0;
  p.Tags = "a";
  p.DateBegin = 777;
  p.Private = true;
  p.SetText("  why \r\n");
  const TXMLTaskMsg& pm = p.BuildMessage();
  EXPECT_FALSE(pm.IsPresent(kTxmlSpectators));
  EXPECT_EQ(pm.GetInt(kTxmlPriority), 3);
  EXPECT_TRUE(pm.IsPresent(kTxmlCategoryId));
  EXPECT_EQ(pm.GetInt(kTxmlCategoryId), 0);
  EXPECT_EQ(pm.GetString(kTxmlKeywords), "a");
  EXPECT_EQ(pm.GetInt(kTxmlDateBegin), 777);
  EXPECT_FALSE(pm.IsPresent(kTxmlDateEnd));
  EXPECT_EQ(pm.GetString(kTxmlMessageText), "why");
  EXPECT_EQ(pm.GetInt(kTxmlExRight), kExRightParticipantsOnly);
  EXPECT_FALSE(pm.IsPresent(kTxmlState));
  p.Spectators = {1003};
  EXPECT_EQ(p.BuildMessage().GetString(kTxmlSpectators), "2:1003");

  // Asking for a deadline clears the finish date and sets bit 2.
  TTaskEditState d;
  d.Setup(Task(100), 1, 1001, kCustomer, {}, "", 0, 0);
  d.SetAskDeadline(true);
  EXPECT_FALSE(d.DateEndEnabled);
  EXPECT_EQ(d.BuildMessage().GetInt(kTxmlDateEnd), 0);
  EXPECT_EQ(d.BuildMessage().GetInt(kTxmlExRight), kExRightRequest);

  // Modes 3 and 6: the stage and the new state.
  TTaskEditState close;
  close.Setup(Task(200), 3, 1001, kCustomer, {}, "", 0, 0);
  EXPECT_EQ(close.BuildMessage().GetInt(kTxmlNewStatus), 210);
  EXPECT_EQ(close.BuildMessage().GetInt(kTxmlState), kTaskStateClosed);
  TTaskMsg closedTask = Task(210);
  closedTask.State = kTaskStateClosed;
  TTaskEditState reopen;
  reopen.Setup(closedTask, 6, 1001, kCustomer, {}, "", 0, 0);
  EXPECT_FALSE(reopen.BuildMessage().IsPresent(kTxmlNewStatus));
  EXPECT_EQ(reopen.BuildMessage().GetInt(kTxmlState), kTaskStateOpen);
}

TEST(TaskEditState, WatchingQuestion)
{
  // A customer who hands the task over and answers No unsubscribes and is
  // not added; the former executor becomes a co-participant.
  struct Row {
    TAnswer answer;
    bool ok, unsubscribe;
    const char* spectators;
  };
  const Row rows[] = {
      {TAnswer::No, true, true, "2:1002"},
      {TAnswer::Yes, true, false, "2:1001;2:1002"},
      {TAnswer::Cancel, false, false, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.answer));
    TTaskEditState s;
    s.Setup(Task(100), 1, 1001, kCustomer, {}, "", 0, 0);
    s.CustomerId = 1003;
    s.ExecutorId = 1003;
    int asked = 0;
    EXPECT_EQ(s.OkClick(Answer(r.answer, &asked)), r.ok);
    EXPECT_EQ(asked, 1);
    if (!r.ok) continue;
    const TXMLTaskMsg& m = s.BuildMessage();
    EXPECT_EQ(m.IsPresent(kTxmlUnsubscribe), r.unsubscribe);
    EXPECT_EQ(m.GetString(kTxmlSpectators), r.spectators);
    EXPECT_EQ(m.GetInt(kTxmlCustomerId), 1003);
  }
}

}  // namespace
