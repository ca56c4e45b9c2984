/*
 * Turns each item of a batch into changes of the forum store. ApplyItem picks the reader by source
 * and type code; ApplyNotice stores notices, applies edits and deletes, and ApplyReadMarks takes
 * over marks set elsewhere. A mark and its notice may come in either order: an early mark waits in
 * the store until ApplyNotice uses it up. Chain numbers run on in FIncrement across batches, while
 * the lists of changes last until ClearBatch.
 */
#include "IPM/forums/ForumLoader.h"

#include <exception>

#include "IPM/forums/ForumRecords.h"
#include "IPM/messages/ElementComments.h"

namespace {

// The stream a notice's number is kept under: its forum's msg_type.
int NumberStream(uint32_t typeCode)
{
  // This code is 50 * 256 + 4 = 12804, so without the test the shift below would turn it into 50.
  if (typeCode == kForumReadTypeCode) return static_cast<int>(kForumReadTypeCode);
  // A forum with msg_type 40 has the type code 40 * 256 + 8 = 10248, and the shift gives 40 back.
  return static_cast<int>(typeCode > 0xFF ? typeCode >> 8 : typeCode);
}

// The argument must point to a std::function<bool()>, since the cast cannot check it. An empty
// function means go on.
bool StopAsked(void* arg)
{
  const auto* terminated = static_cast<const std::function<bool()>*>(arg);
  return *terminated && (*terminated)();
}

}  // namespace

TForumLoader::TForumLoader(TForumStore& store, int userId) : FStore(store), FUserId(userId)
{
  FIncrement = FStore.GetMaxIncrementId();
}

void TForumLoader::ClearBatch()
{
  FReadMarkCount = 0;
  FDeleted.clear();
  FEdited.clear();
}

void TForumLoader::ApplyItem(const TForumItem& item)
{
  try {
    switch (item.Source) {
      case TForumItem::Answer:
        if (item.TypeCode == kForumReadTypeCode)
          ApplyReadMarks(item.SenderId, item.Time, item.Text);
        else
          ApplyNotice(item.ServerId, item.Number, item.Time, item.TimeAlive, item.SenderId, item.Text);
        break;
      case TForumItem::Pushed:
        // The erase both tests and forgets the key, so one echo is skipped for each send.
        if (item.SenderId == FUserId && FOwnSent.erase({item.ServerId, item.Number}) > 0) return;
        if (item.TypeCode == kForumReadTypeCode)
          ApplyReadMarks(item.SenderId, item.Time, item.Text);
        else
          ApplyNotice(item.ServerId, item.Number, item.Time, item.TimeAlive, item.SenderId, item.Text);
        break;
      case TForumItem::Sent:
        ApplyNotice(item.ServerId, item.Number, item.Time, item.TimeAlive, FUserId, item.Text);
        // Comes after ApplyNotice: if that throws, the key is not kept and the echo is applied as
        // an ordinary pushed notice.
        FOwnSent.insert({item.ServerId, item.Number});
        return;
    }
    FHighest.Add(FUserId, NumberStream(item.TypeCode), item.Number, static_cast<int>(item.ServerId));
  } catch (const std::exception& e) {
    Log("Error on Process ShortMessage ID=" + std::to_string(item.ServerId) + ":" + std::to_string(item.Number) + " " +
        e.what());
  }
}

void TForumLoader::ApplyNotice(uint32_t ser, uint32_t num, int64_t time, int32_t timeAlive, int sender,
                               std::string_view text)
{
  const int kind = ForumRecordKind(text);
  if (kind == kForumDeleteKind) {
    uint32_t delSer = 0, delNum = 0;
    if (!ReadDeleteRecord(text, delSer, delNum)) return;
    TStoredNotice stored;
    // Only the author deletes his notice.
    if (!FStore.GetNotice(delSer, delNum, stored) || stored.SenderId != sender) return;
    // The store answers true only while the notice is still present, so a repeated delete adds
    // nothing to the batch.
    if (FStore.MarkNoticeDeleted(delSer, delNum, time)) FDeleted.insert({delSer, delNum});
    return;
  }
  TForumNotice notice;
  if (!ReadNoticeRecord(text, notice)) return;
  TStoredNotice row;
  row.ServerId = ser;
  row.Number = num;
  row.TimeAlive = timeAlive;
  row.Important = notice.Important;
  // For another user's notice a waiting mark is used up here, and finding one means the notice is
  // already read.
  row.Unread = sender != FUserId && !FStore.ClearPendingReadMark(ser, num);
  row.SenderId = sender;
  row.ParentServerId = notice.ParentServerId;
  row.ParentNumber = notice.ParentNumber;
  row.RootServerId = notice.RootServerId;
  row.RootNumber = notice.RootNumber;
  row.ForumId = notice.ForumId;
  row.Subject = std::move(notice.Subject);
  row.Body = std::move(notice.Body);
  StripSubjectFromBody(row.Subject, row.Body);

  TStoredNotice old;
  // An edit replaces the stored notice of the same author; the earlier
  // version goes to the chain's history.
  if (notice.RefKind == kForumRefEdit && FStore.GetNotice(notice.RefServerId, notice.RefNumber, old) &&
      old.IncrementId != 0 && old.SenderId == sender) {
    // History first, then the new row, then the removal: a failure on the way returns with the old
    // notice still in the list.
    if (!FStore.AddEditHistory(old.IncrementId, old.ServerId, old.Number, ser, num, sender, old.DateMod, old.Subject,
                               old.Body))
      return;
    // The edit takes over the chain number and first date, so FIncrement does not move.
    row.IncrementId = old.IncrementId;
    row.DateBeg = old.DateBeg;
    row.DateMod = time;
    if (!FStore.InsertNotice(row)) return;
    FEdited.push_back({old.ServerId, old.Number, old.IncrementId});
    FStore.RemoveNotice(old.ServerId, old.Number);
    return;
  }
  // With the counter at 7 the row tries 8; a refused insert leaves 7, and the next new notice
  // tries 8 again.
  row.IncrementId = FIncrement + 1;
  row.DateBeg = row.DateMod = time;
  // A notice already stored stays as it is.
  if (FStore.InsertNotice(row)) FIncrement = row.IncrementId;
}

void TForumLoader::ApplyReadMarks(int sender, int64_t time, std::string_view text)
{
  // Marks are the user's own: his other installations address them to him.
  if (sender != FUserId) return;
  std::vector<TReadMark> marks;
  std::function<bool()> terminated = Terminated;
  ParseReadMarks(kForumReadLayout, text, marks, &StopAsked, &terminated);
  for (const TReadMark& m : marks) {
    const auto ser = static_cast<uint32_t>(m.ServerId);
    const auto num = static_cast<uint32_t>(m.Number);
    // The update does not ask for the old flag, so 0 is taken to mean that the notice is not
    // stored yet.
    if (FStore.SetNoticeUnread(ser, num, false) > 0) {
      ++FReadMarkCount;
      FStore.ClearPendingReadMark(ser, num);
    } else {
      // The notice may come later: it is then stored as read.
      FStore.AddReadMark(ser, num, kForumReadReported, time);
    }
  }
  WriteSyncDate(kForumReadTypeCode, time, FStore.Bridge());
}
