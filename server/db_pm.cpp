// Server-kept objects ("presence objects"): one row of presentity per type
// code and id, its change time serving as the modification counter. Runs on
// executer threads, each over its own connection.
#include <cerrno>
#include <cstring>
#include <new>

#include "server/client_data.h"
#include "server/db.h"
#include "server/log.h"

namespace {

constexpr uint32_t kKindStatus = 1;  // statuses are stored whatever their time
constexpr int kFlagByServer = 2;     // written by the server: the web fetch leaves it
constexpr int kFlagForWeb = 0;       // to be distributed by the web fetch

}  // namespace

// Newer wins: an object whose stored change time is later than the header's
// is left alone, except a status, which a user's own login always replaces.
int DB_save_pm(MYSQL* h, client_data* c, const uint32_t hdr[6], const void* bytes, size_t len, int by_server) {
  const int id = static_cast<int32_t>(hdr[KYV_H_ID]);
  const uint32_t type = hdr[KYV_H_TYPE];
  const long long when = static_cast<long long>(hdr[KYV_H_TIME]);
  const int serverid = static_cast<int32_t>(hdr[KYV_H_SERVER]);
  const int flag = by_server != 0 ? kFlagByServer : kFlagForWeb;
  if (bytes == nullptr) len = 0;
  LOG_AT(2, c, " call DB_save_pm() uid=%d,  size=%d, flag=%d", id, static_cast<int>(len), flag);

  int64_t stored = 0;
  bool found = false;
  int rc = db_query_int64(h, c, db_fmt("SELECT date_change FROM presentity WHERE type=%u AND id=%d", type, id), &stored,
                          &found);
  if (rc != KYV_DB_OK) return rc;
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
    log_msg(c, "ERROR: malloc(%d) failed: %s", static_cast<int>(len * 2 + 1), strerror(ENOMEM));
    return KYV_DB_INTERNAL;
  }
  return db_query(h, c, sql);
}
