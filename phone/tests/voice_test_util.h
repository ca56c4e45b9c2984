// Voice helpers of the media tests: a speech-like test signal and the
// comparison of what was received with what was sent, aligned.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

// A voiced, speech-like signal: a gliding fundamental (120 to 220 Hz) with
// four harmonics, its loudness rising and falling four times a second.
inline std::vector<int16_t> SpeechLike(int Ms, uint32_t Seed = 1)
{
    std::mt19937 Gen(Seed);
    std::uniform_real_distribution<double> Noise(-1, 1);
    const int N = Ms * 8;
    std::vector<int16_t> S(static_cast<size_t>(N));
    double Phase = 0;
    for (int i = 0; i < N; ++i) {
        const double T = i / 8000.0;
        const double F0 = 170 + 50 * std::sin(2 * M_PI * 0.7 * T);
        Phase += 2 * M_PI * F0 / 8000;
        double V = 0;
        for (int H = 1; H <= 5; ++H) V += std::sin(H * Phase) / H;
        const double Env = 0.55 + 0.45 * std::sin(2 * M_PI * 4 * T);
        S[size_t(i)] = int16_t(std::clamp(7000 * Env * V + 200 * Noise(Gen), -32000.0, 32000.0));
    }
    return S;
}

// Normalised correlation of A[a..a+n) with B[b..b+n).
inline double Correlation(const std::vector<int16_t>& A, size_t a, const std::vector<int16_t>& B, size_t b, size_t n)
{
    double Sab = 0, Saa = 0, Sbb = 0;
    for (size_t i = 0; i < n; ++i) {
        const double x = A[a + i], y = B[b + i];
        Sab += x * y;
        Saa += x * x;
        Sbb += y * y;
    }
    return Saa > 0 && Sbb > 0 ? Sab / std::sqrt(Saa * Sbb) : 0;
}

// How well Received holds Sent: Sent is cut into 200 ms windows; each is
// looked for in Received near the position of the one before (the first
// anywhere in the first MaxDelayMs), and the best correlations are
// averaged. Windows of Sent that never reached Received count as 0.
inline double AlignedCorrelation(const std::vector<int16_t>& Sent, const std::vector<int16_t>& Received,
                                 int MaxDelayMs = 2000, int SkipMs = 200)
{
    const size_t W = 1600, Slack = 640;  // 200 ms windows, 80 ms drift either way
    double Sum = 0;
    int Count = 0;
    long Lag = -1;
    for (size_t a = size_t(SkipMs) * 8; a + W <= Sent.size(); a += W) {
        const long From = Lag < 0 ? 0 : std::max(0L, Lag - long(Slack));
        const long To = Lag < 0 ? long(MaxDelayMs) * 8 : Lag + long(Slack);
        double Best = 0;
        long BestLag = Lag;
        for (long L = From; L <= To && a + size_t(L) + W <= Received.size(); ++L) {
            const double C = Correlation(Sent, a, Received, a + size_t(L), W);
            if (C > Best) {
                Best = C;
                BestLag = L;
            }
        }
        Lag = BestLag;
        Sum += Best;
        ++Count;
    }
    return Count ? Sum / Count : 0;
}
