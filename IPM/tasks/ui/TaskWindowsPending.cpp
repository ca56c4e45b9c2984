// Placeholder bodies of the conversation-window entry points until the
// window module lands; this file is deleted by it.
#include "IPM/tasks/ui/TaskForms.h"

TForm* ShowTaskWindow(TControlTasks&, TBaseCatalogClient*, TTaskMsg&, bool, bool) { return nullptr; }
TForm* FindTaskWindow(const TTaskMsg&) { return nullptr; }
void CloseTaskWindows(const TTaskMsg&) {}
