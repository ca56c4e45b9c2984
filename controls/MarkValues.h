#pragma once
// The stored forms of reminders and attention marks, and the texts shown
// for them: pure functions over values of server-kept objects, any thread.
//
// Reminder times are seconds since 1970-01-01 00:00 on the local clock (the
// local date and time read as if it were UTC).

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/datetime.h"

// ---- Attention marks

// The part before the first ";" read as a decimal integer; 0 when missing
// or not a number.
int FirstFieldToInt(std::string_view Value);
// A stored mark value: the kind (0 when not a number or outside 0..255) and
// the text after the first ";" with its XML entities turned back.
void ParseAttentionValue(std::string_view Value, uint8_t& Kind, std::string& Text);
// The stored form: the kind in decimal (nothing for 0), then ";" and the
// escaped text when the text is not empty.
std::string FormatAttentionValue(uint8_t Kind, std::string_view Text);
// The button caption of a mark text: CR and TAB become blanks, LF goes,
// leading blanks go; "Пометка" when nothing is left.
std::string AttentionCaption(std::string_view Text);

// ---- Reminders

// A reminder as stored under key K: tag K the time (a decimal 32-bit
// number whose bits are the time's low 32 bits; empty or anything else is
// no reminder) and tag "xmsg"+K the text with its XML entities.
void ReadReminderValues(std::string_view TimeValue, std::string_view TextValue, int64_t& Time, std::string& Text);

// A local date-time on the reminder scale (rounded to whole seconds) and
// back.
int64_t ReminderTimeOf(TDateTime Local);
TDateTime ReminderDateTime(int64_t Time);
// The time of a preset (the popup's buttons 0..19) from now; any other
// preset gives now.
TDateTime PresetTime(int Preset, TDateTime Now);
// The countdown seconds of a preset in the countdown kind; 0 for none.
int64_t PresetCountdown(int Preset);
// The caption of a preset; in the countdown kind every "Через" reads "За".
std::string PresetCaption(int Preset, bool Countdown);
// "%d мин." below an hour, else "%d д." and/or "%d ч." (hours rounded, halves
// to even); empty when To < From.
std::string FormatDuration(int64_t From, int64_t To);
// The button caption for a set reminder: the countdown's duration (kind 2),
// else "hh:nn" on Now's date, "dd.mm  hh:nn" in Now's year, else
// "dd.mm.yy  hh:nn"; a non-empty prefix and one blank before it.
std::string ReminderCaption(int64_t Time, int Kind, std::string_view Prefix, TDateTime Now);
