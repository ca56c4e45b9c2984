/*
 * Registers three named actions on the shared action list and answers its two callbacks: one
 * describes or runs an action for the elements of a drag object, the other turns the task list's
 * selection into such an object. The controller is the one given at construction or else the
 * hub's, looked up on each action call. Two actions bring up the tasks page, and one then sets its
 * users filter.
 */
#include "IPM/tasks/ui/TaskActions.h"

#include "IPM/tasks/ControlTasks.h"
#include "IPM/tasks/ui/FrameViewTasks.h"
#include "IPM/tasks/ui/TaskForms.h"
#include "catalogue/CatalogIDs.h"
#include "client/ExActions.h"
#include "client/FormHistory.h"
#include "client/KYVForm.h"
#include "controls/WTPages.h"
#include "platform/core/cp1251.h"
#include "platform/ui/menus.h"

namespace {

const char* const kTaskActions[] = {"actAddNewTaskByElement", "actShowCommontTasksByElement", "actOpenTasks"};

}  // namespace

TBaseElement* ActionTargetUser(TDragBaseObj* Obj)
{
    if (!Obj)
        return nullptr;
    TBaseElement* main = Obj->GetMainElement();
    if (main && main->GetCatalogID() == kCatUsers)
        return main;
    return Obj->FindByCatalog(kCatUsers);
}

TTaskActions::TTaskActions(TComponent* AOwner, TControlTasks* Tasks, TBaseCatalogClient* Catalog)
    : TComponent(AOwner), FTasks(Tasks), FCatalog(Catalog)
{
    TExActionList* actions = AcquireExActionList(this);
    for (const char* name : kTaskActions)
        actions->RegisterAction(name, false);
    actions->Subscribers()->Subscribe(this, TDetectDragObjEvent(this, &TTaskActions::DetectDragObject),
                                      TExActionEvent(this, &TTaskActions::HandleAction));
}

TTaskActions::~TTaskActions()
{
    // The list can be null here. Unsubscribing comes before the release, while the list is still
    // held.
    if (TExActionList* actions = ExActionList())
        actions->Subscribers()->Unsubscribe(this);
    ReleaseExActionList(this);
}

TControlTasks* TTaskActions::Tasks() const
{
    if (FTasks)
        return FTasks;
    TKYVForm* hub = KYVForm();
    return hub ? hub->Tasks() : nullptr;
}

TBaseCatalogClient* TTaskActions::Catalog() const
{
    // A controller given without a catalogue yields null, so it is not paired with the hub's
    // catalogue; the hub is asked only when both are null.
    if (FCatalog || FTasks)
        return FCatalog;
    TKYVForm* hub = KYVForm();
    return hub ? hub->CatalogClient : nullptr;
}

TFrameViewTasks* TTaskActions::ShowPage()
{
    if (OnShowTasksPage)
        return OnShowTasksPage();
    TFormHistory* w = FormHistory();
    if (!w)
        return nullptr;
    // The page is built when first chosen, so it is activated before its controls are searched for
    // the frame.
    w->SetActivePage(kHistPageTasks);
    w->ShowWindow();
    TWTCustomPage* page = w->Page(kHistPageTasks);
    for (int i = 0; page && i < page->ControlCount(); ++i)
        if (auto* frame = dynamic_cast<TFrameViewTasks*>(page->Controls(i)))
            return frame;
    return nullptr;
}

// Works in two modes: with Execute false a branch only sets caption, picture and state, with true
// it does the work. Handled stays as it came when there is no controller or no fitting element.
void TTaskActions::HandleAction(TExAction* Action, TComponent*, TDragBaseObj* Obj, bool Execute, bool& Handled)
{
    TControlTasks* tasks = Tasks();
    if (!tasks)
        return;
    const std::string& name = Action->Name();
    const int own = tasks->UserId();
    if (name == "actAddNewTaskByElement") {
        TBaseElement* user = ActionTargetUser(Obj);
        if (!user)
            return;
        Handled = true;
        if (!Execute) {
            Action->SetCaption(W("Новая задача для ") + "\"" + user->GetName() + "\"");
            Action->SetImage("MINITASK_NEW");
            Action->SetShortCut(ShortCut(VK_F1 + 4, {}));
            Action->SetEnabled(!user->IsDeleted());
            Action->SetVisible(true);
            return;
        }
        // Tested again, since the disabled state is set only in the other mode. The current user
        // becomes the customer, the element the executor.
        if (!user->IsDeleted())
            ShowNewTaskForm(*tasks, Catalog(), own, user->ID(), Obj ? Obj->Text : std::string(), false, nullptr);
    } else if (name == "actOpenTasks") {
        Handled = true;
        if (!Execute) {
            Action->SetCaption(W("Задачи"));
            Action->SetImage("MINITASK");
            Action->SetShortCut(ShortCut(VK_F1 + 4, {ssCtrl}));
            Action->SetEnabled(true);
            Action->SetVisible(true);
            return;
        }
        ShowPage();
        if (tasks->OnShowTasks)
            tasks->OnShowTasks();
    } else if (name == "actShowCommontTasksByElement") {
        // A main element that is a user or department wins; otherwise a carried user goes before a
        // carried department, whatever their order in the object.
        TBaseElement* target = Obj ? Obj->GetMainElement() : nullptr;
        if (!target || (target->GetCatalogID() != kCatUsers && target->GetCatalogID() != kCatSections))
            target = Obj ? Obj->FindByCatalog(kCatUsers) : nullptr;
        if (!target && Obj)
            target = Obj->FindByCatalog(kCatSections);
        if (!target)
            return;
        Handled = true;
        // The catalogue is compared as well as the number: department 7 is not the current user,
        // even when that user's number is 7.
        const bool self = target->GetCatalogID() == kCatUsers && target->ID() == own;
        if (!Execute) {
            Action->SetCaption(self ? W("Показать задачи на себя")
                               : target->GetCatalogID() == kCatUsers
                                   ? W("Общие задачи с ") + target->GetName()
                                   : W("Общие задачи с отделом ") + target->GetName());
            Action->SetImage("MINITASK");
            Action->SetEnabled(true);
            Action->SetVisible(true);
            return;
        }
        if (TFrameViewTasks* frame = ShowPage())
            if (TMultiFilterByUserExForTask* users = frame->UsersFilter()) {
                users->ElementSelected(nullptr, nullptr, target);
                users->SetAllow(true);
                users->SetRoleMode(self ? kRoleExecutors : 0);
            }
    }
}

void TTaskActions::DetectDragObject(TObject*, TObject* Control, TDragBaseObj*& Obj, bool& Handled)
{
    auto* control = dynamic_cast<TControl*>(Control);
    // Climbs from the control to its parents, so a drag begun on any child inside the frame is
    // found.
    for (TControl* c = control; c; c = c->Parent())
        if (auto* frame = dynamic_cast<TFrameViewTasks*>(c)) {
            // Without selected tasks nothing is built, and the caller's Obj and Handled stay
            // untouched.
            if (TDragBaseObj* made = frame->BuildDragObject(-1)) {
                Obj = made;
                Handled = true;
            }
            return;
        }
}
