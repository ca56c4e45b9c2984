/*
 * Turns what a user entered for a new task, draft or template into records for the server, and
 * reads the outcome back. The two checks come first; then the fields become an XML message, the
 * message a record and the record a job. Typed items follow in the same group, but their jobs are
 * built only after the task's own job has run, because they need its numbers. When the job is
 * done, its result decides whether the form closes, opens the task or carries on as a draft.
 * Loading goes the opposite way, from a stored task to the fields.
 */
#include "IPM/tasks/NewTaskSend.h"

#include <set>

#include "IPM/tasks/TaskModel.h"
#include "IPM/tasks/core/TaskRecord.h"
#include "catalogue/ElementLists.h"
#include "platform/core/cp1251.h"
#include "platform/core/format.h"
#include "platform/core/stringlist.h"

namespace {

std::string Trimmed(const std::string& s) { return std::string(TrimControls(s)); }

// A text on one line: line breaks and tabs become blanks, cut to `width`.
std::string Flattened(const std::string& text, size_t width)
{
  std::string out;
  for (char c : text) {
    // The width counts bytes, which in windows-1251 are characters, so the cut never splits one. A
    // CR LF pair becomes two blanks.
    if (out.size() >= width) break;
    out += (c == '\r' || c == '\n' || c == '\t') ? ' ' : c;
  }
  return out;
}

}  // namespace

// LoadNewTaskFields reads these same four bits back; any other bit of a loaded task is not carried
// into the record built from it.
int TNewTaskFields::ExRight() const
{
  return (ExecutorAsCustomer ? kExRightExecutorAsCustomer : 0) | (PrivateTask ? kExRightParticipantsOnly : 0) |
         (AskDeadline ? kExRightRequest : 0) | (ParticipantsManageItems ? kExRightFlags : 0);
}

bool ValidateNewTask(const TNewTaskFields& f, bool online, std::string& error, bool& focusEditor,
                     bool& addSelfToSpectators)
{
  // Both flags are reset first, so every refusal leaves them false except for the focus request of
  // the empty-text case. Only the first failing check is reported.
  focusEditor = false;
  addSelfToSpectators = false;
  if (Trimmed(f.Text).empty() && Trimmed(f.Subject).empty()) {
    error = W("Укажите тему или суть задачи");
    focusEditor = true;
  } else if (f.CustomerId <= 0) {
    error = W("Не указан заказчик задачи");
  } else if (f.ExecutorId <= 0) {
    error = W("Не указан исполнитель задачи");
  } else if (!f.CustomerIsUser) {
    error = W("Уточните заказчика задачи");
  } else if (!f.ExecutorIsUser) {
    error = W("Уточните исполнителя задачи");
  } else if (!online) {
    error = W("Тивокс не в сети.\r\nДля выполнения операции войдите в сеть");
  } else {
    error.clear();
    // A user who is already customer or executor is not added: user 5 with customer 7 and executor
    // 9 gives true, user 7 gives false.
    addSelfToSpectators = f.UserId != f.CustomerId && f.UserId != f.ExecutorId;
    return true;
  }
  return false;
}

bool CheckNewTaskEditRights(const TNewTaskFields& f, int senderId, bool found, bool customerRights,
                            std::string& error)
{
  error.clear();
  // A senderId of 0 passes, so only a draft known to come from somebody else is refused.
  if (f.Mode == kNewTaskModeDraft && senderId != 0 && senderId != f.UserId) {
    error = W("У Вас нет прав редактировать чужой черновик");
    return false;
  }
  // A template that was not found passes; a found one needs the customer's rights or the user's
  // own authorship.
  if (f.Mode == kNewTaskModeTemplate && found && !customerRights && senderId != f.UserId) {
    error = W("У Вас нет прав редактировать шаблон");
    return false;
  }
  return true;
}

TXMLTaskMsg BuildNewTaskMessage(const TNewTaskFields& f, const std::string& messageText, int& kind,
                                std::string& recordText)
{
  TXMLTaskMsg x;
  // When known, most fields are written even if zero or empty, so that a replacing record can
  // clear an earlier value; otherwise such fields are left out. Keywords are an exception: they
  // are written only when there are some.
  const bool known = f.Known();
  x.SetInt(kTxmlPriority, PriorityFromIndex(f.PriorityIndex < 0 ? 0 : f.PriorityIndex));
  x.SetInt(kTxmlCustomerId, f.CustomerId > 0 ? f.CustomerId : 0);
  x.SetInt(kTxmlExecutorId, f.ExecutorId > 0 ? f.ExecutorId : 0);
  if (f.Action == kNewTaskActionCreate) {
    // An unknown task gets no state; for a known one it is stated, which turns a draft into an
    // open task.
    if (known) x.SetInt(kTxmlState, kTaskStateOpen);
    if (f.ExecutorId > 0 && f.ExecutorId == f.UserId) x.SetInt(kTxmlNewStatus, 90);
  } else if (f.IsTemplate()) {
    x.SetInt(kTxmlState, kTaskStateTemplate);
  } else if (f.Action == kNewTaskActionDraft) {
    x.SetInt(kTxmlState, kTaskStateDraft);
  }
  if (known || f.CategoryId > 0) x.SetInt(kTxmlCategoryId, f.CategoryId);
  if (known || !Trimmed(messageText).empty()) x.SetString(kTxmlMessageText, messageText);
  if (!NormalizeKeyword(f.Keywords).empty()) x.SetString(kTxmlKeywords, f.Keywords);
  const int exRight = f.ExRight();
  if (known || exRight != 0) x.SetInt(kTxmlExRight, exRight);
  if (!f.IsTemplate()) {
    if (known || f.DateBegin) x.SetInt64(kTxmlDateBegin, f.DateBegin);
    // Asking for a deadline overrides an entered end date: the end counts as 0, which is written
    // for a known task and omitted for a new one. The template branch treats its duration the same
    // way.
    const int64_t end = f.AskDeadline ? 0 : f.DateEnd;
    if (known || end) x.SetInt64(kTxmlDateEnd, end);
  } else {
    x.SetBool(kTxmlCreatePars, f.CreatePars);
    x.SetBool(kTxmlPeriodTaskAllow, f.AutoRun);
    x.SetString(kTxmlPeriodTaskParams, f.RuleText);
    if (known || f.SecForBegin) x.SetInt64(kTxmlSecForBegin, f.SecForBegin);
    const int64_t end = f.AskDeadline ? 0 : f.SecForEnd;
    if (known || end) x.SetInt64(kTxmlSecForEnd, end);
  }
  if (known || !f.Spectators.empty()) x.SetString(kTxmlSpectators, f.Spectators);
  switch (f.Mode) {
    case kNewTaskModeDraft:
    case kNewTaskModeTemplate: kind = kTaskRecRootReplaced; break;
    case kNewTaskModeNewTemplate: kind = kTaskRecNewTaskToo; break;
    default: kind = kTaskRecNewTask; break;
  }
  if (f.IsTemplate()) {
    // A template's record text is its own name, so the subject for tasks made from it travels in a
    // separate tag. LoadNewTaskFields undoes this swap.
    recordText = Trimmed(f.SkinName);
    if (!Trimmed(f.Subject).empty()) x.SetString(kTxmlSkinSubject, Trimmed(f.Subject));
  } else {
    recordText = Trimmed(f.Subject);
  }
  return x;
}

std::string BuildNewTaskRecord(const TNewTaskFields& f, const std::string& messageText)
{
  int kind = 0;
  std::string recordText;
  try {
    // Must run before the record is built, as it also fills kind and recordText. An exception from
    // either step becomes an empty string, which callers have to treat as failure.
    const TXMLTaskMsg x = BuildNewTaskMessage(f, messageText, kind, recordText);
    return BuildTaskRecord(f.ServerId, f.Number, recordText, 0, 0, kind, x.XMLContent());
  } catch (const std::exception&) {
    return {};
  }
}

std::string TypedItemsQuestion(const TParsArr& items, bool renumbered)
{
  std::string q = W("Создать пункты в задаче?");
  auto line = [&](const TParRec& item) { q += "\r\n" + item.Number + " " + Flattened(item.Text, 40); };
  const size_t n = items.size();
  for (size_t i = 0; i < n; ++i) {
    // With more than 12 items, the first ten, an ellipsis and the last are shown: 13 items list 1
    // to 10 and 13. Twelve or fewer are listed in full, so the list never exceeds twelve lines.
    if (n > 12 && i == 10) {
      q += "\r\n...";
      line(items.back());
      break;
    }
    line(items[i]);
  }
  if (renumbered) q += "\r\n" + W("Некоторые пункты были переименованы.");
  return q;
}

std::string UnknownKeywords(const std::string& tags, const std::function<bool(const std::string&)>& known)
{
  std::string out;
  std::set<std::string> seen;
  size_t start = 0;
  // The <= allows a final pass at the end of the text; start then becomes size + 1 and the loop
  // stops. Empty pieces are skipped below.
  while (start <= tags.size()) {
    size_t end = tags.find_first_of(",\r\n", start);
    if (end == std::string::npos) end = tags.size();
    const std::string word = Trimmed(tags.substr(start, end - start));
    // Each word once whatever its case.
    const std::string norm = Cp1251Lower(word);
    // The callback is asked last, so not for empty or already reported words. If neither word is
    // known, "Ab, ab,,c" gives Ab and c, in the spelling first met.
    if (!NormalizeKeyword(norm).empty() && !seen.count(norm) && !known(word)) {
      seen.insert(norm);
      if (!out.empty()) out += "\r\n";
      out += word;
    }
    start = end + 1;
  }
  return out;
}

TSIPMJob* MakeTaskRecordJob(int userId, const std::string& record, const char* label)
{
  auto* job = new TSIPMJob(0, 0, static_cast<uint32_t>(userId), kTaskMsgTypeCode, record, 0x7FFFFFFF);
  job->Name = label;
  return job;
}

// Sends the task, then its items. An item record must name its task, and a new task's numbers are
// available only from its finished job, so the item jobs cannot be prepared earlier.
void TSendParsGroupJob::Execute(TIdBaseClient* Connection)
{
  // The task itself first, as any group runs its members.
  TGroupOfJobs::Execute(Connection);
  if (HasFailed() || Items.empty()) return;
  // Numbers set beforehand are kept; only when both are 0 are they taken from the first job.
  if (TaskServerId == 0 && TaskNumber == 0)
    if (auto* first = dynamic_cast<TOnlineJob*>(FirstJob())) {
      TaskServerId = static_cast<int>(first->ServerId);
      TaskNumber = static_cast<int>(first->MsgNumber);
    }
  // Taken before items are added, so that the second run starts behind the jobs already executed:
  // after a single task job it is 1, and the task is not sent twice.
  const int from = JobCount();
  int count = 0;
  for (const TParRec& item : Items) {
    TXMLTaskMsg x;
    x.AddItemName(0, 0, item.Number);
    x.SetString(kTxmlMessageText, item.Text);
    // The items' count so far, as every item send writes it: the task's
    // rows count the items from it.
    x.SetString(kTxmlParLog, "0/" + std::to_string(++count));
    AddJob(MakeTaskRecordJob(UserId, BuildTaskRecord(TaskServerId, TaskNumber, "", 0, 0, kTaskRecMessage,
                                                     x.XMLContent()),
                             kJobLabelNewItem));
  }
  // They run in order after the task, with the group's rules.
  ExecuteFrom(Connection, from);
}

TNewTaskDone NewTaskSendDone(TIdJob* job, const TNewTaskFields& f, bool filesPending)
{
  TNewTaskDone d;
  if (!job) return d;
  auto* group = dynamic_cast<TGroupOfJobs*>(job);
  auto* pars = dynamic_cast<TSendParsGroupJob*>(job);
  const bool failed = group ? group->HasFailed() : job->HasError();
  bool created = false;
  if (failed) {
    std::string text = group ? group->GetErrorText() : job->ErrorText();
    if (text.empty()) text = W("Неизвестная ошибка");
    const std::string failedText = Format(W("Не удалось отправить задачу. \r\nОшибка \"%s\""), text);
    d.Close = false;
    if (pars) {
      // No success means that nothing was created. Otherwise the task went out and some items did
      // not: the form stays open with the error, yet the task counts as created.
      if (pars->SucceededCount == 0) {
        d.Error = failedText;
      } else {
        d.Error = Format(W("Некоторые пункты отправить не удалось. \r\nОшибка \"%s\""), text);
        created = true;
      }
    } else {
      d.Error = failedText;
      d.Close = group && group->SucceededCount > 0;
    }
  } else {
    created = f.Action == kNewTaskActionCreate;
  }
  TIdJob* first = group ? group->FirstJob() : job;
  auto* confirmed = dynamic_cast<TOnlineJob*>(first);
  // Checked apart from the group's result, because a later member can fail after the task itself
  // has gone through.
  const bool firstOk = first && !first->HasError();
  if (created && firstOk) {
    // A draft is replaced under its own numbers, so those are used; other tasks take the numbers
    // of the confirmed job.
    if (f.Mode == kNewTaskModeDraft) {
      d.OpenServerId = f.ServerId;
      d.OpenNumber = f.Number;
    } else if (confirmed) {
      d.OpenServerId = static_cast<int>(confirmed->ServerId);
      d.OpenNumber = static_cast<int>(confirmed->MsgNumber);
    }
  } else if (!created && filesPending && f.Mode == kNewTaskModeTask && firstOk && confirmed) {
    // The task was stored but not created, and files still wait: the form stays open and goes on
    // with the stored draft's numbers.
    d.Close = false;
    d.BecameDraft = true;
    d.DraftServerId = static_cast<int>(confirmed->ServerId);
    d.DraftNumber = static_cast<int>(confirmed->MsgNumber);
  }
  d.Created = created;
  return d;
}

// What f.IsTemplate() answers decides how the subject and the times are read, so whatever it
// depends on must be set before the call.
void LoadNewTaskFields(TNewTaskFields& f, const TTaskMsg& source, const std::string& firstXml, int64_t now)
{
  f.CustomerId = source.CustomerId;
  f.ExecutorId = source.ExecutorId;
  f.CategoryId = source.CategoryId;
  f.ExecutorAsCustomer = (source.ExRight & kExRightExecutorAsCustomer) != 0;
  f.PrivateTask = (source.ExRight & kExRightParticipantsOnly) != 0;
  f.AskDeadline = (source.ExRight & kExRightRequest) != 0;
  f.ParticipantsManageItems = (source.ExRight & kExRightFlags) != 0;
  f.PriorityIndex = PriorityIndex(source.Priority);
  TXMLTaskMsg x;
  x.SetXMLContent(firstXml);
  f.Subject = x.GetString(kTxmlSkinSubject);
  f.Text = x.GetString(kTxmlMessageText);
  // A stored subject that merely matches the text is not taken over. For a task made from a
  // template, the subject read from the XML stays, since the source's own subject is the
  // template's name.
  if (f.IsTemplate())
    f.SkinName = source.Subject;
  else if (source.State != kTaskStateTemplate && !SubjectMatchesText(source.Subject, f.Text))
    f.Subject = source.Subject;
  f.Keywords = x.GetString(kTxmlKeywords);
  // Durations stay durations in a template; a task made from one gets them
  // counted from now.
  if (f.IsTemplate()) {
    f.SecForBegin = x.GetInt(kTxmlSecForBegin);
    f.SecForEnd = x.GetInt(kTxmlSecForEnd);
  } else {
    // Three cases: a positive duration counts from now (1000000 and 3600 give 1003600), a duration
    // present but not positive means no date, and an absent one keeps the source's date. The end
    // date follows the same rule.
    f.DateBegin = x.IsPresent(kTxmlSecForBegin) && x.GetInt(kTxmlSecForBegin) > 0 ? now + x.GetInt(kTxmlSecForBegin)
                  : x.IsPresent(kTxmlSecForBegin)                                 ? 0
                                                                                  : source.DateBegin;
    f.DateEnd = x.IsPresent(kTxmlSecForEnd) && x.GetInt(kTxmlSecForEnd) > 0 ? now + x.GetInt(kTxmlSecForEnd)
                : x.IsPresent(kTxmlSecForEnd)                               ? 0
                                                                            : source.DateEnd;
  }
  f.CreateParsShown = x.IsPresent(kTxmlCreatePars);
  // Without the tag, CreatePars keeps the value it had before the call.
  if (f.CreateParsShown) f.CreatePars = x.GetBool(kTxmlCreatePars);
  f.RuleText = x.GetString(kTxmlPeriodTaskParams);
  // The stored flag counts only together with a rule; with an empty rule text, automatic running
  // is off.
  f.AutoRun = !Trimmed(f.RuleText).empty() && x.GetBool(kTxmlPeriodTaskAllow);
}
