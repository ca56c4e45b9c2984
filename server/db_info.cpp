// Information messages in the database: storing, the two answers
// C_GETINFOT and C_GETINFON, the receivers of a new message, and the
// counter objects of counted message classes. Runs on executer threads,
// each over its own connection (db_qt_init on the start-up connection).
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "protocol/commands.h"
#include "protocol/wire.h"
#include "server/client_data.h"
#include "server/db.h"
#include "server/log.h"
#include "server/route.h"
#include "server/server.h"

namespace {

constexpr int kDuplicateKey = 1062;        // MySQL: the row exists already
constexpr size_t kServersWithOthers = 16;  // C_GETINFON of an unprivileged user: named and added servers
constexpr uint32_t kKindInfo = 8;          // information message
constexpr uint32_t kKindInfoGuid = 9;      // information message with a guid
constexpr uint32_t kKindCounter = 7;       // counter objects of a group (ids 0 and 1)
constexpr int kFlagByServer = 2;

// Title word of a message body: format mark in the low 16 bits, class in
// the top byte.
constexpr int kClassDelete = 24;     // removes an earlier message from the counts
constexpr int kClassCatalogue = 40;  // catalogue records
constexpr size_t kDeleteMin = 16;    // a delete message names its target in words 3 and 4
constexpr size_t kQtEntry = 20;      // counter entry: class, count, alive, add, change
constexpr size_t kQtMax = 256;       // entries per group
constexpr int kQtLockWait = 10;      // seconds to wait for a group's counter lock

bool counted_mark(uint32_t title) {
  const uint32_t mark = title & 0xFFFF;
  return mark == 0x0101 || mark == 0x0201 || mark == 0x0301;
}

// ---- Answers ---------------------------------------------------------------

// The type and guid conditions of the groups of `number` the user may read.
int read_conditions(MYSQL* h, client_data* c, int number, std::string* where) {
  int rc = DB_get_inforight(h, c);
  if (rc != KYV_DB_OK) return rc;
  std::string types, guids;
  rc = db_mark_types(number, h, c, KYV_INFORIGHT_READ, &types);
  if (rc != KYV_DB_OK) return rc;
  rc = db_mark_typeguids(types, h, c, &guids);
  if (rc != KYV_DB_OK) return rc;
  *where = "(" + types + ") AND (" + guids + ")";
  // Only a privileged account sees expired messages not yet cleaned up.
  if ((c->rights & KYV_RIGHT_PRIVILEGED) == 0) *where += " AND timerecv + timealive > UNIX_TIMESTAMP()";
  return KYV_DB_OK;
}

// Runs an information query and turns its rows into the reply buffer's
// records (server id, number, sender, group, time received, time-alive).
int info_answer(MYSQL* h, client_data* c, const std::string& where) {
  msgbuf_init(&c->reply);
  db_result res;
  int rc = db_select(h, c,
                     "SELECT serverid, msgno, type, kyvid, timealive, timerecv, data FROM infomsg WHERE " + where +
                         " ORDER BY timerecv, msgno",
                     &res);
  if (rc != KYV_DB_OK || !res) return rc;
  while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
    uint32_t w[6];
    w[0] = static_cast<uint32_t>(db_field_int64(row[0]));
    w[1] = static_cast<uint32_t>(db_field_int64(row[1]));
    w[2] = static_cast<uint32_t>(db_field_int64(row[3]));
    w[3] = static_cast<uint32_t>(db_field_int64(row[2]));
    w[4] = static_cast<uint32_t>(db_field_int64(row[5]));
    w[5] = static_cast<uint32_t>(db_field_int64(row[4]));
    std::string_view body = db_field_bytes(res.get(), row, 6);
    rc = msgbuf_add(&c->reply, w, body.data(), static_cast<uint32_t>(body.size()));
    if (rc != 0) {
      msgbuf_free(&c->reply);
      return rc;
    }
  }
  return KYV_DB_OK;
}

// ---- Counters --------------------------------------------------------------

struct qt_entry {
  uint32_t cls, count, alive, add, change;
};

std::vector<qt_entry> qt_parse(std::string_view data) {
  std::vector<qt_entry> out;
  const size_t n = std::min(data.size() / kQtEntry, kQtMax);
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const char* p = data.data() + i * kQtEntry;
    out.push_back({kyv_get_u32(p), kyv_get_u32(p + 4), kyv_get_u32(p + 8), kyv_get_u32(p + 12), kyv_get_u32(p + 16)});
  }
  return out;
}

std::string qt_bytes(const std::vector<qt_entry>& entries) {
  std::string out;
  out.reserve(entries.size() * kQtEntry);
  for (const qt_entry& e : entries) {
    kyv_put_u32(out, e.cls);
    kyv_put_u32(out, e.count);
    kyv_put_u32(out, e.alive);
    kyv_put_u32(out, e.add);
    kyv_put_u32(out, e.change);
  }
  return out;
}

std::string qt_text(const std::vector<qt_entry>& entries) {
  std::string out;
  for (const qt_entry& e : entries) {
    const int k = static_cast<int>(e.cls);
    out += db_fmt("qt%dcount=\"%d\" qt%dalive=\"%d\" qt%dadd=\"%d\" qt%dchange=\"%d\"\n", k, static_cast<int>(e.count),
                  k, static_cast<int>(e.alive), k, static_cast<int>(e.add), k, static_cast<int>(e.change));
  }
  return out;
}

uint32_t counter_type(int group) { return static_cast<uint32_t>(group) * 256u + kKindCounter; }

// Writes one counter object: inserted when missing, else updated. The
// change time never goes back, so a client holding the newer counter still
// sees the change.
int qt_write(MYSQL* h, const client_data* c, int group, int id, const std::string& data, uint32_t time) {
  return db_query(h, c,
                  db_fmt("INSERT INTO presentity (type, id, data, date_change, serverid, flag) VALUES (%u, %d, '",
                         counter_type(group), id) +
                      db_escape(h, data) +
                      db_fmt("', %u, %d, %d) ON DUPLICATE KEY UPDATE data=VALUES(data),"
                             " date_change=GREATEST(date_change, VALUES(date_change)), serverid=VALUES(serverid),"
                             " flag=VALUES(flag)",
                             time, kyv_conf.selfid, kFlagByServer));
}

int qt_change(MYSQL* h, const client_data* c, int group, int cls, int change, uint32_t time) {
  std::vector<qt_entry> entries;
  bool existed = false;
  {
    db_result res;
    int rc = db_select(h, c, db_fmt("SELECT data FROM presentity WHERE type=%u AND id=0", counter_type(group)), &res);
    if (rc != KYV_DB_OK) return rc;
    MYSQL_ROW row = res ? mysql_fetch_row(res.get()) : nullptr;
    if (row != nullptr) {
      existed = true;
      entries = qt_parse(db_field_bytes(res.get(), row, 0));
    }
  }
  auto it = std::find_if(entries.begin(), entries.end(),
                         [&](const qt_entry& e) { return e.cls == static_cast<uint32_t>(cls); });
  if (it != entries.end()) {
    const int64_t count = static_cast<int64_t>(it->count) + change;
    it->count = static_cast<uint32_t>(std::max<int64_t>(count, 0));
    if (time > it->change) it->change = time;
    if (change > 0) {
      it->add = time;
      it->alive = time;
    } else {
      // The newest live message of the class is now the newest alive.
      int64_t newest = 0;
      bool found = false;
      int rc = db_query_int64(
          h, c, db_fmt("SELECT MAX(timerecv) FROM infomsg WHERE type=%d AND qt=%d AND delete_date=0", group, cls),
          &newest, &found);
      if (rc != KYV_DB_OK) return rc;
      if (found) it->alive = static_cast<uint32_t>(newest);
    }
  } else if (change > 0) {
    if (entries.size() >= kQtMax) {
      log_msg(c, "ERROR: too many qt in type %d, erase last qt %s", group, std::to_string(cls).c_str());
    } else {
      const uint32_t t = time;
      entries.push_back({static_cast<uint32_t>(cls), static_cast<uint32_t>(change), t, t, t});
    }
  }
  // A removal from a group without counters writes nothing.
  if (!existed && change < 0) return KYV_DB_OK;
  int rc = qt_write(h, c, group, 0, qt_bytes(entries), time);
  if (rc != KYV_DB_OK) return rc;
  return qt_write(h, c, group, 1, qt_text(entries), time);
}

}  // namespace

// ---- Storing and answering -------------------------------------------------

int DB_save_info(MYSQL* h, const client_data* c, const uint32_t hdr[6], std::string_view guid, const void* body,
                 size_t len) {
  if (body == nullptr) len = 0;
  const int qt = len >= 4 ? static_cast<unsigned char>(static_cast<const char*>(body)[3]) : 0;
  LOG_AT(2, c,
         " call DB_save_info()  servno = %d, msgno = %d, type = %d, uid = %d, timealive = %d, timerecv = %d, qt = %d",
         static_cast<int32_t>(hdr[KYV_H_SERVER]), static_cast<int32_t>(hdr[KYV_H_MSGNO]),
         static_cast<int32_t>(hdr[KYV_H_TYPE]), static_cast<int32_t>(hdr[KYV_H_ID]),
         static_cast<int32_t>(hdr[KYV_H_ALIVE]), static_cast<int32_t>(hdr[KYV_H_TIME]), qt);
  constexpr const char* tail = "') ON DUPLICATE KEY UPDATE ai=ai";
  std::string head, sql;
  try {
    // A message that came back through another server is already here: the
    // no-op update keeps the stored row as it is.
    head = db_fmt(
               "INSERT INTO infomsg (serverid, msgno, type, kyvid, timealive, timerecv, qt, delete_date, guid, data)"
               " VALUES (%d, %u, %d, %d, %d, %u, %d, 0, '",
               static_cast<int32_t>(hdr[KYV_H_SERVER]), hdr[KYV_H_MSGNO], static_cast<int32_t>(hdr[KYV_H_TYPE]),
               static_cast<int32_t>(hdr[KYV_H_ID]), static_cast<int32_t>(hdr[KYV_H_ALIVE]), hdr[KYV_H_TIME], qt) +
           db_escape(h, guid) + "', '";
    sql = head + db_escape(h, body, len) + tail;
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR: malloc(%d) failed: %s", static_cast<int>(len * 2 + 1), strerror(ENOMEM));
    return KYV_DB_INTERNAL;
  }
  // Administrative records carry password digests: the log shows the
  // statement without them.
  int rc = static_cast<int>(hdr[KYV_H_TYPE]) == KYV_ADMIN_GROUP ? db_query_redacted(h, c, sql, head + "<hidden>" + tail)
                                                                 : db_query(h, c, sql);
  if (rc != KYV_DB_OK && mysql_errno(h) == kDuplicateKey) return KYV_DB_OK;
  return rc;
}

int DB_getinfo_time(MYSQL* h, client_data* c, int number, int32_t since) {
  LOG_AT(2, c, " call DB_getinfo_time() uid=%d, type=%d, since=%d", c->uid, number, since);
  try {
    std::string where;
    int rc = read_conditions(h, c, number, &where);
    if (rc != KYV_DB_OK) return rc;
    return info_answer(h, c, db_fmt("timerecv>%d AND ", since) + where);
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR: malloc(%d) failed: %s", 1024, strerror(ENOMEM));
    msgbuf_free(&c->reply);
    return KYV_DB_INTERNAL;
  }
}

int DB_getinfo_queue(MYSQL* h, client_data* c, int number, const kyv_msg_pair* pairs, size_t count) {
  LOG_AT(2, c, " call DB_getinfo_queue() uid=%d, type=%d, count=%d", c->uid, number, static_cast<int>(count));
  if (count == 0) {
    log_msg(c, "ERROR: qcount==0");
    return KYV_DB_FORMAT;
  }
  if (count > KYV_DB_LIST_MAX || pairs == nullptr) return KYV_DB_FORMAT;
  try {
    std::vector<kyv_msg_pair> servers;
    int rc = db_gather_servers(c, pairs, count, "C_GETINFON", &servers);
    if (rc != KYV_DB_OK) return rc;
    std::string where;
    rc = read_conditions(h, c, number, &where);
    if (rc != KYV_DB_OK) return rc;

    // An ordinary user also gets everything of the servers it did not name.
    if ((c->rights & KYV_RIGHT_PRIVILEGED) == 0) {
      db_result res;
      rc = db_select(h, c, "SELECT serverid FROM serverinfo ORDER BY serverid", &res);
      if (rc != KYV_DB_OK) return rc;
      while (MYSQL_ROW row = res ? mysql_fetch_row(res.get()) : nullptr) {
        const uint32_t id = static_cast<uint32_t>(db_field_int64(row[0]));
        if (std::any_of(servers.begin(), servers.end(), [&](const kyv_msg_pair& s) { return s.server == id; }))
          continue;
        if (servers.size() >= kServersWithOthers) {
          log_msg(c, "ERROR: qcount>MAXSERV (2)");
          break;
        }
        servers.push_back({id, 0});
      }
    }
    std::string cond = "(";
    for (size_t i = 0; i < servers.size(); ++i)
      cond += db_fmt("%s(serverid=%d AND msgno>%u)", i == 0 ? "" : " OR ", static_cast<int32_t>(servers[i].server),
                     servers[i].msgno);
    cond += ")";
    return info_answer(h, c, cond + " AND " + where);
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR: malloc(%d) failed: %s", 1024, strerror(ENOMEM));
    msgbuf_free(&c->reply);
    return KYV_DB_INTERNAL;
  }
}

int DB_produce_ipm_postinfo(MYSQL* h, client_data* c, uint32_t hdr[6], std::string_view guid, const void* body,
                            size_t len) {
  LOG_AT(2, c, " call DB_produce_ipm_postinfo() type=%d, size=%d", static_cast<int32_t>(hdr[KYV_H_TYPE]),
         static_cast<int>(len));
  if (body == nullptr) len = 0;
  hdr[KYV_H_TYPE] = (hdr[KYV_H_TYPE] << 8) | (guid.empty() ? kKindInfo : kKindInfoGuid);
  c->sub_record.clear();
  c->sub_recipients.clear();
  std::vector<int> receivers;
  int rc = db_fetch_subscribers(&receivers, h, c, hdr[KYV_H_TYPE], 0, guid);
  LOG_AT(2, c, "db_fetch_subscribers return count=%d", static_cast<int>(receivers.size()));
  if (rc != KYV_DB_OK || receivers.empty()) return rc;
  try {
    std::string rec;
    rec.reserve(KYV_RECORD_HEADER + len);
    for (int i = 0; i < 6; ++i) kyv_put_u32(rec, hdr[i]);
    if (len > 0) rec.append(static_cast<const char*>(body), len);
    c->sub_record = std::move(rec);
    c->sub_recipients = std::move(receivers);
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR: malloc(%d) failed: %s", static_cast<int>(KYV_RECORD_HEADER + len), strerror(ENOMEM));
    c->sub_record.clear();
    c->sub_recipients.clear();
    return KYV_DB_INTERNAL;
  }
  return KYV_DB_OK;
}

// ---- Counters --------------------------------------------------------------

namespace {

// A delete message: its live target of the same group leaves the counts and
// gets the delete time; a target with a guid lends it to the delete
// message, so that the delete reaches the same receivers.
int produce_delete(MYSQL* h, const client_data* c, const uint32_t hdr[6], const char* body, size_t len, int group) {
  if (len < kDeleteMin) return KYV_DB_OK;
  const uint32_t server = kyv_get_u32(body + 8);
  const uint32_t msgno = kyv_get_u32(body + 12);
  if (server == 0 || msgno == 0) return KYV_DB_OK;
  const uint32_t time = hdr[KYV_H_TIME];
  const std::string target =
      db_fmt("serverid=%d AND msgno=%u AND type=%d AND delete_date=0", static_cast<int32_t>(server), msgno, group);
  int cls = 0;
  std::string guid;
  {
    db_result res;
    int rc = db_select(h, c, "SELECT qt, guid FROM infomsg WHERE " + target, &res);
    if (rc != KYV_DB_OK) return rc;
    MYSQL_ROW row = res ? mysql_fetch_row(res.get()) : nullptr;
    if (row == nullptr) return KYV_DB_OK;  // no such message, or removed already
    cls = static_cast<int>(db_field_int64(row[0]));
    guid = std::string(db_field_bytes(res.get(), row, 1));
  }
  int rc = db_query(h, c, db_fmt("UPDATE infomsg SET delete_date=%u WHERE ", time) + target);
  if (rc != KYV_DB_OK) return rc;
  // Another executer removed it meanwhile: it has lowered the count.
  if (mysql_affected_rows(h) == 0) return KYV_DB_OK;
  if (guid.size() >= static_cast<size_t>(KYV_GUID_LEN)) {
    rc = db_query(
        h, c,
        "UPDATE infomsg SET guid='" + db_escape(h, guid.substr(0, KYV_GUID_LEN)) +
            db_fmt("' WHERE serverid=%d AND msgno=%u", static_cast<int32_t>(hdr[KYV_H_SERVER]), hdr[KYV_H_MSGNO]));
    if (rc != KYV_DB_OK) return rc;
  }
  if (cls != 0) db_qt_change(h, c, group, cls, -1, time);
  return KYV_DB_OK;
}

}  // namespace

int DB_produce_qt(MYSQL* h, const client_data* c, const uint32_t hdr[6], const void* body, size_t len) {
  LOG_AT(2, c, " call DB_produce_qt() type=%u, size=%d", hdr[KYV_H_TYPE], static_cast<int>(len));
  if (body == nullptr || len < 4) return KYV_DB_OK;
  const char* p = static_cast<const char*>(body);
  const uint32_t title = kyv_get_u32(p);
  if (!counted_mark(title)) return KYV_DB_OK;
  const int cls = static_cast<int>(title >> 24);
  const int group = static_cast<int>(hdr[KYV_H_TYPE] >> 8);
  // Catalogue records of the configured groups go to the server's catalogue
  // tables whatever count_qt is; a failure there is logged by the catalogue
  // unit and does not hold the message back.
  if (cls == kClassCatalogue && !kyv_conf.kyvadtypes.empty() && kyv_conf.kyvadtypes.front() > 0)
    DB_make_catalogue(p, h, group, hdr[KYV_H_TIME], len);
  if (kyv_conf.count_qt == 0) return KYV_DB_OK;
  try {
    if (cls == kClassDelete) return produce_delete(h, c, hdr, p, len, group);
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR: calloc(%d) for query failed: %s", 1024, strerror(ENOMEM));
    return KYV_DB_ERROR;
  }
  db_qt_change(h, c, group, cls, 1, hdr[KYV_H_TIME]);
  return KYV_DB_OK;
}

int db_qt_change(MYSQL* h, const client_data* c, int group, int cls, int change, uint32_t time) {
  LOG_AT(2, c, " call db_qt_change() type=%d, qt=%d, change=%d, time=%u", group, cls, change, time);
  if (change == 0) return KYV_DB_OK;
  // Executers change the counters of a group one at a time, so that no
  // change is lost between reading and writing the object. The lock is the
  // database server's (named per database and group) and goes with the
  // connection if it is lost.
  const std::string lock = db_fmt("LEFT(CONCAT('kyvqt', %d, '@', IFNULL(DATABASE(), '')), 64)", group);
  int64_t got = 0;
  bool found = false;
  int rc = db_query_int64(h, c, db_fmt("SELECT GET_LOCK(%s, %d)", lock.c_str(), kQtLockWait), &got, &found);
  if (rc != KYV_DB_OK) return rc;
  if (got != 1) {
    log_msg(c, "ERROR: can't lock the counters of type %d", group);
    return KYV_DB_ERROR;
  }
  try {
    rc = qt_change(h, c, group, cls, change, time);
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR: calloc(%d) for data failed: %s", static_cast<int>(kQtMax * kQtEntry), strerror(ENOMEM));
    rc = KYV_DB_ERROR;
  }
  db_query(h, c, db_fmt("DO RELEASE_LOCK(%s)", lock.c_str()));
  return rc;
}

namespace {

// Per group and class: the newest time received of all its messages and
// the newest delete time.
using qt_key = std::pair<int, uint32_t>;

int qt_init(MYSQL* h) {
  db_result live;
  int rc = db_select(h, nullptr,
                     "SELECT type, qt, COUNT(*), MAX(timerecv) FROM infomsg WHERE qt>0 AND qt<>24 AND delete_date=0"
                     " GROUP BY qt, type ORDER BY type, qt",
                     &live);
  if (rc != KYV_DB_OK) return rc;
  std::map<qt_key, std::pair<uint32_t, uint32_t>> all;
  {
    db_result res;
    rc = db_select(h, nullptr,
                   "SELECT type, qt, MAX(timerecv), MAX(delete_date) FROM infomsg WHERE qt>0 AND qt<>24"
                   " GROUP BY type, qt",
                   &res);
    if (rc != KYV_DB_OK) return rc;
    while (MYSQL_ROW row = res ? mysql_fetch_row(res.get()) : nullptr)
      all[{static_cast<int>(db_field_int64(row[0])), static_cast<uint32_t>(db_field_int64(row[1]))}] = {
          static_cast<uint32_t>(db_field_int64(row[2])), static_cast<uint32_t>(db_field_int64(row[3]))};
  }
  rc = db_query(h, nullptr, "DELETE FROM presentity WHERE (type & 255)=7 AND id IN (0,1)");
  if (rc != KYV_DB_OK || !live) return rc;

  int group = 0;
  std::vector<qt_entry> entries;
  auto flush = [&]() -> int {
    if (entries.empty()) return KYV_DB_OK;
    uint32_t latest = 0;
    for (const qt_entry& e : entries) latest = std::max(latest, e.change);
    int r = qt_write(h, nullptr, group, 0, qt_bytes(entries), latest);
    if (r == KYV_DB_OK) r = qt_write(h, nullptr, group, 1, qt_text(entries), latest);
    entries.clear();
    return r;
  };
  while (MYSQL_ROW row = mysql_fetch_row(live.get())) {
    const int64_t g = db_field_int64(row[0]);
    if (g < 1 || g > 0xFFFFFF) continue;  // no type code can name it
    if (static_cast<int>(g) != group) {
      rc = flush();
      if (rc != KYV_DB_OK) return rc;
      group = static_cast<int>(g);
    }
    const uint32_t cls = static_cast<uint32_t>(db_field_int64(row[1]));
    if (entries.size() >= kQtMax) {
      log_msg(nullptr, "ERROR: too many qt in type %d, erase last qt %s", group, std::to_string(cls).c_str());
      continue;
    }
    const uint32_t alive = static_cast<uint32_t>(db_field_int64(row[3]));
    auto [add, deleted] = all[{group, cls}];
    entries.push_back({cls, static_cast<uint32_t>(db_field_int64(row[2])), alive, add, std::max(add, deleted)});
  }
  return flush();
}

}  // namespace

int db_qt_init(MYSQL* h) {
  LOG_AT(2, nullptr, " call db_qt_init()");
  try {
    return qt_init(h);
  } catch (const std::bad_alloc&) {
    log_msg(nullptr, "ERROR: calloc(%d) for q failed: %s", static_cast<int>(kQtMax * kQtEntry), strerror(ENOMEM));
    return KYV_DB_ERROR;
  }
}

int DB_update_qt_pm(MYSQL* h) {
  LOG_AT(2, nullptr, " call DB_update_qt_pm()");
  const uint32_t last = kyv_info_msgno.load();
  if (last > 0 && db_query(h, nullptr, db_fmt("UPDATE lastmsgno SET msgno=%u", last)) != KYV_DB_OK) return KYV_DB_ERROR;
  if (kyv_conf.count_qt == 0) return KYV_DB_OK;

  // Expired counted messages leave the counts once: the update that marks
  // them removed (delete_date = now) tells how many it took, and a marked
  // message is neither counted again nor removed again by a delete message.
  const uint32_t now = static_cast<uint32_t>(kyv_now());
  const std::string expired = db_fmt("qt>0 AND qt<>24 AND delete_date=0 AND timerecv + timealive < %u", now);
  try {
    std::vector<std::pair<int, int>> classes;
    {
      db_result res;
      int rc = db_select(h, nullptr, "SELECT type, qt FROM infomsg WHERE " + expired + " GROUP BY type, qt", &res);
      if (rc != KYV_DB_OK) return rc;
      while (MYSQL_ROW row = res ? mysql_fetch_row(res.get()) : nullptr)
        classes.emplace_back(static_cast<int>(db_field_int64(row[0])), static_cast<int>(db_field_int64(row[1])));
    }
    for (const auto& [group, cls] : classes) {
      int rc =
          db_query(h, nullptr,
                   db_fmt("UPDATE infomsg SET delete_date=%u WHERE type=%d AND qt=%d AND ", now, group, cls) + expired);
      if (rc != KYV_DB_OK) return rc;
      const my_ulonglong taken = mysql_affected_rows(h);
      if (taken == 0 || taken == static_cast<my_ulonglong>(-1)) continue;
      rc = db_qt_change(h, nullptr, group, cls, -static_cast<int>(std::min<my_ulonglong>(taken, 0x7FFFFFFF)), now);
      if (rc != KYV_DB_OK) return rc;
    }
  } catch (const std::bad_alloc&) {
    log_msg(nullptr, "ERROR: calloc(%d) for query failed: %s", 1024, strerror(ENOMEM));
    return KYV_DB_ERROR;
  }
  return KYV_DB_OK;
}

// ---- Sending changed counters -----------------------------------------------

namespace {

struct qt_sent {
  uint32_t type;
  int id;
  int64_t date_change;
  std::string digest;  // MD5 of the data as read, by the database
};

constexpr int kPostBatch = 100;  // counter objects per pass

// Counter objects are rewritten in place by every executer: one is marked
// sent only while its change time and contents are those read, so a change
// made meanwhile is sent by the next pass. The walk ends at the first
// failure; every object read is marked all the same.
int post_qt_pm(MYSQL* h, client_data* c, int min_age) {
  db_result res;
  int rc = db_select(h, c,
                     db_fmt("SELECT type, id, date_change, data, MD5(data) FROM presentity WHERE (type & 255)=%u"
                            " AND date_change - date_sent > %d ORDER BY date_sent, type, id LIMIT %d",
                            kKindCounter, min_age, kPostBatch),
                     &res);
  if (rc != KYV_DB_OK || !res) return rc;
  std::vector<qt_sent> taken;
  taken.reserve(static_cast<size_t>(mysql_num_rows(res.get())));
  int walk = KYV_DB_OK;
  while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
    taken.push_back({static_cast<uint32_t>(db_field_int64(row[0])), static_cast<int>(db_field_int64(row[1])),
                     db_field_int64(row[2]), std::string(db_field_bytes(res.get(), row, 4))});
    if (walk != KYV_DB_OK) continue;
    if (c->cmd == C_FINISH) {
      walk = KYV_DB_FINISHING;
      continue;
    }
    const qt_sent& o = taken.back();
    const std::string_view data = db_field_bytes(res.get(), row, 3);
    walk = DB_produce_pm(h, c, o.id, o.type, static_cast<uint32_t>(o.date_change), data.data(), data.size());
    if (walk == KYV_DB_OK && !c->sub_record.empty())
      c->distribution.push_back(kyv_distribution{std::move(c->sub_record), std::move(c->sub_recipients), false});
    c->sub_record.clear();
    c->sub_recipients.clear();
  }
  if (taken.empty()) return KYV_DB_OK;
  std::string sql = "UPDATE presentity SET date_sent=UNIX_TIMESTAMP() WHERE ";
  for (size_t i = 0; i < taken.size(); ++i)
    sql += db_fmt("%s(type=%u AND id=%d AND date_change=%lld AND MD5(data)='", i == 0 ? "" : " OR ", taken[i].type,
                  taken[i].id, static_cast<long long>(taken[i].date_change)) +
           db_escape(h, taken[i].digest) + "')";
  rc = db_query(h, c, sql);
  return rc != KYV_DB_OK ? rc : walk;
}

}  // namespace

int DB_post_qt_pm(MYSQL* h, client_data* c, int min_age) {
  LOG_AT(2, c, " call DB_post_qt_pm() age=%d", min_age);
  try {
    return post_qt_pm(h, c, min_age);
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR: calloc(%d) failed: %s", 1024, strerror(ENOMEM));
    return KYV_DB_INTERNAL;
  }
}
