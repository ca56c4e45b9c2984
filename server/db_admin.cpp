// Administrative records: the accounts, rights, information rights, type
// groups, allowed client versions and peer servers that the dispatch daemon
// sets through C_ADMINMSG, and that peer servers pass on by replication.
// Runs on executer threads, each over its own connection.
//
// Every record is checked whole before anything is read from it, and every
// value reaches a statement as a decimal number or an escaped literal.
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "protocol/admin_records.h"
#include "protocol/crypto.h"
#include "protocol/wire.h"
#include "server/client_data.h"
#include "server/db.h"
#include "server/log.h"

namespace {

constexpr uint32_t kRightsBits = 0x7FFFFFFF;  // the sign bit marks a block, it is no right of its own
constexpr uint32_t kInfoTypeMax = 32767;      // information types of a rights pair
constexpr size_t kTypesPerInsert = 500;       // member rows per INSERT of a type group

// The bits of `word` below the sign bit that `sender` lacks.
uint32_t rights_beyond(int sender, uint32_t word) { return word & kRightsBits & ~static_cast<uint32_t>(sender); }

// A replication connection (rights 0x7FFFFFFF) holds every right.
bool holds_every_right(int sender) { return (static_cast<uint32_t>(sender) & kRightsBits) == kRightsBits; }

// Host text as it may stand in a log line: control bytes become '?', so a
// record cannot forge lines of its own.
std::string log_safe(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';
  return out;
}

std::string hex_upper(const uint8_t* p, size_t len) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(len * 2);
  for (size_t i = 0; i < len; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// A password reset or a rights change reaches only users whose present
// rights the sender holds too: otherwise an account with fewer rights could
// take over (or lock out) one with more. A user without a row has rights 0.
// 0, -3 or -21.
int check_target_rights(MYSQL* h, const client_data* c, int sender, int uid, const char* what) {
  if (holds_every_right(sender)) return KYV_DB_OK;
  int64_t current = 0;
  bool found = false;
  int rc = db_query_int64(h, c, db_fmt("SELECT right_ FROM userright WHERE kyvid=%d", uid), &current, &found);
  if (rc != KYV_DB_OK) return rc;
  const uint32_t word = static_cast<uint32_t>(current);
  if (rights_beyond(sender, word) != 0) {
    log_msg(c, "ERROR_ADMIN: %s kyvid=%i, user's right(%x) more than self have(%x)", what, uid, word,
            static_cast<uint32_t>(sender));
    return KYV_DB_NOPERM;
  }
  return KYV_DB_OK;
}

int apply_userpasswd(MYSQL* h, const client_data* c, int sender, int uid, const uint8_t* data, size_t len) {
  if (len != KYV_ADMIN_PASSWD_LEN) {
    log_msg(c, "ERROR_ADMIN: R_USERPASSWD kyvid=%i, wrong record length", uid);
    return KYV_DB_ADMIN_RECORD;
  }
  int rc = check_target_rights(h, c, sender, uid, "R_USERPASSWD");
  if (rc != KYV_DB_OK) return rc;
  // The login digest: MD5 over the user id (little-endian) and the
  // credential's MD5 that the record carries.
  uint8_t in[20];
  for (int i = 0; i < 4; ++i) in[i] = static_cast<uint8_t>(static_cast<uint32_t>(uid) >> (8 * i));
  memcpy(in + 4, data, 16);
  uint8_t digest[16];
  kyv_md5(in, sizeof in, digest);
  rc = DB_set_userpasswd(h, c, uid, digest);
  if (rc != KYV_DB_OK) return rc;
  log_msg(c, "ADMIN: R_USERPASSWD kyvid=%i, ok", uid);
  return KYV_DB_OK;
}

int apply_userright(MYSQL* h, const client_data* c, int sender, int uid, const uint8_t* data, size_t len) {
  if (len != KYV_ADMIN_RIGHT_LEN) {
    log_msg(c, "ERROR_ADMIN: R_USERRIGHT kyvid=%i, wrong record length", uid);
    return KYV_DB_ADMIN_RECORD;
  }
  const uint32_t word = kyv_get_u32(data);
  if (rights_beyond(sender, word) != 0) {
    log_msg(c, "ERROR_ADMIN: R_USERRIGHT kyvid=%i, attemt to set right(%x) more than self have(%x)", uid, word,
            static_cast<uint32_t>(sender));
    return KYV_DB_NOPERM;
  }
  int rc = check_target_rights(h, c, sender, uid, "R_USERRIGHT");
  if (rc != KYV_DB_OK) return rc;
  const int rights = static_cast<int>(word);
  rc = DB_set_userright(h, c, uid, rights);
  if (rc != KYV_DB_OK) return rc;
  log_msg(c, "ADMIN: R_USERRIGHT kyvid=%i set to %x, ok", uid, word);
  if (rights < 0) {
    rc = DB_block_user(h, c, uid);
    if (rc != KYV_DB_OK) return rc;
    log_msg(c, "ADMIN: R_USERRIGHT kyvid=%i blocked, ok", uid);
  }
  return KYV_DB_OK;
}

int apply_serverinfo(MYSQL* h, const client_data* c, int serverid, const uint8_t* data, size_t len) {
  if (len < KYV_ADMIN_SERVERINFO_MIN) {
    log_msg(c, "ERROR_ADMIN: R_SERVERINFO serverid=%i, wrong record length", serverid);
    return KYV_DB_ADMIN_RECORD;
  }
  // The host ends at its first zero byte or where the port begins.
  const size_t host_part = len - 4;
  const auto* text = reinterpret_cast<const char*>(data);
  const std::string_view host(text, strnlen(text, host_part));
  if (host.size() > KYV_ADMIN_HOST_MAX) {
    log_msg(c, "ERROR_ADMIN: R_SERVERINFO serverid=%i, host text of %d bytes is too long", serverid,
            static_cast<int>(host.size()));
    return KYV_DB_ADMIN_RECORD;
  }
  const int port = static_cast<int>(kyv_get_u32(data + host_part));
  int rc = DB_set_server(h, c, serverid, host, port);
  if (rc == KYV_DB_OK) rc = db_peers_refresh(h, c);
  if (rc != KYV_DB_OK) return rc;
  log_msg(c, "ADMIN: R_SERVERINFO serverid=%i, host=%s, port=%i, ok", serverid, log_safe(host).c_str(), port);
  return KYV_DB_OK;
}

int apply_inforight(MYSQL* h, const client_data* c, int uid, const uint8_t* data, size_t len) {
  if (len % 8 != 0) {
    log_msg(c, "ERROR_ADMIN: R_USERINFOMSGR kyvid=%i, wrong record length", uid);
    return KYV_DB_ADMIN_RECORD;
  }
  std::vector<kyv_admin_pair> pairs(len / 8);
  for (size_t i = 0; i < pairs.size(); ++i) {
    pairs[i].type = kyv_get_u32(data + 8 * i);
    pairs[i].right = static_cast<int32_t>(kyv_get_u32(data + 8 * i + 4));
  }
  int rc = DB_set_inforight(h, c, uid, pairs.data(), pairs.size());
  if (rc != KYV_DB_OK) return rc;
  log_msg(c, "ADMIN: R_USERINFOMSGR kyvid=%i, count = %i, ok", uid, static_cast<int>(pairs.size()));
  return KYV_DB_OK;
}

int apply_typegroup(MYSQL* h, const client_data* c, int group, const uint8_t* data, size_t len) {
  if (len % 4 != 0) {
    log_msg(c, "ERROR_ADMIN: R_TYPEGROUP typegroup=%i, wrong record length", group);
    return KYV_DB_ADMIN_RECORD;
  }
  std::vector<uint32_t> types(len / 4);
  for (size_t i = 0; i < types.size(); ++i) types[i] = kyv_get_u32(data + 4 * i);
  int rc = DB_set_typegroup(h, c, group, types.data(), types.size());
  if (rc != KYV_DB_OK) return rc;
  log_msg(c, "ADMIN: R_TYPEGROUP typegroup=%i, typecount=%i, ok", group, static_cast<int>(types.size()));
  return KYV_DB_OK;
}

int apply_userversion(MYSQL* h, const client_data* c, int version, size_t len) {
  // Data after the header is not expected, but it does not stop the record.
  if (len != 0) log_msg(c, "WARNING_ADMIN: R_USERVERSION version=%i, wrong record length", version);
  int rc = DB_set_userversion(h, c, version);
  if (rc != KYV_DB_OK) return rc;
  log_msg(c, "ADMIN: R_USERVERSION version=%i", version);
  return KYV_DB_OK;
}

int apply_record(int sender, const uint8_t* rec, size_t rec_len, MYSQL* h, const client_data* c) {
  if (rec == nullptr || rec_len < KYV_ADMIN_HEADER || kyv_get_u32(rec) != rec_len - 4) {
    log_msg(c, "ERROR_ADMIN: WRONG RECORD length=%d", static_cast<int>(rec_len));
    return KYV_DB_ADMIN_RECORD;
  }
  const uint32_t type = kyv_get_u32(rec + 4);
  const int id = static_cast<int>(kyv_get_u32(rec + 8));
  const uint8_t* data = rec + KYV_ADMIN_HEADER;
  const size_t len = rec_len - KYV_ADMIN_HEADER;
  switch (type) {
    case R_USERPASSWD:
      return apply_userpasswd(h, c, sender, id, data, len);
    case R_USERRIGHT:
      return apply_userright(h, c, sender, id, data, len);
    case R_SERVERINFO:
      return apply_serverinfo(h, c, id, data, len);
    case R_SETAUTOCONF:
      log_msg(c, "ADMIN: R_SETAUTOCONF depricated");
      return KYV_DB_OK;
    case R_USERINFOMSGR:
      return apply_inforight(h, c, id, data, len);
    case R_TYPEGROUP:
      return apply_typegroup(h, c, id, data, len);
    case R_REPLICATE:
      log_msg(c, "ADMIN: R_REPLICATE depricated");
      return KYV_DB_OK;
    case R_REPLCONF:
      log_msg(c, "ADMIN: R_REPLCONF depricated");
      return KYV_DB_OK;
    case R_USERVERSION:
      return apply_userversion(h, c, id, len);
    case R_AUTOCONF:
      log_msg(c, "ADMIN: R_AUTOCONF depricated");
      return KYV_DB_OK;
    default:
      log_msg(c, "ERROR_ADMIN: WRONG RECORD type=%u", type);
      return KYV_DB_ADMIN_RECORD;
  }
}

}  // namespace

// ---- The walk over a body ------------------------------------------------

int exec_admin_msg(MYSQL* h, const client_data* c, const uint8_t* body, size_t* size, int* count, int sender_rights) {
  if (size == nullptr) return KYV_DB_INTERNAL;
  const size_t total = *size;
  *size = 0;
  if (count == nullptr) return KYV_DB_INTERNAL;
  *count = 0;
  LOG_AT(2, c, " call exec_admin_msg() size=%d", static_cast<int>(total));
  if (body == nullptr || total < KYV_ADMIN_BODY_MIN) return KYV_DB_INTERNAL;
  size_t off = 0;
  while (off < total) {
    const size_t left = total - off;
    // The header must be there before it is read, and the record must end
    // inside the body.
    if (left < KYV_ADMIN_HEADER || kyv_get_u32(body + off) > left - 4) {
      log_msg(c, "ERROR_ADMIN: record at %d runs past the body of %d bytes", static_cast<int>(off),
              static_cast<int>(total));
      return KYV_DB_ADMIN_RECORD;
    }
    const size_t rec_len = static_cast<size_t>(kyv_get_u32(body + off)) + 4;
    int rc = exec_admin_record(sender_rights, body + off, rec_len, h, c);
    if (rc < 0) return rc;
    ++*count;
    off += rec_len;
    *size = off;
  }
  return KYV_DB_OK;
}

int exec_admin_record(int sender_rights, const uint8_t* rec, size_t rec_len, MYSQL* h, const client_data* c) {
  try {
    return apply_record(sender_rights, rec, rec_len, h, c);
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR: malloc(%d) failed: %s", static_cast<int>(rec_len), strerror(ENOMEM));
    return KYV_DB_INTERNAL;
  }
}

// ---- Table writes --------------------------------------------------------

int DB_set_userpasswd(MYSQL* h, const client_data* c, int uid, const uint8_t digest[16]) {
  LOG_AT(2, c, " call DB_set_userpasswd() uid=%d", uid);
  const std::string hex = hex_upper(digest, 16);
  const char* fmt =
      "INSERT INTO userright (kyvid, pass, right_) VALUES (%d, '%s', 0) ON DUPLICATE KEY UPDATE pass=VALUES(pass)";
  return db_query_redacted(h, c, db_fmt(fmt, uid, hex.c_str()), db_fmt(fmt, uid, "<hidden>"));
}

int DB_set_userright(MYSQL* h, const client_data* c, int uid, int rights) {
  LOG_AT(2, c, " call DB_set_userright() uid=%d, rights=%x", uid, static_cast<uint32_t>(rights));
  return db_query(h, c, db_fmt("UPDATE userright SET right_=%d WHERE kyvid=%d", rights, uid));
}

int DB_block_user(MYSQL* h, const client_data* c, int uid) {
  LOG_AT(2, c, " call DB_block_user() uid=%d", uid);
  return db_query(h, c, db_fmt("DELETE FROM presentity WHERE id=%d AND (type & 255) <> 0", uid));
}

int DB_set_server(MYSQL* h, const client_data* c, int serverid, std::string_view host, int port) {
  LOG_AT(2, c, " call DB_set_server() serverid=%d, port=%d", serverid, port);
  if (host.size() > KYV_ADMIN_HOST_MAX) return KYV_DB_ADMIN_RECORD;
  return db_query(h, c,
                  db_fmt("REPLACE INTO serverinfo (serverid, ip, port, active) VALUES (%d, '", serverid) +
                      db_escape(h, host) + db_fmt("', %d, %d)", port, port > 0 ? 1 : 0));
}

int DB_set_inforight(MYSQL* h, const client_data* c, int uid, const kyv_admin_pair* pairs, size_t count) {
  LOG_AT(2, c, " call DB_set_inforight() uid=%d, count=%d", uid, static_cast<int>(count));
  for (size_t i = 0; i < count; ++i) {
    const kyv_admin_pair& p = pairs[i];
    if (p.type > kInfoTypeMax) {
      log_msg(c, "ERROR_ADMIN: R_USERINFOMSGR kyvid=%i, wrong type %u", uid, p.type);
      return KYV_DB_BADINFOTYPE;
    }
    const int type = static_cast<int>(p.type);
    int rc;
    if (p.right == 0)
      rc = db_query(h, c, db_fmt("DELETE FROM userinfomsgr WHERE kyvid=%d AND type=%d", uid, type));
    else
      rc = db_query(h, c,
                    db_fmt("INSERT INTO userinfomsgr (kyvid, type, right_, msgcount) VALUES (%d, %d, %d, 0)"
                           " ON DUPLICATE KEY UPDATE right_=VALUES(right_), msgcount=0",
                           uid, type, static_cast<int>(p.right)));
    if (rc != KYV_DB_OK) return rc;
  }
  return KYV_DB_OK;
}

int DB_set_typegroup(MYSQL* h, const client_data* c, int group, const uint32_t* types, size_t count) {
  LOG_AT(2, c, " call DB_set_typegroup() typegroup=%d, count=%d", group, static_cast<int>(count));
  // Readers of the group see the old members or the new ones, never a part.
  return db_transaction(h, c, "of a type group", [&] {
    int rc = db_query(h, c, db_fmt("DELETE FROM typegroup WHERE typegroup=%d", group));
    for (size_t at = 0; rc == KYV_DB_OK && at < count; at += kTypesPerInsert) {
      std::string stmt = "INSERT INTO typegroup (typegroup, type) VALUES ";
      const size_t end = count - at < kTypesPerInsert ? count : at + kTypesPerInsert;
      for (size_t i = at; i < end; ++i)
        stmt += db_fmt("%s(%d, %d)", i == at ? "" : ",", group, static_cast<int>(types[i]));
      rc = db_query(h, c, stmt);
    }
    return rc;
  });
}

int DB_set_userversion(MYSQL* h, const client_data* c, int version) {
  LOG_AT(2, c, " call DB_set_userversion() version=%d", version);
  const long long v = version;
  int rc = db_query(h, c, db_fmt("DELETE FROM userversion WHERE version IN (%lld, %lld)", v, -v));
  if (rc != KYV_DB_OK || version <= 0) return rc;
  return db_query(h, c, db_fmt("INSERT INTO userversion (version) VALUES (%d)", version));
}
