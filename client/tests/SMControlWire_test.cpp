// The group walker within the bytes left, the header dispatch of
// header-typed messages and the automatic-away texts.
#include "client/SMControlWire.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

// Shifting puts the lowest byte first whatever the host's byte order: 10 becomes 0A 00 00 00.
std::string Le32(uint32_t v)
{
    std::string s;
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

// The length counts the text's bytes alone, not the eight bytes of id and length before it, so
// Record(7, "OnLine") is 14 bytes long with a length of 6.
std::string Record(uint32_t id, const std::string& text)
{
    return Le32(id) + Le32(static_cast<uint32_t>(text.size())) + text;
}

TEST(SMControlWireTest, GroupRecordsAreReadWithinTheBytesLeft)
{
    struct Row {
        const char* what;
        std::string text;
        // The expected return value. False goes with a damaged tail, and the records read before
        // it must still be in the result.
        bool whole;
        std::vector<std::pair<uint32_t, std::string>> records;
    };
    const std::string two = Record(7, "OnLine") + Record(8, "AWAY");
    // The row near 2^32 guards the bounds check: 0xFFFFFFF8 plus the 8 header bytes is 0 in 32
    // bits, so a check that adds them would accept a record with only 8 bytes left.
    const Row rows[] = {
            {"empty group", "", true, {}},
            {"one record", Record(7, "OnLine"), true, {{7, "OnLine"}}},
            {"two records", two, true, {{7, "OnLine"}, {8, "AWAY"}}},
            {"an empty text is a record", Record(9, ""), true, {{9, ""}}},
            {"zero bytes inside a text stay", Record(9, std::string("a\0b", 3)), true, {{9, std::string("a\0b", 3)}}},
            {"three bytes of a header left", two + "abc", false, {{7, "OnLine"}, {8, "AWAY"}}},
            {"id without length", two + Le32(10), false, {{7, "OnLine"}, {8, "AWAY"}}},
            {"length one past the end", two + Le32(10) + Le32(4) + "abc", false,
             {{7, "OnLine"}, {8, "AWAY"}}},
            {"length exactly the rest", two + Le32(10) + Le32(3) + "abc", true,
             {{7, "OnLine"}, {8, "AWAY"}, {10, "abc"}}},
            {"length near 2^32 does not wrap", Record(7, "x") + Le32(11) + Le32(0xFFFFFFF8u) + "12345678", false,
             {{7, "x"}}},
            {"length 2^32-1 first", Le32(11) + Le32(0xFFFFFFFFu) + "zz", false, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<TGroupRecord> got;
        EXPECT_EQ(ParseGroupRecords(r.text, got), r.whole);
        // Stops here on a different count, since the loop below indexes r.records by the size of
        // got.
        ASSERT_EQ(got.size(), r.records.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].Id, r.records[i].first);
            EXPECT_EQ(std::string(got[i].Text), r.records[i].second);
        }
    }
}

TEST(SMControlWireTest, HeaderSelectsByItsFourthByte)
{
    struct Row {
        const char* what;
        std::string text;
        THeaderKind kind;
    };
    // Texts with a zero byte need their length spelled out, or the string would end at the zero.
    // In "abci" the fourth byte is 105, in the catalogue row 0x28.
    const Row rows[] = {
            {"empty", "", THeaderKind::TooShort},
            {"three bytes", "Beg", THeaderKind::TooShort},
            {"typing started as we send it", std::string(kTypingBeginText), THeaderKind::TypingStarted},
            {"typing ended as we send it", std::string(kTypingEndText), THeaderKind::TypingEnded},
            {"four bytes, 105", std::string("abci"), THeaderKind::TypingStarted},
            {"catalogue record", std::string("\x01\x02\x03\x28rest", 8), THeaderKind::CatalogRecord},
            {"other header", "abcd", THeaderKind::Unknown},
            {"only the fourth byte counts", std::string("\x28\x28\x28\x00", 4), THeaderKind::Unknown},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(ClassifyHeader(r.text), r.kind);
    }
    // The word is read low byte first, so the fourth byte ends up as its top byte, 0x28.
    EXPECT_EQ(HeaderWord(std::string("\x01\x02\x03\x28", 4)), 0x28030201u);
}

TEST(SMControlWireTest, AutoAwayTextsByChosenStatusAndState)
{
    struct Row {
        int expected;
        int state;
        const char* text;
    };
    // An empty text is expected for state 3 and for the rows with status 0, 2, 3 or 4.
    const Row rows[] = {
            {1, 0, "OnLine"},   {1, 1, "AWAY"},  {1, 2, "NA"},  {1, 3, ""},
            {5, 0, "DND"},      {5, 1, "DND;away;d=1700000000;"}, {5, 2, "DND;na;d=1700000000;"},
            {3, 1, ""},         {4, 2, ""},      {2, 1, ""},    {0, 1, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.expected) + "/" + std::to_string(r.state));
        // The time shows up only in the texts of status 5 in states 1 and 2, as d=1700000000.
        EXPECT_EQ(AutoAwayStatusText(r.expected, r.state, 1700000000u), r.text);
    }
}

}  // namespace
