// The program's resource table.

#include "SDK/gui/ProgramResources.h"

#include <map>
#include <utility>

#include "platform/core/stringlist.h"

namespace {

using TTable = std::map<std::string, std::string, TCp1251TextLess>;

// Registered resources; built-in ones are looked up after them.
TTable& Registered(TResourceKind kind)
{
    // Built on the first call, so resources can be registered during static initialisation.
    static TTable bitmaps, icons;
    return kind == TResourceKind::Bitmap ? bitmaps : icons;
}

}  // namespace

std::string_view FindProgramResource(TResourceKind kind, std::string_view name)
{
    TTable& table = Registered(kind);
    auto it = table.find(std::string(name));
    // Registered bytes win over a built-in resource of the same name. The view points into the
    // stored string, so it holds only until that entry is replaced or removed.
    if (it != table.end())
        return it->second;
    const TBuiltInResource* builtIn = kind == TResourceKind::Bitmap ? kBuiltInBitmaps : kBuiltInIcons;
    const int count = kind == TResourceKind::Bitmap ? kBuiltInBitmapCount : kBuiltInIconCount;
    for (int i = 0; i < count; ++i) {
        if (Cp1251SameText(builtIn[i].Name, name))
            return {reinterpret_cast<const char*>(builtIn[i].Data), builtIn[i].Size};
    }
    return {};
}

void RegisterProgramResource(TResourceKind kind, std::string_view name, std::string bytes)
{
    TTable& table = Registered(kind);
    // Only the registered entry goes; a built-in resource of that name becomes visible again.
    if (bytes.empty())
        table.erase(std::string(name));
    else
        table[std::string(name)] = std::move(bytes);
}
