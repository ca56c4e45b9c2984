// libFuzzer target for the directory's readers of outside input: the tags
// of the phone book's server copy and the internal commands of links. A
// tag that reads has a positive id and a contact XML with its name; its
// value re-encodes to itself. A command is one of the four kinds, and an
// element reference that reads names a catalogue and a positive id.
//
// Input layout: the tag name up to the first NUL byte, the rest its value;
// the whole input is also read as a command text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "catalogue/views/DirectoryInput.h"

namespace {

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    const std::string_view name = nul == std::string_view::npos ? input : input.substr(0, nul);
    const std::string_view value = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

    int id = -1;
    std::string xml, reason;
    if (ReadPhoneBookTag(name, value, id, xml, reason)) {
        check(id > 0);
        check(reason.empty());
        check(xml.find("<name>") != std::string::npos);
        check(EncodePhoneBookValue(xml) == value);
    } else {
        check(id == 0 && xml.empty());
        check(value.empty() || !reason.empty());
    }

    const TDirectoryCommand cmd = ParseDirectoryCommand(input);
    switch (cmd.Kind) {
    case TDirectoryCommandKind::About:
        check(cmd.Reference.size() + 6 == size);
        if (cmd.Valid)
            check(cmd.Catalog >= 1 && cmd.Catalog <= 58 && cmd.ID > 0);
        else
            check(cmd.Catalog == 0 && cmd.ID == 0);
        break;
    case TDirectoryCommandKind::ClipboardCopy:
        check(cmd.Text.size() + 13 == size);
        break;
    case TDirectoryCommandKind::SearchCatalog:
        check(size >= 11);
        break;
    case TDirectoryCommandKind::None:
        check(!cmd.Valid && cmd.Text.empty());
        break;
    }
    return 0;
}
