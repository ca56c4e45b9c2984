#pragma once
// The login window: login name, password, "save password", the links to the
// password restore and registration pages. OK asks the login web service
// (through a message server's HTTP gate first, directly when the gate is
// not available) and makes the answer the active account.
//
// Two layouts: over the picture "JPG_LOGIN" when the program has it (the
// window takes the picture's size and the controls are placed over it),
// else a panel under the picture "JPG_LOGO".
//
// One window at a time; closing frees it and, with no account active, ends
// the application. GUI thread only. Texts are windows-1251.

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

class TAboutImage;
class TIdJob;
class TOnlineClient;
class TPicture;
class TRegContainer;
class TTimer;
class TTrader;
class TWebUrlJob;
class TWinHTTPThread;
class TWTButton;
class TWTCheckBox;
class TWTSpeedButton;

// Posted to the window when a reply (or a download error) is there.
constexpr uint32_t WM_LOGIN_REPLY = 2265;

class TFormLogin : public TForm {
public:
    // Holds a reference on the process-wide online client while it lives.
    TFormLogin(TComponent* AOwner, TRegContainer* AContainer);
    ~TFormLogin() override;

    TComboBox* cbLogin = nullptr;
    TEdit* ePasswd = nullptr;
    TWTCheckBox* chSavePwd = nullptr;
    TWTButton* BOk = nullptr;
    TWTButton* bCancel = nullptr;
    TWTSpeedButton* sbProxySettings = nullptr;
    TLabel* lPwdRestroe = nullptr;
    TLabel* LReg = nullptr;
    TLabel* LUser = nullptr;
    TLabel* LPasswd = nullptr;
    TAboutImage* Image1 = nullptr;
    TPanel* pMainPanel = nullptr;
    TPanel* pTopLeft = nullptr;

    // Fills and shows the window in login mode or change-user mode.
    void ShowLogin(bool ChangeUser);
    bool ChangeUserMode() const { return FChangeUser; }
    // From OK to the processed reply or the shown error.
    bool Busy() const { return FBusy; }
    // The window is laid out over the "JPG_LOGIN" picture.
    bool PictureLayout() const { return FBackground != nullptr; }
    // The "wait" countdown runs.
    bool Waiting() const { return FWaitLeft > 0; }
    TTimer* WaitTimer() const { return FWaitTimer; }

    // One handler for every control (clicks, the login box's change).
    void ControlClick(TObject* Sender);
    // Processes a reply of the login web service (also called by message
    // 2265).
    void ProcessReply(const std::string& Reply);

protected:
    void WndProc(TMessage& Message) override;
    void Paint() override;

private:
    void FormClose(TObject* Sender, TCloseAction& Action);
    void FormKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
    void LoginChange(TObject* Sender);
    void LinkEnter(TObject* Sender);
    void LinkLeave(TObject* Sender);
    void StartRequest();
    void JobDone(TIdJob* Job);
    void DownloadDone(TObject* Sender);
    void ReplyArrived();
    void SetBusy(bool On);
    void Report(const std::string& Text);
    void WaitTick(TObject* Sender);
    void FinishLogin();
    void StopWork();
    void LoadPictures();
    void PlaceOverPicture();
    void PlaceInPanel();
    std::string ServiceUrl(bool Registration) const;

    TRegContainer* FContainer;
    TOnlineClient* FOnline = nullptr;   // one reference held
    std::unique_ptr<TPicture> FBackground;  // "JPG_LOGIN"; nullptr: panel layout
    bool FChangeUser = false;
    bool FBusy = false;
    bool FFilling = false;
    TWebUrlJob* FJob = nullptr;         // in flight on the delivery thread; owned there
    std::unique_ptr<TWinHTTPThread> FDownload;
    std::string FUrl;                   // the login URL of the request; never logged
    std::string FReply;
    bool FDownloadError = false;
    std::string FDownloadErrorText;
    std::string FLogin;                 // the login name of the request
    bool FSave = false;
    std::unique_ptr<TTrader> FPending;  // made from an OK reply, waiting to become active
    TTimer* FWaitTimer = nullptr;
    int FWaitLeft = 0;
};

// Shows the login window when it exists; else, with no active account and a
// saved login (name, user id, non-empty server password) makes an account
// ("auto") and makes it active with save on, without a window; else shows the
// window in login mode.
void StartLogin(TRegContainer* Container);
// The window in change-user mode.
void ShowChangeUserDialog(TRegContainer* Container);
// The login window when it exists, else nullptr.
TFormLogin* FormLoginInstance();

// What the window shows and opens. The defaults are the message dialog
// (answering true for Yes) and the desktop's opener for outside text (web
// addresses only). Tests replace them; nullptr restores the default.
using TLoginMessageBox = std::function<bool(const std::string& Text, bool Question)>;
void SetLoginMessageBox(TLoginMessageBox Box);
using TLoginOpenLink = std::function<bool(const std::string& Url)>;
void SetLoginOpenLink(TLoginOpenLink Open);
