#pragma once
// The task edit form's state without its widgets: which panels a mode
// shows, the stage choices, what OK asks, and the one task message of the
// changes (BuildMessage) that the conversation window sends. The form's
// controls read from and write into this state.
//
// Plain object; texts are windows-1251. GUI thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "IPM/tasks/TaskModel.h"
#include "IPM/tasks/TaskSending.h"
#include "IPM/tasks/core/TaskXml.h"

// One stage radio button.
struct TStageChoice {
  int Value = 0;
  std::string Caption;
  bool Enabled = true;
};

class TTaskEditState {
 public:
  // Prepares the state for the task in a mode 0-6: panels, new state,
  // stages, parameters and deadlines from the task. rights: the user's
  // rights bits; participants: the task's co-participants (user ids);
  // itemTotal/itemDone: the task's items.
  void Setup(const TTaskMsg& task, int mode, int userId, int rights, const std::vector<int>& participants,
             const std::string& keywords, int itemTotal, int itemDone);

  // The dialog's caption for the mode.
  std::string Caption() const;
  // The stage choices for an initial stage (each checked when the initial
  // stage is at or above its value: the highest such stays checked).
  void BuildStages(int initial);
  int GetStage() const;
  bool StageChanged() const;

  // OK: false when the dialog stays open (the watching question was
  // cancelled). The question goes to ask.
  bool OkClick(const TAskUser& ask);
  // The changes as one task message (empty when nothing changed).
  const TXMLTaskMsg& BuildMessage();

  // The editor's text, trimmed.
  void SetText(const std::string& text);
  std::string GetText() const;

  // Panels of the mode.
  bool ParamsShown = false, StageShown = false, DateStartShown = false, DateBeginShown = false,
       DateEndShown = false;
  // What the enabled controls allow.
  bool ParamsEnabled = false;      // rights switches, customer, deadlines
  bool ExecutorEnabled = false;
  bool SpectatorsEnabled = false;
  bool DateEndEnabled = false;

  // The controls' values.
  int CustomerId = 0, ExecutorId = 0, CategoryId = 0, Priority = 1;
  bool ExtendedRight = false, Private = false, ExParEdit = true, AskDeadline = false;
  std::string Tags;
  std::vector<int> Spectators;  // checked co-participants (users)
  int64_t DateStart = 0, DateBegin = 0, DateEnd = 0;
  std::vector<TStageChoice> Stages;
  int CheckedStage = -1;        // index into Stages, -1 none
  std::string Comment;

  // chAskDeadline clicked: checking clears and disables the finish date.
  void SetAskDeadline(bool checked);

  int Mode() const { return FMode; }
  int NewState() const { return FNewState; }
  bool StopWatching() const { return FStopWatching; }

 private:
  bool IsSpectator(int id) const;
  void AddSpectator(int id);

  TTaskMsg FTask;
  bool FHasTask = false;
  int FMode = 0;
  int FUserId = 0;
  int FNewState = 0;
  int FItemTotal = 0, FItemDone = 0;
  std::vector<int> FInitialSpectators;
  std::string FInitialTags;
  bool FStopWatching = false;
  TXMLTaskMsg FMessage;
};
