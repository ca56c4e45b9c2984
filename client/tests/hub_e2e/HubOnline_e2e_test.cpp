// The client against the real kyvd on a private MariaDB. The program
// itself: with a saved login it logs in without a window at start, goes
// online (kyvd marks the user online and keeps the status text) and, on
// SIGTERM, ends with exit code 0. The hub in this process: a personal
// message another user sends through kyvd becomes a tray notification.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <QMenu>
#include <QTimer>

#include "IPM/notes/ControlNotepad.h"
#include "SDK/KYVEvents.h"
#include "SDK/UnitIniFile.h"
#include "SDK/UnitPath.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/Catalogs.h"
#include "catalogue/tests/record_builders.h"
#include "client/AppContactList.h"
#include "client/ContactList.h"
#include "client/ContactMenus.h"
#include "client/FormContact.h"
#include "client/HubSettings.h"
#include "client/KYVForm.h"
#include "client/PresenceNames.h"
#include "client/settings/AutoUpdater.h"
#include "client/settings/OptionKinds.h"
#include "client/settings/SettingsKeys.h"
#include "client/settings/SettingsDialog.h"
#include "SDK/gui/ImageRegistry.h"
#include "phone/tests/kamailio_fixture.h"
#include "phone/ui/PhoneCtrl.h"
#include "platform/audio/audio_device.h"
#include "platform/audio/wav_file.h"
#include "platform/ui/graphics.h"
#include "client/tests/client_folders.h"
#include "client/tests/gui/HubTestEnv.h"
#include "controls/ExPopupMenu.h"
#include "controls/TrayInformers.h"
#include "controls/ExVSTree.h"
#include "controls/WTButton.h"
#include "controls/WTPanels.h"
#include "controls/WTSplitButton.h"
#include "platform/core/cp1251.h"
#include "platform/core/inifile.h"
#include "platform/http/tests/proxy_fixture.h"
#include "platform/ui/stdctrls.h"
#include "platform/ui/tests/ui_harness.h"
#include "platform/ui/tray.h"
#include "platform/vtree/VirtualTrees.h"
#include "protocol/wire.h"
#include "server/tests/kyvd_fixture.h"
#include "server/tests/session.h"
#include "session/Account.h"
#include "session/LoginService.h"
#include "session/OnlineClient.h"

namespace fs = std::filesystem;

namespace {

const uint8_t kServerPass[16] = {'h', 'u', 'b', '-', 's', 'e', 'r', 'v', 'e', 'r', '-', 'p', 'w', 0x02, 0xFD, 0x7F};
constexpr uint32_t kUser = 1001;

class HubOnlineE2E : public kyvtest::KyvdFixture {
protected:
    void SetUp() override
    {
        kyvtest::KyvdFixture::SetUp();
        data_ = MakeClientFolders(dir_);
        fs::create_directories(data_);
        AddUser(kUser, kServerPass, 5);
    }
    void TearDown() override
    {
        unsetenv("KYV_PROTECT_DIR");
        kyvtest::KyvdFixture::TearDown();
    }
    std::string ProgramLog() const { return ReadFile(data_ + "KYV-Center.log"); }

    std::string data_;
};

TEST_F(HubOnlineE2E, SavedLoginGoesOnline)
{
    StartServer();
    // The program's settings: this kyvd as its one server, and the saved
    // login as the login window writes it (protected with the key in the
    // shared key folder).
    setenv("KYV_PROTECT_DIR", (dir_ + "/config/kyv").c_str(), 1);
    {
        std::ofstream ini(data_ + "kyv-center.ini");
        ini << "[KYV_Settings]\r\nAutoSetKyvServers=0\r\n"
            << "[KYV_Servers]\r\nServersNumber=1\r\nServer_1_Host=127.0.0.1\r\nServer_1_Port=" << port_ << "\r\n";
    }
    {
        TIniFile ini(data_ + "kyv-center.ini");
        ASSERT_TRUE(SaveLogin(ini, "hubuser", std::string(reinterpret_cast<const char*>(kServerPass), 16), kUser, true));
    }

    ChildProc program;
    program.StartProgram(KYVCENTER_PATH, {}, dir_, "kyvcenter.txt",
                         {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + dir_ + "/run",
                          "XDG_DATA_HOME=" + dir_ + "/data", "XDG_CONFIG_HOME=" + dir_ + "/config",
                          "KYV_PROTECT_DIR=" + dir_ + "/config/kyv"});

    // kyvd marks the user online and keeps the status the client sent.
    std::string online, status;
    for (int i = 0; i < 1500 && (online.empty() || online == "0" || status.empty()); ++i) {
        online = Value("SELECT is_online FROM user_online WHERE user_id = " + std::to_string(kUser));
        status = Value("SELECT data FROM presentity WHERE type = 1 AND id = " + std::to_string(kUser));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(online, "") << ProgramLog() << program.Stderr();
    EXPECT_NE(online, "0");
    EXPECT_EQ(status, "OnLine");
    const std::string log = ProgramLog();
    EXPECT_NE(log.find("New User is 1001"), std::string::npos) << log;
    EXPECT_NE(log.find(W("НАЧАЛО СЕССИИ.")), std::string::npos);
    // The password never reached the program's log.
    EXPECT_EQ(log.find(std::string(reinterpret_cast<const char*>(kServerPass), 13)), std::string::npos);

    ASSERT_EQ(kill(program.pid, SIGTERM), 0);
    EXPECT_EQ(program.Wait(60000), 0) << program.Stderr();
    EXPECT_NE(ProgramLog().find("Memory gona be free"), std::string::npos);
}

TEST_F(HubOnlineE2E, PersonalMessageBecomesATrayNotification)
{
    uitest::App();
    Application->ResetTerminated();
    const uint8_t senderPass[16] = {'s', 'e', 'n', 'd', 'e', 'r', '-', 'p', 'w', 1, 2, 3, 4, 5, 6, 7};
    const uint8_t key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    AddUser(1002, senderPass, 5);
    StartServer();
    TEnvVar dataHome("XDG_DATA_HOME", dir_ + "/data");
    TEnvVar configHome("XDG_CONFIG_HOME", dir_ + "/config");
    SetCommandLineParams({"kyvcenter"});
    {
        std::ofstream ini(data_ + "kyv-center.ini");
        ini << "[KYV_Settings]\r\nAutoSetKyvServers=0\r\n"
            << "[KYV_Servers]\r\nServersNumber=1\r\nServer_1_Host=127.0.0.1\r\nServer_1_Port=" << port_ << "\r\n";
    }
    TRecordingTrayBackend tray;
    SetTrayBackend(&tray);
    TSilentHubPrompt prompt;
    SetHubPrompt(&prompt);

    auto* hub = new TKYVForm(Application);
    hub->AfterConstruction();
    ASSERT_TRUE(hub->SetupFinished()) << (prompt.Errors.empty() ? "" : prompt.Errors[0]);
    hub->FRegContainer->SetActiveTrader(
        new TTrader(kUser, std::string(reinterpret_cast<const char*>(kServerPass), 16), "", "hubuser"), true);
    EXPECT_TRUE(uitest::WaitFor([&] { return hub->OnlineClient()->IsOnline(); }, 60000)) << Log();

    // Another user sends a personal message (kind 4, word 3 the recipient).
    Session sender;
    ASSERT_TRUE(sender.Login(port_, 1002, senderPass, key));
    ASSERT_TRUE(sender.GoOnline());
    kyv_confirm confirm;
    ASSERT_TRUE(sender.Sipm(1, 0, kUser, 4, 0, "hello from 1002", &confirm));
    EXPECT_EQ(confirm.w[3], 0u);

    ASSERT_TRUE(uitest::WaitFor([] { return Informers() && Informers()->List().size() == 1; }, 60000));
    const TOneInformer* n = Informers()->List()[0].get();
    EXPECT_EQ(n->SenderId, 1002);
    EXPECT_EQ(n->Kind, kInformerMessages);
    EXPECT_TRUE(Informers()->Icon()->AlertOn()) << "the tray icon blinks";
    EXPECT_EQ(Informers()->Icon()->AlertImage(), TOneInformer::InformerKindImage(kInformerMessages));

    FreeTestHub(hub);
}

// The hub of this process against kyvd, with the tray's fake: a user
// online with the main window made.
class HubMainWindowE2E : public HubOnlineE2E {
protected:
    void SetUp() override
    {
        HubOnlineE2E::SetUp();
        uitest::App();
        Application->ResetTerminated();
        PrepareServer();
        StartServer(ServerConfig());
        dataHome_ = std::make_unique<TEnvVar>("XDG_DATA_HOME", dir_ + "/data");
        configHome_ = std::make_unique<TEnvVar>("XDG_CONFIG_HOME", dir_ + "/config");
        SetCommandLineParams({"kyvcenter"});
        {
            std::ofstream ini(data_ + "kyv-center.ini");
            ini << "[KYV_Settings]\r\nAutoSetKyvServers=0\r\n"
                << "[KYV_Servers]\r\nServersNumber=1\r\nServer_1_Host=127.0.0.1\r\nServer_1_Port=" << port_
                << "\r\n" << ExtraIni();
        }
        SetTrayBackend(&tray_);
        SetHubPrompt(&prompt_);
        hub_ = new TKYVForm(Application);
        hub_->AfterConstruction();
        ASSERT_TRUE(hub_->SetupFinished()) << (prompt_.Errors.empty() ? "" : prompt_.Errors[0]);
        hub_->FRegContainer->SetActiveTrader(
                new TTrader(kUser, std::string(reinterpret_cast<const char*>(kServerPass), 16), "", "hubuser"), true);
        ASSERT_TRUE(uitest::WaitFor([&] { return hub_->OnlineClient()->IsOnline(); }, 30000)) << Log();
        ASSERT_NE(hub_->MainWindow(), nullptr);
    }
    void TearDown() override
    {
        FreeTestHub(hub_);
        configHome_.reset();
        dataHome_.reset();
        HubOnlineE2E::TearDown();
    }

    // The user chooses "Не беспокоить", then opens the settings window on
    // the page (its dialogs answered by the prompt).
    void OpenSettingsInDnd(ISettingsPrompt& prompt, uint8_t page, TFormKYVParams*& dialog)
    {
        hub_->ContactList()->SetMyStatus(5);
        ASSERT_TRUE(uitest::WaitFor([&] { return ServerHasDnd(); }, 30000));
        SetSettingsPrompt(&prompt);
        dialog = ShowSettingsDialog(page);
        uitest::ProcessEvents();
        ASSERT_NE(dialog, nullptr);
    }
    // The server holds "Не беспокоить" as the user's presence.
    bool ServerHasDnd()
    {
        return Value("SELECT data FROM presentity WHERE type = 1 AND id = " + std::to_string(kUser)) == "DND";
    }
    // After a change of the connection settings: the connection was
    // dropped, the client is online again and the server holds the status
    // chosen before ("Не беспокоить").
    void ExpectBackOnlineInDnd(TBusProbe& probe, const std::string& how)
    {
        EXPECT_GE(probe.Count(RM_KYVCENTER_OFFLINE) + probe.Count(RM_CONNECT_LOST), 1) << "the connection was dropped";
        ASSERT_TRUE(uitest::WaitFor(
                [&] { return probe.Count(RM_KYVCENTER_ONLINE) >= 1 && hub_->OnlineClient()->IsOnline(); }, 30000))
                << "online again " << how;
        EXPECT_TRUE(uitest::WaitFor([&] { return ServerHasDnd(); }, 30000)) << "the status chosen before";
    }

    // What a test puts into the server's database before it starts, and
    // the server's extra configuration.
    virtual void PrepareServer() {}
    virtual std::string ServerConfig() const { return ""; }
    // More of the program's settings file.
    virtual std::string ExtraIni() const { return ""; }

    std::unique_ptr<TEnvVar> dataHome_, configHome_;
    TRecordingTrayBackend tray_;
    TSilentHubPrompt prompt_;
    TKYVForm* hub_ = nullptr;
};

TEST_F(HubMainWindowE2E, TheNotesControllerSyncsAtLoginAndSendsANoteThroughTheSession)
{
    // The hub made it with its session and gave it the user's history
    // database; the service messages' session start asked for the sync.
    TControlNotepad* notes = NotepadController();
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->Client(), hub_->OnlineClient());
    EXPECT_EQ(notes->Container(), hub_->CatalogClient);
    ASSERT_TRUE(uitest::WaitFor([&] { return notes->Database() && notes->SyncState() == kNotesSyncInStep; }, 30000))
            << Log();
    notes->OpenEditor = [](TOneNote*, bool) -> TForm* { return nullptr; };
    TOneNote* n = notes->CreateNote(kNoteGreen, 0, nullptr, nullptr);
    ASSERT_NE(n, nullptr);
    ASSERT_TRUE(notes->SaveNote(n, NoteTimeNow(), true, "{\\rtf1 hub}", W("Из хаба"), kNoteRtf));
    EXPECT_TRUE(uitest::WaitFor([&] { return n->State == kNoteInStep; }, 30000)) << "confirmed by kyvd " << Log();
    // Offline, the next exchange waits for a new sync.
    SendBusMessage(RM_KYVCENTER_OFFLINE, 0, 0);
    EXPECT_EQ(notes->SyncState(), kNotesSyncNeeded);
}

TEST_F(HubMainWindowE2E, TrayStatusMenuChangesTheStatusButtonAndTheServersStatus)
{
    TFormContact* form = hub_->MainWindow();
    struct TRow {
        const char* Item;
        const char* Name;  // the button's caption afterwards
        const char* Word;  // the status the server keeps
    };
    const TRow rows[] = {
            {"NGoDnd", "Не беспокоить", "DND"},
            {"NGoAway", "Отошел", "AWAY"},
            {"NGoNotA", "Отошел надолго", "NA"},
            {"NGoOnline", "В Сети", "OnLine"},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Item);
        // The tray menu is the main menu opened from the tray icon; its
        // status submenu holds copies of the status menu.
        form->PopupMenuMain->SetPopupComponent(Informers()->Icon());
        form->PopupMenuMain->OnPopup(form->PopupMenuMain);
        TMenuItem* copy =
                form->PopupMenuMain->FindItemByName(CopiedMenuItemName(row.Item, false, form->MenuCounter()));
        ASSERT_NE(copy, nullptr);
        copy->Click();
        std::string kept;
        EXPECT_TRUE(uitest::WaitFor(
                [&] {
                    kept = Value("SELECT data FROM presentity WHERE type = 1 AND id = " + std::to_string(kUser));
                    return kept == row.Word && form->spbStatus->Caption() == W(row.Name);
                },
                30000))
                << "server: " << kept << ", button: " << cp1251_to_utf8(form->spbStatus->Caption());
    }
    uitest::SaveScreenshot(uitest::Render(form), "main_window_status_from_tray");
}

// The phone of the hub in this process: at session start it registers at a
// real kamailio, which checks the user id against the session number kyvd
// keeps in user_online; the main window's phone button shows frame 2 and
// the presence carries the phone flag. The main window's "Открыть" menu
// holds "Телефон" with the phone's picture.
class HubPhoneE2E : public HubMainWindowE2E {
protected:
    void PrepareServer() override
    {
        // Sound devices: the WAV-file driver with a second of silence.
        ASSERT_TRUE(audio::SelectAudioDriver("wavfile"));
        std::vector<int16_t> silence(8000);
        ASSERT_TRUE(audio::WriteWavFile(dir_ + "/in.wav", audio::PcmFormat8k(), silence.data(), silence.size() * 2));
        audio::SetWavFileDevices(dir_ + "/in.wav", dir_ + "/out.wav");
        // One fixed account beside the ones checked against kyvd's table.
        kamailio_ = std::make_unique<TKamailio>(std::map<std::string, std::string>{{"300", "pw300"}},
                                                "mysql://root@" + TcpParams().server + "/" + db_name());
        ASSERT_TRUE(kamailio_->Ready()) << kamailio_->Log();
    }
    std::string ExtraIni() const override
    {
        return "[Connecting]\r\nsip_host=" + kamailio_->Server() + "\r\n";
    }
    std::unique_ptr<TKamailio> kamailio_;
};

TEST_F(HubPhoneE2E, SessionStartRegistersThePhoneAndItsButtonShowsIt)
{
    TFormContact* form = hub_->MainWindow();
    const std::string uid = std::to_string(kUser);
    ASSERT_TRUE(uitest::WaitFor([&] { return kamailio_->Location().find("sip:" + uid + "@") != std::string::npos; },
                                30000))
            << kamailio_->Log() << ProgramLog();
    const int online = GetResImageIndex("BTN_SIPPHONE", 2);
    ASSERT_GE(online, 0);
    EXPECT_TRUE(uitest::WaitFor([&] { return form->bOpenPhone->ImageIndex() == online; }, 30000))
            << form->bOpenPhone->ImageIndex();
    ASSERT_NE(SipPhoneCtrl(), nullptr);
    EXPECT_EQ(cp1251_to_utf8(SipPhoneCtrl()->RegistrationStateText()), "В сети");
    const std::string presence = "SELECT data FROM presentity WHERE type = 1 AND id = " + uid;
    EXPECT_TRUE(uitest::WaitFor([&] { return Value(presence).find("sipvoip") != std::string::npos; }, 30000))
            << Value(presence);

    // "Телефон" in the "Открыть" menu, with the phone's picture.
    TExPopupMenu* open = form->PopupMenuOpen;
    open->SetPopupComponent(form->BOpen);
    open->OnPopup(open);
    TMenuItem* phone = open->FindItemByName("miShowSipPhone");
    ASSERT_NE(phone, nullptr);
    EXPECT_TRUE(phone->Visible());
    EXPECT_EQ(cp1251_to_utf8(phone->Caption()), "Телефон");
    const int picture = GetResIconIndex("SOMFON");
    EXPECT_GE(picture, 0);
    EXPECT_EQ(phone->ImageIndex(), picture);
    TIcon icon;
    LoadIconFromResource(&icon, "SOMFON");
    EXPECT_FALSE(icon.Empty()) << "the picture is built in";
    QImage shot;
    QTimer::singleShot(80, [&] {
        if (QMenu* m = open->OpenMenu()) {
            shot = m->grab().toImage();
            m->close();
        }
    });
    open->Popup(100, 100);
    ASSERT_FALSE(shot.isNull());
    uitest::SaveScreenshot(shot, "main_window_open_menu_phone");
    uitest::SaveScreenshot(uitest::Render(form), "main_window_phone_online");
}

// A server list changed in the settings window: the hub drops the
// connection, reads the new list and puts the user's presence back, so the
// server sees the user online again with the status chosen before.
class TServerPrompt : public ISettingsPrompt {
public:
    void ShowError(TForm*, const std::string& Text) override { Errors.push_back(Text); }
    void ShowInfo(TForm*, const std::string&) override {}
    bool AskYesNo(TForm*, const std::string&) override { return false; }
    bool OpenFile(TForm*, const std::string&, std::string&) override { return false; }
    bool ChooseColor(TForm*, uint32_t&) override { return false; }
    bool EditServer(bool, std::string& Address, std::string& Port) override
    {
        Address = NewAddress;
        Port = NewPort;
        return true;
    }
    std::vector<std::string> Errors;
    std::string NewAddress, NewPort;
};

TEST_F(HubMainWindowE2E, ServerChangeInTheSettingsWindowReconnectsAndRestoresTheStatus)
{
    TBusProbe probe;
    TServerPrompt prompt;
    TFormKYVParams* d = nullptr;
    OpenSettingsInDnd(prompt, 9, d);
    if (HasFatalFailure())
        return;
    ASSERT_FALSE(d->NoUserMode());
    ASSERT_EQ(d->ServersOption()->Rows().size(), 1u);
    EXPECT_FALSE(static_cast<TCheckBox*>(d->KeyControl("AutoSetKyvServers"))->Checked());
    // A second server added with the list's button: a changed list.
    prompt.NewAddress = "127.0.0.2";
    prompt.NewPort = std::to_string(port_);
    ASSERT_TRUE(d->bAddServer->Enabled());
    uitest::Click(d->bAddServer, {5, 5});
    ASSERT_EQ(d->ServersOption()->Rows().size(), 2u);
    ASSERT_TRUE(d->ServersOption()->IsChanged());
    ASSERT_TRUE(d->SaveOptions()) << (prompt.Errors.empty() ? "" : cp1251_to_utf8(prompt.Errors[0]));
    EXPECT_EQ(TIniFile(data_ + "kyv-center.ini").ReadString("KYV_Servers", "ServersNumber", ""), "2");
    ExpectBackOnlineInDnd(probe, "through the new list");
    if (HasFatalFailure())
        return;
    EXPECT_EQ(hub_->ContactList()->ExpectedStatus(), 5);
    const std::string log = ProgramLog();
    // The log keeps the client's windows-1251 text.
    EXPECT_NE(log.find(W("Идёт процесс смены настроек серверов")), std::string::npos);
    EXPECT_NE(log.find(W("Закончен процесс смены настроек серверов")), std::string::npos);
    EXPECT_EQ(Screen->Cursor(), crDefault);
    CloseSettingsDialog();
    SetSettingsPrompt(nullptr);
}

// A proxy set in the settings window: the client reconnects through it and
// puts the status back; the proxy going away then ends the session, so the
// connection did run through it.
TEST_F(HubMainWindowE2E, ProxyChangeInTheSettingsWindowReconnectsThroughTheProxyAndRestoresTheStatus)
{
    kyvproxy::TProcess proxy;
    const int proxyPort = kyvproxy::FreePort();
    ASSERT_EQ(kyvproxy::StartMicrosocks(proxy, kyvproxy::ProxyDir(dir_, "socks"), proxyPort, "kyvuser", "s3cret"), "");
    TBusProbe probe;
    TServerPrompt prompt;
    TFormKYVParams* d = nullptr;
    OpenSettingsInDnd(prompt, 10, d);
    if (HasFatalFailure())
        return;
    static_cast<TCheckBox*>(d->KeyControl("ConnectingUseProxy"))->SetChecked(true);
    auto* kind = static_cast<TComboBox*>(d->KeyControl("ConnectionType"));
    kind->SetItemIndex(kind->Items()->IndexOf("Socks5"));
    kind->OnChange(kind);
    d->KeyControl("ProxyAdres")->SetText("127.0.0.1");
    d->KeyControl("ProxyPort")->SetText(std::to_string(proxyPort));
    static_cast<TCheckBox*>(d->KeyControl("ProxyAuth"))->SetChecked(true);
    d->KeyControl("ProxyLogin")->SetText("kyvuser");
    d->KeyControl("ProxyPasswd")->SetText("s3cret");
    ASSERT_TRUE(d->SaveOptions()) << (prompt.Errors.empty() ? "" : cp1251_to_utf8(prompt.Errors[0]));
    EXPECT_EQ(TIniFile(data_ + "kyv-center.ini").ReadString("Connecting", "ConnectionType", ""), "Socks5");
    ExpectBackOnlineInDnd(probe, "through the proxy");
    if (HasFatalFailure())
        return;
    const int ended = probe.Count(RM_CONNECT_LOST) + probe.Count(RM_KYVCENTER_OFFLINE);
    proxy.Stop();
    EXPECT_TRUE(uitest::WaitFor(
            [&] {
                return probe.Count(RM_CONNECT_LOST) + probe.Count(RM_KYVCENTER_OFFLINE) > ended ||
                       !hub_->OnlineClient()->IsOnline();
            },
            30000))
            << "the session ran through the proxy";
    CloseSettingsDialog();
    SetSettingsPrompt(nullptr);
}

// Options applied at once from the settings window: the display-name
// style reaches the users catalogue, the main window's top-most state and
// transparency follow their boxes.
TEST_F(HubMainWindowE2E, SettingsWindowAppliesOptionsAtOnce)
{
    TServerPrompt prompt;
    SetSettingsPrompt(&prompt);
    TFormKYVParams* d = ShowSettingsDialog(6);
    uitest::ProcessEvents();
    ASSERT_NE(d->ProfileOptions(), nullptr) << "a signed-in user has the profile pages";
    auto* users = dynamic_cast<TCatalogUsers*>(UsersCatalog());
    ASSERT_NE(users, nullptr);
    EXPECT_EQ(users->NameMode(), 2);
    auto* style = static_cast<TComboBox*>(d->KeyControl("ChContactUserName"));
    style->SetItemIndex(style->Items()->IndexOf(W("Псевдоним")));
    style->OnChange(style);
    static_cast<TCheckBox*>(d->KeyControl("ContactFormOnTop"))->SetChecked(false);
    EXPECT_FALSE(hub_->MainWindow()->AlphaBlend());
    static_cast<TCheckBox*>(d->KeyControl("ChContactFormTransparent"))->SetChecked(true);
    ASSERT_TRUE(d->SaveOptions()) << (prompt.Errors.empty() ? "" : cp1251_to_utf8(prompt.Errors[0]));
    EXPECT_EQ(users->NameMode(), 0) << "the nickname style";
    EXPECT_FALSE(hub_->MainWindow()->IsTopmost());
    EXPECT_TRUE(hub_->MainWindow()->AlphaBlend()) << "the main window turned transparent";
    TIniFile profile(cp1251_to_utf8(GetProfileIniPath()));
    EXPECT_EQ(profile.ReadString("Options", "ChContactUserName", ""), W("Псевдоним"));
    EXPECT_EQ(profile.ReadString("Options", "ContactFormOnTop", ""), "0");
    CloseSettingsDialog();
    SetSettingsPrompt(nullptr);
}

// The network's web side has left the users' cards in the catalogue group
// the client reads at login, and the user's contact list on the server
// holds a peer: the first login shows the peer's name from its card, never
// the placeholder once the card is applied.
class HubCatalogueE2E : public HubMainWindowE2E {
protected:
    void PrepareServer() override
    {
        const std::string now = std::to_string(time(nullptr));
        Sql("INSERT INTO userinfomsgr (kyvid, type, right_) VALUES (" + std::to_string(kUser) + ", 1005, 8192)");
        Sql("INSERT INTO presentity (type, id, data, date_change, serverid, flag) VALUES (6147, " +
            std::to_string(kUser) + ", 'DATE=" + now + ";VER=2;\r\n[ID=5;]Group\r\n1002=\r\n', " + now + ", " +
            std::to_string(kSelfId) + ", 2)");
        WebCatalogueMessage(1005, 1, kyvcat_test::CardsMessage({{1001, W("Смирнова Анна Сергеевна")},
                                                               {1002, W("Петров Пётр Ильич")}}));
    }
    std::string ServerConfig() const override { return "kyvadtypes = 1005\n"; }
};

TEST_F(HubCatalogueE2E, TheFirstLoginNamesTheContactsFromTheirCardsAsSoonAsTheyAreApplied)
{
    TFormContact* form = hub_->MainWindow();
    TContactList* list = hub_->ContactList();
    ASSERT_NE(list, nullptr);
    TBaseCatalog* users = list->UsersCatalog();
    ASSERT_NE(users, nullptr);
    // Sampled on the GUI thread between events: once the card is in the
    // users catalogue, the tree names the contact by it.
    const std::string card = W("Петров Пётр Ильич");
    const std::string shown = W("Петров Пётр");
    int applied = 0, placeholder = 0;
    std::string seen;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        TBaseElement* e = users->FindElement(1002);
        TBaseUser* user = list->FindUser(1002);
        if (!e || e->Name() != card || !user || !user->Node)
            return;
        ++applied;
        seen = form->ContactsTree->Text(user->Node, 0);
        placeholder += seen != shown;
    });
    probe.start(5);
    EXPECT_TRUE(uitest::WaitFor([&] { return applied >= 20; }, 60000))
            << "the card never reached the users catalogue" << Log();
    probe.stop();
    EXPECT_EQ(placeholder, 0) << "last shown: " << cp1251_to_utf8(seen);
    EXPECT_EQ(seen, shown);
    EXPECT_EQ(form->lUsName->Caption(), W("Смирнова Анна"));
    uitest::SaveScreenshot(uitest::Render(form), "main_window_first_login_names");
}

// The network announces a newer build through the settings catalogue the
// client reads at login: the notice shows; "Напомнить позже" with "1 день"
// keeps it away across a restart of the client.
class HubUpdateE2E : public HubMainWindowE2E {
protected:
    void PrepareServer() override
    {
        const std::string content = "<KYV_SETTINGS_TYPE>CONTROL_VERSION</KYV_SETTINGS_TYPE><ver>65000</ver>"
                                    "<newver>9.9.0.65000</newver><url>https://updates.example/kyvcenter.deb</url>";
        WebCatalogueMessage(1005, 1,
                            kyvcat_test::Msg(0, kyvcat_test::ElRec(kStoreOpAdd, kCatSettings, 60, "CONTROL_VERSION",
                                                                   content)) +
                                    std::string(24, '\0'));
    }
    std::string ServerConfig() const override { return "kyvadtypes = 1005\n"; }
    void SignIn()
    {
        hub_ = new TKYVForm(Application);
        hub_->AfterConstruction();
        ASSERT_TRUE(hub_->SetupFinished()) << (prompt_.Errors.empty() ? "" : prompt_.Errors[0]);
        hub_->FRegContainer->SetActiveTrader(
                new TTrader(kUser, std::string(reinterpret_cast<const char*>(kServerPass), 16), "", "hubuser"), true);
        ASSERT_TRUE(uitest::WaitFor([&] { return hub_->OnlineClient()->IsOnline(); }, 30000)) << Log();
    }
};

TEST_F(HubUpdateE2E, AHigherBuildShowsTheNoticeAndRemindLaterSurvivesARestart)
{
    ASSERT_TRUE(uitest::WaitFor([&] { return AutoUpdater() && AutoUpdater()->Notice(); }, 30000))
            << "the announcement reached the client and the notice shows";
    TFormNewVersionInfo* notice = AutoUpdater()->Notice();
    EXPECT_EQ(notice->lUrl->Caption(), "https://updates.example/kyvcenter.deb");
    const int day = notice->cbRemind->Items()->IndexOf(W("1 день"));
    ASSERT_GE(day, 0);
    notice->cbRemind->SetItemIndex(day);
    uitest::Click(notice->bLater, {5, 5});
    ASSERT_TRUE(uitest::WaitFor([&] { return AutoUpdater()->Notice() == nullptr; }, 60000));
    const double end = std::stod(TIniFile(data_ + "kyv-center.ini").ReadString(kUpdateSection, kUpdateEndTime, "0"));
    EXPECT_NEAR(end - Now(), 1.0, 0.01);

    // The client ends and starts again, signed in as before: the announcement
    // is read again, the notice waits for its day.
    hub_->Free();
    hub_ = nullptr;
    FreeProfileIni();
    SignIn();
    ASSERT_TRUE(uitest::WaitFor([&] { return AutoUpdater() && AutoUpdater()->Available(); }, 30000))
            << "the announcement read after the restart";
    EXPECT_EQ(AutoUpdater()->Notice(), nullptr);
    EXPECT_TRUE(AutoUpdater()->Timer()->Enabled());
    EXPECT_NEAR(double(AutoUpdater()->Timer()->Interval()), 86400000.0, 300000.0);
}

}  // namespace
