// The network layer over the completion port (platform/iocp).
//
// Threads: everything here runs on the network thread ("work"), except
// kyv_net_start/kyv_net_stop (main thread), kyv_net_new_client_data (also
// the main thread, for outgoing replication connections: the slot table has
// its own lock), kyv_net_postwork (executer threads) and the zip threads,
// which only deflate copies of large bodies and post them back. The port's
// send threads make the system calls of the sends posted here and touch
// nothing of a connection but the bytes of the frame being sent.
#include "server/net.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <openssl/crypto.h>

#include "platform/iocp/iocp.h"
#include "protocol/commands.h"
#include "protocol/results.h"
#include "protocol/wire.h"
#include "server/client_data.h"
#include "server/http_gate.h"
#include "server/log.h"
#include "server/route.h"
#include "server/server.h"
#include "server/slots.h"
#include "server/sync.h"
#include "server/work.h"

// The gate's URL is the largest block a connection reads before its login.
static_assert(KYV_HTTP_URL_MAX <= KYV_PRELOGIN_READ_MAX);

namespace {

constexpr int kListenBacklog = 4096;  // connections waiting to be accepted
constexpr size_t kIdleReadRoom = 4096;  // read buffer a connection going idle may keep (ordinary requests fit)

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

// ---- Compression of large frames off the network thread --------------------
//
// Deflating a body of some tens of kilobytes takes about a millisecond; done
// on the network thread it holds up every other connection for that long, so
// with many large messages in flight their latency becomes the length of
// that queue. kyv_sendbuf hands such a body to the zip threads instead and
// the frame goes out when its compressed bytes come back through the port.
// Inflating a large block that arrived compressed (a tenth of a millisecond
// for 20 KB) goes the same way: handle_read decrypts it, hands it over, and
// the connection's work runs once its plain bytes are back (inflate_done).
//
// While a block is being inflated its connection carries one KYV_ST_JOB
// unit and no read state: no step runs, and it ends as after any job.
//
// While a body is being compressed its connection carries KYV_ST_SENDING (no
// step runs and no other frame starts, as during any send) and one
// KYV_ST_JOB unit: like an executer job, it keeps the record alive through
// a disconnect, which then waits for the job's end (fail_connection and the
// watchdogs leave connections with a job alone).

constexpr int kZipThreads = 4;
constexpr uint32_t kOpZipDone = 4096;  // completion kind of a compressed body

struct zip_job {
  iocp::Overlapped ov;   // ctx: this job; completes with kOpZipDone
  client_data* conn = nullptr;
  uint8_t cmd = 0;       // the frame's command byte, fixed when it was asked for
  std::string plain;     // copy of the payload (the caller's buffer may go at once)
  std::string packed;    // the compressed payload
  int result = 0;        // kyv_deflate's result
  bool inflate = false;  // the other way: `packed` is a received block, `plain` gets its bytes
};

std::mutex zip_lock;                 // the three below
std::condition_variable zip_cv;
std::deque<zip_job*> zip_queue;      // waiting for a zip thread
std::set<zip_job*> zip_jobs;         // every job not yet taken up, for the stop
bool zip_stopping = false;
std::vector<std::thread> zip_threads;

void zip_loop() {
  log_set_thread_name("zip");
  for (;;) {
    zip_job* j = nullptr;
    {
      std::unique_lock<std::mutex> g(zip_lock);
      zip_cv.wait(g, [] { return zip_stopping || !zip_queue.empty(); });
      if (zip_stopping) return;
      j = zip_queue.front();
      zip_queue.pop_front();
    }
    if (j->inflate) {
      j->result = kyv_inflate(j->packed.data(), j->packed.size(), KYV_MAX_BODY, j->plain);
      std::string().swap(j->packed);
    } else {
      j->result = kyv_deflate(j->plain.data(), j->plain.size(), j->packed);
      std::string().swap(j->plain);
    }
    port->Post(KYV_KEY_CONN, &j->ov, 0);
  }
}

// Queues a job for the zip threads and marks its connection as having a
// job (which keeps the record alive through a disconnect). false, after
// logging, when memory is short (the job is freed).
bool queue_zip_job(client_data* c, zip_job* j) {
  j->ov.kind = kOpZipDone;
  j->ov.ctx = j;
  j->conn = c;
  try {
    std::lock_guard<std::mutex> g(zip_lock);
    zip_jobs.insert(j);
    try {
      zip_queue.push_back(j);
    } catch (const std::bad_alloc&) {
      zip_jobs.erase(j);
      throw;
    }
  } catch (const std::bad_alloc&) {
    delete j;
    log_msg(c, "WARNING: realloc(%d) failed: %s", static_cast<int>(sizeof(zip_job)), strerror(ENOMEM));
    return false;
  }
  // The job's end is taken up on the network thread, so it cannot come
  // before this mark is set.
  c->state.fetch_add(KYV_ST_JOB);
  zip_cv.notify_one();
  return true;
}

void zip_start() {
  std::lock_guard<std::mutex> g(zip_lock);
  zip_stopping = false;
  for (int i = 0; i < kZipThreads; ++i) zip_threads.emplace_back(zip_loop);
}

// Stops the zip threads and frees every job not taken up (their
// connections are being freed too). After the network thread has ended.
void zip_stop() {
  {
    std::lock_guard<std::mutex> g(zip_lock);
    zip_stopping = true;
  }
  zip_cv.notify_all();
  for (std::thread& t : zip_threads) t.join();
  zip_threads.clear();
  std::lock_guard<std::mutex> g(zip_lock);
  zip_queue.clear();
  for (zip_job* j : zip_jobs) delete j;
  zip_jobs.clear();
}

int run_work(client_data* c) {
  kyv_slots_note(c);
  return work_routine(c);
}

void body_count(client_data* c, size_t held);

// Frees a record and returns its slot (handle_disconnect).
void free_record(client_data* c) {
  LOG_AT(2, c, "handle_disconnect()");
  // A place in the forwarding line never outlives its connection.
  kyv_fwd_job_done(c);
  // A secure login that ended before its decrypted block was used.
  OPENSSL_cleanse(c->auth_block, sizeof c->auth_block);
  kyv_slots_forget(c);
  body_count(c, 0);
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

// ---- The budget of incomplete bodies ----------------------------------------
//
// Bodies still arriving hold their read buffers, however slowly their bytes
// come. All connections' buffers of incomplete bodies beyond their first room
// share one budget (kyv_conf.body_budget): a buffer that would grow past it
// ends the connection with the largest incomplete body first, which may be
// the growing one itself. Read buffers are touched by the network thread
// only; the lock keeps the table sound when a record is freed elsewhere
// (the network's stop).

std::mutex body_lock;                          // the two below
size_t body_held = 0;                          // bytes of the buffers counted
std::set<client_data*> body_holders;           // connections whose buffers count

// Counts `held` bytes of the connection's buffer in the budget (0: none).
void body_count(client_data* c, size_t held) {
  if (c->rheld == held) return;
  std::lock_guard<std::mutex> g(body_lock);
  body_held = body_held - c->rheld + held;
  c->rheld = held;
  if (held == 0) {
    body_holders.erase(c);
    return;
  }
  try {
    body_holders.insert(c);
  } catch (const std::bad_alloc&) {
    // Counted, though it cannot be chosen to end: the others can.
  }
}

// Makes room in the budget for the connection's buffer to hold `held`
// bytes: while it would be exceeded, the connection with the largest
// incomplete body other than this one is ended, unless this one's would be
// the largest. false when this connection is to end (its buffer is no longer
// counted).
bool body_make_room(client_data* c, size_t held) {
  const size_t budget = static_cast<size_t>(kyv_conf.body_budget);
  if (c->cmd == C_DISCONNECT) return false;  // ending: its body is not wanted any more
  for (;;) {
    client_data* largest = nullptr;
    size_t total = 0;
    {
      std::lock_guard<std::mutex> g(body_lock);
      total = body_held - c->rheld + held;
      if (total <= budget) return true;
      for (client_data* h : body_holders)
        if (h != c && (largest == nullptr || h->rheld > largest->rheld)) largest = h;
    }
    if (largest == nullptr || largest->rheld <= held) {
      log_msg(c, "WARNING: incomplete bodies would hold %lld bytes, %lld allowed: this connection's body of %u bytes"
              " (%u arrived) is the largest, the connection ends",
              static_cast<long long>(total), static_cast<long long>(budget), c->rwanted, c->rdone);
      body_count(c, 0);
      return false;
    }
    log_msg(largest, "WARNING: incomplete bodies hold more than the %lld bytes allowed: the largest (%u of %u bytes"
            " arrived) ends its connection", static_cast<long long>(budget), largest->rdone, largest->rwanted);
    // Its buffer goes with its record, once the end has taken it up.
    body_count(largest, 0);
    fail_connection(largest);
  }
}

// Room for the next bytes of the block being read. A large block's buffer
// is not sized to its announced length when the read starts: it grows by a
// quarter (at most to the block) as its bytes come, so a peer that
// announces a large body and sends part of it holds little more than what
// it sent, and the buffers of incomplete bodies stay within their budget.
// The buffer keeps one spare byte past the room. false when it cannot grow
// (the connection is to end).
bool read_room(client_data* c) {
  size_t room = c->rbuf.empty() ? 0 : c->rbuf.size() - 1;
  if (room > c->rdone || room >= c->rwanted) return true;
  size_t want = std::min<size_t>(c->rwanted, std::max<size_t>(room + room / 4, KYV_READ_FIRST_ROOM));
  if (!body_make_room(c, want + 1)) return false;
  try {
    // Exactly this much: a vector left to grow would double its storage.
    c->rbuf.reserve(want + 1);
    c->rbuf.resize(want + 1);
  } catch (const std::bad_alloc&) {
    log_msg(c, "WARNING: realloc(%u) failed: %s", static_cast<unsigned>(want + 1), strerror(ENOMEM));
    return false;
  }
  body_count(c, c->rbuf.capacity());
  return true;
}

void post_read(client_data* c) {
  c->ov_read.kind = iocp::kOpRead;
  size_t room = std::min<size_t>(c->rwanted, c->rbuf.size() - 1);
  if (port->Recv(c->fd, c->rbuf.data() + c->rdone, room - c->rdone, &c->ov_read) != 0) {
    log_msg(c, "NET_ERROR: recv() failed: %s", strerror(errno));
    c->state.fetch_and(~KYV_ST_READING);
    // The handler that asked for the read returns next; the loop then ends
    // the connection.
    set_work(c, C_DISCONNECT);
  }
}

// RC4 over bytes of the frame being sent, for a send thread.
void encrypt_for_send(void* ctx, uint8_t* data, size_t n) {
  kyv_rc4_crypt(&static_cast<client_data*>(ctx)->rc4_send, data, n);
}

void post_send(client_data* c) {
  c->ov_write.kind = iocp::kOpSend;
  uint32_t piece = std::min(KYV_SEND_PIECE, c->slen - c->ssent);
  // The piece's bytes not yet encrypted are encrypted by the thread that
  // sends them, in stream order: a connection has one send out at a time,
  // and the rest of a piece partly sent was encrypted with it.
  iocp::SendTransform tf;
  if (c->sencrypt && c->ssent + piece > c->sencrypted) {
    tf.fn = encrypt_for_send;
    tf.ctx = c;
    tf.data = c->sbuf.data() + c->sencrypted;
    tf.n = c->ssent + piece - c->sencrypted;
    c->sencrypted = c->ssent + piece;
  }
  if (port->Send(c->fd, c->sbuf.data() + c->ssent, piece, &c->ov_write, tf) != 0) {
    log_msg(c, "NET_ERROR: send() failed: %s", strerror(errno));
    c->state.fetch_and(~KYV_ST_SENDING);
    set_work(c, C_DISCONNECT);
  }
}

// A compressed block of a logged-in connection from this size on is
// inflated by a zip thread; smaller ones take less than the hand-over.
constexpr uint32_t kInflateAsideBytes = 4096;

// Hands a complete compressed block to the zip threads: it is decrypted
// here (the stream's bytes in order: the next block is read only after this
// one was used) and its plain bytes come back in inflate_done. false when
// it stays with kyv_readdone (memory short).
bool inflate_aside(client_data* c) {
  auto* j = new (std::nothrow) zip_job;
  if (j == nullptr) return false;
  try {
    j->packed.assign(reinterpret_cast<const char*>(c->rbuf.data()), c->rwanted);
  } catch (const std::bad_alloc&) {
    delete j;
    return false;
  }
  const kyv_rc4 before = c->rc4_recv;
  if (c->encrypted && !c->port_decrypts)
    kyv_rc4_crypt(&c->rc4_recv, reinterpret_cast<uint8_t*>(j->packed.data()), c->rwanted);
  j->inflate = true;
  j->cmd = static_cast<uint8_t>(c->cmd);
  c->state.fetch_and(~KYV_ST_READING);
  if (!queue_zip_job(c, j)) {
    // kyv_readdone takes the block as it came, with the stream's state
    // from before it.
    c->rc4_recv = before;
    c->state.fetch_or(KYV_ST_READING);
    return false;
  }
  return true;
}

void handle_read(client_data* c, uint32_t bytes) {
  LOG_AT(2, c, "handle_read %u", bytes);
  c->rdone += bytes;
  if (c->rdone >= c->rwanted) {
    body_count(c, 0);  // whole: no longer an incomplete body
    if (c->rcompressed && c->logged_in && c->rwanted >= kInflateAsideBytes && inflate_aside(c)) return;
    c->state.fetch_add(KYV_ST_READ_DONE - KYV_ST_READING);
    run_work(c);
  } else if (!read_room(c)) {
    // No memory for the rest of the block: the connection ends.
    fail_connection(c);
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

int start_send(client_data* c, uint32_t len, bool marked);

// A received block came back inflated: it becomes the block read (already
// decrypted and inflated, see kyv_readdone) and the connection's work goes
// on, unless the connection began to end meanwhile.
void inflate_done(std::unique_ptr<zip_job> job) {
  client_data* c = job->conn;
  c->state.fetch_sub(KYV_ST_JOB);
  if (c->cmd == C_DISCONNECT) {
    if (c->state.load() == 0) run_work(c);
    return;
  }
  c->rprepared = true;
  c->rprepared_result = job->result;
  c->rcompressed = false;
  if (job->result == 0) {
    try {
      if (c->rbuf.size() < job->plain.size() + 1) c->rbuf.resize(job->plain.size() + 1);
      memcpy(c->rbuf.data(), job->plain.data(), job->plain.size());
      c->rwanted = static_cast<uint32_t>(job->plain.size());
    } catch (const std::bad_alloc&) {
      log_msg(c, "ERROR: malloc(%d) failed: %s", static_cast<int>(job->plain.size() + 1), strerror(ENOMEM));
      c->rprepared_result = -KYV_ERR_INTERNAL;
    }
  }
  c->state.fetch_or(KYV_ST_READ_DONE);
  run_work(c);
}

// A body came back from a zip thread: the frame is built and sent, unless
// the connection began to end meanwhile, in which case its end goes on now.
void zip_done(zip_job* j) {
  client_data* c = j->conn;
  {
    std::lock_guard<std::mutex> g(zip_lock);
    zip_jobs.erase(j);
  }
  std::unique_ptr<zip_job> job(j);
  if (job->inflate) return inflate_done(std::move(job));
  c->state.fetch_sub(KYV_ST_JOB);
  if (c->cmd == C_DISCONNECT) {
    c->state.fetch_and(~KYV_ST_SENDING);
    if (c->state.load() == 0) run_work(c);
    return;
  }
  uint8_t* buf = job->result == 0 ? kyv_getsendbuf(c, job->packed.size() + 5) : nullptr;
  if (buf == nullptr) {
    if (job->result != 0) log_msg(c, "ZLIB_ERROR: compress failed with error %d", job->result);
    c->state.fetch_and(~KYV_ST_SENDING);
    FINISH(c, -KYV_ERR_INTERNAL);
    if (c->state.load() == 0) run_work(c);
    return;
  }
  const uint32_t size = static_cast<uint32_t>(job->packed.size());
  buf[0] = job->cmd;
  std::string w;
  kyv_put_u32(w, size | KYV_COMPRESSED);
  memcpy(buf + 1, w.data(), 4);
  memcpy(buf + 5, job->packed.data(), size);
  start_send(c, size + 5, true);
}

void handle_newconnect(client_data* c) {
  --accepts_pending;
  c->fd = c->ov_ctl.accepted_fd;
  c->peer = c->ov_ctl.peer;
  if (!kyv_slots_admit(c)) {
    // Its address has too many connections waiting for their login.
    free_record(c);
    post_accepts();
    return;
  }
  // TCP_NODELAY came with the socket from the listen socket. Every
  // accepted connection always has a receive posted: epoll watches its
  // input from the start.
  if (port->Attach(c->fd, KYV_KEY_CONN, true) != 0) {
    log_msg(nullptr, "CreateIoCompletionPort() on accepted socket failed: %d", errno);
    free_record(c);
    post_accepts();
    return;
  }
  // Answers come after a database commit, and confirmations get none: the
  // client's bytes are acknowledged with what goes back (or by the timer),
  // not by a send of their own inside each read of the network thread.
  port->DelayAcks(c->fd);
  {
    std::lock_guard<std::mutex> g(slot_lock);
    slots[c->slot].kind = SLOT_ACCEPTED;
  }
  c->cmd = C_NEWCONNECTION;
  c->step = 0;
  c->state.store(0);
  post_accepts();
  kyv_slots_make_room(c);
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
    if (comp.ov->kind == kOpZipDone) {
      zip_done(static_cast<zip_job*>(comp.ov->ctx));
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
        // The job's record for the peers takes its turn in the forwarding
        // line now, whatever the connection does next.
        kyv_fwd_job_done(c);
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
  // Frames leave in pieces: each must go at once, not wait for the peer's
  // acknowledgement of the one before. Accepted sockets inherit the option
  // from the listen socket, so no connection needs a call of its own.
  setsockopt(listen_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&listen_addr), sizeof listen_addr) != 0) {
    log_msg(nullptr, "FATAL ERROR: bind() failed: %d", errno);
    ::close(listen_fd);
    listen_fd = -1;
    return -1;
  }
  // The backlog lets bursts of connections wait while accepts are re-posted:
  // a connection that finds the queue full has its handshake dropped and
  // retried a second later, which hundreds of clients logging in at once
  // (a restart, a network coming back) would all pay. The system caps it
  // at net.core.somaxconn.
  if (::listen(listen_fd, kListenBacklog) != 0) {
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

  // Each send into a client's socket does the receiving side's work and
  // wakes its reader inside the call: the port's send threads make those
  // calls, so one connection's answers do not wait for everybody else's.
  port = iocp::Port::Create(KYV_SEND_THREADS);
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
    zip_start();
    net_thread = std::thread(net_worker);
  } catch (const std::exception&) {
    log_msg(nullptr, "FATAL ERROR: CreateThread failed: %d", errno);
    zip_stop();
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
  // No send is under way on a socket closed below.
  port->StopSendThreads();
  // Bodies still being compressed are dropped with their connections.
  zip_stop();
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
  kyv_slots_reset();
  kyv_work_reset();
  kyv_fwd_reset();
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
    if (port->Disconnect(fd, &c->ov_ctl, KYV_END_LINGER_MS) == 0) return;
    ::close(fd);
  }
  free_record(c);
}

void kyv_net_postwork(client_data* c) {
  c->ov_ctl.kind = iocp::kOpJob;
  port->Post(KYV_KEY_CONN, &c->ov_ctl, 0);
}

namespace {
// Send buffers given back by idle connections, lent again to the next
// connection that sends: a connection takes one for each frame it sends
// after a quiet spell without the allocator, and idle ones hold none.
// Network thread only.
std::vector<std::vector<uint8_t>> spare_sbufs;
constexpr size_t kSpareSendBuffers = 1024;  // kept at most (of kSendBufferKept bytes each)
constexpr size_t kSendBufferKept = 4096;    // larger buffers go back to the allocator
}  // namespace

void kyv_net_trim_idle(client_data* c) {
  if ((c->state.load() & KYV_ST_SENDING) != 0 || c->sbuf.capacity() == 0) return;
  if (c->sbuf.capacity() <= kSendBufferKept && spare_sbufs.size() < kSpareSendBuffers) {
    try {
      spare_sbufs.emplace_back();
      spare_sbufs.back().swap(c->sbuf);
      return;
    } catch (const std::bad_alloc&) {
      // No room in the pool: the buffer goes back to the allocator.
    }
  }
  std::vector<uint8_t>().swap(c->sbuf);
}

void kyv_net_trim_read(client_data* c) {
  if ((c->state.load() & KYV_ST_READING) != 0 || c->rbuf.capacity() <= kIdleReadRoom) return;
  std::vector<uint8_t>().swap(c->rbuf);
}

uint8_t* kyv_getsendbuf(client_data* c, size_t size) {
  size_t want = std::max<size_t>(size, 1024);
  if (c->sbuf.capacity() == 0 && !spare_sbufs.empty()) {
    c->sbuf.swap(spare_sbufs.back());
    spare_sbufs.pop_back();
  }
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

namespace {

// Makes the first len bytes of the send buffer the frame being sent
// (encrypted when the session is) and posts it unless a send is marked in
// progress. `marked`: a compressed body back from a zip thread, whose
// connection has counted as sending since the body was handed over, is
// posted all the same.
int start_send(client_data* c, uint32_t len, bool marked) {
  LOG_AT(1, c, "kyv_send() uid=%d, size=%u, conn_state=%u", c->uid, len, c->state.load());
  // A compressed body was dumped plain before it went to the zip threads:
  // its deflated bytes would only hide what a reader needs, not a secret.
  if (!marked) log_dump(c->sbuf.data(), len);
  c->slen = len;
  c->ssent = 0;
  if (c->repl_mark > 0) c->last_send = kyv_curtime.load();
  // Encrypted piece by piece as the pieces are posted (post_send).
  c->sencrypt = c->encrypted;
  c->sencrypted = 0;
  if (marked || (c->state.load() & KYV_ST_SENDING) == 0) {
    c->state.fetch_or(KYV_ST_SENDING);
    post_send(c);
  }
  return 0;
}

// Hands a payload to the zip threads; the frame is sent once it is back
// (zip_done). 0, or -60 when memory is short.
int send_compressed_later(client_data* c, const void* payload, uint32_t len) {
  auto* j = new (std::nothrow) zip_job;
  if (j == nullptr) return -60;
  try {
    j->plain.assign(static_cast<const char*>(payload), len);
  } catch (const std::bad_alloc&) {
    delete j;
    log_msg(c, "WARNING: realloc(%d) failed: %s", static_cast<int>(len), strerror(ENOMEM));
    return -60;
  }
  j->cmd = static_cast<uint8_t>(c->cmd);
  if (!queue_zip_job(c, j)) return -60;
  // Set before the job's end is taken up on this thread.
  c->state.fetch_or(KYV_ST_SENDING);
  return 0;
}

}  // namespace

int kyv_send(client_data* c, uint32_t len) {
  if (len == 0) return -1;
  return start_send(c, len, false);
}

int kyv_sendbuf(client_data* c, const void* payload, uint32_t len) {
  LOG_AT(2, c, "kyv_sendbuf() uid=%d,size=%u", c->uid, len);
  if (kyv_server_compresses(len)) {
    log_dump(payload, len);
    return send_compressed_later(c, payload, len);
  }
  uint8_t* buf = kyv_getsendbuf(c, static_cast<size_t>(len) + 5);
  if (buf == nullptr) return -60;
  buf[0] = static_cast<uint8_t>(c->cmd);
  std::string w;
  kyv_put_u32(w, len);
  memcpy(buf + 1, w.data(), 4);
  if (len > 0) memcpy(buf + 5, payload, len);
  return kyv_send(c, len + 5);
}

int kyv_recv(client_data* c, uint32_t n) {
  uint32_t size = n & ~KYV_COMPRESSED;
  LOG_AT(2, c, "kyv_recv() uid=%d, size=%u, compress=%d, conn_state=%u", c->uid, size, (n & KYV_COMPRESSED) ? 1 : 0,
         c->state.load());
  if (size == 0) return -1;
  if (!c->logged_in && c->repl_mark == 0 && size > KYV_PRELOGIN_READ_MAX) {
    // Before its login a connection reads only the small blocks of the
    // login and gate exchanges.
    log_msg(c, "CLIENT_ERROR: block of %u bytes before login", size);
    return -1;
  }
  const bool reading = (c->state.load() & KYV_ST_READING) != 0;
  if (!reading) {
    // A buffer left large by an earlier body is given back when small
    // blocks follow (a pending read still writes into the old one).
    if (c->rbuf.size() > KYV_READ_FIRST_ROOM + 1 && size <= KYV_READ_FIRST_ROOM) {
      std::vector<uint8_t>().swap(c->rbuf);
    }
    size_t first = std::min<size_t>(size, KYV_READ_FIRST_ROOM);
    if (c->rbuf.size() < first + 1) {
      try {
        c->rbuf.resize(first + 1);
      } catch (const std::bad_alloc&) {
        log_msg(c, "WARNING: realloc(%u) failed: %s", static_cast<unsigned>(first + 1), strerror(ENOMEM));
        return -1;
      }
    }
  }
  c->rwanted = size;
  c->rdone = 0;
  c->rcompressed = (n & KYV_COMPRESSED) != 0;
  if (!reading) {
    c->state.fetch_or(KYV_ST_READING);
    // Asked by a step of the work routine for the rest of a command (its
    // next command byte takes its turn through the port, so each
    // connection's commands still come one per completion): the bytes are
    // often read ahead already, and the work routine takes them from there
    // when the step is over (kyv_net_take_deferred_read) instead of going
    // round the port's queue for them.
    const bool inflated_aside = c->rcompressed && c->logged_in && size >= kInflateAsideBytes;
    if (c->in_work && c->cmd != C_READY && !inflated_aside && size < c->rbuf.size()) {
      c->read_deferred = true;
    } else {
      post_read(c);
    }
  }
  return 0;
}

bool kyv_net_take_deferred_read(client_data* c, bool steps_go_on) {
  c->read_deferred = false;
  const uint32_t st = c->state.load();
  if ((st & KYV_ST_READING) == 0 || c->fd < 0 || !port) return false;  // given up: the connection ends
  if (steps_go_on && st == KYV_ST_READING && c->cmd != C_DISCONNECT && c->rdone == 0 &&
      port->RecvKept(c->fd, c->rbuf.data(), c->rwanted)) {
    LOG_AT(2, c, "handle_read %u (read ahead)", c->rwanted);
    c->rdone = c->rwanted;
    c->state.fetch_add(KYV_ST_READ_DONE - KYV_ST_READING);
    return true;
  }
  post_read(c);
  return false;
}

int kyv_readdone(client_data* c) {
  uint32_t st = c->state.load();
  if ((st & KYV_ST_READ_DONE) == 0) return 0;
  if (st & KYV_ST_SENDING) return -99;
  c->state.fetch_and(~KYV_ST_READ_DONE);
  LOG_AT(2, c, "kyv_readdone()");
  if (c->rprepared) {
    // Decrypted and inflated by inflate_aside and a zip thread.
    c->rprepared = false;
    if (c->rprepared_result != 0) {
      log_msg(c, "ZLIB_ERROR: uncompress failed with error %d", c->rprepared_result);
      return -20;
    }
    LOG_AT(1, c, "kyv_readdone uid=%d, size=%u, inflated aside", c->uid, c->rwanted);
    if (!c->secret_read) log_dump(c->rbuf.data(), c->rwanted);
    c->secret_read = false;
    return 0;
  }
  if (c->encrypted && !c->port_decrypts) kyv_rc4_crypt(&c->rc4_recv, c->rbuf.data(), c->rwanted);
  LOG_AT(1, c, "kyv_readdone uid=%d, size=%u, compress=%d", c->uid, c->rwanted, c->rcompressed ? 1 : 0);
  // Login data is never written to the log, at any level; a compressed
  // block is dumped once inflated.
  const bool secret = c->secret_read;
  c->secret_read = false;
  if (secret) LOG_AT(2, c, "(%u bytes of login data not shown)", c->rwanted);
  else if (!c->rcompressed) log_dump(c->rbuf.data(), c->rwanted);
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
    if (!secret) log_dump(c->rbuf.data(), c->rwanted);
  }
  return 0;
}

// Asked on the network thread between two pushes. The port answers from
// its read-ahead bytes and epoll's last report, without a system call.
bool kyv_net_input_waiting(const client_data* c) {
  return c->fd >= 0 && port && port->InputWaiting(c->fd);
}

namespace {

// RC4 over bytes received for a connection, for the port.
void decrypt_received(void* ctx, uint8_t* data, size_t n) {
  kyv_rc4_crypt(&static_cast<client_data*>(ctx)->rc4_recv, data, n);
}

}  // namespace

void kyv_net_start_encryption(client_data* c) {
  c->encrypted = true;
  // Without a port (or when it refuses) the blocks are decrypted as they
  // are taken up.
  c->port_decrypts = c->fd >= 0 && port && (c->state.load() & KYV_ST_READING) == 0 &&
                     port->SetRecvTransform(c->fd, iocp::RecvTransform{decrypt_received, c}) == 0;
}

void expect_reply_byte(client_data* c) {
  if (c->state.load() & KYV_ST_READING) c->expect_byte = true;
}
