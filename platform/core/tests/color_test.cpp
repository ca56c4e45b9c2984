/*
 * Checks the text form of colours in both directions. The first table sends each value through
 * ColorToString and back through StringToColor, so it lists the one text a colour is written as.
 * The second holds spellings that are only read, such as aliases and decimals, and texts that must
 * raise EConvertError.
 */
#include "platform/core/color.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/core/format.h"

namespace {

TEST(Color, ToString)
{
    struct Row {
        const char* name;
        TColor color;
        std::string text;
    };
    // Red sits in the lowest byte and blue in the third. A value without a name is written as a
    // dollar sign and eight upper-case hex digits, so 0xF2F2F2 gives $00F2F2F2.
    const Row rows[] = {
        {"zero is black", 0, "clBlack"},
        {"red in the low byte", 0x0000FF, "clRed"},
        {"blue in the third byte", 0xFF0000, "clBlue"},
        {"white, last standard colour", 0xFFFFFF, "clWhite"},
        {"silver, not its alias", 0xC0C0C0, "clSilver"},
        {"unnamed value", 0xF2F2F2, "$00F2F2F2"},
        {"one past white", 0x1000000, "$01000000"},
        {"system colour", clBtnFace, "clBtnFace"},
        {"none", 0x1FFFFFFF, "clNone"},
        {"all bits", 0xFFFFFFFF, "$FFFFFFFF"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(ColorToString(r.color), r.text);
        EXPECT_EQ(StringToColor(r.text), r.color);
    }
}

TEST(Color, FromString)
{
    struct Row {
        const char* name;
        std::string text;
        bool ok;
        TColor color;
    };
    // Decimal text has the signed 32-bit range and keeps its bit pattern: -16777201 becomes
    // 0xFF00000F, which is clBtnFace. Hex may use all 32 bits but not a ninth digit.
    const Row rows[] = {
        {"empty", "", false, 0},
        {"name in other case", "CLRED", true, clRed},
        {"alias", "clLtGray", true, clSilver},
        {"hex with dollar", "$AD5AFF", true, 0xAD5AFF},
        {"hex lower case", "$00cea5de", true, 0xCEA5DE},
        {"hex with 0x", "0xEF00EF", true, 0xEF00EF},
        {"decimal", "255", true, 0xFF},
        {"negative decimal", "-16777201", true, clBtnFace},
        {"largest decimal", "2147483647", true, 0x7FFFFFFF},
        {"decimal one past 32-bit signed", "2147483648", false, 0},
        {"nine hex digits", "$1FFFFFFFF", false, 0},
        {"dollar alone", "$", false, 0},
        {"unknown name", "clRedd", false, 0},
        {"trailing garbage", "12a", false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.ok) {
            EXPECT_EQ(StringToColor(r.text), r.color);
        } else {
            try {
                StringToColor(r.text);
                ADD_FAILURE() << "no error for " << r.text;
            } catch (const EConvertError& e) {
                EXPECT_EQ(std::string(e.what()), "'" + r.text + "' is not a valid integer value");
            }
        }
    }
}

}  // namespace
