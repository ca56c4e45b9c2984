/*
 * Checks the RTP header code on hand-built packets, without sockets. Packets are written by
 * WriteRtpHeader, bent where a case needs it, and given to CheckRtpPacket, whose verdict, packet
 * info and receive state are compared with a table row. The state carries the last accepted
 * sequence number from packet to packet, so each row starts from a state of its own.
 */
#include <gtest/gtest.h>

#include <vector>

#include "phone/Rtp.h"

namespace {

// Builds a valid 12-byte header, then overwrites the first byte, which holds version, padding bit,
// extension bit and CSRC count. This lets a row claim parts that Rest does not contain.
std::vector<uint8_t> Packet(uint8_t First, int Pt, uint16_t Seq, std::vector<uint8_t> Rest)
{
    std::vector<uint8_t> P;
    WriteRtpHeader(P, Pt, Seq, 1000, 0x11223344);
    P[0] = First;
    P.insert(P.end(), Rest.begin(), Rest.end());
    return P;
}

}  // namespace

TEST(Rtp, HeaderChecks)
{
    struct TRow {
        const char* Name;
        std::vector<uint8_t> Data;
        TRtpVerdict Verdict;
        size_t Offset, Length;
    };
    // The extension header gives a length of 1 word, so 4 bytes of nines follow it. The payload
    // starts at 12 + 4 + 4 = 20 and is the last 3 bytes.
    const std::vector<uint8_t> Ext = {0xBE, 0xDE, 0, 1, 9, 9, 9, 9, 1, 2, 3};
    // The last byte of a padded packet counts the padding, itself included: {1, 2, 3, 0, 2} leaves
    // 3 bytes of voice. 0x8F claims 15 CSRCs, 60 bytes, where only 4 follow.
    const TRow Rows[] = {
        {"11 bytes", std::vector<uint8_t>(11, 0x80), TRtpVerdict::TooShort, 0, 0},
        {"header only", Packet(0x80, 8, 5, {}), TRtpVerdict::Accept, 12, 0},
        {"plain", Packet(0x80, 8, 5, {1, 2, 3}), TRtpVerdict::Accept, 12, 3},
        {"version 1", Packet(0x40, 8, 5, {1}), TRtpVerdict::BadVersion, 0, 0},
        {"version 3", Packet(0xC0, 8, 5, {1}), TRtpVerdict::BadVersion, 0, 0},
        {"other payload type", Packet(0x80, 0, 5, {1}), TRtpVerdict::WrongType, 0, 0},
        {"two CSRCs", Packet(0x82, 8, 5, {0, 0, 0, 1, 0, 0, 0, 2, 7}), TRtpVerdict::Accept, 20, 1},
        {"CSRCs past the end", Packet(0x8F, 8, 5, {1, 2, 3, 4}), TRtpVerdict::Malformed, 0, 0},
        {"extension skipped", Packet(0x90, 8, 5, Ext), TRtpVerdict::Accept, 20, 3},
        {"extension past the end", Packet(0x90, 8, 5, {0xBE, 0xDE, 0, 9, 1}), TRtpVerdict::Malformed, 0, 0},
        {"extension header cut", Packet(0x90, 8, 5, {0xBE, 0xDE}), TRtpVerdict::Malformed, 0, 0},
        {"padding", Packet(0xA0, 8, 5, {1, 2, 3, 0, 2}), TRtpVerdict::Accept, 12, 3},
        {"padding of all", Packet(0xA0, 8, 5, {0, 0, 3}), TRtpVerdict::Accept, 12, 0},
        {"padding too long", Packet(0xA0, 8, 5, {1, 9}), TRtpVerdict::Malformed, 0, 0},
        {"padding into CSRCs", Packet(0xA1, 8, 5, {0, 0, 0, 6}), TRtpVerdict::Malformed, 0, 0},
        {"padding of zero", Packet(0xA0, 8, 5, {1, 0}), TRtpVerdict::Malformed, 0, 0},
    };
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        TRtpReceiveState S;
        TRtpPacketInfo I;
        EXPECT_EQ(CheckRtpPacket(R.Data.data(), R.Data.size(), 8, S, I), R.Verdict);
        // A rejected packet must not start the stream, or its number would become the base for
        // judging the next one.
        EXPECT_EQ(S.Started, R.Verdict == TRtpVerdict::Accept);
        if (R.Verdict == TRtpVerdict::Accept) {
            EXPECT_EQ(I.Offset, R.Offset);
            EXPECT_EQ(I.Length, R.Length);
            EXPECT_EQ(S.Sequence, 5);
        }
    }
}

TEST(Rtp, SequenceNumbers)
{
    struct TRow {
        uint16_t Last;
        uint16_t Seq;
        TRtpVerdict Verdict;
        int Lost;
        bool Restart;
    };
    // Lost counts the numbers skipped: 100 to 104 misses 101, 102 and 103. From 65534 to 1 only
    // 65535 is missing, as 0 is not counted. A step of 256 is still loss, 255 packets; 257 is a
    // restart and reports none.
    const TRow Rows[] = {
        {100, 101, TRtpVerdict::Accept, 0, false},
        {100, 104, TRtpVerdict::Accept, 3, false},
        {100, 100, TRtpVerdict::Late, 0, false},       // repeated
        {100, 99, TRtpVerdict::Late, 0, false},
        {300, 44, TRtpVerdict::Late, 0, false},        // 256 behind: late
        {300, 43, TRtpVerdict::Accept, 0, true},       // 257 behind: a new numbering
        {65535, 1, TRtpVerdict::Accept, 0, false},     // our own wrap skips 0
        {65535, 0, TRtpVerdict::Accept, 0, false},     // others' wrap
        {65534, 1, TRtpVerdict::Accept, 1, false},
        {2, 65530, TRtpVerdict::Late, 0, false},       // from before the wrap
        {100, 357, TRtpVerdict::Accept, 0, true},      // a jump forward of more than 256
        {100, 356, TRtpVerdict::Accept, 255, false},
    };
    for (const TRow& R : Rows) {
        SCOPED_TRACE(std::to_string(R.Last) + " -> " + std::to_string(R.Seq));
        TRtpReceiveState S{true, R.Last};
        TRtpPacketInfo I;
        const std::vector<uint8_t> P = Packet(0x80, 18, R.Seq, {1});
        EXPECT_EQ(CheckRtpPacket(P.data(), P.size(), 18, S, I), R.Verdict);
        EXPECT_EQ(I.Lost, R.Lost);
        EXPECT_EQ(I.Restart, R.Restart);
        // A late packet leaves the state alone, so the stream does not step back.
        EXPECT_EQ(S.Sequence, R.Verdict == TRtpVerdict::Accept ? R.Seq : R.Last);
    }
    EXPECT_EQ(NextRtpSequence(65535), 1);
    EXPECT_EQ(NextRtpSequence(0), 1);
    EXPECT_EQ(NextRtpSequence(7), 8);
}

TEST(Rtp, HeaderWeSend)
{
    std::vector<uint8_t> P;
    // Every byte of the numbers differs, so a swapped byte order would show.
    WriteRtpHeader(P, 18, 0x0102, 0x03040506, 0x0708090A);
    EXPECT_EQ(P, (std::vector<uint8_t>{0x80, 18, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}
