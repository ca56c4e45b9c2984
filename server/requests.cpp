// Request handlers: stored information messages and history, server-kept
// objects and subscriptions, posting information messages, deleting
// history and switching the user of a connection. Each reads its body,
// checks the connection's rights, posts one executer job and answers.
// Network thread.
#include "server/requests.h"

#include <cstring>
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
#include "server/route.h"
#include "server/server.h"
#include "server/work.h"

namespace {

constexpr uint32_t kProvisionalRights = 0x70000000;

bool provisional(const client_data* c) { return static_cast<uint32_t>(c->rights) == kProvisionalRights; }
bool has_right(const client_data* c, int bit) { return !provisional(c) && (c->rights & bit) != 0; }

// Posts the request's job with the body just read.
int post(client_data* c, const uint8_t* body, uint32_t len) {
  if (executer(c, c->cmd, body, len) != 0) return FINISH(c, -KYV_ERR_INTERNAL);
  return 0;
}

// The confirm-and-queue answer: the found objects go into the outgoing
// queue, the request is confirmed, and the objects follow as C_RIPM.
int confirm_and_queue(client_data* c, uint32_t word3) {
  fill_own_queue(c);
  c->answer[0] = c->ref1;
  c->answer[1] = c->ref2;
  c->answer[2] = word3;
  c->answer[3] = 0;
  c->answer[4] = 0;
  c->answer[5] = 0;
  return SENDCIPM(c);
}

// The answer of a request whose job may have routed records: they go out,
// then the result.
int queue_and_answer(client_data* c) {
  fill_queue(c);
  return send_result(c);
}

}  // namespace

int fill_own_queue(client_data* c) {
  bool packed = c->cmd == C_FETCHPM4 || c->cmd == C_SUBSCRIBEPM4;
  LOG_AT(2, c, "fill_own_queue uid = %d, one_ripm=%d, out.bufcount=%d", c->uid, packed ? 1 : 0,
         static_cast<int>(c->reply.chunks.size()));
  int result = 0;
  for (size_t i = c->reply.send_index; i < c->reply.chunks.size() && result == 0; ++i) {
    const std::string& chunk = c->reply.chunks[i];
    if (packed) {
      uint32_t w[6] = {static_cast<uint32_t>(kyv_conf.selfid), kyv_ipm_msgno.fetch_add(1), 0, 0, 0, 0};
      std::string rec;
      for (uint32_t x : w) kyv_put_u32(rec, x);
      rec += chunk;
      result = kyv_queue_append(c, rec.data(), rec.size());
      continue;
    }
    size_t at = 0;
    while (at + 4 <= chunk.size()) {
      uint32_t size = kyv_get_u32(chunk.data() + at);
      if (size > chunk.size() - at - 4) {
        log_msg(c, "WARNING: fill_own_queue() size error (outsize=%d  size=%d)", static_cast<int>(chunk.size() - at),
                static_cast<int>(size));
        break;
      }
      result = kyv_queue_append(c, chunk.data() + at + 4, size);
      if (result != 0) break;
      at += 4 + size;
    }
  }
  msgbuf_free(&c->reply);
  return result;
}

// C_GETINFOT, C_GETHISTORY: u32 type, u32 since-time; answered with blocks.
int GETINFOT_handle(client_data* c) {
  switch (c->step) {
    case 1:
      return kyv_recv(c, 8);
    case 2: {
      bool allowed = c->cmd == C_GETINFOT ? has_right(c, KYV_RIGHT_INFO)
                                           : (provisional(c) || has_right(c, KYV_RIGHT_MESSAGES));
      if (!allowed) return SENDERROR(c, -KYV_ERR_RIGHTS);
      return post(c, c->rbuf.data(), 8);
    }
    case 3:
      return send_result(c);
    default:
      return FINISH(c, -KYV_ERR_INTERNAL);
  }
}

// C_GETINFON, C_GETHISTORYN: u32 type, u32 n, then n bytes of pairs.
int GETINFON_handle(client_data* c) {
  switch (c->step) {
    case 1:
      return kyv_recv(c, 8);
    case 2: {
      uint32_t n = kyv_get_u32(c->rbuf.data() + 4);
      if (n > KYV_MAX_BODY) {
        log_msg(c, "CLIENT_ERROR: %u bytes of pairs", n);
        return FINISH(c, -KYV_ERR_FORMAT);
      }
      // The pairs are kept behind the two words; an empty list is read as is.
      c->ref1 = kyv_get_u32(c->rbuf.data());
      c->ref2 = n;
      if (n == 0) {
        c->rwanted = 0;
        return 0;
      }
      return kyv_recv(c, n);
    }
    case 3: {
      uint32_t n = c->ref2;
      if (n % 8 != 0) return SENDERROR(c, -KYV_ERR_BADCMD);
      bool allowed = c->cmd == C_GETINFON ? has_right(c, KYV_RIGHT_INFO)
                                           : (provisional(c) || has_right(c, KYV_RIGHT_MESSAGES));
      if (!allowed) return SENDERROR(c, -KYV_ERR_RIGHTS);
      std::string body;
      kyv_put_u32(body, c->ref1);
      kyv_put_u32(body, n);
      body.append(reinterpret_cast<const char*>(c->rbuf.data()), n);
      c->ref1 = c->ref2 = 0;
      return post(c, reinterpret_cast<const uint8_t*>(body.data()), static_cast<uint32_t>(body.size()));
    }
    case 4:
      return send_result(c);
    default:
      return FINISH(c, -KYV_ERR_INTERNAL);
  }
}

// C_POSTINFO: counted: u32 type, u32 time-alive, data.
int POSTINFO_handle(client_data* c) {
  return kyv_counted_request(
      c,
      [](client_data* c) {
        if (!has_right(c, KYV_RIGHT_INFO)) return SENDERROR(c, -KYV_ERR_RIGHTS);
        if (c->rwanted < 8) return SENDERROR(c, -KYV_ERR_FORMAT);
        if (kyv_get_u32(c->rbuf.data()) == KYV_ADMIN_GROUP) return SENDERROR(c, -KYV_ERR_RIGHTS);
        return post(c, c->rbuf.data(), c->rwanted);
      },
      queue_and_answer);
}

// C_GETPM (pairs) and C_GETPM4 (triples): answered with blocks.
int GETPM_handle(client_data* c) {
  return kyv_counted_request(
      c,
      [](client_data* c) {
        if (!(provisional(c) || has_right(c, KYV_RIGHT_MESSAGES))) return SENDERROR(c, -KYV_ERR_RIGHTS);
        if (c->rwanted < 8) return SENDERROR(c, -KYV_ERR_FORMAT);
        c->ref1 = kyv_get_u32(c->rbuf.data());
        c->ref2 = kyv_get_u32(c->rbuf.data() + 4);
        return post(c, c->rbuf.data(), c->rwanted);
      },
      send_result);
}

// C_FETCHPM, C_SUBSCRIBEPM, C_UNSUBSCRIBEPM: fixed 16: ref1, ref2, type
// code, id; answered with confirm and queue.
int SUBSCRIBEPM_handle(client_data* c) {
  switch (c->step) {
    case 1:
      return kyv_recv(c, 16);
    case 2: {
      if (!c->online) return SENDERROR(c, -KYV_ERR_OFFLINE);
      if (!has_right(c, KYV_RIGHT_MESSAGES)) return SENDERROR(c, -KYV_ERR_RIGHTS);
      uint8_t body[16];
      memcpy(body, c->rbuf.data(), 16);
      c->ref1 = kyv_get_u32(body);
      c->ref2 = kyv_get_u32(body + 4);
      uint32_t kind = TypeCodeKind(kyv_get_u32(body + 8));
      if ((kind == 3 || kind == 5 || kind == 11) && !has_right(c, KYV_RIGHT_ADMIN)) {
        // Per-user objects of other users are not for ordinary users: the
        // asker gets their own.
        std::string own;
        kyv_put_u32(own, static_cast<uint32_t>(c->uid));
        memcpy(body + 12, own.data(), 4);
      }
      return post(c, body, 16);
    }
    case 3:
      return confirm_and_queue(c, kyv_get_u32(c->rbuf.data() + 8));
    default:
      return FINISH(c, -KYV_ERR_INTERNAL);
  }
}

// C_FETCHPM4, C_SUBSCRIBEPM2, C_SUBSCRIBEPM3, C_SUBSCRIBEPM4: counted, ref1,
// ref2 and a list; answered with confirm and queue.
int SUBSCRIBEPM2_handle(client_data* c) {
  return kyv_counted_request(
      c,
      [](client_data* c) {
        if (!c->online) return SENDERROR(c, -KYV_ERR_OFFLINE);
        if (!has_right(c, KYV_RIGHT_MESSAGES)) return SENDERROR(c, -KYV_ERR_RIGHTS);
        if (c->rwanted < 8) return SENDERROR(c, -KYV_ERR_FORMAT);
        c->ref1 = kyv_get_u32(c->rbuf.data());
        c->ref2 = kyv_get_u32(c->rbuf.data() + 4);
        return post(c, c->rbuf.data(), c->rwanted);
      },
      [](client_data* c) { return confirm_and_queue(c, c->rwanted >= 12 ? kyv_get_u32(c->rbuf.data() + 8) : 0); });
}

// C_DELHISTORY: counted: (server id, message number) pairs.
int DELHISTORY_handle(client_data* c) {
  return kyv_counted_request(
      c,
      [](client_data* c) {
        if (!has_right(c, KYV_RIGHT_MESSAGES)) return SENDERROR(c, -KYV_ERR_RIGHTS);
        return post(c, c->rbuf.data(), c->rwanted);
      },
      queue_and_answer);
}

// C_CHUID: u32 user id; the connection acts for that user from then on.
int CHUID_handle(client_data* c) {
  LOG_AT(2, c, "CHUID_handle uid=%d", c->uid);
  switch (c->step) {
    case 1:
      return kyv_recv(c, 4);
    case 2:
      if (!has_right(c, KYV_RIGHT_CHUID) || c->online) return SENDERROR(c, -KYV_ERR_RIGHTS);
      LOG_AT(1, c, "CHUID to uid=%d", static_cast<int>(kyv_get_u32(c->rbuf.data())));
      return post(c, c->rbuf.data(), 4);
    case 3: {
      int r = c->job_result.load();
      if (r != 0) return SENDERROR(c, r);
      int old_uid = c->uid;
      client_offline(c);
      c->uid = static_cast<int>(kyv_get_u32(c->rbuf.data()));
      c->rights = c->saved_rights;
      c->inforights.clear();
      c->inforights_loaded = false;
      r = one_client(c, c->machine_key);
      if (r == -KYV_ERR_ONLINE_OTHER_CONN) {
        c->rights = static_cast<int>(kProvisionalRights);
        c->server_mark = kyv_conf.selfid;
      } else if (r != 0) {
        return FINISH(c, r);
      }
      LOG_AT(1, c, "CHUID: KYVID changed from %d to %d", old_uid, c->uid);
      return send_result(c);
    }
    default:
      return FINISH(c, -KYV_ERR_INTERNAL);
  }
}

// C_GETCATALOGUE, C_GETCATALOGUE2: counted: ref1, ref2, then (element id,
// catalogue id, date) triples; the same steps as the subscriptions (the job
// is chosen by the command).
int GETCATALOGUE_handle(client_data* c) { return SUBSCRIBEPM2_handle(c); }

// C_ADMINMSG: counted: administrative records, applied with the sender's
// rights. A failing record is answered with its code (the records before it
// stay applied and are stored and forwarded).
int ADMINMSG_handle(client_data* c) {
  LOG_AT(2, c, "ADMINMSG_handle uid=%d", c->uid);
  return kyv_counted_request(
      c,
      [](client_data* c) {
        if (!has_right(c, KYV_RIGHT_ADMIN)) return SENDERROR(c, -KYV_ERR_RIGHTS);
        return post(c, c->rbuf.data(), c->rwanted);
      },
      queue_and_answer);
}
