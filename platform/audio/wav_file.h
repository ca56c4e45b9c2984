#pragma once
// Reading and writing RIFF WAVE files. The reader walks the chunks of a
// file already in memory: every chunk size is checked against what is
// left, odd chunks are padded as RIFF says, unknown chunks (LIST, fact, ...)
// are skipped, and the "fmt " chunk is read only up to the format record.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio/wave_format.h"

namespace audio {

// WAV files larger than this are not read (about 10 minutes of CD sound).
constexpr size_t kMaxWavFileBytes = 100u * 1024 * 1024;
// A "fmt " chunk larger than this is refused: the PCM record is 16 bytes,
// the extended one 18 plus at most 22 extra.
constexpr uint32_t kMaxFmtChunkBytes = 40;

enum class TWavError {
    None = 0,
    NotRiff,          // no "RIFF"/"WAVE" header
    BadChunk,         // a chunk's size runs past the end of the file
    BadFmt,           // "fmt " missing, too short or larger than the cap
    NoData,           // no "data" chunk after "fmt "
    TooLarge,         // the file is larger than kMaxWavFileBytes
    Unreadable,       // the file could not be opened or read
};

struct TWavInfo {
    TWaveFormat Format;
    size_t DataOffset = 0;   // first byte of the samples in the buffer
    size_t DataBytes = 0;    // sample bytes, cut to what the buffer holds
};

// Walks the chunks of Data. Any data before "fmt " is an error.
TWavError ParseWav(const uint8_t* Data, size_t Size, TWavInfo& Info);

// Reads the file (at most kMaxWavFileBytes) and parses it; Bytes keeps the
// whole file, Info points into it.
TWavError ReadWavFile(const std::string& Path, std::vector<uint8_t>& Bytes, TWavInfo& Info);

// The 44-byte header of a PCM WAV file holding DataBytes sample bytes.
std::vector<uint8_t> WavHeader(const TWaveFormat& Format, uint32_t DataBytes);

// Writes a whole PCM WAV file; false when it could not be written.
bool WriteWavFile(const std::string& Path, const TWaveFormat& Format, const void* Data, size_t Bytes);

}  // namespace audio
