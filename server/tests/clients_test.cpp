// The connected-clients table: second machines, replacements, purges.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/client_data.h"
#include "server/clients.h"
#include "server/log.h"
#include "server/server.h"

namespace {

// Calls the table's functions directly, with no server process, and checks what each leaves
// behind. A login enters through one_client and a peer's report through one_client2;
// client_offline, clients_purge and clients_sort then change or remove entries. The table is
// shared by the whole process, so each test starts and ends with it cleared, and code that touches
// an entry holds clients_lock. Time never really passes: the tests age an entry instead.
const uint8_t kKeyA[16] = {0xA0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xFF};
const uint8_t kKeyB[16] = {0xB0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0x80};

class ClientsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kyv_conf.selfid = 3;
    clients_clear();
  }
  void TearDown() override { clients_clear(); }

  // Moves an entry's times into the past.
  void Age(int uid, int64_t seconds) {
    // Both times move, so a test can cross the 20 s limits without sleeping.
    std::lock_guard<std::mutex> g(clients_lock());
    client_entry* e = find_client(uid);
    ASSERT_NE(e, nullptr);
    e->connect_time -= seconds;
    e->change_time -= seconds;
  }

  // Returns a copy, which stays readable once the lock is released. An absent uid gives an empty
  // entry, so uid 0 means "not in the table".
  client_entry Entry(int uid) {
    std::lock_guard<std::mutex> g(clients_lock());
    client_entry* e = find_client(uid);
    return e ? *e : client_entry{};
  }

  // conns_ owns the connection; the returned pointer stays valid as the vector grows, because only
  // the unique_ptrs move.
  client_data* Conn(int uid) {
    conns_.emplace_back(new client_data);
    conns_.back()->uid = uid;
    return conns_.back().get();
  }

  std::vector<std::unique_ptr<client_data>> conns_;
};

TEST_F(ClientsTest, SecondMachineWithinTwentySecondsIsRefused) {
  client_data* a = Conn(5);
  ASSERT_EQ(one_client(a, kKeyA), 0);
  EXPECT_EQ(a->server_mark, 3);
  // -1 is logged in but not yet online; other values are 3 (selfid) when online here, a peer's id
  // when online there, and 0 after going offline.
  EXPECT_EQ(Entry(5).server, -1);
  EXPECT_EQ(Entry(5).login_count, 1);
  Age(5, 10);
  client_data* b = Conn(5);
  EXPECT_EQ(one_client(b, kKeyB), -17);
  // A refused login still counts, so the next accepted one makes 3.
  EXPECT_EQ(Entry(5).login_count, 2);
  // The same machine is not held to the 20 s.
  client_data* a2 = Conn(5);
  EXPECT_EQ(one_client(a2, kKeyA), 0);
  EXPECT_EQ(Entry(5).login_count, 3);
}

TEST_F(ClientsTest, SecondMachineLaterTakesOverTheKey) {
  ASSERT_EQ(one_client(Conn(5), kKeyA), 0);
  Age(5, 25);
  ASSERT_EQ(one_client(Conn(5), kKeyB), 0);
  EXPECT_EQ(memcmp(Entry(5).key, kKeyB, 16), 0);
}

TEST_F(ClientsTest, SecondMachineWhileOnlineGoesOnProvisionally) {
  client_data* a = Conn(5);
  ASSERT_EQ(one_client(a, kKeyA), 0);
  {
    // Sets the online state by hand. The inner block must end before Age, which locks the same
    // non-recursive mutex.
    std::lock_guard<std::mutex> g(clients_lock());
    client_entry* e = find_client(5);
    e->server = 3;  // online here
    e->online_no = 77;
    e->conn = a;
  }
  Age(5, 25);
  EXPECT_EQ(one_client(Conn(5), kKeyB), -44);
  EXPECT_EQ(memcmp(Entry(5).key, kKeyA, 16), 0);
}

TEST_F(ClientsTest, OfflineEntriesArePurgedAfterTwentySeconds) {
  client_data* a = Conn(5);
  ASSERT_EQ(one_client(a, kKeyA), 0);
  client_offline(a);
  EXPECT_EQ(Entry(5).server, 0);
  EXPECT_EQ(Entry(5).login_count, 0);
  clients_purge();
  EXPECT_EQ(clients_count(), 1);  // changed just now
  Age(5, 21);
  clients_purge();
  EXPECT_EQ(clients_count(), 0);
}

TEST_F(ClientsTest, PeerUsersLeaveWithThePeerConnection) {
  uint8_t key[16] = {};
  // Uids 10 and 11 are on server 9, uid 12 on server 4. Null means no connection here has to be
  // ended.
  for (int uid : {10, 11, 12}) EXPECT_EQ(one_client2(uid == 12 ? 4 : 9, uid, key), nullptr);
  ASSERT_EQ(one_client(Conn(20), kKeyA), 0);
  EXPECT_EQ(clients_count(), 4);
  client_data* peer = Conn(9);  // a replication connection carries the peer's id
  // Removes the entries whose server is the peer's uid, 9: of four, 10 and 11 go and two stay.
  clients_sort(peer);
  EXPECT_EQ(clients_count(), 2);
  EXPECT_EQ(Entry(10).uid, 0);
  EXPECT_EQ(Entry(12).server, 4);
  EXPECT_EQ(Entry(20).server, -1);
}

TEST_F(ClientsTest, PeerReportEndsTheConnectionOnlineHere) {
  client_data* a = Conn(5);
  ASSERT_EQ(one_client(a, kKeyA), 0);
  {
    std::lock_guard<std::mutex> g(clients_lock());
    client_entry* e = find_client(5);
    e->server = 3;
    e->online_no = 77;
    e->conn = a;
  }
  // Returns the connection that was online here, for the caller to end.
  EXPECT_EQ(one_client2(8, 5, kKeyB), a);
  EXPECT_EQ(Entry(5).server, 8);
  EXPECT_EQ(Entry(5).online_no, 0);
  EXPECT_EQ(one_client2(8, 3, kKeyB), nullptr);  // our own id is never entered
  EXPECT_EQ(Entry(3).uid, 0);
}

TEST_F(ClientsTest, TableGrowsAndStaysSorted) {
  // The table grows by 100 entries at a time: just below, at and past each
  // growth, up to the third.
  for (int count : {1, 100, 101, 200, 201, 202, 300, 301, 350}) {
    SCOPED_TRACE(count);
    // The table is emptied before the connections its entries may point to are freed.
    clients_clear();
    conns_.clear();
    // Every uid once, in an order far from sorted (7919 is a prime above
    // every count).
    for (int i = 0; i < count; ++i) {
      // For count 100 this gives 1, 20, 39, 58 and so on.
      const int uid = static_cast<int>((static_cast<int64_t>(i) * 7919) % count) + 1;
      ASSERT_EQ(one_client(Conn(uid * 10), kKeyA), 0);
    }
    EXPECT_EQ(clients_count(), count);
    for (int uid = 1; uid <= count; ++uid) {
      client_entry e = Entry(uid * 10);
      EXPECT_EQ(e.uid, uid * 10);
      EXPECT_EQ(e.login_count, 1);
      EXPECT_EQ(memcmp(e.key, kKeyA, 16), 0);
      // Uids are multiples of ten, so this looks for a missing one between two neighbours.
      EXPECT_EQ(Entry(uid * 10 + 5).uid, 0);
    }
    EXPECT_EQ(Entry(count * 10 + 10).uid, 0);
  }
}

TEST_F(ClientsTest, DumpWritesKeysAsThirtyTwoHexDigits) {
  std::string path = ::testing::TempDir() + "clients_dump_" + std::to_string(getpid()) + ".log";
  ASSERT_EQ(log_open(path.c_str(), 0600, 0), 0);
  kyv_debug.store(4);
  ASSERT_EQ(one_client(Conn(5), kKeyA), 0);
  kyv_debug.store(0);
  log_close();
  FILE* f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string text(65536, '\0');
  text.resize(fread(text.data(), 1, text.size(), f));
  fclose(f);
  unlink(path.c_str());
  EXPECT_NE(text.find("uid: 0:5, is_kyv: -1, is_online: 0, time_connect: "), std::string::npos) << text;
  // Bytes below 0x10 keep their leading zero, so 1 appears as 01.
  EXPECT_NE(text.find("hwkey:A00102030405060708090A0B0C0D0EFF "), std::string::npos) << text;
}

}  // namespace
