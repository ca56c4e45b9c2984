// The element-comments controller on a history database made from the
// client's script: local changes, records of other installations against
// pending changes, foreign senders, unreadable records, the confirmation of
// a send and the last-sync dates.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "IPM/messages/ElementComments.h"
#include "IPM/messages/SyncRecords.h"
#include "IPM/messages/tests/history_db.h"
#include "SDK/base64.h"
#include "platform/core/cp1251.h"
#include "platform/msg/tests/qt_test_app.h"
#include "session/Jobs.h"
#include "session/OnlineClient.h"

namespace {

// Runs a TControlComments on a fresh history database and checks each step from up to three sides:
// the controller's getters, its Pending() list and the raw table rows. The client has a user set
// but no connection, so the tests play the server themselves: they hand fetched records to
// ApplyRecord and a finished group of jobs to CommentsSent. In the rows CM_STATE is 1 while a
// change waits to be sent and 0 once it is in step. The dates decide the conflicts, so most tests
// pass explicit times instead of using the clock.
constexpr uint32_t kUser = 1001;
// Base time for edits and records; cases move it by seconds or a minute, so their outcome does not
// depend on the clock.
constexpr int64_t k1200 = 1766145600;  // 2025-12-19 12:00:00 UTC

// Holds one controller, its client and its database per test. The controller gets raw pointers to
// the other two, so it must be destroyed before them; h_ is declared first and therefore goes
// last.
class ElementCommentsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TQtTestApp::Start(); }
    static void TearDownTestSuite() { TQtTestApp::Stop(); }
    void SetUp() override
    {
        db_ = h_.Open();
        client_ = std::make_unique<TOnlineClient>();
        // This number decides whose records count: ApplyRecord takes those with Id 1001 and drops
        // those of 1003.
        client_->SetUser(kUser, std::string(32, 'k'));
        cc_ = std::make_unique<TControlComments>();
        cc_->SetClient(client_.get());
        cc_->SetDatabase(db_);
    }
    void TearDown() override
    {
        // The controller was given client_.get(), so it goes before the client it points to.
        cc_.reset();
        client_.reset();
    }

    // A fetched record of the comments type.
    static TCustomShortMsgInfo Record(uint32_t Sender, uint32_t Time, const TCommentRecord& C, uint32_t Ser = 1,
                                      uint32_t Num = 77)
    {
        TCustomShortMsgInfo r;
        // ServerId and MsgNumber come back in CM_DELSERID and CM_DELNUMID when the record is
        // taken, so a test that checks those columns passes its own values.
        r.ServerId = Ser;
        r.MsgNumber = Num;
        r.Id = Sender;
        r.TypeCode = kCommentsTypeCode;
        r.Time = Time;
        r.Text = BuildCommentRecord(C);
        return r;
    }
    static TCommentRecord Own(uint32_t El, const std::string& Text)
    {
        TCommentRecord c;
        c.ElId = El;
        // Row() filters on category 2 as well; change both together or the lookups find nothing.
        c.CatId = 2;
        c.Text = Text;
        return c;
    }
    // Reads one column of an element's own comment, whose row has zero in both message key
    // columns. Column is pasted into the SQL, so pass a literal column name.
    std::string Row(uint32_t El, const char* Column)
    {
        return h_.Value(std::string("SELECT ") + Column + " FROM COMMENTS WHERE CM_SER_ID=0 AND CM_NUM_ID=0 AND CM_ELID=" +
                        std::to_string(El) + " AND CM_CATID=2");
    }

    THistoryDb h_;
    TADOSimpleBridge* db_ = nullptr;
    std::unique_ptr<TOnlineClient> client_;
    std::unique_ptr<TControlComments> cc_;
};

TEST_F(ElementCommentsTest, LocalChangeIsStoredPendingAndTheSameTextChangesNothing)
{
    // The apostrophes would end an SQL literal early if the text were pasted in raw, so the round
    // trip also checks the quoting.
    const std::string text = W("Дозвониться до 'обеда'");
    // A time of 0 leaves the date to the controller, which is why the pending date is merely
    // checked to be above zero.
    ASSERT_TRUE(cc_->SetOwnComment(1002, 2, 0, text));
    EXPECT_EQ(cc_->GetOwnComment(1002, 2), text);
    EXPECT_EQ(GetElementComment(1002, 2), text);
    EXPECT_EQ(Row(1002, "CM_STATE"), "1");
    ASSERT_EQ(cc_->Pending().size(), 1u);
    const int64_t first = cc_->Pending()[0].DateMod;
    EXPECT_GT(first, 0);

    // The same text again: neither the row nor the pending entry moves.
    h_.Db->ExecSQL("UPDATE COMMENTS SET CM_DATEMOD=5");
    ASSERT_TRUE(cc_->SetOwnComment(1002, 2, 0, text));
    // The 5 was written past the controller. A second store would have replaced it with a real
    // date, so finding it again shows that no write took place.
    EXPECT_EQ(Row(1002, "CM_DATEMOD"), "5");
    EXPECT_EQ(cc_->Pending().size(), 1u);

    // Offline and not in step: nothing is being sent.
    EXPECT_FALSE(cc_->Sending());
}

// A pending change made here at 12:00 against records of another
// installation: an older record is ignored and the local text stays; a
// record of the same second or later replaces it.
TEST_F(ElementCommentsTest, ConflictsBetweenLocalChangeAndRecord)
{
    struct Case {
        const char* name;
        bool pending;
        int64_t recordTime;
        const char* kept;  // text after the record
        bool stillPending;
    } cases[] = {
        {"11:59 record after a 12:00 edit", true, k1200 - 60, "local", true},
        {"12:00:00 record ties and wins", true, k1200, "remote", false},
        {"12:01 record wins", true, k1200 + 60, "remote", false},
        {"no local change", false, k1200 - 60, "remote", false},
    };
    uint32_t el = 3000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own element, 3001 to 3004, so rows of earlier cases cannot interfere.
        // The same number serves as the record's message number.
        ++el;
        if (c.pending) {
            ASSERT_TRUE(cc_->SetOwnComment(el, 2, k1200, "local"));
        }
        cc_->ApplyRecord(Record(kUser, static_cast<uint32_t>(c.recordTime), Own(el, "remote"), 5, el));
        EXPECT_EQ(cc_->GetOwnComment(el, 2), c.kept);
        bool pending = false;
        // Searched by element, not by list size: the first case leaves 3001 pending for the rest
        // of the loop.
        for (const auto& m : cc_->Pending()) pending |= m.ElId == el;
        EXPECT_EQ(pending, c.stillPending);
        EXPECT_EQ(Row(el, "CM_STATE"), c.stillPending ? "1" : "0");
        if (!c.stillPending) {
            // A record that was taken leaves its server id, number and time in the row. For the
            // third case these are 5, 3003 and k1200 + 60.
            EXPECT_EQ(Row(el, "CM_DELSERID"), "5");
            EXPECT_EQ(Row(el, "CM_DELNUMID"), std::to_string(el));
            EXPECT_EQ(Row(el, "CM_DATE"), std::to_string(c.recordTime));
        }
    }
}

TEST_F(ElementCommentsTest, RecordsOfOtherSendersAreDroppedAndUnreadableOnesKept)
{
    // The sender is compared with the signed-in user, and a foreign record leaves no trace, not
    // even among the unreadable ones.
    cc_->ApplyRecord(Record(1003, k1200, Own(1002, "forged")));
    EXPECT_EQ(cc_->GetOwnComment(1002, 2), "");
    EXPECT_EQ(h_.Count("COMMENTS"), 0);
    EXPECT_EQ(h_.Count("UNKNOWNMSGS"), 0);

    TCustomShortMsgInfo bad = Record(kUser, k1200, Own(1002, "x"), 9, 10);
    bad.Text[3] = 7;  // top byte of the first word
    bad.TimeAlive = 42;
    cc_->ApplyRecord(bad);
    EXPECT_EQ(h_.Count("COMMENTS"), 0);
    ASSERT_EQ(h_.Count("UNKNOWNMSGS"), 1);
    EXPECT_EQ(h_.Value("SELECT UN_QTTYPE FROM UNKNOWNMSGS"), "7");
    EXPECT_EQ(h_.Value("SELECT UN_TYPE FROM UNKNOWNMSGS"), std::to_string(kCommentsTypeCode));
    EXPECT_EQ(h_.Value("SELECT UN_SENDER FROM UNKNOWNMSGS"), std::to_string(kUser));
    EXPECT_EQ(h_.Value("SELECT UN_TTL FROM UNKNOWNMSGS"), "42");
    // The content is kept byte for byte, with the changed byte included; base64 carries the binary
    // text through a text column.
    EXPECT_EQ(DecodeBase64(h_.Value("SELECT UN_CONTENTB64 FROM UNKNOWNMSGS")), bad.Text);
    // The same record again is a duplicate key, swallowed.
    cc_->ApplyRecord(bad);
    EXPECT_EQ(h_.Count("UNKNOWNMSGS"), 1);
}

TEST_F(ElementCommentsTest, ConfirmationPutsTheRowInStepUnlessChangedMeanwhile)
{
    ASSERT_TRUE(cc_->SetOwnComment(1002, 2, k1200, "first"));
    ASSERT_TRUE(cc_->SetOwnComment(1004, 2, k1200, "second"));

    // A group as the send made it, confirmed by the server.
    auto confirmed = [](uint32_t El, int64_t DateMod, uint32_t Num) {
        auto job = new TSIPMJob(0, 0, kUser, kCommentsTypeCode, "x", 0);
        // The job carries the date of the edit that was sent. CommentsSent can tell from it
        // whether the pending entry is still the same edit.
        auto info = std::make_unique<TModCmInfo>();
        info->ElId = El;
        info->CatId = 2;
        info->DateMod = DateMod;
        job->OwnedObject = std::move(info);
        job->ServerId = 1;
        job->MsgNumber = Num;
        job->Time = static_cast<uint32_t>(k1200 + 5);
        return job;
    };
    TGroupOfJobs group;
    // Stamped with the controller's current generation, so the group counts as started under the
    // present binding.
    group.StarterTag = cc_->Generation();
    group.AddJob(confirmed(1002, k1200, 500));
    group.AddJob(confirmed(1004, k1200, 501));
    // 1004 was edited again while the send ran.
    ASSERT_TRUE(cc_->SetOwnComment(1004, 2, k1200 + 3, "second, again"));
    // For 1002 the job and the pending entry both say k1200, so the row becomes state 0. For 1004
    // the job says k1200 but the entry now says k1200 + 3, so it stays pending and just notes
    // number 501.
    cc_->CommentsSent(&group);

    EXPECT_EQ(Row(1002, "CM_STATE"), "0");
    EXPECT_EQ(Row(1002, "CM_DATE"), std::to_string(k1200 + 5));
    EXPECT_EQ(Row(1002, "CM_DELNUMID"), "500");
    EXPECT_EQ(Row(1004, "CM_STATE"), "1");
    EXPECT_EQ(Row(1004, "CM_DELNUMID"), "501") << "the next send removes the record just sent";
    ASSERT_EQ(cc_->Pending().size(), 1u);
    EXPECT_EQ(cc_->Pending()[0].ElId, 1004u);
}

TEST_F(ElementCommentsTest, RebindingRebuildsThePendingList)
{
    ASSERT_TRUE(cc_->SetOwnComment(1002, 2, k1200, "a"));
    cc_->ApplyRecord(Record(kUser, k1200, Own(1005, "b")));
    cc_->SetDatabase(nullptr);
    EXPECT_TRUE(cc_->Pending().empty());
    EXPECT_EQ(cc_->GetOwnComment(1002, 2), "");
    cc_->SetDatabase(db_);
    // The list is read back from the rows: 1002 was stored as pending, while 1005 came as a record
    // and is in step, so it is left out.
    ASSERT_EQ(cc_->Pending().size(), 1u);
    EXPECT_EQ(cc_->Pending()[0].ElId, 1002u);
    EXPECT_EQ(cc_->Pending()[0].DateMod, k1200);
}

TEST_F(ElementCommentsTest, SyncDates)
{
    EXPECT_EQ(ReadSyncDate(kCallHistoryTypeCode, db_), 0);
    WriteSyncDate(kCallHistoryTypeCode, 123, db_);
    EXPECT_EQ(ReadSyncDate(kCallHistoryTypeCode, db_), 123);
    WriteSyncDate(kCallHistoryTypeCode, 456, db_);
    EXPECT_EQ(ReadSyncDate(kCallHistoryTypeCode, db_), 456);
    // The second write replaced the first one's row instead of adding another.
    EXPECT_EQ(h_.Count("SYSTEMDB"), 1);
    EXPECT_EQ(ReadSyncDate(kCallHistoryTypeCode, nullptr), 0);
}

}  // namespace
