// The GUI thread's side of applying task records: the rights only the
// catalogue can decide, the element and keyword sets, and handing the
// worker's copies over to the loaded tasks.

#include <map>
#include <utility>

#include "IPM/tasks/ControlTasks.h"
#include "IPM/tasks/ReadingSynchro.h"
#include "IPM/tasks/TaskApply.h"
#include "SDK/ADOSimpleBridge.h"
#include "SDK/UnitLog.h"
#include "catalogue/CatalogIDs.h"
#include "catalogue/ElementLists.h"
#include "platform/core/format.h"

namespace {

// The row's fields into a loaded task; what the row does not hold (the
// mark, the reminder, the hung flag) stays. A date that moved is noted
// afresh when it passes.
void TakeRowFields(TTaskMsg& loaded, const TTaskMsg& copy)
{
  const int mark = loaded.MarkKind;
  const int64_t remind = loaded.Remind;
  const bool handled = loaded.ReminderHandled;
  const bool hung = loaded.IsHung();
  const bool startNoted = loaded.StartNoted && loaded.DateStart == copy.DateStart;
  const bool beginNoted = loaded.BeginNoted && loaded.DateBegin == copy.DateBegin;
  const bool endNoted = loaded.EndNoted && loaded.DateEnd == copy.DateEnd;
  loaded = copy;
  loaded.MarkKind = mark;
  loaded.Remind = remind;
  loaded.ReminderHandled = handled;
  loaded.SetHung(hung);
  loaded.StartNoted = startNoted;
  loaded.BeginNoted = beginNoted;
  loaded.EndNoted = endNoted;
}

}  // namespace

std::unique_ptr<TTaskApplier> TControlTasks::MakeApplier()
{
  if (!TADOSimpleBridge::IsConnected(FBridge.get())) return nullptr;
  auto applier = std::make_unique<TTaskApplier>(*FBridge, FUserId);
  applier->Reading = FReading.get();
  applier->Ids = FIds.get();
  applier->FindLoaded = [this](int s, int n, TTaskMsg& copy) { return CopyLoadedTask(s, n, copy); };
  return applier;
}

bool TControlTasks::CopyLoadedTask(int serverId, int number, TTaskMsg& copy)
{
  std::lock_guard<std::recursive_mutex> lock(FTasksLock);
  const TTaskMsg* task = FAllTasks->Find(serverId, number);
  if (!task) return false;
  copy = *task;
  return true;
}

void TControlTasks::TaskBatchDone(TTaskBatch& batch)
{
  if (!TADOSimpleBridge::IsConnected(FBridge.get())) {
    batch.Clear();
    return;
  }
  TADOSimpleBridge& b = *FBridge;
  // Records whose sender may hold the right through the catalogue (a VIP
  // user, a superior of the customer): applied when he does.
  std::vector<TTaskRecordIn> deferred = std::move(batch.Deferred);
  batch.Deferred.clear();
  if (!deferred.empty()) {
    std::unique_ptr<TTaskApplier> applier = MakeApplier();
    for (const TTaskRecordIn& in : deferred) {
      TPostMsgRecord rec;
      ReadTaskRecord(in.Bytes, rec);
      TTaskMsg task;
      const bool stored = LoadTask(task, rec.TaskServerId, rec.TaskNumber);
      if (stored && !(TaskRightsFlagsFor(task, in.SenderId) & (kTaskRightSender | 0x80))) {
        WriteLog(Format("task record %d:%d (kind %d) of task %d:%d from %d without the right: ignored", in.ServerId,
                        in.Number, rec.Kind(), rec.TaskServerId, rec.TaskNumber, in.SenderId));
        continue;
      }
      try {
        b.BeginUpdate();
        applier->HandleTaskMessage(in, batch, true);
        b.EndUpdate();
      } catch (const std::exception& e) {
        b.EndUpdate(false);
        WriteLog(std::string("task record rolled back: ") + e.what());
      }
    }
  }

  // The set requests, task by task from the sets the rows hold.
  struct TSets {
    int Spectators = 0, WatchOff = 0, Keywords = 0;
  };
  std::map<std::pair<int, int>, TSets> sets;
  for (const TTaskSetRequest& r : batch.SetRequests) {
    const std::pair<int, int> id{r.TaskServerId, r.TaskNumber};
    auto it = sets.find(id);
    if (it == sets.end()) {
      TTaskMsg row;
      if (!LoadTask(row, id.first, id.second)) continue;
      it = sets.emplace(id, TSets{row.SpectatorSet, row.WatchOffSet, row.KeywordSet}).first;
    }
    TSets& s = it->second;
    try {
      switch (r.Kind) {
        case TTaskSetRequest::Spectators: {
          TElementList list;
          list.LoadRefs(FCatalog, r.Text);
          const int index = FElementSets->IndexOfElements(list.GetList());
          s.Spectators = index < 0 ? 0 : index;
          break;
        }
        case TTaskSetRequest::AddParticipant:
          s.Spectators = FElementSets->AddElement(r.UserId, kCatUsers, s.Spectators);
          break;
        case TTaskSetRequest::RemoveParticipant:
          s.Spectators = FElementSets->RemoveElement(r.UserId, kCatUsers, s.Spectators);
          break;
        case TTaskSetRequest::ClearWatchOff:
          s.WatchOff = 0;
          break;
        case TTaskSetRequest::AddWatchOff:
          s.WatchOff = FElementSets->AddElement(r.UserId, kCatUsers, s.WatchOff);
          break;
        case TTaskSetRequest::RemoveWatchOff:
          s.WatchOff = FElementSets->RemoveElement(r.UserId, kCatUsers, s.WatchOff);
          break;
        case TTaskSetRequest::Keywords:
          s.Keywords = FKeywords->GetSetIndex(r.Text, r.AsUsed);
          break;
      }
    } catch (const std::exception& e) {
      WriteLog(Format("task %d:%d sets: %s", id.first, id.second, e.what()));
    }
  }
  batch.SetRequests.clear();
  for (const auto& [id, s] : sets) {
    b.TryExecSQL("UPDATE TASKS SET TASK_SPECTATORID=?, TASK_WATCHOFFID=?, TASK_KEYWORDS_ID=? WHERE TASK_SERID=? AND "
                 "TASK_NUMID=?",
                 "task sets", {s.Spectators, s.WatchOff, s.Keywords, id.first, id.second});
    if (TTaskMsg* t = batch.Find(id.first, id.second)) {
      t->SpectatorSet = s.Spectators;
      t->WatchOffSet = s.WatchOff;
      t->KeywordSet = s.Keywords;
    }
  }

  {
    std::lock_guard<std::recursive_mutex> lock(FTasksLock);
    batch.Added.Clear();
    for (int i = 0; i < batch.Changed.Count(); ++i) {
      const TTaskMsg* copy = batch.Changed.Item(i);
      if (TTaskMsg* loaded = FAllTasks->Find(copy->ServerId, copy->Number)) TakeRowFields(*loaded, *copy);
    }
    // The batch's new tasks move into the list; one that meanwhile is
    // there updates it. A task deleted in the same batch stays out.
    for (int i = batch.New.Count() - 1; i >= 0; --i) {
      TTaskMsg* task = batch.New.Item(i);
      if (task->State == kTaskStateDeleted) continue;
      if (TTaskMsg* loaded = FAllTasks->Find(task->ServerId, task->Number)) {
        TakeRowFields(*loaded, *task);
        continue;
      }
      batch.Added.Add(task);
      FAllTasks->Add(batch.New.Extract(i));
    }
    for (const TShortMsgPoint& p : batch.Deleted)
      if (TTaskMsg* loaded = FAllTasks->Find(p.ServerID, p.Number)) loaded->State = kTaskStateDeleted;
  }
  if (OnTasksApplied) OnTasksApplied(batch);
  batch.Clear();
  OpenArrived();
}
