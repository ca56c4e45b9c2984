// Voice in real calls through a real kamailio on loopback: our user agent
// and baresip with G.711 (PCMA and PCMU) both ways, and two of our user
// agents with G.729a (baresip has no G.729). Each side sends a WAV file
// as its microphone; what each side received is compared with what the
// other sent, aligned, against a threshold per codec.

#include <gtest/gtest.h>

#include <filesystem>

#include "phone/SipCall.h"
#include "phone/SipVoip.h"
#include "phone/VisualInOut.h"
#include "phone/tests/baresip_fixture.h"
#include "phone/tests/kamailio_fixture.h"
#include "phone/tests/phone_test_util.h"
#include "phone/tests/voice_test_util.h"
#include "platform/audio/audio_device.h"
#include "platform/audio/wav_file.h"

namespace {

class VoiceE2ETest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TQtTestApp::Start(false); }

    void SetUp() override
    {
        ASSERT_TRUE(k.Ready()) << k.Log();
        ASSERT_TRUE(audio::SelectAudioDriver("wavfile"));
        audio::SetWavFileDevices("", "");
    }

    // One of our user agents with its own WAV devices ("<User> In/Out"),
    // sending Voice, offering the payload types in Offer's order.
    std::unique_ptr<TSIPvoip> Phone(const std::string& User, const std::vector<int16_t>& Voice,
                                    const std::vector<std::pair<int, std::string>>& Offer)
    {
        const std::string In = dir.File(User + "-in.wav");
        EXPECT_TRUE(audio::WriteWavFile(In, audio::PcmFormat8k(), Voice.data(), Voice.size() * 2));
        audio::AddWavFileDevices(User, In, dir.File(User + "-out.wav"));
        auto ua = std::make_unique<TSIPvoip>(&clock);
        ua->MediaFactory = [](TSipJobCallBase* J) { return std::make_unique<TVisualInOut>(J); };
        ua->Telephony().SetInputDevice(User + " In");
        ua->Telephony().SetOutputDevice(User + " Out");
        ua->Account().UserName = User;
        ua->Account().Password = "pw" + User;
        ua->Account().UserAgent = "Lumer Phone";
        ua->LocalSdp.Address = "127.0.0.1";
        ua->LocalSdp.AudioPort = FreeLoopbackPort();
        int Pref = 0;
        for (auto& [Pt, Name] : Offer) ua->LocalSdp.AddCodec(Pt, Pref++, Name);
        ua->SetLocalPort(FreeLoopbackPort());
        ua->SetServer(k.Server());
        ua->SetActive(true);
        EXPECT_TRUE(PumpUntil([&] { return ua->Registered(); })) << k.Log();
        return ua;
    }
    static TVisualInOut* MediaOf(TSIPvoip& Ua)
    {
        return Ua.CurrentCall() ? dynamic_cast<TVisualInOut*>(Ua.CurrentCall()->Media.get()) : nullptr;
    }
    // Ends the current call of Ua and waits until it is gone.
    void HangUp(TSIPvoip& Ua)
    {
        Ua.CurrentCall()->HangUp();
        PumpUntil([&] {
            clock.Advance(20);
            return Ua.CurrentCall() == nullptr || !Ua.CurrentCall()->SessionActive;
        });
    }
    static std::vector<int16_t> ReadSamples(const std::string& Path)
    {
        std::vector<uint8_t> Bytes;
        audio::TWavInfo Info;
        if (audio::ReadWavFile(Path, Bytes, Info) != audio::TWavError::None) return {};
        std::vector<int16_t> S(Info.DataBytes / 2);
        std::memcpy(S.data(), Bytes.data() + Info.DataOffset, S.size() * 2);
        return S;
    }

    TKamailio k{std::map<std::string, std::string>{{"101", "pw101"}, {"102", "pw102"}, {"300", "pw300"}}};
    TManualSipTimerSource clock;
    TTempDir dir{"voice"};
};

}  // namespace

// G.729a between two of our user agents: the voice goes both ways, the
// meters move, and a muted side sends only the low pattern.
TEST_F(VoiceE2ETest, G729aBetweenTwoOfOurPhones)
{
    if (!TCodecs::IsAvailable(18)) GTEST_SKIP() << "libbcg729 is not installed";
    const std::vector<int16_t> VoiceA = SpeechLike(6000, 11), VoiceB = SpeechLike(6000, 12);
    const std::vector<std::pair<int, std::string>> Offer = {{18, "G729/8000"}, {8, "PCMA/8000/1"}};
    auto A = Phone("101", VoiceA, Offer);
    auto B = Phone("102", VoiceB, Offer);
    A->Call("sip:102@127.0.0.1");
    ASSERT_TRUE(PumpUntil([&] { return B->Telephony().PhoneState() == tsCallIn; })) << k.Log();
    dynamic_cast<TSipJobCallIn*>(B->CurrentCall())->Answer();
    ASSERT_TRUE(PumpUntil([&] { return A->Telephony().PhoneState() == tsTalking; })) << k.Log();
    TVisualInOut* MA = MediaOf(*A);
    TVisualInOut* MB = MediaOf(*B);
    ASSERT_TRUE(MA && MB);
    EXPECT_EQ(MA->PayloadType(), 18);
    EXPECT_EQ(MB->PayloadType(), 18);
    EXPECT_EQ(MA->TimestampStep(), 80);
    PumpFor(3500);
    EXPECT_GT(MA->InputLevel(), 300u);
    EXPECT_GT(MA->OutputLevel(), 300u);
    EXPECT_GT(MB->OutputLevel(), 300u);
    // B mutes: A keeps receiving packets, of the pattern.
    const uint64_t Before = MA->PacketsPlayed;
    B->CurrentCall()->Media->SetMuted(true);
    PumpFor(1000);
    EXPECT_GT(MA->PacketsPlayed - Before, 60u);
    const std::vector<int16_t> TapeA = audio::WavOutputSamples("101");
    ASSERT_GT(TapeA.size(), 4000u);
    int16_t Peak = 0;
    for (size_t i = TapeA.size() - 3200; i < TapeA.size(); ++i) Peak = std::max<int16_t>(Peak, int16_t(std::abs(TapeA[i])));
    EXPECT_LT(Peak, 300) << "muted far end";
    HangUp(*A);
    const double AtoB = AlignedCorrelation(std::vector<int16_t>(VoiceA.begin(), VoiceA.begin() + 8 * 3000),
                                           audio::WavOutputSamples("102"), 2000, 300);
    const double BtoA = AlignedCorrelation(std::vector<int16_t>(VoiceB.begin(), VoiceB.begin() + 8 * 3000),
                                           TapeA, 2000, 300);
    std::printf("g729a correlation a->b %.3f b->a %.3f\n", AtoB, BtoA);
    EXPECT_GT(AtoB, 0.45);
    EXPECT_GT(BtoA, 0.45);
}

// G.711 with baresip: we call it and it calls us, PCMA and PCMU.
TEST_F(VoiceE2ETest, G711WithBaresipBothWays)
{
    const std::vector<int16_t> Ours = SpeechLike(5000, 21), Theirs = SpeechLike(8000, 22);
    const std::string TheirWav = dir.File("baresip-src.wav");
    ASSERT_TRUE(audio::WriteWavFile(TheirWav, audio::PcmFormat8k(), Theirs.data(), Theirs.size() * 2));
    struct TRow {
        const char* Name;
        int Pt;
        bool WeCall;
    };
    const TRow Rows[] = {{"PCMA, we call", 8, true}, {"PCMU, baresip calls", 0, false}};
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        const std::string Rec = dir.File(std::string("rec") + std::to_string(R.Pt));
        std::filesystem::create_directories(Rec);
        TBaresip b("300", "pw300", k.Server(), true, TheirWav, Rec);
        ASSERT_TRUE(b.Ready()) << b.Log();
        const std::vector<std::pair<int, std::string>> Offer = {{R.Pt, R.Pt ? "PCMA/8000/1" : "PCMU/8000/1"}};
        auto A = Phone("101", Ours, Offer);
        ASSERT_TRUE(PumpUntil([&] { return k.Location().find("sip:300") != std::string::npos; }, 20000))
            << b.Log();
        if (R.WeCall) {
            A->Call("sip:300@127.0.0.1");
        } else {
            b.Command("dial", "sip:101@127.0.0.1");
            ASSERT_TRUE(PumpUntil([&] { return A->Telephony().PhoneState() == tsCallIn; })) << b.Log() << k.Log();
            dynamic_cast<TSipJobCallIn*>(A->CurrentCall())->Answer();
        }
        ASSERT_TRUE(PumpUntil([&] { return A->Telephony().PhoneState() == tsTalking; })) << b.Log() << k.Log();
        TVisualInOut* M = MediaOf(*A);
        ASSERT_NE(M, nullptr);
        EXPECT_EQ(M->PayloadType(), R.Pt);
        PumpFor(4000);
        EXPECT_GT(M->OutputLevel(), 300u) << b.Log();
        HangUp(*A);
        PumpFor(300);
        // What baresip received: its decoder's dump.
        std::string Dec;
        for (auto& E : std::filesystem::directory_iterator(Rec))
            if (E.path().string().find("dec.wav") != std::string::npos) Dec = E.path().string();
        ASSERT_FALSE(Dec.empty()) << b.Log();
        // Only what had time to travel before the hang-up is compared.
        const double ToThem = AlignedCorrelation(std::vector<int16_t>(Ours.begin(), Ours.begin() + 8 * 3000),
                                                 ReadSamples(Dec), 2000, 300);
        const std::vector<int16_t> Got = audio::WavOutputSamples("101");
        const double ToUs = AlignedCorrelation(std::vector<int16_t>(Theirs.begin(), Theirs.begin() + 8 * 3000), Got,
                                               2500, 300);
        std::printf("%s correlation to baresip %.3f from baresip %.3f\n", R.Name, ToThem, ToUs);
        EXPECT_GT(ToThem, 0.98);
        EXPECT_GT(ToUs, 0.98);
    }
}
