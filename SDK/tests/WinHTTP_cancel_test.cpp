// TWinHTTP::Cancel against a loopback web server: a cancel before the
// download starts, and one from another thread while the server stalls.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "SDK/WinHTTP.h"
#include "platform/http/tests/py_server.h"

namespace {

// A path that the shared pages do not know gets an empty 404, so a wrong path ends at once instead
// of looking like a stall.
const std::string kCancelScript = std::string(kyvtest::kPyPagesScript) + R"PY(
class Handler(PagesHandler):
    def do_GET(self):
        if not self.common_page(self.path):
            self.reply(404, "Not Found", b"")

serve(http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler))
)PY";

class WinHTTPCancelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(web_.MakeDir("winhttp-cancel"));
        ASSERT_TRUE(web_.Start(kCancelScript, 1)) << "the loopback web server did not start";
    }
    static void TearDownTestSuite()
    {
        const std::string error = web_.Stop();
        if (!error.empty()) ADD_FAILURE() << error;
    }
    static std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(web_.ports[0]) + path; }
    static kyvtest::TPyWebServer web_;
};

kyvtest::TPyWebServer WinHTTPCancelTest::web_;

TEST_F(WinHTTPCancelTest, CancelBeforeAndDuring)
{
    {
        TWinHTTP http;
        std::string body;
        // This download has to succeed first: it shows the page is reachable, so the failure below
        // points to Cancel.
        ASSERT_TRUE(http.Get(Url("/hello"), body));
        http.Cancel();
        body.clear();
        EXPECT_FALSE(http.Get(Url("/hello"), body));
        EXPECT_EQ(body, "");
    }
    TWinHTTP http;
    std::string body;
    const auto start = std::chrono::steady_clock::now();
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Cancel is repeated for about a second (50 rounds of 20 ms), starting 300 ms after the
        // thread begins.
        for (int i = 0; i < 50; ++i) {
            http.Cancel();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // A non-fatal check, because leaving the test here would destroy a joinable thread and end the
    // process through std::terminate.
    EXPECT_FALSE(http.Get(Url("/stall"), body));
    // Taken before join, which also waits for the canceller's remaining rounds.
    const auto took = std::chrono::steady_clock::now() - start;
    canceller.join();
    EXPECT_LT(took, std::chrono::seconds(5));
    // Just under the canceller's first 300 ms sleep: a shorter time means Get failed by itself,
    // before any Cancel.
    EXPECT_GE(took, std::chrono::milliseconds(250));
}

}  // namespace
