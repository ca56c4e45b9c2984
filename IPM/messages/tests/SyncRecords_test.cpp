// The readers and writers of the comment and call-history records.
#include <gtest/gtest.h>

#include <string>

#include "IPM/messages/SyncRecords.h"
#include "platform/core/cp1251.h"
#include "protocol/wire.h"

namespace {

// Checks the record format from both sides: records made by the builders must read back unchanged,
// and records packed by hand from 32-bit words, with a wrong marker or length, must be refused.
// Comment records and call-history records share the marker and differ in the header after it. The
// text inside a call-history record is a further layer, lines of add, del and clearall, which
// ParseCallHistoryText turns into operations.
std::string Words(std::initializer_list<uint32_t> words)
{
    std::string out;
    for (uint32_t w : words) kyv_put_u32(out, w);
    return out;
}

constexpr uint32_t kMarker = 0x7B000101;  // bytes 01 01 00 7B

TEST(SyncRecords, CommentRecordRoundTripsWithCyrillicText)
{
    TCommentRecord r;
    r.ElId = 1002;
    r.CatId = 2;
    r.SerId = 0;
    r.NumId = 0;
    r.SysId = 0x80000001u;
    r.Text = W("Звонить после обеда");
    const std::string bytes = BuildCommentRecord(r);
    // The header is seven 32-bit words, 28 bytes: the marker, five fields and the text length.
    ASSERT_EQ(bytes.size(), 28 + r.Text.size());
    // The explicit length 4 is needed because the third byte is zero and would end the literal
    // early.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x01\x01\x00\x7B", 4));
    TCommentRecord back;
    ASSERT_TRUE(ReadCommentRecord(bytes, back));
    EXPECT_EQ(back.ElId, 1002u);
    EXPECT_EQ(back.CatId, 2u);
    EXPECT_EQ(back.SysId, 0x80000001u);
    EXPECT_EQ(back.Text, r.Text);
}

TEST(SyncRecords, CommentReaderTable)
{
    const std::string text = "abc";
    // The length is checked against the bytes that remain: with "abc" behind the header 2 and 3
    // pass and 4 fails. 0xFFFFFFFF guards against a 32-bit sum, since 28 + 0xFFFFFFFF wraps to 27
    // and would seem to fit. In the UTF-8 row the length 7 counts the stored bytes, three of byte
    // order mark and two for each letter, not the decoded text.
    struct Row {
        const char* name;
        std::string content;
        bool ok;
        std::string text;
    } rows[] = {
        {"empty", "", false, ""},
        {"marker only", Words({kMarker}), false, ""},
        {"header without the length", Words({kMarker, 1, 2, 0, 0, 0}), false, ""},
        {"empty text", Words({kMarker, 1, 2, 0, 0, 0, 0}), true, ""},
        {"exact fit", Words({kMarker, 1, 2, 0, 0, 0, 3}) + text, true, "abc"},
        {"bytes beyond the text are left", Words({kMarker, 1, 2, 0, 0, 0, 2}) + text, true, "ab"},
        {"length one past the bytes left", Words({kMarker, 1, 2, 0, 0, 0, 4}) + text, false, ""},
        {"huge length", Words({kMarker, 1, 2, 0, 0, 0, 0xFFFFFFFFu}) + text, false, ""},
        {"version byte 0 accepted", Words({0x7B000100, 1, 2, 0, 0, 0, 0}), true, ""},
        {"version byte 2 refused", Words({0x7B000102, 1, 2, 0, 0, 0, 0}), false, ""},
        {"top byte 7 refused", Words({0x07000101, 1, 2, 0, 0, 0, 0}), false, ""},
        {"UTF-8 text decoded", Words({kMarker, 1, 2, 0, 0, 0, 7}) + "\xEF\xBB\xBF\xD0\x94\xD0\xB0", true,
         W("Да")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TCommentRecord r;
        EXPECT_EQ(ReadCommentRecord(row.content, r), row.ok);
        // The text is compared on success alone; what a refused read leaves in the record is not
        // laid down here.
        if (row.ok) {
            EXPECT_EQ(r.Text, row.text);
        }
    }
}

TEST(SyncRecords, CallHistoryRecordAndQtType)
{
    const std::string text = CallHistoryDelLine(60);
    const std::string bytes = BuildCallHistoryRecord(text);
    std::string back;
    ASSERT_TRUE(ReadCallHistoryRecord(bytes, back));
    EXPECT_EQ(back, text);
    // 123 is 0x7B, the top byte of the marker.
    EXPECT_EQ(RecordQtType(bytes), 123);

    // The header here is two words, marker and length. The type is taken from the marker even when
    // the reader refuses the record, as with length 5 before four bytes, and is 0 for empty
    // content.
    struct Row {
        const char* name;
        std::string content;
        bool ok;
        uint8_t qt;
    } rows[] = {
        {"empty", "", false, 0},
        {"marker without length", Words({kMarker}), false, 123},
        {"top byte 7", Words({0x07000101, 0}), false, 7},
        {"length past the end", Words({kMarker, 5}) + "abcd", false, 123},
        {"empty text", Words({kMarker, 0}), true, 123},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string t;
        EXPECT_EQ(ReadCallHistoryRecord(row.content, t), row.ok);
        EXPECT_EQ(RecordQtType(row.content), row.qt);
    }
}

TEST(SyncRecords, CallHistoryLinesParse)
{
    TCallHistoryRow row{57, 1002, 2, 1, 3, 1700000000, 65, "+7 (495) 123-45-67#12"};
    const std::string text = CallHistoryAddLine(row) + CallHistoryDelLine(60) + CallHistoryClearAllLine(57);
    EXPECT_EQ(text,
              "<add data=\"57:1002:2:1:3:1700000000:65:+7 (495) 123-45-67#12\" />\r\n"
              "<del id=\"60\" />\r\n<clearall id=\"57\" />\r\n");
    const auto ops = ParseCallHistoryText(text);
    ASSERT_EQ(ops.size(), 3u);
    // An add carries its id in Row.Id, while del and clearall carry theirs in Id.
    EXPECT_EQ(ops[0].Kind, TCallHistoryOp::okAdd);
    EXPECT_EQ(ops[0].Row.Id, 57);
    EXPECT_EQ(ops[0].Row.ElId, 1002);
    EXPECT_EQ(ops[0].Row.Date, 1700000000);
    EXPECT_EQ(ops[0].Row.Duration, 65);
    EXPECT_EQ(ops[0].Row.Number, "+7 (495) 123-45-67#12");
    EXPECT_EQ(ops[1].Kind, TCallHistoryOp::okDel);
    EXPECT_EQ(ops[1].Id, 60);
    EXPECT_EQ(ops[2].Kind, TCallHistoryOp::okClearAll);
    EXPECT_EQ(ops[2].Id, 57);
    EXPECT_EQ(CallNumberTail7(ops[0].Row.Number), "3-45-67");
}

TEST(SyncRecords, CallHistoryBadLinesAreSkipped)
{
    // A bad line yields no operation and does not stop the lines after it. An add needs eight
    // fields, of which the last, the number, may be empty. 4294967296 is 2^32, which cut to 32
    // bits would become id 0, so it has to be refused and not truncated.
    struct Row {
        const char* name;
        std::string text;
        size_t ops;
    } rows[] = {
        {"empty", "", 0},
        {"unknown element", "<call id=\"1\" />", 0},
        {"del without id", "<del />", 0},
        {"del with a word", "<del id=\"x\" />", 0},
        {"add with seven fields", "<add data=\"1:2:3:4:5:6:7\" />", 0},
        {"add with a letter", "<add data=\"1:2:3:z:5:6:7:8\" />", 0},
        {"add with an empty number", "<add data=\"1:2:3:4:5:6:7:\" />", 1},
        {"number keeps its colons", "<add data=\"1:2:3:4:5:6:7:a:b\" />", 1},
        {"id past 32 bits", "<del id=\"4294967296\" />", 0},
        {"good after bad", "<del id=\"q\" />\r\n<del id=\"5\" />", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ParseCallHistoryText(row.text).size(), row.ops);
    }
    // Splitting stops after the seventh colon, so everything behind it belongs to the number.
    EXPECT_EQ(ParseCallHistoryText("<add data=\"1:2:3:4:5:6:7:a:b\" />")[0].Row.Number, "a:b");
}

}  // namespace
