// Messages, objects, subscriptions, information messages and counters
// against a private MariaDB with the server's schema: personal messages
// under the newer-wins rule, the waiting-message queue and its delivery
// marks, history deletion and answers, object reads and subscriptions with
// the access rule, the receivers of a change, information answers and the
// counter objects.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/cp1251.h"
#include "protocol/commands.h"
#include "protocol/wire.h"
#include "server/client_data.h"
#include "server/db.h"
#include "server/log.h"
#include "server/route.h"
#include "server/server.h"
#include "server/tests/db_fixture.h"
#include "server/tests/db_test_util.h"
#include "server/tests/log_capture.h"
#include "server/tests/test_util.h"

namespace {

using kyvtest::OpenDbTest;
using kyvtest::LogCapture;
using kyvtest::Numbered;
using kyvtest::Now;
using kyvtest::Hex;
using kyvtest::Lit;
using kyvtest::N;
using kyvtest::Hostile;
using Table = std::vector<std::vector<std::string>>;
using Ids = std::vector<int>;






// The body of an information message: title word (format mark, class) and
// further words.
std::string InfoBody(int cls, const std::vector<uint32_t>& words = {}, uint32_t mark = 0x0101) {
  std::string b;
  // The class takes the top eight bits of the title word and the format mark the low sixteen, so
  // InfoBody(7) starts with the word 0x07000101 and InfoBody(255) with 0xFF000101. The cast comes
  // before the shift because 255 shifted by 24 does not fit a signed int. A delete message such as
  // InfoBody(24, {0, 4, 9}) is 16 bytes long: the title, a zero word, then the server and the
  // number of its target.
  kyv_put_u32(b, mark | static_cast<uint32_t>(cls) << 24);
  for (uint32_t w : words) kyv_put_u32(b, w);
  return b;
}

// Counter entries as stored in object id 0.
struct Qt {
  // The five words stand in the order in which they are stored, 20 bytes an entry, and Counters
  // reads them back in the same order. After a rebuild alive is the newest receive time among the
  // messages not deleted, add the newest among all counted ones, and change the latest receipt or
  // deletion: messages of 100 and 300, and one of 400 deleted at 450, give 2, 300, 400, 450.
  uint32_t cls, count, alive, add, change;
  bool operator==(const Qt& o) const {
    return cls == o.cls && count == o.count && alive == o.alive && add == o.add && change == o.change;
  }
};
// GoogleTest uses this operator to print an entry in a failure message; without it the entry would
// be shown as raw bytes.
std::ostream& operator<<(std::ostream& os, const Qt& q) {
  return os << "{" << q.cls << "," << q.count << "," << q.alive << "," << q.add << "," << q.change << "}";
}

// Builds the text form kept in object id 1, with the class number inside each key: {7, 2, 1010,
// 1020, 1030} gives qt7count="2" qt7alive="1010" qt7add="1020" qt7change="1030" and a newline.
// Entries follow in list order, and an empty list gives an empty string, so the comparison with
// the stored text is exact to the byte.
std::string QtText(const std::vector<Qt>& entries) {
  std::string s;
  for (const Qt& e : entries)
    s += db_fmt("qt%ucount=\"%u\" qt%ualive=\"%u\" qt%uadd=\"%u\" qt%uchange=\"%u\"\n", e.cls, e.count, e.cls, e.alive,
                e.cls, e.add, e.cls, e.change);
  return s;
}

// The records of a reply buffer, chunk by chunk.
std::vector<kyv_record> Records(const msgbuf& b) {
  std::vector<kyv_record> out;
  // A chunk that does not parse is reported through EXPECT_EQ and the loop goes on, so the calling
  // test still gets its records and can show what differs in them.
  for (const std::string& chunk : b.chunks) EXPECT_EQ(kyv_records_parse(chunk.data(), chunk.size(), out), 0);
  return out;
}

// Copies the six header words into a vector so that a test can compare them in one step. What a
// word means depends on the call that made the record: the last one is the time-alive in a queued
// message, the recipient in a history record and the status in an answer about an object.
std::vector<uint32_t> Words(const kyv_record& r) { return std::vector<uint32_t>(r.w, r.w + 6); }

// The records of an outgoing queue (six words and data each).
std::vector<kyv_record> Queued(const client_data& c) {
  std::vector<kyv_record> out;
  for (const std::string& s : c.outq->records) {
    kyv_record r{};
    EXPECT_GE(s.size(), KYV_RECORD_HEADER);
    // EXPECT_GE reports a short record but lets the function go on, so the record is skipped here;
    // reading its header words would run past the end of the string.
    if (s.size() < KYV_RECORD_HEADER) continue;
    for (int i = 0; i < 6; ++i) r.w[i] = kyv_get_u32(s.data() + 4 * i);
    r.data = s.substr(KYV_RECORD_HEADER);
    out.push_back(r);
  }
  return out;
}

// Fixture for the message tests. The base class supplies the open connection h_ and the Sql, Rows
// and Value helpers. The methods below write and read rows with plain SQL, so the starting state
// and the check of a test do not pass through the server function being tested.
class MsgDbTest : public OpenDbTest {
 protected:
  // A personal message row, written directly.
  void Ipm(int server, uint32_t msgno, int recipient, int sender, uint32_t type, int64_t timerecv, int isnew,
           int isdelid, int isdelkyvid, const std::string& body = "b", int64_t timechange = 0, int64_t timealive = 60) {
    // In this table kyvid is the recipient and id the sender. The last changer is fixed at 1,
    // which is how a test tells an untouched row from a changed one: a change by this server
    // leaves kSelf there, and a change from a status list leaves the changer named in the entry.
    Sql("INSERT INTO ipm (serverid, msgno, kyvid, id, type, timerecv, timealive, isnew, isdelid, isdelkyvid, data,"
        " timechange, serverid_change) VALUES (" +
        N(server) + "," + N(msgno) + "," + N(recipient) + "," + N(sender) + "," + N(type) + "," + N(timerecv) + "," +
        N(timealive) + "," + N(isnew) + "," + N(isdelid) + "," + N(isdelkyvid) + "," + Lit(body) + "," + N(timechange) +
        ",1)");
  }
  // The status word of a stored message, or -1 without a row.
  int64_t Status(int server, uint32_t msgno) {
    // The status word is put together from the three mark columns: 1 for still waiting, 2 for
    // deleted by the sender, 4 for deleted by the recipient, and a constant 8. A delivered message
    // deleted by both sides reads 8 + 4 + 2 = 14. Because of the 8 a stored message cannot read as
    // 0, the value that status entries use for "waiting again".
    std::string v = Value("SELECT 8 + 4*isdelkyvid + 2*isdelid + isnew FROM ipm WHERE serverid=" + N(server) +
                          " AND msgno=" + N(msgno));
    return v.empty() ? -1 : std::stoll(v);
  }
  void Info(int server, uint32_t msgno, int group, int sender, int64_t timerecv, int64_t timealive,
            const std::string& body, const std::string& guid = "", int qt = 0, int64_t delete_date = 0) {
    // The type column takes the bare group number here, not the group * 256 + kind form used for
    // objects and subscriptions. The class column qt is a separate argument and is not taken from
    // the body, so a test about counters has to give the class twice, once in InfoBody and once as
    // qt.
    Sql("INSERT INTO infomsg (serverid, msgno, type, kyvid, timerecv, timealive, data, guid, qt, delete_date) VALUES "
        "(" +
        N(server) + "," + N(msgno) + "," + N(group) + "," + N(sender) + "," + N(timerecv) + "," + N(timealive) + "," +
        Lit(body) + "," + Lit(guid) + "," + N(qt) + "," + N(delete_date) + ")");
  }
  void Object(uint32_t type, int id, int64_t date_change, const std::string& data) {
    // The change date doubles as the counter that a client sends back when it asks for an object,
    // see the getpm test.
    Sql("INSERT INTO presentity (type, id, date_change, data) VALUES (" + N(type) + "," + N(id) + "," + N(date_change) +
        "," + Lit(data) + ")");
  }
  void Online(int uid, int server) {
    // Server 0 stands for offline: is_online 0 and an offline date of 5. With another server
    // number is_online is 77, which has no meaning beyond not being zero; the server itself stores
    // the connection's rnd in this column.
    Sql("REPLACE INTO user_online (user_id, is_online, date_offline, server_id) VALUES (" + N(uid) + "," +
        (server != 0 ? "77, 0, " : "0, 5, ") + N(server) + ")");
  }
  void Subscribe(int uid, uint32_t type, int id) {
    Sql("INSERT INTO subscribers (kyvid, type, id) VALUES (" + N(uid) + "," + N(type) + "," + N(id) + ")");
  }
  std::vector<Qt> Counters(int group) {
    // The counter objects of a group have the type group * 256 + 7, so those of group 5 are found
    // under 1287, written 0x507 in other places here. Id 0 holds the binary entries and id 1 the
    // same entries as text.
    std::string data = Value("SELECT data FROM presentity WHERE id=0 AND type=" + N(group * 256 + 7));
    std::vector<Qt> out;
    // Takes whole entries of 20 bytes; a shorter rest at the end is left out. A group without
    // counters gives an empty string from Value and so an empty list, which the tests use as
    // "nothing was written".
    for (size_t at = 0; at + 20 <= data.size(); at += 20) {
      const char* p = data.data() + at;
      out.push_back({kyv_get_u32(p), kyv_get_u32(p + 4), kyv_get_u32(p + 8), kyv_get_u32(p + 12), kyv_get_u32(p + 16)});
    }
    return out;
  }
  std::string CounterText(int group) {
    return Value("SELECT data FROM presentity WHERE id=1 AND type=" + N(group * 256 + 7));
  }
  std::string CounterTime(int group, int id) {
    // The time is returned as text, so a missing object shows as an empty string and cannot be
    // mistaken for a time of 0.
    return Value("SELECT date_change FROM presentity WHERE id=" + N(id) + " AND type=" + N(group * 256 + 7));
  }

};

}  // namespace

namespace {

// ---- Personal messages -----------------------------------------------------

TEST_F(MsgDbTest, SaveImStoresStatusBitsAndKeepsTheFirstCopy) {
  struct Row {
    const char* name;
    uint32_t status;
    const char* isnew;
    const char* isdelid;
    const char* isdelkyvid;
  };
  // The low three bits of the status word go into three columns. Status 14 is 8 + 4 + 2 and gives
  // isnew 0, isdelid 1, isdelkyvid 1; status 9 is 8 + 1 and gives isnew 1 alone.
  const Row rows[] = {
      {"queued to the recipient", 8, "0", "0", "0"},
      {"waiting", 9, "1", "0", "0"},
      {"deleted by the sender", 10, "0", "1", "0"},
      {"deleted on both sides", 14, "0", "1", "1"},
      {"every bit", 15, "1", "1", "1"},
  };
  uint32_t msgno = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ++msgno;
    // Header words for storing a personal message: server, number, recipient, type, time received,
    // time-alive. The sender is a separate argument. The status entry beside it brings the change
    // time 5001 and the changer 9, which have to arrive in timechange and serverid_change;
    // 0x7FFFFFFF comes back as 2147483647.
    const uint32_t hdr[6] = {7, msgno, 1002, 4, 5000, 0x7FFFFFFF};
    const kyv_status_entry st{7, msgno, r.status, 5001, 9};
    ASSERT_EQ(DB_save_im(h_, nullptr, 1001, hdr, "body", 4, st), 0);
    EXPECT_EQ(
        Rows("SELECT kyvid, id, type, timerecv, timealive, data, timechange, serverid_change, isnew, isdelid,"
             " isdelkyvid FROM ipm WHERE serverid=7 AND msgno=" +
             N(msgno)),
        (Table{{"1002", "1001", "4", "5000", "2147483647", "body", "5001", "9", r.isnew, r.isdelid, r.isdelkyvid}}));
  }
  // The same message again (it came back through another server): 0, and
  // the stored row stays as it was.
  const uint32_t hdr[6] = {7, 1, 1003, 4, 6000, 30};
  ASSERT_EQ(DB_save_im(h_, nullptr, 1009, hdr, "other", 5, kyv_status_entry{7, 1, 15, 7000, 3}), 0);
  EXPECT_EQ(Rows("SELECT kyvid, id, data, isnew FROM ipm WHERE serverid=7 AND msgno=1"),
            (Table{{"1002", "1001", "body", "0"}}));
  EXPECT_EQ(Value("SELECT COUNT(*) FROM ipm"), "5");
  // No body: an empty message.
  const uint32_t empty[6] = {7, 99, 1002, 4, 5000, 30};
  // The body pointer is null while the length says 10. The null pointer decides: the message is
  // stored with no bytes and the length is not used for reading.
  ASSERT_EQ(DB_save_im(h_, nullptr, 1001, empty, nullptr, 10, kyv_status_entry{7, 99, 9, 1, 1}), 0);
  EXPECT_EQ(Value("SELECT OCTET_LENGTH(data) FROM ipm WHERE msgno=99"), "0");
}

TEST_F(MsgDbTest, SetSentNewerWinsInEitherOrder) {
  // Two servers report different statuses of one message; each row applies
  // two changes in order to its own message, stored with time 100.
  struct Row {
    const char* name;
    kyv_status_entry first, second;
    Table want;  // isnew, isdelid, isdelkyvid, timechange, serverid_change
  };
  // An entry replaces the stored marks as a whole and does not add to them: 10 and then 12 at the
  // same time 200 leaves isdelid 0 and isdelkyvid 1. Status 0 is the exception, as it sets isnew
  // and leaves the two deletion marks, so 14 and then 0 gives 1, 1, 1. In the second row 12 at 300
  // is applied first, and 8 at 200 is then dropped as older.
  const Row rows[] = {
      {"later change arrives second", {0, 0, 8, 200, 5}, {0, 0, 12, 300, 6}, {{"0", "0", "1", "300", "6"}}},
      {"later change arrives first", {0, 0, 12, 300, 6}, {0, 0, 8, 200, 5}, {{"0", "0", "1", "300", "6"}}},
      {"equal time is applied", {0, 0, 10, 200, 5}, {0, 0, 12, 200, 6}, {{"0", "0", "1", "200", "6"}}},
      {"older than the stored change", {0, 0, 14, 50, 5}, {0, 0, 14, 99, 6}, {{"1", "0", "0", "100", "1"}}},
      {"status 0 makes it wait again", {0, 0, 8, 200, 5}, {0, 0, 0, 250, 6}, {{"1", "0", "0", "250", "6"}}},
      {"status 0 keeps deletion bits", {0, 0, 14, 200, 5}, {0, 0, 0, 250, 6}, {{"1", "1", "1", "250", "6"}}},
  };
  uint32_t msgno = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ++msgno;
    Ipm(7, msgno, 1002, 1001, 4, 100, 1, 0, 0, "b", 100);
    kyv_status_entry list[2] = {r.first, r.second};
    // The table leaves server and number at 0, and they are filled in on a copy, because each row
    // works on a message of its own.
    for (kyv_status_entry& e : list) {
      e.server = 7;
      e.msgno = msgno;
    }
    ASSERT_EQ(DB_im_set_sent(h_, nullptr, list, 2), 0);
    EXPECT_EQ(Rows("SELECT isnew, isdelid, isdelkyvid, timechange, serverid_change FROM ipm WHERE serverid=7 AND "
                   "msgno=" +
                   N(msgno)),
              r.want);
  }
  // A message that is not here is not created; lists of the wrong size are
  // refused before anything is written.
  const kyv_status_entry missing{7, 500, 8, 1000, 5};
  // The call reports success although no such message is stored. The change is put aside in
  // ipm_pending, which is why the count of pending rows further down leaves number 500 out.
  EXPECT_EQ(DB_im_set_sent(h_, nullptr, &missing, 1), 0);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM ipm WHERE msgno=500"), "0");
  // A stale or repeated change of a stored message leaves nothing waiting.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM ipm_pending WHERE msgno<>500"), "0");
  EXPECT_EQ(DB_im_set_sent(h_, nullptr, nullptr, 0), 0);
  EXPECT_EQ(DB_im_set_sent(h_, nullptr, nullptr, 1), -21);
  // The entries carry status 14 at time 9999, which would win over the stored time 300 of message
  // 1. That message still showing 300 afterwards proves that the oversized list was refused before
  // its first entry was written.
  std::vector<kyv_status_entry> many(KYV_DB_LIST_MAX + 1, kyv_status_entry{7, 1, 14, 9999, 5});
  EXPECT_EQ(DB_im_set_sent(h_, nullptr, many.data(), many.size()), -21);
  EXPECT_EQ(Value("SELECT timechange FROM ipm WHERE serverid=7 AND msgno=1"), "300");
}

// With three servers the recipient's confirmation can reach a server
// before the message it confirms: the change waits and is applied, newer
// wins, when the message is stored.
TEST_F(MsgDbTest, StatusChangeBeforeItsMessageIsAppliedOnArrival) {
  struct Row {
    const char* name;
    std::vector<kyv_status_entry> changes;  // server and number filled in
    kyv_status_entry stored;                // the status the message brings
    uint32_t want_status;                   // reported by DB_save_im
    Table want;                             // isnew, isdelid, isdelkyvid, timechange, serverid_change
  };
  // The pending change and the message's own status are compared by time. In the second row 12 at
  // 400 is the newest of the three and beats 9 at 200, so the message is stored with 12. In the
  // third row the message brings 14 at 500 and the waiting 8 at 300 loses. In the last row status
  // 0 at 300 wins over 14 at 200 but keeps its deletion bits, which gives 14 + 1 = 15.
  const Row rows[] = {
      {"confirmed elsewhere", {{0, 0, 8, 300, 5}}, {0, 0, 9, 200, 0}, 8, {{"0", "0", "0", "300", "5"}}},
      {"the newest of several changes",
       {{0, 0, 12, 400, 6}, {0, 0, 8, 300, 5}, {0, 0, 10, 350, 4}},
       {0, 0, 9, 200, 0},
       12,
       {{"0", "0", "1", "400", "6"}}},
      {"message brings a later change", {{0, 0, 8, 300, 5}}, {0, 0, 14, 500, 2}, 14, {{"0", "1", "1", "500", "2"}}},
      {"status 0 keeps deletion bits", {{0, 0, 0, 300, 5}}, {0, 0, 14, 200, 2}, 15, {{"1", "1", "1", "300", "5"}}},
  };
  uint32_t msgno = 600;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ++msgno;
    std::vector<kyv_status_entry> changes = r.changes;
    for (kyv_status_entry& e : changes) {
      e.server = 7;
      e.msgno = msgno;
    }
    ASSERT_EQ(DB_im_set_sent(h_, nullptr, changes.data(), changes.size()), 0);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM ipm WHERE serverid=7 AND msgno=" + N(msgno)), "0");
    // There is one row whatever the number of changes, so the choice of the newest is already made
    // while they wait: the three changes of the second case leave a single pending row.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM ipm_pending WHERE serverid=7 AND msgno=" + N(msgno)), "1");
    const uint32_t hdr[6] = {7, msgno, 1002, 4, 100, 0x7FFFFFFF};
    kyv_status_entry st = r.stored;
    st.server = 7;
    st.msgno = msgno;
    bool inserted = false;
    uint32_t status = 0;
    // The two optional results tell the caller that the row is new and which status it ended up
    // with after the pending change was taken in. That status can differ from the one in st: in
    // the first case st says 9 and the call reports 8, so the message no longer waits.
    ASSERT_EQ(DB_save_im(h_, nullptr, 1001, hdr, "b", 1, st, &inserted, &status), 0);
    EXPECT_TRUE(inserted);
    EXPECT_EQ(status, r.want_status);
    EXPECT_EQ(Rows("SELECT isnew, isdelid, isdelkyvid, timechange, serverid_change FROM ipm WHERE serverid=7 AND "
                   "msgno=" +
                   N(msgno)),
              r.want);
    // The pending row is used up by the arrival of the message, also in the case where the
    // message's own status was the later one and the pending change had no effect.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM ipm_pending WHERE serverid=7 AND msgno=" + N(msgno)), "0");
  }
  // A message of another number takes nothing that waits for this one.
  const kyv_status_entry other{7, 700, 8, 300, 5};
  ASSERT_EQ(DB_im_set_sent(h_, nullptr, &other, 1), 0);
  const uint32_t hdr[6] = {7, 701, 1002, 4, 100, 0x7FFFFFFF};
  uint32_t status = 0;
  ASSERT_EQ(DB_save_im(h_, nullptr, 1001, hdr, "b", 1, kyv_status_entry{7, 701, 9, 200, 0}, nullptr, &status), 0);
  // Without a pending change of its own number the message keeps the status it brought, and the
  // change for 700 stays in the table for the message it belongs to.
  EXPECT_EQ(status, 9u);
  EXPECT_EQ(Value("SELECT isnew FROM ipm WHERE serverid=7 AND msgno=701"), "1");
  EXPECT_EQ(Rows("SELECT msgno, status, timechange FROM ipm_pending"), (Table{{"700", "8", "300"}}));
}

TEST_F(MsgDbTest, WaitingMessagesAreQueuedButNotMarkedDelivered) {
  const std::string body = Hostile();
  // Waiting messages of 1001 from several servers, out of number order.
  Ipm(7, 5, 1001, 1002, 4, 5005, 1, 0, 0, "five", 0, 30);
  // The rows are inserted in the order of servers 7, 3, 9 and are expected back as 3, 7, 9, which
  // is the order of their server numbers as well as of their receive times. This one also carries
  // the sender's deletion mark, which must not keep it from being queued.
  Ipm(3, 2, 1001, 1003, 0x30A, 5002, 1, 1, 0, body, 0, 0x7FFFFFFF);
  Ipm(9, 9, 1001, 1004, 4, 5009, 1, 0, 0, "", 0, 45);
  Ipm(7, 3, 1001, 1002, 4, 5003, 0, 0, 0, "delivered already");
  Ipm(7, 4, 1005, 1001, 4, 5004, 1, 0, 0, "for someone else");

  {
    SCOPED_TRACE("no outgoing queue");
    client_data c;
    c.uid = 1001;
    // The list starts with an entry in it, so the empty list below shows that the call clears it
    // even when it fails for want of an outgoing queue.
    std::vector<kyv_status_entry> got{kyv_status_entry{1, 1, 1, 1, 1}};
    EXPECT_EQ(DB_useripm2userqueue(h_, &c, &got), -60);
    EXPECT_TRUE(got.empty());
  }

  client_data c;
  c.uid = 1001;
  c.outq = std::make_unique<kyv_outqueue>();
  std::vector<kyv_status_entry> got;
  const int64_t before = Now();
  ASSERT_EQ(DB_useripm2userqueue(h_, &c, &got), 0);
  const int64_t after = Now();

  // C_RIPM records: server, number, sender, type, time received, time-alive.
  std::vector<kyv_record> q = Queued(c);
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(Words(q[0]), (std::vector<uint32_t>{3, 2, 1003, 0x30A, 5002, 0x7FFFFFFF}));
  EXPECT_EQ(q[0].data, body);
  EXPECT_EQ(Words(q[1]), (std::vector<uint32_t>{7, 5, 1002, 4, 5005, 30}));
  EXPECT_EQ(q[1].data, "five");
  EXPECT_EQ(Words(q[2]), (std::vector<uint32_t>{9, 9, 1004, 4, 5009, 45}));
  EXPECT_EQ(q[2].data, "");

  // The entries are handed back with bit 0 cleared; nothing is written, and
  // the connection's own status list is left alone.
  ASSERT_EQ(got.size(), 3u);
  // The first message is stored as 8 + 2 + 1 = 11 and handed back as 10, since the sender's
  // deletion mark stays and the waiting bit goes. The other two are stored as 9 and handed back as
  // 8.
  const uint32_t want_status[3] = {10, 8, 8};
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].server, q[i].w[0]);
    EXPECT_EQ(got[i].msgno, q[i].w[1]);
    EXPECT_EQ(got[i].status, want_status[i]);
    EXPECT_GE(static_cast<int64_t>(got[i].time), before);
    EXPECT_LE(static_cast<int64_t>(got[i].time), after);
    EXPECT_EQ(got[i].changer, static_cast<uint32_t>(kSelf));
  }
  // The caller gets the entries in its own list and decides what to do with them; the rows still
  // count as waiting, so a connection that breaks before the client confirms loses no message.
  EXPECT_TRUE(c.status_entries.empty());
  EXPECT_EQ(Value("SELECT COUNT(*) FROM ipm WHERE kyvid=1001 AND isnew=1"), "3");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM ipm WHERE timechange<>0"), "0");

  // A user without waiting messages: nothing queued, no entries.
  client_data other;
  other.uid = 1002;
  other.outq = std::make_unique<kyv_outqueue>();
  // The list of entries is optional, and here it is left out with a null pointer.
  ASSERT_EQ(DB_useripm2userqueue(h_, &other, nullptr), 0);
  EXPECT_TRUE(other.outq->records.empty());
}

TEST_F(MsgDbTest, DeliveredClearsTheRecipientsWaitingMark) {
  struct Row {
    const char* name;
    uint32_t recipient;
    int64_t stored_change;
    int isnew;
    bool cleared;
  };
  // A stored change time ahead of the clock plays the later change. The confirmation is stamped
  // with the present time, so under the newer-wins rule it must leave that row as it is.
  const int64_t future = Now() + 100000;
  const Row rows[] = {
      {"recipient confirms", 1001, 0, 1, true},
      {"someone else confirms", 1002, 0, 1, false},
      {"a later change stands", 1001, future, 1, false},
      {"delivered already", 1001, 0, 0, false},
  };
  uint32_t msgno = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ++msgno;
    // Each row is stored with the sender's deletion mark set. Clearing the waiting bit must not
    // disturb it, so a confirmed row goes from 8 + 2 + 1 = 11 to 10.
    Ipm(7, msgno, 1001, 1002, 4, 5000, r.isnew, 1, 0, "b", r.stored_change);
    const int64_t before = Now();
    std::vector<kyv_status_entry> changes;
    ASSERT_EQ(DB_ipm_delivered(h_, nullptr, 7, msgno, r.recipient, &changes), 0);
    Table got = Rows("SELECT isnew, isdelid, timechange, serverid_change FROM ipm WHERE msgno=" + N(msgno));
    ASSERT_EQ(got.size(), 1u);
    if (r.cleared) {
      EXPECT_EQ(got[0][0], "0");
      EXPECT_EQ(got[0][1], "1");
      EXPECT_GE(std::stoll(got[0][2]), before);
      EXPECT_LE(std::stoll(got[0][2]), Now());
      EXPECT_EQ(got[0][3], N(kSelf));
      // The peers get the change as stored: delivered, deleted by the
      // sender, at the row's change time, by this server.
      ASSERT_EQ(changes.size(), 1u);
      EXPECT_EQ(changes[0].server, 7u);
      EXPECT_EQ(changes[0].msgno, msgno);
      EXPECT_EQ(changes[0].status, 8u + 2u);
      EXPECT_EQ(N(changes[0].time), got[0][2]);
      EXPECT_EQ(changes[0].changer, static_cast<uint32_t>(kSelf));
    } else {
      // The row must be as Ipm wrote it, down to the changer 1, and nothing may be reported for
      // the peers. The call itself still returns 0, because a confirmation without effect is not
      // an error.
      EXPECT_EQ(got[0], (std::vector<std::string>{N(r.isnew), "1", N(r.stored_change), "1"}));
      EXPECT_TRUE(changes.empty());
    }
  }
  std::vector<kyv_status_entry> changes;
  EXPECT_EQ(DB_ipm_delivered(h_, nullptr, 7, 999, 1001, &changes), 0);
  EXPECT_TRUE(changes.empty());
}

TEST_F(MsgDbTest, DeliveredListAppliesTheRecipientsOwnMarksTogether) {
  struct Row {
    const char* name;
    uint32_t recipient;
    int64_t stored_change;
    int isnew;
    bool cleared;
  };
  const int64_t future = Now() + 100000;
  const Row rows[] = {
      {"recipient confirms", 1001, 0, 1, true},
      {"someone else confirms", 1002, 0, 1, false},
      {"a later change stands", 1001, future, 1, false},
      {"delivered already", 1001, 0, 0, false},
  };
  std::vector<kyv_mark> marks;
  uint32_t msgno = 0;
  for (const Row& r : rows) {
    ++msgno;
    Ipm(7, msgno, 1001, 1002, 4, 5000, r.isnew, 1, 0, "b", r.stored_change);
    // A mark is recipient, server, number. The recipient is part of the key that has to match, so
    // the second row, confirmed by 1002 but stored for 1001, keeps waiting.
    marks.push_back({static_cast<int>(r.recipient), 7, msgno});
  }
  // More than one statement's worth, and a mark of a message not stored.
  constexpr uint32_t kMany = 2 * KYV_MARKS_PER_UPDATE + 50;
  // These messages belong to server 8 and carry no deletion marks, which keeps them apart from the
  // four rows of the table in the counts and in the status words expected below.
  for (uint32_t i = 0; i < kMany; ++i) {
    Ipm(8, 100 + i, 1001, 1003, 4, 5000, 1, 0, 0);
    marks.push_back({1001, 8, 100 + i});
  }
  marks.push_back({1001, 9, 1});

  {
    SCOPED_TRACE("database away: nothing applied, the failure reported");
    // With the table renamed, statements on ipm fail while the connection stays usable. Renaming
    // it back restores the same rows, so the run that follows starts from unchanged data.
    Sql("RENAME TABLE ipm TO ipm_away");
    std::vector<kyv_status_entry> changes;
    // Starts at 99 so that a call which failed to set the count would be noticed.
    size_t applied = 99;
    EXPECT_EQ(DB_ipm_delivered_list(h_, nullptr, marks.data(), marks.size(), &changes, &applied), -21);
    EXPECT_EQ(applied, 0u);
    EXPECT_TRUE(changes.empty());
    Sql("RENAME TABLE ipm_away TO ipm");
    // Three of the four table rows are stored as waiting, and the fourth was delivered before;
    // with the bulk rows that makes 3 + kMany.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM ipm WHERE isnew=1"), N(3 + kMany));
  }

  const int64_t before = Now();
  std::vector<kyv_status_entry> changes;
  size_t applied = 0;
  ASSERT_EQ(DB_ipm_delivered_list(h_, nullptr, marks.data(), marks.size(), &changes, &applied), 0);
  // The count covers marks that were processed, not rows that changed: the four of the table, the
  // bulk ones and the one for a message that is not stored. Against that, the list of changes
  // below has 1 + kMany entries.
  EXPECT_EQ(applied, marks.size());
  msgno = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ++msgno;
    Table got = Rows("SELECT isnew, isdelid, timechange, serverid_change FROM ipm WHERE serverid=7 AND msgno=" + N(msgno));
    ASSERT_EQ(got.size(), 1u);
    if (r.cleared) {
      EXPECT_EQ(got[0][0], "0");
      EXPECT_GE(std::stoll(got[0][2]), before);
      EXPECT_EQ(got[0][3], N(kSelf));
    } else {
      EXPECT_EQ(got[0], (std::vector<std::string>{N(r.isnew), "1", N(r.stored_change), "1"}));
    }
  }
  EXPECT_EQ(Value("SELECT COUNT(*) FROM ipm WHERE serverid=8 AND isnew=0 AND serverid_change=" + N(kSelf)), N(kMany));
  // One change per cleared row for the peers, with the row's deletion marks.
  ASSERT_EQ(changes.size(), 1u + kMany);
  // The changes are gathered by server and number, so the checks do not depend on the order in
  // which the statements returned them.
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> status;
  for (const kyv_status_entry& e : changes) {
    status[{e.server, e.msgno}] = e.status;
    EXPECT_EQ(e.changer, static_cast<uint32_t>(kSelf));
    EXPECT_GE(static_cast<int64_t>(e.time), before);
  }
  EXPECT_EQ((status[{7, 1}]), 8u + 2u);
  EXPECT_EQ((status[{8, 100}]), 8u);
  // count is used here because operator[] would insert the missing key and then compare a default
  // value.
  EXPECT_EQ(status.count({7, 2}), 0u);
}

// Every form of the confirmations' statement clears the same rows: each
// mark's own recipient's waiting message, whatever the order of the marks,
// their repeats, their servers, or a wrong recipient naming the same number.
TEST_F(MsgDbTest, EveryFormOfTheMarksClearsExactlyTheRecipientsOwnRows) {
  struct Stored {
    int server;
    uint32_t msgno;
    int recipient;
    int isnew;
    int64_t change;
    bool cleared;  // by the marks below
  };
  const int64_t later = Now() + 100000;
  // Two rows catch a statement that matches recipient, server and number each on their own. For
  // (7, 9), stored for 1003, the marks do contain 1003, server 7 and number 9, but in different
  // marks. The same holds for (8, 6) with 1001, server 8 and number 6. Both must go on waiting.
  const Stored stored[] = {
      {7, 5, 1001, 1, 0, true},       // confirmed twice, once by the wrong recipient
      {7, 3, 1002, 1, 0, true},       // marks out of order
      {7, 9, 1003, 1, 0, false},      // only a wrong recipient confirms
      {7, 4, 1001, 1, later, false},  // a later change stands
      {7, 6, 1001, 0, 0, false},      // delivered already
      {8, 5, 1002, 1, 0, true},       // the same number at another server
      {8, 6, 1001, 1, 0, false},      // not confirmed
      {9, 1, 1003, 1, 0, true},       // a third server
  };
  const std::vector<kyv_mark> marks = {{1001, 7, 5}, {1002, 8, 5}, {1002, 7, 5}, {1002, 7, 3}, {1001, 7, 9},
                                       {1001, 7, 4}, {1001, 7, 6}, {1003, 9, 1}, {1001, 7, 5}, {1001, 7, 77}};
  const struct {
    const char* name;
    kyv_mark_form form;
  } forms[] = {{"one term per mark", kyv_mark_form::terms},
               {"one list per recipient", kyv_mark_form::recipient_lists},
               {"one list of numbers per server", kyv_mark_form::number_list}};
  for (const auto& f : forms) {
    SCOPED_TRACE(f.name);
    // Each form starts from the same rows, with the waiting marks back in place.
    Sql("DELETE FROM ipm");
    for (const Stored& r : stored) Ipm(r.server, r.msgno, r.recipient, 1999, 4, 5000, r.isnew, 0, 0, "b", r.change);
    const uint32_t now = static_cast<uint32_t>(Now());
    const std::string where = kyv_marks_where(marks.data(), marks.size(), now, f.form);
    // The select runs before the update and with the same condition text. Afterwards the rows
    // would no longer be waiting, and the list for the peers could not be found this way.
    Table read = Rows(kyv_marks_select(where));
    Sql(kyv_marks_update(where, now, kSelf));
    size_t cleared = 0;
    // cleared counts the rows the table expects to change, so the number of rows read for the
    // peers is checked against the table and not against what the update did.
    for (const Stored& r : stored) {
      SCOPED_TRACE(N(r.server) + "/" + N(r.msgno));
      cleared += r.cleared ? 1 : 0;
      Table got = Rows("SELECT isnew, timechange, serverid_change FROM ipm WHERE serverid=" + N(r.server) +
                       " AND msgno=" + N(r.msgno));
      ASSERT_EQ(got.size(), 1u);
      if (r.cleared)
        EXPECT_EQ(got[0], (std::vector<std::string>{"0", N(now), N(kSelf)}));
      else
        EXPECT_EQ(got[0], (std::vector<std::string>{N(r.isnew), N(r.change), "1"}));
    }
    EXPECT_EQ(read.size(), cleared);  // the read for the peers finds the same rows
  }
  // No marks: a statement that changes nothing.
  Sql(kyv_marks_update(kyv_marks_where(nullptr, 0, static_cast<uint32_t>(Now())), 1, kSelf));
  // The empty update was given 1 as its time, which none of the stored rows has, so a row it
  // touched would be counted here.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM ipm WHERE timechange=1"), "0");
}

// Confirmations and new messages written together in one round trip: the
// recipients' own waiting messages are cleared, the messages are stored with
// their bytes as sent (text that looks like statements stays text), the
// peers' changes are read only while a peer exists, and a row the database
// refuses leaves everything as it was.
TEST_F(MsgDbTest, StoreGroupWritesConfirmationsAndMessagesTogether) {
  struct Case {
    const char* name;
    bool peers;       // a peer server is named: the changes are read back
    bool refuse_one;  // one of the messages goes to an account the database refuses
    bool large;       // bodies large enough to travel as bound values
    bool many = false;  // short bodies, more bytes in all than a large one: still the text batch
  };
  const Case cases[] = {
      {"no peer", false, false, false},
      {"peer named", true, false, false},
      {"one message refused", false, true, false},
      {"one message refused, peer named", true, true, false},
      {"many short bodies", false, false, false, true},
      {"many short bodies, peer named", true, false, false, true},
      {"large bodies", false, false, true},
      {"large bodies, peer named", true, false, true},
      {"large bodies, one message refused", false, true, true},
      {"large bodies, one message refused, peer named", true, true, true},
  };
  // Every byte value, many times over: more than a group of short messages
  // ever carries.
  std::string large;
  // Multiplying by 7, which has no common factor with 256, makes the low byte run through all 256
  // values before it repeats; 40000 bytes hold that run more than 150 times, with quotes,
  // backslashes and zero bytes among them.
  for (int i = 0; i < 40000; ++i) large.push_back(static_cast<char>(i * 7 % 256));
  large += Hostile();
  // The flag belongs to the whole process and is put back after the loop, so that the tests that
  // follow find it as it was.
  const bool saved = kyv_peers_named.load();
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The third body is built with an explicit length of 11 because it has a zero byte in the
    // middle, where a plain literal would end. The last one is empty and must be stored as an
    // empty message.
    std::vector<std::string> bodies = {
        Hostile(),
        "'); DELETE FROM ipm; COMMIT; START TRANSACTION; SELECT ('",
        std::string("a;b\\0'\0\"\x1a;\n", 11) + W(" ёЁ; --"),
        "",
    };
    if (tc.large) bodies.push_back(large);
    // 200 of 100 bytes: 20 KB in all, as a group of short messages under
    // load has them.
    if (tc.many)
      for (int i = 0; i < 200; ++i) bodies.push_back(std::string(99, static_cast<char>('a' + i % 26)) + "'");
    Sql("DELETE FROM ipm");
    kyv_peers_named.store(tc.peers);
    // The trigger raises an error for recipient 2999, so a single row of the insert fails inside
    // the database, after the confirmations and the other messages have been sent along with it.
    if (tc.refuse_one)
      Sql("CREATE TRIGGER ipm_refuse BEFORE INSERT ON ipm FOR EACH ROW BEGIN IF NEW.kyvid = 2999 THEN "
          "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'recipient deleted'; END IF; END");
    // Waiting messages: two of 1001's (one deleted by its sender), one of
    // 1002's that 1001 confirms, and more than one statement's worth.
    Ipm(7, 1, 1001, 1003, 4, 5000, 1, 1, 0);
    Ipm(7, 2, 1001, 1003, 4, 5000, 1, 0, 0);
    Ipm(7, 3, 1002, 1003, 4, 5000, 1, 0, 0);
    // The third mark is the wrong one: message 3 belongs to 1002, so it must still be waiting at
    // the end, while the rest of the marks take effect.
    std::vector<kyv_mark> marks = {{1001, 7, 1}, {1001, 7, 2}, {1001, 7, 3}};
    constexpr uint32_t kMany = KYV_MARKS_PER_UPDATE + 10;
    for (uint32_t i = 0; i < kMany; ++i) {
      Ipm(7, 100 + i, 1004, 1003, 4, 5000, 1, 0, 0);
      marks.push_back({1004, 7, 100 + i});
    }
    std::vector<uint32_t> hdrs;
    std::vector<kyv_status_entry> sts;
    for (size_t i = 0; i < std::size(bodies); ++i) {
      const uint32_t msgno = 2000 + static_cast<uint32_t>(i);
      // Header words: server, number, recipient, type, time received, time-alive. They are kept in
      // one flat list, six to a message, and copied into the rows below.
      for (uint32_t w : {static_cast<uint32_t>(kSelf), msgno, 1005u, 4u, 6000u, 60u}) hdrs.push_back(w);
      sts.push_back({static_cast<uint32_t>(kSelf), msgno, 9, 6000, static_cast<uint32_t>(kSelf)});
    }
    // The refused message comes last, behind messages the database would accept, so storing
    // nothing means that accepted ones are undone too. Its number 2100 lies within the range of
    // the 200 short bodies, whose numbers run to 2203, but no case has both.
    if (tc.refuse_one) {
      for (uint32_t w : {static_cast<uint32_t>(kSelf), 2100u, 2999u, 4u, 6000u, 60u}) hdrs.push_back(w);
      sts.push_back({static_cast<uint32_t>(kSelf), 2100, 9, 6000, static_cast<uint32_t>(kSelf)});
    }
    std::vector<kyv_im_row> rows(sts.size());
    // The rows point into bodies and sts and do not copy them, so they are filled in after both
    // lists have reached their final size; a later push_back could move the elements and leave the
    // pointers behind.
    for (size_t i = 0; i < rows.size(); ++i) {
      rows[i].sender = 1003;
      for (int k = 0; k < 6; ++k) rows[i].hdr[k] = hdrs[6 * i + static_cast<size_t>(k)];
      // The refused message has no entry of its own in bodies and borrows the first one.
      const std::string& b = i < std::size(bodies) ? bodies[i] : bodies[0];
      rows[i].body = b.data();
      rows[i].len = b.size();
      rows[i].st = &sts[i];
    }

    const int64_t before = Now();
    std::vector<kyv_status_entry> changes;
    LogCapture log;
    const int rc = DB_store_group(h_, nullptr, marks.data(), marks.size(), rows.data(), rows.size(), &changes);
    // Large bodies travel as bound values; short ones in the text batch.
    EXPECT_EQ(log.Count("mysql_stmt_execute(): INSERT INTO ipm"), tc.large ? 1 : 0);
    if (tc.refuse_one) {
      EXPECT_EQ(rc, -21);
      EXPECT_TRUE(changes.empty());
      EXPECT_EQ(Value("SELECT COUNT(*) FROM ipm WHERE isnew=1"), N(3 + kMany)) << "no confirmation applied";
      EXPECT_EQ(Value("SELECT COUNT(*) FROM ipm WHERE msgno>=2000"), "0") << "no message stored";
      // Without confirmations, the messages alone: still all or none.
      EXPECT_EQ(DB_store_group(h_, nullptr, nullptr, 0, rows.data(), rows.size(), nullptr), -21);
      // The message-only call has to keep the same all-or-none rule as the group call without
      // marks.
      EXPECT_EQ(DB_save_im_group(h_, nullptr, rows.data(), rows.size()), -21);
      EXPECT_EQ(Value("SELECT COUNT(*) FROM ipm WHERE msgno>=2000"), "0") << "no message stored alone";
      // The trigger has to go before the next case, which may create it again under the same name
      // or may need its messages accepted.
      Sql("DROP TRIGGER ipm_refuse");
      continue;
    }
    ASSERT_EQ(rc, 0);
    // Messages 1 and 2 are confirmed by their recipient and carry this server as changer. Message
    // 3 still shows isnew 1 and the changer 1 it was stored with.
    EXPECT_EQ(Rows("SELECT msgno, isnew, serverid_change FROM ipm WHERE msgno<100 ORDER BY msgno"),
              (Table{{"1", "0", N(kSelf)}, {"2", "0", N(kSelf)}, {"3", "1", "1"}}));
    EXPECT_EQ(Value("SELECT COUNT(*) FROM ipm WHERE msgno>=100 AND msgno<2000 AND isnew=0"), N(kMany));
    // The new messages wait and so are not in this minimum. It covers the confirmed rows, and the
    // oldest of their stamps must not lie before the call.
    EXPECT_GE(std::stoll(Value("SELECT MIN(timechange) FROM ipm WHERE isnew=0")), before);
    for (size_t i = 0; i < std::size(bodies); ++i)
      EXPECT_EQ(Rows("SELECT HEX(data), kyvid, id, isnew FROM ipm WHERE serverid=" + N(kSelf) + " AND msgno=" + N(2000 + i)),
                (Table{{Hex(bodies[i]), "1005", "1003", "1"}}))
          << i;
    // The same messages again (as after a resend): kept as stored.
    Sql("UPDATE ipm SET isnew=0 WHERE msgno=2000");
    // One checksum over the bodies and waiting marks in number order stands for the state of all
    // the new messages, so a change to one of them shows in a single comparison.
    const std::string stored = Value("SELECT MD5(GROUP_CONCAT(HEX(data), isnew ORDER BY msgno)) FROM ipm WHERE msgno>=2000");
    std::vector<char> taken;
    ASSERT_EQ(DB_store_group(h_, nullptr, nullptr, 0, rows.data(), rows.size(), nullptr, 0, &taken), 0);
    EXPECT_EQ(taken, std::vector<char>(rows.size(), 0)) << "the same messages count as stored";
    ASSERT_EQ(DB_save_im_group(h_, nullptr, rows.data(), rows.size()), 0);
    EXPECT_EQ(Value("SELECT MD5(GROUP_CONCAT(HEX(data), isnew ORDER BY msgno)) FROM ipm WHERE msgno>=2000"), stored);
    // Other messages under two of those numbers (another body, another
    // sender) and one new number: the two are not stored, the new one is.
    {
      // The first two rows keep their numbers but differ in body and in sender; the third is a
      // copy of row 0 under the unused number 3999. The expected flags 1, 1, 0 show that the
      // sender counts as well as the body when a number is already in use, and that the refusal of
      // two messages does not hold back the third.
      std::vector<kyv_im_row> other(rows.begin(), rows.begin() + 2);
      const std::string changed = "another message";
      other[0].body = changed.data();
      other[0].len = changed.size();
      other[1].sender = 1004;
      other.push_back(rows[0]);
      other.back().hdr[KYV_H_MSGNO] = 3999;
      ASSERT_EQ(DB_store_group(h_, nullptr, nullptr, 0, other.data(), other.size(), nullptr, 0, &taken), 0);
      EXPECT_EQ(taken, (std::vector<char>{1, 1, 0}));
      EXPECT_EQ(Value("SELECT MD5(GROUP_CONCAT(HEX(data), isnew ORDER BY msgno)) FROM ipm WHERE msgno>=2000 AND msgno<3999"),
                stored);
      EXPECT_EQ(Value("SELECT COUNT(*) FROM ipm WHERE msgno=3999"), "1");
      // Removes the extra message so that the count that follows is again the number of bodies.
      Sql("DELETE FROM ipm WHERE msgno=3999");
    }
    EXPECT_EQ(Value("SELECT COUNT(*) FROM ipm WHERE msgno>=2000"), N(bodies.size()));
    if (!tc.peers) {
      EXPECT_TRUE(changes.empty());
      continue;
    }
    // One change per cleared row, with the row's deletion marks.
    ASSERT_EQ(changes.size(), 2u + kMany);
    std::map<uint32_t, uint32_t> status;
    for (const kyv_status_entry& e : changes) {
      status[e.msgno] = e.status;
      EXPECT_EQ(e.server, 7u);
      EXPECT_EQ(e.changer, static_cast<uint32_t>(kSelf));
      EXPECT_GE(static_cast<int64_t>(e.time), before);
    }
    EXPECT_EQ(status[1], 8u + 2u);
    EXPECT_EQ(status[2], 8u);
    EXPECT_EQ(status.count(3), 0u);
  }
  kyv_peers_named.store(saved);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM ipm WHERE msgno>=2000"), "0");  // the last case stored nothing
}

// A connection left allowing batches after one runs every single statement
// alone again: text with a second statement in it is refused, not run.
TEST_F(MsgDbTest, SingleStatementsAfterABatchRunAlone) {
  Ipm(7, 1, 1001, 1003, 4, 5000, 1, 0, 0);
  const kyv_mark mark{1001, 7, 1};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // A group may consist of confirmations alone: here the message rows are a null pointer with a
    // count of 0.
    ASSERT_EQ(DB_store_group(h_, nullptr, &mark, 1, nullptr, 0, nullptr), 0);
    EXPECT_NE(db_query(h_, nullptr, "UPDATE ipm SET isnew=1; DELETE FROM ipm"), 0);
    // The row still shows isnew 0 from the confirmation. Had the first half of the refused text
    // run, it would read 1, and had the second half run, the row would be gone.
    EXPECT_EQ(Rows("SELECT isnew FROM ipm"), (Table{{"0"}}));
    // Puts the message back to waiting with change time 0, so the second round confirms it under
    // the same conditions as the first.
    Sql("UPDATE ipm SET isnew=1, timechange=0");
  }
}

// A second connection takes row locks the server's statements need, as a
// concurrent job would: a deadlock (1213) or a lock-wait time-out (1205)
// runs the statement, or the whole transaction, again, each retry logged;
// when every retry fails the failure stands as before, with nothing applied.
TEST_F(MsgDbTest, DeadlocksAndLockWaitTimeOutsAreRetried) {
  // Says how the second connection behaves once the server waits for it: it asks for the row the
  // server holds and so closes a cycle, it commits after the first retry has been logged, or it
  // holds the lock until the server has given up.
  enum class Lock { kDeadlock, kReleasedLate, kNeverReleased };
  // kMarksAlone: no peer exists, so the marks are one statement sent as a
  // batch of one.
  enum class Target { kMarks, kMarksAlone, kStatement };
  struct Row {
    const char* name;
    Lock lock;
    Target target;
    int rc;
    const char* logged;  // the retry line
  };
  const Row rows[] = {
      {"deadlock of a single statement", Lock::kDeadlock, Target::kStatement, 0, "(1213), statement retried (1 of 3)"},
      {"deadlock in the transaction of marks", Lock::kDeadlock, Target::kMarks, 0,
       "ended by a deadlock (1213), retried (1 of 3)"},
      {"time-out in the transaction of marks", Lock::kReleasedLate, Target::kMarks, 0,
       "ended by a lock-wait time-out (1205), retried (1 of 3)"},
      {"deadlock of the marks without a peer", Lock::kDeadlock, Target::kMarksAlone, 0,
       "of delivered marks ended by a deadlock (1213), retried (1 of 3)"},
      {"lock held past every retry of the marks without a peer", Lock::kNeverReleased, Target::kMarksAlone, -21,
       "of delivered marks ended by a lock-wait time-out (1205), retried (3 of 3)"},
      {"time-out of a single statement", Lock::kReleasedLate, Target::kStatement, 0,
       "(1205), statement retried (1 of 3)"},
      {"lock held past every retry", Lock::kNeverReleased, Target::kMarks, -21,
       "ended by a lock-wait time-out (1205), retried (3 of 3)"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ResetDatabase();
    LogCapture log;
    Ipm(7, 1, 1001, 1002, 4, 5000, 1, 0, 0);
    Ipm(7, 2, 1001, 1002, 4, 5000, 1, 0, 0);
    // The time-outs come after a second instead of fifty.
    const int wait_timeout = r.lock == Lock::kDeadlock ? 50 : 1;
    // Waiting for the lock to show up takes up to 200 rounds of 0.15 s, that is 30 s. The 50 s
    // kept for the deadlock cases are longer, so a time-out cannot come first and be taken for the
    // deadlock.
    ASSERT_EQ(db_query(h_, nullptr, "SET SESSION innodb_lock_wait_timeout=" + N(wait_timeout)), 0);

    MYSQL* other = nullptr;
    ASSERT_EQ(DB_init(&other, Params()), 0);
    auto run = [&](const char* sql) {
      EXPECT_EQ(mysql_query(other, sql), 0) << mysql_error(other) << "\n statement: " << sql;
    };
    // The other connection's work stays in one open transaction, and its row locks last until the
    // COMMIT further down.
    run("START TRANSACTION");
    // Rows of another table written first, so the database takes the
    // server's lighter transaction as the deadlock's victim.
    std::string weight = "INSERT INTO ipm_pending (serverid, msgno, status) VALUES ";
    for (int i = 0; i < 50; ++i) weight += (i == 0 ? "(8," : ",(8,") + N(i) + ",2)";
    run(weight.c_str());
    // Locks message 2 and raises its time-alive from 60 to 61, which the last check uses to see
    // that this transaction was kept.
    run("UPDATE ipm FORCE INDEX (ipm_number) SET timealive=timealive+1 WHERE serverid=7 AND msgno=2");

    // The server's side locks row 1, then waits for row 2.
    std::vector<kyv_status_entry> changes;
    std::thread server([&, target = r.target] {
      int rc;
      if (target != Target::kStatement) {
        const kyv_mark marks[] = {{1001, 7, 1}, {1001, 7, 2}};
        // The flag picks the path through the marks: with a peer named they run in a transaction
        // that also reads the changes back, without one they are a lone update. It is exchanged
        // around the call and put back at once.
        const bool saved = kyv_peers_named.exchange(target == Target::kMarks);
        rc = DB_ipm_delivered_list(h_, nullptr, marks, 2, &changes);
        kyv_peers_named.store(saved);
      } else {
        rc = db_query(h_, nullptr, "UPDATE ipm SET isnew=0 WHERE serverid=7 AND msgno IN (1,2)");
      }
      EXPECT_EQ(rc, r.rc);
    });
    const std::string waiting = "SELECT COUNT(*) FROM information_schema.innodb_trx WHERE trx_state='LOCK WAIT'"
                                " AND trx_mysql_thread_id=" + N(mysql_thread_id(h_));
    // The database refreshes its list of transactions only when it was not
    // read for 0.1 s, so it is read more slowly than that.
    bool waited = false;
    // The deadlock or release must not start before the server is waiting, or its statement might
    // go through without a retry and the test would prove nothing.
    for (int i = 0; i < 200 && !waited; ++i) {
      usleep(150000);
      waited = Value(waiting) == "1";
    }
    EXPECT_TRUE(waited) << "the server's statement never waited for the lock";

    if (r.lock == Lock::kDeadlock) {
      // Closes the cycle: the server's transaction is rolled back and this one goes on.
      run("UPDATE ipm FORCE INDEX (ipm_number) SET timealive=timealive+1 WHERE serverid=7 AND msgno=1");
    } else if (r.lock == Lock::kReleasedLate) {
      // The lock is held until the first retry has been logged, for 10 s at most, so at least one
      // time-out is certain before the COMMIT lets the server through.
      for (int i = 0; i < 1000 && log.Count("retried (1 of 3)") == 0; ++i) usleep(10000);
    }
    // The server's attempts must be over before the COMMIT, as a release in between would let a
    // retry succeed. In the other two cases the thread can finish only after the lock is gone, so
    // it is joined after the COMMIT.
    if (r.lock == Lock::kNeverReleased) server.join();
    run("COMMIT");
    if (server.joinable()) server.join();
    DB_end(other);

    // Each retry has its own number in the log line, so the expected line appears once even when
    // several retries ran.
    EXPECT_EQ(log.Count(r.logged), 1) << log.Text();
    const int retries = log.Count("retried (");
    if (r.rc == 0) {
      EXPECT_GE(retries, 1);
      EXPECT_LE(retries, KYV_DB_RETRIES);
      EXPECT_EQ(Value("SELECT COUNT(*) FROM ipm WHERE serverid=7 AND isnew=0"), "2");
      // Changes are read back only on the path with a peer; the other paths succeed with an empty
      // list.
      EXPECT_EQ(changes.size(), r.target == Target::kMarks ? 2u : 0u);
    } else {
      EXPECT_EQ(retries, KYV_DB_RETRIES);
      // The first attempt and each retry log a time-out of their own, one line more than there are
      // retries. With retries numbered up to 3 of 3 that makes four lines.
      EXPECT_EQ(log.Count("ERROR: can't mysql_query(): Lock wait timeout"), KYV_DB_RETRIES + 1);
      EXPECT_EQ(Value("SELECT COUNT(*) FROM ipm WHERE serverid=7 AND isnew=0"), "0");
      EXPECT_TRUE(changes.empty());
    }
    // The other transaction's changes stand beside the server's.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM ipm_pending WHERE serverid=8"), "50");
    EXPECT_EQ(Value("SELECT timealive FROM ipm WHERE serverid=7 AND msgno=2"), "61");
  }
}

// A disconnect replays the status changes it collected; only those that
// change a row are written, and the stored rows are read once per batch.
TEST_F(MsgDbTest, SetSentWritesOnlyChangesThatChangeARow) {
  struct Row {
    const char* name;
    int isnew;                          // stored, with time 500 by server 1
    std::vector<kyv_status_entry> changes;  // server and number filled in
    Table want;                         // isnew, timechange, serverid_change
    int pending;                        // rows left in ipm_pending
  };
  // The stored row has time 500 and changer 1. An entry equal to it in status, time and changer
  // writes nothing, and neither does one of time 400. The same status at 600 is written, because
  // time and changer differ. Of the two equal entries in the fifth row the second finds the first
  // already taken in, though the rows were read once, before either was applied.
  const Row rows[] = {
      {"waiting again, as stored", 1, {{0, 0, 0, 500, 1}}, {{"1", "500", "1"}}, 0},
      {"older than the stored change", 0, {{0, 0, 0, 400, 4}}, {{"0", "500", "1"}}, 0},
      {"waiting again after delivery", 0, {{0, 0, 0, 600, 4}}, {{"1", "600", "4"}}, 0},
      {"the same status, later", 1, {{0, 0, 9, 600, 4}}, {{"1", "600", "4"}}, 0},
      {"a change, then its repeat", 1, {{0, 0, 8, 600, 4}, {0, 0, 8, 600, 4}}, {{"0", "600", "4"}}, 0},
      {"a message not stored here", -1, {{0, 0, 8, 600, 4}}, {}, 1},
  };
  // The changes of all rows go into a single call, so that the one read expected in the log covers
  // the whole list.
  std::vector<kyv_status_entry> list;
  uint32_t msgno = 0;
  for (const Row& r : rows) {
    ++msgno;
    // A stored mark of -1 stands for a message that is not inserted, so its change has to end up
    // in ipm_pending.
    if (r.isnew >= 0) Ipm(7, msgno, 1002, 1001, 4, 100, r.isnew, 0, 0, "b", 500);
    for (kyv_status_entry e : r.changes) {
      e.server = 7;
      e.msgno = msgno;
      list.push_back(e);
    }
  }
  {
    LogCapture log;
    ASSERT_EQ(DB_im_set_sent(h_, nullptr, list.data(), list.size()), 0);
    // One write for each change that changes its row; the message not
    // stored here takes its two writes around the waiting change.
    EXPECT_EQ(log.Count("mysql_query(): UPDATE ipm SET"), 3 + 2) << log.Text();
    EXPECT_EQ(log.Count("mysql_query(): SELECT serverid, msgno, isnew"), 1);
  }
  msgno = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ++msgno;
    EXPECT_EQ(Rows("SELECT isnew, timechange, serverid_change FROM ipm WHERE serverid=7 AND msgno=" + N(msgno)),
              r.want);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM ipm_pending WHERE serverid=7 AND msgno=" + N(msgno)), N(r.pending));
  }

  {
    SCOPED_TRACE("a message that still waits, at the end of its recipient's connection");
    const kyv_status_entry again{7, 1, 0, 800, 4};
    // The last argument says that the list comes from the end of the recipient's connection.
    // Status 0 for a message that still waits is then skipped, although 800 is later than the
    // stored 500. Without the argument the later time and the changer are written.
    ASSERT_EQ(DB_im_set_sent(h_, nullptr, &again, 1, true), 0);
    EXPECT_EQ(Rows("SELECT isnew, timechange, serverid_change FROM ipm WHERE serverid=7 AND msgno=1"),
              (Table{{"1", "500", "1"}}));
    // From a peer the same change is written.
    ASSERT_EQ(DB_im_set_sent(h_, nullptr, &again, 1), 0);
    EXPECT_EQ(Rows("SELECT isnew, timechange, serverid_change FROM ipm WHERE serverid=7 AND msgno=1"),
              (Table{{"1", "800", "4"}}));
  }

  // A recipient of ten thousand waiting messages went away without
  // confirming them: nothing changes, so only the reads run, one per batch.
  std::string values;
  std::vector<kyv_status_entry> many;
  // The entries are stamped 900 and the rows 700, so by time alone each of them would be applied.
  // That no UPDATE runs is due to the end-of-connection argument.
  for (uint32_t i = 0; i < KYV_DB_LIST_MAX; ++i) {
    values += (i == 0 ? "(8," : ",(8,") + N(i) + ",1003,1001,4,100,1,700,4)";
    many.push_back({8, i, 0, 900, static_cast<uint32_t>(kSelf)});
  }
  Sql("INSERT INTO ipm (serverid, msgno, kyvid, id, type, timerecv, isnew, timechange, serverid_change) VALUES " +
      values);
  LogCapture log;
  ASSERT_EQ(DB_im_set_sent(h_, nullptr, many.data(), many.size(), true), 0);
  EXPECT_EQ(log.Count("mysql_query(): UPDATE"), 0);
  EXPECT_EQ(log.Count("mysql_query(): INSERT"), 0);
  // The division has to come out even. If the constants are changed so that it does not, a partly
  // filled last batch would need one read more than this expects.
  EXPECT_EQ(log.Count("mysql_query(): SELECT serverid, msgno, isnew"),
            static_cast<int>(KYV_DB_LIST_MAX / KYV_MARKS_PER_STATEMENT));
  EXPECT_EQ(Value("SELECT COUNT(*) FROM ipm WHERE serverid=8 AND isnew=1 AND timechange=700"), N(KYV_DB_LIST_MAX));
}

// The rows that delivered marks change are read only for peer servers:
// with none connected or named, the marks take one statement and leave no
// changes to keep.
TEST_F(MsgDbTest, DeliveredMarksAreReadBackOnlyForPeers) {
  struct Row {
    const char* name;
    const char* serverinfo;  // rows of serverinfo
    bool named;
  };
  const Row rows[] = {
      {"no server named", "", false},
      {"only this server", "(4, '127.0.0.1', 7000, 1)", false},
      {"a peer named", "(4, '127.0.0.1', 7000, 1), (9, '10.0.0.9', 7000, 1)", true},
      {"an inactive peer named", "(9, '', 0, 0)", true},
  };
  const bool saved = kyv_peers_named.load();
  uint32_t msgno = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Sql("DELETE FROM serverinfo");
    if (*r.serverinfo != '\0')
      Sql(std::string("INSERT INTO serverinfo (serverid, ip, port, active) VALUES ") + r.serverinfo);
    // The flag starts at the opposite of the expected value, so a refresh that does not set it
    // fails the test.
    kyv_peers_named.store(!r.named);
    ASSERT_EQ(db_peers_refresh(h_, nullptr), 0);
    EXPECT_EQ(kyv_peers_named.load(), r.named);

    std::vector<kyv_mark> marks;
    for (int i = 0; i < 3; ++i) {
      Ipm(7, ++msgno, 1001, 1002, 4, 5000, 1, 1, 0);
      marks.push_back({1001, 7, msgno});
    }
    LogCapture log;
    std::vector<kyv_status_entry> changes;
    ASSERT_EQ(DB_ipm_delivered_list(h_, nullptr, marks.data(), marks.size(), &changes), 0);
    EXPECT_EQ(changes.size(), r.named ? 3u : 0u);
    // For a peer the rows are read and locked before they are updated, inside one transaction, so
    // the list sent out matches what was changed. Without a peer the lone UPDATE needs neither of
    // the two.
    EXPECT_EQ(log.Count("FOR UPDATE"), r.named ? 1 : 0);
    EXPECT_EQ(log.Count("mysql_query(): START TRANSACTION"), r.named ? 1 : 0);
    EXPECT_EQ(log.Count("mysql_query(): UPDATE ipm FORCE INDEX (ipm_number) SET isnew=0"), 1);
    for (const kyv_status_entry& e : changes) EXPECT_EQ(e.status, 8u + 2u);
    // The numbers go on from one case to the next, and msgno - 3 limits the check to the three
    // messages of this case: after the first case msgno is 3 and the rows above 0 are counted.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM ipm WHERE isnew=1 AND msgno>" + N(msgno - 3)), "0");
  }
  kyv_peers_named.store(saved);
}

TEST_F(MsgDbTest, PagesQueueWaitingMessagesWithinTheQueueBound) {
  const std::string body = "body-56789";  // each record: 24 + 10 bytes
  // Three records of 24 + 10 = 34 bytes make a bound of 102 bytes, so a page has room for exactly
  // three of these messages.
  kyv_conf.queue_limit = 3 * (KYV_RECORD_HEADER + body.size());
  for (uint32_t n = 1; n <= 8; ++n) Ipm(7, n, 1001, 1002, 4, 5000 + n, 1, 0, 0, body);
  Ipm(7, 20, 1002, 1001, 4, 5020, 1, 0, 0, body);  // for someone else
  Ipm(7, 21, 1001, 1002, 4, 5021, 0, 0, 0, body);  // delivered already

  client_data c;
  c.uid = 1001;
  EXPECT_EQ(DB_useripm_page(h_, &c), 0);  // no queue: nothing to do
  c.outq = std::make_unique<kyv_outqueue>();
  kyv_outqueue& q = *c.outq;
  EXPECT_EQ(DB_useripm_page(h_, &c), 0);  // not waiting for pages
  EXPECT_TRUE(q.records.empty());
  q.more_waiting = true;
  // Message 2 is still waiting in the table, but its key is in the sent set, and a page has to
  // pass over it or the client would get it twice.
  q.sent.insert(kyv_msg_key(7, 2));  // framed in an earlier page, not confirmed yet

  // The client reads each page before the next: what was queued is sent.
  auto drain = [&] {
    // Plays the part of the sender: what was queued moves to the sent set, and the records, their
    // keys and the byte count are emptied together. If the byte count stayed, the next page would
    // find no room; if the keys were not moved, it would bring the same messages again.
    std::vector<uint32_t> numbers;
    for (const kyv_record& r : Queued(c)) numbers.push_back(r.w[1]);
    q.queued.for_each([&](uint64_t k) { q.sent.insert(k); });
    q.records.clear();
    q.queued.clear();
    q.bytes = 0;
    return numbers;
  };
  struct Page {
    std::vector<uint32_t> numbers;
    // Message 2 is passed over, so the first page is 1, 3, 4. The second page is filled by 5, 6, 7
    // and leaves more to come; the third finds message 8 alone, has room left and ends the paging.
    // Number 20 for another user and the delivered 21 do not appear.
    bool more;
  } pages[] = {{{1, 3, 4}, true}, {{5, 6, 7}, true}, {{8}, false}};
  for (const Page& p : pages) {
    SCOPED_TRACE(p.numbers.front());
    ASSERT_EQ(DB_useripm_page(h_, &c), 0);
    EXPECT_LE(q.bytes, static_cast<size_t>(kyv_conf.queue_limit));
    EXPECT_EQ(q.more_waiting, p.more);
    EXPECT_EQ(drain(), p.numbers);
  }
  std::vector<kyv_record> none = Queued(c);
  EXPECT_TRUE(none.empty());

  // A new message finds the queue full: it stays stored, and the next page
  // starts over, passing by what was sent.
  const uint32_t filler[6] = {9, 1, 1002, 0x103, 5000, 30};
  std::string rec;
  for (uint32_t w : filler) kyv_put_u32(rec, w);
  // Header and body make 24 + 102 = 126 bytes, more than the bound, yet the record is taken into
  // the empty queue. It is there to leave no room for the message that follows.
  rec += std::string(kyv_conf.queue_limit, 'f');
  ASSERT_EQ(kyv_queue_append(&c, rec.data(), rec.size()), 0);
  Ipm(7, 9, 1001, 1002, 4, 5009, 1, 0, 0, body);
  std::string msg;
  for (uint32_t w : {7u, 9u, 1002u, 4u, 5009u, 60u}) kyv_put_u32(msg, w);
  msg += body;
  // The call returns 0 although the message is not queued: it is in the table, and more_waiting
  // makes a later page fetch it.
  ASSERT_EQ(kyv_queue_append(&c, msg.data(), msg.size()), 0);
  EXPECT_EQ(q.records.size(), 1u);
  EXPECT_TRUE(q.more_waiting);
  EXPECT_EQ(q.page_from, 0);
  q.records.clear();
  q.bytes = 0;
  // Messages 1 to 8 still wait in the table and the page starts from the beginning again, but
  // their keys are in the sent set, so 9 is the one that comes.
  ASSERT_EQ(DB_useripm_page(h_, &c), 0);
  EXPECT_EQ(drain(), (std::vector<uint32_t>{9}));
  EXPECT_FALSE(q.more_waiting);
  // Once sent, a message is not queued again by a copy that comes later.
  ASSERT_EQ(kyv_queue_append(&c, msg.data(), msg.size()), 0);
  EXPECT_TRUE(q.records.empty());
}

TEST_F(MsgDbTest, DelhistoryMarksTheAskingSideOnly) {
  struct Row {
    const char* name;
    int asker, recipient, sender;
    uint32_t status;  // stored status word
    uint32_t want;    // status word afterwards
  };
  // The recipient's deletion sets 4 and needs a delivered message: 8 becomes 12, while 9 stays 9.
  // The sender's deletion sets 2 also while the message waits, so 9 becomes 11. In a message to
  // oneself both apply, 8 + 4 + 2 = 14. Someone on neither side changes nothing, and the call
  // still returns 0.
  const Row rows[] = {
      {"recipient, delivered", 1001, 1001, 1002, 8, 12},
      {"recipient, still waiting", 1001, 1001, 1002, 9, 9},
      {"recipient, deleted already", 1001, 1001, 1002, 12, 12},
      {"recipient, sender deleted it", 1001, 1001, 1002, 10, 14},
      {"sender", 1001, 1002, 1001, 8, 10},
      {"sender, still waiting", 1001, 1002, 1001, 9, 11},
      {"sender, deleted already", 1001, 1002, 1001, 10, 10},
      {"neither side", 1003, 1001, 1002, 8, 8},
      {"message to oneself", 1001, 1001, 1001, 8, 14},
  };
  uint32_t msgno = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ++msgno;
    // Splits the status word into the three columns, so a starting status of 9 becomes isnew 1
    // with no deletion marks.
    Ipm(7, msgno, r.recipient, r.sender, 4, 5000, r.status & 1, (r.status >> 1) & 1, (r.status >> 2) & 1);
    client_data c;
    c.uid = r.asker;
    // An older entry is placed in the list to show that the deletion appends its own and does not
    // replace what is there.
    c.status_entries = {kyv_status_entry{1, 1, 1, 1, 1}};
    const kyv_msg_pair pair{7, msgno};
    const int64_t before = Now();
    ASSERT_EQ(DB_delhistory(h_, &c, &pair, 1), 0);
    EXPECT_EQ(Status(7, msgno), r.want);
    // Entries the connection held before stay first: they still wait for
    // a peer.
    ASSERT_EQ(c.status_entries.size(), r.want == r.status ? 1u : 2u);
    EXPECT_EQ(c.status_entries[0].server, 1u);
    if (r.want == r.status) continue;
    const kyv_status_entry& e = c.status_entries[1];
    EXPECT_EQ(e.server, 7u);
    EXPECT_EQ(e.msgno, msgno);
    EXPECT_EQ(e.status, r.want);
    EXPECT_GE(static_cast<int64_t>(e.time), before);
    EXPECT_EQ(e.changer, static_cast<uint32_t>(kSelf));
    // The time in the entry is the one written to the row, so a peer applying the entry under the
    // newer-wins rule compares the same value.
    EXPECT_EQ(Value("SELECT timechange FROM ipm WHERE msgno=" + N(msgno)), N(e.time));
  }

  // The message to oneself again: both bits are set, nothing changes.
  client_data self;
  self.uid = 1001;
  // msgno still names the last row of the table, the message to oneself, and 4242 is not stored. A
  // pair without a row is passed over.
  const kyv_msg_pair again[2] = {{7, msgno}, {7, 4242}};
  ASSERT_EQ(DB_delhistory(h_, &self, again, 2), 0);
  EXPECT_TRUE(self.status_entries.empty());
  EXPECT_EQ(Status(7, msgno), 14);

  // Several pairs at once, one list; too many pairs are refused.
  Ipm(8, 1, 1001, 1002, 4, 5000, 0, 0, 0);
  Ipm(8, 2, 1002, 1001, 4, 5000, 0, 0, 0);
  const kyv_msg_pair both[2] = {{8, 1}, {8, 2}};
  ASSERT_EQ(DB_delhistory(h_, &self, both, 2), 0);
  ASSERT_EQ(self.status_entries.size(), 2u);
  // User 1001 is the recipient of the first message and the sender of the second, so one call sets
  // a different bit in each: 8 + 4 = 12 and 8 + 2 = 10.
  EXPECT_EQ(self.status_entries[0].status, 12u);
  EXPECT_EQ(self.status_entries[1].status, 10u);
  std::vector<kyv_msg_pair> many(KYV_DB_LIST_MAX + 1, kyv_msg_pair{8, 1});
  EXPECT_EQ(DB_delhistory(h_, &self, many.data(), many.size()), -7);
}

// With a peer receiving this server's records, each deletion's changes go
// at the place in the forwarding line taken when they were stamped, not when
// the job's answer is sent: a later deletion that ends first waits, and a
// deletion that changed nothing holds up nothing once its job has ended.
TEST_F(MsgDbTest, HistoryDeletionsReachPeersInTheOrderOfTheirStamps) {
  client_data peer;
  peer.repl_mark = -1;
  peer.uid = 9;
  peer.outq.reset(new kyv_outqueue);
  // The list of receiving peers and its count are global and are set by hand together here.
  kyv_repl_targets.push_back(&peer);
  kyv_repl_target_count.store(kyv_repl_targets.size());
  auto forwarded = [&peer] {
    std::vector<std::vector<uint32_t>> out;
    for (const std::string& r : peer.outq->records) {
      EXPECT_EQ(kyv_get_u32(r.data() + 12), KYV_REC_STATUS);
      std::vector<uint32_t> numbers;
      // The data of a status record is a run of 20-byte entries, and the message number is the
      // second word of each, at offset 4.
      for (size_t at = KYV_RECORD_HEADER; at + 20 <= r.size(); at += 20) numbers.push_back(kyv_get_u32(r.data() + at + 4));
      out.push_back(numbers);
    }
    return out;
  };
  Ipm(7, 1, 1001, 1002, 4, 5000, 0, 0, 0);
  Ipm(7, 2, 1003, 1004, 4, 5000, 0, 0, 0);
  client_data first, idle, last;
  first.uid = 1001;
  idle.uid = 1005;  // neither side of any message: changes nothing
  last.uid = 1004;
  const kyv_msg_pair one{7, 1}, two{7, 2};
  ASSERT_EQ(DB_delhistory(h_, &first, &one, 1), 0);
  ASSERT_EQ(DB_delhistory(h_, &idle, &two, 1), 0);
  ASSERT_EQ(DB_delhistory(h_, &last, &two, 1), 0);
  EXPECT_EQ(Status(7, 1), 12);
  EXPECT_EQ(Status(7, 2), 10);
  EXPECT_EQ(first.status_places.size(), 1u);
  // The deletion that changed nothing took a place too, since its place is taken before it is
  // known whether rows change.
  EXPECT_EQ(idle.status_places.size(), 1u);
  EXPECT_TRUE(idle.status_entries.empty());

  fill_queue(&last);  // the last deletion's answer goes first
  EXPECT_TRUE(forwarded().empty());
  // The places were taken in the order first, idle, last. The first one's changes go out now, but
  // the last one's still stand behind the idle deletion, whose answer has not been sent.
  fill_queue(&first);
  EXPECT_EQ(forwarded(), (std::vector<std::vector<uint32_t>>{{1}}));
  // The idle deletion adds no record of its own. Giving up its place is what lets the changes of
  // the last one through.
  fill_queue(&idle);
  EXPECT_EQ(forwarded(), (std::vector<std::vector<uint32_t>>{{1}, {2}}));
  EXPECT_TRUE(last.status_places.empty() && first.status_places.empty() && idle.status_places.empty());

  // The target list holds the address of the local peer, so it has to be emptied before the test
  // returns, and the count and the forwarding line are reset with it for the tests that follow.
  kyv_repl_targets.clear();
  kyv_repl_target_count.store(0);
  kyv_fwd_reset();
}

// History rows of user 1001: time received = 100 + number.
class HistoryTest : public MsgDbTest {
 protected:
  void SetUp() override {
    MsgDbTest::SetUp();
    // A fatal failure in the base SetUp ends that function but not this one, so without the check
    // the inserts would run against a database that was not opened.
    if (HasFatalFailure()) return;
    // Odd numbers are messages received by 1001 and even ones messages sent by it, so both
    // directions alternate in time and a history that forgot one of them would have gaps.
    for (uint32_t n = 1; n <= 12; ++n) {
      if (n % 2 != 0)
        Ipm(7, n, 1001, 1002, 4, 100 + n, 0, 0, 0, Numbered("m", n));
      else
        Ipm(7, n, 1002, 1001, 4, 100 + n, 1, 0, 0, Numbered("m", n));  // sent; waiting does not matter
    }
    Ipm(7, 13, 1001, 1002, 4, 113, 1, 0, 0);             // received, still waiting
    Ipm(7, 14, 1001, 1002, 4, 114, 0, 0, 1);             // received, deleted by the recipient
    Ipm(7, 15, 1002, 1001, 4, 115, 0, 1, 0);             // sent, deleted by the sender
    Ipm(7, 16, 1002, 1001, 4, 116, 0, 0, 1);             // sent, deleted by the recipient only
    Ipm(7, 17, 1001, 1002, 4, 117, 0, 1, 0);             // received, deleted by the sender only
    Ipm(7, 18, 1001, 1002, 0x104, 118, 0, 0, 0);         // another type
    Ipm(7, 19, 1003, 1002, 4, 119, 0, 0, 0);             // between others
    Ipm(7, 20, 1001, 1001, 4, 120, 0, 0, 0, Hostile());  // to oneself: once
    Ipm(7, 21, 1001, 999, 4, 50, 0, 0, 0);               // from a system account
    Ipm(7, 22, 500, 1001, 4, 51, 0, 0, 0);               // to a system account
  }
  std::vector<uint32_t> Numbers(const client_data& c) {
    std::vector<uint32_t> out;
    for (const kyv_record& r : Records(c.reply)) out.push_back(r.w[1]);
    return out;
  }
};

TEST_F(HistoryTest, SinceMinusOneGivesTenNewestElseAllOldestFirst) {
  struct Row {
    const char* name;
    uint32_t type;
    int32_t since;
    std::vector<uint32_t> want;
  };
  // The receive time is 100 + number, so since 112 starts with message 12 itself and 121 lies
  // behind the newest, number 20. The full list has 15 messages: 1 to 12 and then 16, 17 and 20.
  // 13 still waits, 14 and 15 were deleted by 1001's own side, 18 has another type and 19 is
  // between others.
  const Row rows[] = {
      {"since -1: ten newest, newest first", 4, -1, {20, 17, 16, 12, 11, 10, 9, 8, 7, 6}},
      {"since 0: all, oldest first", 4, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 17, 20}},
      {"since is inclusive", 4, 112, {12, 16, 17, 20}},
      {"since after the newest", 4, 121, {}},
      {"another type", 0x104, 0, {18}},
      {"a type without messages", 0x204, -1, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    client_data c;
    c.uid = 1001;
    ASSERT_EQ(DB_gethistory_time(h_, &c, r.type, r.since), 0);
    EXPECT_TRUE(msgbuf_count(&c.reply));
    EXPECT_EQ(Numbers(c), r.want);
  }
  // Record words: server, number, sender, type, time received, recipient.
  client_data c;
  c.uid = 1001;
  // 119 leaves message 20 alone, which was received at 120. It goes from 1001 to itself and must
  // appear once, although it matches as sent and as received.
  ASSERT_EQ(DB_gethistory_time(h_, &c, 4, 119), 0);
  std::vector<kyv_record> recs = Records(c.reply);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(Words(recs[0]), (std::vector<uint32_t>{7, 20, 1001, 4, 120, 1001}));
  EXPECT_EQ(recs[0].data, Hostile());
  // The same connection is used again, and its reply must then hold the new answer alone. The
  // sender and recipient words tell the direction: message 1 went from 1002 to 1001, message 2 the
  // other way.
  ASSERT_EQ(DB_gethistory_time(h_, &c, 4, 101), 0);
  recs = Records(c.reply);
  ASSERT_FALSE(recs.empty());
  EXPECT_EQ(Words(recs[0]), (std::vector<uint32_t>{7, 1, 1002, 4, 101, 1001}));
  EXPECT_EQ(Words(recs[1]), (std::vector<uint32_t>{7, 2, 1001, 4, 102, 1002}));
}

TEST_F(HistoryTest, SystemAccountsNeverAppear) {
  client_data c;
  c.uid = 1001;
  ASSERT_EQ(DB_gethistory_time(h_, &c, 4, 0), 0);
  std::vector<uint32_t> got = Numbers(c);
  EXPECT_EQ(std::count(got.begin(), got.end(), 21u), 0);
  EXPECT_EQ(std::count(got.begin(), got.end(), 22u), 0);
  // With a count of 0 the pair is not looked at and the whole history is returned, the same 15
  // messages as with since 0.
  const kyv_msg_pair none{};
  ASSERT_EQ(DB_gethistory_queue(h_, &c, 4, &none, 0), 0);
  got = Numbers(c);
  EXPECT_EQ(got.size(), 15u);
  EXPECT_EQ(std::count(got.begin(), got.end(), 21u), 0);
  EXPECT_EQ(std::count(got.begin(), got.end(), 22u), 0);
  // The system account itself has no history either.
  client_data sys;
  // Account 999 is the sender of message 21, so there is a row for it to find; the answer is empty
  // all the same.
  sys.uid = 999;
  ASSERT_EQ(DB_gethistory_time(h_, &sys, 4, 0), 0);
  EXPECT_TRUE(Numbers(sys).empty());
}

TEST_F(MsgDbTest, GethistoryQueueTakesAtMostFifteenServers) {
  // Messages sent by 1001 on servers 1..17, numbers 1 and 2.
  for (int s = 1; s <= 17; ++s)
    for (uint32_t n = 1; n <= 2; ++n) Ipm(s, n, 1002, 1001, 4, s * 10 + n, 0, 0, 0);
  auto all_of = [](std::vector<std::pair<int, int>> named) {
    // States the rule in plain code, to compare with the SQL: a message is wanted when its server
    // is not named or its number is above the named one. Naming (3, 1) drops one message of the 34
    // and keeps (3, 2). The receive time is server * 10 + number, so (1, 2) at 12 comes before (2,
    // 1) at 21 and the order of the loops is the order of time.
    std::vector<std::pair<int, int>> want;  // (server, number), oldest first
    for (int s = 1; s <= 17; ++s)
      for (int n = 1; n <= 2; ++n) {
        auto it = std::find_if(named.begin(), named.end(), [&](auto& p) { return p.first == s; });
        if (it == named.end() || n > it->second) want.push_back({s, n});
      }
    return want;
  };
  std::vector<kyv_msg_pair> fifteen, sixteen;
  std::vector<std::pair<int, int>> fifteen_named;
  for (int s = 1; s <= 16; ++s) {
    if (s <= 15) fifteen.push_back({static_cast<uint32_t>(s), 1});
    if (s <= 15) fifteen_named.push_back({s, 1});
    sixteen.push_back({static_cast<uint32_t>(s), 1});
  }
  struct Row {
    const char* name;
    std::vector<kyv_msg_pair> pairs;
    int rc;
    std::vector<std::pair<int, int>> want;
  };
  // A repeated server must not hide messages. With 3 named as 2 and again as 0 the lower number
  // counts, so both its messages are sent again and the client cannot miss one.
  const Row rows[] = {
      {"no pairs: everything", {}, 0, all_of({})},
      {"one server", {{3, 1}}, 0, all_of({{3, 1}})},
      {"a repeated server keeps its lower number", {{3, 2}, {5, 2}, {3, 0}}, 0, all_of({{3, 0}, {5, 2}})},
      {"fifteen servers", fifteen, 0, all_of(fifteen_named)},
      {"sixteen servers", sixteen, -7, {}},
  };
  LogCapture log;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    client_data c;
    c.uid = 1001;
    ASSERT_EQ(DB_gethistory_queue(h_, &c, 4, r.pairs.data(), r.pairs.size()), r.rc);
    if (r.rc != 0) continue;
    std::vector<std::pair<int, int>> got;
    for (const kyv_record& rec : Records(c.reply))
      got.push_back({static_cast<int>(rec.w[0]), static_cast<int>(rec.w[1])});
    EXPECT_EQ(got, r.want);
  }
  EXPECT_EQ(log.Count("CLIENT_ERROR: double server in C_GETHISTORY"), 1);
  EXPECT_EQ(log.Count("ERROR: qcount>MAXSERV"), 1);
  client_data c;
  std::vector<kyv_msg_pair> many(KYV_DB_LIST_MAX + 1, kyv_msg_pair{3, 1});
  EXPECT_EQ(DB_gethistory_queue(h_, &c, 4, many.data(), many.size()), -7);
}

}  // namespace

namespace {

// ---- Objects and subscriptions ---------------------------------------------

TEST_F(MsgDbTest, GetpmAnswersStatusesByCounterAndAccess) {
  Object(3, 1001, 500, "mine3");
  Object(3, 1002, 600, "his3");
  Object(1, 1002, 700, "status");
  Object(2, 1002, 710, "");
  Object(0x105, 1002, 720, "session");
  Object(4, 1002, 730, "kind4");
  struct Row {
    const char* name;
    int rights;
    kyv_pm_item item;
    uint32_t counter, status;
    std::string bytes;
  };
  // The statuses are 0 for an object that follows, 40 for one not newer than the client's counter,
  // 42 for one that does not exist and 3 for one the user may not read. A refused object is
  // answered with counter 0 and no data, so the answer does not show its change time. A counter
  // ahead of the stored one, 701 against 700, counts as current.
  const Row rows[] = {
      {"counter 0 gives the object", 4, {1, 1002, 0}, 700, 0, "status"},
      {"current counter: not modified", 4, {1, 1002, 700}, 700, 40, ""},
      {"older counter gives the object", 4, {1, 1002, 699}, 700, 0, "status"},
      {"counter ahead of the stored one", 4, {1, 1002, 701}, 700, 40, ""},
      {"no such object", 4, {1, 9999, 0}, 0, 42, ""},
      {"an empty object follows empty", 4, {2, 1002, 0}, 710, 0, ""},
      {"own kind-3 object", 4, {3, 1001, 0}, 500, 0, "mine3"},
      {"another user's kind-3 object", 4, {3, 1002, 0}, 0, 3, ""},
      {"another user's kind-5 object", 4, {0x105, 1002, 0}, 0, 3, ""},
      {"a kind nobody reads", 4, {4, 1002, 0}, 0, 3, ""},
      {"rights bit 8: another user's kind-3 object", 4 | 8, {3, 1002, 0}, 600, 0, "his3"},
      {"rights bit 8: any kind", 8, {4, 1002, 0}, 730, 0, "kind4"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    client_data c;
    c.uid = 1001;
    c.rights = r.rights;
    // The two reference values come back as the first two words of the record, which lets the
    // client match the answer to its request.
    c.ref1 = 0xA1;
    c.ref2 = 0xB2;
    ASSERT_EQ(DB_getpm(h_, &c, &r.item, 1), 0);
    std::vector<kyv_record> recs = Records(c.reply);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(Words(recs[0]), (std::vector<uint32_t>{0xA1, 0xB2, r.item.id, r.item.type, r.counter, r.status}));
    EXPECT_EQ(recs[0].data, r.bytes);
  }

  // Information-message kinds are skipped; the order of the rest stays.
  client_data c;
  c.uid = 1001;
  c.rights = 4;
  // The low byte of a type is its kind and the rest the group: 0x509 is kind 9 of group 5. The
  // entries of kinds 8 and 9 get no record, so the answer has two records for four items.
  const kyv_pm_item items[4] = {{3, 1001, 0}, {8, 0, 0}, {0x509, 0, 0}, {1, 1002, 0}};
  ASSERT_EQ(DB_getpm(h_, &c, items, 4), 0);
  std::vector<kyv_record> recs = Records(c.reply);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].data, "mine3");
  EXPECT_EQ(recs[1].data, "status");
  // Nothing asked: an empty answer.
  ASSERT_EQ(DB_getpm(h_, &c, nullptr, 0), 0);
  EXPECT_TRUE(Records(c.reply).empty());
  // A connection being finished stops; a list too long is refused.
  c.cmd = C_FINISH;
  EXPECT_EQ(DB_getpm(h_, &c, items, 4), -45);
  c.cmd = 0;
  std::vector<kyv_pm_item> many(KYV_DB_LIST_MAX + 1, kyv_pm_item{1, 1002, 0});
  EXPECT_EQ(DB_getpm(h_, &c, many.data(), many.size()), -7);
  // One item less is exactly the limit and is accepted. The item is the same throughout, and each
  // repeat gets its own record.
  many.pop_back();
  ASSERT_EQ(DB_getpm(h_, &c, many.data(), many.size()), 0);
  EXPECT_EQ(Records(c.reply).size(), KYV_DB_LIST_MAX);
}

TEST_F(MsgDbTest, SubscribepmWritesTwentyAtATimeAndNeverTwice) {
  // 30 objects of kind 2, repeated within and across batches, and objects
  // the access rule filters.
  std::vector<kyv_pm_item> items = {{2, 1, 0}, {2, 1, 0}};
  for (uint32_t id = 2; id <= 30; ++id) items.push_back({2, id, 0});
  // Ids 1 to 20 fill the first statement. The second takes 21 to 30, the repeated 5 to 7 and the
  // two allowed objects of other kinds, 10 + 3 + 2 = 15. The repeats must not add rows, so the
  // total is 30 + 2 = 32.
  for (uint32_t id = 5; id <= 7; ++id) items.push_back({2, id, 0});
  items.push_back({3, 1002, 0});   // another user's contact list: dropped
  items.push_back({3, 1001, 0});   // own
  items.push_back({0x508, 0, 0});  // information messages may be subscribed
  items.push_back({4, 1, 0});      // a kind nobody reads: dropped
  client_data c;
  c.uid = 1001;
  c.rights = 4;
  // The second round sends the same list again: the statements run as before, but the table must
  // keep its 32 rows.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    LogCapture log;
    ASSERT_EQ(DB_subscribepm(h_, &c, items.data(), items.size()), 0);
    // 20 distinct objects, then 15: two statements.
    EXPECT_EQ(log.Count("mysql_query(): INSERT INTO subscribers"), 2);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM subscribers WHERE kyvid=1001"), "32");
    EXPECT_EQ(Value("SELECT COUNT(*) FROM (SELECT DISTINCT kyvid, type, id FROM subscribers) d"), "32");
    EXPECT_EQ(Value("SELECT COUNT(*) FROM subscribers WHERE type=2 AND id BETWEEN 1 AND 30"), "30");
    EXPECT_EQ(Rows("SELECT type, id FROM subscribers WHERE type<>2 ORDER BY type"),
              (Table{{"3", "1001"}, {"1288", "0"}}));
  }
  // Rights bit 8 subscribes to anything.
  client_data admin;
  admin.uid = 1003;
  admin.rights = 8;
  const kyv_pm_item other[2] = {{3, 1002, 0}, {4, 1, 0}};
  ASSERT_EQ(DB_subscribepm(h_, &admin, other, 2), 0);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM subscribers WHERE kyvid=1003"), "2");

  c.cmd = C_FINISH;
  EXPECT_EQ(DB_subscribepm(h_, &c, items.data(), items.size()), -45);
  c.cmd = 0;
  std::vector<kyv_pm_item> many(KYV_DB_LIST_MAX + 1, kyv_pm_item{2, 1, 0});
  EXPECT_EQ(DB_subscribepm(h_, &c, many.data(), many.size()), -7);
}

TEST_F(MsgDbTest, UnsubscribeAnswersNoSubscription) {
  Subscribe(1001, 2, 5);
  Subscribe(1001, 2, 6);
  client_data c;
  c.uid = 1001;
  EXPECT_EQ(DB_unsubscribepm(h_, &c, 2, 5), 0);
  EXPECT_EQ(Rows("SELECT type, id FROM subscribers"), (Table{{"2", "6"}}));
  // A removal that finds no row answers -41. That covers a subscription already removed as well as
  // one held by another user, which must stay in place.
  EXPECT_EQ(DB_unsubscribepm(h_, &c, 2, 5), -41);
  c.uid = 1002;
  EXPECT_EQ(DB_unsubscribepm(h_, &c, 2, 6), -41);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM subscribers"), "1");
}

// The entries (id, bytes) of one packed C_SUBSCRIBEPM3 record.
std::vector<std::pair<uint32_t, std::string>> Unpack(const kyv_record& r) {
  std::vector<std::pair<uint32_t, std::string>> out;
  size_t at = 0;
  // An entry is an id, a length and that many bytes. The loop needs the eight bytes of the two
  // words before it reads them.
  while (at + 8 <= r.data.size()) {
    uint32_t id = kyv_get_u32(r.data.data() + at);
    uint32_t len = kyv_get_u32(r.data.data() + at + 4);
    EXPECT_LE(at + 8 + len, r.data.size());
    // Stops when the length points past the end, after the check above has reported it. The
    // position then stays short of the size, so the last check fails as well.
    if (at + 8 + len > r.data.size()) break;
    out.push_back({id, r.data.substr(at + 8, len)});
    at += 8 + len;
  }
  EXPECT_EQ(at, r.data.size());
  return out;
}

TEST_F(MsgDbTest, Subscribepm3ReplacesTheSubscriptionsAndPacksObjects) {
  // 150 ids of kind 2; every third one has an object with content, every
  // fifth an empty one.
  std::vector<uint32_t> ids;
  std::map<uint32_t, std::string> objects;
  for (uint32_t id = 1; id <= 150; ++id) {
    ids.push_back(id);
    // 50 of the 150 ids are multiples of three and get content with a zero byte and a quote in it.
    // The multiples of five that are left, 20 of them, get an empty object, which must be missing
    // from the packed answer just like an id without an object.
    if (id % 3 == 0) {
      objects[id] = "obj" + N(id) + std::string(1, '\0') + "'";
      Object(2, static_cast<int>(id), 100, objects[id]);
    } else if (id % 5 == 0) {
      Object(2, static_cast<int>(id), 100, "");
    }
  }
  Object(2, 151, 100, "not asked for");
  Subscribe(1001, 2, 151);    // not in the list: goes
  Subscribe(1001, 2, 7);      // in the list: stays once
  Subscribe(1001, 0x102, 7);  // another type: stays
  Subscribe(1002, 2, 151);    // another user: stays

  client_data c;
  c.uid = 1001;
  c.rights = 4;
  LogCapture log;
  ASSERT_EQ(DB_subscribepm3(h_, &c, 2, ids.data(), ids.size()), 0);
  // Objects read 70 ids at a time, subscriptions written 20 at a time.
  EXPECT_EQ(log.Count("mysql_query(): SELECT id, data FROM presentity"), 3);
  // 150 ids are read in steps of 70, 70 and 10, and written as seven statements of 20 and one of
  // 10.
  EXPECT_EQ(log.Count("mysql_query(): INSERT INTO subscribers"), 8);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM subscribers WHERE kyvid=1001 AND type=2"), "150");
  EXPECT_EQ(Value("SELECT COUNT(DISTINCT id) FROM subscribers WHERE kyvid=1001 AND type=2 AND id BETWEEN 1 AND 150"),
            "150");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM subscribers WHERE kyvid=1001 AND type=0x102"), "1");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM subscribers WHERE kyvid=1002"), "1");

  std::vector<kyv_record> recs = Records(c.reply);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(Words(recs[0]), (std::vector<uint32_t>{kSelf, 0, 0, 2, 0, 0}));
  std::map<uint32_t, std::string> got;
  for (auto& [id, bytes] : Unpack(recs[0])) got[id] = bytes;
  EXPECT_EQ(got, objects);
}

TEST_F(MsgDbTest, Subscribepm3EdgeCases) {
  Object(2, 1, 100, "");
  Object(2, 2, 100, "");
  Object(3, 1001, 100, "mine");
  Object(3, 1002, 100, "his");
  struct Row {
    const char* name;
    int rights;
    uint32_t type;
    std::vector<uint32_t> ids;
    Table subs;  // type, id of 1001's subscriptions afterwards
    size_t records;
    std::vector<std::pair<uint32_t, std::string>> objects;  // of the first record
  };
  // An empty list of ids is answered with no record, while a list from which nothing can be sent
  // still gets one record with no data. In both cases the old subscription to 77 is gone, since
  // the call replaces the user's subscriptions of that type. Kind 3 without rights bit 8 is cut
  // down to the user's own id before anything is read or written.
  const Row rows[] = {
      {"only empty objects: one empty record", 4, 2, {1, 2, 3}, {{"2", "1"}, {"2", "2"}, {"2", "3"}}, 1, {}},
      {"an empty list clears the type", 4, 2, {}, {}, 0, {}},
      {"kind 3: only the own id", 4, 3, {1001, 1002}, {{"3", "1001"}}, 1, {{1001, "mine"}}},
      {"kind 3 with rights bit 8",
       12,
       3,
       {1002, 1001},
       {{"3", "1001"}, {"3", "1002"}},
       1,
       {{1001, "mine"}, {1002, "his"}}},
      {"kind 3: another id only", 4, 3, {1002}, {}, 1, {}},
      {"a kind nobody reads", 4, 4, {1, 2}, {}, 1, {}},
      {"repeated ids count once", 4, 2, {1, 1, 1}, {{"2", "1"}}, 1, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Sql("DELETE FROM subscribers");
    Subscribe(1001, r.type, 77);
    client_data c;
    c.uid = 1001;
    c.rights = r.rights;
    ASSERT_EQ(DB_subscribepm3(h_, &c, r.type, r.ids.data(), r.ids.size()), 0);
    EXPECT_EQ(Rows("SELECT type, id FROM subscribers WHERE kyvid=1001 ORDER BY type, id"), r.subs);
    std::vector<kyv_record> recs = Records(c.reply);
    ASSERT_EQ(recs.size(), r.records);
    if (recs.empty()) continue;
    EXPECT_EQ(Words(recs[0]), (std::vector<uint32_t>{kSelf, 0, 0, r.type, 0, 0}));
    EXPECT_EQ(Unpack(recs[0]), r.objects);
  }
  client_data c;
  c.uid = 1001;
  c.rights = 4;
  std::vector<uint32_t> many(KYV_DB_SUBSCRIBE_IDS_MAX + 1, 1);
  EXPECT_EQ(DB_subscribepm3(h_, &c, 2, many.data(), many.size()), -7);
  const uint32_t one = 1;
  c.cmd = C_FINISH;
  EXPECT_EQ(DB_subscribepm3(h_, &c, 2, &one, 1), -45);
}

TEST_F(MsgDbTest, Subscribepm3SplitsRecordsBelowTheLimit) {
  // Three objects of 400000 bytes: two fit one record body (at most
  // 1048596 - 64 bytes), the third opens the next.
  const size_t big = 400000;
  for (int id = 1; id <= 3; ++id) Object(2, id, 100, std::string(big, static_cast<char>('a' + id)));
  const std::vector<uint32_t> ids = {1, 2, 3};
  client_data c;
  c.uid = 1001;
  ASSERT_EQ(DB_subscribepm3(h_, &c, 2, ids.data(), ids.size()), 0);
  std::vector<kyv_record> recs = Records(c.reply);
  ASSERT_EQ(recs.size(), 2u);
  std::vector<std::pair<uint32_t, std::string>> first = Unpack(recs[0]), second = Unpack(recs[1]);
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 1u);
  // Each entry costs eight bytes more than its object, so two of them take 800016 bytes. A third
  // would make 1200024, above the 1048532 that one record body may hold.
  EXPECT_EQ(recs[0].data.size(), 2 * (8 + big));
  EXPECT_LE(recs[0].data.size(), 1048596u - 64u);
  EXPECT_EQ(first[0], std::make_pair(1u, std::string(big, 'b')));
  EXPECT_EQ(first[1], std::make_pair(2u, std::string(big, 'c')));
  EXPECT_EQ(second[0], std::make_pair(3u, std::string(big, 'd')));
  for (const kyv_record& r : recs) EXPECT_EQ(Words(r), (std::vector<uint32_t>{kSelf, 0, 0, 2, 0, 0}));

  // Objects that fill the limit exactly stay in one record; one byte more
  // splits.
  const size_t limit = 1048596 - 64;
  for (size_t extra : {size_t{0}, size_t{1}}) {
    SCOPED_TRACE(extra);
    // The two entries have 16 bytes of ids and lengths and 1000 bytes of the first object, so the
    // second gets 1048532 - 1016 = 1047516 bytes to reach the limit exactly. With one byte more it
    // has to move to a record of its own.
    const size_t second_len = limit - 2 * 8 - 1000 + extra;
    Sql("DELETE FROM presentity");
    Object(2, 1, 100, std::string(1000, 'x'));
    Object(2, 2, 100, std::string(second_len, 'y'));
    ASSERT_EQ(DB_subscribepm3(h_, &c, 2, ids.data(), 2), 0);
    EXPECT_EQ(Records(c.reply).size(), extra == 0 ? 1u : 2u);
  }
}

TEST_F(MsgDbTest, FetchSubscribersFollowsKindsServersAndGuids) {
  const std::string g1 = "0123456789ABCDEF0123456789ABCDEF";
  const std::string g2 = "FEDCBA9876543210FEDCBA9876543210";
  const std::string hostile = "x' OR '1'='1\\";
  for (int uid : {2001, 2002, 2005, 2006, 2007}) Online(uid, kSelf);
  Online(2003, 9);  // online through another server
  Online(2004, 0);  // offline
  Subscribe(2001, 1, 500);
  Subscribe(2001, 0x201, 500);
  Subscribe(2002, 0x101, 500);
  Subscribe(2003, 1, 500);
  Subscribe(2004, 1, 500);
  Subscribe(2005, 1, 501);
  Subscribe(2001, 0x508, 0);
  Subscribe(2002, 0x508, 77);
  Subscribe(2003, 0x508, 0);
  for (int uid : {2001, 2002, 2005, 2006, 2007}) Subscribe(uid, 0x509, 0);
  // User 2005 has two filters for the same type, so either guid must find it, and once. User 2006
  // subscribes to 0x509 but has a filter for 0x609 only, so no message of group 5 may reach it.
  Sql("INSERT INTO userguids (user_id, type, typepm, guid) VALUES (2001, 5, 0x509, '" + g1 + "'), (2002, 5, 0x509, '" +
      std::string(KYV_GUID_ANY) + "'), (2005, 5, 0x509, '" + g2 + "'), (2005, 5, 0x509, '" + g1 +
      "'), (2006, 6, 0x609, '" + g1 + "'), (2007, 5, 0x509, " + Lit(hostile) + ")");
  Subscribe(2001, 3, 600);
  Subscribe(2002, 3, 601);
  Subscribe(2005, 0x103, 600);
  struct Row {
    const char* name;
    uint32_t type, id;
    std::string guid;
    Ids want;
  };
  // A status of type 1 looks at each kind-1 type of the user: 2001 is subscribed through 1 and
  // 0x201 but is listed once, and 2002 comes in through 0x101. 2003 is online at another server
  // and 2004 is offline, so neither is listed. For kind 8 the id is ignored, which is why 123
  // finds the subscriptions to 0 and 77.
  const Row rows[] = {
      {"status: every kind-1 type, once", 1, 500, "", {2001, 2002}},
      {"a status type of a group: exactly it", 0x101, 500, "", {2002}},
      {"kind 8: any id", 0x508, 123, "", {2001, 2002}},
      {"kind 9 with a guid", 0x509, 0, g1, {2001, 2002, 2005}},
      {"kind 9 with another guid", 0x509, 0, g2, {2002, 2005}},
      {"kind 9 with the all-zero guid", 0x509, 0, KYV_GUID_NONE, {2001, 2002, 2005, 2007}},
      {"kind 9 with an unknown guid", 0x509, 0, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", {2002}},
      {"kind 9 with quotes in the guid", 0x509, 0, hostile, {2002, 2007}},
      {"other kinds: exactly type and id", 3, 600, "", {2001}},
      {"the same id of another type", 0x103, 600, "", {2005}},
      {"nobody", 3, 999, "", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The list starts with a stranger in it, to show that the call replaces the contents and does
    // not append.
    Ids got = {42};
    ASSERT_EQ(db_fetch_subscribers(&got, h_, nullptr, r.type, r.id, r.guid), 0);
    EXPECT_EQ(got, r.want);
  }
}

TEST_F(MsgDbTest, ProducePmNumbersNoticesFromTheCounter) {
  Online(2001, kSelf);
  Online(2002, kSelf);
  Subscribe(2001, 3, 600);
  Subscribe(2002, 1, 600);
  // The counter is shared by the process, so it is set to a known value; a notice takes the
  // current number and moves the counter on by one.
  kyv_ipm_msgno.store(50);
  client_data c;
  c.uid = 600;
  ASSERT_EQ(DB_produce_pm(h_, &c, 600, 3, 1234, "list", 4), 0);
  ASSERT_EQ(c.sub_record.size(), KYV_RECORD_HEADER + 4);
  std::vector<uint32_t> w;
  for (int i = 0; i < 6; ++i) w.push_back(kyv_get_u32(c.sub_record.data() + 4 * i));
  // The words of a notice are server, number, the user the object belongs to, type, change time
  // and 0; the object's bytes follow.
  EXPECT_EQ(w, (std::vector<uint32_t>{kSelf, 50, 600, 3, 1234, 0}));
  EXPECT_EQ(c.sub_record.substr(KYV_RECORD_HEADER), "list");
  // User 2002 is subscribed to the same id under type 1 and must not get a change of type 3.
  EXPECT_EQ(c.sub_recipients, (Ids{2001}));
  EXPECT_EQ(kyv_ipm_msgno.load(), 51u);

  // Time 0 is the clock; the next notice takes the next number.
  const int64_t before = Now();
  ASSERT_EQ(DB_produce_pm(h_, &c, 600, 1, 0, nullptr, 0), 0);
  ASSERT_EQ(c.sub_record.size(), KYV_RECORD_HEADER);
  EXPECT_EQ(kyv_get_u32(c.sub_record.data() + 4), 51u);
  EXPECT_GE(static_cast<int64_t>(kyv_get_u32(c.sub_record.data() + 16)), before);
  EXPECT_LE(static_cast<int64_t>(kyv_get_u32(c.sub_record.data() + 16)), Now());
  EXPECT_EQ(c.sub_recipients, (Ids{2002}));
  EXPECT_EQ(kyv_ipm_msgno.load(), 52u);

  // Nobody to tell: the notice is cleared and no number is taken.
  ASSERT_EQ(DB_produce_pm(h_, &c, 601, 3, 1234, "x", 1), 0);
  // The connection still held the notice of the call before. If it were left there, those bytes
  // would be sent for a change that nobody follows.
  EXPECT_TRUE(c.sub_record.empty());
  EXPECT_TRUE(c.sub_recipients.empty());
  EXPECT_EQ(kyv_ipm_msgno.load(), 52u);
}

}  // namespace

namespace {

// ---- Information messages ------------------------------------------------------

TEST_F(MsgDbTest, SaveInfoTakesTheClassAndKeepsTheFirstCopy) {
  struct Row {
    const char* name;
    std::string body;
    const char* qt;
  };
  // The class is the top byte of the first word, so a body of fewer than four bytes has none and
  // is stored as class 0. Class 255 checks that the byte is not read as a negative number.
  const Row rows[] = {
      {"empty body", "", "0"},
      {"three bytes", std::string("\x01\x01\x00", 3), "0"},
      {"class from the top byte", InfoBody(7, {1, 2}), "7"},
      {"class 255", InfoBody(255), "255"},
      {"delete message", InfoBody(24, {0, 4, 9}), "24"},
  };
  uint32_t msgno = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ++msgno;
    const uint32_t hdr[6] = {9, msgno, 1001, 300, 5000, 60};
    ASSERT_EQ(DB_save_info(h_, nullptr, hdr, "", r.body.data(), r.body.size()), 0);
    EXPECT_EQ(Rows("SELECT type, kyvid, timerecv, timealive, HEX(data), qt, delete_date, guid FROM infomsg WHERE "
                   "serverid=9 AND msgno=" +
                   N(msgno)),
              (Table{{"300", "1001", "5000", "60", Hex(r.body), r.qt, "0", ""}}));
  }
  const std::string guid = "0123456789ABCDEF0123456789ABCDEF";
  // The same server and number with another sender, group, guid and body: the call returns 0 and
  // the stored row keeps its first contents, including the empty guid.
  const uint32_t hdr[6] = {9, 1, 1009, 301, 6000, 61};
  ASSERT_EQ(DB_save_info(h_, nullptr, hdr, guid, "x", 1), 0);
  EXPECT_EQ(Rows("SELECT type, kyvid, data, guid FROM infomsg WHERE serverid=9 AND msgno=1"),
            (Table{{"300", "1001", "", ""}}));
  const uint32_t hdr2[6] = {9, 50, 1009, 301, 6000, 61};
  ASSERT_EQ(DB_save_info(h_, nullptr, hdr2, guid, "x", 1), 0);
  EXPECT_EQ(Value("SELECT guid FROM infomsg WHERE msgno=50"), guid);
}

class InfoTest : public MsgDbTest {
 protected:
  void SetUp() override {
    MsgDbTest::SetUp();
    if (HasFatalFailure()) return;
    now_ = Now();
    // The right 0x2000 lets a user read a group and 0x0001 only post to it, so 1001 can read 200
    // but not 201. The sets name their member groups in typegroup: 40002 covers 200 and 60, and
    // 40001 has no members. In userguids the type 51209 is 200 * 256 + 9, the kind for messages
    // with a guid.
    Sql("INSERT INTO userinfomsgr (kyvid, type, right_) VALUES (1001, 200, 0x2000), (1001, 201, 0x0001),"
        " (1002, 200, 0x2000);"
        "INSERT INTO typegroup (typegroup, type) VALUES (40000, 201), (40002, 200), (40002, 60);"
        "INSERT INTO userguids (user_id, type, typepm, guid) VALUES (1002, 200, 51209, '" +
        g1_ + "')");
  }
  std::vector<uint32_t> Numbers(const client_data& c) {
    std::vector<uint32_t> out;
    for (const kyv_record& r : Records(c.reply)) out.push_back(r.w[1]);
    return out;
  }
  int64_t now_ = 0;
  const std::string g1_ = "0123456789ABCDEF0123456789ABCDEF";
};

TEST_F(InfoTest, GetinfoTimeIsStrictAndAliveOnlyUnlessPrivileged) {
  Info(4, 1, 200, 1001, now_ - 100, 1000, "one");
  Info(4, 2, 200, 1003, now_ - 50, 10, "two");  // expired
  Info(4, 3, 200, 1003, now_ - 50, 1000, "three");
  Info(4, 4, 200, 1003, now_ - 40, 1000, "four", g1_);
  Info(4, 5, 60, 1003, now_ - 45, 1000, "five");
  Info(4, 6, 201, 1003, now_ - 30, 1000, "six");
  struct Row {
    const char* name;
    int uid, rights, number;
    int64_t since;
    int rc;
    std::vector<uint32_t> want;
  };
  // Message 2 was received 50 s ago with 10 s to live and is shown to the privileged reader alone.
  // A since equal to message 1's time leaves it out, and one second earlier brings it in. Message
  // 4 has a guid, so 1001, who has no filter, does not get it, not even with the privileged right;
  // 1002, whose filter names that guid, gets it and none of those without one.
  const Row rows[] = {
      {"a group", 1001, 1, 200, 0, 0, {1, 3}},
      {"privileged: expired ones too", 1001, 0x81, 200, 0, 0, {1, 2, 3}},
      {"since equal to a time received", 1001, 1, 200, now_ - 100, 0, {3}},
      {"since one second earlier", 1001, 1, 200, now_ - 101, 0, {1, 3}},
      {"a set of groups", 1001, 1, 40002, 0, 0, {1, 3, 5}},
      {"a built-in group without messages", 1001, 1, 99, 0, 0, {}},
      {"a group with the post right only", 1001, 1, 201, 0, -3, {}},
      {"a set of groups without the read right", 1001, 1, 40000, 0, -3, {}},
      {"a set without members", 1001, 1, 40001, 0, -9, {}},
      {"a user with a guid filter", 1002, 1, 200, 0, 0, {4}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    client_data c;
    c.uid = r.uid;
    c.rights = r.rights;
    ASSERT_EQ(DB_getinfo_time(h_, &c, r.number, static_cast<int32_t>(r.since)), r.rc);
    if (r.rc == 0) {
      EXPECT_EQ(Numbers(c), r.want);
    }
  }
  // Record words: server, number, sender, group, time received, time-alive.
  client_data c;
  c.uid = 1001;
  c.rights = 1;
  ASSERT_EQ(DB_getinfo_time(h_, &c, 200, 0), 0);
  std::vector<kyv_record> recs = Records(c.reply);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(Words(recs[0]), (std::vector<uint32_t>{4, 1, 1001, 200, static_cast<uint32_t>(now_ - 100), 1000}));
  EXPECT_EQ(recs[0].data, "one");
}

TEST_F(InfoTest, GetinfoQueueAddsTheOtherServersForOrdinaryUsers) {
  for (int s = 1; s <= 20; ++s) {
    Sql("INSERT INTO serverinfo (serverid) VALUES (" + N(s) + ")");
    // The receive time grows with server and number, (1, 2) at 12 before (2, 1) at 21, so sorting
    // the expected pairs gives the order in which the records come.
    for (uint32_t n = 1; n <= 2; ++n) Info(s, n, 200, 1003, now_ - 1000 + s * 10 + n, 100000, "m");
  }
  using Got = std::vector<std::pair<int, int>>;
  auto span = [](int from, int to, Got extra) {
    Got out = std::move(extra);
    for (int s = from; s <= to; ++s)
      for (int n = 1; n <= 2; ++n) out.push_back({s, n});
    std::sort(out.begin(), out.end());
    return out;
  };
  std::vector<kyv_msg_pair> fifteen, sixteen;
  for (uint32_t s = 1; s <= 16; ++s) {
    if (s <= 15) fifteen.push_back({s, 1});
    sixteen.push_back({s, 1});
  }
  // For an ordinary user the servers not named are added in number order until there are 16.
  // Fifteen named ones leave room for server 16 alone, whose two messages come whole, while each
  // named server gives its number 2. Servers 17 to 20 do not fit.
  Got fifteen_want = span(16, 16, {});
  for (int s = 1; s <= 15; ++s) fifteen_want.push_back({s, 2});
  std::sort(fifteen_want.begin(), fifteen_want.end());
  // Naming server 3 brings 1 and 2 and then 4 to 16, fifteen added servers, and from server 3
  // itself what lies above number 1.
  Got one_want = span(1, 2, {{3, 2}});
  Got rest = span(4, 16, {});
  one_want.insert(one_want.end(), rest.begin(), rest.end());
  std::sort(one_want.begin(), one_want.end());
  struct Row {
    const char* name;
    int rights, number;
    std::vector<kyv_msg_pair> pairs;
    int rc;
    Got want;
  };
  const Row rows[] = {
      {"no pairs", 1, 200, {}, -7, {}},
      {"sixteen servers", 0x81, 200, sixteen, -7, {}},
      {"ordinary user naming one server", 1, 200, {{3, 1}}, 0, one_want},
      {"privileged user naming one server", 0x81, 200, {{3, 1}}, 0, {{3, 2}}},
      {"a repeated server keeps its lower number", 0x81, 200, {{3, 1}, {3, 0}}, 0, {{3, 1}, {3, 2}}},
      {"ordinary user naming fifteen servers", 1, 200, fifteen, 0, fifteen_want},
      {"a group without the read right", 1, 201, {{3, 1}}, -3, {}},
  };
  LogCapture log;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    client_data c;
    c.uid = 1001;
    c.rights = r.rights;
    ASSERT_EQ(DB_getinfo_queue(h_, &c, r.number, r.pairs.data(), r.pairs.size()), r.rc);
    if (r.rc != 0) continue;
    Got got;
    for (const kyv_record& rec : Records(c.reply))
      got.push_back({static_cast<int>(rec.w[0]), static_cast<int>(rec.w[1])});
    EXPECT_EQ(got, r.want);  // time received grows with server and number
  }
  EXPECT_EQ(log.Count("ERROR: qcount==0"), 1);
  EXPECT_EQ(log.Count("ERROR: qcount>MAXSERV"), 3);  // sixteen named once, two lists filled up
  // This text contains the shorter one counted above, so its two lines are part of those three.
  // They come from the two ordinary users whose lists were filled up to the limit.
  EXPECT_EQ(log.Count("ERROR: qcount>MAXSERV (2)"), 2);
  EXPECT_EQ(log.Count("CLIENT_ERROR: double server in C_GETINFON"), 1);
  client_data c;
  c.uid = 1001;
  std::vector<kyv_msg_pair> many(KYV_DB_LIST_MAX + 1, kyv_msg_pair{3, 1});
  EXPECT_EQ(DB_getinfo_queue(h_, &c, 200, many.data(), many.size()), -7);
}

TEST_F(MsgDbTest, PostinfoNoticeRewritesTheTypeWord) {
  const std::string g1 = "0123456789ABCDEF0123456789ABCDEF";
  Online(2001, kSelf);
  Online(2002, kSelf);
  Subscribe(2001, 0x508, 0);
  Subscribe(2001, 0x509, 0);
  Subscribe(2002, 0x509, 0);
  Sql("INSERT INTO userguids (user_id, type, typepm, guid) VALUES (2001, 5, 0x509, '" + g1 + "')");
  struct Row {
    const char* name;
    uint32_t group;
    std::string guid;
    uint32_t type;
    Ids receivers;
  };
  const Row rows[] = {
      {"no guid: kind 8", 5, "", 0x508, {2001}},
      {"a guid: kind 9", 5, g1, 0x509, {2001}},
      {"a guid nobody filters for", 5, "FEDCBA9876543210FEDCBA9876543210", 0x509, {}},
      {"a group without subscribers", 6, "", 0x608, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    client_data c;
    // Leftovers of an earlier notice, which the call has to replace, or clear when there are no
    // receivers.
    c.sub_record = "stale";
    c.sub_recipients = {1};
    uint32_t hdr[6] = {kSelf, 10, 1001, r.group, 1000, 60};
    ASSERT_EQ(DB_produce_ipm_postinfo(h_, &c, hdr, r.guid, "body", 4), 0);
    // The caller's header is changed in place: the group 5 becomes 5 * 256 + 8 = 0x508 without a
    // guid and 0x509 with one. This happens also when nobody is subscribed.
    EXPECT_EQ(hdr[3], r.type);
    EXPECT_EQ(c.sub_recipients, r.receivers);
    if (r.receivers.empty()) {
      EXPECT_TRUE(c.sub_record.empty());
      continue;
    }
    std::string want;
    // The expected record is built from the header after the call, so it has to carry the
    // rewritten type word and not the group.
    for (uint32_t w : hdr) kyv_put_u32(want, w);
    EXPECT_EQ(c.sub_record, want + "body");
  }
}

// Logins coming online together: each status reaches exactly its own
// subscribers among the users online at this server, whatever the other
// statuses of the group are (a status of group 0 reaches the subscribers of
// every status type of its user, one of another group only its own type's),
// and every status is stored.
TEST_F(MsgDbTest, OnlineGroupGivesEachStatusItsOwnSubscribers) {
  for (int uid = 2001; uid <= 2005; ++uid) Online(uid, kSelf);
  Online(2006, kSelf + 1);
  Subscribe(2001, 1, 3001);      // group 0's own type
  Subscribe(2002, 0x101, 3001);  // group 0 reaches every status type
  Subscribe(2003, 1, 3002);      // 3002's status is of group 1: not this type
  Subscribe(2004, 0x101, 3002);
  Subscribe(2005, 0x201, 3002);  // another group
  Subscribe(2005, 0x201, 3003);
  Subscribe(2006, 1, 3001);      // online at another server
  Subscribe(2003, 0x101, 3999);  // a user not in the group
  struct Row {
    int uid;
    uint32_t type;
    Ids receivers;
  };
  const Row rows[] = {
      {3001, 1, {2001, 2002}},
      {3002, 0x101, {2004}},
      {3003, 0x201, {2005}},
  };
  // Both lists are sized once, because the rows keep pointers to the connections and growing the
  // list could move them.
  std::vector<client_data> conns(std::size(rows));
  std::vector<kyv_online_row> online(std::size(rows));
  const std::string data = "OnLine";
  for (size_t i = 0; i < std::size(rows); ++i) {
    conns[i].uid = rows[i].uid;
    conns[i].rnd = 500 + static_cast<uint32_t>(i);
    conns[i].build = 7;
    online[i].c = &conns[i];
    const uint32_t hdr[6] = {0, 0, static_cast<uint32_t>(rows[i].uid), rows[i].type, 1000, 0};
    std::copy(std::begin(hdr), std::end(hdr), online[i].hdr);
    online[i].data = data.data();
    online[i].len = data.size();
  }
  ASSERT_EQ(DB_online_group(h_, online.data(), online.size()), 0);
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].uid);
    EXPECT_EQ(online[i].receivers, rows[i].receivers);
    EXPECT_FALSE(online[i].waiting);
    EXPECT_EQ(Value("SELECT data FROM presentity WHERE id=" + N(rows[i].uid) + " AND type=" + N(rows[i].type)), data);
    // The online mark is the connection's own rnd, 500 and up here, so the rows set to 77 by
    // Online would not pass.
    EXPECT_EQ(Value("SELECT is_online FROM user_online WHERE user_id=" + N(rows[i].uid)), N(500 + static_cast<int>(i)));
  }
}

// ---- Counters --------------------------------------------------------------

class CounterTest : public MsgDbTest {
 protected:
  // A message as postinfo stores and applies it (group in the header).
  void Post(uint32_t msgno, int group, uint32_t time, const std::string& body, const std::string& guid = "") {
    uint32_t hdr[6] = {kSelf, msgno, 1001, static_cast<uint32_t>(group), time, 100000};
    ASSERT_EQ(DB_save_info(h_, nullptr, hdr, guid, body.data(), body.size()), 0);
    // The row is stored with the bare group, while the counters expect the type form, 0x508 or
    // 0x509 for group 5. The message has to be stored first, because a delete message also changes
    // its own row when it takes over the guid of its target.
    hdr[3] = static_cast<uint32_t>(group) * 256 + (guid.empty() ? 8 : 9);
    ASSERT_EQ(DB_produce_qt(h_, nullptr, hdr, body.data(), body.size()), 0);
  }
};

TEST_F(CounterTest, MessagesAndDeletesKeepTheCounts) {
  kyv_conf.count_qt = 1;
  const std::string g1 = "0123456789ABCDEF0123456789ABCDEF";
  const std::vector<Qt> c7_2 = {{7, 2, 1010, 1010, 1010}};
  const std::vector<Qt> two = {{7, 2, 1010, 1010, 1010}, {9, 1, 1020, 1020, 1020}};
  const std::vector<Qt> deleted = {{7, 1, 1010, 1010, 1030}, {9, 1, 1020, 1020, 1020}};
  struct Step {
    const char* name;
    uint32_t msgno, time;
    std::string body, guid;
    std::vector<Qt> want;
    const char* date;
  };
  // Step four names message 1, of class 7: its count goes from 2 to 1 and its change time to 1030,
  // while alive and add stay at 1010, the time of message 2. Deleting it again finds it deleted
  // and leaves even the date alone. The format marks that are counted here, 0x0101, 0x0201 and
  // 0x0301, have 1 in the low byte; 0x0102 does not and is left out.
  const Step steps[] = {
      {"a new class creates both objects", 1, 1000, InfoBody(7), g1, {{7, 1, 1000, 1000, 1000}}, "1000"},
      {"the same class again", 2, 1010, InfoBody(7, {}, 0x0201), "", c7_2, "1010"},
      {"another class appends", 3, 1020, InfoBody(9, {}, 0x0301), "", two, "1020"},
      {"a delete lowers its target's class once", 4, 1030, InfoBody(24, {0, kSelf, 1}), "", deleted, "1030"},
      {"deleting it again changes nothing", 5, 1040, InfoBody(24, {0, kSelf, 1}), "", deleted, "1030"},
      {"a delete message under 16 bytes", 6, 1050, InfoBody(24, {0, kSelf}), "", deleted, "1030"},
      {"a delete message naming no server", 7, 1060, InfoBody(24, {0, 0, 2}), "", deleted, "1030"},
      {"a delete message naming no number", 8, 1065, InfoBody(24, {0, kSelf, 0}), "", deleted, "1030"},
      {"a format mark not counted", 9, 1070, InfoBody(7, {}, 0x0102), "", deleted, "1030"},
      {"a body under 4 bytes", 10, 1075, "\x01\x01\x07", "", deleted, "1030"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    Post(s.msgno, 5, s.time, s.body, s.guid);
    EXPECT_EQ(Counters(5), s.want);
    EXPECT_EQ(CounterText(5), QtText(s.want));
    EXPECT_EQ(CounterTime(5, 0), s.date);
    EXPECT_EQ(CounterTime(5, 1), s.date);
  }
  // The target keeps its first delete time; the delete message took its
  // guid, the second one (whose target was gone) did not.
  EXPECT_EQ(Rows("SELECT msgno, delete_date, guid FROM infomsg WHERE msgno IN (1, 4, 5) ORDER BY msgno"),
            (Table{{"1", "1030", g1}, {"4", "0", g1}, {"5", "0", ""}}));
  EXPECT_EQ(Value("SELECT flag FROM presentity WHERE type=0x507 AND id=0"), "2");

  // A delete message does not reach into another group.
  Post(20, 6, 1080, InfoBody(7));
  // The target, message 20, is stored in group 6 and the delete message is posted in group 5, so
  // neither the message nor the counters of either group change.
  Post(21, 5, 1090, InfoBody(24, {0, kSelf, 20}));
  EXPECT_EQ(Value("SELECT delete_date FROM infomsg WHERE msgno=20"), "0");
  EXPECT_EQ(Counters(6), (std::vector<Qt>{{7, 1, 1080, 1080, 1080}}));
  EXPECT_EQ(Counters(5), deleted);

  // Rebuilding from the stored messages gives the same counters (the
  // messages the counters never took are left out of it).
  Sql("DELETE FROM infomsg WHERE msgno IN (9, 10)");
  // The stored counters are blanked, so equal values after the rebuild can come only from the
  // messages.
  Sql("UPDATE presentity SET data='' WHERE (type & 255)=7");
  ASSERT_EQ(db_qt_init(h_), 0);
  EXPECT_EQ(Counters(5), deleted);
  EXPECT_EQ(CounterText(5), QtText(deleted));
  EXPECT_EQ(CounterTime(5, 0), "1030");
  EXPECT_EQ(Counters(6), (std::vector<Qt>{{7, 1, 1080, 1080, 1080}}));

  // Class 0 is counted as it comes.
  Post(30, 5, 1100, InfoBody(0));
  // Counting message by message takes class 0 like any other and appends it at the end. A rebuild
  // leaves class 0 out, as the test of db_qt_init shows.
  EXPECT_EQ(Counters(5).back(), (Qt{0, 1, 1100, 1100, 1100}));
}

TEST_F(CounterTest, CountingOffLeavesEverythingAlone) {
  kyv_conf.count_qt = 0;
  kyv_conf.kyvadtypes = {5};
  Post(1, 5, 1000, InfoBody(7));
  Post(2, 5, 1010, InfoBody(24, {0, kSelf, 1}));
  Post(3, 5, 1020, InfoBody(40, {0x00640000}));
  EXPECT_EQ(Value("SELECT COUNT(*) FROM presentity"), "0");
  // The class is still saved with the message while counting is off, so the counters can be
  // rebuilt from these rows later. The delete message leaves its target without a delete date.
  EXPECT_EQ(Rows("SELECT msgno, qt, delete_date FROM infomsg ORDER BY msgno"),
            (Table{{"1", "7", "0"}, {"2", "24", "0"}, {"3", "40", "0"}}));
}

TEST_F(CounterTest, QtChangeNeverGoesBelowZeroOrBackInTime) {
  struct Row {
    const char* name;
    int cls, change;
    uint32_t time;
    std::vector<Qt> want;  // empty: no objects
    const char* date;
  };
  // The rows run one after another on the counters of group 8. Taking 5 from a count of 1 gives 0
  // and moves the change time to 600, and the removal at 400 then leaves 600 in place. Removing
  // from class 4, which has no entry, creates none but still moves the date of both objects to
  // 800.
  const Row rows[] = {
      {"no change writes nothing", 3, 0, 500, {}, ""},
      {"a removal without counters writes nothing", 3, -1, 500, {}, ""},
      {"the first addition", 3, 1, 500, {{3, 1, 500, 500, 500}}, "500"},
      {"a removal below zero stops at zero", 3, -5, 600, {{3, 0, 500, 500, 600}}, "600"},
      {"an older removal keeps the later change", 3, -1, 400, {{3, 0, 500, 500, 600}}, "600"},
      {"additions count up", 3, 2, 700, {{3, 2, 700, 700, 700}}, "700"},
      {"a removal of a class without an entry", 4, -1, 800, {{3, 2, 700, 700, 700}}, "800"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(db_qt_change(h_, nullptr, 8, r.cls, r.change, r.time), 0);
    EXPECT_EQ(Counters(8), r.want);
    EXPECT_EQ(CounterTime(8, 0), r.date);
    EXPECT_EQ(CounterTime(8, 1), r.date);
    if (!r.want.empty()) {
      EXPECT_EQ(CounterText(8), QtText(r.want));
    }
  }
}

TEST_F(CounterTest, InitRebuildsEveryGroup) {
  Info(4, 1, 5, 1001, 100, 1000, InfoBody(7), "", 7);
  Info(4, 2, 5, 1001, 300, 1000, InfoBody(7), "", 7);
  Info(4, 3, 5, 1001, 400, 1000, InfoBody(7), "", 7, 450);  // deleted
  Info(4, 4, 5, 1001, 200, 1000, InfoBody(9), "", 9);
  Info(4, 5, 5, 1001, 500, 1000, InfoBody(24), "", 24);     // delete messages are not counted
  Info(4, 6, 5, 1001, 600, 1000, InfoBody(0), "", 0);       // nor class 0
  Info(4, 7, 6, 1001, 100, 1000, InfoBody(7), "", 7, 150);  // only deleted ones: no counters
  std::string many = "INSERT INTO infomsg (serverid, msgno, type, qt, timerecv) VALUES ";
  // One message for each class from 1 to 258, received at 1000 + class, so an entry's times show
  // which message it came from.
  for (int q = 1; q <= 258; ++q) many.append(q == 1 ? "" : ",").append(db_fmt("(5, %d, 7, %d, %d)", q, q, 1000 + q));
  Sql(many);
  // Group 37, 0x25, has no messages. Its two counter objects are left from before and must be
  // removed, while id 2 of the same type is not a counter object and has to stay.
  Object(0x2507, 0, 1, "stale");
  Object(0x2507, 1, 1, "stale");
  Object(0x2507, 2, 1, "kept");

  LogCapture log;
  ASSERT_EQ(db_qt_init(h_), 0);
  // Class 7 has living messages of 100 and 300 and one of 400 deleted at 450. The count is 2,
  // alive is 300, add is 400 because deleted messages still count for it, and change is the
  // deletion at 450.
  const std::vector<Qt> want5 = {{7, 2, 300, 400, 450}, {9, 1, 200, 200, 200}};
  EXPECT_EQ(Counters(5), want5);
  EXPECT_EQ(CounterText(5), QtText(want5));
  EXPECT_EQ(CounterTime(5, 0), "450");
  EXPECT_EQ(CounterTime(5, 1), "450");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM presentity WHERE type=0x607"), "0");
  EXPECT_EQ(Rows("SELECT id, data FROM presentity WHERE type=0x2507"), (Table{{"2", "kept"}}));
  // 257 classes (1..258 without 24): the last one is dropped.
  std::vector<Qt> got7 = Counters(7);
  ASSERT_EQ(got7.size(), 256u);
  EXPECT_EQ(got7.front(), (Qt{1, 1, 1001, 1001, 1001}));
  EXPECT_EQ(got7.back(), (Qt{257, 1, 1257, 1257, 1257}));
  EXPECT_EQ(log.Count("ERROR: too many qt in type 7, erase last qt 258"), 1);
  // A second run gives the same.
  ASSERT_EQ(db_qt_init(h_), 0);
  EXPECT_EQ(Counters(5), want5);
  // Two objects each for groups 5 and 7 and the kept object of id 2 make five, so the second run
  // added no duplicates.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM presentity WHERE (type & 255)=7"), "5");
}

TEST_F(CounterTest, PeriodicStepSavesTheNumberAndExpiresEachMessageOnce) {
  Sql("UPDATE lastmsgno SET msgno=5");
  // A counter of 0 means that no number has been set yet, and the stored 5 must not be overwritten
  // with it.
  kyv_info_msgno.store(0);
  ASSERT_EQ(DB_update_qt_pm(h_), 0);
  EXPECT_EQ(Value("SELECT msgno FROM lastmsgno"), "5");
  kyv_info_msgno.store(77);
  ASSERT_EQ(DB_update_qt_pm(h_), 0);
  EXPECT_EQ(Value("SELECT msgno FROM lastmsgno"), "77");

  const int64_t now = Now();
  Info(4, 1, 5, 1001, now - 100, 1000, InfoBody(7), "", 7);
  Info(4, 2, 5, 1001, now - 200, 1000, InfoBody(7), "", 7);
  Info(4, 3, 5, 1001, now - 5000, 10, InfoBody(7), "", 7);       // expired
  Info(4, 4, 5, 1001, now - 4000, 10, InfoBody(7), "", 7);       // expired
  Info(4, 5, 5, 1001, now - 3000, 10, InfoBody(9), "", 9);       // expired
  Info(4, 6, 5, 1001, now - 3000, 10, InfoBody(7), "", 7, 123);  // deleted before
  Info(4, 7, 5, 1001, now - 3000, 10, InfoBody(24), "", 24);     // a delete message
  ASSERT_EQ(db_qt_init(h_), 0);
  ASSERT_EQ(Counters(5).size(), 2u);
  // The rebuild goes by the delete date and not by the time-alive: the two expired messages of
  // class 7 are still counted beside the two living ones, and message 6, deleted before, is not.
  EXPECT_EQ(Counters(5)[0].count, 4u);

  {
    SCOPED_TRACE("counting off");
    kyv_conf.count_qt = 0;
    ASSERT_EQ(DB_update_qt_pm(h_), 0);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM infomsg WHERE delete_date<>0"), "1");
    EXPECT_EQ(Counters(5)[0].count, 4u);
  }
  kyv_conf.count_qt = 1;
  const int64_t before = Now();
  ASSERT_EQ(DB_update_qt_pm(h_), 0);
  const int64_t after = Now();
  std::vector<Qt> got = Counters(5);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].cls, 7u);
  EXPECT_EQ(got[0].count, 2u);
  // After the expiry the newest living message of class 7 is the one received 100 s ago.
  EXPECT_EQ(got[0].alive, static_cast<uint32_t>(now - 100));
  EXPECT_GE(static_cast<int64_t>(got[0].change), before);
  EXPECT_LE(static_cast<int64_t>(got[0].change), after);
  EXPECT_EQ(got[1].cls, 9u);
  // The class keeps its entry with a count of 0 when its last message expires; a rebuild drops it,
  // see the end of the test.
  EXPECT_EQ(got[1].count, 0u);
  EXPECT_EQ(CounterTime(5, 0), N(got[0].change));
  EXPECT_EQ(CounterText(5), QtText(got));
  Table marks = Rows("SELECT msgno, delete_date FROM infomsg ORDER BY msgno");
  ASSERT_EQ(marks.size(), 7u);
  for (int i : {0, 1, 6}) EXPECT_EQ(marks[i][1], "0") << marks[i][0];
  // The expired messages get the same time as delete date that the counters show as change time,
  // so a later rebuild from the rows gives the same value.
  for (int i : {2, 3, 4}) EXPECT_EQ(marks[i][1], N(got[0].change)) << marks[i][0];
  EXPECT_EQ(marks[5][1], "123");

  // The next pass finds nothing new; a rebuild agrees.
  ASSERT_EQ(DB_update_qt_pm(h_), 0);
  // The delete date marks a message as already taken out, so a second pass must not lower the
  // counts again.
  EXPECT_EQ(Counters(5), got);
  ASSERT_EQ(db_qt_init(h_), 0);
  EXPECT_EQ(Counters(5)[0].count, 2u);
  EXPECT_EQ(Counters(5).size(), 1u);  // class 9 has no live message left
}

// ---- Escaping -----------------------------------------------------------------

TEST_F(MsgDbTest, HostileBytesInBodiesAndGuidsStayData) {
  const std::string body = Hostile();
  {
    SCOPED_TRACE("personal message body");
    const uint32_t hdr[6] = {7, 1, 1002, 4, 5000, 60};
    ASSERT_EQ(DB_save_im(h_, nullptr, 1001, hdr, body.data(), body.size(), kyv_status_entry{7, 1, 8, 1, 1}), 0);
    EXPECT_EQ(Value("SELECT HEX(data) FROM ipm WHERE msgno=1"), Hex(body));
    client_data c;
    c.uid = 1002;
    ASSERT_EQ(DB_gethistory_time(h_, &c, 4, 0), 0);
    std::vector<kyv_record> recs = Records(c.reply);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].data, body);
  }
  // The length 24 takes the zero byte in with the text, and the two characters after it are
  // wildcards of LIKE, which must be stored like ordinary ones.
  const std::string guid = std::string("'\\\"; DROP TABLE ipm; --\0", 24) + "%_";
  {
    SCOPED_TRACE("information message body and guid");
    const uint32_t hdr[6] = {7, 1, 1001, 5, 5000, 60};
    ASSERT_EQ(DB_save_info(h_, nullptr, hdr, guid, body.data(), body.size()), 0);
    EXPECT_EQ(Rows("SELECT HEX(data), HEX(guid) FROM infomsg WHERE msgno=1"), (Table{{Hex(body), Hex(guid)}}));
  }
  {
    SCOPED_TRACE("a guid read back from the database");
    kyv_conf.count_qt = 1;
    // The bytes are inserted through Lit and come back from the database unescaped. The delete
    // message takes over its target's guid, so the server has to escape them once more when it
    // writes them into the row of message 3.
    const std::string stored = "'\\\"" + std::string(29, 'A');  // 32 characters
    Info(7, 2, 5, 1001, 5000, 60, InfoBody(3), stored, 3);
    const std::string del = InfoBody(24, {0, 7, 2});
    const uint32_t hdr[6] = {7, 3, 1001, 5, 5001, 60};
    ASSERT_EQ(DB_save_info(h_, nullptr, hdr, "", del.data(), del.size()), 0);
    // The row was stored with the bare group 5, and the counters get the same header with the type
    // word 0x508, as Post does it.
    const uint32_t typed[6] = {7, 3, 1001, 0x508, 5001, 60};
    ASSERT_EQ(DB_produce_qt(h_, nullptr, typed, del.data(), del.size()), 0);
    EXPECT_EQ(Value("SELECT HEX(guid) FROM infomsg WHERE msgno=3"), Hex(stored));
    EXPECT_EQ(Value("SELECT delete_date FROM infomsg WHERE msgno=2"), "5001");
  }
  {
    SCOPED_TRACE("object bytes");
    client_data c;
    c.uid = 1001;
    const uint32_t hdr[6] = {7, 0, 1001, 3, 100, 0};
    ASSERT_EQ(DB_save_pm(h_, &c, hdr, body.data(), body.size(), 1), 0);
    const kyv_pm_item item{3, 1001, 0};
    ASSERT_EQ(DB_getpm(h_, &c, &item, 1), 0);
    std::vector<kyv_record> recs = Records(c.reply);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].data, body);
  }
  // The first block stored the one personal message. A count of 1 shows that the table is still
  // there and that none of the later texts ran as a statement.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM ipm"), "1");
}

}  // namespace
