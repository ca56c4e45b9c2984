// The greeting and the login answer of a new connection.
#include <arpa/inet.h>
#include <sys/stat.h>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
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
#include "server/server.h"
#include "server/work.h"

namespace {

// Random words taken from the generator a few hundred at a time: each call
// of the generator takes its locks and runs its DRBG whatever it is asked
// for, and the network thread draws one number per connection. Each thread
// keeps its own; a word handed out is wiped from the pool.
struct random_pool {
  int32_t words[240];
  size_t next = sizeof words / sizeof words[0];  // empty
};
thread_local random_pool pool;

// The next three words; all zero when the generator failed.
void take_random_words(int32_t out[3]) {
  constexpr size_t kWords = sizeof pool.words / sizeof pool.words[0];
  if (pool.next + 3 > kWords) {
    if (kyv_random_bytes(pool.words, sizeof pool.words) != 0) {
      log_msg(nullptr, "WARNING: random generator failed");
      out[0] = out[1] = out[2] = 0;
      return;
    }
    pool.next = 0;
  }
  memcpy(out, pool.words + pool.next, 3 * sizeof(int32_t));
  OPENSSL_cleanse(pool.words + pool.next, 3 * sizeof(int32_t));
  pool.next += 3;
}

}  // namespace

uint32_t random_int(uint32_t seed) {
  if (seed != 0) {
    kyv_random_seed(&seed, sizeof seed);
    pool.next = sizeof pool.words / sizeof pool.words[0];  // drawn again after the seed
  }
  int32_t words[3] = {0, 0, 0};
  take_random_words(words);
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
      kyv_login_list_add(c);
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

namespace {

constexpr uint32_t kMinBlock = KYV_AUTHDATA_LEN + KYV_SK_LENGTH;  // 48
constexpr uint32_t kMaxBlock = 4096;
constexpr uint32_t kProvisionalRights = 0x70000000;

kyv_rsa_key* server_key = nullptr;
std::string server_modulus;

// Sends a command byte alone.
int send_byte(client_data* c, uint8_t cmd) {
  uint8_t* buf = kyv_getsendbuf(c, 1);
  if (buf == nullptr) return FINISH(c, -KYV_ERR_INTERNAL);
  buf[0] = cmd;
  return kyv_send(c, 1);
}

// Enters an accepted login into the clients table: 0 to go on, or the
// connection is being finished with the table's code.
int enter_client(client_data* c) {
  int r = one_client(c, c->machine_key);
  if (r == -KYV_ERR_ONLINE_OTHER_CONN) {
    // Online through another connection or at a peer: the login goes on
    // provisionally until the user's own status object arrives.
    c->server_mark = kyv_conf.selfid;
    c->rights = static_cast<int>(kProvisionalRights);
    r = 0;
  }
  if (r != 0) return r;
  c->logged_in = true;
  kyv_login_list_remove(c);
  LOG_AT(1, c, " client %d passwd ok!", c->uid);
  return 0;
}

}  // namespace

int keypair_init(const std::string& keyfile, std::string* error) {
  struct stat st;
  if (!keyfile.empty() && stat(keyfile.c_str(), &st) == 0) {
    server_key = kyv_rsa_load_pem(keyfile.c_str(), error);
    if (server_key == nullptr) return -1;
  } else {
    server_key = kyv_rsa_generate(1024, error);
    if (server_key == nullptr) return -1;
    if (!keyfile.empty() && kyv_rsa_save_pem(server_key, keyfile.c_str(), error) != 0) {
      keypair_free();
      return -1;
    }
  }
  server_modulus = kyv_rsa_modulus(server_key);
  if (server_modulus.empty()) {
    *error = "the modulus could not be read";
    keypair_free();
    return -1;
  }
  return 0;
}

void keypair_free() {
  kyv_rsa_free(server_key);
  server_key = nullptr;
  server_modulus.clear();
}

int keypair_modulus_len() { return static_cast<int>(server_modulus.size()); }
const uint8_t* keypair_modulus() { return reinterpret_cast<const uint8_t*>(server_modulus.data()); }

int rsa_decrypt(const uint8_t* block, int len, std::string* out) {
  std::string err;
  int n = kyv_rsa_decrypt(server_key, block, static_cast<size_t>(len), out, &err);
  if (n < 0) log_msg(nullptr, "RSA_private_decrypt error: %s", err.c_str());
  return n;
}

void rc4_init(client_data* c, const uint8_t key[16]) {
  kyv_rc4_init(&c->rc4_send, key, KYV_SK_LENGTH);
  kyv_rc4_init(&c->rc4_recv, key, KYV_SK_LENGTH);
}

int secure_login_decrypt(client_data* c, const std::string& block) {
  static_assert(sizeof c->auth_block == KYV_AUTHDATA_LEN + KYV_SK_LENGTH);
  std::string plain;
  int n = rsa_decrypt(reinterpret_cast<const uint8_t*>(block.data()), static_cast<int>(block.size()), &plain);
  if (n == static_cast<int>(sizeof c->auth_block)) {
    memcpy(c->auth_block, plain.data(), sizeof c->auth_block);
  } else {
    // A block that does not decrypt to exactly 48 bytes is answered as a
    // wrong password would be: with random bytes the check fails, and the
    // answer tells nothing about the padding.
    kyv_random_bytes(c->auth_block, sizeof c->auth_block);
  }
  OPENSSL_cleanse(plain.data(), plain.size());
  return 0;
}

namespace {

// A decrypted login's keys and machine key taken from its block, and its
// credential handed out (the block is wiped).
std::string take_auth_block(client_data* c) {
  rc4_init(c, c->auth_block + KYV_AUTHDATA_LEN);
  memcpy(c->machine_key, c->auth_block + 16, 16);
  std::string auth(reinterpret_cast<const char*>(c->auth_block), KYV_AUTHDATA_LEN);
  OPENSSL_cleanse(c->auth_block, sizeof c->auth_block);
  return auth;
}

}  // namespace

int secure_login_job(MYSQL* db, client_data* c, const std::string& block) {
  int r = secure_login_decrypt(c, block);
  if (db == nullptr || r != 0) return r;
  // The connection is parked while its job runs: its keys and login fields
  // belong to the job.
  std::string auth = take_auth_block(c);
  r = executer_login(db, c, auth);
  OPENSSL_cleanse(auth.data(), auth.size());
  c->login_checked = true;
  return r;
}

void secure_login_group(MYSQL* db, executer_job* const* jobs, size_t count,
                        const std::function<void(size_t, int)>& done) {
  if (count == 0) return;
  std::vector<client_data*> conns;
  std::vector<kyv_login_read> reads;
  bool read = false;
  if (db != nullptr) {
    // The accounts need only the users' ids, known before the blocks are
    // decrypted: one round trip for all, then each login is decrypted,
    // checked and answered in turn. When the read fails, each is done
    // alone, so a login that the database refuses fails by itself.
    try {
      conns.reserve(count);
      for (size_t i = 0; i < count; ++i) conns.push_back(jobs[i]->conn);
      read = executer_read_logins(db, conns.data(), count, &reads) == KYV_DB_OK;
    } catch (const std::bad_alloc&) {
      read = false;
    }
  }
  for (size_t i = 0; i < count; ++i) {
    client_data* c = jobs[i]->conn;
    if (db != nullptr && !read) {
      done(i, secure_login_job(db, c, jobs[i]->data));
      continue;
    }
    int r = secure_login_decrypt(c, jobs[i]->data);
    if (db != nullptr && r == 0) {
      std::string auth = take_auth_block(c);
      r = executer_login_checked(c, auth, reads[i]);
      OPENSSL_cleanse(auth.data(), auth.size());
      c->login_checked = true;
    }
    done(i, r);
  }
}

int check_passwd(const client_data* c, const uint8_t credential[16], const uint8_t stored[16]) {
  LOG_AT(2, c, "check_passwd()");
  uint8_t digest[16];
  kyv_passwd_digest(static_cast<uint32_t>(c->uid), credential, digest);
  return kyv_digest_equal(digest, stored) ? 0 : -KYV_ERR_PASSWORD;
}

int HTTPAUTH_handle(client_data* c) {
  LOG_AT(2, c, "HTTPAUTH_handle");
  if (c->step == 1) return send_byte(c, C_OK);
  // The gate's connection keeps its login deadline: it serves one URL.
  c->cmd = C_HTTP;
  c->step = 0;
  LOG_AT(1, c, "WORK %s", kyv_cmd_name(C_HTTP).c_str());
  return 0;
}

int PLAINAUTH_handle(client_data* c) {
  LOG_AT(2, c, "PLAINAUTH_handle uid=%d", c->uid);
  switch (c->step) {
    case 1:
      return send_byte(c, C_OK);
    case 2:
      c->secret_read = true;
      return kyv_recv(c, KYV_AUTHDATA_LEN);
    case 3:
      memcpy(c->machine_key, c->rbuf.data() + 16, 16);
      if (executer(c, C_PLAINAUTH, c->rbuf.data(), KYV_AUTHDATA_LEN) != 0) return FINISH(c, -KYV_ERR_INTERNAL);
      return 0;
    case 4: {
      int r = c->job_result.load();
      if (r != 0) return FINISH(c, r);
      r = enter_client(c);
      if (r != 0) return FINISH(c, r);
      return send_result(c);
    }
    default:
      return FINISH(c, -KYV_ERR_INTERNAL);
  }
}

namespace {

// After the password check of a secure login: the user enters the clients
// table and the last frame in clear, C_HSK, goes out.
int secure_login_answer(client_data* c) {
  int r = c->job_result.load();
  if (r != 0) return FINISH(c, r);
  r = enter_client(c);
  if (r != 0) return FINISH(c, r);
  uint8_t* buf = kyv_getsendbuf(c, 5);
  if (buf == nullptr) return FINISH(c, -KYV_ERR_INTERNAL);
  std::string frame(1, static_cast<char>(C_HSK));
  kyv_put_u32(frame, 0);  // session handle: no key is kept
  memcpy(buf, frame.data(), 5);
  return kyv_send(c, 5);
}

}  // namespace

int SECUREAUTH_handle(client_data* c) {
  LOG_AT(2, c, "SECUREAUTH_handle uid=%d", c->uid);
  switch (c->step) {
    case 1:
      return send_byte(c, C_OK);
    case 2:
      // The session handle the client offers: the server keeps no session
      // keys, so every secure login goes through the RSA exchange.
      return kyv_recv(c, 4);
    case 3: {
      size_t n = server_modulus.size();
      uint8_t* buf = kyv_getsendbuf(c, 5 + n);
      if (buf == nullptr) return FINISH(c, -KYV_ERR_INTERNAL);
      std::string head(1, static_cast<char>(C_PUBLICKEY));
      kyv_put_u32(head, static_cast<uint32_t>(n));
      memcpy(buf, head.data(), 5);
      memcpy(buf + 5, server_modulus.data(), n);
      return kyv_send(c, static_cast<uint32_t>(5 + n));
    }
    case 4:
      return kyv_recv(c, 4);
    case 5: {
      uint32_t size = kyv_get_u32(c->rbuf.data());
      if (size < kMinBlock) {
        LOG_AT(2, c, "size<AUTHDATALEN+SK_LENGTH: %i<%i", static_cast<int>(size), static_cast<int>(kMinBlock));
        return FINISH(c, -KYV_ERR_AUTH);
      }
      if (size > kMaxBlock) {
        LOG_AT(2, c, "size>4096: %i", static_cast<int>(size));
        return FINISH(c, -KYV_ERR_AUTH);
      }
      c->secret_read = true;
      return kyv_recv(c, size);
    }
    case 6:
      // The private-key decryption takes about a tenth of a millisecond:
      // it runs on the decryption threads, not here, so a burst of logins
      // does not hold up every other connection.
      if (executer(c, C_SECUREAUTH, c->rbuf.data(), c->rwanted) != 0) return FINISH(c, -KYV_ERR_INTERNAL);
      return 0;
    case 7: {
      if (c->login_checked) {
        // The decryption job checked the password as well.
        c->login_checked = false;
        c->step = 8;
        return secure_login_answer(c);
      }
      // Nothing has been sent or read under RC4 yet: both states start here,
      // before the first encrypted byte either way.
      rc4_init(c, c->auth_block + KYV_AUTHDATA_LEN);
      memcpy(c->machine_key, c->auth_block + 16, 16);
      int r = executer(c, C_PLAINAUTH, c->auth_block, KYV_AUTHDATA_LEN);
      OPENSSL_cleanse(c->auth_block, sizeof c->auth_block);
      if (r != 0) return FINISH(c, -KYV_ERR_INTERNAL);
      return 0;
    }
    case 8:
      return secure_login_answer(c);
    case 9:
      kyv_net_start_encryption(c);
      return READY(c);
    default:
      return FINISH(c, -KYV_ERR_INTERNAL);
  }
}
