// Periodic rules: reading rule texts, the next run in pinned time zones
// (month ends, leap years, daylight saving and offset changes, weekdays far
// east of Greenwich, weeks across year ends, ordinal weekdays, exhausted
// searches) and the sentences that describe rules.

#include "IPM/tasks/core/PeriodicRule.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/core/clock.h"
#include "platform/core/cp1251.h"

namespace {

// Pins TZ for the life of the object and restores the process's zone.
class TZone {
public:
    // The zone belongs to the whole process, so local-time conversions anywhere use it while the
    // object lives, and no other thread should convert times or read the environment meanwhile.
    // Objects may nest, since destruction in reverse order puts back what each one found.
    explicit TZone(const char* zone)
    {
        // The pointer may stop being valid once setenv changes the variable, so the value is
        // copied into FOld before that call.
        const char* old = std::getenv("TZ");
        FHad = old != nullptr;
        if (old) FOld = old;
        setenv("TZ", zone, 1);
        // localtime_r is not required to read TZ again by itself; without this call Shown could
        // still use the previous zone.
        tzset();
    }
    ~TZone()
    {
        // A variable that was not set is removed again instead of being left as an empty text,
        // which is a different setting.
        if (FHad) setenv("TZ", FOld.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    // Tells an unset TZ from one set to an empty text, since FOld is empty in both cases.
    bool FHad = false;
    std::string FOld;
};

// "yyyy-mm-dd hh:nn" local wall time in the pinned zone -> UTC seconds.
int64_t Local(const char* text)
{
    // Zeroed, so the seconds that the text does not give are 0.
    std::tm tm{};
    int y = 0, mo = 0, d = 0, h = 0, mi = 0;
    // A malformed text is reported but does not stop the conversion, so the result that follows
    // such a failure means nothing.
    EXPECT_EQ(std::sscanf(text, "%d-%d-%d %d:%d", &y, &mo, &d, &h, &mi), 5) << text;
    // A tm counts years from 1900 and months from 0, so "2025-06" becomes 125 and 5.
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    // Lets mktime decide from the zone's rules whether summer time applies. A fixed 0 would put a
    // summer time in Berlin one hour too late.
    tm.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&tm));
}

// UTC seconds -> "yyyy-mm-dd hh:nn" local wall time in the pinned zone.
std::string Shown(int64_t unixSeconds)
{
    const time_t t = static_cast<time_t>(unixSeconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    // Seconds are left out, so a comparison of shown times is exact to the minute only.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min);
    return buf;
}

TEST(PeriodicRule, ItemsAreRecognisedByTheirFirstKey)
{
    // The value 77 marks an output that must stay untouched: a numeric key writes number, a time
    // key writes time, and an unknown or empty item writes neither. A value that cannot be read
    // gives -1, while a readable negative one such as -4 passes through, so range checks are not
    // made at this level. The last row wraps 2 to the power 31 to the negative end of 32 bits.
    struct Row {
        const char* item;
        int key, number;
        int64_t time;
    } rows[] = {
        {"", kRuleItemNone, 77, 77},
        {"   ", kRuleItemNone, 77, 77},
        {"colour=5", kRuleItemNone, 77, 77},
        {"active_type=3", kRuleItemActiveType, 3, 77},
        {" NP=12 ", kRuleItemNP, 12, 77},
        {"N=0", kRuleItemN, 0, 77},
        {"N=", kRuleItemN, -1, 77},
        {"weekdays=x1", kRuleItemWeekdays, -1, 77},
        {"month=-4", kRuleItemMonth, -4, 77},
        {"starttime=1700000000", kRuleItemStartTime, 77, 1700000000},
        {"endtime=abc", kRuleItemEndTime, 77, -1},
        {"starttime=2147483648", kRuleItemStartTime, 77, -2147483648LL},  // the text's 32 bits
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.item);
        // Set afresh for every row, so a value left by the previous item cannot pass for an
        // untouched one.
        int number = 77;
        int64_t time = 77;
        EXPECT_EQ(ParseRuleItem(r.item, number, time), r.key);
        EXPECT_EQ(number, r.number);
        EXPECT_EQ(time, r.time);
    }
}

TEST(PeriodicRule, RuleTextsInAnyOrderWithEmptyItemsAndUnknownKeys)
{
    // The columns after the flag are the rule's fields once the text is read. Where the text gives
    // nothing usable they show the defaults: type, NP and N 1, month and weekdays -1, times 0. N=0
    // is kept as a real value, while NP=-3 and N=y fall back to 1.
    struct Row {
        const char* name;
        const char* text;
        bool rule;
        int type, np, n, month, weekdays;
        int64_t start, end;
    } rows[] = {
        {"empty", "", false, 1, 1, 1, -1, -1, 0, 0},
        {"only separators", ";;;", false, 1, 1, 1, -1, -1, 0, 0},
        {"the editor's form", "active_type=4;NP=2;N=15;starttime=1700000000;endtime=0;", true, 4, 2, 15, -1, -1,
         1700000000, 0},
        {"no trailing separator", "active_type=3;NP=2;weekdays=21", true, 3, 2, 1, -1, 21, 0, 0},
        {"doubled separator keeps the type", "active_type=3;;NP=1;weekdays=31;;", true, 3, 1, 1, -1, 31, 0, 0},
        {"unknown key keeps the type", "active_type=7;colour=2;N=0;weekdays=64;month=10;", true, 7, 1, 0, 10, 64,
         0, 0},
        {"any order", "endtime=1800072000;month=3;weekdays=1;N=2;active_type=7;starttime=1700000000", true, 7, 1,
         2, 3, 1, 1700000000, 1800072000},
        {"a later item wins", "active_type=1;NP=2;NP=5;", true, 1, 5, 1, -1, -1, 0, 0},
        {"defaults of bad numbers", "active_type=x;NP=-3;N=y;", true, 1, 1, 1, -1, -1, 0, 0},
        {"blanks around items", " active_type=6 ; N=30 ;month=2 ", true, 6, 1, 30, 2, -1, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A new rule for every row keeps fields of the previous text from showing through.
        TPeriodicRule rule;
        EXPECT_EQ(ReadRuleText(r.text, rule), r.rule);
        EXPECT_EQ(rule.ActiveType, r.type);
        EXPECT_EQ(rule.NP, r.np);
        EXPECT_EQ(rule.N, r.n);
        EXPECT_EQ(rule.Month, r.month);
        EXPECT_EQ(rule.Weekdays, r.weekdays);
        EXPECT_EQ(rule.StartTime, r.start);
        EXPECT_EQ(rule.EndTime, r.end);
    }
}

TEST(PeriodicRule, DayCodesTablesAndWords)
{
    // Bit 0 is Monday and bit 6 Sunday. The codes 256, 512 and 1024 stand for all seven days,
    // Monday to Friday (1+2+4+8+16 = 31) and the weekend (32+64 = 96). Codes can be combined, a
    // plain mask is returned as it is, and a negative code names no day.
    EXPECT_EQ(DayCodeMask(256), 127);
    EXPECT_EQ(DayCodeMask(512), 31);
    EXPECT_EQ(DayCodeMask(1024), 96);
    EXPECT_EQ(DayCodeMask(512 | 1024), 127);
    EXPECT_EQ(DayCodeMask(21), 21);
    EXPECT_EQ(DayCodeMask(0), 0);
    EXPECT_EQ(DayCodeMask(-1), 0);

    // Choices 0 to 2 are the three day groups and 3 to 9 the single days, so a code and its equal
    // mask share an index. A mask of several days takes its lowest one: 20 is 4+16 and gives 5,
    // the index of 4. Codes without a day fall back to choice 0.
    struct Row {
        int code, index;
    } codes[] = {{256, 0}, {127, 0}, {512, 1}, {31, 1}, {1024, 2}, {96, 2},
                 {1, 3},   {4, 5},   {64, 9},  {20, 5}, {0, 0},    {-1, 0}};
    for (const Row& r : codes) {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(DayCodeChoiceIndex(r.code), r.index);
    }
    // The round trip holds in this direction only: mask 127 has index 0, but index 0 gives the
    // code 256.
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(DayCodeChoiceIndex(ChoiceIndexDayCode(i)), i) << "index and code go both ways";
    }
    // One past the last choice gives a code without days, not a repeat of an existing one.
    EXPECT_EQ(ChoiceIndexDayCode(10), 0);
    EXPECT_EQ(RuleDayName(0), W("день"));
    EXPECT_EQ(RuleDayName(9), W("воскресенье"));
    EXPECT_EQ(RuleDayName(10), "");
    EXPECT_EQ(RuleOrdinalLabel(4), W("последн."));
    // The last position in the ordinal list means "the last one in the month" and is stored as 0;
    // the positions before it count from 1.
    EXPECT_EQ(RuleOrdinalOfIndex(4), 0);
    EXPECT_EQ(RuleOrdinalOfIndex(0), 1);
    // Months are numbered from 1, so 0 has no name.
    EXPECT_EQ(RuleMonthName(12), W("Декабрь"));
    EXPECT_EQ(RuleMonthName(0), "");

    EXPECT_EQ(RulePeriodWord(2), W("ежедневно"));
    EXPECT_EQ(RulePeriodWord(3), W("еженедельно"));
    EXPECT_EQ(RulePeriodWord(5), W("ежемесячно"));
    EXPECT_EQ(RulePeriodWord(7), W("ежегодно"));
    // An unknown type is still described, by its number, instead of giving an empty word.
    EXPECT_EQ(RulePeriodWord(0), W("тип 0"));

    // A group code reads as one phrase, while the equal mask is listed day by day, so 1024 and 96
    // give different texts for the same days.
    EXPECT_EQ(WeekdayListText(256), W("день"));
    EXPECT_EQ(WeekdayListText(512), W("рабочий день"));
    EXPECT_EQ(WeekdayListText(1024), W("выходные"));
    EXPECT_EQ(WeekdayListText(96), W("суббота, воскресенье"));
    EXPECT_EQ(WeekdayListText(31), W("понедельник, вторник, среда, четверг, пятница"));
    EXPECT_EQ(WeekdayListText(0), "");
}

// The next run, one row per case: the zone, now and from as local wall
// time there, the rule, and the expected run as local wall time.
TEST(PeriodicRule, NextRunTimeTable)
{
    // The types used below: 1 is every NP days, 2 working days, 3 weekly on a mask, 4 day N of the
    // month, 5 the Nth weekday of the month, 6 day N of a given month, 7 the Nth weekday of a
    // given month. A -1 stands where the type has no use for the field. The expected run lies
    // after now and has from's time of day, except where the zone skips that hour. For example, 30
    // February 2025 is two days past a 28-day month and so lands on 2 March.
    struct Row {
        const char* name;
        const char* zone;
        const char* now;
        const char* from;
        int type, np, n, weekdays, month;
        bool first;
        const char* want;
    } rows[] = {
        // Month ends: a day past the month's end is its last day.
        {"N=31 in April", "Europe/Moscow", "2025-04-10 08:00", "2025-04-10 09:00", 4, 1, 31, -1, -1, true,
         "2025-04-30 09:00"},
        {"N=31 in February", "Europe/Moscow", "2025-02-03 09:00", "2025-02-03 10:00", 4, 1, 31, -1, -1, true,
         "2025-02-28 10:00"},
        {"N=31 in a leap February", "Europe/Moscow", "2024-02-03 09:00", "2024-02-03 10:00", 4, 1, 31, -1, -1,
         true, "2024-02-29 10:00"},
        {"after a run on 31 January", "Europe/Moscow", "2025-01-31 10:00", "2025-01-31 10:00", 4, 1, 31, -1, -1,
         false, "2025-02-28 10:00"},
        {"every second month", "Europe/Moscow", "2025-01-20 10:00", "2025-01-20 10:00", 4, 2, 15, -1, -1, true,
         "2025-03-15 10:00"},
        // 30 February: 2 March, 1 March in leap years, and the date is kept.
        {"30 February", "Europe/Moscow", "2025-01-10 06:00", "2025-01-10 07:00", 6, 1, 30, -1, 2, true,
         "2025-03-02 07:00"},
        {"30 February, leap year", "Europe/Moscow", "2024-01-10 06:00", "2024-01-10 07:00", 6, 1, 30, -1, 2, true,
         "2024-03-01 07:00"},
        {"30 February kept after a leap year", "Europe/Moscow", "2024-06-01 09:00", "2024-06-01 10:00", 6, 1, 30,
         -1, 2, true, "2025-03-01 10:00"},
        {"30 February kept after a run", "Europe/Moscow", "2025-03-02 07:00", "2025-03-02 07:00", 6, 1, 30, -1, 2,
         false, "2026-03-02 07:00"},
        // Daylight saving in Moscow 2010: the run keeps its wall time.
        {"Moscow, into summer time", "Europe/Moscow", "2010-03-27 10:00", "2010-03-27 10:00", 1, 1, 1, -1, -1,
         false, "2010-03-28 10:00"},
        {"Moscow, back to winter time", "Europe/Moscow", "2010-10-30 10:00", "2010-10-30 10:00", 1, 1, 1, -1, -1,
         false, "2010-10-31 10:00"},
        {"Moscow, weekly over the spring change", "Europe/Moscow", "2010-03-22 08:00", "2010-03-22 08:00", 3, 1, 1,
         1, -1, false, "2010-03-29 08:00"},
        // Moscow 26 October 2014: +4 to +3 with no daylight saving flag.
        {"Moscow, offset change without DST", "Europe/Moscow", "2014-10-20 10:00", "2014-10-20 10:00", 1, 7, 1,
         -1, -1, false, "2014-10-27 10:00"},
        {"Moscow 2014, monthly", "Europe/Moscow", "2014-10-15 10:00", "2014-10-15 10:00", 4, 1, 15, -1, -1, false,
         "2014-11-15 10:00"},
        // Berlin, winter to summer (30 March 2025) and back (26 October).
        {"Berlin, Sunday into summer time", "Europe/Berlin", "2025-03-23 09:00", "2025-03-23 09:00", 3, 1, 1, 64,
         -1, false, "2025-03-30 09:00"},
        {"Berlin, a skipped hour runs an hour later", "Europe/Berlin", "2025-03-29 03:00", "2025-03-29 02:30", 1, 1,
         1, -1, -1, true, "2025-03-30 03:30"},
        {"Berlin, back to winter time", "Europe/Berlin", "2025-10-20 18:00", "2025-10-20 18:00", 1, 7, 1, -1, -1,
         false, "2025-10-27 18:00"},
        {"Berlin, last Sunday of October", "Europe/Berlin", "2025-01-15 09:00", "2025-01-15 10:00", 7, 1, 0, 64, 10,
         true, "2025-10-26 10:00"},
        // Vladivostok (UTC+10): 06:00 local is the day before in UTC.
        {"Vladivostok, Mondays", "Asia/Vladivostok", "2025-06-04 08:00", "2025-06-04 09:00", 3, 1, 1, 1, -1, true,
         "2025-06-09 09:00"},
        {"Vladivostok, working days after a Friday", "Asia/Vladivostok", "2025-06-06 10:00", "2025-06-06 10:00",
         2, 1, 1, -1, -1, false, "2025-06-09 10:00"},
        {"Vladivostok, last working day", "Asia/Vladivostok", "2025-05-10 09:00", "2025-05-10 10:00", 5, 1, 0, 512,
         -1, true, "2025-05-30 10:00"},
        // Weeks across the year end, counted from from's week.
        {"weekly NP 1 over the year end", "Europe/Moscow", "2025-12-29 10:00", "2025-12-29 10:00", 3, 1, 1, 1, -1,
         false, "2026-01-05 10:00"},
        {"weekly NP 2 over the year end", "Europe/Moscow", "2025-12-29 10:00", "2025-12-29 10:00", 3, 2, 1, 1, -1,
         false, "2026-01-12 10:00"},
        {"weekly NP 2, new year's day in from's week", "Europe/Moscow", "2025-12-31 09:00", "2025-12-31 10:00", 3,
         2, 1, 9, -1, true, "2026-01-01 10:00"},
        {"weekly NP 2 skips a week", "Europe/Moscow", "2026-01-01 10:00", "2026-01-01 10:00", 3, 2, 1, 9, -1,
         false, "2026-01-12 10:00"},
        // Ordinal weekdays: last (0) and fourth.
        {"last working day of May", "Europe/Moscow", "2025-05-10 09:00", "2025-05-10 10:00", 5, 1, 0, 512, -1,
         true, "2025-05-30 10:00"},
        {"fourth Monday passed, NP 2", "Europe/Moscow", "2025-02-26 09:00", "2025-02-26 10:00", 5, 2, 4, 1, -1,
         true, "2025-04-28 10:00"},
        {"fourth Friday of November, today's run passed", "Europe/Moscow", "2025-11-28 13:00", "2025-11-28 12:00",
         7, 1, 4, 16, 11, true, "2026-11-27 12:00"},
        // Every third day.
        {"NP 3 from now", "Europe/Moscow", "2025-06-04 12:00", "2025-06-04 12:00", 1, 3, 1, -1, -1, true,
         "2025-06-07 12:00"},
        {"NP 3, start later today", "Europe/Moscow", "2025-06-04 12:00", "2025-06-04 15:00", 1, 3, 1, -1, -1, true,
         "2025-06-04 15:00"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Must come before the Local calls, which read the row's times in this zone, and must
        // outlive Shown, which prints the result in it. The former zone returns at the end of the
        // round.
        TZone zone(r.zone);
        bool found = false;
        const int64_t next = NextRunTime(Local(r.from), r.type, r.np, r.n, r.weekdays, r.month, r.first,
                                         Local(r.now), TNoRunResult::Now, &found);
        // With TNoRunResult::Now a failed search also returns a time, so the flag is what tells a
        // run from a miss.
        EXPECT_TRUE(found);
        EXPECT_EQ(Shown(next), r.want);
    }
}

TEST(PeriodicRule, ExhaustedSearchAnswersNowForTheClientAndTheLastCandidateForTheDaemon)
{
    TZone zone("Europe/Moscow");
    // The last column shows how far the search goes. The daily row ends 999 days after from, so
    // from's own day is the first of 1000 candidates. The weekly row ends 6999 days after from, on
    // the Sunday that closes the 1000th week, because a mask of 0 matches no day on the way.
    struct Row {
        const char* name;
        const char* from;
        int type, np, weekdays;
        const char* last;  // the last candidate at from's time of day
    } rows[] = {
        // A daily rule whose last run lies years back: 1000 days do not
        // reach today.
        {"daily, years behind", "2020-01-01 10:00", 1, 1, -1, "2022-09-26 10:00"},
        // A weekly rule whose code names no day.
        {"weekly, no day", "2025-06-02 10:00", 3, 1, 0, "2044-07-31 10:00"},
    };
    // Computed once the zone is pinned, so that it is noon in Moscow.
    const int64_t now = Local("2025-06-04 12:00");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Preset to true, so the check below passes only if the call itself writes false.
        bool found = true;
        EXPECT_EQ(NextRunTime(Local(r.from), r.type, r.np, 1, r.weekdays, -1, false, now, TNoRunResult::Now,
                              &found),
                  now);
        EXPECT_FALSE(found);
        // The same search with the other answer for a miss: the last candidate, which may lie
        // before now, as in the daily row, or far after it, as in the weekly one.
        EXPECT_EQ(Shown(NextRunTime(Local(r.from), r.type, r.np, 1, r.weekdays, -1, false, now,
                                    TNoRunResult::LastCandidate, &found)),
                  r.last);
        EXPECT_FALSE(found);
    }
    // Out of the calendar's range: no run, no crash.
    bool found = true;
    // This start has no calendar date at all, so the call has to give up before it can step
    // through days.
    EXPECT_EQ(NextRunTime(INT64_MAX, 1, 1, 1, -1, -1, true, now, TNoRunResult::Now, &found), now);
    EXPECT_FALSE(found);
    // A valid start whose first step of 100000 days, over 270 years, leaves the four-digit years.
    EXPECT_EQ(NextRunTime(Local("9999-12-01 10:00"), 1, 100000, 1, -1, -1, false, now, TNoRunResult::Now, &found),
              now);
    EXPECT_FALSE(found);
}

TEST(PeriodicRule, Sentences)
{
    TZone zone("Europe/Moscow");
    // The weekday, day and month of this moment matter: rules with missing or unusable parts are
    // described with Wednesday, 4 and June.
    const int64_t now = Local("2025-06-04 12:00");  // a Wednesday
    // Rule texts carry times as UTC seconds, so the local start is converted here and must appear
    // as 09:30 again in the sentence.
    const std::string start = std::to_string(Local("2025-06-10 09:30"));
    // The editor's end: local midnight of the end date plus 20 hours.
    const std::string end = std::to_string(Local("2025-12-31 00:00") + 72000);
    // The rows pin how a sentence repairs a rule: an NP of 0 or 13 reads as 1, day 0 as today's
    // day, ordinal 5 as the last and 9 as the first. Without a start, today's 06:00 is shown
    // although it has already passed at noon. The end is stored at 20:00 but shown as 00:00 of its
    // date. A start earlier than shownAfter is left out of the sentence.
    struct Row {
        const char* name;
        std::string text;
        int64_t shownAfter;
        const char* want;
    } rows[] = {
        {"weekly, any day, no times", "active_type=3;NP=1;weekdays=256;", 0,
         "еженедельно повторять каждую 1 неделю в следующие дни: день начало: 04.06.2025 06:00"},
        {"weekly, working days as a mask", "active_type=3;NP=2;weekdays=31;starttime=" + start + ";", 0,
         "еженедельно повторять каждую 2 неделю в следующие дни: понедельник, вторник, среда, четверг, "
         "пятница начало: 10.06.2025 09:30"},
        {"weekly, working day", "active_type=3;NP=1;weekdays=512;", 0,
         "еженедельно повторять каждую 1 неделю в следующие дни: рабочий день начало: 04.06.2025 06:00"},
        {"weekly, weekend", "active_type=3;NP=1;weekdays=1024;", 0,
         "еженедельно повторять каждую 1 неделю в следующие дни: выходные начало: 04.06.2025 06:00"},
        {"weekly, no day: today's", "active_type=3;NP=0;", 0,
         "еженедельно повторять каждую 1 неделю в следующие дни: среда начало: 04.06.2025 06:00"},
        {"every third day", "active_type=1;NP=3;", 0, "ежедневно каждый 3 день начало: 04.06.2025 06:00"},
        {"working days", "active_type=2;", 0, "ежедневно каждый рабочий день начало: 04.06.2025 06:00"},
        {"monthly with an end", "active_type=4;NP=2;N=15;starttime=" + start + ";endtime=" + end + ";", 0,
         "ежемесячно повторять 15 числа каждого 2 месяца начало: 10.06.2025 09:30 окончание: 31.12.2025 00:00"},
        {"monthly, day 0 and interval 13", "active_type=4;NP=13;N=0;", 0,
         "ежемесячно повторять 4 числа каждого 1 месяца начало: 04.06.2025 06:00"},
        {"last working day", "active_type=5;NP=1;N=0;weekdays=512;", 0,
         "ежемесячно в последн. рабочий день каждого 1 месяца начало: 04.06.2025 06:00"},
        {"ordinal 5 is the last", "active_type=5;NP=2;N=5;weekdays=16;", 0,
         "ежемесячно в последн. пятница каждого 2 месяца начало: 04.06.2025 06:00"},
        {"29 February becomes today", "active_type=6;N=29;month=2;", 0,
         "ежегодно каждого 4 дня месяца Июнь начало: 04.06.2025 06:00"},
        {"yearly day", "active_type=6;N=30;month=2;", 0,
         "ежегодно каждого 30 дня месяца Февраль начало: 04.06.2025 06:00"},
        {"yearly weekday", "active_type=7;N=1;weekdays=1;month=3;", 0,
         "ежегодно в 1 понедельник каждого месяца Март начало: 04.06.2025 06:00"},
        {"yearly weekday, ordinal and month from today", "active_type=7;N=9;weekdays=-1;month=13;", 0,
         "ежегодно в 1 среда каждого месяца Июнь начало: 04.06.2025 06:00"},
        {"start before the shown-after time", "active_type=1;NP=1;starttime=" + start + ";", now + 30 * 86400,
         "ежедневно каждый 1 день"},
        {"unknown type", "active_type=9;", 0, "тип 9 начало: 04.06.2025 06:00"},
        {"no rule", ";;", 0, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Converted to UTF-8 because the expected sentences are written in it, which also keeps
        // failure messages readable.
        EXPECT_EQ(cp1251_to_utf8(RuleDescription(r.text, r.shownAfter, nullptr, now)), r.want);
    }
}

TEST(PeriodicRule, SentenceGivesTheNextRunAtTheStartsTimeOfDay)
{
    TZone zone("Europe/Moscow");
    const int64_t now = Local("2025-06-04 12:00");
    // Expected times take the same route from local text to TDateTime in every row, so they are in
    // the pinned zone like the result.
    auto local = [](const char* text) { return UnixToLocalDateTime(Local(text)); };
    // At noon on 4 June a run at 09:00 or 06:00 has passed while one at 15:00 is still ahead. So
    // the NP=3 rule moves to 7 June in the first row and stays on today in the second, and the
    // Wednesday rule without a start goes a week on to 11 June. Ordinal 5 must pick the last
    // Friday, 27 June, although the month has only four.
    struct Row {
        const char* name;
        std::string text;
        TDateTime want;
    } rows[] = {
        {"start in the past: three days after today",
         "active_type=1;NP=3;starttime=" + std::to_string(Local("2025-06-01 09:00")) + ";",
         local("2025-06-07 09:00")},
        {"start later today: today", "active_type=1;NP=3;starttime=" + std::to_string(Local("2025-06-04 15:00")),
         local("2025-06-04 15:00")},
        {"no start: from today's 06:00", "active_type=3;NP=1;weekdays=4;", local("2025-06-11 06:00")},
        {"ordinal 5 runs on the last Friday", "active_type=5;NP=1;N=5;weekdays=16;", local("2025-06-27 06:00")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Set to a value that is no expected result, so a call that leaves it unwritten fails the
        // comparison.
        TDateTime next = -1;
        EXPECT_FALSE(RuleDescription(r.text, 0, &next, now).empty());
        // A TDateTime counts days in floating point, so equality is too strict; the tolerance is
        // about a tenth of a second.
        EXPECT_NEAR(next, r.want, 1e-6);
    }
    TDateTime next = -1;
    EXPECT_EQ(RuleDescription("", 0, &next, now), "");
    // For a text without a rule the output is written as 0, not left at -1, so callers can tell
    // that there is no next run.
    EXPECT_EQ(next, 0);
}

TEST(PeriodicRule, ClientFormsReadTheInjectedClock)
{
    TZone zone("Asia/Vladivostok");
    // The injected clock gives local wall time as a TDateTime, unlike the UTC seconds passed as
    // now elsewhere in these tests; the pinned zone ties the two together.
    const TDateTime now = EncodeDate(2025, 6, 4) + EncodeTime(12, 0, 0, 0);
    // From here on the calls leave out now and take it from this clock. The lambda holds its own
    // copy of the value.
    SetClockForTests(nullptr, [now] { return now; });
    // Mondays from now: the Monday of next week, at now's time of day.
    EXPECT_EQ(Shown(NextRunTime(Local("2025-06-04 12:00"), 3, 1, 1, 1, -1, true)), "2025-06-09 12:00");
    // A rule that never runs answers the clock's now.
    EXPECT_EQ(NextRunTime(Local("2025-06-04 12:00"), 3, 1, 1, 0, -1, true), Local("2025-06-04 12:00"));
    // The start shown is 06:00 of the injected day, which proves that the description reads the
    // same clock.
    EXPECT_EQ(cp1251_to_utf8(RuleDescription("active_type=2;", 0)),
              "ежедневно каждый рабочий день начало: 04.06.2025 06:00");
    // Puts the real clock back for later tests. The checks above are EXPECT, not ASSERT, so a
    // failed one does not leave the test before this line.
    SetClockForTests(nullptr, nullptr);
}

}  // namespace
