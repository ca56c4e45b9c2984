// The call-history synchroniser on SIPCALLS rows of a history database made
// from the client's script: applying the lines of another installation's
// record, foreign senders, unreadable records, and the release of rows of
// sends that never finished.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "IPM/messages/ElementComments.h"
#include "IPM/messages/SyncCallHistory.h"
#include "IPM/messages/SyncRecords.h"
#include "IPM/messages/tests/history_db.h"
#include "platform/msg/tests/qt_test_app.h"
#include "platform/msg/timer.h"
#include "session/Jobs.h"

namespace {

// Feeds built records to the synchroniser through ApplyRecord and reads the outcome back with SQL
// from SIPCALLS and UNKNOWNMSGS. Each test gets a fresh fixture: the history database is opened,
// the comments controller is bound to it, and the synchroniser is created last because it picks
// the database up from that controller. Two tests leave records aside and exercise rebinding the
// database and arming the send timer.
constexpr uint32_t kUser = 1001;

class SyncCallHistoryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TQtTestApp::Start(); }
    static void TearDownTestSuite() { TQtTestApp::Stop(); }
    void SetUp() override
    {
        db_ = h_.Open();
        cc_ = std::make_unique<TControlComments>();
        cc_->SetDatabase(db_);
        calls_ = std::make_unique<TSyncCallHistory>();
        ASSERT_EQ(calls_->Database(), db_) << "it takes the comments controller's database";
    }
    void TearDown() override
    {
        // The synchroniser goes before the controller it took its database from, the reverse of
        // SetUp.
        calls_.reset();
        cc_.reset();
    }
    void AddRow(int Id, int Sync, int Send)
    {
        // The last two placeholders are SC_SYNCSTATE and SC_SENDSTATE, so AddRow(1, 1, 777) makes
        // a row in sync state 1 with send mark 777.
        db_->ExecSQL("INSERT INTO SIPCALLS VALUES (?, 1002, 2, 1, 0, 1700000000, 10, '', '123', '123', ?, ?)",
                     {Id, Sync, Send});
    }
    // The sender goes into Id. ServerId is fixed at 1, so Num alone gives records different
    // message keys.
    static TCustomShortMsgInfo Record(uint32_t Sender, const std::string& Text, uint32_t Num = 1)
    {
        TCustomShortMsgInfo r;
        r.ServerId = 1;
        r.MsgNumber = Num;
        r.Id = Sender;
        r.TypeCode = kCallHistoryTypeCode;
        r.Time = 1700000100;
        r.Text = BuildCallHistoryRecord(Text);
        return r;
    }
    std::string Ids() { return h_.Value("SELECT GROUP_CONCAT(SC_ID) FROM (SELECT SC_ID FROM SIPCALLS ORDER BY SC_ID)"); }

    THistoryDb h_;
    TADOSimpleBridge* db_ = nullptr;
    std::unique_ptr<TControlComments> cc_;
    std::unique_ptr<TSyncCallHistory> calls_;
};

TEST_F(SyncCallHistoryTest, AddDelAndClearAllLines)
{
    for (int id : {50, 55, 57, 60, 61}) AddRow(id, 0, 0);
    TCallHistoryRow add{70, 1003, 2, 0, 1, 1700000050, 33, "8 (495) 765-43-21#105"};
    // The steps build on each other's rows, so their order matters. In the last one clearall 57
    // takes 50, 55 and 57, the bound included, and del takes 61, which leaves 70.
    struct Step {
        const char* name;
        std::string text;
        bool changed;
        const char* ids;
    } steps[] = {
        {"add", CallHistoryAddLine(add), true, "50,55,57,60,61,70"},
        {"add of an existing id is ignored", CallHistoryAddLine(add), false, "50,55,57,60,61,70"},
        {"del", CallHistoryDelLine(60), true, "50,55,57,61,70"},
        {"clearall up to 57 and del 61 in one record", CallHistoryClearAllLine(57) + CallHistoryDelLine(61), true,
         "70"},
    };
    uint32_t num = 1;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(calls_->ApplyRecord(Record(kUser, s.text, num++), kUser), s.changed);
        EXPECT_EQ(Ids(), s.ids);
    }
    EXPECT_EQ(h_.Value("SELECT SC_NUMBER FROM SIPCALLS WHERE SC_ID=70"), "8 (495) 765-43-21#105");
    // The last seven characters before the '#', separators counted, not the last seven digits.
    EXPECT_EQ(h_.Value("SELECT SC_NUMBER7 FROM SIPCALLS WHERE SC_ID=70"), "5-43-21");
    EXPECT_EQ(h_.Value("SELECT SC_DURATION FROM SIPCALLS WHERE SC_ID=70"), "33");
    EXPECT_EQ(h_.Value("SELECT SC_SYNCSTATE || ':' || SC_SENDSTATE FROM SIPCALLS WHERE SC_ID=70"), "0:0");
}

TEST_F(SyncCallHistoryTest, ForeignAndUnreadableRecords)
{
    AddRow(5, 0, 0);
    // Clearing up to 100 would cover row 5, so its survival shows that the record of 1003 was not
    // applied.
    EXPECT_FALSE(calls_->ApplyRecord(Record(1003, CallHistoryClearAllLine(100)), kUser));
    EXPECT_EQ(Ids(), "5");
    EXPECT_EQ(h_.Count("UNKNOWNMSGS"), 0);

    TCustomShortMsgInfo bad = Record(kUser, CallHistoryClearAllLine(100), 9);
    // Byte 3 is the top byte of the little-endian marker, 0x7B in a readable record. The refused
    // record is filed under its message number 9, with this 7 as UN_QTTYPE.
    bad.Text[3] = 7;
    EXPECT_FALSE(calls_->ApplyRecord(bad, kUser));
    EXPECT_EQ(Ids(), "5");
    EXPECT_EQ(h_.Value("SELECT UN_QTTYPE FROM UNKNOWNMSGS WHERE UN_NUM_ID=9"), "7");
    EXPECT_EQ(h_.Value("SELECT UN_TYPE FROM UNKNOWNMSGS WHERE UN_NUM_ID=9"), std::to_string(kCallHistoryTypeCode));
}

TEST_F(SyncCallHistoryTest, BindingReleasesUnfinishedSendsAndReadsTheSyncDate)
{
    AddRow(1, 1, 777);  // marked by a send that never finished
    AddRow(2, 0, 0);
    AddRow(3, 2, 0);
    WriteSyncDate(kCallHistoryTypeCode, 1700000200, db_);
    // SetUp bound the database before the date was written, so it takes an unbind and a new bind
    // to have it read.
    calls_->SetDatabase(nullptr);
    EXPECT_EQ(calls_->LastSyncDate(), 0);
    calls_->SetDatabase(db_);
    EXPECT_EQ(calls_->LastSyncDate(), 1700000200);
    EXPECT_EQ(h_.Count("SIPCALLS WHERE SC_SENDSTATE<>0"), 0);
    // Binding clears the send mark but keeps sync state 1, so the change is not lost with the
    // send.
    EXPECT_EQ(h_.Value("SELECT SC_SYNCSTATE FROM SIPCALLS WHERE SC_ID=1"), "1");
}

TEST_F(SyncCallHistoryTest, ChangesArmTheTimerAndWaitForASync)
{
    EXPECT_FALSE(calls_->SendTimer()->Enabled());
    calls_->ScheduleSync();
    calls_->ScheduleSync();
    EXPECT_EQ(calls_->ChangeCount(), 2);
    EXPECT_TRUE(calls_->SendTimer()->Enabled());
    EXPECT_EQ(calls_->SendTimer()->Interval(), kCallHistorySendDelayMs);
    // Not in step and without a session: flushing sends nothing and keeps
    // the rows as they are.
    AddRow(1, 1, 0);
    calls_->FlushPending();
    EXPECT_FALSE(calls_->Sending());
    EXPECT_EQ(h_.Value("SELECT SC_SENDSTATE FROM SIPCALLS WHERE SC_ID=1"), "0");
}

}  // namespace
