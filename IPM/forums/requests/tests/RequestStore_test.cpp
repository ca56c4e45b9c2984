// UCBMSG: applying request, status and withdraw records with the sender
// rules, the upgrade of an older table, and the fixed updates of the
// answer path, on a real history database file.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "IPM/forums/requests/tests/request_records.h"
#include "IPM/forums/requests/RequestStore.h"
#include "SDK/ADOSimpleBridge.h"
#include "platform/core/cp1251.h"
#include "platform/core/tests/temp_dir.h"

namespace {

using namespace ucbtest;

// Feeds record bytes to TUcbStore and reads the rows back from a history database in a temporary
// folder. ApplyRecord takes the time, the group, the sender, the bytes and the user's own id, and
// its result tells whether a row was inserted, updated, deleted or left alone. The bridge has to
// be set before EnsureTable, and the table has to exist before records are applied. A row is found
// by group and request id together. The local calls for answers and statuses return the number of
// rows they changed.
constexpr int kOwn = 1002;
constexpr int kService = 1001;
constexpr int kOther = 1003;
constexpr int kGroup = 50;

// Runs during static initialisation, so the SQL folder is set before a test connects a bridge that
// names a script resource.
const bool kScripts = [] {
    SetSqlResourceFolder(std::string(KYV_SOURCE_DIR) + "/res/sql/");
    return true;
}();




// Gives each test a fresh database file and table, so rows never carry over from one test to the
// next.
class RequestStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)kScripts;
        Db = std::make_unique<TADOSimpleBridge>(Dir.File("history.mdb"));
        Db->ScriptResource = "SQL_HISTORY";
        ASSERT_TRUE(Db->Connect()) << Db->LastError();
        // The store gets a plain pointer; the fixture keeps ownership of the bridge.
        Store.SetBridge(Db.get());
        ASSERT_TRUE(Store.EnsureTable());
    }
    // A missing row fails the test but still returns a default row, since an ASSERT cannot be used
    // in a function that returns a value.
    TUcbRow Row(uint8_t sid)
    {
        TUcbRow r;
        EXPECT_TRUE(Store.ReadRow(kGroup, GuidToHex(Sid(sid)), r));
        return r;
    }
    // Members are destroyed in reverse order: the store first, then the bridge it points to, then
    // the folder that holds the open file.
    TTempDir Dir{"ucbstore"};
    std::unique_ptr<TADOSimpleBridge> Db;
    TUcbStore Store;
};

TEST_F(RequestStoreTest, NewRequestIsStoredOnceWithItsWindowAndSender)
{
    const std::string content = W("<skin>vote</skin><eventdatestart>500</eventdatestart><eventdateend>900</eventdateend>"
                                  "<q>Вы придёте?</q>");
    // The first argument is the record's time and becomes both DateAdd and DateMod. The repeat
    // below has a later time, status 7 and other content, and none of the three may reach the row.
    EXPECT_EQ(Store.ApplyRecord(100, kGroup, kService, Record(21, 1, 0, content), kOwn), TUcbApplied::Inserted);
    // The same request again stays as it was.
    EXPECT_EQ(Store.ApplyRecord(200, kGroup, kService, Record(21, 1, 7, "<skin>x</skin>"), kOwn),
              TUcbApplied::Ignored);
    const TUcbRow r = Row(1);
    EXPECT_EQ(r.Uid, GuidToHex(Uid()));
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.SendStatus, 0);
    EXPECT_EQ(r.DateAdd, 100);
    EXPECT_EQ(r.DateMod, 100);
    EXPECT_EQ(r.DateStart, 500);
    EXPECT_EQ(r.DateEnd, 900);
    EXPECT_EQ(r.Content, content);
    EXPECT_EQ(r.AnswerUserId, 0);
    EXPECT_EQ(r.Sender, kService);
    // Shown only inside its window.
    EXPECT_TRUE(Store.PendingRows(499).empty());
    EXPECT_EQ(Store.PendingRows(500).size(), 1u);
    // Both ends of the window belong to it: 500 and 900 are inside, 499 and 901 outside.
    EXPECT_TRUE(Store.IsShowable(kGroup, r.Sid, 900));
    EXPECT_FALSE(Store.IsShowable(kGroup, r.Sid, 901));
}

TEST_F(RequestStoreTest, AnswerAlreadyGivenInTheContent)
{
    ASSERT_EQ(Store.ApplyRecord(100, kGroup, kService,
                                Record(21, 2, 0, "<answer>yes</answer><answer_date>77</answer_date>"), kOwn),
              TUcbApplied::Inserted);
    // The date comes from answer_date, not from the record's time of 100, and the sender of the
    // request is entered as the one who answered.
    EXPECT_EQ(Row(2).DateMod, 77);
    EXPECT_EQ(Row(2).AnswerUserId, kService);
    EXPECT_EQ(Row(2).Answer, "yes");
}

TEST_F(RequestStoreTest, StatusAndWithdrawOnlyFromTheUserOrTheRequestsSender)
{
    for (uint8_t n = 1; n <= 3; ++n)
        ASSERT_EQ(Store.ApplyRecord(100 + n, kGroup, kService, Record(21, n), kOwn), TUcbApplied::Inserted);
    struct Step {
        const char* name;
        int sender;
        std::string bytes;
        TUcbApplied result;
    };
    // The order matters. The refused withdraw and the short status aim at request 2 while it still
    // exists, so they fail by sender and by length, not for a missing row; the later withdraw then
    // proves the row was there. Cutting at 41 bytes leaves the header, ids and status (40) plus
    // one byte of the text length. The status for request 9 must not create a row.
    const Step steps[] = {
        {"status from another user", kOther, Record(24, 1, 5, "x"), TUcbApplied::Ignored},
        {"withdraw from another user", kOther, Record(125, 2), TUcbApplied::Ignored},
        {"status of a missing request", kService, Record(24, 9, 5), TUcbApplied::Ignored},
        {"status from the service", kService, Record(24, 1, 4, "<a>1</a>"), TUcbApplied::Updated},
        {"status from the user's other installation", kOwn, Record(24, 3, 6, "<b>2</b>"), TUcbApplied::Updated},
        {"short status", kService, Record(24, 2, 4).substr(0, 41), TUcbApplied::Ignored},
        {"withdraw from the service", kService, Record(125, 2), TUcbApplied::Deleted},
        {"another kind is only counted", kOther, Record(4, 3), TUcbApplied::Counted},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(Store.ApplyRecord(300, kGroup, s.sender, s.bytes, kOwn), s.result);
    }
    EXPECT_EQ(Row(1).Status, 4);
    EXPECT_EQ(Row(1).Answer, "<a>1</a>");
    EXPECT_EQ(Row(1).AnswerUserId, kService);
    EXPECT_EQ(Row(1).DateMod, 300);
    EXPECT_EQ(Row(3).Status, 6);
    // The row records who sent the status, here the user himself although the service sent the
    // request.
    EXPECT_EQ(Row(3).AnswerUserId, kOwn);
    TUcbRow gone;
    EXPECT_FALSE(Store.ReadRow(kGroup, GuidToHex(Sid(2)), gone));
}

TEST_F(RequestStoreTest, StatusWithEmptyUserIdFromAnotherSenderIsIgnored)
{
    ASSERT_EQ(Store.ApplyRecord(100, kGroup, kService, Record(21, 1), kOwn), TUcbApplied::Inserted);
    // Uid stays all zero. The service is the sender of this request, yet its status is refused;
    // the same bytes from the user's own id are applied, so the empty id is the only reason.
    TUcbRecord r;
    r.Kind = kUcbStatus;
    r.Sid = Sid(1);
    r.Status = 8;
    EXPECT_EQ(Store.ApplyRecord(200, kGroup, kService, WriteUcbRecord(r), kOwn), TUcbApplied::Ignored);
    EXPECT_EQ(Store.ApplyRecord(200, kGroup, kOwn, WriteUcbRecord(r), kOwn), TUcbApplied::Updated);
    EXPECT_EQ(Row(1).Status, 8);
}

TEST_F(RequestStoreTest, AnswerPathAndRenderFailures)
{
    ASSERT_EQ(Store.ApplyRecord(100, kGroup, kService, Record(21, 1), kOwn), TUcbApplied::Inserted);
    ASSERT_EQ(Store.ApplyRecord(101, kGroup, kService, Record(21, 2), kOwn), TUcbApplied::Inserted);
    const std::string s1 = GuidToHex(Sid(1)), s2 = GuidToHex(Sid(2));
    // Values with quotes go in bound, byte for byte.
    const std::string answer = W("<c>it's \"ок\"; DROP TABLE UCBMSG</c>");
    EXPECT_EQ(Store.SetAnswer(kGroup, s1, 3, answer, kOwn), 1);
    EXPECT_EQ(Store.SetStatus(kGroup, s2, kUcbNoView), 1);
    // The request id exists but not in this group, so nothing is changed.
    EXPECT_EQ(Store.SetStatus(kGroup + 1, s2, 0), 0);
    // Only the answer is queued for sending; the status set on the second request is a local mark.
    ASSERT_EQ(Store.RowsToSend().size(), 1u);
    EXPECT_EQ(Store.RowsToSend()[0].Answer, answer);
    EXPECT_EQ(Store.RowsToSend()[0].Status, 3);
    EXPECT_TRUE(Store.PendingRows(1000).empty());
    EXPECT_EQ(Store.SetSendConfirmed(kGroup, s1), 1);
    EXPECT_TRUE(Store.RowsToSend().empty());
    EXPECT_EQ(Row(1).SendStatus, 2);
    // Just the request marked kUcbNoView returns to the pending ones; the answered one stays out.
    EXPECT_EQ(Store.ResetRenderFailures(), 1);
    ASSERT_EQ(Store.PendingRows(1000).size(), 1u);
    EXPECT_EQ(Store.PendingRows(1000)[0].Sid, s2);
}

TEST_F(RequestStoreTest, OlderTableGetsTheSenderColumnAndKeepsItsRows)
{
    // SetUp has already made the current table, so it is dropped to put the older layout in its
    // place.
    Db->ExecSQL("DROP TABLE UCBMSG");
    Db->ExecSQL("CREATE TABLE UCBMSG (UCB_TYPE INTEGER not null, UCB_SID TEXT not null, UCB_UID TEXT, "
                "UCB_STATUS INTEGER, UCB_SEND_STATUS INTEGER, UCB_DATEADD INTEGER, UCB_DATEMOD INTEGER, "
                "UCB_DATESTART INTEGER, UCB_DATEEND INTEGER, UCB_CONTENT TEXT, UCB_ANSWER TEXT, "
                "UCB_ANSWER_USERID INTEGER, PRIMARY KEY (UCB_TYPE, UCB_SID))");
    // The values are given by position for twelve columns, so the insert has to come before
    // EnsureTable adds the sender column.
    Db->ExecSQL("INSERT INTO UCBMSG VALUES (50, ?, '', 0, 0, 10, 10, 0, 0, '', '', 0)", {GuidToHex(Sid(1))});
    ASSERT_TRUE(Store.EnsureTable());
    EXPECT_EQ(Row(1).Sender, 0);
    // Whose request it is is not known: only the user changes it.
    EXPECT_EQ(Store.ApplyRecord(20, kGroup, kService, Record(125, 1), kOwn), TUcbApplied::Ignored);
    EXPECT_EQ(Store.ApplyRecord(20, kGroup, kOwn, Record(24, 1, 2), kOwn), TUcbApplied::Updated);
    // And a missing table is made.
    Db->ExecSQL("DROP TABLE UCBMSG");
    ASSERT_TRUE(Store.EnsureTable());
    // Inserted, not Ignored, shows that the new table is empty: the same request id was in the
    // dropped one.
    EXPECT_EQ(Store.ApplyRecord(20, kGroup, kService, Record(21, 1), kOwn), TUcbApplied::Inserted);
}

TEST(RequestStoreClosed, NothingWithoutADatabase)
{
    // No bridge is set. The calls report failure, Ignored, zero rows or an empty list and do not
    // need a check beforehand.
    TUcbStore store;
    EXPECT_FALSE(store.EnsureTable());
    EXPECT_EQ(store.ApplyRecord(1, kGroup, kService, Record(21, 1), kOwn), TUcbApplied::Ignored);
    EXPECT_EQ(store.SetStatus(kGroup, "00", 1), 0);
    EXPECT_TRUE(store.PendingRows(0).empty());
}

}  // namespace
