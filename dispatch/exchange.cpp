// One exchange step with the server: everything the server may send on its
// own between the daemon's requests.
#include "dispatch/dispatch.h"
#include "dispatch/jobs.h"
#include "dispatch/log.h"
#include "dispatch/queue.h"
#include "protocol/commands.h"

namespace {

// Applies a pushed record and confirms it.
int apply_record(server_conn* conn, const std::string& rec) {
  if (rec.size() < KYV_RECORD_HEADER) {
    log_msg("KYV_ERROR: C_RIPM record of %d bytes", static_cast<int>(rec.size()));
    return KYV_RN_PROTO;
  }
  const uint8_t* p = reinterpret_cast<const uint8_t*>(rec.data());
  int32_t w[6];
  for (int i = 0; i < 6; ++i) w[i] = static_cast<int32_t>(kyv_get_u32(p + 4 * i));
  log_msg_debug("recv C_RIMP: %i:%i type = %i, id = %i, timerecv = %i\n", w[0], w[1], w[3], w[2], w[4]);
  // What could not be stored is not confirmed: the server delivers it again.
  int r = process_server_record(rec.size(), p, conn);
  if (r != 0) return r;
  conn->applied = 1;
  kyv_cipm c;
  c.w[0] = w[0];
  c.w[1] = w[1];
  c.w[2] = w[3];
  c.w[3] = 0;
  c.w[4] = w[0];
  c.w[5] = w[1];
  return kyv_send_cipm(conn, c);
}

}  // namespace

int recv_server_traffic(server_conn* conn) {
  conn->applied = 0;
  // A record that arrived while another answer was awaited goes first.
  if (!conn->held_record.empty()) {
    std::string rec = std::move(conn->held_record);
    conn->held_record.clear();
    return apply_record(conn, rec);
  }
  int cmd = conn->pending_cmd;
  conn->pending_cmd = 0;
  int r = 0;
  if (cmd == 0) {
    r = poll_input(conn, &cmd);
    if (r != 0) return r;
  }
  if (cmd == 0) return conn == &dispatch_conn ? outgoing_queue_send(conn) : 0;

  if (cmd == C_CIPM) {
    uint8_t b[KYV_CONFIRM_SIZE];
    r = net_recv(conn, b, sizeof b);
    if (r != 0) return r;
    kyv_cipm c;
    for (int i = 0; i < 6; ++i) c.w[i] = static_cast<int32_t>(kyv_get_u32(b + 4 * i));
    log_msg("message sent: %i:%i->%i:%i  %i", c.w[0], c.w[1], c.w[4], c.w[5], c.w[3]);
    // Web messages carry our id and their row, queued records the queue's mark.
    dispatch_confirmation(conn, c);
    return 0;
  }
  if (cmd == C_RIPM) {
    std::string rec;
    r = recv_frame(conn, &rec);
    if (r != 0) return r;
    return apply_record(conn, rec);
  }
  return kyv_globalcommand(conn, cmd);
}
