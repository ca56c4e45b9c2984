#pragma once
// The client's notification sounds: playing a sound file in the background
// on the chosen playback device, and the sound switch of the contact list
// (the hot bar's sound button and the two sound options of the profile).
//
// GUI thread only. File names are windows-1251 like every path the client
// keeps.

#include <cstdint>
#include <functional>
#include <string>

class TIniFileEx;

// The contact list's option bits of the two sound flags: a new message, and
// a new message during a call.
inline constexpr uint32_t kOptSoundOnMessage = 1u << 3;
inline constexpr uint32_t kOptSoundOnMessageVoice = 1u << 4;
inline constexpr uint32_t kOptSounds = kOptSoundOnMessage | kOptSoundOnMessageVoice;

// The profile keys of the two flags.
inline constexpr const char* kKeyPlaySoundOnRcvMsg = "PlaySoundOnRcvMsg";
inline constexpr const char* kKeyPlaySoundOnRcvMsgVoice = "PlaySoundOnRcvMsgVoice";

// The sounds are on when both flags are set.
bool SoundsOn(uint32_t Options);

// Called with the new value when the sounds are switched, so an open
// settings dialog shows it; its failures are ignored.
using TSoundSwitchHook = std::function<void(bool On)>;
void SetSoundSwitchHook(TSoundSwitchHook Hook);

// Switches the sounds: writes both keys (the new value) to the profile
// (when given), sets or clears both bits of Options, tells the settings
// hook and marks the hot bar's sound button active while the sounds are
// off. False when the profile could not be written (the bits are set all
// the same, so the switch works for this run).
bool SetSoundsOn(bool On, uint32_t& Options, TIniFileEx* Profile);

// Plays the file (windows-1251 name) in the background on Device ("" the
// default one) of the chosen sound driver, cutting a sound still playing.
// False, with nothing played, when the file is missing.
bool PlaySoundFile(const std::string& FileName, const std::string& Device = "");
// Cuts the sound playing now and waits for the player (program end, tests).
void StopSounds();
// Waits until the sound playing now has ended; answers its result (the
// codes of audio::PlayWavFile).
int WaitSounds();
