// The database work of replication: the request of what this server holds
// of every server, and the history answer for a peer's request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/wire.h"
#include "server/client_data.h"
#include "server/db.h"
#include "server/route.h"
#include "server/server.h"
#include "server/sync.h"
#include "server/tests/db_fixture.h"
#include "server/tests/db_test_util.h"

namespace {

using kyvtest::N;

constexpr int kPeer = 2;

std::vector<kyv_record> Records(const msgbuf& b) {
  std::vector<kyv_record> out;
  for (const std::string& chunk : b.chunks) EXPECT_EQ(kyv_records_parse(chunk.data(), chunk.size(), out), 0);
  return out;
}

std::vector<uint32_t> Words(const kyv_record& r) { return std::vector<uint32_t>(r.w, r.w + 6); }

// This server is the fixture's kSelf; the connection is the peer's.
class SyncDbTest : public kyvtest::OpenDbTest {
 protected:
  void SetUp() override {
    OpenDbTest::SetUp();
    c_.uid = kPeer;
  }

  void Server(int id, int active, int connections) {
    Sql("INSERT INTO serverinfo (serverid, ip, port, active, connections, attempt_time) VALUES (" + N(id) +
        ", 'host', 1, " + N(active) + ", " + N(connections) + ", 5)");
  }
  void Info(int server, int msgno, int type, const std::string& guid, const std::string& data) {
    Sql("INSERT INTO infomsg (serverid, msgno, type, kyvid, timealive, timerecv, guid, data) VALUES (" + N(server) +
        ", " + N(msgno) + ", " + N(type) + ", 1001, 60, 1000, '" + guid + "', '" + data + "')");
  }
  void Object(int server, uint32_t type, int id, int64_t date, const std::string& data) {
    Sql("INSERT INTO presentity (type, id, data, date_change, serverid) VALUES (" + N(type) + ", " + N(id) + ", '" +
        data + "', " + N(date) + ", " + N(server) + ")");
  }
  // A personal message received at `recv`, last changed at `change` by `changer`.
  void Ipm(int server, int msgno, int sender, int recipient, int64_t recv, int64_t change, int changer, int isnew,
           const std::string& data) {
    Sql("INSERT INTO ipm (kyvid, serverid, msgno, type, id, timealive, timerecv, data, timechange, serverid_change,"
        " isnew) VALUES (" +
        N(recipient) + ", " + N(server) + ", " + N(msgno) + ", 4, " + N(sender) + ", 0, " + N(recv) + ", '" + data +
        "', " + N(change) + ", " + N(changer) + ", " + N(isnew) + ")");
  }

  client_data c_;
};

// Entry 1 is the peer; then the servers without a connection of ours, never
// this server; an inactive server's object and status marks are one later.
TEST_F(SyncDbTest, RequestHoldsTheMarksOfEveryUnconnectedServer) {
  Server(kSelf, 1, 0);
  Server(kPeer, 1, 0);
  Server(3, 0, 0);   // inactive
  Server(5, 1, 77);  // we hold a connection to it
  Info(kPeer, 5, 50, "", "a");
  Info(kPeer, 9, 50, "", "b");
  Info(3, 4, 50, "", "c");
  Object(kPeer, 0x0203, 1001, 100, "x");
  Object(kPeer, 0x0201, 1001, 500, "status");  // kind 1 does not count
  Object(3, 0x0205, 1002, 200, "y");
  Ipm(kPeer, 7, 1001, 1002, 50, 300, kPeer, 0, "m");
  Ipm(kSelf, 8, 1002, 1001, 60, 400, 3, 0, "n");
  std::vector<kyv_sync_entry> out;
  ASSERT_EQ(DB_syncmakerequest(h_, &c_, &out), 0);
  struct Row {
    uint32_t server, info, object, ipm, status;
  };
  const Row want[] = {{2, 9, 100, 7, 300}, {3, 4, 201, 0, 401}};
  ASSERT_EQ(out.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out[i].server, want[i].server);
    EXPECT_EQ(out[i].info_mark, want[i].info);
    EXPECT_EQ(out[i].object_mark, want[i].object);
    EXPECT_EQ(out[i].ipm_mark, want[i].ipm);
    EXPECT_EQ(out[i].status_mark, want[i].status);
  }
}

// The answer holds, in order, the information messages after the marks,
// the statuses of the users online here and the objects changed at or after
// the mark, the personal messages after the mark from senders 1000 and
// above with status and recipient, and the status changes packed into one
// 0x0600 record; the peer becomes the next one this server connects to.
TEST_F(SyncDbTest, HistoryAnswersWhatThePeerLacks) {
  Server(kPeer, 1, 0);
  Info(kPeer, 5, 50, "", "old");
  Info(kPeer, 6, 50, std::string(32, 'A'), "guided");
  Info(3, 1, 50, "", "other server");
  Object(kPeer, 0x0203, 1001, 149, "before");
  Object(kPeer, 0x0203, 1002, 150, "at mark");
  Object(kSelf, 0x0201, 1003, 10, "OnLine");
  Sql("INSERT INTO user_online (user_id, is_online, date_offline, server_id) VALUES (1003, 77, 0, " + N(kSelf) + ")");
  Ipm(kPeer, 3, 1001, 1002, 1000, 1000, 0, 1, "had");
  Ipm(kPeer, 4, 1001, 1002, 1001, 1001, 0, 1, "wanted");
  Ipm(kPeer, 5, 999, 1002, 1002, 1002, 0, 1, "system");
  Ipm(kSelf, 6, 1002, 1001, 1003, 1300, kPeer, 0, "changed by the peer");
  std::vector<kyv_sync_entry> entries = {{kPeer, 5, 150, 3, 250}};
  msgbuf_init(&c_.reply);
  ASSERT_EQ(DB_syncrequest(h_, &c_, entries), 0);
  std::vector<kyv_record> recs = Records(c_.reply);
  ASSERT_EQ(recs.size(), 5u);
  EXPECT_EQ(Words(recs[0]), (std::vector<uint32_t>{2, 6, 1001, 50 * 256 + 9, 1000, 60}));
  EXPECT_EQ(recs[0].data, "guided");
  EXPECT_EQ(Words(recs[1]), (std::vector<uint32_t>{kSelf, 0, 1003, 0x0201, 10, 0}));
  EXPECT_EQ(Words(recs[2]), (std::vector<uint32_t>{2, 0, 1002, 0x0203, 150, 0}));
  EXPECT_EQ(Words(recs[3]), (std::vector<uint32_t>{2, 4, 1001, 4, 1001, 0}));
  std::string trailer;
  kyv_put_u32(trailer, 9);
  kyv_put_u32(trailer, 1002);
  EXPECT_EQ(recs[3].data, "wanted" + trailer);
  EXPECT_EQ(Words(recs[4]), (std::vector<uint32_t>{0, 0, 0, KYV_REC_STATUS, 0, 0}));
  std::string status;
  for (uint32_t w : {static_cast<uint32_t>(kSelf), 6u, 8u, 1300u, static_cast<uint32_t>(kPeer)}) kyv_put_u32(status, w);
  EXPECT_EQ(recs[4].data, status);
  EXPECT_EQ(Value("SELECT attempt_time FROM serverinfo WHERE serverid = 2"), "0");
  msgbuf_free(&c_.reply);
}

// The status changes of the answer: rows changed by the named server at or
// after its mark, also a change made in the second the message came (times
// are whole seconds), never a message as it was stored.
TEST_F(SyncDbTest, HistoryStatusesHoldChangesOfTheSecondOfReceipt) {
  struct Row {
    const char* name;
    int sender, recipient;
    int64_t recv, change;
    int changer, isnew, isdelid, isdelkyvid;
    bool answered;
  };
  const Row rows[] = {
      {"confirmed later", 1001, 1002, 1000, 1300, kPeer, 0, 0, 0, true},
      {"confirmed in the second it came", 1001, 1002, 1400, 1400, kPeer, 0, 0, 0, true},
      {"deleted by the sender in that second", 1001, 1002, 1400, 1400, kPeer, 1, 1, 0, true},
      {"deleted by the recipient in that second", 1001, 1002, 1400, 1400, kPeer, 0, 0, 1, true},
      {"waiting as stored", 1001, 1002, 1500, 1500, kPeer, 1, 0, 0, false},
      {"to oneself as stored", 1001, 1001, 1500, 1500, kPeer, 0, 0, 0, false},
      {"changed before the mark", 1001, 1002, 100, 200, kPeer, 0, 0, 0, false},
      {"changed by another server", 1001, 1002, 1000, 1300, 3, 0, 0, 0, false},
  };
  std::string want;
  int msgno = 0;
  for (const Row& r : rows) {
    ++msgno;
    Sql("INSERT INTO ipm (kyvid, serverid, msgno, type, id, timerecv, timechange, serverid_change, isnew, isdelid,"
        " isdelkyvid) VALUES (" +
        N(r.recipient) + ", " + N(kSelf) + ", " + N(msgno) + ", 4, " + N(r.sender) + ", " + N(r.recv) + ", " +
        N(r.change) + ", " + N(r.changer) + ", " + N(r.isnew) + ", " + N(r.isdelid) + ", " + N(r.isdelkyvid) + ")");
    if (!r.answered) continue;
    const uint32_t status = 8 | r.isnew | r.isdelid << 1 | r.isdelkyvid << 2;
    for (uint32_t w : {static_cast<uint32_t>(kSelf), static_cast<uint32_t>(msgno), status,
                       static_cast<uint32_t>(r.change), static_cast<uint32_t>(kPeer)})
      kyv_put_u32(want, w);
  }
  std::vector<kyv_sync_entry> entries = {{kPeer, 0, 0, 0xFFFFFFFF, 250}};
  msgbuf_init(&c_.reply);
  ASSERT_EQ(DB_syncrequest(h_, &c_, entries), 0);
  std::vector<kyv_record> recs = Records(c_.reply);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(Words(recs[0]), (std::vector<uint32_t>{0, 0, 0, KYV_REC_STATUS, 0, 0}));
  EXPECT_EQ(recs[0].data.size(), want.size()) << "entries of 20 bytes";
  EXPECT_EQ(recs[0].data, want);
  msgbuf_free(&c_.reply);
}

TEST_F(SyncDbTest, RequestBoundsAndAnEmptyRequest) {
  Info(kPeer, 1, 50, "", "a");
  Info(3, 1, 50, "", "b");
  Ipm(kPeer, 1, 999, 1002, 10, 10, 0, 1, "system");
  Ipm(3, 1, 1001, 1002, 11, 11, 0, 1, "user");
  struct Row {
    const char* name;
    size_t entries;
    int result;
    size_t records;
  };
  // Without entries every server's history is answered (the system
  // sender's message still left out); 16 entries of unknown servers answer
  // nothing; 17 are refused before anything is read.
  const Row rows[] = {{"no entries", 0, 0, 3}, {"sixteen", 16, 0, 0}, {"seventeen", 17, -60, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<kyv_sync_entry> entries;
    for (size_t i = 0; i < r.entries; ++i) entries.push_back({static_cast<uint32_t>(100 + i), 0, 0, 0, 0});
    msgbuf_init(&c_.reply);
    EXPECT_EQ(DB_syncrequest(h_, &c_, entries), r.result);
    EXPECT_EQ(Records(c_.reply).size(), r.records);
    msgbuf_free(&c_.reply);
  }
}

}  // namespace
