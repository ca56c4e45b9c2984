// The server's MySQL database: connections, the statement helpers every data
// function uses, the start-up clean-up and the process-wide numbering, and
// the data functions on accounts, rights, online marks and server-kept
// objects.
//
// Every data function runs on the thread that owns the connection it is
// given (an executer thread, or the start-up thread) and logs through
// log_msg with the connection record it is given (may be null).
#pragma once

#include "server/rights.h"
#include <mysql.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/results.h"
#include "server/db_marks.h"

struct client_data;
struct kyv_outqueue;

// Results of the data functions (0 is success).
constexpr int KYV_DB_OK = 0;
constexpr int KYV_DB_NOPERM = -KYV_ERR_RIGHTS;           // -3: the user has no such right
constexpr int KYV_DB_BADTYPEGROUP = -KYV_ERR_TYPEGROUP;  // -9: unknown set of groups
constexpr int KYV_DB_NOUSER = -KYV_ERR_NOUSER;           // -12: no such account
constexpr int KYV_DB_ERROR = -KYV_ERR_DB;                // -21: a statement failed
constexpr int KYV_DB_INTERNAL = -KYV_ERR_INTERNAL;       // -60: memory, damaged data
constexpr int KYV_DB_OTHER_SERVER = -99;                 // the user is online through another server

// Type codes of the server-kept objects these functions write.
constexpr uint32_t KYV_OBJ_SESSION = 5;            // session object of a user
constexpr uint32_t KYV_OBJ_GUIDS = 11;             // guid list of a user
constexpr uint32_t KYV_OBJ_VERSION = 0x0205;       // client versions seen per machine
constexpr uint32_t KYV_OBJ_VERSION_TEXT = 0x0305;  // the same as text

constexpr int KYV_GUID_LEN = 32;
constexpr const char* KYV_GUID_ANY = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF";   // stands for any guid
constexpr const char* KYV_GUID_NONE = "00000000000000000000000000000000";  // closes a guid list

constexpr int KYV_INFORIGHT_READ = 0x2000;  // right mask: read the group
constexpr int KYV_INFORIGHT_POST = 0x1FFF;  // right mask: any of these bits posts

// Connection parameters: the configuration keys mysql_server, mysql_user,
// mysql_passwd and mysql_db. `server` is a host name or address, "host:port"
// for a port other than the default, or the absolute path of a Unix socket
// (it starts with "/").
struct kyv_db_params {
  std::string server, user, passwd, db;
};

// Process-wide numbering, set by DB_server_init and used by the network and
// executer threads: a number is taken with one atomic fetch-and-add.
extern std::atomic<uint32_t> kyv_ipm_msgno;   // next personal-message number
extern std::atomic<uint32_t> kyv_info_msgno;  // last information-message number given
// Whether serverinfo names a server other than this one: status changes of
// personal messages are worth collecting only for peers. True until read.
extern std::atomic<bool> kyv_peers_named;

// ---- Connections ---------------------------------------------------------

// Opens a connection with automatic reconnect and the cp1251 character set
// (chosen before connecting, so escaping and reconnects use it). Server, user
// and database must be given; an empty password is a password. 0 with *h
// set, or -21 with *h null. The password is never logged.
int DB_init(MYSQL** h, const kyv_db_params& p);
// Closes a connection (null is allowed).
void DB_end(MYSQL* h);
// Sends "set names cp1251". 0 or -21.
int db_set_names(MYSQL* h);

// ---- Statement helpers ---------------------------------------------------

struct db_result_free {
  void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};
using db_result = std::unique_ptr<MYSQL_RES, db_result_free>;

// Runs one statement. At level 2 the statement is logged before it runs; a
// failure logs the library's error and the statement and gives -21.
int db_query(MYSQL* h, const client_data* c, const std::string& sql);
// The same for a statement that carries a secret (a password digest): the
// log shows `shown`, a copy of the statement with the secret left out.
int db_query_redacted(MYSQL* h, const client_data* c, const std::string& sql, const std::string& shown);
// How often a statement or transaction refused by a deadlock (1213) or a
// lock-wait time-out (1205) runs again before its failure stands.
constexpr int KYV_DB_RETRIES = 3;
// Runs `body` (statements on h) between START TRANSACTION and COMMIT; any
// failure rolls it back. When a statement of it, or the commit, failed with
// a deadlock or a lock-wait time-out, the whole transaction runs again (up
// to KYV_DB_RETRIES times, each logged with `what`), so `body` must start
// from scratch each time it is called. 0, or the code of the last attempt.
int db_transaction(MYSQL* h, const client_data* c, const char* what, const std::function<int()>& body);
// Sends several statements separated by ';' in one round trip and keeps
// each one's result set in order (null for a statement without rows). The
// connection allows such batches from then on until its next single
// statement (db_query, db_select ...), which switches that off first, so
// only batches ever run with it. The first statement that fails ends the batch:
// -21 after logging it. The caller rolls back a transaction it began.
int db_run_batch(MYSQL* h, const client_data* c, const std::string& sql, std::vector<db_result>* sets);
// Forgets what this thread knows of a connection about to be closed.
void db_forget_connection(MYSQL* h);
// The same, logging `shown` in place of the statements (which may carry
// message bodies).
int db_run_batch_redacted(MYSQL* h, const client_data* c, const std::string& sql, const std::string& shown,
                          std::vector<db_result>* sets);
// Runs a batch (as db_run_batch_redacted) that must give `expected` results,
// into *sets. On a failure whatever it began is rolled back; after a
// deadlock or a lock-wait time-out the whole batch runs again (up to
// KYV_DB_RETRIES times, each logged as the transaction `what`), so it
// must be complete in itself. 0, or the code of the last attempt.
int db_run_batch_retried(MYSQL* h, const client_data* c, const std::string& sql, const std::string& shown,
                         size_t expected, const char* what, std::vector<db_result>* sets);
// A batch in two halves, so that the thread can do other work while the
// database runs it: db_batch_send sends the statements (false when they
// could not be sent: logged by the read), db_batch_read reads their results
// as db_run_batch_redacted does (`sent` as the send returned). Between the
// two halves nothing else may use the connection.
bool db_batch_send(MYSQL* h, const client_data* c, const std::string& sql, const std::string& shown);
int db_batch_read(MYSQL* h, const client_data* c, bool sent, const std::string& shown, std::vector<db_result>* sets);
// The second half of db_run_batch_retried for a batch db_batch_send sent:
// its results read, and on a deadlock or a lock-wait time-out the whole
// batch run again.
int db_batch_read_retried(MYSQL* h, const client_data* c, bool sent, const std::string& sql, const std::string& shown,
                          size_t expected, const char* what, std::vector<db_result>* sets);
// Whether the last failure on this thread was a deadlock or a lock-wait
// time-out (worth running the whole transaction again).
bool db_last_error_retryable();
// Whether a MariaDB error number is a deadlock or a lock-wait time-out.
bool db_error_retryable(unsigned err);
// Runs one prepared statement (`sql` with ? marks) for `rows` rows of bound
// values at once (column-wise arrays in `binds`, as MariaDB's array binding
// takes them: fixed-size values side by side, variable-size ones as arrays
// of pointers with their lengths). The values travel in the binary protocol,
// so large bodies are neither escaped nor parsed. `shown` is logged in place
// of the values. With `retry`, outside a transaction, a deadlock or a
// lock-wait time-out has it run again. 0, or -21 after logging.
int db_execute_bound(MYSQL* h, const client_data* c, const std::string& sql, const std::string& shown,
                     MYSQL_BIND* binds, unsigned rows, bool retry);
// The same at READ COMMITTED: for a transaction whose statements find and
// write rows by their keys, so that keys not present (a user without a web
// row) take no gap locks that would queue every other executer's
// transaction of the same kind behind this one.
int db_transaction_rc(MYSQL* h, const client_data* c, const char* what, const std::function<int()>& body);
// Runs a statement that returns rows and stores its result. 0 with *res set,
// or 0 with *res null when the server gave no result set; -21 when the
// statement failed, also when its rows failed to arrive (a locking read
// ended by a deadlock fails there).
int db_select(MYSQL* h, const client_data* c, const std::string& sql, db_result* res);
// Runs a statement and reads the first column of its first row as an
// integer. *found is false when there is no row or the value is NULL (*out
// is then 0). 0, or -21 when the statement failed or gave no result set.
int db_query_int64(MYSQL* h, const client_data* c, const std::string& sql, int64_t* out, bool* found);
// Escapes bytes for a quoted literal of this connection (without the
// quotes). Throws std::bad_alloc when memory is short.
std::string db_escape(MYSQL* h, const void* bytes, size_t len);
std::string db_escape(MYSQL* h, std::string_view s);
// The same, appended to *out (no string of its own for the caller to copy).
void db_escape_append(MYSQL* h, std::string* out, const void* bytes, size_t len);
// A column value of a fetched row as an integer; NULL or no digits give 0.
int64_t db_field_int64(const char* field);
// The bytes of column i of the row just fetched from res (binary-safe);
// empty for NULL. Points into the result set.
std::string_view db_field_bytes(MYSQL_RES* res, MYSQL_ROW row, unsigned i);
// printf into a std::string, for statements.
std::string db_fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- Start-up ------------------------------------------------------------

// The clean-up the server runs once at start on a connection of its own:
// subscriptions dropped, statuses and session objects emptied (web users
// kept), peer-server marks reset, numbering resumed after the stored
// maxima, every user marked offline, the database mark read. 0 or -21.
int DB_server_init(MYSQL* h);
// Reads whether serverinfo names another server into kyv_peers_named; run
// at start, after an administrative record changed serverinfo and by the
// periodic job. 0 or -21 (the flag is kept then).
int db_peers_refresh(MYSQL* h, const client_data* c);
// Rebuilds the counter objects of counted information messages from the
// live messages; called by DB_server_init when count_qt is set (db_info.cpp).
// 0 or -21 (the groups written before the failure stay).
int db_qt_init(MYSQL* h);

// ---- Users, rights, online marks (db_users.cpp) -------------------------

// Reads an account: the 16-byte password digest and the rights word. `c`
// (may be null) only gives the log lines their context. 0; -12 without a
// row or with a stored digest that is not 32 hex digits; -21; -60 when an
// out parameter is missing.
int DB_get_user(MYSQL* h, const client_data* c, int uid, uint8_t* pass, int* rights);
// Loads the rights list of the connection's user once (the groups 50 to 99
// with every right, then the user's rows). 0; -21; -3 when the result
// cannot be stored; -60.
int DB_get_inforight(MYSQL* h, client_data* c);
// Builds the condition on `type` over the groups the user may use with
// `right` (a group below 32768, or a set number): "type=N" or
// "type IN (a,b,...)". The rights list must be loaded. 0; -3; -9; -21; -60.
int db_mark_types(int number, MYSQL* h, client_data* c, int right, std::string* cond);
// Builds the guid condition of the user for the groups of `types`:
// " guid = ''", "guid <> ''" or " guid IN ('..',...,'000..0')". 0; -21; -60.
int db_mark_typeguids(const std::string& types, MYSQL* h, client_data* c, std::string* cond);
// Marks the user online through `serverid` with the session number and
// writes the session object. 0 or -21 (the object store is not reported).
int DB_ipm_online(MYSQL* h, client_data* c, int uid, int serverid, uint32_t session);
// Marks the user offline. With a server id: -99 when the user is online
// through another server (nothing changed). 0 or -21.
int DB_ipm_offline(MYSQL* h, client_data* c, int uid, int serverid);
// Server-side handling of a stored object: the guid list (type 11) rewrites
// the user's guid filters. 0, -21 or -60.
int DB_servproduce_pm(MYSQL* h, client_data* c, int id, uint32_t type, const void* bytes, size_t len);
// Rewrites the user's guid filters from a guid-list text ("KEY=1,2,3"
// lines). The text ends at `len` or at its first zero byte. 0 or -21.
int db_servproduce_0011(MYSQL* h, client_data* c, int uid, uint32_t type, const char* text, size_t len);
// Records the client build of the connection's machine key in the user's
// version record and version text. 0, -21 or -60 (damaged record).
int DB_produce_user_version(MYSQL* h, client_data* c);
// What the login read gives one login.
struct kyv_login_read {
  client_data* c = nullptr;  // the connection: its uid is the account
  int rc = 0;                // 0, or -12 without a row or a usable digest
  uint8_t pass[16] = {};     // the stored password digest
  int rights = 0;
};
// Reads what logins need in one statement: each account's digest and
// rights (as DB_get_user) and the stored version record of its machines,
// which is kept in c->version_rec for the login's coming online. 0 with
// each login's own result in rc; -21 or -60 for all.
int DB_get_logins(MYSQL* h, kyv_login_read* logins, size_t count);

// An object to store (DB_save_pm's arguments).
struct kyv_object_row {
  uint32_t hdr[6] = {};
  std::string data;
  int by_server = 1;
};
// Stores objects with one statement, each as DB_save_pm would (newer wins,
// statuses always). 0, -21 or -60.
int db_save_objects(MYSQL* h, const client_data* c, const kyv_object_row* rows, size_t count);
// The statement of db_save_objects (count above 0). May throw bad_alloc.
std::string db_objects_sql(MYSQL* h, const kyv_object_row* rows, size_t count);

// A login coming online with its own status (a C_SIPM of kind 1 with data).
struct kyv_online_row {
  client_data* c = nullptr;   // the connection: uid, session number (rnd), machine key, build
  uint32_t hdr[6] = {};       // the status record's header
  const char* data = nullptr; // and its bytes
  size_t len = 0;
  std::vector<int> receivers; // out: local subscribers of the status, ascending
  bool waiting = true;        // out: messages wait stored for the user
};
// Brings logins online together in one transaction: the online marks; the
// objects (session, status, and the version record and text when the
// machine's entry is due); the web side's marks; then it reads the status
// subscribers and which users have messages waiting. Nothing is written
// when it fails. 0, -21 or -60.
int DB_online_group(MYSQL* h, kyv_online_row* rows, size_t count);
// The accounts of logins (as DB_get_logins) and other logins coming online
// (as DB_online_group) in one round trip. The results are taken only when
// everything succeeded; the online part is written all or nothing.
// 0, -21 or -60.
int DB_login_online_group(MYSQL* h, kyv_login_read* logins, size_t nlogins, kyv_online_row* rows, size_t nrows);

// ---- Server-kept objects (db_pm.cpp) -------------------------------------

// Header words of an object, as in a record: server id, message number, id,
// type code, change time, time-alive.
enum : int { KYV_H_SERVER = 0, KYV_H_MSGNO, KYV_H_ID, KYV_H_TYPE, KYV_H_TIME, KYV_H_ALIVE };

// Stores an object unless the stored one is newer (statuses, kind 1, are
// always stored). `by_server` non-zero stores flag 2, zero stores 0 (the web
// fetch distributes it). 0 (also when skipped), -21, -60.
int DB_save_pm(MYSQL* h, client_data* c, const uint32_t hdr[6], const void* bytes, size_t len, int by_server);

// ---- Results, limits and shapes of the message functions -----------------

constexpr int KYV_DB_FORMAT = -KYV_ERR_FORMAT;                   // -7: a request list too long or malformed
constexpr int KYV_DB_NOSUBSCRIPTION = -KYV_ERR_NO_SUBSCRIPTION;  // -41: nothing to unsubscribe
constexpr int KYV_DB_FINISHING = -KYV_ERR_NO_ONLINE_RIGHT;       // -45: the connection is being finished

// Longest list a request may hand to one data function (object items,
// history pairs, information pairs, status entries); longer lists get -7
// before anything is read or allocated.
constexpr size_t KYV_DB_LIST_MAX = 10000;
// Longest id list of C_SUBSCRIBEPM3: the dispatch daemon sends up to 15000.
constexpr size_t KYV_DB_SUBSCRIBE_IDS_MAX = 16384;
// Distinct servers a C_GETHISTORYN or C_GETINFON may name.
constexpr size_t KYV_DB_MAXSERV = 15;

// Status word of an object answer record (word 6).
constexpr uint32_t KYV_PM_FOLLOWS = 0;        // the object's bytes follow
constexpr uint32_t KYV_PM_NOT_PERMITTED = 3;  // the asker may not read it
constexpr uint32_t KYV_PM_NOT_MODIFIED = 40;  // the asker's counter is current
constexpr uint32_t KYV_PM_NO_OBJECT = 42;     // no such object

// Bits of a personal message's status word: 8 + 4*isdelkyvid + 2*isdelid + isnew.
constexpr uint32_t KYV_IPM_WAITING = 1;        // not yet delivered to the recipient
constexpr uint32_t KYV_IPM_DEL_SENDER = 2;     // deleted from the sender's history
constexpr uint32_t KYV_IPM_DEL_RECIPIENT = 4;  // deleted from the recipient's history
constexpr uint32_t KYV_IPM_STATUS = 8;         // always set in a status word

// One object asked for: type code, id, the modification counter the asker
// holds (0: none).
struct kyv_pm_item {
  uint32_t type = 0, id = 0, counter = 0;
};

// A message named by its numbering server and number.
struct kyv_msg_pair {
  uint32_t server = 0, msgno = 0;
};

struct kyv_status_entry;

// ---- Personal messages (db_ipm.cpp) --------------------------------------
//
// The functions that fill the reply buffer (DB_gethistory_*, and below
// DB_getpm, DB_subscribepm3, DB_getinfo_*) start it afresh with msgbuf_init:
// the caller (the job switch) answers -206 before calling them while
// msgbuf_count(&c->reply) is still true. On a failed msgbuf_add the buffer
// is freed and its code (-60, -62) returned; a failed statement (-21)
// leaves the records added so far.

// The status word of a personal message from its row's marks: 8, plus 1
// while waiting, 2 when deleted by the sender, 4 when deleted by the
// recipient.
uint32_t db_status_word(int64_t isnew, int64_t isdelid, int64_t isdelkyvid);
// Stores a personal message. hdr: server id, number, recipient, type code,
// time received, time-alive; `st` gives the status bits and the time and
// server of the change. A message already stored gives 0 and changes
// nothing; *inserted (may be null) tells whether the row is new. A status
// change of another server's message that arrived before it (kept by
// DB_im_set_sent) is applied to the new row, newer wins; *status (may be
// null) is then the status word stored, `st.status` otherwise. 0, -21, -60.
int DB_save_im(MYSQL* h, const client_data* c, int sender, const uint32_t hdr[6], const void* body, size_t len,
               const kyv_status_entry& st, bool* inserted = nullptr, uint32_t* status = nullptr);
// One message of DB_save_im_group: what DB_save_im takes.
struct kyv_im_row {
  int sender = 0;
  uint32_t hdr[6] = {};
  const void* body = nullptr;
  size_t len = 0;
  const kyv_status_entry* st = nullptr;  // never null in a row given
};
// Stores messages of this server in one transaction: one INSERT of all the
// rows (a statement of its own, retried after a deadlock), a message already
// stored kept as it is. All are stored or none (-21 for a failing statement,
// or a message of another server; -60).
int DB_save_im_group(MYSQL* h, const client_data* c, const kyv_im_row* rows, size_t count);
// Writes status changes under the newer-wins rule (a change never replaces a
// later one; an equal time is applied; status 0 means waiting again). A
// change of a message not stored here yet waits for it in ipm_pending (the
// newest change per message) and is applied by DB_save_im; DB_cleanup drops
// changes whose message never came. The stored rows are read first, one
// statement per KYV_MARKS_PER_STATEMENT changes, and a change that would
// leave its row as it is (older than the stored change, or repeating its
// status, time and server) writes nothing. Stops at the first failing
// statement. 0 (also for count 0); -21 for a null list, a count above 10000
// or a failing statement; -60. `replay`: the changes a connection collected,
// written at its end; a "waiting again" change of a message that still
// waits then writes nothing either.
int DB_im_set_sent(MYSQL* h, const client_data* c, const kyv_status_entry* list, size_t count, bool replay = false);
// Queues the user's waiting messages (isnew 1) on the connection's outgoing
// queue as C_RIPM records, in message-number order. Nothing is written: a
// queued message counts as delivered only when the recipient confirms it
// (DB_ipm_delivered). *delivered (may be null) is replaced by one entry per
// queued message: server, number, status word with bit 0 cleared, the
// clock, this server. 0; -21; -60 when a record cannot be queued (the
// records queued before stay queued and keep their entries).
int DB_useripm2userqueue(MYSQL* h, client_data* c, std::vector<kyv_status_entry>* delivered);
// The recipient confirmed a queued message: clears its waiting mark (time =
// the clock, changer = this server, newer wins). Only the recipient's own
// waiting message is touched. When the mark was cleared and `changes` is
// given, the change for the peers (status with the row's deletion marks,
// the same time and changer) is appended to it. 0, -21, -60.
int DB_ipm_delivered(MYSQL* h, const client_data* c, uint32_t server, uint32_t msgno, uint32_t recipient,
                     std::vector<kyv_status_entry>* changes = nullptr);
constexpr size_t KYV_MARKS_PER_STATEMENT = 200;  // status changes read by one statement
constexpr size_t KYV_MARKS_PER_UPDATE = 1000;    // confirmations applied by one statement (kyv_marks_update)
// Applies confirmations together (DB_ipm_delivered for each, in one
// transaction per KYV_MARKS_PER_UPDATE): only a recipient's own waiting
// messages are touched. The changes for the peers are appended to
// `changes` (may be null; nothing is appended while no peer server is
// connected or named, and the rows are not read then). 0, -21 (the
// transaction that failed is rolled
// back; *applied, when given, counts the marks written before it), -60.
// The changes are stamped `now` (0: the clock).
int DB_ipm_delivered_list(MYSQL* h, const client_data* c, const kyv_mark* marks, size_t count,
                          std::vector<kyv_status_entry>* changes, size_t* applied = nullptr, uint32_t now = 0);
// Applies recipients' confirmations (as DB_ipm_delivered_list) and stores
// messages of this server (as DB_save_im_group) in one transaction sent in
// one round trip: everything is written or nothing (rolled back; retried
// after a deadlock or a lock-wait time-out). The changes for the peers are
// appended to `changes` (may be null; only while a peer server exists, and
// only when everything was written), stamped `now` (0: the clock).
// 0, -21 (a failing statement, or a message of another server), -60.
// `taken`, when given, is set per row: 1 for a message that was not stored
// because another stored message holds its number (the same message stored
// before counts as stored).
int DB_store_group(MYSQL* h, const client_data* c, const kyv_mark* marks, size_t nmarks, const kyv_im_row* rows,
                   size_t nrows, std::vector<kyv_status_entry>* changes, uint32_t now = 0,
                   std::vector<char>* taken = nullptr);
// DB_store_group in two halves, so that the executer can finish other work
// while the database runs the transaction: DB_store_group_send builds it
// and sends it in one round trip (a group of large bodies, which takes
// several, is done whole there), DB_store_group_read reads the results and
// gives what DB_store_group would. Between the two nothing else may use the
// connection; marks, rows, changes and taken stay valid until the read.
struct kyv_store_sent {
  const client_data* c = nullptr;
  const kyv_im_row* rows = nullptr;
  size_t nrows = 0;
  std::vector<kyv_status_entry>* changes = nullptr;
  std::vector<char>* taken = nullptr;
  uint32_t now = 0;
  std::string script, shown;  // the batch, and its text for the log
  size_t statements = 0;      // results it gives
  size_t row_count = 0;       // the result with the INSERT's row count
  std::vector<size_t> selects;  // the results that are reads of delivered rows
  int64_t inserted = 0;
  bool sent = false;     // the batch went out
  bool waiting = false;  // its results are still to be read
  int rc = 0;            // the result when none are to be read
};
void DB_store_group_send(MYSQL* h, const client_data* c, const kyv_mark* marks, size_t nmarks, const kyv_im_row* rows,
                         size_t nrows, std::vector<kyv_status_entry>* changes, uint32_t now, std::vector<char>* taken,
                         kyv_store_sent* out);
int DB_store_group_read(MYSQL* h, kyv_store_sent* sent);
// Which of the rows (messages of one server) find their number held by
// another stored message (another sender, recipient or body): *taken gets
// 1 for those, 0 for the others (stored as they are, or not stored at all).
// 0, -21, -60.
int DB_ipm_numbers_taken(MYSQL* h, const client_data* c, const kyv_im_row* rows, size_t count,
                         std::vector<char>* taken);
// One page of the user's waiting messages for its outgoing queue (when
// c->outq says more are waiting): rows from the page start on, in the
// order stored, skipping those already queued or sent, until the queue
// bound or KYV_PAGE_ROWS rows. The next page's start is kept in the queue;
// when no waiting row is left the queue no longer waits for pages.
// 0, -21, -60.
constexpr int KYV_PAGE_ROWS = 200;
int DB_useripm_page(MYSQL* h, client_data* c);
// The end of a page read that began when the queue's restart count was
// `restarts`: the next page starts at row `next` (ai), or, with next < 0,
// no waiting row was left and the queue waits for pages no more. A message
// left stored meanwhile (the count moved) has the pages start over.
void kyv_page_done(kyv_outqueue* q, uint32_t restarts, int64_t next);
// C_DELHISTORY: marks the messages deleted for the asking side (recipient:
// bit 2, unless still waiting; sender: bit 1). The changed statuses are
// written and replace c->status_entries. 0 (also when nothing changed);
// -7 for more than 10000 pairs; -21; -60.
int DB_delhistory(MYSQL* h, client_data* c, const kyv_msg_pair* pairs, size_t count);
// C_GETHISTORY: history records (server, number, sender, type, time
// received, recipient; body) of type `type` in both directions; since < 0:
// the ten newest, newest first; else every one received at or after
// `since`, oldest first. Messages from or to ids below 1000 are left out.
// 0, -21, -60, -62.
int DB_gethistory_time(MYSQL* h, client_data* c, uint32_t type, int32_t since);
// C_GETHISTORYN: as DB_gethistory_time (oldest first, no limit), with the
// messages after the given numbers of the named servers and all messages
// of other servers. 0; -7 for a 16th distinct server or more than 10000
// pairs; -21, -60, -62.
int DB_gethistory_queue(MYSQL* h, client_data* c, uint32_t type, const kyv_msg_pair* pairs, size_t count);
// Gathers the distinct servers of a pair list in order; a repeated server
// keeps its lower number (logged at level 2 as "CLIENT_ERROR: double server
// in <what>"). 0, or -7 when a 16th distinct server would be added.
int db_gather_servers(const client_data* c, const kyv_msg_pair* pairs, size_t count, const char* what,
                      std::vector<kyv_msg_pair>* out);

// ---- Objects and subscriptions (db_pm.cpp) -------------------------------

// The access rule for objects: rights bit 8 reads every object; otherwise
// kinds 1, 2, 7 (and for subscribing 8, 9) any id, kinds 3, 5, 11 only the
// user's own id, any other kind nothing.
bool db_pm_allowed(const client_data* c, uint32_t type, uint32_t id, bool subscribing);
// C_GETPM and the other object reads: one answer record per item (ref1,
// ref2, id, type, stored change time, status 0/40/42/3); kinds 8 and 9 are
// skipped. 0; -7 for more than 10000 items; -45 when the connection is
// being finished; -21; -60, -62.
int DB_getpm(MYSQL* h, client_data* c, const kyv_pm_item* items, size_t count);
// Adds the permitted subscriptions (kinds 8 and 9 too), 20 per statement,
// never twice. 0; -7; -45; -21.
int DB_subscribepm(MYSQL* h, client_data* c, const kyv_pm_item* items, size_t count);
// Removes one subscription. 0; -41 when there was none; -21.
int DB_unsubscribepm(MYSQL* h, client_data* c, uint32_t type, uint32_t id);
// C_SUBSCRIBEPM3: the user's subscriptions of type `type` become exactly the
// permitted ids of the list (an empty list clears them), and the non-empty
// objects of those ids the user may read are answered packed: records
// (selfid, 0, 0, type, 0, 0) whose bodies are entries (u32 id, u32 length,
// bytes), each body at most 1048596 - 64 bytes. 0; -7 for more than 16384
// ids; -45; -21; -60, -62.
int DB_subscribepm3(MYSQL* h, client_data* c, uint32_t type, const uint32_t* ids, size_t count);
// The users online on this server to tell about a change of (type, id):
// type 1 any kind-1 subscriber of the id; kind 8 every subscriber of the
// type; kind 9 those whose guid filter of the type matches `guid` (any guid
// for the all-zero guid); otherwise the subscribers of exactly (type, id).
// *out is replaced (sorted ids). 0, -21, -60.
int db_fetch_subscribers(std::vector<int>* out, MYSQL* h, const client_data* c, uint32_t type, uint32_t id,
                         std::string_view guid);
// The change notice of an object: with subscribers, c->sub_record =
// (selfid, next personal-message number, id, type, time or the clock, 0) +
// bytes and c->sub_recipients = them; without, both are cleared. 0, -21, -60.
int DB_produce_pm(MYSQL* h, client_data* c, int id, uint32_t type, uint32_t time, const void* bytes, size_t len);
// The change notice of DB_produce_pm for receivers already read. 0 or -60.
int db_produce_notice(client_data* c, int id, uint32_t type, uint32_t time, const void* bytes, size_t len,
                      std::vector<int> receivers);

// ---- Information messages and counters (db_info.cpp) ---------------------

// Stores an information message. hdr: server id, number, sender, group,
// time received, time-alive. The class is the top byte of the first body
// word (0 below 4 bytes). A duplicate gives 0. 0, -21, -60.
int DB_save_info(MYSQL* h, const client_data* c, const uint32_t hdr[6], std::string_view guid, const void* body,
                 size_t len);
// C_GETINFOT: the messages of a group or set the user may read received
// strictly after `since`, in (time received, number) order; alive ones only
// unless rights bit 0x80. 0, -3, -9, -21, -60, -62.
int DB_getinfo_time(MYSQL* h, client_data* c, int number, int32_t since);
// C_GETINFON: the messages after the given numbers of the named servers;
// an unprivileged user also gets every message of the other servers of
// serverinfo (up to 16 servers in all). 0, -3, -7, -9, -21, -60, -62.
int DB_getinfo_queue(MYSQL* h, client_data* c, int number, const kyv_msg_pair* pairs, size_t count);
// The change notice of a new information message: hdr's type word turns from
// the group into the type code (kind 8, or 9 with a guid), then the
// receivers are fetched; with receivers c->sub_record = hdr + body, else the
// notice is cleared. 0, -21, -60.
int DB_produce_ipm_postinfo(MYSQL* h, client_data* c, uint32_t hdr[6], std::string_view guid, const void* body,
                            size_t len);
// Applies a new information message (hdr with the type code) to the
// counters when count_qt is on: a delete message (class 24) removes its live
// target of the same group from the counts, any other class is counted.
// 0, or -21 when a statement of the delete handling fails (counter write
// failures are logged, not returned).
int DB_produce_qt(MYSQL* h, const client_data* c, const uint32_t hdr[6], const void* body, size_t len);
// Adds `change` to the count of class `cls` in `group` and rewrites the
// group's two counter objects (type group*256+7, ids 0 and 1). 0 or -21.
int db_qt_change(MYSQL* h, const client_data* c, int group, int cls, int change, uint32_t time);
// C_PERIODIC: saves the last information-message number and, with count_qt
// on, removes counted messages that have expired from the counts (each
// once: it sets their delete_date). 0 or -21.
int DB_update_qt_pm(MYSQL* h);

// ---- Administrative records (db_admin.cpp) -------------------------------

struct kyv_admin_pair;

constexpr int KYV_DB_BADINFOTYPE = -KYV_ERR_TYPE;           // -14: information type above 32767
constexpr int KYV_DB_ADMIN_RECORD = -KYV_ERR_ADMIN_RECORD;  // -15: a record that does not fit

// C_ADMINMSG: applies the records of `body` (*size bytes, no length word in
// front) in order with the rights of the sending connection (0x7FFFFFFF for
// records that came by replication). On return *size holds the bytes of the
// records applied before the first failure (the whole body when all passed)
// and *count their number; those records stay applied. 0; -60 for a body
// under 12 bytes or a missing pointer (size 0); -15 for a record running
// past the body; or the first failing record's code.
int exec_admin_msg(MYSQL* h, const client_data* c, const uint8_t* body, size_t* size, int* count, int sender_rights);
// Applies one record: `rec` points at its length word and `rec_len` is the
// length word + 4. 0; -15 (wrong length, unknown type, host text above 255
// bytes); -3 when the new rights word, or the present rights of the user
// whose password or rights change, has a bit below the sign bit that
// `sender_rights` lacks; -14; -21; -60.
int exec_admin_record(int sender_rights, const uint8_t* rec, size_t rec_len, MYSQL* h, const client_data* c);
// The table writes of the records; `c` (may be null) gives the log lines
// their context. 0 or -21 unless said otherwise.
// The user's stored digest becomes the 32 upper-case hex digits of `digest`
// (the login digest); a user without a row gets one with rights 0. The
// digest never reaches the log.
int DB_set_userpasswd(MYSQL* h, const client_data* c, int uid, const uint8_t digest[16]);
// Sets the rights word of an existing account (no row is created).
int DB_set_userright(MYSQL* h, const client_data* c, int uid, int rights);
// Deletes every server-kept object of the user of a kind other than 0.
int DB_block_user(MYSQL* h, const client_data* c, int uid);
// Replaces the peer server's serverinfo row: host (escaped), port, active
// when the port is above 0. -15 for a host above 255 bytes.
int DB_set_server(MYSQL* h, const client_data* c, int serverid, std::string_view host, int port);
// Applies (type, right) pairs in order: right 0 deletes the user's row of
// that type, another right sets it with msgcount 0 (inserting a missing
// row). -14 at the first type above 32767 (the pairs before it stay).
int DB_set_inforight(MYSQL* h, const client_data* c, int uid, const kyv_admin_pair* pairs, size_t count);
// The type group's members become exactly `types` (in one transaction).
int DB_set_typegroup(MYSQL* h, const client_data* c, int group, const uint32_t* types, size_t count);
// Deletes the rows of the version and of its negative; a positive version
// is then inserted.
int DB_set_userversion(MYSQL* h, const client_data* c, int version);

// ---- Sending changed counters (db_info.cpp) -------------------------------

// Sends the counter objects (kind 7) whose change is more than `min_age`
// seconds newer than their last sending, the 100 longest unsent first: each
// notice with receivers goes to c->distribution (not forwarded: every server
// keeps its own counters). The objects taken get date_sent = the database's
// clock, unless they changed after they were read (then the next pass sends
// them). 0; -45 when the connection is being finished; -21; -60.
int DB_post_qt_pm(MYSQL* h, client_data* c, int min_age);

// ---- Catalogue tables (db_catalog.cpp) -------------------------------------

// One entry of C_GETCATALOGUE / C_GETCATALOGUE2: element, catalogue, and
// the asker's date (0: any; else only what changed later).
struct kyv_cat_item {
  uint32_t el_id = 0, cat_id = 0, date = 0;
};

// C_GETCATALOGUE (with_links false) and C_GETCATALOGUE2 (true): answer
// records (ref1, ref2, 0, 10, clock, 0) whose bodies are the title word
// 0x28000101 and update records of the elements asked for (an element
// record, and an element-deleted record for a deleted one) and, with links,
// the first link below and the first link above each element. Every answer
// holds at least one record. 0; -7 for more than 10000 entries; -45 when the
// connection is being finished; -21; -60, -62 (the reply buffer is freed
// on every failure).
int DB_getcatalogue(MYSQL* h, client_data* c, const kyv_cat_item* items, size_t count, bool with_links);
// Applies the update records of a catalogue message of `group` (only for
// groups of kyv_conf.kyvadtypes) to the tables elements and indexes, with
// el_date / index_date = `time`. Records with bad lengths are skipped with a
// warning; a truncated record ends the walk. 0 (also when nothing applies);
// -21 (the records before stay applied); -60.
int DB_make_catalogue(const void* body, MYSQL* h, int group, uint32_t time, size_t len);

// ---- Web bridge and periodic upkeep (db_web.cpp) ---------------------------
//
// The web application writes rows with flag 0 (10: a status change of a
// personal message); the fetches of C_FETCH_WEB take at most 100 per table
// and pass, append one kyv_distribution per record to the pseudo
// connection's c->distribution, and mark only the rows they took that have
// not changed since they were read, so a change the web side makes meanwhile
// is taken by the next pass. They run on the executer serving the pseudo
// connection, one job at a time.

// Web users whose is_online differs from cur_online: online (new random
// session, DB_ipm_online, record kind 0x0100 with the session) or offline
// (DB_ipm_offline, record kind 0x0200, and the user's statuses emptied with
// flag 0 for DB_fetch_web_pm). Elements: no receivers, forwarded. 0, -21, -60.
int DB_fetch_web_user(MYSQL* h, client_data* c);
// Objects with flag 0 (guid lists go to DB_servproduce_pm first): object
// records (selfid, new number, id, type, date_change, 0) to their
// subscribers, forwarded. 0, -21, -60.
int DB_fetch_web_pm(MYSQL* h, client_data* c);
// Information messages with flag 0, oldest first: records (server, number,
// sender, group*256 + 8, or + 9 with a guid, time received, time-alive) to
// their receivers, forwarded; each is then applied to the catalogue and the
// counters (DB_produce_qt). 0, -21, -60.
int DB_fetch_web_info(MYSQL* h, client_data* c);
// Personal messages with flag 0, oldest first: records (server, number,
// sender, type, time received, time-alive) + body + status word + recipient,
// no receivers, not forwarded (the delivery decides). Nothing is marked
// delivered here. 0, -21, -60 (after -60 the rows keep flag 0).
int DB_fetch_web_im(MYSQL* h, client_data* c);
// Status changes of personal messages (flag 10), in change order: one record
// (0, 0, 0, 0x0600, 0, 0) with an entry of 20 bytes per change; the rows
// taken get flag 20. 0, -21, -60.
int DB_fetch_web_im_status(MYSQL* h, client_data* c);
// uid 0 (C_PERIODIC): web users online but silent for more than 200 seconds
// go offline (is_online 0, flag 0: the next fetch reports them). A user id:
// that user's web session ends (is_online 0, cur_online 0, sessid '0'), for
// a login with the desktop client. 0 or -21.
int DB_webuser_offline(MYSQL* h, client_data* c, int uid);
// C_PERIODIC_WIDE: expired information messages move to archive_infomsg;
// expired personal messages (time-alive above 0) are marked deleted on both
// sides; personal messages expired 30 days ago move to archive_ipm, and
// waiting status changes as old are dropped; offline marks older than 20
// seconds are dropped. Stops at the first failure. 0 or
// -21.
int DB_cleanup(MYSQL* h);
