/*
 * Keeps the user's task read marks in step between memory, the table TASK_READ_I and the user's
 * other installations. MarkRead puts a mark in FPending, the timer's Flush sends the pending marks
 * as one job, and OnTaskReadingSended moves the delivered ones to FKnown, the list IsRead asks.
 * Marks from elsewhere wait in FIncoming until ApplyIncoming compares them with the tasks and
 * merges them. Marks carry a time, and a newer one replaces an older one. In the table, status 1
 * is a pending mark and 0 a known one.
 */
#include "IPM/tasks/ReadingSynchro.h"

#include <exception>
#include <map>

#include "SDK/ADOSimpleBridge.h"
#include "SDK/UnitLog.h"
#include "SDK/UnitPath.h"
#include "platform/core/datetime.h"
#include "platform/core/thread.h"
#include "platform/msg/timer.h"
#include "session/Jobs.h"
#include "session/OnlineClient.h"

namespace {

// A send job may come back after its synchroniser is gone (the program
// closing with the job still queued): the job carries the synchroniser's
// number and the completion finds it here, or nothing. GUI thread.
std::map<intptr_t, TReadingSynchro*>& LiveSynchros()
{
  static std::map<intptr_t, TReadingSynchro*> live;
  return live;
}
// Incremented before use, so the first number is 1 and 0 is free to mean no synchroniser.
intptr_t gNextSynchro = 0;

// Jobs point at the one static object of this type, not at a synchroniser, so the callback's
// target is still there when the synchroniser is gone.
struct TSendCompletion {
  static void Done(TSendCompletion*, TIdJob* job)
  {
    const auto it = LiveSynchros().find(job ? job->StarterTag : 0);
    if (it != LiveSynchros().end()) it->second->OnTaskReadingSended(job);
  }
};
TSendCompletion gSendCompletion;

}  // namespace

// Takes the bridge's lock first and the list mutex second, and releases them in reverse. Code that
// needs both must keep this order, or two threads could each hold one and wait for the other.
// Without a bridge the mutex alone is taken.
class TReadingSynchro::TGuard {
 public:
  explicit TGuard(const TReadingSynchro& owner) : FBridge(owner.FBridge), FLock(owner.FLock)
  {
    if (FBridge) FBridge->Lock();
    FLock.lock();
  }
  ~TGuard()
  {
    FLock.unlock();
    if (FBridge) FBridge->Unlock();
  }
  TGuard(const TGuard&) = delete;
  TGuard& operator=(const TGuard&) = delete;

 private:
  TADOSimpleBridge* FBridge;
  std::recursive_mutex& FLock;
};

TReadingSynchro::TReadingSynchro() : FTimer(std::make_unique<TTimer>()), FNumber(++gNextSynchro)
{
  LiveSynchros()[FNumber] = this;
  FTimer->SetEnabled(false);
  FTimer->SetInterval(kSendIntervalMs);
  FTimer->SetOnTimer(TNotifyEvent(this, &TReadingSynchro::TimerTick));
  // Worked out once, at construction; it does not move on while the program runs. IsRead counts
  // tasks with an older time as read without looking for a mark.
  FAgeThreshold = LocalDateTimeToUnix(Now()) - kAgeLimitSeconds;
}

TReadingSynchro::~TReadingSynchro() { LiveSynchros().erase(FNumber); }

bool TReadingSynchro::Connected() const { return TADOSimpleBridge::IsConnected(FBridge); }

// Lets the timer run while marks are pending. Off the main thread it does nothing, and the timer
// keeps its state until a later call on the main thread. The caller holds the lock, since FPending
// is read.
void TReadingSynchro::SyncTimer()
{
  if (IsMainThread()) FTimer->SetEnabled(FPending.Count() > 0);
}

bool TReadingSynchro::TimerEnabled() const { return FTimer->Enabled(); }

int TReadingSynchro::PendingCount() const
{
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return FPending.Count();
}

int TReadingSynchro::KnownCount() const
{
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return FKnown.Count();
}

int TReadingSynchro::IncomingCount() const
{
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return FIncoming.Count();
}

// Tries an update first and inserts when no row was changed, which keeps one row per task. The
// insert names no columns, so its values must follow the table's order, the same that Load reads
// by index 0 to 3.
void TReadingSynchro::StoreMark(int status, int serverId, int number, uint32_t time)
{
  if (!Connected()) return;
  try {
    const int64_t changed = FBridge->ExecSQL(
        "UPDATE TASK_READ_I SET TRI_STATUS=?, TRI_DATE=? WHERE TRI_SERID=? AND TRI_NUMID=?",
        {status, static_cast<int64_t>(time), serverId, number});
    if (changed == 0)
      FBridge->ExecSQL("INSERT INTO TASK_READ_I VALUES(?, ?, ?, ?)",
                       {serverId, number, status, static_cast<int64_t>(time)});
  } catch (const std::exception&) {
    // A mark that is not stored is sent or kept in memory all the same.
  }
}

void TReadingSynchro::DeleteMark(int serverId, int number)
{
  if (!Connected()) return;
  FBridge->TryExecSQL("DELETE FROM TASK_READ_I WHERE TRI_SERID=? AND TRI_NUMID=?", "task read mark",
                      {serverId, number});
}

void TReadingSynchro::Load()
{
  TGuard guard(*this);
  FTimer->SetEnabled(false);
  FPending.Clear();
  FKnown.Clear();
  FIncoming.Clear();
  // A job still on its way finds nothing to confirm when it returns; marks stored as pending are
  // loaded as such and go out again.
  FSending.clear();
  if (Connected()) {
    try {
      TBridgeSelect q(FBridge);
      q.Open("SELECT * FROM TASK_READ_I");
      for (; !q.Eof(); q.Next()) {
        const std::string status = q.FieldAsString(2);
        const auto time = static_cast<uint32_t>(q.FieldAsInt64(3));
        // A row with an empty status counts as known, like "0". Rows with a status other than
        // these and "1" are skipped.
        if (status.empty() || status == "0")
          FKnown.UpdateIfNewer(q.FieldAsInteger(0), q.FieldAsInteger(1), time);
        else if (status == "1")
          FPending.UpdateIfNewer(q.FieldAsInteger(0), q.FieldAsInteger(1), time);
      }
    } catch (const std::exception& e) {
      WriteLog(std::string("task TReadingSynchro.Load() ") + e.what());
    }
  }
  SyncTimer();
}

void TReadingSynchro::MarkRead(int serverId, int number, uint32_t time)
{
  TGuard guard(*this);
  FTimer->SetEnabled(false);
  // The table is written only when the list took the mark, so a repeated or older mark costs no
  // database work.
  if (FPending.UpdateIfNewer(serverId, number, time)) StoreMark(1, serverId, number, time);
  SyncTimer();
}

// Asks FKnown alone; a mark that is still pending does not count here. A mark covers the task up
// to its own time: with a mark of 1000, a task time of 1000 is read and 1001 is not.
bool TReadingSynchro::IsRead(int serverId, int number, uint32_t time)
{
  if (static_cast<int64_t>(time) < FAgeThreshold) return true;
  TGuard guard(*this);
  TShortMsgTimePoint* known = FKnown.Find(serverId, number);
  if (!known) return false;
  if (known->Time >= time) return true;
  // The task changed after the mark: the mark is outdated.
  FKnown.Remove(serverId, number);
  DeleteMark(serverId, number);
  return false;
}

// Drops a task's mark from all three lists and, if one held it, from the table. May run off the
// main thread, hence the check before touching the timer.
void TReadingSynchro::ClearMark(int serverId, int number)
{
  TGuard guard(*this);
  if (IsMainThread()) FTimer->SetEnabled(false);
  bool held = FPending.Remove(serverId, number) >= 0;
  // Remove stands before "|| held" so that it runs in every case; the other way round, a hit in
  // FPending would leave the mark in this list.
  held = FKnown.Remove(serverId, number) >= 0 || held;
  held = FIncoming.Remove(serverId, number) >= 0 || held;
  if (held) DeleteMark(serverId, number);
  SyncTimer();
}

void TReadingSynchro::TimerTick(TObject*) { Flush(); }

void TReadingSynchro::Flush()
{
  try {
    TGuard guard(*this);
    if (FPending.Count() == 0) {
      FTimer->SetEnabled(false);
      return;
    }
    // The timer stays on here, so a later tick tries again. A filled FSending means a job is under
    // way, and a second one would send the same marks twice.
    if (!Connected() || !FClient || !FClient->IsOnline() || !FSending.empty()) return;
    std::vector<TTaskReadMark> marks;
    for (int i = 0; i < FPending.Count(); ++i) {
      const TShortMsgTimePoint* p = FPending.GetItem(i);
      marks.push_back({p->ServerID, p->Number, p->Time});
    }
    std::vector<TTaskReadMark> written;
    const std::string record = BuildReadMarkRecord(marks, &written);
    // Marks that cannot travel (a server id beyond one byte) stay here.
    if (written.empty()) return;
    // Off while the job runs; OnTaskReadingSended turns it on again if marks are left.
    FTimer->SetEnabled(false);
    auto job = std::make_unique<TSIPMJob>(0, 0, static_cast<uint32_t>(FUserId), kTaskReadTypeCode, record, 0,
                                          TJobEvent(&gSendCompletion, &TSendCompletion::Done));
    job->Name = "taskread";
    job->StarterTag = FNumber;
    // The job belongs to the unique_ptr until the client accepts it. If it is refused, it is freed
    // here, FSending stays empty and the timer starts again for the marks still pending.
    if (FClient->AddJob(job.get())) {
      job.release();
      FSending = std::move(written);
    } else {
      SyncTimer();
    }
  } catch (const std::exception& e) {
    WriteLog(std::string("task TReadingSynchro.Flush() ") + e.what());
  }
}

void TReadingSynchro::OnTaskReadingSended(TIdJob* job)
{
  try {
    TGuard guard(*this);
    // Emptied before the result is looked at, because Flush sends nothing while FSending holds
    // marks; a failed send would otherwise block all later ones.
    std::vector<TTaskReadMark> sent = std::move(FSending);
    FSending.clear();
    // Gives null for a null job as well as for another job type, and both are handled as a failed
    // send.
    auto* send = dynamic_cast<TSIPMJob*>(job);
    if (!send || send->HasError()) {
      // Not delivered: the marks stay pending for the next tick.
      SyncTimer();
      return;
    }
    // The marks sent are in step now. A mark made newer while the send ran
    // stays pending.
    for (const TTaskReadMark& m : sent) {
      const TShortMsgTimePoint* p = FPending.Find(m.ServerId, m.Number);
      // Sent with time 100 and marked again at 150 meanwhile: the times differ, so the mark of 150
      // stays pending for the next job.
      if (!p || p->Time != m.Time) continue;
      FPending.Remove(m.ServerId, m.Number);
      FKnown.UpdateIfNewer(m.ServerId, m.Number, m.Time);
      StoreMark(0, m.ServerId, m.Number, m.Time);
    }
    if (FIds) FIds->SaveLastID(static_cast<int>(send->ServerId), send->MsgNumber, static_cast<int>(kTaskReadTypeCode));
    SyncTimer();
  } catch (const std::exception& e) {
    WriteLog(std::string("OnTaskReadingSended() ") + e.what());
  }
}

// Only queues the marks; the tasks and the table are left to ApplyIncoming. It takes the list
// mutex without the bridge's lock, and only after parsing, so it doesn't wait for database work
// under that lock. A record that fails to parse or is stopped adds nothing.
bool TReadingSynchro::ApplyReadMarkRecord(int senderId, std::string_view record, bool (*stop)(void*), void* stopArg)
{
  // Read marks travel only between the user's own installations.
  if (FUserId <= 0 || senderId != FUserId) {
    WriteLog("task read marks from " + std::to_string(senderId) + " ignored");
    return false;
  }
  std::vector<TTaskReadMark> marks;
  if (!ParseReadMarkRecord(record, marks, stop, stopArg)) return false;
  std::lock_guard<std::recursive_mutex> lock(FLock);
  for (const TTaskReadMark& m : marks) FIncoming.UpdateIfNewer(m.ServerId, m.Number, m.Time);
  return true;
}

// Works from the end of FIncoming and deletes an entry after it is dealt with, so a stop between
// two marks leaves the rest for the next call. Both locks are held throughout, also while
// OnTaskRead runs.
void TReadingSynchro::ApplyIncoming(const std::function<bool()>& terminated)
{
  TGuard guard(*this);
  while (FIncoming.Count() > 0) {
    if (terminated && terminated()) break;
    const TShortMsgTimePoint* last = FIncoming.GetItem(FIncoming.Count() - 1);
    // Copied out of the entry, so nothing below depends on the pointer into the list.
    const int s = last->ServerID, n = last->Number;
    const uint32_t time = last->Time;
    bool found = false;
    bool isNew = false;
    int64_t modified = 0;
    if (Connected()) {
      try {
        TBridgeSelect q(FBridge);
        q.Open("SELECT TASK_IS_NEW, TASK_DATE_MODIFY FROM TASKS WHERE TASK_SERID=? AND TASK_NUMID=?", {s, n});
        if (!q.Eof()) {
          found = true;
          isNew = q.FieldAsInteger(0) != 0;
          // The table keeps local time and marks are in UTC; without the conversion the
          // comparisons below would be off by the zone's offset.
          modified = LocalUnixToUtc(q.FieldAsInt64(1));
        }
      } catch (const std::exception& e) {
        WriteLog(std::string("task TReadingSynchro.ApplyIncoming() ") + e.what());
      }
    }
    // Stays true when the task is not in the table or the query failed: the mark is then kept as
    // known and can answer IsRead once the task is there.
    bool take = true;
    if (found) {
      if (static_cast<int64_t>(time) >= modified && isNew) {
        int64_t changed = 0;
        try {
          changed = FBridge->ExecSQL("UPDATE TASKS SET TASK_IS_NEW=0 WHERE TASK_SERID=? AND TASK_NUMID=?", {s, n});
        } catch (const std::exception&) {
        }
        // Reported only when a row really changed, so a failed update raises no event.
        if (changed > 0 && OnTaskRead) OnTaskRead(s, n);
      }
      // With a mark of 1000 and a task modified at 1200, the mark says nothing about the new state
      // and is dropped.
      if (static_cast<int64_t>(time) < modified) {
        // The task changed after this mark: its older marks go too.
        take = false;
        bool held = FPending.Remove(s, n) >= 0;
        held = FKnown.Remove(s, n) >= 0 || held;
        if (held) DeleteMark(s, n);
      }
    }
    if (take && FKnown.UpdateIfNewer(s, n, time)) {
      // An own mark of the same time or older is covered by this one; a
      // newer own mark keeps its row and is still to be sent.
      const TShortMsgTimePoint* own = FPending.Find(s, n);
      // An own mark of 100 against an incoming 150 is removed and the row becomes known with 150.
      // An own mark of 200 stays pending, and its row is left alone so that it survives a restart.
      if (!own || own->Time <= time) {
        if (own) FPending.Remove(s, n);
        StoreMark(0, s, n, time);
      }
    }
    FIncoming.Delete(FIncoming.Count() - 1);
  }
  SyncTimer();
}
