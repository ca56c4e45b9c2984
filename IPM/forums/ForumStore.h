#pragma once
// The forum store in the user's history database: notices (FORUM_MESGLIST),
// earlier versions of edited notices (FORUM_EDITEDMESG) and read marks not
// yet settled (FORUM_READ_I). Every operation takes the database's lock,
// binds its values, and answers false, 0 or empty when the database is
// closed or the statement fails (the failure is logged; the table stays as
// the database left it).
//
// Any thread: the forum loader calls it inside its batch (holding the lock
// for the whole batch), the GUI thread around it.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class TADOSimpleBridge;

// FRI_STATUS of a read mark.
inline constexpr int kForumReadHere = 1;      // read here, not yet reported
inline constexpr int kForumReadReported = 0;  // reported, notice not stored (yet)

// MSG_STATUS of a notice.
inline constexpr int kNoticePresent = 2;
inline constexpr int kNoticeDeleted = 5;

// One row of FORUM_MESGLIST.
struct TStoredNotice {
  uint32_t ServerId = 0, Number = 0;
  int64_t DateBeg = 0, DateMod = 0;
  int32_t TimeAlive = 0;
  int Status = kNoticePresent;
  bool Important = false;
  bool Unread = false;
  int SenderId = 0;
  uint32_t ParentServerId = 0, ParentNumber = 0;
  std::string Subject, Body;
  int ForumId = 0;
  uint32_t RootServerId = 0, RootNumber = 0;
  int IncrementId = 0;
};

// One version of a notice in its edit history.
struct TNoticeVersion {
  int SenderId = 0;
  int64_t Date = 0;
  std::string Subject, Body;
};

class TForumStore {
 public:
  // The bridge is not owned and may be null (every operation then does
  // nothing).
  explicit TForumStore(TADOSimpleBridge* bridge) : FBridge(bridge) {}
  TADOSimpleBridge* Bridge() const { return FBridge; }
  bool IsOpen() const;

  bool ClearPendingReadMark(uint32_t ser, uint32_t num);
  // Present notices only; its waiting read mark goes too.
  bool MarkNoticeDeleted(uint32_t ser, uint32_t num, int64_t time);
  bool RemoveNotice(uint32_t ser, uint32_t num);
  int CountThreadNotices(uint32_t rootSer, uint32_t rootNum);
  bool GetNoticeText(uint32_t ser, uint32_t num, std::string& subject, std::string& body);
  // The row, false when not stored.
  bool GetNotice(uint32_t ser, uint32_t num, TStoredNotice& notice);
  int64_t GetLastNoticeDate(int forumId);
  // Status present; a notice with both root words 0 is its own root. False
  // when the key is already stored.
  bool InsertNotice(const TStoredNotice& notice);
  // The replaced version (chain, old ids, its date and texts) and the one
  // that replaced it; every row of the chain then names the new one as
  // current.
  bool AddEditHistory(int chain, uint32_t oldSer, uint32_t oldNum, uint32_t newSer, uint32_t newNum, int senderId,
                      int64_t oldDate, const std::string& oldSubject, const std::string& oldBody);
  bool AddReadMark(uint32_t ser, uint32_t num, int status, int64_t date);
  int GetMaxIncrementId();
  int SetNoticeUnread(uint32_t ser, uint32_t num, bool unread);
  int DeleteOlderNotices(int forumId, int64_t time);
  // Per forum, the unread notices (important only: those of priority 1).
  std::vector<std::pair<int, int>> CountUnread(bool importantOnly);
  // The read marks of the status, (ser, num) pairs in key order.
  std::vector<std::pair<uint32_t, uint32_t>> ReadMarks(int status);
  bool DeleteReadMark(uint32_t ser, uint32_t num, int status);
  // The versions of the notice's edit chain, oldest first, then the current
  // one; `earlier` says how many are earlier versions (0 when the notice
  // was never edited: then only the notice itself, when stored).
  std::vector<TNoticeVersion> NoticeHistory(uint32_t ser, uint32_t num, int* earlier);
  // Every unread notice of the forum turns read with a waiting mark of
  // status 1 (dated by its MSG_DATE_BEG); answers how many.
  int MarkForumRead(int forumId);

 private:
  TADOSimpleBridge* FBridge;
};
