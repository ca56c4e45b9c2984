#pragma once
// The catalogue receiver: keeps the local catalogue (the model and the
// catalogue database) up to date from the server.
//
// TKYVCatalogRcv is a server-message object: it subscribes to the catalogue
// message groups of the loaded sections, asks for the catalogue messages
// newer than the highest numbers stored locally (C_GETINFON, or C_GETINFOT
// from time 0 when none are stored), takes every incoming catalogue
// message, and asks the server (C_GETCATALOGUE / C_GETCATALOGUE2) for the
// elements the model knows only as placeholders.
//
// Its worker TKYVCatThread decodes the messages into update records,
// writes them to the catalogue database under the bridge's lock, and then,
// on the GUI thread, applies them to the model and stores the new message
// numbers.
//
// Only the server's own catalogue messages are applied: a message whose
// sender word is not 0 (another user's) is dropped and logged. The stored
// message numbers advance only when every record of the batch was written
// or failed as a "no row" or "duplicate" case; after a database error they
// stay, so the next request fetches the same messages again.
//
// Threads: the receiver runs on the GUI thread; the worker decodes and
// writes on its own thread and touches the model only in DoBatchDone (GUI
// thread, synchronous hand-over). The catalogue client must outlive the
// receiver, or be unbound first (SetCatalogClient(nullptr)).

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/CatalogRecords.h"
#include "catalogue/MsgsIDStorage.h"
#include "session/ProgressThread.h"
#include "session/ServerMessages.h"

class TBaseCatalogClient;
class TBaseElement;
class TGroupOfJobs;
class TIdJob;
class TMaxShortMsgCnt;
class TMsgsIDStorage;
class TSendBufJob;
class TTimer;
class TKYVCatalogRcv;

// (sender, text)
using TCatRcvLogEvent = TEvent<TObject*, const std::string&>;

// One catalogue section: its message group and its catalogues, as the
// model loads them (first link list, second link list, element list).
struct TCatalogSection {
    uint32_t Group = 0;
    std::vector<int> LinkCatalogs1;
    std::vector<int> LinkCatalogs2;
    std::vector<int> Catalogs;
};

// The six sections 0..5.
const std::vector<TCatalogSection>& CatalogSections();

// The number under which the message numbers of group 1005 are kept.
constexpr uint32_t kCatalogCountsType = kSectionStoredType;
// The group of the full catalogue messages (records from byte 20).
constexpr uint32_t kFullCatalogGroup = kStoreFullCatalogMsgType;
// Placeholder requests are sent this long after the last one.
constexpr uint32_t kElementRequestDelayMs = 10000;
// Entries (12 bytes each) of one element request; a request that is full
// waits for the timer and a new one takes the next elements, so no request
// body comes near the protocol's frame limit.
constexpr int kMaxRequestEntries = 8192;

class TKYVCatThread : public TProgressThread {
public:
    // Not started (the receiver starts it).
    explicit TKYVCatThread(TKYVCatalogRcv* AOwner);
    // Stops the thread and waits for it.
    ~TKYVCatThread() override;

    // Binds the model and store (not owned). GUI thread, between batches.
    void SetCatalogClient(TBaseCatalogClient* AClient) { FClient.store(AClient); }
    TBaseCatalogClient* CatalogClient() const { return FClient.load(); }

    // Worker thread: one catalogue message. Counts it, decodes it into the
    // store's records and notes its number for the message-number store; an
    // exception becomes the line "Error on Process ShortMessage ID=...".
    void ProcessMessage(uint32_t ServerId, uint32_t MsgNumber, std::string_view Text, uint32_t Type, uint32_t Time);
    // GUI thread: applies the written records to the model, stores the
    // message numbers, logs the outcome and flushes the lines.
    void DoBatchDone() override;

    // Counts of the current batch (tests).
    int MessageCount() const { return FMsgCount.load(); }
    int WrittenCount() const { return FWrittenCount.load(); }
    int RefusedCount() const { return FRefusedCount.load(); }
    bool DbErrorInBatch() const { return FDbError.load(); }
    // Batches finished (DoBatchDone ran), for tests waiting on the worker.
    int BatchesDone() const { return FBatches.load(); }

protected:
    void Execute() override;

private:
    struct TProgressGuard;

    // Steps 2 and 3 of a batch (worker thread).
    void RunBatch();
    // Decodes every collected message; the sender check happens here.
    void DecodeMessages();
    // Writes the pending records under the bridge's lock; false when the
    // thread was told to stop meanwhile.
    bool WriteRecords();
    // Non-blocking progress reports to the GUI thread.
    void QueueProgressBegin(const std::string& Caption, int Total);
    void QueueProgress(int Position);

    TKYVCatalogRcv* FOwner;
    std::atomic<TBaseCatalogClient*> FClient{nullptr};
    std::unique_ptr<TMaxShortMsgCnt> FCounts;  // worker in a batch, GUI in DoBatchDone
    std::atomic<int> FMsgCount{0};
    std::atomic<int> FWrittenCount{0};
    std::atomic<int> FRefusedCount{0};
    std::atomic<bool> FDbError{false};
    std::atomic<int> FBatches{0};
    int FProgressPos = 0;
    std::shared_ptr<TProgressGuard> FGuard;
};

class TKYVCatalogRcv : public TBaseSendKyvScrObject {
public:
    // The section table, the message-number store and the worker (started
    // at once). The worker's lines go to OnLog prefixed "Thread: ".
    explicit TKYVCatalogRcv(TComponent* AOwner = nullptr);
    // Stops the worker, drops the model's unknown-element handler and the
    // element requests not sent.
    ~TKYVCatalogRcv() override;

    // Binds the model (and its database) for the receiver and the worker,
    // and the message-number store to the catalogue database.
    void SetCatalogClient(TBaseCatalogClient* AClient);
    TBaseCatalogClient* CatalogClient() const { return FClient; }

    // Nothing for a loaded section or one outside 0..5; otherwise marks it
    // loaded, loads its catalogues from the database into the model and,
    // when online, subscribes and requests its group; the group joins the
    // loaded groups.
    void LoadTable(int Section);
    bool IsSectionLoaded(int Section) const;
    const std::vector<uint32_t>& LoadedGroups() const { return FLoadedGroups; }

    // Hands an error-free job to the worker (which takes it over): true.
    // A TGroupOfJobs stays the caller's: only its error-free members move.
    // False for no job, no worker or a failed job (the job stays the
    // caller's). The contact list uses it for kind-10 catalogue updates.
    bool QueueJob(TIdJob* Job);

    // The model's unknown-element handler: notes the element for the next
    // C_GETCATALOGUE (users: C_GETCATALOGUE2) request, sent
    // kElementRequestDelayMs after the last call.
    void RequestElement(TBaseElement* Element);
    // The request timer's handler: sends the pending requests when online.
    void RequestTimerFired(TObject* Sender);

    // Subscribes to the groups (C_SUBSCRIBEPM); true when queued. Online
    // only.
    bool SubscribeTypes(const std::vector<uint32_t>& Groups);
    // Asks for the groups' new messages (C_GETINFON / C_GETINFOT); true when
    // queued. Online, with a catalogue client, only.
    bool RequestLoad(const std::vector<uint32_t>& Groups);
    // Completion of RequestLoad's jobs (GUI thread).
    void LoadDone(TIdJob* Job);

    // ---- Server-message object ----
    bool IsBusy() const override;
    bool HandlesType(uint32_t AGroup) const override;
    void ProcessMessage(TIdJob* Job, bool& FreeAfterDelivery, bool& Handled) override;
    // The base, then the model's unknown-element handler is removed.
    void Reset() override;

    // Hands the text to OnLog; any failure is ignored.
    void Log(const std::string& Text);
    // Gives the model the unknown-element handler (GUI thread).
    void InstallUnknownElementHandler();

    TKYVCatThread* Worker() const { return FWorker.get(); }
    TMsgsIDStorage* MsgsStorage() const { return FStorage.get(); }
    TTimer* RequestTimer() const { return FRequestTimer; }
    // The pending element requests (not owned by the caller), or nullptr.
    TSendBufJob* ElementRequest() const { return FElementRequest.get(); }
    TSendBufJob* UserRequest() const { return FUserRequest.get(); }
    // Requests that filled up and wait for the timer.
    int FullRequestCount() const { return static_cast<int>(FFullRequests.size()); }

    TCatRcvLogEvent OnLog;
    // The delay of the element requests; tests shorten it.
    uint32_t RequestDelayMs = kElementRequestDelayMs;

protected:
    bool DoSendFirst() override;
    bool DoSendNext() override;

private:
    void WorkerMessages(TThread* Sender, TStringList* Lines);
    bool IsOnlineNow() const;
    // Queues a group that has members on the online client; true when it
    // took the group over.
    bool QueueGroup(std::unique_ptr<TGroupOfJobs> Group);

    TBaseCatalogClient* FClient = nullptr;  // not owned
    std::vector<bool> FLoadedSections;
    std::vector<uint32_t> FLoadedGroups;
    std::unique_ptr<TMsgsIDStorage> FStorage;
    TTimer* FRequestTimer = nullptr;  // owned as a component
    std::unique_ptr<TSendBufJob> FElementRequest;
    std::unique_ptr<TSendBufJob> FUserRequest;
    std::vector<std::unique_ptr<TSendBufJob>> FFullRequests;  // full, in order, sent first
    bool FFetching = false;
    // Bound to the load requests: one coming back after this object was
    // freed finds it gone.
    std::shared_ptr<const void> FAlive = std::make_shared<int>(0);
    // Declared last: destroyed first, while the members it reaches exist.
    std::unique_ptr<TKYVCatThread> FWorker;
};
