// The task list's filter decisions: the state selection, role modes, the
// users and category tests and the text search over a real task database.
#include "IPM/tasks/TaskListFilter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IPM/tasks/core/TaskXml.h"
#include "IPM/tasks/tests/task_list_fixture.h"
#include "platform/core/cp1251.h"
#include "platform/ui/tests/ui_harness.h"

namespace {

// The instant handed to Matches as the current time. Every date below is an offset from it, so no
// result depends on the machine's clock.
constexpr int64_t kNow = 1'800'000'000;

// Sets only the state and the stage; the other fields keep the defaults of TTaskMsg, so a test
// adds just the date or flag it is about. The default stage 100 is below the finish limit of 200
// but past the work-out limit of 97, so at that stage a DateEnd can make an open task overdue and
// a DateBegin can't.
TTaskMsg Task(int state, int stage = 100)
{
  TTaskMsg t;
  t.State = state;
  t.Stage = stage;
  return t;
}

// Two questions are kept apart. StateSelectionActive asks whether the state classes narrow the
// list, which holds only when some but not all of the five are chosen: none and all five both let
// every state through. IsActive also counts the hung and deadline bits, so hung alone gives false
// for the first and true for the second.
TEST(TaskStateSelection, ActiveOnlyForAProperSubsetOfTheFiveClasses)
{
  struct Row {
    const char* name;
    TStateSet selection;
    bool stateActive;
    bool active;
  } rows[] = {
      {"none", 0, false, false},
      {"all five", kStateClasses, false, false},
      {"opened", StateBit(ssOpened), true, true},
      {"four of five", kStateClasses & TStateSet(~StateBit(ssSkin)), true, true},
      {"unknown alone is no state class", StateBit(ssUnknown), false, false},
      {"hung alone", StateBit(ssHung), false, true},
      {"deadline with all five", TStateSet(kStateClasses | StateBit(ssDeadline)), false, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TTaskStateSelection s;
    // Has to be assigned even for the row with 0, because a new selection starts with ssOpened
    // set.
    s.Selection = r.selection;
    EXPECT_EQ(s.StateSelectionActive(), r.stateActive);
    EXPECT_EQ(s.IsActive(), r.active);
  }
}

// Matches applies up to three tests. With the hung bit set the hung flag decides, so a hung closed
// task passes hung plus opened while a plain open one fails. The deadline bit demands an overdue
// task, and chosen state classes must then hold as well: a postponed task past its date passes
// deadline alone but fails deadline plus opened.
TEST(TaskStateSelection, MatchesByClassHungAndOverdue)
{
  TTaskMsg open = Task(kTaskStateOpen);
  TTaskMsg postponedDue = Task(kTaskStatePostponed);
  // A postponed task is measured by DateStart, one second past here; the open tasks below are
  // measured by DateEnd or DateBegin.
  postponedDue.DateStart = kNow - 1;
  TTaskMsg postponedLater = Task(kTaskStatePostponed);
  postponedLater.DateStart = kNow + 3600;
  TTaskMsg finishPassed = Task(kTaskStateOpen, 150);
  // Exactly now, not earlier: a finish date counts as reached at its own second.
  finishPassed.DateEnd = kNow;
  // Stage 200 is the first at which a passed finish date no longer matters; 150 above is below
  // that limit.
  TTaskMsg finishPassedDone = Task(kTaskStateOpen, 200);
  finishPassedDone.DateEnd = kNow - 10;
  // Stages 96 and 97 sit on either side of the work-out limit, with the same DateBegin, so only
  // the stage can explain the different answers.
  TTaskMsg workOutPassed = Task(kTaskStateOpen, 96);
  workOutPassed.DateBegin = kNow - 10;
  TTaskMsg workOutPassedLate = Task(kTaskStateOpen, 97);
  workOutPassedLate.DateBegin = kNow - 10;
  // Stage 100 and a passed DateEnd would make an open task overdue, which leaves the closed state
  // as the one reason for the refusal.
  TTaskMsg closedOverdue = Task(kTaskStateClosed, 100);
  closedOverdue.DateEnd = kNow - 10;
  TTaskMsg hungClosed = Task(kTaskStateClosed);
  hungClosed.SetHung(true);
  TTaskMsg draft = Task(kTaskStateDraft);
  // State 7 belongs to none of the five classes. Such a task is hidden as soon as the class filter
  // is active, but stays visible with none or all five chosen, so an unknown state doesn't vanish
  // from an unfiltered list.
  TTaskMsg odd = Task(7);

  const TStateSet opened = StateBit(ssOpened);
  const TStateSet hung = TStateSet(StateBit(ssHung) | opened);
  const TStateSet deadline = StateBit(ssDeadline);
  const TStateSet deadlineOpened = TStateSet(deadline | opened);
  const TStateSet all = kStateClasses;
  struct Row {
    const char* name;
    TStateSet selection;
    // Points at the local tasks above, so they must outlive the table.
    const TTaskMsg* task;
    bool keeps;
  } rows[] = {
      {"open task, opened", opened, &open, true},
      {"draft, opened", opened, &draft, false},
      {"unknown state, opened", opened, &odd, false},
      {"unknown state, all five shown", all, &odd, true},
      {"unknown state, none selected", 0, &odd, true},
      {"hung whatever the class", hung, &hungClosed, true},
      {"not hung with hung selected", hung, &open, false},
      {"postponement reached", deadline, &postponedDue, true},
      {"postponement ahead", deadline, &postponedLater, false},
      {"finish reached below 200", deadline, &finishPassed, true},
      {"finish reached at 200", deadline, &finishPassedDone, false},
      {"work-out reached below 97", deadline, &workOutPassed, true},
      {"work-out reached at 97", deadline, &workOutPassedLate, false},
      {"closed is never overdue", deadline, &closedOverdue, false},
      {"overdue and opened: postponed fails the class", deadlineOpened, &postponedDue, false},
      {"overdue and opened: open passes", deadlineOpened, &finishPassed, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TTaskStateSelection s;
    s.Selection = r.selection;
    EXPECT_EQ(s.Matches(*r.task, kNow), r.keeps);
  }
}

// One object goes through the whole test, and each expectation builds on the selection,
// availability and attention left by the lines before it. Moving a step changes the results after
// it.
TEST(TaskStateSelection, ClicksExtraButtonsAndMarkers)
{
  TTaskStateSelection s;
  EXPECT_EQ(s.Selection, StateBit(ssOpened)) << "active tasks at start";
  EXPECT_TRUE(s.Click(ssClosed, false));
  EXPECT_EQ(s.Selection, StateBit(ssClosed)) << "a plain click makes it the only one";
  EXPECT_TRUE(s.Click(ssDraft, true));
  EXPECT_EQ(s.Selection, StateBit(ssClosed) | StateBit(ssDraft)) << "Shift or Ctrl adds";
  // The selection was closed plus draft. A plain click on a class already chosen takes out that
  // bit alone; it doesn't make the class the only one, as a plain click on an unchosen class does.
  EXPECT_TRUE(s.Click(ssClosed, false));
  EXPECT_EQ(s.Selection, StateBit(ssDraft)) << "a selected one is removed, even without Shift";
  s.Reset();
  // Reset empties the selection and doesn't go back to the starting ssOpened.
  EXPECT_EQ(s.Selection, 0);
  EXPECT_FALSE(s.IsActive());

  // Hung and overdue tasks appear: their buttons come; they go: the
  // availability, the attention and the selection let them go.
  s.UpdateExtra(true, true);
  EXPECT_TRUE(s.ExtraPanelShown());
  // The selection is empty after Reset, so this leaves the hung bit as its only content, and
  // dropping it below must give 0.
  s.Click(ssHung, false);
  // ssOpened is included to show that UpdateExtra strips only the extra class that is gone: hung
  // leaves, deadline is still available and opened is not an extra at all.
  s.Attention = StateBit(ssHung) | StateBit(ssDeadline) | StateBit(ssOpened);
  s.UpdateExtra(false, true);
  EXPECT_EQ(s.Available, StateBit(ssDeadline));
  EXPECT_EQ(s.Selection, 0);
  EXPECT_EQ(s.Attention, StateBit(ssDeadline) | StateBit(ssOpened));
  s.UpdateExtra(false, false);
  EXPECT_FALSE(s.ExtraPanelShown());

  // Markers only while the phase is set, only for classes needing attention.
  s.Phase = false;
  EXPECT_FALSE(s.MarkerShown(ssOpened));
  s.Phase = true;
  EXPECT_TRUE(s.MarkerShown(ssOpened));
  EXPECT_FALSE(s.MarkerShown(ssClosed));
}

// Mode is a bit mask of the two roles. Click changes it, ApplyChange compares it with LastApplied,
// and the steps share one object, so their order matters.
TEST(TaskRoleMode, ButtonsResetAndWhenAChangeApplies)
{
  TTaskRoleMode m;
  EXPECT_TRUE(m.Click(kRoleExecutors, false));
  EXPECT_EQ(m.Mode, kRoleExecutors);
  EXPECT_TRUE(m.Click(kRoleCustomers, true));
  EXPECT_EQ(m.Mode, kRoleCustomers | kRoleExecutors);
  EXPECT_TRUE(m.Click(kRoleCustomers, false));
  EXPECT_EQ(m.Mode, kRoleExecutors) << "a pressed button is released";
  // The mode moved since the last applied one: applied, and remembered.
  EXPECT_TRUE(m.ApplyChange(false));
  EXPECT_EQ(m.LastApplied, kRoleExecutors);
  // Unmoved: the base rule decides.
  EXPECT_FALSE(m.ApplyChange(false));
  EXPECT_TRUE(m.ApplyChange(true));
  // After a reset the mode is 0 and stays so until a button is pressed.
  m.Reset();
  EXPECT_EQ(m.Mode, 0);
  // Set reports whether the mode changed: 0 over 0 does not. Then 7 is cut to the two role bits, 7
  // & 3 = 3, and that is a change.
  EXPECT_FALSE(m.Set(0));
  EXPECT_TRUE(m.Set(7)) << "bits beyond the two roles are dropped";
  EXPECT_EQ(m.Mode, 3);
}

// With mode 0 a user matches in any role, including through a participant set. With one role set
// only that field is compared, and with both the customer and the executor must each be among the
// users: 1001 and 1003 together keep just the task that 1001 ordered from 1003.
TEST(TaskUserFilter, RoleModesAndTheParticipationSwitch)
{
  constexpr int me = 1002;
  TTaskMsg mine;  // ordered by me for myself
  mine.CustomerId = me;
  mine.ExecutorId = me;
  mine.SenderId = me;
  TTaskMsg forMe;  // 1001 orders, I execute
  forMe.CustomerId = 1001;
  forMe.SenderId = 1001;
  forMe.ExecutorId = me;
  TTaskMsg watched;  // 1001 for 1003, 1004 among the participants (set 5)
  watched.CustomerId = 1001;
  watched.SenderId = 1001;
  watched.ExecutorId = 1003;
  // Nothing tells the filter who belongs to set 5. The rows for 1004 pass the set number along
  // with the user, and Keeps has only that number to compare with the task's.
  watched.SpectatorSet = 5;

  struct Row {
    const char* name;
    std::vector<int> users;
    std::vector<int> sets;
    int mode;
    // For a list holding only the current user, true asks for tasks where both roles are that
    // user's. Otherwise the current user is taken out of the list, and a list left empty keeps
    // nothing.
    bool onlyMine;
    std::vector<bool> keeps;  // mine, forMe, watched
  } rows[] = {
      {"only me, switch down: both roles mine", {me}, {}, 0, true, {true, false, false}},
      {"only me, switch up: I am taken out", {me}, {}, 0, false, {false, false, false}},
      {"1001 any role", {1001}, {}, 0, false, {false, true, true}},
      {"1001 customers only", {1001}, {}, kRoleCustomers, false, {false, true, true}},
      {"1003 executors only", {1003}, {}, kRoleExecutors, false, {false, false, true}},
      {"1001 and 1003 as both", {1003, 1001}, {}, 3, false, {false, false, true}},
      {"1004 through the participant set", {1004}, {5}, 0, false, {false, false, true}},
      {"1004 as customer: the set does not count", {1004}, {5}, kRoleCustomers, false, {false, false, false}},
      {"me and 1001 with the switch down: I am taken out", {me, 1001}, {}, kRoleExecutors, true,
       {false, false, false}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TTaskUserFilter f;
    f.Users = r.users;
    f.SpectatorSets = r.sets;
    f.Mode = r.mode;
    // Comes after the three fields are filled and before the first Keeps, since it settles what
    // the current user's entry in the list means.
    f.Prepare(r.onlyMine, me);
    EXPECT_EQ(f.Keeps(mine), r.keeps[0]);
    EXPECT_EQ(f.Keeps(forMe), r.keeps[1]);
    EXPECT_EQ(f.Keeps(watched), r.keeps[2]);
  }
}

// An empty category list sets no condition, and neither do the keyword sets while the flag is
// false. When both are given, both must hold.
TEST(TaskCategoryFilter, CategoriesAndKeywordSets)
{
  TTaskMsg t;
  t.CategoryId = 7;
  t.KeywordSet = 3;
  struct Row {
    const char* name;
    std::vector<int> categories;
    // Says that a keyword was picked, which the set list alone can't tell: picked with an empty
    // list means no set contains it, so no task is kept.
    bool keywords;
    std::vector<int> sets;
    bool keeps;
  } rows[] = {
      {"its category", {7}, false, {}, true},
      {"another category", {8}, false, {}, false},
      {"keyword in its set", {}, true, {1, 3}, true},
      {"keyword not in its set", {}, true, {2}, false},
      {"keyword picked but in no set", {}, true, {}, false},
      {"category and keyword both needed", {7}, true, {2}, false},
      {"category and keyword", {7, 9}, true, {3}, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Filled by position, so the order of the filter's fields (categories, keyword flag, sets) is
    // relied on here.
    TTaskCategoryFilter f{r.categories, r.keywords, r.sets};
    EXPECT_EQ(f.Keeps(t), r.keeps);
  }
}

// The caller lowers the search text with Cp1251Lower, and the matching functions fold the task's
// side. The row with the display number spans its end, one blank and the start of the subject, so
// the head is searched as one joined text.
TEST(TaskSearchText, FoldsCyrillicCaseInWindows1251)
{
  TTaskMsg t;
  t.ServerId = 1;
  t.Number = 42;
  t.Subject = W("Квартальный ОТЧЁТ Для Банка");
  struct Row {
    const char* name;
    std::string search;
    bool found;
  } rows[] = {
      {"lower Cyrillic against upper", W("отчёт"), true},
      {"ё and Ё fold", W("ОТЧЁТ для"), true},
      {"mixed case", W("бАнКа"), true},
      {"display number and blank", TaskDisplayNumber(1, 42) + " " + W("кварт"), true},
      {"absent", W("счёт"), false},
      {"empty finds nothing", "", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // An empty search text must be refused explicitly, since a plain substring search would find
    // it in every task.
    EXPECT_EQ(TaskHeadMatches(t, Cp1251Lower(r.search)), r.found);
  }
  TXMLTaskMsg m;
  m.SetString(kTxmlMessageText, W("[b]Сверка[/b] ЯНВАРЬ"));
  EXPECT_TRUE(TaskMessageXmlMatches(m.XMLContent(), Cp1251Lower(W("январь"))));
  EXPECT_FALSE(TaskMessageXmlMatches(m.XMLContent(), Cp1251Lower(W("февраль"))));
  // Text that can't be parsed as XML counts as no match and raises no error.
  EXPECT_FALSE(TaskMessageXmlMatches("<not xml", Cp1251Lower(W("январь"))));
}

// The search over a real task database: a text only in an older message
// finds its task, each task once; tasks not loaded are not found.
class TaskSearchTest : public ::testing::Test, protected kyv_task_test::TTaskControlFixture {
 protected:
  void SetUp() override
  {
    uitest::App();
    Open();
  }
  // Keeps the order in which the search returns the tasks, so the expected lists below check the
  // order as well as the content. Only the number is kept, which is enough because the tests tell
  // their tasks apart by it.
  std::vector<int> Found(const std::string& text)
  {
    std::vector<int> out;
    for (TTaskMsg* t : SearchTasksByText(C, text)) out.push_back(t->Number);
    return out;
  }
};

TEST_F(TaskSearchTest, FindsByOlderMessageSubjectAndNumberEachTaskOnce)
{
  // Two of the three messages contain the searched stem, in different letter case, so a search
  // that reported one hit per message would list task 10 twice.
  AddTask(10, W("Отчёт"), {W("Первый текст"), W("Сверка ЯНВАРЯ"), W("ещё январь")});
  AddTask(20, W("Баланс"), {W("Другое"), W("без совпадений")});
  AddTask(30, W("Январский план"), {W("план")});
  // Loading comes before the searches because they report only loaded tasks; a count other than 3
  // ends the test here.
  ASSERT_EQ(C.LoadAllTasks(), 3);

  EXPECT_EQ(Found(W("январ")), (std::vector<int>{10, 30})) << "older message of 10, subject of 30, 10 once";
  EXPECT_EQ(Found(W("БЕЗ СОВП")), std::vector<int>{20});
  EXPECT_EQ(Found(TaskDisplayNumber(1, 20)), std::vector<int>{20});
  EXPECT_TRUE(Found(W("нигде")).empty());
  EXPECT_TRUE(Found("").empty());

  // A task whose row is gone from the loaded list is not found.
  C.AllTasks().Delete(C.AllTasks().IndexOf(C.AllTasks().Find(1, 30)));
  EXPECT_EQ(Found(W("январ")), std::vector<int>{10});
}

}  // namespace
