// The application contact list and its service-message dispatch against
// the real kyvd on a private MariaDB, with the hub in this process and a
// scripted second user: each side sees the other's presence change
// (online, away, do not disturb, offline), typing notices set and clear the
// mark, a kind-0 message is logged and dropped, a changed rights text
// reaches "rightstr", and the contact list merges with the copy the server
// keeps by stamp and version.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "SDK/KYVEvents.h"
#include "SDK/UnitIniFile.h"
#include "SDK/UnitPath.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/Catalogs.h"
#include "client/AppContactList.h"
#include "client/HubSettings.h"
#include "client/KYVForm.h"
#include "client/PresenceNames.h"
#include "client/SMControl.h"
#include "client/tests/client_folders.h"
#include "client/tests/gui/HubTestEnv.h"
#include "platform/core/cp1251.h"
#include "platform/core/format.h"
#include "platform/ui/tests/ui_harness.h"
#include "platform/ui/tray.h"
#include "protocol/commands.h"
#include "protocol/wire.h"
#include "server/tests/kyvd_fixture.h"
#include "server/tests/session.h"
#include "session/Account.h"
#include "session/IdBaseClient.h"
#include "session/OnlineClient.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kMe = 1001;
constexpr uint32_t kPeer = 1002;
constexpr uint32_t kAdmin = 1003;
constexpr int kAdminRights = 1 | 4 | 8 | 128;  // messages, other users' objects, privileged kinds
const uint8_t kMyPass[16] = {'m', 'y', '-', 'p', 'a', 's', 's', '-', 'w', 'o', 'r', 'd', 1, 2, 3, 4};
const uint8_t kPeerPass[16] = {'p', 'e', 'e', 'r', '-', 'p', 'w', 9, 8, 7, 6, 5, 4, 3, 2, 1};
const uint8_t kAdminPass[16] = {'a', 'd', 'm', 'i', 'n', '-', 'p', 'w', 1, 1, 2, 2, 3, 3, 4, 4};
const uint8_t kKey[16] = {5, 4, 3, 2, 1, 0, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};

std::string Words(std::initializer_list<uint32_t> words)
{
    std::string body;
    for (uint32_t w : words)
        kyv_put_u32(body, w);
    return body;
}

class AppContactListE2E : public kyvtest::KyvdFixture {
protected:
    void SetUp() override
    {
        kyvtest::KyvdFixture::SetUp();
        uitest::App();
        Application->ResetTerminated();
        MakeClientFolders(dir_);
        DataHome = std::make_unique<TEnvVar>("XDG_DATA_HOME", dir_ + "/data");
        ConfigHome = std::make_unique<TEnvVar>("XDG_CONFIG_HOME", dir_ + "/config");
        SetCommandLineParams({"kyvcenter"});
        data_ = GetDataFolder();
        fs::create_directories(data_);
        SetTrayBackend(&Tray);
        SetHubPrompt(&Prompt);
    }
    void TearDown() override
    {
        // The probe's listener goes before the hub's bus.
        Starts.reset();
        FreeTestHub(Hub);
        SetCommandLineParams({"kyvcenter"});
        Application->ResetTerminated();
        DataHome.reset();
        ConfigHome.reset();
        kyvtest::KyvdFixture::TearDown();
    }
    // The hub with this kyvd as its one server and the users in its
    // catalogue.
    void MakeHub(std::initializer_list<int> users)
    {
        std::ofstream(data_ + "kyv-center.ini")
                << "[KYV_Settings]\r\nAutoSetKyvServers=0\r\n"
                << "[KYV_Servers]\r\nServersNumber=1\r\nServer_1_Host=127.0.0.1\r\nServer_1_Port=" << port_ << "\r\n";
        Hub = new TKYVForm(Application);
        Hub->AfterConstruction();
        ASSERT_TRUE(Hub->SetupFinished());
        Starts = std::make_unique<TBusProbe>();
        auto* catalog = dynamic_cast<TCatalogUsers*>(UsersCatalog());
        ASSERT_NE(catalog, nullptr);
        for (int id : users)
            catalog->AddElement(id, "u" + std::to_string(id), 0, "<name>u" + std::to_string(id) + "</name>");
    }
    void WriteProfile(uint32_t uid, const std::string& text)
    {
        const std::string folder = data_ + std::to_string(uid) + "/";
        fs::create_directories(folder);
        std::ofstream(folder + "profile.dat", std::ios::binary) << text;
    }
    std::string ReadProfile(uint32_t uid) const { return ReadFile(data_ + std::to_string(uid) + "/profile.dat"); }
    // Signs the user in and waits until its session start requests ran.
    bool SignIn(uint32_t uid, const uint8_t pass[16])
    {
        const int before = Starts->Count(RM_SESSION_STARTED);
        Hub->FRegContainer->SetActiveTrader(
                new TTrader(uid, std::string(reinterpret_cast<const char*>(pass), 16), "", "u" + std::to_string(uid)),
                true);
        return uitest::WaitFor([&] { return Hub->OnlineClient()->IsOnline() && Starts->Count(RM_SESSION_STARTED) > before; }, 60000);
    }
    // Waits until the session has sent everything it queued.
    bool Idle()
    {
        return uitest::WaitFor(
                [&] {
                    TIdBaseClient* c = Hub->OnlineClient()->ActiveClient();
                    return c && c->PendingJobCount() == 0;
                },
                60000);
    }
    TUserElement* User(int id) const { return dynamic_cast<TUserElement*>(UsersCatalog()->FindElement(id)); }
    // Waits for a pushed record of the type from the user with the text,
    // skipping others. The hub's session sends from its own thread, so the
    // GUI thread may block here.
    bool WaitPushed(Session& s, uint32_t type, uint32_t id, const std::string& text)
    {
        kyv_record r;
        for (int i = 0; i < 20; ++i) {
            if (!s.WaitRipm(&r, 10000) || !s.Confirm(r))
                return false;
            if (r.w[3] == type && r.w[2] == id && r.data == text)
                return true;
        }
        return false;
    }
    std::string ClientLog() const { return ReadFile(data_ + "KYV-Center.log"); }

    std::string data_;
    std::unique_ptr<TEnvVar> DataHome, ConfigHome;
    TRecordingTrayBackend Tray;
    TSilentHubPrompt Prompt;
    std::unique_ptr<TBusProbe> Starts;  // hears RM_SESSION_STARTED; made with the hub
    TKYVForm* Hub = nullptr;
};

TEST_F(AppContactListE2E, EachSideSeesTheOthersPresenceTypingAndRights)
{
    AddUser(kMe, kMyPass, 5);
    AddUser(kPeer, kPeerPass, 5);
    AddUser(kAdmin, kAdminPass, kAdminRights);
    StartServer("debug = 2\n");
    MakeHub({kMe, kPeer});
    WriteProfile(kMe, "DATE=100;RCV=100;VER=2;\r\n[ID=5;]Team\r\n1002=\r\n");
    ASSERT_TRUE(SignIn(kMe, kMyPass)) << ClientLog() << Log();
    TContactList* list = Hub->ContactList();
    TBaseUser* peer = list->FindUser(kPeer);
    ASSERT_NE(peer, nullptr);
    EXPECT_TRUE(uitest::WaitFor([&] { return peer->Status == kStatusOffline; }, 60000))
            << "asked for and not online: " << int(peer->Status) << " " << ClientLog();
    EXPECT_EQ(Value("SELECT data FROM presentity WHERE type = 1 AND id = 1001"), "OnLine");

    // The peer comes online and follows our presence.
    auto session = std::make_unique<Session>();
    Session& s = *session;
    ASSERT_TRUE(s.Login(port_, kPeer, kPeerPass, kKey));
    ASSERT_TRUE(s.GoOnline());
    kyv_confirm c{};
    ASSERT_TRUE(s.Confirmed(C_SUBSCRIBEPM, Words({0, 0, kPresenceTypeCode, kMe}), &c));
    // Our present status follows the confirmation.
    EXPECT_TRUE(WaitPushed(s, kPresenceTypeCode, kMe, "OnLine"));
    EXPECT_TRUE(uitest::WaitFor([&] { return peer->Status == kStatusOnline; }, 60000)) << ClientLog();

    // Our choices reach the peer.
    struct Choice {
        int status;
        const char* word;
    };
    for (const Choice& ch : {Choice{3, "AWAY"}, Choice{5, "DND"}, Choice{4, "NA"}, Choice{1, "OnLine"}}) {
        SCOPED_TRACE(ch.word);
        list->SetMyStatus(ch.status);
        ASSERT_TRUE(WaitPushed(s, kPresenceTypeCode, kMe, ch.word)) << Log();
    }

    // The peer's changes reach our model.
    ASSERT_TRUE(s.GoOnline("AWAY"));
    EXPECT_TRUE(uitest::WaitFor([&] { return peer->Status == kStatusAway; }, 60000));
    ASSERT_TRUE(s.GoOnline("DND"));
    EXPECT_TRUE(uitest::WaitFor(
            [&] { return peer->Status == kStatusOnline && (User(kPeer)->StatusFlags() & kStatusFlagDND); }, 60000));

    // Typing notices both ways.
    ASSERT_TRUE(s.Sipm(0, 0, kMe, kHeaderTypedTypeCode, 0, "BeginTyping", &c));
    EXPECT_TRUE(uitest::WaitFor([&] { return TBaseContactList::IsTyping(peer); }, 60000));
    ASSERT_TRUE(s.Sipm(0, 0, kMe, kHeaderTypedTypeCode, 0, "EndTyping", &c));
    EXPECT_TRUE(uitest::WaitFor([&] { return !TBaseContactList::IsTyping(peer); }, 60000));
    ASSERT_TRUE(SMControl()->SendTypingNotice(kPeer, true));
    EXPECT_TRUE(WaitPushed(s, kHeaderTypedTypeCode, kMe, "BeginTyping"));

    // kyvd takes no message of kind 0 from a client, so none reaches us
    // through it (the dispatcher's logging of one is tested offscreen).
    ASSERT_TRUE(s.Sipm(0, 0, kMe, 0x0700, 0, "stray kind 0", &c));
    EXPECT_NE(c.w[3], 0u);

    // The administrator changes our rights; the text reaches "rightstr".
    {
        Session admin;
        ASSERT_TRUE(admin.Login(port_, kAdmin, kAdminPass, kKey));
        ASSERT_TRUE(admin.GoOnline());
        ASSERT_TRUE(admin.Sipm(0, 0, kMe, kRightsTypeCode, 0, "rights-v2", &c));
        EXPECT_EQ(c.w[3], 0u);
    }
    EXPECT_TRUE(uitest::WaitFor([&] { return Hub->FRegContainer->ActiveTrader()->Rights == "rights-v2"; }, 60000))
            << ClientLog();
    {
        TProfileIniRef ini;
        std::string stored;
        ini->RestoreStrSetting("rightstr", "", stored);
        EXPECT_EQ(stored, "rights-v2");
    }

    // We go offline; the peer hears it. The peer leaves; we see it offline.
    list->GoOffline();
    EXPECT_TRUE(WaitPushed(s, kPresenceTypeCode, kMe, ""));
    EXPECT_TRUE(uitest::WaitFor([&] { return !Hub->OnlineClient()->IsOnline(); }, 60000));
    list->SetMyStatus(1);
    const int before = Starts->Count(RM_SESSION_STARTED);
    ASSERT_TRUE(uitest::WaitFor([&] { return Hub->OnlineClient()->IsOnline() && Starts->Count(RM_SESSION_STARTED) > before; }, 60000));
    peer = list->FindUser(kPeer);
    EXPECT_TRUE(uitest::WaitFor([&] { return peer->Status == kStatusOnline; }, 60000)) << "presence asked again";
    session.reset();
    EXPECT_TRUE(uitest::WaitFor([&] { return peer->Status == kStatusOffline; }, 60000)) << ClientLog();
}

// Merging the copy the server keeps: the server's answer to our RCV (the
// copy, not modified, or none) and the copy's version against our DATE.
TEST_F(AppContactListE2E, ContactListMergesWithTheServerCopy)
{
    struct Row {
        const char* what;
        bool serverCopy;    // the server keeps a copy (stored by the user)
        uint32_t serverVer; // its VER
        int rcvDelta;       // our RCV against the copy's stamp
        int dateDelta;      // our DATE against the copy's stamp
        uint32_t localVer;
        bool adopted;       // our list becomes the server's copy
        bool sent;          // the server's copy becomes our list
    };
    const Row rows[] = {
            {"copy not modified, nothing changed", true, 2, 0, 0, 2, false, false},
            {"copy not modified, our later change sent", true, 2, 0, 10, 2, false, true},
            {"newer copy adopted", true, 2, -10, -10, 2, true, false},
            {"offline changes after the copy sent", true, 2, -10, 10, 2, false, true},
            {"copy of a newer format: neither adopted nor overwritten", true, 3, -10, -10, 2, false, false},
            {"newer format and offline changes: nothing sent", true, 3, -10, 10, 2, false, false},
            {"old-format copy replaced by our list", true, 1, -10, -10, 2, false, true},
            {"old-format copy adopted by an old list, then sent", true, 1, -10, -10, 1, true, true},
            {"no copy on the server: ours sent", false, 0, 0, 0, 2, false, true},
    };
    uint32_t uid = 2001;
    for (size_t i = 0; i < std::size(rows); ++i)
        AddUser(uid++, kMyPass, 5);
    StartServer();
    MakeHub({1001, 1002, 1003, 1004});
    uid = 2001;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string ids = std::to_string(uid);
        const std::string copy = Format("DATE=5;VER=%d;\r\n[ID=6;]Server\r\n1003=\r\n", static_cast<int>(r.serverVer));
        // The copy as the user's other installation left it on the server.
        const uint32_t stamp = static_cast<uint32_t>(time(nullptr)) - 1000;
        if (r.serverCopy)
            Sql("INSERT INTO presentity (type, id, data, date_change, serverid, flag) VALUES (6147, " + ids + ", '" +
                copy + "', " + std::to_string(stamp) + ", 7, 2)");
        const std::string local = Format("DATE=%d;RCV=%d;VER=%d;\r\n[ID=5;]Local\r\n1002=\r\n",
                                         static_cast<int>(stamp + r.dateDelta), static_cast<int>(stamp + r.rcvDelta),
                                         static_cast<int>(r.localVer));
        WriteProfile(uid, local);
        const int answers = SMControl()->StoredListAnswers();
        ASSERT_TRUE(SignIn(uid, kMyPass)) << ClientLog();
        // The answer about the stored copy was handled and what it sent is
        // out.
        ASSERT_TRUE(uitest::WaitFor([&] { return SMControl()->StoredListAnswers() > answers; }, 60000));
        ASSERT_TRUE(Idle());
        TContactList* list = Hub->ContactList();
        EXPECT_EQ(list->FindGroup(6) != nullptr, r.adopted);
        EXPECT_EQ(list->FindGroup(5) != nullptr, !r.adopted);
        const std::string server = Value("SELECT data FROM presentity WHERE type = 6147 AND id = " + ids);
        if (r.sent) {
            EXPECT_NE(server.find(r.adopted ? "[ID=6;]Server" : "[ID=5;]Local"), std::string::npos) << server;
            EXPECT_TRUE(uitest::WaitFor([&] { return list->RCV() == list->DATE() && list->RCV() != 0; }, 60000))
                    << "the server's confirmation is our RCV";
        } else {
            EXPECT_EQ(server, copy);
        }
        EXPECT_NE(ReadProfile(uid).find(r.adopted ? "Server" : "Local"), std::string::npos);
        ++uid;
    }
}

}  // namespace
