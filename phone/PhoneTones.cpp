/*
 * Makes the sounds a phone plays around a call and keeps the volume settings in step with the
 * audio mixer. TPlayTelephonyEvents runs one timer for busy and ring tones, which play files found
 * through PhoneSoundPath, and another for call-waiting beeps, which WriteTone and WriteNoise
 * synthesise. TVolumeManager holds the volume and mute values: its setters store a value and then
 * write it to the mixer, while mixer changes come back through DoChanged.
 */
#include "phone/PhoneTones.h"

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <random>

// The build puts the generated tone files here; builds that do not (the
// fuzzers) find them through KYV_SHARE_DIR or SetPhoneShareFolder.
#ifndef KYV_DEFAULT_SHARE_DIR
#define KYV_DEFAULT_SHARE_DIR ""
#endif

namespace {

// Guards ShareFolder, which is read and written only under this lock.
std::mutex ShareLock;
std::string ShareFolder;

}  // namespace

void SetPhoneShareFolder(const std::string& Folder)
{
    std::lock_guard<std::mutex> L(ShareLock);
    ShareFolder = Folder;
}

// The folder set by the program wins, then the environment, then the build default. A variable
// that exists but is empty still counts and returns an empty string.
std::string PhoneShareFolder()
{
    std::lock_guard<std::mutex> L(ShareLock);
    if (!ShareFolder.empty()) return ShareFolder;
    if (const char* Env = std::getenv("KYV_SHARE_DIR")) return Env;
    return KYV_DEFAULT_SHARE_DIR;
}

// With an empty root the name stays relative. Root "/a/b" and name "x\y.wav" give "/a/b/x/y.wav".
std::string PhoneSoundPath(const std::string& Name)
{
    std::string Rel = Name;
    for (char& C : Rel)
        if (C == '\\') C = '/';
    std::string Root = PhoneShareFolder();
    if (!Root.empty() && Root.back() != '/') Root += '/';
    return Root + Rel;
}

// Appends one byte per sample and uses AvgBytesPerSec as the sample rate, so it suits 8-bit mono
// formats. At 8000 bytes/s, 200 ms is 200 * 8 = 1600 bytes and a 400 Hz wave repeats every 20.
// Amplitude must not exceed 127, the limit of int8_t.
void WriteTone(const audio::TWaveFormat& Format, std::vector<uint8_t>& Stream, double Frequency, double Amplitude,
               int Ms)
{
    const double Rate = Format.AvgBytesPerSec;
    const long Count = long(Ms) * std::lround(Rate / 1000);
    for (long D = 0; D < Count; ++D)
        Stream.push_back(uint8_t(int8_t(std::trunc(std::sin(2 * M_PI * Frequency * double(D) / Rate) * Amplitude))));
}

void WriteNoise(const audio::TWaveFormat& Format, std::vector<uint8_t>& Stream, int Ms, double Amplitude)
{
    // One generator per thread, seeded on first use, so concurrent callers need no lock.
    static thread_local std::mt19937 Gen{std::random_device{}()};
    std::uniform_real_distribution<double> U(0.0, 1.0);
    const long Count = long(Ms) * std::lround(Format.AvgBytesPerSec / 1000.0);
    for (long D = 0; D < Count; ++D) {
        const double Sign = (Gen() & 1) ? 1.0 : -1.0;
        Stream.push_back(uint8_t(int8_t(std::trunc(U(Gen) * Sign * Amplitude))));
    }
}

// ------------------------------------------------------------ tones

TPlayTelephonyEvents::TPlayTelephonyEvents(TSipTimerSource& Timers)
    : FToneTimer(Timers, kBusyIntervalMs, [this] { ToneTick(); }),
      FBeepTimer(Timers, kBeepIntervalMs, [this] { Beep(); })
{
}

// Ends busy and ring tones but leaves the call-waiting beeps alone, which have their own timer and
// count.
void TPlayTelephonyEvents::StopAll()
{
    FBusy = FRingIn = FRingBack = false;
    FRepeat = 0;
    FToneTimer.Stop();
    CloseAll();
}

// Flag refers to one of the three tone flags, so it must be set after StopAll, which clears them
// all; this also keeps at most one tone active. The direct ToneTick plays the first sound without
// waiting for the interval.
void TPlayTelephonyEvents::Start(bool& Flag, uint32_t Interval)
{
    StopAll();
    Flag = true;
    FToneTimer.SetInterval(Interval);
    FToneTimer.Start();
    ToneTick();
}

void TPlayTelephonyEvents::SetBusy(bool On)
{
    // Returning when nothing changes matters for switching off: SetBusy(false) during a ring must
    // not reach StopAll and silence it. The ring setters rely on the same test.
    if (FBusy == On) return;
    if (On) Start(FBusy, kBusyIntervalMs);
    else StopAll();
}

void TPlayTelephonyEvents::SetRingBack(bool On)
{
    if (FRingBack == On) return;
    if (On) Start(FRingBack, kRingIntervalMs);
    else StopAll();
}

void TPlayTelephonyEvents::SetRingIn(bool On)
{
    if (FRingIn == On) return;
    if (On) Start(FRingIn, kRingIntervalMs);
    else StopAll();
}

void TPlayTelephonyEvents::ToneTick()
{
    ++FRepeat;
    if (FBusy) {
        // Plays on ticks 1 to kBusyPlays and stops the timer on the next one. As the flag stays
        // on, SetBusy(true) does not restart the tone until SetBusy(false) has been called. Ring
        // tones have no such limit.
        if (FRepeat <= kBusyPlays) PlayFile(PhoneSoundPath(BusyFile), OutputDevice);
        else FToneTimer.Stop();  // silent from here, the flag stays on
    } else if (FRingIn) {
        PlayFile(PhoneSoundPath(RingInFile), NotificationDevice);
    } else if (FRingBack) {
        PlayFile(PhoneSoundPath(RingBackFile), OutputDevice);
    }
}

// Only a growing count starts a new series of beeps, with the first at once. Falling from 3 to 2
// lets a running series finish; reaching 0 stops it.
void TPlayTelephonyEvents::SetWaitingCount(int Count)
{
    if (Count == FWaitingCount) return;
    const bool Grows = Count > FWaitingCount;
    FWaitingCount = Count;
    if (Grows) {
        FBeepCount = 0;
        FBeepTimer.Start();
        Beep();
    } else if (Count <= 0) {
        FBeepTimer.Stop();
    }
}

void TPlayTelephonyEvents::Beep()
{
    ++FBeepCount;
    if (FBeepCount > 3) FBeepTimer.Stop();  // four beeps: at 0, 4.5, 9 and 13.5 s
    if (FWaitingCount <= 0) return;
    audio::TWaveFormat F;
    FillDefaultWaveFormat(F);
    std::vector<uint8_t> Block;
    // Two 200 ms tones around 100 ms of zero amplitude noise, which serves as the pause: 500 ms in
    // one block.
    WriteTone(F, Block, 400, 10, 200);
    WriteNoise(F, Block, 100, 0);
    WriteTone(F, Block, 400, 10, 200);
    TPlayOneFile* P = NewPlayer();
    try {
        P->Open(F, OutputDeviceNumber(OutputDevice));
        P->Write(Block.data(), uint32_t(Block.size()));
    } catch (const std::exception&) {
        // A device that fails to open or write costs this beep only; the exception does not reach
        // the timer.
        P->Finish();
    }
}

// ------------------------------------------------------------ volume

TVolumeManager::~TVolumeManager() { FMixer.reset(); }

void TVolumeManager::SetMixer(const std::string& DeviceName)
{
    Log("VM.SetMixer");
    FMixer.reset();
    const int Device = OutputDeviceNumber(DeviceName);
    const std::vector<std::string> Devices = audio::AudioDevices(true);
    // A device number outside the list becomes an empty name instead of an index past the end.
    const std::string Name = Device >= 0 && size_t(Device) < Devices.size() ? Devices[size_t(Device)] : "";
    try {
        FMixer = audio::CurrentAudioDriver().OpenMixer(Name);
    } catch (...) {
        FMixer.reset();
    }
    // The callback captures this, so the mixer must not outlive the manager. The direct DoChanged
    // call below reads the starting values, and it notifies listeners even when no mixer opened.
    if (FMixer) FMixer->OnChanged = [this] { DoChanged(); };
    DoChanged();
}

void TVolumeManager::DoChanged()
{
    Log("VM.DoChanged");
    // Fields are assigned directly, not through the setters, which would write the values back to
    // the mixer. A line that cannot be read keeps its last known value.
    if (FMixer) {
        uint32_t V;
        bool M;
        if (FMixer->GetVolume(audio::TMixerLine::Master, V)) MasterVolume = V;
        if (FMixer->GetVolume(audio::TMixerLine::Wave, V)) WaveVolume = V;
        if (FMixer->GetMute(audio::TMixerLine::Master, M)) MasterMute = M;
        if (FMixer->GetMute(audio::TMixerLine::Wave, M)) WaveMute = M;
    }
    if (OnAnyChanged) OnAnyChanged(this);
}

// Mute chooses which property is written, not its new state; the value comes from the fields, so
// callers must store it first. Without a mixer the field keeps the new value but OnAnyChanged is
// not called.
void TVolumeManager::SetVolume(audio::TMixerLine Line, bool Mute)
{
    Log("VM.SetVolume");
    if (!FMixer) return;
    const bool Master = Line == audio::TMixerLine::Master;
    const bool Ok = Mute ? FMixer->SetMute(Line, Master ? MasterMute : WaveMute)
                         : FMixer->SetVolume(Line, Master ? MasterVolume : WaveVolume);
    // A line the card lacks is no failure of the mixer; a failed device is.
    (void)Ok;
    if (OnAnyChanged) OnAnyChanged(this);
}

void TVolumeManager::SetMasterVolume(uint32_t V)
{
    // Clamped before comparing, so 70000 at full volume counts as no change.
    if (V > 65535) V = 65535;
    if (V == MasterVolume) return;
    MasterVolume = V;
    SetVolume(audio::TMixerLine::Master, false);
}

void TVolumeManager::SetWaveVolume(uint32_t V)
{
    if (V > 65535) V = 65535;
    if (V == WaveVolume) return;
    WaveVolume = V;
    SetVolume(audio::TMixerLine::Wave, false);
}

void TVolumeManager::SetMasterMute(bool On)
{
    if (On == MasterMute) return;
    MasterMute = On;
    SetVolume(audio::TMixerLine::Master, true);
}

void TVolumeManager::SetWaveMute(bool On)
{
    if (On == WaveMute) return;
    WaveMute = On;
    SetVolume(audio::TMixerLine::Wave, true);
}

void TVolumeManager::VolumeDown(double Percent)
{
    const long Step = std::lround(Percent / 100 * 65535);
    // Computed in signed long so that going below zero ends at 0 instead of wrapping: 10000 less
    // 20% (13107) gives 0.
    const long V = long(WaveVolume) - Step;
    SetWaveVolume(uint32_t(V > 0 ? V : 0));
}

void TVolumeManager::VolumeUp(double Percent)
{
    const long Step = std::lround(Percent / 100 * 65535);
    if (long(WaveVolume) + Step < 65536) {
        SetWaveVolume(uint32_t(WaveVolume + Step));
    } else {
        // What the wave volume cannot take goes to the master volume. Wave 60000 plus 20% (13107)
        // is 73107: wave becomes 65535 and master rises by 7572. VolumeDown lowers the wave volume
        // only, so it does not undo that rise.
        const long Excess = long(WaveVolume) + Step - 65535;
        SetWaveVolume(65535);
        const long M = long(MasterVolume) + Excess;
        SetMasterVolume(uint32_t(M < 65535 ? M : 65535));
    }
}
