// The directory job's records and the handling of pushed records, against
// the web tables on a private MariaDB (no server: what goes to the server
// is read from the outgoing queue).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "catalogue/CatalogRecords.h"
#include "dispatch/admin.h"
#include "dispatch/dispatch.h"
#include "dispatch/jobs.h"
#include "dispatch/queue.h"
#include "dispatch/webusers.h"
#include "protocol/commands.h"
#include "dispatch/tests/web_db_fixture.h"
#include "protocol/wire.h"

namespace {

// Checks both directions between the server and the web tables. Pushed records are built byte by
// byte, handed to process_server_record() through Apply(), and judged by the rows they leave in
// the database. The other way, rows describing a change go through ad_dispatch() or
// ad_register_step(), and the result is read from the outgoing queue. The queue and dispatch_conf
// are shared by the process, so the fixture sets them up anew for each test. The plain TEST cases
// need no database: they cover the rights merge, the password and area texts, and the table of web
// slots.
struct Queued {
  uint32_t type;
  int32_t id;
  std::string data;
};

// Walks the queue by index until no record answers. The records stay queued, so a test can still
// send them afterwards.
std::vector<Queued> QueueContents() {
  std::vector<Queued> out;
  Queued q;
  for (size_t i = 0; outgoing_queue_record(i, &q.type, &q.id, &q.data); ++i) out.push_back(q);
  return out;
}

std::string U32(uint32_t v) {
  std::string s;
  kyv_put_u32(s, v);
  return s;
}

// A pushed record: server id, number, id, type code, time, time-alive, data.
std::string Record(int32_t id, uint32_t type, const std::string& data, uint32_t msgno = 1) {
  // Six words, 24 bytes, stand before the data. The fixed server id 7 and time 1700000000 are what
  // the tests expect to find again in the tables.
  return U32(7) + U32(msgno) + U32(static_cast<uint32_t>(id)) + U32(type) + U32(1700000000) + U32(100) + data;
}

class RecordsTest : public WebDbTest {
 protected:
  void SetUp() override {
    WebDbTest::SetUp();
    outgoing_queue_create();
    // The settings are global, and some tests change the mode, so each test starts from defaults.
    dispatch_conf = dispatch_settings{};
    dispatch_conf.mode = MODE_REGISTER | MODE_WEBSTATUS | MODE_WEBCLIENTS;
    dispatch_conf.kyvid = 500;
    dispatch_conf.lu_rights = "1";
  }
  void TearDown() override {
    outgoing_queue_clear();
    WebDbTest::TearDown();
  }
  int Apply(const std::string& rec, int32_t conn_uid = 4001) {
    // The connection has no socket, only a user id. The default 4001 differs from the daemon's own
    // id 500, so records arrive as on a web user's session.
    server_conn conn;
    conn.uid = conn_uid;
    return process_server_record(rec.size(), reinterpret_cast<const uint8_t*>(rec.data()), &conn);
  }
  ad_record Row(int table, int action, int inid, const std::string& addkey = "") {
    ad_record r;
    r.id = 1;
    r.table = table;
    r.action = action;
    r.inid = inid;
    r.addkey = addkey;
    return r;
  }
};

TEST_F(RecordsTest, PresenceListStoresEveryEntryAndMarksOnlineThoseWithData) {
  Sql("INSERT INTO kyv_status (user_id, type, flag) VALUES (3001, 1, 1), (3002, 1, 1), (3003, 1, 1)");
  Sql("INSERT INTO user_online VALUES (3001, 5, 99), (3002, 5, 99), (3003, 5, 99)");
  // Each entry is a user id, a byte length and that many bytes. The last text is four bytes long
  // because W() gives one byte per letter. User 3002 has length 0: its status row is still
  // updated, but its date_offline stays 99, while the other two go to 0.
  std::string list = U32(3001) + U32(6) + "online" + U32(3002) + U32(0) + U32(3003) + U32(4) + W("Тут!");
  ASSERT_EQ(Apply(Record(0, 1, list)), 0);
  EXPECT_EQ(Rows("SELECT user_id, flag, data, date_change FROM kyv_status ORDER BY user_id"),
            (std::vector<std::vector<std::string>>{{"3001", "2", "online", "1700000000"},
                                                   {"3002", "2", "", "1700000000"},
                                                   {"3003", "2", W("Тут!"), "1700000000"}}));
  EXPECT_EQ(Value("SELECT GROUP_CONCAT(date_offline ORDER BY user_id) FROM user_online"), "0,99,0");

  // An entry that runs past the record ends the walk: what came before stays.
  Sql("UPDATE kyv_status SET data='', flag=1");
  // The second entry claims 1000 bytes where five are left. The first entry is kept, the walk
  // stops there, and the call still returns 0, so users 3002 and 3003 keep flag 1.
  std::string bad = U32(3001) + U32(2) + "ok" + U32(3002) + U32(1000) + "short";
  ASSERT_EQ(Apply(Record(0, 1, bad)), 0);
  EXPECT_EQ(Value("SELECT GROUP_CONCAT(flag ORDER BY user_id) FROM kyv_status"), "2,1,1");
}

TEST_F(RecordsTest, OwnStatusObjectsSetTheWebUsersPresence) {
  Sql("INSERT INTO kyv_status (user_id, type, flag) VALUES (3001, 1, 1)");
  Sql("INSERT INTO user_online VALUES (3001, 5, 0)");
  // With a user id in the header the data is that user's status itself, not a list. Empty data
  // sets a date_offline, and any text clears it to 0.
  ASSERT_EQ(Apply(Record(3001, 1, "")), 0);
  EXPECT_NE(Value("SELECT date_offline FROM user_online"), "0");
  ASSERT_EQ(Apply(Record(3001, 1, "busy")), 0);
  EXPECT_EQ(Value("SELECT date_offline FROM user_online"), "0");
  EXPECT_EQ(Value("SELECT data FROM kyv_status"), "busy");
}

TEST_F(RecordsTest, SubscriptionAnswerKeepsTheDataOfUnmodifiedObjects) {
  Sql("INSERT INTO kyv_status (user_id, type, data, flag) VALUES (3001, 257, 'kept', 1), (3002, 1, '', 1)");
  auto object = [](int32_t id, uint32_t type, uint32_t status, const std::string& data) {
    // The leading length counts the six words after it and the data, but not itself: an object
    // with "here" has length 28. Status 40 with no data leaves the stored text alone, though the
    // row's flag still moves to 2.
    return U32(static_cast<uint32_t>(24 + data.size())) + U32(7) + U32(1) + U32(static_cast<uint32_t>(id)) +
           U32(type) + U32(1700000123) + U32(status) + data;
  };
  ASSERT_EQ(Apply(Record(0, 0, object(3001, 257, 40, "") + object(3002, 1, 0, "here"))), 0);
  EXPECT_EQ(Rows("SELECT user_id, flag, data FROM kyv_status ORDER BY user_id"),
            (std::vector<std::vector<std::string>>{{"3001", "2", "kept"}, {"3002", "2", "here"}}));
  // An object shorter than its header ends the list.
  Sql("UPDATE kyv_status SET flag = 1");
  // Length 10 is below the 24 bytes of the header words, so the valid object behind it is not
  // reached and both flags stay 1.
  ASSERT_EQ(Apply(Record(0, 0, U32(10) + std::string(10, 'x') + object(3002, 1, 0, "x"))), 0);
  EXPECT_EQ(Value("SELECT GROUP_CONCAT(flag) FROM kyv_status"), "1,1");
}

TEST_F(RecordsTest, IncomingMessageIsStoredOnceForTheConnectionsUser) {
  const std::string text = Awkward();
  // The recipient is not in the record: user_to comes from the connection's uid, 4001. The repeat
  // under number 77 must also return 0 but add no row.
  ASSERT_EQ(Apply(Record(3001, 4, text, 77)), 0);
  ASSERT_EQ(Apply(Record(3001, 4, text, 77)), 0);  // delivered again: confirmed, not stored again
  ASSERT_EQ(Apply(Record(3001, 4, "next", 78)), 0);
  EXPECT_EQ(Rows("SELECT user_from, user_to, data, serverid, msgno, flag FROM kyv_messages ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"3001", "4001", text, "7", "77", "0"},
                                                   {"3001", "4001", "next", "7", "78", "0"}}));
  // Without the webclients bit nothing is stored.
  dispatch_conf.mode = MODE_WEBSTATUS;
  ASSERT_EQ(Apply(Record(3001, 4, "ignored", 79)), 0);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM kyv_messages"), "2");
}

TEST_F(RecordsTest, PresenceQueryIsAnsweredOnlyOnTheDaemonsOwnSession) {
  Sql("INSERT INTO user_online VALUES (3001, 42, 0)");
  std::string query = U32(kWebPresenceQuery);
  // Another connection (a web user's) neither answers nor subscribes.
  ASSERT_EQ(Apply(Record(3001, 0x1234, query)), 0);
  EXPECT_EQ(outgoing_queue_size(), 0u);
}

// The rights merge: per user one record, per type one pair; a later entry
// wins only with a higher right and a restriction no higher.
TEST(AdminRecords, RightsMerge) {
  struct Case {
    const char* name;
    std::vector<kyv_permission> in;
    std::string want;  // the records' bytes
  };
  auto pair = [](uint32_t type, uint32_t right, uint32_t restriction) {
    // The restriction sits in the upper 16 bits and the right in the lower: right 7 with
    // restriction 1 gives 0x10007.
    return U32(type) + U32(restriction << 16 | right);
  };
  auto rec = [](uint32_t uid, const std::string& pairs) {
    // The length leaves itself out: two words and one pair make 16, so such a record takes 20
    // bytes in all.
    return U32(static_cast<uint32_t>(8 + pairs.size())) + U32(5) + U32(uid) + pairs;
  };
  const Case cases[] = {
      {"higher right, lower restriction replaces", {{1000, 5, 5, 2}, {1000, 5, 7, 1}}, rec(1000, pair(5, 7, 1))},
      {"higher restriction keeps the pair",
       {{1000, 5, 5, 2}, {1000, 5, 7, 1}, {1000, 5, 9, 3}},
       rec(1000, pair(5, 7, 1))},
      {"lower right keeps the pair", {{1000, 5, 7, 1}, {1000, 5, 6, 0}}, rec(1000, pair(5, 7, 1))},
      {"two types, two users in order met",
       {{2000, 12, 8192, 0}, {1000, 40, 16383, 0}, {2000, 40, 1, 0}},
       rec(2000, pair(12, 8192, 0) + pair(40, 1, 0)) + rec(1000, pair(40, 16383, 0))},
      {"users below 1000 are skipped", {{999, 5, 5, 0}}, ""},
      {"no entries", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    ASSERT_EQ(make_infomsgr_records(c.in.data(), static_cast<int>(c.in.size()), &out, kAdAdminBodyMax), 0);
    // The comparison covers order too: users come in the order first met, and a later entry for
    // user 2000 joins the record begun before user 1000.
    EXPECT_EQ(out, c.want);
  }
  std::vector<kyv_permission> many;
  // A hundred users with one pair each need 2000 bytes. Against a limit of 500 the call has to
  // report an error rather than return a shortened list.
  for (int i = 0; i < 100; ++i) many.push_back({1000 + i, 5, 1, 0});
  std::string out;
  EXPECT_EQ(make_infomsgr_records(many.data(), 100, &out, 500), KYV_RN_INTERNAL);
}

TEST(AdminRecords, PasswordTexts) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"000102030405060708090a0b0c0d0e0f", true},
      {"000102030405060708090A0B0C0D0E0F", true},
      {"000102030405060708090a0b0c0d0e0", false},    // 31 digits
      {"000102030405060708090a0b0c0d0e0f00", false},  // 34: the web side's text runs past 16 bytes
      {"000102030405060708090a0b0c0d0e0g", false},
      {"", false},
      {std::string(512, 'f'), false},  // 256 pairs may not reach past the 16 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint8_t out[16] = {};
    // Only exactly 32 hex digits in either case are accepted; shorter, longer or otherwise
    // malformed texts are refused.
    EXPECT_EQ(ad_password_bytes(c.text, out), c.ok);
    if (c.ok) {
      for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], i);
    }
  }
  uint8_t buf[4] = {};
  // The result is the number of bytes written. Conversion ends at the first pair that is not hex,
  // at the end of the buffer, or before a single left-over digit, so three digits give one byte.
  EXPECT_EQ(hex_to_bin("a1b2c3", 6, buf, sizeof buf), 3u);
  EXPECT_EQ(hex_to_bin("a1b2c3d4e5", 10, buf, sizeof buf), 4u);  // never past the buffer
  EXPECT_EQ(hex_to_bin("a1x2", 4, buf, sizeof buf), 1u);
  EXPECT_EQ(hex_to_bin("a1b2", 3, buf, sizeof buf), 1u);
}

TEST(AdminRecords, AreaTextIsCut) {
  std::vector<area_right> areas = {{W("Отдел"), 10}, {"Desk", 30}};
  EXPECT_EQ(ad_area_text(areas.data(), 2), W(" Отдел[10] Desk[30]"));
  // Each area takes a space, 100 letters and "[20]", 105 characters. Twenty of them make 2100, and
  // the text has to end exactly at the limit.
  std::vector<area_right> long_names(20, area_right{std::string(100, 'n'), 20});
  EXPECT_EQ(ad_area_text(long_names.data(), 20).size(), kAdAreaTextMax);
}

TEST_F(RecordsTest, CatalogueGoesOncePerTypeOfItsList) {
  Sql("INSERT INTO Catalogue (CAT_ID, CAT_MSGTYPE, CAT_NAME, CAT_DESC) VALUES (5, '12,40', 'Bonds', 'd')");
  const std::string records = EncodeStoreCatalogRecord(1, 5, 12, "Bonds", "d");
  struct Case {
    const char* name;
    int mode;
    int guid_type;
    std::vector<Queued> want;
  };
  // The queued type is the area type shifted left by 8 bits plus a low byte: 12 gives 0x0C08 and
  // 40 gives 0x2808. With MODE_GUID and guid_type_ad 40, that area gets low byte 9 and a group
  // head built from the row's gr_id instead of the title. The catalogue records behind the head
  // are the same bytes in each message.
  const Case cases[] = {
      {"plain", MODE_REGISTER, 0, {{0x0C08, 0, EncodeStoreTitle() + records}, {0x2808, 0, EncodeStoreTitle() + records}}},
      {"40 is the group-typed area",
       MODE_REGISTER | MODE_GUID,
       40,
       {{0x0C08, 0, EncodeStoreTitle() + records}, {0x2809, 0, EncodeStoreGroupHead(9) + records}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    outgoing_queue_clear();
    dispatch_conf.mode = c.mode;
    dispatch_conf.guid_type_ad = c.guid_type;
    ad_record row = Row(13, 1, 5);
    row.gr_id = 9;
    ASSERT_EQ(ad_dispatch(row), 0);
    std::vector<Queued> got = QueueContents();
    // Has to be an ASSERT, since the loop below indexes c.want by the queue's size.
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].type, c.want[i].type);
      EXPECT_EQ(got[i].id, 0);
      EXPECT_EQ(got[i].data, c.want[i].data);
    }
  }
  EXPECT_EQ(EncodeStoreGroupHead(9).size(), 20u);
}

TEST_F(RecordsTest, NewUserBelow1000GetsAdditionAndDeletionAndNoAdministrativeRecord) {
  // This text would fail the row if it were parsed as a password, so a result of 0 shows that it
  // is passed over for users below 1000.
  Sql("INSERT INTO kyv_passwords VALUES (999, 'not even hex')");
  Sql("INSERT INTO Elements (EL_ID, CAT_ID, EL_NAME) VALUES (999, 2, 'Robot')");
  Sql("INSERT INTO kyv_area_types VALUES (1, 1005)");
  Sql("INSERT INTO liveuser_userrights VALUES (999, 1, 1)");
  // No server connection: an administrative record would fail the row.
  ASSERT_EQ(ad_dispatch(Row(2, 1, 999)), 0);
  std::vector<Queued> got = QueueContents();
  ASSERT_EQ(got.size(), 1u);
  // Area type 1005 is 0x3ED; shifted left by 8 bits with 8 added it gives 0x03ED08. Both
  // operations, 1 for the addition and 3 for the deletion, travel in this one message.
  EXPECT_EQ(got[0].type, 0x03ED08u);
  EXPECT_EQ(got[0].data, EncodeStoreTitle() + EncodeStoreElementRecord(1, 999, 2, "Robot", "") +
                             EncodeStoreElementRecord(3, 999, 2, "", ""));
  std::vector<TStoreDecodedRecord> decoded = DecodeStoreMessage(1005, got[0].data);
  ASSERT_EQ(decoded.size(), 2u);
  EXPECT_EQ(decoded[1].Frame.Operation, 3);
  EXPECT_EQ(decoded[1].Fields.ElementID, 999);
}

TEST_F(RecordsTest, MalformedRowsFailAndAreLoggedById) {
  Sql("INSERT INTO kyv_passwords VALUES (1200, 'ABCD')");
  Sql("INSERT INTO History (His_id, His_Table, His_Action, His_InId) VALUES (41, 2, 1, 1200), (42, 3, 2, 1200)");
  Sql("INSERT INTO Messages (id, kyvid, msgtype, data) VALUES (9, 1300, 0, 'hi')");
  Sql("INSERT INTO History (His_id, His_Table, His_Action, His_InId, His_AdditionKeyOrID) VALUES (43, 5, 1, 9, '1400')");
  // Both password rows fail, the message row goes on the queue.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ad_register_step(), 0);
  // Flag 3 marks a failed row and 0 one not finished. Each step returned 0 even for the failed
  // rows, so a bad row does not hold up those after it.
  EXPECT_EQ(Value("SELECT GROUP_CONCAT(His_Flag ORDER BY His_id) FROM History"), "3,3,0");
  EXPECT_TRUE(ad_row_in_flight()) << "the message row waits for its confirmation";
  std::vector<Queued> got = QueueContents();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, 4u);
  EXPECT_EQ(got[0].id, 1400);
  // While a row waits for its confirmation the step takes up nothing, so the same message is not
  // queued twice.
  EXPECT_EQ(ad_register_step(), KYV_RN_NOTHING);
  EXPECT_EQ(Value("SELECT His_Flag FROM History WHERE His_id=43"), "0") << "not done before the server confirmed";
  // The server's confirmation (ref1 the queue's mark, ref2 the record's
  // number: the first of a fresh queue) finishes the row.
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::string answer(1, static_cast<char>(C_CIPM));
  answer += U32(static_cast<uint32_t>(kQueueRef1)) + U32(1) + U32(4) + U32(0) + U32(7) + U32(99);
  // The answer is put in the socket before the send, because one thread plays both sides and
  // outgoing_queue_send() would otherwise find no confirmation to read.
  ASSERT_EQ(write(sv[1], answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
  server_conn conn;
  conn.sock = sv[0];
  conn.connected = 1;
  ASSERT_EQ(outgoing_queue_send(&conn), 0);
  EXPECT_EQ(outgoing_queue_size(), 0u);
  EXPECT_FALSE(ad_row_in_flight());
  // The confirmation empties the queue, ends the wait and moves the row from flag 0 to 2.
  EXPECT_EQ(Value("SELECT His_Flag FROM History WHERE His_id=43"), "2");
  close(sv[0]);
  close(sv[1]);
}

TEST(WebSlots, TableGrowsBy100AndKeepsItsSlots) {
  ASSERT_EQ(web_slots_create(kWebSlotsStep), 0);
  web_slot* first = web_slot_for(5000);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->number, 1001);
  // Writing the uid claims the slot; from then on a lookup for 5000 returns this one.
  first->uid = 5000;
  EXPECT_EQ(web_slot_for(5000), first);
  // Fills the other 99 slots, so the next new user forces the table to grow.
  for (int i = 1; i < 100; ++i) web_slot_for(5000 + i)->uid = 5000 + i;
  EXPECT_EQ(web_slots_count(), 100);
  web_slot* s101 = web_slot_for(5100);
  ASSERT_NE(s101, nullptr);
  // Numbers run on from 1001 across the growth, so the 101st slot is 1101.
  EXPECT_EQ(s101->number, 1101);
  EXPECT_EQ(s101->state.load(), -1);
  EXPECT_EQ(web_slots_count(), 200);
  EXPECT_EQ(web_slot_find(5000), first) << "slots never move";
  // Ended threads' slots are freed.
  first->state = -1;
  // State -1 stands for an ended thread. The reap drops the slot's user, so 5000 is no longer
  // found and user 6000 is given the same slot.
  web_slots_reap();
  EXPECT_EQ(web_slot_find(5000), nullptr);
  EXPECT_EQ(web_slot_for(6000), first);
}

}  // namespace
