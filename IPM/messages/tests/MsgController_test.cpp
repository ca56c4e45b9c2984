// The message store on a real history database file: rows and their
// directions, the history answers' records, deletions (own and foreign),
// unread senders, purging, writes that fail, and the tables an older file
// gains.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "IPM/messages/HistoryDatabase.h"
#include "IPM/messages/MsgController.h"
#include "SDK/ADOSimpleBridge.h"
#include "SDK/KYVEvents.h"
#include "catalogue/MsgsIDStorage.h"
#include "platform/core/cp1251.h"
#include "platform/msg/timer.h"
#include "platform/ui/tests/ui_harness.h"
#include "session/Jobs.h"
#include "session/OnlineObjects.h"

namespace {

// The user whose history this is: the peer of incoming records and the sender of outgoing ones.
constexpr uint32_t kOwn = 1001;

// The creation scripts of the source tree.
const bool kScripts = [] {
    // Runs during static initialisation, before a test can open a database. The constant exists
    // only to give the call a place to run.
    SetSqlResourceFolder(std::string(KYV_SOURCE_DIR) + "/res/sql/");
    return true;
}();

// A folder of its own for each object, removed with its contents when the object goes. Databases
// inside must be closed first, so declare the folder before them.
class TTempFolder {
public:
    TTempFolder()
    {
        // mkdtemp replaces the six X in place, so it needs a writable buffer and t holds the real
        // name afterwards. The added slash lets callers append a file name directly.
        std::string t = "/tmp/msgstore_XXXXXX";
        if (!mkdtemp(t.data()))
            throw std::runtime_error("mkdtemp");
        Path = t + "/";
    }
    ~TTempFolder()
    {
        // The overload with an error code does not throw on a failed removal, which matters in a
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(Path, ec);
    }
    std::string Path;
};

class MsgStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        uitest::App();
        // The file is an SQLite database in spite of its ending; the tests rely on that with
        // triggers and sqlite_master. ScriptResource has to be set before Connect, which creates
        // the tables of a new file.
        Db = std::make_unique<TADOSimpleBridge>(Dir.Path + "history.mdb");
        Db->ScriptResource = "SQL_HISTORY";
        ASSERT_TRUE(Db->Connect()) << Db->LastError();
        Ids.SetBridge(Db.get());
        // The store is a shared object and not a member, so each test attaches its own database,
        // user id and online objects to it.
        Store = AcquireMsgController();
        Store->SetDatabase(Db.get());
        Store->SetOwnUserId(kOwn);
        Store->SetOnlineObjects(&Objects);
    }
    void TearDown() override
    {
        // The store holds pointers to members of this fixture. They are cleared here, before those
        // members are destroyed.
        Store->SetOnlineObjects(nullptr);
        Store->SetDatabase(nullptr);
        ReleaseMsgController();
        Ids.SetBridge(nullptr);
    }
    // Returns -1 when there is no such row, which lets a test tell a message that was never stored
    // from one stored with some direction. Server and number together make the key.
    int Direction(uint32_t server, uint32_t number)
    {
        TBridgeSelect q(Db.get());
        q.Open("SELECT MSG_DIRECTION FROM MSGS WHERE MSG_SER_ID=? AND MSG_NUM_ID=?",
               {static_cast<int64_t>(server), static_cast<int64_t>(number)});
        return q.Eof() ? -1 : q.FieldAsInt(0);
    }
    // The condition is pasted into the statement as it is; the default holds for every row.
    int Count(const std::string& where = "1=1")
    {
        TBridgeSelect q(Db.get());
        q.Open("SELECT COUNT(*) FROM MSGS WHERE " + where);
        return q.FieldAsInt(0);
    }
    // Builds one record of a history answer. Records can simply be joined as strings to make a
    // block of several, as the history tests do.
    std::string Record(uint32_t server, uint32_t number, uint32_t sender, uint32_t type, uint32_t time,
                       uint32_t peer, const std::string& content)
    {
        THistoryRecord r;
        r.ServerId = server;
        r.Number = number;
        r.Sender = sender;
        r.TypeCode = type;
        r.Time = time;
        r.Peer = peer;
        r.Content = content;
        return BuildHistoryRecord(r);
    }

    // Members are destroyed in reverse order, so the bridge closes its file before the folder that
    // holds it is removed.
    TTempFolder Dir;
    std::unique_ptr<TADOSimpleBridge> Db;
    TMsgsIDStorage Ids;
    TOnlineObjContainer Objects;
    // Acquired in SetUp and released in TearDown, so the fixture does not own it.
    TMsgController* Store = nullptr;
};

// The rows run in order against one table, and the second depends on the first: the same key is
// refused and the earlier direction stays. The last two rows mark the edge of the service ids,
// where 200 is refused and 201 stored. A stored direction of -1 means no row at all.
TEST_F(MsgStoreTest, InsertKeepsFirstDirectionAndSkipsServiceIds)
{
    struct Row {
        const char* name;
        uint32_t server, number;
        int direction, user;
        bool inserted;
        int storedDirection;
    } rows[] = {
            {"first copy", 1, 10, kMsgIncomingUnread, 1002, true, kMsgIncomingUnread},
            {"same key again (live, then history)", 1, 10, kMsgIncomingRead, 1002, false, kMsgIncomingUnread},
            {"same number on another server", 2, 10, kMsgOutgoing, 1002, true, kMsgOutgoing},
            {"peer 200 is a service id", 1, 11, kMsgIncomingRead, 200, false, -1},
            {"peer 201 is stored", 1, 12, kMsgIncomingRead, 201, true, kMsgIncomingRead},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Store->InsertMessage(r.server, r.number, W("Привет"), r.direction, r.user, 1000), r.inserted);
        EXPECT_EQ(Direction(r.server, r.number), r.storedDirection);
    }
    // The Ex form names the reason for a refusal, where InsertMessage just returns false. The text
    // check shows that neither later attempt with key 1, 10 replaced the first content.
    EXPECT_EQ(Store->InsertMessageEx(1, 10, "x", 1, 1002, 1), TMsgInsert::Duplicate);
    EXPECT_EQ(Store->GetMessageText(1, 10), W("Привет"));
}

// The direction follows from the job's class: a TSIPMJob is stored as outgoing, a TRIPMJob as
// incoming and unread. Server, number and time are copied from the job, so they must be set before
// the call.
TEST_F(MsgStoreTest, StoreJobMessageTakesTheJobsDirectionNumbersAndTime)
{
    TSIPMJob sent(0, 0, 1002, 4, W("ответ"), 0);
    sent.ServerId = 1;
    sent.MsgNumber = 20;
    sent.Time = 5000;
    EXPECT_TRUE(Store->StoreJobMessage(&sent, false));
    EXPECT_EQ(Direction(1, 20), kMsgOutgoing);

    TRIPMJob in;
    in.ServerId = 1;
    in.MsgNumber = 21;
    in.Id = 1002;
    in.Time = 5001;
    in.Text = W("вопрос");
    EXPECT_TRUE(Store->StoreJobMessage(&in, false));
    EXPECT_EQ(Direction(1, 21), kMsgIncomingUnread);
    // An unread arrival starts this timer, because the published list of unread senders is now out
    // of date. PublishUnreadSenders stops it again.
    EXPECT_TRUE(Store->UnreadTimer()->Enabled());
    // The server delivered it again: refused, so it is shown once.
    EXPECT_FALSE(Store->StoreJobMessage(&in, true));
    EXPECT_EQ(Count(), 2);

    TRIPMJob failed;
    failed.ServerId = 1;
    failed.MsgNumber = 22;
    failed.Id = 1002;
    // A job that ended with an error carries no message to keep. It leaves no row, and the newest
    // date stays 5001, that of the second message.
    failed.SetUserError(kJobErrTimeout);
    EXPECT_FALSE(Store->StoreJobMessage(&failed, false));
    EXPECT_EQ(Store->GetLastMessageDate(), 5001u);
}

// A message whose insert fails is still reported as received and waits in memory; the next
// StoreJobMessage writes it. A trigger makes the failure, and it matches number 2 alone, so other
// messages can be written meanwhile.
TEST_F(MsgStoreTest, AFailedWriteIsKeptAndWrittenAtTheNextStore)
{
    Store->InsertMessage(1, 1, "old", kMsgIncomingRead, 1002, 100);
    // Writes of message 2 fail the way a full disk or a lock would.
    Db->ExecSQL("CREATE TRIGGER failing BEFORE INSERT ON MSGS WHEN NEW.MSG_NUM_ID=2 "
                "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    TRIPMJob in;
    in.ServerId = 1;
    in.MsgNumber = 2;
    in.Id = 1002;
    in.Time = 200;
    in.Text = "kept";
    EXPECT_TRUE(Store->StoreJobMessage(&in, false)) << "it counts as received, kept in memory";
    EXPECT_EQ(Store->PendingCount(), 1);
    EXPECT_EQ(Direction(1, 2), -1);
    // The next history request starts no later than the kept message.
    Store->InsertMessage(1, 3, "newer", kMsgIncomingRead, 1002, 300);
    EXPECT_EQ(Store->GetLastMessageDate(), 300u);
    EXPECT_EQ(Store->HistorySince(), 200u);

    Db->ExecSQL("DROP TRIGGER failing");
    TRIPMJob next;
    next.ServerId = 1;
    next.MsgNumber = 4;
    next.Id = 1002;
    next.Time = 400;
    next.Text = "next";
    // With the trigger gone, storing message 4 writes the waiting message 2 as well, with its own
    // text and as unread.
    EXPECT_TRUE(Store->StoreJobMessage(&next, false));
    EXPECT_EQ(Store->PendingCount(), 0);
    EXPECT_EQ(Direction(1, 2), kMsgIncomingUnread);
    EXPECT_EQ(Store->GetMessageText(1, 2), "kept");
}

// An incoming message from the history is unread when its time is at or after the oldest unread
// time published for its sender, otherwise read. For 1002 that time is 1000, so 999 is read and
// 1000 unread. An empty value, as for 1003, means nothing is unread.
TEST_F(MsgStoreTest, HistoryAnswerStoresDirectionsAndUnreadBoundary)
{
    // Installation two saw 1002's oldest unread message at 1000 (and
    // nothing unread from 1003).
    TOnlineObjInfo* unread = Store->UnreadSenders();
    ASSERT_NE(unread, nullptr);
    // The tag's name is the contact's id and its value the time, both as text.
    unread->Tags().SetValue("1002", "1000");
    unread->Tags().SetValue("1003", "");
    THistorySyncState state = Store->MakeSyncState();
    EXPECT_EQ(state.OwnUserId, kOwn);
    const std::string text = W("Сообщение");
    std::string data = Record(1, 1, 1002, 4, 999, kOwn, text)     // a second before: read
                       + Record(1, 2, 1002, 4, 1000, kOwn, text)  // at the oldest unread: unread
                       + Record(1, 3, 1003, 4, 1500, kOwn, text)  // no unread from 1003
                       + Record(1, 4, kOwn, 4, 1600, 1002, text)  // sent from the other installation
                       + Record(1, 5, 150, 4, 1700, kOwn, text)   // a service id: skipped
                       + Record(1, 6, 1002, 77, 1800, kOwn, text);  // another type: skipped
    TMaxShortMsgCnt collector;
    EXPECT_TRUE(Store->StoreHistoryBlock(data, state, collector, nullptr));
    // Six records went in, and four were stored: the service id and the foreign type are passed
    // over without stopping the walk.
    EXPECT_EQ(state.Stored, 4);
    EXPECT_EQ(Direction(1, 1), kMsgIncomingRead);
    EXPECT_EQ(Direction(1, 2), kMsgIncomingUnread);
    EXPECT_EQ(Direction(1, 3), kMsgIncomingRead);
    EXPECT_EQ(Direction(1, 4), kMsgOutgoing);
    EXPECT_EQ(Direction(1, 5), -1);
    EXPECT_EQ(Direction(1, 6), -1);
    {
        TBridgeSelect q(Db.get());
        q.Open("SELECT USER_ID FROM MSGS WHERE MSG_NUM_ID=4");
        EXPECT_EQ(q.FieldAsInt(0), 1002) << "an outgoing row is kept under the recipient";
    }
    // A truncated tail (size beyond the data) ends the walk without harm.
    std::string cut = Record(1, 7, 1002, 4, 1900, kOwn, text);
    // Three bytes short, the record announces more than there is. The walk ends there and still
    // returns true, since false means it was stopped on request.
    cut.resize(cut.size() - 3);
    EXPECT_TRUE(Store->StoreHistoryBlock(cut, state, collector, nullptr));
    EXPECT_EQ(Direction(1, 7), -1);
    // The walk stops between records when asked.
    std::string two = Record(1, 8, 1002, 4, 2000, kOwn, text) + Record(1, 9, 1002, 4, 2001, kOwn, text);
    // The callback is asked after a record has been handled, not before the first. So message 8 is
    // stored, message 9 is not, and the call returns false.
    EXPECT_FALSE(Store->StoreHistoryBlock(two, state, collector, [] { return true; }));
    EXPECT_EQ(Direction(1, 8), kMsgIncomingUnread) << "after 1002's oldest unread";
    EXPECT_EQ(Direction(1, 9), -1);
}

// A deletion record lists messages to delete as pairs of server and number. It works only when its
// sender is the own id; otherwise one user could remove messages from another's history.
TEST_F(MsgStoreTest, DeletionRecordsApplyOnlyFromTheOwnId)
{
    for (uint32_t n = 1; n <= 4; ++n)
        Store->InsertMessage(1, n, "m", kMsgIncomingRead, 1002, 100 + n);
    Store->MarkMessageDeleted(1, 4);  // deleted here, waiting to be reported
    THistorySyncState state = Store->MakeSyncState();
    TMaxShortMsgCnt collector;
    // The content is a marker of 4 bytes, a length of 4 bytes and 8 bytes for each pair, so these
    // two pairs take 8 + 16 = 24 bytes.
    const std::string del12 = BuildDeletionRecord({{1, 1}, {1, 2}});
    // One byte short of the marker. The length is given because the last byte is zero and would
    // otherwise be lost.
    std::string shortRecord("\x01\x01\x00", 3);
    std::string wrongKind = del12;
    // The fourth byte of the marker is the kind, 24 in a deletion record; all else stays valid.
    wrongKind[3] = 25;
    struct Case {
        const char* name;
        uint32_t sender, number;
        std::string content;
        int deleted;       // rows moved to 7 by this record
        bool counted;      // its number goes to INFOMSG
    } cases[] = {
            {"another user's record deletes nothing", 1003, 50, BuildDeletionRecord({{1, 3}}), 0, false},
            {"3 bytes are ignored", kOwn, 51, shortRecord, 0, false},
            {"a marker other than 24 is ignored", kOwn, 52, wrongKind, 0, false},
            {"own record deletes both rows", kOwn, 53, del12, 2, true},
            {"a row already deleted here is reported deleted", kOwn, 54, BuildDeletionRecord({{1, 4}}), 1, true},
    };
    // The cases share one state and one collector, so each is judged by the difference it makes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = state.Deleted;
        const int countedBefore = collector.Count();
        // The record itself comes from server 7 with its own number, 50 to 54, while the pairs
        // inside name messages of server 1. The two numberings must not be confused.
        EXPECT_TRUE(Store->StoreHistoryBlock(Record(7, c.number, c.sender, kMsgTypeDeletion, 200, c.sender, c.content),
                                             state, collector, nullptr));
        EXPECT_EQ(state.Deleted - before, c.deleted);
        // An ignored record must not add to the collector. A counted one may leave the count as it
        // is: record 53 raises it from 0 to 1, and record 54, of the same server and type, just
        // raises the stored number. The saved value at the end proves that.
        EXPECT_EQ(collector.Count() > countedBefore || (c.counted && collector.Count() > 0), c.counted);
    }
    EXPECT_EQ(Direction(1, 1), kMsgDeletionReported);
    EXPECT_EQ(Direction(1, 2), kMsgDeletionReported);
    EXPECT_EQ(Direction(1, 3), kMsgIncomingRead);
    EXPECT_EQ(Direction(1, 4), kMsgDeletionReported);
    // The content is cleared but the row stays. Its key is what refuses the same message when a
    // later answer brings it again.
    EXPECT_EQ(Store->GetMessageText(1, 1), "");
    // A message deleted here does not come back from a later history answer.
    EXPECT_FALSE(Store->InsertMessage(1, 1, "again", kMsgIncomingRead, 1002, 101));
    // The collector keeps the highest number, so of records 53 and 54 the second is saved. Records
    // 50 to 52 were ignored and leave no trace.
    Ids.SaveMaxCounts(collector);
    std::string pairs;
    ASSERT_EQ(Ids.ReadLastIDs(static_cast<int>(kMsgTypeDeletion), pairs), 1);
    uint32_t server, number;
    // Each saved pair is 8 raw bytes, the server and then the number. memcpy reads them without
    // needing the string to be aligned.
    std::memcpy(&server, pairs.data(), 4);
    std::memcpy(&number, pairs.data() + 4, 4);
    EXPECT_EQ(server, 7u);
    EXPECT_EQ(number, 54u);
}

TEST(DeletionRecordReader, ReadsWithinTheBytesThereAre)
{
    // One vector serves the cases in turn, so the reader must clear it: the case with two entries
    // is followed by one that expects a single entry.
    std::vector<std::pair<uint32_t, uint32_t>> e;
    // The number of entries is limited both by the stated length and by the bytes present. Two
    // pairs state 16 bytes, but cut after 8 + 12 bytes only 12 remain, which is one whole pair
    // with 4 bytes left over. A length of 0 gives no entries even with bytes behind it, and a huge
    // length gives the two pairs that fit in 16 bytes. Without a full marker the result is false.
    struct Case {
        const char* name;
        std::string content;
        bool ok;
        size_t entries;
    } cases[] = {
            {"empty", "", false, 0},
            {"marker only", std::string("\x01\x01\x00\x18", 4), true, 0},
            {"two entries", BuildDeletionRecord({{1, 2}, {3, 4}}), true, 2},
            {"length beyond the data", BuildDeletionRecord({{1, 2}, {3, 4}}).substr(0, 8 + 12), true, 1},
            {"length 0 with bytes after it",
             std::string("\x01\x01\x00\x18\x00\x00\x00\x00", 8) + std::string(8, 'x'), true, 0},
            {"huge length", std::string("\x01\x01\x00\x18\xff\xff\xff\xff", 8) + std::string(16, 'x'), true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadDeletionRecord(c.content, e), c.ok);
        EXPECT_EQ(e.size(), c.entries);
    }
    // Four different bytes with the top bit set would show a wrong byte order, a lost byte or a
    // swap of server and number.
    ReadDeletionRecord(BuildDeletionRecord({{0xAABBCCDD, 7}}), e);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].first, 0xAABBCCDDu);
    EXPECT_EQ(e[0].second, 7u);
}

// A contact is published with the time of his oldest unread message, whatever the order of
// arrival: 1002 has 500 and 400, so 400 goes out.
TEST_F(MsgStoreTest, UnreadSendersAndReadMarks)
{
    Store->InsertMessage(1, 1, "a", kMsgIncomingUnread, 1002, 500);
    Store->InsertMessage(1, 2, "b", kMsgIncomingUnread, 1002, 400);
    Store->InsertMessage(1, 3, "c", kMsgIncomingUnread, 1003, 600);
    Store->PublishUnreadSenders();
    TSyncTags& tags = Store->UnreadSenders()->Tags();
    EXPECT_EQ(tags.ReadValue("1002"), "400");
    EXPECT_EQ(tags.ReadValue("1003"), "600");
    // Publishing stops the timer because the list is up to date again. Marking messages read makes
    // it stale and starts the timer once more.
    EXPECT_FALSE(Store->UnreadTimer()->Enabled());
    Store->MarkUserMessagesRead(1003);
    EXPECT_TRUE(Store->UnreadTimer()->Enabled());
    EXPECT_EQ(Direction(1, 3), kMsgIncomingRead);
    Store->PublishUnreadSenders();
    // The assertion separates an empty tag from a missing one, which reading the value alone might
    // not show.
    ASSERT_NE(tags.FindTag("1003"), nullptr) << "a contact read since keeps his tag, empty";
    EXPECT_EQ(tags.ReadValue("1003"), "");
    EXPECT_EQ(tags.ReadValue("1002"), "400");
}

// The newest date in the table is 200. Message 1, deleted at 100, can go, while message 2, deleted
// at 200, stays: the next history answer starts at 200 and would bring it back as a new message if
// its row were gone.
TEST_F(MsgStoreTest, PurgeKeepsDeletionsAtTheNewestDate)
{
    Store->InsertMessage(1, 1, "a", kMsgIncomingRead, 1002, 100);
    Store->InsertMessage(1, 2, "b", kMsgIncomingRead, 1002, 200);
    Store->InsertMessage(1, 3, "c", kMsgIncomingRead, 1002, 200);
    // Writes the state directly, as a deletion already reported to the server would leave it. The
    // check on message 2 below shows that 7 is kMsgDeletionReported.
    Db->ExecSQL("UPDATE MSGS SET MSG_DIRECTION=7, MSG_CONTENT=NULL WHERE MSG_NUM_ID IN (1, 2)");
    Store->PurgeDeleted();
    EXPECT_EQ(Direction(1, 1), -1);
    EXPECT_EQ(Direction(1, 2), kMsgDeletionReported) << "kept: the next request starts at its date";
    EXPECT_EQ(Direction(1, 3), kMsgIncomingRead);
}

// The row waits in the state kMsgDeletedHere until the deletion can be sent. Offline,
// SendDeletions changes neither the row nor the timer, so the attempt is repeated later.
TEST_F(MsgStoreTest, DeletionsWaitWhileOffline)
{
    Store->InsertMessage(1, 1, "a", kMsgIncomingRead, 1002, 100);
    EXPECT_TRUE(Store->MarkMessageDeleted(1, 1));
    EXPECT_FALSE(Store->MarkMessageDeleted(1, 1)) << "already deleted";
    // Enabled by hand so the check after SendDeletions does not depend on who started the timer.
    Store->DeletionTimer()->SetEnabled(true);
    Store->SendDeletions();  // the session is offline
    EXPECT_TRUE(Store->DeletionTimer()->Enabled());
    EXPECT_EQ(Direction(1, 1), kMsgDeletedHere);
}

TEST(HistoryTables, AnOlderFileGainsMissingTablesAndColumns)
{
    uitest::App();
    TTempFolder dir;
    {
        // The path must be the one OpenUserDatabase builds for user 1001, a subfolder named after
        // the id. The block closes this bridge before the history opens the same file.
        TADOSimpleBridge old(dir.Path + "1001/history.mdb");
        old.ScriptResource = "SQL_HISTORY";
        ASSERT_TRUE(old.Connect());
        old.ExecSQL("DROP TABLE SEROBJ");
        old.ExecSQL("DROP TABLE LOCMSG");
        old.ExecSQL("DROP TABLE FORUM_READ_I");
        old.ExecSQL("DROP TABLE SIPCALLS");
        // Recreated with two columns and one row, so the missing columns have to be added to a
        // table that already holds data.
        old.ExecSQL("CREATE TABLE SIPCALLS (SC_ID INTEGER NOT NULL PRIMARY KEY, SC_ELID INTEGER)");
        old.ExecSQL("INSERT INTO SIPCALLS (SC_ID, SC_ELID) VALUES (1, 5)");
        old.ExecSQL("DROP INDEX FORUM_MESGLIST_UNREAD_INDEX");
        old.ExecSQL("DROP INDEX FORUM_MESGLIST_FORUM_INCREMENT_INDEX");
    }
    THistoryDatabase history;
    // Opening is what brings the file up to date; nothing else is called before the tables are
    // checked.
    ASSERT_TRUE(history.OpenUserDatabase(1001, dir.Path));
    TADOSimpleBridge& b = *history.Bridge();
    for (const char* t : {"SEROBJ", "LOCMSG", "FORUM_READ_I"})
        EXPECT_TRUE(b.TableExists(t, "")) << t;
    // The primary keys came with them.
    b.ExecSQL("INSERT INTO LOCMSG (LC_ELID, LC_CATID, LC_KEY, LC_CONTENT, LC_STATUS) VALUES (1, 2, 0, 'x', 0)");
    // The first three values repeat the row above and only the content differs. It must be
    // refused, which a table recreated without its primary key would not do.
    EXPECT_THROW(b.ExecSQL("INSERT INTO LOCMSG (LC_ELID, LC_CATID, LC_KEY, LC_CONTENT, LC_STATUS) VALUES (1, 2, 0, 'y', 0)"),
                 std::exception);
    TBridgeSelect q(&b);
    // The row is older than both columns, so it shows the value that existing rows are given: 0,
    // not an empty field.
    q.Open("SELECT SC_SYNCSTATE, SC_SENDSTATE FROM SIPCALLS WHERE SC_ID=1");
    ASSERT_FALSE(q.Eof());
    EXPECT_EQ(q.FieldAsString(0), "0");
    EXPECT_EQ(q.FieldAsString(1), "0");
    // The forums' indexes came back too.
    for (const char* index : {"FORUM_MESGLIST_UNREAD_INDEX", "FORUM_MESGLIST_FORUM_INCREMENT_INDEX"}) {
        TBridgeSelect i(&b);
        i.Open(std::string("SELECT name FROM sqlite_master WHERE type='index' AND name='") + index + "'");
        EXPECT_FALSE(i.Eof()) << index;
    }
}

TEST(HistoryTables, EachUserGetsHisOwnFileAndTheDemoUserNone)
{
    uitest::App();
    TTempFolder dir;
    TMsgController* store = AcquireMsgController();
    THistoryDatabase history;
    // With the store linked here, opening a database also hands the new bridge to the store, and
    // changing the user moves the store to another file.
    history.Messages = store;
    ASSERT_TRUE(history.OpenUserDatabase(1001, dir.Path));
    EXPECT_TRUE(std::filesystem::exists(dir.Path + "1001/history.mdb"));
    EXPECT_EQ(store->Database(), history.Bridge());
    EXPECT_EQ(history.Bridge()->MsgsIDStorage, history.MsgsIDStorage());
    EXPECT_TRUE(store->InsertMessage(1, 1, "x", kMsgIncomingRead, 1002, 10));
    // This opening succeeds without a connected database behind it. The store then refuses
    // messages instead of writing them into the file of the previous user.
    ASSERT_TRUE(history.OpenUserDatabase(10000, dir.Path));
    EXPECT_FALSE(TADOSimpleBridge::IsConnected(store->Database()));
    EXPECT_FALSE(store->InsertMessage(1, 2, "x", kMsgIncomingRead, 1002, 10));
    ASSERT_TRUE(history.OpenUserDatabase(1001, dir.Path));
    EXPECT_EQ(store->GetMessageText(1, 1), "x") << "the same file again";
    // The history still points at the store through Messages, so it is closed before the store is
    // released.
    history.Close();
    ReleaseMsgController();
}

// Keeps the history databases the bus announced (RM_DATABASE_CHANGED,
// wparam 2, a bridge) and sees a marker posted after them.
class TOpeningRecorder : public TObject {
public:
    TOpeningRecorder() { FListener.SetOnBusMessage(TBusMessageEvent(this, &TOpeningRecorder::OnBus)); }
    void OnBus(TObject*, TMessage& m)
    {
        // The bridge is kept as a plain number, to be compared and never followed, because it may
        // have been freed by the time the test looks.
        if (m.Msg == RM_DATABASE_CHANGED && m.WParam == 2 && m.LParam)
            Announced.push_back(m.LParam);
        // The marker shares the message id with real announcements and differs in wparam, 77
        // against 2, so it is never taken for one.
        if (m.Msg == RM_DATABASE_CHANGED && m.WParam == kMarker)
            MarkerSeen = true;
    }
    // Runs the event loop until everything posted before now was delivered.
    bool Drain()
    {
        // The marker is posted last and posted messages arrive in order, so once it is seen the
        // earlier ones have been delivered. The flag is reset first because a test drains more
        // than once.
        MarkerSeen = false;
        PostBusMessage(RM_DATABASE_CHANGED, kMarker, 0);
        return uitest::WaitFor([&] { return MarkerSeen; }, 60000);
    }
    static constexpr WPARAM kMarker = 77;
    std::vector<LPARAM> Announced;
    bool MarkerSeen = false;

private:
    TKYVEvents FListener;
};

// An opening is announced from the event loop, and only while its bridge is
// the open one: an announcement queued when the user changed again, the
// database closed or the history object went away would hand the listeners
// a freed bridge.
TEST(HistoryTables, AnOpeningIsAnnouncedOnlyWhileItsBridgeIsOpen)
{
    uitest::App();
    enum class Then { Nothing, OpenAnother, Close, Free };
    const struct {
        Then then;
        const char* what;
    } cases[] = {
        {Then::Nothing, "announced once, with the open bridge"},
        {Then::OpenAnother, "only the second opening is announced"},
        {Then::Close, "a closed database is not announced"},
        {Then::Free, "a freed history announces nothing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TTempFolder dir;
        TOpeningRecorder bus;
        // Delivers what earlier tests may have left in the queue, and shows that the listener
        // works before an empty list is taken as proof of silence.
        ASSERT_TRUE(bus.Drain());
        auto history = std::make_unique<THistoryDatabase>();
        ASSERT_TRUE(history->OpenUserDatabase(1001, dir.Path));
        // Opening only queues the announcement. That leaves a gap before the event loop runs, and
        // the switch below uses it to change the situation.
        EXPECT_TRUE(bus.Announced.empty()) << "not before the event loop runs";
        switch (c.then) {
        case Then::Nothing:
            break;
        case Then::OpenAnother:
            // Replaces the open bridge while the first announcement is still queued. Just one may
            // arrive, and it must carry the second bridge.
            ASSERT_TRUE(history->OpenUserDatabase(1002, dir.Path));
            break;
        case Then::Close:
            history->Close();
            break;
        case Then::Free:
            history.reset();
            break;
        }
        ASSERT_TRUE(bus.Drain());
        // True for the cases Nothing and OpenAnother. After Close the bridge is null, and after
        // Free the history pointer itself is null, so it is tested first.
        const bool open = history && history->Bridge();
        if (open) {
            ASSERT_EQ(bus.Announced.size(), 1u);
            EXPECT_EQ(bus.Announced[0], reinterpret_cast<LPARAM>(history->Bridge()));
        } else {
            EXPECT_TRUE(bus.Announced.empty());
        }
    }
}

}  // namespace

namespace {

// A message the history stored as read because no installation had
// published it unread, then pushed by the server (so no installation got
// it), becomes unread; a plain repeat stays refused.
TEST_F(MsgStoreTest, APushAfterTheHistoryMakesAPresumedReadMessageUnread)
{
    // No unread time has been published for 1002, so the history has no sign that the message is
    // unread and stores it as read.
    THistorySyncState state = Store->MakeSyncState();
    TMaxShortMsgCnt collector;
    ASSERT_TRUE(Store->StoreHistoryBlock(Record(1, 1, 1002, 4, 100, kOwn, "h"), state, collector, nullptr));
    ASSERT_EQ(Direction(1, 1), kMsgIncomingRead);
    // The same server and number as the stored row, so this push is a duplicate by key. It is
    // accepted because the row is marked read only by assumption.
    TRIPMJob pushed;
    pushed.ServerId = 1;
    pushed.MsgNumber = 1;
    pushed.Id = 1002;
    pushed.Time = 100;
    pushed.Text = "h";
    EXPECT_TRUE(Store->StoreJobMessage(&pushed, false)) << "shown: nobody had it";
    EXPECT_EQ(Direction(1, 1), kMsgIncomingUnread);
    // The row is unread now, so the same job is refused like any repeat and its direction stays as
    // it is.
    EXPECT_FALSE(Store->StoreJobMessage(&pushed, false)) << "the server's repeat is shown once";
    EXPECT_EQ(Direction(1, 1), kMsgIncomingUnread);
}

}  // namespace
