/*
 * Keeps the SIPCALLS table in step with the call history on the server, in both directions. Local
 * changes, marked by SC_SYNCSTATE, wait for a timer, go out as one record, and are settled or
 * given back when the send job ends. StartSync asks for the records since the last sync date; the
 * worker thread applies them to the table, and Answered then sets the state that lets sends run. A
 * generation number, raised when the database changes, travels with the jobs so that results meant
 * for an earlier database are ignored.
 */
#include "IPM/messages/SyncCallHistory.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "IPM/messages/ElementComments.h"
#include "IPM/messages/HistorySql.h"
#include "IPM/messages/SyncRecords.h"
#include "SDK/ADOSimpleBridge.h"
#include "SDK/KYVEvents.h"
#include "SDK/StrFunctions.h"
#include "SDK/UnitLog.h"
#include "platform/core/clock.h"
#include "platform/core/thread.h"
#include "platform/msg/timer.h"
#include "session/Jobs.h"
#include "session/OnlineClient.h"

namespace {

TSyncCallHistory* GInstance = nullptr;
// Guards GInstance against the worker thread's apply step: the apply holds
// it for the whole answer, the destructor takes it before the instance
// goes.
std::mutex GInstanceLock;

bool Exec(TADOSimpleBridge* Db, std::string_view Sql, const localdb::TDbParams& Params, int64_t* Changed = nullptr)
{
    return ExecHistorySql(Db, Sql, Params, "call history", Changed);
}


// Jobs call these static functions instead of the object's own methods, so a job that ends after
// the instance is gone finds nullptr and does nothing.
struct TCallbacks {
    static void OnWorker(TCallbacks*, TIdJob* Job, bool& Stop, TThread* Thread)
    {
        std::lock_guard<std::mutex> hold(GInstanceLock);
        if (GInstance) GInstance->AnswerOnWorker(Job, Stop, Thread);
    }
    static void Answer(TCallbacks*, TCustomShortMsgJob* Job, bool& Free)
    {
        if (GInstance) GInstance->Answered(Job, Free);
    }
    static void Sent(TCallbacks*, TIdJob* Job)
    {
        if (GInstance) GInstance->Sent(Job);
    }
};
TCallbacks GCallbacks;

// What the worker's apply step leaves for the GUI thread, in the job.
constexpr intptr_t kAppliedNothing = 1;
// Both values differ from 0, because Answered takes a StarterTag of 0 as an apply step that did
// not reach its end.
constexpr intptr_t kAppliedRecords = 2;

// What a send job carries: its stamp and the binding it was made under.
class TCallSendInfo : public TObject {
public:
    uint32_t Stamp = 0;
    intptr_t Generation = 0;
};

}  // namespace

TSyncCallHistory* SyncCallHistory() { return GInstance; }

TSyncCallHistory::TSyncCallHistory(TComponent* AOwner) : TComponent(AOwner), FTimer(new TTimer(this))
{
    FTimer->SetEnabled(false);
    FTimer->SetInterval(kCallHistorySendDelayMs);
    FTimer->SetOnTimer(TNotifyEvent(this, &TSyncCallHistory::TimerTick));
    {
        std::lock_guard<std::mutex> hold(GInstanceLock);
        // The first instance registers and receives the job callbacks; a later one leaves it in
        // place.
        if (!GInstance) GInstance = this;
    }
    if (TControlComments* comments = ControlComments()) SetDatabase(comments->Database());
}

TSyncCallHistory::~TSyncCallHistory()
{
    std::lock_guard<std::mutex> hold(GInstanceLock);
    if (GInstance == this) GInstance = nullptr;
}

void TSyncCallHistory::SetDatabase(TADOSimpleBridge* Db)
{
    // Another database makes the old date meaningless and turns the jobs under way into strangers:
    // their generation no longer matches.
    if (Db != FDb) {
        FLastSyncDate = 0;
        ++FGeneration;
    }
    FDb = Db;
    if (!TADOSimpleBridge::IsConnected(FDb)) return;
    // Rows may still carry the stamp of a send that was never settled. SendNow picks up only rows
    // with SC_SENDSTATE 0, so without this reset they would stay unsent.
    Exec(FDb, "UPDATE SIPCALLS SET SC_SENDSTATE=0 WHERE SC_SYNCSTATE>0 AND SC_SENDSTATE>0", {});
    FLastSyncDate = ReadSyncDate(kCallHistoryTypeCode, FDb);
}

// Switching the timer off and on restarts the delay, so a burst of changes goes out together,
// kCallHistorySendDelayMs after the last one.
void TSyncCallHistory::ScheduleSync()
{
    ++FChangeCount;
    FTimer->SetEnabled(false);
    FTimer->SetEnabled(true);
}

// Skips the delay but not the conditions of SendNow: offline or out of step, the changes stay
// waiting.
void TSyncCallHistory::FlushPending()
{
    if (FChangeCount > 0) SendNow();
}

void TSyncCallHistory::TimerTick(TObject*) { SendNow(); }

// Gives the rows of one send back. SC_SYNCSTATE keeps its value, so the next SendNow marks and
// sends them again.
void TSyncCallHistory::Release(uint32_t Stamp)
{
    Exec(FDb, "UPDATE SIPCALLS SET SC_SENDSTATE=0 WHERE SC_SYNCSTATE>0 AND SC_SENDSTATE=?", {DbU32(Stamp)});
}

// First stamps the waiting rows, then reads back just those with the stamp. A row that starts
// waiting after the marking keeps SC_SENDSTATE 0 and goes with a later send, and Sent can settle
// exactly this batch.
void TSyncCallHistory::SendNow()
{
    if (FSending > 0) {
        // A send runs: try again after it.
        FTimer->SetEnabled(false);
        FTimer->SetEnabled(true);
        return;
    }
    TControlComments* comments = ControlComments();
    TOnlineClient* client = comments ? comments->Client() : nullptr;
    // Leaves FChangeCount and the rows as they are, so nothing is lost. After a completed sync,
    // Answered schedules the send again.
    if (!client || !client->IsOnline() || FState != kSyncInStep || !TADOSimpleBridge::IsConnected(FDb)) return;
    FTimer->SetEnabled(false);
    FChangeCount = 0;
    // A stamp of 0 would mean "not in a send".
    uint32_t stamp = GetTickCount();
    if (stamp == 0) stamp = 1;
    int64_t marked = 0;
    if (!Exec(FDb, "UPDATE SIPCALLS SET SC_SENDSTATE=? WHERE SC_SYNCSTATE>0 AND SC_SENDSTATE=0", {DbU32(stamp)}, &marked) ||
        marked == 0)
        return;
    std::string text;
    int clearAll = -1;
    bool haveClearAll = false;
    try {
        TBridgeSelect q(FDb);
        q.Open("SELECT * FROM SIPCALLS WHERE SC_SENDSTATE=?", {DbU32(stamp)});
        for (; !q.Eof(); q.Next()) {
            // Fields are read by position, so the column order of the table matters; it is the
            // order of the INSERT in ApplyRecord, where 10 is SC_SYNCSTATE. Its values: 1 is a
            // call to add, 2 one to delete, 3 a clearing of all calls up to the row's id.
            const int sync = q.FieldAsInteger(10);
            TCallHistoryRow row;
            row.Id = q.FieldAsInteger(0);
            if (sync == 1) {
                row.ElId = q.FieldAsInteger(1);
                row.CatId = q.FieldAsInteger(2);
                row.Out = q.FieldAsInteger(3);
                row.Status = q.FieldAsInteger(4);
                row.Date = q.FieldAsInteger(5);
                row.Duration = q.FieldAsInteger(6);
                row.Number = EncodeWireText(q.FieldAsString(8));
                text += CallHistoryAddLine(row);
            } else if (sync == 2) {
                text += CallHistoryDelLine(row.Id);
            } else if (sync == 3) {
                // One clear-all line is enough: with ids 40 and 75 only 75 is sent, as deleting
                // the ids up to 75 covers 40 too.
                if (!haveClearAll || row.Id > clearAll) clearAll = row.Id;
                haveClearAll = true;
            }
        }
    } catch (const std::exception& e) {
        WriteLog(std::string("call history: ") + e.what(), 1);
        Release(stamp);
        return;
    }
    // Added behind the other lines. A call with id 80 outlives a clear-all of 75, since
    // ApplyRecord deletes only ids up to the given one.
    if (haveClearAll) text += CallHistoryClearAllLine(clearAll);
    if (text.empty()) {
        Release(stamp);
        return;
    }
    auto job = std::make_unique<TSIPMJob>(0, 0, client->UserId(), kCallHistoryTypeCode, BuildCallHistoryRecord(text), 0,
                                          TJobEvent(&GCallbacks, &TCallbacks::Sent));
    job->Name = "callhis";
    auto info = std::make_unique<TCallSendInfo>();
    info->Stamp = stamp;
    info->Generation = FGeneration;
    job->OwnedObject = std::move(info);
    // Counted before the job is handed over, so that Sent finds the count raised however early it
    // runs; a refused job takes it back.
    ++FSending;
    if (!client->AddJob(job.get())) {
        --FSending;
        Release(stamp);
        return;
    }
    // The client has accepted the job, so ownership ends here. On a refusal the unique_ptr still
    // deletes it.
    job.release();
}

void TSyncCallHistory::Sent(TIdJob* Job)
{
    // Comes before the generation check: a job of an earlier database must free the slot too, or
    // SendNow would keep postponing.
    if (FSending > 0) --FSending;
    auto* send = static_cast<TSIPMJob*>(Job);
    auto* info = dynamic_cast<TCallSendInfo*>(send->OwnedObject.get());
    // The stamp belongs to rows of the database the job was made under, so it must not be applied
    // to another.
    if (!info || info->Generation != FGeneration) return;
    const uint32_t stamp = info->Stamp;
    if (send->HasError()) {
        Release(stamp);
        ScheduleSync();
        return;
    }
    // The server has the changes now: the rows that stood for deletions and clearings have done
    // their work and go, while added calls stay with both states 0.
    Exec(FDb, "DELETE FROM SIPCALLS WHERE SC_SYNCSTATE=3 AND SC_SENDSTATE=?", {DbU32(stamp)});
    Exec(FDb, "DELETE FROM SIPCALLS WHERE SC_SYNCSTATE=2 AND SC_SENDSTATE=?", {DbU32(stamp)});
    Exec(FDb, "UPDATE SIPCALLS SET SC_SENDSTATE=0, SC_SYNCSTATE=0 WHERE SC_SYNCSTATE=1 AND SC_SENDSTATE=?", {DbU32(stamp)});
    // The date moves forward only: with 1000 stored, a send time of 990 changes nothing.
    if (static_cast<int64_t>(send->Time) > FLastSyncDate) {
        FLastSyncDate = send->Time;
        WriteSyncDate(kCallHistoryTypeCode, FLastSyncDate, FDb);
    }
}

void TSyncCallHistory::StartSync()
{
    TControlComments* comments = ControlComments();
    TOnlineClient* client = comments ? comments->Client() : nullptr;
    if (!client) return;
    // Set before the request, which holds back SendNow until Answered reports success. The
    // generation goes along and comes back as the job's CallerValue.
    FState = kSyncRequesting;
    // From the last sync date's own second on (see the comments' request):
    // adds of known ids are ignored, deletions repeat harmlessly.
    if (!client->RequestHistoryByTime(kCallHistoryTypeCode, static_cast<uint32_t>(FLastSyncDate), "callhis",
                                      nullptr, FGeneration, TShortMsgAnswerEvent(&GCallbacks, &TCallbacks::Answer),
                                      TJobThreadDoneEvent(&GCallbacks, &TCallbacks::OnWorker)))
        FState = kSyncNeeded;
}

// Answers whether at least one operation was carried out, which decides whether the bus message
// about changed calls is posted.
bool TSyncCallHistory::ApplyRecord(const TCustomShortMsgInfo& Record, uint32_t OwnUserId)
{
    if (Record.Id != OwnUserId) {
        WriteLogFmt("call history: a record %u:%u from %u, not from the user %u, dropped", Record.ServerId,
                    Record.MsgNumber, Record.Id, OwnUserId);
        return false;
    }
    std::string text;
    // Content that cannot be read is handed to the comments' store of unknown messages instead of
    // being dropped.
    if (!ReadCallHistoryRecord(Record.Text, text)) {
        if (TControlComments* comments = ControlComments())
            comments->StoreUnknownMessage(Record.ServerId, Record.MsgNumber, Record.Text, RecordQtType(Record.Text),
                                          Record.Id, Record.TimeAlive, Record.Time, Record.TypeCode);
        return false;
    }
    bool applied = false;
    // The |= below does not short-circuit, so each operation runs even after an earlier one
    // succeeded.
    for (const TCallHistoryOp& op : ParseCallHistoryText(text)) {
        switch (op.Kind) {
        // Both states go in as 0, so SendNow does not send a received call back to the server.
        case TCallHistoryOp::okAdd:
            // An id that exists already fails the insert, which is ignored.
            applied |= Exec(FDb,
                            "INSERT INTO SIPCALLS (SC_ID, SC_ELID, SC_CATID, SC_OUT1, SC_STATUS, SC_DATE, SC_DURATION, "
                            "SC_NAME, SC_NUMBER, SC_NUMBER7, SC_SYNCSTATE, SC_SENDSTATE) VALUES (?, ?, ?, ?, ?, ?, ?, "
                            "'', ?, ?, 0, 0)",
                            {DbI64(op.Row.Id), DbI64(op.Row.ElId), DbI64(op.Row.CatId), DbI64(op.Row.Out), DbI64(op.Row.Status),
                             DbI64(op.Row.Date), DbI64(op.Row.Duration), op.Row.Number, CallNumberTail7(op.Row.Number)});
            break;
        case TCallHistoryOp::okDel:
            applied |= Exec(FDb, "DELETE FROM SIPCALLS WHERE SC_ID=?", {DbI64(op.Id)});
            break;
        case TCallHistoryOp::okClearAll:
            applied |= Exec(FDb, "DELETE FROM SIPCALLS WHERE SC_ID<=?", {DbI64(op.Id)});
            break;
        }
    }
    return applied;
}

// Runs on the worker thread with GInstanceLock held by the caller. Each early return leaves
// StarterTag unset, from which Answered concludes that the sync is still needed.
void TSyncCallHistory::AnswerOnWorker(TIdJob* Job, bool&, TThread* Thread)
{
    auto* job = static_cast<TCustomShortMsgJob*>(Job);
    if (job->CallerValue != FGeneration || job->HasError() || !TADOSimpleBridge::IsConnected(FDb)) return;
    TControlComments* comments = ControlComments();
    TOnlineClient* client = comments ? comments->Client() : nullptr;
    const uint32_t own = client ? client->UserId() : 0;
    std::vector<std::unique_ptr<TObject>> records;
    job->ParseRecords(records);
    int64_t newest = FLastSyncDate;
    bool applied = false;
    try {
        FDb->BeginUpdate();
    } catch (const std::exception& e) {
        WriteLog(std::string("call history: ") + e.what(), 1);
        return;
    }
    for (auto& r : records) {
        auto* info = static_cast<TCustomShortMsgInfo*>(r.get());
        if (info->Text.empty()) continue;
        applied |= ApplyRecord(*info, own);
        // Counts records that ApplyRecord turned down as well, so they do not hold the sync date
        // back. Records without text are skipped above and do not move it.
        newest = std::max<int64_t>(newest, info->Time);
        if (Thread && Thread->Terminated()) break;
    }
    FDb->EndUpdate();
    // Written after the records are applied: an interruption in between makes the next sync repeat
    // records, not miss them.
    if (newest > FLastSyncDate) {
        FLastSyncDate = newest;
        WriteSyncDate(kCallHistoryTypeCode, newest, FDb);
    }
    if (applied) PostBusMessage(RM_CALLHISTORY_UPDATE, 0, 0);
    job->StarterTag = applied ? kAppliedRecords : kAppliedNothing;
}

void TSyncCallHistory::Answered(TCustomShortMsgJob* Job, bool&)
{
    // An answer for an earlier database leaves the state alone; it may belong to a newer request.
    if (Job->CallerValue != FGeneration) return;
    if (Job->HasError() || Job->StarterTag == 0) {
        FState = kSyncNeeded;
        return;
    }
    FState = kSyncInStep;
    // Sends the local changes that SendNow held back while the state was not kSyncInStep.
    ScheduleSync();
}
