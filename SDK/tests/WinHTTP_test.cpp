// TWinHTTP and TWinHTTPThread against a loopback web server: Python's
// http.server with a handler of our own that also plays an HTTP proxy
// asking for Basic credentials.
#include "SDK/WinHTTP.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/core/cp1251.h"
#include "platform/core/tests/free_port.h"
#include "platform/http/tests/py_server.h"

namespace {

// Paths starting with "http://" are proxy requests: without a
// Proxy-Authorization header they get 407, with one the page echoes it.
// Every proxy request's header is noted; "/proxylog" answers the notes and
// clears them.
const std::string kServerScript = std::string(kyvtest::kPyPagesScript) + R"PY(
import threading

proxy_log = []
lock = threading.Lock()

class Handler(PagesHandler):
    def do_GET(self):
        p = self.path
        if p.startswith("http://"):
            auth = self.headers.get("Proxy-Authorization", "")
            with lock:
                proxy_log.append(auth or "-")
            if not auth:
                self.reply(407, "Proxy Authentication Required", b"who are you",
                           [("Proxy-Authenticate", 'Basic realm="kyv"')])
            else:
                self.reply(200, "OK", ("proxied %s %s" % (p, auth)).encode())
        elif p == "/proxylog":
            with lock:
                text = ",".join(proxy_log)
                del proxy_log[:]
            self.reply(200, "OK", text.encode())
        elif not self.common_page(p):
            self.reply(200, "OK", ("%s|%s" % (p, self.headers.get("User-Agent", ""))).encode())

serve(http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler))
)PY";

// One server process serves the whole suite, so its proxy notes outlive a single test. A test that
// compares them has to empty them first.
class WinHTTPTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(web_.MakeDir("winhttp"));
        ASSERT_TRUE(web_.Start(kServerScript, 1)) << "the loopback web server did not start (python3 missing?)";
    }

    static void TearDownTestSuite()
    {
        const std::string error = web_.Stop();
        if (!error.empty()) ADD_FAILURE() << error;
    }

    static int Port() { return web_.ports[0]; }

    // The path is appended as it stands, which lets the rows build unusual addresses: "" ends
    // right after the port and "?a=1" puts a query there without a slash.
    static std::string Url(const std::string& path, const std::string& host = "127.0.0.1")
    {
        return "http://" + host + ":" + std::to_string(Port()) + path;
    }

    // Reading empties the server's notes, so two calls in a row give the text and then "". The
    // client here has no proxy set, so its own request arrives as a plain path and is not noted.
    static std::string ProxyLog()
    {
        TWinHTTP http;
        std::string text;
        EXPECT_TRUE(http.GetText(Url("/proxylog"), text)) << http.LastError();
        return text;
    }

    static inline kyvtest::TPyWebServer web_;
};

int ClosedPort() { return FreeLoopbackPort(); }

TEST_F(WinHTTPTest, StatusHeadersAndErrors)
{
    struct Row {
        const char* name;
        std::string url;
        bool ok;
        // 0 when no answer arrived, as for an address that is refused before connecting or a
        // closed port. A download can fail with 200 here when the headers came but the body was
        // cut short or too long.
        int status;
        std::string error;  // LastError(); "*" any non-empty text
        std::string body;   // checked when ok
    };
    const int closed = ClosedPort();
    // The server's fallback page answers "path|User-Agent", so these rows check the requested path
    // and the client's default agent in one comparison.
    const std::string agent = "Mozilla/3.0 (compatible)";
    const Row rows[] = {
        {"empty url", "", false, 0, W("Не задан Url"), ""},
        {"url without a path asks for /", Url(""), true, 200, "", "/|" + agent},
        {"query without a path", Url("?a=1"), true, 200, "", "/?a=1|" + agent},
        {"fragment not sent", Url("/p#frag"), true, 200, "", "/p|" + agent},
        {"empty body", Url("/empty"), true, 200, "", ""},
        {"body with headers", Url("/hello"), true, 200, "", "hello, world"},
        {"404 gives the server's status text", Url("/missing"), false, 404, "Nothing Here", ""},
        {"body shorter than its length: no error text", Url("/short"), false, 200, "", ""},
        {"scheme other than http", "ftp://127.0.0.1/x", false, 0, W("Не удалось разобрать Url"), ""},
        {"no scheme", "127.0.0.1/x", false, 0, W("Не удалось разобрать Url"), ""},
        {"port past 65535", "http://127.0.0.1:65536/", false, 0, W("Не удалось разобрать Url"), ""},
        {"port 0", "http://127.0.0.1:0/", false, 0, W("Не удалось разобрать Url"), ""},
        {"no host", "http:///x", false, 0, W("Не задан Host"), ""},
        {"closed port", "http://127.0.0.1:" + std::to_string(closed) + "/", false, 0, "*", ""},
        {"body past the cap", Url("/size/70000"), false, 200, "*", ""},
        {"body at the cap", Url("/size/65536"), true, 200, "", std::string(65536, 'x')},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TWinHTTP http;
        // The cap is inclusive: the row with 65536 bytes passes whole, the one with 70000 fails
        // although its status is 200.
        http.MaxBodyBytes = 65536;
        int progress = 0;
        // The event keeps a pointer to this object, so the counter and the number behind it have
        // to live until Get returns.
        struct TCounter {
            int* n;
            void Tick(TObject*) { ++*n; }
        } counter{&progress};
        http.OnProgress = TNotifyEvent(&counter, &TCounter::Tick);
        std::string stream;
        EXPECT_EQ(http.Get(r.url, stream), r.ok) << http.LastError();
        EXPECT_EQ(http.StatusCode(), r.status);
        if (r.error == "*") {
            EXPECT_NE(http.LastError(), "");
        } else {
            EXPECT_EQ(http.LastError(), r.error);
        }
        if (r.ok) {
            EXPECT_EQ(stream, r.body);
            EXPECT_EQ(http.Received(), static_cast<int64_t>(r.body.size()));
            EXPECT_TRUE(http.HasContentLength());
            EXPECT_EQ(http.ContentLength(), static_cast<int64_t>(r.body.size()));
            // Progress is reported at least once even without body bytes, and at least twice when
            // there are some.
            EXPECT_GE(progress, r.body.empty() ? 1 : 2);
        }
        // Without a status there are no headers to look at. Entry 0 is the status line, and 13
        // characters cover the version, the code and the blank after it: "HTTP/1.1 404 " is 9 + 3
        // + 1. The reason text that follows is left out of the comparison.
        if (r.status != 0) {
            ASSERT_GT(http.Headers().Count(), 1);
            EXPECT_EQ(http.Headers()[0].substr(0, 13), "HTTP/1.1 " + std::to_string(r.status) + " ");
        }
    }

    TWinHTTP http;
    // Starts non-empty to show that a successful GetText replaces the text instead of appending to
    // it.
    std::string text = "untouched";
    ASSERT_TRUE(http.GetText(Url("/hello"), text));
    EXPECT_EQ(text, "hello, world");
    EXPECT_EQ(http.ContentType(), "text/plain; charset=windows-1251");
    EXPECT_NE(http.Headers().IndexOf("X-Kyv-Test: one"), -1);
    EXPECT_EQ(http.Path(), "/hello");
    EXPECT_EQ(http.Port(), Port());
    EXPECT_EQ(http.Scheme(), kSchemeHttp);
    // A failed GetText leaves the caller's text alone, so the page from the call before is still
    // there.
    EXPECT_FALSE(http.GetText(Url("/missing"), text));
    EXPECT_EQ(text, "hello, world");
}

// Two paths of one server share the connection; another host closes it and
// opens a new one.
TEST_F(WinHTTPTest, ConnectionReuse)
{
    struct Row {
        const char* name;
        std::string url;
        // Counts over the client's whole life, while the next field counts for one call. The
        // return to the first host therefore expects 3 and 1: the earlier connection to it was not
        // kept while the other host was in use.
        int prepared;   // ConnectionsPrepared() after the call
        long opened;    // NewConnections() of the call
    };
    const Row rows[] = {
        {"first call opens", Url("/hello"), 1, 1},
        {"another path of the same server", Url("/empty"), 1, 0},
        {"after an error status", Url("/missing"), 1, 0},
        {"same server again", Url("/hello"), 1, 0},
        {"another host name", Url("/hello", "localhost"), 2, 1},
        {"back to the first host", Url("/hello"), 3, 1},
    };
    // One client for all rows, so their order matters: each expected count builds on the
    // connections made by the rows before it.
    TWinHTTP http;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string stream;
        http.Get(r.url, stream);
        // The result of Get is ignored because the 404 row fails by design; what counts is that
        // the server answered, so the connection was really used.
        EXPECT_EQ(http.StatusCode() / 100 == 2 || http.StatusCode() == 404, true) << http.LastError();
        EXPECT_EQ(http.ConnectionsPrepared(), r.prepared);
        EXPECT_EQ(http.NewConnections(), r.opened);
        EXPECT_TRUE(http.Connected());
    }
    // Close drops the connection and also resets the status of the last answer to 0.
    http.Close();
    EXPECT_FALSE(http.Connected());
    EXPECT_EQ(http.StatusCode(), 0);
}

// An HTTP proxy answering 407: with a proxy user the request is sent once
// more with the credentials, and only once.
TEST_F(WinHTTPTest, ProxyAuthenticationRetry)
{
    ProxyLog();  // start from an empty log
    struct Row {
        const char* name;
        std::string user, password;
        bool ok;
        int status;
        std::string error;
        // One entry per request, joined by commas, with "-" for a request without the header.
        // "-,Basic ..." therefore means two requests: the first without credentials, the repeat
        // with them. A third entry would show a second repeat.
        std::string log;  // the proxy's notes of the Proxy-Authorization header
    };
    const Row rows[] = {
        {"no proxy user: the 407 stands", "", "", false, 407, "Proxy Authentication Required", "-"},
        {"proxy user: one repeat with credentials", "user", "pw", true, 200, "",
         "-,Basic dXNlcjpwdw=="},
        {"cyrillic password as its bytes", "u", W("пароль"), true, 200, "", "-,Basic dTrv4PDu6/w="},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TWinHTTP http;
        http.ProxyHost = "127.0.0.1";
        http.ProxyPort = static_cast<uint16_t>(Port());
        http.ProxyKind = kHttpProxyHttp;
        http.ProxyUser = r.user;
        http.ProxyPassword = r.password;
        std::string stream;
        // Names under .invalid never resolve in DNS, so this succeeds only if the client hands the
        // full address to the proxy and does not look up the host itself.
        EXPECT_EQ(http.Get("http://kyv.invalid/page", stream), r.ok) << http.LastError();
        EXPECT_EQ(http.StatusCode(), r.status);
        EXPECT_EQ(http.LastError(), r.error);
        if (r.ok) {
            // rfind with position 0 can match only at the start, which makes this a prefix test.
            // The credentials after it are compared through the log below.
            EXPECT_EQ(stream.rfind("proxied http://kyv.invalid/page Basic ", 0), 0u) << stream;
        }
        // This also empties the notes, so the next row starts from a clean log.
        EXPECT_EQ(ProxyLog(), r.log);
    }
}

// Close from another thread ends a running download without an error
// text; the thread's destructor does the same for a download that waits.
TEST_F(WinHTTPTest, AbortFromAnotherThread)
{
    struct Row {
        const char* name;
        std::string path;
        bool waitForBody;      // abort after the first body bytes
        bool byDestructor;     // abort by destroying the thread
    };
    const Row rows[] = {
        {"close during a slow body", "/slow", true, false},
        {"close before any answer", "/stall", false, false},
        {"destroying the thread while it waits", "/stall", false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TWinHTTP client;
        // A cap of 1 GiB keeps the size limit from ending the slow download before the abort does.
        client.MaxBodyBytes = 1ull << 30;
        // Atomic because the download thread sets it while the test's thread polls it.
        std::atomic<bool> got{false};
        struct TFlag {
            std::atomic<bool>* got;
            void Tick(TObject*) { got->store(true); }
        } flag{&got};
        client.OnProgress = TNotifyEvent(&flag, &TFlag::Tick);
        bool terminated = false;
        struct TEnd {
            bool* done;
            void End(TObject*) { *done = true; }
        } end{&terminated};
        // The thread works on a client it does not own. The client, the flags and the handler
        // objects are declared before it, so they are destroyed after it and its callbacks never
        // meet a dead object.
        auto thread = std::make_unique<TWinHTTPThread>(Url(r.path), &client);
        thread->OnTerminate = TNotifyEvent(&end, &TEnd::End);
        thread->Start();
        if (r.waitForBody) {
            while (!got.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } else {
            // A stalled answer gives no event to wait for, so a fixed 200 ms lets the thread get
            // into its request.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        if (r.byDestructor) {
            // The destructor has to end the waiting download by itself; no Close is called in this
            // row.
            thread.reset();
            EXPECT_FALSE(terminated);  // the destructor cleared the handler
            continue;
        }
        // Called while the other thread is still inside the download. WaitFor then returns only
        // once that thread has ended, so the checks below read settled values.
        client.Close();
        thread->WaitFor();
        EXPECT_TRUE(terminated);
        EXPECT_TRUE(thread->Failed());
        EXPECT_FALSE(thread->Running());
        // An abort counts as failed but leaves no error text, so Aborted is what tells it from
        // other failures.
        EXPECT_EQ(client.LastError(), "");
        EXPECT_TRUE(client.Aborted());
        EXPECT_LT(thread->Stream().size(), 100u * 1024 * 1024);
        // Bytes received before the abort stay in the stream; the stalled row has none. The limit
        // above shows that the slow body was cut early, far below the cap.
        EXPECT_EQ(!thread->Stream().empty(), r.waitForBody);
    }
}

// The thread's own client and stream; its termination handler runs on the
// main thread.
TEST_F(WinHTTPTest, ThreadDownloads)
{
    struct Row {
        const char* name;
        std::string path;
        bool failed;
        // Compared for failed rows too: the body of a 404 answer still reaches the thread's
        // stream, next to the server's status text as the error.
        std::string body;
        std::string error;
    };
    const Row rows[] = {
        {"page", "/hello", false, "hello, world", ""},
        {"missing page", "/missing", true, "no page", "Nothing Here"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TWinHTTPThread thread(Url(r.path));
        // The results are copied inside the handler, so the checks show what a handler can already
        // read when it is called.
        struct TEnd {
            bool done = false;
            bool onMain = false;
            std::string body, error;
            bool failed = false;
            void End(TObject* sender)
            {
                auto* t = static_cast<TWinHTTPThread*>(sender);
                done = true;
                onMain = IsMainThread();
                body = t->Stream();
                failed = t->Failed();
                error = t->Client()->LastError();
            }
        } end;
        thread.OnTerminate = TNotifyEvent(&end, &TEnd::End);
        thread.Start();
        // The handler is delivered to the main thread, which has to keep calling CheckSynchronize
        // for it to run. With a 10 ms wait in each of 3000 rounds, a lost notification fails the
        // test after about 30 seconds instead of hanging it.
        for (int i = 0; i < 3000 && !end.done; ++i) CheckSynchronize(10);
        ASSERT_TRUE(end.done);
        EXPECT_TRUE(end.onMain);
        EXPECT_EQ(end.body, r.body);
        EXPECT_EQ(end.failed, r.failed);
        EXPECT_EQ(end.error, r.error);
    }
}

// A blank becomes "+", while ASCII letters, digits and "_" stay. The other bytes in the rows
// become "%" and two upper-case hex digits. The text is taken byte by byte in windows-1251, so the
// Cyrillic letter in the third row is the single byte FF.
TEST(WinHTTP, UrlEncodeForm)
{
    struct Row {
        const char* name;
        std::string in, out;
    };
    // The last row passes its length explicitly, because a string built from the bare literal
    // would stop at the leading NUL.
    const Row rows[] = {
        {"empty", "", ""},
        {"kept characters", "09AZaz_", "09AZaz_"},
        {"blank, dot and a cyrillic letter", W("a b.я"), "a+b%2E%FF"},
        {"dash and tilde escaped", "-~", "%2D%7E"},
        {"percent and plus", "%+", "%25%2B"},
        {"nul and top byte", std::string("\0\x80", 2), "%00%80"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(UrlEncodeForm(r.in), r.out);
    }
}

}  // namespace
