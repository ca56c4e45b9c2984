// The personal message store: rows of MSGS, their read and deletion
// states, and their synchronisation with the server and the user's other
// installations.

#include "IPM/messages/MsgController.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "SDK/ADOSimpleBridge.h"
#include "SDK/KYVEvents.h"
#include "SDK/StrFunctions.h"
#include "SDK/UnitLog.h"
#include "catalogue/MsgsIDStorage.h"
#include "platform/core/thread.h"
#include "platform/msg/timer.h"
#include "protocol/commands.h"
#include "session/Jobs.h"
#include "session/OnlineClient.h"
#include "session/OnlineObjects.h"

namespace {

TMsgController* g_store = nullptr;


bool NoStop()
{
    return false;
}

}  // namespace

// ---------------------------------------------------------------- life

TMsgController::TMsgController() : TComponent(nullptr), FLink(std::make_shared<TMsgStoreLink>())
{
    FLink->Store = this;
    FClient = AcquireOnlineClient(nullptr);
    FClientAcquired = true;
    FDeletionTimer = new TTimer(this);
    FDeletionTimer->SetEnabled(false);
    FDeletionTimer->SetInterval(kMsgReportDelayMs);
    FDeletionTimer->SetOnTimer(TNotifyEvent(this, &TMsgController::DeletionTick));
    FUnreadTimer = new TTimer(this);
    FUnreadTimer->SetEnabled(false);
    FUnreadTimer->SetInterval(kMsgReportDelayMs);
    FUnreadTimer->SetOnTimer(TNotifyEvent(this, &TMsgController::UnreadTick));
    FEvents = new TKYVEventsEx(this);
    FEvents->SetOnBusMessage(TBusMessageEvent(this, &TMsgController::BusMessage));
}

TMsgController::~TMsgController()
{
    FAlive.reset();
    {
        // Waits for a history answer being stored on a worker.
        std::lock_guard<std::mutex> lock(FLink->Lock);
        FLink->Store = nullptr;
    }
    if (FEvents) {
        FEvents->SetOnBusMessage(nullptr);
        FEvents->StopTimer(kMsgViewTimerId);
    }
    if (FClientAcquired)
        ReleaseOnlineClient();
}

TMsgController* AcquireMsgController()
{
    if (!g_store)
        g_store = new TMsgController();
    g_store->UseCount(+1);
    return g_store;
}

void ReleaseMsgController()
{
    if (!g_store)
        return;
    g_store->UseCount(-1);
    if (g_store->UseCount() <= 0) {
        TMsgController* s = g_store;
        g_store = nullptr;
        delete s;
    }
}

TMsgController* MsgController()
{
    return g_store;
}

void TMsgController::SetDatabase(TADOSimpleBridge* Database)
{
    const bool changed = Database != FDatabase;
    {
        // A history answer being stored finishes on the old database first.
        std::lock_guard<std::mutex> lock(FLink->Lock);
        FDatabase = Database;
    }
    if (changed && OnViewSyncDone)
        OnViewSyncDone(true);
    if (changed) {
        std::lock_guard<std::mutex> lock(FPendingLock);
        FPresumedRead.clear();
    }
    if (changed && TADOSimpleBridge::IsConnected(FDatabase))
        RetryPending();
}

void TMsgController::SetOnlineObjects(TOnlineObjContainer* Objects)
{
    FObjects = Objects;
    FUnreadSenders = Objects ? Objects->GetObject(kMsgTypeUnreadSenders, true) : nullptr;
    if (FUnreadSenders)
        FUnreadSenders->HighPriority = true;
}

// ---------------------------------------------------------------- rows

TMsgInsert TMsgController::InsertMessageEx(uint32_t ServerId, uint32_t Number, const std::string& Text,
                                           int Direction, int UserId, uint32_t Date)
{
    if (!TADOSimpleBridge::IsConnected(FDatabase) || UserId <= kMsgLowestStoredPeer)
        return TMsgInsert::Failed;
    // The text is cut at its first NUL as the stored texts always were.
    const std::string text(Text.c_str());
    try {
        const int64_t n = FDatabase->ExecSQL(
                "INSERT INTO MSGS (MSG_SER_ID, MSG_NUM_ID, USER_ID, MSG_DIRECTION, MSG_DATE, MSG_CONTENT) "
                "VALUES(?, ?, ?, ?, ?, ?)",
                {static_cast<int64_t>(ServerId), static_cast<int64_t>(Number), UserId, Direction,
                 static_cast<int64_t>(Date), text});
        return n > 0 ? TMsgInsert::Inserted : TMsgInsert::Failed;
    } catch (const std::exception& e) {
        // The key being there already is the normal end of a message that
        // came twice (live and in the history); anything else is a failure.
        try {
            TBridgeSelect q(FDatabase);
            q.Open("SELECT MSG_DIRECTION FROM MSGS WHERE MSG_SER_ID=? AND MSG_NUM_ID=?",
                   {static_cast<int64_t>(ServerId), static_cast<int64_t>(Number)});
            if (!q.Eof())
                return TMsgInsert::Duplicate;
        } catch (...) {
        }
        WriteLog(std::string("msgs insert error ") + e.what());
        return TMsgInsert::Failed;
    }
}

bool TMsgController::InsertMessage(uint32_t ServerId, uint32_t Number, const std::string& Text, int Direction,
                                   int UserId, uint32_t Date)
{
    return InsertMessageEx(ServerId, Number, Text, Direction, UserId, Date) == TMsgInsert::Inserted;
}

bool TMsgController::KeepPending(const TPending& P)
{
    std::lock_guard<std::mutex> lock(FPendingLock);
    for (const TPending& q : FPending)
        if (q.ServerId == P.ServerId && q.Number == P.Number && q.Owner == P.Owner)
            return false;
    FPending.push_back(P);
    return true;
}

int TMsgController::PendingCount()
{
    std::lock_guard<std::mutex> lock(FPendingLock);
    return static_cast<int>(FPending.size());
}

int TMsgController::RetryPending()
{
    std::vector<TPending> todo;
    if (!TADOSimpleBridge::IsConnected(FDatabase))
        return 0;
    {
        // Only the signed-in user's messages go into his database.
        std::lock_guard<std::mutex> lock(FPendingLock);
        std::vector<TPending> others;
        for (TPending& p : FPending)
            (p.Owner == FOwnUserId ? todo : others).push_back(std::move(p));
        FPending.swap(others);
    }
    int written = 0;
    for (const TPending& p : todo) {
        const TMsgInsert r = InsertMessageEx(p.ServerId, p.Number, p.Text, p.Direction, p.UserId, p.Date);
        if (r == TMsgInsert::Failed) {
            KeepPending(p);
        } else {
            ++written;
            if (OnMessageStored)
                OnMessageStored(p.UserId);
        }
    }
    if (written > 0)
        WriteLog("msgs kept in memory written: " + std::to_string(written));
    return written;
}

bool TMsgController::StoreJobMessage(TIdJob* Job, bool Read)
{
    auto* online = dynamic_cast<TOnlineJob*>(Job);
    if (!online || online->HasError())
        return false;
    const bool sent = dynamic_cast<TSIPMJob*>(Job) != nullptr;
    const int direction = sent ? kMsgOutgoing : (Read ? kMsgIncomingRead : kMsgIncomingUnread);
    const int peer = static_cast<int>(online->Id);
    if (peer <= kMsgLowestStoredPeer)
        return false;
    if (FUnreadTimer->Enabled() || direction == kMsgIncomingUnread)
        RestartUnreadTimer();
    // Rows that failed before are written first, so their order holds.
    if (PendingCount() > 0)
        RetryPending();
    const TMsgInsert r =
            InsertMessageEx(online->ServerId, online->MsgNumber, online->Text, direction, peer, online->Time);
    if (r == TMsgInsert::Duplicate) {
        if (direction != kMsgIncomingUnread)
            return false;
        // Fetched by the history just before the server pushed it.
        const uint64_t key = (static_cast<uint64_t>(online->ServerId) << 32) | online->MsgNumber;
        {
            std::lock_guard<std::mutex> lock(FPendingLock);
            if (FPresumedRead.erase(key) == 0)
                return false;
        }
        try {
            if (FDatabase->ExecSQL("UPDATE MSGS SET MSG_DIRECTION=3 WHERE MSG_DIRECTION=1 AND MSG_SER_ID=? AND "
                                   "MSG_NUM_ID=?",
                                   {static_cast<int64_t>(online->ServerId), static_cast<int64_t>(online->MsgNumber)}) == 0)
                return false;
        } catch (...) {
            return false;
        }
        RestartUnreadTimer();
        return true;
    }
    if (r == TMsgInsert::Failed) {
        // Kept and shown: the server counts it delivered, so it must not be
        // lost; the next store or opening writes it. One kept already is
        // the server's repeat.
        if (!KeepPending({online->ServerId, online->MsgNumber, online->Text, direction, peer, online->Time,
                          FOwnUserId}))
            return false;
        WriteLog("msgs: message " + std::to_string(online->ServerId) + "/" + std::to_string(online->MsgNumber) +
                 " kept in memory, its row could not be written");
        return true;
    }
    if (OnViewAddNew && FEvents)
        FEvents->StartTimer(kMsgViewTimerId, kMsgViewRefreshMs);
    if (OnMessageStored)
        OnMessageStored(peer);
    return true;
}

std::string TMsgController::GetMessageText(uint32_t ServerId, uint32_t Number)
{
    if (!TADOSimpleBridge::IsConnected(FDatabase))
        return {};
    try {
        TBridgeSelect q(FDatabase);
        q.Open("SELECT MSG_CONTENT FROM MSGS WHERE MSG_SER_ID=? AND MSG_NUM_ID=?",
               {static_cast<int64_t>(ServerId), static_cast<int64_t>(Number)});
        return q.Eof() ? std::string() : q.FieldAsString(0);
    } catch (...) {
        return {};
    }
}

uint32_t TMsgController::GetLastMessageDate()
{
    if (!TADOSimpleBridge::IsConnected(FDatabase))
        return 0;
    try {
        TBridgeSelect q(FDatabase);
        q.Open("SELECT MAX(MSG_DATE) FROM MSGS WHERE MSG_SER_ID>0");
        return q.Eof() ? 0 : static_cast<uint32_t>(q.FieldAsInt64(0));
    } catch (...) {
        return 0;
    }
}

uint32_t TMsgController::HistorySince()
{
    uint32_t since = GetLastMessageDate();
    std::lock_guard<std::mutex> lock(FPendingLock);
    for (const TPending& p : FPending)
        if (p.Owner == FOwnUserId)
            since = std::min(since, p.Date);
    return since;
}

bool TMsgController::MarkMessageDeleted(uint32_t ServerId, uint32_t Number)
{
    if (!TADOSimpleBridge::IsConnected(FDatabase))
        return false;
    try {
        return FDatabase->ExecSQL("UPDATE MSGS SET MSG_DIRECTION=6, MSG_CONTENT=NULL WHERE  MSG_DIRECTION<6 AND "
                                  "MSG_SER_ID=? AND MSG_NUM_ID=?",
                                  {static_cast<int64_t>(ServerId), static_cast<int64_t>(Number)}) > 0;
    } catch (...) {
        return false;
    }
}

void TMsgController::MarkUserMessagesRead(int UserId)
{
    if (!TADOSimpleBridge::IsConnected(FDatabase))
        return;
    try {
        if (FDatabase->ExecSQL("UPDATE MSGS SET MSG_DIRECTION=1 WHERE MSG_DIRECTION=3 AND USER_ID=?", {UserId}) > 0)
            RestartUnreadTimer();
    } catch (...) {
    }
}

void TMsgController::PurgeDeleted()
{
    if (!TADOSimpleBridge::IsConnected(FDatabase))
        return;
    try {
        // Rows deleted at the newest date stay: the next history request
        // starts there and must find their keys.
        FDatabase->ExecSQL("DELETE FROM MSGS WHERE MSG_DIRECTION=7 AND MSG_DATE<?",
                           {static_cast<int64_t>(GetLastMessageDate())});
    } catch (...) {
    }
}

void TMsgController::RestartUnreadTimer()
{
    FUnreadTimer->SetEnabled(false);
    FUnreadTimer->SetEnabled(true);
}

// ---------------------------------------------------------------- deletions

void TMsgController::DeletionTick(TObject*)
{
    SendDeletions();
}

void TMsgController::SendDeletions()
{
    if (!FClient || !FClient->IsOnline() || !TADOSimpleBridge::IsConnected(FDatabase))
        return;
    FDeletionTimer->SetEnabled(false);
    auto del = std::make_unique<TDelHistoryJob>();
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    try {
        TBridgeSelect q(FDatabase);
        q.Open("SELECT MSG_SER_ID, MSG_NUM_ID FROM MSGS  WHERE MSG_SER_ID>0 AND MSG_DIRECTION=6");
        for (; !q.Eof(); q.Next())
            entries.emplace_back(static_cast<uint32_t>(q.FieldAsInt64(0)), static_cast<uint32_t>(q.FieldAsInt64(1)));
    } catch (...) {
        FDeletionTimer->SetEnabled(true);
        return;
    }
    if (entries.empty())
        return;
    for (const auto& [server, number] : entries)
        del->AddEntry(server, number);
    auto record = std::make_unique<TSIPMJob>(0, 0, FClient->UserId(), kMsgTypeDeletion, BuildDeletionRecord(entries),
                                             0, TJobEvent(this, &TMsgController::DeletionsSent));
    record->Name = "del history record";
    record->BindReceiver(FAlive);
    if (!FClient->AddJob(record.get())) {
        FDeletionTimer->SetEnabled(true);
        return;
    }
    record.release();
    del->Name = "del history";
    if (FClient->AddJob(del.get()))
        del.release();
}

void TMsgController::DeletionsSent(TIdJob* Job)
{
    auto* record = dynamic_cast<TSIPMJob*>(Job);
    if (!record || record->HasError()) {
        FDeletionTimer->SetEnabled(true);
        return;
    }
    if (!TADOSimpleBridge::IsConnected(FDatabase))
        return;
    try {
        if (FDatabase->MsgsIDStorage)
            FDatabase->MsgsIDStorage->SaveLastID(static_cast<int>(record->ServerId), record->MsgNumber,
                                                 static_cast<int>(kMsgTypeDeletion));
        FDatabase->ExecSQL("UPDATE MSGS SET MSG_DIRECTION=7 WHERE MSG_DIRECTION=6");
    } catch (...) {
    }
}

// ---------------------------------------------------------------- unread senders

void TMsgController::UnreadTick(TObject*)
{
    PublishUnreadSenders();
}

void TMsgController::PublishUnreadSenders()
{
    if (!TADOSimpleBridge::IsConnected(FDatabase))
        return;
    FUnreadTimer->SetEnabled(false);
    if (!FUnreadSenders)
        return;
    FUnreadSenders->BeginUpdate();
    try {
        std::vector<std::string> left;
        TSyncTags& tags = FUnreadSenders->Tags();
        for (int i = 0; i < tags.Count(); ++i)
            left.push_back(tags.GetTag(i)->Name);
        TBridgeSelect q(FDatabase);
        q.Open("SELECT USER_ID, MIN(MSG_DATE) FROM MSGS  WHERE MSG_SER_ID>0 AND MSG_DIRECTION=3 GROUP BY USER_ID");
        for (; !q.Eof(); q.Next()) {
            const std::string name = std::to_string(q.FieldAsInt64(0));
            left.erase(std::remove(left.begin(), left.end(), name), left.end());
            tags.SetValue(name, std::to_string(q.FieldAsInt64(1)));
        }
        for (const std::string& name : left)
            tags.SetValue(name, "");
    } catch (...) {
    }
    FUnreadSenders->EndUpdate();
}

// ---------------------------------------------------------------- history

THistorySyncState TMsgController::MakeSyncState()
{
    THistorySyncState s;
    s.OwnUserId = FOwnUserId ? FOwnUserId : (FClient ? FClient->UserId() : 0);
    if (FUnreadSenders) {
        const TSyncTags& tags = FUnreadSenders->Tags();
        for (int i = 0; i < tags.Count(); ++i) {
            const TSyncTag* t = tags.GetTag(i);
            char* end = nullptr;
            const unsigned long id = std::strtoul(t->Name.c_str(), &end, 10);
            if (end == t->Name.c_str() || id == 0)
                continue;
            s.UnreadSince[static_cast<uint32_t>(id)] = static_cast<uint32_t>(std::strtoul(t->Value.c_str(), nullptr, 10));
        }
    }
    return s;
}

namespace {

// The sync's state travels with the group, and with it the link to the
// store its worker-thread step reaches the store through.
class TSyncStateHolder : public TObject {
public:
    THistorySyncState State;
    std::shared_ptr<TMsgStoreLink> Link;
};

void HistoryThreadDone(TSyncStateHolder* Holder, TIdJob* Group, bool& Stop, TThread* Thread)
{
    std::lock_guard<std::mutex> lock(Holder->Link->Lock);
    if (Holder->Link->Store)
        Holder->Link->Store->HistoryReceived(Group, Stop, Thread);
}

}  // namespace

bool TMsgController::SyncHistoryWithServer()
{
    if (!FClient || !TADOSimpleBridge::IsConnected(FDatabase) || !FDatabase->MsgsIDStorage)
        return false;
    if (FUnreadSenders && FUnreadSenders->IsLoading() && FEvents) {
        FSyncPending = true;
        FEvents->StartTimer(kMsgSyncTimerId, kMsgSyncWaitMs);
        return true;
    }
    return StartSync();
}

bool TMsgController::StartSync()
{
    FSyncPending = false;
    if (FEvents)
        FEvents->StopTimer(kMsgSyncTimerId);
    if (!FClient || !TADOSimpleBridge::IsConnected(FDatabase) || !FDatabase->MsgsIDStorage)
        return false;
    const uint32_t since = HistorySince();
    auto group = std::make_unique<TGroupOfJobs>();
    group->Name = "history sync";
    // A failed member does not stop the others: the deletion records are
    // wanted also when the messages' request failed.
    group->StopOnFailure = false;
    auto holder = std::make_unique<TSyncStateHolder>();
    holder->State = MakeSyncState();
    holder->Link = FLink;
    group->OnThreadDone = TJobThreadDoneEvent(holder.get(), &HistoryThreadDone);
    group->OwnedObject = std::move(holder);

    auto messages = std::make_unique<TShortMsgJobTime>(kMsgTypePersonal, since);
    messages->Command = C_GETHISTORY;
    messages->Name = "history";
    group->AddJob(messages.release());

    std::string pairs;
    const int n = FDatabase->MsgsIDStorage->ReadLastIDs(static_cast<int>(kMsgTypeDeletion), pairs);
    std::unique_ptr<TCustomShortMsgJob> deletions;
    if (n > 0) {
        deletions = std::make_unique<TShortMsgJobNumb>(kMsgTypeDeletion, pairs.data(), pairs.size());
        deletions->Command = C_GETHISTORYN;
    } else {
        deletions = std::make_unique<TShortMsgJobTime>(kMsgTypeDeletion, since);
        deletions->Command = C_GETHISTORY;
    }
    deletions->Name = "synch del history";
    group->AddJob(deletions.release());

    if (!FClient->AddJob(group.get()))
        return false;
    group.release();
    return true;
}

void TMsgController::HistoryReceived(TIdJob* Group, bool& /*Stop*/, TThread* Thread)
{
    auto* group = dynamic_cast<TGroupOfJobs*>(Group);
    auto* holder = group ? dynamic_cast<TSyncStateHolder*>(group->OwnedObject.get()) : nullptr;
    if (!group || !holder)
        return;
    THistorySyncState& state = holder->State;
    TMaxShortMsgCnt collector;
    auto terminated = [Thread] { return Thread && Thread->Terminated(); };
    for (int i = 0; i < group->JobCount(); ++i) {
        auto* job = dynamic_cast<TCustomShortMsgJob*>(group->GetJob(i));
        if (job && !job->HasError() && !job->Answer.empty()) {
            if (!TADOSimpleBridge::IsConnected(FDatabase))
                return;
            FDatabase->BeginUpdate();
            const bool whole = StoreHistoryBlock(job->Answer, state, collector, terminated);
            FDatabase->EndUpdate();
            if (!whole)
                return;
        }
        if (terminated())
            return;
    }
    if (collector.Count() > 0 && FDatabase && FDatabase->MsgsIDStorage)
        FDatabase->MsgsIDStorage->SaveMaxCounts(collector);
    PostBusMessage(RM_HISTORY_SYNCH_DONE, static_cast<WPARAM>(state.Stored), static_cast<LPARAM>(state.Deleted));
}

bool TMsgController::StoreHistoryBlock(std::string_view Data, THistorySyncState& State, TMaxShortMsgCnt& Collector,
                                       const std::function<bool()>& Terminated)
{
    const std::function<bool()>& stop = Terminated ? Terminated : std::function<bool()>(NoStop);
    return WalkHistoryRecords(Data, [&](const THistoryRecord& r) {
        if (r.TypeCode == kMsgTypePersonal) {
            const std::string text = DecodeWireText(r.Content);
            int userId;
            int direction;
            if (r.Sender == State.OwnUserId) {
                userId = static_cast<int>(r.Peer);
                direction = kMsgOutgoing;
            } else {
                userId = static_cast<int>(r.Sender);
                direction = IsStillUnread(State, r.Sender, r.Time) ? kMsgIncomingUnread : kMsgIncomingRead;
            }
            const TMsgInsert res = InsertMessageEx(r.ServerId, r.Number, text, direction, userId, r.Time);
            if (res == TMsgInsert::Inserted)
                ++State.Stored;
            if (res == TMsgInsert::Inserted && direction == kMsgIncomingRead) {
                std::lock_guard<std::mutex> lock(FPendingLock);
                FPresumedRead.insert((static_cast<uint64_t>(r.ServerId) << 32) | r.Number);
            }
            else if (res == TMsgInsert::Failed && userId > kMsgLowestStoredPeer && FDatabase)
                KeepPending({r.ServerId, r.Number, text, direction, userId, r.Time, State.OwnUserId});
        } else if (r.TypeCode == kMsgTypeDeletion) {
            // Only the user's own installations may delete his messages.
            if (r.Sender != State.OwnUserId || State.OwnUserId == 0) {
                WriteLog("deletion record " + std::to_string(r.ServerId) + "/" + std::to_string(r.Number) +
                         " of user " + std::to_string(r.Sender) + " ignored");
            } else if (ApplyDeletionRecord(r.Content, State.Deleted, stop)) {
                Collector.Add(static_cast<int>(State.OwnUserId), static_cast<int>(kMsgTypeDeletion), r.Number,
                              static_cast<int>(r.ServerId));
            }
        }
        return !stop();
    });
}

bool TMsgController::IsStillUnread(THistorySyncState& State, uint32_t UserId, uint32_t Time)
{
    if (!State.MinComputed) {
        State.MinUnread = std::numeric_limits<uint32_t>::max();
        for (const auto& [id, since] : State.UnreadSince)
            if (since != 0 && since < State.MinUnread)
                State.MinUnread = since;
        State.MinComputed = true;
    }
    if (Time < State.MinUnread)
        return false;
    const auto it = State.UnreadSince.find(UserId);
    const uint32_t since = it == State.UnreadSince.end() ? 0 : it->second;
    return since != 0 && since <= Time;
}

bool TMsgController::ApplyDeletionRecord(std::string_view Content, int& Applied,
                                         const std::function<bool()>& Terminated)
{
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    if (!ReadDeletionRecord(Content, entries))
        return false;
    for (const auto& [server, number] : entries) {
        try {
            if (FDatabase && FDatabase->ExecSQL("UPDATE MSGS SET MSG_DIRECTION=7, MSG_CONTENT=NULL WHERE  "
                                                "MSG_DIRECTION<7 AND MSG_SER_ID=? AND MSG_NUM_ID=?",
                                                {static_cast<int64_t>(server), static_cast<int64_t>(number)}) > 0)
                ++Applied;
        } catch (...) {
        }
        if (Terminated && Terminated())
            return false;
    }
    return true;
}

// ---------------------------------------------------------------- bus

void TMsgController::BusMessage(TObject*, TMessage& Message)
{
    switch (Message.Msg) {
        case WM_TIMER:
            if (Message.WParam == static_cast<WPARAM>(kMsgViewTimerId)) {
                if (OnViewAddNew)
                    OnViewAddNew();
                Message.Result = 0;  // once
            } else if (Message.WParam == static_cast<WPARAM>(kMsgSyncTimerId)) {
                Message.Result = 0;
                if (FSyncPending)
                    StartSync();
            }
            break;
        case RM_ONLINEOBJ_LOADED:
        case RM_ONLINEOBJ_NOTLOADED:
        case RM_ONLINEOBJ_RCVED_NOTMOD:
        case RM_ALLONLINEOBJRCVED:
            if (FSyncPending && (!FUnreadSenders || !FUnreadSenders->IsLoading()))
                StartSync();
            break;
        case RM_KYVCENTER_OFFLINE:
            FSyncPending = false;
            break;
        case RM_TOTAL_CLOSE:
        case RM_USER_WILL_BEE_OFFLINE:
            PublishUnreadSenders();
            SendDeletions();
            break;
        case RM_HISTORY_SYNCH_DONE:
            if (OnViewSyncDone && (Message.LParam > 0 || Message.WParam > 0))
                OnViewSyncDone(Message.LParam > 0);
            break;
        default:
            break;
    }
}
