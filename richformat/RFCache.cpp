// The download cache of web pictures: table CACHE, the requests of the
// views, the queue of waiting entries and the download thread.

#include "richformat/RFCache.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "SDK/ADOSimpleBridge.h"
#include "SDK/UnitLog.h"
#include "SDK/WinHTTP.h"
#include "platform/core/datetime.h"
#include "richformat/RFControl.h"
#include "richformat/RFPictures.h"

namespace {

// Connects picture entries to a SQL table and a single download thread. RequestPicture answers
// from table CACHE when it can, otherwise TCacheControl::Enqueue queues the entry with its window
// and passes the source to THttpThread. Execute fetches one source at a time and hands it through
// Synchronize to DoLoaded, which fills the waiting entries, posts to their windows and inserts the
// row. LoadPictureContent later decodes that row's bytes. The thread's FLock guards what both
// threads touch, while the control's own queue and the database are used on the GUI thread.
TADOSimpleBridge* g_cacheDb = nullptr;     // not owned
TCacheControl* g_control = nullptr;        // owned, freed by FreeCacheControl
// Atomic because the GUI thread stores it while the download thread loads it.
std::atomic<long> g_timeLimitMs{kCacheDefaultTimeLimitMs};
// How often a download is cancelled again while the thread is stopping, ms.
constexpr int kCancelRetryMs = 20;

// DoLoaded inserts without a column list, so its values bind by position: a column added, removed
// or moved here needs the same change there. C_URL is the primary key, so a second insert of the
// same source fails instead of making a second row.
const std::vector<std::string> kCacheScript = {
    "CREATE TABLE CACHE ( ",
    "[C_URL]      TEXT, ",
    "[C_CREATED]  INTEGER NULL, ",
    "[C_LASTUSED] INTEGER NULL, ",
    "[C_LASTMOD]  INTEGER NULL, ",
    "[C_EXPIRES]  INTEGER NULL, ",
    "[C_WIDTH]   INTEGER NULL, ",
    "[C_HEIGHT]  INTEGER NULL, ",
    "[C_SIZE]    INTEGER NULL, ",
    "[C_RESULT]  INTEGER NULL, ",
    "[C_MIME]    VARCHAR(255) NULL, ",
    "[C_HEADER]   TEXT NULL, ",
    "[C_CONTENT] BLOB NULL, ",
    "CONSTRAINT CACHEKEYS PRIMARY KEY (C_URL));",
};

bool StartsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

bool CacheConnected() { return g_cacheDb && g_cacheDb->IsConnected(); }

// The address a source downloads from: "www." sources get the http scheme
// the network layer needs; the cache key stays the source as written.
std::string DownloadUrl(const std::string& source)
{
    return StartsWith(source, "www.") ? "http://" + source : source;
}

// Writes the new last-use time when the row's is a day or more old.
void TouchLastUsed(const std::string& source, int64_t lastUsed)
{
    // With a stored time of 1000000 the row is left alone up to 1086400 and rewritten from 1086401
    // on, so drawing a picture repeatedly does not write to the database each time.
    const int64_t now = CacheNowUnix();
    if (lastUsed + kCacheLastUsedInterval < now)
        g_cacheDb->TryExecSQL("UPDATE CACHE SET C_LASTUSED=? WHERE C_URL=?", "picture cache:", {now, source});
}

}  // namespace

// ---------------------------------------------------------------- database

void CreateImageCacheTable(TADOSimpleBridge* bridge)
{
    // Set before the table is checked and taken back on failure. A bridge that is not connected
    // skips the table work and stays set; CacheConnected tests the connection again before the
    // cache is read or written.
    g_cacheDb = bridge;
    if (!bridge)
        return;
    try {
        if (bridge->IsConnected() && !bridge->TableExists("CACHE", "C_URL") &&
            bridge->ExecuteScript(kCacheScript) < 0) {
            WriteLog("picture cache: table CACHE not made:" + bridge->GetErrorsText());
            g_cacheDb = nullptr;
        }
    } catch (const std::exception& e) {
        WriteLog(std::string("picture cache: table CACHE not made: ") + e.what());
        g_cacheDb = nullptr;
    }
}

TADOSimpleBridge* ImageCacheDatabase() { return g_cacheDb; }

// Execute loads the limit as it takes each item, so a new value also applies to sources already
// queued but not yet started.
void SetCacheDownloadTimeLimit(long ms) { g_timeLimitMs.store(ms); }

int64_t CacheNowUnix() { return LocalDateTimeToUnix(Now()); }

// ---------------------------------------------------------------- requests

void RequestPicture(TRFPictureList* list, int index, HWND window)
{
    // Nothing may escape to the view, so an exception from the list, the database or the queue
    // ends in the log.
    try {
        TRFPictureObj* entry = list ? list->GetPicture(index) : nullptr;
        if (!entry)
            return;
        const int kind = GetPictureSourceKind(entry->Name);
        // LoadPictureContent turns a local source away before any reading, which leaves the entry
        // not available.
        if (kind == kPicSourceLocal) {
            LoadPictureContent(entry);
            return;
        }
        if (kind == kPicSourceNone) {
            entry->State = kPicNotAvailable;
            return;
        }
        // A download for this entry is already under way. The window is queued only if it has no
        // object in the queue yet, so repeated requests from one view do not pile up.
        if (entry->State == kPicPending) {
            if (!GetCacheControl()->FindByWindow(window))
                GetCacheControl()->Enqueue(list, index, window);
            return;
        }
        // Both sides known means an earlier request, or a picture already set, has settled this
        // entry.
        if (entry->Width != 0 && entry->Height != 0)
            return;
        if (CacheConnected()) {
            TBridgeSelect q(g_cacheDb);
            q.Open("SELECT C_RESULT, C_WIDTH, C_HEIGHT, C_LASTUSED,  C_EXPIRES FROM CACHE WHERE C_URL=?",
                   {entry->Name});
            if (!q.Eof() && q.FieldAsInteger(0) == 200) {
                // The numbers come from a database file, so they are forced into 0 to 65535: a
                // stored 70000 becomes 65535 and a negative value 0. Only the size is read here;
                // the content waits for LoadPictureContent.
                entry->Width = std::clamp(q.FieldAsInteger(1), 0, 65535);
                entry->Height = std::clamp(q.FieldAsInteger(2), 0, 65535);
                entry->State = kPicCached;
                // Taken out before Close, because the field belongs to the open row; the select is
                // closed before the UPDATE runs on the same table.
                const int64_t lastUsed = q.FieldAsInt64(3);
                q.Close();
                TouchLastUsed(entry->Name, lastUsed);
                return;
            }
        }
        // The state has to be pending before the download ends, since DoLoaded marks a failed
        // entry as not available only if it finds it pending.
        entry->State = kPicPending;
        GetCacheControl()->Enqueue(list, index, window);
    } catch (const std::exception& e) {
        WriteLog(std::string("picture cache: request failed: ") + e.what());
    }
}

void LoadPictureContent(TRFPictureObj* entry)
{
    if (!entry)
        return;
    // Set first so that each early return below, and an exception, leaves the entry not available.
    // Only a picture that decoded changes it to cached.
    entry->State = kPicNotAvailable;
    try {
        // Local and network files named by a document are never read.
        if (GetPictureSourceKind(entry->Name) != kPicSourceWeb || !CacheConnected())
            return;
        TBridgeSelect q(g_cacheDb);
        q.Open("SELECT C_RESULT, C_WIDTH, C_HEIGHT, C_LASTUSED,  C_EXPIRES, C_MIME, C_CONTENT FROM CACHE "
               "WHERE C_URL=?",
               {entry->Name});
        // A row without a 200 answer, or with both sides 0, holds nothing to draw.
        if (q.Eof() || q.FieldAsInteger(0) != 200 || (q.FieldAsInteger(1) == 0 && q.FieldAsInteger(2) == 0))
            return;
        std::string bytes;
        if (!q.FieldToStream(6, &bytes))
            return;
        // The stored bytes pass the same type, format and size checks as a fresh download, so a
        // damaged row gives nullptr rather than a picture.
        std::unique_ptr<TGraphic> g = DecodeCachedPicture(q.FieldAsString(5), bytes);
        const int64_t lastUsed = q.FieldAsInt64(3);
        q.Close();
        if (!g)
            return;
        entry->SetGraphic(std::move(g));
        entry->State = kPicCached;
        TouchLastUsed(entry->Name, lastUsed);
    } catch (const std::exception& e) {
        WriteLog(std::string("picture cache: load failed: ") + e.what());
    }
}

void InstallPictureCacheLoader() { SetRFPictureLoader(LoadPictureContent); }

// ---------------------------------------------------------------- download thread

TUrlObj::TUrlObj() = default;
TUrlObj::~TUrlObj() = default;

THttpThread::THttpThread() = default;

// Runs on the GUI thread and returns only when the thread has ended. A thread that was never
// started is not waited for, and its queued sources are simply freed.
THttpThread::~THttpThread()
{
    OnLoaded = nullptr;
    Stop();
    if (Started()) {
        // The download in work is cancelled again and again until the
        // thread ends: a cancel that lands while the network layer is still
        // starting its request could otherwise be forgotten, and we would
        // wait for the whole time limit.
        std::atomic<bool> ended{false};
        // The canceller refers to the local flag, so it must be joined before this block is left.
        // The flag is set only after WaitFor returns, which keeps the cancels coming for as long
        // as the download can run.
        std::thread canceller([this, &ended] {
            while (!ended.load()) {
                {
                    std::lock_guard<std::mutex> lock(FLock);
                    if (FCurrent)
                        FCurrent->Cancel();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(kCancelRetryMs));
            }
        });
        WaitFor();
        ended = true;
        canceller.join();
    }
    std::lock_guard<std::mutex> lock(FLock);
    FQueue.clear();
}

void THttpThread::Wake()
{
    {
        // The flag changes under the lock, so the thread cannot test it, find it false and fall
        // asleep between the change and the notification.
        std::lock_guard<std::mutex> lock(FLock);
        FWake = true;
    }
    FWakeCv.notify_one();
}

void THttpThread::AddUrl(const std::string& url)
{
    // The item is in the queue before the wake, so a thread that wakes finds it. The client is
    // made later, by Execute, when the item's turn comes.
    auto item = std::make_unique<TUrlObj>();
    item->Url = url;
    {
        std::lock_guard<std::mutex> lock(FLock);
        FQueue.push_back(std::move(item));
    }
    Wake();
}

void THttpThread::Stop()
{
    Terminate();
}

void THttpThread::TerminatedSet()
{
    // Without this wake a thread asleep in Execute would not notice that it was terminated, and
    // the destructor's WaitFor would not return.
    if (FRunning.load())
        Wake();
}

int THttpThread::QueuedCount() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return int(FQueue.size());
}

// Sleeps only when the queue was last seen empty. With two sources queued, the first pass takes
// one and leaves lastEmpty false, so the second follows without waiting. A wake flag left over
// from the second AddUrl then costs one extra pass that finds the queue empty and goes back to
// sleep.
void THttpThread::Execute()
{
    // The first pass waits too, but a source added before Start has already set FWake, so the wait
    // ends at once.
    bool lastEmpty = true;
    while (!Terminated()) {
        try {
            if (lastEmpty) {
                std::unique_lock<std::mutex> lock(FLock);
                FWakeCv.wait(lock, [this] { return FWake || Terminated(); });
                FWake = false;
            }
            if (Terminated())
                break;
            std::unique_ptr<TUrlObj> item;
            {
                std::lock_guard<std::mutex> lock(FLock);
                if (FQueue.empty()) {
                    lastEmpty = true;
                    continue;
                }
                item = std::move(FQueue.front());
                FQueue.pop_front();
                lastEmpty = FQueue.empty();
                // The body cap and time limit are set before the client is published in FCurrent,
                // through which the destructor can cancel it.
                item->Client = std::make_unique<TWinHTTP>();
                item->Client->MaxBodyBytes = kCacheMaxBodyBytes;
                item->Client->TotalTimeoutMs = g_timeLimitMs.load();
                FCurrent = item->Client.get();
            }
            FBusy = true;
            if (Terminated())
                break;
            WriteLog("started: " + item->Url, 0);
            try {
                item->Result = item->Client->Get(DownloadUrl(item->Url), item->Stream);
            } catch (const std::exception&) {
                // A raised error counts as a failed download and is still delivered, so the
                // waiting entries leave the pending state and their windows are told.
                item->Result = false;
            }
            {
                std::lock_guard<std::mutex> lock(FLock);
                FCurrent = nullptr;
            }
            // After a stop the result is dropped: the destructor may be waiting on the GUI thread,
            // and nobody needs the picture.
            if (Terminated())
                break;
            WriteLog("done: " + item->Url, 0);
            // The item stays owned here. Synchronize returns only after the GUI thread has run the
            // call, so the bare pointer is valid throughout and the item is freed afterwards.
            TUrlObj* done = item.get();
            // OnLoaded is read on the GUI thread, where the destructor
            // clears it before waiting for us.
            Synchronize([this, done] {
                if (OnLoaded)
                    OnLoaded(done);
            });
            item.reset();
            FBusy = false;
        } catch (const std::exception& e) {
            // An error costs only the current item; the loop goes on with the next. Logging has
            // its own try so that a failing log cannot end the thread.
            FBusy = false;
            try {
                LogException("cache main thread: ", e, nullptr);
            } catch (const std::exception&) {
            }
        }
    }
    FBusy = false;
    // Enqueue reads this to see that the thread has ended and must be replaced.
    FRunning = false;
}

// ---------------------------------------------------------------- cache control

TCacheControl::TCacheControl() : TComponent(nullptr) {}

TCacheControl::~TCacheControl()
{
    // Goes through RemoveAt so that each list's free notification is withdrawn with its last
    // object.
    while (!FQueue.empty())
        RemoveAt(FQueue.size() - 1);
    FThread.reset();
}

void TCacheControl::Enqueue(TRFPictureList* list, int index, HWND window)
{
    TRFPictureObj* entry = list ? list->GetPicture(index) : nullptr;
    if (!entry)
        return;
    auto obj = std::make_unique<TCacheObj>();
    // The source is copied so that DoLoaded can tell whether the list still has the same picture
    // at this index.
    obj->Url = entry->Name;
    obj->Window = window;
    obj->Msg = WM_RF_REFORMAT;
    obj->List = list;
    obj->Index = index;
    FQueue.push_back(std::move(obj));
    // The queue holds a bare list pointer. If the list is freed first, Notification drops its
    // objects.
    FreeNotification(list);
    // A thread that ended on its own is replaced.
    if (FThread && !FThread->Running())
        FThread.reset();
    if (!FThread) {
        // The callback and the first source are set before Start, so the new thread never runs
        // without them.
        FThread = std::make_unique<THttpThread>();
        FThread->TimeLimitMs = g_timeLimitMs.load();
        FThread->OnLoaded = [this](TUrlObj* item) { DoLoaded(item); };
        FThread->AddUrl(entry->Name);
        FThread->Start();
    } else {
        FThread->AddUrl(entry->Name);
    }
    ++FDownloads;
}

TCacheObj* TCacheControl::FindByWindow(HWND window) const
{
    for (size_t i = FQueue.size(); i-- > 0;)
        if (FQueue[i]->Window == window)
            return FQueue[i].get();
    return nullptr;
}

// The index must be valid. DoLoaded asks this while the object at i is still in the queue, hence
// the j != i test.
bool TCacheControl::OtherForWindow(size_t i) const
{
    for (size_t j = 0; j < FQueue.size(); ++j)
        if (j != i && FQueue[j]->Window == FQueue[i]->Window)
            return true;
    return false;
}

void TCacheControl::RemoveAt(size_t i)
{
    // The list is read before the erase frees the object. Its notification is withdrawn only when
    // no other queued object uses the same list.
    TRFPictureList* list = FQueue[i]->List;
    FQueue.erase(FQueue.begin() + ptrdiff_t(i));
    if (list && std::none_of(FQueue.begin(), FQueue.end(), [list](auto& o) { return o->List == list; }))
        RemoveFreeNotification(list);
}

void TCacheControl::Notification(TComponent* component, TOperation operation)
{
    TComponent::Notification(component, operation);
    if (operation != opRemove)
        return;
    // Compares addresses only and does not touch the dying list. A download already queued still
    // runs, and its result can still go into the table.
    FQueue.erase(std::remove_if(FQueue.begin(), FQueue.end(),
                                [component](auto& o) { return o->List == component; }),
                 FQueue.end());
}

void TCacheControl::DoLoaded(TUrlObj* item)
{
    if (!item || !item->Client)
        return;
    const int status = item->Client->StatusCode();
    const std::string mime = item->Client->ContentType();
    std::unique_ptr<TGraphic> picture;
    // ok means that picture is set, so its size can be read below without another test.
    const bool ok = DownloadedEntryState(item->Result, status, mime, item->Stream, &picture) == kPicPresent;
    const int width = ok ? picture->Width() : 0;
    const int height = ok ? picture->Height() : 0;

    // Runs from the back, so RemoveAt(i) shifts only objects already visited. One finished
    // download serves all queued objects with the same source. The size is tested again in case
    // the queue shrank during an earlier pass.
    for (size_t i = FQueue.size(); i-- > 0;) {
        if (i >= FQueue.size() || FQueue[i]->Url != item->Url)
            continue;
        TCacheObj* obj = FQueue[i].get();
        try {
            TRFPictureObj* entry = obj->List ? obj->List->GetPicture(obj->Index) : nullptr;
            // The list may have been refilled since the request, so the entry at this index is
            // changed only if it still names the downloaded source.
            if (entry && entry->Name == obj->Url) {
                if (ok) {
                    // Each entry owns its picture: the first takes the one
                    // decoded, the others a copy decoded from the same bytes.
                    std::unique_ptr<TGraphic> own =
                        picture ? std::move(picture) : DecodeCachedPicture(mime, item->Stream);
                    entry->State = own ? kPicPresent : kPicNotAvailable;
                    entry->SetGraphic(std::move(own));
                } else if (entry->State == kPicPending) {
                    entry->State = kPicNotAvailable;
                }
            }
            // A window is told once, by its last queued object: a view waiting for three pictures
            // gets its message when the third is done. The post comes before RemoveAt, which frees
            // obj.
            if (!OtherForWindow(i))
                PostMessage(obj->Window, obj->Msg, obj->WParam, obj->LParam);
        } catch (const std::exception& e) {
            WriteLog(std::string("picture cache: update failed: ") + e.what());
        }
        // Outside the try, so an object whose update failed still leaves the queue and cannot hold
        // back its window's message.
        RemoveAt(i);
    }

    // Only pictures that decoded are kept: a broken or refused answer is
    // asked again by the next view.
    if (!ok || !CacheConnected())
        return;
    std::string header;
    const TStringList& lines = item->Client->Headers();
    for (int i = 0; i < lines.Count(); ++i)
        header += lines[i] + "\r\n";
    const int64_t now = CacheNowUnix();
    try {
        // One time value fills the created, last-used and last-modified columns, and the expiry
        // column gets 0. The source goes in as written, without the added scheme, because the
        // lookups search for it in that form.
        g_cacheDb->ExecSQL("INSERT INTO CACHE VALUES(?, ?, ?, ?, 0, ?, ?, ?, ?, ?, ?, ?)",
                           {item->Url, now, now, now, width, height, int64_t(item->Stream.size()), status, mime,
                            header, localdb::TBlob{item->Stream}});
    } catch (const std::exception&) {
        // An existing row (another view downloaded it too) or a failed
        // write: the next view downloads again.
    }
}

// ---------------------------------------------------------------- process-wide control

TCacheControl* GetCacheControl()
{
    // Made without a lock, so it must be called on the GUI thread. After FreeCacheControl a
    // further call makes a new control.
    if (!g_control)
        g_control = new TCacheControl();
    return g_control;
}

TCacheControl* CurrentCacheControl() { return g_control; }

void FreeCacheControl()
{
    delete g_control;
    g_control = nullptr;
}
