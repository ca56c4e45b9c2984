// THttpSession against a loopback web server (Python's http.server with a
// handler of our own, so it speaks HTTP/1.1 keep-alive and can send slow,
// short and chunked bodies).
#include "platform/http/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/core/cp1251.h"
#include "platform/core/tests/free_port.h"
#include "platform/http/tests/py_server.h"

namespace {

// The common pages, plus a redirect, chunked bodies and a page that closes
// its connection; the same pages over TLS on a second port.
const std::string kServerScript = std::string(kyvtest::kPyPagesScript) + R"PY(
import ssl, threading

class Handler(PagesHandler):
    def do_GET(self):
        p = self.path
        if self.common_page(p):
            pass
        elif p == "/redirect":
            self.reply(302, "Found", b"moved", [("Location", "/hello")])
        elif p.startswith("/chunked/"):
            n = int(p[9:])
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            while n > 0:
                k = min(n, 1000)
                self.wfile.write(b"%x\r\n" % k + b"y" * k + b"\r\n")
                n -= k
            self.wfile.write(b"0\r\n\r\n")
        elif p == "/close":
            self.reply(200, "OK", b"bye", [("Connection", "close")])
            self.close_connection = True
        else:
            self.reply(200, "OK", ("%s\n%s" % (p, self.headers.get("User-Agent", ""))).encode())

# The same pages over TLS with a self-signed certificate for 127.0.0.1.
tls = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
tls.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain("cert.pem", "key.pem")
tls.socket = context.wrap_socket(tls.socket, server_side=True)
threading.Thread(target=tls.serve_forever, daemon=True).start()

serve(http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler), tls)
)PY";

// Runs one web server for the whole suite: gtest calls the two static functions once, before the
// first test and after the last. State the server keeps is therefore shared between tests, while
// each test makes its own THttpSession.
class HttpSessionTest : public ::testing::Test {
protected:
    // The order matters: the script loads cert.pem and key.pem by relative name as it starts, so
    // the directory and then the certificate must exist before Start. A failed ASSERT returns from
    // here at once and skips the later steps.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(web_.MakeDir("http"));
        // -nodes leaves the key without a passphrase, so the server can load it unattended. The
        // address is also given as a subjectAltName because clients match an IP address against
        // that entry.
        ASSERT_EQ(std::system(("cd '" + web_.dir + "' && openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                               "-addext subjectAltName=IP:127.0.0.1 -keyout key.pem -out cert.pem 2>/dev/null")
                                  .c_str()),
                  0);
        // The 2 stands for the two servers the script passes to serve(): the plain one first, the
        // TLS one second, which is the order Port() and TlsPort() index.
        ASSERT_TRUE(web_.Start(kServerScript, 2)) << "the loopback web server did not start";
    }

    static void TearDownTestSuite()
    {
        const std::string error = web_.Stop();
        if (!error.empty()) ADD_FAILURE() << error;
    }

    static int Port() { return web_.ports[0]; }
    static int TlsPort() { return web_.ports[1]; }   // same pages over TLS, self-signed certificate

    // The path is appended as it stands, without adding a slash: an empty path gives a URL that
    // ends after the port, which one row of Responses relies on.
    static std::string Url(const std::string& path)
    {
        return "http://127.0.0.1:" + std::to_string(Port()) + path;
    }

    static inline kyvtest::TPyWebServer web_;
};

int ClosedPort() { return FreeLoopbackPort(); }

// One request and what it must give. Status, status text and content length are checked for failed
// results too, since TooLarge and Truncated arise only after the headers have arrived.
struct ResponseRow {
    const char* name;
    std::string path;
    uint64_t cap;
    bool follow;
    THttpResult result;
    long status;
    std::string status_text;
    std::string body;             // checked when result is Ok
    std::string header;           // checked when not empty
    std::string header_value;
    // The length the server announced, not what arrived: /short expects 1000 although its body is
    // cut off, and a chunked answer, which announces none, expects -1.
    int64_t content_length;
};

// All rows run on one session, so this also checks that a row ending in TooLarge or Truncated
// leaves nothing behind that spoils the next request.
TEST_F(HttpSessionTest, Responses)
{
    const uint64_t big = 1 << 20;
    // The cap is inclusive: 5000 bytes pass a cap of 5000 and 5001 do not. /chunked/5001 arrives
    // as five chunks of 1000 and one of 1, so without an announced length only the last chunk
    // crosses the cap. The two spellings of X-Kyv-Test check that header lookup ignores case. The
    // row without a path gets "/", a newline and an empty agent back, 2 bytes.
    const ResponseRow rows[] = {
        {"empty body", "/empty", big, false, THttpResult::Ok, 200, "OK", "", "", "", 0},
        {"body with headers", "/hello", big, false, THttpResult::Ok, 200, "OK", "hello, world", "x-kyv-TEST", "one",
         12},
        {"404 keeps its status text", "/missing", big, false, THttpResult::Ok, 404, "Nothing Here", "no page", "", "",
         7},
        {"redirect not followed", "/redirect", big, false, THttpResult::Ok, 302, "Found", "moved", "Location",
         "/hello", 5},
        {"redirect followed on request", "/redirect", big, true, THttpResult::Ok, 200, "OK", "hello, world",
         "X-Kyv-Test", "one", 12},
        {"body exactly at the cap", "/size/5000", 5000, false, THttpResult::Ok, 200, "OK", std::string(5000, 'x'), "",
         "", 5000},
        {"announced body one past the cap", "/size/5001", 5000, false, THttpResult::TooLarge, 200, "OK", "", "", "",
         5001},
        {"chunked body exactly at the cap", "/chunked/5000", 5000, false, THttpResult::Ok, 200, "OK",
         std::string(5000, 'y'), "Transfer-Encoding", "chunked", -1},
        {"chunked body one past the cap", "/chunked/5001", 5000, false, THttpResult::TooLarge, 200, "OK", "", "", "",
         -1},
        {"body shorter than announced", "/short", big, false, THttpResult::Truncated, 200, "OK", "", "", "", 1000},
        {"url without a path asks for /", "", big, false, THttpResult::Ok, 200, "OK", "/\n", "", "", 2},
    };
    THttpSession session;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Options start from their defaults in each row, so a cap or redirect setting from the row
        // before cannot carry over.
        THttpOptions o;
        o.max_body_bytes = r.cap;
        o.follow_redirects = r.follow;
        session.SetOptions(o);
        std::string body;
        THttpResult result = session.GetText(Url(r.path), &body);
        const THttpResponse& resp = session.Response();
        EXPECT_EQ(result, r.result) << session.LastError();
        EXPECT_EQ(resp.status_code, r.status);
        EXPECT_EQ(resp.status_text, r.status_text);
        EXPECT_EQ(resp.content_length, r.content_length);
        // An ASSERT rather than an EXPECT, because the next check indexes the first element. That
        // element is the status line, and its first 9 characters are the protocol version and a
        // blank.
        ASSERT_FALSE(resp.headers.empty());
        EXPECT_EQ(resp.headers[0].substr(0, 9), "HTTP/1.1 ");
        if (!r.header.empty()) {
            EXPECT_EQ(resp.Header(r.header), r.header_value);
        }
        if (r.result == THttpResult::Ok) {
            EXPECT_EQ(body, r.body);
            EXPECT_EQ(resp.received, r.body.size());
            EXPECT_EQ(session.LastError(), "");
        } else {
            // After a failure the body may hold a part of what came. Its content is left open;
            // only the cap bounds its size.
            EXPECT_LE(body.size(), r.cap);
            EXPECT_NE(session.LastError(), "");
        }
        // The message has to name the limit that was hit, for example "5000".
        if (r.result == THttpResult::TooLarge) {
            EXPECT_NE(session.LastError().find(std::to_string(r.cap)), std::string::npos) << session.LastError();
        }
    }
    THttpOptions o;
    session.SetOptions(o);
    std::string body;
    ASSERT_EQ(session.GetText(Url("/hello"), &body), THttpResult::Ok);
    EXPECT_EQ(session.Response().content_type, "text/plain; charset=windows-1251");
}

// What reaches the server: the path percent-encoded as UTF-8, the agent.
TEST_F(HttpSessionTest, RequestAsSent)
{
    struct Row {
        const char* name;
        std::string path;     // windows-1251
        std::string agent;
        std::string echoed;   // path and agent as the server saw them
    };
    // Each Cyrillic letter is one byte in windows-1251 and two in UTF-8, so the first letter of
    // the path becomes %D0%BF and the blank %20. Without an agent the echo ends right after the
    // newline, because the handler substitutes an empty string for a missing header.
    const Row rows[] = {
        {"plain path, no agent", "/a/b?x=1", "", "/a/b?x=1\n"},
        {"cyrillic path and blank", W("/папка/ф айл"), "Mozilla/3.0 (compatible)",
         "/%D0%BF%D0%B0%D0%BF%D0%BA%D0%B0/%D1%84%20%D0%B0%D0%B9%D0%BB\nMozilla/3.0 (compatible)"},
    };
    THttpSession session;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        THttpOptions o;
        o.user_agent = r.agent;
        session.SetOptions(o);
        std::string body;
        ASSERT_EQ(session.GetText(Url(r.path), &body), THttpResult::Ok) << session.LastError();
        EXPECT_EQ(body, r.echoed);
    }
}

// One session keeps its connection between requests to the same server.
TEST_F(HttpSessionTest, ConnectionReuse)
{
    struct Row {
        const char* name;
        std::string first, second;
        // 0 when the second request must travel over the kept connection, 1 when it has to open
        // another.
        long second_new_connections;
    };
    const Row rows[] = {
        {"two paths of one server", "/hello", "/empty", 0},
        {"after an error status", "/missing", "/hello", 0},
        {"server closed the first connection", "/close", "/hello", 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // A new session for each row, so that the first request has no connection to reuse and
        // must count exactly 1.
        THttpSession session;
        std::string body;
        ASSERT_EQ(session.GetText(Url(r.first), &body), THttpResult::Ok) << session.LastError();
        EXPECT_EQ(session.Response().new_connections, 1);
        ASSERT_EQ(session.GetText(Url(r.second), &body), THttpResult::Ok) << session.LastError();
        EXPECT_EQ(session.Response().new_connections, r.second_new_connections);
    }
}

// Abort from another thread ends a download in the body and one still
// waiting for its headers; the session works again afterwards.
TEST_F(HttpSessionTest, AbortFromAnotherThread)
{
    struct Row {
        const char* name;
        std::string path;
        bool wait_for_body;   // abort after the first body bytes
    };
    const Row rows[] = {
        {"during a slow body", "/slow", true},
        {"before any answer", "/stall", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        THttpSession session;
        THttpOptions o;
        o.total_timeout_ms = 30000;   // a broken abort fails instead of hanging
        // A cap of 1 GiB keeps the size limit from ending the slow body before the abort does.
        o.max_body_bytes = 1ull << 30;
        session.SetOptions(o);
        std::atomic<uint64_t> got{0};
        // Lets the aborter leave its polling loop when Get returns without having delivered a
        // byte; otherwise the join below would wait forever.
        std::atomic<bool> done{false};
        std::thread aborter([&] {
            if (r.wait_for_body) {
                while (got.load() == 0 && !done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            } else {
                // No callback marks this moment, so a fixed 200 ms gives the request time to be
                // sent and to be waiting for headers.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            session.Abort();
        });
        // The callback runs while the aborter polls the counter, hence the atomic. It accepts
        // every block, so it never asks for the transfer to stop.
        THttpResult result = session.Get(Url(r.path), [&](const char*, size_t n) {
            got += n;
            return true;
        });
        // Must come before the join, since the aborter may still be looping on this flag.
        done = true;
        aborter.join();
        EXPECT_EQ(result, THttpResult::Aborted) << session.LastError();
        EXPECT_NE(session.LastError(), "");
        if (r.wait_for_body) {
            EXPECT_GT(got.load(), 0u);
            // The upper bound of 100 MiB shows that the download was cut short and did not run on
            // towards the cap.
            EXPECT_LT(got.load(), 100u * 1024 * 1024);
        }
        // Same session and same options, with no reset in between: an earlier abort must not
        // cancel a later request.
        std::string body;
        EXPECT_EQ(session.GetText(Url("/hello"), &body), THttpResult::Ok) << session.LastError();
        EXPECT_EQ(body, "hello, world");
    }
}

// Requests that fail before any HTTP answer exists, so the status stays 0 and the body empty. The
// error text must contain a part that points to the cause.
TEST_F(HttpSessionTest, Failures)
{
    struct Row {
        const char* name;
        std::string url;
        std::string error_part;   // the error text contains it
    };
    const int closed = ClosedPort();
    // A port of 0 means that none was found, and the closed port row would then test nothing
    // useful.
    ASSERT_NE(closed, 0);
    const Row rows[] = {
        {"empty url", "", "no URL"},
        {"closed port", "http://127.0.0.1:" + std::to_string(closed) + "/x", std::to_string(closed)},
        {"scheme other than http", "ftp://127.0.0.1:" + std::to_string(Port()) + "/x", "ftp"},
        {"tls to a plain server", "https://127.0.0.1:" + std::to_string(Port()) + "/hello", "SSL"},
        {"self-signed certificate refused", "https://127.0.0.1:" + std::to_string(TlsPort()) + "/hello",
         "certificate"},
    };
    THttpSession session;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::string body;
        EXPECT_EQ(session.GetText(r.url, &body), THttpResult::Failed);
        EXPECT_NE(session.LastError().find(r.error_part), std::string::npos) << session.LastError();
        EXPECT_EQ(session.Response().status_code, 0);
        EXPECT_EQ(body, "");
    }
}

TEST(HttpUrl, WireForm)
{
    struct Row {
        const char* name;
        std::string in;   // windows-1251
        std::string out;
    };
    // Percent signs pass through, so %20 does not turn into %2520. The host is converted to UTF-8
    // but not percent-encoded, unlike the user part and the path. The explicit length 14 covers
    // the 12 printable characters and the two control bytes.
    const Row rows[] = {
        {"empty", "", ""},
        {"ascii kept, percent kept", "http://h:80/a%20b?q=1&r=~#f", "http://h:80/a%20b?q=1&r=~#f"},
        {"no path", "http://h", "http://h"},
        {"first and last cp1251 letters", W("http://h/А?я"), "http://h/%D0%90?%D1%8F"},
        {"controls, blank and DEL", std::string("http://h/a b\x01\x7f", 14), "http://h/a%20b%01%7F"},
        {"cyrillic host stays utf-8", W("http://пример.рф/ё"), "http://" + cp1251_to_utf8(W("пример.рф")) + "/%D1%91"},
        {"user part encoded", W("http://юз:p@h/"), "http://%D1%8E%D0%B7:p@h/"},
        {"no scheme", W("/я"), "/%D1%8F"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(HttpWireUrl(r.in), r.out);
    }
}

TEST(HttpUrl, Redact)
{
    struct Row {
        const char* name;
        std::string in, out;
    };
    // The password runs from the colon after the user to the last at sign before the path: in
    // u:a@b@h it is a@b, so no piece of it remains. An at sign in the query does not count. An
    // empty password is masked as well, so the output looks the same whether or not one was set.
    const Row rows[] = {
        {"empty", "", ""},
        {"no user", "http://h/p?a@b", "http://h/p?a@b"},
        {"user without password", "http://u@h/", "http://u@h/"},
        {"password hidden", "http://u:secret@h:8080/p", "http://u:***@h:8080/p"},
        {"empty password", "http://u:@h", "http://u:***@h"},
        {"at sign in password", "https://u:a@b@h/x", "https://u:***@h/x"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(HttpRedactUrl(r.in), r.out);
    }
}

}  // namespace
