#pragma once
// The reader of filter state texts, on its own (no window layer): the
// state name before the first "=", then items cut at every ";", each split
// at its first ":" into key and value. Texts come from the user's profile,
// which other programs and older versions may have written.

#include <functional>
#include <string>
#include <string_view>

// The state name of a text: what stands before its first "=" (empty when
// there is none).
std::string FilterStateName(std::string_view text);
// Calls item(key, value) for every non-empty item of the text, in order.
void ReadFilterState(std::string_view text, const std::function<void(const std::string&, const std::string&)>& item);
// A boolean value: any whole number (sign allowed, at most 18 digits),
// non-zero true; false when the text is no number (the value is then left
// alone).
bool ReadStateBool(std::string_view value, bool& result);
// "-1" or "0".
std::string StateBool(bool value);
