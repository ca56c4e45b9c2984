// WAV file playback for notification sounds.

#include "platform/audio/wav_player.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/audio/audio_device.h"
#include "platform/audio/wav_file.h"

namespace audio {

namespace {

// Written to the device in pieces of about 50 ms, so a Stop is heard at
// once and the device's own buffer is not flooded.
size_t ChunkBytes(const TWaveFormat& F)
{
    const size_t Bytes = F.AvgBytesPerSec / 20;
    return std::max<size_t>(F.BlockAlign, Bytes - Bytes % std::max<size_t>(1, F.BlockAlign));
}

// Opens the device for the file and plays it; Opened is told the stream
// (and nullptr once it is closed) so another thread can abort it.
template <class OnOpen>
int PlayBytes(const std::string& Path, const std::string& Device, OnOpen Opened)
{
    std::vector<uint8_t> Bytes;
    TWavInfo Info;
    if (ReadWavFile(Path, Bytes, Info) != TWavError::None)
        return kWavPlayBadFile;
    if (!IsPlayablePcm(Info.Format))
        return kAudioBadFormat;
    std::unique_ptr<TAudioOutput> Stream;
    const int Open = CurrentAudioDriver().OpenOutput(Device, Info.Format, Stream);
    if (Open != kAudioOk)
        return Open;
    if (!Opened(Stream.get()))
        return kAudioOk;  // stopped before the first sample
    int Result = kAudioOk;
    // Whole sample frames only: a file cut inside a frame loses its tail.
    const size_t Total = Info.DataBytes - Info.DataBytes % Info.Format.BlockAlign;
    const size_t Chunk = ChunkBytes(Info.Format);
    for (size_t Done = 0; Done < Total;) {
        const size_t N = std::min(Chunk, Total - Done);
        const int W = Stream->Write(Bytes.data() + Info.DataOffset + Done, N);
        if (W < 0) {
            Result = -W;
            break;
        }
        if (W == 0)
            break;  // aborted
        Done += N;
    }
    if (Result == kAudioOk)
        Stream->Drain();
    Opened(nullptr);
    return Result;
}

}  // namespace

int PlayWavFile(const std::string& Path, const std::string& Device)
{
    return PlayBytes(Path, Device, [](TAudioOutput*) { return true; });
}

TWavPlayer::~TWavPlayer()
{
    Stop();
}

void TWavPlayer::Play(const std::string& Path, const std::string& Device)
{
    Stop();
    std::lock_guard<std::mutex> L(FLock);
    FAborted = false;
    FThread = std::thread(&TWavPlayer::Run, this, Path, Device);
}

void TWavPlayer::Run(std::string Path, std::string Device)
{
    FLastResult = PlayBytes(Path, Device, [this](TAudioOutput* Stream) {
        std::lock_guard<std::mutex> L(FLock);
        FStream = FAborted ? nullptr : Stream;
        return !FAborted;
    });
}

void TWavPlayer::Stop()
{
    {
        std::lock_guard<std::mutex> L(FLock);
        FAborted = true;
        if (FStream)
            FStream->Abort();
    }
    Wait();
}

void TWavPlayer::Wait()
{
    if (FThread.joinable())
        FThread.join();
}

}  // namespace audio
