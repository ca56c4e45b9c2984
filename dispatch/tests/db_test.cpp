// The web database layer against the web tables on a private MariaDB.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dispatch/db.h"
#include "dispatch/log.h"
#include "platform/core/cp1251.h"
#include "dispatch/tests/web_db_fixture.h"

namespace {

// The fixture already holds one use of the connection, so the count starts at 1. Each DB_init adds
// a use and each DB_end takes one off; only the last closes the connection.
TEST_F(WebDbTest, ConnectionIsSharedAndCounted) {
  EXPECT_EQ(DB_users(), 1);
  ASSERT_EQ(DB_init(), 0);
  EXPECT_EQ(DB_users(), 2);
  DB_end();
  EXPECT_EQ(DB_offline_cleanup(), 0);  // still open for the remaining user
  DB_end();
  EXPECT_EQ(DB_users(), 0);
  EXPECT_EQ(DB_offline_cleanup(), kDbFailed);  // closed with the last user
  // A failed DB_init must not count as a use, or the count would never return to 0. The last
  // DB_init leaves one user, as at the start.
  DB_set(nullptr, nullptr, "absent_database", nullptr, nullptr);
  EXPECT_EQ(DB_init(), kDbFailed);
  EXPECT_EQ(DB_users(), 0);
  DB_set(nullptr, nullptr, db_name().c_str(), nullptr, nullptr);
  EXPECT_EQ(DB_init(), 0);
}

TEST_F(WebDbTest, HistoryRowsInOrder) {
  std::string key = Awkward();
  // Row 4 already has flag 2 and must never be handed out. Row 2 has no His_InId and carries its
  // key as text instead.
  Sql("INSERT INTO History (His_id, His_Datetime, His_Table, His_Action, His_InId, His_AdditionKeyOrID, gr_id, His_Flag) "
      "VALUES (1, 100, 13, 1, 5, NULL, 0, 0), (2, 101, 4, 2, NULL, " + Lit(key) + ", 9, 0), "
      "(3, 102, 14, 1, 6, NULL, 0, 0), (4, 103, 7, 1, 7, NULL, 0, 2)");
  ad_record rec;
  // The row of table 13 waits while the newer row of table 4 is new.
  ASSERT_EQ(get_ad_record(&rec), 0);
  EXPECT_EQ(rec.id, 2);
  EXPECT_EQ(rec.time, 101);
  EXPECT_EQ(rec.table, 4);
  EXPECT_EQ(rec.action, 2);
  // The NULL in His_InId is read as 0.
  EXPECT_EQ(rec.inid, 0);
  EXPECT_EQ(rec.addkey, key);
  EXPECT_EQ(rec.gr_id, 9);
  ASSERT_EQ(complete_ad_record(2), 0);
  ASSERT_EQ(get_ad_record(&rec), 0);
  // Row 1 waited only for the table 4 row. Row 3, of table 14, is still new and does not hold it
  // back.
  EXPECT_EQ(rec.id, 1);
  ASSERT_EQ(fail_ad_record(1), 0);
  ASSERT_EQ(get_ad_record(&rec), 0);
  EXPECT_EQ(rec.id, 3);
  ASSERT_EQ(complete_ad_record(3), 0);
  EXPECT_EQ(get_ad_record(&rec), kDbNothing);
  // An id that does not exist gives kDbNothing, which callers can tell from a failed statement.
  EXPECT_EQ(complete_ad_record(99), kDbNothing);
  EXPECT_EQ(fail_ad_record(99), kDbNothing);
  auto rows = Rows("SELECT His_id, His_Flag, His_DispDateTime > 0 FROM History ORDER BY His_id");
  ASSERT_EQ(rows.size(), 4u);
  // A completed row gets flag 2 and a failed one flag 3, both with the time of dispatch. Row 4 was
  // not touched, so its time is still 0.
  EXPECT_EQ(rows[0], (std::vector<std::string>{"1", "3", "1"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"2", "2", "1"}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{"3", "2", "1"}));
  EXPECT_EQ(rows[3], (std::vector<std::string>{"4", "2", "0"}));
}

TEST_F(WebDbTest, DirectoryReaders) {
  std::string name = W("Иванов \"Ваня\" O'Neil");
  Sql("INSERT INTO kyv_passwords (id, kyv_pwd) VALUES (1005, 'C1B9A4E3EA14CB036395EC3AB08A9E90')");
  // A 1 in the last column marks a row that only action 3 finds. Catalogue 4 and element 1006 are
  // such rows, and both are asked for with action 1 and with action 3.
  Sql("INSERT INTO Catalogue VALUES (2, '5,7', " + Lit(W("Сотрудники")) + ", 'desc', 0), (3, 'abc', 'x', '', 0), "
      "(4, '12', 'gone', '', 1)");
  Sql("INSERT INTO Elements VALUES (1005, 2, " + Lit(name) + ", " + Lit(Awkward()) + ", 0), (1006, 3, 'e', '', 1)");
  Sql("INSERT INTO Indexes (INDEX_ID, EL_ID1, CAT_ID1, EL_ID2, CAT_ID2, INDEX_TAG, INDEX_MSGTYPE) VALUES "
      "(1, 50, 1, 1005, 2, 3, ''), (2, 50, 1, 1006, 0, 0, '9'), (3, 51, 1, 1007, 2, 1, '8,9')");
  Sql("INSERT INTO Messages (id, kyvid, msgtype, data) VALUES (1, 1005, 0, " + Lit(Awkward()) + "), (2, 1006, 7, 'x')");

  // Nothing here frees the returned pointers, and each result is read before the same reader is
  // called again. Keep that order when adding checks.
  const ad_user* u = Fetch_AD_USERS(1005);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->password, "C1B9A4E3EA14CB036395EC3AB08A9E90");
  EXPECT_EQ(u->name, name);
  EXPECT_EQ(u->content, Awkward());
  EXPECT_EQ(Fetch_AD_USERS(1006), nullptr);

  struct CatRow {
    int id, action;
    bool found;
    int type;
    const char* types;
  };
  // The type is the first number of the list, so "5,7" gives 5. A list without numbers gives type
  // 0 and an empty list, but the catalogue is still found.
  const CatRow cats[] = {{2, 1, true, 5, "5,7"}, {3, 1, true, 0, ""}, {4, 1, false, 0, ""}, {4, 3, true, 12, "12"}};
  for (const CatRow& r : cats) {
    // Joins both values in one number for the trace: catalogue 4 with action 3 shows as 43.
    SCOPED_TRACE(r.id * 10 + r.action);
    const ad_catalogue* c = Fetch_AD_CATALOGUE(r.id, r.action);
    ASSERT_EQ(c != nullptr, r.found);
    if (c == nullptr) continue;
    EXPECT_EQ(c->type, r.type);
    EXPECT_EQ(c->types, r.types);
  }
  EXPECT_EQ(Fetch_AD_CATALOGUE(2, 1)->name, W("Сотрудники"));

  // The second argument is the catalogue, and 0 accepts any. Element 1005 is in catalogue 2, so
  // asking with 2 finds it and with 3 does not. Its types come from that catalogue.
  const ad_element* e = Fetch_AD_ELEMENTS(1005, 0, 1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->cat_id, 2);
  EXPECT_EQ(e->type, 5);
  EXPECT_EQ(e->types, "5,7");
  EXPECT_EQ(e->name, name);
  EXPECT_NE(Fetch_AD_ELEMENTS(1005, 2, 1), nullptr);
  EXPECT_EQ(Fetch_AD_ELEMENTS(1005, 3, 1), nullptr);
  EXPECT_EQ(Fetch_AD_ELEMENTS(1006, 0, 1), nullptr);
  EXPECT_NE(Fetch_AD_ELEMENTS(1006, 0, 3), nullptr);

  const ad_index* x = Fetch_AD_INDEXES(1, 1);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->el_id2, 1005);
  // INDEX_MSGTYPE is empty in row 1, so the types are taken from catalogue 2. Row 3 has its own
  // "8,9", which wins over the catalogue and gives 8.
  EXPECT_EQ(x->tag, 3);
  EXPECT_EQ(x->msgtype, 5);  // from the catalogue of the second element
  EXPECT_EQ(x->types, "5,7");
  EXPECT_EQ(Fetch_AD_INDEXES(2, 1), nullptr);  // CAT_ID2 0
  ASSERT_NE(Fetch_AD_INDEXES(3, 1), nullptr);
  EXPECT_EQ(Fetch_AD_INDEXES(3, 1)->msgtype, 8);
  EXPECT_EQ(Fetch_AD_INDEXES(3, 3), nullptr);

  // The group is the first element of the link whose second element is the user: row 1 joins 50
  // with 1005. A user without such a link gives 0.
  EXPECT_EQ(Fetch_AD_USERSGROUP(1005), 50);
  EXPECT_EQ(Fetch_AD_USERSGROUP(1999), 0);

  const ad_message* m = Fetch_MESSAGE(1);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->uid, 1005);
  // A stored type 0 is read as 4, while the 7 of message 2 stays.
  EXPECT_EQ(m->type, 4);
  EXPECT_EQ(m->data, Awkward());
  EXPECT_EQ(Fetch_MESSAGE(2)->type, 7);
  EXPECT_EQ(Fetch_MESSAGE(3), nullptr);
}

TEST_F(WebDbTest, AreasAndRights) {
  // Area n has type 10 * n. The user is in area 1 and has own rights on 2 and 1; group 77 adds
  // rights on 3 and again on 2, so both a known area and a duplicate are covered.
  Sql("INSERT INTO kyv_area_types VALUES (1, 10), (2, 20), (3, 30), (4, 40)");
  Sql("INSERT INTO kyv_area_names VALUES (1, " + Lit(W("Север")) + "), (2, 'South'), (3, 'East'), (4, 'West')");
  Sql("INSERT INTO kyv_area_elements VALUES (1005, 2, 1)");
  Sql("INSERT INTO liveuser_userrights VALUES (1005, 2, 3), (1005, 1, 2)");
  Sql("INSERT INTO liveuser_groupusers VALUES (1005, 77)");
  Sql("INSERT INTO liveuser_grouprights VALUES (77, 3, 1), (77, 2, 1)");
  // Two links of the same user that differ in type. Only link 10, with type 0, may be queued again
  // in History when the areas change; link 11 has type 4.
  Sql("INSERT INTO Indexes (INDEX_ID, EL_ID1, CAT_ID1, EL_ID2, CAT_ID2, INDEX_MSGTYPE) VALUES "
      "(10, 50, 1, 1005, 2, '0'), (11, 51, 1, 1005, 2, '4')");

  int n = 0;
  // The last argument decides what an element without areas gets: none with false, all four with
  // true. Element 0 gets all of them even with false.
  const int* t = Fetch_AD_AREATYPES(1005, 2, &n, false);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(t[0], 10);
  Fetch_AD_AREATYPES(1999, 2, &n, false);
  EXPECT_EQ(n, 0);
  t = Fetch_AD_AREATYPES(1999, 2, &n, true);
  EXPECT_EQ(n, 4);
  Fetch_AD_AREATYPES(0, 2, &n, false);
  EXPECT_EQ(n, 4);

  // The user's own right brings area 2, the group's right area 3.
  t = Make_AD_USERSAREA(1005, &n);
  // Only newly added areas are returned: area 1 was there before, and area 2 is counted once
  // although both the user and the group bring it. That leaves types 20 and 30.
  ASSERT_EQ(n, 2);
  std::vector<int> types(t, t + n);
  std::sort(types.begin(), types.end());
  EXPECT_EQ(types, (std::vector<int>{20, 30}));
  EXPECT_EQ(Value("SELECT GROUP_CONCAT(aid ORDER BY aid) FROM kyv_area_elements WHERE eid=1005 AND cid=2"), "1,2,3");
  // The user's plain link (msgtype 0) goes out again.
  EXPECT_EQ(Value("SELECT GROUP_CONCAT(His_InId) FROM History WHERE His_Table=15 AND His_Action=1 AND His_Flag=0"), "10");
  // A second call finds nothing to add and returns no types, so it can be repeated.
  Make_AD_USERSAREA(1005, &n);
  EXPECT_EQ(n, 0);

  // The organisation 50 takes over the areas of its users.
  t = Make_AD_ORGSAREA(50, &n);
  // The organisation had no areas of its own, so all three of its user's areas are new to it.
  ASSERT_EQ(n, 3);
  EXPECT_EQ(Value("SELECT GROUP_CONCAT(aid ORDER BY aid) FROM kyv_area_elements WHERE eid=50 AND cid=1"), "1,2,3");
  Make_AD_ORGSAREA(50, &n);
  EXPECT_EQ(n, 0);

  Sql("INSERT INTO kyv_liveuser_rights VALUES (2, 3, 500, 7), (2, 1, 500, 9), (3, 1, 600, 5), (1, 2, 500, 8), "
      "(9, 0, 900, 1)");
  struct Row {
    const char* name;
    const char* rights;
    bool by_level;
    std::vector<std::pair<int, int>> expect;  // (type, right)
  };
  // Type 500 matches several rows but must come back once, with 9 when chosen by right id and 8
  // when chosen by level. From the text with brackets only the number 3 takes effect, which leaves
  // type 600.
  const Row rows[] = {
      {"by right id", "1,2,3", false, {{500, 9}, {600, 5}}},
      {"by right level", "1,2,3", true, {{500, 8}, {600, 5}}},
      {"limited to the listed rights", "2", false, {{500, 9}}},
      {"text around numbers is not SQL", "3) OR (right_id>0", false, {{600, 5}}},
      {"no rights listed", "", false, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const kyv_permission* p = Fetch_PERMISSION_KYV_USER(1005, r.rights, &n, r.by_level);
    // Also holds for the empty list: having no rights is an empty result with n at 0, while a null
    // pointer would mean something else.
    ASSERT_NE(p, nullptr);
    std::vector<std::pair<int, int>> got;
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(p[i].uid, 1005);
      got.emplace_back(p[i].type, p[i].right);
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, r.expect);
  }

  const area_right* a = Fetch_AD_USERS_AREARIGHTS(1005, &n);
  ASSERT_NE(a, nullptr);
  std::vector<std::pair<std::string, int>> got;
  for (int i = 0; i < n; ++i) got.emplace_back(a[i].name, a[i].level);
  std::sort(got.begin(), got.end());
  // The level is ten times the right's own: 1 gives 10 and 3 gives 30. For South the user's own 3
  // wins over the group's 1. West is missing because no right leads to it.
  std::vector<std::pair<std::string, int>> want = {{"East", 10}, {"South", 30}, {W("Север"), 20}};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

TEST_F(WebDbTest, WebPresence) {
  // The columns are the user, the online mark and the time of going offline. Users 1 and 2 are
  // online, 3 is not, and 4 went offline long ago, so the cleanup has to clear its mark.
  Sql("INSERT INTO user_online VALUES (1, 5, 0), (2, 3, 0), (3, 0, 0), (4, 7, 1000)");
  std::vector<int32_t> ids;
  ASSERT_EQ(DB_offline_cleanup(), 0);
  EXPECT_EQ(Value("SELECT is_online FROM user_online WHERE user_id=4"), "0");
  ASSERT_EQ(DB_user_to_subscribe(&ids), 0);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2}));
  // Taking users for subscription also gives them an offline time in the future. DB_user_online
  // resets it to 0 for a user who is really there.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM user_online WHERE date_offline > UNIX_TIMESTAMP()"), "2");
  ASSERT_EQ(DB_user_online(1), 0);
  EXPECT_EQ(Value("SELECT date_offline FROM user_online WHERE user_id=1"), "0");
  ASSERT_EQ(DB_user_offline(1), 0);
  EXPECT_NE(Value("SELECT date_offline FROM user_online WHERE user_id=1"), "0");
  // 121 seconds is far enough in the past to expire. User 1 went offline a moment ago and must
  // keep the mark.
  Sql("UPDATE user_online SET date_offline = UNIX_TIMESTAMP()-121 WHERE user_id=2");
  ASSERT_EQ(DB_user_offline_expire(), 0);
  EXPECT_EQ(Value("SELECT is_online FROM user_online WHERE user_id=2"), "0");
  EXPECT_NE(Value("SELECT is_online FROM user_online WHERE user_id=1"), "0");

  // Without a second database the mark is a random positive number.
  EXPECT_EQ(DB_user_is_online(3), 0);
  EXPECT_GT(std::stoll(Value("SELECT is_online FROM user_online WHERE user_id=3")), 0);
  EXPECT_EQ(DB_user_is_online(9), 0);
  // User 9 had no row before; the call creates one.
  EXPECT_GT(std::stoll(Value("SELECT is_online FROM user_online WHERE user_id=9")), 0);
  int v = -1;
  ASSERT_EQ(DB_user_get_online(9, &v), 0);
  EXPECT_GT(v, 0);
  // An unknown user is no error: the call succeeds and sets the value to 0.
  ASSERT_EQ(DB_user_get_online(12345, &v), 0);
  EXPECT_EQ(v, 0);
}

TEST_F(WebDbTest, PresenceFromSecondDatabase) {
  sid_db_ = db_name() + "_sid";
  Sql("CREATE DATABASE " + sid_db_ + " CHARACTER SET cp1251");
  Sql("CREATE TABLE " + sid_db_ + ".user_online (user_id INT NOT NULL DEFAULT 0, is_online BIGINT NOT NULL DEFAULT 0, "
      "date_offline BIGINT NOT NULL DEFAULT 0, PRIMARY KEY (user_id))");
  Sql("INSERT INTO " + sid_db_ + ".user_online VALUES (1, 4, 0), (2, 6, 500)");
  Sql("INSERT INTO user_online VALUES (1, 0, 0), (2, 0, 0)");
  // The fixture's connection has to be given up first, because the second database is named when
  // connecting.
  DB_end();
  Connect(sid_db_);
  struct Row {
    int uid;
    int result;
    const char* stored;
  };
  // User 1 counts as online and its mark 4 is copied. User 2 has an offline time, so the result is
  // 0, yet its mark 6 is copied too. User 3 is in neither table and ends with mark 0.
  const Row rows[] = {{1, 1, "4"}, {2, 0, "6"}, {3, 0, "0"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.uid);
    EXPECT_EQ(DB_user_is_online(r.uid), r.result);
    EXPECT_EQ(Value("SELECT is_online FROM user_online WHERE user_id=" + std::to_string(r.uid)), r.stored);
  }
  int v = 0;
  ASSERT_EQ(DB_user_get_online(2, &v), 0);
  EXPECT_EQ(v, 6);
}

TEST_F(WebDbTest, WebUsersAndStatuses) {
  std::string status = Awkward();
  // Users 1005 and 500 have flag 0 and are the new ones. Only 1005 has a recent time; the others
  // have 0 and would count as silent.
  Sql("INSERT INTO kyv_ownusers VALUES (1005, 0, " + Lit(status) + ", UNIX_TIMESTAMP()), (1006, 2, 'away', 0), "
      "(1007, 1, '', 0), (500, 0, 'old', 0)");
  int uid = 0;
  ASSERT_EQ(DB_kyv_ownuser(&uid), 0);
  int first = uid;
  ASSERT_EQ(DB_kyv_ownuser(&uid), 0);
  // The order of the two new users is not fixed, so the test asks only for a different one.
  // Handing a user out takes it off the list, and the third call finds nothing.
  EXPECT_NE(uid, first);
  EXPECT_EQ(DB_kyv_ownuser(&uid), kDbNothing);
  std::string text;
  ASSERT_EQ(DB_kyv_ownuser_status(1005, &text), 0);
  EXPECT_EQ(text, status);
  EXPECT_EQ(Value("SELECT flag FROM kyv_ownusers WHERE user_id=1005"), "2");
  EXPECT_EQ(DB_kyv_ownuser_status(1999, &text), kDbNothing);
  // A refused status gets flag 3 and loses its text, unlike an accepted one, which has flag 2.
  ASSERT_EQ(DB_kyv_ownuser_status_failed(1005), 0);
  EXPECT_EQ(Rows("SELECT flag, data FROM kyv_ownusers WHERE user_id=1005")[0], (std::vector<std::string>{"3", ""}));
  // Silent for more than 10 minutes: back to new, text gone.
  ASSERT_EQ(DB_kyv_deadusers(500), 0);
  EXPECT_EQ(Rows("SELECT flag, data FROM kyv_ownusers WHERE user_id=1006")[0], (std::vector<std::string>{"0", ""}));
  // User 500 is just as silent as 1006 but is the id passed to the call, and that one is spared.
  EXPECT_EQ(Value("SELECT data FROM kyv_ownusers WHERE user_id=500"), "old");
  Sql("UPDATE kyv_ownusers SET data='busy', flag=3 WHERE user_id=1007");
  Sql("INSERT INTO kyv_status (user_id, type, flag) VALUES (1005, 1, 2), (1006, 257, 1)");
  ASSERT_EQ(DB_kyv_offline_cleanup(500), 0);
  EXPECT_EQ(Value("SELECT GROUP_CONCAT(flag) FROM kyv_status"), "0,0");
  // The id passed in is set to flag 2 with the text "online", while the other users and all status
  // entries go back to 0, to be taken up again.
  EXPECT_EQ(Rows("SELECT flag, data FROM kyv_ownusers WHERE user_id=500")[0], (std::vector<std::string>{"2", "online"}));
  EXPECT_EQ(Value("SELECT flag FROM kyv_ownusers WHERE user_id=1007"), "0");

  std::vector<kyv_status_entry> subs;
  ASSERT_EQ(DB_kyv_user_to_subscribe(&subs), 0);
  ASSERT_EQ(subs.size(), 2u);
  // The first call moved the entries from flag 0 to 1, so the same subscription is not handed out
  // twice.
  EXPECT_EQ(DB_kyv_user_to_subscribe(&subs), kDbNothing);
  EXPECT_EQ(Value("SELECT GROUP_CONCAT(flag) FROM kyv_status"), "1,1");
  ASSERT_EQ(DB_kyv_set_status(1005, 1, status.data(), status.size(), 1700000001), 0);
  EXPECT_EQ(Rows("SELECT flag, data, date_change FROM kyv_status WHERE user_id=1005")[0],
            (std::vector<std::string>{"2", status, "1700000001"}));
  // A null text marks the entry as done but leaves its date alone, here 0 although 5 was passed.
  // An empty text is a real status and stores the date 6.
  ASSERT_EQ(DB_kyv_set_status(1006, 257, nullptr, 0, 5), 0);
  EXPECT_EQ(Rows("SELECT flag, date_change FROM kyv_status WHERE user_id=1006")[0], (std::vector<std::string>{"2", "0"}));
  ASSERT_EQ(DB_kyv_set_status(1006, 257, "", 0, 6), 0);
  EXPECT_EQ(Rows("SELECT data, date_change FROM kyv_status WHERE user_id=1006")[0], (std::vector<std::string>{"", "6"}));
}

TEST_F(WebDbTest, Messages) {
  // The two senders differ only in their status text. 1006 has none, so its message is marked
  // failed with 3, while those of 1005 are taken with 1 and the incoming one stays 0.
  Sql("INSERT INTO kyv_ownusers VALUES (1005, 2, 'online', 0), (1006, 2, '', 0)");
  Sql("INSERT INTO kyv_messages (id, direction, user_from, user_to, flag, data, type) VALUES "
      "(1, 'outgoing', 1005, 2000, 0, " + Lit(Awkward()) + ", NULL), (2, 'outgoing', 1006, 2000, 0, 'x', 4), "
      "(3, 'outgoing', 1005, 2001, 0, 'y', 9), (4, 'incoming', 1005, 2000, 0, 'z', 4)");
  std::vector<int32_t> senders;
  ASSERT_EQ(DB_kyv_messages_users(&senders), 0);
  EXPECT_EQ(senders, (std::vector<int32_t>{1005}));
  EXPECT_EQ(Value("SELECT GROUP_CONCAT(flag ORDER BY id) FROM kyv_messages"), "1,3,1,0");
  int to = 0, type = 0, id = 0;
  std::string data;
  ASSERT_EQ(DB_fetch_messages(1005, &to, &data, &type, &id), 0);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(to, 2000);
  // The type is NULL in the table and is read as 4.
  EXPECT_EQ(type, 4);
  EXPECT_EQ(data, Awkward());
  // Taken, not yet sent: only the server's confirmation marks it sent.
  EXPECT_EQ(Value("SELECT flag FROM kyv_messages WHERE id=1"), "1");
  // The last argument is the id of the message in hand. It still has flag 1, so without the id the
  // same message would be fetched again.
  ASSERT_EQ(DB_fetch_messages(1005, &to, &data, &type, &id, 1), 0);
  EXPECT_EQ(id, 3) << "the next one after the message in hand";
  ASSERT_EQ(DB_set_messages_no(1005, 1, 7, 4242), 0);
  EXPECT_EQ(Rows("SELECT flag, serverid, msgno, exec_date > 0 FROM kyv_messages WHERE id=1")[0],
            (std::vector<std::string>{"2", "7", "4242", "1"}));
  // Marks what is still taken but not sent, here message 3, as failed, and nothing is left to
  // fetch.
  ASSERT_EQ(DB_kyv_messages_user_fault(1005), 0);
  EXPECT_EQ(Value("SELECT flag FROM kyv_messages WHERE id=3"), "3");
  EXPECT_EQ(DB_fetch_messages(1005, &to, &data, &type, &id), kDbNothing);
  // The 99 is put in to show that the call empties the list even when it finds no senders.
  senders.assign(1, 99);
  ASSERT_EQ(DB_kyv_messages_users(&senders), 0);
  EXPECT_TRUE(senders.empty());

  std::string text = Awkward();
  ASSERT_EQ(DB_save_messages(1005, 2002, text.data(), text.size(), 7, 99), 0);
  ASSERT_EQ(DB_save_messages(1005, 2002, text.data(), text.size(), 7, 99), 0);  // delivered twice, stored once
  auto rows = Rows("SELECT direction, user_from, user_to, flag, data, type, serverid, msgno FROM kyv_messages WHERE id>4");
  ASSERT_EQ(rows.size(), 1u);
  // The first argument of the save is the receiver, so 1005 ends up in user_to and 2002 in
  // user_from.
  EXPECT_EQ(rows[0], (std::vector<std::string>{"incoming", "2002", "1005", "0", text, "4", "7", "99"}));
}

// Stands in for the schedule rule. A non-zero last argument gives the fixed time 2000000000.
// Otherwise a start below 100 gives 0, meaning no further run, and any other start gives the time
// one day later.
int FixedNext(int from, int, int, int, int, int, int first) { return first != 0 ? 2000000000 : (from < 100 ? 0 : from + 86400); }

TEST_F(WebDbTest, InfoTimesAndSchedules) {
  Sql("INSERT INTO kyv_infotime VALUES (5, 1000)");
  infotype_entry types[2] = {{5, 0, 0}, {7, 3, 0}};
  ASSERT_EQ(DB_get_last_infotimes(types, 2), 0);
  EXPECT_EQ(types[0].lasttime, 1000);
  // Type 7 has no row yet, so the 3 it came with is kept.
  EXPECT_EQ(types[1].lasttime, 3);
  types[0].lasttime = 2000;
  types[0].changed = 1;
  types[1].lasttime = 50;
  types[1].changed = 1;
  ASSERT_EQ(DB_set_last_infotimes(types, 2), 0);
  // Saving clears the mark, so an unchanged type need not be written again.
  EXPECT_EQ(types[0].changed, 0);
  EXPECT_EQ(Value("SELECT GROUP_CONCAT(CONCAT(type, ':', lasttime) ORDER BY type) FROM kyv_infotime"), "5:2000,7:50");

  db_nexttime = FixedNext;
  std::string data = Awkward();
  ASSERT_EQ(DB_kyv_save_shedule(3, 1, 1, 0, 0, 0, 1, 1500000000, 0, data.data(), data.size(), 8, 1), 0);
  EXPECT_EQ(Rows("SELECT nexttime, enabled, data, gr_id, autopar FROM kyv_shedule WHERE id=3")[0],
            (std::vector<std::string>{"2000000000", "1", data, "8", "1"}));
  // The rule did not change: the stored next run stays.
  Sql("UPDATE kyv_shedule SET nexttime = 1600000000 WHERE id=3");
  ASSERT_EQ(DB_kyv_save_shedule(3, 1, 1, 0, 0, 0, 1, 1500000000, 0, "new", 3, 8, 1), 0);
  EXPECT_EQ(Rows("SELECT nexttime, data FROM kyv_shedule WHERE id=3")[0], (std::vector<std::string>{"1600000000", "new"}));
  // A changed rule is computed anew.
  ASSERT_EQ(DB_kyv_save_shedule(3, 2, 1, 0, 0, 0, 1, 1500000000, 0, "new", 3, 8, 1), 0);
  EXPECT_EQ(Value("SELECT nexttime FROM kyv_shedule WHERE id=3"), "2000000000");

  Sql("INSERT INTO kyv_shedule (id, type, action, nexttime, enabled, data) VALUES (4, 1, 0, 50, 1, 'dropped'), "
      "(5, 1, 1, 1000, 1, 'kept'), (6, 1, 1, 10, 0, 'disabled')");
  shedule_row row;
  // Row 4 has the earliest time, 50, for which the rule gives 0. It is disabled and not handed
  // out, and the call ends without looking for another. Row 6 is disabled from the start, and row
  // 3 lies far ahead.
  ASSERT_EQ(DB_kyv_get_shedule(&row), kDbNothing);  // row 4: no next run, disabled
  EXPECT_EQ(Value("SELECT enabled FROM kyv_shedule WHERE id=4"), "0");
  ASSERT_EQ(DB_kyv_get_shedule(&row), 0);
  EXPECT_EQ(row.id, 5);
  EXPECT_EQ(row.data, "kept");
  // The next run is counted from the planned time, not from now: 1000 + 86400 = 87400. That is
  // still past, so the row is due again and moves to 173800.
  EXPECT_EQ(Value("SELECT nexttime FROM kyv_shedule WHERE id=5"), "87400");
  ASSERT_EQ(DB_kyv_get_shedule(&row), 0);  // still in the past
  EXPECT_EQ(Value("SELECT nexttime FROM kyv_shedule WHERE id=5"), "173800");
  // Ids past 32 bits.
  Sql("INSERT INTO kyv_shedule (id, type, action, nexttime, enabled) VALUES (2147483665, 1, 0, 200, 1), "
      "(-3, 1, 0, 100, 1)");
  ASSERT_EQ(DB_kyv_get_shedule(&row), 0);
  // The id is 18 above the largest signed 32-bit number and must not be cut. The row with id -3
  // has the earlier time but is passed over.
  EXPECT_EQ(row.id, 2147483665LL);
  ASSERT_EQ(DB_kyv_delete_shedule(2147483665LL), 0);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM kyv_shedule WHERE id=2147483665"), "0");
  ASSERT_EQ(DB_kyv_delete_shedule(5), 0);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM kyv_shedule WHERE id=5"), "0");
  EXPECT_EQ(DB_kyv_get_shedule(&row), kDbNothing);
  // The rule is a global pointer; it is reset so that later tests do not run with this one.
  db_nexttime = nullptr;
}

TEST_F(WebDbTest, FailedStatementsGiveDatabaseFailure) {
  // A missing table makes every statement on it fail, which must show as kDbFailed and not as the
  // kDbNothing of an empty result.
  Sql("DROP TABLE kyv_messages");
  std::vector<int32_t> ids;
  EXPECT_EQ(DB_kyv_messages_users(&ids), kDbFailed);
  EXPECT_EQ(DB_save_messages(1, 2, "x", 1, 0, 0), kDbFailed);
  // The mutex was released: other operations go on.
  EXPECT_EQ(DB_offline_cleanup(), 0);
}

}  // namespace
