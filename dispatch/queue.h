// The outgoing record queue of the daemon's own session: records that the
// directory job and the presence answers produce, sent one per exchange step
// with C_SIPM in arrival order. A record may belong to a History row; the
// row is finished (done, or failed when the server refused a record) only
// when the server has confirmed every record of it, so that a stop or a
// lost session never leaves a row marked done whose records did not arrive.
//
// The queue belongs to the main cycle's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "dispatch/kyvclient.h"

// ref1 of the records the queue sends; ref2 is the record's number.
constexpr int32_t kQueueRef1 = -2;

// Appends a copy of a record. 0, or -60 when the copy cannot be made.
int insert_queue(uint32_t type, size_t len, int32_t id, uint32_t alive, const void* data);
// Records queued from now on belong to this History row (0: to none).
void outgoing_queue_set_row(int his_id);
// Records of the row not yet confirmed (queued or sent).
int outgoing_queue_row_left(int his_id);
// Drops the queued records of a row and forgets it (a failed row).
void outgoing_queue_forget_row(int his_id);
// Records waiting to be sent.
size_t outgoing_queue_size();
// A confirmation of a record the queue sent (ref2 = its number).
void outgoing_queue_confirmed(int32_t number, int32_t result);
// The session ended: records sent and not yet confirmed may or may not have
// arrived. Their rows are forgotten with the rest of their records, so the
// register job takes them again in the next session.
void outgoing_queue_session_lost();
// The record at place i (tests and the log). false past the end.
bool outgoing_queue_record(size_t i, uint32_t* type, int32_t* id, std::string* data);
// Empties the queue (tests).
void outgoing_queue_clear();

// Called when a row's last record was confirmed: result 0 or the first
// refusal. Set by the directory job.
using queue_row_done_fn = void (*)(int his_id, int result);
extern queue_row_done_fn queue_row_done;

// Routes a confirmation read on conn: the queue's own records, and the web
// messages (ref1 = kyvid, ref2 = the kyv_messages row).
void dispatch_confirmation(server_conn* conn, const kyv_cipm& c);
