#pragma once
// The phone's own sounds without a handset: the busy, ring-back and ring-in
// tones from WAV files and a generated call-waiting beep
// (TPlayTelephonyEvents), and the output volume and mute through the
// device's mixer (TVolumeManager). GUI thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "phone/AudioIO.h"
#include "phone/SipTimers.h"
#include "platform/audio/audio_mixer.h"

// The folder the tone files are found in; the file names the phone uses
// ("Sounds\busy.wav") are taken relative to it, '\' read as '/'.
void SetPhoneShareFolder(const std::string& Folder);
std::string PhoneShareFolder();
std::string PhoneSoundPath(const std::string& Name);

// ms of a tone of Frequency Hz, written byte by byte as the signed sine
// times Amplitude (in the 16-bit format the odd bytes carry the tone).
void WriteTone(const audio::TWaveFormat& Format, std::vector<uint8_t>& Stream, double Frequency, double Amplitude,
               int Ms);
// As many bytes of random values in (-Amplitude, Amplitude).
void WriteNoise(const audio::TWaveFormat& Format, std::vector<uint8_t>& Stream, int Ms, double Amplitude);

class TPlayTelephonyEvents : public TPlayManager {
public:
    static constexpr uint32_t kBusyIntervalMs = 800;
    static constexpr uint32_t kRingIntervalMs = 3000;
    static constexpr uint32_t kBeepIntervalMs = 4500;
    static constexpr int kBusyPlays = 4;

    explicit TPlayTelephonyEvents(TSipTimerSource& Timers);

    void SetBusy(bool On);
    void SetRingBack(bool On);
    void SetRingIn(bool On);
    void SetWaitingCount(int Count);
    void StopAll();

    bool Busy() const { return FBusy; }
    bool RingBack() const { return FRingBack; }
    bool RingIn() const { return FRingIn; }
    bool Beeping() const { return FBeepTimer.Running(); }

    std::string RingInFile = "Sounds\\ringin.wav";
    std::string RingBackFile = "Sounds\\wait.wav";
    std::string BusyFile = "Sounds\\busy.wav";
    std::string OutputDevice = kDefaultSoundDevice;
    std::string NotificationDevice = kDefaultSoundDevice;

private:
    void Start(bool& Flag, uint32_t Interval);
    void ToneTick();
    void Beep();

    bool FBusy = false, FRingIn = false, FRingBack = false;
    int FRepeat = 0;
    int FWaitingCount = 0;
    int FBeepCount = 0;
    TSipTimer FToneTimer;
    TSipTimer FBeepTimer;
};

// Volume and mute of the output device's master and wave lines, each
// 0 to 65535. Without a mixer every request does nothing.
class TVolumeManager {
public:
    TVolumeManager() = default;
    ~TVolumeManager();

    // Opens the mixer of the named output device (the first device when
    // the name is not found); none when it has no mixer. Then re-reads.
    void SetMixer(const std::string& DeviceName);
    bool HasMixer() const { return FMixer != nullptr; }

    void SetMasterVolume(uint32_t V);
    void SetWaveVolume(uint32_t V);
    void SetMasterMute(bool On);
    void SetWaveMute(bool On);
    void VolumeUp(double Percent);
    void VolumeDown(double Percent);
    // Re-reads the controls and fires OnAnyChanged (the mixer's change
    // notification lands here).
    void DoChanged();

    uint32_t MasterVolume = 0, WaveVolume = 0;
    bool MasterMute = false, WaveMute = false;
    std::function<void(TVolumeManager*)> OnAnyChanged;
    std::function<void(const std::string&)> OnLog;

private:
    void SetVolume(audio::TMixerLine Line, bool Mute);
    void Log(const std::string& Text)
    {
        if (OnLog) OnLog(Text);
    }
    std::unique_ptr<audio::TAudioMixer> FMixer;
};
