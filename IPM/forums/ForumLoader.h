#pragma once
// Applies received forum records to the forum store: notices (new ones,
// edits, prolongations), deletes and the read marks of the user's other
// installations. A delete or an edit changes a stored notice only when it
// comes from that notice's author (otherwise the delete is dropped and the
// edit stored as a new notice); read marks are taken only from the user's
// own id. What a batch changed is kept for the page and the counts.
//
// The forum worker's thread during a batch; the GUI thread between
// batches (while the worker waits).

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "IPM/forums/ForumStore.h"
#include "catalogue/MsgsIDStorage.h"

// One item of a batch.
struct TForumItem {
  enum TSource { Answer, Pushed, Sent };
  TSource Source = Answer;
  uint32_t ServerId = 0, Number = 0;
  int SenderId = 0;  // the record's id word; for sent items the user
  uint32_t TypeCode = 0;
  int64_t Time = 0;
  int32_t TimeAlive = 0;
  std::string Text;
};

using TNoticeKey = std::pair<uint32_t, uint32_t>;

// A notice replaced by an edit in the batch.
struct TEditedNotice {
  uint32_t ServerId = 0, Number = 0;
  int Chain = 0;
  bool operator==(const TEditedNotice&) const = default;
};

class TForumLoader {
 public:
  // Neither owned. The increment counter starts at the store's highest
  // chain number.
  TForumLoader(TForumStore& store, int userId);

  // One item: its record applied (an own item pushed back by the server
  // after its send was applied is skipped), its number kept among the
  // highest. An exception is logged through OnMessage and the caller goes
  // on with the next item.
  void ApplyItem(const TForumItem& item);
  // The notice reader: kinds 23, 26 and 24; anything else is ignored.
  void ApplyNotice(uint32_t ser, uint32_t num, int64_t time, int32_t timeAlive, int sender, std::string_view text);
  // The read-marks reader (kind 27 from the user himself).
  void ApplyReadMarks(int sender, int64_t time, std::string_view text);

  // What the batch changed; ClearBatch forgets it (the own sent set stays).
  int ReadMarkCount() const { return FReadMarkCount; }
  const std::set<TNoticeKey>& Deleted() const { return FDeleted; }
  const std::vector<TEditedNotice>& Edited() const { return FEdited; }
  TMaxShortMsgCnt& HighestNumbers() { return FHighest; }
  void ClearBatch();
  // Own notices applied from their sends and not yet seen again.
  const std::set<TNoticeKey>& OwnSent() const { return FOwnSent; }
  int IncrementCounter() const { return FIncrement; }

  // Lines for the log.
  std::function<void(const std::string&)> OnMessage;
  // Asked between read-mark entries: true ends the reading.
  std::function<bool()> Terminated;

 private:
  void Log(const std::string& line)
  {
    if (OnMessage) OnMessage(line);
  }

  TForumStore& FStore;
  int FUserId;
  int FIncrement = 0;
  int FReadMarkCount = 0;
  TMaxShortMsgCnt FHighest;
  std::set<TNoticeKey> FOwnSent;
  std::set<TNoticeKey> FDeleted;
  std::vector<TEditedNotice> FEdited;
};
