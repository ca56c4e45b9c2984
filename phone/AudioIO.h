#pragma once
// The phone's sound layer over platform/audio: device lists and lookups by
// name, TACMInThread (capture delivered on its own thread, used in calls),
// TACMOut (playback from queued blocks whose buffers are recycled), and
// TPlayOneFile / TPlayManager, which play WAV files on one or all devices.
// Voice is 16-bit mono PCM at 8000 samples/s; WAV files play in their own
// format where the device takes it.
//
// Device numbers index the chosen driver's device list; "Default Device"
// stands for the driver's default device (number -1 when opening).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio_device.h"
#include "platform/audio/wave_format.h"
#include "platform/msg/ordered_queue.h"

extern const char* const kDefaultSoundDevice;  // "Default Device"
extern const char* const kAllSoundDevices;     // "На все доступные устройства" (windows-1251)

class EACMIn : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class EACMOut : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The text of a device failure: Name followed by the failure's meaning,
// or "<Name> raised an unknown error (code #<Code>)".
std::string WaveErrorText(const std::string& Name, int Code);

// -1 without a playback device; else List holds "Default Device" and the
// device names, and, unless WithoutAll, the all-devices entry, whose index
// is returned (0 when WithoutAll).
int ListOutputDevices(std::vector<std::string>& List, bool WithoutAll);
int ListInputDevices(std::vector<std::string>& List);
// -1 no device of that direction (or no device of that name), -2 "Default
// Device", -3 all devices, else the device number.
int FindSoundDevice(const std::string& Name, bool Output);
int WaveOutIndexByName(const std::string& Name, int Default);
int WaveInIndexByName(const std::string& Name, int Default);
// The number to open a named device by: its own number, else -1 (the
// driver's default device) for "Default Device" and unknown names.
int OutputDeviceNumber(const std::string& Name);
int InputDeviceNumber(const std::string& Name);
void FillDefaultWaveFormat(audio::TWaveFormat& Format);
// Bytes of one capture buffer of DurationMs in Format, at most 1900.
uint32_t CaptureBufferSize(const audio::TWaveFormat& Format, int DurationMs);

// Capture on its own thread: OnBufferFull gets every filled buffer there,
// the buffer being reused right after the call returns.
class TACMInThread {
public:
    using TBufferFull = std::function<void(TACMInThread* Sender, const int16_t* Data, int Size)>;

    TACMInThread() = default;
    ~TACMInThread();
    TACMInThread(const TACMInThread&) = delete;
    TACMInThread& operator=(const TACMInThread&) = delete;

    // Opens the capture device (number, or -1 for the default) and starts
    // the thread; EACMIn "WaveIn-Open ..." when the device fails.
    void Start(const audio::TWaveFormat& Format, int Device);
    void Stop();
    bool Running() const { return FRunning; }

    uint32_t BufferSize = 100;
    int DurationMs = 20;
    int NumBuffers = 4;
    TBufferFull OnBufferFull;
    std::atomic<int> LastBytes{0};
    std::function<void(const std::string&)> OnLog;  // capture failures

private:
    void Execute();

    bool FRunning = false;
    std::unique_ptr<audio::TAudioInput> FDevice;
    std::thread FThread;
};

// Capture delivered on the GUI thread (the sound settings' level meter):
// each filled buffer is copied and handed to OnBufferFull there. Buffers
// waiting for the GUI thread are bounded; a stalled GUI thread loses the
// excess rather than piling it up.
class TACMIn {
public:
    using TBufferFull = std::function<void(TACMIn* Sender, const int16_t* Data, int Size)>;
    static constexpr size_t kMaxWaitingBuffers = 64;

    TACMIn();
    ~TACMIn();
    TACMIn(const TACMIn&) = delete;
    TACMIn& operator=(const TACMIn&) = delete;

    // GUI thread; EACMIn as TACMInThread.Start.
    void Start(const audio::TWaveFormat& Format, int Device);
    void Close();
    bool Running() const { return FCapture.Running(); }

    uint32_t BufferSize() const { return FCapture.BufferSize; }
    uint32_t BufferInSize = 0;  // bytes of the last buffer delivered
    uint64_t Position = 0;      // buffers delivered since the start
    int DurationMs = 20;
    TBufferFull OnBufferFull;

private:
    TACMInThread FCapture;
    TOrderedQueue FQueue;
};

// Playback of queued blocks. Write may be called from any thread; block
// completion (BufferDone, OnBufferPlayed) runs on the GUI thread.
class TACMOut {
public:
    struct THeader {
        std::vector<uint8_t> Data;
        uint32_t Length = 0;
    };

    TACMOut();
    virtual ~TACMOut();
    TACMOut(const TACMOut&) = delete;
    TACMOut& operator=(const TACMOut&) = delete;

    // GUI thread. EACMOut "WaveOutOpen ..." when the device fails.
    void Open(const audio::TWaveFormat& Format, int Device);
    // Any thread. Queues one block; nothing unless open and Length >= 1.
    // With MaxQueuedBytes set, a block that would queue more is dropped.
    void Write(const void* Data, uint32_t Length);
    // GUI thread.
    void Close();
    bool IsOpen() const { return FOpen; }

    int PlayingCount() const;
    int FreeCount() const;
    uint64_t DroppedBlocks() const { return FDropped; }

    int EmptyBufCount = 4;           // most headers the free list keeps
    uint32_t EmptyBufSize = 0;       // reusable block size, set by the first write
    uint32_t MaxQueuedBytes = 0;     // 0: no cap
    std::function<void(TACMOut* Sender, THeader* Header)> OnBufferPlayed;

protected:
    // GUI thread: the device has taken the block.
    virtual void BufferDone(THeader* Header);
    int FDevice = -1;

private:
    void PlayThread();

    std::atomic<bool> FOpen{false};
    bool FSizeSet = false;
    mutable std::mutex FLock;
    std::condition_variable FWake;
    std::vector<std::unique_ptr<THeader>> FFree;
    std::deque<std::unique_ptr<THeader>> FPlaying;
    std::deque<THeader*> FToDevice;  // written, not yet given to the device
    uint64_t FQueuedBytes = 0;       // bytes in FToDevice
    std::atomic<uint64_t> FDropped{0};
    bool FStop = false;
    std::unique_ptr<audio::TAudioOutput> FStream;
    std::thread FThread;
    TOrderedQueue FDone;
};

class TPlayOneFile : public TACMOut {
public:
    // Plays the WAV file on the device; finishes (OnFinished) at the end,
    // or at once when the file cannot be read or played.
    void Play(int Device, const std::string& FileName);
    void Finish();

    std::function<void(TPlayOneFile* Player)> OnFinished;

protected:
    void BufferDone(THeader* Header) override;

private:
    bool FFinished = false;
};

class TPlayManager {
public:
    TPlayManager();
    virtual ~TPlayManager();
    // Plays the file on the named device, "Default Device", or all devices.
    void PlayFile(const std::string& FileName, const std::string& DeviceName);
    // Closes every player (they are freed later, on the GUI thread).
    void CloseAll();
    int PlayerCount() const { return int(FPlayers.size()); }
    // Adds a player that belongs to the manager until it finishes.
    TPlayOneFile* NewPlayer();

private:
    void Finished(TPlayOneFile* Player);
    std::vector<std::unique_ptr<TPlayOneFile>> FPlayers;
    TOrderedQueue FFree;  // frees a finished player after its callback returned
};
