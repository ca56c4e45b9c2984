/*
 * Keeps one reminder, a text with a time, and shows it on a speed button. The setters refresh the
 * button and go through Changed, which writes both values to the storage tags and raises OnChange,
 * or only counts the change while an update is open. A click on the button opens a panel built
 * anew each time, whose choices come back through SetReminder. ReminderCheckExpiry notes whether
 * the time has passed, and ReminderBlinkStep turns that note into button images and icon states.
 * For kind 2 the time is a length in seconds, for the other kinds a moment, so the two must not be
 * mixed.
 */
#include "controls/ReminderCmp.h"

#include <algorithm>

#include <QLocale>
#include <QWidget>
#include <cmath>

#include "SDK/gui/ImageRegistry.h"
#include "controls/EditorHooks.h"
#include "controls/FlatStyle.h"
#include "controls/MarkValues.h"
#include "controls/PosControls.h"
#include "controls/WTButton.h"
#include "controls/WTDateEdit.h"
#include "controls/WTPanels.h"
#include "controls/WTSpeedButton.h"
#include "platform/core/cp1251.h"
#include "platform/core/stringlist.h"
#include "platform/msg/timer.h"
#include "session/OnlineObjects.h"

namespace {

constexpr int kReminderGroupStart = 37;

// A count field of the countdown: empty is 0, a whole number of 0 or more
// counts as itself, anything else counts 0 and frames the edit red.
int64_t ReadCountField(TFSEdit* Edit)
{
    const std::string text = Edit->Text();
    int64_t v = 0;
    bool ok = true;
    if (!text.empty()) {
        // Nine digits at most keep stoll from overflowing and leave room for the multiplication by
        // 86400. "12" counts 12; "-1", "1.5" and " 3" count 0 with the red frame.
        if (text.size() > 9) ok = false;
        for (char c : text) ok = ok && c >= '0' && c <= '9';
        if (ok) v = std::stoll(text);
    }
    // The frame is also the answer to the caller: RecalcCountdown reads it to tell a bad field
    // from a real 0.
    Edit->SetErrorBorder(ok ? fsNormalBorder : fsErrorBorder);
    return ok ? v : 0;
}

}  // namespace

// ---------------------------------------------------------------- TReminderCmp

TReminderCmp::TReminderCmp(TComponent* AOwner)
    : TMarkButtonCmp(AOwner), FEmptyCaption(W("Напомнить")), FDefaultHint(W("Установка времени и текста напоминания"))
{
}

TReminderCmp::~TReminderCmp()
{
    // An exception leaving a destructor would end the program, and each step has its own guard so
    // that one failure does not keep the others from running.
    try {
        FIconChanger.reset();
    } catch (...) {
    }
    try {
        // Signs off from the blinker, which must not go on calling a destroyed reminder.
        SetBlinking(false);
    } catch (...) {
    }
    try {
        SetButton(nullptr);
    } catch (...) {
    }
}

void TReminderCmp::SetButton(TWTSpeedButton* Button)
{
    // The lines below use FButton without a check, so they rely on TakeButton answering false when
    // there is no button to set up.
    if (!TakeButton(Button, "BTN_ALARMS", kReminderGroupStart)) return;
    FButton->SetDownImageIndex(GetResImageIndex("BTN_ALARMS", 1));
    FButton->SetEnabled(FEnabled);
    UpdateButton();
}

void TReminderCmp::SetRemindTime(int64_t Time)
{
    if (Time == FRemindTime) return;
    FRemindTime = Time;
    UpdateButton();
    Changed();
    // A reminder known to the blinker is checked again at once, since the new time may already
    // have passed or may be the next one due.
    if (FBlinking) RecheckExpiry();
}

void TReminderCmp::SetRemindText(const std::string& Text)
{
    if (Text == FRemindText) return;
    FRemindText = Text;
    UpdateButton();
    Changed();
}

void TReminderCmp::SetReminder(const std::string& Text, int64_t Time)
{
    // Both setters report a change. The open update gathers them, so storage and OnChange see the
    // new time together with the new text and never a half-changed reminder.
    BeginUpdate();
    SetRemindTime(Time);
    SetRemindText(Text);
    // Needed even when neither value changed: the setters then return early, yet the click may
    // have altered the button's pressed state.
    UpdateButton();
    EndUpdate();
}

void TReminderCmp::Clear()
{
    BeginUpdate();
    SetRemindTime(0);
    SetRemindText(std::string());
    EndUpdate();
}

void TReminderCmp::SetEmptyCaption(const std::string& Text)
{
    if (Text == FEmptyCaption) return;
    FEmptyCaption = Text;
    // This caption is on the button only while no time is set.
    if (FRemindTime == 0) UpdateButton();
}

void TReminderCmp::SetCaptionPrefix(const std::string& Text)
{
    if (Text == FCaptionPrefix) return;
    FCaptionPrefix = Text;
    UpdateButton();
}

void TReminderCmp::SetEnabled(bool On)
{
    if (On == FEnabled) return;
    // Remembered even without a button; SetButton applies it to one that comes later.
    FEnabled = On;
    if (FButton) FButton->SetEnabled(On);
}

void TReminderCmp::SetKind(int Kind)
{
    if (Kind == FKind) return;
    FKind = Kind;
    // A time of the old kind may mean something else in the new one (3600 is an hour for kind 2
    // but a moment for kind 0). It is cleared directly, with no storage write and no event.
    FRemindTime = 0;
    FDefaultHint.clear();
    // Kind 1 joins the blinker and kind 2 leaves it; other kinds keep what they had. A failure
    // here does not stop the rest of the change.
    try {
        if (Kind == 1) SetBlinking(true);
        if (Kind == 2) SetBlinking(false);
    } catch (...) {
    }
    if (Kind == 0) FDefaultHint = W("Установка времени и текста напоминания");
    UpdateButton();
}

void TReminderCmp::SetIconChanger(TFormIconChanger* Changer)
{
    // The reminder owns the changer. Resetting the pointer to the object it already holds would
    // delete that object, hence the test.
    if (Changer == FIconChanger.get()) return;
    FIconChanger.reset(Changer);
    // The icon states are set from the blink calls, so a changer is of use only when registered.
    // Passing null does not sign off.
    if (Changer) SetBlinking(true);
}

void TReminderCmp::SetBlinking(bool On)
{
    // FBlinking mirrors the registration, so the reminder is not entered twice or removed twice.
    if (On == FBlinking) return;
    FBlinking = On;
    if (On)
        SyncBlinkerRegister(this);
    else
        SyncBlinkerUnregister(this);
}

void TReminderCmp::SetAttention(bool On)
{
    // Attention is shown by the blink steps, so it cannot be switched on for a reminder that gets
    // none; switching it off is possible at any time.
    if (On == FAttention || (On && !FBlinking)) return;
    FAttention = On;
    if (On) {
        if (SyncBlinker()) SyncBlinker()->BlinkTimer()->SetEnabled(true);
    } else {
        if (SyncBlinker()) SyncBlinker()->CheckReminders();
        // Only the attention icon is taken back here. An alarm icon belongs to an expired time and
        // stays.
        if (FIconChanger && FIconChanger->State() == TIconChanger::kAlternate)
            FIconChanger->SetState(TIconChanger::kNormal);
    }
}

void TReminderCmp::EndUpdate()
{
    // Updates can be nested, and an EndUpdate too many does not push the count below zero.
    if (FUpdateLock > 0) --FUpdateLock;
    if (FUpdateLock == 0 && FPendingChanges > 0) {
        // However many changes were gathered, one Changed call follows. The count is cleared first
        // so that the same changes are not announced again.
        FPendingChanges = 0;
        Changed();
    }
}

void TReminderCmp::Changed()
{
    if (FUpdateLock > 0) {
        ++FPendingChanges;
        return;
    }
    // Without a storage or a key the reminder works in memory alone and just raises the event.
    if (FStorage && !FStorageKey.empty()) {
        // One change of the object for both tags.
        FStorage->BeginUpdate();
        FStorage->Tags().WriteInteger(FStorageKey, static_cast<int32_t>(FRemindTime));
        FStorage->Tags().WriteString("xmsg" + FStorageKey, FRemindText);
        FStorage->EndUpdate();
    }
    if (OnChange) OnChange(this);
}

void TReminderCmp::LoadFromStorage()
{
    if (!FStorage || FStorageKey.empty()) return;
    const int64_t before = FRemindTime;
    // Read straight into the fields, past the setters, so values that came from storage are not
    // written back to it.
    ReadReminderValues(FStorage->Tags().ReadValue(FStorageKey), FStorage->Tags().ReadValue("xmsg" + FStorageKey),
                       FRemindTime, FRemindText);
    // Changes counted in an open update are forgotten, since the stored values have replaced them.
    FPendingChanges = 0;
    UpdateButton();
    // A new text alone refreshes the button but raises no event.
    if (FRemindTime != before) {
        if (OnChange) OnChange(this);
        if (FBlinking) RecheckExpiry();
    }
}

void TReminderCmp::UpdateButton()
{
    if (!FButton) return;
    std::string caption =
        FRemindTime > 0 ? ReminderCaption(FRemindTime, FKind, FCaptionPrefix, Now()) : FEmptyCaption;
    FButton->SetShowHint(true);
    FButton->SetHint(!FRemindText.empty() ? FRemindText : FDefaultHint);
    FButton->SetOverlayImageIndex(FRemindText.empty() ? -1 : GetResImageIndex("LIVE_MESSAGE_INSTATUS", 0));
    const bool notExpired = FRemindTime == 0 || SyncBlinkNow() < FRemindTime;
    // The dark blink phase leaves image 0 on the button. If the time is moved or cleared just
    // then, no further blink step would restore the picture, so it is done here.
    if (FButton->DownImageIndex() == 0 && notExpired) FButton->SetDownImageIndex(GetResImageIndex("BTN_ALARMS", 1));
    FButton->SetCaption(caption);
    // A click may toggle the button by itself; the pressed state is tied back to whether a time is
    // set.
    FButton->SetDown(FRemindTime > 0);
}

void TReminderCmp::ButtonClick(TObject* Sender)
{
    if (!FButton || Sender != FButton || !CanOpenDropDown(FButton)) {
        // The click that closed the popup leaves the button as the reminder is.
        UpdateButton();
        return;
    }
    // The panel finds its way back through its owner, so it has to be created with this reminder
    // as the owner.
    auto* panel = new TPanelRemindDropDown(this);
    TFormDropDown* form = ShowDropDownForm(this, FButton, panel, kDropAlignLeft,
                                           TPrepareContentEvent(panel, &TPanelRemindDropDown::PrepareRemindPanel));
    KeepDropDownForm(form);
    // When the form lets the button go, the handler gets the form as sender and only refreshes the
    // button.
    if (form) form->OnReleaseAnchor = TNotifyEvent(panel, &TPanelRemindDropDown::RemindPanelClick);
}

void TReminderCmp::ReminderCheckExpiry(int64_t Now, int64_t& Nearest, int& Counter)
{
    // A time equal to Now has expired. Kind 2 is left out because its time is a length and not a
    // moment to be reached.
    FExpired = FRemindTime > 0 && FRemindTime <= Now && (FKind == 0 || FKind == 1);
    if (FExpired)
        ++Counter;
    else if (FRemindTime > Now && FRemindTime < Nearest)
        Nearest = FRemindTime;
    // Counted apart from expiry, so a reminder with both adds 2.
    if (FAttention)
        ++Counter;
    else if (!FExpired && FIconChanger)
        FIconChanger->SetState(TIconChanger::kNormal);
}

bool TReminderCmp::ReminderBlinkStep(bool Phase)
{
    if (FExpired && FButton) {
        // Without a shared blinker the ordinary alarm picture takes the place of its image.
        const int alarm = SyncBlinker() ? SyncBlinker()->AlarmImage() : GetResImageIndex("BTN_ALARMS", 1);
        FButton->SetDownImageIndex(Phase ? alarm : 0);
    }
    if (FIconChanger) {
        // An expired time wins over attention when both hold, and the off phase shows the normal
        // icon for either.
        if (Phase && FExpired)
            FIconChanger->SetState(TIconChanger::kAlarm);
        else if (Phase && FAttention)
            FIconChanger->SetState(TIconChanger::kAlternate);
        else
            FIconChanger->SetState(TIconChanger::kNormal);
    }
    // Tells the caller whether this reminder still needs blinking.
    return FExpired || FAttention;
}

// ---------------------------------------------------------------- the popup

TPanelRemindDropDown::TPanelRemindDropDown(TComponent* AOwner) : TDropPanel(AOwner) {}

// Null when the owner is of another type, so the callers test the result.
TReminderCmp* TPanelRemindDropDown::Reminder() const { return dynamic_cast<TReminderCmp*>(Owner()); }

void TPanelRemindDropDown::TrackExtent(TControl* Control)
{
    // Running right and bottom edges of what has been placed. Later rows and the final window size
    // are taken from them, so a control must be tracked before anything is laid out against it.
    FRight = std::max(FRight, Control->Left() + Control->Width());
    FBottom = std::max(FBottom, Control->Top() + Control->Height());
}

TDateTime TPanelRemindDropDown::ChosenTime() const
{
    if (!Calendar || !TimeEdit) return Now();
    // Whole days come from the calendar and the part of a day from the time field: 45000 and 0.5
    // make noon of day 45000.
    return std::floor(Calendar->Date()) + TimeEdit->TimeValue();
}

void TPanelRemindDropDown::PrepareRemindPanel(TControl*)
{
    TReminderCmp* owner = Reminder();
    if (!owner) throw Exception("System Error TReminderCmp must bee owner");
    Kind = owner->Kind();
    const bool countdown = Kind == 2;
    Countdown = 0;
    SetBorderWidth(3);
    // TrackExtent only lets the edges grow, so they have to start from zero.
    FRight = FBottom = 0;

    // Makes one preset button and returns the top for the next, 2 pixels below it. The preset
    // number travels in the tag, where RemindPanelClick picks it up.
    auto preset = [&](int Preset, int X, int Y) {
        auto* b = new TWTButton(this);
        b->SetParent(this);
        b->SetBounds(X, Y, 130, b->Height());
        b->SetCaption(PresetCaption(Preset, countdown));
        b->SetTag(Preset);
        b->OnClick = TNotifyEvent(this, &TPanelRemindDropDown::RemindPanelClick);
        TrackExtent(b);
        return b->Top() + b->Height() + 2;
    };
    int y = 5;
    for (int p : {3, 4, 5, 6, 7, 8, 9}) y = preset(p, 5, y);
    y = 5;
    // The second column starts at 140, 5 pixels after the 130 wide first one. A countdown has its
    // own two leading presets; the other five are shared.
    const int column2[] = {countdown ? 12 : 10, countdown ? 13 : 11, 14, 15, 16, 17, 18};
    for (int p : column2) y = preset(p, 140, y);

    if (countdown) {
        auto edit = [&]() {
            auto* e = new TFSEdit(this);
            e->SetParent(this);
            e->SetText("0");
            // The left edge is provisional, as the row is placed afterwards. FBottom stays
            // unchanged until then, so both fields and both labels get their height from the same
            // base.
            e->SetBounds(0, FBottom + 5, 30, e->Height());
            e->OnChange = TNotifyEvent(this, &TPanelRemindDropDown::RecalcCountdown);
            return e;
        };
        auto label = [&](const char* Text) {
            auto* l = new TLabel(this);
            l->SetParent(this);
            l->SetCaption(W(Text));
            l->SetTop(FBottom + 7);
            return l;
        };
        DaysEdit = edit();
        TLabel* days = label("дней");
        HoursEdit = edit();
        TLabel* hours = label("часов");
        TControl* const row[] = {DaysEdit, days, HoursEdit, hours};
        // Placed from the last to the first: the hours label ends at FRight and the days field
        // comes out leftmost.
        PlaceControlsFromRight(FRight, 5, row, 3);
        TrackExtent(days);
        TrackExtent(HoursEdit);
        Countdown = owner->RemindTime() > 0 ? owner->RemindTime() : owner->DefaultOffset;
        DaysEdit->SetText(std::to_string(Countdown / 86400));
        HoursEdit->SetText(std::to_string(
            static_cast<int64_t>(std::nearbyint(static_cast<double>(Countdown % 86400) / 3600.0))));
    } else {
        Calendar = new TMonthCalendar(this);
        Calendar->SetParent(this);
        // Sized to what the calendar needs, with Russian month and day names.
        QWidget* cal = Calendar->Widget();
        cal->setLocale(QLocale(QLocale::Russian, QLocale::Russia));
        const QSize need = cal->sizeHint();
        Calendar->SetBounds(FRight + 5, 5, need.width(), need.height());
        Calendar->OnClick = TNotifyEvent(this, &TPanelRemindDropDown::CheckChosenTime);
        TrackExtent(Calendar);
        TimeEdit = new TWTDateEditWithBtn(this);
        TimeEdit->SetParent(this);
        // 60 pixels, or what shows the whole time beside the button.
        const int timeWidth = std::max(60, TimeEdit->AutoWidth());
        // Right edge flush with the calendar, 10 pixels below it.
        TimeEdit->SetBounds(Calendar->Left() + Calendar->Width() - timeWidth, Calendar->Top() + Calendar->Height() + 10,
                            timeWidth, TimeEdit->Height());
        TrackExtent(TimeEdit);
        auto* time = new TLabel(this);
        time->SetParent(this);
        time->SetCaption(W("Время"));
        // The label's width depends on its caption, so it is placed after the caption is set.
        time->SetLeft(TimeEdit->Left() - 8 - time->Width());
        time->SetTop(TimeEdit->Top() + 2);
        if (Kind == 0) {
            TextEdit = new TFSEdit(this);
            TextEdit->SetParent(this);
            TextEdit->SetEmptyCaption(W("Текст напоминания"));
            TextEdit->SetSelectAllOnClick(true);
            TextEdit->SetMaxLength(255);
            // Spans from the left margin to the right edge reached so far, below everything placed
            // above.
            TextEdit->SetBounds(5, FBottom + 5, FRight - 5, TextEdit->Height());
            std::string text = owner->RemindText();
            // The selection is offered only for a reminder with neither time nor text, so it never
            // replaces a text already entered.
            if (owner->RemindTime() == 0 && text.empty()) text = ActiveSelText();
            TextEdit->SetText(text);
            TrackExtent(TextEdit);
        }
        CheckTimer = new TTimer(this);
        CheckTimer->SetInterval(5000);
        CheckTimer->SetOnTimer(TNotifyEvent(this, &TPanelRemindDropDown::CheckChosenTime));
        CheckTimer->SetEnabled(true);
        TDateTime offered;
        if (owner->RemindTime() > 0) {
            offered = ReminderDateTime(owner->RemindTime());
        } else {
            offered = PresetTime(-1, Now());
            int h, m, s, ms;
            DecodeTime(offered, h, m, s, ms);
            // Rebuilt from hours and minutes to drop the seconds, then moved on by the default
            // offset, which is in seconds: 3600 / 86400.0 is one hour as part of a day.
            offered = std::floor(offered) + EncodeTime(h, m, 0, 0) + owner->DefaultOffset / 86400.0;
        }
        // The reverse of ChosenTime: the fraction goes to the time field, the whole days to the
        // calendar.
        TimeEdit->SetTimeValue(offered - std::floor(offered));
        Calendar->SetDate(std::floor(offered));
        TimeEdit->OnChange = TNotifyEvent(this, &TPanelRemindDropDown::CheckChosenTime);
    }

    // Fixed once for the whole bottom row, because tracking the delete button can move FBottom.
    const int top = FBottom + 5;
    DeleteButton = new TWTButton(this);
    DeleteButton->SetParent(this);
    DeleteButton->SetImages(GetResImageList());
    DeleteButton->SetImageIndex(GetResImageIndex("BTN_DELETE", 0));
    DeleteButton->SetCaption(Kind == 0 ? W("Не напоминать") : W("Отменить"));
    DeleteButton->SetBounds(5, top, DeleteButton->GetAutoWidth() + 4, DeleteButton->Height());
    DeleteButton->OnClick = TNotifyEvent(this, &TPanelRemindDropDown::RemindPanelClick);
    TrackExtent(DeleteButton);

    CloseButton = new TWTButton(this);
    CloseButton->SetParent(this);
    CloseButton->SetCaption(W("Закрыть"));
    const int closeWidth = CloseButton->GetAutoWidth() + 5;
    CloseButton->SetBounds(FRight - closeWidth, top, closeWidth, CloseButton->Height());
    CloseButton->OnClick = TNotifyEvent(this, &TPanelRemindDropDown::RemindPanelClick);

    OkButton = new TWTButton(this);
    OkButton->SetParent(this);
    OkButton->SetCaption("OK");
    OkButton->SetDefault(true);
    // OK is never narrower than the close button.
    const int okWidth = std::max(OkButton->GetAutoWidth() + 16, closeWidth);
    // The row is built from the right: Close ends at FRight and OK ends 5 pixels before it.
    OkButton->SetBounds(CloseButton->Left() - 5 - okWidth, top, okWidth, OkButton->Height());
    OkButton->OnClick = TNotifyEvent(this, &TPanelRemindDropDown::RemindPanelClick);
    TrackExtent(OkButton);
    TrackExtent(CloseButton);

    ExpiredNotice = new TBrdPanel(this);
    ExpiredNotice->SetParent(this);
    // The notice fills the gap between the delete and OK buttons, 5 pixels from each, so both must
    // have their places first. It stays hidden until the chosen time is found to be past.
    const int noticeLeft = DeleteButton->Left() + DeleteButton->Width() + 5;
    ExpiredNotice->SetBounds(noticeLeft, top, OkButton->Left() - 5 - noticeLeft, DeleteButton->Height());
    ExpiredNotice->SetBevelOuter(bvNone);
    ExpiredNotice->SetBorderSides({sdLeft, sdTop, sdRight, sdBottom});
    ExpiredNotice->SetFrameColor(clRed);
    ExpiredNotice->SetColor(clInfoBk);
    ExpiredNotice->SetCaption(Kind == 0 ? W("Время напоминания истекло") : W("Время истекло"));
    ExpiredNotice->SetVisible(false);

    if (countdown) {
        DaysEdit->SetFocus();
    } else if (TimeEdit) {
        TimeEdit->SetFocus();
    }
    // Gives the OK button its first state, now that the controls the check needs exist.
    CheckChosenTime();
    // Taken last, when the edges cover every row; 5 pixels remain as a margin.
    SetClientWidth(FRight + 5);
    SetClientHeight(FBottom + 5);
}

void TPanelRemindDropDown::CheckChosenTime(TObject*)
{
    if (CheckTimer) CheckTimer->SetEnabled(false);
    if (Kind == 2) {
        RecalcCountdown();
        return;
    }
    // Events can arrive while the panel is still being built, before these controls exist.
    if (!ExpiredNotice || !OkButton || !Calendar || !TimeEdit) return;
    // A time equal to the present one is still accepted.
    const bool past = ChosenTime() < Now();
    ExpiredNotice->SetVisible(past);
    OkButton->SetEnabled(!past);
}

void TPanelRemindDropDown::RecalcCountdown(TObject*)
{
    Countdown = 0;
    if (!DaysEdit || !HoursEdit || !OkButton) return;
    const int64_t days = ReadCountField(DaysEdit);
    const int64_t hours = ReadCountField(HoursEdit);
    // 1 day and 2 hours give 86400 + 7200 = 93600 seconds.
    Countdown = days * 86400 + hours * 3600;
    // The sum alone is not enough: a bad hours field counts 0, so "1" day with "x" hours still
    // gives 86400, and the frames are what keep OK disabled.
    OkButton->SetEnabled(DaysEdit->ErrorBorder() == fsNormalBorder && HoursEdit->ErrorBorder() == fsNormalBorder && Countdown > 0);
}

void TPanelRemindDropDown::RemindPanelClick(TObject* Sender)
{
    TReminderCmp* owner = Reminder();
    if (!Sender || !owner) return;
    // Handled before the rest, because the form is closing already and must not be closed again
    // below.
    if (dynamic_cast<TFormDropDown*>(Sender)) {
        // The popup is closing and lets its anchor go.
        owner->UpdateButton();
        return;
    }
    // The typed text is also used by the preset buttons; panels without a text field pass an empty
    // one.
    const std::string text = TextEdit ? std::string(TrimControls(TextEdit->Text())) : std::string();
    if (Sender == OkButton) {
        // A countdown hands over its length in seconds, the other kinds the chosen moment.
        if (Kind == 2)
            owner->SetReminder(text, Countdown);
        else
            owner->SetReminder(text, ReminderTimeOf(ChosenTime()));
    } else if (Sender == CloseButton) {
    } else if (Sender == DeleteButton) {
        // Empty text and time 0 together mean "no reminder".
        owner->SetReminder(std::string(), 0);
    } else if (auto* c = dynamic_cast<TControl*>(Sender); c && c->Tag() > 0) {
        // Preset buttons are known by a tag above 0. For a countdown the number selects a length,
        // otherwise a moment reckoned from the time of the click.
        if (Kind == 2)
            owner->SetReminder(text, PresetCountdown(static_cast<int>(c->Tag())));
        else
            owner->SetReminder(text, ReminderTimeOf(PresetTime(static_cast<int>(c->Tag()), Now())));
    }
    // Each button closes the popup, Close without changing anything. It comes last, after the
    // reminder has its new values.
    if (auto* c = dynamic_cast<TControl*>(Sender)) CloseParentForm(c, 0);
}
