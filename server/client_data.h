// The server's record of one connection, and its reply buffer.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/iocp/iocp.h"
#include "server/key_set.h"
#include "protocol/rc4.h"

// I/O state bits of a connection. The state is 0 when the connection is idle
// and the state machine may run.
enum : uint32_t {
  KYV_ST_READING = 1,        // a read is in progress
  KYV_ST_SENDING = 2,        // a send is in progress
  KYV_ST_NEW = 4,            // the slot has just been taken
  KYV_ST_READ_DONE = 16,     // a read has completed and waits to be taken up
  KYV_ST_ACCEPT = 32,        // an accept is pending on this record
  KYV_ST_JOB_POSTED = 64,    // a job result has been posted to the network port
  KYV_ST_JOB = 128,          // one unit per executer job in progress
  KYV_ST_CONNECT = 256,      // an outgoing connect is pending
  KYV_ST_START = 512,        // the start-of-accepting marker
  KYV_ST_DISCONNECT = 1024,  // a disconnect is pending
};

// One entry of a connection's rights on information-message groups.
struct kyv_inforight {
  int group = 0;   // information-message group
  int mask = 0;    // right mask: 0x2000 read, any of 0x1FFF post
  int work = 0;    // work slot of the type-condition builder
};

// A status change of a personal message (five words, also the data of a
// 0x0600 record on the wire).
struct kyv_status_entry {
  uint32_t server = 0;   // server id of the message
  uint32_t msgno = 0;    // its message number
  uint32_t status = 0;   // 0: undelivered again; else 8 + isnew + 2*isdelid + 4*isdelkyvid
  uint32_t time = 0;     // time of the change
  uint32_t changer = 0;  // server that made the change
};

// The outgoing queue of a connection: records (six header words and data)
// waiting to be sent. Executer threads append to it too (the pages of
// waiting messages), so every use holds its lock.
//
// The queue is bounded in bytes (kyv_conf.queue_limit). A personal message
// that does not fit stays stored as waiting and comes with a later page of
// waiting messages, once the queue has drained; personal messages are
// delivered only on the recipient's confirmation, so none is lost.
struct kyv_outqueue {
  std::mutex lock;
  // A list, not a deque: an empty deque holds a block of its own, which
  // every idle online connection would keep.
  std::list<std::string> records;
  size_t bytes = 0;                    // bytes of the records queued
  // Personal messages (server id << 32 | number) queued, and those framed
  // and not yet confirmed by the client: each reaches the client once.
  kyv_key_set queued, sent;
  bool more_waiting = false;           // waiting messages of the user are stored and not queued
  int64_t page_from = 0;               // the next page starts at this row of ipm (ai)
  uint32_t restarts = 0;               // messages left stored since the queue began (pages start over)
  bool dropping = false;               // records are being dropped at the hard bound (logged once)
};

// One entry of a replication request.
struct kyv_sync_entry {
  uint32_t server = 0;       // server id
  uint32_t info_mark = 0;    // highest information-message number of that server held here
  uint32_t object_mark = 0;  // latest change time of its objects of kinds 2, 3, 5, 11 (+1 inactive)
  uint32_t ipm_mark = 0;     // highest personal-message number of that server held here
  uint32_t status_mark = 0;  // latest status change made by that server (+1 inactive)
};

// A distribution prepared by a job: one record (six header words, data,
// and for a personal message from the web side its status word and
// recipient), its local receivers, and whether it also goes to the peers.
struct kyv_distribution {
  std::string record;
  std::vector<int> recipients;
  bool forward = false;
};

// Reply buffer: records of a multi-part answer packed into chunks of at most
// KYV_CHUNK_MAX bytes; each chunk leaves as one block.
struct msgbuf {
  std::vector<std::string> chunks;  // used chunks, in order
  size_t send_index = 0;            // next chunk to send
  int records = 0;                  // records added
  bool in_use = false;              // from msgbuf_init until msgbuf_free
};

// Internal results of handlers.
constexpr int KYV_PARKED = -99;      // another connection resumes this one
constexpr int KYV_RELEASED = -108;   // the record is gone: do not touch it again
constexpr int KYV_QUEUE_EMPTY = -204;
constexpr int KYV_AGAIN = -206;

struct client_data {
  std::atomic<uint32_t> state{0};  // I/O state bits above; changed atomically (executers touch it)
  int fd = -1;                     // socket, -1 when closed
  // What every completion reads comes first, next to the operation
  // records, so that taking up a completion touches few cache lines.
  int cmd = 0;                     // current command (wire code or internal code)
  int step = 0;                    // handler step; the work routine adds 1 before each call
  bool logged_in = false;          // the login has been accepted
  bool guarded = false;            // accepted and waiting for its login (slot guard, slots.cpp)
  bool encrypted = false;          // RC4 applies to every byte both ways
  bool port_decrypts = false;      // and the port decrypts the received ones as it reads them
  bool in_work = false;            // the work routine runs this connection's steps now
  bool read_deferred = false;      // a step asked for a block that the work routine takes up
                                   // when its steps end: from the port's read-ahead bytes if
                                   // they hold it, else by a receive posted then

  std::vector<uint8_t> rbuf;       // read buffer: grows to the largest block asked for plus one
  uint32_t rwanted = 0;            // size of the block being read
  uint32_t rdone = 0;              // how much of it has arrived
  size_t rheld = 0;                // bytes of the read buffer counted in the budget of incomplete bodies
  bool rcompressed = false;        // the block being read is a zlib stream
  bool rprepared = false;          // the block read was decrypted and inflated by a zip thread
  int rprepared_result = 0;        // and how that went (0, or the inflate's error)
  bool expect_byte = false;        // a pending one-byte read is the client's next command

  std::vector<uint8_t> sbuf;       // frame being sent; at least 1024 bytes, never shrinks
  uint32_t slen = 0;               // size of the frame being sent
  uint32_t ssent = 0;              // how much of it has gone
  uint32_t sencrypted = 0;         // how much of it has been handed to the port to encrypt
  bool sencrypt = false;           // it is encrypted (the session was when it was made)

  iocp::Overlapped ov_read, ov_write, ov_ctl;  // read, write and control operation records
  int slot = -1;                   // index in the slot table
  int uid = 0;                     // user id (peer server id on replication connections)
  int repl_mark = 0;               // >0 opened by us to a peer, <0 opened by a peer, 0 other
  bool online = false;
  bool parked = false;             // waits (state 64 alone) until an older connection is released
  int64_t last_activity = 0;       // time of the last step; 0 while on no activity list
  client_data* act_prev = nullptr; // activity list links
  client_data* act_next = nullptr;
  std::unique_ptr<kyv_outqueue> outq;           // exists once the connection is online

  kyv_rc4 rc4_send{}, rc4_recv{};

  int err = 0;                     // negative code that FINISH sends in C_END
  std::atomic<int> job_result{0};  // result of the last executer job
  sockaddr_in peer{};              // accepted: the client's address; outgoing: the peer's
  std::string peer_host;           // target of an outgoing connection
  int peer_port = 0;

  msgbuf reply;                    // multi-part answer

  int build = 0;                   // client build from the login answer
  int proto = 0;                   // protocol word from the login answer
  int rights = 0, saved_rights = 0;
  int server_mark = 0;             // server id mark (connected-clients table)
  bool came_online = false;        // the status being stored brings the user online
  bool replaced = false;           // superseded by a newer login of the same user
  std::vector<kyv_inforight> inforights;  // rights on information-message groups
  bool inforights_loaded = false;
  uint32_t rnd = 0;                // per-connection random number sent in the greeting
  uint8_t machine_key[16] = {};
  uint8_t auth_block[48] = {};     // a secure login's decrypted block, wiped once used
  bool login_checked = false;      // the decryption job checked the password too (its result is the check's)
  std::string version_rec;         // the user's stored version record, read with the login
  bool version_read = false;       // version_rec holds what the login read

  bool secret_read = false;        // the block being read carries a credential: never dumped
  int64_t login_deadline = 0;      // a connection not logged in by then is ended
  client_data* login_prev = nullptr;  // login list links (connections not logged in yet)
  client_data* login_next = nullptr;
  bool on_login_list = false;
  client_data* guard_prev = nullptr;  // the slot guard's list, oldest first
  client_data* guard_next = nullptr;
  int64_t accepted_at = 0;         // when the connection was accepted (UTC seconds)

  client_data* resume = nullptr;   // connection to resume after this one ends

  uint32_t answer[6] = {};         // words of the C_CIPM confirmation the server sends
  uint32_t ref1 = 0, ref2 = 0;     // the asker's reference words of the request being served
  std::string http_reply;          // the reply of the HTTP gate's fetch

  // Message routing.
  std::string peer_record;                      // one record prepared for the peer servers
  int peer_target = 0;                          // 0 every replication target, else that server only
  uint64_t peer_ticket = 0;                     // the peer record's place in the forwarding line (0: none)
  std::string sub_record;                       // change notice prepared by a job for local users
  std::vector<int> sub_recipients;              // its receivers
  std::vector<kyv_status_entry> status_entries; // status changes collected for the peer servers
  // Places in the forwarding line taken with the clock for status changes
  // (kyv_status_place): the place, and the first of status_entries stamped
  // with it; the entries before the first place have none.
  std::vector<std::pair<uint64_t, size_t>> status_places;
  std::list<kyv_distribution> pending;          // distributions prepared by replication jobs (a list: empty, it holds nothing)
  std::vector<kyv_distribution> distribution;   // what a periodic job of the pseudo connection has to send
  int delivery_result = 0;                      // where the personal message being handled went
  // Confirmations read from the client (server id, number), applied
  // together by a job of the connection (or, failing that, later: a
  // message counts as delivered only on its C_CIPM).
  std::vector<std::pair<uint32_t, uint32_t>> confirmed;
  int64_t page_retry_at = 0;                    // a page of waiting messages failed: not again before this time

  // Replication between servers.
  int csid = 0;                                 // outgoing: the peer's order of preference
  int64_t last_send = 0;                        // outgoing: time of the last send (keep-alive)
  std::vector<kyv_sync_entry> sync_request;     // the request being sent (outgoing) or answered (peer's)
};

// Appends a copy of a record to a connection's outgoing queue (any thread).
// A personal message already queued or sent is not queued again; one that
// does not fit stays stored as waiting for a later page. 0 (queued, or
// left for a page), or -60 when the connection has no queue, memory is
// short, or another record finds the queue past its hard bound.
int kyv_queue_append(client_data* c, const void* rec, size_t len);

void msgbuf_init(msgbuf* b);
bool msgbuf_count(const msgbuf* b);  // the in-use mark
// Adds a record: status < 0 no header, 0 header, > 0 header plus two trailing
// words (status, extra). 0, -60 when memory is short, -62 when the record is
// larger than the largest record the protocol carries.
int msgbuf_add(msgbuf* b, const uint32_t w[6], const void* data, uint32_t len, int status = 0, uint32_t extra = 0);
void msgbuf_free(msgbuf* b);
