// The call media on real UDP: a far end played by the test on loopback
// sends a voice stream through a seeded schedule of delay, reordering,
// duplicates, losses, a sequence wrap and a numbering restart; what the
// media plays lands on the WAV device's tape and is compared with what
// was sent. The media's own packets are checked on the wire.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "phone/Codecs.h"
#include "phone/Rtp.h"
#include "phone/SipCall.h"
#include "phone/SipVoip.h"
#include "phone/VisualInOut.h"
#include "phone/tests/audio_test_util.h"
#include "phone/tests/voice_test_util.h"
#include "platform/core/tests/free_port.h"
#include "platform/core/tests/temp_dir.h"
#include "platform/msg/tests/qt_test_app.h"

namespace {

class Media : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TQtTestApp::Start(false); }

    void SetUp() override
    {
        ASSERT_TRUE(audio::SelectAudioDriver("wavfile"));
        audio::SetWavFileDevices("", "");
        sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        ::getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len);
        far_port = ntohs(a.sin_port);
    }
    void TearDown() override
    {
        if (job) job->Media->StopSession();
        job.reset();
        ua.reset();
        ::close(sock);
    }

    // Starts a call's media towards the test's socket with the payload type.
    void Start(int Pt, const std::string& Name, const std::string& InputWav)
    {
        audio::AddWavFileDevices("M", InputWav, dir.File("tape.wav"));
        ua = std::make_unique<TSIPvoip>(&clock);
        ua->MediaFactory = [](TSipJobCallBase* J) { return std::make_unique<TVisualInOut>(J); };
        ua->Telephony().SetInputDevice("M In");
        ua->Telephony().SetOutputDevice("M Out");
        job = std::make_unique<TSipJobCallOut>(*ua);
        job->RtpEndpoint = std::make_unique<TUDPClient>();
        job->RtpEndpoint->Setup("", 0, true, true, nullptr, uint16_t(FreeLoopbackPort()));
        job->RtpEndpoint->Open();
        job->RemoteSdp.Address = "127.0.0.1";
        job->RemoteSdp.AudioPort = far_port;
        job->RemoteSdp.AddCodec(Pt, 0, Name);
        job->Connected = true;
        job->Media->StartSession();
        media = dynamic_cast<TVisualInOut*>(job->Media.get());
        ASSERT_NE(media, nullptr);
        ASSERT_TRUE(media->Talking());
    }
    void SendTo(const std::vector<uint8_t>& P, int Socket = -1)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(job->RtpEndpoint->LocalPort());
        ::sendto(Socket < 0 ? sock : Socket, P.data(), P.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // The next datagram the media sent us, empty after Ms.
    std::vector<uint8_t> Receive(int Ms = 3000)
    {
        pollfd p{sock, POLLIN, 0};
        if (::poll(&p, 1, Ms) != 1) return {};
        std::vector<uint8_t> B(2048);
        const ssize_t n = ::recv(sock, B.data(), B.size(), 0);
        B.resize(n > 0 ? size_t(n) : 0);
        return B;
    }

    TTempDir dir{"media"};
    TManualSipTimerSource clock;
    std::unique_ptr<TSIPvoip> ua;
    std::unique_ptr<TSipJobCallOut> job;
    TVisualInOut* media = nullptr;
    int sock = -1;
    int far_port = 0;
};

uint32_t Be32(const uint8_t* P) { return uint32_t(P[0]) << 24 | P[1] << 16 | P[2] << 8 | P[3]; }

}  // namespace

// What the media sends: sequence from 1, the first timestamp the random
// start plus one step, the call's SSRC, one G.711 frame of 20 ms per
// packet; while muted, the low pattern instead of the microphone, and the
// microphone meter keeps moving.
TEST_F(Media, PacketsWeSendAndMute)
{
    const std::vector<int16_t> S = SpeechLike(3000);
    ASSERT_TRUE(audio::WriteWavFile(dir.File("in.wav"), audio::PcmFormat8k(), S.data(), S.size() * 2));
    Start(0, "PCMU/8000/1", dir.File("in.wav"));
    EXPECT_EQ(media->TimestampStep(), 160);
    EXPECT_EQ(media->CodecName(), "g711u");
    EXPECT_EQ(media->CodecKbps(), 128);
    const std::vector<uint8_t> First = Receive();
    ASSERT_EQ(First.size(), 12u + 160u);
    EXPECT_EQ(First[0], 0x80);
    EXPECT_EQ(First[1], 0);
    EXPECT_EQ(First[2] << 8 | First[3], 1);
    const uint32_t Ts = Be32(First.data() + 4);
    EXPECT_GE(Ts, 100u + 160u);
    EXPECT_LE(Ts, 999u + 160u);
    EXPECT_EQ(Be32(First.data() + 8), media->Ssrc());
    const std::vector<uint8_t> Second = Receive();
    ASSERT_EQ(Second.size(), 172u);
    EXPECT_EQ(Second[2] << 8 | Second[3], 2);
    EXPECT_EQ(Be32(Second.data() + 4), Ts + 160);

    job->Media->SetMuted(true);
    // Packets already on their way may still carry voice; then the pattern.
    std::vector<uint8_t> Pattern;
    const int16_t Cycle[10] = {-1, 3, 9, 1, -10, -1, 15, 12, 9, 1};
    for (int i = 0; i < 160; ++i) Pattern.push_back(G711LinearToUlaw(Cycle[i % 10]));
    bool SawPattern = false;
    for (int i = 0; i < 20 && !SawPattern; ++i) {
        const std::vector<uint8_t> P = Receive();
        ASSERT_EQ(P.size(), 172u);
        SawPattern = std::equal(Pattern.begin(), Pattern.end(), P.begin() + 12);
    }
    EXPECT_TRUE(SawPattern);
    const uint32_t Level = media->InputLevel();
    EXPECT_GT(Level, 500u);  // the real microphone, not the pattern
}

// The far end's stream through the relay schedule. Duplicates and late
// packets are dropped, losses concealed, the wrap and the restart taken,
// datagrams from any other address ignored, and the voice comes through:
// clean, near the codec's own floor; impaired, above a lower threshold.
TEST_F(Media, RelayScheduleWithLossReorderWrapAndRestart)
{
    if (!TCodecs::IsAvailable(18)) GTEST_SKIP() << "libbcg729 is not installed";
    struct TRow {
        const char* Name;
        int LossPct, SwapPct, DupPct;
        double MinCorrelation;
    };
    const TRow Rows[] = {{"clean", 0, 0, 0, 0.5}, {"impaired", 4, 4, 4, 0.2}};
    for (const TRow& Row : Rows) {
        SCOPED_TRACE(Row.Name);
        if (job) job->Media->StopSession();
        job.reset();
        Start(18, "G729/8000", "");
        const std::vector<int16_t> Sent = SpeechLike(4000, 7);
        // Encode 20 ms packets (two G.729 frames) as a far end would.
        TCodecs Enc;
        audio::TWaveFormat F;
        Enc.Select(18, "G729", F);
        std::vector<std::vector<uint8_t>> Stream;
        uint16_t Seq = 65500;
        for (size_t i = 0, k = 0; i + 160 <= Sent.size(); i += 160, ++k) {
            if (k == 120) Seq = 20000;  // the far end restarts its numbering
            std::vector<uint8_t> P;
            WriteRtpHeader(P, 18, Seq, uint32_t(k * 160), 0xABCDEF01);
            Enc.Encode(P, Sent.data() + i, 160);
            Enc.Encode(P, Sent.data() + i + 80, 160);
            Stream.push_back(P);
            Seq = NextRtpSequence(Seq);
        }
        // The schedule, from a fixed seed: what goes out, in which order.
        std::mt19937 Gen(20260101);
        std::uniform_int_distribution<int> Roll(0, 99);
        std::vector<std::pair<int, std::vector<uint8_t>>> Out;  // delay ms before, packet
        int Lost = 0, Duplicates = 0, Late = 0;
        for (size_t i = 0; i < Stream.size(); ++i) {
            const int R = Roll(Gen);
            if (i > 5 && R < Row.LossPct) {
                ++Lost;
                continue;
            }
            if (R >= 10 && R < 10 + Row.SwapPct && i + 1 < Stream.size()) {
                // Swapped with the next: the next one is taken, this one is late.
                Out.push_back({20, Stream[i + 1]});
                Out.push_back({0, Stream[i]});
                ++Late;
                ++i;
                continue;
            }
            Out.push_back({20 + (R % 3) * 5 - 5, Stream[i]});
            if (R >= 20 && R < 20 + Row.DupPct) {
                Out.push_back({1, Stream[i]});
                ++Duplicates;
            }
        }
        if (Row.LossPct) {
            ASSERT_GT(Lost, 0);
            ASSERT_GT(Duplicates, 0);
            ASSERT_GT(Late, 0);
        }
        // A stranger's packet with a fitting header is not voice of this call.
        const int Stranger = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        SendTo(Stream[3], Stranger);
        ::close(Stranger);
        // Each packet goes out at its time on the schedule's own clock: a
        // sender woken late catches up instead of stretching the stream.
        std::atomic<bool> SenderDone{false};
        std::thread Sender([&] {
            auto Due = std::chrono::steady_clock::now();
            for (auto& [Delay, P] : Out) {
                Due += std::chrono::milliseconds(Delay);
                std::this_thread::sleep_until(Due);
                SendTo(P);
            }
            SenderDone = true;
        });
        // Every datagram is taken or dropped by the media, then the voice
        // still queued plays to the end before the session stops; the
        // limits are generous, the waits end on the conditions.
        const uint64_t Taken = uint64_t(Out.size());
        const bool AllTaken = PumpUntil(
            [&] { return SenderDone && media->PacketsPlayed.load() + media->PacketsDropped.load() >= Taken; },
            30000);
        Sender.join();
        EXPECT_TRUE(AllTaken) << "played " << media->PacketsPlayed.load() << ", dropped "
                              << media->PacketsDropped.load() << " of " << Taken;
        EXPECT_TRUE(PumpUntil([&] { return media->PlaybackPending() == 0; }, 30000)) << "the playback drained";
        job->Media->StopSession();
        ASSERT_TRUE(audio::FlushWavOutput("M"));
        const std::vector<int16_t> Tape = audio::WavOutputSamples("M");

        EXPECT_EQ(media->ForeignPackets.load(), 1u);
        EXPECT_EQ(media->PacketsDropped.load(), uint64_t(Duplicates + Late));
        EXPECT_GE(media->FramesConcealed.load(), uint64_t(Lost + Late));
        EXPECT_EQ(media->PacketsPlayed.load(), uint64_t(Out.size() - Duplicates - Late));
        const double C = AlignedCorrelation(Sent, Tape);
        std::printf("%s: correlation %.3f\n", Row.Name, C);
        EXPECT_GT(C, Row.MinCorrelation);
    }
}
