// libFuzzer target for the note records the user's other installations
// send (history messages of type 61/4): every read stays within the input,
// and a record read is read the same when written again.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    TNoteRecord r;
    bool malformed = false;
    const bool ok = ReadNoteRecord(input, r, malformed);
    check(!(ok && malformed));
    if (!ok) return 0;
    check(r.Name.size() + r.Content.size() <= size);
    const std::string again = WriteNoteRecord(r);
    TNoteRecord back;
    bool bad = true;
    check(ReadNoteRecord(again, back, bad) && !bad);
    check(back.Operation == r.Operation && back.Id == r.Id);
    if (r.Operation != kNoteOpDelete)
        check(back.DateMod == r.DateMod && back.Name == r.Name && back.Kind == r.Kind && back.Content == r.Content);
    return 0;
}
