// The phone's voice path, measured:
//  1. Encode plus decode per codec on one core, as a multiple of real time
//     (goal: G.711 1000x, G.729a 100x).
//  2. Mouth-to-ear latency through the pipeline: capture from a WAV file at
//     real-time pace, G.711 encode, RTP over loopback UDP, header checks,
//     decode, playback onto the WAV device's tape; clicks in the input are
//     found on the tape and their delay gives p50 and p99 (goal p99 100 ms).
// Figures go to standard output, each beside its goal.
//
//   voice_bench [--seconds N]   (latency run length, default 20)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "phone/AudioIO.h"
#include "phone/Codecs.h"
#include "phone/Rtp.h"
#include "platform/audio/audio_device.h"
#include "platform/audio/wav_file.h"

namespace {

using TClock = std::chrono::steady_clock;

// Synthesises speech-like sound at 8 kHz: a pitch that swings between 120 and 220 Hz, with weaker
// second and third harmonics. The peak cannot pass 6000 * 1.8 = 10800, so it fits 16 bits.
std::vector<int16_t> Voice(int Seconds)
{
    std::vector<int16_t> S(size_t(Seconds) * 8000);
    // The phase is summed step by step because the pitch keeps changing; computing it from i and
    // the current pitch would make the wave jump.
    double Phase = 0;
    for (size_t i = 0; i < S.size(); ++i) {
        Phase += 2 * M_PI * (170 + 50 * std::sin(i / 8000.0 * 4.4)) / 8000;
        S[i] = int16_t(6000 * (std::sin(Phase) + 0.5 * std::sin(2 * Phase) + 0.3 * std::sin(3 * Phase)));
    }
    return S;
}

// Runs one minute of sound through each codec, frame by frame, on the calling thread. The multiple
// is sound length over elapsed time: 0.05 s for 60 s of sound prints 1200x.
void CodecSpeed()
{
    const std::vector<int16_t> S = Voice(60);
    struct TRow {
        int Pt;
        const char* Name;
        double Goal;
    };
    const TRow Rows[] = {{0, "G.711 u-law", 1000}, {8, "G.711 A-law", 1000}, {18, "G.729a", 100}};
    for (const TRow& R : Rows) {
        if (!TCodecs::IsAvailable(R.Pt)) {
            std::printf("codec %-12s not available (library missing)\n", R.Name);
            continue;
        }
        TCodecs C;
        audio::TWaveFormat F;
        C.Select(R.Pt, R.Name, F);
        // Eight samples per millisecond, so a 20 ms frame has 160 samples and Encode is given 320
        // bytes.
        const int Frame = C.Codec->FrameMs * 8;
        std::vector<uint8_t> P;
        // Clearing a vector keeps its capacity, so the timed loop does not allocate for P while a
        // frame encodes to 512 bytes or less.
        P.reserve(512);
        uint64_t Sink = 0;
        const auto T0 = TClock::now();
        // Whole frames only; a shorter remainder at the end is skipped.
        for (size_t i = 0; i + size_t(Frame) <= S.size(); i += size_t(Frame)) {
            P.clear();
            C.Encode(P, S.data() + i, Frame * 2);
            // N counts bytes, so D[N / 4] is the middle sample: 320 bytes are 160 samples, index
            // 80. Summing a bit of it makes the decoded sound count as used.
            C.Decode(P.data(), int(P.size()), 0, [&](const int16_t* D, int N) { Sink += uint64_t(D[N / 4] & 1); });
        }
        const double Sec = std::chrono::duration<double>(TClock::now() - T0).count();
        const double Times = 60.0 / Sec;
        std::printf("codec %-12s encode+decode %9.0fx real time on one core   goal >= %.0fx  %s\n", R.Name, Times,
                    R.Goal, Times >= R.Goal ? "met" : "MISSED");
        // Reading Sink after the loop keeps the optimiser from dropping the decoding; the sum
        // stays far below this value.
        if (Sink == 0xFFFFFFFFFFFFull) std::printf("\n");
    }
}

// Binds to port 0 on loopback so the kernel picks a free port, then reads that port back into
// Port. The caller owns the descriptor and closes it.
int Socket(uint16_t& Port)
{
    const int S = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(S, reinterpret_cast<sockaddr*>(&A), sizeof A);
    socklen_t L = sizeof A;
    ::getsockname(S, reinterpret_cast<sockaddr*>(&A), &L);
    Port = ntohs(A.sin_port);
    return S;
}

// Capture hands frames to OnBufferFull, which encodes and sends them; the Receiver thread checks,
// decodes and writes them to Out. Only after both have stopped is the tape compared with the click
// positions.
void Latency(int Seconds)
{
    const std::string Dir = std::filesystem::temp_directory_path() / ("kyv_voice_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(Dir);
    // A click every 250 ms, quiet in between.
    std::vector<int16_t> In(size_t(Seconds) * 8000, 0);
    std::vector<size_t> Clicks;
    // 2000 samples are 250 ms. Two seconds of input (16000 samples) get 8 clicks, at 1000, 3000
    // and so on up to 15000.
    for (size_t i = 1000; i + 8 < In.size(); i += 2000) {
        for (int k = 0; k < 4; ++k) In[i + size_t(k)] = int16_t(k % 2 ? -20000 : 20000);
        Clicks.push_back(i);
    }
    audio::WriteWavFile(Dir + "/in.wav", audio::PcmFormat8k(), In.data(), In.size() * 2);
    audio::SelectAudioDriver("wavfile");
    // Taken as position zero of the tape when the delays are worked out below.
    const auto TapeStart = TClock::now();
    audio::SetWavFileDevices(Dir + "/in.wav", "");

    uint16_t SendPort = 0, RecvPort = 0;
    const int Tx = Socket(SendPort), Rx = Socket(RecvPort);
    sockaddr_in To{};
    To.sin_family = AF_INET;
    To.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    To.sin_port = htons(RecvPort);

    // One object per direction: Enc is used by the capture callback and Dec by the Receiver
    // thread, so they share no codec state.
    TCodecs Enc, Dec;
    audio::TWaveFormat F;
    Enc.Select(8, "PCMA", F);
    Dec.Select(8, "PCMA", F);
    TACMOut Out;
    // 8000 bytes are half a second of 16-bit sound at 8 kHz.
    Out.MaxQueuedBytes = 8000;
    Out.Open(F, -1);
    std::atomic<bool> Stop{false};
    std::thread Receiver([&] {
        TRtpReceiveState State;
        uint8_t Buf[2048];
        while (!Stop) {
            pollfd P{Rx, POLLIN, 0};
            // The 50 ms timeout lets the loop notice Stop even when no packet arrives.
            if (::poll(&P, 1, 50) != 1) continue;
            const ssize_t N = ::recv(Rx, Buf, sizeof Buf, 0);
            TRtpPacketInfo I;
            if (N <= 0 || CheckRtpPacket(Buf, size_t(N), 8, State, I) != TRtpVerdict::Accept) continue;
            Dec.Decode(Buf + I.Offset, int(I.Length), I.Lost,
                       [&](const int16_t* S, int Bytes) { Out.Write(S, uint32_t(Bytes)); });
        }
    });
    TACMInThread Cap;
    uint16_t Seq = 0;
    uint32_t Ts = 0;
    std::vector<uint8_t> Packet;
    // Encode appends, so the header must be written first. The payload type 8 has to match the one
    // given to Select and to CheckRtpPacket.
    Cap.OnBufferFull = [&](TACMInThread*, const int16_t* D, int N) {
        Packet.clear();
        Seq = NextRtpSequence(Seq);
        // The timestamp counts samples: 160 per packet is 20 ms.
        Ts += 160;
        WriteRtpHeader(Packet, 8, Seq, Ts, 1);
        Enc.Encode(Packet, D, N);
        ::sendto(Tx, Packet.data(), Packet.size(), 0, reinterpret_cast<sockaddr*>(&To), sizeof To);
    };
    const auto InStart = TClock::now();
    Cap.Start(F, -1);
    // The extra 300 ms lets the last clicks reach the tape.
    const auto End = TClock::now() + std::chrono::seconds(Seconds) + std::chrono::milliseconds(300);
    while (TClock::now() < End) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Capture stops first so nothing more is sent, then the thread is joined so nothing writes to
    // Out when it closes; the sockets go last.
    Cap.Stop();
    Stop = true;
    Receiver.join();
    Out.Close();
    ::close(Tx);
    ::close(Rx);

    // Each click: spoken at its input position, heard at its tape position.
    const std::vector<int16_t> Tape = audio::WavOutputSamples();
    // Negative, as the tape starts before the input. With -40, a click spoken at 125 ms and found
    // at tape sample 1640 (205 ms) has a delay of -40 + 205 - 125 = 40 ms.
    const double Offset = std::chrono::duration<double, std::milli>(TapeStart - InStart).count();
    std::vector<double> Delays;
    for (size_t C : Clicks) {
        const double Spoken = C / 8.0;
        // The 250 ms window equals the click spacing, so neighbouring windows do not overlap. A
        // click not found adds no delay and shows only in the printed count.
        for (size_t j = size_t(std::max(0.0, (Spoken - Offset) * 8)); j < Tape.size() && j < (Spoken - Offset + 250) * 8; ++j) {
            if (std::abs(int(Tape[j])) > 10000) {
                Delays.push_back(Offset + j / 8.0 - Spoken);
                break;
            }
        }
    }
    std::filesystem::remove_all(Dir);
    if (Delays.empty()) {
        std::printf("latency: no click came through\n");
        return;
    }
    std::sort(Delays.begin(), Delays.end());
    const double P50 = Delays[Delays.size() / 2];
    // Nearest rank: the default 20 s gives 80 clicks, ceil(79.2) is 80, so index 79, the slowest
    // one, is taken.
    const double P99 = Delays[std::min(Delays.size() - 1, size_t(std::ceil(Delays.size() * 0.99)) - 1)];
    std::printf("mouth-to-ear (WAV capture, G.711, RTP on loopback, decode, WAV playback): %zu of %zu clicks\n",
                Delays.size(), Clicks.size());
    std::printf("  p50 %6.1f ms   p99 %6.1f ms   goal p99 <= 100 ms  %s\n", P50, P99, P99 <= 100 ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv)
{
    int Seconds = 20;
    // The value must follow the option. Text that is not a number reads as 0 and, like anything
    // below 2, becomes 2.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0) Seconds = std::max(2, std::atoi(argv[i + 1]));
    QCoreApplication App(argc, argv);
    CodecSpeed();
    Latency(Seconds);
    return 0;
}
