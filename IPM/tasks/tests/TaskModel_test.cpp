// The task model: scales and texts, due dates, and what the controller
// computes for the current user over a real catalogue model (rights,
// visibility, attention, column texts and order).

#include <gtest/gtest.h>

#include <string>

#include "IPM/tasks/ControlTasks.h"
#include "IPM/tasks/TaskModel.h"
#include "catalogue/CatalogIDs.h"
#include "catalogue/Catalogs.h"
#include "catalogue/ElementLists.h"
#include "catalogue/tests/model_fixture.h"
#include "platform/core/clock.h"
#include "platform/core/cp1251.h"
#include "platform/core/datetime.h"
#include "platform/core/stringlist.h"
#include "platform/ui/tests/ui_harness.h"

namespace {

using kyv_model_test::TModelWithDb;

// From 125 to 205 the text is the stage minus 100 as a percentage, so 125 reads 25% and 205 reads
// 105%, with no cap at 100. Below that the stages have names of their own, and 210 has its own
// word too. The small values -1, 1, 2 and 3 form a second scale, where 2 means 50% and 3 means
// 100%.
TEST(TaskTexts, StageStatePriority)
{
  struct Row {
    int stage;
    const char* text;
  };
  const Row rows[] = {
      {80, "Назначена"}, {82, "Назначена"}, {90, "Ознакомлен"}, {96, "Проработка"}, {100, "Выполнение"},
      {125, "25% выполнено"}, {150, "50% выполнено"}, {175, "75% выполнено"}, {205, "105% выполнено"},
      {210, "Проверено"}, {2, "50% выполнено"}, {-1, "Назначена"}, {3, "100% выполнено"}, {1, "Проработка"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.stage);
    EXPECT_EQ(TaskStageText(r.stage), W(r.text));
  }
  EXPECT_EQ(TaskStateText(15), W("Шаблон"));
  // An unknown state still gives a text with its number in it, not an empty string.
  EXPECT_EQ(TaskStateText(7), "Unknown 7");
  EXPECT_EQ(TaskPriorityText(0), W("Обычная"));
  EXPECT_EQ(TaskPriorityText(2), W("Высокая"));
  EXPECT_EQ(TaskPriorityText(7), W("Критическая"));

  TTaskMsg t;
  t.Stage = 125;
  // With items present the column shows done over total in place of the percentage: stage 125
  // alone would read 25%, but the text is 1/3.
  t.ItemCount = 3;
  t.DoneItemCount = 1;
  EXPECT_EQ(TaskStatusColumnText(t), W("1/3 выполнено"));
  t.State = kTaskStatePostponed;
  EXPECT_EQ(TaskStatusColumnText(t), W("1/3 выполнено, отложена"));
  // The counts are still 3 and 1, yet stage 210 shows its own word: the item count doesn't hide
  // that the task was checked. The state is still appended after a comma.
  t.Stage = 210;
  t.State = kTaskStateClosed;
  EXPECT_EQ(TaskStatusColumnText(t), W("Проверено, закрыта"));
  // A draft shows only its state; neither the stage 210 nor the item counts appear.
  t.State = kTaskStateDraft;
  EXPECT_EQ(TaskStatusColumnText(t), W("Черновик"));

  std::string strip;
  // A value that is no frame, so a call that failed to write its output would show up.
  int frame = -1;
  t.State = kTaskStateTemplate;
  t.My = kTaskMyPeriodic;
  TaskStatusImage(t, strip, frame);
  EXPECT_EQ(strip, "TASK_STATE_FILTER");
  EXPECT_EQ(frame, 5);
  // Being postponed switches to another strip, where the frame follows the stage. My keeps its
  // periodic value from the step above and has no effect on this result.
  t.State = kTaskStatePostponed;
  t.Stage = 175;
  TaskStatusImage(t, strip, frame);
  EXPECT_EQ(strip, "TASK_STATUS_POSTPONED");
  EXPECT_EQ(frame, 4);
}

// A positive server id becomes a letter, 1 to A and 2 to B, in front of the number. An id such as
// -3 has no letter and leaves the bare number. Parsing insists on the letter, so a bare number
// can't be turned back into a server and a number.
TEST(TaskTexts, DisplayNumbersAndSubjects)
{
  EXPECT_EQ(TaskDisplayNumber(1, 25), "A25");
  EXPECT_EQ(TaskDisplayNumber(-3, 25), "25");
  int s = 0, n = 0;
  EXPECT_TRUE(ParseTaskDisplayNumber("B17", s, n));
  EXPECT_EQ(s, 2);
  EXPECT_EQ(n, 17);
  EXPECT_FALSE(ParseTaskDisplayNumber("17", s, n));
  // Leading blanks and line breaks are skipped, tags are removed, a tab becomes two blanks and the
  // text ends at the next line break.
  EXPECT_EQ(TaskSubjectFromText("\r\n \t[b]First[/b]\tline\r\nsecond"), "First  line");
  // The text is reduced by the same steps before it is compared, so other tags or further lines
  // don't matter.
  EXPECT_TRUE(SubjectMatchesText("First  line", " [i]First[/i]\tline\nx"));
  // Both semicolon and comma separate keywords, and empty pieces are dropped, so this input gives
  // two links. The link target holds the normalized keyword, while the visible text keeps the
  // blanks as typed.
  EXPECT_EQ(KeywordLinksText(W(" Отчёт ;;bonds,")),
            "[url=keywordtasks:" + NormalizeKeyword(W(" Отчёт ")) + "]" + W(" Отчёт ") +
                "[/url], [url=keywordtasks:" + NormalizeKeyword("bonds") + "]bonds[/url]");
}

// An open task is due when its finish date is now or earlier and its stage is below 200. A
// postponed one is due by its start date, and there stage 200 doesn't stop it. A date of 0 means
// none is set; taken as a time it would make every undated task due.
TEST(TaskTexts, DueDates)
{
  const int64_t now = 1'700'000'000;
  struct Row {
    const char* name;
    int state, stage;
    int64_t start, end;
    bool due;
  };
  const Row rows[] = {
      {"open, finish passed", 0, 150, 0, now - 1, true},
      {"open, finish now", 0, 150, 0, now, true},
      {"open, finish ahead", 0, 150, 0, now + 1, false},
      {"done stage", 0, 200, 0, now - 1, false},
      {"closed", 3, 150, 0, now - 1, false},
      {"postponed, passed", 1, 200, now - 1, 0, true},
      {"postponed, ahead", 1, 100, now + 5, 0, false},
      {"template", 15, 100, 0, now - 1, false},
      {"no dates", 0, 80, 0, 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TTaskMsg t;
    t.State = r.state;
    t.Stage = r.stage;
    t.DateStart = r.start;
    t.DateEnd = r.end;
    EXPECT_EQ(TaskIsDue(t, now), r.due);
  }
}

TEST(TaskTexts, DateTextsAgainstAPinnedClock)
{
  // Local now: 2024-03-15 12:00 (a Friday).
  const TDateTime now = EncodeDate(2024, 3, 15) + 0.5;
  // The replaced clock is shared by the whole process, so the last line of the test puts the real
  // one back for the tests that follow.
  SetClockForTests(nullptr, [now] { return now; });
  const int64_t t = DateTimeToUnix(now);
  EXPECT_EQ(TaskDateText(0), "");
  EXPECT_EQ(TaskDateText(t + 3600), W("Сегодня 13:00"));
  EXPECT_EQ(TaskDateText(t - 86400), W("Вчера 12:00"));
  // One minute less than 24 hours ahead still reads as tomorrow: the calendar day decides, not the
  // hours between.
  EXPECT_EQ(TaskDateText(t + 86400 - 60), W("Завтра 11:59"));
  // Beyond the neighbouring days the text is the weekday, the date and the time. The weekday is
  // formatted here by the same function, so the expectation holds whatever day names are in use.
  EXPECT_EQ(TaskDateText(t - 3 * 86400), Cp1251Lower(FormatDateTime("ddd", UnixToDateTime(t - 3 * 86400))) +
                                             " 12.03.24  12:00");
  // The variants come in a fixed order: a shortened day word with the time, the full date with the
  // time, the date alone.
  TStringList variants;
  TaskDateTextVariants(t - 86400, variants);
  ASSERT_EQ(variants.Count(), 3);
  EXPECT_EQ(variants[0], W("Вч 12:00"));
  EXPECT_EQ(variants[1], "14.03.24  12:00");
  EXPECT_EQ(variants[2], "14.03.24");
  SetClockForTests(nullptr, nullptr);
}

// Users 1001 (the current user in most rows), 1002 and 1006 in section 50
// whose chief is 1003; 1004 is a VIP of the task system; 100 is a plain
// user whose reference is the start of a VIP's ("2:100" in "2:1004"); 1005
// administers task category 7, whose child is 8.
class TaskRightsTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    uitest::App();
    M.Client.GetOrCreateCatalog(kCatSettings);
    // References are written as catalogue:id, so 10:50 puts the three users into section 50. The
    // others have no section.
    for (int id : {100, 1001, 1002, 1003, 1004, 1005, 1006})
      M.AddBoth(kCatUsers, id, "u" + std::to_string(id),
                id == 1001 || id == 1002 || id == 1006 ? "<user_section>10:50</user_section>" : "");
    M.AddBoth(kCatSettings, 1, "tasks", "<KYV_SETTINGS_TYPE>TASKS_SYSTEM</KYV_SETTINGS_TYPE><vipusers>2:1004</vipusers>");
    M.AddBoth(kCatSections, 50, "sec", "<chief_id>2:1003</chief_id>");
    // Category 7 carries both the administrators and the default executors. Category 8 is left
    // empty on purpose, so whatever a test gets for 8 must have come through the parent link.
    TBaseElement* c7 = M.AddBoth(kCatTasksCategory, 7, "cat7",
                                 "<vipusers>2:1005;</vipusers><defexecutors>2:1002;2:1006</defexecutors>");
    TBaseElement* c8 = M.AddBoth(kCatTasksCategory, 8, "cat8", "");
    c8->AddParent(c7, true);
    C.SetCatalogClient(&M.Client);
  }
  // Changes the current user and then has the rights worked out anew, so that nothing decided for
  // the previous user carries over. Participant and watch-off sets have to be created after this
  // call.
  void As(int user)
  {
    C.SetUserId(user);
    C.MarkRightsChanged();
  }
  // A non-zero my marks the current user as taking part, whatever the three roles say. Rows that
  // leave it out describe an outsider's view.
  static TTaskMsg Task(int sender, int customer, int executor, int my = 0)
  {
    TTaskMsg t;
    t.ServerId = 1;
    t.Number = 10;
    t.SenderId = sender;
    t.CustomerId = customer;
    t.ExecutorId = executor;
    t.My = my;
    t.Stage = 100;
    return t;
  }
  // Declared before the controller, which holds a pointer to this client. Members are destroyed in
  // reverse order, so the client outlives its user.
  TModelWithDb M;
  TControlTasks C;
};

// The result is a bit mask, and extra rights add to what a role gives. For the executor, extra
// right 1 turns 0x10A into 0x10A | 0x290 = 0x39A; for somebody not taking part it yields 0x10
// alone. The chief gets 0x40 only as a participant and 0 otherwise.
TEST_F(TaskRightsTest, RightsFlags)
{
  struct Row {
    const char* name;
    int user;
    TTaskMsg task;
    int exRight;
    bool participant;  // the user is in the task's participant set
    int flags;
  };
  const Row rows[] = {
      {"executor", 1001, Task(1002, 1002, 1001, 1), 0, false, 0x10A},
      {"sender and customer", 1002, Task(1002, 1002, 1001, 1), 0, false, 0x28D},
      {"chief, not taking part", 1003, Task(1002, 1002, 1001, 0), 0, false, 0},
      {"chief as participant", 1003, Task(1002, 1002, 1001, 1), 0, true, 0x2C0},
      {"executor with the customer's rights", 1001, Task(1002, 1002, 1001, 1), 1, false, 0x39A},
      {"others with the customer's rights", 1006, Task(1002, 1002, 1001, 0), 1, false, 0x10},
      {"participants only, VIP outside", 1004, Task(1002, 1002, 1001, 0), 2, false, 0x20},
      {"VIP taking part", 1004, Task(1002, 1002, 1001, 1), 0, false, 0x280},
      {"flags bit with taking part", 1006, Task(1002, 1002, 1001, 1), 8, false, 0x200},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    As(r.user);
    TTaskMsg t = r.task;
    t.ExRight = r.exRight;
    // The sets belong to the user's database: made after the user change.
    t.SpectatorSet = r.participant ? C.Spectators().IndexOfKey("2:" + std::to_string(r.user)) : 0;
    EXPECT_EQ(C.TaskRightsFlags(&t), r.flags);
  }
  // No task means no rights, so callers may pass the selected task even when there is none.
  EXPECT_EQ(C.TaskRightsFlags(nullptr), 0);
}

// The refusals outrank the grants: a draft is closed even to its executor, and extra right 2 shuts
// out a VIP who would otherwise see the task. References must be compared whole, since 2:100 is
// the beginning of 2:1004 and a substring test would make user 100 a VIP. Rights over category 7
// reach its child 8 but not 9.
TEST_F(TaskRightsTest, MayViewTask)
{
  struct Row {
    const char* name;
    int user;
    TTaskMsg task;
    int state, exRight, category;
    bool may;
  };
  const Row rows[] = {
      {"draft, not its sender", 1001, Task(1002, 1002, 1001, 1), kTaskStateDraft, 0, 0, false},
      {"draft, its sender", 1002, Task(1002, 1002, 1001, 1), kTaskStateDraft, 0, 0, true},
      {"took part", 1006, Task(1002, 1002, 1001, kTaskMyTookPart), 0, 0, 0, true},
      {"participants only, VIP outside", 1004, Task(1002, 1002, 1001), 0, 2, 0, false},
      {"VIP", 1004, Task(1002, 1002, 1001), 0, 0, 0, true},
      {"reference that starts a VIP's", 100, Task(1002, 1002, 1001), 0, 0, 0, false},
      {"administered subcategory", 1005, Task(1002, 1002, 1001), 0, 0, 8, true},
      {"other category", 1005, Task(1002, 1002, 1001), 0, 0, 9, false},
      {"chief of the executor", 1003, Task(1004, 1004, 1001), 0, 0, 0, true},
      {"chief of the customer", 1003, Task(1004, 1002, 1004), 0, 0, 0, true},
      {"same section, no role", 1006, Task(1002, 1002, 1001), 0, 0, 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    As(r.user);
    // The table is const, so the state, rights and category are filled into a copy.
    TTaskMsg t = r.task;
    t.State = r.state;
    t.ExRight = r.exRight;
    t.CategoryId = r.category;
    EXPECT_EQ(C.MayViewTask(t), r.may);
  }
}

// The return value says whether the task needs attention, and info says why and what to do. A true
// result may have no reason bits, as for a new task or a due reminder. Dates already reached set a
// bit, while dates ahead only feed NextDue.
TEST_F(TaskRightsTest, NeedsAttention)
{
  const int64_t now = 1'700'000'000;
  // Fixes the point of view: the first task below is executed by this user, the second is ordered
  // by them from 1002.
  As(1001);
  struct Row {
    const char* name;
    TTaskMsg task;
    int state, stage, ex;
    int64_t start, begin, end, remind;
    // Noted means the passed date was already shown. The task still needs attention with the same
    // reason, but the window isn't opened again. A handled reminder likewise no longer supplies a
    // next time.
    bool handled, hung, noted;
    bool yes;
    int reasons;
    bool open, tray;
    // The nearest time still ahead, or 0 when there is none. In the row with two dates the finish
    // is reached at now and the work-out lies 50 seconds on, so the result is now + 50.
    int64_t next;
  };
  const TTaskMsg mine = Task(1002, 1002, 1001, 1);
  const TTaskMsg ordered = Task(1001, 1001, 1002, 1);
  const Row rows[] = {
      {"template", mine, 15, 80, 0, 0, 0, now - 9, 0, true, true, false, false, 0, false, false, 0},
      {"draft of another", mine, 10, 80, 0, 0, 0, 0, 0, true, true, false, false, 0, false, false, 0},
      {"hung", ordered, 0, 150, 0, 0, 0, 0, 0, true, true, false, true, 0x20, false, false, 0},
      {"done, awaiting me", ordered, 0, 200, 0, 0, 0, 0, 0, true, false, false, true, 0x01, false, false, 0},
      {"done, executor has my rights", ordered, 0, 200, 1, 0, 0, 0, 0, true, false, false, false, 0, false, false,
       0},
      {"new task to acknowledge", mine, 0, 80, 0, 0, 0, 0, 0, true, false, false, true, 0, false, false, 0},
      {"postponement ahead", mine, 1, 100, 0, now + 100, 0, 0, 0, true, false, false, false, 0, false, false,
       now + 100},
      {"postponement passed", mine, 1, 100, 0, now - 1, 0, 0, 0, true, false, false, true, 0x04, true, false, 0},
      {"postponement passed, noted", mine, 1, 100, 0, now - 1, 0, 0, 0, true, false, true, true, 0x04, false,
       false, 0},
      {"work-out passed, not executor", ordered, 0, 96, 0, 0, now - 1, 0, 0, true, false, false, true, 0x02,
       false, false, 0},
      {"finish now, nearest of two", mine, 0, 96, 0, 0, now + 50, now, 0, true, false, false, true, 0x08, true,
       false, now + 50},
      {"request without finish", mine, 0, 100, 4, 0, 0, 0, 0, true, false, false, true, 0x10, false, false, 0},
      {"reminder due", ordered, 0, 100, 0, 0, 0, 0, now, false, false, false, true, 0, true, true, 0},
      {"reminder ahead", ordered, 0, 100, 0, 0, 0, 0, now + 7, false, false, false, false, 0, false, false,
       now + 7},
      {"reminder ahead, handled", ordered, 0, 100, 0, 0, 0, 0, now + 7, true, false, false, false, 0, false,
       false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TTaskMsg t = r.task;
    t.State = r.state;
    t.Stage = r.stage;
    t.ExRight = r.ex;
    t.DateStart = r.start;
    t.DateBegin = r.begin;
    t.DateEnd = r.end;
    t.Remind = r.remind;
    t.ReminderHandled = r.handled;
    t.SetHung(r.hung);
    // Sets all three marks together, so a noted row stays quiet whichever of the dates has passed.
    t.StartNoted = t.BeginNoted = t.EndNoted = r.noted;
    // Created anew for each row, so a field left unwritten can't inherit the previous row's
    // answer.
    TTaskAttentionInfo info;
    EXPECT_EQ(C.NeedsAttention(t, &info, now), r.yes);
    EXPECT_EQ(info.Reasons, r.reasons);
    EXPECT_EQ(info.OpenWindow, r.open);
    EXPECT_EQ(info.Tray, r.tray);
    EXPECT_EQ(info.NextDue, r.next);
  }
}

TEST_F(TaskRightsTest, DefaultExecutorsAndWatchOff)
{
  // A category without its own executors takes its parent's.
  TElements list;
  // Category 8 names no executors, so the search goes up to 7 and returns its two users in the
  // order they are listed there.
  CategoryDefaultExecutors(M.Client.FindElement(8, kCatTasksCategory), list, &M.Client);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->ID(), 1002);
  EXPECT_EQ(list[1]->ID(), 1006);
  // The list still holds the two users from the call above, so this shows that it is emptied even
  // when there is no category.
  CategoryDefaultExecutors(nullptr, list, &M.Client);
  EXPECT_TRUE(list.empty());

  As(1006);
  TTaskMsg t = Task(1002, 1002, 1001, 1);
  // Set up after the user change because the sets belong to that user's data. The key lists both
  // 1002 and 1006, so the different answers for them come from their roles.
  t.WatchOffSet = C.WatchOff().IndexOfKey("2:1002;2:1006");
  // Passing -1 asks about the current user, 1006 here.
  EXPECT_TRUE(C.TaskInSpectatorsOnly(t, -1));
  EXPECT_FALSE(C.TaskInSpectatorsOnly(t, 1002)) << "the customer always watches";
  EXPECT_FALSE(C.TaskInSpectatorsOnly(t, 1003));
  // Set 0 means that nobody has switched watching off.
  t.WatchOffSet = 0;
  EXPECT_FALSE(C.TaskInSpectatorsOnly(t, -1));
}

TEST_F(TaskRightsTest, ColumnTextsAndOrder)
{
  As(1001);
  TTaskMsg t = Task(1002, 1002, 1001, 1);
  // The text below leaves out 1001 and 1002, who already appear as executor and customer, and
  // names the other two.
  t.SpectatorSet = C.Spectators().IndexOfKey("2:1001;2:1002;2:1003;2:1006");
  t.CategoryId = 8;
  t.ExRight = kExRightRequest;
  EXPECT_EQ(C.GetColumnText(t, csSpectators), "u1003, u1006");
  EXPECT_EQ(C.GetColumnText(t, csCategory), "cat8");
  EXPECT_EQ(C.GetColumnText(t, csExecutor), "u1001");
  // The task has no finish date and its executor rights ask for one, so the column shows the
  // request instead of staying empty.
  EXPECT_EQ(C.GetColumnText(t, csDateEnd), W("Запрос"));
  EXPECT_EQ(C.GetColumnText(t, csID), "A10");
  // A column value outside the known ones gives a fixed text and doesn't fail.
  EXPECT_EQ(C.GetColumnText(t, static_cast<TColumnSet>(40)), "Unknown Column Value");
  // The element is user 1001 although the column's text leaves that user out, so text and element
  // can't be derived from each other.
  EXPECT_EQ(C.GetColumnElement(t, csSpectators), M.Client.FindElement(1001, kCatUsers));

  TTaskMsg a = t, b = t;
  b.Number = 11;
  // Same element, same dates: the tie goes to the higher number first.
  EXPECT_EQ(C.CompareTasks(a, b, csExecutor), 1);
  EXPECT_EQ(C.CompareTasks(b, a, csExecutor), -1);
  // Now the executors differ, and that decides before the tie rule on numbers, which would have
  // put b first.
  b.ExecutorId = 1003;
  EXPECT_EQ(C.CompareTasks(a, b, csExecutor), -1) << "u1001 before u1003";
  b.Modified = 5;
  EXPECT_EQ(C.CompareTasks(a, b, csStatus), 1) << "newer modification first";
  // The stage outranks the modification time: b is newer, yet a comes first with stage 100 against
  // 200.
  b.Stage = 200;
  EXPECT_EQ(C.CompareTasks(a, b, csStatus), -1);
  // A task compared with itself must give 0, or sorting by this function would have no consistent
  // order.
  EXPECT_EQ(C.CompareTasks(a, a, csSubject), 0);
}

}  // namespace
