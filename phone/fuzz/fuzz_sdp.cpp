// libFuzzer target for a received SDP body: parsed, and when it reads,
// rendered and parsed again. A conversion error is the only failure; ports
// and payload types stay in range, and the rendering keeps the port and the
// named payloads in their order.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "phone/SipMsg.h"
#include "platform/core/format.h"

namespace {
void check(bool ok)
{
    if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    TSDPObj s;
    try {
        s.Parse(text);
    } catch (const EConvertError&) {
        return 0;
    }
    check(s.AudioPort >= 0 && s.AudioPort <= 65535);
    std::vector<int> named;
    for (const auto& c : s.Codecs) {
        check(c.PayloadType >= 0 && c.PayloadType <= 127);
        if (!c.EncodingName.empty()) named.push_back(c.PayloadType);
    }
    TSDPObj local;
    local.AddCodec(0, 0, "PCMU/8000/1");
    local.AddCodec(8, 1, "PCMA/8000/1");
    local.Intersect(s);
    check(local.Codecs.size() <= s.Codecs.size());
    for (const auto& c : local.Codecs) check(c.PayloadType == 0 || c.PayloadType == 8);
    if (s.AudioPort == 0) return 0;
    const std::string t = s.AsText();
    TSDPObj back;
    back.Parse(t);
    check(back.AudioPort == s.AudioPort);
    std::vector<int> got;
    for (const auto& c : back.Codecs) got.push_back(c.PayloadType);
    check(got == named);
    return 0;
}
