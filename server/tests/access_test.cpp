// What each kind of connection may do, and what the log may show, through
// the real kyvd and a private MariaDB: the replication login runs only on
// the server's own connection to a peer, and no dump of the highest debug
// level shows the password digest of an administrative record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "protocol/admin_records.h"
#include "protocol/commands.h"
#include "protocol/crypto.h"
#include "protocol/wire.h"
#include "server/tests/kyvd_fixture.h"
#include "server/tests/session.h"

namespace {

const uint8_t kPass[16] = {'a', 'c', 'c', 'e', 's', 's', '-', 'p', 'a', 's', 's', 'w', 'o', 'r', 'd', '1'};
const uint8_t kKey[16] = {0xA1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr uint32_t kAdmin = 900;  // the dispatch daemon's kind of account
constexpr uint32_t kUser = 5001;
constexpr uint32_t kPeer = 2;     // a peer server's account
constexpr int kAdminRights = 1 | 4 | 8 | 16;
constexpr int kPeerRights = 128 | 4 | 1;

std::string U32(uint32_t v) {
  std::string s;
  kyv_put_u32(s, v);
  return s;
}

// A peer server's greeting: a server that takes it for one goes on with
// its replication login and sends its login answer.
std::string Greeting(uint32_t id) {
  return std::string(1, static_cast<char>(C_HELLO)) + U32(KYV_SERVER_VERSION) + U32(id) + U32(1) + U32(0) + U32(0);
}

class AccessTest : public kyvtest::KyvdFixture {
 protected:
  void SetUp() override {
    kyvtest::KyvdFixture::SetUp();
    AddUser(kAdmin, kPass, kAdminRights);
    AddUser(kUser, kPass, 5);
    AddUser(kPeer, kPass, kPeerRights);
  }

  // Connects and answers the greeting; false when the server does not take
  // the answer.
  bool Greet(TestClient* t, uint32_t proto, uint32_t uid) {
    std::string hello;
    return t->Connect(port_) && t->Read(21, &hello) && t->SendU32s({proto, uid, 1}) && t->ReadByte() == C_OK;
  }

  bool PlainLogin(TestClient* t, uint32_t uid) {
    return Greet(t, KYV_PROTO_PLAIN, uid) &&
           t->Send(std::string(reinterpret_cast<const char*>(kPass), 16) +
                   std::string(reinterpret_cast<const char*>(kKey), 16)) &&
           t->ReadByte() == C_OK;
  }

  // Everything the server sends until it closes the connection.
  static std::string Rest(TestClient* t) {
    std::string all;
    while (t->ReadSome(&all, 10000) > 0) {
    }
    return all;
  }
};

// The replication login as a client would try it (command byte 53, then a
// greeting as from a peer): today the server would give the connection a
// peer's rights and send it its own credential under the client's key.
TEST_F(AccessTest, PeerLoginIsRefusedOnEveryConnectionButTheServersOwn) {
  StartServer("debug = 1\n");
  const std::string url = "http://elsewhere.invalid/";
  const std::string refused = std::string(1, static_cast<char>(C_ERROR)) + U32(3) + U32(0) + U32(0);
  const std::string end2 = std::string(1, static_cast<char>(C_END)) + U32(2);
  struct Row {
    const char* name;
    uint32_t proto;  // of the login answer; the gate's (1) needs no account
    uint32_t uid;
    std::string before;  // sent after the login, before byte 53
    std::string answer;  // all the server sends from there on
  };
  const Row rows[] = {
      {"no account: a gate connection after a refused URL", KYV_PROTO_HTTP, 0,
       U32(url.size()) + url + std::string(1, C_ERROR) + U32(3), refused},
      {"an ordinary user", KYV_PROTO_PLAIN, kUser, "", end2},
      {"an ordinary user after a keep-alive", KYV_PROTO_PLAIN, kUser, std::string(1, C_OK),
       std::string(1, C_OK) + end2},
      {"a peer server's account", KYV_PROTO_PLAIN, kPeer, "", end2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TestClient t;
    if (r.proto == KYV_PROTO_HTTP) ASSERT_TRUE(Greet(&t, r.proto, r.uid));
    else ASSERT_TRUE(PlainLogin(&t, r.uid));
    // Everything at once, as an attacker would send it without waiting.
    ASSERT_TRUE(t.Send(r.before + std::string(1, C_SYNCINIT) + Greeting(r.uid)));
    EXPECT_EQ(Rest(&t), r.answer);
  }
  // The outgoing login's steps never ran: they log the greeting they read.
  const std::string log = Log();
  EXPECT_EQ(log.find("KYV server version"), std::string::npos);
  EXPECT_EQ(CountOf(log, "USER_ERROR: C_SYNCINIT refused on a client connection"), 3);
  // The server goes on serving.
  Session s;
  ASSERT_TRUE(s.Login(port_, kUser, kPass, kKey, true));
  ASSERT_TRUE(s.Send(std::string(1, C_CHECK)));
  kyv_frame f;
  ASSERT_TRUE(s.Next(&f));
  EXPECT_EQ(f.cmd, C_OK);
}

// The dump lines of a log as the byte runs they show (each hidden byte as
// -1), one run per dump.
std::vector<std::vector<int>> Dumps(const std::string& log) {
  std::vector<std::vector<int>> dumps;
  bool in_dump = false;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find("\r\n", at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    at = end + 2;
    if (line.empty() || line[0] != '\t') {
      in_dump = false;
      continue;
    }
    if (!in_dump) dumps.emplace_back();
    in_dump = true;
    for (size_t i = 1; i + 1 < line.size(); ++i) {
      if (line[i] == ' ') continue;
      dumps.back().push_back(line[i] == '*' ? -1 : std::stoi(line.substr(i, 2), nullptr, 16));
      ++i;
    }
  }
  return dumps;
}

// Whether `run` holds `n` consecutive bytes of `secret`.
bool Holds(const std::vector<int>& run, const uint8_t* secret, size_t len, size_t n) {
  for (size_t from = 0; from + n <= len; ++from)
    for (size_t i = 0; i + n <= run.size(); ++i) {
      size_t k = 0;
      while (k < n && run[i + k] == secret[from + k]) ++k;
      if (k == n) return true;
    }
  return false;
}

std::string Hex(const uint8_t* p, size_t n, bool upper) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    char b[3];
    snprintf(b, sizeof b, upper ? "%02X" : "%02x", p[i]);
    s += b;
  }
  return s;
}

// A new password travels as MD5 of the credential in R_USERPASSWD: in the
// administrator's C_ADMINMSG (plain or compressed), in the stored message
// of group 12 and its statement, in the batch pushed to a peer and in the
// history a peer asks for. At debug level 100 no dump and no statement
// shows it.
TEST_F(AccessTest, NoDumpOrStatementShowsAPasswordDigest) {
  StartServer("debug = 100\n");
  const uint8_t new_pass[2][16] = {{'n', 'e', 'w', '-', 'p', 'a', 's', 's', '-', 'p', 'l', 'a', 'i', 'n', '.', '1'},
                                   {'n', 'e', 'w', '-', 'p', 'a', 's', 's', '-', 'z', 'i', 'p', 'p', 'e', 'd', '2'}};
  uint8_t digest[2][16];
  for (int i = 0; i < 2; ++i) kyv_md5(new_pass[i], 16, digest[i]);

  // A peer whose request is answered: stored messages are pushed to it.
  Session target;
  std::vector<kyv_record> history;
  ASSERT_TRUE(target.Login(port_, kPeer, kPass, kKey, true));
  ASSERT_TRUE(target.Blocks(C_SYNCREQUEST, U32(0), &history));

  Session admin;
  ASSERT_TRUE(admin.Login(port_, kAdmin, kPass, kKey, true));
  std::vector<kyv_record> none;
  uint32_t error = 1;
  // The peer answers each pushed batch, so the next one may go.
  auto pushed = [&target] {
    kyv_frame f;
    ASSERT_TRUE(target.Next(&f));
    EXPECT_EQ(f.cmd, C_SYNC);
    ASSERT_TRUE(target.Send(std::string(1, C_OK)));
  };
  ASSERT_TRUE(admin.Blocks(C_ADMINMSG, U32(28) + kyv_admin_userpasswd(kUser, new_pass[0]), &none, &error));
  EXPECT_EQ(error, 0u);
  pushed();
  // A body large enough to be compressed both ways: the digest first, then
  // a long type group.
  std::vector<uint32_t> types(4000);
  for (size_t i = 0; i < types.size(); ++i) types[i] = static_cast<uint32_t>(i + 1);
  const std::string big = kyv_admin_userpasswd(kAdmin + 1, new_pass[1]) + kyv_admin_typegroup(70, types);
  std::string packed;
  ASSERT_EQ(kyv_deflate(big.data(), big.size(), packed), 0);
  ASSERT_TRUE(admin.Blocks(C_ADMINMSG, U32(static_cast<uint32_t>(packed.size()) | KYV_COMPRESSED) + packed, &none,
                           &error));
  EXPECT_EQ(error, 0u);
  pushed();
  // The records were applied.
  uint8_t stored[16];
  kyv_passwd_digest(kUser, new_pass[0], stored);
  EXPECT_EQ(Value("SELECT pass FROM userright WHERE kyvid = " + std::to_string(kUser)), Hex(stored, 16, true));

  // A second peer asks for the history: it holds both stored messages.
  Session late;
  ASSERT_TRUE(late.Login(port_, kPeer, kPass, kKey, true));
  ASSERT_TRUE(late.Blocks(C_SYNCREQUEST, U32(0), &history));
  int stored_messages = 0;
  for (const kyv_record& r : history) stored_messages += r.w[3] == 12 * 256 + 8;
  EXPECT_EQ(stored_messages, 2);

  const std::string log = Log();
  const std::vector<std::vector<int>> dumps = Dumps(log);
  int hidden = 0;
  for (const std::vector<int>& run : dumps) {
    hidden += static_cast<int>(std::count(run.begin(), run.end(), -1));
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(Holds(run, digest[i], 16, 6)) << "digest " << i << " in a dump";
  }
  // Two bodies received, two batches pushed, the history: each shows "**"
  // where a digest stands.
  EXPECT_GE(hidden, 5 * 16);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(log.find(Hex(digest[i], 16, true)), std::string::npos);
    EXPECT_EQ(log.find(Hex(digest[i], 16, false)), std::string::npos);
    EXPECT_EQ(log.find(std::string(reinterpret_cast<const char*>(digest[i]), 6)), std::string::npos);
  }
  EXPECT_NE(log.find("INSERT INTO infomsg"), std::string::npos);
  EXPECT_EQ(CountOf(log, "<hidden>') ON DUPLICATE KEY UPDATE ai=ai"), 2);
}

}  // namespace

namespace {

// Records for a peer leave in batches of about one block: records are taken
// while the batch stays within 65520 bytes, the record that passes it still
// goes, and the batch ends after it.
TEST_F(AccessTest, ReplicationBatchEndsAfterTheRecordThatPassesTheBlock) {
  StartServer();
  Session target;
  std::vector<kyv_record> history;
  ASSERT_TRUE(target.Login(port_, kPeer, kPass, kKey, true));
  ASSERT_TRUE(target.Blocks(C_SYNCREQUEST, U32(0), &history));
  Session user;
  ASSERT_TRUE(user.Login(port_, kUser, kPass, kKey));
  ASSERT_TRUE(user.GoOnline());

  // One batch: its records and its size.
  auto batch = [&target](std::vector<kyv_record>* recs, size_t* bytes) {
    kyv_frame f;
    if (!target.Next(&f) || f.cmd != C_SYNC) return false;
    *bytes = f.body.size();
    recs->clear();
    return kyv_records_parse(f.body.data(), f.body.size(), *recs) == 0;
  };
  auto messages = [](const std::vector<kyv_record>& recs) {
    std::vector<uint32_t> out;
    for (const kyv_record& r : recs)
      if (r.w[3] == 4) out.push_back(r.w[1]);
    return out;
  };
  // The user's coming online went out first and waits for its answer, so
  // everything after it is queued.
  std::vector<kyv_record> recs;
  size_t bytes = 0;
  ASSERT_TRUE(batch(&recs, &bytes));
  // A personal message record in a batch: its length word, 24 header
  // bytes, the body, status and recipient.
  constexpr size_t kBody = 20000;
  constexpr size_t kEach = 4 + 24 + kBody + 8;
  static_assert(3 * kEach <= KYV_CHUNK_MAX && 4 * kEach > KYV_CHUNK_MAX);
  std::vector<uint32_t> numbers;
  for (int i = 0; i < 6; ++i) {
    kyv_confirm c{};
    ASSERT_TRUE(user.Sipm(1, 2, kAdmin, 4, 0, std::string(kBody, static_cast<char>('a' + i)), &c));
    ASSERT_EQ(c.w[3], 0u);
    numbers.push_back(c.w[5]);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(target.Send(std::string(1, C_OK)));
  // Three messages (and any smaller record before them) stay within the
  // block; the fourth passes it and still goes; the rest follow.
  ASSERT_TRUE(batch(&recs, &bytes));
  EXPECT_EQ(messages(recs), std::vector<uint32_t>(numbers.begin(), numbers.begin() + 4));
  ASSERT_FALSE(recs.empty());
  EXPECT_EQ(recs.back().data.size(), kBody + 8);
  EXPECT_GT(bytes, KYV_CHUNK_MAX);
  EXPECT_LE(bytes - kEach, KYV_CHUNK_MAX);
  ASSERT_TRUE(target.Send(std::string(1, C_OK)));
  ASSERT_TRUE(batch(&recs, &bytes));
  EXPECT_EQ(messages(recs), std::vector<uint32_t>(numbers.begin() + 4, numbers.end()));
  EXPECT_EQ(bytes, 2 * kEach);
  ASSERT_TRUE(target.Send(std::string(1, C_OK)));
}

}  // namespace
