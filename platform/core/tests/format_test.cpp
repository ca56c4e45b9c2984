/*
 * Checks Format, a printf-like function that knows the types of its arguments, and the strict
 * integer parser TryStrToInt. The Format tables hold lambdas, because each row needs its own
 * argument types and a row's error has to arise inside the loop that checks it. One table compares
 * results with fixed text or with the C library's output; the other expects EConvertError for a
 * wrong type, a wrong count or a bad format string.
 */
#include "platform/core/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>

namespace {

// The attribute stands on a separate declaration because GCC does not accept it in this place on a
// definition. It lets the compiler check the arguments against the format.
std::string Printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* fmt, ...)
{
    // Results beyond 255 characters would be cut, as vsnprintf keeps the last byte for the
    // terminator; the rows that use this helper stay far below that.
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

TEST(Format, AllowedPairsFormatLikePrintf)
{
    int value = 0;
    const void* ptr = &value;
    const std::string text = "abc";
    // The argument's own type sets the width of an unsigned conversion: -1 under %u gives
    // 4294967295 as an int and 18446744073709551615 as an int64_t, and a short -1 under %x gives
    // ffff. A length modifier such as the l in %ld therefore changes nothing. A negative star
    // width aligns to the left, as in printf. Expected texts come from Printf where the C library
    // decides the form, such as the look of a pointer or the rounding of the tie 2.25 to one
    // digit.
    struct Row {
        const char* name;
        std::function<std::string()> got;
        std::string expected;
    } rows[] = {
        {"no conversions", [] { return Format("plain"); }, "plain"},
        {"percent", [] { return Format("100%%"); }, "100%"},
        {"%d int", [] { return Format("%d", 42); }, "42"},
        {"%d negative", [] { return Format("%d", -42); }, "-42"},
        {"%d int64 min", [] { return Format("%d", INT64_MIN); }, Printf("%lld", static_cast<long long>(INT64_MIN))},
        {"%d uint64 max", [] { return Format("%d", UINT64_MAX); }, "18446744073709551615"},
        {"%d short", [] { return Format("%d", static_cast<short>(-7)); }, "-7"},
        {"%i", [] { return Format("%i", 5); }, "5"},
        {"%5d", [] { return Format("%5d", 42); }, "   42"},
        {"%-5d|", [] { return Format("%-5d|", 42); }, "42   |"},
        {"%05d", [] { return Format("%05d", -42); }, "-0042"},
        {"%+d", [] { return Format("%+d", 3); }, "+3"},
        {"%*d", [] { return Format("%*d", 4, 7); }, "   7"},
        {"%*d negative width", [] { return Format("%*d|", -4, 7); }, "7   |"},
        {"%ld modifier ignored", [] { return Format("%ld", 9L); }, "9"},
        {"%u", [] { return Format("%u", 4000000000u); }, "4000000000"},
        {"%u negative int", [] { return Format("%u", -1); }, "4294967295"},
        {"%u negative int64", [] { return Format("%u", int64_t{-1}); }, "18446744073709551615"},
        {"%x", [] { return Format("%x", 255); }, "ff"},
        {"%X", [] { return Format("%X", 255u); }, "FF"},
        {"%08X", [] { return Format("%08X", 0xBEEF); }, "0000BEEF"},
        {"%x negative short", [] { return Format("%x", static_cast<short>(-1)); }, "ffff"},
        {"%f", [] { return Format("%f", 1.5); }, "1.500000"},
        {"%.2f", [] { return Format("%.2f", 3.14159); }, "3.14"},
        {"%8.3f", [] { return Format("%8.3f", -2.5); }, "  -2.500"},
        {"%.*f", [] { return Format("%.*f", 1, 2.25); }, Printf("%.*f", 1, 2.25)},
        {"%f float", [] { return Format("%f", 0.5f); }, "0.500000"},
        {"%g", [] { return Format("%g", 0.0001); }, "0.0001"},
        {"%g large", [] { return Format("%g", 1e20); }, "1e+20"},
        {"%e", [] { return Format("%e", 12345.678); }, "1.234568e+04"},
        {"%E", [] { return Format("%.1E", 0.5); }, "5.0E-01"},
        {"%s literal", [] { return Format("%s", "hi"); }, "hi"},
        {"%s std::string", [&] { return Format("[%s]", text); }, "[abc]"},
        {"%s string_view", [] { return Format("%s", std::string_view("xyz").substr(1)); }, "yz"},
        {"%s char", [] { return Format("%s", 'q'); }, "q"},
        {"%s null char pointer", [] { return Format("[%s]", static_cast<const char*>(nullptr)); }, "[]"},
        {"%5s", [] { return Format("%5s", "ab"); }, "   ab"},
        {"%-5s|", [] { return Format("%-5s|", "ab"); }, "ab   |"},
        {"%.2s", [] { return Format("%.2s", "abcdef"); }, "ab"},
        {"%s keeps NUL bytes", [] { return Format("%s", std::string("a\0b", 3)); }, std::string("a\0b", 3)},
        {"%s cp1251 bytes", [] { return Format("%s", "\xCF\xF0\xE8"); }, "\xCF\xF0\xE8"},
        {"%c", [] { return Format("%c", 'Z'); }, "Z"},
        {"%3c", [] { return Format("%3c", 'Z'); }, "  Z"},
        {"%p", [&] { return Format("%p", ptr); }, Printf("%p", ptr)},
        {"%p char pointer", [&] { return Format("%p", static_cast<const char*>(text.c_str())); },
         Printf("%p", static_cast<const void*>(text.c_str()))},
        {"mixed", [&] { return Format("%s=%d (%.1f%%) %c", text, 10, 99.5, '!'); }, "abc=10 (99.5%) !"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.got(), r.expected);
    }
}

TEST(Format, MismatchesAndCountErrorsRaise)
{
    int value = 0;
    const int* ptr = &value;
    const std::string text = "x";
    // The rules are stricter than those of printf: surplus arguments are an error, %c refuses the
    // integer 65, and %f refuses an int instead of converting it. Both ways to give a width are
    // limited, the star argument (1 << 21 = 2097152) and the digits in the format, where
    // 99999999999 would not even fit a 32-bit int.
    struct Row {
        const char* name;
        std::function<std::string()> call;
    } rows[] = {
        {"%d text", [] { return Format("%d", "x"); }},
        {"%d std::string", [&] { return Format("%d", text); }},
        {"%d double", [] { return Format("%d", 1.5); }},
        {"%d char", [] { return Format("%d", 'c'); }},
        {"%d pointer", [&] { return Format("%d", ptr); }},
        {"%u text", [] { return Format("%u", "x"); }},
        {"%u double", [] { return Format("%u", 2.0); }},
        {"%x double", [] { return Format("%x", 1.0); }},
        {"%X char", [] { return Format("%X", 'c'); }},
        {"%s int", [] { return Format("%s", 1); }},
        {"%s double", [] { return Format("%s", 1.0); }},
        {"%s pointer", [&] { return Format("%s", ptr); }},
        {"%f int", [] { return Format("%f", 1); }},
        {"%f text", [] { return Format("%f", "1.0"); }},
        {"%e unsigned", [] { return Format("%e", 1u); }},
        {"%g char", [] { return Format("%g", 'c'); }},
        {"%c int", [] { return Format("%c", 65); }},
        {"%c text", [] { return Format("%c", "A"); }},
        {"%p int", [] { return Format("%p", 1); }},
        {"%p double", [] { return Format("%p", 1.0); }},
        {"* with text", [] { return Format("%*d", "x", 1); }},
        {"* with double", [] { return Format("%.*f", 1.0, 1.0); }},
        {"too few", [] { return Format("%d %d", 1); }},
        {"none given", [] { return Format("%s"); }},
        {"too few for *", [] { return Format("%*d", 1); }},
        {"too many", [] { return Format("%d", 1, 2); }},
        {"arguments without conversions", [] { return Format("x", 1); }},
        {"unknown conversion", [] { return Format("%q", 1); }},
        {"percent at the end", [] { return Format("abc%"); }},
        {"modifier at the end", [] { return Format("%l"); }},
        {"width too large", [] { return Format("%*d", 1 << 21, 1); }},
        {"literal width too large", [] { return Format("%99999999999d", 1); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        try {
            const std::string out = r.call();
            // Reached only when the call returned; the wrong result is shown to make the failing
            // row easier to understand.
            ADD_FAILURE() << "no exception, got '" << out << "'";
        } catch (const EConvertError& e) {
            EXPECT_NE(std::string(e.what()).find("Format '"), std::string::npos) << e.what();
        }
    }
}

TEST(Format, ErrorsAreExceptions)
{
    try {
        // The mismatch compiles and shows only at run time. Catching the base class Exception
        // proves that general handlers receive it, and the message must name both the conversion
        // and the kind of argument it was given.
        Format("%d", "x");
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_NE(e.Message().find("%d"), std::string::npos);
        EXPECT_NE(e.Message().find("text"), std::string::npos);
    }
}

}  // namespace

TEST(TryStrToInt, WholeDecimalTextsThatFit)
{
    struct Row {
        const char* text;
        bool ok;
        int value;  // when ok
    };
    // The whole text must be one number with at most one sign, so blanks, trailing letters and the
    // 0x form are refused. The smallest int is written as -2147483647 - 1 because 2147483648 does
    // not fit an int, and the minus would be applied only after the literal is read.
    const Row rows[] = {
        {"0", true, 0},
        {"42", true, 42},
        {"+42", true, 42},
        {"-42", true, -42},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},
        {"2147483648", false, 0},
        {"", false, 0},
        {"+", false, 0},
        {"-", false, 0},
        {"+-5", false, 0},
        {"--5", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"5x", false, 0},
        {"0x10", false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        // No accepted row has the value 77, so a result that was never stored cannot pass for a
        // parsed one.
        int n = 77;
        EXPECT_EQ(TryStrToInt(r.text, n), r.ok);
        EXPECT_EQ(n, r.ok ? r.value : 77) << "a refused text leaves the number as it was";
    }
    // The type of the output sets the limit. Both texts have 19 digits and only the first fits, so
    // counting digits would not be enough to detect the overflow.
    int64_t big = 0;
    EXPECT_TRUE(TryStrToInt("9223372036854775807", big));
    EXPECT_EQ(big, INT64_MAX);
    EXPECT_FALSE(TryStrToInt("9999999999999999999", big));
}
