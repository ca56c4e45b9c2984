// The server's catalogue tables, the web bridge's fetches and the periodic
// upkeep against a private MariaDB with the server's schema: catalogue
// messages applied to elements and indexes, C_GETCATALOGUE answers, the five
// fetches of C_FETCH_WEB with their batches, marks and distribution
// elements (also while the web side changes a row during the fetch), silent
// web users, changed counter objects and the clean-up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/cp1251.h"
#include "protocol/commands.h"
#include "protocol/wire.h"
#include "server/client_data.h"
#include "server/db.h"
#include "server/log.h"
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
using Words6 = std::vector<uint32_t>;






// Four bytes in the form `kyv_get_u32` reads back, so `Words` and the session check can decode
// what these builders encode.
std::string U32(uint32_t v) {
  std::string s;
  kyv_put_u32(s, v);
  return s;
}

// The cast keeps the bit pattern of a negative value: -1 goes out as 0xFFFFFFFF. The row with a
// negative name length depends on this to put an impossible length into a record.
std::string I32s(std::initializer_list<int32_t> vals) {
  std::string s;
  for (int32_t v : vals) kyv_put_u32(s, static_cast<uint32_t>(v));
  return s;
}

// ---- Update records ----------------------------------------------------------

constexpr uint32_t kTitle = 0x28000101;
// Both titles have class 40 (0x28) in the top byte; they differ in the byte at bits 16 to 23. The
// long one makes the catalogue walk pass over the next 16 bytes before it looks for records, which
// two rows show by sending the same bytes under each title.
constexpr uint32_t kTitleLong = 0x28640101;

// One byte of operation, one of table, then the body length as 16 bits, low byte first; the length
// leaves out these four bytes. A delete of an element (3, 2, 8) starts with 03 02 08 00. A length
// of -4 becomes FC FF, which the walk must take as negative. Lengths above 65535 lose their upper
// bits here.
std::string RecHeader(int op, int table, int body_len) {
  std::string s;
  s += static_cast<char>(op);
  s += static_cast<char>(table);
  s += static_cast<char>(body_len & 0xFF);
  s += static_cast<char>((body_len >> 8) & 0xFF);
  return s;
}

// Element add or modify with lengths as given (they may lie about the bytes).
std::string ElemRaw(int op, int32_t el, int32_t cat, int32_t nl, int32_t cl, const std::string& bytes) {
  // The record's own length is true: four words of 4 bytes plus the bytes passed. `nl` and `cl`
  // alone can disagree with it. With nl=1, cl=5 and "abc" the body is 19 bytes, of which two are
  // left for a content that claims five; the walk can still step over the whole record to the
  // next.
  return RecHeader(op, 2, static_cast<int>(16 + bytes.size())) + I32s({el, cat, nl, cl}) + bytes;
}
// Name and content are joined with nothing between them, so the name length is what tells a reader
// where the content starts.
std::string Elem(int op, int32_t el, int32_t cat, const std::string& name, const std::string& content) {
  return ElemRaw(op, el, cat, static_cast<int32_t>(name.size()), static_cast<int32_t>(content.size()),
                 name + content);
}
// The whole record is 12 bytes. Since the walk wants more than 20 bytes still to come, a delete at
// the end of a message is not applied; tests that expect it to work put a longer record, such as a
// 24-byte link, after it.
std::string ElemDel(int32_t el, int32_t cat) { return RecHeader(3, 2, 8) + I32s({el, cat}); }
std::string Link(int op, int32_t e1, int32_t c1, int32_t e2, int32_t c2, int32_t tag) {
  return RecHeader(op, 3, 20) + I32s({e1, c1, e2, c2, tag});
}
// Records follow the title back to back without a count. A reader finds the next one by adding the
// header and the body length of the current one, so one wrong length misplaces everything behind
// it.
std::string CatMsg(const std::vector<std::string>& records, uint32_t title = kTitle) {
  std::string s = U32(title);
  for (const std::string& r : records) s += r;
  return s;
}

// Records of the server's answers.
std::string AnsElem(int32_t el, int32_t cat, const std::string& name, const std::string& content) {
  // An answered element has the same layout as a client's add. The other answers differ from what
  // clients send, hence builders of their own for them.
  return Elem(1, el, cat, name, content);
}
// The server pads its delete with three zero words to a body of 20 bytes, where the client's form
// has 8. With the header that makes 24 bytes, enough to be applied by the walk even as the last
// record.
std::string AnsElemDel(int32_t el, int32_t cat) { return RecHeader(3, 2, 20) + I32s({el, cat, 0, 0, 0}); }
std::string AnsLink(int32_t e1, int32_t c1, int32_t e2, int32_t c2, int32_t tag, int32_t type) {
  // An answered link carries two more words than a client's: the stored type and a zero, 28 bytes
  // instead of 20.
  return RecHeader(1, 3, 28) + I32s({e1, c1, e2, c2, tag, type, 0});
}
// A link's delete has no type word, so its body is 20 bytes like the client's form.
// `GetcatalogueAnswersElementsAndFirstLinks` expects it right after the link's full record when
// the stored row is marked deleted.
std::string AnsLinkDel(int32_t e1, int32_t c1, int32_t e2, int32_t c2, int32_t tag) {
  return RecHeader(3, 3, 20) + I32s({e1, c1, e2, c2, tag});
}

// The body of an information message: title word (format mark, class).
std::string InfoBody(int cls, uint32_t mark = 0x0101) { return U32(mark | static_cast<uint32_t>(cls) << 24); }

// The records of a reply buffer, chunk by chunk.
std::vector<kyv_record> Records(const msgbuf& b) {
  // The records of all chunks go into one list, in the order of the chunks. A chunk that does not
  // parse fails the test through EXPECT, but the loop goes on and the caller sees what was read.
  std::vector<kyv_record> out;
  for (const std::string& chunk : b.chunks) EXPECT_EQ(kyv_records_parse(chunk.data(), chunk.size(), out), 0);
  return out;
}

// The six words in front of a message, as the tests below read them: server, message number, user,
// type, time received, lifetime. A record shorter than the header gives an empty list instead of a
// read past its end.
Words6 Words(const std::string& rec) {
  Words6 w;
  for (size_t i = 0; i < 6 && rec.size() >= KYV_RECORD_HEADER; ++i) w.push_back(kyv_get_u32(rec.data() + 4 * i));
  return w;
}
// What follows the six header words. A record with no more than the header gives an empty string,
// which is how an emptied status looks when it is sent.
std::string Body(const std::string& rec) {
  return rec.size() >= KYV_RECORD_HEADER ? rec.substr(KYV_RECORD_HEADER) : std::string();
}

// Tests write rows as the web side or an earlier run would have left them, call one data layer
// function on `h_`, then compare both the rows and what the call put into `pseudo_`. The row
// builders go straight to SQL, so no server code has a part in preparing its own input.
class WebDbTest : public OpenDbTest {
 protected:
  // An ASSERT that fails inside the base `SetUp` leaves that function alone and returns here.
  // Without the check this method would go on with a fixture that was not set up.
  void SetUp() override {
    OpenDbTest::SetUp();
    if (HasFatalFailure()) return;
    // The fetches run for a pseudo connection, not a user's client; its uid is this server's
    // number above a fixed base. Their results collect in `pseudo_.distribution`, which is not
    // emptied between calls, so tests that fetch repeatedly clear it themselves.
    pseudo_.uid = KYV_PSEUDO_UID_BASE + kSelf;
  }

  // The texts pass through `Lit` and reach the statement as hexadecimal digits, so quotes, zeros
  // and backslashes need no escaping. `del` is the deletion mark: 1 for a row that is still stored
  // but counts as deleted.
  void Element(int el, int cat, const std::string& name, const std::string& content, int del, int type, int64_t date) {
    Sql("INSERT INTO elements (el_id, cat_id, el_name, el_content, el_deletestatus, type, el_date) VALUES (" + N(el) +
        "," + N(cat) + "," + Lit(name) + "," + Lit(content) + "," + N(del) + "," + N(type) + "," + N(date) + ")");
  }
  // A link from the element `e1`:`c1` above to `e2`:`c2` below. The table's name needs backquotes
  // because INDEXES is a word of the SQL dialect.
  void Index(int e1, int c1, int e2, int c2, int tag, int type, int del, int64_t date) {
    Sql("INSERT INTO `indexes` (el_id1, cat_id1, el_id2, cat_id2, index_tag, type, index_deletestatus, index_date)"
        " VALUES (" +
        N(e1) + "," + N(c1) + "," + N(e2) + "," + N(c2) + "," + N(tag) + "," + N(type) + "," + N(del) + "," +
        N(date) + ")");
  }
  // `is_online` is what the web side wrote, `cur_online` what the server last took over.
  // `DB_fetch_web_user` reports a row when the two differ and `flag` is not yet 2, the mark of a
  // row already taken.
  void WebUser(int uid, int64_t is_online, int64_t cur_online, int flag, int64_t last_date) {
    Sql("INSERT INTO webuser (user_id, is_online, cur_online, flag, last_date, sessid) VALUES (" + N(uid) + "," +
        N(is_online) + "," + N(cur_online) + "," + N(flag) + "," + N(last_date) + ", 'sess')");
  }
  // Flag 0 leaves the object waiting for `DB_fetch_web_pm`, 2 means taken. `date_sent` matters to
  // `DB_post_qt_pm`, which compares it with `date_change`. The server number is fixed at 9,
  // another server than `kSelf`, so a row rewritten by the code under test can be told by its
  // `serverid`.
  void Object(uint32_t type, int id, int64_t date_change, const std::string& data, int flag, int64_t date_sent = 0) {
    Sql("INSERT INTO presentity (type, id, date_change, data, flag, date_sent, serverid) VALUES (" + N(type) + "," +
        N(id) + "," + N(date_change) + "," + Lit(data) + "," + N(flag) + "," + N(date_sent) + ", 9)");
  }
  // `group` is the bare group number, such as 3. The fetch turns it into a type word: 3*256+8 =
  // 776 without a full guid, 3*256+9 = 777 with one.
  void Info(int server, uint32_t msgno, int group, int sender, int64_t timerecv, int64_t timealive,
            const std::string& body, const std::string& guid, int flag) {
    Sql("INSERT INTO infomsg (serverid, msgno, type, kyvid, timerecv, timealive, data, guid, flag) VALUES (" +
        N(server) + "," + N(msgno) + "," + N(group) + "," + N(sender) + "," + N(timerecv) + "," + N(timealive) + "," +
        Lit(body) + "," + Lit(guid) + "," + N(flag) + ")");
  }
  // A personal message; the status word gives isnew and the deletion bits.
  void Ipm(int server, uint32_t msgno, int recipient, int sender, uint32_t type, int64_t timerecv,
           int64_t timealive, uint32_t status, int flag, const std::string& body = "b", int64_t timechange = 0,
           int changer = 1) {
    // Status 11 is 8+2+1: new, deleted by the sender, not by the recipient, stored as isnew=1,
    // isdelid=1, isdelkyvid=0. The 8 has no column; queries that rebuild the word add it back.
    // `kyvid` holds the recipient here, whereas in `infomsg` it holds the sender.
    Sql("INSERT INTO ipm (serverid, msgno, kyvid, id, type, timerecv, timealive, isnew, isdelid, isdelkyvid, data,"
        " timechange, serverid_change, flag) VALUES (" +
        N(server) + "," + N(msgno) + "," + N(recipient) + "," + N(sender) + "," + N(type) + "," + N(timerecv) + "," +
        N(timealive) + "," + N(status & 1) + "," + N((status >> 1) & 1) + "," + N((status >> 2) & 1) + "," +
        Lit(body) + "," + N(timechange) + "," + N(changer) + "," + N(flag) + ")");
  }
  // The mark 77 stands for any session. The server number decides who is served from here: a
  // subscriber online through server 9 must not appear among the recipients of a fetch made for
  // `kSelf`.
  void Online(int uid, int server) {
    Sql("REPLACE INTO user_online (user_id, is_online, date_offline, server_id) VALUES (" + N(uid) + ", 77, 0, " +
        N(server) + ")");
  }
  void Subscribe(int uid, uint32_t type, int id) {
    Sql("INSERT INTO subscribers (kyvid, type, id) VALUES (" + N(uid) + "," + N(type) + "," + N(id) + ")");
  }

  // Runs `fetch` on another thread while this test's connection holds an
  // uncommitted change of a row the fetch takes. The change is committed
  // once the fetch's connection is running its mark (a statement starting
  // with `mark`), which waits for that row: the fetch has read the row as it
  // was, and its mark meets the row as changed, as when the web side writes
  // between the fetch's read and its mark.
  int FetchDuringChange(const std::function<int()>& fetch, const std::string& change, const std::string& mark) {
    // Taken before the thread starts, since from then on the fetch uses `h_` and a MySQL
    // connection must not be used from two threads at once. The statements below run on the test's
    // other connection.
    const std::string fetcher = N(static_cast<int64_t>(mysql_thread_id(h_)));
    Sql("START TRANSACTION");
    Sql(change);
    // Both values cross threads, hence atomics. -1000 is a result no test here expects, so it
    // cannot pass for a finished fetch. `done` is set after `rc` and lets the wait end early if
    // the fetch returns without meeting the locked row.
    std::atomic<int> rc{-1000};
    std::atomic<bool> done{false};
    std::thread t([&] {
      rc = fetch();
      done = true;
    });
    bool waited = false;
    // At most 3000 sleeps of 10 ms, about 30 seconds plus the time of the queries. A fetch that
    // never marks its row thus fails the check at the end instead of hanging the test.
    for (int i = 0; i < 3000 && !waited && !done; ++i) {
      // The process list shows the statement a connection is running at this moment. A mark held
      // up by the row lock stays visible there, so polling cannot miss it. The "_" in some of the
      // marks is a LIKE wildcard, which matches itself as well.
      waited = Value("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID=" + fetcher + " AND INFO LIKE " +
                     Lit(mark + "%")) != "0";
      if (!waited) usleep(10000);
    }
    // Must come before the join, and runs even if the wait gave up: the fetch may be blocked on
    // the row this transaction holds, and joining first would leave each waiting for the other.
    Sql("COMMIT");
    t.join();
    EXPECT_TRUE(waited) << "the fetch never reached its mark";
    return rc;
  }

  client_data pseudo_;
};

// ---- Applying catalogue messages ---------------------------------------------

TEST_F(WebDbTest, MakeCatalogueAppliesWholeRecordsOfConfiguredGroups) {
  // The old rows have type 1 and date 1, while messages are applied as group 5 at time 7000. Each
  // expected table therefore shows by its last columns whether a row was written by the message or
  // left alone.
  const Table old_elements = {{"500", "2", "old", "oc", "0", "1", "1"}};
  const Table old_links = {{"500", "2", "501", "3", "1", "1", "0", "1"}};
  const std::string added = Elem(1, 10, 2, "ten", "content");
  const std::string link = Link(1, 10, 2, 20, 3, 1);
  const Table with_added = {{"10", "2", "ten", "content", "0", "5", "7000"}, old_elements[0]};
  const Table with_link = {{"10", "2", "20", "3", "1", "5", "0", "7000"}, old_links[0]};
  const std::string pad16 = ElemDel(500, 2) + std::string(4, '\0');  // 16 bytes that read as records
  // The direct way calls the walk itself. The other goes in through `DB_produce_qt`, which must
  // hand a class 40 message on to the catalogue even when counting is off.
  enum Via { kDirect, kProduceQt };
  struct Row {
    const char* name;
    std::vector<int> kyvadtypes;
    std::string msg;
    Table elements, links;
    const char* warning;  // a line the walk must log, or null
    Via via;
  };
  // Several rows turn on the rule that more than 20 bytes must remain. An element with empty texts
  // is 4+16 = 20 bytes and is ignored; the name "a" makes it 21 and it is applied. A link header
  // followed by 17 bytes also leaves 21, but its body claims 20, so the walk stops there. Records
  // skipped for a bad name or content length do not stop it: the record after them is still
  // applied.
  const Row rows[] = {
      {"element and link added", {5}, CatMsg({added, link}), with_added, with_link, nullptr, kDirect},
      {"group not configured", {6}, CatMsg({added, link}), old_elements, old_links, nullptr, kDirect},
      {"group after the list's end", {6, 0, 5}, CatMsg({added, link}), old_elements, old_links, nullptr, kDirect},
      {"modify replaces the row", {5}, CatMsg({Elem(2, 500, 2, "new", "nc")}),
       {{"500", "2", "new", "nc", "0", "5", "7000"}}, old_links, nullptr, kDirect},
      {"deletes mark the rows",
       {5},
       CatMsg({ElemDel(500, 2), Link(3, 500, 2, 501, 3, 1), ElemDel(77, 2), link}),
       {{"500", "2", "old", "oc", "1", "5", "7000"}},
       {{"10", "2", "20", "3", "1", "5", "0", "7000"}, {"500", "2", "501", "3", "1", "5", "1", "7000"}},
       nullptr,
       kDirect},
      {"short last record not applied", {5}, CatMsg({link, ElemDel(500, 2)}), old_elements, with_link, nullptr,
       kDirect},
      {"name of 256 bytes skipped",
       {5},
       CatMsg({Elem(1, 11, 2, std::string(256, 'n'), "x"), Elem(1, 12, 2, std::string(255, 'm'), "y")}),
       {{"12", "2", std::string(255, 'm'), "y", "0", "5", "7000"}, old_elements[0]},
       old_links,
       "WARNING: wrong element name length: 256, Skip record",
       kDirect},
      {"negative name length skipped", {5}, CatMsg({ElemRaw(1, 11, 2, -1, 0, "abcdef"), added}), with_added,
       old_links, "WARNING: wrong element name length: -1, Skip record", kDirect},
      {"content past the record skipped", {5}, CatMsg({ElemRaw(1, 13, 2, 1, 5, "abc"), added}), with_added,
       old_links, "WARNING: wrong element content length: 5, Skip record", kDirect},
      {"catalogue records and unknown operations skipped",
       {5},
       CatMsg({RecHeader(1, 1, 20) + std::string(20, 'c'), RecHeader(4, 2, 8) + I32s({500, 2}),
               RecHeader(0, 3, 20) + I32s({500, 2, 501, 3, 1}), RecHeader(1, 7, 2) + "zz", link}),
       old_elements,
       with_link,
       nullptr,
       kDirect},
      {"long title skips 16 bytes", {5}, CatMsg({pad16, link}, kTitleLong), old_elements, with_link, nullptr,
       kDirect},
      {"the same bytes after a short title are records",
       {5},
       CatMsg({pad16, link}),
       {{"500", "2", "old", "oc", "1", "5", "7000"}},
       with_link,
       nullptr,
       kDirect},
      {"20 bytes after the title: nothing", {5}, CatMsg({Elem(1, 15, 2, "", "")}), old_elements, old_links, nullptr,
       kDirect},
      {"21 bytes after the title: applied",
       {5},
       CatMsg({Elem(1, 15, 2, "a", "")}),
       {{"15", "2", "a", "", "0", "5", "7000"}, old_elements[0]},
       old_links,
       nullptr,
       kDirect},
      {"record past the end stops the walk", {5}, CatMsg({link, RecHeader(1, 3, 20) + std::string(17, 'x')}),
       old_elements, with_link, nullptr, kDirect},
      {"first record past the end: nothing", {5}, CatMsg({RecHeader(1, 2, 200) + std::string(30, 'x'), link}),
       old_elements, old_links, nullptr, kDirect},
      {"negative body length ends the walk", {5}, CatMsg({RecHeader(1, 3, -4) + I32s({1, 2, 3, 4, 5}), link}),
       old_elements, old_links, nullptr, kDirect},
      {"class 40 through the counters, counting off", {5}, CatMsg({added}), with_added, old_links, nullptr,
       kProduceQt},
      {"class 40 through the counters, no kyvadtypes", {}, CatMsg({added}), old_elements, old_links, nullptr,
       kProduceQt},
  };
  // Each row starts from the same element and link, so the rows do not depend on their order.
  // Expected tables are written in the order of the ORDER BY clauses below: category before
  // element for elements, parent before child for links.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Sql("DELETE FROM elements; DELETE FROM `indexes`");
    Element(500, 2, "old", "oc", 0, 1, 1);
    Index(500, 2, 501, 3, 1, 1, 0, 1);
    // The group must be in this list for anything to be applied. A zero inside ends the list
    // early: {6, 0, 5} does not admit group 5.
    kyv_conf.kyvadtypes = r.kyvadtypes;
    {
      LogCapture log;
      if (r.via == kDirect) {
        EXPECT_EQ(DB_make_catalogue(r.msg.data(), h_, 5, 7000, r.msg.size()), 0);
      } else {
        // Server 7, message 1, sender 1001, type 5*256+8 = 1288, received at 7000, lifetime 60.
        // Group 5 and time 7000 are the values the direct call passes as arguments, so both ways
        // can share the same expected tables.
        const uint32_t hdr[6] = {7, 1, 1001, 5 * 256 + 8, 7000, 60};
        EXPECT_EQ(DB_produce_qt(h_, nullptr, hdr, r.msg.data(), r.msg.size()), 0);
      }
      // The exact count also shows that the walk does not log twice for one record. Rows without a
      // warning say nothing about the log.
      if (r.warning != nullptr) {
        EXPECT_EQ(log.Count(r.warning), 1);
      }
    }
    EXPECT_EQ(Rows("SELECT el_id, cat_id, el_name, el_content, el_deletestatus, type, el_date FROM elements"
                   " ORDER BY cat_id, el_id"),
              r.elements);
    EXPECT_EQ(Rows("SELECT el_id1, cat_id1, el_id2, cat_id2, index_tag, type, index_deletestatus, index_date"
                   " FROM `indexes` ORDER BY el_id1, cat_id1, el_id2"),
              r.links);
  }
  // No body, or only a title: nothing, and no statement is needed.
  kyv_conf.kyvadtypes = {5};
  // The length of 100 is passed with a null body on purpose: the pointer has to be checked before
  // the length is believed.
  EXPECT_EQ(DB_make_catalogue(nullptr, h_, 5, 7000, 100), 0);
  // Two bytes are half a title word, so even the title cannot be read.
  EXPECT_EQ(DB_make_catalogue("\x01\x01", h_, 5, 7000, 2), 0);
}

// ---- Answering C_GETCATALOGUE ------------------------------------------------

TEST_F(WebDbTest, GetcatalogueAnswersElementsAndFirstLinks) {
  // Element 10 has two links below and two above. For each direction one link is answered, the
  // first that is newer than the date asked for, so the second ones appear just when the first is
  // ruled out.
  Element(10, 2, "ten", "c10", 0, 5, 1000);
  Element(11, 2, "eleven", "", 1, 5, 2000);
  Element(12, 2, "twelve", "c12", 0, 5, 1000);
  Index(10, 2, 20, 3, 1, 5, 0, 1500);
  Index(10, 2, 21, 3, 0, 5, 0, 1500);  // a second link below: never answered
  // Deleted and dated 500. Asked with date 0 it is the first link above and comes back as a full
  // record plus a delete. Asked with date 999 it is too old, and 31:1 with date 1500 takes its
  // place.
  Index(30, 1, 10, 2, 1, 6, 1, 500);
  Index(31, 1, 10, 2, 0, 6, 0, 1500);  // a second link above
  Index(12, 2, 0, 3, 1, 5, 0, 1500);   // the first link below has no child id
  Index(12, 2, 22, 3, 1, 5, 0, 1500);
  const std::string t = U32(kTitle);
  const std::string e10 = AnsElem(10, 2, "ten", "c10");
  struct Row {
    const char* name;
    std::vector<kyv_cat_item> items;
    bool links;
    std::vector<std::string> bodies;
  };
  // An item is element, category and the date the client already has. A row is answered when its
  // own date is greater: element 10 has date 1000, so 999 gets it and 1000 does not. A deleted
  // element is sent in full and then deleted. With no match at all a body with just the title is
  // still sent. Links are looked up for the first item, even if that element is not stored.
  const Row rows[] = {
      {"no entries", {}, false, {t}},
      {"element not present", {{99, 2, 0}}, false, {t}},
      {"element", {{10, 2, 0}}, false, {t + e10}},
      {"deleted element", {{11, 2, 0}}, false, {t + AnsElem(11, 2, "eleven", "") + AnsElemDel(11, 2)}},
      {"date equal to the element's", {{10, 2, 1000}}, false, {t}},
      {"date before the element's", {{10, 2, 999}}, false, {t + e10}},
      {"several, in order", {{11, 2, 0}, {99, 2, 0}, {10, 2, 0}}, false,
       {t + AnsElem(11, 2, "eleven", "") + AnsElemDel(11, 2) + e10}},
      {"links from the first row only", {{10, 2, 0}}, true,
       {t + e10 + AnsLink(10, 2, 20, 3, 1, 5) + AnsLink(30, 1, 10, 2, 1, 6) + AnsLinkDel(30, 1, 10, 2, 1)}},
      {"links older than the date left out", {{10, 2, 999}}, true,
       {t + e10 + AnsLink(10, 2, 20, 3, 1, 5) + AnsLink(31, 1, 10, 2, 0, 6)}},
      {"everything older than the date", {{10, 2, 1500}}, true, {t}},
      {"a first link with a zero child is not answered", {{12, 2, 0}}, true, {t + AnsElem(12, 2, "twelve", "c12")}},
      {"links of an element not present", {{20, 3, 0}}, true, {t + AnsLink(10, 2, 20, 3, 1, 5)}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    client_data c;
    c.uid = 1001;
    // Two arbitrary values that must come back as the first two header words, so that the client
    // can match the answer to its request.
    c.ref1 = 0xAABBCCDD;
    c.ref2 = 77;
    // The clock is read on both sides of the call, so the time in the answer can be checked as a
    // range and a second that passes in between does no harm.
    const int64_t before = Now();
    ASSERT_EQ(DB_getcatalogue(h_, &c, r.items.data(), r.items.size(), r.links), 0);
    const int64_t after = Now();
    std::vector<kyv_record> recs = Records(c.reply);
    ASSERT_EQ(recs.size(), r.bodies.size());
    for (size_t i = 0; i < recs.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(Hex(recs[i].data), Hex(r.bodies[i]));
      EXPECT_EQ(recs[i].w[0], 0xAABBCCDDu);
      EXPECT_EQ(recs[i].w[1], 77u);
      EXPECT_EQ(recs[i].w[2], 0u);
      EXPECT_EQ(recs[i].w[3], 10u);
      EXPECT_GE(static_cast<int64_t>(recs[i].w[4]), before);
      EXPECT_LE(static_cast<int64_t>(recs[i].w[4]), after);
      EXPECT_EQ(recs[i].w[5], 0u);
    }
  }
}

TEST_F(WebDbTest, GetcatalogueSplitsBodiesAndRefusesWhatItMust) {
  const std::string t = U32(kTitle);
  std::vector<kyv_cat_item> many;
  std::vector<std::string> recs_in_order;
  // A record takes 4+16 bytes, the name and 2000 of content: 2022 bytes for e0 to e9, 2023 for the
  // rest, 80910 in all. That is more than one body can hold. Varying the letter of the content
  // makes a swapped or repeated element visible.
  for (int i = 0; i < 40; ++i) {
    const std::string content(2000, static_cast<char>('a' + i % 26));
    Element(100 + i, 2, Numbered("e", i), content, 0, 5, 1);
    many.push_back({static_cast<uint32_t>(100 + i), 2, 0});
    recs_in_order.push_back(AnsElem(100 + i, 2, Numbered("e", i), content));
  }
  const std::string big(65510, 'B');    // 16 + 3 + 65510 = 65529: the largest body a record can say
  const std::string huge(65520, 'H');   // 65539: past the 16-bit length
  Element(200, 2, "big", big, 0, 5, 1);
  Element(201, 2, "hug", huge, 0, 5, 1);
  Element(202, 2, "s", "s", 0, 5, 1);
  {
    SCOPED_TRACE("bodies stay within 65520 bytes and keep the order");
    client_data c;
    ASSERT_EQ(DB_getcatalogue(h_, &c, many.data(), many.size(), false), 0);
    std::vector<kyv_record> recs = Records(c.reply);
    ASSERT_GE(recs.size(), 2u);
    std::string all;
    for (size_t i = 0; i < recs.size(); ++i) {
      // Each body opens with its own title. Cutting it off and joining the rest must give back the
      // records in the order asked, with none lost or doubled at a split.
      EXPECT_LE(recs[i].data.size(), 65520u);
      ASSERT_EQ(recs[i].data.substr(0, 4), t);
      all += recs[i].data.substr(4);
    }
    std::string want;
    for (const std::string& r : recs_in_order) want += r;
    EXPECT_EQ(all, want);
    // A body is sent off only when the next element would not fit with its
    // margin.
    size_t first_count = 0, used = 4;
    while (first_count < recs_in_order.size() && used < recs[0].data.size()) used += recs_in_order[first_count++].size();
    // Adding up whole records must land exactly on the body's size, or an element was cut in two.
    ASSERT_EQ(used, recs[0].data.size());
    ASSERT_LT(first_count, recs_in_order.size());
    // After the title, ten records of 2022 and 22 of 2023 bytes make 64730. The next would give
    // 64730+2023+48 = 66801, above 65520, so the first body ends after 32 elements. Ending after
    // 31 would fail here, since 62707+2023+48 = 64778 still fits.
    EXPECT_GT(recs[0].data.size() + recs_in_order[first_count].size() + 48, 65520u);
  }
  {
    SCOPED_TRACE("one element alone larger than a body; one past the record's length");
    LogCapture log;
    client_data c;
    // The small element stands on both sides of the large ones. The record of 200 is 65533 bytes,
    // too much to share a body, so it gets one of its own. Element 201 is left out with a warning,
    // and the last entry shows that the answer carries on after it.
    const kyv_cat_item items[] = {{202, 2, 0}, {200, 2, 0}, {201, 2, 0}, {202, 2, 0}};
    ASSERT_EQ(DB_getcatalogue(h_, &c, items, 4, false), 0);
    std::vector<kyv_record> recs = Records(c.reply);
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].data, t + AnsElem(202, 2, "s", "s"));
    EXPECT_EQ(recs[1].data, t + AnsElem(200, 2, "big", big));
    EXPECT_EQ(recs[2].data, t + AnsElem(202, 2, "s", "s"));
    EXPECT_EQ(log.Count("WARNING: element 201:2 too large"), 1);
  }
  {
    SCOPED_TRACE("too many entries");
    client_data c;
    // One entry over the limit refuses the whole request before anything is put into the reply. A
    // null list with a count gets the same result.
    std::vector<kyv_cat_item> list(KYV_DB_LIST_MAX + 1, kyv_cat_item{202, 2, 0});
    EXPECT_EQ(DB_getcatalogue(h_, &c, list.data(), list.size(), true), -7);
    EXPECT_FALSE(msgbuf_count(&c.reply));
    EXPECT_EQ(DB_getcatalogue(h_, &c, nullptr, 1, true), -7);
    // Exactly the limit is accepted. The last entry is replaced by the large element, which cannot
    // share a body, so finding it alone in the last one proves that the list was worked through to
    // its end.
    list.resize(KYV_DB_LIST_MAX);
    list.back() = kyv_cat_item{200, 2, 0};
    ASSERT_EQ(DB_getcatalogue(h_, &c, list.data(), list.size(), false), 0);
    std::vector<kyv_record> recs = Records(c.reply);
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(recs.back().data, t + AnsElem(200, 2, "big", big));
  }
  {
    SCOPED_TRACE("connection being finished");
    client_data c;
    // A connection in this state gets -45 and an untouched reply buffer: not even an empty chunk
    // may be left behind.
    c.cmd = C_FINISH;
    EXPECT_EQ(DB_getcatalogue(h_, &c, many.data(), many.size(), true), -45);
    EXPECT_FALSE(msgbuf_count(&c.reply));
    EXPECT_TRUE(c.reply.chunks.empty());
  }
}

TEST_F(WebDbTest, HostileElementTextsRoundTrip) {
  kyv_conf.kyvadtypes = {5};
  const std::string content = Hostile();
  // The tail of the same text, cut to 255 bytes, the longest name the walk accepts. It keeps the
  // quotes, backslashes and zeros that the statement has to carry.
  const std::string name = content.substr(content.size() - 255);
  const std::string msg = CatMsg({Elem(1, 40, 2, name, content), Link(1, 40, 2, 41, 3, 1)});
  ASSERT_EQ(DB_make_catalogue(msg.data(), h_, 5, 7000, msg.size()), 0);
  // Compared as hexadecimal, so zero bytes and bytes above 127 are checked one by one, whatever
  // the character set of the connection.
  EXPECT_EQ(Rows("SELECT HEX(el_name), HEX(el_content) FROM elements"), (Table{{Hex(name), Hex(content)}}));
  client_data c;
  const kyv_cat_item item{40, 2, 0};
  ASSERT_EQ(DB_getcatalogue(h_, &c, &item, 1, true), 0);
  std::vector<kyv_record> recs = Records(c.reply);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(Hex(recs[0].data), Hex(U32(kTitle) + AnsElem(40, 2, name, content) + AnsLink(40, 2, 41, 3, 1, 5)));
}

// ---- Web users -----------------------------------------------------------------

TEST_F(WebDbTest, FetchWebUserReportsChangesAndEmptiesStatuses) {
  struct Row {
    const char* name;
    int uid;
    int64_t is_online, cur_online;
    int flag;
    uint32_t reported;  // 0: not reported
    Table after;        // is_online, cur_online, flag
  };
  // Any positive mark means online and any other offline, so -1 is reported as 0x0200.
  // `cur_online` then takes the value of `is_online` as it stands, -1 included, which makes the
  // two equal again. A row with equal values keeps its flag of 0, as it was not taken.
  const Row rows[] = {
      {"came online", 1001, 5, 0, 0, 0x0100, {{"5", "5", "2"}}},
      {"went offline", 1002, 0, 7, 0, 0x0200, {{"0", "0", "2"}}},
      {"is_online equals cur_online", 1003, 3, 3, 0, 0, {{"3", "3", "0"}}},
      {"taken already", 1004, 4, 0, 2, 0, {{"4", "0", "2"}}},
      {"negative is offline", 1005, -1, 0, 0, 0x0200, {{"-1", "-1", "2"}}},
  };
  for (const Row& r : rows) WebUser(r.uid, r.is_online, r.cur_online, r.flag, 1000);
  // User 1002 has two statuses, types 1 and 0x0301 (769), both with 1 in the low byte. User 1500
  // subscribes to the first alone, which decides the recipients further down. The subscription of
  // 1002 itself is there to be removed when it goes offline.
  Online(1002, kSelf);
  Online(1500, kSelf);
  Object(1, 1002, 100, "here", 2);
  Object(0x0301, 1002, 100, "busy", 2);
  Object(1, 1003, 100, "kept", 2);
  Subscribe(1500, 1, 1002);
  Subscribe(1002, 1, 1500);

  const int64_t before = Now();
  ASSERT_EQ(DB_fetch_web_user(h_, &pseudo_), 0);
  const int64_t after = Now();
  std::vector<const Row*> reported;
  for (const Row& r : rows)
    if (r.reported != 0) reported.push_back(&r);
  // The count is asserted first, because the loop pairs elements with rows by position; the rows
  // are listed by rising user id.
  ASSERT_EQ(pseudo_.distribution.size(), reported.size());
  for (size_t i = 0; i < reported.size(); ++i) {
    const Row& r = *reported[i];
    SCOPED_TRACE(r.name);
    const kyv_distribution& d = pseudo_.distribution[i];
    Words6 w = Words(d.record);
    ASSERT_EQ(w.size(), 6u);
    EXPECT_EQ(w[0], static_cast<uint32_t>(kSelf));
    EXPECT_EQ(w[1], 0u);
    EXPECT_EQ(w[2], static_cast<uint32_t>(r.uid));
    EXPECT_EQ(w[3], r.reported);
    EXPECT_GE(static_cast<int64_t>(w[4]), before);
    EXPECT_LE(static_cast<int64_t>(w[4]), after);
    EXPECT_EQ(w[5], 0u);
    EXPECT_TRUE(d.recipients.empty());
    EXPECT_TRUE(d.forward);
    if (r.reported == 0x0100) {
      // 16 zero bytes, then the new session, which is the online mark.
      const std::string body = Body(d.record);
      ASSERT_EQ(body.size(), 20u);
      EXPECT_EQ(body.substr(0, 16), std::string(16, '\0'));
      // The session is made up by the server, so its value cannot be foretold. It is read from the
      // record and must be the same number stored in `user_online`, and not zero, which there
      // means offline.
      const uint32_t session = kyv_get_u32(body.data() + 16);
      EXPECT_NE(session, 0u);
      EXPECT_EQ(Rows("SELECT is_online, date_offline, server_id FROM user_online WHERE user_id=" + N(r.uid)),
                (Table{{N(session), "0", N(kSelf)}}));
      EXPECT_EQ(Value("SELECT COUNT(*) FROM presentity WHERE type=5 AND id=" + N(r.uid)), "1");
    } else {
      EXPECT_EQ(Body(d.record), "");
    }
  }
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Rows("SELECT is_online, cur_online, flag FROM webuser WHERE user_id=" + N(r.uid)), r.after);
  }
  // The offline user's statuses are empty and wait for the object fetch; its
  // own subscriptions are gone. Other users' statuses are untouched.
  EXPECT_EQ(Rows("SELECT type, data, serverid, flag FROM presentity WHERE (type & 255)=1 AND id=1002 ORDER BY type"),
            (Table{{"1", "", N(kSelf), "0"}, {"769", "", N(kSelf), "0"}}));
  // The objects were inserted with date 100. A fresh date shows that the emptying counts as a
  // change made now.
  EXPECT_GE(std::stoll(Value("SELECT MIN(date_change) FROM presentity WHERE id=1002 AND (type & 255)=1")), before);
  EXPECT_EQ(Rows("SELECT data, flag FROM presentity WHERE id=1003"), (Table{{"kept", "2"}}));
  EXPECT_EQ(Rows("SELECT is_online, server_id FROM user_online WHERE user_id=1002"), (Table{{"0", "0"}}));
  EXPECT_EQ(Value("SELECT COUNT(*) FROM subscribers WHERE kyvid=1002"), "0");

  // The object fetch of the same job tells the subscribers.
  pseudo_.distribution.clear();
  ASSERT_EQ(DB_fetch_web_pm(h_, &pseudo_), 0);
  ASSERT_EQ(pseudo_.distribution.size(), 2u);
  EXPECT_EQ(Words(pseudo_.distribution[0].record)[3], 1u);
  EXPECT_EQ(pseudo_.distribution[0].recipients, (Ids{1500}));
  EXPECT_EQ(Body(pseudo_.distribution[0].record), "");
  // 0x0301 is the 769 of the table above. Nobody subscribed to it, yet the object fetch still
  // makes an element, with an empty list of recipients.
  EXPECT_EQ(Words(pseudo_.distribution[1].record)[3], 0x0301u);
  EXPECT_TRUE(pseudo_.distribution[1].recipients.empty());

  // Nothing changed since: nothing more to report.
  pseudo_.distribution.clear();
  ASSERT_EQ(DB_fetch_web_user(h_, &pseudo_), 0);
  ASSERT_EQ(DB_fetch_web_pm(h_, &pseudo_), 0);
  EXPECT_TRUE(pseudo_.distribution.empty());
}

TEST_F(WebDbTest, SilentWebUsersGoOfflineAndTheNextFetchTellsSubscribers) {
  const int64_t now = Now();
  struct Row {
    const char* name;
    int uid;
    int64_t is_online, last_date;
    Table after;  // is_online, cur_online, flag
  };
  // The limit of silence lies between 150 and 201 seconds. The user over it gets `is_online` 0 and
  // flag 0 but keeps `cur_online` 5: that difference is what makes the next `DB_fetch_web_user`
  // report it. A user who is offline already keeps flag 2 and is not reported again.
  const Row rows[] = {
      {"silent for 201 seconds", 1001, 5, now - 201, {{"0", "5", "0"}}},
      {"silent for 150 seconds", 1002, 6, now - 150, {{"6", "6", "2"}}},
      {"offline and silent", 1003, 0, now - 5000, {{"0", "0", "2"}}},
  };
  for (const Row& r : rows) WebUser(r.uid, r.is_online, r.is_online, 2, r.last_date);
  Online(1001, kSelf);
  Online(1500, kSelf);
  Object(1, 1001, 100, "online", 2);
  Subscribe(1500, 1, 1001);

  // User id 0 asks for a pass over all users by silence. A real id, as further down, ends that
  // user's session however recently it was heard from.
  ASSERT_EQ(DB_webuser_offline(h_, &pseudo_, 0), 0);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Rows("SELECT is_online, cur_online, flag FROM webuser WHERE user_id=" + N(r.uid)), r.after);
  }
  // C_FETCH_WEB: the user offline, then its empty status to the subscriber.
  ASSERT_EQ(DB_fetch_web_user(h_, &pseudo_), 0);
  ASSERT_EQ(DB_fetch_web_pm(h_, &pseudo_), 0);
  ASSERT_EQ(pseudo_.distribution.size(), 2u);
  EXPECT_EQ(Words(pseudo_.distribution[0].record)[2], 1001u);
  EXPECT_EQ(Words(pseudo_.distribution[0].record)[3], 0x0200u);
  const Words6 w = Words(pseudo_.distribution[1].record);
  EXPECT_EQ(w[2], 1001u);
  EXPECT_EQ(w[3], 1u);
  EXPECT_EQ(Body(pseudo_.distribution[1].record), "");
  EXPECT_EQ(pseudo_.distribution[1].recipients, (Ids{1500}));
  EXPECT_EQ(Rows("SELECT is_online, cur_online, flag FROM webuser WHERE user_id=1001"), (Table{{"0", "0", "2"}}));

  // A login with the desktop client ends the user's web session.
  ASSERT_EQ(DB_webuser_offline(h_, &pseudo_, 1002), 0);
  // Unlike the silent case, `cur_online` is cleared too and the flag stays 2, so no later web
  // fetch announces the user as offline while it is logging in with the desktop client.
  EXPECT_EQ(Rows("SELECT is_online, cur_online, flag, sessid FROM webuser WHERE user_id=1002"),
            (Table{{"0", "0", "2", "0"}}));
  // The other user's session text is untouched: a call with an id must not reach further than that
  // user.
  EXPECT_EQ(Rows("SELECT is_online, sessid FROM webuser WHERE user_id=1003"), (Table{{"0", "sess"}}));
}

// ---- Objects, information and personal messages --------------------------------

TEST_F(WebDbTest, FetchesTakeOneHundredRowsOldestFirst) {
  struct Row {
    const char* name;
    std::function<void(int i, int64_t order)> insert;  // row i with its sort value
    std::function<int()> fetch;
    int key_word;  // header word that identifies the row (its sort value)
    const char* flagged;
  };
  // Each insert puts the sort value into the field that `key_word` reads back: the message number
  // for messages (word 1), the id for objects (word 2). The time of receipt, or `date_sent` for
  // objects, gets the same value, so the order is the same by either.
  const Row rows[] = {
      {"information messages",
       [&](int i, int64_t order) { Info(7, static_cast<uint32_t>(order), 3, 1001, order, 60, Numbered("m", i), "", 0); },
       [&] { return DB_fetch_web_info(h_, &pseudo_); }, 1, "SELECT COUNT(*) FROM infomsg WHERE flag=2"},
      {"personal messages",
       [&](int i, int64_t order) { Ipm(7, static_cast<uint32_t>(order), 1002, 1001, 4, order, 60, 9, 0, N(i)); },
       [&] { return DB_fetch_web_im(h_, &pseudo_); }, 1, "SELECT COUNT(*) FROM ipm WHERE flag=2"},
      {"objects", [&](int, int64_t order) { Object(2, static_cast<int>(order), 50, "o", 0, order); },
       [&] { return DB_fetch_web_pm(h_, &pseudo_); }, 2, "SELECT COUNT(*) FROM presentity WHERE flag=2"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ResetDatabase();
    // 150 rows written out of order.
    std::vector<int64_t> order;
    for (int i = 0; i < 150; ++i) {
      // 97 and 150 have no common factor, so i*97 % 150 takes each value from 0 to 149 once: 1000,
      // 1097, 1044 and so on. The rows are stored out of order and without ties, which leaves one
      // right answer for the sorting.
      const int64_t v = 1000 + (i * 97) % 150;
      order.push_back(v);
      r.insert(i, v);
    }
    std::sort(order.begin(), order.end());
    // 150 rows give a full batch of 100, the remaining 50, then nothing. The last fetch shows that
    // taken rows are not handed out again.
    const std::vector<size_t> batches = {100, 50, 0};
    size_t at = 0;
    for (size_t b = 0; b < batches.size(); ++b) {
      SCOPED_TRACE("fetch " + N(static_cast<int64_t>(b + 1)));
      pseudo_.distribution.clear();
      ASSERT_EQ(r.fetch(), 0);
      ASSERT_EQ(pseudo_.distribution.size(), batches[b]);
      for (const kyv_distribution& d : pseudo_.distribution)
        EXPECT_EQ(static_cast<int64_t>(Words(d.record)[r.key_word]), order[at++]);
      // `at` runs on through the batches, so after each fetch exactly the rows delivered so far
      // are marked: 100, then 150, then still 150.
      EXPECT_EQ(Value(r.flagged), N(static_cast<int64_t>(at)));
    }
  }
}

TEST_F(WebDbTest, FetchWebInfoBuildsTypedRecordsAndAppliesThem) {
  kyv_conf.count_qt = 1;
  kyv_conf.kyvadtypes = {5};
  const std::string body = InfoBody(7) + Hostile();
  // A guid with quotes and backslashes, longer than 32 characters: the
  // first 32 are the guid.
  const std::string guid = "'\\\"%_;--" + std::string(22, 'A') + "XY";
  // Eight special characters, 22 times A and XY make 32, so this is the whole string. One
  // character less, as in the 31-character row, no longer counts as a guid and the message goes
  // out with the plain type 776.
  const std::string guid32 = guid;
  Online(1500, kSelf);
  Online(1501, kSelf);
  Online(1502, 9);
  // Three subscribers, each set up to be told apart: 1500 takes the plain type 776, 1502 the same
  // but through another server, 1501 the guid type 777. Information messages are subscribed to
  // with id 0.
  Subscribe(1500, 3 * 256 + 8, 0);
  Subscribe(1502, 3 * 256 + 8, 0);  // online through another server
  Subscribe(1501, 3 * 256 + 9, 0);
  Sql("INSERT INTO userguids (user_id, type, typepm, guid) VALUES (1501, 3, " + N(3 * 256 + 9) + ", " + Lit(guid32) +
      ")");
  const std::string cat = CatMsg({Elem(1, 10, 2, "ten", "c")});
  struct Row {
    const char* name;
    uint32_t msgno;
    int group, flag;
    std::string body, guid;
    uint32_t type;  // 0: not taken
    Ids recipients;
  };
  const Row rows[] = {
      {"plain", 1, 3, 0, body, "", 3 * 256 + 8, {1500}},
      {"guid of 32 characters", 2, 3, 0, "g", guid, 3 * 256 + 9, {1501}},
      {"guid of 31 characters", 3, 3, 0, "h", guid.substr(0, 31), 3 * 256 + 8, {1500}},
      {"taken already", 4, 3, 2, "t", "", 0, {}},
      {"catalogue message", 5, 5, 0, cat, "", 5 * 256 + 8, {}},
  };
  // Time and lifetime both grow with the message number, so every row has header words of its own
  // and the fetch returns the rows in the order of this table.
  for (const Row& r : rows) Info(7, r.msgno, r.group, 1001, 5000 + r.msgno, 60 + r.msgno, r.body, r.guid, r.flag);
  ASSERT_EQ(DB_fetch_web_info(h_, &pseudo_), 0);
  size_t at = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Checked for the row that was taken before as well: it keeps its 2 and produces no element,
    // hence the `continue` before the elements are counted.
    EXPECT_EQ(Value("SELECT flag FROM infomsg WHERE msgno=" + N(r.msgno)), "2");
    if (r.type == 0) continue;
    ASSERT_LT(at, pseudo_.distribution.size());
    const kyv_distribution& d = pseudo_.distribution[at++];
    EXPECT_EQ(Words(d.record), (Words6{7, r.msgno, 1001, r.type, 5000 + r.msgno, 60 + r.msgno}));
    EXPECT_EQ(Hex(Body(d.record)), Hex(r.body));
    EXPECT_EQ(d.recipients, r.recipients);
    EXPECT_TRUE(d.forward);
  }
  EXPECT_EQ(at, pseudo_.distribution.size());
  // Counted and applied like a message from a client.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM presentity WHERE type=" + N(3 * 256 + 7)), "2");
  // The element's date is 5005, the time at which the catalogue message was received (5000 + its
  // number 5), not the time of the fetch.
  EXPECT_EQ(Rows("SELECT el_id, el_name, type, el_date FROM elements"), (Table{{"10", "ten", "5", "5005"}}));
}

TEST_F(WebDbTest, FetchWebImCarriesStatusAndRecipientAndMarksNothingDelivered) {
  const std::string body = Hostile();
  struct Row {
    const char* name;
    uint32_t msgno;
    uint32_t type, status;
    int flag;
    bool taken;
  };
  // Flag 0 is a new message, 10 a status change waiting, and 2 and 20 are the same two after being
  // taken. This fetch handles flag 0 alone; a 10 must be left for `DB_fetch_web_im_status`.
  const Row rows[] = {
      {"waiting", 1, 4, 9, 0, true},
      {"header-typed, deleted by the sender", 2, 0x50A, 11, 0, true},
      {"status change of the web side", 3, 4, 12, 10, false},
      {"taken already", 4, 4, 9, 2, false},
      {"status change taken", 5, 4, 9, 20, false},
  };
  // 33 is a recognizable time of change. Finding it unaltered afterwards shows that the fetch did
  // not touch the status.
  for (const Row& r : rows) Ipm(7, r.msgno, 1002, 1001, r.type, 5000 + r.msgno, 60, r.status, r.flag, body, 33);
  ASSERT_EQ(DB_fetch_web_im(h_, &pseudo_), 0);
  size_t at = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Flags move only for the rows taken; delivery marks never move here.
    EXPECT_EQ(Rows("SELECT flag, " + std::string("8 + 4*isdelkyvid + 2*isdelid + isnew, timechange FROM ipm WHERE msgno=") +
                   N(r.msgno)),
              (Table{{r.taken ? "2" : N(r.flag), N(r.status), "33"}}));
    if (!r.taken) continue;
    ASSERT_LT(at, pseudo_.distribution.size());
    const kyv_distribution& d = pseudo_.distribution[at++];
    EXPECT_EQ(Words(d.record), (Words6{7, r.msgno, 1001, r.type, 5000 + r.msgno, 60}));
    // The header's user word holds the sender, so the recipient travels behind the body: first the
    // status word, then the recipient's id, 8 bytes in all. A reader has to take them off the end,
    // as the body may contain any bytes.
    EXPECT_EQ(Hex(Body(d.record)), Hex(body + U32(r.status) + U32(1002)));
    EXPECT_TRUE(d.recipients.empty());
    EXPECT_FALSE(d.forward);
  }
  EXPECT_EQ(at, pseudo_.distribution.size());
}

TEST_F(WebDbTest, FetchWebImStatusSendsOneListInChangeOrder) {
  struct Row {
    const char* name;
    uint32_t msgno, status;
    int flag;
    int64_t timechange;
    int changer;
    int after;
  };
  // The table order differs from the order of change on purpose: 300, 100, 200. The rows with
  // flags 0 and 20 have the earliest times of all, so they would head the list if the flag were
  // not looked at.
  const Row rows[] = {
      {"latest change", 1, 12, 10, 300, 5, 20},
      {"earliest change", 2, 9, 10, 100, 6, 20},
      {"middle change", 3, 14, 10, 200, 7, 20},
      {"new row", 4, 9, 0, 50, 1, 0},
      {"taken", 5, 9, 20, 60, 1, 20},
  };
  for (const Row& r : rows) Ipm(7, r.msgno, 1002, 1001, 4, 5000, 60, r.status, r.flag, "b", r.timechange, r.changer);
  ASSERT_EQ(DB_fetch_web_im_status(h_, &pseudo_), 0);
  ASSERT_EQ(pseudo_.distribution.size(), 1u);
  const kyv_distribution& d = pseudo_.distribution[0];
  EXPECT_EQ(Words(d.record), (Words6{0, 0, 0, 0x0600, 0, 0}));
  // Five words per change: server, number, status, time of change, server that changed it. The
  // first five, 7, 2, 9, 100, 6, are message 2, changed at 100; messages 3 and 1 follow with 200
  // and 300. All changes share one element, whose header has just the type 0x0600.
  EXPECT_EQ(Hex(Body(d.record)), Hex(I32s({7, 2, 9, 100, 6, 7, 3, 14, 200, 7, 7, 1, 12, 300, 5})));
  EXPECT_TRUE(d.recipients.empty());
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Value("SELECT flag FROM ipm WHERE msgno=" + N(r.msgno)), N(r.after));
  }
  pseudo_.distribution.clear();
  ASSERT_EQ(DB_fetch_web_im_status(h_, &pseudo_), 0);
  EXPECT_TRUE(pseudo_.distribution.empty());
}

TEST_F(WebDbTest, RowChangedDuringAFetchIsTakenAgainByTheNextOne) {
  struct Row {
    const char* name;
    std::function<void()> setup;
    std::string change;
    std::string mark;  // start of the fetch's marking statement
    std::function<int()> fetch;
    std::function<int()> next;  // the fetch that takes the row afterwards (null: the same)
    std::string check;
    Table after_first, after_second;
    std::string first_body, second_body;  // body of the fetch's last element ("-": none)
  };
  // The first row, traced: the fetch reads is_online 5 and reports the user online; meanwhile the
  // web side sets 0. The mark stores the 5 it read in `cur_online` but leaves flag 0, because the
  // row is no longer the one read. The next fetch finds 0 against 5 and reports offline. In the
  // other rows too, a mark that fails to notice the change would lose it, as the row would count
  // as taken with its new content unsent.
  const Row rows[] = {
      {"web user went offline again",
       [&] { WebUser(1001, 5, 0, 0, 1000); },
       "UPDATE webuser SET is_online=0, last_date=1001 WHERE user_id=1001",
       "UPDATE webuser SET cur_online",
       [&] { return DB_fetch_web_user(h_, &pseudo_); },
       nullptr,
       "SELECT is_online, cur_online, flag FROM webuser WHERE user_id=1001",
       {{"0", "5", "0"}},
       {{"0", "0", "2"}},
       "online",
       ""},
      {"object rewritten in the same second",
       [&] { Object(0x0301, 1001, 100, "v1", 0); },
       "UPDATE presentity SET data='v2' WHERE type=769 AND id=1001",
       "UPDATE presentity SET flag",
       [&] { return DB_fetch_web_pm(h_, &pseudo_); },
       nullptr,
       "SELECT data, flag FROM presentity WHERE type=769 AND id=1001",
       {{"v2", "0"}},
       {{"v2", "2"}},
       "v1",
       "v2"},
      {"status changed again",
       [&] { Ipm(7, 1, 1002, 1001, 4, 5000, 60, 9, 10, "b", 100, 5); },
       "UPDATE ipm SET isnew=0, isdelkyvid=1 WHERE msgno=1",
       "UPDATE ipm SET flag=20",
       [&] { return DB_fetch_web_im_status(h_, &pseudo_); },
       nullptr,
       "SELECT 8 + 4*isdelkyvid + 2*isdelid + isnew, flag FROM ipm WHERE msgno=1",
       {{"12", "10"}},
       {{"12", "20"}},
       I32s({7, 1, 9, 100, 5}),
       I32s({7, 1, 12, 100, 5})},
      {"new message's status changed",
       [&] { Ipm(7, 1, 1002, 1001, 4, 5000, 60, 9, 0, "b", 100, 5); },
       "UPDATE ipm SET isdelid=1, timechange=200, flag=10 WHERE msgno=1",
       "UPDATE ipm SET flag=2 ",
       [&] { return DB_fetch_web_im(h_, &pseudo_); },
       [&] { return DB_fetch_web_im_status(h_, &pseudo_); },
       "SELECT 8 + 4*isdelkyvid + 2*isdelid + isnew, flag FROM ipm WHERE msgno=1",
       {{"11", "10"}},
       {{"11", "20"}},
       "b" + U32(9) + U32(1002),
       I32s({7, 1, 11, 200, 5})},
      {"counter changed while being sent",
       [&] { Object(3 * 256 + 7, 0, 500, "a", 2, 0); },
       "UPDATE presentity SET data='b' WHERE type=775 AND id=0",
       "UPDATE presentity SET date_sent",
       [&] { return DB_post_qt_pm(h_, &pseudo_, 1); },
       nullptr,
       "SELECT data, date_sent > 0 FROM presentity WHERE type=775",
       {{"b", "0"}},
       {{"b", "1"}},
       "a",
       "b"},
  };
  // `DB_post_qt_pm` makes an element just for counters that have a subscriber, so without these
  // rows the counter case would have nothing to compare. They stay in place while the loop empties
  // the other tables.
  Online(1500, kSelf);
  Subscribe(1500, 0x0301, 1001);
  Subscribe(1500, 3 * 256 + 7, 0);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Sql("DELETE FROM webuser; DELETE FROM ipm; DELETE FROM presentity");
    r.setup();
    pseudo_.distribution.clear();
    ASSERT_EQ(FetchDuringChange(r.fetch, r.change, r.mark), 0);
    EXPECT_EQ(Rows(r.check), r.after_first);
    ASSERT_FALSE(pseudo_.distribution.empty());
    // Copied out before the distribution is cleared for the second fetch. It must show the old
    // content, read before the change was committed.
    const std::string first = Body(pseudo_.distribution.back().record);
    // The body of an online report holds a session made at run time, so its length is checked
    // instead: 16 zero bytes and a word of 4.
    if (r.first_body == "online") {
      EXPECT_EQ(first.size(), 20u);
    } else {
      EXPECT_EQ(Hex(first), Hex(r.first_body));
    }
    pseudo_.distribution.clear();
    // An empty `next` means that the same fetch picks the row up again. A new message whose status
    // changed is different: its flag has become 10, so the status fetch is the one to find it.
    ASSERT_EQ(r.next ? r.next() : r.fetch(), 0);
    EXPECT_EQ(Rows(r.check), r.after_second);
    ASSERT_FALSE(pseudo_.distribution.empty());
    EXPECT_EQ(Hex(Body(pseudo_.distribution.back().record)), Hex(r.second_body));
  }
}

// ---- Counters --------------------------------------------------------------------

TEST_F(WebDbTest, PostQtPmSendsChangedCountersAndSetsDateSent) {
  Online(1500, kSelf);
  Subscribe(1500, 3 * 256 + 7, 0);
  struct Row {
    const char* name;
    uint32_t type;
    int id;
    int64_t date_change, date_sent;
    bool picked;
    Ids recipients;  // empty: no element
  };
  // Counters are the types with 7 in the low byte, and with a minimum age of 1 the difference must
  // be greater than 1. 5000-4999 = 1 is left alone, 5000-4998 = 2 is picked. A picked counter
  // without subscribers gets its `date_sent` but no element, so it is not looked at again until it
  // changes.
  const Row rows[] = {
      {"changed, with a subscriber", 3 * 256 + 7, 0, 5000, 0, true, {1500}},
      {"changed by exactly the minimum age", 3 * 256 + 7, 1, 5000, 4999, false, {}},
      {"changed, without subscribers", 4 * 256 + 7, 0, 5000, 4998, true, {}},
      {"not a counter", 3 * 256 + 1, 1001, 5000, 0, false, {}},
  };
  for (const Row& r : rows) Object(r.type, r.id, r.date_change, "q" + N(r.id), 2, r.date_sent);
  // The number the next message will get, read before the call because the element must carry it.
  const uint32_t number = kyv_ipm_msgno.load();
  const int64_t before = Now();
  ASSERT_EQ(DB_post_qt_pm(h_, &pseudo_, 1), 0);
  const int64_t after = Now();
  ASSERT_EQ(pseudo_.distribution.size(), 1u);
  const kyv_distribution& d = pseudo_.distribution[0];
  EXPECT_EQ(Words(d.record), (Words6{static_cast<uint32_t>(kSelf), number, 0, 3 * 256 + 7, 5000, 0}));
  EXPECT_EQ(Body(d.record), "q0");
  EXPECT_EQ(d.recipients, (Ids{1500}));
  EXPECT_FALSE(d.forward);
  EXPECT_TRUE(pseudo_.sub_record.empty());
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const int64_t sent =
        std::stoll(Value("SELECT date_sent FROM presentity WHERE type=" + N(r.type) + " AND id=" + N(r.id)));
    if (r.picked) {
      EXPECT_GE(sent, before);
      EXPECT_LE(sent, after);
    } else {
      EXPECT_EQ(sent, r.date_sent);
    }
  }
  // Sent: the next pass finds nothing.
  pseudo_.distribution.clear();
  ASSERT_EQ(DB_post_qt_pm(h_, &pseudo_, 1), 0);
  EXPECT_TRUE(pseudo_.distribution.empty());
  // A connection being finished sends nothing.
  Sql("UPDATE presentity SET date_sent=0");
  // The statement above made every counter due again, so an empty result can come from the
  // connection's state alone.
  pseudo_.cmd = C_FINISH;
  EXPECT_EQ(DB_post_qt_pm(h_, &pseudo_, 1), -45);
  EXPECT_TRUE(pseudo_.distribution.empty());
}

// ---- Clean-up ----------------------------------------------------------------------

TEST_F(WebDbTest, CleanupArchivesExpiredMessagesAndOldOfflineMarks) {
  // Taken once, so all rows are dated from the same moment. Each case keeps well away from its
  // limit, and the seconds the test itself takes do not move a row across it.
  const int64_t now = Now();
  const int64_t day = 86400;
  const std::string body = Hostile();
  enum Fate { kStays, kDeletedBoth, kArchived, kGone };
  struct IpmRow {
    const char* name;
    int64_t timerecv, timealive;
    uint32_t status;
    Fate fate;
  };
  // A message expires at receipt plus lifetime: received 29 days and 100 seconds ago with a
  // lifetime of 100, it expired 29 days ago. Expired ones are first marked deleted on both sides
  // and move to the archive later, at a limit between 29 and 31 days. A lifetime of 0 does not
  // expire; its age counts from receipt, and it goes straight to the archive.
  const IpmRow ipm_rows[] = {
      {"alive", now - 100, 1000, 9, kStays},
      {"expired a day ago", now - day - 100, 100, 8, kDeletedBoth},
      {"expired 29 days ago", now - 29 * day - 100, 100, 9, kDeletedBoth},
      {"expired 31 days ago", now - 31 * day - 100, 100, 8, kArchived},
      {"no lifetime, received 29 days ago", now - 29 * day, 0, 8, kStays},
      {"no lifetime, received 31 days ago", now - 31 * day, 0, 8, kArchived},
      {"deleted on both sides already", now - day, 100, 14, kDeletedBoth},
  };
  uint32_t msgno = 0;
  for (const IpmRow& r : ipm_rows) Ipm(7, ++msgno, 1002, 1001, 4, r.timerecv, r.timealive, r.status, 2, body);
  struct InfoRow {
    const char* name;
    int64_t timerecv, timealive;
    Fate fate;
  };
  // Information messages have no such waiting time: they are archived as soon as they expire. Here
  // a lifetime of 0 means expired at once, the opposite of a personal message.
  const InfoRow info_rows[] = {
      {"expired", now - 100, 50, kArchived},
      {"no lifetime", now - 10, 0, kArchived},
      {"alive", now - 100, 1000, kStays},
  };
  msgno = 0;
  for (const InfoRow& r : info_rows) Info(7, ++msgno, 3, 1001, r.timerecv, r.timealive, body, "G", 2);
  struct OnlineRow {
    const char* name;
    int uid;
    int64_t date_offline;
    Fate fate;
  };
  // The limit lies between 5 and 21 seconds. A `date_offline` of 0 means no offline time at all
  // and must not be taken for a very old one.
  const OnlineRow online_rows[] = {
      {"offline for 21 seconds", 1001, now - 21, kGone},
      {"offline for 5 seconds", 1002, now - 5, kStays},
      {"online", 1003, 0, kStays},
  };
  for (const OnlineRow& r : online_rows)
    Sql("INSERT INTO user_online (user_id, is_online, date_offline, server_id) VALUES (" + N(r.uid) + ", 0, " +
        N(r.date_offline) + ", 0)");

  // Status changes still waiting for their message.
  Sql("INSERT INTO ipm_pending (serverid, msgno, status, timechange, serverid_change) VALUES (7, 900, 8, " +
      N(now - 31 * day) + ", 5), (7, 901, 8, " + N(now - 29 * day) + ", 5)");

  // The second pass must find nothing more to do. A message archived twice would show as two rows
  // against the single one expected, and a deletion mark from the first pass must not send a
  // message to the archive early.
  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE("pass " + N(pass));
    ASSERT_EQ(DB_cleanup(h_), 0);
    // 900 has waited 31 days for its message and is dropped; 901, at 29 days, may still meet it.
    EXPECT_EQ(Rows("SELECT msgno FROM ipm_pending"), (Table{{"901"}}));
    msgno = 0;
    for (const IpmRow& r : ipm_rows) {
      SCOPED_TRACE(r.name);
      ++msgno;
      const std::string where = " WHERE msgno=" + N(msgno);
      const std::string cols = "kyvid, serverid, msgno, type, id, timealive, timerecv, HEX(data)";
      const Table want = {{"1002", "7", N(msgno), "4", "1001", N(r.timealive), N(r.timerecv), Hex(body)}};
      // An archived message has to be gone from one table and complete in the other, so a copy
      // without a delete fails as surely as a delete without a copy.
      if (r.fate == kArchived) {
        EXPECT_EQ(Value("SELECT COUNT(*) FROM ipm" + where), "0");
        EXPECT_EQ(Rows("SELECT " + cols + " FROM archive_ipm" + where), want);
        continue;
      }
      EXPECT_EQ(Value("SELECT COUNT(*) FROM archive_ipm" + where), "0");
      EXPECT_EQ(Rows("SELECT " + cols + " FROM ipm" + where), want);
      // Both deletion bits are set and the new bit is kept: 9 becomes (9 & 1) | 14 = 15, 8 becomes
      // 14. A message that was 14 already stays as it is.
      const uint32_t status = r.fate == kDeletedBoth ? ((r.status & 1) | 14) : r.status;
      EXPECT_EQ(Value("SELECT 8 + 4*isdelkyvid + 2*isdelid + isnew FROM ipm" + where), N(status));
    }
    msgno = 0;
    for (const InfoRow& r : info_rows) {
      SCOPED_TRACE(r.name);
      ++msgno;
      const std::string where = " WHERE msgno=" + N(msgno);
      const std::string cols = "serverid, msgno, type, kyvid, timealive, timerecv, HEX(data), guid";
      const Table want = {{"7", N(msgno), "3", "1001", N(r.timealive), N(r.timerecv), Hex(body), "G"}};
      // Each message is expected in exactly one of the two tables; the empty table on the other
      // side rules out leftovers and early copies.
      EXPECT_EQ(Rows("SELECT " + cols + " FROM infomsg" + where), r.fate == kStays ? want : Table{});
      EXPECT_EQ(Rows("SELECT " + cols + " FROM archive_infomsg" + where), r.fate == kArchived ? want : Table{});
    }
    for (const OnlineRow& r : online_rows) {
      SCOPED_TRACE(r.name);
      EXPECT_EQ(Value("SELECT COUNT(*) FROM user_online WHERE user_id=" + N(r.uid)), r.fate == kGone ? "0" : "1");
    }
  }
}

}  // namespace
