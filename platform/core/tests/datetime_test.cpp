/*
 * Checks date values held as a count of days from 1899-12-30 with the time of day as the fraction.
 * The tests take such values through encoding and decoding, Unix and local time, month arithmetic,
 * formatting, parsing and the clock functions. Where arithmetic can leave rounding noise in the
 * fraction, both sides are compared as whole milliseconds. Two pieces of process-wide state are
 * changed on the way, the injected clock and the TZ variable, and the tests that change them put
 * them back.
 */
#include "platform/core/datetime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

#include "platform/core/clock.h"
#include "platform/core/cp1251.h"

namespace {

// Restores the system clocks when a test that injected one ends.
struct TClockReset {
    // An injected function may hold references to a test's locals, so it must not stay installed
    // after them. A destructor does this on an early return or an exception too.
    ~TClockReset() { SetClockForTests(nullptr, nullptr); }
};

TEST(DateTime, EncodeDecodeDateRoundTripsOverBoundaries)
{
    // Day zero is a Saturday, so the weekday is (value + 6) modulo 7, plus 1: 25569 gives 4 + 1 =
    // 5, a Thursday. For negative values the modulo has to round down. The values 60 and 61 for 28
    // February and 1 March 1900 show that no leap day lies between them.
    struct Row {
        const char* name;
        int y, m, d;
        double value;
        int dow;  // 1 = Sunday
    } rows[] = {
        {"first valid day", 1, 1, 1, -693593, 2},
        {"day before zero", 1899, 12, 29, -1, 6},
        {"zero", 1899, 12, 30, 0, 7},
        {"day after zero", 1899, 12, 31, 1, 1},
        {"1900-01-01", 1900, 1, 1, 2, 2},
        {"1900 is not leap", 1900, 2, 28, 60, 4},
        {"1900-03-01", 1900, 3, 1, 61, 5},
        {"unix epoch", 1970, 1, 1, 25569, 5},
        {"2000 is leap", 2000, 2, 29, 36585, 3},
        {"2000-03-01", 2000, 3, 1, 36586, 4},
        {"last 32-bit unix day", 2038, 1, 19, 50424, 3},
        {"past 32-bit unix", 2038, 1, 20, 50425, 4},
        {"2100 not leap", 2100, 2, 28, 73109, 1},
        {"2100-03-01", 2100, 3, 1, 73110, 2},
        {"last valid day", 9999, 12, 31, 2958465, 6},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const TDateTime v = EncodeDate(r.y, r.m, r.d);
        EXPECT_EQ(v, r.value);
        int y = 0, m = 0, d = 0;
        DecodeDate(v, y, m, d);
        EXPECT_EQ(y, r.y);
        EXPECT_EQ(m, r.m);
        EXPECT_EQ(d, r.d);
        EXPECT_EQ(DayOfWeek(v), r.dow);
        // A time of day does not move the date, also before 1899-12-30.
        const TDateTime with_time = ComposeDateTime(v, EncodeTime(23, 59, 59, 999));
        // Below zero the fraction still counts forward from midnight, though the number is
        // negative: day -1 at 23:59:59.999 is about -1.99999999. Plain addition would give about
        // -0.00000001, which belongs to day zero, so the value is built with ComposeDateTime.
        DecodeDate(with_time, y, m, d);
        EXPECT_EQ(y, r.y);
        EXPECT_EQ(m, r.m);
        EXPECT_EQ(d, r.d);
        EXPECT_EQ(DayOfWeek(with_time), r.dow);
    }
}

TEST(DateTime, InvalidDatesAndTimesAreRefused)
{
    // For a date a, b and c are year, month and day, and d is not used; for a time the four are
    // hour, minute, second and millisecond. 1900 divides by 100 but not by 400, so it has no 29
    // February.
    struct Row {
        const char* name;
        int a, b, c, d;
        bool is_date;
    } rows[] = {
        {"29 Feb 1900", 1900, 2, 29, 0, true},  {"29 Feb 2023", 2023, 2, 29, 0, true},
        {"year 0", 0, 1, 1, 0, true},           {"year 10000", 10000, 1, 1, 0, true},
        {"month 0", 2024, 0, 1, 0, true},       {"month 13", 2024, 13, 1, 0, true},
        {"day 0", 2024, 1, 0, 0, true},         {"31 April", 2024, 4, 31, 0, true},
        {"hour 24", 24, 0, 0, 0, false},        {"minute 60", 0, 60, 0, 0, false},
        {"second 60", 0, 0, 60, 0, false},      {"msec 1000", 0, 0, 0, 1000, false},
        {"negative hour", -1, 0, 0, 0, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The starting 42 must still be there at the end, which shows that a refused call wrote
        // nothing to its output.
        TDateTime v = 42;
        if (r.is_date) {
            EXPECT_FALSE(TryEncodeDate(r.a, r.b, r.c, v));
            EXPECT_THROW(EncodeDate(r.a, r.b, r.c), EConvertError);
        } else {
            EXPECT_FALSE(TryEncodeTime(r.a, r.b, r.c, r.d, v));
            EXPECT_THROW(EncodeTime(r.a, r.b, r.c, r.d), EConvertError);
        }
        EXPECT_EQ(v, 42);
    }
}

TEST(DateTime, TimeRoundTripsAndNegativeDates)
{
    struct Row {
        const char* name;
        TDateTime value;
        int y, mo, d, h, mi, s, ms;
    } rows[] = {
        {"midnight", 0.0, 1899, 12, 30, 0, 0, 0, 0},
        {"last millisecond of day zero", EncodeTime(23, 59, 59, 999), 1899, 12, 30, 23, 59, 59, 999},
        {"noon", 0.5, 1899, 12, 30, 12, 0, 0, 0},
        {"before zero keeps the time's magnitude", -1.25, 1899, 12, 29, 6, 0, 0, 0},
        {"two days before zero, evening", -2.75, 1899, 12, 28, 18, 0, 0, 0},
        {"2038 past 32 bits", EncodeDate(2038, 1, 19) + EncodeTime(3, 14, 8, 0), 2038, 1, 19, 3, 14, 8, 0},
        {"rounds to the millisecond", 45000.0 + 0.9999999999, 2023, 3, 16, 0, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
        // Date and time must round alike. The last row is about 9 microseconds short of midnight,
        // so the time rounds to 00:00 and the date has to move on to 16 March; a date cut off
        // without rounding would be a whole day early.
        DecodeDate(r.value, y, mo, d);
        DecodeTime(r.value, h, mi, s, ms);
        EXPECT_EQ(y, r.y);
        EXPECT_EQ(mo, r.mo);
        EXPECT_EQ(d, r.d);
        EXPECT_EQ(h, r.h);
        EXPECT_EQ(mi, r.mi);
        EXPECT_EQ(s, r.s);
        EXPECT_EQ(ms, r.ms);
        // The first conversion rounds to a whole millisecond. From there a trip to TDateTime and
        // back must change nothing, or repeated conversions would drift.
        EXPECT_EQ(DateTimeToMSecs(MSecsToDateTime(DateTimeToMSecs(r.value))), DateTimeToMSecs(r.value));
    }
}

TEST(DateTime, UnixSecondsRoundTrip)
{
    // Day zero lies 25569 days before the Unix epoch, and 25569 * 86400 = 2209161600. The last row
    // is 01:00 on the day before, stored as -1 - 1/24; a plain division by 86400 would give
    // -23/24, which reads as 23:00 on day zero.
    struct Row {
        const char* name;
        int64_t unix_seconds;
        int y, mo, d, h, mi, s;
    } rows[] = {
        {"epoch", 0, 1970, 1, 1, 0, 0, 0},
        {"one second before epoch", -1, 1969, 12, 31, 23, 59, 59},
        {"last 32-bit second", 2147483647LL, 2038, 1, 19, 3, 14, 7},
        {"first second past 32 bits", 2147483648LL, 2038, 1, 19, 3, 14, 8},
        {"past 32 bits unsigned", 4294967296LL, 2106, 2, 7, 6, 28, 16},
        {"2100-01-01", 4102444800LL, 2100, 1, 1, 0, 0, 0},
        {"day zero", -2209161600LL, 1899, 12, 30, 0, 0, 0},
        {"before day zero", -2209161600LL - 86400 + 3600, 1899, 12, 29, 1, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const TDateTime v = UnixToDateTime(r.unix_seconds);
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
        DecodeDate(v, y, mo, d);
        DecodeTime(v, h, mi, s, ms);
        EXPECT_EQ(y, r.y);
        EXPECT_EQ(mo, r.mo);
        EXPECT_EQ(d, r.d);
        EXPECT_EQ(h, r.h);
        EXPECT_EQ(mi, r.mi);
        EXPECT_EQ(s, r.s);
        EXPECT_EQ(DateTimeToUnix(v), r.unix_seconds);
    }
}

TEST(DateTime, LocalTimeFollowsTheZone)
{
    const char* old = std::getenv("TZ");
    // The text is copied because setenv may invalidate the pointer from getenv. Afterwards the
    // pointer only tells whether the variable was set at all.
    const std::string saved = old ? old : "";
    // POSIX counts zone offsets westwards, so "MSK-3" is three hours ahead of UTC. The bias has
    // the same sense, UTC minus local time, hence -180. The second row is 21:00 UTC and so already
    // midnight of the next day.
    setenv("TZ", "MSK-3", 1);
    tzset();
    struct Row {
        const char* name;
        int64_t unix_seconds;
        int y, mo, d, h;
    } rows[] = {
        {"epoch", 0, 1970, 1, 1, 3},
        {"evening rolls over the day", 75600, 1970, 1, 2, 0},
        {"past 32 bits", 2147483648LL, 2038, 1, 19, 6},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const TDateTime local = UnixToLocalDateTime(r.unix_seconds);
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
        DecodeDate(local, y, mo, d);
        DecodeTime(local, h, mi, s, ms);
        EXPECT_EQ(y, r.y);
        EXPECT_EQ(mo, r.mo);
        EXPECT_EQ(d, r.d);
        EXPECT_EQ(h, r.h);
        EXPECT_EQ(LocalDateTimeToUnix(local), r.unix_seconds);
        EXPECT_EQ(LocalTimeBiasMinutes(r.unix_seconds), -180);
    }
    // An empty TZ is not the same as a missing one, so a variable that was not set is removed
    // again. The tzset after it makes the C library take up the restored zone.
    if (old) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

TEST(DateTime, OutOfRangeValuesStayDefined)
{
    struct Row {
        const char* name;
        TDateTime value;
    } rows[] = {
        {"not a number", std::nan("")},
        {"huge", 1e300},
        {"huge negative", -1e300},
        {"infinity", HUGE_VAL},
    };
    // Converting a NaN or a double beyond the integer's range to an integer is undefined in C++,
    // so these inputs must be caught before any such cast. No particular date is expected, only
    // fields within the calendar's limits and a format result that is not empty.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
        DecodeDate(r.value, y, m, d);
        DecodeTime(r.value, h, n, s, ms);
        EXPECT_GE(m, 1);
        EXPECT_LE(m, 12);
        EXPECT_GE(d, 1);
        EXPECT_LE(d, 31);
        EXPECT_FALSE(FormatDateTime("c dddd mmmm", r.value).empty());
        EXPECT_GE(DayOfWeek(r.value), 1);
        EXPECT_LE(DayOfWeek(r.value), 7);
    }
    int y = 0, m = 0, d = 0;
    // UnixToDateTime does not keep to the years 1 to 9999 that EncodeDate accepts, so a year
    // decoded from its result cannot always be encoded again.
    DecodeDate(UnixToDateTime(INT64_MAX), y, m, d);
    EXPECT_GT(y, 9999);
    DecodeDate(UnixToDateTime(INT64_MIN), y, m, d);
    EXPECT_LT(y, 1);
}

TEST(DateTime, IncDayAndIncMonth)
{
    const TDateTime t = EncodeTime(10, 30, 0, 0);
    struct Row {
        const char* name;
        TDateTime from;
        int days, months;
        TDateTime expected;
    } rows[] = {
        {"month end into leap February", EncodeDate(2024, 1, 31) + t, 0, 1, EncodeDate(2024, 2, 29) + t},
        {"month end into short February", EncodeDate(2023, 1, 31) + t, 0, 1, EncodeDate(2023, 2, 28) + t},
        {"over the year end", EncodeDate(2024, 12, 15) + t, 0, 1, EncodeDate(2025, 1, 15) + t},
        {"backwards over the year start", EncodeDate(2024, 1, 15) + t, 0, -1, EncodeDate(2023, 12, 15) + t},
        {"backwards into February", EncodeDate(2024, 3, 31) + t, 0, -1, EncodeDate(2024, 2, 29) + t},
        {"many years", EncodeDate(2000, 2, 29) + t, 0, 12 * 38, EncodeDate(2038, 2, 28) + t},
        {"day over leap day", EncodeDate(2024, 2, 28) + t, 1, 0, EncodeDate(2024, 2, 29) + t},
        {"day over zero", EncodeDate(1899, 12, 31) + t, -2, 0, ComposeDateTime(EncodeDate(1899, 12, 29), t)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A row with months set tests IncMonth, any other IncDay. IncMonth cuts the day to the
        // length of the target month: 31 January 2024 becomes 29 February. In the last row 1.4375
        // less two days must give -1.4375, 10:30 on 29 December; plain subtraction gives -0.5625,
        // which reads as 13:30 on 30 December.
        const TDateTime got = r.months != 0 ? IncMonth(r.from, r.months) : IncDay(r.from, r.days);
        EXPECT_EQ(DateTimeToMSecs(got), DateTimeToMSecs(r.expected));
    }
    EXPECT_THROW(IncMonth(EncodeDate(9999, 12, 1), 1), EConvertError);
}

TEST(DateTime, FormatDateTimeRussianSpecifiers)
{
    // Tuesday, 5 March 2024, 14:07:09.045.
    const TDateTime v = EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 45);
    const TFormatSettings& ru = RussianFormatSettings();
    // The meaning of m depends on its neighbours: "mm" alone is the month 03, but after an hour,
    // as in "hh:mm", it is the minute 07, while n is the minute in any place. A month name after a
    // day takes the genitive. The slash stands for the date separator, here a dot. An am/pm or a/p
    // mark turns the hour to the 12-hour clock, so 14 becomes 2.
    struct Row {
        const char* format;
        std::string expected;
    } rows[] = {
        {"d", "5"},
        {"dd", "05"},
        {"ddd", W("Вт")},
        {"dddd", W("вторник")},
        {"ddddd", "05.03.2024"},
        {"dddddd", W("5 марта 2024 г.")},
        {"m", "3"},
        {"mm", "03"},
        {"MM", "03"},
        {"mmm", W("мар")},
        {"mmmm", W("март")},
        {"mmmm yyyy", W("март 2024")},
        {"d mmmm yyyy", W("5 марта 2024")},
        {"dd MMMM", W("05 марта")},
        {"yy", "24"},
        {"yyyy", "2024"},
        {"h", "14"},
        {"hh", "14"},
        {"hh:mm", "14:07"},
        {"h:m", "14:7"},
        {"n", "7"},
        {"nn", "07"},
        {"s", "9"},
        {"ss", "09"},
        {"z", "45"},
        {"zzz", "045"},
        {"h am/pm", "2 pm"},
        {"hh:nn AM/PM", "02:07 PM"},
        {"h a/p", "2 p"},
        {"t", "14:07"},
        {"tt", "14:07:09"},
        {"c", "05.03.2024 14:07:09"},
        {"yyyy/mm/dd", "2024.03.05"},
        {"hh:nn:ss.zzz", "14:07:09.045"},
        {"'d' d \"mm\" mm", "d 5 mm 03"},
        {"'unterminated", "unterminated"},
        {"", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.format);
        EXPECT_EQ(FormatDateTime(r.format, v, ru), r.expected);
    }
    // At exactly midnight "c" leaves the time out, and hour 0 is written as 12 on the 12-hour
    // clock. The calls without settings give the Russian forms, so those are the default.
    EXPECT_EQ(FormatDateTime("c", EncodeDate(2024, 3, 5), ru), "05.03.2024");
    EXPECT_EQ(FormatDateTime("h am/pm", EncodeDate(2024, 3, 5), ru), "12 am");
    EXPECT_EQ(DateToStr(v), "05.03.2024");
    EXPECT_EQ(TimeToStr(v), "14:07:09");
    EXPECT_EQ(DateTimeToStr(v), "05.03.2024 14:07:09");
}

TEST(DateTime, MonthNamesNominativeAndGenitive)
{
    const char* nominative[12] = {"январь", "февраль", "март", "апрель", "май", "июнь",
                                  "июль", "август", "сентябрь", "октябрь", "ноябрь", "декабрь"};
    const char* genitive[12] = {"января", "февраля", "марта", "апреля", "мая", "июня",
                                "июля", "августа", "сентября", "октября", "ноября", "декабря"};
    for (int m = 1; m <= 12; ++m) {
        SCOPED_TRACE(m);
        const TDateTime v = EncodeDate(2025, m, 1);
        // The names above are UTF-8 literals and FormatDateTime answers in windows-1251, so the
        // expected text has to pass through W.
        EXPECT_EQ(FormatDateTime("mmmm", v), W(nominative[m - 1]));
        EXPECT_EQ(FormatDateTime("d mmmm yyyy", v), "1 " + W(genitive[m - 1]) + " 2025");
    }
}

TEST(DateTime, StrToDateWithRussianSettings)
{
    TClockReset reset;
    // The fixed year makes the short forms predictable. A two-digit year falls in the hundred
    // years that start 50 before the current one, here 1976 to 2075, so 75 is 2075 and 76 is 1976.
    // A missing year is 2026. Four digits are taken as written, so 0024 is the year 24.
    SetClockForTests(nullptr, [] { return EncodeDate(2026, 6, 1); });
    struct Row {
        const char* text;
        bool ok;
        TDateTime expected;
    } rows[] = {
        {"05.03.2024", true, EncodeDate(2024, 3, 5)},
        {" 5.3.2024 ", true, EncodeDate(2024, 3, 5)},
        {"29.02.2024", true, EncodeDate(2024, 2, 29)},
        {"5.3.24", true, EncodeDate(2024, 3, 5)},
        {"5.3.75", true, EncodeDate(2075, 3, 5)},
        {"5.3.76", true, EncodeDate(1976, 3, 5)},
        {"5.3.0024", true, EncodeDate(24, 3, 5)},
        {"5.3", true, EncodeDate(2026, 3, 5)},
        {"", false, 0},
        {"5", false, 0},
        {"29.02.2023", false, 0},
        {"05/03/2024", false, 0},
        {"05.03.2024x", false, 0},
        {"1.2.3.4", false, 0},
        {"1.2.99999", false, 0},
        {"05.03.2024 14:07", false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        TDateTime v = -5;
        EXPECT_EQ(TryStrToDate(r.text, v), r.ok);
        if (r.ok) {
            EXPECT_EQ(v, r.expected);
            EXPECT_EQ(StrToDate(r.text), r.expected);
        } else {
            EXPECT_EQ(v, -5);
            try {
                StrToDate(r.text);
                ADD_FAILURE() << "no exception";
            } catch (const EConvertError& e) {
                EXPECT_NE(std::string(e.what()).find(std::string("'") + r.text + "'"), std::string::npos);
            }
        }
    }
}

TEST(DateTime, StrToDateTimeAndTime)
{
    // A time without a date lies on day zero, so "12:00 am" is 0.0. An hour needs its minutes, so
    // "05.03.2024 14" is refused, and so is 13 with a PM mark.
    struct Row {
        const char* text;
        bool ok;
        TDateTime expected;
    } rows[] = {
        {"05.03.2024 14:07:09", true, EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 0)},
        {"05.03.2024  14:07", true, EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 0, 0)},
        {"05.03.2024 14:07:09,045", true, EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 45)},
        {"05.03.2024", true, EncodeDate(2024, 3, 5)},
        {"14:07", true, EncodeTime(14, 7, 0, 0)},
        {"2:07 PM", true, EncodeTime(14, 7, 0, 0)},
        {"12:00 am", true, 0.0},
        {"24:00", false, 0},
        {"13:00 PM", false, 0},
        {"05.03.2024 14", false, 0},
        {"05.03.2024 14:07 x", false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        TDateTime v = -5;
        EXPECT_EQ(TryStrToDateTime(r.text, v), r.ok);
        if (r.ok) EXPECT_EQ(DateTimeToMSecs(v), DateTimeToMSecs(r.expected));
        else EXPECT_THROW(StrToDateTime(r.text), EConvertError);
    }
    EXPECT_EQ(DateTimeToMSecs(StrToTime("23:59:59")), DateTimeToMSecs(EncodeTime(23, 59, 59, 0)));
    EXPECT_THROW(StrToTime("05.03.2024"), EConvertError);
}

TEST(Clock, InjectedClockDrivesNowAndTicks)
{
    TClockReset reset;
    int64_t ms = 0x100000005LL;
    const TDateTime fixed = EncodeDate(2031, 7, 4) + EncodeTime(22, 15, 0, 0);
    // The lambdas capture by reference, so assigning ms moves the clock without another injection.
    // The first value is 2^32 + 5, whose low 32 bits are the 5 that GetTickCount gives.
    SetClockForTests([&] { return ms; }, [&] { return fixed; });
    EXPECT_EQ(GetTickCount64(), 0x100000005ULL);
    EXPECT_EQ(GetTickCount(), 5u);  // wraps like the 32-bit system counter
    ms = 0xFFFFFFFFLL;
    EXPECT_EQ(GetTickCount(), 0xFFFFFFFFu);
    EXPECT_EQ(Now(), fixed);
    EXPECT_EQ(Date(), EncodeDate(2031, 7, 4));
    // Taking the fraction out of a large day number loses low bits, so the time is compared in
    // milliseconds, while the whole days of Date can be compared exactly.
    EXPECT_EQ(DateTimeToMSecs(Time()), DateTimeToMSecs(EncodeTime(22, 15, 0, 0)));

    SetClockForTests(nullptr, nullptr);
    const uint64_t a = GetTickCount64();
    const uint64_t b = GetTickCount64();
    // Two readings may fall in the same millisecond, so equal values are accepted.
    EXPECT_LE(a, b);
    EXPECT_NE(a, 0x100000005ULL);
    int y = 0, m = 0, d = 0;
    DecodeDate(Now(), y, m, d);
    EXPECT_GE(y, 2024);
}

}  // namespace
