#pragma once
// TMsgController: the store of the signed-in user's personal messages, in
// table MSGS of his history database, with their read and deletion states.
//
// Beside plain storage it fetches the message history from the server at
// every going online (what arrived while the client was closed, and the
// deletion records of the user's other installations), reports messages
// deleted here to the server's history and to the other installations (a
// record of type 60/4 addressed to the user himself), applies such records
// when they come back from the user's own id, and publishes the contacts
// whose unread messages wait as the server-kept object 41/3, so that every
// installation shows the same unread marks.
//
// A message counts as received once it is in MSGS. When its row cannot be
// written (a failure other than the key being there already) it is kept in
// memory, logged, and written again at the next store or opening of the
// database; meanwhile the history requests start no later than its time, so
// a message the server confirmed is never lost silently.
//
// One process-wide instance (AcquireMsgController). GUI thread, except the
// worker-thread steps named below, which run on a server connection's
// worker while a history answer is being finished.
// Texts are windows-1251.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "IPM/messages/MsgRecords.h"
#include "platform/core/object.h"

class TADOSimpleBridge;
class TIdJob;
class TKYVEventsEx;
class TMsgController;
class TMaxShortMsgCnt;
class TOnlineClient;
class TOnlineObjContainer;
class TOnlineObjInfo;
class TThread;
class TTimer;
struct TMessage;

// Values of MSG_DIRECTION.
constexpr int kMsgIncomingRead = 1;
constexpr int kMsgOutgoing = 2;
constexpr int kMsgIncomingUnread = 3;
constexpr int kMsgDeletedHere = 6;      // content cleared, deletion not yet reported
constexpr int kMsgDeletionReported = 7; // content cleared
// Rows below this direction are the visible messages.
constexpr int kMsgFirstHidden = 6;

// Messages whose other party has an id up to this are never stored.
constexpr int kMsgLowestStoredPeer = 200;

// Type codes: personal message, deletion record (60/4), unread senders (41/3).
constexpr uint32_t kMsgTypePersonal = 4;
constexpr uint32_t kMsgTypeDeletion = (60u << 8) | 4u;        // 15364
constexpr uint32_t kMsgTypeUnreadSenders = (41u << 8) | 3u;

// Interval of the deletion and unread timers, ms.
constexpr uint32_t kMsgReportDelayMs = 30000;
// Delay of the bound list view's refresh after a stored message, ms.
constexpr uint32_t kMsgViewRefreshMs = 800;
// The bus listener's timer of that refresh.
constexpr intptr_t kMsgViewTimerId = 11;
// How long a history synchronisation waits for the unread-senders object
// from the server (which decides what arrives unread), and its timer.
constexpr uint32_t kMsgSyncWaitMs = 10000;
constexpr intptr_t kMsgSyncTimerId = 12;

// Outcome of writing one row.
enum class TMsgInsert { Inserted, Duplicate, Failed };

// The content of a deletion record for the entries: marker 01 01 00 18,
// the byte length of the entries, then the entries.
std::string BuildDeletionRecord(const std::vector<std::pair<uint32_t, uint32_t>>& Entries);

// The worker-thread state of one history synchronisation: what it needs of
// the GUI side, taken when it starts, and its counts.
struct THistorySyncState {
    uint32_t OwnUserId = 0;
    // The unread-senders object's tags when the sync started: user id ->
    // oldest unread time (0 for an empty tag).
    std::map<uint32_t, uint32_t> UnreadSince;
    bool MinComputed = false;
    uint32_t MinUnread = 0;
    int Stored = 0;
    int Deleted = 0;
};

// What a history answer's worker-thread step reaches the store through:
// cleared when the store goes, and held while the step runs, so neither the
// store nor its database is freed under it.
struct TMsgStoreLink {
    std::mutex Lock;
    TMsgController* Store = nullptr;
};

class TMsgController : public TComponent {
public:
    // Acquires the process-wide online client (released when freed).
    TMsgController();
    ~TMsgController() override;

    // ---- binding
    // Binds the history database (not owned) or none; pending rows kept in
    // memory are written to a newly bound database.
    void SetDatabase(TADOSimpleBridge* Database);
    TADOSimpleBridge* Database() const { return FDatabase; }
    // The server-kept objects of the user (not owned): the unread-senders
    // object is taken from them.
    void SetOnlineObjects(TOnlineObjContainer* Objects);
    TOnlineObjInfo* UnreadSenders() const { return FUnreadSenders; }
    // The session (the process-wide one unless a test gives another; not
    // owned beyond the reference the constructor took).
    TOnlineClient* OnlineClient() const { return FClient; }
    void SetOnlineClient(TOnlineClient* Client) { FClient = Client; }
    // The signed-in user (the history's own id); the hub sets it.
    void SetOwnUserId(uint32_t Id) { FOwnUserId = Id; }
    uint32_t OwnUserId() const { return FOwnUserId; }

    // ---- rows (GUI thread, and the worker-thread steps)
    // One row; false without a database, for a peer id of 200 or below,
    // and on any failure. The outcome tells a duplicate from a failure.
    bool InsertMessage(uint32_t ServerId, uint32_t Number, const std::string& Text, int Direction, int UserId,
                       uint32_t Date);
    TMsgInsert InsertMessageEx(uint32_t ServerId, uint32_t Number, const std::string& Text, int Direction,
                               int UserId, uint32_t Date);
    // Stores the message of a finished send (TSIPMJob, outgoing, with its
    // confirmation's numbers and time) or receive job (1 when Read, else 3).
    // True when the row was written or, its write having failed or no
    // database being bound yet, the message is kept to be written later
    // (into the database of the user it came for); false for a failed job,
    // a peer of 200 or below, or a message already stored.
    bool StoreJobMessage(TIdJob* Job, bool Read);
    std::string GetMessageText(uint32_t ServerId, uint32_t Number);
    // The newest stored date of a numbered message; 0 when none.
    uint32_t GetLastMessageDate();
    // Where the next history request starts: the newest stored date, but no
    // later than the oldest message still waiting to be written.
    uint32_t HistorySince();
    bool MarkMessageDeleted(uint32_t ServerId, uint32_t Number);
    void MarkUserMessagesRead(int UserId);
    void PurgeDeleted();
    // Messages kept in memory because their row could not be written.
    int PendingCount();
    // Writes the kept messages again; answers how many were written.
    int RetryPending();

    // ---- synchronisation
    // Queues the history request group; false when nothing was queued.
    // While the unread-senders object is still coming from the server the
    // request waits for it (up to kMsgSyncWaitMs), so that messages read
    // on another installation arrive read.
    bool SyncHistoryWithServer();
    bool SyncPending() const { return FSyncPending; }
    void SendDeletions();
    void DeletionsSent(TIdJob* Job);
    void PublishUnreadSenders();

    // Worker thread: the group's finishing step.
    void HistoryReceived(TIdJob* Group, bool& Stop, TThread* Thread);
    // Worker thread (or a test): walks one answer's records; false when
    // Terminated answered true.
    bool StoreHistoryBlock(std::string_view Data, THistorySyncState& State, TMaxShortMsgCnt& Collector,
                           const std::function<bool()>& Terminated);
    bool IsStillUnread(THistorySyncState& State, uint32_t UserId, uint32_t Time);
    // Marks the record's entries deleted; false for a record that cannot be
    // read or when Terminated answered true. Counts changed rows in Applied.
    bool ApplyDeletionRecord(std::string_view Content, int& Applied, const std::function<bool()>& Terminated);
    // The snapshot of the unread-senders object a sync starts with (GUI thread).
    THistorySyncState MakeSyncState();

    // ---- timers and bus
    TTimer* DeletionTimer() const { return FDeletionTimer; }
    TTimer* UnreadTimer() const { return FUnreadTimer; }
    // The bound list view's refresh (set by the view; none: nothing).
    std::function<void()> OnViewAddNew;
    std::function<void(bool Reload)> OnViewSyncDone;
    // A message was stored (sent, received or fetched): listeners refresh.
    // (user id)
    std::function<void(int UserId)> OnMessageStored;

    void UseCount(int Delta) { FUseCount += Delta; }
    int UseCount() const { return FUseCount; }

private:
    struct TPending {
        uint32_t ServerId, Number;
        std::string Text;
        int Direction, UserId;
        uint32_t Date;
        uint32_t Owner;  // the signed-in user it was received for
    };
    void BusMessage(TObject* Sender, TMessage& Message);
    void DeletionTick(TObject* Sender);
    void UnreadTick(TObject* Sender);
    void RestartUnreadTimer();
    // False when that message is kept already.
    bool KeepPending(const TPending& P);

    TADOSimpleBridge* FDatabase = nullptr;
    std::shared_ptr<TMsgStoreLink> FLink;
    TOnlineClient* FClient = nullptr;
    bool FClientAcquired = false;
    TOnlineObjContainer* FObjects = nullptr;
    TOnlineObjInfo* FUnreadSenders = nullptr;
    uint32_t FOwnUserId = 0;
    int FUseCount = 0;
    TTimer* FDeletionTimer = nullptr;  // owned as components
    TTimer* FUnreadTimer = nullptr;
    TKYVEventsEx* FEvents = nullptr;
    std::mutex FPendingLock;
    std::vector<TPending> FPending;  // rows waiting to be written
    bool FSyncPending = false;       // a sync waits for the unread senders
    // Messages the history stored as read only because no installation had
    // published them unread; the server pushing one of them afterwards
    // shows that none received it: it becomes unread. Under FPendingLock.
    std::set<uint64_t> FPresumedRead;
    // Bound to the deletion record sent: its confirmation coming back after
    // the controller was freed finds it gone.
    std::shared_ptr<const void> FAlive = std::make_shared<int>(0);
    bool StartSync();
};

// The process-wide store: made by the first acquire; freed by the last
// release. GUI thread.
TMsgController* AcquireMsgController();
void ReleaseMsgController();
// The store while it exists, else nullptr.
TMsgController* MsgController();
