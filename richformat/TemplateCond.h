#pragma once
// Conditions of document templates: a small expression language of numbers,
// comparisons, set tests ("5 in [1..9]") and the words true, false, and, or,
// not. Evaluation is a pure function of the text; a malformed expression
// gives the default the caller passes. Text is windows-1251.

#include <string>
#include <string_view>

// Kinds of ClassifyConditionWord.
enum : int {
    kCondLetters = 1,    // a word of letters
    kCondNumber = 2,     // a number
    kCondComparison = 3, // a comparison or set test written without blanks
    kCondOther = 4,      // any other text
    kCondLogic = 5,      // and, or, not
    kCondOperator = 6,   // in, <, >, =, <=, >=, <>
};

bool EvaluateCondition(std::string_view text, bool defaultValue);
bool EvaluateExpression(std::string_view text, bool defaultValue, bool& error);
// "true" or "false"; error set for a malformed test.
std::string EvaluateComparison(std::string_view text, bool& error);
bool EvaluateFlatLogic(std::string_view text, bool defaultValue, bool& error);
int ClassifyConditionWord(std::string_view word);

// Caps on outside input: bracket nesting and the elements a range may add.
inline constexpr int kMaxConditionNesting = 64;
inline constexpr size_t kMaxRangeElements = 10000;
