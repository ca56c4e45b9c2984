// Replication between real kyvd processes, each with its own database in
// the one private MariaDB, listening on 127.0.0.1, 127.0.0.2 and 127.0.0.3.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "protocol/admin_records.h"
#include "protocol/commands.h"
#include "protocol/crypto.h"
#include "protocol/wire.h"
#include "server/tests/db_fixture.h"
#include "server/tests/fake_peer.h"
#include "server/tests/kyvd_proc.h"
#include "server/tests/session.h"
#include "server/tests/test_client.h"
#include "server/tests/test_util.h"

namespace {

constexpr uint32_t kAlice = 1001;  // works at server A
constexpr uint32_t kBob = 1002;    // works at server B
constexpr uint32_t kCarol = 1003;  // moves from A to B
constexpr uint32_t kNewUser = 1005;
constexpr uint32_t kAdmin = 900;   // the dispatch daemon's kind of account
constexpr int kUserRights = 1 | 4;
constexpr int kAdminRights = 1 | 4 | 8 | 16;
constexpr int kServerRights = 1 | 4 | 8 | 128;  // a peer server's account
constexpr uint32_t kMessage = 4;    // type code of a personal message
constexpr uint32_t kTyped = 10;     // type code of a header-typed message
constexpr int kLinkSeconds = 20;    // a link must be up well within this

const uint8_t kPass[16] = {'u', 's', 'e', 'r', '-', 'p', 'a', 's', 's', 'w', 'o', 'r', 'd', '-', '1', '6'};
const uint8_t kKey[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

std::string Words(std::initializer_list<uint32_t> words) {
  std::string s;
  for (uint32_t w : words) kyv_put_u32(s, w);
  return s;
}

std::string Counted(const std::string& body) {
  std::string f;
  kyv_put_u32(f, static_cast<uint32_t>(body.size()));
  return f + body;
}

// One kyvd of the test network.
struct Srv {
  int id = 0;
  std::string host;
  int port = 0;
  std::string db;
  std::string dir;
  std::unique_ptr<Proc> proc;

  // The configured password: the server logs in to its peers with it.
  std::string passwd() const { return "server-" + std::to_string(id) + "-replication-key"; }
  std::string log() const { return ReadFile(dir + "/kyv.log"); }
};

class ReplTest : public kyvtest::DbTest {
 protected:
  static constexpr int kServers = 3;

  void SetUp() override {
    kyvtest::DbTest::SetUp();
    base_ = ::testing::TempDir() + "repl_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_EQ(mkdir(base_.c_str(), 0700), 0);
    for (int i = 0; i < kServers; ++i) {
      Srv& s = s_[i];
      s.id = i + 1;
      s.host = "127.0.0." + std::to_string(i + 1);
      s.port = FreePort(s.host.c_str());
      s.db = i == 0 ? db_name() : db_name() + "_" + std::to_string(i + 1);
      s.dir = base_ + "/s" + std::to_string(s.id);
      ASSERT_EQ(mkdir(s.dir.c_str(), 0700), 0);
      if (i > 0) CreateDb(s.db);
    }
  }

  void TearDown() override {
    for (Srv& s : s_) Stop(s);
    for (int i = 1; i < kServers; ++i) Sql("DROP DATABASE IF EXISTS " + s_[i].db);
    if (HasFailure())
      for (Srv& s : s_) fprintf(stderr, "---- log of server %d ----\n%s\n", s.id, s.log().c_str());
    std::string cmd = "rm -rf '" + base_ + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
    kyvtest::DbTest::TearDown();
  }

  void CreateDb(const std::string& name) {
    Sql("CREATE DATABASE " + name + " CHARACTER SET cp1251");
    int status = 0;
    std::string out = kyvtest::RunCommand(kyvtest::PrivateMariaDb::Script() + " sql '" +
                                              kyvtest::PrivateMariaDb::Instance().dir() + "' " + name + " < '" +
                                              std::string(KYV_SOURCE_DIR) + "/server/sql/schema.sql'",
                                          &status);
    ASSERT_EQ(status, 0) << out;
  }

  std::string T(const Srv& s, const char* table) const { return s.db + "." + table; }

  // An account at a server whose 16-byte credential is `cred`.
  void AddUser(const Srv& s, uint32_t uid, const uint8_t cred[16], int rights) {
    uint8_t digest[16];
    kyv_passwd_digest(uid, cred, digest);
    char hex[33];
    for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02X", digest[i]);
    Sql("REPLACE INTO " + T(s, "userright") + " (kyvid, pass, right_) VALUES (" + std::to_string(uid) + ", '" +
        std::string(hex, 32) + "', " + std::to_string(rights) + ")");
  }

  // The users, the accounts of the other servers of the network and the
  // peer list of server `s`.
  void Provision(const Srv& s, int servers) {
    for (uint32_t uid : {kAlice, kBob, kCarol}) AddUser(s, uid, kPass, kUserRights);
    AddUser(s, kAdmin, kPass, kAdminRights);
    for (int j = 0; j < servers; ++j) {
      const Srv& p = s_[j];
      if (p.id == s.id) continue;
      uint8_t auth[32];
      kyv_authdata(p.passwd(), auth);
      AddUser(s, static_cast<uint32_t>(p.id), auth, kServerRights);
      Sql("REPLACE INTO " + T(s, "serverinfo") + " (serverid, ip, port, active, csid) VALUES (" + std::to_string(p.id) +
          ", '" + p.host + "', " + std::to_string(p.port) + ", 1, 0)");
    }
  }

  void Start(Srv& s, const std::string& extra = "") {
    {
      std::ofstream f(s.dir + "/kyv.conf");
      f << "selfid = " << s.id << "\n"
        << "port = " << s.port << "\n"
        << "host = " << s.host << "\n"
        << "passwd = \"" << s.passwd() << "\"\n"
        << "logfile = \"" << s.dir << "/kyv.log\"\n"
        << "mysql_server = \"" << TcpParams().server << "\"\n"
        << "mysql_user = root\n"
        << "mysql_passwd = \"\"\n"
        << "mysql_db = " << s.db << "\n"
        << (extra.find("executer_count") == std::string::npos ? "executer_count = 2\n" : "")
        << "sync_period = 1\n"
        << "sync_retry = 1\n"
        << (getenv("KYV_REPL_DEBUG") ? "debug = " + std::string(getenv("KYV_REPL_DEBUG")) + "\n" : std::string())
        << extra;
    }
    s.proc = std::make_unique<Proc>();
    s.proc->Start({"-c", s.dir + "/kyv.conf"}, s.dir);
    TestClient probe;
    for (int i = 0; i < 500; ++i) {
      if (probe.Connect(s.port, s.host.c_str())) return;
      probe.Close();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << "kyvd " << s.id << " did not start: " << s.proc->Stderr() << s.log();
  }

  void Stop(Srv& s) {
    if (!s.proc) return;
    kill(s.proc->pid, SIGTERM);
    EXPECT_EQ(s.proc->Wait(), 0) << s.proc->Stderr();
    // The sanitizers of the test build report on standard error.
    EXPECT_EQ(s.proc->Stderr().find("runtime error"), std::string::npos) << s.proc->Stderr();
    s.proc.reset();
  }

  // Servers A and B, each knowing the other, started with `extra` in their
  // configuration and linked both ways.
  void StartLinkedPair(const std::string& extra = "") {
    Provision(s_[0], 2);
    Provision(s_[1], 2);
    Start(s_[0], extra);
    Start(s_[1], extra);
    ASSERT_TRUE(WaitLinked(s_[0], s_[1]));
    ASSERT_TRUE(WaitLinked(s_[1], s_[0]));
  }

  // Server A alone: it knows B but does not connect out, so a test can log
  // in to it as B with `auth`, B's 32-byte credential.
  void StartAloneForPeer(uint8_t auth[32]) {
    Provision(s_[0], 2);
    Sql("UPDATE " + T(s_[0], "serverinfo") + " SET active = 0");
    Start(s_[0]);
    kyv_authdata(s_[1].passwd(), auth);
  }

  // How often `s` has received the whole history from `from` since its log
  // began (the log is appended to across restarts).
  int Links(const Srv& s, const Srv& from) const {
    return CountOf(s.log(), "replication from server " + std::to_string(from.id) + ": history complete");
  }

  // Waits until `s` has received the whole history from `from` `times`
  // times since its log began.
  bool WaitLinked(const Srv& s, const Srv& from, int times = 1) {
    for (int i = 0; i < kLinkSeconds * 10; ++i) {
      if (Links(s, from) >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  bool WaitFor(const std::string& sql, const std::string& value, int seconds = 10) {
    for (int i = 0; i < seconds * 10; ++i) {
      if (Value(sql) == value) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << sql << " never gave " << value << " (last: " << Value(sql) << ")";
    return false;
  }

  bool WaitLog(const Srv& s, const std::string& text, int seconds = 10) {
    for (int i = 0; i < seconds * 10; ++i) {
      if (s.log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // A user at a server, online.
  std::unique_ptr<Session> Online(const Srv& s, uint32_t uid) {
    auto u = std::make_unique<Session>();
    EXPECT_TRUE(u->Login(s.port, uid, kPass, kKey, true, s.host.c_str())) << "user " << uid << " at " << s.id;
    EXPECT_TRUE(u->GoOnline()) << "user " << uid << " at " << s.id;
    return u;
  }

  // Waits until server `at` routes to `uid` at server `where` (the user's
  // online mark in its database).
  bool KnowsOnline(const Srv& at, uint32_t uid, const Srv& where) {
    return WaitFor("SELECT CONCAT(server_id, '/', date_offline) FROM " + T(at, "user_online") +
                       " WHERE user_id = " + std::to_string(uid),
                   std::to_string(where.id) + "/0");
  }

  // Sends a personal message and checks its confirmation.
  void Send(Session* from, uint32_t to, const std::string& text) {
    kyv_confirm c;
    ASSERT_TRUE(from->Sipm(0, 0, to, kMessage, 0, text, &c));
    EXPECT_EQ(c.w[3], 0u) << text;
  }

  std::string base_;
  Srv s_[kServers];
};

// Whether a log shows a secret, as text or in a frame dump (hexadecimal).
bool Shows(const std::string& log, const std::string& secret) {
  std::string hex;
  for (size_t i = 0; i < 6 && i < secret.size(); ++i) {
    char h[4];
    snprintf(h, sizeof h, "%02x ", static_cast<unsigned char>(secret[i]));
    hex += h;
  }
  return log.find(secret) != std::string::npos || log.find(hex) != std::string::npos;
}

// Both directions connect, a message crosses from A to B and its delivery
// comes back; B's users are online at A and go offline there when B stops.
// Frames are dumped, and still no server's password reaches a log.
TEST_F(ReplTest, LinkedServersDeliverAcrossAndTrackPresence) {
  Srv& a = s_[0];
  Srv& b = s_[1];
  ASSERT_NO_FATAL_FAILURE(StartLinkedPair("debug = 3\n"));
  EXPECT_NE(Value("SELECT connections FROM " + T(a, "serverinfo") + " WHERE serverid = 2"), "0");
  EXPECT_NE(Value("SELECT connections FROM " + T(b, "serverinfo") + " WHERE serverid = 1"), "0");

  auto bob = Online(b, kBob);
  ASSERT_TRUE(KnowsOnline(a, kBob, b));
  auto alice = Online(a, kAlice);
  // Alice follows Bob's status, which A has from B.
  kyv_confirm sub;
  ASSERT_TRUE(alice->Confirmed(C_SUBSCRIBEPM, Words({9, 10, 1, kBob}), &sub));
  EXPECT_EQ(sub.w[3], 0u);
  auto bob_status = [&](const std::string& want) {
    kyv_record s;
    for (int i = 0; i < 5 && alice->WaitRipm(&s); ++i)
      if (s.w[2] == kBob && TypeCodeKind(s.w[3]) == 1 && s.data == want) return true;
    return false;
  };
  ASSERT_TRUE(bob_status("OnLine"));

  Send(alice.get(), kBob, "hello across");
  kyv_record r;
  ASSERT_TRUE(bob->WaitRipm(&r));
  EXPECT_EQ(r.w[0], 1u);  // numbered by A
  EXPECT_EQ(r.w[2], kAlice);
  EXPECT_EQ(TypeCodeKind(r.w[3]), kMessage);
  EXPECT_EQ(r.data, "hello across");
  const std::string where = " WHERE serverid = 1 AND msgno = " + std::to_string(r.w[1]);
  // Waiting at both until Bob confirms it.
  EXPECT_EQ(Value("SELECT isnew FROM " + T(a, "ipm") + where), "1");
  ASSERT_TRUE(bob->Confirm(r));
  WaitFor("SELECT isnew FROM " + T(b, "ipm") + where, "0");
  WaitFor("SELECT isnew FROM " + T(a, "ipm") + where, "0");

  // A header-typed message reaches Bob through B and is stored nowhere.
  kyv_confirm c;
  ASSERT_TRUE(alice->Sipm(0, 0, kBob, kTyped, 0, "typing", &c));
  EXPECT_EQ(c.w[3], 0u);
  ASSERT_TRUE(bob->WaitRipm(&r));
  EXPECT_EQ(r.data, "typing");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM " + T(b, "ipm") + " WHERE type = 10"), "0");

  // B stops: A marks Bob offline and no longer routes to him.
  bob.reset();
  Stop(b);
  WaitFor("SELECT is_online FROM " + T(a, "user_online") + " WHERE user_id = " + std::to_string(kBob), "0");
  EXPECT_TRUE(bob_status("")) << "Alice did not hear that Bob went offline";
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(alice->Sipm(0, 0, kBob, kTyped, 0, "anyone?", &c));
    if (c.w[3] == 43) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(c.w[3], 43u);
  EXPECT_EQ(Value("SELECT connections FROM " + T(a, "serverinfo") + " WHERE serverid = 2"), "0");
  for (const Srv* s : {&a, &b}) {
    EXPECT_FALSE(Shows(a.log(), s->passwd())) << "password of server " << s->id << " in the log of server 1";
    EXPECT_FALSE(Shows(b.log(), s->passwd())) << "password of server " << s->id << " in the log of server 2";
  }
  EXPECT_NE(a.log().find("\t  "), std::string::npos) << "frames were not dumped";
}

// Messages sent while the recipient's server is down, and across a restart
// of the sender's server, arrive once each; deliveries made while a server
// was down reach it through its request.
TEST_F(ReplTest, RestartsLoseNothingAndDeliverNothingTwice) {
  Srv& a = s_[0];
  Srv& b = s_[1];
  ASSERT_NO_FATAL_FAILURE(StartLinkedPair());
  auto bob = Online(b, kBob);
  bob->set_auto_confirm(true);
  ASSERT_TRUE(KnowsOnline(a, kBob, b));

  std::map<std::pair<uint32_t, uint32_t>, int> received;  // (server, number) -> times
  auto drain = [&](Session* s, size_t want) {
    kyv_record r;
    while (received.size() < want && s->WaitRipm(&r, 15000)) ++received[{r.w[0], r.w[1]}];
  };
  const std::string sentq = " WHERE id = " + std::to_string(kAlice) + " AND kyvid = " + std::to_string(kBob);
  // A confirmation the server has not yet recorded when the recipient goes
  // away does not count: the message is offered again. So each phase waits
  // until B has recorded Bob's confirmations.
  auto recorded = [&](size_t n) {
    return WaitFor("SELECT COUNT(*) FROM " + T(b, "ipm") + sentq + " AND isnew = 0", std::to_string(n));
  };
  int sent = 0;
  {
    auto alice = Online(a, kAlice);
    for (int i = 0; i < 3; ++i, ++sent) Send(alice.get(), kBob, "linked " + std::to_string(i));
    drain(bob.get(), 3);
    ASSERT_TRUE(recorded(3));
  }
  // A restarts; B learns it again and pushes Bob's presence.
  Stop(a);
  int links_a = Links(a, b), links_b = Links(b, a);
  Start(a);
  ASSERT_TRUE(WaitLinked(a, b, links_a + 1));
  ASSERT_TRUE(WaitLinked(b, a, links_b + 1));
  ASSERT_TRUE(KnowsOnline(a, kBob, b));
  {
    auto alice = Online(a, kAlice);
    for (int i = 0; i < 3; ++i, ++sent) Send(alice.get(), kBob, "after restart of A " + std::to_string(i));
    drain(bob.get(), 6);
    ASSERT_TRUE(recorded(6));
    // B stops; what Alice sends meanwhile waits at A.
    bob.reset();
    Stop(b);
    for (int i = 0; i < 3; ++i, ++sent) Send(alice.get(), kBob, "while B is down " + std::to_string(i));
  }
  links_b = Links(b, a);
  Start(b);
  ASSERT_TRUE(WaitLinked(b, a, links_b + 1));
  bob = Online(b, kBob);
  bob->set_auto_confirm(true);
  drain(bob.get(), static_cast<size_t>(sent));
  EXPECT_TRUE(bob->NothingPushed(1500));

  ASSERT_EQ(received.size(), static_cast<size_t>(sent));
  for (const auto& [id, times] : received) EXPECT_EQ(times, 1) << "message " << id.first << "/" << id.second;
  EXPECT_EQ(Value("SELECT COUNT(*) FROM " + T(b, "ipm") + sentq), std::to_string(sent));
  EXPECT_EQ(Value("SELECT COUNT(*) FROM " + T(a, "ipm") + sentq), std::to_string(sent));
  // Every delivery reaches both databases.
  WaitFor("SELECT COUNT(*) FROM " + T(b, "ipm") + sentq + " AND isnew = 0", std::to_string(sent));
  WaitFor("SELECT COUNT(*) FROM " + T(a, "ipm") + sentq + " AND isnew = 0", std::to_string(sent), 15);
}

// An administrative record applied at A is applied at B too, once.
TEST_F(ReplTest, AdministrativeRecordsReachThePeer) {
  Srv& a = s_[0];
  Srv& b = s_[1];
  ASSERT_NO_FATAL_FAILURE(StartLinkedPair());

  Session admin;
  ASSERT_TRUE(admin.Login(a.port, kAdmin, kPass, kKey, true, a.host.c_str()));
  std::vector<kyv_record> recs;
  uint32_t error = 0;
  std::string records = kyv_admin_userpasswd(kNewUser, kPass) + kyv_admin_userright(kNewUser, kUserRights);
  ASSERT_TRUE(admin.Blocks(C_ADMINMSG, Counted(records), &recs, &error));
  EXPECT_EQ(error, 0u);
  WaitFor("SELECT right_ FROM " + T(b, "userright") + " WHERE kyvid = " + std::to_string(kNewUser),
          std::to_string(kUserRights));
  // B stores the record itself after it has applied it: once, and after
  // the rights that the wait above saw.
  WaitFor("SELECT COUNT(*) FROM " + T(b, "infomsg") + " WHERE type = 12 AND serverid = 1", "1");
  Session fresh;
  EXPECT_TRUE(fresh.Login(b.port, kNewUser, kPass, kKey, true, b.host.c_str()));
}

// A user who logs in at B while online at A: A ends its connection with 44.
TEST_F(ReplTest, LoginAtThePeerTakesOver) {
  Srv& a = s_[0];
  Srv& b = s_[1];
  ASSERT_NO_FATAL_FAILURE(StartLinkedPair());
  auto at_a = Online(a, kCarol);
  ASSERT_TRUE(KnowsOnline(b, kCarol, a));
  auto at_b = Online(b, kCarol);
  kyv_frame f;
  ASSERT_TRUE(at_a->Next(&f, 10000));
  EXPECT_EQ(f.cmd, C_END);
  ASSERT_GE(f.body.size(), 4u);
  EXPECT_EQ(kyv_get_u32(f.body.data()), 44u);
  ASSERT_TRUE(KnowsOnline(a, kCarol, b));
}

// Request lists are capped: an account without server rights is ended with
// 3; 16 entries are answered; 17 are refused with C_ERROR 60, and a server
// whose own request is refused ends the connection with 202.
TEST_F(ReplTest, RequestsAreCheckedBeforeTheyAreAnswered) {
  Srv& a = s_[0];
  Srv& b = s_[1];
  Provision(a, 2);
  Provision(b, 2);
  Start(a);
  struct Row {
    const char* name;
    uint32_t uid;
    int entries;
    uint32_t end_code;    // C_END code expected, 0 for none
    uint32_t error_code;  // C_ERROR code expected, 0 for an answer
  };
  const Row rows[] = {
      {"user without server rights", kAlice, 1, 3, 0},
      {"sixteen entries", 2, 16, 0, 0},
      {"seventeen entries", 2, 17, 0, 60},
      {"empty request", 2, 0, 0, 0},
  };
  uint8_t server_auth[32];
  kyv_authdata(b.passwd(), server_auth);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Session s;
    // Server 2's own machine key, so that its real login later is not
    // taken for a second machine.
    const bool peer = r.uid == 2;
    ASSERT_TRUE(s.Login(a.port, r.uid, peer ? server_auth : kPass, peer ? server_auth + 16 : kKey, true,
                        a.host.c_str()));
    std::string body;
    for (int i = 0; i < r.entries; ++i)
      for (uint32_t w : {static_cast<uint32_t>(100 + i), 0u, 0u, 0u, 0u}) kyv_put_u32(body, w);
    if (r.end_code != 0) {
      ASSERT_TRUE(s.SendCounted(C_SYNCREQUEST, body));
      kyv_frame f;
      ASSERT_TRUE(s.Next(&f));
      EXPECT_EQ(f.cmd, C_END);
      EXPECT_EQ(kyv_get_u32(f.body.data()), r.end_code);
      continue;
    }
    std::vector<kyv_record> recs;
    uint32_t error = 0;
    ASSERT_TRUE(s.Blocks(C_SYNCREQUEST, Counted(body), &recs, &error));
    EXPECT_EQ(error, r.error_code);
  }
  EXPECT_NE(a.log().find("ERROR: replication request of 17 entries refused"), std::string::npos);

  // B knows 16 more servers, none connected: its request to A has 17
  // entries and is refused.
  for (int i = 0; i < 16; ++i)
    Sql("INSERT INTO " + T(b, "serverinfo") + " (serverid, ip, port, active) VALUES (" + std::to_string(200 + i) +
        ", '', 0, 0)");
  Start(b);
  EXPECT_TRUE(WaitLog(b, "refused our replication request"));
  EXPECT_EQ(CountOf(a.log(), "ERROR: replication request of 17 entries refused"), 2);
}

// A greeting from a server other than the one chosen gets no credential.
TEST_F(ReplTest, WrongPeerGetsNoCredential) {
  Srv& a = s_[0];
  Srv& c = s_[2];
  Provision(a, 2);
  Provision(c, 3);
  // A's row for server 2 points at C's address.
  Sql("UPDATE " + T(a, "serverinfo") + " SET ip = '" + c.host + "', port = " + std::to_string(c.port) +
      " WHERE serverid = 2");
  Start(c, "debug = 1\n");  // logins are logged from level 1 on
  Start(a);
  ASSERT_TRUE(WaitLog(a, "greets with id 3, not 2: no login"));
  EXPECT_EQ(c.log().find("client 1 passwd ok"), std::string::npos);
  EXPECT_EQ(c.log().find("connection attempt from client 1,"), std::string::npos);
}

// Batches are taken only on the link to the peer the server chose and
// logged in to, administrative records included; a peer's own connection
// to us pushes nothing (the command is unknown there, nothing is applied);
// a batch whose lengths do not add up ends the link.
TEST_F(ReplTest, BatchesComeOnlyOnTheLinkToThePeerChosen) {
  Srv& a = s_[0];
  FakePeer peer;
  ASSERT_TRUE(peer.Listen());
  Provision(a, 2);
  Sql("UPDATE " + T(a, "serverinfo") + " SET ip = '127.0.0.1', port = " + std::to_string(peer.port()) +
      " WHERE serverid = 2");
  Start(a);
  std::string why;
  ASSERT_TRUE(peer.Accept(2, &why)) << why;
  uint8_t key[32];
  kyv_authdata(a.passwd(), key);
  EXPECT_EQ(peer.authdata(), std::string(reinterpret_cast<const char*>(key), 32));

  auto record = [](uint32_t msgno, uint32_t type, const std::string& data) {
    std::string r;
    kyv_record_append(r, kyv_record{{2, msgno, kAdmin, type, 1700000000u, 0x7FFFFFFF}, data});
    return r;
  };
  const std::string admin = kyv_admin_userpasswd(kNewUser, kPass) + kyv_admin_userright(kNewUser, kUserRights);
  const std::string batch = record(1, 12 * 256 + 8, admin) + record(2, 50 * 256 + 8, "notice");
  const std::string stored_notice =
      "SELECT COUNT(*) FROM " + T(a, "infomsg") + " WHERE serverid = 2 AND msgno = 2 AND type = 50";
  const std::string new_user = "SELECT COUNT(*) FROM " + T(a, "userright") + " WHERE kyvid = " + std::to_string(kNewUser);
  {
    uint8_t auth[32];
    kyv_authdata(s_[1].passwd(), auth);
    Session in;
    ASSERT_TRUE(in.Login(a.port, 2, auth, auth + 16, true, a.host.c_str()));
    ASSERT_TRUE(in.SendCounted(C_SYNC, batch));
    kyv_frame f;
    ASSERT_TRUE(in.Next(&f));
    EXPECT_EQ(f.cmd, C_END);
    EXPECT_EQ(kyv_get_u32(f.body.data()), 2u);
    EXPECT_EQ(Value(stored_notice), "0");
    EXPECT_EQ(Value(new_user), "0");
  }
  ASSERT_TRUE(peer.link().Send(std::string(1, C_SYNC) + Counted(batch)));
  EXPECT_EQ(peer.link().ReadByte(), C_OK);
  EXPECT_EQ(Value(stored_notice), "1");
  EXPECT_EQ(Value(new_user), "1");

  struct Row {
    const char* name;
    std::string batch;
  };
  const std::string one = record(3, 50 * 256 + 8, "x");
  std::string past_end = one;
  past_end[0] = static_cast<char>(past_end[0] + 1);
  const Row rows[] = {
      {"shorter than a header", std::string(20, '\0')},
      {"length past the end", past_end},
      {"truncated second record", one + one.substr(0, 10)},
      {"personal message without its trailer", record(4, kMessage, "text")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The link ends after each: the server logs in to the peer again.
    if (&r != rows) {
      ASSERT_TRUE(peer.Accept(2, &why)) << why;
    }
    ASSERT_TRUE(peer.link().Send(std::string(1, C_SYNC) + Counted(r.batch)));
    EXPECT_EQ(peer.link().ReadByte(), C_END);
    EXPECT_EQ(peer.link().ReadU32(), 60u);
  }
  EXPECT_EQ(CountOf(a.log(), "ERROR: recv wrong sync message"), 4);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM " + T(a, "infomsg") + " WHERE serverid = 2 AND msgno = 3"), "0");
}

// Three servers: every pair links both ways and a message goes straight to
// the server where its recipient is.
TEST_F(ReplTest, ThreeServersLinkPairwise) {
  for (Srv& s : s_) Provision(s, kServers);
  for (Srv& s : s_) Start(s);
  for (Srv& s : s_) {
    for (Srv& p : s_) {
      if (s.id != p.id) {
        ASSERT_TRUE(WaitLinked(s, p)) << s.id << " from " << p.id;
      }
    }
  }
  Srv& a = s_[0];
  Srv& c = s_[2];
  auto carol = Online(c, kCarol);
  ASSERT_TRUE(KnowsOnline(a, kCarol, c));
  ASSERT_TRUE(KnowsOnline(s_[1], kCarol, c));
  auto alice = Online(a, kAlice);
  Send(alice.get(), kCarol, "to the third");
  kyv_record r;
  ASSERT_TRUE(carol->WaitRipm(&r));
  EXPECT_EQ(r.data, "to the third");
  ASSERT_TRUE(carol->Confirm(r));
  EXPECT_TRUE(carol->NothingPushed(1000));
  const std::string where = " WHERE serverid = 1 AND msgno = " + std::to_string(r.w[1]);
  // Every server's copy is confirmed, also the third's, where the
  // confirmation can arrive before the message itself.
  for (Srv& s : s_) WaitFor("SELECT isnew FROM " + T(s, "ipm") + where, "0");
}

// A peer that stops answering and goes away leaves records in its queue:
// they are forwarded copies, so messages delivered here stay delivered.
TEST_F(ReplTest, PeerGoneWithQueuedRecordsUndoesNoDelivery) {
  Srv& a = s_[0];
  uint8_t auth[32];
  StartAloneForPeer(auth);
  auto peer = std::make_unique<Session>();
  ASSERT_TRUE(peer->Login(a.port, 2, auth, auth + 16, true, a.host.c_str()));
  std::vector<kyv_record> history;
  ASSERT_TRUE(peer->Blocks(C_SYNCREQUEST, Counted(""), &history));
  ASSERT_TRUE(WaitLog(a, "server 2 replicates from us"));

  // The first record pushed to the peer is never answered: the rest queue.
  auto carol = Online(a, kCarol);
  auto alice = Online(a, kAlice);
  std::vector<uint32_t> numbers;
  for (int i = 0; i < 2; ++i) {
    Send(alice.get(), kCarol, "local " + std::to_string(i));
    kyv_record r;
    ASSERT_TRUE(carol->WaitRipm(&r));
    ASSERT_TRUE(carol->Confirm(r));
    numbers.push_back(r.w[1]);
  }
  const std::string delivered = "SELECT COUNT(*) FROM " + T(a, "ipm") + " WHERE isnew = 0 AND kyvid = " +
                                std::to_string(kCarol);
  ASSERT_TRUE(WaitFor(delivered, "2"));
  peer.reset();
  // Carol comes back: nothing is offered to her again.
  carol.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(Value(delivered), "2");
  auto again = Online(a, kCarol);
  EXPECT_TRUE(again->NothingPushed(1000));
}

// An idle link outlives the idle limit: after the periodic upkeep (every
// 30 s) the side that opened it sends C_OK once half the limit has passed
// without a send, and the peer's answer keeps both ends active.
TEST_F(ReplTest, IdleLinkIsKeptAlive) {
  constexpr int kIdleLimit = 40;  // the upkeep after 30 s falls between half of it and all of it
  Srv& a = s_[0];
  Srv& b = s_[1];
  ASSERT_NO_FATAL_FAILURE(StartLinkedPair("debug = 1\nidle_time_limit = " + std::to_string(kIdleLimit) + "\n"));
  const auto linked = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitLog(a, "sync_send_ok call SENDOK", 40));
  ASSERT_TRUE(WaitLog(b, "sync_send_ok call SENDOK", 5));
  // Past the idle limit since the link came up: still the first link.
  std::this_thread::sleep_until(linked + std::chrono::seconds(kIdleLimit + 3));
  EXPECT_EQ(Links(a, b), 1);
  EXPECT_EQ(Links(b, a), 1);
  EXPECT_EQ(a.log().find("exec_sync_end()"), std::string::npos);
  EXPECT_EQ(b.log().find("exec_sync_end()"), std::string::npos);
}

// Three servers with eight executers each: records numbered at A are stored
// there out of order by its executers, yet reach the peers in number order.
// One message is held in its executer (a trigger at A makes its store take
// seconds) while the stream numbered after it is stored by the others; B's
// link is cut meanwhile (B killed), and B comes back only once the held
// message is stored. What B asks for after the break (above the highest
// number it holds) must bring every message A stored: a message forwarded
// before the held one would put B's mark above it for good. C, whose link
// was never cut, has every message too.
TEST_F(ReplTest, LinkCutMidStreamSkipsNoRecordWithEightExecuters) {
  constexpr int kSenders = 16;
  constexpr uint32_t kFirstSender = 2001;
  constexpr int kPerSender = 400;
  const std::string extra = "executer_count = 8\n";
  for (Srv& s : s_) Provision(s, kServers);
  for (int i = 0; i < kSenders; ++i) AddUser(s_[0], kFirstSender + static_cast<uint32_t>(i), kPass, kUserRights);
  for (Srv& s : s_) Start(s, extra);
  for (Srv& s : s_) {
    for (Srv& p : s_) {
      if (s.id != p.id) {
        ASSERT_TRUE(WaitLinked(s, p)) << s.id << " from " << p.id;
      }
    }
  }
  Srv& a = s_[0];
  Srv& b = s_[1];
  Srv& c = s_[2];

  std::atomic<bool> go{true};
  std::atomic<int> stored{0};
  std::vector<std::thread> senders;
  for (int i = 0; i < kSenders; ++i) {
    senders.emplace_back([&, i] {
      Session s;
      if (!s.Login(a.port, kFirstSender + static_cast<uint32_t>(i), kPass, kKey, false, a.host.c_str()) ||
          !s.GoOnline())
        return;
      for (int k = 0; go.load() && k < kPerSender; ++k) {
        // A steady stream, so that it still runs when the link comes back.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kyv_confirm conf{};
        // Bob is online nowhere: every message is stored and forwarded.
        if (!s.Sipm(0, 0, kBob, kMessage, 0, "sender " + std::to_string(i) + " #" + std::to_string(k), &conf)) return;
        if (conf.w[3] == 0) ++stored;
      }
    });
  }
  auto sent_at_least = [&](int n) {
    for (int i = 0; i < 300 && stored.load() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return stored.load() >= n;
  };
  ASSERT_TRUE(sent_at_least(300));
  const std::string held = "SELECT COUNT(*) FROM " + T(b, "ipm") + " WHERE serverid = 1";
  ASSERT_NE(Value(held), "0") << "B receives the stream before its link is cut";

  // The held message: its store sleeps while the stream goes on.
  Sql("CREATE TRIGGER " + T(a, "ipm_slow") +
      " BEFORE INSERT ON " + T(a, "ipm") + " FOR EACH ROW BEGIN IF NEW.kyvid = " + std::to_string(kCarol) +
      " THEN DO SLEEP(3); END IF; END");
  auto alice = Online(a, kAlice);
  ASSERT_TRUE(alice->SipmSend(0, 0, kCarol, kMessage, 0, "held in its executer"));
  const int at_held = stored.load();
  const std::string b_mark = "SELECT IFNULL(MAX(msgno), 0) FROM " + T(b, "ipm") + " WHERE serverid = 1";
  // B would hold later numbers within moments if they overtook the held one.
  for (int i = 0; i < 50 && stored.load() < at_held + 200; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GE(stored.load(), at_held + 100) << "the stream goes on while one message is held";
  // The link is cut in the middle of the stream: B dies at once.
  kill(b.proc->pid, SIGKILL);
  b.proc->Wait();
  b.proc.reset();
  const std::string mark_at_cut = Value(b_mark);
  kyv_confirm held_conf{};
  ASSERT_TRUE(alice->SipmAnswer(&held_conf));
  ASSERT_EQ(held_conf.w[3], 0u);
  ++stored;
  EXPECT_LT(std::stoul(mark_at_cut), held_conf.w[5]) << "a later number reached B before the held one";
  const int links_b = Links(b, a);
  const int before_restart = stored.load();
  Start(b, extra);
  ASSERT_TRUE(WaitLinked(b, a, links_b + 1));
  sent_at_least(before_restart + 300);
  go = false;
  for (std::thread& t : senders) t.join();

  const std::string at_a = "SELECT COUNT(*) FROM " + T(a, "ipm") + " WHERE serverid = 1";
  const std::string total = Value(at_a);
  EXPECT_EQ(total, std::to_string(stored.load()));
  for (const Srv* p : {&b, &c}) {
    // Every message A stored, whether forwarded live or asked for after the
    // break, is held by the peer.
    EXPECT_TRUE(WaitFor("SELECT COUNT(*) FROM " + T(*p, "ipm") + " WHERE serverid = 1", total, 60)) << p->id;
    EXPECT_EQ(Value("SELECT COUNT(*) FROM " + T(a, "ipm") + " x LEFT JOIN " + T(*p, "ipm") +
                    " y ON y.serverid = x.serverid AND y.msgno = x.msgno AND y.data = x.data"
                    " WHERE x.serverid = 1 AND y.msgno IS NULL"),
              "0")
        << "messages of A missing at " << p->id << ": numbers "
        << Value("SELECT CONCAT(MIN(x.msgno), '-', MAX(x.msgno)) FROM " + T(a, "ipm") + " x LEFT JOIN " + T(*p, "ipm") +
                 " y ON y.serverid = x.serverid AND y.msgno = x.msgno WHERE x.serverid = 1 AND y.msgno IS NULL")
        << ", B's highest number at the cut " << mark_at_cut;
  }
}

}  // namespace
