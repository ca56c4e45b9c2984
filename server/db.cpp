// Database connections, the statement helpers shared by every data function,
// and the clean-up the server runs on its database at start.
#include "server/db.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <unistd.h>

#include "server/client_data.h"
#include "server/log.h"
#include "server/server.h"

std::atomic<uint32_t> kyv_ipm_msgno{0};
std::atomic<uint32_t> kyv_info_msgno{0};
std::atomic<bool> kyv_peers_named{true};

namespace {

constexpr const char* kCharset = "cp1251";
// A web user whose last activity is older than this still counts as online
// on the web when the server starts, so its status is kept.
constexpr int64_t kWebUserIdle = 200;  // seconds
// How long a start waits for the transactions of connections to its
// database that were running before it (wait_for_earlier_transactions).
constexpr int kEarlierTransactionsWaitMs = 60000;
// InnoDB refreshes its list of transactions only when it was not read for
// 0.1 s, so asking more often would see the same list for ever.
constexpr int kEarlierTransactionsPollMs = 250;

// Splits mysql_server into host, port and socket. "/path" is a Unix socket;
// "host:port" (one colon, a port of 1..65535) names a port; anything else is
// a host on the default port.
void split_server(const std::string& server, std::string* host, unsigned* port, std::string* socket) {
  host->clear();
  socket->clear();
  *port = 0;
  if (!server.empty() && server[0] == '/') {
    *socket = server;
    return;
  }
  size_t colon = server.find(':');
  if (colon != std::string::npos && colon > 0 && server.find(':', colon + 1) == std::string::npos) {
    std::string digits = server.substr(colon + 1);
    bool ok = !digits.empty() && digits.size() <= 5 && digits.find_first_not_of("0123456789") == std::string::npos;
    if (ok) {
      unsigned long v = strtoul(digits.c_str(), nullptr, 10);
      if (v >= 1 && v <= 65535) {
        *host = server.substr(0, colon);
        *port = static_cast<unsigned>(v);
        return;
      }
    }
  }
  *host = server;
}

}  // namespace

// ---- Connections ---------------------------------------------------------

int DB_init(MYSQL** hp, const kyv_db_params& p) {
  if (hp != nullptr) *hp = nullptr;
  if (hp == nullptr || p.server.empty() || p.user.empty() || p.db.empty()) {
    log_msg(nullptr, "ERROR: database params is null");
    return KYV_DB_ERROR;
  }
  LOG_AT(2, nullptr, " call DB_init() server=%s, user=%s, db=%s", p.server.c_str(), p.user.c_str(), p.db.c_str());
  MYSQL* h = mysql_init(nullptr);
  if (h == nullptr) {
    log_msg(nullptr, "ERROR: can't mysql_init(): %s", strerror(ENOMEM));
    return KYV_DB_ERROR;
  }
  my_bool reconnect = 1;
  mysql_optionsv(h, MYSQL_OPT_RECONNECT, &reconnect);
  // Chosen before connecting, so that escaping knows the character set and a
  // reconnect made by the library comes back with it.
  mysql_optionsv(h, MYSQL_SET_CHARSET_NAME, kCharset);

  std::string host, socket;
  unsigned port = 0;
  split_server(p.server, &host, &port, &socket);
  if (mysql_real_connect(h, host.empty() ? nullptr : host.c_str(), p.user.c_str(), p.passwd.c_str(), p.db.c_str(), port,
                         socket.empty() ? nullptr : socket.c_str(), 0) == nullptr) {
    log_msg(nullptr, "ERROR: can't mysql_real_connect(): %s", mysql_error(h));
    mysql_close(h);
    return KYV_DB_ERROR;
  }
  db_set_names(h);
  *hp = h;
  return KYV_DB_OK;
}

void DB_end(MYSQL* h) {
  LOG_AT(2, nullptr, " call DB_end()");
  if (h != nullptr) db_forget_connection(h);
  if (h != nullptr) mysql_close(h);
}

int db_set_names(MYSQL* h) { return db_query(h, nullptr, "set names cp1251"); }

// ---- Statement helpers ---------------------------------------------------

namespace {

constexpr unsigned kLockWaitTimeout = 1205;  // a row lock was not granted in time
constexpr unsigned kDeadlock = 1213;         // InnoDB chose this transaction to break a deadlock
constexpr int kDeadlockPauseMs = 2;          // pause before a retry after a deadlock, times the attempt

// Each connection belongs to one thread, so the state of "its" transaction
// can be kept per thread: inside db_transaction a single statement is not
// retried (InnoDB has rolled back the whole transaction after a deadlock,
// so only the whole transaction can run again).
thread_local int t_transaction_depth = 0;
// The error number of the last statement that failed on this thread.
thread_local unsigned t_last_errno = 0;

// Several statements in one round trip are allowed on a connection only
// while its batches run. Switching that costs a round trip each way, so a
// connection is left allowing them after a batch and switched back before
// any single statement: the connection this thread left so, and its
// session (a reconnect made by the library starts a session without it).
thread_local MYSQL* t_multi_on = nullptr;
thread_local unsigned long t_multi_session = 0;

bool db_retryable(unsigned err) { return err == kDeadlock || err == kLockWaitTimeout; }

// Switches batches of statements off on a connection this thread left
// allowing them. 0, or -21 after logging the failure.
int db_multi_off(MYSQL* h, const client_data* c) {
  if (t_multi_on != h) return KYV_DB_OK;
  t_multi_on = nullptr;
  if (mysql_set_server_option(h, MYSQL_OPTION_MULTI_STATEMENTS_OFF) != 0) {
    t_last_errno = mysql_errno(h);
    log_msg(c, "ERROR: can't mysql_set_server_option(): %s", mysql_error(h));
    return KYV_DB_ERROR;
  }
  return KYV_DB_OK;
}

// Allows batches of statements on the connection; 0, or -21 after logging.
int db_multi_on(MYSQL* h, const client_data* c) {
  if (t_multi_on == h && t_multi_session == mysql_thread_id(h)) return KYV_DB_OK;
  t_multi_on = nullptr;
  if (mysql_set_server_option(h, MYSQL_OPTION_MULTI_STATEMENTS_ON) != 0) {
    t_last_errno = mysql_errno(h);
    log_msg(c, "ERROR: can't mysql_set_server_option(): %s", mysql_error(h));
    return KYV_DB_ERROR;
  }
  t_multi_on = h;
  t_multi_session = mysql_thread_id(h);
  return KYV_DB_OK;
}

void db_retry_pause(unsigned err, int attempt) {
  if (err == kDeadlock) usleep(static_cast<useconds_t>(kDeadlockPauseMs * 1000 * attempt));
}

// Sends one statement and stores its result set in *res (null: a result
// set is read and dropped). A result set can also fail while its rows
// arrive (a locking read that waited for a row), which fails the statement.
// Outside a transaction a statement refused by a deadlock or a lock-wait
// time-out was rolled back by the database, so it is sent again (up to
// KYV_DB_RETRIES times, each logged).
int db_run(MYSQL* h, const client_data* c, const std::string& sql, const std::string& shown, db_result* res) {
  LOG_AT(2, c, "mysql_query(): %s", shown.c_str());
  if (db_multi_off(h, c) != KYV_DB_OK) return KYV_DB_ERROR;
  for (int attempt = 1;; ++attempt) {
    if (res != nullptr) res->reset();
    if (mysql_real_query(h, sql.data(), sql.size()) == 0) {
      // A statement that returns rows must not leave them pending, or the
      // connection's next statement would be refused.
      if (mysql_field_count(h) == 0) return KYV_DB_OK;
      db_result rows(mysql_store_result(h));
      if (rows || mysql_errno(h) == 0) {
        if (res != nullptr) *res = std::move(rows);
        return KYV_DB_OK;
      }
    }
    const unsigned err = mysql_errno(h);
    t_last_errno = err;
    if (t_transaction_depth == 0 && db_retryable(err) && attempt <= KYV_DB_RETRIES) {
      log_msg(c, "WARNING: mysql_query(): %s (%u), statement retried (%d of %d)\n query: %s", mysql_error(h), err,
              attempt, KYV_DB_RETRIES, shown.c_str());
      db_retry_pause(err, attempt);
      continue;
    }
    log_msg(c, "ERROR: can't mysql_query(): %s\n query: %s", mysql_error(h), shown.c_str());
    return KYV_DB_ERROR;
  }
}

// Marks the thread's connection as inside a transaction while it lives.
class db_in_transaction {
 public:
  db_in_transaction() { ++t_transaction_depth; }
  ~db_in_transaction() { --t_transaction_depth; }
  db_in_transaction(const db_in_transaction&) = delete;
  db_in_transaction& operator=(const db_in_transaction&) = delete;
};

}  // namespace

namespace {

int run_transaction(MYSQL* h, const client_data* c, const char* what, const std::function<int()>& body,
                    bool read_committed) {
  for (int attempt = 1;; ++attempt) {
    int rc = KYV_DB_OK;
    t_last_errno = 0;
    {
      db_in_transaction in;
      // Applies to the next transaction only.
      if (read_committed) rc = db_query(h, c, "SET TRANSACTION ISOLATION LEVEL READ COMMITTED");
      if (rc == KYV_DB_OK) rc = db_query(h, c, "START TRANSACTION");
      if (rc == KYV_DB_OK) rc = body();
      if (rc == KYV_DB_OK) rc = db_query(h, c, "COMMIT");
      if (rc != KYV_DB_OK) mysql_query(h, "ROLLBACK");
    }
    if (rc == KYV_DB_OK) return KYV_DB_OK;
    const unsigned err = t_last_errno;
    if (rc != KYV_DB_ERROR || !db_retryable(err) || attempt > KYV_DB_RETRIES) return rc;
    log_msg(c, "WARNING: transaction %s ended by %s (%u), retried (%d of %d)", what,
            err == kDeadlock ? "a deadlock" : "a lock-wait time-out", err, attempt, KYV_DB_RETRIES);
    db_retry_pause(err, attempt);
  }
}

}  // namespace

int db_transaction(MYSQL* h, const client_data* c, const char* what, const std::function<int()>& body) {
  return run_transaction(h, c, what, body, false);
}

int db_transaction_rc(MYSQL* h, const client_data* c, const char* what, const std::function<int()>& body) {
  return run_transaction(h, c, what, body, true);
}

void db_forget_connection(MYSQL* h) {
  if (t_multi_on == h) t_multi_on = nullptr;
}

int db_run_batch(MYSQL* h, const client_data* c, const std::string& sql, std::vector<db_result>* sets) {
  return db_run_batch_redacted(h, c, sql, sql, sets);
}

int db_run_batch_redacted(MYSQL* h, const client_data* c, const std::string& sql, const std::string& shown,
                          std::vector<db_result>* sets) {
  const bool sent = db_batch_send(h, c, sql, shown);
  return db_batch_read(h, c, sent, shown, sets);
}

bool db_batch_send(MYSQL* h, const client_data* c, const std::string& sql, const std::string& shown) {
  LOG_AT(2, c, "mysql_query(): %s", shown.c_str());
  t_last_errno = 0;
  if (db_multi_on(h, c) != KYV_DB_OK) return false;
  return mysql_send_query(h, sql.data(), static_cast<unsigned long>(sql.size())) == 0;
}

int db_batch_read(MYSQL* h, const client_data* c, bool sent, const std::string& shown, std::vector<db_result>* sets) {
  sets->clear();
  int rc = KYV_DB_OK;
  if (!sent || mysql_read_query_result(h) != 0) {
    rc = KYV_DB_ERROR;
  } else {
    for (;;) {
      db_result rows;
      if (mysql_field_count(h) != 0) {
        rows.reset(mysql_store_result(h));
        if (!rows && mysql_errno(h) != 0) {
          rc = KYV_DB_ERROR;
          break;
        }
      }
      try {
        sets->push_back(std::move(rows));
      } catch (const std::bad_alloc&) {
        rc = KYV_DB_INTERNAL;  // the remaining results are still read below
      }
      const int next = mysql_next_result(h);
      if (next < 0) break;  // no more results
      if (next > 0) {
        rc = KYV_DB_ERROR;
        break;
      }
    }
    // Whatever a failure left unread must not block the next statement.
    while (mysql_more_results(h) && mysql_next_result(h) == 0) db_result(mysql_store_result(h));
  }
  if (rc == KYV_DB_ERROR) {
    if (t_last_errno == 0) t_last_errno = mysql_errno(h);
    log_msg(c, "ERROR: can't mysql_query(): %s\n query: %s", mysql_error(h), shown.c_str());
  }
  // A session the library opened again meanwhile does not allow batches.
  if (t_multi_on == h && t_multi_session != mysql_thread_id(h)) t_multi_on = nullptr;
  return rc;
}

int db_run_batch_retried(MYSQL* h, const client_data* c, const std::string& sql, const std::string& shown,
                         size_t expected, const char* what, std::vector<db_result>* sets) {
  const bool sent = db_batch_send(h, c, sql, shown);
  return db_batch_read_retried(h, c, sent, sql, shown, expected, what, sets);
}

int db_batch_read_retried(MYSQL* h, const client_data* c, bool sent, const std::string& sql, const std::string& shown,
                          size_t expected, const char* what, std::vector<db_result>* sets) {
  for (int attempt = 1;; ++attempt) {
    int rc = attempt == 1 ? db_batch_read(h, c, sent, shown, sets) : db_run_batch_redacted(h, c, sql, shown, sets);
    if (rc == KYV_DB_OK && sets->size() == expected) return KYV_DB_OK;
    if (rc == KYV_DB_OK) {
      log_msg(c, "ERROR: %d results in the transaction %s, %d expected", static_cast<int>(sets->size()), what,
              static_cast<int>(expected));
      rc = KYV_DB_ERROR;
    }
    mysql_query(h, "ROLLBACK");
    const unsigned err = t_last_errno;
    if (rc != KYV_DB_ERROR || !db_retryable(err) || attempt > KYV_DB_RETRIES) return rc;
    log_msg(c, "WARNING: transaction %s ended by %s (%u), retried (%d of %d)", what,
            err == kDeadlock ? "a deadlock" : "a lock-wait time-out", err, attempt, KYV_DB_RETRIES);
    db_retry_pause(err, attempt);
  }
}

bool db_last_error_retryable() { return db_retryable(t_last_errno); }

bool db_error_retryable(unsigned err) { return db_retryable(err); }

int db_execute_bound(MYSQL* h, const client_data* c, const std::string& sql, const std::string& shown,
                     MYSQL_BIND* binds, unsigned rows, bool retry) {
  LOG_AT(2, c, "mysql_stmt_execute(): %s", shown.c_str());
  t_last_errno = 0;
  for (int attempt = 1;; ++attempt) {
    struct closer {
      void operator()(MYSQL_STMT* p) const { mysql_stmt_close(p); }
    };
    std::unique_ptr<MYSQL_STMT, closer> st(mysql_stmt_init(h));
    if (!st) {
      t_last_errno = mysql_errno(h);
      log_msg(c, "ERROR: can't mysql_stmt_init(): %s", mysql_error(h));
      return KYV_DB_ERROR;
    }
    const char* step = "mysql_stmt_prepare";
    bool ok = mysql_stmt_prepare(st.get(), sql.data(), sql.size()) == 0;
    if (ok) {
      step = "mysql_stmt_attr_set";
      ok = mysql_stmt_attr_set(st.get(), STMT_ATTR_ARRAY_SIZE, &rows) == 0;
    }
    if (ok) {
      step = "mysql_stmt_bind_param";
      ok = mysql_stmt_bind_param(st.get(), binds) == 0;
    }
    if (ok) {
      step = "mysql_stmt_execute";
      ok = mysql_stmt_execute(st.get()) == 0;
    }
    if (ok) return KYV_DB_OK;
    const unsigned err = mysql_stmt_errno(st.get());
    t_last_errno = err;
    if (retry && t_transaction_depth == 0 && db_retryable(err) && attempt <= KYV_DB_RETRIES) {
      log_msg(c, "WARNING: %s(): %s (%u), statement retried (%d of %d)\n query: %s", step, mysql_stmt_error(st.get()),
              err, attempt, KYV_DB_RETRIES, shown.c_str());
      db_retry_pause(err, attempt);
      continue;
    }
    log_msg(c, "ERROR: can't %s(): %s\n query: %s", step, mysql_stmt_error(st.get()), shown.c_str());
    return KYV_DB_ERROR;
  }
}

int db_query(MYSQL* h, const client_data* c, const std::string& sql) { return db_query_redacted(h, c, sql, sql); }

int db_query_redacted(MYSQL* h, const client_data* c, const std::string& sql, const std::string& shown) {
  return db_run(h, c, sql, shown, nullptr);
}

int db_select(MYSQL* h, const client_data* c, const std::string& sql, db_result* res) {
  return db_run(h, c, sql, sql, res);
}

int db_query_int64(MYSQL* h, const client_data* c, const std::string& sql, int64_t* out, bool* found) {
  *out = 0;
  *found = false;
  db_result res;
  int rc = db_select(h, c, sql, &res);
  if (rc != KYV_DB_OK) return rc;
  if (!res) return KYV_DB_ERROR;
  MYSQL_ROW row = mysql_fetch_row(res.get());
  if (row != nullptr && mysql_num_fields(res.get()) > 0 && row[0] != nullptr) {
    *out = db_field_int64(row[0]);
    *found = true;
  }
  return KYV_DB_OK;
}

void db_escape_append(MYSQL* h, std::string* out, const void* bytes, size_t len) {
  if (len == 0) return;
  const size_t at = out->size();
  out->resize(at + len * 2 + 1);
  unsigned long n = mysql_real_escape_string(h, out->data() + at, static_cast<const char*>(bytes), len);
  if (n == static_cast<unsigned long>(-1)) n = 0;  // only for multi-byte sets; cp1251 never fails
  out->resize(at + n);
}

std::string db_escape(MYSQL* h, const void* bytes, size_t len) {
  std::string out;
  db_escape_append(h, &out, bytes, len);
  return out;
}

std::string db_escape(MYSQL* h, std::string_view s) { return db_escape(h, s.data(), s.size()); }

int64_t db_field_int64(const char* field) {
  if (field == nullptr) return 0;
  return strtoll(field, nullptr, 10);
}

std::string_view db_field_bytes(MYSQL_RES* res, MYSQL_ROW row, unsigned i) {
  unsigned long* lens = mysql_fetch_lengths(res);
  if (row[i] == nullptr || lens == nullptr) return {};
  return std::string_view(row[i], lens[i]);
}

std::string db_fmt(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n) + 1, '\0');
  va_start(ap, fmt);
  vsnprintf(out.data(), out.size(), fmt, ap);
  va_end(ap);
  out.resize(static_cast<size_t>(n));
  return out;
}

// ---- Start-up ------------------------------------------------------------

// Runs once, before the executer threads start, on a connection opened for
// it. The first failing statement ends it with -21; what was done stays.
namespace {

// Waits until the transactions that other connections to this database had
// running when the server started are over. A server killed amid a batch
// leaves its last transaction to the database, which finishes it (a lock
// wait may hold it until innodb_lock_wait_timeout): had it stored messages
// after this start read the highest numbers, the first messages of this run
// would be given the same numbers. Seeing other connections' transactions
// needs the PROCESS privilege; without it the start only warns.
void wait_for_earlier_transactions(MYSQL* h) {
  static const char kList[] =
      "SELECT GROUP_CONCAT(t.trx_id) FROM information_schema.INNODB_TRX t"
      " JOIN information_schema.PROCESSLIST p ON p.ID = t.trx_mysql_thread_id"
      " WHERE t.trx_mysql_thread_id <> CONNECTION_ID() AND p.DB = DATABASE()";
  db_result res;
  if (mysql_query(h, kList) != 0 || !(res = db_result(mysql_store_result(h)))) {
    log_msg(nullptr, "WARNING: the transactions of earlier connections cannot be seen (%s): message numbers may"
            " repeat those of a transaction the last run left unfinished", mysql_error(h));
    return;
  }
  MYSQL_ROW row = mysql_fetch_row(res.get());
  const std::string ids = row != nullptr && row[0] != nullptr ? row[0] : "";
  res.reset();
  // The list is the database's own (numbers and commas); anything else is
  // not put into a statement.
  if (ids.empty() || ids.find_first_not_of("0123456789,") != std::string::npos) return;
  const std::string count = "SELECT COUNT(*) FROM information_schema.INNODB_TRX WHERE trx_id IN (" + ids + ")";
  log_msg(nullptr, "Waiting for transactions of earlier connections to end (%s)", ids.c_str());
  for (int waited = 0;; waited += kEarlierTransactionsPollMs) {
    int64_t left = 0;
    bool found = false;
    if (db_query_int64(h, nullptr, count, &left, &found) != KYV_DB_OK || left == 0) break;
    if (waited >= kEarlierTransactionsWaitMs) {
      log_msg(nullptr, "WARNING: %d transactions of earlier connections still run after %d s; the start goes on",
              static_cast<int>(left), kEarlierTransactionsWaitMs / 1000);
      return;
    }
    usleep(kEarlierTransactionsPollMs * 1000);
  }
  log_msg(nullptr, "Transactions of earlier connections ended");
}

}  // namespace

int DB_server_init(MYSQL* h) {
  LOG_AT(2, nullptr, " call DB_server_init()");
  const int self = kyv_conf.selfid;
  kyv_ipm_msgno.store(0);
  kyv_info_msgno.store(0);
  kyv_db_mark = 0;
  wait_for_earlier_transactions(h);

  // Web users still counted online on the web keep their statuses.
  const int64_t now = kyv_now();
  const std::string web_online = db_fmt("is_online > 0 AND flag IN (0,2) AND last_date + %lld < %lld",
                                        static_cast<long long>(kWebUserIdle), static_cast<long long>(now));

  if (db_query(h, nullptr, "DELETE FROM subscribers") != KYV_DB_OK) return KYV_DB_ERROR;
  if (db_query(h, nullptr,
               "UPDATE presentity SET data='' WHERE ((type & 255) = 1 OR type = 5)"
               " AND id NOT IN (SELECT user_id FROM webuser WHERE " +
                   web_online + ")") != KYV_DB_OK)
    return KYV_DB_ERROR;
  if (db_query(h, nullptr, "UPDATE webuser SET flag = 0, last_date = UNIX_TIMESTAMP() WHERE " + web_online) !=
      KYV_DB_OK)
    return KYV_DB_ERROR;
  if (db_query(h, nullptr, "UPDATE serverinfo SET connections = 0, attempt_time = 0") != KYV_DB_OK) return KYV_DB_ERROR;

  int64_t ipm_max = 0, info_max = 0, last = 0;
  bool found = false;
  if (db_query_int64(h, nullptr, db_fmt("SELECT MAX(msgno) FROM ipm WHERE serverid = %d", self), &ipm_max, &found) !=
      KYV_DB_OK)
    return KYV_DB_ERROR;
  if (db_query_int64(h, nullptr, db_fmt("SELECT MAX(msgno) FROM infomsg WHERE serverid = %d", self), &info_max,
                     &found) != KYV_DB_OK)
    return KYV_DB_ERROR;
  if (db_query_int64(h, nullptr, "SELECT msgno FROM lastmsgno", &last, &found) != KYV_DB_OK) return KYV_DB_ERROR;
  if (last > info_max) info_max = last;
  kyv_info_msgno.store(static_cast<uint32_t>(info_max));
  kyv_ipm_msgno.store(static_cast<uint32_t>(ipm_max + 1));

  if (db_query(h, nullptr,
               "UPDATE user_online SET date_offline = UNIX_TIMESTAMP(), server_id = 0, is_online = 0"
               " WHERE date_offline = 0") != KYV_DB_OK)
    return KYV_DB_ERROR;

  if (kyv_conf.count_qt != 0) db_qt_init(h);
  if (db_peers_refresh(h, nullptr) != KYV_DB_OK) return KYV_DB_ERROR;

  // A database without the mark (no table, no row) starts with mark 0.
  int64_t mark = 0;
  if (db_query_int64(h, nullptr, "SELECT mark FROM smark", &mark, &found) == KYV_DB_OK && found)
    kyv_db_mark = static_cast<uint32_t>(mark);

  LOG_AT(2, nullptr, " DB_server_init() result: id = %d, msgno = %d, ipm_msgno=%d, mark=%d", self,
         static_cast<int>(kyv_info_msgno.load()), static_cast<int>(kyv_ipm_msgno.load()),
         static_cast<int>(kyv_db_mark));
  return KYV_DB_OK;
}

int db_peers_refresh(MYSQL* h, const client_data* c) {
  int64_t n = 0;
  bool found = false;
  int rc = db_query_int64(h, c, db_fmt("SELECT COUNT(*) FROM serverinfo WHERE serverid <> %d", kyv_conf.selfid), &n,
                          &found);
  if (rc != KYV_DB_OK) return rc;
  kyv_peers_named.store(n > 0);
  return KYV_DB_OK;
}
