// Template conditions: truth of words, comparisons, set tests, flat logic
// and the malformed expressions that give the caller's default.

#include <gtest/gtest.h>

#include <string>

#include "richformat/TemplateCond.h"

namespace {

// 'T' true, 'F' false, 'D' the default (checked with both defaults).
void ExpectCondition(const std::string& text, char expected)
{
    // Running each text with both defaults keeps a fixed answer from passing by luck: 'T' and 'F'
    // must ignore the default, 'D' must follow it.
    SCOPED_TRACE(text);
    for (bool def : {false, true}) {
        SCOPED_TRACE(def);
        bool error = false;
        const bool v = EvaluateExpression(text, def, error);
        if (expected == 'D') {
            // The flag is what separates a malformed text from one that is really false, since the
            // value alone may be the same.
            EXPECT_TRUE(error);
            EXPECT_EQ(v, def);
        } else {
            EXPECT_FALSE(error);
            EXPECT_EQ(v, expected == 'T');
        }
        // The variant without an error flag must give the same value, malformed texts included.
        EXPECT_EQ(EvaluateCondition(text, def), v);
    }
}

}  // namespace

TEST(TemplateCond, Expressions)
{
    // Logic runs from left to right without precedence: "true or false and false" is (true or
    // false) and false, so false, where binding "and" first would give true. Numbers take a
    // decimal comma; "2.5" is malformed in a comparison. Set membership is stricter than equality
    // of numbers, as "05" is not in [5]. Reversed, open-ended and huge ranges are errors, and
    // empty brackets count as false like an empty text.
    const struct {
        const char* text;
        char result;
    } cases[] = {
        {"", 'F'},
        {"   ", 'F'},
        {"0", 'F'},
        {"FALSE", 'F'},
        {"\xCD\xC5\xD2", 'F'},  // нет in capitals
        {"1", 'T'},
        {"yes", 'T'},
        {"\xE4\xE0", 'T'},  // да
        {"42", 'T'},
        {"fals", 'T'},
        {"5 > 3", 'T'},
        {"5>3", 'T'},
        {"3>5", 'F'},
        {"5 >= 5", 'T'},
        {"5 <> 5", 'F'},
        {"5 = 5", 'T'},
        {"2,5 < 3", 'T'},
        {"2.5 < 3", 'D'},
        {"7 in [1..3,7]", 'T'},
        {"4 in [1..3,7]", 'F'},
        {"2 in [1..3]", 'T'},
        {"5 in [5]", 'T'},
        {"05 in [5]", 'F'},
        {"5 in [3..1]", 'D'},
        {"5 in [1..]", 'D'},
        {"5 in [..3]", 'D'},
        {"5 in 5", 'D'},
        {"5 in [1..999999999]", 'D'},
        {"5in[4..6]", 'T'},
        {"true or false and false", 'F'},
        {"not false and true", 'T'},
        {"true and not false", 'T'},
        {"not not true", 'D'},
        {"true and not not false", 'D'},
        {"true true", 'D'},
        {"and", 'D'},
        {"<", 'D'},
        {"true and", 'D'},
        {"5 and 0", 'F'},
        {"5 5", 'D'},
        {"5 <", 'D'},
        {"5 < < 3", 'D'},
        {"5 in 3", 'D'},
        {"x < 3", 'D'},
        {"(1 = 1) and (2 > 3)", 'F'},
        {"((1 = 1) or false) and 1", 'T'},
        {"(1 = 1", 'D'},
        {") (", 'D'},
        {"(", 'D'},
        {"()", 'F'},
        {"abc in [abc]", 'D'},
        {"1-2", 'F'},
        {"1=x", 'T'},  // letters and digits: other text, true
    };
    for (const auto& c : cases)
        ExpectCondition(c.text, c.result);
}

TEST(TemplateCond, NestingIsCapped)
{
    // The depth is derived from the cap, so the test still goes past it when the constant changes.
    // The brackets balance, which leaves the depth as the cause of the error.
    const int deep = kMaxConditionNesting + 10;
    ExpectCondition(std::string(deep, '(') + "1" + std::string(deep, ')'), 'D');
    ExpectCondition(std::string(10, '(') + "1" + std::string(10, ')'), 'T');
}

TEST(TemplateCond, Classify)
{
    // Operator and logic words are told apart before plain letters, so "in" and "not" are not
    // letters. A number may have a leading minus and a decimal comma. Mixing letters with digits
    // or a point gives "other", yet "=>a" still counts as letters.
    const struct {
        const char* word;
        int kind;
    } cases[] = {
        {"", kCondOther},
        {"7", kCondNumber},
        {"<", kCondOperator},
        {"a", kCondLetters},
        {"\xE6", kCondLetters},
        {"_", kCondOther},
        {"in", kCondOperator},
        {"<>", kCondOperator},
        {"not", kCondLogic},
        {"-2,5", kCondNumber},
        {"[1..3]", kCondComparison},
        {"5>3", kCondComparison},
        {"abc", kCondLetters},
        {"a1", kCondOther},
        {"a.b", kCondOther},
        {"=>a", kCondLetters},
        {"1,2,", kCondComparison},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(ClassifyConditionWord(c.word), c.kind);
    }
}

TEST(TemplateCond, ComparisonAndFlatLogic)
{
    // The outcome is a word, "true" or "false", of the kind the flat logic below reads. A missing
    // right side is an error, but a missing left side is one only for "in": "=1" is plainly false.
    // An empty set is valid and holds nothing.
    const struct {
        const char* text;
        const char* result;
        bool error;
    } comparisons[] = {
        {"", "false", false},       {"in[1]", "false", true}, {"1in", "false", true}, {"1in[]", "false", false},
        {"1in[1]", "true", false},  {"=1", "false", false},   {"1=", "false", true},  {"2<=3", "true", false},
    };
    for (const auto& c : comparisons) {
        SCOPED_TRACE(c.text);
        bool error = false;
        EXPECT_EQ(EvaluateComparison(c.text, error), c.result);
        EXPECT_EQ(error, c.error);
    }
    // Flat logic is stricter about words than the full evaluator: "maybe" is an error here, while
    // there an unknown word such as "fals" counts as true.
    const struct {
        const char* text;
        char result;
    } flat[] = {{"", 'F'}, {"true", 'T'}, {"TRUE or false", 'T'}, {"not", 'D'}, {"or true", 'D'}, {"maybe", 'D'}};
    for (const auto& c : flat) {
        SCOPED_TRACE(c.text);
        for (bool def : {false, true}) {
            bool error = false;
            const bool v = EvaluateFlatLogic(c.text, def, error);
            // For 'D' the value must equal whichever default was passed; otherwise the default
            // must have no influence.
            EXPECT_EQ(v, c.result == 'D' ? def : c.result == 'T');
            EXPECT_EQ(error, c.result == 'D');
        }
    }
}
