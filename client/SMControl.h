#pragma once
// TSMControl: the dispatcher of the service messages the server session
// hands to the application: the contacts' presence and public notes (one
// user's, or a group for many users), the user's contact list kept on the
// server, personal messages, the user's rights text and header-typed
// messages (typing notices, catalogue records). It also sends typing
// notices and the contact list, asks for the contacts' presence after the
// login, starts the session's later exchanges once the first presence
// group arrived, turns the automatic away into presence sent to the server
// and shows a balloon when marked contacts come online.
//
// One instance exists per application contact list (TContactList makes
// it); SMControl() reaches it from any client subsystem, and
// ControlAutoAway() reaches the automatic-away detector it owns.
//
// Safe forms: group texts are read only within their bytes; a pushed
// contact list is applied only when its id word is the signed-in user, and
// a rights text only when it names the active account's user.
//
// GUI thread only: the session delivers finished jobs on it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/object.h"

class TContactList;
class TControlAutoAway;
class TCustomShortMsgJob;
class TIdJob;
class TKYVCatalogRcv;
class TOnlineClient;
class TOnlineObjContainer;
class TRegContainer;
class TRIPMJob;
class TUserElement;

// Type codes this unit sends or takes apart.
inline constexpr uint32_t kContactListTypeCode = (24u << 8) | 3u;  // the contact-list object
inline constexpr uint32_t kNotifyOnlineTypeCode = (34u << 8) | 3u;  // users announced when online
inline constexpr uint32_t kRightsTypeCode = (1u << 8) | 5u;
inline constexpr uint32_t kPresenceTypeCode = 1;
inline constexpr uint32_t kPublicNoteTypeCode = 2;
inline constexpr uint32_t kPersonalMessageTypeCode = 4;
inline constexpr uint32_t kHeaderTypedTypeCode = 10;
// Presence flag of a catalogue user: its presence was asked for.
inline constexpr uint8_t kStatusFlagRequested = 1;
// Balloons of users coming online within this time are joined, seconds.
inline constexpr int64_t kCameOnlineJoinSeconds = 16;

class TSMControl : public TObject {
public:
    // Binds itself to the list's online client (message event, default
    // send completion, status-text and connecting events) and makes the
    // automatic-away detector (the desktop's sources unless given).
    explicit TSMControl(TContactList* List, std::unique_ptr<TControlAutoAway> AutoAway = nullptr);
    // Frees the detector and unbinds every event it set.
    ~TSMControl() override;
    TSMControl(const TSMControl&) = delete;
    TSMControl& operator=(const TSMControl&) = delete;

    // ---- Sending
    // Typing started or ended towards the user: true when queued; nothing is
    // sent to the signed-in user (answers true).
    bool SendTypingNotice(uint32_t UserId, bool Typing);
    // The server form of the contact list, as the object 24/3 of the
    // signed-in user.
    bool SendContactList(const std::string& Text);
    // Fetches the server's copy of the contact list (C_GETPM4 with the
    // list's RCV as the counter).
    bool RequestStoredContactList();
    // Subscribes to the presence and public notes of the list's users whose
    // presence is not known yet; StartSession when there are none.
    void RequestStatuses();
    // Once per connection: rights subscription, low-priority objects, the
    // receivers' exchanges, RM_SESSION_STARTED.
    void StartSession();

    // ---- Handlers
    void OnRcvIPM(TIdJob* Job, bool& FreeAfterDelivery);
    void OnIPMSent(TIdJob* Job);
    void OnStoredContactList(TCustomShortMsgJob* Job, bool& FreeAfterDelivery);
    void OnAutoAway(TObject* Sender);
    void OnGetStatusText(TObject* Sender, std::string& Text);
    void OnGoingOnline(TObject* Sender);
    // The connection ended: the next one starts its session again.
    void ConnectionEnded() { FStarted = false; }

    // ---- Parts of OnRcvIPM, reachable for the windows and for tests
    void ApplyStatus(uint32_t Id, const std::string& Text, bool Notify);
    void ApplyNote(uint32_t Id, const std::string& Text);
    // Applies every record of a presence (Presence true) or public-note
    // group; false when a record could not be read (the ones before it are
    // applied).
    bool ParseGroup(bool Presence, const std::string& Text);
    void NotifyCameOnline(uint32_t UserId);

    TContactList* List() const { return FList; }
    TOnlineClient* OnlineClient() const { return FClient; }
    TControlAutoAway* AutoAway() const { return FAutoAway.get(); }
    bool Started() const { return FStarted; }
    // How many answers to RequestStoredContactList were handled.
    int StoredListAnswers() const { return FStoredListAnswers; }
    const std::vector<uint32_t>& NowOnlineUsers() const { return FNowOnline; }

    // Services of the hub; the hub's own when it exists (set at creation),
    // replaceable by tests. Not owned.
    TRegContainer* Accounts = nullptr;
    TKYVCatalogRcv* CatalogReceiver = nullptr;
    TOnlineObjContainer* OnlineObjects = nullptr;
    // The clock of the came-online balloon (local Unix seconds).
    std::function<int64_t()> Clock;

private:
    uint32_t OwnUserId() const;
    uint32_t AccountUserId() const;
    TUserElement* UserElement(uint32_t Id) const;
    void ApplyRights(TRIPMJob* Job);
    // Head with the size at level 0, Head with Contents at the dump level.
    static void LogRecordContents(const std::string& Head, const std::string& Contents, size_t Size);
    void ApplyHeaderTyped(TRIPMJob* Job, bool& FreeAfterDelivery);

    TContactList* FList;
    TOnlineClient* FClient;
    bool FStarted = false;
    std::vector<uint32_t> FNowOnline;  // users of the last came-online balloon
    int64_t FLastBalloon = 0;
    int FStoredListAnswers = 0;
    std::unique_ptr<TControlAutoAway> FAutoAway;
};

// The process-wide dispatcher and detector while an application contact
// list exists, else nullptr.
TSMControl* SMControl();
TControlAutoAway* ControlAutoAway();
// The hub's online client exists and is online.
bool IsClientOnline();
