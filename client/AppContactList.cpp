// The application contact list: user change, presence choice, session
// events and personal messages.

#include "client/AppContactList.h"

#include "IPM/messages/MsgController.h"
#include "IPM/messages/MsgManager.h"

#include "SDK/KYVEvents.h"
#include "SDK/UnitIniFile.h"
#include "SDK/UnitLog.h"
#include "SDK/gui/ImageRegistry.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/Catalogs.h"
#include "catalogue/Tags.h"
#include "client/AutoAway.h"
#include "client/KYVForm.h"
#include "client/PresenceNames.h"
#include "client/SMControl.h"
#include "controls/TrayInformers.h"
#include "platform/core/clock.h"
#include "platform/core/cp1251.h"
#include "platform/core/datetime.h"
#include "protocol/commands.h"
#include "richformat/BBRender.h"
#include "session/Jobs.h"
#include "session/OnlineClient.h"
#include "session/OnlineObjects.h"

namespace {

// Default idle minutes of the automatic away.
constexpr int kDefaultAwayMinutes = 7;
// Minutes of idle time before "not available". Used when the profile has no value, and again when
// the server locks the settings but gives no number of its own.
constexpr int kDefaultNotAvailableMinutes = 30;
constexpr int kDefaultReconnectSeconds = 20;

// Now() gives local time, so LocalDateTimeToUnix converts it to Unix seconds before the cut to 32
// bits. SetMyStatus stamps the moment of the user's choice with it.
uint32_t UtcSeconds()
{
    return static_cast<uint32_t>(LocalDateTimeToUnix(Now()));
}

}  // namespace

// The two sound files start with the built-in defaults and hold them until LoadOptions reads the
// user's own from the profile. The control is made last because it is given this list as its
// owner, with the sound hook already in place.
TContactList::TContactList(TBaseVirtualTree* Tree, TImageList* Images, TOnlineClient* Client,
                           std::unique_ptr<TControlAutoAway> AutoAway, TBaseCatalog* Users)
    : TBaseContactList(Tree, Users ? Users : ::UsersCatalog()), FClient(Client), FImages(Images),
      FIncSound(GetIncMsgSoundFile()), FCallSound(GetBongoSoundFile())
{
    PlaySound = [](const std::string& File) { PlaySoundFile(File); };
    FControl = std::make_unique<TSMControl>(this, std::move(AutoAway));
}

TContactList::~TContactList()
{
    // The control holds a pointer to this list, so it goes first, while the base class and the
    // other members still exist.
    FControl.reset();
}

// The signed-in user's own element is refused before the base class is asked. With no element or
// no catalogue the decision is left to the base class.
bool TContactList::CanAddToOutsideGroup(TBaseElement* Element)
{
    if (Element && UsersCatalog() && Element->ID() == GetCurrentUserID(UsersCatalog()))
        return false;
    return TBaseContactList::CanAddToOutsideGroup(Element);
}

// ---------------------------------------------------------------- options

void TContactList::SaveOptions()
{
    // Without a signed-in user there is no profile to write to, so nothing is saved and the list
    // is not cleared either.
    if (!UsersCatalog() || GetCurrentUserID(UsersCatalog()) == 0)
        return;
    {
        // The message manager and the work window save their options here
        // first once they exist.
        if (OnSaveOptions)
            OnSaveOptions();
        if (TMsgManager* manager = MsgManager())
            manager->SaveOptions();
        // Only values that the list itself changes are written. The sound, automatic-away and
        // reconnect settings that LoadOptions reads are not stored here. The groups are read
        // before Clear below empties the list.
        TProfileIniRef ini;
        ini->StoreIntSetting("ExpectedStatus", FExpectedStatus);
        // The go-online bit doubles as the memory of the last choice: SetMyStatus sets it and
        // GoOffline clears it, so a user who left by GoOffline is not taken online at the next
        // start.
        ini->StoreBoolSetting("OnlineAtStart", (FOptions & kOptGoOnline) != 0);
        ini->StoreStrSetting("collapsedgroups", GetCollapsedGroups());
        ini->StoreBoolSetting("CnShowGroups", ShowGroups());
        ini->StoreBoolSetting("CnHideOffline", HideOffline());
    }
    ClearTrayNotifications();
    Clear();
}

void TContactList::LoadOptions()
{
    // Every bit starts from zero, so nothing of the previous user's options, the merging bit
    // included, carries over to the new one.
    FOptions = 0;
    TProfileIniRef ini;
    FExpectedStatus = ini->RestoreIntSetting("ExpectedStatus", 1);
    // Only a status the user can choose is taken; anything else (a damaged
    // file) would send a presence word the server does not know.
    if (FExpectedStatus < 1 || FExpectedStatus > kStatusDoNotDisturb)
        FExpectedStatus = 1;
    SetOption(kOptGoOnline, ini->RestoreBoolSetting("OnlineAtStart", true));
    SetOption(kOptSoundOnMessage, ini->RestoreBoolSetting(kKeyPlaySoundOnRcvMsg, true));
    SetOption(kOptSoundOnMessageVoice, ini->RestoreBoolSetting(kKeyPlaySoundOnRcvMsgVoice, true));
    SetSortByStatus(ini->RestoreBoolSetting("chAllowSortContactsByStatus", false));
    SetShowCounts(ini->RestoreBoolSetting("chShowCountInGroups", false));
    std::string collapsed;
    ini->RestoreStrSetting("collapsedgroups", "", collapsed);
    SetCollapsedGroups(collapsed);
    // The text views' switch; "EnsureNewMsgFormExsist" belongs to the
    // message windows, which read it themselves.
    ShowSmileys = ini->RestoreBoolSetting("ChMsgShowSmiles", true);
    ini->RestoreStrSetting("SoundMsgRcvFileName", GetIncMsgSoundFile(), FIncSound);
    ini->RestoreStrSetting("SoundMsgVoiceRcvFileName", GetBongoSoundFile(), FCallSound);
    SetShowGroups(ini->RestoreBoolSetting("CnShowGroups", true));
    SetHideOffline(ini->RestoreBoolSetting("CnHideOffline", false));
    if (OnLoadOptions)
        OnLoadOptions();
    if (TMsgManager* manager = MsgManager())
        manager->LoadOptions();
    // The user's own values are applied first. The server's lock further down may overwrite them,
    // so the order of the two blocks matters.
    if (TControlAutoAway* away = FControl->AutoAway()) {
        away->SetAwayOnIdle(ini->RestoreBoolSetting("ChAutoAwayOnTime", true));
        away->AwayMinutes = ini->RestoreIntSetting("speAutoAwayOnTimeInterval", kDefaultAwayMinutes);
        away->SetAwayOnLock(ini->RestoreBoolSetting("ChAutoAwayOnWLock", false));
        away->NotAvailableOnIdle = ini->RestoreBoolSetting("ChAutoNAOnTime", true);
        away->NotAvailableMinutes = ini->RestoreIntSetting("speAutoNAOnTimeInterval", kDefaultNotAvailableMinutes);
    }
    const bool reconnect = ini->RestoreBoolSetting("ChAllowReconnect", true);
    const int reconnectSeconds = ini->RestoreIntSetting("speReconnectTimeOut", kDefaultReconnectSeconds);
    FDontGoOnline = ini->RestoreBoolSetting("ChDontGoOnlineAtStart", false);

    // The server may lock the automatic-away settings for its users.
    if (TControlAutoAway* away = FControl->AutoAway()) {
        TBaseCatalogClient* client = UsersCatalog() ? UsersCatalog()->Client() : nullptr;
        const std::string content = client ? ReadSettingContent(client, "KYV_OPTIONS") : std::string();
        // A non-empty "lockuserchangeautoawayparam" tag makes the server's values replace all five
        // set above. Without a client the content is empty, which counts as not locked.
        if (!GetTagValue("lockuserchangeautoawayparam", content).empty()) {
            away->LockedByServer = true;
            // A switch is on when its tag holds any text and off when the tag is missing or empty.
            // A locked user therefore does not fall back to the profile's value for a tag the
            // server left out.
            away->SetAwayOnIdle(!GetTagValue("ChAutoAwayOnTime", content).empty());
            away->SetAwayOnLock(!GetTagValue("ChAutoAwayOnWLock", content).empty());
            away->NotAvailableOnIdle = !GetTagValue("ChAutoNAOnTime", content).empty();
            // A missing number falls back to the built-in default, not to the user's setting: with
            // 15 in the profile and no tag from the server, the detector waits 7 minutes.
            away->AwayMinutes = GetTagInt("speAutoAwayOnTimeInterval", content, kDefaultAwayMinutes);
            away->NotAvailableMinutes =
                    GetTagInt("speAutoNAOnTimeInterval", content, kDefaultNotAvailableMinutes);
        } else {
            away->LockedByServer = false;
        }
    }
    if (FClient) {
        FClient->SetAutoReconnect(reconnect);
        FClient->SetReconnectInterval(reconnectSeconds);
    }
}

// ---------------------------------------------------------------- user change

void TContactList::UserChanged()
{
    TBaseCatalog* users = UsersCatalog();
    if (TBaseUser* own = OwnUser()) {
        own->Element = users ? GetCurrentUserElement(users) : nullptr;
        own->ID = users ? GetCurrentUserID(users) : 0;
        own->Name.clear();
    }
    if (auto* catalogUsers = dynamic_cast<TCatalogUsers*>(users))
        catalogUsers->ResetStatuses();
    OnUserChanged(this);
    LoadOptions();
    // The web session id is kept both in the session client and in the catalogue's client. Both
    // are zeroed, so neither goes on using the previous user's session.
    if (FClient)
        FClient->SetWebSessionId(0);
    if (users && users->Client())
        users->Client()->WebSessionID = 0;

    if (!users || IsNoUserMode(users)) {
        // LoadOptions may just have set the go-online bit from its default. Without a user it must
        // not stay set, and no list is loaded.
        FOptions = 0;
    } else {
        SetFileName(GetProfileFileName("profile.dat"));
        if (auto* catalogUsers = dynamic_cast<TCatalogUsers*>(users)) {
            // Groups the status changes of the whole load. The bracket must be closed on every
            // path, so the catch ends the update before it passes the exception on.
            catalogUsers->BeginStatusUpdate();
            try {
                catalogUsers->ClearLocalNames();
                LoadFromFile();
            } catch (...) {
                catalogUsers->EndStatusUpdate();
                throw;
            }
            catalogUsers->EndStatusUpdate();
        } else {
            LoadFromFile();
        }
        if (TMsgManager* manager = MsgManager())
            manager->RestoreUnreadSenders();
        const uint32_t userId = static_cast<uint32_t>(GetCurrentUserID(users));
        // FDontGoOnline keeps the user offline for this start but leaves the go-online bit alone,
        // so SaveOptions still stores "OnlineAtStart" as it was read.
        if (!(FOptions & kOptGoOnline) || FDontGoOnline)
            PostBusMessage(RM_KYVCENTER_OFFLINE, userId, 1);
        else
            SetMyStatus(FExpectedStatus);
    }
    UpdateTrayIcon();
}

// ---------------------------------------------------------------- presence choice

void TContactList::SetMyStatus(int Status)
{
    FStatusTime = UtcSeconds();
    WriteLog("Click \"" + GetStatusName(Status) + "\"");
    // Stored before the checks below, so the choice is remembered even when there is no user or
    // session client to send it to.
    FExpectedStatus = Status;
    if (!UsersCatalog() || IsNoUserMode(UsersCatalog()) || !FClient)
        return;
    FOptions |= kOptGoOnline;
    // The icon is animated while the connection is being made; OnConnected stops it. A client
    // already online makes no new connection, so the animation is not started.
    if (!FClient->IsOnline())
        SetTrayAnimate(true);
    FClient->SetStatusText(GetStatusWord(Status));
}

void TContactList::GoOffline()
{
    WriteLog(W("Click \"Не В Сети\""));
    // Sent before the status text is emptied, so listeners hear of the user's wish to go offline
    // before the session is told.
    SendBusMessage(RM_USER_WILL_BEE_OFFLINE, 0, 0);
    FOptions &= ~kOptGoOnline;
    if (FClient)
        FClient->SetStatusText(std::string());
    // 2 stands for offline here. SetDetectorActive accepts only 1 and do not disturb, so its next
    // call switches the automatic away off.
    FExpectedStatus = 2;
}

// ---------------------------------------------------------------- session events

void TContactList::SetDetectorActive()
{
    if (TControlAutoAway* away = FControl->AutoAway())
        away->SetActive(FExpectedStatus == 1 || FExpectedStatus == kStatusDoNotDisturb);
}

// Asks the server for its stored copy of the contact list and for the user's own public note, then
// starts the detector and ends the animation that SetMyStatus began.
void TContactList::OnConnected()
{
    HideTrayBalloon();
    FControl->RequestStoredContactList();
    if (FClient && UsersCatalog())
        FClient->SendObjectCommand(C_FETCHPM, 0, 0, kPublicNoteTypeCode,
                                   static_cast<uint32_t>(GetCurrentUserID(UsersCatalog())), "get our livemsg");
    SetDetectorActive();
    UpdateTrayIcon();
    SetTrayAnimate(false);
}

void TContactList::OnStatusChanged()
{
    SetDetectorActive();
    UpdateTrayIcon();
}

void TContactList::OnDisconnected()
{
    // The notes ask for a synchronisation at the next connection here once
    // they exist.
    if (FControl->OnlineObjects)
        FControl->OnlineObjects->ClearLoadFlags();
    FControl->ConnectionEnded();
    if (auto* users = dynamic_cast<TCatalogUsers*>(UsersCatalog())) {
        // A std::exception from the reset is logged and goes no further, so the update bracket is
        // still closed and the tray icon and session ids below are still handled.
        users->BeginStatusUpdate();
        try {
            users->ResetStatuses();
        } catch (const std::exception& e) {
            WriteLog(std::string("SetOfflineStatusForAllUsers Error=") + e.what());
        }
        users->EndStatusUpdate();
    }
    UpdateTrayIcon();
    try {
        if (FClient)
            FClient->SetWebSessionId(0);
        if (UsersCatalog() && UsersCatalog()->Client())
            UsersCatalog()->Client()->WebSessionID = 0;
    } catch (...) {
        // the ids are renewed by the next greeting anyway
    }
}

void TContactList::UpdateTrayIcon()
{
    try {
        std::string key = "LINE_STATUSES";
        int status = 0;
        // The own user's catalogue element is the first choice, as it carries both image key and
        // status. Without it the connection decides: 1 when online, else 2, with the general
        // "LINE_STATUSES" pictures.
        if (TBaseUser* own = OwnUser(); own && own->Element) {
            key = own->Element->GetStatusImageKey();
            status = own->Element->Status();
        } else if (FClient && FClient->IsOnline()) {
            status = 1;
        } else {
            status = 2;
        }
        SetTrayStatusImage(GetResImageIndex(key, status));
        SetTrayHint(W("Тивокс \"") + GetStatusName(status) + "\"");
    } catch (...) {
        // the icon keeps its last picture
    }
}

// ---------------------------------------------------------------- list changes

void TContactList::Changed()
{
    TBaseContactList::Changed();
    if (!UsersCatalog() || IsNoUserMode(UsersCatalog()) || !FClient || !FClient->IsOnline())
        return;
    // The list is sent after each change made while online; changes made offline return above.
    // While a copy pushed by the server is being merged the list is still sent, but the statuses
    // are not requested.
    FControl->SendContactList(GetListText(true));
    if (!(FOptions & kOptMergingPushed))
        FControl->RequestStatuses();
}

// ---------------------------------------------------------------- messages

void TContactList::IncomingMessage(TIdJob* Job)
{
    // Jobs of another class are ignored without a log entry.
    auto* message = dynamic_cast<TRIPMJob*>(Job);
    if (!message)
        return;
    // The message counts as received once the store has it; one it refuses
    // (already stored: the server delivered it again) is not shown twice.
    TMsgController* store = MsgController();
    if (store && !store->StoreJobMessage(message, false)) {
        WriteLog("Ignore impmsg");
        return;
    }
    const int32_t sender = static_cast<int32_t>(message->Id);
    // Adds a sender the list does not know yet, before the typing mark and the notification refer
    // to that user.
    FindOrAddUser(sender, true);
    if (PlaySound && (FOptions & kOptSoundOnMessage))
        PlaySound(FIncSound);
    try {
        // The arrival of a message ends the sender's typing mark.
        if (TBaseUser* user = FindUser(sender))
            SetTyping(user, false);
    } catch (...) {
        // a typing mark is cosmetic
    }
    // With a message manager the display is left to it, and the tray notification below is not
    // added.
    if (TMsgManager* manager = MsgManager()) {
        manager->HandleIncomingMessage(message, false);
        return;
    }
    // Without the message windows the notification names the sender.
    AddTrayNotification(sender, kInformerMessages, 0, 0, "");
}
