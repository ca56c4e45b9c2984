#pragma once
// The client's hidden hub form. It is never shown: it owns the start and
// the end of the application. Its constructor makes the process-wide
// objects in a fixed order and wires them together (log, event bus,
// server-kept objects, image registry, server session, catalogue model,
// account container, catalogue receiver, its own bus listener last); its
// FormDestroy frees them one guarded step at a time, the log last. While
// the client runs it takes the messages of other copies of the program
// (a second start's command line, start the login, close everything), the
// desktop's logout query, the tray icon's clicks, the user changes of the
// account container and a few bus events (connection lost or failed,
// session state, options).
//
// GUI thread only, except OnKYVCenterRcvHello (a connection's worker).
// Texts are windows-1251.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/forms.h"

class IHubPrompt;
class TBaseCatalog;
class TBaseCatContainer;
class TContactList;
class TFormContact;
class THistoryDatabase;
class TControlTasks;
class TForumController;
class TKYVUserCallBack;
class TMsgController;
class TMsgManager;
class TBaseCatalogClient;
class TIdJob;
class TKYVCatalogRcv;
class TKYVEvents;
class TLogObject;
class TOnlineClient;
class TOnlineObjContainer;
class TRegContainer;
class TResourceImages;
class TTrader;

// Messages other copies of the program send to the running one.
inline constexpr uint32_t kHubMsgCommandLine = 1139;  // a second start's command line
inline constexpr uint32_t kHubMsgStartLogin = 1146;   // RunRegistration
inline constexpr uint32_t kHubMsgCloseAll = 1174;     // CloseAllForms, then end
// Answers of kHubMsgCloseAll.
inline constexpr int32_t kHubCloseAccepted = 10;
inline constexpr int32_t kHubCloseRefused = 20;
// The no-user id the hub switches to when no account is active.
inline constexpr uint32_t kDemoUserId = 10000;
// How long a close waits for the session's pending jobs, in ms.
inline constexpr uint32_t kWaitForOnlineClientMs = 15001;

// The command line the main window carries out next: this start's own at
// first, then the text of every hand-over. GUI thread.
std::string& PendingCommandLine();
// The model's users catalogue (catalogue 2) while the hub holds the model.
TBaseCatalog* UsersCatalog();
// Whether the rich-edit manager shortens the captions of web links and of
// file links (the profile's "CutCptUrls" and "CutCptFile", section
// "Options"); read by the hub at start and at every options change.
bool CutCptUrls();
bool CutCptFile();

// The hub's dialogs (the error box). Tests replace them; nullptr restores
// the message dialog.
void SetHubPrompt(IHubPrompt* Prompt);

class TKYVForm : public TForm {
public:
    // Runs the whole start-up. When the log or the catalogue database cannot
    // be opened the user is told, the application is asked to terminate and
    // the constructor returns early: KyvEvents stays null then.
    explicit TKYVForm(TComponent* AOwner = nullptr);
    ~TKYVForm() override;

    // ---- Objects the hub holds (owned unless said) ----
    TKYVEvents* KyvEvents = nullptr;          // made last: set-up finished
    TBaseCatalogClient* CatalogClient = nullptr;
    // The shared source of every catalogue view (model, pictures, recent
    // and favourite elements); owned as a component.
    TBaseCatContainer* CatViewContainer = nullptr;
    TRegContainer* FRegContainer = nullptr;
    TOnlineClient* OnlineClient() const { return FOnlineClient; }  // counted reference
    TKYVCatalogRcv* CatalogReceiver() const { return FCatRcv; }
    TOnlineObjContainer* OnlineObjects() const { return FOnlineObjs; }  // owned as a component
    // The application contact list, made at start; owned until the main
    // window exists, which then owns the list in use.
    TContactList* ContactList() const { return FContactList; }
    // The main window, made at the first user change; owned.
    TFormContact* MainWindow() const { return FFormContact; }
    // Makes the main window when missing and hands it the contact list.
    void CreateFormContact();
    // The signed-in user's history database and the message store it feeds
    // (made at start, the database opened at every user change).
    THistoryDatabase* HistoryDatabase() const { return FHistory.get(); }
    TMsgController* MessageStore() const { return FMsgStore; }
    // The task controller (made at start, the user's task database opened
    // at every user change).
    TControlTasks* Tasks() const { return FTasks.get(); }
    TForumController* Forums() const { return FForums; }
    // The requests of network services and their window (made at start).
    TKYVUserCallBack* UserCallBack() const { return FUserCallBack; }
    // The owner of the message windows, made with the main window; owned.
    TMsgManager* MessageManager() const { return FMsgManager; }
    // The user-change step of the history database; false when it could not
    // be opened (the application then ends).
    bool OpenUserDatabase(uint32_t UserId);
    const std::string& DataFolder() const { return FDataFolder; }
    const std::string& IniFileName() const { return FIniFile; }
    bool AutoServers() const { return FAutoServers; }
    bool Started() const { return FStarted; }
    int CloseDepth() const { return FCloseDepth; }
    // Whether the constructor finished (its bus listener exists).
    bool SetupFinished() const { return KyvEvents != nullptr; }

    // ---- Start and end ----
    void FormDestroy(TObject* Sender);
    // Called before each teardown step has finished with the step's log
    // text; a throw makes that step fail as a real failure would (tests).
    std::function<void(const std::string& Step)> OnTeardownStep;

    // ---- Messages of other copies ----
    // Handles one message of another copy and answers it: 1139 the
    // command-line hand-over (answers 1139), 1146 RunRegistration (0), 1174
    // close everything and end (10, or 20 when refused); 0 for others.
    int32_t HandleCopyMessage(uint32_t Msg, const std::string& Payload);
    // The desktop asks whether the session may end: CloseAllForms; true
    // when it may ("System shutdown." logged).
    bool QueryEndSession();

    // ---- Login and user change ----
    // Starts the login when no account is active.
    void RunRegistration();
    // The account container's OnStartLogin.
    void DoStartLogin(TObject* Sender);
    void OnUserChanged(TTrader* Account);
    void OnActiveTraderPwdChanged(TTrader* Account);
    // The session's greeting (a connection's worker thread).
    void OnKYVCenterRcvHello(TObject* Sender, TIdJob* Job, uint32_t W3, uint32_t W4, uint32_t W5);

    // ---- Closing ----
    // Closes every form but LeaveOpen, the hub, the login window (and the
    // main window when KeepContactList) after asking the bus; false on a
    // veto or a refusing form.
    bool CloseAllForms(TCustomForm* LeaveOpen, bool KeepContactList);
    // Closes one form the way its close button would; the CloseQuery answer.
    static bool CloseOneForm(TCustomForm* Form);
    // Whether the form is still in the screen's form list.
    static bool IsFormAlive(TCustomForm* Form);
    // Waits (processing messages) up to 15001 ms by the tick count for the
    // session's pending jobs; on a full close queues the disconnect first
    // and disconnects at the time-out.
    void WaitForOnlineClient(bool FullClose);
    // Reads the server settings again after the user changed them.
    void ApplyServerSettings();

    // ---- Events ----
    void AppException(TObject* Sender, const std::exception& E);
    void AppShowHint(std::string& HintStr, bool& CanShow, THintInfo& HintInfo);
    void TrayActivate(TObject* Sender);
    void TrayToggleContacts(TObject* Sender);
    void HandleBusMessage(TObject* Sender, TMessage& Message);
    // A message of the session that no receiver took: handed to the
    // contact list's dispatcher (which the session also calls directly).
    void OnReceiveMessage(TIdJob* Job, bool& FreeAfterDelivery);

private:
    void Construct();
    void ReadApplicationSettings();
    void ReadServerList();
    void SetCatalogPictures();
    void ConnectionLost(uint32_t Msg, int Kind, int Code);
    void AskForLogin();
    void TeardownStep(const std::string& Step, bool Guarded, const std::function<void()>& Action);

    TOnlineClient* FOnlineClient = nullptr;
    TKYVCatalogRcv* FCatRcv = nullptr;
    TOnlineObjContainer* FOnlineObjs = nullptr;
    TContactList* FContactList = nullptr;
    TFormContact* FFormContact = nullptr;
    std::unique_ptr<THistoryDatabase> FHistory;
    std::unique_ptr<TControlTasks> FTasks;
    TForumController* FForums = nullptr;  // the process-wide one, one reference
    TKYVUserCallBack* FUserCallBack = nullptr;  // owned, freed before the session
    TMsgController* FMsgStore = nullptr;  // counted reference
    TMsgManager* FMsgManager = nullptr;
    TResourceImages* FImages = nullptr;
    TLogObject* FLog = nullptr;
    int FCloseDepth = 0;
    bool FStarted = false;
    bool FAutoServers = true;
    std::string FDataFolder;
    std::string FIniFile;
};

// The hub while it exists, else nullptr.
TKYVForm* KYVForm();
