// The HTTPS proxy tunnel against a scripted proxy on loopback: answer
// parsing (chunks, a status line without a number, sizes over the caps) and
// the authorised repeat.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/IdBaseClient.h"
#include "session/ProxyInfo.h"
#include "session/tests/loopback_peer.h"
#include "session/tests/test_host.h"

namespace {

using kyvsession::TLoopbackPeer;
using kyvsession::TPeerConn;

// Reads one request up to its empty line.
std::string ReadRequest(TPeerConn& c)
{
    // Reading one byte at a time leaves whatever follows the empty line unread on the connection.
    // The length test comes first because size() - 4 would wrap around on a shorter string and
    // compare would then throw.
    std::string req;
    while (req.size() < 4 || req.compare(req.size() - 4, 4, "\r\n\r\n") != 0) req += c.Read(1);
    return req;
}

class HttpsTunnelTest : public ::testing::Test {
protected:
    // The proxy setting belongs to no client object, so it outlives the test that made it.
    // TearDown also runs after a failed ASSERT, which keeps a dead loopback port out of the next
    // test.
    void TearDown() override { SetProxyInfo(TProxyInfo()); }

    static void UseProxy(int port, bool auth)
    {
        TProxyInfo p;
        p.Enabled = true;
        p.Kind = kProxyHttp;
        p.Host = "127.0.0.1";
        p.Port = port;
        p.Authenticate = auth;
        // Basic joins name and password with a colon, so colons within the name would blur the
        // split. This name is expected to go out as "abc", giving "abc:pw", which is YWJjOnB3 in
        // base64.
        p.User = "a:b:c";
        p.Password = "pw";
        SetProxyInfo(p);
    }
};

TEST_F(HttpsTunnelTest, AnswersThatOpenTheTunnel)
{
    struct Row {
        const char* name;
        std::string answer;
    };
    // 26 is 1A in hexadecimal, the size announced in the chunked row. A parser that took the size
    // as decimal, or tripped over ";ext=1", would leave part of the body in front of "AFTER".
    const std::string chunk26(26, 'x');
    const Row rows[] = {
            {"status line without a number", "HTTP/1.0 OK\r\n\r\n"},
            {"plain 200", "HTTP/1.1 200 Connection established\r\n\r\n"},
            {"chunked body in hexadecimal chunks",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n1A;ext=1\r\n" + chunk26 +
                     "\r\n0\r\n\r\n"},
            {"body of Content-Length bytes", "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nbody"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string request;
        TLoopbackPeer proxy([&](TPeerConn& c) {
            request = ReadRequest(c);
            c.Write(r.answer);
            // Sent straight behind the answer, these bytes may reach the client together with it,
            // so a client that read too far and dropped the surplus would fail the ReadData check.
            c.Write("AFTER");  // the first bytes of the tunnel
            c.ClientClosed(5000);
        });
        UseProxy(proxy.Port(), false);
        // The client keeps working with this host by pointer, so the host is declared first and
        // destroyed last.
        kyvsession::TTestHost host;
        TIdBaseClient client(&host);
        client.Host = "kyv.example";
        client.Port = 12800;
        client.Protocol = 0x300;
        ASSERT_NO_THROW(client.ConnectToServer());
        // The tunnel's own bytes follow the answer untouched.
        EXPECT_EQ(client.ReadData(5, "tail"), "AFTER");
        // The script ends by waiting on the client's side to close, so Disconnect comes before
        // Finish; request is compared only once the script is through.
        client.Disconnect();
        EXPECT_EQ(proxy.Finish(), "");
        EXPECT_EQ(request, "CONNECT kyv.example:12800 HTTP/1.0\r\n\r\n");
    }
}

TEST_F(HttpsTunnelTest, AnswersThatFail)
{
    struct Row {
        const char* name;
        // The length of this list also sets how many connections the proxy serves and how many
        // requests the test demands, so an extra or missing retry fails the row.
        std::vector<std::string> answers;  // one per connection the client makes
        bool auth;
        // An empty string here or in error_part matches any text, which switches that check off
        // for the row.
        const char* error_start;
        const char* error_part;
    };
    const Row rows[] = {
            {"407 Basic, then 407 again",
             {"HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"kyv\"\r\n"
              "Content-Length: 0\r\n\r\n",
              "HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"kyv\"\r\n\r\n"},
             true, "407", "Proxy Authentication Required"},
            {"407 without credentials to give",
             {"HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"kyv\"\r\n\r\n"},
             false, "407", ""},
            {"403", {"HTTP/1.1 403 Forbidden\r\n\r\n"}, true, "403 Forbidden", ""},
            {"Content-Length over the cap", {"HTTP/1.0 200 OK\r\nContent-Length: 99999999999\r\n\r\n"}, false, "",
             "99999999999"},
            {"chunk over the cap", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFF\r\n"}, false, "",
             "longer than"},
            {"header line over the cap", {"HTTP/1.1 200 OK\r\nX: " + std::string(9000, 'y') + "\r\n\r\n"}, false,
             "", "line longer"},
            // Each stale nonce allows one more Digest answer; the tunnel
            // still gives up after eight requests in all.
            {"407 Digest with a stale nonce every time",
             std::vector<std::string>(8, "HTTP/1.0 407 Proxy Authentication Required\r\n"
                                         "Proxy-Authenticate: Digest realm=\"kyv\", nonce=\"n\", stale=true\r\n\r\n"),
             true, "407", "Proxy Authentication Required"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> requests;
        TLoopbackPeer proxy(
                [&](TPeerConn& c) {
                    // The request is stored before the answer is chosen, so size() - 1 is the
                    // index of the current connection: the first gets answers[0].
                    requests.push_back(ReadRequest(c));
                    c.Write(r.answers[requests.size() - 1]);
                    c.ClientClosed(5000);
                },
                static_cast<int>(r.answers.size()));
        UseProxy(proxy.Port(), r.auth);
        kyvsession::TTestHost host;
        TIdBaseClient client(&host);
        client.Host = "kyv.example";
        client.Port = 12800;
        // Stays empty if ConnectToServer returns normally, which is how the check below tells an
        // opened tunnel from a refused one.
        std::string error;
        try {
            client.ConnectToServer();
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(proxy.Finish(), "");
        ASSERT_FALSE(error.empty()) << "the tunnel should have failed";
        // With a start position of 0, rfind can match only at the very beginning, so "407" further
        // inside the text does not count.
        EXPECT_EQ(error.rfind(r.error_start, 0), 0u) << error;
        EXPECT_NE(error.find(r.error_part), std::string::npos) << error;
        // A fatal check, because requests[1] is indexed below.
        ASSERT_EQ(requests.size(), r.answers.size());
        // Only the repeated Basic row has two answers; the others have one or eight.
        if (r.answers.size() == 2) {
            // Basic is tried once, with the colons gone from the user name.
            EXPECT_NE(requests[1].find("Proxy-Authorization: Basic YWJjOnB3\r\n"), std::string::npos)
                    << requests[1];
            // The log shows that a value went, never the value.
            const std::string log = host.AllLog();
            EXPECT_EQ(log.find("YWJjOnB3"), std::string::npos) << log;
            // Proves the header was logged at all; without it, the check above would also pass on
            // an empty log.
            EXPECT_NE(log.find("Proxy-Authorization: ***"), std::string::npos) << log;
        }
    }
}

}  // namespace
