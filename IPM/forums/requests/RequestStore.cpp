/*
 * Keeps requests as rows of UCBMSG and moves them through their states with single SQL statements.
 * ApplyRecord decodes a received record and inserts, updates or deletes a row; SetAnswer marks a
 * row for sending, RowsToSend finds it, and SetSendConfirmed takes it off that list. The table and
 * its sender column must exist first, which EnsureTable sees to. The methods share one bridge
 * pointer, which the store neither opens nor frees.
 */
#include "IPM/forums/requests/RequestStore.h"

#include <exception>

#include "SDK/ADOSimpleBridge.h"
#include "SDK/DbUpgrade.h"
#include "SDK/UnitLog.h"
#include "platform/core/format.h"
#include "richformat/HtmlTokenizer.h"

namespace {

// This order is relied on twice: Select reads the fields by position, and the INSERT in
// ApplyRecord lists its values to match. A new column has to be added in all three places.
constexpr const char* kColumns =
    "UCB_TYPE, UCB_SID, UCB_UID, UCB_STATUS, UCB_SEND_STATUS, UCB_DATEADD, UCB_DATEMOD, UCB_DATESTART, "
    "UCB_DATEEND, UCB_CONTENT, UCB_ANSWER, UCB_ANSWER_USERID, UCB_SENDER";

std::string SelectSql(const char* where)
{
    return std::string("SELECT ") + kColumns + " FROM UCBMSG " + where;
}

}  // namespace

bool TUcbStore::IsOpen() const
{
    return TADOSimpleBridge::IsConnected(FBridge);
}

bool TUcbStore::EnsureTable()
{
    if (!IsOpen())
        return false;
    try {
        if (!DbHasTable(*FBridge, "UCBMSG", "UCB_TYPE"))
            DbCreateTableFromScript(*FBridge, "UCBMSG");
        // Checked after a fresh creation too, so the column is there whether or not the script
        // makes it.
        if (!DbHasColumn(*FBridge, "UCBMSG", "UCB_SENDER"))
            FBridge->ExecSQL("ALTER TABLE UCBMSG ADD COLUMN UCB_SENDER INTEGER NULL");
        return true;
    } catch (const std::exception& e) {
        WriteLog(std::string("UCBMSG CreateError ") + e.what());
        return false;
    }
}

TUcbApplied TUcbStore::ApplyRecord(int64_t time, int type, int sender, std::string_view bytes, int ownId)
{
    TUcbRecord r;
    const bool read = ReadUcbRecord(bytes, r);
    // The kind is tested before the result of the read, so a record of another kind is Counted
    // even when it is cut short. One with fewer than four bytes has Kind 0 and also ends here,
    // while a damaged record of a known kind is Ignored below.
    if (r.Kind != kUcbNewRequest && r.Kind != kUcbStatus && r.Kind != kUcbWithdrawn)
        return TUcbApplied::Counted;
    if (!read || !IsOpen())
        return TUcbApplied::Ignored;
    const std::string sid = GuidToHex(r.Sid);
    try {
        if (r.Kind == kUcbNewRequest) {
            TTagAttribs items;
            ReadUcbContent(r.Text, items);
            const int64_t start = UcbContentTime(items, "eventdatestart");
            const int64_t end = UcbContentTime(items, "eventdateend");
            const std::string answer = items.GetValue("answer");
            int64_t mod = time;
            int64_t answerUser = 0;
            // A request can arrive already answered. Its answer date and user then come from the
            // content, and the message's time and sender stand in for items that are missing or
            // not numbers.
            if (!answer.empty()) {
                int64_t t = 0;
                mod = TryStrToInt(items.GetValue("answer_date"), t) ? t : time;
                answerUser = TryStrToInt(items.GetValue("answer_userid"), t) ? t : sender;
            }
            // An existing request (same type and id) stays as it is: the
            // insert fails on the key.
            if (!FBridge->TryExecSQL(std::string("INSERT INTO UCBMSG (") + kColumns +
                                         ") VALUES (?, ?, ?, ?, 0, ?, ?, ?, ?, ?, ?, ?, ?)",
                                     "UCBMSG insert",
                                     {type, sid, GuidToHex(r.Uid), r.Status, time, mod, start, end, r.Text, answer,
                                      answerUser, sender}))
                return TUcbApplied::Ignored;
            return TUcbApplied::Inserted;
        }
        // Status and withdraw records: from the user's own installations,
        // or from whoever sent the request they change.
        if (r.Kind == kUcbStatus && UcbUidLooksEmpty(r.Uid) && sender != ownId)
            return TUcbApplied::Ignored;
        const bool own = sender == ownId;
        int64_t changed = 0;
        if (r.Kind == kUcbStatus) {
            // Setting the send status to 0 also takes an answer still waiting to go out off the
            // RowsToSend list, since the received status has replaced it.
            const char* sql = own ? "UPDATE UCBMSG SET UCB_STATUS=?, UCB_SEND_STATUS=0, UCB_DATEMOD=?, UCB_ANSWER=?, "
                                    "UCB_ANSWER_USERID=? WHERE UCB_SID=? AND UCB_TYPE=?"
                                  : "UPDATE UCBMSG SET UCB_STATUS=?, UCB_SEND_STATUS=0, UCB_DATEMOD=?, UCB_ANSWER=?, "
                                    "UCB_ANSWER_USERID=? WHERE UCB_SID=? AND UCB_TYPE=? AND UCB_SENDER=?";
            // Values bind by position. The sender goes last because only the statement for other
            // senders ends in the extra UCB_SENDER test; the delete below follows the same
            // pattern.
            localdb::TDbParams p{r.Status, time, r.Text, sender, sid, type};
            if (!own)
                p.emplace_back(sender);
            changed = FBridge->ExecSQL(sql, p);
        } else {
            localdb::TDbParams p{sid, type};
            if (!own)
                p.emplace_back(sender);
            changed = FBridge->ExecSQL(own ? "DELETE FROM UCBMSG WHERE UCB_SID=? AND UCB_TYPE=?"
                                           : "DELETE FROM UCBMSG WHERE UCB_SID=? AND UCB_TYPE=? AND UCB_SENDER=?",
                                       p);
        }
        // No row changed means the request is unknown or belongs to another sender; the result
        // does not tell the two apart.
        if (changed <= 0)
            return TUcbApplied::Ignored;
        return r.Kind == kUcbStatus ? TUcbApplied::Updated : TUcbApplied::Deleted;
    } catch (const std::exception& e) {
        WriteLog(std::string("UCBMSG apply error ") + e.what());
        return TUcbApplied::Ignored;
    }
}

namespace {

// A 0 can mean no connection, a failed statement or no matching row, so callers cannot read it as
// proof that the row is missing.
int Exec(TADOSimpleBridge* b, const char* sql, const localdb::TDbParams& p)
{
    if (!TADOSimpleBridge::IsConnected(b))
        return 0;
    try {
        return int(b->ExecSQL(sql, p));
    } catch (const std::exception& e) {
        WriteLog(std::string("UCBMSG update error ") + e.what());
        return 0;
    }
}

}  // namespace

// Leaves the send status alone, so a status set this way is not queued for the server.
int TUcbStore::SetStatus(int type, const std::string& sid, int status)
{
    return Exec(FBridge, "UPDATE UCBMSG SET UCB_STATUS=? WHERE UCB_TYPE=? AND UCB_SID=?", {status, type, sid});
}

// The answer and its send mark change in one statement, so RowsToSend cannot find the mark without
// the answer.
int TUcbStore::SetAnswer(int type, const std::string& sid, int status, const std::string& answer, int userId)
{
    return Exec(FBridge,
                "UPDATE UCBMSG SET UCB_STATUS=?, UCB_ANSWER=?, UCB_ANSWER_USERID=?, UCB_SEND_STATUS=1 "
                "WHERE UCB_TYPE=? AND UCB_SID=?",
                {status, answer, userId, type, sid});
}

int TUcbStore::SetSendConfirmed(int type, const std::string& sid)
{
    return Exec(FBridge, "UPDATE UCBMSG SET UCB_SEND_STATUS=2 WHERE UCB_TYPE=? AND UCB_SID=?", {type, sid});
}

// Resets -10 and -11 but leaves -1, so a request the user dismissed does not come back.
int TUcbStore::ResetRenderFailures()
{
    return Exec(FBridge, "UPDATE UCBMSG SET UCB_STATUS=0 WHERE UCB_STATUS<-1", {});
}

// The statement must come from SelectSql, as the field numbers below follow kColumns.
std::vector<TUcbRow> TUcbStore::Select(const std::string& sql, const localdb::TDbParams& p)
{
    std::vector<TUcbRow> rows;
    if (!IsOpen())
        return rows;
    try {
        TBridgeSelect q(FBridge);
        q.Open(sql, p);
        for (; !q.Eof(); q.Next()) {
            TUcbRow r;
            r.Type = q.FieldAsInt(0);
            r.Sid = q.FieldAsString(1);
            r.Uid = q.FieldAsString(2);
            r.Status = q.FieldAsInt(3);
            r.SendStatus = q.FieldAsInt(4);
            r.DateAdd = q.FieldAsInt64(5);
            r.DateMod = q.FieldAsInt64(6);
            r.DateStart = q.FieldAsInt64(7);
            r.DateEnd = q.FieldAsInt64(8);
            r.Content = q.FieldAsString(9);
            r.Answer = q.FieldAsString(10);
            r.AnswerUserId = q.FieldAsInt(11);
            r.Sender = q.FieldAsInt(12);
            rows.push_back(std::move(r));
        }
    } catch (const std::exception& e) {
        WriteLog(std::string("UCBMSG select error ") + e.what());
        // Rows read before the error are dropped, so a caller gets the full result or nothing.
        rows.clear();
    }
    return rows;
}

// Both ends of the window count as inside, and an end of 0 means no end. With start 100 and end
// 200 a request shows at 200 but not at 201. The time is bound twice, once for each end.
std::vector<TUcbRow> TUcbStore::PendingRows(int64_t now)
{
    static const std::string sql =
        SelectSql("WHERE UCB_STATUS=0 AND (UCB_DATESTART<=?) AND ((UCB_DATEEND=0) OR (UCB_DATEEND>=?)) "
               "ORDER BY UCB_DATEADD");
    return Select(sql, {now, now});
}

// Repeats the conditions of PendingRows for one request; change them together, or a listed request
// could be refused here. An error counts as not showable.
bool TUcbStore::IsShowable(int type, const std::string& sid, int64_t now)
{
    if (!IsOpen())
        return false;
    try {
        TBridgeSelect q(FBridge);
        q.Open("SELECT UCB_SID FROM UCBMSG WHERE UCB_TYPE=? AND UCB_SID=? AND UCB_STATUS=0 AND (UCB_DATESTART<=?) "
               "AND ((UCB_DATEEND=0) OR (UCB_DATEEND>=?))",
               {type, sid, now, now});
        return !q.Eof();
    } catch (const std::exception&) {
        return false;
    }
}

// A row keeps coming back until SetSendConfirmed sets 2 or a received status sets 0.
std::vector<TUcbRow> TUcbStore::RowsToSend()
{
    static const std::string sql = SelectSql("WHERE UCB_SEND_STATUS=1");
    return Select(sql, {});
}

std::vector<TUcbRow> TUcbStore::AllRows()
{
    static const std::string sql = SelectSql("ORDER BY UCB_DATEADD");
    return Select(sql, {});
}

// The caller's row is left untouched when nothing is found.
bool TUcbStore::ReadRow(int type, const std::string& sid, TUcbRow& row)
{
    static const std::string sql = SelectSql("WHERE UCB_TYPE=? AND UCB_SID=?");
    std::vector<TUcbRow> rows = Select(sql, {type, sid});
    if (rows.empty())
        return false;
    row = std::move(rows.front());
    return true;
}
