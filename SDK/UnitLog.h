#pragma once
// The client's one text log, KYV-Center.log in the data folder, and the
// exception log written into it.
//
// One TLogObject per process, shared by reference count (AcquireLog /
// ReleaseLog). Every part of the client writes through WriteLog; an entry is
// "[dd/mm hh:nn:ss]: " + text + CR LF, written in one piece under the log's
// lock, so entries of different threads never interleave. The file is cut to
// its newest bytes each time it is opened and is created 0600.
//
// Text is windows-1251. Every function here may be called from any thread.
//
// The window layer plugs in through two hooks: the poster that wakes an open
// log viewer (SetLogPostMessageHook) and the describer of the control that
// raised an exception (SetLogSenderDescriber). Without them the viewer is not
// woken and every sender is described by its class name.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "platform/core/format.h"
#include "platform/core/object.h"
#include "platform/core/stringlist.h"
#include "platform/core/sync.h"

class TThread;

// The log's file name in the data folder.
inline constexpr std::string_view kLogFileName = "KYV-Center.log";
// The size the client opens its log with, in kilobytes.
inline constexpr int kLogOpenSizeLimitKB = 600;
// Entries with a level above this are dropped. 0 is an ordinary entry, 3 an
// event-bus trace.
inline constexpr int kLogLevelThreshold = 3;
// While running, the log is cut back to its size limit once it holds this
// many times the limit.
inline constexpr int kLogRollOverFactor = 2;
// Entries that carry the contents of records received from outside (texts
// of messages, rights, notes): above the threshold, so they are written
// only by a build or a session that raises it to dump them.
inline constexpr int kLogLevelDump = 4;
// Posted to the viewer window (wparam 0, lparam 0) after a write wakes it.
inline constexpr uint32_t kLogChangedMessage = 2011;

// A window of the window layer, as its id (0 for none).
using TLogWindowHandle = uintptr_t;

class TLogObject : public TObject {
 public:
  // Size limit 300 KB, the "[dd/mm hh:nn:ss]: " prefix, no file, viewer off.
  TLogObject();
  ~TLogObject() override;
  TLogObject(const TLogObject&) = delete;
  TLogObject& operator=(const TLogObject&) = delete;

  // Opens (creating it empty, mode 0600, when missing) the file FileName
  // (windows-1251) and, unless SizeLimitKB is negative, cuts it to its last
  // SizeLimitKB x 1024 bytes. An empty LinePrefix keeps the current one.
  // False when the file cannot be opened; no file is kept then.
  bool Open(const std::string& FileName, int SizeLimitKB, const std::string& LinePrefix);

  // Writes now + prefix, Text and CR LF at the end of the file in one write,
  // then wakes the viewer. Nothing without an open file.
  void WriteLine(std::string_view Text);
  // The list's whole text (each line with its CR LF) as one entry.
  void WriteItem(const TStringList& Lines);
  // Log events of the session, the catalogue model and its receiver.
  void LogText(TObject* Sender, const std::string& Text);
  // The message event of the job threads.
  void LogThreadItem(TThread* Thread, TStringList* Lines);

  // When armed: disarm, and post kLogChangedMessage to the viewer window if
  // one is set. A burst of writes thus wakes the viewer once; the viewer
  // re-arms after each read.
  void NotifyViewer();
  void SetViewerWindow(TLogWindowHandle Window) { FViewerWindow.store(Window); }
  TLogWindowHandle ViewerWindow() const { return FViewerWindow.load(); }
  void SetViewerArmed(bool Armed) { FViewerArmed.store(Armed); }
  bool ViewerArmed() const { return FViewerArmed.load(); }

  // Size of the file right after it was opened: where this run's lines begin.
  int64_t StartPosition() const;
  std::string FileName() const;
  int SizeLimit() const;
  std::string LinePrefix() const;
  bool IsOpen() const;

 private:
  void CloseFile();
  void RollOverIfFull();

  mutable TCriticalSection FLock;  // opening, every entry, closing
  int FRefCount = 0;               // changed only by AcquireLog/ReleaseLog
  int64_t FStartPosition = 0;
  int FFile = -1;                  // the open log file, -1 before Open
  int FSizeLimit = 300;            // kilobytes
  std::string FLinePrefix;         // a FormatDateTime format
  std::string FFileName;
  std::atomic<bool> FViewerArmed{false};
  std::atomic<TLogWindowHandle> FViewerWindow{0};

  friend TLogObject* AcquireLog();
  friend void ReleaseLog();
};

// Creates the shared log on first use (not yet open) and counts one more
// user. The answer stays valid until the matching ReleaseLog.
TLogObject* AcquireLog();
// One user less; the last one frees the log and closes its file. Nothing
// without a log.
void ReleaseLog();
// The shared log's file name in the data folder (GetDataFolder + kLogFileName).
std::string GetLogFileName();

// WriteLine on the shared log when there is one and Level is not above
// kLogLevelThreshold.
void WriteLog(std::string_view Text, int Level = 0);
// Caption + " [" + the bytes as upper-case hex pairs + "]", at any level.
void WriteLogHex(const void* Buffer, size_t Size, std::string_view Caption);
// Writes the formatted text at level 0; a format that does not fit its
// arguments writes "Format() ERROR \"<format>\" <message>" instead. Never
// raises for a bad format.
void WriteLogFmtArgs(std::string_view Fmt, const TFormatArg* Args, size_t Count);
template <class... A>
void WriteLogFmt(std::string_view Fmt, const A&... Args) {
  const TFormatArg list[sizeof...(A) + 1] = {MakeFormatArg(Args)..., TFormatArg{}};
  WriteLogFmtArgs(Fmt, list, sizeof...(A));
}

// The exception entry at level 0: Text + " " + the message, CR LF,
// "stackfs=" + the call stack + ";"; then the sender line when Sender is
// given; then the process line. May raise when describing fails.
void LogException(std::string_view Text, const std::exception& E, TObject* Sender);
// "try detect obj. " + the sender's description.
void LogSenderInfo(TObject* Sender);
// The sender's description: the describer hook's text for a control, else
// "classname=" + its class name + ", "; an exception while describing
// appends " " + its message.
std::string GetSenderInfoText(TObject* Sender);

// The machine, the distribution and this build ("; MAP=\"<tag>\"").
std::string GetSystemDescription();
// The first line of a run: GetSystemDescription + "; " + "v.a.b.c.d".
std::string GetLogStartLine();
// "ProcessInfo:" + " Mem Usage = <MB> Mb;" + " Handles = <n>;" +
// " Thread Count = <n>;" (a value the system cannot give is left out).
std::string GetProcessInfoText();
// The return addresses of the calling thread's frames, its own frame left
// out, each turned into the address of its call instruction when the bytes
// before it read as one, each as "$<upper-case hex> ".
std::string GetCallStackText();
// Length of the call instruction that ends right before ReturnAddress
// (5 direct; 2, 3, 4, 6 or 7 indirect), 0 when the bytes do not read as
// a call or cannot be read.
int GetCallInstructionLength(uintptr_t ReturnAddress);

// Keeps the last Limit bytes of the open file Fd, moved to its start in
// blocks of at most 64 KB; the position ends at the new end. Limit 0 empties
// the file; a Limit not below its size changes nothing. True when exactly
// Limit bytes (or all of them) were kept.
bool TrimStreamToTail(int Fd, int64_t Limit);

// "ClassName(\"Name\")" of one component, as the exception entry names it.
std::string ComponentTag(const TComponent* Component);
// "Outer(\"A\")<--Inner(\"B\")<--|": the owners of Component, outermost
// first; just "|" without owner.
std::string OwnerChainText(const TComponent* Component);
// The demangled class name of the object's dynamic type.
std::string ClassNameOf(const TObject* Object);

// Hooks of the window layer. Each may be set or cleared (nullptr) at any
// time; a hook runs on the thread that logs.
//
// Posts a message to a window; answers false for a dead window.
using TLogPostMessageHook =
    std::function<bool(TLogWindowHandle Window, uint32_t Msg, uintptr_t WParam, intptr_t LParam)>;
void SetLogPostMessageHook(TLogPostMessageHook Hook);
// Describes a control: sets *Text to "name=<control chain>, owner=<owner
// chain>, " and answers true; false for an object that is not a control.
using TLogSenderDescriber = std::function<bool(TObject* Sender, std::string* Text)>;
void SetLogSenderDescriber(TLogSenderDescriber Describer);
