/*
 * Supplies the client with facts about its surroundings (start parameters, folders, build version,
 * clock offset, machine identifier) and with small text conversions for dates, message numbers and
 * hex. Strings and paths are windows-1251 inside the program and become UTF-8 just before a system
 * call. Folder lookups start from the command line, which is read from /proc unless it was set
 * first, and fall back to the user's data folder. The command line, bias source, machine
 * identifier and market address are process-wide, each behind its own mutex, while the cached bias
 * sits in atomics. Stored passwords combine the machine identifier with the platform's text
 * protection.
 */
#include "SDK/UnitPath.h"

#include "platform/core/clock.h"
#include "platform/core/cp1251.h"
#include "platform/core/datetime.h"
#include "platform/core/format.h"
#include "platform/os/protect.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>

#ifndef KYV_VERSION_MAJOR
// The build may define these four numbers; with none of them defined the running program reports
// v.0.0.0.0.
#define KYV_VERSION_MAJOR 0
#endif
#ifndef KYV_VERSION_MINOR
#define KYV_VERSION_MINOR 0
#endif
#ifndef KYV_VERSION_RELEASE
#define KYV_VERSION_RELEASE 0
#endif
#ifndef KYV_VERSION_BUILD
#define KYV_VERSION_BUILD 0
#endif

namespace {

// The cached time-zone bias is read again after this long.
constexpr uint32_t kBiasRefreshMs = 600000;
// /proc/self/cmdline and /etc/machine-id are small; nothing longer is read.
constexpr size_t kMaxSmallFile = 1 << 20;
constexpr char kSystemMachineIdFile[] = "/etc/machine-id";

// Upper case of one windows-1251 byte: Latin and Cyrillic letters.
unsigned char upper1251(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
  // 0xE0 to 0xFF are the lower-case Russian letters and their capitals lie 32 below, so 0xE0
  // becomes 0xC0. Letters outside this block, except the one handled next, stay as they are.
  if (c >= 0xE0) return static_cast<unsigned char>(c - 32);
  if (c == 0xB8) return 0xA8;  // ё
  return c;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(upper1251(static_cast<unsigned char>(c)));
  return out;
}

// Drops every byte up to the space at both ends, so the newline that ends a machine-id file goes
// too. The result is a view into s and must not outlive it.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// True with the contents in *out, or false with errno in *err, which is left alone on success.
// After a failed read *out may hold the part read so far.
bool read_small_file(const std::string& path, std::string* out, int* err) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *err = errno;
    return false;
  }
  out->clear();
  char buf[4096];
  // The size is tested before each read, so the result can pass the limit by a little less than
  // one buffer.
  while (out->size() < kMaxSmallFile) {
    const ssize_t n = read(fd, buf, sizeof buf);
    // A signal arriving during the read is no failure; the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *err = errno;
      close(fd);
      return false;
    }
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

std::string to_fs(std::string_view cp1251) { return cp1251_to_utf8(cp1251); }

// Follows symbolic links, so a link to a folder counts as one; an empty path does not.
bool folder_exists(std::string_view cp1251) {
  struct stat st;
  return !cp1251.empty() && stat(to_fs(cp1251).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// --- command line --------------------------------------------------------

std::mutex g_cmd_mu;
// Tells "not read yet" from "set to an empty list": an empty list given to SetCommandLineParams is
// kept and not replaced from /proc.
bool g_cmd_set = false;
std::vector<std::string> g_cmd;

// The kernel ends each parameter with a zero byte: "app\0-x\0" gives "app" and "-x". Empty
// parameters are kept, so positions match argv. An unreadable file gives an empty list.
std::vector<std::string> read_proc_cmdline() {
  std::vector<std::string> params;
  std::string raw;
  int err = 0;
  if (!read_small_file("/proc/self/cmdline", &raw, &err)) return params;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    params.push_back(utf8_to_cp1251(std::string_view(raw).substr(start, end - start)));
    start = end + 1;
  }
  return params;
}

// Makes `path` and its missing parents; leaves the last one 0700.
void make_private_folder(const std::string& path) {
  // Starts at 1 to step over the leading slash and stops at every later slash and at the end:
  // "/a/b" makes "/a", then "/a/b". Results of mkdir are ignored because the parents usually exist
  // already.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    mkdir(path.substr(0, pos).c_str(), 0700);
  }
  struct stat st;
  // lstat does not follow a link, so the mode is changed only on a real folder that this user
  // owns; a linked folder or another user's keeps its mode.
  if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
      (st.st_mode & 0777) != 0700)
    chmod(path.c_str(), 0700);
}

// HOME wins when it is set and not empty, then the user database is asked. Empty when neither
// knows a folder, which user_data_folder must handle.
std::string home_folder() {
  const char* h = std::getenv("HOME");
  if (h && *h) return h;
  struct passwd pw;
  struct passwd* res = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir)
    return res->pw_dir;
  return {};
}

// The user's own data folder (UTF-8), made 0700 when missing.
std::string user_data_folder() {
  std::string base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // Only an absolute path is accepted; a relative one would depend on the current directory, so it
  // is treated as unset.
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    base = home_folder();
    if (base.empty()) {
      // No home folder at all: the program's own folder, never a shared one.
      return GetProgramDir();
    }
    if (base.back() != '/') base += '/';
    base += ".local/share";
  }
  if (base.back() != '/') base += '/';
  const std::string folder = base + std::string(kDataFolderName);
  make_private_folder(folder);
  return folder + '/';
}

// --- time-zone bias ------------------------------------------------------

std::mutex g_bias_mu;
std::function<int()> g_bias_source;
// Read without the mutex, which guards only g_bias_source. False forces GetCachedTimeZoneBias to
// compute the value anew.
std::atomic<bool> g_bias_read{false};
std::atomic<double> g_bias{0.0};
std::atomic<uint32_t> g_bias_tick{0};

// --- machine identifier --------------------------------------------------

std::mutex g_mid_mu;
std::string g_mid_source;
std::string g_mid;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

[[noreturn]] void machine_id_error(int code) {
  // The code is an errno value when the file could not be read, or -1 when its contents are not a
  // machine id.
  throw Exception(W("Не удалось получить информацию. Ошибка ") + std::to_string(code));
}

// Turns the first 8 hex digits into a decimal number, pads it with zero bytes to 16 and doubles
// it: an id starting "0000001f" gives "31" plus 14 zero bytes, twice. The result always has 32
// bytes, zeros included, so it must not be handled as a C string.
std::string make_machine_id(const std::string& file) {
  std::string raw;
  int err = 0;
  if (!read_small_file(file, &raw, &err)) machine_id_error(err);
  const std::string_view id = trim_blanks(raw);
  // A machine id is 32 hexadecimal digits.
  if (id.size() != 32) machine_id_error(-1);
  for (char c : id)
    if (hex_digit(c) < 0) machine_id_error(-1);
  uint32_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = v * 16 + static_cast<uint32_t>(hex_digit(id[i]));
  std::string half = std::to_string(v);
  // A 32-bit number has at most 10 decimal digits, so this only pads and never cuts.
  half.resize(16, '\0');
  return half + half;
}

std::mutex g_url_mu;
std::string g_market_url;

// Decimal integer as the client's StrToInt takes it: blanks before, a sign,
// digits, 32-bit range.
bool parse_int(std::string_view s, int* out) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  bool neg = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  // 64 bits hold the running value, and the check after each digit stops it long before it could
  // overflow. The limit there is one above the largest int so that "-2147483648" passes; the check
  // after the sign then refuses a positive 2147483648.
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    if (v > 2147483648LL) return false;
  }
  if (neg) v = -v;
  if (v > 2147483647LL) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Command line and paths

void SetCommandLine(int argc, const char* const* argv) {
  // The program name stays at index 0; the lookups below rely on that and start at 1. A null entry
  // becomes an empty parameter, so later positions do not shift.
  std::vector<std::string> params;
  for (int i = 0; i < argc; ++i) params.push_back(utf8_to_cp1251(argv[i] ? argv[i] : ""));
  SetCommandLineParams(std::move(params));
}

void SetCommandLineParams(std::vector<std::string> params) {
  std::lock_guard<std::mutex> lock(g_cmd_mu);
  g_cmd = std::move(params);
  g_cmd_set = true;
}

// Reads /proc on the first call unless a list was set before, and returns a copy, so callers can
// walk it without the lock.
std::vector<std::string> GetCommandLineParams() {
  std::lock_guard<std::mutex> lock(g_cmd_mu);
  if (!g_cmd_set) {
    g_cmd = read_proc_cmdline();
    g_cmd_set = true;
  }
  return g_cmd;
}

std::string GetCommandLineText() {
  const std::vector<std::string> params = GetCommandLineParams();
  std::string text;
  // Leaves out the program name and puts a space after each parameter, the last one included: "-a"
  // and "-b" give "-a -b ".
  for (size_t i = 1; i < params.size(); ++i) text += params[i] + ' ';
  return text;
}

bool HasCmdLineSwitch(std::string_view sw) {
  const std::string want = upper(trim_blanks(sw));
  const std::vector<std::string> params = GetCommandLineParams();
  // Walks from the last parameter down to index 1. The test comes before the decrement takes
  // effect, so an empty list or one with just the program name ends at once.
  for (size_t i = params.size(); i-- > 1;)
    if (upper(trim_blanks(params[i])) == want) return true;
  return false;
}

// Finds the last parameter that starts with the option, ignoring case and the blanks in option.
// False with *value untouched when none matches, false with *value emptied when the match carries
// no value.
bool GetCmdLineOption(std::string_view option, std::string* value) {
  std::string name;
  for (char c : option)
    if (c != ' ') name += c;
  const std::string key = upper(name);
  const std::vector<std::string> params = GetCommandLineParams();
  for (size_t i = params.size(); i-- > 1;) {
    const std::string& p = params[i];
    if (upper(p).compare(0, key.size(), key) != 0 || p.size() < key.size()) continue;
    // The length is compared with option including its blanks. For "-DBPATH " (8 characters) both
    // "-DBPATH" and "-DBPATH=" count as having no value, and earlier parameters are not tried.
    if (p.size() <= option.size()) {
      value->clear();
      return false;
    }
    std::string rest = p.substr(name.size());
    // Both "-DBPATH=/data" and "-DBPATH/data" give "/data"; just one equals sign is dropped.
    if (!rest.empty() && rest.front() == '=') rest.erase(0, 1);
    *value = std::move(rest);
    return true;
  }
  return false;
}

std::string AddTrailingBackslash(std::string_view path) {
  std::string s(path);
  if (!s.empty() && s.back() != '/') s += '/';
  return s;
}

// A folder from the command line is used only if it already exists, and is neither created nor
// given a new mode. Otherwise the user's own folder is made on the way, so this call can touch the
// disk.
std::string GetDataFolder() {
  std::string folder;
  if (GetCmdLineOption("-DBPATH ", &folder) && folder_exists(folder))
    return AddTrailingBackslash(folder);
  return utf8_to_cp1251(user_data_folder());
}

std::string GetIniFilePath() {
  std::string folder;
  // A missing option and a folder that does not exist both lead to the data folder. That one
  // already ends in a slash, and AddTrailingBackslash does not add a second.
  if (!GetCmdLineOption("-INIPATH ", &folder) || !folder_exists(folder))
    folder = GetDataFolder();
  return AddTrailingBackslash(folder) + std::string(kIniFileName);
}

bool CheckFolderAccess(std::string_view folder, std::string* error) {
  // The name is appended directly, so folder must already end with a slash.
  const std::string file = to_fs(std::string(folder) + "temp.$$$");
  // Write stage: append when the file is there, else create it (0600).
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  bool ok = fd >= 0;
  if (ok) {
    // fsync makes a delayed write error show up here instead of after the check has passed.
    ok = write(fd, "temp\n", 5) == 5 && fsync(fd) == 0;
    // close stands first so that it runs even when the write failed; otherwise the descriptor
    // would leak.
    ok = close(fd) == 0 && ok;
  }
  if (!ok) {
    *error = W("У Вас нет прав на запись в файл");
    unlink(file.c_str());
    return false;
  }
  // Read stage: one line back.
  std::ifstream in(file, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line)) {
    *error = W("У Вас нет прав на чтение из файла");
    unlink(file.c_str());
    return false;
  }
  in.close();
  unlink(file.c_str());
  return true;
}

// ---------------------------------------------------------------------------
// Versions

std::string GetProgramFile() {
  char buf[4096];
  // readlink does not add a terminating zero, so the string is built from the returned length. A
  // failure gives an empty path.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string GetProgramDir() {
  const std::string self = GetProgramFile();
  // Keeps the last slash: "/opt/k/app" gives "/opt/k/". With an empty path rfind answers npos,
  // npos + 1 wraps to 0, and the result is empty.
  return self.substr(0, self.rfind('/') + 1);
}

// The numbers are compiled in, so they are given only when file is the running program itself.
// Device and inode decide that, not the spelling of the path, so a link to the program also
// matches.
TFileVersion GetFileVersionParts(std::string_view file) {
  struct stat a, b;
  const std::string self = GetProgramFile();
  if (file.empty() || self.empty() || stat(to_fs(file).c_str(), &a) != 0 ||
      stat(self.c_str(), &b) != 0 || a.st_dev != b.st_dev || a.st_ino != b.st_ino)
    return {};
  TFileVersion v;
  v.Major = KYV_VERSION_MAJOR;
  v.Minor = KYV_VERSION_MINOR;
  v.Release = KYV_VERSION_RELEASE;
  v.Build = KYV_VERSION_BUILD;
  return v;
}

std::string FormatFileVersion(std::string_view file) {
  const TFileVersion v = GetFileVersionParts(file);
  char buf[64];
  std::snprintf(buf, sizeof buf, "v.%d.%d.%d.%d", v.Major, v.Minor, v.Release, v.Build);
  return buf;
}

uint16_t GetProgramBuildNumber() {
  // The path is converted to windows-1251 because GetFileVersionParts takes that encoding and
  // turns it back to UTF-8.
  return GetFileVersionParts(utf8_to_cp1251(GetProgramFile())).Build;
}

// ---------------------------------------------------------------------------
// Time

int64_t GetUtcUnixTime() { return static_cast<int64_t>(std::time(nullptr)); }

// The bias is UTC minus local time, negative east of Greenwich: -180 minutes gives -3 hours, or
// -0.125 days.
double TimeZoneBiasDays(int bias_minutes) {
  const int hours = bias_minutes / 60;  // toward zero: +05:30 counts as 5 hours
  return hours / 24.0;
}

double GetTimeZoneBiasDays() {
  std::function<int()> source;
  {
    std::lock_guard<std::mutex> lock(g_bias_mu);
    // Copied under the lock and called outside it, so a source that itself calls the setter does
    // not deadlock.
    source = g_bias_source;
  }
  if (source) return TimeZoneBiasDays(source());
  const std::time_t now = std::time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) return 0;
  // tm_gmtoff is local minus UTC in seconds, daylight saving included.
  return TimeZoneBiasDays(static_cast<int>(-local.tm_gmtoff / 60));
}

double GetCachedTimeZoneBias() {
  const uint32_t now = GetTickCount();
  // Unsigned difference: right across the 32-bit wrap of the tick count.
  if (!g_bias_read.load() || now - g_bias_tick.load() > kBiasRefreshMs) {
    // The value and its tick are stored before the flag, so a thread that sees the flag set also
    // finds a bias. Two threads may refresh at the same time; each stores its own fresh reading.
    g_bias.store(GetTimeZoneBiasDays());
    g_bias_tick.store(now);
    g_bias_read.store(true);
  }
  return g_bias.load();
}

void SetTimeZoneBiasSourceForTests(std::function<int()> bias_minutes) {
  std::lock_guard<std::mutex> lock(g_bias_mu);
  g_bias_source = std::move(bias_minutes);
  // Drops the cached value, so the next conversion asks the new source instead of waiting out the
  // refresh time.
  g_bias_read.store(false);
}

int64_t LocalUnixToUtc(int64_t local_unix) {
  // The bias is whole hours over 24; rounding takes back the exact seconds
  // the division by 24 blurred.
  return local_unix + static_cast<int64_t>(std::llround(GetCachedTimeZoneBias() * 86400.0));
}

TDateTime UtcUnixToLocalDateTime(uint32_t utc_unix) {
  // Subtracting goes from UTC to local: with a bias of -0.125 the result is three hours later. The
  // two functions that go to UTC add the same bias.
  return UnixToDateTime(static_cast<int64_t>(utc_unix)) - GetCachedTimeZoneBias();
}

int64_t LocalDateTimeToUtcUnix(TDateTime local) {
  return DateTimeToUnix(local) + static_cast<int64_t>(std::llround(GetCachedTimeZoneBias() * 86400.0));
}

std::string FormatShortDateTime(TDateTime value) {
  // Taken once, so the day and year comparisons below use the same moment even around midnight.
  const TDateTime now = Now();
  const double day = std::trunc(value);
  const double today = std::trunc(now);
  if (day == today) return FormatDateTime("hh:nn", value);
  if (day == today - 1) return W("Вчера ") + FormatDateTime("hh:nn", value);
  int y = 0, m = 0, d = 0, this_year = 0;
  DecodeDate(value, y, m, d);
  // Only the year is wanted; m and d are overwritten and not used afterwards. A date later than
  // today gets no special form and is written by its year like an older one.
  DecodeDate(now, this_year, m, d);
  if (y == this_year) return FormatDateTime("dd.mm  hh:nn", value);
  return FormatDateTime("dd.mm.yy  hh:nn", value);
}

void ParseIntPair(std::string_view text, int* first, int* second) {
  // Without a ":" the first part is empty (and so not a number).
  const size_t colon = text.find(':');
  const std::string_view a = colon == std::string_view::npos ? std::string_view() : text.substr(0, colon);
  const std::string_view b = colon == std::string_view::npos ? text : text.substr(colon + 1);
  // Raises EConvertError quoting the offending part. The split is at the first colon, so "1:2:3"
  // fails on "2:3".
  auto convert = [](std::string_view part) {
    int v = 0;
    if (!parse_int(part, &v))
      throw EConvertError("'" + std::string(part) + "' is not a valid integer value");
    return v;
  };
  // Both parts are converted before either output is set, so a bad second part leaves *first
  // unchanged too.
  const int x = convert(a);
  const int y = convert(b);
  *first = x;
  *second = y;
}

// ---------------------------------------------------------------------------
// Message numbers

std::string FormatMsgNumber(uint32_t server_id, uint32_t number) {
  std::string letters;
  // Base 26 without a zero digit, hence the id - 1: 1 is A, 26 is Z, 27 is AA and 28 is AB. Server
  // 0 gives no letters, just the number.
  for (uint64_t id = server_id; id > 0; id = (id - 1) / 26)
    letters.insert(letters.begin(), static_cast<char>('A' + (id - 1) % 26));
  return letters + std::to_string(number);
}

// The reverse of FormatMsgNumber, with an optional numero sign in front: "AB12" gives server 1 *
// 26 + 2 = 28 and number 12. Only capital letters count, and reading stops quietly at the first
// character that does not fit. Absent parts stay 0, and values too large for 32 bits wrap.
void ParseMsgNumber(std::string_view text, uint32_t* server_id, uint32_t* number) {
  *server_id = 0;
  *number = 0;
  const std::string numero = W("№");
  if (text.substr(0, numero.size()) == numero) text.remove_prefix(numero.size());
  size_t i = 0;
  for (; i < text.size() && text[i] >= 'A' && text[i] <= 'Z'; ++i)
    *server_id = *server_id * 26 + static_cast<uint32_t>(text[i] - 'A' + 1);
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    *number = *number * 10 + static_cast<uint32_t>(text[i] - '0');
}

// ---------------------------------------------------------------------------
// Hexadecimal text

std::string StrToHexText(std::string_view text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 2);
  // The bytes are taken as unsigned so that the shift gives 0 to 15 for Cyrillic letters as well;
  // a negative char would index before the table.
  for (unsigned char c : text) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Takes either case: "4142" gives "AB". An odd last digit is ignored. For a pair that is not hex,
// the error text is returned in place of the decoded bytes.
std::string HexTextToStr(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int hi = hex_digit(hex[i]);
    const int lo = hex_digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return "Convert Error. Source=\"" + std::string(hex) + "\"";
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

std::string GuidToHex(const TGuidBytes& guid) {
  return StrToHexText(std::string_view(reinterpret_cast<const char*>(guid.data()), guid.size()));
}

// Returns how many bytes were filled, 16 for a complete guid. It stops at the first bad pair or at
// the end of the text and leaves the remaining bytes as they were, so callers should check the
// count.
int HexToGuid(std::string_view hex, TGuidBytes* guid) {
  int n = 0;
  for (size_t i = 0; n < 16 && i + 1 < hex.size(); i += 2, ++n) {
    const int hi = hex_digit(hex[i]);
    const int lo = hex_digit(hex[i + 1]);
    if (hi < 0 || lo < 0) break;
    (*guid)[static_cast<size_t>(n)] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return n;
}

// ---------------------------------------------------------------------------
// Machine identifier

int GetVolumeSerialText(std::string_view root, std::string* text) {
  struct statvfs st;
  if (statvfs(to_fs(root).c_str(), &st) != 0) return errno;
  // The file system id is cut to its low 32 bits and written in decimal.
  unsigned long fsid = st.f_fsid;
  *text = std::to_string(static_cast<uint32_t>(fsid));
  return 0;
}

std::string GetMachineId() {
  std::lock_guard<std::mutex> lock(g_mid_mu);
  // Computed once and kept. If reading the file raises, g_mid stays empty and the next call tries
  // again.
  if (g_mid.empty())
    g_mid = make_machine_id(g_mid_source.empty() ? kSystemMachineIdFile : g_mid_source);
  return g_mid;
}

void SetMachineIdSourceForTests(std::string path) {
  std::lock_guard<std::mutex> lock(g_mid_mu);
  g_mid_source = std::move(path);
  // Without this the identifier of the previous source would still be returned.
  g_mid.clear();
}

// XORs the text with the identifier, the shorter one counting as zero bytes past its end. The
// result is at least 32 bytes long. A second pass gives the text back, zero-padded when it was
// shorter: "ab" returns as "ab" plus 30 zero bytes.
std::string ScrambleWithMachineId(std::string_view text) {
  const std::string id = GetMachineId();
  std::string out(std::max(text.size(), id.size()), '\0');
  for (size_t i = 0; i < out.size(); ++i) {
    const char a = i < text.size() ? text[i] : '\0';
    const char b = i < id.size() ? id[i] : '\0';
    out[i] = static_cast<char>(a ^ b);
  }
  return out;
}

// Expects text that has already been through ScrambleWithMachineId and does not scramble it
// itself. DecodeStoredPassword undoes both steps, so a short password comes back with the zero
// padding.
std::string EncodeStoredPassword(std::string_view scrambled) { return ProtectText(scrambled); }

std::string DecodeStoredPassword(std::string_view stored) { return ScrambleWithMachineId(UnprotectText(stored)); }

// ---------------------------------------------------------------------------
// Web addresses

std::string GetMarketSiteUrl(std::string_view section_key) {
  // Only the empty key has an address; any other section gets an empty string.
  if (!section_key.empty()) return {};
  std::lock_guard<std::mutex> lock(g_url_mu);
  return g_market_url;
}

void SetMarketSiteUrl(std::string url) {
  std::lock_guard<std::mutex> lock(g_url_mu);
  g_market_url = std::move(url);
}

std::string GetPlatformsUrlValue() { return {}; }
