#pragma once
// The download cache of web pictures in rich-format documents.
//
// A document names its pictures by a source text. Web pictures ("http://",
// "https://", "www.") are downloaded once on one background thread, shown
// as soon as they arrive and kept in table CACHE of the user's history
// database, from which later views take their size at once and their
// content when an entry is drawn. When the last picture a view waits for
// has arrived (or failed) its window gets WM_RF_REFORMAT (4469).
//
// Local and network paths are classified but never read: a document comes
// from other users, and its text must not make the client open the user's
// files. Such entries are "not available" (state 3) at once.
//
// Downloads are capped (kCacheMaxBodyBytes, a whole-request time limit);
// decoding is capped by the picture layer (side, pixels, all frames of one
// picture within one memory budget); only the content types of
// PictureClassForMime are decoded, and only when the bytes are of that
// very format.
//
// GUI thread, except where a function says otherwise.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/object.h"
#include "platform/core/thread.h"
#include "platform/msg/msg.h"
#include "platform/ui/graphics.h"

class TADOSimpleBridge;
class TRFPictureList;
class TRFPictureObj;
class TWinHTTP;

// Source kinds of GetPictureSourceKind.
inline constexpr int kPicSourceNone = 0;
inline constexpr int kPicSourceLocal = 1;
inline constexpr int kPicSourceWeb = 2;

// Entry states of the picture list (see TRFPictureObj).
inline constexpr uint8_t kPicPresent = 0;
inline constexpr uint8_t kPicCached = 1;
inline constexpr uint8_t kPicPending = 2;
inline constexpr uint8_t kPicNotAvailable = 3;

// Largest downloaded body, bytes.
inline constexpr uint64_t kCacheMaxBodyBytes = 10ull * 1024 * 1024;
// Default whole-request time limit of one download, milliseconds.
inline constexpr long kCacheDefaultTimeLimitMs = 60000;
// The last-use time of a row is written at most this often, seconds.
inline constexpr int64_t kCacheLastUsedInterval = 86400;

enum class TPictureClass { None, Bitmap, Gif, Png, Jpeg, Icon };

// 2 web: begins with "http://", "www." or "https://" (case-sensitive);
// 1 local: begins with two backslashes, or contains ":\" and the file
// exists; 0 otherwise. Any thread.
int GetPictureSourceKind(const std::string& source);
// The class of a content type, compared exactly ("image/jpeg; charset=x"
// has none). Any thread.
TPictureClass PictureClassForMime(std::string_view mime);
// A picture of the content type's class decoded from the bytes; nullptr
// when the type has no class, the bytes are of another format, broken, or
// beyond the decoding caps. Never raises.
std::unique_ptr<TGraphic> DecodeCachedPicture(std::string_view mime, const std::string& bytes);
// The state a waiting entry takes after its download: kPicPresent when the
// download succeeded (result), answered 200 and its bytes decode as the
// content type's class (the picture then goes to *picture when given),
// else kPicNotAvailable. Never raises.
uint8_t DownloadedEntryState(bool result, int status, std::string_view mime, const std::string& bytes,
                             std::unique_ptr<TGraphic>* picture);

// Makes the bridge (not owned; nullptr: none) the cache database and adds
// table CACHE to it when missing. A failure leaves no cache database:
// pictures are then downloaded each time and not kept.
void CreateImageCacheTable(TADOSimpleBridge* bridge);
// The cache database, or nullptr.
TADOSimpleBridge* ImageCacheDatabase();

// Starts getting the picture of the list's entry for the view window
// `window` (told with WM_RF_REFORMAT when a download ended). Never raises.
void RequestPicture(TRFPictureList* list, int index, HWND window);
// The picture list's loader hook: loads the content of an entry kept in
// the cache (state 1 on success, 3 otherwise). Never raises.
void LoadPictureContent(TRFPictureObj* entry);
// Installs LoadPictureContent as the picture list's loader hook.
void InstallPictureCacheLoader();

// The whole-request time limit of the downloads that start from now on.
void SetCacheDownloadTimeLimit(long ms);

// The UTC Unix seconds the cache writes (the client's clock, so tests can
// move it).
int64_t CacheNowUnix();

// ---------------------------------------------------------------- download thread

// One download: its source, result and bytes.
struct TUrlObj {
    std::string Url;
    bool Result = false;
    std::unique_ptr<TWinHTTP> Client;
    std::string Stream;

    TUrlObj();
    ~TUrlObj();
};

// Downloads the queued sources one after another and hands each finished
// item to the GUI thread (Synchronize), which runs OnLoaded.
class THttpThread : public TThread {
public:
    THttpThread();
    // Stops the thread, ends a running download, waits, frees the queue.
    ~THttpThread() override;

    // Any thread: queues the source and wakes the thread.
    void AddUrl(const std::string& url);
    // Any thread: asks the thread to end.
    void Stop();
    bool Busy() const { return FBusy.load(); }
    bool Running() const { return FRunning.load(); }
    // Sources still waiting (not the one in work). Any thread.
    int QueuedCount() const;

    // GUI thread only (set and read there).
    std::function<void(TUrlObj*)> OnLoaded;
    long TimeLimitMs = kCacheDefaultTimeLimitMs;  // set before Start

protected:
    void Execute() override;
    void TerminatedSet() override;

private:
    void Wake();

    mutable std::mutex FLock;                   // guards the three below
    std::deque<std::unique_ptr<TUrlObj>> FQueue;
    bool FWake = false;                         // the automatic-reset event
    TWinHTTP* FCurrent = nullptr;               // the client of the item in work
    std::condition_variable FWakeCv;
    std::atomic<bool> FBusy{false};
    std::atomic<bool> FRunning{true};
};

// ---------------------------------------------------------------- queue of entries

// A picture entry waiting for its download.
struct TCacheObj {
    std::string Url;
    HWND Window = 0;
    uint32_t Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    TRFPictureList* List = nullptr;
    int Index = -1;
};

class TCacheControl : public TComponent {
public:
    TCacheControl();
    ~TCacheControl() override;

    void Enqueue(TRFPictureList* list, int index, HWND window);
    // The last queued object for the window, or nullptr.
    TCacheObj* FindByWindow(HWND window) const;
    // Runs on the GUI thread after each download.
    void DoLoaded(TUrlObj* item);

    const std::vector<std::unique_ptr<TCacheObj>>& Queue() const { return FQueue; }
    THttpThread* Thread() const { return FThread.get(); }
    // Downloads started since the control was made.
    int DownloadsStarted() const { return FDownloads; }

protected:
    void Notification(TComponent* component, TOperation operation) override;

private:
    void RemoveAt(size_t i);
    bool OtherForWindow(size_t i) const;

    std::vector<std::unique_ptr<TCacheObj>> FQueue;
    std::unique_ptr<THttpThread> FThread;
    int FDownloads = 0;
};

// The process's cache control, made on first use.
TCacheControl* GetCacheControl();
// The cache control if one was made, else nullptr.
TCacheControl* CurrentCacheControl();
// Frees the cache control (program end): the queue, then the thread.
void FreeCacheControl();
