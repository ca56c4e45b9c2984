#pragma once
// Free functions every part of the client uses: where its data and settings
// live and how the command line is read; the machine identifier; local time
// against the UTC Unix seconds the server speaks, with a cached time-zone
// bias; message numbers as shown to the user; file versions; hexadecimal
// text; a test of the rights on a folder.
//
// Texts (parameters, folders, messages) are windows-1251; folder names are
// converted to UTF-8 only when they reach the file system. Folders end with
// '/', the Linux separator, where the client's other code expects a
// trailing separator. All functions may be called from any thread.
//
// Protecting stored values (ProtectText / UnprotectText) lives in
// platform/os/protect.h.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/datetime.h"

// ---------------------------------------------------------------------------
// Command line and paths

inline constexpr std::string_view kIniFileName = "kyv-center.ini";
// Name of the data folder under $XDG_DATA_HOME (or ~/.local/share).
inline constexpr std::string_view kDataFolderName = "kyv-center";

// Sets the parameters the functions below read; params[0] is the program.
// UTF-8 as the system hands them over (argv); stored as windows-1251. Until
// it is called, /proc/self/cmdline is read.
void SetCommandLine(int argc, const char* const* argv);
// The same with parameters already in windows-1251 (tests).
void SetCommandLineParams(std::vector<std::string> params);
// The parameters, params[0] being the program.
std::vector<std::string> GetCommandLineParams();

// Every parameter after the program name, each followed by one blank.
std::string GetCommandLineText();
// True when some parameter, blanks around it removed, equals `sw` ignoring
// letter case.
bool HasCmdLineSwitch(std::string_view sw);
// The last parameter that starts (ignoring case) with `option` (its blanks
// removed) decides: when it is not longer than `option` as written, *value
// := "" and false; else *value := the rest after the option name without
// one leading "=", true. No such parameter: false, *value unchanged.
bool GetCmdLineOption(std::string_view option, std::string* value);

// The -DBPATH folder when given and existing, else the user's data folder
// ($XDG_DATA_HOME/kyv-center/ or ~/.local/share/kyv-center/, made 0700 on
// demand; the program's folder when the user has no home folder). Always
// ends with '/'.
std::string GetDataFolder();
// The -INIPATH folder when given and existing, else the data folder; then
// kIniFileName.
std::string GetIniFilePath();
// Appends '/' to a non-empty text that does not end with one.
std::string AddTrailingBackslash(std::string_view path);
// Writes, reads back and deletes folder + "temp.$$$". False with *error set
// to the user-facing text of the stage that failed.
bool CheckFolderAccess(std::string_view folder, std::string* error);

// ---------------------------------------------------------------------------
// Versions. Linux files carry no version resource: the running program
// answers the version it was built with (KYV_VERSION_MAJOR, _MINOR,
// _RELEASE, _BUILD at compile time, 0 when not given); any other file, or
// a missing one, answers all 0.

struct TFileVersion {
  uint16_t Major = 0;
  uint16_t Minor = 0;
  uint16_t Release = 0;
  uint16_t Build = 0;
};

TFileVersion GetFileVersionParts(std::string_view file);
// "v.%d.%d.%d.%d".
std::string FormatFileVersion(std::string_view file);
uint16_t GetProgramBuildNumber();
// The running program's file (UTF-8 path from /proc/self/exe).
std::string GetProgramFile();
// The folder of that file with its trailing '/' (UTF-8); "" when unknown.
std::string GetProgramDir();

// ---------------------------------------------------------------------------
// Time

// The system's UTC clock as Unix seconds.
int64_t GetUtcUnixTime();
// UTC minus local time, in days: whole hours of `bias_minutes` (the rest
// dropped toward zero) over 24.
double TimeZoneBiasDays(int bias_minutes);
// The system's current bias by TimeZoneBiasDays; 0 when it cannot tell.
double GetTimeZoneBiasDays();
// The bias read at most 600000 ms ago (by GetTickCount), read again when
// older or never read.
double GetCachedTimeZoneBias();
// Replaces the system bias (minutes) for tests and forgets the cached one;
// nullptr restores the system.
void SetTimeZoneBiasSourceForTests(std::function<int()> bias_minutes);
// local + cached bias x 86400 (whole seconds).
int64_t LocalUnixToUtc(int64_t local_unix);
// UTC Unix seconds to the local date-time: their date-time minus the cached
// bias.
TDateTime UtcUnixToLocalDateTime(uint32_t utc_unix);
// Unix seconds of the local date-time plus the cached bias.
int64_t LocalDateTimeToUtcUnix(TDateTime local);
// "hh:nn" today, "Вчера hh:nn" yesterday, "dd.mm  hh:nn" earlier this year,
// "dd.mm.yy  hh:nn" before (days by whole day numbers against Now()).
std::string FormatShortDateTime(TDateTime value);
// "a:b" -> a, b. Raises EConvertError when a part is not a number.
void ParseIntPair(std::string_view text, int* first, int* second);

// ---------------------------------------------------------------------------
// Message numbers: the server id in letters, then the server's number.

// Id 0: the number alone; else the id in bijective base 26 (1 A, 26 Z,
// 27 AA) followed by the decimal number.
std::string FormatMsgNumber(uint32_t server_id, uint32_t number);
// Both 0 for "", one leading "№" skipped, capital letters give the id, the
// digits right after them the number (0 when none).
void ParseMsgNumber(std::string_view text, uint32_t* server_id, uint32_t* number);

// ---------------------------------------------------------------------------
// Hexadecimal text

using TGuidBytes = std::array<uint8_t, 16>;

// Each byte as two upper-case hex digits.
std::string StrToHexText(std::string_view text);
// Pairs of hex digits back to bytes; a last odd digit is ignored; a pair
// that is not hex makes the answer `Convert Error. Source="<text>"`.
std::string HexTextToStr(std::string_view hex);
std::string GuidToHex(const TGuidBytes& guid);
// Converts up to 16 bytes, stopping at the first pair that is not hex;
// answers how many bytes were converted.
int HexToGuid(std::string_view hex, TGuidBytes* guid);

// ---------------------------------------------------------------------------
// Machine identifier

// A volume number of the file system holding `root` as unsigned decimal
// text; answers 0, or the errno when it cannot be read.
int GetVolumeSerialText(std::string_view root, std::string* text);
// 32 bytes: the decimal text of the first 32 bits of /etc/machine-id
// (or of the file set by SetMachineIdSourceForTests), zero-padded to 16
// bytes, twice. Raises Exception "Не удалось получить информацию. Ошибка N"
// (N the errno when the file cannot be read, -1 when its content is not a
// machine id). Made once and kept.
std::string GetMachineId();
// Reads the identifier from `path` from now on ("" restores the system
// file) and forgets the kept one.
void SetMachineIdSourceForTests(std::string path);
// Byte-wise XOR with the machine identifier, the shorter side padded with
// zero bytes; its own inverse.
std::string ScrambleWithMachineId(std::string_view text);
// A saved server password: the scrambled password (as the login web service
// hands it) protected for the current user. Decoding gives the plain
// password; an old value that is only scrambled is still read. Callers clear
// the result after use.
std::string EncodeStoredPassword(std::string_view scrambled);
std::string DecodeStoredPassword(std::string_view stored);

// ---------------------------------------------------------------------------
// Web addresses

// The product's web address for the empty key (set by SetMarketSiteUrl from
// the configuration; empty until then); empty for any other key.
std::string GetMarketSiteUrl(std::string_view section_key);
void SetMarketSiteUrl(std::string url);
// What callers put in place of "__PLATFORMS__" in addresses: always empty.
std::string GetPlatformsUrlValue();
