// Notification sounds and the contact list's sound switch.

#include "client/Sounds.h"

#include <filesystem>

#include "SDK/UnitIniFile.h"
#include "client/HotButtons.h"
#include "platform/audio/audio_device.h"
#include "platform/audio/wav_player.h"
#include "platform/core/cp1251.h"

namespace {

TSoundSwitchHook g_switch_hook;
bool g_player_made = false;

// The one player of the process. It is made after the sound layer's own
// tables, so at program end it stops (and its thread ends) before they go.
audio::TWavPlayer& Player()
{
    static const bool Tables = [] {
        (void)audio::WavOutputSamples();
        return true;
    }();
    (void)Tables;
    static audio::TWavPlayer P;
    g_player_made = true;
    return P;
}

}  // namespace

bool SoundsOn(uint32_t Options)
{
    return (Options & kOptSounds) == kOptSounds;
}

void SetSoundSwitchHook(TSoundSwitchHook Hook)
{
    g_switch_hook = std::move(Hook);
}

bool SetSoundsOn(bool On, uint32_t& Options, TIniFileEx* Profile)
{
    bool Stored = true;
    if (Profile) {
        Stored = Profile->StoreBoolSetting(kKeyPlaySoundOnRcvMsg, On);
        Stored = Profile->StoreBoolSetting(kKeyPlaySoundOnRcvMsgVoice, On) && Stored;
    }
    if (On)
        Options |= kOptSounds;
    else
        Options &= ~kOptSounds;
    // The dialog and the button only show the switch: a failure there
    // does not undo it.
    try {
        if (g_switch_hook)
            g_switch_hook(On);
    } catch (...) {
    }
    try {
        SetHotButtonActive(kHotSounds, !On);
    } catch (...) {
    }
    return Stored;
}

bool PlaySoundFile(const std::string& FileName, const std::string& Device)
{
    const std::string Path = cp1251_to_utf8(FileName);
    std::error_code Ec;
    if (Path.empty() || !std::filesystem::is_regular_file(Path, Ec))
        return false;
    Player().Play(Path, Device);
    return true;
}

void StopSounds()
{
    if (g_player_made)
        Player().Stop();
}

int WaitSounds()
{
    if (!g_player_made)
        return 0;
    Player().Wait();
    return Player().LastResult();
}
