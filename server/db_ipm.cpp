// Personal messages in the database: storing, status changes under the
// newer-wins rule, handing waiting messages to the recipient's connection,
// deleting history entries for one side, and the two history answers. Runs
// on executer threads, each over its own connection.
#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "protocol/wire.h"
#include "server/client_data.h"
#include "server/db.h"
#include "server/log.h"
#include "server/route.h"
#include "server/server.h"

namespace {

constexpr int kDuplicateKey = 1062;  // MySQL: the row exists already
constexpr int kSystemUidMax = 1000;  // ids below are system accounts, never in a history
constexpr int kHistoryNewest = 10;   // since < 0: this many newest messages

// Both directions of a user's history of one type: received (delivered, not
// deleted by the recipient) and sent (not deleted by the sender). `cond` is
// added to each part. Each part names its index: on a large table the
// database may take the waiting messages' key for the received part, whose
// rows it then reads all.
std::string history_union(int uid, uint32_t type, const std::string& cond) {
  const char* cols = "SELECT serverid, msgno, id, type, timerecv, kyvid, data FROM ipm";
  return std::string("(") + cols +
         db_fmt(" FORCE INDEX (ipm_received) WHERE kyvid=%d AND isdelkyvid=0 AND isnew=0 AND type=%u", uid, type) +
         cond + ") UNION (" + cols +
         db_fmt(" FORCE INDEX (ipm_sent) WHERE id=%d AND isdelid=0 AND type=%u", uid, type) + cond + ")";
}

// Runs a history query and turns its rows into the reply buffer's records.
int history_answer(MYSQL* h, client_data* c, const std::string& sql) {
  msgbuf_init(&c->reply);
  db_result res;
  int rc = db_select(h, c, sql, &res);
  if (rc != KYV_DB_OK || !res) return rc;
  while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
    const int64_t sender = db_field_int64(row[2]);
    const int64_t recipient = db_field_int64(row[5]);
    if (sender < kSystemUidMax || recipient < kSystemUidMax) continue;
    const uint32_t w[6] = {static_cast<uint32_t>(db_field_int64(row[0])),
                           static_cast<uint32_t>(db_field_int64(row[1])),
                           static_cast<uint32_t>(sender),
                           static_cast<uint32_t>(db_field_int64(row[3])),
                           static_cast<uint32_t>(db_field_int64(row[4])),
                           static_cast<uint32_t>(recipient)};
    std::string_view body = db_field_bytes(res.get(), row, 6);
    rc = msgbuf_add(&c->reply, w, body.data(), static_cast<uint32_t>(body.size()));
    if (rc != 0) {
      msgbuf_free(&c->reply);
      return rc;
    }
  }
  return KYV_DB_OK;
}

// Applies a status change that arrived before the message (kept in
// ipm_pending) to the message just stored, newer wins, and drops it.
// *status (may be null) becomes the stored status word when one is applied.
int apply_pending(MYSQL* h, const client_data* c, uint32_t server, uint32_t msgno, uint32_t* status) {
  const std::string key = db_fmt("serverid=%d AND msgno=%u", static_cast<int32_t>(server), msgno);
  // Status 0 means waiting again and leaves the deletion marks as they are.
  int rc = db_query(h, c,
                    "UPDATE ipm i JOIN ipm_pending p ON p.serverid=i.serverid AND p.msgno=i.msgno"
                    " SET i.isnew=IF(p.status=0, 1, p.status & 1),"
                    " i.isdelid=IF(p.status=0, i.isdelid, (p.status >> 1) & 1),"
                    " i.isdelkyvid=IF(p.status=0, i.isdelkyvid, (p.status >> 2) & 1),"
                    " i.serverid_change=p.serverid_change, i.timechange=p.timechange" +
                        db_fmt(" WHERE i.serverid=%d AND i.msgno=%u AND i.timechange<=p.timechange",
                               static_cast<int32_t>(server), msgno));
  if (rc != KYV_DB_OK) return rc;
  if (mysql_affected_rows(h) > 0 && status != nullptr) {
    db_result res;
    rc = db_select(h, c, "SELECT isnew, isdelid, isdelkyvid FROM ipm WHERE " + key, &res);
    if (rc != KYV_DB_OK) return rc;
    if (MYSQL_ROW row = res ? mysql_fetch_row(res.get()) : nullptr)
      *status = db_status_word(db_field_int64(row[0]), db_field_int64(row[1]), db_field_int64(row[2]));
  }
  return db_query(h, c, "DELETE FROM ipm_pending WHERE " + key);
}

constexpr const char* kIpmInsert =
    "INSERT INTO ipm (kyvid, serverid, msgno, type, id, timealive, timerecv, timechange, serverid_change,"
    " isnew, isdelid, isdelkyvid, data) VALUES ";
constexpr const char* kIpmKeepStored = " ON DUPLICATE KEY UPDATE ai=ai";

// Appends the values of one message row to an INSERT of kIpmInsert.
void append_ipm_row(MYSQL* h, std::string* sql, int sender, const uint32_t hdr[6], const void* body, size_t len,
                    const kyv_status_entry& st) {
  // The columns of kIpmInsert up to the data, written with to_chars: a group
  // of a few hundred rows is built while the database waits for it.
  const int64_t values[] = {static_cast<int32_t>(hdr[KYV_H_ID]),
                            static_cast<int32_t>(hdr[KYV_H_SERVER]),
                            hdr[KYV_H_MSGNO],
                            hdr[KYV_H_TYPE],
                            sender,
                            static_cast<int32_t>(hdr[KYV_H_ALIVE]),
                            hdr[KYV_H_TIME],
                            st.time,
                            static_cast<int32_t>(st.changer),
                            (st.status & KYV_IPM_WAITING) != 0 ? 1 : 0,
                            (st.status & KYV_IPM_DEL_SENDER) != 0 ? 1 : 0,
                            (st.status & KYV_IPM_DEL_RECIPIENT) != 0 ? 1 : 0};
  char text[sizeof values / sizeof values[0] * 22 + 8];
  char* at = text;
  *at++ = '(';
  for (int64_t v : values) {
    at = std::to_chars(at, text + sizeof text, v).ptr;
    *at++ = ',';
    *at++ = ' ';
  }
  *at++ = '\'';
  sql->append(text, static_cast<size_t>(at - text));
  db_escape_append(h, sql, body, len);
  *sql += "')";
}

}  // namespace

uint32_t db_status_word(int64_t isnew, int64_t isdelid, int64_t isdelkyvid) {
  return KYV_IPM_STATUS | (isnew != 0 ? KYV_IPM_WAITING : 0) | (isdelid != 0 ? KYV_IPM_DEL_SENDER : 0) |
         (isdelkyvid != 0 ? KYV_IPM_DEL_RECIPIENT : 0);
}

int DB_save_im(MYSQL* h, const client_data* c, int sender, const uint32_t hdr[6], const void* body, size_t len,
               const kyv_status_entry& st, bool* inserted, uint32_t* status) {
  if (inserted != nullptr) *inserted = false;
  LOG_AT(2, c, " call DB_save_im() type = %x, from = %i, to = %i, status = %i", hdr[KYV_H_TYPE], sender,
         static_cast<int32_t>(hdr[KYV_H_ID]), static_cast<int>(st.status));
  if (body == nullptr) len = 0;
  std::string sql;
  try {
    // A message that came back through another server is already here: the
    // no-op update keeps the stored row as it is.
    sql = kIpmInsert;
    append_ipm_row(h, &sql, sender, hdr, body, len, st);
    sql += kIpmKeepStored;
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR: malloc(%d) failed: %s", static_cast<int>(len * 2 + 1), strerror(ENOMEM));
    return KYV_DB_INTERNAL;
  }
  int rc = db_query(h, c, sql);
  if (rc != KYV_DB_OK && mysql_errno(h) == kDuplicateKey) return KYV_DB_OK;
  if (rc != KYV_DB_OK) return rc;
  // One row for a new message, none for the no-op update of a stored one
  // (the connections do not ask for found rows).
  const bool is_new = mysql_affected_rows(h) == 1;
  if (inserted != nullptr) *inserted = is_new;
  if (status != nullptr) *status = st.status;
  // Only another server's message can have had its status changed before
  // it reached us.
  if (!is_new || static_cast<int32_t>(hdr[KYV_H_SERVER]) == kyv_conf.selfid) return KYV_DB_OK;
  return apply_pending(h, c, hdr[KYV_H_SERVER], hdr[KYV_H_MSGNO], status);
}

namespace {

// The stored state of a message as a status change sees it.
struct stored_status {
  int isnew, isdelid, isdelkyvid;
  int64_t timechange;
  int32_t changer;
};

// The row values a change gives (status 0: waiting again, deletion marks kept).
stored_status changed_status(const stored_status& was, const kyv_status_entry& e) {
  stored_status to = was;
  if (e.status == 0) {
    to.isnew = 1;
  } else {
    to.isnew = (e.status & KYV_IPM_WAITING) != 0 ? 1 : 0;
    to.isdelid = (e.status & KYV_IPM_DEL_SENDER) != 0 ? 1 : 0;
    to.isdelkyvid = (e.status & KYV_IPM_DEL_RECIPIENT) != 0 ? 1 : 0;
  }
  to.timechange = e.time;
  to.changer = static_cast<int32_t>(e.changer);
  return to;
}

bool same_status(const stored_status& a, const stored_status& b) {
  return a.isnew == b.isnew && a.isdelid == b.isdelid && a.isdelkyvid == b.isdelkyvid &&
         a.timechange == b.timechange && a.changer == b.changer;
}

// Reads the stored state of the messages of list[0..count) in one statement.
int read_statuses(MYSQL* h, const client_data* c, const kyv_status_entry* list, size_t count,
                  std::map<uint64_t, stored_status>* out) {
  std::string cond;
  for (size_t i = 0; i < count; ++i)
    cond += db_fmt("%s(serverid=%d AND msgno=%u)", i == 0 ? "" : " OR ", static_cast<int32_t>(list[i].server),
                   list[i].msgno);
  db_result res;
  int rc = db_select(h, c,
                     "SELECT serverid, msgno, isnew, isdelid, isdelkyvid, timechange, serverid_change FROM ipm"
                     " FORCE INDEX (ipm_number) WHERE " +
                         cond,
                     &res);
  if (rc != KYV_DB_OK) return rc;
  while (MYSQL_ROW row = res ? mysql_fetch_row(res.get()) : nullptr) {
    const uint64_t key = kyv_msg_key(static_cast<uint32_t>(db_field_int64(row[0])),
                                     static_cast<uint32_t>(db_field_int64(row[1])));
    (*out)[key] = {static_cast<int>(db_field_int64(row[2])), static_cast<int>(db_field_int64(row[3])),
                   static_cast<int>(db_field_int64(row[4])), db_field_int64(row[5]),
                   static_cast<int32_t>(db_field_int64(row[6]))};
  }
  return KYV_DB_OK;
}

// Writes one change under the newer-wins rule; a message not stored here
// yet keeps the change in ipm_pending.
int write_status(MYSQL* h, const client_data* c, const kyv_status_entry& e, bool* changed) {
  std::string set =
      e.status != 0
          ? db_fmt("isnew=%d, isdelid=%d, isdelkyvid=%d", (e.status & KYV_IPM_WAITING) != 0 ? 1 : 0,
                   (e.status & KYV_IPM_DEL_SENDER) != 0 ? 1 : 0, (e.status & KYV_IPM_DEL_RECIPIENT) != 0 ? 1 : 0)
          : std::string("isnew=1");
  // Newer wins: a change made later, by whichever server, stays.
  const std::string update =
      "UPDATE ipm SET " + set +
      db_fmt(", timechange=%u, serverid_change=%d WHERE serverid=%d AND msgno=%u AND timechange<=%u", e.time,
             static_cast<int32_t>(e.changer), static_cast<int32_t>(e.server), e.msgno, e.time);
  int rc = db_query(h, c, update);
  if (rc != KYV_DB_OK) return rc;
  *changed = mysql_affected_rows(h) > 0;
  if (*changed) return KYV_DB_OK;
  // Nothing changed: the change is stale, repeats the stored status, or
  // the message has not reached this server yet. In the last case the
  // change waits for it (newer wins there too).
  rc = db_query(
      h, c,
      db_fmt("INSERT INTO ipm_pending (serverid, msgno, status, timechange, serverid_change)"
             " SELECT %d, %u, %u, %u, %d FROM DUAL WHERE NOT EXISTS"
             " (SELECT 1 FROM ipm WHERE serverid=%d AND msgno=%u)"
             " ON DUPLICATE KEY UPDATE"
             " status=IF(VALUES(timechange)>=timechange, VALUES(status), status),"
             " serverid_change=IF(VALUES(timechange)>=timechange, VALUES(serverid_change), serverid_change),"
             " timechange=GREATEST(timechange, VALUES(timechange))",
             static_cast<int32_t>(e.server), e.msgno, e.status, e.time, static_cast<int32_t>(e.changer),
             static_cast<int32_t>(e.server), e.msgno));
  if (rc != KYV_DB_OK) return rc;
  // The message may have been stored between the two statements, after
  // its insertion looked for waiting changes: apply the change to it now.
  return db_query(h, c, update);
}

}  // namespace

int DB_im_set_sent(MYSQL* h, const client_data* c, const kyv_status_entry* list, size_t count, bool replay) {
  LOG_AT(2, c, " call DB_im_set_sent() count=%d", static_cast<int>(count));
  if (count == 0) return KYV_DB_OK;
  if (list == nullptr || count > KYV_DB_LIST_MAX) return KYV_DB_ERROR;
  try {
    for (size_t at = 0; at < count; at += KYV_MARKS_PER_STATEMENT) {
      const size_t n = std::min(KYV_MARKS_PER_STATEMENT, count - at);
      // The stored rows of the batch are read first: a change that would
      // leave its row as it is (stale, or repeating the stored status,
      // time and server) is not written. Times only grow, so a row read
      // as newer stays newer.
      std::map<uint64_t, stored_status> stored;
      int rc = read_statuses(h, c, list + at, n, &stored);
      if (rc != KYV_DB_OK) return rc;
      for (size_t i = at; i < at + n; ++i) {
        const kyv_status_entry& e = list[i];
        auto it = stored.find(kyv_msg_key(e.server, e.msgno));
        if (it != stored.end()) {
          if (it->second.timechange > static_cast<int64_t>(e.time)) continue;
          // A connection's own undelivered message that still waits stays
          // as it is: a delivery made elsewhere meanwhile must not lose to
          // the time of this disconnect.
          if (replay && e.status == 0 && it->second.isnew == 1) continue;
          const stored_status to = changed_status(it->second, e);
          if (same_status(it->second, to)) continue;
          bool changed = false;
          rc = write_status(h, c, e, &changed);
          if (rc != KYV_DB_OK) return rc;
          // Changed meanwhile by another job: later changes of the list
          // go the long way.
          if (changed) it->second = to; else stored.erase(it);
          continue;
        }
        bool changed = false;
        rc = write_status(h, c, e, &changed);
        if (rc != KYV_DB_OK) return rc;
      }
    }
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR calloc(%d) failed: %s", static_cast<int>(count * sizeof(kyv_status_entry)), strerror(ENOMEM));
    return KYV_DB_INTERNAL;
  }
  return KYV_DB_OK;
}

int DB_useripm2userqueue(MYSQL* h, client_data* c, std::vector<kyv_status_entry>* delivered) {
  LOG_AT(2, c, " call DB_useripm2userqueue() uid=%d", c->uid);
  if (delivered != nullptr) delivered->clear();
  db_result res;
  int rc = db_select(h, c,
                     db_fmt("SELECT serverid, msgno, type, id, timealive, timerecv, data, isnew, isdelid, isdelkyvid"
                            " FROM ipm WHERE kyvid=%d AND isnew=1 ORDER BY msgno, serverid",
                            c->uid),
                     &res);
  if (rc != KYV_DB_OK) return rc;
  if (!res) return KYV_DB_OK;
  const uint32_t now = static_cast<uint32_t>(kyv_now());
  const uint32_t self = static_cast<uint32_t>(kyv_conf.selfid);
  std::string rec;
  while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
    std::string_view body = db_field_bytes(res.get(), row, 6);
    const uint32_t server = static_cast<uint32_t>(db_field_int64(row[0]));
    const uint32_t msgno = static_cast<uint32_t>(db_field_int64(row[1]));
    const uint32_t status =
        db_status_word(db_field_int64(row[7]), db_field_int64(row[8]), db_field_int64(row[9])) & ~KYV_IPM_WAITING;
    try {
      rec.clear();
      rec.reserve(KYV_RECORD_HEADER + body.size());
      // C_RIPM: server id, number, sender, type code, time received, time-alive.
      kyv_put_u32(rec, server);
      kyv_put_u32(rec, msgno);
      kyv_put_u32(rec, static_cast<uint32_t>(db_field_int64(row[3])));
      kyv_put_u32(rec, static_cast<uint32_t>(db_field_int64(row[2])));
      kyv_put_u32(rec, static_cast<uint32_t>(db_field_int64(row[5])));
      kyv_put_u32(rec, static_cast<uint32_t>(db_field_int64(row[4])));
      rec.append(body.data(), body.size());
    } catch (const std::bad_alloc&) {
      log_msg(c, "ERROR malloc(%d) failed: %s", static_cast<int>(KYV_RECORD_HEADER + body.size()), strerror(ENOMEM));
      return KYV_DB_INTERNAL;
    }
    if (kyv_queue_append(c, rec.data(), rec.size()) != 0) return KYV_DB_INTERNAL;
    if (delivered != nullptr) {
      try {
        delivered->push_back({server, msgno, status, now, self});
      } catch (const std::bad_alloc&) {
        log_msg(c, "ERROR calloc(%d) failed: %s", static_cast<int>(sizeof(kyv_status_entry)), strerror(ENOMEM));
        return KYV_DB_INTERNAL;
      }
    }
  }
  return KYV_DB_OK;
}

int DB_ipm_delivered(MYSQL* h, const client_data* c, uint32_t server, uint32_t msgno, uint32_t recipient,
                     std::vector<kyv_status_entry>* changes) {
  LOG_AT(2, c, " call DB_ipm_delivered() serverid=%d, msgno=%u, uid=%d", static_cast<int32_t>(server), msgno,
         static_cast<int32_t>(recipient));
  const uint32_t now = static_cast<uint32_t>(kyv_now());
  int rc = db_query(
      h, c,
      db_fmt("UPDATE ipm SET isnew=0, timechange=%u, serverid_change=%d WHERE serverid=%d AND msgno=%u"
             " AND kyvid=%d AND isnew=1 AND timechange<=%u",
             now, kyv_conf.selfid, static_cast<int32_t>(server), msgno, static_cast<int32_t>(recipient), now));
  // Confirmed before, or not waiting here, or no peer to tell: nothing for the peers.
  if (rc != KYV_DB_OK || changes == nullptr || mysql_affected_rows(h) != 1 || !kyv_peers_exist()) return rc;
  // The change the peers get carries the deletion marks the row has.
  uint32_t status = KYV_IPM_STATUS;
  db_result res;
  if (db_select(h, c,
                db_fmt("SELECT isdelid, isdelkyvid FROM ipm WHERE serverid=%d AND msgno=%u",
                       static_cast<int32_t>(server), msgno),
                &res) == KYV_DB_OK &&
      res) {
    if (MYSQL_ROW row = mysql_fetch_row(res.get()))
      status = db_status_word(0, db_field_int64(row[0]), db_field_int64(row[1]));
  }
  try {
    changes->push_back({server, msgno, status, now, static_cast<uint32_t>(kyv_conf.selfid)});
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR calloc(%d) failed: %s", static_cast<int>(sizeof(kyv_status_entry)), strerror(ENOMEM));
    return KYV_DB_INTERNAL;
  }
  return KYV_DB_OK;
}

namespace {

// The statements of a batch of confirmations (db_marks.h), by this server.
std::string delivered_where(const kyv_mark* marks, size_t count, uint32_t now) {
  return kyv_marks_where(marks, count, now);
}
std::string delivered_update(const std::string& where, uint32_t now) {
  return kyv_marks_update(where, now, kyv_conf.selfid);
}
std::string delivered_select(const std::string& where) { return kyv_marks_select(where); }

// The changes for the peers of the rows delivered_select read.
void delivered_changes(MYSQL_RES* res, uint32_t now, std::vector<kyv_status_entry>* changes) {
  while (MYSQL_ROW row = mysql_fetch_row(res)) {
    // The change the peers get carries the deletion marks the row has.
    changes->push_back({static_cast<uint32_t>(db_field_int64(row[0])), static_cast<uint32_t>(db_field_int64(row[1])),
                        db_status_word(0, db_field_int64(row[2]), db_field_int64(row[3])), now,
                        static_cast<uint32_t>(kyv_conf.selfid)});
  }
}

// One transaction of DB_ipm_delivered_list (at most KYV_MARKS_PER_UPDATE
// marks): while a peer exists, the rows that change are read (and locked)
// first, so the peers hear of exactly those.
int delivered_batch(MYSQL* h, const client_data* c, const kyv_mark* marks, size_t count, uint32_t now,
                    std::vector<kyv_status_entry>* changes) {
  const std::string where = delivered_where(marks, count, now);
  const std::string update = delivered_update(where, now);
  // The changed rows are read only for the peers; with none, one
  // statement does it all. Its text is numbers only, so it runs as a batch
  // of one: the connection stays allowing batches for the groups of
  // messages that alternate with these (a round trip less each way).
  if (changes == nullptr || !kyv_peers_exist()) {
    std::vector<db_result> sets;
    return db_run_batch_retried(h, c, update, update, 1, "of delivered marks", &sets);
  }
  db_result res;
  int rc = db_transaction(h, c, "of delivered marks", [&] {
    int r = db_select(h, c, delivered_select(where), &res);
    if (r != KYV_DB_OK) return r;
    return db_query(h, c, update);
  });
  if (rc != KYV_DB_OK || !res) return rc;
  delivered_changes(res.get(), now, changes);
  return KYV_DB_OK;
}

// Builds the INSERT of messages of this server (kIpmInsert); -21 when a row
// is another server's message, which only DB_save_im stores.
int ipm_insert_of(MYSQL* h, const kyv_im_row* rows, size_t count, std::string* sql) {
  size_t bytes = 0;
  for (size_t i = 0; i < count; ++i) {
    // Another server's message may have a status change waiting for it,
    // which only DB_save_im applies.
    if (static_cast<int32_t>(rows[i].hdr[KYV_H_SERVER]) != kyv_conf.selfid || rows[i].st == nullptr)
      return KYV_DB_ERROR;
    bytes += 2 * rows[i].len + 128;
  }
  sql->reserve(sql->size() + bytes + 256);
  *sql += kIpmInsert;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) *sql += ',';
    const kyv_im_row& r = rows[i];
    append_ipm_row(h, sql, r.sender, r.hdr, r.len > 0 ? r.body : "", r.len, *r.st);
  }
  *sql += kIpmKeepStored;
  return KYV_DB_OK;
}

// From this many body bytes on, a group's messages go as bound values of a
// prepared INSERT run for all its rows at once: the database then takes the
// bodies as they are instead of parsing them out of escaped text. Measured
// with 20 KB bodies on one connection: about the same for one message
// alone, 1.5 to 1.7 times the rows per second for groups of 4 to 16. Short
// messages stay in the text batch, whose single round trip wins for them
// however many there are: a group of a few hundred 100-byte messages sent
// bound waits for four more round trips (prepare, execute, the row count,
// the commit), in which the database idles.
constexpr size_t kBoundBodyBytes = 16384;
constexpr size_t kBoundRowBytes = 1024;  // and at least this much a row on average

// Whether the rows' bodies make the bound INSERT the faster one.
bool bound_rows(const kyv_im_row* rows, size_t count) {
  size_t bytes = 0;
  for (size_t i = 0; i < count; ++i) bytes += rows[i].body != nullptr ? rows[i].len : 0;
  return bytes >= kBoundBodyBytes && bytes >= kBoundRowBytes * count;
}

// Stores messages of this server with one prepared INSERT (kIpmInsert, the
// values bound, a message already stored kept as it is), all rows in one
// execution: one statement, so all are stored or none. -21 when a row is
// another server's message (only DB_save_im stores those) or the statement
// fails; -60. `retry`: not inside a transaction of the caller's, so a
// deadlock has it run again.
int ipm_insert_bound(MYSQL* h, const client_data* c, const kyv_im_row* rows, size_t count, bool retry) {
  constexpr size_t kNumbers = 12;
  // Column by column: recipient, server, number, type, sender, time-alive,
  // time received, time of change, changer, and the three status bits.
  static const bool kUnsigned[kNumbers] = {false, false, true, true, false, false, true, true, false, false, false, false};
  std::vector<uint32_t> numbers[kNumbers];
  std::vector<const char*> bodies;
  std::vector<unsigned long> lengths;
  try {
    for (auto& col : numbers) col.reserve(count);
    bodies.reserve(count);
    lengths.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      const kyv_im_row& r = rows[i];
      if (static_cast<int32_t>(r.hdr[KYV_H_SERVER]) != kyv_conf.selfid || r.st == nullptr) return KYV_DB_ERROR;
      const kyv_status_entry& st = *r.st;
      const uint32_t values[kNumbers] = {r.hdr[KYV_H_ID], r.hdr[KYV_H_SERVER], r.hdr[KYV_H_MSGNO], r.hdr[KYV_H_TYPE],
                                         static_cast<uint32_t>(r.sender), r.hdr[KYV_H_ALIVE], r.hdr[KYV_H_TIME],
                                         st.time, st.changer, (st.status & KYV_IPM_WAITING) != 0 ? 1u : 0u,
                                         (st.status & KYV_IPM_DEL_SENDER) != 0 ? 1u : 0u,
                                         (st.status & KYV_IPM_DEL_RECIPIENT) != 0 ? 1u : 0u};
      for (size_t k = 0; k < kNumbers; ++k) numbers[k].push_back(values[k]);
      const bool has_body = r.body != nullptr && r.len > 0;
      bodies.push_back(has_body ? static_cast<const char*>(r.body) : "");
      lengths.push_back(has_body ? static_cast<unsigned long>(r.len) : 0);
    }
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR: malloc(%d) failed: %s", static_cast<int>(count * 64), strerror(ENOMEM));
    return KYV_DB_INTERNAL;
  }
  MYSQL_BIND binds[kNumbers + 1];
  memset(binds, 0, sizeof binds);
  for (size_t k = 0; k < kNumbers; ++k) {
    binds[k].buffer_type = MYSQL_TYPE_LONG;
    binds[k].buffer = numbers[k].data();
    binds[k].is_unsigned = kUnsigned[k];
  }
  binds[kNumbers].buffer_type = MYSQL_TYPE_BLOB;
  binds[kNumbers].buffer = bodies.data();
  binds[kNumbers].length = lengths.data();
  std::string sql = kIpmInsert;
  sql += "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  sql += kIpmKeepStored;
  const std::string shown = db_fmt("INSERT INTO ipm ... %d rows as bound values", static_cast<int>(count));
  return db_execute_bound(h, c, sql, shown, binds, static_cast<unsigned>(count), retry);
}

}  // namespace

int DB_ipm_numbers_taken(MYSQL* h, const client_data* c, const kyv_im_row* rows, size_t count,
                         std::vector<char>* taken) {
  taken->assign(count, 0);
  if (count == 0) return KYV_DB_OK;
  std::map<uint32_t, size_t> at;  // number -> row
  std::string sql;
  try {
    sql = db_fmt("SELECT msgno, id, kyvid, data FROM ipm WHERE serverid = %d AND msgno IN (",
                 static_cast<int32_t>(rows[0].hdr[KYV_H_SERVER]));
    for (size_t i = 0; i < count; ++i) {
      at[rows[i].hdr[KYV_H_MSGNO]] = i;
      sql += db_fmt(i == 0 ? "%u" : ",%u", rows[i].hdr[KYV_H_MSGNO]);
    }
    sql += ")";
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR: malloc(%d) failed: %s", static_cast<int>(count * 16), strerror(ENOMEM));
    return KYV_DB_INTERNAL;
  }
  db_result res;
  int rc = db_select(h, c, sql, &res);
  if (rc != KYV_DB_OK || !res) return rc != KYV_DB_OK ? rc : KYV_DB_ERROR;
  while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
    const unsigned long* len = mysql_fetch_lengths(res.get());
    auto it = at.find(static_cast<uint32_t>(db_field_int64(row[0])));
    if (it == at.end()) continue;
    const kyv_im_row& r = rows[it->second];
    const size_t body_len = r.body != nullptr ? r.len : 0;
    const bool same = db_field_int64(row[1]) == r.sender &&
                      db_field_int64(row[2]) == static_cast<int32_t>(r.hdr[KYV_H_ID]) && len[3] == body_len &&
                      (body_len == 0 || memcmp(row[3], r.body, body_len) == 0);
    if (!same) {
      (*taken)[it->second] = 1;
      log_msg(c, "ERROR: number %u of server %d is held by another stored message: the message of %d is not stored",
              r.hdr[KYV_H_MSGNO], static_cast<int32_t>(r.hdr[KYV_H_SERVER]), r.sender);
    }
  }
  return KYV_DB_OK;
}

int DB_save_im_group(MYSQL* h, const client_data* c, const kyv_im_row* rows, size_t count) {
  LOG_AT(2, c, " call DB_save_im_group() count = %d", static_cast<int>(count));
  if (count == 0) return KYV_DB_OK;
  if (rows == nullptr) return KYV_DB_ERROR;
  if (bound_rows(rows, count)) return ipm_insert_bound(h, c, rows, count, true);
  std::string sql;
  try {
    int rc = ipm_insert_of(h, rows, count, &sql);
    if (rc != KYV_DB_OK) return rc;
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR: malloc(%d) failed: %s", static_cast<int>(count * 128), strerror(ENOMEM));
    return KYV_DB_INTERNAL;
  }
  // One statement is one transaction of its own (autocommit): all its rows
  // are stored or none, and a deadlock has it sent again. Shown in the log
  // without the message bodies.
  const std::string shown = db_fmt("INSERT INTO ipm ... %d rows", static_cast<int>(count));
  return db_query_redacted(h, c, sql, shown);
}

namespace {

// DB_store_group for messages with large bodies: the confirmations in one
// round trip that opens the transaction, the messages as bound values
// (ipm_insert_bound), then the commit; with no confirmation the INSERT is a
// transaction of its own. Everything is written or nothing; a deadlock or a
// lock-wait time-out has the whole run again. `changes` is null when the
// changed rows need no reading.
int store_group_bound(MYSQL* h, const client_data* c, const kyv_mark* marks, size_t nmarks, const kyv_im_row* rows,
                      size_t nrows, std::vector<kyv_status_entry>* changes, uint32_t now, int64_t* inserted) {
  bool found = false;
  if (nmarks == 0) {
    int rc = ipm_insert_bound(h, c, rows, nrows, true);
    if (rc == KYV_DB_OK) rc = db_query_int64(h, c, "SELECT ROW_COUNT()", inserted, &found);
    return rc;
  }
  std::string script;
  size_t statements = 1;
  std::vector<size_t> selects;  // the results that are reads of delivered rows
  try {
    script = "START TRANSACTION";
    for (size_t at = 0; at < nmarks; at += KYV_MARKS_PER_UPDATE) {
      const size_t n = std::min(KYV_MARKS_PER_UPDATE, nmarks - at);
      const std::string where = delivered_where(marks + at, n, now);
      if (changes != nullptr) {
        selects.push_back(statements++);
        script += ';';
        script += delivered_select(where);
      }
      script += ';';
      script += delivered_update(where, now);
      ++statements;
    }
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR: malloc(%d) failed: %s", static_cast<int>(nmarks * 64), strerror(ENOMEM));
    return KYV_DB_INTERNAL;
  }
  std::vector<db_result> sets;
  for (int attempt = 1;; ++attempt) {
    int rc = db_run_batch(h, c, script, &sets);
    if (rc == KYV_DB_OK && sets.size() != statements) {
      log_msg(c, "ERROR: %d results of a group of confirmations, %d expected", static_cast<int>(sets.size()),
              static_cast<int>(statements));
      rc = KYV_DB_ERROR;
    }
    if (rc == KYV_DB_OK) rc = ipm_insert_bound(h, c, rows, nrows, false);
    if (rc == KYV_DB_OK) rc = db_query_int64(h, c, "SELECT ROW_COUNT()", inserted, &found);
    if (rc == KYV_DB_OK && mysql_query(h, "COMMIT") != 0) {
      log_msg(c, "ERROR: can't mysql_query(): %s\n query: COMMIT", mysql_error(h));
      rc = KYV_DB_ERROR;
    }
    if (rc == KYV_DB_OK) break;
    const bool retryable = db_last_error_retryable() || db_error_retryable(mysql_errno(h));
    mysql_query(h, "ROLLBACK");
    if (rc != KYV_DB_ERROR || !retryable || attempt > KYV_DB_RETRIES) return rc;
    log_msg(c, "WARNING: transaction of messages and confirmations ended by a deadlock or lock-wait time-out,"
            " retried (%d of %d)", attempt, KYV_DB_RETRIES);
  }
  if (changes != nullptr)
    for (size_t i : selects)
      if (sets[i]) delivered_changes(sets[i].get(), now, changes);
  return KYV_DB_OK;
}

// After a group's INSERT added `inserted` of its `nrows` rows: the others
// kept a row stored under their numbers, which is theirs (the same message
// stored before) or another message's, whose number they must not be
// answered with as stored (`taken`, when asked for).
int kept_rows_checked(MYSQL* h, const client_data* c, const kyv_im_row* rows, size_t nrows, int64_t inserted,
                      std::vector<char>* taken) {
  if (taken == nullptr || inserted >= static_cast<int64_t>(nrows)) return KYV_DB_OK;
  return DB_ipm_numbers_taken(h, c, rows, nrows, taken);
}

}  // namespace

int DB_store_group(MYSQL* h, const client_data* c, const kyv_mark* marks, size_t nmarks, const kyv_im_row* rows,
                   size_t nrows, std::vector<kyv_status_entry>* changes, uint32_t now, std::vector<char>* taken) {
  kyv_store_sent sent;
  DB_store_group_send(h, c, marks, nmarks, rows, nrows, changes, now, taken, &sent);
  return DB_store_group_read(h, &sent);
}

void DB_store_group_send(MYSQL* h, const client_data* c, const kyv_mark* marks, size_t nmarks, const kyv_im_row* rows,
                         size_t nrows, std::vector<kyv_status_entry>* changes, uint32_t now, std::vector<char>* taken,
                         kyv_store_sent* out) {
  kyv_store_sent& p = *out;
  p.c = c;
  p.rows = rows;
  p.nrows = nrows;
  p.changes = changes;
  p.taken = taken;
  p.sent = false;
  p.waiting = false;
  p.rc = KYV_DB_OK;
  p.selects.clear();
  if (taken != nullptr) taken->assign(nrows, 0);
  LOG_AT(2, c, " call DB_store_group() marks=%d, messages=%d", static_cast<int>(nmarks), static_cast<int>(nrows));
  if (nmarks == 0 && nrows == 0) return;
  if ((nmarks > 0 && marks == nullptr) || (nrows > 0 && rows == nullptr)) {
    p.rc = KYV_DB_ERROR;
    return;
  }
  if (now == 0) now = static_cast<uint32_t>(kyv_now());
  p.now = now;
  // The rows that change are read only for the peers.
  const bool read = changes != nullptr && kyv_peers_exist();
  p.inserted = static_cast<int64_t>(nrows);  // rows the INSERT added (the others kept a stored row)
  if (nrows > 0 && bound_rows(rows, nrows)) {
    // Several round trips: done here at once.
    p.rc = store_group_bound(h, c, marks, nmarks, rows, nrows, read ? changes : nullptr, now, &p.inserted);
    if (p.rc == KYV_DB_OK) p.rc = kept_rows_checked(h, c, rows, nrows, p.inserted, taken);
    return;
  }
  try {
    // One round trip: the statements run in order in one transaction; the
    // server stops at the first that fails, and the transaction is then
    // rolled back whole. Every value is a number or escaped.
    std::string& script = p.script;
    script = "START TRANSACTION;";
    size_t statements = 1;
    for (size_t at = 0; at < nmarks; at += KYV_MARKS_PER_UPDATE) {
      const size_t n = std::min(KYV_MARKS_PER_UPDATE, nmarks - at);
      const std::string where = delivered_where(marks + at, n, now);
      if (read) {
        p.selects.push_back(statements++);
        script += delivered_select(where) + ";";
      }
      script += delivered_update(where, now) + ";";
      ++statements;
    }
    p.row_count = 0;  // the result that tells how many rows the INSERT added
    if (nrows > 0) {
      int rc = ipm_insert_of(h, rows, nrows, &script);
      if (rc != KYV_DB_OK) {
        p.rc = rc;
        return;
      }
      script += ";SELECT ROW_COUNT();";
      ++statements;
      p.row_count = statements++;
    }
    script += "COMMIT";
    ++statements;
    p.statements = statements;
    // Shown in the log without the message bodies.
    p.shown = db_fmt("START TRANSACTION; %d statements of %d confirmations; INSERT INTO ipm ... %d rows; COMMIT",
                     static_cast<int>(statements - 2), static_cast<int>(nmarks), static_cast<int>(nrows));
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR: malloc(%d) failed: %s", static_cast<int>(nrows * 128 + nmarks * 64), strerror(ENOMEM));
    p.rc = KYV_DB_INTERNAL;
    return;
  }
  p.sent = db_batch_send(h, c, p.script, p.shown);
  p.waiting = true;
}

int DB_store_group_read(MYSQL* h, kyv_store_sent* sent) {
  kyv_store_sent& p = *sent;
  if (!p.waiting) return p.rc;
  p.waiting = false;
  const client_data* c = p.c;
  try {
    std::vector<db_result> sets;
    int rc = db_batch_read_retried(h, c, p.sent, p.script, p.shown, p.statements, "of messages and confirmations",
                                   &sets);
    if (rc != KYV_DB_OK) return p.rc = rc;
    for (size_t i : p.selects)
      if (sets[i]) delivered_changes(sets[i].get(), p.now, p.changes);
    if (p.nrows > 0 && sets[p.row_count]) {
      MYSQL_ROW row = mysql_fetch_row(sets[p.row_count].get());
      if (row != nullptr && row[0] != nullptr) p.inserted = db_field_int64(row[0]);
    }
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR: malloc(%d) failed: %s", static_cast<int>(p.nrows * 128), strerror(ENOMEM));
    return p.rc = KYV_DB_INTERNAL;
  }
  return p.rc = kept_rows_checked(h, c, p.rows, p.nrows, p.inserted, p.taken);
}

int DB_ipm_delivered_list(MYSQL* h, const client_data* c, const kyv_mark* marks, size_t count,
                          std::vector<kyv_status_entry>* changes, size_t* applied, uint32_t now) {
  LOG_AT(2, c, " call DB_ipm_delivered_list() count=%d", static_cast<int>(count));
  if (applied != nullptr) *applied = 0;
  if (now == 0) now = static_cast<uint32_t>(kyv_now());
  try {
    for (size_t at = 0; at < count; at += KYV_MARKS_PER_UPDATE) {
      const size_t n = std::min(KYV_MARKS_PER_UPDATE, count - at);
      int rc = delivered_batch(h, c, marks + at, n, now, changes);
      if (rc != KYV_DB_OK) return rc;
      if (applied != nullptr) *applied = at + n;
    }
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR calloc(%d) failed: %s", static_cast<int>(count * sizeof(kyv_status_entry)), strerror(ENOMEM));
    return KYV_DB_INTERNAL;
  }
  return KYV_DB_OK;
}

int DB_useripm_page(MYSQL* h, client_data* c) {
  kyv_outqueue* q = c->outq.get();
  if (q == nullptr) return KYV_DB_OK;
  int64_t from = 0;
  size_t held = 0;
  size_t room = 0;
  bool empty = false;  // an empty queue takes one record of any size
  uint32_t restarts = 0;
  {
    std::lock_guard<std::mutex> g(q->lock);
    if (!q->more_waiting) return KYV_DB_OK;
    from = q->page_from;
    held = q->queued.size() + q->sent.size();
    restarts = q->restarts;
    const size_t limit = static_cast<size_t>(kyv_conf.queue_limit);
    room = q->bytes >= limit ? 0 : limit - q->bytes;
    empty = q->bytes == 0;
  }
  LOG_AT(2, c, " call DB_useripm_page() uid=%d, from=%lld, held=%d", c->uid, static_cast<long long>(from),
         static_cast<int>(held));
  // First the rows without their bodies: which of them fit. Rows already
  // queued or sent are skipped, so the page asks for that many more. The
  // waiting messages' key holds the user's rows in stored order (ai ends
  // every key): left to choose on a large table, the database may walk the
  // whole table by ai instead, for every page.
  const size_t limit_rows = KYV_PAGE_ROWS + std::min<size_t>(held, KYV_DB_LIST_MAX);
  db_result res;
  int rc = db_select(h, c,
                     db_fmt("SELECT ai, serverid, msgno, LENGTH(data) FROM ipm FORCE INDEX (ipm_waiting)"
                            " WHERE kyvid=%d AND isnew=1 AND ai>=%lld ORDER BY ai LIMIT %d",
                            c->uid, static_cast<long long>(from), static_cast<int>(limit_rows)),
                     &res);
  if (rc != KYV_DB_OK) return rc;
  std::vector<int64_t> take;
  int64_t next = -1;  // the next page's start; -1: no waiting row is left after this page
  size_t rows = 0, used = 0;
  int64_t last = from;
  try {
    while (MYSQL_ROW row = res ? mysql_fetch_row(res.get()) : nullptr) {
      ++rows;
      const int64_t ai = db_field_int64(row[0]);
      last = ai;
      if (next >= 0) continue;
      const uint64_t key = kyv_msg_key(static_cast<uint32_t>(db_field_int64(row[1])),
                                       static_cast<uint32_t>(db_field_int64(row[2])));
      {
        std::lock_guard<std::mutex> g(q->lock);
        if (q->queued.count(key) != 0 || q->sent.count(key) != 0) continue;
      }
      const size_t size = KYV_RECORD_HEADER + static_cast<size_t>(db_field_int64(row[3]));
      const bool fits = used + size <= room || (take.empty() && empty);
      if (take.size() >= static_cast<size_t>(KYV_PAGE_ROWS) || !fits) {
        next = ai;  // the page is full: this row starts the next one
        continue;
      }
      take.push_back(ai);
      used += size;
    }
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR malloc(%d) failed: %s", static_cast<int>(limit_rows * sizeof(int64_t)), strerror(ENOMEM));
    return KYV_DB_INTERNAL;
  }
  res.reset();
  if (next < 0 && rows >= limit_rows) next = last + 1;  // more rows may follow the page
  if (!take.empty()) {
    std::string list;
    for (int64_t ai : take) list += db_fmt("%s%lld", list.empty() ? "" : ",", static_cast<long long>(ai));
    rc = db_select(h, c,
                   "SELECT serverid, msgno, type, id, timealive, timerecv, data, ai FROM ipm WHERE isnew=1 AND ai IN (" +
                       list + ") ORDER BY ai",
                   &res);
    if (rc != KYV_DB_OK) return rc;
    std::string rec;
    while (MYSQL_ROW row = res ? mysql_fetch_row(res.get()) : nullptr) {
      std::string_view body = db_field_bytes(res.get(), row, 6);
      try {
        rec.clear();
        // C_RIPM: server id, number, sender, type code, time received, time-alive.
        kyv_put_u32(rec, static_cast<uint32_t>(db_field_int64(row[0])));
        kyv_put_u32(rec, static_cast<uint32_t>(db_field_int64(row[1])));
        kyv_put_u32(rec, static_cast<uint32_t>(db_field_int64(row[3])));
        kyv_put_u32(rec, static_cast<uint32_t>(db_field_int64(row[2])));
        kyv_put_u32(rec, static_cast<uint32_t>(db_field_int64(row[5])));
        kyv_put_u32(rec, static_cast<uint32_t>(db_field_int64(row[4])));
        rec.append(body.data(), body.size());
      } catch (const std::bad_alloc&) {
        log_msg(c, "ERROR malloc(%d) failed: %s", static_cast<int>(KYV_RECORD_HEADER + body.size()), strerror(ENOMEM));
        return KYV_DB_INTERNAL;
      }
      int r = kyv_queue_put(c, rec.data(), rec.size(), true);
      if (r == KYV_QUEUE_FULL) {
        // Filled meanwhile by other records: the rest comes with the next page.
        next = db_field_int64(row[7]);
        break;
      }
      if (r != 0) return KYV_DB_INTERNAL;
    }
  }
  kyv_page_done(q, restarts, next);
  return KYV_DB_OK;
}

void kyv_page_done(kyv_outqueue* q, uint32_t restarts, int64_t next) {
  std::lock_guard<std::mutex> g(q->lock);
  if (q->restarts != restarts) {
    // A message was left stored while the page was read: the next page
    // starts over, so it is not passed by.
    q->page_from = 0;
    q->more_waiting = true;
  } else if (next < 0) {
    q->more_waiting = false;
    q->page_from = 0;
  } else {
    q->page_from = next;
  }
}

int DB_delhistory(MYSQL* h, client_data* c, const kyv_msg_pair* pairs, size_t count) {
  LOG_AT(2, c, " call DB_delhistory() uid=%d, count=%d", c->uid, static_cast<int>(count));
  if (count > KYV_DB_LIST_MAX) return KYV_DB_FORMAT;
  if (count > 0 && pairs == nullptr) return KYV_DB_FORMAT;
  // The changes are stamped with a place in the forwarding line taken with
  // their time, so the peers get them in the order of their times whichever
  // job ends first; a place whose job writes nothing holds up nothing.
  uint32_t now = 0;
  kyv_status_place(c, &now);
  const uint32_t self = static_cast<uint32_t>(kyv_conf.selfid);
  std::vector<kyv_status_entry> list;
  try {
    for (size_t i = 0; i < count; ++i) {
      const kyv_msg_pair& p = pairs[i];
      db_result res;
      int rc = db_select(h, c,
                         db_fmt("SELECT kyvid, id, isnew, isdelid, isdelkyvid FROM ipm WHERE serverid=%d AND msgno=%u",
                                static_cast<int32_t>(p.server), p.msgno),
                         &res);
      if (rc != KYV_DB_OK) return rc;
      MYSQL_ROW row = res ? mysql_fetch_row(res.get()) : nullptr;
      if (row == nullptr) continue;
      const int64_t recipient = db_field_int64(row[0]);
      const int64_t sender = db_field_int64(row[1]);
      const uint32_t status = db_status_word(db_field_int64(row[2]), db_field_int64(row[3]), db_field_int64(row[4]));
      uint32_t next = status;
      // The recipient may delete a message only once it was delivered.
      if (recipient == c->uid && (status & (KYV_IPM_WAITING | KYV_IPM_DEL_RECIPIENT)) == 0)
        next |= KYV_IPM_DEL_RECIPIENT;
      if (sender == c->uid) next |= KYV_IPM_DEL_SENDER;
      if (next == status) continue;
      list.push_back({p.server, p.msgno, next, now, self});
    }
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR calloc(%d) failed: %s", static_cast<int>(count * sizeof(kyv_status_entry)), strerror(ENOMEM));
    return KYV_DB_INTERNAL;
  }
  if (list.empty()) return KYV_DB_OK;
  int rc = DB_im_set_sent(h, c, list.data(), list.size());
  if (rc != KYV_DB_OK) return rc;
  // After any entries the connection already holds: the place taken above
  // marks where this job's begin.
  try {
    c->status_entries.insert(c->status_entries.end(), list.begin(), list.end());
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR calloc(%d) failed: %s", static_cast<int>(list.size() * sizeof(kyv_status_entry)), strerror(ENOMEM));
    return KYV_DB_INTERNAL;
  }
  return KYV_DB_OK;
}

int DB_gethistory_time(MYSQL* h, client_data* c, uint32_t type, int32_t since) {
  LOG_AT(2, c, " call DB_gethistory_time() uid=%d, type=%u, since=%d", c->uid, type, since);
  try {
    std::string sql;
    if (since < 0) {
      sql = history_union(c->uid, type, "") +
            db_fmt(" ORDER BY timerecv DESC, serverid DESC, msgno DESC LIMIT %d", kHistoryNewest);
    } else {
      sql = history_union(c->uid, type, db_fmt(" AND timerecv>=%d", since)) + " ORDER BY timerecv, serverid, msgno";
    }
    return history_answer(h, c, sql);
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR: malloc(%d) failed: %s", 1024, strerror(ENOMEM));
    msgbuf_free(&c->reply);
    return KYV_DB_INTERNAL;
  }
}

int db_gather_servers(const client_data* c, const kyv_msg_pair* pairs, size_t count, const char* what,
                      std::vector<kyv_msg_pair>* out) {
  out->clear();
  for (size_t i = 0; i < count; ++i) {
    const kyv_msg_pair& p = pairs[i];
    bool seen = false;
    for (kyv_msg_pair& q : *out) {
      if (q.server != p.server) continue;
      LOG_AT(2, c, "CLIENT_ERROR: double server in %s", what);
      if (p.msgno < q.msgno) q.msgno = p.msgno;
      seen = true;
      break;
    }
    if (seen) continue;
    if (out->size() >= KYV_DB_MAXSERV) {
      log_msg(c, "ERROR: qcount>MAXSERV");
      return KYV_DB_FORMAT;
    }
    out->push_back(p);
  }
  return KYV_DB_OK;
}

int DB_gethistory_queue(MYSQL* h, client_data* c, uint32_t type, const kyv_msg_pair* pairs, size_t count) {
  LOG_AT(2, c, " call DB_gethistory_queue() uid=%d, type=%u, count=%d", c->uid, type, static_cast<int>(count));
  if (count > KYV_DB_LIST_MAX || (count > 0 && pairs == nullptr)) return KYV_DB_FORMAT;
  try {
    std::vector<kyv_msg_pair> servers;
    int rc = db_gather_servers(c, pairs, count, "C_GETHISTORY", &servers);
    if (rc != KYV_DB_OK) return rc;
    // After the given numbers of the named servers, everything of the others.
    std::string cond;
    if (!servers.empty()) {
      cond = " AND (";
      std::string named;
      for (const kyv_msg_pair& s : servers) {
        cond += db_fmt("(serverid=%d AND msgno>%u) OR ", static_cast<int32_t>(s.server), s.msgno);
        named += db_fmt("%s%d", named.empty() ? "" : ",", static_cast<int32_t>(s.server));
      }
      cond += "(serverid NOT IN (" + named + ")))";
    }
    return history_answer(h, c, history_union(c->uid, type, cond) + " ORDER BY timerecv, serverid, msgno");
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR: malloc(%d) failed: %s", 1024, strerror(ENOMEM));
    msgbuf_free(&c->reply);
    return KYV_DB_INTERNAL;
  }
}
