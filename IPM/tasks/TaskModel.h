#pragma once
// The loaded task (TTaskMsg), its lists, the stage, state and priority
// scales with their texts and pictures, due dates and the texts of the task
// list's columns that need no catalogue.
//
// Times of a task are Unix seconds of local wall time (a local date-time
// written as if it were UTC). Texts are windows-1251. Plain objects: the
// thread that owns a list owns its tasks.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TBridgeSelect;
class TStringList;

// Task states.
inline constexpr int kTaskStateOpen = 0;
inline constexpr int kTaskStatePostponed = 1;
inline constexpr int kTaskStateClosed = 3;
inline constexpr int kTaskStateDraft = 10;
inline constexpr int kTaskStateTemplate = 15;
inline constexpr int kTaskStateDeleted = -2;  // in memory only

// TASK_MY bits.
inline constexpr int kTaskMyTakesPart = 1;
inline constexpr int kTaskMyTookPart = 2;
inline constexpr int kTaskMyPeriodic = 4;

// Extended rights (ex_right) bits.
inline constexpr int kExRightExecutorAsCustomer = 1;
inline constexpr int kExRightParticipantsOnly = 2;
inline constexpr int kExRightRequest = 4;
inline constexpr int kExRightFlags = 8;

// Flags byte bits.
inline constexpr uint8_t kTaskFlagItemsChanged = 1;
inline constexpr uint8_t kTaskFlagHung = 2;

class TTaskMsg {
 public:
  int Stage = 80;            // TASK_STATUS after the legacy mapping
  int My = 0;                // TASK_MY bits
  int ItemCount = 0;
  int DoneItemCount = 0;
  int ExRight = 0;           // TASK_EXTENDED_RIGHT
  uint8_t Flags = 0;         // kTaskFlag... bits
  int Priority = 1;          // 1 normal, 2 high, 3 critical
  int Reserved = 0;          // 1 once an executor was set later
  int MarkKind = 0;          // attention mark: 0 none, 1-3
  bool IsNew = false;        // TASK_IS_NEW
  bool StartNoted = false;   // passed deadlines already noted: postponement,
  bool BeginNoted = false;   //   work-out
  bool EndNoted = false;     //   and finish
  bool ReminderHandled = true;
  int ServerId = 0;          // task id
  int Number = 0;
  int CategoryId = 0;
  int SenderId = 0;
  int CustomerId = 0;
  int ExecutorId = 0;
  int SpectatorSet = 0;      // participant set index (ELLIST)
  int KeywordSet = 0;        // keyword set index (KEYWORDLISTS)
  int WatchOffSet = 0;       // watch-off set index (ELLIST)
  int State = kTaskStateOpen;
  int64_t Created = 0;
  int64_t Modified = 0;
  int64_t DateStart = 0;     // postponed until
  int64_t DateBegin = 0;     // work out by
  int64_t DateEnd = 0;       // finish by
  int64_t Remind = 0;        // reminder time
  std::string Subject;

  bool TakesPart() const { return (My & kTaskMyTakesPart) != 0; }
  bool IsHung() const { return (Flags & kTaskFlagHung) != 0; }
  void SetHung(bool on);
  bool SameId(int serverId, int number) const { return ServerId == serverId && Number == number; }
};

// Fills a task from a row of "SELECT * FROM TASKS" (columns by position);
// the mark kind and the reminder are not in the row and are left as they
// are.
void ReadTaskRow(const TBridgeSelect& row, TTaskMsg& task);

// A list of tasks that owns them or not (chosen at creation).
class TTaskMsgContainer {
 public:
  explicit TTaskMsgContainer(bool ownsTasks) : FOwns(ownsTasks) {}
  ~TTaskMsgContainer();
  TTaskMsgContainer(const TTaskMsgContainer&) = delete;
  TTaskMsgContainer& operator=(const TTaskMsgContainer&) = delete;

  // Takes ownership when the list owns its tasks.
  void Add(TTaskMsg* task);
  // Adds unless a task of the same id is there; true when added. A task not
  // added stays the caller's.
  bool AddUnique(TTaskMsg* task);
  // Removes (freeing an owned task); an index out of range is ignored.
  void Delete(int index);
  // Removes without freeing; answers the task, nullptr out of range.
  TTaskMsg* Extract(int index);
  void Clear();
  int Count() const { return static_cast<int>(FItems.size()); }
  TTaskMsg* Item(int index) const;  // nullptr out of range
  TTaskMsg* Find(int serverId, int number) const;
  int IndexOf(const TTaskMsg* task) const;
  // Takes the other list's tasks as references (without ownership) in
  // place of its own.
  void Assign(const TTaskMsgContainer& other);
  bool OwnsTasks() const { return FOwns; }
  // Exchanges the tasks of two lists that both own theirs (or both not).
  void Swap(TTaskMsgContainer& other) { FItems.swap(other.FItems); }

 private:
  std::vector<TTaskMsg*> FItems;
  bool FOwns;
};

// ---- Scales -------------------------------------------------------------

int TaskStageClass(int stage);
std::string TaskStageText(int stage);
std::string TaskStateText(int state);
int PriorityIndex(int priority);            // 0..2
inline int PriorityFromIndex(int index) { return index + 1; }
std::string TaskPriorityText(int priority);

// ---- Pictures -----------------------------------------------------------

// "MINITASK", "_AO" for mark kind 1, "_R" when asked and the task is due.
std::string TaskIconName(const TTaskMsg& task, bool withDue);
// The strip and frame of the priority picture.
void TaskPriorityImage(const TTaskMsg& task, std::string& strip, int& frame);
// The strip and frame of the stage picture.
void TaskStatusImage(const TTaskMsg& task, std::string& strip, int& frame);

// ---- Dates and texts ----------------------------------------------------

// The local time now as Unix seconds of local wall time.
int64_t TaskLocalNow();
// "Сегодня hh:nn", "Вчера hh:nn", "Завтра hh:nn" or "ddd dd.mm.yy  hh:nn"
// in lower case; "" for 0.
std::string TaskDateText(int64_t time);
// The same date in shorter forms, longest first.
void TaskDateTextVariants(int64_t time, TStringList& list);
// The first line of a message text without BB-code, tabs as two blanks.
std::string TaskSubjectFromText(const std::string& text);
bool SubjectMatchesText(const std::string& subject, const std::string& text);
// The keywords of a ","/";" list as BB-code links "keywordtasks:".
std::string KeywordLinksText(const std::string& keywords);
std::string TaskDisplayNumber(int serverId, int number);
// False on a bad text or server id 0.
bool ParseTaskDisplayNumber(std::string_view text, int& serverId, int& number);

// Due: a passed postponement, or a passed finish date of an unfinished
// open task.
bool TaskIsDue(const TTaskMsg& task);
bool TaskIsDue(const TTaskMsg& task, int64_t now);

// ---- List columns ---------------------------------------------------------

enum TColumnSet : int {
  csID,
  csAttentionOn,
  csStatus,
  csSubject,
  csCategory,
  csDateCreated,
  csDateModify,
  csDateBegin,
  csDateStart,
  csDateEnd,
  csDateRemind,
  csSender,
  csCustomer,
  csExecutor,
  csSpectators,
  csColumnCount
};

enum class TColumnKind { Text, Element, Date };

struct TTaskColumnInfo {
  int Width;
  bool Shown;
  const char* Caption;  // windows-1251
  const char* Hint;     // windows-1251, "" when none
};

const TTaskColumnInfo& TaskColumnInfo(TColumnSet column);
TColumnKind TaskColumnKind(TColumnSet column);
// The date a date column shows (0 for other columns).
int64_t TaskColumnDate(const TTaskMsg& task, TColumnSet column);
// The stage column's text.
std::string TaskStatusColumnText(const TTaskMsg& task);
