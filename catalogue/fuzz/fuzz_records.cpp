// libFuzzer target for the decoder of the update records in catalogue
// messages, which come from the server. Records never reach past their
// message or overlap; texts lie inside their record's body; decoding the
// same bytes twice gives the same records.
//
// Input layout: byte 0 chooses the message type (odd: the full-catalogue
// type 1006 with its 20-byte header, even: a section message with the title
// word); the rest is the message body.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "catalogue/CatalogRecords.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool inside(std::string_view piece, std::string_view whole) {
  if (piece.empty()) return true;
  return piece.data() >= whole.data() && piece.data() + piece.size() <= whole.data() + whole.size();
}

bool same(const TStoreDecodedRecord& a, const TStoreDecodedRecord& b) {
  const TStoreRecordFields& x = a.Fields;
  const TStoreRecordFields& y = b.Fields;
  return a.Decoded == b.Decoded && a.Frame.Offset == b.Frame.Offset && a.Frame.Operation == b.Frame.Operation &&
         a.Frame.Table == b.Frame.Table && a.Frame.BodyLength == b.Frame.BodyLength && a.Frame.Body == b.Frame.Body &&
         x.CatalogID == y.CatalogID && x.ElementID == y.ElementID && x.ElementID1 == y.ElementID1 &&
         x.CatalogID1 == y.CatalogID1 && x.ElementID2 == y.ElementID2 && x.CatalogID2 == y.CatalogID2 &&
         x.Tag == y.Tag && x.Name == y.Name && x.Content == y.Content;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int msgType = (data[0] & 1) ? kStoreFullCatalogMsgType : kStoreFullCatalogMsgType + 1;
  const std::string_view msg(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto length = static_cast<int64_t>(msg.size());

  TStoreFrame end = TStoreFrame::Record;
  const std::vector<TStoreDecodedRecord> records = DecodeStoreMessage(msgType, msg, &end);
  check(end != TStoreFrame::Record);

  int64_t next = StoreRecordsStart(msgType);
  for (const TStoreDecodedRecord& r : records) {
    const TStoreRecordFrame& f = r.Frame;
    // Records follow each other with nothing between them and end inside
    // the message.
    check(f.Offset == next);
    check(f.BodyLength >= 0 && f.BodyLength <= 0xFFFF);
    check(f.Offset + 4 + f.BodyLength <= length);
    check(f.Body.size() == static_cast<size_t>(f.BodyLength));
    check(f.Body.data() == msg.data() + f.Offset + 4);
    check(f.Table == kStoreTableCatalog || f.Table == kStoreTableElement || f.Table == kStoreTableLink);
    check(f.Operation >= 0 && f.Operation <= 0xFF);
    check(inside(r.Fields.Name, f.Body) && inside(r.Fields.Content, f.Body));
    // Catalogue and element records carry 16 bytes of numbers and lengths
    // before their texts; links and deletes carry no texts.
    if (f.Table == kStoreTableLink || f.Operation == kStoreOpDel)
      check(r.Fields.Name.empty() && r.Fields.Content.empty());
    else if (r.Decoded)
      check(r.Fields.Name.size() + r.Fields.Content.size() + 16 <= f.Body.size());
    if (!r.Decoded) check(r.Fields.Name.empty() && r.Fields.Content.empty());
    next = f.Offset + 4 + f.BodyLength;
  }
  if (end == TStoreFrame::End) check(next >= length);

  // Framing by hand gives the same records as the whole-message decoder.
  int64_t offset = StoreRecordsStart(msgType);
  size_t i = 0;
  TStoreRecordFrame frame;
  while (NextStoreRecord(msg, offset, frame) == TStoreFrame::Record) {
    check(i < records.size());
    check(frame.Offset == records[i].Frame.Offset && frame.Body.data() == records[i].Frame.Body.data());
    ++i;
  }
  check(i == records.size());

  // Decoding is deterministic.
  TStoreFrame end2 = TStoreFrame::Record;
  const std::vector<TStoreDecodedRecord> again = DecodeStoreMessage(msgType, msg, &end2);
  check(end2 == end && again.size() == records.size());
  for (size_t k = 0; k < records.size(); ++k) check(same(records[k], again[k]));
  return 0;
}
