#pragma once
// TMsgManager: the one owner of the personal message windows. It opens or
// finds a contact's conversation (ShowMessageWindow), finishes the sends
// the windows start, delivers incoming messages to their conversation,
// keeps the message options of the user profile, applies the configured
// send key for every editor that sends with a key, sends typing notices,
// and implements the element actions about messages.
//
// Made by the hub once the main window exists; reached through
// MsgManager(). GUI thread only. Texts are windows-1251.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/object.h"
#include "platform/ui/controls.h"

class TBaseContactList;
class TBaseElement;
class TBaseUser;
class TContactList;
class TAttentionOnCmp;
class TDragBaseObj;
class TExAction;
class TFormMsg;
class TIdJob;
class TKYVEventsEx;
class TMsgController;
class TOnlineObjInfo;
class TReminderCmp;
class TTimer;
class TWTMsgTab;
struct TMessage;

// The send keys.
extern const char* const kSendKeyCtrlEnter;   // "Ctrl+Enter" (the default)
extern const char* const kSendKeyEnter;       // "Enter"
extern const char* const kSendKeyDoubleEnter; // "Двойной Enter"

// What a key press in a sending editor comes to.
enum class TSendKeyResult {
    Type,          // the key types as usual (false)
    TypeHandled,   // the key types its line break, and the press counts (true)
    Send,          // send (true)
    SendRemoveBreak,  // remove the line break the first Enter typed, then send (true)
};

// The send-key rule as a pure function: the key (#13 CR, #10 LF or other),
// the configured send key, whether Shift and Ctrl are held, and whether
// the last Enter was within the double-click time. Tick is what becomes of
// the last-Enter tick: -1 unchanged, 0 cleared, 1 set to now.
TSendKeyResult SendKeyRule(char Key, const std::string& SendKey, bool Shift, bool Ctrl, bool WithinDoubleClick,
                           int& Tick);

// Type codes of the server-kept objects the manager holds.
constexpr uint32_t kObjReminders = (36u << 8) | 3u;
constexpr uint32_t kObjAttentionMarks = (37u << 8) | 3u;
constexpr uint32_t kObjSeenNotes = (39u << 8) | 3u;

// The longest message that is sent, in characters.
constexpr int kMaxMessageChars = 16000;
// The typing notice ends after this long without a change.
constexpr uint32_t kTypingTimeoutMs = 20000;

class TMsgManager : public TComponent {
public:
    // The contact list (not owned) finds and adds the users of the windows.
    explicit TMsgManager(TContactList* List);
    ~TMsgManager() override;

    TContactList* ContactList() const { return FList; }
    TMsgController* Store() const { return FStore; }

    // ---- windows
    // Finds or opens the conversation; nullptr for a user id of 0 or below.
    TFormMsg* ShowMessageWindow(int UserId, bool Hidden, const std::string* Text = nullptr);
    TFormMsg* FindWindowOfUser(int UserId) const;
    TWTMsgTab* FindTabOfUser(int UserId, TFormMsg** Window = nullptr) const;
    void RegisterWindow(TFormMsg* Window);
    void UnregisterWindow(TFormMsg* Window);
    void WindowActivated(TFormMsg* Window);
    // The user has read his conversation with UserId: the contact's tray
    // notice of new messages goes, and with Reminder that of his passed
    // reminder too.
    static void ConversationRead(int UserId, bool Reminder);
    const std::vector<TFormMsg*>& Windows() const { return FWindows; }
    bool IsActiveConversationWith(int UserId) const;
    // Switches tab windows on or off, reopening every conversation.
    void SetUseTabs(bool Value);
    bool QuietOpening() const { return FQuiet > 0; }
    // The position of a new window (0 for the desktop's centre).
    void DefaultPosition(int Width, int Height, int& Left, int& Top) const;

    // ---- messages
    bool HandleSendKey(TControl* SendControl, uint64_t& LastEnterTick, char& Key);
    void HandleIncomingMessage(TIdJob* Job, bool Read);
    void SendDone(TIdJob* Job);
    void SetTypingTo(int UserId);
    int TypingTo() const { return FTypingTo; }
    void RestoreUnreadSenders();

    // ---- options
    void LoadOptions();
    void SaveOptions();
    void SetTabInMemo(bool Value);
    void SetBoldHeader(bool Value);
    void SetFormAsLineStatus(bool Value);

    // Options (the profile's keys in brackets).
    int WindowLeft = 0, WindowTop = 0;        // FormMsgLeft, FormMsgTop
    int WindowWidth = 535, WindowHeight = 400; // FormMsgWidth, FormMsgHeight
    int EditorHeight = 150;                   // FormMsgHeightSplit
    bool Maximized = false;                   // FormMsgMaximized
    bool UseTabs = true;                      // msgtabs
    bool TabInMemo = false;                   // ChTabInMemoMsg
    bool StatusAsIcon = false;                // ChMsgFormAsLineStatus
    bool HeaderOnOwnLine = false;             // chOtherLineMsgHeader
    bool BoldHeader = true;                   // chBoldMsgHeader
    bool OpenOnNewMessage = true;             // EnsureNewMsgFormExsist
    int HistoryStyle = 0;                     // msgformHistoryViewCountStyle
    std::string SendKey = kSendKeyCtrlEnter;  // ChMessageHotkey
    // The contacts of the last closed tab window, reopened as tabs.
    std::vector<int> ReopenList;

    // ---- hooks other parts set (none: nothing happens)
    // The public note dialog (actSetLiveMessage, actSetLiveMessageElement).
    std::function<void()> OnShowLiveMsgForm;
    // A window's reminder and attention-mark buttons for its current
    // contact: (window, attention button, reminder button, user id).
    std::function<void(TFormMsg*, TControl*, TControl*, int)> OnBindContactMarks;
    // The desktop's opener of links (mailto:); replaced by tests.
    std::function<void(const std::string&)> OpenLink;
    // The message boxes of the windows: the question asked when a text
    // would replace typed text (answers yes) and the warnings.
    std::function<bool(TFormMsg*, const std::string&)> AskYesNo;

    TTimer* TypingTimer() const { return FTypingTimer; }
    TOnlineObjInfo* Reminders() const { return FReminders; }
    TOnlineObjInfo* AttentionMarks() const { return FMarks; }
    TOnlineObjInfo* SeenNotes() const { return FSeenNotes; }

    // A window's reminder and attention-mark components (made by the
    // default OnBindContactMarks, owned by the window; nullptr before).
    static TReminderCmp* ReminderOf(TFormMsg* Window);
    static TAttentionOnCmp* MarkOf(TFormMsg* Window);
    // A click on a hot-bar entry "miOpenIPM..." opens the conversation of
    // the entry's tag.
    void OnMenuOrTimer(TObject* Sender);

    // The element actions (public for the action list's handler).
    void HandleAction(TExAction* Action, TComponent* Target, TDragBaseObj* Obj, bool Execute, bool& Handled);
    void DetectDragObject(TObject* Sender, TObject* Control, TDragBaseObj*& Obj, bool& Handled);

private:
    void BusMessage(TObject* Sender, TMessage& Message);
    // Reminders and marks of the contacts (the server-kept objects).
    void ObjectMessage(TMessage& Message);
    void BindContactMarks(TFormMsg* Window, TControl* MarkButton, TControl* ReminderButton, int UserId);
    void ReminderChanged(TObject* Sender);
    void MarkChanged(TObject* Sender);
    void RecheckTabReminderFlags();
    void TypingTick(TObject* Sender);
    void MessageStored(int UserId);
    TBaseUser* UserOf(int UserId, bool Add);
    int OwnUserId() const;
    void AppendSent(TIdJob* Job, TFormMsg* Sender);

    TContactList* FList;
    TMsgController* FStore;
    TKYVEventsEx* FEvents = nullptr;
    TTimer* FTypingTimer = nullptr;
    std::vector<TFormMsg*> FWindows;     // creation order, not owned
    std::vector<TFormMsg*> FActivation;  // most recently activated last
    int FTypingTo = 0;
    int FQuiet = 0;
    TOnlineObjInfo* FReminders = nullptr;
    TOnlineObjInfo* FMarks = nullptr;
    TOnlineObjInfo* FSeenNotes = nullptr;
    TOnlineObjInfo* FUnreadSenders = nullptr;
};

// The manager while it exists, else nullptr.
TMsgManager* MsgManager();
