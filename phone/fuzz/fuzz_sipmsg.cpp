// libFuzzer target for a received SIP datagram: parsed, rendered and looked
// up. The rendering carries the body's real length, every parsed header can
// be found by its name, a status code is only read from a status line, and
// the wire form reads back to the same start line.

#include <cstddef>
#include <cstdint>
#include <string>

#include "phone/SipMsg.h"

namespace {
void check(bool ok)
{
    if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    TSipMsg m;
    m.Parse(text);
    if (!m.StartLine.starts_with("SIP")) check(m.StatusCode == 0);
    if (m.StatusCode == -1) check(m.Reason.empty());
    for (const auto& h : m.Headers) check(m.FindHeader(h.Name) != nullptr);
    const std::string t = m.AsText();
    check(t.find("Content-Length: " + std::to_string(m.Body.size()) + "\r\n\r\n") != std::string::npos);
    check(t.size() >= m.Body.size());
    // The wire form reads back to the same start line; only windows-1251's
    // one unassigned byte has no Unicode form to come back from.
    TSipMsg again;
    again.Parse(m.AsWireText());
    check(again.StartLine == m.StartLine || m.StartLine.empty() || m.StartLine.find('\x98') != std::string::npos);
    return 0;
}
