#pragma once
// The task windows' entry points: the conversation windows of open tasks,
// the forms of new tasks, drafts and templates, and the start-rule dialog.
// The task list, the controller's actions and the windows themselves open
// one another through these.
//
// GUI thread only. Texts are windows-1251.

#include <string>

class TBaseCatalogClient;
class TControlTasks;
class TForm;
class TTaskMsg;

// ---- Conversation windows of tasks (states 0..9) -----------------------

// Opens or brings up the window of a task; a draft or a template opens its
// form instead. Answers the window, or nothing when none could be shown.
TForm* ShowTaskWindow(TControlTasks& tasks, TBaseCatalogClient* catalog, TTaskMsg& task,
                      bool minimised, bool noActivate);
// The open conversation window of the task (same server id and number).
TForm* FindTaskWindow(const TTaskMsg& task);
// Closes, without asking, the task's conversation window and its draft or
// template form.
void CloseTaskWindows(const TTaskMsg& task);

// ---- New tasks, drafts and templates ------------------------------------

// A new form: a task (or a template with `isTemplate`) for the customer and
// executor (0: none), with the text in its editor; `source` (may be null)
// a template to start from or a task to copy.
TForm* ShowNewTaskForm(TControlTasks& tasks, TBaseCatalogClient* catalog, int customerId,
                       int executorId, const std::string& text, bool isTemplate,
                       const TTaskMsg* source);
// The form of a draft (state 10) or template (state 15): an open one is
// brought up, else one is made. Nothing for other states.
TForm* ShowTaskDraftForm(TControlTasks& tasks, TBaseCatalogClient* catalog, TTaskMsg& task);
// The open form editing that draft or template.
TForm* FindTaskDraftForm(int serverId, int number);

// The "Автозапуск..." dialog over a start rule: on OK (answer 1) `rule`
// holds the new rule text and `description` its sentence.
int ShowPeriodRuleDialog(std::string& rule, std::string& description);
