#pragma once
// The output volume controls of a playback device: a master line and a
// wave line, each with a volume (0 to 65535 for all channels alike) and a
// mute switch. OnChanged runs on the GUI thread whenever a control changed,
// whoever changed it (this program, another one, the user at the card).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace audio {

enum class TMixerLine { Master, Wave };

class TAudioMixer {
public:
    virtual ~TAudioMixer() = default;
    // False when the line or its control is missing or the device failed.
    virtual bool GetVolume(TMixerLine Line, uint32_t& Value) = 0;
    virtual bool SetVolume(TMixerLine Line, uint32_t Value) = 0;
    virtual bool GetMute(TMixerLine Line, bool& On) = 0;
    virtual bool SetMute(TMixerLine Line, bool On) = 0;

    // Set on the GUI thread, called there.
    std::function<void()> OnChanged;
};

// The volume controls that the test drivers (null, wavfile) share: kept in
// memory, changed by the program or by a test standing in for the user.
struct TMemoryMixerState {
    uint32_t Volume[2] = {65535, 65535};  // master, wave
    bool Mute[2] = {false, false};
};

// Whether the test drivers offer a mixer at all (on by default).
void SetTestMixerPresent(bool On);
bool TestMixerPresent();
// Reads and changes the shared state as another program would: mixers
// that are open hear of it through OnChanged. GUI thread.
TMemoryMixerState TestMixerState();
void SetTestMixerState(const TMemoryMixerState& State);

// A mixer over the shared in-memory state. GUI thread.
std::unique_ptr<TAudioMixer> OpenMemoryMixer();

// The ALSA simple mixer of a card ("Master" and "PCM"); nullptr when the
// card has no mixer or neither control. Device is an ALSA PCM or card name.
std::unique_ptr<TAudioMixer> OpenAlsaMixer(const std::string& Device);

}  // namespace audio
