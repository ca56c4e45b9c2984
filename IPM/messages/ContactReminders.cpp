/*
 * Reminder times and mark kinds are copied from two tagged online objects onto the catalogue's
 * contacts, and the check, the lists and the menu then work from those copies. Reminder texts are
 * not copied; they are looked up in the object when a notification is built. An Apply function
 * therefore has to run after its object changes and before the contacts are read. Nothing is kept
 * here between calls: the check returns the next time to ask, and its caller keeps the timer.
 */
#include "IPM/messages/ContactReminders.h"

#include <algorithm>

#include "SDK/gui/ImageRegistry.h"
#include "catalogue/Catalogs.h"
#include "controls/AttentionMarks.h"
#include "controls/MarkValues.h"
#include "controls/SyncBlinker.h"
#include "controls/TrayInformers.h"
#include "platform/ui/menus.h"
#include "session/OnlineObjects.h"

namespace {

template <class F>
void ForEachUser(TCatalogUsers* Users, F&& Call)
{
    if (!Users) return;
    for (int i = 0; i < Users->Count(); ++i)
        if (auto* user = dynamic_cast<TUserElement*>(Users->GetItem(i)); user && user->ID() > 0) Call(user);
}

void Run(const std::function<void()>& F)
{
    if (F) F();
}

}  // namespace

void ApplyReminders(TOnlineObjInfo* Reminders, TCatalogUsers* Users, const TContactMarkHooks& Hooks)
{
    if (!Reminders) return;
    Reminders->BeginUpdate();
    const int64_t now = SyncBlinkNow();
    ForEachUser(Users, [&](TUserElement* user) {
        int64_t value = 0;
        std::string text;
        ReadReminderValues(Reminders->Tags().ReadValue(std::to_string(user->ID())), {}, value, text);
        const auto time = static_cast<uint32_t>(value);
        // An unchanged time also skips the tray removal. A changed text alone needs no work here,
        // since ReminderText reads it from the object.
        if (time == user->ReminderTime()) return;
        user->SetReminder(time);
        if (time == 0 || static_cast<int64_t>(time) > now)
            RemoveTrayNotification(user->ID(), kReminderTrayKind, 0, 0);
    });
    Run(Hooks.ReloadReminderButtons);
    // Has to come before EndUpdate, while the lock is still held, so that the counted changes are
    // gone when the lock opens.
    Reminders->ResetChangeCount();
    Reminders->EndUpdate();
    Run(Hooks.StartReminderTimer);
}

std::string ReminderText(const TOnlineObjInfo* Reminders, uint32_t UserId)
{
    if (!Reminders) return std::string();
    int64_t time = 0;
    std::string text;
    ReadReminderValues({}, Reminders->Tags().ReadValue("xmsg" + std::to_string(UserId)), time, text);
    return text;
}

// A time equal to Now is already due. With Now 1000 and reminders at 900, 1300 and 1200, the first
// is handled and 1200 is returned. Due reminders are not cleared here, so one that is still set is
// handled again by the next check, and it does not count towards the returned time.
int64_t CheckContactReminders(int64_t Now, const TOnlineObjInfo* Reminders, TCatalogUsers* Users, bool ListLoaded,
                              bool ObjectLoaded, const TContactMarkHooks& Hooks)
{
    if (!Reminders || !Users) return 0;
    if (!ListLoaded || !ObjectLoaded) return Now + kReminderRetrySeconds;
    int64_t next = 0;
    ForEachUser(Users, [&](TUserElement* user) {
        if (!user->HasReminder()) return;
        const int64_t time = user->ReminderTime();
        if (time > Now) {
            if (next == 0 || time < next) next = time;
            return;
        }
        const auto id = static_cast<uint32_t>(user->ID());
        if (Hooks.OpenHidden) Hooks.OpenHidden(id);
        // Without the IsActiveConversation hook the contact counts as not active and gets its
        // notification.
        if (!(Hooks.IsActiveConversation && Hooks.IsActiveConversation(id)))
            AddTrayNotification(user->ID(), kReminderTrayKind, 0, 0, ReminderText(Reminders, id));
        if (Hooks.FlagTabReminder) Hooks.FlagTabReminder(id);
    });
    Run(Hooks.RecheckTabReminderFlags);
    return next;
}

void ApplyAttentionMarks(const TOnlineObjInfo* Marks, TCatalogUsers* Users, const TContactMarkHooks& Hooks)
{
    if (!Marks || !Users) return;
    Users->BeginStatusUpdate();
    ForEachUser(Users, [&](TUserElement* user) {
        const int kind = FirstFieldToInt(Marks->Tags().ReadValue(std::to_string(user->ID())));
        // The range is tested before the cast because a kind of 300 would otherwise wrap to 44 and
        // show as a mark.
        user->SetAttentionOn(kind >= 0 && kind <= 255 ? static_cast<uint8_t>(kind) : 0);
    });
    Users->EndStatusUpdate();
    Run(Hooks.ReloadMarkButtons);
    Run(Hooks.RefreshMarksButton);
}

int LowestAttentionKind(TCatalogUsers* Users, int Answer)
{
    ForEachUser(Users, [&](TUserElement* user) {
        const int kind = user->AttentionOn();
        if (kind != 0 && (Answer == 0 || kind < Answer)) Answer = kind;
    });
    return Answer;
}

// Kind 0 gives the contacts that have no mark.
std::vector<uint32_t> ContactsWithMark(TCatalogUsers* Users, uint8_t Kind)
{
    std::vector<uint32_t> ids;
    ForEachUser(Users, [&](TUserElement* user) {
        if (user->AttentionOn() == Kind) ids.push_back(static_cast<uint32_t>(user->ID()));
    });
    return ids;
}

int FillAttentionMenu(TCatalogUsers* Users, const TAddMenuItem& Add, TNotifyEvent OnClick)
{
    if (!Add) return 0;
    int added = 0;
    for (uint8_t kind : {uint8_t(1), uint8_t(2), uint8_t(3)}) {
        TMenuItem* folder = GetAttentionFolderMenuItem(kind);
        int here = 0;
        ForEachUser(Users, [&](TUserElement* user) {
            if (user->AttentionOn() != kind) return;
            const int image = GetResImageIndex(user->GetStatusImageKey(), user->Status());
            TMenuItem* item =
                Add("miOpenIPM_" + std::to_string(user->ID()), user->GetName(), folder, OnClick, image);
            if (!item) return;
            item->SetGroupIndex(1);
            // OpenIPMMenuUser takes the contact from this tag, not from the digits in the name.
            item->SetTag(user->ID());
            ++here;
        });
        if (here > 0) Add("", "-", folder, nullptr, -1);
        added += here;
    }
    return added;
}

uint32_t OpenIPMMenuUser(TObject* Sender)
{
    auto* item = dynamic_cast<TMenuItem*>(Sender);
    // The name must begin with the prefix. Separators have an empty name and so answer 0.
    if (!item || item->Name().rfind("miOpenIPM", 0) != 0 || item->Tag() <= 0) return 0;
    return static_cast<uint32_t>(item->Tag());
}
