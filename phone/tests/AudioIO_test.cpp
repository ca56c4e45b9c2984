/*
 * Runs the playback, capture and file-player classes against the wavfile driver, where WAV files
 * take the place of sound devices and the output can be read back as samples. The fixture selects
 * the driver without an input file, so a test that captures must write one and name it before
 * Start. Tests pump the event loop until a count or sample total is reached, then compare the
 * sound with what was written.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "phone/AudioIO.h"
#include "phone/tests/audio_test_util.h"
#include "platform/core/tests/temp_dir.h"
#include "platform/msg/tests/qt_test_app.h"

namespace {

class AudioIO : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TQtTestApp::Start(false); }
    static void TearDownTestSuite() { TQtTestApp::Stop(); }
    void SetUp() override
    {
        ASSERT_TRUE(audio::SelectAudioDriver("wavfile"));
        audio::SetWavFileDevices("", Dir.File("tape.wav"));
    }
    TTempDir Dir{"audioio"};
};

void Put32(std::vector<uint8_t>& V, uint32_t X)
{
    // Low byte first, as WAV wants: 320 (0x140) becomes 40 01 00 00.
    for (int i = 0; i < 4; ++i) V.push_back(uint8_t(X >> (8 * i)));
}

// A WAV file of the samples with a LIST chunk before "fmt ", and an "fmt "
// of FmtSize bytes.
std::string WavWithList(const TTempDir& Dir, const std::string& Name, const std::vector<int16_t>& S,
                        uint32_t FmtSize = 16)
{
    std::vector<uint8_t> H = audio::WavHeader(audio::PcmFormat8k(), 0);
    std::vector<uint8_t> F = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'L', 'I', 'S', 'T'};
    // Size 5 is odd, so a pad byte follows that the size does not count. A walker that forgot it
    // would look for "fmt " one byte early.
    Put32(F, 5);
    F.insert(F.end(), {'I', 'N', 'F', 'O', '!', 0});
    F.insert(F.end(), {'f', 'm', 't', ' '});
    Put32(F, FmtSize);
    F.insert(F.end(), H.begin() + 20, H.begin() + 36);
    // FmtSize must be at least 16; a smaller one would cut into the record just copied. 59 adds 43
    // zero bytes.
    F.resize(F.size() + FmtSize - 16, 0);
    F.insert(F.end(), {'d', 'a', 't', 'a'});
    Put32(F, uint32_t(S.size() * 2));
    const auto* P = reinterpret_cast<const uint8_t*>(S.data());
    F.insert(F.end(), P, P + S.size() * 2);
    Dir.Write(Name, std::string(F.begin(), F.end()));
    return Dir.File(Name);
}

}  // namespace

TEST_F(AudioIO, DeviceNamesAndLookups)
{
    std::vector<std::string> List;
    EXPECT_EQ(ListOutputDevices(List, false), 2);
    EXPECT_EQ(List, (std::vector<std::string>{kDefaultSoundDevice, "WAV Out", kAllSoundDevices}));
    // List still holds three names from the call before, so a size of 2 shows that the contents
    // are replaced, not appended to. The return value is not the size.
    EXPECT_EQ(ListOutputDevices(List, true), 0);
    EXPECT_EQ(List.size(), 2u);
    EXPECT_EQ(ListInputDevices(List), 0);
    EXPECT_EQ(List, (std::vector<std::string>{kDefaultSoundDevice, "WAV In"}));
    struct TRow {
        std::string Name;
        bool Output;
        int Index;
    };
    // Negative results are special: -2 the default device, -3 all devices, -1 no such name. Names
    // match by case, and an empty one is not the default.
    const TRow Rows[] = {
        {kDefaultSoundDevice, true, -2}, {kAllSoundDevices, true, -3}, {"WAV Out", true, 0},
        {"WAV In", false, 0},            {"wav out", true, -1},       {"", true, -1},
    };
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        EXPECT_EQ(FindSoundDevice(R.Name, R.Output), R.Index);
    }
    EXPECT_EQ(WaveOutIndexByName("nothing", 7), 7);
    EXPECT_EQ(WaveInIndexByName("WAV In", 7), 0);
}

TEST_F(AudioIO, ErrorTextsAndBufferSizes)
{
    EXPECT_EQ(WaveErrorText("WaveIn-Open", 4), "WaveIn-Open The specified resource is already in use.");
    EXPECT_EQ(WaveErrorText("WaveOutOpen", 32), "WaveOutOpen Unsupported audio format.");
    EXPECT_EQ(WaveErrorText("WaveOutOpen", 99), "WaveOutOpen raised an unknown error (code #99)");
    audio::TWaveFormat F = audio::PcmFormat8k();
    // This format takes 16 bytes per millisecond, so 20 ms is 320. 1000 ms would be 16000 and is
    // held to 1900, and 0 ms gives the floor of 4.
    EXPECT_EQ(CaptureBufferSize(F, 20), 320u);
    EXPECT_EQ(CaptureBufferSize(F, 10), 160u);
    EXPECT_EQ(CaptureBufferSize(F, 30), 480u);
    EXPECT_EQ(CaptureBufferSize(F, 1000), 1900u);
    EXPECT_EQ(CaptureBufferSize(F, 0), 4u);
    // A device that is not there, and a format no device takes.
    TACMOut Out;
    try {
        Out.Open(F, 5);
        ADD_FAILURE() << "opened";
    } catch (const EACMOut& E) {
        EXPECT_STREQ(E.what(), "WaveOutOpen The specified resource does not exist.");
    }
    TACMInThread In;
    F.SamplesPerSec = 44100;
    EXPECT_THROW(In.Start(F, 0), EACMIn);
    EXPECT_FALSE(In.Running());
}

// Steady voice reuses blocks of the common size; another size is freed.
TEST_F(AudioIO, PlaybackRecyclesBlocksOfTheFirstSize)
{
    TACMOut Out;
    Out.Open(audio::PcmFormat8k(), 0);
    std::vector<uint8_t> Block(320, 0);
    int Played = 0;
    Out.OnBufferPlayed = [&](TACMOut*, TACMOut::THeader*) { ++Played; };
    Out.Write(Block.data(), 320);
    Out.Write(Block.data(), 320);
    // The first write fixed the common size at 320, so after playing, the two blocks of that size
    // are kept and this one of 160 is not.
    Out.Write(Block.data(), 160);
    EXPECT_EQ(Out.EmptyBufSize, 320u);
    EXPECT_EQ(Out.PlayingCount(), 3);
    ASSERT_TRUE(PumpUntil([&] { return Out.PlayingCount() == 0; }, 5000));
    EXPECT_EQ(Played, 3);
    EXPECT_EQ(Out.FreeCount(), 2);
    for (int i = 0; i < 10; ++i) Out.Write(Block.data(), 320);
    ASSERT_TRUE(PumpUntil([&] { return Out.PlayingCount() == 0; }, 5000));
    EXPECT_EQ(Out.FreeCount(), Out.EmptyBufCount);
}

// A peer sending faster than real time fills the capped queue; the rest
// is dropped instead of growing.
TEST_F(AudioIO, CappedQueueDropsAFlood)
{
    TACMOut Out;
    // 8000 bytes are 25 blocks of 320, half a second of sound; the check below allows one more.
    Out.MaxQueuedBytes = 8000;
    Out.Open(audio::PcmFormat8k(), 0);
    std::vector<uint8_t> Block(320, 0);
    const auto Start = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) Out.Write(Block.data(), 320);
    const auto Ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start);
    EXPECT_LE(Out.PlayingCount(), 26);
    // A block is 20 ms of sound: the device can have played one per 20 ms
    // of the loop (a loaded machine runs it slowly), the rest was dropped.
    const unsigned PlayedAtMost = static_cast<unsigned>(Ms.count() / 20) + 2;
    EXPECT_GT(Out.DroppedBlocks(), 0u);
    // If the loop took 5 ms, PlayedAtMost is 2 and at least 172 of the 200 writes must have been
    // dropped.
    EXPECT_GE(Out.DroppedBlocks() + PlayedAtMost, 200u - 26u);
}

TEST_F(AudioIO, CaptureDeliversTheFileFrameByFrame)
{
    const std::vector<int16_t> S = Sine(2400, 500, 7000);
    ASSERT_TRUE(audio::WriteWavFile(Dir.File("in.wav"), audio::PcmFormat8k(), S.data(), S.size() * 2));
    audio::SetWavFileDevices(Dir.File("in.wav"), "");
    TACMInThread In;
    In.DurationMs = 20;
    // The capture callback may run on another thread, so it and the waiting test both lock before
    // touching Got.
    std::mutex Lock;
    std::vector<int16_t> Got;
    In.OnBufferFull = [&](TACMInThread*, const int16_t* D, int N) {
        EXPECT_EQ(N, 320);
        std::lock_guard<std::mutex> L(Lock);
        Got.insert(Got.end(), D, D + N / 2);
    };
    In.Start(audio::PcmFormat8k(), -1);
    EXPECT_EQ(In.BufferSize, 320u);
    ASSERT_TRUE(PumpUntil([&] {
        std::lock_guard<std::mutex> L(Lock);
        return Got.size() >= S.size();
    }, 5000));
    // Stopped before the comparison, which reads Got without the lock. Got may run past the file's
    // end, so only the first S.size() samples are compared.
    In.Stop();
    EXPECT_TRUE(std::equal(S.begin(), S.end(), Got.begin()));
}

TEST_F(AudioIO, FilePlayerSkipsListAndRefusesOversizedFmt)
{
    const std::vector<int16_t> S = Sine(2000, 700, 9000);
    struct TRow {
        const char* Name;
        uint32_t FmtSize;
        bool Plays;
    };
    const TRow Rows[] = {{"LIST before fmt", 16, true}, {"oversized fmt", 59, false}, {"missing file", 0, false}};
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        // Named again for each row: the silent rows follow one that plays and must not find its
        // sound in the recording.
        audio::SetWavFileDevices("", Dir.File("tape.wav"));
        const std::string File = R.FmtSize ? WavWithList(Dir, "f.wav", S, R.FmtSize) : Dir.File("none.wav");
        TPlayManager M;
        M.PlayFile(File, kDefaultSoundDevice);
        PumpUntil([&] { return M.PlayerCount() == 0; }, 5000);
        EXPECT_EQ(M.PlayerCount(), 0);
        const std::vector<TSpan> Spans = SoundSpans(audio::WavOutputSamples());
        if (R.Plays) {
            ASSERT_EQ(Spans.size(), 1u);
            // 2000 samples at 8000 per second last 250 ms.
            EXPECT_NEAR(Spans[0].EndMs - Spans[0].StartMs, 250, 5);
        } else {
            EXPECT_TRUE(Spans.empty());
        }
    }
}

// The settings page's capture: buffers arrive on the GUI thread, counted.
TEST_F(AudioIO, CaptureOnTheGuiThread)
{
    const std::vector<int16_t> S = Sine(1600, 300, 5000);
    ASSERT_TRUE(audio::WriteWavFile(Dir.File("in.wav"), audio::PcmFormat8k(), S.data(), S.size() * 2));
    audio::SetWavFileDevices(Dir.File("in.wav"), "");
    TACMIn In;
    const std::thread::id Gui = std::this_thread::get_id();
    std::vector<int16_t> Got;
    // No lock is needed here, as the first check confirms that the callback runs on the thread
    // that pumps the loop.
    In.OnBufferFull = [&](TACMIn* Sender, const int16_t* D, int N) {
        EXPECT_EQ(std::this_thread::get_id(), Gui);
        EXPECT_EQ(Sender->BufferInSize, uint32_t(N));
        Got.insert(Got.end(), D, D + N / 2);
    };
    In.Start(audio::PcmFormat8k(), 0);
    EXPECT_EQ(In.BufferSize(), 320u);
    ASSERT_TRUE(PumpUntil([&] { return Got.size() >= S.size(); }, 5000));
    // Position counts buffers of 160 samples.
    EXPECT_EQ(In.Position, Got.size() / 160);
    In.Close();
    EXPECT_FALSE(In.Running());
    // BufferInSize matched N inside the callback; after Close it is 0.
    EXPECT_EQ(In.BufferInSize, 0u);
    EXPECT_TRUE(std::equal(S.begin(), S.end(), Got.begin()));
}
