#pragma once
// RTP as the phone speaks it (RFC 3550): the 12-byte header it sends, and
// the checks of a received datagram against the call's negotiated payload
// type and the last sequence number taken. Pure functions; no RTCP.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t kRtpHeaderBytes = 12;
// A jump of more sequence numbers than this, either way, is a new numbering
// (the far end restarted its stream), not a loss or a late packet.
constexpr int kRtpRestartDistance = 256;

enum class TRtpVerdict {
    Accept,          // decode Length bytes from Offset with Lost frames lost
    TooShort,        // 11 bytes or fewer
    BadVersion,      // not version 2
    WrongType,       // another payload type than negotiated
    Malformed,       // CSRC list, extension or padding run past the datagram
    Late,            // repeated, or older than the last packet taken
};

struct TRtpReceiveState {
    bool Started = false;     // a packet was taken
    uint16_t Sequence = 0;    // the last one taken
};

struct TRtpPacketInfo {
    size_t Offset = 0;        // payload start
    size_t Length = 0;        // payload bytes (0: nothing to decode)
    int Lost = 0;             // packets missing before this one
    int PayloadType = 0;
    uint16_t Sequence = 0;
    bool Restart = false;     // a new numbering began here
    bool Marker = false;
    bool Extension = false;
    int CsrcCount = 0;
    int Padding = 0;
};

// Checks a datagram; an accepted packet updates State. Each check that
// fails leaves State as it was.
TRtpVerdict CheckRtpPacket(const uint8_t* Data, size_t Length, int PayloadType, TRtpReceiveState& State,
                           TRtpPacketInfo& Info);

// Writes the header of a packet we send: version 2, no padding, extension
// or CSRC, marker clear.
void WriteRtpHeader(std::vector<uint8_t>& Packet, int PayloadType, uint16_t Sequence, uint32_t Timestamp,
                    uint32_t Ssrc);

// The sequence number after Seq: 65535 wraps to 1, so 0 never follows a wrap.
inline uint16_t NextRtpSequence(uint16_t Seq) { return Seq == 0xFFFF ? 1 : uint16_t(Seq + 1); }
