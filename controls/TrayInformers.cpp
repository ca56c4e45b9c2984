// The notifier of pending things, its blinking tray icon and the functions
// the subsystems call.

#include "controls/TrayInformers.h"

#include <algorithm>

#include "SDK/KYVEvents.h"
#include "SDK/UnitLog.h"
#include "SDK/gui/ImageRegistry.h"
#include "catalogue/BaseCatalog.h"
#include "platform/core/cp1251.h"
#include "platform/ui/dialogs.h"

namespace {

// The one TInformers of the process: AcquireInformers creates it and the last ReleaseInformers
// deletes it. While it is null, the process-wide functions at the end do nothing and report false
// or -1, so subsystems may call them before it exists and after it is gone.
TInformers* g_informers = nullptr;
// Not owned; a raw pointer set through SetTrayUsersCatalog and read when a message's default text
// needs its sender's name.
TBaseCatalog* g_users = nullptr;

// How long a balloon shown without a tray stays, per second asked.
constexpr int kMsPerSecond = 1000;

struct TKindInfo {
    const char* text;   // UTF-8 here, windows-1251 when used
    const char* strip;  // nullptr: no picture
    int frame;          // -1: the icon resource of that name
};

// The notification kinds 0..7: default text and picture.
const TKindInfo kKinds[] = {
    {"Есть новые сообщения", "IPM_INFORMERS", 1},
    {"Есть новые сообщения по задачам", "MINITASK", -1},
    {"Получено сообщение регистрации", "IPM_INFORMERS", 0},
    {"Вам звонили", "IPM_INFORMERS", 2},
    {"Есть важные объявления", "IPM_INFORMERS", 3},
    {"Истекло время напоминания", "BTN_ALARMS", 1},
    {"Истекло время напоминания в задаче", "BTN_ALARMS", 1},
    {"Истекло время напоминания в заметке", "BTN_ALARMS", 1},
};
constexpr size_t kKindCount = sizeof(kKinds) / sizeof(kKinds[0]);

// These four fields are the identity of an entry. Text and picture are left out, which is why
// adding the same thing with a new text updates the entry instead of making a second one.
bool SameInformer(const TOneInformer& n, int32_t senderId, uint8_t kind, int32_t id1, int32_t id2)
{
    return n.SenderId == senderId && n.Kind == kind && n.Id1 == id1 && n.Id2 == id2;
}

}  // namespace

// ---- TOneInformer -------------------------------------------------------

std::string TOneInformer::InformerText() const
{
    return Text.empty() ? InformerKindText(Kind, SenderId) : Text;
}

int TOneInformer::InformerImage() const
{
    return ImageIndex >= 0 ? ImageIndex : InformerKindImage(Kind);
}

// Kinds past the table, 8 and up, get a generic text, so a kind added without a table row still
// shows something.
std::string TOneInformer::InformerKindText(uint8_t kind, int32_t senderId)
{
    if (kind >= kKindCount)
        return W("Новое событие");
    std::string text = W(kKinds[kind].text);
    if (kind == kInformerMessages && senderId > 0) {
        try {
            std::string name;
            if (g_users)
                name = GetElementName(g_users->FindElement(senderId));
            // Assigned only after the lookup has succeeded, so an exception from the catalogue
            // leaves the kind's default text in place.
            text = W("Сообщение от ") + name;
        } catch (...) {
            // the plain text stays
        }
    }
    return text;
}

int TOneInformer::InformerKindImage(uint8_t kind)
{
    if (kind >= kKindCount || !kKinds[kind].strip)
        return -1;
    return GetResImageIndex(kKinds[kind].strip, kKinds[kind].frame);
}

// ---- TWBlinkTrayIcon ----------------------------------------------------

TWBlinkTrayIcon::TWBlinkTrayIcon(TComponent* AOwner)
    : TWTrayIcon(AOwner), FBlinker(std::make_unique<TSyncWndBlink>())
{
    // The blinker has no window, and TSyncWndBlink refuses to switch on with neither window nor
    // handler, so this must be assigned before the first SetBlinking(true).
    FBlinker->OnBlink = TNotifyEvent(this, &TWBlinkTrayIcon::BlinkStep);
}

// Destroying the blinker clears its handler and unregisters it, so no tick reaches the icon while
// the rest of it is taken down.
TWBlinkTrayIcon::~TWBlinkTrayIcon() { FBlinker.reset(); }

// Both indexes point into the old list, so they are dropped and the alert ends; callers set the
// pictures again after changing the list.
void TWBlinkTrayIcon::SetImageList(TImageList* list)
{
    FStatusImage = -1;
    FAlertImage = -1;
    SetAlert(false);
    ReplaceComponentRef(FImageList, list);
    RefreshIcon();
}

// With a list, an index outside it becomes -1: for 4 pictures, 3 stays and 4 turns into -1.
// Without a list there is nothing to check against and the index passes unchanged.
int TWBlinkTrayIcon::ValidImageIndex(int index) const
{
    if (!FImageList || index < 0)
        return index;
    return index < FImageList->Count() ? index : -1;
}

void TWBlinkTrayIcon::SetStatusImage(int index)
{
    index = ValidImageIndex(index);
    if (index == FStatusImage)
        return;
    FStatusImage = index;
    RefreshIcon();
}

void TWBlinkTrayIcon::SetAlertImage(int index)
{
    index = ValidImageIndex(index);
    if (index != FAlertImage)
        FAlertImage = index;
    // Keeps the rule that an alert is on only while it has a picture; SetAlert enforces the same
    // rule from its side.
    if (index < 0) {
        FAlertOn = false;
        FBlinker->SetBlinking(false);
    }
    RefreshIcon();
}

void TWBlinkTrayIcon::SetAlert(bool on)
{
    on = on && FAlertImage >= 0;
    if (on == FAlertOn)
        return;
    // Shows the alert half at once instead of waiting up to 600 ms for the next tick.
    if (on)
        FPhase = true;
    FAlertOn = on;
    FBlinker->SetBlinking(on);
    RefreshIcon();
}

// During an alert the halves alternate between alert and status picture. The result may be -1, and
// UpdateIcon then falls back to the base class's icon.
int TWBlinkTrayIcon::CurrentImageIndex() const
{
    return FAlertOn && FPhase ? FAlertImage : FStatusImage;
}

void TWBlinkTrayIcon::UpdateIcon()
{
    // While the animation runs, the base class chooses the picture; the list pictures, alert
    // included, wait until it stops.
    if (!Animate()) {
        const int index = CurrentImageIndex();
        if (index >= 0 && FImageList) {
            QImage picture = FImageList->Image(index);
            if (!picture.isNull()) {
                SetCurrentPicture(picture);
                return;
            }
        }
    }
    TWTrayIcon::UpdateIcon();
}

void TWBlinkTrayIcon::BlinkStep(TObject*)
{
    // Taken from the common blinker rather than toggled here, which keeps the icon in step with
    // everything else that blinks.
    FPhase = FBlinker->Phase();
    RefreshIcon();
    if (OnBlink)
        OnBlink(this, FPhase);
}

void TWBlinkTrayIcon::Notification(TComponent* AComponent, TOperation Operation)
{
    TWTrayIcon::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FImageList) {
        FImageList = nullptr;  // gone: the references must not be released
        SetImageList(nullptr);
    }
}

// ---- TInformers ---------------------------------------------------------

TInformers::TInformers()
{
    // Taken before the shared image list is used below and given back in the destructor.
    AddRefRecourceImages();
    FIcon = std::make_unique<TWBlinkTrayIcon>();
    FIcon->OnClick = TNotifyEvent(this, &TInformers::IconClick);
    FIcon->OnDblClick = TNotifyEvent(this, &TInformers::IconDblClick);
    FIcon->OnBlink = TEvent<TObject*, bool>(this, &TInformers::IconBlink);
    try {
        TIcon icon;
        LoadIconFromResource(&icon, "APPMNICON");
        FIcon->SetIcon(&icon);
    } catch (...) {
        // the icon stays empty; the rest goes on
    }
    FIcon->SetVisible(true);
    FIcon->SetImageList(GetResImageList());
    try {
        FAnimateImages = std::make_unique<TImageList>();
        if (AddBitmapFromResource("LINE_CONNECTING_TRAY", FAnimateImages.get()) >= 0)
            FIcon->SetAnimateImages(FAnimateImages.get());
    } catch (...) {
        // no connecting animation
    }
}

TInformers::~TInformers()
{
    // The icon goes before the animation images it was given, and the reference to the shared
    // images is released last.
    FList.clear();
    FIcon.reset();
    FAnimateImages.reset();
    RemoveRefRecourceImages();
}

// Add keeps the four fields unique, so there is at most one match. The list still owns the result,
// which is valid until that entry is removed.
TOneInformer* TInformers::Find(int32_t senderId, uint8_t kind, int32_t id1, int32_t id2) const
{
    for (auto it = FList.rbegin(); it != FList.rend(); ++it)
        if (SameInformer(**it, senderId, kind, id1, id2))
            return it->get();
    return nullptr;
}

// The list is ordered oldest to newest, so the walk starts at the back. Sender 0 matches every
// entry and gives the newest of all.
TOneInformer* TInformers::FindNewest(int32_t senderId) const
{
    for (auto it = FList.rbegin(); it != FList.rend(); ++it)
        if (senderId == 0 || (*it)->SenderId == senderId)
            return it->get();
    return nullptr;
}

// True only for a new entry; a repeated one takes the new text, moves to the back and gives false.
bool TInformers::Add(int32_t senderId, uint8_t kind, int32_t id1, int32_t id2, const std::string& text)
{
    TOneInformer* n = Find(senderId, kind, id1, id2);
    const bool isNew = n == nullptr;
    if (n) {
        n->Text = text;
        auto it = std::find_if(FList.begin(), FList.end(), [n](const auto& p) { return p.get() == n; });
        // Moves one entry to the back and keeps the order of the others: A B C D with B repeated
        // becomes A C D B. Only the owning pointers move, so n stays valid.
        std::rotate(it, it + 1, FList.end());  // it becomes the newest
    } else {
        auto fresh = std::make_unique<TOneInformer>();
        fresh->SenderId = senderId;
        fresh->Text = text;
        fresh->Kind = kind;
        fresh->Id1 = id1;
        fresh->Id2 = id2;
        n = fresh.get();
        FList.push_back(std::move(fresh));
    }
    NotifySender(senderId, n);
    UpdateIcon();
    return isNew;
}

int TInformers::Remove(int32_t senderId, uint8_t kind, int32_t id1, int32_t id2)
{
    int count = 0;
    try {
        // Walking down means an erase shifts only entries already visited; an empty list ends the
        // loop at once.
        for (size_t i = FList.size(); i-- > 0;) {
            if (!SameInformer(*FList[i], senderId, kind, id1, id2))
                continue;
            // Held here past the erase so its sender can still be read, while FindNewest no longer
            // sees it.
            std::unique_ptr<TOneInformer> n = std::move(FList[i]);
            FList.erase(FList.begin() + ptrdiff_t(i));
            if (n->SenderId > 0)
                NotifySender(n->SenderId, FindNewest(n->SenderId));
            ++count;
        }
    } catch (...) {
        // Entries removed before the exception are really gone, so the icon is brought up to date
        // before the exception goes on.
        if (count > 0)
            UpdateIcon();
        throw;
    }
    if (count > 0)
        UpdateIcon();
    return count;
}

// Gives -1 when nothing is pending for the sender, otherwise the answer from the bus. The entry
// counts as handled whatever the answer is.
int TInformers::Open(int32_t senderId)
{
    TOneInformer* found = FindNewest(senderId);
    if (!found)
        return -1;
    auto it = std::find_if(FList.begin(), FList.end(), [found](const auto& p) { return p.get() == found; });
    std::unique_ptr<TOneInformer> n = std::move(*it);
    // Taken out before the message goes round, so a handler that adds, removes or opens entries
    // cannot disturb this one. The local n keeps it alive for the handlers, which must not hold
    // the pointer after they return.
    FList.erase(it);
    const int result = int(SendBusMessageUntilAnswered(RM_INFORMER_RUNNED, WPARAM(n->Kind), LPARAM(n.get())));
    const int32_t sender = n->SenderId;
    n.reset();
    if (sender > 0)
        NotifySender(sender, FindNewest(sender));
    UpdateIcon();
    return result;
}

// Posts the picture index rather than the entry, which may be freed before the message arrives. No
// entry means -1, the sign that nothing is left for this sender; sender 0 without a sender in the
// entry posts nothing.
void TInformers::NotifySender(int32_t senderId, const TOneInformer* n)
{
    if (n && senderId == 0)
        senderId = n->SenderId;
    if (senderId != 0)
        PostBusMessage(RM_INFORMER_UPDATE, WPARAM(senderId), LPARAM(n ? n->InformerImage() : -1));
}

void TInformers::UpdateIcon()
{
    try {
        FSenderFlag = std::any_of(FList.begin(), FList.end(), [](const auto& p) { return p->SenderId > 0; });
        TOneInformer* n = FList.empty() ? nullptr : FList.back().get();
        if (n) {
            // Comes before SetAlert, which refuses to switch on without a picture. An entry whose
            // picture is -1 therefore changes the tip but does not blink.
            FIcon->SetAlertImage(n->InformerImage());
            const std::string text = n->InformerText();
            FIcon->SetHint(FBaseHint.empty() ? text : FBaseHint + "\r\n" + text);
        } else {
            FIcon->SetHint(FBaseHint);
        }
        FIcon->SetAlert(n != nullptr);
    } catch (...) {
        // the previous picture and tip stay
    }
}

// Registration entries survive, so the icon can still be alerting afterwards.
void TInformers::Clear()
{
    for (size_t i = FList.size(); i-- > 0;) {
        if (FList[i]->Kind == kInformerRegistration)
            continue;
        FList.erase(FList.begin() + ptrdiff_t(i));
        UpdateIcon();
    }
}

void TInformers::IconClick(TObject* Sender)
{
    if (Sender == FIcon.get() && OnIconClick)
        OnIconClick(this);
}

void TInformers::IconDblClick(TObject*)
{
    // A negative result normally means the list was empty, and the double click is then passed on
    // to the owner.
    if (Open(0) < 0 && OnIconDblClickEmpty)
        OnIconDblClickEmpty(this);
}

void TInformers::IconBlink(TObject*, bool phase)
{
    FLastBlinkPhase = phase;
    // FSenderFlag comes from the last UpdateIcon: senders blink only while some entry has a
    // positive sender id.
    if (OnSenderBlink && FSenderFlag)
        OnSenderBlink(this, phase);
}

// ---- process-wide functions ---------------------------------------------

TInformers* Informers() { return g_informers; }

// Counted: every call needs one matching ReleaseInformers.
TInformers* AcquireInformers()
{
    if (!g_informers)
        g_informers = new TInformers;
    ++g_informers->UserCount;
    return g_informers;
}

void ReleaseInformers()
{
    if (!g_informers)
        return;
    if (--g_informers->UserCount <= 0) {
        TInformers* n = g_informers;
        // Cleared before the delete, so calls made during destruction find no notifier instead of
        // a half-destroyed one.
        g_informers = nullptr;
        delete n;
    }
}

// False means either that the entry was already there or that no notifier exists.
bool AddTrayNotification(int32_t senderId, uint8_t kind, int32_t id1, int32_t id2, const std::string& text)
{
    return g_informers && g_informers->Add(senderId, kind, id1, id2, text);
}

// Gives -1 without a notifier, which differs from 0, nothing matched.
int RemoveTrayNotification(int32_t senderId, uint8_t kind, int32_t id1, int32_t id2)
{
    return g_informers ? g_informers->Remove(senderId, kind, id1, id2) : -1;
}

void ClearTrayNotifications()
{
    if (g_informers)
        g_informers->Clear();
}

void SetTrayHint(const std::string& text)
{
    if (!g_informers)
        return;
    g_informers->SetBaseHint(text);
    // The tip joins the base hint and the newest entry's text, so it has to be rebuilt here.
    g_informers->UpdateIcon();
}

void SetTrayStatusImage(int index)
{
    if (g_informers)
        g_informers->Icon()->SetStatusImage(index);
}

void SetTrayPopupMenu(TPopupMenu* menu)
{
    if (g_informers)
        g_informers->Icon()->SetPopupMenu(menu);
}

void SetTrayDropDownMenu(TPopupMenu* menu)
{
    if (g_informers)
        g_informers->Icon()->SetDropDownMenu(menu);
}

void SetTrayAnimate(bool on)
{
    if (g_informers)
        g_informers->Icon()->SetAnimate(on);
}

// True when the text was handed to the tray, the desktop or a message dialog; false when it only
// reached the log, the tray refused it or there is no notifier. The click handler is used only
// with a tray.
bool ShowTrayBalloon(const std::string& title, const std::string& text, bool error, int seconds,
                     TNotifyEvent onClick)
{
    if (!g_informers)
        return false;
    if (TrayBackend()->Available())
        return g_informers->Icon()->ShowBalloon(title, text, error ? kBalloonError : kBalloonInfo,
                                                seconds, onClick);
    // No tray to hold a balloon: the desktop's notifications; else an error
    // still reaches the user as a message, and anything else the log.
    if (NotifyDesktop(title, text, error, std::clamp(seconds, 0, 255) * kMsPerSecond))
        return true;
    // Reached only when the desktop did not take it; errors are logged too, before their dialog.
    WriteLog(title + ": " + text, 0);
    if (!error)
        return false;
    PostMessageDialog(title, text, mtError);
    return true;
}

bool HideTrayBalloon()
{
    return g_informers && g_informers->Icon()->HideBalloon();
}

// Hiding and showing puts the icon into the tray anew; one that is hidden on purpose stays hidden.
void RefreshTrayIcon()
{
    if (!g_informers || !g_informers->Icon()->Visible())
        return;
    g_informers->Icon()->SetVisible(false);
    g_informers->Icon()->SetVisible(true);
}

// The catalogue must outlive its use here; passing nullptr ends the name lookup.
void SetTrayUsersCatalog(TBaseCatalog* users) { g_users = users; }
