#pragma once
// The item menu of a history entry and its commands: what the menu shows
// for an entry, the rights and questions of each command, and the task
// message each one sends (item lines, the items' progress as the stage,
// reopening a closed task); the automatic items; the typed items sent
// together with the text before them.
//
// Over the plain view of the window (TTaskView) and the history entries;
// questions go through callbacks. GUI thread.

#include <string>

#include "IPM/tasks/TaskItems.h"
#include "IPM/tasks/TaskSending.h"

// The item menu's state for one entry (or none).
struct TItemMenuState {
  bool EditVisible = false, EditEnabled = false;
  std::string EditCaption;
  bool MakeVisible = false, MakeEnabled = false;
  std::string MakeCaption;
  bool CancelVisible = false, DoneVisible = false, DoneEnabled = false, NotDoneVisible = false,
       NotDoneEnabled = false, ExecutorVisible = false;
  bool CancelAutoVisible = false, AutoRunVisible = false, AutoVisible = false, AutoEnabled = false;
  bool TestedVisible = false, TestedEnabled = false, NotTestedVisible = false, NotTestedEnabled = false;
  bool HistoryVisible = false;
};
// entry may be null (every command disabled); themeMode for the task's
// subject line; hasText: the entry carries text.
TItemMenuState ItemMenuState(const TTaskView& view, const TTaskOneMsg* entry, bool themeMode, bool hasText);

enum class TItemCommand { MakeItem, Cancel, Done, NotDone, Executor, Tested, NotTested };

// An item command on an entry. executorId: the executor chosen in the
// submenu (Executor). askNumber: the item dialog (MakeItem).
TTaskAction ItemCommand(const TTaskView& view, TItemCommand command, const TTaskOneMsg& entry,
                        const TTaskOneMsgContainer& entries, const TAskUser& ask, const TAskItemNumber& askNumber,
                        int executorId = 0);

// The toggle buttons of an item: "_toglesb" (done) and "_togletested".
TItemCommand ToggleCommand(const TTaskOneMsg& entry, bool testedButton);

// Editing an entry's text (or, in subject mode, the task's subject):
// whether it is allowed (Error set when not), and the message of the
// edited text. oldText: the text before; newText: the editor's text.
TTaskAction EditEntryAllowed(const TTaskView& view, const TTaskOneMsg& entry);
TTaskAction EditEntryMessage(const TTaskView& view, const TTaskOneMsg& entry, bool subjectMode,
                             const std::string& oldText, const std::string& newText);

// Automatic items: make one with a rule text (kind 126), run it now
// (kind 127) or stop it (kind 126, not allowed); label "autopar", the
// record naming the entry.
enum class TAutoItemCommand { Make, Run, Cancel };
TTaskAction AutoItemCommand(const TTaskOneMsg& entry, TAutoItemCommand command, const std::string& ruleText);

// The typed items of the editor sent with the text before them as the
// main message (label "autopars"). Nothing without items.
TTaskAction TypedItemsAction(const std::string& text, const TTaskOneMsgContainer& entries, TParsArr& items);
