// The dispatch jobs the main cycle drives: directory and administrative
// records, web users with their presence and messages, scheduled tasks.
// Each returns 0 when it did some work, -205 when there was nothing to do,
// or another negative code (-21 ends the session).
#pragma once

#include <cstddef>
#include <cstdint>

#include "dispatch/db.h"
#include "dispatch/kyvclient.h"

// Directory changes: sends one History row to the server (dispatch/admin.h).
int ad_dispatch(const ad_record& rec);
int ad_register_step();
bool ad_row_in_flight();

// Web presence and web users.
int subscribe_init();
int get_kyv_subscriptions();
int get_kyv_users();
int get_kyv_messages();
// Frees the web-user slots whose thread has ended.
void web_slots_reap();
// Creates the web-user slots (1001 upwards). 0 or -60.
int web_slots_create(int count);

// The records the daemon sends on its own session, one per exchange step
// (dispatch/queue.h).
int outgoing_queue_create();
// Sends the head of the queue when there is one; 0 also when a send failed.
int outgoing_queue_send(server_conn* conn);

// Applies one record pushed with C_RIPM (six header words, then data). 0,
// or -21 when it could not be stored (it is then not confirmed).
int process_server_record(size_t size, const uint8_t* record, server_conn* conn);
// The block callback of multi-part info-message answers.
int produce_buf(server_conn* conn, int cmd, const uint8_t* block, size_t size);

// Takes one received task record (six header words with the group in
// place of the type code, then the data). 0 or a negative code.
int produce_infomsg(const uint8_t* record, size_t size);

// Scheduled tasks: sends the task of the next due schedule row.
int get_kyv_tasks();
