#pragma once
// Applying received task records to the task database, on the task worker
// thread: new tasks, replaced roots, messages within a task, deletes, item
// rules and automatic items. The worker writes the database only; what the
// loaded tasks and the element sets must learn goes into a batch that the
// GUI thread takes over afterwards (TControlTasks::TaskBatchDone):
// - tasks the batch made or loaded (New) and fresh copies of changed tasks
//   read back from their rows (Changed): the loaded objects are never
//   touched by the worker;
// - the set changes (participants, watch-off, keywords) as requests: the
//   element and keyword sets live in the GUI-thread catalogue model, so the
//   GUI thread resolves them to set numbers and writes those to the rows;
// - the records whose sender's right only the catalogue can decide (a
//   superior or a VIP user deleting or replacing a task, editing a message
//   of someone else): the GUI thread checks the right and applies them.
//
// Texts are windows-1251; every statement takes the bridge's lock and binds
// its values.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "IPM/tasks/TaskModel.h"
#include "IPM/tasks/core/TaskRecord.h"
#include "catalogue/MsgsIDStorage.h"
#include "platform/localdb/localdb.h"

class TADOSimpleBridge;
class TMsgsIDStorage;
class TReadingSynchro;
class TXMLTaskMsg;

// One received task message.
struct TTaskRecordIn {
  int ServerId = 0;   // message id
  int Number = 0;
  bool Own = false;   // sent by this client
  std::string Bytes;  // the task record
  int SenderId = 0;
  uint32_t Word6 = 0;
  uint32_t Time = 0;  // UTC Unix seconds, from the message header
};

// A set change for the GUI thread, in the order the records made them.
struct TTaskSetRequest {
  enum TKind {
    Spectators,         // participant set := the set of Text's references
    AddParticipant,     // UserId joins the participant set
    RemoveParticipant,  // UserId leaves it
    ClearWatchOff,      // watch-off set := 0
    AddWatchOff,        // UserId joins the watch-off set
    RemoveWatchOff,     // UserId leaves it
    Keywords,           // keyword set := the set of Text's keywords
  };
  int TaskServerId = 0;
  int TaskNumber = 0;
  TKind Kind = Spectators;
  int UserId = 0;
  std::string Text;
  bool AsUsed = false;  // keywords: counted as used
};

// What one batch of records changed, handed to the GUI thread.
class TTaskBatch {
 public:
  TTaskMsgContainer New{true};      // owned: made or loaded by the batch
  TTaskMsgContainer Changed{true};  // owned: copies of changed loaded tasks
  std::vector<TShortMsgPoint> Deleted;
  std::vector<TTaskSetRequest> SetRequests;
  std::vector<TTaskRecordIn> Deferred;  // the sender's right is the GUI's to check
  int Applied = 0;                      // records taken (written or dropped)
  // Not owned: the tasks that joined the list of all tasks when the GUI
  // thread took the batch over (for the task list's hook).
  TTaskMsgContainer Added{false};

  // The batch's copy of a task (New, then Changed); nullptr when none.
  TTaskMsg* Find(int serverId, int number) const;
  void Clear();
};

// Bit 0 takes part now, bit 1 took part: 3, 2, 1 or 0.
int MyValue(bool now, bool before);

// The users a reference list ("2:1001;1:17") names, in its order.
std::vector<int> RefListUserIds(const std::string& list);
// Whether a reference list names the user.
bool RefListHasUser(const std::string& list, int userId);

// The pieces ComposeTaskUpdate reads and updates besides the statement.
struct TTaskUpdateContext {
  int UserId = 0;         // the current user
  int SenderId = 0;
  int64_t LocalTime = 0;  // the message's time as local wall time
  int TaskServerId = 0;
  int TaskNumber = 0;
  bool Read = false;      // the message counts as read
  bool TookPart = false;  // in/out
  bool TakesPart = false; // in/out
  bool WatchOffTouched = false;
  std::vector<TTaskSetRequest> SetRequests;  // out: the set changes
};

// The UPDATE of TASKS a message within a task makes, its values in
// `params` (there is always at least the modify date). Taking part, took
// part and the set changes are updated in ctx.
std::string ComposeTaskUpdate(const TXMLTaskMsg& xml, TTaskUpdateContext& ctx, localdb::TDbParams& params);

// Deletes a task's rows from every table, stopping at the first failure;
// false then.
bool DeleteTaskRows(TADOSimpleBridge& bridge, int serverId, int number);

class TTaskApplier {
 public:
  TTaskApplier(TADOSimpleBridge& bridge, int userId) : FBridge(bridge), FUserId(userId) {}

  TReadingSynchro* Reading = nullptr;  // any-thread calls only
  TMsgsIDStorage* Ids = nullptr;       // INFOMSG maxima
  // Whether a task is in the all-tasks list (copied out under the owner's
  // lock); without it no task counts as loaded.
  std::function<bool(int serverId, int number, TTaskMsg& copy)> FindLoaded;
  // Other record kinds go to the element comments (group 101).
  std::function<void(const TTaskRecordIn&, int kind)> StoreUnknown;
  // Now as UTC Unix seconds (tests pin it).
  std::function<int64_t()> NowUtc;

  // Applies the records as one transaction; a failure midway rolls it
  // back and leaves the INFOMSG maxima alone (the next fetch asks again).
  // False when rolled back (the batch is emptied then).
  bool ApplyBatch(const std::vector<TTaskRecordIn>& records, TTaskBatch& batch);
  // One record. `rightChecked`: the GUI thread found the sender holds the
  // right; such a record is never deferred. Database failures beyond the
  // single statements the record may lose raise.
  void HandleTaskMessage(const TTaskRecordIn& in, TTaskBatch& batch, bool rightChecked = false);

 private:
  void ApplyRoot(const TTaskRecordIn& in, TPostMsgRecord& rec, TTaskBatch& batch, bool rightChecked);
  void ApplyMessage(const TTaskRecordIn& in, TPostMsgRecord& rec, TTaskBatch& batch, bool rightChecked);
  void ApplyDelete(const TTaskRecordIn& in, const TPostMsgRecord& rec, TTaskBatch& batch, bool rightChecked);
  void ApplyRule(const TTaskRecordIn& in, const TPostMsgRecord& rec, TTaskBatch& batch);
  bool ReadRow(int serverId, int number, TTaskMsg& task);
  // The batch's copy of the task, made from its row when the task is loaded
  // but not yet in the batch; nullptr when it is neither.
  TTaskMsg* ChangedCopy(int serverId, int number, TTaskBatch& batch);
  void Refresh(TTaskMsg& task);
  int64_t Now() const;

  TADOSimpleBridge& FBridge;
  int FUserId;
};

// Whether the sender holds the right a task's delete, replacement or a
// message edit needs, judged from the task alone: its author, its
// customer, or the executor when the executor acts as customer.
bool SenderHoldsPlainRight(const TTaskMsg& task, int senderId);
