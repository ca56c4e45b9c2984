/*
 * Keeps the local tasks in step with the server while the user is online. Start is called both
 * when the worker reports the tasks loaded and when a client is attached. The exchange subscribes,
 * asks for what is newer than the stored numbers or times, and passes answers and incoming
 * messages to the worker, which applies them to the database. Without an open database there is no
 * worker, and nothing is fetched or taken over. Going offline stops the exchange and sends the
 * unsubscribe.
 */
#include "IPM/tasks/TaskExchange.h"

#include "IPM/common/OwnSends.h"
#include "IPM/tasks/ControlTasks.h"
#include "IPM/tasks/ReadingSynchro.h"
#include "IPM/tasks/TaskReadRecord.h"
#include "IPM/tasks/core/TaskRecord.h"
#include "IPM/tasks/TaskThread.h"
#include "SDK/ADOSimpleBridge.h"
#include "SDK/KYVEvents.h"
#include "SDK/UnitLog.h"
#include "catalogue/MsgsIDStorage.h"
#include "platform/core/cp1251.h"
#include "platform/core/datetime.h"
#include "platform/core/format.h"
#include "protocol/commands.h"
#include "protocol/wire.h"
#include "session/Jobs.h"
#include "session/OnlineClient.h"

TTaskExchange::TTaskExchange(TControlTasks& owner, TComponent* AOwner, bool loadOnWorker)
    : TBaseSendKyvScrObject(AOwner), FOwner(owner)
{
  Group = kTaskMsgGroup;
  if (owner.Bridge()) {
    FWorker = std::make_unique<TTaskThread>(owner, loadOnWorker);
    // Loaded: the exchange may start now (when online).
    FWorker->OnLoaded = [this] { Start(); };
    // Started only after OnLoaded is set, so a quick load cannot finish unheard.
    FWorker->Start();
  }
  FEvents = new TKYVEventsEx(this);
  FEvents->SetOnBusMessage(TBusMessageEvent(this, &TTaskExchange::BusMessage));
}

TTaskExchange::~TTaskExchange()
{
  // Bus messages and listening are cut off before the worker goes, so that neither leads to a
  // worker that is being destroyed.
  if (FEvents) FEvents->SetOnBusMessage(nullptr);
  SetListening(false);
  FWorker.reset();
}

void TTaskExchange::Attach(TOnlineClient* client)
{
  SetOnlineClient(client);
  FOwner.ReadingSynchro().SetOnlineClient(client);
  SetListening(true);
  Start();
}

bool TTaskExchange::HandlesType(uint32_t AGroup) const
{
  return AGroup == kTaskMsgGroup || AGroup == (kTaskReadTypeCode >> 8);
}

void TTaskExchange::ProcessMessage(TIdJob* Job, bool& FreeAfterDelivery, bool& Handled)
{
  if (!FWorker || !Job || Job->HasError() || !dynamic_cast<TRIPMJob*>(Job)) return;
  // The worker now holds the pointer, so the delivery is told below not to free the job.
  FWorker->AddJob(Job);
  Handled = true;
  FreeAfterDelivery = false;
}

bool TTaskExchange::OwnJobDone(TIdJob* job)
{
  return FWorker && HandOwnSendsTo(*FWorker, job);
}

void TTaskExchange::ControllerJobDone(TIdJob* Job) { FOwner.OnTaskJobDone(Job); }

void TTaskExchange::RestartReminderTimer()
{
  if (FEvents) FEvents->StartReminderTimer(0);
}

bool TTaskExchange::DoSendFirst()
{
  if (!OnlineClient() || !OnlineClient()->IsOnline()) return false;
  auto* job = new TSScrOnlineObj(C_SUBSCRIBEPM, 0, 25, kTaskMsgTypeCode, 0);
  job->Name = W("задачи");
  if (AddOwnJob(job, TJobEvent(static_cast<TBaseSendKyvScrObject*>(this), &TBaseSendKyvScrObject::JobDone)))
    return true;
  // A refused job is still ours to free.
  delete job;
  return false;
}

// A zero stays 0 instead of being shifted to UTC, which at UTC+3 would make it -10800. A failed
// query also gives 0, so the fetch then asks from the beginning of time.
int64_t TTaskExchange::NewestTaskChange()
{
  try {
    TBridgeSelect q(FOwner.Bridge());
    q.Open("SELECT MAX(TASK_DATE_MODIFY) FROM TASKS");
    const int64_t local = q.Eof() ? 0 : q.FieldAsInt64(0);
    // Stored times are local wall time; the server asks for UTC.
    return local == 0 ? 0 : LocalDateTimeToUnix(UnixToDateTime(local));
  } catch (const std::exception&) {
    return 0;
  }
}

bool TTaskExchange::DoSendNext()
{
  if (!OnlineClient() || !OnlineClient()->IsOnline() || !FOwner.Bridge()) return false;
  const int64_t since = NewestTaskChange();
  // By the numbers kept, else since the newest change of a stored task.
  const auto request = [&](uint32_t type, uint8_t byNumbers, uint8_t byTime, const char* name) -> TIdJob* {
    std::string packed;
    TCustomShortMsgJob* job = nullptr;
    if (FOwner.MsgsIDStorage().ReadLastIDs(static_cast<int>(type), packed) > 0) {
      job = new TShortMsgJobNumb(type, packed.data(), packed.size());
      job->Command = byNumbers;
    } else {
      // A negative time is raised to 0 before the cast, since -10800 as an unsigned value would
      // become 4294956496, far in the future.
      job = new TShortMsgJobTime(type, static_cast<uint32_t>(since < 0 ? 0 : since));
      job->Command = byTime;
    }
    job->Name = W(name);
    return job;
  };
  const TJobEvent fetched(this, &TTaskExchange::FetchDone);
  TIdJob* marks = request(kTaskReadTypeCode, C_GETHISTORYN, C_GETHISTORY, "прочтение задач");
  // A refused request for marks is only dropped, and the tasks are still asked for; a refused task
  // request also resets the exchange.
  if (!AddOwnJob(marks, fetched)) delete marks;
  TIdJob* tasks = request(kTaskMsgGroup, C_GETINFON, C_GETINFOT, "задачи");
  if (AddOwnJob(tasks, fetched)) return true;
  delete tasks;
  Reset();
  return false;
}

void TTaskExchange::FetchDone(TIdJob* Job)
{
  auto* request = dynamic_cast<TCustomShortMsgJob*>(Job);
  if (!request) return;
  uint32_t type = 0;
  if (request->Request.size() >= 4) type = kyv_get_u32(request->Request.data());
  WriteLog(Format("OnTaskNoMoreShortEvent er=%d ers=%s type=%d", Job->HasError() ? 1 : 0, Job->ErrorText(),
                  static_cast<int>(type)));
  // Both fetches end here, but only the task one is reported as the last job, even when it failed.
  // This comes before the answer is moved out below, so the base class still sees the job whole.
  if (type == kTaskMsgGroup) LastJobDone(Job);
  if (Job->HasError() || !FWorker) return;
  // The delivery frees the job after this call: the worker gets its own
  // job holding the answer.
  auto copy = std::make_unique<TCustomShortMsgJob>(request->Command, request->Request);
  copy->Answer = std::move(request->Answer);
  FWorker->AddJob(copy.release());
}

void TTaskExchange::DoStop(int Code)
{
  TBaseSendKyvScrObject::DoStop(Code);
  FOwner.ReadingSynchro().Flush();
  if (OnlineClient() && OnlineClient()->IsOnline()) {
    // The base class has already stopped the exchange by now, so this job goes straight to the
    // client with no completion handler.
    auto* job = new TSScrOnlineObj(C_UNSUBSCRIBEPM, 0, 25, kTaskMsgTypeCode, 0);
    job->Name = W("задачи");
    if (!OnlineClient()->AddJob(job)) delete job;
  }
}

void TTaskExchange::BusMessage(TObject*, TMessage& Message)
{
  FOwner.HandleBusMessage(Message);
  // Going offline ends the exchange (unsubscribed while the connection is
  // still up); the next connect starts it again.
  if (Message.Msg == RM_USER_WILL_BEE_OFFLINE) DoStop(0);
}
