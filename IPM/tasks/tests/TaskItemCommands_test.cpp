// The item menu and the item commands: rights, questions, item lines and
// the items' progress as the task's stage.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IPM/tasks/TaskItemCommands.h"
#include "IPM/tasks/TaskRecords.h"
#include "IPM/tasks/core/TaskRecord.h"
#include "platform/core/cp1251.h"

namespace {

TTaskView View(int stage, int rights, int total, int done)
{
  TTaskView v;
  v.UserId = 1002;
  v.Task.ServerId = 3;
  v.Task.Number = 17;
  v.Task.Stage = stage;
  v.Task.ExecutorId = 1002;
  v.Rights = rights;
  v.ItemTotal = total;
  v.ItemDone = done;
  return v;
}

// Sent by 1001 and not by the viewing user 1002, so editing it means editing another's entry.
// Server 3 and the default number 21 are what the expected item lines start with, as in "3:21
// parstatus=200;".
TTaskOneMsg Entry(const std::string& name, int status, int number = 21)
{
  TTaskOneMsg e;
  e.ServerId = 3;
  e.Number = number;
  e.ParName = name;
  e.ParStatus = status;
  e.SenderId = 1001;
  return e;
}

// "s:n name=content" of each item line.
std::string Lines(const TXMLTaskMsg& m)
{
  std::string out;
  for (const TItemLine& l : ReadItemLines(m.GetString(kTxmlPars)))
    out += std::to_string(l.ServerId) + ":" + std::to_string(l.Number) + " " + l.Name + "=" + l.Content + ";";
  return out;
}

// Stands in for the question box: it gives the same answer to each question and records the text.
// The closure holds only the pointer, so the list has to outlive the returned function.
TAskUser Answer(TAnswer a, std::vector<std::string>* asked)
{
  return [a, asked](const std::string& text, TAskButtons) {
    asked->push_back(text);
    return a;
  };
}

TEST(TaskItemCommands, CommandsRightsAndProgress)
{
  const int manage = kRightManageItems | kRightCustomerRights;
  const int executor = kRightExecutor | kRightExecutorRights;
  const int reader = kRightSender;
  TTaskView closed = View(200, manage, 2, 2);
  closed.Task.State = kTaskStateClosed;
  struct Row {
    const char* name;
    TTaskView view;
    TItemCommand command;
    TTaskOneMsg entry;
    TAnswer answer;
    TTaskAction::TKind kind;
    const char* error;
    const char* lines;
    int newStatus;  // -1 not set
    // Items done and items in total after the command, as done/total; empty in the rows that
    // expect no new stage.
    const char* parlog;
    int state;      // -1 not set
    size_t asked;
  };
  // The expected stage is 100 plus the percentage of items done: one of two gives 150, one of
  // three 133, two of two 200. Cancelling takes an item out of the total. An open one turns 1/2
  // into 1/1 and the stage from 150 to 200; a done one turns 2/2 into 1/1, which is still 200, so
  // no new stage is sent. A done item that gets a new number counts as open again, hence 2/2
  // becomes 1/2.
  const Row rows[] = {
      {"done: 1 of 2 becomes 2 of 2", View(150, executor, 2, 1), TItemCommand::Done, Entry("2.", 100), TAnswer::Yes,
       TTaskAction::Send, "", "3:21 parstatus=200;", 200, "2/2", -1, 0},
      {"done without rights", View(150, reader, 2, 1), TItemCommand::Done, Entry("2.", 100), TAnswer::Yes,
       TTaskAction::Refused, "У Вас нет прав. Обратитесь к заказчику", "", -1, "", -1, 0},
      {"done of a done item", View(150, executor, 2, 1), TItemCommand::Done, Entry("2.", 200), TAnswer::Yes,
       TTaskAction::Nothing, "", "", -1, "", -1, 0},
      {"not done", View(200, executor, 2, 2), TItemCommand::NotDone, Entry("2.", 200), TAnswer::Yes,
       TTaskAction::Send, "", "3:21 parstatus=100;", 150, "1/2", -1, 0},
      {"first item done at stage 90", View(90, executor, 2, 0), TItemCommand::Done, Entry("2.", 100), TAnswer::Yes,
       TTaskAction::Send, "", "3:21 parstatus=200;", 150, "1/2", -1, 0},
      {"cancel a done item", View(200, manage, 2, 2), TItemCommand::Cancel, Entry("2.", 200), TAnswer::Yes,
       TTaskAction::Send, "", "3:21 parstatus=0;", -1, "", -1, 0},
      {"cancel an open item", View(150, manage, 2, 1), TItemCommand::Cancel, Entry("2.", 100), TAnswer::Yes,
       TTaskAction::Send, "", "3:21 parstatus=0;", 200, "1/1", -1, 0},
      {"cancel without managing", View(150, executor, 2, 1), TItemCommand::Cancel, Entry("2.", 100), TAnswer::Yes,
       TTaskAction::Refused, "У Вас нет прав отменять пункты задачи. Обратитесь к заказчику", "", -1, "", -1, 0},
      {"cancel on a closed task asks", closed, TItemCommand::Cancel, Entry("2.", 200), TAnswer::Cancel,
       TTaskAction::Nothing, "", "", -1, "", -1, 1},
      {"checked on a closed task reopens", closed, TItemCommand::Tested, Entry("2.", 200), TAnswer::Yes,
       TTaskAction::Send, "", "3:21 parstatus=210;", -1, "", 0, 1},
      {"not checked", View(200, executor, 1, 1), TItemCommand::NotTested, Entry("2.", 210), TAnswer::Yes,
       TTaskAction::Send, "", "3:21 parstatus=205;", -1, "", -1, 0},
      {"make an item", View(150, manage, 2, 1), TItemCommand::MakeItem, Entry("", 0), TAnswer::Yes,
       TTaskAction::Send, "", "3:21 parname=7.;3:21 parexctr=1003;", 133, "1/3", -1, 0},
      {"restore a cancelled item", View(150, manage, 2, 1), TItemCommand::MakeItem, Entry("4.", 0), TAnswer::Yes,
       TTaskAction::Send, "", "3:21 parstatus=100;", 133, "1/3", -1, 0},
      {"renumber a done item", View(200, manage, 2, 2), TItemCommand::MakeItem, Entry("2.", 200), TAnswer::Yes,
       TTaskAction::Send, "", "3:21 parname=7.;3:21 parexctr=1003;", 150, "1/2", -1, 0},
      {"make without managing", View(150, executor, 2, 1), TItemCommand::MakeItem, Entry("", 0), TAnswer::Yes,
       TTaskAction::Refused, "У Вас нет прав задавать пункты к задаче. Обратитесь к заказчику", "", -1, "", -1, 0},
      {"executor", View(150, executor, 2, 1), TItemCommand::Executor, Entry("2.", 100), TAnswer::Yes,
       TTaskAction::Send, "", "3:21 parexctr=1004;", -1, "", -1, 0},
  };
  // Nothing is added to the container, so the counts in the expected progress can come only from
  // the view's ItemTotal and ItemDone.
  TTaskOneMsgContainer entries;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> asked;
    // The number dialog answers 7. and 1003 while the last argument is 1004, so a parexctr line
    // shows where its executor came from: the dialog when an item is made or renumbered, the
    // argument for the Executor command. Restoring item 4. uses neither and writes only its
    // status.
    const TTaskAction a = ItemCommand(r.view, r.command, r.entry, entries, Answer(r.answer, &asked),
                                      [](std::string& n, int& e) {
                                        n = "7.";
                                        e = 1003;
                                        return true;
                                      },
                                      1004);
    EXPECT_EQ(a.Kind, r.kind);
    EXPECT_EQ(a.Error, W(r.error));
    EXPECT_EQ(Lines(a.Msg), r.lines);
    // An absent field has to stay distinct from one that holds 0: reopening a closed task writes
    // state 0, while the other rows must send no state at all.
    EXPECT_EQ(a.Msg.IsPresent(kTxmlNewStatus) ? a.Msg.GetInt(kTxmlNewStatus) : -1, r.newStatus);
    EXPECT_EQ(a.Msg.GetString(kTxmlParLog), r.parlog);
    EXPECT_EQ(a.Msg.IsPresent(kTxmlState) ? a.Msg.GetInt(kTxmlState) : -1, r.state);
    EXPECT_EQ(asked.size(), r.asked);
  }
  // The cancel command's own question.
  std::vector<std::string> asked;
  ItemCommand(closed, TItemCommand::Cancel, Entry("2.", 200), entries, Answer(TAnswer::Cancel, &asked), {});
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], W("Задача бедет \"Открыта\". Продолжить?"));
}

TEST(TaskItemCommands, MenuToggleEditAutomaticAndTyped)
{
  TTaskView v = View(150, kRightExecutor, 2, 1);
  // Statuses used here: 100 open, 200 done, 210 checked, 70 automatic. Status 0 depends on the
  // name: without one, as in the plain entry below, it is no item; with one it is a cancelled
  // item.
  TTaskOneMsg open = Entry("1.", 100), done = Entry("2.", 200), checked = Entry("3.", 210), automatic = Entry("", 70);
  TTaskOneMsg plain = Entry("", 0);
  plain.ModTime = 5;
  EXPECT_FALSE(ItemMenuState(v, nullptr, false, true).EditVisible);
  TItemMenuState m = ItemMenuState(v, &open, false, true);
  EXPECT_TRUE(m.DoneVisible && m.DoneEnabled && !m.NotDoneEnabled && !m.TestedVisible);
  EXPECT_EQ(m.MakeCaption, W("Изменить номер пункта"));
  m = ItemMenuState(v, &done, false, true);
  EXPECT_TRUE(m.TestedVisible && m.TestedEnabled && !m.NotTestedEnabled && m.NotDoneEnabled);
  m = ItemMenuState(v, &checked, false, true);
  EXPECT_TRUE(!m.TestedEnabled && m.NotTestedEnabled);
  m = ItemMenuState(v, &automatic, false, false);
  EXPECT_TRUE(m.CancelAutoVisible && m.AutoRunVisible && !m.MakeVisible && !m.AutoVisible);
  m = ItemMenuState(v, &plain, false, true);
  EXPECT_EQ(m.MakeCaption, W("Сделать пунктом"));
  EXPECT_TRUE(m.HistoryVisible && !m.DoneVisible);
  // The third argument turns the menu to the task's subject: only editing is left, although the
  // entry passed is an open item that showed the done command above.
  m = ItemMenuState(v, &open, true, false);
  EXPECT_EQ(m.EditCaption, W("Редактировать тему задачи"));
  EXPECT_TRUE(m.EditVisible && !m.MakeVisible && !m.DoneVisible && !m.HistoryVisible);
  v.Task.State = kTaskStateClosed;
  EXPECT_FALSE(ItemMenuState(v, &open, false, true).EditEnabled);

  // The flag chooses which pair is toggled. A done item shows the difference: without the flag it
  // goes back to not done, with it on to checked.
  EXPECT_EQ(ToggleCommand(open, false), TItemCommand::Done);
  EXPECT_EQ(ToggleCommand(done, false), TItemCommand::NotDone);
  EXPECT_EQ(ToggleCommand(done, true), TItemCommand::Tested);
  EXPECT_EQ(ToggleCommand(checked, true), TItemCommand::NotTested);

  // Editing: another's entry needs the customer's rights; a done item's
  // new text opens it again; the subject is plain text of 250 at most.
  v.Task.State = kTaskStateOpen;
  // The view holds only kRightExecutor and the entry comes from 1001, so user 1002 is refused. The
  // same entry sent by 1002 passes with no further rights.
  EXPECT_EQ(EditEntryAllowed(v, done).Error, W("У Вас нет прав. Обратитесь к заказчику"));
  TTaskOneMsg own = done;
  own.SenderId = 1002;
  EXPECT_EQ(EditEntryAllowed(v, own).Kind, TTaskAction::EditParameters);
  EXPECT_EQ(EditEntryMessage(v, done, false, "a", "a").Kind, TTaskAction::Nothing);
  TTaskAction a = EditEntryMessage(v, done, false, "a", "b");
  int s = 0, n = 0;
  a.Msg.GetEditedMessage(s, n);
  EXPECT_EQ(s, 3);
  EXPECT_EQ(n, 21);
  EXPECT_EQ(a.Msg.GetString(kTxmlNewTaskMessage), "b");
  EXPECT_EQ(Lines(a.Msg), "3:21 parstatus=100;");
  // The view had one of two items done; reopening this one leaves none of two, so the stage falls
  // to 100.
  EXPECT_EQ(a.Msg.GetInt(kTxmlNewStatus), 100);
  // The markup is dropped and the line break becomes a space. The 16 characters of "New subject
  // line" and 300 more make 316, so the text has to be cut to keep the limit.
  a = EditEntryMessage(v, plain, true, "", "[b]New[/b] subject\r\nline" + std::string(300, 'x'));
  const std::string subject = a.Msg.GetString(kTxmlSkinSubject);
  EXPECT_EQ(subject.rfind("New subject line", 0), 0u) << subject;
  EXPECT_LE(subject.size(), 250u);

  // Automatic items name the entry in the record, with label "autopar".
  a = AutoItemCommand(automatic, TAutoItemCommand::Make, "active_type=1;NP=1;");
  EXPECT_EQ(a.RecordKind, kTaskRecItemRule);
  EXPECT_EQ(a.ItemNumber, 21);
  EXPECT_EQ(a.Label, "autopar");
  EXPECT_TRUE(a.Msg.GetBool(kTxmlPeriodTaskAllow));
  EXPECT_EQ(a.Msg.GetString(kTxmlPeriodTaskParams), "active_type=1;NP=1;");
  a = AutoItemCommand(automatic, TAutoItemCommand::Run, "active_type=1;NP=1;");
  EXPECT_EQ(a.RecordKind, kTaskRecAutoItem);
  a = AutoItemCommand(automatic, TAutoItemCommand::Cancel, "");
  EXPECT_EQ(a.RecordKind, kTaskRecItemRule);
  // Presence is checked as well as the value: cancelling has to write an explicit false, not just
  // leave the field out.
  EXPECT_TRUE(a.Msg.IsPresent(kTxmlPeriodTaskAllow));
  EXPECT_FALSE(a.Msg.GetBool(kTxmlPeriodTaskAllow));

  // Typed items: the text before them is the main message unless empty.
  TTaskOneMsgContainer entries;
  // Each successful call refills the list: it holds two items after the first text and one after
  // the second, not three.
  TParsArr items;
  a = TypedItemsAction("Plan:\r\n1. one\r\n2. two", entries, items);
  EXPECT_EQ(a.Kind, TTaskAction::Send);
  EXPECT_EQ(a.Label, "autopars");
  EXPECT_EQ(a.Msg.GetString(kTxmlMessageText), "Plan:");
  EXPECT_EQ(items.size(), 2u);
  // Markup with no text inside counts as empty, so the message text field is not written at all.
  a = TypedItemsAction(" [i][/i]\r\n1. one", entries, items);
  EXPECT_FALSE(a.Msg.IsPresent(kTxmlMessageText));
  EXPECT_EQ(items.size(), 1u);
  EXPECT_EQ(TypedItemsAction("no items", entries, items).Kind, TTaskAction::Nothing);
}

}  // namespace
