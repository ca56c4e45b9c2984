#pragma once
// The wave format record the phone passes between codecs and sound devices:
// the fields of the multimedia format structure, kept as numbers rather
// than as raw bytes so no code copies a peer's record into it.

#include <cstddef>
#include <cstdint>

namespace audio {

struct TWaveFormat {
    uint16_t FormatTag = 0;       // 1: PCM
    uint16_t Channels = 0;
    uint32_t SamplesPerSec = 0;
    uint32_t AvgBytesPerSec = 0;
    uint16_t BlockAlign = 0;
    uint16_t BitsPerSample = 0;
    uint16_t ExtraSize = 0;       // extra bytes after the record; never kept
};

constexpr uint16_t kWaveFormatPcm = 1;

// 8000 samples/s, 16 bits, mono PCM: the format of every phone stream.
inline TWaveFormat PcmFormat8k()
{
    return TWaveFormat{kWaveFormatPcm, 1, 8000, 16000, 2, 16, 0};
}

// The devices play and record 16-bit little-endian PCM, 1 or 2 channels,
// 8000 to 48000 samples/s, with a block align that matches.
inline bool IsPlayablePcm(const TWaveFormat& F)
{
    return F.FormatTag == kWaveFormatPcm && (F.Channels == 1 || F.Channels == 2) && F.BitsPerSample == 16 &&
           F.SamplesPerSec >= 8000 && F.SamplesPerSec <= 48000 && F.BlockAlign == F.Channels * 2 &&
           F.AvgBytesPerSec == F.SamplesPerSec * F.BlockAlign;
}

}  // namespace audio
