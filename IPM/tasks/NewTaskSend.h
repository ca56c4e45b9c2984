#pragma once
// What the new task form sends, without its widgets: the form's values
// (TNewTaskFields), their checks with the texts the user is shown, the
// "newtask" message with its record kind and record text, the question
// about items typed into the text, the group that creates those items after
// the task (TSendParsGroupJob, run on the connection's worker thread), and
// what the form does when its send comes back.
//
// GUI thread, except TSendParsGroupJob::Execute. Texts are windows-1251;
// times are Unix seconds of local wall time.

#include <cstdint>
#include <functional>
#include <string>

#include "IPM/tasks/TaskItems.h"
#include "IPM/tasks/core/TaskXml.h"
#include "session/Jobs.h"

class TTaskMsg;

// Form modes.
inline constexpr int kNewTaskModeTask = 0;
inline constexpr int kNewTaskModeDraft = 1;
inline constexpr int kNewTaskModeNewTemplate = 2;
inline constexpr int kNewTaskModeTemplate = 3;
// Send actions.
inline constexpr int kNewTaskActionNone = 0;
inline constexpr int kNewTaskActionCreate = 1;
inline constexpr int kNewTaskActionDraft = 2;
inline constexpr int kNewTaskActionTemplate = 3;

inline constexpr const char* kJobLabelNewTask = "newtask";
inline constexpr const char* kJobLabelNewItem = "newpar";

// The values of the form.
struct TNewTaskFields {
  int Mode = kNewTaskModeTask;
  int Action = kNewTaskActionNone;
  int ServerId = 0;  // the draft or template edited; 0 for a new one
  int Number = 0;
  int UserId = 0;    // the current user
  int CustomerId = 0;
  int ExecutorId = 0;
  bool CustomerIsUser = true;  // the customer edit names a user
  bool ExecutorIsUser = true;
  bool ExecutorAsCustomer = false;  // ex_right bit 0
  bool PrivateTask = false;         // bit 1
  bool AskDeadline = false;         // bit 2
  bool ParticipantsManageItems = true;  // bit 3
  int PriorityIndex = 0;  // 0..2
  int CategoryId = 0;
  std::string Text;        // the editor's text
  std::string Subject;
  std::string SkinName;    // template name
  std::string Keywords;    // the tags' text
  std::string Spectators;  // checked co-participants as references joined by ";"
  int64_t DateBegin = 0;   // tasks: work out by / finish by
  int64_t DateEnd = 0;
  int64_t SecForBegin = 0;  // templates: durations
  int64_t SecForEnd = 0;
  bool CreatePars = true;
  bool CreateParsShown = false;
  bool AutoRun = false;
  std::string RuleText;

  bool Known() const { return ServerId != 0 || Number != 0; }
  bool IsTemplate() const { return Mode == kNewTaskModeNewTemplate || Mode == kNewTaskModeTemplate; }
  int ExRight() const;
};

// The checks before a send; false with the text. focusEditor tells that
// the editor takes the focus. Valid fields that name the user neither as
// customer nor executor set addSelfToSpectators.
bool ValidateNewTask(const TNewTaskFields& f, bool online, std::string& error, bool& focusEditor,
                     bool& addSelfToSpectators);

// May the user save this draft or template? senderId: the stored task's
// sender; found: the template is loaded; customerRights: the user holds the
// customer's rights on it.
bool CheckNewTaskEditRights(const TNewTaskFields& f, int senderId, bool found, bool customerRights,
                            std::string& error);

// The "newtask" message for the form's action; messageText is the text
// that goes with it (the whole editor text, or the text before the items).
// kind and recordText get the record's kind and text.
TXMLTaskMsg BuildNewTaskMessage(const TNewTaskFields& f, const std::string& messageText, int& kind,
                                std::string& recordText);
// The task record of that message; empty when it cannot be built.
std::string BuildNewTaskRecord(const TNewTaskFields& f, const std::string& messageText);

// The question before items typed into the text are created.
std::string TypedItemsQuestion(const TParsArr& items, bool renumbered);
// Keywords of the tags' text (separated by ",", LF, CR) that `known`
// answers false for, each once, joined by CRLF.
std::string UnknownKeywords(const std::string& tags, const std::function<bool(const std::string&)>& known);

// The job of one task record: reference 0, time-alive the largest 32-bit
// value, recipient the user, task type, no completion.
TSIPMJob* MakeTaskRecordJob(int userId, const std::string& record, const char* label);

// The new task and, once its id is known, one "newpar" message per item,
// in order, on the same connection.
class TSendParsGroupJob : public TGroupOfJobs {
 public:
  explicit TSendParsGroupJob(TJobEvent AOnDone = nullptr) : TGroupOfJobs(AOnDone) {}
  TParsArr Items;
  int TaskServerId = 0;  // known for a draft; else from the first confirmation
  int TaskNumber = 0;
  int UserId = 0;
  void Execute(TIdBaseClient* Connection) override;
};

// What the form does when its send came back (message 1123).
struct TNewTaskDone {
  bool Close = true;
  bool Created = false;
  // The task to open once it arrives (0, 0 none).
  int OpenServerId = 0;
  int OpenNumber = 0;
  // The new task was saved as a draft only to open its files: the form
  // stays, takes these ids, turns draft and opens the files.
  bool BecameDraft = false;
  int DraftServerId = 0;
  int DraftNumber = 0;
  std::string Error;
};
TNewTaskDone NewTaskSendDone(TIdJob* job, const TNewTaskFields& f, bool filesPending);

// The form's values from a task or template to start from. firstXml: the
// task's first message. now: the local time for the deadlines of a
// template's durations.
void LoadNewTaskFields(TNewTaskFields& f, const TTaskMsg& source, const std::string& firstXml, int64_t now);
