// libFuzzer target for received RTP datagrams: the header checks against a
// running receive state. An accepted packet's payload lies inside the
// datagram, and the state moves only for accepted packets.

#include <cstddef>
#include <cstdint>

#include "phone/Rtp.h"

namespace {
void check(bool ok)
{
    if (!ok) __builtin_trap();
}
}  // namespace

// Byte 0 picks the negotiated payload type; the rest is a series of
// datagrams, each preceded by its length byte.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const int pt = data[0] & 0x7F;
    TRtpReceiveState state;
    size_t pos = 1;
    while (pos < size) {
        const size_t len = data[pos++];
        const size_t n = len < size - pos ? len : size - pos;
        const TRtpReceiveState before = state;
        TRtpPacketInfo info;
        const TRtpVerdict v = CheckRtpPacket(data + pos, n, pt, state, info);
        if (v == TRtpVerdict::Accept) {
            check(info.Offset >= kRtpHeaderBytes && info.Offset + info.Length <= n);
            check(info.Lost >= 0 && info.Lost < kRtpRestartDistance);
            check(state.Started && state.Sequence == info.Sequence);
        } else {
            check(state.Started == before.Started && state.Sequence == before.Sequence);
        }
        pos += n;
    }
    return 0;
}
