#pragma once
// Sound devices behind named drivers. A driver lists its capture and
// playback devices and opens streams on them; the program picks one driver
// by name ("alsa" normally, "null" or "wavfile" in tests) before it opens
// anything. Streams are blocking: Read waits for a whole buffer of captured
// sound, Write for room in the device; both return at once after Abort.
// A stream is used by one thread at a time, Abort may come from any thread.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/audio_mixer.h"
#include "platform/audio/wave_format.h"

namespace audio {



// Why a device call failed. The values are the wave services' error codes
// so the phone shows the texts users know for them.
enum TAudioError : int {
    kAudioOk = 0,
    kAudioNoDevice = 2,      // the device does not exist
    kAudioBusy = 4,          // in use by another program
    kAudioBadHandle = 5,     // the stream was closed
    kAudioNoDriver = 6,      // no driver for the format
    kAudioNoMemory = 7,      // out of resources
    kAudioBadParam = 11,     // a parameter the device refused
    kAudioBadFormat = 32,    // the format is not supported
    kAudioFailed = 512,      // any other failure of the device
};

// Maps an errno value of a device call onto the nearest error above.
TAudioError AudioErrorFromErrno(int Errno);

class TAudioInput {
public:
    virtual ~TAudioInput() = default;
    // Fills Data with Bytes bytes of captured sound: Bytes when done, 0
    // after Abort, a negative TAudioError on a device failure.
    virtual int Read(void* Data, size_t Bytes) = 0;
    virtual void Abort() = 0;
};

class TAudioOutput {
public:
    virtual ~TAudioOutput() = default;
    // Queues Bytes bytes for playing, waiting while the device is full:
    // Bytes when queued, 0 after Abort, a negative TAudioError on failure.
    virtual int Write(const void* Data, size_t Bytes) = 0;
    // Waits until what was written has been played (or Abort).
    virtual void Drain() = 0;
    virtual void Abort() = 0;
};

class TAudioDriver {
public:
    virtual ~TAudioDriver() = default;
    virtual std::string Name() const = 0;
    // Device names in device order; device numbers index this list.
    virtual std::vector<std::string> Devices(bool Output) = 0;
    // Opens a stream on the device of that name ("" for the default one).
    virtual int OpenInput(const std::string& Device, const TWaveFormat& Format,
                          std::unique_ptr<TAudioInput>& Stream) = 0;
    virtual int OpenOutput(const std::string& Device, const TWaveFormat& Format,
                           std::unique_ptr<TAudioOutput>& Stream) = 0;
    // The output volume controls of a playback device; nullptr when it
    // has none (then volume and mute requests do nothing).
    virtual std::unique_ptr<TAudioMixer> OpenMixer(const std::string& Device) { (void)Device; return nullptr; }
};

using TAudioDriverFactory = std::function<std::unique_ptr<TAudioDriver>()>;

// Makes a driver available by name; a second registration replaces the first.
void RegisterAudioDriver(const std::string& Name, TAudioDriverFactory Factory);
// Chooses the driver the program uses; false (and no change) for an unknown
// name. The environment variable KYV_AUDIO_DRIVER gives the first choice,
// else "alsa".
bool SelectAudioDriver(const std::string& Name);
// The chosen driver, created on first use. Lives until the next
// SelectAudioDriver; callers do not keep it across one.
TAudioDriver& CurrentAudioDriver();
std::string CurrentAudioDriverName();

// Device counts and names of the chosen driver.
std::vector<std::string> AudioDevices(bool Output);

// The WAV-file driver's settings: capture reads InputFile at real-time
// pace (silence once it ends, silence throughout when empty); playback from
// every stream is mixed into one tape that starts when OutputFile is set and
// is written to that file by FlushWavOutput (and whenever a stream closes).
void SetWavFileDevices(const std::string& InputFile, const std::string& OutputFile);
bool FlushWavOutput(const std::string& Pair = "WAV");
// The tape so far, as 16-bit mono samples at 8000/s, from its start.
std::vector<int16_t> WavOutputSamples(const std::string& Pair = "WAV");
// A further pair of WAV-file devices, "<Pair> In" and "<Pair> Out", with
// their own input file and tape (two phones in one test process). The
// default pair is "WAV".
void AddWavFileDevices(const std::string& Pair, const std::string& InputFile, const std::string& OutputFile);

}  // namespace audio
