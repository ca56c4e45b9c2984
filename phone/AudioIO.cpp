/*
 * Carries sound between the platform audio driver and the phone, and plays WAV files. Captured
 * blocks leave the driver on a reading thread and go straight to a handler, or are copied and
 * queued for the GUI thread. Played blocks are copied into headers that stay in an owning list
 * while a playing thread feeds them to the device; completions return through a queue to the GUI
 * thread, which recycles or frees them. A WAV player ends when its last block completes, and its
 * manager frees it later. Stopping aborts the device, joins the thread and only then releases the
 * device.
 */
#include "phone/AudioIO.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "platform/audio/wav_file.h"

const char* const kDefaultSoundDevice = "Default Device";
// "На все доступные устройства"
const char* const kAllSoundDevices =
    "\xCD\xE0 \xE2\xF1\xE5 \xE4\xEE\xF1\xF2\xF3\xEF\xED\xFB\xE5 \xF3\xF1\xF2\xF0\xEE\xE9\xF1\xF2\xE2\xE0";

namespace {

// Completed blocks waiting for the GUI thread: far more than a player ever
// has in flight.
constexpr size_t kDoneQueue = 4096;
constexpr uint32_t kMaxBlockBytes = 1900;

std::string DeviceName(bool Output, int Device)
{
    if (Device < 0) return "";
    const std::vector<std::string> List = audio::AudioDevices(Output);
    return size_t(Device) < List.size() ? List[size_t(Device)] : std::string("\x01no such device");
}

}  // namespace

std::string WaveErrorText(const std::string& Name, int Code)
{
    struct TRow {
        int Code;
        const char* Text;
    };
    static const TRow kTexts[] = {
        {2, " The specified resource does not exist."},
        {4, " The specified resource is already in use."},
        {5, " The specified handle is invalid."},
        {6, " A suitable driver is not available to provide valid format selections."},
        {7, " The system is unable to allocate resources."},
        {10, " At least one flag is invalid."},
        {11, " At least one parameter is invalid."},
        {32, " Unsupported audio format."},
        {35, " The specified device does not support asynchronous operation."},
        {512, " The requested operation cannot be performed."},
        {513, " The conversion stream is already in use."},
        {514, " Cannot perform this action on a header that has not been prepared."},
    };
    for (const TRow& R : kTexts)
        if (R.Code == Code) return Name + R.Text;
    return Name + " raised an unknown error (code #" + std::to_string(Code) + ")";
}

int ListOutputDevices(std::vector<std::string>& List, bool WithoutAll)
{
    const std::vector<std::string> Devices = audio::AudioDevices(true);
    if (Devices.empty()) return -1;
    List.clear();
    List.push_back(kDefaultSoundDevice);
    List.insert(List.end(), Devices.begin(), Devices.end());
    if (WithoutAll) return 0;
    List.push_back(kAllSoundDevices);
    return int(List.size()) - 1;
}

int ListInputDevices(std::vector<std::string>& List)
{
    const std::vector<std::string> Devices = audio::AudioDevices(false);
    if (Devices.empty()) return -1;
    List.clear();
    List.push_back(kDefaultSoundDevice);
    List.insert(List.end(), Devices.begin(), Devices.end());
    return 0;
}

int FindSoundDevice(const std::string& Name, bool Output)
{
    const std::vector<std::string> Devices = audio::AudioDevices(Output);
    // An empty device list wins over the special names: even "Default Device" gives -1 then.
    // Otherwise those names are tested first, so a device called the same cannot be found by
    // number.
    if (Devices.empty()) return -1;
    if (Name == kDefaultSoundDevice) return -2;
    if (Name == kAllSoundDevices) return -3;
    for (size_t i = 0; i < Devices.size(); ++i)
        if (Devices[i] == Name) return int(i);
    return -1;
}

int WaveOutIndexByName(const std::string& Name, int Default)
{
    const int I = FindSoundDevice(Name, true);
    // The -2 and -3 results become Default as well, so a caller that wants all devices has to ask
    // FindSoundDevice itself.
    return I >= 0 ? I : Default;
}

int WaveInIndexByName(const std::string& Name, int Default)
{
    const int I = FindSoundDevice(Name, false);
    return I >= 0 ? I : Default;
}

int OutputDeviceNumber(const std::string& Name) { return WaveOutIndexByName(Name, -1); }

int InputDeviceNumber(const std::string& Name) { return WaveInIndexByName(Name, -1); }

void FillDefaultWaveFormat(audio::TWaveFormat& Format) { Format = audio::PcmFormat8k(); }

uint32_t CaptureBufferSize(const audio::TWaveFormat& Format, int DurationMs)
{
    // Voice at 16000 bytes/s gives 16 bytes per ms, so 20 ms make 320 bytes, and 119 ms or more is
    // cut to 1900. A zero or negative duration gives 0, which the next line raises to two sample
    // blocks.
    uint32_t Size = uint32_t(std::lround(Format.AvgBytesPerSec / 1000.0)) * uint32_t(DurationMs > 0 ? DurationMs : 0);
    if (Format.BlockAlign >= Size) Size = 2u * Format.BlockAlign;
    return Size > kMaxBlockBytes ? kMaxBlockBytes : Size;
}

// ------------------------------------------------------------ capture

TACMInThread::~TACMInThread() { Stop(); }

void TACMInThread::Start(const audio::TWaveFormat& Format, int Device)
{
    if (FRunning) return;
    BufferSize = CaptureBufferSize(Format, DurationMs);
    // Whole blocks only, so the handler always gets whole samples.
    if (Format.BlockAlign) BufferSize -= BufferSize % Format.BlockAlign;
    const int Err = audio::CurrentAudioDriver().OpenInput(DeviceName(false, Device), Format, FDevice);
    if (Err != audio::kAudioOk) {
        FDevice.reset();
        throw EACMIn(WaveErrorText("WaveIn-Open", Err));
    }
    FRunning = true;
    FThread = std::thread([this] { Execute(); });
}

void TACMInThread::Execute()
{
    std::vector<int16_t> Buffer((BufferSize + 1) / 2);
    for (;;) {
        // Zero or less ends the loop, and a negative result is a negated error code. The loop
        // looks at no flag, so Stop depends on this call returning once the device is aborted.
        // FRunning stays true until Stop even when the thread has ended by itself.
        const int N = FDevice->Read(Buffer.data(), BufferSize);
        if (N <= 0) {
            if (N < 0 && OnLog) OnLog("TACMInThread.Ex " + WaveErrorText("WaveIn-AddBuffer", -N));
            return;
        }
        LastBytes = N;
        try {
            if (OnBufferFull) OnBufferFull(this, Buffer.data(), N);
        } catch (const std::exception& E) {
            if (OnLog) OnLog(std::string("TACMInThread.Ex ") + E.what());
            return;
        }
        std::memset(Buffer.data(), 0, BufferSize);
    }
}

void TACMInThread::Stop()
{
    if (!FRunning) return;
    FRunning = false;
    // Abort must come before the join, which would otherwise wait on a blocked Read, and the
    // device is released last because the thread uses it until it ends. Stop cannot be called from
    // OnBufferFull: the thread would join itself.
    FDevice->Abort();
    if (FThread.joinable()) FThread.join();
    FDevice.reset();
    LastBytes = 0;
}

TACMIn::TACMIn() : FQueue(kMaxWaitingBuffers) {}

TACMIn::~TACMIn() { Close(); }

void TACMIn::Start(const audio::TWaveFormat& Format, int Device)
{
    if (FCapture.Running()) return;
    Position = 0;
    FCapture.DurationMs = DurationMs;
    FCapture.OnBufferFull = [this](TACMInThread*, const int16_t* Data, int Size) {
        // The capture buffer is reused once this handler returns, so the samples are copied before
        // queueing; 320 bytes become 160 samples.
        auto Copy = std::make_shared<std::vector<int16_t>>(Data, Data + Size / 2);
        FQueue.Push([this, Copy, Size] {
            if (!FCapture.Running()) return;
            BufferInSize = uint32_t(Size);
            if (OnBufferFull) OnBufferFull(this, Copy->data(), Size);
            ++Position;
        });
    };
    FCapture.Start(Format, Device);
}

void TACMIn::Close()
{
    if (!FCapture.Running()) return;
    // The capture thread is joined first so that it cannot queue another buffer after the clear.
    FCapture.Stop();
    FQueue.Clear();
    BufferInSize = 0;
}

// ------------------------------------------------------------ playback

TACMOut::TACMOut() : FDone(kDoneQueue) {}

TACMOut::~TACMOut() { Close(); }

void TACMOut::Open(const audio::TWaveFormat& Format, int Device)
{
    if (FOpen) return;
    FDevice = Device;
    const int Err = audio::CurrentAudioDriver().OpenOutput(DeviceName(true, Device), Format, FStream);
    if (Err != audio::kAudioOk) {
        FStream.reset();
        throw EACMOut(WaveErrorText("WaveOutOpen", Err));
    }
    FStop = false;
    FOpen = true;
    FThread = std::thread([this] { PlayThread(); });
}

void TACMOut::Write(const void* Data, uint32_t Length)
{
    if (!FOpen || Length < 1) return;
    std::lock_guard<std::mutex> L(FLock);
    if (!FSizeSet) {
        FSizeSet = true;
        EmptyBufSize = Length;
    }
    // A block being handed to the device still counts. With a cap of 3200 and blocks of 320, ten
    // may wait and the eleventh is dropped.
    if (MaxQueuedBytes && FQueuedBytes + Length > MaxQueuedBytes) {
        ++FDropped;
        return;
    }
    std::unique_ptr<THeader> H;
    if (Length == EmptyBufSize && !FFree.empty()) {
        H = std::move(FFree.back());
        FFree.pop_back();
    } else {
        H = std::make_unique<THeader>();
        H->Data.resize(Length);
    }
    std::memcpy(H->Data.data(), Data, Length);
    H->Length = Length;
    FToDevice.push_back(H.get());
    FQueuedBytes += Length;
    FPlaying.push_back(std::move(H));
    FWake.notify_one();
}

void TACMOut::PlayThread()
{
    for (;;) {
        THeader* H;
        {
            std::unique_lock<std::mutex> L(FLock);
            FWake.wait(L, [this] { return FStop || !FToDevice.empty(); });
            if (FStop) return;
            // The block stays at the front and in FQueuedBytes while the device takes it, and the
            // lock is let go so that Write is not held up by the device.
            H = FToDevice.front();
        }
        // The header stays in the playing list until BufferDone, so it is
        // not freed under the device.
        const int N = FStream->Write(H->Data.data(), H->Length);
        {
            std::lock_guard<std::mutex> L(FLock);
            if (FStop) return;
            FToDevice.pop_front();
            FQueuedBytes -= H->Length;
        }
        if (N < 0) return;  // the device failed: nothing more plays
        FDone.Push([this, H] { BufferDone(H); });
    }
}

void TACMOut::BufferDone(THeader* Header)
{
    if (!FOpen) return;
    // The lock is not held here because FLock is not recursive and a handler may call Write or
    // PlayingCount. If the handler closes the player, the search below finds nothing, since Header
    // is only compared.
    if (OnBufferPlayed) OnBufferPlayed(this, Header);
    std::lock_guard<std::mutex> L(FLock);
    for (auto It = FPlaying.begin(); It != FPlaying.end(); ++It) {
        if (It->get() != Header) continue;
        std::unique_ptr<THeader> H = std::move(*It);
        FPlaying.erase(It);
        // Only blocks of the common size are kept, up to EmptyBufCount; others, such as a shorter
        // last block, are freed on leaving the scope.
        if (H->Length == EmptyBufSize && int(FFree.size()) < EmptyBufCount) FFree.push_back(std::move(H));
        break;
    }
}

void TACMOut::Close()
{
    if (!FOpen) return;
    FOpen = false;
    {
        std::lock_guard<std::mutex> L(FLock);
        FStop = true;
        FWake.notify_all();
    }
    FStream->Abort();
    if (FThread.joinable()) FThread.join();
    // Queued completions hold raw header pointers, so they are dropped before FPlaying frees the
    // headers, and after the join so that no new ones arrive.
    FDone.Clear();
    std::lock_guard<std::mutex> L(FLock);
    FStream.reset();
    FToDevice.clear();
    FQueuedBytes = 0;
    FPlaying.clear();
    FFree.clear();
}

int TACMOut::PlayingCount() const
{
    std::lock_guard<std::mutex> L(FLock);
    return int(FPlaying.size());
}

int TACMOut::FreeCount() const
{
    std::lock_guard<std::mutex> L(FLock);
    return int(FFree.size());
}

// ------------------------------------------------------------ WAV files

void TPlayOneFile::Play(int Device, const std::string& FileName)
{
    if (IsOpen()) {
        Finish();
        return;
    }
    try {
        std::vector<uint8_t> Bytes;
        audio::TWavInfo Info;
        if (audio::ReadWavFile(FileName, Bytes, Info) != audio::TWavError::None) {
            Finish();
            return;
        }
        Open(Info.Format, Device);
        uint32_t Block = uint32_t(std::lround(Info.Format.AvgBytesPerSec * 20.0 / 1000));
        if (2u * Info.Format.BlockAlign >= Block) Block = 2u * Info.Format.BlockAlign;
        if (Block > kMaxBlockBytes) Block = kMaxBlockBytes;
        if (Info.Format.BlockAlign) Block -= Block % Info.Format.BlockAlign;
        // Block is 0 when one sample block is larger than 1900 bytes: 2048 gives 1900 - 1900. The
        // loop below would then never advance; and without data no completion would come to finish
        // the player.
        if (!Block || Info.DataBytes == 0) {
            Finish();
            return;
        }
        // The whole file is queued at once; 1000 bytes in blocks of 320 end with one of 40.
        // Completions run on the GUI thread, where Play runs too, so none can find the playing
        // list empty between two writes.
        for (size_t Off = 0; Off < Info.DataBytes; Off += Block) {
            const size_t N = std::min<size_t>(Block, Info.DataBytes - Off);
            Write(Bytes.data() + Info.DataOffset + Off, uint32_t(N));
        }
    } catch (const std::exception&) {
        Finish();
    }
}

void TPlayOneFile::BufferDone(THeader* Header)
{
    TACMOut::BufferDone(Header);
    if (IsOpen() && PlayingCount() == 0) Finish();
}

void TPlayOneFile::Finish()
{
    if (FFinished) return;
    // Set before Close and the callback, so a nested call does nothing and OnFinished comes at
    // most once in the object's life.
    FFinished = true;
    try {
        Close();
    } catch (...) {
    }
    if (OnFinished) OnFinished(this);
}

TPlayManager::TPlayManager() : FFree(1024) {}

// Players still open are closed by their destructors, which do not call OnFinished.
TPlayManager::~TPlayManager() { FPlayers.clear(); }

TPlayOneFile* TPlayManager::NewPlayer()
{
    FPlayers.push_back(std::make_unique<TPlayOneFile>());
    TPlayOneFile* P = FPlayers.back().get();
    P->OnFinished = [this](TPlayOneFile* Player) { Finished(Player); };
    return P;
}

void TPlayManager::Finished(TPlayOneFile* Player)
{
    // Freed later: the player's own Finish is still on the stack.
    FFree.Push([this, Player] {
        for (auto It = FPlayers.begin(); It != FPlayers.end(); ++It)
            if (It->get() == Player) {
                FPlayers.erase(It);
                return;
            }
    });
}

void TPlayManager::CloseAll()
{
    // Finish only queues the removal, so FPlayers does not change under this loop.
    for (auto& P : FPlayers) P->Finish();
}

void TPlayManager::PlayFile(const std::string& FileName, const std::string& DeviceName)
{
    struct stat St;
    if (stat(FileName.c_str(), &St) != 0) return;
    const int Count = int(audio::AudioDevices(true).size());
    if (Count == 0) return;
    const int I = FindSoundDevice(DeviceName, true);
    if (I == -3) {
        for (int D = 0; D < Count; ++D) NewPlayer()->Play(D, FileName);
    } else if (I >= 0) {
        NewPlayer()->Play(I, FileName);
    } else if (I == -2 || !DeviceName.empty()) {
        // A named device that is gone falls back to the default one, while a blank name that
        // matches nothing plays nothing.
        NewPlayer()->Play(-1, FileName);  // the driver's default device
    }
}
