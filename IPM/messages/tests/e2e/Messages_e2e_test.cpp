// Personal messages against the real kyvd on a private MariaDB: the hub in
// this process signed in as 1002 (its history database, message manager and
// windows offscreen) and scripted sessions of other users. A message written
// while 1002 is offline arrives once through the history synchronisation
// (one row, one tab, one tray notice), a live one is stored before it is
// shown, typing lines come and go, a send empties the editor only on the
// server's confirmation and keeps the text when kyvd is gone, drafts outlive
// the hub, a second installation of 1002 gets the messages read and deleted
// as the first left them, a deletion record of another user deletes
// nothing, and the deliveries kyvd repeats after it was killed are stored
// and shown once; the work window's messages page lists, finds, exports and
// deletes what arrived, and the deletion reaches the second installation.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "IPM/messages/FormMsg.h"
#include "IPM/messages/FrameViewMsg.h"
#include "catalogue/views/ListFilters.h"
#include "IPM/messages/MsgController.h"
#include "IPM/messages/MsgManager.h"
#include "IPM/messages/MsgRecords.h"
#include "SDK/ADOSimpleBridge.h"
#include "SDK/KYVEvents.h"
#include "SDK/UnitPath.h"
#include "catalogue/Catalogs.h"
#include "client/AppContactList.h"
#include "client/FormHistory.h"
#include "client/KYVForm.h"
#include "controls/ExVSTree.h"
#include "platform/ui/dialogs.h"
#include "client/SMControl.h"
#include "client/tests/gui/HubTestEnv.h"
#include "controls/TrayInformers.h"
#include "controls/WTRichEdit.h"
#include "platform/ui/stdctrls.h"
#include "richformat/MsgView.h"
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
#include "session/OnlineObjects.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kWriter = 1001;
constexpr uint32_t kMe = 1002;
constexpr uint32_t kOther = 1003;
const uint8_t kWriterPass[16] = {'w', 'r', 'i', 't', 'e', 'r', '-', 'p', 'w', 1, 2, 3, 4, 5, 6, 7};
const uint8_t kMyPass[16] = {'m', 'y', '-', 'p', 'a', 's', 's', '-', 'w', 'o', 'r', 'd', 1, 2, 3, 4};
const uint8_t kOtherPass[16] = {'o', 't', 'h', 'e', 'r', '-', 'p', 'w', 9, 8, 7, 6, 5, 4, 3, 2};
const uint8_t kKey[16] = {5, 4, 3, 2, 1, 0, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};

class MessagesE2E : public kyvtest::KyvdFixture {
protected:
    void SetUp() override
    {
        kyvtest::KyvdFixture::SetUp();
        uitest::App();
        SetSqlResourceFolder(std::string(KYV_SOURCE_DIR) + "/res/sql/");
        Application->ResetTerminated();
        SetTrayBackend(&Tray);
        SetHubPrompt(&Prompt);
        AddUser(kWriter, kWriterPass, 5);
        AddUser(kMe, kMyPass, 5);
        AddUser(kOther, kOtherPass, 5);
        StartServer();
    }
    void TearDown() override
    {
        CloseHub();
        SetCommandLineParams({"kyvcenter"});
        Application->ResetTerminated();
        kyvtest::KyvdFixture::TearDown();
    }
    // One installation: its own data and settings folders.
    void UseInstallation(const std::string& name)
    {
        const std::string root = dir_ + "/" + name;
        for (const char* d : {"/data", "/config"}) {
            fs::create_directories(root + d);
            chmod((root + d).c_str(), 0700);
        }
        DataHome = std::make_unique<TEnvVar>("XDG_DATA_HOME", root + "/data");
        ConfigHome = std::make_unique<TEnvVar>("XDG_CONFIG_HOME", root + "/config");
        SetCommandLineParams({"kyvcenter"});
        data_ = GetDataFolder();
        fs::create_directories(data_ + std::to_string(kMe));
        std::ofstream(data_ + "kyv-center.ini")
                << "[KYV_Settings]\r\nAutoSetKyvServers=0\r\n"
                << "[KYV_Servers]\r\nServersNumber=1\r\nServer_1_Host=127.0.0.1\r\nServer_1_Port=" << port_ << "\r\n";
        // The writer is in the contact list.
        std::ofstream(data_ + std::to_string(kMe) + "/profile.dat", std::ios::binary)
                << "DATE=100;RCV=100;VER=2;\r\n[ID=5;]Team\r\n1001=\r\n1003=\r\n";
    }
    // The hub of the installation, signed in as 1002 and online with its
    // session started (the history synchronisation then runs).
    bool OpenHub()
    {
        Hub = new TKYVForm(Application);
        Hub->AfterConstruction();
        if (!Hub->SetupFinished())
            return false;
        Bus = std::make_unique<TBusProbe>();
        auto* catalog = dynamic_cast<TCatalogUsers*>(UsersCatalog());
        if (!catalog)
            return false;
        for (uint32_t id : {kWriter, kMe, kOther})
            catalog->AddElement(static_cast<int>(id), "u" + std::to_string(id), 0,
                                "<name>" + W("Пользователь ") + std::to_string(id) + "</name>");
        Hub->FRegContainer->SetActiveTrader(
                new TTrader(kMe, std::string(reinterpret_cast<const char*>(kMyPass), 16), "", "me"), true);
        return uitest::WaitFor(
                [&] { return Hub->OnlineClient()->IsOnline() && Bus->Count(RM_SESSION_STARTED) > 0; }, 30000);
    }
    void CloseHub()
    {
        Bus.reset();
        FreeTestHub(Hub);
        DataHome.reset();
        ConfigHome.reset();
    }
    // Every job of the session answered (what was sent has reached kyvd).
    bool JobsDone()
    {
        return uitest::WaitFor(
                [&] {
                    TIdBaseClient* cl = Hub->OnlineClient()->ActiveClient();
                    return cl && cl->PendingJobCount() == 0;
                },
                10000);
    }
    bool SyncDone() { return uitest::WaitFor([&] { return Bus->Count(RM_HISTORY_SYNCH_DONE) > 0; }, 20000); }

    // Sends the deletion made on this installation, ends it, and logs 1002's
    // second installation in after it, with its history synchronised up to
    // the one message of 1001 left.
    void DeletionReachesTheSecondInstallation()
    {
        MsgController()->SendDeletions();
        ASSERT_TRUE(uitest::WaitFor([&] { return Rows("MSG_DIRECTION=7") == 1; }, 60000)) << ClientLog();
        EXPECT_TRUE(JobsDone());
        uitest::ProcessEvents(500);
        CloseHub();

        UseInstallation("second");
        ASSERT_TRUE(OpenHub()) << ClientLog() << Log();
        ASSERT_TRUE(SyncDone()) << ClientLog();
        ASSERT_TRUE(uitest::WaitFor([&] { return Rows("USER_ID=1001 AND MSG_DIRECTION<6") == 1; }, 60000))
                << ClientLog();
    }
    TADOSimpleBridge* Db() const { return MsgController()->Database(); }
    int Rows(const std::string& where)
    {
        TBridgeSelect q(Db());
        q.Open("SELECT COUNT(*) FROM MSGS WHERE " + where);
        return q.FieldAsInt(0);
    }
    int TrayNotices(int32_t sender) const
    {
        int n = 0;
        if (TInformers* i = Informers())
            for (const auto& one : i->List())
                n += one->SenderId == sender && one->Kind == kInformerMessages;
        return n;
    }
    std::string ClientLog() const { return ReadFile(data_ + "KYV-Center.log"); }
    // A scripted user online.
    std::unique_ptr<Session> Online(uint32_t uid, const uint8_t pass[16])
    {
        auto s = std::make_unique<Session>();
        if (!s->Login(port_, uid, pass, kKey) || !s->GoOnline())
            return nullptr;
        return s;
    }
    // Waits for a personal message pushed to the session, confirming it.
    bool WaitMessage(Session& s, const std::string& text)
    {
        kyv_record r;
        for (int i = 0; i < 20; ++i) {
            if (!s.WaitRipm(&r, 10000) || !s.Confirm(r))
                return false;
            if (r.w[3] == kMsgTypePersonal && r.data == text)
                return true;
        }
        return false;
    }

    std::string data_;
    std::unique_ptr<TEnvVar> DataHome, ConfigHome;
    TRecordingTrayBackend Tray;
    TSilentHubPrompt Prompt;
    std::unique_ptr<TBusProbe> Bus;
    TKYVForm* Hub = nullptr;
};

TEST_F(MessagesE2E, OfflineMessageArrivesOnceAndLiveOnesAreStoredAndShown)
{
    // 1001 writes while 1002 is offline.
    auto writer = Online(kWriter, kWriterPass);
    ASSERT_TRUE(writer);
    kyv_confirm c{};
    const std::string offline = W("Пока тебя не было");
    ASSERT_TRUE(writer->Sipm(0, 0, kMe, kMsgTypePersonal, 0, offline, &c));
    ASSERT_EQ(c.w[3], 0u) << Log();

    UseInstallation("first");
    ASSERT_TRUE(OpenHub()) << ClientLog() << Log();
    ASSERT_TRUE(SyncDone()) << ClientLog();
    // The server also pushes what waited for 1002: stored once all the same.
    ASSERT_TRUE(uitest::WaitFor([&] { return TrayNotices(kWriter) > 0 && MsgManager()->FindWindowOfUser(kWriter); },
                                60000))
            << ClientLog();
    uitest::ProcessEvents(300);
    EXPECT_EQ(Rows("USER_ID=1001"), 1) << ClientLog();
    EXPECT_EQ(Rows("USER_ID=1001 AND MSG_DIRECTION=3"), 1);
    EXPECT_EQ(TrayNotices(kWriter), 1);
    TFormMsg* window = MsgManager()->FindWindowOfUser(kWriter);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->TabCount(), 1);
    TWTMsgTab* tab = window->FindTab(kWriter);
    ASSERT_NE(tab, nullptr);
    EXPECT_NE(tab->View->Root->GetText().find(offline), std::string::npos);

    // A live message: the row first, then the conversation.
    const std::string live = W("А теперь вживую");
    ASSERT_TRUE(writer->Sipm(0, 0, kMe, kMsgTypePersonal, 0, live, &c));
    ASSERT_TRUE(uitest::WaitFor([&] { return Rows("USER_ID=1001") == 2; }, 60000)) << ClientLog();
    EXPECT_TRUE(uitest::WaitFor([&] { return tab->View->Root->GetText().find(live) != std::string::npos; }, 60000));

    // Typing lines come and go in the status line.
    TWTMsgTab* current = window->CurrentTab();
    ASSERT_EQ(current, tab);
    ASSERT_TRUE(writer->Sipm(0, 0, kMe, kHeaderTypedTypeCode, 0, "BeginTyping", &c));
    EXPECT_TRUE(uitest::WaitFor([&] { return window->PanelBCenter->Caption().find(W(" печатает сообщение...")) !=
                                              std::string::npos; },
                                60000));
    ASSERT_TRUE(writer->Sipm(0, 0, kMe, kHeaderTypedTypeCode, 0, "EndTyping", &c));
    EXPECT_TRUE(uitest::WaitFor([&] { return window->PanelBCenter->Caption().empty(); }, 60000));

}

TEST_F(MessagesE2E, SendKeepsTheTextUntilConfirmedAndDraftsOutliveTheHub)
{
    UseInstallation("first");
    ASSERT_TRUE(OpenHub()) << ClientLog() << Log();
    auto writer = Online(kWriter, kWriterPass);
    ASSERT_TRUE(writer);
    TFormMsg* window = MsgManager()->ShowMessageWindow(kWriter, false);
    ASSERT_NE(window, nullptr);
    TWTMsgTab* tab = window->FindTab(kWriter);
    ASSERT_NE(tab, nullptr);

    const std::string text = W("Привет, это ответ");
    tab->SetEditorText(text);
    window->SendMessage();
    EXPECT_TRUE(WaitMessage(*writer, text)) << Log();
    EXPECT_TRUE(uitest::WaitFor([&] { return tab->Editor->Text().empty() && !window->Sending(); }, 60000));
    EXPECT_EQ(Rows("USER_ID=1001 AND MSG_DIRECTION=2"), 1);
    EXPECT_NE(tab->View->Root->GetText().find(text), std::string::npos) << "the sent message is shown";

    // 16000 characters go; 16001 give the warning and keep the text.
    const std::string longest(16000, 'x');
    tab->SetEditorText(longest + "y");
    window->SendMessage();
    EXPECT_EQ(window->WarningText, Format(W("Сообщение не может превышать %d символов"), 16000));
    EXPECT_EQ(tab->Editor->Text(), longest + "y");
    EXPECT_FALSE(window->Sending());
    tab->SetEditorText(longest);
    window->SendMessage();
    EXPECT_TRUE(WaitMessage(*writer, longest)) << Log();
    EXPECT_TRUE(uitest::WaitFor([&] { return tab->Editor->Text().empty() && !window->Sending(); }, 60000));

    // With kyvd gone the text stays and the error shows.
    StopServer();
    const std::string kept = W("Это не дойдёт");
    tab->SetEditorText(kept);
    window->SendMessage();
    EXPECT_TRUE(uitest::WaitFor([&] { return !window->Sending() && !window->WarningText.empty(); }, 30000))
            << ClientLog();
    EXPECT_EQ(tab->Editor->Text(), kept);

    // The draft outlives the hub.
    const std::string draft = W("Черновик на потом");
    tab->SetEditorText(draft);
    window->Close();
    uitest::ProcessEvents(100);
    CloseHub();
    UseInstallation("first");
    Hub = new TKYVForm(Application);
    Hub->AfterConstruction();
    ASSERT_TRUE(Hub->SetupFinished());
    Bus = std::make_unique<TBusProbe>();
    Hub->FRegContainer->SetActiveTrader(
            new TTrader(kMe, std::string(reinterpret_cast<const char*>(kMyPass), 16), "", "me"), true);
    ASSERT_TRUE(uitest::WaitFor([&] { return MsgController() && Db(); }, 60000));
    EXPECT_EQ(LoadDraft(Db(), kWriter), draft);
}

TEST_F(MessagesE2E, ReadAndDeletedFollowToTheSecondInstallationAndOthersDeleteNothing)
{
    auto writer = Online(kWriter, kWriterPass);
    ASSERT_TRUE(writer);
    kyv_confirm c{};
    kyv_confirm kept{}, deleted{};
    ASSERT_TRUE(writer->Sipm(0, 0, kMe, kMsgTypePersonal, 0, W("прочитай меня"), &kept));
    ASSERT_TRUE(writer->Sipm(0, 0, kMe, kMsgTypePersonal, 0, W("удали меня"), &deleted));
    // Another user's deletion record addressed to 1002 names both.
    auto other = Online(kOther, kOtherPass);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->Sipm(0, 0, kMe, kMsgTypeDeletion, 0,
                            BuildDeletionRecord({{kept.w[4], kept.w[5]}, {deleted.w[4], deleted.w[5]}}), &c));

    UseInstallation("first");
    ASSERT_TRUE(OpenHub()) << ClientLog() << Log();
    ASSERT_TRUE(SyncDone());
    ASSERT_TRUE(uitest::WaitFor([&] { return Rows("USER_ID=1001") == 2; }, 60000)) << ClientLog();
    EXPECT_EQ(Rows("MSG_DIRECTION>=6"), 0) << "a deletion record of 1003 deletes nothing";
    // Read and deleted here; the store reports both at going offline.
    MsgController()->MarkUserMessagesRead(kWriter);
    EXPECT_TRUE(MsgController()->MarkMessageDeleted(deleted.w[4], deleted.w[5]));
    MsgController()->PublishUnreadSenders();
    // The second installation of 1002 logs in after the first.
    ASSERT_NO_FATAL_FAILURE(DeletionReachesTheSecondInstallation());
    EXPECT_EQ(Rows("USER_ID=1001 AND MSG_DIRECTION=1"), 1) << "read on the first installation";
    EXPECT_EQ(Rows(Format("MSG_SER_ID=%d AND MSG_NUM_ID=%d AND MSG_DIRECTION<6", static_cast<int>(deleted.w[4]),
                          static_cast<int>(deleted.w[5]))),
              0)
            << "deleted on the first installation";
}

TEST_F(MessagesE2E, TheMessagesPageFindsExportsAndDeletesForEveryInstallation)
{
    auto writer = Online(kWriter, kWriterPass);
    ASSERT_TRUE(writer);
    kyv_confirm c{};
    const std::string text = W("Квартальный ОТЧЁТ готов, смотри вложение");
    ASSERT_TRUE(writer->Sipm(0, 0, kMe, kMsgTypePersonal, 0, text, &c));
    ASSERT_TRUE(writer->Sipm(0, 0, kMe, kMsgTypePersonal, 0, W("А это про обед"), &c));

    UseInstallation("first");
    ASSERT_TRUE(OpenHub()) << ClientLog() << Log();
    ASSERT_TRUE(SyncDone()) << ClientLog();
    ASSERT_TRUE(uitest::WaitFor([&] { return Rows("USER_ID=1001") == 2; }, 60000)) << ClientLog();
    ASSERT_TRUE(OpenMessageHistory(nullptr, false, ""));
    TFrameViewMsg* view = FormHistory()->MessagesViewIfMade();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(uitest::WaitFor([&] { return view->VTree->RootNodeCount() == 2; }, 60000));
    // Found by a word in another case.
    view->StartSearch(W("отчёт"));
    ASSERT_EQ(view->VTree->RootNodeCount(), 1u);
    PVirtualNode row = view->VTree->GetFirstChild(nullptr);
    EXPECT_EQ(view->Row(row)->Preview, text);
    std::string sender;
    view->VTree->OnGetText(view->VTree, row, 3, ttNormal, sender);
    EXPECT_EQ(sender, W("Пользователь ") + "1001");

    // Exported to the file the user picks.
    view->VTree->SetSelected(row, true);
    view->VTree->SetFocusedNode(row);
    const std::string file = dir_ + "/export.txt";
    SetSaveDialogHook([&](TSaveDialogRequest& r) {
        r.FileName = file;
        return true;
    });
    const bool exported = view->ExportSelected();
    SetSaveDialogHook(nullptr);
    ASSERT_TRUE(exported);
    const std::string body = ReadFile(file);
    EXPECT_NE(body.find(cp1251_to_utf8(W("Пользователь 1001 > Пользователь 1002: ") + text) + "\r\n"),
              std::string::npos)
            << body;

    // Deleted here, reported to the server's history for the others.
    view->OnConfirm = [](const std::string&) { return true; };
    view->DeleteSelected();
    EXPECT_EQ(view->VTree->RootNodeCount(), 0u);
    EXPECT_EQ(Rows("USER_ID=1001 AND MSG_DIRECTION=6"), 1);
    // The second installation of 1002 never shows it.
    ASSERT_NO_FATAL_FAILURE(DeletionReachesTheSecondInstallation());
    ASSERT_TRUE(OpenMessageHistory(nullptr, true, W("ОТЧЁТ")));
    view = FormHistory()->MessagesViewIfMade();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->VTree->RootNodeCount(), 0u) << "deleted on the first installation";
    view->Filters()->ResetAll();
    ASSERT_EQ(view->VTree->RootNodeCount(), 1u);
    EXPECT_EQ(view->Row(view->VTree->GetFirstChild(nullptr))->Preview, W("А это про обед"));
}

// 1001 writes to 1002 without a pause while kyvd is killed (SIGKILL) at
// random moments, ten times or more (until a delivery came twice), and
// started again on the same port; the hub reconnects each time. A killed kyvd delivers again what 1002 had
// confirmed but it had not yet marked delivered: every such message is
// stored once (one row by its server id and number) and shown once in the
// conversation, and every message 1001 had confirmed arrives.
TEST_F(MessagesE2E, DeliveriesRepeatedAfterKillsAreStoredAndShownOnce)
{
    constexpr int kKills = 10;      // at least
    constexpr int kMostKills = 40;  // until a delivery came again
    UseInstallation("first");
    ASSERT_TRUE(OpenHub()) << ClientLog() << Log();
    std::mt19937 rnd(20261219);
    std::uniform_int_distribution<int> pauseMs(50, 400);
    std::mutex lock;
    std::map<std::pair<uint32_t, uint32_t>, std::string> confirmed;  // (server id, number) -> text
    auto restart = [&] {
        // kyvd on the port the hub knows.
        proc_ = std::make_unique<Proc>();
        proc_->Start({"-c", dir_ + "/kyv.conf"}, dir_);
        TestClient probe;
        for (int i = 0; i < 3000; ++i) {  // a minute on a loaded machine
            if (probe.Connect(port_))
                return true;
            probe.Close();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    auto repeats = [&] {
        const std::string log = ClientLog();
        int n = 0;
        for (size_t at = log.find("Ignore impmsg"); at != std::string::npos; at = log.find("Ignore impmsg", at + 1))
            ++n;
        return n;
    };
    int kills = 0;
    for (int round = 0; round < kMostKills && (round < kKills || repeats() == 0); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round > 0) {
            ASSERT_TRUE(restart()) << proc_->Stderr() << Log();
            ASSERT_TRUE(uitest::WaitFor([&] { return Hub->OnlineClient()->IsOnline(); }, 60000)) << ClientLog();
        }
        std::atomic<bool> go{true};
        std::atomic<int> answered{0};
        std::thread writer([&, round] {
            Session s;
            if (!s.Login(port_, kWriter, kWriterPass, kKey) || !s.GoOnline())
                return;
            for (uint32_t k = 0; go.load(); ++k) {
                // The full stop ends the number: "1." is not found in "10.".
                const std::string text =
                        W("Раунд ") + std::to_string(round) + W(", сообщение ") + std::to_string(k) + ".";
                kyv_confirm c{};
                if (!s.Sipm(0, k, kMe, kMsgTypePersonal, 0, text, &c))
                    return;
                if (c.w[3] != 0)
                    continue;
                ++answered;
                std::lock_guard<std::mutex> g(lock);
                confirmed[{c.w[4], c.w[5]}] = text;
            }
        });
        // The kill falls while messages flow to the hub.
        const bool flowing = uitest::WaitFor([&] { return answered.load() >= 5; }, 60000);
        uitest::ProcessEvents(pauseMs(rnd));
        kill(proc_->pid, SIGKILL);
        proc_->Wait();
        ++kills;
        go = false;
        writer.join();
        ASSERT_TRUE(flowing) << "nothing was sent before the kill" << Log();
    }
    ASSERT_TRUE(restart()) << Log();
    ASSERT_TRUE(uitest::WaitFor([&] { return Hub->OnlineClient()->IsOnline(); }, 60000)) << ClientLog();

    std::lock_guard<std::mutex> g(lock);
    ASSERT_FALSE(confirmed.empty());
    // Every confirmed message arrives (live or through the history): each
    // key is awaited, since the row count alone is reached before the last
    // deliveries after the restart when other rows are there too.
    auto storedOf = [&] {
        size_t n = 0;
        TBridgeSelect q(Db());
        q.Open("SELECT MSG_SER_ID, MSG_NUM_ID FROM MSGS WHERE USER_ID=1001");
        for (; !q.Eof(); q.Next())
            n += confirmed.count({static_cast<uint32_t>(q.FieldAsInt64(0)), static_cast<uint32_t>(q.FieldAsInt64(1))});
        return n;
    };
    EXPECT_TRUE(uitest::WaitFor([&] { return storedOf() >= confirmed.size(); }, 90000))
            << storedOf() << " of " << confirmed.size() << " confirmed messages stored" << ClientLog();
    uitest::ProcessEvents(1000);
    // The server did deliver again: the store turned the repeats away.
    const int repeated = repeats();
    EXPECT_GT(repeated, 0) << "no delivery was repeated in " << kills << " kills: they tested nothing";
    TFormMsg* window = MsgManager()->FindWindowOfUser(kWriter);
    ASSERT_NE(window, nullptr);
    TWTMsgTab* tab = window->FindTab(kWriter);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(tab->Loaded);
    const std::string shown = tab->View->Root->GetText();
    int missing = 0;
    for (const auto& [key, text] : confirmed) {
        SCOPED_TRACE(cp1251_to_utf8(text));
        EXPECT_EQ(Rows(Format("MSG_SER_ID=%d AND MSG_NUM_ID=%d", static_cast<int>(key.first),
                              static_cast<int>(key.second))),
                  1);
        int times = 0;
        for (size_t at = shown.find(text); at != std::string::npos; at = shown.find(text, at + 1))
            ++times;
        if (times == 0)
            ++missing;
        EXPECT_LE(times, 1) << "shown more than once";
    }
    // Messages that came before the window opened are in its first load;
    // everything after is appended: all of them are shown.
    EXPECT_EQ(missing, 0);
    // No row is there twice under another form of its key.
    TBridgeSelect q(Db());
    q.Open("SELECT COUNT(*) FROM (SELECT MSG_SER_ID, MSG_NUM_ID FROM MSGS WHERE USER_ID=1001 GROUP BY MSG_SER_ID, "
           "MSG_NUM_ID HAVING COUNT(*) > 1)");
    EXPECT_EQ(q.FieldAsInt(0), 0);
    std::cout << confirmed.size() << " messages confirmed, " << repeated << " deliveries repeated after " << kills
              << " kills\n";
}

}  // namespace
