#pragma once
// TSipPhoneCtrl: the program's one phone. It owns the SIP user agent (and
// through it the telephony core), takes the SIP account from the server
// session when it starts (user id, session id, full name), keeps the phone
// registered only while the user is online with sound devices, decides how
// an incoming call is answered (do not disturb, unknown callers), turns the
// keys of the phone window, the keyboard and the handset into call actions
// and feature codes sent as DTMF, records every finished call in the call
// history, opens the incoming-call popups and reports its registration
// state to whoever shows it (the main window's phone button).
//
// The program's hub and main window reach it through hooks (the button's
// picture, the own do-not-disturb state, the contact check of callers,
// re-sending the presence), so this library needs nothing of theirs.
//
// GUI thread only. Texts are windows-1251.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "phone/VisualInOut.h"
#include "phone/ui/PhoneTexts.h"
#include "platform/core/object.h"

class TADOSimpleBridge;
class TBaseCatalog;
class TBaseCatalogClient;
class TBaseCatContainer;
class TOnlineObjInfo;
class TBaseElement;
class TFormKYVSIPPhone;
class TFormPhonePopup;
class THistoryCalls;
class TKYVEvents;
class TOnlineClient;
class TSIPvoip;
class TSipJob;
class TSipMsg;
class TSipTimerSource;
class TSyncCallHistory;
struct TMessage;

// Phone key codes (the window's buttons, the keyboard, the handset).
enum : int {
    pkCall = 1, pkHangUp = 2, pkFlash = 3, pkHold = 5, pkDelete = 15, pkClear = 16, pkDigit0 = 17,
    pkDigit9 = 26, pkStar = 27, pkHash = 28
};

// Talk time as the window shows it: "mm:ss", from one hour on "hh:mm:ss".
std::string FormatTalkTime(int64_t seconds);
// The registration text and the phone button's frame: active and not
// registered "..." (1), registered "В сети" (2), otherwise "Не в сети" (3).
std::string RegistrationText(bool active, bool registered, int* frame = nullptr);

class TSipPhoneCtrl : public TComponent, public TPhoneMediaUi {
public:
    // Timers: nullptr for the program's own.
    explicit TSipPhoneCtrl(TSipTimerSource* Timers = nullptr);
    ~TSipPhoneCtrl() override;

    TSIPvoip& UserAgent() { return *FUA; }
    const std::string& ServerHost() const { return FHost; }
    void SetServerHost(const std::string& Host);

    // Account and registration.
    void SetAccount(uint32_t UserId, uint32_t SessionId, const std::string& DisplayName);
    // The server session started: the account from the session, then online.
    void SessionStarted();
    void SetOnline(bool Flag);
    bool Online() const { return FOnline; }
    void SetAllowVoice(bool Flag);
    bool AllowVoice() const { return FAllowVoice; }
    void SetUseUsbPhone(bool Flag);
    void SetInputDevice(const std::string& Name);
    void SetNotificationDevice(const std::string& Name);
    void SetVoiceOutDevice(const std::string& Name);
    // Options of the user's profile (every user change): goes offline first.
    void LoadSettings();
    // One option as the settings window saved it ("1" is on), taken at
    // once; false for a key that is not the phone's.
    bool ApplyOption(const std::string& Key, const std::string& Value);
    void OnRegistrationChanged();
    void OnLineBusyChanged();
    std::string RegistrationStateText() const;
    // " sipvoip" while registered, with " linebusy" while a line is busy;
    // appended to the presence text the session sends.
    std::string StatusSuffix() const;
    bool LineBusy() const { return FLineBusy; }

    // Options the settings dialog writes directly (next INVITE on).
    bool DenyInDnd = true;
    bool DenyUnknown = false;

    // Incoming calls: 0 accepts, any other code answers the INVITE with it.
    void DecideIncomingCall(const TSipMsg& Invite, int& Code);

    // Keys.
    void HandleKey(TObject* Sender, int Key);
    void SendKeys(TObject* Sender, const std::string& Text);
    bool SendHoldToggle();
    void HangUpKey();
    void DialOrAnswer();

    // Call state shown: 0 idle, 1 dialling, 2 ringing, 3 talking.
    int CallState() const { return FCallState; }
    void SetCallState(int State);
    TBaseElement* TalkingElement() const { return FTalking; }
    const std::vector<TBaseElement*>& RingingElements() const { return FRinging; }
    bool IsRinging(const TBaseElement* E) const;

    // History.
    void SetDatabase(TADOSimpleBridge* Db);
    TADOSimpleBridge* Database() const { return FDb; }
    void AddCallToHistory(const std::string& Remote, int Code, int64_t End, int64_t Talk, bool Outgoing,
                          TBaseElement* Element);
    void BindCallHistoryToContacts();
    // Makes the element a favourite: placed at the first free cell while
    // the window is open, else a tag "gxy=-1:-1" that the favourites place
    // when they next load. nullptr does nothing.
    void AddToFavourites(TBaseElement* Element);
    // The catalogue callers and numbers are looked up in (nullptr: the
    // phone contacts').
    void SetCatalog(TBaseCatalog* C) { FCatalog = C; }
    TBaseCatalog* Catalog() const;

    // What the phone window shows besides the calls (set by the program):
    // the favourites object 70/3, the catalogue views' container, the model.
    TOnlineObjInfo* Favourites = nullptr;
    TBaseCatContainer* CatContainer = nullptr;
    TBaseCatalogClient* Model = nullptr;

    // Bus messages of the program.
    void OnBusMessage(TObject* Sender, TMessage& Message);

    // Hooks the program sets.
    std::function<void(int Frame)> OnButtonFrame;          // frame of "BTN_SIPPHONE"
    std::function<bool()> OwnDoNotDisturb;                 // the user is in do-not-disturb
    std::function<bool(TBaseElement*)> IsOrdinaryContact;  // a user of an ordinary contact group
    std::function<void()> ResendStatus;                    // the session re-sends the presence
    std::function<bool()> SessionOnline;
    std::function<void()> OnMissedCall;                    // the missed-call notice (default: tray)
    std::function<std::string(uint32_t)> UserFullName;     // the user's full name
    std::function<void()> OnShowSettings;                  // the settings' voice page
    std::function<void(TBaseElement*)> OnShowDirectory;    // the directory at an element
    std::function<void(const std::string& Text)> OnLogLine;

    // The call media's requests.
    void SetCallState(TVisualInOut* Media, int State) override;
    void ShowCodec(TVisualInOut* Media, const std::string& Codec, double Kbps) override;
    void ShowPopup(TVisualInOut* Media) override;
    void ClosePopup(TVisualInOut* Media) override;
    void TalkingChanged(TVisualInOut* Media, bool Talking) override;
    // A click on a control of a call's popup (the popup itself: it closed).
    void OnPopupEvent(TVisualInOut* Media, TObject* Control);
    TFormPhonePopup* PopupOf(TVisualInOut* Media) const;

    // Logs a line of the phone.
    void Log(const std::string& Text);

private:
    void OnCallFinished(TSipJob* Job);
    void OnJobStarted(TSipJob* Job);
    void OnJobStatus(TSipJob* Job);
    void ApplyActive();
    void PopupClicked(TObject* Popup, TObject* Control);

    std::unique_ptr<TSIPvoip> FUA;
    std::string FHost;
    bool FLastRegistered = false;
    bool FAllowVoice = true;
    bool FOnline = false;
    bool FLineBusy = false;
    bool FUseUsbPhone = true;
    std::string FInputDevice, FNotificationDevice, FVoiceOutDevice;
    int FCallState = 0;
    TADOSimpleBridge* FDb = nullptr;
    TBaseCatalog* FCatalog = nullptr;
    TBaseElement* FTalking = nullptr;
    std::vector<TBaseElement*> FRinging;
    std::map<TVisualInOut*, TFormPhonePopup*> FPopups;
    TKYVEvents* FBus = nullptr;                  // owned as a component
    TSyncCallHistory* FOwnSync = nullptr;        // made here when none existed
    TOnlineClient* FClient = nullptr;            // counted reference
};

// The one instance: made on first use, one reference each.
TSipPhoneCtrl* AcquireSipPhoneCtrl();
void ReleaseSipPhoneCtrl();
TSipPhoneCtrl* SipPhoneCtrl();
// The phone window (made when missing), showing the number or the
// element's default number.
TFormKYVSIPPhone* ShowPhoneWindow(const std::string* Number, TBaseElement* Element);
