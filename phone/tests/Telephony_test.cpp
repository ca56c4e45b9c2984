/*
 * Runs the phone's states, tones, waiting-call beeps and volume control against a WAV file in
 * place of a sound card and a mixer held in memory. The driver and the mixer are set through free
 * functions and shared by the tests, so the fixture puts them back to a known state before each
 * one. Tests that check exact delays move a manual timer source by hand and can test the last
 * millisecond before an event. The busy tone test waits on the event loop instead, because its
 * sound has to be really played, and so it works with tolerances.
 */
#include <gtest/gtest.h>

#include "phone/Telephony.h"
#include "phone/tests/audio_test_util.h"
#include "platform/core/tests/temp_dir.h"
#include "platform/msg/tests/qt_test_app.h"

namespace {

class Telephony : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TQtTestApp::Start(false); }
    static void TearDownTestSuite() { TQtTestApp::Stop(); }
    void SetUp() override
    {
        ASSERT_TRUE(audio::SelectAudioDriver("wavfile"));
        audio::SetTestMixerPresent(true);
        audio::SetTestMixerState(audio::TMemoryMixerState{});
    }
    // A test may take the mixer away; putting it back here keeps that from reaching tests outside
    // this fixture.
    void TearDown() override { audio::SetTestMixerPresent(true); }
    TTempDir Dir{"tele"};
};

// A dominant frequency check: zero crossings per second over a span.
double CrossingsHz(const std::vector<int16_t>& Tape, double FromMs, double ToMs)
{
    int Crossings = 0;
    // The tape has 8 samples per millisecond, so 20 ms is sample 160. B is cut to the end of the
    // tape; the caller must give a span that starts before B, since the length B - A is unsigned
    // and is divided by.
    const size_t A = size_t(FromMs * 8), B = std::min(Tape.size(), size_t(ToMs * 8));
    for (size_t i = A + 1; i < B; ++i)
        if ((Tape[i - 1] < 0) != (Tape[i] < 0)) ++Crossings;
    // A tone crosses zero twice in a period, hence the halving. For 425 Hz over 360 ms there are
    // about 306 crossings: 306 / 2 / 0.36 = 425.
    return Crossings / 2.0 / ((B - A) / 8000.0);
}

}  // namespace

// Without a handset a failed call plays the busy file four times, 800 ms
// apart, and the phone is ready again, silent, 3000 ms after the state was
// set. Read back from what the WAV device played.
TEST_F(Telephony, BusyToneFourTimesThenReady)
{
    TQtSipTimerSource Timers;
    audio::SetWavFileDevices("", Dir.File("tape.wav"));
    TTelephonyEvents T(Timers);
    std::vector<std::pair<TPhoneState, int64_t>> States;
    T.OnPhoneState = [&](TPhoneState S) { States.push_back({S, Timers.NowMs()}); };
    const int64_t Start = Timers.NowMs();
    T.SetPhoneState(tsCallFailed);
    EXPECT_TRUE(T.Tones().Busy());
    ASSERT_TRUE(PumpUntil([&] { return T.PhoneState() == tsReady; }, 10000));
    // The four tones start at about 0, 800, 1600 and 2400 ms. A fifth would start at 3200 ms, so
    // pumping on from 3000 to 3300 ms lets it show up on the tape.
    PumpFor(300);
    ASSERT_TRUE(audio::FlushWavOutput());
    const std::vector<int16_t> Tape = audio::WavOutputSamples();
    const std::vector<TSpan> Spans = SoundSpans(Tape);
    ASSERT_EQ(Spans.size(), 4u);
    for (size_t i = 0; i < Spans.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(Spans[i].EndMs - Spans[i].StartMs, 400, 15);
        // 20 ms is left off at both ends so that the edges of the tone don't disturb the count.
        EXPECT_NEAR(CrossingsHz(Tape, Spans[i].StartMs + 20, Spans[i].EndMs - 20), 425, 15);
        if (i) {
            EXPECT_NEAR(Spans[i].StartMs - Spans[i - 1].StartMs, 800, 80);
        }
    }
    // Exactly two notices: the failed call itself and the return to ready.
    ASSERT_EQ(States.size(), 2u);
    EXPECT_EQ(States[1].first, tsReady);
    EXPECT_NEAR(double(States[1].second - Start), 3000, 150);
    EXPECT_FALSE(T.Tones().Busy());
}

TEST_F(Telephony, StatesChooseTheTone)
{
    TManualSipTimerSource Timers;
    TTelephonyEvents T(Timers);
    struct TRow {
        TPhoneState State;
        bool Busy, RingBack, RingIn;
    };
    // The rows run in order on one object, so each also checks that the tone of the row before has
    // stopped: tsCallIn must end the busy tone of tsCallEnd. The clock stands still, so no timed
    // return to ready interferes.
    const TRow Rows[] = {
        {tsConnecting, false, false, false}, {tsRingBack, false, true, false}, {tsTalking, false, false, false},
        {tsCallEnd, true, false, false},     {tsCallIn, false, false, true},   {tsCallFailed, true, false, false},
        {tsReady, false, false, false},
    };
    for (const TRow& R : Rows) {
        SCOPED_TRACE(PhoneStateName(R.State));
        T.SetPhoneState(R.State);
        EXPECT_EQ(T.Tones().Busy(), R.Busy);
        EXPECT_EQ(T.Tones().RingBack(), R.RingBack);
        EXPECT_EQ(T.Tones().RingIn(), R.RingIn);
    }
    EXPECT_EQ(PhoneStateName(8), "unknown");
}

// A waiting call while ready: the idle tick announces ready again.
TEST_F(Telephony, WaitingCallReannouncesReady)
{
    TManualSipTimerSource Timers;
    TTelephonyEvents T(Timers);
    int Ready = 0;
    T.OnPhoneState = [&](TPhoneState S) { Ready += S == tsReady; };
    T.SetWaitingCount(1);
    T.SetPhoneState(tsTalking);
    T.SetPhoneState(tsReady);
    EXPECT_EQ(Ready, 1);
    // 2999 ms and then 1 ms pin the idle tick to exactly 3000 ms.
    Timers.Advance(2999);
    EXPECT_EQ(Ready, 1);
    Timers.Advance(1);
    EXPECT_EQ(Ready, 2);
    EXPECT_EQ(T.PhoneState(), tsReady);
    T.SetWaitingCount(0);
    // Long enough for three more ticks, so an unchanged count shows that the announcements stop
    // with no call waiting.
    Timers.Advance(10000);
    EXPECT_EQ(Ready, 2);
}

TEST_F(Telephony, WaitingBeeps)
{
    TManualSipTimerSource Timers;
    TPlayTelephonyEvents P(Timers);
    struct TRow {
        int Count;
        int AdvanceMs;
        bool Beeping;
        int NewPlayers;  // beeps started by this row
    };
    // Each row goes on from the clock and the series the row before left. After the restart in the
    // third row the beeps fall at 0, 4500, 9000 and 13500 ms: one in that row, two in the fourth
    // and the last in the fifth.
    const TRow Rows[] = {
        {1, 0, true, 1},       // at once
        {1, 4500, true, 1},    // 4.5 s
        {2, 0, true, 1},       // more waiting: the series starts again
        {1, 9000, true, 2},    // fewer: nothing changes, the series goes on
        {1, 4500, false, 1},   // the fourth beep ends the series
        {0, 9000, false, 0},
    };
    int Players = 0;
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Count);
        P.SetWaitingCount(R.Count);
        Timers.Advance(R.AdvanceMs);
        EXPECT_EQ(P.Beeping(), R.Beeping);
        // PlayerCount is a running total, so the difference from the previous row gives the beeps
        // of this row.
        EXPECT_EQ(P.PlayerCount() - Players, R.NewPlayers);
        Players = P.PlayerCount();
    }
    P.SetWaitingCount(1);
    EXPECT_TRUE(P.Beeping());
    // Dropping to zero ends a series at once, even after its first beep.
    P.SetWaitingCount(0);
    EXPECT_FALSE(P.Beeping());
}

// The beep is 200 ms of 400 Hz, 100 ms of silence, 200 ms of 400 Hz.
TEST_F(Telephony, BeepSound)
{
    std::vector<uint8_t> Block;
    audio::TWaveFormat F = audio::PcmFormat8k();
    WriteTone(F, Block, 400, 10, 200);
    WriteNoise(F, Block, 100, 0);
    WriteTone(F, Block, 400, 10, 200);
    // The writers append to the block: 500 ms of 8 samples per millisecond, 2 bytes each, make
    // 8000 bytes.
    ASSERT_EQ(Block.size(), 8000u);
    std::vector<int16_t> S(Block.size() / 2);
    std::memcpy(S.data(), Block.data(), Block.size());
    const std::vector<TSpan> Spans = SoundSpans(S, 200, 5);
    ASSERT_EQ(Spans.size(), 2u);
    EXPECT_NEAR(Spans[1].StartMs - Spans[0].EndMs, 100, 5);
    EXPECT_NEAR(CrossingsHz(S, 0, 200), 400, 40);
}

TEST_F(Telephony, VolumeSteps)
{
    TManualSipTimerSource Timers;
    audio::TMemoryMixerState M;
    // Index 0 is the master line and index 1 the wave line. The percentage is the product of both:
    // 50000 / 65535 * 60000 / 65535 is about 0.70.
    M.Volume[0] = 50000;
    M.Volume[1] = 60000;
    M.Mute[1] = true;
    audio::SetTestMixerState(M);
    TTelephonyEvents T(Timers);
    ASSERT_TRUE(T.HasMixer());
    EXPECT_EQ(T.Mixer().WaveVolume, 60000u);
    EXPECT_TRUE(T.IsMuted());
    EXPECT_EQ(T.GetVolumePercent(), 70);
    T.VolumeUp();
    // A step is 6554, a tenth of the range. 60000 + 6554 = 66554 passes the top by 1019, so the
    // wave line stops at 65535 and the master line takes the rest: 50000 + 1019 = 51019.
    EXPECT_EQ(T.Mixer().WaveVolume, 65535u);
    EXPECT_EQ(T.Mixer().MasterVolume, 51019u);
    EXPECT_FALSE(T.IsMuted());  // turning it up unmutes
    EXPECT_EQ(audio::TestMixerState().Volume[0], 51019u);
    EXPECT_EQ(audio::TestMixerState().Volume[1], 65535u);
    EXPECT_FALSE(audio::TestMixerState().Mute[1]);
    T.VolumeDown();
    EXPECT_EQ(T.Mixer().WaveVolume, 65535u - 6554u);
    // From 58981 the ninth step already reaches zero; the remaining three check that the unsigned
    // volume stays there and does not wrap.
    for (int i = 0; i < 12; ++i) T.VolumeDown();
    EXPECT_EQ(T.Mixer().WaveVolume, 0u);
}

TEST_F(Telephony, WithoutMixerVolumeDoesNothing)
{
    TManualSipTimerSource Timers;
    audio::SetTestMixerPresent(false);
    TTelephonyEvents T(Timers);
    EXPECT_FALSE(T.HasMixer());
    // -1 tells a missing mixer from a volume of 0.
    EXPECT_EQ(T.GetVolumePercent(), -1);
    T.VolumeUp();
    T.SetMute(true);
    EXPECT_FALSE(T.IsMuted());
    EXPECT_EQ(audio::TestMixerState().Volume[1], 65535u);
    EXPECT_FALSE(audio::TestMixerState().Mute[1]);
}

// Muted at the master line only: the call unmutes it, and after the call
// the master mute is back on.
TEST_F(Telephony, AutoUnmuteRestoresTheMasterMute)
{
    TManualSipTimerSource Timers;
    audio::TMemoryMixerState M;
    M.Mute[0] = true;
    audio::SetTestMixerState(M);
    TTelephonyEvents T(Timers);
    T.AutoUnmute = true;
    T.SetPhoneState(tsConnecting);
    // The flag remembers that the mute has to be put back once the phone is ready.
    EXPECT_TRUE(T.UnmutedByUs);
    EXPECT_FALSE(audio::TestMixerState().Mute[0]);
    EXPECT_FALSE(audio::TestMixerState().Mute[1]);
    T.SetPhoneState(tsTalking);
    T.SetPhoneState(tsCallEnd);
    EXPECT_FALSE(audio::TestMixerState().Mute[0]);  // still busy until ready
    Timers.Advance(3000);
    EXPECT_EQ(T.PhoneState(), tsReady);
    EXPECT_TRUE(audio::TestMixerState().Mute[0]);
    // Only the line that was muted before the call is muted again; the wave line was open and
    // stays open.
    EXPECT_FALSE(audio::TestMixerState().Mute[1]);
    EXPECT_FALSE(T.UnmutedByUs);
}
