/*
 * Turns task rows into TTaskMsg objects, keeps them in a container that may or may not own them,
 * and derives what the task list shows from their raw values. ReadTaskRow normalises the stage on
 * loading; TaskStageClass then groups it into the steps that the stage texts and status pictures
 * are chosen by. Dates are seconds of local wall time with 0 for none, and are compared with
 * TaskLocalNow, which uses the same clock. Interface texts go through W because the program works
 * in windows-1251.
 */
#include "IPM/tasks/TaskModel.h"

#include <algorithm>

#include "IPM/tasks/core/TaskXml.h"
#include "SDK/ADOSimpleBridge.h"
#include "SDK/BBCode.h"
#include "SDK/UnitPath.h"
#include "catalogue/ElementLists.h"
#include "platform/core/cp1251.h"
#include "platform/core/datetime.h"
#include "platform/core/format.h"
#include "platform/core/markup.h"
#include "platform/core/stringlist.h"

namespace {

constexpr int kSubjectLimit = 255;

// Column positions of a TASKS row.
enum TTasksColumn : int {
  // The values are positions in the selected row, so their order must equal the column order of
  // the query. The remind columns are not read by ReadTaskRow but hold their places for those
  // after them.
  kColSerId, kColNumId, kColIsNew, kColMy, kColExRight, kColPriority, kColRemindFlag, kColRemindDate,
  kColCreated, kColModify, kColStart, kColEnd, kColCategory, kColReserved, kColSubject, kColSender,
  kColCustomer, kColExecutor, kColState, kColStatus, kColBegin, kColSpectators, kColParCount,
  kColDoneParCount, kColWatchOff, kColKeywords
};

// The Unix seconds of local wall time as a date-time of the same clock.
TDateTime WallTime(int64_t t) { return UnixToDateTime(t); }

// Rounds down for times before 1970 as well, where plain division would round toward zero: -1
// gives day -1, 0 and 86399 give day 0, 86400 gives day 1.
int DayNumber(int64_t t)
{
  return static_cast<int>((t >= 0 ? t : t - 86399) / 86400);
}

std::string StateSuffix(int state)
{
  if (state == kTaskStatePostponed) return W(", отложена");
  if (state == kTaskStateClosed) return W(", закрыта");
  return {};
}

// "_POSTPONED" / "_CLOSED" of the picture strips.
std::string StripSuffix(int state)
{
  if (state == kTaskStatePostponed) return "_POSTPONED";
  if (state == kTaskStateClosed) return "_CLOSED";
  return {};
}

}  // namespace

void TTaskMsg::SetHung(bool on)
{
  // Only the hung bit changes; the other flags keep their values.
  Flags = static_cast<uint8_t>(on ? (Flags | kTaskFlagHung) : (Flags & ~kTaskFlagHung));
}

// Fills the task in place. Remind, MarkKind and Flags are not touched, so a reused object keeps
// its earlier values there.
void ReadTaskRow(const TBridgeSelect& row, TTaskMsg& task)
{
  task.ServerId = row.FieldAsInteger(kColSerId);
  task.Number = row.FieldAsInteger(kColNumId);
  task.IsNew = row.FieldAsInteger(kColIsNew) == 1;
  task.My = row.FieldAsInteger(kColMy);
  task.ExRight = row.FieldAsInteger(kColExRight);
  task.Priority = row.FieldAsInteger(kColPriority);
  task.Created = row.FieldAsInt64(kColCreated);
  task.Modified = row.FieldAsInt64(kColModify);
  task.DateStart = row.FieldAsInt64(kColStart);
  task.DateEnd = row.FieldAsInt64(kColEnd);
  task.CategoryId = row.FieldAsInteger(kColCategory);
  task.Reserved = row.FieldAsInteger(kColReserved);
  task.Subject = row.FieldAsString(kColSubject);
  task.SenderId = row.FieldAsInteger(kColSender);
  task.CustomerId = row.FieldAsInteger(kColCustomer);
  task.ExecutorId = row.FieldAsInteger(kColExecutor);
  task.State = row.FieldAsInteger(kColState);
  // Converted once here, so the stage comparisons elsewhere, such as Stage < 200, work on the
  // current scale.
  task.Stage = LegacyTaskStage(row.FieldAsInteger(kColStatus));
  task.DateBegin = row.FieldAsInt64(kColBegin);
  task.SpectatorSet = row.FieldAsInteger(kColSpectators);
  task.ItemCount = row.FieldAsInteger(kColParCount);
  task.DoneItemCount = row.FieldAsInteger(kColDoneParCount);
  task.WatchOffSet = row.FieldAsInteger(kColWatchOff);
  task.KeywordSet = row.FieldAsInteger(kColKeywords);
}

// ---- TTaskMsgContainer ------------------------------------------------------

TTaskMsgContainer::~TTaskMsgContainer() { Clear(); }

// Takes the pointer without looking for duplicates; an owning container will delete it later. Null
// is ignored.
void TTaskMsgContainer::Add(TTaskMsg* task)
{
  if (task) FItems.push_back(task);
}

// On false the container has not taken the task, and the caller still has to dispose of it. The
// check walks the whole list, so filling a large container this way takes quadratic time.
bool TTaskMsgContainer::AddUnique(TTaskMsg* task)
{
  if (!task || Find(task->ServerId, task->Number)) return false;
  FItems.push_back(task);
  return true;
}

void TTaskMsgContainer::Delete(int index)
{
  // Extract answers null for an index out of range, and deleting null does nothing.
  TTaskMsg* task = Extract(index);
  if (FOwns) delete task;
}

// Hands the task over without deleting it, even when the container owns its tasks. Later entries
// move down by one, so a loop that removes entries should run from the end.
TTaskMsg* TTaskMsgContainer::Extract(int index)
{
  if (index < 0 || index >= Count()) return nullptr;
  TTaskMsg* task = FItems[static_cast<size_t>(index)];
  FItems.erase(FItems.begin() + index);
  return task;
}

// With ownership the tasks die here, and pointers obtained through Item or Find become invalid.
void TTaskMsgContainer::Clear()
{
  if (FOwns)
    for (TTaskMsg* t : FItems) delete t;
  FItems.clear();
}

TTaskMsg* TTaskMsgContainer::Item(int index) const
{
  return index >= 0 && index < Count() ? FItems[static_cast<size_t>(index)] : nullptr;
}

TTaskMsg* TTaskMsgContainer::Find(int serverId, int number) const
{
  for (TTaskMsg* t : FItems)
    if (t->SameId(serverId, number)) return t;
  return nullptr;
}

// Compares addresses, not ids: another object with the same server id and number is not found.
int TTaskMsgContainer::IndexOf(const TTaskMsg* task) const
{
  const auto it = std::find(FItems.begin(), FItems.end(), task);
  return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

void TTaskMsgContainer::Assign(const TTaskMsgContainer& other)
{
  // Clear must run while FOwns still has its old value, so that owned tasks are deleted.
  // Afterwards the container only borrows the tasks of other, which must live as long as they are
  // used here.
  Clear();
  FOwns = false;
  FItems = other.FItems;
}

// ---- Scales -------------------------------------------------------------------

int TaskStageClass(int stage)
{
  // Values up to 3 belong to the old scale and are converted first. The rest round up to the next
  // step as far as 150: 93 gives 96, 110 gives 125. Above that they round down: 199 gives 175, 205
  // gives 200.
  if (stage <= 3) stage = LegacyTaskStage(stage);
  if (stage <= 82) return 80;
  if (stage <= 92) return 90;
  if (stage <= 96) return 96;
  if (stage <= 100) return 100;
  if (stage <= 125) return 125;
  if (stage <= 150) return 150;
  if (stage < 200) return 175;
  if (stage < 210) return 200;
  return 210;
}

std::string TaskStageText(int stage)
{
  // Converted here as well as in TaskStageClass, because the default branch prints the value
  // itself: 150 gives 50%.
  const int value = stage <= 3 ? LegacyTaskStage(stage) : stage;
  switch (TaskStageClass(value)) {
    case 80: return W("Назначена");
    case 90: return W("Ознакомлен");
    case 96: return W("Проработка");
    case 100: return W("Выполнение");
    case 210: return W("Проверено");
    default: return std::to_string(value - 100) + W("% выполнено");
  }
}

std::string TaskStateText(int state)
{
  switch (state) {
    case kTaskStateOpen: return W("Открыта");
    case kTaskStatePostponed: return W("Отложена");
    case kTaskStateClosed: return W("Закрыта");
    case kTaskStateDraft: return W("Черновик");
    case kTaskStateTemplate: return W("Шаблон");
    default: return "Unknown " + std::to_string(state);
  }
}

// Priorities 1 to 3 become 0 to 2. Values outside are pulled to the nearest end, so the table in
// TaskPriorityText is never read out of bounds.
int PriorityIndex(int priority) { return std::clamp(priority - 1, 0, 2); }

std::string TaskPriorityText(int priority)
{
  static const char* const kTexts[] = {"Обычная", "Высокая", "Критическая"};
  return W(kTexts[PriorityIndex(priority)]);
}

// ---- Pictures -----------------------------------------------------------------

std::string TaskIconName(const TTaskMsg& task, bool withDue)
{
  // The suffixes have a fixed order that forms the picture's name; a marked task that is due gives
  // MINITASK_AO_R.
  std::string name = "MINITASK";
  if (task.MarkKind == 1) name += "_AO";
  if (withDue && TaskIsDue(task)) name += "_R";
  return name;
}

void TaskPriorityImage(const TTaskMsg& task, std::string& strip, int& frame)
{
  strip = "TASK_PRIORITY" + StripSuffix(task.State);
  // The stored priority is used directly, without the shift and limits of PriorityIndex.
  frame = task.Priority;
}

void TaskStatusImage(const TTaskMsg& task, std::string& strip, int& frame)
{
  // Drafts and templates take their picture from the state strip and leave early, so their stage
  // does not matter.
  if (task.State == kTaskStateDraft) {
    strip = "TASK_STATE_FILTER";
    frame = 3;
    return;
  }
  if (task.State == kTaskStateTemplate) {
    strip = "TASK_STATE_FILTER";
    frame = (task.My & kTaskMyPeriodic) ? 5 : 4;
    return;
  }
  // The state picks the strip and the stage class the frame, so the strips share one frame order.
  // A closed task at stage 110 has class 125 and gets frame 2 of TASK_STATUS_CLOSED.
  strip = "TASK_STATUS" + StripSuffix(task.State);
  switch (TaskStageClass(task.Stage)) {
    case 96: frame = 1; break;
    case 125: frame = 2; break;
    case 150: frame = 3; break;
    case 175: frame = 4; break;
    case 200: frame = 5; break;
    case 210: frame = 6; break;
    default: frame = 0;  // 100 and the stages below 96
  }
}

// ---- Dates and texts ----------------------------------------------------------

int64_t TaskLocalNow() { return DateTimeToUnix(Now()); }

std::string TaskDateText(int64_t time)
{
  if (time == 0) return {};
  // Counts calendar days rather than spans of 24 hours: at 00:10, a time of 23:50 is already
  // yesterday.
  const int days = DayNumber(time) - DayNumber(TaskLocalNow());
  const std::string hm = FormatDateTime("hh:nn", WallTime(time));
  if (days == 0) return W("Сегодня ") + hm;
  if (days == -1) return W("Вчера ") + hm;
  if (days == 1) return W("Завтра ") + hm;
  return Cp1251Lower(FormatDateTime("ddd dd.mm.yy  hh:nn", WallTime(time)));
}

// Appends three forms from longest to shortest and does not clear the list first. A date that is
// not set adds nothing.
void TaskDateTextVariants(int64_t time, TStringList& list)
{
  if (time == 0) return;
  const int days = DayNumber(time) - DayNumber(TaskLocalNow());
  const TDateTime t = WallTime(time);
  const std::string hm = FormatDateTime("hh:nn", t);
  if (days == 0)
    list.Add(W("Сг ") + hm);
  else if (days == -1)
    list.Add(W("Вч ") + hm);
  else if (days == 1)
    list.Add(W("Зв ") + hm);
  else
    list.Add(Cp1251Lower(FormatDateTime("ddd dd.mm.yy  hh:nn", t)));
  list.Add(FormatDateTime("dd.mm.yy  hh:nn", t));
  list.Add(FormatDateTime("dd.mm.yy", t));
}

std::string TaskSubjectFromText(const std::string& text)
{
  size_t start = 0;
  // Leading blanks and line breaks go first; otherwise a text starting with an empty line would be
  // cut to an empty subject below.
  while (start < text.size() &&
         (text[start] == ' ' || text[start] == '\t' || text[start] == '\r' || text[start] == '\n'))
    ++start;
  std::string plain = BBCodeToPlainText(text.substr(start), kSubjectLimit, false);
  const size_t eol = plain.find_first_of("\r\n");
  if (eol != std::string::npos) plain.erase(eol);
  // A subject is a single line without tabs. Text without markup such as "Pay<tab>bill", followed
  // by a second line, becomes "Pay  bill".
  return ReplaceAllText(plain, "\t", "  ");
}

bool SubjectMatchesText(const std::string& subject, const std::string& text)
{
  // An exact comparison after the same derivation, so any edit of the subject by hand makes it
  // differ.
  return TaskSubjectFromText(text) == subject;
}

std::string KeywordLinksText(const std::string& keywords)
{
  std::string out;
  size_t from = 0;
  // from may equal the size after a trailing separator; that last piece is empty and is skipped
  // like other pieces that normalise to nothing.
  while (from <= keywords.size()) {
    const size_t sep = keywords.find_first_of(",;", from);
    const size_t end = sep == std::string::npos ? keywords.size() : sep;
    const std::string item = keywords.substr(from, end - from);
    const std::string norm = NormalizeKeyword(item);
    if (!norm.empty()) {
      if (!out.empty()) out += ", ";
      // The link carries the normalised word, while the visible text stays as typed. The prefix
      // must agree with the one ClassifyTaskLink recognises.
      out += "[url=keywordtasks:" + norm + "]" + item + "[/url]";
    }
    if (sep == std::string::npos) break;
    from = sep + 1;
  }
  return out;
}

std::string TaskDisplayNumber(int serverId, int number)
{
  // A negative server id is shown as 0, since the formatter takes unsigned values.
  return FormatMsgNumber(static_cast<uint32_t>(std::max(serverId, 0)), static_cast<uint32_t>(number));
}

bool ParseTaskDisplayNumber(std::string_view text, int& serverId, int& number)
{
  uint32_t s = 0, n = 0;
  try {
    ParseMsgNumber(text, &s, &n);
  } catch (const std::exception&) {
    return false;
  }
  // Server id 0 is refused, so the display number of a task without a positive server id does not
  // parse back. The outputs are written only on success.
  if (s == 0) return false;
  serverId = static_cast<int>(s);
  number = static_cast<int>(n);
  return true;
}

bool TaskIsDue(const TTaskMsg& task) { return TaskIsDue(task, TaskLocalNow()); }

bool TaskIsDue(const TTaskMsg& task, int64_t now)
{
  // Templates and any state value above draft are never due.
  if (task.State > kTaskStateDraft) return false;
  // A postponed task is due once its start has passed, whatever its stage. If not, its finish date
  // may still make it due below. Unlike TaskOverdueForFilter, this ignores DateBegin and lets
  // drafts through.
  if (task.State == kTaskStatePostponed && task.DateStart != 0 && task.DateStart < now) return true;
  return task.State != kTaskStateClosed && task.Stage < 200 && task.DateEnd != 0 && task.DateEnd <= now;
}

// ---- List columns ---------------------------------------------------------------

const TTaskColumnInfo& TaskColumnInfo(TColumnSet column)
{
  // Captions and hints are converted once, on first use.
  static const std::vector<std::string> texts = [] {
    // Caption and hint alternate, one pair per column in TColumnSet order: column i uses entries
    // 2i and 2i + 1. A new column needs an entry here and in both arrays below, at the same
    // position.
    const char* const utf8[] = {
        "№", "Номер задачи", "Пометка", "", "Стадия", "Текущая стадия задачи", "Тема", "",
        "Категория", "", "Внесена", "Дата внесения задачи", "Изменена", "Дата последнего изменения задачи",
        "Проработать до", "", "Отложена до", "", "Завершить до", "", "Напомнить", "",
        "Отправитель", "Участник, выставивший задачу", "Заказчик", "Текущий заказчик задачи",
        "Исполнитель", "Текущий исполнитель задачи", "Соучастники", "Список соучастников задачи"};
    std::vector<std::string> out;
    for (const char* s : utf8) out.push_back(W(s));
    return out;
  }();
  static const int widths[csColumnCount] = {50, 20, 20, 168, 70, 50, 50, 50, 50, 50, 20, 80, 80, 80, 140};
  static const bool shown[csColumnCount] = {true, true, true, true, true, true, true, true,
                                            true, true, true, false, true, true, false};
  // Built from texts through c_str(), so texts has to be initialised before it.
  static const std::vector<TTaskColumnInfo> table = [] {
    std::vector<TTaskColumnInfo> t;
    for (int i = 0; i < csColumnCount; ++i)
      t.push_back({widths[i], shown[i], texts[2 * i].c_str(), texts[2 * i + 1].c_str()});
    return t;
  }();
  // A column value out of range answers the first or last column instead of reading past the
  // table.
  const int i = std::clamp(static_cast<int>(column), 0, csColumnCount - 1);
  return table[static_cast<size_t>(i)];
}

TColumnKind TaskColumnKind(TColumnSet column)
{
  switch (column) {
    case csCategory: case csSender: case csCustomer: case csExecutor:
      return TColumnKind::Element;
    case csDateCreated: case csDateModify: case csDateBegin: case csDateStart: case csDateEnd:
    case csDateRemind:
      return TColumnKind::Date;
    default:
      return TColumnKind::Text;
  }
}

// Covers the columns that TaskColumnKind calls Date, and the two switches must stay in step. 0
// serves both for other columns and for a date not set, which TaskDateText shows as empty.
int64_t TaskColumnDate(const TTaskMsg& task, TColumnSet column)
{
  switch (column) {
    case csDateCreated: return task.Created;
    case csDateModify: return task.Modified;
    case csDateBegin: return task.DateBegin;
    case csDateStart: return task.DateStart;
    case csDateEnd: return task.DateEnd;
    case csDateRemind: return task.Remind;
    default: return 0;
  }
}

std::string TaskStatusColumnText(const TTaskMsg& task)
{
  if (task.State == kTaskStateDraft) return W("Черновик");
  if (task.State == kTaskStateTemplate) return W("Шаблон");
  std::string text = TaskStageText(task.Stage);
  // Between stages 100 and 200 the item count replaces the percentage. Stage 150 with 3 of 5 items
  // done reads 3/5 instead of 50%, and the suffix for a postponed or closed task still follows.
  if (task.Stage >= 100 && task.Stage <= 200 && task.ItemCount > 0)
    text = Format(W("%d/%d выполнено"), task.DoneItemCount, task.ItemCount);
  return text + StateSuffix(task.State);
}
