#include "SDK/UnitLog.h"

#include "SDK/UnitPath.h"
#include "platform/core/cp1251.h"
#include "platform/core/datetime.h"
#include "platform/os/sysinfo.h"

#include <cxxabi.h>
#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <typeinfo>
#include <vector>

#ifndef KYV_BUILD_TAG
#if defined(__x86_64__)
#define KYV_BUILD_TAG "linux-x86_64"
#elif defined(__aarch64__)
#define KYV_BUILD_TAG "linux-aarch64"
#elif defined(__i386__)
#define KYV_BUILD_TAG "linux-i386"
#else
#define KYV_BUILD_TAG "linux"
#endif
#endif

namespace {

// "[16/12 15:55:14]: " with the settings' time separator.
constexpr char kDefaultLinePrefix[] = "\"[\"dd\"/\"mm hh:nn:ss\"]: \"";
// Trimming moves the kept tail in blocks of this size.
constexpr size_t kTrimBlock = 65536;
// Frames the call stack goes down at most.
constexpr int kMaxStackFrames = 128;

// The shared log and the hooks of the window layer. The log is held by a
// shared pointer so a writer on another thread keeps it alive until its
// entry is out even when the last user releases it meanwhile.
std::mutex g_log_mutex;
std::shared_ptr<TLogObject> g_log;  // guarded by g_log_mutex

std::mutex g_hook_mutex;
TLogPostMessageHook g_post_hook;        // guarded by g_hook_mutex
TLogSenderDescriber g_sender_describer;  // guarded by g_hook_mutex

std::shared_ptr<TLogObject> shared_log() {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  return g_log;
}

// Whole-number text with the digits grouped by threes as the Russian
// number format does (no-break space, 0xA0 in windows-1251).
std::string group_thousands(std::string digits) {
  const size_t first = (!digits.empty() && digits[0] == '-') ? 1 : 0;
  for (size_t i = digits.size(); i > first + 3; i -= 3) digits.insert(i - 3, 1, '\xA0');
  return digits;
}

std::string number_text(int64_t value) { return group_thousands(std::to_string(value)); }

// Three decimals with the Russian decimal separator.
std::string number_text3(double value) {
  const int64_t milli = static_cast<int64_t>(std::llround(value * 1000.0));
  const int64_t whole = milli / 1000;
  const int64_t frac = std::llabs(milli % 1000);
  char buf[8];
  std::snprintf(buf, sizeof buf, "%03" PRId64, frac);
  std::string sign = (milli < 0 && whole == 0) ? "-" : "";
  return sign + group_thousands(std::to_string(whole)) +
         RussianFormatSettings().DecimalSeparator + buf;
}

// Value of a "Key:   123 kB" line of /proc/self/status, -1 when absent.
int64_t proc_status_value(std::string_view key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 &&
        line[key.size()] == ':') {
      char* end = nullptr;
      const long long v = std::strtoll(line.c_str() + key.size() + 1, &end, 10);
      if (end == line.c_str() + key.size() + 1) return -1;
      return v;
    }
  }
  return -1;
}

// Open descriptors of the process, the one listing them left out.
int64_t open_handle_count() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  const std::string own = std::to_string(dirfd(dir));
  int64_t n = 0;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.' || own == e->d_name) continue;
    ++n;
  }
  closedir(dir);
  return n;
}

// Reads `size` bytes at `address` of our own memory; false when any of them
// is not mapped readable (no fault is taken).
bool read_own_memory(uintptr_t address, void* out, size_t size) {
  iovec local{out, size};
  iovec remote{reinterpret_cast<void*>(address), size};
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

}  // namespace

// ---------------------------------------------------------------------------
// TLogObject

TLogObject::TLogObject() : FLinePrefix(kDefaultLinePrefix) {}

TLogObject::~TLogObject() {
  TCriticalSectionLock lock(FLock);
  CloseFile();
}

void TLogObject::CloseFile() {
  if (FFile >= 0) close(FFile);
  FFile = -1;
}

bool TLogObject::Open(const std::string& FileName, int SizeLimitKB,
                      const std::string& LinePrefix) {
  TCriticalSectionLock lock(FLock);
  CloseFile();
  FFileName = FileName;
  FSizeLimit = SizeLimitKB;
  if (!LinePrefix.empty()) FLinePrefix = LinePrefix;

  // The data folder is the user's own (0700); the log is readable by the
  // user alone, also when an older run left it wider.
  const std::string path = cp1251_to_utf8(FileName);
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (fchmod(fd, 0600) != 0) {
    close(fd);
    return false;
  }
  // A cut that kept fewer bytes than asked still leaves a usable log.
  if (SizeLimitKB >= 0) TrimStreamToTail(fd, static_cast<int64_t>(SizeLimitKB) * 1024);
  const off_t end = lseek(fd, 0, SEEK_END);
  if (end < 0) {
    close(fd);
    return false;
  }
  FStartPosition = end;
  FFile = fd;
  return true;
}

void TLogObject::WriteLine(std::string_view Text) {
  {
    TCriticalSectionLock lock(FLock);
    if (FFile < 0) return;
    std::string entry = FormatDateTime(FLinePrefix, Now());
    entry.append(Text);
    entry.append("\r\n");
    // Entries always go to the end, also when another process appended.
    if (lseek(FFile, 0, SEEK_END) < 0) return;
    ssize_t n;
    do {
      n = write(FFile, entry.data(), entry.size());
    } while (n < 0 && errno == EINTR);
    // A short write leaves a shorter entry; the log has nowhere to report it.
    RollOverIfFull();
  }
  NotifyViewer();
}

// Keeps the file within twice its size limit while running: once it grows
// past that, it is cut to its newest limit bytes, as at opening. Cutting at
// twice the limit moves the tail once per limit bytes written, not at every
// entry. A negative or zero limit never cuts here. Called with the lock held.
void TLogObject::RollOverIfFull() {
  if (FSizeLimit <= 0) return;
  const int64_t limit = static_cast<int64_t>(FSizeLimit) * 1024;
  const off_t size = lseek(FFile, 0, SEEK_END);
  if (size < 0 || size <= kLogRollOverFactor * limit) return;
  TrimStreamToTail(FFile, limit);
  const off_t kept = lseek(FFile, 0, SEEK_END);
  if (kept < 0) return;
  // This run's lines now begin that much earlier, or before the file's start.
  FStartPosition = std::max<int64_t>(0, FStartPosition - (size - kept));
}

void TLogObject::WriteItem(const TStringList& Lines) { WriteLine(Lines.Text()); }

void TLogObject::LogText(TObject* /*Sender*/, const std::string& Text) { WriteLine(Text); }

void TLogObject::LogThreadItem(TThread* /*Thread*/, TStringList* Lines) {
  if (Lines) WriteItem(*Lines);
}

void TLogObject::NotifyViewer() {
  if (!FViewerArmed.exchange(false)) return;
  const TLogWindowHandle window = FViewerWindow.load();
  if (window == 0) return;
  TLogPostMessageHook post;
  {
    std::lock_guard<std::mutex> lock(g_hook_mutex);
    post = g_post_hook;
  }
  if (post) post(window, kLogChangedMessage, 0, 0);
}

int64_t TLogObject::StartPosition() const {
  TCriticalSectionLock lock(FLock);
  return FStartPosition;
}

std::string TLogObject::FileName() const {
  TCriticalSectionLock lock(FLock);
  return FFileName;
}

int TLogObject::SizeLimit() const {
  TCriticalSectionLock lock(FLock);
  return FSizeLimit;
}

std::string TLogObject::LinePrefix() const {
  TCriticalSectionLock lock(FLock);
  return FLinePrefix;
}

bool TLogObject::IsOpen() const {
  TCriticalSectionLock lock(FLock);
  return FFile >= 0;
}

// ---------------------------------------------------------------------------
// The shared log

TLogObject* AcquireLog() {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  if (!g_log) g_log = std::make_shared<TLogObject>();
  ++g_log->FRefCount;
  return g_log.get();
}

void ReleaseLog() {
  std::shared_ptr<TLogObject> freed;
  {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    if (!g_log) return;
    if (--g_log->FRefCount <= 0) freed.swap(g_log);
  }
  // The file closes here, or when a writer still holding the log is done.
}

std::string GetLogFileName() { return GetDataFolder() + std::string(kLogFileName); }

void WriteLog(std::string_view Text, int Level) {
  if (Level > kLogLevelThreshold) return;
  if (const std::shared_ptr<TLogObject> log = shared_log()) log->WriteLine(Text);
}

void WriteLogHex(const void* Buffer, size_t Size, std::string_view Caption) {
  const std::shared_ptr<TLogObject> log = shared_log();
  if (!log) return;
  static const char kHex[] = "0123456789ABCDEF";
  const auto* bytes = static_cast<const unsigned char*>(Buffer);
  std::string text(Caption);
  text += " [";
  for (size_t i = 0; i < Size; ++i) {
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 15];
  }
  text += "]";
  log->WriteLine(text);
}

void WriteLogFmtArgs(std::string_view Fmt, const TFormatArg* Args, size_t Count) {
  std::string text;
  try {
    text = FormatArgs(Fmt, Args, Count);
  } catch (const std::exception& e) {
    text = "Format() ERROR \"";
    text.append(Fmt);
    text += "\" ";
    text += e.what();
  }
  WriteLog(text, 0);
}

// ---------------------------------------------------------------------------
// Exception entry

void LogException(std::string_view Text, const std::exception& E, TObject* Sender) {
  std::string first(Text);
  first += " ";
  first += E.what();
  first += "\r\nstackfs=";
  first += GetCallStackText();
  first += ";";
  WriteLog(first, 0);
  if (Sender) LogSenderInfo(Sender);
  WriteLog(GetProcessInfoText(), 0);
}

void LogSenderInfo(TObject* Sender) { WriteLog("try detect obj. " + GetSenderInfoText(Sender), 0); }

std::string GetSenderInfoText(TObject* Sender) {
  std::string text;
  try {
    TLogSenderDescriber describe;
    {
      std::lock_guard<std::mutex> lock(g_hook_mutex);
      describe = g_sender_describer;
    }
    std::string control;
    if (describe && describe(Sender, &control))
      text += control;
    else
      text += "classname=" + ClassNameOf(Sender) + ", ";
  } catch (const std::exception& e) {
    text += " ";
    text += e.what();
  }
  return text;
}

std::string ClassNameOf(const TObject* Object) {
  if (!Object) return "";
  const char* mangled = typeid(*Object).name();
  int status = 0;
  char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = (status == 0 && plain) ? plain : mangled;
  std::free(plain);
  return name;
}

std::string ComponentTag(const TComponent* Component) {
  return ClassNameOf(Component) + "(\"" + Component->Name() + "\")";
}

std::string OwnerChainText(const TComponent* Component) {
  std::string chain = "|";
  for (const TComponent* owner = Component->Owner(); owner; owner = owner->Owner())
    chain = ComponentTag(owner) + "<--" + chain;
  return chain;
}

// ---------------------------------------------------------------------------
// System, process and call stack

std::string GetSystemDescription() {
  return os_system_description() + "; MAP=\"" KYV_BUILD_TAG "\"";
}

std::string GetLogStartLine() {
  return GetSystemDescription() + "; " + FormatFileVersion(GetProgramFile());
}

std::string GetProcessInfoText() {
  std::string text = "ProcessInfo:";
  auto item = [&text](const char* name, const std::string& value, const char* unit) {
    text += Format(" %s = %s", name, value);
    if (unit) text += Format(" %s", unit);
    text += ";";
  };
  const int64_t rss_kb = proc_status_value("VmRSS");
  if (rss_kb >= 0) item("Mem Usage", number_text3(static_cast<double>(rss_kb) / 1024.0), "Mb");
  const int64_t handles = open_handle_count();
  if (handles >= 0) item("Handles", number_text(handles), nullptr);
  const int64_t threads = proc_status_value("Threads");
  if (threads >= 0) item("Thread Count", number_text(threads), nullptr);
  // Window-manager and graphics object counts have no meaning here: left out
  // as values the system cannot give.
  return text;
}

int GetCallInstructionLength(uintptr_t ReturnAddress) {
  if (ReturnAddress < 9) return 0;
  unsigned char before[8];  // before[8 - k] is the byte k before the address
  if (!read_own_memory(ReturnAddress - 8, before, sizeof before)) return 0;
  auto back = [&before](int k) { return before[8 - k]; };
  if (back(5) == 0xE8) return 5;
  for (const int k : {2, 3, 4, 6, 7}) {
    if (back(k) == 0xFF && ((back(k - 1) >> 3) & 7) == 2) return k;
  }
  return 0;
}

std::string GetCallStackText() {
  void* frames[kMaxStackFrames];
  const int count = backtrace(frames, kMaxStackFrames);
  std::string text;
  for (int i = 1; i < count; ++i) {  // frame 0 is this function
    uintptr_t address = reinterpret_cast<uintptr_t>(frames[i]);
    address -= static_cast<uintptr_t>(GetCallInstructionLength(address));
    char buf[32];
    std::snprintf(buf, sizeof buf, "$%" PRIXPTR " ", address);
    text += buf;
  }
  return text;
}

bool TrimStreamToTail(int Fd, int64_t Limit) {
  struct stat st;
  if (fstat(Fd, &st) != 0) return false;
  const int64_t size = st.st_size;
  if (Limit <= 0) {
    if (ftruncate(Fd, 0) != 0) return false;
    return lseek(Fd, 0, SEEK_SET) == 0;
  }
  if (Limit >= size) return lseek(Fd, 0, SEEK_END) >= 0;

  std::vector<char> block(kTrimBlock);
  int64_t remaining = Limit;
  int64_t written = 0;
  while (remaining > 0) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(remaining, kTrimBlock));
    ssize_t got;
    do {
      got = pread(Fd, block.data(), want, size - remaining);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) break;
    remaining -= got;
    ssize_t put;
    do {
      put = pwrite(Fd, block.data(), static_cast<size_t>(got), written);
    } while (put < 0 && errno == EINTR);
    if (put <= 0) break;
    written += put;
  }
  if (ftruncate(Fd, written) != 0) return false;
  if (lseek(Fd, 0, SEEK_END) < 0) return false;
  return written == Limit;
}

// ---------------------------------------------------------------------------
// Hooks

void SetLogPostMessageHook(TLogPostMessageHook Hook) {
  std::lock_guard<std::mutex> lock(g_hook_mutex);
  g_post_hook = std::move(Hook);
}

void SetLogSenderDescriber(TLogSenderDescriber Describer) {
  std::lock_guard<std::mutex> lock(g_hook_mutex);
  g_sender_describer = std::move(Describer);
}
