// The daemon's blocking client of the message server.
#include "dispatch/kyvclient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include <openssl/crypto.h>

#include "dispatch/log.h"
#include "protocol/commands.h"
#include "protocol/crypto.h"

// Both limits are variables rather than constants so that a program can change them;
// net_recv_quiet reads the idle limit anew before each wait, and kyv_auth reads the greeting limit
// once per login.
int kyv_idle_ms = kKyvIdleMs;
int kyv_greeting_ms = kKyvGreetingMs;

namespace {

int32_t get_i32(const uint8_t* p) { return static_cast<int32_t>(kyv_get_u32(p)); }

// Shifts put the lowest byte first whatever the host's byte order: 0x301 becomes 01 03 00 00.
void put_u32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Writes bytes as they are, without RC4 and without a dump: the raw half of
// net_send, and the send of authentication data and keys, which never reach
// the log.
int net_send_secret(server_conn* conn, const void* buf, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(buf);
  size_t off = 0;
  while (off < n) {
    // send may take only part of the buffer, so the loop goes on from off. MSG_NOSIGNAL turns a
    // write to a closed connection into an error code instead of a SIGPIPE that would end the
    // process.
    ssize_t w = send(conn->sock, p + off, n - off, MSG_NOSIGNAL);
    if (w < 0) {
      // An interrupted send is taken as a request to stop, not retried. Part of the frame may
      // already be out, so the connection cannot carry another frame after this.
      if (errno == EINTR) {
        log_msg("terminated");
        return KYV_RN_INTERRUPTED;
      }
      if (errno == EAGAIN) continue;
      log_msg("NET_ERROR: send() failed: %d", errno);
      return KYV_RN_LOST;
    }
    off += static_cast<size_t>(w);
  }
  // Counted only when the whole buffer went out; a broken transfer adds nothing.
  conn->bytes_sent += static_cast<int64_t>(n);
  return 0;
}

// Milliseconds of the monotonic clock.
int64_t steady_ms() {
  // The monotonic clock does not jump when the system time is set, so a login deadline computed
  // from it keeps its length.
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Receives n bytes (dumped at debug level 2 when `dump`; a new session key
// under the old is not). Each wait for input lasts at most the idle limit;
// with a deadline (a steady_ms time, 0 none) the whole transfer must also
// be done by then, else KYV_RN_IDLE without a log line: the caller says
// what did not come.
int net_recv_quiet(server_conn* conn, void* buf, size_t n, bool dump, int64_t deadline = 0);

int read_u32(server_conn* conn, uint32_t* v) {
  uint8_t b[4];
  int r = net_recv(conn, b, 4);
  if (r != 0) return r;
  *v = kyv_get_u32(b);
  return 0;
}

int read_byte(server_conn* conn, int* cmd) {
  uint8_t b = 0;
  int r = net_recv(conn, &b, 1);
  if (r != 0) return r;
  *cmd = b;
  return 0;
}

// Answers a server's C_ERROR with our own C_ERROR carrying its code.
int answer_error(server_conn* conn, uint32_t code) {
  // The code travels without a length word, so the whole answer is five bytes: the command and the
  // u32.
  uint8_t b[4];
  put_u32(b, code);
  return send_frame(conn, C_ERROR, b, 4);
}

// Takes the 12 bytes of a server's C_ERROR (code and two words), logs them
// with the caller's line (a format with a text and two numbers), answers
// with our C_ERROR and gives KYV_RN_ERROR (or the failure of the read).
int recv_error(server_conn* conn, const char* line) {
  uint8_t b[12];
  int r = net_recv(conn, b, sizeof b);
  if (r != 0) return r;
  uint32_t code = kyv_get_u32(b);
  log_msg(line, err_text(static_cast<int>(code)).c_str(), get_i32(b + 4), get_i32(b + 8));
  // The result of this send is ignored: the caller gets KYV_RN_ERROR whether or not the answer
  // reached the server.
  answer_error(conn, code);
  return KYV_RN_ERROR;
}

// Reads the code that follows a C_END byte and logs it with `line` (one
// %s for its text): the session is over.
int recv_end(server_conn* conn, const char* line) {
  uint32_t code = 0;
  int r = read_u32(conn, &code);
  if (r != 0) return r;
  log_msg(line, err_text(static_cast<int>(code)).c_str());
  // Even a code of 0 ends the session, so the return value never depends on what the server gave
  // as its reason.
  return KYV_RN_END;
}

// Reads the 24-byte confirmation that follows a C_CIPM byte.
int read_cipm(server_conn* conn, kyv_cipm* c) {
  uint8_t b[KYV_CONFIRM_SIZE];
  int r = net_recv(conn, b, sizeof b);
  if (r != 0) return r;
  for (int i = 0; i < 6; ++i) c->w[i] = get_i32(b + 4 * i);
  return 0;
}

// The answer to a subscription command: a confirmation, or another command
// that becomes pending.
int read_subscribe_answer(server_conn* conn) {
  int cmd = 0;
  int r = read_byte(conn, &cmd);
  if (r != 0) return r;
  if (cmd != C_CIPM) {
    // The command byte is already off the stream but its body is not. Whoever reads next must take
    // pending_cmd first, as recv_server_traffic does; reading a fresh byte would take the body for
    // a command.
    conn->pending_cmd = cmd;
    return 0;
  }
  kyv_cipm c;
  r = read_cipm(conn, &c);
  if (r != 0) return r;
  // A non-zero fourth word is the server's refusal. It is logged, yet the result stays 0, because
  // the stream is still in order and the session can go on.
  if (c.w[3] != 0) log_msg("sipm error %d: %s", c.w[3], err_text(c.w[3]).c_str());
  return 0;
}

// A frame's bytes: on the stack when they fit, on the heap otherwise;
// get() is null (and the failure logged) when the heap has no room.
class frame_buf {
 public:
  // p_ starts out pointing at stack_ inside the object itself, so an instance must stay where it
  // was built: a moved one would still point into the old object. Only a size above kKyvStackFrame
  // redirects it to the heap.
  explicit frame_buf(size_t n) {
    if (n <= sizeof stack_) return;
    heap_.reset(new (std::nothrow) uint8_t[n]);
    p_ = heap_.get();
    if (p_ == nullptr) log_msg("ERROR: malloc() failed: %s", strerror(ENOMEM));
  }
  uint8_t* get() const { return p_; }

 private:
  uint8_t stack_[kKyvStackFrame];
  std::unique_ptr<uint8_t[]> heap_;
  uint8_t* p_ = stack_;
};

// Sends `head` (the command byte, and the length of a counted frame)
// followed by the body, in one piece.
int send_with_head(server_conn* conn, const uint8_t* head, size_t head_len, const void* body, size_t len) {
  // Head and body share one buffer so that they pass through RC4 and the socket in a single call.
  // Frames without a body, such as a bare C_OK, come here with a null pointer and length 0.
  frame_buf buf(head_len + len);
  if (buf.get() == nullptr) return KYV_RN_INTERNAL;
  memcpy(buf.get(), head, head_len);
  // memcpy must not be given a null pointer even for zero bytes, hence the test.
  if (len > 0) memcpy(buf.get() + head_len, body, len);
  return net_send(conn, buf.get(), head_len + len);
}

// Sends a counted frame: command, u32 length, body.
int send_counted(server_conn* conn, int cmd, const void* body, size_t len) {
  // The length covers the body alone: a body of 24 bytes is announced as 24 and takes 29 bytes on
  // the wire.
  uint8_t head[5] = {static_cast<uint8_t>(cmd)};
  put_u32(head + 1, static_cast<uint32_t>(len));
  return send_with_head(conn, head, sizeof head, body, len);
}

}  // namespace

// ---- Transfers --------------------------------------------------------------

int net_recv(server_conn* conn, void* buf, size_t n) { return net_recv_quiet(conn, buf, n, true); }

namespace {
// All or nothing: 0 means that n bytes arrived and were decrypted. After a failure the bytes
// already taken are neither decrypted nor counted, so the stream position and the RC4 state no
// longer match and the connection has to be dropped.
int net_recv_quiet(server_conn* conn, void* buf, size_t n, bool dump, int64_t deadline) {
  uint8_t* p = static_cast<uint8_t*>(buf);
  size_t got = 0;
  while (got < n) {
    // The idle limit starts again after each piece received; only a deadline bounds the transfer
    // as a whole. With an idle limit of 2000 ms and 500 ms left, the wait is 500 ms. Once the
    // deadline has passed the wait is 0, which still picks up data that has already arrived.
    int wait_ms = kyv_idle_ms;
    if (deadline != 0) {
      int64_t left = deadline - steady_ms();
      if (left < 0) left = 0;
      if (left < wait_ms) wait_ms = static_cast<int>(left);
    }
    int ready = socket_wait_readable(conn->sock, wait_ms);
    if (ready < 0) return KYV_RN_LOST;
    if (ready == 0) {
      // A wait shorter than the idle limit was set by the deadline, so that is the limit that ran
      // out. Otherwise the server was silent for the full idle time, and this is logged here.
      if (deadline != 0 && wait_ms < kyv_idle_ms) {
        // The wait rounds long time-outs down to whole seconds: a deadline
        // not reached yet is waited for again.
        if (steady_ms() < deadline) continue;
        return KYV_RN_IDLE;
      }
      log_msg("idle time exceeded");
      return KYV_RN_IDLE;
    }
    ssize_t r = recv(conn->sock, p + got, n - got, 0);
    if (r < 0) {
      // Unlike in the send loop, an interruption is simply retried. EAGAIN can follow a positive
      // wait when the data is gone by the time it is read.
      if (errno == EINTR || errno == EAGAIN) continue;
      if (errno == ECONNRESET) {
        log_msg("connection reset by peer");
      } else if (errno == ECONNABORTED) {
        log_msg("software caused connection abort");
      } else {
        log_msg("NET_ERROR: recv() failed: %d", errno);
      }
      return KYV_RN_LOST;
    }
    // Zero bytes mean that the server closed its side. Since less than n has arrived, this is a
    // lost connection even when the close was orderly.
    if (r == 0) {
      log_msg("connection reset by peer");
      return KYV_RN_LOST;
    }
    got += static_cast<size_t>(r);
  }
  // Decryption runs once over the complete buffer, so the key stream advances by exactly n bytes
  // however TCP split the data. It comes before the dump, so the log shows plain bytes.
  if (conn->rc4_on) kyv_rc4_crypt(&conn->rc4_recv, p, n);
  conn->bytes_received += static_cast<int64_t>(n);
  if (dump && log_debug_level >= 2) {
    log_msg_debug("received %i bytes", static_cast<int>(n));
    log_dump(p, n);
  }
  return 0;
}
}  // namespace

int net_send(server_conn* conn, const void* buf, size_t n) {
  // The dump comes before encryption, so it shows the plain frame. Keys and authentication data
  // therefore go through net_send_secret instead of this function.
  if (log_debug_level >= 2) {
    log_msg_debug("sending %i bytes", static_cast<int>(n));
    log_dump(buf, n);
  }
  if (!conn->rc4_on) return net_send_secret(conn, buf, n);
  // RC4 works in place and the caller's buffer is const, so a copy is encrypted. The send state
  // moves on even if the send then fails; such a connection cannot be used further.
  frame_buf copy(n);
  if (copy.get() == nullptr) return KYV_RN_INTERNAL;
  memcpy(copy.get(), buf, n);
  kyv_rc4_crypt(&conn->rc4_send, copy.get(), n);
  return net_send_secret(conn, copy.get(), n);
}

// Sends no length word, so it fits only commands whose body size the server knows from the command
// itself. Bodies of variable size go through send_counted.
int send_frame(server_conn* conn, int cmd, const void* body, size_t len) {
  const uint8_t head[1] = {static_cast<uint8_t>(cmd)};
  return send_with_head(conn, head, sizeof head, body, len);
}

int send_frame_ack(server_conn* conn, int cmd, const void* body, size_t len) {
  int r = send_counted(conn, cmd, body, len);
  if (r != 0) return r;
  // For these two commands no answer is read here; whatever the server replies stays on the stream
  // for the caller.
  if (cmd == C_SIPM || cmd == C_RIPM) return 0;
  int ans = 0;
  r = read_byte(conn, &ans);
  if (r != 0) return r;
  switch (ans) {
    case C_OK:
      return 0;
    case C_ERROR:
      return recv_error(conn, "RECV_ERROR: %s, %i, %i ");
    case C_END:
      return recv_end(conn, "END_FROM_CLIENT: %s");
    case C_CIPM:
    case C_RIPM:
      // The server may send a confirmation or a record of its own before its C_OK. The byte is
      // kept for the next exchange step, and the C_OK that comes later is harmless, because
      // kyv_globalcommand accepts it as nothing to do.
      conn->pending_cmd = ans;
      return 0;
    default:
      return KYV_RN_BADCMD;
  }
}

// Reads what follows a command byte: a length word, in which one flag marks compression, then the
// body. The output is replaced only on success, so a failed read leaves the caller's string, such
// as held_record, unchanged.
int recv_frame(server_conn* conn, std::string* out) {
  uint32_t len = 0;
  int r = read_u32(conn, &len);
  if (r != 0) return r;
  bool compressed = (len & KYV_COMPRESSED) != 0;
  uint32_t size = len & ~KYV_COMPRESSED;
  // Checked before any memory is taken, because the length comes straight from the wire.
  if (size > KYV_MAX_BODY) {
    log_msg("KYV_ERROR: frame of %u bytes is over the limit of %u", size, KYV_MAX_BODY);
    return KYV_RN_PROTO;
  }
  std::string body;
  try {
    body.resize(size);
  } catch (const std::bad_alloc&) {
    log_msg("ERROR: can't malloc()");
    return KYV_RN_INTERNAL;
  }
  if (size > 0) {
    r = net_recv(conn, body.data(), size);
    if (r != 0) return r;
  }
  if (!compressed) {
    *out = std::move(body);
    return 0;
  }
  std::string plain;
  // The limit is handed to the decompression too: the check above covered only the packed size,
  // and a small packed body can grow far beyond it.
  r = kyv_inflate(body.data(), body.size(), KYV_MAX_BODY, plain);
  if (r != 0) {
    log_msg("ZLIB_ERROR: uncompress failed with error %d", r);
    return KYV_RN_INTERNAL;
  }
  *out = std::move(plain);
  return 0;
}

int poll_input(server_conn* conn, int* out) {
  *out = 0;
  // Waits at most poll_ms. A result of 0 with *out still 0 means that nothing came, so callers
  // read command 0 as "no command".
  int ready = socket_wait_readable(conn->sock, conn->poll_ms);
  if (ready < 0) return KYV_RN_LOST;
  if (ready == 0) return 0;
  return read_byte(conn, out);
}

// ---- Connection and login ---------------------------------------------------

void kyv_drop(server_conn* conn) {
  // Can be called repeatedly, since the socket number becomes -1. The pending command and the held
  // record go as well: they belong to the old stream and must not be applied on the next
  // connection. User, protocol and byte counters stay.
  if (conn->sock >= 0) close(conn->sock);
  conn->sock = -1;
  conn->connected = 0;
  conn->rc4_on = 0;
  conn->pending_cmd = 0;
  conn->held_record.clear();
}

void kyv_close(server_conn* conn, int code) {
  // Only a logged-in session gets a C_END. A connection that failed during login never has
  // connected set and is ended with kyv_drop.
  if (!conn->connected) return;
  if (log_debug_level >= 2) log_msg_debug(" call kyv_close()");
  uint8_t b[4];
  put_u32(b, static_cast<uint32_t>(code));
  // The result does not matter, because the socket is closed either way.
  send_frame(conn, C_END, b, 4);
  kyv_drop(conn);
}

int kyv_connect(server_conn* conn, const char* host, int port, const uint8_t auth[32], kyv_kept_login* kept) {
  // An existing session is kept if it is alive and quiet; host, port and auth are then not looked
  // at. A waiting byte has been taken off the stream without its body, so that session cannot be
  // continued: it is closed with code 1 and a new one is made.
  if (conn->connected) {
    int b = 0;
    int r = poll_input(conn, &b);
    if (r < 0) {
      kyv_drop(conn);
    } else if (b == 0) {
      return 0;
    } else {
      kyv_close(conn, 1);
    }
  }
  // Repeated for the paths that did not drop yet, so that the new login starts without leftovers.
  kyv_drop(conn);
  if (host == nullptr || host[0] == '\0' || port == 0) {
    log_msg("ERROR: attempt to connect to NULL server");
    return KYV_RN_NOCONN;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    log_msg("NET_ERROR: socket() failed: %d", errno);
    return KYV_RN_NOCONN;
  }
  // Until the descriptor is stored in conn->sock, this function owns it and each error path closes
  // it. From then on kyv_drop does.
  uint32_t addr = 0;
  if (!resolve_host(host, &addr)) {
    log_msg("NET_ERROR: can't resolve hostname %s", host);
    close(fd);
    return KYV_RN_NOCONN;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = addr;
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    log_msg("NET_ERROR: connect() failed: %d", errno);
    close(fd);
    return KYV_RN_NOCONN;
  }
  int one = 1;
  // The protocol exchanges many short frames, each awaiting an answer. Without this option a small
  // frame could be held back until earlier data is acknowledged. A failure only costs speed, so it
  // is not checked.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  conn->sock = fd;
  // Reset before the login, so the counters include the login's own bytes.
  conn->bytes_sent = 0;
  conn->bytes_received = 0;
  int r = kyv_auth(conn, kept, auth);
  if (r != 0) {
    kyv_drop(conn);
    return r;
  }
  // Set only after a complete login, because kyv_close and the reuse test above rely on it to mean
  // a session that accepts commands.
  conn->connected = 1;
  return 0;
}

// The order is fixed: the server greets, the client names protocol and user, the server accepts
// with C_OK, and only then does the step of the chosen protocol follow. Everything up to there is
// unencrypted, so a flag left from an earlier session is cleared first.
int kyv_auth(server_conn* conn, kyv_kept_login* kept, const uint8_t auth[32]) {
  conn->rc4_on = 0;
  // A server that accepts and never greets must not hold the daemon for
  // the idle limit: the whole greeting comes within the greeting time-out.
  const int64_t deadline = steady_ms() + kyv_greeting_ms;
  uint8_t first = 0;
  // The first byte is read alone so that a wrong one is refused at once, without waiting for a
  // full greeting. Both reads share one deadline: if the byte takes 300 ms of 1000, 700 remain for
  // the body.
  int r = net_recv_quiet(conn, &first, 1, true, deadline);
  if (r == KYV_RN_IDLE) log_msg("KYV_ERROR: no greeting from KYV server within %d ms", kyv_greeting_ms);
  if (r != 0) return r;
  if (first != C_HELLO) {
    log_msg("KYV_ERROR: invalid data received from KYV server");
    return KYV_RN_PROTO;
  }
  uint8_t hello[KYV_HELLO_BODY];
  r = net_recv_quiet(conn, hello, sizeof hello, true, deadline);
  if (r == KYV_RN_IDLE) log_msg("KYV_ERROR: no greeting from KYV server within %d ms", kyv_greeting_ms);
  if (r != 0) return r;
  log_msg_debug("KYV server version %d, id %d, status1 %d, status2 %d, status3 %d", get_i32(hello), get_i32(hello + 4),
                get_i32(hello + 8), get_i32(hello + 12), get_i32(hello + 16));

  log_msg("login as user %d using protocol 0x%x", conn->uid, conn->proto);
  int cmd = 0;
  uint8_t answer[KYV_LOGIN_ANSWER];
  // Three words of four bytes: protocol at 0, user at 4, client kind at 8. The server's answer to
  // them is no longer bound by the greeting deadline, only by the idle limit.
  put_u32(answer, conn->proto);
  put_u32(answer + 4, static_cast<uint32_t>(conn->uid));
  put_u32(answer + 8, conn->client_kind);
  r = net_send(conn, answer, sizeof answer);
  if (r != 0) return r;

  r = read_byte(conn, &cmd);
  if (r != 0) return r;
  if (cmd == C_END) return recv_end(conn, "KYV_ERROR: server doesn't accept connection: %s");
  if (cmd != C_OK) {
    log_msg("KYV_ERROR: invalid data received from KYV server");
    return KYV_RN_PROTO;
  }

  switch (conn->proto) {
    case KYV_PROTO_PLAIN:
      return auth_plain(conn, auth);
    case KYV_PROTO_HTTP:
      return 0;
    case KYV_PROTO_LOGINONLY:
    case KYV_PROTO_SECURE: {
      // Without a kept pair the login uses a one-off key and handle.
      kyv_kept_login local;
      kyv_kept_login* pair = kept != nullptr ? kept : &local;
      // Held for the whole exchange, because auth_secure both encrypts with the kept key and may
      // replace it. Connections sharing one pair therefore log in one after another. The local
      // pair is declared before the guard, so it outlives the lock.
      std::lock_guard<std::mutex> g(pair->lock);
      r = auth_secure(conn, auth, pair->session_key, &pair->hsk);
      // Switched on last, after auth_secure has set up both key streams. The login-only protocol
      // runs the same exchange but leaves the later traffic plain.
      if (r == 0 && conn->proto == KYV_PROTO_SECURE) conn->rc4_on = 1;
      // Only the one-off key is wiped; a kept pair needs its key for the next login.
      if (pair == &local) OPENSSL_cleanse(local.session_key, sizeof local.session_key);
      return r;
    }
    default:
      return KYV_RN_PROTO;
  }
}

int auth_plain(server_conn* conn, const uint8_t auth[32]) {
  int r = net_send_secret(conn, auth, KYV_AUTHDATA_LEN);
  if (r != 0) return r;
  int cmd = 0;
  r = read_byte(conn, &cmd);
  if (r != 0) return r;
  switch (cmd) {
    case C_OK:
      return 0;
    // The code behind C_END is not read here. That leaves it on the stream, which is harmless
    // because kyv_connect drops the connection on any failure.
    case C_END:
      return KYV_RN_END;
    case C_ERROR: {
      uint8_t b[12];
      r = net_recv(conn, b, sizeof b);
      if (r != 0) return r;
      uint32_t code = kyv_get_u32(b);
      log_msg("KYV_ERROR: recv error %d from KYV server", static_cast<int>(code));
      r = answer_error(conn, code);
      // A refused login becomes KYV_RN_PROTO here, where recv_error would give KYV_RN_ERROR. If
      // the answer itself could not be sent, that failure is returned instead.
      return r != 0 ? r : KYV_RN_PROTO;
    }
    default:
      log_msg("KYV_ERROR: invalid data received from KYV server");
      return KYV_RN_PROTO;
  }
}

namespace {

// A fresh 16-byte session key: time, user, socket and a zero word mixed into
// the generator's seed, then 16 random bytes.
int new_session_key(server_conn* conn, uint8_t key[16]) {
  uint32_t seed[4] = {static_cast<uint32_t>(time(nullptr)), static_cast<uint32_t>(conn->uid),
                      static_cast<uint32_t>(conn->sock), 0};
  kyv_random_seed(seed, sizeof seed);
  if (kyv_random_bytes(key, 16) != 0) {
    log_msg("ERROR: random generator failed");
    return KYV_RN_INTERNAL;
  }
  return 0;
}

// Sends the 48-byte login block (authentication data, key) under the
// server's RSA key: u32 length, block.
int send_login_block(server_conn* conn, const std::string& modulus, const uint8_t auth[32], const uint8_t key[16]) {
  std::string block = kyv_login_block(auth, key);
  std::string sealed, err;
  int n = kyv_rsa_encrypt_with_modulus(modulus.data(), modulus.size(), block.data(), block.size(), &sealed, &err);
  // Wiped before the result is tested, so the plain block is gone on the error path as well.
  OPENSSL_cleanse(block.data(), block.size());
  if (n < 0) {
    log_msg("ERROR: RSA_public_encrypt() failed: %s", err.c_str());
    return KYV_RN_INTERNAL;
  }
  std::string frame;
  // No command byte goes in front: at this point of the login the server expects the length and
  // the sealed block directly.
  kyv_put_u32(frame, static_cast<uint32_t>(sealed.size()));
  frame += sealed;
  return net_send_secret(conn, frame.data(), frame.size());
}

}  // namespace

// Offers the kept handle, and the server chooses the path: C_OK continues with the kept key,
// C_PUBLICKEY asks for a new one. On success session_key and hsk hold the pair for the next login,
// and both RC4 streams of the connection are ready. The caller must hold the pair's lock.
int auth_secure(server_conn* conn, const uint8_t auth[32], uint8_t session_key[16], int32_t* hsk) {
  if (log_debug_level >= 2) log_msg_debug(" call auth_secure() hsk = %i", *hsk);
  uint8_t hb[4];
  put_u32(hb, static_cast<uint32_t>(*hsk));
  int r = net_send(conn, hb, 4);
  if (r != 0) return r;
  int cmd = 0;
  r = read_byte(conn, &cmd);
  if (r != 0) return r;

  if (cmd == C_OK) {
    // The server still knows our handle: the authentication data goes under
    // the kept key.
    uint8_t sealed[KYV_AUTHDATA_LEN];
    memcpy(sealed, auth, sizeof sealed);
    // A temporary state, kept apart from the connection's own two, which are started only at the
    // end of the login.
    kyv_rc4 st;
    kyv_rc4_init(&st, session_key, KYV_SK_LENGTH);
    kyv_rc4_crypt(&st, sealed, sizeof sealed);
    r = net_send_secret(conn, sealed, sizeof sealed);
    if (r != 0) return r;
    r = read_byte(conn, &cmd);
    if (r != 0) return r;
    if (cmd == C_END) {
      uint32_t code = 0;
      r = read_u32(conn, &code);
      if (r != 0) return r;
      log_msg("KYV_ERROR: recv END (%i) : %s", static_cast<int>(code), err_text(static_cast<int>(code)).c_str());
      return KYV_RN_END;
    }
    if (cmd == C_NEWSK) {
      uint8_t b[20];
      // Read without a dump, because it carries a key. RC4 is still off on the connection, so the
      // bytes arrive sealed and are opened below.
      r = net_recv_quiet(conn, b, sizeof b, false);
      if (r != 0) return r;
      // Started again from the beginning: the state has already moved on by the length of the
      // authentication data, while these 20 bytes are sealed from the start of the key stream.
      // This must use the old key, so it comes before the copy that replaces it.
      kyv_rc4_init(&st, session_key, KYV_SK_LENGTH);
      kyv_rc4_crypt(&st, b, sizeof b);
      // Bytes 0 to 15 are the new key, 16 to 19 the new handle. Both change only after all 20 have
      // arrived, so a broken read leaves the old pair usable.
      memcpy(session_key, b, 16);
      *hsk = get_i32(b + 16);
      OPENSSL_cleanse(b, sizeof b);
      log_msg("recv C_NEWSK, hsk = %i", *hsk);
    } else if (cmd != C_OK) {
      log_msg("KYV_ERROR: KYV server didn't accept authentication info");
      return KYV_RN_END;
    }
  } else if (cmd == C_PUBLICKEY) {
    uint32_t len = 0;
    r = read_u32(conn, &len);
    if (r != 0) return r;
    // The length is checked before the buffer is made; an empty key is refused too.
    if (len == 0 || len > KYV_MAX_PUBLICKEY) {
      log_msg("KYV_ERROR: public key of %u bytes refused", len);
      return KYV_RN_PROTO;
    }
    std::string modulus(len, '\0');
    r = net_recv(conn, modulus.data(), len);
    if (r != 0) return r;
    uint8_t key[16];
    // Each round makes a fresh key, so a refused one is not offered again. The first failing step
    // skips the rest of the chain. The counter starts at 0 and is tested after the answer, so a
    // limit of 3 would allow four attempts.
    for (int attempt = 0;; ++attempt) {
      r = new_session_key(conn, key);
      if (r == 0) r = send_login_block(conn, modulus, auth, key);
      if (r == 0) r = read_byte(conn, &cmd);
      if (r != 0) {
        OPENSSL_cleanse(key, sizeof key);
        return r;
      }
      // Any other answer leaves the loop; whether it is the expected C_HSK is decided below.
      if (cmd != C_INVALIDSK) break;
      if (attempt == kKyvInvalidSkRepeats) {
        OPENSSL_cleanse(key, sizeof key);
        log_msg("KYV_ERROR: KYV server didn't accept authentication info");
        return KYV_RN_LOGON;
      }
    }
    if (cmd != C_HSK) {
      OPENSSL_cleanse(key, sizeof key);
      log_msg("KYV_ERROR: KYV server didn't accept authentication info");
      return KYV_RN_PROTO;
    }
    uint32_t h = 0;
    r = read_u32(conn, &h);
    if (r != 0) {
      OPENSSL_cleanse(key, sizeof key);
      return r;
    }
    *hsk = static_cast<int32_t>(h);
    // The key becomes the kept one only after its handle has been read, so key and handle always
    // change together on this path.
    memcpy(session_key, key, 16);
    OPENSSL_cleanse(key, sizeof key);
  } else {
    log_msg("KYV_ERROR: KYV server could not accept connection");
    return KYV_RN_PROTO;
  }
  // Both directions use the same key but need separate states, because each advances only by the
  // bytes sent or received in it. They start anew here, so the bytes used during the login do not
  // count.
  kyv_rc4_init(&conn->rc4_send, session_key, KYV_SK_LENGTH);
  kyv_rc4_init(&conn->rc4_recv, session_key, KYV_SK_LENGTH);
  return 0;
}

// ---- Server commands and multi-part answers -------------------------------

void (*kyv_late_confirmation)(server_conn* conn, const kyv_cipm& c) = nullptr;

// Handles a command the server sends while something else is awaited. Its body must be consumed
// even when the content is not needed, or the next read would take body bytes for a command. After
// 0 the stream stands at a command boundary and the caller may read on.
int kyv_globalcommand(server_conn* conn, int cmd) {
  if (log_debug_level >= 2) log_msg_debug(" call kyv_globalcommand() cmd = %i: %s", cmd, cmd_name(cmd).c_str());
  int r = 0;
  switch (cmd) {
    case C_OK:
    case C_CHECK:
      return 0;
    case C_ERROR:
      return recv_error(conn, "ERR_RECV_ERROR: %s %i %i");
    case C_END:
      return recv_end(conn, "ERR_RECV_END: %s");
    case C_CIPM: {
      kyv_cipm c;
      int r2 = read_cipm(conn, &c);
      // Without a handler installed the confirmation is read and dropped.
      if (r2 == 0 && kyv_late_confirmation != nullptr) kyv_late_confirmation(conn, c);
      return r2;
    }
    case C_RIPM:
      log_msg("kyv_globalcommand() recv C_RIPM, recv_ripm_size = %d", static_cast<int>(conn->held_record.size()));
      // Only one record can wait; a second one cannot be kept apart from
      // the first, so the exchange ends.
      if (!conn->held_record.empty()) return KYV_RN_BADCMD;
      // Only stored, neither applied nor confirmed. recv_server_traffic takes it at its next call,
      // before it reads anything new.
      return recv_frame(conn, &conn->held_record);
    case C_QUEUE: {
      log_msg("WARNING: recv C_QUEUE command in kyv_globalcommand()");
      uint32_t size = 0;
      r = read_u32(conn, &size);
      if (r != 0) return r;
      // This limit is what makes the fixed buffer below large enough. The content is discarded;
      // reading it only moves the stream past it.
      if (size > kKyvQueueMax) {
        log_msg("ERROR: too big C_QUEUE packet(%i byte)", static_cast<int>(size));
        return KYV_RN_PROTO;
      }
      uint8_t b[kKyvQueueMax];
      return size > 0 ? net_recv(conn, b, size) : 0;
    }
    default:
      return KYV_RN_BADCMD;
  }
}

// Collects an answer made of several blocks, each sent under the request's own command byte and
// ended by a C_OK. Two blocks and then C_OK give two callback calls, and two C_OK go back to the
// server.
int kyv_recv_data(server_conn* conn, int cmd, kyv_block_callback callback) {
  log_msg_debug(" call kyv_recv_data() cmd = %d", cmd);
  int b = 0;
  int r = read_byte(conn, &b);
  while (r >= 0) {
    if (b == C_OK) return 0;
    if (b == cmd) {
      std::string block;
      r = recv_frame(conn, &block);
      if (r < 0) break;
      r = callback(conn, cmd, reinterpret_cast<const uint8_t*>(block.data()), block.size());
      // A negative result from the callback stops before the block is acknowledged. The rest of
      // the answer is then still on the stream, so the session is not fit for another request.
      if (r < 0) break;
      r = send_frame(conn, C_OK, nullptr, 0);
    } else {
      // Other commands may come between the blocks. They are dealt with and not acknowledged, and
      // the loop then waits for the next byte.
      r = kyv_globalcommand(conn, b);
    }
    if (r < 0) break;
    r = read_byte(conn, &b);
  }
  return r;
}

// ---- Commands -------------------------------------------------------------

int kyv_sipmac(server_conn* conn, int32_t id, uint32_t type, uint32_t alive, const void* data, size_t len,
               kyv_cipm* confirm) {
  log_msg_debug(" call kyv_sipmac() type = %i", static_cast<int>(type));
  log_msg_debug("send C_SIPM");
  // The confirmation is input as well as output: its first two words open the record's header. Six
  // words make up that header, so 10 bytes of data give a body of 34.
  std::string body;
  body.reserve(KYV_RECORD_HEADER + len);
  kyv_put_u32(body, static_cast<uint32_t>(confirm->w[0]));
  kyv_put_u32(body, static_cast<uint32_t>(confirm->w[1]));
  kyv_put_u32(body, static_cast<uint32_t>(id));
  kyv_put_u32(body, type);
  kyv_put_u32(body, static_cast<uint32_t>(time(nullptr)));
  kyv_put_u32(body, alive);
  if (len > 0) body.append(static_cast<const char*>(data), len);
  int r = send_counted(conn, C_SIPM, body.data(), body.size());
  if (r != 0) return r;
  *confirm = kyv_cipm{};
  // Set after the send, because the header needed the old words. The -1 stays if no confirmation
  // is read, so a caller that gets 0 can still see that the message was not confirmed.
  confirm->w[3] = -1;
  int cmd = 0;
  r = read_byte(conn, &cmd);
  if (r != 0) return r;
  if (cmd != C_CIPM) {
    conn->pending_cmd = cmd;
    return 0;
  }
  r = read_cipm(conn, confirm);
  if (r != 0) return r;
  // A refusal also returns 0. A caller that needs the outcome must look at the fourth word.
  if (confirm->w[3] != 0) log_msg("sipm error %d: %s", confirm->w[3], err_text(confirm->w[3]).c_str());
  return 0;
}

int kyv_sipm(server_conn* conn, int32_t id, uint32_t type, uint32_t alive, const void* data, size_t len) {
  kyv_cipm c;
  // The confirmation is dropped here, so 0 says only that the exchange worked, not that the server
  // accepted the message.
  return kyv_sipmac(conn, id, type, alive, data, len, &c);
}

int send_status(server_conn* conn, int32_t id, uint32_t type, const void* text, size_t len) {
  kyv_cipm c;
  return kyv_sipmac(conn, id, type, kKyvStatusAlive, text, len, &c);
}

int kyv_subscribepm(server_conn* conn, int32_t id, uint32_t type) {
  log_msg_debug(" call kyv_subscribepm() type = %i, id = %d", static_cast<int>(type), id);
  log_msg_debug("send C_SUBSCRIBEPM");
  uint8_t b[16];
  // Fixed layout of 16 bytes: two zero words, then the type before the id, the reverse of the
  // argument order.
  put_u32(b, 0);
  put_u32(b + 4, 0);
  put_u32(b + 8, type);
  put_u32(b + 12, static_cast<uint32_t>(id));
  int r = send_frame(conn, C_SUBSCRIBEPM, b, sizeof b);
  if (r != 0) return r;
  return read_subscribe_answer(conn);
}

int kyv_subscribepm3(server_conn* conn, uint32_t type, const int32_t* ids, int count) {
  log_msg_debug(" call kyv_subscribepm3() type = %i, count = %d", static_cast<int>(type), count);
  // With no ids nothing is sent, so no answer may be awaited either; reading one would block until
  // the idle limit.
  if (count <= 0) return 0;
  if (count > kKyvSubscribe3Max) {
    log_msg("ERROR: try to send C_SUBSCRIBEPM3 with %d ids", count);
    return KYV_RN_INTERNAL;
  }
  log_msg_debug("send C_SUBSCRIBEPM3");
  std::string body;
  // Three fixed words and then the ids: 3 ids make a body of 24 bytes.
  kyv_put_u32(body, 0);
  kyv_put_u32(body, 0);
  kyv_put_u32(body, type);
  for (int i = 0; i < count; ++i) kyv_put_u32(body, static_cast<uint32_t>(ids[i]));
  int r = send_counted(conn, C_SUBSCRIBEPM3, body.data(), body.size());
  if (r != 0) return r;
  return read_subscribe_answer(conn);
}

int kyv_getpm4(server_conn* conn, const uint32_t* entries, int count) {
  log_msg_debug(" call kyv_getpm4() count = %d", count);
  if (count <= 0) return 0;
  log_msg_debug("send C_SUBSCRIBEPM4");
  std::string body;
  kyv_put_u32(body, 0);
  kyv_put_u32(body, 0);
  // Each entry is three words, so the array must hold 3 * count of them: a count of 2 reads 6
  // words and makes a body of 32 bytes with the two leading zeros.
  for (int i = 0; i < 3 * count; ++i) kyv_put_u32(body, entries[i]);
  int r = send_counted(conn, C_SUBSCRIBEPM4, body.data(), body.size());
  if (r != 0) return r;
  return read_subscribe_answer(conn);
}

int kyv_getinfomsgt(server_conn* conn, uint32_t type, uint32_t since, kyv_block_callback callback) {
  log_msg_debug(" call kyv_getinfomsgt() qtype = %d, qtime = %d", static_cast<int>(type), static_cast<int>(since));
  log_msg_debug("send C_GETINFOT");
  uint8_t b[8];
  put_u32(b, type);
  put_u32(b + 4, since);
  int r = send_frame(conn, C_GETINFOT, b, sizeof b);
  if (r != 0) return r;
  // The server labels the blocks of its answer with the command of the request, so the same value
  // is passed on for the comparison.
  return kyv_recv_data(conn, C_GETINFOT, callback);
}

int send_adminmsg(server_conn* conn, const void* records, size_t len) {
  // Up to 11 bytes count as empty and give 0, so 0 does not prove that anything was sent; 12 is
  // the first length that goes out.
  if (len <= 11) {
    log_msg_debug("nothing to send");
    return 0;
  }
  log_msg_debug("send C_ADMINMSG");
  return send_frame_ack(conn, C_ADMINMSG, records, len);
}

int send_command(server_conn* conn, int32_t uid) {
  uint8_t b[4];
  put_u32(b, static_cast<uint32_t>(uid));
  int r = send_frame(conn, C_CHUID, b, sizeof b);
  if (r != 0) return r;
  int cmd = 0;
  r = read_byte(conn, &cmd);
  if (r != 0) return r;
  if (cmd == C_OK) return 0;
  // Another command is consumed here with its body. If that works the result is 0, although no
  // C_OK was read.
  return kyv_globalcommand(conn, cmd);
}

int kyv_keepalive(server_conn* conn) {
  int r = send_frame(conn, C_OK, nullptr, 0);
  if (r != 0) return r;
  int cmd = 0;
  r = read_byte(conn, &cmd);
  if (r != 0) return r;
  // 1 means that the server answered with C_OK; 0 means that it sent some other command, now
  // pending, which shows just as well that it is alive. Only negative values are failures, so a
  // plain test for non-zero would be wrong here.
  if (cmd == C_OK) return 1;
  conn->pending_cmd = cmd;
  return 0;
}

int kyv_send_cipm(server_conn* conn, const kyv_cipm& confirm) {
  uint8_t b[KYV_CONFIRM_SIZE];
  for (int i = 0; i < 6; ++i) put_u32(b + 4 * i, static_cast<uint32_t>(confirm.w[i]));
  // No answer is read: a confirmation ends its exchange.
  return send_frame(conn, C_CIPM, b, sizeof b);
}

// ---- Names ------------------------------------------------------------------

std::string err_text(int code) {
  // Codes come in both signs, from the wire and from this client's own results, so 21 and -21 give
  // the same text.
  if (code > 0) code = -code;
  switch (code) {
    case 0: return "All Ok";
    case -1: return "Unknown error";
    case -2: return "Unknown  command";
    case -3: return "No permited";
    case -4: return "No addressat";
    case -5: return "Mailbox full";
    case -6: return "There isn't such message";
    case -7: return "Wrong command format";
    case -8: return "Service is not availible";
    case -9: return "Wrong typegroup";
    case -10: return "Wrong protocol version";
    case -11: return "Wrong password";
    case -12: return "User not exist";
    case -13: return "Error in user logon";
    case -14: return "Wrong type";
    case -15: return "Wrong record";
    case -16: return "Message count limit exceeded";
    case -17: return "More then one client logon";
    case -18: return "Overload IP of client";
    case -19: return "This server can't recv this type of msg";
    case -20: return "Data is corrupted";
    case -21: return "Internal DB engine error";
    case -22: return "Wrong data";
    case -23: return "Wrong sign";
    case -24: return "Error in certificate";
    case -25: return "Wrong KYVID name component in request";
    case -26: return "Wrong sign algorithm";
    case -27: return "Error when finding manager public key";
    case -28: return "Double public key";
    case -29: return "Wrong public key format";
    case -30: return "Request extension error";
    case -31: return "Second manager from the same group";
    case -32: return "Cert extension error";
    case -33: return "Can't trust revoked certificate";
    case -35: return "User is blocked";
    case -41: return "No subscription";
    case -42: return "No Presentity";
    case -43: return "User is offline";
    case -44: return "User already online";
    case -50: return "Unallowed client software version";
    case -60: return "Internal error";
    case -61: return "Session time exceed";
    case -62: return "Internal DATA engine error";
    case -63: return "Internal CERT error";
    case -101: return "Idle time exceeded";
    case -103: return "Connection lost";
    case -104: return "Invalid protocol version";
    case -105: return "Wrong password";
    case -106: return "Terminated";
    case -107: return "ORA error";
    case -110: return "Other error";
    case -200: return "Recv C_END";
    case -201: return "Recv C_ERROR";
    case -202: return "KYV error";
    case -203: return "Network error";
    // The code is zero or negative by now, and it is widened before the sign is turned because the
    // smallest int has no positive counterpart: -34 gives "error 34".
    default: return "error " + std::to_string(-static_cast<long long>(code));
  }
}

std::string cmd_name(int cmd) {
  switch (cmd) {
    case C_OK: return "C_OK";
    case C_ERROR: return "C_ERROR";
    case C_END: return "C_END";
    case C_CHUID: return "C_CHUID";
    case C_NEWSK: return "C_NEWSK";
    case C_PUBLICKEY: return "C_PUBLICKEY";
    case C_INVALIDSK: return "C_INVALIDSK";
    case C_HSK: return "C_HSK";
    case C_GETINFOT: return "C_GETINFOT";
    case C_GETINFON: return "C_GETINFON";
    case C_POSTINFO: return "C_POSTINFO";
    case C_GETMAIL: return "C_GETMAIL";
    case C_POSTMAIL: return "C_POSTMAIL";
    case C_POSTMAILBR: return "C_POSTMAILBR";
    case C_DELMAIL: return "C_DELMAIL";
    case C_GETMAILT: return "C_GETMAILT";
    case C_GETMAILN: return "C_GETMAILN";
    case C_GETPM: return "C_GETPM";
    case C_GETHISTORY: return "C_GETHISTORY";
    case C_CIPM: return "C_CIPM";
    case C_SIPM: return "C_SIPM";
    case C_RIPM: return "C_RIPM";
    case C_FETCHPM: return "C_FETCHPM";
    case C_SUBSCRIBEPM: return "C_SUBSCRIBEPM";
    case C_GETHISTORYN: return "C_GETHISTORYN";
    case C_DELHISTORY: return "C_DELHISTORY";
    case C_POSTIPM: return "C_POSTIPM";
    case C_GETHISTORYS: return "C_GETHISTORYS";
    case C_GETCATALOGUE: return "C_GETCATALOGUE";
    case C_GETCATALOGUE2: return "C_GETCATALOGUE2";
    case C_FORCE: return "C_FORCE";
    case C_ADMINMSG: return "C_ADMINMSG";
    case C_ADDFROMSERVER: return "C_ADDFROMSERVER";
    case C_QUEUE: return "C_QUEUE";
    case C_FETCHPM4: return "C_FETCHPM4";
    case C_SUBSCRIBEPM2: return "C_SUBSCRIBEPM2";
    case C_SUBSCRIBEPM3: return "C_SUBSCRIBEPM3";
    case C_SUBSCRIBEPM4: return "C_SUBSCRIBEPM4";
    case C_GETPM4: return "C_GETPM4";
    case C_HELLO: return "C_HELLO";
    // An unknown command keeps its number, so the log still shows which byte came.
    default: return "C_" + std::to_string(cmd);
  }
}
