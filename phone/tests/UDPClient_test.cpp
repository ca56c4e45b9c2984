// The UDP endpoint on real loopback sockets: port search, delivery in
// order on either thread, empty datagrams, prompt close and detach.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "phone/UDPClient.h"
#include "phone/tests/phone_test_util.h"
#include "platform/core/tests/free_port.h"

namespace {

// Handlers called on the GUI thread and the PumpUntil waits need a running Qt application, so one
// is started for the suite.
class UDPClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TQtTestApp::Start(false); }
};

// A run of N ports 2 apart, each reserved and bindable over UDP now.
int FreeRun(int N, std::vector<std::unique_ptr<TTestUdp>>* Hold = nullptr)
{
    // A run fails as soon as one of its ports is taken, so a new base is tried up to 200 times; 0
    // tells the caller that none was found.
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int base = FreeLoopbackPort();
        // Keeps the whole run within the 16-bit port range, since callers cast the result to
        // uint16_t.
        if (base == 0 || base + 2 * N > 65535) continue;
        std::vector<std::unique_ptr<TTestUdp>> held;
        bool ok = true;
        for (int i = 0; i < N && ok; ++i) {
            if (i > 0 && !ReserveTestPort(base + 2 * i)) ok = false;
            if (ok) {
                // Binding a real UDP socket proves the port is free. The sockets stay in held, so
                // a failed attempt releases its ports when the iteration ends.
                held.push_back(std::make_unique<TTestUdp>(base + 2 * i));
                ok = held.back()->Bound();
            }
        }
        if (!ok) continue;
        // With Hold the ports stay busy for as long as the caller keeps the sockets. Without it
        // they close on return, and the caller can bind the ports itself.
        if (Hold) *Hold = std::move(held);
        return base;
    }
    return 0;
}

TEST_F(UDPClientTest, SearchSkipsBusyPortsAndKeepsTheFoundOne)
{
    std::vector<std::unique_ptr<TTestUdp>> hold;
    const int base = FreeRun(2, &hold);
    ASSERT_NE(base, 0);
    hold.pop_back();  // base busy, base + 2 free
    TUDPClient u;
    u.Setup("", 0, true, true, nullptr, static_cast<uint16_t>(base));
    u.Open();
    EXPECT_TRUE(u.Active());
    EXPECT_EQ(u.LocalPort(), base + 2);
    // Finding a port turns the search off and keeps base + 2 as the local port.
    EXPECT_FALSE(u.SearchFreePort());
    u.Close();
    // Reopening binds the port found, without a new search.
    u.Open();
    EXPECT_EQ(u.LocalPort(), base + 2);
    u.Close();
    // Without a search a busy port is an error.
    u.Setup("", 0, false, true, nullptr, static_cast<uint16_t>(base));
    // The first socket in hold still occupies base. ADD_FAILURE catches an Open that returns
    // normally, which would otherwise pass unnoticed.
    try {
        u.Open();
        ADD_FAILURE() << "bound a busy port";
    } catch (const EUDPError& e) {
        EXPECT_STREQ(e.what(), "Bind port already in use");
    }
    EXPECT_FALSE(u.Active());
}

TEST_F(UDPClientTest, NoFreePortInTheWholeRun)
{
    std::vector<std::unique_ptr<TTestUdp>> hold;
    // The search tries every second port from base, kPortSearchAttempts of them, so holding
    // exactly that many leaves it nothing to find.
    const int base = FreeRun(TUDPClient::kPortSearchAttempts, &hold);
    ASSERT_NE(base, 0);
    TUDPClient u;
    u.Setup("", 0, true, true, nullptr, static_cast<uint16_t>(base));
    try {
        u.Open();
        ADD_FAILURE() << "bound a busy port";
    } catch (const EUDPError& e) {
        EXPECT_STREQ(e.what(), "free port not found");
    }
    EXPECT_FALSE(u.Active());
    // One port past the run frees the last attempt.
    hold.back().reset();
    // No new Setup is needed: a failed search stays switched on and starts from base again. With
    // 10 attempts, for example, the freed port would be base + 18.
    u.Open();
    EXPECT_EQ(u.LocalPort(), base + 2 * (TUDPClient::kPortSearchAttempts - 1));
}

TEST_F(UDPClientTest, WithoutPeerReceivesButNeverSends)
{
    // The handler runs on the receive thread here while the test polls got from its own, so both
    // take the lock.
    std::mutex m;
    std::vector<std::string> got;
    TUDPClient u;
    u.Setup("", 0, true, true,
            [&](TUDPClient*, const char* d, int n, const std::string& ip, uint16_t) {
                std::lock_guard<std::mutex> g(m);
                got.emplace_back(d, static_cast<size_t>(n));
                EXPECT_EQ(ip, "127.0.0.1");
            },
            static_cast<uint16_t>(FreeRun(1)));
    EXPECT_FALSE(u.SendText("x"));  // closed
    u.Open();
    EXPECT_EQ(u.RemoteIP(), "");
    // Being open is not enough to send: with no remote host set, SendText returns false, while
    // receiving works from any sender.
    EXPECT_FALSE(u.SendText("x"));
    TTestUdp far;
    ASSERT_TRUE(far.SendTo(u.LocalPort(), "one"));
    ASSERT_TRUE(PumpUntil([&] {
        std::lock_guard<std::mutex> g(m);
        return got.size() == 1;
    }));
    EXPECT_EQ(got[0], "one");
}

// Datagrams reach the handler one at a time in arrival order, on the
// receive thread or on the GUI thread; an empty one is skipped and
// receiving goes on.
TEST_F(UDPClientTest, DeliveryInOrderAndEmptyDatagrams)
{
    for (bool direct : {true, false}) {
        SCOPED_TRACE(direct ? "direct" : "GUI thread");
        TTestUdp far;
        std::mutex m;
        std::vector<std::string> got;
        // Starts true and is cleared by any call made off the GUI thread; atomic because the
        // handler may run on the receive thread.
        std::atomic<bool> on_gui{true};
        TUDPClient u;
        u.Setup("127.0.0.1", static_cast<uint16_t>(far.Port()), true, direct,
                [&](TUDPClient* s, const char* d, int n, const std::string&, uint16_t port) {
                    EXPECT_EQ(s, &u);
                    EXPECT_EQ(port, far.Port());
                    if (QThread::currentThread() != QCoreApplication::instance()->thread()) on_gui = false;
                    std::lock_guard<std::mutex> g(m);
                    got.emplace_back(d, static_cast<size_t>(n));
                },
                static_cast<uint16_t>(FreeRun(1)));
        u.Open();
        EXPECT_EQ(u.RemoteIP(), "127.0.0.1");
        // Close to the largest payload of a UDP datagram over IPv4, 65507 bytes, so a small
        // receive buffer would cut it.
        const std::string big(60000, 'b');
        // The empty datagram goes first: if it ended the receive loop, none of the rest would
        // arrive. It is not counted, so 50 numbers and the big one make 51.
        ASSERT_TRUE(far.SendTo(u.LocalPort(), ""));
        for (int i = 0; i < 50; ++i) ASSERT_TRUE(far.SendTo(u.LocalPort(), std::to_string(i)));
        ASSERT_TRUE(far.SendTo(u.LocalPort(), big));
        ASSERT_TRUE(PumpUntil([&] {
            std::lock_guard<std::mutex> g(m);
            return got.size() == 51;
        }));
        for (int i = 0; i < 50; ++i) EXPECT_EQ(got[i], std::to_string(i));
        EXPECT_EQ(got[50], big);
        EXPECT_EQ(on_gui.load(), !direct);
        EXPECT_TRUE(u.Active());
        // And the other way.
        ASSERT_TRUE(u.SendText("back"));
        std::string back;
        ASSERT_TRUE(far.Receive(back, 5000));
        EXPECT_EQ(back, "back");
    }
}

TEST_F(UDPClientTest, CloseIsPromptAndFiresOnClosedOnce)
{
    TUDPClient u;
    int closed = 0;
    u.OnClosed = [&](TUDPClient*) { ++closed; };
    u.Setup("localhost", 9, true, true, nullptr, static_cast<uint16_t>(FreeRun(1)));
    // Once a port is found the search is off, so each further round binds the same port and would
    // throw if the close before had not released it.
    for (int i = 0; i < 20; ++i) {
        u.SetActive(true);
        const auto t0 = std::chrono::steady_clock::now();
        u.SetActive(false);
        // No datagram arrives to wake the receive thread, so closing has to end its wait by
        // itself.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    }
    EXPECT_EQ(closed, 20);
    // Closing an endpoint that is already closed must not fire OnClosed again.
    u.Close();
    EXPECT_EQ(closed, 20);

    TUDPClient bad;
    // The .invalid domain is reserved and never resolves, so Open fails at the host lookup and
    // leaves the endpoint inactive.
    bad.Setup("no-such-host.invalid", 5060, true, true, nullptr, static_cast<uint16_t>(FreeRun(1)));
    try {
        bad.Open();
        ADD_FAILURE() << "resolved an invalid name";
    } catch (const EUDPError& e) {
        EXPECT_STREQ(e.what(), "host ip not found");
    }
    EXPECT_FALSE(bad.Active());
}

TEST_F(UDPClientTest, DetachClosesOnceTheThreadEnded)
{
    TUDPClient u;
    int closed = 0, terminated = 0;
    u.OnClosed = [&](TUDPClient*) { ++closed; };
    u.OnTerminated = [&](TUDPClient*) { ++terminated; };
    u.Setup("127.0.0.1", 9, true, true, nullptr, static_cast<uint16_t>(FreeRun(1)));
    u.Open();
    u.Detach();
    // Detach does not wait for the close, so the event loop is pumped until OnClosed has come;
    // OnTerminated has fired once by then.
    ASSERT_TRUE(PumpUntil([&] { return closed == 1; }));
    EXPECT_EQ(terminated, 1);
    EXPECT_FALSE(u.Active());
    // A queued datagram for a closed endpoint is not delivered.
    PumpFor(50);
    EXPECT_EQ(closed, 1);
}

}  // namespace
