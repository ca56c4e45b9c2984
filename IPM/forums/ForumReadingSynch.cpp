/*
 * Gathers the notices read here and reports them to the server in one record after a quiet delay.
 * The two marking methods write rows to the store and arm the timer; its tick runs Report, which
 * hands a job to the client. The completion finds its way back through Live to ReportDone, which
 * deletes the rows that were reported. Rows stay in the store until then, so a failed or refused
 * send loses none of them.
 */
#include "IPM/forums/ForumReadingSynch.h"

#include <map>

#include "IPM/forums/ForumRecords.h"
#include "IPM/forums/ForumStore.h"
#include "IPM/messages/ElementComments.h"
#include "catalogue/MsgsIDStorage.h"
#include "platform/msg/timer.h"
#include "session/OnlineClient.h"
#include "session/Jobs.h"

namespace {

// Send completions find their synchroniser by number: one freed while its
// report was under way is no longer found.
std::map<intptr_t, TForumReadingSynch*>& Live()
{
  static std::map<intptr_t, TForumReadingSynch*> live;
  return live;
}
// Numbers start at 1, so the 0 that Done looks up for a null job finds no synchroniser.
intptr_t gNext = 0;

struct TCompletion {
  static void Done(TCompletion*, TIdJob* job)
  {
    const auto it = Live().find(job ? job->StarterTag : 0);
    if (it != Live().end()) it->second->ReportDone(job);
  }
};
TCompletion gCompletion;

}  // namespace

TForumReadingSynch::TForumReadingSynch(uint32_t delayMs) : FTimer(std::make_unique<TTimer>()), FNumber(++gNext)
{
  FTimer->SetEnabled(false);
  FTimer->SetInterval(delayMs);
  FTimer->SetOnTimer(TNotifyEvent(this, &TForumReadingSynch::TimerTick));
  Live()[FNumber] = this;
}

TForumReadingSynch::~TForumReadingSynch() { Live().erase(FNumber); }

bool TForumReadingSynch::TimerEnabled() const { return FTimer->Enabled(); }

void TForumReadingSynch::TimerTick(TObject*) { Report(); }

void TForumReadingSynch::Arm()
{
  // With the default delay, marks at 0 s and 20 s lead to one report at about 50 s.
  FTimer->SetEnabled(false);
  ++FPending;
  FTimer->SetEnabled(true);
}

void TForumReadingSynch::MarkNoticeRead(uint32_t ser, uint32_t num, int64_t dateBeg)
{
  if (!FStore || !FStore->IsOpen()) return;
  if (FStore->SetNoticeUnread(ser, num, false) > 0) {
    FStore->ClearPendingReadMark(ser, num);
    FStore->AddReadMark(ser, num, kForumReadHere, dateBeg);
  }
  // Armed even when no row changed, so marks still waiting from earlier get a report too.
  Arm();
}

int TForumReadingSynch::MarkForumRead(int forumId)
{
  if (!FStore || !FStore->IsOpen() || forumId == 0) return 0;
  FTimer->SetEnabled(false);
  const int n = FStore->MarkForumRead(forumId);
  Arm();
  return n;
}

void TForumReadingSynch::Report()
{
  // Returns before the count is cleared, so what was marked during a send stays pending for a
  // later call.
  if (FPending <= 0 || FSending) return;
  FPending = 0;
  FTimer->SetEnabled(false);
  if (!FClient || !FClient->IsOnline()) {
    Arm();
    return;
  }
  if (!FStore || !FStore->IsOpen()) return;
  const auto rows = FStore->ReadMarks(kForumReadHere);
  std::vector<TReadMark> marks;
  // A server id above 0x7FFFFFFF would turn negative as an int; the cap keeps it too wide to
  // travel. The true ids stay in rows for the deletes.
  for (const auto& [ser, num] : rows)
    marks.push_back({static_cast<int>(ser > 0x7FFFFFFF ? 0x7FFFFFFF : ser), static_cast<int>(num), 0});
  std::vector<TReadMark> written;
  const std::string record = BuildReadMarks(kForumReadLayout, marks, &written);
  if (written.empty()) {
    // Nothing that can travel: marks of wide server ids go now.
    for (const auto& [ser, num] : rows) FStore->DeleteReadMark(ser, num, kForumReadHere);
    return;
  }
  auto job = std::make_unique<TSIPMJob>(0, 0, static_cast<uint32_t>(FUserId), kForumReadTypeCode, record, 0,
                                        TJobEvent(&gCompletion, &TCompletion::Done));
  job->Name = "synch_brd_reading";
  job->StarterTag = FNumber;
  if (FClient->AddJob(job.get())) {
    // The client has taken the job over, so the pointer must let go of it. A refused job is freed
    // here instead.
    job.release();
    FSending = true;
    FReported = rows;
  } else {
    Arm();
  }
}

void TForumReadingSynch::ReportDone(TIdJob* job)
{
  // Cleared before any return below, or no later report could start.
  FSending = false;
  auto* send = dynamic_cast<TSIPMJob*>(job);
  std::vector<std::pair<uint32_t, uint32_t>> reported = std::move(FReported);
  FReported.clear();
  if (!send || !FStore || !FStore->IsOpen()) return;
  if (send->HasError()) {
    Arm();
    return;
  }
  // Marks added while the send ran stay for the next report.
  for (const auto& [ser, num] : reported) FStore->DeleteReadMark(ser, num, kForumReadHere);
  WriteSyncDate(kForumReadTypeCode, send->Time, FStore->Bridge());
  if (FIds) FIds->SaveLastID(static_cast<int>(send->ServerId), send->MsgNumber, static_cast<int>(kForumReadTypeCode));
}
