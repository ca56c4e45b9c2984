#include "client/PresenceNames.h"

#include <array>
#include <filesystem>
#include <system_error>
#include <string_view>

#include "SDK/UnitPath.h"
#include "platform/core/cp1251.h"

namespace {

struct TStatusEntry {
    std::string_view Name;  // UTF-8 in the source; converted on the way out
    std::string_view Word;  // plain ASCII
    TColor Caption;
};

const std::array<TStatusEntry, kStatusCount> kStatuses = {{
        {"Не в Сети", "NONE", clRed},
        {"В Сети", "OnLine", clBlack},
        {"Не в Сети", "", clRed},
        {"Отошел", "AWAY", clBlack},
        {"Отошел надолго", "NA", clBlack},
        {"Не беспокоить", "DND", clBlack},
        {"Не беспокоить, Отошел", "DND;away;", clBlack},
        {"Не беспокоить, Отошел надолго", "DND;na;", clBlack},
}};

bool InTable(int Status)
{
    return Status >= 0 && Status < kStatusCount;
}

// A tenth of an hour: six minutes.
constexpr int64_t kTenthOfHourMs = 6 * 60 * 1000;

}  // namespace

int ShownStatus(int Presence, uint8_t StatusFlags)
{
    if (!(StatusFlags & kStatusFlagDND))
        return Presence;
    switch (Presence) {
        case kStatusOnline:
            return kStatusDoNotDisturb;
        case kStatusAway:
            return kStatusDndAway;
        case kStatusNA:
            return kStatusDndNotAvailable;
        default:
            return Presence;
    }
}

std::string GetStatusName(int Status)
{
    return InTable(Status) ? W(kStatuses[static_cast<size_t>(Status)].Name) : std::string();
}

std::string GetStatusWord(int Status)
{
    return InTable(Status) ? std::string(kStatuses[static_cast<size_t>(Status)].Word) : std::string();
}

TColor GetStatusCaptionColor(int Status)
{
    return InTable(Status) ? kStatuses[static_cast<size_t>(Status)].Caption : clBlack;
}

// Counted on the millisecond scale so that an age of exactly one hour is
// 10 tenths and not 9.999... as the day fractions would give.
int64_t MsgAgeTenthsOfHour(TDateTime Time, TDateTime NowValue)
{
    const int64_t diff = DateTimeToMSecs(NowValue) - DateTimeToMSecs(Time);
    return (diff < 0 ? -diff : diff) / kTenthOfHourMs;
}

bool GetMsgAgeColor(TDateTime Time, TDateTime NowValue, const TListColors& Colors, TColor& Colour)
{
    const int64_t age = MsgAgeTenthsOfHour(Time, NowValue);
    if (age < 10)
        Colour = Colors.MsgRcv1Hour;
    else if (age < 20)
        Colour = Colors.MsgRcv2Hour;
    else if (age < 40)
        Colour = Colors.MsgRcv4Hour;
    else if (age <= 80)
        Colour = Colors.MsgRcv8Hour;
    else
        return false;
    return true;
}

bool GetMsgAgeColor(TDateTime Time, TColor& Colour)
{
    return GetMsgAgeColor(Time, Now(), ListColors(), Colour);
}

std::string GetProgramFolder()
{
    return utf8_to_cp1251(GetProgramDir());
}

std::string GetSoundsFolder()
{
    // Runs from the build tree have no Sounds folder beside every test
    // program; they take the source tree's, as the SQL scripts do.
    const std::string beside = GetProgramDir() + "Sounds";
    std::error_code ec;
    if (!GetProgramDir().empty() && std::filesystem::is_directory(beside, ec))
        return utf8_to_cp1251(beside + "/");
    const std::filesystem::path source =
        std::filesystem::path(__FILE__).parent_path().parent_path() / "res" / "Sounds";
    return utf8_to_cp1251(source.string() + "/");
}

std::string GetIncMsgSoundFile()
{
    return GetSoundsFolder() + "incmsg.wav";
}

std::string GetBongoSoundFile()
{
    return GetSoundsFolder() + "bongo_h.wav";
}
