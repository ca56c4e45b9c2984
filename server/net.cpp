// The network layer over the completion port (platform/iocp).
//
// Threads: everything here runs on the network thread ("work"), except
// kyv_net_start/kyv_net_stop (main thread), kyv_net_new_client_data (also
// the main thread, for outgoing replication connections: the slot table has
// its own lock) and kyv_net_postwork (executer threads).
#include "server/net.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "platform/iocp/iocp.h"
#include "protocol/commands.h"
#include "protocol/wire.h"
#include "server/client_data.h"
#include "server/log.h"
#include "server/server.h"
#include "server/sync.h"
#include "server/work.h"

namespace {

enum slot_kind { SLOT_FREE, SLOT_TAKEN, SLOT_ACCEPTED, SLOT_OUTGOING };

struct slot_entry {
  int next_free;
  slot_kind kind;
  client_data* rec;
};

std::unique_ptr<iocp::Port> port;
std::thread net_thread;
std::atomic<bool> net_stopping{false};
kyv_work_fn work_routine = nullptr;
int listen_fd = -1;
sockaddr_in listen_addr{};
int listen_port = 0;

std::mutex slot_lock;  // the slot table, its free list and the counter
slot_entry* slots = nullptr;
int free_head = -1;
int used_count = 0;

int accepts_pending = 0;  // network thread only
iocp::Overlapped wake_ov; // posted by kyv_net_stop to wake the thread

int run_work(client_data* c) { return work_routine(c); }

// Frees a record and returns its slot (handle_disconnect).
void free_record(client_data* c) {
  LOG_AT(2, c, "handle_disconnect()");
  c->state.store(0);
  if (c->fd >= 0) {
    ::close(c->fd);
    c->fd = -1;
  }
  std::lock_guard<std::mutex> g(slot_lock);
  if (c->slot >= 0 && c->slot < KYV_MAX_CONNECTS) {
    slots[c->slot].rec = nullptr;
    slots[c->slot].kind = SLOT_FREE;
    slots[c->slot].next_free = free_head;
    free_head = c->slot;
  }
  --used_count;
  delete c;
}

// Keeps KYV_PENDING_ACCEPTS accepts posted on the listen socket; an accept
// that could not be posted for want of a record is posted again later.
void post_accepts() {
  while (accepts_pending < KYV_PENDING_ACCEPTS && !net_stopping.load()) {
    client_data* c = kyv_net_new_client_data();
    if (c == nullptr) {
      LOG_AT(1, nullptr, "ERROR: kyv_net_new_client_data() return NULL");
      return;
    }
    c->state.store(KYV_ST_ACCEPT);
    c->ov_ctl.kind = iocp::kOpAccept;
    if (port->Accept(listen_fd, &c->ov_ctl) != 0) {
      log_msg(nullptr, "NET_ERROR: acceptex() failed: %d", errno);
      free_record(c);
      return;
    }
    ++accepts_pending;
  }
}

// The disconnect path of a connection whose operation failed or whose peer
// closed: the state machine ends it. While one of its jobs runs, the job's
// end takes the connection on to its end instead.
void fail_connection(client_data* c) {
  c->state.fetch_and(~(KYV_ST_READING | KYV_ST_SENDING | KYV_ST_READ_DONE));
  if (c->cmd == C_DISCONNECT) return;  // already ending
  set_work(c, C_DISCONNECT);
  if (c->parked) {
    c->parked = false;  // it waited behind an older connection: it ends now
  } else if (c->state.load() & (KYV_ST_JOB | KYV_ST_JOB_POSTED)) {
    return;
  }
  c->state.store(0);
  run_work(c);
}

void post_read(client_data* c) {
  c->ov_read.kind = iocp::kOpRead;
  if (port->Recv(c->fd, c->rbuf.data() + c->rdone, c->rwanted - c->rdone, &c->ov_read) != 0) {
    log_msg(c, "NET_ERROR: recv() failed: %s", strerror(errno));
    c->state.fetch_and(~KYV_ST_READING);
    // The handler that asked for the read returns next; the loop then ends
    // the connection.
    set_work(c, C_DISCONNECT);
  }
}

void post_send(client_data* c) {
  c->ov_write.kind = iocp::kOpSend;
  uint32_t piece = std::min(KYV_SEND_PIECE, c->slen - c->ssent);
  if (port->Send(c->fd, c->sbuf.data() + c->ssent, piece, &c->ov_write) != 0) {
    log_msg(c, "NET_ERROR: send() failed: %s", strerror(errno));
    c->state.fetch_and(~KYV_ST_SENDING);
    set_work(c, C_DISCONNECT);
  }
}

void handle_read(client_data* c, uint32_t bytes) {
  LOG_AT(2, c, "handle_read %u", bytes);
  c->rdone += bytes;
  if (c->rdone >= c->rwanted) {
    c->state.fetch_add(KYV_ST_READ_DONE - KYV_ST_READING);
    run_work(c);
  } else {
    post_read(c);
    if (c->cmd == C_DISCONNECT && c->step == 0) run_work(c);
  }
}

void handle_send(client_data* c, uint32_t bytes) {
  LOG_AT(2, c, "handle_send %u", bytes);
  c->ssent += bytes;
  if (c->ssent >= c->slen) {
    c->state.fetch_and(~KYV_ST_SENDING);
    c->slen = c->ssent = 0;
    run_work(c);
  } else {
    post_send(c);
    if (c->cmd == C_DISCONNECT && c->step == 0) run_work(c);
  }
}

void handle_newconnect(client_data* c) {
  --accepts_pending;
  c->fd = c->ov_ctl.accepted_fd;
  c->peer = c->ov_ctl.peer;
  // Frames leave in pieces: each must go at once, not wait for the peer's
  // acknowledgement of the one before.
  int one = 1;
  setsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (port->Attach(c->fd, KYV_KEY_CONN) != 0) {
    log_msg(nullptr, "CreateIoCompletionPort() on accepted socket failed: %d", errno);
    free_record(c);
    post_accepts();
    return;
  }
  {
    std::lock_guard<std::mutex> g(slot_lock);
    slots[c->slot].kind = SLOT_ACCEPTED;
  }
  c->cmd = C_NEWCONNECTION;
  c->step = 0;
  c->state.store(0);
  post_accepts();
  run_work(c);
}

void net_worker() {
  log_set_thread_name("work");
  post_accepts();
  iocp::Completion comp;
  while (!net_stopping.load() && kyv_stop.load() == 0) {
    if (!port->Wait(&comp, KYV_NET_TICK_MS)) {
      // No traffic for a while: silent connections must still be ended.
      kyv_produce_timedout(nullptr);
      post_accepts();
      continue;
    }
    if (comp.ov == &wake_ov) continue;
    if (comp.ov == nullptr) {
      log_msg(nullptr, "WARNING: GetQueuedCompletionStatus return null OVERLAPPED ov");
      continue;
    }
    auto* c = static_cast<client_data*>(comp.ov->ctx);
    if (c == nullptr) {
      log_msg(nullptr, "WARNING: GetQueuedCompletionStatus return null CTX, %u bytes, type = %u, key = %d", comp.bytes,
              comp.ov->kind, static_cast<int>(comp.key));
      continue;
    }
    uint32_t kind = comp.ov->kind;
    if ((kind == iocp::kOpRead || kind == iocp::kOpSend) && c->cmd == C_DISCONNECT) {
      // The connection is ending: nothing more is read or sent on it.
      LOG_AT(2, c, "completion of kind %u dropped", kind);
      continue;
    }
    if (comp.error != 0) {
      if (kind == iocp::kOpAccept) {
        log_msg(nullptr, "NET_ERROR: acceptex() failed: %d", comp.error);
        --accepts_pending;
        free_record(c);
        continue;
      }
      log_msg(c, comp.key == KYV_KEY_OUTGOING ? "WARNING: ConnectEx ending with error %d"
                                              : "WARNING: Connection ending with error %d",
              comp.error);
      c->state.fetch_and(~KYV_ST_CONNECT);
      fail_connection(c);
      continue;
    }
    LOG_AT(2, c, "GetQueuedCompletionStatus return %u bytes, conn_state = %u, type = %u, key = %d", comp.bytes,
           c->state.load(), kind, static_cast<int>(comp.key));
    switch (kind) {
      case iocp::kOpRead:
      case iocp::kOpSend:
        if (comp.bytes == 0) {
          fail_connection(c);
        } else if (kind == iocp::kOpRead) {
          handle_read(c, comp.bytes);
        } else {
          handle_send(c, comp.bytes);
        }
        break;
      case iocp::kOpAccept:
        handle_newconnect(c);
        break;
      case iocp::kOpJob:
        LOG_AT(2, c, "handle_work()");
        c->state.fetch_and(~KYV_ST_JOB_POSTED);
        run_work(c);
        break;
      case iocp::kOpConnect:
        LOG_AT(2, c, "handle_connect()");
        c->state.store(0);
        run_work(c);
        break;
      case iocp::kOpDisconnect:
        free_record(c);
        post_accepts();
        break;
      default:
        fail_connection(c);
        break;
    }
  }
}

}  // namespace

int kyv_net_start(int port_no, const char* host, kyv_work_fn work) {
  LOG_AT(1, nullptr, "kyv_net_start(%d,%s)", port_no, host ? host : "null");
  listen_addr = {};
  listen_addr.sin_family = AF_INET;
  listen_addr.sin_port = htons(static_cast<uint16_t>(port_no));
  listen_addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (host != nullptr && host[0] != '\0') {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || res == nullptr) {
      log_msg(nullptr, "FATAL ERROR: could not resolve listen address %s", host);
      return -1;
    }
    listen_addr.sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
  }
  listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd < 0) {
    log_msg(nullptr, "FATAL ERROR: socket() failed: %d", errno);
    return -1;
  }
  int one = 1;
  setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&listen_addr), sizeof listen_addr) != 0) {
    log_msg(nullptr, "FATAL ERROR: bind() failed: %d", errno);
    ::close(listen_fd);
    listen_fd = -1;
    return -1;
  }
  // The backlog lets bursts of connections wait while accepts are re-posted.
  if (::listen(listen_fd, 128) != 0) {
    log_msg(nullptr, "FATAL ERROR: listen() failed: %d", errno);
    ::close(listen_fd);
    listen_fd = -1;
    return -1;
  }
  sockaddr_in bound{};
  socklen_t blen = sizeof bound;
  getsockname(listen_fd, reinterpret_cast<sockaddr*>(&bound), &blen);
  listen_port = ntohs(bound.sin_port);

  LOG_AT(1, nullptr, "max_connects: %d", KYV_MAX_CONNECTS);
  slots = static_cast<slot_entry*>(calloc(KYV_MAX_CONNECTS, sizeof(slot_entry)));
  if (slots == nullptr) {
    log_msg(nullptr, "FATAL ERROR: calloc(%d) connects  failure: %s", KYV_MAX_CONNECTS, strerror(errno));
    ::close(listen_fd);
    listen_fd = -1;
    return -1;
  }
  for (int i = 0; i < KYV_MAX_CONNECTS; ++i) slots[i].next_free = i + 1 < KYV_MAX_CONNECTS ? i + 1 : -1;
  free_head = 0;
  used_count = 0;
  work_routine = work;

  port = iocp::Port::Create();
  if (!port) {
    log_msg(nullptr, "FATAL ERROR: CreateIoCompletionPort failed: %d", errno);
    ::close(listen_fd);
    listen_fd = -1;
    return -1;
  }
  if (port->Attach(listen_fd, KYV_KEY_LISTEN) != 0) {
    log_msg(nullptr, "CreateIoCompletionPort() on listen socket failed: %d", errno);
    port.reset();
    ::close(listen_fd);
    listen_fd = -1;
    return -1;
  }
  net_stopping.store(false);
  accepts_pending = 0;
  try {
    net_thread = std::thread(net_worker);
  } catch (const std::exception&) {
    log_msg(nullptr, "FATAL ERROR: CreateThread failed: %d", errno);
    port.reset();
    ::close(listen_fd);
    listen_fd = -1;
    return -1;
  }
  return 0;
}

int kyv_net_port() { return listen_port; }

void kyv_net_stop() {
  if (!port) return;
  net_stopping.store(true);
  port->Post(0, &wake_ov, 0);
  if (net_thread.joinable()) net_thread.join();
  // The network thread has ended: nothing else touches the records now.
  for (int i = 0; i < KYV_MAX_CONNECTS; ++i) {
    client_data* c = slots[i].rec;
    if (c == nullptr) continue;
    if (c->fd >= 0) {
      ::close(c->fd);
    } else if (c->ov_ctl.accepted_fd >= 0) {
      ::close(c->ov_ctl.accepted_fd);  // an accept completed but not yet taken up
    }
    delete c;
    slots[i].rec = nullptr;
  }
  kyv_work_reset();
  sync_reset();
  port.reset();
  if (listen_fd >= 0) ::close(listen_fd);
  listen_fd = -1;
  free(slots);
  slots = nullptr;
  used_count = 0;
}

int kyv_net_count() {
  std::lock_guard<std::mutex> g(slot_lock);
  return used_count;
}

client_data* kyv_net_new_client_data() {
  LOG_AT(2, nullptr, "kyv_net_new_client_data()");
  std::lock_guard<std::mutex> g(slot_lock);
  if (used_count >= KYV_MAX_CONNECTS) {
    log_msg(nullptr, "WARNING: too many connections!");
    return nullptr;
  }
  if (free_head < 0 || slots[free_head].rec != nullptr) {
    log_msg(nullptr, "ERROR: the connects free list is messed up");
    return nullptr;
  }
  client_data* c = new (std::nothrow) client_data;
  if (c == nullptr) {
    log_msg(nullptr, "ERROR: calloc(%d) failed: %s", static_cast<int>(sizeof(client_data)), strerror(ENOMEM));
    return nullptr;
  }
  int s = free_head;
  free_head = slots[s].next_free;
  slots[s].rec = c;
  slots[s].kind = SLOT_TAKEN;
  slots[s].next_free = -1;
  ++used_count;
  c->slot = s;
  c->state.store(KYV_ST_NEW);
  c->ov_read.ctx = c->ov_write.ctx = c->ov_ctl.ctx = c;
  return c;
}

int kyv_net_connect(client_data* c) {
  LOG_AT(1, c, "kyv_net_connect() port=%d, host=%s", c->peer_port, c->peer_host.c_str());
  if (c->peer_port <= 0 || c->peer_host.empty()) return -1;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    log_msg(c, "NET_ERROR: socket() failed: %d", errno);
    return -1;
  }
  sockaddr_in local = listen_addr;
  local.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    log_msg(c, "FATAL ERROR: bind() failed: %d", errno);
    ::close(fd);
    return -1;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(c->peer_host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) {
    log_msg(c, "NET_ERROR: can't resolve hostname %s", c->peer_host.c_str());
    ::close(fd);
    return -1;
  }
  c->peer = *reinterpret_cast<sockaddr_in*>(res->ai_addr);
  freeaddrinfo(res);
  c->peer.sin_port = htons(static_cast<uint16_t>(c->peer_port));
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (port->Attach(fd, KYV_KEY_OUTGOING) != 0) {
    log_msg(c, "CreateIoCompletionPort() on connect socket failed: %d", errno);
    ::close(fd);
    return -1;
  }
  c->fd = fd;
  c->cmd = C_SYNCINIT;
  c->step = 0;
  c->state.store(KYV_ST_CONNECT);
  c->ov_ctl.kind = iocp::kOpConnect;
  {
    std::lock_guard<std::mutex> g(slot_lock);
    slots[c->slot].kind = SLOT_OUTGOING;
  }
  if (port->Connect(fd, c->peer, &c->ov_ctl) != 0) {
    log_msg(c, "NET_ERROR: connectex() failed: %d", errno);
    ::close(fd);
    c->fd = -1;
    return -1;
  }
  return 0;
}

void kyv_net_clear_connection(client_data* c) {
  LOG_AT(2, c, "kyv_net_clear_connection()");
  if (c->fd >= 0) {
    c->state.store(KYV_ST_DISCONNECT);
    c->ov_ctl.kind = iocp::kOpDisconnect;
    int fd = c->fd;
    c->fd = -1;  // the port closes the socket
    if (port->Disconnect(fd, &c->ov_ctl) == 0) return;
    ::close(fd);
  }
  free_record(c);
}

void kyv_net_postwork(client_data* c) {
  c->ov_ctl.kind = iocp::kOpJob;
  port->Post(KYV_KEY_CONN, &c->ov_ctl, 0);
}

uint8_t* kyv_getsendbuf(client_data* c, size_t size) {
  size_t want = std::max<size_t>(size, 1024);
  if (c->sbuf.size() < want) {
    try {
      c->sbuf.resize(want);
    } catch (const std::bad_alloc&) {
      log_msg(c, "WARNING: realloc(%d) failed: %s", static_cast<int>(want), strerror(ENOMEM));
      return nullptr;
    }
  }
  return c->sbuf.data();
}

int kyv_send(client_data* c, uint32_t len) {
  if (len == 0) return -1;
  LOG_AT(1, c, "kyv_send() uid=%d, size=%u, conn_state=%u", c->uid, len, c->state.load());
  log_dump(c->sbuf.data(), len);
  c->slen = len;
  c->ssent = 0;
  if (c->repl_mark > 0) c->last_send = kyv_curtime.load();
  if (c->encrypted) kyv_rc4_crypt(&c->rc4_send, c->sbuf.data(), len);
  if ((c->state.load() & KYV_ST_SENDING) == 0) {
    c->state.fetch_or(KYV_ST_SENDING);
    post_send(c);
  }
  return 0;
}

int kyv_sendbuf(client_data* c, const void* payload, uint32_t len) {
  LOG_AT(2, c, "kyv_sendbuf() uid=%d,size=%u", c->uid, len);
  std::string packed;
  bool compress = kyv_server_compresses(len);
  if (compress && kyv_deflate(payload, len, packed) != 0) {
    log_msg(c, "ZLIB_ERROR: compress failed with error %d", -1);
    return -60;
  }
  uint32_t size = compress ? static_cast<uint32_t>(packed.size()) : len;
  uint8_t* buf = kyv_getsendbuf(c, static_cast<size_t>(size) + 5);
  if (buf == nullptr) return -60;
  buf[0] = static_cast<uint8_t>(c->cmd);
  uint32_t word = compress ? (size | KYV_COMPRESSED) : size;
  std::string w;
  kyv_put_u32(w, word);
  memcpy(buf + 1, w.data(), 4);
  if (size > 0) memcpy(buf + 5, compress ? packed.data() : payload, size);
  return kyv_send(c, size + 5);
}

int kyv_recv(client_data* c, uint32_t n) {
  uint32_t size = n & ~KYV_COMPRESSED;
  LOG_AT(2, c, "kyv_recv() uid=%d, size=%u, compress=%d, conn_state=%u", c->uid, size, (n & KYV_COMPRESSED) ? 1 : 0,
         c->state.load());
  if (size == 0) return -1;
  if (c->rbuf.size() < static_cast<size_t>(size) + 1) {
    try {
      c->rbuf.resize(static_cast<size_t>(size) + 1);
    } catch (const std::bad_alloc&) {
      log_msg(c, "WARNING: realloc(%u) failed: %s", size + 1, strerror(ENOMEM));
      return -1;
    }
  }
  c->rwanted = size;
  c->rdone = 0;
  c->rcompressed = (n & KYV_COMPRESSED) != 0;
  if ((c->state.load() & KYV_ST_READING) == 0) {
    c->state.fetch_or(KYV_ST_READING);
    post_read(c);
  }
  return 0;
}

int kyv_readdone(client_data* c) {
  uint32_t st = c->state.load();
  if ((st & KYV_ST_READ_DONE) == 0) return 0;
  if (st & KYV_ST_SENDING) return -99;
  c->state.fetch_and(~KYV_ST_READ_DONE);
  LOG_AT(2, c, "kyv_readdone()");
  if (c->encrypted) kyv_rc4_crypt(&c->rc4_recv, c->rbuf.data(), c->rwanted);
  LOG_AT(1, c, "kyv_readdone uid=%d, size=%u, compress=%d", c->uid, c->rwanted, c->rcompressed ? 1 : 0);
  if (c->secret_read) {
    // Login data: never written to the log, at any level.
    c->secret_read = false;
    LOG_AT(2, c, "(%u bytes of login data not shown)", c->rwanted);
  } else {
    log_dump(c->rbuf.data(), c->rwanted);
  }
  if (c->rcompressed) {
    c->rcompressed = false;
    std::string out;
    int r = kyv_inflate(c->rbuf.data(), c->rwanted, KYV_MAX_BODY, out);
    if (r != 0) {
      log_msg(c, "ZLIB_ERROR: uncompress failed with error %d", r);
      return -20;
    }
    try {
      if (c->rbuf.size() < out.size() + 1) c->rbuf.resize(out.size() + 1);
    } catch (const std::bad_alloc&) {
      log_msg(c, "ERROR: malloc(%d) failed: %s", static_cast<int>(out.size() + 1), strerror(ENOMEM));
      return -20;
    }
    memcpy(c->rbuf.data(), out.data(), out.size());
    c->rwanted = static_cast<uint32_t>(out.size());
  }
  return 0;
}

void expect_reply_byte(client_data* c) {
  if (c->state.load() & KYV_ST_READING) c->expect_byte = true;
}
