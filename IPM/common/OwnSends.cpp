/*
 * Picks the sends without an error into a list first, from a group or a lone job, then copies
 * each, so both shapes share one copying loop; a null job gives false.
 */
#include "IPM/common/OwnSends.h"

#include <memory>
#include <vector>

#include "session/Jobs.h"
#include "session/ProgressThread.h"

bool HandOwnSendsTo(TProgressThread& worker, TIdJob* job)
{
  if (!job) return false;
  std::vector<TSIPMJob*> sends;
  if (auto* group = dynamic_cast<TGroupOfJobs*>(job)) {
    for (int i = 0; i < group->JobCount(); ++i)
      if (auto* s = dynamic_cast<TSIPMJob*>(group->GetJob(i)); s && !s->HasError()) sends.push_back(s);
  } else if (auto* s = dynamic_cast<TSIPMJob*>(job); s && !s->HasError()) {
    sends.push_back(s);
  }
  for (TSIPMJob* s : sends) {
    auto copy = std::make_unique<TSIPMJob>(s->Ref1, s->Ref2, s->Id, s->TypeCode, s->Text, s->TimeAlive);
    // Set apart, as the constructor call leaves these three out.
    copy->ServerId = s->ServerId;
    copy->MsgNumber = s->MsgNumber;
    copy->Time = s->Time;
    worker.AddJob(copy.release());
  }
  return !sends.empty();
}
