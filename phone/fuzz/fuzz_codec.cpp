// libFuzzer target for the codecs' packet framing: a payload of any length
// with any lost-frame count is decoded by G.711 and, when its library
// loads, G.729a; every frame handed over is whole and of the codec's size,
// and no more frames come out than the payload and the losses allow.

#include <cstddef>
#include <cstdint>

#include "phone/Codecs.h"

namespace {
void check(bool ok)
{
    if (!ok) __builtin_trap();
}
}  // namespace

// Byte 0: the lost-frame count; byte 1 picks the codec; the rest is the payload.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const int lost = data[0] % 8;
    static const int kTypes[] = {0, 8, 18};
    const int pt = kTypes[data[1] % 3];
    static bool g729 = TCodecs::IsAvailable(18);
    if (pt == 18 && !g729) return 0;
    TCodecs c;
    audio::TWaveFormat f;
    c.Select(pt, "", f);
    const uint8_t* payload = data + 2;
    const int length = int(size - 2);
    int frames = 0;
    c.Decode(payload, length, lost, [&](const int16_t* s, int bytes) {
        check(s != nullptr && bytes >= 0 && bytes % 2 == 0);
        if (pt == 18) check(bytes == 160);
        ++frames;
    });
    if (pt == 18) check(frames <= length / 10 + 2);
    else check(frames == (length == 0 ? 1 : (length + 1023) / 1024));
    return 0;
}
