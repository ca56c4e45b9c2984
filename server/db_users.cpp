// Accounts, rights on information-message groups, the conditions that narrow
// information-message queries to what a user may see, online marks, guid
// filters and the record of client versions per machine. Runs on executer
// threads, each over its own connection.
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <new>
#include <vector>

#include "server/client_data.h"
#include "server/db.h"
#include "server/log.h"
#include "server/server.h"

namespace {

constexpr int kBuiltinFirst = 50;  // groups every user may read and post
constexpr int kBuiltinLast = 99;
constexpr int kBuiltinMask = 0xFFFF;
constexpr int kFirstSet = 32768;         // numbers from here on name sets of groups
constexpr int kGroupMax = 32767;         // members of a set lie in 1..kGroupMax
constexpr int kGuidGroupMax = 0xFFFFFF;  // a guid filter's group must fit a type code

// Guid-filter inserts are cut into statements of about this size.
constexpr size_t kInsertLimit = 1024 - 100;

// Version record entries (all words little-endian).
constexpr uint32_t kHwverLen = 32;        // bytes after the length word
constexpr size_t kHwverSize = 36;         // a whole entry as this server writes it
constexpr size_t kHwverKey = 4;           // 16-byte machine key
constexpr size_t kHwverBuild = 20;        // client build last seen
constexpr size_t kHwverFirst = 24;        // when that build was first seen
constexpr size_t kHwverUpdate = 28;       // last update of the entry
constexpr int64_t kHwverKeep = 31536000;  // entries of other machines expire after 365 days
constexpr int64_t kHwverRecheck = 21600;  // the same build is rewritten at most every 6 hours
constexpr size_t kVersionTextMax = 998;

uint32_t get_u32(const std::string& s, size_t off) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data() + off);
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void put_u32(std::string& s, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[off + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string hex_upper(const void* bytes, size_t len) {
  static const char digits[] = "0123456789ABCDEF";
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::string out;
  out.reserve(len * 2);
  for (size_t i = 0; i < len; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

bool is_blank(char ch) { return ch == ' ' || ch == '\t'; }

bool is_hex(char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F') || (ch >= 'a' && ch <= 'f'); }

// One (group, key) pair of a guid-list text.
struct guid_row {
  int group;
  std::string key;  // 32 upper-case hex digits
};

// Reads a decimal number as strtol does (leading white space, a sign),
// saturating instead of overflowing. Advances *i past what it read.
int64_t read_number(const std::string& v, size_t* i) {
  size_t p = *i;
  while (p < v.size() && (v[p] == ' ' || v[p] == '\t' || v[p] == '\n' || v[p] == '\r' || v[p] == '\v' || v[p] == '\f'))
    ++p;
  bool neg = false;
  if (p < v.size() && (v[p] == '+' || v[p] == '-')) {
    neg = v[p] == '-';
    ++p;
  }
  size_t digits_at = p;
  int64_t n = 0;
  while (p < v.size() && v[p] >= '0' && v[p] <= '9') {
    if (n < (int64_t{1} << 40)) n = n * 10 + (v[p] - '0');
    ++p;
  }
  if (p == digits_at) return 0;  // nothing read: like strtol, stay put
  *i = p;
  return neg ? -n : n;
}

// Parses a guid-list text: lines "KEY=VALUE", where KEY is 32 hex digits and
// VALUE a list of group numbers separated by any one character, optionally
// in double quotes. Comment lines start with '#'. Lines that do not parse
// add nothing.
std::vector<guid_row> parse_guid_list(const std::string& t) {
  std::vector<guid_row> rows;
  const size_t n = t.size();
  size_t i = 0;
  auto skip_line = [&] {
    while (i < n && t[i] != '\n') ++i;
    if (i < n) ++i;
  };
  while (i < n) {
    while (i < n && is_blank(t[i])) ++i;
    if (i >= n) break;
    if (t[i] == '#') {
      skip_line();
      continue;
    }
    size_t key_at = i;
    while (i < n && !is_blank(t[i]) && t[i] != '=' && t[i] != '\n' && t[i] != '\r') ++i;
    std::string key = t.substr(key_at, i - key_at);
    while (i < n && is_blank(t[i])) ++i;
    bool key_ok = key.size() == static_cast<size_t>(KYV_GUID_LEN);
    for (size_t k = 0; key_ok && k < key.size(); ++k) key_ok = is_hex(key[k]);
    if (!key_ok || i >= n || t[i] != '=') {
      skip_line();
      continue;
    }
    for (char& ch : key) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    ++i;  // '='
    while (i < n && is_blank(t[i])) ++i;
    std::string value;
    if (i < n && t[i] == '"') {
      size_t end = t.find('"', i + 1);
      if (end == std::string::npos) end = n;
      value = t.substr(i + 1, end - i - 1);
      i = end < n ? end + 1 : n;
    } else {
      size_t at = i;
      while (i < n && !is_blank(t[i]) && t[i] != '\n' && t[i] != '\r') ++i;
      value = t.substr(at, i - at);
    }
    for (size_t v = 0; v < value.size();) {
      int64_t g = read_number(value, &v);
      if (g > 0 && g <= kGuidGroupMax) rows.push_back({static_cast<int>(g), key});
      if (v < value.size()) ++v;  // the separator
    }
    skip_line();
  }
  return rows;
}

// Inserts the rows of a guid-list text, many value groups per statement.
int guids_insert(MYSQL* h, client_data* c, int uid, const char* text, size_t len) {
  const bool may_any = c != nullptr && (c->rights & KYV_RIGHT_PRIVILEGED) != 0;
  const std::string head = "INSERT INTO userguids (user_id, type, typepm, guid) VALUES ";
  std::string stmt;
  int pending = 0;
  for (const guid_row& r : parse_guid_list(std::string(text, strnlen(text, len)))) {
    if (r.key == KYV_GUID_NONE) continue;
    if (r.key == KYV_GUID_ANY && !may_any) continue;
    std::string group =
        db_fmt("(%d, %d, %u, '", uid, r.group, static_cast<uint32_t>(r.group) * 256u + 9u) + db_escape(h, r.key) + "')";
    if (pending > 0 && stmt.size() + 1 + group.size() > kInsertLimit) {
      if (db_query(h, c, stmt) != KYV_DB_OK) return KYV_DB_ERROR;
      pending = 0;
    }
    if (pending == 0) {
      stmt = head + group;
    } else {
      stmt += ",";
      stmt += group;
    }
    ++pending;
  }
  if (pending > 0 && db_query(h, c, stmt) != KYV_DB_OK) return KYV_DB_ERROR;
  return KYV_DB_OK;
}

int session_object(client_data* c, int uid, int serverid, uint32_t session, kyv_object_row* o);

}  // namespace

// ---- Accounts and rights -------------------------------------------------

int DB_get_user(MYSQL* h, const client_data* c, int uid, uint8_t* pass, int* rights) {
  LOG_AT(2, c, " call DB_get_user() uid=%d", uid);
  if (pass == nullptr || rights == nullptr) return KYV_DB_INTERNAL;
  db_result res;
  int rc = db_select(h, c, db_fmt("SELECT UNHEX(pass), LENGTH(pass), right_ FROM userright WHERE kyvid=%d", uid), &res);
  if (rc != KYV_DB_OK) return rc;
  if (!res) return KYV_DB_NOUSER;
  MYSQL_ROW row = mysql_fetch_row(res.get());
  if (row == nullptr) return KYV_DB_NOUSER;
  unsigned long* lens = mysql_fetch_lengths(res.get());
  // Hex digits that do not decode give NULL: no usable digest, no account.
  if (db_field_int64(row[1]) != KYV_GUID_LEN || row[0] == nullptr || lens == nullptr || lens[0] != 16)
    return KYV_DB_NOUSER;
  memcpy(pass, row[0], 16);
  *rights = static_cast<int>(db_field_int64(row[2]));
  return KYV_DB_OK;
}

namespace {

// One row of the login read: the account's digest and rights, and the
// stored version record (NULL when none). KYV_DB_NOUSER when the digest is
// not usable.
int take_login_row(MYSQL_RES* res, MYSQL_ROW row, kyv_login_read* out) {
  unsigned long* lens = mysql_fetch_lengths(res);
  out->rc = KYV_DB_NOUSER;
  // Hex digits that do not decode give NULL: no usable digest, no account.
  if (db_field_int64(row[1]) != KYV_GUID_LEN || row[0] == nullptr || lens == nullptr || lens[0] != 16)
    return out->rc;
  memcpy(out->pass, row[0], 16);
  out->rights = static_cast<int>(db_field_int64(row[2]));
  client_data* c = out->c;
  try {
    c->version_rec.clear();
    if (row[4] != nullptr) c->version_rec.assign(row[4], lens[4]);
    c->version_read = true;
  } catch (const std::bad_alloc&) {
    c->version_rec.clear();  // read again when the login comes online
  }
  out->rc = KYV_DB_OK;
  return out->rc;
}

}  // namespace

namespace {

// The read of the logins' accounts (and their version records), one
// statement; each login's result starts as "no such user".
int logins_select(kyv_login_read* logins, size_t count, std::string* sql) {
  try {
    *sql = db_fmt("SELECT UNHEX(u.pass), LENGTH(u.pass), u.right_, u.kyvid, p.data FROM userright u LEFT JOIN presentity"
                  " p ON p.type=%u AND p.id=u.kyvid WHERE u.kyvid IN (",
                  KYV_OBJ_VERSION);
    for (size_t i = 0; i < count; ++i) {
      logins[i].rc = KYV_DB_NOUSER;
      logins[i].c->version_read = false;
      logins[i].c->version_rec.clear();
      *sql += db_fmt("%s%d", i == 0 ? "" : ",", logins[i].c->uid);
    }
    *sql += ")";
  } catch (const std::bad_alloc&) {
    log_msg(logins[0].c, "ERROR: malloc(%d) failed: %s", static_cast<int>(count * 16), strerror(ENOMEM));
    return KYV_DB_INTERNAL;
  }
  return KYV_DB_OK;
}

// The accounts read by logins_select, to each login of the account.
void take_logins(MYSQL_RES* res, kyv_login_read* logins, size_t count) {
  if (res == nullptr) return;
  while (MYSQL_ROW row = mysql_fetch_row(res)) {
    const int uid = static_cast<int>(db_field_int64(row[3]));
    // Two logins of one account may wait together: each gets the row.
    for (size_t i = 0; i < count; ++i)
      if (logins[i].c->uid == uid) take_login_row(res, row, &logins[i]);
  }
}

}  // namespace

int DB_get_logins(MYSQL* h, kyv_login_read* logins, size_t count) {
  if (count == 0) return KYV_DB_OK;
  LOG_AT(2, logins[0].c, " call DB_get_logins() count=%d", static_cast<int>(count));
  std::string sql;
  int rc = logins_select(logins, count, &sql);
  if (rc != KYV_DB_OK) return rc;
  db_result res;
  rc = db_select(h, logins[0].c, sql, &res);
  if (rc != KYV_DB_OK) return rc;
  take_logins(res.get(), logins, count);
  return KYV_DB_OK;
}

int DB_get_inforight(MYSQL* h, client_data* c) {
  if (c->inforights_loaded) return KYV_DB_OK;
  LOG_AT(2, c, " call DB_get_inforight() uid=%d", c->uid);
  db_result res;
  int rc = db_select(h, c, db_fmt("SELECT type, right_ FROM userinfomsgr WHERE kyvid=%d AND right_<>0", c->uid), &res);
  if (rc != KYV_DB_OK) return rc;
  if (!res) return KYV_DB_NOPERM;
  const size_t rows = static_cast<size_t>(mysql_num_rows(res.get()));
  const size_t count = static_cast<size_t>(kBuiltinLast - kBuiltinFirst + 1) + rows;
  std::vector<kyv_inforight> list;
  try {
    list.reserve(count);
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR: malloc(%d) failed %s", static_cast<int>(count * sizeof(kyv_inforight)), strerror(ENOMEM));
    return KYV_DB_INTERNAL;
  }
  for (int g = kBuiltinFirst; g <= kBuiltinLast; ++g) list.push_back({g, kBuiltinMask, 0});
  for (size_t i = 0; i < rows; ++i) {
    MYSQL_ROW row = mysql_fetch_row(res.get());
    if (row == nullptr) {
      log_msg(c, "ERROR: can't mysql_fetch_row()");
      return KYV_DB_INTERNAL;
    }
    int type = static_cast<int>(db_field_int64(row[0]));
    int right = static_cast<int>(db_field_int64(row[1]));
    LOG_AT(2, c, " DB_get_inforight(): uid=%d, %d, type=%d,right=%d", c->uid, static_cast<int>(list.size()), type,
           right);
    list.push_back({type, right & 0xFFFF, 0});
  }
  c->inforights = std::move(list);
  c->inforights_loaded = true;
  return KYV_DB_OK;
}

int db_mark_types(int number, MYSQL* h, client_data* c, int right, std::string* cond) {
  LOG_AT(2, c, " call db_mark_types() type=%d, right=%d", number, right);
  cond->clear();
  // The first entry of a group with a fitting mask decides.
  auto allowed = [&](int group) -> kyv_inforight* {
    for (kyv_inforight& r : c->inforights)
      if (r.group == group && (r.mask & right) != 0) return &r;
    return nullptr;
  };
  try {
    if (number < kFirstSet) {
      if (allowed(number) == nullptr) return KYV_DB_NOPERM;
      *cond = db_fmt("type=%d", number);
      return KYV_DB_OK;
    }
    db_result res;
    int rc = db_select(h, c, db_fmt("SELECT type FROM typegroup WHERE typegroup=%d ORDER BY type", number), &res);
    if (rc != KYV_DB_OK) return rc;
    if (!res || mysql_num_rows(res.get()) == 0) return KYV_DB_BADTYPEGROUP;
    // The work slot marks entries already taken, so a member listed twice
    // appears once in the condition.
    for (kyv_inforight& r : c->inforights) r.work = 0;
    std::vector<int> taken;
    while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
      int64_t member = db_field_int64(row[0]);
      if (member < 1 || member > kGroupMax) return KYV_DB_NOPERM;
      kyv_inforight* r = allowed(static_cast<int>(member));
      if (r == nullptr || r->work != 0) continue;
      r->work = 1;
      taken.push_back(r->group);
    }
    if (taken.empty()) return KYV_DB_NOPERM;
    if (taken.size() == 1) {
      *cond = db_fmt("type=%d", taken[0]);
      return KYV_DB_OK;
    }
    std::string s = "type IN (";
    for (int g : taken) s += db_fmt("%d,", g);
    s.back() = ')';
    *cond = std::move(s);
    return KYV_DB_OK;
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR calloc(%d) failed: %s", 1024, strerror(ENOMEM));
    cond->clear();
    return KYV_DB_INTERNAL;
  }
}

int db_mark_typeguids(const std::string& types, MYSQL* h, client_data* c, std::string* cond) {
  LOG_AT(2, c, " call db_mark_typeguids() %s", types.c_str());
  cond->clear();
  try {
    db_result res;
    int rc = db_select(
        h, c,
        db_fmt("SELECT DISTINCT guid FROM userguids WHERE user_id=%d AND (%s) ORDER BY guid", c->uid, types.c_str()),
        &res);
    if (rc != KYV_DB_OK) return rc;
    std::vector<std::string> guids;
    if (res) {
      while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
        unsigned long* lens = mysql_fetch_lengths(res.get());
        std::string g(row[0] != nullptr ? row[0] : "", row[0] != nullptr && lens != nullptr ? lens[0] : 0);
        if (g.size() == static_cast<size_t>(KYV_GUID_LEN) && strcasecmp(g.c_str(), KYV_GUID_ANY) == 0) {
          *cond = "guid <> ''";
          return KYV_DB_OK;
        }
        guids.push_back(std::move(g));
      }
    }
    if (guids.empty()) {
      *cond = " guid = ''";
      return KYV_DB_OK;
    }
    std::string s = " guid IN (";
    for (const std::string& g : guids) {
      s += '\'';
      s += db_escape(h, g);
      s += "',";
    }
    s += '\'';
    s += KYV_GUID_NONE;
    s += "')";
    *cond = std::move(s);
    return KYV_DB_OK;
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR: can't calloc(): %s", strerror(ENOMEM));
    cond->clear();
    return KYV_DB_INTERNAL;
  }
}

// ---- Online marks --------------------------------------------------------

// A user's online mark is written in place: a returning user's row is
// updated (the server index only when the server changes) instead of
// deleted and inserted again as a REPLACE would.
constexpr const char* kOnlineMarkInsert = "INSERT INTO user_online (user_id, is_online, date_offline, server_id) VALUES ";
constexpr const char* kOnlineMarkUpdate =
    " ON DUPLICATE KEY UPDATE is_online=VALUES(is_online), date_offline=0, server_id=VALUES(server_id)";

int DB_ipm_online(MYSQL* h, client_data* c, int uid, int serverid, uint32_t session) {
  LOG_AT(2, c, " call DB_ipm_online() uid=%d, serverid=%d", uid, serverid);
  int rc =
      db_query(h, c,
               std::string(kOnlineMarkInsert) + db_fmt("(%d, %u, 0, %d)", uid, session, serverid) + kOnlineMarkUpdate);
  if (rc != KYV_DB_OK) return rc;
  kyv_object_row o;
  // The mark is set; a failure to store the object is not reported.
  if (session_object(c, uid, serverid, session, &o) != KYV_DB_OK) return KYV_DB_OK;
  DB_save_pm(h, c, o.hdr, o.data.data(), o.data.size(), 1);
  return KYV_DB_OK;
}

int DB_ipm_offline(MYSQL* h, client_data* c, int uid, int serverid) {
  LOG_AT(2, c, " call DB_ipm_offline() uid=%d, serverid=%d", uid, serverid);
  if (serverid != 0) {
    int64_t at = 0;
    bool found = false;
    int rc = db_query_int64(h, c, db_fmt("SELECT server_id FROM user_online WHERE user_id=%d", uid), &at, &found);
    if (rc != KYV_DB_OK) return rc;
    if (found && at >= 1 && at != serverid) return KYV_DB_OTHER_SERVER;
  }
  if (db_query(h, c, db_fmt("DELETE FROM subscribers WHERE kyvid=%d", uid)) != KYV_DB_OK) return KYV_DB_ERROR;
  // A newer login of the same user owns the statuses and the online mark now.
  if (c != nullptr && c->replaced) return KYV_DB_OK;
  if (db_query(h, c,
               db_fmt("UPDATE presentity SET data='', date_change=UNIX_TIMESTAMP() WHERE id=%d AND ((type & 255) = 1 "
                      "OR type = %u)",
                      uid, KYV_OBJ_SESSION)) != KYV_DB_OK)
    return KYV_DB_ERROR;
  return db_query(h, c,
                  db_fmt("UPDATE user_online SET date_offline=UNIX_TIMESTAMP(), server_id=0, is_online=0 WHERE "
                         "user_id=%d",
                         uid));
}

// ---- Guid filters --------------------------------------------------------

int DB_servproduce_pm(MYSQL* h, client_data* c, int id, uint32_t type, const void* bytes, size_t len) {
  LOG_AT(2, c, " call DB_servproduce_pm() id=%d, type=%u, size=%d", id, type, static_cast<int>(len));
  if (type != KYV_OBJ_GUIDS) return KYV_DB_OK;
  std::string text;
  try {
    if (bytes != nullptr && len > 0)
      text.assign(static_cast<const char*>(bytes), strnlen(static_cast<const char*>(bytes), len));
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR: malloc(%d) failed: %s", static_cast<int>(len + 1), strerror(ENOMEM));
    return KYV_DB_INTERNAL;
  }
  return db_servproduce_0011(h, c, id, type, text.c_str(), text.size());
}

int db_servproduce_0011(MYSQL* h, client_data* c, int uid, uint32_t type, const char* text, size_t len) {
  LOG_AT(2, c, " call db_servproduce_0011() uid=%d, type=%u, size=%d", uid, type, static_cast<int>(len));
  if (db_query(h, c, db_fmt("DELETE FROM userguids WHERE user_id=%d", uid)) != KYV_DB_OK) return KYV_DB_ERROR;
  if (text == nullptr) return KYV_DB_OK;
  try {
    return guids_insert(h, c, uid, text, len);
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR: malloc(%d) failed: %s", static_cast<int>(len + 1), strerror(ENOMEM));
    return KYV_DB_INTERNAL;
  }
}

// ---- Client versions -----------------------------------------------------

namespace {

// The version record's update for the connection's machine and build, from
// the stored record `rec`: none when the entry is current, else the record
// and its text (two objects). `need` follows the size of the record being
// built, for the log line of a failed allocation.
int version_objects(client_data* c, std::string rec, size_t& need, std::vector<kyv_object_row>* out) {
  const int64_t now = kyv_now();
  need = rec.size() + kHwverSize;

  // Find this machine's entry; entries of other machines not updated for a
  // year go. The walk advances by each entry's own length, so a longer entry
  // from another server is stepped over whole.
  size_t off = 0, cur = std::string::npos;
  while (off + 4 <= rec.size()) {
    uint32_t len = get_u32(rec, off);
    if (len == 0) break;
    if (len < kHwverLen || len > rec.size() - off - 4) {
      log_msg(c, "ERROR: struct HWVER at %d has wrong length = %d", static_cast<int>(off), static_cast<int>(len));
      return KYV_DB_INTERNAL;
    }
    if (memcmp(rec.data() + off + kHwverKey, c->machine_key, 16) == 0) {
      cur = off;
      break;
    }
    if (static_cast<int64_t>(get_u32(rec, off + kHwverUpdate)) + kHwverKeep < now) {
      rec.erase(off, len + 4);
      continue;
    }
    off += len + 4;
  }
  if (cur == std::string::npos) {
    // Anything after the walk's end (an end mark, a stray tail) is dropped.
    rec.resize(off);
    rec.append(kHwverSize, '\0');
    put_u32(rec, off, kHwverLen);
    memcpy(rec.data() + off + kHwverKey, c->machine_key, 16);
    cur = off;
  }

  const uint32_t build = static_cast<uint32_t>(c->build);
  if (get_u32(rec, cur + kHwverBuild) == build &&
      static_cast<int64_t>(get_u32(rec, cur + kHwverUpdate)) + kHwverRecheck >= now)
    return KYV_DB_OK;
  if (get_u32(rec, cur + kHwverBuild) != build) {
    put_u32(rec, cur + kHwverBuild, build);
    put_u32(rec, cur + kHwverFirst, static_cast<uint32_t>(now));
  }
  put_u32(rec, cur + kHwverUpdate, static_cast<uint32_t>(now));

  std::string text;
  for (off = 0; off + 4 <= rec.size();) {
    uint32_t len = get_u32(rec, off);
    if (len < kHwverLen || len > rec.size() - off - 4) break;
    time_t upd = static_cast<time_t>(get_u32(rec, off + kHwverUpdate));
    struct tm tmv;
    char when[64] = "";
    if (localtime_r(&upd, &tmv) != nullptr) strftime(when, sizeof when, "%a %b %d %H:%M:%S %Y", &tmv);
    text +=
        db_fmt("hwkey='%s'\nversion=%d\nversiondate=%lld\nupdatedate=%lld\nupdatetext=%s\n",
               hex_upper(rec.data() + off + kHwverKey, 16).c_str(), static_cast<int>(get_u32(rec, off + kHwverBuild)),
               static_cast<long long>(get_u32(rec, off + kHwverFirst)), static_cast<long long>(upd), when);
    if (text.size() > kVersionTextMax) {
      text.resize(kVersionTextMax);
      break;
    }
    off += len + 4;
  }
  kyv_object_row o;
  o.hdr[KYV_H_SERVER] = static_cast<uint32_t>(kyv_conf.selfid);
  o.hdr[KYV_H_ID] = static_cast<uint32_t>(c->uid);
  o.hdr[KYV_H_TYPE] = KYV_OBJ_VERSION;
  o.hdr[KYV_H_TIME] = static_cast<uint32_t>(now);
  o.data = std::move(rec);
  o.by_server = 0;
  out->push_back(o);
  o.hdr[KYV_H_TYPE] = KYV_OBJ_VERSION_TEXT;
  o.data = std::move(text);
  out->push_back(std::move(o));
  return KYV_DB_OK;
}

// Reads the stored version record of the connection's user.
int read_version(MYSQL* h, client_data* c, std::string* rec) {
  rec->clear();
  db_result res;
  int rc = db_select(h, c, db_fmt("SELECT data FROM presentity WHERE type=%u AND id=%d", KYV_OBJ_VERSION, c->uid), &res);
  if (rc != KYV_DB_OK) return rc;
  if (res) {
    MYSQL_ROW row = mysql_fetch_row(res.get());
    unsigned long* lens = row != nullptr ? mysql_fetch_lengths(res.get()) : nullptr;
    if (row != nullptr && row[0] != nullptr && lens != nullptr) rec->assign(row[0], lens[0]);
  }
  return KYV_DB_OK;
}

int produce_version(MYSQL* h, client_data* c, size_t& need) {
  std::string rec;
  int rc = read_version(h, c, &rec);
  if (rc != KYV_DB_OK) return rc;
  std::vector<kyv_object_row> objects;
  rc = version_objects(c, std::move(rec), need, &objects);
  for (const kyv_object_row& o : objects) {
    if (rc != KYV_DB_OK) break;
    rc = DB_save_pm(h, c, o.hdr, o.data.data(), o.data.size(), o.by_server);
  }
  return rc;
}

// The session object of a login: its text and header.
int session_object(client_data* c, int uid, int serverid, uint32_t session, kyv_object_row* o) {
  // The guid is made of session x 1, 2, 5 and 9, computed without wrapping.
  const uint64_t s = session;
  try {
    o->data = db_fmt("<sid>%d</sid>\n<guid>%011llX%011llX%011llX%011llX</guid>\n", static_cast<int>(session),
                     static_cast<unsigned long long>(s), static_cast<unsigned long long>(2 * s),
                     static_cast<unsigned long long>(5 * s), static_cast<unsigned long long>(9 * s));
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR: malloc(%d) failed: %s", 1024, strerror(ENOMEM));
    return KYV_DB_INTERNAL;
  }
  const uint32_t hdr[6] = {static_cast<uint32_t>(serverid),  0, static_cast<uint32_t>(uid), KYV_OBJ_SESSION,
                           static_cast<uint32_t>(kyv_now()), 0};
  for (int i = 0; i < 6; ++i) o->hdr[i] = hdr[i];
  o->by_server = 1;
  return KYV_DB_OK;
}

// The statements of DB_online_group, as one batch: the transaction (at
// READ COMMITTED, so that keys not present take no gap locks that would
// queue other executers' logins), the online marks, the objects, the web
// side's marks, the status subscribers, the users with messages waiting,
// and the commit.
int online_script(MYSQL* h, kyv_online_row* rows, size_t count, std::string* script) {
  const int self = kyv_conf.selfid;
  std::string marks = kOnlineMarkInsert;
  std::string web = "UPDATE webuser SET is_online=0, cur_online=0, sessid='0' WHERE user_id IN (";
  // The status subscribers: one list of the statuses' ids and one of their
  // types. The rows it gives are a superset of each status's own (an id of
  // one status with a type of another); take_online_results matches each
  // row to its status exactly. A list keeps the statement's cost per login
  // flat as the group grows, where a term per login would not.
  std::string subs =
      db_fmt("SELECT s.id, s.type, s.kyvid FROM subscribers s JOIN user_online u ON u.user_id=s.kyvid"
             " WHERE u.server_id=%d AND s.id IN (",
             self);
  std::vector<int> ids;
  std::vector<uint32_t> types;
  bool any_group = false;
  std::string waiting = "SELECT DISTINCT kyvid FROM ipm FORCE INDEX (ipm_waiting) WHERE isnew=1 AND kyvid IN (";
  std::vector<kyv_object_row> objects;
  for (size_t i = 0; i < count; ++i) {
    kyv_online_row& r = rows[i];
    client_data* c = r.c;
    const char* sep = i == 0 ? "" : ",";
    marks += db_fmt("%s(%d, %u, 0, %d)", sep, c->uid, c->rnd, self);
    web += db_fmt("%s%d", sep, c->uid);
    waiting += db_fmt("%s%d", sep, c->uid);
    const int id = static_cast<int32_t>(r.hdr[KYV_H_ID]);
    const uint32_t type = r.hdr[KYV_H_TYPE];
    ids.push_back(id);
    // A status of group 0 reaches the subscribers of every status type.
    if (type == 1) any_group = true;
    else types.push_back(type);

    kyv_object_row o;
    int rc = session_object(c, c->uid, self, c->rnd, &o);
    if (rc != KYV_DB_OK) return rc;
    objects.push_back(std::move(o));
    kyv_object_row st;
    for (int k = 0; k < 6; ++k) st.hdr[k] = r.hdr[k];
    st.data.assign(r.data, r.len);
    st.by_server = 1;
    objects.push_back(std::move(st));
    std::string stored;
    if (c->version_read) {
      stored = c->version_rec;
    } else {
      rc = read_version(h, c, &stored);
      if (rc != KYV_DB_OK) return rc;
    }
    // A damaged version record is logged and left as it is: the login
    // does not fail for it.
    size_t need = kHwverSize;
    version_objects(c, std::move(stored), need, &objects);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  for (size_t i = 0; i < ids.size(); ++i) subs += db_fmt("%s%d", i == 0 ? "" : ",", ids[i]);
  subs += ") AND (";
  if (any_group) subs += "(s.type & 255)=1";
  if (!types.empty()) {
    std::sort(types.begin(), types.end());
    types.erase(std::unique(types.begin(), types.end()), types.end());
    subs += any_group ? " OR s.type IN (" : "s.type IN (";
    for (size_t i = 0; i < types.size(); ++i) subs += db_fmt("%s%u", i == 0 ? "" : ",", types[i]);
    subs += ")";
  }
  // A web session's mark is cleared only where one is set: a row already
  // clear is neither rewritten nor kept locked to the commit.
  *script = "SET TRANSACTION ISOLATION LEVEL READ COMMITTED;START TRANSACTION;" + marks + kOnlineMarkUpdate + ";" +
            db_objects_sql(h, objects.data(), objects.size()) + ";" + web +
            ") AND (is_online<>0 OR cur_online<>0 OR sessid<>'0');" + subs + ");" + waiting + ");COMMIT";
  return KYV_DB_OK;
}

// The result sets of the batch: 5 the subscribers, 6 the users with
// messages waiting.
constexpr size_t kOnlineSets = 8;
constexpr size_t kOnlineSubscribers = 5;
constexpr size_t kOnlineWaiting = 6;

void take_online_results(const std::vector<db_result>& sets, size_t base, kyv_online_row* rows, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    rows[i].receivers.clear();
    rows[i].waiting = false;
  }
  if (MYSQL_RES* res = sets[base + kOnlineSubscribers].get()) {
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
      const int id = static_cast<int>(db_field_int64(row[0]));
      const uint32_t type = static_cast<uint32_t>(db_field_int64(row[1]));
      const int kyvid = static_cast<int>(db_field_int64(row[2]));
      for (size_t i = 0; i < count; ++i) {
        const uint32_t want = rows[i].hdr[KYV_H_TYPE];
        if (static_cast<int32_t>(rows[i].hdr[KYV_H_ID]) != id) continue;
        if (want == 1 ? (type & 255) == 1 : type == want) rows[i].receivers.push_back(kyvid);
      }
    }
  }
  for (size_t i = 0; i < count; ++i) {
    std::vector<int>& v = rows[i].receivers;
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
  }
  if (MYSQL_RES* res = sets[base + kOnlineWaiting].get()) {
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
      const int kyvid = static_cast<int>(db_field_int64(row[0]));
      for (size_t i = 0; i < count; ++i)
        if (rows[i].c->uid == kyvid) rows[i].waiting = true;
    }
  }
}

}  // namespace

namespace {

// Runs a batch that ends in the transaction of logins coming online and
// hands its `expected` results to `take` (db_run_batch_retried: rolled back
// on a failure, rerun after a deadlock or lock-wait time-out). `what` names
// the transaction in the log.
int run_online_batch(MYSQL* h, client_data* c0, const std::string& script, size_t expected, const char* what,
                     const std::function<void(std::vector<db_result>&)>& take) {
  std::vector<db_result> sets;
  int rc = db_run_batch_retried(h, c0, script, script, expected, what, &sets);
  if (rc == KYV_DB_OK) take(sets);
  return rc;
}

}  // namespace

int DB_online_group(MYSQL* h, kyv_online_row* rows, size_t count) {
  if (count == 0) return KYV_DB_OK;
  client_data* c0 = rows[0].c;
  LOG_AT(2, c0, " call DB_online_group() count=%d", static_cast<int>(count));
  try {
    std::string script;
    int rc = online_script(h, rows, count, &script);
    if (rc != KYV_DB_OK) return rc;
    return run_online_batch(h, c0, script, kOnlineSets, "of logins coming online",
                            [&](std::vector<db_result>& sets) { take_online_results(sets, 0, rows, count); });
  } catch (const std::bad_alloc&) {
    log_msg(c0, "ERROR: malloc(%d) failed: %s", static_cast<int>(count * 1024), strerror(ENOMEM));
    return KYV_DB_INTERNAL;
  }
}

int DB_login_online_group(MYSQL* h, kyv_login_read* logins, size_t nlogins, kyv_online_row* rows, size_t nrows) {
  if (nlogins == 0) return DB_online_group(h, rows, nrows);
  if (nrows == 0) return DB_get_logins(h, logins, nlogins);
  client_data* c0 = rows[0].c;
  LOG_AT(2, c0, " call DB_login_online_group() logins=%d, online=%d", static_cast<int>(nlogins),
         static_cast<int>(nrows));
  try {
    // The read comes first, in a transaction of its own (autocommit), so
    // the isolation level chosen for the next transaction is the online
    // transaction's.
    std::string script;
    int rc = logins_select(logins, nlogins, &script);
    if (rc != KYV_DB_OK) return rc;
    script += ";";
    std::string online;
    rc = online_script(h, rows, nrows, &online);
    if (rc != KYV_DB_OK) return rc;
    script += online;
    return run_online_batch(h, c0, script, 1 + kOnlineSets, "of account reads and logins coming online", [&](std::vector<db_result>& sets) {
      take_logins(sets[0].get(), logins, nlogins);
      take_online_results(sets, 1, rows, nrows);
    });
  } catch (const std::bad_alloc&) {
    log_msg(c0, "ERROR: malloc(%d) failed: %s", static_cast<int>((nlogins + nrows) * 1024), strerror(ENOMEM));
    return KYV_DB_INTERNAL;
  }
}

int DB_produce_user_version(MYSQL* h, client_data* c) {
  LOG_AT(2, c, " call DB_produce_user_version() uid=%d, version=%d", c->uid, c->build);
  size_t need = kHwverSize;
  try {
    return produce_version(h, c, need);
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR: malloc(%d) failed: %s", static_cast<int>(need), strerror(ENOMEM));
    return KYV_DB_INTERNAL;
  }
}
