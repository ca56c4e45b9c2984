// WAV file playback through the null and WAV-file drivers: the samples that
// reach the device are the file's, bad files and formats fail without
// playing, and a stop cuts the sound short.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/audio/audio_device.h"
#include "platform/audio/wav_file.h"
#include "platform/audio/wav_player.h"
#include "platform/core/tests/temp_dir.h"

using namespace audio;

namespace {

std::vector<int16_t> Chirp(int N)
{
    std::vector<int16_t> S(static_cast<size_t>(N));
    for (int i = 0; i < N; ++i)
        S[size_t(i)] = int16_t(9000 * std::sin(2 * M_PI * (300 + i / 20.0) * i / 8000));
    S[0] = 1234;  // a first sample that cannot be silence
    return S;
}

// The tape from its first sample that is not silence.
std::vector<int16_t> Played(const std::string& Pair = "WAV")
{
    std::vector<int16_t> Tape = WavOutputSamples(Pair);
    size_t First = 0;
    while (First < Tape.size() && Tape[First] == 0) ++First;
    return std::vector<int16_t>(Tape.begin() + long(First), Tape.end());
}

class WavPlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SelectAudioDriver("wavfile"));
        SetWavFileDevices("", "");
    }
    void TearDown() override { SelectAudioDriver("null"); }
    std::string WriteSound(const std::string& Name, const std::vector<int16_t>& S,
                           TWaveFormat F = PcmFormat8k())
    {
        const std::string P = Dir.File(Name);
        EXPECT_TRUE(WriteWavFile(P, F, S.data(), S.size() * 2));
        return P;
    }
    TTempDir Dir{"wav_player"};
};

// The device gets every sample of the file, in order, and nothing else;
// an odd chunk before the samples (LIST) does not reach it.
TEST_F(WavPlayerTest, DeviceGetsTheFilesSamples)
{
    const std::vector<int16_t> S = Chirp(2400);  // 0.3 s: several pieces
    const std::string P = WriteSound("chirp.wav", S);
    ASSERT_EQ(PlayWavFile(P), kAudioOk);
    const std::vector<int16_t> Got = Played();
    ASSERT_GE(Got.size(), S.size());
    EXPECT_TRUE(std::equal(S.begin(), S.end(), Got.begin()));
    for (size_t i = S.size(); i < Got.size(); ++i) ASSERT_EQ(Got[i], 0) << i;

    // The same samples behind a LIST chunk of odd size (padded).
    std::vector<uint8_t> Bytes = WavHeader(PcmFormat8k(), uint32_t(S.size() * 2));
    const uint8_t List[] = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    Bytes.insert(Bytes.begin() + 36, std::begin(List), std::end(List));
    const uint32_t Riff = uint32_t(Bytes.size() - 8 + S.size() * 2);
    std::memcpy(&Bytes[4], &Riff, 4);
    Bytes.resize(Bytes.size() + S.size() * 2);
    std::memcpy(Bytes.data() + Bytes.size() - S.size() * 2, S.data(), S.size() * 2);
    Dir.Write("list.wav", std::string(Bytes.begin(), Bytes.end()));
    SetWavFileDevices("", "");
    ASSERT_EQ(PlayWavFile(Dir.File("list.wav")), kAudioOk);
    const std::vector<int16_t> Got2 = Played();
    ASSERT_GE(Got2.size(), S.size());
    EXPECT_TRUE(std::equal(S.begin(), S.end(), Got2.begin()));
}

TEST_F(WavPlayerTest, BadFilesAndFormatsPlayNothing)
{
    TWaveFormat Stereo44{kWaveFormatPcm, 2, 44100, 44100 * 4, 4, 16, 0};
    TWaveFormat Eight{kWaveFormatPcm, 1, 8000, 8000, 1, 8, 0};
    Dir.Write("text.wav", "this is no sound");
    Dir.Write("empty.wav", "");
    struct Row {
        const char* Name;
        std::string Path;
        int Result;
    } Rows[] = {
        {"missing", Dir.File("none.wav"), kWavPlayBadFile},
        {"empty", Dir.File("empty.wav"), kWavPlayBadFile},
        {"not a WAV", Dir.File("text.wav"), kWavPlayBadFile},
        {"8-bit", WriteSound("eight.wav", std::vector<int16_t>(400, 100), Eight), kAudioBadFormat},
        // A format the real devices play, the test device does not.
        {"44.1 kHz stereo", WriteSound("cd.wav", Chirp(800), Stereo44), kAudioBadFormat},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Name);
        SetWavFileDevices("", "");
        EXPECT_EQ(PlayWavFile(R.Path), R.Result);
        EXPECT_TRUE(WavOutputSamples().empty());
    }
    EXPECT_EQ(PlayWavFile(WriteSound("ok.wav", Chirp(80)), "no such device"), kAudioNoDevice);
}

// The background player: a sound played to its end is the file's; a stop
// cuts the next one short, and a new sound cuts the one playing.
TEST_F(WavPlayerTest, PlayerPlaysInTheBackgroundAndStops)
{
    const std::vector<int16_t> Short = Chirp(1600);
    const std::vector<int16_t> Long = Chirp(8000 * 4);
    const std::string ShortFile = WriteSound("short.wav", Short);
    const std::string LongFile = WriteSound("long.wav", Long);

    TWavPlayer Player;
    Player.Play(ShortFile);
    Player.Wait();
    EXPECT_EQ(Player.LastResult(), kAudioOk);
    std::vector<int16_t> Got = Played();
    ASSERT_GE(Got.size(), Short.size());
    EXPECT_TRUE(std::equal(Short.begin(), Short.end(), Got.begin()));

    SetWavFileDevices("", "");
    Player.Play(LongFile);
    Player.Stop();
    EXPECT_LT(WavOutputSamples().size(), Long.size());

    // A missing file ends the background sound with its code.
    Player.Play(Dir.File("none.wav"));
    Player.Wait();
    EXPECT_EQ(Player.LastResult(), kWavPlayBadFile);
}

TEST(WavPlayerNull, NullDevicePlaysToTheEnd)
{
    ASSERT_TRUE(SelectAudioDriver("null"));
    TTempDir Dir("wav_player_null");
    const std::vector<int16_t> S = Chirp(800);
    ASSERT_TRUE(WriteWavFile(Dir.File("a.wav"), PcmFormat8k(), S.data(), S.size() * 2));
    EXPECT_EQ(PlayWavFile(Dir.File("a.wav")), kAudioOk);
    TWaveFormat Stereo{kWaveFormatPcm, 2, 22050, 22050 * 4, 4, 16, 0};
    ASSERT_TRUE(WriteWavFile(Dir.File("b.wav"), Stereo, S.data(), S.size() * 2));
    EXPECT_EQ(PlayWavFile(Dir.File("b.wav")), kAudioOk);
}

}  // namespace
