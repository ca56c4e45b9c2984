// The greeting and the login answer of a new connection.
#include <arpa/inet.h>
#include <cstring>
#include <openssl/rand.h>

#include "protocol/commands.h"
#include "protocol/results.h"
#include "protocol/wire.h"
#include "server/client_data.h"
#include "server/log.h"
#include "server/net.h"
#include "server/server.h"
#include "server/work.h"

uint32_t random_int(uint32_t seed) {
  if (seed != 0) RAND_seed(&seed, sizeof seed);
  int32_t words[3] = {0, 0, 0};
  if (RAND_bytes(reinterpret_cast<unsigned char*>(words), sizeof words) != 1) {
    log_msg(nullptr, "WARNING: random generator failed");
  }
  uint32_t sum = static_cast<uint32_t>(words[0]) + static_cast<uint32_t>(words[1]) + static_cast<uint32_t>(words[2]);
  int32_t v = static_cast<int32_t>(sum);
  if (v < 0) v = static_cast<int32_t>(-(static_cast<int64_t>(v)) & 0x7FFFFFFF);
  if (v == 0) v = 1;
  return static_cast<uint32_t>(v);
}

int HELLO_handle(client_data* c) {
  LOG_AT(2, c, "HELLO_handle sctx.curtime=%d", static_cast<int>(kyv_curtime.load()));
  if (c->cmd == C_HELLO && c->step == 1 && c->rnd != 0) {
    // Only the server greets: a client that sends C_HELLO on a greeted
    // connection does not get to start the login again.
    log_msg(c, "USER_ERROR: second greeting on a connection refused");
    return FINISH(c, -KYV_ERR_BADCMD);
  }
  switch (c->step) {
    case 1: {
      kyv_activity_touch(c);
      c->rnd = random_int(0);
      c->cmd = C_HELLO;
      uint8_t* buf = kyv_getsendbuf(c, 1 + KYV_HELLO_BODY);
      if (buf == nullptr) return FINISH(c, -KYV_ERR_INTERNAL);
      std::string body;
      kyv_put_u32(body, KYV_SERVER_VERSION);
      kyv_put_u32(body, static_cast<uint32_t>(kyv_conf.selfid));
      kyv_put_u32(body, c->rnd);
      kyv_put_u32(body, kyv_db_mark);
      kyv_put_u32(body, static_cast<uint32_t>(kyv_now()));
      buf[0] = C_HELLO;
      memcpy(buf + 1, body.data(), body.size());
      return kyv_send(c, 1 + KYV_HELLO_BODY);
    }
    case 2:
      return kyv_recv(c, KYV_LOGIN_ANSWER);
    case 3: {
      const uint8_t* p = c->rbuf.data();
      c->proto = static_cast<int>(kyv_get_u32(p));
      c->uid = static_cast<int>(kyv_get_u32(p + 4));
      c->build = static_cast<int>(kyv_get_u32(p + 8));
      char ip[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &c->peer.sin_addr, ip, sizeof ip);
      LOG_AT(1, c, "connection attempt from client %d, version %d, proto %d, ip %s", c->uid, c->build, c->proto, ip);
      switch (c->proto) {
        case KYV_PROTO_HTTP:
          LOG_AT(2, c, "use connection for HTTP gate");
          c->uid = 0;
          set_work(c, C_HTTPAUTH);
          return 0;
        case KYV_PROTO_PLAIN:
          LOG_AT(2, c, "use plain text protocol");
          set_work(c, C_PLAINAUTH);
          return 0;
        case KYV_PROTO_SECURE:
          LOG_AT(2, c, "use secure protocol");
          set_work(c, C_SECUREAUTH);
          return 0;
        default:
          log_msg(c, "USER_ERROR: client required invalid protocol");
          return FINISH(c, -KYV_ERR_PROTO_VERSION);
      }
    }
    default:
      return FINISH(c, -KYV_ERR_INTERNAL);
  }
}

// Logins read the user's password digest and rights from the database;
// a server without one refuses them plainly.
static int login_refused(client_data* c) {
  log_msg(c, "ERROR: no user database on this server, login of %d refused", c->uid);
  return FINISH(c, -KYV_ERR_UNSUPPORTED);
}

int PLAINAUTH_handle(client_data* c) { return login_refused(c); }
int SECUREAUTH_handle(client_data* c) { return login_refused(c); }
int HTTPAUTH_handle(client_data* c) { return login_refused(c); }
