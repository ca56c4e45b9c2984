// Writes the phone's tone files (8000 samples/s, 16-bit mono PCM WAV) into
// the folder given on the command line, at build time:
//   busy.wav    425 Hz for 400 ms (played four times, 800 ms apart)
//   wait.wav    425 Hz for 1000 ms (ring-back, every 3 s)
//   ringin.wav  a 1200 ms warble of 800 and 1000 Hz (ring-in, every 3 s)
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

void Put(std::FILE* F, uint32_t V, int Bytes)
{
    for (int i = 0; i < Bytes; ++i) std::fputc(int((V >> (8 * i)) & 0xFF), F);
}

bool Write(const std::string& Path, const std::vector<int16_t>& S)
{
    std::FILE* F = std::fopen(Path.c_str(), "wb");
    if (!F) return false;
    const uint32_t Data = uint32_t(S.size() * 2);
    std::fputs("RIFF", F);
    Put(F, 36 + Data, 4);
    std::fputs("WAVEfmt ", F);
    Put(F, 16, 4);
    Put(F, 1, 2);
    Put(F, 1, 2);
    Put(F, 8000, 4);
    Put(F, 16000, 4);
    Put(F, 2, 2);
    Put(F, 16, 2);
    std::fputs("data", F);
    Put(F, Data, 4);
    for (int16_t V : S) Put(F, uint16_t(V), 2);
    return std::fclose(F) == 0;
}

// A tone with 5 ms ramps at both ends, so it starts and stops without a click.
std::vector<int16_t> Tone(double Hz, double Hz2, int Ms, double Amp)
{
    const int N = Ms * 8;
    std::vector<int16_t> S(static_cast<size_t>(N));
    for (int i = 0; i < N; ++i) {
        const double F = (Hz2 > 0 && (i / 400) % 2) ? Hz2 : Hz;  // switch every 50 ms
        const double Ramp = std::min({1.0, i / 40.0, (N - 1 - i) / 40.0});
        S[size_t(i)] = int16_t(Amp * Ramp * std::sin(2 * M_PI * F * i / 8000));
    }
    return S;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string Dir = std::string(argv[1]) + "/";
    const bool Ok = Write(Dir + "busy.wav", Tone(425, 0, 400, 10000)) &&
                    Write(Dir + "wait.wav", Tone(425, 0, 1000, 10000)) &&
                    Write(Dir + "ringin.wav", Tone(800, 1000, 1200, 10000));
    if (!Ok) std::perror("gen_tones");
    return Ok ? 0 : 1;
}
