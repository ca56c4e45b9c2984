// The client container against scripted servers on real loopback sockets:
// which connection wins, the order of queued jobs, delivery on the GUI
// thread, incoming messages between jobs, and the failures that every
// pending job must hear about.
#include "session/ClientContainer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/cp1251.h"
#include "platform/msg/qtsync.h"
#include "platform/msg/tests/qt_test_app.h"
#include "protocol/commands.h"
#include "protocol/wire.h"
#include "session/ClientThread.h"
#include "session/Jobs.h"
#include "session/tests/loopback_peer.h"

namespace {

using kyvsession::TLoopbackPeer;
using kyvsession::TPeerConn;

// Scripted peers play the server byte by byte while the test thread pumps the Qt event loop,
// because job results and received messages reach TDone through that loop. A test adds its peers,
// queues jobs, waits with PumpUntil for the recorded results, disconnects and then calls Finish,
// which gives an empty string when the script ended without an error. The scripts run beside the
// test, so flags watched during a run are atomic, while plain strings and vectors filled by a
// script are mostly compared after Finish. Scripts read exact byte counts, so one wrong length
// puts the rest of the exchange out of step.
constexpr uint32_t kPlainProtocol = 0x300;

// Appends four bytes per value, so six words make the 24 bytes of a message header or of a
// confirmation body.
std::string Words(std::initializer_list<uint32_t> ws)
{
    std::string s;
    for (uint32_t w : ws) kyv_put_u32(s, w);
    return s;
}

// The server's side of an unencrypted login; answers the login's user id.
uint32_t PlainHandshake(TPeerConn& c, uint32_t Session = 4242)
{
    // The greeting is the command byte and five words; the client sends nothing the script has to
    // read before it.
    c.WriteByte(C_HELLO);
    c.Write(Words({0x401, 7, Session, 1, 1700000000}));
    // The login is three words and the user id is the second, hence the offset 4 in the return
    // value. The stream has no outer framing, so all 12 bytes must be consumed before the next
    // read.
    std::string login = c.Read(12);
    c.WriteByte(C_OK);
    // These 32 bytes are the credential given to SetUser. Under kPlainProtocol no key exchange
    // comes before them, and the C_OK after them completes the login.
    c.Read(32);
    c.WriteByte(C_OK);
    return kyv_get_u32(login.data() + 4);
}

// Reads one C_SIPM; answers its ref1 and text.
std::pair<uint32_t, std::string> ReadSipm(TPeerConn& c)
{
    // The command byte is checked first, so a client that sends something else fails the script
    // here with a clear text instead of having its bytes read as a length.
    uint8_t cmd = c.ReadByte();
    if (cmd != C_SIPM)
        throw std::runtime_error("peer: expected C_SIPM, got " + std::to_string(cmd));
    // The length counts the 24-byte header and the text but not itself: the text "one" gives 27,
    // and cutting off 24 bytes leaves "one". The texts in these tests are far too short to be
    // compressed, so the word is used as a plain size.
    uint32_t len = c.ReadU32();
    std::string body = c.Read(len);
    return {kyv_get_u32(body.data()), body.substr(24)};
}

// Echoes the job's Ref1 as the first word and puts Number in the last. The fourth word is the
// result, and its zero is what makes the job end without an error.
void Confirm(TPeerConn& c, uint32_t Ref1, uint32_t Number)
{
    c.WriteByte(C_CIPM);
    c.Write(Words({Ref1, 0, 1700000005, 0, 7, Number}));
}

// What the GUI thread saw of the finished jobs.
struct TDone {
    // Copies the values out of the job so that no test has to touch the job after its callback.
    // The four vectors grow together, so index i describes the same job in each of them.
    void OnDone(TIdJob* Job)
    {
        Names.push_back(Job->Name);
        Kinds.push_back(Job->ErrorKind());
        Codes.push_back(Job->ErrorCode());
        Texts.push_back(Job->ErrorText());
        // Once false, the flag stays false, so a single callback on a wrong thread is still
        // visible at the end of the test.
        OnGuiThread = OnGuiThread && IsMainThread();
    }
    // The cast relies on this event being raised with received messages. The bool argument is left
    // as the container set it.
    void OnMessage(TIdJob* Job, bool&)
    {
        auto* r = static_cast<TRIPMJob*>(Job);
        Groups.push_back(r->MsgGroup);
        MsgTexts.push_back(r->Text);
        OnGuiThread = OnGuiThread && IsMainThread();
    }
    // Log lines may come from a connection's thread, so they are guarded by the mutex. The other
    // fields have no lock: they depend on their callbacks running on the thread that also reads
    // them, which is what OnGuiThread checks.
    void OnLog(TObject*, const std::string& Text)
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Log += Text + "\n";
    }
    // Returns a copy made under the lock, so a caller can search it while more lines are being
    // added.
    std::string LogText()
    {
        std::lock_guard<std::mutex> lock(Mutex);
        return Log;
    }
    std::vector<std::string> Names, Texts, MsgTexts;
    std::vector<TErrorKind> Kinds;
    std::vector<int> Codes;
    std::vector<uint32_t> Groups;
    // Starts true and proves something only after a callback has run, so the tests wait for the
    // expected number of results before they look at it.
    bool OnGuiThread = true;
    std::mutex Mutex;
    std::string Log;
};

// Each test gets a new client for user 321, while the Qt application is shared by the whole suite.
// The client holds pointers to done_, so done_ must outlive it.
class ClientContainerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TQtTestApp::Start(); }
    static void TearDownTestSuite() { TQtTestApp::Stop(); }
    void SetUp() override
    {
        c_ = std::make_unique<TIPMCClient>();
        // The handlers are set before a server or a job exists, so nothing the client reports can
        // come too early to be recorded.
        c_->OnLog = TSessionLogEvent(&done_, &TDone::OnLog);
        c_->OnReceiveMessage = TReceiveMessageEvent(&done_, &TDone::OnMessage);
        c_->SetUser(321, std::string(32, 'k'));
    }
    // Destroys the client while done_ is still alive, since its events point there.
    void TearDown() override { c_.reset(); }

    // Servers keep the order in which they are added, so the first peer is GetServer(0). The
    // protocol must be the plain one, because PlainHandshake cannot answer a key exchange.
    TIdBaseClient* AddPeer(int Port)
    {
        TIdBaseClient* s = c_->AddServer();
        s->Host = "127.0.0.1";
        s->Port = Port;
        s->Protocol = kPlainProtocol;
        return s;
    }
    // The result only tells that the job was accepted. How it ended arrives later through OnDone,
    // and only while events are being pumped.
    bool Send(const std::string& Name, uint32_t Ref1, const std::string& Text)
    {
        // The type word is (1 << 8) | 4 = 260: group 1 in the upper bits and 4 in the low byte.
        return c_->SendMessage(Ref1, 0, 99, (1u << 8) | 4u, Text, 0, Name, TJobEvent(&done_, &TDone::OnDone));
    }
    // Must be called on the GUI thread, since processEvents delivers the queued callbacks of the
    // calling thread. It gives up after 15 seconds, so a lost callback fails the test instead of
    // hanging it.
    static bool PumpUntil(const std::function<bool()>& Done)
    {
        QElapsedTimer t;
        t.start();
        while (!Done() && t.elapsed() < 15000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // The condition is asked once more, so a result that came in the very last round still
        // counts.
        return Done();
    }

    // Declared before c_ so that it is destroyed after it, even when TearDown does not run.
    TDone done_;
    std::unique_ptr<TIPMCClient> c_;
};

// With no AddPeer call there is nothing to connect to. Two jobs are queued to show that the
// failure reaches the whole queue and not just the job at its head.
TEST_F(ClientContainerTest, NoServerAddressFailsEveryWaitingJob)
{
    ASSERT_TRUE(Send("a", 1, "x"));
    ASSERT_TRUE(Send("b", 2, "y"));
    ASSERT_TRUE(PumpUntil([&] { return done_.Names.size() == 2; }));
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(done_.Names[i]);
        EXPECT_EQ(done_.Kinds[i], esUser);
        EXPECT_EQ(done_.Codes[i], kJobErrNoServer);
        EXPECT_EQ(done_.Texts[i], W("Не указан адрес сервера"));
    }
    // The failures are reported in the order the jobs were queued.
    EXPECT_EQ(done_.Names[0], "a");
    EXPECT_TRUE(done_.OnGuiThread);
    // The failed attempt must not leave the container in its connecting state.
    EXPECT_FALSE(c_->Connecting());
}

// The three jobs are queued before the connection is up, so they have to wait for the login and
// then run one after another on the same connection.
TEST_F(ClientContainerTest, QueuedJobsRunInOrderOnTheWinner)
{
    std::atomic<uint32_t> loginUser{0};
    // Written by the script without a lock, so it is compared only after Finish.
    std::vector<std::string> seen;
    TLoopbackPeer peer([&](TPeerConn& c) {
        loginUser = PlainHandshake(c);
        for (int i = 0; i < 3; ++i) {
            auto [ref1, text] = ReadSipm(c);
            seen.push_back(text);
            // The number depends on the job: Ref1 values 1, 2 and 3 are confirmed with 101, 102
            // and 103.
            Confirm(c, ref1, 100 + ref1);
        }
        // Keeps the server's end open until the client closes. A script that returns closes its
        // connection, and the IsConnected check below would then depend on timing.
        c.ClientClosed(10000);
    });
    AddPeer(peer.Port());
    ASSERT_TRUE(Send("first", 1, "one"));
    ASSERT_TRUE(Send("second", 2, "two"));
    ASSERT_TRUE(Send("third", 3, "three"));
    ASSERT_TRUE(PumpUntil([&] { return done_.Names.size() == 3; }));
    EXPECT_EQ(done_.Names, (std::vector<std::string>{"first", "second", "third"}));
    for (int code : done_.Codes) EXPECT_EQ(code, 0);
    EXPECT_TRUE(done_.OnGuiThread);
    // The connection outlives the queue: running out of jobs does not close it.
    EXPECT_TRUE(c_->IsConnected());
    EXPECT_NE(done_.LogText().find(W("УСТАНОВЛЕН АКТИВНЫЙ КЛИЕНТ ")), std::string::npos);
    // Has to come before Finish, because the script is waiting for the client to close.
    c_->DisconnectAll();
    EXPECT_EQ(peer.Finish(), "");
    EXPECT_EQ(loginUser.load(), 321u);
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "two", "three"}));
}

// The race is made deterministic: the second server holds back its greeting until the first has
// finished its handshake, so the winner does not depend on thread timing.
TEST_F(ClientContainerTest, FirstGreetingWinsAndTheOtherConnectionCloses)
{
    std::atomic<bool> firstDone{false};
    std::atomic<bool> loserClosed{false};
    TLoopbackPeer winner([&](TPeerConn& c) {
        PlainHandshake(c);
        // Set after the whole handshake, when the client has certainly settled on this connection.
        firstDone = true;
        auto [ref1, text] = ReadSipm(c);
        Confirm(c, ref1, 1);
        c.ClientClosed(10000);
    });
    TLoopbackPeer loser([&](TPeerConn& c) {
        // Greets only after the other server has won.
        for (int i = 0; i < 1000 && !firstDone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        c.WriteByte(C_HELLO);
        c.Write(Words({0x401, 8, 1, 1, 1700000000}));
        // The script reads no login here, since the client must close this connection after the
        // greeting instead of logging in on it.
        loserClosed = c.ClientClosed(10000);
    });
    AddPeer(winner.Port());
    AddPeer(loser.Port());
    ASSERT_TRUE(Send("job", 5, "hello"));
    ASSERT_TRUE(PumpUntil([&] { return done_.Names.size() == 1; }));
    EXPECT_EQ(done_.Codes[0], 0);
    // The winner was added first, so it is server 0.
    EXPECT_EQ(c_->ActiveClient(), c_->GetServer(0));
    // Checked before DisconnectAll, so the close seen by the loser was caused by losing the race
    // and not by the test's own disconnect.
    EXPECT_EQ(loser.Finish(), "");
    EXPECT_TRUE(loserClosed.load());
    // The log line shows that the late greeting was really read, so the connection was dropped for
    // being second and not because it never got that far.
    EXPECT_NE(done_.LogText().find("Client RCV Hello message 127.0.0.1:" + std::to_string(loser.Port())),
              std::string::npos);
    c_->DisconnectAll();
    EXPECT_EQ(winner.Finish(), "");
}

TEST_F(ClientContainerTest, IncomingMessageBetweenJobsIsConfirmedAndDispatched)
{
    std::string confirmation;
    TLoopbackPeer peer([&](TPeerConn& c) {
        PlainHandshake(c);
        // The message is sent right after the login, while no job is running, so the client has to
        // be reading the connection between jobs.
        c.WriteByte(C_RIPM);
        const std::string text = "incoming";
        // 24 bytes of header and 8 of text give a length of 32.
        c.WriteU32(static_cast<uint32_t>(24 + text.size()));
        // The words hold 7, the message number 555, the sender 6, the type word, a time and a
        // zero. The group is the type word without its low byte: (41 << 8) | 4 = 10500, and 10500
        // >> 8 = 41.
        c.Write(Words({7, 555, 6, (41u << 8) | 4u, 1700000001, 0}) + text);
        // A command byte and six words make 25 bytes. The client sends them on its own, without a
        // job from the test.
        confirmation = c.Read(25);
        c.ClientClosed(10000);
    });
    AddPeer(peer.Port());
    // No job is queued that could bring up the connection, so it is opened explicitly.
    c_->Connect();
    ASSERT_TRUE(PumpUntil([&] { return done_.Groups.size() == 1; }));
    EXPECT_EQ(done_.Groups[0], 41u);
    EXPECT_EQ(done_.MsgTexts[0], "incoming");
    EXPECT_TRUE(done_.OnGuiThread);
    c_->DisconnectAll();
    EXPECT_EQ(peer.Finish(), "");
    ASSERT_EQ(confirmation.size(), 25u);
    EXPECT_EQ(static_cast<uint8_t>(confirmation[0]), C_CIPM);
    // The confirmation repeats the message's first two words, its type word and a result of 0,
    // then the first two words again.
    EXPECT_EQ(confirmation.substr(1), Words({7, 555, (41u << 8) | 4u, 0, 7, 555}));
}

// One job is stopped in the middle of its exchange and another before it starts, so both ways of
// cancelling are covered.
TEST_F(ClientContainerTest, NewUserWhileConnectedCancelsPendingJobs)
{
    std::atomic<bool> gotSipm{false};
    TLoopbackPeer peer([&](TPeerConn& c) {
        PlainHandshake(c);
        ReadSipm(c);  // never confirmed
        // Set after the message was read. From then on the first job is waiting for its
        // confirmation and the second is still queued, which is the state the test needs before it
        // changes the user.
        gotSipm = true;
        c.ClientClosed(10000);
    });
    AddPeer(peer.Port());
    ASSERT_TRUE(Send("running", 1, "a"));
    ASSERT_TRUE(Send("queued", 2, "b"));
    ASSERT_TRUE(PumpUntil([&] { return gotSipm.load(); }));
    c_->SetUser(322, std::string(32, 'n'));
    ASSERT_TRUE(PumpUntil([&] { return done_.Names.size() == 2; }));
    // Both jobs must carry the same error, so the loop does not depend on which of them is
    // reported first.
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(done_.Names[i]);
        EXPECT_EQ(done_.Kinds[i], esUser);
        EXPECT_EQ(done_.Codes[i], kJobErrCancelled);
        EXPECT_EQ(done_.Texts[i], W("Отменено пользователем"));
    }
    EXPECT_FALSE(c_->IsConnected());
    EXPECT_EQ(c_->UserId(), 322u);
    // No DisconnectAll is needed before this: SetUser has already closed the connection the script
    // waits on.
    EXPECT_EQ(peer.Finish(), "");
}

TEST_F(ClientContainerTest, RefusedConnectionFailsTheJobWithTheSocketError)
{
    // A port nobody listens on: bind, take the number, close.
    int port;
    {
        // The inner scope closes the probe before the client connects, which leaves a port number
        // that was valid a moment ago and now has no listener.
        TLoopbackPeer probe([](TPeerConn&) {}, 0);
        port = probe.Port();
    }
    AddPeer(port);
    ASSERT_TRUE(Send("refused", 1, "a"));
    ASSERT_TRUE(PumpUntil([&] { return done_.Names.size() == 1; }));
    // The exact code and text come from the system's socket layer, so the test asks only for a
    // non-zero code that is not attributed to the server.
    EXPECT_NE(done_.Codes[0], 0);
    EXPECT_NE(done_.Kinds[0], esServer);
    EXPECT_FALSE(c_->Connecting());
    // A connection that never came up must not be left as the active one.
    EXPECT_EQ(c_->ActiveClient(), nullptr);
}

TEST_F(ClientContainerTest, ServerEndWhileConnectedFailsTheRunningJob)
{
    TLoopbackPeer peer([&](TPeerConn& c) {
        PlainHandshake(c);
        ReadSipm(c);
        // The word after C_END is the error code. It reaches the running job unchanged, as kind
        // esServer with code 17.
        c.WriteByte(C_END);
        c.WriteU32(17);
        c.ClientClosed(10000);
    });
    AddPeer(peer.Port());
    ASSERT_TRUE(Send("ended", 1, "a"));
    // Waits for both conditions, because the job's result and the loss of the connection need not
    // become visible in the same round of events.
    ASSERT_TRUE(PumpUntil([&] { return done_.Names.size() == 1 && !c_->IsConnected(); }));
    EXPECT_EQ(done_.Kinds[0], esServer);
    EXPECT_EQ(done_.Codes[0], 17);
    EXPECT_EQ(peer.Finish(), "");
}

// A command byte whose frame the client cannot read ends the connection,
// between jobs as inside an exchange: nothing after it is taken as a
// command (the C_RIPM that follows is never delivered), and the next job
// runs on a fresh, clean session.
TEST_F(ClientContainerTest, UnreadableCommandEndsTheConnection)
{
    struct Row {
        const char* name;
        bool inExchange;  // the byte answers the C_SIPM, else it comes after the confirmation
    };
    const Row rows[] = {{"between jobs", false}, {"inside an exchange", true}};
    // Each row builds its own client and recorder, so the number of finished jobs and the log
    // start empty.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TDone d;
        // Replaces the client from SetUp. Its events go to d, which is why Send cannot be used
        // here: it reports to done_.
        c_ = std::make_unique<TIPMCClient>();
        c_->OnLog = TSessionLogEvent(&d, &TDone::OnLog);
        c_->OnReceiveMessage = TReceiveMessageEvent(&d, &TDone::OnMessage);
        c_->SetUser(321, std::string(32, 'k'));
        const auto send = [&](const std::string& name, uint32_t ref1, const std::string& text) {
            return c_->SendMessage(ref1, 0, 99, (1u << 8) | 4u, text, 0, name, TJobEvent(&d, &TDone::OnDone));
        };
        std::atomic<int> sessions{0};
        std::string second;
        TLoopbackPeer peer(
                [&](TPeerConn& c) {
                    PlainHandshake(c);
                    // The first connection gets the junk; the second takes the ordinary path
                    // below. The counter also lets the test see that no reconnect has happened
                    // yet.
                    if (sessions++ == 0) {
                        const uint32_t ref = ReadSipm(c).first;
                        // Between jobs, the request is confirmed first, so the job has its success
                        // before the unknown byte arrives.
                        if (!r.inExchange) Confirm(c, ref, 1);
                        // An unknown command, then what would read as a
                        // whole C_RIPM were the stream read on.
                        std::string junk(1, static_cast<char>(200));
                        junk += static_cast<char>(C_RIPM);
                        // 24 bytes of header and the 4 bytes of "junk" make a length of 28, so the
                        // frame is complete and well formed.
                        kyv_put_u32(junk, 24 + 4);
                        junk += Words({7, 1, 6, (1u << 8) | 4u, 1700000001, 0}) + "junk";
                        // Adds a valid confirmation for the running job. A client that skipped the
                        // unknown byte and read on would report success, which the check for code
                        // 1 below would catch.
                        if (r.inExchange) {
                            junk += static_cast<char>(C_CIPM);
                            junk += Words({ref, 0, 1700000005, 0, 7, 1});
                        }
                        c.Write(junk);
                        // The exception makes Finish return a non-empty text, so a client that
                        // keeps the connection fails the row.
                        if (!c.ClientClosed(30000)) throw std::runtime_error("peer: the client kept the connection");
                        return;
                    }
                    auto [ref, text] = ReadSipm(c);
                    second = text;
                    Confirm(c, ref, 2);
                    c.ClientClosed(10000);
                },
                2);
        AddPeer(peer.Port());
        ASSERT_TRUE(send("first", 1, "one"));
        // The second job must not be sent before the old connection is gone, otherwise it could be
        // caught by the closing session instead of starting a new one.
        ASSERT_TRUE(PumpUntil([&] { return d.Names.size() == 1 && sessions.load() == 1 && !c_->IsConnected(); }))
                << d.LogText();
        if (r.inExchange) {
            // Inside an exchange the job itself fails, with client error 1. Between jobs it had
            // already been confirmed and keeps code 0.
            EXPECT_EQ(d.Kinds[0], esUser);
            EXPECT_EQ(d.Codes[0], 1);
        } else {
            EXPECT_EQ(d.Codes[0], 0);
        }
        // Nothing reconnects explicitly: queuing a job on a disconnected container is enough to
        // open the second session.
        ASSERT_TRUE(send("second", 2, "two"));
        ASSERT_TRUE(PumpUntil([&] { return d.Names.size() == 2; })) << d.LogText();
        EXPECT_EQ(d.Codes[1], 0) << d.Texts[1];
        EXPECT_EQ(second, "two");
        EXPECT_TRUE(d.MsgTexts.empty());
        EXPECT_NE(d.LogText().find("Unexpected CMD="), std::string::npos);
        c_->DisconnectAll();
        EXPECT_EQ(peer.Finish(), "");
        // The client points to d, so it must be gone before d leaves scope at the end of the row.
        c_.reset();
    }
}

// Which incoming messages wait for the GUI by their latest state only.
TEST(DeliveryCoalesceKey, PresenceAndTypingPerSenderOnly)
{
    struct Row {
        const char* name;
        uint32_t typeCode, id;
        // A std::string and not a plain literal, because one row holds a zero byte and needs its
        // length of 4 given explicitly.
        std::string text;
        bool keyed;
    };
    // Type 10 is shared by typing notices and other content, so the rows vary its text: just the
    // two typing texts get a key. A presence needs a sender id other than 0.
    const Row rows[] = {
            {"a contact's presence", 1, 1002, "OnLine", true},
            {"a presence group (sender 0)", 1, 0, "", false},
            {"typing started", 10, 1002, "BeginTyping", true},
            {"typing ended", 10, 1002, "EndTyping", true},
            {"a catalogue update sent as a message", 10, 1002, std::string("\x01\x01\x00\x28", 4), false},
            {"a header-typed text of three bytes", 10, 1002, "Beg", false},
            {"a personal message", (1u << 8) | 4u, 1002, "hello", false},
            {"a public note", 2, 1002, "note", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TRIPMJob job;
        job.TypeCode = r.typeCode;
        job.Id = r.id;
        job.Text = r.text;
        // Zero means that the message has no key and so must not be replaced by a later one.
        EXPECT_EQ(DeliveryCoalesceKey(&job) != 0, r.keyed);
    }
    // Start and end of typing share their key; presence and typing do not.
    TRIPMJob begin, end, presence;
    begin.TypeCode = end.TypeCode = 10;
    begin.Id = end.Id = presence.Id = 1002;
    begin.Text = "BeginTyping";
    end.Text = "EndTyping";
    presence.TypeCode = 1;
    presence.Text = "AWAY";
    // With a shared key, an "EndTyping" that arrives while "BeginTyping" still waits can take its
    // place.
    EXPECT_EQ(DeliveryCoalesceKey(&begin), DeliveryCoalesceKey(&end));
    EXPECT_NE(DeliveryCoalesceKey(&begin), DeliveryCoalesceKey(&presence));
    // A job that is not a received message is accepted too and gets no key.
    TJob other;
    EXPECT_EQ(DeliveryCoalesceKey(&other), 0u);
}

// What the default callbacks of the job factory got.
struct TDefaults {
    // ParseRecords fills the list with objects owned by it. They are freed on return, so only
    // their texts are copied.
    void Answer(TCustomShortMsgJob* Job, bool&)
    {
        std::vector<std::unique_ptr<TObject>> records;
        Job->ParseRecords(records);
        for (auto& r : records) Texts.push_back(static_cast<TCustomShortMsgInfo*>(r.get())->Text);
        CallerValue = Job->CallerValue;
        Name = Job->Name;
        ++Answers;
    }
    // Takes the code and the name from the same job, so index i of both vectors belongs together.
    void Sent(TIdJob* Job)
    {
        SentCodes.push_back(Job->ErrorCode());
        SentNames.push_back(Job->Name);
    }
    std::vector<std::string> Texts, SentNames;
    std::vector<int> SentCodes;
    intptr_t CallerValue = 0;
    std::string Name;
    int Answers = 0;
};

// Neither request names a callback of its own, so the container has to use the two defaults. The
// script answers them in the order they are queued.
TEST_F(ClientContainerTest, FactoryJobsFallBackToTheDefaultCallbacks)
{
    std::string request, subscribe;
    TLoopbackPeer peer([&](TPeerConn& c) {
        PlainHandshake(c);
        // C_GETINFOT: one block of two records, then the end.
        request = c.Read(9);
        std::string records;
        for (const std::string text : {"first", "second"}) {
            // Each record carries its own length in front: 29 for "first" and 30 for "second".
            // With the two length words the block is 67 bytes.
            kyv_put_u32(records, static_cast<uint32_t>(24 + text.size()));
            records += Words({7, 1, 6, (101u << 8) | 8u, 1700000002, 0}) + text;
        }
        c.WriteByte(C_GETINFOT);
        c.WriteU32(static_cast<uint32_t>(records.size()));
        c.Write(records);
        // The client acknowledges a block before the next part is sent. The C_OK written after
        // that is the end of the answer, not another acknowledgement.
        if (c.ReadByte() != C_OK)
            throw std::runtime_error("peer: the block was not acknowledged");
        c.WriteByte(C_OK);
        // C_SUBSCRIBEPM: 16 bytes, confirmed.
        subscribe = c.Read(17);
        c.WriteByte(C_CIPM);
        // Repeats the request's first three words; the zero in fourth place is the result and
        // means success.
        c.Write(Words({11, 12, (2u << 8) | 2u, 0, 7, 0}));
        c.ClientClosed(10000);
    });
    AddPeer(peer.Port());
    TDefaults defaults;
    c_->OnDefaultAnswer = TShortMsgAnswerEvent(&defaults, &TDefaults::Answer);
    c_->OnDefaultSendDone = TJobEvent(&defaults, &TDefaults::Sent);
    // The null argument is the missing callback. 42 is handed back untouched as the job's
    // CallerValue.
    ASSERT_TRUE(c_->RequestInfoByTime((101u << 8) | 8u, 1700000000, "tasks", nullptr, 42));
    ASSERT_TRUE(c_->SendObjectCommand(C_SUBSCRIBEPM, 11, 12, (2u << 8) | 2u, 6, "sub"));
    ASSERT_TRUE(PumpUntil([&] { return defaults.Answers == 1 && defaults.SentCodes.size() == 1; }));
    EXPECT_EQ(defaults.Texts, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(defaults.CallerValue, 42);
    EXPECT_EQ(defaults.Name, "tasks");
    EXPECT_EQ(defaults.SentCodes[0], 0);
    EXPECT_EQ(defaults.SentNames[0], "sub");
    c_->DisconnectAll();
    EXPECT_EQ(peer.Finish(), "");
    // Command byte, type word and start time, 9 bytes in all, compared as raw bytes.
    EXPECT_EQ(request, std::string(1, static_cast<char>(C_GETINFOT)) + Words({(101u << 8) | 8u, 1700000000}));
    EXPECT_EQ(subscribe, std::string(1, static_cast<char>(C_SUBSCRIBEPM)) + Words({11, 12, (2u << 8) | 2u, 6}));
}

TEST_F(ClientContainerTest, IdleSessionSendsKeepAliveOnlyWhileAllowed)
{
    struct Row {
        const char* name;
        bool allowed;
        // With keep-alive the first byte is a bare C_OK; without it the session stays silent until
        // the next message, so the first byte is C_SIPM.
        uint8_t firstByte;  // what the server reads first after the idle time
    };
    const Row rows[] = {
            {"keep-alive off", false, C_SIPM},
            {"keep-alive on", true, C_OK},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The session's tick clock, which the test moves past the idle time.
        std::atomic<int64_t> offset{0};
        // The real steady clock plus an offset: time keeps running for the session's own waits,
        // and the test can jump ahead without sleeping through the idle period.
        SetClockForTests(
                [&offset] {
                    return std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count() +
                           offset.load();
                },
                nullptr);
        std::atomic<bool> ready{false};
        // -1 is no command byte, so a script that read nothing cannot match an expected value.
        std::atomic<int> first{-1};
        TLoopbackPeer peer([&](TPeerConn& c) {
            PlainHandshake(c);
            ready = true;
            first = c.ReadByte();
            // The keep-alive has to be answered before the message can follow. Its answer is a
            // C_OK as well, which the client must consume or the later confirmation would be read
            // one byte off.
            if (first == C_OK) {
                c.WriteByte(C_OK);  // the keep-alive's answer
                first = C_OK;
                if (c.ReadByte() != C_SIPM)
                    throw std::runtime_error("peer: expected C_SIPM after the keep-alive");
            }
            // The command byte has already been taken above, so the rest of the message is read
            // here and not with ReadSipm.
            uint32_t len = c.ReadU32();
            std::string body = c.Read(len);
            Confirm(c, kyv_get_u32(body.data()), 1);
            c.ClientClosed(10000);
        });
        // done_ is shared by both rows. Without clearing it, the second row's wait for one result
        // would be met at once by the first row's.
        done_.Names.clear();
        done_.Codes.clear();
        AddPeer(peer.Port());
        c_->KeepAlive.store(r.allowed);
        c_->Connect();
        ASSERT_TRUE(PumpUntil([&] { return ready.load() && c_->IsConnected(); }));
        // The jump is made after the login and goes 5 seconds past the limit, so the idle time is
        // exceeded by a clear margin.
        offset += kKeepAliveIdleMs + 5000;
        QElapsedTimer t;
        // Gives the session half a second of real time to notice the jump before a job is queued.
        // A job sent at once could come ahead of the keep-alive.
        t.start();
        while (t.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_TRUE(Send("after idle", 9, "x"));
        ASSERT_TRUE(PumpUntil([&] { return done_.Names.size() == 1; }));
        EXPECT_EQ(done_.Codes[0], 0) << "the keep-alive's answer was taken, the stream stays in step";
        c_->DisconnectAll();
        EXPECT_EQ(peer.Finish(), "");
        EXPECT_EQ(first.load(), r.firstByte);
        // The client is reused, so the finished peer's address must go, or the next row would also
        // try to connect to it.
        c_->ClearServers();
        // The test clock refers to offset by reference and must be removed before offset leaves
        // scope.
        SetClockForTests(nullptr, nullptr);
    }
}

}  // namespace
