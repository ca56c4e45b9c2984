// The contact-list text: header items, group and member lines, the style
// text and the line split, each read and written back byte for byte.

#include "client/ContactListText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/cp1251.h"

namespace {

// Items are found by name, so their order and a missing last semicolon do not matter. An absent
// item reads 0, and so does a value that is not a number as a whole: VER=2a gives 0, not 2.
TEST(ContactListTextTest, HeaderItemsByName)
{
    struct Row {
        const char* name;
        const char* header;
        uint32_t date, rcv, ver;
    };
    // The fields are unsigned 32-bit but accept signed text: -1 becomes 0xFFFFFFFF, the same value
    // as 4294967295, and -2147483648 becomes 0x80000000.
    const Row rows[] = {
        {"empty", "", 0, 0, 0},
        {"local form", "DATE=100;RCV=90;VER=2;", 100, 90, 2},
        {"server form", "DATE=1700000000;VER=2;", 1700000000, 0, 2},
        {"any order, last item without ;", "VER=3;RCV=7;DATE=5", 5, 7, 3},
        {"non-numeric reads 0", "DATE=x;RCV=;VER=2a;", 0, 0, 0},
        {"written as a negative number", "DATE=-1;RCV=-2147483648;VER=2;", 0xFFFFFFFFu, 0x80000000u, 2},
        {"unsigned beyond the signed range", "DATE=4294967295;", 0xFFFFFFFFu, 0, 0},
        {"past 32 bits", "DATE=4294967296;", 0, 0, 0},
        {"the first DATE= wins", "DATE=1;DATE=2;", 1, 0, 0},
        {"blanks around the value", "DATE= 12 ;", 12, 0, 0},
    };
    for (const Row& r : rows) {
        // The rows share the same checks below, so the trace puts the row's name into a failure
        // message.
        SCOPED_TRACE(r.name);
        TContactListHeader h = ParseContactListHeader(r.header);
        EXPECT_EQ(h.Date, r.date);
        EXPECT_EQ(h.Rcv, r.rcv);
        EXPECT_EQ(h.Ver, r.ver);
    }
}

// With the last argument true the RCV item is left out, which gives the server form; parsing that
// form reads Rcv as 0.
TEST(ContactListTextTest, HeaderWrittenInBothForms)
{
    EXPECT_EQ(FormatContactListHeader(100, 90, false), "DATE=100;RCV=90;VER=2;");
    EXPECT_EQ(FormatContactListHeader(100, 90, true), "DATE=100;VER=2;");
    // Values past the signed range go out as %d does and read back the same.
    std::string big = FormatContactListHeader(0xFFFFFFF0u, 0x80000001u, false);
    // 0xFFFFFFF0 is 4294967280, and less 4294967296 that is -16; 0x80000001 becomes -2147483647 in
    // the same way.
    EXPECT_EQ(big, "DATE=-16;RCV=-2147483647;VER=2;");
    TContactListHeader h = ParseContactListHeader(big);
    EXPECT_EQ(h.Date, 0xFFFFFFF0u);
    EXPECT_EQ(h.Rcv, 0x80000001u);
}

// Group lines that come back unchanged.
TEST(ContactListTextTest, GroupLinesRoundTrip)
{
    // The line must equal what the formatter writes: items in the order ID, FCLR, BGCLR, CBGCLR,
    // FSTL, then the unknown ones. kept holds those unknown items joined by semicolons, without a
    // final one.
    struct Row {
        const char* name;
        std::string line;
        int32_t id;
        std::string groupName;
        TColor font, back, memberBack;
        uint8_t style;
        std::string kept;
    };
    // Defaults are not written: font colour 0, both backgrounds clNone and style 1 (the letter b).
    // No FSTL therefore means bold, while an empty FSTL= means style 0 and has to stay in the
    // line. The first closing bracket ends the items, so a later one belongs to the name.
    const Row rows[] = {
        {"default style", W("[ID=1;]Вне Контактов"), 1, W("Вне Контактов"), 0, clNone, clNone, 1, ""},
        {"bold italic", W("[ID=5;FSTL=bi;]Друзья"), 5, W("Друзья"), 0, clNone, clNone, 1 | 2, ""},
        {"colour and an unknown item after it", "[ID=6;FCLR=clRed;XYZ=1;]G", 6, "G", clRed, clNone, clNone, 1,
         "XYZ=1"},
        {"no style bits", "[ID=7;FSTL=;]Plain", 7, "Plain", 0, clNone, clNone, 0, ""},
        {"every item", "[ID=8;FCLR=$00123456;BGCLR=clYellow;CBGCLR=$00E0E0E0;FSTL=buis;A=1;B=;]All", 8, "All",
         0x123456, clYellow, 0xE0E0E0, 15, "A=1;B="},
        {"system colour by name", "[ID=9;FCLR=clGrayText;]S", 9, "S", clGrayText, clNone, clNone, 1, ""},
        {"empty name", "[ID=10;]", 10, "", 0, clNone, clNone, 1, ""},
        {"a bracket in the name", "[ID=11;]a]b", 11, "a]b", 0, clNone, clNone, 1, ""},
        {"negative id", "[ID=-3;]N", -3, "N", 0, clNone, clNone, 1, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TContactGroupLine g;
        // A failed parse ends the whole test here, so the checks below do not run on a group that
        // was not filled in.
        ASSERT_TRUE(ParseContactGroupLine(r.line, g));
        EXPECT_TRUE(g.HasId);
        EXPECT_EQ(g.Id, r.id);
        EXPECT_EQ(g.Name, r.groupName);
        EXPECT_EQ(g.Style.FontColor, r.font);
        EXPECT_EQ(g.Style.Background, r.back);
        EXPECT_EQ(g.Style.MemberBackground, r.memberBack);
        EXPECT_EQ(g.Style.FontStyle, r.style);
        EXPECT_EQ(g.Style.KeptItems, r.kept);
        // The line is rebuilt from the parsed values, not from the row's, so anything lost in
        // parsing shows up as a difference.
        EXPECT_EQ(FormatContactGroupLine(g.Id, g.Style, g.Name), r.line);
        EXPECT_EQ(ClassifyContactLine(r.line), TContactLineKind::kGroup);
    }
}

// Group lines read in another spelling: what they give and how they are
// written.
TEST(ContactListTextTest, GroupLinesNormalised)
{
    // written is compared only when hasId is true; rows without a usable id leave it empty.
    struct Row {
        const char* name;
        std::string line;
        bool hasId;
        int32_t id;
        std::string groupName;
        std::string written;  // with the id, when hasId
    };
    // FSTL=xSiUB sets all four style bits and drops the x. FSTL=b is just the default style, so it
    // is missing from the written line. Decimal 255 is $000000FF, red in the low byte, and comes
    // out as clRed.
    const Row rows[] = {
        {"no ID item", "[FSTL=i;]G", false, 0, "G", ""},
        {"ID not a number", "[ID=abc;]G", false, 0, "G", ""},
        {"no closing bracket: no name", "[ID=4;FSTL=b", true, 4, "", "[ID=4;]"},
        {"blanks around items", "[ ID = 4 ; FSTL = i ; ]G", true, 4, "G", "[ID=4;FSTL=i;]G"},
        {"letters anywhere, any case, written b u i s", "[ID=4;FSTL=xSiUB;]G", true, 4, "G", "[ID=4;FSTL=buis;]G"},
        {"colour that does not convert keeps the default", "[ID=4;FCLR=clNoSuch;BGCLR=;]G", true, 4, "G",
         "[ID=4;]G"},
        {"decimal colour written by name", "[ID=4;FCLR=255;]G", true, 4, "G", "[ID=4;FCLR=clRed;]G"},
        {"keys in lower case", "[id=4;fclr=clBlue;]G", true, 4, "G", "[ID=4;FCLR=clBlue;]G"},
        {"an item without =", "[ID=4;FLAG;]G", true, 4, "G", "[ID=4;FLAG;]G"},
        {"empty items dropped", "[ID=4;;;]G", true, 4, "G", "[ID=4;]G"},
        {"the last ID wins", "[ID=4;ID=5;]G", true, 5, "G", "[ID=5;]G"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TContactGroupLine g;
        // Parsing succeeds even without a usable ID or a closing bracket, so a caller has to look
        // at HasId before using Id.
        ASSERT_TRUE(ParseContactGroupLine(r.line, g));
        EXPECT_EQ(g.HasId, r.hasId);
        EXPECT_EQ(g.Name, r.groupName);
        if (r.hasId) {
            EXPECT_EQ(g.Id, r.id);
            EXPECT_EQ(FormatContactGroupLine(g.Id, g.Style, g.Name), r.written);
        }
    }
}

TEST(ContactListTextTest, MemberLines)
{
    struct Row {
        const char* name;
        std::string line;
        TContactLineKind kind;
        int32_t id;
        std::string localName;
    };
    // The first = splits the line, so later ones stay in the name. Ids run from 1 to 2147483647;
    // 4294967297 must be refused, since cut to 32 bits it would pass as id 1.
    const Row rows[] = {
        {"empty", "", TContactLineKind::kEmpty, 0, ""},
        {"with a local name", W("7=Ваня"), TContactLineKind::kMember, 7, W("Ваня")},
        {"without a local name", "7=", TContactLineKind::kMember, 7, ""},
        {"= in the name", "8=a=b", TContactLineKind::kMember, 8, "a=b"},
        {"blanks around the id", " 9 =x", TContactLineKind::kMember, 9, "x"},
        {"no =", "7", TContactLineKind::kBad, 0, ""},
        {"id not a number", "x=7", TContactLineKind::kBad, 0, ""},
        {"id 0", "0=zero", TContactLineKind::kBad, 0, ""},
        {"negative id", "-5=neg", TContactLineKind::kBad, 0, ""},
        {"id past 32 bits", "4294967297=big", TContactLineKind::kBad, 0, ""},
        {"largest id", "2147483647=max", TContactLineKind::kMember, 2147483647, "max"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(ClassifyContactLine(r.line), r.kind);
        TContactMemberLine m;
        // The parser and the classifier must agree: an empty line is not bad, yet it does not
        // parse as a member either.
        EXPECT_EQ(ParseContactMemberLine(r.line, m), r.kind == TContactLineKind::kMember);
        if (r.kind == TContactLineKind::kMember) {
            EXPECT_EQ(m.UserId, r.id);
            EXPECT_EQ(m.LocalName, r.localName);
        }
    }
    EXPECT_EQ(FormatContactMemberLine(7, W("Ваня")), W("7=Ваня"));
    // The = is written even without a local name, because a bare number classifies as kBad.
    EXPECT_EQ(FormatContactMemberLine(12, ""), "12=");
}

TEST(ContactListTextTest, SplitAndJoin)
{
    struct Row {
        const char* name;
        std::string text;
        std::vector<std::string> lines;
    };
    // A final break ends the last line and does not start an empty one. The byte order mark is
    // dropped and the UTF-8 name converted. Its literal is in two pieces because the 7 would
    // otherwise be read as part of the \xBF escape. The text with a zero byte needs its length, 6,
    // or the string would stop after the a.
    const Row rows[] = {
        {"nothing", "", {}},
        {"CRLF with a trailing break", "a\r\nb\r\n", {"a", "b"}},
        {"no trailing break", "a\r\nb", {"a", "b"}},
        {"LF and CR alone", "a\nb\rc", {"a", "b", "c"}},
        {"empty lines kept", "a\r\n\r\nb", {"a", "", "b"}},
        {"UTF-8 with its mark converted", "\xEF\xBB\xBF" "7=\xD0\x92\xD0\xB0\xD0\xBD\xD1\x8F\r\n", {W("7=Ваня")}},
        {"zero bytes stay in their line", std::string("a\0b\r\nc", 6), {std::string("a\0b", 3), "c"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(SplitContactListText(r.text), r.lines);
    }
    // The last line gets its CRLF too; splitting the result gives the same three lines back. No
    // lines give an empty text, not a lone break.
    EXPECT_EQ(JoinContactListLines({"a", "", "b"}), "a\r\n\r\nb\r\n");
    EXPECT_EQ(JoinContactListLines({}), "");
}

}  // namespace
