// The message manager: windows, sends, incoming messages, the send key,
// typing notices, options and the element actions about messages.

#include "IPM/messages/MsgManager.h"
#include "client/FormHistory.h"

#include <QTextEdit>
#include <algorithm>

#include "IPM/messages/ContactReminders.h"
#include "IPM/messages/FormMsg.h"
#include "IPM/messages/LiveMsgForm.h"
#include "IPM/messages/MsgController.h"
#include "SDK/ADOSimpleBridge.h"
#include "SDK/KYVEvents.h"
#include "SDK/StrFunctions.h"
#include "SDK/UnitIniFile.h"
#include "SDK/UnitLog.h"
#include "SDK/gui/Dialogs.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/Catalogs.h"
#include "client/AppContactList.h"
#include "client/ExActions.h"
#include "client/HotButtons.h"
#include "client/KYVForm.h"
#include "client/SMControl.h"
#include "controls/WTRichEdit.h"
#include "richformat/MsgView.h"
#include "controls/AttentionMarks.h"
#include "controls/ReminderCmp.h"
#include "controls/SyncBlinker.h"
#include "controls/ExPopupMenu.h"
#include "controls/TrayInformers.h"
#include "controls/WTSpeedButton.h"
#include "platform/core/clock.h"
#include "platform/core/cp1251.h"
#include "platform/msg/timer.h"
#include "platform/os/shell.h"
#include "platform/ui/clipbrd.h"
#include "platform/ui/mask.h"
#include "platform/ui/messages.h"
#include "richformat/RichEditManager.h"
#include "session/Jobs.h"
#include "session/OnlineClient.h"
#include "session/OnlineObjects.h"

// Connects the message windows with the contact list, the message store, the shared action list
// and the event bus. Finished jobs enter at SendDone and HandleIncomingMessage, are matched to a
// contact's tab, and become conversation lines, tab flags or tray notices. Actions, tray clicks,
// menus and reminders reach a contact's window through ShowMessageWindow. FWindows holds the
// registered windows, FActivation orders them with the latest activated last, and FQuiet is a
// nesting counter raised while windows open hidden or in bulk. The constructor attaches to the
// shared services and the destructor detaches in reverse order.
const char* const kSendKeyCtrlEnter = "Ctrl+Enter";
// SendKeyRule compares the option's text with these strings exactly, and the same text is what
// LoadOptions reads under "ChMessageHotkey". A stored value that matches none of the three leaves
// no sending key: both '\r' and '\n' then just type.
const char* const kSendKeyEnter = "Enter";
// "Двойной Enter" in windows-1251.
const char* const kSendKeyDoubleEnter = "\xC4\xE2\xEE\xE9\xED\xEE\xE9 Enter";

namespace {

// Set at the start of the constructor. The destructor clears it only if it still points to the
// object being destroyed, so a manager created later keeps its place.
TMsgManager* g_manager = nullptr;

// The constructor registers these names and HandleAction compares against the same literals, so a
// new action needs an entry here and a branch there.
const char* const kActions[] = {"actSendMessage", "actSendEmail", "actCopyEmail", "actSendMessageDefText",
                                "actViewHistoryFrom", "actSetLiveMessage", "actSetLiveMessageElement",
                                "actCancelUserRename"};

// The error beep's kind (the system's error sound).
constexpr uint32_t kBeepError = 0x10;
// The system's double-click time, ms.
constexpr uint64_t kDoubleClickMs = 500;

// The names of a window's reminder and attention-mark components.
const char* const kReminderCmpName = "ContactReminderCmp";
// BindContactMarks gives the component this name and MarkOf finds it again by that name, so no
// separate map from windows to components has to be kept in step.
const char* const kMarkCmpName = "ContactAttentionOnCmp";

// Gives null both when there is no users catalogue and when the catalogue is of another class, so
// callers need a single null test.
TCatalogUsers* Users()
{
    return dynamic_cast<TCatalogUsers*>(UsersCatalog());
}

// An id of 0 or less gives null without a lookup. That matters to ReminderChanged and MarkChanged,
// whose ids come from atoi, which returns 0 for a key that is not a number.
TUserElement* UserElementOf(int UserId)
{
    TCatalogUsers* users = Users();
    return users && UserId > 0 ? dynamic_cast<TUserElement*>(users->FindElement(UserId)) : nullptr;
}

// Without a comma, find returns npos and substr takes the whole string, so a single address and an
// empty list need no special case. "one , two" gives "one".
std::string FirstEmail(const std::string& list)
{
    return std::string(TrimBlanks(list.substr(0, list.find(','))));
}

}  // namespace

// Decides from its arguments alone and touches no keyboard or clock, which leaves that to
// HandleSendKey. Tick tells the caller what to do with the remembered Enter: -1 leaves it, 0
// forgets it, 1 records the present moment.
TSendKeyResult SendKeyRule(char Key, const std::string& SendKey, bool Shift, bool Ctrl, bool WithinDoubleClick,
                           int& Tick)
{
    Tick = -1;
    if (Key == '\r') {
        if (SendKey == kSendKeyEnter)
            return (Shift || Ctrl) ? TSendKeyResult::Type : TSendKeyResult::Send;
        if (SendKey == kSendKeyCtrlEnter)
            return Ctrl ? TSendKeyResult::Send : TSendKeyResult::Type;
        if (SendKey == kSendKeyDoubleEnter) {
            // A modified Enter is a deliberate line break. Clearing the tick keeps it from
            // counting as the first half of a double Enter.
            if (Shift || Ctrl) {
                Tick = 0;
                return TSendKeyResult::Type;
            }
            // The first Enter of a pair still types its break, because nobody can know yet whether
            // a second will follow. With a 500 ms limit, Enters at 1000 and 1400 send on the
            // second; with the second at 1600, that one becomes a new first Enter.
            if (!WithinDoubleClick) {
                Tick = 1;
                return TSendKeyResult::TypeHandled;
            }
            return TSendKeyResult::SendRemoveBreak;
        }
        return TSendKeyResult::Type;
    }
    // Windows delivers Ctrl+Enter as the character '\n', so this branch does not look at Ctrl.
    // Adding Shift turns the send into a line break.
    if (Key == '\n') {
        if (SendKey == kSendKeyCtrlEnter) {
            if (!Shift)
                return TSendKeyResult::Send;
            Tick = 0;
        }
        return TSendKeyResult::Type;
    }
    // Any other character breaks the pair: Enter, a letter and Enter again within the time limit
    // do not send.
    Tick = 0;
    return TSendKeyResult::Type;
}

TMsgManager* MsgManager()
{
    return g_manager;
}

TMsgManager::TMsgManager(TContactList* List) : TComponent(nullptr), FList(List)
{
    g_manager = this;
    AcquireKYVManager(nullptr);
    FStore = AcquireMsgController();
    // The callback captures this, so the destructor has to clear it before it releases the store.
    FStore->OnMessageStored = [this](int userId) { MessageStored(userId); };
    FTypingTimer = new TTimer(this);
    // The timer stays off until SetTypingTo names a contact. It measures idle time, so it must not
    // run while nobody is being typed to.
    FTypingTimer->SetEnabled(false);
    FTypingTimer->SetInterval(kTypingTimeoutMs);
    FTypingTimer->SetOnTimer(TNotifyEvent(this, &TMsgManager::TypingTick));
    // The objects are fetched once and their pointers kept. ObjectMessage later recognises its own
    // objects by comparing these pointers with the one carried by the message, not by type code
    // alone.
    if (TKYVForm* hub = KYVForm(); hub && hub->OnlineObjects()) {
        TOnlineObjContainer* objs = hub->OnlineObjects();
        FReminders = objs->GetObject(kObjReminders, true);
        FMarks = objs->GetObject(kObjAttentionMarks, true);
        FSeenNotes = objs->GetObject(kObjSeenNotes, true);
        FUnreadSenders = objs->GetObject(kMsgTypeUnreadSenders, true);
        FUnreadSenders->HighPriority = true;
    }
    OpenLink = [](const std::string& link) { OpenDocument(link, true, os_open_origin::outside); };
    // The public note dialog, bound to the hub's catalogue.
    OnShowLiveMsgForm = [] {
        if (TKYVForm* hub = KYVForm())
            ShowLiveMsgForm(hub->CatalogClient, false);
    };
    // Each window's reminder and mark buttons keep the current contact's
    // reminder and mark in the user's server-kept objects.
    OnBindContactMarks = [this](TFormMsg* Window, TControl* Mark, TControl* Reminder, int UserId) {
        BindContactMarks(Window, Mark, Reminder, UserId);
    };
    TExActionList* actions = AcquireExActionList(this);
    for (const char* name : kActions)
        actions->RegisterAction(name, false);
    // The subscription is keyed by this, and the destructor uses the same key to unsubscribe.
    actions->Subscribers()->Subscribe(this, TDetectDragObjEvent(this, &TMsgManager::DetectDragObject),
                                      TExActionEvent(this, &TMsgManager::HandleAction));
    FEvents = new TKYVEventsEx(this);
    FEvents->SetOnBusMessage(TBusMessageEvent(this, &TMsgManager::BusMessage));
    // The reminders and marks were read from the user's cache as they were
    // made, before this listener heard their announcement: applied now.
    for (TOnlineObjInfo* object : {FReminders, FMarks})
        if (object && (object->Marks & kObjMarkRowRead) && !(object->Marks & kObjMarkNoRow)) {
            // The message is built in the same form as the bus sends it, with the type code in
            // WParam and the object in LParam, because ObjectMessage checks both before it applies
            // anything.
            TMessage loaded{};
            loaded.Msg = RM_ONLINEOBJ_LOADED;
            loaded.WParam = object->TypeCode;
            loaded.LParam = reinterpret_cast<LPARAM>(object);
            ObjectMessage(loaded);
        }
}

TMsgManager::~TMsgManager()
{
    // The bus is cut off first, so a message sent while the windows are being deleted cannot reach
    // a manager that is partly taken down.
    FEvents->SetOnBusMessage(nullptr);
    // The loop walks a copy, since UnregisterWindow erases from FWindows and would invalidate the
    // iteration if a window called it while being deleted.
    for (TFormMsg* w : std::vector<TFormMsg*>(FWindows))
        delete w;
    FWindows.clear();
    if (TExActionList* actions = ExActionList())
        actions->Subscribers()->Unsubscribe(this);
    ReleaseExActionList(this);
    if (FStore)
        FStore->OnMessageStored = nullptr;
    ReleaseMsgController();
    ReleaseKYVManager(nullptr);
    if (g_manager == this)
        g_manager = nullptr;
}

// Gives 0 when there is no hub or no client. Contact ids are treated as positive here, so
// comparing one with 0 marks nobody as the own user.
int TMsgManager::OwnUserId() const
{
    TKYVForm* hub = KYVForm();
    return hub && hub->OnlineClient() ? static_cast<int>(hub->OnlineClient()->UserId()) : 0;
}

// Looks the contact up first and creates an entry only when Add is set. Null means no contact list
// or, without Add, an unknown contact, so callers have to test the result.
TBaseUser* TMsgManager::UserOf(int UserId, bool Add)
{
    if (!FList)
        return nullptr;
    if (TBaseUser* u = FList->FindUser(UserId))
        return u;
    return Add ? FList->FindOrAddUser(UserId, true) : nullptr;
}

// ---------------------------------------------------------------- windows

void TMsgManager::RegisterWindow(TFormMsg* Window)
{
    // Registering twice is harmless, as each list is checked first. A new window goes to the end
    // of FActivation and so counts as the latest for DefaultPosition until another one is
    // activated.
    if (std::find(FWindows.begin(), FWindows.end(), Window) == FWindows.end())
        FWindows.push_back(Window);
    if (std::find(FActivation.begin(), FActivation.end(), Window) == FActivation.end())
        FActivation.push_back(Window);
}

// Besides dropping the window from both lists, this keeps the geometry of the last window to go,
// which DefaultPosition and SaveOptions use afterwards. A window that is not registered is
// ignored, so a second call changes nothing.
void TMsgManager::UnregisterWindow(TFormMsg* Window)
{
    auto it = std::find(FWindows.begin(), FWindows.end(), Window);
    if (it == FWindows.end())
        return;
    FWindows.erase(it);
    FActivation.erase(std::remove(FActivation.begin(), FActivation.end(), Window), FActivation.end());
    // A minimized window does not show where the user wants the next one, so the remembered values
    // stay as they were.
    if (FWindows.empty() && Window->WindowState() != wsMinimized) {
        Maximized = Window->WindowState() == wsMaximized;
        // For a maximized window only the flag is recorded. The earlier normal bounds survive, so
        // they are still there for a window that is not maximized.
        if (!Maximized) {
            WindowLeft = Window->Left();
            WindowTop = Window->Top();
            // The 200 is the extra width of a window in multi-send mode. Without taking it off, a
            // window 735 wide would be remembered as 735 instead of the plain 535, and the next
            // ordinary window would open too wide.
            WindowWidth = Window->Width() - (Window->MultiSend() ? 200 : 0);
            WindowHeight = Window->Height();
        }
        if (Window->BrdPBottom)
            EditorHeight = Window->BrdPBottom->Height();
    }
}

void TMsgManager::WindowActivated(TFormMsg* Window)
{
    // Erasing before appending moves the window to the end without a duplicate, which keeps
    // FActivation in order of use.
    FActivation.erase(std::remove(FActivation.begin(), FActivation.end(), Window), FActivation.end());
    FActivation.push_back(Window);
    if (TWTMsgTab* tab = Window->CurrentTab())
        ConversationRead(tab->UserId, true);
}

// Reading a conversation removes its message notice. The reminder notice goes only when Reminder
// is set, so a caller can mark messages as read and leave a reminder standing.
void TMsgManager::ConversationRead(int UserId, bool Reminder)
{
    RemoveTrayNotification(UserId, kInformerMessages, 0, 0);
    if (Reminder)
        RemoveTrayNotification(UserId, kReminderTrayKind, 0, 0);
}

// Cascades from the most recently activated window that is not minimized; failing that, it uses
// the remembered position, and failing that, it centres. The arguments Left and Top are set on
// each path.
void TMsgManager::DefaultPosition(int Width, int Height, int& Left, int& Top) const
{
    const TRect area = Screen->WorkAreaRect();
    for (auto it = FActivation.rbegin(); it != FActivation.rend(); ++it) {
        TFormMsg* w = *it;
        if (w->WindowState() == wsMinimized)
            continue;
        // Only this one window is consulted. One at 100,100 that fits the work area puts the new
        // one at 112,122; one that sticks out on the right or at the bottom restarts the cascade
        // at 10,10, so windows do not creep off the screen.
        if (w->Left() + w->Width() > area.Right) {
            Left = Top = 10;
        } else if (w->Top() + w->Height() <= area.Bottom) {
            Left = w->Left() + 12;
            Top = w->Top() + 22;
        } else {
            Left = Top = 10;
        }
        return;
    }
    // The remembered position serves only when no window is registered, and 0,0 means that none is
    // remembered; LoadOptions relies on this when it resets a coordinate.
    if (FWindows.empty() && (WindowLeft != 0 || WindowTop != 0)) {
        Left = WindowLeft;
        Top = WindowTop;
        return;
    }
    // The lower limit of 0 keeps a window larger than the work area at its top left corner instead
    // of at a negative offset. In an area 1920 wide, a window of 535 starts 692 from the left
    // edge.
    Left = area.Left + std::max(0, (area.Width() - Width) / 2);
    Top = area.Top + std::max(0, (area.Height() - Height) / 2);
}

TFormMsg* TMsgManager::FindWindowOfUser(int UserId) const
{
    for (TFormMsg* w : FWindows)
        if (w->FindTab(UserId))
            return w;
    return nullptr;
}

// Window is written only when a tab is found, so callers have to initialise their pointer. The
// windows are searched in order of registration and the first match wins.
TWTMsgTab* TMsgManager::FindTabOfUser(int UserId, TFormMsg** Window) const
{
    for (TFormMsg* w : FWindows)
        if (TWTMsgTab* t = w->FindTab(UserId)) {
            if (Window)
                *Window = w;
            return t;
        }
    return nullptr;
}

// A tab counts only when its window is in the foreground and the tab is the current one. A
// conversation in a back window or on another tab is not being looked at.
bool TMsgManager::IsActiveConversationWith(int UserId) const
{
    for (TFormMsg* w : FWindows)
        if (w->IsForeground() && w->CurrentTab() && w->CurrentTab()->UserId == UserId)
            return true;
    return false;
}

// Finds or creates the place for a contact's conversation. Hidden opens it quietly by raising
// FQuiet for the length of the call, and Text is offered to the editor only on a call that is not
// hidden. An id of 0 or less gives null.
TFormMsg* TMsgManager::ShowMessageWindow(int UserId, bool Hidden, const std::string* Text)
{
    if (UserId <= 0)
        return nullptr;
    if (Hidden)
        ++FQuiet;
    TFormMsg* window = FindWindowOfUser(UserId);
    try {
        if (!window) {
            // The contact is added to the list if it is missing, which happens before the window
            // or tab for it is made.
            TBaseUser* user = UserOf(UserId, true);
            // In tab mode the first registered window takes the new tab, provided it supports
            // tabs. Otherwise, or when no window is open, a separate window is created.
            if (UseTabs && !FWindows.empty() && FWindows.front()->HasTabs()) {
                window = FWindows.front();
                window->AddUserTab(UserId, !Hidden && FQuiet == 0);
            } else {
                window = new TFormMsg(this, UserId, Hidden);
            }
            // A status of 0 may simply mean that none has arrived yet, so the statuses are
            // requested.
            if (user && user->Status == 0 && FList && FList->Control())
                FList->Control()->RequestStatuses();
        }
        if (!Hidden) {
            window->ShowWindow(FQuiet > 0, UserId);
            if (Text) {
                TWTMsgTab* tab = window->CurrentTab();
                // Text the user has already typed is replaced only after a yes. If no question
                // handler is set, the typed text stays.
                if (tab && !IsBlankText(tab->Editor->Text())) {
                    if (AskYesNo &&
                        AskYesNo(window, W("В окне сообщения уже есть набранный текст. Заменить его?")))
                        tab->SetEditorText(*Text);
                } else if (tab) {
                    tab->SetEditorText(*Text);
                }
            }
        }
        // A quiet opening does not mean the user has read anything, so the tab is flagged when the
        // database still holds unread messages from this contact.
        if ((Hidden || FQuiet > 0) && CountUnread(FStore->Database(), UserId) > 0) {
            if (TWTMsgTab* tab = window->FindTab(UserId))
                tab->SetFlags(tab->Flags() | kTabUnread);
            // A hidden window comes up only when something is unread, and then with the quiet
            // argument. With nothing unread, this call leaves it unshown.
            if (Hidden && !window->Visible())
                window->ShowWindow(true, UserId);
        }
    } catch (...) {
        // The counter has to go down on the failing path too; otherwise all later windows would
        // open as quiet ones.
        if (Hidden)
            --FQuiet;
        throw;
    }
    if (Hidden)
        --FQuiet;
    return window;
}

// The tab mode cannot be switched inside an open window, so the windows are closed and the
// conversations reopened under the new mode. FQuiet stays raised throughout, so the reopened
// windows are shown quietly.
void TMsgManager::SetUseTabs(bool Value)
{
    if (Value == UseTabs)
        return;
    ++FQuiet;
    std::vector<int> users;
    // The ids are collected before anything closes, because the tabs go with their windows. A
    // contact can have a tab in more than one window, hence the check for duplicates.
    for (TFormMsg* w : FWindows)
        for (int i = 0; i < w->TabCount(); ++i)
            if (std::find(users.begin(), users.end(), w->TabAt(i)->UserId) == users.end())
                users.push_back(w->TabAt(i)->UserId);
    // A copy again, as closing a window can take it out of FWindows.
    for (TFormMsg* w : std::vector<TFormMsg*>(FWindows))
        w->Close();
    // Lets messages queued by the closing be handled before the mode changes and FindWindowOfUser
    // looks through the windows again.
    Application->ProcessMessages();
    UseTabs = Value;
    ReopenList.clear();
    for (auto it = users.rbegin(); it != users.rend(); ++it)
        ShowMessageWindow(*it, false);
    --FQuiet;
}

// ---------------------------------------------------------------- send key

bool TMsgManager::HandleSendKey(TControl* SendControl, uint64_t& LastEnterTick, char& Key)
{
    // GetKeyState sets the high bit while a key is held, which makes the returned short negative.
    const bool shift = GetKeyState(VK_SHIFT) < 0;
    const bool ctrl = GetKeyState(VK_CONTROL) < 0;
    const uint64_t now = GetTickCount64();
    int tick = -1;
    // A LastEnterTick of 0 means that no first Enter is pending. It has to be tested separately,
    // or an Enter soon after the system started could pass as the second of a pair.
    const TSendKeyResult r =
            SendKeyRule(Key, SendKey, shift, ctrl, LastEnterTick != 0 && now - LastEnterTick <= kDoubleClickMs, tick);
    if (tick == 0)
        LastEnterTick = 0;
    else if (tick == 1)
        LastEnterTick = now;
    // False leaves the key to the caller's normal typing.
    if (r == TSendKeyResult::Type)
        return false;
    // The key is reported as handled, but Key keeps its value, so the line break is still typed.
    // The removal further down depends on that break.
    if (r == TSendKeyResult::TypeHandled)
        return true;
    // Sending is impossible at the moment. Key is set to 0 so that the attempt does not leave a
    // stray line break in the text.
    if (!SendControl || !SendControl->Enabled()) {
        MessageBeep(kBeepError);
        Key = 0;
        return true;
    }
    if (r == TSendKeyResult::SendRemoveBreak) {
        // The first Enter typed a line break just before the caret.
        if (auto* window = dynamic_cast<TFormMsg*>(SendControl->GetParentForm()))
            if (TWTMsgTab* tab = window->CurrentTab()) {
                const int pos = tab->Editor->SelStart();
                std::string text = tab->Editor->Text();
                if (pos >= 1 && pos <= static_cast<int>(text.size()) && text[pos - 1] == '\n') {
                    // The break may be "\r\n" or a lone "\n". For "Hi\r\n" with the caret at 4,
                    // from is 2 and two characters go, which leaves "Hi"; for "Hi\n" with the
                    // caret at 3, from is also 2 and one character goes.
                    const int from = (pos >= 2 && text[pos - 2] == '\r') ? pos - 2 : pos - 1;
                    text.erase(from, pos - from);
                    tab->Editor->SetText(text);
                    // Replacing the whole text does not keep the caret, so it is put back where
                    // the break was, which also suits a break in the middle of the text.
                    tab->Editor->SetSelStart(from);
                }
            }
    }
    // Cleared before the click, so a third quick Enter starts a new pair instead of sending again.
    // The click takes the same path as pressing the button with the mouse.
    LastEnterTick = 0;
    Key = 0;
    SendControl->Click();
    return true;
}

// ---------------------------------------------------------------- typing

void TMsgManager::SetTypingTo(int UserId)
{
    // Switching the timer off here and on at the end restarts the countdown on each call. Further
    // calls for the same contact therefore send no new notice and only put off the timeout.
    FTypingTimer->SetEnabled(false);
    if (UserId != FTypingTo) {
        TSMControl* control = FList ? FList->Control() : nullptr;
        TKYVForm* hub = KYVForm();
        const bool up = hub && hub->OnlineClient() && hub->OnlineClient()->IsOnline();
        if (up && control && FTypingTo > 0)
            control->SendTypingNotice(static_cast<uint32_t>(FTypingTo), false);
        // The target changes even while offline, when no notice goes out. The old contact is told
        // of the stop before the new one is told of the start, and 0 means nobody.
        FTypingTo = UserId;
        if (up && control && FTypingTo > 0)
            control->SendTypingNotice(static_cast<uint32_t>(FTypingTo), true);
    }
    if (FTypingTo > 0)
        FTypingTimer->SetEnabled(true);
}

// Reached when kTypingTimeoutMs passes without another SetTypingTo call. Changing the target to 0
// sends the stop notice and leaves the timer off.
void TMsgManager::TypingTick(TObject*)
{
    SetTypingTo(0);
}

// ---------------------------------------------------------------- messages

void TMsgManager::MessageStored(int /*UserId*/) {}

// Records one delivered message in the store and in the open tabs. Failed jobs and jobs of another
// class are skipped here, so SendDone can pass in the members of a group unchecked.
void TMsgManager::AppendSent(TIdJob* Job, TFormMsg* Sender)
{
    auto* sent = dynamic_cast<TSIPMJob*>(Job);
    if (!sent || sent->HasError())
        return;
    const int to = static_cast<int>(sent->Id);
    // Kept in the conversation also when its row could not be written.
    if (!FStore->StoreJobMessage(sent, false))
        WriteLog("msgs: sent message " + std::to_string(sent->ServerId) + "/" + std::to_string(sent->MsgNumber) +
                 " not stored");
    const std::string text = DecodeWireText(sent->Text);
    std::vector<TWTMsgTab*> tabs;
    TFormMsg* first = nullptr;
    if (TWTMsgTab* t = FindTabOfUser(to, &first))
        tabs.push_back(t);
    // The contact may have a tab in the sending window as well as in the first window found. Both
    // get the line, and the comparison with first prevents adding it twice to the same tab.
    if (Sender && Sender != first)
        if (TWTMsgTab* t = Sender->FindTab(to))
            tabs.push_back(t);
    for (TWTMsgTab* t : tabs) {
        t->AddMessage(kMsgOutgoing, text, sent->Time, sent->ServerId, sent->MsgNumber);
        TUserElement* e = UsersCatalog() ? dynamic_cast<TUserElement*>(UsersCatalog()->FindElement(to)) : nullptr;
        const int status = e ? e->Status() : 0;
        // Statuses 0 and 2 are both handled as not online, and a contact missing from the
        // catalogue counts as 0.
        if (status == 0 || status == 2) {
            TBaseUser* user = FList ? FList->FindUser(to) : nullptr;
            // Being found in the list is not enough: the contact must also sit in a group of kind
            // 0. Otherwise the note asks the user to add the contact, and it is repeated with each
            // such message.
            const bool inList = user && TBaseContactList::GroupKind(user) == 0;
            if (!inList) {
                t->AddNote(W("Сообщение отправлено. Чтобы отследить статус пользователя и доставку сообщения "
                             "добавьте контакт в контактный лист."));
            } else if (!t->OfflineNoteShown) {
                t->AddNote(W("Сообщение отправлено, когда контакт находился не в сети. Сообщение будет "
                             "доставлено, когда контакт выйдет в сеть"));
                t->OfflineNoteShown = true;
            }
        } else {
            // Once a message goes to the contact while online, the flag is reset, so the offline
            // note appears again the next time it applies. Without the flag, each message of an
            // offline series would carry the note.
            t->OfflineNoteShown = false;
        }
    }
    // The draft goes only after a successful send and even when no tab is open, so the sent text
    // does not come back as a draft later.
    SaveDraft(FStore->Database(), to, "");
}

// Handles both a single message and a group sent to several contacts. The starting window is
// looked up by handle among the open ones; if it has closed meanwhile, sender stays null and the
// messages are recorded all the same.
void TMsgManager::SendDone(TIdJob* Job)
{
    TFormMsg* sender = nullptr;
    for (TFormMsg* w : FWindows)
        if (Job->StarterWnd && w->Handle() == Job->StarterWnd)
            sender = w;
    if (auto* group = dynamic_cast<TGroupOfJobs*>(Job)) {
        const int ref = static_cast<int>(group->StarterTag);
        const bool failed = group->HasFailed();
        if (!failed && FTypingTo == ref)
            FTypingTo = 0;
        // Runs even if part of the group failed: AppendSent passes over the failed jobs, so those
        // that went out still appear in their conversations.
        for (int i = 0; i < group->JobCount(); ++i)
            AppendSent(group->GetJob(i), sender);
        if (sender) {
            // Multi-send mode ends only after complete success. After a partial failure, the
            // window stays in that mode.
            if (!failed)
                sender->SetMultiSend(false);
            sender->SendFinished(!failed, W("Некоторые сообщения отправить не удалось"), ref);
        }
        return;
    }
    auto* sent = dynamic_cast<TSIPMJob*>(Job);
    if (!sent)
        return;
    const int to = static_cast<int>(sent->Id);
    if (sent->HasError()) {
        if (sender)
            sender->SendFinished(false, W("Не удалось отправить сообщение. Ошибка \"") + sent->ErrorText() + "\"", to);
        return;
    }
    // The target is cleared directly rather than through SetTypingTo, which would send a stop
    // notice. The message itself ends the mark on the other side, as HandleIncomingMessage does
    // with SetContactTyping.
    if (FTypingTo == to) {
        FTypingTo = 0;
        FTypingTimer->SetEnabled(false);
    }
    AppendSent(sent, sender);
    if (sender)
        sender->SendFinished(true, std::string(), to);
}

// Puts a received message into the contact's open tab or, when there is none, raises a tray notice
// and may open a hidden window. A failed job or one of another class is ignored.
void TMsgManager::HandleIncomingMessage(TIdJob* Job, bool Read)
{
    auto* in = dynamic_cast<TRIPMJob*>(Job);
    if (!in || in->HasError())
        return;
    const int from = static_cast<int>(in->Id);
    TFormMsg* window = nullptr;
    TWTMsgTab* tab = FindTabOfUser(from, &window);
    if (tab) {
        // In view means that the window is in front and this tab is the current one. Only then is
        // the tray notice unnecessary for an unread message.
        const bool inView = window->IsForeground() && window->CurrentTab() == tab;
        // One notice a sender, however many of his messages wait: reading
        // his conversation removes it (WindowActivated, the window's tab
        // change and read check).
        if (!Read && !inView)
            AddTrayNotification(from, kInformerMessages, 0, 0, "");
        window->SetContactTyping(from, false);
        // A tab whose conversation has not been loaded gets no single line here, as it would stand
        // there without the history before it.
        if (tab->Loaded)
            tab->AddMessage(Read ? kMsgIncomingRead : kMsgIncomingUnread, DecodeWireText(in->Text), in->Time,
                            in->ServerId, in->MsgNumber);
        // A tab in view is highlighted, while one out of view gets the unread flag. The flag is
        // or-ed in, so a reminder flag on the same tab survives.
        if (!Read) {
            if (inView)
                tab->SetHighlighted(true);
            else
                tab->SetFlags(tab->Flags() | kTabUnread);
        }
        return;
    }
    AddTrayNotification(from, kInformerMessages, 0, 0, "");
    if (OpenOnNewMessage)
        ShowMessageWindow(from, true);
}

void TMsgManager::RestoreUnreadSenders()
{
    TADOSimpleBridge* db = FStore->Database();
    // Without a connected database there is nothing to restore. A failing query is passed over in
    // the same way, so the caller needs no handler of its own.
    if (!TADOSimpleBridge::IsConnected(db))
        return;
    try {
        TBridgeSelect q(db);
        q.Open("SELECT DISTINCT USER_ID FROM MSGS WHERE MSG_DIRECTION=3");
        std::vector<int> ids;
        // The ids are gathered and the query closed before the first notice is added, so no query
        // is open while the tray code runs. DISTINCT gives one notice for a sender with several
        // messages.
        for (; !q.Eof(); q.Next())
            ids.push_back(q.FieldAsInt(0));
        q.Close();
        for (int id : ids)
            AddTrayNotification(id, kInformerMessages, 0, 0, "");
    } catch (...) {
    }
}

// ---------------------------------------------------------------- options

void TMsgManager::LoadOptions()
{
    TProfileIniRef ini;
    UseTabs = ini->RestoreBoolSetting("msgtabs", true);
    WindowLeft = std::max(0, ini->RestoreIntSetting("FormMsgLeft", 0));
    WindowTop = std::max(0, ini->RestoreIntSetting("FormMsgTop", 0));
    WindowWidth = ini->RestoreIntSetting("FormMsgWidth", 535);
    WindowHeight = ini->RestoreIntSetting("FormMsgHeight", 400);
    EditorHeight = ini->RestoreIntSetting("FormMsgHeightSplit", 150);
    // Only a stored 1 counts as maximized; another number is read as no.
    Maximized = ini->RestoreIntSetting("FormMsgMaximized", 0) == 1;
    StatusAsIcon = ini->RestoreBoolSetting("ChMsgFormAsLineStatus", false);
    HistoryStyle = ini->RestoreIntSetting("msgformHistoryViewCountStyle", 0);
    ini->RestoreStrSetting("ChMessageHotkey", kSendKeyCtrlEnter, SendKey);
    HeaderOnOwnLine = ini->RestoreBoolSetting("chOtherLineMsgHeader", false);
    OpenOnNewMessage = ini->RestoreBoolSetting("EnsureNewMsgFormExsist", true);
    // At least half of the window on the desktop; 0 centres it.
    const TRect area = Screen->WorkAreaRect();
    // With an area 1920 wide and a window of 535, half of which is 267 in whole numbers, a left
    // edge of 1653 is kept and 1654 is reset to 0.
    if (area.Width() < WindowLeft + WindowWidth / 2)
        WindowLeft = 0;
    if (area.Height() < WindowTop + WindowHeight / 2)
        WindowTop = 0;
    // These two go through their setters and not straight into the fields, so that open editors
    // and the shared styles follow the loaded values.
    SetTabInMemo(ini->RestoreBoolSetting("ChTabInMemoMsg", false));
    SetBoldHeader(ini->RestoreBoolSetting("chBoldMsgHeader", true));
}

void TMsgManager::SaveOptions()
{
    // In the mode without a user, or before the catalogue exists, nothing is written.
    // UnregisterWindow updates the geometry as the last window goes, so a save meant to include it
    // belongs after that.
    if (!UsersCatalog() || IsNoUserMode(UsersCatalog()))
        return;
    TProfileIniRef ini;
    ini->StoreIntSetting("FormMsgMaximized", Maximized ? 1 : 0);
    ini->StoreIntSetting("FormMsgLeft", WindowLeft);
    ini->StoreIntSetting("FormMsgTop", WindowTop);
    ini->StoreIntSetting("FormMsgWidth", WindowWidth);
    ini->StoreIntSetting("FormMsgHeight", WindowHeight);
    ini->StoreIntSetting("FormMsgHeightSplit", EditorHeight);
    ini->StoreBoolSetting("msgtabs", UseTabs);
}

// Qt's setting is the reverse of this option: tabChangesFocus makes Tab leave the editor, so it is
// switched on when Tab is not to be typed. The loop reaches the editors already open, and the
// field keeps the choice.
void TMsgManager::SetTabInMemo(bool Value)
{
    TabInMemo = Value;
    for (TFormMsg* w : FWindows)
        for (int i = 0; i < w->TabCount(); ++i)
            if (QTextEdit* edit = w->TabAt(i)->Editor->TextEdit())
                edit->setTabChangesFocus(!Value);
}

void TMsgManager::SetBoldHeader(bool Value)
{
    BoldHeader = Value;
    // The value is kept even when there is no rich-edit manager to apply it to.
    if (TKYVManager* m = GetKYVManager())
        m->SetStylesBold(Value);
}

void TMsgManager::SetFormAsLineStatus(bool Value)
{
    StatusAsIcon = Value;
    for (TFormMsg* w : FWindows)
        w->RefreshTitle();
}

// ---------------------------------------------------------------- actions

void TMsgManager::DetectDragObject(TObject*, TObject* Control, TDragBaseObj*& Obj, bool& Handled)
{
    // Dragging from inside a message window stands for the contact of its current tab. If the
    // control, tab or catalogue element is missing, Handled and Obj are left as they came.
    auto* control = dynamic_cast<TControl*>(Control);
    auto* window = control ? dynamic_cast<TFormMsg*>(control->GetParentForm()) : nullptr;
    if (!window || !window->CurrentTab() || !UsersCatalog())
        return;
    TBaseElement* e = UsersCatalog()->FindElement(window->CurrentTab()->UserId);
    if (!e)
        return;
    Obj = new TDragBaseObj(Control);
    Obj->AddElement(e);
    Obj->SetMainElement(e);
    // The selected text travels with the object. HandleAction uses it as the message text of
    // "actSendMessageDefText", which is not offered when the selection is empty.
    Obj->Text = window->CurrentTab()->View->GetSelText();
    Handled = true;
}

// Serves two calls for each action: with Execute false it sets the caption, image, shortcut and
// state, and with Execute true it performs the action. Returning with Handled untouched says that
// the action does not apply to the object.
void TMsgManager::HandleAction(TExAction* Action, TComponent*, TDragBaseObj* Obj, bool Execute, bool& Handled)
{
    const std::string& name = Action->Name();
    TBaseElement* main = Obj ? Obj->GetMainElement() : nullptr;
    auto* user = dynamic_cast<TUserElement*>(main);
    // If the main element is not a user, the first user among the object's elements is taken, so a
    // mixed selection can still be used.
    if (!user && Obj)
        for (int i = 0; i < Obj->Count() && !user; ++i)
            user = dynamic_cast<TUserElement*>(Obj->GetElement(i));
    const int own = OwnUserId();
    if (name == "actSendMessage" || name == "actSendMessageDefText") {
        if (!user)
            return;
        const bool defText = name == "actSendMessageDefText";
        if (defText && (!Obj || Obj->Text.empty()))
            return;
        Handled = true;
        // The plain send action is hidden while that very conversation is in front, where it would
        // do nothing new. The variant with text stays, since it still fills the editor.
        const bool shown = !defText && IsActiveConversationWith(user->ID());
        if (Execute) {
            // The state from the update call is checked again, so that a shortcut or direct call
            // cannot run an action that is hidden or disabled.
            if (!Action->Visible() || !Action->Enabled())
                return;
            ShowMessageWindow(user->ID(), false, defText ? &Obj->Text : nullptr);
            return;
        }
        if (defText) {
            Action->SetCaption(W("Послать сообщение по заявке"));
            Action->SetShortCut(TextToShortCut("Ctrl+F4"));
            // Sending the selected text to oneself is disabled, while the plain action below
            // allows it under a caption of its own.
            Action->SetEnabled(user->ID() != own);
        } else {
            Action->SetCaption(user->ID() == own ? W("Послать себе сообщение ")
                                                 : W("Послать сообщение ") + GetQuotedElementName(user));
            Action->SetShortCut(TextToShortCut("F4"));
            Action->SetEnabled(true);
        }
        Action->SetImage("BTN_ACT_SEND_VIEW_MSG", 0);
        Action->SetVisible(!shown);
        return;
    }
    if (name == "actSendEmail" || name == "actCopyEmail") {
        const std::string address = user ? FirstEmail(user->Email()) : std::string();
        if (!user)
            return;
        Handled = true;
        // Execution checks the address as well as the action's state, so neither an empty mail
        // link is opened nor the clipboard overwritten with nothing.
        if (Execute) {
            if (!Action->Visible() || !Action->Enabled() || address.empty())
                return;
            if (name == "actSendEmail") {
                if (OpenLink)
                    OpenLink("mailto:" + address);
            } else {
                Clipboard()->SetAsText(address);
            }
            return;
        }
        const std::string suffix = address.empty() ? std::string() : " <" + address + ">";
        Action->SetCaption((name == "actSendEmail" ? W("Послать E-mail") : W("Копировать E-mail")) + suffix);
        Action->SetImage(name == "actSendEmail" ? "E_MAIL" : "QUOTE_COPY", name == "actSendEmail" ? 0 : 1);
        Action->SetEnabled(!address.empty());
        Action->SetVisible(true);
        return;
    }
    if (name == "actSetLiveMessage" || name == "actSetLiveMessageElement") {
        if (!OnShowLiveMsgForm)
            return;  // the dialog's part is not there: the action stays hidden
        // The element variant shows only for the user's own element or when no element is given,
        // because the note it opens is the user's own. The general variant is always visible.
        const bool visible = name == "actSetLiveMessage" || !main || main->ID() == own;
        Handled = true;
        if (Execute) {
            if (Action->Visible() && Action->Enabled())
                OnShowLiveMsgForm();
            return;
        }
        Action->SetCaption(name == "actSetLiveMessage" ? W("Публичная заметка") : W("Моя публичная заметка"));
        Action->SetImage("LIVE_MESSAGE_MAIN", 0);
        Action->SetEnabled(true);
        Action->SetVisible(visible);
        return;
    }
    if (name == "actCancelUserRename") {
        if (!user || user->LocalName().empty())
            return;
        Handled = true;
        if (Execute) {
            if (!Action->Visible() || !Action->Enabled())
                return;
            // The rename goes through the contact list when the contact is there. Otherwise, or if
            // the list refuses, the local name is cleared on the catalogue element itself.
            TBaseUser* node = FList ? FList->FindUser(user->ID()) : nullptr;
            if (!node || !FList->Rename(node, ""))
                user->SetLocalName("");
            return;
        }
        Action->SetCaption(W("Переименовать в \"") + user->GetDisplayName(true) + "\"");
        Action->SetEnabled(true);
        Action->SetVisible(true);
        return;
    }
    if (name == "actViewHistoryFrom") {
        // The main element when it is a user or a section, else the first
        // user; a deleted user stands for his organisation when he has one.
        TBaseElement* target = main;
        int id = 0, catalog = 0;
        GetElementIDs(target, id, catalog);
        // Only elements of catalogue 1 and of the users catalogue can have their history shown
        // directly. For anything else the user found above is taken, which may be null and is then
        // caught below.
        if (catalog != 1 && catalog != kCatUsers)
            target = user;
        if (auto* u = dynamic_cast<TUserElement*>(target); u && u->IsDeleted() && u->GetOrganization())
            target = u->GetOrganization();
        if (!target || !FormHistory())
            return;
        Handled = true;
        if (Execute) {
            if (!Action->Visible() || !Action->Enabled())
                return;
            ::OpenMessageHistory(target, Obj && Obj->FirstParam == 1, "");
            return;
        }
        // Read a second time because target may by now be another element than the main one, and
        // the caption has to match what will be opened.
        GetElementIDs(target, id, catalog);
        Action->SetCaption(catalog == kCatUsers && id == own ? W("История переписки")
                                                            : W("История переписки c ") + GetQuotedElementName(target));
        Action->SetShortCut(TextToShortCut("Shift+F4"));
        Action->SetImage("BTN_ACT_SEND_VIEW_MSG", 1);
        Action->SetEnabled(true);
        Action->SetVisible(true);
        return;
    }
}

// ---------------------------------------------------------------- bus

void TMsgManager::BusMessage(TObject*, TMessage& Message)
{
    switch (Message.Msg) {
        case RM_HISTORY_SYNCH_DONE:
            // Open tabs pick up the synchronised messages and the tray notices are rebuilt only if
            // one of the two values is positive. A synchronisation that brought nothing costs no
            // reloading.
            if (Message.WParam > 0 || Message.LParam > 0) {
                for (TFormMsg* w : FWindows)
                    for (int i = 0; i < w->TabCount(); ++i)
                        w->TabAt(i)->AppendNewMessages();
                RestoreUnreadSenders();
            }
            break;
        case RM_RUN_COMMAND: {
            // A Result other than 0 means that another listener has already handled the command.
            if (Message.Result != 0 || !Message.LParam)
                break;
            const std::string& text = *reinterpret_cast<const std::string*>(Message.LParam);
            const size_t at = text.find("?showhstrfrom=");
            if (at == std::string::npos)
                break;
            // The marker is 14 characters long. "?showhstrfrom=42&a=1" leaves "42&a=1", which is
            // cut at '&' to give 42; without an '&', the rest of the text is taken.
            const std::string rest = text.substr(at + 14);
            const int userId = std::atoi(rest.substr(0, rest.find('&')).c_str());
            if (TWTMsgTab* tab = FindTabOfUser(userId))
                tab->LoadConversation(-1);
            Message.Result = 1;
            break;
        }
        case RM_INFORMER_RUNNED:
            if (Message.WParam == 0 || Message.WParam == 5) {
                // Result is set only when an informer came with the message, so other listeners
                // still see an unhandled one otherwise.
                if (auto* info = reinterpret_cast<const TOneInformer*>(Message.LParam)) {
                    ShowMessageWindow(info->SenderId, false);
                    Message.Result = 1;
                }
            }
            break;
        case RM_IMAGE_CHANGED:
            // Presence and typing marks of the contacts.
            for (TFormMsg* w : FWindows) {
                w->RefreshTitle();
                w->RefreshStatusLine();
            }
            break;
        case RM_ONLINEOBJ_LOADED:
        case RM_ONLINEOBJ_CHANGED:
        case RM_ONLINEOBJ_RCVED_NOTMOD:
        case RM_TIMER_REMIND_UPDATE:
        case RM_GET_COUNT_ATTANTION_ON:
        case RM_GO_ALL_ATTANTION_ON:
        case RM_UPDATE_HOTBTN_POPUP_MENU:
            ObjectMessage(Message);
            break;
        case RM_NEW_HOUR:
            // Only tabs already loaded are rebuilt, in the configured history style. The others
            // have nothing on screen to bring up to date.
            if (Message.LParam != 0)
                for (TFormMsg* w : FWindows)
                    for (int i = 0; i < w->TabCount(); ++i)
                        if (w->TabAt(i)->Loaded)
                            w->TabAt(i)->LoadConversation(HistoryStyle);
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------- reminders and marks

TReminderCmp* TMsgManager::ReminderOf(TFormMsg* Window)
{
    return Window ? dynamic_cast<TReminderCmp*>(Window->FindComponent(kReminderCmpName)) : nullptr;
}

TAttentionOnCmp* TMsgManager::MarkOf(TFormMsg* Window)
{
    return Window ? dynamic_cast<TAttentionOnCmp*>(Window->FindComponent(kMarkCmpName)) : nullptr;
}

// The first call for a window creates its two components; later calls, made as the current contact
// changes, only point them to another key. The window is their owner, which is what lets
// ReminderOf and MarkOf find them and makes them go with the window.
void TMsgManager::BindContactMarks(TFormMsg* Window, TControl* MarkButton, TControl* ReminderButton, int UserId)
{
    if (!Window || UserId <= 0)
        return;
    TReminderCmp* reminder = ReminderOf(Window);
    if (!reminder) {
        reminder = new TReminderCmp(Window);
        reminder->SetName(kReminderCmpName);
        reminder->SetButton(dynamic_cast<TWTSpeedButton*>(ReminderButton));
        reminder->OnChange = TNotifyEvent(this, &TMsgManager::ReminderChanged);
    }
    TAttentionOnCmp* mark = MarkOf(Window);
    if (!mark) {
        mark = new TAttentionOnCmp(Window);
        mark->SetName(kMarkCmpName);
        mark->SetButton(dynamic_cast<TWTSpeedButton*>(MarkButton));
        mark->OnChange = TNotifyEvent(this, &TMsgManager::MarkChanged);
    }
    // The key is the id in decimal, for example "42". ReminderChanged and MarkChanged turn it back
    // into an id with atoi, so the format must stay a plain number.
    const std::string key = std::to_string(UserId);
    reminder->SetStorage(FReminders);
    reminder->SetStorageKey(key);
    mark->SetStorage(FMarks);
    mark->SetStorageKey(key);
}

void TMsgManager::ReminderChanged(TObject* Sender)
{
    auto* reminder = dynamic_cast<TReminderCmp*>(Sender);
    if (!reminder)
        return;
    // The user's element gets the new time at once, because RecheckTabReminderFlags reads it from
    // there and not from the component. Negative times become 0, which the check treats as no due
    // reminder.
    if (TUserElement* e = UserElementOf(std::atoi(reminder->StorageKey().c_str())))
        e->SetReminder(static_cast<uint32_t>(std::max<int64_t>(0, reminder->RemindTime())));
    RecheckTabReminderFlags();
}

void TMsgManager::MarkChanged(TObject* Sender)
{
    auto* mark = dynamic_cast<TAttentionOnCmp*>(Sender);
    if (!mark)
        return;
    // The element is updated before the windows refresh their icons, so that an icon drawn from it
    // shows the new mark.
    if (TUserElement* e = UserElementOf(std::atoi(mark->StorageKey().c_str())))
        e->SetAttentionOn(mark->MarkKind());
    // A "Не забыть!" mark changes a single window's icon.
    for (TFormMsg* w : FWindows)
        w->RefreshIcon();
}

void TMsgManager::RecheckTabReminderFlags()
{
    // A tab carries the reminder flag while its contact's reminder is due.
    const int64_t now = SyncBlinkNow();
    for (TFormMsg* w : FWindows)
        for (int i = 0; i < w->TabCount(); ++i) {
            TWTMsgTab* tab = w->TabAt(i);
            const TUserElement* e = UserElementOf(tab->UserId);
            // A reminder is due from its own second on: with a time of 1000, it is not due at 999
            // and is due at 1000. A time of 0 is never due.
            const bool due = e && e->HasReminder() && e->ReminderTime() > 0 &&
                             static_cast<int64_t>(e->ReminderTime()) <= now;
            // Only the reminder bit changes, so an unread flag on the same tab is kept. SetFlags
            // is then called only on a real difference, which spares the tabs that stay the same.
            const int flags = due ? (tab->Flags() | kTabReminder) : (tab->Flags() & ~kTabReminder);
            if (flags != tab->Flags())
                tab->SetFlags(flags);
        }
}

// A sender that carries no contact gives 0, and nothing is opened.
void TMsgManager::OnMenuOrTimer(TObject* Sender)
{
    if (const uint32_t user = OpenIPMMenuUser(Sender))
        ShowMessageWindow(static_cast<int>(user), false);
}

// Passes bus messages about reminders and marks to the functions that work on the stored objects.
// Those functions act on windows only through the hooks, which capture this and are built anew for
// each message.
void TMsgManager::ObjectMessage(TMessage& Message)
{
    TContactMarkHooks hooks;
    hooks.ReloadReminderButtons = [this] {
        for (TFormMsg* w : FWindows)
            if (TReminderCmp* r = ReminderOf(w))
                r->LoadFromStorage();
    };
    hooks.ReloadMarkButtons = [this] {
        for (TFormMsg* w : FWindows)
            if (TAttentionOnCmp* m = MarkOf(w))
                m->LoadFromStorage();
    };
    hooks.StartReminderTimer = [this] { FEvents->StartReminderTimer(1); };
    hooks.OpenHidden = [this](uint32_t id) { ShowMessageWindow(static_cast<int>(id), true); };
    hooks.IsActiveConversation = [this](uint32_t id) { return IsActiveConversationWith(static_cast<int>(id)); };
    hooks.FlagTabReminder = [this](uint32_t id) {
        if (TWTMsgTab* tab = FindTabOfUser(static_cast<int>(id)))
            tab->SetFlags(tab->Flags() | kTabReminder);
    };
    hooks.RecheckTabReminderFlags = [this] { RecheckTabReminderFlags(); };
    hooks.RefreshMarksButton = [] { UpdateHotButton(kHotMarks); };

    // LParam is an object pointer only in the object messages. The cast is made for all of them,
    // but the pointer is followed only in those cases.
    auto* object = reinterpret_cast<TOnlineObjInfo*>(Message.LParam);
    const auto type = static_cast<uint32_t>(Message.WParam);
    switch (Message.Msg) {
        case RM_ONLINEOBJ_LOADED:
        case RM_ONLINEOBJ_CHANGED: {
            // A change counts only when the server's copy was merged in;
            // a local change (a window's button) is the user's own.
            const bool byServer = Message.Msg == RM_ONLINEOBJ_LOADED ||
                                  (object && (object->Flags & kObjFlagMerging) != 0);
            // Both the type and the pointer have to match, so an object of the same type from
            // elsewhere is not applied. A local change to reminders needs nothing here, as
            // ReminderChanged has already dealt with it.
            if (type == kObjReminders && object == FReminders && byServer) {
                ApplyReminders(FReminders, Users(), hooks);
            } else if (type == kObjAttentionMarks && object == FMarks) {
                // After a local mark change only the hot button is refreshed. Applying the whole
                // object is left to loads and server merges.
                if (byServer)
                    ApplyAttentionMarks(FMarks, Users(), hooks);
                else
                    hooks.RefreshMarksButton();
            } else if (type == kObjSeenNotes && object == FSeenNotes) {
                for (TFormMsg* w : FWindows)
                    w->RefreshTitle();
            }
            break;
        }
        case RM_ONLINEOBJ_RCVED_NOTMOD:
            // An unchanged server copy brings no merge and so no call to ApplyReminders, but the
            // reminder timer still has to be started.
            if (type == kObjReminders && object == FReminders)
                hooks.StartReminderTimer();
            break;
        case RM_TIMER_REMIND_UPDATE: {
            TCatalogUsers* users = Users();
            if (!FReminders || !users || !FList)
                break;
            // The check is told whether the contact list and the reminder object have been loaded,
            // since reminders may arrive before either is complete. Its answer goes back to the
            // sender in Result.
            Message.Result = static_cast<LRESULT>(CheckContactReminders(
                    static_cast<int64_t>(Message.WParam), FReminders, users, FList->Loaded(),
                    (FReminders->Marks & kObjMarkLoaded) != 0, hooks));
            break;
        }
        case RM_GET_COUNT_ATTANTION_ON:
            // Result is both input and output: the value found so far goes in, so answers from
            // several listeners combine instead of overwriting one another.
            Message.Result = LowestAttentionKind(Users(), static_cast<int>(Message.Result));
            break;
        case RM_GO_ALL_ATTANTION_ON:
            if (TKYVForm* hub = KYVForm(); hub && hub->MainWindow()) {
                // Several windows may open in a row here. The raised counter makes them quiet, so
                // they do not each come to the front.
                ++FQuiet;
                for (uint32_t id : ContactsWithMark(Users(), 1))
                    ShowMessageWindow(static_cast<int>(id), false);
                --FQuiet;
            }
            break;
        case RM_UPDATE_HOTBTN_POPUP_MENU:
            if (Message.WParam == kHotMarks) {
                // Counted even when there is no hot bar to fill, which tells the sender that this
                // menu has an owner.
                ++Message.Result;
                if (THotBar* bar = HotBar())
                    FillAttentionMenu(
                            Users(),
                            [bar](const std::string& Name, const std::string& Caption, TMenuItem* Parent,
                                  TNotifyEvent OnClick, int Image) -> TMenuItem* {
                                // FillAttentionMenu marks a separator by the caption "-", while
                                // the hot bar has a call of its own for it, so the two are matched
                                // here.
                                if (Caption == "-")
                                    return bar->AddMenuSeparator(Parent);
                                return bar->AddMenuItem(Name, Caption, Parent, OnClick, Image);
                            },
                            TNotifyEvent(this, &TMsgManager::OnMenuOrTimer));
            }
            break;
        default:
            break;
    }
}
