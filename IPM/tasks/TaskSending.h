#pragma once
// How a participant's change of a task becomes a task message and reaches
// the server: the rights checked before anything is sent (with the texts
// the user is shown), the stage bar's decisions, the send button, the
// simple actions, the automatic acknowledgement, and the one road every
// message takes (SendTaskMessage: a send job, or a group of jobs with the
// items, queued on the server session; its completion comes back to the
// starting window as message 1123 through the task controller).
//
// The decisions work over a plain view of the window (TTaskView) and ask
// their questions through a callback, so no widget is needed. GUI thread.

#include <cstdint>
#include <functional>
#include <string>

#include "IPM/tasks/TaskItems.h"
#include "IPM/tasks/TaskModel.h"
#include "IPM/tasks/core/TaskXml.h"
#include "platform/msg/msg.h"

class TControlTasks;
class TOnlineClient;
class TIdJob;

// The current user's rights bits on a task (TControlTasks::TaskRightsFlags).
inline constexpr int kRightSender = 0x01;
inline constexpr int kRightExecutor = 0x02;
inline constexpr int kRightCustomer = 0x04;
inline constexpr int kRightPrincipal = 0x08;
inline constexpr int kRightExecutorAsCustomer = 0x10;
inline constexpr int kRightPrivate = 0x20;
inline constexpr int kRightCoParticipant = 0x40;
inline constexpr int kRightCustomerRights = 0x80;
inline constexpr int kRightExecutorRights = 0x100;
inline constexpr int kRightManageItems = 0x200;

// Job labels of task sends.
inline constexpr const char* kJobLabelMessage = "taskm";
inline constexpr const char* kJobLabelAcknowledge = "taskacq";
inline constexpr const char* kJobLabelAutoItem = "autopar";
inline constexpr const char* kJobLabelTypedItems = "autopars";
// StarterTag bit of a task send whose message carried text: its success
// empties the window's editor.
inline constexpr intptr_t kJobTagHasText = 1;

// What the conversation window knows when the user acts.
struct TTaskView {
  TTaskMsg Task;
  int UserId = 0;
  int Rights = 0;            // kRight... bits
  int ItemTotal = 0;         // the stage bar's item counts
  int ItemDone = 0;
  bool Online = true;
  bool WatchOff = false;     // the user switched watching off
  bool SubscribeShown = false;  // the join button is enabled and visible
  std::string EditorText;    // with smiley codes, as typed

  bool Closed() const { return Task.State == kTaskStateClosed; }
  bool Postponed() const { return Task.State == kTaskStatePostponed; }
  bool IsExecutor() const { return Task.ExecutorId == UserId; }
  bool Has(int right) const { return (Rights & right) != 0; }
};

// The user's answer to a question.
enum class TAnswer { Yes, No, Cancel };
enum class TAskButtons { YesCancel, YesNo, YesNoCancel };
using TAskUser = std::function<TAnswer(const std::string& text, TAskButtons buttons)>;
// The item number dialog: number and executor in and out; false cancelled.
using TAskItemNumber = std::function<bool(std::string& number, int& executorId)>;

// What an action of the window comes to.
struct TTaskAction {
  enum TKind {
    Nothing,         // stopped (a question answered so, or nothing to do)
    Refused,         // Error is shown in a box; nothing is sent
    Send,            // Msg goes through SendTaskMessage
    EditParameters,  // the task edit form opens in Mode
    OpenSettings,    // the parameters command runs (mode 1)
  };
  TKind Kind = Nothing;
  std::string Error;
  TXMLTaskMsg Msg;
  int Mode = 0;
  // For a send: the record kind (0 the usual), the item the record names
  // and the job label ("" the usual).
  int RecordKind = 0;
  int ItemServerId = 0;
  int ItemNumber = 0;
  std::string Label;
};

// The stage of the items' progress with additions: 100 + the done share in
// per cent, text "done/total"; 100 and no text without items.
int ItemProgressStage(const TTaskView& view, int addTotal, int addDone, std::string& text);

// Whether an editor text holds something besides blanks and BB-code tags.
bool EditorHasMessage(const std::string& text);

// A click on the stage bar (a stage below 0 is a deadline marker).
// shiftOrCtrl: a modifier key was held. settingsEnabled: the parameters
// command is enabled. Questions go to ask.
TTaskAction StageClick(const TTaskView& view, int stage, bool shiftOrCtrl, bool settingsEnabled,
                       const TTaskOneMsgContainer& entries, const TAskUser& ask);

// The send button; asItem for the item button and menu entry.
TTaskAction SendButton(const TTaskView& view, bool asItem, const TTaskOneMsgContainer& entries,
                       const TAskUser& ask, const TAskItemNumber& askNumber);

// The simple actions.
TTaskAction SubscribeAction();
TTaskAction UnsubscribeAction();
// checked: watching is on and is being switched off.
TTaskAction WatchSwitchAction(bool checked, const TAskUser& ask);
// participants: the task's co-participants as user ids.
TTaskAction BecomeExecutorAction(const TTaskView& view, const std::vector<int>& participants,
                                 const TAskUser& ask);
// The deadline prompt's time (Unix seconds of local wall time).
TTaskAction DeadlineAction(const TTaskView& view, int64_t time);
// The parameters commands: close (customer rights), settings, postpone,
// open.
enum class TParamCommand { Close, Settings, Postpone, Open };
TTaskAction ParameterCommand(const TTaskView& view, TParamCommand command);

// The acknowledgement a window sends once when its executor opens a task
// still at stage 80-82 while online.
bool NeedsAcknowledge(const TTaskView& view, bool acknowledged);
TXMLTaskMsg AcknowledgeMessage();

// Options of one send.
struct TTaskSendOptions {
  int RecordKind = 0;        // 0: 25 with a task id, 21 without
  int ItemServerId = 0;      // the item the record names
  int ItemNumber = 0;
  const TParsArr* Items = nullptr;  // items sent after the message
  std::string Label;         // "taskm" when empty
  int TimeAlive = 0;         // positive: the job's time-alive
  HWND StarterWnd = 0;       // told with message 1123
};

// The single road: the message (acknowledged stage added for an executor
// at 80-82) as one send job, with items as a group; queued on the
// controller's session. 0 when queued; 1 with the error text (empty when
// there is no controller or session).
int SendTaskMessage(TControlTasks* controller, const TTaskView& view, TXMLTaskMsg msg, std::string& error,
                    const TTaskSendOptions& options);

// The error text of a finished send (a group: its first failed member's).
std::string TaskSendErrorText(TIdJob* job);

// What the window does when message 1123 tells a send finished.
struct TSendCompletion {
  bool ClearEditor = false;  // the send carried text and succeeded
  std::string ErrorText;     // shown in an error box when not empty
  bool CloseWindow = false;  // an unsubscribe the server accepted
  bool EnableBusy = true;    // the control that started it works again
};
TSendCompletion TaskSendCompleted(TIdJob* job, bool failed, bool busyIsUnsubscribe);
