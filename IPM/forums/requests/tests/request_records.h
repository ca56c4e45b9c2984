// Records and contents of service requests for the tests: request ids
// numbered in their last byte, the user id of 1002 (the first four bytes,
// as the server matches it against the user's own object).
#pragma once

#include <cstdint>
#include <string>

#include "IPM/forums/requests/RequestRecord.h"
#include "SDK/StrFunctions.h"

namespace ucbtest {

inline TGuidBytes Sid(uint8_t n)
{
    TGuidBytes g{};
    g[0] = 0x5A;
    g[15] = n;
    return g;
}

inline TGuidBytes Uid()
{
    TGuidBytes g{};
    g[0] = 1002 & 0xFF;
    g[1] = 1002 >> 8;
    return g;
}

inline std::string Record(uint8_t kind, uint8_t sid, int32_t status = 0, const std::string& text = "")
{
    TUcbRecord r;
    r.Kind = kind;
    r.Uid = Uid();
    r.Sid = Sid(sid);
    r.Status = status;
    r.Text = text;
    return WriteUcbRecord(r);
}

// A request's content: its skin, start of its show window and the
// question as an initial value.
inline std::string Request(const std::string& q, const std::string& skin = "ucb.vote", int64_t start = 0)
{
    return "<skin>" + skin + "</skin><eventdatestart>" + std::to_string(start) +
           "</eventdatestart><initvalues><q>" + EscapeHtml(q) + "</q></initvalues>";
}

}  // namespace ucbtest
