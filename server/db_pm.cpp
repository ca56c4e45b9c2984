// Server-kept objects ("presence objects"): one row of presentity per type
// code and id, its change time serving as the modification counter. Runs on
// executer threads, each over its own connection.
#include <cerrno>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "protocol/commands.h"
#include "protocol/wire.h"
#include "server/client_data.h"
#include "server/db.h"
#include "server/log.h"
#include "server/server.h"

namespace {

constexpr uint32_t kKindStatus = 1;  // statuses are stored whatever their time
constexpr int kFlagByServer = 2;     // written by the server: the web fetch leaves it
constexpr int kFlagForWeb = 0;       // to be distributed by the web fetch

// Also bounds the OR terms of the delete in write_subscriptions: 45 permitted, distinct items go
// out as batches of 20, 20 and 5.
constexpr size_t kSubscribeBatch = 20;  // subscriptions per statement
constexpr size_t kReadBatch = 70;       // ids per object read of C_SUBSCRIBEPM3
// Largest body of one packed C_SUBSCRIBEPM3 record, less a margin.
constexpr size_t kPackedMax = 1048596 - 64;

// A connection being finished takes no further work.
bool finishing(const client_data* c) { return c->cmd == C_FINISH; }

// Replaces the subscriptions of the user to the objects of `batch` by one
// each: the delete first, so a subscription never exists twice.
int write_subscriptions(MYSQL* h, client_data* c, const std::vector<kyv_pm_item>& batch) {
  // DB_subscribepm ends with whatever is left over, which is nothing when the kept items fill
  // whole batches. Without this return the statements would end in "AND ()" and "VALUES ", which
  // is not valid SQL.
  if (batch.empty()) return KYV_DB_OK;
  std::string del = db_fmt("DELETE FROM subscribers WHERE kyvid=%d AND (", c->uid);
  std::string ins = "INSERT INTO subscribers (kyvid, type, id) VALUES ";
  for (size_t i = 0; i < batch.size(); ++i) {
    const char* sep = i == 0 ? "" : ",";
    // Ids are unsigned in the request but signed in the tables, so 4294967295 is written as -1.
    // The delete and the insert must convert alike, or the delete would miss the row the insert
    // replaces.
    del += db_fmt("%s(type=%u AND id=%d)", i == 0 ? "" : " OR ", batch[i].type, static_cast<int32_t>(batch[i].id));
    ins += db_fmt("%s(%d, %u, %d)", sep, c->uid, batch[i].type, static_cast<int32_t>(batch[i].id));
  }
  del += ")";
  int rc = db_query(h, c, del);
  // With the old rows possibly still there, going on to the insert could leave a subscription
  // twice.
  if (rc != KYV_DB_OK) return rc;
  return db_query(h, c, ins);
}

}  // namespace

// Newer wins: an object whose stored change time is later than the header's
// is left alone, except a status, which a user's own login always replaces.
int DB_save_pm(MYSQL* h, client_data* c, const uint32_t hdr[6], const void* bytes, size_t len, int by_server) {
  const int id = static_cast<int32_t>(hdr[KYV_H_ID]);
  const uint32_t type = hdr[KYV_H_TYPE];
  const long long when = static_cast<long long>(hdr[KYV_H_TIME]);
  const int serverid = static_cast<int32_t>(hdr[KYV_H_SERVER]);
  const int flag = by_server != 0 ? kFlagByServer : kFlagForWeb;
  // A null body is stored as empty data, whatever length came with it.
  if (bytes == nullptr) len = 0;
  LOG_AT(2, c, " call DB_save_pm() uid=%d,  size=%d, flag=%d", id, static_cast<int>(len), flag);

  int64_t stored = 0;
  bool found = false;
  int rc = db_query_int64(h, c, db_fmt("SELECT date_change FROM presentity WHERE type=%u AND id=%d", type, id), &stored,
                          &found);
  if (rc != KYV_DB_OK) return rc;
  // The low byte of the type is its kind, so type 257 counts as a status too. With 500 stored and
  // 400 in the header, an object of type 2 is kept while a status is overwritten; equal times are
  // written again. The kept case returns KYV_DB_OK, so the caller can't tell it from a write.
  if (found && stored > when && (type & 255) != kKindStatus) {
    LOG_AT(1, c, "DB_save_pm(): our server has newer object");
    return KYV_DB_OK;
  }

  std::string sql;
  try {
    const std::string data = db_escape(h, bytes, len);
    if (found) {
      sql = "UPDATE presentity SET data='" + data + "'" +
            db_fmt(", date_change=%lld, serverid=%d, flag=%d WHERE type=%u AND id=%d", when, serverid, flag, type, id);
    } else {
      // Another executer may insert the same object meanwhile; then this
      // write lands on its row instead of failing.
      sql = db_fmt("INSERT INTO presentity (type, id, data, date_change, serverid, flag) VALUES (%u, %d, '", type, id) +
            data +
            db_fmt(
                "', %lld, %d, %d) ON DUPLICATE KEY UPDATE data=VALUES(data), date_change=VALUES(date_change),"
                " serverid=VALUES(serverid), flag=VALUES(flag)",
                when, serverid, flag);
    }
  } catch (const std::bad_alloc&) {
    // The size logged is the worst case of escaping, each byte doubled plus a closing zero: 21 for
    // a body of 10 bytes.
    log_msg(c, "ERROR: malloc(%d) failed: %s", static_cast<int>(len * 2 + 1), strerror(ENOMEM));
    return KYV_DB_INTERNAL;
  }
  return db_query(h, c, sql);
}

// Builds one upsert for many objects and leaves the newer-wins decision to the database, row by
// row, where DB_save_pm reads the stored time first. The connection serves only the escaping;
// nothing is sent from here. `count` must be at least 1, since an empty VALUES list is not valid
// SQL.
std::string db_objects_sql(MYSQL* h, const kyv_object_row* rows, size_t count) {
  std::string sql = "INSERT INTO presentity (type, id, data, date_change, serverid, flag) VALUES ";
  for (size_t i = 0; i < count; ++i) {
    const kyv_object_row& o = rows[i];
    sql += db_fmt("%s(%u, %d, '", i == 0 ? "" : ",", o.hdr[KYV_H_TYPE], static_cast<int32_t>(o.hdr[KYV_H_ID]));
    sql += db_escape(h, o.data.data(), o.data.size());
    sql += db_fmt("', %lld, %d, %d)", static_cast<long long>(o.hdr[KYV_H_TIME]),
                  static_cast<int32_t>(o.hdr[KYV_H_SERVER]), o.by_server != 0 ? kFlagByServer : kFlagForWeb);
  }
  // Newer wins, statuses always: the stored row is kept when its change
  // time is later. date_change is assigned last, as the assignments see
  // the values assigned before them.
  const std::string takes = db_fmt("(date_change <= VALUES(date_change) OR (type & 255) = %u)", kKindStatus);
  sql += " ON DUPLICATE KEY UPDATE data=IF(" + takes + ", VALUES(data), data), serverid=IF(" + takes +
         ", VALUES(serverid), serverid), flag=IF(" + takes + ", VALUES(flag), flag), date_change=IF(" + takes +
         ", VALUES(date_change), date_change)";
  return sql;
}

int db_save_objects(MYSQL* h, const client_data* c, const kyv_object_row* rows, size_t count) {
  if (count == 0) return KYV_DB_OK;
  LOG_AT(2, c, " call db_save_objects() count=%d", static_cast<int>(count));
  std::string sql;
  try {
    sql = db_objects_sql(h, rows, count);
  } catch (const std::bad_alloc&) {
    // The size logged is a rough 1024 bytes per object, not the amount that was asked for.
    log_msg(c, "ERROR: malloc(%d) failed: %s", static_cast<int>(count * 1024), strerror(ENOMEM));
    return KYV_DB_INTERNAL;
  }
  return db_query(h, c, sql);
}

// ---- Reading and subscribing ---------------------------------------------

bool db_pm_allowed(const client_data* c, uint32_t type, uint32_t id, bool subscribing) {
  // Decides by the kind, the low byte of the type; the higher bytes play no part. This right is
  // tested first, so it also opens the kinds that the default case refuses.
  if ((c->rights & KYV_RIGHT_ALL_OBJECTS) != 0) return true;
  switch (type & 255) {
    case 1:
    case 2:
    case 7:
      return true;
    case 8:
    case 9:
      // These kinds can be subscribed to, but there is no stored object to read: getpm skips them,
      // and subscribepm3 puts them on its subscribe list only.
      return subscribing;
    case 3:
    case 5:
    case 11:
      // Private to their owner: the id must be the user's own, compared as signed because uid is
      // an int.
      return static_cast<int32_t>(id) == c->uid;
    default:
      return false;
  }
}

namespace {

// Answers each item with one record, except the skipped kinds: word 4 carries the stored change
// time and word 5 the outcome. A failure ends the loop with the earlier records still in the
// reply; DB_getpm decides whether they stay.
int getpm(MYSQL* h, client_data* c, const kyv_pm_item* items, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (finishing(c)) return KYV_DB_FINISHING;
    const kyv_pm_item& it = items[i];
    const uint32_t kind = it.type & 255;
    // Comes before the permission check, so even a user with the right to all objects gets no
    // record for these.
    if (kind == 8 || kind == 9) continue;  // information messages are no objects
    // Starts as a refusal with time 0 and no body. Only the permitted branch changes it, so a
    // refused item falls straight through to msgbuf_add.
    uint32_t w[6] = {c->ref1, c->ref2, it.id, it.type, 0, KYV_PM_NOT_PERMITTED};
    // A view into the row that `res` holds. Both live until the end of this round, so the bytes
    // are still there when msgbuf_add reads them.
    std::string_view bytes;
    db_result res;
    if (db_pm_allowed(c, it.type, it.id, false)) {
      int rc = db_select(h, c,
                         db_fmt("SELECT date_change, data FROM presentity WHERE type=%u AND id=%d", it.type,
                                static_cast<int32_t>(it.id)),
                         &res);
      if (rc != KYV_DB_OK) return rc;
      MYSQL_ROW row = res ? mysql_fetch_row(res.get()) : nullptr;
      if (row == nullptr) {
        w[5] = KYV_PM_NO_OBJECT;
      } else {
        const int64_t stored = db_field_int64(row[0]);
        w[4] = static_cast<uint32_t>(stored);
        // The counter is the change time the client already has. Counter 500 against a stored 500
        // gives "not modified", against 501 the object follows; counter 0 asks for the object
        // regardless. Word 4 holds the stored time in either case.
        if (it.counter == 0 || stored > static_cast<int64_t>(it.counter)) {
          w[5] = KYV_PM_FOLLOWS;
          bytes = db_field_bytes(res.get(), row, 1);
        } else {
          w[5] = KYV_PM_NOT_MODIFIED;
        }
      }
    }
    int rc = msgbuf_add(&c->reply, w, bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (rc != 0) return rc;
  }
  return KYV_DB_OK;
}

}  // namespace

int DB_getpm(MYSQL* h, client_data* c, const kyv_pm_item* items, size_t count) {
  LOG_AT(2, c, " call DB_getpm() uid=%d, count=%d", c->uid, static_cast<int>(count));
  // Checked before msgbuf_init, so a malformed request leaves the reply untouched. A count of 0 is
  // accepted even with a null list and gives an empty answer.
  if (count > KYV_DB_LIST_MAX || (count > 0 && items == nullptr)) return KYV_DB_FORMAT;
  msgbuf_init(&c->reply);
  int rc;
  try {
    rc = getpm(h, c, items, count);
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR: malloc(%d) failed: %s", 1024, strerror(ENOMEM));
    rc = KYV_DB_INTERNAL;
  }
  // A record that could not be added ends the answer; after a failed
  // statement the objects found so far are still sent.
  if (rc == KYV_DB_INTERNAL || rc == -KYV_ERR_STORAGE) msgbuf_free(&c->reply);
  return rc;
}

int DB_subscribepm(MYSQL* h, client_data* c, const kyv_pm_item* items, size_t count) {
  LOG_AT(2, c, " call DB_subscribepm() uid=%d, count=%d", c->uid, static_cast<int>(count));
  if (count > KYV_DB_LIST_MAX || (count > 0 && items == nullptr)) return KYV_DB_FORMAT;
  try {
    std::vector<kyv_pm_item> batch;
    batch.reserve(kSubscribeBatch);
    for (size_t i = 0; i < count; ++i) {
      // Batches already sent are not taken back here, and the items still waiting in `batch` are
      // dropped unwritten.
      if (finishing(c)) return KYV_DB_FINISHING;
      const kyv_pm_item& it = items[i];
      // Items the user may not subscribe to are passed over silently; the result can still be
      // KYV_DB_OK.
      if (!db_pm_allowed(c, it.type, it.id, true)) continue;
      bool twice = false;
      // Repeats matter only within a batch, where one insert would write the pair twice. If the
      // same pair comes again in a later batch, that batch's delete removes the earlier row first.
      for (const kyv_pm_item& b : batch) twice = twice || (b.type == it.type && b.id == it.id);
      if (twice) continue;
      batch.push_back({it.type, it.id, 0});
      if (batch.size() == kSubscribeBatch) {
        int rc = write_subscriptions(h, c, batch);
        if (rc != KYV_DB_OK) return rc;
        batch.clear();
      }
    }
    return write_subscriptions(h, c, batch);
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR: malloc(%d) failed: %s", 1024, strerror(ENOMEM));
    return KYV_DB_INTERNAL;
  }
}

int DB_unsubscribepm(MYSQL* h, client_data* c, uint32_t type, uint32_t id) {
  LOG_AT(2, c, " call DB_unsubscribepm() uid=%d, type=%u, id=%d", c->uid, type, static_cast<int32_t>(id));
  int rc = db_query(
      h, c,
      db_fmt("DELETE FROM subscribers WHERE kyvid=%d AND type=%u AND id=%d", c->uid, type, static_cast<int32_t>(id)));
  if (rc != KYV_DB_OK) return rc;
  // The row count belongs to the last statement on this connection, so no other query may come
  // between the delete and this call.
  return mysql_affected_rows(h) == 0 ? KYV_DB_NOSUBSCRIPTION : KYV_DB_OK;
}

namespace {

// Adds the packed body so far as one record (selfid, 0, 0, type, 0, 0).
int add_packed(client_data* c, uint32_t type, const std::string& packed) {
  const uint32_t w[6] = {static_cast<uint32_t>(kyv_conf.selfid), 0, 0, type, 0, 0};
  return msgbuf_add(&c->reply, w, packed.data(), static_cast<uint32_t>(packed.size()));
}

// Works in a fixed order: clear the user's subscriptions of this type, pack the readable objects
// into the reply, then insert the new subscriptions. A failure or a finishing connection during
// the reading therefore returns before any subscription is inserted.
int subscribepm3(MYSQL* h, client_data* c, uint32_t type, const uint32_t* ids, size_t count) {
  // The ids the user may subscribe to and those it may read, each once.
  std::vector<uint32_t> subscribe, read;
  std::set<uint32_t> seen;
  for (size_t i = 0; i < count; ++i) {
    // Repeated ids must go here, because the inserts below have no delete per id that would remove
    // a double.
    if (!seen.insert(ids[i]).second) continue;
    if (db_pm_allowed(c, type, ids[i], true)) subscribe.push_back(ids[i]);
    if (db_pm_allowed(c, type, ids[i], false)) read.push_back(ids[i]);
  }

  // The list replaces every subscription of this type.
  int rc = db_query(h, c, db_fmt("DELETE FROM subscribers WHERE kyvid=%d AND type=%u", c->uid, type));
  // An empty list is a plain unsubscribe from the type: it leaves the reply without any record,
  // unlike a list for which nothing is found.
  if (rc != KYV_DB_OK || count == 0) return rc;

  std::string packed;
  bool found = false;
  for (size_t at = 0; at < read.size(); at += kReadBatch) {
    if (finishing(c)) return KYV_DB_FINISHING;
    // Objects with an empty body are left out like missing ones, so the client can't tell the two
    // apart.
    std::string sql =
        db_fmt("SELECT id, data FROM presentity WHERE type=%u AND OCTET_LENGTH(data)>0 AND id IN (", type);
    for (size_t i = at; i < read.size() && i < at + kReadBatch; ++i)
      sql += db_fmt("%s%d", i == at ? "" : ",", static_cast<int32_t>(read[i]));
    sql += ") ORDER BY id";
    db_result res;
    rc = db_select(h, c, sql, &res);
    if (rc != KYV_DB_OK) return rc;
    if (!res) continue;
    while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
      std::string_view bytes = db_field_bytes(res.get(), row, 1);
      // Each entry is two 32-bit words, id and length, followed by the body: 100 bytes of data
      // take 108.
      const size_t entry = 8 + bytes.size();
      // Closes the record before it would pass 1048532 bytes: 1048500 packed plus an entry of 108
      // starts a new one. The test for empty avoids sending an empty record ahead of a large first
      // object.
      if (!packed.empty() && packed.size() + entry > kPackedMax) {
        rc = add_packed(c, type, packed);
        if (rc != 0) return rc;
        packed.clear();
      }
      // Too big even for a record of its own, as an entry is not split over records. It does not
      // set `found`, so if nothing else turns up the answer is the single empty record.
      if (entry > kPackedMax) {
        log_msg(c, "WARNING: object type=%u, id=%s too large for C_SUBSCRIBEPM3 (%d bytes), left out", type,
                row[0] != nullptr ? row[0] : "?", static_cast<int>(bytes.size()));
        continue;
      }
      kyv_put_u32(packed, static_cast<uint32_t>(db_field_int64(row[0])));
      kyv_put_u32(packed, static_cast<uint32_t>(bytes.size()));
      packed.append(bytes.data(), bytes.size());
      // Needed beside `packed`, which can be empty at the end although records were sent: when the
      // last object forces a flush and is then left out as too large.
      found = true;
    }
  }

  // Plain inserts are enough here, since the delete above removed the user's rows of this type and
  // the ids are distinct.
  for (size_t at = 0; at < subscribe.size(); at += kSubscribeBatch) {
    if (finishing(c)) return KYV_DB_FINISHING;
    std::string sql = "INSERT INTO subscribers (kyvid, type, id) VALUES ";
    for (size_t i = at; i < subscribe.size() && i < at + kSubscribeBatch; ++i)
      sql += db_fmt("%s(%d, %u, %d)", i == at ? "" : ",", c->uid, type, static_cast<int32_t>(subscribe[i]));
    rc = db_query(h, c, sql);
    if (rc != KYV_DB_OK) return rc;
  }

  // Nothing found at all still answers one (empty) record.
  if (!packed.empty() || !found) return add_packed(c, type, packed);
  return KYV_DB_OK;
}

}  // namespace

int DB_subscribepm3(MYSQL* h, client_data* c, uint32_t type, const uint32_t* ids, size_t count) {
  LOG_AT(2, c, " call DB_subscribepm3() uid=%d, type=%u, count=%d", c->uid, type, static_cast<int>(count));
  if (count > KYV_DB_SUBSCRIBE_IDS_MAX || (count > 0 && ids == nullptr)) return KYV_DB_FORMAT;
  msgbuf_init(&c->reply);
  int rc;
  try {
    rc = subscribepm3(h, c, type, ids, count);
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR: malloc(%d) failed: %s", static_cast<int>(kPackedMax), strerror(ENOMEM));
    rc = KYV_DB_INTERNAL;
  }
  // Same rule as in DB_getpm: other failures keep the records already added, but objects still
  // waiting in `packed` are lost with it.
  if (rc == KYV_DB_INTERNAL || rc == -KYV_ERR_STORAGE) msgbuf_free(&c->reply);
  return rc;
}

// ---- Receivers of a change -----------------------------------------------

int db_fetch_subscribers(std::vector<int>* out, MYSQL* h, const client_data* c, uint32_t type, uint32_t id,
                         std::string_view guid) {
  LOG_AT(2, c, " call db_fetch_subscribers() type=%u, id=%d", type, static_cast<int32_t>(id));
  out->clear();
  const int self = kyv_conf.selfid;
  const uint32_t kind = type & 255;
  try {
    // Joining user_online limits the list to users online at this server, and DISTINCT gives each
    // one once even if several subscriptions or guids match.
    std::string sql = "SELECT DISTINCT s.kyvid FROM subscribers s JOIN user_online u ON u.user_id=s.kyvid";
    // Compares the full type, not the kind: a status of type 257 takes the last branch and reaches
    // only subscribers of exactly 257 for this id.
    if (type == 1) {
      // A status of group 0 reaches the subscribers of every status type.
      sql += db_fmt(" WHERE (s.type & 255)=1 AND s.id=%d AND u.server_id=%d", static_cast<int32_t>(id), self);
    } else if (kind == 8) {
      // The id is ignored: a message of this kind goes to the subscribers of its type as a whole.
      sql += db_fmt(" WHERE s.type=%u AND u.server_id=%d", type, self);
    } else if (kind == 9) {
      sql += db_fmt(" JOIN userguids g ON g.user_id=s.kyvid AND g.typepm=s.type WHERE s.type=%u AND u.server_id=%d",
                    type, self);
      // Without a guid to look for, a row in userguids for this type is enough. With one, the user
      // must have registered that guid or the one that stands for any.
      if (guid != KYV_GUID_NONE) sql += " AND (g.guid='" + db_escape(h, guid) + "' OR g.guid='" + KYV_GUID_ANY + "')";
    } else {
      sql += db_fmt(" WHERE s.type=%u AND s.id=%d AND u.server_id=%d", type, static_cast<int32_t>(id), self);
    }
    sql += " ORDER BY s.kyvid";
    db_result res;
    int rc = db_select(h, c, sql, &res);
    if (rc != KYV_DB_OK || !res) return rc;
    out->reserve(static_cast<size_t>(mysql_num_rows(res.get())));
    while (MYSQL_ROW row = mysql_fetch_row(res.get())) out->push_back(static_cast<int>(db_field_int64(row[0])));
    return KYV_DB_OK;
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR: calloc(%d) failed: %s", 1024, strerror(ENOMEM));
    // Drops a partly filled list, so a failed call does not hand out some of the receivers.
    out->clear();
    return KYV_DB_INTERNAL;
  }
}

int DB_produce_pm(MYSQL* h, client_data* c, int id, uint32_t type, uint32_t time, const void* bytes, size_t len) {
  LOG_AT(2, c, " call DB_produce_pm() id=%d, type=%u, size=%d", id, type, static_cast<int>(len));
  // Cleared before the query, so that if it fails no notice of an earlier change is left to be
  // sent. db_produce_notice clears them again because it can be called on its own.
  c->sub_record.clear();
  c->sub_recipients.clear();
  std::vector<int> receivers;
  int rc = db_fetch_subscribers(&receivers, h, c, type, static_cast<uint32_t>(id), "");
  if (rc != KYV_DB_OK) return rc;
  return db_produce_notice(c, id, type, time, bytes, len, std::move(receivers));
}

// Leaves the finished record in c->sub_record and its receivers in c->sub_recipients. Both are
// filled or both are empty, so KYV_DB_OK alone does not mean there is something to send.
int db_produce_notice(client_data* c, int id, uint32_t type, uint32_t time, const void* bytes, size_t len,
                      std::vector<int> receivers) {
  c->sub_record.clear();
  c->sub_recipients.clear();
  if (bytes == nullptr) len = 0;
  // Returns before a message number is taken, so changes nobody here listens to use none up.
  if (receivers.empty()) return KYV_DB_OK;
  try {
    std::string rec;
    // Reserved before the number is drawn, so running out of memory at this point costs no number.
    rec.reserve(KYV_RECORD_HEADER + len);
    kyv_put_u32(rec, static_cast<uint32_t>(kyv_conf.selfid));
    // fetch_add hands each caller the old value and steps the counter in one go, so executer
    // threads working at once get different numbers.
    kyv_put_u32(rec, kyv_ipm_msgno.fetch_add(1));
    kyv_put_u32(rec, static_cast<uint32_t>(id));
    kyv_put_u32(rec, type);
    kyv_put_u32(rec, time != 0 ? time : static_cast<uint32_t>(kyv_now()));
    kyv_put_u32(rec, 0);
    if (len > 0) rec.append(static_cast<const char*>(bytes), len);
    // The record is built aside and moved in at the end; the moves allocate nothing, so the
    // connection does not get a record without its receivers.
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
