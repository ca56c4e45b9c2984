// The service-message dispatch of the application contact list, offscreen,
// inside the real hub (session, catalogue model, account container, bus,
// tray notifier with the recording backend): group texts read within their
// bytes, the pushed contact list only for our own id, rights only for the
// active account, typing notices, kind 0 and short kind-10 messages logged
// and dropped, and the user change binding the list and going online.

#include "client/SMControl.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "SDK/KYVEvents.h"
#include "SDK/UnitIniFile.h"
#include "SDK/UnitLog.h"
#include "SDK/UnitPath.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/Catalogs.h"
#include "client/AppContactList.h"
#include "client/AutoAway.h"
#include "client/HubSettings.h"
#include "client/PresenceNames.h"
#include "client/KYVForm.h"
#include "client/SMControlWire.h"
#include "client/tests/gui/HubTestEnv.h"
#include "controls/TrayInformers.h"
#include "platform/core/cp1251.h"
#include "platform/core/format.h"
#include "platform/ui/tests/ui_harness.h"
#include "platform/ui/tray.h"
#include "session/Account.h"
#include "session/Jobs.h"
#include "session/OnlineClient.h"
#include "session/OnlineObjects.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kMe = 1001;

std::string Le32(uint32_t v)
{
    std::string s;
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

std::string GroupRecord(uint32_t id, const std::string& text)
{
    return Le32(id) + Le32(static_cast<uint32_t>(text.size())) + text;
}

class SMControlTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        Application->ResetTerminated();
        Folders = std::make_unique<TClientFolders>("kyv_smc");
        Root = Folders->Root;
        SetCommandLineParams({"kyvcenter"});
        DataFolder = GetDataFolder();
        fs::create_directories(cp1251_to_utf8(DataFolder));
        // One server that refuses connections: the client stays offline.
        std::ofstream(cp1251_to_utf8(DataFolder + std::string(kIniFileName)), std::ios::binary)
                << "[KYV_Settings]\r\nAutoSetKyvServers=0\r\n"
                   "[KYV_Servers]\r\nServersNumber=1\r\nServer_1_Host=127.0.0.1\r\nServer_1_Port=1\r\n";
        Hub = MakeTestHub(&Tray, &Prompt);
        ASSERT_TRUE(Hub->SetupFinished());
        Users = dynamic_cast<TCatalogUsers*>(UsersCatalog());
        ASSERT_NE(Users, nullptr);
        for (int id : {1001, 1002, 1003, 1004})
            Users->AddElement(id, "u" + std::to_string(id), 0, "<name>u" + std::to_string(id) + "</name>");
        // The user's list as the last session left it.
        const std::string folder = DataFolder + std::to_string(kMe) + "/";
        fs::create_directories(cp1251_to_utf8(folder));
        std::ofstream(cp1251_to_utf8(folder + "profile.dat"), std::ios::binary)
                << "DATE=100;RCV=100;VER=2;\r\n[ID=5;]Local\r\n1002=\r\n1003=\r\n";
        Hub->FRegContainer->SetActiveTrader(new TTrader(kMe, "0123456789abcdef", "", "me"), true);
        List = Hub->ContactList();
        ASSERT_NE(List, nullptr);
        Control = SMControl();
        ASSERT_NE(Control, nullptr);
    }
    void TearDown() override
    {
        FreeTestHub(Hub);
        Application->ResetTerminated();
        Folders.reset();
        UiTest::TearDown();
    }
    // Delivers one message as the session would.
    bool Deliver(uint32_t id, uint32_t typeCode, const std::string& text, uint32_t time = 0)
    {
        auto* job = new TRIPMJob();
        job->Id = id;
        job->TypeCode = typeCode;
        job->Text = text;
        job->Time = time;
        bool freeAfter = true;
        Control->OnRcvIPM(job, freeAfter);
        if (freeAfter)
            delete job;
        return freeAfter;
    }
    std::string LogText() const
    {
        std::ifstream in(cp1251_to_utf8(DataFolder + std::string(kLogFileName)), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    TUserElement* User(int id) const { return dynamic_cast<TUserElement*>(Users->FindElement(id)); }

    std::string Root, DataFolder;
    std::unique_ptr<TClientFolders> Folders;
    TSilentHubPrompt Prompt;
    TRecordingTrayBackend Tray;
    TKYVForm* Hub = nullptr;
    TCatalogUsers* Users = nullptr;
    TContactList* List = nullptr;
    TSMControl* Control = nullptr;
};

TEST_F(SMControlTest, UserChangeBindsTheListAndGoesOnline)
{
    EXPECT_TRUE(List->Loaded());
    EXPECT_NE(List->FindGroup(5), nullptr) << "the user's profile.dat was read";
    EXPECT_EQ(List->FileName(), DataFolder + "1001/profile.dat");
    EXPECT_EQ(List->OwnUser()->ID, 1001);
    EXPECT_EQ(List->ExpectedStatus(), 1);
    EXPECT_TRUE(List->Options() & kOptGoOnline);
    EXPECT_EQ(Hub->OnlineClient()->WantedStatus(), "OnLine");

    // A stored status is taken only when the user can choose it.
    const std::pair<int, int> stored[] = {{3, 3}, {5, 5}, {2, 2}, {0, 1}, {7, 1}, {-4, 1}};
    for (auto [value, taken] : stored) {
        SCOPED_TRACE(value);
        {
            TProfileIniRef ini;
            ini->StoreIntSetting("ExpectedStatus", value);
        }
        List->LoadOptions();
        EXPECT_EQ(List->ExpectedStatus(), taken);
    }

    // The user chooses do not disturb, then offline.
    List->SetMyStatus(kStatusDoNotDisturb);
    EXPECT_EQ(Hub->OnlineClient()->WantedStatus(), "DND");
    List->GoOffline();
    EXPECT_EQ(Hub->OnlineClient()->WantedStatus(), "");
    EXPECT_EQ(List->ExpectedStatus(), 2);
    EXPECT_FALSE(List->Options() & kOptGoOnline);
}

TEST_F(SMControlTest, PresenceGroupIsReadWithinItsBytes)
{
    // Both users were asked for; 1003 is left out of the group, and the
    // group ends in a record longer than the bytes left.
    User(1002)->SetStatusFlags(kStatusFlagRequested);
    User(1003)->SetStatusFlags(kStatusFlagRequested);
    const std::string group = GroupRecord(1002, "AWAY") + Le32(1004) + Le32(1000) + "OnLine";
    Deliver(0, kPresenceTypeCode, group);
    EXPECT_EQ(User(1002)->Status(), kStatusAway) << "the record before the bad one stays";
    EXPECT_EQ(User(1004)->Status(), kStatusUnknown) << "the overlong record is not read";
    EXPECT_EQ(User(1003)->Status(), kStatusOffline) << "asked for and left out: offline";
    EXPECT_NE(LogText().find(W("Ошибка разбора группы статусов")), std::string::npos);
    EXPECT_TRUE(Control->Started()) << "the first presence group starts the session";
    EXPECT_EQ(List->FindUser(1002)->Status, kStatusAway) << "the model follows the catalogue";

    // One user's presence.
    Deliver(1002, kPresenceTypeCode, "DND");
    EXPECT_EQ(User(1002)->Status(), kStatusOnline);
    EXPECT_TRUE(User(1002)->StatusFlags() & kStatusFlagDND);
}

TEST_F(SMControlTest, PushedContactListOnlyForOurOwnId)
{
    const std::string copy = "DATE=500;VER=2;\r\n[ID=6;]Pushed\r\n1004=\r\n";
    struct Row {
        const char* what;
        uint32_t sender;
        bool applied;
    };
    const Row rows[] = {
            {"another user's list", 1002, false},
            {"no user", 0, false},
            {"our own list", kMe, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Deliver(r.sender, kContactListTypeCode, copy, 500);
        EXPECT_EQ(List->FindGroup(6) != nullptr, r.applied);
        EXPECT_EQ(List->FindGroup(5) == nullptr, r.applied);
        EXPECT_FALSE(List->Options() & kOptMergingPushed);
    }
    EXPECT_EQ(List->RCV(), 500u);
    std::ifstream in(cp1251_to_utf8(DataFolder + "1001/profile.dat"), std::ios::binary);
    const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(saved.find("Pushed"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat((DataFolder + "1001/profile.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SMControlTest, RightsOnlyForTheActiveAccount)
{
    Hub->FRegContainer->ActiveTrader()->Rights = "old-rights";
    TBusProbe probe;
    Deliver(1002, kRightsTypeCode, "admin-all");
    EXPECT_EQ(Hub->FRegContainer->ActiveTrader()->Rights, "old-rights");
    EXPECT_EQ(probe.Count(RM_RIGHT_CHANGED), 0);

    Deliver(kMe, kRightsTypeCode, "new-rights");
    EXPECT_EQ(Hub->FRegContainer->ActiveTrader()->Rights, "new-rights");
    EXPECT_EQ(probe.Count(RM_RIGHT_CHANGED), 1);
    {
        TProfileIniRef ini;
        std::string stored;
        ini->RestoreStrSetting("rightstr", "", stored);
        EXPECT_EQ(stored, "new-rights");
    }
    // The same text with blanks around it is no change.
    Deliver(kMe, kRightsTypeCode, " new-rights ");
    EXPECT_EQ(probe.Count(RM_RIGHT_CHANGED), 1);
    // The rights are logged by their size; their text only at the dump level.
    EXPECT_NE(LogText().find(W("Получены права ") + "(10 bytes)"), std::string::npos);
    EXPECT_EQ(LogText().find("new-rights"), std::string::npos);
}

TEST_F(SMControlTest, TypingNoticesAndDroppedMessages)
{
    TBaseUser* user = List->FindUser(1002);
    ASSERT_NE(user, nullptr);
    Deliver(1002, kHeaderTypedTypeCode, std::string(kTypingBeginText));
    EXPECT_TRUE(TBaseContactList::IsTyping(user));
    Deliver(1002, kHeaderTypedTypeCode, std::string(kTypingEndText));
    EXPECT_FALSE(TBaseContactList::IsTyping(user));

    // Three bytes carry no header.
    EXPECT_TRUE(Deliver(1002, kHeaderTypedTypeCode, "Beg"));
    EXPECT_NE(LogText().find(W("error.сообщение 10 го типа не содержит hrd")), std::string::npos);
    EXPECT_FALSE(TBaseContactList::IsTyping(user));

    // Kind 0 is logged and nothing else happens.
    const size_t notes = Informers()->List().size();
    EXPECT_TRUE(Deliver(1002, 0x0300, "stray"));
    EXPECT_NE(LogText().find("ERROR MsgType=768 MsgBaseType=\"0\" content=(5 bytes)"), std::string::npos);
    EXPECT_EQ(LogText().find("stray"), std::string::npos);
    EXPECT_EQ(Informers()->List().size(), notes);

    // A personal message stops the typing mark, plays the incoming-message
    // sound and becomes a notification.
    std::vector<std::string> played;
    List->PlaySound = [&](const std::string& file) { played.push_back(file); };
    Deliver(1002, kHeaderTypedTypeCode, std::string(kTypingBeginText));
    Deliver(1002, kPersonalMessageTypeCode, "hello");
    EXPECT_EQ(played, std::vector<std::string>{List->IncomingSoundFile()});
    EXPECT_FALSE(TBaseContactList::IsTyping(user));
    ASSERT_EQ(Informers()->List().size(), notes + 1);
    EXPECT_EQ(Informers()->List().back()->SenderId, 1002);
    EXPECT_EQ(Informers()->List().back()->Kind, kInformerMessages);

    // A typing notice to ourselves is not sent (and counts as done).
    EXPECT_TRUE(Control->SendTypingNotice(kMe, true));
}

TEST_F(SMControlTest, MarkedContactsComingOnlineShareOneBalloon)
{
    // Users 1002, 1003 and 1004 are marked for the announcement; 1004 is
    // not in the list.
    TOnlineObjInfo* marked = Hub->OnlineObjects()->GetObject(kNotifyOnlineTypeCode, true);
    marked->Tags().WriteBool("1002", true);
    marked->Tags().WriteBool("1003", true);
    marked->Tags().WriteBool("1004", true);
    int64_t now = 1000000;
    Control->Clock = [&] { return now; };
    auto lastBalloon = [&](std::string& title, std::string& text) {
        const auto calls = Tray.Calls();
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (!it->Data.BalloonText.empty()) {
                title = it->Data.BalloonTitle;
                text = it->Data.BalloonText;
                return true;
            }
        return false;
    };
    for (int id : {1002, 1003, 1004})
        Deliver(id, kPresenceTypeCode, "AWAY");
    Tray.ClearCalls();

    std::string title, text;
    Deliver(1002, kPresenceTypeCode, "OnLine");
    ASSERT_TRUE(lastBalloon(title, text));
    EXPECT_EQ(title, W("Пользователь теперь \"В сети\""));
    EXPECT_EQ(text, "u1002");

    // A second one within 16 s joins the first.
    now += 10;
    Deliver(1003, kPresenceTypeCode, "OnLine");
    ASSERT_TRUE(lastBalloon(title, text));
    EXPECT_EQ(title, W("Пользователи теперь \"В сети\""));
    EXPECT_EQ(text, "u1002, u1003");

    // A user outside the list, and an online user staying online: none.
    Tray.ClearCalls();
    Deliver(1004, kPresenceTypeCode, "OnLine");
    Deliver(1002, kPresenceTypeCode, "OnLine");
    EXPECT_FALSE(lastBalloon(title, text));

    // Later than 16 s the list starts again.
    now += 20;
    Deliver(1003, kPresenceTypeCode, "AWAY");
    Deliver(1003, kPresenceTypeCode, "OnLine");
    ASSERT_TRUE(lastBalloon(title, text));
    EXPECT_EQ(text, "u1003");
    EXPECT_EQ(Control->NowOnlineUsers(), std::vector<uint32_t>{1003});
}

}  // namespace
