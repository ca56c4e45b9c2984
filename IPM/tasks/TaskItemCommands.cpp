/*
 * Works out which item commands an entry offers and turns a chosen command into a TTaskAction for
 * the caller to carry out; nothing is sent or stored here. A command checks the rights first, then
 * asks before reopening a closed task, then writes its item lines into a message. Progress adds
 * the new stage to that message and Send wraps it, answering an action without a message when
 * there is nothing to write. The entries themselves aren't altered, so progress is computed from
 * the changes a command is about to make.
 */
#include "IPM/tasks/TaskItemCommands.h"

#include "IPM/tasks/core/TaskRecord.h"
#include "SDK/BBCode.h"
#include "platform/core/cp1251.h"
#include "platform/core/stringlist.h"

namespace {

const char* const kReopen = "Задача будет \"Открыта\". Продолжить?";
// The cancel command's question is worded so in the system's texts.
const char* const kReopenCancel = "Задача бедет \"Открыта\". Продолжить?";
const char* const kNoRights = "У Вас нет прав. Обратитесь к заказчику";
// The longest subject an edit writes.
constexpr int kSubjectLimit = 250;

TTaskAction Refused(const char* text)
{
  TTaskAction a;
  a.Kind = TTaskAction::Refused;
  a.Error = W(text);
  return a;
}

// The items' progress after a command: the stage when it moves, its
// "done/total", and a closed task reopened.
void Progress(const TTaskView& view, TXMLTaskMsg& msg, int addTotal, int addDone)
{
  std::string log;
  // The entries don't show the command's effect yet, so the callers pass it as differences:
  // finishing an item is 0 and +1, cancelling a finished one is -1 and -1.
  const int stage = ItemProgressStage(view, addTotal, addDone, log);
  // Below 100 the stage is written only when an item gets done. Taking "done" back at stage 40
  // leaves 40, but at 100 the stage has to give way to the open item.
  if (stage != view.Task.Stage && (addDone > 0 || view.Task.Stage >= 100)) {
    msg.SetInt(kTxmlNewStatus, stage);
    if (!log.empty()) msg.SetString(kTxmlParLog, log);
  }
  // Independent of the stage test above. ItemCommand has the user's consent by the time it gets
  // here.
  if (view.Closed()) msg.SetInt(kTxmlState, kTaskStateOpen);
}

TTaskAction Send(TXMLTaskMsg&& msg)
{
  TTaskAction a;
  // With no lines the action keeps its default kind. Confirming an item's dialog with the same
  // number and executor ends here, and a closed task then stays closed.
  if (msg.IsEmpty()) return a;
  a.Kind = TTaskAction::Send;
  a.Msg = std::move(msg);
  return a;
}

}  // namespace

TItemMenuState ItemMenuState(const TTaskView& view, const TTaskOneMsg* entry, bool themeMode, bool hasText)
{
  TItemMenuState m;
  if (!entry) return m;
  // False on the subject line, which switches off the item commands there even if the entry is an
  // item.
  const bool item = entry->IsItem() && !themeMode;
  m.EditEnabled = view.Task.State < kTaskStateClosed;
  m.EditCaption = W(themeMode ? "Редактировать тему задачи" : "Редактировать");
  m.EditVisible = themeMode || hasText;
  m.MakeCaption = W(entry->IsItem() ? "Изменить номер пункта" : "Сделать пунктом");
  m.MakeEnabled = hasText;
  m.MakeVisible = !themeMode && !entry->IsAutomatic();
  m.CancelVisible = m.DoneVisible = m.NotDoneVisible = m.ExecutorVisible = item;
  m.DoneEnabled = item && !entry->IsDone();
  m.NotDoneEnabled = item && entry->IsDone();
  m.CancelAutoVisible = m.AutoRunVisible = entry->IsAutomatic();
  m.AutoVisible = m.AutoEnabled = hasText;
  // Only a finished item can be marked as tested or not tested, which is the same condition
  // ItemCommand applies.
  m.TestedVisible = m.NotTestedVisible = item && entry->IsDone();
  m.TestedEnabled = m.TestedVisible && !entry->IsChecked();
  m.NotTestedEnabled = m.NotTestedVisible && entry->IsChecked();
  m.HistoryVisible = !themeMode && entry->Modified();
  return m;
}

TTaskAction ItemCommand(const TTaskView& view, TItemCommand command, const TTaskOneMsg& entry,
                        const TTaskOneMsgContainer& entries, const TAskUser& ask, const TAskItemNumber& askNumber,
                        int executorId)
{
  // Any one of the three is enough for the done, executor and tested commands; making and
  // cancelling items ask for kRightManageItems itself.
  const bool rights = view.Has(kRightManageItems) || view.Has(kRightExecutorRights) || view.Has(kRightCoParticipant);
  // An open task passes without a question. On a closed one, anything but Yes drops the command.
  const auto reopen = [&](const char* question) {
    return !view.Closed() || ask(W(question), TAskButtons::YesCancel) == TAnswer::Yes;
  };
  TXMLTaskMsg msg;
  switch (command) {
    case TItemCommand::MakeItem: {
      // Rights come before the reopening question, so a user who will be refused isn't asked
      // first.
      if (!view.Has(kRightManageItems)) return Refused("У Вас нет прав задавать пункты к задаче. Обратитесь к заказчику");
      if (!reopen(kReopen)) return {};
      // A cancelled item is taken back by its status alone: no dialog and no name line, and the
      // total grows by one.
      if (!entry.IsItem() && entry.IsCancelled()) {
        msg.AddItemStatus(entry.ServerId, entry.Number, kParStatusOpen);
        Progress(view, msg, 1, 0);
        break;
      }
      // An existing item offers its own number for editing; an empty one is replaced by the next
      // free number.
      std::string number = entry.IsItem() ? entry.ParName : std::string();
      int executor = entry.ExecutorId;
      if (number.empty()) number = NextItemNumber(entries);
      if (!askNumber || !askNumber(number, executor)) return {};
      // Only what the dialog changed goes into the message, name and executor separately.
      const bool renamed = number != entry.ParName;
      if (renamed) msg.AddItemName(entry.ServerId, entry.Number, number);
      if (executor != entry.ExecutorId) msg.AddItemExecutor(entry.ServerId, entry.Number, executor);
      // An entry that becomes an item raises the total by one. A change of executor alone moves
      // neither count.
      if (!entry.IsItem()) Progress(view, msg, 1, 0);
      else if (renamed && entry.IsDone()) Progress(view, msg, 0, -1);  // a new name opens the item again
      break;
    }
    case TItemCommand::Cancel:
      if (!view.Has(kRightManageItems)) return Refused("У Вас нет прав отменять пункты задачи. Обратитесь к заказчику");
      if (!reopen(kReopenCancel)) return {};
      if (!entry.IsItem()) return {};
      msg.AddItemStatus(entry.ServerId, entry.Number, kParStatusCancelled);
      // The item leaves the total, and the done count too if it was finished: of 4 items with 2
      // done, cancelling a done one leaves 1 of 3.
      Progress(view, msg, -1, entry.IsDone() ? -1 : 0);
      break;
    case TItemCommand::Done:
    case TItemCommand::NotDone: {
      if (!rights) return Refused(kNoRights);
      if (!reopen(kReopen)) return {};
      const bool done = command == TItemCommand::Done;
      // An item already in the wanted state sends nothing; otherwise it would be counted twice.
      if (!entry.IsItem() || entry.IsDone() == done) return {};
      msg.AddItemStatus(entry.ServerId, entry.Number, done ? kParStatusDone : kParStatusOpen);
      Progress(view, msg, 0, done ? 1 : -1);
      break;
    }
    case TItemCommand::Executor:
      if (!rights) return Refused(kNoRights);
      // Moves no progress and doesn't reopen a closed task, so no question is asked.
      msg.AddItemExecutor(entry.ServerId, entry.Number, executorId);
      break;
    case TItemCommand::Tested:
    case TItemCommand::NotTested:
      if (!rights) return Refused(kNoRights);
      if (!reopen(kReopen)) return {};
      if (!entry.IsItem() || !entry.IsDone()) return {};
      msg.AddItemStatus(entry.ServerId, entry.Number,
                        command == TItemCommand::Tested ? kParStatusChecked : kParStatusNotChecked);
      // Testing changes neither the total nor the done count, so Progress isn't called and the
      // reopening is written here.
      if (view.Closed()) msg.SetInt(kTxmlState, kTaskStateOpen);
      break;
  }
  return Send(std::move(msg));
}

TItemCommand ToggleCommand(const TTaskOneMsg& entry, bool testedButton)
{
  if (testedButton) return entry.IsChecked() ? TItemCommand::NotTested : TItemCommand::Tested;
  return entry.IsDone() ? TItemCommand::NotDone : TItemCommand::Done;
}

TTaskAction EditEntryAllowed(const TTaskView& view, const TTaskOneMsg& entry)
{
  if (!view.Has(kRightCustomerRights) && entry.SenderId != view.UserId) return Refused(kNoRights);
  TTaskAction a;
  a.Kind = TTaskAction::EditParameters;
  a.Mode = 0;
  return a;
}

TTaskAction EditEntryMessage(const TTaskView& view, const TTaskOneMsg& entry, bool subjectMode,
                             const std::string& oldText, const std::string& newText)
{
  if (newText == oldText) return {};
  TXMLTaskMsg msg;
  if (subjectMode) {
    // The subject is kept as plain text, and returning here leaves the entry's own item status
    // alone.
    msg.SetString(kTxmlSkinSubject, BBCodeToPlainText(newText, kSubjectLimit, true));
    return Send(std::move(msg));
  }
  msg.SetEditedMessage(entry.ServerId, entry.Number, newText);
  // New text opens a finished item again and takes one off the done count. Other entries just get
  // the text.
  if (entry.IsItem() && entry.IsDone()) {
    msg.AddItemStatus(entry.ServerId, entry.Number, kParStatusOpen);
    Progress(view, msg, 0, -1);
  }
  return Send(std::move(msg));
}

TTaskAction AutoItemCommand(const TTaskOneMsg& entry, TAutoItemCommand command, const std::string& ruleText)
{
  TXMLTaskMsg msg;
  msg.SetBool(kTxmlPeriodTaskAllow, command != TAutoItemCommand::Cancel);
  // Stopping sends the flag without a rule text; making and running both carry the rule.
  if (command != TAutoItemCommand::Cancel) msg.SetString(kTxmlPeriodTaskParams, ruleText);
  TTaskAction a = Send(std::move(msg));
  a.RecordKind = command == TAutoItemCommand::Run ? kTaskRecAutoItem : kTaskRecItemRule;
  // The message names no entry, so the action has to carry its ids.
  a.ItemServerId = entry.ServerId;
  a.ItemNumber = entry.Number;
  a.Label = kJobLabelAutoItem;
  return a;
}

TTaskAction TypedItemsAction(const std::string& text, const TTaskOneMsgContainer& entries, TParsArr& items)
{
  std::string before;
  bool renumbered = false;
  if (ParseTypedItems(text, items, before, entries, renumbered) == 0) return {};
  TTaskAction a;
  // Set directly instead of through Send: when no text precedes the items the message is empty,
  // and Send would turn the action into nothing. The items travel in the caller's list.
  a.Kind = TTaskAction::Send;
  if (!IsBBCodeTextEmpty(before)) a.Msg.SetString(kTxmlMessageText, before);
  a.Label = kJobLabelTypedItems;
  return a;
}
