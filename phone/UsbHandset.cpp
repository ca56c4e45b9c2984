/*
 * Drives a USB telephone handset through a shared library loaded at run time, and turns its events
 * into hook events for the base telephony class. The library may call back on any thread, so the
 * callback just posts a window message; HandleMessage picks it up on the GUI thread and
 * HandleCallback updates line, hook and speaker state. In the other direction, state changes,
 * speaker, volume and line requests go out as numbered commands through DeviceIoControl. Open has
 * to succeed first, because it reads the Version number whose ranges decide which commands a model
 * gets. Five timers cover the waits: dial pause, PSTN ring, PSTN put-down, hang-up debounce and
 * ready refresh.
 */
#include "phone/UsbHandset.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/core/cp1251.h"
#include "platform/core/inifile.h"

namespace {

// ------------------------------------------------------------ texts waiting for the GUI thread

// The keypad text of event 10 lives only as long as the callback runs, so
// the callback copies it here, per window, and posts the event without it;
// the window's handler takes the oldest copy. Push and post happen under one
// lock, so the copies line up with the events.
std::mutex PendingLock;
// Guarded by PendingLock. An entry may stay behind with an empty queue once its texts are taken;
// it goes when the window is freed or a failed post empties it.
std::map<HWND, std::deque<std::u16string>> PendingTexts;

// The one event whose value the callback reads as a pointer to text; other values are passed on as
// plain numbers.
constexpr intptr_t kEventKeyBufChanged = 10;

// Stops at the NUL or after MaxChars, so text without a terminator is not read past the limit. A
// null pointer gives an empty string, which is still queued, so each posted event keeps its copy.
std::u16string CopyWide(const char16_t* Text, size_t MaxChars)
{
    std::u16string Out;
    if (!Text) return Out;
    for (size_t i = 0; i < MaxChars && Text[i]; ++i) Out.push_back(Text[i]);
    return Out;
}

// The callback handed to the library: copies, posts, returns. Any thread.
void PostHandsetEvent(intptr_t Code, intptr_t Value, intptr_t Window)
{
    const HWND Wnd = HWND(Window);
    if (Code == kEventKeyBufChanged) {
        std::lock_guard<std::mutex> L(PendingLock);
        // Tested under the lock so that no map entry is made for a window already destroyed.
        // FreeWindow destroys the window first and drops the texts afterwards, which also removes
        // a copy pushed just before.
        if (!IsWindow(Wnd)) return;
        std::deque<std::u16string>& Texts = PendingTexts[Wnd];
        Texts.push_back(CopyWide(reinterpret_cast<const char16_t*>(Value), kHandsetTextChars));
        // The value is posted as 0 because the library's pointer would be stale by the time the
        // GUI thread looks at it.
        if (!PostMessage(Wnd, kHandsetEventMessage, WPARAM(Code), 0)) {
            // The window went away meanwhile: nobody will take the copy.
            Texts.pop_back();
            if (Texts.empty()) PendingTexts.erase(Wnd);
        }
        return;
    }
    PostMessage(Wnd, kHandsetEventMessage, WPARAM(Code), LPARAM(Value));
}

// Takes the oldest copy, matching the order in which the messages were posted; gives an empty text
// when nothing waits.
std::u16string TakePendingText(HWND Wnd)
{
    std::lock_guard<std::mutex> L(PendingLock);
    auto It = PendingTexts.find(Wnd);
    if (It == PendingTexts.end() || It->second.empty()) return {};
    std::u16string T = std::move(It->second.front());
    It->second.pop_front();
    return T;
}

void DropPendingTexts(HWND Wnd)
{
    std::lock_guard<std::mutex> L(PendingLock);
    PendingTexts.erase(Wnd);
}

// ------------------------------------------------------------ names

struct TRange {
    // Both ends belong to the range: 256 and 399 are both "USB P1K", 400 is already "USB P6K".
    int From, To;
    const char* Name;
};

// The first matching row wins.
const TRange kModels[] = {
    {256, 399, "USB P1K"},     {4096, 4351, "USB P1KH"},   {4352, 4383, "USB P6SH"},  {400, 415, "USB P6K"},
    {416, 431, "USB P6S"},     {448, 463, "USB P9R"},      {432, 447, "USB M2K"},     {2560, 2687, "USB P5D"},
    {2688, 2735, "USB P8D"},   {2736, 2815, "USB W1D"},    {4384, 4415, "USB P8DH"},  {512, 559, "USB P2K"},
    {560, 767, "USB P4K"},     {768, 815, "USB P9K"},      {816, 1279, "USB P4V"},    {1280, 1311, "USB B1K"},
    {1312, 1343, "USB B2K"},   {1392, 1423, "USB B2K"},    {1344, 1391, "USB B3K"},   {1536, 1545, "USB CTI_T1"},
    {1546, 1791, "USB CTI_T2"}, {1792, 2047, "USB CTI_B1"}, {2048, 2303, "USB ACR_T1"}, {4608, 4671, "USB T4K"},
};

bool In(int V, int From, int To) { return V >= From && V <= To; }

struct TCode {
    int Code;
    const char* Name;
};

// Used for log lines only. A command without a row is logged by its number, so 4112 appears as
// "4112".
const TCode kCommands[] = {
    {263, "YL_IOCTL_OPEN_SIGNAL"},          {265, "YL_IOCTL_OPEN_SPEAKER"},
    {519, "YL_IOCTL_CLOSE_SIGNAL"},         {521, "YL_IOCTL_CLOSE_SPEAKER"},
    {4097, "YL_IOCTL_GEN_READY"},           {4099, "YL_IOCTL_GEN_CALLIN"},
    {4100, "YL_IOCTL_GEN_CALLOUT"},         {4101, "YL_IOCTL_GEN_RINGBACK"},
    {4102, "YL_IOCTL_GEN_TALKING"},         {4103, "YL_IOCTL_GEN_OUTTALK"},
    {4105, "YL_IOCTL_GEN_GETRINGNO"},       {4117, "YL_IOCTL_GEN_GETCHANNEL"},
    {8193, "YL_IOCTL_GET_PHONEVERSION"},    {8195, "YL_IOCTL_GET_SPEAKNAME"},
    {8196, "YL_IOCTL_GET_MICNAME"},         {8197, "YL_IOCTL_GET_SPEAKVOLUME"},
    {8198, "YL_IOCTL_GET_MICVOLUME"},       {8199, "YL_IOCTL_SET_SPEAKVOLUME"},
    {8200, "YL_IOCTL_SET_MICVOLUME"},       {8201, "YL_IOCTL_SET_RING"},
    {8202, "YL_IOCTL_SET_TONE"},            {8214, "YL_IOCTL_SET_W1DHANDFREE"},
    {8217, "YL_IOCTL_GET_B2KCURRENTCHANNEL"}, {8223, "YL_IOCTL_GET_B3GCURRENTCHANNEL"},
    {8232, "YL_IOCTL_GEN_CALLFAILED"},      {65535, "YL_IOCTL_CLOSE_DEVICE"},
};

// Names for the log only; what a key does is decided in KeyPressed by its own code table.
const TCode kKeys[] = {
    {0, "KEY1_1"},        {1, "KEY1_2"},        {2, "KEY1_3"},          {3, "KEY1_SEND"},
    {4, "KEY1_OUT"},      {16, "KEY1_4"},       {17, "KEY1_5"},         {18, "KEY1_6"},
    {19, "KEY1_END"},     {20, "KEY1_CLEAR"},   {32, "KEY1_7"},         {33, "KEY1_8"},
    {34, "KEY1_9"},       {35, "KEY1_IN"},      {36, "KEY1_DOWN"},      {48, "KEY1_STAR"},
    {49, "KEY1_0"},       {50, "KEY1_POUND"},   {51, "KEY1_UP"},        {96, "KEY_VOIP_CALLS"},
    {97, "KEY_SEND_VOIP"}, {98, "KEY_SEND_PSTN"}, {112, "KEY_IN"},      {113, "KEY_OUT or KEY_MUTE"},
    {114, "KEY_FLASH"},   {115, "KEY_HANDFREE"}, {116, "KEY_CONTACTS"}, {117, "KEY_CALLS"},
    {118, "KEY_VIDEO"},   {119, "KEY_RING"},    {120, "KEY_HEADSET"},   {128, "KEY_0"},
    {129, "KEY_1"},       {130, "KEY_2"},       {131, "KEY_3"},         {132, "KEY_4"},
    {133, "KEY_5"},       {134, "KEY_6"},       {135, "KEY_7"},         {136, "KEY_8"},
    {137, "KEY_9"},       {139, "KEY_STAR"},    {140, "KEY_POUND"},     {141, "KEY_DOWN"},
    {142, "KEY_UP"},      {143, "KEY_CLEAR"},   {145, "KEY_SEND"},      {146, "KEY_CENTER"},
    {147, "KEY_HOT"},     {148, "KEY_WEB"},     {149, "KEY_HELP"},      {150, "KEY_SHOP"},
    {151, "KEY_VDOWN"},   {152, "KEY_VUP"},     {153, "KEY_HOLD"},      {154, "KEY_VOL"},
    {155, "KEY_REDIAL"},  {176, "KEY_STOP"},
};

// Codes 11 and 19 have no row because LogEvent words them itself.
const TCode kEvents[] = {
    {0, "YL_CALLBACK_MSG_USBPHONE_VERSION"}, {1, "YL_CALLBACK_MSG_USBPHONE_SERIALNO"},
    {2, "YL_CALLBACK_MSG_DIGIT_PRESSED"},    {3, "YL_CALLBACK_MSG_KEYBUF_CHANGED"},
    {4, "YL_CALLBACK_GEN_KEYDOWN"},          {5, "YL_CALLBACK_MSG_KEYUP "},
    {6, "YL_CALLBACK_MSG_OFFHOOK"},          {7, "YL_CALLBACK_GEN_HANGUP"},
    {10, "YL_CALLBACK_GEN_KEYBUF_CHANGED"},  {12, "YL_CALLBACK_GEN_OFFHOOK"},
    {13, "YL_CALLBACK_MSG_HANGUP"},          {14, "YL_CALLBACK_GEN_INUSB"},
    {15, "YL_CALLBACK_GEN_INPSTN"},          {16, "YL_CALLBACK_GEN_PSTNRING_START"},
    {17, "YL_CALLBACK_GEN_PSTNRING_STOP"},   {18, "!!!!!!!!!!!!!YL_CALLBACK_GEN_PSTN_BUSY"},
    {-2, "YL_CALLBACK_MSG_WARNING"},         {-1, "YL_CALLBACK_MSG_ERROR"},
};

// Linear search, first match wins. Returns null for an unknown code, and the callers then build a
// text from the number.
const char* FindName(const TCode* Table, size_t N, int Code)
{
    for (size_t i = 0; i < N; ++i)
        if (Table[i].Code == Code) return Table[i].Name;
    return nullptr;
}

// Keeps empty parts, so "1..2" gives "1", "" and "2", and an empty string gives one empty part.
// The result therefore has at least one element.
std::vector<std::string> SplitDots(const std::string& S)
{
    std::vector<std::string> Parts;
    size_t Start = 0;
    for (;;) {
        const size_t Dot = S.find('.', Start);
        Parts.push_back(S.substr(Start, Dot == std::string::npos ? std::string::npos : Dot - Start));
        if (Dot == std::string::npos) return Parts;
        Start = Dot + 1;
    }
}

// The limit of five digits is enough for 65535 and keeps std::stol from overflowing and throwing.
bool IsNumber(const std::string& S)
{
    if (S.empty() || S.size() > 5) return false;
    for (char C : S)
        if (C < '0' || C > '9') return false;
    return true;
}

// Anything that is not a short number counts as 0 instead of raising an exception.
long PartValue(const std::string& S) { return IsNumber(S) ? std::stol(S) : 0; }

// stat follows symbolic links, so a link to a regular file counts; a directory or an empty name
// does not.
bool FileExists(const std::string& File)
{
    struct stat St;
    return !File.empty() && ::stat(File.c_str(), &St) == 0 && S_ISREG(St.st_mode);
}

// Commands on the handset; their arguments are "the other arguments 0".
enum : int {
    kCmdOpen = 0,
    kCmdOpenSignal = 263,
    kCmdOpenSpeaker = 265,
    kCmdCloseSignal = 519,
    kCmdCloseSpeaker = 521,
    kCmdReady = 4097,
    kCmdCallIn = 4099,
    kCmdCallOut = 4100,
    kCmdRingBack = 4101,
    kCmdTalking = 4102,
    kCmdOutTalk = 4103,
    kCmdGetRingNo = 4105,
    // Three command families select a line. These four carry the line in the command number
    // itself, while the B2K and B3K commands further down take it as an argument.
    kCmdLineUsb = 4112,
    kCmdLinePstn = 4113,
    kCmdDefaultPstn = 4114,
    kCmdDefaultUsb = 4115,
    kCmdGetChannel = 4117,
    kCmdGetVersion = 8193,
    kCmdSpeakerName = 8195,
    kCmdMicName = 8196,
    kCmdGetSpeakVolume = 8197,
    kCmdSetSpeakVolume = 8199,
    kCmdSetRing = 8201,
    kCmdW1DHandsFree = 8214,
    kCmdB2KGetChannel = 8217,
    kCmdB2KSetChannel = 8218,
    kCmdB2KSetDefault = 8220,
    kCmdB3KGetChannel = 8223,
    kCmdB3KSetChannel = 8224,
    kCmdB3KSetDefault = 8225,
    kCmdCallFailed = 8232,
    kCmdClose = 65535,
};

}  // namespace

// ------------------------------------------------------------ free functions

std::string FileVersionText(const std::string& File)
{
    if (!FileExists(File)) return {};
    char Resolved[PATH_MAX];
    if (!::realpath(File.c_str(), Resolved)) return {};
    std::string Name = Resolved;
    const size_t Slash = Name.rfind('/');
    if (Slash != std::string::npos) Name.erase(0, Slash + 1);
    const size_t So = Name.find(".so.");
    if (So == std::string::npos) return {};
    const std::string Version = Name.substr(So + 4);
    const std::vector<std::string> Parts = SplitDots(Version);
    // Exactly four numbers from 0 to 65535 are accepted; "1.2.3" or "1.2.3.70000" yields an empty
    // text.
    if (Parts.size() != 4) return {};
    for (const std::string& P : Parts)
        if (!IsNumber(P) || std::stol(P) > 65535) return {};
    return Version;
}

bool FileVersionMatches(const std::string& Pattern, const std::string& File)
{
    if (!FileExists(File)) return false;
    const std::vector<std::string> Want = SplitDots(Pattern);
    const std::string Text = FileVersionText(File);
    const std::vector<std::string> Have = Text.empty() ? std::vector<std::string>{} : SplitDots(Text);
    for (size_t i = 0; i < Want.size(); ++i) {
        if (Want[i] == "X" || Want[i] == "x") continue;
        // A file without a readable version counts as zeros, so it matches only where the pattern
        // has 0 or X (a pattern part that is no number also counts as 0).
        const long Part = i < Have.size() ? PartValue(Have[i]) : 0;
        if (PartValue(Want[i]) != Part) return false;
    }
    return true;
}

std::string HandsetModelName(int Version)
{
    // For example 1350 falls into 1344 to 1391 and gives "USB B3K". A number outside all rows,
    // such as the 0 of a failed version read, gives plain "USB".
    for (const TRange& R : kModels)
        if (In(Version, R.From, R.To)) return R.Name;
    return "USB";
}

std::string HandsetCommandName(int Code)
{
    const char* N = FindName(kCommands, std::size(kCommands), Code);
    return N ? N : std::to_string(Code);
}

std::string HandsetKeyName(int Key)
{
    // Only the low byte identifies the key: 384 is looked up as 128 and named "KEY_0". The
    // fallback text shows the whole value, so nothing is lost in the log.
    const char* N = FindName(kKeys, std::size(kKeys), Key & 0xFF);
    return N ? N : "UNKNOWNKEY=" + std::to_string(Key);
}

std::string HandsetChannelName(int Line)
{
    switch (Line) {
    case 0: return "PSTN";
    case 1: return "USB";
    case 2: return "USB_ONLY";
    default: return "UNKNOWN=" + std::to_string(Line);
    }
}

std::u16string HandsetWideText(const std::string& Text)
{
    // One CP1251 byte becomes one UTF-16 unit, and text beyond kHandsetTextChars is cut. No NUL is
    // added; SendTextCommand does that after taking the length.
    std::u16string Out;
    for (size_t i = 0; i < Text.size() && i < kHandsetTextChars; ++i)
        Out.push_back(char16_t(cp1251_to_unicode(static_cast<unsigned char>(Text[i]))));
    return Out;
}

std::string HandsetNarrowText(const char16_t* Text, size_t MaxChars)
{
    std::string Out;
    if (!Text) return Out;
    // Ends at the NUL or at the smaller of the two limits, whichever comes first, so a larger
    // MaxChars cannot stretch the text.
    for (size_t i = 0; i < MaxChars && i < kHandsetTextChars && Text[i]; ++i) {
        const int C = unicode_to_cp1251(char32_t(Text[i]));
        // A character CP1251 lacks becomes '?', which keeps the length and the position of the
        // others.
        Out.push_back(C < 0 ? '?' : char(C));
    }
    return Out;
}

// ------------------------------------------------------------ device

TBaseTelephonyBySkypeMate::TBaseTelephonyBySkypeMate(TTelephonyEvents& AEvents)
    : TBaseTelephony(AEvents),
      FDialTimer(AEvents.Timers(), 3000, [this] { DialPauseTick(); }),
      FPstnRingTimer(AEvents.Timers(), kPstnRingStartMs, [this] { PstnRingTick(); }),
      FPstnDownTimer(AEvents.Timers(), kPstnPutDownMs, [this] { PstnPutDownTick(); }),
      FHangUpTimer(AEvents.Timers(), kHangUpDebounceMs, [this] { HangUpTick(); }),
      FReadyTimer(AEvents.Timers(), kReadyRefreshMs, [this] { ReadyRefreshTick(); })
{
    LibraryFile = kLibraryFile;
}

TBaseTelephonyBySkypeMate::~TBaseTelephonyBySkypeMate()
{
    // Close needs the library function, so it runs before anything is released. An exception must
    // not leave a destructor, as that would end the program.
    try {
        Close();
    } catch (...) {
        // the device goes away either way
    }
    FreeWindow();
    // The function pointer leads into the library, so it is cleared before the library is
    // unloaded, and that comes last.
    FControl = nullptr;
    if (FLibrary) ::dlclose(FLibrary);
}

void TBaseTelephonyBySkypeMate::FreeWindow()
{
    if (!FWindow) return;
    // The window goes before its texts: from then on a callback finds no window and queues
    // nothing, so the drop below leaves no late copy behind.
    DeallocateHWnd(FWindow);
    DropPendingTexts(FWindow);
    FWindow = 0;
}

// Two ranges, because 432 to 447 between them is the M2K, which does not belong to this group.
bool TBaseTelephonyBySkypeMate::IsP1KGroup() const { return In(Version, 256, 431) || In(Version, 448, 463); }
bool TBaseTelephonyBySkypeMate::IsP2KGroup() const { return In(Version, 512, 1279); }
// Contains the B2K and B3K ranges as well, so code that treats those models differently has to ask
// IsB2K and IsB3K first.
bool TBaseTelephonyBySkypeMate::IsBGroup() const { return In(Version, 1280, 1423); }
// The B2K numbers lie on both sides of the B3K block 1344 to 1391.
bool TBaseTelephonyBySkypeMate::IsB2K() const { return In(Version, 1312, 1343) || In(Version, 1392, 1423); }
bool TBaseTelephonyBySkypeMate::IsB3K() const { return In(Version, 1344, 1391); }
bool TBaseTelephonyBySkypeMate::IsW1D() const { return In(Version, 2736, 2815); }
bool TBaseTelephonyBySkypeMate::IsP8D() const { return In(Version, 2688, 2735); }
bool TBaseTelephonyBySkypeMate::IsT4K() const { return In(Version, 4608, 4671); }

bool TBaseTelephonyBySkypeMate::LoadLibrary()
{
    // Called again at each Open; once the function is known, nothing on disk is looked at any
    // more.
    if (FControl) return true;
    try {
        const std::string Path = LibraryPath();
        if (!FileExists(Path)) {
            // Forgetting the check while the file is missing lets a file that appears later be
            // examined afresh.
            VersionChecked = VersionSupported = false;
            return false;
        }
        if (!VersionChecked) {
            // Once per appearance of the file: a refused version is named
            // in the log once, not at every scan.
            VersionChecked = true;
            VersionSupported = FileVersionMatches(kSupportedVersion, Path);
            if (!VersionSupported) {
                Events.LogUsb("USBPhone DLLVERSION NOT SUPORTED " + LibraryFile + " " + FileVersionText(Path));
                return false;
            }
            // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a later call;
            // RTLD_LOCAL keeps the library's symbols away from other modules.
            FLibrary = ::dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!FLibrary) {
                VersionSupported = false;
                Events.LogUsb("USBPhone LOADDLL " + LibraryFile + " FAILED");
                return false;
            }
        }
        // Later scans of a refused or unloadable file end here without a log line, until the file
        // disappears and comes back.
        if (!VersionSupported || !FLibrary) return false;
        FControl = reinterpret_cast<TYlDeviceIoControl>(::dlsym(FLibrary, YL_DEVICE_IO_CONTROL_NAME));
        return FControl != nullptr;
    } catch (const std::exception& E) {
        Events.LogUsb(E.what());
        return false;
    }
}

int TBaseTelephonyBySkypeMate::DeviceIoControl(int Code, intptr_t P1, intptr_t P2, intptr_t P3, intptr_t P4,
                                              intptr_t P5, bool Quiet)
{
    // Without the library each command simply fails. 0 is the failure value throughout, so callers
    // need only one test.
    if (!FControl) return 0;
    // Builds the log text only when something went wrong. snprintf cuts it at the buffer size.
    auto Line = [&](const char* Head) {
        char Buf[400];
        std::snprintf(Buf, sizeof Buf, "%s(%s, %p, %p, %p, %p, %p)", Head, HandsetCommandName(Code).c_str(),
                      reinterpret_cast<void*>(P1), reinterpret_cast<void*>(P2), reinterpret_cast<void*>(P3),
                      reinterpret_cast<void*>(P4), reinterpret_cast<void*>(P5));
        return std::string(Buf);
    };
    try {
        const int R = FControl(Code, P1, P2, P3, P4, P5);
        // Quiet silences just this ordinary failure; exceptions are logged in any case.
        if (R == 0 && !Quiet) Events.LogUsb(Line("FAILED YL"));
        return R;
    } catch (const std::exception& E) {
        Events.LogUsb(Line("exception YL") + " " + E.what());
    } catch (...) {
        Events.LogUsb(Line("unknown exception!!! -> YL"));
    }
    return 0;
}

bool TBaseTelephonyBySkypeMate::Open()
{
    try {
        // True means a connection was newly made, so a device already connected also gives false.
        if (!LoadLibrary() || Connected) return false;
        // The window outlives Close and serves the next Open; the destructor frees it.
        if (!FWindow) FWindow = AllocateHWnd([this](TMessage& M) { HandleMessage(M); });
        // Going through the typed pointer lets the compiler check the callback's signature, which
        // the cast to an integer would hide.
        const TYlEventCallback Callback = &PostHandsetEvent;
        FOpenValue = 0;
        // The last argument is the address of a member, not of a local, so it remains valid after
        // Open returns.
        if (DeviceIoControl(kCmdOpen, reinterpret_cast<intptr_t>(Callback), intptr_t(FWindow), 0, 0,
                            reinterpret_cast<intptr_t>(&FOpenValue), QuietErrors) == 0) {
            // Scans repeat every few seconds: one failure in the log is enough.
            QuietErrors = true;
            return false;
        }
        QuietErrors = false;
        Connected = true;
        ReadDeviceInfo();
        return true;
    } catch (const std::exception& E) {
        Events.LogUsb(std::string("TryToConnect ") + E.what());
        Connected = false;
        return false;
    }
}

std::string TBaseTelephonyBySkypeMate::ReadName(int Code)
{
    // 66 bytes: 32 characters and the NUL, as the library is told.
    char16_t Buffer[kHandsetTextChars + 1] = {};
    // The library is told 32 characters while the zeroed buffer holds 33. A failed call gives an
    // empty name.
    if (DeviceIoControl(Code, reinterpret_cast<intptr_t>(Buffer), intptr_t(kHandsetTextChars)) == 0) return {};
    return HandsetNarrowText(Buffer, kHandsetTextChars);
}

void TBaseTelephonyBySkypeMate::ReadDeviceInfo()
{
    int32_t V = 0;
    // Read first, since the model tests below and GetCurrentChannel all work on Version. A failed
    // read leaves 0, which belongs to no group.
    Version = DeviceIoControl(kCmdGetVersion, reinterpret_cast<intptr_t>(&V)) ? V : 0;
    // A name that cannot be read is logged and left empty; it does not undo the connection.
    try {
        InName = ReadName(kCmdMicName);
    } catch (const std::exception& E) {
        Events.LogUsb(std::string("getDeviceInName: ") + E.what());
        InName.clear();
    }
    try {
        OutName = ReadName(kCmdSpeakerName);
    } catch (const std::exception& E) {
        Events.LogUsb(std::string("getDeviceOutName: ") + E.what());
        OutName.clear();
    }
    // Only the upper part of the W1D range counts here: 2768 does, 2736 does not.
    DualPhone = In(Version, 2768, 2815) || IsT4K();
    // Both start from what the device reports; LoadSettings may change the default afterwards.
    CurrentChannel = DefaultChannel = int16_t(GetCurrentChannel());
    HangUpPending = false;
    SetOffHook(false);
    DigitCount = 0;
    // Cleared before the model is examined, so that flags of a previously attached device do not
    // carry over.
    AutoSpeaker = HandsetKind = false;
    // Every model is named by the table (T4K by its own name), so the
    // settings page can always say which device is attached.
    Model = HandsetModelName(Version);
    // HandsetKind keeps digits from starting the automatic dial timer. Version 2700, a P8D, sets
    // it; version 600, in the P2K group, sets only AutoSpeaker and does dial after the pause.
    if (IsP1KGroup()) {
        HandsetKind = true;
    } else if (IsP8D()) {
        HandsetKind = true;
    } else if (IsP2KGroup()) {
        AutoSpeaker = true;
    } else if (IsW1D()) {
        AutoSpeaker = HandsetKind = true;
    } else if (IsT4K()) {
        Model = "USB-T4K";
    }
}

void TBaseTelephonyBySkypeMate::Close()
{
    if (Connected) {
        DeviceIoControl(kCmdClose);
        // After a device was in use, the next failed Open is worth a log line again.
        QuietErrors = false;
    }
    // Done even when not connected, so that no tick acts on a device that is gone.
    for (TSipTimer* T : {&FDialTimer, &FPstnRingTimer, &FPstnDownTimer, &FHangUpTimer, &FReadyTimer}) T->Stop();
    AutoDialPending = HangUpPending = false;
    TBaseTelephony::Close();
}

void TBaseTelephonyBySkypeMate::SendTextCommand(int Code, const std::string& Text)
{
    if (!Connected) return;
    // Kept in a member so that the buffer still exists after the call returns.
    FWideText = HandsetWideText(Text);
    // Taken before the NUL is appended, so the terminator is not counted: "CALL END" is sent with
    // length 8.
    const size_t Length = FWideText.size();
    FWideText.push_back(u'\0');
    DeviceIoControl(Code, reinterpret_cast<intptr_t>(FWideText.data()), intptr_t(Length));
}

void TBaseTelephonyBySkypeMate::SetDeviceName(const std::string& Text)
{
    // Only remembered here; StateChanged sends it with the next incoming call. A keypad text from
    // the device overwrites the same field.
    if (Text != DisplayText) DisplayText = Text;
}

void TBaseTelephonyBySkypeMate::StateChanged(TPhoneState)
{
    // The digit count belongs to one state. Lifted and HandsFree read 0 as "nothing dialled yet".
    DigitCount = 0;
    // Uses the State member, which already holds the new state; the parameter is left unnamed.
    switch (State) {
    case tsReady: DeviceIoControl(kCmdReady); break;
    case tsConnecting: SendTextCommand(kCmdCallOut, ""); break;
    case tsRingBack: DeviceIoControl(kCmdRingBack); break;
    case tsCallFailed: DeviceIoControl(kCmdCallFailed); break;
    case tsCallIn: SendTextCommand(kCmdCallIn, DisplayText); break;
    case tsCallEnd: SendTextCommand(kCmdOutTalk, "CALL END"); break;
    case tsSessionStarted:
    case tsTalking: DeviceIoControl(kCmdTalking); break;
    }
}

void TBaseTelephonyBySkypeMate::HookEvent(int Kind)
{
    // A hang-up is being held back. SEND turns it into a flash, a second hang-up delivers it once,
    // and any other event delivers the hang-up first and then itself. A digit 3, for example,
    // gives 2 and then 20.
    if (HangUpPending) {
        FHangUpTimer.Stop();
        // Cleared before the base is called, so an event raised from there does not find the old
        // hang-up again.
        HangUpPending = false;
        // SEND soon after END is the handset's flash, not a hang-up.
        if (Kind == 1) {
            BaseHookEvent(3);
            return;
        }
        BaseHookEvent(2);
        if (Kind == 2) return;
    }
    // Only a hang-up during a conversation waits, as a flash makes sense only there; in other
    // states it goes through at once.
    if (Kind == 2 && State == tsTalking) {
        HangUpPending = true;
        FHangUpTimer.SetInterval(kHangUpDebounceMs);
        FHangUpTimer.Start();
        return;
    }
    BaseHookEvent(Kind);
}

void TBaseTelephonyBySkypeMate::HangUpTick()
{
    FHangUpTimer.Stop();
    // HangUpPending must still be set at this point: it sends HookEvent down the branch that
    // delivers the hang-up. If it were cleared first, a talking call would just start another
    // wait.
    if (HangUpPending) HookEvent(2);
}

void TBaseTelephonyBySkypeMate::HandleMessage(TMessage& Message)
{
    if (Message.Msg != kHandsetEventMessage) return;
    // The detour through the signed type brings negative codes back, so the error event arrives as
    // -1 again.
    const int Code = int(intptr_t(Message.WParam));
    if (Code == kEventKeyBufChanged) {
        // The text was copied by the callback; take it even when not
        // connected, so the copies stay in step with their events.
        const std::u16string Text = TakePendingText(FWindow);
        if (!Connected) return;
        LogEvent(Code, 0);
        try {
            const std::string Shown = HandsetNarrowText(Text.c_str());
            // Listeners are told only of a real change; a repeated text is logged and nothing
            // more.
            if (Shown != DisplayText) {
                DisplayText = Shown;
                Events.DisplayTextChanged(this);
            }
        } catch (const std::exception& E) {
            Events.LogUsb("error handle_message_from_usb, wParam=" + std::to_string(Code) +
                          ", lparam=0, LCD=" + DisplayText + ", text=" + E.what());
        }
        Events.LogUsb("YL_CALLBACK_GEN_KEYBUF_CHANGED_END");
        return;
    }
    // Messages still queued when the device was closed are dropped here.
    if (Connected) HandleCallback(Code, Message.LParam);
}

void TBaseTelephonyBySkypeMate::LogEvent(int Code, intptr_t Value)
{
    std::string Text;
    if (Code == 11) {
        Text = "YL_CALLBACK_GEN_KEYDOWN " + HandsetKeyName(int(Value));
    } else if (Code == 19) {
        // Value 0 is logged as "True" here, and HandleCallback takes the same 0 as handset lifted.
        Text = std::string("YL_CALLBACK_GEN_W1D_DOCK ") + (Value == 0 ? "True" : "False");
    } else {
        const char* Name = FindName(kEvents, std::size(kEvents), Code);
        Text = std::string(Name ? Name : "UnknownMsg") + " (" + std::to_string(Code) + "," +
               std::to_string(Value) + ")";
    }
    if (CurrentChannel == kLinePstn) Text = "PSTN " + Text;
    Events.LogUsb(Text);
}

void TBaseTelephonyBySkypeMate::HandleCallback(int Code, intptr_t Value)
{
    if (!Connected) return;
    LogEvent(Code, Value);
    try {
        switch (Code) {
        case 2:  // a digit
            // Has to come before the count: the state change resets DigitCount, and this digit is
            // then counted as 1.
            if (State == tsCallFailed || State == tsCallEnd) SetState(tsReady);
            ++DigitCount;
            // Automatic dialling applies when idle, or when a held call leaves room for a second
            // one. On the PSTN line the digits are not ours to dial.
            if ((State == tsReady || CallHeld) && CurrentChannel != kLinePstn && !HandsetKind) {
                AutoDialPending = true;
                FDialTimer.SetInterval(uint32_t(DialDelay()));
                FDialTimer.Start();
            }
            break;
        case 11:
            // Keys are ignored on the PSTN line. The upper bits are cut off because KeyPressed
            // compares plain byte codes.
            if (CurrentChannel != kLinePstn) KeyPressed(int(Value & 0xFF));
            break;
        case 12: Lifted(); break;
        case 13: PutDown(); break;
        case 14:
            // The device reports the line it is on now, which settles a switch requested by
            // SetCurrentChannel. Event 15 does the same for PSTN.
            ChannelPending = false;
            CurrentChannel = kLineUsb;
            break;
        case 15:
            ChannelPending = false;
            CurrentChannel = kLinePstn;
            break;
        case 16:
            FPstnRingTimer.Stop();
            PstnRinging = true;
            FPstnRingTimer.SetInterval(kPstnRingStartMs);
            FPstnRingTimer.Start();
            // While a switch is unconfirmed, CurrentChannel may be out of date, so the device is
            // asked before deciding.
            if (ChannelPending) CurrentChannel = int16_t(GetCurrentChannel());
            // An incoming PSTN ring takes over the line only when the phone is idle with the
            // handset down, and not when the user chose USB only.
            if (CurrentChannel != kLinePstn && DefaultChannel != kLineUsbOnly && State == tsReady && !OffHook)
                SetCurrentChannel(kLinePstn);
            break;
        case 17:
            FPstnRingTimer.Stop();
            // The end of one ring is not the end of ringing. The flag stays set for
            // kPstnRingStopMs, and a new ring in that time restarts the timer; otherwise
            // PstnRingTick clears it.
            PstnRinging = true;
            FPstnRingTimer.SetInterval(kPstnRingStopMs);
            FPstnRingTimer.Start();
            break;
        case 19:
            SetOffHook(Value == 0);
            // Lifting moves the sound from the speaker to the handset. Docking hangs up only when
            // the speaker is closed, so a hands-free call survives being put down.
            if (OffHook && SpeakerOpen) CloseSpeaker();
            else if (!OffHook && !SpeakerOpen) HookEvent(2);
            break;
        case -1: ConnectionLost(); break;
        default: break;
        }
    } catch (const std::exception& E) {
        Events.LogUsb("error handle_message_from_usb, wParam=" + std::to_string(Code) +
                      ", lparam=" + std::to_string(Value) + ", LCD=" + DisplayText + ", text=" + E.what());
    }
}

void TBaseTelephonyBySkypeMate::KeyPressed(int Key)
{
    struct TDigit {
        int A, B;
    };
    // Row D lists the two codes for digit D. Key 131 or key 2 is found in row 3 and gives hook
    // event 20; star and pound follow the digits as 27 and 28.
    static const TDigit kDigits[10] = {{128, 49}, {129, 0},  {130, 1},  {131, 2},  {132, 16},
                                       {133, 17}, {134, 18}, {135, 32}, {136, 33}, {137, 34}};
    for (int D = 0; D < 10; ++D)
        if (Key == kDigits[D].A || Key == kDigits[D].B) {
            HookEvent(17 + D);
            return;
        }
    switch (Key) {
    case 139:
    case 48: HookEvent(27); break;
    case 140:
    case 50: HookEvent(28); break;
    case 145:
    case 3: HookEvent(1); break;
    case 19: HookEvent(2); break;
    case 143:
    // Clearing the number calls off the automatic dial that the last digit started.
    case 20: FDialTimer.Stop(); break;
    case 141:
    case 36: HookEvent(10); break;
    case 142:
    case 51: HookEvent(9); break;
    case 114:
        // The flash key goes straight to the base, past the hang-up wait in HookEvent.
        if (State == tsTalking) BaseHookEvent(3);
        break;
    case 115: HandsFree(); break;
    case 151: HookEvent(14); break;
    case 152: HookEvent(13); break;
    case 153: HookEvent(5); break;
    default: break;
    }
}

void TBaseTelephonyBySkypeMate::HandsFree()
{
    if (State != tsReady) {
        // With the handset lifted the key only moves the sound between speaker and handset; the
        // call itself is not touched.
        if (OffHook) {
            if (SpeakerOpen) CloseSpeaker();
            else OpenSpeaker();
        } else if (SpeakerOpen) {
            // With the handset down the speaker is the only way to talk, so closing it hangs up,
            // and opening it sends the hook event for answering.
            CloseSpeaker();
            HookEvent(2);
        } else {
            OpenSpeaker();
            HookEvent(1);
        }
        return;
    }
    if (SpeakerOpen) {
        CloseSpeaker();
        // Nothing is lifted and the speaker is off, so the dialling attempt is over and its digits
        // and text are discarded.
        if (!OffHook) {
            HookEvent(2);
            DigitCount = 0;
            DisplayText.clear();
        }
    } else {
        OpenSpeaker();
        // The signal is opened only while no digit has been entered.
        if (DigitCount == 0) SetSignal(true);
    }
}

void TBaseTelephonyBySkypeMate::Lifted()
{
    SetOffHook(true);
    if (ChannelPending) CurrentChannel = int16_t(GetCurrentChannel());
    // Set directly and not through SetState, so StateChanged does not run and the digit count is
    // kept.
    if (State == tsCallFailed || State == tsCallEnd) State = tsReady;
    // Lifting during a PSTN ring answers that call, so the line is left alone. Otherwise a phone
    // resting on PSTN with USB as default is switched to USB.
    if (PstnRinging) {
        FPstnRingTimer.Stop();
        PstnRinging = false;
    } else if (CurrentChannel == kLinePstn && DefaultChannel == kLineUsb) {
        SetCurrentChannel(kLineUsb);
        // Set at once without waiting for event 14, because the checks below must already see the
        // USB line.
        CurrentChannel = kLineUsb;
    }
    if (CurrentChannel == kLinePstn) return;
    // An incoming call is answered. In a conversation the event is sent only with the speaker
    // closed; otherwise lifting merely takes the sound over from the speaker.
    if (State == tsCallIn) HookEvent(1);
    else if (State == tsTalking && !SpeakerOpen) HookEvent(1);
    else if (State == tsReady && DigitCount == 0) SetSignal(true);
    // Comes last because the test for a conversation above needs to know whether the speaker was
    // open.
    if (SpeakerOpen) CloseSpeaker();
}

void TBaseTelephonyBySkypeMate::PutDown()
{
    SetOffHook(false);
    DigitCount = 0;
    // No hang-up on these paths: the PSTN line is not ours to end, and an open speaker carries the
    // call on. PstnPutDownTick looks at the situation again after the delay.
    if (CurrentChannel == kLinePstn || SpeakerOpen) {
        FPstnDownTimer.SetInterval(kPstnPutDownMs);
        FPstnDownTimer.Start();
        return;
    }
    HookEvent(2);
    FDialTimer.Stop();
    SetSignal(false);
    // During a conversation HookEvent has only started the debounce, so State is still tsTalking
    // and no refresh is scheduled.
    if (State == tsReady) {
        FReadyTimer.SetInterval(kReadyRefreshMs);
        FReadyTimer.Start();
    }
}

void TBaseTelephonyBySkypeMate::FireLineState()
{
    // The callback is optional, and calling an empty std::function would throw.
    if (Events.OnPhoneState) Events.OnPhoneState(Events.PhoneState());
    Events.UpdateAnyLineBusy();
}

void TBaseTelephonyBySkypeMate::DialPauseTick()
{
    FDialTimer.Stop();
    // Checked again because the pause gave time for a change: the call may have started, the line
    // switched or the handset been put down. Dialling also needs an open speaker or a lifted
    // handset.
    if (AutoDialPending && (State == tsReady || CallHeld) && CurrentChannel != kLinePstn && (SpeakerOpen || OffHook)) {
        AutoDialPending = false;
        Events.LogUsb(W("Автоматически нажимаем на клавишу"));
        HookEvent(1);
    }
}

void TBaseTelephonyBySkypeMate::PstnRingTick()
{
    // Reached when no further ring event restarted the timer, so the PSTN ringing counts as over.
    FPstnRingTimer.Stop();
    PstnRinging = false;
    FireLineState();
}

void TBaseTelephonyBySkypeMate::PstnPutDownTick()
{
    FPstnDownTimer.Stop();
    // Reports only if the handset is still down on an idle PSTN line. If the timer was started
    // because of an open speaker on USB, nothing is reported.
    if (!OffHook && CurrentChannel == kLinePstn && !PstnRinging) FireLineState();
}

void TBaseTelephonyBySkypeMate::ReadyRefreshTick()
{
    FReadyTimer.Stop();
    if (CurrentChannel != kLineUsb) return;
    // The handset is shown ready again: SetState sends the ready command
    // only on a change, so the state goes through failed first.
    if (State == tsReady && !OffHook) {
        // The plain assignment sends nothing to the handset; only the SetState that follows does.
        State = tsCallFailed;
        SetState(tsReady);
    }
}

// ------------------------------------------------------------ lines

int TBaseTelephonyBySkypeMate::GetCurrentChannel()
{
    try {
        int16_t Line = kLineUnknown;
        // Stays -1 when no query is sent, which tells a model without lines from a failed query,
        // where it is 0.
        int R = -1;
        std::string Head;
        // The two special models are tested first because IsBGroup covers them too.
        if (IsB2K()) {
            R = DeviceIoControl(kCmdB2KGetChannel, reinterpret_cast<intptr_t>(&Line));
            Head = "B2K CURRENT CHANNEL IS ";
        } else if (IsB3K()) {
            R = DeviceIoControl(kCmdB3KGetChannel, reinterpret_cast<intptr_t>(&Line));
            Head = "B3K(G) CURRENT CHANNEL IS ";
        } else if (IsBGroup()) {
            // This command returns the line through its third argument, the other two through the
            // first.
            R = DeviceIoControl(kCmdGetChannel, 0, 0, reinterpret_cast<intptr_t>(&Line));
            Head = "DEF CURRENT CHANNEL IS ";
        }
        ChannelPending = false;
        if (R < 0) return kLineUnknown;  // a model without lines
        if (R == 0) Line = kLineUnknown;
        Events.LogUsb(Head + HandsetChannelName(Line));
        return Line;
    } catch (const std::exception&) {
        return kLineUnknown;
    }
}

void TBaseTelephonyBySkypeMate::SetCurrentChannel(int Line)
{
    // CurrentChannel itself is not changed here. It follows when the device confirms with event 14
    // or 15, or when GetCurrentChannel is asked while ChannelPending is set.
    if (Line == CurrentChannel) return;
    Events.LogUsb("Try Set CURRENT Channel to " + HandsetChannelName(Line));
    ChannelPending = true;
    if (IsB2K()) DeviceIoControl(kCmdB2KSetChannel, Line);
    else if (IsB3K()) DeviceIoControl(kCmdB3KSetChannel, Line);
    else if (IsBGroup()) DeviceIoControl(Line == kLineUsb ? kCmdLineUsb : kCmdLinePstn);
}

void TBaseTelephonyBySkypeMate::SetDeviceDefaultChannel(int Line)
{
    // Only these two are sent as device defaults; SetDefaultChannel passes kLineUsb for USB only.
    if (Line != kLinePstn && Line != kLineUsb) return;
    if (IsB2K()) DeviceIoControl(kCmdB2KSetDefault, Line);
    else if (IsB3K()) DeviceIoControl(kCmdB3KSetDefault, Line);
    else if (IsBGroup()) DeviceIoControl(Line == kLinePstn ? kCmdDefaultPstn : kCmdDefaultUsb);
}

void TBaseTelephonyBySkypeMate::SetDefaultChannel(int Line)
{
    if (Line == DefaultChannel) return;
    // Leaving USB only puts the device back on PSTN. With plain USB as the new default it rests
    // there, and Lifted switches to USB when the handset is picked up.
    if (DefaultChannel == kLineUsbOnly) {
        SetCurrentChannel(kLinePstn);
        SetDeviceDefaultChannel(kLinePstn);
    }
    Events.LogUsb("Try Set Default Channel to " + HandsetChannelName(Line));
    DefaultChannel = int16_t(Line);
    if (Line == kLineUsbOnly) {
        SetCurrentChannel(kLineUsb);
        SetDeviceDefaultChannel(kLineUsb);
    }
}

// ------------------------------------------------------------ speaker, ring, volume

void TBaseTelephonyBySkypeMate::CloseSpeaker()
{
    Events.LogUsb("CloseSpeaker");
    // Set whether or not the command succeeds, so the hook logic follows the request. The W1D has
    // one command for both directions: 0 closes, -1 opens.
    SpeakerOpen = false;
    if (IsW1D()) DeviceIoControl(kCmdW1DHandsFree, 0);
    else DeviceIoControl(kCmdCloseSpeaker);
}

void TBaseTelephonyBySkypeMate::OpenSpeaker()
{
    Events.LogUsb("OpenSpeaker");
    SpeakerOpen = true;
    if (IsW1D()) DeviceIoControl(kCmdW1DHandsFree, -1);
    else DeviceIoControl(kCmdOpenSpeaker);
}

// Opened by Lifted and HandsFree when the phone is ready with no digit entered, and closed by
// PutDown.
void TBaseTelephonyBySkypeMate::SetSignal(bool On) { DeviceIoControl(On ? kCmdOpenSignal : kCmdCloseSignal); }

int TBaseTelephonyBySkypeMate::GetRingNumber()
{
    // -1 stands for "no ring number", both for the B group, which is not asked, and for a failed
    // call.
    if (IsBGroup()) return -1;
    uint8_t Ring = 0;
    if (DeviceIoControl(kCmdGetRingNo, 0, 0, reinterpret_cast<intptr_t>(&Ring)) == 0) return -1;
    return Ring;
}

// The command takes the mode first and the melody second, the reverse of this method's parameters.
void TBaseTelephonyBySkypeMate::SetRing(int Melody, int Mode) { DeviceIoControl(kCmdSetRing, Mode, Melody); }

// Returns the device's value unchanged, or -1 when it cannot be read.
int TBaseTelephonyBySkypeMate::GetOutVolume()
{
    int32_t V = 0;
    if (DeviceIoControl(kCmdGetSpeakVolume, reinterpret_cast<intptr_t>(&V)) == 0) {
        Events.LogUsb("YL_IOCTL_GET_SPEAKVOLUME failed");
        return -1;
    }
    return V;
}

void TBaseTelephonyBySkypeMate::SetOutVolume(int Value)
{
    Events.LogUsb("SetVolume Out " + std::to_string(Value));
    // Limited to 10 to 100, so 0 becomes 10 and 150 becomes 100. The log line above shows the
    // value as requested.
    const int V = Value < 10 ? 10 : Value > 100 ? 100 : Value;
    if (DeviceIoControl(kCmdSetSpeakVolume, V) == 0) Events.LogUsb("YL_IOCTL_SET_SPEAKVOLUME failed");
}

// ------------------------------------------------------------ settings

void TBaseTelephonyBySkypeMate::LoadSettings(const std::string& IniFile)
{
    // Call it with the device open: the tests below depend on the model and line read by
    // ReadDeviceInfo.
    if (IniFile.empty()) return;
    TIniFile Ini(IniFile);
    const std::string Section = SettingsSection();
    // A negative channel means the line is not known, so no default is applied.
    if (CurrentChannel >= 0) {
        const int Line = Ini.ReadInteger(Section, "defchannel", 0);
        if (Line >= 0 && Line <= 2) SetDefaultChannel(Line);
    }
    if (!IsBGroup()) {
        // A missing key reads as 0, and melody 0 is then actually set.
        const int Melody = Ini.ReadInteger(Section, "melodyid", 0);
        if (Melody >= 0 && Melody <= 9) SetRing(Melody, 0);
    }
    // -1 stands for "nothing stored" and leaves the device's volume as it is.
    const int Volume = Ini.ReadInteger(Section, "volumeout", -1);
    if (Volume >= 0) SetOutVolume(Volume);
}

void TBaseTelephonyBySkypeMate::SaveSettings(const std::string& IniFile)
{
    if (IniFile.empty()) return;
    TIniFile Ini(IniFile);
    const std::string Section = SettingsSection();
    // PSTN and an unknown line are stored by removing the key, since LoadSettings reads a missing
    // key as 0.
    if (DefaultChannel > 0) Ini.WriteInteger(Section, "defchannel", DefaultChannel);
    else Ini.DeleteKey(Section, "defchannel");
    const int Ring = GetRingNumber();
    // Likewise for melody 0 and for an unreadable ring number.
    if (Ring > 0) Ini.WriteInteger(Section, "melodyid", Ring);
    else Ini.DeleteKey(Section, "melodyid");
    // A volume that could not be read is written as -1, which LoadSettings ignores.
    Ini.WriteInteger(Section, "volumeout", GetOutVolume());
}
