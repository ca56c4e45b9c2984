/*
 * Evaluates a textual condition made of values, comparisons, "in" lists, and/or/not and
 * parentheses to a bool. Evaluate normalises the text, replaces each parenthesised group by the
 * result of a recursive call, then classifies the remaining words and reduces values and
 * comparisons to "true" or "false". EvaluateFlatLogic folds the resulting string into one value.
 * Failures travel through the error flag, which the inner functions set but do not clear, and the
 * caller's default value is then the result.
 */
#include "richformat/TemplateCond.h"

#include <vector>

#include "platform/core/datetime.h"
#include "platform/core/stringlist.h"

namespace {

// Lower-casing here is what lets the later steps compare keywords in one case only, so "AND" and
// "True" work too.
std::string Prepare(std::string_view text)
{
    return Cp1251Lower(TrimControls(text));
}

// Empty, "false", "0" and "нет" (lower-cased, trimmed) are false.
bool IsFalseWord(std::string_view text)
{
    const std::string s = Prepare(text);
    return s.empty() || s == "false" || s == "0" || s == "\xED\xE5\xF2";
}

// Only the exact false words are false. "00" and "abc" therefore count as true.
bool Truth(std::string_view word)
{
    return !IsFalseWord(word);
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Expects lower-cased windows-1251 text: Latin a to z, and codes from 224 up, where the lower-case
// Cyrillic letters start. Capitals do not count as letters.
bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || static_cast<unsigned char>(c) >= 224;
}

char DecimalSeparator()
{
    return RussianFormatSettings().DecimalSeparator;
}

// A whole text as a floating-point number: sign, digits with the locale's
// decimal separator, optional exponent.
bool ToFloat(std::string_view s, double& value)
{
    // The number is rebuilt in c with a dot in place of the locale's separator, as strtod expects.
    // With a comma as separator, "-1,5e2" becomes "-1.5e2" and gives -150. The value is left
    // untouched on failure.
    const char sep = DecimalSeparator();
    size_t i = 0;
    std::string c;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        c += s[i++];
    size_t digits = 0;
    while (i < s.size() && IsDigit(s[i])) {
        c += s[i++];
        ++digits;
    }
    if (i < s.size() && s[i] == sep) {
        c += '.';
        ++i;
        while (i < s.size() && IsDigit(s[i])) {
            c += s[i++];
            ++digits;
        }
    }
    // Digits on both sides of the separator are counted together, so one side may be empty but not
    // both.
    if (digits == 0)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        c += 'e';
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            c += s[i++];
        size_t exp = 0;
        while (i < s.size() && IsDigit(s[i])) {
            c += s[i++];
            ++exp;
        }
        // An exponent mark needs digits, so "1e" is not a number.
        if (exp == 0)
            return false;
    }
    // Anything left over rejects the text. This is how "5>3" fails here and goes on to be
    // classified as a comparison.
    if (i != s.size())
        return false;
    value = std::strtod(c.c_str(), nullptr);
    return true;
}

std::vector<std::string> SplitWords(std::string_view s)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < s.size()) {
        const size_t blank = s.find(' ', i);
        const size_t end = blank == std::string_view::npos ? s.size() : blank;
        // Runs of blanks produce no empty words. Only the blank separates, so a tab stays inside
        // its word.
        if (end > i)
            words.emplace_back(s.substr(i, end - i));
        i = end + 1;
    }
    return words;
}

// The search restarts from the beginning after each removal, so matches formed by joining the
// remains go too. The pattern must not be empty, or the loop would never end.
void RemoveAll(std::string& s, std::string_view what)
{
    size_t p;
    while ((p = s.find(what)) != std::string::npos)
        s.erase(p, what.size());
}

// Rewrites ranges in place: "1..3,7" becomes "1,2,3,7". Returns false for a missing bound, a
// descending range or too many elements, and the list may be partly expanded by then.
bool ExpandRanges(std::string& list)
{
    size_t added = 0;
    size_t p;
    while ((p = list.find("..")) != std::string::npos) {
        if (p == 0 || p + 2 >= list.size())
            return false;
        size_t a0 = p;
        while (a0 > 0 && IsDigit(list[a0 - 1]))
            --a0;
        size_t b1 = p + 2;
        while (b1 < list.size() && IsDigit(list[b1]))
            ++b1;
        // Nine digits at most per bound keep stoll and the count below from overflowing.
        if (a0 == p || b1 == p + 2 || p - a0 > 9 || b1 - (p + 2) > 9)
            return false;
        const long long a = std::stoll(list.substr(a0, p - a0));
        const long long b = std::stoll(list.substr(p + 2, b1 - p - 2));
        if (b < a)
            return false;
        // The count runs over all ranges of the list and is checked before the text is built, so a
        // huge range costs no memory.
        added += static_cast<size_t>(b - a + 1);
        if (added > kMaxRangeElements)
            return false;
        std::string expanded;
        for (long long v = a; v <= b; ++v) {
            if (v != a)
                expanded += ',';
            expanded += std::to_string(v);
        }
        // The replacement holds only digits and commas, so each pass removes a ".." and the loop
        // ends.
        list.replace(a0, b1 - a0, expanded);
    }
    return true;
}

bool Evaluate(std::string_view text, bool defaultValue, bool& error, int depth);

}  // namespace

// The order of the tests matters, from fixed words through whole numbers to mixed text. ">=" is an
// operator, "and" is logic, "15" a number, "5>3" and "5in[1..7]" are comparisons, and "abc" is
// letters.
int ClassifyConditionWord(std::string_view word)
{
    if (word.size() == 1) {
        const char c = word[0];
        if (IsDigit(c))
            return kCondNumber;
        if (c == '<' || c == '=' || c == '>')
            return kCondOperator;
        if (IsLetter(c))
            return kCondLetters;
        return kCondOther;
    }
    if (word.empty())
        return kCondOther;
    if (word == "in" || word == "<" || word == ">" || word == "=" || word == "<=" || word == ">=" ||
        word == "<>")
        return kCondOperator;
    if (word == "and" || word == "or" || word == "not")
        return kCondLogic;
    double number;
    if (ToFloat(word, number))
        return kCondNumber;
    // A word made up entirely of digits and comparison parts leaves nothing here. A lone list such
    // as "[1..5]" qualifies too, which Evaluate relies on after "in". Plain numbers must have
    // returned before this point, as they would also leave nothing.
    std::string rest(word);
    for (char d = '0'; d <= '9'; ++d)
        RemoveAll(rest, std::string(1, d));
    for (std::string_view w : {"-", ">", "<", "=", "[", "]", "..", ",", "in"})
        RemoveAll(rest, w);
    if (rest.empty())
        return kCondComparison;
    const char sep = DecimalSeparator();
    // Comparison signs are ignored in this scan, so "a=b" still counts as letters, while digits
    // mixed with letters, as in "abc1", give kCondOther.
    bool numeric = false, letters = false;
    for (char c : word) {
        if (c == '-' || IsDigit(c) || c == sep)
            numeric = true;
        else if (IsLetter(c))
            letters = true;
        else if (c != '<' && c != '=' && c != '>')
            return kCondOther;
    }
    if (numeric && letters)
        return kCondOther;
    return letters ? kCondLetters : kCondNumber;
}

// Takes a comparison written without blanks and returns the word "true" or "false", ready to be
// appended to the flat logic text.
std::string EvaluateComparison(std::string_view text, bool& error)
{
    const size_t in = text.find("in");
    if (in != std::string_view::npos) {
        const std::string_view left = text.substr(0, in);
        const std::string_view right = text.substr(in + 2);
        // The size test must come first, since front and back need a non-empty text.
        if (left.empty() || right.size() < 2 || right.front() != '[' || right.back() != ']') {
            error = true;
            return "false";
        }
        std::string list(TrimControls(right.substr(1, right.size() - 2)));
        if (!ExpandRanges(list)) {
            error = true;
            return "false";
        }
        const std::string l(left);
        // Elements are matched as text together with their delimiters, so 1 is not found in
        // "[10,21]". For "2in[1..3,7]" the list is "[1,2,3,7]" and ",2," matches. "05" does not
        // match 5.
        const std::string whole = "[" + list + "]";
        const bool found = whole.find("[" + l + ",") != std::string::npos ||
                           whole.find("," + l + "]") != std::string::npos ||
                           whole.find("," + l + ",") != std::string::npos || whole == "[" + l + "]";
        return found ? "true" : "false";
    }
    // Two-character operators are tried first. Otherwise "5>=3" would split at ">" and leave "=3",
    // which is no number.
    for (std::string_view op : {">=", "<=", "<>", ">", "<", "="}) {
        const size_t p = text.find(op);
        // An operator at the very start has no left operand and is passed over. ">5" thus ends as
        // "false" without an error.
        if (p == std::string_view::npos || p < 1)
            continue;
        double l, r;
        if (!ToFloat(text.substr(0, p), l) || !ToFloat(text.substr(p + op.size()), r)) {
            error = true;
            return "false";
        }
        bool v;
        if (op == ">=")
            v = l >= r;
        else if (op == "<=")
            v = l <= r;
        else if (op == "<>")
            v = l != r;
        else if (op == ">")
            v = l > r;
        else if (op == "<")
            v = l < r;
        else
            v = l == r;
        return v ? "true" : "false";
    }
    return "false";
}

// Folds strictly from left to right, with no precedence of "and" over "or": "true or false and
// false" gives true, then false. Empty text is false without an error.
bool EvaluateFlatLogic(std::string_view text, bool defaultValue, bool& error)
{
    const std::string s = Prepare(text);
    if (IsFalseWord(s))
        return false;
    // Expecting waits for the first value, Holding has a finished value in acc, and AfterOperator
    // has op waiting for its right side.
    enum { Expecting, Holding, AfterOperator } state = Expecting;
    bool acc = false;
    std::string op;
    const std::vector<std::string> words = SplitWords(s);
    for (size_t i = 0; i < words.size() && !error; ++i) {
        const std::string& w = words[i];
        if (w == "true" || w == "false") {
            bool v = w == "true";
            if (state == Expecting) {
                acc = v;
            } else if (state == AfterOperator) {
                // The operator may carry a " not" suffix, as in "and not": it inverts the value
                // and is cut off before the operator is compared. A doubled "not" leaves one
                // suffix behind, matches neither operator and sets the error.
                if (op.size() >= 4 && op.compare(op.size() - 4, 4, " not") == 0) {
                    v = !v;
                    op.erase(op.size() - 4);
                }
                if (op == "and")
                    acc = acc && v;
                else if (op == "or")
                    acc = acc || v;
                else
                    error = true;
            } else {
                error = true;
            }
            state = Holding;
        } else if (w == "not") {
            if (state == Expecting) {
                // A leading "not" consumes the following value itself, so i moves on by one. "not
                // not true" is an error.
                if (i + 1 < words.size() && (words[i + 1] == "true" || words[i + 1] == "false")) {
                    acc = words[++i] != "true";
                    state = Holding;
                } else {
                    error = true;
                }
            } else if (state == AfterOperator) {
                op += " not";
            } else {
                error = true;
            }
        } else if (w == "and" || w == "or") {
            if (state == Holding) {
                op = w;
                state = AfterOperator;
            } else {
                error = true;
            }
        } else {
            error = true;
        }
    }
    if (state != Holding)
        error = true;  // nothing read, or an operator without its value
    if (error)
        return defaultValue;
    return acc;
}

namespace {

bool Evaluate(std::string_view text, bool defaultValue, bool& error, int depth)
{
    // Limits the recursion, and with it the stack used by deeply nested parentheses.
    if (depth > kMaxConditionNesting) {
        error = true;
        return defaultValue;
    }
    std::string s = Prepare(text);
    // Also ends an empty group "()" as false, without an error.
    if (IsFalseWord(s))
        return false;
    const size_t firstOpen = s.find('(');
    if (firstOpen != std::string::npos) {
        // Rejects text whose first closing parenthesis precedes the first opening one.
        const size_t firstClose = s.find(')');
        if (firstClose == std::string::npos || firstClose < firstOpen) {
            error = true;
            return defaultValue;
        }
    }
    size_t open;
    // Each pass resolves the first outermost group, and inner groups are left to the recursive
    // call. The level counter finds the matching parenthesis.
    while ((open = s.find('(')) != std::string::npos) {
        int level = 0;
        size_t close = std::string::npos;
        for (size_t i = open; i < s.size(); ++i) {
            if (s[i] == '(')
                ++level;
            else if (s[i] == ')' && --level == 0) {
                close = i;
                break;
            }
        }
        if (close == std::string::npos) {
            error = true;
            return defaultValue;
        }
        const bool v = Evaluate(std::string_view(s).substr(open + 1, close - open - 1), defaultValue, error,
                                depth + 1);
        if (error)
            return defaultValue;
        // The blanks keep the result apart from its neighbours: "not(1=1)" becomes "not true ".
        // The view passed to the recursive call points into s, so s may change only now.
        s.replace(open, close - open + 1, v ? " true " : " false ");
    }
    const std::vector<std::string> words = SplitWords(TrimControls(s));
    if (words.empty())
        return false;
    std::vector<int> kinds;
    for (const std::string& w : words)
        kinds.push_back(ClassifyConditionWord(w));
    if (words.size() == 1) {
        // A lone word is a comparison or a plain truth value. A lone operator or logic word is an
        // error.
        switch (kinds[0]) {
        case kCondComparison:
            return EvaluateComparison(words[0], error) == "true" && !error ? true
                   : error                                                ? defaultValue
                                                                          : false;
        case kCondLogic:
        case kCondOperator:
            error = true;
            return defaultValue;
        default:
            return Truth(words[0]);
        }
    }
    // Collects the reduced words: "5 > 3 and abc" becomes "true and true".
    std::string flat;
    auto append = [&flat](std::string_view w) {
        if (!flat.empty())
            flat += ' ';
        flat += w;
    };
    auto truthText = [](std::string_view w) { return Truth(w) ? "true" : "false"; };
    // A number is held back because it may be the left side of a comparison. Once an operator
    // follows, operatorPending replaces numberPending, so the two are not set together, and words
    // i-2 and i-1 are then the left side and the operator.
    bool numberPending = false, operatorPending = false;
    for (size_t i = 0; i < words.size() && !error; ++i) {
        const std::string& w = words[i];
        switch (kinds[i]) {
        case kCondLetters:
            if (numberPending || operatorPending)
                error = true;
            else
                append(truthText(w));
            break;
        case kCondNumber:
            if (numberPending) {
                error = true;
            } else if (operatorPending) {
                // After "in" a bracketed list is required, so a plain number there is an error.
                if (words[i - 1] == "in")
                    error = true;
                else
                    append(EvaluateComparison(words[i - 2] + words[i - 1] + w, error));
                operatorPending = false;
            } else {
                numberPending = true;
            }
            break;
        case kCondComparison:
        case kCondOther:
            if (numberPending) {
                error = true;
            } else if (operatorPending) {
                // The list of a spaced "in" arrives here: "2 in [1..5]" is joined to "2in[1..5]".
                // The list itself must contain no blanks, as SplitWords would cut it apart.
                if (words[i - 1] != "in")
                    error = true;
                else
                    append(EvaluateComparison(words[i - 2] + "in" + w, error));
                operatorPending = false;
            } else if (kinds[i] == kCondComparison) {
                append(EvaluateComparison(w, error));
            } else {
                append(truthText(w));
            }
            break;
        case kCondLogic:
            // The held number turned out not to be an operand and counts by its truth value: "1
            // and 0" becomes "true and false".
            if (numberPending)
                append(truthText(words[i - 1]));
            numberPending = false;
            if (operatorPending)
                error = true;
            else
                append(w);
            break;
        default:  // operator
            // Only a number may stand left of a separate operator. "abc = 5" is an error and
            // yields the default.
            if (numberPending && !operatorPending) {
                numberPending = false;
                operatorPending = true;
            } else {
                error = true;
            }
            break;
        }
    }
    // A number still held at the end is the last word, since each word that can follow it either
    // clears the flag or sets the error.
    if (!error && numberPending)
        append(truthText(words.back()));
    if (operatorPending)
        error = true;
    if (error)
        return defaultValue;
    // Two values with no operator between them get this far and are rejected by EvaluateFlatLogic.
    const bool v = EvaluateFlatLogic(flat, defaultValue, error);
    return error ? defaultValue : v;
}

}  // namespace

bool EvaluateExpression(std::string_view text, bool defaultValue, bool& error)
{
    // Reset here because the functions below only set the flag, and a leftover true from the
    // caller would turn a valid text into the default.
    error = false;
    const bool v = Evaluate(text, defaultValue, error, 0);
    return error ? defaultValue : v;
}

bool EvaluateCondition(std::string_view text, bool defaultValue)
{
    // The flag is dropped, so the caller cannot tell a malformed condition from one that evaluates
    // to the default.
    bool error = false;
    return EvaluateExpression(text, defaultValue, error);
}
