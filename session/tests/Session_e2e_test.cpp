// The client's connection against the real kyvd on a private MariaDB:
// secure and plain logins, a personal message from one connection to
// another, a group that stops at its first failure, a refused request, and
// the same login through every proxy kind (dante, microsocks, tinyproxy,
// squid with Digest). The jobs run on a plain thread standing for the
// connection's worker.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "platform/core/cp1251.h"
#include "platform/http/tests/proxy_fixture.h"
#include "protocol/commands.h"
#include "protocol/results.h"
#include "protocol/tests/login_vector.h"
#include "protocol/wire.h"
#include "server/tests/kyvd_fixture.h"
#include "session/IdBaseClient.h"
#include "session/Jobs.h"
#include "session/ProxyInfo.h"
#include "session/tests/test_host.h"

namespace {

using kyvsession::TTestHost;

constexpr uint32_t kAlice = kyv_login_vector::uid;  // 5
constexpr uint32_t kBob = 6;
constexpr int kUserRights = 1 | 4;
constexpr uint32_t kPersonal = 4;  // group 0, kind 4
constexpr uint32_t kStatus = 1;    // own status text

// A credential: the plain server password, then a machine key.
std::string Credential(uint8_t machine)
{
    std::string c(reinterpret_cast<const char*>(kyv_login_vector::password), 16);
    c.append(reinterpret_cast<const char*>(kyv_login_vector::machine_key), 16);
    c[16] = static_cast<char>(machine);
    return c;
}

// Runs a job the way the worker does: on a thread of its own, exceptions
// classified into the job's error. False when one ended it.
bool RunOnWorker(TIdBaseClient& client, TIdJob& job)
{
    bool clean = false;
    std::thread worker([&] { clean = client.RunJob(&job); });
    worker.join();
    return clean;
}

class SessionE2eTest : public kyvtest::KyvdFixture {
protected:
    void SetUp() override
    {
        kyvtest::KyvdFixture::SetUp();
        AddUser(kAlice, kyv_login_vector::password, kUserRights);
        AddUser(kBob, kyv_login_vector::password, kUserRights);
        StartServer();
    }
    void TearDown() override
    {
        SetProxyInfo(TProxyInfo());
        kyvtest::KyvdFixture::TearDown();
    }

    // A connection of user uid to the test's kyvd.
    void Prepare(TTestHost& host, TIdBaseClient& client, uint32_t uid, int protocol = 0x302)
    {
        host.UserId = uid;
        host.Credential = Credential(static_cast<uint8_t>(uid));
        client.Host = "127.0.0.1";
        client.Port = port_;
        client.Protocol = protocol;
    }

    // Logs in and sends the status text, as a session coming online does.
    void Online(TIdBaseClient& client)
    {
        ASSERT_TRUE(client.ConnectAndLogin()) << client.LoginErrorText << "\n" << Log();
        TSIPMJob status(0, 0, 0, kStatus, "OnLine", 0);
        EXPECT_TRUE(RunOnWorker(client, status));
        EXPECT_FALSE(status.HasError()) << status.ErrorText();
    }
};

TEST_F(SessionE2eTest, SecureAndPlainLogins)
{
    struct Row {
        const char* name;
        int protocol;
        bool right_password;
        bool ok;
        bool encrypted;
    };
    const Row rows[] = {
            {"RSA login, then RC4", 0x302, true, true, true},
            {"plain login", 0x300, true, true, false},
            {"wrong password", 0x302, false, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TTestHost host;
        TIdBaseClient client(&host);
        Prepare(host, client, kAlice, r.protocol);
        if (!r.right_password) host.Credential[0] ^= 1;
        EXPECT_EQ(client.ConnectAndLogin(), r.ok) << client.LoginErrorText;
        EXPECT_EQ(client.Encrypted(), r.encrypted);
        if (r.ok) {
            EXPECT_GT(host.HelloW3, 0u);
            EXPECT_GT(host.HelloW5, 1600000000u);
            // A request both ways through the session.
            TKeepConnectJob keep;
            EXPECT_TRUE(RunOnWorker(client, keep));
            EXPECT_FALSE(keep.HasError()) << keep.ErrorText();
        } else {
            EXPECT_EQ(client.LoginErrorKind, esServer);
            EXPECT_EQ(client.LoginErrorCode, 11);
            EXPECT_EQ(client.LoginErrorText, W("Неверный пароль"));
            ASSERT_EQ(host.Errors.size(), 1u);
            EXPECT_EQ(host.Errors[0].second, 11);
        }
        client.Disconnect();
        // The traffic log never shows the credential.
        const std::string log = host.AllLog();
        EXPECT_EQ(log.find(host.Credential.substr(0, 6)), std::string::npos);
    }
}

TEST_F(SessionE2eTest, PersonalMessageReachesTheOtherUser)
{
    TTestHost alice_host, bob_host;
    TIdBaseClient alice(&alice_host), bob(&bob_host);
    Prepare(alice_host, alice, kAlice);
    Prepare(bob_host, bob, kBob);
    Online(alice);
    Online(bob);

    // Bob's worker waits for the message and confirms it.
    TRIPMJob received;
    bool got = false;
    std::thread bob_worker([&] {
        if (!bob.WaitForData(20000)) return;
        if (bob.ReadCommand() != C_RIPM) return;
        got = bob.RunJob(&received);
    });
    const std::string text = W("Привет, Боб");
    TSIPMJob send(77, 78, kBob, kPersonal, text, 0);
    EXPECT_TRUE(RunOnWorker(alice, send));
    bob_worker.join();
    EXPECT_FALSE(send.HasError()) << send.ErrorText();
    EXPECT_EQ(send.Ref1, 77u);
    EXPECT_EQ(send.ServerId, static_cast<uint32_t>(kSelfId));
    EXPECT_GT(send.MsgNumber, 0u);
    ASSERT_TRUE(got) << Log();
    EXPECT_FALSE(received.HasError()) << received.ErrorText();
    EXPECT_EQ(received.Id, kAlice);
    EXPECT_EQ(received.TypeCode, kPersonal);
    EXPECT_EQ(received.Text, text);
    EXPECT_EQ(received.ServerId, send.ServerId);
    EXPECT_EQ(received.MsgNumber, send.MsgNumber);
    // Bob's confirmation reached the server: a request on his session is
    // answered normally, with no C_RIPM repeated in front of it.
    TKeepConnectJob keep;
    EXPECT_TRUE(RunOnWorker(bob, keep));
    EXPECT_FALSE(keep.HasError()) << keep.ErrorText();
    EXPECT_EQ(bob.PendingJobCount(), 0);
}

TEST_F(SessionE2eTest, GroupStopsAtItsFirstFailure)
{
    TTestHost host;
    TIdBaseClient client(&host);
    Prepare(host, client, kAlice);
    Online(client);
    TGroupOfJobs group;
    group.AddJob(new TSIPMJob(1, 0, kBob, kPersonal, "first", 0));
    group.AddJob(new TSIPMJob(2, 0, 0, 300 * 256 + 8, "a group without the right", 0));
    group.AddJob(new TSIPMJob(3, 0, kBob, kPersonal, "never sent", 0));
    EXPECT_TRUE(RunOnWorker(client, group));
    EXPECT_FALSE(group.GetJob(0)->HasError()) << group.GetJob(0)->ErrorText();
    EXPECT_EQ(group.GetJob(1)->ErrorKind(), esServer);
    EXPECT_EQ(group.GetJob(1)->ErrorCode(), 3);
    EXPECT_EQ(group.GetJob(2)->ErrorKind(), esUser);
    EXPECT_EQ(group.GetJob(2)->ErrorCode(), 18);
    EXPECT_EQ(group.GetErrorText(), W("Нет соответствующих прав"));
    EXPECT_EQ(group.SucceededCount, 1);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM ipm WHERE data LIKE 'never%'"), "0");
}

// A request the server cannot take ends the job with the server's code and
// its text, and the session is still usable or cleanly closed.
TEST_F(SessionE2eTest, RefusedRequestEndsTheJobWithItsText)
{
    TTestHost host;
    TIdBaseClient client(&host);
    Prepare(host, client, kAlice);
    Online(client);
    TOnlineJob bad(1, 0, 0, 0);
    bad.Command = C_SIPM;
    bad.Body = std::string("\x04\x00\x00\x00", 4) + "abcd";  // a record shorter than its header
    RunOnWorker(client, bad);
    ASSERT_TRUE(bad.HasError());
    EXPECT_EQ(bad.ErrorKind(), esServer);
    EXPECT_EQ(bad.ErrorText(), kyv_result_text(bad.ErrorCode()));
    EXPECT_FALSE(bad.ErrorText().empty());
}

TEST_F(SessionE2eTest, LoginThroughEveryProxyKind)
{
    struct Row {
        const char* name;
        std::function<std::string(kyvproxy::TProcess&, const std::string&, int)> start;
        int kind;
        bool auth;
        const char* password;
        bool ok;
        TErrorKind err_kind;  // when not ok
        int err_code;
        const char* err_start;  // UTF-8; the start of the error text
    };
    auto dante = [](kyvproxy::TProcess& p, const std::string& d, int port) {
        return kyvproxy::StartDante(p, d, port);
    };
    auto microsocks = [](kyvproxy::TProcess& p, const std::string& d, int port) {
        return kyvproxy::StartMicrosocks(p, d, port, "kyvuser", "s3cret");
    };
    auto tinyproxy = [](kyvproxy::TProcess& p, const std::string& d, int port) {
        return kyvproxy::StartTinyproxy(p, d, port, "kyvuser", "s3cret");
    };
    auto squid_digest = [](kyvproxy::TProcess& p, const std::string& d, int port) {
        return kyvproxy::StartSquid(p, d, port, "kyvuser", "s3cret", true);
    };
    const Row rows[] = {
            {"dante SOCKS4", dante, kProxySocks4, false, "", true, esNone, 0, ""},
            {"dante SOCKS5", dante, kProxySocks5, false, "", true, esNone, 0, ""},
            {"microsocks SOCKS5 with login", microsocks, kProxySocks5, true, "s3cret", true, esNone, 0, ""},
            {"microsocks, wrong password", microsocks, kProxySocks5, true, "wrong", false, esProxy, 10,
             "SOCKS5: Неверный логин/пароль"},
            {"tinyproxy CONNECT with Basic", tinyproxy, kProxyHttp, true, "s3cret", true, esNone, 0, ""},
            // tinyproxy refuses wrong credentials with 401, not 407.
            {"tinyproxy, wrong password", tinyproxy, kProxyHttp, true, "wrong", false, esNone, -1, "401"},
            {"squid CONNECT with Digest", squid_digest, kProxyHttp, true, "s3cret", true, esNone, 0, ""},
            {"squid, wrong password", squid_digest, kProxyHttp, true, "wrong", false, esNone, -1, "407"},
    };
    const std::string root = dir_ + "/proxies";
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    chmod(dir_.c_str(), 0755);
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string dir = kyvproxy::ProxyDir(root, std::to_string(++n));
        const int proxy_port = kyvproxy::FreePort();
        kyvproxy::TProcess proxy;
        const std::string started = r.start(proxy, dir, proxy_port);
        ASSERT_EQ(started, "");
        TProxyInfo info;
        info.Enabled = true;
        info.Kind = r.kind;
        info.Host = "127.0.0.1";
        info.Port = proxy_port;
        info.Authenticate = r.auth;
        info.User = "kyvuser";
        info.Password = r.password;
        SetProxyInfo(info);

        TTestHost host;
        TIdBaseClient client(&host);
        Prepare(host, client, kAlice);
        ApplySocksSettings(client.Socks);
        TJob outcome;
        bool logged_in = false;
        std::thread worker([&] {
            try {
                logged_in = client.ConnectAndLogin();
                if (!logged_in) outcome.SetError(client.LoginErrorKind, client.LoginErrorCode);
            } catch (const std::exception& e) {
                outcome.SetErrorFromException(e);
            }
        });
        worker.join();
        EXPECT_EQ(logged_in, r.ok) << outcome.ErrorText() << "\nproxy log:\n"
                                   << proxy.Log() << ReadFile(dir + "/cache.log");
        if (r.ok) {
            TKeepConnectJob keep;
            EXPECT_TRUE(RunOnWorker(client, keep));
            EXPECT_FALSE(keep.HasError()) << keep.ErrorText();
        } else {
            EXPECT_EQ(outcome.ErrorKind(), r.err_kind);
            EXPECT_EQ(outcome.ErrorCode(), r.err_code);
            EXPECT_EQ(outcome.ErrorText().rfind(W(r.err_start), 0), 0u) << outcome.ErrorText();
        }
        client.Disconnect();
        // Neither the proxy password nor its Base64 reaches the log.
        const std::string log = host.AllLog();
        EXPECT_EQ(log.find("s3cret"), std::string::npos);
        EXPECT_EQ(log.find("a3l2dXNlcjpzM2NyZXQ"), std::string::npos);
    }
}

}  // namespace
