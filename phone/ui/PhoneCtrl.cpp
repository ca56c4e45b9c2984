/*
 * Runs the phone's control logic between the SIP agent, the windows and the server session. The
 * constructor wires the agent's and telephony's callbacks to methods here; jobs then report
 * status, media asks for popups, and a finished call goes to the history. Online state, the voice
 * option and the presence of sound devices together decide whether the agent is active.
 * FCallState, FRinging, FTalking and FPopups carry the call's progress between callbacks. The
 * phone window may be absent at any time, so the code asks PhoneWindow() afresh and tests the
 * result. An account has to be set before going online.
 */
#include "phone/ui/PhoneCtrl.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

#include "IPM/messages/SyncCallHistory.h"
#include "SDK/KYVEvents.h"
#include "SDK/UnitIniFile.h"
#include "SDK/UnitLog.h"
#include "catalogue/Catalogs.h"
#include "catalogue/PhoneContacts.h"
#include "controls/TrayInformers.h"
#include "catalogue/PhoneNumbers.h"
#include "catalogue/Tags.h"
#include "catalogue/views/PhoneContactEditor.h"
#include "phone/ui/FavElements.h"
#include "session/OnlineObjects.h"
#include "phone/Codecs.h"
#include "phone/SipCall.h"
#include "phone/SipVoip.h"
#include "phone/ui/HistoryCalls.h"
#include "phone/ui/PhoneDialogs.h"
#include "phone/ui/PhoneKeys.h"
#include "phone/ui/PhoneTexts.h"
#include "phone/ui/PhoneWindow.h"
#include "platform/core/cp1251.h"
#include "session/OnlineClient.h"

namespace {

// The shared instance and its reference count. The constructor fills GCtrl too, so an instance
// built directly also becomes the shared one when none exists, but without a counted reference.
TSipPhoneCtrl* GCtrl = nullptr;
int GRefs = 0;

std::string W(const char* Utf8) { return utf8_to_cp1251(Utf8); }

// Local wall time as Unix seconds (the scale of the call history).
int64_t LocalUnix(int64_t UtcSeconds)
{
    const time_t t = static_cast<time_t>(UtcSeconds);
    struct tm lt{};
    localtime_r(&t, &lt);
    // tm_gmtoff is the zone's offset at that moment, summer time included: at UTC+3, 1000 becomes
    // 1000 + 10800 = 11800.
    return UtcSeconds + lt.tm_gmtoff;
}

}  // namespace

// ---------------------------------------------------------------- texts

std::string FormatTalkTime(int64_t seconds)
{
    if (seconds < 0) seconds = 0;
    char buf[32];
    // 3599 gives "59:59" and 3600 gives "01:00:00"; a negative time was already raised to 0 and
    // gives "00:00".
    if (seconds >= 3600)
        std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    else
        std::snprintf(buf, sizeof buf, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    return buf;
}

std::string RegistrationText(bool active, bool registered, int* frame)
{
    // The "not online" pair is the default, so an inactive agent shows frame 3 even if registered
    // is still true.
    int f = 3;
    std::string text = W("Не в сети");
    if (active && !registered) {
        f = 1;
        text = "...";
    } else if (active && registered) {
        f = 2;
        text = W("В сети");
    }
    if (frame) *frame = f;
    return text;
}

// ---------------------------------------------------------------- instance

TSipPhoneCtrl* AcquireSipPhoneCtrl()
{
    if (!GCtrl) GCtrl = new TSipPhoneCtrl();
    ++GRefs;
    return GCtrl;
}

// Drops one reference; the controller is destroyed when the count reaches zero. A call while no
// controller exists deletes nothing.
void ReleaseSipPhoneCtrl()
{
    if (--GRefs <= 0 && GCtrl) {
        TSipPhoneCtrl* c = GCtrl;
        GRefs = 0;
        delete c;
    }
}

TSipPhoneCtrl* SipPhoneCtrl() { return GCtrl; }

TSipPhoneCtrl::TSipPhoneCtrl(TSipTimerSource* Timers) : TComponent(nullptr)
{
    // Set before anything else is built, so code called from this constructor already finds the
    // object through SipPhoneCtrl(). A second instance leaves the first one in place.
    if (!GCtrl) GCtrl = this;
    if (!SyncCallHistory()) FOwnSync = new TSyncCallHistory(nullptr);
    FInputDevice = "Default Device";
    FNotificationDevice = W("На все доступные устройства");
    FVoiceOutDevice = "Default Device";

    FUA = std::make_unique<TSIPvoip>(Timers);
    FUA->Account().UserAgent = "Lumer Phone";
    // Media objects do not know their controller: they report through the static Ui pointer set
    // below, so the controller constructed last receives the requests of all calls.
    FUA->MediaFactory = [](TSipJobCallBase* Job) -> std::unique_ptr<TSipVisualInOut> {
        return std::make_unique<TVisualInOut>(Job);
    };
    TVisualInOut::Ui = this;
    FUA->OnMessageIn = [this](const TSipMsg& M) { Log("<in<< " + M.StartLine); };
    FUA->OnMessageOut = [this](const TSipMsg& M) { Log(">out> " + M.StartLine); };
    FUA->OnStateChanged = [this](TSIPvoip*) { OnRegistrationChanged(); };
    FUA->OnJobDone = [this](TSipJob* J) { OnCallFinished(J); };
    FUA->OnJobStarted = [this](TSipJob* J) { OnJobStarted(J); };
    FUA->OnIncomingInvite = [this](const TSipMsg& M, int& Code) { DecideIncomingCall(M, Code); };
    FUA->OnLog = [this](TSIPvoip*, const std::string& T) { Log(T); };
    TTelephonyEvents& tel = FUA->Telephony();
    tel.OnDeviceKey = [this](TTelephonyEvents* T, int Key) { HandleKey(reinterpret_cast<TObject*>(T), Key); };
    tel.OnAnyLineBusy = [this](TTelephonyEvents*) { OnLineBusyChanged(); };
    // Passing the current value changes no wish of the user; it makes ApplyActive test the sound
    // devices again, so plugging in or removing a device switches the agent on or off.
    tel.OnSoundDevicesChanged = [this](TTelephonyEvents*) { SetOnline(FOnline); };
    tel.OnActivePhoneChanged = [](TTelephonyEvents*) { PostBusMessage(RM_USB_PHONE_CHANGED, 0, 0); };
    // A contact saved in the phone-contact editor (or deleted): rows of
    // its numbers show its name, and one made from the favourites' menu
    // joins them.
    if (GCtrl == this)
        SetPhoneContactSavedHook([this](TPhoneCntElement* Contact, bool AddToFavs) {
            // Binding comes first and runs for a deletion as well, while the favourites step needs
            // a contact and the flag.
            BindCallHistoryToContacts();
            if (AddToFavs && Contact) AddToFavourites(Contact);
        });
    tel.OnPhoneState = [this](TPhoneState S) {
        FUA->OnPhoneEvent(S);
        // The call text is cleared once the phone is ready and no call is current; with a call
        // still there, its last status stays readable.
        if (S == tsReady && !FUA->CurrentCall())
            if (TFormKYVSIPPhone* w = PhoneWindow()) w->Status()->SetCallText("");
    };

    // Codecs in the order offered, each only when it loads.
    FUA->LocalSdp.AudioPort = 2002;
    const struct {
        int Payload;
        const char* Name;
    } codecs[] = {{18, "G729a/8000"}, {98, "iLBC/8000"}, {8, "PCMA/8000/1"}, {0, "PCMU/8000/1"}};
    int preference = 0;
    // The preference grows only for codecs that load, so the numbers have no gaps: if payload 18
    // is unavailable, 98 gets 1, 8 gets 2 and 0 gets 3.
    for (const auto& c : codecs)
        if (TCodecs::IsAvailable(c.Payload)) FUA->LocalSdp.AddCodec(c.Payload, ++preference, c.Name);

    FClient = AcquireOnlineClient(this);
    FBus = new TKYVEvents(this);
    FBus->SetOnBusMessage(TBusMessageEvent(this, &TSipPhoneCtrl::OnBusMessage));
}

TSipPhoneCtrl::~TSipPhoneCtrl()
{
    // Bus messages are cut off first, because OnBusMessage uses the agent and may open the phone
    // window, which must not happen during teardown.
    FBus->SetOnBusMessage(nullptr);
    // The window's own reference must not free this object a second time.
    if (GCtrl == this) {
        GCtrl = nullptr;
        GRefs = 0;
        SetPhoneContactSavedHook(nullptr);
    }
    CloseTransferDialog();
    if (TFormKYVSIPPhone* w = PhoneWindow()) delete w;
    // Handlers are removed before each delete: an event fired by a closing popup would reach
    // OnPopupEvent, which can erase from the map this loop is walking.
    for (auto& [media, popup] : FPopups) {
        popup->OnPopupEvent = nullptr;
        delete popup;
    }
    FPopups.clear();
    // Cleared before the agent is destroyed, so media that goes down with its calls cannot call
    // back into this object. Another controller's pointer is left alone.
    if (TVisualInOut::Ui == this) TVisualInOut::Ui = nullptr;
    // The agent outlives the window and the popups, whose closing may still need its calls.
    FUA.reset();
    try {
        delete FOwnSync;
    } catch (...) {
    }
    if (FClient) ReleaseOnlineClient();
}

void TSipPhoneCtrl::Log(const std::string& Text)
{
    if (OnLogLine) OnLogLine(Text);
    WriteLog("sipphone " + Text, 3);
}

// ---------------------------------------------------------------- account

void TSipPhoneCtrl::SetServerHost(const std::string& Host)
{
    FHost = Host;
    FUA->SetServer(Host);
    // "server:5070" gives host "server" and port 5070. Without a colon, substr(0, npos) keeps the
    // whole text and the SIP default 5060 applies, as it does when the port text does not parse to
    // a positive number.
    const size_t colon = Host.find(':');
    int port = 5060;
    if (colon != std::string::npos) port = std::atoi(Host.c_str() + colon + 1);
    if (!Host.empty()) FUA->LocalSdp.Address = GetLocalIP(Host.substr(0, colon), port > 0 ? port : 5060);
}

void TSipPhoneCtrl::SetAccount(uint32_t UserId, uint32_t SessionId, const std::string& DisplayName)
{
    // Both ids are written as decimal text. The session id serves as the password, so the account
    // must be set again for every new session. An empty display name falls back to the user id.
    FUA->Account().UserName = std::to_string(UserId);
    FUA->Account().Password = std::to_string(SessionId);
    FUA->Account().DisplayName = DisplayName.empty() ? std::to_string(UserId) : PlainSipText(DisplayName);
}

void TSipPhoneCtrl::SessionStarted()
{
    Log("voip activate");
    if (FClient) {
        const uint32_t user = FClient->UserId();
        const std::string name = UserFullName ? UserFullName(user) : "";
        SetAccount(user, FClient->WebSessionId(), name);
    }
    // Last, because going online may activate the agent, which then needs the account set above.
    // Without a client the previous account stays.
    SetOnline(true);
}

// Single place that turns the stored flags into agent state. The USB phone does not depend on
// sound devices being present, unlike the agent itself.
void TSipPhoneCtrl::ApplyActive()
{
    const bool sound = TTelephonyEvents::SoundDevicesPresent();
    FUA->SetActive(FOnline && FAllowVoice && sound);
    FUA->Telephony().SetUseUsbPhone(FOnline && FAllowVoice && FUseUsbPhone);
}

void TSipPhoneCtrl::SetOnline(bool Flag)
{
    // FOnline keeps what was asked for, not what was reached: it stays true while voice is
    // disallowed or no device is present, so the phone can come back by itself when that changes.
    // The option setters and the device callback rely on this by passing FOnline again.
    FOnline = Flag;
    ApplyActive();
    OnRegistrationChanged();
    if (!Flag)
        if (TFormKYVSIPPhone* w = PhoneWindow()) {
            w->SetRegistrationText(W("Не в сети"));
            w->Status()->SetMainText(W("Не в сети"));
        }
}

void TSipPhoneCtrl::SetAllowVoice(bool Flag)
{
    if (Flag == FAllowVoice) return;
    FAllowVoice = Flag;
    SetOnline(FOnline);
}

void TSipPhoneCtrl::SetUseUsbPhone(bool Flag)
{
    if (Flag == FUseUsbPhone) return;
    FUseUsbPhone = Flag;
    SetOnline(FOnline);
}

void TSipPhoneCtrl::SetInputDevice(const std::string& Name)
{
    FInputDevice = Name;
    FUA->Telephony().SetInputDevice(Name);
}

void TSipPhoneCtrl::SetNotificationDevice(const std::string& Name)
{
    FNotificationDevice = Name;
    FUA->Telephony().SetNotificationDevice(Name);
}

void TSipPhoneCtrl::SetVoiceOutDevice(const std::string& Name)
{
    FVoiceOutDevice = Name;
    FUA->Telephony().SetOutputDevice(Name);
}

void TSipPhoneCtrl::LoadSettings()
{
    // A failure while closing the window must not keep the new user's options from loading.
    try {
        if (TFormKYVSIPPhone* w = PhoneWindow()) w->Close();
    } catch (...) {
    }
    // The previous user's credentials go before the phone is taken offline; SessionStarted fills
    // them in again.
    FUA->Account().Password.clear();
    FUA->Account().UserName.clear();
    SetOnline(false);
    TProfileIniRef ini;
    // These two fields are written directly instead of through their setters: the phone is offline
    // here, and ApplyActive reads them at the next SetOnline.
    FUseUsbPhone = ini->RestoreBoolSetting("chApplyUsbPhone", true);
    FAllowVoice = ini->RestoreBoolSetting("ChAllowVoiceConnect", true);
    DenyUnknown = ini->RestoreBoolSetting("ChAutoDenyCallsUnknUsers", false);
    DenyInDnd = ini->RestoreBoolSetting("ChAutoDenyCallsInDND", true);
    FUA->Telephony().AutoUnmute = ini->RestoreBoolSetting("ChAutoUnMuteOut", true);
    FUA->Telephony().ConfigFile = GetProfileIniPath();
    std::string v;
    ini->RestoreStrSetting("InputSoundDevice", "Default Device", v);
    SetInputDevice(v);
    ini->RestoreStrSetting("NotificationSoundDevice", W("На все доступные устройства"), v);
    SetNotificationDevice(v);
    ini->RestoreStrSetting("VoiceOutSoundDevice", "Default Device", v);
    SetVoiceOutDevice(v);
}

bool TSipPhoneCtrl::ApplyOption(const std::string& Key, const std::string& Value)
{
    // Any value but "1" means off. The device keys ignore this flag and take the value as a device
    // name. In contrast to LoadSettings, the voice and USB options go through setters and so act
    // on a running phone.
    const bool on = Value == "1";
    if (Key == "InputSoundDevice") SetInputDevice(Value);
    else if (Key == "NotificationSoundDevice") SetNotificationDevice(Value);
    else if (Key == "VoiceOutSoundDevice") SetVoiceOutDevice(Value);
    else if (Key == "ChAllowVoiceConnect") SetAllowVoice(on);
    else if (Key == "chApplyUsbPhone") SetUseUsbPhone(on);
    else if (Key == "ChAutoDenyCallsUnknUsers") DenyUnknown = on;
    else if (Key == "ChAutoDenyCallsInDND") DenyInDnd = on;
    else if (Key == "ChAutoUnMuteOut") FUA->Telephony().AutoUnmute = on;
    else return false;
    return true;
}

std::string TSipPhoneCtrl::RegistrationStateText() const
{
    return RegistrationText(FUA->Active(), FUA->Registered());
}

void TSipPhoneCtrl::OnRegistrationChanged()
{
    int frame = 3;
    const std::string text = RegistrationText(FUA->Active(), FUA->Registered(), &frame);
    // A throwing button hook must not stop the window text and the presence from being updated.
    try {
        if (OnButtonFrame) OnButtonFrame(frame);
    } catch (...) {
    }
    if (TFormKYVSIPPhone* w = PhoneWindow()) w->SetRegistrationText(text);
    const bool reg = FUA->Registered();
    // The presence is sent again on a real change of registration, not on every call. A missing
    // SessionOnline hook counts as online.
    if (reg != FLastRegistered && ResendStatus && (!SessionOnline || SessionOnline())) ResendStatus();
    // Remembered even when nothing was sent, so a change during an offline session is not sent
    // later from here.
    FLastRegistered = reg;
}

void TSipPhoneCtrl::OnLineBusyChanged()
{
    // The presence carries the busy flag only beside the phone flag: it is
    // sent again only when what it says changes.
    const bool busy = FUA->Telephony().AnyLineBusy();
    if (busy == FLineBusy) return;
    // Stored before the registration test: StatusSuffix reads it whenever the presence is next
    // built, also when the line became busy while unregistered.
    FLineBusy = busy;
    if (FUA->Registered() && ResendStatus && (!SessionOnline || SessionOnline())) ResendStatus();
}

std::string TSipPhoneCtrl::StatusSuffix() const
{
    if (!FUA->Registered()) return "";
    return FLineBusy ? " sipvoip linebusy" : " sipvoip";
}

TBaseCatalog* TSipPhoneCtrl::Catalog() const
{
    return FCatalog ? FCatalog : PhoneContactsCatalog();
}

// ---------------------------------------------------------------- incoming

void TSipPhoneCtrl::DecideIncomingCall(const TSipMsg& Invite, int& Code)
{
    // Code is set to a refusal first and cleared to 0 where the call is accepted, so an early
    // return refuses. 403 is SIP "Forbidden".
    Code = 403;
    if (!FAllowVoice) return;
    std::string display;
    // The catalogue search runs only on the paths that need the caller, so an ordinary accepted
    // call costs no lookup here.
    auto caller = [&]() -> TBaseElement* {
        return Catalog() ? FindElementBySipUri(Catalog(), Invite.HeaderValue("From"), display) : nullptr;
    };
    if (DenyInDnd) {
        // 486 is SIP "Busy Here". It also remains the answer to a refused unknown caller while
        // DenyInDnd is on; with that option off, such a caller gets 403.
        Code = 486;
        if (OwnDoNotDisturb && OwnDoNotDisturb()) {
            std::string from = Invite.HeaderValue("From");
            if (from.empty()) from = "unknown";
            const int64_t now = LocalUnix(FUA->Timers().UnixNow());
            // End and talk time are the same moment, which marks a call without conversation. An
            // empty From header is recorded as "unknown".
            AddCallToHistory(UriOfHeader(from), 486, now, now, false, caller());
            return;
        }
    }
    if (!DenyUnknown) {
        Code = 0;
        return;
    }
    // A phone contact is accepted outright, a user only if the hook confirms him; without the hook
    // users are refused. A caller not found is null, both casts fail and the refusal code stands.
    TBaseElement* e = caller();
    if (dynamic_cast<TPhoneCntElement*>(e)) Code = 0;
    else if (dynamic_cast<TUserElement*>(e) && IsOrdinaryContact && IsOrdinaryContact(e))
        Code = 0;
}

// ---------------------------------------------------------------- keys

void TSipPhoneCtrl::HandleKey(TObject* Sender, int Key)
{
    // An open transfer dialog gets the first chance at a key; one it takes does nothing else.
    if (TransferDialogKey(Key)) return;
    TSipJobCallBase* call = FUA->CurrentCall();
    switch (Key) {
    case pkCall:
        // Outside a conversation the key dials or answers. While talking it acts only with a
        // positive TransferMode, by sending "#9".
        if (!call || FCallState != 3) DialOrAnswer();
        else if (call->TransferMode() > 0) SendKeys(Sender, "#9");
        break;
    case pkHangUp: HangUpKey(); break;
    case pkFlash:
        if (call) {
            if (call->FeatureMode() != 0) SendHoldToggle();
            else SendKeys(Sender, "#5");
        }
        break;
    case pkHold:
        if (call) {
            // A negative FeatureMode needs a leading "*" before "##". Unlike SendHoldToggle, this
            // branch sends "##" in mode 0 as well.
            if (call->FeatureMode() < 0) SendKeys(Sender, "*");
            SendKeys(Sender, "##");
        }
        break;
    case pkStar: SendKeys(Sender, "*"); break;
    case pkHash:
        // With the phone ready, "#" works as the call key; in any other state it is a tone.
        if (FUA->Telephony().PhoneState() != tsReady) SendKeys(Sender, "#");
        else DialOrAnswer();
        break;
    default:
        // Key codes of digits are consecutive: 22 gives '0' + 22 - 17 = '5'. Other codes, such as
        // pkDelete and pkClear, do nothing here.
        if (Key >= pkDigit0 && Key <= pkDigit9) SendKeys(Sender, std::string(1, char('0' + Key - pkDigit0)));
        break;
    }
    if (TBaseTelephony* dev = FUA->Telephony().ActiveDevice()) {
        // The call is read again because the key may have started or ended one, and the handset
        // must show the state after the action.
        call = FUA->CurrentCall();
        dev->CallHeld = call && call->FeatureMode() == 0;
    }
}

void TSipPhoneCtrl::SendKeys(TObject* Sender, const std::string& Text)
{
    TSipJobCallBase* call = FUA->CurrentCall();
    // Tones go out only in state 3, talking. The number field grows only for keys pressed in the
    // window itself, so handset keys do not alter it.
    if (call && FCallState == 3) call->SendDtmf(Text);
    if (TFormKYVSIPPhone* w = PhoneWindow(); w && Sender == w) w->AppendNumber(Text);
}

// Sends "*##" in a negative FeatureMode and "##" in a positive one. Returns false with nothing
// sent when there is no conversation or the mode is 0.
bool TSipPhoneCtrl::SendHoldToggle()
{
    TSipJobCallBase* call = FUA->CurrentCall();
    if (!call || FCallState != 3) return false;
    const int mode = call->FeatureMode();
    if (mode < 0) SendKeys(nullptr, "*##");
    else if (mode > 0) SendKeys(nullptr, "##");
    else return false;
    return true;
}

void TSipPhoneCtrl::HangUpKey()
{
    TSipJobCallBase* call = FUA->CurrentCall();
    if (!call) {
        if (TFormKYVSIPPhone* w = PhoneWindow()) w->ClearNumber();
        return;
    }
    // TransferMode 1 sends "#9" then "#3", mode 0 sends "#3" alone, and a negative mode sends
    // nothing. HangUpAfterDtmf then ends the call behind the queued tones instead of cutting them
    // off.
    const int mode = call->TransferMode();
    if (mode > 0) call->SendDtmf("#9");
    if (mode >= 0) call->SendDtmf("#3");
    call->HangUpAfterDtmf();
}

void TSipPhoneCtrl::DialOrAnswer()
{
    TTelephonyEvents& tel = FUA->Telephony();
    if (TSipJobCallBase* call = FUA->CurrentCall()) {
        // A current call blocks dialling: the key either answers it or does nothing. The audio
        // path is tested last, so it is requested just for an incoming call that is still ringing.
        if (tel.PhoneState() == tsCallIn && call->Incoming && tel.EnsureAudioPath())
            if (auto* in = dynamic_cast<TSipJobCallIn*>(call)) in->Answer();
        return;
    }
    TFormKYVSIPPhone* w = PhoneWindow();
    std::string number;
    TBaseElement* element = nullptr;
    if (w) {
        number = w->Number();
        element = w->ChooserElement();
    } else {
        // Without a window the number comes from the telephony core, and the element is looked up
        // from it.
        number = tel.Caller();
        if (Catalog()) element = FindElementByPhone(Catalog(), number, nullptr);
    }
    // "123@host" becomes "123"; without "@" the find returns npos and the text stays whole. The
    // lookup is then repeated on the cleaned number when no element was chosen.
    number = number.substr(0, number.find('@'));
    number = CleanPhoneNumber(number, false);
    if (!element && !number.empty() && Catalog()) element = FindElementByPhone(Catalog(), number, nullptr);
    if (w) {
        w->SetNumber(number, element);
        w->OnNumberSelected(nullptr, element);
    }
    if (number.find_first_not_of(" \t") == std::string::npos) {
        if (w) w->Status()->SetCallText(W("Номер не указан"));
        tel.SetPhoneState(tsCallFailed);
        return;
    }
    if (FUA->Active() && FUA->Registered()) {
        // Set before Call, so a later state reported while the call is being made is not
        // overwritten by 1.
        SetCallState(1);
        FUA->Call(MakeSipUri(number, FUA->ServerHost()));
        // The job exists only after Call. The element attached here is what the history row and
        // the favourites' marks use later.
        if (TSipJobCallBase* call = FUA->CurrentCall()) call->Element = element;
    } else {
        if (w) w->Status()->SetCallText(W("Телефон не в сети"));
        tel.SetPhoneState(tsCallFailed);
    }
}

// ---------------------------------------------------------------- calls

void TSipPhoneCtrl::SetCallState(int State)
{
    FCallState = State;
    if (TFormKYVSIPPhone* w = PhoneWindow()) w->SetCallState(State);
}

// Every started job gets its status callback here; OnJobStatus then sorts registration and other
// jobs from calls.
void TSipPhoneCtrl::OnJobStarted(TSipJob* Job) { Job->OnStatus = [this](TSipJob* J) { OnJobStatus(J); }; }

void TSipPhoneCtrl::OnJobStatus(TSipJob* Job)
{
    TFormKYVSIPPhone* w = PhoneWindow();
    if (!w) return;
    if (!Job->IsCall()) {
        w->Status()->SetMainText(Job->Status);
    } else if (Job == FUA->CurrentCall()) {
        // The cast relies on the IsCall() test above. Status of a call that is not the current one
        // is not shown.
        auto* call = static_cast<TSipJobCallBase*>(Job);
        w->Status()->SetCallText(Job->Status);
        w->SetMuteImage(call->Media && call->Media->Muted);
    }
}

void TSipPhoneCtrl::OnCallFinished(TSipJob* Job)
{
    if (!Job->IsCall()) return;
    auto* call = static_cast<TSipJobCallBase*>(Job);
    int code = Job->Code;
    // Connected, not the times: a call answered and ended within one second
    // talked all the same.
    const bool talked = call->Connected || call->TalkStart != call->EndTime;
    // Missed means incoming, never connected and not ended on this side, so a call the user
    // rejected raises no notice.
    if (call->Incoming && !talked && !call->EndedLocally) {
        if (OnMissedCall) OnMissedCall();
        else AddTrayNotification(0, kInformerMissedCall, 0, 0, "");
    }
    // An outgoing call given up here before any talk is recorded as -10 in place of the SIP code,
    // which tells it from one the other side refused.
    if (!call->Incoming && !talked && call->EndedLocally) code = -10;
    AddCallToHistory(call->RemoteUri, code, LocalUnix(call->EndTime), LocalUnix(call->TalkStart), !call->Incoming,
                     dynamic_cast<TBaseElement*>(call->Element));
    // The end of a second, non-current call must not reset the state shown for the one still
    // running.
    if (call == FUA->CurrentCall()) SetCallState(0);
    if (auto* e = dynamic_cast<TBaseElement*>(call->Element)) {
        bool changed = false;
        if (e == FTalking) {
            FTalking = nullptr;
            changed = true;
        }
        // One entry is removed per finished call: if the same contact rings on two calls he is
        // listed twice and stays marked until the second ends.
        const auto it = std::find(FRinging.begin(), FRinging.end(), e);
        if (it != FRinging.end()) {
            FRinging.erase(it);
            changed = true;
        }
        if (changed)
            if (TFormKYVSIPPhone* w = PhoneWindow()) w->RepaintFavourites();
    }
}

bool TSipPhoneCtrl::IsRinging(const TBaseElement* E) const
{
    return E && std::find(FRinging.begin(), FRinging.end(), E) != FRinging.end();
}

// The pointer is kept even with the window open, since AddCallToHistory and
// BindCallHistoryToContacts use it when there is none.
void TSipPhoneCtrl::SetDatabase(TADOSimpleBridge* Db)
{
    FDb = Db;
    if (TFormKYVSIPPhone* w = PhoneWindow()) w->History()->SetDatabase(Db);
}

void TSipPhoneCtrl::AddCallToHistory(const std::string& Remote, int Code, int64_t End, int64_t Talk, bool Outgoing,
                                     TBaseElement* Element)
{
    // An open window records through its own history object; otherwise a temporary one on FDb does
    // the work. Standard exceptions end in the log, so a database failure does not interrupt the
    // handling of a finished call.
    try {
        if (TFormKYVSIPPhone* w = PhoneWindow()) {
            w->History()->AddCall(Remote, Code, End, Talk, Outgoing, Element);
            return;
        }
        THistoryCalls h;
        h.SetDatabase(FDb);
        h.AddCall(Remote, Code, End, Talk, Outgoing, Element);
    } catch (const std::exception& E) {
        Log(std::string("AddCallToHistory ") + E.what());
    }
}

void TSipPhoneCtrl::BindCallHistoryToContacts()
{
    if (TFormKYVSIPPhone* w = PhoneWindow()) {
        w->History()->BindNumbersToContacts();
        return;
    }
    THistoryCalls h;
    h.SetDatabase(FDb);
    h.BindNumbersToContacts();
}

void TSipPhoneCtrl::AddToFavourites(TBaseElement* Element)
{
    if (!Element) return;
    if (TFormKYVSIPPhone* w = PhoneWindow()) {
        w->Favourites()->Place(Element, -1, true, -1);
        return;
    }
    if (!Favourites) return;
    // An element already a favourite keeps its cell.
    const std::string ref = GetElementRef(Element);
    if (!Favourites->Tags().FindTag(ref)) Favourites->Tags().SetValue(ref, "gxy=-1:-1;");
}

// ---------------------------------------------------------------- media

void TSipPhoneCtrl::SetCallState(TVisualInOut*, int State) { SetCallState(State); }

void TSipPhoneCtrl::ShowCodec(TVisualInOut*, const std::string& Codec, double Kbps)
{
    TFormKYVSIPPhone* w = PhoneWindow();
    if (!w) return;
    // An empty codec name is the signal to reset the call's part of the status.
    if (Codec.empty()) {
        w->Status()->ResetCall();
        return;
    }
    w->Status()->SetCodecText(Codec);
    w->Status()->SetRate(Kbps);
}

void TSipPhoneCtrl::ShowPopup(TVisualInOut* Media)
{
    if (!Media->Job || !Media->Job->Incoming) return;
    auto* popup = new TFormPhonePopup();
    FPopups[Media] = popup;
    std::string display;
    TBaseElement* e = Catalog() ? FindElementBySipUri(Catalog(), Media->Job->RemoteUri, display) : nullptr;
    // The found element is stored in the job, so TalkingChanged and OnCallFinished later look for
    // the same pointer in FRinging. If the lookup fails, an element already set on the job is
    // used.
    if (e) Media->Job->Element = e;
    else if (auto* known = dynamic_cast<TBaseElement*>(Media->Job->Element)) e = known;
    // The caller shown is the element's name, else the display name from the lookup, else the user
    // part of the URI.
    std::string caller = e ? e->GetName() : display;
    if (caller.empty()) caller = UserOfUri(Media->Job->RemoteUri);
    popup->SetCaller(caller);
    if (e) {
        FRinging.push_back(e);
        if (TFormKYVSIPPhone* w = PhoneWindow()) w->SetBlinking(true);
    }
    popup->OnPopupEvent = TPopupEvent(this, &TSipPhoneCtrl::PopupClicked);
    popup->ShowPopup();
}

void TSipPhoneCtrl::ClosePopup(TVisualInOut* Media)
{
    const auto it = FPopups.find(Media);
    if (it == FPopups.end()) return;
    TFormPhonePopup* popup = it->second;
    // The entry and the handler go before Close, so the closing popup cannot come back through
    // PopupClicked.
    FPopups.erase(it);
    popup->OnPopupEvent = nullptr;
    try {
        popup->Close();
    } catch (...) {
    }
}

TFormPhonePopup* TSipPhoneCtrl::PopupOf(TVisualInOut* Media) const
{
    const auto it = FPopups.find(Media);
    return it == FPopups.end() ? nullptr : it->second;
}

void TSipPhoneCtrl::PopupClicked(TObject* Popup, TObject* Control)
{
    for (auto& [media, popup] : FPopups)
        if (popup == Popup) {
            // OnPopupEvent may erase this very entry, which would invalidate the loop's position,
            // so the loop must be left at once.
            OnPopupEvent(media, Control);
            return;
        }
}

void TSipPhoneCtrl::OnPopupEvent(TVisualInOut* Media, TObject* Control)
{
    TFormPhonePopup* popup = PopupOf(Media);
    if (!popup) return;
    TSipJobCallBase* job = Media->Job;
    // The popup as its own control means it has closed: it is forgotten and the call is left
    // untouched.
    if (Control == popup) {
        FPopups.erase(Media);
        return;
    }
    if (Control == static_cast<TObject*>(popup->bAccept)) {
        // An answered call is not answered twice. If the audio path cannot be had, the call keeps
        // ringing, yet the window opens in either case.
        if (auto* in = dynamic_cast<TSipJobCallIn*>(job); in && !in->Answered) {
            if (FUA->Telephony().EnsureAudioPath()) {
                FUA->SetCurrentCall(in);
                in->Answer();
            }
        }
        const std::string uri = job ? UserOfUri(job->RemoteUri) : "";
        ShowPhoneWindow(&uri, job ? dynamic_cast<TBaseElement*>(job->Element) : nullptr);
        return;
    }
    if (Control == static_cast<TObject*>(popup->lUserName)) {
        std::string display;
        if (job) {
            // The caller's card when he is known, else his name as he sent it.
            TBaseElement* e = Catalog() ? FindElementBySipUri(Catalog(), job->RemoteUri, display) : nullptr;
            if (e && OnShowDirectory) {
                OnShowDirectory(e);
                return;
            }
            popup->lUserName->SetCaption(PlainSipText(display.empty() ? job->RemoteUri : display));
        }
        return;
    }
    // Reject and close: the unanswered call is refused.
    if (job && job->Incoming) job->HangUp();
}

void TSipPhoneCtrl::TalkingChanged(TVisualInOut* Media, bool Talking)
{
    // The end of talking is ignored here; OnCallFinished clears FTalking.
    if (!Talking || !Media->Job) return;
    auto* e = dynamic_cast<TBaseElement*>(Media->Job->Element);
    if (!e) return;
    // Removes every entry of the contact, where OnCallFinished takes out a single one.
    FRinging.erase(std::remove(FRinging.begin(), FRinging.end(), e), FRinging.end());
    FTalking = e;
    if (TFormKYVSIPPhone* w = PhoneWindow()) w->RepaintFavourites();
}

// ---------------------------------------------------------------- bus

void TSipPhoneCtrl::OnBusMessage(TObject*, TMessage& Message)
{
    switch (Message.Msg) {
    case RM_TOTAL_CLOSE_STARTED:
        if (FUA->CurrentCall()) {
            TFormKYVSIPPhone* w = ShowPhoneWindow(nullptr, nullptr);
            // A raised Result tells the sender that the user does not want to end the running
            // call.
            if (w && !w->ConfirmEndCalls()) Message.Result += 1;
        }
        break;
    case RM_TOTAL_CLOSE:
    case RM_USER_WILL_BEE_OFFLINE:
        if (TSyncCallHistory* s = SyncCallHistory()) s->FlushPending();
        break;
    case RM_SESSION_STARTED: SessionStarted(); break;
    case RM_RUN_COMMAND:
        // A zero Result means no other receiver has taken the command yet. LParam carries a
        // pointer to the command's std::string, read during this message.
        if (Message.Result == 0 && Message.LParam) {
            const std::string& text = *reinterpret_cast<const std::string*>(Message.LParam);
            if (IsCalltoCommand(text)) {
                Message.Result = 1;
                const std::string number = CalltoNumber(text);
                ShowPhoneWindow(&number, nullptr);
            }
        }
        break;
    case RM_INFORMER_RUNNED:
        if (auto* inf = reinterpret_cast<TOneInformer*>(Message.LParam); inf && inf->Kind == kInformerMissedCall) {
            try {
                ShowPhoneWindow(nullptr, nullptr);
            } catch (...) {
            }
            // Marked as handled even if opening the window failed.
            Message.Result = 1;
        }
        break;
    default: break;
    }
}
