// The update records the dispatch daemon writes, read back by the
// client's reader: one layout on both sides.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/CatalogRecords.h"
#include "platform/core/cp1251.h"

namespace {

// One row per encoder call: op and table are expected in the record's header, want in its decoded
// fields. Fields a row leaves unset are compared too, so they must read back as defaults.
struct Case {
    const char* name;
    std::string record;
    int op, table;
    TStoreRecordFields want;
};

TEST(CatalogRecordsWriter, EveryRecordReadsBackAsWritten)
{
    const std::string name = W("Облигации «ОФЗ» — ёлка");
    const std::string content(65248, 'x');
    const std::string desc = W("Описание");
    std::vector<Case> cases;
    cases.push_back({"catalogue add", EncodeStoreCatalogRecord(1, 5, 1005, name, desc), 1, 1, {}});
    cases.back().want.CatalogID = 5;
    cases.back().want.Name = name;
    cases.back().want.Content = desc;
    // The texts passed here are not written: the body is 20 bytes, and want keeps Name and Content
    // empty.
    cases.push_back({"catalogue delete", EncodeStoreCatalogRecord(3, 5, 1005, name, "gone"), 3, 1, {}});
    cases.back().want.CatalogID = 5;
    cases.push_back({"element change, longest content", EncodeStoreElementRecord(2, 501, 5, name, content), 2, 2, {}});
    cases.back().want.ElementID = 501;
    cases.back().want.CatalogID = 5;
    cases.back().want.Name = name;
    cases.back().want.Content = content;
    cases.push_back({"element delete", EncodeStoreElementRecord(3, 501, 5, "", ""), 3, 2, {}});
    cases.back().want.ElementID = 501;
    cases.back().want.CatalogID = 5;
    cases.push_back({"link add", EncodeStoreLinkRecord(1, 7, 1, 3001, 2, 1, 1005), 1, 3, {}});
    cases.push_back({"link delete", EncodeStoreLinkRecord(3, 7, 1, 3001, 2, 1, 1005), 3, 3, {}});
    // Indexes 4 and 5 are the two link rows, so a case inserted earlier in the list shifts them.
    for (int i : {4, 5}) {
        cases[i].want.ElementID1 = 7;
        cases[i].want.CatalogID1 = 1;
        cases[i].want.ElementID2 = 3001;
        cases[i].want.CatalogID2 = 2;
        cases[i].want.Tag = 1;
    }
    // Body sizes in the order of cases. A text body is 16 bytes plus both texts; a deletion is 20
    // whatever its table; an added link is 28.
    const std::vector<size_t> bodies = {16 + name.size() + desc.size(), 20, 16 + name.size() + content.size(),
                                        20, 28, 20};
    std::string all;
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_EQ(cases[i].record.size(), 4 + bodies[i]);
        all += cases[i].record;
    }
    // The same records must decode behind either head. The message type tells the reader where
    // they start: after 20 bytes for the full catalogue, after 4 for the other.
    for (bool grouped : {false, true}) {
        SCOPED_TRACE(grouped ? "20-byte head" : "title word");
        const std::string msg = (grouped ? EncodeStoreGroupHead(9) : EncodeStoreTitle()) + all;
        // Starts as Record so that the check for End passes only if the decoder sets it.
        TStoreFrame end = TStoreFrame::Record;
        std::vector<TStoreDecodedRecord> got = DecodeStoreMessage(grouped ? kStoreFullCatalogMsgType : 1005, msg, &end);
        EXPECT_EQ(end, TStoreFrame::End);
        ASSERT_EQ(got.size(), cases.size());
        for (size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].name);
            const TStoreRecordFields& f = got[i].Fields;
            const TStoreRecordFields& w = cases[i].want;
            EXPECT_TRUE(got[i].Decoded);
            EXPECT_EQ(got[i].Frame.Operation, cases[i].op);
            EXPECT_EQ(got[i].Frame.Table, cases[i].table);
            EXPECT_EQ(f.CatalogID, w.CatalogID);
            EXPECT_EQ(f.ElementID, w.ElementID);
            EXPECT_EQ(f.ElementID1, w.ElementID1);
            EXPECT_EQ(f.CatalogID1, w.CatalogID1);
            EXPECT_EQ(f.ElementID2, w.ElementID2);
            EXPECT_EQ(f.CatalogID2, w.CatalogID2);
            EXPECT_EQ(f.Tag, w.Tag);
            EXPECT_EQ(f.Name, w.Name);
            EXPECT_EQ(f.Content, w.Content);
        }
    }
}

TEST(CatalogRecordsWriter, HeadsAndLimits)
{
    const std::string head = EncodeStoreGroupHead(0x01020304);
    // The number is stored low byte first, so 0x01020304 becomes 04 03 02 01. Eight bytes, eleven
    // zeros and a last byte make 20; that last byte is 1 here and 0 for number 0.
    EXPECT_EQ(head, std::string("\x01\x01\x64\x28\x04\x03\x02\x01", 8) + std::string(11, '\0') + "\x01");
    EXPECT_EQ(EncodeStoreGroupHead(0).back(), '\0');
    EXPECT_EQ(EncodeStoreTitle(), std::string("\x01\x01\x00\x28", 4));
    // A body past the 16-bit length cannot be written.
    EXPECT_TRUE(EncodeStoreElementRecord(1, 1, 5, std::string(255, 'n'), std::string(65520, 'c')).empty());
    // The largest body that fits: 16 + 0 + 65519 = 65535, plus the 4-byte header. The call above
    // needs 16 + 255 + 65520 = 65791 and gets an empty string, not a shortened record.
    EXPECT_EQ(EncodeStoreElementRecord(1, 1, 5, "", std::string(65535 - 16, 'c')).size(), 4u + 65535u);
}

}  // namespace
