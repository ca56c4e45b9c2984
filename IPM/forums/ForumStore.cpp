/*
 * Keeps notices, their earlier versions and the waiting read marks in three tables behind one
 * bridge. INCREMENT_ID ties the versions of a notice together: the newest is in FORUM_MESGLIST,
 * the replaced ones in FORUM_EDITEDMESG. Writes judge their success mostly by the number of rows
 * changed. Selects run under the bridge lock and turn an exception into an empty answer, so a
 * caller cannot tell a failed query from one that found nothing.
 */
#include "IPM/forums/ForumStore.h"

#include "IPM/messages/HistorySql.h"
#include "SDK/ADOSimpleBridge.h"

namespace {

constexpr std::string_view kContext = "forum store";

using localdb::TDbParams;

}  // namespace

bool TForumStore::IsOpen() const { return TADOSimpleBridge::IsConnected(FBridge); }

// Removes the mark whatever its status. True means that a row was there, which the loader takes as
// the sign that an arriving notice was already read elsewhere.
bool TForumStore::ClearPendingReadMark(uint32_t ser, uint32_t num)
{
  int64_t n = 0;
  return ExecHistorySql(FBridge, "DELETE FROM FORUM_READ_I WHERE FRI_SERID=? AND FRI_NUMID=?", {DbU32(ser), DbU32(num)},
                        kContext, &n) &&
         n > 0;
}

// The status narrows the delete: confirming a report removes marks made here and leaves those that
// wait for a notice still to come.
bool TForumStore::DeleteReadMark(uint32_t ser, uint32_t num, int status)
{
  int64_t n = 0;
  return ExecHistorySql(FBridge, "DELETE FROM FORUM_READ_I WHERE FRI_SERID=? AND FRI_NUMID=? AND FRI_STATUS=?",
                        {DbU32(ser), DbU32(num), status}, kContext, &n) &&
         n > 0;
}

bool TForumStore::MarkNoticeDeleted(uint32_t ser, uint32_t num, int64_t time)
{
  // The lock below dereferences FBridge, so this test has to come first.
  if (!IsOpen()) return false;
  // Held over both statements, so no other holder of the lock sees the notice deleted with its
  // mark still waiting.
  TBridgeLock lock(*FBridge);
  int64_t n = 0;
  // The row stays, emptied of its text. Clearing the new flag matters because CountUnread does not
  // look at the status. Asking for a present notice makes a second delete change no rows and
  // answer false.
  if (!ExecHistorySql(FBridge,
                      "UPDATE FORUM_MESGLIST SET MSG_FLAG_NEW=0, MSG_STATUS=?, MSG_SEBJECT='', MSG_CONTENT='', "
                      "MSG_DATE_MOD=? WHERE MSG_SERID=? AND MSG_NUMID=? AND MSG_STATUS=?",
                      {kNoticeDeleted, DbI64(time), DbU32(ser), DbU32(num), kNoticePresent}, kContext, &n) ||
      n == 0)
    return false;
  ClearPendingReadMark(ser, num);
  return true;
}

// Takes the row out altogether, unlike MarkNoticeDeleted. The loader uses it for the old version
// once the edited one is stored.
bool TForumStore::RemoveNotice(uint32_t ser, uint32_t num)
{
  if (!IsOpen()) return false;
  TBridgeLock lock(*FBridge);
  int64_t n = 0;
  if (!ExecHistorySql(FBridge, "DELETE FROM FORUM_MESGLIST WHERE MSG_SERID=? AND MSG_NUMID=?", {DbU32(ser), DbU32(num)},
                      kContext, &n) ||
      n == 0)
    return false;
  ClearPendingReadMark(ser, num);
  return true;
}

int TForumStore::CountThreadNotices(uint32_t rootSer, uint32_t rootNum)
{
  // Both numbers 0 mean no thread: InsertNotice never stores a root of 0:0 for a notice that has a
  // number of its own.
  if ((rootSer == 0 && rootNum == 0) || !IsOpen()) return 0;
  try {
    TBridgeLock lock(*FBridge);
    TBridgeSelect q(FBridge);
    // The opening notice counts too, since it is stored as its own root: with two answers present
    // the result is 3.
    q.Open("SELECT COUNT(*) FROM FORUM_MESGLIST WHERE ROOT_SERID=? AND ROOT_NUMID=? AND MSG_STATUS=?",
           {DbU32(rootSer), DbU32(rootNum), kNoticePresent});
    return q.Eof() ? 0 : q.FieldAsInteger(0);
  } catch (...) {
    return 0;
  }
}

bool TForumStore::GetNoticeText(uint32_t ser, uint32_t num, std::string& subject, std::string& body)
{
  subject.clear();
  body.clear();
  TStoredNotice n;
  // A notice marked deleted is still found, so it answers true with two empty texts.
  if (!GetNotice(ser, num, n)) return false;
  subject = std::move(n.Subject);
  body = std::move(n.Body);
  return true;
}

bool TForumStore::GetNotice(uint32_t ser, uint32_t num, TStoredNotice& n)
{
  if (!IsOpen()) return false;
  try {
    TBridgeLock lock(*FBridge);
    TBridgeSelect q(FBridge);
    // The fields below are read by position, so a change in this column list must be matched
    // there.
    q.Open("SELECT MSG_SERID, MSG_NUMID, MSG_DATE_BEG, MSG_DATE_MOD, MSG_TTL, MSG_STATUS, MSG_PRIORITY, "
           "MSG_FLAG_NEW, SENDER_ID, PARENT_SERID, PARENT_NUMID, MSG_SEBJECT, MSG_CONTENT, FORUM_ID, ROOT_SERID, "
           "ROOT_NUMID, INCREMENT_ID FROM FORUM_MESGLIST WHERE MSG_SERID=? AND MSG_NUMID=?",
           {DbU32(ser), DbU32(num)});
    // Nothing is written to n for an unknown notice, but an exception in the middle of the reads
    // can leave it partly filled.
    if (q.Eof()) return false;
    // Read as 64 bits and then narrowed, because an id above 0x7FFFFFFF does not fit a signed
    // 32-bit integer.
    const auto u = [&](int i) { return static_cast<uint32_t>(q.FieldAsInt64(i)); };
    n.ServerId = u(0);
    n.Number = u(1);
    n.DateBeg = q.FieldAsInt64(2);
    n.DateMod = q.FieldAsInt64(3);
    n.TimeAlive = q.FieldAsInteger(4);
    n.Status = q.FieldAsInteger(5);
    n.Important = q.FieldAsInteger(6) == 1;
    n.Unread = q.FieldAsInteger(7) == 1;
    n.SenderId = q.FieldAsInteger(8);
    n.ParentServerId = u(9);
    n.ParentNumber = u(10);
    n.Subject = q.FieldAsString(11);
    n.Body = q.FieldAsString(12);
    n.ForumId = q.FieldAsInteger(13);
    n.RootServerId = u(14);
    n.RootNumber = u(15);
    n.IncrementId = q.FieldAsInteger(16);
    return true;
  } catch (...) {
    return false;
  }
}

int64_t TForumStore::GetLastNoticeDate(int forumId)
{
  if (!IsOpen()) return 0;
  try {
    TBridgeLock lock(*FBridge);
    TBridgeSelect q(FBridge);
    // Deleted notices keep their row, so the status test is what leaves them out of the date.
    q.Open("SELECT MAX(MSG_DATE_BEG) FROM FORUM_MESGLIST WHERE FORUM_ID=? AND MSG_STATUS=?", {forumId, kNoticePresent});
    return q.Eof() ? 0 : q.FieldAsInt64(0);
  } catch (...) {
    return 0;
  }
}

bool TForumStore::InsertNotice(const TStoredNotice& n)
{
  // A notice that opens a thread becomes its own root: 3:120 without a root is stored with root
  // 3:120, so one query on the root finds the whole thread.
  const bool ownRoot = n.RootServerId == 0 && n.RootNumber == 0;
  int64_t changed = 0;
  // n.Status is not used: a row always goes in as present. The loader counts on false when the
  // insert is refused, as it then keeps its chain counter.
  return ExecHistorySql(FBridge,
                        "INSERT INTO FORUM_MESGLIST (MSG_SERID, MSG_NUMID, MSG_DATE_BEG, MSG_DATE_MOD, MSG_TTL, "
                        "MSG_STATUS, MSG_PRIORITY, MSG_FLAG_NEW, SENDER_ID, PARENT_SERID, PARENT_NUMID, MSG_SEBJECT, "
                        "MSG_CONTENT, FORUM_ID, ROOT_SERID, ROOT_NUMID, INCREMENT_ID) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                        {DbU32(n.ServerId), DbU32(n.Number), DbI64(n.DateBeg), DbI64(n.DateMod), n.TimeAlive,
                         kNoticePresent, n.Important ? 1 : 0, n.Unread ? 1 : 0, n.SenderId, DbU32(n.ParentServerId),
                         DbU32(n.ParentNumber), n.Subject, n.Body, n.ForumId,
                         DbU32(ownRoot ? n.ServerId : n.RootServerId), DbU32(ownRoot ? n.Number : n.RootNumber),
                         n.IncrementId},
                        kContext, &changed) &&
         changed > 0;
}

bool TForumStore::AddEditHistory(int chain, uint32_t oldSer, uint32_t oldNum, uint32_t newSer, uint32_t newNum,
                                 int senderId, int64_t oldDate, const std::string& oldSubject,
                                 const std::string& oldBody)
{
  if (!IsOpen()) return false;
  TBridgeLock lock(*FBridge);
  // Each row holds three keys: the replaced version, the one that replaced it and the newest of
  // the chain. The last two are equal at this moment.
  if (!ExecHistorySql(FBridge,
                      "INSERT INTO FORUM_EDITEDMESG (INCREMENT_ID, MSG_SERID, MSG_NUMID, MSG_NEWSERID, MSG_NEWNUMID, "
                      "MSG_CURRSERID, MSG_CURRNUMID, SENDER_ID, MSG_DATE, MSG_SUBJ, MSG_TEXT) "
                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                      {chain, DbU32(oldSer), DbU32(oldNum), DbU32(newSer), DbU32(newNum), DbU32(newSer), DbU32(newNum),
                       senderId, DbI64(oldDate), oldSubject, oldBody},
                      kContext))
    return false;
  // Moves the newest key on in the older rows as well. After 1:10 is edited to 1:11 and then to
  // 1:12, the row of 1:10 still names 1:11 as its successor but 1:12 as the newest, so
  // NoticeHistory can start from any version.
  ExecHistorySql(FBridge, "UPDATE FORUM_EDITEDMESG SET MSG_CURRSERID=?, MSG_CURRNUMID=? WHERE INCREMENT_ID=?",
                 {DbU32(newSer), DbU32(newNum), chain}, kContext);
  return true;
}

// A plain insert that replaces nothing; MarkNoticeRead and MarkForumRead remove an older mark
// first.
bool TForumStore::AddReadMark(uint32_t ser, uint32_t num, int status, int64_t date)
{
  int64_t n = 0;
  return ExecHistorySql(FBridge, "INSERT INTO FORUM_READ_I (FRI_SERID, FRI_NUMID, FRI_STATUS, FRI_DATE) VALUES (?, ?, ?, ?)",
                        {DbU32(ser), DbU32(num), status, DbI64(date)}, kContext, &n) &&
         n > 0;
}

int TForumStore::GetMaxIncrementId()
{
  if (!IsOpen()) return 0;
  try {
    TBridgeLock lock(*FBridge);
    TBridgeSelect q(FBridge);
    // There is no status test, so the chain numbers of notices marked deleted are counted and not
    // given out again.
    q.Open("SELECT MAX(INCREMENT_ID) FROM FORUM_MESGLIST");
    return q.Eof() ? 0 : q.FieldAsInteger(0);
  } catch (...) {
    return 0;
  }
}

// Gives the number of rows changed. A failed statement also gives 0, which callers treat like a
// notice that is not stored.
int TForumStore::SetNoticeUnread(uint32_t ser, uint32_t num, bool unread)
{
  int64_t n = 0;
  if (!ExecHistorySql(FBridge, "UPDATE FORUM_MESGLIST SET MSG_FLAG_NEW=? WHERE MSG_SERID=? AND MSG_NUMID=?",
                      {unread ? 1 : 0, DbU32(ser), DbU32(num)}, kContext, &n))
    return 0;
  return static_cast<int>(n);
}

int TForumStore::DeleteOlderNotices(int forumId, int64_t time)
{
  int64_t n = 0;
  // Goes by the first date, which an edit keeps, so editing does not make a notice last longer.
  // One dated exactly at the given time stays.
  if (!ExecHistorySql(FBridge, "DELETE FROM FORUM_MESGLIST WHERE FORUM_ID=? AND MSG_DATE_BEG < ?", {forumId, DbI64(time)},
                      kContext, &n))
    return 0;
  return static_cast<int>(n);
}

std::vector<std::pair<int, int>> TForumStore::CountUnread(bool importantOnly)
{
  std::vector<std::pair<int, int>> out;
  if (!IsOpen()) return out;
  try {
    TBridgeLock lock(*FBridge);
    TBridgeSelect q(FBridge);
    // Gives pairs of forum id and count; a forum without unread notices has no pair at all.
    q.Open(importantOnly ? "SELECT FORUM_ID, COUNT(*) FROM FORUM_MESGLIST WHERE MSG_FLAG_NEW=1 AND MSG_PRIORITY=1 "
                           "GROUP BY FORUM_ID"
                         : "SELECT FORUM_ID, COUNT(*) FROM FORUM_MESGLIST WHERE MSG_FLAG_NEW=1 GROUP BY FORUM_ID");
    for (; !q.Eof(); q.Next()) out.emplace_back(q.FieldAsInteger(0), q.FieldAsInteger(1));
  } catch (...) {
    // Drops the rows read before the failure, so that partial counts are not taken for the full
    // ones.
    out.clear();
  }
  return out;
}

std::vector<std::pair<uint32_t, uint32_t>> TForumStore::ReadMarks(int status)
{
  std::vector<std::pair<uint32_t, uint32_t>> out;
  if (!IsOpen()) return out;
  try {
    TBridgeLock lock(*FBridge);
    TBridgeSelect q(FBridge);
    q.Open("SELECT FRI_SERID, FRI_NUMID FROM FORUM_READ_I WHERE FRI_STATUS=? ORDER BY FRI_SERID, FRI_NUMID", {status});
    for (; !q.Eof(); q.Next())
      out.emplace_back(static_cast<uint32_t>(q.FieldAsInt64(0)), static_cast<uint32_t>(q.FieldAsInt64(1)));
  } catch (...) {
    out.clear();
  }
  return out;
}

int TForumStore::MarkForumRead(int forumId)
{
  if (forumId == 0 || !IsOpen()) return 0;
  // Must cover everything down to the update, which clears the flag for the whole forum: a notice
  // added in between by another holder of the lock would turn read without getting a mark.
  TBridgeLock lock(*FBridge);
  // The rows are gathered first so that the select has ended, with its block, before the same
  // bridge is used for writing.
  std::vector<TStoredNotice> rows;
  try {
    TBridgeSelect q(FBridge);
    q.Open("SELECT MSG_SERID, MSG_NUMID, MSG_DATE_BEG FROM FORUM_MESGLIST WHERE MSG_FLAG_NEW=1 AND FORUM_ID=?",
           {forumId});
    for (; !q.Eof(); q.Next()) {
      TStoredNotice n;
      n.ServerId = static_cast<uint32_t>(q.FieldAsInt64(0));
      n.Number = static_cast<uint32_t>(q.FieldAsInt64(1));
      n.DateBeg = q.FieldAsInt64(2);
      rows.push_back(n);
    }
  } catch (...) {
    return 0;
  }
  for (const TStoredNotice& n : rows) {
    // A mark already waiting (read here before) is kept as it is.
    ClearPendingReadMark(n.ServerId, n.Number);
    AddReadMark(n.ServerId, n.Number, kForumReadHere, n.DateBeg);
  }
  if (!rows.empty())
    ExecHistorySql(FBridge, "UPDATE FORUM_MESGLIST SET MSG_FLAG_NEW=0 WHERE FORUM_ID=?", {forumId}, kContext);
  return static_cast<int>(rows.size());
}

std::vector<TNoticeVersion> TForumStore::NoticeHistory(uint32_t ser, uint32_t num, int* earlier)
{
  std::vector<TNoticeVersion> out;
  if (earlier) *earlier = 0;
  if (!IsOpen()) return out;
  // A notice that was never edited has no history row, and these values then lead straight to it.
  uint32_t curSer = ser, curNum = num;
  try {
    TBridgeLock lock(*FBridge);
    TBridgeSelect q(FBridge);
    // The key may be a replaced version or the one that replaced it. In the chain 1:10, 1:11, 1:12
    // a search for 1:11 matches two rows, but both carry the same chain and newest key, so the
    // first is enough.
    q.Open("SELECT INCREMENT_ID, MSG_CURRSERID, MSG_CURRNUMID FROM FORUM_EDITEDMESG WHERE (MSG_SERID=? AND "
           "MSG_NUMID=?) OR (MSG_NEWSERID=? AND MSG_NEWNUMID=?)",
           {DbU32(ser), DbU32(num), DbU32(ser), DbU32(num)});
    if (!q.Eof()) {
      const int chain = q.FieldAsInteger(0);
      curSer = static_cast<uint32_t>(q.FieldAsInt64(1));
      curNum = static_cast<uint32_t>(q.FieldAsInt64(2));
      // The chain and newest key were copied out above, since closing the query for reuse gives up
      // its row.
      q.Close();
      q.Open("SELECT SENDER_ID, MSG_DATE, MSG_SUBJ, MSG_TEXT FROM FORUM_EDITEDMESG WHERE INCREMENT_ID=? ORDER BY MSG_DATE",
             {chain});
      for (; !q.Eof(); q.Next()) out.push_back({q.FieldAsInteger(0), q.FieldAsInt64(1), q.FieldAsString(2), q.FieldAsString(3)});
    }
  } catch (...) {
    out.clear();
  }
  // Counted before the current version is added: a notice edited twice gives 2 here and three
  // entries in the list.
  if (earlier) *earlier = static_cast<int>(out.size());
  TStoredNotice current;
  // If the current notice is no longer stored, the list ends with the last replaced version.
  if (GetNotice(curSer, curNum, current))
    out.push_back({current.SenderId, current.DateMod, current.Subject, current.Body});
  return out;
}
