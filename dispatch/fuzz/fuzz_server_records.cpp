// libFuzzer target for the records the server pushes to the dispatch
// daemon: one C_RIPM record through process_server_record (presence
// objects and lists, subscription answers, presence queries, personal
// messages, typed info messages) and the same bytes as a block of a
// multi-part answer through produce_buf. No database is connected: every
// statement fails as a lost database would, which the walks must take too.
//
// Input layout: byte 0 holds the mode bits, the rest is the record.

#include <cstddef>
#include <cstdint>
#include <string>

#include "dispatch/dispatch.h"
#include "dispatch/jobs.h"
#include "dispatch/log.h"
#include "dispatch/queue.h"
#include "protocol/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    log_debug_level = 0;
    dispatch_conf.kyvid = 500;
    outgoing_queue_create();
    return true;
  }();
  (void)ready;
  if (size < 1) return 0;
  dispatch_conf.mode = data[0] & MODE_ALL;
  const std::string rec(reinterpret_cast<const char*>(data + 1), size - 1);
  server_conn conn;
  conn.uid = 4001;
  const auto* p = reinterpret_cast<const uint8_t*>(rec.data());
  int r = process_server_record(rec.size(), p, &conn);
  if (r != 0 && r != -21) __builtin_trap();
  produce_buf(&conn, 0, p, rec.size());
  outgoing_queue_clear();
  return 0;
}
