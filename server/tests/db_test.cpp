// The server's data layer against a private MariaDB with the schema loaded:
// connections, the start-up clean-up, accounts and rights, type and guid
// conditions, online marks, guid filters, version records and the
// newer-wins store of server-kept objects.
#include "server/db.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "platform/core/cp1251.h"
#include "protocol/commands.h"
#include "protocol/crypto.h"
#include "server/client_data.h"
#include "server/executer.h"
#include "server/log.h"
#include "server/server.h"
#include "server/work.h"
#include "server/tests/db_fixture.h"
#include "server/tests/db_test_util.h"
#include "server/tests/log_capture.h"
#include "server/tests/test_util.h"

namespace {

using kyvtest::DbTest;
using kyvtest::LogCapture;
using kyvtest::Now;
using kyvtest::Hex;
using Table = std::vector<std::vector<std::string>>;



// Pairs of hex digits become one byte each, so "2400" gives the two bytes 0x24 and 0x00. An odd
// last digit is dropped, and std::stoi throws when a pair does not start with a hex digit. The
// version test uses it to turn the database's HEX() text back into bytes.
std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::string Key(uint8_t fill) { return std::string(16, static_cast<char>(fill)); }

// Tests of this class work on the handle h_, while the DbTest cases below open and close their own
// handles with DB_init.
class ServerDbTest : public kyvtest::OpenDbTest {};

// ---- Connections -----------------------------------------------------------

TEST_F(DbTest, InitChecksParametersAndAddressForms) {
  // Refused parameters and a failed connection both return -21, so the code alone can't tell them
  // apart. The capture must therefore start before the first DB_init: the two searches after the
  // loop show that each kind of failure was logged at least once.
  LogCapture log;
  kyv_db_params sock = Params(), tcp = TcpParams();
  struct Row {
    const char* name;
    kyv_db_params p;
    int want;
  };
  const Row rows[] = {
      {"no server", {"", "root", "", db_name()}, -21},
      {"no user", {sock.server, "", "", db_name()}, -21},
      {"no database", {sock.server, "root", "", ""}, -21},
      {"unknown database", {sock.server, "root", "", "no_such_db"}, -21},
      {"wrong password", {sock.server, "root", "nope", db_name()}, -21},
      {"port without a server", {"127.0.0.1:1", "root", "", db_name()}, -21},
      {"unix socket", sock, 0},
      {"host:port", tcp, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The handle starts as a non-null junk pointer, so the null check on a failing row proves that
    // DB_init cleared it. With a null start value that check would pass even if the handle was
    // left untouched.
    MYSQL* h = reinterpret_cast<MYSQL*>(1);
    ASSERT_EQ(DB_init(&h, r.p), r.want);
    if (r.want != 0) {
      EXPECT_EQ(h, nullptr);
      continue;
    }
    ASSERT_NE(h, nullptr);
    db_result res;
    // The character sets and the database name are asked from the server's side of the session,
    // which shows what the connection really uses and not just what the client library was told.
    ASSERT_EQ(
        db_select(h, nullptr,
                  "SELECT @@character_set_client, @@character_set_connection, @@character_set_results, DATABASE()",
                  &res),
        0);
    ASSERT_TRUE(res);
    MYSQL_ROW row = mysql_fetch_row(res.get());
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row[0], "cp1251");
    EXPECT_STREQ(row[1], "cp1251");
    EXPECT_STREQ(row[2], "cp1251");
    EXPECT_EQ(std::string(row[3]), db_name());
    // Preset to 0 so that the 1 expected below has to come from the handle. The lost-connection
    // test further down depends on this option.
    my_bool reconnect = 0;
    mysql_get_optionv(h, MYSQL_OPT_RECONNECT, &reconnect);
    EXPECT_EQ(reconnect, 1);
    DB_end(h);
  }
  std::string text = log.Text();
  EXPECT_NE(text.find("ERROR: database params is null"), std::string::npos);
  EXPECT_NE(text.find("ERROR: can't mysql_real_connect(): "), std::string::npos);
}

// The capture begins after the CREATE USER statement, whose text holds the password, so the search
// at the end covers what DB_init and the later statements log. The process id in the account name
// keeps test processes apart.
TEST_F(DbTest, SecretsNeverReachTheLog) {
  const std::string pw = "Sekr3t-Pa55word";
  const std::string user = "kyv_" + std::to_string(getpid());
  Sql("CREATE USER '" + user + "'@'localhost' IDENTIFIED BY '" + pw + "'; GRANT ALL ON " + db_name() + ".* TO '" +
      user + "'@'localhost'");
  LogCapture log;
  kyv_db_params p = Params();
  p.user = user;
  p.passwd = pw;
  MYSQL* h = nullptr;
  ASSERT_EQ(DB_init(&h, p), 0);
  // The wrong password is the right one with a letter added, so it still contains pw: the one
  // search for pw at the end finds a leak from the successful and from the refused connection.
  p.passwd = pw + "x";
  MYSQL* bad = nullptr;
  EXPECT_EQ(DB_init(&bad, p), -21);

  // A statement carrying a digest is logged as the caller shows it, also
  // when it fails.
  const std::string digest = "0123456789ABCDEF0123456789ABCDEF";
  // The first text is run and the second is what the log shows. The later SELECT finds the real
  // digest in the table, which proves that the placeholder text was not the one executed.
  EXPECT_EQ(db_query_redacted(h, nullptr, "INSERT INTO userright (kyvid, pass) VALUES (5, '" + digest + "')",
                              "INSERT INTO userright (kyvid, pass) VALUES (5, <hidden>)"),
            0);
  EXPECT_EQ(db_query_redacted(h, nullptr, "INSERT INTO no_table (pass) VALUES ('" + digest + "')",
                              "INSERT INTO no_table (pass) VALUES (<hidden>)"),
            -21);
  DB_end(h);
  Sql("DROP USER '" + user + "'@'localhost'");

  EXPECT_EQ(Value("SELECT pass FROM userright WHERE kyvid=5"), digest);
  std::string text = log.Text();
  EXPECT_EQ(text.find(pw), std::string::npos) << text;
  EXPECT_EQ(text.find(digest), std::string::npos) << text;
  EXPECT_NE(text.find("mysql_query(): INSERT INTO userright (kyvid, pass) VALUES (5, <hidden>)"), std::string::npos);
  EXPECT_NE(text.find("ERROR: can't mysql_query(): "), std::string::npos);
  EXPECT_NE(text.find(" query: INSERT INTO no_table (pass) VALUES (<hidden>)"), std::string::npos);
}

TEST_F(DbTest, LostConnectionIsReopenedInCp1251) {
  MYSQL* h = nullptr;
  ASSERT_EQ(DB_init(&h, TcpParams()), 0);
  // The thread id is read before the kill for two uses: to wait until the server has dropped the
  // session, and later to show that the handle now belongs to a different session.
  const std::string killed = std::to_string(mysql_thread_id(h));
  Sql("KILL CONNECTION " + killed);
  // KILL can return before the session is gone, and a statement sent too early might still run on
  // the old one. The list is polled up to 100 times with 50 ms between, so for about 5 seconds at
  // most.
  for (int i = 0; i < 100 && Value("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID=" + killed) != "0";
       ++i)
    usleep(50000);
  // The statement that finds the connection lost may fail (-21) or, when
  // the loss shows already on sending, run on the new connection; the next
  // one runs in any case.
  int first = db_query(h, nullptr, "SELECT 1");
  EXPECT_TRUE(first == 0 || first == -21) << first;
  if (first != 0) {
    db_result skip;
    EXPECT_EQ(db_select(h, nullptr, "SELECT 1", &skip), 0);
  }
  EXPECT_NE(std::to_string(mysql_thread_id(h)), killed);
  db_result drop;
  // A reopened session starts with the server's own defaults, so the character set has to be
  // applied again on reconnecting. Otherwise cp1251 bytes would be read in another encoding and
  // db_escape would no longer fit the connection.
  ASSERT_EQ(db_select(h, nullptr, "SELECT @@character_set_connection", &drop), 0);
  ASSERT_TRUE(drop);
  EXPECT_STREQ(mysql_fetch_row(drop.get())[0], "cp1251");
  // Escaping after the reconnect still matches the connection.
  const std::string text = W("Ёлка 'ель' \\ \"");
  EXPECT_EQ(db_query(h, nullptr, "INSERT INTO serverinfo (serverid, ip) VALUES (1, '" + db_escape(h, text) + "')"), 0);
  EXPECT_EQ(Value("SELECT HEX(ip) FROM serverinfo WHERE serverid=1"), Hex(text));
  DB_end(h);
}

// ---- Start-up --------------------------------------------------------------

TEST_F(ServerDbTest, ServerInitResumesNumberingAndReadsTheMark) {
  struct Row {
    const char* name;
    const char* setup;
    int rc;
    uint32_t ipm_next, info_last, mark;
  };
  // Rows of server 4 count, those of server 9 do not. The two counters differ by one in meaning:
  // kyv_ipm_msgno ends at the next free number (7 and 41 stored give 42, an empty table gives 1),
  // kyv_info_msgno at the last used one. The latter is the larger of the stored maximum and
  // lastmsgno: 12 and 5 give 12, 12 and 30 give 30. A missing smark table counts as mark 0, while
  // a missing subscribers or lastmsgno table stops the start-up with -21.
  const Row rows[] = {
      {"empty database", "", 0, 1, 0, 0},
      {"stored messages of this and other servers",
       "INSERT INTO ipm (serverid, msgno) VALUES (4, 7), (4, 41), (9, 900);"
       "INSERT INTO infomsg (serverid, msgno) VALUES (4, 12), (4, 3), (9, 500);"
       "UPDATE lastmsgno SET msgno = 5",
       0, 42, 12, 0},
      {"lastmsgno above the stored maximum",
       "INSERT INTO infomsg (serverid, msgno) VALUES (4, 12);"
       "UPDATE lastmsgno SET msgno = 30",
       0, 1, 30, 0},
      {"lastmsgno only", "UPDATE lastmsgno SET msgno = 17", 0, 1, 17, 0},
      {"mark stored", "UPDATE smark SET mark = 77", 0, 1, 0, 77},
      {"mark row missing", "DELETE FROM smark", 0, 1, 0, 0},
      {"mark table missing", "DROP TABLE smark", 0, 1, 0, 0},
      {"subscribers table missing", "DROP TABLE subscribers", -21, 0, 0, 0},
      {"lastmsgno table missing", "INSERT INTO ipm (serverid, msgno) VALUES (4, 7); DROP TABLE lastmsgno", -21, 0, 0,
       0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Some cases drop whole tables, which deleting rows could not undo, so every case begins with
    // a fresh schema.
    ResetDatabase();
    if (*r.setup != '\0') Sql(r.setup);
    // 999 is not an expected result of any row, so a counter that DB_server_init forgot to set
    // shows up, also where 0 or 1 is wanted.
    kyv_ipm_msgno.store(999);
    kyv_info_msgno.store(999);
    kyv_db_mark = 999;
    ASSERT_EQ(DB_server_init(h_), r.rc);
    // After a failed start-up the counters are not compared; the numbers in those rows are
    // fillers.
    if (r.rc != 0) continue;
    EXPECT_EQ(kyv_ipm_msgno.load(), r.ipm_next);
    EXPECT_EQ(kyv_info_msgno.load(), r.info_last);
    EXPECT_EQ(kyv_db_mark, r.mark);
  }
}

// The clean-up treats every mark as left over from an earlier run. The times around the call bound
// the dates it writes: a date it sets must lie between `now` and `after`, while an untouched row
// keeps its seeded value.
TEST_F(ServerDbTest, ServerInitClearsSubscriptionsStatusesAndOnlineMarks) {
  const int64_t now = Now();
  const std::string stale = std::to_string(now - 1000), fresh = std::to_string(now);
  Sql("INSERT INTO subscribers (kyvid, type, id) VALUES (1, 1, 2), (3, 3, 4);"
      "INSERT INTO serverinfo (serverid, ip, port, active, csid, connections, attempt_time) VALUES"
      " (2, 'a', 1, 1, 1, 3, 99), (3, 'b', 1, 1, 2, 0, 5);"
      "INSERT INTO user_online (user_id, is_online, date_offline, server_id) VALUES (1, 555, 0, 4), (2, 0, 1234, 0),"
      " (3, 777, 0, 9);"
      // web users: 8 stale and online (kept), 9 active (not kept), 10 flag 1, 11 not online, 12 stale flag 2
      "INSERT INTO webuser (user_id, is_online, flag, last_date) VALUES (8, 1, 0, " +
      stale + "), (9, 1, 0, " + fresh + "), (10, 1, 1, " + stale + "), (11, 0, 0, " + stale + "), (12, 3, 2, " + stale +
      ");"
      "INSERT INTO presentity (type, id, data, date_change) VALUES"
      " (1, 5, 'on', 10), (769, 5, 'grp3', 10), (5, 5, 'sid', 10), (3, 5, 'contacts', 10), (261, 5, 'k5g1', 10),"
      " (1, 8, 'web8', 10), (5, 8, 'sid8', 10), (1, 9, 'web9', 10), (1, 10, 'web10', 10), (1, 11, 'web11', 10),"
      " (1, 12, 'web12', 10)");
  ASSERT_EQ(DB_server_init(h_), 0);
  const int64_t after = Now();

  EXPECT_EQ(Value("SELECT COUNT(*) FROM subscribers"), "0");
  // Emptied are the objects whose type has the low byte 1, in whichever group (1 and 769 = 3 * 256
  // + 1), and those of type 5 exactly: 261 = 256 + 5 keeps its data. The rows stay and their
  // date_change remains 10, unlike going offline in DB_ipm_offline, which stamps a new time.
  EXPECT_EQ(Rows("SELECT type, id, data, date_change FROM presentity ORDER BY id, type"),
            (Table{{"1", "5", "", "10"},
                   {"3", "5", "contacts", "10"},
                   {"5", "5", "", "10"},
                   {"261", "5", "k5g1", "10"},
                   {"769", "5", "", "10"},
                   {"1", "8", "web8", "10"},
                   {"5", "8", "sid8", "10"},
                   {"1", "9", "", "10"},
                   {"1", "10", "", "10"},
                   {"1", "11", "", "10"},
                   {"1", "12", "web12", "10"}}));
  // Stale web users are handed back to the web side: flag 0, fresh date.
  Table web = Rows("SELECT user_id, flag, last_date FROM webuser ORDER BY user_id");
  ASSERT_EQ(web.size(), 5u);
  for (const auto& w : web) {
    SCOPED_TRACE("webuser " + w[0]);
    bool taken = w[0] == "8" || w[0] == "12";
    // User 12's flag really moves from 2 to 0, but user 8's was 0 from the start, so for user 8
    // the new date is the proof of the update. User 10 keeps flag 1 and its old date.
    EXPECT_EQ(w[1], taken ? "0" : (w[0] == "10" ? "1" : "0"));
    if (taken) {
      EXPECT_GE(std::stoll(w[2]), now);
      EXPECT_LE(std::stoll(w[2]), after);
    } else {
      EXPECT_EQ(w[2], w[0] == "9" ? fresh : stale);
    }
  }
  EXPECT_EQ(Rows("SELECT serverid, connections, attempt_time FROM serverinfo ORDER BY serverid"),
            (Table{{"2", "0", "0"}, {"3", "0", "0"}}));
  Table online = Rows("SELECT user_id, is_online, date_offline, server_id FROM user_online ORDER BY user_id");
  ASSERT_EQ(online.size(), 3u);
  EXPECT_EQ(online[1], (std::vector<std::string>{"2", "0", "1234", "0"}));
  // Users 1 and 3 were online at different servers, 4 and 9, and both are marked offline with
  // server 0. User 2 was offline already and keeps the old time 1234, so a real time of leaving is
  // not overwritten.
  for (size_t i : {size_t{0}, size_t{2}}) {
    SCOPED_TRACE("user_online " + online[i][0]);
    EXPECT_EQ(online[i][1], "0");
    EXPECT_GE(std::stoll(online[i][2]), now);
    EXPECT_LE(std::stoll(online[i][2]), after);
    EXPECT_EQ(online[i][3], "0");
  }
}

// ---- Accounts and rights ---------------------------------------------------

TEST_F(ServerDbTest, GetUserReadsDigestAndRights) {
  // The explicit length is needed because the first byte is zero: built from the bare literal, the
  // string would be empty. The bytes 0x7F, 0x80 and 0xFF check that the hex text is decoded
  // without sign trouble.
  const std::string digest = std::string("\x00\x01\x7F\x80\xFF\x10\x20\x30\x40\x50\x60\x70\x80\x90\xA0\xB0", 16);
  Sql("INSERT INTO userright (kyvid, pass, right_) VALUES"
      " (5, HEX(X'" +
      Hex(digest) + "'), 132), (6, '" + std::string(31, 'A') + "', 1), (7, '" + std::string(33, 'A') + "', 1), (8, '" +
      std::string(32, 'G') + "', 1), (9, HEX(X'" + Hex(digest) + "'), -1), (10, '', 1)");
  struct Row {
    const char* name;
    int uid;
    int rc;
    int rights;
  };
  // A pass that is not exactly 32 hex digits gives the same -12 as a missing account. Rights of -1
  // are returned with result 0: the read itself does not turn a blocked account away, so the
  // caller has to judge the rights.
  const Row rows[] = {
      {"found", 5, 0, 132},
      {"no row", 4, -12, 0},
      {"pass of 31 characters", 6, -12, 0},
      {"pass of 33 characters", 7, -12, 0},
      {"pass not hex", 8, -12, 0},
      {"blocked rights read", 9, 0, -1},
      {"empty pass", 10, -12, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    uint8_t pass[16] = {};
    int rights = 12345;
    ASSERT_EQ(DB_get_user(h_, nullptr, r.uid, pass, &rights), r.rc);
    if (r.rc != 0) continue;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pass), 16), digest);
    EXPECT_EQ(rights, r.rights);
  }
  // The login read: every row of the table at once, each with its own
  // result, one account twice, and the version record of the one that has
  // it (binary bytes).
  const std::string version = std::string("\x24\x00\x00\x00\x00'\\", 7);
  Sql("INSERT INTO presentity (type, id, data) VALUES (" + std::to_string(KYV_OBJ_VERSION) + ", 5, X'" + Hex(version) +
      "')");
  // There is one connection more than there are rows. The extra one asks for user 5 again, so the
  // read has to fill two entries from a single account row, and the checks below compare it with
  // rows[0].
  std::vector<client_data> conns(std::size(rows) + 1);
  std::vector<kyv_login_read> reads(conns.size());
  for (size_t i = 0; i < conns.size(); ++i) {
    conns[i].uid = i < std::size(rows) ? rows[i].uid : 5;
    conns[i].version_read = true;  // stale from before: the read sets it anew
    conns[i].version_rec = "stale";
    reads[i].c = &conns[i];
  }
  // The call returns 0 although several entries fail: its result covers the read as a whole, and
  // each account's outcome is in its own rc. A caller has to look at both.
  ASSERT_EQ(DB_get_logins(h_, reads.data(), reads.size()), 0);
  for (size_t i = 0; i < reads.size(); ++i) {
    const Row& r = i < std::size(rows) ? rows[i] : rows[0];
    SCOPED_TRACE(std::string("read together: ") + r.name);
    ASSERT_EQ(reads[i].rc, r.rc);
    // version_read tells "no record stored" from "not read". User 9 is found but has no version
    // record, so it ends with version_read true and an empty version_rec. Entries that fail must
    // end with false, though all were preset to true.
    EXPECT_EQ(conns[i].version_read, r.rc == 0);
    if (r.rc != 0) continue;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reads[i].pass), 16), digest);
    EXPECT_EQ(reads[i].rights, r.rights);
    EXPECT_EQ(conns[i].version_rec, r.uid == 5 ? version : "");
  }
  int rights = 0;
  uint8_t pass[16];
  EXPECT_EQ(DB_get_user(h_, nullptr, 5, nullptr, &rights), -60);
  EXPECT_EQ(DB_get_user(h_, nullptr, 5, pass, nullptr), -60);
}

// Secure logins taken together by a decryption thread: their accounts are
// read once, then each login is decrypted, checked and handed back before
// the next one's block is decrypted (a login does not wait for the others'
// decryptions), each with its own result.
TEST_F(ServerDbTest, SecureLoginsTakenTogetherAreAnsweredOneByOne) {
  // Six logins go through secure_login_group in one call. Good and bad ones alternate, and the
  // last repeats the first, so a failure that spilled over into a later login would change that
  // login's result.
  std::string err;
  ASSERT_EQ(keypair_init("", &err), 0) << err;
  const std::string modulus(reinterpret_cast<const char*>(keypair_modulus()), keypair_modulus_len());
  const uint8_t password[16] = {'s', 'e', 'c', 'r', 'e', 't'};
  const uint8_t wrong[16] = {'w', 'r', 'o', 'n', 'g'};
  const uint8_t machine[16] = {'m', 'a', 'c', 'h', 'i', 'n', 'e'};
  for (int uid : {5, 6}) {
    uint8_t digest[16];
    // The digest takes in the account number as well as the password, so it is computed for each
    // account even though both share one password. User 6 gets the right digest but rights 0, so
    // its -35 comes from the rights and not from the password.
    kyv_passwd_digest(static_cast<uint32_t>(uid), password, digest);
    Sql("INSERT INTO userright (kyvid, pass, right_) VALUES (" + std::to_string(uid) + ", '" +
        Hex(std::string(reinterpret_cast<char*>(digest), 16)) + "', " + (uid == 5 ? "15" : "0") + ")");
  }
  struct Row {
    const char* name;
    int uid;
    const uint8_t* credential;  // null: a block that does not decrypt
    int result;
  };
  const Row rows[] = {
      {"right password", 5, password, 0},          {"wrong password", 5, wrong, -11},
      {"no account", 4242, password, -12},         {"block that does not decrypt", 5, nullptr, -11},
      {"blocked account", 6, password, -35},       {"right password again", 5, password, 0},
  };
  std::vector<client_data> conns(std::size(rows));
  std::vector<executer_job> jobs(std::size(rows));
  std::vector<executer_job*> ptrs;
  for (size_t i = 0; i < std::size(rows); ++i) {
    conns[i].uid = rows[i].uid;
    jobs[i].conn = &conns[i];
    jobs[i].cmd = C_SECUREAUTH;
    if (rows[i].credential == nullptr) {
      // The junk block has the full length of the modulus, so it is not its size that gives it
      // away. It must end with the same -11 as a wrong password.
      jobs[i].data.assign(modulus.size(), '\x5a');
    } else {
      std::string auth(reinterpret_cast<const char*>(rows[i].credential), 16);
      auth.append(reinterpret_cast<const char*>(machine), 16);
      // Each login gets a session key of its own, its first byte being the job's index plus one.
      // The credential and the machine key, 16 bytes each, form the first argument of the login
      // block.
      uint8_t session[16] = {static_cast<uint8_t>(i + 1)};
      const std::string block = kyv_login_block(reinterpret_cast<const uint8_t*>(auth.data()), session);
      ASSERT_EQ(kyv_rsa_encrypt_with_modulus(modulus.data(), modulus.size(), block.data(), block.size(),
                                             &jobs[i].data, &err),
                static_cast<int>(modulus.size()))
          << err;
    }
    ptrs.push_back(&jobs[i]);
  }
  const kyv_rc4 unkeyed{};
  // A connection counts as keyed once its send state differs from a zeroed kyv_rc4. The
  // connections come zero-initialised from the vector, so this shows from outside whether a login
  // has been processed yet.
  auto keyed = [&](size_t i) { return memcmp(&conns[i].rc4_send, &unkeyed, sizeof unkeyed) != 0; };
  std::vector<int> results;
  // The callback runs inside the group call, and that is what makes the order visible. At result i
  // the login must be checked and keyed, also when it failed, while the later connections must
  // still be unkeyed. Decrypting all blocks first and answering afterwards would break the last
  // check.
  secure_login_group(h_, ptrs.data(), ptrs.size(), [&](size_t i, int r) {
    ASSERT_EQ(i, results.size());
    results.push_back(r);
    SCOPED_TRACE(rows[i].name);
    EXPECT_TRUE(conns[i].login_checked);
    EXPECT_TRUE(keyed(i));
    for (size_t later = i + 1; later < std::size(rows); ++later) EXPECT_FALSE(keyed(later)) << later;
  });
  // An ASSERT inside the callback leaves just the callback, so the number of results is checked
  // here: each login must have been answered once.
  ASSERT_EQ(results.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(results[i], rows[i].result);
    // The credential does not stay in the connection.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(conns[i].auth_block), sizeof conns[i].auth_block),
              std::string(sizeof conns[i].auth_block, '\0'));
    if (rows[i].result == 0) {
      EXPECT_EQ(memcmp(conns[i].machine_key, machine, 16), 0);
    }
  }
  keypair_free();
}

TEST_F(ServerDbTest, GetInforightBuiltInGroupsThenRows) {
  // The three rows of user 5 cover the three cases: 8192 is 0x2000 and is kept, 0 gives no entry,
  // and 73729 is 0x12001, of which the low 16 bits, 0x2001, remain.
  Sql("INSERT INTO userinfomsgr (kyvid, type, right_) VALUES (5, 7, 8192), (5, 8, 0), (5, 9, 73729), (6, 7, 1)");
  struct Row {
    const char* name;
    int uid;
    std::vector<std::pair<int, int>> extra;  // entries after the built-in ones
  };
  const Row rows[] = {
      {"no rows", 4, {}},
      {"rows with a right, high bits cut", 5, {{7, 0x2000}, {9, 0x2001}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    client_data c;
    c.uid = r.uid;
    ASSERT_EQ(DB_get_inforight(h_, &c), 0);
    ASSERT_TRUE(c.inforights_loaded);
    ASSERT_EQ(c.inforights.size(), 50 + r.extra.size());
    // Groups 50 to 99 come first, in order and with all 16 bits set, whether or not the user has
    // rows. Stored groups follow them, so the entry of group g sits at index g - 50 for this range
    // only.
    for (int g = 50; g <= 99; ++g) {
      EXPECT_EQ(c.inforights[static_cast<size_t>(g - 50)].group, g);
      EXPECT_EQ(c.inforights[static_cast<size_t>(g - 50)].mask, 0xFFFF);
    }
    for (size_t i = 0; i < r.extra.size(); ++i) {
      EXPECT_EQ(c.inforights[50 + i].group, r.extra[i].first);
      EXPECT_EQ(c.inforights[50 + i].mask, r.extra[i].second);
    }
    // Loaded once per connection: later rows are not seen.
    Sql("INSERT INTO userinfomsgr (kyvid, type, right_) VALUES (" + std::to_string(r.uid) + ", 1000, 1)");
    ASSERT_EQ(DB_get_inforight(h_, &c), 0);
    EXPECT_EQ(c.inforights.size(), 50 + r.extra.size());
  }
}

TEST_F(ServerDbTest, MarkTypesForGroupsAndSets) {
  Sql("INSERT INTO userinfomsgr (kyvid, type, right_) VALUES (5, 7, 8192), (5, 8, 1);"
      "INSERT INTO typegroup (typegroup, type) VALUES (40000, 60), (40000, 8), (40000, 7),"
      " (40001, 0), (40001, 7), (40002, 7), (40002, 40000), (40003, 8), (40004, 7), (40004, 7), (40006, 32767)");
  client_data c;
  c.uid = 5;
  ASSERT_EQ(DB_get_inforight(h_, &c), 0);
  struct Row {
    const char* name;
    int number, right, rc;
    const char* cond;
  };
  // The right is a mask of which one common bit is enough: group 8 holds 1, which meets 0x1FFF but
  // not 0x2000. Numbers from 32768 on name sets. A set is narrowed to the members the user may
  // use, sorted and without repeats: 60, 8 and 7 read with 0x2000 give 7 and 60. A member 0 or a
  // member that is itself a set spoils the whole set (-3), though group 7 in it would be allowed.
  // An unknown set gives -9, an unknown group -3.
  const Row rows[] = {
      {"group with read", 7, 0x2000, 0, "type=7"},
      {"group without post", 7, 0x1FFF, -3, ""},
      {"built-in group", 55, 0x2000, 0, "type=55"},
      {"unknown group", 100, 0x2000, -3, ""},
      {"last group number", 32767, 0x2000, -3, ""},
      {"set, read", 40000, 0x2000, 0, "type IN (7,60)"},
      {"set, post", 40000, 0x1FFF, 0, "type IN (8,60)"},
      {"set, nothing allowed", 40003, 0x2000, -3, ""},
      {"set of one", 40003, 0x0001, 0, "type=8"},
      {"set with member 0", 40001, 0x2000, -3, ""},
      {"set with member 40000", 40002, 0x2000, -3, ""},
      {"member listed twice", 40004, 0x2000, 0, "type=7"},
      {"first set number, unknown", 32768, 0x2000, -9, ""},
      {"unknown set", 40005, 0x2000, -9, ""},
      {"set of the last group, not allowed", 40006, 0x2000, -3, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The junk must be gone also when the call fails, so a caller that overlooks the result does
    // not go on with an old condition.
    std::string cond = "junk";
    ASSERT_EQ(db_mark_types(r.number, h_, &c, r.right, &cond), r.rc);
    EXPECT_EQ(cond, r.cond);
  }
}

TEST_F(ServerDbTest, MarkTypeguidsNoneListAndAny) {
  const std::string g1(32, 'A'), g2 = "0123456789ABCDEF0123456789ABCDEF", zero(32, '0');
  struct Row {
    const char* name;
    const char* setup;
    const char* types;
    std::string cond;
  };
  // The texts are compared exactly, leading blanks included, since they are pasted into a larger
  // WHERE clause. The list is sorted and free of repeats, and the all-zero guid is added at its
  // end. The last case still holds the two guids of the case before it, so it also shows that the
  // all-F row replaces the whole list by one test for a non-empty guid.
  const Row rows[] = {
      {"no rows", "", "type=7", " guid = ''"},
      {"rows of other groups only", "INSERT INTO userguids VALUES (5, 8, 2057, 'BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB')",
       "type=7", " guid = ''"},
      {"two guids, one twice",
       "INSERT INTO userguids VALUES (5, 7, 1801, 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA'),"
       " (5, 9, 2313, 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA'), (5, 9, 2313, '0123456789ABCDEF0123456789ABCDEF'),"
       " (6, 7, 1801, 'CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC')",
       "type IN (7,9)", " guid IN ('" + g2 + "','" + g1 + "','" + zero + "')"},
      {"the any-guid row", "INSERT INTO userguids VALUES (5, 9, 2313, 'FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF')",
       "type IN (7,9)", "guid <> ''"},
  };
  client_data c;
  c.uid = 5;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (*r.setup != '\0') Sql(r.setup);  // rows accumulate from one case to the next
    std::string cond = "junk";
    ASSERT_EQ(db_mark_typeguids(r.types, h_, &c, &cond), 0);
    EXPECT_EQ(cond, r.cond);
  }
}

// ---- Online marks ----------------------------------------------------------

TEST_F(ServerDbTest, IpmOnlineWritesMarkAndSessionObject) {
  struct Row {
    const char* name;
    uint32_t session;
    const char* text;
  };
  // The guid text is four numbers of 11 hex digits each: the session times 1, 2, 5 and 9. For
  // 0x12345678 these are 00012345678, 0002468ACF0, 0005B05B058 and 000A3D70A38. The largest
  // session shows why the products need more than 32 bits: nine times 0x7FFFFFFF is 0x47FFFFFF7.
  const Row rows[] = {
      {"session 1", 1, "<sid>1</sid>\n<guid>00000000001000000000020000000000500000000009</guid>\n"},
      {"session 0x12345678", 0x12345678,
       "<sid>305419896</sid>\n<guid>000123456780002468ACF00005B05B058000A3D70A38</guid>\n"},
      {"largest session", 0x7FFFFFFF,
       "<sid>2147483647</sid>\n<guid>0007FFFFFFF000FFFFFFFE0027FFFFFFB0047FFFFFF7</guid>\n"},
  };
  Sql("INSERT INTO user_online VALUES (5, 0, 1234, 0)");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    client_data c;
    const int64_t before = Now();
    ASSERT_EQ(DB_ipm_online(h_, &c, 5, 3, r.session), 0);
    const int64_t after = Now();
    // is_online holds the session number itself, not a plain 1. The whole table is compared, so
    // the row must be rewritten in place, from offline since 1234 in the first case and from the
    // previous session in the later ones.
    EXPECT_EQ(Rows("SELECT * FROM user_online"), (Table{{"5", std::to_string(r.session), "0", "3"}}));
    Table obj = Rows("SELECT data, date_change, serverid, flag FROM presentity WHERE type=5 AND id=5");
    ASSERT_EQ(obj.size(), 1u);
    EXPECT_EQ(obj[0][0], r.text);
    EXPECT_GE(std::stoll(obj[0][1]), before);
    EXPECT_LE(std::stoll(obj[0][1]), after);
    EXPECT_EQ(obj[0][2], "3");
    EXPECT_EQ(obj[0][3], "2");
  }
}

TEST_F(ServerDbTest, IpmOfflineRespectsOtherServersAndReplacedLogins) {
  struct Row {
    const char* name;
    const char* online;  // user_online row of user 5, or ""
    int serverid;
    bool replaced;
    int rc;
    bool cleared;  // statuses emptied and the user marked offline
  };
  // The call is refused with -99 when the user is online at another server than the one named;
  // naming server 0 skips that test. A replaced connection returns 0 and still loses its
  // subscriptions, but the statuses and the online mark stay, because they now belong to the newer
  // login.
  const Row rows[] = {
      {"online at 7, called by 3", "(5, 99, 0, 7)", 3, false, -99, false},
      {"online at 7, called with 0", "(5, 99, 0, 7)", 0, false, 0, true},
      {"online here", "(5, 99, 0, 3)", 3, false, 0, true},
      {"marked offline before", "(5, 0, 1234, 0)", 3, false, 0, true},
      {"no row", "", 3, false, 0, true},
      {"replaced by a newer login", "(5, 99, 0, 3)", 3, true, 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Sql("DELETE FROM user_online; DELETE FROM subscribers; DELETE FROM presentity;"
        "INSERT INTO subscribers VALUES (5, 1, 6), (5, 3, 7), (6, 1, 5);"
        "INSERT INTO presentity (type, id, data, date_change) VALUES (1, 5, 'on', 10), (513, 5, 'st2', 10),"
        " (5, 5, 'sid', 10), (3, 5, 'contacts', 10), (1, 6, 'other', 10)");
    if (*r.online != '\0') Sql(std::string("INSERT INTO user_online VALUES ") + r.online);
    const Table online_before = Rows("SELECT * FROM user_online");
    client_data c;
    c.uid = 5;
    c.replaced = r.replaced;
    const int64_t before = Now();
    ASSERT_EQ(DB_ipm_offline(h_, &c, 5, r.serverid), r.rc);
    const int64_t after = Now();

    // Subscriptions held by user 5 go in each case but the refused one. The subscription of user 6
    // to user 5 stays, so others can still learn of the change.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM subscribers WHERE kyvid=5"), r.rc == -99 ? "2" : "0");
    EXPECT_EQ(Value("SELECT COUNT(*) FROM subscribers WHERE kyvid=6"), "1");
    // Sorted by id and then type, the rows are user 5's status, user 5's contacts and user 6's
    // status. Just the first may change.
    EXPECT_EQ(Rows("SELECT data FROM presentity WHERE type IN (3, 1) ORDER BY id, type"),
              (Table{{r.cleared ? "" : "on"}, {"contacts"}, {"other"}}));
    // The emptied objects carry the time of the call, so they count as newer than the stored ones
    // with date 10. Type 513 is 2 * 256 + 1, a status of another group.
    Table changed =
        Rows("SELECT type, data, date_change FROM presentity WHERE id=5 AND type IN (513, 5) ORDER BY type");
    ASSERT_EQ(changed.size(), 2u);
    for (const auto& o : changed) {
      SCOPED_TRACE("type " + o[0]);
      if (r.cleared) {
        EXPECT_EQ(o[1], "");
        EXPECT_GE(std::stoll(o[2]), before);
        EXPECT_LE(std::stoll(o[2]), after);
      } else {
        EXPECT_NE(o[1], "");
        EXPECT_EQ(o[2], "10");
      }
    }
    Table online = Rows("SELECT is_online, date_offline, server_id FROM user_online");
    // Going offline updates an existing mark but creates none for a user who has no row.
    if (*r.online == '\0') {
      EXPECT_TRUE(online.empty());
    } else if (r.cleared) {
      ASSERT_EQ(online.size(), 1u);
      EXPECT_EQ(online[0][0], "0");
      EXPECT_EQ(online[0][2], "0");
      EXPECT_GE(std::stoll(online[0][1]), before);
      EXPECT_LE(std::stoll(online[0][1]), after);
    } else {
      EXPECT_EQ(Rows("SELECT * FROM user_online"), online_before);
    }
  }
}

// ---- Guid filters ----------------------------------------------------------

TEST_F(ServerDbTest, GuidListRewritesTheUsersFilters) {
  const std::string k = "0123456789ABCDEF0123456789ABCDEF", f(32, 'F'), z(32, '0');
  using G = std::vector<std::string>;  // "type typepm guid" per row
  struct Row {
    const char* name;
    std::string text;
    int rights;
    G want;
  };
  // The long case lists the types 1 to 60 under one key. The expected typepm is the type times 256
  // plus 9, so type 1 gives 265 and type 60 gives 15369.
  std::string many;
  for (int i = 1; i <= 60; ++i) many.append(i > 1 ? "," : "").append(std::to_string(i));
  G many_rows;
  for (int i = 1; i <= 60; ++i) many_rows.push_back(std::to_string(i) + " " + std::to_string(i * 256 + 9) + " " + k);
  // A line is a 32-digit key, an equals sign and type numbers. An unquoted value stops at the
  // first blank, so "6 7" gives 6 alone, while inside quotes blanks separate numbers. Numbers that
  // are zero, negative or too large are skipped one by one, and a bad line does not stop the lines
  // after it. The all-F key needs the right 0x80: 0x7F, with every lower bit set, is not enough.
  // The all-zero key is refused even with that right.
  const Row rows[] = {
      {"empty text", "", 0, {}},
      {"comment line", "# " + k + "=1,2\n", 0, {}},
      {"comment after blanks", " \t#" + k + "=1\n", 0, {}},
      {"key not hex", std::string(31, 'A') + "G=1\n", 0, {}},
      {"key too short", k.substr(1) + "=1\n", 0, {}},
      {"key too long", k + "0=1\n", 0, {}},
      {"no equals sign", k + " 1\n", 0, {}},
      {"all-zero key", z + "=1,2\n", 0x80, {}},
      {"any-guid key without the right", f + "=1\n", 0x7F, {}},
      {"any-guid key with the right", f + "=1\n", 0x80, {"1 265 " + f}},
      {"plain line", " \t" + k + " = 1,2;3\n", 0, {"1 265 " + k, "2 521 " + k, "3 777 " + k}},
      {"quoted value with blanks", k + "=\"4 5\" tail\n", 0, {"4 1033 " + k, "5 1289 " + k}},
      {"unquoted value ends at a blank", k + "=6 7\n", 0, {"6 1545 " + k}},
      {"lower-case key, CRLF lines",
       "0123456789abcdef0123456789abcdef=8\r\n" + k + "=9\r\n",
       0,
       {"8 2057 " + k, "9 2313 " + k}},
      {"zero, negative, empty and huge numbers", k + "=0,-3,,7,99999999999\n", 0, {"7 1801 " + k}},
      {"a bad line between good ones", k + "=1\nnonsense\n" + k + "=2", 0, {"1 265 " + k, "2 521 " + k}},
      {"text ends at a zero byte", k + "=1\n" + std::string(1, '\0') + k + "=2\n", 0, {"1 265 " + k}},
      {"many rows", k + "=" + many + "\n", 0, many_rows},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The 'OLD' row must disappear in each case, also when the text yields no filter at all: the
    // new text replaces the whole list. The row of user 6 guards against a DELETE without the user
    // condition.
    Sql("DELETE FROM userguids; INSERT INTO userguids VALUES (5, 1, 265, 'OLD'), (6, 1, 265, 'KEEP')");
    client_data c;
    c.uid = 5;
    c.rights = r.rights;
    LogCapture log;
    ASSERT_EQ(DB_servproduce_pm(h_, &c, 5, 11, r.text.data(), r.text.size()), 0);
    G got;
    for (const auto& row : Rows("SELECT type, typepm, guid FROM userguids WHERE user_id=5 ORDER BY type, guid"))
      got.push_back(row[0] + " " + row[1] + " " + row[2]);
    G want = r.want;
    // The wanted rows are sorted by number as the query does it. Plain text order would put "10
    // ..." before "2 ...".
    std::sort(want.begin(), want.end(), [](const std::string& a, const std::string& b) {
      return std::stoi(a) != std::stoi(b) ? std::stoi(a) < std::stoi(b) : a < b;
    });
    EXPECT_EQ(got, want);
    EXPECT_EQ(Value("SELECT guid FROM userguids WHERE user_id=6"), "KEEP");
    // Each INSERT stays within the statement limit; many rows take several.
    std::string text = log.Text();
    size_t inserts = 0;
    for (size_t at = text.find("mysql_query(): INSERT"); at != std::string::npos;
         at = text.find("mysql_query(): INSERT", at + 1)) {
      ++inserts;
      size_t end = text.find("\r\n", at);
      EXPECT_LE(end - at - strlen("mysql_query(): "), 924u);
    }
    if (want.size() == many_rows.size()) {
      EXPECT_GE(inserts, 3u);
    } else {
      EXPECT_EQ(inserts, want.empty() ? 0u : 1u);
    }
  }
}

TEST_F(ServerDbTest, ServproduceTouchesOnlyTheGuidList) {
  const std::string k = "0123456789ABCDEF0123456789ABCDEF";
  const std::string text = k + "=1\n";
  client_data c;
  c.uid = 5;
  // The text is a valid filter line, so a wrongly accepted type would replace 'OLD'. 0x10B has the
  // same low byte as the accepted type 11, which shows that the full type is compared.
  for (uint32_t type : {uint32_t{0x10B}, uint32_t{3}, uint32_t{1}}) {
    SCOPED_TRACE(type);
    Sql("DELETE FROM userguids; INSERT INTO userguids VALUES (5, 1, 265, 'OLD')");
    ASSERT_EQ(DB_servproduce_pm(h_, &c, 5, type, text.data(), text.size()), 0);
    EXPECT_EQ(Value("SELECT guid FROM userguids WHERE user_id=5"), "OLD");
  }
}

// ---- Version records -------------------------------------------------------

struct Hwver {
  std::string key;
  uint32_t build, first, update;
  // The length counts the bytes after the length word itself: 16 of key and three numbers of 4
  // make 28, and zeros fill up to 32. A whole entry of this size therefore takes 36 bytes.
  uint32_t len = 32;
};

// Lowest byte first, whatever the machine's own order: 7 becomes the bytes 07 00 00 00.
std::string U32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// The inverse of U32. The cast to unsigned char keeps bytes from 0x80 up from being sign-extended
// into the higher ones. Nothing is checked here: the caller must make sure that four bytes follow
// `off`.
uint32_t GetU32(const std::string& s, size_t off) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[off + static_cast<size_t>(i)]);
  return v;
}

std::string Record(const std::vector<Hwver>& entries) {
  std::string rec;
  for (const Hwver& e : entries) {
    std::string body = e.key + U32(e.build) + U32(e.first) + U32(e.update);
    body.resize(e.len, '\0');
    rec += U32(e.len) + body;
  }
  return rec;
}

// Reads back what Record builds. From the start of an entry the key lies at 4 and the numbers at
// 20, 24 and 28. It stops quietly at a length under 32 or one that runs past the end, so leftover
// bytes go unnoticed here; the test compares the total size for that reason.
std::vector<Hwver> Entries(const std::string& rec) {
  std::vector<Hwver> out;
  for (size_t off = 0; off + 4 <= rec.size();) {
    uint32_t len = GetU32(rec, off);
    if (len < 32 || off + 4 + len > rec.size()) break;
    out.push_back({rec.substr(off + 4, 16), GetU32(rec, off + 20), GetU32(rec, off + 24), GetU32(rec, off + 28), len});
    off += 4 + len;
  }
  return out;
}

// Builds the readable text expected beside the binary record. The date is in local time, so the
// test and the tested code have to run in the same time zone. Text beyond 998 characters is cut
// wherever that falls, also in the middle of an entry.
std::string VersionText(const std::vector<Hwver>& entries) {
  std::string text;
  for (const Hwver& e : entries) {
    time_t t = static_cast<time_t>(e.update);
    struct tm tmv;
    localtime_r(&t, &tmv);
    char when[64];
    strftime(when, sizeof when, "%a %b %d %H:%M:%S %Y", &tmv);
    char block[512];
    snprintf(block, sizeof block, "hwkey='%s'\nversion=%d\nversiondate=%u\nupdatedate=%u\nupdatetext=%s\n",
             Hex(e.key).c_str(), static_cast<int>(e.build), e.first, e.update, when);
    text += block;
    if (text.size() > 998) return text.substr(0, 998);
  }
  return text;
}

TEST_F(ServerDbTest, ProduceUserVersionKeepsOneEntryPerMachine) {
  const uint32_t now = static_cast<uint32_t>(Now());
  // The two limits in seconds: 365 days, after which another machine's entry is dropped, and 6
  // hours, within which an unchanged build is not written again. The cases lie 30 seconds to
  // either side of a limit, so the time the test itself takes does not push them across.
  const uint32_t year = 31536000, hours6 = 21600;
  const std::string K = Key(0xA5), K2 = Key(0x01), K3 = Key(0xFE);
  // The expected record uses 0 for "the clock at the call".
  struct Row {
    const char* name;
    std::vector<Hwver> stored;  // empty: no record
    std::string raw;            // stored bytes when not empty (overrides `stored`)
    int build;
    int rc;
    bool written;
    std::vector<Hwver> want;
  };
  std::vector<Hwver> thirty;
  // Thirty live machines with the keys 0x10 to 0x2D, none of them the current one. One entry with
  // these values takes 134 characters of text, so the cut at 998 falls in the eighth; the new
  // entry is complete in the record but absent from the text.
  for (int i = 0; i < 30; ++i) thirty.push_back({Key(static_cast<uint8_t>(0x10 + i)), 100, now - 50, now - 40});
  std::vector<Hwver> thirty_plus = thirty;
  thirty_plus.push_back({K, 7, 0, 0});
  // For the current machine, the same build after 6 hours renews the update time and keeps the
  // first time, while a changed build sets both. Entries of other machines stay in their order,
  // with their own length, until a year has passed. A length of 0 ends the record, and the bytes
  // after it are dropped on writing. A length under 32 or past the end gives -60 and leaves the
  // stored record as it was, so damaged data is not overwritten.
  const Row rows[] = {
      {"no record: new entry", {}, "", 7, 0, true, {{K, 7, 0, 0}}},
      {"same build within 6 hours", {{K, 7, now - 1000, now - hours6 + 30}}, "", 7, 0, false, {}},
      {"same build after 6 hours",
       {{K, 7, now - 100000, now - hours6 - 30}},
       "",
       7,
       0,
       true,
       {{K, 7, now - 100000, 0}}},
      {"build changed", {{K, 6, now - 1000, now - 100}}, "", 7, 0, true, {{K, 7, 0, 0}}},
      {"expired entry before the current one",
       {{K2, 5, now - 2 * year, now - year - 30}, {K, 7, now - 100000, now - hours6 - 30}},
       "",
       7,
       0,
       true,
       {{K, 7, now - 100000, 0}}},
      {"two expired entries, then a live one, then the key",
       {{K2, 5, 1, now - year - 30}, {K3, 5, 1, now - year - 30}, {Key(2), 5, 1, now - year + 30}, {K, 6, 1, 1}},
       "",
       7,
       0,
       true,
       {{Key(2), 5, 1, now - year + 30}, {K, 7, 0, 0}}},
      {"other live machine kept, new key appended",
       {{K2, 5, 1, now - 10}},
       "",
       7,
       0,
       true,
       {{K2, 5, 1, now - 10}, {K, 7, 0, 0}}},
      {"longer entry of another server stepped over",
       {{K2, 5, 1, now - 10, 40}, {K, 6, 1, 1}},
       "",
       7,
       0,
       true,
       {{K2, 5, 1, now - 10, 40}, {K, 7, 0, 0}}},
      {"end mark before the new entry",
       {},
       Record({{K2, 5, 1, now - 10}}) + U32(0) + "junk",
       7,
       0,
       true,
       {{K2, 5, 1, now - 10}, {K, 7, 0, 0}}},
      {"damaged entry", {}, Record({{K2, 5, 1, now - 10}}) + U32(20) + std::string(20, 'x'), 7, -60, false, {}},
      {"entry past the end", {}, U32(32) + std::string(20, 'x'), 7, -60, false, {}},
      {"text cut at 998 characters", thirty, "", 7, 0, true, thirty_plus},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Sql("DELETE FROM presentity");
    const std::string stored = !r.raw.empty() ? r.raw : Record(r.stored);
    if (!stored.empty())
      Sql("INSERT INTO presentity (type, id, data, date_change, serverid, flag) VALUES (517, 5, X'" + Hex(stored) +
          "', 10, 9, 2)");
    client_data c;
    c.uid = 5;
    c.build = r.build;
    memcpy(c.machine_key, K.data(), 16);
    const uint32_t before = static_cast<uint32_t>(Now());
    ASSERT_EQ(DB_produce_user_version(h_, &c), r.rc);
    const uint32_t after = static_cast<uint32_t>(Now());

    Table rec = Rows("SELECT HEX(data), date_change, serverid, flag FROM presentity WHERE type=517 AND id=5");
    Table txt = Rows("SELECT data, date_change, serverid, flag FROM presentity WHERE type=773 AND id=5");
    // This covers the unchanged build as well as the two damaged records. The date 10 shows that
    // the row was not even rewritten with the same bytes, and no text object may appear.
    if (!r.written) {
      if (stored.empty()) {
        EXPECT_TRUE(rec.empty());
      } else {
        ASSERT_EQ(rec.size(), 1u);
        EXPECT_EQ(rec[0][0], Hex(stored));
        EXPECT_EQ(rec[0][1], "10");
      }
      EXPECT_TRUE(txt.empty());
      continue;
    }
    ASSERT_EQ(rec.size(), 1u);
    ASSERT_EQ(txt.size(), 1u);
    // One reading of the clock has to serve both objects and the new entry, so the stored
    // date_change is taken as the reference and put in for the zeros of the expected entries.
    const uint32_t t = static_cast<uint32_t>(std::stoll(rec[0][1]));
    EXPECT_GE(t, before);
    EXPECT_LE(t, after);
    EXPECT_EQ(rec[0][2], std::to_string(kSelf));
    EXPECT_EQ(rec[0][3], "0");
    EXPECT_EQ(txt[0][1], rec[0][1]);
    EXPECT_EQ(txt[0][2], std::to_string(kSelf));
    EXPECT_EQ(txt[0][3], "0");
    std::vector<Hwver> want = r.want;
    for (Hwver& e : want) {
      if (e.first == 0) e.first = t;
      if (e.update == 0) e.update = t;
    }
    std::vector<Hwver> got = Entries(Unhex(rec[0][0]));
    ASSERT_EQ(got.size(), want.size());
    size_t total = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(Hex(got[i].key), Hex(want[i].key));
      EXPECT_EQ(got[i].build, want[i].build);
      EXPECT_EQ(got[i].first, want[i].first);
      EXPECT_EQ(got[i].update, want[i].update);
      EXPECT_EQ(got[i].len, want[i].len);
      total += 4 + want[i].len;
    }
    // The column is read as hex, two digits for each byte. This finds trailing bytes that Entries
    // would have skipped, such as the junk after an end mark.
    EXPECT_EQ(rec[0][0].size(), total * 2);  // nothing after the last entry
    EXPECT_EQ(txt[0][0], VersionText(want));
    EXPECT_LE(txt[0][0].size(), 998u);
    if (want.size() > 20) {
      EXPECT_EQ(txt[0][0].size(), 998u);
    }
  }
}

// ---- Server-kept objects ---------------------------------------------------

TEST_F(ServerDbTest, SavePmNewerWinsExceptStatuses) {
  struct Row {
    const char* name;
    uint32_t type;
    int64_t stored;  // change time of the stored object; -1: none
    uint32_t time;
    int by_server;
    bool written;
  };
  // A stored object wins only when it is strictly newer: 101 beats 100, but at equal times the new
  // one is written. Types with the low byte 1 (1 and 0x301) are written regardless and may take
  // the change time backwards. Type 5 follows the normal rule. An object stored by the server gets
  // flag 2, one for the web fetch flag 0.
  const Row rows[] = {
      {"new object by the server", 3, -1, 100, 1, true},
      {"new object for the web fetch", 3, -1, 100, 0, true},
      {"stored one newer", 3, 101, 100, 1, false},
      {"stored one as new", 3, 100, 100, 1, true},
      {"stored one older", 3, 99, 100, 0, true},
      {"status, stored one newer", 1, 101, 100, 1, true},
      {"status of a group, stored one newer", 0x301, 101, 100, 0, true},
      {"session object, stored one newer", 5, 500, 100, 1, false},
  };
  // Both writers: one object at a time, and many in one statement (each
  // row of the table also stored beside an unrelated object).
  for (const bool together : {false, true})
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.name) + (together ? ", stored with others" : ""));
    Sql("DELETE FROM presentity");
    if (r.stored >= 0)
      Sql("INSERT INTO presentity (type, id, data, date_change, serverid, flag) VALUES (" + std::to_string(r.type) +
          ", 5, 'old', " + std::to_string(r.stored) + ", 8, 0)");
    client_data c;
    // The header words are server, message number, id, type, time and a zero. The server and the
    // time come back below as serverid and date_change.
    const uint32_t hdr[6] = {3, 77, 5, r.type, r.time, 0};
    if (together) {
      kyv_object_row objs[2];
      for (int k = 0; k < 6; ++k) objs[0].hdr[k] = objs[1].hdr[k] = hdr[k];
      // The first object differs in its id, so it meets no stored row. It must be saved also when
      // the second one is refused: each row of the joint statement is decided on its own.
      objs[0].hdr[KYV_H_ID] = 9;
      objs[0].data = "other";
      objs[1].data = "new";
      objs[1].by_server = r.by_server;
      ASSERT_EQ(db_save_objects(h_, &c, objs, 2), 0);
      EXPECT_EQ(Value("SELECT data FROM presentity WHERE id=9"), "other");
    } else {
      ASSERT_EQ(DB_save_pm(h_, &c, hdr, "new", 3, r.by_server), 0);
    }
    Table got =
        Rows("SELECT data, date_change, serverid, flag FROM presentity WHERE id=5 AND type=" + std::to_string(r.type));
    ASSERT_EQ(got.size(), 1u);
    if (r.written) {
      EXPECT_EQ(got[0], (std::vector<std::string>{"new", std::to_string(r.time), "3", r.by_server ? "2" : "0"}));
    } else {
      // A refusal keeps all four columns. A mix, such as old data under the new date, would make
      // the object look newer than it is.
      EXPECT_EQ(got[0], (std::vector<std::string>{"old", std::to_string(r.stored), "8", "0"}));
    }
  }
  // No bytes: an object without content.
  const uint32_t hdr[6] = {3, 0, 6, 1, 100, 0};
  // The length 10 comes with a null pointer, so it must be ignored and no byte read. The
  // connection is null as well, and the object is still stored, with empty data.
  ASSERT_EQ(DB_save_pm(h_, nullptr, hdr, nullptr, 10, 1), 0);
  EXPECT_EQ(Rows("SELECT data, flag FROM presentity WHERE type=1 AND id=6"), (Table{{"", "2"}}));
}

TEST_F(ServerDbTest, BytesWithQuotesBackslashesAndZerosComeBackExactly) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  // The explicit 12 takes in the zeros inside the literal and its closing zero. Quotes and
  // backslashes stand next to zeros and to each other, where a wrong escape would swallow or
  // double a byte, and the last zero shows whether the end gets trimmed.
  bytes += std::string("'\"\\\0\\'\0''\\\\", 12) + W("Привет, 'мир' \\ ёЁ") + std::string("\0", 1);
  client_data c;
  const uint32_t hdr[6] = {3, 0, 5, 3, 100, 0};
  ASSERT_EQ(DB_save_pm(h_, &c, hdr, bytes.data(), bytes.size(), 1), 0);
  EXPECT_EQ(Value("SELECT HEX(data) FROM presentity WHERE type=3 AND id=5"), Hex(bytes));
  EXPECT_EQ(Value("SELECT OCTET_LENGTH(data) FROM presentity WHERE type=3 AND id=5"), std::to_string(bytes.size()));
  // Read back through the server's own connection too.
  db_result res;
  ASSERT_EQ(db_select(h_, nullptr, "SELECT data FROM presentity WHERE type=3 AND id=5", &res), 0);
  ASSERT_TRUE(res);
  MYSQL_ROW row = mysql_fetch_row(res.get());
  ASSERT_NE(row, nullptr);
  // The length has to come from mysql_fetch_lengths: the value begins with a zero byte, so reading
  // it as a C string would give nothing.
  EXPECT_EQ(std::string(row[0], mysql_fetch_lengths(res.get())[0]), bytes);

  // Text columns hold cp1251 as it is.
  const std::string text = W("Сервер \"Юг\" '№1' \\");
  ASSERT_EQ(db_query(h_, nullptr, "INSERT INTO serverinfo (serverid, ip) VALUES (1, '" + db_escape(h_, text) + "')"),
            0);
  // Compared as hex, so a conversion between character sets on the way in can't be hidden by the
  // reverse conversion on the way out.
  EXPECT_EQ(Value("SELECT HEX(ip) FROM serverinfo WHERE serverid=1"), Hex(text));
}

}  // namespace
