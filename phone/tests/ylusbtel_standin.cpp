// A stand-in for the USB handset's vendor library, built as a shared
// library that the tests install as libylusbtel.so.<version> in a folder of
// their own. It answers the phone's commands as a handset would (version,
// sound device names, volume, ring melody, lines), records every command
// with its arguments and the wide text it carried, and lets the test inject
// the handset's events, which it delivers through the phone's callback from
// a thread of its own, as the vendor's library does.
//
// The test reaches the ylstub_ functions by opening the installed file
// itself (the same file gives the same loaded library).

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "phone/YlUsbTel.h"

namespace {

struct TCommand {
    intptr_t Args[6];  // code, p1 .. p5
    std::string Text;  // the wide text of a text command, as UTF-8
    bool TextTerminated = false;
};

std::mutex Lock;
std::vector<TCommand> Commands;
bool Opened = false;
bool OpenFails = false;
TYlEventCallback Callback = nullptr;
intptr_t Window = 0;
int32_t Version = 512;
std::u16string MicName = u"Handset In", SpeakerName = u"Handset Out";
int16_t Line = 1;
uint8_t Ring = 0;
int32_t Volume = 50;

std::string Utf8(const char16_t* Text, size_t N)
{
    std::string Out;
    for (size_t i = 0; i < N; ++i) {
        const char32_t C = Text[i];
        if (C < 0x80) {
            Out.push_back(char(C));
        } else if (C < 0x800) {
            Out.push_back(char(0xC0 | (C >> 6)));
            Out.push_back(char(0x80 | (C & 0x3F)));
        } else {
            Out.push_back(char(0xE0 | (C >> 12)));
            Out.push_back(char(0x80 | ((C >> 6) & 0x3F)));
            Out.push_back(char(0x80 | (C & 0x3F)));
        }
    }
    return Out;
}

std::u16string Utf16(const char* Utf8Text)
{
    std::u16string Out;
    const unsigned char* P = reinterpret_cast<const unsigned char*>(Utf8Text);
    while (*P) {
        char32_t C = *P++;
        if (C >= 0xE0 && P[0] && P[1]) {
            C = ((C & 0x0F) << 12) | ((P[0] & 0x3F) << 6) | (P[1] & 0x3F);
            P += 2;
        } else if (C >= 0xC0 && P[0]) {
            C = ((C & 0x1F) << 6) | (P[0] & 0x3F);
            P += 1;
        }
        Out.push_back(char16_t(C));
    }
    return Out;
}

// Calls the phone's callback from a thread of the library's own and waits
// for it; the callback only posts, so the wait is short.
int Deliver(intptr_t Code, intptr_t Value)
{
    TYlEventCallback Cb;
    intptr_t Wnd;
    {
        std::lock_guard<std::mutex> L(Lock);
        if (!Opened || !Callback) return 0;
        Cb = Callback;
        Wnd = Window;
    }
    std::thread T([=] { Cb(Code, Value, Wnd); });
    T.join();
    return 1;
}

void WriteName(const std::u16string& Name, intptr_t Buffer, intptr_t Chars)
{
    auto* Out = reinterpret_cast<char16_t*>(Buffer);
    // The buffer holds Chars characters and the NUL; a longer name is cut.
    const size_t N = std::min(Name.size(), size_t(Chars));
    std::memcpy(Out, Name.data(), N * sizeof(char16_t));
    Out[N] = 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int YL_DeviceIoControl(intptr_t Code, intptr_t P1, intptr_t P2, intptr_t P3,
                                                                intptr_t P4, intptr_t P5)
{
    int LineEvent = -1;
    int Result = 1;
    {
        std::lock_guard<std::mutex> L(Lock);
        TCommand C{{Code, P1, P2, P3, P4, P5}, {}, false};
        if ((Code == 4099 || Code == 4100 || Code == 4103) && P1) {
            const auto* T = reinterpret_cast<const char16_t*>(P1);
            C.Text = Utf8(T, size_t(P2));
            C.TextTerminated = T[P2] == 0;
        }
        Commands.push_back(C);
        if (Code == 0) {
            if (OpenFails) return 0;
            Opened = true;
            Callback = reinterpret_cast<TYlEventCallback>(P1);
            Window = P2;
            if (P5) *reinterpret_cast<int32_t*>(P5) = 1;
            return 1;
        }
        if (!Opened) return 0;
        switch (Code) {
        case 65535:
            Opened = false;
            Callback = nullptr;
            break;
        case 8193: *reinterpret_cast<int32_t*>(P1) = Version; break;
        case 8195: WriteName(SpeakerName, P1, P2); break;
        case 8196: WriteName(MicName, P1, P2); break;
        case 8197: *reinterpret_cast<int32_t*>(P1) = Volume; break;
        case 8199: Volume = int32_t(P1); break;
        case 4105: *reinterpret_cast<uint8_t*>(P3) = Ring; break;
        case 8201:
            if (P1 == 0) Ring = uint8_t(P2);
            break;
        case 8217:
        case 8223: *reinterpret_cast<int16_t*>(P1) = Line; break;
        case 4117: *reinterpret_cast<int16_t*>(P3) = Line; break;
        case 8218:
        case 8224: LineEvent = P1 == 1 ? 14 : 15; break;
        case 4112: LineEvent = 14; break;
        case 4113: LineEvent = 15; break;
        default: break;
        }
        if (LineEvent == 14) Line = 1;
        if (LineEvent == 15) Line = 0;
    }
    // A line switch is confirmed by the handset's own event.
    if (LineEvent >= 0) Deliver(LineEvent, 0);
    return Result;
}

__attribute__((visibility("default"))) void ylstub_setup(int32_t AVersion, const char* Mic, const char* Speaker,
                                                          int16_t ALine)
{
    std::lock_guard<std::mutex> L(Lock);
    Version = AVersion;
    MicName = Utf16(Mic);
    SpeakerName = Utf16(Speaker);
    Line = ALine;
}

__attribute__((visibility("default"))) void ylstub_open_fails(int Fails)
{
    std::lock_guard<std::mutex> L(Lock);
    OpenFails = Fails != 0;
}

__attribute__((visibility("default"))) int ylstub_opened(void)
{
    std::lock_guard<std::mutex> L(Lock);
    return Opened ? 1 : 0;
}

__attribute__((visibility("default"))) void ylstub_clear(void)
{
    std::lock_guard<std::mutex> L(Lock);
    Commands.clear();
}

__attribute__((visibility("default"))) int ylstub_count(void)
{
    std::lock_guard<std::mutex> L(Lock);
    return int(Commands.size());
}

// Command I: its code and arguments into Args (6 values), its text into
// Text (NUL-terminated, cut to Size); answers whether the text carried a
// NUL after its length (1), 0 when not, -1 without such a command.
__attribute__((visibility("default"))) int ylstub_command(int I, intptr_t* Args, char* Text, int Size)
{
    std::lock_guard<std::mutex> L(Lock);
    if (I < 0 || size_t(I) >= Commands.size()) return -1;
    const TCommand& C = Commands[size_t(I)];
    std::memcpy(Args, C.Args, sizeof C.Args);
    if (Text && Size > 0) {
        const size_t N = std::min(C.Text.size(), size_t(Size - 1));
        std::memcpy(Text, C.Text.data(), N);
        Text[N] = 0;
    }
    return C.TextTerminated ? 1 : 0;
}

// An event with a number value (keys, hook, lines, errors).
__attribute__((visibility("default"))) int ylstub_event(intptr_t Code, intptr_t Value)
{
    return Deliver(Code, Value);
}

// Event 10 with a wide text that lives only while the callback runs: the
// buffer is overwritten right after, so a phone that kept the pointer reads
// garbage.
__attribute__((visibility("default"))) int ylstub_event_text(const char* Utf8Text)
{
    std::u16string Text = Utf16(Utf8Text);
    const int R = Deliver(10, reinterpret_cast<intptr_t>(Text.c_str()));
    for (char16_t& C : Text) C = u'#';
    return R;
}

}  // extern "C"
