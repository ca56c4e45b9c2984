#pragma once
// Periodic rules of task templates: the rule text (items "key=number;"),
// its defaults, the sentence that describes a rule and the next run date.
// The client shows the sentence and the next run; the dispatch daemon runs
// the same next-run computation for its schedule.
//
// Rule text items: active_type (rule type 1-7), NP (interval), N (day of
// the month or ordinal 1-4, 0 = last), month (1-12), weekdays (7-bit mask,
// bit 0 Monday ... bit 6 Sunday, or 256 any day, 512 working day, 1024
// weekend day), starttime (UTC Unix seconds of the first run), endtime (UTC
// Unix seconds of 20:00 local on the end date, 0 = no end).
//
// Local dates and times of day are taken per instant from the C library's
// time-zone rules (TZ), so a rule keeps its time of day across daylight
// saving changes and across changes of a zone's standard offset.
//
// Pure functions over platform/core; texts are windows-1251. Every
// function may be called from any thread (they read the process clock and
// the C library's zone, nothing else).

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/datetime.h"

// Rule types.
inline constexpr int kRuleEveryNDays = 1;
inline constexpr int kRuleWorkingDays = 2;
inline constexpr int kRuleWeekly = 3;
inline constexpr int kRuleMonthDay = 4;
inline constexpr int kRuleMonthWeekday = 5;
inline constexpr int kRuleYearDay = 6;
inline constexpr int kRuleYearWeekday = 7;

// Day codes beside the 7-bit masks.
inline constexpr int kDayCodeAny = 256;      // mask 127
inline constexpr int kDayCodeWorking = 512;  // mask 31, Monday-Friday
inline constexpr int kDayCodeWeekend = 1024; // mask 96

// Key indexes of ParseRuleItem; kRuleItemNone for an empty item or one
// without any of the seven keys.
inline constexpr int kRuleItemNone = -1;
inline constexpr int kRuleItemActiveType = 0;
inline constexpr int kRuleItemN = 1;
inline constexpr int kRuleItemNP = 2;
inline constexpr int kRuleItemMonth = 3;
inline constexpr int kRuleItemWeekdays = 4;
inline constexpr int kRuleItemStartTime = 5;
inline constexpr int kRuleItemEndTime = 6;

// One rule as read from its text.
struct TPeriodicRule {
    int ActiveType = -1;
    int NP = -1;
    int N = -1;
    int Month = -1;      // -1 when absent
    int Weekdays = -1;   // day code; -1 when absent
    int64_t StartTime = 0;  // UTC Unix seconds; 0 when absent
    int64_t EndTime = 0;    // UTC Unix seconds; 0 = no end
};

// Recognises one item (trimmed): the index of the first key, in the order
// active_type, N, NP, month, weekdays, starttime, endtime, whose "key="
// occurs in it, with the value after "key=" in Number (-1 when it is not a
// decimal number) or, for starttime and endtime, in Time (-1 when not a
// number, kept to 32 bits as the rule text carries it). An empty item and
// one without a key answer kRuleItemNone and leave both untouched.
int ParseRuleItem(std::string_view Item, int& Number, int64_t& Time);

// Reads a rule text: items split at ";" in any order, a later item of a
// key overwriting an earlier one; empty items and unknown keys are
// skipped. Then the defaults: a type below 1 becomes 1, a negative NP or N
// becomes 1; absent month and weekdays stay -1, absent times 0. False (and
// the rule at its defaults of an empty text) when no item was recognised:
// the text holds no rule.
bool ReadRuleText(std::string_view Text, TPeriodicRule& Rule);

// Completes a read rule for its sentence and next run with the local date
// of Now (UTC Unix seconds): intervals, days of the month, ordinals, months
// and day codes that a rule of its type cannot use become today's.
void CompleteRule(TPeriodicRule& Rule, int64_t Now);

// The 7-bit weekday mask (bit 0 Monday) of a day code; 0 for a negative
// code or one that names no day.
int DayCodeMask(int Code);
// Choice index 0-9 of a day code (256 -> 0, 512 -> 1, 1024 -> 2, a weekday
// bit k -> k + 3; 127, 31 and 96 count as 256, 512 and 1024; with several
// weekday bits the lowest counts); 0 for a code that names nothing.
int DayCodeChoiceIndex(int Code);
// The day code of a choice index 0-9; 0 outside.
int ChoiceIndexDayCode(int Index);
// "день", "рабочий день", "выходной день", "понедельник" ... "воскресенье"
// by choice index 0-9; empty outside.
std::string RuleDayName(int Index);
// "1", "2", "3", "4", "последн." by index 0-4, and the ordinal N of the
// index (1, 2, 3, 4, 0); empty and -1 outside.
std::string RuleOrdinalLabel(int Index);
int RuleOrdinalOfIndex(int Index);
// "Январь" ... "Декабрь" for 1-12; empty outside.
std::string RuleMonthName(int Month);

// "ежедневно" (1, 2), "еженедельно" (3), "ежемесячно" (4, 5), "ежегодно"
// (6, 7), otherwise "тип " and the number.
std::string RulePeriodWord(int Type);
// The day list of a weekly rule: 256 "день", 512 "рабочий день", 1024
// "выходные", otherwise the names of the mask's days in week order joined
// by ", ".
std::string WeekdayListText(int DayFlags);

// What NextRunTime answers when 1000 steps find no run.
enum class TNoRunResult {
    Now,            // the current time (the client)
    LastCandidate,  // the last candidate day at from's time of day (the daemon)
};

// The next run as UTC Unix seconds: the first day the rule names, on or
// after from's local day and still ahead of Now, at from's local time of
// day. From and Now are UTC Unix seconds. First allows the run on the day
// the steps start from (a first run); otherwise a run lies at least one
// interval and one day ahead. Found (when given) tells whether a run was
// found within 1000 steps; without one the answer is as NoRun says. Inputs
// outside the years 1-9999 find no run.
int64_t NextRunTime(int64_t From, int Type, int NP, int N, int Weekdays, int Month, bool First,
                    int64_t Now, TNoRunResult NoRun, bool* Found = nullptr);
// The client's form: Now from the process clock, no run gives now.
int64_t NextRunTime(int64_t From, int Type, int NP, int N, int Weekdays, int Month, bool First);

// The period word and the words of a rule type with its values ("ежемесячно
// повторять 15 числа каждого 2 месяца"), without start and end.
std::string RuleSentence(int Type, int NP, int N, int Weekdays, int Month);

// The sentence describing a rule text: the period word and the type's
// words, then " начало: " and the start (starttime, or today at 06:00 when
// it is 0) unless the start lies before ShownAfter (UTC Unix seconds), then
// " окончание: " and the end date when there is one. With NextRun, also the
// next run as a local date-time (the day of the next run at the start's
// time of day). An empty text for a text without a rule (NextRun then 0).
// Now is UTC Unix seconds; the short form reads the process clock.
std::string RuleDescription(std::string_view RuleText, int64_t ShownAfter, TDateTime* NextRun,
                            int64_t Now);
std::string RuleDescription(std::string_view RuleText, int64_t ShownAfter,
                            TDateTime* NextRun = nullptr);
