// The new task form's sending without widgets: the checks and their texts,
// the message and record kind of each mode and action, the items question,
// and the values taken from a template or task to start from.
#include <gtest/gtest.h>

#include "IPM/tasks/NewTaskSend.h"
#include "IPM/tasks/TaskModel.h"
#include "IPM/tasks/core/TaskRecord.h"
#include "platform/core/cp1251.h"

namespace {

// Runs the form's logic as plain functions over a TNewTaskFields value: most tests start from one
// filled form, change a few fields and compare what comes back. Validation and rights answer with
// a bool and a text. The message builder turns fields into XML plus a record kind and record text,
// and the packed record is read back to see that it agrees. Loading goes the other way, from a
// stored task and its XML to fields. The last test hands NewTaskSendDone jobs whose results are
// set by hand, so nothing is sent.
TNewTaskFields Filled()
{
  TNewTaskFields f;
  // The user is the customer and the executor is someone else, so the plain form is neither a task
  // for oneself nor one the user has no part in. Tests reach those cases by changing one id.
  f.UserId = 1001;
  f.CustomerId = 1001;
  f.ExecutorId = 1002;
  f.Subject = W("Отчёт");
  f.Text = W("Подготовить отчёт");
  return f;
}

TEST(NewTaskValidate, EachMissingValueGivesItsText)
{
  // Each row breaks one rule of a form that is otherwise valid, so the text can come from that
  // rule alone. The change is a plain function pointer, so its lambda cannot capture anything.
  struct Case {
    const char* name;
    void (*change)(TNewTaskFields&);
    bool online;
    const char* error;  // "" valid
    bool focusEditor;
  } cases[] = {
      {"blank", [](TNewTaskFields& f) { f.Text = " \r\n"; f.Subject = " "; }, true, "Укажите тему или суть задачи", true},
      {"no customer", [](TNewTaskFields& f) { f.CustomerId = 0; }, true, "Не указан заказчик задачи", false},
      {"no executor", [](TNewTaskFields& f) { f.ExecutorId = 0; }, true, "Не указан исполнитель задачи", false},
      {"customer a department", [](TNewTaskFields& f) { f.CustomerIsUser = false; }, true, "Уточните заказчика задачи", false},
      {"executor a department", [](TNewTaskFields& f) { f.ExecutorIsUser = false; }, true, "Уточните исполнителя задачи", false},
      {"offline", [](TNewTaskFields&) {}, false, "Тивокс не в сети.\r\nДля выполнения операции войдите в сеть", false},
      {"valid", [](TNewTaskFields&) {}, true, "", false},
  };
  for (const Case& c : cases) {
    TNewTaskFields f = Filled();
    c.change(f);
    std::string error;
    // Both flags start as true, so the checks below also show that ValidateNewTask writes false
    // into them, on refusal as well as on success, and does not leave the caller's old value.
    bool focus = true, addSelf = true;
    EXPECT_EQ(ValidateNewTask(f, c.online, error, focus, addSelf), std::string(c.error).empty()) << c.name;
    EXPECT_EQ(error, W(c.error)) << c.name;
    EXPECT_EQ(focus, c.focusEditor) << c.name;
    EXPECT_FALSE(addSelf) << c.name;
  }
  // Neither customer nor executor: the user joins the co-participants.
  TNewTaskFields f = Filled();
  // 1003 is neither the user 1001 nor the executor 1002. The form is still valid; only addSelf
  // changes.
  f.CustomerId = 1003;
  std::string error;
  bool focus = false, addSelf = false;
  ASSERT_TRUE(ValidateNewTask(f, true, error, focus, addSelf));
  EXPECT_TRUE(addSelf);
}

TEST(NewTaskRights, OthersDraftsAndTemplatesAreRefused)
{
  TNewTaskFields f = Filled();
  std::string error;
  f.Mode = kNewTaskModeDraft;
  // UserId and CustomerId are both 1001 here, so the test does not tell which of them makes a
  // draft one's own; it fixes only that 1001 may edit it and 1003 may not.
  EXPECT_FALSE(CheckNewTaskEditRights(f, 1003, true, false, error));
  EXPECT_EQ(error, W("У Вас нет прав редактировать чужой черновик"));
  EXPECT_TRUE(CheckNewTaskEditRights(f, 1001, true, false, error));
  f.Mode = kNewTaskModeTemplate;
  EXPECT_FALSE(CheckNewTaskEditRights(f, 1003, true, false, error));
  EXPECT_EQ(error, W("У Вас нет прав редактировать шаблон"));
  EXPECT_TRUE(CheckNewTaskEditRights(f, 1003, true, true, error));   // customer's rights
  EXPECT_TRUE(CheckNewTaskEditRights(f, 1003, false, false, error));  // not loaded
}

TEST(NewTaskMessage, ModesAndActionsGiveTheirKindsAndFields)
{
  // A draft or template that already has an id (server 7) goes out as a replacement under that id;
  // a new one has 0/0 and a new-task kind. Turning a draft into a task is therefore a replacement
  // that sets the state to open, while a task created directly leaves the state out.
  struct Case {
    int mode, action, serverId, number;
    int kind;
    int state;       // -1 absent
    bool dates;      // date_begin/date_end written (else durations)
  } cases[] = {
      {kNewTaskModeTask, kNewTaskActionCreate, 0, 0, kTaskRecNewTask, -1, true},
      {kNewTaskModeTask, kNewTaskActionDraft, 0, 0, kTaskRecNewTask, kTaskStateDraft, true},
      {kNewTaskModeDraft, kNewTaskActionCreate, 7, 40, kTaskRecRootReplaced, kTaskStateOpen, true},
      {kNewTaskModeDraft, kNewTaskActionDraft, 7, 40, kTaskRecRootReplaced, kTaskStateDraft, true},
      {kNewTaskModeNewTemplate, kNewTaskActionTemplate, 0, 0, kTaskRecNewTaskToo, kTaskStateTemplate, false},
      {kNewTaskModeTemplate, kNewTaskActionTemplate, 7, 41, kTaskRecRootReplaced, kTaskStateTemplate, false},
  };
  for (const Case& c : cases) {
    TNewTaskFields f = Filled();
    f.Mode = c.mode;
    f.Action = c.action;
    f.ServerId = c.serverId;
    f.Number = c.number;
    // The blanks around the name are there to be trimmed: the template rows expect the bare name
    // as the record text.
    f.SkinName = W("  Еженедельный отчёт ");
    // Dates, durations and the rule are filled in for all rows. The presence checks below thus
    // show that the mode picks which group is written, not which values happen to be set.
    f.DateBegin = 1700000000;
    f.DateEnd = 1700086400;
    f.SecForBegin = 3600;
    f.SecForEnd = 86400;
    f.RuleText = "active_type=3;";
    int kind = 0;
    std::string recordText;
    const TXMLTaskMsg x = BuildNewTaskMessage(f, f.Text, kind, recordText);
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " action " << c.action);
    EXPECT_EQ(kind, c.kind);
    // Presence is asked first, because a state left out and a state with some value are different
    // messages; -1 stands for the first.
    EXPECT_EQ(x.IsPresent(kTxmlState) ? x.GetInt(kTxmlState) : -1, c.state);
    EXPECT_EQ(x.GetInt(kTxmlCustomerId), 1001);
    EXPECT_EQ(x.GetInt(kTxmlExecutorId), 1002);
    // The filled form sets no priority, so this is what an untouched form sends. The load test
    // below turns a stored 2 into index 1: the form's index is one lower than the message's value.
    EXPECT_EQ(x.GetInt(kTxmlPriority), 1);
    EXPECT_EQ(x.GetInt(kTxmlExRight), kExRightFlags);  // participants manage items, checked by default
    EXPECT_FALSE(x.IsPresent(kTxmlNewStatus));
    EXPECT_EQ(x.IsPresent(kTxmlDateBegin), c.dates);
    EXPECT_EQ(x.IsPresent(kTxmlSecForBegin), !c.dates);
    EXPECT_EQ(x.IsPresent(kTxmlPeriodTaskParams), !c.dates);
    if (c.dates) {
      EXPECT_EQ(recordText, W("Отчёт"));
      EXPECT_EQ(x.GetInt(kTxmlDateEnd), 1700086400);
    } else {
      // A template has two titles: its own name travels as the record text, and the subject for
      // tasks made from it goes into kTxmlSkinSubject.
      EXPECT_EQ(recordText, W("Еженедельный отчёт"));
      EXPECT_EQ(x.GetString(kTxmlSkinSubject), W("Отчёт"));
      EXPECT_EQ(x.GetInt(kTxmlSecForEnd), 86400);
    }
    // The record carries the form's id and the record text.
    TPostMsgRecord rec;
    // The record is built from the fields anew, not from x, so kind and text have to agree between
    // the two builders.
    ASSERT_EQ(ReadTaskRecord(BuildNewTaskRecord(f, f.Text), rec), TTaskRecordRead::Ok);
    EXPECT_EQ(rec.Kind(), c.kind);
    EXPECT_EQ(rec.TaskServerId, c.serverId);
    EXPECT_EQ(rec.TaskNumber, c.number);
    EXPECT_EQ(rec.Subject, recordText);
  }
}

TEST(NewTaskMessage, DeadlineAskedSendsNoFinishAndOwnTaskIsAccepted)
{
  TNewTaskFields f = Filled();
  f.Action = kNewTaskActionCreate;
  f.ExecutorId = f.UserId;  // a task for oneself
  f.AskDeadline = true;
  f.DateEnd = 1700086400;
  int kind = 0;
  std::string recordText;
  TXMLTaskMsg x = BuildNewTaskMessage(f, f.Text, kind, recordText);
  // The status is there because the executor is the user; the rows above, with executor 1002,
  // expect no kTxmlNewStatus at all.
  EXPECT_EQ(x.GetInt(kTxmlNewStatus), 90);
  // AskDeadline outweighs the finish set above: the date is dropped and kExRightRequest joins the
  // rights.
  EXPECT_FALSE(x.IsPresent(kTxmlDateEnd));
  EXPECT_EQ(x.GetInt(kTxmlExRight), kExRightRequest | kExRightFlags);
  // Editing a draft writes the cleared finish as 0; a blank text is still
  // written then, and never for a new task.
  f.Mode = kNewTaskModeDraft;
  f.ServerId = 3;
  f.Number = 9;
  x = BuildNewTaskMessage(f, "  ", kind, recordText);
  ASSERT_TRUE(x.IsPresent(kTxmlDateEnd));
  EXPECT_EQ(x.GetInt(kTxmlDateEnd), 0);
  EXPECT_TRUE(x.IsPresent(kTxmlMessageText));
  f.Mode = kNewTaskModeTask;
  f.ServerId = f.Number = 0;
  x = BuildNewTaskMessage(f, "  ", kind, recordText);
  EXPECT_FALSE(x.IsPresent(kTxmlMessageText));
}

TEST(NewTaskItems, QuestionListsItemsFlattenedAndCutAfterTheTenth)
{
  TParsArr two = {{"1.", W("Собрать данные\r\nпо филиалам")}, {"2.", W("Отправить")}};
  // Each line break character inside an item becomes one space, so \r\n leaves two between the
  // words and the item keeps to one line of the question.
  EXPECT_EQ(TypedItemsQuestion(two, false),
            W("Создать пункты в задаче?\r\n1. Собрать данные  по филиалам\r\n2. Отправить"));
  EXPECT_EQ(TypedItemsQuestion(two, true), TypedItemsQuestion(two, false) + "\r\n" + W("Некоторые пункты были переименованы."));
  TParsArr many;
  // Thirteen items are cut and twelve are not: 1 to 10 are shown, then the dots and the last one,
  // so 11 and 12 drop out. The texts are 50 characters long to show that each is cut to 40.
  for (int i = 1; i <= 13; ++i) many.push_back({std::to_string(i) + ".", std::string(50, 'x')});
  const std::string q = TypedItemsQuestion(many, false);
  EXPECT_NE(q.find("\r\n10. " + std::string(40, 'x') + "\r\n...\r\n13. "), std::string::npos) << q;
  EXPECT_EQ(q.find("11."), std::string::npos);
  EXPECT_EQ(q.find(std::string(41, 'x')), std::string::npos);
  // Twelve are all listed.
  many.pop_back();
  EXPECT_EQ(TypedItemsQuestion(many, false).find("..."), std::string::npos);
}

TEST(NewTaskItems, UnknownKeywordsOnceEach)
{
  auto known = [](const std::string& w) { return w == W("отчёт"); };
  // The known word goes, the blank entry between two commas is dropped, and the second spelling
  // differs from the first only in case, so the first one stays. Two words are left, one to a
  // line.
  EXPECT_EQ(UnknownKeywords(W("отчёт, Банк,\r\nбанк, , налоги"), known), W("Банк\r\nналоги"));
  EXPECT_EQ(UnknownKeywords(W("отчёт"), known), "");
}

TEST(NewTaskLoad, TemplateDurationsBecomeDeadlinesFromNow)
{
  TTaskMsg skin;
  skin.State = kTaskStateTemplate;
  // In a stored template Subject is the template's name; the subject for the new task comes from
  // kTxmlSkinSubject in the XML.
  skin.Subject = W("Еженедельный отчёт");
  skin.CustomerId = 1001;
  skin.ExecutorId = 1002;
  skin.Priority = 2;
  skin.ExRight = kExRightExecutorAsCustomer | kExRightRequest;
  TXMLTaskMsg x;
  x.SetString(kTxmlSkinSubject, W("Отчёт"));
  x.SetString(kTxmlMessageText, W("Собрать цифры"));
  x.SetInt64(kTxmlSecForBegin, 3600);
  x.SetInt64(kTxmlSecForEnd, 2 * 86400);
  x.SetBool(kTxmlCreatePars, false);
  x.SetBool(kTxmlPeriodTaskAllow, true);
  x.SetString(kTxmlPeriodTaskParams, "active_type=3;weekdays=21;");
  const int64_t now = 1750000000;

  TNewTaskFields task;  // a new task from the template
  LoadNewTaskFields(task, skin, x.XMLContent(), now);
  // Both durations count from now, not the finish from the start: 1750000000 + 3600 = 1750003600
  // and 1750000000 + 172800 = 1750172800.
  EXPECT_EQ(task.DateBegin, now + 3600);
  EXPECT_EQ(task.DateEnd, now + 2 * 86400);
  EXPECT_EQ(task.Subject, W("Отчёт"));
  EXPECT_EQ(task.Text, W("Собрать цифры"));
  EXPECT_EQ(task.PriorityIndex, 1);
  EXPECT_TRUE(task.ExecutorAsCustomer);
  EXPECT_TRUE(task.AskDeadline);
  // ExRight holds just the two flags set above, so this option is off although a filled new form
  // sends it as on.
  EXPECT_FALSE(task.ParticipantsManageItems);
  // Having the choice and its value are separate: the stored false leaves it shown but not ticked.
  EXPECT_TRUE(task.CreateParsShown);
  EXPECT_FALSE(task.CreatePars);

  TNewTaskFields edit;  // the template edited keeps durations and its name
  edit.Mode = kNewTaskModeTemplate;
  LoadNewTaskFields(edit, skin, x.XMLContent(), now);
  // In template mode the durations are not turned into dates, so now has no effect on the start.
  EXPECT_EQ(edit.DateBegin, 0);
  EXPECT_EQ(edit.SecForBegin, 3600);
  EXPECT_EQ(edit.SecForEnd, 2 * 86400);
  EXPECT_EQ(edit.SkinName, W("Еженедельный отчёт"));
  EXPECT_TRUE(edit.AutoRun);
  EXPECT_EQ(edit.RuleText, "active_type=3;weekdays=21;");
}

TEST(NewTaskDoneTest, OutcomesOfTheSend)
{
  TNewTaskFields f = Filled();
  f.Action = kNewTaskActionCreate;
  {
    // A task sent alone: confirmed, it is opened on arrival and the form closes.
    TSIPMJob job(0, 0, 1001, kTaskMsgTypeCode, "x", 1);
    job.ServerId = 5;
    job.MsgNumber = 77;
    const TNewTaskDone d = NewTaskSendDone(&job, f, false);
    EXPECT_TRUE(d.Close);
    EXPECT_TRUE(d.Created);
    EXPECT_EQ(d.OpenServerId, 5);
    EXPECT_EQ(d.OpenNumber, 77);
    // Refused: the form stays with the text.
    job.SetError(esServer, 3);
    // The job still has ids 5 and 77 from the success above; the error outweighs them, and nothing
    // counts as created.
    const TNewTaskDone r = NewTaskSendDone(&job, f, false);
    EXPECT_FALSE(r.Close);
    EXPECT_FALSE(r.Created);
    // rfind with position 0 matches only at the start, so this is a prefix test that leaves the
    // error's own wording open.
    EXPECT_EQ(r.Error.rfind(W("Не удалось отправить задачу. \r\nОшибка \""), 0), 0u) << r.Error;
  }
  {
    // The task went, an item did not: created, but the form stays.
    TSendParsGroupJob group;
    auto* task = new TSIPMJob(0, 0, 1001, kTaskMsgTypeCode, "x", 1);
    task->ServerId = 5;
    task->MsgNumber = 78;
    group.AddJob(task);
    group.AddJob(new TSIPMJob(0, 0, 1001, kTaskMsgTypeCode, "y", 1));
    // One job is through and index 1, the item, is where the group stopped. The task at index 0
    // did go, which is why Created is true and OpenNumber is its 78.
    group.SucceededCount = 1;
    group.CurrentIndex = 1;
    group.SetError(esUser, kJobErrDisconnected);
    const TNewTaskDone d = NewTaskSendDone(&group, f, false);
    EXPECT_FALSE(d.Close);
    EXPECT_TRUE(d.Created);
    EXPECT_EQ(d.OpenNumber, 78);
    EXPECT_EQ(d.Error.rfind(W("Некоторые пункты отправить не удалось."), 0), 0u);
  }
  {
    // Saved as a draft only to open the files: the form stays as that draft.
    f.Action = kNewTaskActionDraft;
    TSIPMJob job(0, 0, 1001, kTaskMsgTypeCode, "x", 1);
    job.ServerId = 5;
    job.MsgNumber = 79;
    const TNewTaskDone d = NewTaskSendDone(&job, f, true);
    EXPECT_FALSE(d.Close);
    EXPECT_FALSE(d.Created);
    // The draft's id lets the form go on as an edit: as the message test shows, a draft with an id
    // is sent as a replacement and not as another new task.
    EXPECT_TRUE(d.BecameDraft);
    EXPECT_EQ(d.DraftNumber, 79);
    EXPECT_TRUE(NewTaskSendDone(&job, f, false).Close);  // an ordinary draft closes
  }
}

}  // namespace
