#pragma once
// TReminderCmp: one reminder (a time and a text) that a conversation, a
// task or a note carries. It drives a speed button that shows the time as
// its caption and the text as its hint and opens the reminder popup
// (TPanelRemindDropDown) when clicked; it keeps the reminder in a
// server-kept object of the user under a key its window chooses (tag K the
// time, tag "xmsg"+K the text); and, while blinking, it takes part in the
// common blinker, which finds it expired and makes its button and its
// window's icon blink.
//
// Kinds: 0 a reminder, 1 a reminder that blinks, 2 a countdown (the time
// field holds seconds; it never expires). Times are on the local scale of
// MarkValues.h.
//
// GUI thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "controls/DropDownForms.h"
#include "controls/MarkButtonCmp.h"
#include "controls/SyncBlinker.h"

class TBrdPanel;
class TFSEdit;
class TFormIconChanger;
class TLabel;
class TMonthCalendar;
class TOnlineObjInfo;
class TTimer;
class TWTButton;
class TWTDateEditWithBtn;
class TWTSpeedButton;

class TReminderCmp : public TMarkButtonCmp, public TSyncReminder {
public:
    explicit TReminderCmp(TComponent* AOwner = nullptr);
    ~TReminderCmp() override;

    int64_t RemindTime() const { return FRemindTime; }
    void SetRemindTime(int64_t Time);
    const std::string& RemindText() const { return FRemindText; }
    void SetRemindText(const std::string& Text);
    // Time and text as one change.
    void SetReminder(const std::string& Text, int64_t Time);
    void Clear();

    bool Expired() const { return FExpired; }
    bool Attention() const { return FAttention; }
    void SetAttention(bool On);

    const std::string& EmptyCaption() const { return FEmptyCaption; }
    void SetEmptyCaption(const std::string& Text);
    const std::string& CaptionPrefix() const { return FCaptionPrefix; }
    void SetCaptionPrefix(const std::string& Text);
    const std::string& DefaultHint() const { return FDefaultHint; }
    void SetDefaultHint(const std::string& Text) { FDefaultHint = Text; UpdateButton(); }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool On);
    int Kind() const { return FKind; }
    void SetKind(int Kind);
    int DefaultOffset = 300;  // seconds the popup offers when no reminder is set

    void SetButton(TWTSpeedButton* Button);
    // Takes the changer over and blinks from now on.
    void SetIconChanger(TFormIconChanger* Changer);
    TFormIconChanger* IconChanger() const { return FIconChanger.get(); }
    bool Blinking() const { return FBlinking; }
    void SetBlinking(bool On);

    void BeginUpdate() { ++FUpdateLock; }
    void EndUpdate();
    // Writes both tags to the storage in one change of the object, then
    // OnChange; while locked it only counts.
    void Changed();
    // Reads time and text from the storage without writing back.
    void LoadFromStorage() override;
    void UpdateButton() override;
    void ButtonClick(TObject* Sender) override;

    void ReminderCheckExpiry(int64_t Now, int64_t& Nearest, int& Counter) override;
    bool ReminderBlinkStep(bool Phase) override;

    TNotifyEvent OnChange;

private:
    int64_t FRemindTime = 0;
    bool FExpired = false;
    bool FAttention = false;
    std::string FEmptyCaption;
    std::string FRemindText;
    bool FEnabled = true;
    std::string FCaptionPrefix;
    int FKind = 0;
    std::unique_ptr<TFormIconChanger> FIconChanger;
    bool FBlinking = false;
    std::string FDefaultHint;
    int FUpdateLock = 0;
    int FPendingChanges = 0;
};

// The reminder popup: presets in two columns, a calendar and a time edit
// (or the days and hours of a countdown), the text, and the delete, OK and
// close buttons with the expired notice between them. Owned by its
// reminder.
class TPanelRemindDropDown : public TDropPanel {
public:
    explicit TPanelRemindDropDown(TComponent* AOwner);

    // Builds the panel for its owner (raises for another owner).
    void PrepareRemindPanel(TControl* Content);
    void RemindPanelClick(TObject* Sender);
    void CheckChosenTime(TObject* Sender = nullptr);
    void RecalcCountdown(TObject* Sender = nullptr);
    // The moment the calendar and the time edit show.
    TDateTime ChosenTime() const;

    TWTButton* OkButton = nullptr;
    TWTButton* CloseButton = nullptr;
    TWTButton* DeleteButton = nullptr;
    TBrdPanel* ExpiredNotice = nullptr;
    TFSEdit* DaysEdit = nullptr;
    TFSEdit* HoursEdit = nullptr;
    TFSEdit* TextEdit = nullptr;
    TTimer* CheckTimer = nullptr;
    int64_t Countdown = 0;
    TMonthCalendar* Calendar = nullptr;
    TWTDateEditWithBtn* TimeEdit = nullptr;
    int Kind = 0;

private:
    void TrackExtent(TControl* Control);
    TReminderCmp* Reminder() const;
    int FRight = 0;
    int FBottom = 0;
};
