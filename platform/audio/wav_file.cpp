/*
 * Reads and writes WAV files held whole in memory. ReadWavFile loads a file and passes it to
 * ParseWav, which walks the chunks and reports the format and where the samples lie, as an offset
 * into the caller's bytes; nothing is copied out. WriteWavFile puts the header from WavHeader
 * before the samples and moves the finished file into place. Sizes found in a file are checked
 * against the bytes really there before they are used.
 */
#include "platform/audio/wav_file.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace audio {
namespace {

uint32_t Le32(const uint8_t* P)
{
    // Put together byte by byte, so neither the alignment of P nor the machine's byte order
    // matters. The casts come before the shifts because a high byte shifted as int could run into
    // the sign bit.
    return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
}
uint16_t Le16(const uint8_t* P) { return uint16_t(P[0] | P[1] << 8); }
void Put32(std::vector<uint8_t>& V, uint32_t X)
{
    for (int i = 0; i < 4; ++i) V.push_back(uint8_t(X >> (8 * i)));
}
void Put16(std::vector<uint8_t>& V, uint16_t X)
{
    V.push_back(uint8_t(X));
    V.push_back(uint8_t(X >> 8));
}

}  // namespace

TWavError ParseWav(const uint8_t* Data, size_t Size, TWavInfo& Info)
{
    // Cleared first, so nothing from an earlier file survives an error return.
    Info = TWavInfo{};
    if (Size > kMaxWavFileBytes) return TWavError::TooLarge;
    // The size test must come first: it keeps both compares inside the buffer and lets Data be
    // null when Size is 0.
    if (Size < 12 || std::memcmp(Data, "RIFF", 4) != 0 || std::memcmp(Data + 8, "WAVE", 4) != 0)
        return TWavError::NotRiff;
    // The RIFF size may claim more than the file holds (a recording cut
    // short); the walk trusts only the real end.
    size_t Pos = 12;
    bool HaveFmt = false;
    // Pos never passes Size, because each step below is capped at what is left; otherwise this
    // unsigned subtraction would wrap. Fewer than 8 trailing bytes cannot hold a chunk header and
    // are ignored.
    while (Size - Pos >= 8) {
        const uint8_t* Id = Data + Pos;
        const uint32_t ChunkSize = Le32(Data + Pos + 4);
        Pos += 8;
        const size_t Left = Size - Pos;
        if (std::memcmp(Id, "data", 4) == 0) {
            // The block size needed below comes from fmt, so data ahead of it is an error.
            if (!HaveFmt) return TWavError::BadFmt;
            Info.DataOffset = Pos;
            // A writer that never came back to fix the size leaves it too
            // large: play what is there.
            Info.DataBytes = ChunkSize < Left ? ChunkSize : Left;
            // Keeps whole sample blocks only: 3 bytes with a BlockAlign of 2 become 2. A
            // BlockAlign of 0 in the file counts as 1, which avoids dividing by zero.
            Info.DataBytes -= Info.DataBytes % (Info.Format.BlockAlign ? Info.Format.BlockAlign : 1);
            return TWavError::None;
        }
        // Stands after the data case on purpose, since only data may claim more than is left. It
        // also guarantees that the fmt reads below stay inside the buffer.
        if (ChunkSize > Left) return TWavError::BadChunk;
        if (std::memcmp(Id, "fmt ", 4) == 0) {
            if (ChunkSize < 16 || ChunkSize > kMaxFmtChunkBytes) return TWavError::BadFmt;
            const uint8_t* F = Data + Pos;
            Info.Format.FormatTag = Le16(F);
            Info.Format.Channels = Le16(F + 2);
            Info.Format.SamplesPerSec = Le32(F + 4);
            Info.Format.AvgBytesPerSec = Le32(F + 8);
            Info.Format.BlockAlign = Le16(F + 12);
            Info.Format.BitsPerSample = Le16(F + 14);
            // The extra-size field lies at bytes 16 and 17 of the body, so it exists only from 18
            // bytes up.
            Info.Format.ExtraSize = ChunkSize >= 18 ? Le16(F + 16) : 0;
            HaveFmt = true;
        }
        // Chunks are padded to an even size; the pad byte may be missing
        // at the very end of the file.
        const size_t Step = size_t(ChunkSize) + (ChunkSize & 1);
        Pos += Step <= Left ? Step : Left;
    }
    // The walk ended without data; the error tells whether a format had been found.
    return HaveFmt ? TWavError::NoData : TWavError::BadFmt;
}

// On success Info.DataOffset indexes into Bytes, so the two must be kept together. When the file
// cannot be read or is too large by its length, Info is left as it was.
TWavError ReadWavFile(const std::string& Path, std::vector<uint8_t>& Bytes, TWavInfo& Info)
{
    Bytes.clear();
    std::unique_ptr<FILE, int (*)(FILE*)> F(std::fopen(Path.c_str(), "rb"), &std::fclose);
    if (!F) return TWavError::Unreadable;
    if (std::fseek(F.get(), 0, SEEK_END) != 0) return TWavError::Unreadable;
    const long Size = std::ftell(F.get());
    if (Size < 0) return TWavError::Unreadable;
    // Checked before the resize, so an oversized file costs no memory.
    if (size_t(Size) > kMaxWavFileBytes) return TWavError::TooLarge;
    std::rewind(F.get());
    Bytes.resize(size_t(Size));
    // An empty file skips the read and is turned down by ParseWav as NotRiff.
    if (Size > 0 && std::fread(Bytes.data(), 1, Bytes.size(), F.get()) != Bytes.size()) {
        Bytes.clear();
        return TWavError::Unreadable;
    }
    return ParseWav(Bytes.data(), Bytes.size(), Info);
}

std::vector<uint8_t> WavHeader(const TWaveFormat& Format, uint32_t DataBytes)
{
    std::vector<uint8_t> H;
    H.reserve(44);
    H.insert(H.end(), {'R', 'I', 'F', 'F'});
    // The header has 44 bytes and the RIFF size leaves out the first 8, hence 36 plus the samples.
    Put32(H, 36 + DataBytes);
    H.insert(H.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(H, 16);
    Put16(H, Format.FormatTag);
    Put16(H, Format.Channels);
    Put32(H, Format.SamplesPerSec);
    Put32(H, Format.AvgBytesPerSec);
    Put16(H, Format.BlockAlign);
    Put16(H, Format.BitsPerSample);
    H.insert(H.end(), {'d', 'a', 't', 'a'});
    Put32(H, DataBytes);
    return H;
}

bool WriteWavFile(const std::string& Path, const TWaveFormat& Format, const void* Data, size_t Bytes)
{
    if (Bytes > kMaxWavFileBytes) return false;
    const std::string Tmp = Path + ".part";
    std::unique_ptr<FILE, int (*)(FILE*)> F(std::fopen(Tmp.c_str(), "wb"), &std::fclose);
    if (!F) return false;
    const std::vector<uint8_t> H = WavHeader(Format, uint32_t(Bytes));
    bool Ok = std::fwrite(H.data(), 1, H.size(), F.get()) == H.size();
    if (Ok && Bytes) Ok = std::fwrite(Data, 1, Bytes, F.get()) == Bytes;
    // Closing writes out what is still buffered, so a full disk may show only here and the result
    // counts. release() keeps the deleter from closing the file again.
    Ok = (std::fclose(F.release()) == 0) && Ok;
    // Readers of the file (a test watching the output) never see half of it.
    return Ok && std::rename(Tmp.c_str(), Path.c_str()) == 0;
}

}  // namespace audio
