/*
 * Opens shared file folders and web pages on behalf of a fixed set of actions. The client's
 * settings supply the folder root and the web addresses; the folder getters build paths below that
 * root, and OpenFolder checks a path, creates it if needed and shows it in the file manager. An
 * action reaches DoAction in one of two modes: a query that sets its caption and state, or an
 * execution that opens the target. Bus messages reload the settings that changed. A single
 * reference-counted instance serves the whole process, and the free functions at the end answer
 * false or null without it.
 */
#include "catalogue/views/PublicFolders.h"

#include "catalogue/views/DirectoryPrompt.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "SDK/KYVEvents.h"
#include "SDK/UnitLog.h"
#include "SDK/gui/ImageRegistry.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/CatalogIDs.h"
#include "catalogue/Catalogs.h"
#include "catalogue/Tags.h"
#include "client/ExActions.h"
#include "client/FormContact.h"
#include "client/HotButtons.h"
#include "platform/core/cp1251.h"
#include "platform/os/shell.h"
#include "platform/ui/dialogs.h"

namespace fs = std::filesystem;

namespace {

// The constructor registers these names and DoAction recognises them. A new folder action also
// needs a branch in RunFolderAction; without one its caption stays empty and it is hidden.
const char* const kActionNames[] = {
        "actRunPublicUserFolder", "actRunPublicFolderWithUser", "actRunPublicSectionFolder", "actRunAllPublicFolder",
        "actRunMyPublicFolder",   "actRunMySectionPublicFolder", "actRunOrdalisMain",        "actRunOrdalisElement",
        "actRunKvironUrl",        "actRunKvironUrlsearch",       "actRunKvironUrlsettings",  "actRunKvironUrlmaingroup",
        "actRunKvironUrluser"};

// The folder messages wrap here.
constexpr size_t kMessageColumns = 40;

// The instance exists from the first AcquirePublicFiles until the matching last
// ReleasePublicFiles.
TPublicFiles* g_instance = nullptr;
int g_references = 0;

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty: it would match at every position and
// the loop would not end.
void ReplaceAll(std::string& text, const std::string& what, const std::string& with)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// Breaks the text into lines of at most `columns` characters at blanks (a
// longer word stays whole on its own line).
std::string WrapAt(const std::string& text, size_t columns)
{
    // With 10 columns, "aaa bbb cccc" first gathers "aaa bbb" (7 characters); adding "cccc" would
    // make 7 + 1 + 4 = 12, so the line is closed and "cccc" starts the next one.
    std::string out, line;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t blank = text.find(' ', pos);
        const std::string word = text.substr(pos, blank == std::string::npos ? std::string::npos : blank - pos);
        // Testing for an empty line keeps an overlong word from putting a blank line in front of
        // itself.
        if (!line.empty() && line.size() + 1 + word.size() > columns) {
            out += line + "\r\n";
            line.clear();
        }
        line += line.empty() ? word : " " + word;
        if (blank == std::string::npos)
            break;
        pos = blank + 1;
    }
    return out + line;
}

// Paths are held in cp1251 inside the program, while the file system calls here take UTF-8. A path
// that skips this conversion would miss folders with Cyrillic names.
std::string OnDisk(const std::string& path)
{
    return cp1251_to_utf8(path);
}

// A root given as a network path ("\\host\share", "//host/share",
// "smb://...") is reachable only where the desktop has mounted it, and then
// it has a local path: the setting must name that.
bool IsNetworkPath(const std::string& path)
{
    // Testing forward slashes is enough for the root, since LoadFolderSettings has already turned
    // its backslashes round.
    return path.rfind("//", 0) == 0 || path.find("://") != std::string::npos;
}

// Our stand-in for connecting a network path: the folder must be a local
// directory that exists. Empty on success, else the error text.
std::string ConnectLocalPath(const std::string& path)
{
    if (IsNetworkPath(path))
        return W("сетевой путь не подключён на этом компьютере");
    struct stat st;
    // stat follows symbolic links, so a link to an existing directory passes and a dangling one
    // gives the error text.
    if (stat(OnDisk(path).c_str(), &st) != 0)
        return utf8_to_cp1251(std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        return utf8_to_cp1251(std::strerror(ENOTDIR));
    return {};
}

// A lone "/" is kept, as removing it would leave an empty path.
std::string WithoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool IsDirectory(const std::string& path)
{
    std::error_code ec;
    // The error code overload makes a missing or unreadable path answer false instead of throwing.
    return fs::is_directory(fs::path(OnDisk(path)), ec);
}

bool OpenInFileManager(const std::string& folder)
{
    return OpenDocument(folder, true, os_open_origin::own);
}

TUserElement* AsUser(TBaseElement* e)
{
    return dynamic_cast<TUserElement*>(e);
}

}  // namespace

// ---------------------------------------------------------------- helpers

std::string SafeFolderName(const std::string& text)
{
    // Control characters become blanks before trimming, so they disappear at both ends of the
    // name.
    std::string name = MakeValidFileName(text);
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    name = TrimText(name);
    // "." and ".." are valid to the file system but would point at the containing folder or its
    // parent. Callers take the empty answer as no folder.
    if (name.empty() || name == "." || name == "..")
        return {};
    return name;
}

// Compares whole path elements after normalising, without touching the disk, so symbolic links are
// not resolved. For the root "/srv/pub/", "/srv/pub/a" passes, "/srv/pub/../x" becomes "/srv/x"
// and fails, and "/srv/pub2" fails although its text begins like the root. The root itself passes.
bool IsPathUnderRoot(const std::string& path, const std::string& root)
{
    if (root.empty() || path.empty())
        return false;
    const fs::path p = fs::path(path).lexically_normal();
    const fs::path r = fs::path(root).lexically_normal();
    auto pi = p.begin();
    for (auto ri = r.begin(); ri != r.end(); ++ri) {
        if (ri->empty())
            continue;  // the trailing separator of a folder
        if (pi == p.end() || *pi != *ri)
            return false;
        ++pi;
    }
    // Normalising leaves leading ".." elements in a relative path. With the root ".." and the path
    // "../../x" the first element matches and the second is refused here.
    for (; pi != p.end(); ++pi)
        if (*pi == "..")
            return false;
    return true;
}

// ---------------------------------------------------------------- component

TPublicFiles::TPublicFiles()
{
    // The list is acquired in the name of this object, and the destructor releases it with the
    // same key.
    FActions = AcquireExActionList(this);
    for (const char* name : kActionNames)
        FActions->RegisterAction(name, false);
    FActions->Subscribers()->Subscribe(this, nullptr, TExActionEvent(this, &TPublicFiles::DoAction));
    AddRefRecourceImages();
    FListener = std::make_unique<TKYVEvents>();
    FListener->SetOnBusMessage(TBusMessageEvent(this, &TPublicFiles::BusMessage));
}

TPublicFiles::~TPublicFiles()
{
    // The listener goes first, so that no bus message arrives while the rest is taken apart.
    FListener.reset();
    ReleaseExActionList(this);
    FActions = nullptr;
    RemoveRefRecourceImages();
    // The client may outlive this object and must not keep notifying it.
    if (FClient)
        RemoveFreeNotification(FClient);
}

void TPublicFiles::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    // The client is not owned. When it is destroyed first, this clears the pointer that the other
    // methods test.
    if (Operation == opRemove && FClient == AComponent)
        FClient = nullptr;
}

void TPublicFiles::SetCatalogClient(TBaseCatalogClient* client)
{
    if (client == FClient)
        return;
    // The state read from the former client is dropped before the new one is asked.
    FLoaded = FEnabled = FRootAllowed = false;
    if (FClient)
        RemoveFreeNotification(FClient);
    FClient = client;
    if (FClient)
        FreeNotification(FClient);
    // During destruction the settings are not read again, and no button or subscriber is told.
    if (!Destroying()) {
        UpdatePortalAvailability();
        LoadFolderSettings();
    }
}

void TPublicFiles::LoadFolderSettings()
{
    FLoaded = FEnabled = FRootAllowed = false;
    FReserved = 0;
    if (FClient) {
        const std::string content = ReadSettingContent(FClient, "KYV_PUBLIC_FOLDERS");
        FLoaded = true;
        if (!content.empty()) {
            // A Windows style value is brought to one form: "\\host\pub" becomes "//host/pub/".
            // The closing slash matters because the folder getters append names directly to the
            // root.
            std::string root = GetTagValue("root_folder", content);
            for (char& c : root)
                if (c == '\\')
                    c = '/';
            if (!root.empty() && root.back() != '/')
                root += '/';
            FRoot = root;
            // Only the presence of a value counts: "0" allows the root folder just as "1" does.
            FRootAllowed = !FRoot.empty() && !GetTagValue("allow_root_folder", content).empty();
            UpdateEnabled();
        }
    }
    // Subscribers and the button are also told when there is no client or the setting is empty, so
    // that they can drop what they showed before.
    FSubscribers.Notify(static_cast<TObject*>(this));
    UpdateHotButton(kHotSharedFolder);
}

bool TPublicFiles::UpdateEnabled()
{
    FEnabled = IsEnabled();
    return FEnabled;
}

std::string TPublicFiles::GetAllFilesFolder() const
{
    return FRoot + W("Файлы") + "/";
}

std::string TPublicFiles::GetUserFolder(int userId) const
{
    return FRoot + W("Пользователи") + "/" + std::to_string(userId) + "/";
}

std::string TPublicFiles::GetInboxFolder(const TBaseElement* user) const
{
    const auto* u = dynamic_cast<const TUserElement*>(user);
    if (!u)
        return {};
    // The result has no closing slash, unlike that of the other getters. It lies inside the user's
    // own folder, so creating it as a parent creates that folder too.
    const std::string name = SafeFolderName(W("!!Входящие ") + u->GetFullName());
    if (name.empty())
        return {};
    return GetUserFolder(u->ID()) + name;
}

std::string TPublicFiles::GetSharedFolder(int userA, int userB) const
{
    if (userA == userB)
        return GetUserFolder(userA);
    // Ordering the ids gives both users the same folder: 12 with 5 and 5 with 12 both end in
    // "5c/12/". The "c" keeps these apart from the user's own folder "5/".
    const int lo = std::min(userA, userB), hi = std::max(userA, userB);
    return FRoot + W("Пользователи") + "/" + std::to_string(lo) + "c/" + std::to_string(hi) + "/";
}

std::string TPublicFiles::GetSectionFolder(int sectionId) const
{
    return FRoot + W("Отделы") + "/" + std::to_string(sectionId) + "/";
}

std::string TPublicFiles::GetTaskFolder(const std::string& taskKey) const
{
    // The key becomes a single folder name. If nothing usable remains, the answer is empty and
    // OpenTaskFolder gives up.
    const std::string name = SafeFolderName(taskKey);
    if (name.empty())
        return {};
    return FRoot + W("Задачи") + "/" + name + "/";
}

// ---------------------------------------------------------------- web links

std::string TPublicFiles::ReplaceSessionPlaceholders(std::string url) const
{
    // Without a client both placeholders become 0.
    const int id = FClient ? FClient->CurrentUserID() : 0;
    ReplaceAll(url, "__ID__", std::to_string(id));
    ReplaceAll(url, "__SESSION_ID__", std::to_string(FClient ? FClient->WebSessionID : 0u));
    return url;
}

std::string TPublicFiles::GetPortalUrl(int elementId) const
{
    if (!FClient)
        return {};
    std::string url;
    // Id 0 stands for the main page, which has a setting of its own. If that one is empty the
    // general address is used, with 0 put in as the element id.
    if (elementId == 0)
        url = ReadSettingValue(FClient, "REALTY_URLS", "ordalismain", "");
    if (url.empty())
        url = ReadSettingValue(FClient, "REALTY_URLS", "ordalis", "");
    url = ReplaceSessionPlaceholders(url);
    ReplaceAll(url, "__ELEMENT_ID__", std::to_string(elementId));
    return url;
}

void TPublicFiles::UpdatePortalAvailability()
{
    const bool available = !GetPortalUrl(0).empty();
    // The button is refreshed only when availability really changes.
    if (available == FPortal)
        return;
    FPortal = available;
    UpdateHotButton(kHotPortal);
}

void TPublicFiles::LoadKvironUrl()
{
    // A failed read counts as no address, which hides the button below and disables the actions
    // that use it.
    try {
        FKvironUrl = FClient ? ReadSettingValue(FClient, "REALTY_URLS", "kvironurl", "") : std::string();
    } catch (...) {
        FKvironUrl.clear();
    }
    SetHotButtonVisible(kHotBusinessWeb, !FKvironUrl.empty());
}

bool TPublicFiles::OpenWebAddress(const std::string& url)
{
    if (!IsWebLink(url)) {
        // The address itself stays out of the log: it may carry the
        // session id.
        WriteLog("TPublicFiles: a web address that is not http or https was refused");
        return false;
    }
    return OpenDocument(url, true, os_open_origin::outside);
}

// ---------------------------------------------------------------- folders

void TPublicFiles::ShowFailure(const std::string& text)
{
    DirectoryMessage(nullptr, {}, text, mtError, TMsgDlgButtons{mbOK});
}

// Both the folder and the optional parent must lie under the root. The answer is true only when
// the file manager took the folder; most failures are shown to the user, while an empty or refused
// path just answers false.
bool TPublicFiles::OpenFolder(const std::string& folder, const std::string& parent)
{
    const std::string root = WithoutTrailingSlash(FRoot);
    if (folder.empty() || root.empty())
        return false;
    if (!IsPathUnderRoot(folder, FRoot) || (!parent.empty() && !IsPathUnderRoot(parent, FRoot))) {
        WriteLog("TPublicFiles.OpenFolder: a folder outside the root was refused");
        return false;
    }
    // The root must already exist. Without this test, create_directories further down would build
    // the whole root locally when the share is not mounted, and files would be put there
    // unnoticed.
    const std::string error = ConnectLocalPath(root);
    if (!error.empty()) {
        ShowFailure(W("Не удалось получить доступ к ") + Quoted(FRoot) + "\r\n" + W("Ошибка: ") + Quoted(error));
        return false;
    }
    // A shortcut beside the folder leads to where its files really are;
    // only a directory is followed.
    const std::string bare = WithoutTrailingSlash(folder);
    // The link stands next to the folder: for ".../5/" it is ".../5.lnk".
    const fs::path link(OnDisk(bare + ".lnk"));
    std::error_code ec;
    // symlink_status looks at the link itself, so an ordinary file with this ending is ignored.
    if (fs::is_symlink(fs::symlink_status(link, ec))) {
        fs::path target = fs::read_symlink(link, ec);
        if (!ec) {
            // A relative target counts from the folder that holds the link, not from the process's
            // working directory.
            if (target.is_relative())
                target = link.parent_path() / target;
            const std::string targetText = utf8_to_cp1251(target.lexically_normal().string());
            const std::string targetError = ConnectLocalPath(targetText);
            // Only a network target stops here with a message. A missing local target falls
            // through, and the folder itself is opened or created.
            if (!targetError.empty() && IsNetworkPath(targetText)) {
                ShowFailure(W("Не удалось получить доступ к ") + Quoted(targetText) + "\r\n" + W("Ошибка: ") +
                            Quoted(targetError));
                return false;
            }
            if (targetError.empty() && IsDirectory(targetText))
                return OpenInFileManager(targetText);
        }
    }
    // The parent is made only along with a new folder; one that exists is left as it is. An error
    // here is not reported, because the check on the folder itself decides.
    if (!IsDirectory(folder) && !parent.empty())
        fs::create_directories(fs::path(OnDisk(parent)), ec);
    ec.clear();
    fs::create_directories(fs::path(OnDisk(folder)), ec);
    // Success is judged by the directory being there rather than by the error code, so a folder
    // that already existed opens as well.
    if (IsDirectory(folder))
        return OpenInFileManager(folder);
    ShowFailure(WrapAt(W("Не удалось создать папку ") + Quoted(folder), kMessageColumns));
    return false;
}

int TPublicFiles::FolderPicture()
{
    // A negative index means the picture has not been looked up yet.
    if (FFolderPicture < 0)
        FFolderPicture = GetResImageIndex("BTN_SHARED_FOLDER", 0);
    return FFolderPicture;
}

// ---------------------------------------------------------------- actions

void TPublicFiles::DoAction(TExAction* action, TComponent* /*target*/, TDragBaseObj* obj, bool execute,
                            bool& handled)
{
    if (handled || !action)
        return;
    const std::string& name = action->Name();
    bool known = false;
    for (const char* n : kActionNames)
        known = known || name == n;
    // Names with this prefix are accepted even when they are not in the list; RunWebAction gives
    // them its general caption and address.
    if (!known && name.rfind("actRunKvironUrl", 0) != 0)
        return;
    // Set before the action runs, so it counts as handled even if it ends up hidden or opens
    // nothing.
    handled = true;
    if (name.rfind("actRunOrdalis", 0) == 0 || name.rfind("actRunKvironUrl", 0) == 0)
        RunWebAction(action, obj, execute);
    else
        RunFolderAction(action, obj, execute);
}

bool TPublicFiles::RunFolderAction(TExAction* action, TDragBaseObj* obj, bool execute)
{
    const std::string& name = action->Name();
    TBaseElement* main = obj ? obj->GetMainElement() : nullptr;
    TUserElement* current = FClient ? FClient->GetCurrentUser() : nullptr;
    // The enabled state is refreshed on each pass, so a query and a later execution both work from
    // the current settings.
    const bool enabledNow = UpdateEnabled();
    bool visible = IsEnabled();
    bool enabled = false;
    std::string caption, folder, parent;
    // A query blanks and hides the action; an execution leaves its look untouched and just answers
    // false.
    auto hide = [&] {
        if (!execute) {
            action->SetCaption({});
            action->SetVisible(false);
        }
        return false;
    };
    if (name == "actRunAllPublicFolder") {
        caption = W("Общие файлы");
        enabled = enabledNow;
        folder = GetAllFilesFolder();
    } else if (name == "actRunPublicUserFolder") {
        if (!obj)
            return hide();
        TUserElement* user = AsUser(main);
        enabled = enabledNow && user;
        // The test for a user comes first because without one, and with nobody logged in, both
        // pointers would be null and compare equal.
        caption = user && user == current ? W("Мои файлы") : W("Файлы ") + Quoted(GetElementName(main));
        if (user) {
            folder = GetUserFolder(user->ID());
            parent = GetInboxFolder(user);
        }
    } else if (name == "actRunPublicFolderWithUser") {
        if (!obj)
            return hide();
        TUserElement* user = AsUser(main);
        enabled = enabledNow && user && current;
        // The entry for oneself is hidden in menus. An execution is not stopped here and opens the
        // user's own folder, which GetSharedFolder gives for two equal ids.
        if (!execute && user && user == current)
            visible = false;
        caption = W("Общие файлы с ") + Quoted(GetElementName(main));
        if (user && current)
            folder = GetSharedFolder(current->ID(), user->ID());
    } else if (name == "actRunPublicSectionFolder") {
        if (!obj)
            return hide();
        TBaseElement* section = nullptr;
        // Without a main element the first element of the object is taken. It may be a section or
        // a user, and a user stands for the section he belongs to.
        TBaseElement* t = main ? main : obj->GetElement(0);
        if (t && t->GetCatalogID() == kCatSections)
            section = t;
        else if (TUserElement* user = AsUser(t))
            section = user->GetSection();
        enabled = enabledNow && section;
        caption = W("Файлы отдела ") + Quoted(GetElementName(section));
        if (section)
            folder = GetSectionFolder(section->ID());
    } else if (name == "actRunMyPublicFolder") {
        if (!FClient)
            return hide();
        enabled = enabledNow && current;
        caption = W("Мои файлы");
        if (current) {
            folder = GetUserFolder(current->ID());
            parent = GetInboxFolder(current);
        }
    } else if (name == "actRunMySectionPublicFolder") {
        if (!FClient)
            return hide();
        TBaseElement* section = current ? current->GetSection() : nullptr;
        enabled = enabledNow && section;
        caption = W("Файлы отдела ") + Quoted(GetElementName(section));
        if (section)
            folder = GetSectionFolder(section->ID());
    }
    // A query ends here with caption, picture and state set; nothing on disk is touched.
    if (!execute) {
        action->SetCaption(caption);
        action->SetImageIndex(FolderPicture());
        action->SetEnabled(enabled);
        action->SetVisible(visible && !caption.empty());
        return true;
    }
    // An execution tests the conditions again itself, since it may come without a query before it.
    if (!visible || !enabled || folder.empty())
        return false;
    return OpenFolder(folder, parent);
}

bool TPublicFiles::RunWebAction(TExAction* action, TDragBaseObj* obj, bool execute)
{
    const std::string& name = action->Name();
    TBaseElement* main = obj ? obj->GetMainElement() : nullptr;
    TUserElement* current = FClient ? FClient->GetCurrentUser() : nullptr;
    bool visible = false, enabled = false;
    std::string caption, url;
    std::string image;
    int imageIndex = -1;
    auto hide = [&] {
        if (!execute) {
            action->SetCaption({});
            action->SetVisible(false);
        }
        return false;
    };
    if (name == "actRunOrdalisMain") {
        if (!FClient || !current)
            return hide();
        visible = enabled = FPortal;
        caption = W("Ордалис");
        imageIndex = GetResIconIndex("ORDALIS");
        url = GetPortalUrl(0);
    } else if (name == "actRunOrdalisElement") {
        TUserElement* user = AsUser(main);
        if (!FClient || !user)
            return hide();
        visible = FPortal;
        // The page of a user also needs somebody logged in; otherwise the entry is shown but
        // disabled.
        enabled = FPortal && current;
        caption = user == current ? W("Ордалис") : W("Страница ") + Quoted(GetElementName(user));
        image = "ORDALIS";
        url = GetPortalUrl(user->ID());
    } else {
        // Without an address these actions are invisible. That flag, and not the test for an empty
        // url, stops an execution, because the additions below make the url non-empty.
        visible = enabled = !FKvironUrl.empty();
        image = "KVIRON";
        url = FKvironUrl;
        if (name.find("search") != std::string::npos) {
            caption = W("В сети Квиронет");
            // The additions begin with "&", so the configured address must already contain its
            // "?".
            url += "&action=search";
        } else if (name.find("settings") != std::string::npos) {
            caption = W("Настройки аккаунта Квиронет");
            url += "&action=settings";
        } else if (name.find("maingroup") != std::string::npos) {
            caption = W("Моя организация");
            url += "&action=maingroup";
        } else if (name.find("user") != std::string::npos) {
            TUserElement* user = AsUser(main);
            // Another user's page is asked for by id. For the current user, or without any user,
            // the address goes out with no addition.
            if (user && user != current) {
                caption = W("Страница ") + Quoted(GetElementName(user));
                url += "&action=page&user=" + std::to_string(user->ID());
            } else {
                caption = W("Моя страница");
            }
        } else {
            caption = W("Квирон");
        }
        // Done after the additions, so placeholders are filled in over the complete address.
        url = ReplaceSessionPlaceholders(url);
    }
    if (!execute) {
        action->SetCaption(caption);
        // Only the main page action picks its picture by index; the others name an image.
        if (!image.empty())
            action->SetImage(image, 0);
        else
            action->SetImageIndex(imageIndex);
        action->SetEnabled(enabled);
        action->SetVisible(visible && !caption.empty());
        return true;
    }
    if (!visible || !enabled || url.empty())
        return false;
    return OpenWebAddress(url);
}

// ---------------------------------------------------------------- bus

void TPublicFiles::BusMessage(TObject* /*sender*/, TMessage& message)
{
    switch (message.Msg) {
    case RM_USER_CHANGED:
        LoadKvironUrl();
        break;
    case RM_KYVSETTINGS_CHANGED:
        // The message covers settings in general, so each group is tested and just the changed
        // ones are read again.
        if (IsSettingChanged(FClient, "REALTY_URLS")) {
            UpdatePortalAvailability();
            LoadKvironUrl();
        }
        if (IsSettingChanged(FClient, "KYV_PUBLIC_FOLDERS"))
            LoadFolderSettings();
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------- process-wide

TPublicFiles* AcquirePublicFiles()
{
    // The count rises only after construction, so a constructor that throws leaves both globals
    // unchanged. Each call needs one ReleasePublicFiles.
    if (!g_instance)
        g_instance = new TPublicFiles;
    ++g_references;
    return g_instance;
}

void ReleasePublicFiles()
{
    // A surplus release is ignored and cannot push the count below zero.
    if (g_references <= 0)
        return;
    if (--g_references == 0) {
        // The global is cleared before the delete, so code reached from the destructor finds no
        // instance rather than one half destroyed.
        TPublicFiles* gone = g_instance;
        g_instance = nullptr;
        delete gone;
    }
}

TPublicFiles* PublicFiles()
{
    // This takes no reference: the pointer holds only as long as somebody who acquired the
    // instance keeps it.
    return g_instance;
}

bool IsPublicFilesEnabled()
{
    return g_instance && g_instance->IsEnabled();
}

bool UpdatePublicFilesEnabled()
{
    return g_instance && g_instance->UpdateEnabled();
}

bool IsOrdalisAvailable()
{
    return g_instance && g_instance->PortalAvailable();
}

bool OpenTaskFolder(const std::string& taskKey)
{
    if (!g_instance)
        return false;
    const std::string folder = g_instance->GetTaskFolder(taskKey);
    // No parent is passed, so only the task's folder and the missing levels above it are created.
    return !folder.empty() && g_instance->OpenFolder(folder, {});
}
