// The connection's socket on loopback: connect failures, read time-outs, a
// close from another thread, the SOCKS handshakes against a scripted proxy,
// and how each failure becomes a job's error kind, code and text.
#include "session/TcpSocket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "platform/core/cp1251.h"
#include "session/IdBaseClient.h"
#include "session/Jobs.h"
#include "session/tests/loopback_peer.h"
#include "platform/core/tests/free_port.h"

namespace {

using kyvsession::TLoopbackPeer;
using kyvsession::TPeerConn;

// The job error an exception turns into.
struct TOutcome {
    TErrorKind kind;
    // 0 when nothing was thrown; -1 marks an error without a number of its own, so esNone with -1
    // is still a failure.
    int code;
    std::string text;
};

// Runs f and lets a fresh TJob classify what it throws. Catching by reference keeps the
// exception's dynamic type, which SetErrorFromException needs to tell the classes apart. When f
// returns normally the job stays untouched, and the success rows below expect that as esNone and
// 0.
TOutcome Classify(const std::function<void()>& f)
{
    TJob job;
    try {
        f();
    } catch (const std::exception& e) {
        job.SetErrorFromException(e);
    }
    return {job.ErrorKind(), job.ErrorCode(), job.ErrorText()};
}

// The refusal row holds only while nobody listens on this port.
int ClosedPort() { return FreeLoopbackPort(); }

TEST(SetErrorFromException, EveryExceptionClass)
{
    struct Row {
        const char* name;
        std::function<void()> raise;
        TErrorKind kind;
        int code;
        const char* text;  // UTF-8
    };
    // The "x" messages must not show up in the result: for those rows the text comes from the
    // class and code. In the last row the exception's own message becomes the text.
    const Row rows[] = {
            {"read time-out", [] { throw TReadTimeOutException(); }, esUser, 7, "Истекло время выполнения операции"},
            {"socket error 10061", [] { throw ESocketError(10061, "x"); }, esClient, 10061, "сервер не отвечает"},
            {"host not found", [] { throw ESocketError(11001, "x"); }, esClient, 11001, "Нет соединения с сервером"},
            {"SOCKS4 refused", [] { throw ESocksError(91, "x"); }, esProxy, 91, "SOCKS4: Запрос отклонен SOCKS сервером"},
            {"SOCKS5 credentials", [] { throw ESocksError(10, "x"); }, esProxy, 10, "SOCKS5: Неверный логин/пароль"},
            {"other SOCKS error", [] { throw ESocksError(-1, "x"); }, esProxy, -1, "Неизвестная ошибка SOCKS сервера"},
            {"oversized body", [] { throw EProtocolError("x"); }, esUser, 2, "Неверный формат команды"},
            {"server's C_END", [] { throw TEndWorkException(17); }, esServer, 17, "Уже работает клиент с таким id"},
            {"peer closed", [] { throw EConnClosedGracefully(); }, esNone, -1, "Connection Closed Gracefully."},
            {"anything else", [] { throw Exception("407 Proxy Authentication Required"); }, esNone, -1,
             "407 Proxy Authentication Required"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const TOutcome o = Classify(r.raise);
        EXPECT_EQ(o.kind, r.kind);
        EXPECT_EQ(o.code, r.code);
        EXPECT_EQ(o.text, W(r.text));
    }
}

TEST(TcpSocket, ConnectFailures)
{
    struct Row {
        const char* name;
        std::string host;
        int port;
        int code;
    };
    // An empty host and port 0 share the host-not-found code; the third row is the one that
    // expects a refusal.
    const Row rows[] = {
            {"no host", "", 12800, kSockErrHostNotFound},
            {"port 0", "127.0.0.1", 0, kSockErrHostNotFound},
            {"nobody listens", "127.0.0.1", ClosedPort(), kSockErrConnRefused},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TTcpSocket s;
        const TOutcome o = Classify([&] { s.Connect(r.host, r.port); });
        EXPECT_EQ(o.kind, esClient);
        EXPECT_EQ(o.code, r.code);
        EXPECT_FALSE(s.Connected());
    }
}

// A read that gets nothing ends with "read timeout"; a close from another
// thread wakes a read that waits, and writes fail after it.
TEST(TcpSocket, TimeOutAndCloseFromAnotherThread)
{
    // The peer sends nothing and waits for our close, so both reads below find no data.
    TLoopbackPeer peer([](TPeerConn& c) { c.ClientClosed(10000); });
    TTcpSocket s;
    s.Connect("127.0.0.1", peer.Port());
    char b[4];
    EXPECT_THROW(s.ReadExact(b, 4, 50), TReadTimeOutException);
    // The 100 ms delay lets the main thread enter the second read first; without it Close could
    // run before there is a waiting read to wake.
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        s.Close();
    });
    // The limit is far longer than the delay, so a read that Close failed to wake would end in the
    // time-out exception and fail here. EXPECT rather than ASSERT matters: returning early would
    // destroy a joinable thread and terminate the program.
    EXPECT_THROW(s.ReadExact(b, 4, 30000), EConnClosedGracefully);
    closer.join();
    EXPECT_FALSE(s.Connected());
    const TOutcome o = Classify([&] { s.WriteAll("x"); });
    EXPECT_EQ(o.kind, esClient);
    EXPECT_EQ(peer.Finish(), "");
}

// SOCKS handshakes against a scripted proxy: the bytes we send and the
// error each refusal gives.
TEST(TcpSocket, SocksHandshakes)
{
    struct Row {
        const char* name;
        int version;
        bool auth;
        std::function<void(TPeerConn&)> proxy;
        TErrorKind kind;
        int code;
    };
    // The length is given because the reply contains NUL bytes, at which a plain C string would
    // end. The bound port in it is 0x3100 = 12544, not the requested 12800, so the client must not
    // insist on a match.
    auto socks5_ok_reply = [](TPeerConn& c) {
        c.Write(std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x31\x00", 10));
    };
    const Row rows[] = {
            {"SOCKS4 granted", 4, true,
             [](TPeerConn& c) {
                 // VN 4, CD 1, port 12800, 127.0.0.1, user id "kyv", NUL
                 if (c.Read(12) != std::string("\x04\x01\x32\x00\x7f\x00\x00\x01kyv\x00", 12))
                     throw std::runtime_error("bad SOCKS4 request");
                 c.Write(std::string("\x00\x5a\x00\x00\x00\x00\x00\x00", 8));
             },
             esNone, 0},
            {"SOCKS4 refused 91", 4, false,
             [](TPeerConn& c) {
                 // Without authentication the user id is empty: eight fixed bytes plus the NUL.
                 c.Read(9);
                 c.Write(std::string("\x00\x5b\x00\x00\x00\x00\x00\x00", 8));
             },
             esProxy, 91},
            {"SOCKS5 with user and password", 5, true,
             [&](TPeerConn& c) {
                 // Two methods are offered, 0 (none) and 2 (user and password); the proxy picks 2,
                 // which leads to the login exchange.
                 if (c.Read(4) != std::string("\x05\x02\x00\x02", 4)) throw std::runtime_error("bad methods");
                 c.Write(std::string("\x05\x02", 2));
                 // Version 1, then each string after its length: 1 + 1 + 3 + 1 + 4 = 10 bytes.
                 if (c.Read(10) != std::string("\x01\x03kyv\x04pass", 10)) throw std::runtime_error("bad login");
                 c.Write(std::string("\x01\x00", 2));
                 if (c.Read(10) != std::string("\x05\x01\x00\x01\x7f\x00\x00\x01\x32\x00", 10))
                     throw std::runtime_error("bad connect");
                 socks5_ok_reply(c);
             },
             esNone, 0},
            {"SOCKS5 wrong password", 5, true,
             [](TPeerConn& c) {
                 c.Read(4);
                 c.Write(std::string("\x05\x02", 2));
                 c.Read(10);
                 // A non-zero status refuses the login. The job's code is 10, not the proxy's own
                 // byte 1.
                 c.Write(std::string("\x01\x01", 2));
             },
             esProxy, 10},
            {"SOCKS5 no acceptable method", 5, false,
             [](TPeerConn& c) {
                 // One method is offered here, so the greeting is a byte shorter than with
                 // authentication.
                 c.Read(3);
                 c.Write(std::string("\x05\xff", 2));
             },
             esProxy, -1},
            {"SOCKS5 connection refused by the target", 5, false,
             [](TPeerConn& c) {
                 c.Read(3);
                 c.Write(std::string("\x05\x00", 2));
                 c.Read(10);
                 // The second byte is the reply code, and it becomes the job's code unchanged.
                 c.Write(std::string("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10));
             },
             esProxy, 5},
            {"SOCKS5 bad address type in the reply", 5, false,
             [](TPeerConn& c) {
                 c.Read(3);
                 c.Write(std::string("\x05\x00", 2));
                 c.Read(10);
                 // Address type 9 has no known length, so the script stops after four bytes. The
                 // client has to give up on the type itself; waiting for an address would not end
                 // as a proxy error.
                 c.Write(std::string("\x05\x00\x00\x09", 4));
             },
             esProxy, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TLoopbackPeer proxy(r.proxy);
        TSocksInfo socks;
        socks.Version = r.version;
        socks.Host = "127.0.0.1";
        socks.Port = proxy.Port();
        // User and password are filled in for every row, so this flag alone separates the rows
        // with login from those without.
        socks.Authenticate = r.auth;
        socks.Username = "kyv";
        socks.Password = "pass";
        TTcpSocket s;
        // Nothing has to listen on 12800: the target is only named in the request, and the
        // scripted proxy answers for it.
        const TOutcome o = Classify([&] { s.ConnectVia(socks, "127.0.0.1", 12800); });
        EXPECT_EQ(o.kind, r.kind) << o.text;
        EXPECT_EQ(o.code, r.code);
        // A refused handshake must leave the socket unconnected, although the TCP connection to
        // the proxy had been made.
        EXPECT_EQ(s.Connected(), r.code == 0);
        s.Close();
        EXPECT_EQ(proxy.Finish(), "");
    }
}

}  // namespace
