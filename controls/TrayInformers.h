#pragma once
// Tray notifications: the pending things that wait for the user (new
// messages, task messages, a missed call, important notices, expired
// reminders), shown through the client's one tray icon. The icon blinks
// between the user's status picture and the newest notification's picture,
// the tool tip shows the newest notification's text under the base hint,
// and a double click opens the newest one by handing it over the event bus
// (RM_INFORMER_RUNNED) to the subsystem that answers for its kind.
//
// Subsystems use only the process-wide functions below (AddTrayNotification,
// RemoveTrayNotification, ...); each does nothing (or answers false / -1)
// while no notifier exists. GUI thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "controls/SyncBlinker.h"
#include "controls/WTTrayIcon.h"

class TBaseCatalog;

// Notification kinds.
inline constexpr uint8_t kInformerMessages = 0;
inline constexpr uint8_t kInformerTaskMessages = 1;
inline constexpr uint8_t kInformerRegistration = 2;
inline constexpr uint8_t kInformerMissedCall = 3;
inline constexpr uint8_t kInformerNotices = 4;
inline constexpr uint8_t kInformerReminder = 5;
inline constexpr uint8_t kInformerTaskReminder = 6;
inline constexpr uint8_t kInformerNoteReminder = 7;

// One pending notification. Two are the same when sender id, kind, id 1 and
// id 2 are all equal. Listeners of RM_INFORMER_RUNNED read it (LParam) and
// do not keep it.
class TOneInformer : public TObject {
public:
    int32_t SenderId = 0;   // a user id, 0 for none
    std::string Text;       // may be empty: the kind's text is shown then
    uint8_t Kind = 0;
    int32_t Id2 = 0;
    int32_t Id1 = 0;
    int ImageIndex = -1;    // -1: the kind's picture

    std::string InformerText() const;
    int InformerImage() const;
    // The kind's default text; kind 0 with a sender names the sender.
    static std::string InformerKindText(uint8_t kind, int32_t senderId);
    // The kind's picture in the image registry; -1 outside 0..7.
    static int InformerKindImage(uint8_t kind);
};

// The client's tray icon: a tray icon that blinks in the common phase
// between the status picture and the alert picture of the shared list.
class TWBlinkTrayIcon : public TWTrayIcon {
public:
    explicit TWBlinkTrayIcon(TComponent* AOwner = nullptr);
    ~TWBlinkTrayIcon() override;

    TImageList* ImageList() const { return FImageList; }
    // Resets both pictures and the alert.
    void SetImageList(TImageList* list);
    int StatusImage() const { return FStatusImage; }
    void SetStatusImage(int index);
    int AlertImage() const { return FAlertImage; }
    void SetAlertImage(int index);
    bool AlertOn() const { return FAlertOn; }
    // On only with an alert picture.
    void SetAlert(bool on);
    bool Phase() const { return FPhase; }
    // The alert picture in the alert half of a blink, else the status one.
    int CurrentImageIndex() const;
    // An index the list holds, or -1 (negative ones and no list: unchanged).
    int ValidImageIndex(int index) const;
    TSyncWndBlink* Blinker() const { return FBlinker.get(); }
    // One blink tick (the blinker's handler).
    void BlinkStep(TObject* Sender);

    TEvent<TObject*, bool> OnBlink;

protected:
    void UpdateIcon() override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    int FStatusImage = -1;
    int FAlertImage = -1;
    TImageList* FImageList = nullptr;
    std::unique_ptr<TSyncWndBlink> FBlinker;
    bool FAlertOn = false;
    bool FPhase = false;
};

class TInformers : public TComponent {
public:
    TInformers();
    ~TInformers() override;

    bool Add(int32_t senderId, uint8_t kind, int32_t id1, int32_t id2, const std::string& text);
    int Remove(int32_t senderId, uint8_t kind, int32_t id1, int32_t id2);
    // Opens the newest notification (of that sender, or of all with 0):
    // the bus answer, -1 when none is pending.
    int Open(int32_t senderId);
    TOneInformer* FindNewest(int32_t senderId) const;
    TOneInformer* Find(int32_t senderId, uint8_t kind, int32_t id1, int32_t id2) const;
    // Alert picture, tool tip and blinking from the newest notification.
    void UpdateIcon();
    // Deletes every notification but registration messages, newest first.
    void Clear();

    const std::string& BaseHint() const { return FBaseHint; }
    void SetBaseHint(const std::string& hint) { FBaseHint = hint; }
    int UserCount = 0;
    // Pending notifications, oldest first (owned).
    const std::vector<std::unique_ptr<TOneInformer>>& List() const { return FList; }
    bool SenderFlag() const { return FSenderFlag; }
    bool LastBlinkPhase() const { return FLastBlinkPhase; }
    TWBlinkTrayIcon* Icon() const { return FIcon.get(); }
    TImageList* AnimateImages() const { return FAnimateImages.get(); }

    TNotifyEvent OnIconClick;
    TNotifyEvent OnIconDblClickEmpty;
    TEvent<TObject*, bool> OnSenderBlink;

    void IconClick(TObject* Sender);
    void IconDblClick(TObject* Sender);
    void IconBlink(TObject* Sender, bool phase);

private:
    void NotifySender(int32_t senderId, const TOneInformer* n);

    std::string FBaseHint;
    std::vector<std::unique_ptr<TOneInformer>> FList;
    bool FSenderFlag = false;
    bool FLastBlinkPhase = false;
    std::unique_ptr<TImageList> FAnimateImages;
    std::unique_ptr<TWBlinkTrayIcon> FIcon;
};

// The notifier, nullptr while there is none.
TInformers* Informers();
TInformers* AcquireInformers();
void ReleaseInformers();
bool AddTrayNotification(int32_t senderId, uint8_t kind, int32_t id1, int32_t id2,
                         const std::string& text);
int RemoveTrayNotification(int32_t senderId, uint8_t kind, int32_t id1, int32_t id2);
void ClearTrayNotifications();
void SetTrayHint(const std::string& text);
void SetTrayStatusImage(int index);
void SetTrayPopupMenu(TPopupMenu* menu);
void SetTrayDropDownMenu(TPopupMenu* menu);
void SetTrayAnimate(bool on);
// Without a tray the balloon goes to the desktop's notification service,
// and without that to the log.
bool ShowTrayBalloon(const std::string& title, const std::string& text, bool error, int seconds,
                     TNotifyEvent onClick);
bool HideTrayBalloon();
void RefreshTrayIcon();
// The users catalogue that names the senders of new messages (not owned;
// the owner clears it before freeing the catalogue).
void SetTrayUsersCatalog(TBaseCatalog* users);
