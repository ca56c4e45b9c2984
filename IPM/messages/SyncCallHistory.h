#pragma once
// TSyncCallHistory: keeps the SIP call history (table SIPCALLS) in step with
// the user's other installations. Rows changed here carry a sync state
// (1 added, 2 deleted, 3 every call up to this id deleted); 30 s after the
// last reported change they go in one record of type 63/4 addressed to the
// user himself, each row stamped with the send that carries it. Records of
// the other installations come back through a history request applied on
// the connection's worker thread under the database's batch lock, which
// tells the GUI thread by posting RM_CALLHISTORY_UPDATE.
//
// It uses the session and the database of the comments controller. One
// global instance (SyncCallHistory()); GUI thread except the answer's apply
// step.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/core/object.h"

class TADOSimpleBridge;
class TControlComments;
class TCustomShortMsgJob;
class TCustomShortMsgInfo;
class TIdJob;
class TThread;
class TTimer;

// The delay of a call-history send after the last change, milliseconds.
constexpr uint32_t kCallHistorySendDelayMs = 30000;

class TSyncCallHistory : public TComponent {
public:
    explicit TSyncCallHistory(TComponent* AOwner = nullptr);
    ~TSyncCallHistory() override;

    // Binds the database: the last sync date is forgotten; with an open
    // database, rows of sends that never finished are released and the
    // last sync date is read.
    void SetDatabase(TADOSimpleBridge* Db);
    TADOSimpleBridge* Database() const { return FDb; }

    // A change of the call history: counts it and restarts the send timer.
    void ScheduleSync();
    // Sends at once when changes are counted.
    void FlushPending();
    // Sends the rows with a sync state when no send runs, the session is
    // online, the state is 4 and the database is open.
    void SendNow();

    // Requests the records since the last sync date (with a session).
    void StartSync();
    void RequestSync() { FState = 1; }
    int State() const { return FState; }
    int64_t LastSyncDate() const { return FLastSyncDate; }
    int ChangeCount() const { return FChangeCount; }
    bool Sending() const { return FSending > 0; }
    TTimer* SendTimer() const { return FTimer; }

    // Applies one fetched record (any thread; the caller holds the batch
    // lock): a record of another sender is logged and dropped, an
    // unreadable one kept in UNKNOWNMSGS. True when it changed the history.
    bool ApplyRecord(const TCustomShortMsgInfo& Record, uint32_t OwnUserId);

    // Handlers reached through the global instance.
    void AnswerOnWorker(TIdJob* Job, bool& Stop, TThread* Thread);
    void Answered(TCustomShortMsgJob* Job, bool& FreeAfterDelivery);
    void Sent(TIdJob* Job);

private:
    void TimerTick(TObject* Sender);
    void Release(uint32_t Stamp);

    TADOSimpleBridge* FDb = nullptr;
    int FState = 0;
    int FChangeCount = 0;
    TTimer* FTimer;          // owned as a component
    int FSending = 0;        // re-entry count of the send
    int64_t FLastSyncDate = 0;
    intptr_t FGeneration = 0;
};

// The global instance, nullptr when none exists.
TSyncCallHistory* SyncCallHistory();
