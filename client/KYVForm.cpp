// The hub form: start-up, teardown, user change, closing and events.

#include "client/KYVForm.h"
#include "client/PhoneWiring.h"

#include <openssl/crypto.h>
#include <sys/stat.h>

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QThread>

#include <algorithm>
#include <vector>

#include "SDK/ADOSimpleBridge.h"
#include "SDK/KYVEvents.h"
#include "catalogue/Tags.h"
#include "IPM/messages/ElementComments.h"
#include "IPM/notes/ControlNotepad.h"
#include "IPM/notes/ui/NoteForms.h"
#include "SDK/UnitIniFile.h"
#include "SDK/UnitLog.h"
#include "SDK/UnitPath.h"
#include "SDK/gui/ImageRegistry.h"
#include "SDK/gui/SupportMail.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/Catalogs.h"
#include "catalogue/ElementLists.h"
#include "catalogue/views/CatContainer.h"
#include "client/AboutForm.h"
#include "client/AppContactList.h"
#include "client/FormContact.h"
#include "client/AppHelpers.h"
#include "client/AutoAway.h"
#include "client/ExActions.h"
#include "client/FormLogin.h"
#include "client/HubSettings.h"
#include "client/PresenceNames.h"
#include "client/SMControl.h"
#include "client/Sounds.h"
#include "client/settings/AutoUpdater.h"
#include "client/settings/SettingsDialog.h"
#include "client/HotButtons.h"
#include "controls/ExPopupMenu.h"
#include "controls/TrayInformers.h"
#include "platform/core/clock.h"
#include "platform/core/cp1251.h"
#include "platform/core/format.h"
#include "platform/core/inifile.h"
#include "platform/core/thread.h"
#include "platform/os/protect.h"
#include "platform/ui/dialogs.h"
#include "protocol/wire.h"
#include "session/Account.h"
#include "session/CatalogReceiver.h"
#include "session/OnlineClient.h"
#include "session/OnlineObjects.h"
#include "IPM/messages/HistoryDatabase.h"
#include "client/FormHistory.h"
#include "platform/ui/desktop.h"
#include "IPM/messages/MsgController.h"
#include "IPM/messages/MsgManager.h"
#include "IPM/tasks/ControlTasks.h"
#include "IPM/forums/ForumController.h"
#include "IPM/tasks/ui/FormComment.h"
#include "IPM/forums/requests/KYVUserCallBack.h"
#include "IPM/tasks/ReadingSynchro.h"
#include "IPM/tasks/ui/FrameViewTasks.h"
#include "IPM/tasks/ui/FormTaskTyping.h"
#include "IPM/tasks/ui/TaskForms.h"
#include "IPM/tasks/TaskApply.h"
#include "IPM/forums/ui/FrameViewBoard.h"

namespace {

// An item of the hot bar's menu for the subsystems that fill it ("-" a
// separator); nullptr without a bar.
TMenuItem* AddHotBarMenuItem(const std::string& Name, const std::string& Caption, TMenuItem* Parent,
                             TNotifyEvent OnClick, int Image)
{
    THotBar* bar = HotBar();
    if (!bar)
        return nullptr;
    return Caption == "-" ? bar->AddMenuSeparator(Parent) : bar->AddMenuItem(Name, Caption, Parent, OnClick, Image);
}

// The application's name as the user sees it.
const std::string& AppName()
{
    static const std::string name = W("Тивокс");
    return name;
}

// Server error codes of a refused login that the hub answers itself.
constexpr int kServerPasswordRefused = 11;
constexpr int kServerOtherComputer = 17;
constexpr int kServerOtherComputer2 = 44;
// How long the password balloon stays, in seconds.
constexpr int kAskForLoginSeconds = 10;

TKYVForm* g_hub = nullptr;
TBaseCatalog* g_usersCatalog = nullptr;
bool g_cutCptUrls = false;
bool g_cutCptFile = false;
IHubPrompt* g_prompt = nullptr;

// The error box of the hub: the message dialog.
class TDialogPrompt : public IHubPrompt {
public:
    void ShowError(const std::string& text) override
    {
        MessageDlg(text, mtError, TMsgDlgButtons() << mbOK);
    }
    bool AskYesNo(const std::string& text) override
    {
        return MessageDlg(text, mtError, TMsgDlgButtons() << mbYes << mbNo) == mrYes;
    }
};

IHubPrompt& Prompt()
{
    static TDialogPrompt dialogs;
    return g_prompt ? *g_prompt : dialogs;
}

// The session's list of server connections, as ReadServerSettings fills it.
class TSessionServers : public IServerList {
public:
    explicit TSessionServers(TOnlineClient* client) : FClient(client) {}
    void ClearServers() override { FClient->ClearServers(); }
    void AddServer(const std::string& host, int port, const std::string& /*name*/) override
    {
        TIdBaseClient* server = FClient->AddServer();
        server->Host = host;
        server->Port = port;
    }
    void SetClientBuild(uint16_t build) override { FClient->SetClientBuild(build); }

private:
    TOnlineClient* FClient;
};

// Clears a text that held a password before its memory goes back.
void WipeText(std::string& text)
{
    if (!text.empty())
        OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}


}  // namespace

std::string& PendingCommandLine()
{
    static std::string text;
    return text;
}

TBaseCatalog* UsersCatalog() { return g_usersCatalog; }
bool CutCptUrls() { return g_cutCptUrls; }
bool CutCptFile() { return g_cutCptFile; }
void SetHubPrompt(IHubPrompt* Prompt) { g_prompt = Prompt; }
TKYVForm* KYVForm() { return g_hub; }

// ---------------------------------------------------------------- start-up

TKYVForm::TKYVForm(TComponent* AOwner) : TForm(AOwner)
{
    g_hub = this;
    SetName("KYVForm");
    SetBorderStyle(bsNone);
    SetBorderIcons(TBorderIcons());
    SetEnabled(false);
    SetClientWidth(257);
    SetClientHeight(200);
    SetCaption("KYVForm");
    OnDestroy = TNotifyEvent(this, &TKYVForm::FormDestroy);
    try {
        Construct();
    } catch (...) {
        // The caller never gets the form: free what was made, log last.
        FormDestroy(this);
        OnDestroy = nullptr;
        g_hub = nullptr;
        throw;
    }
}

TKYVForm::~TKYVForm()
{
    if (g_hub == this)
        g_hub = nullptr;
}

void TKYVForm::Construct()
{
    FCloseDepth = 0;
    Application->SetTitle(AppName());
    PendingCommandLine() = GetCommandLineText();
    FDataFolder = GetDataFolder();

    // The tray notifier comes first: the start-up shows its progress there.
    TInformers* informers = AcquireInformers();
    informers->OnIconClick = TNotifyEvent(this, &TKYVForm::TrayActivate);
    informers->OnIconDblClickEmpty = TNotifyEvent(this, &TKYVForm::TrayToggleContacts);

    FLog = AcquireLog();
    std::string logFile = FDataFolder;
    logFile.append(kLogFileName);
    if (!FLog->Open(logFile, kLogOpenSizeLimitKB, "")) {
        Prompt().ShowError(W("Нет доступа к файлу ") + "\"" + logFile + "\"");
        Application->Terminate();
        return;
    }
    SetIniFileExLogHook([](const std::string& text) { WriteLog(text); });
    try {
        WriteLog(GetLogStartLine(), 0);
    } catch (...) {
        // the first line is a courtesy; the log itself works
    }

    // The bus dispatcher lives from here to the end of the program.
    AcquireHandler(nullptr);

    FOnlineObjs = new TOnlineObjContainer(this);
    FImages = AddRefRecourceImages();
    // Status pictures with their overlays (live message, attention mark,
    // fired, do-not-disturb) are composed by the image registry.
    SetStatusOverlayMaker([](const std::string& name, int frame, const std::string& base) {
        TResourceImages* images = GetResourceImages();
        return images ? images->MakeOverlayStrip(name, frame, base) : base;
    });
    // The catalogue views' shared container, with its two button pictures.
    CatViewContainer = new TBaseCatContainer(this);
    CatViewContainer->PickButtonImage = GetResImageIndex("BTN_CATVIEW", 2);
    CatViewContainer->SearchButtonImage = GetResImageIndex("BTN_CATVIEW", 1);

    FIniFile = GetIniFilePath();
    FAutoServers = true;
    ReadApplicationSettings();

    FOnlineClient = AcquireOnlineClient(this);
    FOnlineClient->OnRcvHello = TRcvHelloEvent(this, &TKYVForm::OnKYVCenterRcvHello);
    FOnlineClient->OnLog = TSessionLogEvent(FLog, &TLogObject::LogText);
    FOnlineObjs->SetOnlineClient(FOnlineClient);

    CatalogClient = new TBaseCatalogClient(nullptr);
    CatalogClient->SetDataFolder(FDataFolder);
    CatalogClient->OnLog = TStoreLogEvent(FLog, &TLogObject::LogText);
    g_usersCatalog = CatalogClient->GetOrCreateCatalog(2, CatalogClassOf<TCatalogUsers>);
    SetTrayUsersCatalog(g_usersCatalog);
    // The hot bar's sound button reaches an open settings window.
    SetSoundSwitchHook([](bool on) { SetSoundNotification(on); });

    if (!OpenLocalDatabase(*CatalogClient->Bridge(), kDbCatalog, Prompt())) {
        Application->Terminate();
        return;
    }
    SetCatalogPictures();
    CatViewContainer->SetCatalogClient(CatalogClient);
    CatViewContainer->SetImageList(GetResImageList());

    FRegContainer = new TRegContainer(nullptr, CatalogClient, FDataFolder);
    FRegContainer->OnUserChanged = TTraderEvent(this, &TKYVForm::OnUserChanged);
    FRegContainer->OnTraderUpdated = TTraderEvent(this, &TKYVForm::OnActiveTraderPwdChanged);
    FRegContainer->OnStartLogin = TNotifyEvent(this, &TKYVForm::DoStartLogin);

    FCatRcv = new TKYVCatalogRcv(nullptr);
    FCatRcv->SetCatalogClient(CatalogClient);
    FCatRcv->LoadTable(0);
    FCatRcv->OnLog = TCatRcvLogEvent(FLog, &TLogObject::LogText);
    FCatRcv->SetOnlineClient(FOnlineClient);
    FOnlineClient->RegisterObject(FCatRcv);

    // The message store and the history database it keeps its rows in;
    // the database is opened at every user change.
    FMsgStore = AcquireMsgController();
    FMsgStore->SetOnlineObjects(FOnlineObjs);
    FHistory = std::make_unique<THistoryDatabase>();
    FHistory->OpenDatabase = [](TADOSimpleBridge& bridge) { return OpenLocalDatabase(bridge, kDbHistory, Prompt()); };
    FHistory->Catalog = CatalogClient;
    FHistory->Messages = FMsgStore;
    FHistory->OnlineObjects = FOnlineObjs;
    // The task controller and the user's task database beside it.
    FTasks = std::make_unique<TControlTasks>();
    FTasks->DataFolder = FDataFolder;
    FTasks->OpenDatabase = [](TADOSimpleBridge& bridge) { return OpenLocalDatabase(bridge, kDbTask, Prompt()); };
    FTasks->ShowError = [](const std::string& text) { Prompt().ShowError(text); };
    FTasks->SetCatalogClient(CatalogClient);
    FTasks->OnlineObjects = FOnlineObjs;
    FTasks->ReadingSynchro().SetOnlineClient(FOnlineClient);
    // The task windows follow the controller: opened on its request,
    // refreshed after each batch, closed before its tasks are freed.
    // While the controller is being freed (its worker may still hand a
    // batch over) FTasks is already empty: the hooks do nothing then.
    FTasks->OnOpenTaskWindow = [this](TTaskMsg& t) {
        if (FTasks)
            ShowTaskWindow(*FTasks, CatalogClient, t, false, false);
    };
    FTasks->OnRefreshTaskWindow = [](TTaskMsg& t) { RefreshTaskWindow(t); };
    FTasks->OnTasksApplied = [this](const TTaskBatch& batch) {
        TMsgManager* m = MsgManager();
        if (FTasks)
            TaskWindowsApplied(*FTasks, CatalogClient, batch, m && m->OpenOnNewMessage);
    };
    FTasks->OnTasksReplaced = [] { CloseAllTaskWindows(); };
    FTasks->OnHungTasks = [this](const TTaskMsgContainer&, bool show) {
        if (!show || !FTasks)
            return;
        // The notice's button shows the task list.
        TForm* notice = CreateHungTasksDialog(Application->MainForm(), std::function<void()>([this] {
                                                  if (FTasks && FTasks->OnShowTasks)
                                                      FTasks->OnShowTasks();
                                              }));
        notice->Show();
    };
    // Requests of network services: the catalogue and the history database
    // reach it on the bus; it registers with the session at the user change.
    FUserCallBack = new TKYVUserCallBack(nullptr);
    FUserCallBack->OnlineObjects = FOnlineObjs;
    FUserCallBack->SetOnlineClient(FOnlineClient);
    FUserCallBack->CurrentHistoryBridge = [this] { return FHistory ? FHistory->Bridge() : nullptr; };
    // The work window's tasks page lists the controller's tasks.
    RegisterTasksPage();
    // Its forums page shows the forum controller's store.
    RegisterForumsPage();

    // The application contact list and its dispatcher of the session's
    // service messages; the main window takes the list over once it exists.
    FContactList = new TContactList(nullptr, nullptr, FOnlineClient);
    // The phone (and the call-history synchroniser it brings, which takes
    // the comments' database below).
    StartProgramPhone(this);
    // The personal notes (and the user's own comments on elements, which
    // their controller takes over) and their synchronisation with his other
    // installations; the history database comes with each user.
    {
        auto* notes = new TControlNotepad(FOnlineObjs, nullptr);
        notes->SetClient(FOnlineClient);
        notes->SetContainer(CatalogClient);
        notes->AddHotMenuItem = AddHotBarMenuItem;
        notes->OnUpdateMarksButton = [] { UpdateHotButton(kHotMarks); };
        InstallNoteFormHooks(notes);
    }

    FStarted = true;
    SetCaption(AppName());

    TIcon icon;
    LoadIconFromResource(&icon, "APPMNICON");
    if (!icon.Empty()) {
        QApplication::setWindowIcon(QIcon(QPixmap::fromImage(icon.ToImage())));
        Icon()->Assign(icon);
    }

    SetTrayHint(W("запускается ") + "\"" + AppName() + "\"");
    Screen->SetCursor(crHourGlass);
    try {
        WriteLog(W("Запустились"));
        {
            TIniFile ini(cp1251_to_utf8(FIniFile));
            ReadColorSettings(ini, ListColors());
        }
        ReadServerList();
        // The main window is made at the first user change.
        WriteLog(W("Программа запущена"));
        Application->OnException = TExceptionEvent(this, &TKYVForm::AppException);
        Application->OnShowHint = TShowHintEvent(this, &TKYVForm::AppShowHint);
        SetAboutSendLogToSupport([] {
            if (TKYVForm* hub = KYVForm())
                SendLogToSupport(hub->CatalogClient);
        });
        SetAboutSupportAddress(GetSupportAddress(CatalogClient));
        TKYVEvents* events = new TKYVEvents(nullptr);
        KyvEvents = events;
        events->SetOnBusMessage(TBusMessageEvent(this, &TKYVForm::HandleBusMessage));
        PostBusMessage(RM_DATABASE_CHANGED, 1, reinterpret_cast<LPARAM>(CatalogClient));
    } catch (...) {
        Screen->SetCursor(crDefault);
        SetTrayHint(AppName());
        throw;
    }
    Screen->SetCursor(crDefault);
    SetTrayHint(AppName());
}

// Values of the application settings file that have no other reader: the
// placeholder password of the no-user id, the fallback support address and
// the product's web address.
void TKYVForm::ReadApplicationSettings()
{
    TIniFile ini(cp1251_to_utf8(FIniFile));
    std::string demo = UnprotectText(ini.ReadString("KYV_Settings", "NoUserPassword", ""));
    SetNoUserPassword(demo);
    WipeText(demo);
    SetSupportFallbackAddress(ini.ReadString("KYV_Settings", "SupportEmail", ""));
    SetSupportMailDefaultAddress(SupportFallbackAddress());
    SetMarketSiteUrl(ini.ReadString("KYV_Settings", "MarketSiteUrl", ""));
}

void TKYVForm::ReadServerList()
{
    TIniFile ini(cp1251_to_utf8(FIniFile));
    TSessionServers servers(FOnlineClient);
    FAutoServers = ReadServerSettings(ini, ReadSettingContent(CatalogClient, "KYV_SERVERS"), servers);
}

// Each catalogue's picture is a frame of "CATALOG_MAIN"; a failure ends the
// step and is ignored.
void TKYVForm::SetCatalogPictures()
{
    struct TRow {
        int Catalog;
        int Frame;
    };
    static constexpr TRow kRows[] = {{3, 0}, {1, 1}, {2, 2}, {10, 10}, {6, 5}, {11, 12}, {24, 9}};
    try {
        for (const TRow& row : kRows) {
            TBaseCatalog* catalog = row.Catalog == 11
                                        ? CatalogClient->GetOrCreateCatalog(11, CatalogClassOf<TKeywordsCatalog>)
                                        : CatalogClient->GetOrCreateCatalog(row.Catalog);
            if (!catalog)
                continue;
            catalog->ImageIndex = GetResImageIndex("CATALOG_MAIN", row.Frame);
            if (row.Catalog == 1)
                catalog->SetElementClass(ElementClassOf<TOrgElement>);
            if (row.Catalog == 11)
                catalog->SortPriority = -20;
        }
    } catch (...) {
        // pictures are cosmetic
    }
}

// ---------------------------------------------------------------- teardown

void TKYVForm::TeardownStep(const std::string& Step, bool Guarded, const std::function<void()>& Action)
{
    if (!Guarded) {
        Action();
        if (OnTeardownStep)
            OnTeardownStep(Step);
        return;
    }
    try {
        Action();
        if (OnTeardownStep)
            OnTeardownStep(Step);
    } catch (const std::exception& e) {
        WriteLog(Step + e.what(), 0);
    } catch (...) {
        WriteLog(Step, 0);
    }
}

void TKYVForm::FormDestroy(TObject* /*Sender*/)
{
    WriteLog("Memory gona be free", 0);
    if (KyvEvents)
        KyvEvents->SetOnBusMessage(nullptr);
    if (Application->OnException == TExceptionEvent(this, &TKYVForm::AppException))
        Application->OnException = nullptr;
    if (Application->OnShowHint == TShowHintEvent(this, &TKYVForm::AppShowHint))
        Application->OnShowHint = nullptr;
    SetAboutSendLogToSupport(nullptr);
    try {
        TeardownStep("CloseSettingsDialog", false, [] {
            SetSoundSwitchHook(nullptr);
            CloseSettingsDialog();
            SettingsContext() = TSettingsContext();
            while (AutoUpdater())
                ReleaseAutoUpdater();
        });
        TeardownStep("ReleaseInformers", false, [] {
            SetTrayUsersCatalog(nullptr);
            ReleaseInformers();
        });
        // The main window frees the contact list it owns; without one the
        // hub frees its own (the dispatcher unbinds from the session).
        TeardownStep("SipPhoneCtrl.Free() ", true, [] { StopProgramPhone(); });
        TeardownStep("MsgManager.Free() ", true, [this] {
            TMsgManager* manager = FMsgManager;
            FMsgManager = nullptr;
            delete manager;
        });
        if (FFormContact) {
            TeardownStep("FormContact.Free() ", true, [this] {
                TFormContact* form = FFormContact;
                FFormContact = nullptr;
                FContactList = nullptr;
                form->Free();
            });
        } else {
            TeardownStep("ContactList.Free() ", true, [this] {
                TContactList* list = FContactList;
                FContactList = nullptr;
                delete list;
            });
        }
        TeardownStep("ControlNotepad.Free() ", true, [] {
            delete NotepadController();  // frees the comments' controller with it
            delete ControlComments();
        });
        TeardownStep("ControlTasks.Free() ", true, [this] {
            // The task windows' size goes to the profile; the windows close
            // before the tasks they show are freed.
            StoreTaskWindowLayout(nullptr, true);
            CloseAllTaskWindows();
            FTasks.reset();
        });
        TeardownStep("ForumController.Free() ", true, [this] {
            // A page may still hold the controller: nothing of the hub's
            // stays bound to it.
            if (FForums) {
                FForums->HasRight = nullptr;
                FForums->ShowHistory = nullptr;
                FForums->UserName = nullptr;
                FForums->OpenPage = nullptr;
                FForums->SetOnlineObjects(nullptr);
                FForums->SetCatalog(nullptr);
                ReleaseForumController();
            }
            FForums = nullptr;
        });
        TeardownStep("UserCallBack.Free() ", true, [this] {
            delete FUserCallBack;
            FUserCallBack = nullptr;
        });
        TeardownStep("HistoryDatabase.Close() ", true, [this] {
            if (FHistory)
                FHistory->Close();
            FHistory.reset();
            if (FMsgStore) {
                FMsgStore->SetOnlineObjects(nullptr);
                FMsgStore = nullptr;
                ReleaseMsgController();
            }
        });
        TeardownStep("G..CatRcv.Free() ", true, [this] {
            TKYVCatalogRcv* rcv = FCatRcv;
            FCatRcv = nullptr;
            delete rcv;
        });
        TeardownStep("FRegContainer.Free() ", true, [this] {
            TRegContainer* container = FRegContainer;
            FRegContainer = nullptr;
            delete container;
        });
        g_usersCatalog = nullptr;
        TeardownStep("CatalogClient.Free() ", true, [this] {
            if (CatViewContainer)
                CatViewContainer->SetCatalogClient(nullptr);
            TBaseCatalogClient* client = CatalogClient;
            CatalogClient = nullptr;
            delete client;
        });
        TeardownStep("ReleaseOnlineClient", false, [this] {
            if (FOnlineClient) {
                FOnlineClient->OnRcvHello = nullptr;
                FOnlineClient->OnLog = nullptr;
                FOnlineClient = nullptr;
                ReleaseOnlineClient();
            }
        });
        TeardownStep("RemoveRefRecourceImages() ", true, [this] {
            if (FImages) {
                FImages = nullptr;
                SetStatusOverlayMaker(nullptr);
                RemoveRefRecourceImages();
            }
        });
        TeardownStep("KyvEvents.Free() ", true, [this] {
            TKYVEvents* events = KyvEvents;
            KyvEvents = nullptr;
            delete events;
        });
    } catch (const std::exception& e) {
        WriteLog(std::string("GlobalFree Except ") + e.what(), 0);
    } catch (...) {
        WriteLog("GlobalFree Except", 0);
    }
    SetIniFileExLogHook(nullptr);
    if (FLog) {
        FLog = nullptr;
        ReleaseLog();
    }
}

// ---------------------------------------------------------------- other copies

int32_t TKYVForm::HandleCopyMessage(uint32_t Msg, const std::string& Payload)
{
    switch (Msg) {
        case kHubMsgCommandLine: {
            // The text is zero-terminated as sent; what follows a zero is not
            // part of it.
            PendingCommandLine() = Payload.substr(0, Payload.find('\0'));
            WriteLog("Command line handed over, " + std::to_string(PendingCommandLine().size()) + " bytes");
            // The main window carries the command line out (showing itself
            // when no switch acted); before it exists the hand-over starts
            // the login, which brings the login window up (in front when it
            // is open already). The command line is taken whatever happens.
            try {
                if (FFormContact)
                    FFormContact->AppProcessCurrentCmdLine(true);
                else if (FRegContainer)
                    StartLogin(FRegContainer);
            } catch (const std::exception& e) {
                WriteLog(std::string("HandOver ") + e.what());
            }
            RefreshTrayIcon();
            return static_cast<int32_t>(kHubMsgCommandLine);
        }
        case kHubMsgStartLogin:
            RunRegistration();
            return 0;
        case kHubMsgCloseAll:
            if (!CloseAllForms(nullptr, false))
                return kHubCloseRefused;
            Application->Terminate();
            return kHubCloseAccepted;
        default:
            break;
    }
    // The main window's messages: the WM_COPYDATA query carries its text;
    // the numbered ones their WParam as decimal digits (none: 0).
    if (!FFormContact)
        return 0;
    if (Msg == kFcMsgCopyData)
        return FFormContact->CopyDataQuery(Payload);
    if (Msg < kFcMsgHide || Msg > kFcMsgSupportMail)
        return 0;
    uintptr_t wparam = 0;
    for (char c : Payload) {
        if (c < '0' || c > '9' || wparam > 0xFFFFFFFFu)
            break;
        wparam = wparam * 10 + static_cast<uintptr_t>(c - '0');
    }
    bool handled = false;
    const intptr_t result = FFormContact->HandleWindowMessage(Msg, wparam, 0, handled);
    return handled ? static_cast<int32_t>(result) : 0;
}

bool TKYVForm::QueryEndSession()
{
    if (!CloseAllForms(nullptr, false))
        return false;
    WriteLog("System shutdown.");
    return true;
}

// ---------------------------------------------------------------- login and user change

void TKYVForm::RunRegistration()
{
    if (FRegContainer && !FRegContainer->ActiveTrader())
        StartLogin(FRegContainer);
}

void TKYVForm::DoStartLogin(TObject* /*Sender*/)
{
    if (FRegContainer)
        StartLogin(FRegContainer);
}

void TKYVForm::OnUserChanged(TTrader* /*Account*/)
{
    TTrader* account = FRegContainer ? FRegContainer->ActiveTrader() : nullptr;
    const uint32_t oldId = FOnlineClient->UserId();
    const uint32_t newId = account ? account->UserId : kDemoUserId;
    SendBusMessage(RM_USER_CHANGING, oldId, newId);
    // The previous user's task exchange ends while his session is up; his
    // task windows' size is kept in his profile.
    StoreTaskWindowLayout(nullptr, true);
    if (FTasks)
        FTasks->StopExchange();
    if (FForums)
        FForums->SetDatabase(nullptr, nullptr, 0, false);
    // An open settings window is bound to the previous user's profile.
    if (oldId != newId)
        CloseSettingsDialog();

    const std::string userFolder = FDataFolder + std::to_string(newId) + "/";
    mkdir(cp1251_to_utf8(userFolder).c_str(), 0700);
    SetProfileIniPath(userFolder + std::string(kProfileIniName));
    FOnlineObjs->UserChanging = true;
    AddRefProfileIni();
    WriteLog("OnUserChanging");

    std::string password;
    // Runs in every case, also when a step below raised.
    auto finish = [&] {
        WipeText(password);
        FOnlineObjs->UserChanging = false;
        RemoveRefProfileIni();
    };
    try {
        if (account) {
            TProfileIniRef ini;
            ini->RestoreStrSetting("rightstr", "", account->Rights);
        }
        HideTrayBalloon();
        if (account) {
            // The account holds the server password the login unscrambled.
            password = account->ServerPassword;
            FOnlineClient->SetUser(account->UserId, password);
            WriteLog("New User is " + std::to_string(account->UserId));
        } else {
            password = GetNoUserPassword();
            FOnlineClient->SetUser(kDemoUserId, password);
            WriteLog("New User is Demo");
        }
        WipeText(password);
        FOnlineClient->ClearReceivers();
        FOnlineClient->RegisterObject(FCatRcv);
        CatalogClient->SetCurrentUserID(static_cast<int>(FRegContainer->GetUserId()));
        if (auto* users = dynamic_cast<TCatalogUsers*>(g_usersCatalog))
            users->ResetStatuses();
    } catch (...) {
        finish();
        throw;
    }
    if (!OpenUserDatabase(account ? account->UserId : 0)) {
        finish();
        Application->Terminate();
        return;
    }
    ProgramPhoneUserChanged(this);
    // The update checker is made anew for each user: it learns the
    // running build, the settings file that keeps its reminder and the
    // catalogue that announces new builds, and checks at once.
    try {
        ReleaseAutoUpdater();
        TAutoUpdater* updater = AcquireAutoUpdater();
        updater->BuildNumber = GetProgramBuildNumber();
        updater->SetIniFileName(FIniFile);
        updater->SetCatalogClient(CatalogClient);
    } catch (const std::exception& e) {
        WriteLog(std::string("AutoUpdater ") + e.what());
    }
    // The main window (made here when missing) re-binds the contact list,
    // which takes the user online as the user's options say, then carries
    // out the pending command line.
    try {
        // Without an account the session stays offline.
        if (!account)
            FOnlineClient->SetStatusText(std::string());
        CreateFormContact();
        if (FContactList)
            FContactList->UserChanged();
        if (FFormContact) {
            // The tray offers the main menu until the work window takes it.
            FFormContact->AttachTrayMenu();
            FFormContact->UpdateLinkLabel();
            FFormContact->UpdateStatusLine();
            FFormContact->AppProcessCurrentCmdLine(false);
        }
    } catch (...) {
        finish();
        throw;
    }
    SendBusMessage(RM_OPTIONS_CHANGED, 1, 0);
    finish();
}

bool TKYVForm::OpenUserDatabase(uint32_t UserId)
{
    if (!FHistory)
        return true;
    if (FMsgStore)
        FMsgStore->SetOwnUserId(UserId);
    if (!FHistory->OpenUserDatabase(static_cast<int>(UserId), FDataFolder))
        return false;
    if (FTasks) {
        FTasks->DataFolder = FDataFolder;
        FTasks->SetUserId(static_cast<int>(UserId));
        if (!FTasks->TryOpenDB())
            return false;
        // The task exchange: its worker loads the stored tasks, then it
        // subscribes and fetches what was missed whenever the session is
        // online. The hot bar shows the tasks' marks.
        FTasks->OnUpdateHotButton = [] { UpdateHotButton(kHotMarks); };
        FTasks->AddHotMenuItem = AddHotBarMenuItem;
        FTasks->StartExchange(FOnlineClient);
    }
    // The forum exchange on the same session; its store is in the history
    // database (asked by time when that was made in this run).
    if (!FForums)
        FForums = AcquireForumController();
    FForums->SetCatalog(dynamic_cast<TCatalogForums*>(CatalogClient->GetOrCreateCatalog(9)));
    FForums->HasRight = [this](const std::string& code) { return FRegContainer && FRegContainer->HasRight(code); };
    FForums->ShowHistory = [](const std::string& caption, const std::string& text) {
        ShowCommentWindow(caption, text, true);
    };
    FForums->UserName = [this](int id) {
        TBaseCatalog* users = CatalogClient->GetCatalog(1);
        TBaseElement* user = users ? users->FindElement(id) : nullptr;
        return user ? user->Name() : std::to_string(id);
    };
    FForums->OpenPage = [](int forumId, TBaseElement* element) { return OpenForumPage(forumId, element); };
    TADOSimpleBridge* history = FHistory->Bridge();
    FForums->SetDatabase(history, FHistory->MsgsIDStorage(), static_cast<int>(UserId),
                         history && history->Created());
    FForums->SetOnlineObjects(FOnlineObjs);
    FForums->Attach(FOnlineClient);
    SendBusMessage(RM_USER_CHANGED, UserId, 0);
    if (TFormHistory* work = FormHistory())
        work->UserChanged();
    return true;
}

void TKYVForm::CreateFormContact()
{
    if (FFormContact)
        return;
    // The window's list takes over from the hub's interim one (one
    // dispatcher of the session's service messages at a time).
    TContactList* interim = FContactList;
    FContactList = nullptr;
    delete interim;
    auto* form = new TFormContact(nullptr);
    FFormContact = form;
    form->AfterConstruction();
    form->CreateContactList(FOnlineClient);
    FContactList = form->ContactList();
    FMsgManager = new TMsgManager(FContactList);
    // The status menu's own-note item was made before the manager
    // registered its action: it is bound to it now.
    if (form->PopupMenuStatus)
        BindActionMenuItem("actSetLiveMessage", form->PopupMenuStatus->FindItemByName("miMyLiveMsgSt"));
}

void TKYVForm::OnActiveTraderPwdChanged(TTrader* /*Account*/)
{
    WriteLog("OnActiveTraderPwdChanged");
    TTrader* account = FRegContainer ? FRegContainer->ActiveTrader() : nullptr;
    if (!account)
        return;
    std::string password = account->ServerPassword;
    try {
        FOnlineClient->SetUser(account->UserId, password);
    } catch (...) {
        WipeText(password);
        throw;
    }
    WipeText(password);
}

void TKYVForm::OnKYVCenterRcvHello(TObject* /*Sender*/, TIdJob* /*Job*/, uint32_t W3, uint32_t /*W4*/, uint32_t W5)
{
    try {
        WriteLogFmt(W("НАЧАЛО СЕССИИ. ВРЕМЯ НА СЕРВЕРЕ=%d ВРЕМЯ НА ЛОКАЛЬНОЙ МАШИНЕ=%d, BIAS=%f"),
                    static_cast<int>(W5), static_cast<int>(LocalDateTimeToUtcUnix(Now())),
                    GetCachedTimeZoneBias());
        if (TOnlineClient* client = FOnlineClient)
            client->SetWebSessionId(W3);
        // The model belongs to the GUI thread.
        TThread::Queue(nullptr, [W3] {
            if (TKYVForm* hub = KYVForm(); hub && hub->CatalogClient)
                hub->CatalogClient->WebSessionID = W3;
        });
    } catch (...) {
        // a greeting never fails the connection
    }
}

// ---------------------------------------------------------------- closing

bool TKYVForm::IsFormAlive(TCustomForm* Form)
{
    for (int i = 0; i < Screen->FormCount(); ++i)
        if (Screen->Forms(i) == Form)
            return true;
    return false;
}

bool TKYVForm::CloseOneForm(TCustomForm* Form)
{
    if (!IsFormAlive(Form))
        return true;
    if (Form->FormState().Contains(fsModal)) {
        Form->SetModalResult(mrCancel);
        return true;
    }
    if (!Form->CloseQuery())
        return false;
    TCloseAction action = caHide;
    Form->OnClose(Form, action);
    if (Application->MainForm() == Form) {
        Application->Terminate();
        return true;
    }
    switch (action) {
        case caHide: Form->Hide(); break;
        case caMinimize: Form->SetWindowState(wsMinimized); break;
        case caFree: Form->Release(); break;
        case caNone: break;
    }
    return true;
}

bool TKYVForm::CloseAllForms(TCustomForm* LeaveOpen, bool KeepContactList)
{
    ++FCloseDepth;
    bool result = true;
    if (SendBusMessageUntilAnswered(RM_TOTAL_CLOSE_STARTED, KeepContactList ? 1 : 0, 0) != 0) {
        result = false;
    } else {
        // The main window's visibility is kept as it was before closing.
        if (FFormContact && !KeepContactList)
            FFormContact->NoteVisibilityBeforeClose();
        std::vector<TCustomForm*> forms;
        for (int i = 0; i < Screen->FormCount(); ++i) {
            TCustomForm* f = Screen->Forms(i);
            if (f == this || f == LeaveOpen || f->FormStyle() == fsMDIChild)
                continue;
            const std::string cls = ClassNameOf(f);
            if (cls == "TFormLogin" || (KeepContactList && cls == "TFormContact"))
                continue;
            forms.push_back(f);
        }
        // The active form closes last: it goes to the front of the list,
        // which is walked from its end.
        auto active = std::find(forms.begin(), forms.end(), Screen->ActiveForm());
        if (active != forms.end())
            std::rotate(forms.begin(), active, active + 1);
        for (auto it = forms.rbegin(); it != forms.rend(); ++it) {
            TCustomForm* f = *it;
            try {
                if (!IsFormAlive(f))
                    continue;
                WriteLog("Try Close Form " + f->Name() + " " + ClassNameOf(f));
                if (!CloseOneForm(f)) {
                    result = false;
                    break;
                }
            } catch (const std::exception& e) {
                WriteLog(e.what());
            }
        }
        if (result) {
            // With the main window closing, the contact list saves its
            // options and the window's.
            if (FFormContact && !KeepContactList && FContactList)
                FContactList->SaveOptions();
            SendBusMessage(RM_TOTAL_CLOSE, 0, 0);
            WaitForOnlineClient(!KeepContactList);
        }
    }
    FCloseDepth = 0;
    return result;
}

void TKYVForm::WaitForOnlineClient(bool FullClose)
{
    try {
        if (!FOnlineClient || !FOnlineClient->IsConnected())
            return;
        if (FullClose) {
            auto* job = new TIdDisconnectJob();
            if (!FOnlineClient->AddJob(job))
                delete job;
        }
        const uint32_t start = GetTickCount();
        for (;;) {
            TIdBaseClient* connection = FOnlineClient ? FOnlineClient->ActiveClient() : nullptr;
            if (!connection || connection->PendingJobCount() == 0)
                return;
            Application->ProcessMessages();
            if (Application->Terminated())
                return;
            if (GetTickCount() - start >= kWaitForOnlineClientMs)
                break;
            QThread::msleep(5);
        }
        if (FullClose) {
            if (TIdBaseClient* connection = FOnlineClient ? FOnlineClient->ActiveClient() : nullptr) {
                try {
                    connection->Disconnect();
                } catch (...) {
                    // the socket goes with the program anyway
                }
            }
        }
        WriteLog("TIMEOUT KYVCenter WaitFor");
    } catch (...) {
        // closing never stops on the session
    }
}

void TKYVForm::ApplyServerSettings()
{
    // Before the main window exists nobody is online: the new list is read
    // and the next connection uses it.
    if (!FFormContact) {
        try {
            ReadServerList();
        } catch (const std::exception& e) {
            WriteLog(W("Ошибка при смене настроек. ") + e.what());
        }
        return;
    }
    WriteLog(W("Идёт процесс смены настроек серверов"));
    Screen->SetCursor(crHourGlass);
    try {
        // The presence the user chose, put back once the new servers are read.
        const int status = FContactList ? FContactList->ExpectedStatus() : 0;
        try {
            if (FOnlineClient)
                FOnlineClient->DisconnectAll();
            Application->ProcessMessages();
            ReadServerList();
        } catch (const std::exception& e) {
            WriteLog(W("Ошибка при смене настроек. ") + e.what());
        }
        Application->ProcessMessages();
        if (status != 0 && status != 2 && FContactList && FRegContainer && FRegContainer->ActiveTrader())
            FContactList->SetMyStatus(status);
    } catch (const std::exception& e) {
        WriteLog(W("Ошибка при смене настроек. ") + e.what());
    }
    Screen->SetCursor(crDefault);
    WriteLog(W("Закончен процесс смены настроек серверов"));
}

// ---------------------------------------------------------------- events

void TKYVForm::AppException(TObject* Sender, const std::exception& E)
{
    try {
        LogException("SystemError ", E, Sender);
    } catch (const std::exception& e) {
        WriteLog(std::string("ServerException() ") + e.what());
    } catch (...) {
        WriteLog("ServerException() ");
    }
}

void TKYVForm::AppShowHint(std::string& HintStr, bool& /*CanShow*/, THintInfo& HintInfo)
{
    if (HintInfo.HintControl && !HintInfo.HintControl->Hint().empty())
        HintStr = HintInfo.HintControl->Hint();
}

void TKYVForm::TrayActivate(TObject* /*Sender*/)
{
    if (FRegContainer && !FRegContainer->AccountSet())
        StartLogin(FRegContainer);
}

void TKYVForm::TrayToggleContacts(TObject* /*Sender*/)
{
    if (!FRegContainer)
        return;
    if (!FRegContainer->AccountSet()) {
        StartLogin(FRegContainer);
        return;
    }
    if (!FFormContact) {
        WriteLog("tidc:->no contact form");
        RunRegistration();
        return;
    }
    auto text = [](bool b) { return std::string(b ? "True" : "False"); };
    if (FFormContact->IsTopmost()) {
        WriteLog("tidc: cf = topmost, v_before = " + text(FFormContact->IsShown()));
        FFormContact->SetVisibility(!FFormContact->IsShown());
        WriteLog("tidc: cf = topmost, v_now = " + text(FFormContact->IsShown()));
        return;
    }
    // A window that is shown but covered by another comes up instead of
    // going away.
    const bool covered = FFormContact->IsShown() && TestWindowOverlap(FFormContact, nullptr);
    WriteLog("tidc: cf = no topmost, v_before = " + text(FFormContact->IsShown()) + ", over = " + text(covered));
    if (FFormContact->IsShown() && !covered)
        FFormContact->SetVisibility(false);
    else
        FFormContact->ShowContacts();
    WriteLog("tidc: cf = no topmost, v_now = " + text(FFormContact->IsShown()) + ", over = " + text(covered));
}

void TKYVForm::HandleBusMessage(TObject* /*Sender*/, TMessage& Message)
{
    switch (Message.Msg) {
        case RM_KYVSETTINGS_CHANGED:
            // A changed settings catalogue may announce a new build.
            if (TAutoUpdater* updater = AutoUpdater())
                updater->Check();
            RefreshSettingsUpdateCheck();
            break;
        case RM_KYVCENTER_STATE_CHANGED:
            if (FOnlineClient)
                SetTrayAnimate((FOnlineClient->State() & (kOnlineGoingOnline | kOnlineReconnecting)) != 0);
            break;
        // The hub passes the session events on to the contact list; the
        // main window's own listener refreshes its status line after.
        case RM_USER_CHANGING:
            if (FContactList)
                FContactList->SaveOptions();
            break;
        case RM_KYVCENTER_ONLINE:
            if (FContactList) {
                if (TBaseUser* own = FContactList->OwnUser(); own && own->Element && FOnlineClient) {
                    const std::string status = FOnlineClient->GetStatusText();
                    own->Element->SetStatusText(&status);
                }
                FContactList->OnConnected();
            } else {
                SetTrayStatusImage(GetResImageIndex("LINE_STATUSES", 1));
                SetTrayHint(AppName() + " \"" + GetStatusName(1) + "\"");
            }
            break;
        case RM_DATABASE_CHANGED:
            // The user's history database (wparam 2), or none.
            if (Message.WParam == 2) {
                // A notice of a bridge the history database has freed
                // (one a listener kept and sends again) binds nothing.
                auto* bridge = reinterpret_cast<TADOSimpleBridge*>(Message.LParam);
                if (!bridge || !FHistory || !FHistory->IsRetired(bridge)) {
                    if (TControlNotepad* notes = NotepadController())
                        notes->SetDatabase(bridge);  // and the comments'
                    else if (TControlComments* comments = ControlComments())
                        comments->SetDatabase(bridge);
                }
            }
            break;
        case RM_KYVCENTER_OFFLINE:
            if (TControlNotepad* notes = NotepadController())
                notes->RequestSync();  // and the comments'
            else if (TControlComments* comments = ControlComments())
                comments->RequestSync();
            if (FContactList) {
                FContactList->OnDisconnected();
            } else {
                SetTrayStatusImage(GetResImageIndex("LINE_STATUSES", 2));
                SetTrayHint(AppName() + " \"" + GetStatusName(2) + "\"");
            }
            break;
        case RM_ONLINE_STATUS_CHANGED:
            if (FContactList)
                FContactList->OnStatusChanged();
            break;
        case RM_SESSION_STARTED:
            // What arrived while the client was closed or offline, and the
            // deletions of the user's other installations.
            if (FMsgStore)
                FMsgStore->SyncHistoryWithServer();
            break;
        case RM_CONNECT_LOST:
        case RM_CONNECT_FAILD:
            WriteLog("OnKYVCenterNeedReconnect");
            if (FCloseDepth > 0)
                break;
            SetTrayAnimate(false);
            ConnectionLost(Message.Msg, static_cast<int>(Message.WParam), static_cast<int>(Message.LParam));
            break;
        case RM_OPTIONS_CHANGED:
            g_cutCptUrls = ReadProfileBool("CutCptUrls", false, "Options");
            g_cutCptFile = ReadProfileBool("CutCptFile", false, "Options");
            break;
        case RM_INFORMER_RUNNED:
            if (Message.WParam == kInformerRegistration)
                Message.Result = 1;
            break;
        default:
            break;
    }
}

void TKYVForm::ConnectionLost(uint32_t Msg, int Kind, int Code)
{
    ProgramPhoneOffline();
    const bool lost = Msg == RM_CONNECT_LOST;
    if (Kind == esServer && (Code == kServerOtherComputer || Code == kServerOtherComputer2)) {
        const std::string name = GetCurrentUserName(g_usersCatalog);
        const std::string text = lost ? W("Разрыв соединения. Пользователь ") + name +
                                            W(" работает в системе с другого комьютера.")
                                      : W("Не удалось выйти в сеть. Пользователь ") + name +
                                            W(" работает системе с другого комьютера.");
        ShowErrorBalloon(this, text, AppName());
        // Another computer has the session: the automatic away must not
        // bring it back.
        if (TControlAutoAway* away = ControlAutoAway())
            away->SetActive(false);
        return;
    }
    if (Kind == esServer && Code == kServerPasswordRefused) {
        AskForLogin();
        return;
    }
    TJob job;
    job.SetError(static_cast<TErrorKind>(Kind), Code);
    const std::string text = FormatJobError(W("Не удалось выйти в сеть"), &job);
    if (!lost)
        ShowErrorBalloon(this, text, AppName());
    WriteLog(text);
}

void TKYVForm::AskForLogin()
{
    ShowTrayBalloon(W("Пароль в системе не принят"), W("Для продолжения работы необходимо пройти авторизацию"),
                    false, kAskForLoginSeconds, nullptr);
    if (!FRegContainer)
        return;
    FRegContainer->RestartLogin();
    FRegContainer->SetActiveTrader(nullptr, false);
}

void TKYVForm::OnReceiveMessage(TIdJob* Job, bool& FreeAfterDelivery)
{
    if (TSMControl* control = SMControl())
        control->OnRcvIPM(Job, FreeAfterDelivery);
}
