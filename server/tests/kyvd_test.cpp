// The real kyvd binary: command line, configuration, greeting, stop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/commands.h"
#include "protocol/wire.h"
#include "server/net.h"
#include "server/tests/db_fixture.h"
#include "server/tests/kyvd_proc.h"
#include "server/tests/test_client.h"
#include "server/tests/test_util.h"

namespace {

// Runs the kyvd binary as a child process and judges it from outside, by its exit code, captured
// output, log, pid and key files, and the bytes it sends over TCP. The fixture gives each test a
// scratch folder and a port beside the database of its base class. A test that needs a working
// server writes kyv.conf there, starts a process and polls the port until a client connects. The
// log is mostly read after the process has exited, when nothing more can be added to it.
class KyvdTest : public kyvtest::DbTest {
 protected:
  void SetUp() override {
    kyvtest::DbTest::SetUp();
    // The process id and the test name keep test programs running side by side out of each other's
    // folders; mkdir below fails if the folder is already there.
    dir_ = ::testing::TempDir() + "kyvd_test_" + std::to_string(getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
    port_ = FreePort();
  }
  void TearDown() override {
    // The process objects are locals of the test bodies, so their destructors have killed any
    // child still running before its folder is removed here.
    std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
    kyvtest::DbTest::TearDown();
  }

  void WriteConf(const std::string& extra) {
    std::ofstream f(dir_ + "/kyv.conf");
    f << "# test server\n"
      << "selfid = 7\n"
      << "port = " << port_ << "\n"
      << "host = 127.0.0.1\n"
      << "passwd = \"peer secret\"\n"
      << "logfile = \"" << dir_ << "/kyv.log\"\n"
      << "pidfile = " << dir_ << "/kyv.pid\n"
      << "mysql_server = \"" << TcpParams().server << "\"\n"
      << "mysql_user = root\n"
      << "mysql_passwd = \"\"\n"
      << "mysql_db = " << db_name() << "\n"
      << extra;
  }

  // Tries for about ten seconds (500 times 20 ms). On success the client stays connected with the
  // greeting still unread, so a caller can go on to read it from the same connection.
  bool WaitListening(TestClient* t) {
    for (int i = 0; i < 500; ++i) {
      if (t->Connect(port_)) return true;
      t->Close();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::string dir_;
  int port_ = 0;
};

TEST_F(KyvdTest, GreetsRefusesAndStopsInOrder) {
  WriteConf("\"broken = line\nidle_time_limit = 100\n");
  Proc p;
  p.Start({"-c", dir_ + "/kyv.conf"}, dir_);

  TestClient t;
  ASSERT_TRUE(WaitListening(&t)) << p.Stderr();
  std::string hello;
  // The greeting is one command byte followed by 32-bit words at offsets 1, 5 and 9: the protocol
  // word, the configured selfid and a number that must be positive when read as signed. The
  // remaining 8 bytes are read but not checked.
  ASSERT_TRUE(t.Read(21, &hello));
  EXPECT_EQ(static_cast<uint8_t>(hello[0]), C_HELLO);
  EXPECT_EQ(kyv_get_u32(hello.data() + 1), 0x401u);
  EXPECT_EQ(kyv_get_u32(hello.data() + 5), 7u);
  EXPECT_GT(static_cast<int32_t>(kyv_get_u32(hello.data() + 9)), 0);

  // A wrong protocol word is answered with C_END 10.
  ASSERT_TRUE(t.SendU32s({0x301, 5, 1}));
  EXPECT_EQ(t.ReadByte(), C_END);
  EXPECT_EQ(t.ReadU32(), 10u);
  EXPECT_TRUE(t.ClosedByPeer());

  EXPECT_EQ(ReadFile(dir_ + "/kyv.pid"), std::to_string(p.pid) + "\n");
  // The descriptor table was grown for every connection at the start (it
  // does not grow, with every thread waiting, amid a burst of logins).
  rlimit rl{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
  const std::string status = ReadFile("/proc/" + std::to_string(p.pid) + "/status");
  const size_t at = status.find("FDSize:");
  ASSERT_NE(at, std::string::npos) << status;
  // The number starts 7 characters on, after "FDSize:"; stoll skips the blank before it and stops
  // at the line end. The expected minimum is the smaller of the hard descriptor limit and
  // KYV_MAX_CONNECTS, as a process cannot go past its hard limit. The limit is read in the test
  // process, and the child inherits it.
  EXPECT_GE(std::stoll(status.substr(at + 7)),
            static_cast<long long>(std::min<rlim_t>(rl.rlim_max, static_cast<rlim_t>(KYV_MAX_CONNECTS))));
  pid_t pid = p.pid;
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(p.Wait(), 0);
  // The file held the pid while the server ran, so its absence shows that an orderly stop removes
  // it.
  EXPECT_FALSE(Exists(dir_ + "/kyv.pid"));
  std::string log = ReadFile(dir_ + "/kyv.log");
  EXPECT_NE(log.find("KYVServer starting"), std::string::npos) << log;
  EXPECT_NE(log.find("Server id = 7"), std::string::npos) << log;
  EXPECT_NE(log.find("line 12 does not parse"), std::string::npos) << log;
  EXPECT_NE(log.find("USER_ERROR: client required invalid protocol"), std::string::npos) << log;
  EXPECT_NE(log.find("KYVServer catch signal 15, stopping"), std::string::npos) << log;
  EXPECT_NE(log.find("KYVServer stopped"), std::string::npos) << log;
  EXPECT_EQ(log.find("peer secret"), std::string::npos) << "the password reached the log";
}

TEST_F(KyvdTest, InterruptStopsAndCommandLineDebugWins) {
  WriteConf("debug = 0\n");
  Proc p;
  // The file says debug 0 and the command line says 3; the level 3 output expected in the log can
  // appear only if the command line wins.
  p.Start({"-c", dir_ + "/kyv.conf", "-d", "3"}, dir_);
  TestClient t;
  ASSERT_TRUE(WaitListening(&t)) << p.Stderr();
  std::string hello;
  ASSERT_TRUE(t.Read(21, &hello));
  ASSERT_EQ(kill(p.pid, SIGINT), 0);
  EXPECT_EQ(p.Wait(), 0);
  std::string log = ReadFile(dir_ + "/kyv.log");
  EXPECT_NE(log.find("catch signal 2, stopping"), std::string::npos) << log;
  // Level 2 traces and frame dumps are on at level 3.
  EXPECT_NE(log.find("HELLO_handle"), std::string::npos) << log;
  // These are the first nine bytes of the greeting: the command byte 52, then 0x401 as 01 04 00 00
  // and selfid 7 as 07 00 00 00, both low byte first, with a wider gap after the eighth byte.
  EXPECT_NE(log.find("\t  52 01 04 00 00 07 00 00   00 "), std::string::npos) << log;
}

TEST_F(KyvdTest, UnreachableDatabaseIsRetriedUntilStopped) {
  WriteConf("");
  // The same settings with a database that does not exist.
  std::string text = ReadFile(dir_ + "/kyv.conf");
  size_t at = text.find("mysql_db = " + db_name());
  ASSERT_NE(at, std::string::npos);
  // Only the database name changes, so the server and the login stay valid and the failure comes
  // from the missing database.
  text.replace(at, std::string("mysql_db = " + db_name()).size(), "mysql_db = absent_db");
  {
    std::ofstream f(dir_ + "/kyv.conf");
    f << text;
  }
  Proc p;
  p.Start({"-c", dir_ + "/kyv.conf"}, dir_);
  std::string log;
  // Waits up to about 20 seconds for a second failure message, since one alone would not show a
  // retry. The second search starts one character past the first hit so that it cannot find the
  // same one.
  for (int i = 0; i < 200; ++i) {
    log = ReadFile(dir_ + "/kyv.log");
    size_t first = log.find("executer_init() failed");
    if (first != std::string::npos && log.find("executer_init() failed", first + 1) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(log.find("ERROR: can't mysql_real_connect()"), std::string::npos) << log;
  size_t first = log.find("executer_init() failed");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find("executer_init() failed", first + 1), std::string::npos) << log;
  // Nobody is served meanwhile, and a stop is taken up at once.
  TestClient t;
  EXPECT_FALSE(t.Connect(port_));
  ASSERT_EQ(kill(p.pid, SIGTERM), 0);
  // Stopping before the start has completed gives exit code 1, unlike the 0 of a running server. A
  // stop slower than 5 seconds would give -1 and fail here.
  EXPECT_EQ(p.Wait(5000), 1);
}

TEST_F(KyvdTest, CommandLineAndConfigurationErrors) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string conf;
    int code;
    const char* message;
  };
  // Codes 64 and 78 are the usual sysexits values for wrong usage and wrong configuration;
  // failures later in the start give 1.
  const Row rows[] = {
      {"trailing characters in the debug level", {"-d", "3x"}, "", 78, "fatal: invalid debug level 3x"},
      {"unknown service word", {"-k", "start"}, "", 64, "usage: nkyvd <options>"},
      {"help", {"-h"}, "", 64, "\t-k [install|remove|run]\tinstall/remove/run Windows service"},
      {"version", {"-v"}, "", 64, "usage: nkyvd"},
      {"unknown option", {"-x"}, "", 64, "usage: nkyvd"},
      {"user switch", {"-u", "nobody"}, "", 78, "error: could not get uid of user nobody"},
      {"no passwd", {}, "port = 1\nlogfile = kyv.log\n", 1, "passwd"},
      {"missing configuration file", {"-c", "absent.conf"}, "", 1, "fatal: config error - logfile not found"},
      {"bad working directory", {"-w", "/nonexistent/dir"}, "passwd = a\nlogfile = kyv.log\n", 1,
       "error: could not chdir to /nonexistent/dir"},
      {"pid file not writable", {"-p", "/nonexistent/kyv.pid"}, "passwd = a\nlogfile = kyv.log\n", 1,
       "fatal: pidfile \"/nonexistent/kyv.pid\" is not accessible"},
      {"log not writable", {"-l", "/nonexistent/kyv.log"}, "passwd = a\n", 1,
       "fatal: log_open(): failed to open log file /nonexistent/kyv.log"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    {
      std::ofstream f(dir_ + "/etc.conf");
      f << r.conf;
    }
    std::vector<std::string> args = r.args;
    bool has_c = false;
    for (const std::string& a : args) has_c = has_c || a == "-c";
    // A row that brings its own -c keeps it. The others get the file just written, even when it is
    // empty, so no configuration from outside the test folder is picked up.
    if (!has_c) {
      args.push_back("-c");
      args.push_back(dir_ + "/etc.conf");
    }
    Proc p;
    p.Start(args, dir_);
    EXPECT_EQ(p.Wait(), r.code);
    // Standard output and standard error go to the same captured file, so a message is found
    // whichever of them it was written to.
    EXPECT_NE(p.Stderr().find(r.message), std::string::npos) << p.Stderr();
  }
}

// The modulus the server offers in a secure login.
std::string OfferedModulus(int port) {
  // Any refusal, unexpected reply or short read gives an empty string, which the caller's size
  // check turns into a failure.
  TestClient t;
  if (!t.Connect(port)) return "";
  std::string hello, modulus;
  if (!t.Read(21, &hello) || !t.SendU32s({KYV_PROTO_SECURE, 5, 1}) || t.ReadByte() != C_OK) return "";
  if (!t.SendU32s({0xFFFFFFFFu}) || t.ReadByte() != C_PUBLICKEY) return "";
  uint32_t n = t.ReadU32();
  // The length comes from the peer, so it is bounded before that many bytes are read.
  if (n > 512 || !t.Read(n, &modulus)) return "";
  return modulus;
}

TEST_F(KyvdTest, KeyPairIsKeptInItsFile) {
  const std::string keyfile = dir_ + "/kyvd.key";
  WriteConf("keyfile = \"" + keyfile + "\"\n");
  std::string first;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    Proc p;
    p.Start({"-c", dir_ + "/kyv.conf"}, dir_);
    TestClient probe;
    ASSERT_TRUE(WaitListening(&probe)) << p.Stderr();
    std::string modulus = OfferedModulus(port_);
    // 128 bytes is a 1024-bit modulus. Checking the size first also keeps two failed logins, both
    // empty, from passing as equal keys.
    ASSERT_EQ(modulus.size(), 128u);
    if (run == 0) first = modulus;
    EXPECT_EQ(modulus, first);  // the same key after a restart
    kill(p.pid, SIGTERM);
    // The first server must be gone before the next run, which uses the same port and has to load
    // the key from the file.
    EXPECT_EQ(p.Wait(), 0);
  }
  struct stat st;
  ASSERT_EQ(stat(keyfile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A key file others may read is refused: the server does not start.
  ASSERT_EQ(chmod(keyfile.c_str(), 0644), 0);
  Proc p;
  p.Start({"-c", dir_ + "/kyv.conf"}, dir_);
  EXPECT_EQ(p.Wait(), 1);
  EXPECT_NE(ReadFile(dir_ + "/kyv.log").find("FATAL: keypair_init() failed"), std::string::npos);
}

TEST_F(KyvdTest, PortInUseFailsTheStart) {
  // Occupy the port first.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port_));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Bound to the same loopback address and port that the configuration names, so the server's own
  // bind must collide with it.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  WriteConf("");
  Proc p;
  p.Start({"-c", dir_ + "/kyv.conf"}, dir_);
  EXPECT_EQ(p.Wait(), 1);
  close(fd);
  std::string log = ReadFile(dir_ + "/kyv.log");
  EXPECT_NE(log.find("FATAL ERROR: bind() failed"), std::string::npos) << log;
  EXPECT_NE(log.find("FATAL: kyv_net_start() failed"), std::string::npos) << log;
  EXPECT_FALSE(Exists(dir_ + "/kyv.pid"));
}

TEST_F(KyvdTest, ServiceInstallAndRemoveWriteTheUnitFile) {
  std::string units = dir_ + "/units";
  ASSERT_EQ(mkdir(units.c_str(), 0700), 0);
  // Points the install and remove commands at a folder of the test, so the machine's real units
  // are not touched.
  std::string env = "KYV_SYSTEMD_UNIT_DIR=" + units;
  {
    Proc p;
    p.Start({"-k", "install", "-w", "/srv/kyv", "-c", "/etc/kyv/kyv.conf"}, dir_, {env});
    EXPECT_EQ(p.Wait(), 0) << p.Stderr();
    EXPECT_NE(p.Stderr().find("Service \"KYVServer\" successfully installed"), std::string::npos) << p.Stderr();
  }
  std::string unit = ReadFile(units + "/KYVServer.service");
  // The unit must start the same binary with "-k run" in place of "-k install" and carry the other
  // options over, their values quoted.
  EXPECT_NE(unit.find(std::string(KYVD_PATH) + " -k run -w \"/srv/kyv\" -c \"/etc/kyv/kyv.conf\""), std::string::npos)
      << unit;
  {
    Proc p;
    p.Start({"-k", "remove"}, dir_, {env});
    EXPECT_EQ(p.Wait(), 0) << p.Stderr();
    EXPECT_NE(p.Stderr().find("Service \"KYVServer\" successfully removed"), std::string::npos) << p.Stderr();
  }
  EXPECT_FALSE(Exists(units + "/KYVServer.service"));
  {
    Proc p;
    // This folder is never created, so the unit file cannot be written; the command has to fail
    // and say something.
    p.Start({"-k", "install"}, dir_, {"KYV_SYSTEMD_UNIT_DIR=" + dir_ + "/absent"});
    EXPECT_NE(p.Wait(), 0);
    EXPECT_FALSE(p.Stderr().empty());
  }
}

}  // namespace
