// Server-kept objects: the text forms of a tag set, the merge of a server
// copy with local changes, sends and their confirmation, and the cache in a
// real SQLite history database that outlives the container.
#include "session/OnlineObjects.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "SDK/ADOSimpleBridge.h"
#include "SDK/KYVEvents.h"
#include "platform/core/clock.h"
#include "platform/core/datetime.h"
#include "platform/msg/qtsync.h"
#include "platform/msg/tests/qt_test_app.h"
#include "protocol/commands.h"
#include "protocol/wire.h"
#include "session/Jobs.h"
#include "session/OnlineClient.h"

namespace {

namespace fs = std::filesystem;

// A session that records the jobs queued on it instead of sending them.
class TRecordingClient : public TOnlineClient {
public:
    // Keeps the job alive so that a test can fill in its answer and hand it to the container
    // itself.
    bool AddJob(TIdJob* Job) override
    {
        Jobs.emplace_back(Job);
        return true;
    }
    // Replaces the status exchange with a flag, so a test goes online without a confirmed status.
    bool IsOnline() override { return Online; }
    // Sends and fetches share one list, so the newest send is found by type, searching from the
    // back. Null when there is none; an emptied slot is skipped too, since a dynamic_cast of null
    // gives null.
    TSIPMJob* LastSend()
    {
        for (auto it = Jobs.rbegin(); it != Jobs.rend(); ++it)
            if (auto* s = dynamic_cast<TSIPMJob*>(it->get()))
                return s;
        return nullptr;
    }
    TShortMsgJobRcvStoredObjOfflineEx* LastFetch()
    {
        for (auto it = Jobs.rbegin(); it != Jobs.rend(); ++it)
            if (auto* s = dynamic_cast<TShortMsgJobRcvStoredObjOfflineEx*>(it->get()))
                return s;
        return nullptr;
    }
    // Counts since the list was last cleared, so tests compare it with an earlier value or start
    // from an empty list.
    int SendCount()
    {
        int n = 0;
        for (auto& j : Jobs) n += dynamic_cast<TSIPMJob*>(j.get()) != nullptr;
        return n;
    }

    // Has to be set before the container asks for an object if the test expects a fetch at once.
    bool Online = false;
    std::vector<std::unique_ptr<TIdJob>> Jobs;
};

// Counts the bus messages of the objects.
struct TBusLog {
    void On(TObject*, TMessage& m)
    {
        // Messages outside the range are not recorded, so they would count as 0.
        if (m.Msg >= RM_ONLINEOBJ_LOADED && m.Msg <= RM_ALLONLINEOBJRCVED)
            Seen.push_back(m);
    }
    int Count(uint32_t Msg) const
    {
        int n = 0;
        for (auto& m : Seen) n += m.Msg == Msg;
        return n;
    }
    std::vector<TMessage> Seen;
};

// The object number sits above the low byte: 24 * 256 + 3 = 6147. The 24 shows up again in the
// name of the send job, "oobj 24".
constexpr uint32_t kContactList = (24u << 8) | 3u;

// One answer record of a C_GETPM4: w4 type code, w5 counter, w6 status.
std::string AnswerRecord(uint32_t TypeCode, uint32_t Counter, uint32_t Status, const std::string& Data)
{
    std::string r;
    // The length covers the six words and the data but not itself. With "a=0" it is 24 + 3 = 27
    // and the record takes 31 bytes. Nothing follows the data, so records can simply be joined
    // into one answer.
    kyv_put_u32(r, static_cast<uint32_t>(24 + Data.size()));
    for (uint32_t w : {0u, 0u, 4242u, TypeCode, Counter, Status}) kyv_put_u32(r, w);
    return r + Data;
}

class OnlineObjectsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TQtTestApp::Start(); }
    static void TearDownTestSuite() { TQtTestApp::Stop(); }

    void SetUp() override
    {
        // Process id and test name keep tests that run at the same time out of each other's
        // database. Removing the directory first clears what an aborted run with the same id may
        // have left.
        dir_ = fs::temp_directory_path() / ("kyv_oobj_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The stream is a temporary, closed at the end of the statement, so the script is
        // completely on disk before Connect is called.
        std::ofstream(dir_ / "history.sql")
                << "CREATE TABLE SEROBJ (SO_ID INTEGER PRIMARY KEY, SO_FLAG INTEGER, SO_SERMOD INTEGER, "
                   "SO_LOCMOD INTEGER, SO_SERCNT MEMO);\n";
        bridge_ = std::make_unique<TADOSimpleBridge>((dir_ / "history.db").string());
        bridge_->ScriptFile = (dir_ / "history.sql").string();
        // A fatal failure here keeps the test body from running, while TearDown still cleans up.
        ASSERT_TRUE(bridge_->Connect()) << bridge_->LastError();
        events_ = std::make_unique<TKYVEvents>();
        events_->SetOnBusMessage(TBusMessageEvent(&bus_, &TBusLog::On));
        client_ = std::make_unique<TRecordingClient>();
        client_->SetUser(777, std::string(32, 'x'));
        // Tag dates come from the clock, so a fixed time makes them predictable.
        SetNowUtc(1000000);
    }
    void TearDown() override
    {
        // The containers are locals of the tests and already gone, so the client and the bridge
        // they borrow can be freed. The database is closed before its directory is removed, and
        // the clock is put back because its lambda refers to this fixture.
        client_.reset();
        events_.reset();
        bridge_.reset();
        SetClockForTests(nullptr, nullptr);
        fs::remove_all(dir_);
    }

    // The process clock answers this UTC second.
    void SetNowUtc(int64_t Secs)
    {
        now_ = Secs;
        // Reads now_ at each call and answers in local time. Tag dates still come out as the UTC
        // seconds set here, so the container converts back.
        SetClockForTests(nullptr, [this] { return static_cast<double>(UnixToLocalDateTime(now_)); });
    }

    // A container bound to the database and the session, its contact-list
    // object read from the cache (and fetched when online).
    std::unique_ptr<TOnlineObjContainer> MakeContainer()
    {
        auto c = std::make_unique<TOnlineObjContainer>();
        // The container borrows the bridge and the session, so it has to be destroyed before
        // either of them.
        c->SetBridge(bridge_.get());
        c->SetOnlineClient(client_.get());
        return c;
    }

    // Answers the last fetch with these records, as the delivery step would.
    void AnswerFetch(TOnlineObjContainer& C, const std::string& Records)
    {
        auto* fetch = client_->LastFetch();
        ASSERT_NE(fetch, nullptr);
        fetch->Answer = Records;
        // Passed by reference, so the container can say whether the job may be freed. The result
        // is ignored, because the recording client owns the job.
        bool free = true;
        C.ApplyFetchResult(fetch, free);
    }

    // Confirms the last send with this server time.
    void ConfirmSend(TOnlineObjContainer& C, uint32_t ServerTime)
    {
        auto* send = client_->LastSend();
        ASSERT_NE(send, nullptr);
        // The server time of a confirmed send becomes the object's server counter.
        send->Time = ServerTime;
        C.ObjectSent(send);
    }

    int64_t now_ = 0;
    fs::path dir_;
    std::unique_ptr<TADOSimpleBridge> bridge_;
    TBusLog bus_;
    std::unique_ptr<TKYVEvents> events_;
    std::unique_ptr<TRecordingClient> client_;
};

// ---- Text forms ------------------------------------------------------------

TEST(SyncTagsText, LineFormWritesAndReads)
{
    struct Row {
        const char* name;
        std::string tagName, value;
        int64_t date;
        bool forSending;
        std::string text;
    };
    // In the backslash row the value x\y, LF, z, CR, w is written as x\\y\nzw: the backslash is
    // doubled, the line feed becomes two characters and the carriage return is dropped. The last
    // row shows that the name ends at the first equals sign.
    const Row rows[] = {
            {"empty value", "a", "", 0, false, "a="},
            {"undated", "a", "1", 0, false, "a=1"},
            {"dated", "a", "1", 1234, false, "[date=1234]a=1"},
            {"dated, for sending", "a", "1", 1234, true, "a=1"},
            {"backslash, LF, CR", "v", "x\\y\nz\rw", 0, false, "v=x\\\\y\\nzw"},
            {"equals inside the value", "k", "a=b", 0, false, "k=a=b"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TSyncTags t;
        t.PutTag(r.tagName, r.value, r.date);
        EXPECT_EQ(t.FormatTag(0, r.forSending), r.text);
        TSyncTags back;
        back.LoadFromText(r.text, false);
        ASSERT_EQ(back.Count(), 1);
        EXPECT_EQ(back.GetTag(0)->Name, r.tagName);
        std::string expect = r.value;
        std::erase(expect, '\r');  // carriage returns do not survive the line form
        EXPECT_EQ(back.GetTag(0)->Value, expect);
        // Text made for sending carries no date, so reading it back gives 0.
        EXPECT_EQ(back.GetTag(0)->Date, r.forSending ? 0 : r.date);
    }
}

TEST(SyncTagsText, LineFormReadsEscapesAndBrackets)
{
    struct Row {
        const char* name;
        std::string text;
        std::string tagName, value;
        int64_t date;
    };
    // Damaged input costs as little as possible: an unreadable date becomes 0 but the tag stays,
    // and an unknown escape loses just its backslash. The largest 64-bit value also has 19 digits,
    // so the row of nines cannot be caught by counting digits.
    const Row rows[] = {
            {"escaped CR", "a=1\\r2", "a", "1\r2", 0},
            {"unknown escape dropped", "a=1\\q2", "a", "12", 0},
            {"lone backslash at the end", "a=1\\", "a", "1", 0},
            {"date among other items", "[x=5;date=77;y=1]a=b", "a", "b", 77},
            {"no equals sign", "flag", "flag", "", 0},
            {"CRLF line end", "a=b\r\n", "a", "b", 0},
            {"negative date", "[date=-5]a=b", "a", "b", -5},
            {"date of 19 nines: past 64 bits", "[date=9999999999999999999]a=b", "a", "b", 0},
            {"date of 20 digits", "[date=12345678901234567890]a=b", "a", "b", 0},
            {"date not a number", "[date=12x]a=b", "a", "b", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TSyncTags t;
        t.LoadFromText(r.text, false);
        ASSERT_EQ(t.Count(), 1);
        EXPECT_EQ(t.GetTag(0)->Name, r.tagName);
        EXPECT_EQ(t.GetTag(0)->Value, r.value);
        EXPECT_EQ(t.GetTag(0)->Date, r.date);
    }
}

TEST(SyncTagsText, SendTextDropsEmptyValuesAndDates)
{
    TSyncTags t;
    t.PutTag("a", "1", 50);
    t.PutTag("b", "", 60);
    t.PutTag("c", "3", 0);
    // The stored form keeps the emptied tag with its date, so the removal can still be compared
    // with a server copy. Lines are joined by CRLF with none at the end.
    EXPECT_EQ(t.GetText(false), "[date=50]a=1\r\n[date=60]b=\r\nc=3");
    EXPECT_EQ(t.GetText(true), "a=1\r\nc=3");
    // With DropEmpty off the empty tag is sent as "b=", but dates are still left out.
    t.DropEmpty = false;
    EXPECT_EQ(t.GetText(true), "a=1\r\nb=\r\nc=3");

    TSyncTags x(kSyncTagsXml);
    x.PutTag("a", "1", 50);
    x.PutTag("b", "", 0);
    EXPECT_EQ(x.GetText(false), "<a date=\"50\">1</a><b></b>");
    EXPECT_EQ(x.GetText(true), "<a>1</a>");
    TSyncTags xb(kSyncTagsXml);
    // Reading the stored XML form back keeps the empty tag, hence two tags rather than one.
    xb.LoadFromText("<a date=\"50\">1</a><b></b>", false);
    ASSERT_EQ(xb.Count(), 2);
    EXPECT_EQ(xb.GetTag(0)->Date, 50);
    EXPECT_EQ(xb.ReadValue("a"), "1");
}

struct TChangeCounter {
    void On(TSyncTags*) { ++Count; }
    int Count = 0;
};

TEST(SyncTagsText, LineSetGivenXmlConvertsAndReportsOnce)
{
    TSyncTags t;
    TChangeCounter changes;
    t.OnChange = TSyncTagsEvent(&changes, &TChangeCounter::On);
    // The set keeps its line format and converts the input. One load gives one report although it
    // brought in two tags.
    t.LoadFromText("<a>1</a><b date=\"9\">2</b>", false);
    EXPECT_EQ(changes.Count, 1);
    EXPECT_EQ(t.Format, kSyncTagsLines);
    EXPECT_EQ(t.GetText(false), "a=1\r\n[date=9]b=2");
    t.LoadFromText("a=1", false);
    EXPECT_EQ(changes.Count, 1) << "a line text is no conversion";
}

TEST(SyncTagsText, TypedReadsAndWrites)
{
    TSyncTags t;
    // The value is stored escaped. ReadValue returns the stored form and ReadString undoes the
    // escaping, so text written with one call should be read with its partner.
    t.WriteString("s", "<a & \"b\">");
    EXPECT_EQ(t.ReadValue("s"), "&lt;a &amp; &quot;b&quot;&gt;");
    EXPECT_EQ(t.ReadString("s"), "<a & \"b\">");
    t.WriteInteger("zero", 0);
    t.WriteInteger("n", -12);
    t.WriteBool("off", false);
    t.WriteBool("on", true);
    // Zero and false are stored as an empty value while DropEmpty is on, so a send leaves them
    // out, and reading an empty value gives 0 or false again.
    EXPECT_EQ(t.ReadValue("zero"), "");
    EXPECT_EQ(t.ReadInteger("n"), -12);
    EXPECT_EQ(t.ReadInteger("s"), 0);
    EXPECT_EQ(t.ReadInteger("missing"), 0);
    struct Row {
        const char* value;
        int number;
    };
    // The whole text has to be one number within 32 bits. 2147483648 is one past the largest value
    // and reads as 0, not as the limit, and a trailing blank is enough to spoil "12 ".
    const Row numbers[] = {
            {"+7", 7},           {"-2147483648", INT32_MIN}, {"2147483647", INT32_MAX}, {"2147483648", 0},
            {"-2147483649", 0},  {"+", 0},                   {"-", 0},                  {"+-5", 0},
            {"12 ", 0},          {"99999999999999999999", 0},
    };
    for (const Row& r : numbers) {
        SCOPED_TRACE(r.value);
        t.PutTag("num", r.value, 0);
        EXPECT_EQ(t.ReadInteger("num"), r.number);
    }
    EXPECT_FALSE(t.ReadBool("off"));
    EXPECT_TRUE(t.ReadBool("on"));
    EXPECT_TRUE(t.ReadBoolDef("missing", true));
    // The default applies to a missing tag. "off" exists with an empty value and reads as false in
    // spite of the default.
    EXPECT_FALSE(t.ReadBoolDef("off", true));
    // A receiver of the full form has to see the false value, so it is written as "0" instead of
    // being left empty.
    t.DropEmpty = false;
    t.WriteBool("off", false);
    EXPECT_EQ(t.ReadValue("off"), "0");
}

// ---- Changes, sends, merges -----------------------------------------------

TEST_F(OnlineObjectsTest, UnchangedValueFiresNothingAndALockedBatchSendsOnce)
{
    client_->Online = true;
    auto c = MakeContainer();
    TOnlineObjInfo* obj = c->GetObject(kContactList, true);
    // The object has to be loaded first, because changes to an object that is not loaded are not
    // sent.
    AnswerFetch(*c, AnswerRecord(kContactList, 500, 0, "a=0"));  // loaded from the server
    // Taken after the load, which may post messages and queue jobs of its own.
    const int changed = bus_.Count(RM_ONLINEOBJ_CHANGED);
    const int sends = client_->SendCount();

    obj->BeginUpdate();
    obj->Tags().SetValue("a", "1");
    obj->Tags().SetValue("b", "2");
    EXPECT_EQ(bus_.Count(RM_ONLINEOBJ_CHANGED), changed) << "nothing while locked";
    // Ending the lock releases one change message and one send for both values together.
    obj->EndUpdate();
    EXPECT_EQ(bus_.Count(RM_ONLINEOBJ_CHANGED), changed + 1);
    ASSERT_EQ(client_->SendCount(), sends + 1);
    TSIPMJob* send = client_->LastSend();
    EXPECT_EQ(send->TypeCode, kContactList);
    EXPECT_EQ(send->Id, 777u);
    // The server's a=0 was overwritten in place and b was added after it; the dates of both
    // changes are left out.
    EXPECT_EQ(send->Text, "a=1\r\nb=2");
    EXPECT_EQ(send->Name, "oobj 24");

    obj->Tags().SetValue("a", "1");
    EXPECT_EQ(bus_.Count(RM_ONLINEOBJ_CHANGED), changed + 1);
    EXPECT_EQ(client_->SendCount(), sends + 1);
}

TEST_F(OnlineObjectsTest, NotModifiedAnswerSendsTheOfflineChangeAndConfirmationCommits)
{
    auto c = MakeContainer();  // offline
    TOnlineObjInfo* obj = c->GetObject(kContactList, true);
    EXPECT_EQ(client_->Jobs.size(), 0u) << "no fetch while offline";
    obj->Tags().SetValue("keep", "v");
    obj->Tags().WriteBool("gone", false);  // an empty value
    EXPECT_EQ(client_->SendCount(), 0) << "not loaded: nothing is sent";
    // A non-zero marker says there is a local change the server has not confirmed. It survives
    // until ConfirmSend below.
    EXPECT_NE(obj->LocalMarker, 0);

    client_->Online = true;
    c->RequestObjects(false);
    TShortMsgJobRcvStoredObjOfflineEx* fetch = client_->LastFetch();
    ASSERT_NE(fetch, nullptr);
    EXPECT_EQ(fetch->Name, "oObjLow");
    EXPECT_EQ(obj->PendingFetch, fetch);
    // "Not modified" means the server still holds the copy the object started from, so the waiting
    // local change can go out without a merge.
    AnswerFetch(*c, AnswerRecord(kContactList, 0, kObjStatusNotModified, ""));
    EXPECT_EQ(bus_.Count(RM_ONLINEOBJ_RCVED_NOTMOD), 1);
    ASSERT_EQ(client_->SendCount(), 1);
    // The emptied tag is missing from the text, which is how the server learns that it is gone.
    EXPECT_EQ(client_->LastSend()->Text, "keep=v");

    // Confirmation makes the sent text the common copy: 5000 becomes the server counter, the
    // marker and the modified flag are cleared, and empty tags and dates are removed.
    ConfirmSend(*c, 5000);
    EXPECT_EQ(obj->ServerCounter, 5000);
    EXPECT_EQ(obj->LocalMarker, 0);
    EXPECT_EQ(obj->Flags & kObjFlagModified, 0u);
    EXPECT_EQ(obj->GetText(), "keep=v") << "no empty tag, no date prefix";

    // Read while the container is still alive, so the commit must reach the database at once and
    // not at shutdown.
    TBridgeSelect sel(bridge_.get());
    sel.Open("SELECT SO_SERMOD, SO_LOCMOD, SO_SERCNT FROM SEROBJ WHERE SO_ID=?", {static_cast<int64_t>(kContactList)});
    ASSERT_FALSE(sel.Eof());
    EXPECT_EQ(sel.FieldAsInt64(0), 5000);
    EXPECT_EQ(sel.FieldAsInt64(1), 0);
    EXPECT_EQ(sel.FieldAsString(2), "keep=v");
}

TEST_F(OnlineObjectsTest, MergeKeepsLocalValuesNewerThanTheServerCopy)
{
    struct Row {
        const char* name;
        int64_t localDate;  // relative to the server's counter
        bool localWins;
    };
    // The comparison is strict: 2001 against 2000 keeps the local value, while 2000 and 1999 give
    // way to the server.
    const Row rows[] = {
            {"local change one second after the server copy", +1, true},
            {"local change at the server copy's time", 0, false},
            {"local change before the server copy", -1, false},
    };
    const uint32_t serverCounter = 2000;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        client_->Jobs.clear();
        client_->Online = true;
        auto c = std::make_unique<TOnlineObjContainer>();
        c->SetOnlineClient(client_.get());
        c->SetBridge(bridge_.get());
        TOnlineObjInfo* obj = c->GetObject(kContactList, true);
        // Set before the change, because the tag takes its date from the clock at that moment.
        SetNowUtc(serverCounter + r.localDate);
        // Made while the fetch is still open, so nothing is sent yet and the change waits for the
        // merge.
        obj->Tags().SetValue("mine", "local");
        ASSERT_EQ(obj->Tags().FindTag("mine")->Date, serverCounter + r.localDate);
        AnswerFetch(*c, AnswerRecord(kContactList, serverCounter, 0, "mine=server\r\nother=x"));
        EXPECT_EQ(obj->ServerCounter, serverCounter);
        EXPECT_EQ(obj->Tags().ReadValue("other"), "x");
        EXPECT_EQ(obj->Tags().ReadValue("mine"), r.localWins ? "local" : "server");
        // A send is needed just where a local value survived; otherwise both sides already agree.
        EXPECT_EQ(client_->SendCount(), r.localWins ? 1 : 0);
        if (r.localWins) {
            // The text is the merged whole, not the difference: the local value stays in its place
            // and the server's other tag follows.
            EXPECT_EQ(client_->LastSend()->Text, "mine=local\r\nother=x");
        }
        // The merge uses up the date in every row, including the one whose local value is only now
        // being sent.
        EXPECT_EQ(obj->Tags().FindTag("mine")->Date, 0);
        // The container goes before the row is deleted, so it cannot write the row back and leak
        // into the next case.
        c.reset();
        bridge_->ExecSQL("DELETE FROM SEROBJ");
    }
}

TEST_F(OnlineObjectsTest, SameCounterWithoutLocalChangeIsNotModified)
{
    client_->Online = true;
    auto c = MakeContainer();
    TOnlineObjInfo* obj = c->GetObject(kContactList, true);
    AnswerFetch(*c, AnswerRecord(kContactList, 300, 0, "a=1"));
    const int changed = bus_.Count(RM_ONLINEOBJ_CHANGED);
    // The counter alone decides. The text differs, but with the same 300 it is not even taken, and
    // the object reports "not modified".
    obj->MergeFromServer(300, "a=2");
    EXPECT_EQ(obj->Tags().ReadValue("a"), "1");
    EXPECT_EQ(bus_.Count(RM_ONLINEOBJ_CHANGED), changed);
    EXPECT_EQ(bus_.Count(RM_ONLINEOBJ_RCVED_NOTMOD), 1);
}

TEST_F(OnlineObjectsTest, FailedFetchCanBeAskedAgain)
{
    client_->Online = true;
    auto c = MakeContainer();
    TOnlineObjInfo* obj = c->GetObject(kContactList, true);
    auto* fetch = client_->LastFetch();
    ASSERT_NE(fetch, nullptr);
    EXPECT_TRUE(obj->IsLoading());
    c->RequestObjects(false);
    EXPECT_EQ(client_->LastFetch(), fetch) << "already requested: no second request";
    fetch->SetError(esUser, 3);
    bool free = true;
    // The failure clears the requested mark without setting the loaded one. If the mark stayed,
    // the object would count as being fetched and later requests would skip it.
    c->ApplyFetchResult(fetch, free);
    EXPECT_EQ(obj->Marks & (kObjMarkLoaded | kObjMarkRequested), 0u);
    EXPECT_EQ(obj->PendingFetch, nullptr);
    EXPECT_EQ(bus_.Count(RM_ALLONLINEOBJRCVED), 0);
    c->RequestObjects(false);
    // Comparing addresses works because the first job is still owned by the client, so the new one
    // cannot get the same address.
    EXPECT_NE(client_->LastFetch(), fetch);
    // An answer that the server has no such object also completes the loading.
    AnswerFetch(*c, AnswerRecord(kContactList, 1, kObjStatusNoObject, ""));
    EXPECT_TRUE(c->AllLoaded());
    // The announcement is posted, not called directly, so the event loop has to run before it is
    // counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(bus_.Count(RM_ALLONLINEOBJRCVED), 1);
    EXPECT_EQ(c->AnnouncementCount(), 1);
}

// A C_GETPM answer: the objects in it take the server's copy, those it left
// out have no copy at the server and are loaded empty.
TEST_F(OnlineObjectsTest, StoredObjectAnswerMergesTheListedAndEmptiesTheRest)
{
    const uint32_t kNotes = (36u << 8) | 3u;
    auto c = MakeContainer();  // offline: nothing is fetched by itself
    TOnlineObjInfo* listed = c->GetObject(kContactList, true);
    TOnlineObjInfo* missing = c->GetObject(kNotes, true);
    // Both start with an older copy, counter 100 and no local change, so whatever they hold
    // afterwards comes from the answer.
    listed->LoadFromCache(100, 0, "old=1");
    missing->LoadFromCache(100, 0, "stale=1");
    // Lives on the stack and belongs to the test, so it must not be freed by whoever reads the
    // free flag afterwards.
    TShortMsgJobRcvStoredObjOffline fetch;
    for (TOnlineObjInfo* o : {listed, missing}) {
        fetch.AddEntry(o->TypeCode, 777);
        // Sets by hand the mark and the back pointer that tie an object to its fetch, since the
        // container did not start this one.
        o->Marks |= kObjMarkRequested;
        o->PendingFetch = &fetch;
    }
    fetch.Answer = AnswerRecord(kContactList, 500, 0, "a=server");
    bool free = true;
    c->ApplyFetchResult(&fetch, free);
    for (TOnlineObjInfo* o : {listed, missing}) {
        SCOPED_TRACE(o->TypeCode);
        EXPECT_EQ(o->Marks & (kObjMarkLoaded | kObjMarkRequested), kObjMarkLoaded);
        EXPECT_EQ(o->PendingFetch, nullptr);
    }
    EXPECT_EQ(listed->GetText(), "a=server");
    EXPECT_EQ(listed->ServerCounter, 500);
    EXPECT_EQ(missing->GetText(), "");
    // Being left out of the answer resets the counter as well as the text, so the old 100 cannot
    // later pass for a server copy.
    EXPECT_EQ(missing->ServerCounter, 0);
    QCoreApplication::processEvents();
    // One announcement for the answer as a whole, not one for each object.
    EXPECT_EQ(bus_.Count(RM_ALLONLINEOBJRCVED), 1);
}

TEST_F(OnlineObjectsTest, ObjectsSurviveARestartFromTheCache)
{
    {
        auto c = MakeContainer();  // offline
        TOnlineObjInfo* obj = c->GetObject(kContactList, true);
        obj->LoadFromCache(1500, 0, "srv=1");  // as if read from an earlier run
        obj->SaveToCache();
        // Later than the server copy's 1500, so the change below is dated 1600.
        SetNowUtc(1600);
        // The backslash and the line feed would break the line form unless they are escaped on the
        // way into the database and restored on the way out.
        obj->Tags().SetValue("local", "a\\b\nc");
        TOnlineObjInfo* x = c->GetObject((36u << 8) | 3u, false);
        x->Tags().SetValue("w", "1");
    }
    // The first container ended with the block above, so what this one knows comes from the
    // database.
    auto c = MakeContainer();
    TOnlineObjInfo* obj = c->GetObject(kContactList, true);
    EXPECT_EQ(obj->Marks & kObjMarkRowRead, kObjMarkRowRead);
    EXPECT_EQ(obj->Marks & kObjMarkNoRow, 0u);
    EXPECT_EQ(obj->ServerCounter, 1500);
    // The marker returns with the time of the offline change, so the container still knows that
    // something is waiting to be sent.
    EXPECT_EQ(obj->LocalMarker, 1600);
    EXPECT_EQ(obj->Tags().ReadValue("srv"), "1");
    EXPECT_EQ(obj->Tags().ReadValue("local"), "a\\b\nc");
    EXPECT_EQ(obj->Tags().FindTag("local")->Date, 1600);
    TOnlineObjInfo* x = c->GetObject((36u << 8) | 3u, false);
    EXPECT_EQ(x->Tags().Format, kSyncTagsXml);
    EXPECT_EQ(x->Tags().ReadValue("w"), "1");

    // Online again: the server still has 1500, so the local change goes out.
    client_->Online = true;
    c->RequestObjects(false);
    // Two records in one answer, one for each object.
    AnswerFetch(*c, AnswerRecord(kContactList, 1500, 0, "srv=1") + AnswerRecord((36u << 8) | 3u, 0, 42, ""));
    ASSERT_GE(client_->SendCount(), 1);
    bool sentContactList = false;
    // The other object has a local change too and may send as well, so the contact list's send is
    // looked up by type code instead of taking the last one.
    for (auto& j : client_->Jobs)
        if (auto* s = dynamic_cast<TSIPMJob*>(j.get()); s && s->TypeCode == kContactList) {
            sentContactList = true;
            EXPECT_EQ(s->Text, "srv=1\r\nlocal=a\\\\b\\nc");
        }
    EXPECT_TRUE(sentContactList);
}

TEST_F(OnlineObjectsTest, OwnObjectListAddsEachNumberOnce)
{
    auto c = MakeContainer();
    uint8_t id[16];
    for (int i = 0; i < 16; ++i) id[i] = static_cast<uint8_t>(0xA0 + i);
    // The tag name is the sixteen id bytes in upper-case hexadecimal, 32 characters.
    const std::string name = "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF";
    struct Row {
        const char* name;
        uint32_t number;
        std::string list;
        bool changes;
    };
    // The rows build on each other in one list. Adding 1 to "5,17" has to compare whole numbers,
    // because a plain text search would find the 1 inside 17.
    const Row rows[] = {
            {"first", 5, "5", true},
            {"second", 17, "5,17", true},
            {"repeat of the first", 5, "5,17", false},
            {"a digit of another number", 1, "5,17,1", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const int changed = bus_.Count(RM_ONLINEOBJ_CHANGED);
        c->AddToOwnObjectList(id, r.number);
        EXPECT_EQ(c->OwnObject()->Tags().ReadValue(name), r.list);
        EXPECT_EQ(bus_.Count(RM_ONLINEOBJ_CHANGED), changed + (r.changes ? 1 : 0));
    }
    EXPECT_TRUE(c->OwnObject()->HighPriority);
    EXPECT_EQ(c->OwnObject()->TypeCode, kOwnObjectTypeCode);
}

// The session's delivery thread hands the container's jobs back to it
// while it lives, and only frees those that come back after it was freed
// (a window closed before the session ended).
TEST_F(OnlineObjectsTest, JobsComingBackThroughTheDeliveryThreadReachOnlyALiveContainer)
{
    client_->Online = true;
    auto c = MakeContainer();
    TOnlineObjInfo* obj = c->GetObject(kContactList, true);
    auto deliver = [&](TIdJob* job) {
        bool freed = false;
        // The flag is set from the job's own destruction, the one sign that works whether or not a
        // container is there to take the job. The plus turns the lambda into a plain function
        // pointer.
        job->OnDestroy = TJobEvent(&freed, +[](bool* f, TIdJob*) { *f = true; });
        // The delivery frees the job, so the client has to give up ownership first or it would be
        // freed twice. The emptied slot stays in the list.
        for (auto& j : client_->Jobs)
            if (j.get() == job) j.release();
        client_->Delivery()->Add(job);
        QElapsedTimer t;
        // The hand-over needs this thread's event loop, so it is pumped until the job is gone or
        // 30 s have passed.
        t.start();
        while (!freed && t.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return freed;
    };

    TShortMsgJobRcvStoredObjOfflineEx* fetch = client_->LastFetch();
    ASSERT_NE(fetch, nullptr);
    fetch->Answer = AnswerRecord(kContactList, 500, 0, "a=0");
    ASSERT_TRUE(deliver(fetch));
    EXPECT_TRUE(obj->Marks & kObjMarkLoaded) << "the answer reached the live container";
    EXPECT_EQ(obj->Tags().ReadValue("a"), "0");

    // The object is loaded and the client online, so the change queues a send at once. The fetch
    // was freed by its delivery and its pointer must not be used any more.
    obj->Tags().SetValue("a", "1");
    TSIPMJob* send = client_->LastSend();
    ASSERT_NE(send, nullptr);
    send->Time = 600;
    ASSERT_TRUE(deliver(send));
    EXPECT_EQ(obj->ServerCounter, 600) << "the confirmation reached the live container";

    obj->Tags().SetValue("a", "2");
    send = client_->LastSend();
    ASSERT_NE(send, nullptr);
    send->Time = 700;
    c->RequestObjects(false);
    // Freed while its send is still outstanding. From here on obj is gone too, and the
    // confirmation with 700 has no object left to reach.
    c.reset();
    EXPECT_TRUE(deliver(send)) << "a confirmation for a freed container is only freed";
}

TEST_F(OnlineObjectsTest, SyncStateStepsInOrderAndLatches)
{
    TSyncState s;
    s.Reset();
    s.SetStep2();
    s.SetStep3();
    EXPECT_EQ(s.Steps, 0u) << "steps out of order do nothing";
    s.SetStep1();
    // Step 3 straight after step 1 is ignored as well, so each step requires the one before it.
    s.SetStep3();
    EXPECT_EQ(s.Steps, 1u);
    s.SetStep2();
    EXPECT_FALSE(s.IsDone());
    s.SetStep3();
    EXPECT_TRUE(s.IsDone());
    // Clearing the steps by hand shows that the finished state is remembered apart from them.
    s.Steps = 0;
    EXPECT_TRUE(s.IsDone()) << "latched";
    EXPECT_FALSE(s.IsTimedOut());
    // The limit itself is still in time; the second after it, set below, is the first one too
    // late.
    SetNowUtc(now_ + TSyncState::kLimitSecs);
    EXPECT_FALSE(s.IsTimedOut());
    SetNowUtc(now_ + 1);
    // The time limit is judged by the clock alone, so a finished state can be reported as timed
    // out as well.
    EXPECT_TRUE(s.IsTimedOut());
}

}  // namespace
