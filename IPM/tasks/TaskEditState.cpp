/*
 * Holds the values of the task edit form and turns what the user changed into one task message.
 * Setup copies the task and fills the fields from it, with a table of modes deciding which panels
 * show and which state the task moves to. The controls then change the public fields, and
 * BuildMessage writes only what differs from the copy. OkClick has to come before BuildMessage,
 * because it adds spectators and sets the flag for no longer watching.
 */
#include "IPM/tasks/TaskEditState.h"

#include <algorithm>

#include "platform/core/cp1251.h"
#include "platform/core/format.h"
#include "platform/core/stringlist.h"

namespace {

// Stages the form writes on its own: checked, and assigned for a task
// handed to someone else.
constexpr int kTaskStageCheckedValue = 210;
constexpr int kTaskStageAssignedValue = 80;

// The row's position in kModes is the mode number, so reordering rows changes what the callers'
// modes mean.
struct TModeRow {
  const char* caption;
  bool params, stage, dateStart, dateBegin, dateEnd;
  int newState;  // -1 unchanged
};

const TModeRow kModes[] = {
    {"Редактирование сообщения", false, false, false, false, false, -1},
    {"Изменение параметров задачи ", true, false, false, true, true, -1},
    {"Укажите стадию выполнения ", false, true, false, false, false, kTaskStateClosed},
    {"Укажите стадию выполнения ", false, true, false, false, false, kTaskStateClosed},
    {"Отложить задачу ", false, false, true, false, true, kTaskStatePostponed},
    {"Стадия выполнения задачи ", false, true, false, false, false, kTaskStateOpen},
    {"Открыть задачу ", false, true, false, true, true, kTaskStateOpen},
};

const TModeRow& ModeRow(int mode) { return kModes[std::clamp(mode, 0, 6)]; }

// Takes copies, since sorting in place would reorder the caller's lists. Order and repeats don't
// count: {5, 3, 5} equals {3, 5}.
bool SameSet(std::vector<int> a, std::vector<int> b)
{
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  a.erase(std::unique(a.begin(), a.end()), a.end());
  b.erase(std::unique(b.begin(), b.end()), b.end());
  return a == b;
}

}  // namespace

void TTaskEditState::Setup(const TTaskMsg& task, int mode, int userId, int rights,
                           const std::vector<int>& participants, const std::string& keywords, int itemTotal,
                           int itemDone)
{
  FTask = task;
  FHasTask = true;
  FMode = std::clamp(mode, 0, 6);
  FUserId = userId;
  FItemTotal = itemTotal;
  FItemDone = itemDone;
  const TModeRow& row = ModeRow(FMode);
  FNewState = row.newState < 0 ? task.State : row.newState;
  ParamsShown = row.params;
  StageShown = row.stage;
  DateStartShown = row.dateStart;
  DateBeginShown = row.dateBegin;
  DateEndShown = row.dateEnd;
  Stages.clear();
  CheckedStage = -1;
  // Mode 3 starts on the checked stage. The other modes start no lower than 96, the first choice,
  // so some choice is selected from the start.
  if (StageShown) BuildStages(FMode == 3 ? kTaskStageCheckedValue : std::max(TaskStageClass(task.Stage), 96));

  const bool params = (rights & kRightCustomerRights) != 0;
  ParamsEnabled = params;
  ExecutorEnabled = (rights & (kRightPrincipal | kRightCustomerRights | kRightExecutorRights)) != 0;
  SpectatorsEnabled = ExecutorEnabled;
  ExtendedRight = (rights & kRightExecutorAsCustomer) != 0;
  Private = (rights & kRightPrivate) != 0;
  ExParEdit = (task.ExRight & kExRightFlags) != 0;
  Priority = task.Priority;
  CustomerId = task.CustomerId;
  ExecutorId = task.ExecutorId;
  CategoryId = task.CategoryId;
  Tags = FInitialTags = keywords;
  Spectators = FInitialSpectators = participants;

  DateStart = task.DateStart;
  DateBegin = task.DateBegin;
  DateEnd = task.DateEnd;
  DateEndEnabled = params;
  AskDeadline = false;
  // Has to run after DateEnd and ParamsEnabled are set: it clears the date and reads the flag, and
  // the assignments above would overwrite the result of an earlier call.
  if (DateEndShown && (task.ExRight & kExRightRequest)) SetAskDeadline(true);
  FStopWatching = false;
  FMessage.Clear();
}

std::string TTaskEditState::Caption() const
{
  std::string caption = W(ModeRow(FMode).caption);
  if (FMode != 0) caption += TaskDisplayNumber(FTask.ServerId, FTask.Number);
  return caption;
}

// The choices must stay in ascending order of value, because the last one not above initial wins.
// Without items, 160 passes 96, 100, 125 and 150 and so selects "50%".
void TTaskEditState::BuildStages(int initial)
{
  Stages.clear();
  Stages.push_back({96, W("Проработка"), true});
  if (FItemTotal > 0) {
    // Progress by items lands between 100 and 200: 3 of 8 done gives 100 + 300 / 8 = 137, the
    // fraction dropped, and 8 of 8 gives 200.
    const int value = 100 + FItemDone * 100 / FItemTotal;
    Stages.push_back({value, Format(W(FItemDone >= FItemTotal ? "Выполнено %d/%d" : "Выполнение %d/%d"), FItemDone,
                                    FItemTotal),
                      true});
  } else {
    Stages.push_back({100, W("Выполнение"), true});
    Stages.push_back({125, "25%", true});
    Stages.push_back({150, "50%", true});
    Stages.push_back({175, "75%", true});
    Stages.push_back({200, W("Выполнено"), true});
  }
  Stages.push_back({kTaskStageCheckedValue, W("Проверено"), !(FItemTotal > 0 && FItemDone < FItemTotal)});
  CheckedStage = -1;
  for (size_t i = 0; i < Stages.size(); ++i)
    if (initial >= Stages[i].Value) CheckedStage = static_cast<int>(i);
}

// Falls back to the task's own stage when the panel is hidden or nothing is selected, so
// StageChanged then reports no change.
int TTaskEditState::GetStage() const
{
  if (!StageShown || CheckedStage < 0 || CheckedStage >= static_cast<int>(Stages.size()))
    return FHasTask ? FTask.Stage : 96;
  return Stages[static_cast<size_t>(CheckedStage)].Value;
}

bool TTaskEditState::StageChanged() const
{
  const int chosen = GetStage();
  if (chosen == FTask.Stage) return false;
  // For a task with items the percentage comes from their count and is not the user's choice: a
  // stored 150 against a computed 137 is no change, while going back to 96 is.
  if (FItemTotal > 0 && FTask.Stage >= 100 && FTask.Stage <= 199 && chosen < 200) return chosen < 100;
  return true;
}

bool TTaskEditState::IsSpectator(int id) const
{
  return std::find(Spectators.begin(), Spectators.end(), id) != Spectators.end();
}

void TTaskEditState::AddSpectator(int id)
{
  if (id > 0 && !IsSpectator(id)) Spectators.push_back(id);
}

bool TTaskEditState::OkClick(const TAskUser& ask)
{
  FStopWatching = false;
  if (ParamsShown) {
    // Asked only when the edit would leave a user who takes part now with no role in the task.
    if (FTask.TakesPart() && CustomerId != FUserId && ExecutorId != FUserId && !IsSpectator(FUserId)) {
      switch (ask(W("Вы хотите продолжать следить за изменениями в задаче?"), TAskButtons::YesNoCancel)) {
        case TAnswer::Yes: AddSpectator(FUserId); break;
        case TAnswer::No: FStopWatching = true; break;
        case TAnswer::Cancel: return false;
      }
    }
    // A replaced customer or executor stays on as a spectator, unless they only moved to the other
    // role. The user is left out, since the question above covers that case.
    for (int former : {FTask.CustomerId, FTask.ExecutorId})
      if (former > 0 && former != FUserId && former != CustomerId && former != ExecutorId) AddSpectator(former);
  }
  return true;
}

// The result refers to a member that the next call or Setup clears, so it must be used or copied
// before then.
const TXMLTaskMsg& TTaskEditState::BuildMessage()
{
  FMessage.Clear();
  bool executorChanged = false;
  if (ParamsShown) {
    if (FStopWatching) FMessage.SetBool(kTxmlUnsubscribe, true);
    if (CustomerId != 0 && CustomerId != FTask.CustomerId) FMessage.SetInt(kTxmlCustomerId, CustomerId);
    if (ExecutorId != 0 && ExecutorId != FTask.ExecutorId) {
      FMessage.SetInt(kTxmlExecutorId, ExecutorId);
      executorChanged = true;
    }
    if (CategoryId != FTask.CategoryId) FMessage.SetInt(kTxmlCategoryId, CategoryId);
    if (Tags != FInitialTags) FMessage.SetString(kTxmlKeywords, Tags);
    if (Priority != FTask.Priority) FMessage.SetInt(kTxmlPriority, Priority);
    if (!SameSet(Spectators, FInitialSpectators)) {
      std::string refs;
      // Carries the whole new set, not the difference: ids 5 and 9 give "2:5;2:9", and removing
      // the last spectator gives an empty string.
      for (int id : Spectators) refs += (refs.empty() ? "" : ";") + std::string("2:") + std::to_string(id);
      FMessage.SetString(kTxmlSpectators, refs);
    }
  }
  const int newExecutor = executorChanged ? ExecutorId : FTask.ExecutorId;
  const bool handedOver = executorChanged && newExecutor != FUserId;
  if (StageShown && StageChanged()) {
    const int chosen = GetStage();
    FMessage.SetInt(kTxmlNewStatus, handedOver && chosen <= 100 ? kTaskStageAssignedValue : chosen);
  } else if (!StageShown && handedOver && FTask.Stage <= 100) {
    // A task handed over at stage 100 or below becomes assigned; one at 125 keeps its stage.
    FMessage.SetInt(kTxmlNewStatus, kTaskStageAssignedValue);
  }
  if (DateStartShown && DateStart != FTask.DateStart) FMessage.SetInt64(kTxmlDateStart, DateStart);
  if (DateBeginShown && DateBegin != FTask.DateBegin) FMessage.SetInt64(kTxmlDateBegin, DateBegin);
  if (DateEndShown && DateEnd != FTask.DateEnd) FMessage.SetInt64(kTxmlDateEnd, DateEnd);
  if (const std::string text = GetText(); !text.empty()) FMessage.SetString(kTxmlMessageText, text);

  // Starts from the stored bits and replaces only those whose panel is shown, so bits without a
  // visible control stay as they were.
  int ex = FTask.ExRight;
  if (ParamsShown) {
    ex = (ex & ~(kExRightExecutorAsCustomer | kExRightParticipantsOnly | kExRightFlags)) |
         (ExtendedRight ? kExRightExecutorAsCustomer : 0) | (Private ? kExRightParticipantsOnly : 0) |
         (ExParEdit ? kExRightFlags : 0);
  }
  if (DateEndShown) ex = (ex & ~kExRightRequest) | (AskDeadline ? kExRightRequest : 0);
  if (ex != FTask.ExRight) FMessage.SetInt(kTxmlExRight, ex);
  if (FNewState != FTask.State) FMessage.SetInt(kTxmlState, FNewState);
  return FMessage;
}

void TTaskEditState::SetText(const std::string& text) { Comment = std::string(TrimControls(text)); }

std::string TTaskEditState::GetText() const { return std::string(TrimControls(Comment)); }

void TTaskEditState::SetAskDeadline(bool checked)
{
  AskDeadline = checked;
  if (checked) DateEnd = 0;
  DateEndEnabled = !checked && ParamsEnabled;
}
