// libFuzzer target for the URI and header functions: whatever they cut
// comes from their input, and the UTF-8 reading never grows the text.
//
// Input layout: byte 0 a word number, then two texts split at the first NUL.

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
    if (size < 1) return 0;
    const int n = data[0] % 8;
    const std::string all(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t nul = all.find('\0');
    const std::string a = all.substr(0, nul);
    const std::string b = nul == std::string::npos ? std::string() : all.substr(nul + 1);
    check(a.find(UriOfHeader(a)) != std::string::npos);
    check(a.find(UserOfUri(a)) != std::string::npos);
    check(a.find(HostOfUri(a)) != std::string::npos);
    check(a.find(BranchOfVia(a)) != std::string::npos);
    check(a.find(NthWord(n, a)) != std::string::npos);
    const std::string uri = MakeSipUri(a, b);
    check(uri.starts_with("sip:") && uri.find('@') != std::string::npos);
    check(SipUtf8ToCp1251(a).size() <= a.size());
    TSipMsg m;
    m.AddHeader(a, b);
    m.SetHeader(a, a);
    check(m.HeaderValue(a) == a);
    return 0;
}
