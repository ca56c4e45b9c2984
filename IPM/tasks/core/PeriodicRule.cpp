#include "IPM/tasks/core/PeriodicRule.h"

#include <algorithm>
#include <array>
#include <ctime>

#include "platform/core/cp1251.h"
#include "platform/core/format.h"
#include "platform/core/stringlist.h"

namespace {

// The steps NextRunTime takes before it gives up.
constexpr int kMaxRunSteps = 1000;
// Candidates are tested at 06:00 local on their day when no time of day is
// known (the start of a rule without a start time).
constexpr int kDefaultRunSecs = 6 * 3600;

// Instants whose local date is safely inside the years 1-9999 (a day of
// margin for any zone offset).
constexpr int64_t kMinUnix = -62135596800LL + 2 * kSecsPerDay;  // 0001-01-03
constexpr int64_t kMaxUnix = 253402300799LL - 2 * kSecsPerDay;  // 9999-12-29

// A local day is counted as the TDateTime day number (days since
// 1899-12-30), so calendar arithmetic is whole numbers and a daylight
// saving change never moves a candidate off its day.
int64_t MinDay() { return static_cast<int64_t>(EncodeDate(1, 1, 1)); }
int64_t MaxDay() { return static_cast<int64_t>(EncodeDate(9999, 12, 31)); }

struct TLocalTime {
    int64_t Day = 0;  // local date as a day number
    int Secs = 0;     // local time of day in seconds
    int Year = 1970, Month = 1, MDay = 1;
};

// The local date and time of day of an instant by the C library's zone
// rules for that instant; false outside the years 1-9999.
bool LocalOf(int64_t unixSeconds, TLocalTime& out)
{
    if (unixSeconds < kMinUnix || unixSeconds > kMaxUnix)
        return false;
    const time_t t = static_cast<time_t>(unixSeconds);
    std::tm tm{};
    if (!localtime_r(&t, &tm))
        return false;
    TDateTime d = 0;
    if (!TryEncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, d))
        return false;
    out.Day = static_cast<int64_t>(d);
    out.Secs = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    out.Year = tm.tm_year + 1900;
    out.Month = tm.tm_mon + 1;
    out.MDay = tm.tm_mday;
    return true;
}

// The instant of a local day at a local time of day (the C library
// resolves a time a daylight saving change skipped or repeated).
int64_t InstantOf(int64_t day, int secs)
{
    int y = 0, m = 0, d = 0;
    DecodeDate(static_cast<TDateTime>(day), y, m, d);
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    tm.tm_hour = secs / 3600;
    tm.tm_min = secs / 60 % 60;
    tm.tm_sec = secs % 60;
    tm.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&tm));
}

// Weekday of a local day, Monday 0 ... Sunday 6 (the day's own calendar
// date, so zones far east of Greenwich get their own weekday).
int WeekdayOf(int64_t day)
{
    return (DayOfWeek(static_cast<TDateTime>(day)) + 5) % 7;
}

int64_t FloorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if (a % b != 0 && (a < 0) != (b < 0))
        --q;
    return q;
}

// Day `day` of month `month` of `year`, normalised as mktime does (the
// month first, then the day may run into the following months); false
// outside the years 1-9999. The normalised date is written back.
bool NormalisedDay(int64_t& year, int64_t& month, int64_t& day, int64_t& number)
{
    const int64_t index = year * 12 + (month - 1);
    const int64_t y = FloorDiv(index, 12);
    const int64_t m = index - y * 12 + 1;
    if (y < 1 || y > 9999)
        return false;
    number = static_cast<int64_t>(EncodeDate(static_cast<int>(y), static_cast<int>(m), 1)) + day - 1;
    if (number < MinDay() || number > MaxDay())
        return false;
    int ny = 0, nm = 0, nd = 0;
    DecodeDate(static_cast<TDateTime>(number), ny, nm, nd);
    year = ny;
    month = nm;
    day = nd;
    return true;
}

// The day of kind `mask` in the month starting at monthStart: the N-th
// (counted from the first day), or for N = 0 the last; when the month has
// no N-th such day the first day of the next month.
int64_t NthWeekdayOfMonth(int64_t monthStart, int dim, int N, int mask)
{
    if (N == 0) {
        int64_t d = monthStart + dim;
        for (int i = 0; i < dim; ++i) {
            --d;
            if (mask & (1 << WeekdayOf(d)))
                break;
        }
        return d;
    }
    int64_t d = monthStart;
    int count = 0;
    for (int i = 0; i < dim; ++i) {
        if ((mask & (1 << WeekdayOf(d))) && ++count == N)
            return d;
        ++d;
    }
    return d;
}

int DaysInMonthOfDay(int64_t day)
{
    int y = 0, m = 0, d = 0;
    DecodeDate(static_cast<TDateTime>(day), y, m, d);
    return DaysInMonth(y, m);
}

const std::array<const char*, 10> kDayNames = {
    "день", "рабочий день", "выходной день", "понедельник", "вторник",
    "среда", "четверг", "пятница", "суббота", "воскресенье"};
const std::array<const char*, 5> kOrdinalLabels = {"1", "2", "3", "4", "последн."};
const std::array<const char*, 12> kMonthNames = {
    "Январь", "Февраль", "Март", "Апрель", "Май", "Июнь",
    "Июль", "Август", "Сентябрь", "Октябрь", "Ноябрь", "Декабрь"};

struct TRuleKey {
    const char* Text;
    int Index;
};
// Matched in this order: the first whose text occurs in the item wins.
const std::array<TRuleKey, 7> kRuleKeys = {{
    {"active_type=", kRuleItemActiveType},
    {"N=", kRuleItemN},
    {"NP=", kRuleItemNP},
    {"month=", kRuleItemMonth},
    {"weekdays=", kRuleItemWeekdays},
    {"starttime=", kRuleItemStartTime},
    {"endtime=", kRuleItemEndTime},
}};

// The sentence's date form: day, month and year by the locale's date
// separator, then hours and minutes by its time separator.
constexpr std::string_view kSentenceDateFormat = "dd/mm/yyyy hh:nn";

}  // namespace

int ParseRuleItem(std::string_view Item, int& Number, int64_t& Time)
{
    Item = TrimControls(Item);
    if (Item.empty())
        return kRuleItemNone;
    for (const TRuleKey& key : kRuleKeys) {
        const size_t at = Item.find(key.Text);
        if (at == std::string_view::npos)
            continue;
        const std::string_view value = TrimControls(Item.substr(at + std::string_view(key.Text).size()));
        if (key.Index == kRuleItemStartTime || key.Index == kRuleItemEndTime) {
            int64_t t = -1;
            if (!TryStrToInt(value, t))
                t = -1;
            Time = static_cast<int32_t>(t);
        } else {
            int n = -1;
            if (!TryStrToInt(value, n))
                n = -1;
            Number = n;
        }
        return key.Index;
    }
    return kRuleItemNone;
}

bool ReadRuleText(std::string_view Text, TPeriodicRule& Rule)
{
    Rule = TPeriodicRule{};
    bool any = false;
    bool haveStart = false, haveEnd = false;
    while (!Text.empty()) {
        const size_t semi = Text.find(';');
        const std::string_view item = Text.substr(0, semi);
        Text = semi == std::string_view::npos ? std::string_view() : Text.substr(semi + 1);
        int number = -1;
        int64_t time = -1;
        switch (ParseRuleItem(item, number, time)) {
        case kRuleItemActiveType: Rule.ActiveType = number; break;
        case kRuleItemN: Rule.N = number; break;
        case kRuleItemNP: Rule.NP = number; break;
        case kRuleItemMonth: Rule.Month = number; break;
        case kRuleItemWeekdays: Rule.Weekdays = number; break;
        case kRuleItemStartTime: Rule.StartTime = time; haveStart = true; break;
        case kRuleItemEndTime: Rule.EndTime = time; haveEnd = true; break;
        default: continue;  // an empty item or an unknown key says nothing
        }
        any = true;
    }
    if (Rule.ActiveType < 1) Rule.ActiveType = 1;
    if (Rule.NP < 0) Rule.NP = 1;
    if (Rule.N < 0) Rule.N = 1;
    if (!haveStart) Rule.StartTime = 0;
    if (!haveEnd) Rule.EndTime = 0;
    return any;
}

void CompleteRule(TPeriodicRule& Rule, int64_t Now)
{
    TLocalTime today;
    LocalOf(Now, today);  // outside the years 1-9999: 1 January 1970 stands in
    const int todayCode = 1 << WeekdayOf(today.Day);
    const bool namesNoDay = DayCodeMask(Rule.Weekdays) == 0;
    switch (Rule.ActiveType) {
    case kRuleEveryNDays:
        if (Rule.NP <= 0) Rule.NP = 1;
        break;
    case kRuleWeekly:
        if (Rule.NP <= 0) Rule.NP = 1;
        if (namesNoDay) Rule.Weekdays = todayCode;
        break;
    case kRuleMonthDay:
        if (Rule.N <= 0) Rule.N = today.MDay;
        if (Rule.N > 31) Rule.N = 31;
        if (Rule.NP < 1 || Rule.NP > 12) Rule.NP = 1;
        break;
    case kRuleMonthWeekday:
        if (Rule.NP < 1 || Rule.NP > 12) Rule.NP = 1;
        if (namesNoDay) Rule.Weekdays = todayCode;
        // 5 (and any larger ordinal, which no editor writes) means the last.
        if (Rule.N > 4) Rule.N = 0;
        break;
    case kRuleYearDay:
        if (Rule.N == 29 && Rule.Month == 2) {
            Rule.N = today.MDay;
            Rule.Month = today.Month;
        }
        if (Rule.N <= 0) Rule.N = today.MDay;
        if (Rule.N > 31) Rule.N = 31;
        break;
    case kRuleYearWeekday:
        if (Rule.N < 0 || Rule.N > 4) {
            const int d = today.MDay;
            Rule.N = d <= 7 ? 1 : d <= 14 ? 2 : d <= 21 ? 3 : d <= 28 ? 4 : 0;
        }
        if (namesNoDay) Rule.Weekdays = todayCode;
        break;
    default:
        break;
    }
    if ((Rule.ActiveType == kRuleYearDay || Rule.ActiveType == kRuleYearWeekday) &&
        (Rule.Month < 1 || Rule.Month > 12))
        Rule.Month = today.Month;
}

int DayCodeMask(int Code)
{
    if (Code < 0)
        return 0;
    // The named kinds add their days to the mask's own.
    int mask = Code & 127;
    if (Code & kDayCodeAny) mask |= 127;
    if (Code & kDayCodeWorking) mask |= 31;
    if (Code & kDayCodeWeekend) mask |= 96;
    return mask;
}

int DayCodeChoiceIndex(int Code)
{
    if (Code < 0)
        return 0;
    if (Code == 127) Code = kDayCodeAny;
    else if (Code == 31) Code = kDayCodeWorking;
    else if (Code == 96) Code = kDayCodeWeekend;
    for (int k = 0; k < 7; ++k)
        if (Code & (1 << k))
            return k + 3;
    if (Code & kDayCodeAny) return 0;
    if (Code & kDayCodeWorking) return 1;
    if (Code & kDayCodeWeekend) return 2;
    return 0;
}

int ChoiceIndexDayCode(int Index)
{
    switch (Index) {
    case 0: return kDayCodeAny;
    case 1: return kDayCodeWorking;
    case 2: return kDayCodeWeekend;
    default: return Index >= 3 && Index <= 9 ? 1 << (Index - 3) : 0;
    }
}

std::string RuleDayName(int Index)
{
    return Index >= 0 && Index < static_cast<int>(kDayNames.size()) ? W(kDayNames[Index]) : std::string();
}

std::string RuleOrdinalLabel(int Index)
{
    return Index >= 0 && Index < static_cast<int>(kOrdinalLabels.size()) ? W(kOrdinalLabels[Index])
                                                                          : std::string();
}

int RuleOrdinalOfIndex(int Index)
{
    if (Index < 0 || Index > 4)
        return -1;
    return Index == 4 ? 0 : Index + 1;
}

std::string RuleMonthName(int Month)
{
    return Month >= 1 && Month <= 12 ? W(kMonthNames[Month - 1]) : std::string();
}

std::string RulePeriodWord(int Type)
{
    switch (Type) {
    case kRuleEveryNDays:
    case kRuleWorkingDays: return W("ежедневно");
    case kRuleWeekly: return W("еженедельно");
    case kRuleMonthDay:
    case kRuleMonthWeekday: return W("ежемесячно");
    case kRuleYearDay:
    case kRuleYearWeekday: return W("ежегодно");
    default: return W("тип ") + std::to_string(Type);
    }
}

std::string WeekdayListText(int DayFlags)
{
    if (DayFlags == kDayCodeAny) return W("день");
    if (DayFlags == kDayCodeWorking) return W("рабочий день");
    if (DayFlags == kDayCodeWeekend) return W("выходные");
    if (DayFlags < 0)
        return std::string();
    std::string text;
    for (int k = 0; k < 7; ++k)
        if (DayFlags & (1 << k)) {
            if (!text.empty()) text += ", ";
            text += RuleDayName(k + 3);
        }
    return text;
}

int64_t NextRunTime(int64_t From, int Type, int NP, int N, int Weekdays, int Month, bool First,
                    int64_t Now, TNoRunResult NoRun, bool* Found)
{
    if (Found) *Found = false;
    TLocalTime from, today;
    if (!LocalOf(From, from) || !LocalOf(Now, today))
        return NoRun == TNoRunResult::Now ? Now : From;

    const bool weekly = Type == kRuleWorkingDays || Type == kRuleWeekly;
    const int mask = Type == kRuleWorkingDays ? 31 : DayCodeMask(Weekdays);
    if (Type == kRuleWorkingDays) NP = 1;
    const int64_t minDay = MinDay(), maxDay = MaxDay();
    int64_t last = -1;  // the last candidate tested

    // Whether the run on local day `day` is the next one; step is the
    // step's number (0 = the first).
    auto accepts = [&](int64_t day, int step) {
        last = day;
        const int64_t days = day - today.Day;
        if (weekly && !(mask & (1 << WeekdayOf(day))))
            return false;
        if (First && days >= 0 && day >= from.Day && InstantOf(day, from.Secs) > Now)
            return true;
        if (weekly)
            return days > 0 && day > from.Day;
        return days > 0 && day >= from.Day && step > 0;
    };
    auto inRange = [&](int64_t day) { return day >= minDay && day <= maxDay; };

    int64_t run = -1;
    switch (Type) {
    case kRuleWorkingDays:
    case kRuleWeekly: {
        int64_t day = from.Day - WeekdayOf(from.Day);  // Monday of from's week
        for (int step = 0; step < kMaxRunSteps && run < 0; ++step) {
            for (int i = 0; i < 7 && run < 0; ++i, ++day)
                if (inRange(day) && accepts(day, step))
                    run = day;
            if (run >= 0) break;
            day += (static_cast<int64_t>(NP) - 1) * 7;
            if (!inRange(day)) break;
        }
        break;
    }
    case kRuleMonthDay:
    case kRuleMonthWeekday: {
        int64_t monthIndex = static_cast<int64_t>(from.Year) * 12 + (from.Month - 1);
        for (int step = 0; step < kMaxRunSteps; ++step) {
            int64_t y = FloorDiv(monthIndex, 12), m = monthIndex - FloorDiv(monthIndex, 12) * 12 + 1, d = 1;
            int64_t monthStart = 0;
            if (!NormalisedDay(y, m, d, monthStart)) break;
            const int dim = DaysInMonth(static_cast<int>(y), static_cast<int>(m));
            const int64_t day = Type == kRuleMonthDay ? monthStart + (std::min<int64_t>(N, dim) - 1)
                                                      : NthWeekdayOfMonth(monthStart, dim, N, mask);
            if (!inRange(day)) break;
            if (accepts(day, step)) {
                run = day;
                break;
            }
            monthIndex += std::max(NP, 0);
        }
        break;
    }
    case kRuleYearDay: {
        int64_t y = from.Year, m = Month, d = N;
        for (int step = 0; step < kMaxRunSteps; ++step, ++y) {
            int64_t day = 0;
            // The normalised date is kept: 30 February stays 2 (or 1) March.
            if (!NormalisedDay(y, m, d, day)) break;
            if (accepts(day, step)) {
                run = day;
                break;
            }
        }
        break;
    }
    case kRuleYearWeekday: {
        for (int step = 0; step < kMaxRunSteps; ++step) {
            int64_t y = static_cast<int64_t>(from.Year) + step, m = Month, d = 1, monthStart = 0;
            if (!NormalisedDay(y, m, d, monthStart)) break;
            const int64_t day = NthWeekdayOfMonth(monthStart, DaysInMonthOfDay(monthStart), N, mask);
            if (!inRange(day)) break;
            if (accepts(day, step)) {
                run = day;
                break;
            }
        }
        break;
    }
    default: {
        int64_t day = from.Day;
        for (int step = 0; step < kMaxRunSteps && inRange(day); ++step, day += NP)
            if (accepts(day, step)) {
                run = day;
                break;
            }
        break;
    }
    }

    if (run >= 0) {
        if (Found) *Found = true;
        return InstantOf(run, from.Secs);
    }
    if (NoRun == TNoRunResult::Now)
        return Now;
    return last >= 0 ? InstantOf(last, from.Secs) : From;
}

int64_t NextRunTime(int64_t From, int Type, int NP, int N, int Weekdays, int Month, bool First)
{
    const int64_t now = LocalDateTimeToUnix(Now());
    return NextRunTime(From, Type, NP, N, Weekdays, Month, First, now, TNoRunResult::Now);
}

std::string RuleSentence(int Type, int NP, int N, int Weekdays, int Month)
{
    std::string text = RulePeriodWord(Type);
    const int ordinal = N == 0 ? 4 : N - 1;
    const std::string dayName = RuleDayName(DayCodeChoiceIndex(Weekdays));
    switch (Type) {
    case kRuleEveryNDays: text += Format(W(" каждый %d день"), NP); break;
    case kRuleWorkingDays: text += W(" каждый рабочий день"); break;
    case kRuleWeekly:
        text += Format(W(" повторять каждую %d неделю"), NP) + W(" в следующие дни: ") + WeekdayListText(Weekdays);
        break;
    case kRuleMonthDay: text += Format(W(" повторять %d числа каждого %d месяца"), N, NP); break;
    case kRuleMonthWeekday:
        text += Format(W(" в %s %s каждого %d месяца"), RuleOrdinalLabel(ordinal), dayName, NP);
        break;
    case kRuleYearDay: text += Format(W(" каждого %d дня месяца %s"), N, RuleMonthName(Month)); break;
    case kRuleYearWeekday:
        text += Format(W(" в %s %s каждого месяца %s"), RuleOrdinalLabel(ordinal), dayName, RuleMonthName(Month));
        break;
    default: break;
    }
    return text;
}

std::string RuleDescription(std::string_view RuleText, int64_t ShownAfter, TDateTime* NextRun, int64_t Now)
{
    if (NextRun) *NextRun = 0;
    TPeriodicRule r;
    if (!ReadRuleText(RuleText, r))
        return std::string();
    CompleteRule(r, Now);

    std::string text = RuleSentence(r.ActiveType, r.NP, r.N, r.Weekdays, r.Month);

    TLocalTime today;
    LocalOf(Now, today);
    const int64_t start = r.StartTime != 0 ? r.StartTime : InstantOf(today.Day, kDefaultRunSecs);
    if (start >= ShownAfter)
        text += W(" начало: ") + FormatDateTime(kSentenceDateFormat, UnixToLocalDateTime(start));
    if (r.EndTime != 0) {
        TLocalTime end;
        if (LocalOf(r.EndTime, end))
            text += W(" окончание: ") + FormatDateTime(kSentenceDateFormat, static_cast<TDateTime>(end.Day));
    }

    if (NextRun) {
        const int64_t next = NextRunTime(std::max(Now, start), r.ActiveType, r.NP, r.N, r.Weekdays, r.Month,
                                         true, Now, TNoRunResult::Now);
        TLocalTime day, startAt;
        if (LocalOf(next, day)) {
            const int secs = LocalOf(start, startAt) ? startAt.Secs : kDefaultRunSecs;
            *NextRun = static_cast<TDateTime>(day.Day) + static_cast<double>(secs) / kSecsPerDay;
        }
    }
    return text;
}

std::string RuleDescription(std::string_view RuleText, int64_t ShownAfter, TDateTime* NextRun)
{
    return RuleDescription(RuleText, ShownAfter, NextRun, LocalDateTimeToUnix(Now()));
}
