/*
 * Converts between day-count doubles, calendar fields, Unix seconds and text. Most arithmetic runs
 * on a linear millisecond count: DateTimeToMSecs makes it, FloorDiv splits it into day and time,
 * and MSecsToDateTime turns it back, so days before 1899-12-30 need no branches of their own.
 * Formatting decodes the value once into TParts, then AppendFormatted interprets the format and
 * calls itself for formats taken from the settings. Parsing moves a TScanner along the text, and
 * the Try functions store a result only on success. The Encode and StrTo functions wrap them and
 * throw instead.
 */
#include "platform/core/datetime.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "platform/core/clock.h"
#include "platform/core/cp1251.h"

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back
// (the well-known era-based algorithm; exact for every int year).
int64_t DaysFromCivil(int64_t y, int m, int d)
{
    // The year is made to start in March, so a leap day comes last and shifts no other month.
    // January and February thus count with the year before.
    y -= m <= 2;
    // An era is 400 years, always 146097 days. Subtracting 399 first makes the division round down
    // for negative years, which keeps yoe in 0..399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01: era 4, yoe 369, doy 306 and doe 135080, so 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Leap days are taken out before dividing by 365. The last term matters for one day only: doe
    // 146096, the leap day closing the era, would otherwise give year 400 instead of 399.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // mp counts months from March = 0, so 10 and 11 are January and February; the next line moves
    // those two into the following calendar year.
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

// Rounds toward minus infinity, where plain C++ division rounds toward zero. FloorDiv(-1,
// kMSecsPerDay) is -1, not 0: the millisecond before day 0 belongs to day -1, and the remainder a
// caller then computes is never negative.
int64_t FloorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

constexpr int64_t kUnixDays = 25569;  // days from 1899-12-30 to 1970-01-01
// Days beyond which values are pinned (about year 27000 either way).
constexpr double kMaxDays = 1e7;

std::tm LocalTm(int64_t unix_seconds)
{
    std::tm tm{};
    const time_t t = static_cast<time_t>(unix_seconds);
    // localtime_r fills the caller's own struct, not a shared static one, so calls from several
    // threads do not overwrite each other.
    localtime_r(&t, &tm);
    return tm;
}

// Joins the fields on the millisecond scale, so a tm_sec of 60 (a leap second) simply carries into
// the next minute. MSecsToDateTime then applies the sign convention for early days.
TDateTime TmToDateTime(const std::tm& tm, int msec)
{
    // tm_year counts from 1900 and tm_mon from 0.
    const int64_t day = DaysFromCivil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) + kUnixDays;
    const int64_t ms = ((tm.tm_hour * 60 + tm.tm_min) * 60 + tm.tm_sec) * 1000 + msec;
    return MSecsToDateTime(day * kMSecsPerDay + ms);
}

// Folds ASCII letters only. Bytes above 0x7F, such as Cyrillic in windows-1251, pass unchanged and
// so compare exactly.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsNoCase(std::string_view s, size_t pos, std::string_view what)
{
    // Testing pos first keeps the unsigned subtraction from wrapping round to a huge length.
    if (pos > s.size() || s.size() - pos < what.size()) return false;
    for (size_t i = 0; i < what.size(); ++i)
        if (Lower(s[pos + i]) != Lower(what[i])) return false;
    return true;
}

// Pads but never cuts: Pad(7, 3) is "007", while Pad(12345, 4) keeps its five digits.
std::string Pad(int v, int digits)
{
    std::string s = std::to_string(v);
    if (static_cast<int>(s.size()) < digits) s.insert(0, static_cast<size_t>(digits) - s.size(), '0');
    return s;
}

// Walks a format once, outside quoted literals, calling f(pos, lowered char, run length).
template <class F>
void ScanFormat(std::string_view fmt, F f)
{
    size_t i = 0;
    while (i < fmt.size()) {
        const char c = fmt[i];
        if (c == '\'' || c == '"') {
            // An unclosed quote runs to the end of the format. AppendFormatted treats quotes the
            // same way, and the two must agree, or a letter printed as plain text could switch on
            // the 12-hour clock or the genitive.
            const size_t end = fmt.find(c, i + 1);
            i = end == std::string_view::npos ? fmt.size() : end + 1;
            continue;
        }
        const char l = Lower(c);
        size_t n = 1;
        while (i + n < fmt.size() && Lower(fmt[i + n]) == l) ++n;
        f(i, l, n);
        i += n;
    }
}

// Needs a pass of its own before any output: in "h:mm AMPM" the hour is written before the marker
// that makes it a 12-hour one is reached.
bool HasAmPm(std::string_view fmt)
{
    bool found = false;
    ScanFormat(fmt, [&](size_t pos, char l, size_t) {
        if (l == 'a' && (StartsNoCase(fmt, pos, "am/pm") || StartsNoCase(fmt, pos, "a/p") || StartsNoCase(fmt, pos, "ampm")))
            found = true;
    });
    return found;
}

bool HasDayNumber(std::string_view fmt)
{
    bool found = false;
    ScanFormat(fmt, [&](size_t, char l, size_t n) {
        // Only d and dd print a number; longer runs are day names or whole date formats and leave
        // the month name nominative.
        if (l == 'd' && n <= 2) found = true;
    });
    return found;
}

// A value decoded once, so nested formats print the same instant. month is 1-based and dow
// 0-based, which matters where they index the name arrays.
struct TParts {
    int year, month, day, hour, min, sec, msec, dow;  // dow: 0 = Sunday
    bool midnight;
};

// Appends to out as it walks fmt in runs of one letter, case ignored. Nested formats from the
// settings go through the same function with depth raised by one; at depth 3 nothing is added.
void AppendFormatted(std::string& out, std::string_view fmt, const TParts& p, const TFormatSettings& fs, int depth)
{
    if (depth > 2) return;  // a settings format naming itself must not recurse for ever
    // Both flags describe this format string alone. A nested time format decides about the 12-hour
    // clock from its own text, not from the format that called it.
    const bool twelve = HasAmPm(fmt);
    const bool genitive = HasDayNumber(fmt);
    // Separators, blanks and quoted text leave it as it is, which is how the minutes in "hh:mm"
    // still see the hour before them.
    char last = 0;  // last letter specifier, upper case
    size_t i = 0;
    while (i < fmt.size()) {
        const char c = fmt[i];
        if (c == '\'' || c == '"') {
            const size_t end = fmt.find(c, i + 1);
            const size_t stop = end == std::string_view::npos ? fmt.size() : end;
            out.append(fmt.substr(i + 1, stop - i - 1));
            i = stop == fmt.size() ? stop : stop + 1;
            continue;
        }
        const char l = Lower(c);
        size_t n = 1;
        while (i + n < fmt.size() && Lower(fmt[i + n]) == l) ++n;
        switch (l) {
        case 'a':
            if (StartsNoCase(fmt, i, "am/pm")) {
                // The two letters are cut from the format itself, so "am/pm" prints lower case and
                // "AM/PM" upper case. The marker spans several runs, so n is set to its full
                // length to step over it.
                out.append(fmt.substr(p.hour >= 12 ? i + 3 : i, 2));
                n = 5;
            } else if (StartsNoCase(fmt, i, "a/p")) {
                out.append(fmt.substr(p.hour >= 12 ? i + 2 : i, 1));
                n = 3;
            } else if (StartsNoCase(fmt, i, "ampm")) {
                // Here the text comes from the settings, not from the format.
                out.append(p.hour >= 12 ? fs.TimePMString : fs.TimeAMString);
                n = 4;
            } else {
                out.append(fmt.substr(i, n));
            }
            last = 'A';
            break;
        case 'c':
            AppendFormatted(out, fs.ShortDateFormat, p, fs, depth + 1);
            // A value at exactly 00:00:00.000 prints as a date alone.
            if (!p.midnight) {
                out += ' ';
                AppendFormatted(out, fs.LongTimeFormat, p, fs, depth + 1);
            }
            last = 'C';
            break;
        case 'd':
            if (n == 1) out += std::to_string(p.day);
            else if (n == 2) out += Pad(p.day, 2);
            else if (n == 3) out += fs.ShortDayNames[static_cast<size_t>(p.dow)];
            else if (n == 4) out += fs.LongDayNames[static_cast<size_t>(p.dow)];
            else if (n == 5) AppendFormatted(out, fs.ShortDateFormat, p, fs, depth + 1);
            else AppendFormatted(out, fs.LongDateFormat, p, fs, depth + 1);
            last = 'D';
            break;
        case 'm':
            // Decides between minutes and month. In "hh:mm dd.mm" the first mm follows an hour and
            // prints minutes; the second follows dd and prints the month. Setting last to 'N'
            // makes a further m after the minutes a month again. Three or more m are a month name
            // even after an hour.
            if (last == 'H' && n <= 2) {
                out += n == 1 ? std::to_string(p.min) : Pad(p.min, 2);
                last = 'N';
                break;
            }
            if (n == 1) out += std::to_string(p.month);
            else if (n == 2) out += Pad(p.month, 2);
            else if (n == 3) out += fs.ShortMonthNames[static_cast<size_t>(p.month - 1)];
            else out += (genitive ? fs.GenitiveMonthNames : fs.LongMonthNames)[static_cast<size_t>(p.month - 1)];
            last = 'M';
            break;
        case 'y':
            // One or two y give the last two digits, three or more the whole year: 2005 prints as
            // "05" or "2005".
            out += n <= 2 ? Pad(p.year % 100, 2) : Pad(p.year, 4);
            last = 'Y';
            break;
        case 'h': {
            int h = p.hour;
            if (twelve) {
                // Hours 0 and 12 both show as 12, and 13 shows as 1.
                h %= 12;
                if (h == 0) h = 12;
            }
            out += n == 1 ? std::to_string(h) : Pad(h, 2);
            last = 'H';
            break;
        }
        case 'n':
            out += n == 1 ? std::to_string(p.min) : Pad(p.min, 2);
            last = 'N';
            break;
        case 's':
            out += n == 1 ? std::to_string(p.sec) : Pad(p.sec, 2);
            last = 'S';
            break;
        case 'z':
            // The millisecond count is a plain number below three z and zero-padded from three on:
            // 7 gives "7" or "007".
            out += n < 3 ? std::to_string(p.msec) : Pad(p.msec, 3);
            last = 'Z';
            break;
        case 't':
            AppendFormatted(out, n == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, p, fs, depth + 1);
            last = 'T';
            break;
        case '/':
            // Each slash in the run becomes one separator. The slash inside am/pm or a/p does not
            // get here, as case 'a' has stepped over it.
            out.append(n, fs.DateSeparator);
            break;
        case ':':
            out.append(n, fs.TimeSeparator);
            break;
        default:
            // Copied in its original case. An unknown ASCII letter still replaces last, so an m
            // after it is a month even if an hour came earlier.
            out.append(fmt.substr(i, n));
            if (l >= 'a' && l <= 'z') last = static_cast<char>(l - 'a' + 'A');
            break;
        }
        i += n;
    }
}

// A small cursor over the text being parsed.
struct TScanner {
    // A view, not a copy: the text must outlive the scanner.
    std::string_view s;
    size_t pos = 0;

    void SkipBlanks()
    {
        while (pos < s.size() && s[pos] == ' ') ++pos;
    }
    bool AtEnd() const { return pos >= s.size(); }
    // Up to `max_digits` digits; answers false when there are none or more.
    bool Number(int& value, int& digits, int max_digits)
    {
        digits = 0;
        value = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // The limit also keeps value from overflowing. On failure pos stays in the middle of
            // the number, so callers give up instead of trying something else from there.
            if (++digits > max_digits) return false;
            value = value * 10 + (s[pos] - '0');
            ++pos;
        }
        return digits > 0;
    }
    bool Char(char c)
    {
        if (pos < s.size() && s[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }
};

enum class TDateOrder { DMY, MDY, YMD };

// The first d, m or y in the format settles the order: "dd.MM.yyyy" gives DMY and "M/d/yyyy" gives
// MDY. A format with none of them counts as DMY.
TDateOrder OrderOf(std::string_view short_format)
{
    for (char c : short_format) {
        const char l = Lower(c);
        if (l == 'd') return TDateOrder::DMY;
        if (l == 'm') return TDateOrder::MDY;
        if (l == 'y') return TDateOrder::YMD;
    }
    return TDateOrder::DMY;
}

// Reads two or three numbers and leaves sc just behind them; the callers check what follows.
// Blanks are skipped only before the first number, not around the separators.
bool ScanDate(TScanner& sc, TDateTime& value, const TFormatSettings& fs)
{
    sc.SkipBlanks();
    int n[3] = {0, 0, 0};
    int digits[3] = {0, 0, 0};
    int count = 0;
    if (!sc.Number(n[0], digits[0], 4)) return false;
    count = 1;
    while (count < 3 && sc.Char(fs.DateSeparator)) {
        if (!sc.Number(n[count], digits[count], 4)) return false;
        ++count;
    }
    // A lone number is not a date. This is also what makes "12:30" fail here under the Russian
    // settings, so that TryStrToDateTime can try it as a time.
    if (count < 2) return false;
    int y = 0, m = 0, d = 0, ydigits = 4;
    int current_year = 0, cm = 0, cd = 0;
    // The year comes from Now(), so a test clock also governs missing and two-digit years.
    DecodeDate(Now(), current_year, cm, cd);
    const TDateOrder order = OrderOf(fs.ShortDateFormat);
    if (count == 2) {
        y = current_year;
        if (order == TDateOrder::DMY) { d = n[0]; m = n[1]; }
        else { m = n[0]; d = n[1]; }
    } else if (order == TDateOrder::DMY) {
        d = n[0]; m = n[1]; y = n[2]; ydigits = digits[2];
    } else if (order == TDateOrder::MDY) {
        m = n[0]; d = n[1]; y = n[2]; ydigits = digits[2];
    } else {
        y = n[0]; m = n[1]; d = n[2]; ydigits = digits[0];
    }
    // Only a year typed with one or two digits is moved into a century; "0099" stays year 99.
    if (y <= 99 && ydigits <= 2) {
        // The window covers the hundred years starting at base. With current year 2024 and window
        // 50, base is 1974: 80 becomes 1980, while 30 becomes 1930, lies before base and moves to
        // 2030. A window of 0 just uses the current century.
        const int base = current_year - fs.TwoDigitYearCenturyWindow;
        y += base / 100 * 100;
        if (fs.TwoDigitYearCenturyWindow > 0 && y < base) y += 100;
    }
    return TryEncodeDate(y, m, d, value);
}

// Hour and minutes are required, so "12" alone is refused. Seconds are optional, and a fraction is
// read only after seconds.
bool ScanTime(TScanner& sc, TDateTime& value, const TFormatSettings& fs)
{
    sc.SkipBlanks();
    int h = 0, n = 0, s = 0, z = 0, digits = 0;
    if (!sc.Number(h, digits, 2)) return false;
    if (!sc.Char(fs.TimeSeparator)) return false;
    if (!sc.Number(n, digits, 2)) return false;
    if (sc.Char(fs.TimeSeparator)) {
        if (!sc.Number(s, digits, 2)) return false;
        // A point is accepted besides the settings' separator. The digits are taken as the
        // millisecond count itself, so ".250" is 250 ms.
        if (sc.Char(fs.DecimalSeparator) || sc.Char('.')) {
            if (!sc.Number(z, digits, 3)) return false;
        }
    }
    sc.SkipBlanks();
    int half = 0;  // 1 am, 2 pm
    auto match = [&](std::string_view word) {
        // An empty word would match at every position and mark any time as a half-day one, so it
        // is ruled out first.
        if (!word.empty() && StartsNoCase(sc.s, sc.pos, word)) {
            sc.pos += word.size();
            return true;
        }
        return false;
    };
    if (match(fs.TimeAMString) || match("AM")) half = 1;
    else if (match(fs.TimePMString) || match("PM")) half = 2;
    if (half != 0) {
        // With a marker the hour must be 1..12. Then 12 AM becomes 0, 12 PM stays 12 and 1 PM
        // becomes 13.
        if (h > 12 || h == 0) return false;
        if (half == 1 && h == 12) h = 0;
        if (half == 2 && h < 12) h += 12;
    }
    return TryEncodeTime(h, n, s, z, value);
}

[[noreturn]] void NotValid(std::string_view text, const char* what)
{
    throw EConvertError("'" + std::string(text) + "' is not a valid " + what);
}

TFormatSettings MakeRussian()
{
    TFormatSettings fs;
    fs.DateSeparator = '.';
    fs.TimeSeparator = ':';
    fs.DecimalSeparator = ',';
    fs.ShortDateFormat = "dd.MM.yyyy";
    fs.LongDateFormat = "d MMMM yyyy 'г.'";
    fs.ShortTimeFormat = "h:mm";
    fs.LongTimeFormat = "hh:mm:ss";
    fs.TimeAMString = "";
    fs.TimePMString = "";
    const char* short_months[12] = {"янв", "фев", "мар", "апр", "май", "июн",
                                    "июл", "авг", "сен", "окт", "ноя", "дек"};
    const char* long_months[12] = {"январь", "февраль", "март", "апрель", "май", "июнь",
                                   "июль", "август", "сентябрь", "октябрь", "ноябрь", "декабрь"};
    const char* genitive_months[12] = {"января", "февраля", "марта", "апреля", "мая", "июня",
                                       "июля", "августа", "сентября", "октября", "ноября", "декабря"};
    // Sunday comes first, to match dow in TParts.
    const char* short_days[7] = {"Вс", "Пн", "Вт", "Ср", "Чт", "Пт", "Сб"};
    const char* long_days[7] = {"воскресенье", "понедельник", "вторник", "среда",
                                "четверг", "пятница", "суббота"};
    for (size_t i = 0; i < 12; ++i) {
        fs.ShortMonthNames[i] = W(short_months[i]);
        fs.LongMonthNames[i] = W(long_months[i]);
        fs.GenitiveMonthNames[i] = W(genitive_months[i]);
    }
    for (size_t i = 0; i < 7; ++i) {
        fs.ShortDayNames[i] = W(short_days[i]);
        fs.LongDayNames[i] = W(long_days[i]);
    }
    // Converted because of its quoted Cyrillic text, which the formatter copies byte by byte into
    // windows-1251 output. The other formats are pure ASCII and need no conversion.
    fs.LongDateFormat = W(fs.LongDateFormat);
    return fs;
}

}  // namespace

// Century years are leap only when divisible by 400: 2000 is, 1900 is not.
bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

// On failure value is left untouched. The month is tested before DaysInMonth is used, and a
// success is a whole number of days: 1970-01-01 gives 25569.
bool TryEncodeDate(int year, int month, int day, TDateTime& value)
{
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return false;
    value = static_cast<double>(DaysFromCivil(year, month, day) + kUnixDays);
    return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& value)
{
    if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999) return false;
    // The largest count, 86399999, fits an int, and the cast before dividing keeps the fraction:
    // 12:00 is 43200000 / 86400000 = 0.5.
    value = static_cast<double>(((hour * 60 + min) * 60 + sec) * 1000 + msec) / kMSecsPerDay;
    return true;
}

TDateTime EncodeDate(int year, int month, int day)
{
    TDateTime v = 0;
    if (!TryEncodeDate(year, month, day, v))
        throw EConvertError("Invalid argument to date encode: " + std::to_string(year) + "-" +
                            std::to_string(month) + "-" + std::to_string(day));
    return v;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec)
{
    TDateTime v = 0;
    if (!TryEncodeTime(hour, min, sec, msec, v))
        throw EConvertError("Invalid argument to time encode: " + std::to_string(hour) + ":" + std::to_string(min) +
                            ":" + std::to_string(sec) + "." + std::to_string(msec));
    return v;
}

// Ignores the time part of date and the day part of time. Before day 0 the time is subtracted,
// because its magnitude is what counts: -1 and 0.25 give -1.25, not -0.75.
TDateTime ComposeDateTime(TDateTime date, TDateTime time)
{
    const double d = std::trunc(date);
    const double t = std::fabs(time - std::trunc(time));
    return d < 0 ? d - t : d + t;
}

int64_t DateTimeToMSecs(TDateTime value)
{
    // Far outside the valid years (or not a number) the value is pinned, so
    // every conversion below stays defined; such values only come from bad
    // input and format as a year no one will take for a real one.
    if (std::isnan(value)) value = 0;
    value = std::clamp(value, -kMaxDays, kMaxDays);
    const double day = std::trunc(value);
    // Rounding may yield a full 86400000 ms; the sum below then simply falls on the next day. For
    // -1.25, day is -1 and ms is 21600000, giving -64800000.
    const int64_t ms = std::llround(std::fabs(value - day) * kMSecsPerDay);
    return static_cast<int64_t>(day) * kMSecsPerDay + ms;
}

// Inverse of DateTimeToMSecs: -64800000 floors to day -1 with 0.25 left over, and subtracting that
// gives -1.25 again.
TDateTime MSecsToDateTime(int64_t msecs)
{
    const int64_t day = FloorDiv(msecs, kMSecsPerDay);
    const double frac = static_cast<double>(msecs - day * kMSecsPerDay) / kMSecsPerDay;
    return day < 0 ? static_cast<double>(day) - frac : static_cast<double>(day) + frac;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day)
{
    // DecodeTime rounds through the same DateTimeToMSecs, so a value a hair before midnight moves
    // to the next day in both and the two results fit together.
    CivilFromDays(FloorDiv(DateTimeToMSecs(value), kMSecsPerDay) - kUnixDays, year, month, day);
}

void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec)
{
    const int64_t ms = DateTimeToMSecs(value);
    // FloorDiv keeps t within 0..86399999 for early dates too, so no field comes out negative.
    int64_t t = ms - FloorDiv(ms, kMSecsPerDay) * kMSecsPerDay;
    msec = static_cast<int>(t % 1000);
    t /= 1000;
    sec = static_cast<int>(t % 60);
    t /= 60;
    min = static_cast<int>(t % 60);
    hour = static_cast<int>(t / 60);
}

TDateTime Now()
{
    double v = 0;
    // A set test clock is returned as it is, with no time-zone step.
    if (TestClockNow(v)) return v;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return TmToDateTime(LocalTm(ts.tv_sec), static_cast<int>(ts.tv_nsec / 1000000));
}

TDateTime Date()
{
    return static_cast<double>(FloorDiv(DateTimeToMSecs(Now()), kMSecsPerDay));
}

// Reads the clock itself, as Date() does. Calling both can straddle midnight, so code that needs a
// matching pair should split one Now().
TDateTime Time()
{
    const int64_t ms = DateTimeToMSecs(Now());
    return static_cast<double>(ms - FloorDiv(ms, kMSecsPerDay) * kMSecsPerDay) / kMSecsPerDay;
}

int DayOfWeek(TDateTime value)
{
    // 1899-12-30 was a Saturday.
    const int64_t day = FloorDiv(DateTimeToMSecs(value), kMSecsPerDay);
    // Day 0 gives 6 + 1 = 7, Saturday. Adding 7 after the first remainder keeps days before 0 in
    // range: day -8 gives -2, then 5, then 6, Friday.
    return static_cast<int>(((day + 6) % 7 + 7) % 7) + 1;
}

// Adds on the millisecond scale because the doubles are not linear below zero: -1.25 plus two days
// is 1.25, while adding 2 directly would give 0.75.
TDateTime IncDay(TDateTime value, int days)
{
    return MSecsToDateTime(DateTimeToMSecs(value) + static_cast<int64_t>(days) * kMSecsPerDay);
}

TDateTime IncMonth(TDateTime value, int months)
{
    int y = 0, m = 0, d = 0;
    DecodeDate(value, y, m, d);
    // Months are numbered in one row from year 0. January 31, 2024 plus one month is 24289, hence
    // year 2024, month 2, and the day is cut to 29.
    const int64_t total = static_cast<int64_t>(y) * 12 + (m - 1) + months;
    const int64_t ny = FloorDiv(total, 12);
    const int nm = static_cast<int>(total - ny * 12) + 1;
    // Tested before ny is narrowed to int for DaysInMonth.
    if (ny < 1 || ny > 9999) throw EConvertError("IncMonth: the date leaves the years 1..9999");
    const int nd = std::min(d, DaysInMonth(static_cast<int>(ny), nm));
    const int64_t ms = DateTimeToMSecs(value);
    const int64_t time_ms = ms - FloorDiv(ms, kMSecsPerDay) * kMSecsPerDay;
    const int64_t day = DaysFromCivil(ny, nm, nd) + kUnixDays;
    return MSecsToDateTime(day * kMSecsPerDay + time_ms);
}

int64_t DateTimeToUnix(TDateTime value)
{
    return FloorDiv(DateTimeToMSecs(value) - kUnixDays * kMSecsPerDay, 1000);
}

TDateTime UnixToDateTime(int64_t unix_seconds)
{
    constexpr int64_t kMaxSeconds = static_cast<int64_t>(kMaxDays) * kSecsPerDay;
    // Pinned before the multiplication by 1000, which could overflow for extreme input.
    unix_seconds = std::clamp(unix_seconds, -kMaxSeconds, kMaxSeconds);
    return MSecsToDateTime(unix_seconds * 1000 + kUnixDays * kMSecsPerDay);
}

TDateTime UnixToLocalDateTime(int64_t unix_seconds)
{
    return TmToDateTime(LocalTm(unix_seconds), 0);
}

// Drops the milliseconds and leaves the zone rules to mktime, whose result is passed on as it is,
// including -1 for a time it cannot represent.
int64_t LocalDateTimeToUnix(TDateTime local)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    DecodeDate(local, y, mo, d);
    DecodeTime(local, h, mi, s, ms);
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // Minus one asks mktime to find out whether summer time applies on that date.
    tm.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&tm));
}

int LocalTimeBiasMinutes(int64_t unix_seconds)
{
    // tm_gmtoff is seconds east of UTC, hence the minus: 10800 becomes -180.
    return static_cast<int>(-LocalTm(unix_seconds).tm_gmtoff / 60);
}

const TFormatSettings& RussianFormatSettings()
{
    // Built on the first call, once even when threads race for it, and alive until the program
    // ends, so the reference may be kept.
    static const TFormatSettings settings = MakeRussian();
    return settings;
}

std::string FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& settings)
{
    TParts p{};
    DecodeDate(value, p.year, p.month, p.day);
    DecodeTime(value, p.hour, p.min, p.sec, p.msec);
    p.dow = DayOfWeek(value) - 1;
    // Judged after rounding to milliseconds, so 0.3 ms past midnight still counts as midnight.
    p.midnight = p.hour == 0 && p.min == 0 && p.sec == 0 && p.msec == 0;
    std::string out;
    AppendFormatted(out, format, p, settings, 0);
    return out;
}

std::string FormatDateTime(std::string_view format, TDateTime value)
{
    return FormatDateTime(format, value, RussianFormatSettings());
}

std::string DateToStr(TDateTime value, const TFormatSettings& settings)
{
    return FormatDateTime("ddddd", value, settings);
}

std::string TimeToStr(TDateTime value, const TFormatSettings& settings)
{
    return FormatDateTime("tt", value, settings);
}

std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings)
{
    return FormatDateTime("c", value, settings);
}

bool TryStrToDate(std::string_view text, TDateTime& value, const TFormatSettings& settings)
{
    TScanner sc{text};
    TDateTime v = 0;
    // Parsing goes into v, so value keeps its old contents on failure. Text left over after the
    // date and its blanks is a failure too.
    if (!ScanDate(sc, v, settings)) return false;
    sc.SkipBlanks();
    if (!sc.AtEnd()) return false;
    value = v;
    return true;
}

bool TryStrToTime(std::string_view text, TDateTime& value, const TFormatSettings& settings)
{
    TScanner sc{text};
    TDateTime v = 0;
    if (!ScanTime(sc, v, settings)) return false;
    sc.SkipBlanks();
    if (!sc.AtEnd()) return false;
    value = v;
    return true;
}

bool TryStrToDateTime(std::string_view text, TDateTime& value, const TFormatSettings& settings)
{
    TScanner sc{text};
    TDateTime date = 0;
    // Starts again from the beginning of the text, since the scanner has already moved. A text
    // with only a time yields a bare fraction, that is, a time on day 0.
    if (!ScanDate(sc, date, settings)) return TryStrToTime(text, value, settings);
    sc.SkipBlanks();
    TDateTime time = 0;
    if (!sc.AtEnd()) {
        if (!ScanTime(sc, time, settings)) return false;
        sc.SkipBlanks();
        if (!sc.AtEnd()) return false;
    }
    // Without a time in the text, time is still 0 and the result is midnight.
    value = ComposeDateTime(date, time);
    return true;
}

TDateTime StrToDate(std::string_view text, const TFormatSettings& settings)
{
    TDateTime v = 0;
    if (!TryStrToDate(text, v, settings)) NotValid(text, "date");
    return v;
}

TDateTime StrToTime(std::string_view text, const TFormatSettings& settings)
{
    TDateTime v = 0;
    if (!TryStrToTime(text, v, settings)) NotValid(text, "time");
    return v;
}

TDateTime StrToDateTime(std::string_view text, const TFormatSettings& settings)
{
    TDateTime v = 0;
    if (!TryStrToDateTime(text, v, settings)) NotValid(text, "date and time");
    return v;
}
