/*
 * Keeps one catalogue window and routes to it what the rest of the client asks for. Actions arrive
 * at DoAction and bus messages at BusMessage; both can lead to ShowCatalogue or ShowElement, which
 * create the window through EnsureForm on first use and reuse it afterwards. FForm is the shared
 * state: it returns to null when the window goes, through Notification or FormGone, so code that
 * does not call EnsureForm tests it first. Phone book messages rebuild that catalogue from the
 * server-kept object. Collaborators come from the viewer's own fields or, failing those, from
 * KYVForm.
 */
#include "catalogue/views/CatalogViewer.h"

#include <algorithm>

#include "IPM/messages/ElementComments.h"
#include "SDK/KYVEvents.h"
#include "SDK/UnitIniFile.h"
#include "SDK/UnitLog.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/CatalogIDs.h"
#include "catalogue/Catalogs.h"
#include "catalogue/PhoneContacts.h"
#include "catalogue/PhoneNumbers.h"
#include "catalogue/views/CatControls.h"
#include "catalogue/views/CatalogWindow.h"
#include "catalogue/views/CatContainer.h"
#include "catalogue/views/DirectoryInput.h"
#include "catalogue/views/DirectoryPrompt.h"
#include "catalogue/views/PhoneBook.h"
#include "catalogue/views/PhoneContactEditor.h"
#include "client/AppContactList.h"
#include "client/ContactList.h"
#include "client/ExActions.h"
#include "client/FormGetFolder.h"
#include "client/KYVForm.h"
#include "platform/core/cp1251.h"
#include "platform/core/inifile.h"
#include "platform/ui/clipbrd.h"
#include "session/OnlineObjects.h"

namespace {

// The most recently constructed viewer. A viewer being destroyed clears it only while it still
// points to that viewer, so a newer one stays reachable.
TCatalogViewer* g_viewer = nullptr;

// These names must match the strings compared in DoAction; a name present only here would be
// registered but left unhandled.
const char* const kViewerActions[] = {"actRunInformationForm", "actRunInformationByElement",
                                      "actAddUserToContactList", "actEditPhoneContact"};

// Catalogues the window shows: organisations, users, regions, departments
// and the phone book.
bool IsShownCatalog(int number)
{
    return number == kCatOrgs || number == kCatUsers || number == kCatRegions || number == kCatSections ||
           number == kCatPhoneContacts;
}

bool CanShow(const TBaseElement* e)
{
    return e && IsShownCatalog(e->GetCatalogID());
}

std::string ProfilePath(const TCatalogViewer* viewer)
{
    return viewer->ProfileFile.empty() ? GetProfileIniPath() : viewer->ProfileFile;
}

}  // namespace

TCatalogViewer* CatalogViewer()
{
    return g_viewer;
}

TCatalogViewer::TCatalogViewer(TComponent* owner) : TComponent(owner)
{
    g_viewer = this;
    FActions = AcquireExActionList(this);
    for (const char* name : kViewerActions)
        FActions->RegisterAction(name, false);
    FActions->Subscribers()->Subscribe(this, nullptr, TExActionEvent(this, &TCatalogViewer::DoAction));
    FListener = std::make_unique<TKYVEvents>();
    FListener->SetOnBusMessage(TBusMessageEvent(this, &TCatalogViewer::BusMessage));
    // Contact cards put a copy button behind e-mail addresses.
    std::string suffix =
            W("&nbsp;<a href=\"?clipbrdcopy:__TAG_VALUE__\" ><img src=\"?res:QUOTE_COPY#1\" title=\"Копировать email\"></a>");
    // The marker is 13 characters long, so the replacement turns "?clipbrdcopy:__TAG_VALUE__" into
    // "?clipbrdcopy:[DATA]". The marker has to stay in the literal above: if it were not found,
    // replace would throw.
    const size_t at = suffix.find("__TAG_VALUE__");
    suffix.replace(at, 13, "[DATA]");
    SetContactCardEmailSuffix(suffix);
    LoadSplitters();
    // The phone book's object joins the server-kept objects now, so that
    // it is read from their cache and fetched with them.
    PhoneBookObject();
}

TCatalogViewer::~TCatalogViewer()
{
    // The listener goes first, so that no bus message reaches the viewer while its window is being
    // freed.
    FListener.reset();
    if (FForm) {
        TFormCatalogue* form = FForm;
        // FForm is cleared before the form is freed, so a call to FormGone or Notification during
        // the destruction finds nothing left to do.
        FForm = nullptr;
        RemoveFreeNotification(form);
        form->Free();
    }
    ReleaseExActionList(this);
    if (g_viewer == this)
        g_viewer = nullptr;
}

// The window belongs to the main form when there is one, and can be freed by it. This call,
// requested by FreeNotification in EnsureForm, keeps FForm from dangling.
void TCatalogViewer::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FForm)
        FForm = nullptr;
}

// Lets a window drop out of the viewer without being freed here. Any form other than the current
// one is ignored, and the next request makes a new window.
void TCatalogViewer::FormGone(TFormCatalogue* form)
{
    if (form == FForm) {
        RemoveFreeNotification(form);
        FForm = nullptr;
    }
}

// A client set on the viewer wins over the one of the main form; with neither, the answer is
// nullptr and callers must cope. OnlineObjects, ContactList, CatalogContainer and OnlineClient
// below choose in the same way.
TBaseCatalogClient* TCatalogViewer::CatalogClient() const
{
    if (FClient)
        return FClient;
    return KYVForm() ? KYVForm()->CatalogClient : nullptr;
}

TOnlineObjContainer* TCatalogViewer::OnlineObjects() const
{
    if (FObjects)
        return FObjects;
    return KYVForm() ? KYVForm()->OnlineObjects() : nullptr;
}

TBaseContactList* TCatalogViewer::ContactList() const
{
    if (FList)
        return FList;
    return KYVForm() ? static_cast<TBaseContactList*>(KYVForm()->ContactList()) : nullptr;
}

TBaseCatContainer* TCatalogViewer::CatalogContainer() const
{
    if (FContainer)
        return FContainer;
    return KYVForm() ? KYVForm()->CatViewContainer : nullptr;
}

TOnlineClient* TCatalogViewer::OnlineClient() const
{
    if (FOnline)
        return FOnline;
    return KYVForm() ? KYVForm()->OnlineClient() : nullptr;
}

TOnlineObjInfo* TCatalogViewer::PhoneBookObject() const
{
    TOnlineObjContainer* objects = OnlineObjects();
    return objects ? objects->GetObject(kPhoneBookObjectType, true) : nullptr;
}

// Does nothing until both the object and the catalogue client exist. The leading :: in the call is
// needed because this method's name hides the free function of the same name.
void TCatalogViewer::RebuildPhoneBook()
{
    TOnlineObjInfo* object = PhoneBookObject();
    TBaseCatalogClient* client = CatalogClient();
    if (!object || !client)
        return;
    ::RebuildPhoneBook(client->GetOrCreateCatalog(kCatPhoneContacts), object->Tags());
}

// ---------------------------------------------------------------- splitters

void TCatalogViewer::LoadSplitters()
{
    // Without a path the fields keep their present values. With one, a missing key gives 0, 90 or
    // 100. The section and key names must stay the same as in SaveSplitters, or stored positions
    // would be lost.
    const std::string path = ProfilePath(this);
    if (path.empty())
        return;
    TIniFile ini(path);
    SplitterLeft = ini.ReadInteger(kCatalogueSection, "Splitter", 0);
    SplitComment = ini.ReadInteger(kCatalogueSection, "SplitCmH", 90);
    SplitPhoneBook = ini.ReadInteger(kCatalogueSection, "SplitPhBH", 100);
}

void TCatalogViewer::SaveSplitters()
{
    const std::string path = ProfilePath(this);
    if (path.empty())
        return;
    TIniFile ini(path);
    ini.WriteInteger(kCatalogueSection, "Splitter", SplitterLeft);
    ini.WriteInteger(kCatalogueSection, "SplitCmH", SplitComment);
    ini.WriteInteger(kCatalogueSection, "SplitPhBH", SplitPhoneBook);
}

// ---------------------------------------------------------------- the window

TFormCatalogue* TCatalogViewer::EnsureForm()
{
    if (!FForm) {
        // Without an application object the window has no owner, and then the viewer's destructor
        // is what frees it.
        FForm = new TFormCatalogue(Application ? Application->MainForm() : nullptr, this);
        FreeNotification(FForm);
    }
    return FForm;
}

void TCatalogViewer::ShowCatalogue()
{
    TFormCatalogue* form = EnsureForm();
    form->SetPickMode(false);
    form->ShowElement(nullptr);
    form->ShowWindow();
}

// An id of 0 asks for the window in pick mode with no element shown. Other ids go to ShowElement,
// which turns pick mode off again; a negative one ends there in the "not found" message.
void TCatalogViewer::ShowUser(int id)
{
    if (id == 0) {
        TFormCatalogue* form = EnsureForm();
        form->SetPickMode(true);
        form->ShowElement(nullptr);
        form->ShowWindow();
        return;
    }
    ShowElement(kCatUsers, id, std::to_string(kCatUsers) + ":" + std::to_string(id));
}

// The reference serves only the message text; the lookup uses catalog and id. A missing client, a
// catalogue the window does not show, an id of 0 or less and an unknown element all end in the
// same warning and false. Only users can be shown before they are known.
bool TCatalogViewer::ShowElement(int catalog, int id, const std::string& reference)
{
    TBaseCatalogClient* client = CatalogClient();
    TBaseElement* element = nullptr;
    if (client && IsShownCatalog(catalog) && id > 0) {
        element = client->FindElement(id, catalog);
        // A user the model does not know yet becomes a placeholder that the
        // catalogue receiver asks the server for.
        if (!element && catalog == kCatUsers)
            if (TBaseCatalog* users = client->GetOrCreateCatalog(kCatUsers))
                element = users->FindOrAddElement(id);
    }
    if (!element) {
        DirectoryMessage(nullptr, {}, W("Элемент № ") + reference + W(" в справочнике не найден"), mtWarning,
                         {mbOK});
        return false;
    }
    TFormCatalogue* form = EnsureForm();
    form->SetPickMode(false);
    form->ShowElement(element);
    form->ShowWindow();
    return true;
}

// ---------------------------------------------------------------- commands

bool TCatalogViewer::RunCommand(const std::string& text)
{
    // The answer tells whether the text was a command, not whether it succeeded: a reference to a
    // missing element shows a warning and still counts as handled. Only text that parses to None
    // gives false.
    const TDirectoryCommand cmd = ParseDirectoryCommand(text);
    switch (cmd.Kind) {
    case TDirectoryCommandKind::About:
        if (!cmd.Valid) {
            DirectoryMessage(nullptr, {}, W("Элемент № ") + TrimText(cmd.Reference) + W(" в справочнике не найден"),
                             mtWarning, {mbOK});
            return true;
        }
        ShowElement(cmd.Catalog, cmd.ID, TrimText(cmd.Reference));
        return true;
    case TDirectoryCommandKind::ClipboardCopy:
        Clipboard()->SetAsText(cmd.Text);
        return true;
    case TDirectoryCommandKind::SearchCatalog:
        ShowCatalogue();
        // The search is pressed after ShowCatalogue, because that call creates the window if there
        // was none.
        if (FForm)
            FForm->PressSearch();
        return true;
    case TDirectoryCommandKind::None:
        break;
    }
    return false;
}

// For catalogue, image and object messages WParam says which catalogue or object type is meant,
// and others pass without effect. Updates of the window are skipped while there is none; it is not
// created just to be refreshed.
void TCatalogViewer::BusMessage(TObject* /*sender*/, TMessage& message)
{
    switch (message.Msg) {
    case RM_CATALOG_CHANGED:
        if (FForm && message.WParam == static_cast<WPARAM>(kCatPhoneContacts))
            FForm->PhoneTree->Reload();
        break;
    case RM_IMAGE_CHANGED:
        if (message.WParam == static_cast<WPARAM>(kCatUsers) && FForm)
            FForm->UpdateLiveMessage();
        break;
    case RM_ONLINEOBJ_LOADED:
        if (message.WParam == kPhoneBookObjectType) {
            WriteLog(W("Загружен объект телефонных контактов"));
            RebuildPhoneBook();
        }
        break;
    case RM_ONLINEOBJ_CHANGED:
        if (message.WParam == kPhoneBookObjectType) {
            WriteLog(W("Список телефонных контактов изменился"));
            auto* object = reinterpret_cast<TOnlineObjInfo*>(message.LParam);
            // Only the server's copy rebuilds the catalogue: a change made
            // here is in the catalogue already.
            if (object && (object->Flags & kObjFlagMerging))
                RebuildPhoneBook();
        }
        break;
    case RM_ONLINEOBJ_RCVED_NOTMOD:
        if (message.WParam == kPhoneBookObjectType)
            WriteLog(W("Список телефонных контактов не изменился"));
        break;
    case RM_RUN_COMMAND:
        // A Result other than 0 means that another listener has already taken the command. Setting
        // it to 1 claims the command in turn, so it is not run twice by listeners that make the
        // same test. LParam points to the sender's string, which is read only during this call.
        if (message.Result == 0 && message.LParam) {
            const auto* text = reinterpret_cast<const std::string*>(message.LParam);
            if (RunCommand(*text))
                message.Result = 1;
        }
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------- actions

void TCatalogViewer::DoAction(TExAction* action, TComponent* /*target*/, TDragBaseObj* obj, bool execute,
                              bool& handled)
{
    // Each action below works in two modes: with execute false it sets the caption, image and
    // state, with execute true it does the work. Either way handled is set for a known name, even
    // if the action is unavailable, so that later subscribers can leave it alone.
    if (handled || !action)
        return;
    const std::string& name = action->Name();
    TBaseElement* main = obj ? obj->GetMainElement() : nullptr;
    if (name == "actRunInformationForm") {
        handled = true;
        if (execute) {
            ShowCatalogue();
            return;
        }
        action->SetCaption(W("Справочник"));
        action->SetShortCut(TextToShortCut("Ctrl+F1"));
        action->SetImage("BTN_CATVIEW", 0);
        action->SetEnabled(true);
        action->SetVisible(true);
    } else if (name == "actRunInformationByElement") {
        handled = true;
        TBaseElement* first = nullptr;
        for (int i = 0; obj && i < obj->Count() && !first; ++i)
            if (CanShow(obj->GetElement(i)))
                first = obj->GetElement(i);
        // A main element from a catalogue the window does not show disables the action, even if
        // the list holds a user. Without a main element, the first showable one in the list is
        // enough. With no object at all the loop does not run and the action is unavailable.
        const bool available = (main ? CanShow(main) : true) && first;
        // Availability is tested again here, since execution may be asked for without a preceding
        // update of the state.
        if (execute) {
            if (available)
                ShowElement(first->GetCatalogID(), first->ID(),
                            std::to_string(first->GetCatalogID()) + ":" + std::to_string(first->ID()));
            return;
        }
        action->SetCaption(W("Справочник"));
        action->SetShortCut(TextToShortCut("Ctrl+F1"));
        action->SetImage("BTN_CATVIEW", 0);
        action->SetEnabled(available);
        action->SetVisible(available);
    } else if (name == "actAddUserToContactList") {
        handled = true;
        auto* user = dynamic_cast<TUserElement*>(main);
        TBaseContactList* list = ContactList();
        // The cast gives null both for no main element and for one that is not a user, so the list
        // is asked only about real users.
        const bool available = user && list && list->CanAddToOutsideGroup(user);
        if (execute) {
            if (available) {
                TContactItems items;
                items.Items.push_back(user);
                (new TFormGetFolder(nullptr))->AddToContacts(list, nullptr, &items);
            }
            return;
        }
        action->SetCaption(W("Добавить в Контакты"));
        action->SetImage("BTN_NEWCONTACT", 0);
        action->SetEnabled(available);
        action->SetVisible(available);
    } else if (name == "actEditPhoneContact") {
        handled = true;
        // The element's class decides here, not its catalogue number; a null main element also
        // gives false.
        const bool available = dynamic_cast<TPhoneCntElement*>(main) != nullptr;
        if (execute) {
            if (available)
                EditPhoneContact(main);
            return;
        }
        action->SetCaption(W("Редактировать контакт"));
        action->SetImage("PENCIL_INSTATUS", 0);
        action->SetEnabled(available);
        action->SetVisible(available);
    }
}

bool OwnCommentsAvailable()
{
    return ControlComments() != nullptr;
}

std::string ElementOwnComment(const TBaseElement* Element)
{
    // Comments are kept by id and catalogue together, as unsigned numbers. Ids of 0 or less are
    // stopped before the cast, which would turn -1 into 4294967295.
    if (!Element || Element->ID() <= 0)
        return std::string();
    return GetElementComment(static_cast<uint32_t>(Element->ID()), static_cast<uint32_t>(Element->GetCatalogID()));
}

void StoreElementOwnComment(const TBaseElement* Element, const std::string& Text)
{
    if (!Element || Element->ID() <= 0)
        return;
    // Only blanks and line ends at the tail are cut: " call \r\n" is stored as " call". A text
    // made of nothing else is passed on as an empty string.
    size_t end = Text.size();
    while (end > 0 && (Text[end - 1] == ' ' || Text[end - 1] == '\t' || Text[end - 1] == '\r' || Text[end - 1] == '\n'))
        --end;
    SetElementComment(static_cast<uint32_t>(Element->ID()), static_cast<uint32_t>(Element->GetCatalogID()),
                      Text.substr(0, end));
}
