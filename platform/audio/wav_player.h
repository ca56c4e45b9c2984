#pragma once
// Plays WAV files (16-bit PCM, mono or stereo, 8000-48000 samples/s) on a
// playback device of the chosen driver: the notification sounds of the
// client. PlayWavFile plays one file to its end on the calling thread;
// TWavPlayer plays in the background, one sound at a time, a new sound
// cutting the one still playing.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace audio {

class TAudioOutput;

// The file could not be read or is not a WAV file (no device was opened).
constexpr int kWavPlayBadFile = -1;

// Plays the file on Device ("" for the default one) and waits until it has
// been played: kAudioOk, kWavPlayBadFile, kAudioBadFormat for a format the
// devices do not play, or the device's error.
int PlayWavFile(const std::string& Path, const std::string& Device = "");

class TWavPlayer {
public:
    TWavPlayer() = default;
    ~TWavPlayer();
    TWavPlayer(const TWavPlayer&) = delete;
    TWavPlayer& operator=(const TWavPlayer&) = delete;

    // Starts playing the file in the background after stopping the sound
    // still playing. Play, Stop and Wait belong to the owner's thread.
    void Play(const std::string& Path, const std::string& Device = "");
    // Cuts the sound short and waits for the player's thread.
    void Stop();
    // Waits until the sound has been played.
    void Wait();
    // The result of the last sound played to its end or cut
    // (PlayWavFile's codes); kAudioOk before the first.
    int LastResult() const { return FLastResult.load(); }

private:
    void Run(std::string Path, std::string Device);

    std::mutex FLock;                 // guards FStream and FAborted
    TAudioOutput* FStream = nullptr;  // the open stream, while playing
    bool FAborted = false;
    std::thread FThread;
    std::atomic<int> FLastResult{0};
};

}  // namespace audio
