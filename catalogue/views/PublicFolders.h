#pragma once
// Shared file folders and the network's web links.
//
// A firm can give its users folders on a share: one for all files, one per
// user (with an incoming folder), one per pair of users, per department and
// per task. The share is a local path where the desktop has it mounted (the
// settings' root_folder). The portal and the business web service are web
// addresses from the settings catalogue. Everything is offered as named
// element actions that menus and hot buttons run on a target.
//
// Folder layout under the root R (R ends in "/"):
//   all files           R "Файлы/"
//   a user              R "Пользователи/" id "/"
//   a user's incoming   the user's folder "!!Входящие " full name
//   two users           R "Пользователи/" smaller id "c/" larger id "/"
//   a department        R "Отделы/" id "/"
//   a task              R "Задачи/" task key "/"
// Names that come from server data (a full name, a task key) are made
// valid file names (no "/", "\", control characters), "." and ".." are
// refused, and a built path never leaves the root. A "<folder>.lnk" beside
// a folder is a symbolic link that is followed to a directory only.
//
// Web addresses open only as http or https, and an address is never
// logged: it may carry the web session id.
//
// GUI thread only. Texts are windows-1251; file names on disk UTF-8.

#include <memory>
#include <string>

#include "SDK/SortLists.h"
#include "platform/core/object.h"

class TBaseCatalogClient;
class TBaseElement;
class TDragBaseObj;
class TExAction;
class TExActionList;
class TKYVEvents;
struct TMessage;

class TPublicFiles : public TComponent {
public:
    TPublicFiles();
    ~TPublicFiles() override;

    // The model the settings and the current user come from; nullptr
    // detaches. Unchanged: nothing.
    void SetCatalogClient(TBaseCatalogClient* client);
    TBaseCatalogClient* CatalogClient() const { return FClient; }

    // Reads "KYV_PUBLIC_FOLDERS" again and tells the subscribers and the
    // hot bar.
    void LoadFolderSettings();
    // Settings loaded and the root allowed.
    bool IsEnabled() const { return FLoaded && FRootAllowed; }
    // IsEnabled stored and answered.
    bool UpdateEnabled();
    const std::string& RootFolder() const { return FRoot; }

    // The folders of the layout above; empty when a name from server data
    // cannot be a folder name (or the element is not a user).
    std::string GetAllFilesFolder() const;
    std::string GetUserFolder(int userId) const;
    std::string GetInboxFolder(const TBaseElement* user) const;
    std::string GetSharedFolder(int userA, int userB) const;
    std::string GetSectionFolder(int sectionId) const;
    std::string GetTaskFolder(const std::string& taskKey) const;

    // The portal page of an element (0: the main page), placeholders
    // replaced; empty without a model or an address.
    std::string GetPortalUrl(int elementId) const;
    void UpdatePortalAvailability();
    bool PortalAvailable() const { return FPortal; }
    // Reads the business web service address and shows or hides its hot
    // button.
    void LoadKvironUrl();
    const std::string& KvironUrl() const { return FKvironUrl; }
    // "__ID__" and "__SESSION_ID__", every occurrence.
    std::string ReplaceSessionPlaceholders(std::string url) const;

    // Opens the folder in the file manager, making it (and, when the folder
    // is missing, `parent` first) when needed. True when a folder opened.
    bool OpenFolder(const std::string& folder, const std::string& parent);

    // Subscribers told after every settings load (owned here).
    TNotifyEvents& ChangeSubscribers() { return FSubscribers; }

    // The element-action handler (answers the names this component
    // registers).
    void DoAction(TExAction* action, TComponent* target, TDragBaseObj* obj, bool execute, bool& handled);

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    void BusMessage(TObject* sender, TMessage& message);
    int FolderPicture();
    bool RunFolderAction(TExAction* action, TDragBaseObj* obj, bool execute);
    bool RunWebAction(TExAction* action, TDragBaseObj* obj, bool execute);
    bool OpenWebAddress(const std::string& url);
    void ShowFailure(const std::string& text);

    std::unique_ptr<TKYVEvents> FListener;
    std::string FRoot;  // ends in "/"; empty until loaded
    TBaseCatalogClient* FClient = nullptr;  // free notification
    bool FLoaded = false;
    bool FEnabled = false;
    bool FRootAllowed = false;
    int FReserved = 0;
    int FFolderPicture = -1;
    TExActionList* FActions = nullptr;  // shared, referenced
    TNotifyEvents FSubscribers;
    bool FPortal = false;
    std::string FKvironUrl;
};

// ---------------------------------------------------------------- process-wide

// The one instance, made on first use; one reference more.
TPublicFiles* AcquirePublicFiles();
// One reference less; the last frees it.
void ReleasePublicFiles();
TPublicFiles* PublicFiles();
bool IsPublicFilesEnabled();
bool UpdatePublicFilesEnabled();
bool IsOrdalisAvailable();
bool OpenTaskFolder(const std::string& taskKey);

// ---------------------------------------------------------------- helpers

// A text from server data as one folder name: MakeValidFileName, control
// characters to blanks, trimmed; empty when nothing usable remains ("",
// ".", "..").
std::string SafeFolderName(const std::string& text);
// Whether `path` names the root itself or a place below it, by its
// components ("." and ".." resolved without touching the disk).
bool IsPathUnderRoot(const std::string& path, const std::string& root);

