// What the task controller computes over a task for the current user:
// rights, visibility, attention, the task list's column texts and order.

#include <algorithm>

#include "IPM/tasks/ControlTasks.h"
#include "IPM/tasks/TaskApply.h"
#include "SDK/ADOSimpleBridge.h"
#include "SDK/UnitLog.h"
#include "catalogue/CatalogIDs.h"
#include "catalogue/Catalogs.h"
#include "catalogue/ElementLists.h"
#include "controls/MarkValues.h"
#include "platform/core/cp1251.h"
#include "platform/core/stringlist.h"

namespace {

// Compares rather than subtracts, because the difference of two int64_t values can overflow or
// change sign when narrowed to int.
int CompareValue(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

TUserElement* TControlTasks::CurrentUserElement() const
{
  if (!FCatalog || FUserId <= 0) return nullptr;
  return dynamic_cast<TUserElement*>(FCatalog->FindElement(FUserId, kCatUsers));
}

bool TControlTasks::ChiefOrDeputyOf(int userId) const { return RoleInSectionOf(FUserId, userId); }

// Serves the cached record while FRights.Changed is false. Changed drops before the catalog is
// tested, so an empty result is cached as well.
const TTaskRightRecord& TControlTasks::GetRights()
{
  if (!FRights.Changed) return FRights;
  FRights = TTaskRightRecord{};
  FRights.Changed = false;
  if (!FCatalog) return FRights;
  FRights.Vip = RefListHasUser(ReadSettingValue(FCatalog, "TASKS_SYSTEM", "vipusers", ""), FUserId);
  // A vip leaves with Categories empty, so readers have to test Vip before the category list, as
  // MayViewTask does.
  if (FRights.Vip) return FRights;
  TBaseCatalog* categories = FCatalog->GetCatalog(kCatTasksCategory);
  if (!categories) return FRights;
  TElements list;
  for (int i = 0; i < categories->Count(); ++i) {
    auto* c = dynamic_cast<TTaskCategoryEl*>(categories->GetItem(i));
    if (c && (RefListHasUser(c->VipUsers(), FUserId) || RefListHasUser(c->DefExecutors(), FUserId)))
      list.push_back(c);
  }
  if (list.empty()) return FRights;
  FCatalog->ExpandToCatalog(kCatTasksCategory, list);
  // Expansions of two listed categories may overlap; the id test keeps each category in the record
  // once.
  for (TBaseElement* e : list)
    if (e && e->GetCatalogID() == kCatTasksCategory && !IntIDsContain(e->ID(), FRights.Categories))
      FRights.Categories.push_back(e->ID());
  return FRights;
}

bool TControlTasks::RoleInSectionOf(int userId, int otherId) const
{
  if (!FCatalog || userId <= 0) return false;
  const auto* user = dynamic_cast<TUserElement*>(FCatalog->FindElement(userId, kCatUsers));
  return user && user->GetRoleInSectionOf(otherId) > 0;
}

// Builds the bits for user u in two passes: roles read straight from the task's ids and sets, then
// rights derived from vip status or a section role. The literal masks have the values of the
// kRight constants in TaskSending.h, such as 0x80 for customer rights and 0x200 for managing
// items. takesPart and vip must describe u, not the current user.
int TControlTasks::RightsFlagsOf(const TTaskMsg& task, int u, bool takesPart, bool vip) const
{
  const bool involved = takesPart || task.State == kTaskStateTemplate;
  int f = 0;
  if (u == task.SenderId) f |= kTaskRightSender;
  if (u == task.CustomerId) f |= kTaskRightCustomer;
  if (u == task.ExecutorId) f |= kTaskRightExecutor;
  // 0x90 is 0x10 plus 0x80, so the executor gains customer rights at once. Other users get the
  // bare 0x10, which matters below for a chief of the executor.
  if (task.ExRight & kExRightExecutorAsCustomer) f |= u == task.ExecutorId ? 0x90 : 0x10;
  if (task.ExRight & kExRightParticipantsOnly) f |= 0x20;
  if ((task.ExRight & kExRightFlags) && takesPart) f |= 0x200;
  if (FElementSets->SetHasUser(u, task.SpectatorSet)) f |= kTaskRightParticipant;
  // On a participants-only task (0x20) the derived rights are skipped unless 0x01, 0x08 or 0x40 is
  // present; the direct bits set above remain.
  if (!(f & 0x20) || (f & (0x01 | 0x08 | 0x40))) {
    if (f & 0x80) f |= 0x200;
    if (!(f & 0x200) && takesPart && RoleInSectionOf(u, task.ExecutorId)) f |= 0x200;
    if (!(f & 0x80)) {
      // The customer side is tried first. Example: a user who takes part, has a role over the
      // executor but none over the customer, and isn't a vip starts with f = 0x10. The test above
      // makes it 0x210, the second branch adds 0x100 and then 0x80, and the result is 0x390.
      if (u != task.CustomerId && involved && (vip || RoleInSectionOf(u, task.CustomerId))) {
        f |= 0x80 | 0x200;
      } else if (!(f & 0x100) && u != task.ExecutorId && involved && RoleInSectionOf(u, task.ExecutorId)) {
        f |= 0x100;
        if (f & 0x10) f |= 0x80;
      }
    }
  }
  // Repeated outside the block because a participants-only task may have skipped the first test:
  // customer rights bring 0x200 in either case.
  if (f & 0x80) f |= 0x200;
  return f;
}

int TControlTasks::TaskRightsFlags(const TTaskMsg* task)
{
  if (!task) return 0;
  return RightsFlagsOf(*task, FUserId, task->TakesPart(), GetRights().Vip);
}

int TControlTasks::TaskRightsFlagsFor(const TTaskMsg& task, int userId)
{
  if (userId == FUserId) return TaskRightsFlags(&task);
  // Another user's part comes from the task's roles and participants (its
  // TASK_MY bits are the current user's).
  const bool takesPart = userId == task.SenderId || userId == task.CustomerId || userId == task.ExecutorId ||
                         FElementSets->SetHasUser(userId, task.SpectatorSet);
  const bool vip = FCatalog && RefListHasUser(ReadSettingValue(FCatalog, "TASKS_SYSTEM", "vipusers", ""), userId);
  return RightsFlagsOf(task, userId, takesPart, vip);
}

// The order of the tests is the rule. A draft is shown to its sender alone, not even to a vip. A
// part bit in My wins over the participants-only flag, and that flag then shuts out vips, category
// rights and chiefs.
bool TControlTasks::MayViewTask(const TTaskMsg& task)
{
  if (task.State == kTaskStateDraft) return task.SenderId == FUserId;
  if (task.My & (kTaskMyTakesPart | kTaskMyTookPart)) return true;
  if (task.ExRight & kExRightParticipantsOnly) return false;
  const TTaskRightRecord& rights = GetRights();
  if (rights.Vip) return true;
  if (task.CategoryId != 0 && IntIDsContain(task.CategoryId, rights.Categories)) return true;
  return ChiefOrDeputyOf(task.ExecutorId) || ChiefOrDeputyOf(task.CustomerId);
}

bool TControlTasks::NeedsAttention(const TTaskMsg& task, TTaskAttentionInfo* info)
{
  return NeedsAttention(task, info, TaskLocalNow());
}

// Fills info, which may be null, and resets it before the early return. The result can be true
// with Reasons at 0, since the assigned-stage and reminder cases set no bit. Example: the
// executor's open task at stage 90, not hung, has now = 1000, DateBegin = 900, DateEnd = 1500 and
// an unhandled Remind = 1200. The result is true with kAttentionWorkOut, NextDue is 1200, and
// OpenWindow is set unless BeginNoted.
bool TControlTasks::NeedsAttention(const TTaskMsg& task, TTaskAttentionInfo* info, int64_t now)
{
  TTaskAttentionInfo local;
  TTaskAttentionInfo& out = info ? *info : local;
  out = TTaskAttentionInfo{};
  if ((task.State == kTaskStateDraft && task.SenderId != FUserId) || task.State == kTaskStateTemplate) return false;
  const int u = FUserId;
  const bool executor = u == task.ExecutorId;
  const bool customer = u == task.CustomerId;
  const bool active = task.State == kTaskStateOpen || task.State == kTaskStatePostponed;
  bool yes = false;
  auto candidate = [&](int64_t t) {
    if (out.NextDue == 0 || t < out.NextDue) out.NextDue = t;
  };
  // A deadline: before it a candidate for the next due time, after it
  // attention, opening the window for the executor once.
  auto deadline = [&](int64_t date, int reason, bool noted) {
    if (date > now) {
      candidate(date);
      return;
    }
    yes = true;
    out.Reasons |= reason;
    if (executor && !noted) out.OpenWindow = true;
  };
  if (task.IsHung()) {
    yes = true;
    out.Reasons |= kAttentionHung;
  }
  if (customer && !executor && task.State == kTaskStateOpen && task.Stage >= 200 &&
      !(task.ExRight & kExRightExecutorAsCustomer)) {
    yes = true;
    out.Reasons |= kAttentionDone;
  }
  if (executor && !customer && task.State == kTaskStateOpen && task.Stage >= 80 && task.Stage <= 82) yes = true;
  if (task.State == kTaskStatePostponed && task.DateStart != 0)
    deadline(task.DateStart, kAttentionPostponed, task.StartNoted);
  // Progress silences both deadlines: DateBegin counts up to stage 96 and DateEnd up to 199, so a
  // passed date raises nothing at later stages.
  if (active && task.Stage <= 96 && task.DateBegin != 0) deadline(task.DateBegin, kAttentionWorkOut, task.BeginNoted);
  if (active && task.Stage < 200 && task.DateEnd != 0) deadline(task.DateEnd, kAttentionFinish, task.EndNoted);
  if (active && task.Stage < 200 && (task.ExRight & kExRightRequest) && task.DateEnd == 0 && executor) {
    yes = true;
    out.Reasons |= kAttentionRequest;
  }
  // A passed reminder keeps the result true even once handled. ReminderHandled just holds back the
  // window and tray signals, and keeps a future reminder out of NextDue.
  if (task.Remind != 0) {
    if (task.Remind <= now) {
      yes = true;
      if (!task.ReminderHandled) {
        out.OpenWindow = true;
        out.Tray = true;
      }
    } else if (!task.ReminderHandled) {
      candidate(task.Remind);
    }
  }
  return yes;
}

void TControlTasks::CheckHungTasks(bool show) { CheckHungTasks(show, TaskLocalNow()); }

// Old marks are removed first, so without a connection the list ends empty, and OnHungTasks is
// still called with it. If the query fails midway, the error is logged and the tasks already added
// stay.
void TControlTasks::CheckHungTasks(bool show, int64_t localNow)
{
  for (int i = 0; i < FHung->Count(); ++i) FHung->Item(i)->SetHung(false);
  FHung->Clear();
  if (TADOSimpleBridge::IsConnected(FBridge.get())) {
    // TASK_DATE_MODIFY holds local wall time, so the ages count from the
    // local time now, on the same scale.
    constexpr int64_t kDay = 86400;
    try {
      TBridgeSelect q(FBridge.get());
      // The values fill the question marks in order, so text and list must change together. The
      // allowed silence is 30 days for priority 1, 7 for 2 and 1 for 3: with localNow = 1000000, a
      // priority 3 task qualifies if modified before 913600. A begin date excludes a task unless
      // TASK_STATUS is above 96.
      q.Open("SELECT TASK_SERID, TASK_NUMID FROM TASKS WHERE TASK_CUSTOMER_ID=?  AND (TASK_STATE=?)  AND "
             "((TASK_PRIORITY=? AND TASK_DATE_MODIFY<?) OR (TASK_PRIORITY=? AND TASK_DATE_MODIFY<?) OR "
             "(TASK_PRIORITY=? AND TASK_DATE_MODIFY<?)) AND ((TASK_DATE_END=0) OR (TASK_DATE_END is null)) AND "
             "(((TASK_DATE_BEGIN is null) OR (TASK_DATE_BEGIN=0))  OR (TASK_STATUS>?))",
             {FUserId, kTaskStateOpen, 1, localNow - 30 * kDay, 2, localNow - 7 * kDay, 3, localNow - kDay, 96});
      for (; !q.Eof(); q.Next()) {
        TTaskMsg* t = FAllTasks->Find(q.FieldAsInteger(0), q.FieldAsInteger(1));
        if (!t) continue;
        t->SetHung(true);
        FHung->Add(t);
      }
    } catch (const std::exception& e) {
      WriteLog(std::string("CheckHungTasks ") + e.what());
    }
  }
  if (OnHungTasks) OnHungTasks(*FHung, show && FHung->Count() > 0);
}

// True for a member of WatchOffSet who is neither customer nor executor. A userId of -1 stands for
// the current user, and a set id of 0 or below counts as no set.
bool TControlTasks::TaskInSpectatorsOnly(const TTaskMsg& task, int userId)
{
  if (userId == -1) userId = FUserId;
  if (userId == task.CustomerId || userId == task.ExecutorId) return false;
  return task.WatchOffSet > 0 && FElementSets->SetHasUser(userId, task.WatchOffSet);
}

// Climbs from the category through its parents and takes the first non-empty DefExecutors, so a
// nearer category overrides those above it. visited ends the walk if the parent chain loops.
// Without a match, or with a null catalog, list is left empty.
void CategoryDefaultExecutors(TBaseElement* category, TElements& list, TBaseCatalogClient* catalog)
{
  list.clear();
  if (!catalog) return;
  std::vector<TBaseElement*> visited;
  for (TBaseElement* c = category; c && std::find(visited.begin(), visited.end(), c) == visited.end();
       c = c->GetParent()) {
    visited.push_back(c);
    auto* cat = dynamic_cast<TTaskCategoryEl*>(c);
    if (!cat || cat->DefExecutors().empty()) continue;
    catalog->ParseElementRefs(cat->DefExecutors(), list);
    catalog->ExpandToCatalog(kCatUsers, list);
    return;
  }
}

// ---- List columns ---------------------------------------------------------------

TBaseElement* TControlTasks::GetColumnElement(const TTaskMsg& task, TColumnSet column)
{
  if (!FCatalog) return nullptr;
  switch (column) {
    case csCategory: return FCatalog->FindElement(task.CategoryId, kCatTasksCategory);
    case csSender: return FCatalog->FindElement(task.SenderId, kCatUsers);
    case csCustomer: return FCatalog->FindElement(task.CustomerId, kCatUsers);
    case csExecutor: return FCatalog->FindElement(task.ExecutorId, kCatUsers);
    case csSpectators: return FElementSets->GetFirstElement(task.SpectatorSet);
    default: return nullptr;
  }
}

std::string TControlTasks::GetColumnText(const TTaskMsg& task, TColumnSet column)
{
  switch (column) {
    case csID: return TaskDisplayNumber(task.ServerId, task.Number);
    case csAttentionOn: return {};
    case csStatus: return TaskStatusColumnText(task);
    case csSubject: return task.Subject;
    case csCategory: {
      std::string text = GetElementName(GetColumnElement(task, csCategory));
      const std::string keywords = task.KeywordSet > 0 ? FKeywords->GetSetNames(task.KeywordSet, ", ") : "";
      if (!keywords.empty()) text = text.empty() ? keywords : text + ", " + keywords;
      return text;
    }
    case csDateCreated: case csDateModify: case csDateBegin: case csDateStart: case csDateEnd:
    case csDateRemind: {
      const int64_t date = TaskColumnDate(task, column);
      // A template's begin and end show as a duration counted from Created, or as an empty text
      // for 0.
      if (task.State == kTaskStateTemplate && (column == csDateBegin || column == csDateEnd))
        return date == 0 ? std::string() : FormatDuration(task.Created, date);
      if (column == csDateEnd && date == 0 && (task.ExRight & kExRightRequest)) return W("Запрос");
      return TaskDateText(date);
    }
    case csSender: case csCustomer: case csExecutor:
      return GetElementName(GetColumnElement(task, column));
    case csSpectators: {
      TElementList* set = FElementSets->GetSet(task.SpectatorSet);
      if (!set) return {};
      std::string out;
      for (TBaseElement* e : set->GetList()) {
        // Executor and customer are skipped because they have columns of their own; an element of
        // another catalog that shares their id still shows.
        if (!e || (e->GetCatalogID() == kCatUsers && (e->ID() == task.ExecutorId || e->ID() == task.CustomerId)))
          continue;
        if (!out.empty()) out += ", ";
        out += GetElementName(e);
      }
      return out;
    }
    default: return "Unknown Column Value";
  }
}

// Numbers and dates are compared with the arguments swapped, so higher and newer come first: for
// server ids 5 and 9, CompareValue(9, 5) gives 1 and the task with 5 sorts after the other.
// Categories compare by name alone, without the keywords that the column text adds.
int TControlTasks::CompareColumn(const TTaskMsg& a, const TTaskMsg& b, TColumnSet column)
{
  switch (column) {
    case csID: {
      const int r = CompareValue(b.ServerId, a.ServerId);
      return r != 0 ? r : CompareValue(b.Number, a.Number);
    }
    case csAttentionOn: {
      int r = CompareValue(a.MarkKind, b.MarkKind);
      if (r == 0) r = -CompareValue(a.State, b.State);
      if (r == 0) r = CompareValue(a.Priority, b.Priority);
      return r;
    }
    case csStatus: return CompareValue(a.Stage, b.Stage);
    case csCategory: case csSender: case csCustomer: case csExecutor: {
      TBaseElement* x = GetColumnElement(a, column);
      TBaseElement* y = GetColumnElement(b, column);
      if (x == y) return 0;
      return Cp1251CompareText(GetElementName(x), GetElementName(y));
    }
    case csDateCreated: case csDateModify: case csDateBegin: case csDateStart: case csDateEnd:
    case csDateRemind:
      return CompareValue(TaskColumnDate(b, column), TaskColumnDate(a, column));
    case csSpectators:
      if (a.SpectatorSet == b.SpectatorSet) return 0;
      [[fallthrough]];
    default:
      return Cp1251CompareText(GetColumnText(a, column), GetColumnText(b, column));
  }
}

// Ties fall back to the modification date and then to the number, so 0 is left only for tasks
// whose ServerId and Number both match, and equal cells keep a steady order between sorts.
int TControlTasks::CompareTasks(const TTaskMsg& first, const TTaskMsg& second, TColumnSet column)
{
  int r = CompareColumn(first, second, column);
  if (r == 0 && column != csDateModify) r = CompareColumn(first, second, csDateModify);
  if (r == 0 && column != csID) r = CompareColumn(first, second, csID);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}
