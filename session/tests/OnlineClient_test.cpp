// Presence and reconnection of the online client: the status exchange and
// its states, the bus messages, the reconnection schedule, and the server
// refusals that end it.
#include "session/OnlineClient.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SDK/KYVEvents.h"
#include "platform/msg/qtsync.h"
#include "platform/msg/tests/qt_test_app.h"
#include "session/Jobs.h"

namespace {

// A session whose status messages are kept for the test to complete.
class TFakeSession : public TOnlineClient {
public:
    // Takes ownership of the raw pointer and accepts the job without sending it. A status
    // therefore stays on its way until the test completes it, which lets a test put a disconnect
    // or a newer text in between.
    bool AddJob(TIdJob* Job) override
    {
        Jobs.emplace_back(Job);
        return true;
    }
    // The cast is unchecked, so it holds only while the newest job is a status message. With no
    // jobs the result is null, which CompleteJob turns into a test failure.
    TSIPMJob* Last() { return Jobs.empty() ? nullptr : static_cast<TSIPMJob*>(Jobs.back().get()); }
    // Completes the last status message, failed when Kind is not esNone.
    void Complete(TErrorKind Kind = esNone, int Code = 0) { CompleteJob(Last(), Kind, Code); }
    // Stands in for the delivery step by calling StatusSent directly, so the new state can be read
    // as soon as this returns. Bus messages are posted and still need Drain. The job stays in
    // Jobs, so jobs can be completed in any order.
    void CompleteJob(TSIPMJob* job, TErrorKind Kind = esNone, int Code = 0)
    {
        ASSERT_NE(job, nullptr);
        // The code decides, not the kind: with Code 0 the job counts as confirmed whatever Kind
        // says, so a failing case needs a non-zero code.
        if (Code != 0)
            job->SetError(Kind, Code);
        StatusSent(job);
    }
    // Jobs in the order they were queued. Growth of the vector moves the owners but not the jobs,
    // so a pointer taken from Last stays good until the session is replaced.
    std::vector<std::unique_ptr<TIdJob>> Jobs;
};

struct TBus {
    void On(TObject*, TMessage& m)
    {
        // A message outside this range is not recorded and would count as 0, so a test for a new
        // message has to make sure its number is let through here.
        if (m.Msg >= RM_ONLINE_STATUS_CHANGED && m.Msg <= RM_WEBSESSIONID_CHANGED && m.Msg != RM_OPTIONS_CHANGED)
            Seen.push_back(m);
    }
    int Count(uint32_t Msg) const
    {
        int n = 0;
        for (auto& m : Seen) n += m.Msg == Msg;
        return n;
    }
    // Gives the first match, or null. The pointer leads into Seen and is lost with the next
    // recorded message or a clear, so it is used at once.
    const TMessage* Find(uint32_t Msg) const
    {
        for (auto& m : Seen)
            if (m.Msg == Msg)
                return &m;
        return nullptr;
    }
    std::vector<TMessage> Seen;
};

struct TConnectingCounter {
    void On(TObject*) { ++Count; }
    // Changes the outgoing text in place, which lets a test tell the text that is sent from the
    // text the client remembers.
    void Append(TObject*, std::string& Text) { Text += " sipvoip"; }
    int Count = 0;
};

class OnlineClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TQtTestApp::Start(); }
    static void TearDownTestSuite() { TQtTestApp::Stop(); }
    void SetUp() override
    {
        events_ = std::make_unique<TKYVEvents>();
        events_->SetOnBusMessage(TBusMessageEvent(&bus_, &TBus::On));
        s_ = std::make_unique<TFakeSession>();
        // The id comes back as the Id of the status job and as WParam of RM_KYVCENTER_ONLINE.
        s_->SetUser(4711, std::string(32, 'c'));
        s_->OnConnecting = TNotifyEvent(&connecting_, &TConnectingCounter::On);
    }
    void TearDown() override
    {
        // The session goes first, then the messages it posted are delivered while their handler
        // still exists. The provider is reset last because it is shared by the process and one
        // test's lambda refers to a local variable.
        s_.reset();
        Drain();
        events_.reset();
        SetInternetStateProvider(nullptr);
    }
    // Delivers the posted bus messages.
    static void Drain()
    {
        // Handling one message can post another, so several rounds run, each held to 5 ms. Checks
        // that a message did not come depend on this having emptied the queue.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // Runs the event loop so that timers and results from other threads get through. A timeout
    // shows as false, because Done is asked once more at the end. The 15 s limit has to stay above
    // the 13 s the no-server test waits.
    static bool PumpUntil(const std::function<bool()>& Done)
    {
        QElapsedTimer t;
        t.start();
        while (!Done() && t.elapsed() < 15000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return Done();
    }
    // Leaves one job in Jobs and an empty message log, so later message counts start from zero
    // while job counts start from one.
    void GoOnline(const std::string& Status = "OnLine")
    {
        s_->SetStatusText(Status);
        s_->Complete();
        ASSERT_TRUE(s_->IsOnline());
        Drain();
        bus_.Seen.clear();
    }

    // Declared before the objects that hold raw pointers to them: members are destroyed in reverse
    // order, so the bus log and the counter outlive the events and the session.
    TBus bus_;
    TConnectingCounter connecting_;
    std::unique_ptr<TKYVEvents> events_;
    std::unique_ptr<TFakeSession> s_;
};

TEST_F(OnlineClientTest, NewInstanceIsOffline)
{
    EXPECT_EQ(s_->State(), kOnlineOffline);
    EXPECT_EQ(s_->PreviousState(), kOnlineOffline);
    EXPECT_FALSE(s_->AutoReconnect());
    // The interval is in seconds, while the timer counts milliseconds: 5 set here arms the timer
    // with 5000.
    EXPECT_EQ(s_->GetReconnectInterval(), 60);
    EXPECT_EQ(s_->WebSessionId(), 0u);
    EXPECT_EQ(s_->GetStatusText(), "");
}

TEST_F(OnlineClientTest, GoingOnlineSendsTheStatusAndConfirmationMakesItOnline)
{
    s_->OnBeforeStatusSend = TStatusTextEvent(&connecting_, &TConnectingCounter::Append);
    s_->SetStatusText("OnLine");
    // The state is a set of bits. The offline bit stays beside the going-online bit until the
    // server confirms.
    EXPECT_EQ(s_->State(), kOnlineOffline | kOnlineGoingOnline);
    ASSERT_EQ(s_->Jobs.size(), 1u);
    TSIPMJob* job = s_->Last();
    EXPECT_EQ(job->TypeCode, 1u);
    EXPECT_EQ(job->Id, 4711u);
    EXPECT_EQ(job->Text, "OnLine sipvoip");
    EXPECT_EQ(connecting_.Count, 1);
    EXPECT_EQ(s_->GetStatusText(), "") << "not online yet";

    s_->Complete();
    EXPECT_EQ(s_->State(), kOnlineOnline);
    EXPECT_TRUE(s_->KeepAlive.load());
    EXPECT_EQ(s_->GetStatusText(), "OnLine");
    EXPECT_TRUE(s_->ExchangeTimer()->Enabled());
    Drain();
    EXPECT_EQ(bus_.Count(RM_KYVCENTER_ONLINE), 1);
    EXPECT_EQ(bus_.Count(RM_ONLINE_STATUS_CHANGED), 1);
    // One message for the step to going online and one for the step to online.
    EXPECT_EQ(bus_.Count(RM_KYVCENTER_STATE_CHANGED), 2);
    EXPECT_EQ(bus_.Find(RM_KYVCENTER_ONLINE)->WParam, 4711u);

    // The repeat is recognised by the text as it was set, although "OnLine sipvoip" was what went
    // out.
    s_->SetStatusText("OnLine");
    EXPECT_EQ(s_->Jobs.size(), 1u) << "the same text twice sends nothing";
    s_->SetStatusText("AWAY");
    // The online bit stays set during a change, so the client still counts as online while "AWAY"
    // is on its way.
    EXPECT_EQ(s_->State(), kOnlineOnline | kOnlineChanging);
    ASSERT_EQ(s_->Jobs.size(), 2u);
    EXPECT_EQ(connecting_.Count, 1) << "a change while online is no connecting";
    s_->Complete();
    EXPECT_EQ(s_->State(), kOnlineOnline);
    Drain();
    EXPECT_EQ(bus_.Count(RM_KYVCENTER_ONLINE), 1) << "online once";
}

TEST_F(OnlineClientTest, NewerTextWhileTheStatusIsOnItsWayGoesOutAtOnce)
{
    s_->SetStatusText("OnLine");
    s_->SetStatusText("DND");
    ASSERT_EQ(s_->Jobs.size(), 1u) << "going online: only stored";
    // Confirming "OnLine" makes the client online, and the same call finds the stored "DND" and
    // sends it as the second job.
    s_->Complete();
    EXPECT_TRUE(s_->IsOnline());
    EXPECT_EQ(s_->State() & kOnlineChanging, kOnlineChanging);
    ASSERT_EQ(s_->Jobs.size(), 2u);
    EXPECT_EQ(s_->Last()->Text, "DND");
    Drain();
    // The change is announced when the newest text is confirmed, so listeners do not see the
    // outdated "OnLine" as a finished change.
    EXPECT_EQ(bus_.Count(RM_ONLINE_STATUS_CHANGED), 0);
    s_->Complete();
    EXPECT_EQ(s_->State(), kOnlineOnline);
    Drain();
    EXPECT_EQ(bus_.Count(RM_ONLINE_STATUS_CHANGED), 1);
}

TEST_F(OnlineClientTest, NoUserNeverGoesOnline)
{
    s_->SetUser(kNoUserId, "");
    s_->SetStatusText("OnLine");
    EXPECT_TRUE(s_->Jobs.empty());
    EXPECT_EQ(s_->State(), kOnlineOffline);
    EXPECT_FALSE(s_->ResendStatus());
}

TEST_F(OnlineClientTest, RefusedStatusSchedulesOrEndsReconnection)
{
    struct Row {
        const char* name;
        bool autoReconnect;
        TErrorKind kind;
        int code;
        // Whether the timer is armed after the refusal; posts tells whether RM_CONNECT_FAILD goes
        // out.
        bool reconnects;
        bool posts;
    };
    // Kind and code count together: 17 from the server ends reconnection, 17 of kind esUser does
    // not. With auto reconnect off, the failure neither arms the timer nor posts a message.
    const Row rows[] = {
            {"wrong password", true, esServer, 11, false, true},
            {"client with this id already works", true, esServer, 17, false, true},
            {"online in another connection", true, esServer, 44, false, true},
            {"no right to go online", true, esServer, 45, false, true},
            {"application must be updated", true, esServer, 50, false, true},
            {"database error", true, esServer, 21, true, true},
            {"code 17 of another kind", true, esUser, 17, true, true},
            {"auto reconnect off", false, esServer, 21, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A new session for each row, since a refusal can clear the wanted text. The bus log is
        // shared between rows and is cleared separately below.
        s_ = std::make_unique<TFakeSession>();
        s_->SetUser(4711, std::string(32, 'c'));
        s_->SetAutoReconnect(r.autoReconnect);
        s_->SetReconnectInterval(5);
        bus_.Seen.clear();
        s_->SetStatusText("OnLine");
        s_->Complete(r.kind, r.code);
        EXPECT_EQ(s_->State(), kOnlineOffline | kOnlineWantsOnline);
        EXPECT_FALSE(s_->KeepAlive.load());
        EXPECT_EQ(s_->ReconnectTimer()->Enabled(), r.reconnects);
        if (r.reconnects) {
            EXPECT_EQ(s_->ReconnectTimer()->Interval(), 5000u);
        }
        // The wanted text is dropped just where auto reconnect was on and the refusal ended it.
        // "Wrong password" gives true && !false, so it is empty; the row with auto reconnect off
        // keeps its text.
        EXPECT_EQ(s_->WantedStatus().empty(), r.autoReconnect && !r.reconnects);
        Drain();
        EXPECT_EQ(bus_.Count(RM_CONNECT_FAILD), r.posts ? 1 : 0);
        EXPECT_EQ(bus_.Count(RM_CONNECT_LOST), 0);
        if (r.posts) {
            EXPECT_EQ(bus_.Find(RM_CONNECT_FAILD)->WParam, static_cast<WPARAM>(r.kind));
            EXPECT_EQ(bus_.Find(RM_CONNECT_FAILD)->LParam, r.code);
        }
        // The timer's tick sends the status again, unless reconnection ended.
        const size_t before = s_->Jobs.size();
        // Called by hand instead of waiting five seconds, so it also runs in rows where the timer
        // is not armed.
        s_->ReconnectTick(nullptr);
        // The condition covers the whole "or": a tick sends where a wanted text is left. That
        // includes the row with auto reconnect off, whose timer is idle but whose text was kept.
        EXPECT_EQ(s_->Jobs.size(), before + (r.reconnects || !r.autoReconnect ? 1 : 0));
        if (s_->Jobs.size() > before) {
            EXPECT_EQ(s_->State() & kOnlineReconnecting, kOnlineReconnecting);
        }
    }
}

TEST_F(OnlineClientTest, ConnectionLostWhileOnlineReconnectsAfterThreeSecondsQuietly)
{
    GoOnline();
    s_->SetWebSessionId(99);
    // Auto reconnect is still off here, yet the timer gets armed: losing a connection that was
    // online is treated differently from a refused status.
    s_->ClientDisconnected(nullptr);
    EXPECT_FALSE(s_->IsOnline());
    EXPECT_EQ(s_->State() & kOnlineWantsOnline, kOnlineWantsOnline);
    EXPECT_TRUE(s_->ReconnectTimer()->Enabled());
    EXPECT_EQ(s_->ReconnectTimer()->Interval(), kReconnectAfterLossMs);
    // The web session id does not outlive its connection.
    EXPECT_EQ(s_->WebSessionId(), 0u);
    Drain();
    EXPECT_EQ(bus_.Count(RM_KYVCENTER_OFFLINE), 1);
    // A plain disconnect posts the offline message alone; RM_CONNECT_LOST comes with an error
    // given to ClientError.
    EXPECT_EQ(bus_.Count(RM_CONNECT_LOST), 0);
    EXPECT_EQ(bus_.Count(RM_CONNECT_FAILD), 0);

    const int connectingBefore = connecting_.Count;
    s_->ReconnectTick(nullptr);
    EXPECT_EQ(connecting_.Count, connectingBefore + 1);
    EXPECT_EQ(s_->Last()->Text, "OnLine");
    s_->Complete();
    EXPECT_TRUE(s_->IsOnline());
    Drain();
    EXPECT_EQ(bus_.Count(RM_KYVCENTER_ONLINE), 1);
}

// The connection ends right after the server confirmed the status, and the
// end is taken up before the confirmation: the server forgot the status with
// the connection, so the confirmation does not make the client online (it
// would then sit on later connections without a status); the status goes out
// again on the next one. Going online and a change while online alike.
TEST_F(OnlineClientTest, ConfirmationTakenUpAfterItsConnectionEndedSendsTheStatusAgain)
{
    struct Row {
        const char* name;
        bool online_first;
        const char* status;
    };
    const Row rows[] = {{"going online", false, "OnLine"}, {"changing while online", true, "AWAY"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        s_ = std::make_unique<TFakeSession>();
        s_->SetUser(4711, std::string(32, 'c'));
        if (r.online_first)
            GoOnline();
        s_->SetStatusText(r.status);
        // One job for going online, two for the change while online, so the resend has to make two
        // or three.
        const size_t sent = s_->Jobs.size();
        // The order is the point of the test: the disconnect is handled before the confirmation
        // that was already under way.
        s_->ClientDisconnected(nullptr);
        s_->Complete();
        EXPECT_FALSE(s_->IsOnline());
        EXPECT_EQ(s_->State() & kOnlineWantsOnline, kOnlineWantsOnline);
        EXPECT_FALSE(s_->KeepAlive.load());
        EXPECT_TRUE(s_->ReconnectTimer()->Enabled());
        // The late confirmation must leave the short delay set by the disconnect as it is.
        EXPECT_EQ(s_->ReconnectTimer()->Interval(), kReconnectAfterLossMs);
        s_->ReconnectTick(nullptr);
        ASSERT_EQ(s_->Jobs.size(), sent + 1) << "the status goes out again";
        EXPECT_EQ(s_->Last()->Text, r.status);
        s_->Complete();
        EXPECT_TRUE(s_->IsOnline());
        EXPECT_EQ(s_->GetStatusText(), r.status);
    }
}

// Offline and online again while the first status message is still being
// taken up: its late outcome, confirmed or failed, decides nothing; the
// state waits for the message sent last.
TEST_F(OnlineClientTest, OutcomeOfAnEarlierStatusMessageDecidesNothing)
{
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failed" : "confirmed");
        s_ = std::make_unique<TFakeSession>();
        s_->SetUser(4711, std::string(32, 'c'));
        s_->SetStatusText("OnLine");
        TSIPMJob* earlier = s_->Last();
        // Going offline also forgets the wanted text, so the same "OnLine" is sent again below
        // instead of being taken for a repeat.
        s_->DisconnectAll();
        s_->SetStatusText("OnLine");
        ASSERT_EQ(s_->Jobs.size(), 2u);
        // The client has to tell the two jobs apart by identity, since both carry the same text
        // and user. Taken for the current one, the confirmation would make it online too early and
        // error 41 would count as a refusal.
        s_->CompleteJob(earlier, fails ? esServer : esNone, fails ? 41 : 0);
        EXPECT_EQ(s_->State(), kOnlineOffline | kOnlineGoingOnline);
        EXPECT_FALSE(s_->ReconnectTimer()->Enabled());
        s_->Complete();
        EXPECT_EQ(s_->State(), kOnlineOnline);
    }
}

TEST_F(OnlineClientTest, WorkerFailureWhileOnlinePostsConnectLostOncePerError)
{
    struct Row {
        const char* name;
        TErrorKind kind;
        int code;
        // A running total, because the bus log is not cleared between rows: 1, still 1 for the
        // repeated error, then 2.
        int lostAfter;
    };
    const Row rows[] = {
            {"socket error", esClient, 10054, 1},
            {"the same error again", esClient, 10054, 1},
            {"another error", esUser, 7, 2},
    };
    GoOnline();
    int lost = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The previous row's error took the client offline, so it is brought back first. The
        // successful reconnection does not make it forget the last error, or the second 10054
        // would be posted again.
        if (!s_->IsOnline()) {
            s_->ReconnectTick(nullptr);
            s_->Complete();
        }
        ASSERT_TRUE(s_->IsOnline());
        s_->ClientError(nullptr, r.kind, r.code);
        EXPECT_FALSE(s_->IsOnline());
        EXPECT_EQ(s_->ReconnectTimer()->Interval(), kReconnectAfterLossMs);
        Drain();
        lost = bus_.Count(RM_CONNECT_LOST);
        EXPECT_EQ(lost, r.lostAfter);
    }
    EXPECT_EQ(bus_.Count(RM_CONNECT_FAILD), 0);
}

TEST_F(OnlineClientTest, GoingOfflineDropsEverything)
{
    GoOnline();
    // An empty text is the wish to be offline. Unlike a lost connection it leaves no wants-online
    // bit, so a stray tick has nothing to send.
    s_->SetStatusText("");
    EXPECT_EQ(s_->State(), kOnlineOffline);
    EXPECT_FALSE(s_->KeepAlive.load());
    EXPECT_EQ(s_->WantedStatus(), "");
    Drain();
    EXPECT_EQ(bus_.Count(RM_KYVCENTER_OFFLINE), 1);
    s_->ReconnectTick(nullptr);
    EXPECT_EQ(s_->Jobs.size(), 1u) << "no reconnection after going offline";
    // Unlike SetStatusText, this does not start going online; it stores the text while offline.
    s_->ChangeStatusText("NA");
    EXPECT_EQ(s_->WantedStatus(), "NA");
    EXPECT_EQ(s_->Jobs.size(), 1u) << "offline: only kept for the next connection";
}

TEST_F(OnlineClientTest, WebSessionIdIsPostedWhenItChanges)
{
    s_->SetWebSessionId(5);
    s_->SetWebSessionId(5);
    // The id starts at 0, so 5, 5, 6 makes two changes and two messages.
    s_->SetWebSessionId(6);
    Drain();
    ASSERT_EQ(bus_.Count(RM_WEBSESSIONID_CHANGED), 2);
    EXPECT_EQ(s_->WebSessionId(), 6u);
}

TEST_F(OnlineClientTest, InternetBackTriggersTheReconnection)
{
    int state = -1;
    // The lambda reads the variable on every call, so the test switches the connection by
    // assigning it: -1 unknown, 0 none, 1 present.
    SetInternetStateProvider([&] { return state; });
    TInternetCheck* check = s_->InternetCheck();
    check->SetPolling(true);
    EXPECT_FALSE(check->Polling()) << "the system cannot tell: no polling";
    state = 0;
    s_->SetAutoReconnect(true);
    s_->SetStatusText("OnLine");
    // A failed connection starts the polling beside the reconnect timer, so whichever fires first
    // can bring the client back.
    s_->Complete(esClient, 10061);
    EXPECT_TRUE(check->Polling());
    const size_t before = s_->Jobs.size();
    check->Timer()->OnTimer()(check->Timer());
    EXPECT_EQ(s_->Jobs.size(), before) << "still no connection";
    state = 1;
    check->Timer()->OnTimer()(check->Timer());
    EXPECT_FALSE(check->Polling());
    // The timer is stopped when the status goes out early, otherwise its tick would start a second
    // attempt.
    EXPECT_FALSE(s_->ReconnectTimer()->Enabled());
    EXPECT_EQ(s_->Jobs.size(), before + 1);
}

// The real container: with no server configured the status fails with
// client error 8 through the delivery thread, on the GUI thread.
TEST_F(OnlineClientTest, NoServerFailsTheStatusOnce)
{
    auto real = std::make_unique<TOnlineClient>();
    real->SetUser(4711, std::string(32, 'c'));
    // Needed for the timer to be armed again after the failed status, as the refusal table shows.
    real->SetAutoReconnect(true);
    real->SetStatusText("OnLine");
    // The failure reaches the container first (13 s), then the status's
    // completion, which re-arms the timer with the reconnect interval.
    ASSERT_TRUE(PumpUntil([&] { return real->ReconnectTimer()->Interval() == kDefaultReconnectIntervalMs; }));
    EXPECT_EQ(real->State(), kOnlineOffline | kOnlineWantsOnline);
    Drain();
    // The failure reaches the client by two routes but is announced once.
    EXPECT_EQ(bus_.Count(RM_CONNECT_FAILD), 1);
    ASSERT_NE(bus_.Find(RM_CONNECT_FAILD), nullptr);
    EXPECT_EQ(bus_.Find(RM_CONNECT_FAILD)->WParam, static_cast<WPARAM>(esUser));
    EXPECT_EQ(bus_.Find(RM_CONNECT_FAILD)->LParam, 8);
    EXPECT_TRUE(real->ReconnectTimer()->Enabled());
    EXPECT_EQ(real->ReconnectTimer()->Interval(), kDefaultReconnectIntervalMs);
}

}  // namespace
