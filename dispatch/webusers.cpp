// Web users' presence, sessions and messages, and the records the server
// pushes to the daemon's connections.
#include "dispatch/webusers.h"

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "dispatch/dispatch.h"
#include "dispatch/jobs.h"
#include "dispatch/log.h"
#include "dispatch/queue.h"
#include "protocol/wire.h"

namespace {

// Slots never move: a deque keeps every element where it is as it grows.
// Only the main cycle's thread changes the table; each web user's thread
// holds its own slot.
std::deque<web_slot> slots;
// Raised before a thread is started and lowered as its last step, so zero means that no started
// thread is still using its slot or connection.
std::atomic<int> threads_running{0};

bool stopping() { return dispatch_stop.load() != 0 || socket_wait_failed.load(); }

bool has(int bit) { return (dispatch_conf.mode & bit) != 0; }

// Sleeps in one-second pieces, so a stop cuts a long retry wait short after about a second.
void wait_stoppable(int seconds) {
  for (int i = 0; i < seconds && !stopping(); ++i) sleep(1);
}

// Numbers run on from the last slot: an empty table gets 1001 to 1100, the next growth 1101 to
// 1200. New slots carry state 0 here; both callers then set them to -1, the value for "no thread".
// When memory runs out, the slots already appended stay in the table.
bool grow_slots() {
  try {
    int next = slots.empty() ? kWebFirstSlot : slots.back().number + 1;
    for (int i = 0; i < kWebSlotsStep; ++i) {
      slots.emplace_back();
      slots.back().number = next + i;
      slots.back().state = 0;
    }
  } catch (const std::bad_alloc&) {
    log_msg("ERROR: in realloc(%d)", static_cast<int>((slots.size() + kWebSlotsStep) * sizeof(web_slot)));
    return false;
  }
  return true;
}

// Applies the entries of a presence list (id 0): user id, size, data.
int apply_presence_list(uint32_t type, const uint8_t* p, size_t n, int32_t trecv) {
  size_t at = 0;
  // `at` never passes `n`, so the unsigned difference cannot wrap. With n = 20 and a first entry
  // of 4 data bytes, `at` goes to 8 and then 12, leaving exactly one more header with empty data.
  // A tail shorter than 8 bytes is ignored.
  while (n - at >= 8) {
    int32_t uid = static_cast<int32_t>(kyv_get_u32(p + at));
    uint32_t size = kyv_get_u32(p + at + 4);
    at += 8;
    // Compared with the room left rather than as `at + size`, so a huge size cannot overflow the
    // sum. Entries before the bad one stay applied, and the caller gets 0, not a failure.
    if (size > n - at) {
      log_msg("ERR_INTERNAL: presence entry of %u bytes for %d runs past the record", size, uid);
      return 0;
    }
    if (has(MODE_WEBCLIENTS) && DB_kyv_set_status(uid, type, p + at, size, trecv) == kDbFailed) return kDbFailed;
    if (type == 1 && size > 0 && DB_user_online(uid) == kDbFailed) return kDbFailed;
    at += size;
  }
  return 0;
}

// Applies the objects of a subscription answer: u32 size (24 + data), six
// words, data.
int apply_object_list(const uint8_t* p, size_t n) {
  size_t at = 0;
  while (n - at >= 4) {
    uint32_t size = kyv_get_u32(p + at);
    // The size counts the 24-byte header but not its own four bytes. A size of 30 means 6 data
    // bytes, and `at` then moves on by 34.
    if (size < KYV_RECORD_HEADER || size > n - at - 4) {
      log_msg("ERR_INTERNAL: object of %u bytes in a list of %d", size, static_cast<int>(n));
      return 0;
    }
    const uint8_t* o = p + at + 4;
    int32_t id = static_cast<int32_t>(kyv_get_u32(o + 8));
    uint32_t type = kyv_get_u32(o + 12);
    int32_t changed = static_cast<int32_t>(kyv_get_u32(o + 16));
    uint32_t status = kyv_get_u32(o + 20);
    const uint8_t* data = o + KYV_RECORD_HEADER;
    size_t len = size - KYV_RECORD_HEADER;
    // A null pointer tells "not modified" apart from an empty status, whose pointer is not null.
    if (DB_kyv_set_status(id, type, status == kWebStatusNotModified ? nullptr : data, len, changed) == kDbFailed)
      return kDbFailed;
    at += 4 + size;
  }
  return 0;
}

// A web user asks for the presence of one of the daemon's users.
int answer_presence_query(server_conn* conn, uint32_t type, int32_t uid) {
  log_msg_debug("QT_TITLE_WEB: uid = %d", uid);
  if (!has(MODE_WEBSTATUS)) return 0;
  // The answer and the subscription belong to the daemon's own session.
  if (conn != &dispatch_conn) return 0;
  int r = DB_user_is_online(uid);
  if (r == kDbFailed) return r;
  // A failed subscription is only logged: the web user still gets an answer, made from the stored
  // value.
  if (r == 0 && kyv_subscribepm(conn, uid, 1) != 0) log_msg("WARNING: subscription to %d failed", uid);
  int value = 0;
  if (DB_user_get_online(uid, &value) == kDbFailed) return kDbFailed;
  uint8_t answer[8];
  // Both words go out low byte first whatever the machine's byte order; 0x38000101 becomes 01 01
  // 00 38.
  for (int i = 0; i < 4; ++i) answer[i] = static_cast<uint8_t>(kWebPresenceQuery >> (8 * i));
  for (int i = 0; i < 4; ++i) answer[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
  return insert_queue(type, sizeof answer, uid, kWebPresenceAlive, answer);
}

// Waits for the confirmation of message `id` that another command came
// before; the exchange steps meanwhile handle what arrives.
int await_confirmation(server_conn* conn, int id) {
  // The clock is read only between exchange steps and in whole seconds, so the real wait can run
  // somewhat past the limit.
  time_t deadline = time(nullptr) + kWebConfirmWaitS;
  while (conn->confirmed_ref2 != id) {
    if (time(nullptr) > deadline) {
      log_msg("ERROR: no confirmation of message %d within %d s", id, kWebConfirmWaitS);
      return KYV_RN_IDLE;
    }
    int r = recv_server_traffic(conn);
    // KYV_RN_ERROR from one step does not end the wait; any other non-zero result does and goes to
    // the caller.
    if (r == KYV_RN_ERROR) r = 0;
    if (r != 0) return r;
  }
  return 0;
}

// Starts the thread of a slot just given its user.
void start_user_thread(web_slot* s, int uid) {
  // User and state must be in place before the thread starts, because the thread reads the user at
  // once and a state of -1 would let the slot be reaped. State 1 counts as a status request, which
  // the thread's first status sending fulfils.
  s->uid = uid;
  s->state = 1;
  log_msg("starting new user proccess for uid %d", uid);
  ++threads_running;
  thread_start(user_process, s);
}

}  // namespace

// ---- Records from the server --------------------------------------------

int process_server_record(size_t size, const uint8_t* rec, server_conn* conn) {
  if (size < KYV_RECORD_HEADER) return 0;
  if (!has(MODE_WEBSTATUS | MODE_WEBCLIENTS | MODE_TASKS | MODE_SID)) return 0;
  const int32_t sid = static_cast<int32_t>(kyv_get_u32(rec));
  const int32_t msgno = static_cast<int32_t>(kyv_get_u32(rec + 4));
  const int32_t id = static_cast<int32_t>(kyv_get_u32(rec + 8));
  const uint32_t type = kyv_get_u32(rec + 12);
  const int32_t trecv = static_cast<int32_t>(kyv_get_u32(rec + 16));
  const uint8_t* data = rec + KYV_RECORD_HEADER;
  const size_t len = size - KYV_RECORD_HEADER;
  const uint32_t kind = type & 0xFF;

  if (kind == 8 || kind == 9) {
    std::string copy(reinterpret_cast<const char*>(rec), size);
    uint32_t group = type >> 8;
    // The record is passed on with its type word replaced by the upper 24 bits: type 0x508 has
    // kind 8 and goes on as type 5. The change is made in a copy, since the record itself is
    // read-only here.
    for (int i = 0; i < 4; ++i) copy[12 + i] = static_cast<char>((group >> (8 * i)) & 0xFF);
    return produce_infomsg(reinterpret_cast<const uint8_t*>(copy.data()), copy.size());
  }
  if (kind == 1 || kind == 2 || kind == 3 || kind == 5 || kind == 7) {
    // Id 0 marks a list covering several users, so the record's own id must not be used as a
    // user's.
    if (id == 0) return apply_presence_list(type, data, len, trecv);
    if (has(MODE_WEBCLIENTS) && DB_kyv_set_status(id, type, data, len, trecv) == kDbFailed) return kDbFailed;
    // The whole type word is compared here, not just its low byte, so a type such as 0x101 updates
    // the stored status but not the online mark. Empty data means the user went offline.
    if (type == 1) return (len == 0 ? DB_user_offline(id) : DB_user_online(id)) == kDbFailed ? kDbFailed : 0;
    return 0;
  }
  if (type == 0 && id == 0) return has(MODE_WEBCLIENTS) ? apply_object_list(data, len) : 0;
  // Tested before the message branch, so that a query arriving as type 4 is answered and not
  // stored as a message.
  if (len >= 4 && kyv_get_u32(data) == kWebPresenceQuery) return answer_presence_query(conn, type, id);
  if (type == 4 && has(MODE_WEBCLIENTS))
    return DB_save_messages(conn->uid, id, data, len, sid, msgno) == kDbFailed ? kDbFailed : 0;
  return 0;
}

// Splits a block of records, each behind a u32 length, and hands them on in order. A record
// shorter than its header is logged and skipped, since its length still shows where the next
// begins; one running past the block ends the work, as no further boundary can be found.
int produce_buf(server_conn*, int, const uint8_t* block, size_t size) {
  size_t at = 0;
  while (size - at >= 4) {
    uint32_t n = kyv_get_u32(block + at);
    at += 4;
    if (n > size - at) {
      log_msg("ERR_INTERNAL: wrong msgsize");
      return 0;
    }
    if (n < KYV_RECORD_HEADER) {
      log_msg("ERR_INTERNAL: msgsize is too small");
    } else {
      int r = produce_infomsg(block + at, n);
      if (r != 0) return r;
    }
    at += n;
  }
  return 0;
}

// ---- Presence of web users -------------------------------------------------

int subscribe_init() {
  log_msg_debug("subscribe_init()");
  int r = DB_offline_cleanup();
  if (r != 0) return r;
  std::vector<int32_t> ids;
  r = DB_user_to_subscribe(&ids);
  if (r != 0) return r;
  for (size_t at = 0; at < ids.size(); at += kKyvSubscribe3Max) {
    // Each call takes at most kKyvSubscribe3Max ids and the last takes the rest. The first failing
    // call leaves the later ids unsubscribed.
    int n = static_cast<int>(std::min<size_t>(kKyvSubscribe3Max, ids.size() - at));
    r = kyv_subscribepm3(&dispatch_conn, 1, ids.data() + at, n);
    if (r != 0) return r;
  }
  return 0;
}

int get_kyv_subscriptions() {
  log_msg("get_kyv_subscriptions()");
  std::vector<kyv_status_entry> entries;
  int r = DB_kyv_user_to_subscribe(&entries);
  if (r != 0) return r;
  std::vector<uint32_t> words;
  for (const kyv_status_entry& e : entries) {
    words.push_back(e.type);
    words.push_back(static_cast<uint32_t>(e.uid));
    words.push_back(static_cast<uint32_t>(e.date_change));
  }
  // The count is of entries, not words: 4 entries make 12 words and are passed as 4.
  return kyv_getpm4(&dispatch_conn, words.data(), static_cast<int>(entries.size()));
}

// ---- Web users' sessions -------------------------------------------------

int web_slots_create(int count) {
  // Clearing destroys the slots that threads point to, so no web user's thread may be running. The
  // table grows in whole steps: a count of 150 gives 200 slots.
  slots.clear();
  while (static_cast<int>(slots.size()) < count)
    if (!grow_slots()) return KYV_RN_INTERNAL;
  for (web_slot& s : slots) s.state = -1;
  return 0;
}

// Free slots hold uid 0, so asking for user 0 would return a free slot.
web_slot* web_slot_find(int uid) {
  for (web_slot& s : slots)
    if (s.uid == uid) return &s;
  return nullptr;
}

web_slot* web_slot_for(int uid) {
  // The user's own slot is looked for first, so that one user never gets two. It may still hold a
  // thread that has ended; get_kyv_users then sees -1 and starts a new one in it. The uid of a
  // free slot is set only by start_user_thread.
  if (web_slot* s = web_slot_find(uid)) return s;
  for (web_slot& s : slots) {
    if (s.uid == 0) {
      s.state = -1;
      return &s;
    }
  }
  log_msg("get_kyv_users() own_count exceeded ");
  size_t before = slots.size();
  if (!grow_slots()) return nullptr;
  for (size_t i = before; i < slots.size(); ++i) slots[i].state = -1;
  return &slots[before];
}

int web_slots_count() { return static_cast<int>(slots.size()); }

// An ending thread sets only its state to -1; the slot becomes free for another user here.
void web_slots_reap() {
  for (web_slot& s : slots)
    if (s.state == -1 && s.uid != 0) s.uid = 0;
}

int web_threads_running() { return threads_running.load(); }

// Looks at the counter ten times a second and asks no thread to end; the stop must be signalled
// elsewhere.
bool web_threads_wait(int seconds) {
  for (int i = 0; i < seconds * 10 && threads_running.load() > 0; ++i) usleep(100000);
  return threads_running.load() == 0;
}

int get_kyv_users() {
  log_msg_debug("get_kyv_users()");
  int uid = 0;
  int r = DB_kyv_ownuser(&uid);
  if (r != 0) return r;
  log_msg_debug("get_kyv_users() user=%d", uid);
  // The daemon's own account is served over dispatch_conn and gets no slot or thread.
  if (uid == dispatch_conf.kyvid) return 0;
  web_slot* s = web_slot_for(uid);
  if (s == nullptr) return KYV_RN_INTERNAL;
  int state = s->state.load();
  for (;;) {
    if (state == -1) {
      start_user_thread(s, uid);
      return 0;
    }
    // Adds the status request and keeps a waiting messages request: 2 becomes 3, 0 becomes 1. A
    // failed exchange reloads `state`, so a thread that ended meanwhile is seen as -1 and
    // restarted. Simply or-ing the bit in would leave -1 unchanged and lose the request.
    if (s->state.compare_exchange_weak(state, (state & 2) | 1)) break;
  }
  log_msg("chanche status user proccess for uid %d", uid);
  return 0;
}

int get_kyv_messages() {
  log_msg("get_kyv_messages()");
  std::vector<int32_t> senders;
  int r = DB_kyv_messages_users(&senders);
  if (r != 0) return r;
  if (senders.empty()) return KYV_RN_NOTHING;
  for (int32_t uid : senders) {
    if (uid == dispatch_conf.kyvid) {
      r = send_kyv_messages(&dispatch_conn);
      // Only a database failure stops the round; a sending failure of this account must not hold
      // up the other senders.
      if (r == kDbFailed) return r;
      if (r != 0) log_msg("send_kyv_messages() of the daemon's own account: %s", err_text(r).c_str());
      continue;
    }
    // Only looks the user up: messages alone never start a thread.
    web_slot* s = web_slot_find(uid);
    bool requested = false;
    if (s != nullptr) {
      int state = s->state.load();
      while (state != -1 && !requested) requested = s->state.compare_exchange_weak(state, (state & 1) | 2);
    }
    // Reached when the user has no slot, or when its thread ended before the request could be set,
    // so nobody would send these messages.
    if (!requested && DB_kyv_messages_user_fault(uid) == kDbFailed) return kDbFailed;
  }
  return 0;
}

int send_kyv_messages(server_conn* conn) {
  log_msg_debug("send_kyv_messages(si)");
  int after = 0;
  while (!stopping()) {
    int to = 0, type = 0, id = 0;
    std::string data;
    int r = DB_fetch_messages(conn->uid, &to, &data, &type, &id, after);
    if (r == kDbNothing) return 0;
    if (r != 0) return r;
    // The next fetch starts from this id, which moves the loop on through the messages.
    after = id;
    kyv_cipm c;
    c.w[0] = dispatch_conf.kyvid;
    c.w[1] = id;
    // Cleared before sending, so that only a confirmation arriving from now on can end the wait
    // below.
    conn->confirmed_ref2 = 0;
    r = kyv_sipmac(conn, to, static_cast<uint32_t>(type), kKyvStatusAlive, data.data(), data.size(), &c);
    if (r != 0) return r;
    if (c.w[0] != 0) dispatch_confirmation(conn, c);
    // Returns at once when the confirmation has already been handled. The next message is not
    // fetched before this one is confirmed.
    r = await_confirmation(conn, id);
    if (r != 0) return r;
  }
  return 0;
}

// The outer loop makes one database and server session per round and retries after failures; the
// inner one alternates between receiving and serving the slot's requests. Every way out of a round
// after a successful DB_init passes DB_end.
void* user_process(void* arg) {
  web_slot* slot = static_cast<web_slot*>(arg);
  const int uid = slot->uid.load();
  const dispatch_settings& c = dispatch_conf;
  log_set_thread_name("(%d) client %d", slot->number, uid);
  log_msg("started new user proccess for uid=%d", uid);
  server_conn conn;
  conn.poll_ms = kWebPollMs;
  while (!stopping()) {
    // Each round logs in as the daemon's account and then switches to the web user with
    // send_command, so the uid left by the previous round must be put back first.
    conn.uid = c.kyvid;
    if (DB_init() != 0) {
      wait_stoppable(kRetryWait);
      continue;
    }
    std::string text;
    if (DB_kyv_ownuser_status(uid, &text) != 0 || text.empty()) {
      DB_end();
      break;
    }
    if (kyv_connect(&conn, c.kyvserv.c_str(), c.kyvport, c.auth, &dispatch_kept) != 0) {
      DB_end();
      wait_stoppable(kRetryWait);
      continue;
    }
    if (send_command(&conn, uid) != 0) {
      log_msg("Can't change UID to %d", uid);
      DB_kyv_ownuser_status_failed(uid);
      kyv_drop(&conn);
      DB_end();
      break;
    }
    conn.uid = uid;
    // This status is the one a status request set before would send.
    slot->state.fetch_and(2);
    int last = send_status(&conn, uid, 1, text.data(), text.size());
    time_t since = time(nullptr);
    bool ended = false;  // the status text was emptied
    while (!stopping() && last == 0) {
      int r = recv_server_traffic(&conn);
      if (r == KYV_RN_ERROR) r = 0;
      if (r != 0) {
        last = r;
        break;
      }
      // Requests wait while the last step applied something or a command is pending, so incoming
      // traffic is worked off before anything new is sent.
      if (conn.applied || conn.pending_cmd != 0) continue;
      // Takes all requests in one step; one set after this stays in the word for the next pass.
      int requests = slot->state.exchange(0);
      if (requests > 0) {
        if (requests & 2) last = send_kyv_messages(&conn);
        if (last == 0 && (requests & 1)) {
          text.clear();
          if (DB_kyv_ownuser_status(uid, &text) != 0 || text.empty()) {
            ended = true;
            break;
          }
          last = send_status(&conn, uid, 1, text.data(), text.size());
        }
        since = time(nullptr);
      } else if (time(nullptr) - since > kKeepAliveEvery) {
        r = kyv_keepalive(&conn);
        // A negative result ends the session and 1 restarts the interval. Any other result leaves
        // the timer as it is, so the keepalive is tried again on the next idle pass.
        if (r < 0) last = r;
        if (r == 1) since = time(nullptr);
      }
    }
    // A stop leaves the user's row as it is, so that the next start serves
    // the user again; any other end marks it failed.
    const bool stopped = stopping() && last == 0 && !ended;
    if (!stopped) DB_kyv_ownuser_status_failed(uid);
    DB_end();
    log_msg_debug("err == %d", last);
    // KYV_RN_END finishes the thread. Other ends close the connection and go back to the outer
    // loop, which reconnects, or leaves on a stop or an empty status text.
    if (last == KYV_RN_END) {
      kyv_drop(&conn);
      break;
    }
    kyv_close(&conn, 0);
  }
  log_msg("user proccess for uid=%d ended", uid);
  // From here the main cycle may give the slot to another thread, so it must not be touched
  // afterwards.
  slot->state = -1;
  --threads_running;
  return nullptr;
}
