// The periodic rule editor's state: checks, the written rule text and its
// sentence, defaults, and the round trip through the rule reader.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "IPM/tasks/PeriodRuleEditor.h"
#include "IPM/tasks/core/PeriodicRule.h"
#include "platform/core/cp1251.h"

namespace {

// Runs a test in a fixed zone with daylight saving, the old zone restored.
class PeriodRuleEditorTest : public ::testing::Test {
 protected:
  // The time zone belongs to the whole process, so it is set before a test converts local times,
  // and tzset makes the C library take up the changed TZ. The Unix times expected below hold only
  // for this zone.
  void SetUp() override
  {
    const char* old = getenv("TZ");
    FHad = old != nullptr;
    // The old value is copied before setenv, which may invalidate the pointer from getenv. FHad
    // keeps an unset TZ apart from an empty one, so TearDown can remove the variable again instead
    // of leaving it blank.
    if (FHad) FOld = old;
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
  void TearDown() override
  {
    if (FHad) setenv("TZ", FOld.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  bool FHad = false;
  std::string FOld;
};

// Thursday 5 March 2026.
const TDateTime kToday = EncodeDate(2026, 3, 5);

// Returns the rule text and copies the other two outputs only when asked for. The state is not
// const: after a refusal the tests read ErrorField from the same object.
std::string Rule(TPeriodRuleState& s, std::string* description = nullptr, std::string* error = nullptr)
{
  std::string d, text, e;
  s.GetRuleText(d, text, e);
  if (description) *description = d;
  if (error) *error = e;
  return text;
}

// The items of a rule text before its times.
std::string Head(const std::string& text) { return text.substr(0, text.find("starttime=")); }

TEST_F(PeriodRuleEditorTest, WeeklyDayCodes)
{
  struct Row {
    std::array<bool, 7> days;
    const char* head;
    const char* error;
  };
  // Days starts at Monday and bit i stands for day i: Monday, Wednesday and Friday give 1 + 4 + 16
  // = 21, Tuesday to Saturday 2 + 4 + 8 + 16 + 32 = 62. Three sets have a code in place of their
  // masks 31, 96 and 127: 512 for Monday to Friday, 1024 for Saturday and Sunday, 256 for the
  // whole week.
  const Row rows[] = {
      {{true, false, true, false, true, false, false}, "active_type=3;NP=1;weekdays=21;", ""},
      {{true, true, true, true, true, false, false}, "active_type=3;NP=1;weekdays=512;", ""},
      {{false, false, false, false, false, true, true}, "active_type=3;NP=1;weekdays=1024;", ""},
      {{true, true, true, true, true, true, true}, "active_type=3;NP=1;weekdays=256;", ""},
      {{false, true, true, true, true, true, false}, "active_type=3;NP=1;weekdays=62;", ""},
      {{}, "active_type=3;", "Необходимо выделить хотя бы один день недели"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.head);
    TPeriodRuleState s;
    s.SetDefaults(kToday);
    s.Period = 1;
    s.Days = r.days;
    std::string error;
    const std::string text = Rule(s, nullptr, &error);
    // With no day chosen the text has no starttime, so find gives npos and Head returns all of it.
    // That row thus also checks that nothing follows the type.
    EXPECT_EQ(Head(text), r.head);
    EXPECT_EQ(error, W(r.error));
  }
}

TEST_F(PeriodRuleEditorTest, RefusedValuesMarkTheirEdit)
{
  using Edit = void (*)(TPeriodRuleState&);
  struct Row {
    const char* name;
    Edit edit;
    const char* error;
    TRuleField field;
  };
  // A bad number names the edit it was typed in, while a list with nothing selected (-1) gives
  // TRuleField::None. The EveryDay rows set no Period because the defaults leave it at 0, daily.
  const Row rows[] = {
      {"13 months", [](TPeriodRuleState& s) { s.Period = 2; s.MonthlyMonth = "13"; },
       "Номер месяца должен находиться в пределах от 1 до 12", TRuleField::MonthlyMonth},
      {"13 months by day kind", [](TPeriodRuleState& s) { s.Period = 2; s.MonthlyRepeat = false; s.MonthlyMonth2 = "13"; },
       "Номер месяца должен находиться в пределах от 1 до 12", TRuleField::MonthlyMonth2},
      {"29 February", [](TPeriodRuleState& s) { s.Period = 3; s.YearlyDay = "29"; s.YearlyMonth = 1; },
       "29 февраля запуск невозможен", TRuleField::YearlyDay},
      {"no number", [](TPeriodRuleState& s) { s.EveryDay = "x"; }, "Неправильное значение параметра", TRuleField::EveryDay},
      {"zero", [](TPeriodRuleState& s) { s.EveryDay = "0"; }, "Значение должно быть положительным", TRuleField::EveryDay},
      {"negative week", [](TPeriodRuleState& s) { s.Period = 1; s.EveryWeek = "-2"; }, "Значение должно быть положительным",
       TRuleField::EveryWeek},
      {"day zero", [](TPeriodRuleState& s) { s.Period = 2; s.MonthlyDayNumber = "0"; }, "Значение должно быть положительным",
       TRuleField::MonthlyDayNumber},
      {"no day type", [](TPeriodRuleState& s) { s.Period = 2; s.MonthlyRepeat = false; s.MonthlyDayType = -1; },
       "Необходимо выбрать тип дня недели", TRuleField::None},
      {"no day kind", [](TPeriodRuleState& s) { s.Period = 3; s.YearlyEvery = false; s.YearlyWeekDay = -1; },
       "Необходимо выбрать день недели", TRuleField::None},
      {"no month", [](TPeriodRuleState& s) { s.Period = 3; s.YearlyMonth = -1; }, "Необходимо выбрать месяц", TRuleField::None},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TPeriodRuleState s;
    s.SetDefaults(kToday);
    r.edit(s);
    std::string description, error;
    const std::string text = Rule(s, &description, &error);
    int period = 0;
    // A refused rule still yields its type, so the text is not empty and only error tells of the
    // refusal. The first row, monthly by day number, gives "active_type=4;".
    EXPECT_EQ(text, "active_type=" + std::to_string(s.GetRuleType(period)) + ";");
    EXPECT_EQ(description, "");
    EXPECT_EQ(error, W(r.error));
    EXPECT_EQ(s.ErrorField, r.field);
  }
  // 28 February and 29 March are fine; a day past 31 is written as 31.
  TPeriodRuleState s;
  s.SetDefaults(kToday);
  s.Period = 3;
  s.YearlyDay = "28";
  // The month list counts from 0 and the rule from 1, so index 1 is written as month=2.
  s.YearlyMonth = 1;
  EXPECT_EQ(Head(Rule(s)), "active_type=6;N=28;month=2;");
  s.YearlyDay = "45";
  s.YearlyMonth = 2;
  EXPECT_EQ(Head(Rule(s)), "active_type=6;N=31;month=3;");
}

TEST_F(PeriodRuleEditorTest, DefaultsTimesAndSentence)
{
  TPeriodRuleState s;
  s.SetDefaults(EncodeDate(2026, 3, 30));  // a Monday, day 30: the last week
  // Day 30 lies in the fifth run of seven days, index 4; day 5 of the next defaults lies in the
  // first, index 0.
  EXPECT_EQ(s.MonthlyDayType, 4);
  // This list has three entries before Monday, so Monday is 3 and Thursday 6, whereas in Days
  // Monday is 0.
  EXPECT_EQ(s.MonthlyWeekDay, 3);
  EXPECT_TRUE(s.Days[0]);
  EXPECT_EQ(s.MonthlyDayNumber, "30");
  EXPECT_EQ(s.YearlyMonth, 2);
  // The same object gets defaults a second time, so nothing of the first date may survive in the
  // fields checked.
  s.SetDefaults(kToday);
  EXPECT_EQ(s.MonthlyDayType, 0);
  EXPECT_EQ(s.YearlyWeekDay, 6);  // Thursday

  // Monthly on day 15 of every second month, from 5 March 09:30 to 31
  // March (the end stands for 20:00; summer time starts on 29 March).
  s.Period = 2;
  s.MonthlyDayNumber = "15";
  s.MonthlyMonth = "2";
  // A time is a fraction of a day: 570 minutes of 1440.
  s.StartTime = (9 * 60 + 30) / 1440.0;
  s.HasEnd = true;
  s.EndDate = EncodeDate(2026, 3, 31);
  std::string description;
  const std::string text = Rule(s, &description);
  const int64_t start = 1772699400;  // 2026-03-05 09:30 +01:00
  // The start lies in winter time (08:30 UTC) and the end in summer time (18:00 UTC, 1774980000).
  // Using one offset for both would put one of them an hour out.
  const int64_t end = 1774908000 + 72000;  // local midnight of 31 March (+02:00) + 20 h
  EXPECT_EQ(text, "active_type=4;NP=2;N=15;starttime=" + std::to_string(start) + ";endtime=" + std::to_string(end) + ";");
  EXPECT_EQ(description, W("ежемесячно повторять 15 числа каждого 2 месяца начало: 05.03.2026 09:30 окончание: 31.03.2026 20:00"));
  // The rule sentence of the reader shows the end day at midnight.
  const std::string sentence = RuleDescription(text, 0, nullptr, start);
  // Only the label and the date are looked for, as the time shown for the end differs from the
  // editor's 20:00.
  EXPECT_NE(sentence.find(W(" окончание: ")), std::string::npos) << sentence;
  EXPECT_NE(sentence.find("31.03.2026"), std::string::npos) << sentence;
}

TEST_F(PeriodRuleEditorTest, RoundTripWithTheRuleReader)
{
  using Edit = void (*)(TPeriodRuleState&);
  // Together the rows take both daily, both monthly and both yearly choices, and the weekly one
  // with a mask as well as with a code; one row has an end date.
  const Edit edits[] = {
      [](TPeriodRuleState& s) { s.EveryDay = "3"; },
      [](TPeriodRuleState& s) { s.DailyEveryDay = false; },
      [](TPeriodRuleState& s) { s.Period = 1; s.EveryWeek = "2"; s.Days = {true, false, true, false, true, false, false}; },
      [](TPeriodRuleState& s) { s.Period = 1; s.Days = {true, true, true, true, true, false, false}; },
      [](TPeriodRuleState& s) { s.Period = 2; s.MonthlyDayNumber = "31"; s.MonthlyMonth = "12"; },
      [](TPeriodRuleState& s) { s.Period = 2; s.MonthlyRepeat = false; s.MonthlyDayType = 4; s.MonthlyWeekDay = 1; s.MonthlyMonth2 = "3"; },
      [](TPeriodRuleState& s) { s.Period = 3; s.YearlyDay = "7"; s.YearlyMonth = 10; s.HasEnd = true; s.EndDate = EncodeDate(2027, 1, 2); },
      [](TPeriodRuleState& s) { s.Period = 3; s.YearlyEvery = false; s.YearlyDayType = 1; s.YearlyWeekDay = 9; s.YearlyMonth2 = 0; },
  };
  for (const Edit edit : edits) {
    TPeriodRuleState s;
    s.SetDefaults(kToday);
    edit(s);
    std::string description;
    const std::string text = Rule(s, &description);
    SCOPED_TRACE(text);
    // Refused states give an empty description, so this stops a row from passing by comparing two
    // refusals.
    ASSERT_FALSE(description.empty());
    // The reader takes what the editor wrote.
    TPeriodicRule r;
    ASSERT_TRUE(ReadRuleText(text, r));
    int period = 0;
    EXPECT_EQ(r.ActiveType, s.GetRuleType(period));
    EXPECT_EQ(r.StartTime, LocalDateTimeToUnix(s.StartDate + s.StartTime));
    // A fresh editor filled from the text writes it again, whatever day it is.
    TPeriodRuleState again;
    // The other date gives other defaults than kToday. A written value that SetRuleText failed to
    // take from the text would then show as a difference, not be hidden by an equal default.
    again.SetRuleText(text, EncodeDate(2030, 8, 20));
    std::string description2;
    EXPECT_EQ(Rule(again, &description2), text);
    EXPECT_EQ(description2, description);
  }

  // Only the type: the monthly "в" choice with the day's default lists.
  TPeriodRuleState s;
  s.SetRuleText("active_type=5;", kToday);
  EXPECT_EQ(s.Period, 2);
  EXPECT_FALSE(s.MonthlyRepeat);
  // With no other items in the text, week and day kind come from Thursday the 5th: index 0 and
  // index 6.
  EXPECT_EQ(s.MonthlyDayType, 0);
  EXPECT_EQ(s.MonthlyWeekDay, 6);
  EXPECT_EQ(s.MonthlyMonth2, "1");
  EXPECT_FALSE(s.HasEnd);
  // Blank text: the defaults; a stored 29 February keeps the default day.
  s.SetRuleText("  ", kToday);
  EXPECT_EQ(s.Period, 0);
  s.SetRuleText("active_type=6;N=29;month=2;", kToday);
  EXPECT_EQ(s.Period, 3);
  // The day is refused on writing, so it is not taken in on reading either, and the month goes
  // with it: both stay at 5 March, index 2, though month=2 would be index 1.
  EXPECT_EQ(s.YearlyDay, "5");
  EXPECT_EQ(s.YearlyMonth, 2);
  // Codes stand for their masks.
  s.SetRuleText("active_type=3;NP=1;weekdays=1024;", kToday);
  // Read bit by bit, 1024 would tick none of the seven days, so the code has to be expanded before
  // the mask is looked at.
  EXPECT_EQ(s.Days, (std::array<bool, 7>{false, false, false, false, false, true, true}));
}

}  // namespace
