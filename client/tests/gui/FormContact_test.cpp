// The main window offscreen, made by the real hub at a user change over the
// real catalogue model, session, bus and tray notifier (recording tray
// backend): its menus and their copies, hidden items of missing parts, the
// status line, the messages of other programs, the command line, deleting
// from the contact menu, and screenshots of the window and its menus.

#include "client/FormContact.h"
#include "phone/ui/PhoneChooser.h"
#include "client/SMControl.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "IPM/messages/ContactReminders.h"
#include "IPM/messages/MsgManager.h"
#include "SDK/KYVEvents.h"
#include "SDK/UnitIniFile.h"
#include "SDK/UnitLog.h"
#include "SDK/UnitPath.h"
#include "SDK/gui/ImageRegistry.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/Catalogs.h"
#include "client/AboutForm.h"
#include "client/AppContactList.h"
#include "client/AppHelpers.h"
#include "client/ContactMenus.h"
#include "client/DisplayNameStyle.h"
#include "client/FormHistory.h"
#include "client/FormLogin.h"
#include "client/HotButtons.h"
#include "client/HubSettings.h"
#include "client/KYVForm.h"
#include "client/PresenceNames.h"
#include "client/tests/gui/HubTestEnv.h"
#include "controls/DropDownForms.h"
#include "controls/ExPopupMenu.h"
#include "controls/ExVSTree.h"
#include "controls/TrayInformers.h"
#include "controls/WTButton.h"
#include "controls/WTPanels.h"
#include "controls/WTSpeedButton.h"
#include "controls/WTSplitButton.h"
#include "session/OnlineObjects.h"
#include "platform/core/cp1251.h"
#include "platform/ui/messages.h"
#include "platform/ui/tests/ui_harness.h"
#include "platform/ui/tray.h"
#include "platform/vtree/VTQt.h"
#include "richformat/LogForm.h"
#include "IPM/notes/ui/NoteForms.h"
#include "session/Account.h"
#include "session/OnlineClient.h"

namespace fs = std::filesystem;

namespace {

// The id of the signed-in user. SetUp uses it for the profile folder, the catalogue element and
// the TTrader, and these three have to agree so that the options written beforehand belong to the
// user whose window is tested.
constexpr int kOwnId = 1001;

// Gives each test a hub of its own with one signed-in user and the main window on screen. SetUp
// writes the ini files, makes the hub and signs the user in; FillContacts adds people where a test
// wants them; Open and ShotOfMenu drive the popup menus. TearDown undoes the global settings,
// since the hub, the log and the command line are reached through free functions and would carry
// over into the next test.
class FormContactTest : public uitest::UiTest {
protected:
    // The order matters: folders and ini files come first because the hub reads them while it is
    // made, then the hub, then the own catalogue element, then the sign-in that creates the
    // window. A failed ASSERT here skips the test body, but TearDown still runs.
    void SetUp() override
    {
        UiTest::SetUp();
        Application->ResetTerminated();
        Folders = std::make_unique<TClientFolders>("kyv_fc");
        Root = Folders->Root;
        // The machine id comes from a file in the test's own folder, so the tests do not depend on
        // the host having one. TearDown sets the source back.
        std::ofstream(Root + "/machine-id") << "3d1219c7c4c5404aaa1f6d2a48adfda4\n";
        SetMachineIdSourceForTests(Root + "/machine-id");
        SetCommandLineParams({"kyvcenter"});
        DataFolder = GetDataFolder();
        // The program keeps its paths in cp1251 while the file system calls take UTF-8, so what is
        // built from DataFolder is converted before it is used here, in the lines below and in
        // LogText.
        fs::create_directories(cp1251_to_utf8(DataFolder));
        // Some values are checked later: the MarketSiteUrl has to reappear as the link of the
        // about box. The server is a port on the local host, so even a stray connection attempt
        // would not leave the machine.
        std::ofstream(cp1251_to_utf8(DataFolder + std::string(kIniFileName)), std::ios::binary)
                << "[KYV_Settings]\r\nNoUserPassword=demo-pw-1\r\nSupportEmail=help@example.org\r\n"
                   "MarketSiteUrl=https://tivox.example.org/\r\nAutoSetKyvServers=0\r\n"
                   "[KYV_Servers]\r\nServersNumber=1\r\nServer_1_Host=127.0.0.1\r\nServer_1_Port=1\r\n";
        // Stay offline: the session never dials out in these tests.
        fs::create_directories(cp1251_to_utf8(DataFolder + std::to_string(kOwnId)));
        std::ofstream(cp1251_to_utf8(DataFolder + std::to_string(kOwnId) + "/profile.ini"))
                << "[Options]\r\nOnlineAtStart=0\r\n" << ExtraOptions;
        Hub = MakeTestHub(&Tray, &Prompt);
        ASSERT_TRUE(Hub->SetupFinished());
        Users = dynamic_cast<TCatalogUsers*>(UsersCatalog());
        ASSERT_NE(Users, nullptr);
        // The own element is added before SetActiveTrader, so the window made by the sign-in can
        // already find the user's name.
        Users->AddElement(kOwnId, W("Смирнова Анна"), 0, W("<name>Смирнова Анна</name>"));
        Hub->FRegContainer->SetActiveTrader(new TTrader(kOwnId, "0123456789abcdef", "", "anna"), true);
        Form = Hub->MainWindow();
        ASSERT_NE(Form, nullptr);
        ASSERT_EQ(FormContact(), Form);
        List = Form->ContactList();
        ASSERT_NE(List, nullptr);
        ASSERT_EQ(Hub->ContactList(), List);
        // A fixed size keeps the layout checks, the cut group name in RowHints and the screenshots
        // independent of any stored or default window size.
        Form->SetBounds(0, 0, 230, 460);
        Form->Show();
        uitest::ProcessEvents(20);
    }
    // Tests may leave the about, log and login windows open; they are freed while the hub still
    // exists. Each is asked for by its instance function, because a test may have freed or closed
    // it already.
    void TearDown() override
    {
        if (TFormAbout* about = FormAboutInstance())
            about->Free();
        if (TLogForm* log = LogFormInstance())
            log->Free();
        if (TFormLogin* login = FormLoginInstance())
            login->Free();
        FreeTestHub(Hub);
        // NumberedMessagesFromOtherPrograms installs a starter that refers to a local vector. The
        // test body has ended by now, so the starter must go before anything could call it again.
        SetProgramStarter(nullptr);
        SetMachineIdSourceForTests("");
        SetNoUserPassword("");
        Application->ResetTerminated();
        // The folders are given up after the hub is freed, because closing windows still stores
        // options in the profile and writes to the log.
        Folders.reset();
        UiTest::TearDown();
    }

    // Contacts: two groups with members of every presence, one typing.
    void FillContacts()
    {
        // The names go into the catalogue before the users go into the list. A list user without a
        // catalogue element is shown as a placeholder, as ContactsFetchedLaterShowTheirNames
        // checks with user 2010.
        const std::pair<int, const char*> people[] = {{2001, "Иванов Иван"},   {2002, "Петров Пётр"},
                                                      {2003, "Сидоров Сидор"}, {2004, "Кузнецов Олег"},
                                                      {2005, "Орлова Мария"},  {2006, "Белов Андрей"}};
        for (auto [id, name] : people)
            Users->AddElement(id, W(name), 0, W("<name>") + W(name) + W("</name>"));
        List->SetShowCounts(true);
        // Groups get the fixed ids 5 and 6, and the tests find them again with FindGroup(5) and
        // FindGroup(6). Each has three members; the deletion test counts on that.
        TBaseGroup* staff = List->FindOrCreateGroup(W("Отдел продаж"), 5);
        TBaseGroup* partners = List->FindOrCreateGroup(W("Партнёры"), 6);
        List->AddUser(2001, "", staff, "");
        List->AddUser(2002, "", staff, "");
        List->AddUser(2003, "", staff, "");
        List->AddUser(2004, "", partners, "");
        List->AddUser(2005, "", partners, "");
        List->AddUser(2006, "", partners, "");
        // The numbers are the status codes of StatusOfItemName: 1 is online, 2 offline, 3 away, 5
        // do not disturb. They are set on the catalogue elements, not on the list, so the rows
        // have to follow the catalogue.
        const std::pair<int, int> statuses[] = {{2001, 1}, {2002, 3}, {2003, 2}, {2004, 1}, {2005, 5}, {2006, 2}};
        for (auto [id, status] : statuses)
            User(id)->SetStatus(status);
        TBaseContactList::SetTyping(List->FindUser(2004), true);
        uitest::ProcessEvents(20);
    }
    // Gives null when the element found is not a user, as dynamic_cast does. Callers use the
    // result directly, so they pass ids they have added themselves.
    TUserElement* User(int id) { return dynamic_cast<TUserElement*>(Users->FindElement(id)); }
    // A wrong name fails the test but does not stop it, because ASSERT cannot be used in a
    // function that returns a value. The null is handed on, so a caller that dereferences the
    // result relies on the item being there.
    TMenuItem* Item(TExPopupMenu* menu, const char* name)
    {
        TMenuItem* item = menu->FindItemByName(name);
        EXPECT_NE(item, nullptr) << name;
        return item;
    }
    // Opens the menu's items as a popup from `by` would (without showing).
    void Open(TExPopupMenu* menu, TComponent* by)
    {
        // The component is set before the handler runs because the handler chooses by it: the main
        // menu filled for the tray icon has a status submenu, and for the menu button it has none.
        // Calling OnPopup directly does the filling without entering the menu's event loop.
        menu->SetPopupComponent(by);
        menu->OnPopup(menu);
    }
    // The menu as shown, popped up from `by`.
    QImage ShotOfMenu(TExPopupMenu* menu, TComponent* by)
    {
        menu->SetPopupComponent(by);
        QImage shot;
        QObject whileHere;  // nothing of the test is touched after it ended
        // Popup does not return until the menu is closed, so the picture has to be taken from
        // within. The timer is queued first and fires in the menu's own event loop.
        QTimer::singleShot(0, &whileHere, [&] {
            if (QMenu* qm = menu->OpenMenu()) {
                uitest::ProcessEvents();
                shot = qm->grab().toImage();
                // Closing the menu is what lets Popup return. If there was no open menu the image
                // stays null, which the callers check.
                menu->CloseMenu();
            }
        });
        menu->Popup(40, 40);
        return shot;
    }
    // Returns the whole log of this test so far as raw bytes, so Russian text has to be searched
    // for in cp1251 through W(). A log file that cannot be opened gives an empty string. Since
    // earlier steps are included, a match shows that a line was written, not when.
    std::string LogText() const
    {
        std::ifstream in(cp1251_to_utf8(DataFolder + std::string(kLogFileName)), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Further lines for the [Options] section of the profile. SetUp reads it once, so it has to be
    // filled before SetUp runs, for instance in the constructor of a derived fixture; each line
    // needs its own line end.
    std::string ExtraOptions;
    std::string Root;
    // In cp1251 and ending with a separator: file names and the user's folder are appended to it
    // directly.
    std::string DataFolder;
    std::unique_ptr<TClientFolders> Folders;
    // The hub gets the addresses of Prompt and Tray, so both must outlive it. As fixture members
    // they are destroyed after TearDown has freed the hub.
    TSilentHubPrompt Prompt;
    TRecordingTrayBackend Tray;
    TKYVForm* Hub = nullptr;
    // Form, List and Users are borrowed pointers into what the hub built. The fixture does not
    // free them, and they must not be used once FreeTestHub has run.
    TFormContact* Form = nullptr;
    TContactList* List = nullptr;
    TCatalogUsers* Users = nullptr;
};

// The names of the direct children in menu order, without going down into submenus. Duplicates are
// kept, which is what lets the caller detect them by comparing with a set.
std::vector<std::string> ChildNames(TMenuItem* parent)
{
    std::vector<std::string> names;
    for (int i = 0; i < parent->Count(); ++i)
        names.push_back(parent->Items(i)->Name());
    return names;
}

// Checks the connections between the window, the hub, the tray icon and the menus as they stand
// after sign-in, before any menu has been opened.
TEST_F(FormContactTest, IsAToolWindowWithItsPartsAndTheTrayMenu)
{
    EXPECT_EQ(Form->Name(), "FormContact");
    EXPECT_EQ(Form->Caption(), W("Контакты"));
    EXPECT_EQ(Form->BorderStyle(), bsSizeToolWin) << "no taskbar button";
    EXPECT_TRUE(Form->KeyPreview());
    EXPECT_EQ(Hub->MainWindow(), Form);
    EXPECT_EQ(List->Tree(), Form->ContactsTree);
    EXPECT_EQ(Informers()->Icon()->PopupMenu(), Form->PopupMenuMain) << "the tray offers the main menu";
    EXPECT_EQ(Form->spbStatus->DropDownMenu(), Form->PopupMenuStatus);
    EXPECT_EQ(Form->BMenu->DropDownMenu(), Form->PopupMenuMain);
    EXPECT_EQ(HotBar(), Form->HotBar());
    EXPECT_FALSE(Form->LinkShown()) << "a user is signed in";
    EXPECT_FALSE(Form->LinkLabel->Visible());
    // The bottom row: the menu button, the phone button and the open
    // button (the directory is there to open) share the row.
    EXPECT_TRUE(Form->bOpenPhone->Visible());
    EXPECT_TRUE(Form->BOpen->Visible());
    const int row = Form->BMenu->Width() + Form->bOpenPhone->Width() + Form->BOpen->Width();
    // The three buttons must fill the panel without running over it, with at most 12 pixels left
    // free: in a panel 220 wide their widths may add up to 208 to 220.
    EXPECT_LE(row, Form->PanelMenu->ClientWidth());
    EXPECT_GE(row, Form->PanelMenu->ClientWidth() - 12);
    // Touching is allowed, overlapping is not. With the menu button at 0 and 70 wide, the phone
    // button must start beyond 69, so 70 passes.
    EXPECT_GT(Form->bOpenPhone->Left(), Form->BMenu->Left() + Form->BMenu->Width() - 1);
    EXPECT_GT(Form->BOpen->Left(), Form->bOpenPhone->Left() + Form->bOpenPhone->Width() - 1);
}

// The main menu is filled with copies of the status and open menus each time it opens. Four
// openings follow one another, two from the tray and two from the button, and each must replace
// the copies of the one before.
TEST_F(FormContactTest, MainMenuFilledTwiceHasNoDuplicates)
{
    struct TRow {
        const char* Name;
        bool FromButton;
        const char* Suffix;
    };
    // The tray comes first on purpose: the first opening from the button then finds a filled
    // status submenu and has to empty it to reach the expected count of 0.
    const TRow rows[] = {{"from the tray", false, "Tray"}, {"from the button", true, "Main"}};
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        // The cast gives both branches of the conditional one common type, TComponent.
        TComponent* by = row.FromButton ? static_cast<TComponent*>(Form->BMenu) : Informers()->Icon();
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass);
            const int counterBefore = Form->MenuCounter();
            Open(Form->PopupMenuMain, by);
            // Each opening raises the counter by exactly one. It becomes part of the copies'
            // names, which keeps a new copy from clashing with a name used earlier.
            EXPECT_EQ(Form->MenuCounter(), counterBefore + 1);
            TMenuItem* status = Item(Form->PopupMenuMain, "MIStatus");
            TMenuItem* open = Item(Form->PopupMenuMain, "MIMainOpen");
            EXPECT_EQ(open->Count(), Form->PopupMenuOpen->Items()->Count());
            EXPECT_EQ(status->Count(), row.FromButton ? 0 : Form->PopupMenuStatus->Items()->Count());
            EXPECT_EQ(status->Visible(), !row.FromButton);
            EXPECT_EQ(Item(Form->PopupMenuMain, "MIContacts2")->Visible(), !row.FromButton);
            std::vector<std::string> names = ChildNames(status);
            const std::vector<std::string> openNames = ChildNames(open);
            names.insert(names.end(), openNames.begin(), openNames.end());
            const std::set<std::string> unique(names.begin(), names.end());
            // A set drops repeated names, so the sizes are equal exactly when no name occurs twice
            // across the two submenus.
            EXPECT_EQ(unique.size(), names.size());
            // Built after the opening, so it holds the current counter, for example "Tray_7". A
            // copy left over from the previous pass would carry the old number and fail the search
            // below.
            const std::string suffix = std::string(row.Suffix) + "_" + std::to_string(Form->MenuCounter());
            for (const std::string& name : names)
                EXPECT_NE(name.find(suffix), std::string::npos) << name;
        }
    }
}

// A copied item has to act like its source. Each row clicks the copy in the tray menu and then the
// original in the status menu, and both must lead to the same wanted status.
TEST_F(FormContactTest, TrayCopyOfTheStatusMenuChangesTheStatus)
{
    struct TRow {
        const char* Source;
        int Expected;
    };
    const TRow rows[] = {{"NGoAway", 3}, {"NGoDnd", 5}, {"NGoNotA", 4}, {"NGoOnline", 1}};
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Source);
        Open(Form->PopupMenuMain, Informers()->Icon());
        // The copies are named anew at each opening, so the name is worked out from the current
        // counter. The false means a copy for the tray, not for the button.
        const std::string name = CopiedMenuItemName(row.Source, false, Form->MenuCounter());
        TMenuItem* copy = Form->PopupMenuMain->FindItemByName(name);
        ASSERT_NE(copy, nullptr) << name;
        TMenuItem* source = Item(Form->PopupMenuStatus, row.Source);
        EXPECT_EQ(copy->Caption(), source->Caption());
        EXPECT_EQ(copy->ImageIndex(), source->ImageIndex());
        copy->Click();
        // The wanted status is compared, not the user's actual one: without a session the user
        // stays offline whatever is clicked.
        EXPECT_EQ(List->ExpectedStatus(), row.Expected);
        // The source item of the status menu does the same.
        List->SetMyStatus(row.Expected == 1 ? 3 : 1);
        source->Click();
        EXPECT_EQ(List->ExpectedStatus(), row.Expected);
    }
}

// The copies share the click behaviour of their source, so the status must be found from the start
// of the name whatever suffix follows: "NGoAwayTray_7" gives 3 just as "NGoAway" does. An empty
// name gives 2, the same as offline.
TEST_F(FormContactTest, StatusOfItemNameFollowsTheName)
{
    const std::pair<const char*, int> rows[] = {
            {"NGoOnline", 1},         {"NGoAway", 3},       {"NGoDnd", 5},           {"NGoNotA", 4},
            {"NGoOffline", 2},        {"NGoAwayTray_7", 3}, {"NGoOnlineMain_12", 1}, {"NGoNotATray_2", 4},
            {"NGoOfflineTray_1", 2},  {"", 2}};
    for (auto [name, status] : rows)
        EXPECT_EQ(TFormContact::StatusOfItemName(name), status) << name;
}

TEST_F(FormContactTest, ItemsOfMissingPartsAreHidden)
{
    FillContacts();
    // Nothing of the kind exists in this program yet: no element actions,
    // no forums page, notes, search panel or help file. The directory
    // window's, the settings' and the public note's items show.
    Open(Form->PopupMenuMain, Form->BMenu);
    // With nothing selected the contact menu is filled for no contact: the items for creating
    // contacts and groups show, while those that need a contact, such as NSendMsg and NDelContact,
    // are hidden.
    List->Tree()->ClearSelection();
    Open(Form->PopupMenuInfoUser, Form->ContactsTree);
    struct TRow {
        TExPopupMenu* Menu;
        const char* Name;
        bool Visible;
    };
    const TRow rows[] = {
            {Form->PopupMenuMain, "MINewContact", true},   {Form->PopupMenuMain, "MISearchContacts", true},
            {Form->PopupMenuMain, "MIParams", true},       {Form->PopupMenuMain, "MIHelp", false},
            {Form->PopupMenuMain, "MIMainOpen", true},     {Form->PopupMenuMain, "MIRegistration", true},
            {Form->PopupMenuMain, "MiChangeUser", true},    {Form->PopupMenuMain, "MIAbout", true},
            {Form->PopupMenuMain, "MIExit", true},          {Form->PopupMenuOpen, "NOpenMsgs", true},
            {Form->PopupMenuOpen, "MIOpenBoard", true},     {Form->PopupMenuOpen, "NOpenCat", true},
            {Form->PopupMenuOpen, "miMyNotepad", true},     {Form->PopupMenuOpen, "NOpenWeb", false},
            {Form->PopupMenuOpen, "NOpenTasks", true},      {Form->PopupMenuOpen, "miShowSipPhone", true},
            {Form->PopupMenuInfoUser, "NNewContact", true}, {Form->PopupMenuInfoUser, "NSendMsg", false},
            {Form->PopupMenuInfoUser, "NShowInfo", false},  {Form->PopupMenuInfoUser, "NSendFile", false},
            {Form->PopupMenuInfoUser, "miInformWhenGoOnline", false},
            {Form->PopupMenuInfoUser, "NShowGroups", true}, {Form->PopupMenuInfoUser, "NHideOffline", true},
            {Form->PopupMenuInfoUser, "NNewGroup", true},   {Form->PopupMenuInfoUser, "NDelContact", false},
            {Form->PopupMenuStatus, "miMyLiveMsgSt", true}};
    for (const TRow& row : rows)
        EXPECT_EQ(Item(row.Menu, row.Name)->Visible(), row.Visible) << row.Name;
    // No separator leads, trails or follows another in any menu.
    for (TExPopupMenu* menu : {Form->PopupMenuMain, Form->PopupMenuInfoUser}) {
        // Only the visible items are gathered, since hiding the items between two separators is
        // what would bring the separators together. In a menu of item, line, hidden item, line,
        // item, the two lines become neighbours and the check fails.
        std::vector<TMenuItem*> shown;
        for (int i = 0; i < menu->Items()->Count(); ++i)
            if (menu->Items()->Items(i)->Visible())
                shown.push_back(menu->Items()->Items(i));
        ASSERT_FALSE(shown.empty());
        EXPECT_FALSE(shown.front()->IsLine());
        EXPECT_FALSE(shown.back()->IsLine());
        for (size_t i = 1; i < shown.size(); ++i)
            EXPECT_FALSE(shown[i]->IsLine() && shown[i - 1]->IsLine()) << menu->Name() << " " << i;
    }
    // The hot bar keeps no button without a target.
    for (uint8_t kind : {kHotPortal, kHotBusinessWeb, kHotSharedFolder})
        if (THotButtonInfo* info = HotBar()->FindButton(kind)) {
            // A kind that has no button at all passes as well; what must not happen is a visible
            // button.
            EXPECT_FALSE(info->Visible()) << int(kind);
        }
    // The forums button opens the work window's forums page.
    if (THotButtonInfo* forums = HotBar()->FindButton(kHotForums)) {
        EXPECT_TRUE(forums->Visible());
    }
    // The contact menu on a user and on a group.
    Form->ContactsTree->SetSelected(List->FindUser(2001)->Node, true);
    Form->ContactsTree->SetFocusedNode(List->FindUser(2001)->Node);
    // The menu has to be opened again, as its items are shown or hidden for the selected contact
    // at that moment. Selecting the row alone changes nothing in the menu.
    Open(Form->PopupMenuInfoUser, Form->ContactsTree);
    EXPECT_TRUE(Item(Form->PopupMenuInfoUser, "NDelContact")->Visible());
    EXPECT_TRUE(Item(Form->PopupMenuInfoUser, "NRenameContact")->Visible());
    EXPECT_FALSE(Item(Form->PopupMenuInfoUser, "miSetFolderStyle")->Visible());
    EXPECT_FALSE(Item(Form->PopupMenuInfoUser, "NAddContact")->Visible()) << "not in group 1";
}

TEST_F(FormContactTest, ForumsItemListsTheSubscribedForumsAndOpensThePage)
{
    // Three forums of the catalogue, one of them not subscribed: the open
    // menu's item and its copy in the main menu list the other two by
    // name, a line and "Подписка".
    auto* forums = dynamic_cast<TCatalogForums*>(Hub->CatalogClient->GetOrCreateCatalog(9));
    // The catalogue is asked for by its number, 9, and the cast confirms that it really is the
    // forums catalogue before anything is added.
    ASSERT_NE(forums, nullptr);
    // Subscribed by default: the controller reads the subscriptions again
    // at every change of the catalogue.
    auto add = [&](int id, const char* name, bool subscribed) {
        // The message type is derived from the id, so forum 5 gets 105 and no two forums share
        // one. Leaving out defsubscribe is what makes a forum not subscribed.
        const std::string content = "<msg_type>" + std::to_string(100 + id) + "</msg_type>" +
                                    (subscribed ? "<defsubscribe>1</defsubscribe>" : "");
        EXPECT_NE(dynamic_cast<TForumElement*>(forums->AddElement(id, W(name), 0, content)), nullptr) << name;
    };
    // "Новости" is added before "Барахолка" although the menu must list them the other way round,
    // so a list in order of adding would fail.
    add(6, "Новости", true);
    add(5, "Барахолка", true);
    add(7, "Дилеры", false);
    uitest::ProcessEvents(20);
    // Compares caption and tag together. A forum's item carries the forum's id in its tag, the
    // separator 0 and "Подписка" -1.
    auto captions = [](TMenuItem* item) {
        std::vector<std::pair<std::string, int>> rows;
        for (int i = 0; i < item->Count(); ++i)
            rows.emplace_back(item->Items(i)->Caption(), static_cast<int>(item->Items(i)->Tag()));
        return rows;
    };
    const std::vector<std::pair<std::string, int>> expected = {
            {W("Барахолка"), 5}, {W("Новости"), 6}, {"-", 0}, {W("Подписка"), -1}};

    Open(Form->PopupMenuOpen, Form->BOpen);
    TMenuItem* board = Item(Form->PopupMenuOpen, "MIOpenBoard");
    ASSERT_TRUE(board->Visible());
    EXPECT_EQ(board->Caption(), W("Форумы"));
    EXPECT_EQ(captions(board), expected);
    // Opened again: filled anew, nothing twice.
    Open(Form->PopupMenuOpen, Form->BOpen);
    EXPECT_EQ(captions(board), expected);

    // The open menu as shown, with the forums submenu beside it.
    Form->PopupMenuOpen->SetPopupComponent(Form->BOpen);
    QImage shot;
    QObject whileHere;  // the shot is not taken after the test ended
    QTimer::singleShot(0, &whileHere, [&] {
        QMenu* qm = Form->PopupMenuOpen->OpenMenu();
        if (!qm)
            return;
        uitest::ProcessEvents();
        // The item texts are not looked at: the submenu is recognised as the one belonging to a
        // visible action. Should several match, the last one is taken.
        QMenu* sub = nullptr;
        for (QAction* action : qm->actions())
            if (action->menu() && action->isVisible())
                sub = action->menu();
        if (sub) {
            // The submenu does not open by itself here, so it is shown by hand to be laid out
            // before it is grabbed.
            sub->popup(QPoint(0, 0));
            uitest::ProcessEvents();
            const QImage left = qm->grab().toImage(), right = sub->grab().toImage();
            // Wide enough for both pictures with a gap of 4 pixels, and as high as the taller one.
            // A new QImage has undefined contents, hence the fill before painting.
            shot = QImage(left.width() + right.width() + 4, std::max(left.height(), right.height()),
                          QImage::Format_ARGB32);
            shot.fill(Qt::white);
            QPainter p(&shot);
            p.drawImage(0, 0, left);
            p.drawImage(left.width() + 4, 0, right);
            sub->close();
        }
        Form->PopupMenuOpen->CloseMenu();
    });
    Form->PopupMenuOpen->Popup(40, 40);
    ASSERT_FALSE(shot.isNull()) << "the item has its submenu";
    uitest::SaveScreenshot(shot, "main_window_menu_open_forums");

    Open(Form->PopupMenuMain, Form->BMenu);
    TMenuItem* open = Item(Form->PopupMenuMain, "MIMainOpen");
    TMenuItem* copy = nullptr;
    // The copy's name is the source's name with a suffix that changes at each opening, so it is
    // found by its beginning. This loop walks the children directly to reach that copy.
    for (int i = 0; i < open->Count(); ++i)
        if (open->Items(i)->Name().find("MIOpenBoard") == 0)
            copy = open->Items(i);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->Visible());
    ASSERT_EQ(captions(copy), expected);

    // A forum of the copy opens the work window's forums page.
    copy->Items(1)->Click();
    uitest::ProcessEvents(20);
    TFormHistory* work = FormHistory();
    ASSERT_NE(work, nullptr);
    EXPECT_EQ(work->ActivePage(), kHistPageForums);
    // "Подписка" opens the subscription panel under the page's button.
    auto dropDowns = [] {
        int n = 0;
        for (int i = 0; i < Screen->FormCount(); ++i)
            if (dynamic_cast<TFormDropDown*>(Screen->Forms(i)) && Screen->Forms(i)->Visible())
                ++n;
        return n;
    };
    EXPECT_EQ(dropDowns(), 0);
    copy->Items(3)->Click();
    uitest::ProcessEvents(20);
    EXPECT_EQ(dropDowns(), 1);
    for (int i = 0; i < Screen->FormCount(); ++i)
        if (auto* drop = dynamic_cast<TFormDropDown*>(Screen->Forms(i)))
            drop->Close();
    uitest::ProcessEvents(20);
    if (work->Visible())
        work->Close();
}

// The wish to be told is kept as a tag of an online object, under the user's id as text. The menu
// item shows the tag as its check mark and turns it over when clicked.
TEST_F(FormContactTest, InformWhenGoOnlineTogglesTheUsersTag)
{
    FillContacts();
    // FindObject does not ask for a new object, so the test fails if the main window has not
    // already taken it.
    TOnlineObjInfo* notify = Hub->OnlineObjects()->FindObject(kNotifyOnlineTypeCode);
    ASSERT_NE(notify, nullptr) << "the main window takes the object";
    Form->ContactsTree->SetSelected(List->FindUser(2001)->Node, true);
    Form->ContactsTree->SetFocusedNode(List->FindUser(2001)->Node);
    Open(Form->PopupMenuInfoUser, Form->ContactsTree);
    TMenuItem* item = Item(Form->PopupMenuInfoUser, "miInformWhenGoOnline");
    ASSERT_TRUE(item->Visible());
    EXPECT_FALSE(item->Checked());
    item->Click();
    EXPECT_TRUE(notify->Tags().ReadBool("2001"));
    // The check mark is set when the menu opens, hence the second opening after the click. The
    // contact menu keeps its own items, so the same pointer stays usable, unlike the copies in the
    // main menu.
    Open(Form->PopupMenuInfoUser, Form->ContactsTree);
    EXPECT_TRUE(item->Checked());
    item->Click();
    EXPECT_FALSE(notify->Tags().ReadBool("2001"));
    // Not on a group.
    TBaseUser* user = List->FindUser(2001);
    // The parent of a user row is its group. The assertion guards the dereferences below.
    ASSERT_NE(user->Parent, nullptr);
    List->Tree()->ClearSelection();
    Form->ContactsTree->SetSelected(user->Parent->Node, true);
    Form->ContactsTree->SetFocusedNode(user->Parent->Node);
    Open(Form->PopupMenuInfoUser, Form->ContactsTree);
    EXPECT_FALSE(item->Visible());
}

TEST_F(FormContactTest, LongOwnNameStaysLeftOfTheStatusButton)
{
    // 64 characters.
    std::string name = W("Константинопольская-Преображенская Александра Владиславовна Ю");
    // W() gives one byte per letter, so size() counts characters. The text has 61 and gets three
    // X; a text longer than 64 would not be cut and would fail the assertion below.
    while (name.size() < 64)
        name += 'X';
    ASSERT_EQ(name.size(), 64u);
    User(kOwnId)->SetLocalName(name);
    Form->UpdateStatusLine();
    uitest::ProcessEvents(20);
    EXPECT_EQ(Form->lUsName->Caption(), User(kOwnId)->GetDisplayName(false));
    EXPECT_NE(Form->lUsName->Caption().find(W("Константинопольская")), std::string::npos);
    // The right edge of the name may touch the status button but not go under it. Together with
    // the minimum width below, this means the name has to give way and not the button.
    EXPECT_LE(Form->lUsName->Left() + Form->lUsName->Width(), Form->spbStatus->Left());
    EXPECT_GE(Form->spbStatus->Width(), 40) << "the status caption keeps its room";
    EXPECT_EQ(Form->spbStatus->Caption(), GetStatusName(User(kOwnId)->Status())) << "offline: no session";
    EXPECT_EQ(Form->spbStatus->Font()->Color(), clRed);
    QImage shot = uitest::Render(Form->gpTop);
    uitest::SaveScreenshot(shot.scaled(shot.width() * 2, shot.height() * 2), "main_window_long_name");
}

TEST_F(FormContactTest, NumberedMessagesFromOtherPrograms)
{
    std::vector<std::vector<std::string>> started;
    // Records the command lines instead of starting programs, and answers true as if the start had
    // worked. In this test just the support mail may reach it.
    SetProgramStarter([&](const std::vector<std::string>& argv) {
        started.push_back(argv);
        return true;
    });
    struct TRow {
        const char* Name;
        uint32_t Msg;
        std::string Payload;
        int32_t Result;
        int Visible;  // -1: unchanged
    };
    // Each row is a message number with its text payload, the result handed back and the effect on
    // the window. The rows share one window: it is hidden, shown, and then merely left alone.
    // "258" is 0x102, so its low byte asks for page 2. A query must end with a zero byte: with it
    // the result is 0, without it 2.
    const TRow rows[] = {
            {"hide", kFcMsgHide, "", 0, 0},
            {"show contacts", kFcMsgShowContacts, "", 0, 1},
            {"forums", kFcMsgShowForums, "3", 1, -1},
            {"settings page by its low byte", kFcMsgShowSettings, "258", 1, -1},
            {"notes", kFcMsgNotes, "", 1, -1},
            {"event log", kFcMsgShowLog, "", 1, -1},
            {"about", kFcMsgAbout, "", 1, -1},
            {"support mail", kFcMsgSupportMail, "", 1, -1},
            {"query with any text", kFcMsgCopyData, std::string("Contacts") + '\0', 0, -1},
            {"query with an empty text", kFcMsgCopyData, std::string(1, '\0'), 0, -1},
            {"query without its zero", kFcMsgCopyData, "abc", 2, -1},
            {"not ours", 1160, "", 0, -1},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(Hub->HandleCopyMessage(row.Msg, row.Payload), row.Result);
        uitest::ProcessEvents();
        if (row.Visible >= 0) {
            EXPECT_EQ(Form->IsShown(), row.Visible == 1);
        }
    }
    ASSERT_NE(LogFormInstance(), nullptr);
    EXPECT_TRUE(LogFormInstance()->Visible());
    ASSERT_NE(FormAboutInstance(), nullptr);
    EXPECT_TRUE(FormAboutInstance()->Visible());
    // One start over all the rows together, so none of the other messages may have started a
    // program.
    ASSERT_EQ(started.size(), 1u);
    EXPECT_NE(std::find(started[0].begin(), started[0].end(), "-SUPPORTMAIL"), started[0].end());
    // The hide message and the caption's double click log their steps.
    EXPECT_NE(LogText().find("fc:->hide"), std::string::npos);
}

TEST_F(FormContactTest, AboutFromTheMenu)
{
    Open(Form->PopupMenuMain, Form->BMenu);
    Item(Form->PopupMenuMain, "MIAbout")->Click();
    uitest::ProcessEvents(20);
    TFormAbout* about = FormAboutInstance();
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->Visible());
    EXPECT_EQ(about->PictureName(), "JPG_LOGO");
    // rfind with position 0 tests whether the caption begins with the text; the next line checks
    // its last three characters. The version in between is left open, so the test need not change
    // with it.
    EXPECT_EQ(about->lAppNameWithVer->Caption().rfind(W("Тивокс  ("), 0), 0u) << about->lAppNameWithVer->Caption();
    EXPECT_EQ(about->lAppNameWithVer->Caption().substr(about->lAppNameWithVer->Caption().size() - 3), " b)");
    EXPECT_EQ(about->lWebSiteUrl->Caption(), "https://tivox.example.org/");
    // The box belongs to the main window and is modal to it: a main window
    // that stays on top of the others cannot cover it.
    EXPECT_EQ(about->PopupParent(), Form);
    EXPECT_EQ(about->Widget()->parentWidget(), Form->Widget());
    EXPECT_TRUE(about->Widget()->isWindow());
    EXPECT_EQ(about->Widget()->windowModality(), Qt::WindowModal);
    uitest::SaveScreenshot(uitest::Render(about), "main_window_about");
    // Closed and opened again: the same again.
    about->Close();
    uitest::ProcessEvents(20);
    // The box is asked for again by its instance function afterwards, because the earlier pointer
    // may no longer be valid once it was closed and the events were processed.
    Form->ShowAbout();
    uitest::ProcessEvents(20);
    ASSERT_NE(FormAboutInstance(), nullptr);
    EXPECT_EQ(FormAboutInstance()->PopupParent(), Form);
    EXPECT_TRUE(FormAboutInstance()->Visible());
}

// AppProcessCurrentCmdLine returns how many switches did something. The window shows when a switch
// asks for it, or when nothing was done and the caller wants it shown in that case: "-FOO " does
// nothing, so the second start shows the window, while "-TASK " counts as 1 and leaves it hidden.
TEST_F(FormContactTest, CommandLineShowsTheWindowOnlyWhenAsked)
{
    struct TRow {
        const char* Name;
        std::string Text;
        bool ShowWhenNothing;
        int Done;
        bool Shown;
    };
    const TRow rows[] = {
            {"first start, no switch", "", false, 0, false},
            {"second start, no switch", "", true, 0, true},
            {"-CONTACTS", "-CONTACTS ", false, 1, true},
            {"unknown switch, second start", "-FOO ", true, 0, true},
            {"-TASK: the tasks' action", "-TASK ", false, 1, false},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        // Each row begins hidden, so a visible window afterwards is the work of that row.
        Form->Hide();
        PendingCommandLine() = row.Text;
        EXPECT_EQ(Form->AppProcessCurrentCmdLine(row.ShowWhenNothing), row.Done);
        EXPECT_EQ(Form->IsShown(), row.Shown);
        EXPECT_EQ(PendingCommandLine(), "") << "emptied in every case";
    }
    EXPECT_NE(LogText().find("RunParams -CONTACTS"), std::string::npos);
}

TEST(EditNoteSwitch, TakesDigitsOnly)
{
    // 0 stands for no usable number. Quotes round the digits are accepted, but a sign, a letter, a
    // space or part of a path spoils the whole value. 2147483647 is the largest 32-bit int; one
    // more is refused rather than wrapped round.
    const std::pair<const char*, int> rows[] = {
            {"-EDITNOTE=12 -CONTACTS", 12},
            {"-CONTACTS -EDITNOTE=\"7\" ", 7},
            {"-EDITNOTE=2147483647", 2147483647},
            {"-EDITNOTE=2147483648", 0},
            {"-EDITNOTE=99999999999", 0},
            {"-EDITNOTE=", 0},
            {"-EDITNOTE=\"\"", 0},
            {"-EDITNOTE=12a", 0},
            {"-EDITNOTE=-3", 0},
            {"-EDITNOTE=\"1 2\"", 0},
            {"-EDITNOTE=../12", 0},
            {"-NOTE", 0},
            {"", 0},
    };
    for (auto [text, number] : rows)
        EXPECT_EQ(EditNoteNumber(text), number) << text;
}

// An unusable note number counts as nothing done and is logged, but processing goes on: the 1
// comes from -CONTACTS alone.
TEST_F(FormContactTest, EditNoteWithAnotherSwitchStillShowsTheWindow)
{
    Form->Hide();
    PendingCommandLine() = "-EDITNOTE=x1 -CONTACTS";
    EXPECT_EQ(Form->AppProcessCurrentCmdLine(false), 1);
    EXPECT_TRUE(Form->IsShown());
    EXPECT_NE(LogText().find("-EDITNOTE= takes a note number"), std::string::npos);
}

TEST_F(FormContactTest, NoteSwitchesOpenTheNotesWindowAndTheNote)
{
    // The hub's controller; this user has no notes.
    TControlNotepad* notes = NotepadController();
    ASSERT_NE(notes, nullptr);
    std::vector<std::string> errors;
    // Collects the messages instead of showing them. The function refers to a local vector, so it
    // is taken out again before the test ends.
    notes->ShowError = [&](const std::string& text) { errors.push_back(text); };
    Form->Hide();
    PendingCommandLine() = "-NOTE ";
    EXPECT_EQ(Form->AppProcessCurrentCmdLine(true), 1);
    EXPECT_NE(NotepadWindow(), nullptr);
    EXPECT_FALSE(Form->IsShown()) << "the notes window was what was asked";
    // A note that is not there is reported by the controller, and the main
    // window shows as for a switch that did nothing.
    PendingCommandLine() = "-EDITNOTE=\"12\" ";
    // The switch was understood but opened nothing, so the result is 0. With true as the argument
    // that brings up the main window, which the -NOTE step before had left hidden.
    EXPECT_EQ(Form->AppProcessCurrentCmdLine(true), 0);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], W("Заметка под номером \"12\" не найдена. Возможно она была удалена"));
    EXPECT_TRUE(Form->IsShown());
    notes->ShowError = nullptr;
    FreeNotepad();
    uitest::ProcessEvents(20);
    EXPECT_EQ(NotepadWindow(), nullptr);
}

TEST(DisplayNameStyles, FoundByNameOrIdentifier)
{
    // The text may be a shown name or an identifier. Spaces round it are ignored, but case counts,
    // and a digit is not taken as an index: "9" falls back to 2 like any unknown text.
    const std::pair<std::string, int> rows[] = {
            {W("Псевдоним"), 0},
            {W("  Имя Фамилия "), 3},
            {W("Фамилия Имя, Компания"), 8},
            {"dunsFIO", 4},
            {"dunsNickFInitials", 6},
            {W("фамилия имя"), 2},  // case counts: the fallback
            {"", 2},
            {"9", 2},
    };
    for (const auto& [text, style] : rows)
        EXPECT_EQ(FindDisplayNameStyle(text, kDefaultDisplayNameStyle), style) << text;
    EXPECT_EQ(FindDisplayNameStyle("unknown", 5), 5);
    // Each style's name must lead back to its own index. The fallback of -1 is no valid index, so
    // a failed lookup cannot pass for a match, as the usual fallback would for style 2.
    for (int i = 0; i < kDisplayNameStyleCount; ++i)
        EXPECT_EQ(FindDisplayNameStyle(DisplayNameStyleName(i), -1), i);
    EXPECT_EQ(DisplayNameStyleName(9), "");
}

TEST_F(FormContactTest, StoredNameStyleRenamesTheUsers)
{
    FillContacts();
    TUserElement* anna = User(kOwnId);
    ASSERT_NE(anna, nullptr);
    ASSERT_EQ(anna->GetDisplayName(false), W("Смирнова Анна"));
    {
        TProfileIniRef ini;
        // The option holds the shown name of the style, not its number. "Имя Фамилия" is style 3,
        // which turns "Смирнова Анна" into "Анна Смирнова".
        ini->StoreStrSetting("ChContactUserName", W("Имя Фамилия"));
    }
    Form->LoadOptions();
    EXPECT_EQ(Users->NameMode(), 3);
    EXPECT_EQ(anna->GetDisplayName(false), W("Анна Смирнова"));
    // The tree must show the new order as well, although the test does not ask it to refresh:
    // LoadOptions has to reach the rows too.
    EXPECT_EQ(Form->ContactsTree->Text(List->FindUser(2001)->Node, 0), W("Иван Иванов"));
    {
        TProfileIniRef ini;
        ini->StoreStrSetting("ChContactUserName", "no such style");
    }
    Form->LoadOptions();
    // An unknown name must bring back the default style and not keep style 3 from the step before.
    EXPECT_EQ(Users->NameMode(), kDefaultDisplayNameStyle);
    EXPECT_EQ(anna->GetDisplayName(false), W("Смирнова Анна"));
}

TEST_F(FormContactTest, ContactsFetchedLaterShowTheirNames)
{
    FillContacts();
    // A contact the catalogue does not know yet shows as a placeholder
    // until its card comes from the server.
    TBaseUser* user = List->AddUser(2010, "", List->FindGroup(5), "");
    ASSERT_NE(user, nullptr);
    uitest::ProcessEvents(10);
    EXPECT_EQ(Form->ContactsTree->Text(user->Node, 0), W("Неизвестный 2010"));
    // The element is added between BeginUpdate and EndUpdate, and the row has to pick up the name
    // from the change notice that follows.
    Users->BeginUpdate();
    Users->AddElement(2010, W("Новиков Ян Петрович"), 0, W("<name>Новиков Ян Петрович</name>"));
    Users->EndUpdate();
    uitest::ProcessEvents(20);
    // The default style shows surname and first name, so the patronymic in the catalogue's
    // "Новиков Ян Петрович" is dropped.
    EXPECT_EQ(Form->ContactsTree->Text(user->Node, 0), W("Новиков Ян"));
    // The presence pictures fade in; the shot shows them settled.
    EXPECT_TRUE(uitest::WaitFor([&] { return !List->AnimationRunning(); }, 10000));
    uitest::ProcessEvents(20);
    const QImage shot = uitest::Render(Form->ContactsTree);
    uitest::SaveScreenshot(shot, "main_window_fetched_name");
}

// Follows the path from the menu item to the selected row: the panel appears, typing filters the
// people, and choosing a row moves the tree's focus to that contact.
TEST_F(FormContactTest, SearchPanelAboveTheTreeFindsAndSelectsAContact)
{
    FillContacts();
    Form->ShowContacts();
    uitest::ProcessEvents(20);
    ASSERT_NE(Form->FindPanel, nullptr);
    EXPECT_FALSE(Form->FindPanel->Visible()) << "hidden until asked for";
    // The main menu's "Поиск контактов" shows it above the tree.
    TMenuItem* item = Item(Form->PopupMenuMain, "MISearchContacts");
    ASSERT_NE(item, nullptr);
    item->Click();
    uitest::ProcessEvents(20);
    ASSERT_TRUE(Form->FindPanel->Visible());
    EXPECT_LE(Form->FindPanel->Top() + Form->FindPanel->Height(), Form->ContactsTree->Top());
    // Typed in small letters, while the contact is "Орлова Мария", so the search must ignore case
    // for Russian letters too.
    uitest::Type(Form->FindPanel->Edit(), QString::fromUtf8("орл"));
    uitest::ProcessEvents(50);
    std::vector<std::string> rows;
    // Asks the panel for its rows directly instead of waiting for the drop-down list. RowElements
    // then holds the element behind each row, and index 0 passed to ItemChosen below means the
    // first of them.
    Form->FindPanel->GetItems(nullptr, rows);
    ASSERT_EQ(Form->FindPanel->RowElements().size(), 1u);
    EXPECT_EQ(Form->FindPanel->RowElements()[0], User(2005));
    uitest::SaveScreenshot(uitest::Render(Form), "main_window_search_panel");
    Form->FindPanel->ItemChosen(nullptr, 0, rows);
    ASSERT_NE(Form->ContactsTree->FocusedNode(), nullptr);
    EXPECT_EQ(Form->ContactsTree->FocusedNode(), List->FindUser(2005)->Node) << "the found contact is selected";
}

TEST_F(FormContactTest, NewGroupFromTheMenuIsEditedByTyping)
{
    FillContacts();
    Form->ShowContacts();
    // The tree has the focus before the menu opens. After the menu closes, the focus has to end in
    // the name editor and not merely return to the tree.
    Form->ContactsTree->SetFocus();
    uitest::ProcessEvents(20);
    // "Новая группа" picked in the contact menu with the keys.
    Form->PopupMenuInfoUser->SetPopupComponent(Form->ContactsTree);
    QObject whileHere;  // nothing of the test is touched after it ended
    QTimer::singleShot(0, &whileHere, [&] {
        QMenu* qm = Form->PopupMenuInfoUser->OpenMenu();
        // Inside the lambda a failed ASSERT leaves just the lambda, not the test.
        ASSERT_NE(qm, nullptr);
        uitest::ProcessEvents();
        // "Новый контакт" comes first, then "Новая группа".
        QTest::keyClick(qm, Qt::Key_Down);
        QTest::keyClick(qm, Qt::Key_Down);
        // Return picks the second item and closes the menu, so Popup returns without a call to
        // CloseMenu.
        QTest::keyClick(qm, Qt::Key_Return);
    });
    const TPoint at = Form->ContactsTree->ClientToScreen({30, 30});
    Form->PopupMenuInfoUser->Popup(at.X, at.Y);
    uitest::ProcessEvents(50);
    ASSERT_TRUE(Form->ContactsTree->IsEditing()) << "the new group's name is not being edited";
    // The keys go to whichever widget holds the focus, as real typing would. Sending them straight
    // to the editor would hide a wrong focus.
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(focus, static_cast<QWidget*>(Form->ContactsTree->Editor())) << "the typing would go elsewhere";
    QTest::keyClicks(focus, "Trading");
    QTest::keyClick(focus, Qt::Key_Return);
    uitest::ProcessEvents(20);
    EXPECT_NE(List->FindGroupByName("Trading"), nullptr);
}

TEST_F(FormContactTest, RowHints)
{
    FillContacts();
    TExVSTree* tree = Form->ContactsTree;
    // Asks for the hint the way the application does, with a CM_HINTSHOW message for a point on
    // the row. A row's rectangle is relative to the viewport while the cursor position is relative
    // to the control, so the viewport's offset is added. The point lies 2 pixels inside the left
    // edge, at half the row's height.
    const auto hintOf = [&](PVirtualNode node) {
        const TRect r = tree->GetDisplayRect(node, NoColumn, true);
        const QPoint vp = tree->View()->viewport()->mapTo(tree->View(), QPoint(0, 0));
        THintInfo info;
        info.HintControl = tree;
        info.CursorPos = {r.Left + 2 + vp.x(), (r.Top + r.Bottom) / 2 + vp.y()};
        // A recognisable preset text: a handler that did nothing would leave "default", which
        // differs from the empty hint expected for a name that fits.
        info.HintStr = "default";
        tree->Perform(CM_HINTSHOW, 0, reinterpret_cast<LPARAM>(&info));
        return info.HintStr;
    };
    // A user: the person's hint text (status, then the full name).
    User(2002)->SetStatus(3);
    const std::string petrov = hintOf(List->FindUser(2002)->Node);
    EXPECT_EQ(petrov, User(2002)->GetHintText());
    EXPECT_NE(petrov.find(W("Петров Пётр")), std::string::npos);
    // A group whose name fits: no hint; cut: its text.
    TBaseGroup* sales = List->FindGroup(5);
    EXPECT_EQ(hintOf(sales->Node), "");
    const std::string longName = W("Отдел продаж и обслуживания крупных клиентов");
    // The new name is too wide for the narrow window, so the row is cut and the hint must give its
    // whole text, as the tree holds it.
    List->Rename(sales, longName);
    uitest::ProcessEvents(10);
    EXPECT_EQ(hintOf(sales->Node), tree->Text(sales->Node, 0));
    EXPECT_NE(hintOf(sales->Node).find(longName), std::string::npos);
}

TEST_F(FormContactTest, DeletingAsksByKindUnlessTheOptionIsOff)
{
    FillContacts();
    std::vector<std::string> asked;
    bool answer = false;
    // Takes the place of the question box. It records each text, so both the wording and the
    // number of questions can be checked, and answers with the current value of answer, which the
    // test changes halfway through.
    Form->OnConfirm = [&](const std::string& text) {
        asked.push_back(text);
        return answer;
    };
    // Opening the menu after selecting is essential: the delete item works on the contact the menu
    // was opened for, which MenuContact returns.
    auto select = [&](TBaseContact* c) {
        Form->ContactsTree->ClearSelection();
        Form->ContactsTree->SetSelected(c->Node, true);
        Form->ContactsTree->SetFocusedNode(c->Node);
        Open(Form->PopupMenuInfoUser, Form->ContactsTree);
        ASSERT_EQ(Form->MenuContact(), c);
    };
    select(List->FindUser(2001));
    Item(Form->PopupMenuInfoUser, "NDelContact")->Click();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked.back(), W("Удалить пользователя из Контактов?"));
    EXPECT_NE(List->FindUser(2001), nullptr) << "answered no";

    select(List->FindGroup(5));
    Item(Form->PopupMenuInfoUser, "NDelContact")->Click();
    EXPECT_EQ(asked.back(), W("Удалить группу пользователей из Контактов?"));
    EXPECT_NE(List->FindGroup(5), nullptr);

    answer = true;
    select(List->FindUser(2001));
    Item(Form->PopupMenuInfoUser, "NDelContact")->Click();
    // Out of its group and out of the tree (the catalogue may still know it).
    TBaseUser* removed = List->FindUser(2001);
    EXPECT_TRUE(!removed || (!removed->Parent && !removed->Shown()));
    // Group 5 began with three members; one was deleted, so two remain. The earlier "no" must not
    // have removed any.
    EXPECT_EQ(List->FindGroup(5)->Members.size(), 2u);

    // With the warning off nothing is asked.
    {
        TProfileIniRef ini;
        ini->StoreBoolSetting("ChShowWarningDelContact", false);
    }
    // The count of questions is taken first, so the comparison covers just this deletion. It has
    // to go through without asking even though the contact is a whole group.
    const size_t before = asked.size();
    select(List->FindGroup(6));
    Item(Form->PopupMenuInfoUser, "NDelContact")->Click();
    EXPECT_EQ(asked.size(), before);
    EXPECT_EQ(List->FindGroup(6), nullptr);
}

TEST_F(FormContactTest, PortfolioOpensOnlyWebLinks)
{
    std::vector<std::string> opened;
    Form->OnOpenLink = [&](const std::string& url) { opened.push_back(url); };
    const std::pair<const char*, bool> rows[] = {
            {"https://portal.example.org/u?id=1", true}, {"http://portal.example.org/", true},
            {"HTTPS://portal.example.org/", true},       {"file:///etc/passwd", false},
            {"javascript:alert(1)", false},              {"https://bad host/", false},
            {"http://", false},                          {"", false}};
    for (auto [url, ok] : rows)
        EXPECT_EQ(IsWebLink(url), ok) << url;
    // No settings element: nothing opens and the log says why.
    Open(Form->PopupMenuMain, Form->BMenu);
    Item(Form->PopupMenuMain, "MIRegistration")->Click();
    EXPECT_TRUE(opened.empty());
    EXPECT_NE(LogText().find(W("Не удалось найти ссылку user_info")), std::string::npos);
}

TEST_F(FormContactTest, TreeClicksAndCaptionMessages)
{
    FillContacts();
    TBaseGroup* sales = List->FindGroup(5);
    ASSERT_NE(sales, nullptr);
    // Points of the group's row: on its picture and on its text.
    TPoint onText{-1, -1}, onPicture{-1, -1}, onNothing{-1, -1};
    for (int y = 0; y < Form->ContactsTree->ClientHeight(); ++y)
        for (int x = 0; x < Form->ContactsTree->ClientWidth(); x += 2) {
            TBaseContact* c = nullptr;
            const TContactHit hit = List->HitTestAt(x, y, c);
            if (c == sales && hit == chGroup && onText.X < 0)
                onText = {x, y};
            if (c == sales && hit == chGroupImage && onPicture.X < 0)
                onPicture = {x, y};
            if (hit == chNothing && !c)
                onNothing = {x, y};
        }
    ASSERT_GE(onText.X, 0);
    ASSERT_GE(onPicture.X, 0);
    ASSERT_GE(onNothing.X, 0);
    struct TRow {
        const char* Name;
        bool Double;
        TPoint At;
        bool Toggles;
    };
    // The rows run on the same group, each starting from the state the one before left. A press on
    // the picture already toggles the group, so the double click there must not toggle it again;
    // on the text it is the double click that toggles and the press does nothing.
    const TRow rows[] = {{"double click on the text", true, onText, true},
                         {"double click on the picture (the press toggled it)", true, onPicture, false},
                         {"press on the picture", false, onPicture, true},
                         {"press on the text", false, onText, false}};
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        const bool before = sales->Expanded;
        if (row.Double)
            Form->TreeDoubleClickAt(row.At, {});
        else
            Form->ContactsTree->OnMouseDown(Form->ContactsTree, mbLeft, TShiftState(), row.At.X, row.At.Y);
        EXPECT_EQ(sales->Expanded, row.Toggles ? !before : before);
    }
    // A press on nothing clears the selection.
    Form->ContactsTree->SetSelected(List->FindUser(2001)->Node, true);
    Form->ContactsTree->OnMouseDown(Form->ContactsTree, mbLeft, TShiftState(), onNothing.X, onNothing.Y);
    EXPECT_EQ(Form->ContactsTree->SelectedCount(), 0u);

    // The caption's double click and the close box hide the window.
    ASSERT_TRUE(Form->IsShown());
    // The window hides itself and answers 0 to the message. Here and for WM_CLOSE below, the
    // application goes on running, which the last check confirms.
    EXPECT_EQ(Form->Perform(163, 2, 0), 0);
    EXPECT_FALSE(Form->IsShown());
    Form->ShowContacts();
    ASSERT_TRUE(Form->IsShown());
    EXPECT_EQ(Form->Perform(WM_CLOSE, 0, 0), 0);
    EXPECT_FALSE(Form->IsShown());
    EXPECT_FALSE(Application->Terminated());
}

TEST_F(FormContactTest, OptionsDecideVisibilityAndClosingKeepsIt)
{
    struct TRow {
        const char* Name;
        const char* Options;
        bool Shown;
        bool Topmost;
    };
    // Keys not named in a row are absent, so the row also checks their defaults: visible and on
    // top. In the third row the two visibility options disagree, and the one for the start wins.
    const TRow rows[] = {
            {"defaults", "", true, true},
            {"stored hidden", "ContactFormVisibility=0\r\n", false, true},
            {"hidden at start wins", "ChDontShowFormAtStart=1\r\nContactFormVisibility=1\r\n", false, true},
            {"not on top", "ContactFormOnTop=0\r\n", true, false},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        {
            TProfileIniRef ini;
            // Removes what the previous row stored; otherwise its values would pass for the
            // defaults of this one.
            for (const char* key : {"ContactFormVisibility", "ChDontShowFormAtStart", "ContactFormOnTop"})
                ini->DeleteKey("Options", key);
            std::string text = row.Options;
            for (size_t at = 0; at < text.size();) {
                // Splits the row's text into key and value. For "ContactFormVisibility=0\r\n" the
                // equals sign is at 21 and the line end at 23, so the value is the one character
                // at 22 and the next search starts at 25, the end of the text. Each option must
                // therefore end with \r\n.
                const size_t eq = text.find('=', at), end = text.find("\r\n", at);
                ini->StoreBoolSetting(text.substr(at, eq - at), text.substr(eq + 1, end - eq - 1) == "1");
                at = end + 2;
            }
        }
        // Hidden first, so a visible window comes from LoadOptions and not from the row before.
        Form->Hide();
        Form->LoadOptions();
        EXPECT_EQ(Form->IsShown(), row.Shown);
        EXPECT_EQ(Form->IsTopmost(), row.Topmost);
    }
    // Closing everything hides the window but stores it as it was.
    Form->ShowContacts();
    ASSERT_TRUE(Hub->CloseAllForms(nullptr, false));
    EXPECT_FALSE(Form->IsShown());
    TProfileIniRef ini;
    // The default passed is false, so true can only come from a stored value: hiding the window on
    // closing must not be saved as the user's choice.
    EXPECT_TRUE(ini->RestoreBoolSetting("ContactFormVisibility", false));
    Application->ResetTerminated();
}

TEST_F(FormContactTest, ChangeUserKeepsTheWindowAndExitEndsAfterClosing)
{
    Open(Form->PopupMenuMain, Form->BMenu);
    Item(Form->PopupMenuMain, "MiChangeUser")->Click();
    uitest::ProcessEvents();
    ASSERT_NE(FormLoginInstance(), nullptr) << "the change-user window";
    EXPECT_TRUE(FormLoginInstance()->Visible());
    EXPECT_TRUE(Form->IsShown()) << "the main window is kept open";
    // Removed before the second half, so that the exit below has just the windows it would have
    // without a change of user.
    FormLoginInstance()->Free();

    int exits = 0;
    // Counts the exits instead of ending the test program. The count of 1 and the hidden window
    // together show that the exit was reached after the windows were closed.
    Form->OnExitApplication = [&] { ++exits; };
    Open(Form->PopupMenuMain, Form->BMenu);
    Item(Form->PopupMenuMain, "MIExit")->Click();
    EXPECT_EQ(exits, 1);
    EXPECT_FALSE(Form->IsShown()) << "every window closed first";
}

// The marks button of the main window's hot bar with contacts marked: the
// message manager's answers on the bus (the count and the menu's entries)
// come from the contact marks' functions.
TEST_F(FormContactTest, MarksMenuOfTheHotBar)
{
    FillContacts();
    // A value is a mark number, optionally followed by a semicolon and a note. 3 and 2 lead to the
    // folders miAOFolder3 and miAOFolder2, 1 has no note here, and "x" is no number and must be
    // ignored.
    const std::pair<int, const char*> marks[] = {{2001, "3;перезвонить"}, {2002, "1"}, {2004, "2;договор"},
                                                 {2005, "3"}, {2006, "x"}};
    // The container belongs to this test, not to the hub. The marks are copied from its object to
    // the catalogue's users by ApplyAttentionMarks, and it stays alive until the test ends.
    std::unique_ptr<TOnlineObjContainer> objects = std::make_unique<TOnlineObjContainer>();
    TOnlineObjInfo* object = objects->GetObject(kContactMarksTypeCode, true);
    for (auto [id, value] : marks) object->Tags().PutTag(std::to_string(id), W(value), 0);
    TContactMarkHooks hooks;
    ApplyAttentionMarks(object, Users, hooks);
    // The message manager counts the marked contacts and fills the menu.
    ASSERT_NE(MsgManager(), nullptr);
    // The button takes its state when it is updated, so this has to follow the marks.
    UpdateHotButton(kHotMarks);
    uitest::ProcessEvents(20);
    THotButtonInfo* info = HotBar()->FindButton(kHotMarks);
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->Active());
    EXPECT_TRUE(info->Visible());
    const QImage bar = uitest::Render(Form->pHotBar);
    uitest::SaveScreenshot(bar.scaled(bar.width() * 3, bar.height() * 3), "main_window_hot_bar_marked");

    // Besides giving a picture, this opening fills the menu, so the items looked up below exist.
    const QImage shot = ShotOfMenu(HotBar()->Menu(), info->Button());
    ASSERT_FALSE(shot.isNull());
    TMenuItem* notes = HotBar()->Menu()->FindItemByName("miAOFolder3");
    TMenuItem* important = HotBar()->Menu()->FindItemByName("miAOFolder2");
    ASSERT_NE(notes, nullptr);
    ASSERT_NE(important, nullptr);
    // Contacts 2001 and 2005 carry mark 3, which with the separator makes three entries. Mark 2
    // has contact 2004 alone, hence two below.
    EXPECT_EQ(notes->Count(), 3) << "two contacts and a separator";
    EXPECT_EQ(important->Count(), 2);
    TMenuItem* plain = HotBar()->Menu()->FindItemByName("miOpenIPM_2002");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->Caption(), W("Петров Пётр"));
    EXPECT_EQ(HotBar()->Menu()->FindItemByName("miOpenIPM_2006"), nullptr) << "a value that is no number marks nothing";
    plain->Click();
    EXPECT_NE(MsgManager()->FindWindowOfUser(2002), nullptr) << "the entry opens the conversation";
    // The folder of notes opened beside the menu, for the picture.
    HotBar()->Menu()->SetPopupComponent(info->Button());
    QImage both;
    QObject whileHere;  // nothing of the test is touched after it ended
    QTimer::singleShot(0, &whileHere, [&] {
        QMenu* qm = HotBar()->Menu()->OpenMenu();
        if (!qm) return;
        uitest::ProcessEvents();
        QImage top = qm->grab().toImage();
        QImage sub;
        // The first folder is "Пометки" (the rows are drawn by the menu, so
        // the actions carry no text to look for).
        for (QAction* a : qm->actions())
            if (a->menu()) {
                // Placed at the right edge of the menu, where it would open for the user, and
                // shown so that it has its size before it is grabbed.
                a->menu()->popup(qm->pos() + QPoint(qm->width(), 0));
                uitest::ProcessEvents(10);
                sub = a->menu()->grab().toImage();
                a->menu()->close();
                break;
            }
        both = QImage(top.width() + sub.width() + 4, std::max(top.height(), sub.height()), QImage::Format_RGB32);
        both.fill(Qt::white);
        QPainter p(&both);
        p.drawImage(0, 0, top);
        // Without a submenu the image has no width, and the picture then shows the menu alone.
        if (!sub.isNull()) p.drawImage(top.width() + 4, 0, sub);
        p.end();
        HotBar()->Menu()->CloseMenu();
    });
    HotBar()->Menu()->Popup(40, 40);
    ASSERT_FALSE(both.isNull());
    uitest::SaveScreenshot(both, "main_window_marks_menu");
}

// Produces the pictures of the whole window, the hot bar and the menus, with just enough checks to
// notice an empty tree or a menu that did not open.
TEST_F(FormContactTest, Screenshots)
{
    FillContacts();
    Form->UpdateStatusLine();
    // The presence pictures fade in; the shot shows them settled.
    EXPECT_TRUE(uitest::WaitFor([&] { return !List->AnimationRunning(); }, 10000));
    uitest::ProcessEvents(50);
    const QImage window = uitest::Render(Form);
    uitest::SaveScreenshot(window, "main_window");
    // Rows: two groups with counts, online, away, offline, typing users.
    std::vector<std::string> rows;
    for (PVirtualNode n = Form->ContactsTree->GetFirst(); n; n = Form->ContactsTree->GetNext(n))
        rows.push_back(Form->ContactsTree->Text(n, 0));
    // Two groups and six contacts make eight rows, provided the groups are open and offline
    // contacts are listed.
    EXPECT_GE(rows.size(), 8u);
    const QImage bar = uitest::Render(Form->pHotBar);
    uitest::SaveScreenshot(bar.scaled(bar.width() * 3, bar.height() * 3), "main_window_hot_bar");

    // A contact is selected before the pictures are taken, so the contact menu appears with the
    // items for a user.
    Form->ContactsTree->SetSelected(List->FindUser(2001)->Node, true);
    Form->ContactsTree->SetFocusedNode(List->FindUser(2001)->Node);
    struct TShot {
        TExPopupMenu* Menu;
        TComponent* By;
        const char* Name;
    };
    // The main menu is taken twice because its contents depend on where it was opened: from the
    // button, and from the tray with the status submenu.
    const TShot shots[] = {{Form->PopupMenuStatus, Form->spbStatus, "main_window_menu_status"},
                           {Form->PopupMenuInfoUser, Form->ContactsTree, "main_window_menu_contact"},
                           {Form->PopupMenuMain, Form->BMenu, "main_window_menu_main"},
                           {Form->PopupMenuMain, Informers()->Icon(), "main_window_menu_tray"},
                           {Form->PopupMenuOpen, Informers()->Icon(), "main_window_menu_open"}};
    for (const TShot& s : shots) {
        SCOPED_TRACE(s.Name);
        const QImage shot = ShotOfMenu(s.Menu, s.By);
        ASSERT_FALSE(shot.isNull());
        EXPECT_GE(shot.height(), 26);
        uitest::SaveScreenshot(shot, s.Name);
    }
}

}  // namespace
