#pragma once
// The client's task controller: the user's task database, the loaded
// tasks, the element sets their rows name, the read marks, and what is
// computed over them for the current user (rights, visibility, attention,
// the task list's column texts and order).
//
// GUI thread unless a method says otherwise. Texts are windows-1251.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IPM/tasks/TaskModel.h"
#include "catalogue/BaseCatalog.h"

class TADOSimpleBridge;
class TBaseElement;
class TIdJob;
class TMenuItem;
class TOnlineClient;
class TTaskExchange;
struct TMessage;
class TDBKeywords;
class TDBListsOfElements;
class TMsgsIDStorage;
class TOnlineObjContainer;
class TOnlineObjInfo;
class TReadingSynchro;
class TTaskApplier;
class TTaskBatch;
class TUserElement;

// The rights of the current user that do not depend on one task.
struct TTaskRightRecord {
  bool Changed = true;        // recompute on the next GetRights
  bool Vip = false;           // in the "vipusers" of TASKS_SYSTEM
  std::vector<int> Categories;  // task categories (catalogue 6) administered
};

// What NeedsAttention found for one task.
struct TTaskAttentionInfo {
  bool OpenWindow = false;    // the task's window should open by itself
  bool Tray = false;          // a tray notice is due
  int64_t NextDue = 0;        // the nearest future due time, 0 none
  int Reasons = 0;            // kAttention... bits
};

inline constexpr int kAttentionDone = 0x01;       // done, awaiting the customer
inline constexpr int kAttentionWorkOut = 0x02;    // work-out date passed
inline constexpr int kAttentionPostponed = 0x04;  // postponement passed
inline constexpr int kAttentionFinish = 0x08;     // finish date passed
inline constexpr int kAttentionRequest = 0x10;    // request without a date
inline constexpr int kAttentionHung = 0x20;       // hung task

// Rights bits of TaskRightsFlags.
inline constexpr int kTaskRightSender = 0x01;
inline constexpr int kTaskRightCustomer = 0x8C;
inline constexpr int kTaskRightExecutor = 0x10A;
inline constexpr int kTaskRightParticipant = 0x40;

// The database file of a user: <folder><id>/task.dat, "DemoUser" in place
// of an id of 0 or less.
std::string TaskDatabaseFileName(const std::string& dataFolder, int userId);

// Brings an existing task database up to the current schema. False when the
// file predates the current format (it must be made again) or a mandatory
// step failed. `keywords` (may be null) is bound to the file when the
// keyword sets are rebuilt.
// `reminders` (may be null) is the user's reminder object: while it has
// neither a cached nor a server copy yet, the reminders the user set in his
// own stored messages move into it.
bool UpgradeTaskDatabase(TADOSimpleBridge& bridge, TDBListsOfElements* sets, TDBKeywords* keywords,
                         TOnlineObjInfo* reminders = nullptr, int userId = 0);

// The type code of the user's task reminders object: (35 shl 8) or 3.
inline constexpr uint32_t kTaskRemindersTypeCode = (35u << 8) | 3u;
// The type code of the user's task attention marks: (38 shl 8) or 3.
inline constexpr uint32_t kTaskMarksTypeCode = (38u << 8) | 3u;
// The window message a task window gets when a job it started is done
// (wparam the job, lparam its error code).
inline constexpr uint32_t kTaskJobDoneMsg = 1123;
// The text of a delete asked for while offline.
std::string TaskOfflineErrorText();

// The default executors of a task category: its "defexecutors", or those of
// the nearest parent category that has some, as users.
void CategoryDefaultExecutors(TBaseElement* category, TElements& list, TBaseCatalogClient* catalog);

class TControlTasks {
 public:
  TControlTasks();
  ~TControlTasks();
  TControlTasks(const TControlTasks&) = delete;
  TControlTasks& operator=(const TControlTasks&) = delete;

  // ---- User, model, database ------------------------------------------

  // A new user: the database is closed, the lists emptied, rights marked
  // changed. The database is opened by TryOpenDB afterwards.
  void SetUserId(int userId);
  int UserId() const { return FUserId; }
  void SetCatalogClient(TBaseCatalogClient* catalog);
  TBaseCatalogClient* CatalogClient() const { return FCatalog; }
  // The folder the users' folders are in (ends with "/").
  std::string DataFolder;

  // The opening step with the user's dialogs (folder, rights, damaged-file
  // question and repair): false means the application ends. Without it the
  // bridge's Connect is used.
  std::function<bool(TADOSimpleBridge&)> OpenDatabase;
  // The user's server-kept objects (not owned; may be null): the task
  // reminders live there.
  TOnlineObjContainer* OnlineObjects = nullptr;
  // Shows a failure to the user (and logs it); without it, only logged.
  std::function<void(const std::string&)> ShowError;

  // Opens, creating, upgrading or making again the current user's task
  // database; then binds the element sets, the keyword sets, the message
  // numbers and loads the read marks. False when it cannot be used.
  bool TryOpenDB();
  TADOSimpleBridge* Bridge() const { return FBridge.get(); }
  // The participants' and the watch-off sets share one store (ELLIST).
  TDBListsOfElements& Spectators() { return *FElementSets; }
  TDBListsOfElements& WatchOff() { return *FElementSets; }
  TDBKeywords& Keywords() { return *FKeywords; }
  TMsgsIDStorage& MsgsIDStorage() { return *FIds; }
  TReadingSynchro& ReadingSynchro() { return *FReading; }
  TTaskMsgContainer& AllTasks() { return *FAllTasks; }
  // Fills a task from its TASKS row; false when there is none. Any thread.
  bool LoadTask(TTaskMsg& task, int serverId, int number);
  // Reads every TASKS row into the list of all tasks (emptied first);
  // answers the count. A row that cannot be read is logged and skipped.
  int LoadAllTasks();
  // Reads every TASKS row into `list` (the worker's first load), stopping
  // early when `stop` says so; answers the count.
  int ReadAllTasks(TTaskMsgContainer& list, const std::function<bool()>& stop);
  // GUI thread: the loaded list becomes the list of all tasks.
  void TakeLoadedTasks(std::unique_ptr<TTaskMsgContainer> list);
  // Told before the loaded tasks are freed (a new user, a new load), so
  // views let go of what points at them.
  std::function<void()> OnTasksReplaced;

  // ---- Applying records -------------------------------------------------

  // An applier over the database for the task worker (nullptr without a
  // database); it sees the loaded tasks only through CopyLoadedTask.
  std::unique_ptr<TTaskApplier> MakeApplier();
  // Any thread: a copy of a loaded task, taken under the lists' lock.
  bool CopyLoadedTask(int serverId, int number, TTaskMsg& copy);
  // GUI thread: takes over a batch the worker applied. The records whose
  // sender's right needs the catalogue are checked and applied (or logged
  // and dropped), the set requests resolved into set numbers and written,
  // then the loaded tasks take the batch's copies, new tasks join the list
  // and deleted ones are marked (state -2). The batch is emptied.
  void TaskBatchDone(TTaskBatch& batch);
  // Told after a batch was taken over, for the task list and the windows.
  std::function<void(const TTaskBatch& batch)> OnTasksApplied;

  // ---- The exchange with the server ------------------------------------

  // Stops and frees a running exchange, then makes one over the open
  // database and attaches it to the client. Its worker first loads the
  // stored tasks into the list of all tasks; then the exchange starts when
  // online (and on every connect). Nothing without a database.
  void StartExchange(TOnlineClient* client);
  // Stops the exchange (read marks flushed, unsubscribed when online) and
  // frees it with its worker. Also done by every database change.
  void StopExchange();
  TTaskExchange* Exchange() const { return FExchange.get(); }
  // The first synchronisation with the server is done.
  bool SyncDone() const;

  // Sends a delete record (kind 124) of the task; false with the error
  // text when offline or the send could not be queued.
  bool RequestDeleteTask(const TTaskMsg& task, std::string& error);
  // Completion of a task job sent by a window or RequestDeleteTask: the
  // window that started it (the job's StarterWnd) gets message 1123 at once
  // (wparam the job, lparam its error code), then a send that succeeded
  // (in a group: its members that did) is applied here through the worker.
  void OnTaskJobDone(TIdJob* job);

  // Sets the task's new flag in the database; on success the loaded task
  // follows and, with `notify`, OnTaskUpdated is told. False on error.
  bool SetTaskIsNew(TTaskMsg& task, bool value, bool notify);
  // A row of the task list changed.
  std::function<void(TTaskMsg& task)> OnTaskUpdated;
  // The MSG_XML of one message of a task; empty on any error.
  std::string GetMessageXml(int serverId, int number, int taskServerId, int taskNumber);

  // ---- Marks, reminders, attention --------------------------------------

  // The loaded tasks take their attention marks (`object` the mark object)
  // and reminders (the reminder object) from the server-kept objects; with
  // null both. The changed tasks go to OnTasksRefreshed.
  void RefreshMarksAndReminders(TOnlineObjInfo* object = nullptr);
  bool MarksRefreshed() const { return FMarksRefreshed; }
  bool RemindersRefreshed() const { return FRemindersRefreshed; }
  std::function<void(const std::vector<TTaskMsg*>& changed)> OnTasksRefreshed;
  // The attention pass over the tasks the user takes part in: answers the
  // next due time (now + 60 s until the first synchronisation is done).
  int64_t AttentionPass(int64_t localNow);
  int OverdueCount() const { return FOverdue; }
  // The smallest non-zero mark kind among the loaded tasks, 0 none.
  int SmallestMarkKind();
  // Adds the hot-button menu items of that kind (1: marked tasks in the
  // mark folders, 9: tasks needing attention) through AddHotMenuItem;
  // answers how many.
  int FillHotMenu(int kind);
  // Opens the task an item of the hot-button menu names.
  void OnHotMenuClick(TObject* sender);
  std::function<TMenuItem*(const std::string& name, const std::string& caption, TMenuItem* parent,
                           TNotifyEvent onClick, int image)>
      AddHotMenuItem;
  // An event of the bus: rights changes, the server-kept objects, the
  // attention timer, options, run commands, the informer, the new day, the
  // hot-button menu, and the read marks flushed at going offline and close.
  void HandleBusMessage(TMessage& message);
  // The task window colour scheme of the profile's "oldstyle".
  bool OldStyle = false;

  // ---- Toward the task windows and the list (their windows are made by
  //      their own part; until then these may stay unset) ----------------

  std::function<void(TTaskMsg& task)> OnOpenTaskWindow;
  std::function<void(TTaskMsg& task)> OnRefreshTaskWindow;
  std::function<void(const std::string& keyword)> OnShowTasksByKeyword;
  std::function<void()> OnShowTasks;
  std::function<void(const std::vector<TTaskMsg*>& due)> OnAttentionTasks;
  // The hot bar's marks button.
  std::function<void()> OnUpdateHotButton;
  // After the worker's batch was taken over (after the first load with
  // `initial`): marks and reminders refreshed, a deferred show-all run.
  void AfterBatch(bool initial);
  // Opens a task by its display number; false when unknown (not loaded).
  bool OpenTaskByNumber(const std::string& displayNumber);
  // A task just created: its window opens (OnOpenTaskWindow) once the task
  // has arrived and is open.
  void OpenOnArrival(int serverId, int number);
  bool WaitsToOpen(int serverId, int number) const;
  // A new task from a template ("miCreateTaskBySkin_" of the menus).
  std::function<void(TTaskMsg& skin)> OnNewTaskFromTemplate;

  // ---- Rights -----------------------------------------------------------

  TUserElement* CurrentUserElement() const;
  void MarkRightsChanged() { FRights.Changed = true; }
  // The rights record, recomputed when marked changed.
  const TTaskRightRecord& GetRights();
  // The current user's rights bits on a task; 0 for none.
  int TaskRightsFlags(const TTaskMsg* task);
  // The same bits for another user (the sender of a record): his part in
  // the task comes from its roles and participants.
  int TaskRightsFlagsFor(const TTaskMsg& task, int userId);
  bool MayViewTask(const TTaskMsg& task);
  // Whether the task needs the user's attention now; info (may be null)
  // gets the details.
  bool NeedsAttention(const TTaskMsg& task, TTaskAttentionInfo* info);
  bool NeedsAttention(const TTaskMsg& task, TTaskAttentionInfo* info, int64_t now);
  // A delete record (kind 124) of the task from senderId: applied only when
  // the sender is the task's author or holds the customer's rights (0x80);
  // a task not in the database has nothing to protect and its remaining
  // rows go. Then its rows go from every table, stopping at the first
  // failure. Answers whether the rows were deleted. Any thread holding the
  // database; the loaded task is left to the caller.
  bool ApplyTaskDelete(int serverId, int number, int senderId);

  // Marks the user's hung tasks: open tasks he ordered that nobody moved
  // for a while (a day when critical, a week when high, 30 days else), with
  // neither a finish date nor a work-out date still ahead of the work.
  // Then OnHungTasks tells the list and the notice; with `show` the notice
  // comes up when there are any.
  void CheckHungTasks(bool show);
  void CheckHungTasks(bool show, int64_t localNow);
  TTaskMsgContainer& HungTasks() { return *FHung; }
  std::function<void(const TTaskMsgContainer& hung, bool show)> OnHungTasks;

  // The user (-1: the current one) watches the task only as a participant
  // who switched watching off.
  bool TaskInSpectatorsOnly(const TTaskMsg& task, int userId);

  // ---- List columns -----------------------------------------------------

  std::string GetColumnText(const TTaskMsg& task, TColumnSet column);
  int CompareTasks(const TTaskMsg& first, const TTaskMsg& second, TColumnSet column);
  TBaseElement* GetColumnElement(const TTaskMsg& task, TColumnSet column);
  int64_t GetColumnDate(TColumnSet column, const TTaskMsg& task) const { return TaskColumnDate(task, column); }
  TColumnKind GetColumnKind(TColumnSet column) const { return TaskColumnKind(column); }

 private:
  // The current user, or userId, is chief or deputy of otherId's section.
  bool ChiefOrDeputyOf(int userId) const;
  bool RoleInSectionOf(int userId, int otherId) const;
  int RightsFlagsOf(const TTaskMsg& task, int userId, bool takesPart, bool vip) const;
  void CloseDatabase();
  void BindDatabase();
  TOnlineObjInfo* TaskObject(uint32_t typeCode) const;
  int CompareColumn(const TTaskMsg& first, const TTaskMsg& second, TColumnSet column);
  void Fail(const std::string& text);

  int FUserId = 0;
  TBaseCatalogClient* FCatalog = nullptr;
  TTaskRightRecord FRights;
  // Built in this order: the stores bind to the bridge, the read marks use
  // the bridge, so the bridge outlives them all (declared first, freed
  // last).
  std::unique_ptr<TADOSimpleBridge> FBridge;
  std::unique_ptr<TMsgsIDStorage> FIds;
  std::unique_ptr<TDBListsOfElements> FElementSets;
  std::unique_ptr<TDBKeywords> FKeywords;
  std::unique_ptr<TReadingSynchro> FReading;
  std::unique_ptr<TTaskMsgContainer> FAllTasks;
  std::unique_ptr<TTaskMsgContainer> FHung;  // not owning: tasks of FAllTasks
  // Guards the list of all tasks against the worker's copies: the GUI
  // thread takes it to change the list or its tasks, the worker to copy.
  std::recursive_mutex FTasksLock;
  // Freed before the database (it holds the worker applying into it).
  std::unique_ptr<TTaskExchange> FExchange;
  bool FMarksRefreshed = false;
  bool FRemindersRefreshed = false;
  int FOverdue = 0;
  int FDeferredAttention = 0;  // show-all requests before the first sync
  std::vector<std::pair<int, int>> FToOpen;  // tasks to open on arrival
  void OpenArrived();
};
