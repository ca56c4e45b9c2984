// The web database layer over libmariadb.
#include "dispatch/db.h"

#include <mysql.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "dispatch/log.h"

// Runs the SQL for directory changes, web presence, messages, statuses and schedules over one
// shared connection. A public function takes db_lock, builds its statement from num and db_text
// pieces, and runs it through db_exec or db_select. Results are 0, kDbFailed for a database
// failure and, where a row is looked for, kDbNothing when none fits. DB_set stores the login,
// DB_init opens the connection for its first user, and DB_end closes it after the last. Many
// lookups return pointers into static buffers that a later call overwrites. The hook below must be
// installed before a schedule can be moved on.
db_nexttime_fn db_nexttime = nullptr;

namespace {

// Not recursive, so a function that holds it must not call a public function of this layer. The
// helpers therefore take no lock themselves and rely on the caller's.
std::mutex db_mutex;      // guards everything below and every statement
MYSQL* db_conn = nullptr;  // the one connection, null while closed
// Counts successful DB_init calls not yet matched by DB_end. A connection opened by db_logon alone
// is not counted here.
int db_threads = 0;        // users between DB_init and DB_end
std::string db_user, db_password, db_name, db_host, db_sid_name;

// Holds the mutex for one operation.
struct db_lock {
  // Logs before and after taking the mutex at level 10, so a thread that waits for another's
  // statement shows up as a first line without its second.
  db_lock() {
    if (log_debug_level >= 10) log_msg_debug("\t\tdb_lock()");
    db_mutex.lock();
    if (log_debug_level >= 10) log_msg_debug("\t\tdb_lock() done");
  }
  ~db_lock() {
    db_mutex.unlock();
    if (log_debug_level >= 10) log_msg_debug("\t\tdb_unlock() done");
  }
  // A copy would unlock the mutex a second time in its destructor.
  db_lock(const db_lock&) = delete;
  db_lock& operator=(const db_lock&) = delete;
};

// One result row copied out of the client library, so it outlives the freed result set. The two
// vectors run in parallel: a NULL column has true in null and an empty string in v.
struct db_row {
  std::vector<std::string> v;
  std::vector<bool> null;
  // NULL and text without a leading number both give 0. The value is narrowed to int, so wider
  // columns such as schedule ids are parsed from v with strtoll instead. k must be a column the
  // query selected.
  int i(size_t k) const { return null[k] ? 0 : static_cast<int>(strtoll(v[k].c_str(), nullptr, 10)); }
};

std::string num(long long v) { return std::to_string(v); }

// Runs one statement. 0 or -21 (logged with the server's error text).
int db_exec(const std::string& q) {
  if (log_debug_level >= 2) log_msg_debug("mysql_query(): %s", q.c_str());
  // Stops before the library is handed a null handle. Callers that must escape text first use this
  // branch on purpose: with no connection they run an empty statement to get the usual log line
  // and result.
  if (db_conn == nullptr) {
    log_msg("ERROR: can't mysql_query(): %s\n query: %s", "no connection", q.c_str());
    return kDbFailed;
  }
  // The length is passed explicitly, so the statement does not end at a zero byte.
  if (mysql_real_query(db_conn, q.data(), q.size()) != 0) {
    log_msg("ERROR: can't mysql_query(): %s\n query: %s", mysql_error(db_conn), q.c_str());
    return kDbFailed;
  }
  return 0;
}

// Runs a statement that returns rows and reads them all.
int db_select(const std::string& q, std::vector<db_row>* rows) {
  // Cleared before the statement runs, so a reused vector never shows rows of an earlier query
  // when this one fails. References into the old rows are invalid from here on.
  rows->clear();
  int r = db_exec(q);
  if (r != 0) return r;
  // Reads the complete result into memory, which leaves the connection free for the next
  // statement.
  MYSQL_RES* res = mysql_store_result(db_conn);
  if (res == nullptr) {
    // A null result with no columns means the statement returns no rows by its nature, so that is
    // success. With columns expected, the null is a real read failure.
    if (mysql_field_count(db_conn) == 0) return 0;
    log_msg("ERROR: can't mysql_query(): %s\n query: %s", mysql_error(db_conn), q.c_str());
    return kDbFailed;
  }
  unsigned fields = mysql_num_fields(res);
  while (MYSQL_ROW row = mysql_fetch_row(res)) {
    // The lengths belong to the current row and have to be fetched for each one. They keep binary
    // values whole, which would otherwise end at their first zero byte.
    unsigned long* lens = mysql_fetch_lengths(res);
    db_row out;
    for (unsigned k = 0; k < fields; ++k) {
      out.null.push_back(row[k] == nullptr);
      out.v.emplace_back(row[k] == nullptr ? std::string() : std::string(row[k], lens[k]));
    }
    rows->push_back(std::move(out));
  }
  mysql_free_result(res);
  return 0;
}

// Refers to the latest statement on the connection, so it has to be read under the same lock,
// before another statement runs. The connection is opened with client flags 0, for which an UPDATE
// counts the rows it really changed, not those it matched.
long long db_affected() { return static_cast<long long>(mysql_affected_rows(db_conn)); }

// A text value as a quoted SQL literal, escaped by the connection.
std::string db_text(const void* data, size_t size) {
  // The library may turn each byte into two and adds a terminator, so 3 bytes need room for 7. The
  // resize then cuts the buffer to the length really written. db_conn must not be null here,
  // because escaping depends on the connection's character set.
  std::string out(2 * size + 1, '\0');
  unsigned long n = mysql_real_escape_string(db_conn, out.data(), static_cast<const char*>(data), size);
  out.resize(n);
  return "'" + out + "'";
}

// A database name as a quoted identifier.
std::string db_ident(const std::string& name) {
  std::string out = "`";
  for (char c : name) {
    // A backtick inside the name is doubled, which is how MySQL writes it in a quoted identifier.
    // Otherwise it would end the name early.
    if (c == '`') out += '`';
    out += c;
  }
  return out + "`";
}

// The leading number of a type list text ("5,7" -> 5); *ok false when it
// does not start with one.
int first_number(const std::string& text, bool* ok) {
  // strtol leaves end at the start when it finds no number. For "5,7" it stops at the comma with
  // 5; for an empty text or ",7" nothing is consumed, so ok becomes false and the result 0.
  const char* s = text.c_str();
  char* end = nullptr;
  long v = strtol(s, &end, 10);
  *ok = end != s;
  return *ok ? static_cast<int>(v) : 0;
}

// The limit counts bytes, and shorter values pass unchanged.
std::string cut(std::string s, size_t max) {
  if (s.size() > max) s.resize(max);
  return s;
}

// Numbers of a list text (lu_rights), rejoined as "1,2,3"; "NULL" when
// there are none, so that IN (...) stays valid and matches nothing.
std::string number_list(const char* text) {
  // Rebuilds the list from parsed numbers alone, so no other part of the text reaches the SQL. For
  // example "5; 12,abc,7" becomes "5,12,7". A null pointer is read as an empty text.
  std::string out;
  const char* p = text != nullptr ? text : "";
  while (*p != '\0') {
    char* end = nullptr;
    long v = strtol(p, &end, 10);
    // No number starts here, so one character is skipped. Without that step the loop would stay at
    // the same place.
    if (end == p) {
      ++p;
      continue;
    }
    if (!out.empty()) out += ',';
    out += num(v);
    p = end;
  }
  return out.empty() ? "NULL" : out;
}

// True when a second database is named and differs from the main one. Otherwise both user_online
// tables would be the same table.
bool sid_is_other() { return !db_sid_name.empty() && db_sid_name != db_name; }

// Opens the connection; called under the mutex.
int db_logon_locked() {
  // An empty password is accepted; the other three settings are required.
  if (db_user.empty() || db_name.empty() || db_host.empty()) return kDbFailed;
  MYSQL* h = mysql_init(nullptr);
  if (h == nullptr) return kDbFailed;
  // Lets the client library reopen a lost connection when a later statement runs, so db_conn can
  // stay set across a server restart.
  my_bool reconnect = 1;
  mysql_optionsv(h, MYSQL_OPT_RECONNECT, &reconnect);
  // Set as a connection option so the library itself knows the character set;
  // mysql_real_escape_string relies on it.
  mysql_optionsv(h, MYSQL_SET_CHARSET_NAME, "cp1251");
  std::string host, socket;
  unsigned port = 0;
  // A leading slash marks a Unix socket path. Otherwise the text is a host with an optional port:
  // "db1:3307" gives host db1 and port 3307, while "db1" has no colon, so substr takes it whole
  // and port 0 selects the default.
  if (db_host[0] == '/') {
    socket = db_host;
  } else {
    size_t colon = db_host.rfind(':');
    host = db_host.substr(0, colon);
    if (colon != std::string::npos) port = static_cast<unsigned>(atoi(db_host.c_str() + colon + 1));
  }
  if (mysql_real_connect(h, host.empty() ? nullptr : host.c_str(), db_user.c_str(), db_password.c_str(),
                         db_name.c_str(), port, socket.empty() ? nullptr : socket.c_str(), 0) == nullptr) {
    log_msg("ERROR: can't mysql_real_connect(): %s", mysql_error(h));
    // The handle from mysql_init has to be released after a failed connect too. db_conn is not yet
    // set, so the layer still counts as closed.
    mysql_close(h);
    return kDbFailed;
  }
  db_conn = h;
  return 0;
}

// The caller holds the mutex. Resetting the pointer makes a second close harmless and lets the
// next DB_init log on again.
void db_close_locked() {
  if (db_conn != nullptr) mysql_close(db_conn);
  db_conn = nullptr;
}

// Called by the directory lookups that read names and contents, ahead of their first query. It
// also fails when there is no connection, which ends those lookups early.
int db_set_names() { return db_exec("set names cp1251"); }

}  // namespace

// ---- Connection ------------------------------------------------------------

void DB_set(const char* user, const char* password, const char* database, const char* host, const char* sid_database) {
  {
    // A null argument keeps the stored setting, so a single value can be changed alone. A
    // connection already open goes on with the login it was opened with.
    db_lock g;
    if (user != nullptr) db_user = user;
    if (password != nullptr) db_password = password;
    if (database != nullptr) db_name = database;
    if (host != nullptr) db_host = host;
    if (sid_database != nullptr) db_sid_name = sid_database;
    if (log_debug_level >= 2)
      log_msg_debug("DB_set: user %s, database %s, host %s", db_user.c_str(), db_name.c_str(), db_host.c_str());
    if (db_conn != nullptr) return;  // in use: the trial would close it
    // Tries the settings once and closes again, so a wrong login is logged at configuration time.
    // The caller gets no result, and the settings stay stored even if the trial fails.
    if (db_logon_locked() != 0) {
      log_msg("db_logon() failed");
      return;
    }
    db_close_locked();
  }
}

// Opens the connection without registering a user. It then stays open until a DB_end leaves the
// user count at 0.
int db_logon() {
  db_lock g;
  if (db_conn != nullptr) return 0;
  return db_logon_locked();
}

int DB_init() {
  log_msg_debug(" call DB_init()");
  db_lock g;
  // The first user opens the connection, unless db_logon has already done so; later ones just add
  // to the count. A failed logon returns before the count is raised, so DB_end belongs after a
  // successful DB_init. With two users, the first DB_end takes the count from 2 to 1 and the
  // connection stays open.
  if (db_threads == 0 && db_conn == nullptr && db_logon_locked() != 0) {
    log_msg("ERROR: db_logon() failed");
    return kDbFailed;
  }
  ++db_threads;
  log_msg_debug(" DB_init: threads_count = %i", db_threads);
  return 0;
}

void DB_end() {
  log_msg_debug(" call DB_end()");
  db_lock g;
  // Keeps a surplus call from making the count negative, which would stop a later DB_init from
  // seeing 0 and logging on.
  if (db_threads > 0) --db_threads;
  if (db_threads == 0) db_close_locked();
  log_msg_debug(" DB_end: threads_count = %i", db_threads);
}

int DB_users() {
  db_lock g;
  return db_threads;
}

// ---- Directory changes -------------------------------------------------------

namespace {
// Result storage of the lookups below. Their returned pointers lead here, and the lock is already
// released when the caller reads them, so a result has to be used or copied before the same lookup
// runs again.
ad_record ad_record_buf;
ad_user ad_user_buf;
ad_catalogue ad_catalogue_buf;
ad_element ad_element_buf;
ad_index ad_index_buf;
ad_message ad_message_buf;
int area_types_buf[kDbAreaTypesMax];
// Shared by both Make_ functions: store_new_areas fills it, and a call of either one replaces the
// result of the other.
std::vector<int> area_new_types;
std::vector<kyv_permission> permissions_buf;
std::vector<area_right> area_rights_buf;
}  // namespace

// Reads the oldest unhandled change without marking it. The same row comes back on the next call
// until complete_ad_record or fail_ad_record gives it a flag other than 0.
int get_ad_record(ad_record* out) {
  static const char* kSelect =
      "SELECT His_id, His_Datetime, His_Table, His_Action, His_InId, OCTET_LENGTH(His_AdditionKeyOrID), "
      "His_AdditionKeyOrID, gr_id FROM History WHERE His_Flag=0 AND ";
  db_lock g;
  std::vector<db_row> rows;
  // Rows of tables 13 to 15 wait while rows of any other table are new.
  int r = db_select(std::string(kSelect) + "His_Table NOT IN (13,14,15) ORDER BY His_id LIMIT 1", &rows);
  // Reached when the first query found nothing, so tables 13 to 15 get their turn last. With row 7
  // of table 14 and row 9 of table 2 both new, row 9 is returned first and row 7 after it is
  // marked.
  if (r == 0 && rows.empty()) r = db_select(std::string(kSelect) + "His_Table<>0 ORDER BY His_id LIMIT 1", &rows);
  if (r != 0) return r;
  if (rows.empty()) return kDbNothing;
  const db_row& w = rows[0];
  ad_record_buf = ad_record{};
  ad_record_buf.id = w.i(0);
  // Parsed directly because i() would narrow the time to int.
  ad_record_buf.time = w.null[1] ? 0 : strtoll(w.v[1].c_str(), nullptr, 10);
  ad_record_buf.table = w.i(2);
  ad_record_buf.action = w.i(3);
  ad_record_buf.inid = w.i(4);
  // Column 6 is the key itself; column 5 is its stored length, which is not used. Keys longer than
  // kDbAddKeyMax bytes are cut.
  ad_record_buf.addkey = cut(w.v[6], kDbAddKeyMax);
  ad_record_buf.gr_id = w.i(7);
  log_msg("get_ad_record: id = %d, time = %lld, table = %d, action = %d, inid = %d", ad_record_buf.id,
          static_cast<long long>(ad_record_buf.time), ad_record_buf.table, ad_record_buf.action, ad_record_buf.inid);
  *out = ad_record_buf;
  return 0;
}

namespace {
// The check query tells an unknown id, which gives kDbNothing, from a failed statement. The update
// then sets the flag and the handling time; a flag of 2 or 3 takes the row out of get_ad_record's
// selection for good.
int mark_ad_record(int id, int flag, const char* who, const char* check) {
  log_msg("%s: his_id = %d", who, id);
  db_lock g;
  std::vector<db_row> rows;
  int r = db_select(std::string(check) + num(id), &rows);
  if (r != 0) return r;
  if (rows.empty()) return kDbNothing;
  r = db_exec("UPDATE History SET His_Flag=" + num(flag) + ", His_DispDateTime=UNIX_TIMESTAMP() WHERE His_id=" +
              num(id));
  if (r == 0) log_msg_debug("%s: his_id = %d done", who, id);
  return r;
}
}  // namespace

int complete_ad_record(int id) {
  return mark_ad_record(id, 2, "complete_ad_record", "SELECT HIS_TABLE, HIS_INID, HIS_ACTION FROM History WHERE his_id=");
}

int fail_ad_record(int id) {
  return mark_ad_record(id, 3, "fail_ad_record", "SELECT HIS_TABLE, HIS_INID FROM History WHERE his_id=");
}

// Needs a row in kyv_passwords; without one the user counts as unknown and the result is null. A
// missing or deleted element is not an error: the user is returned with empty name and content.
const ad_user* Fetch_AD_USERS(int uid) {
  db_lock g;
  std::vector<db_row> rows;
  if (db_set_names() != 0) return nullptr;
  if (db_select("SELECT OCTET_LENGTH(kyv_pwd), kyv_pwd FROM kyv_passwords WHERE id = " + num(uid), &rows) != 0)
    return nullptr;
  if (rows.empty()) {
    log_msg("ERROR: Fetch_AD_USERS: USER_ID '%d' no souch user", uid);
    return nullptr;
  }
  ad_user_buf = ad_user{};
  ad_user_buf.id = uid;
  ad_user_buf.password = cut(rows[0].v[1], kDbPasswordMax);
  if (db_select("SELECT el_name, el_content FROM Elements WHERE el_id = " + num(uid) + " and el_deletestatus = 0",
                &rows) != 0)
    return nullptr;
  if (!rows.empty()) {
    ad_user_buf.name = cut(rows[0].v[0], kDbNameMax);
    ad_user_buf.content = cut(rows[0].v[1], kDbContentMax);
  }
  log_msg("Fetch_AD_USERS: KYV_ID = %d, SHORT_NAME = `%s` ", uid, ad_user_buf.name.c_str());
  return &ad_user_buf;
}

// Action 3 looks for the row already marked deleted, other actions for the live one. Null stands
// for a failed query as well as for no such row.
const ad_catalogue* Fetch_AD_CATALOGUE(int cat_id, int action) {
  log_msg("Fetch_AD_CATALOGUE: CAT_ID = %d", cat_id);
  db_lock g;
  std::vector<db_row> rows;
  if (db_set_names() != 0) return nullptr;
  if (db_select("SELECT CAT_ID, CAT_MSGTYPE, CAT_NAME, CAT_DESC FROM Catalogue WHERE CAT_ID = " + num(cat_id) +
                    " AND CAT_DELETESTATUS = " + num(action == 3 ? 1 : 0),
                &rows) != 0 ||
      rows.empty())
    return nullptr;
  const db_row& w = rows[0];
  ad_catalogue_buf = ad_catalogue{};
  ad_catalogue_buf.id = w.i(0);
  bool ok = false;
  // A type text "5,7" gives type 5 and keeps the whole text in types. A text that does not start
  // with a number leaves type 0 and types empty.
  ad_catalogue_buf.type = first_number(w.v[1], &ok);
  if (ok) ad_catalogue_buf.types = w.v[1];
  ad_catalogue_buf.name = cut(w.v[2], kDbNameMax);
  ad_catalogue_buf.desc = cut(w.v[3], kDbContentMax);
  return &ad_catalogue_buf;
}

// A cat_id of 0 accepts the element in whichever category it is. The message type comes from the
// joined catalogue row, so an element whose category row is missing is not found.
const ad_element* Fetch_AD_ELEMENTS(int el_id, int cat_id, int action) {
  log_msg("Fetch_AD_ELEMENTS: EL_ID = %d", el_id);
  std::string q = "SELECT EL_ID, Elements.CAT_ID, CAT_MSGTYPE, EL_NAME, EL_CONTENT FROM Elements, Catalogue WHERE EL_ID = " +
                  num(el_id);
  if (cat_id != 0) q += " AND Elements.CAT_ID = " + num(cat_id);
  q += " AND Catalogue.CAT_ID = Elements.CAT_ID AND EL_DELETESTATUS = " + num(action == 3 ? 1 : 0) + " LIMIT 0,1";
  db_lock g;
  std::vector<db_row> rows;
  if (db_set_names() != 0 || db_select(q, &rows) != 0 || rows.empty()) return nullptr;
  const db_row& w = rows[0];
  ad_element_buf = ad_element{};
  ad_element_buf.id = w.i(0);
  ad_element_buf.cat_id = w.i(1);
  bool ok = false;
  ad_element_buf.type = first_number(w.v[2], &ok);
  if (ok) ad_element_buf.types = w.v[2];
  ad_element_buf.name = cut(w.v[3], kDbNameMax);
  ad_element_buf.content = cut(w.v[4], kDbContentMax);
  return &ad_element_buf;
}

const ad_index* Fetch_AD_INDEXES(int index_id, int action) {
  db_lock g;
  std::vector<db_row> rows;
  if (db_select("SELECT EL_ID1, CAT_ID1, EL_ID2, CAT_ID2, INDEX_TAG, INDEX_MSGTYPE FROM Indexes WHERE INDEX_ID = " +
                    num(index_id) + " AND INDEX_DELETESTATUS = " + num(action == 3 ? 1 : 0),
                &rows) != 0 ||
      rows.empty())
    return nullptr;
  const db_row& w = rows[0];
  ad_index_buf = ad_index{};
  ad_index_buf.el_id1 = w.i(0);
  ad_index_buf.cat_id1 = w.i(1);
  ad_index_buf.el_id2 = w.i(2);
  ad_index_buf.cat_id2 = w.i(3);
  ad_index_buf.tag = w.i(4);
  // Copied because the query further down reuses rows, which destroys the row that w refers to.
  std::string types = w.v[5];
  log_msg("Fetch_AD_INDEXES: EL_ID1 = %d, CAT_ID1 = %d, EL_ID2 = %d, CAT_ID2 = %d, INDEX_TAG = %d", ad_index_buf.el_id1,
          ad_index_buf.cat_id1, ad_index_buf.el_id2, ad_index_buf.cat_id2, ad_index_buf.tag);
  if (ad_index_buf.cat_id2 == 0) return nullptr;
  // A link without a type text of its own takes that of its second category. If that category
  // holds "5,7", msgtype becomes 5 and types "5,7". A text of "0" is not empty and is kept as it
  // is.
  if (types.empty()) {
    if (db_select("SELECT CAT_MSGTYPE FROM Catalogue WHERE cat_id = " + num(ad_index_buf.cat_id2) +
                      " AND cat_deletestatus = 0",
                  &rows) != 0)
      return nullptr;
    if (!rows.empty()) types = rows[0].v[0];
  }
  bool ok = false;
  ad_index_buf.msgtype = first_number(types, &ok);
  if (ok) ad_index_buf.types = types;
  return &ad_index_buf;
}

// Follows the live link from category 1 to the user in category 2. The result 0 stands for no
// group and for a failed query alike.
int Fetch_AD_USERSGROUP(int uid) {
  db_lock g;
  std::vector<db_row> rows;
  int gr = 0;
  if (db_select("SELECT EL_ID1 FROM Indexes WHERE CAT_ID1 = 1 AND CAT_ID2 = 2 AND EL_ID2 = " + num(uid) +
                    " AND INDEX_DELETESTATUS = 0 LIMIT 0,1",
                &rows) == 0 &&
      !rows.empty())
    gr = rows[0].i(0);
  log_msg("Fetch_AD_USERSGROUP: UserID = %d, GR_ID = %d ", uid, gr);
  return gr;
}

const ad_message* Fetch_MESSAGE(int id) {
  log_msg("Fetch_MESSAGE: ID = %d", id);
  db_lock g;
  std::vector<db_row> rows;
  if (db_select("SELECT kyvid,msgtype,OCTET_LENGTH(data), data FROM Messages WHERE id = " + num(id), &rows) != 0 ||
      rows.empty())
    return nullptr;
  ad_message_buf = ad_message{};
  ad_message_buf.id = id;
  ad_message_buf.uid = rows[0].i(0);
  // Type 0 or NULL is read as type 4.
  ad_message_buf.type = rows[0].i(1) == 0 ? 4 : rows[0].i(1);
  ad_message_buf.data = cut(rows[0].v[3], kDbContentMax);
  return &ad_message_buf;
}

// An eid of 0 skips the element's own query and lists the types of all areas. With fallback set,
// the same happens for an element that has none. Null means a failed query, while an empty list
// gives a valid pointer with count 0.
const int* Fetch_AD_AREATYPES(int eid, int cid, int* count, bool fallback) {
  *count = 0;
  db_lock g;
  std::vector<db_row> rows;
  int r = 0;
  if (eid != 0) {
    r = db_select("SELECT DISTINCT type FROM kyv_area_elements,kyv_area_types WHERE eid = " + num(eid) +
                      " AND cid = " + num(cid) + " AND kyv_area_elements.aid = kyv_area_types.aid",
                  &rows);
  }
  if (r == 0 && rows.empty() && (fallback || eid == 0)) r = db_select("SELECT DISTINCT type FROM kyv_area_types", &rows);
  if (r != 0) return nullptr;
  for (const db_row& w : rows) {
    // Types beyond the fixed buffer are dropped without a message.
    if (*count >= kDbAreaTypesMax) break;
    area_types_buf[(*count)++] = w.i(0);
  }
  return area_types_buf;
}

namespace {

// Appends an id to a NOT IN list unless that would pass the limit.
bool id_list_add(std::string* list, int id, const char* who, int owner) {
  // Each item ends with a comma, so ids 3 and 8 make "3,8,". The size is checked before appending,
  // so the list never holds half an id.
  std::string item = num(id) + ",";
  if (list->size() + item.size() > kDbIdListMax) {
    log_msg("WARNING: liveuser right_id overflow %s USER_ID = '%d'", who, owner);
    return false;
  }
  *list += item;
  return true;
}

// Drops the last comma: "3,8," becomes "3,8". Callers test for an empty list first, because NOT IN
// () is not valid SQL.
std::string id_list_sql(const std::string& list) { return list.substr(0, list.size() - 1); }

// Stores the (area, type) pairs that are new for the element, then queues
// the element's plain links again when any was new. Under the mutex.
int store_new_areas(int eid, int cid, const std::vector<db_row>& pairs, std::string* list, const char* who) {
  for (const db_row& w : pairs) {
    int aid = w.i(0);
    // The leading comma lets the search match whole ids: in ",3,18," the text ",8," is not found
    // although 18 contains an 8. An area that comes with two types, such as (8,5) and (8,6), is
    // inserted once, since the second pair finds 8 already listed.
    std::string probe = "," + *list;
    if (probe.find(std::string(",").append(num(aid)).append(",")) != std::string::npos) continue;
    id_list_add(list, aid, who, eid);
    int r = db_exec("INSERT INTO kyv_area_elements (eid,cid,aid) VALUES (" + num(eid) + "," + num(cid) + "," +
                    num(aid) + ")");
    if (r != 0) return r;
    if (static_cast<int>(area_new_types.size()) < kDbListMax) area_new_types.push_back(w.i(1));
  }
  if (area_new_types.empty()) return 0;
  // Writes one new change row of table 15 for each live link to the element that has no type of
  // its own. get_ad_record returns these after the rows of other tables are handled.
  return db_exec(
      "INSERT INTO History (His_Datetime, His_Table, His_Action, His_InId, His_AdditionKeyOrID, His_Flag, "
      "His_DispDateTime) SELECT UNIX_TIMESTAMP(), 15, 1, index_id, NULL, 0, 0 FROM Indexes WHERE cat_id2=" +
      num(cid) + " AND el_id2=" + num(eid) + " AND index_deletestatus=0 AND (index_msgtype='' OR index_msgtype='0')");
}

// Collects the areas already stored for the element. When the list is full it stops and still
// returns 0, so the caller goes on with the part that fitted.
int existing_areas(int eid, int cid, std::string* list, const char* who) {
  std::vector<db_row> rows;
  int r = db_select("SELECT aid FROM kyv_area_elements WHERE eid = " + num(eid) + " AND cid=" + num(cid), &rows);
  if (r != 0) return r;
  for (const db_row& w : rows)
    if (!id_list_add(list, w.i(0), who, eid)) break;
  return 0;
}

}  // namespace

// Copies a user's area rights, direct ones first and then those of the groups, into
// kyv_area_elements under category 2. The result is the types of newly stored areas, so a repeated
// call with unchanged rights gives count 0.
const int* Make_AD_USERSAREA(int uid, int* count) {
  static const char* kWho = "Make_AD_USERSAREA";
  *count = 0;
  area_new_types.clear();
  db_lock g;
  std::string list;
  if (existing_areas(uid, 2, &list, kWho) != 0) return nullptr;
  std::vector<db_row> rows;
  std::string q = "SELECT DISTINCT right_id,type FROM liveuser_userrights,kyv_area_types WHERE perm_user_id = " +
                  num(uid) + " AND right_id=aid";
  if (!list.empty()) q += " AND right_id NOT IN (" + id_list_sql(list) + ")";
  if (db_select(q + " ORDER BY right_id", &rows) != 0) return nullptr;
  std::vector<db_row> all = rows;
  // The groups' rights on areas the user's own rights did not bring.
  std::string list2 = list;
  // The user's own new areas go into the copy, not into list. The copy keeps the group query from
  // bringing them again; in list they would look already stored, and store_new_areas would skip
  // them.
  for (const db_row& w : rows) id_list_add(&list2, w.i(0), kWho, uid);
  q = "SELECT right_id,type FROM liveuser_groupusers,liveuser_grouprights,kyv_area_types WHERE perm_user_id = " +
      num(uid) + " AND liveuser_groupusers.group_id = liveuser_grouprights.group_id AND right_id=aid";
  if (!list2.empty()) q += " AND right_id NOT IN (" + id_list_sql(list2) + ")";
  if (db_select(q + " ORDER BY right_id", &rows) != 0) return nullptr;
  all.insert(all.end(), rows.begin(), rows.end());
  if (store_new_areas(uid, 2, all, &list, kWho) != 0) return nullptr;
  *count = static_cast<int>(area_new_types.size());
  return area_new_types.data();
}

// An organisation gets its areas from its users: the query follows live links from category 1 to
// category 2 and takes the areas stored for those users. A user's areas therefore have to be
// stored by Make_AD_USERSAREA before they can show up here.
const int* Make_AD_ORGSAREA(int org_id, int* count) {
  static const char* kWho = "Make_AD_ORGSAREA";
  *count = 0;
  area_new_types.clear();
  db_lock g;
  std::string list;
  if (existing_areas(org_id, 1, &list, kWho) != 0) return nullptr;
  std::vector<db_row> rows;
  std::string q =
      "SELECT DISTINCT kyv_area_types.aid,type FROM kyv_area_elements,kyv_area_types,Indexes WHERE eid = el_id2 AND "
      "cid = 2 AND kyv_area_elements.aid=kyv_area_types.aid AND cat_id1 = 1 AND cat_id2 = 2 AND el_id1 = " +
      num(org_id) + " AND index_deletestatus = 0";
  if (!list.empty()) q += " AND kyv_area_elements.aid NOT IN (" + id_list_sql(list) + ")";
  if (db_select(q, &rows) != 0) return nullptr;
  if (store_new_areas(org_id, 1, rows, &list, kWho) != 0) return nullptr;
  *count = static_cast<int>(area_new_types.size());
  return area_new_types.data();
}

const kyv_permission* Fetch_PERMISSION_KYV_USER(int uid, const char* rights, int* count, bool by_level) {
  *count = 0;
  permissions_buf.clear();
  std::string ids = number_list(rights);
  std::string u = num(uid);
  std::string cols = by_level ? "right_id,right_level" : "right_id";
  // Takes the highest kyv_right per type over the user's rights. A group's right counts if the
  // user has no direct entry for the same right_id, so a direct entry replaces the group's even
  // when it is lower. With by_level the right's level has to match as well.
  std::string q = "SELECT kyv_type, MAX(kyv_right) FROM kyv_liveuser_rights WHERE " +
                  std::string(by_level ? "(right_id,right_level)" : "right_id") + " IN (SELECT " + cols +
                  " FROM liveuser_userrights WHERE perm_user_id = " + u + " AND right_id IN (" + ids +
                  ") UNION SELECT " + cols +
                  " FROM liveuser_groupusers,liveuser_grouprights WHERE perm_user_id = " + u + " AND right_id IN (" +
                  ids +
                  ") AND liveuser_groupusers.group_id = liveuser_grouprights.group_id AND right_id NOT IN (SELECT "
                  "right_id FROM liveuser_userrights WHERE perm_user_id = " +
                  u + " AND right_id IN (" + ids + "))) GROUP BY kyv_type";
  db_lock g;
  std::vector<db_row> rows;
  if (db_select(q, &rows) != 0) return nullptr;
  for (const db_row& w : rows) {
    if (static_cast<int>(permissions_buf.size()) >= kDbListMax) {
      log_msg("WARNING: MAXKYVRIGHTNUM owerflow, Fetch_PERMISSION_KYV_USER User_ID = '%d'", uid);
      break;
    }
    kyv_permission p{uid, w.i(0), w.i(1), 0};
    log_msg("Fetch_PERMISSION_KYV_USER 1: kyvid = %d, type = %d, right = %d, restriction = %d ", p.uid, p.type,
            p.right, p.restriction);
    permissions_buf.push_back(p);
  }
  *count = static_cast<int>(permissions_buf.size());
  return permissions_buf.data();
}

// Lists area names with a level, direct rights ahead of group rights as in the permission lookup.
// Areas stored for the user but not covered by a right are added at the end with level 10.
const area_right* Fetch_AD_USERS_AREARIGHTS(int uid, int* count) {
  static const char* kWho = "Fetch_AD_USERS_AREARIGHTS";
  *count = 0;
  area_rights_buf.clear();
  std::string u = num(uid);
  db_lock g;
  std::vector<db_row> rows;
  if (db_select("SELECT name,right_id,MAX(right_level) FROM liveuser_userrights,kyv_area_names WHERE perm_user_id = " +
                    u + " AND right_id = aid GROUP BY right_id UNION SELECT name,right_id,MAX(right_level) FROM "
                        "liveuser_groupusers,liveuser_grouprights,kyv_area_names WHERE perm_user_id = " +
                    u + " AND right_id = aid AND liveuser_groupusers.group_id = liveuser_grouprights.group_id AND "
                        "right_id NOT IN (SELECT right_id FROM liveuser_userrights WHERE perm_user_id = " +
                    u + ") GROUP BY right_id",
                &rows) != 0)
    return nullptr;
  std::string list;
  for (const db_row& w : rows) {
    if (w.i(1) == 0) continue;
    // Level 2 becomes 20, level 3 becomes 30, and other values become 10.
    int lvl = w.i(2);
    if (static_cast<int>(area_rights_buf.size()) < kDbListMax)
      area_rights_buf.push_back({cut(w.v[0], kDbNameMax), lvl == 2 ? 20 : lvl == 3 ? 30 : 10});
    // Noted even when the result list is full, so the second query does not bring the area again
    // with level 10.
    id_list_add(&list, w.i(1), kWho, uid);
  }
  std::string q = "SELECT name FROM kyv_area_elements, kyv_area_names WHERE eid = " + u +
                  " AND cid=2 AND kyv_area_elements.aid = kyv_area_names.aid";
  if (!list.empty()) q += " AND kyv_area_elements.aid NOT IN (" + id_list_sql(list) + ")";
  if (db_select(q, &rows) != 0) return nullptr;
  for (const db_row& w : rows)
    if (static_cast<int>(area_rights_buf.size()) < kDbListMax) area_rights_buf.push_back({cut(w.v[0], kDbNameMax), 10});
  *count = static_cast<int>(area_rights_buf.size());
  return area_rights_buf.data();
}

// ---- Web presence --------------------------------------------------------------

int DB_offline_cleanup() {
  // Users already marked as going offline are switched off at once, without the waiting time of
  // DB_user_offline_expire.
  log_msg_debug(" call DB_offline_cleanup()");
  db_lock g;
  return db_exec("UPDATE user_online SET date_offline = 0, is_online = 0 WHERE date_offline > 0");
}

// The list is read before the update, because the update sets the very column the query filters
// on. DB_user_online clears the mark again for a user.
int DB_user_to_subscribe(std::vector<int32_t>* ids) {
  log_msg_debug(" call DB_user_to_subscribe()");
  ids->clear();
  db_lock g;
  std::vector<db_row> rows;
  int r = db_select("SELECT user_id FROM user_online WHERE is_online > 0 AND date_offline = 0", &rows);
  if (r != 0) return r;
  for (const db_row& w : rows) ids->push_back(w.i(0));
  // Every online user counts as offline in 10 s unless the server confirms it.
  return db_exec("UPDATE user_online SET date_offline = UNIX_TIMESTAMP()+10 WHERE is_online > 0");
}

// Switches off users whose mark is more than 120 s old. A user marked by DB_user_to_subscribe at
// time 1000 gets 1010 and, if never confirmed, goes offline once the clock passes 1130.
int DB_user_offline_expire() {
  db_lock g;
  return db_exec(
      "UPDATE user_online SET is_online = 0 WHERE is_online > 0 AND date_offline > 0 AND date_offline < "
      "UNIX_TIMESTAMP()-120");
}

// Just clears the offline mark. It neither adds a row nor changes is_online, so a user already
// switched off stays off.
int DB_user_online(int uid) {
  log_msg_debug(" call DB_user_online(uid = %d)", uid);
  db_lock g;
  return db_exec("UPDATE user_online SET date_offline = 0 WHERE user_id = " + num(uid));
}

int DB_user_offline(int uid) {
  log_msg_debug(" call DB_user_offline(uid = %d)", uid);
  db_lock g;
  return db_exec("UPDATE user_online SET date_offline = UNIX_TIMESTAMP() WHERE user_id = " + num(uid));
}

int DB_user_is_online(int uid) {
  log_msg_debug(" call DB_user_is_online(uid = %d)", uid);
  db_lock g;
  std::vector<db_row> rows;
  // Holds SQL text, either a number or an expression the server works out, and is therefore put
  // into the statements without quotes.
  std::string value;
  bool sid_online = false;
  if (sid_is_other()) {
    int r = db_select("SELECT date_offline, is_online FROM " + db_ident(db_sid_name) +
                          ".user_online WHERE user_id = " + num(uid),
                      &rows);
    if (r != 0) return r;
    // A missing row gives -1, which differs from 0 and so keeps sid_online false.
    int date_offline = rows.empty() ? -1 : rows[0].i(0);
    int is_online = rows.empty() ? 0 : rows[0].i(1);
    value = num(is_online);
    sid_online = date_offline == 0 && is_online >= 1;
  } else {
    // No second database to ask: a random positive number marks the user.
    value = "ROUND(RAND()*UNIX_TIMESTAMP()/5 + " + num(uid) + ")";
  }
  int r = db_select("SELECT is_online FROM user_online WHERE user_id = " + num(uid), &rows);
  if (r != 0) return r;
  if (rows.empty()) {
    r = db_exec("INSERT INTO user_online (user_id, is_online, date_offline) VALUES (" + num(uid) + ", " + value +
                ", 0)");
    return r != 0 ? r : 0;
  }
  r = db_exec("UPDATE user_online SET date_offline = 0, is_online = " + value + " WHERE user_id = " + num(uid));
  if (r != 0) return r;
  return sid_online ? 1 : 0;
}

// Reads from the second database when one is named and from the main one otherwise. A user without
// a row has value 0.
int DB_user_get_online(int uid, int* value) {
  log_msg_debug(" call DB_user_get_online()");
  *value = 0;
  db_lock g;
  std::string db = db_sid_name.empty() ? db_name : db_sid_name;
  std::vector<db_row> rows;
  int r = db_select("SELECT is_online FROM " + db_ident(db) + ".user_online WHERE user_id = " + num(uid), &rows);
  if (r != 0) return r;
  if (!rows.empty()) *value = rows[0].i(0);
  return 0;
}

// ---- Web users -------------------------------------------------------------------

int DB_kyv_ownuser(int* uid) {
  log_msg_debug(" call DB_kyv_ownuser()");
  db_lock g;
  std::vector<db_row> rows;
  int r = db_select("SELECT user_id FROM kyv_ownusers WHERE flag = 0 LIMIT 0,1", &rows);
  if (r != 0) return r;
  if (rows.empty()) return kDbNothing;
  *uid = rows[0].i(0);
  return db_exec("UPDATE kyv_ownusers SET flag = 1 WHERE flag = 0 AND user_id=" + num(*uid));
}

// Hands out the stored status text and marks the row 2. DB_kyv_messages_users accepts senders with
// flag 1 or 2 and a text that is not empty.
int DB_kyv_ownuser_status(int uid, std::string* text) {
  log_msg_debug(" call DB_kyv_ownuser_status() uid = %d", uid);
  db_lock g;
  std::vector<db_row> rows;
  int r = db_select("SELECT OCTET_LENGTH(data), data FROM kyv_ownusers WHERE user_id = " + num(uid) + " LIMIT 1", &rows);
  if (r != 0) return r;
  if (rows.empty()) return kDbNothing;
  *text = rows[0].v[1];
  return db_exec("UPDATE kyv_ownusers SET flag = 2 WHERE user_id=" + num(uid));
}

int DB_kyv_ownuser_status_failed(int uid) {
  log_msg_debug(" call DB_kyv_ownuser_status_failed() uid = %d", uid);
  db_lock g;
  // Two steps sort the rows: each gets flag 2, then those that still hold a text get flag 3 and
  // lose it. A user whose text was already empty therefore ends at 2.
  int r = db_exec("UPDATE kyv_ownusers SET flag = 2 WHERE user_id=" + num(uid));
  if (r != 0) return r;
  return db_exec("UPDATE kyv_ownusers SET flag = 3, data = '' WHERE user_id=" + num(uid) + " AND data<>''");
}

int DB_kyv_offline_cleanup(int own_id) {
  log_msg_debug(" call DB_kyv_offline_cleanup()");
  db_lock g;
  // Prepares the tables for a new session; each step runs if the one before succeeded. Statuses go
  // back to 0 so that they are subscribed again, and users with a text are queued for
  // DB_kyv_ownuser. The service's own row is deleted first and added again with flag 2, so it is
  // never queued.
  int r = db_exec("UPDATE kyv_status SET flag = 0");
  if (r == 0) r = db_exec("DELETE FROM kyv_ownusers WHERE user_id=" + num(own_id));
  if (r == 0) r = db_exec("UPDATE kyv_ownusers SET flag = 0 WHERE data<>''");
  if (r == 0)
    r = db_exec("INSERT INTO kyv_ownusers (user_id,flag,data) VALUES (" + num(own_id) + ", 2,'online')");
  return r;
}

// A user not seen for more than 600 s loses the text and goes back to flag 0, so DB_kyv_ownuser
// hands it out again, now with an empty status. The service's own id is left out because it would
// otherwise expire too.
int DB_kyv_deadusers(int own_id) {
  log_msg_debug(" call DB_kyv_deadusers()");
  db_lock g;
  int r = db_exec(
      "UPDATE kyv_ownusers SET flag = 0, data='' WHERE data<>'' AND last_date+600<UNIX_TIMESTAMP() AND user_id<>" +
      num(own_id));
  if (r == 0 && log_debug_level >= 2) log_msg_debug("DB_kyv_deadusers() affected %d users", static_cast<int>(db_affected()));
  return r;
}

// ---- Statuses ----------------------------------------------------------------------

int DB_kyv_user_to_subscribe(std::vector<kyv_status_entry>* out) {
  log_msg_debug(" call DB_kyv_user_to_subscribe()");
  out->clear();
  db_lock g;
  std::vector<db_row> rows;
  int r = db_select("SELECT user_id,type,date_change FROM kyv_status WHERE flag = 0", &rows);
  if (r != 0) return r;
  if (rows.empty()) return kDbNothing;
  for (const db_row& w : rows)
    out->push_back({static_cast<uint32_t>(strtoul(w.v[1].c_str(), nullptr, 10)), w.i(0), w.i(2)});
  return db_exec("UPDATE kyv_status SET flag = 1 WHERE flag = 0");
}

int DB_kyv_set_status(int uid, uint32_t type, const void* data, size_t size, int date_change) {
  log_msg_debug(" call DB_kyv_set_status() uid=%d, type=%d, data_size=%d", uid, static_cast<int>(type),
                static_cast<int>(size));
  db_lock g;
  // Null data means there is no new value: the row is marked 2 and keeps its stored data and date.
  // In both cases an existing row is updated and none is added.
  if (data == nullptr)
    return db_exec("UPDATE kyv_status SET flag = 2 WHERE user_id=" + num(uid) + " AND type = " + num(type));
  if (db_conn == nullptr) return db_exec("");
  return db_exec("UPDATE kyv_status SET flag = 2,date_change=" + num(date_change) + ", data=" + db_text(data, size) +
                 " WHERE user_id=" + num(uid) + " AND type = " + num(type));
}

// ---- Messages ----------------------------------------------------------------------

int DB_kyv_messages_users(std::vector<int32_t>* ids) {
  log_msg_debug(" call DB_kyv_messages_users()");
  ids->clear();
  db_lock g;
  // Messages whose sender has no active row are failed with flag 3 first, so the list holds
  // senders that can send. The rest move from 0 to 1, which is the state DB_fetch_messages reads.
  // With no senders the result is 0 and an empty list, not kDbNothing.
  int r = db_exec(
      "UPDATE kyv_messages SET flag = 3 WHERE flag = 0 AND direction='outgoing' AND user_from NOT IN (SELECT user_id "
      "FROM kyv_ownusers WHERE flag IN (1,2) AND data <> '')");
  if (r != 0) return r;
  std::vector<db_row> rows;
  r = db_select("SELECT DISTINCT user_from FROM kyv_messages WHERE flag = 0 AND direction = 'outgoing'", &rows);
  if (r != 0) return r;
  for (const db_row& w : rows) ids->push_back(w.i(0));
  if (ids->empty()) return 0;
  return db_exec("UPDATE kyv_messages SET flag = 1 WHERE flag = 0 AND direction='outgoing'");
}

int DB_kyv_messages_user_fault(int uid) {
  log_msg_debug(" call DB_kyv_messages_user_fault() uid = %d", uid);
  db_lock g;
  return db_exec("UPDATE kyv_messages SET flag = 3,exec_date=UNIX_TIMESTAMP() WHERE flag = 1 AND user_from = " +
                 num(uid) + " AND direction = 'outgoing'");
}

// Walks a sender's taken messages in id order without changing them. The caller passes the last id
// as after to get the next one: with ids 4 and 9, after 0 gives 4, after 4 gives 9, and after 9
// gives kDbNothing.
int DB_fetch_messages(int sender, int* to, std::string* data, int* type, int* id, int after) {
  log_msg_debug(" call DB_fetch_messages()");
  db_lock g;
  std::vector<db_row> rows;
  int r = db_select("SELECT id,user_to,OCTET_LENGTH(data), data, type FROM kyv_messages WHERE flag = 1 AND direction = "
                    "'outgoing' AND user_from = " +
                        num(sender) + " AND id > " + num(after) + " ORDER BY id LIMIT 1",
                    &rows);
  if (r != 0) return r;
  if (rows.empty()) return kDbNothing;
  *id = rows[0].i(0);
  *to = rows[0].i(1);
  *data = rows[0].v[3];
  *type = rows[0].null[4] ? 4 : rows[0].i(4);
  return 0;
}

// Stores the server's numbers for the message and ends it with flag 2, which keeps
// DB_kyv_message_failed and DB_kyv_messages_reset from touching it later.
int DB_set_messages_no(int uid, int id, int serverid, int msgno) {
  log_msg_debug(" call DB_set_messages_no() uid=%d, id=%d, serverid=%d, msgno=%d", uid, id, serverid, msgno);
  db_lock g;
  return db_exec("UPDATE kyv_messages SET serverid=" + num(serverid) + ", msgno=" + num(msgno) +
                 ", flag = 2, exec_date=UNIX_TIMESTAMP() WHERE id=" + num(id) + " AND direction='outgoing'");
}

int DB_kyv_message_failed(int id) {
  log_msg_debug(" call DB_kyv_message_failed() id=%d", id);
  db_lock g;
  return db_exec("UPDATE kyv_messages SET flag = 3, exec_date=UNIX_TIMESTAMP() WHERE id=" + num(id) +
                 " AND direction='outgoing' AND flag = 1");
}

// Puts messages that were taken but neither sent nor failed back to flag 0. Run while messages are
// being sent, it would queue them twice, so it belongs at the start of a session. count is written
// on success.
int DB_kyv_messages_reset(int* count) {
  log_msg_debug(" call DB_kyv_messages_reset()");
  db_lock g;
  int r = db_exec("UPDATE kyv_messages SET flag = 0 WHERE flag = 1 AND direction='outgoing'");
  if (r == 0 && count != nullptr) *count = static_cast<int>(db_affected());
  return r;
}

int DB_save_messages(int to, int from, const void* data, size_t size, int serverid, int msgno) {
  log_msg_debug("DB_save_messages user_from %d => user_to %d", from, to);
  db_lock g;
  if (db_conn == nullptr) return db_exec("");
  // The server delivers again what it did not see confirmed.
  std::vector<db_row> rows;
  // serverid and msgno together with the receiver identify a message. A repeat returns 0 like a
  // fresh store, so the caller can treat it as delivered.
  int r = db_select("SELECT id FROM kyv_messages WHERE direction='incoming' AND user_to=" + num(to) +
                        " AND serverid=" + num(serverid) + " AND msgno=" + num(msgno) + " LIMIT 1",
                    &rows);
  if (r != 0) return r;
  if (!rows.empty()) {
    log_msg("DB_save_messages: %d:%d for %d is stored already", serverid, msgno, to);
    return 0;
  }
  return db_exec(
      "INSERT INTO kyv_messages (direction, user_from, user_to, create_date, exec_date, flag, data, type, serverid, "
      "msgno) VALUES ('incoming', " +
      num(from) + ", " + num(to) + ", UNIX_TIMESTAMP(), 0, 0, " + db_text(data, size) + ", 4, " + num(serverid) +
      ", " + num(msgno) + ")");
}

// ---- Tasks -----------------------------------------------------------------------------

int DB_get_last_infotimes(infotype_entry* list, int count) {
  log_msg_debug(" call DB_get_last_infotimes()");
  db_lock g;
  std::vector<db_row> rows;
  for (int i = 0; i < count; ++i) {
    int r = db_select("SELECT lasttime FROM kyv_infotime WHERE type = " + num(list[i].type), &rows);
    if (r != 0) return r;
    if (!rows.empty()) list[i].lasttime = rows[0].i(0);
  }
  return 0;
}

// Entries that did not change cost no statement, which keeps the call in each dispatch round
// cheap. changed is cleared after its row is written, so after a failure the entries left over are
// written by the next call.
int DB_set_last_infotimes(infotype_entry* list, int count) {
  log_msg_debug(" call DB_set_last_infotimes()");
  db_lock g;
  for (int i = 0; i < count; ++i) {
    if (!list[i].changed) continue;
    int r = db_exec("UPDATE kyv_infotime SET lasttime = " + num(list[i].lasttime) + " WHERE type = " +
                    num(list[i].type));
    // The insert runs when the update changed no row, which is how a type without a stored row
    // gets one.
    if (r == 0 && db_affected() == 0)
      r = db_exec("INSERT INTO kyv_infotime (type, lasttime) VALUES (" + num(list[i].type) + ", " +
                  num(list[i].lasttime) + ")");
    if (r != 0) return r;
    list[i].changed = 0;
  }
  return 0;
}

namespace {

// Reads by position, so the order must match kSheduleColumns. Position 8 is the data length and is
// skipped; the data at 9 is taken when action is not 0.
shedule_row shedule_from(const db_row& w) {
  shedule_row row;
  row.id = strtoll(w.v[0].c_str(), nullptr, 10);
  row.nexttime = w.i(1);
  row.type = w.i(2);
  row.np = w.i(3);
  row.n = w.i(4);
  row.weekdays = w.i(5);
  row.month = w.i(6);
  row.action = w.i(7);
  if (row.action != 0) row.data = w.v[9];
  row.gr_id = w.i(10);
  row.autopar = w.i(11);
  return row;
}

// Ends with a space because callers append their WHERE clause directly.
constexpr const char* kSheduleColumns =
    "SELECT id,nexttime,type,np,n,weekdays,month, action,OCTET_LENGTH(data), data, gr_id, autopar FROM kyv_shedule ";

// Moves a taken row's next run on from its nexttime; a rule without one
// disables the row. 0 moved, -205 disabled, -21. The caller holds the lock.
int shedule_advance_locked(const shedule_row& row) {
  // Counts from the planned time, not from the current one, so a late run does not shift the
  // rhythm. The caller has to make sure that the hook is installed.
  int next = db_nexttime(row.nexttime, row.type, row.np, row.n, row.weekdays, row.month, 0);
  if (next > 0)
    return db_exec("UPDATE kyv_shedule SET lasttime=UNIX_TIMESTAMP(), nexttime=" + num(next) + " WHERE id=" +
                   num(row.id));
  log_msg("WARNING: DB_kyv_shedule() nexttime not found! ");
  // Without enabled=0 the row would keep its past nexttime and be found due again and again.
  int r = db_exec("UPDATE kyv_shedule SET lasttime=UNIX_TIMESTAMP(), enabled=0 WHERE id=" + num(row.id));
  return r != 0 ? r : kDbNothing;
}

// Picks the earliest planned run that has passed, the lower id first when times are equal. An
// endtime of 0 means no end; otherwise a run planned at or after endtime is not due.
int shedule_due_locked(shedule_row* out) {
  std::vector<db_row> rows;
  int r = db_select(std::string(kSheduleColumns) +
                        "WHERE enabled=1 AND id>=1 AND nexttime<UNIX_TIMESTAMP() AND (nexttime<endtime OR endtime=0) "
                        "ORDER BY nexttime,id LIMIT 0,1",
                    &rows);
  if (r != 0) return r;
  if (rows.empty()) return kDbNothing;
  *out = shedule_from(rows[0]);
  return 0;
}

}  // namespace

// Reads without moving the row on, so the same run comes back until DB_kyv_advance_shedule or
// DB_kyv_run_finish advances it. DB_kyv_get_shedule does both in one call.
int DB_kyv_due_shedule(shedule_row* out) {
  log_msg_debug(" call DB_kyv_due_shedule()");
  db_lock g;
  return shedule_due_locked(out);
}

int DB_kyv_shedule_by_id(int64_t id, shedule_row* out) {
  db_lock g;
  std::vector<db_row> rows;
  int r = db_select(std::string(kSheduleColumns) + "WHERE id=" + num(id), &rows);
  if (r != 0) return r;
  if (rows.empty()) return kDbNothing;
  *out = shedule_from(rows[0]);
  return 0;
}

int DB_kyv_advance_shedule(const shedule_row& row) {
  if (db_nexttime == nullptr) {
    log_msg("ERROR: DB_kyv_advance_shedule(): no next-run rule installed");
    return kDbFailed;
  }
  db_lock g;
  return shedule_advance_locked(row);
}

int DB_kyv_get_shedule(shedule_row* out) {
  log_msg_debug(" call DB_kyv_get_shedule()");
  if (db_nexttime == nullptr) {
    log_msg("ERROR: DB_kyv_get_shedule(): no next-run rule installed");
    return kDbFailed;
  }
  db_lock g;
  shedule_row row;
  int r = shedule_due_locked(&row);
  if (r != 0) return r;
  r = shedule_advance_locked(row);
  // Handed out after the new time is stored. If the update fails the caller gets no run, and the
  // row stays due for the next call.
  if (r == 0) *out = std::move(row);
  return r;
}

// ---- The runs in hand ----------------------------------------------------------

namespace {

int run_table_locked() {
  // Creates the table once per process. The flag is read and set under db_mutex, and a failed
  // attempt leaves it false, so the next call tries again.
  static bool made = false;
  if (made) return 0;
  int r = db_exec(
      "CREATE TABLE IF NOT EXISTS kyvrn_shedule_run (shedule_id BIGINT NOT NULL DEFAULT 0, nexttime BIGINT NOT NULL "
      "DEFAULT 0, task_serverid INT NOT NULL DEFAULT 0, task_msgno INT NOT NULL DEFAULT 0, parts_done INT NOT NULL "
      "DEFAULT 0, PRIMARY KEY (shedule_id)) ENGINE=InnoDB DEFAULT CHARSET=cp1251");
  if (r == 0) made = true;
  return r;
}

}  // namespace

// Returns the unfinished run with the lowest schedule id, or kDbNothing. The row holds the
// progress of a run, so it can be picked up again after a restart.
int DB_kyv_run_get(shedule_run* out) {
  db_lock g;
  int r = run_table_locked();
  if (r != 0) return r;
  std::vector<db_row> rows;
  r = db_select(
      "SELECT shedule_id, nexttime, task_serverid, task_msgno, parts_done FROM kyvrn_shedule_run ORDER BY shedule_id "
      "LIMIT 0,1",
      &rows);
  if (r != 0) return r;
  if (rows.empty()) return kDbNothing;
  out->shedule_id = strtoll(rows[0].v[0].c_str(), nullptr, 10);
  out->nexttime = rows[0].i(1);
  out->task_serverid = rows[0].i(2);
  out->task_msgno = rows[0].i(3);
  out->parts_done = rows[0].i(4);
  return 0;
}

int DB_kyv_run_save(const shedule_run& run) {
  db_lock g;
  int r = run_table_locked();
  if (r != 0) return r;
  // The schedule id is the primary key, so saving again replaces the earlier progress and there is
  // one run per schedule.
  return db_exec("REPLACE INTO kyvrn_shedule_run (shedule_id, nexttime, task_serverid, task_msgno, parts_done) VALUES (" +
                 num(run.shedule_id) + "," + num(run.nexttime) + "," + num(run.task_serverid) + "," +
                 num(run.task_msgno) + "," + num(run.parts_done) + ")");
}

int DB_kyv_run_finish(const shedule_run& run, const shedule_row* advance) {
  db_lock g;
  int r = run_table_locked();
  if (r != 0) return r;
  if (advance != nullptr && db_nexttime != nullptr) {
    // The schedule is moved on before the run row is deleted. If that fails the run row stays and
    // the finish can be repeated. kDbNothing means the schedule was disabled for lack of a next
    // time, and the run is still finished.
    r = shedule_advance_locked(*advance);
    if (r != 0 && r != kDbNothing) return r;
  }
  return db_exec("DELETE FROM kyvrn_shedule_run WHERE shedule_id=" + num(run.shedule_id));
}

int DB_kyv_delete_shedule(int64_t id) {
  log_msg_debug(" call DB_kyv_delete_shedule() id=%lld", static_cast<long long>(id));
  db_lock g;
  return db_exec("DELETE FROM kyv_shedule WHERE id=" + num(id));
}

// Adds or updates a schedule and works out its next run when the rule has changed. An update
// leaves the stored autopar as it is; an insert writes it.
int DB_kyv_save_shedule(int64_t id, int type, int np, int n, int weekdays, int month, int action, int starttime,
                        int endtime, const void* data, size_t size, int gr_id, int autopar) {
  log_msg_debug(" call DB_kyv_save_shedule() id=%lld", static_cast<long long>(id));
  db_lock g;
  std::vector<db_row> rows;
  int r = db_select("SELECT starttime,type,np,n,weekdays,month,nexttime FROM kyv_shedule WHERE id=" + num(id), &rows);
  if (r != 0) return r;
  bool stored = !rows.empty();
  // Starts from the stored next run. With action 0 or less it is kept, and a new row then gets 0
  // and is disabled.
  int nexttime = stored ? rows[0].i(6) : 0;
  int enabled = nexttime > 0 ? 1 : 0;
  if (action > 0) {
    // An unchanged rule keeps its planned time, so saving just a new text or end time does not
    // restart the schedule. A stored row without a next time is worked out again even if the rule
    // is the same.
    bool changed = !stored || !enabled || rows[0].i(0) != starttime || rows[0].i(1) != type || rows[0].i(2) != np ||
                   rows[0].i(3) != n || rows[0].i(4) != weekdays || rows[0].i(5) != month;
    if (changed) {
      if (db_nexttime == nullptr) {
        log_msg("ERROR: DB_kyv_save_shedule(): no next-run rule installed");
        return kDbFailed;
      }
      // Counts from starttime with 1 as the last argument, while advancing a taken run passes its
      // nexttime and 0. A result of 0 or less stores the row disabled.
      nexttime = db_nexttime(starttime, type, np, n, weekdays, month, 1);
      enabled = nexttime > 0 ? 1 : 0;
    }
  }
  // Checked before db_text, which needs an open connection to escape the data.
  if (db_conn == nullptr) return db_exec("");
  std::string text = db_text(data != nullptr ? data : "", data != nullptr ? size : 0);
  if (stored)
    return db_exec("UPDATE kyv_shedule SET type=" + num(type) + ",np=" + num(np) + ",n=" + num(n) + ",weekdays=" +
                   num(weekdays) + ",month=" + num(month) + ",action=" + num(action) + ",starttime=" + num(starttime) +
                   ",endtime=" + num(endtime) + ",nexttime=" + num(nexttime) + ",data=" + text + ",enabled=" +
                   num(enabled) + ", gr_id=" + num(gr_id) + " WHERE id = " + num(id));
  return db_exec(
      "INSERT INTO kyv_shedule (id,type,np,n,weekdays,month,action,starttime,endtime,nexttime,data,enabled, gr_id, "
      "autopar) VALUES (" +
      num(id) + "," + num(type) + "," + num(np) + "," + num(n) + "," + num(weekdays) + "," + num(month) + "," +
      num(action) + "," + num(starttime) + "," + num(endtime) + "," + num(nexttime) + "," + text + "," +
      num(enabled) + ", " + num(gr_id) + ", " + num(autopar) + ")");
}
