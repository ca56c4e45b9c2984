// Helpers of the phone's sound tests: an event loop to wait in, WAV files
// to play and the WAV-file device's tape to read back.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "platform/audio/audio_device.h"
#include "platform/audio/wav_file.h"

// Runs the GUI thread's events until Done or MaxMs passed; Done's answer.
inline bool PumpUntil(const std::function<bool()>& Done, int MaxMs)
{
    QElapsedTimer T;
    T.start();
    while (!Done() && T.elapsed() < MaxMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return Done();
}

inline void PumpFor(int Ms)
{
    PumpUntil([] { return false; }, Ms);
}

inline std::vector<int16_t> Sine(int N, double Hz, double Amp)
{
    std::vector<int16_t> S(static_cast<size_t>(N));
    for (int i = 0; i < N; ++i) S[size_t(i)] = int16_t(Amp * std::sin(2 * M_PI * Hz * i / 8000));
    return S;
}

// Start and end (in ms of the tape) of each stretch of sound louder than
// Threshold, stretches closer than GapMs joined.
struct TSpan {
    double StartMs, EndMs;
};
inline std::vector<TSpan> SoundSpans(const std::vector<int16_t>& Tape, int Threshold = 500, double GapMs = 30)
{
    std::vector<TSpan> Spans;
    for (size_t i = 0; i < Tape.size(); ++i) {
        if (std::abs(int(Tape[i])) < Threshold) continue;
        const double Ms = double(i) / 8;
        if (!Spans.empty() && Ms - Spans.back().EndMs <= GapMs) Spans.back().EndMs = Ms;
        else Spans.push_back({Ms, Ms});
    }
    return Spans;
}
