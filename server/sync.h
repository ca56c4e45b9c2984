// Replication between servers: the connection this server opens to a peer
// (choice of the peer, login as a server account, the request for what is
// missing, the history and then the pushed batches), the answering side of
// a peer's request, and the batches taken on either side.
//
// Threads: SYNCSTART may run on the main thread (the tick) and on the
// network thread; the handlers, process_sync and sync_send_ok run on the
// network thread; exec_* run in executer jobs.
#pragma once

#include <mysql.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "server/client_data.h"

constexpr int KYV_SYNC_NO_PEER = -205;        // no peer to connect to
constexpr int KYV_SYNC_REFUSED = 202;         // the peer refused our request: we end the connection with this
constexpr size_t KYV_SYNC_MAX_ENTRIES = 16;   // entries of a replication request a server answers
constexpr size_t KYV_SYNC_ENTRY = 20;         // bytes of one request entry
constexpr size_t KYV_SYNC_STATUS_PACK = 500;  // status entries per 0x0600 record of a history answer
constexpr size_t KYV_SYNC_PAGE_ROWS = 5000;   // rows a history answer reads of ipm per statement
constexpr int KYV_SYNC_SLEEP_MS = 100;        // pause of C_SLEEP while the reply buffer is busy

// One record of a replication batch, pointing into the batch.
struct kyv_sync_record {
  uint32_t w[6] = {};            // header words
  const uint8_t* data = nullptr; // the data (without the trailer of kinds 4 and 10)
  uint32_t size = 0;             // its size
  bool trailer = false;          // kinds 4 and 10: status and recipient follow the data
  uint32_t status = 0, recipient = 0;
  size_t offset = 0;             // offset of the record's length word in the batch
};

// The replication-start flag: 0 when no attempt is running; 1 while a peer
// is chosen and connected; then the new connection's mark until its request
// has gone.
extern std::atomic<int> kyv_sync_flag;
// This server's open replication connections (network thread only).
extern std::vector<client_data*> kyv_repl_outgoing;

// Starts a connection attempt unless one runs: 0, or -1 when no record
// could be taken. Main or network thread.
int SYNCSTART();
// Step machines of C_SYNCSTART, C_SYNCINIT (our outgoing connection),
// C_SYNCREQUEST (a peer's request to us) and C_SYNC (batches: taken on the
// outgoing side, pushed and acknowledged on the answering side).
int SYNCSTART_handle(client_data* c);
int SYNCINIT_handle(client_data* c);
int SYNCREQUEST_handle(client_data* c);
int SYNC_handle(client_data* c);

// Splits a batch into its records. Every length is checked against the bytes
// left before it is used: 0, or -60 for an empty or truncated batch, a record
// shorter than its header, or a record of kind 4 or 10 without its trailer.
// `out` may be null (check only). Pure; its own unit (sync_parse.cpp).
int sync_parse(const uint8_t* body, size_t len, std::vector<kyv_sync_record>* out);
// The network-thread part of taking the batch in the read buffer: users
// reported online and offline, header-typed messages to local users. 0 (a
// job is needed), -99 (nothing to store), -60 (bad batch).
int process_sync(client_data* c);
// The job part of a batch: applies every record. 0; -45 when the connection
// is being finished; -60.
int exec_sync(MYSQL* db, client_data* c, const std::string& body);
// Applies one replicated record (hdr may be changed). 0 or a negative code.
int exec_sync_msg(MYSQL* db, uint32_t hdr[6], client_data* c, const void* data, size_t size, uint32_t status,
                  uint32_t recipient);
// Server records from a peer (came online, went offline, status changes).
// Always 0; acts only for a connection with rights bit 128.
int exec_server_msg(const uint32_t hdr[6], client_data* c, MYSQL* db, const void* data, size_t size);
// End of an outgoing replication connection (job C_DISCONNECT_SYNC).
int exec_sync_end(MYSQL* db, client_data* c);
// Keep-alive of the idle outgoing replication connections (network thread,
// after each periodic job).
void sync_send_ok();
// DISCONNECT of an outgoing replication connection: the flag is cleared when
// it names the connection, the connection leaves the outgoing list.
void sync_outgoing_end(client_data* c);
// Forgets the spare record and the lists (the network is torn down and its
// records freed).
void sync_reset();

// ---- Database work (db_sync.cpp) -----------------------------------------

// Chooses the peer to connect to: the record gets the peer's id (uid), host,
// port and preference; its attempt time becomes now. 0, -205, -21.
int DB_syncstart(MYSQL* db, client_data* c);
// The connection's rights become those of a peer; the peer is marked
// connected with the connection's mark. 0 or -21.
int DB_syncinit(MYSQL* db, client_data* c);
// Builds the request for the peer c->uid: the peer first, then the other
// servers without a replication connection of ours. 0, -21, -60.
int DB_syncmakerequest(MYSQL* db, client_data* c, std::vector<kyv_sync_entry>* out);
// Adds the history a peer asks for to the reply buffer (already started).
// Personal messages and their status changes are read in pages of
// KYV_SYNC_PAGE_ROWS rows, server by server in the order each numbered or
// changed them (all of them in the order stored when there are no entries).
// Runs on the upkeep thread, so a full resynchronisation holds up no
// client's job. 0; -60 for more than 16 entries; -21; -62.
int DB_syncrequest(MYSQL* db, client_data* c, const std::vector<kyv_sync_entry>& entries);
int db_get_info_history(MYSQL* db, client_data* c, const std::vector<kyv_sync_entry>& entries);
int db_get_pm_history(MYSQL* db, client_data* c, const std::vector<kyv_sync_entry>& entries);
int db_get_im_history(MYSQL* db, client_data* c, const std::vector<kyv_sync_entry>& entries);
int db_get_im_history_status(MYSQL* db, client_data* c, const std::vector<kyv_sync_entry>& entries);
// The peer is no longer connected (where it still holds this connection's
// mark); *online gets the users the database shows online at the peer.
// 0 or -21.
int DB_syncend(MYSQL* db, client_data* c, std::vector<int>* online);
// Whether an information message (server, number) is stored. 0 or -21.
int DB_info_exists(MYSQL* db, const client_data* c, uint32_t server, uint32_t msgno, bool* exists);
