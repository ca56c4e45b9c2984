#pragma once
// The user's task read marks, shared with his other installations: per
// task, the time (UTC Unix seconds) up to which the user has read it. Kept
// in TASK_READ_I of the task database; own new marks go to the server in
// one read-mark record every 10 minutes (and when the program closes or
// goes offline); marks that come back for other installations clear the
// "new" flag of the tasks they cover.
//
// Threads: the task worker calls IsRead, ClearMark and ApplyReadMarkRecord
// while it applies records; the GUI thread everything else. The mark lists
// and their rows are guarded by one lock, always taken after the task
// database's own lock (the worker holds that one for its whole batch), so
// the two threads never wait for each other in opposite orders. The send
// timer belongs to the GUI thread: only GUI-thread calls start or stop it;
// a tick that finds nothing pending stops it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "IPM/tasks/TaskReadRecord.h"
#include "catalogue/MsgsIDStorage.h"
#include "platform/core/object.h"

class TADOSimpleBridge;
class TIdJob;
class TOnlineClient;
class TTimer;

class TReadingSynchro : public TObject {
 public:
  // The interval of the send timer.
  static constexpr uint32_t kSendIntervalMs = 600000;
  // Marks older than this count as read without a mark.
  static constexpr int64_t kAgeLimitSeconds = 360LL * 86400;

  // The timer off; the age threshold fixed now.
  TReadingSynchro();
  ~TReadingSynchro() override;

  // Where the marks are kept and sent; neither owned. The user id is the
  // only sender whose read-mark records are applied.
  void SetBridge(TADOSimpleBridge* bridge) { FBridge = bridge; }
  void SetOnlineClient(TOnlineClient* client) { FClient = client; }
  void SetMsgsIDStorage(TMsgsIDStorage* ids) { FIds = ids; }
  void SetUserId(int userId) { FUserId = userId; }

  // GUI thread. Reads the marks of the database: status NULL or 0 known,
  // 1 pending.
  void Load();
  // GUI thread. The user read the task up to `time`.
  void MarkRead(int serverId, int number, uint32_t time);
  // GUI thread. Sends the pending marks when online.
  void Flush();
  // Any thread. Whether a message of that time is already read.
  bool IsRead(int serverId, int number, uint32_t time);
  // Any thread. Forgets every mark of the task.
  void ClearMark(int serverId, int number);
  // Worker. Decodes a received record into the incoming list; a record not
  // from the user himself is ignored. `stop` ends the decoding early.
  // Answers whether the record was taken.
  bool ApplyReadMarkRecord(int senderId, std::string_view record, bool (*stop)(void*) = nullptr,
                           void* stopArg = nullptr);
  // GUI thread. Applies the incoming marks, last first.
  void ApplyIncoming(const std::function<bool()>& terminated = {});
  // GUI thread. Completion of the send job.
  void OnTaskReadingSended(TIdJob* job);

  // A loaded task's "new" flag was cleared by an incoming mark (GUI thread):
  // the controller clears its object's flag and tells its window.
  std::function<void(int serverId, int number)> OnTaskRead;

  // For the controller and tests: counts and the timer's state.
  int PendingCount() const;
  int KnownCount() const;
  int IncomingCount() const;
  bool TimerEnabled() const;
  // The send timer's tick (GUI thread).
  void TimerTick(TObject* sender);
  int64_t AgeThreshold() const { return FAgeThreshold; }

 private:
  // Takes the database lock (when there is a database), then the lists'.
  class TGuard;
  void StoreMark(int status, int serverId, int number, uint32_t time);
  void DeleteMark(int serverId, int number);
  void SyncTimer();
  bool Connected() const;

  mutable std::recursive_mutex FLock;
  TADOSimpleBridge* FBridge = nullptr;
  TOnlineClient* FClient = nullptr;
  TMsgsIDStorage* FIds = nullptr;
  int FUserId = 0;
  TShortMsgTimePointList FPending;   // own marks not yet sent (status 1)
  TShortMsgTimePointList FKnown;     // synchronised marks (status NULL or 0)
  TShortMsgTimePointList FIncoming;  // received, not yet applied
  std::vector<TTaskReadMark> FSending;  // the marks of the send in progress
  std::unique_ptr<TTimer> FTimer;
  int64_t FAgeThreshold = 0;  // UTC Unix seconds
  intptr_t FNumber;           // names this synchroniser in its send jobs
};
