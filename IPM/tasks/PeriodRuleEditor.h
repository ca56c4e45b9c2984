#pragma once
// The periodic rule editor's state without its frame: the values of its
// controls, their defaults for a day, filling them from a stored rule text,
// and the checked rule text with its sentence. The frame's controls read
// from and write into this state; the error frame goes on ErrorField.
//
// Start and end are turned into UTC Unix seconds by the C library's local
// time (TZ). Texts are windows-1251. GUI thread.

#include <array>
#include <cstdint>
#include <string>

#include "platform/core/datetime.h"

// The number edits that can carry the error frame.
enum class TRuleField { None, EveryDay, EveryWeek, MonthlyDayNumber, MonthlyMonth, MonthlyMonth2, YearlyDay };

class TPeriodRuleState {
 public:
  TPeriodRuleState();

  // Period buttons: 0 daily, 1 weekly, 2 monthly, 3 yearly.
  int Period = 0;
  bool DailyEveryDay = true;       // else every working day
  std::string EveryDay = "1";
  std::string EveryWeek = "1";
  std::array<bool, 7> Days{};      // Monday ... Sunday
  bool MonthlyRepeat = true;       // else "в" a day kind
  std::string MonthlyDayNumber = "1";
  std::string MonthlyMonth = "1";
  int MonthlyDayType = -1;         // ordinal list index 0-4, -1 none
  int MonthlyWeekDay = -1;         // day kind list index 0-9, -1 none
  std::string MonthlyMonth2 = "1";
  bool YearlyEvery = true;         // else "в" a day kind
  std::string YearlyDay = "1";
  int YearlyMonth = -1;            // month list index 0-11, -1 none
  int YearlyDayType = -1;
  int YearlyWeekDay = -1;
  int YearlyMonth2 = -1;
  TDateTime StartDate = 0;         // local date
  TDateTime StartTime = 0.25;      // local time of day, 06:00
  bool HasEnd = false;
  TDateTime EndDate = 0;           // local date

  // The edit that shows the error frame after the last Validate.
  TRuleField ErrorField = TRuleField::None;

  // The defaults for the local day `today`.
  void SetDefaults(TDateTime today);
  // Fills the values from a stored rule text (defaults for today first).
  void SetRuleText(const std::string& text, TDateTime today);
  // The rule type of the chosen buttons; period gets the period index.
  int GetRuleType(int& period) const;
  // 0 valid, 1 with the error text (and ErrorField set).
  int Validate(int type, std::string& error, int& month, int& dayCode, int& NP, int& N);
  // The rule text and its sentence; on invalid input the text holds only
  // the type item, the description is empty and error tells why.
  void GetRuleText(std::string& description, std::string& ruleText, std::string& error);
};
