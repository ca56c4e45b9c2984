// The connection state machine and the common answers.
//
// Handlers are step machines: the work routine raises the step before every
// call, and a step starts at most one read, one send or one job. A handler
// that only changes the command lets the new command's handler run at once.
#include "server/work.h"

#include <cstring>
#include <map>

#include "protocol/commands.h"
#include "protocol/results.h"
#include "protocol/wire.h"
#include "server/client_data.h"
#include "server/clients.h"
#include "server/executer.h"
#include "server/log.h"
#include "server/net.h"
#include "server/http_gate.h"
#include "server/requests.h"
#include "server/route.h"
#include "server/server.h"
#include "server/sync.h"

namespace {

constexpr int kSendBufStep = 100;  // steps above this belong to SENDBUF

// The activity list: connections ordered by last activity, least recent at
// the head. Network thread only.
client_data* act_head = nullptr;
client_data* act_tail = nullptr;

}  // namespace

void kyv_activity_remove(client_data* c) {
  if (c->last_activity == 0 && c->act_prev == nullptr && c->act_next == nullptr && act_head != c) return;
  if (c->act_prev) c->act_prev->act_next = c->act_next;
  else if (act_head == c) act_head = c->act_next;
  if (c->act_next) c->act_next->act_prev = c->act_prev;
  else if (act_tail == c) act_tail = c->act_prev;
  c->act_prev = c->act_next = nullptr;
  c->last_activity = 0;
}

namespace {

// The login list: connections not logged in yet, in the order of their
// deadlines (all deadlines are the greeting's time plus one constant).
client_data* login_head = nullptr;
client_data* login_tail = nullptr;

void act_append(client_data* c) {
  c->act_prev = act_tail;
  c->act_next = nullptr;
  if (act_tail) act_tail->act_next = c;
  else act_head = c;
  act_tail = c;
}

// Sends a frame of a command byte and a fixed body.
int send_frame(client_data* c, uint8_t cmd, const uint32_t* words, int nwords) {
  uint8_t* buf = kyv_getsendbuf(c, 1 + 4 * static_cast<size_t>(nwords));
  if (buf == nullptr) return -60;
  std::string body;
  for (int i = 0; i < nwords; ++i) kyv_put_u32(body, words[i]);
  buf[0] = cmd;
  if (!body.empty()) memcpy(buf + 1, body.data(), body.size());
  return kyv_send(c, static_cast<uint32_t>(1 + body.size()));
}

kyv_handler_fn handler_of(int cmd);

int unknown_handle(client_data* c) {
  LOG_AT(1, c, "FINISH err=%d", -KYV_ERR_BADCMD);
  return FINISH(c, -KYV_ERR_BADCMD);
}

int READY_handle(client_data* c) {
  LOG_AT(2, c, "READY_handle uid=%d", c->uid);
  int byte = static_cast<int8_t>(c->rbuf[0]);
  c->rwanted = 0;
  const kyv_conn_kind kind = kyv_conn_kind_of(c);
  if (!kyv_command_allowed(kind, byte)) {
    // A command that has a handler on other kinds of connection is worth a
    // line: it is how a client would try a peer server's steps.
    if (handler_of(byte) != unknown_handle)
      log_msg(c, "USER_ERROR: %s refused on a %s connection", kyv_cmd_name(byte).c_str(), kyv_conn_kind_name(kind));
    return unknown_handle(c);
  }
  c->cmd = byte;
  c->step = 0;
  return 0;
}

int OK_handle(client_data* c) {
  LOG_AT(2, c, "OK_handle uid=%d", c->uid);
  if (c->step == 1) {
    if (c->repl_mark > 0) return READY(c);
    uint8_t* buf = kyv_getsendbuf(c, 1);
    if (buf == nullptr) return FINISH(c, -KYV_ERR_INTERNAL);
    buf[0] = C_OK;
    return kyv_send(c, 1);
  }
  return READY(c);
}

// The client's C_ERROR: every client sends it with the u32 code alone (it is
// how clients acknowledge the server's C_ERROR), so four bytes are read.
int ERROR_handle(client_data* c) {
  LOG_AT(2, c, "ERROR_handle uid=%d", c->uid);
  if (c->step == 1) return kyv_recv(c, kyv_body_form_of(C_ERROR, KYV_FROM_CLIENT).size);
  if (c->step == 2) {
    int code = static_cast<int>(kyv_get_u32(c->rbuf.data()));
    LOG_AT(1, c, "RECV ERROR %d", code);
    return FINISH(c, -code);
  }
  return READY(c);
}

int END_handle(client_data* c) {
  LOG_AT(2, c, "END_handle uid=%d", c->uid);
  if (c->step == 1) return kyv_recv(c, 4);
  LOG_AT(1, c, "RECV END %d", static_cast<int>(kyv_get_u32(c->rbuf.data())));
  return DISCONNECT(c);
}

int SENDERROR_handle(client_data* c) {
  LOG_AT(2, c, "SENDERROR_handle uid=%d", c->uid);
  if (c->step == 1) return kyv_recv(c, 5);  // C_ERROR and its u32, not examined
  return READY(c);
}

int FINISH_handle(client_data* c) {
  LOG_AT(2, c, "FINISH_handle err=%d", c->err);
  if (c->step == 1) {
    expect_reply_byte(c);
    uint32_t code = static_cast<uint32_t>(-c->err);
    if (send_frame(c, C_END, &code, 1) != 0) return DISCONNECT(c);
    return 0;
  }
  return DISCONNECT(c);
}

// Handlers registered by other units of the server (and by tests) for
// command codes; they take precedence over the table below.
std::map<int, kyv_handler_fn> registered;

kyv_handler_fn handler_of(int cmd) {
  auto it = registered.find(cmd);
  if (it != registered.end()) return it->second;
  switch (cmd) {
    case C_OK:
    case C_CHECK:
      return OK_handle;
    case C_ERROR:
      return ERROR_handle;
    case C_END:
      return END_handle;
    case C_RIPM:
    case C_SENDOK:
      return READY;
    case C_SIPM:
      return SIPM_handle;
    case C_CIPM:
      return CIPM_handle;
    case C_HELLO:
    case C_NEWCONNECTION:
      return HELLO_handle;
    case C_READY:
      return READY_handle;
    case C_PLAINAUTH:
      return PLAINAUTH_handle;
    case C_SECUREAUTH:
      return SECUREAUTH_handle;
    case C_HTTPAUTH:
      return HTTPAUTH_handle;
    case C_SENDERROR:
      return SENDERROR_handle;
    case C_DISCONNECT:
      return DISCONNECT_handle;
    case C_FINISH:
      return FINISH_handle;
    case C_CHUID:
      return CHUID_handle;
    case C_GETINFOT:
    case C_GETHISTORY:
      return GETINFOT_handle;
    case C_GETINFON:
    case C_GETHISTORYN:
      return GETINFON_handle;
    case C_POSTINFO:
      return POSTINFO_handle;
    case C_GETPM:
    case C_GETPM4:
      return GETPM_handle;
    case C_FETCHPM:
    case C_SUBSCRIBEPM:
    case C_UNSUBSCRIBEPM:
      return SUBSCRIBEPM_handle;
    case C_FETCHPM4:
    case C_SUBSCRIBEPM2:
    case C_SUBSCRIBEPM3:
    case C_SUBSCRIBEPM4:
      return SUBSCRIBEPM2_handle;
    case C_DELHISTORY:
      return DELHISTORY_handle;
    case C_HTTP:
      return HTTP_handle;
    case C_GETCATALOGUE:
    case C_GETCATALOGUE2:
      return GETCATALOGUE_handle;
    case C_ADMINMSG:
      return ADMINMSG_handle;
    // Commands of replication between servers.
    case C_SYNCREQUEST:
      return SYNCREQUEST_handle;
    case C_SYNCINIT:
      return SYNCINIT_handle;
    case C_SYNC:
      return SYNC_handle;
    case C_SYNCSTART:
      return SYNCSTART_handle;
    case C_PERIODIC:
    case C_PERIODIC_WIDE:
    case C_FETCH_WEB:
      return PERIODIC_handle;
    default:
      return unknown_handle;
  }
}

}  // namespace

kyv_conn_kind kyv_conn_kind_of(const client_data* c) {
  if (c->repl_mark > 0) return kyv_conn_kind::peer_out;
  if (c->repl_mark < 0) return kyv_conn_kind::peer_in;
  if (c->logged_in) return kyv_conn_kind::client;
  if (c->proto == KYV_PROTO_HTTP) return kyv_conn_kind::gate;
  return kyv_conn_kind::login;
}

const char* kyv_conn_kind_name(kyv_conn_kind kind) {
  switch (kind) {
    case kyv_conn_kind::login:
      return "not logged-in";
    case kyv_conn_kind::gate:
      return "gate";
    case kyv_conn_kind::client:
      return "client";
    case kyv_conn_kind::peer_in:
      return "peer's replication";
    case kyv_conn_kind::peer_out:
      return "outgoing replication";
  }
  return "?";
}

bool kyv_command_allowed(kyv_conn_kind kind, int cmd) {
  switch (kind) {
    case kyv_conn_kind::login:
    case kyv_conn_kind::gate:
      // Their steps read fixed blocks; a command byte never comes up.
      return false;
    case kyv_conn_kind::peer_in:
      // Once its request is answered a peer only acknowledges our batches,
      // keeps the link alive and ends it.
      return cmd == C_OK || cmd == C_ERROR || cmd == C_END;
    case kyv_conn_kind::peer_out:
      // The peer we logged in to pushes batches; it is never a client of
      // ours, whatever rights our login gave this connection.
      return cmd == C_OK || cmd == C_ERROR || cmd == C_END || cmd == C_SYNC;
    case kyv_conn_kind::client:
      switch (cmd) {
        case C_OK:
        case C_CHECK:
        case C_ERROR:
        case C_END:
        case C_CHUID:
        case C_GETINFOT:
        case C_GETHISTORY:
        case C_GETINFON:
        case C_GETHISTORYN:
        case C_POSTINFO:
        case C_HTTP:
        case C_GETPM:
        case C_GETPM4:
        case C_CIPM:
        case C_SIPM:
        case C_FETCHPM:
        case C_SUBSCRIBEPM:
        case C_UNSUBSCRIBEPM:
        case C_DELHISTORY:
        case C_GETCATALOGUE:
        case C_GETCATALOGUE2:
        case C_ADMINMSG:
        case C_FETCHPM4:
        case C_SUBSCRIBEPM2:
        case C_SUBSCRIBEPM3:
        case C_SUBSCRIBEPM4:
        case C_SYNCREQUEST:  // a peer's account asks for replication (its handler checks the rights)
          return true;
        default:
          return false;
      }
  }
  return false;
}

int kyv_refuse_and_end(client_data* c, int code) {
  LOG_AT(1, c, "SENDERROR err=%d, then the end", code);
  // FINISH's later step ends the connection once the answer has gone.
  c->cmd = C_FINISH;
  c->step = 1;
  c->err = code;
  uint32_t words[3] = {static_cast<uint32_t>(-code), 0, 0};
  if (send_frame(c, C_ERROR, words, 3) != 0) return DISCONNECT(c);
  return 0;
}

void kyv_register_handler(int cmd, kyv_handler_fn fn) {
  if (fn == nullptr) registered.erase(cmd);
  else registered[cmd] = fn;
}

void set_work(client_data* c, int cmd) {
  c->cmd = cmd;
  c->step = 0;
  LOG_AT(1, c, "WORK %s", kyv_cmd_name(cmd).c_str());
}

int kyv_work(client_data* c) {
  LOG_AT(2, c, "kyv_work() started");
  bool first = true;
  for (;;) {
    int r = kyv_readdone(c);
    if (r == -20) {
      // A compressed body that does not inflate: the connection cannot go on.
      FINISH(c, -KYV_ERR_CORRUPT);
    } else if (r != 0) {
      LOG_AT(2, c, "kyv_work() read not ready");
      return 0;
    }
    if (first && c->state.load() == 0 && c->cmd != C_FINISH && c->cmd != C_NEWCONNECTION && c->cmd != C_DISCONNECT &&
        c->cmd != C_DISCONNECT_SYNC && c->cmd != C_SYNCSTART && c->cmd != C_SYNCINIT)
      kyv_produce_timedout(c);
    first = false;
    r = 0;
    const bool was_in_work = c->in_work;
    c->in_work = true;
    // A connection being finished does not wait for the command byte it had
    // asked for: once its C_END has gone it ends.
    while (c->state.load() == 0 || (c->cmd == C_FINISH && c->state.load() == KYV_ST_READING)) {
      ++c->step;
      LOG_AT(2, c, "kyv_work() loop");
      r = c->step > kSendBufStep ? SENDBUF(c) : handler_of(c->cmd)(c);
      if (r == KYV_RELEASED) return 0;
      if (r != 0) break;
    }
    c->in_work = was_in_work;
    // The block the last step asked for, when the port had it read ahead,
    // is taken up now as if its read had just completed.
    if (c->read_deferred && kyv_net_take_deferred_read(c, r == 0)) continue;
    break;
  }
  LOG_AT(2, c, "kyv_work() end");
  return 0;
}

int READY(client_data* c) {
  LOG_AT(1, c, "READY");
  if (c->expect_byte && c->rwanted == 1) {
    c->expect_byte = false;
    return READY_handle(c);
  }
  c->expect_byte = false;
  int r = SENDRIPM(c);
  if (r == KYV_QUEUE_EMPTY) {
    LOG_AT(2, c, "READY uid=%d ready!", c->uid);
    c->cmd = C_READY;
    c->step = 0;
    kyv_net_trim_read(c);
    kyv_net_trim_idle(c);
    if (kyv_recv(c, 1) != 0) return FINISH(c, -KYV_ERR_INTERNAL);
    return 0;
  }
  LOG_AT(2, c, "READY uid=%d not ready!", c->uid);
  return r;
}

int FINISH(client_data* c, int code) {
  LOG_AT(1, c, "FINISH err=%d", code);
  c->cmd = C_FINISH;
  c->step = 1;
  c->err = code;
  const uint32_t st = c->state.load();
  if ((st & (KYV_ST_JOB | KYV_ST_SENDING)) != 0) {
    // Something is under way: a frame going out from the send buffer (the
    // send's call may still be reading it), a body being compressed for
    // the next frame, or a job. C_END is built once it is over, when the
    // work routine runs step 1: the frame leaves whole, and C_END follows
    // it rather than being lost to the step after.
    c->step = 0;
    return 0;
  }
  return FINISH_handle(c);
}

int SENDERROR(client_data* c, int code) {
  LOG_AT(1, c, "SENDERROR err=%d", code);
  uint32_t words[3] = {static_cast<uint32_t>(-code), 0, 0};
  c->cmd = C_SENDERROR;
  c->step = 0;
  if (send_frame(c, C_ERROR, words, 3) != 0) return FINISH(c, -KYV_ERR_INTERNAL);
  return 0;
}

int SENDOK(client_data* c) {
  LOG_AT(1, c, "SENDOK");
  expect_reply_byte(c);
  c->cmd = C_SENDOK;
  c->step = 0;
  uint8_t* buf = kyv_getsendbuf(c, 1);
  if (buf == nullptr) return FINISH(c, -KYV_ERR_INTERNAL);
  buf[0] = C_OK;
  return kyv_send(c, 1);
}

int send_result(client_data* c) {
  int r = c->job_result.load();
  if (r != 0) return SENDERROR(c, r);
  return SENDBUF(c);
}

int SENDBUF(client_data* c) {
  LOG_AT(2, c, "SENDBUF()");
  msgbuf* b = &c->reply;
  if (c->step == kSendBufStep + 2) return kyv_recv(c, 1);  // the client's acknowledgement
  if (c->step == kSendBufStep + 3) {
    uint8_t ack = c->rbuf[0];
    c->rwanted = 0;
    if (ack == C_ERROR) {
      msgbuf_free(b);
      set_work(c, C_ERROR);
      return 0;
    }
    if (ack != C_OK) {
      msgbuf_free(b);
      return SENDERROR(c, -KYV_ERR_BADCMD);
    }
  }
  if (b->send_index < b->chunks.size()) {
    c->step = kSendBufStep + 1;
    std::string& chunk = b->chunks[b->send_index];
    int r = kyv_sendbuf(c, chunk.data(), static_cast<uint32_t>(chunk.size()));
    std::string().swap(chunk);
    ++b->send_index;
    if (r != 0) return FINISH(c, -KYV_ERR_INTERNAL);
    return 0;
  }
  msgbuf_free(b);
  set_work(c, C_OK);
  return 0;
}

int64_t kyv_login_deadline = KYV_LOGIN_DEADLINE;

void kyv_login_list_add(client_data* c) {
  kyv_login_list_remove(c);
  c->login_deadline = kyv_curtime.load() + kyv_login_deadline;
  c->login_prev = login_tail;
  c->login_next = nullptr;
  if (login_tail) login_tail->login_next = c;
  else login_head = c;
  login_tail = c;
  c->on_login_list = true;
}

void kyv_login_list_remove(client_data* c) {
  if (!c->on_login_list) return;
  if (c->login_prev) c->login_prev->login_next = c->login_next;
  else login_head = c->login_next;
  if (c->login_next) c->login_next->login_prev = c->login_prev;
  else login_tail = c->login_prev;
  c->login_prev = c->login_next = nullptr;
  c->on_login_list = false;
}

int kyv_recv_counted_body(client_data* c, bool* empty) {
  uint32_t word = kyv_get_u32(c->rbuf.data());
  uint32_t size = word & ~KYV_COMPRESSED;
  *empty = false;
  if (size > KYV_MAX_BODY) {
    log_msg(c, "CLIENT_ERROR: body of %u bytes is larger than %u", size, static_cast<unsigned>(KYV_MAX_BODY));
    return FINISH(c, -KYV_ERR_FORMAT);
  }
  if (size == 0) {
    *empty = true;
    c->rwanted = 0;
    return 0;
  }
  if (kyv_recv(c, word) != 0) return FINISH(c, -KYV_ERR_INTERNAL);
  return 0;
}

int kyv_counted_request(client_data* c, kyv_handler_fn act, kyv_handler_fn answer) {
  bool empty = false;
  switch (c->step) {
    case 1:
      return kyv_recv(c, 4) == 0 ? 0 : FINISH(c, -KYV_ERR_INTERNAL);
    case 2:
      return kyv_recv_counted_body(c, &empty);
    case 3:
      return act(c);
    case 4:
      return answer(c);
    default:
      return FINISH(c, -KYV_ERR_INTERNAL);
  }
}

void kyv_activity_touch(client_data* c) {
  kyv_activity_remove(c);
  c->last_activity = kyv_curtime.load();
  if (c->last_activity == 0) c->last_activity = kyv_now();
  act_append(c);
}

// The second in which each list's head was last found within its limit:
// within the same second the answer stays the same (a head that goes is
// followed by one of a later deadline or activity), so the steps of that
// second do not look at the heads' records again, which would cost a cache
// miss a step. Network thread only.
static int64_t logins_checked_at = -1;
static int64_t activity_checked_at = -1;

// Ends connections whose login deadline has passed. The caller's own
// connection is only marked: its work routine ends it next.
static void login_deadline_sweep(client_data* c, int64_t now) {
  if (now == logins_checked_at) return;
  for (;;) {
    if (login_head == nullptr || login_head->login_deadline >= now) {
      logins_checked_at = now;
      return;
    }
    client_data* h = login_head;
    if (h->state.load() & KYV_ST_JOB) return;  // its login job is still running
    log_msg(h, "WARNING: no login within %d s, connection ended", static_cast<int>(kyv_login_deadline));
    kyv_login_list_remove(h);
    if (h == c) {
      DISCONNECT(c);
      continue;
    }
    DISCONNECT(h);
    kyv_work(h);
  }
}

void kyv_produce_timedout(client_data* c) {
  LOG_AT(2, c, "kyv_produce_timedout");
  int64_t now = kyv_now();
  login_deadline_sweep(c, now);
  // The list stays ordered by last activity: a connection whose last
  // activity is now already has only connections active now after it, so
  // it keeps its place (most steps of a busy connection come within its
  // second, and the move touches two other connections' records).
  if (c != nullptr && c->last_activity != 0 && c->last_activity != now) {
    kyv_activity_remove(c);
    c->last_activity = now;
    act_append(c);
  }
  if (now == activity_checked_at) return;
  for (;;) {
    if (act_head == nullptr) {
      activity_checked_at = now;
      return;
    }
    client_data* h = act_head;
    int64_t idle = now - h->last_activity;
    LOG_AT(2, c, "kyv_produce_timedout first uid=%d, fd=%d, curtime=%d, lasttime=%d %d", h->uid, h->fd,
           static_cast<int>(now), static_cast<int>(h->last_activity), static_cast<int>(idle));
    if (h->state.load() & (KYV_ST_JOB | KYV_ST_JOB_POSTED)) {
      // A job of the head is still running: written at every level only
      // when it has taken longer than the idle limit.
      if (idle > kyv_conf.idle_time_limit || kyv_debug.load() >= 2)
        log_msg(c, "kyv_produce_timedout WARNING: Long executing time! first uid=%d, fd=%d, curtime=%d, lasttime=%d %d",
                h->uid, h->fd, static_cast<int>(now), static_cast<int>(h->last_activity), static_cast<int>(idle));
      return;
    }
    if (idle <= kyv_conf.idle_time_limit) {
      activity_checked_at = now;
      return;
    }
    LOG_AT(2, c, "kyv_produce_timedout call DISCONNECT uid=%d, fd=%d, curtime=%d, lasttime=%d", h->uid, h->fd,
           static_cast<int>(now), static_cast<int>(h->last_activity));
    kyv_activity_remove(h);
    if (h == c) {
      // The caller's own connection: its work routine ends it next.
      DISCONNECT(c);
      return;
    }
    DISCONNECT(h);
    kyv_work(h);
  }
}

void kyv_work_reset() {
  act_head = act_tail = nullptr;
  login_head = login_tail = nullptr;
  logins_checked_at = activity_checked_at = -1;
}
