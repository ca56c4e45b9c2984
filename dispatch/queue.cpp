// The outgoing record queue and the routing of confirmations.
#include "dispatch/queue.h"

#include <deque>
#include <map>
#include <new>
#include <string>

#include "dispatch/dispatch.h"
#include "dispatch/jobs.h"
#include "dispatch/log.h"
#include "dispatch/tasks.h"

// Stays null until the directory job sets it; confirm() checks for that, and a finished row is
// then simply forgotten.
queue_row_done_fn queue_row_done = nullptr;

namespace {

// One record waiting to be sent. his_id is the row that was current when it was queued, 0 for
// none, and number is what the server's confirmation brings back as ref2.
struct queued_record {
  uint32_t type = 0;
  int32_t id = 0;
  uint32_t alive = 0;
  std::string data;
  int his_id = 0;
  int32_t number = 0;
};

struct row_state {
  int left = 0;    // records queued or sent, not yet confirmed
  int result = 0;  // the first refusal
};

std::deque<queued_record> queue;
// Holds only records that belong to a row. A confirmation of a record queued for row 0 finds
// nothing here and is ignored.
std::map<int32_t, int> awaiting;  // number of a sent record -> its row
std::map<int, row_state> rows;    // rows with records not yet confirmed
int current_row = 0;
int32_t next_number = 1;

// Counts one record of the row as confirmed. With three records whose results are 0, 5 and 7, left
// goes 3, 2, 1, 0 and the row ends with 5. The row is erased before the callback runs, so the
// callback may queue records or forget rows without disturbing an iterator in use here.
void confirm(int his_id, int32_t result) {
  auto it = rows.find(his_id);
  if (it == rows.end()) return;
  if (result != 0 && it->second.result == 0) it->second.result = result;
  if (--it->second.left > 0) return;
  int r = it->second.result;
  rows.erase(it);
  if (queue_row_done != nullptr) queue_row_done(his_id, r);
}

}  // namespace

int insert_queue(uint32_t type, size_t len, int32_t id, uint32_t alive, const void* data) {
  log_msg("insert_queue id=%d type=%d size=%d", id, static_cast<int>(type), static_cast<int>(len));
  try {
    queued_record r;
    r.type = type;
    r.id = id;
    r.alive = alive;
    if (len > 0) r.data.assign(static_cast<const char*>(data), len);
    r.his_id = current_row;
    r.number = next_number++;
    if (next_number <= 0) next_number = 1;
    queue.push_back(std::move(r));
  } catch (const std::bad_alloc& e) {
    log_msg("ERROR: malloc(%d) failed: %s", static_cast<int>(len), e.what());
    return KYV_RN_INTERNAL;
  }
  // Counted only after the record is in the queue, so a failed copy leaves the row's count
  // unchanged. The first record of a row creates its entry.
  if (current_row != 0) ++rows[current_row].left;
  return 0;
}

void outgoing_queue_set_row(int his_id) { current_row = his_id; }

int outgoing_queue_row_left(int his_id) {
  auto it = rows.find(his_id);
  return it == rows.end() ? 0 : it->second.left;
}

void outgoing_queue_forget_row(int his_id) {
  // Row 0 means no row; without this check the call would drop the queued records that belong to
  // none.
  if (his_id == 0) return;
  for (auto it = queue.begin(); it != queue.end();) it = it->his_id == his_id ? queue.erase(it) : it + 1;
  for (auto it = awaiting.begin(); it != awaiting.end();) it = it->second == his_id ? awaiting.erase(it) : ++it;
  rows.erase(his_id);
}

size_t outgoing_queue_size() { return queue.size(); }

void outgoing_queue_confirmed(int32_t number, int32_t result) {
  auto it = awaiting.find(number);
  if (it == awaiting.end()) return;
  int his_id = it->second;
  awaiting.erase(it);
  confirm(his_id, result);
}

void outgoing_queue_session_lost() {
  tasks_session_lost();
  std::map<int, bool> lost;
  // The rows are collected first because outgoing_queue_forget_row() erases from the containers,
  // and a row with several unconfirmed records must be handled once. Rows whose records are all
  // still queued are left alone.
  for (const auto& [number, his_id] : awaiting) lost[his_id] = true;
  awaiting.clear();
  for (const auto& [his_id, unused] : lost) {
    if (his_id == 0) continue;
    log_msg("History row %d: the session ended before the server confirmed its records; it is sent again", his_id);
    outgoing_queue_forget_row(his_id);
  }
}

bool outgoing_queue_record(size_t i, uint32_t* type, int32_t* id, std::string* data) {
  if (i >= queue.size()) return false;
  *type = queue[i].type;
  *id = queue[i].id;
  *data = queue[i].data;
  return true;
}

void outgoing_queue_clear() {
  queue.clear();
  awaiting.clear();
  rows.clear();
  current_row = 0;
  next_number = 1;
}

int outgoing_queue_create() {
  outgoing_queue_clear();
  kyv_late_confirmation = dispatch_confirmation;
  return 0;
}

int outgoing_queue_send(server_conn* conn) {
  if (queue.empty()) return 0;
  queued_record& head = queue.front();
  kyv_cipm c;
  c.w[0] = kQueueRef1;
  c.w[1] = head.number;
  int r = kyv_sipmac(conn, head.id, head.type, head.alive, head.data.data(), head.data.size(), &c);
  if (r != 0) return 0;  // stays at the head; the session's next read tells what happened
  // Copied out because head refers into the queue and is gone after pop_front().
  int32_t number = head.number;
  int his_id = head.his_id;
  queue.pop_front();
  // Must be entered before the confirmation is dispatched below, or outgoing_queue_confirmed()
  // would not find the number and the row would never finish.
  if (his_id != 0) awaiting[number] = his_id;
  // No confirmation read (another command came first: it follows later),
  // or one that may be that of a record sent before.
  if (c.w[0] != 0) dispatch_confirmation(conn, c);
  return 0;
}

void dispatch_confirmation(server_conn* conn, const kyv_cipm& c) {
  const int32_t ref1 = c.w[0], ref2 = c.w[1], result = c.w[3];
  if (ref1 == kQueueRef1) {
    if (result != 0) log_msg("queued record %d refused: %s", ref2, err_text(result).c_str());
    outgoing_queue_confirmed(ref2, result);
    return;
  }
  if (ref1 == kTasksRef1) {
    tasks_confirmation(c);
    return;
  }
  // The test for 0 keeps an unset kyvid from claiming confirmations whose ref1 is 0.
  if (ref1 == dispatch_conf.kyvid && dispatch_conf.kyvid != 0) {
    conn->confirmed_ref2 = ref2;
    if (result == 0)
      DB_set_messages_no(ref1, ref2, c.w[4], c.w[5]);
    else
      DB_kyv_message_failed(ref2);
  }
}
