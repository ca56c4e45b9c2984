/*
 * Keeps the user's comments on catalogue elements in the local COMMENTS table and exchanges them
 * with the message history on the server. A local edit is written with CM_STATE 1 and noted in
 * FPending; SendPending sends such rows and CommentsSent sets them to 0. StartSync asks for
 * records since the newest stored one, SyncAnswered applies them, and only then may local changes
 * go out. FGeneration rises with a new client or database, so answers that belong to an earlier
 * one are recognised and ignored.
 */
#include "IPM/messages/ElementComments.h"

#include <memory>

#include "IPM/messages/SyncCallHistory.h"
#include "IPM/messages/HistorySql.h"
#include "IPM/messages/SyncRecords.h"
#include "SDK/ADOSimpleBridge.h"
#include "SDK/StrFunctions.h"
#include "SDK/UnitLog.h"
#include "SDK/base64.h"
#include "platform/core/datetime.h"
#include "platform/core/format.h"
#include "session/Jobs.h"
#include "session/OnlineClient.h"

namespace {

// Holds the first controller created; a further one does not replace it while it lives.
TControlComments* GInstance = nullptr;

// Session callbacks reach the controller through the global instance, so a
// job that comes back after the controller was freed touches nothing.
struct TCallbacks {
    static void Answer(TCallbacks*, TCustomShortMsgJob* Job, bool& Free)
    {
        if (GInstance) GInstance->SyncAnswered(Job, Free);
    }
    static void Sent(TCallbacks*, TIdJob* Job)
    {
        if (GInstance) GInstance->CommentsSent(Job);
    }
};
// The events of running jobs are bound to this object, which outlives any controller.
TCallbacks GCallbacks;

// Runs one statement; false (logged) on failure.
bool Exec(TADOSimpleBridge* Db, std::string_view Sql, const localdb::TDbParams& Params, int64_t* Changed = nullptr)
{
    return ExecHistorySql(Db, Sql, Params, "comments", Changed);
}


}  // namespace

int64_t CommentsUtcNow() { return LocalDateTimeToUnix(Now()); }

TControlComments* ControlComments() { return GInstance; }

std::string GetElementComment(uint32_t ElId, uint32_t CatId)
{
    return GInstance ? GInstance->GetOwnComment(ElId, CatId) : std::string();
}

void SetElementComment(uint32_t ElId, uint32_t CatId, const std::string& Text)
{
    // Date 0 makes SetOwnComment skip an unchanged text and stamp a changed one with the current
    // time.
    if (GInstance) GInstance->SetOwnComment(ElId, CatId, 0, Text);
}

// 0 stands for no stored date, no connection and a failed query alike.
int64_t ReadSyncDate(uint32_t TypeCode, TADOSimpleBridge* Db)
{
    if (!TADOSimpleBridge::IsConnected(Db)) return 0;
    try {
        TBridgeSelect q(Db);
        q.Open("SELECT SYS_Date FROM SYSTEMDB WHERE SYS_ID=?", {DbU32(TypeCode)});
        return q.Eof() ? 0 : q.FieldAsInt64(0);
    } catch (...) {
        return 0;
    }
}

void WriteSyncDate(uint32_t TypeCode, int64_t Date, TADOSimpleBridge* Db)
{
    int64_t changed = 0;
    // A failed UPDATE ends here; the INSERT is for the case where it ran and matched no row.
    if (!Exec(Db, "UPDATE SYSTEMDB SET SYS_Date=? WHERE SYS_ID=?", {DbI64(Date), DbU32(TypeCode)}, &changed)) return;
    // There is no column list, so the values depend on the column order of SYSTEMDB.
    if (changed == 0) Exec(Db, "INSERT INTO SYSTEMDB VALUES(?, 0, ?, NULL)", {DbU32(TypeCode), DbI64(Date)});
}

TControlComments::TControlComments(TComponent* AOwner) : TComponent(AOwner)
{
    if (!GInstance) GInstance = this;
}

TControlComments::~TControlComments()
{
    if (GInstance == this) GInstance = nullptr;
    // The global pointer is already cleared at this point, so a callback arriving during the
    // detach finds no controller.
    SetClient(nullptr);
}

void TControlComments::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FClient) FClient = nullptr;
}

void TControlComments::SetClient(TOnlineClient* Client)
{
    if (ReplaceComponentRef(FClient, Client)) ++FGeneration;
}

void TControlComments::SetDatabase(TADOSimpleBridge* Db)
{
    const bool changed = Db != FDb;
    // A request sent under generation 4 comes back carrying 4. Once the database has changed and
    // the counter is 5, SyncAnswered drops it, and records meant for the old database do not land
    // in the new one.
    if (changed) ++FGeneration;
    FDb = Db;
    if (TSyncCallHistory* calls = SyncCallHistory()) calls->SetDatabase(Db);
    // The pending list mirrors the rows of one database, so it is read again after FDb is set.
    // This can reset FDb to null on failure, which the condition below then sees.
    ReloadPending();
    // The database is announced by a posted message, which may arrive after
    // the session has started its sync: the answer to that request belongs
    // to no database (it is dropped by its generation), so the sync is asked
    // again for this one.
    if (changed && (FState == kSyncRequesting || FState == kSyncInStep) && TADOSimpleBridge::IsConnected(FDb) &&
        FClient && FClient->IsOnline())
        StartSync();
}

void TControlComments::ReloadPending()
{
    // Cleared before the connection test, so that without a database no entries of the previous
    // one remain.
    FPending.clear();
    if (!TADOSimpleBridge::IsConnected(FDb)) return;
    try {
        TBridgeSelect q(FDb);
        q.Open("SELECT CM_SER_ID, CM_NUM_ID, CM_ELID, CM_CATID, CM_DATEMOD FROM COMMENTS WHERE CM_STATE=1");
        for (; !q.Eof(); q.Next()) {
            TModCmInfo m;
            m.SerId = static_cast<uint32_t>(q.FieldAsInt64(0));
            m.NumId = static_cast<uint32_t>(q.FieldAsInt64(1));
            m.ElId = static_cast<uint32_t>(q.FieldAsInt64(2));
            m.CatId = static_cast<uint32_t>(q.FieldAsInt64(3));
            m.DateMod = q.FieldAsInt64(4);
            FPending.push_back(m);
        }
    } catch (const std::exception& e) {
        WriteLog(std::string("comments: the database does not answer: ") + e.what(), 1);
        FPending.clear();
        // After a failed read the database is treated as absent: the half-read list is dropped and
        // later calls fail their connection test until SetDatabase is called again.
        FDb = nullptr;
    }
}

// The four numbers are the same key that the UPDATE statements use for a row. The pointer goes
// into the vector, so it is good only until an entry is added or erased.
TModCmInfo* TControlComments::FindPending(uint32_t SerId, uint32_t NumId, uint32_t ElId, uint32_t CatId)
{
    for (TModCmInfo& m : FPending)
        if (m.SerId == SerId && m.NumId == NumId && m.ElId == ElId && m.CatId == CatId) return &m;
    return nullptr;
}

void TControlComments::DropPending(uint32_t SerId, uint32_t NumId, uint32_t ElId, uint32_t CatId)
{
    for (auto it = FPending.begin(); it != FPending.end(); ++it)
        if (it->SerId == SerId && it->NumId == NumId && it->ElId == ElId && it->CatId == CatId) {
            FPending.erase(it);
            // Must leave the loop here, as the erase has made the iterator invalid.
            return;
        }
}

std::string TControlComments::GetOwnComment(uint32_t ElId, uint32_t CatId)
{
    if (!TADOSimpleBridge::IsConnected(FDb)) return std::string();
    try {
        TBridgeSelect q(FDb);
        q.Open("SELECT CM_CONTENT FROM COMMENTS WHERE CM_SER_ID=0 AND CM_NUM_ID=0 AND CM_SYSID=0 AND CM_ELID=? AND "
               "CM_CATID=?",
               {DbU32(ElId), DbU32(CatId)});
        return q.Eof() ? std::string() : q.FieldAsString(0);
    } catch (...) {
        return std::string();
    }
}

// True means the text is stored, or was already the same; it does not mean sent. A caller that
// passes a date other than 0 skips the comparison, and the row is written and queued even with an
// unchanged text.
bool TControlComments::SetOwnComment(uint32_t ElId, uint32_t CatId, int64_t Date, const std::string& Text)
{
    if (Date == 0) {
        // A missing row reads as an empty text, so clearing a comment that does not exist writes
        // nothing. Clearing an existing one stores an empty text, which is sent like any other
        // change.
        if (GetOwnComment(ElId, CatId) == Text) return true;
        Date = CommentsUtcNow();
    }
    int64_t changed = 0;
    if (!Exec(FDb,
              "UPDATE COMMENTS SET CM_STATE=1, CM_SYSID=0, CM_DATEMOD=?, CM_CONTENT=? WHERE CM_SER_ID=0 AND "
              "CM_NUM_ID=0 AND CM_ELID=? AND CM_CATID=?",
              {DbI64(Date), Text, DbU32(ElId), DbU32(CatId)}, &changed))
        return false;
    // A new row gets CM_DATE 0 because no server record exists for it yet, and so it does not move
    // the starting point that StartSync takes from MAX(CM_DATE).
    if (changed == 0 &&
        !Exec(FDb,
              "INSERT INTO COMMENTS (CM_SER_ID, CM_NUM_ID, CM_ELID, CM_CATID, CM_SYSID, CM_STATE, CM_DATE, "
              "CM_DATEMOD, CM_CONTENT, CM_DELSERID, CM_DELNUMID) VALUES (0, 0, ?, ?, 0, 1, 0, ?, ?, 0, 0)",
              {DbU32(ElId), DbU32(CatId), DbI64(Date), Text}))
        return false;
    // There is one entry for a key. A second edit just moves its date, and CommentsSent uses that
    // date to notice an edit made during a send.
    if (TModCmInfo* m = FindPending(0, 0, ElId, CatId)) {
        m->DateMod = Date;
    } else {
        TModCmInfo n;
        n.ElId = ElId;
        n.CatId = CatId;
        n.DateMod = Date;
        FPending.push_back(n);
    }
    // Does nothing while offline, out of step or already sending; the row stays at state 1 and
    // goes with a later send.
    SendPending();
    return true;
}

// Keeps a record that ReadCommentRecord could not read. The content is stored as Base64, so that
// arbitrary bytes fit a text column.
void TControlComments::StoreUnknownMessage(uint32_t SerId, uint32_t NumId, std::string_view Content, uint8_t QtType,
                                           uint32_t Sender, int32_t TimeAlive, uint32_t Time, uint32_t TypeCode)
{
    Exec(FDb,
         "INSERT INTO UNKNOWNMSGS (UN_SER_ID, UN_NUM_ID, UN_TYPE, UN_SENDER, UN_DATE, UN_TTL, UN_QTTYPE, "
         "UN_CONTENTB64) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
         {DbU32(SerId), DbU32(NumId), DbU32(TypeCode), DbU32(Sender), DbU32(Time), DbI64(TimeAlive), DbI64(QtType), EncodeBase64(Content)});
}

void TControlComments::StartSync()
{
    if (!FClient) return;
    // While the state is kSyncRequesting SendPending holds back, so local changes wait until the
    // server's records have been compared with them.
    FState = kSyncRequesting;
    // Stays 0, which asks from the beginning, when there is no database or the query fails.
    int64_t since = 0;
    if (TADOSimpleBridge::IsConnected(FDb)) {
        try {
            TBridgeSelect q(FDb);
            // CM_DATE is the time of the server record. The time of a local edit is in CM_DATEMOD
            // and must not be used here, as it could skip records not yet received.
            q.Open("SELECT MAX(CM_DATE) FROM COMMENTS");
            if (!q.Eof()) since = q.FieldAsInt64(0);
        } catch (...) {
        }
    }
    // From the second of the newest stored record on, not the one after:
    // another installation's record of that same second would never come
    // otherwise. Records applied twice leave the same rows.
    if (!FClient->RequestHistoryByTime(kCommentsTypeCode, static_cast<uint32_t>(since), "comments", nullptr,
                                       FGeneration, TShortMsgAnswerEvent(&GCallbacks, &TCallbacks::Answer),
                                       nullptr))
        FState = kSyncNeeded;
    if (TSyncCallHistory* calls = SyncCallHistory()) calls->StartSync();
}

// Only marks the state. Sending is blocked until StartSync has run and its answer has been
// applied.
void TControlComments::RequestSync()
{
    FState = kSyncNeeded;
    if (TSyncCallHistory* calls = SyncCallHistory()) calls->RequestSync();
}

void TControlComments::SyncAnswered(TCustomShortMsgJob* Job, bool&)
{
    if (Job->CallerValue != FGeneration) return;  // asked for another database or session
    if (Job->HasError()) {
        FState = kSyncNeeded;
        return;
    }
    std::vector<std::unique_ptr<TObject>> records;
    Job->ParseRecords(records);
    for (auto& r : records) {
        // The unchecked cast relies on ParseRecords producing nothing but TCustomShortMsgInfo
        // objects.
        auto* info = static_cast<TCustomShortMsgInfo*>(r.get());
        if (!info->Text.empty()) ApplyRecord(*info);
    }
    // Set after the loop and before SendPending, which refuses any other state. Pending changes
    // that lost to a newer record have left FPending by now.
    FState = kSyncInStep;
    SendPending();
}

void TControlComments::ApplyRecord(const TCustomShortMsgInfo& Record)
{
    const uint32_t own = FClient ? FClient->UserId() : 0;
    // Comments are records the user sends to himself, so another sender's record is not applied.
    // Without a client the own id is 0.
    if (Record.Id != own) {
        WriteLogFmt("comments: a record %u:%u from %u, not from the user %u, dropped", Record.ServerId,
                    Record.MsgNumber, Record.Id, own);
        return;
    }
    TCommentRecord c;
    if (!ReadCommentRecord(Record.Text, c)) {
        StoreUnknownMessage(Record.ServerId, Record.MsgNumber, Record.Text, RecordQtType(Record.Text), Record.Id,
                            Record.TimeAlive, Record.Time, Record.TypeCode);
        return;
    }
    if (TModCmInfo* m = FindPending(c.SerId, c.NumId, c.ElId, c.CatId)) {
        // With a pending edit of 1000, a record of 900 is ignored and the row stays at state 1 to
        // be sent. A record of 1000 or later replaces the local text.
        if (static_cast<int64_t>(Record.Time) < m->DateMod) return;  // the local change is newer
        DropPending(c.SerId, c.NumId, c.ElId, c.CatId);
    }
    int64_t changed = 0;
    // CM_DELSERID and CM_DELNUMID keep the number of the record that holds this text, so that a
    // later send can delete it once a newer one takes its place.
    if (!Exec(FDb,
              "UPDATE COMMENTS SET CM_STATE=0, CM_DELSERID=?, CM_DELNUMID=?, CM_DATE=?, CM_SYSID=?, CM_CONTENT=? "
              "WHERE CM_SER_ID=? AND CM_NUM_ID=? AND CM_ELID=? AND CM_CATID=?",
              {DbU32(Record.ServerId), DbU32(Record.MsgNumber), DbU32(Record.Time), DbU32(c.SysId), c.Text, DbU32(c.SerId), DbU32(c.NumId),
               DbU32(c.ElId), DbU32(c.CatId)},
              &changed))
        return;
    if (changed == 0)
        Exec(FDb,
             "INSERT INTO COMMENTS (CM_SER_ID, CM_NUM_ID, CM_ELID, CM_CATID, CM_SYSID, CM_STATE, CM_DATE, "
             "CM_DATEMOD, CM_CONTENT, CM_DELSERID, CM_DELNUMID) VALUES (?, ?, ?, ?, ?, 0, ?, 0, ?, ?, ?)",
             {DbU32(c.SerId), DbU32(c.NumId), DbU32(c.ElId), DbU32(c.CatId), DbU32(c.SysId), DbU32(Record.Time), c.Text, DbU32(Record.ServerId),
              DbU32(Record.MsgNumber)});
}

void TControlComments::SendPending()
{
    // One group runs at a time. Changes made meanwhile are picked up by the call at the end of
    // CommentsSent.
    if (FSending > 0 || !FClient || !FClient->IsOnline() || FState != kSyncInStep || FPending.empty() ||
        !TADOSimpleBridge::IsConnected(FDb))
        return;
    auto group = std::make_unique<TGroupOfJobs>(TJobEvent(&GCallbacks, &TCallbacks::Sent));
    group->Name = "comments";
    group->StarterTag = FGeneration;
    std::unique_ptr<TDelHistoryJob> del;
    try {
        TBridgeSelect q(FDb);
        // The fields are read by position, so this depends on the column order of COMMENTS: 7 is
        // CM_DATEMOD, 8 the content, 9 and 10 the record to delete.
        q.Open("SELECT * FROM COMMENTS WHERE CM_STATE=1");
        for (; !q.Eof(); q.Next()) {
            TCommentRecord c;
            c.SerId = static_cast<uint32_t>(q.FieldAsInt64(0));
            c.NumId = static_cast<uint32_t>(q.FieldAsInt64(1));
            c.ElId = static_cast<uint32_t>(q.FieldAsInt64(2));
            c.CatId = static_cast<uint32_t>(q.FieldAsInt64(3));
            c.SysId = static_cast<uint32_t>(q.FieldAsInt64(4));
            c.Text = EncodeWireText(q.FieldAsString(8));
            const auto delSer = static_cast<uint32_t>(q.FieldAsInt64(9));
            const auto delNum = static_cast<uint32_t>(q.FieldAsInt64(10));
            // Travels with the job and records the key and CM_DATEMOD as they were when the text
            // was read, which CommentsSent compares with the row's current date.
            auto info = std::make_unique<TModCmInfo>();
            info->ElId = c.ElId;
            info->CatId = c.CatId;
            info->SerId = c.SerId;
            info->NumId = c.NumId;
            info->DateMod = q.FieldAsInt64(7);
            auto job = std::make_unique<TSIPMJob>(0, 0, FClient->UserId(), kCommentsTypeCode, BuildCommentRecord(c), 0);
            job->Name = "comment";
            job->OwnedObject = std::move(info);
            group->AddJob(job.release());
            // Both numbers are 0 for a row that was never on the server, so there is nothing to
            // delete for it. The other rows share one delete job.
            if (delSer || delNum) {
                if (!del) del = std::make_unique<TDelHistoryJob>();
                del->AddEntry(delSer, delNum);
            }
        }
    } catch (const std::exception& e) {
        WriteLog(std::string("comments: ") + e.what(), 1);
        // Leaving here frees the group with the jobs gathered so far; nothing was sent and the
        // rows keep state 1.
        return;
    }
    if (group->JobCount() == 0) return;
    if (del) {
        del->Name = "comments delete";
        // The delete job is put behind the sends, so the group lists the new records before the
        // removal of the old ones.
        group->AddJob(del.release());
    }
    ++FSending;
    if (!FClient->AddJob(group.get())) {
        --FSending;
        return;  // refused: the group is freed here, the rows stay at state 1
    }
    // The client owns an accepted group, so the pointer is let go without freeing it.
    group.release();
}

void TControlComments::CommentsSent(TIdJob* Job)
{
    // Lowered before the generation test, since a group from an earlier generation would otherwise
    // leave the counter up and block further sends.
    if (FSending > 0) --FSending;
    auto* group = dynamic_cast<TGroupOfJobs*>(Job);
    if (!group || group->StarterTag != FGeneration) return;
    for (int i = 0; i < group->JobCount(); ++i) {
        // The delete job is not a TSIPMJob and is passed over. A failed send leaves its row at
        // state 1.
        auto* send = dynamic_cast<TSIPMJob*>(group->GetJob(i));
        if (!send || send->HasError()) continue;
        auto* info = dynamic_cast<TModCmInfo*>(send->OwnedObject.get());
        if (!info) continue;
        // The record just sent is the one to remove from the server when a
        // newer text replaces it. The row is in step only when it was not
        // changed again while the send ran; otherwise the newer text stays
        // pending and goes with the next send.
        Exec(FDb,
             "UPDATE COMMENTS SET CM_DATE=?, CM_DELSERID=?, CM_DELNUMID=? WHERE CM_SER_ID=? AND CM_NUM_ID=? AND "
             "CM_ELID=? AND CM_CATID=?",
             {DbU32(send->Time), DbU32(send->ServerId), DbU32(send->MsgNumber), DbU32(info->SerId), DbU32(info->NumId), DbU32(info->ElId),
              DbU32(info->CatId)});
        int64_t changed = 0;
        Exec(FDb,
             "UPDATE COMMENTS SET CM_STATE=0 WHERE CM_SER_ID=? AND CM_NUM_ID=? AND CM_ELID=? AND CM_CATID=? AND "
             "CM_DATEMOD=?",
             {DbU32(info->SerId), DbU32(info->NumId), DbU32(info->ElId), DbU32(info->CatId), DbI64(info->DateMod)}, &changed);
        TModCmInfo* m = FindPending(info->SerId, info->NumId, info->ElId, info->CatId);
        // If the text was sent with date 1000 and edited at 1005 during the send, the UPDATE above
        // matches no row, changed is 0 and the entry stays pending.
        if (changed > 0 && m && m->DateMod == info->DateMod) DropPending(info->SerId, info->NumId, info->ElId, info->CatId);
    }
    // After a failure no new send starts from here, which keeps a lasting error from causing an
    // endless chain of retries.
    if (!group->HasFailed()) SendPending();  // a change made while the send ran
}
