// Replication between servers: the step machines of the outgoing
// connection (peer choice, login as a server account, request, history),
// of a peer's request (history answer, then this connection becomes a
// replication target) and of batches (taken on the outgoing side, pushed
// and acknowledged on the answering side), and the jobs that apply them.
#include "server/sync.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>

#include <openssl/crypto.h>

#include "protocol/commands.h"
#include "protocol/crypto.h"
#include "protocol/results.h"
#include "protocol/wire.h"
#include "server/client_data.h"
#include "server/clients.h"
#include "server/db.h"
#include "server/executer.h"
#include "server/log.h"
#include "server/net.h"
#include "server/route.h"
#include "server/server.h"
#include "server/work.h"

std::atomic<int> kyv_sync_flag{0};
std::vector<client_data*> kyv_repl_outgoing;

namespace {

constexpr uint32_t kLoginAnswerKind = 1;  // client kind word of our login answer

// The spare record: taken from the slot table for a connection attempt and
// kept until a connect succeeds. Main and network thread.
std::mutex spare_lock;
client_data* spare = nullptr;

uint32_t u32(const uint8_t* p) { return kyv_get_u32(p); }

// Sends bytes as they are (a frame the caller has built).
int send_bytes(client_data* c, const std::string& bytes) {
  uint8_t* buf = kyv_getsendbuf(c, bytes.size());
  if (buf == nullptr) return -1;
  memcpy(buf, bytes.data(), bytes.size());
  return kyv_send(c, static_cast<uint32_t>(bytes.size()));
}

// Ends our outgoing connection after a failed login step: nothing is sent,
// the end of a replication connection runs.
int end_outgoing(client_data* c, const char* why) {
  log_msg(c, "%s", why);
  return DISCONNECT(c);
}

// Delivers what the last batch job prepared for local users.
void deliver_pending(client_data* c) {
  for (kyv_distribution& d : c->pending) {
    c->sub_record.swap(d.record);
    c->sub_recipients.swap(d.recipients);
    fill_queue(c);
  }
  c->pending.clear();
}

// Takes the batch in the read buffer: 0 a job was posted, 1 nothing to
// store, or a negative code (the caller ends the connection).
int take_batch(client_data* c) {
  int r = process_sync(c);
  fill_queue(c);
  if (r == 0) return executer(c, C_SYNC, c->rbuf.data(), c->rwanted) == 0 ? 0 : -KYV_ERR_INTERNAL;
  if (r == KYV_PARKED) return 1;
  return r;
}

std::string record_of(const uint32_t w[6], const void* data, size_t len) {
  std::string r;
  for (int i = 0; i < 6; ++i) kyv_put_u32(r, w[i]);
  if (len > 0) r.append(static_cast<const char*>(data), len);
  return r;
}

// Moves a notice prepared by a data function to the pending queue.
int keep_notice(client_data* c) {
  if (c->sub_record.empty()) {
    c->sub_recipients.clear();
    return 0;
  }
  try {
    kyv_distribution d;
    d.record.swap(c->sub_record);
    d.recipients.swap(c->sub_recipients);
    c->pending.push_back(std::move(d));
  } catch (const std::bad_alloc&) {
    log_msg(c, "ERROR calloc(%d) failed: %s", static_cast<int>(sizeof(kyv_distribution)), strerror(ENOMEM));
    c->sub_record.clear();
    c->sub_recipients.clear();
    return -KYV_ERR_INTERNAL;
  }
  return 0;
}

}  // namespace

// ---- Peer choice -----------------------------------------------------------

int SYNCSTART() {
  LOG_AT(2, nullptr, "SYNCSTART start %d", kyv_sync_flag.load());
  int expected = 0;
  if (!kyv_sync_flag.compare_exchange_strong(expected, 1)) return 0;
  client_data* c = nullptr;
  {
    std::lock_guard<std::mutex> g(spare_lock);
    if (spare == nullptr) spare = kyv_net_new_client_data();
    c = spare;
  }
  if (c == nullptr) {
    kyv_sync_flag.store(0);
    return -1;
  }
  c->cmd = C_SYNCSTART;
  c->step = 0;
  c->rights = 0xFF;
  c->uid = 0;
  c->repl_mark = 0;
  c->state.store(0);
  if (executer(c, C_SYNCSTART, nullptr, 0) != 0) {
    kyv_sync_flag.store(0);
    return -1;
  }
  LOG_AT(2, nullptr, "SYNCSTART end");
  return 0;
}

int SYNCSTART_handle(client_data* c) {
  LOG_AT(2, c, "SYNCSTART_handle");
  int r = c->job_result.load();
  if (r != 0 || kyv_stop.load() != 0) {
    if (r != 0 && r != KYV_SYNC_NO_PEER) log_msg(c, "WARNING: no peer chosen for replication: %d", r);
    kyv_sync_flag.store(0);
    return KYV_PARKED;  // the record stays the spare
  }
  if (kyv_net_connect(c) != 0) {
    log_msg(c, "WARNING: replication connection to server %d at %s:%d failed", c->uid, c->peer_host.c_str(),
            c->peer_port);
    kyv_sync_flag.store(0);
    return KYV_PARKED;
  }
  LOG_AT(2, c, "SYNCSTART_handle kyv_net_connect OK");
  {
    std::lock_guard<std::mutex> g(spare_lock);
    if (spare == c) spare = nullptr;
  }
  c->repl_mark = c->fd;
  c->last_send = kyv_now();
  kyv_sync_flag.store(c->fd);
  kyv_activity_touch(c);
  kyv_repl_outgoing.push_back(c);
  return KYV_PARKED;  // the connect completion goes on with C_SYNCINIT
}

void sync_outgoing_end(client_data* c) {
  int mark = c->repl_mark;
  kyv_sync_flag.compare_exchange_strong(mark, 0);
  std::erase(kyv_repl_outgoing, c);
}

void sync_reset() {
  std::lock_guard<std::mutex> g(spare_lock);
  spare = nullptr;
  kyv_repl_outgoing.clear();
  kyv_repl_targets.clear();
  kyv_repl_target_count.store(0);
  kyv_sync_flag.store(0);
}

// ---- Our outgoing connection -------------------------------------------------

int SYNCINIT_handle(client_data* c) {
  LOG_AT(2, c, "SYNCINIT_handle step=%d", c->step);
  bool empty = false;
  switch (c->step) {
    case 1:
      // These steps hand our credential to the other end and give the
      // connection a peer's rights: only on a connection we opened to a
      // peer chosen from serverinfo (a command byte never leads here).
      if (kyv_conn_kind_of(c) != kyv_conn_kind::peer_out) {
        log_msg(c, "USER_ERROR: C_SYNCINIT on a %s connection refused", kyv_conn_kind_name(kyv_conn_kind_of(c)));
        return FINISH(c, -KYV_ERR_BADCMD);
      }
      if (executer(c, C_SYNCINIT, nullptr, 0) != 0) return end_outgoing(c, "ERROR: C_SYNCINIT job not posted");
      return 0;
    case 2:
      if (c->job_result.load() != 0) log_msg(c, "WARNING: the peer could not be marked connected");
      return kyv_recv(c, 1) == 0 ? 0 : DISCONNECT(c);
    case 3:
      if (c->rbuf[0] != C_HELLO) return end_outgoing(c, "KYV_ERROR: invalid data received from KYV server");
      return kyv_recv(c, KYV_HELLO_BODY) == 0 ? 0 : DISCONNECT(c);
    case 4: {
      const uint8_t* p = c->rbuf.data();
      log_msg(c, "KYV server version %d, id %d, status1 %d, status2 %d, status3 %d", static_cast<int>(u32(p)),
              static_cast<int>(u32(p + 4)), static_cast<int>(u32(p + 8)), static_cast<int>(u32(p + 12)),
              static_cast<int>(u32(p + 16)));
      // Our credential goes only to the server we meant to reach.
      if (static_cast<int>(u32(p + 4)) != c->uid) {
        log_msg(c, "ERROR: server at %s:%d greets with id %d, not %d: no login", c->peer_host.c_str(), c->peer_port,
                static_cast<int>(u32(p + 4)), c->uid);
        return DISCONNECT(c);
      }
      std::string answer;
      kyv_put_u32(answer, static_cast<uint32_t>(KYV_PROTO_SECURE));
      kyv_put_u32(answer, static_cast<uint32_t>(kyv_conf.selfid));
      kyv_put_u32(answer, kLoginAnswerKind);
      return send_bytes(c, answer) == 0 ? 0 : DISCONNECT(c);
    }
    case 5:
      return kyv_recv(c, 1) == 0 ? 0 : DISCONNECT(c);
    case 6: {
      uint8_t b = c->rbuf[0];
      if (b == C_END) {
        set_work(c, C_END);  // the peer refused us: its code is read and logged
        return 0;
      }
      if (b != C_OK) return end_outgoing(c, "KYV_ERROR: invalid data received from KYV server");
      std::string handle;
      kyv_put_u32(handle, 0);  // no session to resume
      return send_bytes(c, handle) == 0 ? 0 : DISCONNECT(c);
    }
    case 7:
      return kyv_recv(c, 1) == 0 ? 0 : DISCONNECT(c);
    case 8:
      if (c->rbuf[0] != C_PUBLICKEY) return end_outgoing(c, "KYV_ERROR: invalid data received from KYV server");
      return kyv_recv(c, 4) == 0 ? 0 : DISCONNECT(c);
    case 9: {
      uint32_t n = u32(c->rbuf.data());
      if (n < KYV_RSA_MODULUS_MIN || n > KYV_RSA_MODULUS_MAX) {
        log_msg(c, "KYV_ERROR: invalid data received from KYV server: modulus of %u bytes", n);
        return DISCONNECT(c);
      }
      return kyv_recv(c, n) == 0 ? 0 : DISCONNECT(c);
    }
    case 10: {
      uint8_t authdata[KYV_AUTHDATA_LEN];
      kyv_authdata(kyv_conf.passwd, authdata);
      uint8_t sk[KYV_SK_LENGTH];
      for (int i = 0; i < 4; ++i) {
        std::string w;
        kyv_put_u32(w, random_int(0));
        memcpy(sk + 4 * i, w.data(), 4);
      }
      std::string block = kyv_login_block(authdata, sk);
      std::string enc, err;
      int n = kyv_rsa_encrypt_with_modulus(c->rbuf.data(), c->rwanted, block.data(), block.size(), &enc, &err);
      OPENSSL_cleanse(block.data(), block.size());
      OPENSSL_cleanse(authdata, sizeof authdata);
      if (n < 0) {
        log_msg(c, "ERROR: rsa_encrypt() failed");
        return DISCONNECT(c);
      }
      rc4_init(c, sk);
      OPENSSL_cleanse(sk, sizeof sk);
      std::string frame;
      kyv_put_u32(frame, static_cast<uint32_t>(enc.size()));
      frame += enc;
      return send_bytes(c, frame) == 0 ? 0 : DISCONNECT(c);
    }
    case 11:
      return kyv_recv(c, 1) == 0 ? 0 : DISCONNECT(c);
    case 12:
      if (c->rbuf[0] == C_END) {
        log_msg(c, "KYV_ERROR: KYV server didn't accept authentication info");
        set_work(c, C_END);
        return 0;
      }
      if (c->rbuf[0] != C_HSK) return end_outgoing(c, "KYV_ERROR: KYV server didn't accept authentication info");
      return kyv_recv(c, 4) == 0 ? 0 : DISCONNECT(c);
    case 13:
      kyv_net_start_encryption(c);
      if (executer(c, C_SYNCMAKEREQUEST, nullptr, 0) != 0) return FINISH(c, -KYV_ERR_INTERNAL);
      return 0;
    case 14: {
      int mark = c->repl_mark;
      kyv_sync_flag.compare_exchange_strong(mark, 0);
      if (c->job_result.load() != 0 || c->sync_request.empty()) {
        log_msg(c, "ERROR: SYNCREQUEST return nothing");
        return FINISH(c, -KYV_ERR_INTERNAL);
      }
      std::string frame(1, static_cast<char>(C_SYNCREQUEST));
      kyv_put_u32(frame, static_cast<uint32_t>(c->sync_request.size() * KYV_SYNC_ENTRY));
      for (const kyv_sync_entry& e : c->sync_request) {
        kyv_put_u32(frame, e.server);
        kyv_put_u32(frame, e.info_mark);
        kyv_put_u32(frame, e.object_mark);
        kyv_put_u32(frame, e.ipm_mark);
        kyv_put_u32(frame, e.status_mark);
      }
      LOG_AT(1, c, "SYNCREQUEST to server %d: %d entries", c->uid, static_cast<int>(c->sync_request.size()));
      c->sync_request.clear();
      return send_bytes(c, frame) == 0 ? 0 : DISCONNECT(c);
    }
    case 15:
      return kyv_recv(c, 1) == 0 ? 0 : DISCONNECT(c);
    case 16: {
      uint8_t b = c->rbuf[0];
      c->rwanted = 0;
      if (b == C_OK) {
        log_msg(c, "replication from server %d: history complete", c->uid);
        return READY(c);
      }
      if (b == C_SYNCREQUEST) return kyv_recv(c, 4) == 0 ? 0 : DISCONNECT(c);
      log_msg(c, "ERROR: server %d refused our replication request (answer %d)", c->uid, b);
      return FINISH(c, -KYV_SYNC_REFUSED);
    }
    case 17:
      return kyv_recv_counted_body(c, &empty);
    case 18: {
      if (c->rwanted == 0) return 0;  // an empty block: acknowledged at once
      int r = take_batch(c);
      if (r < 0) return FINISH(c, r);
      return 0;  // a job runs, or step 19 follows at once
    }
    case 19: {
      deliver_pending(c);
      c->job_result.store(0);
      c->step = 14;  // then the next byte of the answer
      return send_bytes(c, std::string(1, static_cast<char>(C_OK))) == 0 ? 0 : DISCONNECT(c);
    }
    default:
      return FINISH(c, -KYV_ERR_INTERNAL);
  }
}

// ---- A peer's request ----------------------------------------------------------

int SYNCREQUEST_handle(client_data* c) {
  LOG_AT(2, c, "SYNCREQUEST_handle uid=%d step=%d", c->uid, c->step);
  bool empty = false;
  switch (c->step) {
    case 1:
      return kyv_recv(c, 4) == 0 ? 0 : FINISH(c, -KYV_ERR_INTERNAL);
    case 2:
      return kyv_recv_counted_body(c, &empty);  // an empty body leaves rwanted 0: no entries
    case 3: {
      if ((c->rights & KYV_RIGHT_PRIVILEGED) == 0) {
        log_msg(c, "USER_ERROR: C_SYNCREQUEST from user %d without server rights", c->uid);
        return FINISH(c, -KYV_ERR_RIGHTS);
      }
      size_t n = c->rwanted / KYV_SYNC_ENTRY;
      if (n > KYV_SYNC_MAX_ENTRIES) {
        log_msg(c, "ERROR: replication request of %d entries refused", static_cast<int>(n));
        return SENDERROR(c, -KYV_ERR_INTERNAL);
      }
      c->sync_request.clear();
      for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = c->rbuf.data() + i * KYV_SYNC_ENTRY;
        c->sync_request.push_back({u32(p), u32(p + 4), u32(p + 8), u32(p + 12), u32(p + 16)});
      }
      return 0;
    }
    case 4: {
      if (msgbuf_count(&c->reply)) {
        // An earlier answer is still being sent from the reply buffer.
        c->step = 3;
        return executer(c, C_SLEEP, nullptr, 0) == 0 ? 0 : FINISH(c, -KYV_ERR_INTERNAL);
      }
      msgbuf_init(&c->reply);
      // The users online here, so the peer can route to them.
      std::vector<client_entry> here = clients_online_here();
      for (const client_entry& e : here) {
        uint32_t w[6] = {static_cast<uint32_t>(kyv_conf.selfid), 0, static_cast<uint32_t>(e.uid), KYV_REC_ONLINE,
                         static_cast<uint32_t>(e.connect_time), 0};
        std::string data(reinterpret_cast<const char*>(e.key), 16);
        kyv_put_u32(data, static_cast<uint32_t>(e.online_no));
        if (msgbuf_add(&c->reply, w, data.data(), static_cast<uint32_t>(data.size())) != 0) {
          msgbuf_free(&c->reply);
          return FINISH(c, -KYV_ERR_INTERNAL);
        }
      }
      // The peer becomes a replication target before the history is read:
      // what is routed while the job runs is queued behind the answer, so
      // nothing falls between the two (a record in both is applied once).
      if (!c->outq) {
        c->outq.reset(new (std::nothrow) kyv_outqueue);
        if (!c->outq) return FINISH(c, -KYV_ERR_INTERNAL);
      }
      LOG_AT(2, c, "INSERT_TAIL syncreq_ctx_head");
      if (std::find(kyv_repl_targets.begin(), kyv_repl_targets.end(), c) == kyv_repl_targets.end())
        kyv_repl_targets.push_back(c);
      kyv_repl_target_count.store(kyv_repl_targets.size());
      c->repl_mark = -1;
      return executer(c, C_SYNCREQUEST, nullptr, 0) == 0 ? 0 : FINISH(c, -KYV_ERR_INTERNAL);
    }
    case 5: {
      c->sync_request.clear();
      int r = c->job_result.load();
      c->job_result.store(0);
      if (r != 0) {
        msgbuf_free(&c->reply);
        return SENDERROR(c, r);
      }
      log_msg(c, "server %d replicates from us", c->uid);
      SYNCSTART();
      return SENDBUF(c);
    }
    default:
      return FINISH(c, -KYV_ERR_INTERNAL);
  }
}

// ---- Batches -------------------------------------------------------------------

int SYNC_handle(client_data* c) {
  LOG_AT(2, c, "SYNC_handle uid=%d step=%d", c->uid, c->step);
  switch (c->step) {
    case 1:
    case 2:
    case 3:
    case 4:
      // The taking side: a batch, then our answer once its job has run.
      return kyv_counted_request(
          c,
          [](client_data* c) {
            if ((c->rights & KYV_RIGHT_PRIVILEGED) == 0) {
              log_msg(c, "USER_ERROR: C_SYNC from user %d without server rights", c->uid);
              return FINISH(c, -KYV_ERR_RIGHTS);
            }
            if (c->rwanted == 0) return 0;  // an empty batch: acknowledged at once
            int r = take_batch(c);
            return r < 0 ? FINISH(c, r) : 0;
          },
          [](client_data* c) {
            deliver_pending(c);
            c->job_result.store(0);
            return SENDOK(c);
          });
    // The answering side: a pushed batch has gone; the peer's one-byte
    // answer lets the next one go.
    case 11:
      if (c->expect_byte && c->rwanted == 1) {
        c->step = 12;
        break;
      }
      c->expect_byte = false;
      return kyv_recv(c, 1) == 0 ? 0 : FINISH(c, -KYV_ERR_INTERNAL);
    case 12:
      break;
    default:
      return FINISH(c, -KYV_ERR_INTERNAL);
  }
  // Step 12: the answer byte is in the read buffer.
  if (c->rbuf[0] == C_OK) {
    c->expect_byte = false;
    c->rwanted = 0;
    return READY(c);
  }
  c->expect_byte = true;  // any other byte is the peer's next command
  c->rwanted = 1;
  return READY(c);
}

int process_sync(client_data* c) {
  uint8_t* body = c->rbuf.data();
  size_t len = c->rwanted;
  std::vector<kyv_sync_record> recs;
  if (sync_parse(body, len, &recs) != 0) {
    log_msg(c, "ERROR: recv wrong sync message");
    return -KYV_ERR_INTERNAL;
  }
  int result = KYV_PARKED;
  for (const kyv_sync_record& r : recs) {
    uint32_t kind = TypeCodeKind(r.w[3]);
    LOG_AT(1, c, "process_sync case=%d, type=%d data_size=%d", static_cast<int>(kind), static_cast<int>(r.w[3]),
           static_cast<int>(r.size));
    if (r.w[3] == KYV_REC_ONLINE && r.size >= 16) {
      client_data* old = one_client2(static_cast<int>(r.w[0]), static_cast<int>(r.w[2]), r.data);
      if (old != nullptr && old != c) {
        // The user has logged in at the peer: the connection here gives way.
        old->online = false;
        old->replaced = true;
        FINISH(old, -KYV_ERR_ONLINE_OTHER_CONN);
      }
    } else if (r.w[3] == KYV_REC_OFFLINE) {
      client_offline_peer(static_cast<int>(r.w[0]), static_cast<int>(r.w[2]));
    } else if (kind == 10) {
      LOG_AT(1, c, "process_sync status=%d, recipient=%d, size=%d", static_cast<int>(r.status),
             static_cast<int>(r.recipient), static_cast<int>(r.size));
      // Delivered to a recipient online here, never stored: the job skips it.
      insert_queue(c, body + r.offset + 4, KYV_RECORD_HEADER + r.size, static_cast<int>(r.recipient));
      memset(body + r.offset + 4 + 12, 0, 4);
      continue;
    }
    result = 0;
  }
  return result;
}

// ---- Jobs ------------------------------------------------------------------------

int exec_sync(MYSQL* db, client_data* c, const std::string& body) {
  LOG_AT(1, c, "exec_sync size=%d", static_cast<int>(body.size()));
  std::vector<kyv_sync_record> recs;
  if (sync_parse(reinterpret_cast<const uint8_t*>(body.data()), body.size(), &recs) != 0) return -KYV_ERR_INTERNAL;
  for (const kyv_sync_record& r : recs) {
    if (std::atomic_ref<int>(c->cmd).load() == C_FINISH) return -KYV_ERR_NO_ONLINE_RIGHT;
    if (r.w[3] == 0) continue;
    uint32_t hdr[6];
    memcpy(hdr, r.w, sizeof hdr);
    int rc = exec_sync_msg(db, hdr, c, r.data, r.size, r.status, r.recipient);
    if (rc != 0)
      log_msg(c, "WARNING: replicated record of server %d number %u type %u not applied: %d",
              static_cast<int32_t>(r.w[0]), r.w[1], r.w[3], rc);
    if (keep_notice(c) != 0) return -KYV_ERR_INTERNAL;
  }
  return 0;
}

int exec_sync_msg(MYSQL* db, uint32_t hdr[6], client_data* c, const void* data, size_t size, uint32_t status,
                  uint32_t recipient) {
  uint32_t kind = TypeCodeKind(hdr[KYV_H_TYPE]);
  LOG_AT(1, c, "exec_sync_msg case=%d, type=%d, data_size=%d", static_cast<int>(kind),
         static_cast<int>(hdr[KYV_H_TYPE]), static_cast<int>(size));
  int r = 0;
  switch (kind) {
    case 0:
      return exec_server_msg(hdr, c, db, data, size);
    case 1:
    case 2:
    case 3:
    case 5:
    case 11:
      r = DB_save_pm(db, c, hdr, data, size, 1);
      if (r == 0 && kind == 11)
        r = DB_servproduce_pm(db, c, static_cast<int>(hdr[KYV_H_ID]), hdr[KYV_H_TYPE], data, size);
      if (r == 0)
        r = DB_produce_pm(db, c, static_cast<int>(hdr[KYV_H_ID]), hdr[KYV_H_TYPE], hdr[KYV_H_TIME], data, size);
      return r;
    case 4: {
      // Stored with the status it carries; the change is not ours, so no
      // server is named as its changer.
      const uint32_t sender = hdr[KYV_H_ID];
      const uint32_t stored[6] = {hdr[0], hdr[1], recipient, hdr[3], hdr[4], hdr[5]};
      kyv_status_entry st{hdr[0], hdr[1], status, hdr[KYV_H_TIME], 0};
      bool inserted = false;
      uint32_t now_status = status;
      r = DB_save_im(db, c, static_cast<int>(sender), stored, data, size, st, &inserted, &now_status);
      if (r != 0) return r;
      // A new waiting message goes to its recipient when online here (a
      // copy received twice goes once; one already confirmed at another
      // server, whose confirmation came first, not at all); it counts as
      // delivered when the recipient confirms it.
      if (inserted && (now_status & KYV_IPM_WAITING) != 0 && recipient != sender) {
        c->sub_record = record_of(hdr, data, size);
        c->sub_recipients.assign(1, static_cast<int>(recipient));
      }
      return 0;
    }
    case 8:
    case 9: {
      std::string guid;
      if (kind == 9) extractmsgguid(data, size, &guid);
      const uint32_t group = hdr[KYV_H_TYPE] >> 8;
      bool exists = false;
      r = DB_info_exists(db, c, hdr[KYV_H_SERVER], hdr[KYV_H_MSGNO], &exists);
      if (r != 0 || exists) return r;  // a copy received twice is applied once
      if (group == KYV_ADMIN_GROUP) {
        // Administrative records only from a peer we connected to as a
        // server account, never from anything a peer merely relays.
        if (c->repl_mark <= 0 || (c->rights & KYV_RIGHT_PRIVILEGED) == 0) {
          log_msg(c, "WARNING: administrative records of server %d number %u ignored: not a replication connection",
                  static_cast<int32_t>(hdr[KYV_H_SERVER]), hdr[KYV_H_MSGNO]);
          return 0;
        }
        size_t applied = size;
        int count = 0;
        int a = exec_admin_msg(db, c, static_cast<const uint8_t*>(data), &applied, &count,
                               static_cast<int>(KYV_RIGHTS_PEER));
        if (a != 0) log_msg(c, "WARNING: replicated administrative records: %d applied, then %d", count, a);
      }
      hdr[KYV_H_TYPE] = group;
      r = DB_save_info(db, c, hdr, guid, data, size);
      if (r == 0) r = DB_produce_ipm_postinfo(db, c, hdr, guid, data, size);
      if (r == 0) r = DB_produce_qt(db, c, hdr, data, size);
      return r;
    }
    default:
      return 0;  // kinds 6, 7, 10 and above 11
  }
}

int exec_server_msg(const uint32_t hdr[6], client_data* c, MYSQL* db, const void* data, size_t size) {
  LOG_AT(2, c, "exec_server_msg rights=%d", c->rights);
  if ((c->rights & KYV_RIGHT_PRIVILEGED) == 0) return 0;
  LOG_AT(1, c, "exec_server_msg type=%d", static_cast<int>(hdr[KYV_H_TYPE]));
  const int uid = static_cast<int>(hdr[KYV_H_ID]);
  const int server = static_cast<int>(hdr[KYV_H_SERVER]);
  const auto* p = static_cast<const uint8_t*>(data);
  switch (hdr[KYV_H_TYPE]) {
    case KYV_REC_ONLINE: {
      LOG_AT(1, c, "exec_server_msg case 0x0100");
      uint32_t session = size >= 20 ? kyv_get_u32(p + 16) : 0;
      DB_ipm_online(db, c, uid, server, session);
      DB_webuser_offline(db, c, uid);
      return 0;
    }
    case KYV_REC_OFFLINE:
      LOG_AT(1, c, "exec_server_msg case 0x0200 uid=%d", uid);
      if (DB_ipm_offline(db, c, uid, server) == 0) DB_produce_pm(db, c, uid, 1, 0, nullptr, 0);
      return 0;
    case KYV_REC_STATUS: {
      LOG_AT(1, c, "exec_server_msg case 0x0600 size=%d", static_cast<int>(size));
      size_t n = size / KYV_STATUS_ENTRY;
      if (n > KYV_DB_LIST_MAX) n = KYV_DB_LIST_MAX;  // what one status update takes
      std::vector<kyv_status_entry> list;
      try {
        list.reserve(n);
        for (size_t i = 0; i < n; ++i) list.push_back(kyv_get_status_entry(p + i * KYV_STATUS_ENTRY));
      } catch (const std::bad_alloc&) {
        log_msg(c, "ERROR calloc(%d) failed: %s", static_cast<int>(n * KYV_STATUS_ENTRY), strerror(ENOMEM));
        return 0;
      }
      DB_im_set_sent(db, c, list.data(), list.size());
      return 0;
    }
    default:
      return 0;
  }
}

int exec_sync_end(MYSQL* db, client_data* c) {
  log_msg(c, "exec_sync_end()");
  std::vector<int> users;
  int r = DB_syncend(db, c, &users);
  if (r != 0) return r;
  for (int uid : users) {
    if (DB_ipm_offline(db, c, uid, c->uid) != 0) continue;
    DB_produce_pm(db, c, uid, 1, 0, nullptr, 0);
    if (keep_notice(c) != 0) return -KYV_ERR_INTERNAL;
  }
  return 0;
}

void sync_send_ok() {
  int64_t now = kyv_now();
  for (client_data* c : kyv_repl_outgoing) {
    if (c->cmd != C_READY || c->state.load() != KYV_ST_READING) continue;
    if (now - c->last_send <= kyv_conf.idle_time_limit / 2) continue;
    LOG_AT(1, c, "sync_send_ok call SENDOK curtime=%d, lasttime=%d, ra=%d", static_cast<int>(now),
            static_cast<int>(c->last_send), c->repl_mark);
    SENDOK(c);
  }
}
