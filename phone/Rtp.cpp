/*
 * Checks received RTP datagrams and writes the header of those sent, keeping no state besides what
 * the caller passes in. A check runs from the fixed header through the variable layout to the
 * sequence number, and State changes in the last step, when nothing can refuse the packet any
 * more.
 */
#include "phone/Rtp.h"

namespace {

uint16_t Be16(const uint8_t* P) { return uint16_t(P[0] << 8 | P[1]); }

// Network byte order, highest byte first: Put(V, 0x1234, 2) appends 0x12, then 0x34.
void Put(std::vector<uint8_t>& V, uint32_t X, int Bytes)
{
    for (int i = Bytes - 1; i >= 0; --i) V.push_back(uint8_t(X >> (8 * i)));
}

}  // namespace

TRtpVerdict CheckRtpPacket(const uint8_t* Data, size_t Length, int PayloadType, TRtpReceiveState& State,
                           TRtpPacketInfo& Info)
{
    Info = TRtpPacketInfo{};
    if (Length < kRtpHeaderBytes) return TRtpVerdict::TooShort;
    if ((Data[0] & 0xC0) != 0x80) return TRtpVerdict::BadVersion;
    Info.PayloadType = Data[1] & 0x7F;
    if (Info.PayloadType != PayloadType) return TRtpVerdict::WrongType;
    Info.Marker = (Data[1] & 0x80) != 0;
    Info.Sequence = Be16(Data + 2);

    // The layout first: CSRC list, extension and padding must fit the
    // datagram before anything of the packet is believed.
    size_t Header = kRtpHeaderBytes;
    Info.CsrcCount = Data[0] & 0x0F;
    Header += 4 * size_t(Info.CsrcCount);
    if (Header > Length) return TRtpVerdict::Malformed;
    if (Data[0] & 0x10) {
        Info.Extension = true;
        if (Header + 4 > Length) return TRtpVerdict::Malformed;
        // The length field counts 32-bit words after the extension's own 4 bytes: 2 adds 4 + 8 =
        // 12.
        Header += 4 + 4 * size_t(Be16(Data + Header + 2));
        if (Header > Length) return TRtpVerdict::Malformed;
    }
    size_t End = Length;
    if (Data[0] & 0x20) {
        Info.Padding = Data[Length - 1];
        // The count includes its own byte, so 0 is impossible; it may use up the whole rest, which
        // leaves an empty payload.
        if (Info.Padding == 0 || size_t(Info.Padding) > Length - Header) return TRtpVerdict::Malformed;
        End -= size_t(Info.Padding);
    }

    // Sequence numbers compared modulo 2^16.
    if (State.Started) {
        // From 65534 to 2, Ahead is 4 and Lost 3; the skipped 0 brings it to 2, for 65535 and 1.
        const uint16_t Ahead = uint16_t(Info.Sequence - State.Sequence);
        if (Ahead == 0 || Ahead >= 0x8000) {
            const int Behind = Ahead == 0 ? 0 : 0x10000 - Ahead;
            if (Behind <= kRtpRestartDistance) return TRtpVerdict::Late;
            Info.Restart = true;
        } else if (Ahead > kRtpRestartDistance) {
            Info.Restart = true;
        } else {
            Info.Lost = Ahead - 1;
            // Our own senders skip 0 after 65535; that gap is no loss.
            if (Info.Sequence < State.Sequence && Info.Sequence != 0 && Info.Lost > 0) --Info.Lost;
        }
    }
    State.Started = true;
    State.Sequence = Info.Sequence;
    Info.Offset = Header;
    Info.Length = End - Header;
    return TRtpVerdict::Accept;
}

void WriteRtpHeader(std::vector<uint8_t>& Packet, int PayloadType, uint16_t Sequence, uint32_t Timestamp,
                    uint32_t Ssrc)
{
    Packet.push_back(0x80);
    Packet.push_back(uint8_t(PayloadType & 0x7F));
    Put(Packet, Sequence, 2);
    Put(Packet, Timestamp, 4);
    Put(Packet, Ssrc, 4);
}
