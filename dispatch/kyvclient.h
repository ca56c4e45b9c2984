// The dispatch daemon's client of the message server: a blocking connection
// per thread that greets, logs in (plain, login-only encrypted, or with all
// traffic under RC4, over a session key kept between connections), sends
// the commands the daemon needs and reads their answers, and keeps a server
// command that arrives while another answer is awaited for the next
// exchange step.
//
// A server_conn belongs to one thread. The kept login (kyv_kept_login) is
// shared by every connection of the daemon; its lock is held for a whole
// login exchange.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "protocol/rc4.h"
#include "protocol/wire.h"

// The daemon's own result codes beside the protocol's (negated) ones.
constexpr int KYV_RN_OK = 0;
constexpr int KYV_RN_BADCMD = -2;        // a command byte this exchange cannot take
constexpr int KYV_RN_LOGON = -13;        // the server kept refusing our session key
constexpr int KYV_RN_DB = -21;           // web database failure
constexpr int KYV_RN_INTERNAL = -60;     // memory, crypto or zlib failure
constexpr int KYV_RN_IDLE = -101;        // nothing received within the idle limit
constexpr int KYV_RN_LOST = -103;        // connection lost
constexpr int KYV_RN_INTERRUPTED = -106; // send interrupted
constexpr int KYV_RN_NOCONN = -110;      // no connection could be made
constexpr int KYV_RN_END = -200;         // the server sent C_END
constexpr int KYV_RN_ERROR = -201;       // the server sent C_ERROR
constexpr int KYV_RN_PROTO = -202;       // the server left the protocol
constexpr int KYV_RN_NOTHING = -205;     // nothing to do

constexpr int kKyvIdleMs = 180000;          // a server silent this long is gone
constexpr int kKyvGreetingMs = 60000;       // the whole greeting must arrive within this
constexpr int kKyvPollMs = 10;              // wait of one exchange step
constexpr int kKyvInvalidSkRepeats = 11;    // fresh keys offered after C_INVALIDSK
constexpr uint32_t kKyvQueueMax = 64;       // largest C_QUEUE body we read and drop
constexpr int kKyvSubscribe3Max = 15000;    // most ids in one C_SUBSCRIBEPM3
constexpr uint32_t kKyvStatusAlive = 1261440000;  // 40 years: presence objects never expire
constexpr size_t kKyvStackFrame = 256;      // frames up to this size need no allocation

// The idle limit of receives, in ms. Tests shorten it; the daemon keeps
// kKyvIdleMs.
extern int kyv_idle_ms;
// The greeting time-out, in ms: a server that accepts and does not greet
// within it is given up (-101) and tried again later like any failed
// connection. Key `greeting_timeout` (seconds) sets it; kKyvGreetingMs by
// default.
extern int kyv_greeting_ms;

// One connection to the server.
struct server_conn {
  int sock = -1;               // TCP socket, -1 when closed
  int32_t uid = 0;             // user the session acts for (kyvid, or a web user after C_CHUID)
  int rc4_on = 0;              // 1 after a 0x302 login: every byte passes RC4
  kyv_rc4 rc4_send{};          // state for bytes we send
  kyv_rc4 rc4_recv{};          // state for bytes we receive; both run on across frames
  uint32_t proto = 0x302;      // 0x300, 0x301, 0x302, or 1 (no authentication)
  uint32_t client_kind = 0;    // third word of our greeting answer; always 0
  int connected = 0;           // 1 between a successful kyv_connect and kyv_close
  int pending_cmd = 0;         // command byte read while awaiting another answer; 0 none
  std::string held_record;     // one C_RIPM body received inside kyv_globalcommand; empty none
  int applied = 0;             // set by the exchange step after applying a record
  int32_t confirmed_ref2 = 0;  // ref2 of the last confirmation of a web message read here
  int poll_ms = kKyvPollMs;    // wait of one exchange step on this connection
  int64_t bytes_sent = 0;      // totals of the connection
  int64_t bytes_received = 0;
};

// The session key and handle kept across connections (one per daemon).
struct kyv_kept_login {
  uint8_t session_key[16] = {};  // never logged
  int32_t hsk = -1;              // the server's handle of the key, -1 none
  std::mutex lock;               // held for a whole login over the pair
};

// A confirmation record (C_CIPM body): ref1, ref2, third word, result code,
// server id, message number.
struct kyv_cipm {
  int32_t w[6] = {0, 0, 0, 0, 0, 0};
};

// Connects to host:port and logs in as conn->uid with the 32 bytes of
// authentication data. An open connection with nothing pending is kept (0);
// one with input pending is ended first. kept may be null (a one-off key).
// 0, -110 no connection, or the login's code (the socket is closed then).
int kyv_connect(server_conn* conn, const char* host, int port, const uint8_t auth[32],
                kyv_kept_login* kept);

// Greeting and login on a connected socket. 0 or a negative code.
int kyv_auth(server_conn* conn, kyv_kept_login* kept, const uint8_t auth[32]);
int auth_plain(server_conn* conn, const uint8_t auth[32]);
int auth_secure(server_conn* conn, const uint8_t auth[32], uint8_t session_key[16], int32_t* hsk);

// Ends the session with C_END carrying code, closes the socket. Only when
// connected.
void kyv_close(server_conn* conn, int code);
// Closes the socket without a word (after C_END from the server, or a lost
// connection).
void kyv_drop(server_conn* conn);

// Exact transfers with RC4 when on. 0 or -101, -103, -106, -60.
int net_recv(server_conn* conn, void* buf, size_t n);
int net_send(server_conn* conn, const void* buf, size_t n);

// Command byte and body in one write.
int send_frame(server_conn* conn, int cmd, const void* body, size_t len);
// Command byte, u32 length, body; then (except C_SIPM and C_RIPM) the
// one-byte answer: 0, -201, -200, -2 (C_CIPM/C_RIPM become pending, 0).
int send_frame_ack(server_conn* conn, int cmd, const void* body, size_t len);
// A counted body: length word (bit 31: compressed) and data, inflated.
// Lengths above KYV_MAX_BODY are refused before anything is allocated
// (-202); a body that does not inflate within KYV_MAX_BODY gives -60.
int recv_frame(server_conn* conn, std::string* out);

// Waits conn->poll_ms (10 ms unless set) for input; *out is the byte read,
// 0 when none came.
int poll_input(server_conn* conn, int* out);

// A server command that came while another answer was awaited.
int kyv_globalcommand(server_conn* conn, int cmd);
// Where kyv_globalcommand hands the confirmations it reads (none: dropped).
extern void (*kyv_late_confirmation)(server_conn* conn, const kyv_cipm& c);

// Receives the blocks of a multi-part answer to cmd, each handed to
// callback(conn, cmd, block, size); a negative callback result stops.
using kyv_block_callback = int (*)(server_conn* conn, int cmd, const uint8_t* block, size_t size);
int kyv_recv_data(server_conn* conn, int cmd, kyv_block_callback callback);

// Sends one record with C_SIPM and reads its confirmation into *confirm
// (ref1 and ref2 of *confirm go out in the header). When another command
// comes first it becomes pending and confirm->w[3] stays -1.
int kyv_sipmac(server_conn* conn, int32_t id, uint32_t type, uint32_t alive, const void* data, size_t len,
               kyv_cipm* confirm);
int kyv_sipm(server_conn* conn, int32_t id, uint32_t type, uint32_t alive, const void* data, size_t len);
// A presence object that lives 40 years.
int send_status(server_conn* conn, int32_t id, uint32_t type, const void* text, size_t len);

int kyv_subscribepm(server_conn* conn, int32_t id, uint32_t type);
int kyv_subscribepm3(server_conn* conn, uint32_t type, const int32_t* ids, int count);
// entries: count triples of (type code, user id, change time).
int kyv_getpm4(server_conn* conn, const uint32_t* entries, int count);
int kyv_getinfomsgt(server_conn* conn, uint32_t type, uint32_t since, kyv_block_callback callback);
int send_adminmsg(server_conn* conn, const void* records, size_t len);
// C_CHUID: the session acts for uid from now on.
int send_command(server_conn* conn, int32_t uid);
// Sends a bare C_OK and reads one byte: 1 acknowledged, 0 another command
// arrived (now pending), or a negative code.
int kyv_keepalive(server_conn* conn);
// Confirms a received record.
int kyv_send_cipm(server_conn* conn, const kyv_cipm& confirm);

// English text of a result code (positive codes are negated first).
std::string err_text(int code);
// Log name of a command byte: "C_OK", ..., "C_%i" for others.
std::string cmd_name(int cmd);
