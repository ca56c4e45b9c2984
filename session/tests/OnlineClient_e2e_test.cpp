// The client's session against the real kyvd on a private MariaDB: login
// and presence, a personal message between two sessions, reconnection after
// a server restart, the refusal that ends reconnection, and a server-kept
// object changed on both sides that merges and survives a restart of the
// client library from its cache.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <signal.h>
#include <string>
#include <thread>
#include <vector>

#include "SDK/ADOSimpleBridge.h"
#include "SDK/KYVEvents.h"
#include "platform/core/clock.h"
#include "platform/core/cp1251.h"
#include "platform/core/datetime.h"
#include "platform/msg/qtsync.h"
#include "session/ClientContainer.h"
#include "session/Jobs.h"
#include "session/OnlineClient.h"
#include "session/OnlineObjects.h"
#include "session/tests/e2e_fixture.h"

namespace {

// Sixteen raw bytes without a closing zero, so they must not be handled as a C string.
const uint8_t kPass[16] = {'s', 'e', 'c', 'r', 'e', 't', '-', 'p', 'a', 's', 's', 'w', 'o', 'r', 'd', '!'};
// The two keys differ in their first byte, which is enough for the server to tell two machines of
// one user apart.
const uint8_t kKeyA[16] = {0xA1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kKeyB[16] = {0xB1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

constexpr uint32_t kAlice = 2001;
constexpr uint32_t kBob = 2002;
constexpr int kUserRights = 1 | 4;              // information messages; messages, history and objects
constexpr uint32_t kPersonal = 4;               // group 0, kind 4
// 24 * 256 + 3 = 6147, the number found in the type column of the queries below.
constexpr uint32_t kContacts = (24u << 8) | 3u; // the contact list kept on the server

// Collects bus messages so that a test can count them. The options message is left out because it
// is not about sessions and would only fill the list.
struct TBus {
    void On(TObject*, TMessage& m)
    {
        if (m.Msg != RM_OPTIONS_CHANGED)
            Seen.push_back(m);
    }
    int Count(uint32_t Msg, WPARAM W, LPARAM L) const
    {
        int n = 0;
        // Each comparison adds 1 or 0, so a message counts only when all three values match.
        for (auto& m : Seen) n += m.Msg == Msg && m.WParam == W && m.LParam == L;
        return n;
    }
    int Count(uint32_t Msg) const
    {
        int n = 0;
        for (auto& m : Seen) n += m.Msg == Msg;
        return n;
    }
    std::vector<TMessage> Seen;
};

// What the GUI thread got.
struct TInbox {
    // The texts and senders are copied here, so the test does not depend on how long the job
    // lives. Other message types are skipped so that the number of texts is the number of personal
    // messages.
    void OnMessage(TIdJob* Job, bool&)
    {
        auto* r = static_cast<TRIPMJob*>(Job);
        if (r->TypeCode != kPersonal)
            return;
        Texts.push_back(r->Text);
        Senders.push_back(r->Id);
        OnGui = OnGui && IsMainThread();
    }
    // Bound to sent messages, hence the cast. The three lists grow together, so one index
    // describes one message; a code of 0 means the server took it.
    void OnDone(TIdJob* Job)
    {
        Done.push_back(Job->ErrorCode());
        auto* s = static_cast<TSIPMJob*>(Job);
        ServerIds.push_back(s->ServerId);
        Numbers.push_back(s->MsgNumber);
        OnGui = OnGui && IsMainThread();
    }
    std::vector<std::string> Texts;
    std::vector<uint32_t> Senders, ServerIds, Numbers;
    std::vector<int> Done;
    // Once a callback comes on another thread this stays false, so a single check at the end
    // covers them all.
    bool OnGui = true;
};

class OnlineClientE2ETest : public kyvsession::TSessionE2EFixture {
protected:
    void SetUp() override
    {
        kyvtest::KyvdFixture::SetUp();
        // The users are in the database before the server starts.
        AddUser(kAlice, kPass, kUserRights);
        AddUser(kBob, kPass, kUserRights);
        StartServer();
        events_ = std::make_unique<TKYVEvents>();
        // Installed before any session exists, so that the first online message is counted too.
        events_->SetOnBusMessage(TBusMessageEvent(&bus_, &TBus::On));
    }
    void TearDown() override
    {
        // Done first because a test that stops halfway may leave its own clock installed. The
        // sessions go next, and the events they posted are delivered while events_ still exists;
        // the server stops last.
        SetClockForTests(nullptr, nullptr);
        sessions_.clear();
        Drain();
        events_.reset();
        kyvtest::KyvdFixture::TearDown();
    }

    // A session that reconnects a second after it lost its server.
    TOnlineClient* MakeSession(uint32_t Uid, const uint8_t Key[16])
    {
        // The fixture's sessions_ list owns the session; the pointer is only lent to the test.
        TOnlineClient* s = AddSession(Uid, kPass, Key);
        s->SetAutoReconnect(true);
        s->SetReconnectInterval(1);
        return s;
    }
    void DropSession(TOnlineClient* S)
    {
        for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
            if (it->get() == S) {
                // Erasing destroys the session, so the pointer is dead afterwards. The iterator is
                // invalid too, hence the return at once.
                sessions_.erase(it);
                return;
            }
    }

    static void Drain()
    {
        // Several short passes, since handling one event may post another.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    static bool PumpUntil(const std::function<bool()>& Done, int TimeoutMs = 20000)
    {
        return PumpEventsUntil(Done, TimeoutMs);
    }
    // Keeps timers and events running while it waits. A plain sleep would hold back the very
    // reconnection a test wants to see or rule out.
    static void PumpFor(int Ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < Ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    void GoOnline(TOnlineClient* S)
    {
        // A non-empty status is the wish to be online, and an empty one takes the session offline.
        // The connection is made in the background, so events have to be pumped until it is up.
        S->SetStatusText("OnLine");
        ASSERT_TRUE(PumpUntil([&] { return S->IsOnline(); })) << Log();
    }

    TBus bus_;
    std::unique_ptr<TKYVEvents> events_;
};

TEST_F(OnlineClientE2ETest, PersonalMessageIsConfirmedAndReceivedOnTheGuiThread)
{
    TInbox aliceBox, bobBox;
    TOnlineClient* alice = MakeSession(kAlice, kKeyA);
    TOnlineClient* bob = MakeSession(kBob, kKeyB);
    // Set before going online, so that no message can arrive without a handler.
    bob->OnReceiveMessage = TReceiveMessageEvent(&bobBox, &TInbox::OnMessage);
    GoOnline(alice);
    GoOnline(bob);
    Drain();
    // Exactly one announcement for each user; a second would mean that the session announced
    // itself twice.
    EXPECT_EQ(bus_.Count(RM_KYVCENTER_ONLINE, kAlice, 0), 1);
    EXPECT_EQ(bus_.Count(RM_KYVCENTER_ONLINE, kBob, 0), 1);
    EXPECT_TRUE(alice->KeepAlive.load());

    const std::string text = W("Привет, Боб");
    // True means only that the message was accepted for sending. The server's result comes later
    // through OnDone.
    ASSERT_TRUE(alice->SendMessage(77, 78, kBob, kPersonal, text, 0, "pm", TJobEvent(&aliceBox, &TInbox::OnDone)));
    ASSERT_TRUE(PumpUntil([&] { return aliceBox.Done.size() == 1; })) << Log();
    EXPECT_EQ(aliceBox.Done[0], 0);
    EXPECT_EQ(aliceBox.ServerIds[0], static_cast<uint32_t>(kSelfId));
    EXPECT_GT(aliceBox.Numbers[0], 0u);

    // Awaited apart from the confirmation, because the two sessions run independently and neither
    // event implies the other.
    ASSERT_TRUE(PumpUntil([&] { return bobBox.Texts.size() == 1; })) << Log();
    EXPECT_EQ(bobBox.Texts[0], text);
    EXPECT_EQ(bobBox.Senders[0], kAlice);
    EXPECT_TRUE(aliceBox.OnGui);
    EXPECT_TRUE(bobBox.OnGui);
}

TEST_F(OnlineClientE2ETest, ServerRestartReconnectsAndResumes)
{
    TInbox box;
    TOnlineClient* alice = MakeSession(kAlice, kKeyA);
    GoOnline(alice);
    Drain();
    // Forgets the first login, so the counts below cover the restart alone.
    bus_.Seen.clear();

    // Stop kyvd and start it again on the same port with the same settings.
    kill(proc_->pid, SIGTERM);
    // The old process must be gone, and have ended properly, before a new one takes the same port.
    ASSERT_EQ(proc_->Wait(), 0) << proc_->Stderr();
    ASSERT_TRUE(PumpUntil([&] { return !alice->IsOnline(); })) << Log();
    // Checked while the server is still down, when the session can do nothing but wait for its
    // timer.
    EXPECT_TRUE(alice->ReconnectTimer()->Enabled());
    EXPECT_EQ(alice->ReconnectTimer()->Interval(), kReconnectAfterLossMs);
    EXPECT_FALSE(alice->WantedStatus().empty()) << "a lost connection keeps the wish to be online";
    proc_->Start({"-c", dir_ + "/kyv.conf"}, dir_);

    // Twice the usual limit, as it covers the server's start, the wait for the timer and a fresh
    // login.
    ASSERT_TRUE(PumpUntil([&] { return alice->IsOnline(); }, 40000)) << Log();
    Drain();
    // One loss and one return: failed attempts in between must not be announced as further
    // changes.
    EXPECT_EQ(bus_.Count(RM_KYVCENTER_OFFLINE, kAlice, 0), 1);
    EXPECT_EQ(bus_.Count(RM_KYVCENTER_ONLINE, kAlice, 0), 1);

    ASSERT_TRUE(alice->SendMessage(1, 2, kBob, kPersonal, "after restart", 0, "pm", TJobEvent(&box, &TInbox::OnDone)));
    ASSERT_TRUE(PumpUntil([&] { return box.Done.size() == 1; })) << Log();
    EXPECT_EQ(box.Done[0], 0);
    // The number from the confirmation leads to exactly one stored row. Bob has not logged in
    // during this test, so the message is kept for him.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM ipm WHERE serverid=7 AND msgno=" + std::to_string(box.Numbers[0])), "1");
}

TEST_F(OnlineClientE2ETest, SecondMachineRefusalWithCode17StopsReconnection)
{
    TOnlineClient* first = MakeSession(kAlice, kKeyA);
    GoOnline(first);
    Drain();
    bus_.Seen.clear();

    TOnlineClient* second = MakeSession(kAlice, kKeyB);
    second->SetStatusText("OnLine");
    // Waits until the refusal is fully processed: the wish to be online dropped, no attempt
    // running, the queue empty and the failure announced. Any one alone could be true too early.
    ASSERT_TRUE(PumpUntil([&] {
        return second->WantedStatus().empty() && !(second->State() & kOnlineGoingOnline) &&
               second->Delivery()->PendingCount() == 0 && bus_.Count(RM_CONNECT_FAILD) > 0;
    })) << Log();
    // The interval is one second, so a timer left running would have made another attempt within
    // this time.
    PumpFor(1500);  // longer than the reconnect interval
    EXPECT_FALSE(second->IsOnline());
    EXPECT_FALSE(second->ReconnectTimer()->Enabled());
    // Together the two counts show one failure in all, and that it carried the server's code 17.
    EXPECT_EQ(bus_.Count(RM_CONNECT_FAILD, esServer, 17), 1);
    EXPECT_EQ(bus_.Count(RM_CONNECT_FAILD), 1);
    EXPECT_TRUE(first->IsOnline());
}

TEST_F(OnlineClientE2ETest, ServerKeptObjectMergesAndSurvivesARestartFromItsCache)
{
    // Named outside the block because both runs have to open the same file.
    const std::string dbFile = dir_ + "/history.db";
    {
        // The unnamed stream closes at the end of the statement, so the script is complete before
        // a bridge reads it.
        std::ofstream(dir_ + "/history.sql")
                << "CREATE TABLE SEROBJ (SO_ID INTEGER PRIMARY KEY, SO_FLAG INTEGER, SO_SERMOD INTEGER, "
                   "SO_LOCMOD INTEGER, SO_SERCNT MEMO);\n";
    }
    // The script is named before Connect, which may need it to create the table. EXPECT is used
    // because ASSERT cannot stand in a function that returns a value.
    auto openBridge = [&] {
        auto b = std::make_unique<TADOSimpleBridge>(dbFile);
        b->ScriptFile = dir_ + "/history.sql";
        EXPECT_TRUE(b->Connect()) << b->LastError();
        return b;
    };

    // First run: the object is made on the server, then changed offline.
    int64_t committed = 0;
    // Both times outlive the first run, as the second one compares against them.
    int64_t serverCopy = 0;
    {
        // Created before the container that uses it, and so destroyed after it.
        auto bridge = openBridge();
        TOnlineClient* alice = MakeSession(kAlice, kKeyA);
        auto objects = std::make_unique<TOnlineObjContainer>();
        objects->SetBridge(bridge.get());
        objects->SetOnlineClient(alice);
        GoOnline(alice);
        TOnlineObjInfo* obj = objects->GetObject(kContacts, true);
        // No such object yet: the empty local one is sent and committed.
        ASSERT_TRUE(PumpUntil([&] { return (obj->Marks & kObjMarkLoaded) && obj->ServerCounter != 0; })) << Log();
        obj->Tags().SetValue("a", "1");
        const std::string where = " WHERE type=" + std::to_string(kContacts) + " AND id=" + std::to_string(kAlice);
        // Waits for both sides: LocalMarker returns to 0 once the change is confirmed, and the row
        // shows that it was stored.
        ASSERT_TRUE(PumpUntil([&] {
            return obj->LocalMarker == 0 && Value("SELECT data FROM presentity" + where) == "a=1";
        })) << Log();
        committed = obj->ServerCounter;
        // The object's counter is the server's change time, so the dates used below can be
        // compared with it.
        EXPECT_EQ(Value("SELECT date_change FROM presentity" + where), std::to_string(committed));
        alice->SetStatusText("");
        ASSERT_FALSE(alice->IsOnline());

        // Another installation changes the object on the server a second later.
        serverCopy = committed + 1;
        // The doubled backslashes reach the database as \r\n inside the SQL string, which it turns
        // into a line break between the two tags.
        Sql("UPDATE presentity SET data='a=server-a\\r\\nb=server', date_change=" + std::to_string(serverCopy) +
            " WHERE type=" + std::to_string(kContacts) + " AND id=" + std::to_string(kAlice));
        // Local changes: "a" before the server's copy, "c" after it.
        auto at = [](int64_t secs) {
            // The seconds are copied into the clock function, since it is called after this helper
            // has returned. The library's clock gives local date and time, hence the conversion.
            SetClockForTests(nullptr, [secs] { return static_cast<double>(UnixToLocalDateTime(secs)); });
        };
        // One second before the server's copy, which is the time of the last commit, so this
        // change has to lose.
        at(serverCopy - 1);
        obj->Tags().SetValue("a", "local-a");
        at(serverCopy + 1000);
        // Made a thousand seconds after the server's copy, so it wins. Its time also becomes the
        // object's LocalMarker, which the second run expects to find in the cache.
        obj->Tags().SetValue("c", "local-c");
        SetClockForTests(nullptr, nullptr);
        // The container goes before the session it points at, and both before the bridge at the
        // end of the block.
        objects.reset();
        DropSession(alice);
    }

    // The library starts again: the cache brings the offline changes back.
    auto bridge = openBridge();
    auto objects = std::make_unique<TOnlineObjContainer>();
    objects->SetBridge(bridge.get());
    // No session is attached yet, so all the values checked next can only come from the cache.
    TOnlineObjInfo* obj = objects->GetObject(kContacts, true);
    // Still the old commit: this installation has not seen the server's later copy.
    EXPECT_EQ(obj->ServerCounter, committed);
    EXPECT_EQ(obj->LocalMarker, serverCopy + 1000);
    EXPECT_EQ(obj->Tags().ReadValue("a"), "local-a");
    EXPECT_EQ(obj->Tags().ReadValue("c"), "local-c");

    // The server's clock must have passed its copy's time, or it would keep
    // its copy against ours.
    while (time(nullptr) <= serverCopy) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The same user and key as in the first run, so to the server this is the same machine coming
    // back.
    TOnlineClient* alice = MakeSession(kAlice, kKeyA);
    objects->SetOnlineClient(alice);
    GoOnline(alice);
    objects->RequestObjects(false);
    // Tag "b" exists only in the server's copy, so it proves that the copy was merged. The cleared
    // marker and flag show that the merged result was then sent and confirmed.
    ASSERT_TRUE(PumpUntil([&] {
        return (obj->Marks & kObjMarkLoaded) && obj->LocalMarker == 0 && !(obj->Flags & kObjFlagModified) &&
               obj->ServerCounter > serverCopy - 1 && obj->Tags().ReadValue("b") == "server";
    })) << Log();
    EXPECT_EQ(obj->Tags().ReadValue("a"), "server-a") << "the local change older than the server's copy lost";
    EXPECT_EQ(obj->Tags().ReadValue("c"), "local-c") << "the newer local change was kept";
    // The merged text: the server's "a" and "b", with the newer local "c" behind them.
    const std::string expected = "a=server-a\r\nb=server\r\nc=local-c";
    ASSERT_TRUE(PumpUntil([&] {
        return Value("SELECT data FROM presentity WHERE type=" + std::to_string(kContacts) +
                     " AND id=" + std::to_string(kAlice)) == expected;
    }));
    EXPECT_EQ(obj->GetText(), expected) << "committed: no dates left";

    // And once more from the cache, offline.
    objects.reset();
    // The container is already gone, so nothing uses the bridge when it closes. The next one then
    // opens the file afresh.
    bridge.reset();
    auto bridge2 = openBridge();
    TOnlineObjContainer again;
    again.SetBridge(bridge2.get());
    TOnlineObjInfo* cached = again.GetObject(kContacts, true);
    EXPECT_EQ(cached->GetText(), expected);
    // Nothing is waiting to be sent, so the commit was written to the cache and not only kept in
    // memory.
    EXPECT_EQ(cached->LocalMarker, 0);
}

}  // namespace
