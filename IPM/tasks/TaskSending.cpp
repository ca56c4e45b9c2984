/*
 * Turns user actions on a task into messages and queues them as jobs. The decision functions read
 * a TTaskView and return a TTaskAction without sending anything; a refusal, a declined question or
 * an empty message ends there. SendTaskMessage takes the message of a Send action, adds the
 * acknowledged stage where it is due, and wraps the result in one job or, with items, in a group.
 * When the job finishes, TaskSendCompleted reads the StarterTag set at queueing time to tell the
 * window what to do. Stages link the parts: 80 to 82 is assigned, 90 acknowledged, and 100 to 200
 * follows item progress.
 */
#include "IPM/tasks/TaskSending.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <stdexcept>

#include "IPM/tasks/ControlTasks.h"
#include "IPM/tasks/TaskExchange.h"
#include "IPM/tasks/core/TaskRecord.h"
#include "SDK/BBCode.h"
#include "platform/core/cp1251.h"
#include "platform/core/stringlist.h"
#include "session/Jobs.h"
#include "session/OnlineClient.h"

namespace {

// The executor has seen the task.
constexpr int kAcknowledgedStage = 90;

const char* const kReopenQuestion = "Задача будет \"Открыта\". Продолжить?";

TTaskAction Refuse(const char* text)
{
  TTaskAction a;
  a.Kind = TTaskAction::Refused;
  a.Error = W(text);
  return a;
}

// An empty message becomes a Nothing action, so callers can build a message field by field without
// checking whether any field was set.
TTaskAction SendOf(TXMLTaskMsg&& msg)
{
  TTaskAction a;
  if (msg.IsEmpty()) return a;
  a.Kind = TTaskAction::Send;
  a.Msg = std::move(msg);
  return a;
}

bool TrimmedEmpty(const std::string& text) { return TrimControls(text).empty(); }

bool AtAssigned(int stage) { return stage >= 80 && stage <= 82; }

}  // namespace

// The division rounds down: 3 of 7 items gives 100 + 300 / 7 = 142 and the text "3/7", and 200 is
// reached only when all are done. The early return for no items also avoids dividing by zero.
int ItemProgressStage(const TTaskView& view, int addTotal, int addDone, std::string& text)
{
  text.clear();
  const int total = view.ItemTotal + addTotal;
  if (total <= 0) return kParStatusOpen;
  const int done = view.ItemDone + addDone;
  text = std::to_string(done) + "/" + std::to_string(total);
  return 100 + done * 100 / total;
}

bool EditorHasMessage(const std::string& text) { return !IsBBCodeTextEmpty(text); }

TTaskAction StageClick(const TTaskView& view, int stage, bool shiftOrCtrl, bool settingsEnabled,
                       const TTaskOneMsgContainer& entries, const TAskUser& ask)
{
  TTaskAction none;
  if (stage < 0) {
    if (!settingsEnabled) return Refuse("У Вас нет прав редактировать параметры этой задачи");
    TTaskAction a;
    a.Kind = TTaskAction::OpenSettings;
    a.Mode = 1;
    return a;
  }
  if (view.Closed()) return none;
  const int current = view.Task.Stage;
  // With items, a click on 100 means their actual progress: 2 of 5 done turns it into 140. The
  // replacement comes before the checks below, so they judge the computed stage.
  if (stage == 100 && view.ItemTotal > 0) {
    if (view.ItemDone >= view.ItemTotal) return none;
    std::string text;
    stage = ItemProgressStage(view, 0, 0, text);
  }
  if (view.IsExecutor() && (view.Task.ExRight & kExRightRequest) && stage >= 100 && stage <= 199)
    return Refuse("Укажите срок выполнения и повторите попытку");
  // On a postponed task even the current stage counts as a change, because sending it also reopens
  // the task.
  const bool differs = stage != current || view.Postponed();
  bool markAll = false;
  // Outstanding items block any stage from 200 up. Only the executor choosing exactly 200 is
  // offered to mark them all done.
  if (stage >= 200 && view.ItemDone < view.ItemTotal && differs) {
    if (stage != 200 || !view.IsExecutor()) return Refuse("Не все пункты выполнены");
    if (ask(W("Отметить все пункты выполненными?"), TAskButtons::YesCancel) != TAnswer::Yes) return none;
    markAll = true;
  }
  // Yes hands over to the edit form and sends nothing here, No goes on to send the bare stage, and
  // Cancel stops. The question precedes the !differs test, so a click on the current stage above
  // 200 still offers closing.
  if (stage > 200 && !shiftOrCtrl) {
    const TAnswer answer = ask(W("Закрыть задачу?"), TAskButtons::YesNoCancel);
    if (answer == TAnswer::Cancel) return none;
    if (answer == TAnswer::Yes) {
      TTaskAction a;
      a.Kind = TTaskAction::EditParameters;
      a.Mode = 3;
      return a;
    }
  }
  if (!differs) return none;
  TXMLTaskMsg msg;
  if (markAll && MarkAllItems(true, msg, entries) > 0) {
    // The counts travel with the items, so every installation's task row
    // shows them done without recounting.
    std::string log;
    ItemProgressStage(view, 0, view.ItemTotal - view.ItemDone, log);
    msg.SetString(kTxmlParLog, log);
  }
  if (stage != current) msg.SetInt(kTxmlNewStatus, stage);
  if (view.Postponed()) {
    msg.SetInt64(kTxmlDateStart, 0);
    msg.SetInt(kTxmlState, kTaskStateOpen);
  }
  if (!TrimmedEmpty(view.EditorText)) msg.SetString(kTxmlMessageText, view.EditorText);
  return SendOf(std::move(msg));
}

// Rights, text, reopening and the item number are settled before the message is built, so a
// cancelled question leaves nothing half made.
TTaskAction SendButton(const TTaskView& view, bool asItem, const TTaskOneMsgContainer& entries,
                       const TAskUser& ask, const TAskItemNumber& askNumber)
{
  TTaskAction none;
  if (asItem && !view.Has(kRightManageItems))
    return Refuse("У Вас нет прав создавать пункты задачи. Обратитесь к заказчику");
  if (!EditorHasMessage(view.EditorText)) return Refuse("Не указано сообщение");
  if (view.Closed() && ask(W(kReopenQuestion), TAskButtons::YesCancel) != TAnswer::Yes) return none;
  std::string number;
  int executor = 0;
  if (asItem) {
    if (!askNumber) return none;
    number = NextItemNumber(entries);
    if (!askNumber(number, executor)) return none;
  }
  TXMLTaskMsg msg;
  if (!TrimmedEmpty(view.EditorText)) msg.SetString(kTxmlMessageText, view.EditorText);
  if (view.SubscribeShown) msg.SetBool(kTxmlSubscribe, true);
  if (view.WatchOff) msg.SetBool(kTxmlWatchOn, true);
  if (asItem) {
    msg.AddItemName(0, 0, number);
    if (executor > 0) msg.AddItemExecutor(0, 0, executor);
    std::string log;
    // A new item lowers the done share: 2 of 4 is stage 150, and one more makes it 2 of 5, stage
    // 140. The stage and its "2/5" text are sent together, and only if the task already stands at
    // 100 or above.
    const int stage = ItemProgressStage(view, 1, 0, log);
    if (stage != view.Task.Stage && view.Task.Stage >= 100) {
      msg.SetInt(kTxmlNewStatus, stage);
      msg.SetString(kTxmlParLog, log);
    }
  }
  if (view.Closed()) msg.SetInt(kTxmlState, kTaskStateOpen);
  return SendOf(std::move(msg));
}

TTaskAction SubscribeAction()
{
  TXMLTaskMsg msg;
  msg.SetBool(kTxmlSubscribe, true);
  return SendOf(std::move(msg));
}

TTaskAction UnsubscribeAction()
{
  TXMLTaskMsg msg;
  msg.SetBool(kTxmlUnsubscribe, true);
  return SendOf(std::move(msg));
}

TTaskAction WatchSwitchAction(bool checked, const TAskUser& ask)
{
  if (checked && ask(W("Внимание! Информирование в этой задаче будет приостановлено. Продолжить?"),
                     TAskButtons::YesNo) != TAnswer::Yes)
    return {};
  TXMLTaskMsg msg;
  msg.SetBool(checked ? kTxmlWatchOff : kTxmlWatchOn, true);
  return SendOf(std::move(msg));
}

TTaskAction BecomeExecutorAction(const TTaskView& view, const std::vector<int>& participants, const TAskUser& ask)
{
  if (ask(W("Вы уверены, что хотите стать исполнителем задачи?"), TAskButtons::YesNo) != TAnswer::Yes) return {};
  TXMLTaskMsg msg;
  msg.SetInt(kTxmlExecutorId, view.UserId);
  const int former = view.Task.ExecutorId;
  // The former executor is kept on the task by joining the spectators. The whole list is sent, not
  // just the addition: participants 5 and 7 with former executor 9 give "2:5;2:7;2:9".
  if (former > 0 && former != view.UserId &&
      std::find(participants.begin(), participants.end(), former) == participants.end()) {
    std::string refs;
    for (int id : participants) refs += "2:" + std::to_string(id) + ";";
    refs += "2:" + std::to_string(former);
    msg.SetString(kTxmlSpectators, refs);
  }
  if (AtAssigned(view.Task.Stage)) msg.SetInt(kTxmlNewStatus, kAcknowledgedStage);
  return SendOf(std::move(msg));
}

TTaskAction DeadlineAction(const TTaskView& view, int64_t time)
{
  if (time <= 0) return {};
  TXMLTaskMsg msg;
  msg.SetInt64(kTxmlDateEnd, time);
  // Clears the request bit along with setting the date, since StageClick refuses the executor
  // stages 100 to 199 while the bit is set. The other ExRight bits are kept.
  msg.SetInt(kTxmlExRight, view.Task.ExRight & ~kExRightRequest);
  return SendOf(std::move(msg));
}

TTaskAction ParameterCommand(const TTaskView& view, TParamCommand command)
{
  TTaskAction a;
  a.Kind = TTaskAction::EditParameters;
  switch (command) {
    case TParamCommand::Close:
      if (!view.Has(kRightCustomerRights))
        return Refuse("У Вас нет прав закрыть эту задачу! Пользуйтесь кнопками смены стадии выполнения");
      a.Mode = 2;
      break;
    case TParamCommand::Settings: a.Mode = 1; break;
    case TParamCommand::Postpone: a.Mode = 4; break;
    case TParamCommand::Open: a.Mode = 6; break;
  }
  return a;
}

bool NeedsAcknowledge(const TTaskView& view, bool acknowledged)
{
  return !acknowledged && view.IsExecutor() && AtAssigned(view.Task.Stage) && view.Online;
}

TXMLTaskMsg AcknowledgeMessage()
{
  TXMLTaskMsg msg;
  msg.SetInt(kTxmlNewStatus, kAcknowledgedStage);
  return msg;
}

namespace {

// The caller owns the returned job. A failed or empty record ends in one exception with a text for
// the user, which SendTaskMessage catches. Without an explicit RecordKind, a task with both ids at
// 0 is sent as a new task.
TSIPMJob* MakeSendJob(TControlTasks& controller, const TTaskView& view, const TXMLTaskMsg& msg,
                      const TTaskSendOptions& options, bool hasText)
{
  std::string record;
  try {
    const int kind = options.RecordKind != 0 ? options.RecordKind
                     : (view.Task.ServerId != 0 || view.Task.Number != 0) ? kTaskRecMessage
                                                                           : kTaskRecNewTask;
    record = BuildTaskRecord(view.Task.ServerId, view.Task.Number, "", options.ItemServerId, options.ItemNumber,
                             kind, msg.XMLContent());
  } catch (const std::exception&) {
    record.clear();
  }
  if (record.empty()) throw std::runtime_error(W("Внутренняя ошибка при попытке сформировать данные для отправки"));
  auto* job = new TSIPMJob(0, 0, static_cast<uint32_t>(view.UserId), kTaskMsgTypeCode, record,
                           options.TimeAlive > 0 ? static_cast<uint32_t>(options.TimeAlive) : 0x7FFFFFFFu);
  if (controller.Exchange()) job->OnDone = TJobEvent(controller.Exchange(), &TTaskExchange::ControllerJobDone);
  job->StarterWnd = options.StarterWnd;
  job->StarterTag = hasText ? kJobTagHasText : 0;
  job->Name = options.Label.empty() ? kJobLabelMessage : options.Label;
  return job;
}

}  // namespace

int SendTaskMessage(TControlTasks* controller, const TTaskView& view, TXMLTaskMsg msg, std::string& error,
                    const TTaskSendOptions& options)
{
  error.clear();
  TOnlineClient* client = controller && controller->Exchange() ? controller->Exchange()->OnlineClient() : nullptr;
  if (!controller || !client) return 1;
  if (!client->IsOnline()) {
    error = W("Тивокс не в сети.\r\nДля выполнения операции войдите в сеть");
    return 1;
  }
  try {
    // An explicit new stage in the message wins over the automatic acknowledgement. The stage is
    // added before the IsEmpty test below, so an otherwise empty message still yields a job.
    if (view.IsExecutor() && AtAssigned(view.Task.Stage) && !msg.IsPresent(kTxmlNewStatus))
      msg.SetInt(kTxmlNewStatus, kAcknowledgedStage);
    int current = msg.GetNewStatus(view.Task.Stage);
    const bool items = options.Items && !options.Items->empty();
    const bool hasText = !msg.GetString(kTxmlMessageText).empty() || items;
    std::unique_ptr<TIdJob> first;
    if (!msg.IsEmpty()) first.reset(MakeSendJob(*controller, view, msg, options, hasText));
    std::unique_ptr<TIdJob> queued;
    if (items) {
      auto group = std::make_unique<TGroupOfJobs>();
      if (controller->Exchange()) group->OnDone = TJobEvent(controller->Exchange(), &TTaskExchange::ControllerJobDone);
      group->StarterWnd = options.StarterWnd;
      group->StarterTag = hasText ? kJobTagHasText : 0;
      group->Name = options.Label.empty() ? kJobLabelMessage : options.Label;
      if (first) {
        // The group's completion tells the window and the controller once.
        first->OnDone = nullptr;
        first->StarterWnd = 0;
        group->AddJob(first.release());
      }
      TTaskSendOptions itemOptions = options;
      // The item ids in options belong to the first message, so they are cleared for the new
      // items' records.
      itemOptions.ItemServerId = itemOptions.ItemNumber = 0;
      for (size_t i = 0; i < options.Items->size(); ++i) {
        const TParRec& rec = (*options.Items)[i];
        TXMLTaskMsg item;
        item.AddItemName(0, 0, rec.Number);
        item.SetString(kTxmlMessageText, rec.Text);
        std::string log;
        // view still holds the counts from before the send, so item i adds i + 1 to the total.
        // With 2 of 4 done, two new items give 2/5 at stage 140, then 2/6 at 133. current holds
        // the last stage sent, which avoids repeating an unchanged one.
        const int stage = ItemProgressStage(view, static_cast<int>(i) + 1, 0, log);
        if (stage != current && view.Task.Stage >= 100) {
          item.SetInt(kTxmlNewStatus, stage);
          current = stage;
        }
        if (!log.empty()) item.SetString(kTxmlParLog, log);
        auto* job = MakeSendJob(*controller, view, item, itemOptions, true);
        job->OnDone = nullptr;
        job->StarterWnd = 0;
        group->AddJob(job);
      }
      queued = std::move(group);
    } else {
      queued = std::move(first);
    }
    if (!queued) throw std::runtime_error(W("Внутренняя ошибка"));
    // queued keeps ownership until AddJob succeeds; release comes after it, so a rejected job or
    // group is freed on return.
    if (!client->AddJob(queued.get())) return 1;
    queued.release();
    return 0;
  } catch (const std::exception& e) {
    error = e.what();
    return 1;
  }
}

std::string TaskSendErrorText(TIdJob* job)
{
  if (!job) return {};
  if (auto* group = dynamic_cast<TGroupOfJobs*>(job)) return group->GetErrorText();
  return job->ErrorText();
}

// The editor is cleared only on success, so a failed text stays there for another try. A failure
// without a text gets a general one, because an empty ErrorText would show no box. After a
// successful unsubscribe the window closes, so its control isn't enabled again.
TSendCompletion TaskSendCompleted(TIdJob* job, bool failed, bool busyIsUnsubscribe)
{
  TSendCompletion c;
  if (failed) {
    c.ErrorText = TaskSendErrorText(job);
    if (c.ErrorText.empty()) c.ErrorText = W("Неизвестная ошибка");
  } else {
    c.ClearEditor = job && (job->StarterTag & kJobTagHasText) != 0;
  }
  c.CloseWindow = busyIsUnsubscribe && !failed;
  c.EnableBusy = !c.CloseWindow;
  return c;
}
