// The task controller's live side: the exchange it runs while a database
// is open, the sends it makes itself (delete), the single updates of the
// GUI thread, the marks and reminders of the server-kept objects, the
// attention pass and the bus events. Windows and the task list are reached
// only through the controller's hooks.

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "IPM/tasks/ControlTasks.h"
#include "IPM/tasks/ReadingSynchro.h"
#include "IPM/tasks/TaskExchange.h"
#include "IPM/tasks/core/TaskRecord.h"
#include "SDK/ADOSimpleBridge.h"
#include "SDK/KYVEvents.h"
#include "SDK/UnitLog.h"
#include "SDK/gui/ImageRegistry.h"
#include "SDK/UnitIniFile.h"
#include "controls/AttentionMarks.h"
#include "controls/TrayInformers.h"
#include "platform/core/cp1251.h"
#include "platform/core/format.h"
#include "platform/core/stringlist.h"
#include "platform/msg/msg.h"
#include "platform/ui/menus.h"
#include "session/Jobs.h"
#include "session/OnlineClient.h"
#include "session/OnlineObjects.h"

namespace {

// Adding, removing and clicking a tray notification must use the same kind, or a notification
// could not be matched to its task again.
constexpr uint8_t kTrayTaskKind = 6;

// The integer a tag value begins with (before the first ";"), 0 for none.
int64_t TagNumber(const TOnlineObjInfo* object, const std::string& key)
{
  // No object and no tag both give 0, so a mark or reminder removed on the server is cleared in
  // the task as well.
  if (!object) return 0;
  const TSyncTag* tag = object->Tags().FindTag(key);
  if (!tag) return 0;
  // "2;abc" gives 2. Without a ";" find returns npos and substr takes the whole value.
  return std::strtoll(tag->Value.substr(0, tag->Value.find(';')).c_str(), nullptr, 10);
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix)
{
  // Letter case is compared by the windows-1251 rules, so Cyrillic commands match in capitals too.
  return text.size() >= prefix.size() && Cp1251SameText(std::string_view(text).substr(0, prefix.size()), prefix);
}

}  // namespace

std::string TaskOfflineErrorText() { return W("Тивокс не в сети.\r\nДля выполнения операции войдите в сеть"); }

// ---- The exchange ----------------------------------------------------------------

void TControlTasks::StartExchange(TOnlineClient* client)
{
  // The old exchange goes first, so the controller never runs two. Without a connected database
  // none is started and SyncDone stays false.
  StopExchange();
  if (!TADOSimpleBridge::IsConnected(FBridge.get())) return;
  FExchange = std::make_unique<TTaskExchange>(*this, nullptr, true);
  FExchange->Attach(client);
}

void TControlTasks::StopExchange()
{
  if (!FExchange) return;
  // Moved out of the member before stopping: calls that come in meanwhile find no exchange,
  // SyncDone answers false, and a nested StopExchange returns at once.
  std::unique_ptr<TTaskExchange> exchange = std::move(FExchange);
  try {
    // An exception here is logged and goes no further, so the exchange is still freed below.
    exchange->DoStop(0);
  } catch (const std::exception& e) {
    WriteLog(std::string("task exchange stop ") + e.what());
  }
  // The worker is freed with it: a batch it handed over meanwhile still
  // reaches this controller.
  exchange.reset();
}

bool TControlTasks::SyncDone() const { return FExchange && FExchange->IsDone(); }

// True means that the delete record was queued, not that the task is gone; the loaded task is not
// touched here. On false, error holds the text to show.
bool TControlTasks::RequestDeleteTask(const TTaskMsg& task, std::string& error)
{
  error.clear();
  TOnlineClient* client = FExchange ? FExchange->OnlineClient() : nullptr;
  if (!client || !client->IsOnline()) {
    error = TaskOfflineErrorText();
    return false;
  }
  try {
    auto* job = new TSIPMJob(0, 0, static_cast<uint32_t>(FUserId), kTaskMsgTypeCode,
                             BuildTaskRecord(task.ServerId, task.Number, "", 0, 0, kTaskRecDelete, ""), 0x7FFFFFFF);
    // Once AddOwnJob returns true the job belongs to the exchange; after false it is still ours
    // and is deleted here. Its completion is reported to the exchange, not to this controller.
    if (FExchange->AddOwnJob(job, TJobEvent(FExchange.get(), &TTaskExchange::ControllerJobDone))) return true;
    delete job;
    error = "the delete could not be queued";
  } catch (const std::exception& e) {
    error = e.what();
  }
  return false;
}

void TControlTasks::OnTaskJobDone(TIdJob* job)
{
  if (!job) return;
  // The window may have closed while the job ran, hence IsWindow. SendMessage waits for the
  // answer, so the window has finished with the job pointer before the exchange gets the job.
  if (job->StarterWnd && IsWindow(job->StarterWnd))
    SendMessage(job->StarterWnd, kTaskJobDoneMsg, reinterpret_cast<WPARAM>(job), job->ErrorCode());
  if (FExchange) FExchange->OwnJobDone(job);
}

bool TControlTasks::SetTaskIsNew(TTaskMsg& task, bool value, bool notify)
{
  if (!TADOSimpleBridge::IsConnected(FBridge.get())) return false;
  // The row is written first and the loaded task follows only on success, so a failed update
  // leaves both with the old flag.
  if (!FBridge->TryExecSQL("UPDATE TASKS SET TASK_IS_NEW=? WHERE TASK_SERID=? AND TASK_NUMID=?", "task new flag",
                           {value ? 1 : 0, task.ServerId, task.Number}))
    return false;
  {
    std::lock_guard<std::recursive_mutex> lock(FTasksLock);
    task.IsNew = value;
  }
  // The hook runs after the lock's block has ended.
  if (notify && OnTaskUpdated) OnTaskUpdated(task);
  return true;
}

std::string TControlTasks::GetMessageXml(int serverId, int number, int taskServerId, int taskNumber)
{
  // An empty result can mean no connection, no such row or a failed query; the caller cannot tell
  // them apart, but the failed query is logged.
  if (!TADOSimpleBridge::IsConnected(FBridge.get())) return {};
  try {
    TBridgeSelect q(FBridge.get());
    q.Open("SELECT MSG_XML FROM HISTORY WHERE MSG_SERID=? AND MSG_NUMID=? AND MSG_TASK_SERID=? AND MSG_TASK_NUMID=?",
           {serverId, number, taskServerId, taskNumber});
    return q.Eof() ? std::string() : q.FieldAsString(0);
  } catch (const std::exception& e) {
    WriteLog(std::string("GetMessageXml ") + e.what());
    return {};
  }
}

// ---- Marks and reminders -----------------------------------------------------------

TOnlineObjInfo* TControlTasks::TaskObject(uint32_t typeCode) const
{
  return OnlineObjects ? OnlineObjects->GetObject(typeCode, true) : nullptr;
}

void TControlTasks::RefreshMarksAndReminders(TOnlineObjInfo* object)
{
  TOnlineObjInfo* marks = TaskObject(kTaskMarksTypeCode);
  TOnlineObjInfo* reminders = TaskObject(kTaskRemindersTypeCode);
  // A null object asks for both passes; otherwise only the pass of the object that was given runs.
  const bool doMarks = marks && (!object || object == marks);
  const bool doReminders = reminders && (!object || object == reminders);
  std::vector<TTaskMsg*> changed;
  bool reminderChanged = false;
  {
    std::lock_guard<std::recursive_mutex> lock(FTasksLock);
    for (int i = 0; i < FAllTasks->Count(); ++i) {
      TTaskMsg* t = FAllTasks->Item(i);
      const std::string key = TaskDisplayNumber(t->ServerId, t->Number);
      bool change = false;
      if (doMarks) {
        const int kind = static_cast<int>(TagNumber(marks, key));
        // Only a value that differs is written, so unchanged tasks cause no window refresh and
        // stay out of the changed list.
        if (kind != t->MarkKind) {
          t->MarkKind = kind;
          change = true;
        }
      }
      if (doReminders) {
        const int64_t remind = TagNumber(reminders, key);
        if (remind != t->Remind) {
          t->Remind = remind;
          // A new time must be able to fire again, even if the old reminder was already dealt
          // with.
          t->ReminderHandled = false;
          change = true;
          reminderChanged = true;
          // The notification is withdrawn when the reminder was removed or now lies ahead. One
          // moved to a time already past keeps it.
          if (remind == 0 || remind > TaskLocalNow())
            RemoveTrayNotification(t->SenderId, kTrayTaskKind, t->ServerId, t->Number);
        }
      }
      if (change) {
        changed.push_back(t);
        if (OnRefreshTaskWindow) OnRefreshTaskWindow(*t);
      }
    }
  }
  if (doMarks) {
    // Set even when no mark moved: from now on a change event for this object leads to a refresh
    // of the tasks.
    FMarksRefreshed = true;
    if (OnUpdateHotButton) OnUpdateHotButton();
  }
  if (doReminders) {
    FRemindersRefreshed = true;
    if (reminderChanged && FExchange) FExchange->RestartReminderTimer();
  }
  if (!changed.empty() && OnTasksRefreshed) OnTasksRefreshed(changed);
}

int TControlTasks::SmallestMarkKind()
{
  std::lock_guard<std::recursive_mutex> lock(FTasksLock);
  int best = 0;
  for (int i = 0; i < FAllTasks->Count(); ++i) {
    const int kind = FAllTasks->Item(i)->MarkKind;
    // 0 means unmarked and must not win: marks 3, 0 and 2 give 2. With no marked task the answer
    // is 0.
    if (kind > 0 && (best == 0 || kind < best)) best = kind;
  }
  return best;
}

int64_t TControlTasks::AttentionPass(int64_t localNow)
{
  // Returns the local time at which the next pass is due. Until the first synchronisation is done
  // the tasks are left alone and the pass is asked for again in a minute.
  if (!SyncDone()) return localNow + 60;
  // Two hours is the longest wait. With localNow 10000, a task due at 10500 brings the answer down
  // to 10500, while one due at 20000 leaves it at 17200.
  int64_t answer = localNow + 7200;
  FOverdue = 0;
  std::vector<TTaskMsg*> due;
  TOnlineObjInfo* reminders = TaskObject(kTaskRemindersTypeCode);
  // The hooks below are called with this lock held. It is recursive, so they may call back into
  // the controller on the same thread.
  std::lock_guard<std::recursive_mutex> lock(FTasksLock);
  for (int i = 0; i < FAllTasks->Count(); ++i) {
    TTaskMsg* t = FAllTasks->Item(i);
    if (!t->TakesPart()) continue;
    TTaskAttentionInfo info;
    if (NeedsAttention(*t, &info, localNow)) {
      if (info.OpenWindow) {
        if (OnOpenTaskWindow) OnOpenTaskWindow(*t);
      } else if (OnRefreshTaskWindow) {
        OnRefreshTaskWindow(*t);
      }
      if (info.Tray) {
        std::string text;
        // The reminder's own text is kept in the same object under "xmsg" and the task's number;
        // without one the task's subject is shown.
        if (reminders)
          if (const TSyncTag* tag = reminders->Tags().FindTag("xmsg" + TaskDisplayNumber(t->ServerId, t->Number)))
            text = tag->Value;
        AddTrayNotification(t->SenderId, kTrayTaskKind, t->ServerId, t->Number, text.empty() ? t->Subject : text);
      }
      if (info.Reasons & (kAttentionPostponed | kAttentionFinish)) ++FOverdue;
      due.push_back(t);
    }
    // Outside the if, so a task that needs nothing now still sets the next time. A time that is
    // not ahead is passed over, as it would call the next pass at once.
    if (info.NextDue > localNow && info.NextDue < answer) answer = info.NextDue;
  }
  if (OnAttentionTasks) OnAttentionTasks(due);
  return answer;
}

// ---- The hot-button menu -------------------------------------------------------------

int TControlTasks::FillHotMenu(int kind)
{
  // Returns the number of task items added, separators not counted. Kind 1 lists the marked tasks
  // in their folders, kind 9 those that need attention; other kinds add nothing.
  if (!AddHotMenuItem) return 0;
  const TNotifyEvent click(this, &TControlTasks::OnHotMenuClick);
  std::lock_guard<std::recursive_mutex> lock(FTasksLock);
  // The item's name carries the task's number, and OnHotMenuClick cuts it off again, so both must
  // use the same prefix.
  auto add = [&](const TTaskMsg& t, TMenuItem* parent, int image) {
    return AddHotMenuItem("miOpenTaskMsg_" + TaskDisplayNumber(t.ServerId, t.Number), t.Subject, parent, click,
                          image) != nullptr;
  };
  int added = 0;
  if (kind == 1) {
    for (int mark : {1, 2, 3}) {
      TMenuItem* folder = GetAttentionFolderMenuItem(mark);
      int here = 0;
      for (int i = 0; i < FAllTasks->Count(); ++i) {
        const TTaskMsg& t = *FAllTasks->Item(i);
        if (t.MarkKind == mark && add(t, folder, GetResImageIndex(TaskIconName(t, false), 0))) ++here;
      }
      // The separator follows only when the folder got tasks, so an empty group leaves no stray
      // line.
      if (here > 0) AddHotMenuItem("", "-", folder, TNotifyEvent(), -1);
      added += here;
    }
  } else if (kind == 9) {
    for (int i = 0; i < FAllTasks->Count(); ++i) {
      const TTaskMsg& t = *FAllTasks->Item(i);
      if (!t.TakesPart() || !NeedsAttention(t, nullptr)) continue;
      std::string strip;
      int frame = 0;
      TaskStatusImage(t, strip, frame);
      if (add(t, nullptr, GetResImageIndex(strip, frame))) ++added;
    }
  }
  return added;
}

void TControlTasks::OnHotMenuClick(TObject* sender)
{
  auto* item = dynamic_cast<TMenuItem*>(sender);
  if (!item) return;
  const std::string name = item->Name();
  const std::string prefix = "miOpenTaskMsg_";
  const std::string skinPrefix = "miCreateTaskBySkin_";
  // rfind with position 0 tests just the start of the name, so it works as a prefix check.
  if (name.rfind(prefix, 0) == 0) {
    OpenTaskByNumber(name.substr(prefix.size()));
  } else if (name.rfind(skinPrefix, 0) == 0) {
    int serverId = 0, number = 0;
    if (!ParseTaskDisplayNumber(name.substr(skinPrefix.size()), serverId, number)) return;
    // Looked up afresh at the click: since the menu was built the task may have gone or stopped
    // being a template.
    TTaskMsg* skin = FAllTasks->Find(serverId, number);
    if (skin && skin->State == kTaskStateTemplate && OnNewTaskFromTemplate) OnNewTaskFromTemplate(*skin);
  }
}

void TControlTasks::OpenOnArrival(int serverId, int number)
{
  // A pair that already waits is not added twice. The call below opens a task that is already
  // loaded at once; otherwise the pair waits for a later batch.
  if (!WaitsToOpen(serverId, number)) FToOpen.emplace_back(serverId, number);
  OpenArrived();
}

bool TControlTasks::WaitsToOpen(int serverId, int number) const
{
  for (const auto& p : FToOpen)
    if (p.first == serverId && p.second == number) return true;
  return false;
}

void TControlTasks::OpenArrived()
{
  for (size_t i = 0; i < FToOpen.size();) {
    TTaskMsg* t = FAllTasks ? FAllTasks->Find(FToOpen[i].first, FToOpen[i].second) : nullptr;
    if (!t) {
      ++i;
      continue;
    }
    // Erased before the hook runs, so a nested call cannot open the same task again. The index
    // stays, because the next pair moves into this place. A task that arrives in another state
    // than open is dropped from the list without a window.
    FToOpen.erase(FToOpen.begin() + static_cast<long>(i));
    if (t->State == kTaskStateOpen && OnOpenTaskWindow) OnOpenTaskWindow(*t);
  }
}

bool TControlTasks::OpenTaskByNumber(const std::string& displayNumber)
{
  int serverId = 0, number = 0;
  // A text that is no task number fails without a log line, unlike a missing task or a missing
  // right.
  if (!ParseTaskDisplayNumber(displayNumber, serverId, number)) return false;
  std::lock_guard<std::recursive_mutex> lock(FTasksLock);
  TTaskMsg* t = FAllTasks->Find(serverId, number);
  if (!t) {
    WriteLog(W("Не удалось найти задачу №") + displayNumber);
    return false;
  }
  if (!MayViewTask(*t)) {
    WriteLog(W("У Вас нет прав для просмотра задачи №") + displayNumber);
    return false;
  }
  if (OnOpenTaskWindow) OnOpenTaskWindow(*t);
  return true;
}

// ---- The bus ---------------------------------------------------------------------------

void TControlTasks::HandleBusMessage(TMessage& m)
{
  switch (m.Msg) {
    case RM_TOTAL_CLOSE:
    case RM_USER_WILL_BEE_OFFLINE:
      FReading->Flush();
      break;
    case RM_KYVSETTINGS_CHANGED:
      // The settings catalogue holds TASKS_SYSTEM (the VIP list).
      MarkRightsChanged();
      break;
    case RM_CATALOG_CHANGED:
      // 6 is the catalogue of task categories; changes in other catalogues do not touch the rights
      // here.
      if (m.WParam == 6) MarkRightsChanged();
      break;
    case RM_ONLINEOBJ_LOADED:
    case RM_ONLINEOBJ_CHANGED: {
      auto* object = reinterpret_cast<TOnlineObjInfo*>(m.LParam);
      // An event that comes while the exchange cannot send is dropped; AfterBatch later reads both
      // objects for all tasks anyway.
      if (!object || !FExchange || !FExchange->CanSendNow()) break;
      const bool loaded = m.Msg == RM_ONLINEOBJ_LOADED;
      if (object == TaskObject(kTaskRemindersTypeCode)) {
        // A change before the first refresh only restarts the timer, as the tasks do not hold the
        // reminders yet. Marks follow the same rule below, with the hot button in place of the
        // timer.
        if (loaded || FRemindersRefreshed)
          RefreshMarksAndReminders(object);
        else
          FExchange->RestartReminderTimer();
      } else if (object == TaskObject(kTaskMarksTypeCode)) {
        if (loaded || FMarksRefreshed)
          RefreshMarksAndReminders(object);
        else if (OnUpdateHotButton)
          OnUpdateHotButton();
      }
      break;
    }
    case RM_TIMER_REMIND_UPDATE:
      // The sender passes the local time in WParam and gets the time of the next pass back as the
      // result.
      m.Result = static_cast<LRESULT>(AttentionPass(static_cast<int64_t>(m.WParam)));
      break;
    case RM_OPTIONS_CHANGED:
      OldStyle = ReadProfileBool("oldstyle", false, "TASKS");
      break;
    case RM_GET_COUNT_ATTANTION_ON: {
      const int mine = SmallestMarkKind();
      const int theirs = static_cast<int>(m.Result);
      // The result is shared with other handlers and ends as the smallest positive mark: theirs 2
      // and mine 1 give 1, theirs 0 and mine 3 give 3, theirs 1 and mine 2 stay at 1.
      if (mine > 0 && (theirs <= 0 || mine < theirs)) m.Result = mine;
      break;
    }
    case RM_GO_ALL_ATTANTION_ON:
      if (m.WParam == 1 && !SyncDone()) {
        // Too early, as tasks may still be on their way; the request is counted and AfterBatch
        // runs it later.
        ++FDeferredAttention;
        break;
      }
      {
        std::lock_guard<std::recursive_mutex> lock(FTasksLock);
        for (int i = 0; i < FAllTasks->Count(); ++i)
          if (FAllTasks->Item(i)->MarkKind == 1 && OnOpenTaskWindow) OnOpenTaskWindow(*FAllTasks->Item(i));
      }
      CheckHungTasks(true);
      break;
    case RM_RUN_COMMAND: {
      // A result other than 0 means that another handler has already taken the command.
      if (m.Result != 0 || !m.LParam) break;
      const std::string& text = *reinterpret_cast<const std::string*>(m.LParam);
      const std::string task = W("задача ");
      const std::string keyword = "keywordtasks:";
      if (StartsWithNoCase(text, task)) {
        OpenTaskByNumber(std::string(TrimBlanks(std::string_view(text).substr(task.size()))));
        // The command counts as handled even when the task was not found or may not be viewed, so
        // no other handler tries it.
        m.Result = 1;
      } else if (StartsWithNoCase(text, keyword)) {
        if (OnShowTasksByKeyword) OnShowTasksByKeyword(text.substr(keyword.size()));
        m.Result = 1;
      }
      break;
    }
    case RM_INFORMER_RUNNED:
      if (m.WParam == 1 || m.WParam == kTrayTaskKind) {
        if (auto* info = reinterpret_cast<const TOneInformer*>(m.LParam)) {
          std::lock_guard<std::recursive_mutex> lock(FTasksLock);
          if (TTaskMsg* t = FAllTasks->Find(info->Id1, info->Id2)) {
            if (OnOpenTaskWindow) OnOpenTaskWindow(*t);
            // Set only when the task was found, so a notification for anything else is left to
            // other handlers.
            m.Result = 1;
          }
        }
      }
      break;
    case RM_NEW_HOUR:
      if (m.LParam != 0) CheckHungTasks(true);
      break;
    case RM_UPDATE_HOTBTN_POPUP_MENU:
      // Added to the result, not assigned, so the counts of several handlers sum up.
      if (m.WParam == 1 || m.WParam == 9) m.Result += FillHotMenu(static_cast<int>(m.WParam));
      break;
    default:
      break;
  }
}

// After each batch the exchange hands the tasks over (TaskBatchDone), then
// the marks and reminders of all tasks follow the server-kept objects, and
// a show-all request deferred until the first synchronisation runs now.
void TControlTasks::AfterBatch(bool initial)
{
  // Null takes both objects, because tasks that have just come in from the database do not hold
  // their marks and reminders yet.
  RefreshMarksAndReminders(nullptr);
  // The attention pass runs over the changed tasks soon.
  if (FExchange) FExchange->RestartReminderTimer();
  // SyncDone holds here, so the replayed request cannot be deferred again. Several waiting
  // requests, say three, run as one, and the count is cleared before the call.
  if (!initial && FDeferredAttention > 0 && SyncDone()) {
    FDeferredAttention = 0;
    TMessage m;
    m.Msg = RM_GO_ALL_ATTANTION_ON;
    HandleBusMessage(m);
  }
}
