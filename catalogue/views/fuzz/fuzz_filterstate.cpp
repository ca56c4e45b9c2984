// libFuzzer target for the reader of filter state texts, which come from
// the user's profile. Every item read has a key without ";" and a value
// without ";"; the key holds no ":"; writing the items back and reading
// them again gives the same items; a boolean read is only ever "a number".

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/views/FilterState.h"

namespace {

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

using Items = std::vector<std::pair<std::string, std::string>>;

Items Read(std::string_view text)
{
    Items items;
    ReadFilterState(text, [&](const std::string& k, const std::string& v) { items.emplace_back(k, v); });
    return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Items items = Read(text);
    size_t total = 0;
    for (const auto& [key, value] : items) {
        check(key.find(';') == std::string::npos && value.find(';') == std::string::npos);
        check(key.find(':') == std::string::npos);
        total += key.size() + value.size();
        bool b = true;
        if (ReadStateBool(value, b)) {
            check(!value.empty());
            for (char c : value)
                check((c >= '0' && c <= '9') || c == '-' || c == '+');
        }
    }
    check(total <= text.size());
    // Written back under a plain name, the items read the same.
    std::string again = "f=";
    for (const auto& [key, value] : items)
        again += key + ":" + value + ";";
    const Items back = Read(again);
    // An item without ":" comes back with an empty value and the same key.
    check(back.size() == items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        check(back[i].first == items[i].first);
        check(back[i].second == items[i].second);
    }
    check(FilterStateName(again) == "f");
    return 0;
}
