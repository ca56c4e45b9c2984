#pragma once
// Process-wide constants shared by the main window, the contact list and the
// message and task windows: the names, presence words and button caption
// colours of the status numbers, the colour of a received message by its
// age, and the two notification sounds.
//
// Status numbers: 0 not yet known, 1 online, 2 offline, 3 away, 4 not
// available, 5 do not disturb, 6 and 7 do not disturb combined with away
// and with not available. 1 to 5 are the statuses the user can choose.
//
// Texts are windows-1251. The tables are constant and may be read from any
// thread; GetMsgAgeColor reads the colours in force (ListColors) and so
// belongs to the GUI thread.

#include <cstdint>
#include <string>

#include "catalogue/Tags.h"
#include "client/HubSettings.h"
#include "platform/core/color.h"
#include "platform/core/datetime.h"

// Status numbers 0 (kStatusUnknown) to 4 (kStatusNA) are the catalogue's;
// the rest are the contact list's.
inline constexpr int kStatusDoNotDisturb = 5;
inline constexpr int kStatusDndAway = 6;
inline constexpr int kStatusDndNotAvailable = 7;
// The number of entries of the presence tables (0 to 7).
inline constexpr int kStatusCount = 8;

// The status number a user is shown in: the catalogue's presence number
// (0 to 4), where do-not-disturb is a flag (kStatusFlagDND) beside it,
// becomes 5, 6 or 7 with that flag for online, away and not available.
int ShownStatus(int Presence, uint8_t StatusFlags);

// The name shown for the status ("В Сети", ...); empty outside 0..7.
std::string GetStatusName(int Status);
// The presence word sent to the server for the status ("OnLine", "AWAY",
// ...; empty for offline); empty outside 0..7.
std::string GetStatusWord(int Status);
// The caption colour of the status button: red for 0 and 2 (the two
// offline states), black for the others; black outside 0..7.
TColor GetStatusCaptionColor(int Status);

// The age of a message received at Time: |Now() - Time| in tenths of an
// hour, cut to an integer. Below 10 the colour of messages under 1 hour,
// 10-19 under 2 hours, 20-39 under 4 hours, 40-80 the 8-hour colour; older
// (81 and above): false, and Colour is left as it was. A time in the future
// counts by its distance from now.
bool GetMsgAgeColor(TDateTime Time, TColor& Colour);
// The same against the given colours and clock value (tests, and callers
// that hold their own copy of the colours).
bool GetMsgAgeColor(TDateTime Time, TDateTime NowValue, const TListColors& Colors, TColor& Colour);
// The age in tenths of an hour as GetMsgAgeColor counts it.
int64_t MsgAgeTenthsOfHour(TDateTime Time, TDateTime NowValue);

// The folder of the running program file, with its trailing separator
// (windows-1251, like every file name the client keeps).
std::string GetProgramFolder();
// The folder of the notification sounds, with its trailing separator:
// <program folder>Sounds/ when that folder exists, else the source tree's
// res/Sounds/ (programs run from the build tree).
std::string GetSoundsFolder();
// <sounds folder>incmsg.wav: the default incoming-message sound.
std::string GetIncMsgSoundFile();
// <sounds folder>bongo_h.wav: the default sound of a message that arrives
// during a call.
std::string GetBongoSoundFile();
