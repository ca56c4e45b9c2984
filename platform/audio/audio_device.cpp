/*
 * Keeps the table of audio drivers by name and implements two that need no sound card: one that
 * plays into nothing and one backed by WAV files. The chosen driver is built on first use and
 * opens streams, which a pacer holds to the clock so that callers see the timing of a real device.
 * WAV-file playback streams add their samples into a tape shared by the device pair, and a flush
 * clips the tape and writes it out. The registry and the WAV settings each have their own
 * non-recursive mutex, so code holding one must not call a function here that takes it again.
 */
#include "platform/audio/audio_device.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <mutex>

#include "platform/audio/audio_mixer.h"
#include "platform/audio/wav_file.h"

namespace audio {

// Declared outside the unnamed namespace below; inside it the name would have internal linkage and
// not reach the ALSA driver's definition.
std::unique_ptr<TAudioDriver> MakeAlsaDriver();

namespace {

using TClock = std::chrono::steady_clock;

// Playback streams may run this far ahead of the clock before Write waits.
constexpr auto kPlaybackLead = std::chrono::milliseconds(60);
// A playback stream that ran dry starts again this far behind the clock,
// as a sound card waits for a little data before it plays: voice that
// arrives with some jitter then plays without a gap.
constexpr uint64_t kStartThresholdBytes = 16000 * 40 / 1000;
// The WAV-file tape holds at most this many samples (15 minutes).
constexpr size_t kMaxTapeSamples = size_t(8000) * 60 * 15;

// Keeps a stream at real-time pace: Wait blocks until the given number of
// bytes since the start is due, or until Abort.
class TPacer {
public:
    // A rate of 0 becomes 1, because WaitUntil divides by it.
    explicit TPacer(uint32_t BytesPerSec) : FBytesPerSec(BytesPerSec ? BytesPerSec : 1) {}
    // False when aborted.
    bool WaitUntil(uint64_t Bytes, TClock::duration Lead = {})
    {
        // Deadlines count from the fixed start, not from the previous call, so small delays do not
        // add up. At 16000 bytes per second, 320 bytes are due 20 ms after the start; a Lead of 60
        // ms makes that deadline already past.
        const auto Due = FStart + std::chrono::microseconds(Bytes * 1000000 / FBytesPerSec) - Lead;
        std::unique_lock<std::mutex> L(FLock);
        // The predicate covers spurious wakeups and an Abort that came before the wait. FAborted
        // is never cleared, so an aborted pacer refuses every later wait.
        FWake.wait_until(L, Due, [this] { return FAborted; });
        return !FAborted;
    }
    void Abort()
    {
        std::lock_guard<std::mutex> L(FLock);
        FAborted = true;
        FWake.notify_all();
    }
    bool Aborted()
    {
        std::lock_guard<std::mutex> L(FLock);
        return FAborted;
    }
    TClock::time_point Start() const { return FStart; }
    // Bytes due by now, rounded down to whole 16-bit samples. A player
    // that falls behind this has underrun: the gap stays silent.
    uint64_t BytesNow() const
    {
        const auto Us = std::chrono::duration_cast<std::chrono::microseconds>(TClock::now() - FStart).count();
        // At 16000 bytes per second, 1100 us gives 17 bytes, rounded down to 16. An odd count
        // would put the caller's position in the middle of a sample.
        return Us > 0 ? (uint64_t(Us) * FBytesPerSec / 1000000) & ~uint64_t(1) : 0;
    }

private:
    const TClock::time_point FStart = TClock::now();
    const uint32_t FBytesPerSec;
    std::mutex FLock;
    std::condition_variable FWake;
    bool FAborted = false;
};

// ---------------------------------------------------------------- null

class TNullInput : public TAudioInput {
public:
    explicit TNullInput(const TWaveFormat& F) : FPacer(F.AvgBytesPerSec) {}
    int Read(void* Data, size_t Bytes) override
    {
        // Waits for the end of the buffer, not its start, since captured sound exists only once
        // its time has passed. FDone moves only on success.
        if (!FPacer.WaitUntil(FDone + Bytes)) return 0;
        std::memset(Data, 0, Bytes);
        FDone += Bytes;
        return int(Bytes);
    }
    void Abort() override { FPacer.Abort(); }

private:
    TPacer FPacer;
    uint64_t FDone = 0;
};

class TNullOutput : public TAudioOutput {
public:
    explicit TNullOutput(const TWaveFormat& F) : FPacer(F.AvgBytesPerSec) {}
    int Write(const void*, size_t Bytes) override
    {
        const uint64_t Now = FPacer.BytesNow();
        // FDone is the stream position where the next byte plays. If the clock has passed it, the
        // position jumps ahead: with Now at 16000 and FDone at 9600 it becomes 16640. At 16000
        // bytes per second that is 40 ms ahead, within the 60 ms lead, so the write does not wait.
        if (Now > FDone) FDone = Now + kStartThresholdBytes;
        if (!FPacer.WaitUntil(FDone, kPlaybackLead)) return 0;
        FDone += Bytes;
        return int(Bytes);
    }
    // No lead here, so this waits until the clock reaches the last queued byte.
    void Drain() override { FPacer.WaitUntil(FDone); }
    void Abort() override { FPacer.Abort(); }

private:
    TPacer FPacer;
    uint64_t FDone = 0;
};

class TNullDriver : public TAudioDriver {
public:
    std::string Name() const override { return "null"; }
    std::vector<std::string> Devices(bool Output) override
    {
        return {Output ? "Null Output" : "Null Input"};
    }
    int OpenInput(const std::string& Device, const TWaveFormat& Format, std::unique_ptr<TAudioInput>& S) override
    {
        if (!Device.empty() && Device != "Null Input") return kAudioNoDevice;
        if (!IsPlayablePcm(Format)) return kAudioBadFormat;
        S = std::make_unique<TNullInput>(Format);
        return kAudioOk;
    }
    int OpenOutput(const std::string& Device, const TWaveFormat& Format, std::unique_ptr<TAudioOutput>& S) override
    {
        if (!Device.empty() && Device != "Null Output") return kAudioNoDevice;
        if (!IsPlayablePcm(Format)) return kAudioBadFormat;
        S = std::make_unique<TNullOutput>(Format);
        return kAudioOk;
    }
    std::unique_ptr<TAudioMixer> OpenMixer(const std::string&) override { return OpenMemoryMixer(); }
};

// ---------------------------------------------------------------- WAV file

// Settings and the playback tape of each WAV-file device pair,
// process-wide so tests can set them before the phone opens its devices.
struct TWavPair {
    std::string InputFile;
    std::string OutputFile;
    // The moment of tape sample 0; output streams work out their first position from it.
    TClock::time_point TapeStart = TClock::now();
    std::vector<int32_t> Tape;  // mixed samples, clipped when written out
};

// Lock guards Pairs and everything in them. Find does not take it: the caller must hold it for as
// long as it uses the returned pointer, because adding or resetting pairs can move or destroy the
// elements.
struct TWavSettings {
    std::mutex Lock;
    std::vector<std::pair<std::string, TWavPair>> Pairs{{"WAV", TWavPair{}}};
    TWavPair* Find(const std::string& Name)
    {
        for (auto& P : Pairs)
            if (P.first == Name) return &P.second;
        return nullptr;
    }
};

TWavSettings& WavSettings()
{
    static TWavSettings S;
    return S;
}

// The pair a device name belongs to ("" for the default device), or "".
std::string PairOf(const std::string& Device, bool Output)
{
    if (Device.empty()) return "WAV";
    const std::string Suffix = Output ? " Out" : " In";
    // With Output set, "WAV Out" gives "WAV", while "WAV In" and a bare " Out" give "".
    if (Device.size() <= Suffix.size() || Device.compare(Device.size() - Suffix.size(), Suffix.size(), Suffix) != 0)
        return "";
    return Device.substr(0, Device.size() - Suffix.size());
}

// The WAV streams rely on this format: their pacers use a fixed 16000 bytes per second (8000
// samples of 2 bytes) and the tape counts samples at 8000 per second.
bool IsPhoneFormat(const TWaveFormat& F)
{
    return IsPlayablePcm(F) && F.Channels == 1 && F.SamplesPerSec == 8000;
}

class TWavInput : public TAudioInput {
public:
    TWavInput(std::vector<uint8_t> Bytes, const TWavInfo& Info) : FPacer(16000), FBytes(std::move(Bytes)), FInfo(Info) {}
    int Read(void* Data, size_t Bytes) override
    {
        if (!FPacer.WaitUntil(FDone + Bytes)) return 0;
        auto* Out = static_cast<uint8_t*>(Data);
        // FPos stops at the end of the data while FDone keeps counting for the pacer. With 1000
        // data bytes and reads of 320, the fourth read copies 40 bytes and fills 280 with silence.
        size_t Have = FPos < FInfo.DataBytes ? FInfo.DataBytes - FPos : 0;
        if (Have > Bytes) Have = Bytes;
        if (Have) std::memcpy(Out, FBytes.data() + FInfo.DataOffset + FPos, Have);
        std::memset(Out + Have, 0, Bytes - Have);
        FPos += Have;
        FDone += Bytes;
        return int(Bytes);
    }
    void Abort() override { FPacer.Abort(); }

private:
    TPacer FPacer;
    std::vector<uint8_t> FBytes;
    TWavInfo FInfo;
    size_t FPos = 0;
    uint64_t FDone = 0;
};

// Mixes what it plays into the tape at the tape position of the moment it
// was opened, at real-time pace, so the tape shows when each sound played.
class TWavOutput : public TAudioOutput {
public:
    explicit TWavOutput(std::string Pair) : FPacer(16000), FPair(std::move(Pair))
    {
        TWavSettings& S = WavSettings();
        std::lock_guard<std::mutex> L(S.Lock);
        const TWavPair* P = S.Find(FPair);
        const auto Since = std::chrono::duration_cast<std::chrono::microseconds>(
            FPacer.Start() - (P ? P->TapeStart : FPacer.Start()));
        // A stream opened 2.5 s after the tape began starts at sample 20000. The difference is
        // negative if the tape was restarted between the pacer's start and taking the lock; the
        // stream then starts at 0.
        FSample = Since.count() > 0 ? size_t(Since.count() * 8000 / 1000000) : 0;
    }
    // Rewrites the output file with the whole tape so far, including sound from streams still
    // open. The flush takes the settings lock, so a stream must not be destroyed while that lock
    // is held.
    ~TWavOutput() override { FlushWavOutput(FPair); }
    int Write(const void* Data, size_t Bytes) override
    {
        const uint64_t Now = FPacer.BytesNow();
        if (Now > FDone) {
            // Moves the tape position by the same gap as FDone, so it must come before FDone
            // changes. With FDone at 3200 and Now at 4800 the gap is 2240 bytes, or 1120 samples
            // of silence.
            FSample += (Now + kStartThresholdBytes - FDone) / 2;
            FDone = Now + kStartThresholdBytes;
        }
        // Waits before taking the settings lock; otherwise one paced stream would hold up all the
        // others.
        if (!FPacer.WaitUntil(FDone, kPlaybackLead)) return 0;
        const size_t N = Bytes / 2;
        TWavSettings& S = WavSettings();
        {
            std::lock_guard<std::mutex> L(S.Lock);
            // The test may have set the devices up anew under an open stream.
            TWavPair* P = S.Find(FPair);
            // A block that would pass the tape limit is dropped whole, as is one whose pair is
            // gone. The positions still advance and the caller still gets Bytes, so playback keeps
            // its pace.
            if (P && FSample + N <= kMaxTapeSamples) {
                std::vector<int32_t>& Tape = P->Tape;
                // Grows the tape with zeros, which also fills any gap. It may already be longer if
                // another stream has played further.
                if (Tape.size() < FSample + N) Tape.resize(FSample + N, 0);
                for (size_t i = 0; i < N; ++i) {
                    int16_t V;
                    std::memcpy(&V, static_cast<const uint8_t*>(Data) + 2 * i, 2);
                    // Sums stay unclipped in 32 bits, so the order of mixing does not matter:
                    // 30000 + 10000 - 20000 gives 20000, where clipping after each step would give
                    // 12767.
                    Tape[FSample + i] += V;
                }
            }
        }
        FSample += N;
        FDone += Bytes;
        return int(Bytes);
    }
    void Drain() override { FPacer.WaitUntil(FDone); }
    void Abort() override { FPacer.Abort(); }

private:
    TPacer FPacer;
    std::string FPair;
    size_t FSample = 0;
    uint64_t FDone = 0;
};

class TWavFileDriver : public TAudioDriver {
public:
    std::string Name() const override { return "wavfile"; }
    std::vector<std::string> Devices(bool Output) override
    {
        std::lock_guard<std::mutex> L(WavSettings().Lock);
        std::vector<std::string> List;
        for (auto& P : WavSettings().Pairs) List.push_back(P.first + (Output ? " Out" : " In"));
        return List;
    }
    int OpenInput(const std::string& Device, const TWaveFormat& Format, std::unique_ptr<TAudioInput>& S) override
    {
        if (!IsPhoneFormat(Format)) return kAudioBadFormat;
        std::string File;
        {
            std::lock_guard<std::mutex> L(WavSettings().Lock);
            TWavPair* P = WavSettings().Find(PairOf(Device, false));
            if (!P) return kAudioNoDevice;
            // Copies the name so that the file is read without holding the lock.
            File = P->InputFile;
        }
        std::vector<uint8_t> Bytes;
        TWavInfo Info;
        if (!File.empty()) {
            // Any read failure is reported as a missing device. A readable file in another format
            // is refused below, not converted.
            if (ReadWavFile(File, Bytes, Info) != TWavError::None) return kAudioNoDevice;
            if (!IsPhoneFormat(Info.Format)) return kAudioBadFormat;
        }
        S = std::make_unique<TWavInput>(std::move(Bytes), Info);
        return kAudioOk;
    }
    int OpenOutput(const std::string& Device, const TWaveFormat& Format, std::unique_ptr<TAudioOutput>& S) override
    {
        if (!IsPhoneFormat(Format)) return kAudioBadFormat;
        const std::string Pair = PairOf(Device, true);
        {
            std::lock_guard<std::mutex> L(WavSettings().Lock);
            if (!WavSettings().Find(Pair)) return kAudioNoDevice;
        }
        S = std::make_unique<TWavOutput>(Pair);
        return kAudioOk;
    }
    std::unique_ptr<TAudioMixer> OpenMixer(const std::string&) override { return OpenMemoryMixer(); }
};

// ---------------------------------------------------------------- registry

struct TRegistry {
    std::mutex Lock;
    std::map<std::string, TAudioDriverFactory> Factories;
    std::string Chosen;
    std::unique_ptr<TAudioDriver> Driver;
};

TRegistry& Registry()
{
    // Allocated once and never deleted, so the registry stays usable while other static objects
    // are being destroyed.
    static TRegistry* R = [] {
        auto* Reg = new TRegistry;
        Reg->Factories["null"] = [] { return std::make_unique<TNullDriver>(); };
        Reg->Factories["wavfile"] = [] { return std::make_unique<TWavFileDriver>(); };
        Reg->Factories["alsa"] = [] { return MakeAlsaDriver(); };
        const char* Env = std::getenv("KYV_AUDIO_DRIVER");
        // Only the names added above can match here. A driver registered later has to be chosen
        // with SelectAudioDriver; an unknown name falls back to "alsa".
        Reg->Chosen = Env && Reg->Factories.count(Env) ? Env : "alsa";
        return Reg;
    }();
    return *R;
}

}  // namespace

// Expects a positive errno; a negative value ends up as kAudioFailed.
TAudioError AudioErrorFromErrno(int Errno)
{
    switch (Errno) {
    case 0: return kAudioOk;
    case ENOENT: case ENODEV: case ENXIO: return kAudioNoDevice;
    case EBUSY: case EAGAIN: return kAudioBusy;
    case EBADF: case EBADFD: return kAudioBadHandle;
    case ENOMEM: case ENOSPC: return kAudioNoMemory;
    case EINVAL: return kAudioBadParam;
    default: return kAudioFailed;
    }
}

void RegisterAudioDriver(const std::string& Name, TAudioDriverFactory Factory)
{
    TRegistry& R = Registry();
    std::lock_guard<std::mutex> L(R.Lock);
    R.Factories[Name] = std::move(Factory);
    // Drops the old instance so the next use builds one from the new factory. References from
    // CurrentAudioDriver become invalid.
    if (R.Chosen == Name) R.Driver.reset();
}

bool SelectAudioDriver(const std::string& Name)
{
    TRegistry& R = Registry();
    std::lock_guard<std::mutex> L(R.Lock);
    if (!R.Factories.count(Name)) return false;
    // Choosing the current driver again keeps its instance and the references to it.
    if (R.Chosen != Name) R.Driver.reset();
    R.Chosen = Name;
    return true;
}

TAudioDriver& CurrentAudioDriver()
{
    TRegistry& R = Registry();
    std::lock_guard<std::mutex> L(R.Lock);
    // Chosen is always a key of Factories, as names are checked before they are stored and never
    // removed. The factory runs under the registry lock, so it must not call the registry
    // functions, and it must return a driver.
    if (!R.Driver) R.Driver = R.Factories[R.Chosen]();
    return *R.Driver;
}

std::string CurrentAudioDriverName()
{
    TRegistry& R = Registry();
    std::lock_guard<std::mutex> L(R.Lock);
    return R.Chosen;
}

std::vector<std::string> AudioDevices(bool Output) { return CurrentAudioDriver().Devices(Output); }

// Discards every pair and its tape, including those added by AddWavFileDevices.
void SetWavFileDevices(const std::string& InputFile, const std::string& OutputFile)
{
    TWavSettings& S = WavSettings();
    std::lock_guard<std::mutex> L(S.Lock);
    // Back to the one default pair.
    S.Pairs.assign(1, {"WAV", TWavPair{InputFile, OutputFile, TClock::now(), {}}});
}

void AddWavFileDevices(const std::string& Pair, const std::string& InputFile, const std::string& OutputFile)
{
    TWavSettings& S = WavSettings();
    std::lock_guard<std::mutex> L(S.Lock);
    TWavPair* P = S.Find(Pair);
    // A new pair goes at the end, leaving existing device numbers unchanged. A known pair keeps
    // its place but gets an empty tape starting now.
    if (!P) {
        S.Pairs.push_back({Pair, TWavPair{}});
        P = &S.Pairs.back().second;
    }
    *P = TWavPair{InputFile, OutputFile, TClock::now(), {}};
}

std::vector<int16_t> WavOutputSamples(const std::string& Pair)
{
    TWavSettings& S = WavSettings();
    std::lock_guard<std::mutex> L(S.Lock);
    const TWavPair* P = S.Find(Pair);
    if (!P) return {};
    // Clips into a copy, so the tape can still be mixed into: a sum of 40000 comes out as 32767.
    // An unknown pair gives no samples.
    std::vector<int16_t> Out(P->Tape.size());
    for (size_t i = 0; i < Out.size(); ++i)
        Out[i] = int16_t(P->Tape[i] > 32767 ? 32767 : P->Tape[i] < -32768 ? -32768 : P->Tape[i]);
    return Out;
}

// Returns false when the pair is unknown or has no output file, and otherwise the result of the
// write.
bool FlushWavOutput(const std::string& Pair)
{
    std::string File;
    {
        TWavSettings& S = WavSettings();
        std::lock_guard<std::mutex> L(S.Lock);
        const TWavPair* P = S.Find(Pair);
        if (!P) return false;
        File = P->OutputFile;
    }
    if (File.empty()) return false;
    static std::mutex FlushLock;  // streams closing together share one ".part" file
    std::lock_guard<std::mutex> L(FlushLock);
    // Taken after FlushLock, so a flush that waited writes the newer tape and an older copy cannot
    // overwrite it. The settings lock must be free by now, because this call takes it.
    const std::vector<int16_t> Samples = WavOutputSamples(Pair);
    return WriteWavFile(File, PcmFormat8k(), Samples.data(), Samples.size() * 2);
}

}  // namespace audio
