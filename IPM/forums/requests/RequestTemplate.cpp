/*
 * Builds a table of escaped values by name, then copies the template to the output and swaps in
 * the values it finds. The scan moves only through the template and never through the output,
 * which is why inserted text is not expanded again.
 */
#include "IPM/forums/requests/RequestTemplate.h"

#include <map>

#include "SDK/StrFunctions.h"
#include "richformat/HtmlTokenizer.h"

std::string FillUcbTemplate(std::string_view templ, const TTagAttribs& values, const TUcbTemplateFields& f)
{
    std::map<std::string, std::string, std::less<>> names;
    const auto add = [&names](const std::string& name, std::string_view value) {
        // emplace leaves an existing entry alone, so the order of the add calls below sets which
        // value wins.
        if (!name.empty())
            names.emplace(name, EscapeHtml(value));
    };
    add("STATUS", std::to_string(f.Status));
    add("VERSION", "1");
    for (int i = 0; i < values.Count(); ++i) {
        const TAttrRec r = values.GetItem(i);
        add(r.Name, r.Value);
    }
    add("CLIENTVERSION", f.ClientVersion);
    add("SESSION_ID", f.SessionId);
    add("DATEADD", f.DateAdd);
    add("DATEMOD", f.DateMod);
    add("DATESTART", f.DateStart);
    add("DATEEND", f.DateEnd);

    std::string out;
    out.reserve(templ.size());
    size_t i = 0;
    while (i < templ.size()) {
        const size_t at = templ.find("__", i);
        if (at == std::string_view::npos) {
            out.append(templ.substr(i));
            break;
        }
        out.append(templ.substr(i, at - i));
        const size_t end = templ.find("__", at + 2);
        if (end != std::string_view::npos) {
            // An unknown name's closing "__" can still open the next one: with only B known,
            // "__A__B__" becomes "__A" and B's value.
            const auto it = names.find(templ.substr(at + 2, end - at - 2));
            if (it != names.end()) {
                out += it->second;
                i = end + 2;
                continue;
            }
        }
        // Not a placeholder here: one underscore on, so "___NAME__" still
        // finds its name.
        out += '_';
        i = at + 1;
    }
    return out;
}
