// Placeholder bodies of the new-task form entry points until the form
// module lands; this file is deleted by it.
#include "IPM/tasks/ui/TaskForms.h"

TForm* ShowNewTaskForm(TControlTasks&, TBaseCatalogClient*, int, int, const std::string&, bool,
                       const TTaskMsg*) {
    return nullptr;
}
TForm* ShowTaskDraftForm(TControlTasks&, TBaseCatalogClient*, TTaskMsg&) { return nullptr; }
TForm* FindTaskDraftForm(int, int) { return nullptr; }
int ShowPeriodRuleDialog(std::string&, std::string&) { return 0; }
