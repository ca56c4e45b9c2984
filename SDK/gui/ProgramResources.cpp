// The program's resource table.

#include "SDK/gui/ProgramResources.h"

#include <map>
#include <utility>

namespace {

struct TNoCaseLess {
    bool operator()(const std::string& a, const std::string& b) const
    {
        size_t n = a.size() < b.size() ? a.size() : b.size();
        for (size_t i = 0; i < n; ++i) {
            unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
            if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
            if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
            if (x != y)
                return x < y;
        }
        return a.size() < b.size();
    }
};

using TTable = std::map<std::string, std::string, TNoCaseLess>;

// Registered resources; built-in ones are looked up after them.
TTable& Registered(TResourceKind kind)
{
    static TTable bitmaps, icons;
    return kind == TResourceKind::Bitmap ? bitmaps : icons;
}

}  // namespace

std::string_view FindProgramResource(TResourceKind kind, std::string_view name)
{
    TTable& table = Registered(kind);
    auto it = table.find(std::string(name));
    if (it != table.end())
        return it->second;
    if (kind == TResourceKind::Bitmap) {
        TNoCaseLess less;
        const std::string key(name);
        for (int i = 0; i < kBuiltInBitmapCount; ++i) {
            const std::string n = kBuiltInBitmaps[i].Name;
            if (!less(n, key) && !less(key, n))
                return {reinterpret_cast<const char*>(kBuiltInBitmaps[i].Data),
                        kBuiltInBitmaps[i].Size};
        }
    }
    return {};
}

void RegisterProgramResource(TResourceKind kind, std::string_view name, std::string bytes)
{
    TTable& table = Registered(kind);
    if (bytes.empty())
        table.erase(std::string(name));
    else
        table[std::string(name)] = std::move(bytes);
}
