// The database work of replication between servers: the choice of a peer,
// its connection mark, the request of what this server holds of every
// server, the history answer for a peer's request and the end of a peer's
// connection. Runs on executer threads, each over its own connection.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "protocol/wire.h"
#include "server/client_data.h"
#include "server/db.h"
#include "server/log.h"
#include "server/route.h"
#include "server/server.h"
#include "server/sync.h"

namespace {

constexpr int kSystemUidMax = 1000;  // personal messages of senders below are not replicated
constexpr int kKindStatus = 1;

uint32_t u32_of(const char* field) { return static_cast<uint32_t>(db_field_int64(field)); }

// "(a) OR (b) ..." over the entries, or "" when there are none (the whole
// table then).
std::string entries_cond(const std::vector<kyv_sync_entry>& entries, const char* fmt,
                         uint32_t (*mark)(const kyv_sync_entry&)) {
  if (entries.empty()) return std::string();
  std::string cond = "(";
  for (const kyv_sync_entry& e : entries) {
    if (cond.size() > 1) cond += " OR ";
    cond += '(';
    cond += db_fmt(fmt, static_cast<int32_t>(e.server), mark(e));
    cond += ')';
  }
  cond += ')';
  return cond;
}

int add_record(client_data* c, const uint32_t w[6], std::string_view data, int status = 0, uint32_t extra = 0) {
  int r = msgbuf_add(&c->reply, w, data.data(), static_cast<uint32_t>(data.size()), status, extra);
  if (r != 0) log_msg(c, "ERROR: history record of server %d number %u not added: %d", static_cast<int32_t>(w[0]), w[1], r);
  return r;
}

int max_of(MYSQL* db, const client_data* c, const std::string& sql, uint32_t* out) {
  int64_t v = 0;
  bool found = false;
  int r = db_query_int64(db, c, sql, &v, &found);
  if (r != KYV_DB_OK) return r;
  *out = found ? static_cast<uint32_t>(v) : 0;
  return KYV_DB_OK;
}

// Adds the object rows of a statement (origin server, id, type code,
// date_change, data) to the reply as records.
int add_objects(MYSQL* db, client_data* c, const std::string& sql) {
  db_result res;
  int r = db_select(db, c, sql, &res);
  if (r != KYV_DB_OK || !res) return r;
  while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
    uint32_t w[6] = {u32_of(row[0]), 0, u32_of(row[1]), u32_of(row[2]), u32_of(row[3]), 0};
    r = add_record(c, w, db_field_bytes(res.get(), row, 4));
    if (r != 0) return r;
  }
  return KYV_DB_OK;
}

}  // namespace

int DB_syncstart(MYSQL* db, client_data* c) {
  LOG_AT(1, c, " call DB_syncstart");
  const int64_t now = kyv_now();
  db_result res;
  int r = db_select(db, c,
                    db_fmt("SELECT serverid, ip, port, csid FROM serverinfo WHERE ip <> '' AND active = 1 AND "
                           "connections = 0 AND attempt_time + %d < %lld AND serverid <> %d ORDER BY csid, attempt_time "
                           "LIMIT 1",
                           kyv_conf.sync_retry, static_cast<long long>(now), kyv_conf.selfid),
                    &res);
  if (r != KYV_DB_OK) return r;
  MYSQL_ROW row = res ? mysql_fetch_row(res.get()) : nullptr;
  if (row == nullptr) return KYV_SYNC_NO_PEER;
  try {
    c->uid = static_cast<int>(db_field_int64(row[0]));
    c->peer_host.assign(db_field_bytes(res.get(), row, 1));
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR calloc(%d) failed: %s", 256, strerror(ENOMEM));
    return KYV_DB_INTERNAL;
  }
  c->peer_port = static_cast<int>(db_field_int64(row[2]));
  c->csid = static_cast<int>(db_field_int64(row[3]));
  return db_query(db, c,
                  db_fmt("UPDATE serverinfo SET attempt_time = %lld WHERE serverid = %d", static_cast<long long>(now),
                         c->uid));
}

int DB_syncinit(MYSQL* db, client_data* c) {
  c->rights = static_cast<int>(KYV_RIGHTS_PEER);
  return db_query(db, c,
                  db_fmt("UPDATE serverinfo SET connections = %d WHERE serverid = %d", c->repl_mark, c->uid));
}

int DB_syncmakerequest(MYSQL* db, client_data* c, std::vector<kyv_sync_entry>* out) {
  LOG_AT(1, c, " call DB_syncmakerequest");
  out->clear();
  // The peer first, then the servers this server has no connection to.
  std::vector<std::pair<int, bool>> servers;  // id, inactive
  {
    db_result res;
    int r = db_select(db, c, db_fmt("SELECT active FROM serverinfo WHERE serverid = %d", c->uid), &res);
    if (r != KYV_DB_OK) return r;
    MYSQL_ROW row = res ? mysql_fetch_row(res.get()) : nullptr;
    servers.emplace_back(c->uid, row != nullptr && db_field_int64(row[0]) == 0);
  }
  {
    db_result res;
    int r = db_select(db, c,
                      db_fmt("SELECT serverid, active FROM serverinfo WHERE serverid > 0 AND serverid <> %d AND "
                             "serverid <> %d AND connections = 0 ORDER BY serverid",
                             c->uid, kyv_conf.selfid),
                      &res);
    if (r != KYV_DB_OK) return r;
    while (MYSQL_ROW row = res ? mysql_fetch_row(res.get()) : nullptr)
      servers.emplace_back(static_cast<int>(db_field_int64(row[0])), db_field_int64(row[1]) == 0);
  }
  try {
    for (const auto& [id, inactive] : servers) {
      kyv_sync_entry e;
      e.server = static_cast<uint32_t>(id);
      int r = max_of(db, c, db_fmt("SELECT MAX(msgno) FROM infomsg WHERE serverid = %d", id), &e.info_mark);
      if (r == KYV_DB_OK)
        r = max_of(db, c,
                   db_fmt("SELECT MAX(date_change) FROM presentity WHERE serverid = %d AND (type & 255) IN (2, 3, 5, 11)",
                          id),
                   &e.object_mark);
      if (r == KYV_DB_OK) r = max_of(db, c, db_fmt("SELECT MAX(msgno) FROM ipm WHERE serverid = %d", id), &e.ipm_mark);
      if (r == KYV_DB_OK)
        r = max_of(db, c, db_fmt("SELECT MAX(timechange) FROM ipm WHERE serverid_change = %d", id), &e.status_mark);
      if (r != KYV_DB_OK) return r;
      if (inactive) {
        ++e.object_mark;
        ++e.status_mark;
      }
      out->push_back(e);
    }
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR calloc(%d) failed: %s", static_cast<int>(servers.size() * KYV_SYNC_ENTRY), strerror(ENOMEM));
    return KYV_DB_INTERNAL;
  }
  return KYV_DB_OK;
}

int db_get_info_history(MYSQL* db, client_data* c, const std::vector<kyv_sync_entry>& entries) {
  std::string cond = entries_cond(entries, "serverid = %d AND msgno > %u",
                                  [](const kyv_sync_entry& e) { return e.info_mark; });
  db_result res;
  int r = db_select(db, c,
                    "SELECT serverid, msgno, kyvid, type, timerecv, timealive, guid, data FROM infomsg" +
                        (cond.empty() ? std::string() : " WHERE " + cond) + " ORDER BY ai",
                    &res);
  if (r != KYV_DB_OK || !res) return r;
  while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
    std::string_view guid = db_field_bytes(res.get(), row, 6);
    uint32_t w[6] = {u32_of(row[0]), u32_of(row[1]), u32_of(row[2]),
                     u32_of(row[3]) * 256 + (guid.size() >= KYV_GUID_LEN ? 9u : 8u), u32_of(row[4]), u32_of(row[5])};
    r = add_record(c, w, db_field_bytes(res.get(), row, 7));
    if (r != 0) return r;
  }
  return KYV_DB_OK;
}

int db_get_pm_history(MYSQL* db, client_data* c, const std::vector<kyv_sync_entry>& entries) {
  // The statuses of the users online here first: the peer learns who they are.
  int r = add_objects(db, c,
                      db_fmt("SELECT p.serverid, p.id, p.type, p.date_change, p.data FROM presentity p JOIN user_online u"
                             " ON u.user_id = p.id WHERE (p.type & 255) = %d AND u.server_id = %d AND u.is_online <> 0"
                             " AND u.date_offline = 0 ORDER BY p.id, p.type",
                             kKindStatus, kyv_conf.selfid));
  if (r != KYV_DB_OK) return r;
  std::string cond = entries_cond(entries, "serverid = %d AND date_change >= %u",
                                  [](const kyv_sync_entry& e) { return e.object_mark; });
  return add_objects(db, c,
                     "SELECT serverid, id, type, date_change, data FROM presentity WHERE (type & 255) IN (2, 3, 5, 11)" +
                         (cond.empty() ? std::string() : " AND " + cond) + " ORDER BY date_change, type, id");
}

namespace {

// One entry per server, with the lowest of its marks (a server named twice
// gets everything after either mark, as one condition over both would).
std::vector<kyv_sync_entry> entries_by_server(const std::vector<kyv_sync_entry>& entries,
                                              uint32_t kyv_sync_entry::*mark) {
  std::vector<kyv_sync_entry> out;
  for (const kyv_sync_entry& e : entries) {
    bool seen = false;
    for (kyv_sync_entry& o : out) {
      if (o.server != e.server) continue;
      o.*mark = std::min(o.*mark, e.*mark);
      seen = true;
    }
    if (!seen) out.push_back(e);
  }
  return out;
}

// Reads the rows of a history list page by page, so that no statement of a
// peer's full resynchronisation runs for long or holds the whole table in
// one result: `page(first, after, after2)` is the statement of the first
// page, or of the page after the row whose key columns `key_col` and
// `key_col2` (0: none) held after and after2; `take` adds a row to the
// answer (0, or the result that ends the reading).
template <typename Page, typename Take>
int read_pages(MYSQL* db, client_data* c, Page page, int key_col, int key_col2, Take take) {
  bool first = true;
  int64_t after = 0, after2 = 0;
  for (;;) {
    db_result res;
    int r = db_select(db, c, page(first, after, after2), &res);
    if (r != KYV_DB_OK || !res) return r;
    size_t rows = 0;
    while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
      ++rows;
      after = db_field_int64(row[key_col]);
      if (key_col2 > 0) after2 = db_field_int64(row[key_col2]);
      r = take(res.get(), row);
      if (r != 0) return r;
    }
    if (rows < KYV_SYNC_PAGE_ROWS) return KYV_DB_OK;
    first = false;
  }
}

}  // namespace

int db_get_im_history(MYSQL* db, client_data* c, const std::vector<kyv_sync_entry>& entries) {
  const std::string cols =
      "SELECT serverid, msgno, id, type, timerecv, timealive, data, isnew, isdelid, isdelkyvid, kyvid, ai FROM ipm";
  const std::string kind = db_fmt(" AND (type & 255) = 4 AND id >= %d", kSystemUidMax);
  auto take = [c](MYSQL_RES* res, MYSQL_ROW row) {
    uint32_t w[6] = {u32_of(row[0]), u32_of(row[1]), u32_of(row[2]), u32_of(row[3]), u32_of(row[4]), u32_of(row[5])};
    const uint32_t status = db_status_word(db_field_int64(row[7]), db_field_int64(row[8]), db_field_int64(row[9]));
    return add_record(c, w, db_field_bytes(res, row, 6), static_cast<int>(status), u32_of(row[10]));
  };
  if (entries.empty()) {
    // Everything, in the order stored here.
    return read_pages(
        db, c,
        [&](bool, int64_t after, int64_t) {
          return cols + db_fmt(" FORCE INDEX (PRIMARY) WHERE ai > %lld", static_cast<long long>(after)) + kind +
                 db_fmt(" ORDER BY ai LIMIT %d", static_cast<int>(KYV_SYNC_PAGE_ROWS));
        },
        11, 0, take);
  }
  // Server by server, each in its numbering order (the order that server
  // received them), after the peer's mark.
  for (const kyv_sync_entry& e : entries_by_server(entries, &kyv_sync_entry::ipm_mark)) {
    int r = read_pages(
        db, c,
        [&](bool first, int64_t after, int64_t) {
          const int64_t from = first ? e.ipm_mark : after;
          return cols +
                 db_fmt(" FORCE INDEX (ipm_number) WHERE serverid = %d AND msgno > %lld",
                        static_cast<int32_t>(e.server), static_cast<long long>(from)) +
                 kind + db_fmt(" ORDER BY msgno LIMIT %d", static_cast<int>(KYV_SYNC_PAGE_ROWS));
        },
        1, 0, take);
    if (r != KYV_DB_OK) return r;
  }
  return KYV_DB_OK;
}

int db_get_im_history_status(MYSQL* db, client_data* c, const std::vector<kyv_sync_entry>& entries) {
  // Changed since it was received: a later change time, or, for a change in
  // the very second the message came (times are whole seconds), a status
  // that only a change gives: delivered to someone else, or deleted.
  const std::string cols = "SELECT serverid, msgno, isnew, isdelid, isdelkyvid, timechange, serverid_change, ai FROM ipm";
  const std::string changed =
      " AND (type & 255) = 4 AND (timechange > timerecv OR (isnew = 0 AND kyvid <> id) OR isdelid <> 0"
      " OR isdelkyvid <> 0)";
  const uint32_t w[6] = {0, 0, 0, KYV_REC_STATUS, 0, 0};
  std::string pack;
  size_t count = 0;
  auto take = [&](MYSQL_RES*, MYSQL_ROW row) {
    try {
      kyv_put_status_entry(pack, {u32_of(row[0]), u32_of(row[1]),
                                  db_status_word(db_field_int64(row[2]), db_field_int64(row[3]), db_field_int64(row[4])),
                                  u32_of(row[5]), u32_of(row[6])});
    } catch (const std::bad_alloc&) {
      log_msg(c, "ERROR calloc(%d) failed: %s", static_cast<int>(KYV_SYNC_STATUS_PACK * KYV_STATUS_ENTRY),
              strerror(ENOMEM));
      return KYV_DB_INTERNAL;
    }
    if (++count < KYV_SYNC_STATUS_PACK) return 0;
    int r = add_record(c, w, pack);
    pack.clear();
    count = 0;
    return r;
  };
  int r = KYV_DB_OK;
  if (entries.empty()) {
    r = read_pages(
        db, c,
        [&](bool, int64_t after, int64_t) {
          return cols + db_fmt(" FORCE INDEX (PRIMARY) WHERE ai > %lld", static_cast<long long>(after)) + changed +
                 db_fmt(" ORDER BY ai LIMIT %d", static_cast<int>(KYV_SYNC_PAGE_ROWS));
        },
        7, 0, take);
  } else {
    // Server by server, in the order of the changes that server made, from
    // the peer's mark on; a page ends within a second's changes, so the
    // next starts after the last row's (time, ai).
    for (const kyv_sync_entry& e : entries_by_server(entries, &kyv_sync_entry::status_mark)) {
      r = read_pages(
          db, c,
          [&](bool first, int64_t time, int64_t ai) {
            const std::string from =
                first ? db_fmt("timechange >= %u", e.status_mark)
                      : db_fmt("(timechange > %lld OR (timechange = %lld AND ai > %lld))", static_cast<long long>(time),
                               static_cast<long long>(time), static_cast<long long>(ai));
            return cols +
                   db_fmt(" FORCE INDEX (ipm_changed) WHERE serverid_change = %d AND ", static_cast<int32_t>(e.server)) +
                   from + changed + db_fmt(" ORDER BY timechange, ai LIMIT %d", static_cast<int>(KYV_SYNC_PAGE_ROWS));
          },
          5, 7, take);
      if (r != KYV_DB_OK) break;
    }
  }
  if (r != KYV_DB_OK) return r;
  if (count > 0) return add_record(c, w, pack);
  return KYV_DB_OK;
}

int DB_syncrequest(MYSQL* db, client_data* c, const std::vector<kyv_sync_entry>& entries) {
  LOG_AT(1, c, " call DB_syncrequest");
  if (entries.size() > KYV_SYNC_MAX_ENTRIES) return KYV_DB_INTERNAL;
  try {
    int r = db_get_info_history(db, c, entries);
    if (r == KYV_DB_OK) r = db_get_pm_history(db, c, entries);
    if (r == KYV_DB_OK) r = db_get_im_history(db, c, entries);
    if (r == KYV_DB_OK) r = db_get_im_history_status(db, c, entries);
    if (r != KYV_DB_OK) return r;
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR: malloc(%d) failed: %s", 1024, strerror(ENOMEM));
    return KYV_DB_INTERNAL;
  }
  // The requester is reachable: our own next attempt goes to it at once.
  return db_query(db, c,
                  db_fmt("UPDATE serverinfo SET attempt_time = 0 WHERE serverid = %d AND active = 1 AND connections = 0",
                         c->uid));
}

int DB_syncend(MYSQL* db, client_data* c, std::vector<int>* online) {
  online->clear();
  int r = db_query(db, c,
                   db_fmt("UPDATE serverinfo SET connections = 0 WHERE serverid = %d AND connections = %d", c->uid,
                          c->repl_mark));
  if (r != KYV_DB_OK) return r;
  db_result res;
  r = db_select(db, c,
                db_fmt("SELECT user_id FROM user_online WHERE date_offline = 0 AND server_id = %d ORDER BY user_id",
                       c->uid),
                &res);
  if (r != KYV_DB_OK || !res) return r;
  try {
    while (MYSQL_ROW row = mysql_fetch_row(res.get())) online->push_back(static_cast<int>(db_field_int64(row[0])));
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR calloc(%d) failed: %s", 4, strerror(ENOMEM));
    return KYV_DB_INTERNAL;
  }
  return KYV_DB_OK;
}

int DB_info_exists(MYSQL* db, const client_data* c, uint32_t server, uint32_t msgno, bool* exists) {
  int64_t v = 0;
  return db_query_int64(db, c,
                        db_fmt("SELECT 1 FROM infomsg WHERE serverid = %d AND msgno = %u", static_cast<int32_t>(server),
                               msgno),
                        &v, exists);
}
