/*
 * Ties one shared phone controller to the client's hub, session, catalogue and windows.
 * StartProgramPhone takes a reference to the controller and installs its callbacks,
 * ProgramPhoneUserChanged gives it the current user's data, and StopProgramPhone takes the wiring
 * down again. Menus are served separately: the action list calls a subscribed object, which sets
 * captions, fills a submenu with an element's numbers and opens the phone window when one is
 * clicked. Two globals, the held flag and that object, carry the state between start and stop.
 */
#include "client/PhoneWiring.h"

#include "IPM/messages/HistoryDatabase.h"
#include "SDK/UnitLog.h"
#include "SDK/UnitPath.h"
#include "SDK/gui/ImageRegistry.h"
#include "catalogue/Catalogs.h"
#include "catalogue/PhoneContacts.h"
#include "catalogue/PhoneNumbers.h"
#include "catalogue/Tags.h"
#include "client/AppContactList.h"
#include "client/ContactList.h"
#include "client/ExActions.h"
#include "client/FormContact.h"
#include "client/KYVForm.h"
#include "client/settings/SettingsDialog.h"
#include "controls/WTButton.h"
#include "phone/SipVoip.h"
#include "phone/ui/FavElements.h"
#include "phone/ui/PhoneCtrl.h"
#include "phone/ui/PhoneWindow.h"
#include "platform/core/cp1251.h"
#include "platform/core/inifile.h"
#include "platform/ui/menus.h"
#include "session/OnlineClient.h"
#include "session/OnlineObjects.h"

namespace {

// Literals here are UTF-8, while captions are kept in CP1251, so Russian text passes through this
// before it reaches an action.
std::string W(const char* Utf8) { return utf8_to_cp1251(Utf8); }

// Looks the controller up afresh and takes no reference. There may be none, so callers test the
// result for null.
TSipPhoneCtrl* Ctrl() { return SipPhoneCtrl(); }

// The element a call action is about: the main element of catalogue 1, 2
// or 24, else the first user of the target.
TBaseElement* CallTarget(TDragBaseObj* Obj)
{
    if (!Obj) return nullptr;
    TBaseElement* main = Obj->GetMainElement();
    if (main && (main->GetCatalogID() == 1 || main->GetCatalogID() == 2 || main->GetCatalogID() == 24)) return main;
    // A main element of another catalogue does not end the search. A null result makes
    // HandleAction hide the call entry.
    for (int i = 0; i < Obj->Count(); ++i)
        if (auto* u = dynamic_cast<TUserElement*>(Obj->GetElement(i))) return u;
    return nullptr;
}

// The element actions of the phone and the numbers submenus they fill.
class TPhoneActions : public TComponent {
public:
    TPhoneActions() : TComponent(nullptr)
    {
        // Paired with ReleaseExActionList in the destructor.
        TExActionList* actions = AcquireExActionList(this);
        actions->RegisterAction("actCallToElement", false);
        actions->RegisterAction("actShowSIPPhone", true);
        actions->Subscribers()->Subscribe(this, nullptr, TExActionEvent(this, &TPhoneActions::HandleAction));
        // Has the action refreshed at once, so that its caption and the F12 shortcut are set
        // before a menu is opened. This needs the subscription made just above.
        if (TExAction* a = actions->FindAction("actShowSIPPhone")) actions->UpdateAction(a);
    }
    ~TPhoneActions() override
    {
        // The list holds a pointer to this object, so the subscription is removed before the
        // reference to the list is given back.
        if (TExActionList* actions = ExActionList()) actions->Subscribers()->Unsubscribe(this);
        ReleaseExActionList(this);
    }

    // Serves two kinds of call: with Execute true it performs the action, otherwise it refreshes
    // the caption, image and state. Handled is set only for the two phone actions, and other names
    // return with it untouched.
    void HandleAction(TExAction* Action, TComponent* Target, TDragBaseObj* Obj, bool Execute, bool& Handled)
    {
        const std::string& name = Action->Name();
        if (name == "actShowSIPPhone") {
            Handled = true;
            if (Execute) {
                std::string number;
                int type = 0;
                TBaseElement* main = Obj ? Obj->GetMainElement() : nullptr;
                TSipPhoneCtrl* ctrl = Ctrl();
                // The number is used only when the lookup reports success. With no main element,
                // no controller or no default number, the window opens without a number.
                if (main && ctrl && GetElementDefaultPhone(ctrl->Catalog(), main, number, type))
                    ShowPhoneWindow(&number, main);
                else
                    ShowPhoneWindow(nullptr, nullptr);
                return;
            }
            Action->SetCaption(W("Телефон"));
            Action->SetShortCut(TextToShortCut("F12"));
            Action->SetImageIndex(GetResIconIndex("SOMFON"));
            Action->SetEnabled(true);
            Action->SetVisible(true);
            return;
        }
        if (name != "actCallToElement") return;
        Handled = true;
        auto* item = dynamic_cast<TMenuItem*>(Target);
        // The numbers become children of the menu item, so a target that is not a TMenuItem counts
        // as having no element, and the action is hidden.
        TBaseElement* element = item ? CallTarget(Obj) : nullptr;
        if (!element) {
            Action->SetCaption("");
            Action->SetVisible(false);
            return;
        }
        if (Execute) return;  // calling happens through the numbers submenu
        Action->SetCaption(W("Позвонить ") + GetQuotedElementName(element));
        Action->SetImage("VOIP_USER_STATUS", 0);
        Action->SetVisible(!element->IsDeleted());
        FillNumbers(item, element);
        // Must follow FillNumbers, which sets the count. An element without numbers leaves the
        // entry visible but disabled.
        Action->SetEnabled(item->Count() > 0);
    }

    // One child per number of the element, each opening the phone with it.
    void FillNumbers(TMenuItem* Item, TBaseElement* Element)
    {
        // The same item is filled again at each refresh; without clearing, the numbers would pile
        // up.
        Item->Clear();
        FElement = Element;
        TPhoneNumbers numbers;
        TSipPhoneCtrl* ctrl = Ctrl();
        LoadElementPhones(ctrl ? ctrl->Catalog() : nullptr, Element, numbers);
        for (int i = 0; i < numbers.Count(); ++i) {
            TPhoneNumber* n = numbers.GetItem(i);
            // The menu item is the child's owner, so nothing here deletes it.
            auto* child = new TMenuItem(Item);
            child->SetCaption(n->Number);
            child->SetImageIndex(GetResImageIndex("PHONE_TYPES", n->Type));
            child->OnClick = TNotifyEvent(this, &TPhoneActions::NumberClick);
            Item->Add(child);
        }
        Item->SetEnabled(Item->Count() > 0);
    }
    void NumberClick(TObject* Sender)
    {
        auto* item = dynamic_cast<TMenuItem*>(Sender);
        if (!item) return;
        // The caption is the number itself, as FillNumbers set it. Adding any decoration to the
        // caption there would change what is passed to the phone.
        const std::string number = item->Caption();
        ShowPhoneWindow(&number, FElement);
    }

private:
    // The element of the latest FillNumbers call, not owned here. NumberClick passes it to the
    // phone window along with the number.
    TBaseElement* FElement = nullptr;
};

// The settings window's page of the voice options.
constexpr uint8_t kSettingsPageVoice = 7;

TPhoneActions* GActions = nullptr;
bool GHeld = false;

}  // namespace

std::string ProgramSipHost(TKYVForm* Hub)
{
    // An empty catalogue value counts as missing and leads to the ini file, as does a null Hub.
    std::string host = Hub ? ReadSettingValue(Hub->CatalogClient, "KYV_SERVERS", "sip_host", "") : "";
    if (host.empty()) {
        // GetIniFilePath returns CP1251, so the path is converted to UTF-8 for TIniFile.
        TIniFile ini(cp1251_to_utf8(GetIniFilePath()));
        host = ini.ReadString("Connecting", "sip_host", "");
    }
    return host;
}

void StartProgramPhone(TKYVForm* Hub)
{
    // A second start is ignored, so one reference is taken and StopProgramPhone gives back exactly
    // one.
    if (GHeld) return;
    TSipPhoneCtrl* ctrl = AcquireSipPhoneCtrl();
    GHeld = true;
    // The callbacks capture nothing and look up the hub, window or session each time they run.
    // They can therefore outlast the Hub passed here, and they follow a main window made later.
    ctrl->OnButtonFrame = [](int Frame) {
        TKYVForm* hub = KYVForm();
        TFormContact* main = hub ? hub->MainWindow() : nullptr;
        if (main && main->bOpenPhone) main->bOpenPhone->SetImageIndex(GetResImageIndex("BTN_SIPPHONE", Frame));
    };
    ctrl->OwnDoNotDisturb = [] {
        TKYVForm* hub = KYVForm();
        // Without a hub, a session or a user catalogue the answer is "not set", so the flag is
        // read only from the signed-in user's own element.
        if (!hub || !hub->OnlineClient() || !UsersCatalog()) return false;
        auto* own = dynamic_cast<TUserElement*>(UsersCatalog()->FindElement(static_cast<int>(hub->OnlineClient()->UserId())));
        return own && (own->StatusFlags() & kStatusFlagDND) != 0;
    };
    ctrl->IsOrdinaryContact = [](TBaseElement* E) {
        TKYVForm* hub = KYVForm();
        TContactList* list = hub ? hub->ContactList() : nullptr;
        TBaseUser* user = list && E ? list->FindUser(E->ID()) : nullptr;
        // A user missing from the contact list is not an ordinary contact, nor is one whose group
        // kind is other than 0.
        return user && TBaseContactList::GroupKind(user) == 0;
    };
    ctrl->ResendStatus = [] {
        if (TKYVForm* hub = KYVForm(); hub && hub->OnlineClient()) hub->OnlineClient()->ResendStatus();
    };
    ctrl->SessionOnline = [] { return IsOnlineClientOnline(); };
    ctrl->UserFullName = [](uint32_t Id) -> std::string {
        auto* u = UsersCatalog() ? dynamic_cast<TUserElement*>(UsersCatalog()->FindElement(static_cast<int>(Id))) : nullptr;
        return u ? u->GetFullName() : std::string();
    };
    // The settings window's voice page, and the directory at the element
    // of the phone's active list (the directory's own page without one).
    ctrl->OnShowSettings = [] { ShowSettingsDialog(kSettingsPageVoice); };
    // What the settings window saves on its voice pages reaches the phone
    // at once.
    SettingsContext().ApplyPhoneOption = [](const std::string& Key, const std::string& Value) {
        if (TSipPhoneCtrl* c = Ctrl()) c->ApplyOption(Key, Value);
    };
    ctrl->OnShowDirectory = [](TBaseElement* E) {
        // The form action runs in two cases: there is no element, or the element action returned
        // false.
        if (!E || !ExecuteElementAction("actRunInformationByElement", E, 0, 0))
            if (TExActionList* actions = ExActionList()) actions->ExecuteByName("actRunInformationForm");
    };
    // Unlike the callbacks, these two are taken from Hub once, at start; a null Hub leaves them as
    // they were.
    if (Hub) {
        ctrl->CatContainer = Hub->CatViewContainer;
        ctrl->Model = Hub->CatalogClient;
    }
    if (!GActions) GActions = new TPhoneActions();
}

void ProgramPhoneUserChanged(TKYVForm* Hub)
{
    TSipPhoneCtrl* ctrl = Ctrl();
    if (!ctrl || !Hub) return;
    // A failure is logged and goes no further, so the user change itself carries on. The steps
    // after the failing one are not run.
    try {
        ctrl->LoadSettings();
        ctrl->SetServerHost(ProgramSipHost(Hub));
        if (Hub->OnlineObjects()) ctrl->Favourites = Hub->OnlineObjects()->GetObject(kFavouritesTypeCode, true);
        ctrl->SetDatabase(Hub->HistoryDatabase() ? Hub->HistoryDatabase()->Bridge() : nullptr);
    } catch (const std::exception& E) {
        WriteLog(std::string("Phone.UserChanged ") + E.what());
    }
}

void ProgramPhoneOffline()
{
    if (TSipPhoneCtrl* ctrl = Ctrl()) {
        // Only the password is emptied and the phone set offline; the controller and the reference
        // to it stay.
        ctrl->UserAgent().Account().Password.clear();
        ctrl->SetOnline(false);
    }
}

void StopProgramPhone()
{
    // Done even when no controller is held. The destructor unsubscribes, so the action list no
    // longer calls into the object, and deleting a null pointer does nothing.
    delete GActions;
    GActions = nullptr;
    if (!GHeld) return;
    GHeld = false;
    // This hook lives in the settings context and not in the controller, so it has to be cleared
    // separately.
    SettingsContext().ApplyPhoneOption = nullptr;
    // The window holds a reference of its own: it goes first, so the
    // controller and the call-history synchroniser it brought end here,
    // before the history database closes under a send still answering.
    if (TFormKYVSIPPhone* w = PhoneWindow()) delete w;
    ReleaseSipPhoneCtrl();
}

std::string ProgramPhoneStatusSuffix()
{
    TSipPhoneCtrl* ctrl = Ctrl();
    return ctrl ? ctrl->StatusSuffix() : std::string();
}

void OpenProgramPhone()
{
    // Without a controller the call does nothing.
    if (Ctrl()) ShowPhoneWindow(nullptr, nullptr);
}
