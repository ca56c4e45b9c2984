#pragma once
// The task worker: applies the task records the session hands over (fetch
// answers, pushed messages, this client's own sent messages) batch by
// batch on its own thread, then hands each batch to the GUI thread
// (TControlTasks::TaskBatchDone) and applies the incoming read marks there.
//
// An own message is applied when its send completes and once more when the
// server pushes it back: the pushed copy is skipped (the ids of own
// applied records are kept for that).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <utility>

#include "IPM/tasks/TaskApply.h"
#include "session/ProgressThread.h"

class TControlTasks;

class TTaskThread : public TProgressThread {
 public:
  // Not started (Start it). The controller must have its database open and
  // outlive the thread.
  // With `loadFirst` the thread reads every stored task before anything
  // else and hands them to the controller (Loaded() then), else it counts
  // as loaded from the start.
  explicit TTaskThread(TControlTasks& owner, bool loadFirst = false);
  ~TTaskThread() override;

  // The applier the batches go through (tests pin its clock).
  TTaskApplier* Applier() const { return FApplier.get(); }
  // Batches the GUI thread took over.
  int BatchesDone() const { return FBatchesDone.load(); }
  // Records handed to the applier so far.
  int RecordsApplied() const { return FRecordsApplied.load(); }
  // The stored tasks are in the controller's list.
  bool Loaded() const { return FLoaded.load(); }
  // GUI thread, once the first load was handed over.
  std::function<void()> OnLoaded;

 protected:
  void Execute() override;
  // GUI thread: the batch to the controller, the incoming read marks
  // applied, then the base (progress reset, OnDone, log lines).
  void DoBatchDone() override;

 private:
  void RunBatch();
  void LoadTasks();

  TControlTasks& FOwner;
  std::unique_ptr<TTaskApplier> FApplier;
  TTaskBatch FBatch;
  std::set<std::pair<uint32_t, uint32_t>> FOwnApplied;  // worker thread only
  std::atomic<int> FBatchesDone{0};
  std::atomic<int> FRecordsApplied{0};
  std::atomic<bool> FLoaded{false};
};
