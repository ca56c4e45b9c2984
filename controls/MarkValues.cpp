/*
 * Turns stored reminder and attention strings into values and captions, and attention marks back
 * into their stored form. Reading is lenient: a number that does not parse becomes 0 instead of
 * raising an error. A preset is known only by its index, which kPresets and the switch in
 * PresetTime share, so the table's order and the case numbers have to change together. The current
 * time is passed in by the caller.
 */
#include "controls/MarkValues.h"

#include <cmath>

#include "SDK/StrFunctions.h"
#include "platform/core/cp1251.h"
#include "platform/core/format.h"
#include "platform/core/stringlist.h"

namespace {

// A decimal 32-bit integer with an optional sign and nothing else.
bool ParseDecimal(std::string_view S, int64_t& Out)
{
    int32_t v = 0;
    if (!TryStrToInt(S, v)) return false;
    Out = v;
    return true;
}

struct TPreset {
    const char* caption;
    int64_t countdown;
};

// Countdowns are fixed lengths in seconds, so one month is 30 days here (30 * 86400 = 2592000),
// while PresetTime moves by a calendar month.
const TPreset kPresets[20] = {
    {"Не напоминать", 0},   {"Другое время >>", 0}, {"Через 15 сек.", 0},  {"Через 15 мин.", 900},
    {"Через 30 мин.", 1800}, {"Через 1 час", 3600},   {"Через 2 часа", 7200}, {"Через 3 часа", 10800},
    {"Через 6 часов", 21600}, {"Через 24 часа", 86400}, {"Завтра", 0},        {"Послезавтра", 0},
    {"Через 1 день", 86400}, {"Через 2 дня", 172800}, {"Через 3 дня", 259200}, {"Через 5 дней", 432000},
    {"Через неделю", 604800}, {"Через 2 недели", 1209600}, {"Через 1 месяц", 2592000}, {"Через 2 месяца", 0},
};

TDateTime DropSeconds(TDateTime T)
{
    int h, m, s, ms;
    DecodeTime(T, h, m, s, ms);
    // The whole part of a TDateTime is the day, so the date stays and only hours and minutes are
    // put back: 10:20:45 becomes 10:20:00.
    return std::floor(T) + EncodeTime(h, m, 0, 0);
}

TDateTime AtSix(TDateTime T) { return std::floor(T) + EncodeTime(6, 0, 0, 0); }

}  // namespace

int FirstFieldToInt(std::string_view Value)
{
    const size_t semi = Value.find(';');
    int64_t v = 0;
    // Without a ";" semi is npos and substr takes the whole value, so "7" and "7;abc" both give 7.
    return ParseDecimal(Value.substr(0, semi), v) ? static_cast<int>(v) : 0;
}

void ParseAttentionValue(std::string_view Value, uint8_t& Kind, std::string& Text)
{
    Kind = 0;
    Text.clear();
    if (Value.empty()) return;
    const size_t semi = Value.find(';');
    int64_t v = 0;
    // The range is tested before the narrowing cast, which would turn 257 into kind 1. A rejected
    // number leaves Kind at 0, and the text is still read.
    if (ParseDecimal(Value.substr(0, semi), v) && v >= 0 && v <= 255) Kind = static_cast<uint8_t>(v);
    if (semi != std::string_view::npos) Text = UnescapeHtml(Value.substr(semi + 1));
}

std::string FormatAttentionValue(uint8_t Kind, std::string_view Text)
{
    // Kind 0 with a text gives ";text", which ParseAttentionValue reads back as kind 0; kind 3
    // without a text gives just "3".
    std::string out = Kind ? std::to_string(Kind) : std::string();
    if (!Text.empty()) out += ";" + EscapeHtml(Text);
    return out;
}

std::string AttentionCaption(std::string_view Text)
{
    std::string out;
    for (char c : Text) {
        // Dropping LF while CR becomes a blank makes a CR LF pair one blank, not two.
        if (c == '\n') continue;
        out += (c == '\r' || c == '\t') ? ' ' : c;
    }
    const size_t first = out.find_first_not_of(' ');
    out.erase(0, first == std::string::npos ? out.size() : first);
    return out.empty() ? W("Пометка") : out;
}

void ReadReminderValues(std::string_view TimeValue, std::string_view TextValue, int64_t& Time, std::string& Text)
{
    int64_t v = 0;
    // Times above 2147483647 are stored as negative numbers. The step through uint32_t stops the
    // sign from spreading into the 64-bit result: -1 reads as 4294967295.
    Time = ParseDecimal(TimeValue, v) ? static_cast<uint32_t>(static_cast<int32_t>(v)) : 0;
    Text = UnescapeHtml(TextValue);
}

// The half second makes the conversion round: a day fraction that falls just short of a whole
// second would otherwise come out one second early.
int64_t ReminderTimeOf(TDateTime Local) { return DateTimeToUnix(Local + 0.5 / 86400.0); }

TDateTime ReminderDateTime(int64_t Time) { return UnixToDateTime(Time); }

TDateTime PresetTime(int Preset, TDateTime Now)
{
    constexpr double kMinute = 1.0 / 1440.0;
    switch (Preset) {
    // Keeps its seconds, since cutting them off could put the time before Now.
    case 2: return Now + 15.0 / 86400.0;
    case 3: return DropSeconds(Now + 15 * kMinute);
    case 4: return DropSeconds(Now + 30 * kMinute);
    case 5: return DropSeconds(Now + 60 * kMinute);
    case 6: return DropSeconds(Now + 120 * kMinute);
    case 7: return DropSeconds(Now + 180 * kMinute);
    case 8: return DropSeconds(Now + 360 * kMinute);
    // A full 24 hours keeps the time of day, while the day presets below go to 06:00: from
    // 15:30:20, preset 9 gives 15:30 tomorrow and preset 12 gives 06:00 tomorrow.
    case 9: return DropSeconds(Now + 1);
    case 10: case 12: return AtSix(Now + 1);
    case 11: case 13: return AtSix(Now + 2);
    case 14: return AtSix(Now + 3);
    case 15: return AtSix(Now + 5);
    case 16: return AtSix(Now + 7);
    case 17: return AtSix(Now + 14);
    case 18: return AtSix(IncMonth(Now, 1));
    case 19: return AtSix(IncMonth(Now, 2));
    default: return Now;  // 0, 1 (the chosen time comes from the popup) and unknown presets
    }
}

int64_t PresetCountdown(int Preset) { return Preset >= 0 && Preset < 20 ? kPresets[Preset].countdown : 0; }

std::string PresetCaption(int Preset, bool Countdown)
{
    if (Preset < 0 || Preset >= 20) return std::string();
    std::string caption = W(kPresets[Preset].caption);
    if (!Countdown) return caption;
    // Every "Через", whatever its case, reads "За".
    const std::string from = W("Через");
    std::string out;
    size_t i = 0;
    while (i < caption.size()) {
        if (Cp1251SameText(std::string_view(caption).substr(i, from.size()), from)) {
            out += W("За");
            i += from.size();
        } else {
            out += caption[i++];
        }
    }
    return out;
}

std::string FormatDuration(int64_t From, int64_t To)
{
    if (To < From) return std::string();
    const int64_t d = To - From;
    // Minutes are cut, not rounded: 119 seconds read as 1 minute, and equal times as 0 minutes.
    if (d < 3600) return std::to_string(d / 60) + W(" мин.");
    const int64_t days = d / 86400;
    // Only what is left after whole days is rounded: 90000 seconds give 1 day and 1 hour, 5400
    // give 2 hours (1.5 rounds to 2), and 9000 also give 2 (2.5 rounds to 2).
    const auto hours = static_cast<int64_t>(std::nearbyint(static_cast<double>(d - days * 86400) / 3600.0));
    std::string out;
    if (days > 0) out = std::to_string(days) + W(" д.");
    if (hours > 0) {
        if (!out.empty()) out += ' ';
        out += std::to_string(hours) + W(" ч.");
    }
    return out;
}

std::string ReminderCaption(int64_t Time, int Kind, std::string_view Prefix, TDateTime Now)
{
    std::string text;
    if (Kind == 2) {
        // In this kind Time is a length, not a moment, so it is measured from 0 and Now plays no
        // part.
        text = FormatDuration(0, Time);
    } else {
        const TDateTime t = ReminderDateTime(Time);
        int ty, tm, td, ny, nm, nd;
        DecodeDate(t, ty, tm, td);
        DecodeDate(Now, ny, nm, nd);
        if (ty == ny && tm == nm && td == nd)
            text = FormatDateTime("hh:nn", t);
        else if (ty == ny)
            text = FormatDateTime("dd.mm  hh:nn", t);
        else
            text = FormatDateTime("dd.mm.yy  hh:nn", t);
    }
    if (!Prefix.empty()) text = std::string(Prefix) + " " + text;
    return text;
}
