// Downloads through real proxies from Debian, each started on a free
// loopback port with a configuration written to a temporary folder: dante
// (SOCKS4 and SOCKS5), microsocks (SOCKS5 with a user and password),
// tinyproxy and squid (HTTP with Basic credentials). The page comes from a
// loopback web server (Python's http.server).
//
// The proxies are installed by scripts/install-deps; a missing one fails
// its test with the package to install.
#include "SDK/WinHTTP.h"
#include "platform/http/tests/proxy_fixture.h"
#include "platform/http/tests/py_server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

using kyvproxy::TProcess;

const std::string kServerScript = std::string(kyvtest::kPyPagesScript) + R"PY(
class Handler(PagesHandler):
    def do_GET(self):
        self.reply(200, "OK", b"hello through " + self.headers.get("X-Kyv-Nothing", "the proxy").encode())

serve(http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler))
)PY";

const std::string kBody = "hello through the proxy";

class WinHTTPProxyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(web_.MakeDir("proxy"));
        // Proxies that drop root read their configuration as another user.
        chmod(web_.dir.c_str(), 0755);
        ASSERT_TRUE(web_.Start(kServerScript, 1)) << "the loopback web server did not start (python3 missing?)";
    }

    static void TearDownTestSuite()
    {
        const std::string error = web_.Stop();
        if (!error.empty()) ADD_FAILURE() << error;
    }

    // A folder of its own for one proxy, readable by the user it drops to.
    static std::string ProxyDir(const std::string& name) { return kyvproxy::ProxyDir(web_.dir, name); }

    struct Row {
        const char* name;
        uint8_t kind;
        std::string user, password;
        bool ok;
        int status;  // checked when not ok and not 0
    };

    // Downloads the page through the proxy for each row.
    static void CheckRows(int proxyPort, const std::vector<Row>& rows, const TProcess& proxy)
    {
        for (const Row& r : rows) {
            SCOPED_TRACE(r.name);
            TWinHTTP http;
            http.ProxyHost = "127.0.0.1";
            http.ProxyPort = static_cast<uint16_t>(proxyPort);
            http.ProxyKind = r.kind;
            http.ProxyUser = r.user;
            http.ProxyPassword = r.password;
            std::string body;
            const bool ok = http.GetText("http://127.0.0.1:" + std::to_string(web_.ports[0]) + "/page", body);
            EXPECT_EQ(ok, r.ok) << http.LastError() << "\nproxy log:\n" << proxy.Log();
            if (r.ok) {
                EXPECT_EQ(body, kBody);
                EXPECT_EQ(http.StatusCode(), 200);
                EXPECT_EQ(http.LastError(), "");
            } else {
                EXPECT_NE(http.LastError(), "");
                if (r.status != 0) {
                    EXPECT_EQ(http.StatusCode(), r.status);
                }
            }
        }
    }

    static inline kyvtest::TPyWebServer web_;
};

// Dante without a method: SOCKS4 and SOCKS5.
TEST_F(WinHTTPProxyTest, DanteSocks4AndSocks5)
{
    const std::string dir = ProxyDir("dante");
    const int port = kyvproxy::FreePort();
    TProcess proxy;
    const std::string started = kyvproxy::StartDante(proxy, dir, port);
    ASSERT_EQ(started, "");
    CheckRows(port,
              {
                  {"socks4", kHttpProxySocks4, "", "", true, 0},
                  {"socks4 with a user id", kHttpProxySocks4, "someone", "", true, 0},
                  {"socks5", kHttpProxySocks5, "", "", true, 0},
                  {"http spoken to a socks proxy", kHttpProxyHttp, "", "", false, 0},
              },
              proxy);
}

// microsocks with a user and password: SOCKS5 username authentication.
TEST_F(WinHTTPProxyTest, MicrosocksSocks5WithCredentials)
{
    const std::string dir = ProxyDir("microsocks");
    const int port = kyvproxy::FreePort();
    TProcess proxy;
    const std::string started = kyvproxy::StartMicrosocks(proxy, dir, port, "kyvuser", "s3cret");
    ASSERT_EQ(started, "");
    CheckRows(port,
              {
                  {"right user and password", kHttpProxySocks5, "kyvuser", "s3cret", true, 0},
                  {"wrong password", kHttpProxySocks5, "kyvuser", "wrong", false, 0},
                  {"no credentials", kHttpProxySocks5, "", "", false, 0},
              },
              proxy);
}

// tinyproxy with Basic credentials: the first request gets 407, the repeat
// carries the credentials.
TEST_F(WinHTTPProxyTest, TinyproxyHttpWithCredentials)
{
    const std::string dir = ProxyDir("tinyproxy");
    const int port = kyvproxy::FreePort();
    TProcess proxy;
    const std::string started = kyvproxy::StartTinyproxy(proxy, dir, port, "kyvuser", "s3cret");
    ASSERT_EQ(started, "");
    CheckRows(port,
              {
                  {"right user and password", kHttpProxyHttp, "kyvuser", "s3cret", true, 0},
                  // tinyproxy refuses wrong credentials with 401, not 407.
                  {"wrong password", kHttpProxyHttp, "kyvuser", "wrong", false, 401},
                  {"no credentials", kHttpProxyHttp, "", "", false, 407},
              },
              proxy);
}

// squid with Basic credentials checked by its NCSA helper.
TEST_F(WinHTTPProxyTest, SquidHttpWithCredentials)
{
    const std::string dir = ProxyDir("squid");
    const int port = kyvproxy::FreePort();
    TProcess proxy;
    const std::string started = kyvproxy::StartSquid(proxy, dir, port, "kyvuser", "s3cret", false);
    ASSERT_EQ(started, "");
    CheckRows(port,
              {
                  {"right user and password", kHttpProxyHttp, "kyvuser", "s3cret", true, 0},
                  {"wrong password", kHttpProxyHttp, "kyvuser", "wrong", false, 407},
                  {"no credentials", kHttpProxyHttp, "", "", false, 407},
              },
              proxy);
}

}  // namespace
