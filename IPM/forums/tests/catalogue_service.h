// End-to-end helpers of the forum and request tests: the application's
// dispatcher of service messages reduced to the catalogue (kind-10
// messages whose header type is 40 go to the catalogue receiver), and the
// catalogue message the network's web side leaves for the server.
#pragma once

#include <string>

#include "catalogue/tests/record_builders.h"
#include "protocol/wire.h"
#include "session/CatalogReceiver.h"
#include "session/Jobs.h"

namespace forumtest {

struct TServiceMessages {
  void OnMessage(TIdJob* Job, bool& FreeAfterDelivery)
  {
    auto* r = dynamic_cast<TRIPMJob*>(Job);
    if (!r || TypeCodeKind(r->TypeCode) != 10 || r->Text.size() < 4) return;
    if ((kyv_get_u32(r->Text.data()) >> 24) != 40) return;
    if (Receiver && Receiver->QueueJob(Job)) FreeAfterDelivery = false;
  }
  TKYVCatalogRcv* Receiver = nullptr;
};

// Element-add records of one catalogue (records built by ElementRecord),
// framed as a catalogue message: the title word (class 40, format mark
// 0x0101), the records, and the padding the server's walk wants after the
// last record.
inline std::string ElementRecord(int cat, int id, const std::string& name, const std::string& content)
{
  return kyvcat_test::ElRec(1, cat, id, name, content);
}
inline std::string CatalogueMessage(const std::string& records)
{
  return kyvcat_test::Words({0x28000101u}) + records + std::string(24, '\0');
}

}  // namespace forumtest
