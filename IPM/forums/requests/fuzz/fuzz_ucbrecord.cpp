// libFuzzer target for the request records a service pushes: the input is
// read as a record; a record read lies within the input, is written back
// to the same bytes (past the header's free bytes and the tail of kinds
// that end early), and its content's items and times are read.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "IPM/forums/requests/RequestRecord.h"
#include "richformat/HtmlTokenizer.h"

namespace {

void check(bool ok)
{
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    TUcbRecord r;
    if (!ReadUcbRecord(in, r))
        return 0;
    check(r.Text.size() <= size);
    const std::string out = WriteUcbRecord(r);
    check(out.size() <= size);
    check(out.substr(3) == in.substr(3, out.size() - 3));
    TTagAttribs items;
    ReadUcbContent(r.Text, items);
    (void)UcbContentTime(items, "eventdatestart");
    std::string view, edit;
    if (SplitUcbSkin(r.Text, view, edit))
        check(view.size() + edit.size() <= r.Text.size());
    return 0;
}
