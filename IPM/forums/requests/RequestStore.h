#pragma once
// The requests of network services kept in UCBMSG of the user's history
// database: applying received request, status and withdraw records, the
// fixed updates of the answer path and the reads of the request window.
// Every statement binds its values.
//
// A status or withdraw record changes a request only when it comes from
// the user himself (his other installations) or from the sender of that
// request, kept with the row in UCB_SENDER (added at the end of the table
// to older files).
//
// Any thread; each statement takes the bridge's lock. Failures of the
// statements are swallowed (answers 0 / false / no rows).

#include <cstdint>
#include <string>
#include <vector>

#include "IPM/forums/requests/RequestRecord.h"
#include "platform/localdb/localdb.h"

class TADOSimpleBridge;

// One row, read by position in the table's column order.
struct TUcbRow {
    int Type = 0;
    std::string Sid, Uid;  // 32 hex digits
    int Status = 0;
    int SendStatus = 0;
    int64_t DateAdd = 0, DateMod = 0, DateStart = 0, DateEnd = 0;
    std::string Content, Answer;
    int AnswerUserId = 0;
    int Sender = 0;
};

// Status values of a row.
inline constexpr int kUcbPending = 0;
inline constexpr int kUcbDismissed = -1;
inline constexpr int kUcbNoView = -10;
inline constexpr int kUcbRenderFailed = -11;

// What ApplyRecord did with a record.
enum class TUcbApplied { Ignored, Inserted, Updated, Deleted, Counted };

class TUcbStore {
public:
    TUcbStore() = default;
    explicit TUcbStore(TADOSimpleBridge* bridge) : FBridge(bridge) {}
    void SetBridge(TADOSimpleBridge* bridge) { FBridge = bridge; }
    TADOSimpleBridge* Bridge() const { return FBridge; }
    bool IsOpen() const;

    // Makes UCBMSG when missing (from the history script) and adds
    // UCB_SENDER to an older table. False on failure (logged "UCBMSG
    // CreateError").
    bool EnsureTable();

    // A received message of a service: its time, the service group, its
    // sender and the record bytes; ownId is the signed-in user's.
    TUcbApplied ApplyRecord(int64_t time, int type, int sender, std::string_view bytes, int ownId);

    // The fixed updates; each answers the rows changed.
    int SetStatus(int type, const std::string& sid, int status);
    int SetAnswer(int type, const std::string& sid, int status, const std::string& answer, int userId);
    int SetSendConfirmed(int type, const std::string& sid);
    // Rendering failures back to pending (a catalogue change).
    int ResetRenderFailures();

    // Pending requests inside their show window at `now`, oldest first.
    std::vector<TUcbRow> PendingRows(int64_t now);
    // The request is still pending and inside its show window.
    bool IsShowable(int type, const std::string& sid, int64_t now);
    std::vector<TUcbRow> RowsToSend();
    std::vector<TUcbRow> AllRows();
    bool ReadRow(int type, const std::string& sid, TUcbRow& row);

private:
    std::vector<TUcbRow> Select(const std::string& sql, const localdb::TDbParams& params);

    TADOSimpleBridge* FBridge = nullptr;  // not owned
};
