#pragma once
// TControlComments: the user's own notes about catalogue elements (table
// COMMENTS of the history database), kept in step with his other
// installations through records of type 62/4 addressed to himself; the
// keeper of such records it cannot read (UNKNOWNMSGS) and of the last-sync
// dates of SYSTEMDB.
//
// A local change is stored with state 1 and a pending entry, and is sent
// once the controller is in step (state 4: the last history request
// answered). A record from another installation replaces the local text
// unless a local change of the same comment is newer than the record.
// Records of this type from any sender other than the user himself are
// logged and dropped.
//
// One global instance (ControlComments()); GUI thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/object.h"

class TADOSimpleBridge;
class TOnlineClient;
class TIdJob;
class TCustomShortMsgJob;
class TCustomShortMsgInfo;

// Sync states of both synchronisers.
constexpr int kSyncNeeded = 1;
constexpr int kSyncRequesting = 2;
constexpr int kSyncInStep = 4;

// One local change waiting to be sent; also owned by its send job.
class TModCmInfo : public TObject {
public:
    uint32_t ElId = 0;
    uint32_t CatId = 0;
    uint32_t SerId = 0;
    uint32_t NumId = 0;
    int64_t DateMod = 0;  // UTC Unix seconds of the local change
};

class TControlComments : public TComponent {
public:
    explicit TControlComments(TComponent* AOwner = nullptr);
    ~TControlComments() override;

    // The own note of an element; empty without a database or on error.
    std::string GetOwnComment(uint32_t ElId, uint32_t CatId);
    // Stores a local change of the own note and sends it when in step.
    // Date 0: now, and an unchanged text changes nothing. True unless the
    // change could not be stored.
    bool SetOwnComment(uint32_t ElId, uint32_t CatId, int64_t Date, const std::string& Text);

    // Binds the history database (nullptr: none); binds the call-history
    // synchroniser too and rebuilds the pending list from the rows at
    // state 1. A database that fails to answer is forgotten.
    void SetDatabase(TADOSimpleBridge* Db);
    TADOSimpleBridge* Database() const { return FDb; }
    void SetClient(TOnlineClient* Client);
    TOnlineClient* Client() const { return FClient; }

    // Requests the comments since the newest one stored, then starts the
    // call-history request. Nothing without a session.
    void StartSync();
    // Both synchronisers need a sync again (going offline).
    void RequestSync();
    int State() const { return FState; }

    // One UNKNOWNMSGS row (content in Base64); failures, a duplicate key
    // among them, are swallowed.
    void StoreUnknownMessage(uint32_t SerId, uint32_t NumId, std::string_view Content, uint8_t QtType,
                             uint32_t Sender, int32_t TimeAlive, uint32_t Time, uint32_t TypeCode);

    // Applies one fetched record: a record of another sender is logged and
    // dropped, an unreadable one kept in UNKNOWNMSGS.
    void ApplyRecord(const TCustomShortMsgInfo& Record);

    // Sends the pending changes when no send runs, the session is online,
    // the state is 4, something is pending and the database is open.
    void SendPending();
    bool Sending() const { return FSending > 0; }
    const std::vector<TModCmInfo>& Pending() const { return FPending; }
    // The binding the answers and sends in flight are checked against.
    intptr_t Generation() const { return FGeneration; }

    void Notification(TComponent* AComponent, TOperation Operation) override;

    // Completion handlers (GUI thread), reached through the global instance.
    void SyncAnswered(TCustomShortMsgJob* Job, bool& FreeAfterDelivery);
    void CommentsSent(TIdJob* Job);

private:
    void ReloadPending();
    TModCmInfo* FindPending(uint32_t SerId, uint32_t NumId, uint32_t ElId, uint32_t CatId);
    void DropPending(uint32_t SerId, uint32_t NumId, uint32_t ElId, uint32_t CatId);

    TADOSimpleBridge* FDb = nullptr;
    TOnlineClient* FClient = nullptr;  // free notification
    int FState = 0;
    int FSending = 0;                  // re-entry count of the send
    std::vector<TModCmInfo> FPending;
    intptr_t FGeneration = 0;          // bumps on every rebinding; stale answers are dropped
};

// The global instance, nullptr when none exists.
TControlComments* ControlComments();

// The own note of an element through the global instance; empty without it.
std::string GetElementComment(uint32_t ElId, uint32_t CatId);
// SetOwnComment with date 0 through the global instance.
void SetElementComment(uint32_t ElId, uint32_t CatId, const std::string& Text);

// The last-sync date kept in SYSTEMDB for a type code; 0 when missing or on
// error.
int64_t ReadSyncDate(uint32_t TypeCode, TADOSimpleBridge* Db);
// Stores it (update, else insert); errors swallowed.
void WriteSyncDate(uint32_t TypeCode, int64_t Date, TADOSimpleBridge* Db);

// The current UTC time in Unix seconds (the test clock when one is set).
int64_t CommentsUtcNow();
