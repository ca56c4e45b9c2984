/*
 * Works through task records on a worker thread and passes the results to the controller on the
 * GUI thread. Execute first runs LoadTasks when a load was asked for, then stays in the base's
 * batch loop, which calls RunBatch. RunBatch turns the three kinds of session results into one
 * record form, diverts read marks to the synchroniser and fills FBatch through the applier.
 * DoBatchDone then gives FBatch to the controller before the collected marks are applied.
 */
#include "IPM/tasks/TaskThread.h"

#include "IPM/tasks/ControlTasks.h"
#include "IPM/tasks/ReadingSynchro.h"
#include "IPM/tasks/TaskReadRecord.h"
#include "platform/core/cp1251.h"
#include "platform/core/format.h"
#include "session/Jobs.h"

TTaskThread::TTaskThread(TControlTasks& owner, bool loadFirst)
    : TProgressThread(nullptr, nullptr), FOwner(owner), FApplier(owner.MakeApplier()), FLoaded(!loadFirst)
{
}

TTaskThread::~TTaskThread()
{
  // Stopping and waiting belong in this body: the worker uses FApplier, FBatch and FOwnApplied,
  // which are destroyed as soon as it ends.
  Stop();
  // A batch handed over meanwhile still reaches the controller: WaitFor
  // runs the synchronized calls on the GUI thread. A thread never started
  // has nothing to wait for.
  try {
    WaitFor();
  } catch (const std::exception&) {
  }
}

void TTaskThread::LoadTasks()
{
  StartTiming();
  Synchronize([this] { BeginProgress(W("Загрузка задач"), 1000, 0); });
  auto list = std::make_unique<TTaskMsgContainer>(true);
  const int count = FOwner.ReadAllTasks(*list, [this] { return Terminated(); });
  AddMessage(Format(W("Загружено %d задач. Время выполнения %s."), count, ElapsedText()));
  // A load cut short is dropped whole: the partial list never reaches the controller and FLoaded
  // stays false.
  if (Terminated()) return;
  // The list is captured by reference, so this relies on Synchronize returning only after the call
  // has run. FLoaded is set after the handover, so Loaded() never announces a list the controller
  // lacks.
  Synchronize([this, &list] {
    FOwner.TakeLoadedTasks(std::move(list));
    FLoaded = true;
    FOwner.AfterBatch(true);
    // The qualified call bypasses the override, which would hand over FBatch and count a batch.
    TProgressThread::DoBatchDone();
    if (OnLoaded) OnLoaded();
  });
}

void TTaskThread::Execute()
{
  if (!FLoaded) {
    try {
      LoadTasks();
    } catch (const std::exception& e) {
      // A failed load is only logged; batches still run, with FLoaded left false.
      AddMessage("loader tasks Thread Error " + std::string(e.what()));
    }
  }
  RunBatches([this] { RunBatch(); }, "loader tasks Thread Error ");
}

void TTaskThread::RunBatch()
{
  if (Results().empty() || !FApplier) return;
  StartTiming();
  std::vector<TTaskRecordIn> records;
  const int user = FOwner.UserId();
  for (std::unique_ptr<TObject>& item : Results()) {
    TTaskRecordIn in;
    uint32_t type = 0;
    if (auto* info = dynamic_cast<TCustomShortMsgInfo*>(item.get())) {
      in.ServerId = static_cast<int>(info->ServerId);
      in.Number = static_cast<int>(info->MsgNumber);
      in.SenderId = static_cast<int>(info->Id);
      in.Time = info->Time;
      in.Bytes = std::move(info->Text);
      type = info->TypeCode;
    } else if (auto* rip = dynamic_cast<TRIPMJob*>(item.get())) {
      const auto id = std::make_pair(rip->ServerId, rip->MsgNumber);
      // The server's copy of an own record applied when it was sent.
      if (static_cast<int>(rip->Id) == user && FOwnApplied.erase(id) > 0) continue;
      in.ServerId = static_cast<int>(rip->ServerId);
      in.Number = static_cast<int>(rip->MsgNumber);
      in.SenderId = static_cast<int>(rip->Id);
      in.Time = rip->Time;
      in.Bytes = std::move(rip->Text);
      type = rip->TypeCode;
    } else if (auto* sent = dynamic_cast<TSIPMJob*>(item.get())) {
      in.ServerId = static_cast<int>(sent->ServerId);
      in.Number = static_cast<int>(sent->MsgNumber);
      in.SenderId = user;
      in.Time = sent->Time;
      in.Own = true;
      in.Bytes = sent->Text;
      type = sent->TypeCode;
      FOwnApplied.insert({sent->ServerId, sent->MsgNumber});
    } else {
      continue;
    }
    // Read marks of the user's other installations go to the synchroniser
    // (the GUI thread applies them after the batch).
    if (type == kTaskReadTypeCode || type == (kTaskReadTypeCode >> 8)) {
      FOwner.ReadingSynchro().ApplyReadMarkRecord(in.SenderId, in.Bytes);
      continue;
    }
    records.push_back(std::move(in));
  }
  if (records.empty()) return;
  // Counted before applying, so a rolled-back batch is included.
  FRecordsApplied += static_cast<int>(records.size());
  if (!FApplier->ApplyBatch(records, FBatch))
    AddMessage(Format("task batch of %d records rolled back", static_cast<int>(records.size())));
  AddMessage(Format(W("Обработано %d сообщений на изменения в задачах. Время выполнения %s."),
                    static_cast<int>(records.size()), ElapsedText()));
}

void TTaskThread::DoBatchDone()
{
  FOwner.TaskBatchDone(FBatch);
  FOwner.ReadingSynchro().ApplyIncoming([this] { return Terminated(); });
  if (!Terminated()) FOwner.AfterBatch(false);
  ++FBatchesDone;
  TProgressThread::DoBatchDone();
}
