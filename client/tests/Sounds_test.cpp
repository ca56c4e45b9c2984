// The notification sounds: the program's own sound files, played through
// the WAV-file device sample for sample, and the sound switch writing both
// profile keys and both option bits.

#include "client/Sounds.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "SDK/UnitIniFile.h"
#include "client/PresenceNames.h"
#include "platform/audio/audio_device.h"
#include "platform/audio/wav_file.h"
#include "platform/audio/wav_player.h"
#include "platform/core/cp1251.h"
#include "platform/core/tests/temp_dir.h"

namespace {

std::vector<int16_t> SamplesOf(const std::string& Cp1251Path, audio::TWavInfo& Info)
{
    std::vector<uint8_t> Bytes;
    EXPECT_EQ(audio::ReadWavFile(cp1251_to_utf8(Cp1251Path), Bytes, Info), audio::TWavError::None);
    std::vector<int16_t> S(Info.DataBytes / 2);
    if (!S.empty())
        std::memcpy(S.data(), Bytes.data() + Info.DataOffset, S.size() * 2);
    return S;
}

class SoundsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(audio::SelectAudioDriver("wavfile"));
        audio::SetWavFileDevices("", "");
    }
    void TearDown() override
    {
        StopSounds();
        audio::SelectAudioDriver("null");
        SetSoundSwitchHook(nullptr);
    }
};

// Both default sounds are short 8 kHz mono tones that start at once and
// reach the device unchanged.
TEST_F(SoundsTest, DefaultSoundsPlayThroughTheDevice)
{
    for (const std::string& File : {GetIncMsgSoundFile(), GetBongoSoundFile()}) {
        SCOPED_TRACE(File);
        audio::TWavInfo Info;
        const std::vector<int16_t> S = SamplesOf(File, Info);
        EXPECT_EQ(Info.Format.SamplesPerSec, 8000u);
        EXPECT_EQ(Info.Format.Channels, 1u);
        ASSERT_GT(S.size(), 800u) << "at least 0.1 s";
        EXPECT_LT(S.size(), 8000u) << "under a second";
        int Peak = 0;
        for (int16_t V : S) Peak = std::max(Peak, std::abs(int(V)));
        EXPECT_GT(Peak, 4000);
        EXPECT_LT(Peak, 32000) << "no clipping";

        audio::SetWavFileDevices("", "");
        ASSERT_TRUE(PlaySoundFile(File));
        EXPECT_EQ(WaitSounds(), audio::kAudioOk);
        std::vector<int16_t> Tape = audio::WavOutputSamples();
        // Find the file's first sound on the tape and compare from there.
        size_t FirstFile = 0, FirstTape = 0;
        while (FirstFile < S.size() && S[FirstFile] == 0) ++FirstFile;
        while (FirstTape < Tape.size() && Tape[FirstTape] == 0) ++FirstTape;
        ASSERT_GE(Tape.size() - FirstTape, S.size() - FirstFile);
        EXPECT_TRUE(std::equal(S.begin() + long(FirstFile), S.end(), Tape.begin() + long(FirstTape)));
    }
}

TEST_F(SoundsTest, MissingFilePlaysNothing)
{
    EXPECT_FALSE(PlaySoundFile(""));
    EXPECT_FALSE(PlaySoundFile(GetSoundsFolder() + "no_such_sound.wav"));
    EXPECT_FALSE(PlaySoundFile(GetSoundsFolder()));  // a folder
    EXPECT_TRUE(audio::WavOutputSamples().empty());
}

// The switch: both keys and both bits follow it, other bits stay, the
// settings hook hears the new value, and a profile that cannot be written
// is reported while the switch still holds for this run.
TEST_F(SoundsTest, SwitchWritesBothKeysAndBits)
{
    TTempDir Dir("sounds_switch");
    TIniFileEx Ini(Dir.File("profile.ini"));
    std::vector<bool> Heard;
    SetSoundSwitchHook([&](bool On) { Heard.push_back(On); });

    struct Row {
        const char* Name;
        uint32_t Before;
        bool On;
        uint32_t After;
    } Rows[] = {
        {"all off, on", 0, true, kOptSounds},
        {"one flag only, on", kOptSoundOnMessage | 1u, true, kOptSounds | 1u},
        {"on, off", kOptSounds | 0x101u, false, 0x101u},
        {"off, off", 0x4u, false, 0x4u},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Name);
        uint32_t Options = R.Before;
        EXPECT_EQ(SoundsOn(Options), (R.Before & kOptSounds) == kOptSounds) << "only both flags count";
        Heard.clear();
        EXPECT_TRUE(SetSoundsOn(R.On, Options, &Ini));
        EXPECT_EQ(Options, R.After);
        EXPECT_EQ(SoundsOn(Options), R.On);
        EXPECT_EQ(Ini.ReadString("Options", kKeyPlaySoundOnRcvMsg, "?"), R.On ? "1" : "0");
        EXPECT_EQ(Ini.ReadString("Options", kKeyPlaySoundOnRcvMsgVoice, "?"), R.On ? "1" : "0");
        EXPECT_EQ(Heard, std::vector<bool>{R.On});
    }

    // A failing hook does not undo the switch.
    SetSoundSwitchHook([](bool) { throw std::runtime_error("dialog gone"); });
    uint32_t Options = 0;
    EXPECT_TRUE(SetSoundsOn(true, Options, &Ini));
    EXPECT_TRUE(SoundsOn(Options));

    // A profile in a folder that does not exist cannot be written.
    TIniFileEx Lost(Dir.File("no/such/folder/profile.ini"));
    Options = kOptSounds;
    EXPECT_FALSE(SetSoundsOn(false, Options, &Lost));
    EXPECT_FALSE(SoundsOn(Options));
}

}  // namespace
