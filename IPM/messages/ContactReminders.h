#pragma once
// Reminders and attention marks on contacts: the reminders object (type
// 36/3: tag <user id> the time on the local scale, tag "xmsg"<user id> the
// text) and the attention marks object (type 37/3: tag <user id> the kind,
// ";" and the note) copied into the users catalogue, the reminder check
// that opens due conversations, and the marked contacts of the hot bar's
// marks button and menu.
//
// The message manager owns both objects and calls these on its bus
// messages; what it does with its windows comes in as hooks (an empty hook
// leaves its step out). GUI thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/object.h"

class TCatalogUsers;
class TMenuItem;
class TOnlineObjInfo;
class TUserElement;

constexpr uint32_t kContactRemindersTypeCode = (36u << 8) | 3u;
constexpr uint32_t kContactMarksTypeCode = (37u << 8) | 3u;
// The tray notification kind of a due contact reminder.
constexpr uint8_t kReminderTrayKind = 5;
// The reminder check's answer while the list or the object is not loaded:
// ask again this many seconds later.
constexpr int64_t kReminderRetrySeconds = 10;

struct TContactMarkHooks {
    // Every open message window reloads its reminder (mark) button.
    std::function<void()> ReloadReminderButtons;
    std::function<void()> ReloadMarkButtons;
    // The manager's reminder timer (first check 1.5 s later).
    std::function<void()> StartReminderTimer;
    // A due reminder: the contact's conversation opened hidden, whether it
    // is the active conversation, and its tab's reminder flag.
    std::function<void(uint32_t UserId)> OpenHidden;
    std::function<bool(uint32_t UserId)> IsActiveConversation;
    std::function<void(uint32_t UserId)> FlagTabReminder;
    // Every tab window re-evaluates the reminder flags of its tabs.
    std::function<void()> RecheckTabReminderFlags;
    // The hot bar's marks button (UpdateHotButton with kind 1).
    std::function<void()> RefreshMarksButton;
};

// The reminders object into the contacts, inside one update lock of the
// object whose counted changes are then dropped (applying sends nothing
// back); a reminder that went away or into the future loses its tray
// notification. Then the windows reload and the reminder timer starts.
void ApplyReminders(TOnlineObjInfo* Reminders, TCatalogUsers* Users, const TContactMarkHooks& Hooks);
// The reminder text of a contact; empty without the object.
std::string ReminderText(const TOnlineObjInfo* Reminders, uint32_t UserId);
// The reminder check at Now (local scale): the next time to ask, 0 for
// none. Not loaded yet: Now + 10. Each due reminder opens its conversation
// hidden, gets a tray notification (unless it is the active conversation)
// and flags its tab.
int64_t CheckContactReminders(int64_t Now, const TOnlineObjInfo* Reminders, TCatalogUsers* Users, bool ListLoaded,
                              bool ObjectLoaded, const TContactMarkHooks& Hooks);

// The attention marks object into the contacts in one status update of the
// catalogue; then the windows reload and the marks button refreshes.
void ApplyAttentionMarks(const TOnlineObjInfo* Marks, TCatalogUsers* Users, const TContactMarkHooks& Hooks);
// RM_GET_COUNT_ATTANTION_ON: the answer lowered to the smallest non-zero
// kind of all contacts (an answer of 0 is replaced).
int LowestAttentionKind(TCatalogUsers* Users, int Answer);
// The contacts whose mark has the kind, in catalogue order.
std::vector<uint32_t> ContactsWithMark(TCatalogUsers* Users, uint8_t Kind);

// Adds one item to the hot bar's menu: (name, caption, parent or nullptr
// for the top level, click, image) -> the item (THotBar::AddMenuItem).
using TAddMenuItem =
    std::function<TMenuItem*(const std::string&, const std::string&, TMenuItem*, TNotifyEvent, int)>;
// RM_UPDATE_HOTBTN_POPUP_MENU for the marks button: for kinds 1, 2, 3 one
// entry per marked contact ("miOpenIPM_<id>", the contact's name, its
// status picture, group index 1, tag the id, OnClick) under the kind's
// folder (GetAttentionFolderMenuItem; kind 1 at the top level), a separator
// after each kind that got entries. Answers the entries added.
int FillAttentionMenu(TCatalogUsers* Users, const TAddMenuItem& Add, TNotifyEvent OnClick);
// The contact of a clicked "miOpenIPM..." entry; 0 for anything else.
uint32_t OpenIPMMenuUser(TObject* Sender);
