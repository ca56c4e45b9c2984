#pragma once
// Fills a request's view template: every "__NAME__" of a known name is
// replaced in one pass over the template, so text that a value brings in
// is never read as a placeholder again. Values come from the service and
// from answers and are HTML-escaped on the way in; the caller's own
// fields are escaped too. Known names, the first of a name winning:
// STATUS, VERSION (1), the attributes in list order, CLIENTVERSION,
// SESSION_ID, DATEADD, DATEMOD, DATESTART, DATEEND.
//
// Pure: any thread.

#include <string>
#include <string_view>

class TTagAttribs;

struct TUcbTemplateFields {
    int Status = 0;
    std::string ClientVersion;
    std::string SessionId;  // a secret of the session: never logged
    std::string DateAdd, DateMod, DateStart, DateEnd;  // already formatted
};

std::string FillUcbTemplate(std::string_view templ, const TTagAttribs& values, const TUcbTemplateFields& fields);
