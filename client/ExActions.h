#pragma once
// Element actions and drag objects.
//
// Everything a user can do with a catalogue element (send it a message,
// call it, open its card, show its tasks, open its shared folder...) is a
// named action in one shared action list. The list defines the names and
// the element context menu and implements none of the actions: each
// feature registers the names it implements and subscribes a handler;
// menus, buttons and shortcuts anywhere in the client run an action by name
// on the current target. The target, and the payload of a drag and drop
// between views, is a TDragBaseObj: a list of catalogue elements with an
// optional main element.
//
// Actions are our own components (TExAction). A menu item bound to an
// action shows the caption, picture, shortcut, enabled and visible states
// the subscribers give the action on each update and runs the action when
// chosen. The list takes the application-wide key hook (platform/ui
// keyhook.h) while it exists, so an action's shortcut works in any window.
//
// GUI thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/object.h"
#include "platform/core/stringlist.h"
#include "platform/ui/menus.h"

class TBaseElement;
class TExAction;
class TExActionList;
class TWinControl;

// ---------------------------------------------------------------- drag objects

class TDragBaseObj : public TObject {
public:
    explicit TDragBaseObj(TObject* source = nullptr);
    ~TDragBaseObj() override;

    // Appends; with noDuplicates an element already carried is not added
    // again. nullptr is ignored.
    void AddElement(TBaseElement* element, bool noDuplicates = false);
    // Removes all elements and the main mark.
    void Clear();
    // Puts the element first as the main element, once; nullptr only
    // clears the mark (the former main element stays first, unmarked).
    void SetMainElement(TBaseElement* element);
    TBaseElement* GetMainElement() const;
    int Count() const { return static_cast<int>(FElements.size()); }
    TBaseElement* GetElement(int index) const;  // nullptr out of range
    int IndexOf(const TBaseElement* element) const;
    void RemoveElement(const TBaseElement* element);
    // The first carried element of that catalogue, or nullptr.
    TBaseElement* FindByCatalog(int catalog) const;
    // How many carried elements belong to that catalogue; appended to the
    // list when one is given (with noDuplicates, those already in the
    // list are neither appended nor counted).
    int CollectByCatalog(std::vector<TBaseElement*>* list, int catalog, bool noDuplicates) const;
    int CountInCatalogs(const std::vector<int>& catalogs) const;
    // The department most carried users belong to (the first met on a
    // tie); nullptr when no carried user has one.
    TBaseElement* GetMainSection() const;

    TObject* Source = nullptr;
    std::string Caption;
    bool HasMain = false;
    std::string Text;           // free text carried with the target
    int SecondParam = 0;
    int FirstParam = 0;
    TStringList Strings;

private:
    std::vector<TBaseElement*> FElements;  // not owned
};

// ---------------------------------------------------------------- subscriptions

// (sender, control, drag object in/out, handled in/out): builds the drag
// object when the control is one of the subscriber's.
using TDetectDragObjEvent = TEvent<TObject*, TObject*, TDragBaseObj*&, bool&>;
// (action, target component, drag object, execute, handled in/out): for one
// of its names the subscriber updates the action's look (execute false) or
// performs it (execute true) and sets handled.
using TExActionEvent = TEvent<TExAction*, TComponent*, TDragBaseObj*, bool, bool&>;

struct TDetectDragObjEventRec {
    TObject* Owner = nullptr;
    TDetectDragObjEvent Detector;
    TExActionEvent ActionHandler;
};

class TDetectDragObjEvents {
public:
    void Subscribe(TObject* owner, TDetectDragObjEvent detector, TExActionEvent handler);
    void Unsubscribe(TObject* owner);
    // The handlers in subscription order until one handles; a handler's
    // exception is swallowed and the next one asked.
    bool DoAction(TExAction* action, TComponent* target, TDragBaseObj* obj, bool execute);
    bool DetectDragObj(TObject* sender, TObject* control, TDragBaseObj*& obj);
    int Count() const { return static_cast<int>(FRecs.size()); }

private:
    std::vector<std::unique_ptr<TDetectDragObjEventRec>> FRecs;
};

// ---------------------------------------------------------------- actions

class TExAction : public TComponent {
public:
    explicit TExAction(TExActionList* list);
    ~TExAction() override;

    TExActionList* ActionList() const { return FList; }

    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& s);
    // The picture: an image-strip name and frame of the image registry,
    // and the index the bound menus show.
    const std::string& ImageName() const { return FImageName; }
    int ImageFrame() const { return FImageFrame; }
    void SetImage(const std::string& name, int frame = 0);
    int ImageIndex() const { return FImageIndex; }
    void SetImageIndex(int i);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool v);
    bool Visible() const { return FVisible; }
    void SetVisible(bool v);
    TShortCut ShortCut() const { return FShortCut; }
    void SetShortCut(TShortCut s);

    // The component the action was last bound to (a menu item); nullptr
    // when none or freed.
    TComponent* ActionComponent() const { return FActionComponent; }
    // Binds a menu item: it shows the action's state and runs the action
    // when chosen. Several items may be bound.
    void BindItem(TMenuItem* item);

    // The action list's update hook; true when handled.
    bool Update();
    // The action list's execute hook; true when handled.
    bool Execute();

    // The action's own handlers; every registration in the client leaves
    // them empty and lets the subscribers decide.
    TNotifyEvent OnUpdate;
    TNotifyEvent OnExecute;

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    void ItemClicked(TObject* sender);
    void SyncItems();

    TExActionList* FList;
    std::string FCaption;
    std::string FImageName;
    int FImageFrame = 0;
    int FImageIndex = -1;
    bool FEnabled = true;
    bool FVisible = true;
    TShortCut FShortCut = 0;
    TComponent* FActionComponent = nullptr;
    std::vector<TMenuItem*> FItems;  // bound, not owned (free notification)
};

// A menu item made for one action name, so a menu filled again finds and
// reuses it.
class TMenuItemStaticAction : public TMenuItem {
public:
    TMenuItemStaticAction(TComponent* owner, std::string actionName)
        : TMenuItem(owner), ActionName(std::move(actionName)) {}
    std::string ActionName;
};

class TExActionList : public TComponent {
public:
    TExActionList();
    ~TExActionList() override;

    int RefCount = 0;
    TDetectDragObjEvents* Subscribers() { return &FSubscribers; }

    // Finds or makes the action of that name; sets its own handlers to
    // those given; updates it at once with updateNow.
    TExAction* RegisterAction(const std::string& name, bool updateNow, TNotifyEvent onUpdate = nullptr,
                              TNotifyEvent onExecute = nullptr);
    TExAction* FindAction(const std::string& name) const;
    int ActionCount() const { return static_cast<int>(FActions.size()); }
    TExAction* Action(int i) const;

    // Asks the subscribers for the drag object of the screen's active
    // control; the answer (possibly none) becomes current.
    void DetectDragObj();
    // The same for a given control (tests, drops).
    void DetectDragObjFor(TObject* control);
    bool ExecuteByName(const std::string& name);
    bool ExecuteForElement(const std::string& name, TBaseElement* element, int first, int second);
    bool ExecuteWithDragObj(const std::string& name, TComponent* target, TDragBaseObj* obj);
    // Makes the object current (owned); the previous one is freed when it
    // is a different object.
    void SetDragObj(TDragBaseObj* obj);
    TDragBaseObj* CurrentDragObj() const { return FDragObj; }
    bool BindMenuItem(const std::string& name, TMenuItem* item);

    // The update and execute hooks of an action.
    bool UpdateAction(TExAction* action);
    bool ExecuteAction(TExAction* action);

    // The application-wide key hook: the nearest popup menu, the active
    // form, the actions' own shortcuts, then help (F1) or the find keys.
    void ShortCutHandler(TShortCut key, bool& handled);

private:
    friend class TExAction;
    TDetectDragObjEvents FSubscribers;
    std::vector<TExAction*> FActions;  // owned as components
    TDragBaseObj* FDragObj = nullptr;  // owned
};

// ---------------------------------------------------------------- process-wide access

// The shared list, made on first use; one reference more. The owner is not
// used.
TExActionList* AcquireExActionList(TObject* owner);
// One reference less; the owner's subscriptions go; the last frees the
// list. Never raises.
void ReleaseExActionList(TObject* owner);
// The shared list when it exists.
TExActionList* ExActionList();

bool ExecuteElementAction(const std::string& name, TBaseElement* element, int first, int second);
bool ExecuteActionForActiveControl(const std::string& name);
bool DetectActiveDragObj();
TDragBaseObj* GetCurrentDragObj();
TDragBaseObj* SetCurrentDragElement(TBaseElement* element);
bool RunInformationByElement(TBaseElement* element);
bool BindActionMenuItem(const std::string& name, TMenuItem* item);
bool UpdateActionMenuItem(const std::string& name, TMenuItem* item);

// Options of FillElementActionMenu.
inline constexpr int kElementMenuNoCall = 2;
// Fills the element context menu under `parent` (see the .cpp); filling
// the same menu again adds nothing twice.
void FillElementActionMenu(TMenuItem* parent, bool detectFirst, int options);

// "F4", "Ctrl+F4", "Shift+F4", "Ctrl+F1", "F12"... to a shortcut; 0 for an
// empty or unknown text. One function with the text views' (richformat).
TShortCut TextToShortCut(const std::string& text);
