// The ALSA driver: PCM capture and playback in interleaved 16-bit frames.
// Streams are opened non-blocking and wait in snd_pcm_wait in short steps,
// so Abort from another thread ends a Read or Write within one step.

#include <alsa/asoundlib.h>

#include <atomic>
#include <cerrno>

#include "platform/audio/audio_device.h"
#include "platform/audio/audio_mixer.h"

namespace audio {
namespace {

constexpr int kWaitStepMs = 50;
constexpr unsigned kLatencyUs = 100000;  // the device buffer: 100 ms

int MapAlsaError(int Err)
{
    if (Err == -EINVAL) return kAudioBadFormat;
    return AudioErrorFromErrno(-Err);
}

// Opens and sets up a PCM; 0 or a TAudioError.
int OpenPcm(const std::string& Device, snd_pcm_stream_t Dir, const TWaveFormat& F, snd_pcm_t*& Pcm)
{
    Pcm = nullptr;
    if (!IsPlayablePcm(F)) return kAudioBadFormat;
    const std::string Name = Device.empty() ? "default" : Device;
    int Err = snd_pcm_open(&Pcm, Name.c_str(), Dir, SND_PCM_NONBLOCK);
    if (Err < 0) {
        Pcm = nullptr;
        return MapAlsaError(Err);
    }
    Err = snd_pcm_set_params(Pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, F.Channels,
                             F.SamplesPerSec, 1, kLatencyUs);
    if (Err < 0) {
        snd_pcm_close(Pcm);
        Pcm = nullptr;
        return MapAlsaError(Err);
    }
    return kAudioOk;
}

class TAlsaStream {
public:
    TAlsaStream(snd_pcm_t* Pcm, const TWaveFormat& F) : FPcm(Pcm), FFrameBytes(F.BlockAlign) {}
    ~TAlsaStream() { snd_pcm_close(FPcm); }

protected:

    // Moves Bytes through the device with Io (readi or writei); see Read.
    template <typename TIo>
    int Transfer(size_t Bytes, TIo Io)
    {
        const snd_pcm_uframes_t Frames = Bytes / FFrameBytes;
        snd_pcm_uframes_t Done = 0;
        while (Done < Frames) {
            if (FAborted) return 0;
            const snd_pcm_sframes_t N = Io(Done * FFrameBytes, Frames - Done);
            if (N > 0) {
                Done += snd_pcm_uframes_t(N);
                continue;
            }
            if (N == -EAGAIN || N == 0) {
                snd_pcm_wait(FPcm, kWaitStepMs);
                continue;
            }
            // An overrun or underrun (-EPIPE) or a suspend: start again.
            if (snd_pcm_recover(FPcm, int(N), 1) < 0) return -MapAlsaError(int(N));
        }
        return int(Done * FFrameBytes);
    }

    snd_pcm_t* FPcm;
    const size_t FFrameBytes;
    std::atomic<bool> FAborted{false};
};

class TAlsaInput : public TAudioInput, TAlsaStream {
public:
    TAlsaInput(snd_pcm_t* Pcm, const TWaveFormat& F) : TAlsaStream(Pcm, F) { snd_pcm_start(Pcm); }
    int Read(void* Data, size_t Bytes) override
    {
        auto* P = static_cast<uint8_t*>(Data);
        return Transfer(Bytes, [&](size_t Off, snd_pcm_uframes_t N) { return snd_pcm_readi(FPcm, P + Off, N); });
    }
    void Abort() override { FAborted = true; }
};

class TAlsaOutput : public TAudioOutput, TAlsaStream {
public:
    using TAlsaStream::TAlsaStream;
    int Write(const void* Data, size_t Bytes) override
    {
        auto* P = static_cast<const uint8_t*>(Data);
        return Transfer(Bytes, [&](size_t Off, snd_pcm_uframes_t N) { return snd_pcm_writei(FPcm, P + Off, N); });
    }
    void Drain() override
    {
        // Non-blocking drain answers -EAGAIN until the buffer is empty.
        while (!FAborted) {
            const int Err = snd_pcm_drain(FPcm);
            if (Err != -EAGAIN) break;
            snd_pcm_wait(FPcm, kWaitStepMs);
        }
    }
    void Abort() override { FAborted = true; }
};

class TAlsaDriver : public TAudioDriver {
public:
    std::string Name() const override { return "alsa"; }
    // The PCMs the configuration names with a description (hints), in its
    // order; "default" first when it is there.
    std::vector<std::string> Devices(bool Output) override
    {
        std::vector<std::string> List;
        void** Hints = nullptr;
        if (snd_device_name_hint(-1, "pcm", &Hints) < 0) return List;
        for (void** H = Hints; *H; ++H) {
            char* Name = snd_device_name_get_hint(*H, "NAME");
            char* Io = snd_device_name_get_hint(*H, "IOID");
            const bool Fits = !Io || std::string(Io) == (Output ? "Output" : "Input");
            if (Name && Fits && std::string(Name) != "null") List.emplace_back(Name);
            free(Name);
            free(Io);
        }
        snd_device_name_free_hint(Hints);
        return List;
    }
    int OpenInput(const std::string& Device, const TWaveFormat& F, std::unique_ptr<TAudioInput>& S) override
    {
        snd_pcm_t* Pcm;
        const int Err = OpenPcm(Device, SND_PCM_STREAM_CAPTURE, F, Pcm);
        if (Err == kAudioOk) S = std::make_unique<TAlsaInput>(Pcm, F);
        return Err;
    }
    int OpenOutput(const std::string& Device, const TWaveFormat& F, std::unique_ptr<TAudioOutput>& S) override
    {
        snd_pcm_t* Pcm;
        const int Err = OpenPcm(Device, SND_PCM_STREAM_PLAYBACK, F, Pcm);
        if (Err == kAudioOk) S = std::make_unique<TAlsaOutput>(Pcm, F);
        return Err;
    }
    std::unique_ptr<TAudioMixer> OpenMixer(const std::string& Device) override { return OpenAlsaMixer(Device); }
};

}  // namespace

std::unique_ptr<TAudioDriver> MakeAlsaDriver() { return std::make_unique<TAlsaDriver>(); }

}  // namespace audio
