#pragma once
// Chained window-message hooks on controls the hooking component does not
// own: a popup follows its anchor's form, a task-modal form comes to the
// front when its owner is activated, hints and form add-ons watch a form.
//
// Any number of hooks sit on one control, each added and removed on its
// own. The hook added last sees a message first; it passes the message on
// by calling the continuation with the chain index it was given, or
// swallows it by not calling it. The control's own window procedure (the
// WindowProc in place when the first hook came) runs at the end of the
// chain and is put back when the last hook goes. Hooks disappear by
// themselves when their owner or the hooked control is freed.
//
// GUI thread only.

#include <vector>

#include "platform/core/object.h"
#include "platform/ui/controls.h"

class THookComponent;

// Passes a message on along the chain from the given index.
using THookContinuation = TEvent<int, TMessage&>;
// A hook: (hook component of the control, the hook's owner, continuation,
// message, index at which the continuation resumes).
using THookMethod =
    TEvent<THookComponent*, TComponent*, const THookContinuation&, TMessage&, int>;

struct THookRec {
    TComponent* Owner = nullptr;
    THookMethod Method;
};

// The hooks of one control. Made and freed by the process-wide list.
class THookComponent : public TComponent {
public:
    THookComponent();
    ~THookComponent() override;

    TWinControl* Control() const { return FControl; }
    // Leaves the previous control (its window procedure restored, all hooks
    // dropped) and attaches to this one.
    void SetControl(TWinControl* control);
    // Ignored for an unassigned method or a hook already there (same owner
    // and method); otherwise appended and installed.
    void AddHook(TComponent* owner, const THookMethod& method);
    // Deletes the owner's entries with this method, or all of the owner's
    // entries when method is unassigned; uninstalls when none is left.
    void RemoveHooks(TComponent* owner, const THookMethod& method);
    int HookCount() const { return int(FHooks.size()); }
    bool Installed() const { return FInstalled; }
    void SetInstalled(bool on);

    // Runs the chain from hook `index` down; below 0 the control's own
    // procedure. A hook that throws is skipped together with the rest of
    // the chain: the message goes straight to the control's procedure.
    void Dispatch(int index, TMessage& message);

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    friend class THookList;
    void WindowProcHook(TMessage& message);
    void CallSaved(TMessage& message);

    TWinControl* FControl = nullptr;
    std::vector<THookRec> FHooks;  // in the order they were added
    bool FInstalled = false;
    TWndMethod FSaved;             // the control's procedure before us
    int FDispatching = 0;          // nesting depth of WindowProcHook
    bool FFreePending = false;     // freed while a message was running
};

// The hook components, at most one per control.
class THookList : public TComponent {
public:
    THookList();
    ~THookList() override;
    void AddHook(TComponent* owner, TWinControl* control, const THookMethod& method);
    // On the control, or on every control when it is nullptr; frees every
    // hook component left empty (also those emptied earlier by a freed
    // control or owner).
    void RemoveHooks(TComponent* owner, TWinControl* control, const THookMethod& method);
    int IndexOfControl(TWinControl* control) const;
    int Count() const { return int(FItems.size()); }
    THookComponent* Items(int i) const { return FItems[size_t(i)]; }

private:
    void FreeItem(size_t i);
    std::vector<THookComponent*> FItems;  // owned
};

// Adds the hook to the control (nothing when owner or control is missing).
void AddWindowHook(TComponent* owner, TWinControl* control, const THookMethod& method);
// Removes the owner's hooks with this method (all of the owner's hooks when
// method is unassigned) from the control, or from every control when it is
// nullptr. The process-wide list goes when it is empty.
void RemoveWindowHook(TComponent* owner, TWinControl* control, const THookMethod& method);
// The process-wide list, or nullptr while no hook exists.
THookList* WindowHookList();
