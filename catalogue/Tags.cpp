#include "catalogue/Tags.h"

#include <charconv>

std::string GetTagValue(std::string_view key, std::string_view content)
{
    const std::string open = "<" + std::string(key) + ">";
    const size_t start = content.find(open);
    if (start == std::string_view::npos) return {};
    const size_t from = start + open.size();
    const std::string close = "</" + std::string(key) + ">";
    const size_t end = content.find(close, from);
    if (end == std::string_view::npos) return {};
    const std::string_view value = content.substr(from, end - from);
    // Fields do not nest: a second opening tag before the closing one means
    // the first field was never closed, and an unclosed field is empty.
    if (value.find(open) != std::string_view::npos) return {};
    return std::string(value);
}

bool HasTag(std::string_view key, std::string_view content)
{
    return content.find("<" + std::string(key) + ">") != std::string_view::npos;
}

int GetTagInt(std::string_view key, std::string_view content, int def)
{
    const std::string v = GetTagValue(key, content);
    if (v.empty()) return def;
    const char* first = v.data();
    const char* last = v.data() + v.size();
    if (*first == '+') ++first;
    if (first == last) return def;
    int n = 0;
    const auto r = std::from_chars(first, last, n);
    if (r.ec != std::errc() || r.ptr != last) return def;
    return n;
}

int GetTagIntOrZero(std::string_view key, std::string_view content)
{
    return GetTagInt(key, content, 0);
}
