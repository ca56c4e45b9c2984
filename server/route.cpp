// Message intake and routing: C_SIPM, the outgoing queues, C_RIPM pushes,
// the client's confirmations and the end of a connection's messages.
//
// Everything here runs on the network thread, except kyv_queue_append and
// kyv_queue_put, which executer jobs call too (the outgoing queue has its
// own lock).
//
// A personal message counts as delivered only when its recipient confirms
// it with C_CIPM: until then it stays "new" in the database, so a
// connection that ends loses nothing, whatever was queued or framed.
#include "server/route.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>

#include "protocol/commands.h"
#include "protocol/results.h"
#include "protocol/wire.h"
#include "server/client_data.h"
#include "server/clients.h"
#include "server/db.h"
#include "server/executer.h"
#include "server/log.h"
#include "server/net.h"
#include "server/server.h"
#include "server/sync.h"
#include "server/work.h"

std::vector<client_data*> kyv_repl_targets;
std::atomic<size_t> kyv_repl_target_count{0};

bool kyv_peers_exist() { return kyv_repl_target_count.load() > 0 || kyv_peers_named.load(); }

void kyv_put_status_entry(std::string& out, const kyv_status_entry& e) {
  for (uint32_t w : {e.server, e.msgno, e.status, e.time, e.changer}) kyv_put_u32(out, w);
}

kyv_status_entry kyv_get_status_entry(const uint8_t* p) {
  return {kyv_get_u32(p), kyv_get_u32(p + 4), kyv_get_u32(p + 8), kyv_get_u32(p + 12), kyv_get_u32(p + 16)};
}

namespace {

constexpr uint32_t kMaxSipmData = 1048596;     // largest data of a sent record
constexpr uint32_t kProvisionalRights = 0x70000000;
constexpr size_t kMaxStatusEntries = 10000;    // entries kept for peers that are not connected
constexpr uint32_t kForever = 0x7FFFFFFF;
constexpr uint32_t kMinTimeAlive = 30;
constexpr int kSystemUidMax = 1000;            // user ids up to this are system accounts
constexpr size_t kMarkBatch = 200;             // confirmations applied together during a stream
constexpr size_t kHardBoundFactor = 8;         // other records are dropped past this many queue bounds

uint32_t word(const uint8_t* rec, int i) { return kyv_get_u32(rec + 4 * i); }
void set_word(uint8_t* rec, int i, uint32_t v) {
  std::string w;
  kyv_put_u32(w, v);
  memcpy(rec + 4 * i, w.data(), 4);
}

// A record of six header words and data, as kept in queues.
std::string make_record(const uint32_t w[6], const void* data, size_t len) {
  std::string r;
  for (int i = 0; i < 6; ++i) kyv_put_u32(r, w[i]);
  if (len > 0) r.append(static_cast<const char*>(data), len);
  return r;
}

// The came-online (0x0100) or went-offline (0x0200) record for the peers.
void prepare_presence_record(client_data* c, uint32_t type) {
  uint32_t w[6] = {static_cast<uint32_t>(kyv_conf.selfid), 0, static_cast<uint32_t>(c->uid), type,
                   static_cast<uint32_t>(kyv_curtime.load()), 0};
  std::string data(reinterpret_cast<const char*>(c->machine_key), 16);
  if (type == KYV_REC_ONLINE) kyv_put_u32(data, c->rnd);
  c->peer_record = make_record(w, data.data(), data.size());
  c->peer_target = 0;
}

// Status entries that put a connection's undelivered personal messages back
// to "new" for the peers: everything still queued and everything framed but
// not confirmed. The queue is emptied.
void requeue_undelivered(client_data* c) {
  if (c->repl_mark != 0) {
    // A peer server's queue holds forwarded copies, not deliveries: what it
    // misses it asks for again with its next request.
    if (c->outq) {
      std::lock_guard<std::mutex> g(c->outq->lock);
      c->outq->records.clear();
    }
    return;
  }
  uint32_t now = 0;
  bool placed = false;
  auto add = [&](uint32_t server, uint32_t msgno) {
    if (!placed) kyv_status_place(c, &now);
    placed = true;
    c->status_entries.push_back({server, msgno, 0, now, static_cast<uint32_t>(kyv_conf.selfid)});
  };
  if (c->outq) {
    kyv_outqueue* q = c->outq.get();
    std::lock_guard<std::mutex> g(q->lock);
    for (const std::string& r : q->records) {
      const auto* p = reinterpret_cast<const uint8_t*>(r.data());
      if (r.size() >= KYV_RECORD_HEADER && TypeCodeKind(word(p, 3)) == 4) add(word(p, 0), word(p, 1));
    }
    q->sent.for_each([&](uint64_t k) { add(static_cast<uint32_t>(k >> 32), static_cast<uint32_t>(k)); });
    q->records.clear();
    q->queued.clear();
    q->sent.clear();
    q->bytes = 0;
    q->more_waiting = false;
    q->page_from = 0;
  }
}

// The own status object (kind 1) of a logged-in user. 0 to run the storing
// job, -99 when the connection has been parked behind an older one, or a
// negative result code.
int own_status(client_data* c, uint8_t* rec, uint32_t data_size) {
  set_word(rec, 0, static_cast<uint32_t>(kyv_conf.selfid));
  set_word(rec, 4, static_cast<uint32_t>(kyv_curtime.load()));
  set_word(rec, 2, static_cast<uint32_t>(c->uid));
  std::unique_lock<std::mutex> g(clients_lock());
  client_entry* e = find_client(c->uid);
  if (e == nullptr) return -60;
  if (data_size == 0) {
    // Going offline: the connection stays, its queue is emptied.
    e->online_no = 0;
    e->server = -1;
    g.unlock();
    c->online = false;
    prepare_presence_record(c, KYV_REC_OFFLINE);
    requeue_undelivered(c);
    return 0;
  }
  memcpy(e->key, c->machine_key, 16);
  if (e->online_no != 0 && e->conn != nullptr && e->conn != c && e->conn->online) {
    // An older connection of the same user is online here: it is ended with
    // 44 and this one waits until it has been released.
    client_data* old = e->conn;
    g.unlock();
    old->online = false;
    old->resume = c;  // the older connection resumes this one when it is gone
    c->resume = old;  // and this one forgets it should it end first
    old->replaced = true;
    c->state.store(KYV_ST_JOB_POSTED);  // parked: no step runs until the older one is gone
    c->parked = true;
    FINISH(old, -KYV_ERR_ONLINE_OTHER_CONN);
    return KYV_PARKED;
  }
  int64_t now = kyv_curtime.load();
  e->online_no = static_cast<int>(c->rnd);
  e->conn = c;
  e->server = kyv_conf.selfid;
  e->connect_time = e->change_time = now;
  g.unlock();
  if (static_cast<uint32_t>(c->rights) == kProvisionalRights) {
    c->rights = c->saved_rights;
    if ((c->rights & KYV_RIGHT_MESSAGES) == 0) return -KYV_ERR_RIGHTS;
  }
  c->came_online = !c->online;
  c->online = true;
  prepare_presence_record(c, KYV_REC_ONLINE);
  fill_queue(c);
  if (!c->outq) {
    c->outq.reset(new (std::nothrow) kyv_outqueue);
    if (!c->outq) return -60;
  }
  if (c->came_online) {
    // The messages that waited follow page by page once the status is
    // confirmed; messages arriving meanwhile join them in stored order.
    std::lock_guard<std::mutex> g(c->outq->lock);
    c->outq->more_waiting = true;
    c->outq->page_from = 0;
    ++c->outq->restarts;
  }
  return 0;
}

// Checks and prepares the record just read (in the read buffer).
int check_sipm(client_data* c) {
  LOG_AT(2, c, "check_sipm() uid=%d", c->uid);
  if (c->rwanted < KYV_RECORD_HEADER || c->rwanted - KYV_RECORD_HEADER > kMaxSipmData) return -KYV_ERR_FORMAT;
  uint8_t* rec = c->rbuf.data();
  uint32_t data_size = c->rwanted - KYV_RECORD_HEADER;
  uint32_t type = word(rec, 3);
  uint32_t kind = TypeCodeKind(type);
  if (static_cast<uint32_t>(c->rights) == kProvisionalRights) {
    if (kind != 1 || data_size == 0) return -KYV_ERR_ONLINE_OTHER_CONN;
  } else if ((c->rights & KYV_RIGHT_MESSAGES) == 0) {
    return -KYV_ERR_RIGHTS;
  }
  uint32_t now = static_cast<uint32_t>(kyv_now());
  c->answer[0] = word(rec, 0);
  c->answer[1] = word(rec, 1);
  c->answer[2] = now;
  c->answer[3] = 0;
  c->answer[4] = static_cast<uint32_t>(kyv_conf.selfid);
  c->answer[5] = word(rec, 1);

  if (static_cast<int32_t>(word(rec, 5)) <= 0) set_word(rec, 5, kForever);
  // System accounts (low user ids) keep the time and the id they give only
  // when their rights let them act for other users; everybody else gets the
  // server's time, a time-alive of at least 30 s and their own id.
  bool trusted = c->uid <= kSystemUidMax && (c->rights & KYV_RIGHT_ADMIN) != 0;
  if (!trusted) {
    set_word(rec, 4, now);
    if (word(rec, 5) < kMinTimeAlive) set_word(rec, 5, kMinTimeAlive);
  }
  LOG_AT(1, c, "case=%u, type=%u, data_size=%u, is_online=%d", kind, type, data_size, c->online ? 1 : 0);
  switch (kind) {
    case 0:
      return (c->rights & KYV_RIGHT_PRIVILEGED) ? 0 : -KYV_ERR_RIGHTS;
    case 1:
      if (data_size == 0 && !c->online) return -KYV_ERR_OFFLINE;
      return own_status(c, rec, data_size);
    case 2:
    case 3:
    case 11:
      if (!c->online) return -KYV_ERR_OFFLINE;
      set_word(rec, 0, static_cast<uint32_t>(kyv_conf.selfid));
      if (!trusted) set_word(rec, 2, static_cast<uint32_t>(c->uid));
      // Peers catch up on objects by their change time: stamped objects
      // leave in the order stamped.
      c->peer_ticket = kyv_fwd_take();
      return 0;
    case 4:
    case 10: {
      if (!c->online) return -KYV_ERR_OFFLINE;
      uint32_t recipient = word(rec, 2);
      // A stored message waits for its job in the forwarding line; a
      // header-typed one is never stored and goes at once.
      uint32_t msgno = kind == 4 ? kyv_take_ipm_number(&c->peer_ticket) : kyv_ipm_msgno.fetch_add(1);
      set_word(rec, 0, static_cast<uint32_t>(kyv_conf.selfid));
      set_word(rec, 1, msgno);
      set_word(rec, 2, static_cast<uint32_t>(c->uid));
      set_word(rec, 4, now);
      c->answer[4] = static_cast<uint32_t>(kyv_conf.selfid);
      c->answer[5] = msgno;
      if (kind == 4) {
        // Queued to the recipient only once stored (after the job), so a
        // confirmation can never come before the row exists.
        c->delivery_result = static_cast<int>(recipient);
        set_word(rec, 2, recipient);
        return 0;
      }
      if (recipient != static_cast<uint32_t>(c->uid)) {
        int r = insert_queue(c, rec, c->rwanted, static_cast<int>(recipient));
        if (r > 0) {
          // Online at a peer: the header-typed message goes to that peer only.
          c->peer_record.assign(reinterpret_cast<const char*>(rec), c->rwanted);
          kyv_put_u32(c->peer_record, 0);
          kyv_put_u32(c->peer_record, recipient);
          c->peer_target = r;
          fill_queue(c);
        } else if (r == -KYV_ERR_OFFLINE) {
          c->answer[3] = KYV_ERR_OFFLINE;
        }
      }
      return KYV_PARKED;
    }
    case 5:
    case 6:
      if (!c->online) return -KYV_ERR_OFFLINE;
      if ((c->rights & KYV_RIGHT_PRIVILEGED) == 0) return -KYV_ERR_RIGHTS;
      if (kind == 5) c->peer_ticket = kyv_fwd_take();
      return 0;
    case 8:
    case 9:
      // The administrative group is written by the server itself only.
      if (TypeCodeGroup(type) == KYV_ADMIN_GROUP) return -KYV_ERR_RIGHTS;
      return 0;
    default:
      return KYV_PARKED;  // kind 7 and kinds above 11: confirmed, no effect
  }
}

// A replication target's queued records leave as one C_SYNC batch: records
// are taken from the head while the running sum stays within one block;
// the record that passes it still goes, and the batch ends there. The
// C_SYNC step machine awaits the peer's answer after the send (step 11).
int send_sync_batch(client_data* c, std::string& first) {
  std::string body;
  try {
    kyv_put_u32(body, static_cast<uint32_t>(first.size()));
    body += first;
    std::string().swap(first);
    std::lock_guard<std::mutex> g(c->outq->lock);
    while (body.size() <= KYV_CHUNK_MAX && !c->outq->records.empty()) {
      std::string& r = c->outq->records.front();
      kyv_put_u32(body, static_cast<uint32_t>(r.size()));
      body += r;
      c->outq->bytes -= std::min(c->outq->bytes, r.size());
      c->outq->records.pop_front();
    }
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR malloc(%d) failed: %s", static_cast<int>(KYV_CHUNK_MAX), "out of memory");
    return FINISH(c, -KYV_ERR_INTERNAL);
  }
  c->cmd = C_SYNC;
  c->step = 10;
  expect_reply_byte(c);
  LOG_AT(1, c, "C_SYNC batch of %d bytes to server %d", static_cast<int>(body.size()), c->uid);
  if (kyv_sendbuf(c, body.data(), static_cast<uint32_t>(body.size())) != 0) return FINISH(c, -KYV_ERR_INTERNAL);
  return 0;
}

}  // namespace

namespace {

// Nodes of outgoing queues, kept with their strings' room after their
// records have gone out, for the next records queued on the same thread:
// queueing and taking a record then take nothing from the allocator. A
// record is queued and taken on the network thread as a rule (pages of
// waiting messages are queued by executers, which then allocate). Few and
// small, so they hold little.
constexpr size_t kSpareRecords = 1024;      // nodes kept per thread at most
constexpr size_t kSpareRecordRoom = 1024;   // a node keeps at most this much room
thread_local std::list<std::string> spare_records;

// Gives the nodes of `taken` (records already sent) to this thread's spare
// nodes, or to the allocator past the bounds.
void keep_record_nodes(std::list<std::string>& taken) {
  while (!taken.empty()) {
    if (spare_records.size() >= kSpareRecords || taken.front().capacity() > kSpareRecordRoom) {
      taken.pop_front();
      continue;
    }
    spare_records.splice(spare_records.end(), taken, taken.begin());
  }
}

}  // namespace

uint64_t kyv_msg_key(uint32_t server, uint32_t msgno) { return (static_cast<uint64_t>(server) << 32) | msgno; }

int kyv_queue_append(client_data* c, const void* rec, size_t len) {
  return kyv_queue_put(c, rec, len, false);
}

int kyv_queue_put(client_data* c, const void* rec, size_t len, bool page) {
  kyv_outqueue* q = c->outq.get();
  if (q == nullptr) return -60;
  const auto* p = static_cast<const uint8_t*>(rec);
  // Only a client's personal messages wait stored for it: a peer server's
  // queue holds forwarded copies.
  const bool personal = len >= KYV_RECORD_HEADER && TypeCodeKind(word(p, 3)) == 4 && c->repl_mark == 0;
  const size_t limit = static_cast<size_t>(kyv_conf.queue_limit);
  try {
    std::lock_guard<std::mutex> g(q->lock);
    uint64_t key = 0;
    if (personal) {
      // A personal message may reach a connection twice (a page of stored
      // waiting messages while a peer's copy of the same message arrives):
      // it is queued once.
      key = kyv_msg_key(word(p, 0), word(p, 1));
      if (q->queued.count(key) != 0 || q->sent.count(key) != 0) return 0;
      const bool full = q->bytes > 0 && q->bytes + len > limit;
      if (page) {
        if (full) return KYV_QUEUE_FULL;
      } else if (full || q->more_waiting) {
        // Stored as waiting: it comes with a page once the queue has
        // drained. Pages start over, as its row may lie before the next
        // page's start.
        q->more_waiting = true;
        q->page_from = 0;
        ++q->restarts;
        return 0;
      }
    } else if (c->repl_mark == 0 && q->bytes > 0 && q->bytes + len > limit * kHardBoundFactor) {
      // The client reads nothing: further records are dropped (it fetches
      // objects and information messages again by request).
      if (!q->dropping)
        log_msg(c, "WARNING: outgoing queue of %d bytes is full, records dropped", static_cast<int>(q->bytes));
      q->dropping = true;
      return -60;
    }
    if (!spare_records.empty()) {
      // A kept node: its string takes the record into its room.
      spare_records.front().assign(static_cast<const char*>(rec), len);
      q->records.splice(q->records.end(), spare_records, spare_records.begin());
    } else {
      q->records.emplace_back(static_cast<const char*>(rec), len);
    }
    q->bytes += len;
    q->dropping = false;
    if (personal) q->queued.insert(key);
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR malloc(%d) failed: %s", static_cast<int>(len), "out of memory");
    return -60;
  }
  return 0;
}

int insert_queue_ctx(client_data* c, const void* rec, size_t len) {
  LOG_AT(2, c, "insert_queue_ctx ");
  int r = kyv_queue_append(c, rec, len);
  if (r != 0) return r;
  // Idle with only the command-byte read pending, also right after a push
  // went out from there: the record goes at once.
  const bool idle = c->cmd == C_READY || (c->cmd == C_RIPM && c->expect_byte);
  if (idle && c->state.load() == KYV_ST_READING) {
    LOG_AT(2, c, "insert_queue_ctx is_sync=%d", c->repl_mark);
    SENDRIPM(c);
  }
  return 0;
}

int insert_queue(client_data* sender, const void* rec, size_t len, int recipient) {
  LOG_AT(2, sender, "insert_queue uid=%d", recipient);
  client_data* target = nullptr;
  {
    std::lock_guard<std::mutex> g(clients_lock());
    client_entry* e = find_client(recipient);
    if (e == nullptr) return -KYV_ERR_OFFLINE;
    if (e->server > 0 && e->conn == nullptr && e->server != kyv_conf.selfid) return e->server;
    if (e->conn == nullptr || e->online_no == 0) return -KYV_ERR_OFFLINE;
    target = e->conn;
  }
  insert_queue_ctx(target, rec, len);
  return 0;
}

namespace {

// A place in the forwarding line: done once its job has ended, with the
// records it sends (none when the job failed).
struct fwd_entry {
  bool done = false;
  std::vector<std::pair<std::string, int>> records;  // record, target (0 every peer)
};

// The places in ticket order: the front holds ticket fwd_next - size + 1,
// the back fwd_next. Nearly every message takes a place, so the line is a
// deque (its blocks hold many places) instead of a node per place.
std::mutex fwd_lock;  // the line and the ticket counter
uint64_t fwd_next = 0;
std::deque<fwd_entry> fwd_line;

// The entry of a ticket still in the line, or null.
fwd_entry* fwd_find_locked(uint64_t ticket) {
  const uint64_t front = fwd_next + 1 - fwd_line.size();
  if (ticket < front || ticket > fwd_next) return nullptr;
  return &fwd_line[static_cast<size_t>(ticket - front)];
}

// A new place at the line's end; 0 when memory is short (the record then
// goes when its job ends, unordered).
uint64_t fwd_take_locked() {
  try {
    fwd_line.emplace_back();
    return ++fwd_next;
  } catch (const std::bad_alloc&) {
    log_msg(nullptr, "ERROR malloc(%d) failed: %s", static_cast<int>(sizeof(fwd_entry)), "out of memory");
    return 0;
  }
}

// Marks a place done with its records, then sends the records of every
// done place at the line's head to the replication targets. Network thread.
void fwd_done(uint64_t ticket, std::vector<std::pair<std::string, int>> records) {
  std::vector<std::pair<std::string, int>> out;
  {
    std::lock_guard<std::mutex> g(fwd_lock);
    fwd_entry* e = ticket != 0 ? fwd_find_locked(ticket) : nullptr;
    if (e != nullptr && !e->done) {
      e->done = true;
      e->records = std::move(records);
    } else {
      out = std::move(records);  // no place: it goes at once
    }
    while (!fwd_line.empty() && fwd_line.front().done) {
      for (auto& r : fwd_line.front().records) out.push_back(std::move(r));
      fwd_line.pop_front();
    }
  }
  for (const auto& [record, target] : out) {
    if (record.empty()) continue;
    for (client_data* t : kyv_repl_targets) {
      LOG_AT(2, t, "fill_queue ipm_to_servers server ctx %d", t->slot);
      if (target == 0 || target == t->uid) insert_queue_ctx(t, record.data(), record.size());
    }
  }
}

}  // namespace

uint32_t kyv_take_ipm_number(uint64_t* ticket) {
  std::lock_guard<std::mutex> g(fwd_lock);
  *ticket = fwd_take_locked();
  return kyv_ipm_msgno.fetch_add(1);
}

uint32_t kyv_take_info_number(uint64_t* ticket) {
  std::lock_guard<std::mutex> g(fwd_lock);
  *ticket = fwd_take_locked();
  return ++kyv_info_msgno;
}

uint64_t kyv_fwd_take() {
  std::lock_guard<std::mutex> g(fwd_lock);
  return fwd_take_locked();
}

uint64_t kyv_fwd_take_stamped(uint32_t* now) {
  std::lock_guard<std::mutex> g(fwd_lock);
  *now = static_cast<uint32_t>(kyv_now());
  return fwd_take_locked();
}

void kyv_status_place(client_data* c, uint32_t* now) {
  if (kyv_repl_target_count.load() == 0) {
    // Nobody receives them now: they wait for a peer, or are dropped.
    *now = static_cast<uint32_t>(kyv_now());
    return;
  }
  const uint64_t place = kyv_fwd_take_stamped(now);
  if (place == 0) return;  // no memory: the changes go when handed over
  try {
    c->status_places.emplace_back(place, c->status_entries.size());
  } catch (const std::bad_alloc&) {
    fwd_done(place, {});
  }
}

void kyv_status_places_release(client_data* c) {
  for (const auto& [place, first] : c->status_places) fwd_done(place, {});
  c->status_places.clear();
}

void kyv_fwd_job_done(client_data* c) {
  if (c->peer_ticket == 0) return;
  const uint64_t ticket = c->peer_ticket;
  c->peer_ticket = 0;
  std::vector<std::pair<std::string, int>> records;
  try {
    if (!c->peer_record.empty()) records.emplace_back(std::move(c->peer_record), c->peer_target);
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR malloc(%d) failed: %s", static_cast<int>(c->peer_record.size()), "out of memory");
  }
  c->peer_record.clear();
  c->peer_target = 0;
  fwd_done(ticket, std::move(records));
}

void kyv_fwd_reset() {
  std::lock_guard<std::mutex> g(fwd_lock);
  fwd_line.clear();
}

namespace {

// The 0x0600 record of the connection's status entries [from, to).
std::string status_record(const client_data* c, size_t from, size_t to) {
  uint32_t w[6] = {static_cast<uint32_t>(kyv_conf.selfid), 0, static_cast<uint32_t>(c->uid), KYV_REC_STATUS,
                   static_cast<uint32_t>(kyv_curtime.load()), 0};
  std::string data;
  for (size_t i = from; i < to; ++i) kyv_put_status_entry(data, c->status_entries[i]);
  return make_record(w, data.data(), data.size());
}

}  // namespace

int fill_queue(client_data* c) {
  LOG_AT(2, c, "fill_queue server.count=%d, servers.size=%d, users.count=%d, users.size=%d",
         static_cast<int>(kyv_repl_targets.size()), static_cast<int>(c->peer_record.size()),
         static_cast<int>(c->sub_recipients.size()), static_cast<int>(c->sub_record.size()));
  // A job's ticket is done when its result is taken up; one still held
  // here (a record prepared without a job) is done now.
  kyv_fwd_job_done(c);
  if (!c->peer_record.empty() || !c->status_entries.empty() || !c->status_places.empty()) {
    if (!kyv_repl_targets.empty()) {
      LOG_AT(2, c, "fill_queue ipm_to_servers to server count: %d", static_cast<int>(kyv_repl_targets.size()));
      const size_t n = c->status_entries.size();
      // Status changes stamped with a place go at that place, each place's
      // as one record (none when its job wrote none).
      for (size_t k = 0; k < c->status_places.size(); ++k) {
        const size_t from = std::min(n, c->status_places[k].second);
        const size_t to = k + 1 < c->status_places.size() ? std::min(n, c->status_places[k + 1].second) : n;
        std::vector<std::pair<std::string, int>> one;
        try {
          if (from < to) one.emplace_back(status_record(c, from, to), 0);
        } catch (const std::bad_alloc&) {
          log_msg(c, "ERROR malloc(%d) failed: %s", static_cast<int>(KYV_CHUNK_MAX), "out of memory");
        }
        fwd_done(c->status_places[k].first, std::move(one));
      }
      const size_t unplaced = c->status_places.empty() ? n : std::min(n, c->status_places.front().second);
      c->status_places.clear();
      std::vector<std::pair<std::string, int>> records;
      try {
        if (!c->peer_record.empty()) records.emplace_back(std::move(c->peer_record), c->peer_target);
        if (unplaced > 0) records.emplace_back(status_record(c, 0, unplaced), 0);
      } catch (const std::bad_alloc&) {
        log_msg(c, "ERROR malloc(%d) failed: %s", static_cast<int>(KYV_CHUNK_MAX), "out of memory");
      }
      c->status_entries.clear();
      // Behind every record still waiting for its job.
      fwd_done(kyv_fwd_take(), std::move(records));
    } else {
      // Nobody receives records now: the places go empty.
      kyv_status_places_release(c);
      if (!kyv_peers_named.load()) {
        // No peer exists to tell: the changes are in the database already.
        c->status_entries.clear();
      } else if (c->status_entries.size() > kMaxStatusEntries) {
        // No peer is connected: the entries wait for one, within bounds (the
        // history exchange brings peers up to date in any case).
        c->status_entries.erase(c->status_entries.begin(),
                                c->status_entries.end() - static_cast<std::ptrdiff_t>(kMaxStatusEntries));
      }
    }
    c->peer_record.clear();
    c->peer_target = 0;
  }
  LOG_AT(2, c, "fill_queue ipm_to_users count = %d, size = %d", static_cast<int>(c->sub_recipients.size()),
         static_cast<int>(c->sub_record.size()));
  if (!c->sub_record.empty()) {
    for (int uid : c->sub_recipients) {
      LOG_AT(2, c, "insert_queue uid=%d", uid);
      client_data* target = nullptr;
      {
        std::lock_guard<std::mutex> g(clients_lock());
        client_entry* e = find_client(uid);
        if (e != nullptr && e->conn != nullptr && e->online_no != 0) target = e->conn;
      }
      if (target != nullptr) insert_queue_ctx(target, c->sub_record.data(), c->sub_record.size());
    }
  }
  c->sub_record.clear();
  c->sub_recipients.clear();
  return 0;
}

// Posts the connection's own job that applies its confirmations and
// queues the next page of waiting messages; the step after it sends the
// status changes on to the peers and goes idle (CIPM_handle, step 3).
int post_delivery_job(client_data* c) {
  c->cmd = C_CIPM;
  c->step = 2;
  if (executer(c, C_SETSENT, nullptr, 0) != 0) return FINISH(c, -KYV_ERR_INTERNAL);
  return 0;
}

int SENDRIPM(client_data* c) {
  LOG_AT(2, c, "SENDRIPM() uid=%d", c->uid);
  if (!c->outq) return KYV_QUEUE_EMPTY;
  kyv_outqueue* q = c->outq.get();
  // Between two pushes the state machine is free (state 0): the client's
  // confirmations are read as they arrive, and its confirmations are
  // applied in batches.
  const bool free = c->state.load() == 0 && c->repl_mark == 0;
  if (free && kyv_net_input_waiting(c)) return KYV_QUEUE_EMPTY;  // its next command first
  if (free && c->confirmed.size() >= kMarkBatch) return post_delivery_job(c);
  // The record taken leaves the queue with its node, which is kept for a
  // later record once the frame holds a copy.
  std::list<std::string> taken;
  bool page = false;
  {
    std::lock_guard<std::mutex> g(q->lock);
    if (q->records.empty()) {
      page = q->more_waiting && kyv_now() >= c->page_retry_at;
    } else {
      taken.splice(taken.end(), q->records, q->records.begin());
      const std::string& rec = taken.front();
      q->bytes -= std::min(q->bytes, rec.size());
      const auto* p = reinterpret_cast<const uint8_t*>(rec.data());
      if (c->repl_mark == 0 && rec.size() >= KYV_RECORD_HEADER && TypeCodeKind(word(p, 3)) == 4) {
        const uint64_t key = kyv_msg_key(word(p, 0), word(p, 1));
        q->queued.erase(key);
        try {
          q->sent.insert(key);
        } catch (const std::bad_alloc&) {
          // Not remembered as sent: at worst it is queued once more.
        }
      }
    }
  }
  if (taken.empty() || taken.front().empty()) {
    // Drained: the next page of waiting messages, or the confirmations.
    if (free && (page || !c->confirmed.empty())) return post_delivery_job(c);
    return KYV_QUEUE_EMPTY;
  }
  std::string& rec = taken.front();
  if (c->repl_mark < 0) {
    const int r = send_sync_batch(c, rec);
    keep_record_nodes(taken);
    return r;
  }
  c->step = 0;
  c->cmd = C_RIPM;
  expect_reply_byte(c);
  const int sent = kyv_sendbuf(c, rec.data(), static_cast<uint32_t>(rec.size()));
  keep_record_nodes(taken);
  if (sent != 0) return FINISH(c, -KYV_ERR_INTERNAL);
  return 0;
}

int SENDCIPM(client_data* c) {
  LOG_AT(1, c, "SENDCIPM");
  uint8_t* buf = kyv_getsendbuf(c, 1 + KYV_CONFIRM_SIZE);
  if (buf == nullptr) return FINISH(c, -KYV_ERR_INTERNAL);
  buf[0] = C_CIPM;
  static_assert(sizeof c->answer == KYV_CONFIRM_SIZE);
  for (int k = 0; k < 6; ++k) set_word(buf + 1, k, c->answer[k]);
  c->cmd = C_SENDOK;  // after the send the connection goes idle
  c->step = 0;
  expect_reply_byte(c);
  return kyv_send(c, 1 + KYV_CONFIRM_SIZE);
}

int SIPM_handle(client_data* c) {
  LOG_AT(2, c, "SIPM_handle uid=%d", c->uid);
  return kyv_counted_request(
      c,
      [](client_data* c) {
        int r = check_sipm(c);
        if (r == 0) {
          if (executer(c, C_SIPM, c->rbuf.data(), c->rwanted) != 0) return FINISH(c, -KYV_ERR_INTERNAL);
          return 0;
        }
        if (r == KYV_PARKED) {
          if (c->parked) return KYV_PARKED;  // waits for the older connection
          return 0;                          // on to step 4 at once
        }
        return SENDERROR(c, r);
      },
      [](client_data* c) {
        int job = c->job_result.load();
        if (job != 0) {
          c->answer[3] = static_cast<uint32_t>(-job);
        } else if (c->delivery_result > 0 && c->delivery_result != c->uid) {
          // A stored personal message goes to its recipient now, with the
          // sender in word 3.
          // The request's bytes are not read again: the sender goes into
          // them in place, so the record is copied only into the queue.
          set_word(c->rbuf.data(), 2, static_cast<uint32_t>(c->uid));
          insert_queue(c, c->rbuf.data(), c->rwanted, c->delivery_result);
        }
        c->delivery_result = 0;
        c->job_result.store(0);
        fill_queue(c);
        return SENDCIPM(c);
      });
}

int CIPM_handle(client_data* c) {
  LOG_AT(2, c, "CIPM_handle uid=%d", c->uid);
  switch (c->step) {
    case 1:
      return kyv_recv(c, KYV_CONFIRM_SIZE);
    case 2: {
      // Noted at once and applied with others (SENDRIPM), so the client's
      // next confirmations are read without waiting for the database.
      uint32_t server = kyv_get_u32(c->rbuf.data());
      uint32_t msgno = kyv_get_u32(c->rbuf.data() + 4);
      bool mine = false;
      if (c->outq) {
        std::lock_guard<std::mutex> g(c->outq->lock);
        mine = c->outq->sent.erase(kyv_msg_key(server, msgno)) != 0;
      }
      if (mine) {
        try {
          c->confirmed.emplace_back(server, msgno);
        } catch (const std::bad_alloc&) {
          log_msg(c, "ERROR malloc(%d) failed: %s", 8, "out of memory");
        }
      }
      return READY(c);
    }
    case 3:
      // After the connection's delivery job: its status changes go to the
      // peers.
      c->job_result.store(0);
      fill_queue(c);
      return READY(c);
    default:
      return FINISH(c, -KYV_ERR_INTERNAL);
  }
}

int DISCONNECT(client_data* c) {
  LOG_AT(1, c, "DISCONNECT");
  kyv_activity_remove(c);
  kyv_login_list_remove(c);
  for (auto it = kyv_repl_targets.begin(); it != kyv_repl_targets.end(); ++it) {
    if (*it == c) {
      kyv_repl_targets.erase(it);
      kyv_repl_target_count.store(kyv_repl_targets.size());
      break;
    }
  }
  if (c->repl_mark > 0) {
    // Our replication connection to a peer: the peer's users leave the
    // table here; the job marks them offline and frees the peer's row.
    sync_outgoing_end(c);
    c->outq.reset();
    c->pending.clear();
    c->peer_record.clear();
    c->cmd = C_DISCONNECT;
    c->step = 1;
    c->expect_byte = true;
    c->state.store(0);
    clients_sort(c);
    if (executer(c, C_DISCONNECT_SYNC, nullptr, 0) != 0)
      log_msg(c, "ERROR: the end of the replication connection could not be recorded");
    return 0;
  }
  if (c->resume != nullptr && c->resume->resume == c) c->resume->resume = nullptr;
  if (c->online) prepare_presence_record(c, KYV_REC_OFFLINE);
  // Only a login that was accepted changes what the server knows of its
  // user: a connection that merely named a user id leaves it alone.
  if (c->logged_in) client_offline(c);
  c->cmd = C_DISCONNECT;
  c->step = 1;
  requeue_undelivered(c);
  c->pending.clear();
  c->expect_byte = true;
  // Pending reads and sends are dropped when the socket is released.
  c->state.store(0);
  if (c->logged_in && c->uid > 0 && executer(c, C_DISCONNECT, nullptr, 0) != 0)
    log_msg(c, "ERROR: the end of the connection could not be recorded");
  return 0;
}

int DISCONNECT_handle(client_data* c) {
  LOG_AT(2, c, "DISCONNECT_handle uid = %d", c->uid);
  if (c->step == 1) return DISCONNECT(c);
  for (kyv_distribution& d : c->pending) {
    c->sub_record.swap(d.record);
    c->sub_recipients.swap(d.recipients);
    fill_queue(c);
  }
  c->pending.clear();
  c->outq.reset();
  if (c->uid > 0) fill_queue(c);
  kyv_status_places_release(c);
  c->online = false;
  client_data* resume = c->uid > 0 ? c->resume : nullptr;
  if (resume != nullptr) resume->resume = nullptr;
  kyv_net_clear_connection(c);
  if (resume != nullptr && resume->parked) {
    // The newer connection of the same user waited for this one: its own
    // status is checked again.
    resume->parked = false;
    resume->state.store(0);
    resume->step = 2;
    kyv_work(resume);
  }
  return KYV_RELEASED;
}
