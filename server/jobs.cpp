// The executer's job switch: the database work of each command, run on an
// executer thread with that thread's own database connection. A job
// touches only its own connection (which is parked meanwhile), the
// database and the atomic message counters; it never sends.
#include <mysql.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "protocol/commands.h"
#include "protocol/results.h"
#include "protocol/wire.h"
#include "server/client_data.h"
#include "server/db.h"
#include "server/executer.h"
#include "server/log.h"
#include "server/rights.h"
#include "server/route.h"
#include "server/server.h"
#include "server/sync.h"
#include "server/work.h"

namespace {

constexpr uint32_t kForever = 0x7FFFFFFF;
constexpr uint32_t kPostMask = 0x1FFF;  // any of these bits of a right mask allows posting
constexpr size_t KYV_ADMIN_BODY_MIN = 12;  // the smallest body that holds a record

uint32_t u32(const std::string& d, size_t at) { return kyv_get_u32(d.data() + at); }

std::string record_of(const uint32_t w[6], const void* data, size_t len) {
  std::string r;
  for (int i = 0; i < 6; ++i) kyv_put_u32(r, w[i]);
  if (len > 0) r.append(static_cast<const char*>(data), len);
  return r;
}

// The password check of a login, once its account is read: the credential
// (bytes 0-15 of the authentication data) is checked against the digest.
int login_checked(client_data* c, const std::string& authdata, const kyv_login_read& read) {
  if (authdata.size() < 16) return -KYV_ERR_AUTH;
  if (read.rc != 0) return read.rc;
  int r = check_passwd(c, reinterpret_cast<const uint8_t*>(authdata.data()), read.pass);
  if (r != 0) return r;
  // A blocked account (rights below 1) does not log in; the password is
  // checked first so that a stranger learns nothing about the account.
  if (read.rights < 1) return -KYV_ERR_BLOCKED;
  c->rights = c->saved_rights = read.rights;
  return 0;
}

// The login job: the account is read, the password checked.
int login_job(MYSQL* db, client_data* c, const std::string& authdata) {
  if (authdata.size() < 16) return -KYV_ERR_AUTH;
  kyv_login_read read;
  read.c = c;
  int r = DB_get_logins(db, &read, 1);
  if (r != 0) return r;
  return login_checked(c, authdata, read);
}

// Reads the accounts of `count` logins (conn_of(i) the i-th login's
// connection) with one statement into `reads`: KYV_DB_OK, or why not.
template <class ConnOf>
int read_logins(MYSQL* db, size_t count, ConnOf conn_of, std::vector<kyv_login_read>* reads) {
  try {
    reads->resize(count);
  } catch (const std::bad_alloc&) {
    log_msg(nullptr, "ERROR malloc(%d) failed: %s", static_cast<int>(count * sizeof(kyv_login_read)), "out of memory");
    return KYV_DB_INTERNAL;
  }
  for (size_t i = 0; i < count; ++i) (*reads)[i].c = conn_of(i);
  return DB_get_logins(db, reads->data(), count);
}

// Confirmations kept server-wide until applied. Jobs apply them side by
// side, each the ones it took from the list; a page of waiting messages is
// read only while no application is under way, so it never shows a message
// confirmed before it.
std::mutex marks_lock;  // the list
std::vector<kyv_mark> marks;

// Applications of confirmations run side by side; a page read waits until
// none is under way, and new applications wait for a page read that is
// waiting, so pages are never starved by a steady flow of confirmations.
class apply_gate {
 public:
  void enter_apply() {
    std::unique_lock<std::mutex> g(lock_);
    cv_.wait(g, [this] { return pages_waiting_ == 0 && !page_; });
    ++applying_;
  }
  void leave_apply() {
    std::lock_guard<std::mutex> g(lock_);
    if (--applying_ == 0) cv_.notify_all();
  }
  void enter_page() {
    std::unique_lock<std::mutex> g(lock_);
    ++pages_waiting_;
    cv_.wait(g, [this] { return applying_ == 0 && !page_; });
    --pages_waiting_;
    page_ = true;
  }
  void leave_page() {
    std::lock_guard<std::mutex> g(lock_);
    page_ = false;
    cv_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  int applying_ = 0;       // applications under way
  int pages_waiting_ = 0;  // page reads waiting for them to end
  bool page_ = false;      // a page read under way
};
apply_gate marks_gate;

// Holds the gate for an application (page = false) or a page read.
class gate_hold {
 public:
  explicit gate_hold(bool page) : page_(page) { page_ ? marks_gate.enter_page() : marks_gate.enter_apply(); }
  ~gate_hold() { page_ ? marks_gate.leave_page() : marks_gate.leave_apply(); }
  gate_hold(const gate_hold&) = delete;
  gate_hold& operator=(const gate_hold&) = delete;

 private:
  bool page_;
};

// The connection's confirmations join the kept ones and all are applied;
// the changes for the peers are stamped with a place in the forwarding line.
int apply_confirmed(MYSQL* db, client_data* c) {
  if (!c->confirmed.empty()) {
    kyv_marks_keep(c->uid, c->confirmed);
    c->confirmed.clear();
  }
  if (kyv_marks_kept() == 0) return 0;
  uint32_t now = 0;
  kyv_status_place(c, &now);
  return kyv_marks_apply(db, c, &c->status_entries, now);
}

// The end of a logged-in connection: the status entries of its undelivered
// messages are applied, then its confirmations; the user goes offline here
// when the connection was online or has been replaced; unless replaced, the
// subscribers hear of it.
int disconnect_job(MYSQL* db, client_data* c) {
  if (!c->status_entries.empty()) DB_im_set_sent(db, c, c->status_entries.data(), c->status_entries.size(), true);
  apply_confirmed(db, c);
  if (!c->online && !c->replaced) return 0;
  int r = DB_ipm_offline(db, c, c->uid, kyv_conf.selfid);
  if (r == KYV_DB_OTHER_SERVER) return 0;
  if (r != 0) return r;
  if (!c->replaced) return DB_produce_pm(db, c, c->uid, 1, 0, nullptr, 0);
  return 0;
}

// Whether the connection's queue waits for a page of stored messages.
bool page_due(client_data* c) {
  if (!c->outq) return false;
  std::lock_guard<std::mutex> g(c->outq->lock);
  return c->outq->more_waiting;
}

// The delivery job of a client connection: its confirmations are applied
// (the peers learn of each delivery and stop offering the message), then
// the next page of its waiting messages is queued. A page that fails is
// not tried again for a second.
int setsent_job(MYSQL* db, client_data* c) {
  int r = apply_confirmed(db, c);
  if (r == 0 && page_due(c)) {
    gate_hold page(true);
    r = DB_useripm_page(db, c);
  }
  if (r != 0) c->page_retry_at = kyv_now() + 1;
  return r;
}

constexpr uint8_t kCatalogueClass = 40;  // top byte of a catalogue message's title word

// Numbers, stores and spreads an information message of a group.
int postinfo(uint32_t type, MYSQL* db, int32_t alive, const std::string& guid, const void* data, size_t size,
             client_data* c) {
  LOG_AT(2, c, "postinfo() type=%u, id=%d, msgno=%u, ipm_msgno=%u, size=%d ", type, kyv_conf.selfid,
         kyv_info_msgno.load(), kyv_ipm_msgno.load(), static_cast<int>(size));
  if (type != KYV_ADMIN_GROUP) {
    int r = DB_get_inforight(db, c);
    if (r != 0) return r;
    bool may = false;
    for (const kyv_inforight& e : c->inforights)
      if (e.group == static_cast<int>(type) && (e.mask & kPostMask) != 0) may = true;
    if (!may) return -KYV_ERR_RIGHTS;
  }
  uint32_t alive_u = alive <= 0 ? kForever : static_cast<uint32_t>(alive);
  // The number and the record's place in the forwarding line are taken
  // together (a job holds at most one place).
  uint32_t msgno = c->peer_ticket == 0 ? kyv_take_info_number(&c->peer_ticket) : ++kyv_info_msgno;
  c->answer[4] = static_cast<uint32_t>(kyv_conf.selfid);
  c->answer[5] = msgno;
  // Catalogue updates (class 40) posted by an account with the
  // administrative right (the dispatch daemon feeding the web directory)
  // go out as the server's own, sender 0: clients apply catalogue
  // messages only from the server.
  const bool directory = size >= 4 && static_cast<const uint8_t*>(data)[3] == kCatalogueClass &&
                         (c->rights & KYV_RIGHT_ADMIN) != 0;
  uint32_t hdr[6] = {static_cast<uint32_t>(kyv_conf.selfid), msgno, directory ? 0u : static_cast<uint32_t>(c->uid),
                     type, static_cast<uint32_t>(kyv_now()), alive_u};
  int r = DB_save_info(db, c, hdr, guid, data, size);
  if (r == 0) r = DB_produce_ipm_postinfo(db, c, hdr, guid, data, size);
  if (r == 0) r = DB_produce_qt(db, c, hdr, data, size);
  if (r != 0) return r;
  // The record for the peers carries the type code (kind 8, or 9 with a guid).
  hdr[3] = type * 256 + (guid.empty() ? 8 : 9);
  c->peer_record = record_of(hdr, data, size);
  c->peer_target = 0;
  return 0;
}

// A personal message is stored as waiting for delivery: it counts as
// delivered when the recipient confirms it. A message to oneself is
// delivered at once.
kyv_status_entry im_status(const client_data* c, const uint32_t hdr[6]) {
  uint32_t status = hdr[2] == static_cast<uint32_t>(c->uid) ? 8 : 9;
  return kyv_status_entry{hdr[0], hdr[1], status, hdr[4], static_cast<uint32_t>(kyv_conf.selfid)};
}

// After a personal message is stored: the record for the peers. With no
// peer named or connected there is nobody to send it to (a peer named later
// catches up from the database through the history exchange), so the copy
// of the message is not made.
void im_stored(client_data* c, const uint32_t hdr[6], const void* data, size_t size, uint32_t status) {
  c->peer_target = 0;
  if (!kyv_peers_exist()) {
    c->peer_record.clear();
    return;
  }
  uint32_t peer_hdr[6] = {hdr[0], hdr[1], static_cast<uint32_t>(c->uid), hdr[3], hdr[4], hdr[5]};
  c->peer_record = record_of(peer_hdr, data, size);
  kyv_put_u32(c->peer_record, status);
  kyv_put_u32(c->peer_record, hdr[2]);
}

// The rows of logins coming online with their own statuses (the records
// recs[i] of conns[i]) and each outgoing queue's restart count as read
// before the database is. KYV_DB_OK, or KYV_DB_INTERNAL when memory is short.
int online_prepare(client_data* const* conns, const std::string* const* recs, size_t count,
                   std::vector<kyv_online_row>* rows, std::vector<uint32_t>* restarts) {
  try {
    rows->resize(count);
    restarts->resize(count);
    for (size_t i = 0; i < count; ++i) {
      const std::string& rec = *recs[i];
      kyv_online_row& row = (*rows)[i];
      row.c = conns[i];
      for (int k = 0; k < 6; ++k) row.hdr[k] = u32(rec, 4 * static_cast<size_t>(k));
      row.data = rec.data() + KYV_RECORD_HEADER;
      row.len = rec.size() - KYV_RECORD_HEADER;
    }
  } catch (const std::bad_alloc&) {
    log_msg(nullptr, "ERROR malloc(%d) failed: %s", static_cast<int>(count * sizeof(kyv_online_row)), "out of memory");
    return KYV_DB_INTERNAL;
  }
  // A message left stored for a page while the waiting ones are read (as
  // DB_useripm_page does) keeps the first page due.
  for (size_t i = 0; i < count; ++i) {
    if (!conns[i]->outq) continue;
    std::lock_guard<std::mutex> g(conns[i]->outq->lock);
    (*restarts)[i] = conns[i]->outq->restarts;
  }
  return KYV_DB_OK;
}

// After the database brought the logins online (r, the result of doing so):
// each connection's result, its pages and its status notice.
void online_finish(client_data* const* conns, const std::string* const* recs, size_t count,
                   const std::vector<kyv_online_row>& rows, const std::vector<uint32_t>& restarts, int r,
                   int* results) {
  for (size_t i = 0; i < count; ++i) {
    client_data* c = conns[i];
    c->came_online = false;
    results[i] = r;
    if (r != KYV_DB_OK) continue;
    const kyv_online_row& row = rows[i];
    c->version_read = false;  // the record may have been rewritten
    c->version_rec.clear();
    // Coming online: the messages that waited follow page by page after
    // the confirmation (check_sipm has the queue wait for them); when none
    // waits, no page need be read.
    if (!row.waiting && c->outq) {
      std::lock_guard<std::mutex> g(c->outq->lock);
      if (c->outq->restarts == restarts[i]) {
        c->outq->more_waiting = false;
        c->outq->page_from = 0;
      }
    }
    results[i] = db_produce_notice(c, static_cast<int32_t>(row.hdr[KYV_H_ID]), row.hdr[KYV_H_TYPE],
                                   row.hdr[KYV_H_TIME], row.data, row.len, row.receivers);
    if (results[i] == 0) c->peer_record = *recs[i];
  }
}

// Logins coming online with their own statuses, in one transaction
// (DB_online_group). results[i] is the result of conns[i]; the return is
// 0 when the group was stored, else the group's failure (each result then
// holds it too).
int online_together(MYSQL* db, client_data* const* conns, const std::string* const* recs, size_t count,
                    int* results) {
  std::vector<kyv_online_row> rows;
  std::vector<uint32_t> restarts;
  int r = online_prepare(conns, recs, count, &rows, &restarts);
  if (r == KYV_DB_OK) r = DB_online_group(db, rows.data(), count);
  online_finish(conns, recs, count, rows, restarts, r, results);
  return r;
}

// A message as the database functions take it.
kyv_im_row im_row_of(int sender, const uint32_t hdr[6], const void* body, size_t len, const kyv_status_entry* st) {
  kyv_im_row row;
  row.sender = sender;
  for (int k = 0; k < 6; ++k) row.hdr[k] = hdr[k];
  row.body = body;
  row.len = len;
  row.st = st;
  return row;
}

// The storing job of a record a client sent with C_SIPM.
int sipm_job(MYSQL* db, client_data* c, const std::string& rec) {
  if (rec.size() < KYV_RECORD_HEADER) return -KYV_ERR_FORMAT;
  uint32_t hdr[6];
  for (int i = 0; i < 6; ++i) hdr[i] = u32(rec, 4 * i);
  const char* data = rec.data() + KYV_RECORD_HEADER;
  size_t size = rec.size() - KYV_RECORD_HEADER;
  uint32_t kind = TypeCodeKind(hdr[3]);
  LOG_AT(1, c, "case=%u, type=%u, data_size=%d", kind, hdr[3], static_cast<int>(size));
  int r = 0;
  switch (kind) {
    case 1:
      if (size == 0) {
        if (!c->status_entries.empty())
          DB_im_set_sent(db, c, c->status_entries.data(), c->status_entries.size(), true);
        apply_confirmed(db, c);
        r = DB_ipm_offline(db, c, c->uid, kyv_conf.selfid);
        if (r == KYV_DB_OTHER_SERVER) r = 0;
        if (r == 0) r = DB_produce_pm(db, c, c->uid, hdr[3], 0, nullptr, 0);
        return r;
      }
    {
      const std::string* one = &rec;
      online_together(db, &c, &one, 1, &r);
      return r;
    }
    case 2:
    case 3:
    case 5:
    case 11:
      if (kind == 5) hdr[0] = static_cast<uint32_t>(kyv_conf.selfid);
      r = DB_save_pm(db, c, hdr, data, size, 1);
      if (r == 0 && kind == 11) r = DB_servproduce_pm(db, c, static_cast<int>(hdr[2]), hdr[3], data, size);
      if (r == 0) r = DB_produce_pm(db, c, static_cast<int>(hdr[2]), hdr[3], hdr[4], data, size);
      if (r == 0) c->peer_record = record_of(hdr, data, size);
      return r;
    case 4: {
      kyv_status_entry st = im_status(c, hdr);
      bool inserted = false;
      r = DB_save_im(db, c, c->uid, hdr, data, size, st, &inserted);
      if (r != 0) return r;
      if (!inserted) {
        // A row holds the number already: this message stored before, or
        // another one, and then this one is not stored.
        const kyv_im_row row = im_row_of(c->uid, hdr, data, size, &st);
        std::vector<char> taken;
        r = DB_ipm_numbers_taken(db, c, &row, 1, &taken);
        if (r != 0) return r;
        if (taken[0] != 0) return KYV_DB_ERROR;
      }
      im_stored(c, hdr, data, size, st.status);
      return 0;
    }
    case 8:
      return postinfo(TypeCodeGroup(hdr[3]), db, static_cast<int32_t>(hdr[5]), std::string(), data, size, c);
    case 9: {
      std::string guid;
      extractmsgguid(data, size, &guid);
      return postinfo(TypeCodeGroup(hdr[3]), db, static_cast<int32_t>(hdr[5]), guid, data, size, c);
    }
    default:
      return 0;  // kinds 0 and 6: nothing to store
  }
}

// Parses the (type code, id[, counter]) entries of an object request.
std::vector<kyv_pm_item> items_of(const std::string& body, size_t from, size_t width) {
  std::vector<kyv_pm_item> items;
  for (size_t at = from; at + width <= body.size(); at += width) {
    kyv_pm_item it;
    it.type = u32(body, at);
    it.id = u32(body, at + 4);
    it.counter = width >= 12 ? u32(body, at + 8) : 0;
    items.push_back(it);
  }
  return items;
}

int getpm(MYSQL* db, client_data* c, const std::vector<kyv_pm_item>& items) {
  return DB_getpm(db, c, items.data(), items.size());
}

// Subscribes to the items, then answers them.
int subscribe_and_get(MYSQL* db, client_data* c, const std::vector<kyv_pm_item>& items) {
  int r = DB_subscribepm(db, c, items.data(), items.size());
  return r == 0 ? getpm(db, c, items) : r;
}

// Object requests and subscriptions.
int pm_job(MYSQL* db, client_data* c, int cmd, const std::string& body) {
  switch (cmd) {
    case C_GETPM:
    case C_FETCHPM:
      return getpm(db, c, items_of(body, 8, 8));
    case C_GETPM4:
    case C_FETCHPM4:
      return getpm(db, c, items_of(body, 8, 12));
    case C_SUBSCRIBEPM:
    case C_SUBSCRIBEPM2:
      return subscribe_and_get(db, c, items_of(body, 8, 8));
    case C_SUBSCRIBEPM4:
      return subscribe_and_get(db, c, items_of(body, 8, 12));
    case C_UNSUBSCRIBEPM:
      return DB_unsubscribepm(db, c, u32(body, 8), u32(body, 12));
    case C_SUBSCRIBEPM3: {
      if (body.size() < 12) return -KYV_ERR_FORMAT;
      std::vector<uint32_t> ids;
      for (size_t at = 12; at + 4 <= body.size(); at += 4) ids.push_back(u32(body, at));
      return DB_subscribepm3(db, c, u32(body, 8), ids.data(), ids.size());
    }
    default:
      return 0;
  }
}

// The (server id, number) pairs following `from`.
std::vector<kyv_msg_pair> pairs_of(const std::string& body, size_t from) {
  std::vector<kyv_msg_pair> p;
  for (size_t at = from; at + 8 <= body.size(); at += 8) {
    kyv_msg_pair m;
    m.server = u32(body, at);
    m.msgno = u32(body, at + 4);
    p.push_back(m);
  }
  return p;
}

// Administrative records: applied with the sender's rights; those applied
// before the first failing one are stored as an information message of the
// administrative group, which replicates them. The first failure's code is
// the answer.
int admin_job(MYSQL* db, client_data* c, const std::string& body) {
  LOG_AT(1, c, "size=%d", static_cast<int>(body.size()));
  if (body.size() < KYV_ADMIN_BODY_MIN) return 0;  // nothing to apply
  size_t size = body.size();
  int count = 0;
  int r = exec_admin_msg(db, c, reinterpret_cast<const uint8_t*>(body.data()), &size, &count, c->rights);
  if (size > 0) {
    int p = postinfo(KYV_ADMIN_GROUP, db, static_cast<int32_t>(kForever), std::string(), body.data(), size, c);
    if (r == 0) r = p;
  }
  return r;
}

// Catalogue elements (and with C_GETCATALOGUE2 their links).
int catalogue_job(MYSQL* db, client_data* c, int cmd, const std::string& body) {
  std::vector<kyv_cat_item> items;
  for (size_t at = 8; at + 12 <= body.size(); at += 12) {
    kyv_cat_item it;
    it.el_id = u32(body, at);
    it.cat_id = u32(body, at + 4);
    it.date = u32(body, at + 8);
    items.push_back(it);
  }
  return DB_getcatalogue(db, c, items.data(), items.size(), cmd == C_GETCATALOGUE2);
}

// The internal jobs of the pseudo connection; what they collect is
// delivered by the network thread afterwards.
int periodic_job(MYSQL* db, client_data* c, int cmd) {
  int r = 0;
  switch (cmd) {
    case C_FETCH_WEB:
      // Confirmations that could not be applied before (the database was
      // away) are tried again here too, so they do not wait for traffic.
      if (kyv_marks_kept() > 0) {
        std::vector<kyv_status_entry> changes;
        if (kyv_marks_apply(db, c, &changes) == 0 && !changes.empty()) {
          kyv_distribution d;
          uint32_t w[6] = {static_cast<uint32_t>(kyv_conf.selfid), 0, static_cast<uint32_t>(c->uid), KYV_REC_STATUS,
                           static_cast<uint32_t>(kyv_now()), 0};
          std::string data;
          for (const kyv_status_entry& e : changes) kyv_put_status_entry(data, e);
          d.record = record_of(w, data.data(), data.size());
          c->distribution.push_back(std::move(d));
        }
      }
      r = DB_fetch_web_user(db, c);
      if (r == 0) r = DB_fetch_web_pm(db, c);
      if (r == 0) r = DB_fetch_web_info(db, c);
      if (r == 0) r = DB_fetch_web_im(db, c);
      if (r == 0) r = DB_fetch_web_im_status(db, c);
      return r;
    case C_PERIODIC:
      r = DB_webuser_offline(db, c, 0);
      if (r == 0) r = DB_update_qt_pm(db);
      if (r == 0) r = DB_post_qt_pm(db, c, 1);
      // A peer written into serverinfo by hand is seen here; a failure keeps
      // the flag as it was (and is logged).
      db_peers_refresh(db, c);
      return r;
    case C_PERIODIC_WIDE:
      return DB_cleanup(db);
    default:
      return 0;
  }
}

// Jobs that fill the reply buffer wait while an earlier answer is still
// being sent from it.
bool fills_reply(int cmd) {
  switch (cmd) {
    case C_GETINFOT:
    case C_GETHISTORY:
    case C_GETINFON:
    case C_GETHISTORYN:
    case C_GETPM:
    case C_GETPM4:
    case C_FETCHPM:
    case C_SUBSCRIBEPM:
    case C_FETCHPM4:
    case C_SUBSCRIBEPM2:
    case C_SUBSCRIBEPM3:
    case C_SUBSCRIBEPM4:
    case C_GETCATALOGUE:
    case C_GETCATALOGUE2:
      return true;
    default:
      return false;
  }
}

}  // namespace

void kyv_marks_keep(int recipient, const std::vector<std::pair<uint32_t, uint32_t>>& list) {
  std::lock_guard<std::mutex> g(marks_lock);
  try {
    for (const auto& m : list) marks.push_back({recipient, m.first, m.second});
  } catch (const std::bad_alloc&) {
    log_msg(nullptr, "ERROR malloc(%d) failed: %s", static_cast<int>(list.size() * sizeof(kyv_mark)), "out of memory");
  }
}

int kyv_marks_apply(MYSQL* db, const client_data* c, std::vector<kyv_status_entry>* changes, uint32_t now) {
  gate_hold apply(false);
  std::vector<kyv_mark> taken;
  {
    std::lock_guard<std::mutex> g(marks_lock);
    taken.swap(marks);
  }
  if (taken.empty()) return 0;
  size_t applied = 0;
  int r = DB_ipm_delivered_list(db, c, taken.data(), taken.size(), changes, &applied, now);
  if (r == 0) return 0;
  log_msg(c, "WARNING: %d confirmations not applied (%d), kept for later", static_cast<int>(taken.size() - applied), r);
  std::lock_guard<std::mutex> g(marks_lock);
  try {
    marks.insert(marks.begin(), taken.begin() + static_cast<std::ptrdiff_t>(applied), taken.end());
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR malloc(%d) failed: %s", static_cast<int>(taken.size() * sizeof(kyv_mark)), "out of memory");
  }
  return r;
}

size_t kyv_marks_kept() {
  std::lock_guard<std::mutex> g(marks_lock);
  return marks.size();
}

// The guid of a kind-9 message: the 16 bytes at offset 4, as 32 upper-case
// hexadecimal digits; empty when the data is 20 bytes or shorter.
int extractmsgguid(const void* data, size_t size, std::string* out) {
  out->clear();
  if (size > 20) {
    const auto* p = static_cast<const uint8_t*>(data) + 4;
    char hex[33];
    for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02X", p[i]);
    out->assign(hex, 32);
  }
  LOG_AT(2, nullptr, "extractmsgguid: %s", out->c_str());
  return 0;
}

int executer_login(MYSQL* db, client_data* c, const std::string& authdata) { return login_job(db, c, authdata); }

int executer_read_logins(MYSQL* db, client_data* const* conns, size_t count, std::vector<kyv_login_read>* reads) {
  return read_logins(db, count, [conns](size_t i) { return conns[i]; }, reads);
}

int executer_login_checked(client_data* c, const std::string& authdata, const kyv_login_read& read) {
  return login_checked(c, authdata, read);
}

int executer_group_of(const executer_job* job) {
  if (job->cmd == C_SETSENT) return KYV_GROUP_DELIVERY;
  if (job->cmd == C_PLAINAUTH) return KYV_GROUP_LOGIN;
  if (job->cmd != C_SIPM || job->data.size() < KYV_RECORD_HEADER) return KYV_GROUP_NONE;
  switch (TypeCodeKind(u32(job->data, 12))) {
    case 4:
      return KYV_GROUP_MESSAGES;
    case 1:
      // Going offline (no data) is done alone.
      return job->data.size() > KYV_RECORD_HEADER ? KYV_GROUP_ONLINE : KYV_GROUP_NONE;
    default:
      return KYV_GROUP_NONE;
  }
}

bool executer_groups_join(int first, int other) {
  if (first == other) return true;
  // Messages and confirmations go together: one commit for both; so do
  // the password checks and the logins coming online: one round trip.
  auto store = [](int g) { return g == KYV_GROUP_MESSAGES || g == KYV_GROUP_DELIVERY; };
  auto login = [](int g) { return g == KYV_GROUP_LOGIN || g == KYV_GROUP_ONLINE; };
  return (store(first) && store(other)) || (login(first) && login(other));
}

namespace {

// Logins waiting together: their accounts are read with one statement, then
// each password is checked. A read that fails is done again for each alone.
void login_group(MYSQL* db, executer_job* const* jobs, size_t count, int* results) {
  std::vector<kyv_login_read> reads;
  if (read_logins(db, count, [jobs](size_t i) { return jobs[i]->conn; }, &reads) != KYV_DB_OK) {
    for (size_t i = 0; i < count; ++i) results[i] = executer_work(db, jobs[i]);
    return;
  }
  for (size_t i = 0; i < count; ++i) results[i] = login_checked(jobs[i]->conn, jobs[i]->data, reads[i]);
}

// Logins coming online together: one transaction for all; when it fails,
// each is done alone, so one that the database refuses fails by itself.
void online_group(MYSQL* db, executer_job* const* jobs, size_t count, int* results) {
  std::vector<client_data*> conns;
  std::vector<const std::string*> recs;
  try {
    for (size_t i = 0; i < count; ++i) {
      conns.push_back(jobs[i]->conn);
      recs.push_back(&jobs[i]->data);
    }
  } catch (const std::bad_alloc&) {
    log_msg(nullptr, "ERROR malloc(%d) failed: %s", static_cast<int>(count * sizeof(void*)), "out of memory");
    for (size_t i = 0; i < count; ++i) results[i] = executer_work(db, jobs[i]);
    return;
  }
  int r = online_together(db, conns.data(), recs.data(), count, results);
  if (r == KYV_DB_OK || count == 1) return;
  log_msg(nullptr, "WARNING: a group of %d logins did not come online (%d), each comes alone", static_cast<int>(count),
          r);
  for (size_t i = 0; i < count; ++i) results[i] = executer_work(db, jobs[i]);
}

}  // namespace

// A group of messages and delivery jobs on its way through the database:
// what its transaction is built from, the confirmations it took, and what
// it gave. Kept per executer thread and used again for the next group.
struct executer_flight {
  std::vector<executer_job*> jobs;
  std::vector<int> results;
  std::vector<size_t> messages;  // the jobs that are messages
  std::vector<uint32_t> hdrs;
  std::vector<kyv_status_entry> sts;
  std::vector<kyv_im_row> rows;
  std::vector<kyv_status_entry> changes;
  std::vector<char> numbers_taken;  // per message: another stored message holds its number
  std::vector<kyv_mark> taken;      // the kept confirmations the transaction writes
  std::vector<char> ended;          // per job: its result is final
  kyv_store_sent sent;
  bool stored = false;  // the transaction is committed
};

executer_flight* executer_flight_new() { return new (std::nothrow) executer_flight; }

void executer_flight_free(executer_flight* f) { delete f; }

const std::vector<int>& executer_flight_results(const executer_flight* f) { return f->results; }

const std::vector<executer_job*>& executer_flight_jobs(const executer_flight* f) { return f->jobs; }

int executer_flight_send(MYSQL* db, executer_job* const* jobs, size_t count, executer_flight* f) {
  f->stored = false;
  f->messages.clear();
  f->changes.clear();
  f->numbers_taken.clear();
  f->taken.clear();
  try {
    f->jobs.assign(jobs, jobs + count);
    f->results.assign(count, 0);
    f->ended.assign(count, 0);
    for (size_t i = 0; i < count; ++i) {
      client_data* c = jobs[i]->conn;
      if (executer_group_of(jobs[i]) == KYV_GROUP_MESSAGES) {
        f->messages.push_back(i);
      } else if (!c->confirmed.empty()) {
        kyv_marks_keep(c->uid, c->confirmed);
        c->confirmed.clear();
      }
    }
    f->hdrs.resize(6 * f->messages.size());
    f->sts.resize(f->messages.size());
    f->rows.resize(f->messages.size());
    for (size_t m = 0; m < f->messages.size(); ++m) {
      const executer_job* j = jobs[f->messages[m]];
      const std::string& rec = j->data;
      uint32_t* hdr = &f->hdrs[6 * m];
      for (int k = 0; k < 6; ++k) hdr[k] = u32(rec, 4 * static_cast<size_t>(k));
      f->sts[m] = im_status(j->conn, hdr);
      f->rows[m] = im_row_of(j->conn->uid, hdr, rec.data() + KYV_RECORD_HEADER, rec.size() - KYV_RECORD_HEADER,
                             &f->sts[m]);
    }
  } catch (const std::bad_alloc&) {
    log_msg(nullptr, "ERROR malloc(%d) failed: %s", static_cast<int>(count * sizeof(kyv_im_row)), "out of memory");
    return -1;
  }
  if (f->messages.empty()) return 0;
  // Pages wait while confirmations are applied (see kyv_marks_apply), until
  // the results are read.
  marks_gate.enter_apply();
  {
    std::lock_guard<std::mutex> g(marks_lock);
    f->taken.swap(marks);
  }
  // The changes for the peers go with the first job's records, at a place
  // in the forwarding line taken with their time.
  uint32_t now = 0;
  if (!f->taken.empty()) kyv_status_place(jobs[0]->conn, &now);
  DB_store_group_send(db, jobs[0]->conn, f->taken.data(), f->taken.size(), f->rows.data(), f->rows.size(), &f->changes,
                      now, &f->numbers_taken, &f->sent);
  return 1;
}

void executer_flight_read(MYSQL* db, executer_flight* f) {
  const int r = DB_store_group_read(db, &f->sent);
  if (r != KYV_DB_OK && !f->taken.empty()) {
    // Nothing was written: the confirmations are kept again, ahead of any
    // that came meanwhile.
    std::lock_guard<std::mutex> g(marks_lock);
    try {
      marks.insert(marks.begin(), f->taken.begin(), f->taken.end());
    } catch (const std::bad_alloc&) {
      log_msg(nullptr, "ERROR malloc(%d) failed: %s", static_cast<int>(f->taken.size() * sizeof(kyv_mark)),
              "out of memory");
    }
  }
  f->taken.clear();
  marks_gate.leave_apply();
  const size_t count = f->jobs.size();
  if (r != KYV_DB_OK) {
    log_msg(nullptr, "WARNING: a group of %d messages was not stored (%d) with %d delivery jobs, each job is done alone",
            static_cast<int>(f->messages.size()), r, static_cast<int>(count - f->messages.size()));
    for (size_t i = 0; i < count; ++i) {
      f->results[i] = executer_work(db, f->jobs[i]);
      f->ended[i] = 1;
    }
    return;
  }
  f->stored = true;
  // The peers hear of the deliveries with the first job's records.
  std::vector<kyv_status_entry>& to = f->jobs[0]->conn->status_entries;
  to.insert(to.end(), f->changes.begin(), f->changes.end());
  // A delivery job with a page to read reads it now, while the connection
  // is free.
  for (size_t i = 0; i < count; ++i)
    if (executer_group_of(f->jobs[i]) != KYV_GROUP_MESSAGES && page_due(f->jobs[i]->conn)) {
      f->results[i] = executer_work(db, f->jobs[i]);
      f->ended[i] = 1;
    }
}

void executer_flight_end(MYSQL* db, executer_flight* f) {
  if (!f->stored) return;
  for (size_t m = 0; m < f->messages.size(); ++m) {
    const size_t i = f->messages[m];
    f->ended[i] = 1;
    if (m < f->numbers_taken.size() && f->numbers_taken[m] != 0) {
      f->results[i] = KYV_DB_ERROR;  // not stored: its sender is answered with the failure
      continue;
    }
    im_stored(f->jobs[i]->conn, f->rows[m].hdr, f->rows[m].body, f->rows[m].len, f->sts[m].status);
    f->results[i] = 0;
  }
  // The delivery jobs find their confirmations applied; with the connection
  // free they apply what was kept meanwhile and read a page that became due.
  // With the next group's transaction under way (db null) that transaction
  // writes the kept confirmations and no page is due.
  for (size_t i = 0; i < f->jobs.size(); ++i)
    if (f->ended[i] == 0) {
      f->results[i] = db != nullptr ? executer_work(db, f->jobs[i]) : 0;
      f->ended[i] = 1;
    }
}

namespace {

// Messages and delivery jobs together. The confirmations of every delivery
// job join the kept ones; with messages in the group, all kept
// confirmations and all messages are written in one transaction sent in
// one round trip (DB_store_group), so a recipient's confirmation and the
// next message cost one commit. When that fails, nothing of it was
// written: each job is done alone, so one row the database refuses fails
// by itself. Then each delivery job queues its next page.
void store_group(MYSQL* db, executer_job* const* jobs, size_t count, int* results) {
  std::unique_ptr<executer_flight> f(executer_flight_new());
  const int sent = f ? executer_flight_send(db, jobs, count, f.get()) : -1;
  if (sent == 1) {
    executer_flight_read(db, f.get());
    executer_flight_end(db, f.get());
    std::copy(f->results.begin(), f->results.end(), results);
    return;
  }
  // Confirmations alone: the first job applies them all (one statement per
  // KYV_MARKS_PER_UPDATE), the others find none left.
  if (sent < 0)
    log_msg(nullptr, "WARNING: a group of %d jobs was not prepared, each job is done alone", static_cast<int>(count));
  for (size_t i = 0; i < count; ++i) results[i] = executer_work(db, jobs[i]);
}

// Password checks and logins coming online together: the accounts are read
// and the others brought online in one round trip (DB_login_online_group).
// When that fails, the reads and the logins coming online are done as
// their own groups (each of which is done job by job when it fails).
void login_online_group(MYSQL* db, executer_job* const* jobs, size_t count, int* results) {
  std::vector<executer_job*> checks, onlines;
  std::vector<kyv_login_read> reads;
  std::vector<client_data*> conns;
  std::vector<const std::string*> recs;
  std::vector<kyv_online_row> rows;
  std::vector<uint32_t> restarts;
  int r = KYV_DB_OK;
  try {
    for (size_t i = 0; i < count; ++i) {
      if (executer_group_of(jobs[i]) == KYV_GROUP_LOGIN) {
        checks.push_back(jobs[i]);
        kyv_login_read rd;
        rd.c = jobs[i]->conn;
        reads.push_back(rd);
      } else {
        onlines.push_back(jobs[i]);
        conns.push_back(jobs[i]->conn);
        recs.push_back(&jobs[i]->data);
      }
    }
  } catch (const std::bad_alloc&) {
    log_msg(nullptr, "ERROR malloc(%d) failed: %s", static_cast<int>(count * sizeof(kyv_login_read)), "out of memory");
    for (size_t i = 0; i < count; ++i) results[i] = executer_work(db, jobs[i]);
    return;
  }
  std::vector<int> check_results(checks.size()), online_results(onlines.size());
  if (checks.empty() || onlines.empty()) {
    // One kind alone.
    if (!checks.empty()) login_group(db, checks.data(), checks.size(), check_results.data());
    if (!onlines.empty()) online_group(db, onlines.data(), onlines.size(), online_results.data());
  } else {
    r = online_prepare(conns.data(), recs.data(), conns.size(), &rows, &restarts);
    if (r == KYV_DB_OK) r = DB_login_online_group(db, reads.data(), reads.size(), rows.data(), rows.size());
    if (r == KYV_DB_OK) {
      for (size_t k = 0; k < checks.size(); ++k)
        check_results[k] = login_checked(checks[k]->conn, checks[k]->data, reads[k]);
      online_finish(conns.data(), recs.data(), conns.size(), rows, restarts, r, online_results.data());
    } else {
      log_msg(nullptr, "WARNING: a group of %d logins was not read with %d coming online (%d), each kind goes alone",
              static_cast<int>(checks.size()), static_cast<int>(onlines.size()), r);
      login_group(db, checks.data(), checks.size(), check_results.data());
      online_group(db, onlines.data(), onlines.size(), online_results.data());
    }
  }
  // Back to the jobs' places.
  size_t ck = 0, on = 0;
  for (size_t i = 0; i < count; ++i)
    results[i] = executer_group_of(jobs[i]) == KYV_GROUP_LOGIN ? check_results[ck++] : online_results[on++];
}

}  // namespace

void executer_work_group(MYSQL* db, executer_job* const* jobs, size_t count, int* results) {
  if (count == 0) return;
  const int kind = executer_group_of(jobs[0]);
  if (kind == KYV_GROUP_ONLINE || kind == KYV_GROUP_LOGIN) return login_online_group(db, jobs, count, results);
  store_group(db, jobs, count, results);
}

int executer_work(MYSQL* db, executer_job* job) {
  client_data* c = job->conn;
  const std::string& d = job->data;
  LOG_AT(1, c, "executer_work() %s, rights=%d", kyv_cmd_name(job->cmd).c_str(), c->rights);
  if (fills_reply(job->cmd) && msgbuf_count(&c->reply)) return KYV_AGAIN;
  switch (job->cmd) {
    case C_PLAINAUTH:
      return login_job(db, c, d);
    case C_DISCONNECT:
      return disconnect_job(db, c);
    case C_SETSENT:
      return setsent_job(db, c);
    case C_SIPM:
      return sipm_job(db, c, d);
    case C_GETINFOT:
      LOG_AT(1, c, "type=%d, time=%d", static_cast<int>(u32(d, 0)), static_cast<int>(u32(d, 4)));
      return DB_getinfo_time(db, c, static_cast<int>(u32(d, 0)), static_cast<int32_t>(u32(d, 4)));
    case C_GETHISTORY:
      LOG_AT(1, c, "type=%d, time=%d", static_cast<int>(u32(d, 0)), static_cast<int>(u32(d, 4)));
      return DB_gethistory_time(db, c, u32(d, 0), static_cast<int32_t>(u32(d, 4)));
    case C_GETINFON:
    case C_GETHISTORYN: {
      std::vector<kyv_msg_pair> pairs = pairs_of(d, 8);
      LOG_AT(1, c, "type=%d, count=%d", static_cast<int>(u32(d, 0)), static_cast<int>(pairs.size()));
      if (job->cmd == C_GETINFON) return DB_getinfo_queue(db, c, static_cast<int>(u32(d, 0)), pairs.data(), pairs.size());
      return DB_gethistory_queue(db, c, u32(d, 0), pairs.data(), pairs.size());
    }
    case C_POSTINFO:
      return postinfo(u32(d, 0), db, static_cast<int32_t>(u32(d, 4)), std::string(), d.data() + 8, d.size() - 8, c);
    case C_DELHISTORY: {
      LOG_AT(1, c, "count=%d", static_cast<int>(d.size() / 8));
      std::vector<kyv_msg_pair> pairs = pairs_of(d, 0);
      return DB_delhistory(db, c, pairs.data(), pairs.size());
    }
    case C_CHUID: {
      uint8_t stored[16];
      int rights = 0;
      int r = DB_get_user(db, c, static_cast<int>(u32(d, 0)), stored, &rights);
      if (r != 0) return r;
      if (rights <= 0) return -KYV_ERR_BLOCKED;
      // The connection may act only for a user whose rights its own cover.
      if ((rights & ~c->rights) != 0) return -KYV_ERR_RIGHTS;
      c->saved_rights = rights;
      return 0;
    }
    case C_GETPM:
    case C_GETPM4:
    case C_FETCHPM:
    case C_SUBSCRIBEPM:
    case C_UNSUBSCRIBEPM:
    case C_FETCHPM4:
    case C_SUBSCRIBEPM2:
    case C_SUBSCRIBEPM3:
    case C_SUBSCRIBEPM4:
      return pm_job(db, c, job->cmd, d);
    case C_GETCATALOGUE:
    case C_GETCATALOGUE2:
      return catalogue_job(db, c, job->cmd, d);
    case C_ADMINMSG:
      return admin_job(db, c, d);
    case C_FETCH_WEB:
    case C_PERIODIC:
    case C_PERIODIC_WIDE:
      return periodic_job(db, c, job->cmd);
    case C_SYNCSTART:
      return DB_syncstart(db, c);
    case C_SYNCINIT:
      return DB_syncinit(db, c);
    case C_SYNCMAKEREQUEST:
      return DB_syncmakerequest(db, c, &c->sync_request);
    case C_SYNCREQUEST:
      return DB_syncrequest(db, c, c->sync_request);
    case C_SYNC:
      return exec_sync(db, c, d);
    case C_DISCONNECT_SYNC:
      return exec_sync_end(db, c);
    case C_SLEEP:
      std::this_thread::sleep_for(std::chrono::milliseconds(KYV_SYNC_SLEEP_MS));
      return 0;
    default:
      return 0;
  }
}
