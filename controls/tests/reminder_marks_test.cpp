// Reminders and attention marks: their stored values and captions as
// tables, the components over a server-kept object, their popups driven
// offscreen (pictures kept for review), blinking of an expired reminder and
// the hot-button menu's folders.
#include "platform/ui/tests/ui_harness.h"

#include <memory>

#include "SDK/gui/ImageRegistry.h"
#include "controls/AttentionMarks.h"
#include "controls/EditorHooks.h"
#include "controls/ExPopupMenu.h"
#include "controls/FlatStyle.h"
#include "controls/MarkValues.h"
#include "controls/ReminderCmp.h"
#include "controls/WTButton.h"
#include "controls/WTDateEdit.h"
#include "controls/WTPanels.h"
#include "controls/WTRichEdit.h"
#include "controls/WTSpeedButton.h"
#include "platform/core/clock.h"
#include "platform/core/cp1251.h"
#include "platform/ui/menus.h"
#include "session/OnlineObjects.h"

namespace {

TDateTime At(int Y, int Mo, int D, int H, int Mi, int S = 0) { return EncodeDate(Y, Mo, D) + EncodeTime(H, Mi, S, 0); }

// The test clock at a fixed local moment.
void FixNow(TDateTime Local)
{
    // The moment is captured by value, because the clock keeps using it after this function has
    // returned.
    SetClockForTests(nullptr, [Local] { return Local; });
}

// ---------------------------------------------------------------- values

TEST(MarkValues, Durations)
{
    struct Row {
        int64_t from, to;
        const char* text;
    } rows[] = {
        {10, 5, ""},        {0, 0, "0 мин."},       {0, 59, "0 мин."},      {0, 600, "10 мин."},
        {0, 3599, "59 мин."}, {0, 3600, "1 ч."},    {0, 5400, "2 ч."},      {0, 7200, "2 ч."},
        {0, 9000, "2 ч."},  {0, 86400, "1 д."},     {0, 90000, "1 д. 1 ч."}, {100, 100 + 172800 + 12600, "2 д. 4 ч."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.from) + ".." + std::to_string(r.to));
        EXPECT_EQ(FormatDuration(r.from, r.to), W(r.text));
    }
}

// Short presets add a span to the current time, as 3 adds 15 minutes and 9 adds a day; from 10 on,
// the ones listed pick a later day at 6:00. Rows cross midnight and the year's end, and a month
// after 31 January is cut to 28 February. Preset 2 adds 15 seconds and so has an expected time
// with seconds. The numbers 0 and 42 stand for no preset and return the current time unchanged.
TEST(MarkValues, PresetTimes)
{
    struct Row {
        int preset;
        TDateTime now, expected;
    } rows[] = {
        {3, At(2026, 12, 19, 10, 17, 42), At(2026, 12, 19, 10, 32)},
        {5, At(2026, 12, 19, 23, 30, 10), At(2026, 12, 20, 0, 30)},
        {9, At(2026, 12, 19, 10, 17, 42), At(2026, 12, 20, 10, 17)},
        {10, At(2026, 12, 19, 23, 59), At(2026, 12, 20, 6, 0)},
        {11, At(2026, 12, 31, 8, 0), At(2027, 1, 2, 6, 0)},
        {16, At(2026, 12, 19, 1, 0), At(2026, 12, 26, 6, 0)},
        {18, At(2027, 1, 31, 12, 0), At(2027, 2, 28, 6, 0)},
        {2, At(2026, 12, 19, 10, 0, 50), At(2026, 12, 19, 10, 1, 5)},
        {0, At(2026, 12, 19, 10, 0), At(2026, 12, 19, 10, 0)},
        {42, At(2026, 12, 19, 10, 0), At(2026, 12, 19, 10, 0)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.preset);
        // Both sides are compared as stored reminder times, which avoids comparing fractions of a
        // day for equality.
        EXPECT_EQ(ReminderTimeOf(PresetTime(r.preset, r.now)), ReminderTimeOf(r.expected));
    }
    // The flag chooses the wording for a time before an event instead of a time from now. Preset
    // 10 names a day and keeps its caption even with the flag set.
    EXPECT_EQ(PresetCaption(3, false), W("Через 15 мин."));
    EXPECT_EQ(PresetCaption(3, true), W("За 15 мин."));
    EXPECT_EQ(PresetCaption(13, true), W("За 2 дня"));
    EXPECT_EQ(PresetCaption(10, true), W("Завтра"));
    EXPECT_EQ(PresetCountdown(9), 86400);
}

// The caption is as short as the distance from now allows: today gives the time alone, another day
// of this year adds day and month, and another year adds two digits of the year. A prefix goes in
// front with one space.
TEST(MarkValues, ReminderCaptions)
{
    const TDateTime now = At(2026, 12, 19, 11, 0);
    struct Row {
        TDateTime time;
        int kind;
        const char* prefix;
        const char* text;
    } rows[] = {
        {At(2026, 12, 19, 14, 5), 0, "", "14:05"},
        {At(2026, 3, 3, 9, 0), 0, "", "03.03  09:00"},
        {At(2027, 3, 3, 9, 0), 1, "", "03.03.27  09:00"},
        {At(2026, 12, 19, 14, 5), 0, "Срок", "Срок 14:05"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(ReminderCaption(ReminderTimeOf(r.time), r.kind, W(r.prefix), now), W(r.text));
    }
    // For kind 2 the number is a length in seconds and not a moment, so 7200 reads as two hours
    // and the current time plays no part.
    EXPECT_EQ(ReminderCaption(7200, 2, "", now), W("2 ч."));
    EXPECT_EQ(ReminderDateTime(ReminderTimeOf(At(2026, 3, 3, 9, 0))), At(2026, 3, 3, 9, 0));
}

// The time has to be a whole decimal number without spaces or trailing characters, otherwise it
// reads as 0. Time and text are independent: a time of "12x" is refused while the text beside it
// is still unescaped.
TEST(MarkValues, ReminderValues)
{
    struct Row {
        const char* time;
        const char* text;
        int64_t expectTime;
        const char* expectText;
    } rows[] = {
        {"", "", 0, ""},
        {"0", "", 0, ""},
        {"1766145600", "a&lt;b &amp; c", 1766145600, "a<b & c"},
        {"-1", "", 4294967295LL, ""},  // the low 32 bits as written
        {"2147483648", "", 0, ""},     // past a 32-bit number: none
        {"12x", "&quot;", 0, "\""},
        {" 5", "", 0, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.time);
        // Both outputs start with values that no row expects, so a path that leaves one of them
        // unwritten fails.
        int64_t time = 7;
        std::string text = "junk";
        ReadReminderValues(r.time, r.text, time, text);
        EXPECT_EQ(time, r.expectTime);
        EXPECT_EQ(text, r.expectText);
    }
}

// A stored mark is a kind, a semicolon and an escaped text. A kind that is no number or does not
// fit a byte becomes 0, while FirstFieldToInt still returns 300 or -1 as read. Writing back
// normalizes: kind 0 is left out, as in ";note", and the semicolon goes when there is no text, so
// "2;" comes back as "2".
TEST(MarkValues, AttentionValues)
{
    struct Row {
        const char* stored;
        int first;
        uint8_t kind;
        const char* text;
        const char* back;  // stored again
    } rows[] = {
        {"", 0, 0, "", ""},
        {"2", 2, 2, "", "2"},
        {"3;x", 3, 3, "x", "3;x"},
        {"3;a&lt;b", 3, 3, "a<b", "3;a&lt;b"},
        {"1;&quot;a&amp;b&gt;", 1, 1, "\"a&b>", "1;&quot;a&amp;b&gt;"},
        {"x;3", 0, 0, "3", ";3"},
        {"300;x", 300, 0, "x", ";x"},
        {"-1", -1, 0, "", ""},
        {"2;", 2, 2, "", "2"},
        {";note", 0, 0, "note", ";note"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.stored);
        EXPECT_EQ(FirstFieldToInt(r.stored), r.first);
        uint8_t kind = 99;
        std::string text = "junk";
        ParseAttentionValue(r.stored, kind, text);
        EXPECT_EQ(kind, r.kind);
        EXPECT_EQ(text, r.text);
        EXPECT_EQ(FormatAttentionValue(kind, text), r.back);
    }
    // The caption has to fit on one line: outer blanks are trimmed, and a line break or a tab
    // turns into one space. A text with nothing left falls back to the default caption.
    EXPECT_EQ(AttentionCaption("  a\r\nb\tc"), "a b c");
    EXPECT_EQ(AttentionCaption(" \r\n"), W("Пометка"));
}

// ---------------------------------------------------------------- components

class ReminderMarksTest : public uitest::UiTest {
protected:
    // The image references and the fixed clock come before the form, as components made by the
    // tests look up pictures and compare reminders with the current time. The clock stands at
    // 10:17:42 on 19 December 2026, from which the expected captions below follow.
    void SetUp() override
    {
        uitest::UiTest::SetUp();
        AddRefRecourceImages();
        FixNow(At(2026, 12, 19, 10, 17, 42));
        objects_ = std::make_unique<TOnlineObjContainer>();
        reminders_ = objects_->GetObject((36u << 8) | 3u, true);
        marks_ = objects_->GetObject((37u << 8) | 3u, true);
        // Both objects add to the same counter, so a test sets it to zero right before the step it
        // measures. The plus sign turns the lambda into a plain function pointer that gets the
        // counter's address.
        reminders_->OnChange = TOnlineObjEvent(&objectChanges_, +[](int* n, TOnlineObjInfo*) { ++*n; });
        marks_->OnChange = TOnlineObjEvent(&objectChanges_, +[](int* n, TOnlineObjInfo*) { ++*n; });
        form_ = new TForm(nullptr);
        form_->SetBounds(40, 40, 360, 120);
        button_ = new TWTSpeedButton(form_);
        button_->SetParent(form_);
        button_->SetBounds(10, 10, 80, 24);
        form_->Show();
        uitest::ProcessEvents();
    }
    void TearDown() override
    {
        // The form goes first because it owns the components, and these may still point at the
        // stored objects. Pending events get a short run before the objects are released.
        form_->Free();
        uitest::ProcessEvents(20);
        objects_.reset();
        RemoveRefRecourceImages();
        // The text source is set for the whole process, so the test that installs one must not
        // leave it to the next.
        SetActiveSelTextSource(nullptr);
        SetClockForTests(nullptr, nullptr);
        uitest::UiTest::TearDown();
    }
    // Opens the component's popup by a click on its button.
    TFormDropDown* OpenPopup(std::function<TFormDropDown*()> Form)
    {
        // The popup does not exist before this click, which is why the caller passes a function to
        // fetch it and not a pointer. A null result is reported here but does not end the test, so
        // callers that go on to use the popup assert it themselves.
        uitest::Click(button_, {5, 5});
        uitest::ProcessEvents();
        TFormDropDown* popup = Form();
        EXPECT_NE(popup, nullptr);
        return popup;
    }
    template <class T>
    static T* Find(TWinControl* Parent)
    {
        for (int i = 0; i < Parent->ControlCount(); ++i)
            if (auto* c = dynamic_cast<T*>(Parent->Controls(i))) return c;
        return nullptr;
    }

    std::unique_ptr<TOnlineObjContainer> objects_;
    TOnlineObjInfo* reminders_ = nullptr;
    TOnlineObjInfo* marks_ = nullptr;
    int objectChanges_ = 0;
    TForm* form_ = nullptr;
    TWTSpeedButton* button_ = nullptr;
};

// Follows one reminder from the popup to storage and back to the button. The time is stored under
// the key itself and the text under the key with "xmsg" in front; both have to arrive as one
// change, so a listener does not see a new time with an old text.
TEST_F(ReminderMarksTest, PresetStoresTimeAndTextInOneChange)
{
    auto* r = new TReminderCmp(form_);
    int changes = 0;
    r->OnChange = TNotifyEvent(&changes, +[](int* n, TObject*) { ++*n; });
    r->SetButton(button_);
    r->SetStorage(reminders_);
    r->SetStorageKey("1002");
    EXPECT_EQ(button_->Caption(), W("Напомнить"));
    EXPECT_FALSE(button_->Down());
    EXPECT_EQ(button_->Hint(), W("Установка времени и текста напоминания"));
    EXPECT_EQ(button_->GroupIndex(), 37);

    TFormDropDown* popup = OpenPopup([&] { return r->DropDownForm(); });
    ASSERT_NE(popup, nullptr);
    auto* panel = dynamic_cast<TPanelRemindDropDown*>(popup->Controls(0));
    ASSERT_NE(panel, nullptr);
    // The outer spaces are there to be trimmed: the stored text and the button's hint are expected
    // without them.
    panel->TextEdit->SetText(W("  Позвонить Иванову  "));
    uitest::SaveScreenshot(uitest::Render(popup), "reminder_popup");
    TWTButton* preset = nullptr;
    // The preset buttons carry the preset number in their Tag, so the search does not depend on
    // caption or position.
    for (int i = 0; i < panel->ControlCount(); ++i)
        if (auto* b = dynamic_cast<TWTButton*>(panel->Controls(i)); b && b->Tag() == 3) preset = b;
    ASSERT_NE(preset, nullptr);
    EXPECT_EQ(preset->Caption(), W("Через 15 мин."));
    // Cleared here so that the count covers the click alone.
    objectChanges_ = 0;
    preset->Click();
    uitest::ProcessEvents();
    // 10:17:42 plus 15 minutes, with the seconds dropped.
    EXPECT_EQ(r->RemindTime(), ReminderTimeOf(At(2026, 12, 19, 10, 32)));
    EXPECT_EQ(r->RemindText(), W("Позвонить Иванову"));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(objectChanges_, 1) << "both tags in one change of the object";
    EXPECT_EQ(reminders_->Tags().ReadInteger("1002"), static_cast<int>(r->RemindTime()));
    EXPECT_EQ(reminders_->Tags().ReadString("xmsg1002"), W("Позвонить Иванову"));
    // The popup may close a little after the click, so its end is waited for.
    EXPECT_TRUE(uitest::WaitFor([&] { return r->DropDownForm() == nullptr; }));
    EXPECT_EQ(button_->Caption(), "10:32");
    EXPECT_TRUE(button_->Down());
    EXPECT_EQ(button_->Hint(), W("Позвонить Иванову"));
    EXPECT_EQ(button_->OverlayImageIndex(), GetResImageIndex("LIVE_MESSAGE_INSTATUS", 0));
    uitest::SaveScreenshot(uitest::Render(form_), "reminder_button_set");

    // "Не напоминать": an empty time value and an empty text.
    popup = OpenPopup([&] { return r->DropDownForm(); });
    ASSERT_NE(popup, nullptr);
    panel = dynamic_cast<TPanelRemindDropDown*>(popup->Controls(0));
    EXPECT_EQ(panel->DeleteButton->Caption(), W("Не напоминать"));
    panel->DeleteButton->Click();
    uitest::ProcessEvents();
    EXPECT_EQ(r->RemindTime(), 0);
    // Removing a reminder writes empty values to both tags and not a "0", although the component
    // itself reports the time as 0.
    EXPECT_EQ(reminders_->Tags().ReadValue("1002"), "");
    EXPECT_EQ(reminders_->Tags().ReadValue("xmsg1002"), "");
    EXPECT_EQ(button_->Caption(), W("Напомнить"));
    EXPECT_FALSE(button_->Down());
}

// Takes a reminder from expired to renewed. It is set for 9:00 while the clock stands at 10:17, so
// it blinks from the start. Picking a later day in the popup brings back the normal state, and the
// storage plays no part here.
TEST_F(ReminderMarksTest, ExpiredReminderShowsTheNoticeAndBlinks)
{
    auto* r = new TReminderCmp(form_);
    r->SetButton(button_);
    r->SetKind(1);
    r->SetReminder(W("Отчёт"), ReminderTimeOf(At(2026, 12, 19, 9, 0)));
    EXPECT_TRUE(r->Blinking());

    // Both variables collect results over several reminders and are updated in place: an expired
    // one raises the counter, a pending one offers its time as the nearest. They have to be reset
    // before another pass, as is done further down.
    int64_t nearest = kNoReminderTime;
    int counter = 0;
    r->ReminderCheckExpiry(SyncBlinkNow(), nearest, counter);
    EXPECT_TRUE(r->Expired());
    EXPECT_EQ(counter, 1);
    ASSERT_NE(SyncBlinker(), nullptr);
    // The phase is passed in by the caller: true shows the blinker's alarm picture, false the
    // blank one.
    EXPECT_TRUE(r->ReminderBlinkStep(true));
    EXPECT_EQ(button_->DownImageIndex(), SyncBlinker()->AlarmImage());
    r->ReminderBlinkStep(false);
    EXPECT_EQ(button_->DownImageIndex(), 0) << "the blank picture in the other phase";

    TFormDropDown* popup = OpenPopup([&] { return r->DropDownForm(); });
    ASSERT_NE(popup, nullptr);
    auto* panel = dynamic_cast<TPanelRemindDropDown*>(popup->Controls(0));
    EXPECT_TRUE(panel->ExpiredNotice->Visible());
    EXPECT_EQ(panel->ExpiredNotice->Caption(), W("Время истекло"));
    EXPECT_FALSE(panel->OkButton->Enabled());
    EXPECT_EQ(panel->TextEdit, nullptr) << "kind 1 has no text edit";
    uitest::SaveScreenshot(uitest::Render(popup), "reminder_popup_expired");
    // Changing the day keeps the reminder's 9:00, so the result is 9:00 on 21 December. That
    // moment lies ahead, which hides the notice and enables the OK button even before it is
    // pressed.
    panel->Calendar->SetDate(std::floor(At(2026, 12, 21, 0, 0)));
    EXPECT_FALSE(panel->ExpiredNotice->Visible());
    EXPECT_TRUE(panel->OkButton->Enabled());
    panel->OkButton->Click();
    uitest::ProcessEvents();
    EXPECT_EQ(ReminderDateTime(r->RemindTime()), At(2026, 12, 21, 9, 0));
    nearest = kNoReminderTime;
    counter = 0;
    r->ReminderCheckExpiry(SyncBlinkNow(), nearest, counter);
    EXPECT_FALSE(r->Expired());
    EXPECT_EQ(nearest, r->RemindTime());
    // The last blink step left the blank picture on the button, so it has to be refreshed to show
    // the steady alarm again.
    r->UpdateButton();
    EXPECT_EQ(button_->DownImageIndex(), GetResImageIndex("BTN_ALARMS", 1)) << "the alarm picture is back";
}

// For kind 2 the value is a number of seconds before an event. 9000 seconds is 2.5 hours, and both
// the caption and the hours field show 2. The popup edits days and hours as text, so wrong input
// has to be caught before OK becomes available.
TEST_F(ReminderMarksTest, CountdownFieldsAreChecked)
{
    auto* r = new TReminderCmp(form_);
    r->SetButton(button_);
    r->SetKind(2);
    r->SetRemindTime(9000);
    EXPECT_EQ(button_->Caption(), W("2 ч."));
    int64_t nearest = kNoReminderTime;
    int counter = 0;
    // The time passed in lies far beyond 9000, so the value would count as expired if it were
    // taken for a moment.
    r->ReminderCheckExpiry(SyncBlinkNow() + 100000, nearest, counter);
    EXPECT_FALSE(r->Expired()) << "a countdown never expires";

    TFormDropDown* popup = OpenPopup([&] { return r->DropDownForm(); });
    ASSERT_NE(popup, nullptr);
    auto* panel = dynamic_cast<TPanelRemindDropDown*>(popup->Controls(0));
    EXPECT_EQ(panel->DaysEdit->Text(), "0");
    EXPECT_EQ(panel->HoursEdit->Text(), "2");
    uitest::SaveScreenshot(uitest::Render(popup), "reminder_popup_countdown");
    // Two kinds of refusal are kept apart: hours that are negative or no number get the red
    // border, while 0 days and 0 hours are well-formed but give no countdown, so just the OK
    // button goes off. An empty days field counts as 0.
    struct Row {
        const char* days;
        const char* hours;
        bool ok;
        bool hoursRed;
    } rows[] = {
        {"1", "3", true, false}, {"0", "-1", false, true}, {"0", "x", false, true},
        {"0", "0", false, false}, {"", "5", true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.days) + "/" + row.hours);
        panel->DaysEdit->SetText(row.days);
        panel->HoursEdit->SetText(row.hours);
        panel->RecalcCountdown();
        EXPECT_EQ(panel->OkButton->Enabled(), row.ok);
        EXPECT_EQ(panel->HoursEdit->ErrorBorder() == fsErrorBorder, row.hoursRed);
    }
    panel->DaysEdit->SetText("1");
    panel->HoursEdit->SetText("3");
    panel->RecalcCountdown();
    panel->OkButton->Click();
    uitest::ProcessEvents();
    EXPECT_EQ(r->RemindTime(), 86400 + 3 * 3600);
}

// The press on the button closes the popup, and the same click must not then be taken as a request
// to open it.
TEST_F(ReminderMarksTest, ClickOnTheButtonWhileOpenClosesThePopup)
{
    auto* r = new TReminderCmp(form_);
    r->SetButton(button_);
    TFormDropDown* popup = OpenPopup([&] { return r->DropDownForm(); });
    ASSERT_NE(popup, nullptr);
    uitest::Click(button_, {5, 5});
    EXPECT_TRUE(uitest::WaitFor([&] { return r->DropDownForm() == nullptr; })) << "the click closed it";
    // Leaves time for a late reopening to happen, so that the next check would see it.
    uitest::ProcessEvents(20);
    EXPECT_EQ(r->DropDownForm(), nullptr) << "and did not open it again";
    EXPECT_FALSE(button_->Down()) << "no reminder: the button is up";
    // The next click opens it again.
    EXPECT_NE(OpenPopup([&] { return r->DropDownForm(); }), nullptr);
}

// Values already in storage are loaded and unescaped without being written again; otherwise
// opening a form would look like an edit to listeners of the object.
TEST_F(ReminderMarksTest, LoadingFromStorageWritesNothingBack)
{
    reminders_->Tags().PutTag("1002", std::to_string(ReminderTimeOf(At(2026, 12, 19, 14, 5))), 0);
    reminders_->Tags().PutTag("xmsg1002", "a&lt;b", 0);
    auto* r = new TReminderCmp(form_);
    int changes = 0;
    r->OnChange = TNotifyEvent(&changes, +[](int* n, TObject*) { ++*n; });
    r->SetButton(button_);
    // The tags put in above may have been counted, so the counter starts again before the
    // component is attached.
    objectChanges_ = 0;
    r->SetStorage(reminders_);
    // Loading needs both storage and key. The two calls together raise OnChange once, not once per
    // call.
    r->SetStorageKey("1002");
    EXPECT_EQ(button_->Caption(), "14:05");
    EXPECT_EQ(r->RemindText(), "a<b");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(objectChanges_, 0);
    // Without storage or key nothing is written, the button still works.
    auto* loose = new TReminderCmp(form_);
    loose->SetReminder("x", 100);
    EXPECT_EQ(loose->RemindTime(), 100);
    EXPECT_EQ(objectChanges_, 0);
}

// Walks one component through two stored marks: loading, changing in code, switching the key, then
// editing and removing through the popup. The key decides which stored mark is read and written.
TEST_F(ReminderMarksTest, MarksFromStorageAndThroughThePopup)
{
    marks_->Tags().PutTag("1002", "2", 0);
    auto* m = new TAttentionOnCmp(form_);
    int changes = 0;
    m->OnChange = TNotifyEvent(&changes, +[](int* n, TObject*) { ++*n; });
    m->SetButton(button_);
    m->SetStorage(marks_);
    objectChanges_ = 0;
    m->SetStorageKey("1002");
    EXPECT_EQ(m->MarkKind(), 2);
    EXPECT_EQ(button_->ImageIndex(), GetResImageIndex("BTN_ATTENTION_ON", 4));
    EXPECT_TRUE(button_->Down());
    EXPECT_EQ(button_->Caption(), W("Пометка"));
    EXPECT_EQ(button_->Hint(), W("Установить/Снять пометку"));
    EXPECT_EQ(button_->GroupIndex(), 34);
    EXPECT_EQ(objectChanges_, 0) << "loading writes nothing back";

    // The line break and the tab become one space each, hence the two spaces in the caption. The
    // hint keeps the text as it was given.
    m->SetMark(3, W("Перезвонить\r\n\tзавтра"), true);
    EXPECT_EQ(button_->Caption(), W("Перезвонить  завтра"));
    EXPECT_EQ(button_->Hint(), W("Перезвонить\r\n\tзавтра"));
    EXPECT_EQ(button_->ImageIndex(), GetResImageIndex("BTN_ATTENTION_ON", 7));
    EXPECT_LE(button_->Width(), 100);

    marks_->Tags().PutTag("1004", "3;a&lt;b", 0);
    // Changing the key loads the other mark into the same component, so the text set above does
    // not carry over. The next SetMark then writes to the new key, escaped again.
    m->SetStorageKey("1004");
    EXPECT_EQ(m->MarkText(), "a<b");
    m->SetMark(3, "a<b!", true);
    EXPECT_EQ(marks_->Tags().ReadValue("1004"), "3;a&lt;b!");

    TFormDropDown* popup = OpenPopup([&] { return m->DropDownForm(); });
    ASSERT_NE(popup, nullptr);
    auto* panel = dynamic_cast<TAttentionOnPanel*>(popup->Controls(0));
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->NoteRadio->Checked());
    EXPECT_EQ(panel->TextEdit->Text(), "a<b!");
    uitest::SaveScreenshot(uitest::Render(popup), "attention_mark_popup");
    // Kind 2 with an empty text is stored as the bare number, without a semicolon.
    panel->ImportantRadio->SetChecked(true);
    panel->TextEdit->SetText("");
    panel->OkButton->Click();
    uitest::ProcessEvents();
    EXPECT_EQ(marks_->Tags().ReadValue("1004"), "2");

    popup = OpenPopup([&] { return m->DropDownForm(); });
    ASSERT_NE(popup, nullptr);
    panel = dynamic_cast<TAttentionOnPanel*>(popup->Controls(0));
    panel->DeleteButton->Click();
    uitest::ProcessEvents();
    // Removing a mark stores an empty value, which reads back as kind 0.
    EXPECT_EQ(marks_->Tags().ReadValue("1004"), "");
    EXPECT_EQ(m->MarkKind(), 0);
    EXPECT_FALSE(button_->Down());
    EXPECT_GT(changes, 3);
}

// With no mark set, the popup suggests a note made of the text selected elsewhere. The suggestion
// lives in the popup alone: after Cancel the component still has no mark.
TEST_F(ReminderMarksTest, UnmarkedPopupOffersTheSelectedTextAndLooseMarksStillTell)
{
    SetActiveSelTextSource(+[] { return W("выделенный текст"); });
    auto* m = new TAttentionOnCmp(form_);
    int changes = 0;
    m->OnChange = TNotifyEvent(&changes, +[](int* n, TObject*) { ++*n; });
    m->SetButton(button_);
    TFormDropDown* popup = OpenPopup([&] { return m->DropDownForm(); });
    ASSERT_NE(popup, nullptr);
    auto* panel = dynamic_cast<TAttentionOnPanel*>(popup->Controls(0));
    EXPECT_TRUE(panel->NoteRadio->Checked());
    EXPECT_EQ(panel->TextEdit->Text(), W("выделенный текст"));
    panel->CancelButton->Click();
    uitest::ProcessEvents();
    EXPECT_EQ(m->MarkKind(), 0);
    m->SetMark(1, "", true);
    // The exact count also shows that opening and cancelling the popup raised no change before.
    EXPECT_EQ(changes, 1) << "no storage: nothing written, OnChange still fires";
}

// Folder items are made on first request and then found again: the second request for folder 2
// returns the same pointer, and the menu ends up with two items after three successful requests.
// Kinds 0 and 1 have no folder.
TEST_F(ReminderMarksTest, FoldersOfTheHotButtonMenu)
{
    EXPECT_EQ(GetAttentionFolderMenuItem(2), nullptr) << "no menu registered";
    auto* menu = new TExPopupMenu(form_);
    SetAttentionFolderMenu(menu);
    TMenuItem* important = GetAttentionFolderMenuItem(2);
    ASSERT_NE(important, nullptr);
    EXPECT_EQ(GetAttentionFolderMenuItem(2), important);
    EXPECT_EQ(important->Name(), "miAOFolder2");
    EXPECT_EQ(important->Caption(), W("Важные"));
    EXPECT_EQ(important->ImageIndex(), GetResImageIndex("BTN_ATTENTION_ON", 4));
    TMenuItem* notes = GetAttentionFolderMenuItem(3);
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->Caption(), W("Пометки"));
    EXPECT_EQ(menu->Items()->Count(), 2);
    EXPECT_EQ(GetAttentionFolderMenuItem(1), nullptr);
    EXPECT_EQ(GetAttentionFolderMenuItem(0), nullptr);
    // Deleting the menu has to clear its registration as well; a pointer left behind would make
    // the next request reach into a freed menu.
    delete menu;
    EXPECT_EQ(AttentionFolderMenu(), nullptr);
    EXPECT_EQ(GetAttentionFolderMenuItem(3), nullptr);
}

}  // namespace
