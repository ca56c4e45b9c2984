#pragma once
// Single instance of the desktop client and the hand-over of a second
// start's command line to the running copy.
//
// Everything lives in one private folder, $XDG_RUNTIME_DIR/kyvcenter/
// (mode 0700, owned by us; a folder with another owner or a wider mode is
// refused, so nobody else can plant a socket for us to talk to):
//   lock    a lock file held with flock() for as long as the first copy runs;
//   socket  a Unix stream socket the running copy listens on once its hub
//           is set up.
// One copy runs per folder; tests give each client its own folder.
//
// A hand-over is one connection: the second copy sends one frame and reads
// one answer. Frame: message number (uint32, little-endian), payload length
// (uint32, little-endian), payload bytes (windows-1251 text, e.g. the command
// line). The whole frame is at most kHandOverMaxFrame bytes. Answer: the
// handler's number (int32, little-endian). Connections from another user,
// oversize or malformed frames are dropped without an answer.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// Hand-over message that carries a second start's command line; the running
// copy answers the same number when it took the command line.
inline constexpr uint32_t kHandOverCommandLine = 1139;
// Largest frame, header included, in bytes.
inline constexpr size_t kHandOverMaxFrame = 64 * 1024;
// Frame header: message number and payload length.
inline constexpr size_t kHandOverHeader = 8;
// How long a second copy waits for the running copy's answer, in ms.
inline constexpr int kHandOverAnswerMs = 10000;
// How long the running copy waits for a peer's whole frame, in ms; a peer
// slower than this is dropped so it cannot hold the listener.
inline constexpr int kHandOverReadMs = 2000;

// One hand-over frame.
struct THandOverFrame {
  uint32_t msg = 0;       // message number
  std::string payload;    // bytes as sent (windows-1251 text)
};

// Result of looking at the bytes received so far.
enum class TFrameRead {
  kNeedMore,  // no whole frame yet
  kWhole,     // *frame holds it, *used is its size
  kBad,       // length past the cap: drop the peer
};

// Reads one frame from the start of data[0..size). Total: never reads past
// size, checks the length against the cap before anything is copied.
TFrameRead os_handover_parse(const uint8_t* data, size_t size, THandOverFrame* frame, size_t* used);

// Builds the frame for msg and payload; empty when the payload is too long.
std::string os_handover_build(uint32_t msg, std::string_view payload);

// The client's folder under $XDG_RUNTIME_DIR, with a trailing '/'; empty when
// the variable is not set or not absolute.
std::string os_instance_dir();

// Creates dir with mode 0700 when missing, and checks that it is a real
// folder (not a link) owned by us with no rights for group or others.
// Answers false (errno text in *error when given) when it is refused.
bool os_instance_folder_ok(const std::string& dir, bool create, std::string* error = nullptr);

// What a start found.
enum class TInstanceState {
  kFirst,    // we hold the lock: this is the running copy
  kRunning,  // another process holds the lock
  kFailed,   // folder refused or lock file not usable
};

// Handler of a hand-over: message number and payload in, answer out. It runs
// on the listener's own thread; the hub passes it to the GUI thread (a
// blocking queued call) and returns the GUI's answer. While it runs further
// second starts wait, as they would for a busy window. It should not throw;
// a throw is caught and the peer gets no answer.
using THandOverHandler = std::function<int32_t(uint32_t msg, const std::string& payload)>;

// The first copy's side: the lock and the listener. Not copyable; the
// destructor stops the listener, removes the socket and releases the lock.
// Methods are called from one thread (the GUI thread).
class TSingleInstance {
 public:
  // dir: the private folder with a trailing '/', normally os_instance_dir().
  explicit TSingleInstance(std::string dir);
  ~TSingleInstance();
  TSingleInstance(const TSingleInstance&) = delete;
  TSingleInstance& operator=(const TSingleInstance&) = delete;

  // Makes or checks the folder and tries the lock. When the lock is ours a
  // socket left by a copy that died is removed: nothing listens on it.
  TInstanceState Acquire();

  // Binds the socket and starts the listener thread; called once the hub is
  // set up, after Acquire answered kFirst. False when the socket cannot be
  // made (the reason in *error when given).
  bool Listen(THandOverHandler handler, std::string* error = nullptr);

  // Stops the listener (waits for a handler that runs) and removes the
  // socket. The lock stays held.
  void Stop();

  const std::string& Dir() const { return dir_; }

 private:
  struct TListener;
  std::string dir_;
  int lock_fd_ = -1;
  std::unique_ptr<TListener> listener_;
};

// What a second start got.
enum class THandOverStatus {
  kAnswered,      // *answer holds the running copy's number
  kNotAnswering,  // connected but no answer in time, or the link broke
  kNotListening,  // no socket or nobody on it: the copy is still starting
  kRefused,       // folder refused or the listener is another user's
};

// Sends one frame to the copy that listens in dir and waits up to
// timeout_ms for its answer. Blocks the calling thread. The entry shows
// "Приложение уже запущено но не отвечает" for kNotAnswering and for an
// answer other than the message number; kNotListening ends quietly.
THandOverStatus os_hand_over(const std::string& dir, uint32_t msg, std::string_view payload,
                             int32_t* answer, int timeout_ms = kHandOverAnswerMs);
