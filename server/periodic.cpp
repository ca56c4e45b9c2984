// Delivery of what the internal jobs of the pseudo connection collected:
// web users going online and offline, objects, information messages and
// personal messages written by the web side, and changed counters.
// Network thread.
#include <mutex>

#include "protocol/commands.h"
#include "protocol/results.h"
#include "protocol/wire.h"
#include "server/client_data.h"
#include "server/clients.h"
#include "server/log.h"
#include "server/requests.h"
#include "server/route.h"
#include "server/server.h"
#include "server/sync.h"
#include "server/work.h"

namespace {

uint32_t rec_word(const std::string& rec, int i) { return kyv_get_u32(rec.data() + 4 * i); }

// A web user came online: entered as online at no server of ours. A
// connection through which the user was online here is superseded and ended.
void web_user_online(const std::string& rec) {
  uint8_t key[16] = {};
  client_data* old = one_client2(0, static_cast<int>(rec_word(rec, 2)), key);
  if (old != nullptr) {
    old->replaced = true;
    FINISH(old, -KYV_ERR_ONLINE_OTHER_CONN);
  }
}

void deliver(client_data* p, kyv_distribution& d) {
  if (d.record.size() < KYV_RECORD_HEADER) return;
  uint32_t type = rec_word(d.record, 3);
  switch (TypeCodeKind(type)) {
    case 0:
      if (type == KYV_REC_ONLINE) web_user_online(d.record);
      if (type == KYV_REC_OFFLINE) client_offline_uid(static_cast<int>(rec_word(d.record, 2)));
      p->peer_record.swap(d.record);
      p->peer_target = 0;
      fill_queue(p);
      return;
    case 4:
    case 10: {
      // A personal message of the web side: the record, then its status
      // word and its recipient. It counts as delivered when the recipient
      // confirms it.
      if (d.record.size() < KYV_RECORD_HEADER + 8) return;
      int recipient = static_cast<int>(kyv_get_u32(d.record.data() + d.record.size() - 4));
      int where = insert_queue(p, d.record.data(), d.record.size() - 8, recipient);
      if (TypeCodeKind(type) == 4 || where > 0) {
        p->peer_record.swap(d.record);
        p->peer_target = TypeCodeKind(type) == 4 ? 0 : where;
      }
      fill_queue(p);
      return;
    }
    default:
      p->sub_record = d.record;
      p->sub_recipients.swap(d.recipients);
      if (d.forward) {
        p->peer_record.swap(d.record);
        p->peer_target = 0;
      }
      fill_queue(p);
      return;
  }
}

}  // namespace

int PERIODIC_handle(client_data* c) {
  LOG_AT(2, c, "PERIODIC_handle %s result %d", kyv_cmd_name(c->cmd).c_str(), c->job_result.load());
  for (kyv_distribution& d : c->distribution) deliver(c, d);
  c->distribution.clear();
  if (c->cmd == C_PERIODIC) sync_send_ok();
  c->step = 0;
  std::atomic_ref<int>(c->cmd).store(0);
  return KYV_PARKED;  // no step follows until the next job
}
