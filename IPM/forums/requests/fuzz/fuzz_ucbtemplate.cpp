// libFuzzer target for the request window's template fill: the input is
// cut into a skin document and a list of values (at the first NUL). No
// markup character of a value reaches the page unescaped: the filled text
// has no more '<', '>' and '"' than the template itself.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "IPM/forums/requests/RequestRecord.h"
#include "IPM/forums/requests/RequestTemplate.h"
#include "richformat/HtmlTokenizer.h"

namespace {

void check(bool ok)
{
    if (!ok) __builtin_trap();
}

size_t Count(std::string_view s, char c) { return size_t(std::count(s.begin(), s.end(), c)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const size_t cut = in.find('\0');
    const std::string_view doc = in.substr(0, cut);
    const std::string_view list = cut == std::string_view::npos ? std::string_view() : in.substr(cut + 1);
    std::string view, edit;
    SplitUcbSkin(doc, view, edit);
    TTagAttribs values;
    values.LoadTaggedText(edit);
    values.LoadTaggedText(list);
    TUcbTemplateFields f;
    f.SessionId = "<s>";
    f.ClientVersion = "1&2";
    const std::string page = FillUcbTemplate(view, values, f);
    // Placeholders only ever bring in escaped text.
    check(Count(page, '<') <= Count(view, '<'));
    check(Count(page, '>') <= Count(view, '>'));
    check(Count(page, '"') <= Count(view, '"'));
    return 0;
}
