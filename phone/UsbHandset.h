#pragma once
// TBaseTelephonyBySkypeMate: the phone device for one vendor's USB handsets
// and speakerphones, driven through the vendor's library libylusbtel.so
// (YlUsbTel.h). The library is looked for by name in the handset library
// folder when the telephony core scans for a handset; its version is read
// from the file name the link resolves to (libylusbtel.so.2.0.1.5) before
// anything is loaded, and only 2.0.x.x is loaded. The device shows the phone
// state on the handset, turns its keys into the phone's key kinds, follows
// lifting and putting down, the speakerphone, the ordinary phone line (PSTN)
// of models that have one, the ring melody and the speaker volume, and keeps
// its per-model settings in the core's ini file.
//
// Threads: the library's callback may come on any thread; it only copies
// what it was given and posts a window message to the device's hidden
// window. Everything else runs on the GUI thread. The device's timers run
// on the core's clock, so tests move them by hand.

#include <cstdint>
#include <string>

#include "phone/SipTimers.h"
#include "phone/Telephony.h"
#include "phone/YlUsbTel.h"
#include "platform/msg/msg.h"

// The message the callback posts to the hidden window: WParam the event
// code, LParam its value.
constexpr uint32_t kHandsetEventMessage = 3594;

// The version four numbers of a library file, read from the name the file
// resolves to through its links ("libylusbtel.so.2.0.1.5" gives "2.0.1.5");
// empty when the name carries none or the file is missing.
std::string FileVersionText(const std::string& File);
// False when the file does not exist; else Pattern and the version are
// compared part by part, a pattern part "X" (any case) matching anything and
// other parts compared as numbers (0 when not a number).
bool FileVersionMatches(const std::string& Pattern, const std::string& File);

// Names for the log and the settings: the model of a reported version
// ("USB P2K", "USB" when unknown), a command code ("YL_IOCTL_GEN_READY", or
// the number), a key code ("KEY_5", "UNKNOWNKEY=<code>"), a line ("PSTN",
// "USB", "USB_ONLY", "UNKNOWN=<value>").
std::string HandsetModelName(int Version);
std::string HandsetCommandName(int Code);
std::string HandsetKeyName(int Key);
std::string HandsetChannelName(int Line);

// Handset texts (numbers shown, device names read) are cut to this many
// characters.
constexpr size_t kHandsetTextChars = 32;
// UTF-16 of a windows-1251 text cut to kHandsetTextChars, and back (at most
// kHandsetTextChars characters or up to the first NUL; characters without a
// windows-1251 form become '?').
std::u16string HandsetWideText(const std::string& Text);
std::string HandsetNarrowText(const char16_t* Text, size_t MaxChars = kHandsetTextChars);

class TBaseTelephonyBySkypeMate : public TBaseTelephony {
public:
    static constexpr const char* kLibraryFile = "libylusbtel.so";
    static constexpr const char* kSupportedVersion = "2.0.X.X";
    static constexpr uint32_t kHangUpDebounceMs = 990;
    static constexpr uint32_t kPstnRingStartMs = 6000, kPstnRingStopMs = 5000;
    static constexpr uint32_t kPstnPutDownMs = 4500, kReadyRefreshMs = 4000;

    // Lines: -1 unknown, 0 PSTN, 1 USB, 2 USB only (a default line only).
    enum : int16_t { kLineUnknown = -1, kLinePstn = 0, kLineUsb = 1, kLineUsbOnly = 2 };

    explicit TBaseTelephonyBySkypeMate(TTelephonyEvents& AEvents);
    ~TBaseTelephonyBySkypeMate() override;
    TBaseTelephonyBySkypeMate(const TBaseTelephonyBySkypeMate&) = delete;
    TBaseTelephonyBySkypeMate& operator=(const TBaseTelephonyBySkypeMate&) = delete;

    void SetDeviceName(const std::string& Text) override;
    void StateChanged(TPhoneState Old) override;
    void Close() override;
    void HookEvent(int Kind) override;
    void CloseSpeaker() override;
    void OpenSpeaker() override;
    void LoadSettings(const std::string& IniFile) override;
    int GetOutVolume() override;
    void SetOutVolume(int Value) override;
    bool Open() override;
    void SaveSettings(const std::string& IniFile) override;
    int VolumeStep() const override { return 10; }

    // True once the library's entry is known; false without the file, for
    // another version, or when loading failed (logged once per appearance
    // of the file).
    bool LoadLibrary();
    // One command: the library's answer, 0 without a library. A failure is
    // logged unless Quiet.
    int DeviceIoControl(int Code, intptr_t P1 = 0, intptr_t P2 = 0, intptr_t P3 = 0, intptr_t P4 = 0,
                        intptr_t P5 = 0, bool Quiet = false);
    // A library event, on the GUI thread (only while connected).
    void HandleCallback(int Code, intptr_t Value);

    // The ring melody (0 to 9; -1 for models without one or on failure) and
    // setting it: Mode 0 sets the melody, -1 plays it while the user tries.
    int GetRingNumber();
    void SetRing(int Melody, int Mode);
    // The line chosen in the settings and the line in use.
    void SetDefaultChannel(int Line);
    void SetCurrentChannel(int Line);
    int GetCurrentChannel();
    // Dial tone on or off.
    void SetSignal(bool On);
    // The handset's section in the ini file: its model's name.
    std::string SettingsSection() const { return HandsetModelName(Version); }

    bool VersionChecked = false, VersionSupported = false;
    bool QuietErrors = false;
    int DigitCount = 0;
    bool AutoDialPending = false;
    int16_t CurrentChannel = kLineUnknown;
    int16_t DefaultChannel = kLineUnknown;
    bool ChannelPending = false;
    bool HangUpPending = false;

    // Model groups of the reported version.
    bool IsP1KGroup() const;
    bool IsP2KGroup() const;
    bool IsBGroup() const;
    bool IsB2K() const;
    bool IsB3K() const;
    bool IsW1D() const;
    bool IsP8D() const;
    bool IsT4K() const;

private:
    void ReadDeviceInfo();
    std::string ReadName(int Code);
    void SendTextCommand(int Code, const std::string& Text);
    void SetDeviceDefaultChannel(int Line);
    void BaseHookEvent(int Kind) { TBaseTelephony::HookEvent(Kind); }
    void KeyPressed(int Key);
    void HandsFree();
    void Lifted();
    void PutDown();
    void FireLineState();
    void LogEvent(int Code, intptr_t Value);
    void HandleMessage(TMessage& Message);
    void DialPauseTick();
    void PstnRingTick();
    void PstnPutDownTick();
    void HangUpTick();
    void ReadyRefreshTick();
    void FreeWindow();

    HWND FWindow = 0;
    void* FLibrary = nullptr;
    TYlDeviceIoControl FControl = nullptr;
    int32_t FOpenValue = 0;    // filled by the library at open
    std::u16string FWideText;  // the last text handed to the library, kept until the next
    TSipTimer FDialTimer;      // the pause after a digit before dialling
    TSipTimer FPstnRingTimer;  // the PSTN line's ringing is over
    TSipTimer FPstnDownTimer;  // after putting down on the PSTN line
    TSipTimer FHangUpTimer;    // END while talking, waiting for a flash
    TSipTimer FReadyTimer;     // after putting down on the USB line
};
