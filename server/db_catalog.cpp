// The server's copy of the catalogue: catalogue messages of the configured
// groups are applied to the tables elements and indexes, and C_GETCATALOGUE
// and C_GETCATALOGUE2 are answered from them with update records of the
// same format the catalogue messages carry. Runs on executer threads, each
// over its own connection.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "protocol/commands.h"
#include "protocol/wire.h"
#include "server/client_data.h"
#include "server/db.h"
#include "server/log.h"
#include "server/server.h"

namespace {

// Title word of a catalogue message: class 40, format mark 0x0101; with 100
// in bits 16-23 the message carries 16 further header bytes.
constexpr uint32_t kCatTitle = 0x28000101;
constexpr uint32_t kCatTitleLong = 0x28640101;
constexpr size_t kTitleSize = 4;
constexpr size_t kLongHeaderExtra = 16;

// Update records: 4-byte header (operation, table, 16-bit body length).
enum : int { kOpAdd = 1, kOpModify = 2, kOpDelete = 3 };
enum : int { kTableElement = 2, kTableLink = 3 };
constexpr size_t kRecHeader = 4;
constexpr size_t kElementFixed = 16;  // element id, catalogue id, name length, content length
constexpr size_t kElementKey = 8;     // element id, catalogue id
constexpr size_t kLinkBody = 20;      // five values
constexpr size_t kAnswerLinkBody = 28;
constexpr size_t kDeletedBody = 20;
constexpr size_t kRecBodyMax = 0xFFFF;  // what the 16-bit length can say

constexpr int kNameMax = 255;
constexpr int kContentMax = 524287;
// The walk over a message needs more than this many bytes for a record.
constexpr size_t kWalkMin = 20;

// Answers: a body holds at most this many bytes unless one element alone
// needs more; an element is let in with a margin, links with a larger one.
constexpr size_t kAnswerBodyMax = 65520;
constexpr size_t kElementMargin = 48;
constexpr size_t kLinkMargin = 60;
constexpr uint32_t kAnswerType = 10;

// A connection being finished takes no further work.
bool finishing(const client_data* c) { return c->cmd == C_FINISH; }

void put_header(std::string& out, int op, int table, size_t body_len) {
  out += static_cast<char>(op);
  out += static_cast<char>(table);
  out += static_cast<char>(body_len & 0xFF);
  out += static_cast<char>((body_len >> 8) & 0xFF);
}

int32_t get_i32(const char* p) { return static_cast<int32_t>(kyv_get_u32(p)); }

// ---- Answers ---------------------------------------------------------------

// The answer being built: bodies go to the reply buffer as records, each
// starting with the title word.
class cat_answer {
 public:
  explicit cat_answer(client_data* c) : c_(c) { body_ = title(); }

  bool has_records() const { return body_.size() > kTitleSize; }
  size_t size() const { return body_.size(); }
  std::string& body() { return body_; }

  // Sends the body off when it holds records and `more` bytes would bring
  // it past `limit`. 0 or the code of msgbuf_add.
  int make_room(size_t more, size_t limit) {
    if (!has_records() || body_.size() + more <= limit) return KYV_DB_OK;
    return flush();
  }

  // Adds the body as one answer record and begins a new one.
  int flush() {
    const uint32_t w[6] = {c_->ref1, c_->ref2, 0, kAnswerType, static_cast<uint32_t>(kyv_now()), 0};
    int rc = msgbuf_add(&c_->reply, w, body_.data(), static_cast<uint32_t>(body_.size()));
    body_ = title();
    return rc;
  }

 private:
  static std::string title() {
    std::string t;
    t.reserve(kAnswerBodyMax);
    kyv_put_u32(t, kCatTitle);
    return t;
  }

  client_data* c_;
  std::string body_;
};

void put_link(std::string& out, int32_t e1, int32_t c1, int32_t e2, int32_t c2, int32_t tag, int32_t type,
              bool deleted) {
  put_header(out, kOpAdd, kTableLink, kAnswerLinkBody);
  for (int32_t v : {e1, c1, e2, c2, tag, type, 0}) kyv_put_u32(out, static_cast<uint32_t>(v));
  if (!deleted) return;
  put_header(out, kOpDelete, kTableLink, kLinkBody);
  for (int32_t v : {e1, c1, e2, c2, tag}) kyv_put_u32(out, static_cast<uint32_t>(v));
}

// The element record of (E, C), and its deleted record for a deleted
// element. An element too large for the record's 16-bit length is left out
// with a warning: the asker would misread it.
int answer_element(MYSQL* h, client_data* c, cat_answer* a, const kyv_cat_item& it) {
  const int32_t el = static_cast<int32_t>(it.el_id), cat = static_cast<int32_t>(it.cat_id);
  std::string sql = db_fmt(
      "SELECT el_name, el_content, OCTET_LENGTH(el_name), OCTET_LENGTH(el_content), el_deletestatus FROM elements"
      " WHERE el_id=%d AND cat_id=%d",
      el, cat);
  if (it.date > 0) sql += db_fmt(" AND el_date>%u", it.date);
  db_result res;
  int rc = db_select(h, c, sql, &res);
  if (rc != KYV_DB_OK) return rc;
  MYSQL_ROW row = res ? mysql_fetch_row(res.get()) : nullptr;
  if (row == nullptr) return KYV_DB_OK;
  const std::string_view name = db_field_bytes(res.get(), row, 0);
  const std::string_view content = db_field_bytes(res.get(), row, 1);
  const bool deleted = db_field_int64(row[4]) > 0;
  const size_t body_len = kElementFixed + name.size() + content.size();
  if (body_len > kRecBodyMax) {
    log_msg(c, "WARNING: element %d:%d too large for a catalogue record (%d bytes), left out", el, cat,
            static_cast<int>(body_len));
    return KYV_DB_OK;
  }
  const size_t need = kRecHeader + body_len + (deleted ? kRecHeader + kDeletedBody : 0);
  rc = a->make_room(need + kElementMargin, kAnswerBodyMax);
  if (rc != 0) return rc;
  std::string& b = a->body();
  b.reserve(b.size() + need);
  put_header(b, kOpAdd, kTableElement, body_len);
  for (int32_t v : {el, cat, static_cast<int32_t>(name.size()), static_cast<int32_t>(content.size())})
    kyv_put_u32(b, static_cast<uint32_t>(v));
  b.append(name.data(), name.size());
  b.append(content.data(), content.size());
  if (deleted) {
    put_header(b, kOpDelete, kTableElement, kDeletedBody);
    kyv_put_u32(b, static_cast<uint32_t>(el));
    kyv_put_u32(b, static_cast<uint32_t>(cat));
    b.append(12, '\0');
  }
  return KYV_DB_OK;
}

// The first link of (E, C) on one side: below it (the element is the
// parent) or above it (the element is the child).
int answer_link(MYSQL* h, client_data* c, cat_answer* a, const kyv_cat_item& it, bool below) {
  const int32_t el = static_cast<int32_t>(it.el_id), cat = static_cast<int32_t>(it.cat_id);
  std::string sql =
      below ? db_fmt(
                  "SELECT el_id2, cat_id2, index_tag, type, index_deletestatus FROM `indexes`"
                  " WHERE el_id1=%d AND cat_id1=%d",
                  el, cat)
            : db_fmt(
                  "SELECT el_id1, cat_id1, index_tag, type, index_deletestatus FROM `indexes`"
                  " WHERE el_id2=%d AND cat_id2=%d",
                  el, cat);
  if (it.date > 0) sql += db_fmt(" AND index_date>%u", it.date);
  sql += below ? " ORDER BY el_id2, cat_id2, index_tag LIMIT 1" : " ORDER BY el_id1, cat_id1, index_tag LIMIT 1";
  db_result res;
  int rc = db_select(h, c, sql, &res);
  if (rc != KYV_DB_OK) return rc;
  MYSQL_ROW row = res ? mysql_fetch_row(res.get()) : nullptr;
  if (row == nullptr) return KYV_DB_OK;
  const int32_t other_el = static_cast<int32_t>(db_field_int64(row[0]));
  const int32_t other_cat = static_cast<int32_t>(db_field_int64(row[1]));
  if (other_el == 0 || other_cat == 0) return KYV_DB_OK;
  const int32_t tag = static_cast<int32_t>(db_field_int64(row[2]));
  const int32_t type = static_cast<int32_t>(db_field_int64(row[3]));
  const bool deleted = db_field_int64(row[4]) > 0;
  const size_t need = kRecHeader + kAnswerLinkBody + (deleted ? kRecHeader + kLinkBody : 0);
  rc = a->make_room(need, kAnswerBodyMax - kLinkMargin);
  if (rc != 0) return rc;
  if (below)
    put_link(a->body(), el, cat, other_el, other_cat, tag, type, deleted);
  else
    put_link(a->body(), other_el, other_cat, el, cat, tag, type, deleted);
  return KYV_DB_OK;
}

int getcatalogue(MYSQL* h, client_data* c, const kyv_cat_item* items, size_t count, bool with_links) {
  cat_answer a(c);
  for (size_t i = 0; i < count; ++i) {
    if (finishing(c)) return KYV_DB_FINISHING;
    int rc = answer_element(h, c, &a, items[i]);
    if (rc == KYV_DB_OK && with_links) rc = answer_link(h, c, &a, items[i], true);
    if (rc == KYV_DB_OK && with_links) rc = answer_link(h, c, &a, items[i], false);
    if (rc != KYV_DB_OK) return rc;
  }
  // The last body goes too, also with the title word alone.
  return a.flush();
}

// ---- Applying a catalogue message -----------------------------------------

bool group_configured(int group) {
  for (int g : kyv_conf.kyvadtypes) {
    if (g <= 0) break;  // the list ends at its first value of 0 or below
    if (g == group) return true;
  }
  return false;
}

// Applies one record (header already read, body within the message). 0
// also for a record skipped; -21.
int apply_record(MYSQL* h, int op, int table, const char* p, size_t len, int group, uint32_t time) {
  if (op < kOpAdd || op > kOpDelete) return KYV_DB_OK;
  if (table == kTableElement && op != kOpDelete) {
    if (len < kElementFixed) {
      log_msg(nullptr, "WARNING: wrong element record length: %d, Skip record", static_cast<int>(len));
      return KYV_DB_OK;
    }
    const int32_t el = get_i32(p), cat = get_i32(p + 4), nl = get_i32(p + 8), cl = get_i32(p + 12);
    const int64_t room = static_cast<int64_t>(len) - static_cast<int64_t>(kElementFixed);
    if (nl < 0 || nl > kNameMax || nl > room) {
      log_msg(nullptr, "WARNING: wrong element name length: %d, Skip record", nl);
      return KYV_DB_OK;
    }
    if (cl < 0 || cl > kContentMax || cl > room - nl) {
      log_msg(nullptr, "WARNING: wrong element content length: %d, Skip record", cl);
      return KYV_DB_OK;
    }
    const char* name = p + kElementFixed;
    const std::string sql =
        db_fmt("REPLACE INTO elements (el_id, cat_id, el_name, el_content, el_deletestatus, type, el_date)"
               " VALUES (%d, %d, '",
               el, cat) +
        db_escape(h, name, static_cast<size_t>(nl)) + "', '" + db_escape(h, name + nl, static_cast<size_t>(cl)) +
        db_fmt("', 0, %d, %u)", group, time);
    return db_query(h, nullptr, sql);
  }
  if (table == kTableElement) {
    if (len < kElementKey) {
      log_msg(nullptr, "WARNING: wrong element record length: %d, Skip record", static_cast<int>(len));
      return KYV_DB_OK;
    }
    return db_query(h, nullptr,
                    db_fmt("UPDATE elements SET el_deletestatus=1, el_date=%u, type=%d WHERE el_id=%d AND cat_id=%d",
                           time, group, get_i32(p), get_i32(p + 4)));
  }
  if (table == kTableLink) {
    if (len < kLinkBody) {
      log_msg(nullptr, "WARNING: wrong link record length: %d, Skip record", static_cast<int>(len));
      return KYV_DB_OK;
    }
    const int32_t e1 = get_i32(p), c1 = get_i32(p + 4), e2 = get_i32(p + 8), c2 = get_i32(p + 12),
                  tag = get_i32(p + 16);
    if (op != kOpDelete)
      return db_query(h, nullptr,
                      db_fmt("REPLACE INTO `indexes` (el_id1, cat_id1, el_id2, cat_id2, index_tag, type,"
                             " index_deletestatus, index_date) VALUES (%d, %d, %d, %d, %d, %d, 0, %u)",
                             e1, c1, e2, c2, tag, group, time));
    return db_query(h, nullptr,
                    db_fmt("UPDATE `indexes` SET index_deletestatus=1, index_date=%u, type=%d WHERE el_id1=%d AND"
                           " cat_id1=%d AND el_id2=%d AND cat_id2=%d AND index_tag=%d",
                           time, group, e1, c1, e2, c2, tag));
  }
  return KYV_DB_OK;  // catalogue records and unknown tables
}

int make_catalogue(const char* body, MYSQL* h, int group, uint32_t time, size_t len) {
  if (len < kTitleSize) return KYV_DB_OK;
  size_t at = kTitleSize;
  if (kyv_get_u32(body) == kCatTitleLong) at += kLongHeaderExtra;
  if (len <= at || len - at <= kWalkMin) return KYV_DB_OK;
  // The connection keeps cp1251 across reconnects (chosen before
  // connecting); it is said once more here, before the first write.
  if (db_set_names(h) != KYV_DB_OK) return KYV_DB_ERROR;
  size_t left = len - at;
  while (left > kWalkMin) {
    const char* p = body + at;
    const int op = static_cast<signed char>(p[0]);
    const int table = static_cast<signed char>(p[1]);
    const int blen = static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned char>(p[2]) |
                                                                static_cast<unsigned char>(p[3]) << 8));
    // A negative length would walk backwards; a record running past the
    // message is not applied. Either ends the walk.
    if (blen < 0 || kRecHeader + static_cast<size_t>(blen) > left) break;
    int rc = apply_record(h, op, table, p + kRecHeader, static_cast<size_t>(blen), group, time);
    if (rc != KYV_DB_OK) return rc;
    at += kRecHeader + static_cast<size_t>(blen);
    left -= kRecHeader + static_cast<size_t>(blen);
  }
  return KYV_DB_OK;
}

}  // namespace

int DB_getcatalogue(MYSQL* h, client_data* c, const kyv_cat_item* items, size_t count, bool with_links) {
  LOG_AT(2, c, " call DB_getcatalogue() uid=%d, count=%d, links=%d", c->uid, static_cast<int>(count),
         with_links ? 1 : 0);
  if (count > KYV_DB_LIST_MAX || (count > 0 && items == nullptr)) return KYV_DB_FORMAT;
  msgbuf_init(&c->reply);
  int rc;
  try {
    rc = getcatalogue(h, c, items, count, with_links);
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR: malloc(%d) failed: %s", static_cast<int>(kAnswerBodyMax), strerror(ENOMEM));
    rc = KYV_DB_INTERNAL;
  }
  if (rc != KYV_DB_OK) msgbuf_free(&c->reply);
  return rc;
}

int DB_make_catalogue(const void* body, MYSQL* h, int group, uint32_t time, size_t len) {
  LOG_AT(2, nullptr, " call DB_make_catalogue() type=%d, time=%u, size=%d", group, time, static_cast<int>(len));
  if (body == nullptr || !group_configured(group)) return KYV_DB_OK;
  try {
    return make_catalogue(static_cast<const char*>(body), h, group, time, len);
  } catch (const std::bad_alloc&) {
    log_msg(nullptr, "ERROR: malloc(%d) failed: %s", static_cast<int>(2 * (kNameMax + kContentMax) + 1024),
            strerror(ENOMEM));
    return KYV_DB_INTERNAL;
  }
}
