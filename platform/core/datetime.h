#pragma once
// Date and time as the client keeps them: a double counting days since
// 1899-12-30 00:00, the fraction being the time of day. For values below
// zero the integral part is still the day and the fraction's magnitude the
// time (-1.25 is 1899-12-29 06:00). Valid years are 1..9999.
//
// Texts (month and day names, formatted dates) are windows-1251.
// All functions may be called from any thread.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/format.h"

using TDateTime = double;

// 1970-01-01 as a TDateTime.
constexpr double kUnixDateDelta = 25569.0;
constexpr int64_t kSecsPerDay = 86400;
constexpr int64_t kMSecsPerDay = 86400000;

// Raise EConvertError for a date or time that does not exist.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
bool TryEncodeDate(int year, int month, int day, TDateTime& value);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& value);
// A date (whole days) and a time (fraction) into one value, honouring the
// convention for days before 1899-12-30.
TDateTime ComposeDateTime(TDateTime date, TDateTime time);

// Rounded to the nearest millisecond.
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec);

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);  // 0 for a month outside 1..12

// Local date and time (the injected clock when a test set one), today's date,
// and the time of day alone.
TDateTime Now();
TDateTime Date();
TDateTime Time();

// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime value);
TDateTime IncDay(TDateTime value, int days = 1);
// Same day in the month `months` later; a day past that month's end becomes
// its last day. The time of day stays.
TDateTime IncMonth(TDateTime value, int months = 1);

// Date-time counted in milliseconds since 1899-12-30 00:00 and back: a
// linear scale on which days before 1899-12-30 need no care.
int64_t DateTimeToMSecs(TDateTime value);
TDateTime MSecsToDateTime(int64_t msecs);

// UTC Unix seconds <-> a date-time on the same (UTC) clock. Seconds are cut
// toward minus infinity.
int64_t DateTimeToUnix(TDateTime value);
TDateTime UnixToDateTime(int64_t unix_seconds);
// UTC Unix seconds <-> local date-time, by the system's time-zone rules for
// that instant.
TDateTime UnixToLocalDateTime(int64_t unix_seconds);
int64_t LocalDateTimeToUnix(TDateTime local);
// UTC minus local time in minutes at the given instant (negative east of
// Greenwich: Moscow is -180).
int LocalTimeBiasMinutes(int64_t unix_seconds);

struct TFormatSettings {
    char DateSeparator = '/';
    char TimeSeparator = ':';
    char DecimalSeparator = '.';
    std::string ShortDateFormat = "M/d/yyyy";
    std::string LongDateFormat = "dddd, MMMM d, yyyy";
    std::string ShortTimeFormat = "h:mm AMPM";
    std::string LongTimeFormat = "h:mm:ss AMPM";
    std::string TimeAMString = "AM";
    std::string TimePMString = "PM";
    std::array<std::string, 12> ShortMonthNames;
    std::array<std::string, 12> LongMonthNames;      // nominative ("январь")
    std::array<std::string, 12> GenitiveMonthNames;  // with a day ("1 января")
    std::array<std::string, 7> ShortDayNames;        // [0] = Sunday
    std::array<std::string, 7> LongDayNames;         // [0] = Sunday
    int TwoDigitYearCenturyWindow = 50;
};

// The settings the client runs with: Russian, windows-1251.
const TFormatSettings& RussianFormatSettings();

// Specifiers (letters in any case): c (short date, then the long time unless
// it is midnight), d dd (day), ddd dddd (day name), ddddd (short date),
// dddddd (long date), m mm (month, or minutes right after an hour), mmm
// mmmm (month name; mmmm is genitive when the format also has d or dd), yy
// yyyy, h hh (12-hour when the format has am/pm, a/p or ampm), n nn, s ss,
// z zzz, t (short time), tt (long time), am/pm a/p ampm, "/" and ":" (the
// settings' separators), '...' and "..." literals; anything else is copied.
std::string FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& settings);
std::string FormatDateTime(std::string_view format, TDateTime value);  // Russian settings

std::string DateToStr(TDateTime value, const TFormatSettings& settings = RussianFormatSettings());
std::string TimeToStr(TDateTime value, const TFormatSettings& settings = RussianFormatSettings());
std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings = RussianFormatSettings());

// Parse a date as the settings' short date format orders it: numbers split
// by the date separator, the year optional (this year) and two-digit years
// placed by the century window. A time is "h:n[:s[.z]]" with an optional
// AM/PM; a date-time is a date, blanks, and an optional time. The Str*
// forms raise EConvertError with the text in the message.
bool TryStrToDate(std::string_view text, TDateTime& value, const TFormatSettings& settings = RussianFormatSettings());
bool TryStrToTime(std::string_view text, TDateTime& value, const TFormatSettings& settings = RussianFormatSettings());
bool TryStrToDateTime(std::string_view text, TDateTime& value, const TFormatSettings& settings = RussianFormatSettings());
TDateTime StrToDate(std::string_view text, const TFormatSettings& settings = RussianFormatSettings());
TDateTime StrToTime(std::string_view text, const TFormatSettings& settings = RussianFormatSettings());
TDateTime StrToDateTime(std::string_view text, const TFormatSettings& settings = RussianFormatSettings());
