// The web bridge and the periodic upkeep of the database. The web
// application of the network writes rows for the server to send on (flag 0:
// new or changed; flag 10: a status change of a personal message); the
// fetches of C_FETCH_WEB take them in batches, turn them into records on the
// pseudo connection's distribution list and mark them taken. C_PERIODIC
// sets silent web users offline, C_PERIODIC_WIDE archives expired messages.
//
// Runs on the executer thread that serves the pseudo connection, one job at
// a time; the network thread delivers the distribution list after the job.
//
// The web side writes the same tables at the same time. A fetch marks only
// the rows it selected, and only while they still hold what it read (same
// flag, and for rows the web side may rewrite the same values), so a row
// changed again after the select keeps its flag and is taken by the next
// pass.
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/wire.h"
#include "server/client_data.h"
#include "server/db.h"
#include "server/log.h"
#include "server/route.h"
#include "server/server.h"
#include "server/work.h"

namespace {

constexpr int kBatch = 100;               // rows per table and pass
constexpr int kFlagWeb = 0;               // written by the web side
constexpr int kFlagTaken = 2;             // taken (or written) by the server
constexpr int kFlagWebStatus = 10;        // status changed by the web side
constexpr int kFlagStatusTaken = 20;      // that change taken
constexpr int64_t kWebUserIdle = 200;     // seconds of silence before a web user goes offline
constexpr int64_t kArchiveAge = 2592000;  // personal messages leave ipm 30 days after expiry
constexpr int64_t kOfflineKeep = 20;      // seconds an offline mark stays in user_online
constexpr uint32_t kKindStatus = 1;
constexpr uint32_t kKindGuids = 11;
constexpr uint32_t kKindInfo = 8;
constexpr uint32_t kKindInfoGuid = 9;
constexpr size_t kSessionPad = 16;        // zero bytes before the session number of an online record

// The status word of a personal message, computed by the database.
constexpr const char* kStatusExpr = "8 + 4*isdelkyvid + 2*isdelid + isnew";

uint32_t u32(const char* field) { return static_cast<uint32_t>(db_field_int64(field)); }

std::string header(const uint32_t w[6], size_t extra) {
  std::string r;
  r.reserve(KYV_RECORD_HEADER + extra);
  for (int i = 0; i < 6; ++i) kyv_put_u32(r, w[i]);
  return r;
}

void add_element(client_data* c, std::string record, std::vector<int> recipients, bool forward) {
  c->distribution.push_back(kyv_distribution{std::move(record), std::move(recipients), forward});
}

void log_alloc(const client_data* c, size_t size) {
  log_msg(c, "ERROR: calloc(%d) failed: %s", static_cast<int>(size), strerror(ENOMEM));
}

// ---- Web users -------------------------------------------------------------

struct web_user {
  int uid;
  int64_t online;  // is_online as read
};

// Takes one web user's change: the online mark and the record for the peers.
int take_user(MYSQL* h, client_data* c, const web_user& u, std::vector<int>* went_offline) {
  const uint32_t self = static_cast<uint32_t>(kyv_conf.selfid);
  const uint32_t now = static_cast<uint32_t>(kyv_now());
  if (u.online > 0) {
    const uint32_t session = random_int(0);
    int rc = DB_ipm_online(h, c, u.uid, kyv_conf.selfid, session);
    if (rc != KYV_DB_OK) return rc;
    const uint32_t w[6] = {self, 0, static_cast<uint32_t>(u.uid), KYV_REC_ONLINE, now, 0};
    std::string rec = header(w, kSessionPad + 4);
    rec.append(kSessionPad, '\0');
    kyv_put_u32(rec, session);
    add_element(c, std::move(rec), {}, true);
    return KYV_DB_OK;
  }
  int rc = DB_ipm_offline(h, c, u.uid, 0);
  if (rc != KYV_DB_OK) return rc;
  const uint32_t w[6] = {self, 0, static_cast<uint32_t>(u.uid), KYV_REC_OFFLINE, now, 0};
  add_element(c, header(w, 0), {}, true);
  went_offline->push_back(u.uid);
  return KYV_DB_OK;
}

// Marks the users taken: cur_online becomes the value acted on; flag 2 only
// where is_online still holds it (a user who changed again meanwhile stays
// flag 0 and differs from cur_online, so the next pass reports it).
int mark_users(MYSQL* h, client_data* c, const std::vector<web_user>& users) {
  if (users.empty()) return KYV_DB_OK;
  std::string taken = "CASE user_id", ids;
  for (size_t i = 0; i < users.size(); ++i) {
    taken += db_fmt(" WHEN %d THEN %lld", users[i].uid, static_cast<long long>(users[i].online));
    ids += db_fmt("%s%d", i == 0 ? "" : ",", users[i].uid);
  }
  taken += " END";
  return db_query(h, c,
                  "UPDATE webuser SET cur_online = " + taken + ", flag = IF(is_online = " + taken +
                      db_fmt(", %d, flag) WHERE user_id IN (", kFlagTaken) + ids + ")");
}

// The statuses of users who went offline on the web are emptied and left
// for DB_fetch_web_pm, which tells their subscribers.
int empty_statuses(MYSQL* h, client_data* c, const std::vector<int>& uids) {
  if (uids.empty()) return KYV_DB_OK;
  std::string ids;
  for (size_t i = 0; i < uids.size(); ++i) ids += db_fmt("%s%d", i == 0 ? "" : ",", uids[i]);
  return db_query(h, c,
                  db_fmt("UPDATE presentity SET data='', date_change=UNIX_TIMESTAMP(), serverid=%d, flag=%d"
                         " WHERE (type & 255)=%u AND id IN (",
                         kyv_conf.selfid, kFlagWeb, kKindStatus) +
                      ids + ")");
}

int fetch_web_user(MYSQL* h, client_data* c, int* taken) {
  std::vector<web_user> users;
  {
    db_result res;
    int rc = db_select(h, c,
                       db_fmt("SELECT user_id, is_online FROM webuser WHERE flag=%d AND is_online<>cur_online"
                              " ORDER BY last_date, user_id LIMIT %d",
                              kFlagWeb, kBatch),
                       &res);
    if (rc != KYV_DB_OK) return rc;
    while (MYSQL_ROW row = res ? mysql_fetch_row(res.get()) : nullptr)
      users.push_back({static_cast<int>(db_field_int64(row[0])), db_field_int64(row[1])});
  }
  *taken = static_cast<int>(users.size());
  // A step that fails ends the walk; every user selected is marked all the
  // same, and the failure is the job's result.
  int walk = KYV_DB_OK;
  std::vector<int> went_offline;
  try {
    for (const web_user& u : users) {
      walk = take_user(h, c, u, &went_offline);
      if (walk != KYV_DB_OK) break;
    }
  } catch (const std::bad_alloc&) {
    log_alloc(c, KYV_RECORD_HEADER + kSessionPad + 4);
    walk = KYV_DB_INTERNAL;
  }
  int rc = mark_users(h, c, users);
  if (rc == KYV_DB_OK) rc = empty_statuses(h, c, went_offline);
  return rc != KYV_DB_OK ? rc : walk;
}

// ---- Objects ---------------------------------------------------------------

struct web_object {
  uint32_t type;
  int id;
  int64_t date_change;
  std::string digest;  // MD5 of the data as read, by the database
};

int take_object(MYSQL* h, client_data* c, const web_object& o, std::string_view data) {
  if ((o.type & 255) == kKindGuids) {
    int rc = DB_servproduce_pm(h, c, o.id, o.type, data.data(), data.size());
    if (rc != KYV_DB_OK) return rc;
  }
  std::vector<int> receivers;
  int rc = db_fetch_subscribers(&receivers, h, c, o.type, static_cast<uint32_t>(o.id), "");
  if (rc != KYV_DB_OK) return rc;
  const uint32_t w[6] = {static_cast<uint32_t>(kyv_conf.selfid), kyv_ipm_msgno.fetch_add(1),
                         static_cast<uint32_t>(o.id),            o.type,
                         static_cast<uint32_t>(o.date_change),   0};
  std::string rec = header(w, data.size());
  rec.append(data.data(), data.size());
  add_element(c, std::move(rec), std::move(receivers), true);
  return KYV_DB_OK;
}

// Objects are rewritten in place by the web side: one is marked only while
// its change time and contents are those read.
int mark_objects(MYSQL* h, client_data* c, const std::vector<web_object>& objs) {
  if (objs.empty()) return KYV_DB_OK;
  std::string sql = db_fmt("UPDATE presentity SET flag=%d WHERE flag=%d AND (", kFlagTaken, kFlagWeb);
  for (size_t i = 0; i < objs.size(); ++i) {
    sql += db_fmt("%s(type=%u AND id=%d AND date_change=%lld AND MD5(data)='", i == 0 ? "" : " OR ", objs[i].type,
                  objs[i].id, static_cast<long long>(objs[i].date_change)) +
           db_escape(h, objs[i].digest) + "')";
  }
  sql += ")";
  return db_query(h, c, sql);
}

int fetch_web_pm(MYSQL* h, client_data* c, int* taken) {
  db_result res;
  int rc = db_select(h, c,
                     db_fmt("SELECT type, id, date_change, data, MD5(data) FROM presentity WHERE flag=%d"
                            " ORDER BY date_sent, date_change, type, id LIMIT %d",
                            kFlagWeb, kBatch),
                     &res);
  if (rc != KYV_DB_OK) return rc;
  if (!res) return KYV_DB_OK;
  std::vector<web_object> objs;
  int walk = KYV_DB_OK;
  try {
    objs.reserve(static_cast<size_t>(mysql_num_rows(res.get())));
    while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
      objs.push_back({u32(row[0]), static_cast<int>(db_field_int64(row[1])), db_field_int64(row[2]),
                      std::string(db_field_bytes(res.get(), row, 4))});
      if (walk == KYV_DB_OK) walk = take_object(h, c, objs.back(), db_field_bytes(res.get(), row, 3));
    }
  } catch (const std::bad_alloc&) {
    log_alloc(c, 1024);
    walk = KYV_DB_INTERNAL;
  }
  *taken = static_cast<int>(objs.size());
  rc = mark_objects(h, c, objs);
  return rc != KYV_DB_OK ? rc : walk;
}

// ---- Information and personal messages -------------------------------------

// Rows the web side only adds: marked by row number, while still flag `from`.
int mark_rows(MYSQL* h, client_data* c, const char* table, int from, int to, const std::vector<int64_t>& ais) {
  if (ais.empty()) return KYV_DB_OK;
  std::string sql = db_fmt("UPDATE %s SET flag=%d WHERE flag=%d AND ai IN (", table, to, from);
  for (size_t i = 0; i < ais.size(); ++i) sql += db_fmt("%s%lld", i == 0 ? "" : ",", static_cast<long long>(ais[i]));
  sql += ")";
  return db_query(h, c, sql);
}

int take_info(MYSQL* h, client_data* c, MYSQL_RES* res, MYSQL_ROW row) {
  const int group = static_cast<int>(db_field_int64(row[2]));
  std::string_view guid = db_field_bytes(res, row, 7);
  const bool with_guid = guid.size() >= static_cast<size_t>(KYV_GUID_LEN);
  guid = with_guid ? guid.substr(0, KYV_GUID_LEN) : std::string_view();
  const uint32_t type = (static_cast<uint32_t>(group) << 8) | (with_guid ? kKindInfoGuid : kKindInfo);
  std::vector<int> receivers;
  int rc = db_fetch_subscribers(&receivers, h, c, type, 0, guid);
  if (rc != KYV_DB_OK) return rc;
  const uint32_t w[6] = {u32(row[0]), u32(row[1]), u32(row[3]), type, u32(row[5]), u32(row[4])};
  const std::string_view body = db_field_bytes(res, row, 6);
  std::string rec = header(w, body.size());
  rec.append(body.data(), body.size());
  add_element(c, std::move(rec), std::move(receivers), true);
  // Its catalogue records and counters; their failures are logged there and
  // do not hold the message back.
  DB_produce_qt(h, c, w, body.data(), body.size());
  return KYV_DB_OK;
}

int fetch_web_info(MYSQL* h, client_data* c, int* taken) {
  db_result res;
  int rc = db_select(h, c,
                     db_fmt("SELECT serverid, msgno, type, kyvid, timealive, timerecv, data, guid, ai FROM infomsg"
                            " WHERE flag=%d ORDER BY timerecv, msgno LIMIT %d",
                            kFlagWeb, kBatch),
                     &res);
  if (rc != KYV_DB_OK) return rc;
  if (!res) return KYV_DB_OK;
  std::vector<int64_t> ais;
  int walk = KYV_DB_OK;
  try {
    ais.reserve(static_cast<size_t>(mysql_num_rows(res.get())));
    while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
      ais.push_back(db_field_int64(row[8]));
      if (walk == KYV_DB_OK) walk = take_info(h, c, res.get(), row);
    }
  } catch (const std::bad_alloc&) {
    log_alloc(c, 1024);
    walk = KYV_DB_INTERNAL;
  }
  *taken = static_cast<int>(ais.size());
  rc = mark_rows(h, c, "infomsg", kFlagWeb, kFlagTaken, ais);
  return rc != KYV_DB_OK ? rc : walk;
}

// A personal message of the web side: the record, then its status word and
// its recipient. Whether it is delivered is the recipient's confirmation.
void take_im(client_data* c, MYSQL_RES* res, MYSQL_ROW row) {
  const uint32_t w[6] = {u32(row[0]), u32(row[1]), u32(row[3]), u32(row[2]), u32(row[5]), u32(row[4])};
  const std::string_view body = db_field_bytes(res, row, 6);
  std::string rec = header(w, body.size() + 8);
  rec.append(body.data(), body.size());
  kyv_put_u32(rec, u32(row[8]));
  kyv_put_u32(rec, u32(row[7]));
  add_element(c, std::move(rec), {}, false);
}

int fetch_web_im(MYSQL* h, client_data* c, int* taken) {
  db_result res;
  int rc = db_select(h, c,
                     db_fmt("SELECT serverid, msgno, type, id, timealive, timerecv, data, kyvid, %s, ai FROM ipm"
                            " WHERE flag=%d ORDER BY timerecv, msgno LIMIT %d",
                            kStatusExpr, kFlagWeb, kBatch),
                     &res);
  if (rc != KYV_DB_OK) return rc;
  if (!res) return KYV_DB_OK;
  std::vector<int64_t> ais;
  try {
    ais.reserve(static_cast<size_t>(mysql_num_rows(res.get())));
    while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
      ais.push_back(db_field_int64(row[9]));
      take_im(c, res.get(), row);
    }
  } catch (const std::bad_alloc&) {
    // The rows keep flag 0 and come again; the elements made are delivered.
    log_alloc(c, 1024);
    return KYV_DB_INTERNAL;
  }
  *taken = static_cast<int>(ais.size());
  return mark_rows(h, c, "ipm", kFlagWeb, kFlagTaken, ais);
}

// ---- Status changes --------------------------------------------------------

struct web_status {
  int64_t ai;
  kyv_status_entry e;
};

// A status row may change again while it is being sent: it is marked only
// while its status, change time and changer are those read.
int mark_statuses(MYSQL* h, client_data* c, const std::vector<web_status>& rows) {
  if (rows.empty()) return KYV_DB_OK;
  std::string sql = db_fmt("UPDATE ipm SET flag=%d WHERE flag=%d AND (", kFlagStatusTaken, kFlagWebStatus);
  for (size_t i = 0; i < rows.size(); ++i)
    sql += db_fmt("%s(ai=%lld AND %s=%u AND timechange=%u AND serverid_change=%d)", i == 0 ? "" : " OR ",
                  static_cast<long long>(rows[i].ai), kStatusExpr, rows[i].e.status, rows[i].e.time,
                  static_cast<int32_t>(rows[i].e.changer));
  sql += ")";
  return db_query(h, c, sql);
}

int fetch_web_im_status(MYSQL* h, client_data* c, int* taken) {
  std::vector<web_status> rows;
  {
    db_result res;
    int rc = db_select(h, c,
                       db_fmt("SELECT serverid, msgno, %s, timechange, serverid_change, ai FROM ipm WHERE flag=%d"
                              " ORDER BY timechange, ai LIMIT %d",
                              kStatusExpr, kFlagWebStatus, kBatch),
                       &res);
    if (rc != KYV_DB_OK) return rc;
    while (MYSQL_ROW row = res ? mysql_fetch_row(res.get()) : nullptr)
      rows.push_back({db_field_int64(row[5]), {u32(row[0]), u32(row[1]), u32(row[2]), u32(row[3]), u32(row[4])}});
  }
  *taken = static_cast<int>(rows.size());
  if (rows.empty()) return KYV_DB_OK;
  const uint32_t w[6] = {0, 0, 0, KYV_REC_STATUS, 0, 0};
  std::string rec = header(w, rows.size() * KYV_STATUS_ENTRY);
  for (const web_status& r : rows) kyv_put_status_entry(rec, r.e);
  add_element(c, std::move(rec), {}, false);
  return mark_statuses(h, c, rows);
}

// Runs one fetch with its trace lines and the allocation guard.
int run_fetch(MYSQL* h, client_data* c, const char* name, int (*fetch)(MYSQL*, client_data*, int*)) {
  LOG_AT(2, c, " call %s()", name);
  int taken = 0;
  int rc;
  try {
    rc = fetch(h, c, &taken);
  } catch (const std::bad_alloc&) {
    log_alloc(c, 1024);
    rc = KYV_DB_INTERNAL;
  }
  LOG_AT(2, c, " call %s() %d end", name, taken);
  return rc;
}

}  // namespace

int DB_fetch_web_user(MYSQL* h, client_data* c) { return run_fetch(h, c, "DB_fetch_web_user", fetch_web_user); }
int DB_fetch_web_pm(MYSQL* h, client_data* c) { return run_fetch(h, c, "DB_fetch_web_pm", fetch_web_pm); }
int DB_fetch_web_info(MYSQL* h, client_data* c) { return run_fetch(h, c, "DB_fetch_web_info", fetch_web_info); }
int DB_fetch_web_im(MYSQL* h, client_data* c) { return run_fetch(h, c, "DB_fetch_web_im", fetch_web_im); }
int DB_fetch_web_im_status(MYSQL* h, client_data* c) {
  return run_fetch(h, c, "DB_fetch_web_im_status", fetch_web_im_status);
}

// ---- Upkeep ----------------------------------------------------------------

int DB_webuser_offline(MYSQL* h, client_data* c, int uid) {
  LOG_AT(2, c, " call DB_webuser_offline() uid=%d", uid);
  if (uid != 0)
    return db_query(h, c,
                    db_fmt("UPDATE webuser SET is_online=0, cur_online=0, sessid='0' WHERE user_id=%d", uid));
  return db_query(h, c,
                  db_fmt("UPDATE webuser SET is_online=0, flag=%d WHERE is_online>0 AND last_date + %lld < %lld",
                         kFlagWeb, static_cast<long long>(kWebUserIdle), static_cast<long long>(kyv_now())));
}

// Each archive step copies the rows, then deletes only rows whose copy is in
// the archive, so a row that reaches the condition between the two
// statements stays for the next pass instead of being lost.
int DB_cleanup(MYSQL* h) {
  LOG_AT(2, nullptr, " call DB_cleanup()");
  const long long now = static_cast<long long>(kyv_now());
  const long long age = static_cast<long long>(kArchiveAge);
  const std::string sql[] = {
      // Expired information messages (a time-alive of 0 expires at once).
      db_fmt("REPLACE INTO archive_infomsg (ai, serverid, msgno, type, kyvid, timealive, timerecv, data, qt,"
             " delete_date, guid) SELECT ai, serverid, msgno, type, kyvid, timealive, timerecv, data, qt,"
             " delete_date, guid FROM infomsg WHERE timerecv + timealive < %lld",
             now),
      db_fmt("DELETE i FROM infomsg i JOIN archive_infomsg a ON a.ai=i.ai AND a.serverid=i.serverid"
             " AND a.msgno=i.msgno WHERE i.timerecv + i.timealive < %lld",
             now),
      // Expired personal messages leave both histories; one without a
      // lifetime never expires this way.
      db_fmt("UPDATE ipm SET isdelid=1, isdelkyvid=1 WHERE timealive>0 AND timerecv + timealive < %lld"
             " AND (isdelid=0 OR isdelkyvid=0)",
             now),
      // 30 days after expiry (after the time received for one without a
      // lifetime) they move to the archive.
      db_fmt("REPLACE INTO archive_ipm (ai, kyvid, serverid, msgno, type, id, timealive, timerecv, data, timechange,"
             " serverid_change) SELECT ai, kyvid, serverid, msgno, type, id, timealive, timerecv, data, timechange,"
             " serverid_change FROM ipm WHERE timerecv + GREATEST(timealive, 0) + %lld < %lld",
             age, now),
      db_fmt("DELETE i FROM ipm i JOIN archive_ipm a ON a.ai=i.ai AND a.serverid=i.serverid AND a.msgno=i.msgno"
             " WHERE i.timerecv + GREATEST(i.timealive, 0) + %lld < %lld",
             age, now),
      // A status change whose message never came is dropped when the
      // message would have been archived.
      db_fmt("DELETE FROM ipm_pending WHERE timechange + %lld < %lld", age, now),
      db_fmt("DELETE FROM user_online WHERE date_offline>0 AND date_offline + %lld < %lld",
             static_cast<long long>(kOfflineKeep), now),
  };
  for (const std::string& s : sql)
    if (db_query(h, nullptr, s) != KYV_DB_OK) return KYV_DB_ERROR;
  return KYV_DB_OK;
}
