#pragma once
// TFramePeriodTask: the controls of a template's start rule over the rule
// editor's state (TPeriodRuleState): the period buttons with one page per
// period, the run time, and the limits of repetition. The state validates
// and writes the rule; the frame copies its controls into the state and
// marks the edit the state names with the error frame.
//
// GUI thread only. Texts are windows-1251.

#include <array>
#include <string>

#include "IPM/tasks/PeriodRuleEditor.h"
#include "platform/ui/extctrls.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

class TDateTimePicker;
class TFSEdit;
class TGroupBox;

class TFramePeriodTask : public TPanel {
public:
    explicit TFramePeriodTask(TComponent* AOwner);

    TGroupBox* gbAll = nullptr;
    TRadioButton* rbDayly = nullptr;
    TRadioButton* rbWeekly = nullptr;
    TRadioButton* rbMonthly = nullptr;
    TRadioButton* rbYearly = nullptr;
    std::array<TPanel*, 4> Pages{};  // pageDayly .. pageYearly
    TRadioButton* rbDaylyEveryDay = nullptr;
    TFSEdit* eEveryDay = nullptr;
    TRadioButton* rbDaylyEveryWorkingDay = nullptr;
    TRadioButton* rbWeeklyRepeatEvery = nullptr;
    TFSEdit* eEveryWeek = nullptr;
    std::array<TCheckBox*, 7> cbDays{};  // Monday .. Sunday
    TRadioButton* rbMonthlyRepeat = nullptr;
    TFSEdit* eMonthlyDayNumber = nullptr;
    TFSEdit* eMonthlyMonth = nullptr;
    TRadioButton* rbMonthlyIn = nullptr;
    TComboBox* cbMonthlyDayType = nullptr;
    TComboBox* cbMonthlyWeekDay = nullptr;
    TFSEdit* eMonthlyMonth2 = nullptr;
    TRadioButton* rbYearlyEvery = nullptr;
    TFSEdit* eYearlyDay = nullptr;
    TComboBox* cbYearlyMonth = nullptr;
    TRadioButton* rbYearlyIn = nullptr;
    TComboBox* cbYearlyDayType = nullptr;
    TComboBox* cbYearlyWeekDay = nullptr;
    TComboBox* cbYearlyMonth2 = nullptr;
    TEdit* deTimeStart = nullptr;
    TGroupBox* gbDates = nullptr;
    TDateTimePicker* dtStart = nullptr;
    TCheckBox* cbDateEnd = nullptr;
    TDateTimePicker* dtEnd = nullptr;

    TPeriodRuleState State;

    // Fills the controls from a stored rule (defaults for today first).
    void SetRuleText(const std::string& Text);
    // Validates and writes: the rule text and its sentence; on invalid input
    // the text holds only the type item, the description and error say why
    // and the offending edit shows the error frame.
    void GetRuleText(std::string& Description, std::string& RuleText, std::string& Error);
    // The page of the checked period button.
    int ShownPage() const;

    void rbDaylyClick(TObject* Sender);
    void cbDateEndClick(TObject* Sender);

private:
    void ToControls();
    void FromControls();
    TFSEdit* EditOf(TRuleField Field) const;
    void ClearErrorFrame(TObject* Sender);
};

// The dialog around the frame: "OK" answers 1 with the new rule; an
// invalid rule keeps the dialog open with the error and its frame. Made
// without showing (tests); ShowPeriodRuleDialog runs it modally.
class TFormPeriodRule : public TForm {
public:
    explicit TFormPeriodRule(TComponent* AOwner = nullptr);
    TFramePeriodTask* Frame = nullptr;
    TButton* bOK = nullptr;
    TButton* bCancel = nullptr;
    TLabel* lError = nullptr;
    std::string Rule;
    std::string Description;
    // OK's check: true (and Rule, Description set) when the rule is valid.
    bool Accept();

private:
    void bOKClick(TObject* Sender);
};
