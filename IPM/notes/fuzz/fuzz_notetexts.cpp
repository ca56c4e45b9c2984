// libFuzzer target for the texts of the note objects the server keeps:
// the input is read as a desktop text (of the default desktop and of
// another one) and as a note's layout text. A desktop read, written and
// read again keeps its values; a layout written and read again is the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "IPM/notes/ControlNotepad.h"

namespace {

void check(bool ok)
{
    if (!ok) __builtin_trap();
}

void Desktop(std::string_view text, int id)
{
    // The default desktop starts with its own name, as the controller's
    // does (an empty name read for it means that name).
    TNoteDesktop d;
    d.Id = id;
    if (id == 0) d.Name = DefaultDesktopName();
    DesktopFromText(text, d);
    TNoteDesktop back;
    back.Id = id;
    DesktopFromText(DesktopToText(d), back);
    check(back.Name == d.Name && back.ViewStyle == d.ViewStyle && back.SortColumn == d.SortColumn &&
          back.SortDirection == d.SortDirection);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    Desktop(input, 0);
    Desktop(input, 1500);
    TOneNote n;
    LayoutFromText(input, n.Desktop, n.LargePos, n.SmallPos);
    TOneNote m;
    LayoutFromText(LayoutToText(n), m.Desktop, m.LargePos, m.SmallPos);
    check(m.Desktop == n.Desktop && m.LargePos == n.LargePos && m.SmallPos == n.SmallPos);
    return 0;
}
