// Downloads through real proxies from Debian, each started on a free
// loopback port with a configuration written to a temporary folder: dante
// (SOCKS4 and SOCKS5), microsocks (SOCKS5 with a user and password),
// tinyproxy and squid (HTTP with Basic credentials). The page comes from a
// loopback web server (Python's http.server).
//
// The proxies are installed by scripts/install-deps; a missing one fails
// its test with the package to install.
#include "SDK/WinHTTP.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kServerScript[] = R"PY(
import http.server, os

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        body = b"hello through " + self.headers.get("X-Kyv-Nothing", "the proxy").encode()
        self.send_response(200, "OK")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
with open("port.tmp", "w") as f:
    f.write("%d" % server.server_address[1])
os.rename("port.tmp", "port")
server.serve_forever()
)PY";

const std::string kBody = "hello through the proxy";

// A loopback port that was free a moment ago.
int FreePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

bool Accepts(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A program started in a process group of its own, its output in a log
// file; stopped (the whole group) when the object ends.
class TProcess {
public:
    TProcess() = default;
    TProcess(const TProcess&) = delete;
    TProcess& operator=(const TProcess&) = delete;
    ~TProcess() { Stop(); }

    void Start(const std::vector<std::string>& argv, const std::string& dir, const std::string& log)
    {
        log_ = log;
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);  // no stray proxy when a test run is killed
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            if (chdir(dir.c_str()) != 0) _exit(127);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        if (pid_ > 0) setpgid(pid_, pid_);
    }

    // Waits until the port accepts connections; false when the program
    // ended or did not listen in time.
    bool WaitListening(int port)
    {
        for (int i = 0; i < 1000; ++i) {
            if (Accepts(port)) return true;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    void Stop()
    {
        if (pid_ <= 0) return;
        kill(-pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Whatever of the group is left (helpers, a leader that ignored
        // SIGTERM) goes now.
        kill(-pid_, SIGKILL);
        waitpid(pid_, &status, WNOHANG);
        pid_ = -1;
    }

    std::string Log() const { return ReadFile(log_); }

private:
    pid_t pid_ = -1;
    std::string log_;
};

class WinHTTPProxyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char tmpl[] = "/tmp/kyv-proxy-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // Proxies that drop root read their configuration as another user.
        chmod(dir_.c_str(), 0755);
        std::ofstream(dir_ + "/server.py") << kServerScript;
        server_pid_ = fork();
        if (server_pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (chdir(dir_.c_str()) != 0) _exit(127);
            execlp("python3", "python3", "server.py", static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 500 && web_port_ == 0; ++i) {
            std::ifstream f(dir_ + "/port");
            if (!(f >> web_port_)) {
                web_port_ = 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        ASSERT_NE(web_port_, 0) << "the loopback web server did not start (python3 missing?)";
    }

    static void TearDownTestSuite()
    {
        if (server_pid_ > 0) {
            kill(server_pid_, SIGTERM);
            waitpid(server_pid_, nullptr, 0);
        }
        if (!dir_.empty() && std::system(("rm -rf '" + dir_ + "'").c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir_;
        server_pid_ = 0;
        web_port_ = 0;
        dir_.clear();
    }

    // A folder of its own for one proxy, readable by the user it drops to.
    static std::string ProxyDir(const std::string& name)
    {
        const std::string d = dir_ + "/" + name;
        mkdir(d.c_str(), 0777);
        chmod(d.c_str(), 0777);
        return d;
    }

    static void RequireBinary(const std::string& path, const std::string& package)
    {
        ASSERT_EQ(access(path.c_str(), X_OK), 0)
            << path << " is missing: install the Debian package " << package << " (scripts/install-deps)";
    }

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
            const bool ok = http.GetText("http://127.0.0.1:" + std::to_string(web_port_) + "/page", body);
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

    static std::string dir_;
    static pid_t server_pid_;
    static int web_port_;
};

std::string WinHTTPProxyTest::dir_;
pid_t WinHTTPProxyTest::server_pid_ = 0;
int WinHTTPProxyTest::web_port_ = 0;

// Dante without a method: SOCKS4 and SOCKS5.
TEST_F(WinHTTPProxyTest, DanteSocks4AndSocks5)
{
    RequireBinary("/usr/sbin/danted", "dante-server");
    const std::string dir = ProxyDir("dante");
    const int port = FreePort();
    const bool root = geteuid() == 0;
    std::ofstream(dir + "/danted.conf") << "logoutput: stderr\n"
                                        << "internal: 127.0.0.1 port = " << port << "\n"
                                        << "external: 127.0.0.1\n"
                                        << "clientmethod: none\n"
                                        << "socksmethod: none\n"
                                        << (root ? "user.privileged: root\nuser.unprivileged: nobody\n" : "")
                                        << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                                        << "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n";
    TProcess proxy;
    proxy.Start({"/usr/sbin/danted", "-f", dir + "/danted.conf", "-p", dir + "/danted.pid", "-N", "1"}, dir,
                dir + "/danted.log");
    ASSERT_TRUE(proxy.WaitListening(port)) << proxy.Log();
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
    RequireBinary("/usr/bin/microsocks", "microsocks");
    const std::string dir = ProxyDir("microsocks");
    const int port = FreePort();
    TProcess proxy;
    proxy.Start({"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(port), "-u", "kyvuser", "-P",
                 "s3cret"},
                dir, dir + "/microsocks.log");
    ASSERT_TRUE(proxy.WaitListening(port)) << proxy.Log();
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
    RequireBinary("/usr/bin/tinyproxy", "tinyproxy");
    const std::string dir = ProxyDir("tinyproxy");
    const int port = FreePort();
    const bool root = geteuid() == 0;
    std::ofstream(dir + "/tinyproxy.conf") << "Port " << port << "\n"
                                           << "Listen 127.0.0.1\n"
                                           << "Timeout 60\n"
                                           << "MaxClients 20\n"
                                           << "LogLevel Info\n"
                                           << (root ? "User nobody\nGroup nogroup\n" : "")
                                           << "BasicAuth kyvuser s3cret\n";
    TProcess proxy;
    proxy.Start({"/usr/bin/tinyproxy", "-d", "-c", dir + "/tinyproxy.conf"}, dir, dir + "/tinyproxy.log");
    ASSERT_TRUE(proxy.WaitListening(port)) << proxy.Log();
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
    RequireBinary("/usr/sbin/squid", "squid");
    RequireBinary("/usr/lib/squid/basic_ncsa_auth", "squid");
    const std::string dir = ProxyDir("squid");
    const int port = FreePort();
    const bool root = geteuid() == 0;
    ASSERT_EQ(std::system(("printf 'kyvuser:%s\\n' \"$(openssl passwd -1 s3cret)\" > '" + dir + "/passwd'").c_str()), 0);
    chmod((dir + "/passwd").c_str(), 0644);
    std::ofstream(dir + "/squid.conf") << "http_port 127.0.0.1:" << port << "\n"
                                       << "pid_filename " << dir << "/squid.pid\n"
                                       << "cache_log " << dir << "/cache.log\n"
                                       << "access_log none\n"
                                       << "cache deny all\n"
                                       << "coredump_dir " << dir << "\n"
                                       << "shutdown_lifetime 0 seconds\n"
                                       << (root ? "cache_effective_user nobody\n" : "")
                                       << "auth_param basic program /usr/lib/squid/basic_ncsa_auth " << dir
                                       << "/passwd\n"
                                       << "auth_param basic children 1\n"
                                       << "auth_param basic realm kyv\n"
                                       << "acl authed proxy_auth REQUIRED\n"
                                       << "http_access allow authed\n"
                                       << "http_access deny all\n";
    TProcess proxy;
    proxy.Start({"/usr/sbin/squid", "-N", "-f", dir + "/squid.conf"}, dir, dir + "/squid.out");
    ASSERT_TRUE(proxy.WaitListening(port)) << proxy.Log() << ReadFile(dir + "/cache.log");
    CheckRows(port,
              {
                  {"right user and password", kHttpProxyHttp, "kyvuser", "s3cret", true, 0},
                  {"wrong password", kHttpProxyHttp, "kyvuser", "wrong", false, 407},
                  {"no credentials", kHttpProxyHttp, "", "", false, 407},
              },
              proxy);
}

}  // namespace
