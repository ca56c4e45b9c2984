// The notes' exchange with the server: the history request for the note
// records since the newest one booked, the records applied to NOTES and
// booked in SYNCHISTORY, the local changes sent as records to the user
// himself, and the superseded records deleted from the server's history.
#include <algorithm>
#include <memory>

#include "IPM/messages/ElementComments.h"
#include "IPM/messages/HistorySql.h"
#include "IPM/notes/ControlNotepad.h"
#include "SDK/ADOSimpleBridge.h"
#include "SDK/KYVEvents.h"
#include "SDK/UnitLog.h"
#include "platform/core/cp1251.h"
#include "platform/core/format.h"
#include "session/Jobs.h"
#include "session/OnlineClient.h"
#include "session/OnlineObjects.h"

namespace {

// Jobs hold a pointer to one static object instead of the controller. Each callback asks
// NotepadController() at delivery time, so a job that finishes after the controller was freed
// finds nullptr and is dropped. If a newer controller exists it gets the call, and its generation
// check decides whether the job still concerns it.
struct TNoteSyncCallbacks {
    static void Answer(TNoteSyncCallbacks*, TCustomShortMsgJob* job, bool& free)
    {
        if (TControlNotepad* c = NotepadController()) c->OnSyncAnswer(job, free);
    }
    static void Sent(TNoteSyncCallbacks*, TIdJob* job)
    {
        if (TControlNotepad* c = NotepadController()) c->OnSendDone(job);
    }
};
TNoteSyncCallbacks GSyncCallbacks;

// The two halves of kNoteRecordTypeCode: 61 * 256 + 4 = 15620. SYNCHISTORY keeps them in separate
// columns, the 4 in SH_MSGBASETYPE and the 61 in SH_MSGTYPE, so swapping them in a query finds no
// note records.
constexpr int kBaseType = 4;   // kind part of 61/4
constexpr int kGroupType = 61; // group part

bool Exec(TADOSimpleBridge* db, std::string_view sql, const localdb::TDbParams& params, int64_t* changed = nullptr)
{
    return ExecHistorySql(db, sql, params, "notes", changed);
}

// The (server id, message number) pairs a history-delete job carries, so
// that only those rows are marked deleted when it succeeds.
class TDeletedEntries : public TObject {
public:
    std::vector<std::pair<uint32_t, uint32_t>> Entries;
};

// Maps the state a note had before sending to the record's operation: 1 gives 122, 5 gives 124,
// and everything else, state 3 included, gives 123. Pass the earlier state, not the current one,
// since 4 and 6 would both come out as an update.
uint8_t OperationOfState(uint32_t state)
{
    return state == kNoteToCreate ? kNoteOpCreate : state == kNoteToDelete ? kNoteOpDelete : kNoteOpUpdate;
}

}  // namespace

// Superseded records and those sent from here count too, because the query does not filter on
// SH_TAG or the own flag.
int64_t TControlNotepad::LastSyncDate()
{
    if (!TADOSimpleBridge::IsConnected(FDatabase)) return 0;
    try {
        TBridgeSelect q(FDatabase);
        q.Open("SELECT MAX(SH_DATE) FROM SYNCHISTORY WHERE SH_MSGBASETYPE=? AND SH_MSGTYPE=?",
               {DbI64(kBaseType), DbI64(kGroupType)});
        return q.Eof() ? 0 : q.FieldAsInt64(0);
    } catch (...) {
        return 0;
    }
}

// Moves the state to requesting, and back to needed when there is no client, no open database or
// the request is refused. The generation travels with the request so that OnSyncAnswer can
// recognise an answer meant for an earlier database.
void TControlNotepad::StartSync()
{
    FSyncState = kNotesSyncRequesting;
    // From the second of the newest booked record on (the server answers
    // records at or after the time): another installation's record of that
    // same second would never come otherwise. Records already booked are
    // skipped when they come again.
    const auto since = static_cast<uint32_t>(std::max<int64_t>(0, LastSyncDate()));
    if (!FClient || !TADOSimpleBridge::IsConnected(FDatabase) ||
        !FClient->RequestHistoryByTime(kNoteRecordTypeCode, since, W("заметки"), nullptr, FGeneration,
                                       TShortMsgAnswerEvent(&GSyncCallbacks, &TNoteSyncCallbacks::Answer), nullptr))
        FSyncState = kNotesSyncNeeded;
    if (FComments) FComments->StartSync();
}

void TControlNotepad::RequestSync()
{
    FSyncState = kNotesSyncNeeded;
    if (FComments) FComments->RequestSync();
}

// A record is identified by the pair of server id and message number, so both must match. Query
// errors are not caught here; ApplyServerRecord catches them and treats them as a storing failure.
bool TControlNotepad::IsBooked(uint32_t serverId, uint32_t msgNumber)
{
    TBridgeSelect q(FDatabase);
    q.Open("SELECT COUNT(*) FROM SYNCHISTORY WHERE SH_SER_ID=? AND SH_NUM_ID=?", {DbU32(serverId), DbU32(msgNumber)});
    return !q.Eof() && q.FieldAsInt64(0) > 0;
}

// The old row must be marked before the new one is inserted, otherwise the UPDATE would catch the
// new row as well. For note 7 with record A at tag 0, booking B turns A to 1 and leaves B at 0;
// BuildHistoryDelete then picks up A.
bool TControlNotepad::AddSyncEntry(uint32_t serverId, uint32_t msgNumber, int64_t noteId, uint8_t operation,
                                   uint32_t time, int own, int tag)
{
    Exec(FDatabase,
         "UPDATE SYNCHISTORY SET SH_TAG=1 WHERE SH_LOCID=? AND SH_MSGBASETYPE=? AND SH_MSGTYPE=? AND SH_TAG=0",
         {DbI64(noteId), DbI64(kBaseType), DbI64(kGroupType)});
    return InsertSyncRow(serverId, msgNumber, noteId, operation, time, own, tag);
}

// The INSERT names no columns, so the order of the values must match the table's. A statement that
// runs but adds no row counts as a failure.
bool TControlNotepad::InsertSyncRow(uint32_t serverId, uint32_t msgNumber, int64_t noteId, uint8_t operation,
                                    uint32_t time, int own, int tag)
{
    int64_t changed = 0;
    return Exec(FDatabase, "INSERT INTO SYNCHISTORY VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {DbU32(serverId), DbU32(msgNumber), DbI64(noteId), DbI64(kBaseType), DbI64(kGroupType),
                 DbI64(operation), DbU32(time), DbI64(own), DbI64(tag)},
                &changed) &&
           changed > 0;
}

// Applies the whole answer as one unit: all records are stored in a single database batch, and on
// failure both the rows and the notes in memory go back. Only a stored answer brings the state to
// in step, which SendChanges requires.
void TControlNotepad::OnSyncAnswer(TCustomShortMsgJob* job, bool&)
{
    // Returns before touching FSyncState, which by now describes the current database.
    if (!job || job->CallerValue != FGeneration) return;  // asked for another database
    if (job->HasError()) {
        FSyncState = kNotesSyncNeeded;
        return;
    }
    bool ok = TADOSimpleBridge::IsConnected(FDatabase);
    std::vector<std::unique_ptr<TObject>> records;
    job->ParseRecords(records);
    BeginUpdate();
    TNoteUndo undo;
    // From here until it is cleared, ApplyServerRecord notes in this object what it changes. It is
    // a local variable, so FUndo must be reset before the method returns.
    FUndo = &undo;
    bool batch = false;
    if (ok) {
        try {
            FDatabase->BeginUpdate();
            batch = true;
        } catch (const std::exception& e) {
            WriteLog(std::string("Note: ") + e.what(), 1);
            ok = false;
        }
    }
    for (size_t i = 0; ok && i < records.size(); ++i) {
        auto* r = static_cast<TCustomShortMsgInfo*>(records[i].get());
        if (r->Text.empty()) continue;
        ok = ApplyServerRecord(r->ServerId, r->MsgNumber, r->Time, r->TimeAlive, r->Id, r->Text);
    }
    // EndUpdate(false) gives up the batch. A batch that cannot be completed also sets ok to false,
    // so the notes in memory are undone along with the rows.
    if (batch && !FDatabase->EndUpdate(ok)) ok = false;
    FUndo = nullptr;
    if (!ok) {
        // Nothing of the answer stays: the rows rolled back, the notes take
        // their values back, and the next sync asks for the same records.
        for (auto& [note, before] : undo.Before) {
            // Restoring comes before the removal of added notes because a note created and then
            // deleted within one answer is in both lists, and FNotes.Remove frees it.
            TNoteList* owner = note->Owner;
            *note = before;
            note->Owner = owner;
        }
        for (TOneNote* note : undo.Added) {
            // FPending does not own its notes, so the pointer has to leave it before FNotes frees
            // the note.
            FPending.Remove(note);
            FNotes.Remove(note);
        }
        WriteLog("Note: the answer of the notes' sync could not be stored; asked again at the next sync", 1);
    }
    EndUpdate();
    if (!ok) {
        FSyncState = kNotesSyncNeeded;
        return;
    }
    FSyncState = kNotesSyncInStep;
    if (FListener) FListener->StartReminderTimer(10);
    SendChanges();
    // However many requests were put off until the notes were in step, the event goes out once,
    // and the counter is cleared first.
    if (FDeferredShowMarked > 0) {
        FDeferredShowMarked = 0;
        if (FListener) FListener->SendEvent(RM_GO_ALL_ATTANTION_ON, 0, 0);
    }
}

// The result tells whether the batch may go on, not whether the record was used. Ignored records
// return true so that one foreign or already known record does not roll back the rest.
bool TControlNotepad::ApplyServerRecord(uint32_t serverId, uint32_t msgNumber, uint32_t time, int32_t timeAlive,
                                        uint32_t senderId, const std::string& record)
{
    if (!TADOSimpleBridge::IsConnected(FDatabase)) return false;
    const uint32_t own = FClient ? FClient->UserId() : 0;
    // Without a client the own id is 0 and no record is accepted, whoever sent it.
    if (senderId != own || own == 0) {
        WriteLogFmt("Note: a record %u:%u from %u, not from the user %u, dropped", serverId, msgNumber, senderId, own);
        return true;
    }
    try {
        if (IsBooked(serverId, msgNumber)) return true;
    } catch (const std::exception& e) {
        WriteLog(std::string("Note: ") + e.what(), 1);
        return false;
    }
    TNoteRecord rec;
    bool malformed = false;
    if (!ReadNoteRecord(record, rec, malformed)) {
        if (!malformed) return true;  // another version or operation: ignored, not booked
        // Kept for a later version that can read it, and booked apart from
        // any note (no note's current record is superseded by it).
        if (FComments)
            FComments->StoreUnknownMessage(serverId, msgNumber, record,
                                           record.size() >= 4 ? static_cast<uint8_t>(record[3]) : 0, senderId,
                                           timeAlive, time, kNoteRecordTypeCode);
        WriteLogFmt("Note: the record %u:%u cannot be read; kept as unknown", serverId, msgNumber);
        // The note id -1 cannot equal a real one, as record ids are unsigned 32-bit values, so
        // AddSyncEntry never marks this row superseded. Booking it keeps the same unreadable
        // record from being stored again at the next sync.
        return InsertSyncRow(serverId, msgNumber, -1, record.size() >= 4 ? static_cast<uint8_t>(record[3]) : 0,
                             time, 0, 0);
    }
    TOneNote* note = FNotes.FindById(static_cast<int>(rec.Id));
    if (rec.Operation == kNoteOpDelete) {
        // Runs even when no such note is in memory, and the deletion is booked either way.
        if (!Exec(FDatabase, "DELETE FROM NOTES WHERE NT_ID=?", {DbI64(rec.Id)})) return false;
        if (note) {
            // Touch copies the note, so it has to come before the state changes; a later copy
            // would restore the deleted state.
            if (FUndo) FUndo->Touch(note);
            // The note stays in the list as deleted, so an update for the same id that follows
            // finds it and does not create it again.
            note->State = kNoteDeleted;
            note->Changed();
        }
    } else if (!note) {
        note = new TOneNote;
        note->Id = static_cast<int>(rec.Id);
        note->Name = rec.Name;
        note->DateMod = rec.DateMod;
        note->Size = static_cast<int>(rec.Content.size());
        note->State = kNoteInStep;
        ApplyObjectValuesTo(note);
        FNotes.Add(note);
        // With an undo object the caller removes the note after a failure; without one, the
        // failure branch below does it.
        if (FUndo) FUndo->Added.push_back(note);
        if (!InsertNoteRow(note, rec.Kind, rec.Content)) {
            if (!FUndo) FNotes.Remove(note);  // no answer to undo it with
            return false;
        }
        // Only a strictly newer record replaces the local note. With a local DateMod of 500, a
        // record of 500 or 400 changes nothing and one of 501 is saved. The skipped record is
        // still booked below.
        note->Changed();
    } else if (note->State != kNoteDeleted && note->DateMod < static_cast<int64_t>(rec.DateMod)) {
        if (!SaveNote(note, rec.DateMod, false, rec.Content, rec.Name, rec.Kind)) return false;
    }
    return AddSyncEntry(serverId, msgNumber, rec.Id, rec.Operation, time, 0, 0);
}

// Moves each chosen note to its in-flight state while building its job, so a second call does not
// send it twice. The caller must queue the group or undo this with RestoreSendStates.
std::unique_ptr<TGroupOfJobs> TControlNotepad::BuildSendGroup()
{
    if (!TADOSimpleBridge::IsConnected(FDatabase)) return nullptr;
    const uint32_t own = FClient ? FClient->UserId() : 0;
    auto group = std::make_unique<TGroupOfJobs>(TJobEvent(&GSyncCallbacks, &TNoteSyncCallbacks::Sent));
    group->Name = "notes";
    group->StarterTag = FGeneration;
    for (TOneNote* n : FNotes.Items()) {
        const uint8_t before = n->State;
        TNoteRecord rec;
        rec.Id = static_cast<uint32_t>(n->Id);
        if (before == kNoteToCreate || before == kNoteToUpdate) {
            // A note whose content cannot be loaded is left out and keeps its state, so a later
            // send tries it again.
            if (!LoadNoteContent(n->Id, rec.Kind, rec.Content)) continue;
            rec.Operation = OperationOfState(before);
            rec.DateMod = static_cast<uint32_t>(n->DateMod);
            rec.Name = n->Name;
            n->State = kNoteSending;
        } else if (before == kNoteToDelete) {
            // A delete record carries only the operation and the id; name, content and date keep
            // their defaults.
            rec.Operation = kNoteOpDelete;
            n->State = kNoteDeleted;
        } else {
            continue;
        }
        // The earlier state and the note id travel in the job as Ref1 and Ref2. RestoreSendStates
        // and OnSendDone rely on them to find the note and put its state back.
        auto job = std::make_unique<TSIPMJob>(before, static_cast<uint32_t>(n->Id), own, kNoteRecordTypeCode,
                                              WriteNoteRecord(rec), 0);
        job->Name = "note";
        group->AddJob(job.release());
    }
    if (group->JobCount() == 0) return nullptr;
    return group;
}

void TControlNotepad::SendChanges()
{
    // Under the lock the request is only counted; the last EndUpdate runs it.
    if (FLock > 0) {
        ++FSendsUnderLock;
        return;
    }
    if (!FClient || !FClient->IsOnline() || FSyncState != kNotesSyncInStep) return;
    std::unique_ptr<TGroupOfJobs> group = BuildSendGroup();
    if (!group) return;
    // The client owns the group only once it has accepted it, so release comes after success. A
    // refused group is still needed below and is freed on return.
    if (FClient->AddJob(group.get())) {
        group.release();
        return;
    }
    // Refused: the notes go back to their states and wait for the next
    // exchange.
    RestoreSendStates(group.get(), true);
}

// With `all` every job's note is restored, otherwise only those of failed jobs. A note sent from
// state 3 is at 4 and returns to 3.
void TControlNotepad::RestoreSendStates(TGroupOfJobs* group, bool all)
{
    for (int i = 0; i < group->JobCount(); ++i) {
        auto* send = dynamic_cast<TSIPMJob*>(group->GetJob(i));
        if (!send || !(all || send->HasError())) continue;
        if (TOneNote* n = FNotes.FindById(static_cast<int>(send->Ref2)))
            if (n->State == kNoteSending || n->State == kNoteDeleted) n->State = static_cast<uint8_t>(send->Ref1);
    }
}

// Completion of both job kinds: the history delete, handled first, and the group of note records.
// Jobs of an earlier database are dropped by their StarterTag.
void TControlNotepad::OnSendDone(TIdJob* job)
{
    if (auto* del = dynamic_cast<TDelHistoryJob*>(job)) {
        // After a failed delete the rows keep tag 1, so the next BuildHistoryDelete collects them
        // again.
        if (del->HasError() || del->StarterTag != FGeneration) return;
        if (auto* entries = dynamic_cast<TDeletedEntries*>(del->OwnedObject.get()))
            for (const auto& [ser, num] : entries->Entries)
                Exec(FDatabase,
                     "UPDATE SYNCHISTORY SET SH_TAG=2 WHERE SH_MSGBASETYPE=? AND SH_MSGTYPE=? AND SH_TAG=1 AND "
                     "SH_SER_ID=? AND SH_NUM_ID=?",
                     {DbI64(kBaseType), DbI64(kGroupType), DbU32(ser), DbU32(num)});
        return;
    }
    auto* group = dynamic_cast<TGroupOfJobs*>(job);
    if (!group || group->StarterTag != FGeneration) return;
    BeginUpdate();
    for (int i = 0; i < group->JobCount(); ++i) {
        auto* send = dynamic_cast<TSIPMJob*>(group->GetJob(i));
        if (!send) continue;
        // Caught per job, so an error with one note does not keep the others from being booked.
        try {
            TOneNote* n = FNotes.FindById(static_cast<int>(send->Ref2));
            if (send->HasError()) {
                if (n && (n->State == kNoteSending || n->State == kNoteDeleted)) {
                    n->State = static_cast<uint8_t>(send->Ref1);
                    n->Changed();
                }
                continue;
            }
            // Booked before looking at the note, because the server holds the record even if the
            // note is gone from the list.
            AddSyncEntry(send->ServerId, send->MsgNumber, send->Ref2, OperationOfState(send->Ref1), send->Time, 1, 0);
            if (!n) continue;
            // A note that is in state 3 by now matches neither branch and keeps it, so its newer
            // content goes out with a later send.
            if (n->State == kNoteToCreate || n->State == kNoteSending) {
                n->State = kNoteInStep;
                Exec(FDatabase, "UPDATE NOTES SET NT_STATE=? WHERE NT_ID=?", {DbI64(kNoteInStep), DbI64(n->Id)});
                n->Changed();
            } else if (n->State == kNoteToDelete || n->State == kNoteDeleted) {
                Exec(FDatabase, "DELETE FROM NOTES WHERE NT_ID=?", {DbI64(n->Id)});
                n->State = kNoteDeleted;
                n->Changed();
            }
        } catch (const std::exception& e) {
            WriteLog(std::string("Note: ") + e.what(), 1);
        }
    }
    EndUpdate();
    // Booking the sent records has just marked their predecessors with tag 1, so the clean-up
    // follows here.
    DeleteSupersededRecords();
}

// Collects the rows with tag 1 as they are now. Rows superseded while the job is running are not
// in its list and keep tag 1 for the next one.
std::unique_ptr<TDelHistoryJob> TControlNotepad::BuildHistoryDelete()
{
    if (!TADOSimpleBridge::IsConnected(FDatabase)) return nullptr;
    auto entries = std::make_unique<TDeletedEntries>();
    try {
        TBridgeSelect q(FDatabase);
        q.Open("SELECT SH_SER_ID, SH_NUM_ID FROM SYNCHISTORY WHERE SH_TAG=1 AND SH_MSGBASETYPE=? AND SH_MSGTYPE=?",
               {DbI64(kBaseType), DbI64(kGroupType)});
        for (; !q.Eof(); q.Next())
            entries->Entries.emplace_back(static_cast<uint32_t>(q.FieldAsInt64(0)),
                                          static_cast<uint32_t>(q.FieldAsInt64(1)));
    } catch (const std::exception& e) {
        WriteLog(std::string("Note: ") + e.what(), 1);
        return nullptr;
    }
    if (entries->Entries.empty()) return nullptr;
    auto del = std::make_unique<TDelHistoryJob>(TJobEvent(&GSyncCallbacks, &TNoteSyncCallbacks::Sent));
    del->Name = "notes delete";
    del->StarterTag = FGeneration;
    for (const auto& [ser, num] : entries->Entries) del->AddEntry(ser, num);
    // The pairs move into the job last, since the loop above still reads them through this
    // pointer. OnSendDone takes them from there to set tag 2.
    del->OwnedObject = std::move(entries);
    return del;
}

void TControlNotepad::DeleteSupersededRecords()
{
    if (!FClient || !FClient->IsOnline()) return;
    std::unique_ptr<TDelHistoryJob> del = BuildHistoryDelete();
    // As with the send group, the job is released only when the client accepts it; a refused one
    // is freed and its rows stay at tag 1.
    if (del && FClient->AddJob(del.get())) del.release();
}
