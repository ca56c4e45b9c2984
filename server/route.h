// Message intake and routing (network thread).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "server/rights.h"

struct client_data;
struct kyv_status_entry;
typedef struct st_mysql MYSQL;

constexpr uint32_t KYV_ADMIN_GROUP = 12;   // information messages of administrative records

// Server records for the peer servers.
constexpr uint32_t KYV_REC_ONLINE = 0x0100;
constexpr uint32_t KYV_REC_OFFLINE = 0x0200;
constexpr uint32_t KYV_REC_STATUS = 0x0600;
constexpr size_t KYV_STATUS_ENTRY = 20;  // bytes of one status entry in the data of a 0x0600 record

// A status entry in its wire form: server id, number, status, time, changer.
void kyv_put_status_entry(std::string& out, const kyv_status_entry& e);
kyv_status_entry kyv_get_status_entry(const uint8_t* p);

// Connections of the peers that receive this server's records, in the
// order they were accepted (network thread only).
extern std::vector<client_data*> kyv_repl_targets;
// The size of kyv_repl_targets, readable from any thread (set by the
// network thread whenever the list changes).
extern std::atomic<size_t> kyv_repl_target_count;
// Whether status changes of personal messages have anyone to go to: a peer
// server is connected, or serverinfo names one. Any thread.
bool kyv_peers_exist();

// ---- The forwarding line --------------------------------------------------
//
// A peer catches up after a broken link by asking for what lies above the
// highest number (or change time) it holds of each server. Jobs on several
// executers finish out of order, so a record must not reach the peers
// before every record numbered (or stamped) before it has gone or failed:
// otherwise a link broken between the two would leave the earlier one
// below the peer's mark for good. Each such record takes a ticket when its
// number or time is given, under the same lock, and records leave for the
// peers in ticket order once their jobs are done; every other record for
// the peers takes a ticket when it is handed over, behind those.

// The next personal-message number and its ticket (any thread).
uint32_t kyv_take_ipm_number(uint64_t* ticket);
// The next information-message number and its ticket (any thread).
uint32_t kyv_take_info_number(uint64_t* ticket);
// A ticket for a record stamped with the current time (any thread).
uint64_t kyv_fwd_take();
// A ticket and the clock (*now) taken together (any thread).
uint64_t kyv_fwd_take_stamped(uint32_t* now);
// The clock for status changes about to be added to c->status_entries
// (*now) and, while a peer receives this server's records, a place in the
// forwarding line taken with it, so that the peers get status changes in
// the order of their times whichever job finishes first. The connection's
// thread of the moment (its job, or the network thread while it has none).
void kyv_status_place(client_data* c, uint32_t* now);
// Gives up the connection's places in the forwarding line without records
// (network thread; a connection released without fill_queue).
void kyv_status_places_release(client_data* c);
// The job of the connection has ended (network thread): its ticket is done,
// with the peer record the job prepared (none when it failed), and the
// records whose turn has come leave for the peers.
void kyv_fwd_job_done(client_data* c);
// Forgets the line (the network is being torn down).
void kyv_fwd_reset();

// A personal message's key in the outgoing queue's sets.
uint64_t kyv_msg_key(uint32_t server, uint32_t msgno);
constexpr int KYV_QUEUE_FULL = 1;  // kyv_queue_put: a page's record does not fit
// kyv_queue_append, and for a page of stored waiting messages (`page`):
// then a personal message that does not fit is refused with
// KYV_QUEUE_FULL instead of being left for a later page.
int kyv_queue_put(client_data* c, const void* rec, size_t len, bool page);

// Confirmations of personal messages not yet applied (a failed job, a
// connection that ended): kept server-wide until a job applies them.
// Any thread.
void kyv_marks_keep(int recipient, const std::vector<std::pair<uint32_t, uint32_t>>& list);
// Applies the kept confirmations (executer threads, side by side, never
// during a page read); on a failure those not applied are kept for the
// next attempt. The changes for the peers are appended to `changes`,
// stamped `now` (0: the clock). 0 or the failure's code.
int kyv_marks_apply(MYSQL* db, const client_data* c, std::vector<kyv_status_entry>* changes, uint32_t now = 0);
// Number of kept confirmations (tests).
size_t kyv_marks_kept();

int SIPM_handle(client_data* c);
int CIPM_handle(client_data* c);
// Sends the next queued record; -204 when the queue is missing or empty.
int SENDRIPM(client_data* c);
// Sends C_CIPM with the connection's six answer words, then goes idle.
int SENDCIPM(client_data* c);
// Queues a record for a user: 0 queued here, a peer's server id, or -43.
int insert_queue(client_data* sender, const void* rec, size_t len, int recipient);
// Queues a record on a connection and starts sending when it is idle.
int insert_queue_ctx(client_data* c, const void* rec, size_t len);
// Sends the prepared peer record, status entries and change notice on
// their way and empties those fields.
int fill_queue(client_data* c);
