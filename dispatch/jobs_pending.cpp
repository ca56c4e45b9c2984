// The job of the dispatch cycle that has no work of its own yet: scheduled
// tasks answer "nothing to do" and received task records are taken and
// dropped, so the cycle keeps its session, keep-alives and rounds with every
// mode bit set. The job's own unit replaces its entries here.
#include "dispatch/jobs.h"

int produce_infomsg(const uint8_t*, size_t) { return 0; }
int get_kyv_tasks() { return KYV_RN_NOTHING; }
