// Element comments and call history travelling between two installations of
// one user through the real kyvd on a private MariaDB: each installation has
// its own history database and logs in after the other, as kyvd keeps one
// online connection per user.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "IPM/messages/ElementComments.h"
#include "IPM/messages/SyncCallHistory.h"
#include "IPM/messages/SyncRecords.h"
#include "IPM/messages/tests/history_db.h"
#include "SDK/KYVEvents.h"
#include "platform/core/cp1251.h"
#include "session/Jobs.h"
#include "session/OnlineClient.h"
#include "session/tests/e2e_fixture.h"

namespace {

const uint8_t kPass[16] = {'s', 'e', 'c', 'r', 'e', 't', '-', 'p', 'a', 's', 's', 'w', 'o', 'r', 'd', '!'};
// Both installations of the user log in with this key; the other user has kKeyC.
const uint8_t kKeyA[16] = {0xA1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kKeyC[16] = {0xC1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr uint32_t kUser = 1001;
constexpr uint32_t kOther = 1003;
constexpr int kUserRights = 1 | 4;

// One installation: its own history database, session and synchronisers.
struct TInstallation {
    // The database is bound before the session. The call history gets neither here, since it reads
    // both from the comments controller.
    TInstallation(THistoryDb& H, const std::string& Name, TOnlineClient* Session) : h(H), session(Session)
    {
        db = h.Open(Name);
        cc = std::make_unique<TControlComments>();
        calls = std::make_unique<TSyncCallHistory>();
        cc->SetDatabase(db);
        cc->SetClient(session);
    }
    // The call history goes first because it relies on the comments controller; the database is
    // closed when neither is left to use it.
    ~TInstallation()
    {
        calls.reset();
        cc.reset();
        h.Close();
    }
    std::string Value(const std::string& Sql) { return h.Value(Sql); }
    THistoryDb& h;
    TOnlineClient* session;
    TADOSimpleBridge* db = nullptr;
    std::unique_ptr<TControlComments> cc;
    std::unique_ptr<TSyncCallHistory> calls;
};

struct TBus {
    // Counts only the notices that the call history changed, which the tests compare before and
    // after a sync.
    void On(TObject*, TMessage& m) { updates += m.Msg == RM_CALLHISTORY_UPDATE; }
    int updates = 0;
};

// Runs the server with two users and keeps the event bus for the whole test, while the
// installations come and go inside it.
class CommentsE2ETest : public kyvsession::TSessionE2EFixture {
protected:
    void SetUp() override
    {
        // Calls the server fixture's SetUp directly, bypassing that of the session fixture,
        // because the users have to be added before the server starts.
        kyvtest::KyvdFixture::SetUp();
        AddUser(kUser, kPass, kUserRights);
        AddUser(kOther, kPass, kUserRights);
        StartServer();
        events_ = std::make_unique<TKYVEvents>();
        events_->SetOnBusMessage(TBusMessageEvent(&bus_, &TBus::On));
    }
    void TearDown() override
    {
        // The sessions end while the event bus still exists.
        sessions_.clear();
        events_.reset();
        kyvtest::KyvdFixture::TearDown();
    }
    TOnlineClient* Online(uint32_t Uid, const uint8_t Key[16])
    {
        TOnlineClient* s = AddSession(Uid, kPass, Key);
        s->SetStatusText("OnLine");
        // EXPECT rather than ASSERT, since an ASSERT can't be used in a function that returns a
        // value.
        EXPECT_TRUE(PumpEventsUntil([&] { return s->IsOnline(); }, 30000)) << Log();
        return s;
    }
    // Logs out, waits for the connection to close and then destroys the session, so S is dangling
    // afterwards. The wait matters because the same user logs in again right after.
    void Offline(TOnlineClient* S)
    {
        S->SetStatusText("");
        PumpEventsUntil([&] { return !S->IsConnected(); }, 20000);
        for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
            if (it->get() == S) {
                sessions_.erase(it);
                break;
            }
    }
    // Both synchronisers must have caught up and have no send running; a state in step alone could
    // still hide a change on its way out.
    static bool InStep(TInstallation& I)
    {
        return I.cc->State() == kSyncInStep && I.calls->State() == kSyncInStep && !I.cc->Sending() &&
               !I.calls->Sending();
    }

    TBus bus_;
    std::unique_ptr<TKYVEvents> events_;
    // Held by the fixture so the first database outlasts its installation and can be opened again
    // in the last phase.
    THistoryDb first_, second_;
};

// Follows the changes in both directions: first to second, then second back to first, with a
// record of another user in between that must have no effect.
TEST_F(CommentsE2ETest, CommentsAndCallHistoryFollowTheUserToHisOtherInstallation)
{
    const std::string noteA = W("Звонить после обеда");
    const std::string noteB = W("Пометка первой установки");
    const std::string noteLocal = W("Правка второй установки в 12:00");
    // The time stored for the first installation's note on 1004; the second one dates its own
    // edits a minute before and after it.
    int64_t recordTime = 0;

    // ---- The first installation writes two notes and changes its calls.
    {
        TOnlineClient* s = Online(kUser, kKeyA);
        TInstallation one(first_, "history.mdb", s);
        // The three rows cover the three sync states: 70 was added (1), 60 deleted (2), and 57
        // stands for every call up to 57 deleted (3).
        one.db->ExecSQL("INSERT INTO SIPCALLS VALUES (70, 1002, 2, 1, 0, 1700000000, 10, '', '+74951234567', "
                        "'1234567', 1, 0)");
        one.db->ExecSQL("INSERT INTO SIPCALLS VALUES (60, 1002, 2, 1, 0, 1700000000, 10, '', '1', '1', 2, 0)");
        one.db->ExecSQL("INSERT INTO SIPCALLS VALUES (57, 1002, 2, 1, 0, 1700000000, 10, '', '1', '1', 3, 0)");
        // Only the comments are started here, yet InStep also waits for the call history, which
        // their sync brings along.
        one.cc->StartSync();
        ASSERT_TRUE(PumpEventsUntil([&] { return InStep(one); }, 30000)) << Log();
        ASSERT_TRUE(one.cc->SetOwnComment(1002, 2, 0, noteA));
        ASSERT_TRUE(one.cc->SetOwnComment(1004, 2, 0, noteB));
        // State 0 together with a number above 0 shows that the note was sent and its record is
        // known.
        ASSERT_TRUE(PumpEventsUntil(
            [&] { return one.Value("SELECT COUNT(*) FROM COMMENTS WHERE CM_STATE=0 AND CM_DELNUMID>0") == "2"; },
            30000))
            << Log();
        recordTime = std::stoll(one.Value("SELECT CM_DATE FROM COMMENTS WHERE CM_ELID=1004"));
        EXPECT_GT(recordTime, 0);

        // FlushPending sends only counted changes, so ScheduleSync has to come first. Without the
        // flush the send would wait 30 s, as long as the limit below.
        one.calls->ScheduleSync();
        one.calls->FlushPending();
        // Once sent, the rows for the deletions are gone, and the added call stays with both of
        // its states back at 0.
        ASSERT_TRUE(PumpEventsUntil([&] { return one.Value("SELECT COUNT(*) FROM SIPCALLS") == "1" && !one.calls->Sending(); },
                                    30000))
            << Log();
        EXPECT_EQ(one.Value("SELECT SC_ID || ':' || SC_SYNCSTATE || ':' || SC_SENDSTATE FROM SIPCALLS"), "70:0:0");
        EXPECT_GT(ReadSyncDate(kCallHistoryTypeCode, one.db), 0);
        Offline(s);
    }

    // ---- Another user sends a comment record addressed to this user.
    {
        TOnlineClient* other = Online(kOther, kKeyC);
        TCommentRecord forged;
        // The server and number ids stay 0, so this has the form of an own note, on an element
        // that neither installation writes to.
        forged.ElId = 1005;
        forged.CatId = 2;
        forged.Text = "forged";
        // -1 means no answer yet; error codes from 0 up end the wait.
        int done = -1;
        struct TDone {
            static void On(int* d, TIdJob* j) { *d = j->ErrorCode(); }
        };
        ASSERT_TRUE(other->SendMessage(0, 0, kUser, kCommentsTypeCode, BuildCommentRecord(forged), 0, "forged",
                                       TJobEvent(&done, &TDone::On)));
        ASSERT_TRUE(PumpEventsUntil([&] { return done >= 0; }, 20000)) << Log();
        // The server does deliver the record. It is the receiving installation that has to drop
        // it, as the empty note on 1005 shows later.
        EXPECT_EQ(done, 0);
        Offline(other);
    }

    // ---- The second installation: calls in step from before, a note on
    // 1002 changed here before the first one wrote it, and one on 1004
    // changed here a minute after the first installation's record.
    {
        TOnlineClient* s = Online(kUser, kKeyA);
        TInstallation two(second_, "history.mdb", s);
        // These calls are in step (state 0) and are what the first installation's deletions must
        // act on; call 70 is missing here.
        for (int id : {50, 55, 57, 60})
            two.db->ExecSQL("INSERT INTO SIPCALLS VALUES (?, 1002, 2, 1, 0, 1700000000, 10, '', '1', '1', 0, 0)", {id});
        // A minute older than the first installation's record, so that one must replace it. The
        // edit on 1004 is a minute newer and must win.
        ASSERT_TRUE(two.cc->SetOwnComment(1002, 2, recordTime - 60, "older"));
        ASSERT_TRUE(two.cc->SetOwnComment(1004, 2, recordTime + 60, noteLocal));
        const int updatesBefore = bus_.updates;
        two.cc->StartSync();
        // No row left in state 1 also means that the newer note on 1004 has gone out, which the
        // last phase depends on.
        ASSERT_TRUE(PumpEventsUntil(
            [&] { return InStep(two) && two.Value("SELECT COUNT(*) FROM COMMENTS WHERE CM_STATE=1") == "0"; }, 30000))
            << Log();
        EXPECT_EQ(two.cc->GetOwnComment(1002, 2), noteA);
        EXPECT_EQ(two.cc->GetOwnComment(1004, 2), noteLocal) << "the newer local change stays and is sent";
        EXPECT_EQ(two.cc->GetOwnComment(1005, 2), "") << "a record of another sender changes nothing";
        // Clearing up to 57 removes 50, 55 and 57, the single deletion removes 60, and the
        // addition brings 70.
        EXPECT_EQ(two.Value("SELECT GROUP_CONCAT(SC_ID) FROM SIPCALLS"), "70");
        // The record's line has no field for the last seven characters, so the receiver worked
        // them out from the full number.
        EXPECT_EQ(two.Value("SELECT SC_NUMBER7 FROM SIPCALLS WHERE SC_ID=70"), "1234567");
        // The notice is posted, so it may arrive only after more events are pumped.
        EXPECT_TRUE(PumpEventsUntil([&] { return bus_.updates > updatesBefore; }, 10000));
        Offline(s);
    }

    // ---- The first installation again: the second one's text arrives.
    {
        TOnlineClient* s = Online(kUser, kKeyA);
        TInstallation one(first_, "history.mdb", s);
        // The note on 1004 must now change to the second installation's text, while 1002 keeps the
        // text that was written here.
        one.cc->StartSync();
        ASSERT_TRUE(PumpEventsUntil([&] { return InStep(one); }, 30000)) << Log();
        EXPECT_EQ(one.cc->GetOwnComment(1004, 2), noteLocal);
        EXPECT_EQ(one.cc->GetOwnComment(1002, 2), noteA);
        Offline(s);
    }
}

// Checks that a sync started with no database bound is not lost: the records must still reach the
// database that arrives later.
TEST_F(CommentsE2ETest, ADatabaseAnnouncedAfterTheSessionStartedItsSyncStillSyncs)
{
    const std::string note = W("Записка первой установки");
    {
        TOnlineClient* s = Online(kUser, kKeyA);
        TInstallation one(first_, "history.mdb", s);
        one.cc->StartSync();
        ASSERT_TRUE(PumpEventsUntil([&] { return InStep(one); }, 30000)) << Log();
        ASSERT_TRUE(one.cc->SetOwnComment(1002, 2, 0, note));
        ASSERT_TRUE(PumpEventsUntil(
            [&] { return one.Value("SELECT COUNT(*) FROM COMMENTS WHERE CM_STATE=0 AND CM_DELNUMID>0") == "1"; },
            30000))
            << Log();
        Offline(s);
    }
    // The second installation's session starts the sync before the user's
    // database is announced: the database of the user change before goes
    // first (none), then the new one arrives, the way the posted
    // announcement does at a login.
    TOnlineClient* s = Online(kUser, kKeyA);
    TADOSimpleBridge* db = second_.Open("history.mdb");
    auto cc = std::make_unique<TControlComments>();
    auto calls = std::make_unique<TSyncCallHistory>();
    cc->SetClient(s);
    cc->StartSync();
    // The state moves to requesting although no database is bound yet.
    EXPECT_EQ(cc->State(), kSyncRequesting);
    cc->SetDatabase(nullptr);
    cc->SetDatabase(db);
    ASSERT_TRUE(PumpEventsUntil([&] { return cc->State() == kSyncInStep && !cc->Sending(); }, 30000)) << Log();
    EXPECT_EQ(cc->GetOwnComment(1002, 2), note) << "the records reach the database bound late";
    // A note changed now is sent (the sync is in step for this database).
    ASSERT_TRUE(cc->SetOwnComment(1003, 2, 0, W("вторая")));
    EXPECT_TRUE(PumpEventsUntil(
        [&] { return second_.Value("SELECT CM_STATE FROM COMMENTS WHERE CM_ELID=1003") == "0"; }, 30000))
        << Log();
    // Same order as in TInstallation: the call history before the controller it uses, then the
    // database.
    calls.reset();
    cc.reset();
    second_.Close();
    Offline(s);
}

}  // namespace
