// The HTTP gate through the real kyvd: a loopback web server (Python's
// http.server) serves fixture pages.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <thread>

#include "platform/core/tests/exec_args.h"
#include "protocol/commands.h"
#include "protocol/wire.h"
#include "server/tests/kyvd_fixture.h"
#include "server/tests/session.h"

namespace {

const uint8_t kPass[16] = {'g', 'a', 't', 'e', '-', 'p', 'a', 's', 's', 'w', 'o', 'r', 'd', '-', '1', '6'};
const uint8_t kKey[16] = {0xC1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr uint32_t kUser = 3001;

// Each test gets its own web server child and its own kyvd. SetUp works in a fixed order: the
// pages are written, the web server is started and probed until it accepts, the user is added, and
// only then does kyvd start, with a configuration that names the web server's port. GateRequest
// and ReadReply are the two halves of one exchange on a gate connection; logged-in clients use
// Session instead.
class GateTest : public kyvtest::KyvdFixture {
 protected:
  void SetUp() override {
    kyvtest::KyvdFixture::SetUp();
    std::string pages = dir_ + "/www/pages";
    ASSERT_EQ(system(("mkdir -p '" + pages + "' '" + dir_ + "/www/other'").c_str()), 0);
    Write(pages + "/a.txt", "page A");
    Write(pages + "/empty.txt", "");
    // The letters repeat every 26 bytes (a, h, o, v, c, ...), so the page shrinks well under
    // compression; the test of allowed pages expects this one, and not the short ones, to arrive
    // compressed.
    big_.resize(50000);
    for (size_t i = 0; i < big_.size(); ++i) big_[i] = static_cast<char>('a' + (i * 7) % 26);
    Write(pages + "/big.txt", big_);
    Write(dir_ + "/www/other/secret.txt", "not for the gate");
    web_port_ = FreePort();
    // The arguments are built before the fork, so the child only has to redirect its output and
    // exec.
    const TExecArgs exec({"python3", "-m", "http.server", std::to_string(web_port_), "--bind", "127.0.0.1",
                          "--directory", dir_ + "/www"});
    web_ = fork();
    if (web_ == 0) {
      int fd = open("/dev/null", O_WRONLY);
      dup2(fd, 1);
      dup2(fd, 2);
      exec.ExecP();
      // Reached only when the exec fails. _exit skips the exit handlers and stream flushing that
      // the child inherited from the test process.
      _exit(127);
    }
    TestClient probe;
    bool up = false;
    // Up to 250 tries with 20 ms between them, so about 5 seconds of waiting before the test gives
    // up.
    for (int i = 0; i < 250 && !up; ++i) {
      up = probe.Connect(web_port_);
      probe.Close();
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(up) << "the fixture web server did not start";
    AddUser(kUser, kPass, 5);
    // The second entry is an allowed prefix whose host cannot resolve (.invalid is a reserved
    // domain), which gives a fetch that passes the prefix check and then fails.
    StartServer("http_hosts = \"127.0.0.1:" + std::to_string(web_port_) + "/pages, nothing.invalid/x\"\ndebug = 9\n");
  }

  void TearDown() override {
    // web_ stays -1 when SetUp stopped early or fork failed, and kill(-1, ...) would signal every
    // process the user may signal.
    if (web_ > 0) {
      kill(web_, SIGTERM);
      waitpid(web_, nullptr, 0);
    }
    kyvtest::KyvdFixture::TearDown();
  }

  static void Write(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
  }

  std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(web_port_) + path; }

  // A gate connection: protocol 1, then the URL without a command byte.
  void GateRequest(TestClient* t, const std::string& url) {
    ASSERT_TRUE(t->Connect(port_));
    std::string hello;
    // The greeting is a command byte and five 32-bit words: 1 + 5 * 4 = 21 bytes.
    ASSERT_TRUE(t->Read(21, &hello));
    ASSERT_TRUE(t->SendU32s({1, 0, 1}));
    ASSERT_EQ(t->ReadByte(), C_OK);
    std::string frame;
    kyv_put_u32(frame, static_cast<uint32_t>(url.size()));
    ASSERT_TRUE(t->Send(frame + url));
  }

  // Reads a C_HTTP answer (inflated); false on anything else.
  bool ReadReply(TestClient* t, std::string* body, bool* compressed = nullptr) {
    if (t->ReadByte() != C_HTTP) return false;
    uint32_t word = t->ReadU32();
    std::string raw;
    // The word carries the body length and, in KYV_COMPRESSED, a flag; the flag is masked off to
    // get the length. An empty page has length 0 and nothing more to read.
    if ((word & ~KYV_COMPRESSED) > 0 && !t->Read(word & ~KYV_COMPRESSED, &raw)) return false;
    if (compressed) *compressed = (word & KYV_COMPRESSED) != 0;
    if (word & KYV_COMPRESSED) return kyv_inflate(raw.data(), raw.size(), KYV_MAX_BODY, *body) == 0;
    *body = raw;
    return true;
  }

  std::string big_;
  int web_port_ = 0;
  pid_t web_ = -1;
};

TEST_F(GateTest, AllowedPagesAreFetched) {
  struct Row {
    const char* path;
    std::string expected;
    bool compressed;
  };
  const Row rows[] = {
      {"/pages/a.txt", "page A", false},
      {"/pages/empty.txt", "", false},
      {"/pages/big.txt", big_, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    TestClient t;
    GateRequest(&t, Url(r.path));
    std::string body;
    bool compressed = false;
    ASSERT_TRUE(ReadReply(&t, &body, &compressed));
    EXPECT_EQ(body, r.expected);
    EXPECT_EQ(compressed, r.compressed);
    EXPECT_TRUE(t.ClosedByPeer());  // a gate connection serves one URL
  }
}

TEST_F(GateTest, UrlsOutsideTheAllowedPrefixesAreRefused) {
  const std::string port = std::to_string(web_port_);
  const std::string rows[] = {
      "http://localhost:" + port + "/pages/a.txt",                 // another host name
      "http://127.0.0.1:" + port + "/other/secret.txt",            // another path
      "http://127.0.0.1:" + port + "/pagesX/a.txt",                // prefix without the "/" boundary
      "http://127.0.0.1:" + port + "@evil.invalid/pages/a.txt",    // userinfo trick
      "http://127.0.0.1:" + port + ".nothing.invalid/pages/a.txt",  // host prefix trick
      "http://127.0.0.1:1/pages/a.txt",                            // another port
      "ftp://127.0.0.1:" + port + "/pages/a.txt",                  // another scheme
      "file:///etc/passwd",
      "",
  };
  for (const std::string& url : rows) {
    SCOPED_TRACE(url);
    TestClient t;
    // An empty URL is sent as a bare length of 0 and is answered differently from a refused one:
    // C_END with 7, not C_ERROR with 3.
    if (url.empty()) {
      GateRequest(&t, url);
      EXPECT_EQ(t.ReadByte(), C_END);
      EXPECT_EQ(t.ReadU32(), 7u);
      continue;
    }
    GateRequest(&t, url);
    EXPECT_EQ(t.ReadByte(), C_ERROR);
    EXPECT_EQ(t.ReadU32(), 3u);
  }
  // The path of the second row contains this word, so a log line quoting that refused URL would be
  // caught here.
  EXPECT_EQ(Log().find("secret"), std::string::npos);
}

TEST_F(GateTest, FailedFetchEndsWith60AndLoggedInClientsKeepTheirConnection) {
  // Nothing listens on this port of an allowed host.
  {
    TestClient t;
    GateRequest(&t, "http://nothing.invalid/x/y");
    EXPECT_EQ(t.ReadByte(), C_END);
    EXPECT_EQ(t.ReadU32(), 60u);
  }
  Session s;
  ASSERT_TRUE(s.Login(port_, kUser, kPass, kKey));
  // The second pass over the same session shows that the first answer did not end the connection,
  // unlike on a gate connection.
  for (int i = 0; i < 2; ++i) {
    // The web server ignores the query when it looks up the file, so page A still comes back while
    // the URL carries a word to search the log for.
    std::string url = Url("/pages/a.txt?password=topsecret");
    std::string frame(1, static_cast<char>(C_HTTP));
    kyv_put_u32(frame, static_cast<uint32_t>(url.size()));
    ASSERT_TRUE(s.Send(frame + url));
    kyv_frame f;
    ASSERT_TRUE(s.Next(&f));
    ASSERT_EQ(f.cmd, C_HTTP);
    EXPECT_EQ(f.body, "page A");
  }
  // A C_OK to this check shows that the link is still in step after both pages, with no stray
  // bytes left over.
  ASSERT_TRUE(s.Send(std::string(1, C_CHECK)));
  kyv_frame f;
  ASSERT_TRUE(s.Next(&f));
  EXPECT_EQ(f.cmd, C_OK);
  // Not even the frame dumps of the highest debug level show a URL.
  std::string log = Log();
  EXPECT_EQ(log.find("topsecret"), std::string::npos);
  // This line must be present, or the missing password could just mean that nothing was dumped.
  EXPECT_NE(log.find("login data not shown"), std::string::npos);
  EXPECT_EQ(log.find("70 61 73 73 77 6f"), std::string::npos);  // "passwo"
}

}  // namespace
