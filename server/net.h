// The network layer: one network thread on one completion port starts and
// takes up every socket operation and runs every step of every connection
// (the port's send threads only make the sends' system calls). It knows nothing of
// commands: after each completed read, send, connect or job it calls the
// work routine, which decides the next step.
#pragma once

#include <cstddef>
#include <cstdint>

struct client_data;

using kyv_work_fn = int (*)(client_data*);

constexpr int KYV_MAX_CONNECTS = 9990;   // slots in the connection table
constexpr int KYV_PENDING_ACCEPTS = 10;  // accepts always outstanding
constexpr uint32_t KYV_SEND_PIECE = 1500;  // largest piece of a frame per send
constexpr int KYV_SEND_THREADS = 4;      // threads of the port that make the sends' system calls
constexpr int KYV_NET_TICK_MS = 1000;    // the network thread's wait; the idle watchdog runs on time-outs
constexpr size_t KYV_READ_FIRST_ROOM = 65536;  // read buffer given to a block at first; grows as its bytes come
constexpr uint32_t KYV_PRELOGIN_READ_MAX = 8192;  // largest block read before login (the gate's URL)
// An ended connection's socket is closed once its peer has closed its side
// too, or after this long: what the peer sends meanwhile is read and
// dropped, so that no reset takes the last frames (C_END) from the peer.
constexpr int KYV_END_LINGER_MS = 5000;

// Completion keys.
constexpr uintptr_t KYV_KEY_LISTEN = 1;
constexpr uintptr_t KYV_KEY_OUTGOING = 2;
constexpr uintptr_t KYV_KEY_CONN = 3;

// Opens the listen socket (every local address when host is null) and starts
// the network thread. 0, or -1 after logging why.
int kyv_net_start(int port, const char* host, kyv_work_fn work);
// The port actually listened on (useful when started on port 0).
int kyv_net_port();
// Stops the network thread and frees every connection (orderly stop, tests).
void kyv_net_stop();
// Number of records in use.
int kyv_net_count();

// Takes a slot and a zeroed record whose state is KYV_ST_NEW; null when the
// table is full or memory is short.
client_data* kyv_net_new_client_data();
// Opens an outgoing connection to c->peer_host:c->peer_port; its command is
// C_SYNCINIT, step 0. 0, or -1 (the caller frees the record).
int kyv_net_connect(client_data* c);
// Releases a connection: the socket is disconnected, then the record freed.
// Network thread only.
void kyv_net_clear_connection(client_data* c);
// Posts the connection to the network port so the work routine runs on it
// (any thread; used when an executer job has finished).
void kyv_net_postwork(client_data* c);

// The send buffer with room for `size` bytes (capacity at least 1024), or
// null after a warning.
uint8_t* kyv_getsendbuf(client_data* c, size_t size);
// Sends the first `len` bytes of the send buffer as one frame. -1 when len is 0.
int kyv_send(client_data* c, uint32_t len);
// Sends a counted frame whose command byte is the current command. A large
// body is compressed on the zip threads, off the network thread: the
// connection counts as sending (and as running a job) until the compressed
// frame is out, and a compression failure then ends the connection with the
// internal error code. 0, or -60 when no buffer could be had.
int kyv_sendbuf(client_data* c, const void* payload, uint32_t len);
// Starts reading a block of n bytes (bit 31: a zlib stream). The buffer
// grows as the bytes arrive. 0, or -1 when the size is 0, the buffer cannot
// grow, or a connection not logged in asks for more than
// KYV_PRELOGIN_READ_MAX bytes.
int kyv_recv(client_data* c, uint32_t n);
// The work routine's steps for the connection are over with a read that
// kyv_recv left to it (read_deferred): when the steps would go on (the last
// step asked for nothing else and the connection is not ending) and the
// port holds the whole block read ahead, it is taken from there and counts
// as a completed read, to be taken up at once (true); otherwise its
// receive is posted now, as kyv_recv would have done (false).
bool kyv_net_take_deferred_read(client_data* c, bool steps_go_on);
// Takes up a completed read: decrypts and inflates it in place.
// 0 (nothing to take up, or taken up), -99 a send is in progress,
// -20 a compressed block that does not inflate.
int kyv_readdone(client_data* c);
// True when bytes from the peer (or its end) are known to wait unread, from
// the port's read-ahead bytes and epoll's last report, without a system
// call; no read may be in progress. A connection pushing records takes up
// the client's next command first.
bool kyv_net_input_waiting(const client_data* c);
// The connection goes idle (nothing queued, no send in progress): its send
// buffer goes back to a pool of the network thread, so an idle connection
// holds none; the next frame takes one from the pool again. Network thread
// only.
void kyv_net_trim_idle(client_data* c);
// The connection goes idle with its next command byte to read: a read
// buffer larger than an ordinary request needs (left by a large block) is
// given back first. Network thread only.
void kyv_net_trim_read(client_data* c);
// When a read is in progress, marks it as the client's next command byte.
void expect_reply_byte(client_data* c);
// RC4 applies to the connection's bytes both ways from here on (its states
// keyed): the received ones are decrypted by the port as they are read,
// whole read-ahead buffers at a time, from the first byte not yet taken up.
// Called between two blocks, with no read in progress. Network thread only.
void kyv_net_start_encryption(client_data* c);
