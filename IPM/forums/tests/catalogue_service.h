// End-to-end helpers of the forum and request tests: the application's
// dispatcher of service messages reduced to the catalogue (kind-10
// messages whose header type is 40 go to the catalogue receiver), and the
// catalogue message the network's web side leaves for the server.
#pragma once

#include <memory>
#include <string>

#include "catalogue/tests/record_builders.h"
#include "protocol/wire.h"
#include "session/CatalogReceiver.h"
#include "session/Jobs.h"
#include "session/OnlineClient.h"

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

// A catalogue receiver for the model on the session, fed by the dispatcher,
// and the load of section 0 asked for (the session is online).
inline std::unique_ptr<TKYVCatalogRcv> ReceiveCatalogue(TBaseCatalogClient* model, TOnlineClient* session,
                                                        TServiceMessages& service)
{
  auto receiver = std::make_unique<TKYVCatalogRcv>();
  receiver->RequestDelayMs = 300;
  receiver->SetCatalogClient(model);
  service.Receiver = receiver.get();
  session->OnReceiveMessage = TReceiveMessageEvent(&service, &TServiceMessages::OnMessage);
  receiver->SetOnlineClient(session);
  receiver->SetListening(true);
  receiver->LoadTable(0);
  return receiver;
}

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
