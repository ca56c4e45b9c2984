/*
 * Tests the WAV parser on files assembled in memory, then writing and reading through the disk.
 * Each table row lists chunks that Wav joins into a RIFF image, with claimed sizes and pad bytes
 * that can be made wrong on purpose, and names the error and data length ParseWav must give. The
 * last test checks that samples survive a round trip unchanged and that a missing file has its own
 * error.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/audio/wav_file.h"
#include "platform/core/tests/temp_dir.h"

using namespace audio;

namespace {

// Builds a WAV file from chunks given as id and body, in order.
struct TChunk {
    std::string Id;
    std::vector<uint8_t> Body;
    // Signed and 64 bits wide, so that -1 can mean "not set" while 0xFFFFFFFF remains a size that
    // can be claimed.
    int64_t ClaimedSize = -1;  // a size to write instead of the body's
    bool Pad = true;           // add the pad byte after an odd body
};

void Put32(std::vector<uint8_t>& V, uint32_t X)
{
    for (int i = 0; i < 4; ++i) V.push_back(uint8_t(X >> (8 * i)));
}

std::vector<uint8_t> FmtBody(size_t Size = 16)
{
    // The 16 bytes of the header's fmt body, cut or padded with zeros to Size.
    const std::vector<uint8_t> H = WavHeader(PcmFormat8k(), 0);
    std::vector<uint8_t> B(Size, 0);
    // The fmt body starts at byte 20 of the header: 12 bytes of RIFF and WAVE, then 8 of chunk id
    // and size. A Size of 14 cuts the last field off, 18 adds an extra-size field of zero.
    std::copy_n(H.begin() + 20, std::min<size_t>(16, Size), B.begin());
    return B;
}

std::vector<uint8_t> Wav(const std::vector<TChunk>& Chunks)
{
    // The four zeros are the RIFF size, filled in once all chunks are in place.
    std::vector<uint8_t> F = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    for (const TChunk& C : Chunks) {
        F.insert(F.end(), C.Id.begin(), C.Id.end());
        Put32(F, C.ClaimedSize >= 0 ? uint32_t(C.ClaimedSize) : uint32_t(C.Body.size()));
        F.insert(F.end(), C.Body.begin(), C.Body.end());
        if (C.Pad && (C.Body.size() & 1)) F.push_back(0);
    }
    // The RIFF size leaves out its own id and size field. The "plain" row makes 12 + 24 + 14 = 50
    // bytes, so 42 is written.
    const uint32_t R = uint32_t(F.size() - 8);
    std::memcpy(F.data() + 4, &R, 4);
    return F;
}

}  // namespace

TEST(WavFile, ChunkWalkTable)
{
    const std::vector<uint8_t> Samples = {1, 2, 3, 4, 5, 6};
    struct TRow {
        const char* Name;
        std::vector<uint8_t> File;
        TWavError Error;
        size_t DataBytes;
    };
    // The rows differ from "plain" in one respect each. An overlong size is an error for an
    // ordinary chunk (1000 claimed with 26 bytes left) but is cut to the file's end for data.
    // Three data bytes come out as 2, since only whole sample blocks count.
    const TRow Rows[] = {
        {"plain", Wav({{"fmt ", FmtBody()}, {"data", Samples}}), TWavError::None, 6},
        {"LIST before fmt", Wav({{"LIST", {'I', 'N', 'F', 'O', 'x'}}, {"fmt ", FmtBody()}, {"data", Samples}}),
         TWavError::None, 6},
        {"odd chunk padded", Wav({{"fmt ", FmtBody()}, {"junk", {1, 2, 3}}, {"data", Samples}}), TWavError::None, 6},
        {"extended fmt 18", Wav({{"fmt ", FmtBody(18)}, {"data", Samples}}), TWavError::None, 6},
        {"oversized fmt", Wav({{"fmt ", FmtBody(kMaxFmtChunkBytes + 2)}, {"data", Samples}}), TWavError::BadFmt, 0},
        {"short fmt", Wav({{"fmt ", FmtBody(14)}, {"data", Samples}}), TWavError::BadFmt, 0},
        {"data before fmt", Wav({{"data", Samples}, {"fmt ", FmtBody()}}), TWavError::BadFmt, 0},
        {"chunk past the end", Wav({{"LIST", {1, 2}, 1000}, {"fmt ", FmtBody()}}), TWavError::BadChunk, 0},
        {"size near 4 GiB", Wav({{"fmt ", FmtBody(), 0xFFFFFFFF}}), TWavError::BadChunk, 0},
        {"data longer than file", Wav({{"fmt ", FmtBody()}, {"data", Samples, 100000}}), TWavError::None, 6},
        {"odd data cut to blocks", Wav({{"fmt ", FmtBody()}, {"data", {1, 2, 3}, -1, false}}), TWavError::None, 2},
        {"no data", Wav({{"fmt ", FmtBody()}}), TWavError::NoData, 0},
        {"not RIFF", {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, TWavError::NotRiff, 0},
        {"empty", {}, TWavError::NotRiff, 0},
    };
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        TWavInfo Info;
        EXPECT_EQ(ParseWav(R.File.data(), R.File.size(), Info), R.Error);
        // Holds for the failing rows too: they expect 0, so an error must not leave a data length
        // behind.
        EXPECT_EQ(Info.DataBytes, R.DataBytes);
        if (R.Error == TWavError::None) {
            EXPECT_EQ(Info.Format.SamplesPerSec, 8000u);
            // Samples begins with 1, so this shows that DataOffset points at the body and not at
            // the chunk header or a pad byte.
            EXPECT_EQ(R.File[Info.DataOffset], 1);
        }
    }
}

TEST(WavFile, WrittenFileReadsBack)
{
    TTempDir Dir("wav");
    // Includes both ends of the 16-bit range, where a slip in sign or width would show.
    std::vector<int16_t> S = {0, 1000, -1000, 32767, -32768};
    ASSERT_TRUE(WriteWavFile(Dir.File("a.wav"), PcmFormat8k(), S.data(), S.size() * 2));
    std::vector<uint8_t> Bytes;
    TWavInfo Info;
    ASSERT_EQ(ReadWavFile(Dir.File("a.wav"), Bytes, Info), TWavError::None);
    ASSERT_EQ(Info.DataBytes, S.size() * 2);
    EXPECT_EQ(std::memcmp(Bytes.data() + Info.DataOffset, S.data(), Info.DataBytes), 0);
    // Bytes and Info still hold the first file here; the result must come from the failed open,
    // not from them.
    EXPECT_EQ(ReadWavFile(Dir.File("missing.wav"), Bytes, Info), TWavError::Unreadable);
}
