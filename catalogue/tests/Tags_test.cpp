#include "catalogue/Tags.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/core/cp1251.h"

namespace {

TEST(Tags, Values)
{
    struct Row {
        const char* name;
        std::string key, content;
        std::string value;
        bool has;
    };
    const Row rows[] = {
        {"empty content", "a", "", "", false},
        {"empty key finds the empty tag only", "", "<>x</>", "x", true},
        {"first of two fields wins", "name", "<name>A</name><name>B</name>", "A", true},
        {"first field without closing tag reads empty", "name", "<name>A<name>B</name>", "", true},
        {"closing tag missing", "name", "<name>A", "", true},
        {"only a closing tag", "name", "</name>", "", false},
        {"whole opening tag sought", "a", "<ab>1</ab>", "", false},
        {"keys are case-sensitive", "Count", "<count>3</count>", "", false},
        {"empty value", "hide", "<hide></hide>", "", true},
        {"field among others", "ip_2", "<Count>2</Count><ip_1>h1</ip_1><ip_2>h2</ip_2>", "h2", true},
        {"cyrillic value", "n", W("<n>Имя</n>"), W("Имя"), true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(GetTagValue(r.key, r.content), r.value);
        EXPECT_EQ(HasTag(r.key, r.content), r.has);
    }
}

TEST(Tags, Integers)
{
    struct Row {
        const char* name;
        std::string content;
        int def;
        int value;
    };
    const Row rows[] = {
        {"missing field", "", 7, 7},
        {"empty value", "<n></n>", 7, 7},
        {"number", "<n>42</n>", 7, 42},
        {"negative", "<n>-5</n>", 7, -5},
        {"plus sign", "<n>+5</n>", 7, 5},
        {"sign alone", "<n>-</n>", 7, 7},
        {"trailing letter", "<n>12a</n>", 7, 7},
        {"leading blank", "<n> 12</n>", 7, 7},
        {"largest 32-bit", "<n>2147483647</n>", 7, 2147483647},
        {"one past 32-bit", "<n>2147483648</n>", 7, 7},
        {"smallest 32-bit", "<n>-2147483648</n>", 7, -2147483647 - 1},
        {"missing closing tag", "<n>12", 7, 7},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(GetTagInt("n", r.content, r.def), r.value);
        EXPECT_EQ(GetTagIntOrZero("n", r.content), r.value == r.def ? 0 : r.value);
    }
}

}  // namespace
