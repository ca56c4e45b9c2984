#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "phone/Codecs.h"

namespace {

std::vector<int16_t> Sine(int N, double Hz, double Amp)
{
    std::vector<int16_t> S(static_cast<size_t>(N));
    // The sampling rate is fixed at 8000, so 1000 Hz repeats every 8 samples and peaks at sample
    // 2. Amp must stay within int16_t.
    for (int i = 0; i < N; ++i) S[size_t(i)] = int16_t(Amp * std::sin(2 * M_PI * Hz * i / 8000));
    return S;
}

// The best normalised correlation of B against A over lags 0..MaxLag
// (B delayed by the lag).
double BestCorrelation(const std::vector<int16_t>& A, const std::vector<int16_t>& B, int MaxLag)
{
    // -1 is also the result when no lag has sound in both signals, which fails any threshold used
    // here.
    double Best = -1;
    for (int Lag = 0; Lag <= MaxLag; ++Lag) {
        double Sab = 0, Saa = 0, Sbb = 0;
        for (size_t i = 0; i + size_t(Lag) < B.size() && i < A.size(); ++i) {
            const double a = A[i], b = B[i + size_t(Lag)];
            Sab += a * b;
            Saa += a * a;
            Sbb += b * b;
        }
        if (Saa > 0 && Sbb > 0) Best = std::max(Best, Sab / std::sqrt(Saa * Sbb));
    }
    return Best;
}

// Restores a library name a test changed.
struct TLibraryName {
    std::string& Name;
    std::string Saved;
    // Saved is copied before Name is overwritten. Two of these on one name unwind in reverse
    // order, so the first one's saved value is what remains.
    TLibraryName(std::string& N, const std::string& New) : Name(N), Saved(N) { Name = New; }
    ~TLibraryName() { Name = Saved; }
};

}  // namespace

TEST(Codecs, G711KnownValuesAndClipping)
{
    struct TRow {
        int16_t Sample;
        uint8_t Ulaw, Alaw;
    };
    // Samples beyond 32635 code the same as 32635. 0 and -1 differ only in the sign bit, and 255
    // and 256 share a u-law code but not an A-law one.
    const TRow Rows[] = {
        {0, 255, 213},       {-1, 0x7F, 0x55},      {32767, 0x80, 0xAA}, {32635, 0x80, 0xAA},
        {-32768, 0x00, 0x2A}, {-32635, 0x00, 0x2A}, {255, 0xE7, 0xDA},   {256, 0xE7, 0xC5},
    };
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Sample);
        EXPECT_EQ(G711LinearToUlaw(R.Sample), R.Ulaw);
        EXPECT_EQ(G711LinearToAlaw(R.Sample), R.Alaw);
    }
    struct TDec {
        uint8_t Byte;
        int16_t Ulaw, Alaw;
    };
    const TDec Decs[] = {{0x00, -32124, -5504}, {0xFF, 0, 848}, {0x80, 32124, 5504}, {0xD5, 716, 8}, {0xAA, 5372, 32256}};
    for (const TDec& D : Decs) {
        SCOPED_TRACE(int(D.Byte));
        EXPECT_EQ(G711UlawToLinear(D.Byte), D.Ulaw);
        EXPECT_EQ(G711AlawToLinear(D.Byte), D.Alaw);
    }
    // Every sample comes back within its step: 1/16 of its size and more
    // for the smallest ones.
    for (int S = -32768; S <= 32767; S += 7) {
        // The floor of 132 holds up to a size of 2096; at 16000 the tolerance is 1001.
        const double Tol = std::max(std::abs(S) / 16.0 + 1, 132.0);
        // The encoder clips, so -32768 is compared with -32635.
        ASSERT_NEAR(G711UlawToLinear(G711LinearToUlaw(int16_t(S))), std::clamp(S, -32635, 32635), Tol) << S;
        ASSERT_NEAR(G711AlawToLinear(G711LinearToAlaw(int16_t(S))), std::clamp(S, -32635, 32635), Tol) << S;
    }
}

TEST(Codecs, G711FramesThroughTheSet)
{
    const std::vector<int16_t> S = Sine(160, 1000, 12000);
    for (int Pt : {0, 8}) {
        SCOPED_TRACE(Pt);
        TCodecs C;
        audio::TWaveFormat F;
        C.Select(Pt, Pt ? "PCMA" : "PCMU", F);
        EXPECT_EQ(F.SamplesPerSec, 8000u);
        EXPECT_EQ(C.CodecName(), Pt ? "g711a" : "g711u");
        std::vector<uint8_t> Packet;
        C.Encode(Packet, S.data(), 320);
        ASSERT_EQ(Packet.size(), 160u);
        int Calls = 0;
        std::vector<int16_t> Out;
        C.Decode(Packet.data(), 160, 3, [&](const int16_t* P, int Bytes) {
            ++Calls;
            Out.assign(P, P + Bytes / 2);
        });
        EXPECT_EQ(Calls, 1);  // lost frames are not concealed by G.711
        // Lag 0 is enough because G.711 adds no delay.
        EXPECT_GT(BestCorrelation(S, Out, 0), 0.999);
        // A long packet (ptime 187.5 ms) comes out whole, in parts.
        std::vector<uint8_t> Long(1500, Pt ? 0xD5 : 0xFF);
        int Samples = 0;
        Calls = 0;
        C.Decode(Long.data(), 1500, 0, [&](const int16_t*, int Bytes) {
            ++Calls;
            Samples += Bytes / 2;
        });
        EXPECT_EQ(Samples, 1500);
        // Two calls show that one part holds fewer than 1500 samples, so a callback must not
        // expect a packet in one piece.
        EXPECT_EQ(Calls, 2);
    }
}

TEST(Codecs, SelectErrorsLeaveNoCodec)
{
    TCodecs C;
    EXPECT_EQ(C.CodecName(), "");
    EXPECT_EQ(C.Payload, -1);
    audio::TWaveFormat F;
    for (int Pt : {3, 97, -1, 1000}) {
        SCOPED_TRACE(Pt);
        // A working codec is selected first, so the checks show that a failed Select drops it
        // instead of leaving it in use.
        C.Select(0, "PCMU", F);
        try {
            C.Select(Pt, "GSM", F);
            ADD_FAILURE() << "selected";
        } catch (const ECodecError& E) {
            EXPECT_STREQ(E.what(), "Codec Not Suported");
        }
        EXPECT_EQ(C.Payload, -1);
        EXPECT_EQ(C.CodecName(), "");
        EXPECT_FALSE(C.Codec);
        EXPECT_FALSE(TCodecs::FillWaveFormat(Pt, F));
        EXPECT_EQ(F.SamplesPerSec, 0u);
    }
    std::vector<uint8_t> Sink;
    EXPECT_THROW(C.Encode(Sink, nullptr, 0), ECodecError);
}

TEST(Codecs, SoundLevel)
{
    struct TRow {
        uint32_t Previous;
        std::vector<int16_t> Block;
        uint32_t Level;
    };
    // The rows fit this rule: add nine tenths of the previous level to the block's mean size,
    // halve the sum, and never go below the mean. 100 and 40 give (90 + 40) / 2 = 65; 10 and 40
    // give 24, so 40 is used. An empty block has mean 0.
    const TRow Rows[] = {
        {100, {40, -40, 40, -40}, 65},
        {10, {40, -40, 40, -40}, 40},
        {0, {}, 0},
        {100, {}, 45},
        {0, {-32768, 32767}, 32768},
        {50, {1, 2}, 23},  // mean round(1.5) = 2; (45 + 2) div 2
    };
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Level);
        EXPECT_EQ(ComputeSoundLevel(R.Previous, R.Block.data(), int(R.Block.size() * 2)), R.Level);
    }
}

TEST(Codecs, G729FramesAndConcealment)
{
    if (!TCodecs::IsAvailable(18)) GTEST_SKIP() << "libbcg729 is not installed";
    TCodecs C;
    audio::TWaveFormat F;
    C.Select(18, "G729", F);
    EXPECT_EQ(C.CodecName(), "g729a");
    EXPECT_EQ(C.Codec->FrameMs, 10);
    const std::vector<int16_t> S = Sine(8000, 440, 9000);
    std::vector<uint8_t> Coded;
    // Steps of 80 samples are one 10 ms frame each, and Encode appends, so 8000 samples give 1000
    // bytes.
    for (size_t i = 0; i < S.size(); i += 80) C.Encode(Coded, S.data() + i, 160);
    ASSERT_EQ(Coded.size(), S.size() / 8);  // 10 bytes per 80 samples: no silence frames

    struct TRow {
        const char* Name;
        int Length, Lost, Frames;
    };
    // A frame is 10 bytes. 22 bytes are two frames and a 2-byte tail that is concealed as a third;
    // in 25 the 5-byte tail gives nothing. Two lost frames bring one concealed frame, not two.
    const TRow Rows[] = {
        {"one packet of two frames", 20, 0, 2},
        {"lost frames: one concealment first", 20, 2, 3},
        {"comfort-noise tail concealed", 22, 0, 3},
        {"odd tail dropped", 25, 0, 2},
        {"empty", 0, 0, 0},
    };
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        int Frames = 0;
        C.Decode(Coded.data(), R.Length, R.Lost, [&](const int16_t*, int Bytes) {
            EXPECT_EQ(Bytes, 160);
            ++Frames;
        });
        EXPECT_EQ(Frames, R.Frames);
    }
    // A fresh decoder turns the stream back into the tone, a few ms late.
    TCodecs D;
    // C has decoded the rows above and carries their history, so a new decoder is used.
    D.Select(18, "G729", F);
    std::vector<int16_t> Out;
    D.Decode(Coded.data(), int(Coded.size()), 0,
             [&](const int16_t* P, int Bytes) { Out.insert(Out.end(), P, P + Bytes / 2); });
    ASSERT_EQ(Out.size(), S.size());
    // The first 100 ms are left out of both, while the decoder settles.
    const std::vector<int16_t> Tail(Out.begin() + 800, Out.end());
    const std::vector<int16_t> Ref(S.begin() + 800, S.end());
    EXPECT_GT(BestCorrelation(Ref, Tail, 200), 0.8);
}

TEST(Codecs, G729OfferedOnlyWhenTheLibraryLoads)
{
    TLibraryName N(Tg729Codec::LibraryName, "libkyv-no-such-g729.so.0");
    EXPECT_FALSE(TCodecs::IsAvailable(18));
    TCodecs C;
    audio::TWaveFormat F;
    EXPECT_THROW(C.Select(18, "G729", F), ECodecError);
    EXPECT_EQ(C.Payload, -1);
    Tg729Codec Direct;
    try {
        Direct.Open();
        ADD_FAILURE() << "opened";
    } catch (const ECodecError& E) {
        EXPECT_EQ(std::string(E.what()), "Unable to Load DLL libkyv-no-such-g729.so.0");
    }
    // A library without the entry points is not a codec either.
    TLibraryName Wrong(Tg729Codec::LibraryName, "libc.so.6");
    EXPECT_FALSE(TCodecs::IsAvailable(18));
}

TEST(Codecs, IlbcLostFramesThroughAStandInLibrary)
{
    TLibraryName N(TilbcCodec::LibraryName, KYV_TEST_ILBC);
    ASSERT_TRUE(TCodecs::IsAvailable(98));
    TCodecs C;
    audio::TWaveFormat F;
    C.Select(98, "iLBC", F);
    EXPECT_EQ(C.CodecName(), "ilbc");
    const std::vector<int16_t> S = Sine(240, 200, 20000);
    std::vector<uint8_t> Packet;
    // One iLBC frame here is 30 ms: 240 samples, 480 bytes in, 50 bytes out.
    C.Encode(Packet, S.data(), 480);
    ASSERT_EQ(Packet.size(), 50u);
    struct TRow {
        const char* Name;
        int Length, Lost, Concealed, Frames;
    };
    // Five lost frames bring only three concealed ones, so with the decoded frame there are 3 + 1
    // = 4 callbacks. A payload under 50 bytes is not decoded, yet losses before it are still
    // concealed.
    const TRow Rows[] = {
        {"five lost: three concealed", 50, 5, 3, 4},
        {"one lost", 50, 1, 1, 2},
        {"short payload is no frame", 49, 0, 0, 0},
        {"short payload after a loss", 10, 2, 2, 2},
    };
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        int Frames = 0, Concealed = 0;
        C.Decode(Packet.data(), R.Length, R.Lost, [&](const int16_t* P, int Bytes) {
            EXPECT_EQ(Bytes, 480);
            if (P[0] == 1000) ++Concealed;  // 1000.4 rounded
            ++Frames;
        });
        EXPECT_EQ(Concealed, R.Concealed);
        EXPECT_EQ(Frames, R.Frames);
    }
}

#include "phone/tests/voice_test_util.h"

// The speech-like test signal through each codec and back, aligned: the
// floor the call tests' thresholds stand on.
TEST(Codecs, SpeechThroughEachCodec)
{
    const std::vector<int16_t> S = SpeechLike(2000, 3);
    struct TRow {
        int Pt;
        double Min;
    };
    const TRow Rows[] = {{0, 0.99}, {8, 0.99}, {18, 0.6}};
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Pt);
        // A missing library skips only its own row, unlike GTEST_SKIP.
        if (!TCodecs::IsAvailable(R.Pt)) continue;
        TCodecs C;
        audio::TWaveFormat F;
        C.Select(R.Pt, "", F);
        const int Frame = C.Codec->FrameMs * 8;
        std::vector<int16_t> Out;
        // A tail shorter than a frame is left out. P is new each time because Encode appends.
        for (size_t i = 0; i + size_t(Frame) <= S.size(); i += size_t(Frame)) {
            std::vector<uint8_t> P;
            C.Encode(P, S.data() + i, Frame * 2);
            C.Decode(P.data(), int(P.size()), 0, [&](const int16_t* D, int N) { Out.insert(Out.end(), D, D + N / 2); });
        }
        const double Corr = AlignedCorrelation(S, Out, 100);
        std::printf("payload %d correlation %.3f\n", R.Pt, Corr);
        EXPECT_GT(Corr, R.Min);
    }
}
