/*
 * Turns call audio from 16-bit samples into payload bytes and back. TCodecs::Select checks that a
 * payload type is available, builds its codec and opens it; TCodecs::Encode and Decode then
 * forward to that object. The G.711 codecs convert each sample on its own and keep no state. G.729
 * and iLBC call C functions resolved by LoadLibrary and carry encoder and decoder state from frame
 * to frame, so frames must pass through in order. Decoded samples reach the caller through the
 * handler, before Decode returns.
 */
#include "phone/Codecs.h"

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// ------------------------------------------------------------ G.711

// Exponent of a mu-law magnitude, indexed by (magnitude + bias) >> 7.
struct TUlawExp {
    uint8_t T[256];
    constexpr TUlawExp() : T{}
    {
        // T[i] becomes the position of the highest set bit: 1 gives 0, 2 and 3 give 1, 128 to 255
        // give 7. Entry 0 stays 0.
        for (int i = 1; i < 256; ++i) {
            int E = 0;
            while ((i >> (E + 1)) != 0) ++E;
            T[i] = uint8_t(E);
        }
    }
};
constexpr TUlawExp kUlawExp;
// The clip keeps both table lookups in range: 32635 + 132 = 32767, and 32767 >> 7 = 255, the last
// index of kUlawExp.
constexpr int kClip = 32635;
constexpr int kUlawBias = 132;

int Magnitude(int16_t Sample, bool& Negative)
{
    // Widened to int before negating, because 32768 does not fit in int16_t; -32768 becomes 32768
    // and is then clipped.
    int V = Sample;
    Negative = V < 0;
    if (Negative) V = -V;
    return V > kClip ? kClip : V;
}

// Loads a library by its bare name (or a test's full path) and resolves
// the entry points; nullptr when any step fails.
void* LoadLibrary(const std::string& Name, const char* const* Entries, void** Out, int Count)
{
    // RTLD_NOW makes an unresolved function fail here instead of in the middle of a call.
    // RTLD_LOCAL keeps the library's symbols from resolving references in libraries loaded later.
    void* H = dlopen(Name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!H) return nullptr;
    for (int i = 0; i < Count; ++i) {
        Out[i] = dlsym(H, Entries[i]);
        if (!Out[i]) {
            dlclose(H);
            return nullptr;
        }
    }
    return H;
}

// Probes by loading and closing again. dlopen counts references, so closing the probe leaves the
// library mapped for codec objects that already hold it. Count may be at most 8, the size of Fns.
bool LibraryUsable(const std::string& Name, const char* const* Entries, int Count)
{
    void* Fns[8];
    void* H = LoadLibrary(Name, Entries, Fns, Count);
    if (!H) return false;
    dlclose(H);
    return true;
}

}  // namespace

// The bias puts the leading one bit at position 7 or above, so its position gives the exponent and
// the four bits below it the mantissa. Example: 1000 + 132 = 1132, 1132 >> 7 = 8, exponent 3,
// mantissa (1132 >> 6) & 15 = 1, and ~0x31 gives 0xCE. Zero encodes as 0xFF.
uint8_t G711LinearToUlaw(int16_t Sample)
{
    bool Neg;
    const int V = Magnitude(Sample, Neg) + kUlawBias;
    const int Exp = kUlawExp.T[(V >> 7) & 0xFF];
    const int Mant = (V >> (Exp + 3)) & 15;
    return uint8_t(~((Neg ? 0x80 : 0) | (Exp << 4) | Mant));
}

// Rebuilds the middle of the encoder's step and takes the bias off again. 0xCE inverts to 0x31: (1
// << 3) + 132 = 140, shifted by 3 is 1120, less 132 is 988 for an original 1000. 0xFF and 0x7F
// both decode to 0.
int16_t G711UlawToLinear(uint8_t Byte)
{
    const int U = ~Byte & 0xFF;
    int T = ((U & 0x0F) << 3) + kUlawBias;
    T <<= (U & 0x70) >> 4;
    return int16_t((U & 0x80) ? kUlawBias - T : T - kUlawBias);
}

// Magnitudes below 256 form the linear segment 0 in steps of 16; above that the step doubles with
// each exponent. Example: 1000 >> 8 = 3 gives exponent 2, mantissa (1000 >> 5) & 15 = 15, value
// 0x2F, and 0x2F ^ 0xD5 = 0xFA. The XOR constant carries the sign, with the top bit set for
// samples that are not negative.
uint8_t G711LinearToAlaw(int16_t Sample)
{
    bool Neg;
    const int M = Magnitude(Sample, Neg);
    int Value;
    if (M < 256) {
        Value = M >> 4;
    } else {
        // Exponent of magnitude >> 8: 1 for 1, 2 for 2..3, ... 7 for 64..127.
        const int Exp = kUlawExp.T[M >> 8] + 1;
        Value = (Exp << 4) | ((M >> (Exp + 3)) & 15);
    }
    return uint8_t(Value ^ (Neg ? 0x55 : 0xD5));
}

int16_t G711AlawToLinear(uint8_t Byte)
{
    const int A = Byte ^ 0x55;
    int T = (A & 0x0F) << 4;
    const int Seg = (A & 0x70) >> 4;
    // The 8 is half a step, which centres the result; 0x108 adds the implied leading bit (256) to
    // it. 0xFA gives segment 2 and (240 + 264) << 1 = 1008 for an original 1000. No code decodes
    // to 0: silence, 0xD5, comes back as 8.
    if (Seg == 0) T += 8;
    else T = (T + 0x108) << (Seg - 1);
    return int16_t((A & 0x80) ? T : -T);
}

uint32_t ComputeSoundLevel(uint32_t Previous, const int16_t* Samples, int Bytes)
{
    // At least 1, so that a block without a whole sample divides by one and gives a mean of 0.
    const int N = Bytes / 2 > 0 ? Bytes / 2 : 1;
    uint64_t Sum = 0;
    for (int i = 0; i < Bytes / 2; ++i) Sum += uint64_t(std::abs(int(Samples[i])));
    const uint32_t Mean = uint32_t(std::lround(double(Sum) / N));
    if (Previous < Mean) return Mean;
    // Reached for an equal level as well as a falling one. Previous 1000 with mean 100 gives (900
    // + 100) / 2 = 500; with silence it gives 450.
    return uint32_t(std::lround(Previous * 0.9 + Mean)) / 2;
}

// ------------------------------------------------------------ base and G.711

namespace {

// Hands the payload over in one call as the codec's users expect; a payload
// longer than any usual packetisation (128 ms) goes in several.
void DecodeG711(const uint8_t* Data, int Length, const TDecodeHandler& Handler, int16_t (*Conv)(uint8_t))
{
    constexpr int kChunk = 1024;
    int16_t Out[kChunk];
    // The Off == 0 test lets an empty payload through once, so the handler still gets one call,
    // with zero bytes. A payload of 2500 bytes makes calls of 1024, 1024 and 452 samples.
    for (int Off = 0; Off < Length || Off == 0; Off += kChunk) {
        const int N = Length - Off < kChunk ? Length - Off : kChunk;
        for (int i = 0; i < N; ++i) Out[i] = Conv(Data[Off + i]);
        Handler(Out, N * 2);
        if (N <= 0) break;
    }
}

}  // namespace

// The base codec passes samples through unchanged, in the machine's own byte order.
void TCodec::Encode(std::vector<uint8_t>& Stream, const int16_t* Samples, int Bytes)
{
    const auto* P = reinterpret_cast<const uint8_t*>(Samples);
    Stream.insert(Stream.end(), P, P + Bytes);
}

void TCodec::Decode(const uint8_t* Data, int Length, int, const TDecodeHandler& Handler)
{
    // Samples as they came, whole ones only.
    std::vector<int16_t> S(size_t(Length) / 2);
    // Copied rather than cast, since payload bytes need not be aligned for int16_t. Five bytes
    // give two samples and the odd byte is dropped; with no whole sample the handler is still
    // called, with zero bytes.
    if (!S.empty()) std::memcpy(S.data(), Data, S.size() * 2);
    Handler(S.data(), int(S.size() * 2));
}

void Tg711uCodec::Encode(std::vector<uint8_t>& Stream, const int16_t* Samples, int Bytes)
{
    for (int i = 0; i < Bytes / 2; ++i) Stream.push_back(G711LinearToUlaw(Samples[i]));
}

// The lost frame count is ignored, here and in the A-law codec: G.711 keeps no history to conceal
// a gap from.
void Tg711uCodec::Decode(const uint8_t* Data, int Length, int, const TDecodeHandler& Handler)
{
    DecodeG711(Data, Length, Handler, G711UlawToLinear);
}

void Tg711aCodec::Encode(std::vector<uint8_t>& Stream, const int16_t* Samples, int Bytes)
{
    for (int i = 0; i < Bytes / 2; ++i) Stream.push_back(G711LinearToAlaw(Samples[i]));
}

void Tg711aCodec::Decode(const uint8_t* Data, int Length, int, const TDecodeHandler& Handler)
{
    DecodeG711(Data, Length, Handler, G711AlawToLinear);
}

// ------------------------------------------------------------ G.729

namespace {

// The order is fixed by Open, which casts Fns[0] to Fns[5] by position to the function types in
// TApi.
const char* const kG729Entries[] = {"initBcg729EncoderChannel", "closeBcg729EncoderChannel", "bcg729Encoder",
                                    "initBcg729DecoderChannel", "closeBcg729DecoderChannel", "bcg729Decoder"};

}  // namespace

std::string Tg729Codec::LibraryName = "libbcg729.so.0";

// Holds the library handle, its entry points and one channel for each direction. Enc and Dec are
// separate, so encoding and decoding share no codec state.
struct Tg729Codec::TApi {
    void* Lib = nullptr;
    void* (*InitEncoder)(uint8_t EnableVad) = nullptr;
    void (*CloseEncoder)(void*) = nullptr;
    void (*Encoder)(void*, const int16_t*, uint8_t*, uint8_t*) = nullptr;
    void* (*InitDecoder)() = nullptr;
    void (*CloseDecoder)(void*) = nullptr;
    void (*Decoder)(void*, const uint8_t*, uint8_t, uint8_t, uint8_t, uint8_t, int16_t*) = nullptr;
    void* Enc = nullptr;
    void* Dec = nullptr;
};

Tg729Codec::Tg729Codec() : FApi(std::make_unique<TApi>())
{
    FrameMs = 10;
    FrameBytes = 10;
    Kbps = 8.0;
}

Tg729Codec::~Tg729Codec()
{
    // Channels are closed before the library, as the closing functions live in it. The null tests
    // cover an object that was never opened or whose Open failed halfway; the entry points are set
    // before either channel is created.
    if (FApi->Enc) FApi->CloseEncoder(FApi->Enc);
    if (FApi->Dec) FApi->CloseDecoder(FApi->Dec);
    if (FApi->Lib) dlclose(FApi->Lib);
}

bool Tg729Codec::IsAvailable() { return LibraryUsable(LibraryName, kG729Entries, 6); }

void Tg729Codec::Open()
{
    if (Opened) return;
    void* Fns[6];
    FApi->Lib = LoadLibrary(LibraryName, kG729Entries, Fns, 6);
    if (!FApi->Lib) throw ECodecError("Unable to Load DLL " + LibraryName);
    FApi->InitEncoder = reinterpret_cast<decltype(FApi->InitEncoder)>(Fns[0]);
    FApi->CloseEncoder = reinterpret_cast<decltype(FApi->CloseEncoder)>(Fns[1]);
    FApi->Encoder = reinterpret_cast<decltype(FApi->Encoder)>(Fns[2]);
    FApi->InitDecoder = reinterpret_cast<decltype(FApi->InitDecoder)>(Fns[3]);
    FApi->CloseDecoder = reinterpret_cast<decltype(FApi->CloseDecoder)>(Fns[4]);
    FApi->Decoder = reinterpret_cast<decltype(FApi->Decoder)>(Fns[5]);
    // Voice activity detection off: every frame is a full 10-byte frame.
    FApi->Enc = FApi->InitEncoder(0);
    FApi->Dec = FApi->InitDecoder();
    // Opened stays false on this path, and the destructor frees the library and whichever channel
    // was created.
    if (!FApi->Enc || !FApi->Dec) throw ECodecError("Unable to Load DLL " + LibraryName);
    Opened = true;
}

void Tg729Codec::Encode(std::vector<uint8_t>& Stream, const int16_t* Samples, int Bytes)
{
    if (!Opened) throw ECodecError("g729a not opened");
    int16_t In[kFrameSamples] = {};
    const int Take = Bytes < kFrameSamples * 2 ? (Bytes > 0 ? Bytes : 0) : kFrameSamples * 2;
    // One call encodes one frame: 100 bytes fill 50 samples and leave 30 zeros, while anything
    // past 160 bytes is not read. The mask drops an odd last byte so no half sample is copied.
    std::memcpy(In, Samples, size_t(Take) & ~size_t(1));
    uint8_t Out[10];
    uint8_t Len = 0;
    FApi->Encoder(FApi->Enc, In, Out, &Len);
    // Ten bytes are appended without looking at Len, which relies on Open having turned voice
    // activity detection off.
    Stream.insert(Stream.end(), Out, Out + 10);
}

void Tg729Codec::Decode(const uint8_t* Data, int Length, int LostFrames, const TDecodeHandler& Handler)
{
    if (!Opened) throw ECodecError("g729a not opened");
    int16_t Out[kFrameSamples];
    static const uint8_t kZero[10] = {};
    // The fourth argument flags an erased frame, so the decoder extrapolates from its state. Any
    // positive count gives a single 10 ms frame, and it comes before the payload to keep time
    // order.
    if (LostFrames > 0) {
        FApi->Decoder(FApi->Dec, kZero, 10, 1, 0, 0, Out);
        Handler(Out, kFrameSamples * 2);
    }
    int Off = 0;
    // A payload may hold several frames: 22 bytes give two decoded frames and then the 2-byte tail
    // below. Tails of other lengths are dropped.
    for (; Off + 10 <= Length; Off += 10) {
        FApi->Decoder(FApi->Dec, Data + Off, 10, 0, 0, 0, Out);
        Handler(Out, kFrameSamples * 2);
    }
    // A 2-byte tail is a comfort-noise frame of Annex B, which this
    // decoder does not take: the gap is concealed instead.
    if (Length - Off == 2) {
        FApi->Decoder(FApi->Dec, kZero, 10, 1, 0, 0, Out);
        Handler(Out, kFrameSamples * 2);
    }
}

// ------------------------------------------------------------ iLBC

namespace {

const char* const kIlbcEntries[] = {"initEncode", "iLBC_encode", "initDecode", "iLBC_decode"};
// The reference code's encoder and decoder states are a little over 1 KiB
// and 4 KiB; the program allocates them, so it leaves ample room for a build
// whose structures are larger.
constexpr size_t kIlbcStateBytes = 16384;
constexpr int kIlbcFrameBytes = 50;

}  // namespace

std::string TilbcCodec::LibraryName = "libilbc.so";

// The state buffers belong to this object, not to the library, so the destructor has only the
// library handle to close.
struct TilbcCodec::TApi {
    void* Lib = nullptr;
    short (*InitEncode)(void*, int) = nullptr;
    void (*EncodeFn)(unsigned char*, float*, void*) = nullptr;
    short (*InitDecode)(void*, int, int) = nullptr;
    void (*DecodeFn)(float*, unsigned char*, void*, int) = nullptr;
    std::vector<uint64_t> EncState, DecState;  // 8-byte aligned
};

TilbcCodec::TilbcCodec() : FApi(std::make_unique<TApi>())
{
    FrameMs = 30;
    FrameBytes = kIlbcFrameBytes;
    Kbps = 13.33;
}

TilbcCodec::~TilbcCodec()
{
    if (FApi->Lib) dlclose(FApi->Lib);
}

bool TilbcCodec::IsAvailable() { return LibraryUsable(LibraryName, kIlbcEntries, 4); }

void TilbcCodec::Open()
{
    if (Opened) return;
    FApi->EncState.assign(kIlbcStateBytes / 8, 0);
    FApi->DecState.assign(kIlbcStateBytes / 8, 0);
    void* Fns[4];
    FApi->Lib = LoadLibrary(LibraryName, kIlbcEntries, Fns, 4);
    if (!FApi->Lib) throw ECodecError("Unable to Load DLL " + LibraryName);
    FApi->InitEncode = reinterpret_cast<decltype(FApi->InitEncode)>(Fns[0]);
    FApi->EncodeFn = reinterpret_cast<decltype(FApi->EncodeFn)>(Fns[1]);
    FApi->InitDecode = reinterpret_cast<decltype(FApi->InitDecode)>(Fns[2]);
    FApi->DecodeFn = reinterpret_cast<decltype(FApi->DecodeFn)>(Fns[3]);
    // Both states must be initialised before the first frame. The 30 selects the 30 ms mode that
    // matches 240 samples and 50 bytes; the last argument of InitDecode turns the enhancer on.
    FApi->InitEncode(FApi->EncState.data(), 30);
    FApi->InitDecode(FApi->DecState.data(), 30, 1);
    Opened = true;
}

void TilbcCodec::Encode(std::vector<uint8_t>& Stream, const int16_t* Samples, int Bytes)
{
    if (!Opened) throw ECodecError("ilbc not opened");
    float In[kFrameSamples] = {};
    const int N = Bytes / 2 < kFrameSamples ? Bytes / 2 : kFrameSamples;
    // Samples keep their 16-bit scale as floats. A short block is padded with zeros, so 160
    // samples leave the last 80 silent, and samples past 240 are not encoded.
    for (int i = 0; i < N; ++i) In[i] = Samples[i];
    unsigned char Out[kIlbcFrameBytes] = {};
    FApi->EncodeFn(Out, In, FApi->EncState.data());
    Stream.insert(Stream.end(), Out, Out + kIlbcFrameBytes);
}

void TilbcCodec::Decode(const uint8_t* Data, int Length, int LostFrames, const TDecodeHandler& Handler)
{
    if (!Opened) throw ECodecError("ilbc not opened");
    float Out[kFrameSamples];
    int16_t Pcm[kFrameSamples];
    auto Hand = [&] {
        for (int i = 0; i < kFrameSamples; ++i) {
            // Decoded floats can pass the 16-bit range; clamping stops 40000 from wrapping to a
            // negative sample.
            const long V = std::lround(Out[i]);
            Pcm[i] = int16_t(V > 32767 ? 32767 : V < -32768 ? -32768 : V);
        }
        Handler(Pcm, kFrameSamples * 2);
    };
    // Caps concealment at 90 ms: ten lost frames still produce three handler calls of 480 bytes
    // each.
    if (LostFrames > kMaxLostFrames) LostFrames = kMaxLostFrames;
    unsigned char Frame[kIlbcFrameBytes] = {};
    for (int i = 0; i < LostFrames; ++i) {
        std::memset(Frame, 0, sizeof Frame);
        // A last argument of 0 asks for concealment from the decoder state instead of decoding
        // Frame; 1, used below, means a received frame.
        FApi->DecodeFn(Out, Frame, FApi->DecState.data(), 0);
        Hand();
    }
    // One frame per packet; a shorter payload is not a frame at all.
    if (Length >= kIlbcFrameBytes) {
        std::memcpy(Frame, Data, kIlbcFrameBytes);
        FApi->DecodeFn(Out, Frame, FApi->DecState.data(), 1);
        Hand();
    }
}

// ------------------------------------------------------------ TCodecs

bool TCodecs::IsAvailable(int PayloadType)
{
    switch (PayloadType) {
    case 0: case 8: return true;
    // The temporary only gives access to the virtual method. Its constructor loads nothing, but
    // the check itself loads and closes the library on each query.
    case 18: return Tg729Codec().IsAvailable();
    case 98: return TilbcCodec().IsAvailable();
    default: return false;
    }
}

bool TCodecs::FillWaveFormat(int PayloadType, audio::TWaveFormat& Format)
{
    // Cleared first, so a refused payload type leaves an empty format behind. The accepted list
    // must match IsAvailable and the switch in Select.
    Format = audio::TWaveFormat{};
    if (PayloadType != 0 && PayloadType != 8 && PayloadType != 18 && PayloadType != 98) return false;
    FillPcmFormat(Format);
    return true;
}

void TCodecs::Select(int PayloadType, const std::string& AName, audio::TWaveFormat& Format)
{
    // The previous codec goes first, so a failure at any later step leaves none selected.
    Reset();
    if (!IsAvailable(PayloadType)) throw ECodecError("Codec Not Suported");
    if (!FillWaveFormat(PayloadType, Format)) throw ECodecError("FillWaveFormatEx failed");
    switch (PayloadType) {
    case 0: Codec = std::make_unique<Tg711uCodec>(); break;
    case 8: Codec = std::make_unique<Tg711aCodec>(); break;
    case 18: Codec = std::make_unique<Tg729Codec>(); break;
    case 98: Codec = std::make_unique<TilbcCodec>(); break;
    default: {
        Reset();
        // Cutting the name to 100 characters keeps the whole message within the buffer, whatever
        // the number.
        char Text[160];
        std::snprintf(Text, sizeof Text, "Codec %d %s not suported", PayloadType, AName.substr(0, 100).c_str());
        throw ECodecError(Text);
    }
    }
    Payload = PayloadType;
    Name = AName;
    try {
        Codec->Open();
    } catch (...) {
        // Payload, Name and Codec are already set when Open fails, so they are cleared together
        // before the same exception goes on to the caller.
        Reset();
        throw;
    }
}

// Destroying the codec closes its channels and library. No lock guards Codec, so Reset and Select
// must not run while another thread is inside Encode or Decode.
void TCodecs::Reset()
{
    Payload = -1;
    Name.clear();
    Codec.reset();
}

void TCodecs::Encode(std::vector<uint8_t>& Stream, const int16_t* Samples, int Bytes)
{
    if (!Codec) throw ECodecError("Codec Not Suported");
    Codec->Encode(Stream, Samples, Bytes);
}

void TCodecs::Decode(const uint8_t* Data, int Length, int LostFrames, const TDecodeHandler& Handler)
{
    if (!Codec) throw ECodecError("Codec Not Suported");
    Codec->Decode(Data, Length, LostFrames, Handler);
}

// Derived from the payload type, independent of the AName given to Select.
std::string TCodecs::CodecName() const
{
    if (!Codec) return "";
    switch (Payload) {
    case 0: return "g711u";
    case 8: return "g711a";
    case 18: return "g729a";
    case 98: return "ilbc";
    default: return "";
    }
}
