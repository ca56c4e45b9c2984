#pragma once
// The task controller's exchange with the server: a server-message object
// of the session for the task group (101). Once the tasks are loaded it
// registers with the online client; on every (re)connect it subscribes to
// task messages and fetches the read marks and task messages it missed
// (by the highest numbers kept in INFOMSG, else since the newest change
// of a stored task). Pushed task messages and the fetch answers go to the
// task worker; read marks are flushed when it stops and when the user goes
// offline or the program closes.
//
// GUI thread.

#include <functional>
#include <memory>

#include "IPM/tasks/TaskThread.h"
#include "session/ServerMessages.h"

class TControlTasks;
class TIdJob;
class TKYVEventsEx;
class TMessage;
class TTaskThread;

class TTaskExchange : public TBaseSendKyvScrObject {
 public:
  // The controller (its database open) must outlive the exchange. The
  // worker starts at once; with `loadOnWorker` it first loads the stored
  // tasks and the exchange waits for that, else the controller's tasks
  // count as loaded.
  explicit TTaskExchange(TControlTasks& owner, TComponent* AOwner = nullptr, bool loadOnWorker = false);
  ~TTaskExchange() override;

  // Binds the online client, registers and starts the exchange when online.
  void Attach(TOnlineClient* client);
  // Hands a finished own send (a task record this client sent; a group:
  // its members) to the worker, so the record is applied here at once; the
  // worker takes copies, the job stays the caller's. False when none
  // succeeded.
  bool OwnJobDone(TIdJob* job);
  // The completion of a send the controller made: TControlTasks::OnTaskJobDone.
  void ControllerJobDone(TIdJob* Job);
  // The attention timer runs its pass again soon.
  void RestartReminderTimer();
  // The tasks are loaded and the worker runs.
  bool CanSendNow() { return CanSend(); }

  TTaskThread* Worker() const { return FWorker.get(); }

  void ProcessMessage(TIdJob* Job, bool& FreeAfterDelivery, bool& Handled) override;
  bool HandlesType(uint32_t AGroup) const override;
  void DoStop(int Code) override;

 protected:
  bool CanSend() override { return FWorker && FWorker->Loaded(); }
  bool DoSendFirst() override;
  bool DoSendNext() override;

 private:
  // Completion of both fetches: the answer goes to the worker.
  void FetchDone(TIdJob* Job);
  void BusMessage(TObject* Sender, TMessage& Message);
  int64_t NewestTaskChange();

  TControlTasks& FOwner;
  std::unique_ptr<TTaskThread> FWorker;
  TKYVEventsEx* FEvents = nullptr;
};
