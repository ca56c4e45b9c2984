#pragma once
// The voice codecs of a call: G.711 mu-law (RTP payload type 0) and A-law
// (8) built in, G.729 Annex A (18) from libbcg729 and iLBC 30 ms (98) from a
// libilbc with the reference entry points, both loaded by bare library name
// when a codec object opens (never from the working directory). A codec
// whose library does not load, or lacks an entry point, is not offered.
// Captured and played sound is always 8000 samples/s, 16 bits, mono.
//
// One TCodecs belongs to one call. Encode runs on the call's capture
// thread, Decode on its RTP receive thread; each codec object keeps its own
// encoder and decoder state, so calls never share one.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/audio/wave_format.h"

class ECodecError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Receives one decoded frame: Bytes bytes of 16-bit samples.
using TDecodeHandler = std::function<void(const int16_t* Samples, int Bytes)>;

class TCodec {
public:
    virtual ~TCodec() = default;
    // Prepares the codec; the base only marks it opened.
    virtual void Open() { Opened = true; }
    // Appends the encoded frame(s) of Bytes bytes of samples to Stream.
    virtual void Encode(std::vector<uint8_t>& Stream, const int16_t* Samples, int Bytes);
    // Hands each decoded frame of the payload to Handler, after concealment
    // for LostFrames frames where the codec can conceal.
    virtual void Decode(const uint8_t* Data, int Length, int LostFrames, const TDecodeHandler& Handler);
    virtual bool IsAvailable() { return true; }

    bool Opened = false;
    int FrameMs = 20;     // the capture buffers are made this long
    int FrameBytes = 160; // encoded bytes per frame
    double Kbps = -1.0;
};

class Tg711uCodec : public TCodec {
public:
    Tg711uCodec() { Kbps = 64.0; }
    void Encode(std::vector<uint8_t>& Stream, const int16_t* Samples, int Bytes) override;
    void Decode(const uint8_t* Data, int Length, int LostFrames, const TDecodeHandler& Handler) override;
};

class Tg711aCodec : public TCodec {
public:
    Tg711aCodec() { Kbps = 64.0; }
    void Encode(std::vector<uint8_t>& Stream, const int16_t* Samples, int Bytes) override;
    void Decode(const uint8_t* Data, int Length, int LostFrames, const TDecodeHandler& Handler) override;
};

class Tg729Codec : public TCodec {
public:
    // The library name loaded by every G.729 codec object.
    static std::string LibraryName;   // "libbcg729.so.0"
    static constexpr int kFrameSamples = 80;

    Tg729Codec();
    ~Tg729Codec() override;
    void Open() override;
    void Encode(std::vector<uint8_t>& Stream, const int16_t* Samples, int Bytes) override;
    void Decode(const uint8_t* Data, int Length, int LostFrames, const TDecodeHandler& Handler) override;
    bool IsAvailable() override;

private:
    struct TApi;
    std::unique_ptr<TApi> FApi;
};

class TilbcCodec : public TCodec {
public:
    static std::string LibraryName;   // "libilbc.so"
    static constexpr int kFrameSamples = 240;
    static constexpr int kMaxLostFrames = 3;

    TilbcCodec();
    ~TilbcCodec() override;
    void Open() override;
    void Encode(std::vector<uint8_t>& Stream, const int16_t* Samples, int Bytes) override;
    void Decode(const uint8_t* Data, int Length, int LostFrames, const TDecodeHandler& Handler) override;
    bool IsAvailable() override;

private:
    struct TApi;
    std::unique_ptr<TApi> FApi;
};

class TCodecs {
public:
    TCodecs() = default;
    ~TCodecs() { Reset(); }
    TCodecs(const TCodecs&) = delete;
    TCodecs& operator=(const TCodecs&) = delete;

    // 0 and 8 always; 18 and 98 when their library loads with all entries.
    static bool IsAvailable(int PayloadType);
    // Opens the codec of the payload type and fills Format; ECodecError
    // "Codec Not Suported", "FillWaveFormatEx failed", "Codec %d %s not
    // suported" or the codec's own failure, with no codec selected after.
    void Select(int PayloadType, const std::string& AName, audio::TWaveFormat& Format);
    void Reset();
    static bool FillWaveFormat(int PayloadType, audio::TWaveFormat& Format);
    static void FillPcmFormat(audio::TWaveFormat& Format) { Format = audio::PcmFormat8k(); }

    void Encode(std::vector<uint8_t>& Stream, const int16_t* Samples, int Bytes);
    void Decode(const uint8_t* Data, int Length, int LostFrames, const TDecodeHandler& Handler);
    // "g711u", "g711a", "g729a", "ilbc"; empty with no codec selected.
    std::string CodecName() const;

    int Payload = -1;
    std::string Name;
    std::unique_ptr<TCodec> Codec;
};

// The level meter value of a block: a rising level jumps to the block's
// mean magnitude, a falling one decays.
uint32_t ComputeSoundLevel(uint32_t Previous, const int16_t* Samples, int Bytes);

uint8_t G711LinearToUlaw(int16_t Sample);
int16_t G711UlawToLinear(uint8_t Byte);
uint8_t G711LinearToAlaw(int16_t Sample);
int16_t G711AlawToLinear(uint8_t Byte);
