// The USB handset and the telephony core's device half against the
// stand-in library: models, states shown as commands, keys, the END/SEND
// flash, dialling after the pause, hands-free, lines, settings, a refused
// version, the error event and the rescan, and the call's sound moving to
// the handset's devices. Time is the manual clock; the library's events
// come from its own thread and are waited for on the event loop.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "phone/Codecs.h"
#include "phone/Rtp.h"
#include "phone/SipCall.h"
#include "phone/SipVoip.h"
#include "phone/Telephony.h"
#include "phone/UsbHandset.h"
#include "phone/VisualInOut.h"
#include "phone/tests/audio_test_util.h"
#include "phone/tests/handset_standin.h"
#include "platform/core/cp1251.h"
#include "platform/core/inifile.h"
#include "platform/core/tests/free_port.h"
#include "platform/core/tests/temp_dir.h"
#include "platform/msg/tests/qt_test_app.h"

namespace {

// Records what the core asks of the phone's windows.
class TAlertRecorder : public TTelephonyUi {
public:
    void ShowAlert() override { ++Shown; }
    void CloseAlert() override { ++Closed; }
    int Shown = 0, Closed = 0;
};

class UsbHandset : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TQtTestApp::Start(false); }
    void SetUp() override
    {
        ASSERT_TRUE(audio::SelectAudioDriver("wavfile"));
        audio::SetWavFileDevices("", "");
        SetHandsetLibraryFolder(Dir.dir.string());
    }
    void TearDown() override
    {
        Core.reset();
        SetHandsetLibraryFolder("");
    }

    // A core with handsets switched on and its scan run once.
    void MakeCore(TSipTimerSource* Timers = nullptr)
    {
        Core = std::make_unique<TTelephonyEvents>(Timers ? *Timers : Clock);
        Hook(*Core);
        Core->SetUseUsbPhone(true);
        if (!Timers) Clock.Advance(7000);
    }
    void Hook(TTelephonyEvents& T)
    {
        T.OnLog = [this](const std::string& Text, int) { Log.push_back(Text); };
        T.OnDeviceKey = [this](TTelephonyEvents*, int Kind) { Keys.push_back(Kind); };
        T.SetUi(&Alert);
    }
    // Installs the stand-in as a handset of that version and opens it.
    void Attach(int32_t Version, int16_t Line = 1, const char* Mic = "Handset In", const char* Speaker = "Handset Out")
    {
        Core.reset();
        Lib.reset();
        Lib = std::make_unique<THandsetStandIn>(Dir.dir.string(), "2.0.1.5");
        ASSERT_TRUE(Lib->Ready());
        Lib->Setup(Version, Mic, Speaker, Line);
        MakeCore();
        ASSERT_NE(Core->ActiveDevice(), nullptr);
        Lib->Clear();
    }
    TBaseTelephonyBySkypeMate& Handset() { return *static_cast<TBaseTelephonyBySkypeMate*>(Core->ActiveDevice()); }

    // Delivers one event from the library's thread and waits until the
    // device has handled it (every handled event is logged).
    void Inject(intptr_t Code, intptr_t Value = 0)
    {
        const size_t Before = Log.size();
        ASSERT_EQ(Lib->Event(Code, Value), 1);
        ASSERT_TRUE(PumpUntil([&] { return Log.size() > Before; }, 10000));
    }
    void Key(int Code) { Inject(11, Code); }
    void Text(const char* Utf8)
    {
        const size_t Before = Log.size();
        ASSERT_EQ(Lib->EventText(Utf8), 1);
        ASSERT_TRUE(PumpUntil([&] { return Log.size() > Before; }, 10000));
    }
    int LogCount(const std::string& Text) const
    {
        int N = 0;
        for (const std::string& L : Log) N += L == Text;
        return N;
    }
    std::vector<int> TakeKeys()
    {
        std::vector<int> K;
        K.swap(Keys);
        return K;
    }

    TTempDir Dir{"handset"};
    TManualSipTimerSource Clock;
    std::unique_ptr<THandsetStandIn> Lib;
    std::unique_ptr<TTelephonyEvents> Core;
    std::vector<std::string> Log;
    std::vector<int> Keys;
    TAlertRecorder Alert;
};

bool Mapped(const std::string& File)
{
    std::ifstream Maps("/proc/self/maps");
    std::string Line;
    while (std::getline(Maps, Line))
        if (Line.find(File) != std::string::npos) return true;
    return false;
}

}  // namespace

TEST(HandsetNames, ModelsVersionsAndNames)
{
    struct TRow {
        int Version;
        const char* Model;
    };
    const TRow Rows[] = {
        {255, "USB"},       {256, "USB P1K"},  {399, "USB P1K"},  {400, "USB P6K"},    {431, "USB P6S"},
        {432, "USB M2K"},   {448, "USB P9R"},  {512, "USB P2K"},  {560, "USB P4K"},    {1279, "USB P4V"},
        {1280, "USB B1K"},  {1343, "USB B2K"}, {1344, "USB B3K"}, {1391, "USB B3K"},   {1392, "USB B2K"},
        {1424, "USB"},      {2688, "USB P8D"}, {2736, "USB W1D"}, {4096, "USB P1KH"},  {4352, "USB P6SH"},
        {4384, "USB P8DH"}, {4608, "USB T4K"}, {4671, "USB T4K"}, {4672, "USB"},       {-1, "USB"},
    };
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Version);
        EXPECT_EQ(HandsetModelName(R.Version), R.Model);
    }
    EXPECT_EQ(HandsetKeyName(133), "KEY_5");
    EXPECT_EQ(HandsetKeyName(3), "KEY1_SEND");
    EXPECT_EQ(HandsetKeyName(0x100 | 19), "KEY1_END");  // by the low byte
    EXPECT_EQ(HandsetKeyName(200), "UNKNOWNKEY=200");
    EXPECT_EQ(HandsetCommandName(4097), "YL_IOCTL_GEN_READY");
    EXPECT_EQ(HandsetCommandName(8218), "8218");
    EXPECT_EQ(HandsetChannelName(2), "USB_ONLY");
    EXPECT_EQ(HandsetChannelName(7), "UNKNOWN=7");
}

// The version is read from the name the link resolves to, before anything
// is loaded.
TEST(HandsetNames, FileVersions)
{
    TTempDir D("hsver");
    namespace fs = std::filesystem;
    D.Write("libylusbtel.so.2.0.3.17", "x");
    fs::create_symlink("libylusbtel.so.2.0.3.17", D.File("libylusbtel.so.2"));
    fs::create_symlink("libylusbtel.so.2", D.File("libylusbtel.so"));
    D.Write("plain/libylusbtel.so", "x");
    D.Write("odd/libylusbtel.so.2.0.x.1", "x");
    fs::create_symlink("libylusbtel.so.2.0.x.1", D.File("odd/libylusbtel.so"));
    fs::create_symlink("missing.so.2.0.0.0", D.File("dangling.so"));
    struct TRow {
        std::string File, Text;
        bool Matches;
    };
    const TRow Rows[] = {
        {D.File("libylusbtel.so"), "2.0.3.17", true},       {D.File("libylusbtel.so.2.0.3.17"), "2.0.3.17", true},
        {D.File("plain/libylusbtel.so"), "", false},        {D.File("odd/libylusbtel.so"), "", false},
        {D.File("dangling.so"), "", false},                 {D.File("none.so"), "", false},
    };
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.File);
        EXPECT_EQ(FileVersionText(R.File), R.Text);
        EXPECT_EQ(FileVersionMatches("2.0.X.X", R.File), R.Matches);
    }
    EXPECT_TRUE(FileVersionMatches("2.0.3.x", D.File("libylusbtel.so")));
    EXPECT_FALSE(FileVersionMatches("2.0.4.X", D.File("libylusbtel.so")));
    EXPECT_FALSE(FileVersionMatches("2.1.X.X", D.File("libylusbtel.so")));
}

// No library: no handset, the sound card serves, the scan goes on.
TEST_F(UsbHandset, WithoutTheLibraryTheSoundCardServes)
{
    MakeCore();
    EXPECT_EQ(Core->ActiveDevice(), nullptr);
    EXPECT_EQ(Core->OutputDeviceName(), kDefaultSoundDevice);
    EXPECT_TRUE(Core->DeviceScanRunning());
    EXPECT_TRUE(Core->EnsureAudioPath());
    Core->SetPhoneState(tsCallIn);
    EXPECT_TRUE(Core->Tones().RingIn());
}

// What a model is: its name, whether lifting it makes the line busy,
// whether it opens its speaker by itself, two phones; the device names it
// reports (cut to 32 characters) become the phone's sound devices.
TEST_F(UsbHandset, ModelsFromTheReportedVersion)
{
    struct TRow {
        int Version;
        const char* Model;
        bool HandsetKind, AutoSpeaker, Dual;
    };
    const TRow Rows[] = {
        {300, "USB P1K", true, false, false},   {512, "USB P2K", false, true, false},
        {1320, "USB B2K", false, false, false}, {2700, "USB P8D", true, false, false},
        {2770, "USB W1D", true, true, true},    {4610, "USB-T4K", false, false, true},
        {9999, "USB", false, false, false},
    };
    Lib = std::make_unique<THandsetStandIn>(Dir.dir.string(), "2.0.1.5");
    ASSERT_TRUE(Lib->Ready());
    const std::string LongName(40, 'M');
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Version);
        Log.clear();
        Lib->Setup(R.Version, LongName.c_str(), "Handset Out", 1);
        int Changed = 0;
        MakeCore();
        Core->OnActivePhoneChanged = [&](TTelephonyEvents*) { ++Changed; };
        TBaseTelephony* D = Core->ActiveDevice();
        ASSERT_NE(D, nullptr);
        EXPECT_EQ(D->Model, R.Model);
        EXPECT_EQ(D->HandsetKind, R.HandsetKind);
        EXPECT_EQ(D->AutoSpeaker, R.AutoSpeaker);
        EXPECT_EQ(D->DualPhone, R.Dual);
        EXPECT_EQ(D->Version, R.Version);
        EXPECT_EQ(D->InName, std::string(32, 'M'));
        EXPECT_EQ(Core->InputDeviceName(), std::string(32, 'M'));
        EXPECT_EQ(Core->OutputDeviceName(), "Handset Out");
        EXPECT_EQ(Core->ModelName(), R.Model);
        EXPECT_FALSE(Core->DeviceScanRunning());
        // Lifting a handset-kind model does not make the line busy.
        Inject(12);
        EXPECT_EQ(Core->AnyLineBusy(), !R.HandsetKind);
        Inject(13);
        Core->SetUseUsbPhone(false);
        Clock.Advance(8000);
        EXPECT_EQ(Core->ActiveDevice(), nullptr);
        EXPECT_EQ(Changed, 1);
        EXPECT_EQ(Core->OutputDeviceName(), kDefaultSoundDevice);
        EXPECT_EQ(Lib->Opened(), 0);
        Core.reset();
    }
}

// Every phone state is shown by its command; texts go as UTF-16 with a NUL
// after their length, at most 32 characters. No tone plays: the handset
// makes its own.
TEST_F(UsbHandset, StatesBecomeCommands)
{
    Attach(512);
    const std::string Long = "+7 (495) 123-45-67 ext 8901234567890";
    struct TRow {
        TPhoneState State;
        int Code;
        const char* Text;  // nullptr: no text
    };
    const TRow Rows[] = {
        {tsConnecting, 4100, ""},       {tsRingBack, 4101, nullptr},      {tsSessionStarted, 4102, nullptr},
        {tsTalking, 4102, nullptr},     {tsCallEnd, 4103, "CALL END"},    {tsReady, 4097, nullptr},
        {tsCallFailed, 8232, nullptr},  {tsReady, 4097, nullptr},
    };
    for (const TRow& R : Rows) {
        SCOPED_TRACE(PhoneStateName(R.State));
        Lib->Clear();
        Core->SetPhoneState(R.State);
        const std::vector<THandsetCommand> C = Lib->Commands();
        ASSERT_EQ(C.size(), 1u);
        EXPECT_EQ(C[0].Code, R.Code);
        if (R.Text) {
            EXPECT_EQ(C[0].Text, R.Text);
            EXPECT_EQ(C[0].P[1], intptr_t(std::string(R.Text).size()));
            EXPECT_TRUE(C[0].Terminated);
        }
        EXPECT_FALSE(Core->Tones().Busy() || Core->Tones().RingBack() || Core->Tones().RingIn());
    }
    Lib->Clear();
    Core->IncomingCall(Long);
    const std::vector<THandsetCommand> C = Lib->Commands();
    ASSERT_EQ(C.size(), 1u);
    EXPECT_EQ(C[0].Code, 4099);
    EXPECT_EQ(C[0].Text, Long.substr(0, 32));
    EXPECT_EQ(C[0].P[1], 32);
    EXPECT_TRUE(C[0].Terminated);
    EXPECT_FALSE(Core->Tones().RingIn());
}

// Keys of both code sets become the phone's key kinds; volume keys change
// the handset's own volume; the PSTN line's keys are not the phone's.
TEST_F(UsbHandset, KeysBecomeKinds)
{
    Attach(512);
    struct TRow {
        int Key;
        std::vector<int> Kinds;
    };
    const std::vector<TRow> Rows = {
        {128, {17}}, {49, {17}},  {129, {18}}, {0, {18}},   {133, {22}}, {17, {22}},   {137, {26}},
        {34, {26}},  {139, {27}}, {48, {27}},  {140, {28}}, {50, {28}},  {145, {1}},   {3, {1}},
        {19, {2}},   {141, {10}}, {36, {10}},  {142, {9}},  {51, {9}},   {153, {5}},   {143, {}},
        {200, {}},   {0x1FF & 0x185, {22}},  // only the low byte counts: 0x185 -> 133
    };
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Key);
        Key(R.Key);
        EXPECT_EQ(TakeKeys(), R.Kinds);
    }
    Lib->Clear();
    Key(152);
    EXPECT_EQ(TakeKeys(), std::vector<int>{13});
    Key(151);
    Key(151);
    EXPECT_EQ(TakeKeys(), (std::vector<int>{14, 14}));
    std::vector<intptr_t> Volumes;
    for (const THandsetCommand& C : Lib->Commands())
        if (C.Code == 8199) Volumes.push_back(C.P[0]);
    EXPECT_EQ(Volumes, (std::vector<intptr_t>{60, 50, 40}));  // from 50, in steps of 10
    // The flash key counts only while talking.
    Key(114);
    EXPECT_TRUE(TakeKeys().empty());
    Core->SetPhoneState(tsTalking);
    Key(114);
    EXPECT_EQ(TakeKeys(), std::vector<int>{3});
    // On the ordinary phone line the keys are not ours.
    Inject(15);
    Key(133);
    EXPECT_TRUE(TakeKeys().empty());
    EXPECT_EQ(LogCount("usb PSTN YL_CALLBACK_GEN_KEYDOWN KEY_5"), 1);
}

// END while talking waits 990 ms: SEND within it is one flash, no hang-up;
// END alone hangs up 990 ms later; END then a digit hangs up and dials.
TEST_F(UsbHandset, EndThenSendIsAFlash)
{
    Attach(512);
    Core->SetPhoneState(tsTalking);
    Key(19);
    Clock.Advance(989);
    EXPECT_TRUE(TakeKeys().empty());
    Key(145);
    EXPECT_EQ(TakeKeys(), std::vector<int>{3});
    Clock.Advance(2000);
    EXPECT_TRUE(TakeKeys().empty());

    Key(19);
    Clock.Advance(989);
    EXPECT_TRUE(TakeKeys().empty());
    Clock.Advance(1);
    EXPECT_EQ(TakeKeys(), std::vector<int>{2});
    Clock.Advance(2000);
    EXPECT_TRUE(TakeKeys().empty());

    Key(19);
    Key(130);
    EXPECT_EQ(TakeKeys(), (std::vector<int>{2, 19}));
    Clock.Advance(2000);
    EXPECT_TRUE(TakeKeys().empty());
    // Not talking: END is the hang-up at once.
    Core->SetPhoneState(tsRingBack);
    Key(19);
    EXPECT_EQ(TakeKeys(), std::vector<int>{2});
}

// Digits typed on a lifted P2K-group handset in the ready state dial 3000
// ms after the last one: each digit restarts the pause, the number shown is
// the keypad's text, and CLEAR stops it. A P1K-group handset never dials by
// itself.
TEST_F(UsbHandset, DialsAfterThePause)
{
    Attach(512);
    Inject(12);
    EXPECT_EQ(Lib->Codes(), std::vector<int>{263});  // dial tone
    std::string Shown;
    Core->OnDisplayText = [&](TTelephonyEvents* T) { Shown = T->Caller(); };
    Inject(2);
    Text("12");
    Clock.Advance(2500);
    Inject(2);
    Text("123");
    Clock.Advance(2999);
    EXPECT_TRUE(TakeKeys().empty());
    Clock.Advance(1);
    EXPECT_EQ(TakeKeys(), std::vector<int>{1});
    EXPECT_EQ(Shown, "123");
    EXPECT_EQ(Core->Caller(), "123");
    EXPECT_EQ(LogCount("usb " + W("Автоматически нажимаем на клавишу")), 1);
    Clock.Advance(10000);
    EXPECT_TRUE(TakeKeys().empty());
    // CLEAR stops the pause.
    Inject(2);
    Key(143);
    Clock.Advance(5000);
    EXPECT_TRUE(TakeKeys().empty());
    // While a call is held the digits dial the same way.
    Core->SetPhoneState(tsTalking);
    Handset().CallHeld = true;
    Inject(2);
    Clock.Advance(3000);
    EXPECT_EQ(TakeKeys(), std::vector<int>{1});
    Core.reset();

    Attach(300);
    Inject(12);
    Inject(2);
    Text("55");
    Clock.Advance(10000);
    EXPECT_TRUE(TakeKeys().empty());
}

// The hands-free key: in the ready state it opens the speaker with the
// dial tone (the phone is then busy) and closes it with a hang-up; during
// an incoming call on hook it answers; lifted during a call it only
// toggles the speaker.
TEST_F(UsbHandset, HandsFree)
{
    Attach(512);
    Key(115);
    EXPECT_EQ(Lib->Codes(), (std::vector<int>{265, 263}));
    EXPECT_TRUE(Handset().SpeakerOpen);
    EXPECT_TRUE(Core->IsBusy(true));
    Lib->Clear();
    Key(115);
    EXPECT_EQ(Lib->Codes(), std::vector<int>{521});
    EXPECT_EQ(TakeKeys(), std::vector<int>{2});
    EXPECT_FALSE(Core->IsBusy(true));

    Core->IncomingCall("200");
    Lib->Clear();
    Key(115);
    EXPECT_EQ(Lib->Codes(), std::vector<int>{265});
    EXPECT_EQ(TakeKeys(), std::vector<int>{1});
    Core->SetPhoneState(tsTalking);
    Inject(12);  // lifted with the speaker open: the speaker closes, no key
    EXPECT_FALSE(Handset().SpeakerOpen);
    EXPECT_TRUE(TakeKeys().empty());
    Lib->Clear();
    Key(115);
    Key(115);
    EXPECT_EQ(Lib->Codes(), (std::vector<int>{265, 521}));
    EXPECT_TRUE(TakeKeys().empty());
    // Put down while talking: the hang-up, after the flash pause.
    Inject(13);
    Clock.Advance(990);
    EXPECT_EQ(TakeKeys(), std::vector<int>{2});
}

// Lifting answers an incoming call; before answering, a handset that is on
// hook and cannot open its speaker asks the user to lift it.
TEST_F(UsbHandset, EnsureAudioPathWithAHandset)
{
    struct TRow {
        int Version;
        bool Path;
        int Alerts;
        std::vector<int> Codes;
    };
    const std::vector<TRow> Rows = {
        {300, true, 0, {}},      // lifting it is not needed
        {512, true, 0, {265}},   // opens its speaker
        {1290, false, 1, {}},    // B1K: pick it up
    };
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Version);
        Alert = TAlertRecorder{};
        Attach(R.Version, 1);
        Core->IncomingCall("300");
        Lib->Clear();
        EXPECT_EQ(Core->EnsureAudioPath(), R.Path);
        EXPECT_EQ(Alert.Shown, R.Alerts);
        EXPECT_EQ(Lib->Codes(), R.Codes);
        if (R.Alerts) {
            Inject(12);  // lifting answers and the alert goes
            EXPECT_EQ(TakeKeys(), std::vector<int>{1});
            EXPECT_TRUE(Core->EnsureAudioPath());
            Core->SetPhoneState(tsTalking);
            EXPECT_EQ(Alert.Closed, 1);
        }
        TakeKeys();
        Core.reset();
        Lib.reset();
    }
    // The handset lost while the alert asks for it: the alert goes, and the
    // sound card answers.
    Alert = TAlertRecorder{};
    Attach(1290, 1);
    Core->IncomingCall("300");
    EXPECT_FALSE(Core->EnsureAudioPath());
    EXPECT_TRUE(Core->AlertShown());
    Inject(-1);
    EXPECT_EQ(Alert.Closed, 1);
    EXPECT_FALSE(Core->AlertShown());
    EXPECT_TRUE(Core->EnsureAudioPath());
}

// The B2K's lines: USB only switches the current and the device's default
// line to USB at once; back to PSTN both go to PSTN first. The settings
// store the line, melody and volume under the model's section and bring
// them back at the next connection.
TEST_F(UsbHandset, LinesAndSettings)
{
    Attach(1320, 0);
    TBaseTelephonyBySkypeMate& H = Handset();
    EXPECT_EQ(H.CurrentChannel, 0);
    H.SetDefaultChannel(2);
    PumpUntil([&] { return H.CurrentChannel == 1; }, 10000);
    std::vector<THandsetCommand> C = Lib->Commands();
    ASSERT_EQ(C.size(), 2u);
    EXPECT_EQ(C[0].Code, 8218);
    EXPECT_EQ(C[0].P[0], 1);
    EXPECT_EQ(C[1].Code, 8220);
    EXPECT_EQ(C[1].P[0], 1);
    EXPECT_EQ(H.CurrentChannel, 1);  // the handset confirmed the switch
    Lib->Clear();
    H.SetDefaultChannel(0);
    PumpUntil([&] { return H.CurrentChannel == 0; }, 10000);
    C = Lib->Commands();
    ASSERT_EQ(C.size(), 2u);
    EXPECT_EQ(C[0].Code, 8218);
    EXPECT_EQ(C[0].P[0], 0);
    EXPECT_EQ(C[1].Code, 8220);
    EXPECT_EQ(C[1].P[0], 0);
    EXPECT_EQ(H.DefaultChannel, 0);

    // Settings of a P2K: line kept only when above 0, melody when above 0.
    Core.reset();
    Lib.reset();
    const std::string Ini = Dir.File("profile.ini");
    Attach(512, 1);
    Core->ConfigFile = Ini;
    Handset().SetRing(4, 0);
    Handset().SetOutVolume(70);
    Core->SaveSettings();
    TIniFile F(Ini);
    EXPECT_EQ(F.ReadInteger("USB P2K", "melodyid", -1), 4);
    EXPECT_EQ(F.ReadInteger("USB P2K", "volumeout", -1), 70);
    EXPECT_FALSE(F.ValueExists("USB P2K", "defchannel"));
    Handset().SetRing(0, 0);
    Core->SaveSettings();
    EXPECT_FALSE(F.ValueExists("USB P2K", "melodyid"));
    F.WriteInteger("USB P2K", "melodyid", 7);
    F.WriteInteger("USB P2K", "volumeout", 20);
    Core.reset();
    Lib->Setup(512, "Handset In", "Handset Out", 1);
    Core = std::make_unique<TTelephonyEvents>(Clock);
    Hook(*Core);
    Core->ConfigFile = Ini;
    Lib->Clear();
    Core->SetUseUsbPhone(true);
    Clock.Advance(7000);
    ASSERT_NE(Core->ActiveDevice(), nullptr);
    bool Ring = false, Volume = false;
    for (const THandsetCommand& X : Lib->Commands()) {
        Ring |= X.Code == 8201 && X.P[0] == 0 && X.P[1] == 7;
        Volume |= X.Code == 8199 && X.P[0] == 20;
    }
    EXPECT_TRUE(Ring);
    EXPECT_TRUE(Volume);
    // Loading did not write the settings back.
    EXPECT_EQ(F.ReadInteger("USB P2K", "volumeout", -1), 20);
}

// A library of another version is not loaded at all and is named in the
// log once per appearance of the file; a 2.0 file put in its place is
// loaded at the next scan.
TEST_F(UsbHandset, OtherVersionsAreRefused)
{
    Lib = std::make_unique<THandsetStandIn>(Dir.dir.string(), "2.1.0.0", false);
    MakeCore();
    Clock.Advance(5000 * 3);
    EXPECT_EQ(Core->ActiveDevice(), nullptr);
    EXPECT_EQ(LogCount("usb USBPhone DLLVERSION NOT SUPORTED libylusbtel.so 2.1.0.0"), 1);
    EXPECT_FALSE(Mapped(Lib->File));
    EXPECT_TRUE(Core->DeviceScanRunning());
    // The file goes away and comes back: named again.
    std::filesystem::remove(Lib->Link);
    Clock.Advance(5000);
    Lib = std::make_unique<THandsetStandIn>(Dir.dir.string(), "2.1.0.0", false);
    Clock.Advance(5000 * 2);
    EXPECT_EQ(LogCount("usb USBPhone DLLVERSION NOT SUPORTED libylusbtel.so 2.1.0.0"), 2);
    EXPECT_FALSE(Mapped(Lib->File));
    // A supported version in its place.
    std::filesystem::remove(Lib->Link);
    Clock.Advance(5000);
    Lib = std::make_unique<THandsetStandIn>(Dir.dir.string(), "2.0.9.1");
    Lib->Setup(512, "Handset In", "Handset Out", 1);
    Clock.Advance(5000);
    EXPECT_NE(Core->ActiveDevice(), nullptr);
}

// The library's error event is a lost connection: the sound card serves
// again, and the scan finds the handset again 5000 ms later. Failing opens
// are logged once, not at every scan.
TEST_F(UsbHandset, ErrorEventAndRescan)
{
    Attach(512);
    int Changed = 0;
    Core->OnActivePhoneChanged = [&](TTelephonyEvents*) { ++Changed; };
    Core->SetOutputDevice("WAV Out");
    EXPECT_EQ(Core->OutputDeviceName(), "Handset Out");
    Lib->OpenFails(1);
    Inject(-1);
    EXPECT_EQ(Core->ActiveDevice(), nullptr);
    EXPECT_EQ(Changed, 1);
    EXPECT_EQ(Core->OutputDeviceName(), "WAV Out");
    EXPECT_EQ(LogCount("usb ConnectLost"), 1);
    const size_t Failed = [&] {
        size_t N = 0;
        for (const std::string& L : Log) N += L.rfind("usb FAILED YL(0,", 0) == 0;
        return N;
    }();
    Clock.Advance(5000 * 4);
    size_t FailedNow = 0;
    for (const std::string& L : Log) FailedNow += L.rfind("usb FAILED YL(0,", 0) == 0;
    EXPECT_EQ(FailedNow, Failed + 1);
    EXPECT_EQ(Core->ActiveDevice(), nullptr);
    Lib->OpenFails(0);
    Clock.Advance(5000);
    ASSERT_NE(Core->ActiveDevice(), nullptr);
    EXPECT_EQ(Changed, 2);
    EXPECT_EQ(Core->OutputDeviceName(), "Handset Out");
    // Events after the handset was switched off reach nobody.
    Core->SetUseUsbPhone(false);
    Clock.Advance(8000);
    EXPECT_EQ(Core->ActiveDevice(), nullptr);
    EXPECT_EQ(Lib->Event(12, 0), 0);
}

// The keypad text arrives in a buffer the library reuses right after the
// callback: the phone copies it there (the stand-in overwrites it, and
// the sanitizer would see a late read), cut to 32 characters.
TEST_F(UsbHandset, KeypadTextIsCopiedInTheCallback)
{
    Attach(512);
    std::vector<std::string> Shown;
    Core->OnDisplayText = [&](TTelephonyEvents* T) { Shown.push_back(T->Caller()); };
    Text("5");
    Text("55");
    Text("55");  // unchanged: no notice
    Text("\xD0\x9C 0123456789012345678901234567890123");
    ASSERT_EQ(Shown.size(), 3u);
    EXPECT_EQ(Shown[0], "5");
    EXPECT_EQ(Shown[1], "55");
    EXPECT_EQ(Shown[2], W("М ") + "012345678901234567890123456789");
}

// With a handset the call's sound goes through its devices: the voice sent
// comes from the handset's microphone, the voice received plays on its
// speaker, and the sound card's devices stay silent.
TEST_F(UsbHandset, CallSoundMovesToTheHandset)
{
    const std::vector<int16_t> Tone = Sine(8000 * 3, 700, 8000);
    ASSERT_TRUE(audio::WriteWavFile(Dir.File("mic.wav"), audio::PcmFormat8k(), Tone.data(), Tone.size() * 2));
    audio::SetWavFileDevices("", Dir.File("card.wav"));
    audio::AddWavFileDevices("Handset", Dir.File("mic.wav"), Dir.File("speaker.wav"));
    Lib = std::make_unique<THandsetStandIn>(Dir.dir.string(), "2.0.1.5");
    ASSERT_TRUE(Lib->Ready());
    Lib->Setup(512, "Handset In", "Handset Out", 1);
    auto Ua = std::make_unique<TSIPvoip>(&Clock);
    Ua->MediaFactory = [](TSipJobCallBase* J) { return std::make_unique<TVisualInOut>(J); };
    Ua->Telephony().SetInputDevice("WAV In");
    Ua->Telephony().SetOutputDevice("WAV Out");
    Ua->Telephony().SetUseUsbPhone(true);
    Clock.Advance(7000);
    ASSERT_NE(Ua->Telephony().ActiveDevice(), nullptr);
    EXPECT_EQ(Ua->Telephony().InputDeviceName(), "Handset In");

    const int Sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(Sock, reinterpret_cast<sockaddr*>(&A), sizeof A), 0);
    socklen_t Len = sizeof A;
    ::getsockname(Sock, reinterpret_cast<sockaddr*>(&A), &Len);
    auto Job = std::make_unique<TSipJobCallOut>(*Ua);
    Job->RtpEndpoint = std::make_unique<TUDPClient>();
    Job->RtpEndpoint->Setup("", 0, true, true, nullptr, uint16_t(FreeLoopbackPort()));
    Job->RtpEndpoint->Open();
    Job->RemoteSdp.Address = "127.0.0.1";
    Job->RemoteSdp.AudioPort = ntohs(A.sin_port);
    Job->RemoteSdp.AddCodec(0, 0, "PCMU/8000/1");
    Job->Connected = true;
    Job->Media->StartSession();
    auto* Media = dynamic_cast<TVisualInOut*>(Job->Media.get());
    ASSERT_NE(Media, nullptr);
    ASSERT_TRUE(Media->Talking());

    // The microphone: packets carrying the handset's tone.
    int Loud = 0;
    for (int i = 0; i < 50 && Loud < 5; ++i) {
        pollfd P{Sock, POLLIN, 0};
        ASSERT_EQ(::poll(&P, 1, 5000), 1);
        uint8_t B[2048];
        const ssize_t N = ::recv(Sock, B, sizeof B, 0);
        ASSERT_EQ(N, 172);
        int Peak = 0;
        for (int k = 12; k < N; ++k) Peak = std::max(Peak, std::abs(int(G711UlawToLinear(B[k]))));
        Loud += Peak > 4000;
    }
    EXPECT_GE(Loud, 5);
    // The speaker: the far end's tone lands on the handset's tape.
    sockaddr_in To{};
    To.sin_family = AF_INET;
    To.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    To.sin_port = htons(Job->RtpEndpoint->LocalPort());
    for (uint16_t Seq = 1; Seq <= 20; ++Seq) {
        std::vector<uint8_t> P;
        WriteRtpHeader(P, 0, Seq, Seq * 160u, 0x1234);
        for (int k = 0; k < 160; ++k) P.push_back(G711LinearToUlaw(Tone[size_t((Seq * 160 + k) % Tone.size())]));
        ::sendto(Sock, P.data(), P.size(), 0, reinterpret_cast<sockaddr*>(&To), sizeof To);
    }
    EXPECT_TRUE(PumpUntil([&] { return Media->PacketsPlayed >= 10; }, 20000));
    // The playback thread writes what was decoded some time later.
    EXPECT_TRUE(PumpUntil([&] { return !SoundSpans(audio::WavOutputSamples("Handset")).empty(); }, 20000));
    Job->Media->StopSession();
    Job.reset();
    ::close(Sock);
    ASSERT_TRUE(audio::FlushWavOutput("Handset"));
    ASSERT_TRUE(audio::FlushWavOutput());
    EXPECT_FALSE(SoundSpans(audio::WavOutputSamples("Handset")).empty());
    EXPECT_TRUE(SoundSpans(audio::WavOutputSamples()).empty());
    Ua.reset();
}

// The ordinary phone line of a B-group model: its ringing takes the line
// to PSTN while the handset is down and keeps the phone busy, then ends;
// on the PSTN line lifting and putting down are not the phone's; lifting
// on PSTN with USB as the default line goes back to USB; after putting
// down on USB the handset is shown ready again 4000 ms later.
TEST_F(UsbHandset, PstnLineAndReadyRefresh)
{
    Attach(1290, 1);
    TBaseTelephonyBySkypeMate& H = Handset();
    ASSERT_EQ(H.CurrentChannel, 1);
    int Notices = 0;
    Core->OnPhoneState = [&](TPhoneState) { ++Notices; };
    Inject(16);
    EXPECT_EQ(Lib->Codes(), std::vector<int>{4113});
    ASSERT_TRUE(PumpUntil([&] { return H.CurrentChannel == 0; }, 10000));
    EXPECT_TRUE(H.PstnRinging);
    EXPECT_TRUE(Core->IsBusy(true));
    Inject(17);
    Clock.Advance(4999);
    EXPECT_TRUE(H.PstnRinging);
    Clock.Advance(1);
    EXPECT_FALSE(H.PstnRinging);
    EXPECT_EQ(Notices, 1);
    EXPECT_FALSE(Core->IsBusy(true));

    // Answered on the PSTN line: no key of ours, no dial tone.
    Inject(16);
    Lib->Clear();
    Inject(12);
    EXPECT_FALSE(H.PstnRinging);
    EXPECT_TRUE(TakeKeys().empty());
    EXPECT_TRUE(Lib->Codes().empty());
    Clock.Advance(6000);
    EXPECT_EQ(Notices, 1) << "the ringing's timer was stopped by lifting";
    Inject(13);
    EXPECT_TRUE(TakeKeys().empty());
    Clock.Advance(4500);
    EXPECT_EQ(Notices, 2) << "the PSTN call ended";

    // Lifted on PSTN with USB as the default: back to USB, dial tone.
    Lib->Clear();
    Inject(12);
    ASSERT_TRUE(PumpUntil([&] { return H.CurrentChannel == 1; }, 10000));
    EXPECT_EQ(Lib->Codes(), (std::vector<int>{4112, 263}));
    Lib->Clear();
    Inject(13);
    EXPECT_EQ(TakeKeys(), std::vector<int>{2});
    EXPECT_EQ(Lib->Codes(), std::vector<int>{519});
    Clock.Advance(3999);
    EXPECT_EQ(Lib->Codes(), std::vector<int>{519});
    Clock.Advance(1);
    EXPECT_EQ(Lib->Codes(), (std::vector<int>{519, 4097}));
}

// The W1D's speakerphone has a command of its own, and its dock reports
// lifting and putting down.
TEST_F(UsbHandset, W1DSpeakerAndDock)
{
    Attach(2740);
    Core->SetPhoneState(tsTalking);
    Lib->Clear();
    Key(115);
    std::vector<THandsetCommand> C = Lib->Commands();
    ASSERT_EQ(C.size(), 1u);
    EXPECT_EQ(C[0].Code, 8214);
    EXPECT_EQ(C[0].P[0], -1);
    EXPECT_EQ(TakeKeys(), std::vector<int>{1});
    Lib->Clear();
    Inject(19, 0);  // out of the dock with the speaker open: the speaker closes
    EXPECT_TRUE(Handset().OffHook);
    C = Lib->Commands();
    ASSERT_EQ(C.size(), 1u);
    EXPECT_EQ(C[0].Code, 8214);
    EXPECT_EQ(C[0].P[0], 0);
    Inject(19, 1);  // back in the dock: the hang-up, after the flash pause
    EXPECT_FALSE(Handset().OffHook);
    Clock.Advance(990);
    EXPECT_EQ(TakeKeys(), std::vector<int>{2});
    EXPECT_EQ(LogCount("usb YL_CALLBACK_GEN_W1D_DOCK False"), 1);
}
