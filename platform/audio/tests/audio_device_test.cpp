#include <gtest/gtest.h>

#include <alsa/asoundlib.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/audio/audio_device.h"
#include "platform/audio/audio_mixer.h"
#include "platform/audio/wav_file.h"
#include "platform/core/tests/temp_dir.h"
#include "platform/msg/tests/qt_test_app.h"

using namespace audio;
using TClock = std::chrono::steady_clock;

namespace {

double Ms(TClock::duration D) { return std::chrono::duration<double, std::milli>(D).count(); }

std::vector<int16_t> Sine(int N, double Hz, double Amp)
{
    std::vector<int16_t> S(static_cast<size_t>(N));
    for (int i = 0; i < N; ++i) S[size_t(i)] = int16_t(Amp * std::sin(2 * M_PI * Hz * i / 8000));
    return S;
}

}  // namespace

TEST(AudioDevice, DriversByName)
{
    EXPECT_FALSE(SelectAudioDriver("no-such-driver"));
    for (const char* Name : {"null", "wavfile"}) {
        SCOPED_TRACE(Name);
        ASSERT_TRUE(SelectAudioDriver(Name));
        EXPECT_EQ(CurrentAudioDriverName(), Name);
        EXPECT_EQ(AudioDevices(true).size(), 1u);
        EXPECT_EQ(AudioDevices(false).size(), 1u);
        std::unique_ptr<TAudioOutput> Out;
        EXPECT_EQ(CurrentAudioDriver().OpenOutput("no such device", PcmFormat8k(), Out), kAudioNoDevice);
        TWaveFormat Bad = PcmFormat8k();
        Bad.BitsPerSample = 8;
        EXPECT_EQ(CurrentAudioDriver().OpenOutput("", Bad, Out), kAudioBadFormat);
        EXPECT_FALSE(Out);
    }
}

// Both test devices keep real time: a second of capture takes about a
// second, playback runs at most a short lead ahead of the clock.
TEST(AudioDevice, NullDeviceKeepsRealTime)
{
    ASSERT_TRUE(SelectAudioDriver("null"));
    std::unique_ptr<TAudioInput> In;
    std::unique_ptr<TAudioOutput> Out;
    // Capture runs from the opening, as a sound card's does: what is read
    // is due by the clock counted from there.
    const auto T0 = TClock::now();
    ASSERT_EQ(CurrentAudioDriver().OpenInput("", PcmFormat8k(), In), kAudioOk);
    ASSERT_EQ(CurrentAudioDriver().OpenOutput("", PcmFormat8k(), Out), kAudioOk);
    std::vector<uint8_t> Buf(320, 0xAA);
    for (int i = 0; i < 25; ++i) ASSERT_EQ(In->Read(Buf.data(), Buf.size()), 320);
    EXPECT_GE(Ms(TClock::now() - T0), 500);
    EXPECT_EQ(Buf[0], 0);
    const auto T1 = TClock::now();
    for (int i = 0; i < 25; ++i) ASSERT_EQ(Out->Write(Buf.data(), Buf.size()), 320);
    Out->Drain();
    EXPECT_GE(Ms(TClock::now() - T1), 490);
    // Abort ends a waiting call at once.
    std::thread Stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        In->Abort();
    });
    std::vector<uint8_t> Big(16000 * 30);
    EXPECT_EQ(In->Read(Big.data(), Big.size()), 0);
    Stopper.join();
}

TEST(AudioDevice, WavDeviceCapturesFileAndTapesPlayback)
{
    TTempDir Dir("wavdev");
    const std::vector<int16_t> S = Sine(1600, 440, 8000);
    ASSERT_TRUE(WriteWavFile(Dir.File("in.wav"), PcmFormat8k(), S.data(), S.size() * 2));
    ASSERT_TRUE(SelectAudioDriver("wavfile"));
    SetWavFileDevices(Dir.File("in.wav"), Dir.File("out.wav"));
    std::unique_ptr<TAudioInput> In;
    ASSERT_EQ(CurrentAudioDriver().OpenInput("WAV In", PcmFormat8k(), In), kAudioOk);
    std::vector<int16_t> Got(2000);  // longer than the file: silence follows
    ASSERT_EQ(In->Read(Got.data(), Got.size() * 2), 4000);
    EXPECT_TRUE(std::equal(S.begin(), S.end(), Got.begin()));
    EXPECT_EQ(Got[1999], 0);

    // A stream opened 300 ms after the tape started lands 300 ms into it.
    SetWavFileDevices("", Dir.File("out.wav"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    {
        std::unique_ptr<TAudioOutput> Out;
        ASSERT_EQ(CurrentAudioDriver().OpenOutput("WAV Out", PcmFormat8k(), Out), kAudioOk);
        ASSERT_EQ(Out->Write(S.data(), S.size() * 2), int(S.size() * 2));
        Out->Drain();
    }
    std::vector<uint8_t> Bytes;
    TWavInfo Info;
    ASSERT_EQ(ReadWavFile(Dir.File("out.wav"), Bytes, Info), TWavError::None);
    std::vector<int16_t> Tape(Info.DataBytes / 2);
    std::memcpy(Tape.data(), Bytes.data() + Info.DataOffset, Info.DataBytes);
    size_t First = 0;
    while (First < Tape.size() && Tape[First] == 0) ++First;
    ASSERT_LT(First, Tape.size());
    // The sine's first sample is 0, its second the first non-zero one.
    EXPECT_NEAR(double(First - 1) / 8, 300, 60);
    EXPECT_EQ(Tape.size() - First + 1, S.size());

    // A file in another format is refused as such.
    const std::vector<uint8_t> Stereo(64);
    TWaveFormat F = PcmFormat8k();
    F.Channels = 2;
    F.BlockAlign = 4;
    F.AvgBytesPerSec = 32000;
    ASSERT_TRUE(WriteWavFile(Dir.File("st.wav"), F, Stereo.data(), Stereo.size()));
    SetWavFileDevices(Dir.File("st.wav"), "");
    EXPECT_EQ(CurrentAudioDriver().OpenInput("", PcmFormat8k(), In), kAudioBadFormat);
}

// ALSA's own code runs here without a sound card: a generated configuration
// gives a playback PCM through the file plugin (what is played lands in a
// raw file) and a capture PCM reading a raw file, both over the null PCM.
TEST(AudioDevice, AlsaThroughNullAndFilePlugins)
{
    TTempDir Dir("alsa");
    const std::vector<int16_t> S = Sine(4000, 300, 9000);
    {
        std::ofstream In(Dir.File("in.raw"), std::ios::binary);
        In.write(reinterpret_cast<const char*>(S.data()), std::streamsize(S.size() * 2));
    }
    Dir.Write("asound.conf",
              "pcm.null { type null }\n"
              "pcm.kyvplay { type file slave.pcm \"null\" file \"" + Dir.File("out.raw") +
                  "\" format \"raw\" hint { description \"Test playback\" } }\n"
              "pcm.kyvrec { type file slave.pcm \"null\" file \"/dev/null\" infile \"" + Dir.File("in.raw") +
                  "\" format \"raw\" hint { description \"Test capture\" } }\n"
              "pcm.!default { type null }\n");
    // The stock configuration first (it defines the plugins' defaults), then ours.
    const std::string Path = "/usr/share/alsa/alsa.conf:" + Dir.File("asound.conf");
    setenv("ALSA_CONFIG_PATH", Path.c_str(), 1);
    snd_config_update_free_global();

    ASSERT_TRUE(SelectAudioDriver("alsa"));
    const std::vector<std::string> Outs = AudioDevices(true);
    EXPECT_NE(std::find(Outs.begin(), Outs.end(), "kyvplay"), Outs.end());

    {
        std::unique_ptr<TAudioOutput> Out;
        ASSERT_EQ(CurrentAudioDriver().OpenOutput("kyvplay", PcmFormat8k(), Out), kAudioOk);
        for (size_t i = 0; i < S.size(); i += 160) ASSERT_EQ(Out->Write(S.data() + i, 320), 320);
        Out->Drain();
    }
    std::ifstream Played(Dir.File("out.raw"), std::ios::binary);
    std::vector<int16_t> P(S.size());
    Played.read(reinterpret_cast<char*>(P.data()), std::streamsize(P.size() * 2));
    ASSERT_EQ(Played.gcount(), std::streamsize(P.size() * 2));
    EXPECT_EQ(P, S);

    {
        std::unique_ptr<TAudioInput> In;
        ASSERT_EQ(CurrentAudioDriver().OpenInput("kyvrec", PcmFormat8k(), In), kAudioOk);
        std::vector<int16_t> Got(S.size());
        for (size_t i = 0; i < Got.size(); i += 160) ASSERT_EQ(In->Read(Got.data() + i, 320), 320);
        EXPECT_EQ(Got, S);
    }
    std::unique_ptr<TAudioOutput> Out;
    EXPECT_EQ(CurrentAudioDriver().OpenOutput("nosuchpcm", PcmFormat8k(), Out), kAudioNoDevice);
    unsetenv("ALSA_CONFIG_PATH");
    snd_config_update_free_global();
}

class Mixer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TQtTestApp::Start(false); }
    static void TearDownTestSuite() { TQtTestApp::Stop(); }
};

// A change made by someone else reaches the open mixer's owner on the GUI
// thread; without a test mixer, none is opened.
TEST_F(Mixer, MemoryMixerReportsChanges)
{
    SetTestMixerPresent(true);
    SetTestMixerState(TMemoryMixerState{});
    auto M = OpenMemoryMixer();
    ASSERT_TRUE(M);
    int Changes = 0;
    M->OnChanged = [&] { ++Changes; };
    TMemoryMixerState S;
    S.Mute[0] = true;
    S.Volume[1] = 1234;
    SetTestMixerState(S);
    EXPECT_EQ(Changes, 0);  // not on the caller's stack
    QCoreApplication::processEvents();
    EXPECT_GE(Changes, 1);
    bool Mute = false;
    uint32_t V = 0;
    ASSERT_TRUE(M->GetMute(TMixerLine::Master, Mute));
    ASSERT_TRUE(M->GetVolume(TMixerLine::Wave, V));
    EXPECT_TRUE(Mute);
    EXPECT_EQ(V, 1234u);
    ASSERT_TRUE(M->SetVolume(TMixerLine::Master, 70000));
    EXPECT_EQ(TestMixerState().Volume[0], 65535u);
    SetTestMixerPresent(false);
    EXPECT_FALSE(OpenMemoryMixer());
    SetTestMixerPresent(true);
}

TEST_F(Mixer, AlsaMixerOfTheDefaultCard)
{
    auto M = OpenAlsaMixer("default");
    if (!M) GTEST_SKIP() << "no sound card with a mixer here";
    uint32_t V = 0;
    const TMixerLine Line = M->GetVolume(TMixerLine::Master, V) ? TMixerLine::Master : TMixerLine::Wave;
    ASSERT_TRUE(M->GetVolume(Line, V));
    const uint32_t Other = V > 32768 ? V - 20000 : V + 20000;
    ASSERT_TRUE(M->SetVolume(Line, Other));
    uint32_t Now = 0;
    ASSERT_TRUE(M->GetVolume(Line, Now));
    EXPECT_NEAR(double(Now), double(Other), 2000);
    EXPECT_TRUE(M->SetVolume(Line, V));
}
