#include "client/ExActions.h"

#include <algorithm>
#include <exception>

#include "SDK/gui/HelpSystem.h"
#include "SDK/gui/ImageRegistry.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/Catalogs.h"
#include "platform/core/format.h"
#include "platform/ui/forms.h"
#include "platform/ui/keyhook.h"
#include "platform/ui/messages.h"
#include "richformat/FindDialog.h"

namespace {

TExActionList* g_list = nullptr;

// The element context menu: groups of action names, in menu order.
struct TMenuGroup {
    int group;
    std::vector<const char*> names;
};
const TMenuGroup kElementMenuGroups[] = {
    {2, {"actAddUserToContactList"}},
    {3, {"actAddNewTaskByElement", "actShowCommontTasksByElement"}},
    {4, {"actSendMessage", "actViewHistoryFrom"}},
    {6, {"actCallToElement", "actSendEmail", "actCopyEmail"}},
    {8, {"actRunPublicUserFolder", "actRunPublicFolderWithUser", "actRunPublicSectionFolder"}},
    {10, {"actRunOrdalisElement", "actRunInformationByElement"}},
};
constexpr const char* kCallAction = "actCallToElement";

// Appends an item; it takes the group index of the item before it when its
// own is lower, so group indexes along a menu never decrease.
void AppendItem(TMenuItem* parent, TMenuItem* item)
{
    if (parent->Count() > 0) {
        TMenuItem* last = parent->Items(parent->Count() - 1);
        if (last->GroupIndex() > item->GroupIndex())
            item->SetGroupIndex(last->GroupIndex());
    }
    parent->Add(item);
}

// The visible, enabled item of the menu (or its sub-menus) with that
// shortcut, or nullptr.
TMenuItem* FindShortCutItem(TMenuItem* root, TShortCut key)
{
    for (int i = 0; i < root->Count(); ++i) {
        TMenuItem* item = root->Items(i);
        if (!item->Visible() || !item->Enabled())
            continue;
        if (item->Count() == 0 && item->ShortCutValue() == key)
            return item;
        if (TMenuItem* sub = FindShortCutItem(item, key))
            return sub;
    }
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- TDragBaseObj

TDragBaseObj::TDragBaseObj(TObject* source) : Source(source) {}

TDragBaseObj::~TDragBaseObj() = default;

void TDragBaseObj::AddElement(TBaseElement* element, bool noDuplicates)
{
    if (!element)
        return;
    if (noDuplicates && IndexOf(element) >= 0)
        return;
    FElements.push_back(element);
}

void TDragBaseObj::Clear()
{
    FElements.clear();
    HasMain = false;
}

void TDragBaseObj::SetMainElement(TBaseElement* element)
{
    if (element && HasMain && !FElements.empty() && FElements.front() == element)
        return;
    if (element)
        RemoveElement(element);
    HasMain = element != nullptr;
    if (element)
        FElements.insert(FElements.begin(), element);
}

TBaseElement* TDragBaseObj::GetMainElement() const
{
    return HasMain && !FElements.empty() ? FElements.front() : nullptr;
}

TBaseElement* TDragBaseObj::GetElement(int index) const
{
    return index >= 0 && index < Count() ? FElements[size_t(index)] : nullptr;
}

int TDragBaseObj::IndexOf(const TBaseElement* element) const
{
    auto it = std::find(FElements.begin(), FElements.end(), element);
    return it == FElements.end() ? -1 : int(it - FElements.begin());
}

void TDragBaseObj::RemoveElement(const TBaseElement* element)
{
    FElements.erase(std::remove(FElements.begin(), FElements.end(), element), FElements.end());
}

TBaseElement* TDragBaseObj::FindByCatalog(int catalog) const
{
    for (TBaseElement* e : FElements)
        if (e->GetCatalogID() == catalog)
            return e;
    return nullptr;
}

int TDragBaseObj::CollectByCatalog(std::vector<TBaseElement*>* list, int catalog, bool noDuplicates) const
{
    int n = 0;
    for (TBaseElement* e : FElements) {
        if (e->GetCatalogID() != catalog)
            continue;
        if (list && noDuplicates && std::find(list->begin(), list->end(), e) != list->end())
            continue;
        if (list)
            list->push_back(e);
        ++n;
    }
    return n;
}

int TDragBaseObj::CountInCatalogs(const std::vector<int>& catalogs) const
{
    int n = 0;
    for (TBaseElement* e : FElements)
        if (std::find(catalogs.begin(), catalogs.end(), e->GetCatalogID()) != catalogs.end())
            ++n;
    return n;
}

TBaseElement* TDragBaseObj::GetMainSection() const
{
    std::vector<std::pair<TBaseElement*, int>> counts;  // in the order met
    for (TBaseElement* e : FElements) {
        auto* user = dynamic_cast<TUserElement*>(e);
        TBaseElement* section = user ? user->GetSection() : nullptr;
        if (!section)
            continue;
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == section; });
        if (it == counts.end())
            counts.emplace_back(section, 1);
        else
            ++it->second;
    }
    TBaseElement* best = nullptr;
    int bestCount = 0;
    for (const auto& [section, n] : counts)
        if (n > bestCount) {
            best = section;
            bestCount = n;
        }
    return best;
}

// ---------------------------------------------------------------- subscriptions

void TDetectDragObjEvents::Subscribe(TObject* owner, TDetectDragObjEvent detector, TExActionEvent handler)
{
    auto rec = std::make_unique<TDetectDragObjEventRec>();
    rec->Owner = owner;
    rec->Detector = detector;
    rec->ActionHandler = handler;
    FRecs.push_back(std::move(rec));
}

void TDetectDragObjEvents::Unsubscribe(TObject* owner)
{
    FRecs.erase(std::remove_if(FRecs.begin(), FRecs.end(), [&](const auto& r) { return r->Owner == owner; }),
                FRecs.end());
}

bool TDetectDragObjEvents::DoAction(TExAction* action, TComponent* target, TDragBaseObj* obj, bool execute)
{
    // A handler may subscribe or unsubscribe while it runs: walk a copy of
    // the handlers and skip those gone meanwhile.
    std::vector<TExActionEvent> handlers;
    for (const auto& r : FRecs)
        if (r->ActionHandler.Assigned())
            handlers.push_back(r->ActionHandler);
    for (const TExActionEvent& h : handlers) {
        bool still = std::any_of(FRecs.begin(), FRecs.end(), [&](const auto& r) { return r->ActionHandler == h; });
        if (!still)
            continue;
        bool handled = false;
        try {
            h(action, target, obj, execute, handled);
        } catch (...) {
            // One subscriber's failure is not the others'; the next is asked.
            handled = false;
        }
        if (handled)
            return true;
    }
    return false;
}

bool TDetectDragObjEvents::DetectDragObj(TObject* sender, TObject* control, TDragBaseObj*& obj)
{
    std::vector<TDetectDragObjEvent> detectors;
    for (const auto& r : FRecs)
        if (r->Detector.Assigned())
            detectors.push_back(r->Detector);
    for (const TDetectDragObjEvent& d : detectors) {
        bool handled = false;
        try {
            d(sender, control, obj, handled);
        } catch (...) {
            handled = false;
        }
        if (handled)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------- TExAction

TExAction::TExAction(TExActionList* list) : TComponent(list), FList(list) {}

TExAction::~TExAction()
{
    for (TMenuItem* item : FItems) {
        RemoveFreeNotification(item);
        if (item->OnClick == TNotifyEvent(this, &TExAction::ItemClicked))
            item->OnClick = nullptr;
    }
    FItems.clear();
    if (FList && !FList->Destroying()) {
        auto& a = FList->FActions;
        a.erase(std::remove(a.begin(), a.end(), this), a.end());
    }
}

void TExAction::SetCaption(const std::string& s)
{
    FCaption = s;
    SyncItems();
}

void TExAction::SetImage(const std::string& name, int frame)
{
    FImageName = name;
    FImageFrame = frame;
    // The bound menus show the picture by its index in the shared list.
    SetImageIndex(name.empty() ? -1 : GetResImageIndex(name, frame));
}

void TExAction::SetImageIndex(int i)
{
    FImageIndex = i;
    SyncItems();
}

void TExAction::SetEnabled(bool v)
{
    FEnabled = v;
    SyncItems();
}

void TExAction::SetVisible(bool v)
{
    FVisible = v;
    SyncItems();
}

void TExAction::SetShortCut(TShortCut s)
{
    FShortCut = s;
    SyncItems();
}

void TExAction::BindItem(TMenuItem* item)
{
    if (!item)
        return;
    if (std::find(FItems.begin(), FItems.end(), item) == FItems.end()) {
        FItems.push_back(item);
        FreeNotification(item);
    }
    FActionComponent = item;
    item->OnClick = TNotifyEvent(this, &TExAction::ItemClicked);
    SyncItems();
}

void TExAction::SyncItems()
{
    for (TMenuItem* item : FItems) {
        item->SetCaption(FCaption);
        item->SetImageIndex(FImageIndex);
        item->SetEnabled(FEnabled);
        item->SetVisible(FVisible);
        item->SetShortCut(FShortCut);
    }
}

void TExAction::ItemClicked(TObject*)
{
    Execute();
}

bool TExAction::Update()
{
    return FList ? FList->UpdateAction(this) : false;
}

bool TExAction::Execute()
{
    return FList ? FList->ExecuteAction(this) : false;
}

void TExAction::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation != opRemove)
        return;
    FItems.erase(std::remove(FItems.begin(), FItems.end(), AComponent), FItems.end());
    if (FActionComponent == AComponent)
        FActionComponent = nullptr;
}

// ---------------------------------------------------------------- TExActionList

TExActionList::TExActionList()
{
    SetApplicationKeyHook(TApplicationKeyHook(this, &TExActionList::ShortCutHandler));
    AddRefHelpSystem();
}

TExActionList::~TExActionList()
{
    if (ApplicationKeyHook() == TApplicationKeyHook(this, &TExActionList::ShortCutHandler))
        SetApplicationKeyHook(nullptr);
    DestroyComponents();
    FActions.clear();
    delete FDragObj;
    FDragObj = nullptr;
    RemoveRefHelpSystem();
}

TExAction* TExActionList::RegisterAction(const std::string& name, bool updateNow, TNotifyEvent onUpdate,
                                         TNotifyEvent onExecute)
{
    TExAction* action = FindAction(name);
    if (!action) {
        action = new TExAction(this);
        action->SetName(name);
        FActions.push_back(action);
    }
    action->OnUpdate = onUpdate;
    action->OnExecute = onExecute;
    if (updateNow)
        UpdateAction(action);
    return action;
}

TExAction* TExActionList::FindAction(const std::string& name) const
{
    if (name.empty())
        return nullptr;
    return dynamic_cast<TExAction*>(FindComponent(name));
}

TExAction* TExActionList::Action(int i) const
{
    return i >= 0 && i < ActionCount() ? FActions[size_t(i)] : nullptr;
}

void TExActionList::DetectDragObjFor(TObject* control)
{
    TDragBaseObj* obj = nullptr;
    FSubscribers.DetectDragObj(this, control, obj);
    SetDragObj(obj);
}

void TExActionList::DetectDragObj()
{
    DetectDragObjFor(Screen->ActiveControl());
}

bool TExActionList::ExecuteByName(const std::string& name)
{
    return ExecuteWithDragObj(name, nullptr, FDragObj);
}

bool TExActionList::ExecuteForElement(const std::string& name, TBaseElement* element, int first, int second)
{
    TDragBaseObj obj;
    obj.SetMainElement(element);
    obj.FirstParam = first;
    obj.SecondParam = second;
    return ExecuteWithDragObj(name, nullptr, &obj);
}

bool TExActionList::ExecuteWithDragObj(const std::string& name, TComponent* target, TDragBaseObj* obj)
{
    TExAction* action = FindAction(name);
    if (!action)
        return false;
    if (FSubscribers.DoAction(action, target, obj, true))
        return action->Enabled() && action->Visible();
    if (action->OnExecute.Assigned()) {
        action->OnExecute(action);
        return true;
    }
    return false;
}

void TExActionList::SetDragObj(TDragBaseObj* obj)
{
    if (obj == FDragObj)
        return;
    delete FDragObj;
    FDragObj = obj;
}

bool TExActionList::BindMenuItem(const std::string& name, TMenuItem* item)
{
    if (!item)
        return false;
    TExAction* action = FindAction(name);
    if (!action) {
        item->SetVisible(false);
        return false;
    }
    action->BindItem(item);
    UpdateAction(action);
    return true;
}

bool TExActionList::UpdateAction(TExAction* action)
{
    if (!action)
        return false;
    bool handled = FSubscribers.DoAction(action, action->ActionComponent(), FDragObj, false);
    if (!handled && action->OnUpdate.Assigned()) {
        action->OnUpdate(action);
        handled = true;
    }
    if (!handled)
        action->SetVisible(false);
    return handled;
}

bool TExActionList::ExecuteAction(TExAction* action)
{
    if (!action)
        return false;
    if (FSubscribers.DoAction(action, nullptr, FDragObj, true))
        return true;
    if (action->OnExecute.Assigned()) {
        action->OnExecute(action);
        return true;
    }
    return false;
}

void TExActionList::ShortCutHandler(TShortCut key, bool& handled)
{
    if (handled)
        return;
    TWinControl* active = Screen->ActiveControl();
    // 1. The nearest popup menu up the parent chain, then the active form.
    TPopupMenu* menu = nullptr;
    for (TControl* c = active; c && !menu; c = c->Parent())
        menu = c->PopupMenu();
    if (menu) {
        menu->SetPopupComponent(active);
        TMenuItem* root = menu->Items();
        if (menu->OnPopup.Assigned()) {
            bool builds = root->Count() == 0;
            for (int i = 0; i < root->Count() && !builds; ++i)
                builds = !root->Items(i)->OnClick.Assigned();
            if (builds)
                menu->OnPopup(menu);
        }
        if (TMenuItem* item = FindShortCutItem(root, key)) {
            item->Click();
            handled = true;
            return;
        }
    }
    if (TCustomForm* form = Screen->ActiveForm()) {
        if (TMainMenu* main = form->Menu())
            if (TMenuItem* item = FindShortCutItem(main->Items(), key)) {
                item->Click();
                handled = true;
                return;
            }
    }
    // 2. The actions' own shortcuts, on the drag object of the active
    // control. Handlers give an action its shortcut on update, for the
    // target they see, so the actions are updated for the rebuilt target
    // first. Only keys that can be action shortcuts (function keys, keys
    // with Ctrl or Alt) cost that; plain typing does not.
    uint16_t code = key & 0xFF;
    bool actionKey = (code >= VK_F1 && code < VK_F1 + 24) || (key & (scCtrl | scAlt));
    if (actionKey) {
        DetectDragObj();
        std::vector<TExAction*> actions(FActions);
        for (TExAction* action : actions)
            UpdateAction(action);
        for (TExAction* action : actions) {
            if (action->ShortCut() == key && action->Enabled()) {
                ExecuteAction(action);
                handled = true;
                return;
            }
        }
    }
    // 3. Help, or the find keys of the text views.
    uint16_t vk = key & 0xFF;
    TShiftState shift;
    if (key & scShift)
        shift << ssShift;
    if (key & scCtrl)
        shift << ssCtrl;
    if (key & scAlt)
        shift << ssAlt;
    if (vk == VK_F1 && (key & ~0xFF) == 0) {
        ShowActiveHelp();
        handled = true;
        return;
    }
    handled = HandleFindShortcut(vk, shift);
}

// ---------------------------------------------------------------- process-wide access

TExActionList* AcquireExActionList(TObject*)
{
    if (!g_list)
        g_list = new TExActionList();
    ++g_list->RefCount;
    return g_list;
}

void ReleaseExActionList(TObject* owner)
{
    if (!g_list)
        return;
    try {
        --g_list->RefCount;
        if (owner)
            g_list->Subscribers()->Unsubscribe(owner);
        if (g_list->RefCount <= 0) {
            TExActionList* list = g_list;
            g_list = nullptr;
            delete list;
        }
    } catch (...) {
        // Releasing runs from destructors; nothing may escape.
    }
}

TExActionList* ExActionList()
{
    return g_list;
}

bool ExecuteElementAction(const std::string& name, TBaseElement* element, int first, int second)
{
    return g_list ? g_list->ExecuteForElement(name, element, first, second) : false;
}

bool ExecuteActionForActiveControl(const std::string& name)
{
    if (!g_list)
        return false;
    g_list->DetectDragObj();
    return g_list->ExecuteByName(name);
}

bool DetectActiveDragObj()
{
    if (!g_list)
        return false;
    g_list->DetectDragObj();
    return true;
}

TDragBaseObj* GetCurrentDragObj()
{
    return g_list ? g_list->CurrentDragObj() : nullptr;
}

TDragBaseObj* SetCurrentDragElement(TBaseElement* element)
{
    if (!g_list)
        return nullptr;
    auto* obj = new TDragBaseObj();
    obj->SetMainElement(element);
    g_list->SetDragObj(obj);
    return obj;
}

bool RunInformationByElement(TBaseElement* element)
{
    if (!element || !g_list)
        return false;
    if (!g_list->ExecuteForElement("actRunInformationByElement", element, 0, 0))
        return false;
    TExAction* action = g_list->FindAction("actRunInformationByElement");
    return action && action->Enabled();
}

bool BindActionMenuItem(const std::string& name, TMenuItem* item)
{
    if (!g_list) {
        if (item)
            item->SetVisible(false);
        return false;
    }
    return g_list->BindMenuItem(name, item);
}

bool UpdateActionMenuItem(const std::string& name, TMenuItem* item)
{
    if (!item)
        return false;
    bool handled = false;
    try {
        if (g_list)
            if (TExAction* action = g_list->FindAction(name))
                handled = g_list->Subscribers()->DoAction(action, item, g_list->CurrentDragObj(), false);
    } catch (...) {
        handled = false;
    }
    if (!handled)
        item->SetVisible(false);
    return handled;
}

void FillElementActionMenu(TMenuItem* parent, bool detectFirst, int options)
{
    if (!parent)
        return;
    if (detectFirst && g_list)
        g_list->DetectDragObj();
    for (const TMenuGroup& group : kElementMenuGroups) {
        for (const char* name : group.names) {
            TMenuItemStaticAction* item = nullptr;
            for (int i = 0; i < parent->Count() && !item; ++i) {
                auto* s = dynamic_cast<TMenuItemStaticAction*>(parent->Items(i));
                if (s && s->ActionName == name)
                    item = s;
            }
            bool isCall = std::string_view(name) == kCallAction;
            if (isCall && (options & kElementMenuNoCall)) {
                if (item)
                    item->SetVisible(false);
                continue;
            }
            if (!item) {
                item = new TMenuItemStaticAction(nullptr, name);
                item->OnAdvancedDrawItem = parent->OnAdvancedDrawItem;
                item->OnMeasureItem = parent->OnMeasureItem;
                item->SetGroupIndex(group.group);
                AppendItem(parent, item);
            }
            if (isCall)
                UpdateActionMenuItem(name, item);
            else
                BindActionMenuItem(name, item);
        }
        bool hasSeparator = false;
        for (int i = 0; i < parent->Count() && !hasSeparator; ++i) {
            TMenuItem* it = parent->Items(i);
            hasSeparator = it->IsLine() && it->GroupIndex() == group.group;
        }
        if (!hasSeparator) {
            auto* sep = new TMenuItem(nullptr);
            sep->SetCaption("-");
            sep->OnAdvancedDrawItem = parent->OnAdvancedDrawItem;
            sep->OnMeasureItem = parent->OnMeasureItem;
            sep->SetGroupIndex(group.group);
            AppendItem(parent, sep);
        }
    }
}

