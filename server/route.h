// Message intake and routing (network thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "server/rights.h"

struct client_data;
struct kyv_status_entry;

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
