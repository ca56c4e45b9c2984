/*
 * Cuts saved filter text into a name and key-value items, and converts booleans to and from their
 * stored form, keeping no state between calls.
 */
#include "catalogue/views/FilterState.h"

std::string FilterStateName(std::string_view text)
{
    const size_t eq = text.find('=');
    return eq == std::string_view::npos ? std::string() : std::string(text.substr(0, eq));
}

void ReadFilterState(std::string_view text, const std::function<void(const std::string&, const std::string&)>& item)
{
    // Text without "=" is read as items from its start. "F=a:1;;b" calls item("a", "1"), skips the
    // empty piece, then calls item("b", "").
    if (size_t eq = text.find('='); eq != std::string_view::npos)
        text.remove_prefix(eq + 1);
    while (!text.empty()) {
        const size_t end = text.find(';');
        std::string_view piece = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (piece.empty())
            continue;
        const size_t colon = piece.find(':');
        const std::string key(piece.substr(0, colon));
        const std::string value(colon == std::string_view::npos ? std::string_view() : piece.substr(colon + 1));
        item(key, value);
    }
}

bool ReadStateBool(std::string_view value, bool& result)
{
    size_t i = 0;
    if (i < value.size() && (value[i] == '-' || value[i] == '+'))
        ++i;
    // Refuses an empty value and a lone sign.
    if (i == value.size() || value.size() - i > 18)
        return false;
    // Looks for a non-zero digit instead of building a number: "-1" and "007" are true, "-0" is
    // false.
    bool nonZero = false;
    for (; i < value.size(); ++i) {
        if (value[i] < '0' || value[i] > '9')
            return false;
        nonZero = nonZero || value[i] != '0';
    }
    result = nonZero;
    return true;
}

std::string StateBool(bool value) { return value ? "-1" : "0"; }
