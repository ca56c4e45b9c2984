// The hub form offscreen, over the real session, catalogue model, account
// container, bus and tray notifier (the tray itself is the recording
// backend): start-up, teardown, user change, closing with a veto, the
// messages of other copies and the connection-lost events.

#include "catalogue/Tags.h"
#include "IPM/forums/ForumController.h"
#include "client/KYVForm.h"
#include "platform/ui/desktop.h"

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "IPM/messages/ElementComments.h"
#include "IPM/messages/HistoryDatabase.h"
#include "IPM/tasks/ControlTasks.h"
#include "SDK/ADOSimpleBridge.h"
#include "SDK/KYVEvents.h"
#include "SDK/UnitIniFile.h"
#include "SDK/UnitLog.h"
#include "SDK/UnitPath.h"
#include "SDK/gui/ImageRegistry.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/Catalogs.h"
#include "catalogue/ElementLists.h"
#include "catalogue/views/CatContainer.h"
#include "catalogue/views/PhoneBook.h"
#include "client/AppHelpers.h"
#include "client/ClientEntry.h"
#include "client/FormContact.h"
#include "client/FormLogin.h"
#include "client/tests/gui/HubTestEnv.h"
#include "client/HubSettings.h"
#include "controls/TrayInformers.h"
#include "platform/core/clock.h"
#include "platform/core/cp1251.h"
#include "protocol/commands.h"
#include "protocol/wire.h"
#include "platform/ui/tray.h"
#include "platform/ui/tests/ui_harness.h"
#include "session/Account.h"
#include "session/CatalogReceiver.h"
#include "session/Jobs.h"
#include "session/OnlineClient.h"
#include "session/OnlineObjects.h"
#include "session/tests/loopback_peer.h"

namespace fs = std::filesystem;

namespace {

const char* kDemoPassword = "demo-placeholder-7f3a";

struct TRecordingPrompt : IHubPrompt {
    void ShowError(const std::string& text) override { Errors.push_back(text); }
    bool AskYesNo(const std::string& text) override
    {
        Questions.push_back(text);
        return false;
    }
    std::vector<std::string> Errors;
    std::vector<std::string> Questions;
};

// A form that refuses to close while Refuse is set.
class TStubbornForm : public TForm {
public:
    explicit TStubbornForm(const std::string& name) : TForm(nullptr)
    {
        SetName(name);
        SetBounds(10, 10, 200, 100);
        OnCloseQuery = TCloseQueryEvent(this, &TStubbornForm::Query);
    }
    void Query(TObject*, bool& can) { can = !Refuse; }
    bool Refuse = false;
};

class HubTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        Application->ResetTerminated();
        Folders = std::make_unique<TClientFolders>("kyv_hub");
        Root = Folders->Root;
        std::ofstream(Root + "/machine-id") << "3d1219c7c4c5404aaa1f6d2a48adfda4\n";
        SetMachineIdSourceForTests(Root + "/machine-id");
        SetCommandLineParams({"kyvcenter", "-X", "a"});
        DataFolder = GetDataFolder();
        fs::create_directories(cp1251_to_utf8(DataFolder));
        WriteIni("[KYV_Settings]\r\nNoUserPassword=" + std::string(kDemoPassword) +
                 "\r\nSupportEmail=help@example.org\r\nAutoSetKyvServers=0\r\n"
                 "[KYV_Servers]\r\nServersNumber=1\r\nServer_1_Host=127.0.0.1\r\nServer_1_Port=1\r\n");
        SetTrayBackend(&Tray);
        SetHubPrompt(&Prompt);
    }
    void TearDown() override
    {
        if (TFormLogin* login = FormLoginInstance())
            login->Free();
        FreeTestHub(Hub);
        SetMachineIdSourceForTests("");
        SetNoUserPassword("");
        Application->ResetTerminated();
        SetCommandLineParams({"kyvcenter"});
        Folders.reset();
        UiTest::TearDown();
    }
    void WriteIni(const std::string& text)
    {
        std::ofstream(cp1251_to_utf8(DataFolder + std::string(kIniFileName)), std::ios::binary) << text;
    }
    TKYVForm* MakeHub()
    {
        Hub = new TKYVForm(Application);
        Hub->AfterConstruction();
        return Hub;
    }
    std::string LogText() const
    {
        std::ifstream in(cp1251_to_utf8(DataFolder + std::string(kLogFileName)), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Position of the text in the log, npos when absent.
    size_t LogPos(const std::string& text) const { return LogText().find(text); }
    // The last balloon the tray was asked to show.
    bool LastBalloon(TNotifyIconData* out) const
    {
        const auto calls = Tray.Calls();
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if ((it->Data.Flags & NIF_INFO) && !it->Data.BalloonText.empty()) {
                *out = it->Data;
                return true;
            }
        return false;
    }
    // A login account of the user with its server password, as the login
    // makes it.
    TTrader* Account(uint32_t id, const std::string& plain)
    {
        return new TTrader(id, plain, "", "user" + std::to_string(id));
    }

    std::string Root;
    std::string DataFolder;
    std::unique_ptr<TClientFolders> Folders;
    TRecordingPrompt Prompt;
    TRecordingTrayBackend Tray;
    TKYVForm* Hub = nullptr;
};

TEST_F(HubTest, ConstructionMakesAndWiresTheProcessWideObjects)
{
    TBusProbe early;  // hears the posted catalogue notice
    TKYVForm* hub = MakeHub();
    ASSERT_TRUE(hub->SetupFinished());
    EXPECT_FALSE(Application->Terminated());
    EXPECT_TRUE(Prompt.Errors.empty());
    EXPECT_EQ(Application->Title(), W("Тивокс"));
    EXPECT_EQ(hub->Caption(), W("Тивокс"));
    EXPECT_EQ(KYVForm(), hub);
    EXPECT_EQ(PendingCommandLine(), "-X a ");
    EXPECT_EQ(hub->DataFolder(), DataFolder);
    EXPECT_EQ(hub->IniFileName(), DataFolder + std::string(kIniFileName));

    // Objects and their wiring.
    ASSERT_NE(Informers(), nullptr);
    ASSERT_NE(KYVHandler(), nullptr);
    ASSERT_NE(hub->OnlineClient(), nullptr);
    ASSERT_NE(hub->CatalogClient, nullptr);
    ASSERT_NE(hub->FRegContainer, nullptr);
    EXPECT_EQ(hub->FRegContainer->CatalogClient(), hub->CatalogClient);
    EXPECT_EQ(hub->OnlineObjects()->OnlineClient(), hub->OnlineClient());
    EXPECT_EQ(hub->OnlineClient()->ReceiverCount(), 1);
    EXPECT_EQ(hub->CatalogReceiver()->CatalogClient(), hub->CatalogClient);
    EXPECT_TRUE(hub->CatalogReceiver()->IsSectionLoaded(0));
    EXPECT_EQ(UsersCatalog(), hub->CatalogClient->GetCatalog(2));
    EXPECT_NE(dynamic_cast<TCatalogUsers*>(UsersCatalog()), nullptr);
    EXPECT_TRUE(fs::exists(cp1251_to_utf8(DataFolder + "KYVCatalog.mdb")));
    // The catalogue views' container: the model, the shared pictures and
    // the two button pictures of "BTN_CATVIEW".
    ASSERT_NE(hub->CatViewContainer, nullptr);
    EXPECT_EQ(hub->CatViewContainer->CatalogClient(), hub->CatalogClient);
    EXPECT_EQ(hub->CatViewContainer->ImageList(), GetResImageList());
    EXPECT_EQ(hub->CatViewContainer->PickButtonImage, GetResImageIndex("BTN_CATVIEW", 2));
    EXPECT_EQ(hub->CatViewContainer->SearchButtonImage, GetResImageIndex("BTN_CATVIEW", 1));

    // Catalogue pictures from "CATALOG_MAIN".
    const std::pair<int, int> pictures[] = {{3, 0}, {1, 1}, {2, 2}, {10, 10}, {6, 5}, {11, 12}, {24, 9}};
    for (auto [catalog, frame] : pictures) {
        SCOPED_TRACE(catalog);
        ASSERT_NE(hub->CatalogClient->GetCatalog(catalog), nullptr);
        EXPECT_EQ(hub->CatalogClient->GetCatalog(catalog)->ImageIndex, GetResImageIndex("CATALOG_MAIN", frame));
    }
    EXPECT_NE(dynamic_cast<TKeywordsCatalog*>(hub->CatalogClient->GetCatalog(11)), nullptr);
    EXPECT_EQ(hub->CatalogClient->GetCatalog(11)->SortPriority, -20);

    // Status pictures get their overlays: a do-not-disturb user's picture
    // is a strip of its own with the sign drawn over each status.
    const std::string dnd = MakeStatusImageKey(kStatusFlagDND, false, false, false);
    EXPECT_NE(dnd, "LINE_STATUSES");
    EXPECT_GE(GetResImageIndex(dnd, 1), 0);
    EXPECT_NE(GetResImageIndex(dnd, 1), GetResImageIndex("LINE_STATUSES", 1));
    EXPECT_EQ(MakeStatusImageKey(0, false, false, false), "LINE_STATUSES");

    // Settings: the demo password, the server list from the file.
    EXPECT_EQ(GetNoUserPassword(), kDemoPassword);
    EXPECT_FALSE(hub->AutoServers());
    ASSERT_EQ(hub->OnlineClient()->ServerCount(), 1);
    EXPECT_EQ(hub->OnlineClient()->GetServer(0)->Host, "127.0.0.1");
    EXPECT_EQ(SupportFallbackAddress(), "help@example.org");

    // The log: the start line first, then the start-up in order; no password.
    const std::string log = LogText();
    EXPECT_EQ(log.find(GetSystemDescription()), log.find("]: ") + 3);
    ASSERT_NE(LogPos(W("Запустились")), std::string::npos);
    EXPECT_LT(LogPos(W("Запустились")), LogPos(W("Программа запущена")));
    EXPECT_EQ(log.find(kDemoPassword), std::string::npos);

    // The bus: the hub's listener is the last one made; the catalogue
    // notice is posted.
    EXPECT_EQ(KYVHandler()->GetListener(KYVHandler()->ListenerCount() - 1), hub->KyvEvents);
    EXPECT_EQ(early.Count(RM_DATABASE_CHANGED), 0);
    EXPECT_TRUE(uitest::WaitFor([&] { return early.Count(RM_DATABASE_CHANGED) > 0; }));
    EXPECT_EQ(early.Last(RM_DATABASE_CHANGED)->LParam, reinterpret_cast<LPARAM>(hub->CatalogClient));

    // The tray: "starting" while the start-up ran, the plain name after.
    EXPECT_EQ(Informers()->Icon()->Hint(), W("Тивокс"));
    EXPECT_EQ(Screen->Cursor(), crDefault);
}

// The element comments live with the hub: bound to its session, to each
// user's history database as it is announced, marked for a new sync when
// the session goes offline, and gone with the hub.
TEST_F(HubTest, ElementCommentsFollowTheSessionAndTheHistoryDatabase)
{
    TKYVForm* hub = MakeHub();
    ASSERT_TRUE(hub->SetupFinished());
    TControlComments* comments = ControlComments();
    ASSERT_NE(comments, nullptr);
    EXPECT_EQ(comments->Client(), hub->OnlineClient());
    EXPECT_EQ(comments->Database(), nullptr);

    TADOSimpleBridge history(DataFolder + "history.mdb");
    history.ScriptResource = "SQL_HISTORY";
    ASSERT_TRUE(history.Connect()) << history.LastError();
    history.ExecSQL("INSERT INTO COMMENTS VALUES (0, 0, 1002, 2, 0, 1, 0, 5, 'x', 0, 0)");
    SendBusMessage(RM_DATABASE_CHANGED, 1, reinterpret_cast<LPARAM>(hub->CatalogClient));
    EXPECT_EQ(comments->Database(), nullptr) << "the catalogue's notice is not the history database";
    SendBusMessage(RM_DATABASE_CHANGED, 2, reinterpret_cast<LPARAM>(&history));
    EXPECT_EQ(comments->Database(), &history);
    EXPECT_EQ(comments->Pending().size(), 1u) << "the unsent change is pending again";
    EXPECT_EQ(GetElementComment(1002, 2), "x");
    SendBusMessage(RM_KYVCENTER_OFFLINE, 1001, 0);
    EXPECT_EQ(comments->State(), kSyncNeeded);
    SendBusMessage(RM_DATABASE_CHANGED, 2, 0);
    EXPECT_EQ(comments->Database(), nullptr);
    FreeTestHub(Hub);
    EXPECT_EQ(ControlComments(), nullptr);
}

TEST_F(HubTest, ElementCommentsBindTheDatabaseOfTheLastUserChangeOnly)
{
    TKYVForm* hub = MakeHub();
    ASSERT_TRUE(hub->SetupFinished());
    TControlComments* comments = ControlComments();
    ASSERT_NE(comments, nullptr);
    // Two user changes before the event loop runs: the first opening's
    // posted announcement arrives after its database was freed.
    ASSERT_TRUE(hub->OpenUserDatabase(1001));
    const TADOSimpleBridge* first = hub->HistoryDatabase()->Bridge();
    ASSERT_TRUE(hub->OpenUserDatabase(1002));
    TADOSimpleBridge* second = hub->HistoryDatabase()->Bridge();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(comments->Database(), nullptr) << "the database being replaced was let go at once";
    EXPECT_TRUE(uitest::WaitFor([&] { return comments->Database() == second; }));
    // Another late announcement of the freed one leaves the open one bound.
    SendBusMessage(RM_DATABASE_CHANGED, 2, reinterpret_cast<LPARAM>(first));
    EXPECT_EQ(comments->Database(), second);
    // Closing the history database lets the comments go first.
    hub->HistoryDatabase()->Close();
    EXPECT_EQ(comments->Database(), nullptr);
}

TEST_F(HubTest, UserChangeOpensTheUsersTaskDatabase)
{
    TKYVForm* hub = MakeHub();
    ASSERT_TRUE(hub->SetupFinished());
    ASSERT_NE(hub->Tasks(), nullptr);
    ASSERT_TRUE(hub->OpenUserDatabase(1001));
    EXPECT_EQ(hub->Tasks()->UserId(), 1001);
    ASSERT_TRUE(TADOSimpleBridge::IsConnected(hub->Tasks()->Bridge()));
    EXPECT_EQ(hub->Tasks()->Bridge()->FileName(), DataFolder + "1001/task.dat");
    EXPECT_TRUE(fs::exists(cp1251_to_utf8(DataFolder + "1001/task.dat")));
    EXPECT_TRUE(hub->Tasks()->Bridge()->TableExists("TASK_READ_I", "TRI_SERID"));
    // The next user gets his own file; the first one's is closed.
    ASSERT_TRUE(hub->OpenUserDatabase(1002));
    EXPECT_EQ(hub->Tasks()->Bridge()->FileName(), DataFolder + "1002/task.dat");
    EXPECT_TRUE(fs::exists(cp1251_to_utf8(DataFolder + "1002/task.dat")));
}

TEST_F(HubTest, PhoneBookObjectIsReadFromTheUsersDatabaseForTheFetch)
{
    TKYVForm* hub = MakeHub();
    ASSERT_TRUE(hub->SetupFinished());
    ASSERT_TRUE(hub->OpenUserDatabase(1001));
    hub->CreateFormContact();
    TOnlineObjContainer* objects = hub->OnlineObjects();
    ASSERT_NE(objects, nullptr);
    EXPECT_EQ(objects->Bridge(), hub->HistoryDatabase()->Bridge());
    TOnlineObjInfo* book = objects->FindObject(kPhoneBookObjectType);
    ASSERT_NE(book, nullptr) << "the directory's owner made the phone book's object with the main window";
    // Read from the cache (here: no row yet), so the next request of the
    // objects fetches it from the server.
    EXPECT_TRUE(book->Marks & kObjMarkRowRead);
    EXPECT_TRUE(book->Marks & kObjMarkNoRow);
    EXPECT_FALSE(book->Marks & (kObjMarkLoaded | kObjMarkRequested));
    // The next user's database: read again from that one.
    ASSERT_TRUE(hub->OpenUserDatabase(1002));
    EXPECT_EQ(objects->Bridge(), hub->HistoryDatabase()->Bridge());
    EXPECT_TRUE(book->Marks & kObjMarkRowRead);
}

TEST_F(HubTest, TeardownRemovesTheStatusOverlays)
{
    TKYVForm* hub = MakeHub();
    ASSERT_NE(MakeStatusImageKey(kStatusFlagDND, false, false, false), "LINE_STATUSES");
    hub->Free();
    Hub = nullptr;
    // No registry any more: the key is the plain strip's.
    EXPECT_EQ(MakeStatusImageKey(kStatusFlagDND, false, false, false), "LINE_STATUSES");
}

TEST_F(HubTest, LogNotAccessibleStopsTheStartUp)
{
    // A folder where the log file should be: it cannot be opened.
    const std::string logFile = DataFolder + std::string(kLogFileName);
    fs::create_directories(cp1251_to_utf8(logFile));
    TKYVForm* hub = MakeHub();
    EXPECT_FALSE(hub->SetupFinished());
    EXPECT_EQ(hub->KyvEvents, nullptr);
    EXPECT_EQ(hub->OnlineClient(), nullptr);
    EXPECT_EQ(hub->CatalogClient, nullptr);
    ASSERT_EQ(Prompt.Errors.size(), 1u);
    EXPECT_EQ(Prompt.Errors[0], W("Нет доступа к файлу ") + "\"" + logFile + "\"");
    EXPECT_TRUE(Application->Terminated());
}

// Each guarded teardown step that fails writes its text and the message to
// the log; the steps after it still run and the log goes last.
TEST_F(HubTest, TeardownGoesOnPastAFailingStep)
{
    const char* steps[] = {"G..CatRcv.Free() ", "FRegContainer.Free() ", "CatalogClient.Free() ",
                           "RemoveRefRecourceImages() ", "KyvEvents.Free() "};
    for (const char* step : steps) {
        SCOPED_TRACE(step);
        TKYVForm* hub = MakeHub();
        ASSERT_TRUE(hub->SetupFinished());
        TKYVEvents* listener = hub->KyvEvents;
        hub->OnTeardownStep = [step](const std::string& s) {
            if (s == step)
                throw std::runtime_error("step failed here");
        };
        Hub = nullptr;
        hub->Free();

        const std::string log = LogText();
        const size_t start = log.rfind("Memory gona be free");
        ASSERT_NE(start, std::string::npos);
        EXPECT_NE(log.find(std::string(step) + "step failed here", start), std::string::npos);
        // Everything was released anyway.
        EXPECT_EQ(KYVForm(), nullptr);
        EXPECT_EQ(Informers(), nullptr);
        EXPECT_EQ(UsersCatalog(), nullptr);
        EXPECT_FALSE(IsOnlineClientOnline());
        EXPECT_EQ(GetResourceImages(), nullptr);
        ASSERT_NE(KYVHandler(), nullptr) << "the dispatcher lives to the end of the program";
        for (int i = 0; i < KYVHandler()->ListenerCount(); ++i)
            EXPECT_NE(KYVHandler()->GetListener(i), listener);
        // The log was released last: nobody holds it any more.
        TLogObject* log2 = AcquireLog();
        EXPECT_FALSE(log2->IsOpen());
        ReleaseLog();
    }
}

TEST_F(HubTest, UserChangeSwitchesSessionProfileAndModel)
{
    TKYVForm* hub = MakeHub();
    TBusProbe probe;
    const std::string plain = "0123456789abcdef";

    // A profile with stored rights for the user.
    fs::create_directories(cp1251_to_utf8(DataFolder + "1001"));
    std::ofstream(cp1251_to_utf8(DataFolder + "1001/profile.ini")) << "[Options]\r\nrightstr=R1,R7\r\n";

    const int optionsBefore = probe.Count(RM_OPTIONS_CHANGED);
    hub->FRegContainer->SetActiveTrader(Account(1001, plain), true);
    EXPECT_EQ(hub->OnlineClient()->UserId(), 1001u);
    EXPECT_EQ(hub->OnlineClient()->HostCredential(), plain);
    EXPECT_EQ(hub->FRegContainer->ActiveTrader()->Rights, "R1,R7");
    EXPECT_EQ(GetProfileIniPath(), DataFolder + "1001/profile.ini");
    EXPECT_EQ(hub->CatalogClient->CurrentUserID(), 1001);
    EXPECT_EQ(hub->OnlineClient()->WantedStatus(), "OnLine") << "the client goes online";
    ASSERT_NE(probe.Last(RM_USER_CHANGING), nullptr);
    EXPECT_EQ(probe.Last(RM_USER_CHANGING)->WParam, 10000u);
    EXPECT_EQ(probe.Last(RM_USER_CHANGING)->LParam, 1001);
    EXPECT_EQ(probe.Count(RM_OPTIONS_CHANGED), optionsBefore + 1);
    EXPECT_NE(LogPos("New User is 1001"), std::string::npos);
    ASSERT_NE(hub->Forums(), nullptr);
    EXPECT_NE(hub->Forums()->Worker(), nullptr) << "the forum worker runs on 1001's history database";

    // Nobody logged in: the demo user 10000 with the configured password.
    hub->FRegContainer->SetActiveTrader(nullptr, false);
    EXPECT_EQ(hub->OnlineClient()->UserId(), 10000u);
    EXPECT_EQ(hub->OnlineClient()->HostCredential(), kDemoPassword);
    EXPECT_NE(LogPos("New User is Demo"), std::string::npos);
    EXPECT_EQ(GetProfileIniPath(), DataFolder + "10000/profile.ini");
    EXPECT_TRUE(fs::is_directory(cp1251_to_utf8(DataFolder + "10000")));
    EXPECT_EQ(hub->CatalogClient->CurrentUserID(), 10000);
    EXPECT_EQ(probe.Last(RM_USER_CHANGING)->WParam, 1001u);
    EXPECT_EQ(probe.Last(RM_USER_CHANGING)->LParam, 10000);
    EXPECT_EQ(hub->OnlineClient()->WantedStatus(), "");
    // Every step ran: receivers registered again (the catalogue receiver,
    // the user's task exchange, the forum exchange and the requests of
    // network services), the flag cleared, the profile reference returned.
    EXPECT_EQ(hub->OnlineClient()->ReceiverCount(), 4);
    ASSERT_NE(hub->Tasks(), nullptr);
    EXPECT_NE(hub->Tasks()->Exchange(), nullptr);
    ASSERT_NE(hub->Forums(), nullptr);
    EXPECT_EQ(hub->Forums()->Worker(), nullptr) << "the demo user has no history database to keep notices in";
    EXPECT_FALSE(hub->OnlineObjects()->UserChanging);
    TIniFileEx* ini = AddRefProfileIni();
    EXPECT_EQ(ini->RefCount(), 1);
    RemoveRefProfileIni();

    // Neither password reached the log.
    EXPECT_EQ(LogText().find(plain), std::string::npos);
    EXPECT_EQ(LogText().find(kDemoPassword), std::string::npos);
}

struct TCloseRow {
    const char* Name;
    bool Veto;          // a bus listener answers RM_TOTAL_CLOSE_STARTED
    bool FirstRefuses;  // the first of three forms refuses
    int32_t Answer;
    bool FirstOpen, MiddleOpen, LastOpen;
};

TEST_F(HubTest, CloseAllAnswersTenOrTwenty)
{
    const TCloseRow rows[] = {
        {"every form closes", false, false, 10, false, false, false},
        {"a listener vetoes", true, false, 20, true, true, true},
        // The active form (the last one shown) closes last, so the walk
        // meets the middle form, then the refusing first one; the active
        // form after it stays open.
        {"the first form refuses", false, true, 20, true, false, true},
    };
    TKYVForm* hub = MakeHub();
    for (const TCloseRow& row : rows) {
        SCOPED_TRACE(row.Name);
        Application->ResetTerminated();
        TBusProbe probe;
        if (row.Veto) {
            probe.AnswerMsg = RM_TOTAL_CLOSE_STARTED;
            probe.Answer = 1;
        }
        auto* first = NewForm<TStubbornForm>("FormFirst");
        auto* middle = NewForm<TStubbornForm>("FormMiddle");
        auto* last = NewForm<TStubbornForm>("FormLast");
        first->Refuse = row.FirstRefuses;
        for (TStubbornForm* f : {first, middle, last})
            f->Show();
        uitest::ProcessEvents();
        ASSERT_EQ(Screen->ActiveForm(), last);

        EXPECT_EQ(hub->HandleCopyMessage(kHubMsgCloseAll, ""), row.Answer);
        EXPECT_EQ(hub->CloseDepth(), 0);
        EXPECT_EQ(first->Visible(), row.FirstOpen);
        EXPECT_EQ(middle->Visible(), row.MiddleOpen);
        EXPECT_EQ(last->Visible(), row.LastOpen);
        EXPECT_EQ(Application->Terminated(), row.Answer == kHubCloseAccepted);
        EXPECT_EQ(probe.Count(RM_TOTAL_CLOSE), row.Answer == kHubCloseAccepted ? 1 : 0);
        EXPECT_EQ(probe.Count(RM_TOTAL_CLOSE_STARTED), 1);
        // The desktop's logout query answers the same way.
        if (row.Veto) {
            EXPECT_FALSE(hub->QueryEndSession());
        }
        for (TStubbornForm* f : {first, middle, last})
            f->Free();
    }
    EXPECT_TRUE(hub->Visible() == false) << "the hub itself is never closed or shown";
}

TEST_F(HubTest, HandOverTakesTheCommandLineAndAnswers1139)
{
    TKYVForm* hub = MakeHub();
    const size_t before = Tray.Calls().size();
    const std::string text = std::string("-OPEN x ") + '\0' + "tail";
    EXPECT_EQ(hub->HandleCopyMessage(kHubMsgCommandLine, text), 1139);
    EXPECT_EQ(PendingCommandLine(), "-OPEN x ");
    // The tray icon was put back (removed and added again).
    const auto calls = Tray.Calls();
    bool added = false;
    for (size_t i = before; i < calls.size(); ++i)
        added = added || calls[i].Message == NIM_ADD;
    EXPECT_TRUE(added);
    EXPECT_NE(LogPos("Command line handed over, 8 bytes"), std::string::npos);
    // No account yet: the hand-over brought up the login window.
    EXPECT_NE(FormLoginInstance(), nullptr);
    // Unknown messages are ignored.
    EXPECT_EQ(hub->HandleCopyMessage(4242, "x"), 0);
    EXPECT_EQ(PendingCommandLine(), "-OPEN x ");

    // With an account active the user change made the main window; the
    // hand-over shows it (no switch acted) and empties the command line;
    // 1146 (start the login) does nothing while an account is active.
    FormLoginInstance()->Free();
    hub->FRegContainer->SetActiveTrader(Account(1001, "0123456789abcdef"), true);
    ASSERT_NE(hub->MainWindow(), nullptr);
    EXPECT_EQ(hub->HandleCopyMessage(kHubMsgStartLogin, ""), 0);
    EXPECT_EQ(FormLoginInstance(), nullptr);
    hub->MainWindow()->Hide();
    PendingCommandLine() = "-OPEN x ";
    EXPECT_EQ(hub->HandleCopyMessage(kHubMsgCommandLine, std::string(1, '\0')), 1139);
    EXPECT_EQ(PendingCommandLine(), "");
    EXPECT_EQ(FormLoginInstance(), nullptr);
    EXPECT_TRUE(hub->MainWindow()->Visible());
}

struct TLostRow {
    const char* Name;
    uint32_t Msg;
    TErrorKind Kind;
    int Code;
    const char* Title;  // empty: no balloon
    std::string Text;   // the balloon's (or the log's) text; "%s" is the user's name
    bool Error;
};

TEST_F(HubTest, ConnectionLostAndFailedTellTheUser)
{
    TJob job;
    job.SetError(esClient, 8);
    const std::string jobText = W("Не удалось выйти в сеть. Ошибка[8] \"") + job.ErrorText() + "\".";
    const TLostRow rows[] = {
        {"lost, other computer", RM_CONNECT_LOST, esServer, 17, "Тивокс",
         W("Разрыв соединения. Пользователь %s работает в системе с другого комьютера."), true},
        {"failed, other computer", RM_CONNECT_FAILD, esServer, 44, "Тивокс",
         W("Не удалось выйти в сеть. Пользователь %s работает системе с другого комьютера."), true},
        {"failed, no server", RM_CONNECT_FAILD, esClient, 8, "Тивокс", jobText, true},
        {"lost, no server: only logged", RM_CONNECT_LOST, esClient, 8, "", jobText, false},
    };
    TKYVForm* hub = MakeHub();
    hub->FRegContainer->SetActiveTrader(Account(1001, "0123456789abcdef"), true);
    const std::string name = GetCurrentUserName(UsersCatalog());
    for (const TLostRow& row : rows) {
        SCOPED_TRACE(row.Name);
        Tray.ClearCalls();
        SendBusMessage(row.Msg, row.Kind, row.Code);
        std::string text = row.Text;
        if (size_t at = text.find("%s"); at != std::string::npos)
            text.replace(at, 2, name);
        TNotifyIconData balloon;
        if (*row.Title) {
            ASSERT_TRUE(LastBalloon(&balloon));
            EXPECT_EQ(balloon.BalloonTitle, W(row.Title));
            EXPECT_EQ(balloon.BalloonText, text);
            EXPECT_EQ(balloon.InfoFlags, NIIF_ERROR);
            EXPECT_EQ(balloon.TimeoutOrVersion, 10000u);
        } else {
            EXPECT_FALSE(LastBalloon(&balloon));
            EXPECT_NE(LogPos(text), std::string::npos);
        }
    }
    EXPECT_EQ(hub->FRegContainer->GetUserId(), 1001u) << "none of these ends the account";
}

TEST_F(HubTest, PasswordRefusedAsksForLoginAndSwitchesToDemo)
{
    TKYVForm* hub = MakeHub();
    hub->FRegContainer->SetActiveTrader(Account(1001, "0123456789abcdef"), true);
    ASSERT_TRUE(hub->FRegContainer->AccountSet());
    Tray.ClearCalls();
    SendBusMessage(RM_CONNECT_LOST, esServer, 11);
    TNotifyIconData balloon;
    ASSERT_TRUE(LastBalloon(&balloon));
    EXPECT_EQ(balloon.BalloonTitle, W("Пароль в системе не принят"));
    EXPECT_EQ(balloon.BalloonText, W("Для продолжения работы необходимо пройти авторизацию"));
    EXPECT_EQ(balloon.InfoFlags, NIIF_INFO);
    EXPECT_EQ(balloon.TimeoutOrVersion, 10000u);
    EXPECT_EQ(hub->FRegContainer->ActiveTrader(), nullptr);
    EXPECT_EQ(hub->OnlineClient()->UserId(), 10000u);
    EXPECT_NE(LogPos("New User is Demo"), std::string::npos);
}

TEST_F(HubTest, ConnectionEventsAreIgnoredWhileClosing)
{
    TKYVForm* hub = MakeHub();
    // A listener that sends the event from inside the close sequence.
    TBusProbe probe;
    struct TInner : TComponent {
        TKYVEvents* Events = new TKYVEvents(this);
        void Heard(TObject*, TMessage& m)
        {
            if (m.Msg == RM_TOTAL_CLOSE)
                SendBusMessage(RM_CONNECT_FAILD, esServer, 44);
        }
    } inner;
    inner.Events->SetOnBusMessage(TBusMessageEvent(&inner, &TInner::Heard));
    Tray.ClearCalls();
    EXPECT_TRUE(hub->CloseAllForms(nullptr, true));
    TNotifyIconData balloon;
    EXPECT_FALSE(LastBalloon(&balloon)) << "no balloon while closing";
    EXPECT_NE(LogPos("OnKYVCenterNeedReconnect"), std::string::npos);
}

TEST_F(HubTest, PersonalMessageAddsATrayNotification)
{
    TKYVForm* hub = MakeHub();
    TRIPMJob message;
    message.Id = 1002;
    message.TypeCode = 4;
    message.ServerId = 1;
    message.MsgNumber = 77;
    bool freeAfter = true;
    hub->OnReceiveMessage(&message, freeAfter);
    // A second message of the same sender: still one notice for him.
    message.MsgNumber = 78;
    hub->OnReceiveMessage(&message, freeAfter);
    ASSERT_EQ(Informers()->List().size(), 1u);
    const TOneInformer* n = Informers()->List()[0].get();
    EXPECT_EQ(n->SenderId, 1002);
    EXPECT_EQ(n->Kind, kInformerMessages);
    EXPECT_EQ(n->Id1, 0);
    EXPECT_EQ(n->Id2, 0);
    EXPECT_EQ(n->InformerText().rfind(W("Сообщение от "), 0), 0u);

    // Other kinds and failed jobs are not personal messages.
    TRIPMJob status;
    status.Id = 1003;
    status.TypeCode = 1;
    hub->OnReceiveMessage(&status, freeAfter);
    TRIPMJob failed;
    failed.Id = 1004;
    failed.TypeCode = 4;
    failed.SetError(esClient, 2);
    hub->OnReceiveMessage(&failed, freeAfter);
    EXPECT_EQ(Informers()->List().size(), 1u);
}

TEST_F(HubTest, TrayDoubleClickWithAccountTogglesTheMainWindow)
{
    TKYVForm* hub = MakeHub();
    EXPECT_FALSE(hub->FRegContainer->AccountSet());
    // With an account active the click offers no login and the double click
    // hides and shows the main window the user change made.
    hub->FRegContainer->SetActiveTrader(Account(1001, "0123456789abcdef"), true);
    ASSERT_NE(hub->MainWindow(), nullptr);
    hub->TrayActivate(nullptr);
    EXPECT_EQ(FormLoginInstance(), nullptr);
    const bool shown = hub->MainWindow()->IsShown();
    hub->TrayToggleContacts(nullptr);
    EXPECT_EQ(hub->MainWindow()->IsShown(), !shown);
    hub->TrayToggleContacts(nullptr);
    EXPECT_EQ(hub->MainWindow()->IsShown(), shown);
    EXPECT_EQ(LogPos("tidc:->no contact form"), std::string::npos);
    EXPECT_EQ(hub->FRegContainer->GetUserId(), 1001u);
}

TEST_F(HubTest, TrayDoubleClickRaisesACoveredMainWindow)
{
    TKYVForm* hub = MakeHub();
    hub->FRegContainer->SetActiveTrader(Account(1001, "0123456789abcdef"), true);
    TFormContact* main = hub->MainWindow();
    ASSERT_NE(main, nullptr);
    main->SetTopmost(false);
    main->ShowContacts();
    uitest::ProcessEvents();
    // Another window over the main window, and active: the double click
    // brings the main window up instead of hiding it.
    TForm* other = NewForm<TForm>(nullptr);
    other->SetBoundsRect(main->BoundsRect());
    other->Show();
    uitest::ProcessEvents();
    other->Widget()->activateWindow();
    uitest::WaitFor([other] { return other->Widget()->isActiveWindow(); }, 2000);
    uitest::ProcessEvents();
    ASSERT_TRUE(TestWindowOverlap(main, nullptr));
    hub->TrayToggleContacts(nullptr);
    uitest::ProcessEvents();
    EXPECT_TRUE(main->IsShown());
    EXPECT_NE(LogPos("tidc: cf = no topmost, v_before = True, over = True"), std::string::npos) << LogText();
    EXPECT_NE(LogPos("tidc: cf = no topmost, v_now = True, over = True"), std::string::npos);
    // Shown and not covered: the double click hides it.
    other->Free();
    uitest::ProcessEvents();
    main->Widget()->activateWindow();
    uitest::WaitFor([main] { return main->Widget()->isActiveWindow(); }, 2000);
    hub->TrayToggleContacts(nullptr);
    uitest::ProcessEvents();
    EXPECT_FALSE(main->IsShown());
    EXPECT_NE(LogPos("tidc: cf = no topmost, v_before = True, over = False"), std::string::npos) << LogText();
    // Hidden: shown again.
    hub->TrayToggleContacts(nullptr);
    EXPECT_TRUE(main->IsShown());
    // A topmost window simply toggles.
    main->SetTopmost(true);
    hub->TrayToggleContacts(nullptr);
    EXPECT_FALSE(main->IsShown());
    EXPECT_NE(LogPos("tidc: cf = topmost, v_before = True"), std::string::npos);
    EXPECT_NE(LogPos("tidc: cf = topmost, v_now = False"), std::string::npos);
}

TEST_F(HubTest, BusOptionsInformerAnswersAndTrayState)
{
    TKYVForm* hub = MakeHub();
    hub->FRegContainer->SetActiveTrader(Account(1001, "0123456789abcdef"), true);
    {
        TProfileIniRef ini;
        ini->StoreBoolSetting("CutCptUrls", true, "Options");
    }
    EXPECT_FALSE(CutCptUrls());
    SendBusMessage(RM_OPTIONS_CHANGED, 1, 0);
    EXPECT_TRUE(CutCptUrls());
    EXPECT_FALSE(CutCptFile());
    EXPECT_EQ(SendBusMessageUntilAnswered(RM_INFORMER_RUNNED, kInformerRegistration, 0), 1);
    EXPECT_EQ(SendBusMessageUntilAnswered(RM_INFORMER_RUNNED, kInformerMessages, 0), 0);

    // Online and offline set the tray's status picture and hint.
    SendBusMessage(RM_KYVCENTER_ONLINE, 1001, 0);
    EXPECT_EQ(Informers()->Icon()->StatusImage(), GetResImageIndex("LINE_STATUSES", 1));
    EXPECT_EQ(Informers()->Icon()->Hint(), W("Тивокс \"В Сети\""));
    SendBusMessage(RM_KYVCENTER_OFFLINE, 1001, 0);
    EXPECT_EQ(Informers()->Icon()->StatusImage(), GetResImageIndex("LINE_STATUSES", 2));

    // The connecting animation follows the session's state.
    hub->OnlineClient()->SetStatusText("OnLine");
    ASSERT_NE(hub->OnlineClient()->State() & (kOnlineGoingOnline | kOnlineReconnecting), 0u);
    SendBusMessage(RM_KYVCENTER_STATE_CHANGED, 1001, 0);
    EXPECT_TRUE(Informers()->Icon()->Animate());
    hub->OnlineClient()->SetStatusText("");
    SendBusMessage(RM_CONNECT_LOST, esClient, 8);
    EXPECT_FALSE(Informers()->Icon()->Animate());
}

// SIGTERM closes what it can and ends the program even when a form refuses.
TEST_F(HubTest, StopSignalEndsEvenWhenAFormRefuses)
{
    MakeHub();
    auto* stubborn = NewForm<TStubbornForm>("FormStubborn");
    stubborn->Refuse = true;
    stubborn->Show();
    InstallStopSignals(StopOnSignal);
    ASSERT_EQ(raise(SIGTERM), 0);
    EXPECT_TRUE(uitest::WaitFor([] { return Application->Terminated(); }));
    EXPECT_TRUE(TKYVForm::IsFormAlive(stubborn));
    EXPECT_TRUE(stubborn->Visible());
    EXPECT_NE(LogPos("Stop signal: a window refused to close"), std::string::npos);
    stubborn->Free();
}

TEST_F(HubTest, TrayClickWithoutAccountStartsTheLoginWhichCloseAllLeavesOpen)
{
    TKYVForm* hub = MakeHub();
    ASSERT_EQ(FormLoginInstance(), nullptr);
    hub->TrayActivate(nullptr);
    ASSERT_NE(FormLoginInstance(), nullptr);
    TCustomForm* login = FormLoginInstance();
    ASSERT_TRUE(TKYVForm::IsFormAlive(login));
    const bool shown = login->Visible();
    EXPECT_EQ(hub->HandleCopyMessage(kHubMsgCloseAll, ""), kHubCloseAccepted);
    EXPECT_TRUE(TKYVForm::IsFormAlive(login)) << "the login window is not the close sequence's";
    EXPECT_EQ(login->Visible(), shown);
    EXPECT_EQ(LogPos("Try Close Form FormLogin"), std::string::npos);
}

TEST_F(HubTest, ApplicationEventsAndNewServerSettings)
{
    TKYVForm* hub = MakeHub();
    // Exceptions of any handler go to the log only.
    Application->HandleException(hub, std::make_exception_ptr(std::runtime_error("handler broke")));
    EXPECT_NE(LogPos("SystemError  handler broke"), std::string::npos);
    EXPECT_TRUE(Prompt.Errors.empty());

    // The hint shows the whole text, the long part behind the bar too.
    TForm* form = NewForm<TForm>(nullptr);
    form->SetHint("short|long part");
    THintInfo info;
    info.HintControl = form;
    std::string hint = "short";
    bool show = true;
    Application->OnShowHint(hint, show, info);
    EXPECT_EQ(hint, "short|long part");
    form->Free();

    // New server settings take effect at once.
    WriteIni("[KYV_Settings]\r\nAutoSetKyvServers=0\r\n[KYV_Servers]\r\nServersNumber=2\r\n"
             "Server_1_Host=10.0.0.1\r\nServer_1_Port=12800\r\nServer_2_Host=10.0.0.2\r\nServer_2_Port=12801\r\n");
    hub->ApplyServerSettings();
    ASSERT_EQ(hub->OnlineClient()->ServerCount(), 2);
    EXPECT_EQ(hub->OnlineClient()->GetServer(1)->Host, "10.0.0.2");
    EXPECT_EQ(hub->OnlineClient()->GetServer(1)->Port, 12801);
}

// A close waits for the session's pending jobs at most 15001 ms by the
// tick count; a server that never answers is then disconnected. The tick
// count is driven by the test, so nothing waits 15 s.
TEST_F(HubTest, WaitForOnlineClientTimesOutAndDisconnects)
{
    TKYVForm* hub = MakeHub();
    std::atomic<bool> gotMessage{false};
    std::atomic<bool> clientClosed{false};
    kyvsession::TLoopbackPeer peer([&](kyvsession::TPeerConn& c) {
        c.WriteByte(C_HELLO);
        std::string hello;
        for (uint32_t w : {0x401u, 7u, 4242u, 1u, 1700000000u})
            kyv_put_u32(hello, w);
        c.Write(hello);
        c.Read(12);
        c.WriteByte(C_OK);
        c.Read(32);
        c.WriteByte(C_OK);
        if (c.ReadByte() != C_SIPM)
            return;
        c.Read(c.ReadU32());
        gotMessage = true;
        // Never confirmed: the job stays pending until the client gives up.
        clientClosed = c.ClientClosed(20000);
    });
    TOnlineClient* session = hub->OnlineClient();
    session->ClearServers();
    TIdBaseClient* server = session->AddServer();
    server->Host = "127.0.0.1";
    server->Port = peer.Port();
    server->Protocol = 0x300;
    ASSERT_TRUE(session->SendMessage(1, 0, 1001, 4, "hello", 0, "test message"));
    ASSERT_TRUE(uitest::WaitFor([&] { return gotMessage.load(); }, 15000));
    ASSERT_TRUE(session->IsConnected());
    // The greeting's session number reached the model on the GUI thread.
    EXPECT_TRUE(uitest::WaitFor([&] { return hub->CatalogClient->WebSessionID == 4242; }));
    EXPECT_NE(LogPos(W("НАЧАЛО СЕССИИ. ВРЕМЯ НА СЕРВЕРЕ=1700000000")), std::string::npos);

    int64_t tick = 1000000;
    int calls = 0;
    SetClockForTests([&] { ++calls; return tick += 500; }, nullptr);
    hub->WaitForOnlineClient(true);
    SetClockForTests(nullptr, nullptr);
    EXPECT_GE(calls, 15001 / 500) << "the wait ran until the time-out by the tick count";
    EXPECT_NE(LogPos("TIMEOUT KYVCenter WaitFor"), std::string::npos);
    EXPECT_FALSE(session->IsConnected());
    EXPECT_EQ(peer.Finish(), "");
    EXPECT_TRUE(clientClosed.load());
}

}  // namespace
