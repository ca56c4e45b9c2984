// The jobs of the dispatch cycle that have no work of their own yet: each
// answers "nothing to do", so the cycle keeps its session, keep-alives and
// rounds with every mode bit set. A job's own unit replaces its entry here.
#include "dispatch/jobs.h"

#include "dispatch/log.h"

int ad_dispatch(const ad_record&) { return KYV_RN_NOTHING; }
int subscribe_init() { return KYV_RN_NOTHING; }
int get_kyv_subscriptions() { return KYV_RN_NOTHING; }
int get_kyv_users() { return KYV_RN_NOTHING; }
int get_kyv_messages() { return KYV_RN_NOTHING; }
void web_slots_reap() {}
int web_slots_create(int) { return 0; }
int outgoing_queue_create() { return 0; }
int outgoing_queue_send(server_conn*) { return 0; }
// Records pushed to the daemon are confirmed by the exchange step; until the
// web users' unit applies them, each one is logged so none goes unnoticed.
int process_server_record(size_t size, const uint8_t*, server_conn*)
{
  log_msg("WARNING: received record of %u bytes not applied: no web-user handling in this build\n",
          static_cast<unsigned>(size));
  return 0;
}
int produce_buf(server_conn*, int, const uint8_t*, size_t) { return 0; }
int get_kyv_tasks() { return KYV_RN_NOTHING; }
