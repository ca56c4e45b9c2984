/*
 * Builds the panel and the modal dialog in which a repeating start rule is edited. A stored rule
 * comes in through SetRuleText, is parsed into State and copied to the controls by ToControls. On
 * the way out GetRuleText first runs FromControls, then lets State write the text and name the
 * field in error, and finally repaints the borders of the number edits. The dialog's Accept wraps
 * that call and treats an empty error as success. The controls must exist before either copy runs,
 * since both use them unchecked.
 */
#include "IPM/tasks/ui/FramePeriodTask.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "IPM/tasks/core/PeriodicRule.h"
#include "IPM/tasks/ui/TaskForms.h"
#include "controls/FlatStyle.h"
#include "platform/core/cp1251.h"
#include "platform/ui/groupbox.h"

namespace {

// The width is a minimum: the constructor widens the frame when a page needs more. The pages start
// at 128, right of the period buttons, which span 10 to 120 inside the group box.
constexpr int kFrameWidth = 580;
constexpr int kPagesLeft = 128;
constexpr int kRowTop = 8;
constexpr int kRowStep = 28;

// A rough width of a caption at the frame's font, for the controls placed
// in a row after one another.
int CaptionWidth(const std::string& text) { return 8 + 7 * static_cast<int>(text.size()); }

// The owner goes to the constructor and the parent is the control it is placed in. They differ
// here: the frame owns the controls, while a page or group box shows them. C needs a constructor
// taking the owner.
template <class C>
C* Make(TComponent* owner, TWinControl* parent, const char* name)
{
    auto* c = new C(owner);
    c->SetName(name);
    c->SetParent(parent);
    return c;
}

// The width is counted on the converted text, where a letter is one byte, and not on the literal.
// "каждый" has 6 letters: 8 + 7 * 6 = 50, plus 18 for the button's circle gives 68. Left and top
// stay 0 until Row or the caller places the button.
TRadioButton* Radio(TComponent* owner, TWinControl* parent, const char* name, const char* text)
{
    auto* r = Make<TRadioButton>(owner, parent, name);
    r->SetCaption(W(text));
    r->SetBounds(0, 0, CaptionWidth(W(text)) + 18, 20);
    return r;
}

// A label gets no name and no bounds. Row reads its width afterwards, so the caption has to be set
// before the label is put in a row.
TLabel* MakeLabel(TComponent* owner, TWinControl* parent, const char* text)
{
    auto* l = new TLabel(owner);
    l->SetParent(parent);
    l->SetCaption(W(text));
    return l;
}

TFSEdit* Number(TComponent* owner, TWinControl* parent, const char* name)
{
    auto* e = Make<TFSEdit>(owner, parent, name);
    e->SetBounds(0, 0, 36, 22);
    e->SetText("1");
    return e;
}

TComboBox* List(TComponent* owner, TWinControl* parent, const char* name, int width)
{
    auto* c = Make<TComboBox>(owner, parent, name);
    c->SetStyle(csDropDownList);
    c->SetBounds(0, 0, width, 22);
    return c;
}

// Places the controls in a row from `left`, each after the one before it:
// 10 pixels apart, 5 after a check box or a date.
int Row(int left, int top, std::initializer_list<TControl*> controls)
{
    // Labels sit 3 pixels lower so that their text lines up with the edits. The small gap goes to
    // check boxes and radio buttons. From left 0, a radio button 68 wide puts the next control at
    // 73; an edit 36 wide there puts the one after it at 119. The result is the right edge of the
    // last control without its gap, or `left` for an empty list.
    int x = left;
    int right = left;
    for (TControl* c : controls) {
        const bool label = dynamic_cast<TLabel*>(c) != nullptr;
        c->SetLeft(x);
        c->SetTop(label ? top + 3 : top);
        const bool close = dynamic_cast<TCheckBox*>(c) || dynamic_cast<TRadioButton*>(c);
        right = x + c->Width();
        x += c->Width() + (close ? 5 : 10);
    }
    return right;
}

std::string TimeText(TDateTime t)
{
    // Taking away the floor leaves the time of day, so 0.5 gives 720 minutes and "12:00". A time
    // within half a minute of midnight rounds up to 1440; the remainder turns that into 0,
    // "00:00", and keeps the hour below 24.
    const int minutes = static_cast<int>(std::lround((t - std::floor(t)) * 24 * 60)) % (24 * 60);
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d:%02d", minutes / 60, minutes % 60);
    return buf;
}

// "hh:nn" as a time of day; the last good value when the text is none.
TDateTime ParseTime(const std::string& text, TDateTime fallback)
{
    // Both numbers must be read and lie in range, otherwise the fallback is returned unchanged.
    // One-digit parts are accepted: "7:30" gives 450 minutes, and 450 / 1440 = 0.3125 of a day.
    int h = 0, m = 0;
    if (std::sscanf(text.c_str(), "%d:%d", &h, &m) != 2 || h < 0 || h > 23 || m < 0 || m > 59)
        return fallback;
    return (h * 60 + m) / (24.0 * 60);
}

}  // namespace

// Creates the period buttons, the four pages, the time and the limits, then sizes the frame and
// loads the defaults. The sizing waits until the rows are placed, because their widths decide it.
TFramePeriodTask::TFramePeriodTask(TComponent* AOwner) : TPanel(AOwner)
{
    SetName("FramePeriodTask");
    SetBevelOuter(bvNone);
    SetCaption("");
    gbAll = Make<TGroupBox>(this, this, "gbAll");
    gbAll->SetCaption(W(" Повторять "));
    gbAll->SetBounds(4, 0, kFrameWidth - 8, 170);
    rbDayly = Radio(this, gbAll, "rbDayly", "ежедневно");
    rbWeekly = Radio(this, gbAll, "rbWeekly", "еженедельно");
    rbMonthly = Radio(this, gbAll, "rbMonthly", "ежемесячно");
    rbYearly = Radio(this, gbAll, "rbYearly", "ежегодно");
    // The tag ties three things together: the button's place in the column (tops 22, 48, 74, 100),
    // the index in Pages that rbDaylyClick shows, and the value of State.Period. Changing the
    // order of the buttons means changing the pages and the period numbers too.
    int tag = 0;
    for (TRadioButton* r : {rbDayly, rbWeekly, rbMonthly, rbYearly}) {
        r->SetTag(tag);
        r->SetBounds(10, 22 + 26 * tag, 110, 20);
        r->OnClick = TNotifyEvent(this, &TFramePeriodTask::rbDaylyClick);
        ++tag;
    }
    auto* bevel = Make<TPanel>(this, gbAll, "Bevel1");
    bevel->SetBevelOuter(bvRaised);
    bevel->SetCaption("");
    bevel->SetBounds(kPagesLeft - 8, 20, 2, 104);
    const char* pageNames[] = {"pageDayly", "pageWeekly", "pageMonthly", "pageYearly"};
    // The pages lie on top of one another in the same bounds, so at most one may be visible. The
    // first is shown until ToControls picks the page at the end of the constructor.
    for (int i = 0; i < 4; ++i) {
        TPanel* p = Make<TPanel>(this, gbAll, pageNames[i]);
        p->SetBevelOuter(bvNone);
        p->SetCaption("");
        p->SetBounds(kPagesLeft, 16, kFrameWidth - kPagesLeft - 16, 112);
        p->SetVisible(i == 0);
        Pages[size_t(i)] = p;
    }

    // Daily.
    int widest = 0;
    // Notes the widest row over the pages while placing it; the frame's width is computed from
    // that further down. A page row placed with Row directly would not count.
    auto row = [&](int top, std::initializer_list<TControl*> controls) {
        widest = std::max(widest, Row(0, top, controls));
    };
    TPanel* page = Pages[0];
    rbDaylyEveryDay = Radio(this, page, "rbDaylyEveryDay", "каждый");
    eEveryDay = Number(this, page, "eEveryDay");
    row(kRowTop, {rbDaylyEveryDay, eEveryDay, MakeLabel(this, page, "день")});
    rbDaylyEveryWorkingDay = Radio(this, page, "rbDaylyEveryWorkingDay", "каждый рабочий день");
    row(kRowTop + kRowStep, {rbDaylyEveryWorkingDay});

    // Weekly.
    page = Pages[1];
    rbWeeklyRepeatEvery = Radio(this, page, "rbWeeklyRepeatEvery", "повторять каждую");
    eEveryWeek = Number(this, page, "eEveryWeek");
    row(kRowTop, {rbWeeklyRepeatEvery, eEveryWeek, MakeLabel(this, page, "неделю в следующие дни:")});
    const char* days[] = {"понедельник", "вторник", "среда", "четверг", "пятница", "суббота", "воскресенье"};
    const char* dayNames[] = {"cbMonday", "cbTuesday", "cbWednesday", "cbThursday", "cbFriday", "cbSaturday", "cbSunday"};
    // Four days to a line: Monday to Thursday at top 36, the others at 60. Sunday, i = 6, gets
    // left 20 + 2 * 105 = 230. The index is also the one used in State.Days.
    for (int i = 0; i < 7; ++i) {
        TCheckBox* c = Make<TCheckBox>(this, page, dayNames[i]);
        c->SetCaption(W(days[i]));
        c->SetBounds(20 + (i % 4) * 105, kRowTop + kRowStep + (i / 4) * 24, 104, 20);
        cbDays[size_t(i)] = c;
    }

    // Monthly.
    page = Pages[2];
    rbMonthlyRepeat = Radio(this, page, "rbMonthlyRepeat", "повторять");
    eMonthlyDayNumber = Number(this, page, "eMonthlyDayNumber");
    eMonthlyMonth = Number(this, page, "eMonthlyMonth");
    row(kRowTop, {rbMonthlyRepeat, eMonthlyDayNumber, MakeLabel(this, page, "числа каждого"), eMonthlyMonth,
                     MakeLabel(this, page, "месяца")});
    rbMonthlyIn = Radio(this, page, "rbMonthlyIn", "в");
    cbMonthlyDayType = List(this, page, "cbMonthlyDayType", 76);
    cbMonthlyWeekDay = List(this, page, "cbMonthlyWeekDay", 120);
    eMonthlyMonth2 = Number(this, page, "eMonthlyMonth2");
    row(kRowTop + kRowStep, {rbMonthlyIn, cbMonthlyDayType, cbMonthlyWeekDay, MakeLabel(this, page, "каждого"),
                                eMonthlyMonth2, MakeLabel(this, page, "месяца")});

    // Yearly.
    page = Pages[3];
    rbYearlyEvery = Radio(this, page, "rbYearlyEvery", "каждого");
    eYearlyDay = Number(this, page, "eYearlyDay");
    cbYearlyMonth = List(this, page, "cbYearlyMonth", 100);
    row(kRowTop, {rbYearlyEvery, eYearlyDay, MakeLabel(this, page, "дня месяца"), cbYearlyMonth});
    rbYearlyIn = Radio(this, page, "rbYearlyIn", "в");
    cbYearlyDayType = List(this, page, "cbYearlyDayType", 76);
    cbYearlyWeekDay = List(this, page, "cbYearlyWeekDay", 120);
    cbYearlyMonth2 = List(this, page, "cbYearlyMonth2", 100);
    row(kRowTop + kRowStep, {rbYearlyIn, cbYearlyDayType, cbYearlyWeekDay, MakeLabel(this, page, "каждого месяца"),
                                cbYearlyMonth2});

    // The combo boxes are filled in index order because State stores the item index, not the text.
    // The month names are asked for from 1 while items count from 0, so January is 0 in
    // State.YearlyMonth and State.YearlyMonth2.
    for (TComboBox* c : {cbMonthlyDayType, cbYearlyDayType})
        for (int i = 0; i < 5; ++i)
            c->Items()->Add(RuleOrdinalLabel(i));
    for (TComboBox* c : {cbMonthlyWeekDay, cbYearlyWeekDay})
        for (int i = 0; i < 10; ++i)
            c->Items()->Add(RuleDayName(i));
    for (TComboBox* c : {cbYearlyMonth, cbYearlyMonth2})
        for (int m = 1; m <= 12; ++m)
            c->Items()->Add(RuleMonthName(m));

    auto* timeLabel = MakeLabel(this, gbAll, "Время запуска");
    deTimeStart = Make<TEdit>(this, gbAll, "deTimeStart");
    // Five characters are just enough for the "hh:nn" that TimeText writes.
    deTimeStart->SetMaxLength(5);
    deTimeStart->SetBounds(0, 0, 56, 22);
    Row(kPagesLeft, 136, {timeLabel, deTimeStart});

    gbDates = Make<TGroupBox>(this, this, "gbDates");
    gbDates->SetCaption(W(" Пределы повторения "));
    gbDates->SetBounds(4, 176, kFrameWidth - 8, 56);
    auto* startLabel = MakeLabel(this, gbDates, "начало:");
    dtStart = Make<TDateTimePicker>(this, gbDates, "dtStart");
    dtStart->SetBounds(0, 0, 130, 22);
    cbDateEnd = Make<TCheckBox>(this, gbDates, "cbDateEnd");
    cbDateEnd->SetCaption(W("дата окончания:"));
    cbDateEnd->SetBounds(0, 0, 130, 20);
    cbDateEnd->OnClick = TNotifyEvent(this, &TFramePeriodTask::cbDateEndClick);
    dtEnd = Make<TDateTimePicker>(this, gbDates, "dtEnd");
    dtEnd->SetBounds(0, 0, 130, 22);
    Row(10, 22, {startLabel, dtStart, cbDateEnd, dtEnd});
    // The frame as wide as its widest page.
    const int width = std::max(kFrameWidth, kPagesLeft + widest + 24);
    // The pages were made for the minimum width and are stretched here to the final one. With a
    // widest row of 460 the frame becomes 128 + 460 + 24 = 612 and a page 612 - 144 = 468; up to
    // 428 it stays at 580.
    for (TPanel* p : Pages)
        p->SetWidth(width - kPagesLeft - 16);
    gbAll->SetWidth(width - 8);
    gbDates->SetWidth(width - 8);
    SetBounds(0, 0, width, 236);

    // An edited number loses its error frame.
    for (TFSEdit* e : {eEveryDay, eEveryWeek, eMonthlyDayNumber, eMonthlyMonth, eMonthlyMonth2, eYearlyDay})
        e->OnChange = TNotifyEvent(this, &TFramePeriodTask::ClearErrorFrame);
    // Comes last, since ToControls touches the controls made above. Without it the frame would
    // show the placeholder texts instead of a rule for today.
    State.SetDefaults(Date());
    ToControls();
}

void TFramePeriodTask::ClearErrorFrame(TObject* Sender)
{
    if (auto* e = dynamic_cast<TFSEdit*>(Sender))
        e->SetErrorBorder(fsNormalBorder);
}

TFSEdit* TFramePeriodTask::EditOf(TRuleField Field) const
{
    // Fields without a number edit give null. In GetRuleText no edit equals null, so an error
    // elsewhere, or no error, leaves the six borders normal.
    switch (Field) {
        case TRuleField::EveryDay: return eEveryDay;
        case TRuleField::EveryWeek: return eEveryWeek;
        case TRuleField::MonthlyDayNumber: return eMonthlyDayNumber;
        case TRuleField::MonthlyMonth: return eMonthlyMonth;
        case TRuleField::MonthlyMonth2: return eMonthlyMonth2;
        case TRuleField::YearlyDay: return eYearlyDay;
        default: return nullptr;
    }
}

void TFramePeriodTask::ToControls()
{
    TRadioButton* periods[] = {rbDayly, rbWeekly, rbMonthly, rbYearly};
    // FromControls stores -1 when no period button is checked, so a period out of range falls back
    // to daily here and in the click call at the end.
    periods[State.Period >= 0 && State.Period < 4 ? State.Period : 0]->SetChecked(true);
    (State.DailyEveryDay ? rbDaylyEveryDay : rbDaylyEveryWorkingDay)->SetChecked(true);
    rbWeeklyRepeatEvery->SetChecked(true);
    (State.MonthlyRepeat ? rbMonthlyRepeat : rbMonthlyIn)->SetChecked(true);
    (State.YearlyEvery ? rbYearlyEvery : rbYearlyIn)->SetChecked(true);
    eEveryDay->SetText(State.EveryDay);
    eEveryWeek->SetText(State.EveryWeek);
    for (size_t i = 0; i < 7; ++i)
        cbDays[i]->SetChecked(State.Days[i]);
    eMonthlyDayNumber->SetText(State.MonthlyDayNumber);
    eMonthlyMonth->SetText(State.MonthlyMonth);
    cbMonthlyDayType->SetItemIndex(State.MonthlyDayType);
    cbMonthlyWeekDay->SetItemIndex(State.MonthlyWeekDay);
    eMonthlyMonth2->SetText(State.MonthlyMonth2);
    eYearlyDay->SetText(State.YearlyDay);
    cbYearlyMonth->SetItemIndex(State.YearlyMonth);
    cbYearlyDayType->SetItemIndex(State.YearlyDayType);
    cbYearlyWeekDay->SetItemIndex(State.YearlyWeekDay);
    cbYearlyMonth2->SetItemIndex(State.YearlyMonth2);
    deTimeStart->SetText(TimeText(State.StartTime));
    dtStart->SetDate(State.StartDate);
    dtEnd->SetDate(State.EndDate);
    cbDateEnd->SetChecked(State.HasEnd);
    dtEnd->SetEnabled(State.HasEnd);
    // New contents make an earlier error mark meaningless, so the borders go back to normal
    // whatever the state of the rule.
    for (TFSEdit* e : {eEveryDay, eEveryWeek, eMonthlyDayNumber, eMonthlyMonth, eMonthlyMonth2, eYearlyDay})
        e->SetErrorBorder(fsNormalBorder);
    // The page is switched by an explicit call, so it matches the checked button whether or not
    // setting Checked raises a click.
    rbDaylyClick(periods[State.Period >= 0 && State.Period < 4 ? State.Period : 0]);
}

void TFramePeriodTask::FromControls()
{
    State.Period = rbWeekly->Checked() ? 1 : rbMonthly->Checked() ? 2 : rbYearly->Checked() ? 3 : rbDayly->Checked() ? 0 : -1;
    State.DailyEveryDay = rbDaylyEveryDay->Checked();
    State.EveryDay = eEveryDay->Text();
    State.EveryWeek = eEveryWeek->Text();
    for (size_t i = 0; i < 7; ++i)
        State.Days[i] = cbDays[i]->Checked();
    State.MonthlyRepeat = rbMonthlyRepeat->Checked();
    State.MonthlyDayNumber = eMonthlyDayNumber->Text();
    State.MonthlyMonth = eMonthlyMonth->Text();
    State.MonthlyDayType = cbMonthlyDayType->ItemIndex();
    State.MonthlyWeekDay = cbMonthlyWeekDay->ItemIndex();
    State.MonthlyMonth2 = eMonthlyMonth2->Text();
    State.YearlyEvery = rbYearlyEvery->Checked();
    State.YearlyDay = eYearlyDay->Text();
    State.YearlyMonth = cbYearlyMonth->ItemIndex();
    State.YearlyDayType = cbYearlyDayType->ItemIndex();
    State.YearlyWeekDay = cbYearlyWeekDay->ItemIndex();
    State.YearlyMonth2 = cbYearlyMonth2->ItemIndex();
    // A half-typed time keeps the last good value in State; the edit's own text is not put back.
    State.StartTime = ParseTime(deTimeStart->Text(), State.StartTime);
    // The dates are cut to whole days. The end date is read even when the check box is off, so a
    // picked date survives switching the limit off and on.
    State.StartDate = std::floor(dtStart->Date());
    State.HasEnd = cbDateEnd->Checked();
    State.EndDate = std::floor(dtEnd->Date());
}

void TFramePeriodTask::SetRuleText(const std::string& Text)
{
    State.SetRuleText(Text, Date());
    ToControls();
}

void TFramePeriodTask::GetRuleText(std::string& Description, std::string& RuleText, std::string& Error)
{
    FromControls();
    State.GetRuleText(Description, RuleText, Error);
    // The edits are repainted on each call, so a mark from the previous attempt goes when the
    // error has moved or been corrected.
    for (TFSEdit* e : {eEveryDay, eEveryWeek, eMonthlyDayNumber, eMonthlyMonth, eMonthlyMonth2, eYearlyDay})
        e->SetErrorBorder(e == EditOf(State.ErrorField) ? fsErrorBorder : fsNormalBorder);
}

int TFramePeriodTask::ShownPage() const
{
    for (size_t i = 0; i < Pages.size(); ++i)
        if (Pages[i]->Visible())
            return int(i);
    return -1;
}

void TFramePeriodTask::rbDaylyClick(TObject* Sender)
{
    // Serves the four period buttons through their tags. A null sender, or one that is no control,
    // gives -1 and leaves the visible page as it is.
    auto* r = dynamic_cast<TControl*>(Sender);
    const int page = r ? int(r->Tag()) : -1;
    if (page < 0 || page >= int(Pages.size()))
        return;
    for (size_t i = 0; i < Pages.size(); ++i)
        Pages[i]->SetVisible(int(i) == page);
}

void TFramePeriodTask::cbDateEndClick(TObject*) { dtEnd->SetEnabled(cbDateEnd->Checked()); }

// ---- The dialog ---------------------------------------------------------------------------

TFormPeriodRule::TFormPeriodRule(TComponent* AOwner) : TForm(AOwner)
{
    SetName("FormPeriodRule");
    SetCaption(W("Автозапуск..."));
    SetBorderStyle(bsDialog);
    SetPosition(poScreenCenter);
    Frame = new TFramePeriodTask(this);
    Frame->SetParent(this);
    Frame->SetLeft(0);
    Frame->SetTop(0);
    lError = new TLabel(this);
    lError->SetName("lError");
    lError->SetParent(this);
    lError->SetAutoSize(false);
    lError->SetBounds(10, Frame->Height() + 2, Frame->Width() - 20, 16);
    lError->Font()->SetColor(clRed);
    lError->SetCaption("");
    // The frame is 236 high, so the error line runs from 238 to 254 and the buttons start at 256.
    // They sit on both sides of the frame's middle with 6 pixels between them.
    const int top = Frame->Height() + 20;
    bOK = new TButton(this);
    bOK->SetName("bOK");
    bOK->SetParent(this);
    bOK->SetCaption("OK");
    bOK->SetDefault(true);
    bOK->SetBounds(Frame->Width() / 2 - 73, top, 70, 25);
    // OK carries no modal result of its own, unlike Cancel. The handler sets it after the check,
    // which is what keeps the dialog open on an invalid rule.
    bOK->OnClick = TNotifyEvent(this, &TFormPeriodRule::bOKClick);
    bCancel = new TButton(this);
    bCancel->SetName("bCancel");
    bCancel->SetParent(this);
    bCancel->SetCaption(W("Отмена"));
    bCancel->SetCancel(true);
    bCancel->SetModalResult(mrCancel);
    bCancel->SetBounds(Frame->Width() / 2 + 3, top, 70, 25);
    SetClientWidth(Frame->Width());
    SetClientHeight(top + 25 + 8);
}

bool TFormPeriodRule::Accept()
{
    std::string error;
    // Rule and Description are written on failure too, so they are to be used only after true. The
    // label takes the error as it is; an empty one also wipes the message of the last attempt.
    Frame->GetRuleText(Description, Rule, error);
    lError->SetCaption(error);
    return error.empty();
}

void TFormPeriodRule::bOKClick(TObject*)
{
    if (Accept())
        SetModalResult(mrOk);
}

int ShowPeriodRuleDialog(std::string& rule, std::string& description)
{
    TFormPeriodRule* form = NewForm<TFormPeriodRule>(nullptr);
    form->Frame->SetRuleText(rule);
    const TModalResult r = form->ShowModal();
    // The caller's strings change only on OK. They are copied before the form is deleted, because
    // the results live in its fields.
    if (r == mrOk) {
        rule = form->Rule;
        description = form->Description;
    }
    delete form;
    return r == mrOk ? 1 : 0;
}
