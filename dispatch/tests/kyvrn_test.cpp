// The kyvrn program end to end: the real kyvd on loopback and a private
// MariaDB holding the server's database and the web application's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dispatch/tests/rn_proc.h"
#include "protocol/crypto.h"
#include "server/tests/db_fixture.h"
#include "server/tests/kyvd_proc.h"
#include "server/tests/test_client.h"
#include "server/tests/test_util.h"

namespace {

// Runs the built daemon as a child process and judges it from outside, by its exit code, log file,
// stderr, pid file and the rows it leaves in MariaDB. The fixture makes a scratch directory, a web
// database and an account for each test, then the test writes a configuration, starts the server
// if it needs one and launches the daemon. Both programs share port_ and dir_, so SetUp has to
// finish before StartKyvd or WriteConf is called. Progress is followed by polling the log, since
// the daemon runs at its own pace.
constexpr int kDaemonId = 500;
// Must stay exactly 16 characters, because SetUp copies 16 bytes from it without a terminator. The
// login test also searches the log for its first eight bytes in hex, so both have to change
// together.
constexpr const char* kPassword = "dispatchpassword";  // 16 bytes: the credential
constexpr int kDaemonRights = 1 | 4 | 8 | 16 | 128;

// Owns the scratch directory, the web database and the server process of one test. The daemon
// itself belongs to the test body, which starts it as a local RnProc.
class KyvrnTest : public kyvtest::DbTest {
 protected:
  void SetUp() override {
    kyvtest::DbTest::SetUp();
    // The process id and the test name keep the directories of parallel runs apart. An existing
    // directory makes the mkdir below fail, which ends SetUp and skips the test body.
    dir_ = ::testing::TempDir() + "kyvrn_" + std::to_string(getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
    web_db_ = db_name() + "_web";
    Sql("CREATE DATABASE " + web_db_ + " CHARACTER SET cp1251");
    int status = 0;
    // Loads the web schema through the shell, with the SQL file as standard input. The exit status
    // lands in status, and the output is shown if it is not zero.
    std::string out = kyvtest::RunCommand(kyvtest::PrivateMariaDb::Script() + " sql '" +
                                              kyvtest::PrivateMariaDb::Instance().dir() + "' " + web_db_ + " < '" +
                                              KYV_SOURCE_DIR + "/dispatch/sql/web.sql'",
                                          &status);
    ASSERT_EQ(status, 0) << out;
    // The daemon's account with rights on the info-message type it polls.
    uint8_t cred[16];
    memcpy(cred, kPassword, 16);
    uint8_t digest[16];
    // The digest takes in the user id as well as the password, so the row inserted below matches a
    // login as kDaemonId and no other id.
    kyv_passwd_digest(kDaemonId, cred, digest);
    char hex[33];
    // Each pass writes two digits and a terminator that the next pass overwrites. The last one
    // starts at offset 30 and ends at 32, which fills hex[33] exactly.
    for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02X", digest[i]);
    Sql("INSERT INTO userright (kyvid, pass, right_) VALUES (" + std::to_string(kDaemonId) + ", '" +
        std::string(hex, 32) + "', " + std::to_string(kDaemonRights) + ")");
    // The mask comes to 0x3FFF, stored as 16383. Type 5 is the same number that WriteConf puts
    // under kyvtypes, so the two must be changed together.
    Sql("INSERT INTO userinfomsgr (kyvid, type, right_) VALUES (" + std::to_string(kDaemonId) + ", 5, " +
        std::to_string(0x2000 | 0x1FFF) + ")");
    // Chosen once per test, so a server started again later listens where the written daemon
    // configuration already points.
    port_ = FreePort();
  }
  void TearDown() override {
    // The server goes first, so that it is no longer running when the databases are dropped. The
    // base TearDown comes last because Sql is still needed here.
    StopKyvd();
    Sql("DROP DATABASE IF EXISTS " + web_db_);
    std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
    kyvtest::DbTest::TearDown();
  }

  void StartKyvd() {
    {
      std::ofstream f(dir_ + "/kyv.conf");
      f << "selfid = 7\nport = " << port_ << "\nhost = 127.0.0.1\npasswd = peer\n"
        << "logfile = \"" << dir_ << "/kyv.log\"\n"
        << "mysql_server = \"" << TcpParams().server << "\"\nmysql_user = root\nmysql_passwd = \"\"\n"
        << "mysql_db = " << db_name() << "\n";
    }
    kyvd_ = std::make_unique<Proc>();
    kyvd_->Start({"-c", dir_ + "/kyv.conf"}, dir_);
    TestClient probe;
    // Up to 500 tries with pauses of 20 ms give the server about 10 seconds to accept a
    // connection. FAIL ends this helper and not the calling test.
    for (int i = 0; i < 500; ++i) {
      if (probe.Connect(port_)) return;
      probe.Close();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << "kyvd did not start: " << kyvd_->Stderr();
  }
  void StopKyvd() {
    // Does nothing when no server runs. A test may therefore stop the server itself and TearDown
    // can still call this again, since reset leaves the pointer null.
    if (!kyvd_) return;
    kill(kyvd_->pid, SIGTERM);
    EXPECT_EQ(kyvd_->Wait(), 0);
    kyvd_.reset();
  }

  // The daemon's configuration: `first` lines come before the defaults (the
  // first line of a key wins); keys in `drop` are left out.
  void WriteConf(const std::string& first = "", const std::vector<std::string>& drop = {}) {
    // There is no mode key here, so a test that needs one passes it in `first`. The empty
    // mysql_passwd is written as a quoted empty value, which is not the same as leaving the key
    // out: the error table expects a missing key to be refused.
    std::vector<std::pair<std::string, std::string>> keys = {
        {"kyvserv", "127.0.0.1"},
        {"kyvport", std::to_string(port_)},
        {"kyvid", std::to_string(kDaemonId)},
        {"kyvpassword", kPassword},
        {"mysql_server", "\"" + kyvtest::PrivateMariaDb::Instance().socket() + "\""},
        {"mysql_user", "root"},
        {"mysql_passwd", "\"\""},
        {"mysql_db", web_db_},
        {"mysql_db_sid", web_db_},
        {"lu_rights", "1,2"},
        {"kyvtypes", "5"},
        {"guid_type_ad", "7"},
        {"logfile", "\"" + dir_ + "/kyvrn.log\""},
        {"pidfile", "\"" + dir_ + "/kyvrn.pid\""},
        {"period", "1"},
    };
    std::ofstream f(dir_ + "/kyvrn.conf");
    f << "# dispatch test\n" << first;
    for (const auto& [k, v] : keys) {
      bool skip = false;
      for (const std::string& d : drop) skip = skip || d == k;
      if (!skip) f << k << " = " << v << "\n";
    }
  }

  std::string Log() const { return ReadFile(dir_ + "/kyvrn.log"); }

  // Waits until the log holds `what` at least `times` times.
  bool WaitLog(const std::string& what, int times = 1, int timeout_s = 20) {
    // Twenty polls a second, so the default of 20 seconds means 400 polls. Each poll reads the
    // whole file again and counts from its start, so lines from an earlier run count too unless
    // the log was removed.
    for (int i = 0; i < timeout_s * 20; ++i) {
      if (CountOf(Log(), what) >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::string dir_, web_db_;
  int port_ = 0;
  std::unique_ptr<Proc> kyvd_;
};

// Plain and fully encrypted logins with the real server: the daemon
// initialises, posts its own status, keeps the session alive and stops on
// SIGTERM in order. The password never reaches the log.
TEST_F(KyvrnTest, LogsInAndRunsCyclesInEachMode) {
  StartKyvd();
  struct Row {
    const char* name;
    const char* proto;
    const char* word;
  };
  // The last column is the protocol word expected in the log: 0x300 plus the number given to -m.
  const Row rows[] = {{"plain", "0", "0x300"}, {"all traffic encrypted", "2", "0x302"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Removes what the previous row left behind, so that neither the log wait nor the "online"
    // check below can be met by the earlier run. On the first row there is no log yet and the
    // result is ignored.
    unlink((dir_ + "/kyvrn.log").c_str());
    Sql("DELETE FROM presentity WHERE id = " + std::to_string(kDaemonId));
    WriteConf("mode = \"webstatus webclients tasks\"\n");
    RnProc p;
    p.Start({"-c", dir_ + "/kyvrn.conf", "-m", r.proto, "-d", "2"}, dir_);
    // The log is read once after this wait, so the start, login and init lines checked below must
    // have been written before the first acknowledged keep-alive.
    ASSERT_TRUE(WaitLog("keep-alive acknowledged")) << Log() << p.Stderr();
    std::string log = Log();
    EXPECT_NE(log.find("KYVDispatch started"), std::string::npos);
    EXPECT_NE(log.find("login as user 500 using protocol " + std::string(r.word)), std::string::npos) << log;
    EXPECT_NE(log.find("INIT TASKS DONE"), std::string::npos) << log;
    EXPECT_NE(log.find("INIT DONE"), std::string::npos) << log;
    EXPECT_TRUE(Exists(dir_ + "/kyvrn.pid"));
    EXPECT_EQ(Value("SELECT data FROM presentity WHERE type = 1 AND id = " + std::to_string(kDaemonId)), "online");
    // The web tables were initialised for the daemon's own account.
    EXPECT_EQ(Value("SELECT CONCAT(flag, ':', data) FROM " + web_db_ + ".kyv_ownusers WHERE user_id = 500"),
              "2:online");
    // SIGHUP: the log moved away by an outside tool is opened afresh.
    std::string moved = dir_ + "/kyvrn.log.1";
    ASSERT_EQ(rename((dir_ + "/kyvrn.log").c_str(), moved.c_str()), 0);
    ASSERT_EQ(kill(p.pid, SIGHUP), 0);
    // Waits up to about 4 seconds for the new log before SIGTERM is sent, so the shutdown line,
    // looked for in the new file alone, shows that logging has moved there.
    for (int i = 0; i < 200 && !Exists(dir_ + "/kyvrn.log"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(kill(p.pid, SIGTERM), 0);
    EXPECT_EQ(p.Wait(), 0) << p.Stderr();
    // Joins the moved log and the new one, so the password searches below cover the whole run.
    log = ReadFile(moved) + Log();
    EXPECT_NE(Log().find("KYVDispatch shutdown complete"), std::string::npos) << Log();
    unlink(moved.c_str());
    EXPECT_FALSE(Exists(dir_ + "/kyvrn.pid"));
    EXPECT_EQ(log.find(kPassword), std::string::npos);
    // These are the first eight bytes of kPassword as spaced hex pairs, which the plain text
    // search above would not find in a dump.
    EXPECT_EQ(log.find("64 69 73 70 61 74 63 68"), std::string::npos) << "the password reached a dump";
  }
}

// This server refuses the login-only protocol; the daemon retries and still
// stops at once on SIGTERM.
TEST_F(KyvrnTest, RefusedLoginIsRetriedUntilStopped) {
  StartKyvd();
  // The file asks for protocol 2 while the command line below passes 1. The 0x301 expected in the
  // log shows that the command line wins.
  WriteConf("mode = none\nkyvproto = 2\n");
  RnProc p;
  p.Start({"-c", dir_ + "/kyvrn.conf", "-m", "1"}, dir_);
  ASSERT_TRUE(WaitLog("KYV_ERROR: server doesn't accept connection: Wrong protocol version")) << Log() << p.Stderr();
  EXPECT_NE(Log().find("login as user 500 using protocol 0x301"), std::string::npos) << Log();
  // Stops the daemon with SIGINT, where the login test uses SIGTERM; both must lead to exit code 0
  // and the shutdown line.
  ASSERT_EQ(kill(p.pid, SIGINT), 0);
  EXPECT_EQ(p.Wait(5000), 0);
  EXPECT_NE(Log().find("KYVDispatch shutdown complete"), std::string::npos);
}

// A server restart ends the session; the daemon logs in again over the kept
// handle, which this server answers with a full key exchange.
TEST_F(KyvrnTest, SurvivesAServerRestart) {
  StartKyvd();
  WriteConf("mode = none\n");
  RnProc p;
  p.Start({"-c", dir_ + "/kyvrn.conf", "-m", "2", "-d", "2"}, dir_);
  ASSERT_TRUE(WaitLog("keep-alive acknowledged")) << Log() << p.Stderr();
  EXPECT_NE(Log().find(" call auth_secure() hsk = -1"), std::string::npos) << Log();
  StopKyvd();
  // Waits until the daemon has noticed the loss before a new server is started on the same port.
  ASSERT_TRUE(WaitLog("session ended")) << Log();
  StartKyvd();
  // The log is kept across the restart, so the first session's line counts towards the two. The
  // limit is 60 seconds instead of 20 to leave room for the pause before the daemon connects
  // again.
  ASSERT_TRUE(WaitLog("keep-alive acknowledged", 2, 60)) << Log();
  std::string log = Log();
  EXPECT_EQ(CountOf(log, "login as user 500 using protocol 0x302"), 2) << log;
  // The first login logged -1 here; the changed value is what tells a login with a kept handle
  // from one without.
  EXPECT_NE(log.find(" call auth_secure() hsk = 0"), std::string::npos) << log;
  ASSERT_EQ(kill(p.pid, SIGTERM), 0);
  EXPECT_EQ(p.Wait(), 0);
}

// The one-shot sending run: without a server it ends with 77; with one and
// nothing to send it finishes with 0.
TEST_F(KyvrnTest, OneShotRun) {
  // Written once for both runs: port_ is already fixed, and nothing has been started on it yet
  // when the first run tries to connect.
  WriteConf();
  {
    RnProc p;
    p.Start({"-c", dir_ + "/kyvrn.conf", "-I"}, dir_);
    EXPECT_EQ(p.Wait(), 77) << p.Stderr();
    EXPECT_NE(Log().find("DISPATCH INITDATA: Can't kyv_connect()"), std::string::npos) << Log();
    EXPECT_FALSE(Exists(dir_ + "/kyvrn.pid"));
  }
  StartKyvd();
  RnProc p;
  p.Start({"-c", dir_ + "/kyvrn.conf", "-I"}, dir_);
  EXPECT_EQ(p.Wait(), 0) << p.Stderr();
  EXPECT_NE(Log().find("DISPATCH INITDATA FINISH"), std::string::npos) << Log();
  EXPECT_FALSE(Exists(dir_ + "/kyvrn.pid"));
}

TEST_F(KyvrnTest, CommandLineAndConfigurationErrors) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string first;               // configuration lines before the defaults
    std::vector<std::string> drop;   // keys left out
    // Exit status: 78 for a bad option value, 64 for usage, version and unknown options, 1 for
    // faults in the configuration or in a path.
    int code;
    // Text that has to occur somewhere in stderr. Rows ending in a colon and a space leave out the
    // system's own error text.
    std::string message;
  };
  const std::string conf = dir_ + "/kyvrn.conf";
  // No server is started, as these runs end before they need one. The same mistake can give
  // different codes by source: a wrong protocol number exits with 78 from -m and with 1 from
  // kyvproto. The values 0 and 3601 lie just outside the accepted greeting_timeout range of 1 to
  // 3600 seconds.
  const Row rows[] = {
      {"user switch", {"-u", "nobody"}, "", {}, 78, "error: could not get uid of user nobody: "},
      {"debug level with text", {"-d", "3x"}, "", {}, 78, "fatal: invalid debug level 3x\n"},
      {"period with text", {"-i", "x"}, "", {}, 78, "fatal: invalid time period x\n"},
      {"protocol 3", {"-m", "3"}, "", {}, 78, "Wrong version number\n"},
      {"protocol with text", {"-m", "2x"}, "", {}, 78, "error: wrong kyvproto number 2x\n"},
      {"help", {"-h"}, "", {}, 64, "usage: dispatch <options>\n\t-c config file, default us etc/kyvrn.conf\n"},
      {"version", {"-v"}, "", {}, 64, "0.5\n"},
      {"unknown service word", {"-k", "start"}, "", {}, 64, "\t-k [install|remove|run]\tinstall/remove/run Windows service\n"},
      {"unknown option", {"-x"}, "", {}, 64, "usage: dispatch <options>\n"},
      {"missing configuration file", {"-c", "/nonexistent/kyvrn.conf"}, "", {}, 1,
       "error: could not find config file /nonexistent/kyvrn.conf or it has wrong permissions\n"},
      {"malformed line", {}, "ok = 1\n= broken\n", {}, 1, "error: in config file " + conf + " line 3\n"},
      {"debug key with text", {}, "debug = x\n", {}, 1, "error: wrong debug number x\n"},
      {"period key with text", {}, "period = 2s\n", {}, 1, "error: wrong period number 2s\n"},
      {"protocol key 5", {}, "kyvproto = 5\n", {}, 1, "Wrong version number\n"},
      {"protocol key with text", {}, "kyvproto = 1x\n", {}, 1, "error: wrong kyvproto number 1x\n"},
      {"port with text", {}, "kyvport = abc\n", {}, 1, "error: wrong kyvport number abc\n"},
      {"greeting time-out 0", {}, "greeting_timeout = 0\n", {}, 1, "error: wrong greeting_timeout number 0\n"},
      {"greeting time-out past an hour", {}, "greeting_timeout = 3601\n", {}, 1,
       "error: wrong greeting_timeout number 3601\n"},
      {"greeting time-out with text", {}, "greeting_timeout = 5s\n", {}, 1, "error: wrong greeting_timeout number 5s\n"},
      {"no server", {}, "", {"kyvserv"}, 1, "kyvserv not specified"},
      {"no database server", {}, "", {"mysql_server"}, 1, "error: mysql_server not specified\n"},
      {"no database user", {}, "", {"mysql_user"}, 1, "error: mysql_user not specified\n"},
      {"no database password", {}, "", {"mysql_passwd"}, 1, "error: mysql_passwd not specified\n"},
      {"no database", {}, "", {"mysql_db"}, 1, "error: mysql_db not specified\n"},
      {"sid without its database", {}, "mode = \"register sid\"\n", {"mysql_db_sid"}, 1, "error: mysql_db_sid not specified\n"},
      {"no user id", {}, "", {"kyvid"}, 1, "KYV user not specified"},
      {"user id with text", {}, "kyvid = 5a\n", {}, 1, "error: wrong kyvid number 5a\n"},
      {"no password", {}, "", {"kyvpassword"}, 1, "KYV password not specified"},
      {"no rights", {}, "", {"lu_rights"}, 1, "lu_rights not specified"},
      {"guid without its type", {}, "mode = guid\n", {"guid_type_ad"}, 1, "guid_type_ad not specified"},
      {"guid type with text", {}, "mode = guid\nguid_type_ad = 7x\n", {}, 1, "error: wrong guid_type_ad number 7x\n"},
      {"bad working directory", {"-w", "/nonexistent/dir"}, "", {}, 1, "error: could not chdir to /nonexistent/dir: "},
      {"pid file not writable", {"-p", "/nonexistent/kyvrn.pid"}, "", {}, 1,
       "fatal: pidfile \"/nonexistent/kyvrn.pid\" is not accessible: "},
      {"log not writable", {"-l", "/nonexistent/kyvrn.log"}, "", {}, 1,
       "fatal: log_open(): failed to open log file /nonexistent/kyvrn.log: "},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Rewrites the file for each row, so a broken line or a dropped key does not carry over to the
    // next.
    WriteConf(r.first, r.drop);
    std::vector<std::string> args = r.args;
    bool has_c = false;
    for (const std::string& a : args) has_c = has_c || a == "-c";
    // Points the daemon at the test's own configuration unless the row names a file itself, as the
    // missing-file row does.
    if (!has_c) {
      args.push_back("-c");
      args.push_back(conf);
    }
    RnProc p;
    p.Start(args, dir_);
    // Wait comes before the stderr check, so the message is looked for after the process has
    // ended.
    EXPECT_EQ(p.Wait(), r.code) << p.Stderr();
    EXPECT_NE(p.Stderr().find(r.message), std::string::npos) << p.Stderr();
    EXPECT_FALSE(Exists(dir_ + "/kyvrn.pid"));
  }
}

}  // namespace
