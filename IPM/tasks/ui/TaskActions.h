#pragma once
// The task controller's element actions and drag source: "Новая задача
// для ..." (F5) on a user, "Задачи" (Ctrl+F5), the common tasks with a user
// or department, and the tasks dragged from the task list. Registered on
// the shared action list for the life of the object.
//
// GUI thread only. Texts are windows-1251.

#include <functional>

#include "platform/core/object.h"

class TBaseCatalogClient;
class TBaseElement;
class TControlTasks;
class TDragBaseObj;
class TExAction;
class TFrameViewTasks;

class TTaskActions : public TComponent {
public:
    // The controller (not owned) must outlive the object; nullptr: the
    // hub's, while it has one.
    TTaskActions(TComponent* AOwner, TControlTasks* Tasks, TBaseCatalogClient* Catalog);
    ~TTaskActions() override;

    // The tasks page, shown; nullptr without the work window (tests set it).
    std::function<TFrameViewTasks*()> OnShowTasksPage;

    void HandleAction(TExAction* Action, TComponent* Target, TDragBaseObj* Obj, bool Execute, bool& Handled);
    void DetectDragObject(TObject* Sender, TObject* Control, TDragBaseObj*& Obj, bool& Handled);

private:
    TFrameViewTasks* ShowPage();
    TControlTasks* Tasks() const;
    TBaseCatalogClient* Catalog() const;
    TControlTasks* FTasks;
    TBaseCatalogClient* FCatalog;
};

// The user an action on a drag object is about: the main element when it
// is a user, else the first user it carries.
TBaseElement* ActionTargetUser(TDragBaseObj* Obj);
