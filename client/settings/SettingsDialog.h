#pragma once
// The client's one settings window, "Настройки": a tree of pages on the
// left, the chosen page on the right, OK, "Отмена" and "Применить" below.
// Every control that stands for a stored setting is bound by a TOption to
// a key of the application file (kyv-center.ini) or of section "Options"
// of the user's profile.ini; OK and Apply save only the changed options and
// apply each saved one to the running program at once. Without a signed-in
// user only the pages "Серверы" and "Прокси" are listed and nothing of the
// profile is read or written.
//
// GUI thread only. Texts are windows-1251.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/settings/SettingsKeys.h"
#include "platform/ui/forms.h"
#include "platform/vtree/VirtualTrees.h"

class TACMIn;
class TACMOut;
class TBrdPanel;
class TCheckBox;
class TKYVEvents;
class TPlayManager;
class TProgressBar;
class TSipTimer;
class TSipTimerSource;
class TTelephonyEvents;
class TComboBox;
class TControl;
class TEdit;
class TGroupBox;
class TLabel;
class TOption;
class TOptionContainer;
class TPanel;
class TGroupOption;
class TRegContainer;
class TSavePWDOption;
class TServersOptions;
class TUSBSettingsOption;
class TWTButton;
class TWinControl;

// The dialogs the settings window opens. Tests replace them.
class ISettingsPrompt {
public:
    virtual ~ISettingsPrompt() = default;
    virtual void ShowError(TForm* Owner, const std::string& Text) = 0;
    virtual void ShowInfo(TForm* Owner, const std::string& Text) = 0;
    virtual bool AskYesNo(TForm* Owner, const std::string& Text) = 0;
    // A file dialog on Current with the filter; true with File chosen.
    virtual bool OpenFile(TForm* Owner, const std::string& Current, std::string& File) = 0;
    // The colour dialog on Color; true with the colour chosen.
    virtual bool ChooseColor(TForm* Owner, uint32_t& Color) = 0;
    // The server entry dialog (ShowAddServerDialog / ShowEditServerDialog).
    virtual bool EditServer(bool Adding, std::string& Address, std::string& Port) = 0;
};
// nullptr restores the real dialogs.
void SetSettingsPrompt(ISettingsPrompt* Prompt);

// What the window needs from the program. Set by the hub before the
// window is first opened (tests set their own).
struct TSettingsContext {
    std::string AppIniFile;      // windows-1251 path; empty: GetIniFilePath()
    std::string ProfileIniFile;  // windows-1251 path; empty: GetProfileIniPath()
    uint32_t UserId = 0;         // the signed-in user (0, or 10000: nobody)
    TRegContainer* Accounts = nullptr;
    // Re-applies the server list and proxy after they changed (the hub's
    // ApplyServerSettings unless replaced).
    std::function<void()> ApplyServerSettings;
    // The content of the settings element "CONTROL_VERSION" for the page of
    // the version check (the update checker's source unless replaced).
    std::function<std::string()> ReadVersionSetting;
    // The phone's telephony core: its sound devices and its USB handset
    // (ProcessTelephony() unless set).
    TTelephonyEvents* Telephony = nullptr;
    // Hands a saved phone option (the sound devices and the phone's
    // switches) to the phone controller; unset, the devices, the handset
    // switch and the unmute switch go straight to the telephony core.
    std::function<void(const std::string& Key, const std::string& Value)> ApplyPhoneOption;
    // The clock of the window's timers (the melody tried on the handset,
    // the microphone test); the window's own real-time clock unless set.
    TSipTimerSource* Timers = nullptr;
};
TSettingsContext& SettingsContext();

class TFormKYVParams : public TForm {
public:
    explicit TFormKYVParams(TComponent* AOwner = nullptr);
    ~TFormKYVParams() override;

    TVirtualStringTree* Tree = nullptr;
    TPanel* PageHost = nullptr;
    TPanel* pButtons = nullptr;
    TWTButton* bOk = nullptr;
    TWTButton* bCancel = nullptr;
    TWTButton* bApply = nullptr;
    // Server list and its buttons.
    TVirtualStringTree* lvServers = nullptr;
    TGroupBox* gbServers = nullptr;
    TWTButton* bAddServer = nullptr;
    TWTButton* bEditServer = nullptr;
    TWTButton* bDelServer = nullptr;
    // Saved password.
    TCheckBox* chSavePassword = nullptr;
    TEdit* eSavedPassword = nullptr;
    // USB handset.
    TGroupBox* gbUsb = nullptr;
    TComboBox* cbUsbLine = nullptr;
    TComboBox* cbUsbRing = nullptr;
    // The microphone test's level.
    TProgressBar* pbMicLevel = nullptr;
    // Updates page.
    TLabel* lCurrentVersion = nullptr;
    TLabel* lUpdateState = nullptr;
    TWTButton* bUpdate = nullptr;
    TWTButton* bDefaultColors = nullptr;
    // Drops the names the user gave his contacts.
    TWTButton* bRenameContacts = nullptr;

    bool NoUserMode() const { return FNoUser; }
    TOptionContainer* AppOptions() const { return FApp.get(); }
    TOptionContainer* ProfileOptions() const { return FProfile.get(); }
    TGroupOption* ProxyOption() const { return FProxy; }
    TServersOptions* ServersOption() const { return FServers; }
    TSavePWDOption* SavePasswordOption() const { return FSavePwd; }
    TUSBSettingsOption* UsbOption() const { return FUsb; }

    // The device lists as the phone sees the system's sound devices (a list
    // stays as it was when the system has no device of its kind).
    void FillDeviceLists();
    // The "Тестировать" button beside a device key's list.
    TWTButton* DeviceTestButton(const std::string& Key) const;
    // The microphone test: capture from the input device played at once on
    // the voice device, for at most kMicTestMs.
    static constexpr uint32_t kMicTestMs = 8000;
    bool MicTestRunning() const;
    void StopMicTest();
    // The player of the device tests (the phone's player).
    TPlayManager* TestPlayer() const { return FTestPlayer.get(); }

    // The control bound to a key of the table (nullptr when none or not
    // registered), its label, its page panel.
    TControl* KeyControl(const std::string& Key) const;
    TLabel* KeyLabel(const std::string& Key) const;
    TPanel* Page(int Page) const { return FPages[size_t(Page)]; }
    // The pages listed in the tree, in order.
    std::vector<int> ListedPages() const;
    int CurrentPage() const { return FCurrent; }
    // Selects the first listed page with that code (nothing when none).
    void SelectPageByCode(uint8_t Code);
    void SelectPage(int Page);

    // Loads every option (each showing of the window does).
    void LoadOptions();
    // OK and Apply: false when a save failed (the error was shown).
    bool SaveOptions();
    // Recomputes Apply and the dependent controls.
    void OptionsChanged(TObject* Sender);
    // The sound switch of the hot bar: both sound options without marking
    // them changed.
    void SetSoundNotification(bool On);
    // Re-reads the version check of the "Обновления" page.
    void RefreshUpdatePage();
    // The address of a newer version the page found (empty: none).
    const std::string& UpdateUrl() const { return FUpdateUrl; }

protected:
    void DoShow() override;

private:
    void BuildPages();
    void RegisterOptions();
    TOption* AddKey(const TSettingKey& Key, TOptionContainer* Container);
    void AddServerPage(TOptionContainer* Container);
    void AddSavedPassword(TOptionContainer* Container);
    void AddUsb(TOptionContainer* Container);
    void AddUpdatesPage();
    TGroupBox* PageGroup(int Page);
    int& PageY(int Page) { return FPageY[size_t(Page)]; }
    void FinishGroups();
    void UpdateDependents();
    void ShowAutoAwayInForce();
    // Clears every local name of the users, saves (Apply true) and has the
    // contact list name its users by the current style and store itself.
    void RenameContacts(bool Apply);
    void ApplyOption(TOption* Option);
    void OptionLoaded(TOption* Option);
    void TreeGetText(TBaseVirtualTree*, TVirtualNode* Node, int Column, TVTTextType, std::string& Text);
    void TreeChange(TBaseVirtualTree*, TVirtualNode* Node);
    void ButtonClick(TObject* Sender);
    void ColorPanelClick(TObject* Sender);
    void SoundButtonClick(TObject* Sender);
    void SavePasswordClick(TObject* Sender);
    void DeviceTestClick(TObject* Sender);
    void StartMicTest();
    void MicTestTick();
    void UpdateDeviceHints();
    void ApplyPhoneOption(const std::string& Key, const std::string& Value);
    void BusMessage(TObject* Sender, TMessage& Message);
    void FormClose(TObject* Sender, TCloseAction& Action);
    void LayoutButtons(TObject* Sender);

    std::unique_ptr<TOptionContainer> FApp;
    std::unique_ptr<TOptionContainer> FProfile;
    TGroupOption* FProxy = nullptr;
    TServersOptions* FServers = nullptr;
    TSavePWDOption* FSavePwd = nullptr;
    TUSBSettingsOption* FUsb = nullptr;
    bool FNoUser = false;
    TRegContainer* FAccounts = nullptr;
    std::vector<TPanel*> FPages;
    std::vector<TGroupBox*> FGroups;
    std::vector<int> FPageY;
    std::vector<int> FListed;
    std::map<std::string, TControl*> FControls;
    std::map<std::string, TLabel*> FLabels;
    std::map<std::string, TOption*> FOptionsByKey;
    std::vector<std::unique_ptr<TOption>> FUnbound;  // imposed keys: shown only
    std::map<TControl*, std::string> FSoundButtons;  // button -> sound-file key
    int FCurrent = -1;
    std::string FUpdateUrl;
    bool FSaving = false;
    std::map<TControl*, std::string> FDeviceTests;  // test button -> device key
    std::unique_ptr<TSipTimerSource> FOwnTimers;    // when the context gives none
    std::unique_ptr<TPlayManager> FTestPlayer;
    std::unique_ptr<TACMOut> FMicOut;
    std::unique_ptr<TACMIn> FMicIn;
    std::unique_ptr<TSipTimer> FMicTimer;
    uint32_t FMicLevel = 0;
    TKYVEvents* FEvents = nullptr;
};

// The window: made on first use, shown on the page of that code and
// brought to the front. Page codes: 6 contacts, 5 messages, 3 forum,
// 4 tasks, 0 general, 7 voice, 8 USB handset, 9 servers, 10 proxy,
// 2 updates; 1 keeps the current page.
inline constexpr uint8_t kSettingsPageContacts = 6;
TFormKYVParams* ShowSettingsDialog(uint8_t PageCode, int32_t Tag = 0);
// The window while it exists, else nullptr.
TFormKYVParams* SettingsDialog();
// Closes and frees the window if there is one (the hub, at the end).
void CloseSettingsDialog();
// Re-runs the version check of an open window; errors are ignored.
void RefreshSettingsUpdateCheck();
// The hot bar's sound switch reaches an open window.
void SetSoundNotification(bool On);
