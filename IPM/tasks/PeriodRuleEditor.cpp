/*
 * Translates between a stored rule text, a run of "key=value;" items, and the values behind the
 * rule form. SetRuleText first lays down the defaults for a day and then replaces those for which
 * the text holds a usable value, so a poor text yields defaults and no error. GetRuleText goes the
 * other way: GetRuleType picks the type from the buttons, Validate turns the edits into numbers or
 * an error, and from these numbers both the items and the sentence are built.
 */
#include "IPM/tasks/PeriodRuleEditor.h"

#include <algorithm>
#include <cmath>

#include "IPM/tasks/core/PeriodicRule.h"
#include "platform/core/cp1251.h"
#include "platform/core/format.h"
#include "platform/core/stringlist.h"

namespace {

// The editor's own date forms: "dd.mm.yyyy hh:nn".
constexpr const char* kEditorDateFormat = "dd.mm.yyyy hh:nn";
// An end date stands for 20:00 local of that day.
constexpr int64_t kEndSecs = 72000;

// Which keys a rule text names (the rule reader turns absent values into
// defaults, but the editor keeps its own defaults for them).
struct TPresent {
  bool N = false, NP = false;
};

// Splits the text at ";" and notes which of the two keys occur, whatever their values. A last item
// without ";" counts too.
TPresent PresentKeys(const std::string& text)
{
  TPresent p;
  size_t from = 0;
  // With a trailing ";" from reaches text.size(); that last empty piece is still parsed, and the
  // missing separator then ends the loop.
  while (from <= text.size()) {
    const size_t sep = text.find(';', from);
    const size_t end = sep == std::string::npos ? text.size() : sep;
    int number = 0;
    int64_t time = 0;
    const int key = ParseRuleItem(TrimControls(std::string_view(text).substr(from, end - from)), number, time);
    if (key == kRuleItemN) p.N = true;
    if (key == kRuleItemNP) p.NP = true;
    if (sep == std::string::npos) break;
    from = sep + 1;
  }
  return p;
}

// Ordinal 0 of the rule text sits last in the list, at index 4; ordinals 1 to 4 map to indexes 0
// to 3. Callers check the range 0 to 4 first.
int DayTypeOfOrdinal(int n) { return n == 0 ? 4 : n - 1; }

}  // namespace

TPeriodRuleState::TPeriodRuleState() { SetDefaults(Date()); }

void TPeriodRuleState::SetDefaults(TDateTime today)
{
  today = std::floor(today);
  int y = 0, m = 0, d = 0;
  DecodeDate(today, y, m, d);
  Days.fill(false);
  EveryDay = EveryWeek = MonthlyMonth = MonthlyMonth2 = "1";
  MonthlyDayNumber = YearlyDay = std::to_string(d);
  YearlyMonth = YearlyMonth2 = m - 1;
  StartDate = EndDate = today;
  // Days 1-7 give index 0, 8-14 index 1 and so on; the 17th gives 16 / 7 = 2. From the 29th on it
  // is index 4, the entry of ordinal 0.
  MonthlyDayType = YearlyDayType = d >= 29 ? 4 : (d - 1) / 7;
  const int weekday = (DayOfWeek(today) + 5) % 7;  // Monday 0 ... Sunday 6
  Days[static_cast<size_t>(weekday)] = true;
  // Single days start at index 3 of the ten list entries, so Monday is 3 and Sunday 9.
  MonthlyWeekDay = YearlyWeekDay = weekday + 3;
  DailyEveryDay = true;
  MonthlyRepeat = true;
  YearlyEvery = true;
  Period = 0;
  ErrorField = TRuleField::None;
}

void TPeriodRuleState::SetRuleText(const std::string& text, TDateTime today)
{
  SetDefaults(today);
  // An empty text, an unreadable one or one without a positive type leaves the defaults standing,
  // and the caller is not told.
  if (TrimControls(text).empty()) return;
  TPeriodicRule r;
  if (!ReadRuleText(text, r) || r.ActiveType <= 0) return;
  const TPresent present = PresentKeys(text);
  const int NP = r.NP < 0 ? 1 : r.NP, N = r.N < 0 ? 1 : r.N;
  // Zero means no start in the text, and today's date stays. Otherwise the local time is split
  // into its whole day and the fraction of the day, which GetRuleText adds up again.
  if (r.StartTime != 0) {
    const TDateTime start = UnixToLocalDateTime(r.StartTime);
    StartDate = std::floor(start);
    StartTime = start - StartDate;
  }
  HasEnd = r.EndTime != 0;
  // The time of day is dropped here; GetRuleText puts the fixed end hour back.
  if (HasEnd) EndDate = std::floor(UnixToLocalDateTime(r.EndTime));
  const int mask = DayCodeMask(r.Weekdays);
  // -1 marks a rule without usable weekdays; the list then keeps its default entry.
  const int choice = r.Weekdays > 0 && mask != 0 ? DayCodeChoiceIndex(r.Weekdays) : -1;
  switch (r.ActiveType) {
    case kRuleEveryNDays:
      Period = 0;
      DailyEveryDay = true;
      if (NP > 0) EveryDay = std::to_string(NP);
      break;
    case kRuleWorkingDays:
      Period = 0;
      DailyEveryDay = false;
      break;
    case kRuleWeekly:
      Period = 1;
      if (NP > 0) EveryWeek = std::to_string(NP);
      // Bit 0 is Monday and bit 6 Sunday. An empty mask keeps today's weekday ticked, so the form
      // does not open with no day chosen.
      if (mask != 0)
        for (int i = 0; i < 7; ++i) Days[static_cast<size_t>(i)] = (mask >> i) & 1;
      break;
    case kRuleMonthDay:
      Period = 2;
      MonthlyRepeat = true;
      if (N > 0) MonthlyDayNumber = std::to_string(N);
      if (NP >= 1 && NP <= 12) MonthlyMonth = std::to_string(NP);
      break;
    case kRuleMonthWeekday:
      Period = 2;
      MonthlyRepeat = false;
      if (present.NP && NP >= 1 && NP <= 12) MonthlyMonth2 = std::to_string(NP);
      if (choice >= 0) MonthlyWeekDay = choice;
      // N = 0 is a valid ordinal here, so the value alone can't show whether the key was in the
      // text; present.N decides that.
      if (present.N && N >= 0 && N <= 4) MonthlyDayType = DayTypeOfOrdinal(N);
      break;
    case kRuleYearDay:
      Period = 3;
      YearlyEvery = true;
      if (N == 29 && r.Month == 2) break;  // never stored by the editor: the defaults stay
      if (N > 0) YearlyDay = std::to_string(N);
      if (r.Month >= 1 && r.Month <= 12) YearlyMonth = r.Month - 1;
      break;
    case kRuleYearWeekday:
      Period = 3;
      YearlyEvery = false;
      if (choice >= 0) YearlyWeekDay = choice;
      if (present.N && N >= 0 && N <= 4) YearlyDayType = DayTypeOfOrdinal(N);
      if (r.Month >= 1 && r.Month <= 12) YearlyMonth2 = r.Month - 1;
      break;
    default: break;
  }
}

// Any Period other than 0, 2 and 3 is taken as weekly, so a type comes back for every value.
int TPeriodRuleState::GetRuleType(int& period) const
{
  switch (Period) {
    case 0: period = 0; return DailyEveryDay ? kRuleEveryNDays : kRuleWorkingDays;
    case 2: period = 2; return MonthlyRepeat ? kRuleMonthDay : kRuleMonthWeekday;
    case 3: period = 3; return YearlyEvery ? kRuleYearDay : kRuleYearWeekday;
    default: period = 1; return kRuleWeekly;
  }
}

// Stops at the first bad value. Of the four outputs it sets those the type uses and leaves the
// others as they came, so the caller must initialise them. Errors about lists and day boxes keep
// ErrorField at None, as no number edit is to blame.
int TPeriodRuleState::Validate(int type, std::string& error, int& month, int& dayCode, int& NP, int& N)
{
  error.clear();
  ErrorField = TRuleField::None;
  const auto fail = [&](const char* text, TRuleField field) {
    error = W(text);
    ErrorField = field;
    return 1;
  };
  // A positive integer of an edit; false with the error set.
  const auto positive = [&](const std::string& text, TRuleField field, int& out) {
    int v = 0;
    // fail returns 1, which would read as true here; the comma operator drops it and makes the
    // lambda return false.
    if (!TryStrToInt(TrimControls(text), v)) return fail("Неправильное значение параметра", field), false;
    if (v <= 0) return fail("Значение должно быть положительным", field), false;
    out = v;
    return true;
  };
  const auto monthRange = [&](TRuleField field) { return fail("Номер месяца должен находиться в пределах от 1 до 12", field); };
  // Shared by the monthly and yearly day kinds: checks both list indexes, then sets N and dayCode.
  // Returns 0 when both are chosen, like Validate itself.
  const auto dayKind = [&](int dayType, int weekDay) {
    if (dayType < 0 || dayType > 4) return fail("Необходимо выбрать тип дня недели", TRuleField::None);
    N = RuleOrdinalOfIndex(dayType);
    if (weekDay < 0 || weekDay > 9) return fail("Необходимо выбрать день недели", TRuleField::None);
    dayCode = ChoiceIndexDayCode(weekDay);
    return 0;
  };
  switch (type) {
    case kRuleEveryNDays:
      return positive(EveryDay, TRuleField::EveryDay, NP) ? 0 : 1;
    case kRuleWorkingDays:
      return 0;
    case kRuleWeekly: {
      if (!positive(EveryWeek, TRuleField::EveryWeek, NP)) return 1;
      int mask = 0;
      for (int i = 0; i < 7; ++i)
        if (Days[static_cast<size_t>(i)]) mask |= 1 << i;
      if (mask == 0) return fail("Необходимо выделить хотя бы один день недели", TRuleField::None);
      // Full sets get their own codes: 127 is all seven days, 31 Monday to Friday (1+2+4+8+16), 96
      // Saturday and Sunday (32+64). Other choices are stored as the mask, so Monday with
      // Wednesday is 5.
      dayCode = mask == 127 ? kDayCodeAny : mask == 31 ? kDayCodeWorking : mask == 96 ? kDayCodeWeekend : mask;
      return 0;
    }
    case kRuleMonthDay:
      if (!positive(MonthlyMonth, TRuleField::MonthlyMonth, NP)) return 1;
      // positive has already refused zero and less, so the upper bound is all that is left to
      // check.
      if (NP >= 13) return monthRange(TRuleField::MonthlyMonth);
      return positive(MonthlyDayNumber, TRuleField::MonthlyDayNumber, N) ? 0 : 1;
    case kRuleMonthWeekday:
      if (dayKind(MonthlyDayType, MonthlyWeekDay) != 0) return 1;
      if (!positive(MonthlyMonth2, TRuleField::MonthlyMonth2, NP)) return 1;
      if (NP >= 13) return monthRange(TRuleField::MonthlyMonth2);
      return 0;
    case kRuleYearDay:
      if (!positive(YearlyDay, TRuleField::YearlyDay, N)) return 1;
      if (YearlyMonth < 0 || YearlyMonth > 11) return fail("Необходимо выбрать месяц", TRuleField::None);
      month = YearlyMonth + 1;
      if (month == 2 && N == 29) return fail("29 февраля запуск невозможен", TRuleField::YearlyDay);
      return 0;
    case kRuleYearWeekday:
      if (dayKind(YearlyDayType, YearlyWeekDay) != 0) return 1;
      if (YearlyMonth2 < 0 || YearlyMonth2 > 11) return fail("Необходимо выбрать месяц", TRuleField::None);
      month = YearlyMonth2 + 1;
      return 0;
    default:
      return 0;
  }
}

void TPeriodRuleState::GetRuleText(std::string& description, std::string& ruleText, std::string& error)
{
  int period = 0;
  const int type = GetRuleType(period);
  ruleText = Format("active_type=%d;", type);
  description.clear();
  int month = 0, dayCode = 0, NP = 0, N = 0;
  if (Validate(type, error, month, dayCode, NP, N) != 0) return;

  // floor removes any time held in StartDate, so the time of day is counted once, from StartTime.
  const int64_t start = LocalDateTimeToUnix(std::floor(StartDate) + StartTime);
  // Local midnight of the end day plus 72000 seconds. Zero stands for no end, and SetRuleText
  // reads it back as HasEnd false.
  const int64_t end = HasEnd ? LocalDateTimeToUnix(std::floor(EndDate)) + kEndSecs : 0;
  // Validate sets no upper limit on the day number, so 45 becomes 31 here. It must happen before
  // the items and the sentence are built, so that both show the same day.
  if (type == kRuleMonthDay || type == kRuleYearDay) N = std::min(N, 31);
  switch (type) {
    case kRuleEveryNDays: ruleText += Format("NP=%d;", NP); break;
    case kRuleWorkingDays: break;
    case kRuleWeekly: ruleText += Format("NP=%d;weekdays=%d;", NP, dayCode); break;
    case kRuleMonthDay: ruleText += Format("NP=%d;N=%d;", NP, N); break;
    case kRuleMonthWeekday: ruleText += Format("NP=%d;N=%d;weekdays=%d;", NP, N, dayCode); break;
    case kRuleYearDay: ruleText += Format("N=%d;month=%d;", N, month); break;
    case kRuleYearWeekday: ruleText += Format("N=%d;weekdays=%d;month=%d;", N, dayCode, month); break;
    default: break;
  }
  description = RuleSentence(type, NP, N, dayCode, month);
  // The rule text keeps times to 32 bits, as its readers take them.
  ruleText += Format("starttime=%d;", static_cast<int32_t>(start));
  description += W(" начало: ") + FormatDateTime(kEditorDateFormat, UnixToLocalDateTime(start));
  // Written for endless rules too, with the value 0; the sentence mentions an end only when there
  // is one.
  ruleText += Format("endtime=%d;", static_cast<int32_t>(end));
  if (HasEnd) description += W(" окончание: ") + FormatDateTime(kEditorDateFormat, UnixToLocalDateTime(end));
}
