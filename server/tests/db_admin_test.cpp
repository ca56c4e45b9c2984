// Administrative records against a private MariaDB with the server's schema:
// each record type and its table effect, the walk over a body and what it
// reports as applied, the rights a sender must hold over the new word and
// over the user it changes, the password digest the login checks, hostile
// host texts, and the kyvadmin tool's output.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/cp1251.h"
#include "protocol/admin_records.h"
#include "protocol/tests/login_vector.h"
#include "protocol/wire.h"
#include "server/db.h"
#include "server/log.h"
#include "server/tests/db_fixture.h"
#include "server/tests/db_test_util.h"
#include "server/tests/log_capture.h"
#include "server/tests/test_util.h"

#ifndef KYVADMIN_PATH
#error "db_admin_test.cpp needs KYVADMIN_PATH, the path of the kyvadmin binary"
#endif

namespace {

using kyvtest::OpenDbTest;
using kyvtest::LogCapture;
using kyvtest::Hex;
using Table = std::vector<std::vector<std::string>>;

// In binary the low byte is 0100 1111, so this account lacks bits 4, 5 and 7 and everything from
// bit 16 up. The refusal cases below rely on those gaps: 128, 0x10000 and 0x40000000 are outside
// it, while 72 (64 + 8) is inside.
constexpr int kAdmin = 0xFF4F;        // the dispatch daemon's account: bits 0-3, 6, 8-15
// Every bit except the sign bit, so any rights word is covered and no rights check can refuse it.
constexpr int kReplica = 0x7FFFFFFF;  // records that came by replication


std::string Words(std::initializer_list<uint32_t> words) {
  // Words are appended as raw 32-bit values with no separators, so a list of three gives the 12
  // bytes of a bare record.
  std::string s;
  for (uint32_t w : words) kyv_put_u32(s, w);
  return s;
}

// A record with any length word, for bodies that lie about their length.
std::string RawRecord(uint32_t length_word, uint32_t type, uint32_t id, const std::string& data) {
  // The length word is written as given and not compared with data. A truthful one would be 8 +
  // data.size(), because it counts type, id and data but not itself.
  return Words({length_word, type, id}) + data;
}

// Goes through the real builder, so the length word is right even where the data is of a size the
// type does not accept. Use RawRecord when the length itself must lie.
std::string Rec(uint32_t type, uint32_t id, const std::string& data) {
  return kyv_admin_record(type, id, data.data(), data.size());
}

// The records of a well-formed body.
int CountRecords(const std::string& body) {
  int n = 0;
  // Each step is the length word plus the 4 bytes of the word itself. A 12-byte record holds 8, so
  // the walk goes from 0 to 12. Do not use this on bodies with a false length word: the step would
  // follow the lie.
  for (size_t off = 0; off + 4 <= body.size(); off += kyv_get_u32(body.data() + off) + 4) ++n;
  return n;
}

// Unlike kyv_admin_serverinfo, this adds no zero byte between host and port, so a test can place a
// zero in the middle of the host or leave it out altogether.
std::string Serverinfo(uint32_t id, const std::string& host_part, uint32_t port) {
  return Rec(R_SERVERINFO, id, host_part + Words({port}));
}

// What one call of exec_admin_msg gave back: its result, the bytes it applied and the records it
// applied. After a failure the last two describe the part of the body before the failing record.
struct Applied {
  int rc = 0;
  size_t size = 0;
  int count = 0;
};

// The database is fresh for each test but not for each row of a test's table, so the loops call
// Clear() themselves. Records are applied through h_, the server's connection, while Sql, Rows and
// Value use the fixture's root connection and so see what really reached the tables.
class AdminDbTest : public OpenDbTest {
 protected:
  // size goes in as the length of the body and comes back as the bytes applied. count starts at
  // -1, a value no correct call leaves, so a call that forgets to set it shows up in the
  // comparison.
  Applied Apply(const std::string& body, int sender) {
    Applied a;
    a.size = body.size();
    a.count = -1;
    a.rc = exec_admin_msg(h_, nullptr, reinterpret_cast<const uint8_t*>(body.data()), &a.size, &a.count, sender);
    return a;
  }

  // Empties every table the records write.
  void Clear() {
    // Sql accepts several statements in one string and reads the result of each, so a failure in a
    // later DELETE also fails the test.
    Sql("DELETE FROM userright; DELETE FROM userinfomsgr; DELETE FROM typegroup; DELETE FROM userversion;"
        " DELETE FROM serverinfo; DELETE FROM presentity");
  }

  // Everything the records may change, in a fixed order.
  Table Snapshot() {
    Table all;
    // The first column names the table, so rows of different tables cannot be mistaken for each
    // other in the joined list. Each query has an ORDER BY because two snapshots are compared row
    // by row and SQL promises no order without it.
    for (const char* q : {"SELECT 'userright', kyvid, pass, right_ FROM userright ORDER BY kyvid",
                          "SELECT 'userinfomsgr', kyvid, type, right_, msgcount FROM userinfomsgr ORDER BY kyvid, type",
                          "SELECT 'typegroup', typegroup, type FROM typegroup ORDER BY typegroup, type",
                          "SELECT 'userversion', version FROM userversion ORDER BY version",
                          "SELECT 'serverinfo', serverid, HEX(ip), port, active, csid, connections FROM serverinfo"
                          " ORDER BY serverid",
                          "SELECT 'presentity', type, id, HEX(data) FROM presentity ORDER BY type, id"}) {
      Table t = Rows(q);
      // Rows of all queries end up in one flat list, which lets a single comparison cover all six
      // tables.
      all.insert(all.end(), t.begin(), t.end());
    }
    return all;
  }
};

// ---- Builders ----------------------------------------------------------------

TEST(AdminRecords, BuildersLayOutTheRecords) {
  // The rights of -1 check that a negative word is laid out as its 32-bit pattern, 0xFFFFFFFF.
  const kyv_admin_pair pairs[] = {{12, 0x2001}, {40, -1}};
  struct Row {
    const char* name;
    std::string built, want;
  };
  // The first word of each expected record is 8 for type and id plus the data. Two rights pairs
  // give 8 + 2 * 8 = 24, three group members 8 + 3 * 4 = 20, the 16-byte digest 24. A host takes
  // its bytes, one zero and the port: "ab.c" gives 8 + 5 + 4 = 17. The empty host gets two zeros
  // instead of one, which keeps its data at 6 bytes, the least a server record may have.
  const Row rows[] = {
      {"bare record", kyv_admin_record(7, 3, nullptr, 0), Words({8, 7, 3})},
      {"version withdrawn", kyv_admin_userversion(-7), Words({8, 9, 0xFFFFFFF9})},
      {"rights blocking", kyv_admin_userright(1001, static_cast<int32_t>(0x80000004)),
       Words({12, 2, 1001, 0x80000004})},
      {"empty host keeps 6 data bytes", kyv_admin_serverinfo(3, "", 7001),
       Words({14, 3, 3}) + std::string(2, '\0') + Words({7001})},
      {"host", kyv_admin_serverinfo(3, "ab.c", 1), Words({17, 3, 3}) + std::string("ab.c\0", 5) + Words({1})},
      {"rights pairs", kyv_admin_inforight(1001, {pairs[0], pairs[1]}),
       Words({24, 5, 1001, 12, 0x2001, 40, 0xFFFFFFFF})},
      {"no pairs", kyv_admin_inforight(1001, {}), Words({8, 5, 1001})},
      {"type group", kyv_admin_typegroup(40000, {1, 2, 3}), Words({20, 6, 40000, 1, 2, 3})},
      {"password carries MD5 of the credential", kyv_admin_userpasswd(5, kyv_login_vector::password),
       Words({24, 1, 5}) + std::string(reinterpret_cast<const char*>(kyv_login_vector::password_md5), 16)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Compared as hex because the records contain zero and other unprintable bytes, which would
    // make a failure message unreadable.
    EXPECT_EQ(Hex(r.built), Hex(r.want));
  }
}

// ---- Each record and its table effect ----------------------------------------

TEST_F(AdminDbTest, EachRecordTypeChangesItsTable) {
  const std::string pw(reinterpret_cast<const char*>(kyv_login_vector::password), 16);
  const std::string digest = kyv_login_vector::digest_hex;
  // The two sides of the host limit: 255 bytes are stored whole, 256 are refused with -15 and
  // leave no row.
  const std::string host255(255, 'h'), host256(256, 'h');
  std::vector<uint32_t> many;
  // The values 1 to 1200 are distinct and have no gaps, so COUNT, MIN, MAX and COUNT(DISTINCT)
  // together show that every member was stored once, without listing 1200 rows.
  for (uint32_t t = 1; t <= 1200; ++t) many.push_back(t);

  struct Row {
    const char* name;
    std::string setup;  // statements run before the body
    std::string body;
    int sender;
    int rc;  // the walk's result; the whole body counts as applied when 0
    const char* query;
    Table want;
  };
  // In the blocking case, 0x80000004 reads back as -2147483644. Types 0 and 256 of user 7 stay
  // because their low byte is 0; 257, 5 and 517 go, and the object of user 8 is not touched. For
  // information rights, a pair with right 0 deletes the row, and any other right sets msgcount to
  // 0, as 14 shows by going from 9 to 0. Pairs are applied in order and not undone: after the
  // refused type 32768 the row for 12 remains and 14 is never reached.
  const Row rows[] = {
      // Passwords.
      {"password of a user without a row: a row with rights 0",
       "",
       kyv_admin_userpasswd(5, kyv_login_vector::password),
       kAdmin,
       0,
       "SELECT kyvid, pass, right_ FROM userright",
       {{"5", digest, "0"}}},
      {"password of an existing user keeps the rights",
       "INSERT INTO userright VALUES (5, '00000000000000000000000000000000', 4)",
       kyv_admin_userpasswd(5, kyv_login_vector::password),
       kAdmin,
       0,
       "SELECT kyvid, pass, right_ FROM userright",
       {{"5", digest, "4"}}},
      {"the digest belongs to the user id",
       "",
       kyv_admin_userpasswd(kyv_login_vector::other_uid, kyv_login_vector::password),
       kAdmin,
       0,
       "SELECT kyvid, pass FROM userright",
       {{"6", kyv_login_vector::other_uid_digest_hex}}},
      // Rights.
      {"rights of an existing user",
       "INSERT INTO userright VALUES (7, 'AB', 1), (8, 'CD', 1)",
       kyv_admin_userright(7, 0xFF47),
       kAdmin,
       0,
       "SELECT kyvid, right_ FROM userright ORDER BY kyvid",
       {{"7", "65351"}, {"8", "1"}}},
      {"rights create no row", "", kyv_admin_userright(7, 4), kAdmin, 0, "SELECT COUNT(*) FROM userright", {{"0"}}},
      {"a negative word blocks: objects of kinds other than 0 go",
       "INSERT INTO userright VALUES (7, 'AB', 4);"
       " INSERT INTO presentity (type, id, data) VALUES (256, 7, 'k0'), (257, 7, 's'), (5, 7, 'x'), (517, 7, 'v'),"
       " (0, 7, 'z'), (257, 8, 'other')",
       kyv_admin_userright(7, static_cast<int32_t>(0x80000004)),
       4 | 8,
       0,
       "SELECT (SELECT right_ FROM userright WHERE kyvid=7), type, id FROM presentity ORDER BY type, id",
       {{"-2147483644", "0", "7"}, {"-2147483644", "256", "7"}, {"-2147483644", "257", "8"}}},
      // Peer servers.
      {"server with a port is active, the row is replaced",
       "INSERT INTO serverinfo (serverid, ip, port, active, csid, connections) VALUES (3, 'old', 1, 0, 9, 2)",
       kyv_admin_serverinfo(3, "10.0.0.7", 7001),
       kAdmin,
       0,
       "SELECT serverid, ip, port, active, csid, connections FROM serverinfo",
       {{"3", "10.0.0.7", "7001", "1", "0", "0"}}},
      {"server with port 0 is inactive",
       "",
       kyv_admin_serverinfo(4, "peer", 0),
       kAdmin,
       0,
       "SELECT serverid, ip, port, active FROM serverinfo",
       {{"4", "peer", "0", "0"}}},
      {"host ends at its first zero byte",
       "",
       Serverinfo(5, std::string("host\0tail", 9), 9),
       kAdmin,
       0,
       "SELECT ip, port, active FROM serverinfo",
       {{"host", "9", "1"}}},
      {"host fills the data up to the port",
       "",
       Serverinfo(5, "ab", 9),
       kAdmin,
       0,
       "SELECT ip FROM serverinfo",
       {{"ab"}}},
      {"host of 255 bytes",
       "",
       kyv_admin_serverinfo(6, host255, 1),
       kAdmin,
       0,
       "SELECT LENGTH(ip) FROM serverinfo",
       {{"255"}}},
      {"host of 256 bytes is refused",
       "",
       kyv_admin_serverinfo(6, host256, 1),
       kAdmin,
       -15,
       "SELECT COUNT(*) FROM serverinfo",
       {{"0"}}},
      // Information rights.
      {"rights pairs insert, delete and update with msgcount reset",
       "INSERT INTO userinfomsgr VALUES (9, 13, 8192, 3), (9, 14, 1, 9), (10, 13, 8192, 1)",
       kyv_admin_inforight(9, {{12, 0x2001}, {13, 0}, {14, 0x2000}, {32767, 1}}),
       kAdmin,
       0,
       "SELECT kyvid, type, right_, msgcount FROM userinfomsgr ORDER BY kyvid, type",
       {{"9", "12", "8193", "0"}, {"9", "14", "8192", "0"}, {"9", "32767", "1", "0"}, {"10", "13", "8192", "1"}}},
      {"type above 32767 stops the pairs with -14",
       "",
       kyv_admin_inforight(9, {{12, 0x2001}, {32768, 1}, {14, 1}}),
       kAdmin,
       -14,
       "SELECT kyvid, type FROM userinfomsgr",
       {{"9", "12"}}},
      {"no pairs change nothing",
       "",
       kyv_admin_inforight(9, {}),
       kAdmin,
       0,
       "SELECT COUNT(*) FROM userinfomsgr",
       {{"0"}}},
      // Type groups.
      {"type group replaced, other groups kept",
       "INSERT INTO typegroup VALUES (40000, 1), (40000, 2), (40001, 5)",
       kyv_admin_typegroup(40000, {7, 8, 9}),
       kAdmin,
       0,
       "SELECT typegroup, type FROM typegroup ORDER BY typegroup, type",
       {{"40000", "7"}, {"40000", "8"}, {"40000", "9"}, {"40001", "5"}}},
      {"empty type group",
       "INSERT INTO typegroup VALUES (40000, 1)",
       kyv_admin_typegroup(40000, {}),
       kAdmin,
       0,
       "SELECT COUNT(*) FROM typegroup",
       {{"0"}}},
      {"type group of 1200 members",
       "",
       kyv_admin_typegroup(40002, many),
       kAdmin,
       0,
       "SELECT COUNT(*), MIN(type), MAX(type), COUNT(DISTINCT type) FROM typegroup WHERE typegroup=40002",
       {{"1200", "1", "1200", "1200"}}},
      // Client versions.
      {"version -7 removes 7 and -7 and inserts nothing",
       "INSERT INTO userversion VALUES (7), (-7), (8)",
       kyv_admin_userversion(-7),
       kAdmin,
       0,
       "SELECT version FROM userversion ORDER BY version",
       {{"8"}}},
      {"version 7 replaces -7",
       "INSERT INTO userversion VALUES (-7), (7), (8)",
       kyv_admin_userversion(7),
       kAdmin,
       0,
       "SELECT version FROM userversion ORDER BY version",
       {{"7"}, {"8"}}},
      {"version with data still applies",
       "",
       Rec(R_USERVERSION, 12, "xy"),
       kAdmin,
       0,
       "SELECT version FROM userversion",
       {{"12"}}},
      {"replication passes every rights word",
       "INSERT INTO userright VALUES (7, 'AB', 2147483647)",
       kyv_admin_userright(7, 0x7FFFFFFF) + kyv_admin_userpasswd(7, kyv_login_vector::password),
       kReplica,
       0,
       "SELECT kyvid, right_, LENGTH(pass) FROM userright",
       {{"7", "2147483647", "32"}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Rows share the test's database, and most queries have no WHERE, so leftovers of the row
    // before would appear in the result.
    Clear();
    if (!r.setup.empty()) Sql(r.setup);
    Applied a = Apply(r.body, r.sender);
    EXPECT_EQ(a.rc, r.rc);
    // The whole body must be reported on success; the replication row, for one, expects a count of
    // 2.
    if (r.rc == 0) {
      EXPECT_EQ(a.size, r.body.size());
      EXPECT_EQ(a.count, CountRecords(r.body));
    } else {
      // The failing bodies in this table hold a single record, so nothing precedes the failure.
      // That holds even for the -14 case, where one pair was already written: a partly applied
      // record is not counted.
      EXPECT_EQ(a.size, 0u);
      EXPECT_EQ(a.count, 0);
    }
    EXPECT_EQ(Rows(r.query), r.want);
  }
}

// ---- The walk over a body ----------------------------------------------------

TEST_F(AdminDbTest, WalkReportsTheRecordsAppliedBeforeTheFirstFailure) {
  // A version record has no data, so each of these is exactly 12 bytes and the expected sizes are
  // multiples of 12. Each leaves its own number in userversion, which shows which records ran.
  const std::string v1 = kyv_admin_userversion(101), v2 = kyv_admin_userversion(102), v3 = kyv_admin_userversion(103);
  struct Row {
    const char* name;
    std::string body;
    int rc;
    size_t size;
    int count;
    Table versions;  // what the body left in userversion
  };
  // A body shorter than one header gives -60, but the same 11 bytes after a good record give -15
  // and keep that record. 0xFFFFFFFF is the length that would wrap to 3 if 4 were added in 32 bits
  // and so seem to fit. The word 40 claims 44 bytes where 12 are left, and 4 is less than the 8
  // bytes of type and id. Where v3 follows a bad record, 103 must not appear, since the walk stops
  // there. The deprecated records count as applied, 15 + 12 + 32 + 13 = 72 bytes, without any
  // effect on the tables checked.
  const Row rows[] = {
      {"empty body", "", -60, 0, 0, {}},
      {"11 bytes", v1.substr(0, 11), -60, 0, 0, {}},
      {"one record of exactly 12 bytes", v1, 0, 12, 1, {{"101"}}},
      {"three records", v1 + v2 + v3, 0, 36, 3, {{"101"}, {"102"}, {"103"}}},
      {"second record of wrong length", v1 + Rec(R_USERRIGHT, 7, "12345") + v3, -15, 12, 1, {{"101"}}},
      {"second record runs past the body", v1 + RawRecord(40, R_USERVERSION, 102, ""), -15, 12, 1, {{"101"}}},
      {"length word of 0xFFFFFFFF", v1 + RawRecord(0xFFFFFFFF, R_USERVERSION, 102, ""), -15, 12, 1, {{"101"}}},
      {"length word below the header", v1 + RawRecord(4, R_USERVERSION, 102, "") + v3, -15, 12, 1, {{"101"}}},
      {"11 stray bytes after a record", v1 + v2.substr(0, 11), -15, 12, 1, {{"101"}}},
      {"one stray byte after a record", v1 + "x", -15, 12, 1, {{"101"}}},
      {"unknown type 11", v1 + Rec(11, 1, ""), -15, 12, 1, {{"101"}}},
      {"unknown type 0", Rec(0, 1, "") + v1, -15, 0, 0, {}},
      {"rights refused in the middle", v1 + kyv_admin_userright(7, 0x10000) + v3, -3, 12, 1, {{"101"}}},
      {"only deprecated records",
       Rec(R_SETAUTOCONF, 1, "abc") + Rec(R_REPLICATE, 2, "") + Rec(R_REPLCONF, 3, std::string(20, '\0')) +
           Rec(R_AUTOCONF, 4, "z"),
       0,
       12 + 3 + 12 + 12 + 20 + 12 + 1,
       4,
       {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Clear();
    // Gives the rights records a user to act on. The refused word 0x10000 would otherwise find no
    // row, and the unchanged table would prove nothing.
    Sql("INSERT INTO userright VALUES (7, 'AB', 1)");
    const Table before_users = Rows("SELECT * FROM userright");
    Applied a = Apply(r.body, kAdmin);
    EXPECT_EQ(a.rc, r.rc);
    EXPECT_EQ(a.size, r.size);
    EXPECT_EQ(a.count, r.count);
    EXPECT_EQ(Rows("SELECT version FROM userversion ORDER BY version"), r.versions);
    EXPECT_EQ(Rows("SELECT * FROM userright"), before_users);
  }

  // Missing pointers.
  size_t size = 24;
  // Starts at a value other than 0, so the final check shows that the call cleared it.
  int count = 5;
  const std::string body = v1 + v2;
  const auto* p = reinterpret_cast<const uint8_t*>(body.data());
  EXPECT_EQ(exec_admin_msg(h_, nullptr, p, nullptr, &count, kAdmin), -60);
  // With no count to write to, the call must still set size to 0, so that a caller looking only at
  // size does not take the body as applied.
  EXPECT_EQ(exec_admin_msg(h_, nullptr, p, &size, nullptr, kAdmin), -60);
  EXPECT_EQ(size, 0u);
  // The call before cleared size. It is set again so that the next check for 0 tests the next
  // call.
  size = 24;
  EXPECT_EQ(exec_admin_msg(h_, nullptr, nullptr, &size, &count, kAdmin), -60);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(count, 0);
}

// Each bad record is given both to exec_admin_record directly and to the walk, because both must
// refuse it with -15.
TEST_F(AdminDbTest, WrongDataLengthsAreRefusedAndChangeNothing) {
  LogCapture log;
  struct Row {
    const char* name;
    std::string rec;
    const char* logged;
  };
  // The lengths lie just beside the valid ones: 15 and 17 around a 16-byte digest, 5 below the
  // 6-byte minimum of a server record, and 3 bytes where whole 4-byte words are needed. The 12
  // bytes of pairs are a multiple of 4 but only one and a half pairs of 8, so a check for whole
  // words alone would let them through.
  const Row rows[] = {
      {"password of 15 bytes", Rec(R_USERPASSWD, 7, std::string(15, 'p')),
       "ERROR_ADMIN: R_USERPASSWD kyvid=7, wrong record length"},
      {"password of 17 bytes", Rec(R_USERPASSWD, 7, std::string(17, 'p')),
       "ERROR_ADMIN: R_USERPASSWD kyvid=7, wrong record length"},
      {"rights of 3 bytes", Rec(R_USERRIGHT, 7, "abc"), "ERROR_ADMIN: R_USERRIGHT kyvid=7, wrong record length"},
      {"rights of 0 bytes", Rec(R_USERRIGHT, 7, ""), "ERROR_ADMIN: R_USERRIGHT kyvid=7, wrong record length"},
      {"server of 5 bytes", Rec(R_SERVERINFO, 3, "a" + Words({1})),
       "ERROR_ADMIN: R_SERVERINFO serverid=3, wrong record length"},
      {"pairs of 7 bytes", Rec(R_USERINFOMSGR, 7, std::string(7, '\1')),
       "ERROR_ADMIN: R_USERINFOMSGR kyvid=7, wrong record length"},
      {"pairs of 12 bytes", Rec(R_USERINFOMSGR, 7, std::string(12, '\1')),
       "ERROR_ADMIN: R_USERINFOMSGR kyvid=7, wrong record length"},
      {"types of 3 bytes", Rec(R_TYPEGROUP, 40000, "abc"),
       "ERROR_ADMIN: R_TYPEGROUP typegroup=40000, wrong record length"},
      {"type 11", Rec(11, 7, ""), "ERROR_ADMIN: WRONG RECORD "},
  };
  Clear();
  // These rows have the ids named in the bad records, so a record applied by mistake would change
  // something that the snapshot shows.
  Sql("INSERT INTO userright VALUES (7, 'AB', 1); INSERT INTO typegroup VALUES (40000, 1);"
      " INSERT INTO userinfomsgr VALUES (7, 12, 1, 0); INSERT INTO serverinfo (serverid, ip) VALUES (3, 'h')");
  const Table before = Snapshot();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(exec_admin_record(kAdmin, reinterpret_cast<const uint8_t*>(r.rec.data()), r.rec.size(), h_, nullptr),
              -15);
    Applied a = Apply(r.rec, kAdmin);
    EXPECT_EQ(a.rc, -15);
    EXPECT_EQ(a.size, 0u);
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(Snapshot(), before);
    // The message must name the record type and the id, since the result code -15 is the same for
    // every row here.
    EXPECT_NE(log.Text().find(r.logged), std::string::npos);
  }
  // A record whose length word disagrees with the bytes given.
  const std::string v = kyv_admin_userversion(5) + "x";
  EXPECT_EQ(exec_admin_record(kAdmin, reinterpret_cast<const uint8_t*>(v.data()), v.size(), h_, nullptr), -15);
  EXPECT_EQ(exec_admin_record(kAdmin, reinterpret_cast<const uint8_t*>(v.data()), 11, h_, nullptr), -15);
  EXPECT_EQ(exec_admin_record(kAdmin, nullptr, 12, h_, nullptr), -15);
  EXPECT_EQ(Snapshot(), before);
}

// ---- Rights over the new word and over the user ------------------------------

TEST_F(AdminDbTest, SenderMustHoldTheNewAndThePresentRights) {
  LogCapture log;
  // Rows are compared with this pointer and not with its text, so a row for a user who does not
  // exist must use kMissing itself.
  const char* kMissing = "";
  struct Row {
    const char* name;
    const char* present;  // the user's rights word, or kMissing for no row
    int sender;
    std::string rec;
    int rc;
    const char* right_after;  // "" for no row
  };
  // Two checks apply: the sender must hold every bit of the new word and every bit the user
  // already has, with the sign bit left out of both. Sender 5 (4 | 1) may not give 8. Sender 12
  // may change a user at 0x80000004, as only the 4 counts, but not one at -2147483520, which is
  // 0x80000080 and holds 128. A password record has no new word, so only the present rights
  // matter, and a user without a row has none to cover.
  const Row rows[] = {
      // The new word.
      {"bit 8 from a sender without it", "1", 4 | 1, kyv_admin_userright(7, 8), -3, "1"},
      {"bit 4 from a sender with it", "0", 4 | 8, kyv_admin_userright(7, 4), 0, "4"},
      {"the sign bit needs no right", "4", 4 | 8, kyv_admin_userright(7, static_cast<int32_t>(0x80000004)), 0,
       "-2147483644"},
      {"bit 30 from the dispatch account", "1", kAdmin, kyv_admin_userright(7, 0x40000000), -3, "1"},
      {"rights 0 from a sender covering the user", "8", 8, kyv_admin_userright(7, 0), 0, "0"},
      // The present rights of the user changed.
      {"rights of a user holding bit 128 the sender lacks", "128", kAdmin & ~128, kyv_admin_userright(7, 4), -3, "128"},
      {"rights of a blocked user: the sign bit does not count", "-2147483644", 4 | 8, kyv_admin_userright(7, 4), 0,
       "4"},
      {"blocked user with bit 128 the sender lacks", "-2147483520", 4 | 8, kyv_admin_userright(7, 4), -3,
       "-2147483520"},
      {"password of a user holding bit 128 the sender lacks", "128", kAdmin & ~128,
       kyv_admin_userpasswd(7, kyv_login_vector::password), -3, "128"},
      {"password of a user the sender covers", "72", kAdmin, kyv_admin_userpasswd(7, kyv_login_vector::password), 0,
       "72"},
      {"password of a new user", kMissing, 8, kyv_admin_userpasswd(7, kyv_login_vector::password), 0, "0"},
      {"replication over any user", "2147483647", kReplica, kyv_admin_userpasswd(7, kyv_login_vector::password), 0,
       "2147483647"},
      {"replication blocks any user", "2147483647", kReplica, kyv_admin_userright(7, -1), 0, "-1"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Clear();
    const std::string old_pass = "00000000000000000000000000000000";
    // The present word is pasted in as decimal text, which is why the blocked users are written as
    // negative numbers.
    if (r.present != kMissing) Sql("INSERT INTO userright VALUES (7, '" + old_pass + "', " + r.present + ")");
    Applied a = Apply(r.rec, r.sender);
    EXPECT_EQ(a.rc, r.rc);
    EXPECT_EQ(a.count, r.rc == 0 ? 1 : 0);
    EXPECT_EQ(a.size, r.rc == 0 ? r.rec.size() : 0u);
    EXPECT_EQ(Value("SELECT right_ FROM userright WHERE kyvid=7"), r.right_after);
    // A refused record must leave the password alone as well as the rights. The password records
    // with a result of -3 depend on this check.
    if (r.rc != 0 && r.present != kMissing) {
      EXPECT_EQ(Value("SELECT pass FROM userright WHERE kyvid=7"), old_pass);
    }
  }
  const std::string text = log.Text();
  // The log prints rights in hex: self have(5) is the sender 4 | 1, and in the next check
  // right(80) is the user's 128.
  EXPECT_NE(text.find("ERROR_ADMIN: R_USERRIGHT kyvid=7, attemt to set right(8) more than self have(5)"),
            std::string::npos);
  EXPECT_NE(text.find("ERROR_ADMIN: R_USERPASSWD kyvid=7, user's right(80) more than self have(ff4f)"),
            std::string::npos)
      << text;
}

// ---- The stored digest is the one the login checks ----------------------------

TEST_F(AdminDbTest, StoredPasswordIsTheLoginDigestAndNeverLogged) {
  LogCapture log;
  Clear();
  const std::string rec = kyv_admin_userpasswd(kyv_login_vector::uid, kyv_login_vector::password);
  Applied a = Apply(rec, kAdmin);
  // An ASSERT, because the checks that follow read the row this record creates.
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(Value("SELECT pass FROM userright WHERE kyvid=5"), kyv_login_vector::digest_hex);
  uint8_t pass[16] = {};
  int rights = -1;
  // Reads the password back through the server's own function, which turns the 32 hex digits of
  // the column into the 16 bytes that the login compares. Checking the column alone would not show
  // that the two agree.
  ASSERT_EQ(DB_get_user(h_, nullptr, 5, pass, &rights), 0);
  EXPECT_EQ(memcmp(pass, kyv_login_vector::digest, 16), 0);
  // rights began at -1, so 0 here was read from the new row.
  EXPECT_EQ(rights, 0);
  const std::string text = log.Text();
  EXPECT_NE(text.find("ADMIN: R_USERPASSWD kyvid=5, ok"), std::string::npos) << text;
  // Neither form of the secret may reach the log: not the stored digest, and not the digest
  // carried in the record, which starts at byte 12 after length, type and id.
  EXPECT_EQ(text.find(kyv_login_vector::digest_hex), std::string::npos) << text;
  EXPECT_EQ(text.find(Hex(rec.substr(12))), std::string::npos) << text;
}

// ---- Hostile host texts --------------------------------------------------------

TEST_F(AdminDbTest, HostTextIsStoredByteForByte) {
  std::string high;
  // The counter is an int because a char could not hold 0x100, the value that ends the loop. The
  // result is 128 bytes long.
  for (int i = 0x80; i < 0x100; ++i) high += static_cast<char>(i);
  struct Row {
    const char* name;
    std::string host;
  };
  // The statement break text would end the quoted value and add a DELETE on userright if it were
  // pasted into a statement unescaped. The control bytes are given with an explicit length of 6.
  const Row rows[] = {
      {"quotes", "a'b\"c''"},
      {"backslashes", "a\\'b\\\\"},
      {"statement break", "x', 1, 1); DELETE FROM userright; -- "},
      {"control bytes", std::string("l\x01\n\r\t\x1a", 6)},
      {"cp1251 text", W("сервер-Ёё")},
      {"every high byte", high},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Clear();
    // This row is the one the DELETE in the statement break text would remove; the count of
    // userright below shows that it is still there.
    Sql("INSERT INTO userright VALUES (7, 'AB', 1)");
    // Created inside the loop, so the search below finds the log line of this host and not that of
    // an earlier row.
    LogCapture log;
    Applied a = Apply(kyv_admin_serverinfo(3, r.host, 7001), kAdmin);
    EXPECT_EQ(a.rc, 0);
    // HEX returns the stored bytes as plain digits, so no character set conversion on the way back
    // can hide a changed byte.
    EXPECT_EQ(Value("SELECT HEX(ip) FROM serverinfo WHERE serverid=3"), Hex(r.host));
    EXPECT_EQ(Value("SELECT COUNT(*) FROM serverinfo"), "1");
    EXPECT_EQ(Value("SELECT COUNT(*) FROM userright"), "1");
    // One line per record: control bytes of the host cannot start a line.
    const std::string text = log.Text();
    const size_t at = text.find("ADMIN: R_SERVERINFO serverid=3, host=");
    ASSERT_NE(at, std::string::npos) << text;
    // Searched from the start of the message, so this is the end of that line. The port text must
    // come before it; a raw newline from the host would end the line too early.
    const size_t eol = text.find('\n', at);
    EXPECT_NE(text.find(", port=7001, ok", at), std::string::npos);
    EXPECT_LT(text.find(", port=7001, ok", at), eol);
  }
}

// ---- kyvadmin ------------------------------------------------------------------

// Runs kyvadmin with `args`; its standard output and exit status.
std::string RunKyvadmin(const std::string& args, int* status) {
  std::string out;
  // The command goes through the shell, which splits args into words, so they must not contain
  // characters special to it. Standard error is dropped, and what the caller gets is only the
  // body.
  FILE* p = popen((std::string(KYVADMIN_PATH) + " " + args + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) {
    *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose gives a wait status, not an exit code. A tool ended by a signal is reported as -1,
  // which no expected status in these tests matches.
  int rc = pclose(p);
  *status = (rc != -1 && WIFEXITED(rc)) ? WEXITSTATUS(rc) : -1;
  return out;
}

TEST(Kyvadmin, PrintsTheBuildersBodies) {
  const std::string pw_hex = Hex(std::string(reinterpret_cast<const char*>(kyv_login_vector::password), 16));
  struct Row {
    const char* name;
    std::string args;
    int status;
    std::string want;  // standard output
  };
  // 0xFF47 and 65351 are the same word, so hex and decimal must give equal records. In the row
  // with several records, the pairs of inforight end at the next command word. Both 4294967296 and
  // 0x100000000 are 2^32, the first value too large for 32 bits. In the last row the first record
  // is good but output must still be empty: a caller never gets part of a body.
  const Row rows[] = {
      {"passwd", "passwd 5 " + pw_hex, 0, kyv_admin_userpasswd(5, kyv_login_vector::password)},
      {"passwd in lower case", "passwd 5 3a7f01c490005ed2118bff426c09a577", 0,
       kyv_admin_userpasswd(5, kyv_login_vector::password)},
      {"right in hex", "right 1001 0xFF47", 0, kyv_admin_userright(1001, 0xFF47)},
      {"right with bit 31", "right 1001 0x80000004", 0, kyv_admin_userright(1001, static_cast<int32_t>(0x80000004))},
      {"negative right", "right 1001 -1", 0, kyv_admin_userright(1001, -1)},
      {"inforight", "inforight 1001 12:0x2001 40:0 32767:-1", 0,
       kyv_admin_inforight(1001, {{12, 0x2001}, {40, 0}, {32767, -1}})},
      {"several records", "passwd 1001 " + pw_hex + " right 1001 65351 inforight 1001 12:8192 right 1002 0", 0,
       kyv_admin_userpasswd(1001, kyv_login_vector::password) + kyv_admin_userright(1001, 0xFF47) +
           kyv_admin_inforight(1001, {{12, 8192}}) + kyv_admin_userright(1002, 0)},
      // Wrong arguments print nothing.
      {"no command", "", 2, ""},
      {"unknown command", "version 5", 2, ""},
      {"password of 31 digits", "passwd 5 " + pw_hex.substr(1), 2, ""},
      {"password with a non-hex digit", "passwd 5 " + pw_hex.substr(1) + "g", 2, ""},
      {"uid above 32 bits", "right 4294967296 1", 2, ""},
      {"rights above 32 bits", "right 5 0x100000000", 2, ""},
      {"rights with trailing text", "right 5 12abc", 2, ""},
      {"missing rights", "right 5", 2, ""},
      {"inforight without pairs", "inforight 5", 2, ""},
      {"bad pair", "inforight 5 12:", 2, ""},
      {"good record then a bad one", "right 5 1 right x 1", 2, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Preset to a value that no row expects, so a status left unset would fail the comparison.
    int status = -1;
    std::string out = RunKyvadmin(r.args, &status);
    EXPECT_EQ(status, r.status);
    EXPECT_EQ(Hex(out), Hex(r.want));
  }
  int status = -1;
  // Help must come on standard output with status 0, as RunKyvadmin discards the other stream.
  std::string help = RunKyvadmin("--help", &status);
  EXPECT_EQ(status, 0);
  for (const char* word : {"passwd UID PASSWORD16HEX", "right UID RIGHTS", "inforight UID TYPE:RIGHT"})
    EXPECT_NE(help.find(word), std::string::npos) << word;
}

// Joins the tool to the server: the bytes kyvadmin prints are applied unchanged. The order of the
// commands matters, because a password record creates the user's row and a rights record only
// updates one. With right before passwd, user 5 would end with rights 0.
TEST_F(AdminDbTest, KyvadminBodyAppliesAsSent) {
  int status = -1;
  const std::string body =
      RunKyvadmin("passwd 5 " + Hex(std::string(reinterpret_cast<const char*>(kyv_login_vector::password), 16)) +
                      " right 5 0xFF47 inforight 5 12:0x2001 13:0x2000",
                  &status);
  // If the tool failed there would be no body to apply, and the checks below would only repeat
  // that failure.
  ASSERT_EQ(status, 0);
  Clear();
  Applied a = Apply(body, kAdmin);
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.count, 3);
  // The three records take 28 + 16 + 28 = 72 bytes: a 12-byte header each, plus 16 bytes of
  // digest, 4 of rights and two pairs of 8.
  EXPECT_EQ(a.size, body.size());
  EXPECT_EQ(Rows("SELECT kyvid, pass, right_ FROM userright"), (Table{{"5", kyv_login_vector::digest_hex, "65351"}}));
  EXPECT_EQ(Rows("SELECT type, right_ FROM userinfomsgr WHERE kyvid=5 ORDER BY type"),
            (Table{{"12", "8193"}, {"13", "8192"}}));
}

}  // namespace
