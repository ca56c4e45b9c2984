// The task list's filter decisions and the text search over the history.
#include "IPM/tasks/TaskListFilter.h"

#include <algorithm>
#include <unordered_map>

#include "IPM/tasks/ControlTasks.h"
#include "IPM/tasks/core/TaskXml.h"
#include "SDK/ADOSimpleBridge.h"
#include "SDK/UnitLog.h"
#include "platform/core/stringlist.h"

namespace {

// Binary search needs the list in ascending order. Prepare sorts Users and SpectatorSets;
// Categories and KeywordSets must arrive already sorted, or present values can be missed.
bool Contains(const std::vector<int>& sorted, int value)
{
  return std::binary_search(sorted.begin(), sorted.end(), value);
}

// Zero stands for a date that was not set and so never counts as reached; a date equal to now
// does.
bool Reached(int64_t time, int64_t now) { return time != 0 && time <= now; }

}  // namespace

TStateSetItem TaskStateClass(int state)
{
  switch (state) {
    case kTaskStateOpen: return ssOpened;
    case kTaskStatePostponed: return ssPostponed;
    case kTaskStateClosed: return ssClosed;
    case kTaskStateDraft: return ssDraft;
    case kTaskStateTemplate: return ssSkin;
    default: return ssUnknown;
  }
}

// bit is a bit number from 0 to 7, not a mask. From selection 0b011, a plain click on bit 0 leaves
// 0b010, a plain click on bit 2 gives 0b100, and with Shift or Ctrl 0b111. Clicking the last
// selected button leaves 0.
uint8_t ToggleBySelection(uint8_t selection, int bit, bool shiftOrCtrl)
{
  const uint8_t mask = static_cast<uint8_t>(1u << bit);
  if (selection & mask) return static_cast<uint8_t>(selection & ~mask);
  return shiftOrCtrl ? static_cast<uint8_t>(selection | mask) : mask;
}

// ---- The state selection -------------------------------------------------------------

bool TTaskStateSelection::StateSelectionActive() const
{
  // None and all five classes both mean no restriction by state. ssUnknown lies outside the mask,
  // so selecting it alone does not activate the filter.
  const TStateSet s = Selection & kStateClasses;
  return s != 0 && s != kStateClasses;
}

bool TTaskStateSelection::IsActive() const
{
  return StateSelectionActive() || (Selection & kExtraStates) != 0;
}

bool TaskOverdueForFilter(const TTaskMsg& task, int64_t now)
{
  // A postponed task whose start is still ahead falls through to the two date tests below.
  if (task.State == kTaskStatePostponed && Reached(task.DateStart, now)) return true;
  // Relies on the order of the state values: closed (3), draft (10) and template (15) all stop
  // here.
  if (task.State >= kTaskStateClosed) return false;
  return (Reached(task.DateEnd, now) && task.Stage < 200) || (Reached(task.DateBegin, now) && task.Stage < 97);
}

bool TTaskStateSelection::Matches(const TTaskMsg& task, int64_t now) const
{
  // Hung decides alone, so a deadline or state selected with it has no effect.
  if (Selection & StateBit(ssHung)) return task.IsHung();
  // The deadline test can only reject; an overdue task must still pass the state selection below.
  if ((Selection & StateBit(ssDeadline)) && !TaskOverdueForFilter(task, now)) return false;
  if (StateSelectionActive()) return (Selection & StateBit(TaskStateClass(task.State))) != 0;
  return true;
}

bool TTaskStateSelection::Click(TStateSetItem item, bool shiftOrCtrl)
{
  const TStateSet next = ToggleBySelection(Selection, item, shiftOrCtrl);
  const bool changed = next != Selection;
  Selection = next;
  return changed;
}

void TTaskStateSelection::UpdateExtra(bool hungTasks, bool overdueTasks)
{
  // A kind that appears only makes its button usable. One that disappears must also leave
  // Selection, otherwise the list would stay filtered by a button that is no longer usable.
  auto follow = [this](TStateSetItem item, bool present) {
    const TStateSet bit = StateBit(item);
    if (present) {
      Available |= bit;
    } else {
      Available &= static_cast<TStateSet>(~bit);
      Attention &= static_cast<TStateSet>(~bit);
      Selection &= static_cast<TStateSet>(~bit);
    }
  };
  follow(ssHung, hungTasks);
  follow(ssDeadline, overdueTasks);
}

// ---- Role mode -------------------------------------------------------------------------

bool TTaskRoleMode::Click(int bit, bool shiftOrCtrl)
{
  // Callers pass a role mask (1 or 2), while ToggleBySelection wants a bit number (0 or 1).
  const int index = bit == kRoleExecutors ? 1 : 0;
  return Set(ToggleBySelection(static_cast<uint8_t>(Mode), index, shiftOrCtrl));
}

bool TTaskRoleMode::Set(int mode)
{
  // Bits other than the two roles are dropped before comparing, so they cannot count as a change.
  mode &= kRoleCustomers | kRoleExecutors;
  if (mode == Mode) return false;
  Mode = mode;
  return true;
}

bool TTaskRoleMode::ApplyChange(bool baseRuleApplies)
{
  // Compared with the last applied mode, not the previous one: switching 0 to 1 and back to 0
  // before applying leaves the decision to the base rule.
  const bool apply = Mode != LastApplied || baseRuleApplies;
  if (apply) LastApplied = Mode;
  return apply;
}

// ---- Users and categories ---------------------------------------------------------------

void TTaskUserFilter::Prepare(bool onlyMine, int currentUser)
{
  // unique removes only neighbouring duplicates, so the sort comes first. The size test below then
  // sees distinct users: {7, 7} counts as exactly user 7.
  std::sort(Users.begin(), Users.end());
  Users.erase(std::unique(Users.begin(), Users.end()), Users.end());
  std::sort(SpectatorSets.begin(), SpectatorSets.end());
  if (onlyMine && Users.size() == 1 && Users[0] == currentUser) {
    if (Mode == 0) Mode = kRoleCustomers | kRoleExecutors;
  } else {
    // Removing keeps the remaining order, so Keeps can still search the list by halves.
    Users.erase(std::remove(Users.begin(), Users.end(), currentUser), Users.end());
  }
}

bool TTaskUserFilter::Keeps(const TTaskMsg& task) const
{
  switch (Mode) {
    case kRoleCustomers: return Contains(Users, task.CustomerId);
    case kRoleExecutors: return Contains(Users, task.ExecutorId);
    case kRoleCustomers | kRoleExecutors:
      // The two roles may be held by different users of the list: with {3, 8}, customer 3 and
      // executor 8 pass.
      return Contains(Users, task.CustomerId) && Contains(Users, task.ExecutorId);
    // With no role chosen, taking part in any way is enough, as sender or through the spectator
    // set too.
    default:
      return Contains(Users, task.CustomerId) || Contains(Users, task.SenderId) ||
             Contains(Users, task.ExecutorId) || Contains(SpectatorSets, task.SpectatorSet);
  }
}

// Both tests must pass. An empty Categories restricts nothing, whereas keywords have their own
// flag: HasKeywords with an empty KeywordSets means no set holds the picked words, and every task
// is rejected.
bool TTaskCategoryFilter::Keeps(const TTaskMsg& task) const
{
  if (!Categories.empty() && !Contains(Categories, task.CategoryId)) return false;
  if (HasKeywords && !Contains(KeywordSets, task.KeywordSet)) return false;
  return true;
}

// ---- Text search ----------------------------------------------------------------------

bool TaskHeadMatches(const TTaskMsg& task, const std::string& lowerText)
{
  // find answers 0 for an empty string, which would make every task match.
  if (lowerText.empty()) return false;
  // The display number may carry letters: it is folded with the subject.
  const std::string head = Cp1251Lower(TaskDisplayNumber(task.ServerId, task.Number) + " " + task.Subject);
  return head.find(lowerText) != std::string::npos;
}

bool TaskMessageXmlMatches(const std::string& xml, const std::string& lowerText)
{
  if (lowerText.empty()) return false;
  TXMLTaskMsg message;
  message.SetXMLContent(xml);
  return Cp1251Lower(message.GetString(kTxmlMessageText)).find(lowerText) != std::string::npos;
}

std::vector<TTaskMsg*> SearchTasksByText(TControlTasks& tasks, const std::string& text)
{
  std::vector<TTaskMsg*> found;
  const std::string lower = Cp1251Lower(text);
  TADOSimpleBridge* bridge = tasks.Bridge();
  if (lower.empty() || !TADOSimpleBridge::IsConnected(bridge)) return found;
  // The loaded tasks by id: the history has many rows per task.
  std::unordered_map<int64_t, TTaskMsg*> byId;
  TTaskMsgContainer& all = tasks.AllTasks();
  byId.reserve(static_cast<size_t>(all.Count()));
  for (int i = 0; i < all.Count(); ++i) {
    TTaskMsg* t = all.Item(i);
    // Server id in the upper half, number in the lower: 2 and 5 give 2 * 2^32 + 5. The unsigned
    // cast keeps a negative number from spreading its sign over the server id. The same formula
    // builds the row key below.
    byId.emplace((int64_t{t->ServerId} << 32) | uint32_t(t->Number), t);
  }
  try {
    TBridgeSelect q(bridge);
    // The ordering keeps a task's rows together, so a change of id marks the next task.
    q.Open("SELECT MSG_TASK_SERID, MSG_TASK_NUMID, MSG_XML FROM TASKS, HISTORY WHERE TASK_SERID=MSG_TASK_SERID "
           "AND TASK_NUMID=MSG_TASK_NUMID ORDER BY MSG_TASK_SERID ASC, MSG_TASK_NUMID ASC");
    int64_t current = -1;
    TTaskMsg* task = nullptr;  // the current task while it has not matched
    for (; !q.Eof(); q.Next()) {
      const int64_t id = (int64_t{q.FieldAsInteger(0)} << 32) | uint32_t(q.FieldAsInteger(1));
      if (id != current) {
        current = id;
        auto it = byId.find(id);
        // A null task makes the remaining rows of this id pass without parsing their XML, either
        // because it is not loaded or because it was already found.
        task = it == byId.end() ? nullptr : it->second;
        if (task && TaskHeadMatches(*task, lower)) {
          found.push_back(task);
          task = nullptr;
        }
      }
      // Reached only while the task has not matched, so each task is added once.
      if (task && TaskMessageXmlMatches(q.FieldAsString(2), lower)) {
        found.push_back(task);
        task = nullptr;
      }
    }
  } catch (const std::exception& e) {
    WriteLog(std::string("TADOSearchFilter ") + e.what());
  }
  return found;
}
