// Shared folders and web links offscreen: the folder layout and its
// symmetric pair folder, names from server data that try to leave the root,
// opening (making the incoming folder, following a shortcut to a directory
// only, the failure messages for a root that is not there) and the actions'
// captions and links, refused unless http or https.

#include "catalogue/views/PublicFolders.h"

#include "catalogue/views/DirectoryPrompt.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SDK/KYVEvents.h"
#include "catalogue/CatalogIDs.h"
#include "catalogue/Catalogs.h"
#include "catalogue/tests/model_fixture.h"
#include "client/ExActions.h"
#include "platform/core/cp1251.h"
#include "platform/os/opener.h"
#include "platform/os/shell.h"
#include "platform/ui/tests/ui_harness.h"

namespace fs = std::filesystem;
using kyv_model_test::TModelWithDb;

namespace {

// Gives each test a temporary directory as the share, a model with two users and a department, and
// the shared TPublicFiles object. Prompts and desktop launches are caught in Messages and Opened,
// so the tests can check what would have been shown or opened.
class PublicFoldersTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        AcquireHandler(&BusOwner);
        // mkdtemp writes the unique suffix into its argument, so the template has to be a writable
        // array and not a string literal.
        char tmpl[] = "/tmp/kyv-share-XXXXXX";
        Share = mkdtemp(tmpl);
        SetDirectoryPrompt([this](const std::string&, const std::string& text, TMsgDlgType, TMsgDlgButtons) {
            Messages.push_back(text);
            return mrOk;
        });
        // Stands in for the desktop's opener: it keeps the last argument, the folder or link, and
        // reports success. The text is converted to cp1251 so that it compares directly with the
        // paths Files returns.
        os_set_open_launcher([this](const std::vector<std::string>& argv) {
            Opened.push_back(utf8_to_cp1251(argv.back()));
            return true;
        });
        SetShellErrorReporter([](const std::string&, const std::string&) {});
        // User 1001 is "me" for the actions: the owner of "my files" and the id put into the links
        // in place of __ID__.
        Model.Client.SetCurrentUserID(1001);
        Me = Model.AddBoth(kCatUsers, 1001, "u1001", "<lastname>" + W("Петров") + "</lastname><firstname>" +
                                                             W("Пётр") + "</firstname>");
        Other = Model.AddBoth(kCatUsers, 1304, "u1304", "<lastname>" + W("Сидоров") + "</lastname>");
        Section = Model.AddBoth(kCatSections, 7, W("Бухгалтерия"), "");
        // This link is what gives user 1001 a department, which the department actions need when
        // their target is a user or nothing.
        Model.Client.AddLink(1001, kCatUsers, true, kCatSections, 7);
        Files = AcquirePublicFiles();
    }
    void TearDown() override
    {
        // Pairs with the acquire in SetUp. After this release the shared object has to be gone, so
        // Files must not be used any more.
        ReleasePublicFiles();
        EXPECT_EQ(PublicFiles(), nullptr);
        os_set_open_launcher(nullptr);
        SetShellErrorReporter(nullptr);
        SetDirectoryPrompt(nullptr);
        std::error_code ec;
        // The error_code overload does not throw, so a directory that cannot be removed does not
        // stop the rest of the cleaning up.
        fs::remove_all(Share, ec);
        ReleaseHandler(&BusOwner);
        UiTest::TearDown();
    }
    // Writes the settings element of that type as the receiver would.
    void PutSettings(int id, const std::string& type, const std::string& body)
    {
        // Drops the row stored under this id first, so a test can put the same id again with
        // another body, as the web link test does with 51.
        Model.Client.Bridge()->ExecSQL("DELETE FROM ELEMENTS WHERE EL_CAT_ID=7 AND EL_ID=?",
                                       {localdb::TDbValue(id)});
        // The element goes in between BeginUpdate and EndUpdate, and that alone has to bring about
        // a reload: the bus event test calls no load function after it.
        Model.Client.GetOrCreateCatalog(kCatSettings)->BeginUpdate();
        Model.AddBoth(kCatSettings, id, type, "<KYV_SETTINGS_TYPE>" + type + "</KYV_SETTINGS_TYPE>" + body);
        Model.Client.GetOrCreateCatalog(kCatSettings)->EndUpdate();
    }
    // Stores the settings, hands over the client and then loads explicitly, in that order, so the
    // result does not depend on bus events. It may be called again in one test with another root.
    void EnableFolders(const std::string& root)
    {
        PutSettings(50, "KYV_PUBLIC_FOLDERS",
                    "<root_folder>" + root + "</root_folder><allow_root_folder>1</allow_root_folder>");
        Files->SetCatalogClient(&Model.Client);
        Files->LoadFolderSettings();
    }
    // The action updated (or run) on a target whose main element is `main`.
    TExAction* Update(const std::string& name, TBaseElement* main)
    {
        // Actions are shared through one list, so the returned pointer shows the state left by the
        // latest update of that name.
        TExAction* action = ExActionList()->FindAction(name);
        EXPECT_NE(action, nullptr) << name;
        TDragBaseObj obj;
        obj.SetMainElement(main);
        bool handled = false;
        // The false asks for an update only: caption, visibility and enabling are set for the
        // target and nothing is opened. Run passes true to carry the action out.
        Files->DoAction(action, nullptr, &obj, false, handled);
        EXPECT_TRUE(handled) << name;
        return action;
    }
    void Run(const std::string& name, TBaseElement* main)
    {
        // A null main element is allowed and stands for an action without a target, such as
        // opening one's own folder.
        TDragBaseObj obj;
        obj.SetMainElement(main);
        bool handled = false;
        Files->DoAction(ExActionList()->FindAction(name), nullptr, &obj, true, handled);
    }

    TObject BusOwner;
    std::string Share;
    TModelWithDb Model;
    TBaseElement* Me = nullptr;
    TBaseElement* Other = nullptr;
    TBaseElement* Section = nullptr;
    // Not owned; valid from AcquirePublicFiles in SetUp to ReleasePublicFiles in TearDown.
    TPublicFiles* Files = nullptr;
    std::vector<std::string> Messages;
    std::vector<std::string> Opened;
};

TEST_F(PublicFoldersTest, LayoutUnderTheRootAndThePairFolderBothWays)
{
    EnableFolders(Share);  // no trailing slash: one is added
    ASSERT_TRUE(Files->IsEnabled());
    const std::string r = Share + "/";
    EXPECT_EQ(Files->RootFolder(), r);
    // The smaller id names the outer folder, with a "c" behind it, and the larger one the inner
    // folder: 1304 and 1001 give 1001c/1304 in either order, so both users reach the same place.
    EXPECT_EQ(Files->GetSharedFolder(1304, 1001), r + W("Пользователи") + "/1001c/1304/");
    EXPECT_EQ(Files->GetSharedFolder(1001, 1304), Files->GetSharedFolder(1304, 1001));
    // A pair made of one user twice falls back to that user's own folder.
    EXPECT_EQ(Files->GetSharedFolder(1001, 1001), Files->GetUserFolder(1001));
    EXPECT_EQ(Files->GetAllFilesFolder(), r + W("Файлы") + "/");
    EXPECT_EQ(Files->GetSectionFolder(7), r + W("Отделы") + "/7/");
    // The incoming folder lies inside the user's folder and carries the user's name; unlike the
    // other paths it has no trailing slash.
    EXPECT_EQ(Files->GetInboxFolder(Me), r + W("Пользователи") + "/1001/" + W("!!Входящие Петров Пётр"));
    EXPECT_EQ(Files->GetInboxFolder(Section), "") << "not a user";
    EXPECT_EQ(Files->GetTaskFolder("T-12"), r + W("Задачи") + "/T-12/");
}

TEST_F(PublicFoldersTest, NamesFromServerDataNeverLeaveTheRoot)
{
    // Separators and control characters each turn into a space, so "../../etc" becomes the single
    // name ".. .. etc" and its dots no longer climb. A name that is only "." or ".." is refused,
    // also with spaces around it.
    struct TRow {
        const char* text;
        const char* name;  // "" = refused
    } rows[] = {
            {"", "Название не указано"},  // MakeValidFileName's own name
            {".", ""},
            {"..", ""},
            {" .. ", ""},
            {"../../etc", ".. .. etc"},
            {"a/b\\c", "a b c"},
            {"x\x01\ny", "x  y"},
            {"\x7f", ""},
            {"Задача 5", "Задача 5"},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(SafeFolderName(W(row.text)), W(row.name));
    }
    EnableFolders(Share);
    // A refused name yields an empty path and not the tasks folder itself.
    EXPECT_EQ(Files->GetTaskFolder(".."), "");
    const std::string task = Files->GetTaskFolder("../../../tmp/x");
    EXPECT_TRUE(IsPathUnderRoot(task, Files->RootFolder())) << task;

    // Paths are judged after ".." is worked out: a/../b stays inside, a/../../x climbs out. The
    // root counts as inside with or without its slash, while Share + "x/a" only begins with the
    // same letters and is a neighbour.
    struct TPathRow {
        std::string path;
        bool under;
    } paths[] = {
            {Share + "/a/b/", true},      {Share + "/", true},        {Share, true},
            {Share + "/a/../b", true},    {Share + "/../x", false},   {Share + "x/a", false},
            {"/etc/passwd", false},       {"", false},                {Share + "/a/../../x", false},
    };
    for (const TPathRow& row : paths) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(IsPathUnderRoot(row.path, Share + "/"), row.under);
    }
    // A folder outside the root is refused before anything is made.
    EXPECT_FALSE(Files->OpenFolder(Share + "/../escaped/", {}));
    // Had the path been followed, the folder would have appeared beside the share, so that is
    // where the test looks.
    EXPECT_FALSE(fs::exists(fs::path(Share).parent_path() / "escaped"));
    EXPECT_TRUE(Opened.empty());
}

TEST_F(PublicFoldersTest, OpeningMakesTheFolderAndTheIncomingFolder)
{
    EnableFolders(Share);
    Run("actRunMyPublicFolder", nullptr);
    const std::string mine = Files->GetUserFolder(1001);
    ASSERT_EQ(Opened, std::vector<std::string>{mine});
    // Files returns cp1251 paths, while the names on disk are UTF-8; without the conversion the
    // check would look for another name.
    EXPECT_TRUE(fs::is_directory(cp1251_to_utf8(Files->GetInboxFolder(Me))));
    Opened.clear();
    Run("actRunPublicFolderWithUser", Other);
    ASSERT_EQ(Opened, std::vector<std::string>{Files->GetSharedFolder(1001, 1304)});
    EXPECT_TRUE(Messages.empty());
}

TEST_F(PublicFoldersTest, ShortcutIsFollowedToADirectoryOnly)
{
    EnableFolders(Share);
    const std::string users = Share + "/" + cp1251_to_utf8(W("Пользователи"));
    fs::create_directories(users);
    // Lies beside the share on purpose: a shortcut's target may be outside the root, though a path
    // passed to OpenFolder may not. TearDown removes only Share, so the test deletes this
    // directory itself.
    const std::string elsewhere = Share + "-elsewhere";
    fs::create_directories(elsewhere);
    // The shortcut has the name of the user's folder with .lnk added, so opening 1304 finds
    // 1304.lnk.
    fs::create_symlink(elsewhere, users + "/1304.lnk");
    EXPECT_TRUE(Files->OpenFolder(Files->GetUserFolder(1304), {}));
    EXPECT_EQ(Opened, std::vector<std::string>{elsewhere});
    EXPECT_FALSE(fs::exists(users + "/1304")) << "the shortcut's target opened instead";

    // A shortcut to a file is not followed: the folder is made.
    Opened.clear();
    std::ofstream(Share + "/plain.txt") << "x";
    fs::create_symlink(Share + "/plain.txt", users + "/1305.lnk");
    EXPECT_TRUE(Files->OpenFolder(Files->GetUserFolder(1305), {}));
    EXPECT_EQ(Opened, std::vector<std::string>{Files->GetUserFolder(1305)});
    fs::remove_all(elsewhere);
}

TEST_F(PublicFoldersTest, RootThatIsNotThereShowsTheMessage)
{
    // A missing local directory and a network path written with backslashes and with slashes; none
    // of them can be reached as a directory here.
    struct TRow {
        std::string root;
    } rows[] = {{Share + "/not-mounted"}, {"\\\\fileserver\\share"}, {"//fileserver/share"}};
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.root);
        Messages.clear();
        EnableFolders(row.root);
        EXPECT_FALSE(Files->OpenFolder(Files->GetAllFilesFolder(), {}));
        ASSERT_EQ(Messages.size(), 1u);
        // rfind with position 0 tests for a prefix, which leaves the system's error text open. The
        // message names RootFolder(), the root as Files keeps it, and not the text of the setting.
        EXPECT_EQ(Messages[0].rfind(W("Не удалось получить доступ к \"") + Files->RootFolder() + "\"\r\n" +
                                            W("Ошибка: \""),
                                    0),
                  0u)
                << cp1251_to_utf8(Messages[0]);
        EXPECT_TRUE(Opened.empty());
    }
    // A folder that cannot be made (a file stands in its place).
    Messages.clear();
    EnableFolders(Share);
    // The root is there this time, but a plain file already has the name of the common folder, so
    // making the directory fails and the other message is due.
    std::ofstream(Share + "/" + cp1251_to_utf8(W("Файлы"))) << "x";
    EXPECT_FALSE(Files->OpenFolder(Files->GetAllFilesFolder(), {}));
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].rfind(W("Не удалось создать папку"), 0), 0u);
    // Cuts the message at each "\r\n" and checks that a line has at most 40 characters unless it
    // has no space to break at, as a long path may. In cp1251 one byte is one character, so size()
    // counts characters.
    for (size_t at = 0, next; at < Messages[0].size(); at = next + 2) {
        next = Messages[0].find("\r\n", at);
        if (next == std::string::npos)
            next = Messages[0].size();
        const std::string line = Messages[0].substr(at, next - at);
        EXPECT_TRUE(line.size() <= 40 || line.find(' ') == std::string::npos) << cp1251_to_utf8(line);
    }
}

TEST_F(PublicFoldersTest, FolderActionsCaptionsAndHiding)
{
    Files->SetCatalogClient(&Model.Client);
    // Without allow_root_folder every folder action stays hidden.
    PutSettings(50, "KYV_PUBLIC_FOLDERS", "<root_folder>" + Share + "</root_folder>");
    Files->LoadFolderSettings();
    EXPECT_FALSE(Files->IsEnabled());
    EXPECT_FALSE(Update("actRunAllPublicFolder", nullptr)->Visible());
    EnableFolders(Share);
    // Visible and enabled are set independently: the folder shared with oneself is hidden but
    // stays enabled, while a department given to the user action is shown but disabled.
    struct TRow {
        const char* action;
        TBaseElement* main;
        const char* caption;
        bool visible;
        bool enabled;
    } rows[] = {
            {"actRunAllPublicFolder", nullptr, "Общие файлы", true, true},
            {"actRunPublicUserFolder", Me, "Мои файлы", true, true},
            {"actRunPublicUserFolder", Other, "Файлы \"Сидоров\"", true, true},
            {"actRunPublicUserFolder", Section, "Файлы \"Бухгалтерия\"", true, false},
            {"actRunPublicFolderWithUser", Me, "Общие файлы с \"Петров Пётр\"", false, true},
            {"actRunPublicFolderWithUser", Other, "Общие файлы с \"Сидоров\"", true, true},
            {"actRunPublicSectionFolder", Me, "Файлы отдела \"Бухгалтерия\"", true, true},
            {"actRunPublicSectionFolder", Section, "Файлы отдела \"Бухгалтерия\"", true, true},
            {"actRunMySectionPublicFolder", nullptr, "Файлы отдела \"Бухгалтерия\"", true, true},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(std::string(row.action) + " " + cp1251_to_utf8(GetElementName(row.main)));
        TExAction* a = Update(row.action, row.main);
        EXPECT_EQ(cp1251_to_utf8(a->Caption()), row.caption);
        EXPECT_EQ(a->Visible(), row.visible);
        EXPECT_EQ(a->Enabled(), row.enabled);
    }
}

TEST_F(PublicFoldersTest, WebLinksFallBackAndOpenOnlyAsHttp)
{
    // Larger than 2147483647, the top of a signed 32-bit number, so the links prove that the
    // session id is written unsigned.
    Model.Client.WebSessionID = 4000000000u;
    // There is no ordalismain here, so the portal links have to be built from ordalis.
    PutSettings(51, "REALTY_URLS",
                "<ordalis>https://portal.example/p?u=__ID__&s=__SESSION_ID__&e=__ELEMENT_ID__</ordalis>"
                "<kvironurl>https://kviron.example/?id=__ID__&sid=__SESSION_ID__</kvironurl>");
    Files->SetCatalogClient(&Model.Client);
    Files->LoadKvironUrl();
    EXPECT_TRUE(Files->PortalAvailable());
    EXPECT_EQ(Files->GetPortalUrl(0), "https://portal.example/p?u=1001&s=4000000000&e=0") << "ordalis stands in";
    EXPECT_EQ(Files->GetPortalUrl(1304), "https://portal.example/p?u=1001&s=4000000000&e=1304");

    // The search and user links add their parameters behind the configured address, while one's
    // own page is that address unchanged.
    struct TRow {
        const char* action;
        TBaseElement* main;
        const char* caption;
        const char* url;
    } rows[] = {
            {"actRunKvironUrl", nullptr, "Квирон", "https://kviron.example/?id=1001&sid=4000000000"},
            {"actRunKvironUrlsearch", nullptr, "В сети Квиронет",
             "https://kviron.example/?id=1001&sid=4000000000&action=search"},
            {"actRunKvironUrluser", Me, "Моя страница", "https://kviron.example/?id=1001&sid=4000000000"},
            {"actRunKvironUrluser", Other, "Страница \"Сидоров\"",
             "https://kviron.example/?id=1001&sid=4000000000&action=page&user=1304"},
            {"actRunOrdalisElement", Other, "Страница \"Сидоров\"",
             "https://portal.example/p?u=1001&s=4000000000&e=1304"},
            {"actRunOrdalisMain", nullptr, "Ордалис", "https://portal.example/p?u=1001&s=4000000000&e=0"},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.action);
        // Cleared for each row, since the whole list is compared and must hold exactly the one
        // link.
        Opened.clear();
        TExAction* a = Update(row.action, row.main);
        EXPECT_EQ(cp1251_to_utf8(a->Caption()), row.caption);
        EXPECT_TRUE(a->Visible());
        Run(row.action, row.main);
        EXPECT_EQ(Opened, std::vector<std::string>{row.url});
    }

    // A link that is not http or https never reaches the desktop.
    PutSettings(51, "REALTY_URLS",
                "<ordalismain>file:///etc/passwd</ordalismain><kvironurl>javascript:alert(1)</kvironurl>");
    // The two addresses are loaded by separate calls, so both are needed before the new values can
    // be tried.
    Files->UpdatePortalAvailability();
    Files->LoadKvironUrl();
    Opened.clear();
    Run("actRunKvironUrl", nullptr);
    Run("actRunOrdalisMain", nullptr);
    EXPECT_TRUE(Opened.empty());

    // With both portal addresses empty the portal actions hide.
    PutSettings(51, "REALTY_URLS", "<x>1</x>");
    Files->UpdatePortalAvailability();
    EXPECT_FALSE(Update("actRunOrdalisMain", nullptr)->Visible());
}

TEST_F(PublicFoldersTest, SettingsReloadOnTheirBusEventsOnly)
{
    // Only the client is set and no load function is called, so folders turning on later can come
    // only from the event.
    Files->SetCatalogClient(&Model.Client);
    EXPECT_FALSE(Files->IsEnabled());
    // The settings element arrives as the receiver applies it.
    PutSettings(50, "KYV_PUBLIC_FOLDERS",
                "<root_folder>" + Share + "</root_folder><allow_root_folder>1</allow_root_folder>");
    EXPECT_TRUE(Files->IsEnabled()) << "reloaded on the settings change";
    // An options change reloads nothing.
    Model.Client.Bridge()->ExecSQL("DELETE FROM ELEMENTS WHERE EL_CAT_ID=7", {});
    SendBusMessage(RM_OPTIONS_CHANGED, 0, 0);
    EXPECT_TRUE(Files->IsEnabled());
}

}  // namespace
