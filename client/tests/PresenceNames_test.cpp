// The presence tables, the colour of a message by its age at the edges of
// each band, and the default sound files.
#include "client/PresenceNames.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "SDK/UnitPath.h"
#include "platform/core/clock.h"
#include "platform/core/cp1251.h"

namespace {

// Valid statuses run from 0 to 7. The rows for -1 and 8 step over each end, where the names and
// words are empty and the colour is black.
TEST(PresenceNamesTest, TablesGiveNameWordAndCaptionColourPerStatus)
{
    struct Row {
        const char* what;
        int status;
        const char* name;  // UTF-8 here, compared as windows-1251
        std::string word;
        TColor caption;
    };
    const Row rows[] = {
            {"below the table", -1, "", "", clBlack},
            {"unknown", 0, "Не в Сети", "NONE", 0x0000FF},
            {"online", 1, "В Сети", "OnLine", 0x000000},
            {"offline sends no word", 2, "Не в Сети", "", 0x0000FF},
            {"away", 3, "Отошел", "AWAY", 0x000000},
            {"not available", 4, "Отошел надолго", "NA", 0x000000},
            {"do not disturb", 5, "Не беспокоить", "DND", 0x000000},
            {"dnd and away", 6, "Не беспокоить, Отошел", "DND;away;", 0x000000},
            {"dnd and not available, the last", 7, "Не беспокоить, Отошел надолго", "DND;na;", 0x000000},
            {"past the table", 8, "", "", clBlack},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(GetStatusName(r.status), W(r.name));
        // Offline has a name to show but an empty word, so an empty word alone does not mean an
        // invalid status.
        EXPECT_EQ(GetStatusWord(r.status), r.word);
        EXPECT_EQ(GetStatusCaptionColor(r.status), r.caption);
    }
    // The names are windows-1251 bytes: "В" is 0xC2.
    EXPECT_EQ(static_cast<unsigned char>(GetStatusName(1)[0]), 0xC2);
}

// The do-not-disturb flag changes only online, away and not available, each into its combined
// status. Offline and unknown stay as they are, and the phone flag has no influence.
TEST(PresenceNamesTest, DoNotDisturbFlagNamesTheShownStatus)
{
    struct TRow {
        int Presence;
        uint8_t Flags;
        int Shown;
    };
    const TRow rows[] = {
            {kStatusUnknown, 0, kStatusUnknown},
            {kStatusOnline, 0, kStatusOnline},
            {kStatusOnline, kStatusFlagDND, kStatusDoNotDisturb},
            {kStatusOnline, kStatusFlagDND | kStatusFlagPhone, kStatusDoNotDisturb},
            {kStatusOnline, kStatusFlagPhone, kStatusOnline},
            {kStatusAway, kStatusFlagDND, kStatusDndAway},
            {kStatusNA, kStatusFlagDND, kStatusDndNotAvailable},
            {kStatusAway, 0, kStatusAway},
            {kStatusOffline, kStatusFlagDND, kStatusOffline},
            {kStatusUnknown, kStatusFlagDND, kStatusUnknown},
    };
    for (const TRow& r : rows) {
        // Cast to int because a uint8_t would be printed as a character.
        SCOPED_TRACE(testing::Message() << r.Presence << "/" << int(r.Flags));
        EXPECT_EQ(ShownStatus(r.Presence, r.Flags), r.Shown);
    }
    EXPECT_EQ(GetStatusName(ShownStatus(kStatusOnline, kStatusFlagDND)), W("Не беспокоить"));
}

// The age counts in whole tenths of an hour, rounded down, and its sign is ignored. Below 10, 20
// and 40 tenths the first three bands apply, and the last one includes 80. So 119 minutes are 19
// tenths and still in the second band, 485 minutes are 80 and found, and 486 are 81 and too old.
TEST(PresenceNamesTest, MessageAgeBandsAndTheirEdges)
{
    TListColors colors;  // distinct values, so every band is told apart
    colors.MsgRcv1Hour = 0x11;
    colors.MsgRcv2Hour = 0x22;
    colors.MsgRcv4Hour = 0x44;
    colors.MsgRcv8Hour = 0x88;
    // Equal to none of the band colours; finding it afterwards shows that a message outside the
    // bands leaves the output alone.
    constexpr TColor kUntouched = 0xABCDEF;
    const TDateTime now = EncodeDate(2026, 12, 17) + EncodeTime(12, 0, 0, 0);
    // Steps in whole milliseconds, not in fractions of a day, so rounding does not push a time
    // across the edge being tested.
    auto minutes = [&](int m) { return MSecsToDateTime(DateTimeToMSecs(now) - int64_t(m) * 60000); };

    struct Row {
        const char* what;
        int minutesAgo;  // negative: in the future
        bool found;
        TColor colour;
    };
    const Row rows[] = {
            {"just now", 0, true, 0x11},
            {"59 minutes", 59, true, 0x11},
            {"exactly one hour is 10 tenths", 60, true, 0x22},
            {"1 h 59 min", 119, true, 0x22},
            {"exactly two hours", 120, true, 0x44},
            {"3 h 59 min", 239, true, 0x44},
            {"exactly four hours", 240, true, 0x88},
            {"8 h 5 min is 80 tenths", 485, true, 0x88},
            {"8 h 6 min is 81 tenths", 486, false, kUntouched},
            {"8 h 7 min", 487, false, kUntouched},
            {"a day", 24 * 60, false, kUntouched},
            {"30 minutes ahead", -30, true, 0x11},
            {"1 h ahead counts as 1 h", -60, true, 0x22},
            {"9 h ahead", -9 * 60, false, kUntouched},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TColor c = kUntouched;
        EXPECT_EQ(GetMsgAgeColor(minutes(r.minutesAgo), now, colors, c), r.found);
        EXPECT_EQ(c, r.colour);
    }
}

// This form of the call takes neither the time nor the colours, so both shared values are replaced
// for the test and restored after it.
TEST(PresenceNamesTest, MessageAgeUsesTheClockAndTheColoursInForce)
{
    const TDateTime now = EncodeDate(2026, 1, 2) + EncodeTime(3, 4, 5, 0);
    SetClockForTests(nullptr, [now] { return now; });
    const TListColors saved = ListColors();
    ListColors().MsgRcv2Hour = 0x123456;
    TColor c = 0;
    // A date is counted in days of 1440 minutes, so this is 90 minutes ago: 15 tenths of an hour,
    // in the second band.
    EXPECT_TRUE(GetMsgAgeColor(now - 90.0 / 1440.0, c));
    EXPECT_EQ(c, 0x123456u);
    ListColors() = saved;
    SetClockForTests(nullptr, nullptr);
    // The defaults in force before any settings file was read.
    EXPECT_EQ(TListColors().MsgRcv1Hour, 0x0000FFu);
    // A newly made object is checked, which does not depend on what the shared colours were set
    // to.
    EXPECT_EQ(TListColors().MsgRcv8Hour, 0xCEA5DEu);
}

TEST(PresenceNamesTest, SoundFilesLieInTheSoundsFolder)
{
    const std::string self = GetProgramFile();
    // Keeps the final slash. Without any slash in the path, npos + 1 wraps to 0 and the folder is
    // empty, which the next line catches.
    const std::string folder = self.substr(0, self.rfind('/') + 1);
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(GetProgramFolder(), utf8_to_cp1251(folder));
    // The test program has no Sounds folder beside it: the source tree's.
    const std::string sounds = GetSoundsFolder();
    // Where a Sounds folder stands beside the program it has to be the one used; otherwise the
    // path must end in res/Sounds/.
    EXPECT_TRUE(std::filesystem::is_directory(folder + "Sounds") ? sounds == utf8_to_cp1251(folder + "Sounds/")
                                                                 : sounds.ends_with("res/Sounds/"))
        << sounds;
    EXPECT_EQ(GetIncMsgSoundFile(), sounds + "incmsg.wav");
    EXPECT_EQ(GetBongoSoundFile(), sounds + "bongo_h.wav");
    // The paths are handed out in windows-1251, so they are turned back into UTF-8 before the disk
    // is asked.
    EXPECT_TRUE(std::filesystem::is_regular_file(cp1251_to_utf8(GetIncMsgSoundFile())));
    EXPECT_TRUE(std::filesystem::is_regular_file(cp1251_to_utf8(GetBongoSoundFile())));
}

}  // namespace
