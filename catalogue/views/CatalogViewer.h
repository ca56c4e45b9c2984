#pragma once
// The directory's process-wide owner. It makes the directory window on
// demand, keeps the window's splitter positions, answers the element
// actions that open the directory, add a user to the contact list and edit
// a phone contact, keeps the private phone book (catalogue 24) in step with
// its copy on the server, and acts on the directory's link commands
// ("about:", "?clipbrdcopy:", "?search:cat") that reach it on the bus.
//
// Made by the main window; the model, the server-kept objects and the
// contact list are given to it (or taken from the hub when not given).
//
// GUI thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/core/object.h"

class TBaseCatalogClient;
class TBaseContactList;
class TBaseCatContainer;
class TBaseElement;
class TDragBaseObj;
class TExAction;
class TExActionList;
class TFormCatalogue;
class TKYVEvents;
class TOnlineObjContainer;
class TOnlineObjInfo;
class TOnlineClient;
struct TMessage;

// Profile keys of the window (section "FormCatalogue").
inline constexpr const char* kCatalogueSection = "FormCatalogue";

class TCatalogViewer : public TComponent {
public:
    explicit TCatalogViewer(TComponent* owner = nullptr);
    ~TCatalogViewer() override;

    // Where the model, the server-kept objects and the contact list come
    // from; nullptr: the hub's.
    void SetCatalogClient(TBaseCatalogClient* client) { FClient = client; }
    void SetOnlineObjects(TOnlineObjContainer* objects) { FObjects = objects; }
    void SetContactList(TBaseContactList* list) { FList = list; }
    void SetOnlineClient(TOnlineClient* client) { FOnline = client; }
    void SetCatalogContainer(TBaseCatContainer* container) { FContainer = container; }
    TBaseCatContainer* CatalogContainer() const;
    TOnlineClient* OnlineClient() const;
    TBaseCatalogClient* CatalogClient() const;
    TOnlineObjContainer* OnlineObjects() const;
    TBaseContactList* ContactList() const;
    // The profile the splitter keys live in (empty: none kept).
    std::string ProfileFile;

    // The phone book's server object (made on first use); nullptr without
    // the server-kept objects.
    TOnlineObjInfo* PhoneBookObject() const;
    // Rebuilds the phone-contact catalogue from the server object.
    void RebuildPhoneBook();

    // Opens the window: on the users catalogue's element `id`, or, for 0,
    // in pick mode with nothing selected.
    void ShowUser(int id);
    // Opens the window on the whole directory, nothing selected.
    void ShowCatalogue();
    // Opens the window on an element; false (with the "not found" message)
    // when it cannot be shown. A user that is not known yet is made as a
    // placeholder the receiver asks the server for.
    bool ShowElement(int catalog, int id, const std::string& reference);
    // The window while it is open.
    TFormCatalogue* Form() const { return FForm; }
    // Makes the window when missing (not shown).
    TFormCatalogue* EnsureForm();

    // Splitter positions: the left panel's width (0: as designed), the
    // comment panel's and the phone book's heights.
    int SplitterLeft = 0;
    int SplitComment = 90;
    int SplitPhoneBook = 100;
    void LoadSplitters();
    void SaveSplitters();

    // The action handler and the bus handler (public for the tests that
    // drive them as the action list and the bus do).
    void DoAction(TExAction* action, TComponent* target, TDragBaseObj* obj, bool execute, bool& handled);
    void BusMessage(TObject* sender, TMessage& message);
    // Acts on a link command; true when it was one of the directory's.
    bool RunCommand(const std::string& text);

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    friend class TFormCatalogue;
    void FormGone(TFormCatalogue* form);

    TBaseCatalogClient* FClient = nullptr;  // not owned
    TOnlineObjContainer* FObjects = nullptr;  // not owned
    TBaseContactList* FList = nullptr;  // not owned
    TOnlineClient* FOnline = nullptr;  // not owned
    TBaseCatContainer* FContainer = nullptr;  // not owned
    TFormCatalogue* FForm = nullptr;  // owned by the application's main form (free notification)
    std::unique_ptr<TKYVEvents> FListener;
    TExActionList* FActions = nullptr;  // shared, referenced
};

// The viewer while one exists (the newest made).
TCatalogViewer* CatalogViewer();

// The user's own comment on an element (the element comments' store, which
// follows him to his other installations); empty without the store or
// without an element.
bool OwnCommentsAvailable();
std::string ElementOwnComment(const TBaseElement* Element);
// Stores the text without trailing blanks as the element's own comment.
void StoreElementOwnComment(const TBaseElement* Element, const std::string& Text);
