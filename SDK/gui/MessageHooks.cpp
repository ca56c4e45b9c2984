// Chained window-message hooks over TControl::WindowProc.

#include "SDK/gui/MessageHooks.h"

#include <memory>

namespace {

// The process-wide list; freed when the last hook goes or at exit.
struct THookListHolder {
    THookList* List = nullptr;
    // Deleting the list detaches each component it still owns, so the hooked controls get their
    // own procedures back.
    ~THookListHolder() { delete List; }
};
// The holder is built on the first call, so hooks can be added whatever the order of static
// initialisation. Callers take a reference to List, because adding the first hook and removing the
// last one both assign to it.
THookListHolder& Holder()
{
    static THookListHolder holder;
    return holder;
}

}  // namespace

// ---------------------------------------------------------------- THookComponent

THookComponent::THookComponent() : TComponent(nullptr) {}

// Detaching puts the control's procedure back; otherwise the control would keep a closure that
// points at a freed component.
THookComponent::~THookComponent() { SetControl(nullptr); }

void THookComponent::SetControl(TWinControl* control)
{
    if (control == FControl)
        return;
    if (FControl) {
        // Uninstalling comes first because it writes to FControl->WindowProc, so FControl must
        // still be the old control here.
        SetInstalled(false);
        for (const THookRec& h : FHooks)
            if (h.Owner)
                RemoveFreeNotification(h.Owner);
        FHooks.clear();
        RemoveFreeNotification(FControl);
    }
    FControl = control;
    if (FControl)
        FreeNotification(FControl);
}

void THookComponent::AddHook(TComponent* owner, const THookMethod& method)
{
    if (!method.Assigned())
        return;
    for (const THookRec& h : FHooks)
        if (h.Owner == owner && h.Method == method)
            return;
    // The notification is what drops this owner's entries when the owner is freed first.
    if (owner)
        FreeNotification(owner);
    FHooks.push_back({owner, method});
    // Does nothing when the component is already installed, so the procedure saved for the first
    // hook is not overwritten by our own closure when a second hook arrives.
    SetInstalled(true);
}

void THookComponent::RemoveHooks(TComponent* owner, const THookMethod& method)
{
    // Walks backwards so that erasing an entry does not shift the ones still to be looked at.
    for (size_t i = FHooks.size(); i-- > 0;)
        if (FHooks[i].Owner == owner && (!method.Assigned() || FHooks[i].Method == method))
            FHooks.erase(FHooks.begin() + std::ptrdiff_t(i));
    bool ownerLeft = false;
    for (const THookRec& h : FHooks)
        ownerLeft = ownerLeft || h.Owner == owner;
    // The subscription is shared by all of the owner's hooks here, so it stays while one is left.
    // When the owner is the hooked control itself it stays too, because Notification needs it to
    // clear FControl.
    if (owner && !ownerLeft && owner != FControl)
        RemoveFreeNotification(owner);
    if (FHooks.empty())
        SetInstalled(false);
}

void THookComponent::SetInstalled(bool on)
{
    if (on == FInstalled || (on && !FControl))
        return;
    if (on) {
        FControl->HandleNeeded();
        FSaved = FControl->WindowProc;
        // The closure only forwards: once it has called the member it is
        // not touched again, so a hook may uninstall from inside a message.
        THookComponent* self = this;
        FControl->WindowProc = [self](TMessage& m) { self->WindowProcHook(m); };
        FInstalled = true;
    } else {
        FInstalled = false;
        FControl->WindowProc = FSaved;
        // While a message is running, the rest of the chain may still have to reach the control's
        // procedure, so FSaved is kept and the outermost WindowProcHook drops it on leaving.
        if (!FDispatching)
            FSaved = nullptr;
    }
}

void THookComponent::CallSaved(TMessage& message)
{
    if (FSaved) {
        // A copy: the chain may uninstall (and drop FSaved) while it runs.
        TWndMethod proc = FSaved;
        proc(message);
    }
}

void THookComponent::WindowProcHook(TMessage& message)
{
    // A hook may cause another message to the same control, so calls can nest: the outer one
    // counts 1, the inner one 2. The guard also runs when an exception leaves the function.
    ++FDispatching;
    struct Leave {
        THookComponent* self;
        ~Leave()
        {
            // Only the outermost call cleans up. An inner call that drops from 2 to 1 must leave
            // FSaved and the component alone, since the outer call is still using them.
            if (--self->FDispatching == 0) {
                if (!self->FInstalled)
                    self->FSaved = nullptr;
                // Last step, as nothing may touch the component after it. FreeItem has already
                // taken it out of the list and off its control.
                if (self->FFreePending)
                    delete self;
            }
        }
    } leave{this};
    // Starts at the newest hook: with three hooks the chain runs 2, 1, 0 and then -1, the
    // control's own procedure.
    Dispatch(int(FHooks.size()) - 1, message);
}

void THookComponent::Dispatch(int index, TMessage& message)
{
    // Hooks may have been removed since the index was handed out. Index 2 with one hook left
    // becomes 0; with none left it becomes -1 and the message goes to the control.
    if (index >= int(FHooks.size()))
        index = int(FHooks.size()) - 1;
    if (index < 0) {
        CallSaved(message);
        return;
    }
    // A copy, because the hook may remove itself or add others while it runs, and either would
    // invalidate a reference into FHooks.
    THookRec hook = FHooks[size_t(index)];
    try {
        // The hook receives the next lower index to hand back to the continuation, which is this
        // same Dispatch. Hook 2 gets 1.
        hook.Method(this, hook.Owner, THookContinuation(this, &THookComponent::Dispatch), message,
                    index - 1);
    } catch (...) {
        CallSaved(message);
    }
}

void THookComponent::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation != opRemove)
        return;
    if (AComponent == FControl) {
        // The control is going: its procedure goes with it, nothing to put
        // back. The component stays, empty, until the next removal frees it.
        FInstalled = false;
        FControl = nullptr;
        for (const THookRec& h : FHooks)
            if (h.Owner && h.Owner != AComponent)
                RemoveFreeNotification(h.Owner);
        FHooks.clear();
        return;
    }
    bool had = false;
    // The owner is being freed, so its entries go without cancelling the notification. The emptied
    // component stays in the list until a removal sweeps it or a new hook on the same control uses
    // it again.
    for (size_t i = FHooks.size(); i-- > 0;)
        if (FHooks[i].Owner == AComponent) {
            FHooks.erase(FHooks.begin() + std::ptrdiff_t(i));
            had = true;
        }
    if (had && FHooks.empty())
        SetInstalled(false);
}

// ---------------------------------------------------------------- THookList

THookList::THookList() : TComponent(nullptr) {}

THookList::~THookList()
{
    while (!FItems.empty())
        FreeItem(FItems.size() - 1);
}

void THookList::FreeItem(size_t i)
{
    THookComponent* item = FItems[i];
    // Taken out before it is freed or detached, so the list does not hold a pointer to a dying
    // component.
    FItems.erase(FItems.begin() + std::ptrdiff_t(i));
    if (item->FDispatching) {
        // A hook removed itself while its message runs: detach now, free
        // when the message is done.
        item->SetControl(nullptr);
        // Read by the guard in WindowProcHook, which deletes the component once the nesting depth
        // is back to 0.
        item->FFreePending = true;
    } else {
        delete item;
    }
}

int THookList::IndexOfControl(TWinControl* control) const
{
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i]->Control() == control)
            return int(i);
    return -1;
}

void THookList::AddHook(TComponent* owner, TWinControl* control, const THookMethod& method)
{
    if (!control)
        return;
    int i = IndexOfControl(control);
    THookComponent* item;
    if (i >= 0) {
        item = FItems[size_t(i)];
    } else {
        // The unique_ptr frees the component if attaching it to the control throws.
        auto made = std::make_unique<THookComponent>();
        made->SetControl(control);
        item = made.release();
        FItems.push_back(item);
    }
    item->AddHook(owner, method);
}

void THookList::RemoveHooks(TComponent* owner, TWinControl* control, const THookMethod& method)
{
    // Backwards, because FreeItem erases the current entry.
    for (size_t i = FItems.size(); i-- > 0;) {
        THookComponent* item = FItems[i];
        if (!control || item->Control() == control)
            item->RemoveHooks(owner, method);
        // Also sweeps components left empty when their control or their
        // hooks' owners were freed.
        if (item->HookCount() == 0)
            FreeItem(i);
    }
}

// ---------------------------------------------------------------- free functions

THookList* WindowHookList() { return Holder().List; }

void AddWindowHook(TComponent* owner, TWinControl* control, const THookMethod& method)
{
    if (!owner || !control)
        return;
    THookList*& list = Holder().List;
    if (!list)
        list = new THookList;
    list->AddHook(owner, control, method);
}

void RemoveWindowHook(TComponent* owner, TWinControl* control, const THookMethod& method)
{
    THookList*& list = Holder().List;
    if (!list)
        return;
    list->RemoveHooks(owner, control, method);
    // A component still running a message has already left the list and frees itself later, so the
    // list can go even from inside a hook.
    if (list->Count() == 0) {
        delete list;
        list = nullptr;
    }
}
