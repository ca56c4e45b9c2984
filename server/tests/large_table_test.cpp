// Personal messages on a table of more than a million rows (a private
// MariaDB): every statement the server runs on ipm goes by the index it was
// written for, as EXPLAIN shows, and a login with a large backlog holds up
// nobody else's login. Loading the table takes a while: label "slow".
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/commands.h"
#include "protocol/wire.h"
#include "server/client_data.h"
#include "server/db.h"
#include "server/server.h"
#include "server/sync.h"
#include "server/tests/db_fixture.h"
#include "server/tests/db_test_util.h"
#include "server/tests/kyvd_fixture.h"
#include "server/tests/session.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRows = 1000000;        // messages of other users
constexpr int kUsers = 20000;         // their recipients and senders: 10000...29999
constexpr uint32_t kBob = 40001;      // the user with a backlog, stored after all the others
constexpr uint32_t kCarol = 40002;    // logs in while Bob's backlog is read
constexpr uint32_t kPeer = 8;         // a peer server whose messages are stored here
constexpr int kBacklog = 60000;
// A login held up behind one user's paging or a peer's full read took 7 to
// 13 s; an unhindered one takes milliseconds. The bound leaves a loaded
// machine (sanitizers, a parallel test run) room between the two.
constexpr long kLoginBoundMs = 3000;

// Loads ipm: kRows delivered messages among kUsers users (a tenth of them
// still waiting), numbered by this server (`self`) and by kPeer, changed by
// either; then `backlog` messages of kPeer waiting for kBob, the last rows.
// INSERT ... SELECT from the sequence engine, in slices of 250,000 rows.
using SqlFn = std::function<void(const std::string&)>;
using RowsFn = std::function<std::vector<std::vector<std::string>>(const std::string&)>;

void LoadTable(const SqlFn& sql, int self, int backlog) {
  constexpr int kSlice = 250000;
  for (int from = 1; from <= kRows; from += kSlice) {
    const std::string seq = "seq_" + std::to_string(from) + "_to_" + std::to_string(from + kSlice - 1);
    sql("INSERT INTO ipm (kyvid, serverid, msgno, type, id, timealive, timerecv, timechange, serverid_change,"
              " isnew, isdelid, isdelkyvid, flag, data) SELECT 10000 + seq % " + std::to_string(kUsers) +
              ", IF(seq % 2 = 0, " + std::to_string(self) + ", " + std::to_string(kPeer) + "), seq, 4, 10000 + (seq * 7) % " +
              std::to_string(kUsers) + ", 2147483647, UNIX_TIMESTAMP() - 864000 + seq DIV 2,"
              " UNIX_TIMESTAMP() - 864000 + seq DIV 2 + (seq % 3), IF(seq % 3 = 1, " + std::to_string(kPeer) + ", " +
              std::to_string(self) + "), seq % 10 = 0, seq % 17 = 0, seq % 19 = 0, 2, REPEAT('m', 40) FROM " + seq);
  }
  if (backlog > 0)
    sql("INSERT INTO ipm (kyvid, serverid, msgno, type, id, timealive, timerecv, timechange, serverid_change,"
              " isnew, data) SELECT " + std::to_string(kBob) + ", " + std::to_string(kPeer) + ", " +
              std::to_string(kRows) + " + seq, 4, 10001, 2147483647, UNIX_TIMESTAMP(), UNIX_TIMESTAMP(), " +
              std::to_string(kPeer) + ", 1, REPEAT('w', 100) FROM seq_1_to_" + std::to_string(backlog));
  sql("ANALYZE TABLE ipm");
}

// The index each statement on ipm is written for, by a text the statement
// holds (the first row that matches decides). "optimized away": the
// database answers from an index's end without reading rows. "scan": read
// whole by design (the table or its primary key), on the upkeep connection
// at READ COMMITTED (the expiry runs every 8 hours; no index holds
// timerecv + timealive).
struct Expected {
  const char* holds;
  const char* key;  // one key, or several separated by '|' (any of them)
};
const Expected kExpected[] = {
    {"SELECT MAX(msgno) FROM ipm WHERE serverid", "optimized away"},
    {"SELECT MAX(timechange) FROM ipm WHERE serverid_change", "optimized away"},
    {"FORCE INDEX (ipm_waiting)", "ipm_waiting"},
    {"FROM ipm WHERE isnew=1 AND ai IN", "PRIMARY"},
    {"FORCE INDEX (ipm_received)", "ipm_received|ipm_sent"},
    {"FORCE INDEX (ipm_number)", "ipm_number"},
    {"FORCE INDEX (ipm_changed)", "ipm_changed"},
    {"FORCE INDEX (PRIMARY)", "PRIMARY"},
    {"UPDATE ipm i JOIN ipm_pending p", "ipm_number"},
    {"(SELECT 1 FROM ipm WHERE serverid=", "ipm_number"},
    {"FROM ipm WHERE serverid=", "ipm_number"},
    {"FROM ipm WHERE serverid =", "ipm_number"},
    {"UPDATE ipm SET isnew", "ipm_number"},
    {"UPDATE ipm SET isdelid=1, isdelkyvid=1 WHERE timealive>0", "scan"},
    {"UPDATE ipm SET flag=", "PRIMARY|ipm_flag"},
    {"FROM ipm WHERE flag=", "ipm_flag"},
    {"FROM ipm WHERE timerecv + GREATEST", "scan"},
    {"DELETE i FROM ipm i JOIN archive_ipm", "PRIMARY"},
};

// The statements of a logged batch, split at the semicolons outside quotes.
std::vector<std::string> SplitBatch(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (quoted && ch == '\\' && i + 1 < text.size()) {
      cur += ch;
      cur += text[++i];
      continue;
    }
    if (ch == '\'') quoted = !quoted;
    if (ch == ';' && !quoted) {
      out.push_back(cur);
      cur.clear();
      continue;
    }
    cur += ch;
  }
  out.push_back(cur);
  return out;
}

// The statement with its numbers and quoted texts as N, for telling
// statements of one form apart from others.
std::string Shape(const std::string& s) {
  static const std::regex quoted("'([^'\\\\]|\\\\.)*'"), number("\\b[0-9]+\\b"), list("N(, ?N)+");
  return std::regex_replace(std::regex_replace(std::regex_replace(s, quoted, "N"), number, "N"), list, "N");
}

// Takes what the server's connections ran from MariaDB's general log (on
// since `StartLog`), and checks EXPLAIN of every statement on ipm that reads
// rows against kExpected. The forms checked, for the caller to see what ran.
class IpmStatements {
 public:
  static void StartLog(const SqlFn& sql) {
    sql("SET GLOBAL log_output = 'TABLE'; TRUNCATE TABLE mysql.general_log; SET GLOBAL general_log = 1");
  }

  // Every statement of the log but the test's own connection's.
  static std::vector<std::string> Logged(const RowsFn& rows) {
    auto got = rows("SELECT argument FROM mysql.general_log WHERE thread_id <> CONNECTION_ID()"
                          " AND command_type IN ('Query', 'Execute') AND argument LIKE '%ipm%'");
    std::vector<std::string> out;
    for (auto& r : got)
      for (std::string& s : SplitBatch(r[0])) out.push_back(s);
    return out;
  }

  // Checks each statement; returns the shapes checked.
  static std::map<std::string, std::string> Check(const std::vector<std::string>& statements, const RowsFn& rows) {
    static const std::regex on_ipm("\\bipm\\b"), reads("^\\s*(SELECT|UPDATE|DELETE|REPLACE|INSERT[^;]*SELECT|\\()",
                                                        std::regex::icase);
    std::map<std::string, std::string> checked;  // shape -> key found
    for (const std::string& s : statements) {
      if (!std::regex_search(s, on_ipm) || !std::regex_search(s, reads)) continue;
      static const std::regex insert("^\\s*(INSERT|REPLACE)", std::regex::icase);
      if (std::regex_search(s, insert) && s.find("SELECT") == std::string::npos) continue;  // reads no rows
      const std::string shape = Shape(s);
      if (checked.count(shape) != 0) continue;
      const Expected* want = nullptr;
      for (const Expected& e : kExpected)
        if (s.find(e.holds) != std::string::npos) {
          want = &e;
          break;
        }
      if (want == nullptr) {
        ADD_FAILURE() << "a statement on ipm with no expected index: " << s;
        continue;
      }
      auto plan = rows("EXPLAIN " + s);
      std::string keys;
      bool ok = !plan.empty();
      for (const auto& row : plan) {
        // id, select_type, table, type, possible_keys, key, key_len, ref, rows, Extra
        if (row.size() < 10) continue;
        const std::string& table = row[2];
        const std::string& key = row[5];
        const std::string& extra = row[9];
        if (std::string(want->key) == "optimized away") {
          ok = extra.find("optimized away") != std::string::npos;
          keys = extra;
          break;
        }
        if (table != "ipm" && table != "i") continue;
        keys += (keys.empty() ? "" : ",") + key + "/" + row[3];
        const std::string pattern = std::string("|") + want->key + "|";
        if (std::string(want->key) == "scan") {
          ok = ok && (row[3] == "ALL" || row[3] == "index");  // the table, or its primary key, whole
        } else if (pattern.find("|" + key + "|") == std::string::npos) {
          ok = false;
        }
      }
      EXPECT_TRUE(ok) << "expected " << want->key << ", the plan takes " << keys << "\n statement: " << s;
      checked[shape] = keys;
    }
    return checked;
  }
};

// ---- The data functions, one by one ----------------------------------------

class LargeTableDbTest : public kyvtest::OpenDbTest {
 protected:
  SqlFn SqlOf() { return [this](const std::string& q) { Sql(q); }; }
  RowsFn RowsOf() { return [this](const std::string& q) { return Rows(q); }; }

  void SetUp() override {
    kyvtest::OpenDbTest::SetUp();
    if (HasFatalFailure()) return;
    LoadTable(SqlOf(), kSelf, kBacklog);
    Sql("INSERT INTO serverinfo (serverid, ip, port, active, csid) VALUES (" + std::to_string(kPeer) +
        ", '127.0.0.1', 1, 1, 1)");
    // Rows of the web side for the bridge's fetches: new ones and status changes.
    Sql("UPDATE ipm SET flag=0 WHERE ai IN (5, 6); UPDATE ipm SET flag=10 WHERE ai IN (7, 8)");
  }
};

// Each data function that reads or changes ipm, as kyvd calls it: their
// statements all take the index they were written for.
TEST_F(LargeTableDbTest, EveryStatementOnIpmTakesItsIndex) {
  IpmStatements::StartLog(SqlOf());
  ASSERT_EQ(DB_server_init(h_), 0);
  client_data c;
  c.uid = static_cast<int>(kBob);
  c.outq = std::make_unique<kyv_outqueue>();
  c.outq->more_waiting = true;
  for (int page = 0; page < 3; ++page) ASSERT_EQ(DB_useripm_page(h_, &c), 0);
  EXPECT_FALSE(c.outq->records.empty());

  client_data u;  // an ordinary user with a history
  u.uid = 10007;
  ASSERT_EQ(DB_gethistory_time(h_, &u, 4, -1), 0);
  ASSERT_EQ(DB_gethistory_time(h_, &u, 4, static_cast<int32_t>(kyvtest::Now() - 400000)), 0);
  const kyv_msg_pair after[] = {{static_cast<uint32_t>(kSelf), 900000}, {kPeer, 990001}};
  ASSERT_EQ(DB_gethistory_queue(h_, &u, 4, after, 2), 0);
  const kyv_msg_pair mine[] = {{kPeer, 7}, {static_cast<uint32_t>(kSelf), 20014}, {kPeer, 424242}};
  ASSERT_EQ(DB_delhistory(h_, &u, mine, 3), 0);

  const uint32_t now = static_cast<uint32_t>(kyvtest::Now());
  const kyv_status_entry changes[] = {{kPeer, 11, 8, now, kPeer}, {kPeer, 5000001, 8, now, kPeer}};
  ASSERT_EQ(DB_im_set_sent(h_, &u, changes, 2), 0);
  const uint32_t peer_msg[6] = {kPeer, 5000001, 10007, 4, now, 3600};
  const kyv_status_entry waiting{kPeer, 5000001, 9, now, kPeer};
  ASSERT_EQ(DB_save_im(h_, &u, 10003, peer_msg, "late", 4, waiting), 0);

  // Deliveries, alone and as a batch, with a peer to hear of them and
  // without; the group of a client's messages and their numbers.
  std::vector<kyv_status_entry> heard;
  kyv_peers_named.store(true);
  ASSERT_EQ(DB_ipm_delivered(h_, &c, kPeer, kRows + 1, kBob, &heard), 0);
  const kyv_mark marks[] = {{static_cast<int>(kBob), kPeer, kRows + 2}, {static_cast<int>(kBob), kPeer, kRows + 3}};
  ASSERT_EQ(DB_ipm_delivered_list(h_, &c, marks, 2, &heard), 0);
  kyv_peers_named.store(false);
  const kyv_mark more[] = {{static_cast<int>(kBob), kPeer, kRows + 4}};
  ASSERT_EQ(DB_ipm_delivered_list(h_, &c, more, 1, &heard), 0);
  const uint32_t own[6] = {static_cast<uint32_t>(kSelf), 3000001, 10009, 4, now, 3600};
  const kyv_status_entry own_st{static_cast<uint32_t>(kSelf), 3000001, 9, now, static_cast<uint32_t>(kSelf)};
  kyv_im_row row;
  row.sender = 10008;
  std::copy(own, own + 6, row.hdr);
  row.body = "hello";
  row.len = 5;
  row.st = &own_st;
  ASSERT_EQ(DB_store_group(h_, &u, more, 1, &row, 1, &heard, now), 0);
  std::vector<char> taken;
  ASSERT_EQ(DB_ipm_numbers_taken(h_, &u, &row, 1, &taken), 0);

  // A peer's requests: what this server holds, then the history after
  // marks, and all of it (no entries), read in pages.
  client_data peer;
  peer.uid = static_cast<int>(kPeer);
  std::vector<kyv_sync_entry> request;
  ASSERT_EQ(DB_syncmakerequest(h_, &peer, &request), 0);
  const std::vector<kyv_sync_entry> marks_of = {{kPeer, 0, 0, kRows - 20000, now - 3000},
                                                {static_cast<uint32_t>(kSelf), 0, 0, kRows - 20000, now - 3000}};
  msgbuf_init(&peer.reply);
  ASSERT_EQ(DB_syncrequest(h_, &peer, marks_of), 0);
  msgbuf_free(&peer.reply);
  msgbuf_init(&peer.reply);
  ASSERT_EQ(DB_syncrequest(h_, &peer, {}), 0);
  msgbuf_free(&peer.reply);

  // The web bridge's fetches and the wide cleanup.
  client_data web;
  ASSERT_EQ(DB_fetch_web_im(h_, &web), 0);
  ASSERT_EQ(DB_fetch_web_im_status(h_, &web), 0);
  ASSERT_EQ(DB_cleanup(h_), 0);

  Sql("SET GLOBAL general_log = 0");
  const auto statements = IpmStatements::Logged(RowsOf());
  const auto checked = IpmStatements::Check(statements, RowsOf());
  // Each expected form was met (the table above lists no statement kyvd
  // does not run).
  for (const Expected& e : kExpected) {
    bool met = false;
    for (const auto& [shape, keys] : checked) met = met || shape.find(Shape(e.holds)) != std::string::npos;
    EXPECT_TRUE(met) << "no statement holding: " << e.holds;
  }
}

// A peer's full resynchronisation (every mark 0) is read in pages: no
// statement asks for more than a page of rows, and the answer holds every
// replicated message.
TEST_F(LargeTableDbTest, FullResynchronisationReadsInPages) {
  client_data peer;
  peer.uid = static_cast<int>(kPeer);
  IpmStatements::StartLog(SqlOf());
  msgbuf_init(&peer.reply);
  ASSERT_EQ(DB_syncrequest(h_, &peer, {}), 0);
  Sql("SET GLOBAL general_log = 0");
  const size_t records = static_cast<size_t>(peer.reply.records);
  msgbuf_free(&peer.reply);
  const std::string replicated = Value("SELECT COUNT(*) FROM ipm WHERE (type & 255) = 4 AND id >= 1000");
  const std::string changed = Value(
      "SELECT COUNT(*) FROM ipm WHERE (type & 255) = 4 AND (timechange > timerecv OR (isnew = 0 AND kyvid <> id)"
      " OR isdelid <> 0 OR isdelkyvid <> 0)");
  const size_t status_records = (std::stoul(changed) + KYV_SYNC_STATUS_PACK - 1) / KYV_SYNC_STATUS_PACK;
  EXPECT_GE(records, std::stoul(replicated) + status_records);
  const auto statements = IpmStatements::Logged(RowsOf());
  size_t pages = 0;
  static const std::regex limit("LIMIT ([0-9]+)");
  for (const std::string& s : statements) {
    if (s.find("FROM ipm") == std::string::npos || s.find("MAX(") != std::string::npos) continue;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(s, m, limit)) << "a read of ipm without a page's bound: " << s;
    EXPECT_LE(std::stoul(m[1]), KYV_SYNC_PAGE_ROWS);
    ++pages;
  }
  EXPECT_GE(pages, std::stoul(replicated) / KYV_SYNC_PAGE_ROWS);
  IpmStatements::Check(statements, RowsOf());
}

// ---- kyvd --------------------------------------------------------------

const uint8_t kPass[16] = {'l', 'a', 'r', 'g', 'e', '-', 't', 'a', 'b', 'l', 'e', '-', 'p', 'w', 'd', '!'};
const uint8_t kKeyB[16] = {0xB1, 2, 3};
const uint8_t kKeyC[16] = {0xC1, 2, 3};
const uint8_t kKeyP[16] = {0xD1, 2, 3};

class LargeTableKyvdTest : public kyvtest::KyvdFixture {
 protected:
  SqlFn SqlOf() { return [this](const std::string& q) { Sql(q); }; }
  RowsFn RowsOf() { return [this](const std::string& q) { return Rows(q); }; }

  // Carol logs in and goes online `count` times, 200 ms apart: the slowest
  // in milliseconds, -1 when one of them failed.
  long SlowestLogin(int count) {
    long worst = 0;
    for (int i = 0; i < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      Session carol;
      const auto t = Clock::now();
      if (!carol.Login(port_, kCarol, kPass, kKeyC) || !carol.GoOnline()) return -1;
      worst = std::max<long>(worst, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
    }
    return worst;
  }
};

// A recipient with 60,000 waiting messages, stored after a million others:
// its backlog comes page by page in stored order while another user's logins
// are answered at once, and every statement kyvd ran on ipm meanwhile took
// its index.
TEST_F(LargeTableKyvdTest, BacklogLoginHoldsUpNoOtherLogin) {
  LoadTable(SqlOf(), kSelfId, kBacklog);
  for (uint32_t uid : {kBob, kCarol}) AddUser(uid, kPass, 1 | 4);
  StartServer();
  IpmStatements::StartLog(SqlOf());
  Session bob;
  ASSERT_TRUE(bob.Login(port_, kBob, kPass, kKeyB));
  ASSERT_TRUE(bob.GoOnline());
  std::vector<std::pair<uint32_t, uint32_t>> got;
  std::thread reader([&] {
    kyv_record r;
    while (got.size() < static_cast<size_t>(kBacklog) && bob.WaitRipm(&r, 30000)) {
      got.emplace_back(r.w[0], r.w[1]);
      if (!bob.Confirm(r)) break;
    }
  });
  // The logins meanwhile: one executer serves both. A page that read the
  // whole table would hold each of them for about a second.
  const long worst = SlowestLogin(10);
  reader.join();
  ASSERT_GE(worst, 0) << "a login during the backlog failed";
  EXPECT_LT(worst, kLoginBoundMs) << "slowest login and status during the backlog: " << worst << " ms";
  ASSERT_EQ(got.size(), static_cast<size_t>(kBacklog));
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_EQ(got[i], std::make_pair(kPeer, static_cast<uint32_t>(kRows + 1 + i))) << i;
  Sql("SET GLOBAL general_log = 0");
  const auto checked = IpmStatements::Check(IpmStatements::Logged(RowsOf()), RowsOf());
  bool paged = false;
  for (const auto& [shape, keys] : checked) paged = paged || shape.find("FORCE INDEX (ipm_waiting) WHERE kyvid") != std::string::npos;
  EXPECT_TRUE(paged) << "the backlog's pages were not among the statements";
}

// A peer server asks for everything (every mark 0): while kyvd reads the
// million messages for its answer, other users' logins are answered at once
// (the answer is read on the upkeep thread, not by the executer the logins
// need).
TEST_F(LargeTableKyvdTest, FullResynchronisationHoldsUpNoLogin) {
  LoadTable(SqlOf(), kSelfId, 0);
  AddUser(kCarol, kPass, 1 | 4);
  AddUser(kPeer, kPass, 1 | 4 | 128);  // a peer logs in with its server id
  StartServer();
  Session peer;
  ASSERT_TRUE(peer.Login(port_, kPeer, kPass, kKeyP));
  std::string request;
  for (uint32_t server : {static_cast<uint32_t>(kSelfId), kPeer})
    for (uint32_t w : {server, 0u, 0u, 0u, 0u}) kyv_put_u32(request, w);
  std::string frame(1, static_cast<char>(C_SYNCREQUEST));
  kyv_put_u32(frame, static_cast<uint32_t>(request.size()));
  ASSERT_TRUE(peer.Send(frame + request));
  const long worst = SlowestLogin(5);
  ASSERT_GE(worst, 0) << "a login during the resynchronisation failed";
  // The answer was still being read meanwhile: none of it has come yet.
  std::string early;
  EXPECT_EQ(peer.socket().ReadSome(&early, 0), -1) << "the history answer came before the logins were done";
  EXPECT_LT(worst, kLoginBoundMs) << "slowest login and status during the resynchronisation: " << worst << " ms";
  // The answer comes: its first block.
  kyv_frame f;
  ASSERT_TRUE(peer.Next(&f, 600000));
  EXPECT_EQ(f.cmd, C_SYNCREQUEST);
}

}  // namespace
